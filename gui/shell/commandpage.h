// The command page: the console's program output view, the command history
// with its buttons and the output cursor's position, on the page frame.
#ifndef MXRUN_COMMANDPAGE_H
#define MXRUN_COMMANDPAGE_H

#include "page.h"

class QLabel;
class QListWidget;
class QStatusBar;

// Hands its widgets out as public members: CommandAction shows and raises outputDock and reads the
// selection and current row of historyList directly, so replacing one of them here affects the
// console code too.
class CommandPage : public MoxelPage {
    Q_OBJECT
public:
    explicit CommandPage(QWidget *mainWindow);
    ~CommandPage() override;

    void copyInput();
    void cutInput();
    void pasteInput();
    void focusCommandInput();
    // Takes zero-based values: moveOutputCursorToEnd() passes 0, 0 for an empty view.
    void showCursorPosition(int line, int index);
    void addOutputViewAction();
    void restoreOutputState();
    void saveOutputState();
    bool eventFilter(QObject *watched, QEvent *event) override;

    QMainWindow *outputArea;
    QDockWidget *outputDock;
    QDockWidget *historyDock;
    QWidget *buttonRow;
    QMenu *historyMenu;
    QPushButton *runButton;
    QPushButton *pasteButton;
    QPushButton *searchUpButton;
    QPushButton *searchDownButton;
    QStatusBar *pageStatusBar;
    QWidget *ownerWindow;
    // Its rows run parallel to CommandAction's history. addHistoryItem() appends to both and drops
    // row 0 together with the oldest entry.
    QListWidget *historyList;
    QLabel *positionLabel;
    QsciScintilla *outputView;
    QMenu *outputMenu = nullptr;

public slots:
    // Forwards to the base function so that the name can be connected as a slot of this class.
    void clearErrorList() { MoxelPage::clearErrorList(); }

private slots:
    void showPGMContextMenu(const QPoint &at);
    void showHistoryContextMenu(const QPoint &at);
    void runSelectedText();
    void findLibrarySymbol();
    void findHelpInstrinsic();
    void copyHistoryItemsToClipboard();
    void updateHistoryButtons();
    void deleteSelectedHistoryItems();
    void deleteAllHistoryItems();

private:
    void rebuildOutputMenu();
};

#endif

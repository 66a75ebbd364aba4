// The frame every page of the main window shares: the inner page window
// that can be torn out as a top-level window and put back, the command-input
// and error-output docks, the status-bar toggles, the View menu of the docks
// and the page's saved layout.
#pragma once

#include <QDockWidget>
#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <memory>

#include "gui/editor/editor_host.h"

class QAction;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QToolBar;
class QsciLexer;
class QsciScintilla;
class QsciStyle;

// A page's inner window: refuses to close and asks to be docked instead.
class MPMainWindow : public QMainWindow {
    Q_OBJECT
public:
    MPMainWindow() = default;
signals:
    void windowClosing(bool);

protected:
    void closeEvent(QCloseEvent *event) override;
};

// A dock that reports being shown and closed, for its status-bar toggle.
class EditErrorDockWidget : public QDockWidget {
    Q_OBJECT
public:
    EditErrorDockWidget(const QString &title, QWidget *parent = nullptr, Qt::WindowFlags flags = {})
        : QDockWidget(title, parent, flags) {}
signals:
    void toggleView(bool);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};

// Shows the whole text of the list item under a tool-tip event, or hides
// the tool tip where there is none.
void showListItemToolTip(QListWidget *list, QEvent *event);

// The text in the text margin of the editor's line; empty when there is none.
QString marginText(const QsciScintilla *editor, int line);

// The command inputs' prompt, in the text margin of their first line.
inline const QString commandPrompt = QStringLiteral(">> ");

// The split of a page's dock area into two tab groups: the active dock's
// group, and the other docks in one group beside it (vertical: the active
// group at the top, the other to its side; else the active group at the
// right, the other below it). When every other dock shares the active one's
// group, that group's last dock moves out and the rest follow it. Floating
// docks stay floating. Without a dock to move, the active one stays alone.
void splitDockArea(QMainWindow *area, QDockWidget *active, const QList<QDockWidget *> &docks, bool vertical);

class MoxelPage : public QMainWindow {
    Q_OBJECT
public:
    explicit MoxelPage(QWidget *mainWindow);
    ~MoxelPage() override;

    virtual QList<QAction *> toolBarActions();
    virtual void applyPreferences(QsciScintilla *editor);
    virtual void restoreState();
    virtual void saveState();

    void setupPage(const QString &title);
    void setPageIndex(int index) { pageIndex = index; }
    int index() const { return pageIndex; }
    bool isDocked() const;
    void showPage();
    QMenu *viewMenu();
    void appendErrorText(const QString &text);
    void clearErrorList();
    void removeErrorItem(int row);
    void copyCommandInputText(QsciScintilla *source);
    void setEditorFont(const QFont &font);
    // Puts the prompt back where the input lost it: replacing or deleting
    // the input's whole text clears its margin.
    void drawPrompt();
    void showStatusMessage(const QString &message, int timeout);
    void saveWindowSettings();
    void loadWindowSettings();

    MPMainWindow *window() const { return pageWindow; }
    QsciScintilla *input() const { return commandInput; }
    QListWidget *errors() const { return errorList; }
    QPushButton *dockToggle() const { return dockButton; }
    QMenu *errorContextMenu() const { return errorMenu; }

public slots:
    void requestFocus();
    void handleCtrlF1Shortcut();
    void handleF1Shortcut();

signals:
    void updatePageIndex(int);

protected:
    void createViewMenu();
    // The key base of the page's settings: prefix, then the page window's
    // object name.
    QString settingsKey(const char *key) const;
    // Runs `with` on the settings store the page was built with (nothing
    // without one); writeSettings not once all settings were cleared.
    void useSettings(const std::function<void(QSettings &)> &with) const;
    void writeSettings(const std::function<void(QSettings &)> &with) const;
    QString settingsPrefix() const;

    QWidget *mainWindow;
    bool undocked = false;
    MPMainWindow *pageWindow;
    QMenu *pageViewMenu = nullptr;
    QToolBar *pageToolBar = nullptr;
    QToolBar *runToolBar = nullptr;
    EditErrorDockWidget *commandInputDock;
    EditErrorDockWidget *errorDock;
    QsciScintilla *commandInput;
    QListWidget *errorList;
    QPushButton *dockButton;
    QPushButton *commandInputButton;
    QPushButton *errorButton;
    QsciLexer *lexer;
    QAction *separatorAction;
    QMenu *errorMenu;
    QsciStyle *promptStyle;
    QPoint undockedPos;
    QWidget *placeholder = nullptr;
    QPushButton *focusButton = nullptr;
    QPushButton *redockButton = nullptr;
    int pageIndex = -1;

private slots:
    void dockBtnToggled(bool dock);
    void editBtnToggled(bool show);
    void errorBtnToggled(bool show);
    void focusPage();
    void updateViewMenu();
    void updateDockWidget(QAction *entry);
    void copySelectedErrorItems();
    void deleteSelectedErrorItems();
    void showErrorContextMenu(const QPoint &at);

private:
    static void showDock(QDockWidget *dock, bool show);
    std::shared_ptr<const EditorHost::SettingsStore> store;
    void setUndockedToolBars(bool add);
    void createPlaceholder();
};


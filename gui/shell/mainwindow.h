// The main window of mxrun: owns the console, shows the five pages as the
// tabs of its navigation bar, takes the command line, and on closing stops
// what runs and waits for it.
#ifndef MXRUN_MAINWINDOW_H
#define MXRUN_MAINWINDOW_H

#include <QList>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <pthread.h>

class CommandAction;
class CommandPage;
class DebugPage;
class EditorWindow;
class HelpPage;
class MatrixEditor;
class MoxelPage;
class MoxelPreferences;
class QAbstractNativeEventFilter;
class QAction;
class QComboBox;
class QMenu;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSignalMapper;
class QTabWidget;
class QToolBar;
class QsciScintilla;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const QStringList &arguments, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The tab index of each page, set while the navigation bar is filled.
    static int commandPageIndex;
    static int sourcePageIndex;
    static int dataPageIndex;
    static int debugPageIndex;
    static int helpPageIndex;
    // How soon a close put off by a wait for input is asked again.
    static constexpr int closeRetryMs = 20;

    QString homePath() const { return programHome; }
    CommandAction *console() const { return commandAction; }
    CommandPage *commandPage() const { return cmdPage; }
    EditorWindow *sourcePage() const { return srcPage; }
    MatrixEditor *dataPage() const { return matPage; }
    DebugPage *debugPage() const { return dbgPage; }
    HelpPage *helpPage() const { return hlpPage; }
    const QList<MoxelPage *> &pages() const { return pageList; }
    int currentPage() const { return current; }
    QTabWidget *navigationBar() const { return navBar; }
    pthread_t execThreadId() const { return execThread; }
    // What the process ends with once the window has closed: 1 when its
    // window was destroyed by another program.
    int exitStatus() const;
    // Hands a command text to the console with its two flags.
    void runFile(const QString &text, bool keepInput, bool skipScan);
    // The run actions for an undocked page's run tool bar: Run, Debug and
    // Edit Main File, Stop Program.
    QList<QAction *> runActions() const;
    // Run on and stop off, or the reverse; keepStop leaves stop as it is.
    void setRunEnabled(bool enabled, bool keepStop);
    // Rebuilds the menu bar of the window (the main window, or the window of
    // an undocked page) for the page with the index.
    void createMenus(int index, QMainWindow *window);
    void updateToolBar(int index);
    void makeMainFile(QAction *entry);
    void applyEditorFont(const QFont &font);
    // Prints the editor's text, or its selected lines, after a print dialog.
    void printDocument(QsciScintilla *editor);
    void loadSettings();
    void saveSettings();
    // The file, line and symbol (empty but for an undefined-symbol line) an
    // error line names; false when it names none.
    static bool errorLineTarget(const QString &text, QString *file, int *line, QString *symbol);

    // The entries that stand for the active source document.
    static const QString currentFileRunEntry;
    static const QString currentFileDebugEntry;
    static const QString addToListEntry;

    // The fixed actions and menus, for the pages and tests.
    QAction *printAction = nullptr;
    QAction *exitAction = nullptr;
    QAction *closeAction = nullptr;
    QAction *closeAllAction = nullptr;
    QAction *undoAction = nullptr;
    QAction *redoAction = nullptr;
    QAction *cutAction = nullptr;
    QAction *copyAction = nullptr;
    QAction *pasteAction = nullptr;
    QAction *preferencesAction = nullptr;
    QAction *fontAction = nullptr;
    QAction *clearActionListAction = nullptr;
    QAction *changeWorkDirAction = nullptr;
    QAction *clearWorkDirAction = nullptr;
    QAction *runMainAction = nullptr;
    QAction *debugMainAction = nullptr;
    QAction *editMainAction = nullptr;
    QAction *stopAction = nullptr;
    QAction *sourceSplitHorizontal = nullptr;
    QAction *sourceSplitVertical = nullptr;
    QAction *sourceRemoveSplit = nullptr;
    QAction *dataSplitHorizontal = nullptr;
    QAction *dataSplitVertical = nullptr;
    QAction *dataRemoveSplit = nullptr;
    QAction *separatorAction = nullptr;
    QMenu *recentFilesMenu = nullptr;
    QMenu *recentWorkDirMenu = nullptr;
    QMenu *runMenu = nullptr;
    QMenu *debugMenu = nullptr;
    QMenu *editMenu = nullptr;
    QMenu *dataWindowMenu = nullptr;
    QPointer<QMenu> sourceWindowMenu;
    QComboBox *workDirBox = nullptr;
    QPushButton *workDirButton = nullptr;
    QToolBar *mainTools() const { return mainToolBar; }
    QToolBar *runTools() const { return runToolBar; }
    QToolBar *workDirTools() const { return workDirToolBar; }

public slots:
    void activePageChanged(int index);
    void navTabChangedEvent(int index);
    void sendNavbarEvent(QEvent *event);
    void gotoHelpAction();
    void exitMoxel();
    void setExecThreadId(pthread_t thread) { execThread = thread; }
    void stopProgram();
    void updateMoxelPageEditText(QsciScintilla *editor);
    void updateMoxelPageErrorList(const QString &text);
    void clearMoxelPageErrorList();
    // The message in every page's status bar; timeout 0 keeps it.
    void globalStatusMsg(const QString &text, int timeout);
    void deleteSelectedErrorItems(QListWidget *list);
    void handleErrorListEvent(QListWidgetItem *item);
    void resetAllSettings();
    void loadPageSettings();
    void changePreferences();
    void changeFontPreferences();
    void applyPagePreferences(int page);

    void genericCopy();
    void genericPaste();
    void genericCut();
    void genericUndo();
    void genericRedo();
    void genericPrint();
    void aboutMoxel();
    void updateSourceWindowMenu();
    void updateSymbolWindowMenu();

    void addFileToRunList(const QString &file);
    void addFileToRecentList(const QString &file);
    void runMainFile(const QString &file);
    void runMainFile() { runMainFile(QString()); }
    void debugMainFile(const QString &file);
    void debugMainFile() { debugMainFile(QString()); }
    void editMainFile(const QString &file);
    void editMainFile() { editMainFile(QString()); }
    void runFileFromMenu(QAction *entry);
    void debugFileFromMenu(QAction *entry);
    void editFileFromMenu(QAction *entry);
    void openRecentFile(QAction *entry);
    void clearActionList();
    void createDebugEditMenu();
    void modifyRunMenuShow();
    void addActiveSourceFileToRunList();

    void setWorkingDirectory(const QString &directory);
    void setWorkingDirectory() { setWorkingDirectory(QString()); }
    void setWorkDirFromMenu(QAction *entry);
    void createWorkDirMenu();
    void clearWorkingDirectoryList();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Stops what runs and waits for it, then saves the pages' window
    // settings. A close asked from inside a wait for input (whose return
    // the run's end needs) is put off until that wait has ended.
    void closeEvent(QCloseEvent *event) override;

private:
    void createNavigationBar();
    // The command input of the page with the index takes the focus.
    void focusPageInput(int index);
    void createActions();
    QAction *newAction(const QString &text, const char *icon, const QString &tip);
    // Puts the file at the top of the menu's entries, dropping an equal entry
    // further down and the last of more than 20; false when the file already
    // is the only entry.
    bool putOnTop(QMenu *menu, const QString &file);
    // Removes the entry from its menu and deletes it once control is back in
    // the event loop (it may be the entry being chosen).
    static void dropEntry(QMenu *menu, QAction *entry);
    void setMainFileToolTips(const QString &file);
    // The active source document's file, resolved; empty when there is no
    // document or its file is not on disk.
    QString activeSourceFile() const;
    // Fills a Window menu: the split actions, then one entry per window.
    void fillWindowMenu(QMenu *menu, const QList<QAction *> &splits, const QList<QWidget *> &docks,
                        const QStringList &names, QWidget *active, QSignalMapper *mapper);
    // Whether a command or a debug session is active.
    bool runsActive() const;
    // The stop of a command and of a debug session: the waits for input
    // end, the engine stops the thread that last announced itself, the
    // debug session gets the stop command.
    void requestStops();
    // Processes events, sleeping a little on each pass, until no command
    // and no debug session is active; the stops go out again on every pass,
    // for a run or a session that started meanwhile.
    void waitForRunsToEnd();
    // The window system destroyed the window (another program destroyed
    // it, which no close request announces): the window closes as on a
    // close, and the process ends with 1.
    void windowDestroyed();

    QString programHome;
    QList<MoxelPage *> pageList;
    CommandAction *commandAction = nullptr;
    EditorWindow *srcPage = nullptr;
    CommandPage *cmdPage = nullptr;
    MatrixEditor *matPage = nullptr;
    DebugPage *dbgPage = nullptr;
    HelpPage *hlpPage = nullptr;
    MoxelPreferences *preferences = nullptr;
    pthread_t execThread{};
    int current = 0;
    QTabWidget *navBar = nullptr;
    QToolBar *mainToolBar = nullptr;
    QToolBar *runToolBar = nullptr;
    QToolBar *workDirToolBar = nullptr;
    QStringList commandLine;
    std::unique_ptr<QAbstractNativeEventFilter> destroyWatch;
    bool destroyedFromOutside = false;
};

#endif

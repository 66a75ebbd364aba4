// The main window of mxrun: owns the console, shows the five pages as the
// tabs of its navigation bar, takes the command line, and on closing stops
// what runs and waits for it.
#ifndef MXRUN_MAINWINDOW_H
#define MXRUN_MAINWINDOW_H

#include <QList>
#include <QMainWindow>
#include <QStringList>
#include <pthread.h>

class CommandAction;
class CommandPage;
class DebugPage;
class EditorWindow;
class HelpPage;
class MatrixEditor;
class MoxelPage;
class MoxelPreferences;
class QAction;
class QComboBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;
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
    // Hands a command text to the console with its two flags.
    void runFile(const QString &text, bool keepInput, bool skipScan);
    // The run actions for an undocked page's run tool bar.
    QList<QAction *> runActions() const;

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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createNavigationBar();
    // Processes events, sleeping a little on each pass, until no command
    // and no debug run is active.
    void waitForRunsToEnd();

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
};

#endif

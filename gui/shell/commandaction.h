// The console and engine bridge: owns the engine's set-up (home,
// initialisation, the workspace "one" and its UI support object), the
// execution worker and its thread, the console's output and input state and
// the viewer link's server. One per process; the main window makes and
// deletes it.
#ifndef MXRUN_COMMANDACTION_H
#define MXRUN_COMMANDACTION_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>

#include "moxel.h"
#include "uidebug.h"

class CommandPage;
class ExecuteThread;
class MainWindow;
class QEvent;
class QListWidgetItem;
class QLocalServer;
class QLocalSocket;
class QThread;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QsciScintilla;
struct StartupDecision;

class CommandAction : public QObject {
    Q_OBJECT
public:
    enum ConsoleState { Idle = 0, Running = 1, WaitKey = 2, WaitLine = 3 };

    explicit CommandAction(MainWindow *mainWindow);
    ~CommandAction() override;

    static CommandAction *instance();
    QStringList *historyList() { return history; }
    void attachCommandPage(CommandPage *page);
    void attachOutputView(QsciScintilla *view);
    QString engineHomeDir() const;
    // Both history positions to the end of the history.
    void resetHistoryCursors() { historyCursor = historySearchCursor = history->size(); }
    int startEngine();

    // The console (runs, queue, state).
    void runCommand(QString text, bool keepInput, bool skipScan);
    void setConsoleState(int state);
    QString findFile(const QString &name) const;
    static bool isCompiledProgramFile(QString name);
    void saveFilesBeforeRun();
    void moveOutputCursorToEnd();
    // Runs in the calling worker thread.
    ProgramHandle_t *compileCommand(QString text);

    // Keys and history.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void addHistoryItem(const QString &text);
    void stepHistory(bool up);
    void searchHistory(bool backward);
    void showOutputPage();
    void markOutputForInput(QsciScintilla *view);
    void unmarkOutputForInput(QsciScintilla *view);
    // The code a key request receives for a key; -1 for a modifier alone.
    static int waitKeyCode(int key, Qt::KeyboardModifiers modifiers);

    // How long shut-down waits for the worker thread to end.
    static constexpr unsigned long workerJoinMs = 30000;

    QTimer *outputTimer;
    int historyCursor = 0;
    int historySearchCursor = 0;
    QString *lastSearchPrefix;
    QStringList *history;
    WorkspaceHandle_t *workspace = nullptr;
    QStringList *commandQueue;
    QObject *currentInput = nullptr;
    QsciScintilla *commandOutputView = nullptr;
    QsciScintilla *sourceOutputView = nullptr;
    QsciScintilla *currentOutputView = nullptr;
    int savedCursorRow = 0, savedCursorColumn = 0;
    qint16 viewerBlockSize = 0;
    QString translatedFile;
    ExecuteThread *executeWorker = nullptr;
    QThread *workerThread = nullptr;
    // Set by "Reset to Factory Layout": no layout is written at exit, also
    // by the pages destroyed after the console.
    static inline bool settingsReset = false;
    bool batchMode = false;
    // The process's exit status: a batch run's, set when it ends.
    int exitStatus = 0;
    // Written by the GUI thread and by the worker at the start of a run.
    std::atomic<bool> stopRequested{false};
    // Set once the main window is closing, never cleared: no command
    // starts any more (the workers compile nothing), no error box shows and
    // every wait for input ends. Read by the workers.
    std::atomic<bool> shuttingDown{false};
    // How many waits for input the GUI thread is inside (they nest in one
    // another's event processing).
    int inputWaits = 0;
    // Set with inputAnswer when the user has answered: an empty line is an
    // answer too.
    bool inputAnswered = false;
    uidebug_session *uiSession = nullptr;
    MainWindow *mainWindow;
    CommandPage *commandPage = nullptr;
    int inputStartRow = 0, inputStartColumn = 0;
    int outputCursorRow = 0, outputCursorColumn = 0;
    QString *pendingOutput;
    QString *savedInputText;
    QString *inputAnswer;
    QString *typeAhead;
    int consoleState = Idle;
    QLocalServer *viewerServer;
    QLocalSocket *viewerSocket = nullptr;
    QString viewerServerName;
    std::atomic<bool> viewerAccepted{false};

signals:
    void updateAllEdits(QsciScintilla *);
    void updateAllErrors(QString);
    void executeMoxelCmd(QString);
    void foundExistingRunFile(QString);
    void workingDirChanged(QString);
    void forceOutput();
    void mxviewDataReadyToSend(QStringList);

public:
    // Word look-ups for every editor (wordlookup.cpp). With an editor the
    // word at its cursor is looked up, else the name.
    static QString extractWord(const QString &line, int position);
    static QString wordUnderCursor(QsciScintilla *editor);
    static QTreeWidgetItem *findTreeItem(QTreeWidget *tree, const QString &name, const QString &topLevelText);
    static QTreeWidgetItem *findTreeItemBelow(QTreeWidgetItem *item, const QString &name);
    void findLibrarySymbol(QsciScintilla *editor, const QString &name = QString());
    void findIntrinsicHelp(QsciScintilla *editor, const QString &name = QString());
    void watchSymbol(QsciScintilla *editor);
    // Shows the line (from 1) about in the middle of the view.
    static void gotoLine(QsciScintilla *editor, int line);

    // The graph viewer link (viewerlink.cpp).
    // A new file, made exclusively in the per-user temporary directory: its
    // descriptor for writing (the caller closes it) and its name, or -1 when
    // none could be made.
    int createTempFile(const QString &prefix, const QString &extension, QString &name);
    // The user's own folder of the temporary directory (mode 0700), ending
    // in '/'; empty when it cannot be made safe.
    static QString tempDirectory();
    void connectViewerLink();

public slots:
    void showErrorBox(const QString &title, const QString &text);
    void MoxelOutputProc(const QString &text);
    void MoxelErrorOutputProc(char *text);
    void MoxelInputCharProc(int *answer);
    void MoxelInputCharWaitProc(int *answer);
    void MoxelInputStringProc(char *buffer, int size, int *answer);
    void MoxelGetCurposProc(int *answer);
    void MoxelInputCheckProc(int *answer);
    void MoxelFlushProgramOutput();
    void clearPGM();
    void executeDone();
    void historyListRun(QListWidgetItem *item);
    void historyListRun();
    void historyListCopy();
    void historyListSearchUp();
    void historyListSearchDown();
    // The prompt in the first line of every command input that lost it.
    void displayPrompt();

private slots:
    void localFlushOutput();
    void setCurrentLineNumber(int row, int column);

private slots:
    void acceptMxviewConnection();
    void readMxviewData();
    void deleteSocket();
    void sendMxviewData(const QStringList &arguments);

private:
    [[noreturn]] static void failStartup(const StartupDecision &decision);
    static void errorHook(const char *text);
    // Writes pendingOutput; at the end of a command an incomplete escape
    // sequence at its end is dropped, otherwise it waits for the rest.
    void flushProgramOutput(bool endOfCommand);
    void searchOutput(bool backward);
    // The start shared by the key and line requests: output written, the
    // input position taken, the view marked for typing.
    void prepareInputRequest();
    // Processes events between sleeps until an answer or a stop.
    void waitForAnswer(unsigned long pollMs);
    // A stop or the window's close: a waiting request answers nothing.
    bool answerRefused() const { return stopRequested || shuttingDown; }
};

#endif

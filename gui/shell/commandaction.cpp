/*
 * Builds and tears down the console around the engine. The constructor allocates the console's
 * text state, starts the engine in the GUI thread, then hands its workspace to a worker that lives
 * in a second thread. Commands reach the worker as signals through its event loop, while the
 * worker's output and input requests come back over blocking connections and are answered here.
 * The destructor undoes this in a fixed order: the worker first, then the UI session, the
 * workspace and the engine, and last the strings and lists. The command page and a source output
 * view are attached later by their own calls.
 */
#include "commandaction.h"

#include <QDebug>
#include <QFile>
#include <QItemSelection>
#include <QListWidget>
#include <QPushButton>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <Qsci/qsciscintilla.h>
#include <cstdlib>
#include <ctime>

#include "commandpage.h"
#include "executethread.h"
#include "mainwindow.h"
#include "preferences.h"
#include "prompts.h"
#include "startup.h"

namespace {
// Set by the constructor and cleared by the destructor of the object it points to. The static
// errorHook has no other way to reach the console.
CommandAction *theInstance = nullptr;
}

// The order matters: theInstance and commandQueue must be set before startEngine installs the
// error hook, which uses both, and the worker can be made only when startEngine has filled in
// workspace.
CommandAction::CommandAction(MainWindow *mainWindow) : mainWindow(mainWindow) {
    if (theInstance != nullptr)
        QMessageBox::critical(nullptr, QStringLiteral("ERROR"), QStringLiteral("Command Action has been defined twice! Error!"));
    theInstance = this;

    pendingOutput = new QString;
    inputAnswer = new QString;
    typeAhead = new QString;
    savedInputText = new QString;
    lastSearchPrefix = new QString;
    commandQueue = new QStringList;
    history = new QStringList;

    viewerServer = new QLocalServer(this);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // A server that can never listen must not keep mxrun from starting.
    if (!listenViewerServer(viewerServer, viewerServerName))
        qDebug() << "No viewer link: could not listen on a local socket after" << viewerListenTries << "names";

    startEngine();
    connectViewerLink();

    // A call queued to another thread copies its arguments, and Qt can do that only for types it
    // knows. For an unregistered type it prints a warning and drops the call.
    qRegisterMetaType<QItemSelection>("QItemSelection");
    qRegisterMetaType<pthread_t>("pthread_t");
    qRegisterMetaType<QString>("QString");

    executeWorker = new ExecuteThread(workspace);
    connect(executeWorker, &ExecuteThread::threadIdChanged, mainWindow, &MainWindow::setExecThreadId);
    // Qt picks the thread when the signal is emitted, so execute runs in the worker's thread
    // although the connection is made before the move. A forceOutput emitted during a run waits
    // until the worker is back in its event loop.
    connect(this, &CommandAction::executeMoxelCmd, executeWorker, &ExecuteThread::execute);
    connect(this, &CommandAction::forceOutput, executeWorker, &ExecuteThread::forceOutputFlush);
    // Every request of the engine waits until the GUI thread has answered.
    const auto blocking = Qt::BlockingQueuedConnection;
    // The emitting thread stands still until the slot returns, so the answer and buffer pointers
    // in these requests stay valid while the slots fill them in. Emitting one of these signals
    // from the GUI thread itself would deadlock.
    connect(executeWorker, &MoxelThread::sendOutputCallbackResult, this, &CommandAction::MoxelOutputProc, blocking);
    connect(executeWorker, &MoxelThread::sendErrorCallbackResult, this, &CommandAction::MoxelErrorOutputProc, blocking);
    connect(executeWorker, &MoxelThread::sendInputCharCallbackResult, this, &CommandAction::MoxelInputCharProc,
            blocking);
    connect(executeWorker, &MoxelThread::sendInputCharWaitCallbackResult, this,
            &CommandAction::MoxelInputCharWaitProc, blocking);
    connect(executeWorker, &MoxelThread::sendInputStrCallbackResult, this, &CommandAction::MoxelInputStringProc,
            blocking);
    connect(executeWorker, &MoxelThread::sendCurposCallbackResult, this, &CommandAction::MoxelGetCurposProc,
            blocking);
    connect(executeWorker, &MoxelThread::sendFlushPgmCallbackResult, this, &CommandAction::MoxelFlushProgramOutput,
            blocking);
    connect(executeWorker, &MoxelThread::sendInputChkCallbackResult, this, &CommandAction::MoxelInputCheckProc,
            blocking);
    connect(executeWorker, &MoxelThread::showErrorBox, this, &CommandAction::showErrorBox, blocking);
    connect(executeWorker, &ExecuteThread::clearDisplay, this, &CommandAction::clearPGM, blocking);
    connect(executeWorker, &ExecuteThread::programFinished, this, &CommandAction::executeDone, blocking);
    setGuiAlive(true);
    // Neither the worker nor its thread is given a parent here. An object with a parent cannot be
    // moved to another thread, so the destructor has to delete both by hand.
    workerThread = new QThread;
    executeWorker->moveToThread(workerThread);
    workerThread->start(QThread::InheritPriority);

    outputTimer = new QTimer(this);
    connect(outputTimer, &QTimer::timeout, this, &CommandAction::localFlushOutput);
}

CommandAction::~CommandAction() {
    // A worker still in a request stops waiting for this console.
    setGuiAlive(false);
    if (viewerSocket != nullptr) viewerSocket->disconnectFromServer();
    viewerServer->close();
    // The worker must be gone before the workspace it runs in is freed.
    workerThread->quit();
    // Quitting ends the event loop only after the current slot has returned, so the wait is
    // limited to 30000 ms, or 30 seconds. It returns false when that time runs out.
    if (workerThread->wait(workerJoinMs)) {
        delete executeWorker;
        delete workerThread;
    } else {
        // Deleting a QThread that is still running aborts the process, so the worker and its
        // thread are left allocated here.
        qDebug() << "The execution worker did not end; the engine is shut down without it.";
    }
    // Freeing the workspace leaves its UI support object behind.
    if (uiSession != nullptr) uidebug_destroy(uiSession);
    if (workspace != nullptr) MOXEL_FreeWorkspace(workspace);
    MOXEL_Shutdown();
    // The lists and strings go after the engine has shut down, because errorHook clears
    // commandQueue whenever it is called while theInstance is set.
    delete pendingOutput;
    delete inputAnswer;
    delete typeAhead;
    delete savedInputText;
    delete lastSearchPrefix;
    delete commandQueue;
    delete history;
    if (theInstance == this) theInstance = nullptr;
}

CommandAction *CommandAction::instance() { return theInstance; }

// Stores the page's output view as both the command view and the current one. The page must
// already have built its view, list and buttons, as they are connected here.
void CommandAction::attachCommandPage(CommandPage *page) {
    commandPage = page;
    commandOutputView = page->outputView;
    currentOutputView = page->outputView;
    commandOutputView->installEventFilter(this);
    connect(commandOutputView, &QsciScintilla::cursorPositionChanged, this, &CommandAction::setCurrentLineNumber);
    connect(page->historyList, &QListWidget::itemDoubleClicked, this,
            qOverload<QListWidgetItem *>(&CommandAction::historyListRun));
    connect(page->runButton, &QPushButton::clicked, this, qOverload<>(&CommandAction::historyListRun));
    connect(page->pasteButton, &QPushButton::clicked, this, &CommandAction::historyListCopy);
    connect(page->searchUpButton, &QPushButton::clicked, this, &CommandAction::historyListSearchUp);
    connect(page->searchDownButton, &QPushButton::clicked, this, &CommandAction::historyListSearchDown);
}

// Null only forgets the view. Attaching the same view twice would connect it twice, and each
// cursor move would then be reported twice.
void CommandAction::attachOutputView(QsciScintilla *view) {
    sourceOutputView = view;
    if (view == nullptr) return;
    view->installEventFilter(this);
    connect(view, &QsciScintilla::cursorPositionChanged, this, &CommandAction::setCurrentLineNumber);
}

QString CommandAction::engineHomeDir() const {
    // Zero-filled, so the text is empty if the engine writes nothing.
    char home[1024] = {};
    MOXEL_GetHome(home);
    return QFile::decodeName(home);
}

// The user's answer to the message is ignored. std::exit does not unwind the stack, so the
// console's destructor does not run on this path.
void CommandAction::failStartup(const StartupDecision &decision) {
    (void)Prompts::current().message(QMessageBox::Critical, decision.title, decision.text);
    std::exit(decision.exitCode);
}

// Static, because the engine takes a plain function pointer. An error also drops the commands
// still waiting in the queue, so they do not run after it.
void CommandAction::errorHook(const char *text) {
    if (theInstance == nullptr) return;
    theInstance->commandQueue->clear();
    emit theInstance->updateAllErrors(QString::fromLatin1(text));
}

// The return value is always 0: a failure leaves through failStartup, which does not return.
int CommandAction::startEngine() {
    MOXEL_ProcessInit();
    MOXEL_SetErrorHook(&CommandAction::errorHook);
    const StartupDecision home =
        chooseHome(qEnvironmentVariable("MOXELHOME11"), mainWindow->homePath(), qEnvironmentVariable("PATH"));
    if (home.failed) failStartup(home);
    EngineSession session;
    const StartupDecision started =
        startEngineSession(resolveHome(home.home), *MoxelPreferences::instance()->engineOptions(), session);
    if (started.failed) failStartup(started);
    // Copied only after a successful start. Until then both members stay null, which the
    // destructor checks for.
    workspace = session.workspace;
    uiSession = session.ui;
    return 0;
}

void CommandAction::showErrorBox(const QString &title, const QString &text) {
    QMessageBox::critical(nullptr, title, text);
}

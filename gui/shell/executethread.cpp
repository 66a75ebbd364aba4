/*
 * Runs one command at a time in a worker and carries the engine's hooks over to the GUI as
 * signals. Output gathers in a buffer and is handed over when it grows too large, before an input
 * request, on a flush and at the end of the command. Requests take one shared lock, emit a signal
 * with an answer cell and wait until it is filled. The GUI has to be marked alive first; until
 * then requests return 0 and output is dropped at hand-over.
 */
#include "executethread.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "commandaction.h"

namespace {

// Set by the ExecuteThread constructor. The engine's hooks are plain functions without a context
// argument and find their worker through it.
ExecuteThread *theWorker = nullptr;
std::atomic<bool> theGuiAlive{false};

// The answer protocol of a hook that waits: the GUI slot fills the cell
// before the blocking signal returns; the poll only matters when the GUI
// went away meanwhile.
int awaitAnswer(const int &cell) {
    while (cell < 0 && guiAlive()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A request left unanswered because the GUI went away counts as 0, so the engine never sees
    // the -1 marker.
    return cell < 0 ? 0 : cell;
}

// The lock is held from the hand-over to the answer, so requests of several threads follow one
// another. handOverFirst shows the program's earlier output before the user is asked for input.
template <class Emit> int request(bool handOverFirst, Emit emitRequest) {
    ExecuteThread *worker = executeWorkerObject();
    if (worker == nullptr || !guiAlive()) return 0;
    std::lock_guard<std::recursive_mutex> one(hookRequestLock());
    if (handOverFirst) worker->forceOutputFlush();
    // -1 marks the cell as unanswered, so a real answer must not be negative.
    int r = -1;
    emitRequest(worker, &r);
    return awaitAnswer(r);
}

void hookOutput(const char *text) {
    if (ExecuteThread *worker = executeWorkerObject()) worker->appendOutput(text);
}

void hookErrorOutput(const char *text) {
    ExecuteThread *worker = executeWorkerObject();
    if (worker == nullptr || !guiAlive()) return;
    std::lock_guard<std::recursive_mutex> one(hookRequestLock());
    emit worker->sendErrorCallbackResult(const_cast<char *>(text));
}

int hookInputChar() {
    return request(true, [](ExecuteThread *w, int *r) { emit w->sendInputCharCallbackResult(r); });
}

int hookInputCharWait() {
    return request(true, [](ExecuteThread *w, int *r) { emit w->sendInputCharWaitCallbackResult(r); });
}

int hookInputString(char *buffer, int size) {
    return request(true, [&](ExecuteThread *w, int *r) { emit w->sendInputStrCallbackResult(buffer, size, r); });
}

int hookGetCursorPosition() {
    return request(false, [](ExecuteThread *w, int *r) { emit w->sendCurposCallbackResult(r); });
}

int hookInputCheck() {
    return request(false, [](ExecuteThread *w, int *r) { emit w->sendInputChkCallbackResult(r); });
}

}  // namespace

ExecuteThread *executeWorkerObject() { return theWorker; }

void flushWorkerOutput() {
    ExecuteThread *worker = executeWorkerObject();
    if (worker == nullptr || !guiAlive()) return;
    std::lock_guard<std::recursive_mutex> one(hookRequestLock());
    // First the worker's buffer goes to the GUI, then the GUI is told to write what it has
    // gathered. The other way round the last piece would stay behind.
    worker->forceOutputFlush();
    emit worker->sendFlushPgmCallbackResult();
}

// Recursive because request() holds it while forceOutputFlush() takes it again in the same thread.
std::recursive_mutex &hookRequestLock() {
    static std::recursive_mutex lock;
    return lock;
}

void setGuiAlive(bool alive) { theGuiAlive.store(alive); }
bool guiAlive() { return theGuiAlive.load(); }

void installEngineHooks() {
    MOXEL_SetInputCheckHook(hookInputCheck);
    MOXEL_SetInputCharHook(hookInputChar);
    MOXEL_SetInputCharWaitHook(hookInputCharWait);
    MOXEL_SetInputStringHook(hookInputString);
    MOXEL_SetCursorPosHook(hookGetCursorPosition);
    MOXEL_SetFlushHook(flushWorkerOutput);
    MOXEL_SetOutputHook(hookOutput);
    MOXEL_SetErrorHook(hookErrorOutput);
}

// The engine's cls statement: gathered output is written, then both views
// are cleared, in the calling thread's turn.
void frontend_clear_screen() {
    if (ExecuteThread *worker = executeWorkerObject()) worker->sendClsCommand();
}

MoxelThread::MoxelThread(QObject *parent) : QThread(parent), owner(CommandAction::instance()) {}

MoxelThread::~MoxelThread() = default;

void MoxelThread::clearStopFlag() {
    if (owner != nullptr) owner->stopRequested = false;
}

// bufferLock is released before the request lock is taken. handOverLocked() locks in the opposite
// order, request lock first, so holding both here could deadlock, and bufferLock cannot be taken
// twice.
void MoxelThread::appendOutput(const char *text) {
    {
        std::lock_guard<std::mutex> guard(bufferLock);
        outputBuffer += QString::fromLatin1(text);
        if (outputBuffer.size() <= outputHandOverSize) return;
    }
    // Over the limit: hand over in the request's turn, so that pieces from
    // several threads keep the order in which they were taken.
    std::lock_guard<std::recursive_mutex> one(hookRequestLock());
    handOverLocked();
}

void MoxelThread::forceOutputFlush() {
    std::lock_guard<std::recursive_mutex> one(hookRequestLock());
    handOverLocked();
}

// The caller must hold hookRequestLock(). The buffer is swapped out under its own lock and emitted
// after that is released, so other threads can go on appending while the GUI takes the piece.
void MoxelThread::handOverLocked() {
    QString piece;
    {
        std::lock_guard<std::mutex> guard(bufferLock);
        piece.swap(outputBuffer);
    }
    if (!piece.isEmpty() && guiAlive()) emit sendOutputCallbackResult(piece);
}

void MoxelThread::errorBox(const QString &title, const QString &text) {
    if (!guiAlive() || (owner != nullptr && owner->shuttingDown)) return;
    std::lock_guard<std::recursive_mutex> one(hookRequestLock());
    emit showErrorBox(title, text);
}

ExecuteThread::ExecuteThread(WorkspaceHandle_t *workspace, QObject *parent)
    : MoxelThread(parent), workspace(workspace) {
    theWorker = this;
}

ExecuteThread::~ExecuteThread() {
    // A newer worker may have registered itself meanwhile; its entry must stay.
    if (theWorker == this) theWorker = nullptr;
}

// Clears an earlier stop, installs the hooks, compiles and executes, then reports the end. The
// hooks have to be in place before compiling, since errors are reported through them.
void ExecuteThread::execute(const QString &command) {
    clearStopFlag();
    installEngineHooks();
    emit threadIdChanged(pthread_self());
    QString text = command;
    if (text.startsWith(QStringLiteral("run "))) text.remove(0, 4);
    // The engine reports every failure through the error hook; only a batch
    // run's exit status looks at the result.
    bool failed = true;
    // With no owner or no program, failed stays true, so a command that did not compile counts as
    // failed.
    if (owner != nullptr) {
        if (ProgramHandle_t *program = owner->compileCommand(text)) {
            failed = MOXEL_Execute(program) != 0;
            MOXEL_FreeProgram(program);
        }
    }
    // Set before programFinished because executeDone() reads it for the batch exit status.
    lastCommandFailed = failed;
    // The remaining output must arrive before the end of the command is announced.
    forceOutputFlush();
    if (guiAlive()) emit programFinished();
}

void ExecuteThread::sendClsCommand() {
    if (!guiAlive()) return;
    std::lock_guard<std::recursive_mutex> one(hookRequestLock());
    // Text printed before the clearing goes out first, or it would appear on the cleared display.
    handOverLocked();
    emit clearDisplay();
}

// The execution worker: lives in its own thread and runs one command at a
// time; the engine's output and input requests reach the GUI thread through
// its signals, over blocking queued connections.
#ifndef MXRUN_EXECUTETHREAD_H
#define MXRUN_EXECUTETHREAD_H

#include <QString>
#include <QThread>
#include <atomic>
#include <mutex>
#include <pthread.h>

#include "moxel.h"

class CommandAction;

// The worker base: used as an object moved into a thread with an event
// loop; its own run is never started. The debugger's worker derives from it.
class MoxelThread : public QThread {
    Q_OBJECT
public:
    explicit MoxelThread(QObject *parent = nullptr);
    ~MoxelThread() override;

    void clearStopFlag();
    // Gathers engine output; above this many characters it is handed over.
    void appendOutput(const char *text);
    static constexpr int outputHandOverSize = 10240;
    void errorBox(const QString &title, const QString &text);

    CommandAction *owner;

signals:
    void sendOutputCallbackResult(QString);
    void sendErrorCallbackResult(char *);
    void sendInputCharCallbackResult(int *);
    void sendInputCharWaitCallbackResult(int *);
    void sendInputStrCallbackResult(char *, int, int *);
    void sendCurposCallbackResult(int *);
    void sendFlushPgmCallbackResult();
    void sendInputChkCallbackResult(int *);
    void showErrorBox(QString, QString);

public slots:
    void forceOutputFlush();

protected:
    // Hands the buffer over when it is not empty; the caller holds the
    // request lock.
    void handOverLocked();

private:
    // Language threads of a running program print through the same buffer.
    std::mutex bufferLock;
    QString outputBuffer;
};

class ExecuteThread : public MoxelThread {
    Q_OBJECT
public:
    explicit ExecuteThread(WorkspaceHandle_t *workspace, QObject *parent = nullptr);
    ~ExecuteThread() override;

    WorkspaceHandle_t *workspace;
    // Whether the last command failed: nothing to run, or a run that ended
    // with an error (a stop included). Written before programFinished.
    std::atomic<bool> lastCommandFailed{false};

signals:
    void programFinished();
    void clearDisplay();
    void threadIdChanged(pthread_t);

public slots:
    void execute(const QString &command);
    void sendClsCommand();
};

// The process's execution worker, the target of every hook's signals.
ExecuteThread *executeWorkerObject();

// Installs the eight front-end hooks for the calling thread.
void installEngineHooks();

// The flush hook: the gathered output goes to the console now.
void flushWorkerOutput();

// One hook request reaches the GUI thread at a time: a language thread and
// the debugger's worker must not nest their waits. Recursive, since a
// request hands gathered output over first.
std::recursive_mutex &hookRequestLock();

// Cleared when the console goes: a worker then stops waiting for answers
// and sends nothing more.
void setGuiAlive(bool alive);
bool guiAlive();

#endif

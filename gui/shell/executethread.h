// The execution worker: lives in its own thread and runs one command at a
// time; the engine's output and input requests reach the GUI thread through
// its signals.
#ifndef MXRUN_EXECUTETHREAD_H
#define MXRUN_EXECUTETHREAD_H

#include <QObject>
#include <QString>
#include <pthread.h>

#include "moxel.h"

class ExecuteThread : public QObject {
    Q_OBJECT
public:
    explicit ExecuteThread(WorkspaceHandle_t *workspace) : workspace(workspace) {}

public slots:
    // Runs nothing yet: commands come to the engine with the console.
    void execute(const QString &command) { Q_UNUSED(command); }
    void forceOutputFlush() {}

signals:
    void threadIdChanged(pthread_t);
    void programFinished();

private:
    WorkspaceHandle_t *workspace;
};

#endif

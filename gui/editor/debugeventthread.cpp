// The debug session worker: see debugeventthread.h.
#include "gui/editor/debugeventthread.h"

#include <chrono>
#include <thread>

#include "gui/editor/debugpage.h"
#include "gui/editor/editor_host.h"
#include "moxel.h"
#include "uidebug.h"

namespace {

uidebug_session *theSession() { return EditorHost::current().debugSession(); }

}  // namespace

void DebugEventThread::errorBox(const QString &title, const QString &text) {
    if (EditorHost::current().showsWorkerMessages()) emit showErrorBox(title, text);
}

DebugEventThread::DebugEventThread(DebugPage *page) : page(page) {}

void DebugEventThread::debugFile(QString filename) {
    running.store(true);
    struct Done {
        std::atomic<bool> &flag;
        ~Done() { flag.store(false); }
    } done{running};
    EditorHost::current().prepareEngineCall();
    loopState.store(1);
    lastCommand.store(0);
    endText.clear();
    const pthread_t self = pthread_self();
    emit threadIdChanged(self);
    uidebug_session *session = theSession();

    ProgramHandle_t *program = EditorHost::current().compileProgram(filename);
    // The engine compiles nothing: a handle is a loaded program, and a
    // compile with errors gives none.
    if (program == nullptr) {
        emit finishedDebugging(QStringLiteral("Debugger quit with errors"));
        errorBox(QStringLiteral("Error"), QStringLiteral("Could not get program handle"));
        return;
    }
    if (uidebug_start_session(session, program) != 0) {
        MOXEL_FreeProgram(program);
        emit finishedDebugging(QStringLiteral("Debugger quit with errors"));
        errorBox(QStringLiteral("Debug Error"), QStringLiteral("Aborting debug session"));
        return;
    }
    page->sessionState.store(4);
    // A compiled program is no text to show: the position display opens the
    // source file the session stands in.
    if (!EditorHost::current().isCompiledProgram(filename)) emit openSource(filename);
    page->setDebugCommand(None);
    emit rebuildBreakpoints();
    emit displayDebugPosition();
    // The page's commands on: already so unless this session waited for
    // another one, whose end turned them off.
    if (loopState.load() == 1) emit enableDebugActions(true, false);

    while (loopState.load() == 1) {
        if (page->debugCommand.load() != None) {
            emit showStatusText(QStringLiteral("Running..."));
            emit enableDebugActions(false, true);
            const int result = runDebugCommand();
            if (result != 0) loopState.store(2);
            // The page applies the breakpoint changes held back during the
            // command, refreshes the watches and shows the position before it
            // enables the next command: all of it while this thread waits. A
            // session that ends keeps its commands off until the page's end.
            if (lastCommand.load() != None) emit reloadSymbolWatch();
            emit displayDebugPosition();
            emit enableDebugActions(loopState.load() == 1, true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }

    (void)MOXEL_ClearStop(static_cast<unsigned long>(self));
    uidebug_end_session(session);
    MOXEL_FreeProgram(program);
    // Quit ends the session like any other end, with an empty text: a state
    // left at 4 would hold back every console command and the window's close.
    page->setDebugCommand(None);
    page->sessionState.store(0);
    emit finishedDebugging(endText);
}

int DebugEventThread::runDebugCommand() {
    uidebug_session *session = theSession();
    const int command = page->debugCommand.load();
    int result = 0;
    switch (command) {
    case Go:
        result = uidebug_continue(session);
        break;
    case RunToCursor:
        result = uidebug_run_to_line(session, page->runToFile.toLocal8Bit().constData(), page->runToLine.load(), 1);
        break;
    case Stop:
        result = UIDEBUG_INTERRUPTED;
        break;
    case StepIn:
        result = uidebug_step_into(session, 1);
        break;
    case StepOver:
        result = uidebug_step_over(session, 1);
        break;
    case StepOut:
        result = uidebug_step_out(session);
        break;
    case Quit:
        page->setDebugCommand(None);
        return quitResult;
    default:
        break;
    }
    if (command == Go || command == RunToCursor || (command >= StepIn && command <= StepOut))
        lastCommand.store(command);
    else
        lastCommand.store(None);
    EditorHost::current().flushEngineOutput();
    const QString lines = QString::number(uidebug_get_status(session));
    if (result == UIDEBUG_ENDED)
        endText = QStringLiteral("Program done after %1 lines of execution").arg(lines);
    else if (result == UIDEBUG_ABORTED)
        endText = QStringLiteral("Program abort during line of execution %1").arg(lines);
    else if (result == UIDEBUG_INTERRUPTED)
        endText = QStringLiteral("User interrupt during line of execution %1").arg(lines);
    page->setDebugCommand(None);
    return result;
}

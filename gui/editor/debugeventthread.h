// The debug session worker: lives on a thread of its own, runs one session
// at a time on the console's debug support session, and between commands
// waits for the code its page leaves in the page's command field. What it
// needs of the engine around the session comes from the editor's host.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <pthread.h>

class DebugPage;

class DebugEventThread : public QObject {
    Q_OBJECT
public:
    // The page's command codes.
    enum Command {
        None = 0, Go = 1, RunToCursor = 2, Stop = 3, StepIn = 5, StepOver = 6, StepOut = 7, Quit = 8
    };
    // runDebugCommand's result for quit.
    static constexpr int quitResult = 999;
    // How often an idle session looks at the command field.
    static constexpr int pollMs = 50;

    explicit DebugEventThread(DebugPage *page);

    int runDebugCommand();
    // The command whose engine call ran last (0 before the first), for the
    // page's work after a command; read while the worker waits for it.
    int lastEngineCommand() const { return lastCommand.load(); }
    // True from the start of debugFile to its return.
    bool inSession() const { return running.load(); }
    QString endText;  // the worker's own until finishedDebugging hands it over

signals:
    void openSource(QString);
    void displayDebugPosition();
    void rebuildBreakpoints();
    void reloadSymbolWatch();
    void showStatusText(QString);
    void finishedDebugging(QString);
    void enableDebugActions(bool, bool);
    void threadIdChanged(pthread_t);
    void showErrorBox(QString, QString);

public slots:
    void debugFile(QString filename);
    void setDebugLoopStopped() { loopState.store(2); }

private:
    // A message box in the GUI thread, unless the main window is closing.
    void errorBox(const QString &title, const QString &text);
    // 1 while the session loop runs, 2 once it is to end.
    std::atomic<int> loopState{0};
    std::atomic<int> lastCommand{0};
    std::atomic<bool> running{false};
    DebugPage *page;
};

// The debug page as the shell uses it, until the debugger takes its place.
#ifndef MXRUN_DEBUGPAGE_H
#define MXRUN_DEBUGPAGE_H

#include <QObject>
#include <pthread.h>

#include "page.h"

// Starts no thread: a plain QObject whose one signal carries a thread id to the connected slots.
class DebugEventThread : public QObject {
    Q_OBJECT
signals:
    void threadIdChanged(pthread_t);
};

// The requests made to this page do nothing, except that setDebugCommand stores its number and
// applyPreferences with an editor reaches the base class.
class DebugPage : public MoxelPage {
    Q_OBJECT
public:
    explicit DebugPage(QWidget *mainWindow);

    QList<QAction *> toolBarActions() override { return {}; }
    void applyPreferences(QsciScintilla *editor) override;
    // Unlike the overload with an editor, this one leaves sourceView untouched.
    void applyPreferences() {}
    void setDebugCommand(int command) { pendingCommand = command; }
    bool isStopDebuggingEnabled() const { return false; }
    void printSource() {}
    void setSourceFont(const QFont &font) { Q_UNUSED(font); }
    void showFileBreakpoints(const QString &file, QsciScintilla *editor) { Q_UNUSED(file); Q_UNUSED(editor); }

    // Stays 0 unless a user of the page sets it; no member here writes it.
    int sessionState = 0;  // 4 while a debug run is active
    // The last value given to setDebugCommand; a second call overwrites the first.
    int pendingCommand = 0;
    // Made in the constructor as a child of pageWindow, which deletes it.
    QsciScintilla *sourceView;

signals:
    void clearBreakpoints();

public slots:
    void handleMarginBreakpoint(QsciScintilla *editor, QString file, int line, int state) {
        Q_UNUSED(editor); Q_UNUSED(file); Q_UNUSED(line); Q_UNUSED(state);
    }
    void debugFile(QString file) { Q_UNUSED(file); }
};

#endif

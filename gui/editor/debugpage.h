// The debugger page ("Debug Window"): the program's source in a read-only
// view with breakpoint marks and the current-line arrow, the breakpoint list
// in its dock, the debugger commands, and the session worker with its
// thread. The page leaves a command code for the worker; the worker answers
// through signals handled here in the GUI thread.
#pragma once

#include <QFont>
#include <QList>
#include <QModelIndex>
#include <QString>
#include <atomic>

#include "gui/editor/page.h"
#include "gui/editor/source_marker.h"

class DebugEventThread;
class QAction;
class QDockWidget;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QThread;
class QsciScintilla;
class SourceDocument;
class SourceWindow;

class DebugPage : public MoxelPage {
    Q_OBJECT
public:
    // The markers of the source view and of the editor page's documents.
    static constexpr int breakpointMarker = 1;
    static constexpr int currentLineMarker = 2;
    // The list entry's role that holds the address of its breakpoint.
    static constexpr int recordRole = Qt::UserRole;

    explicit DebugPage(QWidget *mainWindow);
    ~DebugPage() override;

    QList<QAction *> toolBarActions() override;
    void applyPreferences(QsciScintilla *editor) override;
    void applyCurrentLineColor();
    void setDebugCommand(int code) { debugCommand.store(code); }
    bool isStopDebuggingEnabled() const;
    void setSourceFont(const QFont &font);
    void printSource();
    void showFileBreakpoints(const QString &file, QsciScintilla *editor);
    // The breakpoint of an entry; null for the position line.
    static SourceMarker *recordOf(const QListWidgetItem *entry);

    // Shared with the worker: written as a whole by one thread, polled by
    // the other.
    std::atomic<int> sessionState{0};
    std::atomic<int> debugCommand{0};
    std::atomic<int> runToLine{0};
    // Written before code 2; the worker reads it only once its blocking
    // enableDebugActions(false, true) has returned.
    QString runToFile;
    QString currentFile;

    QDockWidget *breakpointDock;
    QListWidget *breakpointList;
    QMenu *breakpointMenu;
    SourceDocument *sourceView;
    QAction *goAction;
    QAction *stopAction;
    QAction *toggleBreakpointAction;
    QAction *clearBreakpointsAction;
    QAction *setWatchAction;
    QAction *stepInAction;
    QAction *stepOverAction;
    QAction *stepOutAction;
    QAction *runToCursorAction;
    QAction *moreSeparators[2];
    SourceWindow *sourceWindow;
    DebugEventThread *worker;
    QThread *workerThread;

signals:
    void startDebugFile(QString);
    void stopDebugLoop();
    void clearBreakpoints();

public slots:
    void debugGo();
    void debugStop();
    void debugStepIn();
    void debugStepOver();
    void debugStepOut();
    void runToCursor();
    void debugFile(QString file);
    void toggleDebugActions(bool enabled, bool ignoreStop);
    void toggleDebugActions(bool enabled) { toggleDebugActions(enabled, false); }
    void showStatusText(QString text);
    void onMoxelExecDone(QString statusTxt);
    bool displayDebugPosition();
    void openSourceFile(QString filename);
    void setViewLine(int line);
    void reloadSymbolWatch();
    void setVarWatch();
    void watchCurrentSymbol();
    void findLibrarySymbol();
    void findInstrinicInHelp();
    void showErrorBox(QString title, QString text);
    void doFind();
    void resizeMargin();

    // One function of the editor page's signal's arguments, so that the
    // main window connects it by its name.
    void handleMarginBreakpoint(QsciScintilla *file, QString fileName, int margin, int line);
    // A margin click of the source view: the same with the view and its file.
    void handleViewMarginBreakpoint(int margin, int line, Qt::KeyboardModifiers state = Qt::NoModifier);
    void jumpToBreakpoint(QModelIndex index);
    void deleteSelectedBreakpointItems();
    void showBreakpointContextMenu(QPoint pos);
    void addNewBreakpointItem();
    void toggleBreakpoint();
    void toggleBreakpoint(QsciScintilla *file, QString fileName, int row);
    void toggleBreakpoint(QsciScintilla *file, QString fileName) { toggleBreakpoint(file, fileName, -1); }
    void clearAllBreakpoints();
    void rebuildBreakptList();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createWidgets();
    void createActions();
    void resetDebugView();
    QString wordAtPoint(const QPoint &point) const;
    void toggleBreakpointAt(QsciScintilla *editor, int line0, const QString &file, const QString &procedure,
                            int count);
    static QString procNameOfLine(QsciScintilla *editor, int line0);
    void syncBreakpointToSession(const SourceMarker &record, bool add);
    void resolveProcBreakpoints(const QString &file, int line);
    QListWidgetItem *appendBreakpointEntry(SourceMarker *record);
    void removeBreakpointEntry(QListWidgetItem *entry, QsciScintilla *editor);
    void sortBreakpoints();
    void loadBreakpoints();
    void saveBreakpoints();
    // The end of a command, while the worker waits: the breakpoint changes
    // held back during it reach the engine, and a run to a line that carries
    // a breakpoint gives the engine that breakpoint back.
    void finishCommand();

    // True from the worker's disabling of the actions before a command to
    // their enabling after it: the engine runs, so breakpoint changes wait.
    bool commandRunning = false;
    struct PendingChange {
        SourceMarker record;
        bool add;
        bool clearAll;
    };
    QList<PendingChange> pendingChanges;
    // Why a session ends that the engine did not end: shown at its end.
    QString endReason;
};

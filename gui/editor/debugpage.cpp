// The debugger page: see debugpage.h. The main window, the console, the
// symbol editor and the engine session are reached through the editor's host.
#include "gui/editor/debugpage.h"

#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QMessageBox>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QThread>
#include <QToolTip>
#include <Qsci/qscilexer.h>
#include <utility>

#include "gui/editor/debugeventthread.h"
#include "gui/editor/editor_host.h"
#include "gui/editor/editorwindow.h"
#include "gui/editor/source_document.h"
#include "gui/editor/source_window.h"
#include "uidebug.h"

// The page's icons live in the part's own resource file.
static void initDebuggerResources() { Q_INIT_RESOURCE(debugger); }

namespace {

// The page keeps no copy of this pointer and asks the host at each use. Calls through it must fall
// where the engine is stopped, which is what commandRunning guards in the methods below.
uidebug_session *theSession() { return EditorHost::current().debugSession(); }

// An empty result means the file was not found, and callers test for it with isEmpty. Breakpoint
// records carry the name found here, so a file name has to pass through this lookup before it is
// compared with one of them.
QString findFile(const QString &name) { return EditorHost::current().findFile(name); }

// The leading space is needed: sortBreakpoints orders entries by their text, and a space sorts
// ahead of a letter or digit. That keeps the position line at row 0, which the loops over
// breakpoints skip by starting at row 1.
const QString noPosition = QStringLiteral(" active: <none>");

QString entryText(const SourceMarker &record) {
    const QString name = record.file.isEmpty() ? record.procedure : QFileInfo(record.file).fileName();
    return name + QStringLiteral(" : line ") + QString::number(record.line);
}

// The whole word must be a base 10 number that fits 64 bits: "42" and "-7" pass, while "x1",
// "0x1F" and an empty word do not.
bool isDecimalInteger(const QString &word) {
    bool ok = false;
    (void)word.toLongLong(&ok, 10);
    return ok;
}

}  // namespace

// The order matters. The widgets and actions must exist before loadBreakpoints, which adds list
// entries and enables the clear action, and the worker starts last, when its slots have everything
// they touch.
DebugPage::DebugPage(QWidget *mainWindow) : MoxelPage(mainWindow) {
    initDebuggerResources();
    createWidgets();
    MoxelPage::restoreState();
    loadBreakpoints();
    // Zero is the state without a session, as debugFile and addNewBreakpointItem test it. Single
    // breakpoint edits are passed towards the engine only in state 4.
    sessionState.store(0);

    worker = new DebugEventThread(this);
    // The worker waits for every slot that reads or changes the engine
    // session, so none of them overlaps a running engine call.
    const auto blocking = Qt::BlockingQueuedConnection;
    connect(worker, &DebugEventThread::showErrorBox, this, &DebugPage::showErrorBox, blocking);
    connect(worker, &DebugEventThread::enableDebugActions, this,
            qOverload<bool, bool>(&DebugPage::toggleDebugActions), blocking);
    connect(worker, &DebugEventThread::showStatusText, this, &DebugPage::showStatusText, blocking);
    connect(worker, &DebugEventThread::openSource, this, &DebugPage::openSourceFile, blocking);
    connect(worker, &DebugEventThread::rebuildBreakpoints, this, &DebugPage::rebuildBreakptList, blocking);
    connect(worker, &DebugEventThread::displayDebugPosition, this, &DebugPage::displayDebugPosition, blocking);
    connect(worker, &DebugEventThread::reloadSymbolWatch, this, &DebugPage::reloadSymbolWatch, blocking);
    // The end too: the console's end reads the workspace, which the next
    // session, waiting in the worker's queue, would load into meanwhile.
    connect(worker, &DebugEventThread::finishedDebugging, this, &DebugPage::onMoxelExecDone, blocking);
    // The connection type is settled when the signal is emitted. By then the worker lives in its
    // own thread, so a file name is queued there and a second one waits until the first call of
    // debugFile has returned.
    connect(this, &DebugPage::startDebugFile, worker, &DebugEventThread::debugFile);
    // A queued call would sit behind the running debugFile and arrive only after the loop it
    // should stop. The direct connection runs the setter at once in the emitting thread.
    connect(this, &DebugPage::stopDebugLoop, worker, &DebugEventThread::setDebugLoopStopped, Qt::DirectConnection);
    // With the page as context this runs in the page's thread, and unlike the blocking signals
    // above it does not hold up the worker.
    connect(worker, &DebugEventThread::threadIdChanged, this,
            [this](pthread_t thread) { EditorHost::current().engineThreadChanged(this->mainWindow, thread); });

    // The slots for Ctrl+F1 and F1 serve two places: when the command input has the focus they go
    // to its own handler, otherwise to the source view.
    const struct {
        const char *key;
        void (DebugPage::*slot)();
    } shortcuts[] = {{"Ctrl+E", &DebugPage::watchCurrentSymbol},
                     {"Ctrl+F1", &DebugPage::findLibrarySymbol},
                     {"F1", &DebugPage::findInstrinicInHelp}};
    for (const auto &s : shortcuts) {
        auto *key = new QShortcut(QKeySequence(tr(s.key)), pageWindow);
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, s.slot);
    }

    // Neither object is left to a parent for deletion; the destructor deletes both. The worker is
    // moved before the thread starts, so its slots run there from the first queued call on.
    workerThread = new QThread;
    worker->moveToThread(workerThread);
    workerThread->start(QThread::InheritPriority);
}

// The steps depend on each other: the breakpoints are saved while the list still holds them, the
// session and its thread end next, and the records are freed last because the worker's slots read
// them.
DebugPage::~DebugPage() {
    saveBreakpoints();
    // A session still running ends first: its worker waits for this thread
    // at every command and at its end.
    if (worker->inSession()) {
        worker->setDebugLoopStopped();
        setDebugCommand(DebugEventThread::Stop);
        // The worker's blocking signals are delivered only by this thread's event processing. A
        // plain wait here would leave both threads waiting for each other; the short sleep keeps
        // the loop from using a full processor.
        while (worker->inSession()) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    }
    // The quit ends the thread's event loop and the wait returns once the thread has finished.
    // Only then can the worker be deleted from this thread.
    workerThread->quit();
    workerThread->wait();
    delete worker;
    delete workerThread;
    // The list entries hold the record's address as a plain number, so destroying the list would
    // not free the records. Row 0 gives null, which delete accepts.
    for (int row = 0; row < breakpointList->count(); ++row) delete recordOf(breakpointList->item(row));
}

// The source view has to be assigned before applyPreferences, which compares its argument with it,
// and before the signal connections and resizeMargin that use it.
void DebugPage::createWidgets() {
    setupPage(QStringLiteral("Debug Window"));
    pageWindow->setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);

    breakpointDock = new QDockWidget(tr("Breakpoints"), pageWindow);
    // A main window stores its dock layout by object name, so changing this name would cut the
    // dock off from a layout saved earlier.
    breakpointDock->setObjectName(QStringLiteral("dbgBreakpointDock"));
    breakpointList = new QListWidget(breakpointDock);
    breakpointList->addItem(noPosition);
    breakpointList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(breakpointList, &QWidget::customContextMenuRequested, this, &DebugPage::showBreakpointContextMenu);
    connect(breakpointList, &QAbstractItemView::doubleClicked, this, &DebugPage::jumpToBreakpoint);
    breakpointDock->setWidget(breakpointList);
    // Never narrower than the position line: a stored layout (or one saved
    // by a run that never showed the page) could otherwise make the dock a
    // sliver that shows no entry.
    breakpointList->setMinimumWidth(breakpointList->fontMetrics().horizontalAdvance(noPosition + QStringLiteral("  ")) +
                                    breakpointList->verticalScrollBar()->sizeHint().width() +
                                    2 * breakpointList->frameWidth());

    breakpointMenu = new QMenu(tr("Breakpoints"), this);
    breakpointMenu->addAction(tr("Add New"), this, &DebugPage::addNewBreakpointItem);
    breakpointMenu->addAction(tr("Select All"), breakpointList, &QAbstractItemView::selectAll);
    breakpointMenu->addSeparator();
    breakpointMenu->addAction(tr("Delete"), this, &DebugPage::deleteSelectedBreakpointItems);
    breakpointMenu->addAction(tr("Clear Window"), this, &DebugPage::clearAllBreakpoints);

    QFont font(QStringLiteral("Courier New"), 12);
    font.setStyleHint(QFont::TypeWriter);
    sourceWindow = new SourceWindow(&font, true);
    sourceView = sourceWindow->document();
    sourceView->setFolding(QsciScintilla::NoFoldStyle);
    pageWindow->addDockWidget(Qt::LeftDockWidgetArea, breakpointDock);
    pageWindow->setCentralWidget(sourceWindow);

    // A lexer brings fonts of its own for its styles, which take the place of the editor's font.
    // Both are set here and in setSourceFont, so the view looks the same with and without a lexer.
    if (QsciLexer *lexer = sourceView->lexer()) lexer->setFont(font);
    sourceView->setFont(font);
    sourceView->setReadOnly(true);
    sourceView->setMarginsBackgroundColor(QColor(203, 203, 203));
    sourceView->setMarginType(1, QsciScintilla::NumberMargin);
    sourceView->setMarginWidth(1, QStringLiteral("    "));
    sourceView->setMarginLineNumbers(1, true);
    sourceView->setCaretLineVisible(false);
    applyPreferences(sourceView);
    applyCurrentLineColor();
    sourceView->markerDefine(QPixmap(QStringLiteral(":/images/breakpoint.png")), breakpointMarker);
    sourceView->markerDefine(QsciScintilla::ThreeRightArrows, currentLineMarker);
    // Without this the margin sends no marginClicked signal. Margin 1 is also the only one that
    // handleMarginBreakpoint accepts, so the two numbers must change together.
    sourceView->setMarginSensitivity(1, true);
    // A tool tip event can reach the view or its viewport, so both are watched; eventFilter brings
    // the two coordinate systems together.
    sourceView->installEventFilter(this);
    sourceView->viewport()->installEventFilter(this);
    connect(sourceView, &QsciScintilla::linesChanged, this, &DebugPage::resizeMargin);
    connect(sourceView, &QsciScintilla::marginClicked, this, &DebugPage::handleViewMarginBreakpoint);
    resizeMargin();
    createActions();
}

void DebugPage::createActions() {
    auto make = [this](const char *icon, const QString &text, const QString &tip, const char *key,
                       void (DebugPage::*slot)()) {
        auto *action = new QAction(QIcon(QString::fromLatin1(icon)), text, this);
        action->setStatusTip(tip);
        if (key != nullptr) action->setShortcut(QKeySequence(QString::fromLatin1(key)));
        connect(action, &QAction::triggered, this, slot);
        // The keys work wherever the page's window has the focus.
        pageWindow->addAction(action);
        return action;
    };
    goAction = make(":/images/run_debug.png", tr("&Go (F6)"), tr("Resume Debugging"), "F6", &DebugPage::debugGo);
    stopAction = make(":/images/stop_debug.png", tr("&Stop"), tr("Stop Debugging"), nullptr, &DebugPage::debugStop);
    toggleBreakpointAction = make(":/images/toggle_breakpoints.png", tr("&Toggle Breakpoint"), tr("Toggle Breakpoint"),
                                  nullptr, qOverload<>(&DebugPage::toggleBreakpoint));
    clearBreakpointsAction = make(":/images/clear_breakpoints.png", tr("&Clear Breakpoints"),
                                  tr("Clear All Breakpoints"), nullptr, &DebugPage::clearAllBreakpoints);
    setWatchAction = make(":/images/set_watch.png", tr("Set Watch"), tr("Set Variable Watch"), nullptr,
                          &DebugPage::setVarWatch);
    stepInAction = make(":/images/stepinto.png", tr("Step In (F8)"), tr("Step In to Statement"), "F8",
                        &DebugPage::debugStepIn);
    stepOverAction = make(":/images/stepover.png", tr("Step Over (F9)"), tr("Step Over Statement"), "F9",
                          &DebugPage::debugStepOver);
    stepOutAction = make(":/images/stepout.png", tr("Step Out (F10)"), tr("Step Out of Statement"), "F10",
                         &DebugPage::debugStepOut);
    runToCursorAction = make(":/images/runtocursor.png", tr("Run To Cursor"), tr("Run To Cursor"), nullptr,
                             &DebugPage::runToCursor);
    // F6 is Go here: the frame's F6 (debug the main file) gives way, as two
    // shortcuts of one key in a window would both stay silent.
    for (QShortcut *shortcut : pageWindow->findChildren<QShortcut *>())
        if (shortcut->key() == goAction->shortcut()) delete shortcut;
    // A widget shows an action once: the list's second and third separators
    // are actions of their own.
    for (QAction *&separator : moreSeparators) {
        separator = new QAction(this);
        separator->setSeparator(true);
    }
    auto *find = new QShortcut(QKeySequence::Find, pageWindow);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &DebugPage::doFind);
    // These wait for a session, apart from the clear action, which follows the list instead:
    // appendBreakpointEntry turns it on again as soon as loadBreakpoints restores an entry.
    for (QAction *a : {goAction, stopAction, stepInAction, stepOverAction, stepOutAction, runToCursorAction,
                       clearBreakpointsAction})
        a->setEnabled(false);
}

QList<QAction *> DebugPage::toolBarActions() {
    return {goAction,          stopAction,      separatorAction, toggleBreakpointAction, clearBreakpointsAction,
            setWatchAction,    moreSeparators[0], stepInAction,  stepOverAction,         stepOutAction,
            moreSeparators[1], runToCursorAction};
}

// Preferences changed through another editor are carried over to this page's source view as well.
// The comparison avoids applying them twice when that view is itself the argument.
void DebugPage::applyPreferences(QsciScintilla *editor) {
    MoxelPage::applyPreferences(editor);
    if (editor != sourceView) MoxelPage::applyPreferences(sourceView);
}

void DebugPage::applyCurrentLineColor() {
    sourceView->setCaretLineBackgroundColor(EditorHost::current().dbgColorCurrentLine());
}

// The state of the Stop action doubles as a sign that a session is starting or running; debugFile
// relies on it.
bool DebugPage::isStopDebuggingEnabled() const { return stopAction->isEnabled(); }

void DebugPage::setSourceFont(const QFont &font) {
    if (QsciLexer *lexer = sourceView->lexer()) lexer->setFont(font);
    sourceView->setFont(font);
}

void DebugPage::printSource() {
    EditorHost::current().printDocument(mainWindow, sourceView);
}

// ---- Commands.

void DebugPage::debugGo() { setDebugCommand(DebugEventThread::Go); }

void DebugPage::debugStop() {
    EditorHost::current().stopProgram(mainWindow);
    setDebugCommand(DebugEventThread::Stop);
}

void DebugPage::debugStepIn() { setDebugCommand(DebugEventThread::StepIn); }
void DebugPage::debugStepOver() { setDebugCommand(DebugEventThread::StepOver); }
void DebugPage::debugStepOut() { setDebugCommand(DebugEventThread::StepOut); }

void DebugPage::runToCursor() {
    int line = 0, index = 0;
    sourceView->getCursorPosition(&line, &index);
    runToLine.store(line + 1);
    runToFile = currentFile;
    setDebugCommand(DebugEventThread::RunToCursor);
}

// The Stop action is tested along with the state because it is enabled below before the worker
// hears of the file. A second call made right after the first thus takes the queue path even if
// sessionState still reads 0.
void DebugPage::debugFile(QString file) {
    if (file.isEmpty()) return;
    // A file given during a session waits in the worker's queue; its start
    // enables the commands again.
    if (sessionState.load() != 0 || isStopDebuggingEnabled()) {
        emit startDebugFile(file);
        return;
    }
    // The start of a session as its end undoes it: the current line shown,
    // the commands on, the console's run off. The worker drops any command
    // given before its session is ready.
    endReason.clear();
    sourceView->setCaretLineVisible(true);
    toggleDebugActions(true, false);
    EditorHost::current().setRunEnabled(mainWindow, false, true);
    EditorHost::current().setEngineIdle(false);
    showPage();
    emit startDebugFile(file);
}

// Turning the commands off marks an engine command as running, and from then on breakpoint edits
// are collected in pendingChanges. Turning them on again while one is marked sends those edits
// through finishCommand. With ignoreStop the Stop action keeps its state, so it can stay usable
// while the other commands are off.
void DebugPage::toggleDebugActions(bool enabled, bool ignoreStop) {
    if (!enabled) {
        commandRunning = true;
        EditorHost::current().setEngineIdle(false);
    } else if (commandRunning) {
        finishCommand();
    }
    for (QAction *a : {goAction, stepInAction, stepOverAction, stepOutAction, runToCursorAction,
                       toggleBreakpointAction})
        a->setEnabled(enabled);
    if (!ignoreStop) stopAction->setEnabled(enabled);
}

// Must be called with the engine stopped. The flag is cleared first, since syncBreakpointToSession
// would otherwise put each change back into the queue instead of sending it.
void DebugPage::finishCommand() {
    commandRunning = false;
    for (const PendingChange &change : std::exchange(pendingChanges, {})) {
        if (change.clearAll)
            (void)uidebug_clear_breakpoints(theSession());
        else
            syncBreakpointToSession(change.record, change.add);
    }
    // The engine's run to a line removes any breakpoint of that line.
    if (worker->lastEngineCommand() == DebugEventThread::RunToCursor) {
        for (int row = 1; row < breakpointList->count(); ++row) {
            const SourceMarker *r = recordOf(breakpointList->item(row));
            if (r != nullptr && r->procedure.isEmpty() && r->line == runToLine.load() && r->file == runToFile)
                (void)uidebug_add_line_breakpoint(theSession(), r->file.toLocal8Bit().constData(), r->line, r->count);
        }
    }
    // Reported last, after the calls above, so the engine is not announced as idle while this
    // method is still using it.
    EditorHost::current().setEngineIdle(true);
}

void DebugPage::showStatusText(QString text) { pageWindow->statusBar()->showMessage(text); }

void DebugPage::onMoxelExecDone(QString statusTxt) {
    sourceView->setCaretLineVisible(false);
    EditorHost::current().setRunEnabled(mainWindow, true, true);
    resetDebugView();
    commandRunning = false;
    // Changes still waiting are dropped, not sent, as their session is over. Nothing is lost: the
    // list already shows them, and rebuildBreakptList gives the whole list to the next session.
    pendingChanges.clear();
    EditorHost::current().commandDone();
    // After the console's end, whose "Program Finished." would replace it.
    const QString reason = std::exchange(endReason, QString());
    // A text from the worker takes precedence over the stored reason. The reason was emptied when
    // it was read, so it cannot turn up at the end of a later session.
    showStatusText(statusTxt.isEmpty() ? reason : statusTxt);
}

// The clear action is left out on purpose of this loop, because it depends on the list having
// entries and not on a session.
void DebugPage::resetDebugView() {
    breakpointList->item(0)->setText(noPosition);
    sourceView->markerDeleteAll(currentLineMarker);
    for (QAction *a : {goAction, stopAction, stepInAction, stepOverAction, stepOutAction, runToCursorAction,
                       toggleBreakpointAction})
        a->setEnabled(false);
}

// Returns true when there is no position to show and false once one is shown; the worker gets this
// value through the blocking signal. openSourceFile and jumpToBreakpoint also call it, to show the
// current position again.
bool DebugPage::displayDebugPosition() {
    if (sessionState.load() != 4) return true;
    // Reached from the worker, which waits: a command has ended.
    if (commandRunning) finishCommand();
    uidebug_session *session = theSession();
    // The buffer starts zeroed, so a call that writes nothing leaves an empty name, which is
    // handled below as a program without a source file.
    char name[UIDEBUG_FILE_NAME_MAX] = {};
    (void)uidebug_get_file_name(session, name);
    const QString file = QString::fromLocal8Bit(name);
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        sourceView->markerDeleteAll(currentLineMarker);
        // The worker ends the session next: nothing reaches the engine now.
        // Its end says why, in place of the worker's empty end text.
        endReason = file.isEmpty() ? QStringLiteral("Debug session ended: the program names no source file")
                                   : QStringLiteral("Debug session ended: source file %1 not found").arg(file);
        // With the flag set, later breakpoint edits only join the queue that onMoxelExecDone
        // empties, and openSourceFile and jumpToBreakpoint do not call back into this method.
        commandRunning = true;
        emit stopDebugLoop();
        return true;
    }
    // The program names its source as it was compiled; the page knows the
    // file by the full name it finds, as its breakpoints do.
    const QString shown = findFile(file);
    // openSourceFile may call this method again for the file it has just loaded. It has set
    // currentFile by then, so the inner call finds the names equal and the nesting stops after one
    // level.
    if (shown != currentFile) {
        openSourceFile(file);
        setViewLine(0);
    }
    currentFile = shown;
    int line = uidebug_get_line(session);
    if (line == 0) line = 1;
    setViewLine(line);
    resolveProcBreakpoints(shown, line);
    sourceView->markerDeleteAll(currentLineMarker);
    sourceView->markerAdd(line - 1, currentLineMarker);
    // Begins with a space for the same reason as noPosition: the line has to stay at row 0 when
    // the list is sorted.
    breakpointList->item(0)->setText(QStringLiteral(" active: ") + QFileInfo(file).fileName() +
                                     QStringLiteral(" : line ") + QString::number(line));
    sourceView->setCursorPosition(line - 1, 0);
    breakpointList->setFocus(Qt::OtherFocusReason);
    sourceView->setFocus(Qt::OtherFocusReason);
    return false;
}

// If the file is not found or cannot be opened, the method returns before touching the view, so
// the previous text and currentFile stay as they were.
void DebugPage::openSourceFile(QString filename) {
    const QString name = findFile(filename);
    QFile file(name.isEmpty() ? filename : name);
    if (name.isEmpty() || !file.open(QFile::ReadOnly | QFile::Text)) {
        QMessageBox::warning(this, QStringLiteral("MOXEL"),
                             QStringLiteral("Cannot read file %1:\n%2.").arg(file.fileName(), file.errorString()),
                             QMessageBox::Ok);
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString text = QString::fromLocal8Bit(file.readAll());
    // Each tab becomes a fixed number of spaces whatever its column: with a size of 4, "a", tab,
    // "b" turns into "a", four spaces, "b". Line numbers are not affected, only columns.
    text.replace(QLatin1Char('\t'), QString(EditorHost::current().srcTabSize(), QLatin1Char(' ')));
    sourceView->setText(text);
    currentFile = name;
    QApplication::restoreOverrideCursor();
    if (sessionState.load() == 4 && !commandRunning) {
        char current[UIDEBUG_FILE_NAME_MAX] = {};
        (void)uidebug_get_file_name(theSession(), current);
        // The position is shown only when the engine is stopped in the file just opened. For
        // another file the view keeps its text without a current line marker being added.
        if (findFile(QString::fromLocal8Bit(current)) == currentFile) displayDebugPosition();
    }
    // Breakpoint markers belong to the view and not to the file, so they are drawn afresh from the
    // list for the new text.
    showFileBreakpoints(currentFile, sourceView);
}

// Lines count from 1 here, and 0 or less means the top of the file. displayDebugPosition passes 0
// after loading a file and the real line right after, whose status text then replaces the first.
void DebugPage::setViewLine(int line) {
    if (line > 0) {
        EditorHost::current().gotoLine(sourceView, line);
    } else {
        sourceView->setCursorPosition(0, 0);
        sourceView->ensureLineVisible(0);
    }
    pageWindow->statusBar()->showMessage(QStringLiteral("In <") + currentFile + QStringLiteral("> on line ") +
                                         QString::number(line));
}

void DebugPage::reloadSymbolWatch() {
    // The worker waits here with the engine stopped.
    if (commandRunning) finishCommand();
    // Stated here as well because finishCommand, which also reports it, is skipped when no command
    // was marked as running.
    EditorHost::current().setEngineIdle(true);
    EditorHost::current().reloadSymbols(mainWindow);
}

void DebugPage::setVarWatch() { EditorHost::current().openWatchWindow(mainWindow, QString()); }

void DebugPage::watchCurrentSymbol() { EditorHost::current().watchSymbol(sourceView); }

void DebugPage::findLibrarySymbol() {
    if (commandInput->hasFocus())
        handleCtrlF1Shortcut();
    else
        EditorHost::current().findLibrarySymbol(sourceView, QString());
}

void DebugPage::findInstrinicInHelp() {
    if (commandInput->hasFocus())
        handleF1Shortcut();
    else
        EditorHost::current().findIntrinsicHelp(sourceView, QString());
}

void DebugPage::showErrorBox(QString title, QString text) {
    QMessageBox::critical(nullptr, title, text, QMessageBox::Ok);
}

void DebugPage::doFind() { sourceWindow->showFindBar(); }

void DebugPage::resizeMargin() {
    // The margin is as wide as the digits of the line count plus four more: 120 lines give 3 + 4 =
    // 7 zeros. linesChanged calls this again as the text grows or shrinks.
    const int digits = QString::number(sourceView->lines()).size() + 4;
    sourceView->setMarginWidth(1, QString(digits, QLatin1Char('0')));
}

// ---- Tool tips.

QString DebugPage::wordAtPoint(const QPoint &point) const {
    const long position = sourceView->SendScintilla(QsciScintilla::SCI_POSITIONFROMPOINTCLOSE,
                                                    static_cast<unsigned long>(point.x()), static_cast<long>(point.y()));
    // The message gives -1 when no character is close to the point, so hovering beyond the end of
    // a line yields an empty word and not the nearest one.
    if (position < 0) return QString();
    int line = 0, index = 0;
    sourceView->lineIndexFromPosition(static_cast<int>(position), &line, &index);
    QString text = sourceView->text(line);
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
    // The index counts bytes; the text of a source line is one byte a character.
    return EditorHost::current().extractWord(text, index);
}

bool DebugPage::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::ToolTip && (watched == sourceView || watched == sourceView->viewport())) {
        auto *help = static_cast<QHelpEvent *>(event);
        QPoint at = help->pos();
        // wordAtPoint expects viewport coordinates, while an event sent to the view itself is
        // relative to the view's frame.
        if (watched == sourceView) at = sourceView->viewport()->mapFrom(sourceView, at);
        if (at.x() >= 0 && at.y() >= 0 && at.y() <= sourceView->height()) {
            const QString word = wordAtPoint(at);
            if (word.isEmpty()) {
                // An empty text hides a tip that is still showing, so the last symbol's tip does
                // not linger over blank space.
                QToolTip::showText(help->globalPos(), QString());
            } else if (!isDecimalInteger(word)) {
                EditorHost::current().showSymbolToolTip(word, help->globalPos());
            }
        }
    }
    // The event goes on to the base class in every case; showing a tip does not consume it.
    return MoxelPage::eventFilter(watched, event);
}

// ---- Breakpoints.

SourceMarker *DebugPage::recordOf(const QListWidgetItem *entry) {
    // Turns the stored number back into the address that appendBreakpointEntry put there. The
    // position line has no such data, so it reads as 0 and gives null, which is how callers tell
    // it from a breakpoint.
    if (entry == nullptr) return nullptr;
    return reinterpret_cast<SourceMarker *>(static_cast<quintptr>(entry->data(recordRole).toULongLong()));
}

// Takes over the record, which must come from new. It is freed later by removeBreakpointEntry,
// clearAllBreakpoints or the destructor, and the number in the entry is the list's only link to
// it.
QListWidgetItem *DebugPage::appendBreakpointEntry(SourceMarker *record) {
    auto *entry = new QListWidgetItem(entryText(*record));
    entry->setData(recordRole, QVariant::fromValue<quint64>(reinterpret_cast<quintptr>(record)));
    breakpointList->addItem(entry);
    clearBreakpointsAction->setEnabled(true);
    return entry;
}

// The entry must be a breakpoint and not the position line, as its record is used without a null
// test. The engine and the marker are dealt with first because both need the record that is
// deleted at the end.
void DebugPage::removeBreakpointEntry(QListWidgetItem *entry, QsciScintilla *editor) {
    SourceMarker *record = recordOf(entry);
    if (sessionState.load() == 4) syncBreakpointToSession(*record, false);
    if (editor != nullptr) editor->markerDelete(record->line - 1, breakpointMarker);
    // takeItem only detaches the entry and hands it to the caller, so it has to be deleted here.
    delete breakpointList->takeItem(breakpointList->row(entry));
    delete record;
    // A count of 1 means that only the position line is left.
    if (breakpointList->count() == 1) clearBreakpointsAction->setEnabled(false);
}

void DebugPage::sortBreakpoints() { breakpointList->sortItems(Qt::AscendingOrder); }

void DebugPage::toggleBreakpointAt(QsciScintilla *editor, int line0, const QString &file, const QString &procedure,
                                   int count) {
    QListWidgetItem *found = nullptr;
    for (int row = 1; row < breakpointList->count() && found == nullptr; ++row) {
        const SourceMarker *r = recordOf(breakpointList->item(row));
        if (r != nullptr && r->line == line0 + 1 && r->file == file && r->procedure == procedure)
            found = breakpointList->item(row);
    }
    if (found == nullptr) {
        auto *record = new SourceMarker{count, line0 + 1, file, procedure};
        if (sessionState.load() == 4) syncBreakpointToSession(*record, true);
        appendBreakpointEntry(record);
        editor->markerAdd(line0, breakpointMarker);
    } else {
        removeBreakpointEntry(found, editor);
    }
    sortBreakpoints();
}

void DebugPage::toggleBreakpoint() {
    if (currentFile.isEmpty()) return;
    toggleBreakpoint(sourceView, currentFile, -1);
}

void DebugPage::toggleBreakpoint(QsciScintilla *file, QString fileName, int row) {
    // A negative row stands for the line of the cursor, which is how the toolbar action calls
    // this.
    if (row < 0) {
        int index = 0;
        file->getCursorPosition(&row, &index);
    }
    toggleBreakpointAt(file, row, fileName, procNameOfLine(file, row), 1);
}

// Gives the name after the first equals sign, up to a bracket or semicolon and without spaces:
// "proc add = addTwo (int a);" yields "addTwo". Any line that does not start with "proc " or lacks
// the equals sign yields an empty name, which makes the breakpoint an ordinary line breakpoint.
QString DebugPage::procNameOfLine(QsciScintilla *editor, int line0) {
    const QString text = editor->text(line0).trimmed();
    if (!text.startsWith(QStringLiteral("proc ")) || !text.contains(QLatin1Char('='))) return QString();
    const QString rest = text.mid(text.indexOf(QLatin1Char('=')) + 1).trimmed();
    QString name;
    for (const QChar c : rest) {
        if (c == QLatin1Char('(') || c == QLatin1Char(';')) break;
        if (c != QLatin1Char(' ')) name += c;
    }
    return name;
}

void DebugPage::handleViewMarginBreakpoint(int margin, int line, Qt::KeyboardModifiers state) {
    Q_UNUSED(state);
    handleMarginBreakpoint(sourceView, currentFile, margin, line);
}

// The editor may be one outside this page, so its file name is first resolved to the form the
// records use. Clicks in other margins and on lines with nothing but a line end are ignored; a
// line holding only spaces is accepted.
void DebugPage::handleMarginBreakpoint(QsciScintilla *file, QString fileName, int margin, int line) {
    if (file == nullptr) return;
    const QString name = findFile(fileName);
    const QString text = file->text(line);
    if (name.isEmpty() || margin != 1 || text.isEmpty() || text == QStringLiteral("\n") ||
        text == QStringLiteral("\r\n"))
        return;
    toggleBreakpoint(file, name, line);
    // The toggle marks only the editor that was clicked. When this page shows the same file, its
    // own view is redrawn from the list so both agree.
    if (name == currentFile) showFileBreakpoints(currentFile, sourceView);
}

void DebugPage::addNewBreakpointItem() {
    if (sessionState.load() == 0) {
        QMessageBox::information(nullptr, QStringLiteral("MOXEL"),
                                 QStringLiteral("Cannot add a breakpoint to active document if not in debug mode."),
                                 QMessageBox::Ok);
        return;
    }
    int line = 0, index = 0;
    sourceView->getCursorPosition(&line, &index);
    bool ok = false;
    const int chosen = QInputDialog::getInt(nullptr, tr("New Breakpoint"), tr("Line: "), line + 1, 0,
                                            sourceView->lines(), 1, &ok);
    if (!ok || chosen < 1) return;
    // The last line is empty when the text ends with a line break, and no breakpoint is set on
    // such a line.
    if (!sourceView->text(chosen - 1).isEmpty()) toggleBreakpoint(sourceView, currentFile, chosen - 1);
}

void DebugPage::deleteSelectedBreakpointItems() {
    // selectedItems returns a separate list, so removing entries inside the loop does not disturb
    // it. The position line has no record and is passed over, and entries of files other than the
    // one shown stay in place.
    for (QListWidgetItem *entry : breakpointList->selectedItems()) {
        const SourceMarker *r = recordOf(entry);
        if (r != nullptr && r->file == currentFile) removeBreakpointEntry(entry, sourceView);
    }
    sortBreakpoints();
}

// During a running command the clearing is queued like any other edit, as an entry whose record is
// unused. The visible list is emptied at once in either case.
void DebugPage::clearAllBreakpoints() {
    if (sessionState.load() == 4) {
        if (commandRunning)
            pendingChanges.append({SourceMarker{}, false, true});
        else
            (void)uidebug_clear_breakpoints(theSession());
    }
    // The clear below deletes row 0 too, so its text is kept and put back. The records are freed
    // before that, while the entries still hold their addresses.
    const QString position = breakpointList->item(0)->text();
    for (int row = 0; row < breakpointList->count(); ++row) delete recordOf(breakpointList->item(row));
    clearBreakpointsAction->setEnabled(false);
    breakpointList->clear();
    breakpointList->addItem(position);
    sourceView->markerDeleteAll(breakpointMarker);
    emit clearBreakpoints();
}

// A breakpoint opens in the host's source page, not in this view. The position line has no record
// and leads back to the current debug position, but only while the engine is stopped, as finding
// that position calls the engine.
void DebugPage::jumpToBreakpoint(QModelIndex index) {
    const SourceMarker *r = recordOf(breakpointList->item(index.row()));
    if (r != nullptr) {
        EditorWindow *source = EditorHost::current().sourcePage(mainWindow);
        if (source == nullptr) return;
        source->open(r->file, true);
        source->gotoLineInActiveDocument(r->line);
    } else if (sessionState.load() == 4 && !commandRunning) {
        displayDebugPosition();
    }
}

void DebugPage::showBreakpointContextMenu(QPoint pos) { breakpointMenu->popup(breakpointList->mapToGlobal(pos)); }

// The list decides what the engine holds: the engine's breakpoints are cleared and set again from
// it, so edits made before the session take effect and none is set twice. A record with a
// procedure name is set by that name, the others by file and line.
void DebugPage::rebuildBreakptList() {
    // The worker waits here, its session started and the engine stopped.
    uidebug_session *session = theSession();
    (void)uidebug_clear_breakpoints(session);
    for (int row = 1; row < breakpointList->count(); ++row) {
        const SourceMarker *r = recordOf(breakpointList->item(row));
        if (r == nullptr) continue;
        if (!r->procedure.isEmpty())
            (void)uidebug_add_proc_breakpoint(session, r->procedure.toLocal8Bit().constData(), r->count);
        else
            (void)uidebug_add_line_breakpoint(session, r->file.toLocal8Bit().constData(), r->line, r->count);
    }
    EditorHost::current().setEngineIdle(true);
}

// Outside the replay in finishCommand, callers check for state 4 first. The procedure name again
// decides between a breakpoint by name and one by file and line.
void DebugPage::syncBreakpointToSession(const SourceMarker &record, bool add) {
    if (commandRunning) {
        // The queue keeps a copy of the record, since removeBreakpointEntry deletes the original
        // right after this call.
        pendingChanges.append({record, add, false});
        return;
    }
    uidebug_session *session = theSession();
    const QByteArray procedure = record.procedure.toLocal8Bit();
    const QByteArray file = record.file.toLocal8Bit();
    if (add && !record.procedure.isEmpty())
        (void)uidebug_add_proc_breakpoint(session, procedure.constData(), 1);
    else if (add)
        (void)uidebug_add_line_breakpoint(session, file.constData(), record.line, record.count);
    else if (!record.procedure.isEmpty())
        (void)uidebug_remove_proc_breakpoint(session, procedure.constData());
    else
        (void)uidebug_remove_line_breakpoint(session, file.constData(), record.line);
}

// Clearing the markers before drawing them from the list lets this be called at any time without
// leaving stale or doubled ones. Records count lines from 1 and markers from 0, hence the
// subtraction.
void DebugPage::showFileBreakpoints(const QString &file, QsciScintilla *editor) {
    if (editor == nullptr) return;
    editor->markerDeleteAll(breakpointMarker);
    const QString name = findFile(file);
    for (int row = 1; row < breakpointList->count(); ++row) {
        const SourceMarker *r = recordOf(breakpointList->item(row));
        if (r != nullptr && r->file == name) editor->markerAdd(r->line - 1, breakpointMarker);
    }
}

void DebugPage::resolveProcBreakpoints(const QString &file, int line) {
    char name[40] = {};
    (void)uidebug_get_proc_name(theSession(), name);
    const QString procedure = QString::fromLocal8Bit(name);
    for (int row = 1; row < breakpointList->count(); ++row) {
        SourceMarker *r = recordOf(breakpointList->item(row));
        if (r == nullptr || r->procedure != procedure || r->file != QStringLiteral("N/A")) continue;
        r->file = file;
        r->line = line;
        sourceView->markerAdd(line - 1, breakpointMarker);
    }
}

// Only the list is filled here; the engine learns of these entries when rebuildBreakptList runs in
// a session. An entry without a file is skipped.
void DebugPage::loadBreakpoints() {
    useSettings([this](QSettings &settings) {
        const int n = settings.beginReadArray(settingsPrefix() + QStringLiteral("breakpoints"));
        for (int i = 0; i < n; ++i) {
            settings.setArrayIndex(i);
            QString file = settings.value(QStringLiteral("bkpt-file")).toString();
            if (file.isEmpty()) continue;
            // By the full name, as the page sets them; a file not found (or
            // the place of a procedure breakpoint still to come) stays as
            // stored.
            if (const QString found = findFile(file); !found.isEmpty()) file = found;
            // The values must follow the order of the record's fields: count, line, file,
            // procedure. A missing number reads as 0.
            appendBreakpointEntry(new SourceMarker{settings.value(QStringLiteral("bkpt-cycles")).toInt(),
                                                   settings.value(QStringLiteral("bkpt-line")).toInt(), file,
                                                   settings.value(QStringLiteral("bkpt-proc")).toString()});
        }
        settings.endArray();
    });
}

void DebugPage::saveBreakpoints() {
    writeSettings([this](QSettings &settings) {
        settings.beginWriteArray(settingsPrefix() + QStringLiteral("breakpoints"));
        int index = 0;
        for (int row = 1; row < breakpointList->count(); ++row) {
            const SourceMarker *r = recordOf(breakpointList->item(row));
            if (r == nullptr) continue;
            // The index advances only for records that are written, so the position line leaves no
            // gap. No size is given at the start, so endArray stores one from the highest index:
            // saving 2 entries over 5 makes loadBreakpoints stop after 2.
            settings.setArrayIndex(index++);
            settings.setValue(QStringLiteral("bkpt-file"), r->file);
            settings.setValue(QStringLiteral("bkpt-line"), r->line);
            settings.setValue(QStringLiteral("bkpt-proc"), r->procedure);
            settings.setValue(QStringLiteral("bkpt-cycles"), r->count);
        }
        settings.endArray();
    });
}

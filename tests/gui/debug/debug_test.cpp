// The debugger page with its session worker and the engine in-process:
// sessions started by "debug" lines of the console, driven by the page's
// actions, on builder-made programs whose line records name the fixture
// sources a.mxs and b.mxs.
//
// The line plan (fixtures and make_program.cpp): a.mxs lines 1 and 2, then
// six passes of the loop, each of a.mxs 3, 4 and 5, b.mxs 3 and 4 (inside f)
// and a.mxs 6; then a.mxs 3 (the test that ends the loop) and 7. Counted by
// hand: 2 + 6 * 6 + 2 = 40 lines; a.mxs line 5 of pass p is line 2 + 6(p-1)
// + 3 of the run; f returns 2k, so x ends at 2(1 + ... + 6) = 42.
#include <QAbstractButton>
#include <QAction>
#include <QSignalSpy>
#include <QApplication>
#include <QDockWidget>
#include <QFileInfo>
#include <QHelpEvent>
#include <QInputDialog>
#include <QListWidget>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <Qsci/qsciscintilla.h>
#include <functional>
#include <memory>

#include "commandaction.h"
#include "commandpage.h"
#include "debugeventthread.h"
#include "debugpage.h"
#include "mainwindow.h"
#include "matdesc.h"
#include "preferences.h"
#include "source_document.h"
#include "tests/gui/editor/box_answerer.h"
#include "tests/gui/shell/test_environment.h"
#include "tests/gui/tsan_main.h"
#include "tests/support/deadline.h"
#include "uidebug.h"
// The symbol editor's cases, where it is built (the build says so, for moc).
#include "matrixeditor.h"
#include "moxeltablemodel.h"
#include "symbolhost.h"

namespace {

constexpr int hangMs = test_deadline::HANG_MS;

QString fixture(const char *name) { return QStringLiteral(DEBUG_FIXTURES "/%1").arg(QLatin1String(name)); }
QString program(const char *name) { return QStringLiteral(DEBUG_PROGRAM_DIR "/%1.mxc").arg(QLatin1String(name)); }
const QString fileA = fixture("a.mxs");
const QString fileB = fixture("b.mxs");

CommandAction *console() { return CommandAction::instance(); }

QStringList entryTexts(QListWidget *list) {
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) texts << list->item(row)->text();
    return texts;
}

}  // namespace

class DebugTest : public QObject {
    Q_OBJECT
    MainWindow *window = nullptr;
    int finishedCount = 0;
    QString lastEndText;

    DebugPage *page() const { return window->debugPage(); }
    QsciScintilla *view() const { return page()->sourceView; }
    uidebug_session *session() const { return console()->uiSession; }
    QString status() const { return page()->window()->statusBar()->currentMessage(); }
    QString position() const { return page()->breakpointList->item(0)->text(); }
    bool arrowOn(int line) const { return (view()->markersAtLine(line - 1) & (1u << DebugPage::currentLineMarker)) != 0; }
    bool markOn(QsciScintilla *editor, int line) const {
        return (editor->markersAtLine(line - 1) & (1u << DebugPage::breakpointMarker)) != 0;
    }
    double global(const char *name) const {
        double v = -1;
        (void)MOXEL_GetDouble(console()->workspace, &v, name);
        return v;
    }

    // A click into margin 1 of the view on a line (from 1), as the mouse
    // gives it.
    void clickMargin(QsciScintilla *editor, int line) {
        const long pos = editor->positionFromLineIndex(line - 1, 0);
        const int y = int(editor->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, pos)) +
                      int(editor->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, static_cast<unsigned long>(line - 1))) / 2;
        const int x = editor->marginWidth(0) + editor->marginWidth(1) / 2;
        QTest::mouseClick(editor->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    }

    // "debug <file>" in the console; returns once the session stands at
    // its first line with the position shown.
    void startSession(const QString &file) {
        console()->runCommand(QStringLiteral("debug ") + file, false, false);
        QTRY_VERIFY_WITH_TIMEOUT(page()->sessionState == 4 && position() != QStringLiteral(" active: <none>"), hangMs);
    }

    // Triggers a command that leaves the session stopped at a line.
    void step(QAction *action) {
        QVERIFY(action->isEnabled());
        action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(page()->debugCommand == 0 && page()->goAction->isEnabled(), hangMs);
        QCOMPARE(int(page()->sessionState), 4);
    }

    // Triggers a command that ends the session; waits for the page's end
    // and for the end's report.
    void finish(QAction *action) {
        QVERIFY(action->isEnabled());
        const int ended = finishedCount;
        action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(page()->sessionState == 0 && !page()->stopAction->isEnabled(), hangMs);
        QTRY_VERIFY_WITH_TIMEOUT(finishedCount > ended, hangMs);
    }

    void setCount(int line, int count) {
        for (int row = 1; row < page()->breakpointList->count(); ++row) {
            SourceMarker *r = DebugPage::recordOf(page()->breakpointList->item(row));
            if (r->line == line) r->count = count;
        }
    }

private slots:
    void initTestCase() {
        window = new MainWindow({QStringLiteral("mxrun")});
        window->show();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
        connect(page()->worker, &DebugEventThread::finishedDebugging, this, [this](const QString &text) {
            ++finishedCount;
            lastEndText = text;
        });
    }

    void init() {
        finishedCount = 0;
        lastEndText.clear();
        page()->clearAllBreakpoints();
    }

    void cleanup() {
        // A session a failed case left running ends here.
        if (page()->sessionState != 0) {
            const int ended = finishedCount;
            page()->debugStop();
            QTRY_VERIFY_WITH_TIMEOUT(page()->sessionState == 0 && !page()->stopAction->isEnabled(), hangMs);
            QTRY_VERIFY_WITH_TIMEOUT(finishedCount > ended, hangMs);
        }
    }

    void cleanupTestCase() {
        delete window;
        window = nullptr;
    }

    // Straight after start-up: the idle page.
    void idleAfterStartUp() {
        QCOMPARE(page()->window()->windowTitle(), QStringLiteral("Debug Window"));
        QVERIFY(view()->isReadOnly());
        QCOMPARE(position(), QStringLiteral(" active: <none>"));
        for (QAction *a : {page()->goAction, page()->stopAction, page()->stepInAction, page()->stepOverAction,
                           page()->stepOutAction, page()->runToCursorAction})
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        QVERIFY(!page()->isStopDebuggingEnabled());
        QVERIFY(page()->setWatchAction->isEnabled());
        const QList<QAction *> tools = page()->toolBarActions();
        QCOMPARE(tools.size(), 12);
        QCOMPARE(tools[0], page()->goAction);
        QVERIFY(tools[2]->isSeparator() && tools[6]->isSeparator() && tools[10]->isSeparator());
        QCOMPARE(tools[11], page()->runToCursorAction);
    }

    // debug in the console starts a session: the page shows itself at the
    // program's first line with its commands on; a margin breakpoint on
    // a.mxs line 5 stops Go there.
    void marginBreakpointStopsGo() {
        page()->openSourceFile(fileA);
        QCOMPARE(page()->currentFile, fileA);
        clickMargin(view(), 5);
        QCOMPARE(entryTexts(page()->breakpointList),
                 QStringList({QStringLiteral(" active: <none>"), QStringLiteral("a.mxs : line 5")}));
        QVERIFY(markOn(view(), 5));
        QVERIFY(page()->clearBreakpointsAction->isEnabled());

        QsciScintilla *input = window->commandPage()->input();
        QTest::keyClicks(input, QStringLiteral("debug ") + program("prog"));
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(page()->sessionState == 4 && position() != QStringLiteral(" active: <none>"), hangMs);
        QCOMPARE(window->currentPage(), MainWindow::debugPageIndex);
        QCOMPARE(position(), QStringLiteral(" active: a.mxs : line 1"));
        QVERIFY(arrowOn(1));
        QVERIFY(page()->isStopDebuggingEnabled());
        QVERIFY(view()->SendScintilla(QsciScintilla::SCI_GETCARETLINEVISIBLE) != 0);
        for (QAction *a : {page()->goAction, page()->stepInAction, page()->stepOverAction, page()->stepOutAction,
                           page()->runToCursorAction, page()->toggleBreakpointAction})
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
        QCOMPARE(uidebug_get_status(session()), 1);

        step(page()->goAction);
        QVERIFY(arrowOn(5));
        QVERIFY(!arrowOn(1));
        QCOMPARE(status(), QStringLiteral("In <%1> on line 5").arg(fileA));
        QCOMPARE(position(), QStringLiteral(" active: a.mxs : line 5"));
        QCOMPARE(uidebug_get_status(session()), 5);
        QCOMPARE(global("i"), 1.0);
        QCOMPARE(finishedCount, 0);
        finish(page()->stopAction);
        QCOMPARE(status(), QStringLiteral("User interrupt during line of execution 5"));
        QCOMPARE(finishedCount, 1);
    }

    // The actions come back only once the position is shown and the
    // symbols are read: each enabling sees the new position.
    void actionsEnabledAfterThePosition() {
        page()->openSourceFile(fileA);
        clickMargin(view(), 5);
        startSession(program("prog"));
        QStringList seen;
        const auto watch = connect(page()->goAction, &QAction::changed, this, [&] {
            if (!page()->goAction->isEnabled()) return;
            QString text = position() + QLatin1Char('|') + status();
            text += SymbolHost::engineIdle() ? QStringLiteral("|idle") : QStringLiteral("|busy");
            seen << text;
        });
        step(page()->goAction);
        step(page()->goAction);
        disconnect(watch);
        QString expected = QStringLiteral(" active: a.mxs : line 5|In <%1> on line 5").arg(fileA);
        expected += QStringLiteral("|idle");
        QCOMPARE(seen, QStringList({expected, expected}));
        QCOMPARE(global("i"), 2.0);
    }

    // Step In at the call of f loads b.mxs and moves the position line.
    void stepInLoadsTheOtherFile() {
        page()->openSourceFile(fileA);
        clickMargin(view(), 5);
        startSession(program("prog"));
        step(page()->goAction);
        step(page()->stepInAction);
        QCOMPARE(page()->currentFile, fileB);
        QVERIFY(view()->text().startsWith(QStringLiteral("proc (1) = f(k);")));
        QVERIFY(arrowOn(3));
        QCOMPARE(position(), QStringLiteral(" active: b.mxs : line 3"));
        QCOMPARE(status(), QStringLiteral("In <%1> on line 3").arg(fileB));
        // Step Out returns to a.mxs: the rest of line 5 has no record, 6 does.
        step(page()->stepOutAction);
        QCOMPARE(page()->currentFile, fileA);
        QCOMPARE(position(), QStringLiteral(" active: a.mxs : line 6"));
        step(page()->stepOverAction);
        QCOMPARE(position(), QStringLiteral(" active: a.mxs : line 3"));
    }

    // A margin click on "proc (1) = f(k);" gives a procedure breakpoint:
    // Go stops at f's first line, b.mxs line 3, the sixth line of the run.
    void procedureBreakpoint() {
        page()->openSourceFile(fileB);
        clickMargin(view(), 1);
        QCOMPARE(page()->breakpointList->count(), 2);
        const SourceMarker *r = DebugPage::recordOf(page()->breakpointList->item(1));
        QCOMPARE(r->procedure, QStringLiteral("f"));
        QCOMPARE(r->file, fileB);
        QCOMPARE(page()->breakpointList->item(1)->text(), QStringLiteral("b.mxs : line 1"));
        startSession(program("prog"));
        QCOMPARE(uidebug_proc_breakpoint_count(session()), 1);
        step(page()->goAction);
        QCOMPARE(position(), QStringLiteral(" active: b.mxs : line 3"));
        QCOMPARE(uidebug_get_status(session()), 6);
        step(page()->goAction);
        QCOMPARE(position(), QStringLiteral(" active: b.mxs : line 3"));
        QCOMPARE(uidebug_get_status(session()), 12);
    }

    // A breakpoint with count 3 (as one loaded from the settings) stops at
    // the third and sixth pass of a.mxs line 5: lines 17 and 35.
    void countedBreakpoint() {
        page()->openSourceFile(fileA);
        clickMargin(view(), 5);
        setCount(5, 3);
        startSession(program("prog"));
        step(page()->goAction);
        QCOMPARE(global("i"), 3.0);
        QCOMPARE(uidebug_get_status(session()), 17);
        step(page()->goAction);
        QCOMPARE(global("i"), 6.0);
        QCOMPARE(uidebug_get_status(session()), 35);
        finish(page()->goAction);
        QCOMPARE(status(), QStringLiteral("Program done after 40 lines of execution"));
    }

    // Run To Cursor onto a line with a breakpoint keeps that breakpoint in
    // the engine: the next Go stops there again.
    void runToCursorKeepsTheBreakpoint() {
        page()->openSourceFile(fileA);
        clickMargin(view(), 5);
        startSession(program("prog"));
        view()->setCursorPosition(4, 0);
        step(page()->runToCursorAction);
        QCOMPARE(position(), QStringLiteral(" active: a.mxs : line 5"));
        QCOMPARE(global("i"), 1.0);
        QCOMPARE(uidebug_line_breakpoint_count(session()), 1);
        step(page()->goAction);
        QCOMPARE(position(), QStringLiteral(" active: a.mxs : line 5"));
        QCOMPARE(global("i"), 2.0);
        // Run To Cursor to a line without a breakpoint leaves none there.
        view()->setCursorPosition(5, 0);
        step(page()->runToCursorAction);
        QCOMPARE(position(), QStringLiteral(" active: a.mxs : line 6"));
        QCOMPARE(uidebug_line_breakpoint_count(session()), 1);
        QCOMPARE(entryTexts(page()->breakpointList).size(), 2);
    }

    // The three ends of a session and a start that fails, each reported
    // once with its text.
    void sessionEnds_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("stopFirst");
        QTest::addColumn<QString>("text");
        QTest::newRow("go to the end") << program("prog") << false
                                       << QStringLiteral("Program done after 40 lines of execution");
        QTest::newRow("stop in the loop") << program("prog") << true
                                          << QStringLiteral("User interrupt during line of execution 5");
        // The error variant fails in a.mxs line 7, the fortieth line.
        QTest::newRow("run-time error") << program("prog_err") << false
                                        << QStringLiteral("Program abort during line of execution 40");
    }
    void sessionEnds() {
        QFETCH(QString, file);
        QFETCH(bool, stopFirst);
        QFETCH(QString, text);
        if (stopFirst) {
            page()->openSourceFile(fileA);
            clickMargin(view(), 5);
        }
        startSession(file);
        if (stopFirst) {
            step(page()->goAction);
            finish(page()->stopAction);
        } else {
            finish(page()->goAction);
        }
        QCOMPARE(status(), text);
        QCOMPARE(lastEndText, text);
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, hangMs);
        QCOMPARE(position(), QStringLiteral(" active: <none>"));
        QVERIFY(!page()->isStopDebuggingEnabled());
        QVERIFY(!page()->goAction->isEnabled() && !page()->toggleBreakpointAction->isEnabled());
        QCOMPARE(view()->markerFindNext(0, 1u << DebugPage::currentLineMarker), -1);
        QCOMPARE(view()->SendScintilla(QsciScintilla::SCI_GETCARETLINEVISIBLE), 0L);
        QCOMPARE(console()->consoleState, int(CommandAction::Idle));
        if (file == program("prog")) {
            QCOMPARE(global("x"), stopFirst ? 0.0 : 42.0);
        }
        // The console takes commands again.
        QVERIFY(console()->commandQueue->isEmpty());
    }

    // Starts that fail and sessions that end at once: each reported once.
    void startsThatEnd() {
        // No line record at all: the start runs off the end.
        {
            BoxAnswerer boxes(QMessageBox::Ok);
            console()->runCommand(QStringLiteral("debug ") + program("noline"), false, false);
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.titles.isEmpty() && !page()->stopAction->isEnabled(), hangMs);
            QCOMPARE(boxes.titles, QStringList({QStringLiteral("Debug Error")}));
            QCOMPARE(boxes.texts, QStringList({QStringLiteral("Aborting debug session")}));
            QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, hangMs);
            QCOMPARE(status(), QStringLiteral("Debugger quit with errors"));
            QCOMPARE(position(), QStringLiteral(" active: <none>"));
        }
        // A source file that is not there: no arrow, the session ends after
        // its first display, and the status bar says why.
        {
            const QString shown = page()->currentFile;
            console()->runCommand(QStringLiteral("debug ") + program("missing"), false, false);
            QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 2, hangMs);
            QTRY_VERIFY_WITH_TIMEOUT(page()->sessionState == 0 && !page()->stopAction->isEnabled(), hangMs);
            QCOMPARE(lastEndText, QString());
            QCOMPARE(status(), QStringLiteral("Debug session ended: source file " DEBUG_PROGRAM_DIR
                                              "/missing.mxs not found"));
            QCOMPARE(page()->currentFile, shown);
            QCOMPARE(view()->markerFindNext(0, 1u << DebugPage::currentLineMarker), -1);
        }
        // Stop before any command: the first line is the one executed.
        startSession(program("prog"));
        finish(page()->stopAction);
        QCOMPARE(status(), QStringLiteral("User interrupt during line of execution 1"));
        QCOMPARE(finishedCount, 3);
    }

    // Step In on the last line runs off the end.
    void stepOffTheEnd() {
        page()->openSourceFile(fileA);
        clickMargin(view(), 7);
        startSession(program("prog"));
        step(page()->goAction);
        QCOMPARE(position(), QStringLiteral(" active: a.mxs : line 7"));
        finish(page()->stepInAction);
        QCOMPARE(status(), QStringLiteral("Program done after 40 lines of execution"));
    }

    // The function keys while idle do nothing; during a session F8 steps.
    void functionKeys() {
        QApplication::setActiveWindow(window);
        for (Qt::Key key : {Qt::Key_F6, Qt::Key_F8, Qt::Key_F9, Qt::Key_F10}) {
            QTest::keyClick(window, key);
            QCOMPARE(int(page()->debugCommand), 0);
        }
        startSession(program("prog"));
        QTest::keyClick(page()->window(), Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(position() == QStringLiteral(" active: a.mxs : line 2") && page()->goAction->isEnabled(),
                                 hangMs);
    }

    // During a session: a breakpoint on a file the program does not use has
    // its mark but never stops; "Add New" proposes the cursor's line and
    // toggles the chosen one.
    void breakpointsDuringASession() {
        startSession(program("prog"));
        page()->openSourceFile(fixture("c.mxs"));
        clickMargin(view(), 2);
        QVERIFY(markOn(view(), 2));
        QCOMPARE(page()->breakpointList->count(), 2);
        page()->openSourceFile(fileA);
        view()->setCursorPosition(3, 0);
        int proposed = -1;
        auto answer = [&](int line) {
            auto *timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [&, timer, line] {
                auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
                if (dialog == nullptr) return;
                timer->stop();
                timer->deleteLater();
                proposed = dialog->intValue();
                dialog->setIntValue(line);
                dialog->accept();
            });
            timer->start(5);
            page()->addNewBreakpointItem();
        };
        answer(5);
        QCOMPARE(proposed, 4);
        QVERIFY(markOn(view(), 5));
        QCOMPARE(uidebug_line_breakpoint_count(session()), 1);
        answer(5);  // the same line again: off
        QVERIFY(!markOn(view(), 5));
        QCOMPARE(uidebug_line_breakpoint_count(session()), 0);
        QCOMPARE(page()->breakpointList->count(), 2);
        finish(page()->goAction);
        QCOMPARE(status(), QStringLiteral("Program done after 40 lines of execution"));
    }

    // A file that does not compile: no session, the box and the status.
    void fileThatDoesNotCompile() {
        BoxAnswerer boxes(QMessageBox::Ok);
        console()->runCommand(QStringLiteral("debug ") + fileA, false, false);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.titles.isEmpty() && !page()->stopAction->isEnabled(), hangMs);
        QCOMPARE(boxes.titles, QStringList({QStringLiteral("Error")}));
        QCOMPARE(boxes.texts, QStringList({QStringLiteral("Could not get program handle")}));
        QCOMPARE(int(page()->sessionState), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, hangMs);
        QCOMPARE(status(), QStringLiteral("Debugger quit with errors"));
    }

    // Quit (code 8) ends the session like the others: state 0, the commands
    // off, one end with an empty text.
    void quitResetsTheSession() {
        startSession(program("prog"));
        page()->setDebugCommand(DebugEventThread::Quit);
        QTRY_VERIFY_WITH_TIMEOUT(page()->sessionState == 0 && !page()->stopAction->isEnabled(), hangMs);
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, hangMs);
        QCOMPARE(lastEndText, QString());
        QVERIFY(!page()->isStopDebuggingEnabled());
        // A second session starts as usual.
        startSession(program("prog"));
        finish(page()->goAction);
        QCOMPARE(finishedCount, 2);
        QCOMPARE(lastEndText, QStringLiteral("Program done after 40 lines of execution"));
    }

    // A second file given during a session waits for the first one's end,
    // then runs its own session with the commands on.
    void secondFileWaitsForTheFirst() {
        startSession(program("prog"));
        page()->debugFile(program("prog_err"));
        QCOMPARE(int(page()->sessionState), 4);
        page()->goAction->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, hangMs);
        QCOMPARE(lastEndText, QStringLiteral("Program done after 40 lines of execution"));
        QTRY_VERIFY_WITH_TIMEOUT(page()->sessionState == 4 && page()->goAction->isEnabled() &&
                                     page()->isStopDebuggingEnabled() && position() != QStringLiteral(" active: <none>"),
                                 hangMs);
        finish(page()->goAction);
        QCOMPARE(lastEndText, QStringLiteral("Program abort during line of execution 40"));
        QCOMPARE(finishedCount, 2);
    }

    // A breakpoint toggled while a command runs (here: waits for a key)
    // reaches the engine after the command, and stops the next Go.
    void breakpointDuringACommand() {
        startSession(program("wait"));
        QCOMPARE(page()->currentFile, fileA);
        bool toggled = false;
        int countDuring = -1;
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [&] {
            if (console()->consoleState != CommandAction::WaitKey) return;
            timer->stop();
            QVERIFY(!page()->goAction->isEnabled());
            page()->handleMarginBreakpoint(view(), fileA, 1, 4);
            toggled = page()->breakpointList->count() == 2;
            // The engine, blocked in its key request, has not been touched.
            countDuring = uidebug_line_breakpoint_count(session());
            QTest::keyClick(console()->currentOutputView, Qt::Key_A);
        });
        timer->start(5);
        step(page()->stepOverAction);
        delete timer;
        QVERIFY(toggled);
        QCOMPARE(countDuring, 0);
        QCOMPARE(position(), QStringLiteral(" active: a.mxs : line 2"));
        QCOMPARE(uidebug_line_breakpoint_count(session()), 1);
        step(page()->goAction);
        QCOMPARE(position(), QStringLiteral(" active: a.mxs : line 5"));
        QCOMPARE(global("x"), 1.0);
    }

    // Breakpoints come back from the "bkpt-*" keys in their stored order,
    // without the ones with no file, and are written back so.
    void breakpointsFromSettings() {
        const QString key = MoxelPreferences::settingsPrefix() + QStringLiteral("breakpoints");
        struct Stored {
            QString file;
            int line;
            QString proc;
            int cycles;
        };
        const QList<Stored> stored = {{fileB, 1, QStringLiteral("f"), 1},
                                      {fileA, 5, QString(), 3},
                                      {QString(), 2, QString(), 1},
                                      {fileA, 2, QString(), 1}};
        {
            const auto settings = MoxelPreferences::createSettings();
            settings->beginWriteArray(key);
            for (int i = 0; i < stored.size(); ++i) {
                settings->setArrayIndex(i);
                settings->setValue(QStringLiteral("bkpt-file"), stored[i].file);
                settings->setValue(QStringLiteral("bkpt-line"), stored[i].line);
                settings->setValue(QStringLiteral("bkpt-proc"), stored[i].proc);
                settings->setValue(QStringLiteral("bkpt-cycles"), stored[i].cycles);
            }
            settings->endArray();
        }
        auto *second = new DebugPage(window);
        QCOMPARE(entryTexts(second->breakpointList),
                 QStringList({QStringLiteral(" active: <none>"), QStringLiteral("b.mxs : line 1"),
                              QStringLiteral("a.mxs : line 5"), QStringLiteral("a.mxs : line 2")}));
        QCOMPARE(DebugPage::recordOf(second->breakpointList->item(2))->count, 3);
        QCOMPARE(DebugPage::recordOf(second->breakpointList->item(1))->procedure, QStringLiteral("f"));
        QVERIFY(second->clearBreakpointsAction->isEnabled());
        // The marks come when a view shows the file.
        second->openSourceFile(fileA);
        QVERIFY(markOn(second->sourceView, 5) && markOn(second->sourceView, 2) && !markOn(second->sourceView, 1));
        delete second;
        const auto settings = MoxelPreferences::createSettings();
        QCOMPARE(settings->beginReadArray(key), 3);
        QStringList written;
        for (int i = 0; i < 3; ++i) {
            settings->setArrayIndex(i);
            written << QStringLiteral("%1|%2|%3|%4")
                           .arg(QFileInfo(settings->value(QStringLiteral("bkpt-file")).toString()).fileName(),
                                settings->value(QStringLiteral("bkpt-line")).toString(),
                                settings->value(QStringLiteral("bkpt-proc")).toString(),
                                settings->value(QStringLiteral("bkpt-cycles")).toString());
        }
        settings->endArray();
        QCOMPARE(written, QStringList({"b.mxs|1|f|1", "a.mxs|5||3", "a.mxs|2||1"}));
    }

    // Toggling, sorting, Delete and Clear of the list.
    void breakpointList() {
        page()->openSourceFile(fileA);
        // An empty line past the end and a margin other than 1 change nothing.
        page()->handleMarginBreakpoint(view(), fileA, 1, 40);
        page()->handleMarginBreakpoint(view(), fileA, 2, 3);
        QCOMPARE(page()->breakpointList->count(), 1);
        // Twice on one line: nothing left, in the list, the view or the engine.
        clickMargin(view(), 3);
        clickMargin(view(), 3);
        QCOMPARE(page()->breakpointList->count(), 1);
        QVERIFY(!markOn(view(), 3));
        QVERIFY(!page()->clearBreakpointsAction->isEnabled());
        // Line 10 sorts before line 9: the lines of a longer file.
        const QString text = view()->text();
        for (int line : {7, 6, 1}) clickMargin(view(), line);
        QCOMPARE(entryTexts(page()->breakpointList),
                 QStringList({QStringLiteral(" active: <none>"), QStringLiteral("a.mxs : line 1"),
                              QStringLiteral("a.mxs : line 6"), QStringLiteral("a.mxs : line 7")}));
        QListWidget list;
        list.addItems({QStringLiteral("a.mxs : line 9"), QStringLiteral("a.mxs : line 10")});
        list.sortItems();
        QCOMPARE(list.item(0)->text(), QStringLiteral("a.mxs : line 10"));
        // Delete takes the selected entry of the shown file only.
        page()->openSourceFile(fileB);
        clickMargin(view(), 4);
        QCOMPARE(page()->breakpointList->count(), 5);
        page()->breakpointList->setCurrentRow(1);  // a.mxs : line 1, not the shown file
        page()->deleteSelectedBreakpointItems();
        QCOMPARE(page()->breakpointList->count(), 5);
        page()->breakpointList->setCurrentRow(4);  // b.mxs : line 4
        QCOMPARE(page()->breakpointList->currentItem()->text(), QStringLiteral("b.mxs : line 4"));
        page()->deleteSelectedBreakpointItems();
        QCOMPARE(page()->breakpointList->count(), 4);
        QVERIFY(!markOn(view(), 4));
        // Clear keeps the position line and removes every mark.
        page()->openSourceFile(fileA);
        QVERIFY(markOn(view(), 6));
        QSignalSpy cleared(page(), &DebugPage::clearBreakpoints);
        page()->clearAllBreakpoints();
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(entryTexts(page()->breakpointList), QStringList({QStringLiteral(" active: <none>")}));
        QCOMPARE(view()->markerFindNext(0, 1u << DebugPage::breakpointMarker), -1);
        QVERIFY(!page()->clearBreakpointsAction->isEnabled());
        Q_UNUSED(text);
    }

    // "Add New" outside a session only says why not.
    void addNewOutsideASession() {
        BoxAnswerer boxes(QMessageBox::Ok);
        page()->addNewBreakpointItem();
        QCOMPARE(boxes.titles, QStringList({QStringLiteral("MOXEL")}));
        QCOMPARE(boxes.texts,
                 QStringList({QStringLiteral("Cannot add a breakpoint to active document if not in debug mode.")}));
        QCOMPARE(page()->breakpointList->count(), 1);
    }

    // The margin holds the line count's digits and four more.
    void marginWidth() {
        page()->openSourceFile(fileA);  // 7 lines and the empty last one
        QCOMPARE(view()->marginWidth(1),
                 int(view()->SendScintilla(QsciScintilla::SCI_TEXTWIDTH, 0UL, "00000")));
    }

    // Tool tips over the view at a stop: a variable shows its table's tip,
    // a number nothing.
    void toolTips() {
        startSession(program("prog"));
        step(page()->stepOverAction);  // line 1 done: x = 0
        auto tipAt = [this](int line, int column) {
            QToolTip::hideText();
            QCoreApplication::processEvents();
            const long pos = view()->positionFromLineIndex(line - 1, column);
            const QPoint at(int(view()->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0UL, pos)) + 2,
                            int(view()->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, pos)) + 3);
            QHelpEvent help(QEvent::ToolTip, at, view()->viewport()->mapToGlobal(at));
            QApplication::sendEvent(view()->viewport(), &help);
            const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
            QToolTip::hideText();
            return text;
        };
        const QString expected = MatrixEditor::symbolToolTipText(QStringLiteral("x"));
        QVERIFY(!expected.isEmpty());
        // The number first: a tip shown stays visible a moment after it is hidden.
        QCOMPARE(tipAt(1, 4), QString());  // the 0 of "x = 0;"
        QCOMPARE(tipAt(1, 0), expected);  // its x
    }

    // A local edited in the symbol editor at a stop in f is written back
    // owned by f's frame, and the run goes on with it: r of the first call
    // becomes 99, so x ends at 99 + 2(2 + ... + 6) = 139.
    void localWrittenBackToItsFrame() {
        page()->openSourceFile(fileB);
        clickMargin(view(), 4);  // retp(r);
        startSession(program("prog"));
        step(page()->goAction);
        QCOMPARE(position(), QStringLiteral(" active: b.mxs : line 4"));
        window->dataPage()->addNewTable(QStringLiteral("r"), false, true);
        MoxelTableModel *model = MatrixEditor::modelOf(MatrixEditor::activeSymbolDock);
        QVERIFY(model != nullptr);
        QVERIFY(model->setCellValue(0, 0, QStringLiteral("99")));
        model->saveSymbolModel();
        int32_t local = 0;
        const matdesc *r = resolve_symbol_reference(session(), "r", &local, nullptr);
        QVERIFY(r != nullptr);
        QCOMPARE(local, 1);
        QCOMPARE(md_state(r->flags), uint32_t(STATE_FRAME));
        QCOMPARE(int(md_depth(r->flags)), uidebug_call_depth(session()));
        page()->clearAllBreakpoints();
        finish(page()->goAction);
        QCOMPARE(global("x"), 139.0);
        window->dataPage()->closeAllWindows();
    }

    // A page destroyed during its session ends the session first.
    void deletingThePageEndsItsSession() {
        auto *second = new DebugPage(window);
        second->debugFile(program("prog"));
        QTRY_VERIFY_WITH_TIMEOUT(second->sessionState == 4 && second->goAction->isEnabled() &&
                                     second->breakpointList->item(0)->text() == QStringLiteral(" active: a.mxs : line 1"),
                                 hangMs);
        delete second;
        QCOMPARE(uidebug_get_status(session()), 1);  // no session ran further
        // The session record is free for the next one.
        startSession(program("prog"));
        finish(page()->goAction);
        QCOMPARE(status(), QStringLiteral("Program done after 40 lines of execution"));
    }

    // Last: closing the main window during a session stops it and waits for
    // its end, which comes.
    void closingTheWindowEndsTheSession() {
        page()->openSourceFile(fileA);
        clickMargin(view(), 5);
        startSession(program("prog"));
        step(page()->goAction);
        window->close();
        QCOMPARE(int(page()->sessionState), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, hangMs);
        QCOMPARE(lastEndText, QStringLiteral("User interrupt during line of execution 5"));
    }
};

#ifdef DEBUG_TSAN
// The ThreadSanitizer build's program runs every case through the shared
// main that describes Qt's hand-overs between threads to the checker.
CheckedTests checkedTests() { return {std::make_unique<DebugTest>(), {}}; }
#else
int main(int argc, char *argv[]) {
    const ShellTestEnvironment environment;
    QApplication app(argc, argv);
    DebugTest test;
    return QTest::qExec(&test, argc, argv) == 0 ? 0 : 1;
}
#endif

#include "debug_test.moc"

// The console with the engine in-process: commands typed into the command
// input run builder-made programs on the execution worker, their output
// reaches the "Program Output" view, and their key and line requests are
// answered by keys that timers send while the request waits.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QKeyEvent>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <Qsci/qsciscintilla.h>
#include <functional>
#include <thread>

#include "commandaction.h"
#include "commandpage.h"
#include "console_tests.h"
#include "editorwindow.h"
#include "executethread.h"
#include "mainwindow.h"
#include "outputview.h"
#include "page.h"
#include "preferences.h"
// The source and data pages' parts.
#include "editor_host.h"
#include "matrixeditor.h"
#include "symbolhost.h"
#include "tests/support/deadline.h"

namespace {

// Long enough that only a hang reaches it.
constexpr int hangMs = test_deadline::HANG_MS;

// The directory macro is a string literal, joined to the pattern at compile time: program("ask")
// gives ask.mxc in that directory. Only Latin-1 names fit.
QString program(const char *name) { return QStringLiteral(CONSOLE_PROGRAM_DIR "/%1.mxc").arg(QLatin1String(name)); }

CommandAction *console() { return CommandAction::instance(); }

QsciScintilla *outputView() { return console()->commandOutputView; }

// Runs f once, from a timer, when the console reaches the state: the
// requests wait in the GUI thread, so only a timer can answer them.
void whenState(int state, std::function<void()> f) {
    // The console owns the timer, so one whose state never comes is deleted with the console at
    // the latest.
    auto *timer = new QTimer(console());
    QObject::connect(timer, &QTimer::timeout, [timer, state, f] {
        // The state is polled, not signalled: a state that comes and goes between two ticks would
        // be missed. A request holds its state until it is answered, so 5 ms is often enough.
        if (console()->consoleState != state) return;
        // Stopped before f runs, because f may process events and a second tick would run it
        // again. The timer is in the middle of emitting its signal and holds this lambda with its
        // captures, hence deleteLater() instead of delete.
        timer->stop();
        timer->deleteLater();
        f();
    });
    timer->start(5);
}

// The events are delivered synchronously to the given widget, so all the text and the Return have
// been handled when this returns.
void typeLine(QWidget *widget, const QString &text) {
    QTest::keyClicks(widget, text);
    QTest::keyClick(widget, Qt::Key_Return);
}

QString statusText(MainWindow *w) { return w->commandPage()->pageStatusBar->currentMessage(); }

// The key program printed the code (the number's format pads it).
bool printedCode(int code) {
    // The blank before the number keeps a longer number from matching: 97 is found in " 97.000 |"
    // but not in " 197.000 |". The number of zeros after the point is left open.
    return outputView()->text().contains(QRegularExpression(QStringLiteral("\\s%1\\.0+ \\|\n").arg(code)));
}

// A key as the platform sends it, with its text.
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString &text) {
    // Only the press is sent, straight to the view whatever has the focus. The text is the
    // caller's choice, so a key can also arrive with none and has to be recognized by its key and
    // modifiers.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(outputView(), &press);
}

// The data page's tree line of the global r (a string: "r[length]"), its
// category opened; null when the tree has none.
QTreeWidgetItem *stringItemOfR(MatrixEditor *page) {
    // The bracket belongs to the prefix, so that another symbol whose name merely starts with r is
    // not found. The search goes through all levels of the tree, and the first hit counts.
    const QList<QTreeWidgetItem *> found =
        page->tree()->findItems(QStringLiteral("r["), Qt::MatchStartsWith | Qt::MatchRecursive);
    if (found.isEmpty()) return nullptr;
    // An item in a closed branch has an empty visual rectangle, and treeToolTip needs the
    // rectangle to aim at the item.
    page->tree()->expandItem(found[0]->parent());
    return found[0];
}

// The tool tip the data page shows for a tool tip event on the item.
QString treeToolTip(MatrixEditor *page, QTreeWidgetItem *item) {
    QToolTip::hideText();
    QCoreApplication::processEvents();
    // visualItemRect() is in viewport coordinates, so the event goes to the viewport and not to
    // the tree itself; the global position is mapped from the same widget.
    const QPoint at = page->tree()->visualItemRect(item).center();
    QHelpEvent help(QEvent::ToolTip, at, page->tree()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(page->tree()->viewport(), &help);
    // An empty string stands for "no tool tip", which is what the test expects while a command
    // runs.
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
}

// Both conditions count: with a command still queued the console is not done, even if its state is
// Idle at that moment. The tests wait on this after each run, so the output they compare is
// complete.
bool idle() { return console()->consoleState == CommandAction::Idle && console()->commandQueue->isEmpty(); }

}  // namespace

// Runs once before all tests; every test works on this one window and the one console, so what a
// test changes stays unless init() or the test itself puts it back.
void ConsoleTest::initTestCase() {
    window = new MainWindow({QStringLiteral("mxrun")});
    window->show();
    QApplication::setActiveWindow(window);
    // The tests send keys and move the focus between widgets, which needs an active window.
    QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
    // The output is compared to the letter, echo line included, so nothing that varies with the
    // time may stand in it. The cast relies on this control being a button.
    auto *timestamps = static_cast<QAbstractButton *>(MoxelPreferences::instance()->control("CmdTimestampEnabled"));
    timestamps->setChecked(false);
}

// Runs before each test function and each data row. The history, the command input and the
// preferences are not reset here, so tests compare the history with its size before, or clear it
// themselves.
void ConsoleTest::init() {
    setViewText(outputView(), QString());
    // A row of outputWriter ends with overwrite mode on; left so, the next text would replace
    // characters instead of being inserted.
    for (QsciScintilla *v : {console()->commandOutputView, console()->sourceOutputView}) v->setOverwriteMode(false);
    console()->savedCursorRow = console()->savedCursorColumn = 0;
    console()->typeAhead->clear();
    console()->pendingOutput->clear();
    // engineErrorDropsTheQueue leaves entries in every page's list, while
    // stopWhileIdleLeavesNothingBehind expects none.
    window->clearMoxelPageErrorList();
}

void ConsoleTest::typedRunAnswersALine() {
    QString waitingStatus;
    int caretWidth = 0;
    // The lambda only records what it sees, and the checks follow after the run: a failing
    // QCOMPARE in here would return from the lambda, not from the test.
    whenState(CommandAction::WaitLine, [&] {
        waitingStatus = statusText(window);
        caretWidth = int(outputView()->SendScintilla(QsciScintillaBase::SCI_GETCARETWIDTH));
        // Typing is put off to a later event-loop pass, so the timer's slot has returned before
        // the answer is handled.
        QTimer::singleShot(0, [] { typeLine(outputView(), QStringLiteral("42")); });
    });
    const QString command = QStringLiteral("run ") + program("ask");
    typeLine(window->commandPage()->input(), command);
    // Return hands the command over and empties the input at once, before the command has run.
    QCOMPARE(window->commandPage()->input()->text(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QCOMPARE(waitingStatus, QStringLiteral("Waiting for user input (string)..."));
    // The caret is 3 pixels wide while a line is awaited and 1 again after the run, checked below.
    QCOMPARE(caretWidth, 3);
    // The first 42 is the typed answer as the view shows it, <42> is what the program prints of
    // it. The Return adds no line end of its own, so both stand on one line.
    QCOMPARE(outputView()->text(), QStringLiteral(">> '%1'\nfirst\nsecond\nYour answer?\n42<42>\nlast\n").arg(command));
    QCOMPARE(statusText(window), QStringLiteral("Program Finished."));
    QCOMPARE(outputView()->isReadOnly(), true);
    QCOMPARE(int(outputView()->SendScintilla(QsciScintillaBase::SCI_GETCARETWIDTH)), 1);
    // The output is mirrored into the source page's view.
    QCOMPARE(console()->sourceOutputView->text(), outputView()->text());
}

void ConsoleTest::emptyLineIsAnAnswer() {
    // A lone Return must end the request with an empty string, not be ignored: the program then
    // prints <> with nothing before it.
    whenState(CommandAction::WaitLine, [] { QTimer::singleShot(0, [] { QTest::keyClick(outputView(), Qt::Key_Return); }); });
    console()->runCommand(QStringLiteral("run ") + program("ask"), false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QVERIFY2(outputView()->text().endsWith(QStringLiteral("Your answer?\n<>\nlast\n")), qPrintable(outputView()->text()));
}

// While a command runs the data page reads nothing of the engine: its tool
// tips show nothing; when the command has ended its tree shows the new value.
void ConsoleTest::dataPageShutWhileACommandRuns() {
    MatrixEditor *data = window->dataPage();
    // The text is captured by value in both lambdas, since they run from timers long after this
    // call has returned.
    const auto answer = [](const QString &text) {
        whenState(CommandAction::WaitLine, [text] { QTimer::singleShot(0, [text] { typeLine(outputView(), text); }); });
    };
    // The first run gives r the value "xy", so that there is a known old value to compare with
    // during and after the second run.
    answer(QStringLiteral("xy"));
    console()->runCommand(QStringLiteral("run ") + program("ask"), false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QVERIFY(SymbolHost::engineIdle());
    // Called directly, as a change of page would do it. The tree is read right after, so the call
    // has to bring it up to date at once.
    window->activePageChanged(MainWindow::dataPageIndex);
    QTreeWidgetItem *before = stringItemOfR(data);
    QVERIFY(before != nullptr);
    // The text is kept and not the item: a refresh may build new items, so stringItemOfR is asked
    // again each time instead of using the old pointer.
    const QString beforeLine = before->text(0);
    const QString shown = treeToolTip(data, before);
    QVERIFY2(shown.startsWith(QStringLiteral("r - ")) && shown.contains(QStringLiteral("\"xy ")), qPrintable(shown));

    bool gateShut = false, treeKept = false;
    // The tips are expected to be empty, so they start with another text. If the lambda never ran,
    // or the tree had lost its item, "not asked" would remain and the comparison would fail.
    QString runningTip = QStringLiteral("not asked"), runningText = QStringLiteral("not asked");
    whenState(CommandAction::WaitLine, [&] {
        // Here the program waits for its line, so the command is still running: the gate must be
        // shut although the GUI thread handles events as usual.
        gateShut = !SymbolHost::engineIdle();
        window->activePageChanged(MainWindow::dataPageIndex);
        QTreeWidgetItem *item = stringItemOfR(data);
        // The tree may not be emptied or read anew while the engine is busy; it keeps the line of
        // the first run.
        treeKept = item != nullptr && item->text(0) == beforeLine;
        if (item != nullptr) runningTip = treeToolTip(data, item);
        runningText = MatrixEditor::symbolToolTipText(QStringLiteral("r"));
        // Back to the command page before the answer is typed, so the rest of the run goes on as
        // it would for a user.
        window->activePageChanged(MainWindow::commandPageIndex);
        QTimer::singleShot(0, [] { typeLine(outputView(), QStringLiteral("abcdefg")); });
    });
    console()->runCommand(QStringLiteral("run ") + program("ask"), false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QVERIFY(gateShut);
    QVERIFY(treeKept);
    QCOMPARE(runningTip, QString());
    QCOMPARE(runningText, QString());

    QVERIFY(SymbolHost::engineIdle());
    window->activePageChanged(MainWindow::dataPageIndex);
    QTreeWidgetItem *after = stringItemOfR(data);
    QVERIFY(after != nullptr);
    // The answers are 2 and 7 characters long, so the line, which names the length, must differ
    // from the one of the first run.
    QVERIFY(after->text(0) != beforeLine);
    // The count is tested first because child(0) is null for an item without children. The value
    // itself stands in the first child.
    QVERIFY(after->childCount() > 0 && after->child(0)->text(0).contains(QStringLiteral("\"abcdefg ")));
    const QString refreshed = treeToolTip(data, after);
    QVERIFY2(refreshed.startsWith(QStringLiteral("r - ")) && refreshed.contains(QStringLiteral("\"abcdefg ")),
             qPrintable(refreshed));
    window->activePageChanged(MainWindow::commandPageIndex);
}

// The source editor finds files and runs its commands through the console.
void ConsoleTest::sourceEditorRunsThroughTheConsole() {
    EditorHost &host = EditorHost::current();
    const QString file = program("mark");
    // Both must find the same file; the next check rules out that they agree only because both
    // found nothing.
    QCOMPARE(host.findFile(file), console()->findFile(file));
    QVERIFY(!host.findFile(file).isEmpty());
    // The command goes in through the editor's interface, but its echo and output are looked for
    // in the console's view, which shows that the console ran it.
    host.runCommand(QStringLiteral("run ") + file, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QCOMPARE(outputView()->text(), QStringLiteral(">> 'run %1'\nmark\n").arg(file));
}

// The keys and modifiers of a row are parallel lists: the modifier at an index belongs to the key
// at the same index, so both need the same length.
void ConsoleTest::keyCodes_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QList<int>>("modifiers");
    QTest::addColumn<int>("code");
    // The code is that of the character, and the modifier decides the case: 97 is "a", and with
    // Shift 65 is "A". Keys without a character, such as F5 and Home below, have codes above 1000.
    QTest::newRow("A") << QList<int>{Qt::Key_A} << QList<int>{Qt::NoModifier} << 97;
    QTest::newRow("Shift+A") << QList<int>{Qt::Key_A} << QList<int>{int(Qt::ShiftModifier)} << 65;
    QTest::newRow("Return") << QList<int>{Qt::Key_Return} << QList<int>{Qt::NoModifier} << 13;
    QTest::newRow("F5") << QList<int>{Qt::Key_F5} << QList<int>{Qt::NoModifier} << 1063;
    QTest::newRow("Home") << QList<int>{Qt::Key_Home} << QList<int>{Qt::NoModifier} << 1071;
    QTest::newRow("Escape") << QList<int>{Qt::Key_Escape} << QList<int>{Qt::NoModifier} << 27;
    // Shift by itself is no answer; the request goes on to the A, which comes without a modifier
    // and so gives 97.
    QTest::newRow("Shift alone, then A") << QList<int>{Qt::Key_Shift, Qt::Key_A}
                                         << QList<int>{int(Qt::ShiftModifier), Qt::NoModifier} << 97;
    // Both keys arrive before the request looks for its answer, so the later one replaces the
    // earlier: 98 for B, not 97.
    QTest::newRow("two keys: the second") << QList<int>{Qt::Key_A, Qt::Key_B}
                                          << QList<int>{Qt::NoModifier, Qt::NoModifier} << 98;
}

void ConsoleTest::keyCodes() {
    QFETCH(QList<int>, keys);
    QFETCH(QList<int>, modifiers);
    QFETCH(int, code);
    QString waitingStatus;
    // The keys are sent without text, so the code the program prints can only come from the key
    // and its modifiers.
    whenState(CommandAction::WaitKey, [&] {
        waitingStatus = statusText(window);
        // All keys in one pass: the request picks its answer up afterwards.
        for (int i = 0; i < keys.size(); ++i)
            pressKey(Qt::Key(keys[i]), Qt::KeyboardModifiers(modifiers[i]), QString());
    });
    console()->runCommand(QStringLiteral("run ") + program("key"), false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QCOMPARE(waitingStatus, QStringLiteral("Waiting for user input (key)..."));
    QVERIFY2(printedCode(code), qPrintable(outputView()->text()));
}

void ConsoleTest::secondOfTwoKeysIsTheAnswer() {
    // Keys typed while the program runs wait for its request: printable
    // keys as their text, the others as their key-request code.
    console()->consoleState = CommandAction::Running;
    // Four keys leave three characters: Shift+A its text, 65; Shift alone nothing; F5 the code
    // 1063; Return 13. The state was set by hand, with no command running, so that the keys are
    // stored instead of answering a request.
    pressKey(Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
    QTest::keyClick(outputView(), Qt::Key_Shift, Qt::ShiftModifier);
    QTest::keyClick(outputView(), Qt::Key_F5);
    QTest::keyClick(outputView(), Qt::Key_Return);
    // The state must be Idle again before a command is started below, since no run is there to end
    // and reset it.
    console()->consoleState = CommandAction::Idle;
    QCOMPARE(*console()->typeAhead, QString(QChar(65)) + QChar(1063) + QChar(13));
    int answer = -1;
    // The check only reports that a key is waiting and takes none: the run below still gets the
    // 65. The -1 shows whether the answer was written at all.
    console()->MoxelInputCheckProc(&answer);
    QCOMPARE(answer, 1);
    // The key request takes the first at once, the rest stay.
    console()->runCommand(QStringLiteral("run ") + program("key"), false, false);
    // No timer answers this run. It ends only because the stored key serves the request.
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QVERIFY2(printedCode(65), qPrintable(outputView()->text()));
    // What is left over outlives the command and is there for the next one.
    QCOMPARE(*console()->typeAhead, QString(QChar(1063)) + QChar(13));
    // A line request with only a Return left ends at it with an empty line.
    console()->typeAhead->remove(0, 1);
    console()->runCommand(QStringLiteral("run ") + program("ask"), false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QVERIFY2(outputView()->text().endsWith(QStringLiteral("<>\nlast\n")), qPrintable(outputView()->text()));
    // The Return that ended the line was taken from the store too, so it cannot answer a later
    // request.
    QVERIFY(console()->typeAhead->isEmpty());
}

void ConsoleTest::outputBeforeAKeyRequestShowsFirst() {
    QString seen;
    // The view is read when the request is already waiting but before the key is pressed. Output
    // still held back at that time would be missing from the text, and the user would not see what
    // is asked.
    whenState(CommandAction::WaitKey, [&] {
        seen = outputView()->text();
        QTest::keyPress(outputView(), Qt::Key_A);
    });
    console()->runCommand(QStringLiteral("run ") + program("key"), false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QVERIFY2(seen.endsWith(QStringLiteral("press a key\n")), qPrintable(seen));
}

void ConsoleTest::clsWritesPendingOutputThenClears() {
    console()->runCommand(QStringLiteral("run ") + program("cleared"), false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    // The clear wipes the whole view, the echo of the command included, so only what the program
    // printed afterwards is left, in both views.
    QCOMPARE(outputView()->text(), QStringLiteral("kept\n"));
    QCOMPARE(console()->sourceOutputView->text(), QStringLiteral("kept\n"));
}

void ConsoleTest::outputHandedOverAboveTheLimit() {
    // The thread is never started: its buffer is filled from the test's own thread, so the signals
    // can be counted right after each call.
    MoxelThread worker;
    QSignalSpy handed(&worker, &MoxelThread::sendOutputCallbackResult);
    // Exactly the limit is still kept back; only the next byte takes the buffer over it and hands
    // over everything at once, so the piece has the limit plus one characters.
    worker.appendOutput(QByteArray(MoxelThread::outputHandOverSize, 'x').constData());
    QCOMPARE(handed.count(), 0);
    worker.appendOutput("\xe9");
    QCOMPARE(handed.count(), 1);
    const QString piece = handed.at(0).at(0).toString();
    QCOMPARE(piece.size(), MoxelThread::outputHandOverSize + 1);
    QCOMPARE(piece.back(), QChar(0xe9));  // Latin-1
    worker.forceOutputFlush();
    QCOMPARE(handed.count(), 1);  // nothing left to hand over
}

void ConsoleTest::languageThreadsPrintWholeLines() {
    // Two language threads and the main code print 300 lines each, past
    // several hand-overs; no line is lost or torn.
    const QString run = QStringLiteral("run ") + program("threads");
    console()->runCommand(run, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QStringList lines = outputView()->text().split(QLatin1Char('\n'));
    // The frame is taken off first: the echo at the start, then the empty piece after the last
    // line end, then "joined". Only the lines of the three printers remain.
    QCOMPARE(lines.takeFirst(), QStringLiteral(">> '%1'").arg(run));
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.takeLast(), QStringLiteral("joined"));
    QMap<QString, int> counts;
    for (const QString &line : lines) ++counts[line];
    // A torn or mixed line would be a further key in the map, so three different lines mean that
    // each is whole; the counts of 300 then show that none is missing.
    QCOMPARE(counts.size(), 3);
    for (const char *letter : {"A", "B", "M"}) QCOMPARE(counts.value(QString::fromLatin1(letter).repeated(60)), 300);
}

void ConsoleTest::outputWriter_data() {
    QTest::addColumn<QString>("pending");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("left");       // what waits in pendingOutput
    QTest::addColumn<bool>("overwrite");     // the views' mode afterwards
    const QString e(QChar(27));
    // Rows and columns count from 1: row 2, column 5 makes the missing second line and puts four
    // blanks before the X.
    QTest::newRow("positioning pads a new line") << "abc" + e + "[2;5HX" << "abc\n    X" << "" << false;
    QTest::newRow("positioning pads a line with its end") << "ab\ncd" + e + "[1;5HX" << "ab  X\ncd" << "" << false;
    // "ab" replaces the 1 and the 2 at the start of the line, which leaves "ab345"; the last
    // sequence turns inserting on again.
    QTest::newRow("overwrite, then insert again") << e + "[O12345" + e + "[1;1Hab" + e + "[I" << "ab345" << "" << false;
    QTest::newRow("overwrite stays on") << e + "[O12345" + e + "[1;2Hxy" << "1xy45" << "" << true;
    // The small o turns overwriting on just like the capital. From column 2, "a" replaces the 2,
    // the line end is dropped, and "b" goes on with the 3.
    QTest::newRow("overwrite drops line ends") << e + "[o12345" + e + "[1;2Ha\nb" << "1ab45" << "" << true;
    // The position saved is the one after "abc"; the X written after the restore lands there, not
    // behind "def".
    QTest::newRow("save and restore") << "abc" + e + "[s\ndef" + e + "[uX" << "abcX\ndef" << "" << false;
    // A sequence that is not carried out is still taken out of the text up to its letter; nothing
    // of it may show in the view. The two rows below keep the same rule.
    QTest::newRow("unknown command") << "a" + e + "[Kb" << "ab" << "" << false;
    QTest::newRow("too few parameters") << "a" + e + "[5Hb" << "ab" << "" << false;
    QTest::newRow("ESC without bracket") << "a" + e + "xb" << "ab" << "" << false;
    QTest::newRow("clear") << "abc" + e + "[2Jdef" << "def" << "" << false;
    // An unfinished sequence is neither shown nor thrown away: the text before it is written, and
    // the rest stays pending until more output completes it.
    QTest::newRow("ESC at the end waits") << "ab" + e << "ab" << e << false;
    QTest::newRow("ESC [ at the end waits") << "ab" + e + "[" << "ab" << e + "[" << false;
    QTest::newRow("no letter: the rest waits") << "ab" + e + "[1;2" << "ab" << e + "[1;2" << false;
}

void ConsoleTest::outputWriter() {
    QFETCH(QString, pending);
    QFETCH(QString, text);
    QFETCH(QString, left);
    QFETCH(bool, overwrite);
    *console()->pendingOutput = pending;
    // Called directly, without a command, so the view holds nothing but what the writer made of
    // the pending text.
    console()->MoxelFlushProgramOutput();
    QCOMPARE(outputView()->text(), text);
    QCOMPARE(*console()->pendingOutput, left);
    QCOMPARE(outputView()->overwriteMode(), overwrite);
    QCOMPARE(console()->sourceOutputView->overwriteMode(), overwrite);
    // The cursor is back at the end.
    const int last = outputView()->lines() - 1;
    QCOMPARE(console()->outputCursorRow, last);
    // The last line has no line end, so its size is the column behind its last character. Later
    // output goes there, wherever a sequence has moved the cursor.
    QCOMPARE(console()->outputCursorColumn, outputView()->text(last).size());
}

void ConsoleTest::sequencesCutAcrossHandOvers() {
    const QString e(QChar(27));
    const QString whole = "ab\ncd" + e + "[1;4Hx" + e + "[O" + e + "[s" + "yz" + e + "[12;3H" + e + "[u" + "w" + e +
                          "[I" + e + "[Kq" + e + "[2Jr";
    // Each pass has to start like the first one: the text contains a clear, a save and a switch to
    // overwriting, and what one pass left would change the next.
    auto reset = [] {
        setViewText(outputView(), QString());
        for (QsciScintilla *v : {console()->commandOutputView, console()->sourceOutputView}) v->setOverwriteMode(false);
        console()->savedCursorRow = console()->savedCursorColumn = 0;
    };
    reset();
    *console()->pendingOutput = whole;
    console()->MoxelFlushProgramOutput();
    // The result of writing everything in one piece is the measure for every cut version.
    const QString expected = outputView()->text();
    for (int at = 0; at < whole.size(); ++at) {
        if (whole[at] != QChar(27)) continue;
        // Finds the letter that ends the sequence. The loop needs no other bound because every ESC
        // in this text is followed by one.
        int end = at + 1;
        while (!whole[end].isLetter()) ++end;
        // Cuts at each place inside the sequence, from right after the ESC to right before the
        // letter. The first ESC is at 5 and its H at 10, so the cuts are 6 to 10.
        for (int cut = at + 1; cut <= end; ++cut) {
            reset();
            *console()->pendingOutput = whole.left(cut);
            console()->MoxelFlushProgramOutput();
            // Appended to what the first flush left over, as the next hand-over would be; the
            // sequence is whole again only if its beginning was kept.
            console()->pendingOutput->append(whole.mid(cut));
            console()->MoxelFlushProgramOutput();
            QVERIFY2(outputView()->text() == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QVERIFY(console()->pendingOutput->isEmpty());
        }
    }
}

// Rows and columns are clamped to the view's screen, its visible area:
// a row of 0 or less is the first, one past the visible lines the last; a
// column of 0 or less is the first, one past what the text area shows the
// last. A column of -1 here stands for that last visible column.
void ConsoleTest::hostileSequences_data() {
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("row");     // one-based; 0 for the last visible row
    QTest::addColumn<int>("column");  // one-based; -1 for the last visible column
    const QString e(QChar(27));
    // A column like this must not be padded with blanks as far as it asks, which would take two
    // billion characters.
    QTest::newRow("the largest column") << e + "[3;2147483647H" << 3 << -1;
    QTest::newRow("a row two billion down") << e + "[2000000000;1H" << 0 << 1;
    QTest::newRow("the most negative column") << e + "[1;-2147483648H" << 1 << 1;
    QTest::newRow("the most negative row") << e + "[-2147483648;5H" << 1 << 5;
    QTest::newRow("both at the largest") << e + "[2147483647;2147483647H" << 0 << -1;
    // The first number does not fit and counts as 0, which is then clamped to row 1; the column is
    // still read and used.
    QTest::newRow("a number past every integer reads as 0") << e + "[99999999999999999999;3H" << 1 << 3;
    QTest::newRow("zero and zero") << e + "[0;0H" << 1 << 1;
    QTest::newRow("extra parameters are ignored") << e + "[2;2;2147483647;-1H" << 2 << 2;
    // The saved position is behind "abc", column 4. After the clear that place no longer exists,
    // and the X goes to the start.
    QTest::newRow("a restore after a clear") << "abc" + e + "[s" + e + "[2J" + e + "[u" << 1 << 1;
}

void ConsoleTest::hostileSequences() {
    QFETCH(QString, sequence);
    QFETCH(int, row);
    QFETCH(int, column);
    // The limits come from the visible size of the output view, so its page is made the current
    // one before the view is measured.
    window->activePageChanged(MainWindow::commandPageIndex);
    QsciScintilla *view = outputView();
    const int rows = int(view->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN));
    QVERIFY(rows >= 3);
    *console()->pendingOutput = sequence + QStringLiteral("X");
    console()->MoxelFlushProgramOutput();
    // The view grew no further than its screen.
    QVERIFY2(view->lines() <= rows, qPrintable(QString::number(view->lines())));
    int line = -1;
    for (int i = 0; i < view->lines() && line < 0; ++i)
        if (view->text(i).contains(QLatin1Char('X'))) line = i;
    QCOMPARE(line, (row == 0 ? rows : row) - 1);
    const int index = int(view->text(line).indexOf(QLatin1Char('X')));
    if (column > 0) {
        QCOMPARE(index, column - 1);
    } else {
        // The X is the last character that the text area shows whole.
        const long position = view->positionFromLineIndex(line, index);
        // The message takes the position as its second argument; the first is unused and is 0.
        const long x = view->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, position);
        // The X is one byte long, so the left edge of the next position is the right edge of the
        // X.
        const long next = view->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, position + 1);
        const long right = view->viewport()->width();
        // 2 * next - x is the right edge of a further character of the same width. With x 790,
        // next 800 and a width of 805, the X fits but another one, ending at 810, would not.
        QVERIFY2(next <= right && 2 * next - x > right,
                 qPrintable(QStringLiteral("%1 %2 %3 %4").arg(index).arg(x).arg(next).arg(right)));
    }
}

void ConsoleTest::incompleteSequenceDroppedAtTheEnd() {
    // What waits for the rest of a sequence goes once the command ends.
    *console()->pendingOutput = QStringLiteral("ab") + QChar(27) + QStringLiteral("[1;2");
    console()->MoxelFlushProgramOutput();
    QCOMPARE(outputView()->text(), QStringLiteral("ab"));
    QVERIFY(!console()->pendingOutput->isEmpty());
    // Called directly in place of a command's end. The waiting part must go without being written
    // as text, and must not be joined to the output of the next command.
    console()->executeDone();
    QCOMPARE(outputView()->text(), QStringLiteral("ab"));
    QVERIFY(console()->pendingOutput->isEmpty());
    QCOMPARE(statusText(window), QStringLiteral("Program Finished."));
}

void ConsoleTest::compiledProgramNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("compiled");
    // The ending counts in either case and may be followed by a semicolon, but it needs a name
    // before it and must be the last part of the name.
    QTest::newRow("a.mxc") << "a.mxc" << true;
    QTest::newRow("A.MXC;") << "A.MXC;" << true;
    QTest::newRow(".mxc") << ".mxc" << false;
    QTest::newRow("prog.mxc.bak") << "prog.mxc.bak" << false;
    QTest::newRow("no dot") << "progmxc" << false;
}

void ConsoleTest::compiledProgramNames() {
    QFETCH(QString, name);
    QFETCH(bool, compiled);
    QCOMPARE(CommandAction::isCompiledProgramFile(name), compiled);
}

void ConsoleTest::queuedCommandsRunInOrder() {
    const QString first = QStringLiteral("run ") + program("mark");
    // The semicolon makes the second command differ from the first, so the echoes show which ran
    // when.
    const QString second = first + QLatin1Char(';');
    QString seenWhileQueued;
    int historyWhileQueued = -1;
    whenState(CommandAction::WaitKey, [&] {
        console()->runCommand(first, false, false);
        console()->runCommand(second, false, false);
        // The two calls above return at once while the key program waits; nothing of the queued
        // commands may be in the view yet.
        seenWhileQueued = outputView()->text();
        historyWhileQueued = console()->history->size();
        QTest::keyPress(outputView(), Qt::Key_A);
    });
    // Read before the run starts. The timer above cannot fire earlier, as no events are processed
    // until the wait below.
    const int historyBefore = console()->history->size();
    console()->runCommand(QStringLiteral("run ") + program("key"), false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QVERIFY(!seenWhileQueued.contains(QStringLiteral("mark")));
    // The one new entry is the running key program: a queued command enters the history when it
    // starts, not when it is queued.
    QCOMPARE(historyWhileQueued, historyBefore + 1);
    QVERIFY2(outputView()->text().endsWith(QStringLiteral(">> '%1'\nmark\n>> '%2'\nmark\n").arg(first, second)),
             qPrintable(outputView()->text()));
}

void ConsoleTest::engineErrorDropsTheQueue() {
    // A file that is not there makes the engine report an error when the command's turn comes,
    // with two more commands waiting behind it.
    const QString missing = QStringLiteral("run ") + QDir::current().filePath(QStringLiteral("missing.mxc"));
    whenState(CommandAction::WaitKey, [&] {
        console()->runCommand(missing, false, false);
        console()->runCommand(QStringLiteral("run ") + program("mark"), false, false);
        console()->runCommand(QStringLiteral("run ") + program("mark") + ";", false, false);
        QTest::keyPress(outputView(), Qt::Key_A);
    });
    console()->runCommand(QStringLiteral("run ") + program("key"), false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QVERIFY2(outputView()->text().contains(missing), qPrintable(outputView()->text()));
    // Not even the echo of the dropped commands appears, since they never start; the wait above
    // could end only because the queue was emptied.
    QVERIFY(!outputView()->text().contains(QStringLiteral("mark")));
    // An engine error is reported to all pages, not just to the one the command came from.
    for (MoxelPage *page : window->pages()) QVERIFY(page->errors()->count() > 0);
}

void ConsoleTest::sameCommandTwiceOneHistoryEntry() {
    const QString run = QStringLiteral("run ") + program("mark");
    const int before = console()->history->size();
    // Only a repeat of the newest entry is left out: the second run adds nothing, but the last
    // does, because "cleared" stands in between. That makes 3 entries from 4 commands, provided
    // the newest entry before was another command.
    for (const QString &text : {run, run, QStringLiteral("run ") + program("cleared"), run}) {
        console()->runCommand(text, false, false);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    }
    QCOMPARE(console()->history->size(), before + 3);
    QCOMPARE(window->commandPage()->historyList->count(), console()->history->size());
    // A skipped scan leaves the history alone.
    console()->runCommand(QStringLiteral("run ") + program("cleared"), true, true);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    // The newest entry was the "mark" run, so this different command would have been added had it
    // been recorded.
    QCOMPARE(console()->history->size(), before + 3);
}

void ConsoleTest::outputTrimmedToBufferSize() {
    QStringList lines;
    for (int i = 0; i < 20005; ++i) lines.append(QStringLiteral("line %1").arg(i));
    setViewText(outputView(), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    const QString run = QStringLiteral("run ") + program("mark");
    console()->runCommand(run, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    // 20005 lines, the echo, "mark" and the empty last line: 8 go.
    QCOMPARE(outputView()->lines(), 20000);
    QCOMPARE(outputView()->text(0), QStringLiteral("line 8\n"));
    QVERIFY(outputView()->text().endsWith(QStringLiteral(">> '%1'\nmark\n").arg(run)));
    auto *size = static_cast<QLineEdit *>(MoxelPreferences::instance()->control("CmdBufferSize"));
    // With a size of 0 nothing is kept, so even the echo and the output of the run itself are gone
    // at the end.
    size->setText(QStringLiteral("0"));
    console()->runCommand(run, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    // Put back before the comparison, which would leave the function on a failure and pass the 0
    // on to the later tests.
    size->setText(QStringLiteral("20000"));
    QCOMPARE(outputView()->text(), QString());
}

void ConsoleTest::historyKeys() {
    QsciScintilla *input = window->commandPage()->input();
    console()->history->clear();
    window->commandPage()->historyList->clear();
    // The entries, the list that shows them and the cursors belong together; a cursor left from
    // the old history would point past the empty one.
    console()->resetHistoryCursors();
    input->setText(QString());
    QTest::keyClick(input, Qt::Key_Up);
    QCOMPARE(input->text(), QString());
    QTest::keyClicks(input, QStringLiteral("xy"));
    QTest::keyClick(input, Qt::Key_Down);
    QCOMPARE(input->text(), QStringLiteral("xy"));

    for (const char *t : {"print x", "run a", "proc b"}) console()->addHistoryItem(QString::fromLatin1(t));
    input->setText(QString());
    // Up goes to the newest entry whatever has been typed. The typed text is kept aside, and Down
    // from the newest entry brings it back.
    QTest::keyClicks(input, QStringLiteral("ab"));
    QTest::keyClick(input, Qt::Key_Up);
    QCOMPARE(input->text(), QStringLiteral("proc b"));
    QTest::keyClick(input, Qt::Key_Down);
    QCOMPARE(input->text(), QStringLiteral("ab"));

    input->setText(QString());
    // The page keys search by what stands before the cursor: "pr" finds "proc b" and "print x" and
    // passes over "run a".
    QTest::keyClicks(input, QStringLiteral("pr"));
    const struct {
        Qt::Key key;
        const char *shown;
    } steps[] = {{Qt::Key_PageUp, "proc b"},   {Qt::Key_PageUp, "print x"}, {Qt::Key_PageUp, "print x"},
                 {Qt::Key_PageDown, "print x"}, {Qt::Key_PageDown, "proc b"}};
    // The third Page Up finds nothing older and leaves the text. The first Page Down then shows
    // "print x" once more, and only the second reaches "proc b".
    for (const auto &s : steps) {
        QTest::keyClick(input, s.key);
        QCOMPARE(input->text(), QString::fromLatin1(s.shown));
        int row = 0, column = 0;
        input->getCursorPosition(&row, &column);
        // The cursor stays behind the typed "pr" instead of going to the end, so the prefix
        // remains the same for the next search.
        QCOMPARE(column, 2);
    }
    // A new prefix finds only the newest entry going down.
    input->setText(QString());
    QTest::keyClicks(input, QStringLiteral("r"));
    QTest::keyClick(input, Qt::Key_PageDown);
    // The newest entry, "proc b", does not begin with "r", so the text stays; "run a" would match
    // but is older.
    QCOMPARE(input->text(), QStringLiteral("r"));
    // The other pages' inputs follow.
    QCOMPARE(window->sourcePage()->input()->text(), QStringLiteral("r"));
    // init() does not empty the command input, so it is done here for the tests that follow.
    input->setText(QString());
}

void ConsoleTest::historyHoldsAtMost1000() {
    console()->history->clear();
    window->commandPage()->historyList->clear();
    // 1001 entries, h0 to h1000: the last one pushes out h0, in the history and in the list that
    // shows it.
    for (int i = 0; i <= 1000; ++i) console()->addHistoryItem(QStringLiteral("h%1").arg(i));
    QCOMPARE(console()->history->size(), 1000);
    QCOMPARE(window->commandPage()->historyList->count(), 1000);
    QCOMPARE(console()->history->first(), QStringLiteral("h1"));
    QCOMPARE(window->commandPage()->historyList->item(0)->text(), QStringLiteral("h1"));
    // One past the last index, 999: the place from which Up reaches the newest entry.
    QCOMPARE(console()->historyCursor, 1000);
}

namespace {

// Every page's error list, in page order.
QList<QStringList> errorLists(MainWindow *w) {
    // Copies of the texts, so a list taken before a run can be compared with one taken after it.
    QList<QStringList> lists;
    for (MoxelPage *page : w->pages()) {
        QStringList texts;
        for (int i = 0; i < page->errors()->count(); ++i) texts.append(page->errors()->item(i)->text());
        lists.append(texts);
    }
    return lists;
}

}  // namespace

void ConsoleTest::f4RunsTheSelectedOutput() {
    // F4 runs the output view's selection as a command typed into the
    // command input, which it clears: from the output view and from the
    // command input.
    CommandPage *page = window->commandPage();
    const QString command = QStringLiteral("run ") + program("mark");
    // The casts give both entries one type, which the braced list needs.
    for (QWidget *focus : {static_cast<QWidget *>(outputView()), static_cast<QWidget *>(page->input())}) {
        setViewText(outputView(), QStringLiteral("before\n") + command + QStringLiteral("\nafter\n"));
        // From the first to behind the last character of the second line, without its line end:
        // the command and nothing else.
        outputView()->setSelection(1, 0, 1, command.size());
        page->input()->setFocus();
        // Some text has to stand in the input, or the check below that F4 clears it would prove
        // nothing.
        QTest::keyClicks(page->input(), QStringLiteral("typed"));
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_F4);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
        QVERIFY2(outputView()->text().endsWith(QStringLiteral(">> '") + command + QStringLiteral("'\nmark\n")),
                 qPrintable(focus->objectName() + QLatin1Char(':') + outputView()->text()));
        // In the second round the command repeats the newest entry and is not added again, but it
        // is still the last one.
        QCOMPARE(console()->history->last(), command);
        QCOMPARE(page->input()->text(), QString());
    }
    // With nothing selected the empty text goes, echoed as it stands.
    const int entries = console()->history->size();
    setViewText(outputView(), QStringLiteral("before\n"));
    QTest::keyClick(outputView(), Qt::Key_F4);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QVERIFY2(outputView()->text().startsWith(QStringLiteral("before\n>> ''\n")), qPrintable(outputView()->text()));
    // An empty command is echoed but never enters the history.
    QCOMPARE(console()->history->size(), entries);
}

void ConsoleTest::promptAfterEveryCommandAndClear() {
    // Every page's command input shows the prompt in its first line after
    // every command and whatever cleared or replaced its text.
    QsciScintilla *input = window->commandPage()->input();
    auto everyInputPrompts = [this] {
        for (MoxelPage *page : window->pages())
            if (marginText(page->input(), 0) != commandPrompt) return false;
        return true;
    };
    QVERIFY(everyInputPrompts());
    for (int round = 0; round < 3; ++round) {
        input->setFocus();
        typeLine(input, QStringLiteral("run ") + program("mark"));
        QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
        // Waited for and not checked once, since the prompt may come back only in a later
        // event-loop pass than the end of the command.
        QTRY_VERIFY2_WITH_TIMEOUT(everyInputPrompts(), qPrintable(QString::number(round)), hangMs);
    }
    QTest::keyClicks(input, QStringLiteral("ab"));
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::keyClick(input, Qt::Key_Backspace);
    QTRY_VERIFY_WITH_TIMEOUT(everyInputPrompts(), hangMs);
    // With the input empty again, Up replaces its text with the last command, another way in which
    // the prompt could get lost.
    QTest::keyClick(input, Qt::Key_Up);
    QTRY_VERIFY_WITH_TIMEOUT(everyInputPrompts(), hangMs);
    QCOMPARE(input->text(), QStringLiteral("run ") + program("mark"));
    input->setText(QString());
    QTRY_VERIFY_WITH_TIMEOUT(everyInputPrompts(), hangMs);
}

void ConsoleTest::stopDuringALineRequest() {
    // init() has cleared the lists, but the comparison is with what they hold now, so it does not
    // depend on that.
    const QList<QStringList> errorsBefore = errorLists(window);
    QString statusAfterStop;
    whenState(CommandAction::WaitLine, [&] {
        window->stopProgram();
        // The request ends at its next check and puts its state back.
        QTimer::singleShot(0, [&] { statusAfterStop = statusText(window); });
    });
    console()->runCommand(QStringLiteral("run ") + program("ask"), false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    // Running, not finished: the request gives the state back to the program, which then ends by
    // itself at the break.
    QCOMPARE(statusAfterStop, QStringLiteral("Running..."));
    QVERIFY2(!outputView()->text().contains(QStringLiteral("last")), qPrintable(outputView()->text()));
    // The engine reports the break through its output.
    QVERIFY2(outputView()->text().contains(QStringLiteral("Your answer?\n\n<Break in line 2>\n")),
             qPrintable(outputView()->text()));
    QVERIFY(outputView()->isReadOnly());
    // A stopped run ends with the stored "User interrupt" and sends no text
    // to the error hook: the break line in the output is the whole report,
    // and no page's error list changes.
    QCOMPARE(errorLists(window), errorsBefore);
    // The next command runs normally.
    whenState(CommandAction::WaitLine, [] { QTimer::singleShot(0, [] { typeLine(outputView(), QStringLiteral("7")); }); });
    // The stop must be used up by the run it ended; otherwise this one would break off before its
    // answer.
    console()->runCommand(QStringLiteral("run ") + program("ask"), false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QVERIFY2(outputView()->text().endsWith(QStringLiteral("7<7>\nlast\n")), qPrintable(outputView()->text()));
}

void ConsoleTest::stopWhileIdleLeavesNothingBehind() {
    QVERIFY(idle());
    window->stopProgram();
    // With no command to stop, a request that stayed set would hit the next command instead.
    QVERIFY(!console()->stopRequested);
    console()->runCommand(QStringLiteral("run ") + program("mark"), false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), hangMs);
    QVERIFY2(outputView()->text().endsWith(QStringLiteral("mark\n")), qPrintable(outputView()->text()));
    QCOMPARE(window->commandPage()->errors()->count(), 0);
}

void ConsoleTest::noWaitingOnceTheConsoleIsGone() {
    // A thread with the console's hooks asks for a line after the console
    // has gone: it gets none at once instead of waiting for ever.
    setGuiAlive(false);
    int got = -1;
    // The request must come from another thread, as it does from the execution worker; the hooks
    // are installed by the thread that asks.
    std::thread asking([&got] {
        installEngineHooks();
        char line[8] = "x";
        got = MOXEL_InputString(line, sizeof line);
    });
    // This blocks the GUI thread, so no event can answer the request: the thread ends only if the
    // request returns by itself.
    asking.join();
    // Set back before the check, because a failure leaves the function and the later tests need
    // the console alive.
    setGuiAlive(true);
    // No characters were read, and the -1 from the start would mean that the call never gave a
    // result.
    QCOMPARE(got, 0);
}

void ConsoleTest::programsThatEndTheSession_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("batch run") << QStringList{QStringLiteral("-b"), program("mark")};
    QTest::newRow("system statement") << QStringList{program("quit")};
}

void ConsoleTest::programsThatEndTheSession() {
    // mxrun itself, offscreen, with this program's settings and home.
    QFETCH(QStringList, arguments);
    const QString store = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                          QStringLiteral("/Orvane Systems, Inc./MOXEL.conf");
    // Removed first, so every key found below was written by this run.
    QFile::remove(store);
    QProcess mxrun;
    mxrun.start(QStringLiteral(MXRUN_PROGRAM), arguments);
    QVERIFY(mxrun.waitForStarted(hangMs));
    const bool ended = mxrun.waitForFinished(hangMs);
    // Killed before the check, which returns from the function on a failure and would otherwise
    // leave a process that hangs.
    if (!ended) mxrun.kill();
    QVERIFY(ended);
    QCOMPARE(mxrun.exitStatus(), QProcess::NormalExit);
    QCOMPARE(mxrun.exitCode(), 0);
    // Going, it saved the preferences and every page's window settings.
    const QSettings ini(store, QSettings::IniFormat);
    const QString prefix = MoxelPreferences::settingsPrefix();
    QVERIFY(ini.contains(prefix + QStringLiteral("Preferences/CmdBufferSize")));
    QVERIFY(ini.contains(prefix + QStringLiteral("commandwindow/PgmState")));
    // Five pages with four keys each, 20 in all; the message names the key that is missing.
    for (const char *page : {"commandwindow", "sourceeditor", "symboleditor", "debugwindow", "helpwindow"})
        for (const char *key : {"/WinState", "/PageState", "/page-size", "/page-isdocked"})
            QVERIFY2(ini.contains(prefix + QLatin1String(page) + QLatin1String(key)), qPrintable(QLatin1String(page) + QLatin1String(key)));
}

void ConsoleTest::noDisplay_data() {
    QTest::addColumn<QString>("platform");  // empty: QT_QPA_PLATFORM unset
    QTest::addColumn<QString>("display");   // empty: DISPLAY unset
    QTest::addColumn<QString>("why");
    QTest::newRow("no platform named, no DISPLAY") << "" << "" << "DISPLAY is not set";
    QTest::newRow("xcb, no DISPLAY") << "xcb" << "" << "DISPLAY is not set";
    QTest::newRow("a display nobody serves") << "xcb" << ":9999" << "cannot connect to the display \":9999\"";
}

void ConsoleTest::noDisplay() {
    // mxrun without a display says so in one line and ends with 1.
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, why);
    // A copy that only the child process gets; this program's own environment does not change.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    // Qt could otherwise pick Wayland when no platform is named, and the program would start after
    // all.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A variable set to an empty string is not the same as an unset one, so an empty column
    // inserts nothing.
    if (!platform.isEmpty()) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
    QProcess mxrun;
    mxrun.setProcessEnvironment(environment);
    mxrun.start(QStringLiteral(MXRUN_PROGRAM), QStringList{});
    QVERIFY(mxrun.waitForStarted(hangMs));
    const bool ended = mxrun.waitForFinished(hangMs);
    if (!ended) mxrun.kill();
    QVERIFY(ended);
    QCOMPARE(mxrun.exitStatus(), QProcess::NormalExit);
    // A normal exit with 1 means that the program noticed the missing display itself; Qt, when it
    // finds no usable platform, aborts the process instead.
    QCOMPARE(mxrun.exitCode(), 1);
    // The whole of the error output is compared, so a further line from Qt or from the program
    // would fail too.
    QCOMPARE(QString::fromLocal8Bit(mxrun.readAllStandardError()),
             QStringLiteral("mxrun: no display could be opened: ") + why + QLatin1Char('\n'));
}

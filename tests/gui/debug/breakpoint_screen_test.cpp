// Breakpoints in a real window under Xvfb, driven by real key and mouse
// events (xdotool), on programs whose line records name their sources as a
// program compiled beside them does ("a.mxs"), or by another spelling
// ("sub/../a.mxs"). Fresh settings hold one breakpoint on line 2 of a.mxs
// by its full name, as the page saves them. Every way of setting one stops
// the run at its line: the restored one, a click into the margin of the
// debugger's view, the tool bar's Toggle Breakpoint, and a click into the
// margin of a source page document; each is listed by the file's full name,
// so that a margin click on a line the tool bar marked takes its mark off.
// The screenshots (import -window root) are kept in the results directory.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <Qsci/qsciscintilla.h>

#include "commandaction.h"
#include "commandpage.h"
#include "debugpage.h"
#include "editorwindow.h"
#include "mainwindow.h"
#include "preferences.h"
#include "source_document.h"
#include "tests/gui/real_window.h"
#include "tests/support/deadline.h"

namespace {

constexpr int hangMs = test_deadline::HANG_MS;

using real_window::clickAt;
using real_window::xdotool;

bool screenshot(const QString &name) { return real_window::screenshot(QStringLiteral(DEBUG_RESULTS), name); }

// The middle of a line (from 1) of the editor at the x of its viewport.
QPoint linePoint(QsciScintilla *editor, int line, int x) {
    const long pos = editor->positionFromLineIndex(line - 1, 0);
    const int y = int(editor->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, pos)) +
                  int(editor->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, static_cast<unsigned long>(line - 1))) / 2;
    return editor->viewport()->mapToGlobal(QPoint(x, y));
}

// Margin 1 of the editor on the line, where the line numbers are.
QPoint marginPoint(QsciScintilla *editor, int line) {
    return linePoint(editor, line, editor->marginWidth(0) + editor->marginWidth(1) / 2);
}

// The line (from 1) of the editor's cursor.
int cursorLine(QsciScintilla *editor) {
    int line = -1, index = 0;
    editor->getCursorPosition(&line, &index);
    return line + 1;
}

bool hasMark(QsciScintilla *editor, int line) {
    return (editor->markersAtLine(line - 1) & (1u << DebugPage::breakpointMarker)) != 0;
}

}  // namespace

class BreakpointScreenTest : public QObject {
    Q_OBJECT
    MainWindow *window = nullptr;
    QString fileA;
    DebugPage *page() const { return window->debugPage(); }
    QString position() const { return page()->breakpointList->item(0)->text(); }
    QString status() const { return page()->window()->statusBar()->currentMessage(); }
    QString wid() const { return QString::number(window->winId()); }

    // The breakpoint entries below the position line, and their files.
    QStringList entries() const {
        QStringList texts;
        for (int row = 1; row < page()->breakpointList->count(); ++row)
            texts.append(page()->breakpointList->item(row)->text());
        return texts;
    }
    QStringList entryFiles() const {
        QStringList files;
        for (int row = 1; row < page()->breakpointList->count(); ++row)
            files.append(DebugPage::recordOf(page()->breakpointList->item(row))->file);
        return files;
    }

    // Types a command into the command page's input, then Return.
    void command(const QString &text) {
        window->activePageChanged(MainWindow::commandPageIndex);
        QsciScintilla *input = window->commandPage()->input();
        QTRY_VERIFY_WITH_TIMEOUT(input->hasFocus(), hangMs);
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--window"), wid(), QStringLiteral("--delay"),
                         QStringLiteral("20"), text}));
        QTRY_COMPARE_WITH_TIMEOUT(input->text(), text, hangMs);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--window"), wid(), QStringLiteral("Return")}));
    }

    // "debug <program>"; returns once the session stands at line 1 of a.mxs.
    void startSession(const QString &program) {
        CHECKED(command(QStringLiteral("debug ") + program));
        QTRY_VERIFY_WITH_TIMEOUT(page()->sessionState == 4 && page()->goAction->isEnabled() &&
                                     position() == QStringLiteral(" active: a.mxs : line 1"),
                                 hangMs);
    }

    // F6 (Go): the run stops at the line of a.mxs; the wait ends as soon as
    // it stops anywhere else or the session ends.
    void goStopsAt(int line) {
        const QString before = position();
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--window"), wid(), QStringLiteral("F6")}));
        QTRY_VERIFY_WITH_TIMEOUT((position() != before && page()->goAction->isEnabled() && page()->debugCommand == 0) ||
                                     page()->sessionState == 0,
                                 hangMs);
        QCOMPARE(position(), QStringLiteral(" active: a.mxs : line %1").arg(line));
        QCOMPARE(page()->currentFile, fileA);
        QVERIFY(hasMark(page()->sourceView, line));
    }

private slots:
    void initTestCase() {
        if (!real_window::toolsInstalled())
            QSKIP("xdotool or import is not installed (scripts/install-deps installs them)");
        // The sources and the programs in the working directory, where the
        // programs' relative names find them.
        for (const char *name : {"a.mxs", "b.mxs"})
            QVERIFY(QFile::copy(QStringLiteral(DEBUG_FIXTURES "/") + name, QString::fromLatin1(name)));
        for (const char *name : {"prog_rel.mxc", "prog_spelt.mxc"})
            QVERIFY(QFile::copy(QStringLiteral(DEBUG_PROGRAM_DIR "/") + name, QString::fromLatin1(name)));
        QVERIFY(QDir().mkdir(QStringLiteral("sub")));
        fileA = QDir(QDir::current().canonicalPath()).filePath(QStringLiteral("a.mxs"));
        real_window::storeBreakpoints({{fileA, 2}});
        window = real_window::showMainWindow(QSize(1200, 900));
        QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
    }

    void cleanupTestCase() { delete window; }

    // A case that failed half-way leaves no session behind for the next.
    void cleanup() {
        if (page()->sessionState == 0) return;
        page()->stopAction->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(page()->sessionState == 0, hangMs);
    }

    void restoredMarginAndToolBarBreakpointsStop() {
        CHECKED(startSession(QStringLiteral("prog_rel.mxc")));
        QCOMPARE(page()->currentFile, fileA);
        QVERIFY(hasMark(page()->sourceView, 2));
        CHECKED(goStopsAt(2));

        // A click into the view's margin on line 3, line 3 comes next.
        QsciScintilla *view = page()->sourceView;
        QVERIFY(clickAt(marginPoint(view, 3)));
        QTRY_VERIFY_WITH_TIMEOUT(entries().contains(QStringLiteral("a.mxs : line 3")), hangMs);
        QVERIFY(hasMark(view, 3));
        CHECKED(goStopsAt(3));

        // The cursor on line 4 by a click into its text, then the tool bar.
        QVERIFY(clickAt(linePoint(view, 4, view->marginWidth(0) + view->marginWidth(1) + 20)));
        QTRY_COMPARE_WITH_TIMEOUT(cursorLine(view), 4, hangMs);
        QWidget *toggle = window->mainTools()->widgetForAction(page()->toggleBreakpointAction);
        QVERIFY(toggle != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(toggle->isVisible() && toggle->isEnabled(), hangMs);
        QVERIFY(clickAt(toggle->mapToGlobal(toggle->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(entries().contains(QStringLiteral("a.mxs : line 4")), hangMs);
        CHECKED(goStopsAt(4));
        QTest::qWait(200);  // the paint of the new state reaches the screen
        QVERIFY(screenshot(QStringLiteral("breakpoints_stop.png")));

        // One name per file, whichever way a breakpoint was set: the margin
        // takes off the tool bar's mark, in the engine too.
        QCOMPARE(entries(), (QStringList{QStringLiteral("a.mxs : line 2"), QStringLiteral("a.mxs : line 3"),
                                         QStringLiteral("a.mxs : line 4")}));
        QCOMPARE(entryFiles(), (QStringList{fileA, fileA, fileA}));
        QVERIFY(clickAt(marginPoint(view, 4)));
        QTRY_VERIFY_WITH_TIMEOUT(!entries().contains(QStringLiteral("a.mxs : line 4")), hangMs);
        QCOMPARE(entries().size(), 2);
        QVERIFY(!hasMark(view, 4));
        // The loop's second pass: line 3 again, not line 4.
        CHECKED(goStopsAt(3));
    }

    void sourcePageMarginAndAnotherSpellingStop() {
        // a.mxs in the source page; its margin adds line 7 and takes line 3 off.
        CHECKED(command(QStringLiteral("edit a.mxs")));
        SourceDocument *doc = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((doc = window->sourcePage()->activeDocument()) != nullptr &&
                                     doc->fileName() == fileA && doc->isVisible() &&
                                     window->currentPage() == MainWindow::sourcePageIndex,
                                 hangMs);
        QVERIFY(hasMark(doc, 2) && hasMark(doc, 3));
        QVERIFY(clickAt(marginPoint(doc, 7)));
        QTRY_VERIFY_WITH_TIMEOUT(entries().contains(QStringLiteral("a.mxs : line 7")), hangMs);
        QVERIFY(clickAt(marginPoint(doc, 3)));
        QTRY_VERIFY_WITH_TIMEOUT(!entries().contains(QStringLiteral("a.mxs : line 3")), hangMs);
        QCOMPARE(entries(), (QStringList{QStringLiteral("a.mxs : line 2"), QStringLiteral("a.mxs : line 7")}));
        QCOMPARE(entryFiles(), (QStringList{fileA, fileA}));

        // The program names its source sub/../a.mxs: the same file.
        CHECKED(startSession(QStringLiteral("prog_spelt.mxc")));
        QCOMPARE(page()->currentFile, fileA);
        QVERIFY(hasMark(page()->sourceView, 2) && hasMark(page()->sourceView, 7));
        CHECKED(goStopsAt(2));
        CHECKED(goStopsAt(7));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--window"), wid(), QStringLiteral("F6")}));
        QTRY_VERIFY_WITH_TIMEOUT(page()->sessionState == 0 && !page()->stopAction->isEnabled(), hangMs);
        QVERIFY(status().startsWith(QStringLiteral("Program done after ")));
    }
};

REAL_WINDOW_TEST_MAIN(BreakpointScreenTest)

#include "breakpoint_screen_test.moc"

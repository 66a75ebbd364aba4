// The debugger in a real window under Xvfb, driven by real key events
// (xdotool): fresh settings with one stored breakpoint on a.mxs line 5;
// "debug <prog.mxc>" typed into the command input, then F6: the page shows
// a.mxs with the breakpoint mark and the arrow on line 5, "In <a.mxs> on
// line 5" in its status bar and the breakpoint list (debug_stop.png); F6
// again at each of the five other passes, then once more: "Program done
// after 40 lines of execution" (debug_done.png). The
// screenshots (import -window root) are kept in the results directory.
#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QStatusBar>
#include <QTest>
#include <Qsci/qsciscintilla.h>

#include "commandaction.h"
#include "commandpage.h"
#include "debugpage.h"
#include "mainwindow.h"
#include "preferences.h"
#include "source_document.h"
#include "tests/gui/real_window.h"
#include "tests/support/deadline.h"

namespace {

constexpr int hangMs = test_deadline::HANG_MS;
const QString fileA = QStringLiteral(DEBUG_FIXTURES "/a.mxs");

using real_window::xdotool;

bool screenshot(const QString &name) { return real_window::screenshot(QStringLiteral(DEBUG_RESULTS), name); }

}  // namespace

class ScreenTest : public QObject {
    Q_OBJECT
    MainWindow *window = nullptr;
    DebugPage *page() const { return window->debugPage(); }
    QString status() const { return page()->window()->statusBar()->currentMessage(); }

private slots:
    void initTestCase() {
        if (!real_window::toolsInstalled())
            QSKIP("xdotool or import is not installed (scripts/install-deps installs them)");
        real_window::storeBreakpoints({{fileA, 5}});
        window = real_window::showMainWindow(QSize(1200, 900));
        QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
    }

    void cleanupTestCase() { delete window; }

    void debugTypedThenF6() {
        QsciScintilla *input = window->commandPage()->input();
        input->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(input->hasFocus(), hangMs);
        const QString wid = QString::number(window->winId());
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--window"), wid, QStringLiteral("--delay"),
                         QStringLiteral("20"), QStringLiteral("debug " DEBUG_PROGRAM_DIR "/prog.mxc")}));
        QTRY_VERIFY_WITH_TIMEOUT(input->text().endsWith(QStringLiteral("prog.mxc")), hangMs);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--window"), wid, QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(page()->sessionState == 4 &&
                                     page()->breakpointList->item(0)->text() == QStringLiteral(" active: a.mxs : line 1"),
                                 hangMs);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--window"), wid, QStringLiteral("F6")}));
        QTRY_VERIFY_WITH_TIMEOUT(
            page()->breakpointList->item(0)->text() == QStringLiteral(" active: a.mxs : line 5") &&
                page()->goAction->isEnabled(),
            hangMs);
        QsciScintilla *view = page()->sourceView;
        QCOMPARE(page()->currentFile, fileA);
        QVERIFY(view->markersAtLine(4) & (1u << DebugPage::breakpointMarker));
        QVERIFY(view->markersAtLine(4) & (1u << DebugPage::currentLineMarker));
        QCOMPARE(status(), QStringLiteral("In <%1> on line 5").arg(fileA));
        QCOMPARE(page()->breakpointList->item(1)->text(), QStringLiteral("a.mxs : line 5"));
        QVERIFY(page()->isVisible());
        QTest::qWait(200);  // the paint of the new state reaches the screen
        QVERIFY(screenshot(QStringLiteral("debug_stop.png")));

        // F6 six more times: each pass stops at line 5, then the end.
        for (int pass = 2; pass <= 7; ++pass) {
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--window"), wid, QStringLiteral("F6")}));
            if (pass == 7) break;
            QTRY_VERIFY_WITH_TIMEOUT(page()->debugCommand == 0 && page()->goAction->isEnabled() &&
                                         uidebug_get_status(CommandAction::instance()->uiSession) == 5 + 6 * (pass - 1),
                                     hangMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(page()->sessionState == 0 && !page()->stopAction->isEnabled(), hangMs);
        QCOMPARE(status(), QStringLiteral("Program done after 40 lines of execution"));
        QTest::qWait(200);
        QVERIFY(screenshot(QStringLiteral("debug_done.png")));
    }
};

REAL_WINDOW_TEST_MAIN(ScreenTest)

#include "screen_test.moc"

// The help page in a real window under Xvfb, driven by real keys (xdotool):
// its browser is made when the page is first shown, and the page is whole
// however it is first shown: F1 on a word typed into the command input of
// each of the other pages, Ctrl+5, Help > Goto Help, and as its own window
// at the start (settings that saved it undocked). Each way starts a main
// window of its own with fresh settings. The browser then shows beside the
// index tree, the F1 ways on the word's page; in the main window the layout
// is the one that Ctrl+5 gives. The screenshots (import -window root) are kept in the results
// directory.
#include <QApplication>
#include <QPoint>
#include <QRegularExpression>
#include <QSettings>
#include <QSize>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <QWebView>
#include <Qsci/qsciscintilla.h>

#include "helppage.h"
#include "mainwindow.h"
#include "page.h"
#include "preferences.h"
#include "tests/gui/real_window.h"
#include "tests/support/deadline.h"

namespace {

constexpr int hangMs = test_deadline::HANG_MS;

using real_window::shown;
using real_window::xdotool;

// How the page is first shown: F1 on "sqrt" typed into the command input of
// a page, its key, the Help menu's entry, or undocked at the start.
enum class Way { F1, Key, Menu, Undocked };

}  // namespace

Q_DECLARE_METATYPE(Way)

class HelpScreenTest : public QObject {
    Q_OBJECT
    MainWindow *window = nullptr;
    // The pane sizes that Ctrl+5 gives a fresh window: the other ways must
    // give the same.
    QList<int> keySizes;

    QString wid() const { return QString::number(window->winId()); }
    bool key(const QString &keys) { return xdotool({QStringLiteral("key"), QStringLiteral("--window"), wid(), keys}); }
    bool type(const QString &text) {
        return xdotool({QStringLiteral("type"), QStringLiteral("--window"), wid(), QStringLiteral("--delay"),
                        QStringLiteral("20"), text});
    }
    QSplitter *splitter() const { return qobject_cast<QSplitter *>(window->helpPage()->window()->centralWidget()); }

private slots:
    void initTestCase() {
        if (!real_window::toolsInstalled())
            QSKIP("xdotool or import is not installed (scripts/install-deps installs them)");
    }

    // Each way a window of its own, on settings as a first start has them.
    void init() { MoxelPreferences::createSettings()->clear(); }

    void cleanup() {
        delete window;
        window = nullptr;
    }

    void firstShownWhole_data() {
        QTest::addColumn<Way>("way");
        QTest::addColumn<int>("page");
        // Ctrl+5 first: its layout is the one the other ways are held to.
        QTest::newRow("Ctrl+5") << Way::Key << MainWindow::commandPageIndex;
        QTest::newRow("F1 on the Command page") << Way::F1 << MainWindow::commandPageIndex;
        QTest::newRow("F1 on the Source page") << Way::F1 << MainWindow::sourcePageIndex;
        QTest::newRow("F1 on the Data page") << Way::F1 << MainWindow::dataPageIndex;
        QTest::newRow("F1 on the Debug page") << Way::F1 << MainWindow::debugPageIndex;
        QTest::newRow("Help > Goto Help") << Way::Menu << MainWindow::commandPageIndex;
        QTest::newRow("undocked at the start") << Way::Undocked << MainWindow::commandPageIndex;
    }

    void firstShownWhole() {
        QFETCH(Way, way);
        QFETCH(int, page);
        if (way == Way::Undocked) {
            const auto settings = MoxelPreferences::createSettings();
            const QString key = MoxelPreferences::settingsPrefix() + QStringLiteral("helpwindow/");
            settings->setValue(key + QStringLiteral("page-isdocked"), false);
            settings->setValue(key + QStringLiteral("page-pos"), QPoint(300, 100));
            settings->setValue(key + QStringLiteral("page-size"), QSize(700, 500));
        }
        window = real_window::showMainWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
        HelpPage *help = window->helpPage();
        if (way != Way::Undocked) QCOMPARE(window->findChildren<QWebView *>().size(), 0);
        if (page != window->currentPage()) {
            QVERIFY(key(QStringLiteral("ctrl+%1").arg(page + 1)));
            QTRY_COMPARE_WITH_TIMEOUT(window->currentPage(), page, hangMs);
        }
        MoxelPage *from = window->pages().at(page);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() == from->input(), hangMs);
        switch (way) {
        case Way::F1:
            QVERIFY(type(QStringLiteral("sqrt")));
            QTRY_COMPARE_WITH_TIMEOUT(from->input()->text(), QStringLiteral("sqrt"), hangMs);
            QVERIFY(key(QStringLiteral("F1")));
            break;
        case Way::Key:
            QVERIFY(key(QStringLiteral("ctrl+5")));
            break;
        case Way::Menu:
            // The menu opened by its key starts at its first entry.
            QVERIFY(key(QStringLiteral("alt+h")));
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() != nullptr, hangMs);
            QVERIFY(key(QStringLiteral("Return")));
            break;
        case Way::Undocked:
            QVERIFY(!help->isDocked());
            break;
        }
        if (way != Way::Undocked) QTRY_COMPARE_WITH_TIMEOUT(window->currentPage(), MainWindow::helpPageIndex, hangMs);
        // The page loads whether or not the browser shows.
        const QString shownPage = way == Way::F1 ? QStringLiteral("sqrt.html") : QStringLiteral("index.html");
        QTRY_VERIFY_WITH_TIMEOUT(help->webView() != nullptr && help->webView()->url().fileName() == shownPage, hangMs);
        QWebView *view = help->webView();
        QVERIFY(view->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(shown(view), hangMs);
        // Beside the tree, not under it: the tree leaves it room.
        QSplitter *panes = splitter();
        QCOMPARE(panes->widget(1), static_cast<QWidget *>(view));
        QVERIFY2(view->width() >= panes->width() / 3 && help->indexTree->width() < panes->width() / 2,
                 qPrintable(QStringLiteral("tree %1, browser %2 of %3")
                                .arg(help->indexTree->width())
                                .arg(view->width())
                                .arg(panes->width())));
        QTRY_VERIFY_WITH_TIMEOUT(!panes->sizes().contains(0), hangMs);
        if (way == Way::Key)
            keySizes = panes->sizes();
        else if (way != Way::Undocked && !keySizes.isEmpty())
            QCOMPARE(panes->sizes(), keySizes);
        QTest::qWait(200);  // the paint of the page reaches the screen
        QString name = QString::fromLatin1(QTest::currentDataTag()).toLower();
        name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("_"));
        QVERIFY(real_window::screenshot(QStringLiteral(SHELL_RESULTS), QStringLiteral("help_first_%1.png").arg(name)));
    }
};

REAL_WINDOW_TEST_MAIN(HelpScreenTest)

#include "help_screen_test.moc"

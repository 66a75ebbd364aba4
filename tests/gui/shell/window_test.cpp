// The main window with its five pages, offscreen: navigation, the page
// frame's docking, menus and error lists, the command page's history and
// output menus, and the close that waits for a run and shuts the engine
// down after the worker thread has ended.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QKeyEvent>
#include <QClipboard>
#include <QToolBar>
#include <QToolTip>
#include <QHelpEvent>
#include <Qsci/qsciscintilla.h>

#include "commandaction.h"
#include "commandpage.h"
#include "mainwindow.h"
#include "matrixeditor.h"
#include "moxel_editor.h"
#include "preferences.h"
#include "qscilexermoxel.h"
#include "shell_tests.h"
#include "editor_host.h"
#include "symbolhost.h"
#include "tests/support/deadline.h"

namespace {

// Long enough that only a hang reaches it.
constexpr int hangMs = test_deadline::HANG_MS;

QStringList entryTexts(QMenu *menu) {
    QStringList texts;
    for (QAction *a : menu->actions()) texts.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

QAction *entry(QMenu *menu, const QString &text) {
    for (QAction *a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Closes the popup menu or modal box that the next event-loop pass opens,
// after f has looked at it.
void whenPopupOpens(std::function<void(QWidget *)> f) {
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, f] {
        QWidget *w = QApplication::activePopupWidget();
        if (w == nullptr) w = QApplication::activeModalWidget();
        if (w == nullptr) return;
        timer->stop();
        timer->deleteLater();
        f(w);
    });
    timer->start(1);
}

void fillHistory(CommandPage *page, const QStringList &texts) {
    CommandAction *console = CommandAction::instance();
    *console->history = texts;
    page->historyList->clear();
    page->historyList->addItems(texts);
}

}  // namespace

void WindowTest::initTestCase() {
    window = new MainWindow({QStringLiteral("mxrun")});
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
    QVERIFY(window->console()->workspace != nullptr);
    QVERIFY(window->console()->uiSession != nullptr);
}

void WindowTest::fiveTabsDownTheLeft() {
    QCOMPARE(window->windowTitle(), QStringLiteral("MOXEL 11 Run-Time Module"));
    QTabWidget *nav = window->navigationBar();
    QCOMPARE(nav->tabPosition(), QTabWidget::West);
    const QStringList texts = {"Command", "Source", "Data", "Debug", "Help"};
    QCOMPARE(nav->count(), texts.size());
    for (int i = 0; i < nav->count(); ++i) {
        QCOMPARE(nav->tabText(i), texts[i]);
        QCOMPARE(nav->widget(i), static_cast<QWidget *>(window->pages()[i]));
        QCOMPARE(window->pages()[i]->index(), i);
    }
    QCOMPARE(MainWindow::helpPageIndex, 4);
    QCOMPARE(nav->currentIndex(), MainWindow::commandPageIndex);
    const QStringList names = {"commandwindow", "sourceeditor", "symboleditor", "debugwindow", "helpwindow"};
    for (int i = 0; i < nav->count(); ++i) QCOMPARE(window->pages()[i]->window()->objectName(), names[i]);
    // The prompt in the command input's margin.
    QsciScintilla *input = window->commandPage()->input();
    char prompt[16] = {};
    QCOMPARE(input->SendScintilla(QsciScintilla::SCI_MARGINGETTEXT, 0ul, prompt), 3l);
    QCOMPARE(QByteArray(prompt), QByteArray(">> "));
}

void WindowTest::ctrlDigitSelectsPages() {
    QTabWidget *nav = window->navigationBar();
    for (int i : {4, 1, 2, 3, 0}) {
        QTest::keyClick(window, Qt::Key(Qt::Key_1 + i), Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(nav->currentIndex(), i, hangMs);
        QCOMPARE(window->currentPage(), i);
    }
}

// The editors hand Ctrl+Tab and Ctrl+Shift+Tab to the navigation bar, which
// moves to the next or previous page, wrapping around.
void WindowTest::ctrlTabMovesBetweenPages() {
    QTabWidget *nav = window->navigationBar();
    auto send = [&](Qt::KeyboardModifiers modifiers) {
        QKeyEvent key(QEvent::KeyPress, modifiers & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab, modifiers);
        window->sendNavbarEvent(&key);
    };
    window->activePageChanged(MainWindow::debugPageIndex);
    send(Qt::ControlModifier);
    QCOMPARE(nav->currentIndex(), MainWindow::helpPageIndex);
    send(Qt::ControlModifier);
    QCOMPARE(nav->currentIndex(), MainWindow::commandPageIndex);
    send(Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(nav->currentIndex(), MainWindow::helpPageIndex);
    window->activePageChanged(MainWindow::commandPageIndex);
}

// The editor and the symbol editor see the shell: its names, preferences and
// engine session; every command input is the editor's widget with the
// language's lexer; a symbol table's Ctrl+Tab reaches the navigation bar.
void WindowTest::partsWiredAtStartUp() {
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Orvane Systems, Inc."));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("MOXEL"));
    MoxelPreferences *p = MoxelPreferences::instance();
    EditorHost &host = EditorHost::current();
    QCOMPARE(host.srcTabSize(), p->srcTabSize());
    QCOMPARE(host.isSrcAutoIndent(), p->isSrcAutoIndent());
    QCOMPARE(host.isSrcLineNumbers(), p->isSrcLineNumbers());
    QCOMPARE(host.isSrcLineHighlight(), p->isSrcLineHighlight());
    QCOMPARE(host.srcAutocompleteMode(), p->srcAutocompleteMode());
    QCOMPARE(host.srcColorCurrentLine(), p->srcColorCurrentLine());
    // The dialog's colour differs from the editor's default, so the answer
    // above is the shell's.
    QVERIFY(p->srcColorCurrentLine() != EditorHost().srcColorCurrentLine());

    QVERIFY(SymbolHost::session() != nullptr);
    QCOMPARE(SymbolHost::session(), window->console()->uiSession);
    QVERIFY(SymbolHost::engineIdle());
    auto *hex = static_cast<QAbstractButton *>(p->control("MtxHexFormat"));
    auto *dec = static_cast<QAbstractButton *>(p->control("MtxDecFormat"));
    hex->setChecked(true);
    QVERIFY(SymbolHost::preferences().hexFormat);
    QVERIFY(!SymbolHost::preferences().decFormat);
    dec->setChecked(true);
    QVERIFY(!SymbolHost::preferences().hexFormat);
    QCOMPARE(SymbolHost::preferences().cellWidth, p->mtxCellWidth());
    QCOMPARE(SymbolHost::preferences().cellHeight, p->mtxCellHeight());

    for (MoxelPage *page : window->pages()) {
        QVERIFY(qobject_cast<MoxelEditor *>(page->input()) != nullptr);
        QVERIFY(qobject_cast<QsciLexerMOXEL *>(page->input()->lexer()) != nullptr);
    }
    MatrixEditor *data = window->dataPage();
    QCOMPARE(static_cast<MoxelPage *>(data), window->pages()[MainWindow::dataPageIndex]);
    QCOMPARE(data->index(), MainWindow::dataPageIndex);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    window->activePageChanged(MainWindow::dataPageIndex);
    emit data->navbarEventCaught(&key);
    QCOMPARE(window->navigationBar()->currentIndex(), MainWindow::debugPageIndex);
    window->activePageChanged(MainWindow::commandPageIndex);
}

void WindowTest::undockAndRedock() {
    MoxelPage *page = window->pages()[MainWindow::dataPageIndex];
    MPMainWindow *inner = page->window();
    QVERIFY(page->isDocked());
    page->dockToggle()->click();
    QVERIFY(!page->isDocked());
    QVERIFY(inner->isWindow());
    QWidget *placeholder = page->centralWidget();
    QVERIFY(placeholder != inner);
    // The undocked page gets its own tool bar with the page's actions and
    // the run tool bar.
    const QList<QToolBar *> bars = inner->findChildren<QToolBar *>();
    QCOMPARE(bars.size(), 2);
    QCOMPARE(bars[0]->windowTitle(), QStringLiteral("Symbol Editor"));
    QCOMPARE(bars[0]->actions(), page->toolBarActions());
    QCOMPARE(bars[1]->windowTitle(), QStringLiteral("Symbol Editor - Run"));
    // Asking for the undocked page raises its window; the tab stays.
    window->activePageChanged(MainWindow::dataPageIndex);
    QCOMPARE(window->navigationBar()->currentIndex(), MainWindow::commandPageIndex);
    // Undocking again changes nothing.
    QVERIFY(QMetaObject::invokeMethod(page, "dockBtnToggled", Q_ARG(bool, true)));
    QCOMPARE(page->centralWidget(), placeholder);
    QVERIFY(inner->isWindow());

    // The user moves the window and closes it: it is not closed but docks.
    inner->move(123, 77);
    QTRY_COMPARE_WITH_TIMEOUT(inner->pos(), QPoint(123, 77), hangMs);
    QVERIFY(!inner->close());
    QVERIFY(page->isDocked());
    QCOMPARE(page->centralWidget(), static_cast<QWidget *>(inner));
    QVERIFY(!inner->isWindow());
    // Docking again changes nothing.
    QVERIFY(QMetaObject::invokeMethod(page, "dockBtnToggled", Q_ARG(bool, false)));
    QCOMPARE(page->centralWidget(), static_cast<QWidget *>(inner));

    // The next undock puts it where it was.
    page->dockToggle()->click();
    QVERIFY(inner->isWindow());
    QCOMPARE(inner->pos(), QPoint(123, 77));
    page->dockToggle()->click();
    QVERIFY(page->isDocked());
    QCOMPARE(page->centralWidget(), static_cast<QWidget *>(inner));
}

// A page saved as undocked comes back undocked where it was; a page saved
// as docked, or never saved, stays docked.
void WindowTest::windowSettingsRoundTrip() {
    MoxelPage *page = window->pages()[MainWindow::debugPageIndex];
    page->loadWindowSettings();
    QVERIFY(page->isDocked());
    page->dockToggle()->click();
    page->window()->move(210, 140);
    QTRY_COMPARE_WITH_TIMEOUT(page->window()->pos(), QPoint(210, 140), hangMs);
    page->saveWindowSettings();
    page->dockToggle()->click();
    QVERIFY(page->isDocked());
    {
        const auto settings = MoxelPreferences::createSettings();
        QCOMPARE(settings->value(MoxelPreferences::settingsPrefix() + "debugwindow/page-isdocked").toBool(), false);
    }
    page->loadWindowSettings();
    QVERIFY(!page->isDocked());
    QTRY_COMPARE_WITH_TIMEOUT(page->window()->pos(), QPoint(210, 140), hangMs);
    page->dockToggle()->click();
    page->saveWindowSettings();
    page->loadWindowSettings();
    QVERIFY(page->isDocked());
}

// While a command runs, its output stays in the view where it started.
void WindowTest::outputViewFollowsThePageOnlyWhenIdle() {
    CommandAction *console = window->console();
    window->activePageChanged(MainWindow::commandPageIndex);
    QCOMPARE(console->currentOutputView, console->commandOutputView);
    console->consoleState = CommandAction::Running;
    window->activePageChanged(MainWindow::sourcePageIndex);
    QCOMPARE(console->currentOutputView, console->commandOutputView);
    console->consoleState = CommandAction::Idle;
    window->activePageChanged(MainWindow::sourcePageIndex);
    QCOMPARE(console->currentOutputView, console->sourceOutputView);
    window->activePageChanged(MainWindow::commandPageIndex);
    QCOMPARE(console->currentOutputView, console->commandOutputView);
    QCOMPARE(window->navigationBar()->currentIndex(), MainWindow::commandPageIndex);
}

void WindowTest::viewMenusListTheDocks() {
    const QStringList command = {"Command Input", "Error Output", "History", "Program Output", "-",
                                 "Reset to Factory Layout"};
    QCOMPARE(entryTexts(window->commandPage()->viewMenu()), command);
    const QStringList plain = {"Command Input", "Error Output", "-", "Reset to Factory Layout"};
    QCOMPARE(entryTexts(window->pages()[MainWindow::helpPageIndex]->viewMenu()), plain);

    // An entry hides a shown dock and shows a hidden one, whatever its mark.
    MoxelPage *page = window->commandPage();
    QAction *history = entry(page->viewMenu(), QStringLiteral("History"));
    QWidget *dock = page->window()->findChild<QWidget *>(QStringLiteral("cmdHistoryDock"));
    QVERIFY(dock != nullptr && !dock->isHidden());
    history->trigger();
    QVERIFY(dock->isHidden());
    history->trigger();
    QVERIFY(!dock->isHidden());
}

void WindowTest::errorListsActOnEveryPage() {
    for (const char *text : {"first\n", "second\n", "third\n"}) window->updateMoxelPageErrorList(QString::fromLatin1(text));
    for (MoxelPage *page : window->pages()) {
        QCOMPARE(page->errors()->count(), 3);
        QCOMPARE(page->errors()->item(2)->text(), QStringLiteral("third"));
    }
    // "Delete" on the data page's list takes the selected line from all.
    MoxelPage *data = window->pages()[MainWindow::dataPageIndex];
    data->errors()->clearSelection();
    data->errors()->item(1)->setSelected(true);
    entry(data->errorContextMenu(), QStringLiteral("Delete"))->trigger();
    for (MoxelPage *page : window->pages()) {
        QCOMPARE(page->errors()->count(), 2);
        QCOMPARE(page->errors()->item(0)->text(), QStringLiteral("first"));
        QCOMPARE(page->errors()->item(1)->text(), QStringLiteral("third"));
    }
    // "Copy" takes the selected lines, each with its line end; with none
    // selected it empties the clipboard's text.
    MoxelPage *help = window->pages()[MainWindow::helpPageIndex];
    help->errors()->selectAll();
    entry(help->errorContextMenu(), QStringLiteral("Copy"))->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("first\nthird\n"));
    help->errors()->clearSelection();
    entry(help->errorContextMenu(), QStringLiteral("Copy"))->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString());
    // "Clear Window" on the help page's list empties them all.
    entry(window->pages()[MainWindow::helpPageIndex]->errorContextMenu(), QStringLiteral("Clear Window"))->trigger();
    for (MoxelPage *page : window->pages()) QCOMPARE(page->errors()->count(), 0);
}

void WindowTest::historyButtonsFollowTheSelection() {
    CommandPage *page = window->commandPage();
    fillHistory(page, {"a = 1", "b = 2", "c = 3"});
    auto enabled = [page] {
        return QList<bool>{page->runButton->isEnabled(), page->pasteButton->isEnabled(),
                           page->searchUpButton->isEnabled(), page->searchDownButton->isEnabled()};
    };
    QCOMPARE(enabled(), (QList<bool>{false, false, false, false}));
    page->historyList->item(1)->setSelected(true);
    QCOMPARE(enabled(), (QList<bool>{true, true, true, true}));
    page->historyList->item(2)->setSelected(true);
    QCOMPARE(enabled(), (QList<bool>{true, true, false, false}));
    page->historyList->clearSelection();
    QCOMPARE(enabled(), (QList<bool>{false, false, false, false}));
}

void WindowTest::adjacentHistoryRowsDeleted() {
    CommandPage *page = window->commandPage();
    fillHistory(page, {"a", "b", "c", "d"});
    page->historyList->item(1)->setSelected(true);
    page->historyList->item(2)->setSelected(true);
    entry(page->historyMenu, QStringLiteral("Delete"))->trigger();
    QCOMPARE(*CommandAction::instance()->historyList(), (QStringList{"a", "d"}));
    QCOMPARE(page->historyList->count(), 2);
    QCOMPARE(page->historyList->item(1)->text(), QStringLiteral("d"));
    QCOMPARE(CommandAction::instance()->historyCursor, 2);
    page->historyList->selectAll();
    entry(page->historyMenu, QStringLiteral("Copy"))->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("a; d"));
    entry(page->historyMenu, QStringLiteral("Clear Window"))->trigger();
    QVERIFY(CommandAction::instance()->historyList()->isEmpty());
    QCOMPARE(page->historyList->count(), 0);
}

// Over a row of the history or an error list, its whole text; over an empty
// part, no tool tip.
void WindowTest::toolTipsShowWholeRows() {
    CommandPage *page = window->commandPage();
    const QString longText = QStringLiteral("x = 1; ") + QString(200, QLatin1Char('y'));
    fillHistory(page, {longText});
    window->updateMoxelPageErrorList(longText + QLatin1Char('\n'));
    for (QListWidget *list : {page->historyList, page->errors()}) {
        list->resize(100, 200);
        const QRect row = list->visualItemRect(list->item(0));
        auto hover = [&](QPoint at) {
            const QPoint pos = list->viewport()->mapTo(list, at);
            QHelpEvent event(QEvent::ToolTip, pos, list->mapToGlobal(pos));
            QApplication::sendEvent(list, &event);
        };
        hover(row.center());
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), longText);
        // An empty tool tip hides the shown one (after the tip's delay).
        hover(QPoint(row.center().x(), row.bottom() + 50));
        QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), hangMs);
    }
    fillHistory(page, {});
    window->clearMoxelPageErrorList();
}

void WindowTest::outputContextMenu() {
    CommandPage *page = window->commandPage();
    const QStringList texts = {"Copy", "Clear Window", "-", "Select All", "-", "Run Selected Text\tF4",
                               "Help on Selected Text\tF1", "Open function definition\tCtrl+F1"};
    struct Case {
        const char *text;
        bool select;
        QList<bool> enabled;  // Copy, Select All, Run Selected Text
    } cases[] = {
        {"", false, {false, false, false}},
        {"some output\n", false, {false, true, false}},
        {"some output\n", true, {true, true, true}},
    };
    QMenu *previous = nullptr;
    for (const Case &c : cases) {
        page->outputView->setText(QString::fromLatin1(c.text));
        if (c.select) page->outputView->selectAll();
        QList<bool> enabled;
        QStringList shown;
        whenPopupOpens([&](QWidget *w) {
            auto *menu = qobject_cast<QMenu *>(w);
            QVERIFY(menu != nullptr);
            shown = entryTexts(menu);
            for (const char *t : {"Copy", "Select All", "Run Selected Text\tF4"})
                enabled.append(entry(menu, QString::fromLatin1(t))->isEnabled());
            menu->close();
        });
        QVERIFY(QMetaObject::invokeMethod(page, "showPGMContextMenu", Q_ARG(QPoint, QPoint(5, 5))));
        QCOMPARE(shown, texts);
        QCOMPARE(enabled, c.enabled);
        // A fresh menu each time.
        QVERIFY(page->outputMenu != previous);
        previous = page->outputMenu;
    }
    page->outputView->clear();
}

// Last: "Reset to Factory Layout" clears the store and closes the window,
// which first waits for the running command; then no page layout is
// written, the preferences are, and the worker thread has ended before the
// engine shut down.
void WindowTest::resetWaitsForTheRunAndWritesNoLayout() {
    CommandAction *console = window->console();
    console->consoleState = CommandAction::Running;
    bool runEnded = false;
    QTimer::singleShot(50, [&] {
        runEnded = true;
        console->consoleState = CommandAction::Idle;
    });
    bool engineUpWhenWorkerEnded = false;
    QObject::connect(
        console->workerThread, &QThread::finished, console->workerThread, [&] {
            // Still initialised: a second initialisation is refused.
            engineUpWhenWorkerEnded = MOXEL_Initialize() != 0;
        },
        Qt::DirectConnection);

    QString boxText;
    whenPopupOpens([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box != nullptr);
        boxText = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    entry(window->commandPage()->viewMenu(), QStringLiteral("Reset to Factory Layout"))->trigger();
    QCOMPARE(boxText, QStringLiteral("MOXEL must be restarted. This operation will close the application."));
    QVERIFY(runEnded);
    QVERIFY(!window->isVisible());
    delete window;
    window = nullptr;
    QVERIFY(engineUpWhenWorkerEnded);
    // Shut down: the engine initialises afresh.
    QCOMPARE(MOXEL_Initialize(), 0);
    MOXEL_Shutdown();

    QSettings ini(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                      QStringLiteral("/Orvane Systems, Inc./MOXEL.conf"),
                  QSettings::IniFormat);
    const QStringList keys = ini.allKeys();
    QVERIFY(ini.contains(MoxelPreferences::settingsPrefix() + QStringLiteral("Preferences/CmdBufferSize")));
    // The main window still writes its lists, font and page, but not its
    // geometry and tool-bar layout.
    const QString prefix = MoxelPreferences::settingsPrefix();
    const QStringList layout = {"Main/WindowPos", "Main/WindowSize", "Main/WindowState", "Main/State"};
    QVERIFY(ini.contains(prefix + QStringLiteral("Main/RunFileList")));
    for (const QString &key : keys)
        QVERIFY2((key.startsWith(prefix + "Preferences/") || key.startsWith(prefix + "Main/")) &&
                     !layout.contains(key.mid(prefix.size())),
                 qPrintable(key));
}

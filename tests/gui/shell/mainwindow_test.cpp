// The main window offscreen, with the engine in-process and builder-made
// programs: the menus and tool bars of each page, the file lists, the
// working directory, settings across a restarted window, error lines, the
// Window menus, printing to PDF and the About box. Modal boxes answer
// through scripted prompts.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QRegularExpression>
#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>
#include <functional>

#include "commandaction.h"
#include "commandpage.h"
#include "debugpage.h"
#include "editorwindow.h"
#include "helppage.h"
#include "mainwindow.h"
#include "mainwindow_tests.h"
#include "matrixeditor.h"
#include "preferences.h"
#include "scripted_prompts.h"
#include "source_document.h"
#include "moxelsymbolwindow.h"
#include "tests/gui/modal.h"
#include "tests/support/deadline.h"

namespace {

// Long enough that only a hang reaches it.
constexpr int hangMs = test_deadline::HANG_MS;

QString program(const char *name) { return QStringLiteral(CONSOLE_PROGRAM_DIR "/%1.mxc").arg(QLatin1String(name)); }

QStringList texts(const QList<QAction *> &actions) {
    QStringList t;
    for (QAction *a : actions) t.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    return t;
}

QStringList menuTitles(QMenuBar *bar) { return texts(bar->actions()); }

QMenu *menuNamed(QMenuBar *bar, const QString &title) {
    for (QAction *a : bar->actions())
        if (a->text() == title) return a->menu();
    return nullptr;
}

QAction *entryNamed(QMenu *menu, const QString &text) {
    for (QAction *a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Every object below the window, once the deferred deletions are done.
int descendants(QObject *root) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return root->findChildren<QObject *>().size();
}

bool idle(MainWindow *w) {
    return w->console()->consoleState == CommandAction::Idle && w->console()->commandQueue->isEmpty();
}

// Runs a command as Enter in the command input would, and waits for its end.
void runTyped(MainWindow *w, const QString &text) {
    w->console()->runCommand(text, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(idle(w), hangMs);
}

// The characters that the PDF's fonts map their glyphs to (the codes of
// their ToUnicode tables; the few glyph numbers among them are control
// characters).
QString pdfCharacters(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QByteArray pdf = f.readAll();
    QString chars;
    static const QRegularExpression hex(QStringLiteral("<([0-9A-Fa-f]{4})>"));
    int at = 0;
    while ((at = pdf.indexOf("beginbf", at)) >= 0) {
        const int end = pdf.indexOf("endcmap", at);
        if (end < 0) break;
        const QString table = QString::fromLatin1(pdf.mid(at, end - at));
        for (auto m = hex.globalMatch(table); m.hasNext();)
            chars.append(QChar(m.next().captured(1).toUShort(nullptr, 16)));
        at = end;
    }
    return chars;
}

}  // namespace

void MainWindowTest::initTestCase() {
    QVERIFY(files.isValid());
    window = new MainWindow({QStringLiteral("mxrun")});
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
    auto *timestamps = static_cast<QAbstractButton *>(MoxelPreferences::instance()->control("CmdTimestampEnabled"));
    timestamps->setChecked(false);
}

void MainWindowTest::cleanupTestCase() {
    delete window;
    window = nullptr;
}

void MainWindowTest::restart() {
    delete window;
    window = new MainWindow({QStringLiteral("mxrun")});
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
}

// A first start with an empty store.
void MainWindowTest::firstStartDefaults() {
    QCOMPARE(window->pos(), QPoint(200, 200));
    QCOMPARE(window->size(), QSize(800, 600));
    QVERIFY(!window->isMaximized());
    QCOMPARE(window->navigationBar()->currentIndex(), MainWindow::commandPageIndex);
    QVERIFY(window->runMenu->actions().isEmpty());
    QVERIFY(window->recentFilesMenu->actions().isEmpty());
    QCOMPARE(window->workDirBox->count(), 1);
    QCOMPARE(window->workDirBox->currentText(), QDir::currentPath());
    QCOMPARE(window->commandPage()->outputView->font().family(), MoxelPreferences::defaultFont().family());
}

// The menu bar and the File menu of each page, in one table; the pages'
// own actions stand where the pages give them.
void MainWindowTest::menusFollowThePage() {
    MainWindow *w = window;
    EditorWindow *src = w->sourcePage();
    const QStringList newOpen = texts(src->newOpenActions());
    const QStringList tail = {"&Print", "-", "&Recent Files", "-", "E&xit"};
    const struct {
        int page;
        QStringList titles;
        QStringList file;
        bool font;
        QStringList help;
    } cases[] = {
        {MainWindow::commandPageIndex, {"&File", "&Edit", "&Tools", "&View", "&Help"}, newOpen + tail, true,
         {"Goto Help", "&About MOXEL"}},
        {MainWindow::sourcePageIndex,
         {"&File", "&Edit", "&Debug", "&Tools", "&View", "&Window", "&Help"},
         newOpen + texts(src->fileMenuActions()) + tail,
         true,
         {"Goto Help", "&About MOXEL"}},
        {MainWindow::dataPageIndex,
         {"&File", "&Edit", "&Tools", "&Symbol Editor", "&View", "&Window", "&Help"},
         newOpen + QStringList{"-", "Cl&ose\tCtrl+W", "Close &All", "-"} + tail,
         false,
         {"Goto Help", "&About MOXEL"}},
        {MainWindow::debugPageIndex, {"&File", "&Edit", "&Debug", "&Tools", "&View", "&Help"}, newOpen + tail, true,
         {"Goto Help", "&About MOXEL"}},
        {MainWindow::helpPageIndex, {"&File", "&Edit", "&Tools", "&View", "&Help"}, newOpen + tail, false,
         {"&About MOXEL"}},
    };
    const QStringList genericEdit = {"&Undo", "&Redo", "-", "Cu&t", "&Copy", "&Paste"};
    for (const auto &c : cases) {
        w->activePageChanged(c.page);
        QCOMPARE(w->navigationBar()->currentIndex(), c.page);
        QMenuBar *bar = w->menuBar();
        QCOMPARE(menuTitles(bar), c.titles);
        QCOMPARE(texts(menuNamed(bar, "&File")->actions()), c.file);
        QCOMPARE(menuNamed(bar, "&File")->actions().at(c.file.indexOf("&Recent Files"))->menu(), w->recentFilesMenu);
        QCOMPARE(texts(menuNamed(bar, "&Edit")->actions()),
                 c.page == MainWindow::sourcePageIndex ? texts(src->editMenuActions()) : genericEdit);
        QStringList tools = {"&Preferences", "Change &Font", "-", "&Clear Action List", "-",
                             "Change Working Directory", "Clear Working Directory History", "-",
                             "Recent Working Directories"};
        if (!c.font) tools.removeAll("Change &Font");
        QCOMPARE(texts(menuNamed(bar, "&Tools")->actions()), tools);
        QCOMPARE(menuNamed(bar, "&View"), w->pages()[c.page]->viewMenu());
        QCOMPARE(texts(menuNamed(bar, "&Help")->actions()), c.help);
        if (QMenu *debug = menuNamed(bar, "&Debug"))
            QCOMPARE(debug->actions(), QList<QAction *>{w->debugMainAction} + w->debugPage()->toolBarActions());
        if (c.page == MainWindow::dataPageIndex) {
            QCOMPARE(menuNamed(bar, "&Window"), w->dataWindowMenu);
            QCOMPARE(menuNamed(bar, "&Symbol Editor")->actions(), w->dataPage()->toolBarActions());
        }
    }
    // The command page's tool bar.
    w->activePageChanged(MainWindow::commandPageIndex);
    QCOMPARE(texts(w->mainTools()->actions()), newOpen + QStringList({"&Print", "-", "Cu&t", "&Copy", "&Paste"}));
    w->activePageChanged(MainWindow::dataPageIndex);
    QCOMPARE(w->mainTools()->actions(), w->dataPage()->symbolToolBarActions());
    w->activePageChanged(MainWindow::commandPageIndex);
}

// An icon named for an action is there: every button of the main and run
// tool bars on every page, and every action of the pages' menus, that
// has an icon shows its picture; the command page's New and Open do.
void MainWindowTest::toolBarButtonsShowIcons() {
    MainWindow *w = window;
    auto shown = [](QAction *a) { return a->icon().isNull() || !a->icon().pixmap(QSize(24, 24)).isNull(); };
    for (int page = 0; page < w->pages().size(); ++page) {
        w->activePageChanged(page);
        for (QToolBar *bar : {w->mainTools(), w->findChild<QToolBar *>(QStringLiteral("runToolBar"))})
            for (QAction *a : bar->actions())
                QVERIFY2(shown(a), qPrintable(QString::number(page) + QLatin1Char(' ') + a->text()));
    }
    const QList<QAction *> named = w->sourcePage()->toolBarActions() + w->sourcePage()->fileMenuActions() +
                                   w->dataPage()->toolBarActions() + w->debugPage()->toolBarActions();
    for (QAction *a : named) QVERIFY2(shown(a), qPrintable(a->text()));
    w->activePageChanged(MainWindow::commandPageIndex);
    const QList<QAction *> first = w->mainTools()->actions().mid(0, 2);
    QCOMPARE(texts(first), QStringList({"&New", "&Open..."}));
    for (QAction *a : first) QVERIFY2(!a->icon().isNull() && shown(a), qPrintable(a->text()));
}

// Fifty page changes double nothing and leave no menu or separator behind.
void MainWindowTest::pageSwitchesLeaveNothingBehind() {
    MainWindow *w = window;
    // The first visit of a page may make what it keeps from then on.
    for (int i = 0; i < w->pages().size(); ++i) w->activePageChanged(i);
    w->activePageChanged(MainWindow::commandPageIndex);
    const int children = w->children().size();
    const int all = descendants(w);
    const QStringList titles = menuTitles(w->menuBar());
    const int toolBarEntries = w->mainTools()->actions().size();
    for (int i = 0; i < 50; ++i) w->activePageChanged((i + 1) % w->pages().size());
    w->activePageChanged(MainWindow::commandPageIndex);
    QCOMPARE(w->children().size(), children);
    QCOMPARE(descendants(w), all);
    QCOMPARE(menuTitles(w->menuBar()), titles);
    QCOMPARE(w->mainTools()->actions().size(), toolBarEntries);
    QCOMPARE(texts(menuNamed(w->menuBar(), "&File")->actions()).count("E&xit"), 1);
}

// An undocked page's window gets the menus of its page, without the
// main window's file actions.
void MainWindowTest::undockedPageHasItsOwnMenus() {
    MoxelPage *data = window->pages()[MainWindow::dataPageIndex];
    const QStringList mainTitles = menuTitles(window->menuBar());
    data->dockToggle()->click();
    QVERIFY(!data->isDocked());
    QMenuBar *bar = data->window()->menuBar();
    QCOMPARE(menuTitles(bar),
             (QStringList{"&File", "&Edit", "&Tools", "&Symbol Editor", "&View", "&Window", "&Help"}));
    QCOMPARE(texts(menuNamed(bar, "&File")->actions()), (QStringList{"-", "&Recent Files", "-", "E&xit"}));
    QCOMPARE(menuNamed(bar, "&Window"), window->dataWindowMenu);
    QCOMPARE(menuNamed(bar, "&View"), data->viewMenu());
    QCOMPARE(menuTitles(window->menuBar()), mainTitles);
    data->dockToggle()->click();
    QVERIFY(data->isDocked());
}

// F5 runs the main file on the page in front; F5, F6 and F7 with an empty
// run list do nothing.
void MainWindowTest::mainFileKeys() {
    MainWindow *w = window;
    w->clearActionList();
    QSignalSpy commands(w->console(), &CommandAction::executeMoxelCmd);
    for (Qt::Key key : {Qt::Key_F5, Qt::Key_F6, Qt::Key_F7}) QTest::keyClick(w, key);
    QCOMPARE(commands.size(), 0);
    w->addFileToRunList(program("mark"));
    w->activePageChanged(MainWindow::helpPageIndex);
    QTest::keyClick(w, Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(idle(w), hangMs);
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.first().at(0).toString(), "run " + program("mark"));
    w->activePageChanged(MainWindow::commandPageIndex);
    w->clearActionList();
}

void MainWindowTest::printOnlyWherePagesPrint() {
    ScriptedPrompts prompts;  // cancels every print dialog
    for (int page : {MainWindow::dataPageIndex, MainWindow::helpPageIndex}) {
        window->activePageChanged(page);
        window->printAction->trigger();
        QVERIFY(prompts.asked.isEmpty());
    }
    window->activePageChanged(MainWindow::commandPageIndex);
    window->printAction->trigger();
    QCOMPARE(prompts.asked, QStringList{"Print Document"});
}

// Run, Debug, Edit and Stop in this order on every page; Stop only while a
// command runs, Debug never.
void MainWindowTest::runToolBar() {
    MainWindow *w = window;
    const QStringList order = {"Run &Main File", "Debug &Main File", "Edit &Main File", "&Stop Program"};
    for (int page = 0; page < w->pages().size(); ++page) {
        w->activePageChanged(page);
        QCOMPARE(texts(w->runTools()->actions()), order);
    }
    w->activePageChanged(MainWindow::commandPageIndex);
    QCOMPARE(w->runActions(), w->runTools()->actions());
    QVERIFY(!w->stopAction->isEnabled());
    QVERIFY(!w->debugMainAction->isEnabled());
    QVERIFY(w->runMainAction->isEnabled());
    QList<bool> whileRunning;
    const auto seen = connect(w->console(), &CommandAction::executeMoxelCmd, this, [&] {
        whileRunning = {w->runMainAction->isEnabled(), w->stopAction->isEnabled()};
    });
    runTyped(w, QStringLiteral("run ") + program("mark"));
    disconnect(seen);
    QCOMPARE(whileRunning, (QList<bool>{false, true}));
    QVERIFY(!w->stopAction->isEnabled());
    QVERIFY(w->runMainAction->isEnabled());
    QVERIFY(!w->debugMainAction->isEnabled());
    w->clearActionList();
}

void MainWindowTest::runListEdgeCases() {
    MainWindow *w = window;
    auto file = [this](int i) {
        const QString name = files.filePath(QStringLiteral("p%1.mxc").arg(i));
        QFile f(name);
        if (!f.exists()) {
            f.open(QIODevice::WriteOnly);
            f.close();
        }
        return name;
    };
    auto runList = [w] { return texts(w->runMenu->actions()); };
    w->clearActionList();
    QSignalSpy commands(w->console(), &CommandAction::executeMoxelCmd);

    // F5 with an empty list does nothing.
    w->runMainFile();
    QCOMPARE(commands.size(), 0);
    QVERIFY(w->console()->commandQueue->isEmpty());

    w->addFileToRunList(file(1));
    QCOMPARE(runList(), QStringList{file(1)});
    QCOMPARE(w->runMainAction->toolTip(), file(1) + " (F5)");
    QCOMPARE(w->debugMainAction->toolTip(), file(1) + " (F6)");
    QCOMPARE(w->editMainAction->toolTip(), file(1) + " (F7)");
    // A run of the only entry changes nothing, not even the tool tips.
    w->runMainAction->setToolTip("unchanged");
    w->addFileToRunList(file(1));
    QCOMPARE(runList(), QStringList{file(1)});
    QCOMPARE(w->runMainAction->toolTip(), QStringLiteral("unchanged"));
    // A file that does not exist is not entered.
    w->addFileToRunList(files.filePath("missing.mxc"));
    QCOMPARE(runList(), QStringList{file(1)});

    w->addFileToRunList(file(2));
    w->addFileToRunList(file(3));
    QCOMPARE(runList(), (QStringList{file(3), file(2), file(1)}));
    // A lower entry moves to the top.
    w->addFileToRunList(file(1));
    QCOMPARE(runList(), (QStringList{file(1), file(3), file(2)}));
    QCOMPARE(w->runMainAction->toolTip(), file(1) + " (F5)");

    // The 22nd file drops the last: 21 stay.
    w->clearActionList();
    for (int i = 1; i <= 22; ++i) w->addFileToRunList(file(i));
    QCOMPARE(runList().size(), 21);
    QCOMPARE(runList().first(), file(22));
    QCOMPARE(runList().last(), file(2));

    // F5 runs the main file without touching the input or the history.
    const int history = w->console()->history->size();
    w->runMainFile();
    QTRY_VERIFY_WITH_TIMEOUT(idle(w), hangMs);
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.takeFirst().at(0).toString(), "run " + file(22));
    QCOMPARE(w->console()->history->size(), history);

    // Clearing empties the three lists and keeps the tool tips.
    w->clearActionList();
    QVERIFY(w->runMenu->actions().isEmpty());
    QVERIFY(w->debugMenu->actions().isEmpty());
    QVERIFY(w->editMenu->actions().isEmpty());
    QCOMPARE(w->runMainAction->toolTip(), file(22) + " (F5)");
    w->runMainFile();
    w->debugMainFile();
    w->editMainFile();
    QCOMPARE(commands.size(), 0);
}

// The debug and edit lists copy the run list; on the source page they end
// in the entries for the active document, and the Run menu does when shown.
void MainWindowTest::debugAndEditListsCopyTheRunList() {
    MainWindow *w = window;
    w->clearActionList();
    const QString a = program("mark"), b = program("ask");
    w->addFileToRunList(a);
    w->addFileToRunList(b);
    QCOMPARE(texts(w->debugMenu->actions()), (QStringList{b, a}));
    QCOMPARE(texts(w->editMenu->actions()), (QStringList{b, a}));
    w->activePageChanged(MainWindow::sourcePageIndex);
    w->createDebugEditMenu();
    QCOMPARE(texts(w->debugMenu->actions()), (QStringList{b, a, MainWindow::currentFileDebugEntry}));
    QCOMPARE(texts(w->editMenu->actions()), (QStringList{b, a, MainWindow::addToListEntry}));
    w->modifyRunMenuShow();
    w->modifyRunMenuShow();
    QCOMPARE(texts(w->runMenu->actions()), (QStringList{b, a, MainWindow::currentFileRunEntry}));
    // Choosing the document entries without a saved active document does
    // nothing.
    QSignalSpy commands(w->console(), &CommandAction::executeMoxelCmd);
    w->runFileFromMenu(w->runMenu->actions().last());
    QCOMPARE(commands.size(), 0);
    QCOMPARE(texts(w->runMenu->actions()).first(), b);
    // Choosing a listed file makes it the main file.
    w->editFileFromMenu(w->editMenu->actions().at(1));
    QCOMPARE(texts(w->runMenu->actions()).first(), a);
    QCOMPARE(w->editMainAction->toolTip(), a + " (F7)");
    // The document entries are never saved.
    w->activePageChanged(MainWindow::commandPageIndex);
    w->modifyRunMenuShow();
    QVERIFY(!texts(w->runMenu->actions()).contains(MainWindow::currentFileRunEntry));
    w->createDebugEditMenu();
    QCOMPARE(texts(w->editMenu->actions()), (QStringList{a, b}));
    w->clearActionList();
}

void MainWindowTest::recentFiles() {
    MainWindow *w = window;
    // Files the source page opened in earlier cases are on the list.
    w->sourcePage()->closeAllWindows();
    for (QAction *a : w->recentFilesMenu->actions()) w->recentFilesMenu->removeAction(a);
    for (const char *f : {"A", "B", "C"}) w->addFileToRecentList(QString::fromLatin1(f));
    QCOMPARE(texts(w->recentFilesMenu->actions()), (QStringList{"C", "B", "A"}));
    w->openRecentFile(w->recentFilesMenu->actions().last());
    QCOMPARE(texts(w->recentFilesMenu->actions()), (QStringList{"A", "C", "B"}));
    w->addFileToRecentList("B");
    QCOMPARE(texts(w->recentFilesMenu->actions()), (QStringList{"B", "A", "C"}));
    // The source page reports the files it opens.
    emit w->sourcePage()->openingFile("D");
    QCOMPARE(texts(w->recentFilesMenu->actions()).first(), QStringLiteral("D"));
}

// A console "run" of an existing file puts it on top of the run list; one of
// an unknown file does not.
void MainWindowTest::consoleRunEntersTheRunList() {
    MainWindow *w = window;
    w->clearActionList();
    runTyped(w, "run " + program("mark"));
    QCOMPARE(texts(w->runMenu->actions()), QStringList{program("mark")});
    runTyped(w, "run " + files.filePath("nothing.mxc"));
    QCOMPARE(texts(w->runMenu->actions()), QStringList{program("mark")});
    w->clearActionList();
}

void MainWindowTest::workingDirectoryHistory() {
    MainWindow *w = window;
    QComboBox *box = w->workDirBox;
    const QString start = QDir::currentPath();
    auto items = [box] {
        QStringList t;
        for (int i = 0; i < box->count(); ++i) t.append(box->itemText(i));
        return t;
    };
    QDir root(files.path());
    QStringList dirs;
    for (int i = 1; i <= 11; ++i) {
        root.mkpath(QStringLiteral("d%1").arg(i));
        dirs.append(QDir(root.filePath(QStringLiteral("d%1").arg(i))).canonicalPath());
    }
    w->clearWorkingDirectoryList();
    QCOMPARE(items(), QStringList{start});
    // A new directory goes on top and becomes current.
    w->setWorkingDirectory(dirs[0]);
    QCOMPARE(items(), (QStringList{dirs[0], start}));
    QCOMPARE(box->currentText(), dirs[0]);
    QCOMPARE(QDir::currentPath(), dirs[0]);
    // A listed one moves to the bottom and becomes current.
    w->setWorkingDirectory(start);
    QCOMPARE(items(), (QStringList{dirs[0], start}));
    w->setWorkingDirectory(dirs[0]);
    QCOMPARE(items(), (QStringList{start, dirs[0]}));
    QCOMPARE(box->currentIndex(), 1);
    // The eleventh drops the bottom entry.
    for (int i = 1; i < 11; ++i) w->setWorkingDirectory(dirs[i]);
    QCOMPARE(box->count(), 10);
    QCOMPARE(items().first(), dirs[10]);
    QVERIFY(!items().contains(dirs[0]));
    QCOMPARE(QDir::currentPath(), dirs[10]);
    // The box widens for a long name and never narrows.
    const QString longDir = root.filePath(QString(120, QLatin1Char('w')));
    root.mkpath(longDir);
    const int before = box->width();
    w->setWorkingDirectory(longDir);
    const int wide = box->width();
    QVERIFY(wide > before);
    w->setWorkingDirectory(dirs[1]);
    QCOMPARE(box->width(), wide);
    // The dialog: a cancel changes nothing, a choice is taken.
    ScriptedPrompts prompts;
    prompts.directories = QStringList{QString(), dirs[2]};
    w->changeWorkDirAction->trigger();
    QCOMPARE(box->currentText(), dirs[1]);
    w->changeWorkDirAction->trigger();
    QCOMPARE(box->currentText(), dirs[2]);
    QCOMPARE(prompts.asked.last(), "Open Directory|" + dirs[1]);
    // A directory deleted since: the box, then an empty current item.
    root.mkpath("gone");
    const QString gone = QDir(root.filePath("gone")).canonicalPath();
    root.rmdir("gone");
    w->setWorkingDirectory(gone);
    QCOMPARE(prompts.messages, QStringList{"3|Error|Could not set current working directory to: "});
    QCOMPARE(box->currentText(), QString());
    // The menu lists the box; clearing keeps the current directory only.
    w->setWorkingDirectory(dirs[3]);
    w->createWorkDirMenu();
    QCOMPARE(texts(w->recentWorkDirMenu->actions()), items());
    w->setWorkDirFromMenu(w->recentWorkDirMenu->actions().first());
    QCOMPARE(box->currentText(), items().last());
    const QString current = box->currentText();
    w->clearWorkingDirectoryList();
    QCOMPARE(items(), QStringList{current});
    QCOMPARE(box->width(), wide);
    w->setWorkingDirectory(start);
}

// A program that changes the directory leaves it current in the box.
void MainWindowTest::workingDirectoryFromAProgram() {
    MainWindow *w = window;
    const QString start = QDir::currentPath();
    runTyped(w, "run " + program("changedir"));
    QCOMPARE(QDir::currentPath(), QStringLiteral("/tmp"));
    QCOMPARE(w->workDirBox->currentText(), QStringLiteral("/tmp"));
    w->setWorkingDirectory(start);
    QCOMPARE(QDir::currentPath(), start);
}

void MainWindowTest::changeFontReachesEveryView() {
    MainWindow *w = window;
    ScriptedPrompts prompts;
    const QFont before = w->commandPage()->outputView->font();
    w->fontAction->trigger();  // cancelled
    QCOMPARE(w->commandPage()->outputView->font(), before);
    QCOMPARE(prompts.lastInitialFont, before);
    QFont chosen(QStringLiteral("DejaVu Sans Mono"), 17);
    prompts.fonts = {chosen};
    w->fontAction->trigger();
    for (MoxelPage *page : w->pages()) {
        QCOMPARE(page->errors()->font().family(), chosen.family());
        QCOMPARE(page->errors()->font().pointSize(), 17);
        QCOMPARE(page->input()->lexer()->font(0).family(), chosen.family());
        QCOMPARE(page->input()->lexer()->font(0).pointSize(), 17);
    }
    for (QsciScintilla *view : {w->commandPage()->outputView, w->sourcePage()->outputView}) {
        QCOMPARE(view->font().family(), chosen.family());
        QCOMPARE(view->font().pointSize(), 17);
    }
}

// Apply on a preferences page reaches the open pages at once; OK applies
// every page.
void MainWindowTest::appliedPreferencesReachThePages() {
    MainWindow *w = window;
    MoxelPreferences *p = MoxelPreferences::instance();
    const QColor keywords(0x12, 0x34, 0x56);
    MoxelPreferences::setColorButton(p->control("SrcColorKeywords"), keywords.name());
    p->pageStack->setCurrentIndex(MoxelPreferences::sourcePrefPageIndex);
    p->applyButton->click();
    for (MoxelPage *page : w->pages()) QCOMPARE(page->input()->lexer()->color(5), keywords);
    QCOMPARE(w->debugPage()->sourceView->lexer()->color(5), keywords);

    // The page tabs follow the General page's Apply; Tools -> Preferences
    // and OK apply everything.
    auto *top = static_cast<QAbstractButton *>(p->control("CmdNavTabPosTop"));
    auto *left = static_cast<QAbstractButton *>(p->control("CmdNavTabPosLeft"));
    QVERIFY(top != nullptr && left != nullptr);
    top->setChecked(true);
    p->pageStack->setCurrentIndex(MoxelPreferences::commandPrefPageIndex);
    p->applyButton->click();
    QCOMPARE(w->navigationBar()->tabPosition(), QTabWidget::West);
    const QColor numbers(0x65, 0x43, 0x21);
    MoxelPreferences::setColorButton(p->control("SrcColorNumbers"), numbers.name());
    bool shown = false;
    whenModalOpens([&](QWidget *dialog) {
        shown = dialog == p;
        p->okButton->click();
    });
    w->preferencesAction->trigger();
    QVERIFY(shown);
    QCOMPARE(w->navigationBar()->tabPosition(), QTabWidget::North);
    for (MoxelPage *page : w->pages()) QCOMPARE(page->input()->lexer()->color(4), numbers);
    left->setChecked(true);
    p->pageStack->setCurrentIndex(MoxelPreferences::generalPrefPageIndex);
    p->applyButton->click();
    QCOMPARE(w->navigationBar()->tabPosition(), QTabWidget::West);
}

void MainWindowTest::errorLines_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("symbol");
    const QString prog = QStringLiteral("C:\\work\\prog.mxs");
    QTest::newRow("full report") << prog + "(12) : error M0009 : Undefined symbol" << true << prog << 12 << "";
    QTest::newRow("short form") << "Line 7 in " + prog << true << prog << 7 << "";
    QTest::newRow("short form, lower-case l") << "line 7 in " + prog << true << prog << 7 << "";
    QTest::newRow("undefined symbol") << "    " + QStringLiteral("mysym").leftJustified(32) + "   " + prog + "(40)"
                                      << true << prog << 40 << "mysym";
    QTest::newRow("no parentheses") << "Program execute failed" << false << "" << 0 << "";
    QTest::newRow("message ends in )") << prog + "(12) : error M0123 : Bad argument (x)" << false << "" << 0 << "";
    QTest::newRow("short form without a number") << "Line seven in " + prog << false << "" << 0 << "";
    QTest::newRow("empty") << "" << false << "" << 0 << "";
}

// A line that names a place opens the source page; others change nothing.
void MainWindowTest::errorLines() {
    QFETCH(QString, line);
    QFETCH(bool, opens);
    QString file, symbol;
    int number = 0;
    QCOMPARE(MainWindow::errorLineTarget(line, &file, &number, &symbol), opens);
    if (opens) {
        QTEST(file, "file");
        QTEST(number, "number");
        QTEST(symbol, "symbol");
    }
    window->activePageChanged(MainWindow::dataPageIndex);
    QListWidgetItem item(line);
    window->handleErrorListEvent(&item);
    QCOMPARE(window->navigationBar()->currentIndex(),
             opens ? MainWindow::sourcePageIndex : MainWindow::dataPageIndex);
    window->activePageChanged(MainWindow::commandPageIndex);
}

// Two adjacent lines deleted on one page go from every page.
void MainWindowTest::adjacentErrorLinesDeletedEverywhere() {
    window->clearMoxelPageErrorList();
    for (const char *text : {"a\n", "b\n", "c\n", "d\n"}) window->updateMoxelPageErrorList(QString::fromLatin1(text));
    QListWidget *list = window->pages()[MainWindow::sourcePageIndex]->errors();
    list->clearSelection();
    list->item(1)->setSelected(true);
    list->item(2)->setSelected(true);
    window->deleteSelectedErrorItems(list);
    for (MoxelPage *page : window->pages()) {
        QCOMPARE(page->errors()->count(), 2);
        QCOMPARE(page->errors()->item(0)->text(), QStringLiteral("a"));
        QCOMPARE(page->errors()->item(1)->text(), QStringLiteral("d"));
    }
    // With none selected nothing goes.
    list->clearSelection();
    window->deleteSelectedErrorItems(list);
    QCOMPARE(window->pages()[MainWindow::helpPageIndex]->errors()->count(), 2);
    window->clearMoxelPageErrorList();
}

// The Window menus: the split actions, enabled only with windows open, then
// the windows numbered, the first nine with their digit as accelerator.
void MainWindowTest::windowMenus() {
    MainWindow *w = window;
    w->sourcePage()->closeAllWindows();
    w->activePageChanged(MainWindow::sourcePageIndex);
    QMenu *source = menuNamed(w->menuBar(), "&Window");
    QVERIFY(source != nullptr);
    emit source->aboutToShow();
    QCOMPARE(texts(source->actions()), (QStringList{"Split Horizontally", "Split Vertically", "Remove Split", "-"}));
    for (QAction *a : source->actions().mid(0, 3)) QVERIFY(!a->isEnabled());
    w->activePageChanged(MainWindow::commandPageIndex);
    runTyped(w, "run " + program("globals"));
    MatrixEditor *data = w->dataPage();
    for (int i = 1; i <= 11; ++i) data->addNewTable(QStringLiteral("g%1").arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(MatrixEditor::symbolDocks.size(), 11, hangMs);
    emit w->dataWindowMenu->aboutToShow();
    const QList<QAction *> entries = w->dataWindowMenu->actions();
    QCOMPARE(entries.size(), 4 + 11);
    for (QAction *a : entries.mid(0, 3)) QVERIFY(a->isEnabled());
    QCOMPARE(entries[3 + 1]->text(), QStringLiteral("&1 g1"));
    QCOMPARE(entries[3 + 9]->text(), QStringLiteral("&9 g9"));
    QCOMPARE(entries[3 + 10]->text(), QStringLiteral("10 g10"));
    QCOMPARE(entries[3 + 11]->text(), QStringLiteral("11 g11"));
    int checked = 0;
    for (int i = 0; i < 11; ++i) {
        QAction *a = entries[4 + i];
        QVERIFY(a->isCheckable());
        if (a->isChecked()) {
            ++checked;
            QCOMPARE(static_cast<QWidget *>(MatrixEditor::symbolDocks[i]),
                     static_cast<QWidget *>(MatrixEditor::activeSymbolDock));
        }
    }
    QCOMPARE(checked, 1);
    // Choosing an entry activates its window.
    entries[4 + 2]->trigger();
    QCOMPARE(MatrixEditor::activeSymbolDock, MatrixEditor::symbolDocks[2]);
    data->closeAllWindows();
    QTRY_VERIFY_WITH_TIMEOUT(MatrixEditor::symbolDocks.isEmpty(), hangMs);
    emit w->dataWindowMenu->aboutToShow();
    QCOMPARE(w->dataWindowMenu->actions().size(), 4);
    for (QAction *a : w->dataWindowMenu->actions().mid(0, 3)) QVERIFY(!a->isEnabled());
}

// Printing the selection prints only its lines; without a selection the
// dialog does not offer it.
void MainWindowTest::printSelection() {
    MainWindow *w = window;
    QsciScintilla *view = w->commandPage()->outputView;
    QString text;
    for (int i = 0; i < 120; ++i)
        text += i >= 50 && i < 53 ? QStringLiteral("QQQQ 1111\n") : QStringLiteral("ZZZZ 7777\n");
    view->setText(text);
    ScriptedPrompts prompts;
    prompts.printTo = files.filePath("whole.pdf");
    w->printDocument(view);
    QCOMPARE(prompts.selectionOffered, QList<bool>{false});
    const QString whole = pdfCharacters(prompts.printTo);
    for (QChar c : QStringLiteral("QZ17")) QVERIFY2(whole.contains(c), qPrintable(whole));

    view->setSelection(50, 2, 52, 3);
    prompts.printTo = files.filePath("selection.pdf");
    prompts.printSelection = true;
    w->activePageChanged(MainWindow::commandPageIndex);
    w->printAction->trigger();
    QCOMPARE(prompts.selectionOffered, (QList<bool>{false, true}));
    const QString selected = pdfCharacters(prompts.printTo);
    QVERIFY2(selected.contains(QLatin1Char('Q')) && selected.contains(QLatin1Char('1')), qPrintable(selected));
    QVERIFY2(!selected.contains(QLatin1Char('Z')) && !selected.contains(QLatin1Char('7')),
             selected.toUtf8().toHex().constData());
    view->clear();
}

void MainWindowTest::aboutBox() {
    ScriptedPrompts prompts;
    window->aboutMoxel();
    QCOMPARE(prompts.abouts.size(), 1);
    const QString about = prompts.abouts.first();
    QVERIFY(about.startsWith(QStringLiteral("MOXEL 11|<p align='center'>")));
    QVERIFY(about.contains(QStringLiteral("<b>Kernel Rev</b>: 11.0.22 build 2596")));
    // The Help menu's entry shows it too.
    entryNamed(menuNamed(window->menuBar(), "&Help"), "&About MOXEL")->trigger();
    QCOMPARE(prompts.abouts.size(), 2);
}

// The lists, the history, the working directories and the font come back
// after a restart, in the same order.
void MainWindowTest::listsAndHistoryComeBackAfterARestart() {
    MainWindow *w = window;
    // The source page's open files would come back and enter the recent files.
    w->sourcePage()->closeAllWindows();
    w->clearActionList();
    for (QAction *a : w->recentFilesMenu->actions()) w->recentFilesMenu->removeAction(a);
    const QStringList runs = {program("mark"), program("ask"), program("key")};
    for (auto it = runs.crbegin(); it != runs.crend(); ++it) w->addFileToRunList(*it);
    for (const char *f : {"C", "B", "A"}) w->addFileToRecentList(QString::fromLatin1(f));
    *w->console()->history = QStringList{"x = 1", "y = 2"};
    QDir root(files.path());
    root.mkpath("w1");
    root.mkpath("w2");
    const QString w1 = QDir(root.filePath("w1")).canonicalPath(), w2 = QDir(root.filePath("w2")).canonicalPath();
    const QString start = QDir::currentPath();
    w->clearWorkingDirectoryList();
    w->setWorkingDirectory(w1);
    w->setWorkingDirectory(w2);
    w->setWorkingDirectory(w1);  // current, at the bottom
    QStringList dirs;
    for (int i = 0; i < w->workDirBox->count(); ++i) dirs.append(w->workDirBox->itemText(i));
    QCOMPARE(dirs, (QStringList{w2, start, w1}));
    ScriptedPrompts prompts;
    QFont chosen(QStringLiteral("DejaVu Sans Mono"), 13);
    prompts.fonts = {chosen};
    w->fontAction->trigger();
    w->move(240, 160);
    QTRY_COMPARE_WITH_TIMEOUT(w->pos(), QPoint(240, 160), hangMs);
    w->resize(700, 500);
    const QSize size = w->size();

    restart();
    w = window;
    QCOMPARE(texts(w->runMenu->actions()), runs);
    QCOMPARE(texts(w->debugMenu->actions()), runs);
    QCOMPARE(w->runMainAction->toolTip(), runs.first() + " (F5)");
    QCOMPARE(texts(w->recentFilesMenu->actions()), (QStringList{"A", "B", "C"}));
    QCOMPARE(*w->console()->history, (QStringList{"x = 1", "y = 2"}));
    QCOMPARE(w->commandPage()->historyList->count(), 2);
    dirs.clear();
    for (int i = 0; i < w->workDirBox->count(); ++i) dirs.append(w->workDirBox->itemText(i));
    QCOMPARE(w->workDirBox->currentText(), w1);
    QCOMPARE(QDir::currentPath(), w1);
    QVERIFY(dirs.contains(w2) && dirs.contains(start) && dirs.contains(w1));
    QCOMPARE(w->commandPage()->outputView->font().family(), chosen.family());
    QCOMPARE(w->commandPage()->outputView->font().pointSize(), 13);
    QCOMPARE(w->pages()[MainWindow::helpPageIndex]->errors()->font().pointSize(), 13);
    QCOMPARE(w->pos(), QPoint(240, 160));
    QCOMPARE(w->size(), size);
    w->setWorkingDirectory(start);
}

void MainWindowTest::savedPageIndex_data() {
    QTest::addColumn<QVariant>("saved");
    QTest::addColumn<int>("page");
    QTest::newRow("3: the debug page") << QVariant(3) << MainWindow::debugPageIndex;
    QTest::newRow("not a number: the command page")
        << QVariant(QStringLiteral("three")) << MainWindow::commandPageIndex;
}

// The saved page comes to the front at the next start.
void MainWindowTest::savedPageIndex() {
    QFETCH(QVariant, saved);
    // Written over what the window writes when it goes.
    delete window;
    window = nullptr;
    {
        const auto settings = MoxelPreferences::createSettings();
        settings->setValue(MoxelPreferences::settingsPrefix() + "Main/NavIndex", saved);
    }
    window = new MainWindow({QStringLiteral("mxrun")});
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
    QTEST(window->navigationBar()->currentIndex(), "page");
    QTEST(window->currentPage(), "page");
    window->activePageChanged(MainWindow::commandPageIndex);
}

// A stored layout that makes the debugger's breakpoint dock a sliver (as
// one written by an older run) gives way to a width that shows its
// entries; so does the layout written by a run that never showed the page.
void MainWindowTest::breakpointDockKeepsAUsableWidth() {
    delete window;
    window = nullptr;
    {
        QMainWindow area;
        area.setCentralWidget(new QWidget);
        auto *dock = new QDockWidget(QStringLiteral("Breakpoints"), &area);
        dock->setObjectName(QStringLiteral("dbgBreakpointDock"));
        dock->setWidget(new QListWidget);
        dock->widget()->setMinimumSize(1, 1);
        area.addDockWidget(Qt::LeftDockWidgetArea, dock);
        area.resize(800, 600);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area, hangMs));
        area.resizeDocks({dock}, {60}, Qt::Horizontal);
        QTRY_VERIFY_WITH_TIMEOUT(dock->width() <= 70, hangMs);
        const auto settings = MoxelPreferences::createSettings();
        settings->setValue(MoxelPreferences::settingsPrefix() + "debugwindow/PageState", area.saveState(0));
        settings->setValue(MoxelPreferences::settingsPrefix() + "Main/NavIndex", MainWindow::commandPageIndex);
    }
    // One run that never shows the debug page writes its layout back; the
    // next one shows it.
    for (int run = 0; run < 2; ++run) {
        delete window;
        window = new MainWindow({QStringLiteral("mxrun")});
        window->show();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
    }
    window->activePageChanged(MainWindow::debugPageIndex);
    DebugPage *debug = window->debugPage();
    const int usable = debug->breakpointList->fontMetrics().horizontalAdvance(QStringLiteral(" active: <none>"));
    QTRY_VERIFY2_WITH_TIMEOUT(debug->breakpointList->viewport()->width() >= usable,
                              qPrintable(QString::number(debug->breakpointDock->width())), hangMs);
    window->activePageChanged(MainWindow::commandPageIndex);
}

// A restart reopens a document that takes the focus; Ctrl and a digit
// pressed before the window is active (before any click) switch pages and
// type nothing into it, and Ctrl+digit that no page has is not typed either.
void MainWindowTest::pageKeysNeverTypeIntoADocument() {
    const QString file = files.filePath(QStringLiteral("dbgp.mxs"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("proc f(x);\n  retp(x);\nendp;\n");
    }
    delete window;
    {
        const auto settings = MoxelPreferences::createSettings();
        settings->setValue(MoxelPreferences::settingsPrefix() + "Editor/OpenFileList", QStringList{file});
        settings->setValue(MoxelPreferences::settingsPrefix() + "Main/NavIndex", MainWindow::sourcePageIndex);
    }
    window = new MainWindow({QStringLiteral("mxrun")});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window, hangMs));
    EditorWindow *src = window->sourcePage();
    QTRY_VERIFY_WITH_TIMEOUT(src->activeDocument() != nullptr, hangMs);
    SourceDocument *doc = src->activeDocument();
    const QString text = doc->text();
    QVERIFY(text.startsWith(QStringLiteral("proc")));
    // Another window is the active one: the main window's shortcuts are
    // out of reach, as before the first click.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QVERIFY(QTest::qWaitForWindowActive(&other, hangMs));
    QVERIFY(!window->isActiveWindow());
    doc->setFocus();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int page;
    } keys[] = {
        {Qt::Key_4, Qt::ControlModifier, MainWindow::debugPageIndex},
        {Qt::Key_2, Qt::ControlModifier, MainWindow::sourcePageIndex},
        {Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier, MainWindow::commandPageIndex},
        {Qt::Key_2, Qt::ControlModifier, MainWindow::sourcePageIndex},
        {Qt::Key_9, Qt::ControlModifier, MainWindow::sourcePageIndex},
    };
    for (const auto &k : keys) {
        QTest::keyClick(doc, k.key, k.modifiers);
        QCOMPARE(window->navigationBar()->currentIndex(), k.page);
        QCOMPARE(doc->text(), text);
        QVERIFY(!doc->isModified());
    }
    window->activePageChanged(MainWindow::commandPageIndex);
    {
        const auto settings = MoxelPreferences::createSettings();
        settings->remove(MoxelPreferences::settingsPrefix() + "Editor/OpenFileList");
    }
    restart();
}

void MainWindowTest::resetCancelledChangesNothing() {
    ScriptedPrompts prompts;
    prompts.buttonAnswers = {QMessageBox::Cancel};
    {
        const auto settings = MoxelPreferences::createSettings();
        settings->setValue(MoxelPreferences::settingsPrefix() + "Main/Sentinel", 1);
    }
    entryNamed(window->commandPage()->viewMenu(), "Reset to Factory Layout")->trigger();
    QCOMPARE(prompts.messages,
             QStringList{"1|MOXEL 11|MOXEL must be restarted. This operation will close the application."});
    QVERIFY(window->isVisible());
    QVERIFY(!CommandAction::settingsReset);
    const auto settings = MoxelPreferences::createSettings();
    QVERIFY(settings->contains(MoxelPreferences::settingsPrefix() + "Main/Sentinel"));
}

// Reset accepted, then a restart: the default layout with every page docked,
// while the history, the lists and the font are kept.
void MainWindowTest::resetKeepsListsAndFontButNotLayout() {
    MainWindow *w = window;
    w->clearActionList();
    w->addFileToRunList(program("mark"));
    w->addFileToRecentList("R");
    const QStringList recent = texts(w->recentFilesMenu->actions());
    *w->console()->history = QStringList{"kept"};
    ScriptedPrompts prompts;
    prompts.fonts = {QFont(QStringLiteral("DejaVu Sans Mono"), 15)};
    w->fontAction->trigger();
    w->move(260, 180);
    QTRY_COMPARE_WITH_TIMEOUT(w->pos(), QPoint(260, 180), hangMs);
    MoxelPage *data = w->pages()[MainWindow::dataPageIndex];
    data->dockToggle()->click();
    QVERIFY(!data->isDocked());
    data->saveWindowSettings();

    entryNamed(w->commandPage()->viewMenu(), "Reset to Factory Layout")->trigger();
    QVERIFY(CommandAction::settingsReset);
    QVERIFY(!w->isVisible());
    restart();
    CommandAction::settingsReset = false;
    w = window;
    QCOMPARE(w->pos(), QPoint(200, 200));
    QCOMPARE(w->size(), QSize(800, 600));
    for (MoxelPage *page : w->pages()) QVERIFY(page->isDocked());
    QCOMPARE(texts(w->runMenu->actions()), QStringList{program("mark")});
    QCOMPARE(texts(w->recentFilesMenu->actions()), recent);
    QCOMPARE(recent.first(), QStringLiteral("R"));
    QCOMPARE(*w->console()->history, QStringList{"kept"});
    QCOMPARE(w->commandPage()->outputView->font().pointSize(), 15);
}

// The main window in a real window under Xvfb, driven by real key and mouse
// events (xdotool), with settings that saved the Debug page as the current
// one:
// - at the start and after every page change, by its key or its tab, the
//   shown page's command input has the focus, so that typed text (blanks
//   too) lands there and no button takes it;
// - "run", "debug" and "edit" typed into the console all put their file at
//   the top of the run list, which the Debug and Edit lists copy and the
//   settings keep;
// - an open table keeps the cell size that Preferences > Data gave it when
//   a run reloads it; "Saving Symbol m ..." goes once the save has ended;
//   saving a table whose symbol a later run removed says that the symbol
//   does not exist.
// - Delete on a cell that it changes marks the table out of sync and
//   modified, in string arrays (their first strings too), matrices and
//   sparse matrices; one whose value it leaves as it was does not.
// The screenshots (import -window root) are kept in the results directory.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <Qsci/qsciscintilla.h>

#include "commandaction.h"
#include "commandpage.h"
#include "debugpage.h"
#include "editorwindow.h"
#include "mainwindow.h"
#include "matedpreferences.h"
#include "matrixeditor.h"
#include "moxelsymbolwindow.h"
#include "moxeltablemodel.h"
#include "moxeltableview.h"
#include "page.h"
#include "preferences.h"
#include "source_document.h"
#include "tests/gui/real_window.h"
#include "tests/support/deadline.h"

namespace {

constexpr int hangMs = test_deadline::HANG_MS;

using real_window::clickAt;
using real_window::clickOn;
using real_window::shown;
using real_window::xdotool;

bool screenshot(const QString &name) { return real_window::screenshot(QStringLiteral(SHELL_RESULTS), name); }

QStringList texts(const QMenu *menu) {
    QStringList t;
    for (const QAction *a : menu->actions()) t.append(a->text());
    return t;
}

// A file of the working directory by its full name.
QString here(const QString &name) { return QDir(QDir::current().canonicalPath()).filePath(name); }

}  // namespace

class ScreenTest : public QObject {
    Q_OBJECT
    MainWindow *window = nullptr;
    QString wid() const { return QString::number(window->winId()); }
    CommandAction *console() const { return window->console(); }
    QWidget *focused() const { return QApplication::focusWidget(); }

    bool key(const QString &keys) {
        return xdotool({QStringLiteral("key"), QStringLiteral("--window"), wid(), keys});
    }
    bool type(const QString &text) {
        return xdotool({QStringLiteral("type"), QStringLiteral("--window"), wid(), QStringLiteral("--delay"),
                        QStringLiteral("20"), text});
    }

    // The main window takes the keys again, as after a click on it: a
    // closed dialog or message box leaves no window active here, where no
    // window manager hands the focus on.
    void activate() {
        if (window->isActiveWindow()) return;
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
    }

    // Typed text goes into the page's command input, which then is emptied.
    void typingLandsIn(MoxelPage *page, const QString &text) {
        QTRY_VERIFY_WITH_TIMEOUT(focused() == page->input(), hangMs);
        QVERIFY(type(text));
        QTRY_COMPARE_WITH_TIMEOUT(page->input()->text(), text, hangMs);
        QVERIFY(page->isDocked());
        page->input()->clear();
    }

    // A command typed into the command page's input (Ctrl+1 brings it
    // forward), then Return; returns once the console is idle again, after
    // the end of the run or debug session it starts (every end tells the
    // working directory), and the run list starts with the file.
    void command(const QString &text, const QString &topOfRunList, bool ends = true) {
        CHECKED(activate());
        QVERIFY(key(QStringLiteral("ctrl+1")));
        QsciScintilla *input = window->commandPage()->input();
        QTRY_VERIFY_WITH_TIMEOUT(focused() == input, hangMs);
        QVERIFY(type(text));
        QTRY_COMPARE_WITH_TIMEOUT(input->text(), text, hangMs);
        QSignalSpy ended(console(), &CommandAction::workingDirChanged);
        QVERIFY(key(QStringLiteral("Return")));
        if (ends) QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, hangMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window->runMenu->actions().isEmpty() &&
                                     window->runMenu->actions().first()->text() == topOfRunList &&
                                     console()->consoleState == CommandAction::Idle &&
                                     window->debugPage()->sessionState == 0,
                                 hangMs);
    }

    static MSymDockWidget *tableDock(const QString &name = QStringLiteral("m")) {
        for (MSymDockWidget *d : MatrixEditor::symbolDocks)
            if (MatrixEditor::modelOf(d) != nullptr && MatrixEditor::modelOf(d)->symbolName() == name) return d;
        return nullptr;
    }
    static MoxelTableView *tableView(const QString &name = QStringLiteral("m")) {
        auto *w = qobject_cast<MoxelSymbolWindow *>(tableDock(name)->widget());
        return qobject_cast<MoxelTableView *>(w->centralWidget());
    }
    QStatusBar *tableStatus() const { return qobject_cast<QMainWindow *>(tableDock()->widget())->statusBar(); }
    bool cellSize(int width, int height) const {
        const MoxelTableView *v = tableView();
        return v->model()->rowCount() == 2 && v->model()->columnCount() == 3 && v->columnWidth(0) == width &&
               v->columnWidth(2) == width && v->rowHeight(0) == height && v->rowHeight(1) == height;
    }

    // Save Symbol from the data page's tool bar, the table active; the
    // message boxes it opens are recorded and closed by their OK button.
    void saveFromToolBar(QStringList *boxes) {
        CHECKED(activate());
        QVERIFY(key(QStringLiteral("ctrl+3")));
        QTRY_VERIFY_WITH_TIMEOUT(window->currentPage() == MainWindow::dataPageIndex && shown(tableView()), hangMs);
        QVERIFY(clickOn(tableView()->viewport()));
        QTRY_COMPARE_WITH_TIMEOUT(MatrixEditor::activeSymbolDock, tableDock(), hangMs);
        QAction *save = window->dataPage()->toolBarActions().at(1);
        QWidget *button = window->mainTools()->widgetForAction(save);
        QVERIFY(button != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(shown(button), hangMs);
        bool done = false;
        QTimer boxes_;
        connect(&boxes_, &QTimer::timeout, this, [boxes] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr || !box->property("recorded").isNull() || !shown(box)) return;
            box->setProperty("recorded", true);
            const QString icon = box->icon() == QMessageBox::Critical ? QStringLiteral("critical") : QStringLiteral("other");
            boxes->append(icon + QLatin1Char('|') + box->windowTitle() + QLatin1Char('|') + box->text());
            clickOn(box->button(QMessageBox::Ok));
        });
        boxes_.start(20);
        connect(save, &QAction::triggered, this, [&done] { done = true; });
        QVERIFY(clickOn(button));
        // The save ends once the action's slot has returned and no box is open.
        QTRY_VERIFY_WITH_TIMEOUT(done && QApplication::activeModalWidget() == nullptr, hangMs);
        disconnect(save, &QAction::triggered, this, nullptr);
    }

private slots:
    void initTestCase() {
        if (!real_window::toolsInstalled())
            QSKIP("xdotool or import is not installed (scripts/install-deps installs them)");
        for (const char *name : {"globals.mxc", "cleared.mxc", "threads.mxc", "mark.mxc", "withm.mxc", "cells.mxc"})
            QVERIFY(QFile::copy(QStringLiteral(CONSOLE_PROGRAM_DIR "/") + name, QString::fromLatin1(name)));
        for (const char *name : {"a.src", "b.src", "c.src"}) {
            QFile f(QString::fromLatin1(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x = 1;\n");
        }
        MoxelPreferences::createSettings()->setValue(MoxelPreferences::settingsPrefix() + QStringLiteral("Main/NavIndex"),
                                                     MainWindow::debugPageIndex);
        window = real_window::showMainWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
    }

    void cleanupTestCase() { delete window; }

    void focusAtStartUpIsInTheSavedPagesInput() {
        QCOMPARE(window->currentPage(), MainWindow::debugPageIndex);
        CHECKED(typingLandsIn(window->debugPage(), QStringLiteral("x = 1 ")));
    }

    void focusFollowsEveryPageChange() {
        const QList<MoxelPage *> pages = window->pages();
        // By the pages' keys, then by their tabs.
        for (int i : {0, 1, 2, 3, 4, 2}) {
            QVERIFY(key(QStringLiteral("ctrl+%1").arg(i + 1)));
            QTRY_COMPARE_WITH_TIMEOUT(window->currentPage(), i, hangMs);
            CHECKED(typingLandsIn(pages[i], QStringLiteral("a b")));
        }
        QTabBar *tabs = window->navigationBar()->tabBar();
        for (int i : {4, 0, 3, 1}) {
            QVERIFY(clickAt(tabs->mapToGlobal(tabs->tabRect(i).center())));
            QTRY_COMPARE_WITH_TIMEOUT(window->currentPage(), i, hangMs);
            CHECKED(typingLandsIn(pages[i], QStringLiteral("a b")));
        }
    }

    void consoleCommandsFillTheFileLists() {
        CHECKED(command(QStringLiteral("run globals.mxc"), here(QStringLiteral("globals.mxc"))));
        CHECKED(command(QStringLiteral("run cleared.mxc"), here(QStringLiteral("cleared.mxc"))));
        CHECKED(command(QStringLiteral("run threads.mxc"), here(QStringLiteral("threads.mxc"))));
        // Its program names no source: the session ends at once.
        CHECKED(command(QStringLiteral("debug mark.mxc"), here(QStringLiteral("mark.mxc"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->debugPage()->window()->statusBar()->currentMessage(),
                                  QStringLiteral("Debug session ended: the program names no source file"), hangMs);
        CHECKED(command(QStringLiteral("run globals.mxc"), here(QStringLiteral("globals.mxc"))));
        for (const char *name : {"a.src", "b.src", "c.src"}) {
            const QString file = here(QString::fromLatin1(name));
            CHECKED(command(QStringLiteral("edit ") + QString::fromLatin1(name), file, false));
            QTRY_VERIFY_WITH_TIMEOUT(window->sourcePage()->activeDocument() != nullptr &&
                                         window->sourcePage()->activeDocument()->fileName() == file,
                                     hangMs);
        }
        QStringList expected;
        for (const char *name : {"c.src", "b.src", "a.src", "globals.mxc", "mark.mxc", "threads.mxc", "cleared.mxc"})
            expected.append(here(QString::fromLatin1(name)));
        QCOMPARE(texts(window->runMenu), expected);
        // Rebuilt while the command page was current: plain copies.
        QCOMPARE(texts(window->debugMenu), expected);
        QCOMPARE(texts(window->editMenu), expected);
    }

    void tablesKeepTheirCellSizeAcrossRuns() {
        CHECKED(command(QStringLiteral("run withm.mxc"), here(QStringLiteral("withm.mxc"))));
        window->dataPage()->addNewTable(QStringLiteral("m"));
        QTRY_VERIFY_WITH_TIMEOUT(tableDock() != nullptr && shown(tableView()), hangMs);
        QCOMPARE(tableDock()->windowTitle(), QStringLiteral("m - matrix (2x3)(auto)(sync)"));

        // Tools > Preferences, its Data page, a click at 140 x 40 in the
        // cell-size area, OK.
        int step = 0;
        QTimer driver;
        connect(&driver, &QTimer::timeout, this, [&step] {
            auto *dialog = qobject_cast<MoxelPreferences *>(QApplication::activeModalWidget());
            if (dialog == nullptr || !shown(dialog)) return;
            auto *pages = dialog->findChild<QTreeWidget *>();
            auto *stack = dialog->findChild<QStackedWidget *>();
            auto *area = dialog->findChild<CellSizingArea *>();
            switch (step) {
            case 0:
                clickAt(pages->viewport()->mapToGlobal(
                    pages->visualItemRect(pages->topLevelItem(MoxelPreferences::dataPrefPageIndex)).center()));
                step = 1;
                break;
            case 1:
                if (stack->currentIndex() != MoxelPreferences::dataPrefPageIndex || !shown(area)) return;
                clickAt(area->mapToGlobal(QPoint(140, 40)));
                step = 2;
                break;
            case 2:
                if (dialog->mtxCellWidth() != 140 || dialog->mtxCellHeight() != 40) return;
                for (QPushButton *b : dialog->findChildren<QPushButton *>())
                    if (b->text() == QStringLiteral("&OK")) clickOn(b);
                step = 3;
                break;
            }
        });
        driver.start(20);
        QVERIFY(key(QStringLiteral("alt+t")));
        QVERIFY(key(QStringLiteral("p")));
        QTRY_VERIFY_WITH_TIMEOUT(step == 3 && QApplication::activeModalWidget() == nullptr, hangMs);
        driver.stop();
        QTRY_VERIFY_WITH_TIMEOUT(cellSize(140, 40), hangMs);

        // The run reloads the auto-reload table: its format and precision
        // start again, its cell size stays.
        CHECKED(command(QStringLiteral("run withm.mxc"), here(QStringLiteral("withm.mxc"))));
        QTRY_COMPARE_WITH_TIMEOUT(tableDock()->windowTitle(), QStringLiteral("m - matrix (2x3)(auto)(sync)"), hangMs);
        QVERIFY2(cellSize(140, 40), qPrintable(QStringLiteral("%1 x %2").arg(tableView()->columnWidth(0))
                                                  .arg(tableView()->rowHeight(0))));
        CHECKED(activate());
        QVERIFY(key(QStringLiteral("ctrl+3")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(tableView()), hangMs);
        QTest::qWait(200);  // the paint of the new state reaches the screen
        QVERIFY(screenshot(QStringLiteral("mxrun_table_after_run.png")));
    }

    void savingEndsItsStatusAndAGoneSymbolSaysSo() {
        QStringList boxes;
        CHECKED(saveFromToolBar(&boxes));
        QCOMPARE(boxes, QStringList());
        QCOMPARE(tableStatus()->currentMessage(), QString());
        QCOMPARE(tableDock()->windowTitle(), QStringLiteral("m - matrix (2x3)(auto)(sync)"));

        // A program without m: the table goes out of scope.
        CHECKED(command(QStringLiteral("run mark.mxc"), here(QStringLiteral("mark.mxc"))));
        QTRY_COMPARE_WITH_TIMEOUT(tableDock()->windowTitle(), QStringLiteral("m - matrix (0x0)(out-of-scope)"), hangMs);
        CHECKED(saveFromToolBar(&boxes));
        QCOMPARE(boxes, QStringList{QStringLiteral("critical|Error|Symbol m does not exist")});
        QCOMPARE(tableStatus()->currentMessage(), QString());
    }

    void clearingACellMarksTheTable_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("hex");  // the cell shown in hexadecimal first
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("after");
        const QString saTitle = QStringLiteral("sa - str array (2x2)(auto)");
        const QString sbTitle = QStringLiteral("sb - str array (1x2)(auto)");
        const QString zTitle = QStringLiteral("z - matrix (1x2)(auto)");
        const QString changed = QStringLiteral("(out-of-sync)*");
        // The first string of an array starts its pool: its entry's offset
        // is 0 already, whatever its length.
        QTest::newRow("first string, one character") << "sa" << 0 << 0 << false << saTitle << changed;
        QTest::newRow("second string") << "sa" << 0 << 1 << false << saTitle << changed;
        QTest::newRow("last string") << "sa" << 1 << 1 << false << saTitle << changed;
        QTest::newRow("first string, three characters") << "sb" << 0 << 0 << false << sbTitle << changed;
        QTest::newRow("one character, not first") << "sb" << 0 << 1 << false << sbTitle << changed;
        QTest::newRow("matrix cell") << "z" << 0 << 0 << false << zTitle << changed;
        QTest::newRow("matrix cell holding 0") << "z" << 0 << 1 << true << zTitle << QStringLiteral("(sync)");
        QTest::newRow("sparse cell") << "sp" << 0 << 0 << false << QStringLiteral("sp - sparse matrix (2x2)(auto)")
                                     << changed;
    }

    // A fresh table of the symbol after a run, its cell clicked and
    // Delete pressed: the cell shows 0, and the title tells whether the
    // table changed.
    void clearingACellMarksTheTable() {
        QFETCH(QString, name);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(bool, hex);
        QFETCH(QString, title);
        QFETCH(QString, after);
        CHECKED(command(QStringLiteral("run cells.mxc"), here(QStringLiteral("cells.mxc"))));
        CHECKED(activate());
        QVERIFY(key(QStringLiteral("ctrl+3")));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentPage(), MainWindow::dataPageIndex, hangMs);
        window->dataPage()->addNewTable(name);
        QTRY_VERIFY_WITH_TIMEOUT(tableDock(name) != nullptr && shown(tableView(name)), hangMs);
        MSymDockWidget *dock = tableDock(name);
        MoxelTableView *view = tableView(name);
        auto *model = qobject_cast<MoxelTableModel *>(view->model());
        QCOMPARE(dock->windowTitle(), title + QStringLiteral("(sync)"));
        if (hex) model->setCellFormat(row, column, CELL_HEX);
        QVERIFY(model->cellText(row, column, false, false) != QStringLiteral("0"));
        const QModelIndex cell = model->index(row, column);
        QVERIFY(clickAt(view->viewport()->mapToGlobal(view->visualRect(cell).center())));
        QTRY_VERIFY_WITH_TIMEOUT(view->currentIndex() == cell && view->hasFocus(), hangMs);
        QVERIFY(key(QStringLiteral("Delete")));
        QTRY_COMPARE_WITH_TIMEOUT(model->cellText(row, column, false, false), QStringLiteral("0"), hangMs);
        QCOMPARE(dock->windowTitle(), title + after);
        dock->close();
        QTRY_VERIFY_WITH_TIMEOUT(tableDock(name) == nullptr, hangMs);
    }

    // Last: the window goes, and with it the lists into the settings.
    void theRunListIsSaved() {
        const QStringList runs = texts(window->runMenu);
        QVERIFY(!runs.isEmpty());
        delete window;
        window = nullptr;
        QCOMPARE(MoxelPreferences::createSettings()
                     ->value(MoxelPreferences::settingsPrefix() + QStringLiteral("Main/RunFileList"))
                     .toStringList(),
                 runs);
    }
};

REAL_WINDOW_TEST_MAIN(ScreenTest)

#include "screen_test.moc"

// The source editor page standing alone (no main window, no engine):
// documents in their tab group, reopening, files that cannot be loaded,
// bookmarks, the open files and bookmarks kept over a restart, splits, the
// commands without an active document; and, in real windows, the margin
// clicks, F2, the tab cycling keys and the title of the shut-down question.
#include <QDockWidget>
#include <QFile>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <unistd.h>

#include "editorwindow.h"
#include "gui/editor/editor_host.h"
#include "gui/editor/source_document.h"
#include "gui/editor/source_marker.h"
#include "gui/editor/source_window.h"
#include "preferences.h"
#include "shellhost.h"
#include "tests/gui/editor/box_answerer.h"
#include "tests/gui/editor/editor_test_main.h"
#include "tests/gui/modal.h"
#include "tests/support/deadline.h"

namespace {

// Runs EditorWindow pages through their public calls, and in a second class through real keys and
// clicks, and checks the docks, bookmark list, settings and message boxes that result. Each test
// works on its own copies of the fixture files and on a page from freshPage, which starts from
// cleared settings. The open documents and the active dock are static members of EditorWindow, so
// a test must destroy its page before another one is made. A host has to be installed before the
// first page; initTestCase does that in both classes. Waits share this one deadline.
constexpr int hangMs = test_deadline::HANG_MS;

// The marker number under which the page draws bookmarks in a document; hasBookmarkMark turns it
// into a bit.
constexpr int bookmarkMarker = 3;

// Adds the prefix under which the page stores its settings, so that the tests read and write the
// same entries as the page.
QString key(const char *name) { return MoxelPreferences::settingsPrefix() + QLatin1String(name); }

// Copies of the fixture sources in a temporary directory.
struct Sources {
    // The directory and the copies go away with this object. Tests declare it before the page, so
    // the page is destroyed first, while its files still exist.
    QTemporaryDir dir;
    Sources() {
        for (const char *name : {"a.mxs", "b.mxs", "c.mxs"})
            QFile::copy(editor_test::fixture(QStringLiteral("page/") + QLatin1String(name)), dir.filePath(QLatin1String(name)));
    }
    // The canonical path has links and "." parts resolved, which lets it be compared with the
    // names the documents report. It is empty for a file that does not exist, so it suits the
    // three copies and not a missing file.
    QString path(const char *name) const { return QFileInfo(dir.filePath(QLatin1String(name))).canonicalFilePath(); }
};

// An unopenable file gives an empty string, so callers compare the result with text known to be
// there.
QString fileText(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Builds a page over settings that hold one bookmark of a file that is
// nowhere, waits until the page has read them (the bookmark is listed) and
// clears the list: the page starts empty, with its delayed read done.
EditorWindow *freshPage() {
    {
        // The block ends the life of this settings object before the page is built, so its values
        // are written out by the time the page reads them.
        const auto settings = MoxelPreferences::createSettings();
        // Open files and bookmarks stored by an earlier test would otherwise be loaded into this
        // page.
        settings->clear();
        settings->beginWriteArray(key("bookmarks"), 1);
        settings->setArrayIndex(0);
        settings->setValue(QStringLiteral("bkmk-file"), QStringLiteral("/nowhere/sentinel.mxs"));
        settings->setValue(QStringLiteral("bkmk-line"), 1);
        settings->endArray();
    }
    auto *page = new EditorWindow(nullptr);
    // The page reads its settings some time after construction. Without this wait the read could
    // come in the middle of a test and add entries to its list. On a timeout the page is returned
    // with its list not cleared.
    if (!QTest::qWaitFor([page] { return page->bookmarkList->count() == 1; }, hangMs)) return page;
    page->deleteAllBookmarkItems();
    return page;
}

QStringList bookmarkTexts(EditorWindow *page) {
    QStringList texts;
    for (int row = 0; row < page->bookmarkList->count(); ++row) texts.append(page->bookmarkList->item(row)->text());
    return texts;
}

// markersAtLine returns one bit per marker number. Marker 3 is 1 << 3 = 8, so a line that also
// carries marker 0 gives 9 and still counts as bookmarked.
bool hasBookmarkMark(SourceDocument *doc, int line) { return (doc->markersAtLine(line) & (1 << bookmarkMarker)) != 0; }

// Finds the dock by the document's full file name, so pass a path from Sources::path; null when no
// open document has that name.
QDockWidget *dockOf(const QString &file) {
    for (QDockWidget *dock : EditorWindow::documentDocks)
        if (EditorWindow::documentOf(dock)->fileName() == file) return dock;
    return nullptr;
}

// The docked members of a dock's tab group (a floating dock keeps its
// place in the group it came from).
QList<QDockWidget *> dockedTabs(EditorWindow *page, QDockWidget *dock) {
    // Qt's list leaves out the dock asked about, so an empty result means that no other docked
    // member shares its tabs.
    QList<QDockWidget *> docked;
    for (QDockWidget *d : page->documentArea->tabifiedDockWidgets(dock))
        if (!d->isFloating()) docked.append(d);
    return docked;
}

// The title and text of each message box that f opens, answered with Ok.
QStringList boxesOf(const std::function<void()> &f) {
    // The answerer has to exist before f runs, because a modal box holds f until it is answered.
    // Its titles and texts run in parallel, one pair per box, joined as in "Error: No active
    // document".
    BoxAnswerer boxes(QMessageBox::Ok);
    f();
    QStringList seen;
    for (int i = 0; i < boxes.titles.size(); ++i) seen.append(boxes.titles[i] + QStringLiteral(": ") + boxes.texts[i]);
    return seen;
}

// A file that exists as a regular file but cannot be read: mode 0 for an
// ordinary user; for root, a write-only kernel setting.
QString unreadableFile(const QTemporaryDir &dir) {
    // Mode 0 does not stop root from reading, so root needs a file whose reading the kernel itself
    // refuses.
    if (geteuid() != 0) {
        const QString path = dir.filePath(QStringLiteral("locked.mxs"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return QString();
        f.write("x = 1;\n");
        f.close();
        // Permissions are dropped after the content is written and closed. Removing the file needs
        // rights on the directory only, so the temporary directory can still be cleaned up.
        f.setPermissions({});
        return path;
    }
    const QString path = QStringLiteral("/proc/sys/vm/compact_memory");
    QFile f(path);
    // The file may be absent or readable on some systems, so the refusal is tried out here; an
    // empty name tells the caller to skip.
    if (!QFileInfo(path).isFile() || f.open(QIODevice::ReadOnly)) return QString();
    return path;
}

// Records the commands the page hands to the console; the settings are the
// shell's.
struct RecordingHost : ShellHost {
    struct Command {
        QString text;
        bool keepInput, skipScan;
    };
    // Not owned: the list belongs to the test and has to outlive the time this host is installed,
    // since runCommand writes through the pointer.
    QList<Command> *commands;
    explicit RecordingHost(QList<Command> *to) : commands(to) {}
    void runCommand(const QString &text, bool keepInput, bool skipScan) override {
        // The call is not passed on to ShellHost, so the command is noted and not run.
        commands->append({text, keepInput, skipScan});
    }
};

}  // namespace

// The page standing alone keeps its settings in the shell's store.
class SourcePageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { EditorHost::install(new ShellHost); }
    void cleanupTestCase() {
        // The host and the preferences object are shared by the whole process; both are dropped
        // here so that the next test class starts with its own.
        EditorHost::install(nullptr);
        delete MoxelPreferences::instance();
    }

    void secondFileTabsWithFirst() {
        Sources src;
        std::unique_ptr<EditorWindow> page(freshPage());
        QSignalSpy opened(page.get(), &EditorWindow::openingFile);
        // open returns 1 for a file that is now open and 0 for one that could not be loaded, as
        // the test for unloadable files shows.
        QCOMPARE(page->open(src.path("a.mxs"), false), 1);
        QCOMPARE(page->open(src.path("b.mxs"), false), 1);
        QCOMPARE(EditorWindow::documentDocks.size(), 2);
        QDockWidget *a = EditorWindow::documentDocks[0];
        QDockWidget *b = EditorWindow::documentDocks[1];
        QCOMPARE(page->documentArea->dockWidgetArea(a), Qt::RightDockWidgetArea);
        // The list names the other members of the group, so a single entry b means that the two
        // docks form one tab group.
        QCOMPARE(page->documentArea->tabifiedDockWidgets(a), QList<QDockWidget *>{b});
        QCOMPARE(EditorWindow::activeDock, b);
        QCOMPARE(EditorWindow::documentOf(a)->text(), fileText(src.path("a.mxs")));
        // One signal per file opened, with the file name as its first argument.
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened[1][0].toString(), src.path("b.mxs"));
    }

    void reopeningReadsNothing() {
        Sources src;
        std::unique_ptr<EditorWindow> page(freshPage());
        QCOMPARE(page->open(src.path("a.mxs"), false), 1);
        QCOMPARE(page->open(src.path("b.mxs"), false), 1);
        const QString before = EditorWindow::documentOf(EditorWindow::documentDocks[0])->text();
        {
            QFile f(src.path("a.mxs"));
            QVERIFY(f.open(QIODevice::Append));
            // The file on disk now differs from the document, so a second read would show up as
            // changed text in the comparison below.
            f.write("print 99;\n");
        }
        // The spy starts after the first two opens, so it would count just a signal from the
        // reopening.
        QSignalSpy opened(page.get(), &EditorWindow::openingFile);
        // By another spelling of the same file, too.
        QCOMPARE(page->open(src.dir.path() + QStringLiteral("/./a.mxs"), false), 1);
        QCOMPARE(EditorWindow::documentDocks.size(), 2);
        // Reopening still has an effect: a.mxs becomes the active document in place of b.mxs.
        QCOMPARE(EditorWindow::activeDock, EditorWindow::documentDocks[0]);
        QCOMPARE(EditorWindow::documentOf(EditorWindow::documentDocks[0])->text(), before);
        QCOMPARE(opened.size(), 0);
    }

    // "reported" says whether a message box is expected: a missing file and a directory are turned
    // down silently, an unreadable regular file is announced.
    void fileThatCannotBeLoadedLeavesNoDock_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("reported");
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("directory") << "directory" << false;
        QTest::newRow("unreadable") << "unreadable" << true;
    }
    void fileThatCannotBeLoadedLeavesNoDock() {
        QFETCH(QString, kind);
        QFETCH(bool, reported);
        Sources src;
        QString name = kind == QLatin1String("missing") ? src.dir.filePath(QStringLiteral("nosuch.mxs"))
                       : kind == QLatin1String("directory") ? src.dir.path()
                                                            : unreadableFile(src.dir);
        if (name.isEmpty()) QSKIP("no unreadable regular file can be made here");
        std::unique_ptr<EditorWindow> page(freshPage());
        QCOMPARE(page->open(src.path("a.mxs"), false), 1);
        // Kept to show that a failed open leaves the document that was active before it still
        // active.
        QDockWidget *a = EditorWindow::activeDock;
        BoxAnswerer boxes(QMessageBox::Ok);
        QSignalSpy opened(page.get(), &EditorWindow::openingFile);
        QCOMPARE(page->open(name, false), 0);
        QCOMPARE(boxes.titles, reported ? QStringList{QStringLiteral("MOXEL")} : QStringList());
        QCOMPARE(EditorWindow::documentDocks, QList<QDockWidget *>{a});
        // Counts child widgets as well as the page's own list, so a dock that was built and then
        // left behind, hidden and unlisted, would be found.
        QCOMPARE(page->documentArea->findChildren<QDockWidget *>().size(), 1);
        QCOMPARE(EditorWindow::activeDock, a);
        QCOMPARE(opened.size(), 0);
        // Every walk over the documents meets only real ones.
        page->saveAllDocuments();
        page->applyDocumentPreferences();
        page->setDocumentFont(page->editorFont);
        page->refreshDocBookmarks();
        page->clearAllDocBreakpoints();
        page->closeAllWindows();
        // Waits because the docks need not be gone by the time closeAllWindows returns.
        QTRY_VERIFY_WITH_TIMEOUT(EditorWindow::documentDocks.isEmpty(), hangMs);
    }

    void bookmarksToggleAndSortByText() {
        Sources src;
        std::unique_ptr<EditorWindow> page(freshPage());
        page->open(src.path("a.mxs"), false);
        SourceDocument *doc = page->activeDocument();
        page->toggleBookmark(doc, 8);
        page->toggleBookmark(doc, 9);
        // By text: line 10 before line 9.
        QCOMPARE(bookmarkTexts(page.get()), (QStringList{"a.mxs : line 10", "a.mxs : line 9"}));
        QVERIFY(hasBookmarkMark(doc, 8) && hasBookmarkMark(doc, 9));
        // The second list entry is the one toggled with 8. The marker stores 9, the number as
        // shown, so code that goes from a marker to the document has to subtract 1.
        const SourceMarker *m = EditorWindow::markerOf(page->bookmarkList->item(1));
        QCOMPARE(m->line, 9);
        QCOMPARE(m->count, 1);
        QCOMPARE(m->file, src.path("a.mxs"));
        QVERIFY(m->procedure.isEmpty());
        page->toggleBookmark(doc, 8);
        QCOMPARE(bookmarkTexts(page.get()), QStringList{"a.mxs : line 10"});
        QVERIFY(!hasBookmarkMark(doc, 8));

        // Add New asks for a line; on a line with a bookmark it takes it away.
        doc->setCursorPosition(2, 0);
        // Set up before the call that opens the dialog, because addNewBookmarkItem does not return
        // until the dialog is closed. The dialog proposes the caret's line, 2 + 1 = 3; entering 10
        // means index 9, which already has a bookmark, so that bookmark is removed.
        whenModalOpens([](QWidget *w) {
            auto *dialog = qobject_cast<QInputDialog *>(w);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("New Bookmark"));
            QCOMPARE(dialog->intValue(), 3);
            dialog->setIntValue(10);
            dialog->accept();
        });
        page->addNewBookmarkItem();
        QCOMPARE(bookmarkTexts(page.get()), QStringList());
        QVERIFY(!hasBookmarkMark(doc, 9));

        page->toggleBookmark(doc, 1);
        page->toggleBookmark(doc, 3);
        page->deleteAllBookmarkItems();
        QCOMPARE(page->bookmarkList->count(), 0);
        QVERIFY(!hasBookmarkMark(doc, 1) && !hasBookmarkMark(doc, 3));
    }

    void marginBookmarkRequests_data() {
        QTest::addColumn<int>("margin");
        QTest::addColumn<int>("line");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("line 3") << 1 << 2 << QStringList{"a.mxs : line 3"};
        QTest::newRow("empty line") << 1 << 5 << QStringList();
        QTest::newRow("past the end") << 1 << 12 << QStringList();
        QTest::newRow("other margin") << 2 << 2 << QStringList();
    }
    void marginBookmarkRequests() {
        QFETCH(int, margin);
        QFETCH(int, line);
        QFETCH(QStringList, texts);
        Sources src;
        std::unique_ptr<EditorWindow> page(freshPage());
        page->open(src.path("a.mxs"), false);
        // Calls the handler directly, so no shown window or mouse position is needed; marginClicks
        // covers the path from a real click.
        page->handleDocMarginModClicked(margin, line);
        QCOMPARE(bookmarkTexts(page.get()), texts);
    }

    void newDocumentTakesNoBookmark() {
        std::unique_ptr<EditorWindow> page(freshPage());
        page->newFile();
        page->activeDocument()->setText(QStringLiteral("x = 1;\n"));
        page->handleDocMarginModClicked(1, 0);
        QCOMPARE(page->bookmarkList->count(), 0);
        // A modified document would bring up the save question when the page is destroyed, and
        // nothing here would answer it.
        page->activeDocument()->setModified(false);
    }

    void bookmarksOfClosedFilesStay() {
        Sources src;
        std::unique_ptr<EditorWindow> page(freshPage());
        page->open(src.path("a.mxs"), false);
        page->open(src.path("b.mxs"), false);
        page->toggleBookmark(page->activeDocument(), 1);
        page->closeActiveWindow();
        // The closed dock may leave the list later than the call returns. The bookmark must stay
        // in the list although its document is gone.
        QTRY_COMPARE_WITH_TIMEOUT(EditorWindow::documentDocks.size(), 1, hangMs);
        QCOMPARE(bookmarkTexts(page.get()), QStringList{"b.mxs : line 2"});
        // A double click opens the file again at the line.
        page->jumpToBookmark(page->bookmarkList->model()->index(0, 0));
        QCOMPARE(EditorWindow::documentDocks.size(), 2);
        SourceDocument *b = page->activeDocument();
        QCOMPARE(b->fileName(), src.path("b.mxs"));
        int row = -1, column = -1;
        b->getCursorPosition(&row, &column);
        QCOMPARE(row, 1);
        // Opening the file puts the mark back into the new document, since the old one took its
        // marks with it.
        QVERIFY(hasBookmarkMark(b, 1));
    }

    void settingsRoundTripOverRestart() {
        Sources src;
        const QString a = src.path("a.mxs"), b = src.path("b.mxs"), c = src.path("c.mxs");
        const QString original = fileText(a);
        std::unique_ptr<EditorWindow> page(freshPage());
        // c.mxs is bookmarked and closed again, so its bookmark has to be stored without an open
        // document behind it.
        page->open(c, false);
        page->toggleBookmark(page->activeDocument(), 0);
        page->closeActiveWindow();
        QTRY_VERIFY_WITH_TIMEOUT(EditorWindow::documentDocks.isEmpty(), hangMs);
        page->open(a, false);
        page->toggleBookmark(page->activeDocument(), 9);
        page->toggleBookmark(page->activeDocument(), 8);
        // Changes the document in memory only. That brings up the question at the end and lets the
        // test see whether the file was written.
        page->activeDocument()->insert(QStringLiteral("/* changed */"));
        page->open(b, false);
        page->toggleBookmark(page->activeDocument(), 1);
        page->newFile();
        // Sorted by text across files, not in the order of toggling: c.mxs was bookmarked first
        // and comes last.
        const QStringList order{"a.mxs : line 10", "a.mxs : line 9", "b.mxs : line 2", "c.mxs : line 1"};
        QCOMPARE(bookmarkTexts(page.get()), order);
        {
            // The changed file is offered for saving; No keeps the file.
            BoxAnswerer boxes(QMessageBox::No);
            // Destroying the page stands for quitting the program: it asks about changed documents
            // and stores the settings read below. The answerer must be alive during this call.
            page.reset();
            // One question in all: b.mxs was not edited and the new document is still unmodified.
            QCOMPARE(boxes.texts, QStringList{"'a.mxs' has been modified.\nDo you want to save your changes?"});
        }
        QCOMPARE(fileText(a), original);
        {
            // The new, unsaved document is not stored; the bookmarks are, in
            // list order. An element without a file or with a negative line
            // is passed over when read.
            const auto settings = MoxelPreferences::createSettings();
            QCOMPARE(settings->value(key("Editor/OpenFileList")).toStringList(), (QStringList{a, b}));
            const int n = settings->beginReadArray(key("bookmarks"));
            QCOMPARE(n, 4);
            QStringList stored;
            for (int i = 0; i < n; ++i) {
                settings->setArrayIndex(i);
                // The stored line is the number as shown, from 1, so the texts built here can be
                // compared with the list directly.
                stored.append(QFileInfo(settings->value("bkmk-file").toString()).fileName() + QStringLiteral(" : line ") +
                              settings->value("bkmk-line").toString());
            }
            settings->endArray();
            QCOMPARE(stored, order);
            // Indexes 0 to 3 keep what the page stored; only 4 and 5 are added. The first has the
            // line -1, the second a line and no file, so 4 of the 6 elements should be read back.
            settings->beginWriteArray(key("bookmarks"), 6);
            settings->setArrayIndex(4);
            settings->setValue("bkmk-file", a);
            settings->setValue("bkmk-line", -1);
            settings->setArrayIndex(5);
            settings->setValue("bkmk-line", 4);
            settings->endArray();
        }
        // The earlier page was destroyed above, so the static document list is empty when this one
        // is built. It reads the settings with a delay, hence the wait for all four bookmarks.
        page.reset(new EditorWindow(nullptr));
        QTRY_COMPARE_WITH_TIMEOUT(page->bookmarkList->count(), 4, hangMs);
        QCOMPARE(bookmarkTexts(page.get()), order);
        QCOMPARE(EditorWindow::documentDocks.size(), 2);
        QCOMPARE(EditorWindow::documentOf(EditorWindow::documentDocks[0])->fileName(), a);
        // The comment typed into a.mxs was given up with the answer No, so the file's own text is
        // back.
        QCOMPARE(EditorWindow::documentOf(EditorWindow::documentDocks[0])->text(), original);
        // The file stored last is opened last and ends up active.
        QCOMPARE(EditorWindow::activeDock, EditorWindow::documentDocks[1]);
        QVERIFY(hasBookmarkMark(page->activeDocument(), 1));
    }

    // The area is where the active dock should stand after the split: on top for a vertical one,
    // on the right for a horizontal one.
    void splitsKeepFloatingDocksFloating_data() {
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<int>("activeArea");
        QTest::newRow("vertically") << true << int(Qt::TopDockWidgetArea);
        QTest::newRow("horizontally") << false << int(Qt::RightDockWidgetArea);
    }
    void splitsKeepFloatingDocksFloating() {
        QFETCH(bool, vertical);
        QFETCH(int, activeArea);
        Sources src;
        std::unique_ptr<EditorWindow> page(freshPage());
        for (const char *name : {"a.mxs", "b.mxs", "c.mxs"}) page->open(src.path(name), false);
        QDockWidget *a = dockOf(src.path("a.mxs")), *b = dockOf(src.path("b.mxs")), *c = dockOf(src.path("c.mxs"));
        // A floating dock stays listed with the tab group it came from, which is what could lead a
        // split to move it back into the area.
        c->setFloating(true);
        page->setActiveDocument(static_cast<SourceDockWidget *>(a));
        vertical ? page->splitDocumentVertical() : page->splitDocumentHorizontal();
        QVERIFY(c->isFloating());
        QVERIFY(!b->isFloating());
        QCOMPARE(int(page->documentArea->dockWidgetArea(a)), activeArea);
        QVERIFY(page->documentArea->tabifiedDockWidgets(a).isEmpty());
        // Uses dockedTabs and not Qt's list, because c may still be named as a member of b's group
        // while it floats.
        QVERIFY(dockedTabs(page.get(), b).isEmpty());
        QCOMPARE(EditorWindow::activeDock, a);
        // Removing the split docks them all again in one group.
        page->removeSplit();
        QVERIFY(!c->isFloating());
        // One group again, including c, which removeSplit has brought back from floating.
        QCOMPARE(page->documentArea->tabifiedDockWidgets(a), (QList<QDockWidget *>{b, c}));
    }

    void splitOfOneGroupMovesItsLastDock() {
        Sources src;
        std::unique_ptr<EditorWindow> page(freshPage());
        for (const char *name : {"a.mxs", "b.mxs", "c.mxs"}) page->open(src.path(name), false);
        QDockWidget *a = dockOf(src.path("a.mxs")), *b = dockOf(src.path("b.mxs")), *c = dockOf(src.path("c.mxs"));
        page->setActiveDocument(static_cast<SourceDockWidget *>(a));
        page->splitDocumentVertical();
        // With all three docks in one group, the active dock is left alone on its side, and b and
        // c share the tabs on the other.
        QVERIFY(page->documentArea->tabifiedDockWidgets(a).isEmpty());
        QCOMPARE(page->documentArea->tabifiedDockWidgets(c), QList<QDockWidget *>{b});
    }

    void splitWithEveryOtherDockFloating() {
        Sources src;
        std::unique_ptr<EditorWindow> page(freshPage());
        page->open(src.path("a.mxs"), false);
        page->open(src.path("b.mxs"), false);
        QDockWidget *a = dockOf(src.path("a.mxs")), *b = dockOf(src.path("b.mxs"));
        // Leaves a as the only docked document, so the split has no second dock to put beside it.
        b->setFloating(true);
        page->setActiveDocument(static_cast<SourceDockWidget *>(a));
        page->splitDocumentVertical();
        // Nothing to split off: the active dock stays in the area, shown.
        QVERIFY(b->isFloating());
        QCOMPARE(page->documentArea->dockWidgetArea(a), Qt::TopDockWidgetArea);
        // The page is never shown in this test, so isVisible() would be false in any case;
        // isHidden() tells whether the dock itself was hidden.
        QVERIFY(!a->isHidden());
        QCOMPARE(EditorWindow::activeDock, a);
    }

    void withoutActiveDocument() {
        std::unique_ptr<EditorWindow> page(freshPage());
        // Each of these commands must return without a box when nothing is open. The horizontal
        // split is checked apart below, since it reports the missing document where the vertical
        // one stays silent.
        const QStringList silent = boxesOf([&page] {
            page->splitDocumentVertical();
            page->removeSplit();
            page->undo();
            page->cut();
            page->paste();
            page->findReplace();
            page->findNextActiveDoc();
            page->gotoLineActiveDocument();
            page->addNewBookmarkItem();
            page->cycleActiveDocStack();
            page->reverseCycleActiveDocStack();
            page->cycleActiveDocBookmarks();
            page->saveActiveFile();
            page->runActiveDocSelectedText();
        });
        QCOMPARE(silent, QStringList());
        QCOMPARE(boxesOf([&page] { page->splitDocumentHorizontal(); }), QStringList{"Error: No active document"});
        QCOMPARE(boxesOf([&page] { page->runActiveFile(); }), QStringList{"Error: There is no active file to run"});
        QCOMPARE(boxesOf([&page] { page->debugActiveFile(); }), QStringList{"Error: There is no active file to debug"});
        // Sent directly and not through close(), so that the flag can be read afterwards. A new
        // event counts as accepted, so the page has to call ignore() to refuse.
        QCloseEvent accepted;
        QApplication::sendEvent(page.get(), &accepted);
        QVERIFY(accepted.isAccepted());
        // With an active document the page refuses to close.
        page->newFile();
        QCloseEvent ignored;
        QApplication::sendEvent(page.get(), &ignored);
        QVERIFY(!ignored.isAccepted());
    }

    void runCommandsOfTheActiveDocument() {
        Sources src;
        QList<RecordingHost::Command> commands;
        // Installed for this test alone, in place of the host from initTestCase.
        EditorHost::install(new RecordingHost(&commands));
        std::unique_ptr<EditorWindow> page(freshPage());
        page->open(src.path("a.mxs"), false);
        page->runActiveFile();
        // Columns 0 up to 6 of the second line, which is the six characters "x = 0;" expected
        // below.
        page->activeDocument()->setSelection(1, 0, 1, 6);
        page->runActiveDocSelectedText();
        // Put back before the checks: a failing QCOMPARE leaves the function at once, and the
        // recording host would stay installed with a pointer to a list that is gone.
        EditorHost::install(new ShellHost);
        QCOMPARE(commands.size(), 2);
        QCOMPARE(commands[0].text, QStringLiteral("run ") + src.path("a.mxs"));
        // Running a file keeps the console's input, running a selection does not; the scan is
        // skipped in neither case.
        QVERIFY(commands[0].keepInput && !commands[0].skipScan);
        QCOMPARE(commands[1].text, QStringLiteral("x = 0;"));
        QVERIFY(!commands[1].keepInput && !commands[1].skipScan);
    }
};
EDITOR_TEST_CLASS(SourcePageTest);

// Real windows (Xvfb): keys reach the page's shortcuts and clicks the
// documents' margins only in an active window.
class SourcePageKeysTest : public QObject {
    Q_OBJECT

    std::unique_ptr<EditorWindow> page;
    // Declared after the page, so left to themselves these files would be destroyed before it.
    // cleanup therefore resets the page first and the sources second.
    std::unique_ptr<Sources> src;

    // Returns a bool because QTest's checking macros need a void function; init checks the result.
    // activateWindow only asks the window system, setActiveWindow also tells Qt, and the last wait
    // confirms that the window is active.
    bool shown() {
        page->resize(900, 700);
        page->show();
        if (!QTest::qWaitForWindowExposed(page.get(), hangMs)) return false;
        page->activateWindow();
        QApplication::setActiveWindow(page.get());
        return QTest::qWaitForWindowActive(page.get(), hangMs);
    }
    // Point in margin 1 on a line of a document.
    static QPoint marginPoint(SourceDocument *doc, int line) {
        const int x = doc->marginWidth(0) + doc->marginWidth(1) / 2;
        const int height = int(doc->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, line));
        return {x, line * height + height / 2};
    }
    // A point in the text of a line.
    static QPoint textPoint(SourceDocument *doc, int line) {
        int x = 0;
        // Adds up margins 0 to 4 and goes 10 pixels further, which lands in the text whatever
        // margins are in use.
        for (int m = 0; m < 5; ++m) x += doc->marginWidth(m);
        const int height = int(doc->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, line));
        return {x + 10, line * height + height / 2};
    }
    static int cursorLine(SourceDocument *doc) {
        int row = -1, column = -1;
        doc->getCursorPosition(&row, &column);
        return row;
    }

private slots:
    void initTestCase() { EditorHost::install(new ShellHost); }
    // QTest runs this before each test function and each data row, so each one starts with new
    // files and an empty, active page. If the check fails, the test itself is not run.
    void init() {
        src = std::make_unique<Sources>();
        page.reset(freshPage());
        QVERIFY(shown());
    }
    void cleanup() {
        page.reset();
        src.reset();
    }
    void cleanupTestCase() {
        EditorHost::install(nullptr);
        delete MoxelPreferences::instance();
    }

    void marginClicks() {
        page->open(src->path("a.mxs"), true);
        SourceDocument *doc = page->activeDocument();
        // The page's shortcuts and clicks count on the document having the focus, which arrives
        // through events some time after open returns.
        QTRY_VERIFY_WITH_TIMEOUT(doc->hasFocus(), hangMs);
        // Created before the first click, so the count of 1 below also proves that the clicks with
        // Shift and Ctrl asked for no breakpoint.
        QSignalSpy breakpoints(page.get(), &EditorWindow::toggleDocumentBreakpoint);
        QTest::mouseClick(doc->viewport(), Qt::LeftButton, Qt::ShiftModifier, marginPoint(doc, 2));
        QTRY_COMPARE_WITH_TIMEOUT(bookmarkTexts(page.get()), QStringList{"a.mxs : line 3"}, hangMs);
        QVERIFY(hasBookmarkMark(doc, 2));
        // Ctrl takes it away; a plain click asks for a breakpoint. (A click
        // in the text between, so that no two clicks make a double click.)
        QTest::mouseClick(doc->viewport(), Qt::LeftButton, Qt::NoModifier, textPoint(doc, 7));
        QTest::mouseClick(doc->viewport(), Qt::LeftButton, Qt::ControlModifier, marginPoint(doc, 2));
        QTRY_COMPARE_WITH_TIMEOUT(page->bookmarkList->count(), 0, hangMs);
        QVERIFY(!hasBookmarkMark(doc, 2));
        QTest::mouseClick(doc->viewport(), Qt::LeftButton, Qt::NoModifier, textPoint(doc, 7));
        QTest::mouseClick(doc->viewport(), Qt::LeftButton, Qt::NoModifier, marginPoint(doc, 4));
        QTRY_COMPARE_WITH_TIMEOUT(breakpoints.size(), 1, hangMs);
        QCOMPARE(breakpoints[0][1].toString(), src->path("a.mxs"));
        QCOMPARE(breakpoints[0][2].toInt(), 1);
        // The signal carries the line counted from 0, the same number that was given to
        // marginPoint.
        QCOMPARE(breakpoints[0][3].toInt(), 4);
    }

    void f2MovesToTheNextBookmarkAndWraps() {
        page->open(src->path("b.mxs"), true);
        page->toggleBookmark(page->activeDocument(), 1);  // another file's: not visited
        page->open(src->path("a.mxs"), true);
        SourceDocument *doc = page->activeDocument();
        QTRY_VERIFY_WITH_TIMEOUT(doc->hasFocus(), hangMs);
        // Toggled from the bottom up, so the visits below follow the lines and not the order in
        // which the bookmarks were made.
        page->toggleBookmark(doc, 8);
        page->toggleBookmark(doc, 2);
        doc->setCursorPosition(1, 0);
        // From the line just above a bookmark onto it, then on, then round.
        for (int expected : {2, 8, 2, 8}) {
            QTest::keyClick(doc, Qt::Key_F2);
            QCOMPARE(cursorLine(doc), expected);
        }
    }

    // With two files both directions lead to the other one, and with a single file the key leaves
    // it active. The three-file rows check each step and both wraps.
    void cyclingKeys_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("expected");
        const QStringList three{"a.mxs", "b.mxs", "c.mxs"}, two{"a.mxs", "b.mxs"};
        QTest::newRow("B forward") << three << "b.mxs" << true << "c.mxs";
        QTest::newRow("B backward") << three << "b.mxs" << false << "a.mxs";
        QTest::newRow("C forward wraps") << three << "c.mxs" << true << "a.mxs";
        QTest::newRow("A backward wraps") << three << "a.mxs" << false << "c.mxs";
        QTest::newRow("A forward") << three << "a.mxs" << true << "b.mxs";
        QTest::newRow("C backward") << three << "c.mxs" << false << "b.mxs";
        QTest::newRow("two, A forward") << two << "a.mxs" << true << "b.mxs";
        QTest::newRow("two, A backward") << two << "a.mxs" << false << "b.mxs";
        QTest::newRow("two, B forward") << two << "b.mxs" << true << "a.mxs";
        QTest::newRow("two, B backward") << two << "b.mxs" << false << "a.mxs";
        QTest::newRow("one") << QStringList{"a.mxs"} << "a.mxs" << true << "a.mxs";
    }
    void cyclingKeys() {
        QFETCH(QStringList, files);
        QFETCH(QString, start);
        QFETCH(bool, forward);
        QFETCH(QString, expected);
        for (const QString &f : files) page->open(src->path(qPrintable(f)), true);
        QDockWidget *from = dockOf(src->path(qPrintable(start)));
        // The file opened last is active at this point, so the starting document is chosen
        // explicitly and must have the focus before the key is sent.
        page->setActiveDocumentFocus(from);
        QTRY_COMPARE_WITH_TIMEOUT(EditorWindow::activeDock, from, hangMs);
        QTRY_VERIFY_WITH_TIMEOUT(page->activeDocument()->hasFocus(), hangMs);
        // Ctrl with the backquote key goes forward through the documents; adding Shift turns the
        // direction round.
        const Qt::KeyboardModifiers mods = forward ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier;
        QTest::keyClick(page->activeDocument(), Qt::Key_QuoteLeft, mods);
        QDockWidget *to = dockOf(src->path(qPrintable(expected)));
        QTRY_COMPARE_WITH_TIMEOUT(EditorWindow::activeDock, to, hangMs);
        QTRY_VERIFY_WITH_TIMEOUT(EditorWindow::documentOf(to)->hasFocus(), hangMs);
    }

    void ctrlQCommentsAndCtrlWCloses() {
        page->open(src->path("a.mxs"), true);
        page->open(src->path("c.mxs"), true);
        SourceDocument *doc = page->activeDocument();
        QTRY_VERIFY_WITH_TIMEOUT(doc->hasFocus(), hangMs);
        doc->setSelection(1, 0, 1, 11);
        QTest::keyClick(doc, Qt::Key_Q, Qt::ControlModifier);
        // Ctrl+Q wraps the selection in comment marks and leaves the line end outside them. The
        // document is now modified, so the Ctrl+W below has a question to ask.
        QCOMPARE(doc->text(1), QStringLiteral("/*print \"c\";*/\n"));
        // Has to exist before the key is sent, because closing may wait inside the question.
        BoxAnswerer boxes(QMessageBox::Discard);
        QTest::keyClick(doc, Qt::Key_W, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(EditorWindow::documentDocks.size(), 1, hangMs);
        QCOMPARE(EditorWindow::documentOf(EditorWindow::documentDocks[0])->fileName(), src->path("a.mxs"));
        QCOMPARE(boxes.titles, QStringList{"MOXEL 11"});
    }

    // The shut-down question for a changed document carries the document's
    // title on the screen (the window's name that xdotool reads), not the
    // application's name; No keeps the file.
    void shutDownQuestionCarriesTheDocumentsTitle() {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed (scripts/install-deps installs it)");
        const QString a = src->path("a.mxs");
        const QString original = fileText(a);
        page->open(a, true);
        SourceDocument *doc = page->activeDocument();
        QTRY_VERIFY_WITH_TIMEOUT(doc->hasFocus(), hangMs);
        QTest::keyClicks(doc, QStringLiteral("x"));
        QVERIFY(doc->isModified());
        QStringList shown;
        QTimer answer;
        // page.reset() below does not return while the question is open, so the answer has to come
        // from this timer, which runs in the box's own event loop. It looks every 20 ms.
        connect(&answer, &QTimer::timeout, this, [&shown] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Until the box is on the screen its title cannot be read from outside, so an early
            // tick does nothing and leaves the work to a later one.
            if (box == nullptr || !box->isVisible() || box->windowHandle() == nullptr || !box->windowHandle()->isExposed())
                return;
            QProcess name;
            name.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::number(box->winId())});
            // This wait does not run the GUI's event loop, so the timer cannot enter the handler a
            // second time while the title is being read.
            name.waitForFinished(hangMs);
            shown.append(QString::fromUtf8(name.readAllStandardOutput()).trimmed());
            // Closes the box and lets the page's destruction go on. Each answered box adds one
            // title, so the single entry expected below also means that one question was asked.
            box->button(QMessageBox::No)->click();
        });
        answer.start(20);
        // Destroying the page is the shut-down that asks the question; cleanup later finds the
        // pointer already empty.
        page.reset();
        QCOMPARE(shown, QStringList{QStringLiteral("a.mxs")});
        QCOMPARE(fileText(a), original);
    }
};
EDITOR_TEST_CLASS(SourcePageKeysTest);

#include "source_page_test.moc"

// The source page's library tree inside the main window, with the engine
// in-process: filled from the workspace's library catalogs at start-up and
// again after each finished command.
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>

#include "commandaction.h"
#include "editorwindow.h"
#include "mainwindow.h"
#include "tests/gui/editor/editor_test_main.h"
#include "tests/support/deadline.h"

namespace {

constexpr int hangMs = test_deadline::HANG_MS;

QStringList topLevelTexts(QTreeWidget *tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts.append(tree->topLevelItem(i)->text(0));
    return texts;
}

// The catalogs' names as the engine lists them, without their directories.
QStringList catalogNames(uidebug_session *session) {
    QStringList names;
    uidebug_list list{};
    if (uidebug_get_library_files(session, &list) != 0) return names;
    for (int32_t i = 0; i < list.count; ++i)
        names.append(EditorWindow::stripDirectory(QString::fromLocal8Bit(static_cast<const char *>(list.items[i]))));
    uidebug_free_name_list(&list);
    return names;
}

}  // namespace

class SourceTreeTest : public QObject {
    Q_OBJECT
    MainWindow *window = nullptr;

private slots:
    void initTestCase() {
        qputenv("MOXELHOME11", SOURCE_TREE_HOME);
        window = new MainWindow({QStringLiteral("mxrun")});
    }
    void cleanupTestCase() { delete window; }

    void filledAtStartUpAndAfterEachCommand() {
        EditorWindow *page = window->sourcePage();
        CommandAction *console = window->console();
        const QStringList catalogs = catalogNames(console->uiSession);
        // The build's home has the standard catalog.
        QVERIFY(catalogs.contains(QStringLiteral("moxel.mxl")));
        QCOMPARE(topLevelTexts(page->libraryTree), catalogs);
        // Building the tree reports nothing.
        QCOMPARE(page->errors()->count(), 0);

        page->libraryTree->clear();
        console->runCommand(QStringLiteral("run " SOURCE_TREE_PROGRAM), false, false);
        QTRY_VERIFY_WITH_TIMEOUT(console->consoleState == CommandAction::Idle && page->libraryTree->topLevelItemCount() > 0,
                                 hangMs);
        QCOMPARE(topLevelTexts(page->libraryTree), catalogs);
        QCOMPARE(page->errors()->count(), 0);
    }
};
EDITOR_TEST_CLASS(SourceTreeTest);

#include "source_tree_test.moc"

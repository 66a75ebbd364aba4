// Real windows under Xvfb: a source dock floated, docked and floated again,
// its close question, and a screenshot of a source window holding the lexer
// fixture with the find bar open on a match (kept with the test results).
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "gui/editor/source_document.h"
#include "gui/editor/source_window.h"
#include "tests/gui/editor/box_answerer.h"
#include "tests/gui/editor/editor_test_main.h"

namespace {

// Drives source windows on a screen and waits for the widgets to follow each change of state. The
// two dock tests put a SourceWindow into a SourceDockWidget inside a plain QMainWindow and read
// back menus, titles, the modified flag and signals. The screenshot test shows a window without a
// dock, takes a picture of the whole screen and counts pixels near each lexer colour inside the
// document's rectangle. This deadline of 600000 ms bounds the waits, so a slow machine delays a
// test without failing it.
constexpr int hangDeadline = 10 * 60 * 1000;   // only a hang waits this long

// The texts keep their "&" marks, so callers compare with "&File"; an empty list is how the tests
// recognise a docked window.
QStringList menuTitles(SourceWindow *w) {
    QStringList titles;
    for (QAction *a : w->menuBar()->actions()) titles.append(a->text());
    return titles;
}

// Pixels of the image within the rectangle close to the colour.
int pixelsNear(const QImage &img, const QRect &r, const QColor &c) {
    // bottom() and right() of a QRect are the last pixels inside it, hence "<=". The three channel
    // differences are added: (10, 10, 245) against (0, 0, 255) gives 30 and is not counted, (5, 5,
    // 250) gives 15 and is. The rectangle must lie inside the image.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) <= 24)
                ++n;
        }
    return n;
}

}  // namespace

class ScreenTest : public QObject {
    Q_OBJECT
private slots:
    void dockMenusFollowFloating() {
        QMainWindow main;
        auto *dock = new SourceDockWidget(&main);
        auto *sw = new SourceWindow(nullptr, false);
        dock->setWidget(sw);
        main.addDockWidget(Qt::LeftDockWidgetArea, dock);
        main.resize(800, 600);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QVERIFY(menuTitles(sw).isEmpty());
        const QStringList both{"&File", "&Edit"};
        // The second round checks that the menus come back after they have been taken away once.
        for (int round = 0; round < 2; ++round) {
            dock->setFloating(true);
            QTRY_COMPARE_WITH_TIMEOUT(menuTitles(sw), both, hangDeadline);
            dock->setFloating(false);
            QTRY_VERIFY_WITH_TIMEOUT(menuTitles(sw).isEmpty(), hangDeadline);
        }
        dock->setFloating(true);
        QTRY_COMPARE_WITH_TIMEOUT(menuTitles(sw), both, hangDeadline);
        // Qt shows the part of an action's text after the tab as its shortcut, so the text holds
        // both.
        QCOMPARE(sw->menuBar()->actions().at(0)->menu()->actions().at(0)->text(), QString("&New\tCtrl+N"));
    }

    void dockTitleAndClose() {
        QMainWindow main;
        auto *dock = new SourceDockWidget(&main);
        auto *sw = new SourceWindow(nullptr, false);
        dock->setWidget(sw);
        main.addDockWidget(Qt::LeftDockWidgetArea, dock);
        // Connected before newFile, so that no title signal it sends is missed.
        connect(sw->document(), &SourceDocument::changeWindowTitle, dock, &SourceDockWidget::changeTitleText);
        connect(sw->document(), &SourceDocument::windowModified, dock, &SourceDockWidget::windowModified);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        sw->document()->newFile();
        // "[*]" is Qt's place for the modified mark; windowTitle() returns it unreplaced.
        QVERIFY(dock->windowTitle().endsWith(".mxs[*]"));
        QCOMPARE(sw->titleLabel()->text(), sw->document()->fileName());   // no such file: the name itself
        sw->document()->setText("x = 1;\n");
        QVERIFY(dock->isWindowModified());
        QSignalSpy deletion(dock, &SourceDockWidget::needDeletion);
        {
            // This answerer ends with the block, so only one exists when the next close asks its
            // question.
            BoxAnswerer cancel(QMessageBox::Cancel);
            QVERIFY(!dock->close());
            QCOMPARE(cancel.titles, QStringList{"MOXEL 11"});
            QVERIFY(cancel.texts.at(0).endsWith("has been modified.\nDo you want to save your changes?"));
        }
        QCOMPARE(deletion.count(), 0);
        BoxAnswerer discard(QMessageBox::Discard);
        QVERIFY(dock->close());
        // Just the accepted close asks for deletion; the cancelled one above left the count at 0.
        QCOMPARE(deletion.count(), 1);
    }

    void screenshot() {
        QFile fixture(editor_test::fixture("lexer.mxs"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        SourceWindow w(nullptr, false);
        w.document()->setText(QString::fromLatin1(fixture.readAll()));
        w.resize(900, 700);
        w.move(0, 0);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.showFindBar();
        w.findField()->setText("retp");
        // The search starts from a known place, whatever the earlier calls did to the caret.
        w.document()->setCursorPosition(0, 0);
        QVERIFY(w.findNextAction());
        QVERIFY(w.document()->hasSelectedText());
        QVERIFY(w.document()->marginWidth(1) > 0 && w.document()->marginWidth(2) > 0);
        // Let the window paint before the picture is taken.
        QTRY_VERIFY_WITH_TIMEOUT(w.document()->SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED) > 0, hangDeadline);
        QCoreApplication::processEvents();

        QDir().mkpath(EDITOR_TEST_RESULTS);
        const QString shot = QString(EDITOR_TEST_RESULTS) + "/source-window.png";
        // A picture left by an earlier run must not be loaded if the capture below fails.
        QFile::remove(shot);
        QImage img;
        if (!QStandardPaths::findExecutable("import").isEmpty()) {
            QProcess import;
            import.start("import", {"-window", "root", shot});
            QVERIFY(import.waitForFinished(hangDeadline));
            img.load(shot);
        }
        // Reached with a null image when the "import" tool is absent or its picture could not be
        // loaded; Qt then grabs the screen itself.
        if (img.isNull()) {
            img = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            img.save(shot);
        }
        QVERIFY(!img.isNull());
        img = img.convertToFormat(QImage::Format_RGB32);
        // The picture starts at the screen's corner, so global coordinates serve as pixel
        // coordinates. The intersection keeps pixelsNear inside the image if the window reaches
        // past the screen.
        const QRect area = QRect(w.document()->mapToGlobal(QPoint(0, 0)), w.document()->size()).intersected(img.rect());
        QVERIFY(!area.isEmpty());
        const struct {
            const char *what;
            QColor colour;
        } styles[] = {{"keywords", QColor(0, 0, 255)},     {"comments", QColor(0, 127, 0)},
                      {"strings", QColor(127, 0, 127)},    {"numbers", QColor(0, 0, 127)},
                      {"preprocessor", QColor(127, 127, 0)}};
        // Smoothed glyph edges blend with the paper, so a few near pixels are enough to show that
        // a style was painted.
        for (const auto &s : styles) QVERIFY2(pixelsNear(img, area, s.colour) >= 3, s.what);
    }
};

EDITOR_TEST_CLASS(ScreenTest);

#include "screen_test.moc"

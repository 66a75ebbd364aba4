// The source document: new names, lexers by extension, margins, margin
// clicks, the block comment, the reload question, saving byte for byte and
// the write error.
#include <Qsci/qscilexercpp.h>

#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "gui/editor/qscilexermoxel.h"
#include "gui/editor/source_document.h"
#include "gui/editor/source_window.h"
#include "tests/gui/editor/box_answerer.h"
#include "tests/gui/editor/editor_test_main.h"

namespace {

// Opening WriteOnly truncates, so a second call on a path replaces its bytes. The QFile goes out
// of scope on return, which flushes and closes it before the caller loads the path.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// A file that cannot be opened reads as an empty array. The comparisons made with it expect
// non-empty bytes, so a missing file fails them.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Qt Test runs the slots in declaration order and calls each _data slot first to supply the rows
// of its namesake. Slots build their own SourceWindow and work on its document; the numbering of
// new documents carries over from one to the next, so a slot calling newFile() ahead of
// newDocumentNames would shift the names expected there.
class DocumentTest : public QObject {
    Q_OBJECT
private slots:
    // First, so that these are the run's first new documents.
    void newDocumentNames() {
        SourceWindow first(nullptr, false), second(nullptr, false);
        // Connected before newFile(), so the first recorded title is the one that call sends.
        QSignalSpy titles(first.document(), &SourceDocument::changeWindowTitle);
        first.document()->newFile();
        // The number is counted across windows, not per window: the second window's first document
        // is already number 2.
        second.document()->newFile();
        QCOMPARE(first.document()->fileName(), QString("document1.mxs"));
        QCOMPARE(second.document()->fileName(), QString("document2.mxs"));
        // The signal carries Qt's "[*]" placeholder, which a window title turns into the modified
        // mark.
        QCOMPARE(titles.takeFirst().at(0).toString(), QString("document1.mxs[*]"));
        // A given name uses up no number, so the next unnamed document is document3, not
        // document4. The document still counts as untitled, having no file behind it.
        first.document()->newFile("mine.mxs");
        QCOMPARE(first.document()->fileName(), QString("mine.mxs"));
        QVERIFY(first.document()->isUntitled());
        second.document()->newFile();
        QCOMPARE(second.document()->fileName(), QString("document3.mxs"));
    }

    // The extension is matched without regard to case, and a name without a dot falls back to the
    // MOXEL lexer just as .TXT does.
    void lexerByExtension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("cpp");
        QTest::newRow("notes.TXT") << "notes.TXT" << false;
        QTest::newRow("main.CPP") << "main.CPP" << true;
        QTest::newRow("no dot") << "makefile" << false;
        QTest::newRow("mxs") << "prog.mxs" << false;
    }
    void lexerByExtension() {
        QFETCH(QString, name);
        QFETCH(bool, cpp);
        QTemporaryDir dir;
        // The content is the same in each row, so only the name can decide the lexer.
        writeFile(dir.filePath(name), "x = 1;\n");
        SourceWindow w(nullptr, false);
        QVERIFY(w.document()->loadFile(dir.filePath(name)));
        w.document()->setLexerByExtension(QString());
        QCOMPARE(qobject_cast<QsciLexerCPP *>(w.document()->lexer()) != nullptr, cpp);
        QCOMPARE(qobject_cast<QsciLexerMOXEL *>(w.document()->lexer()) != nullptr, !cpp);
        // A QByteArray built from a null pointer is empty, so a lexer name that is null or ""
        // passes.
        if (!cpp) QCOMPARE(QByteArray(w.document()->lexer()->lexer()), QByteArray());
    }

    void margins() {
        SourceWindow w(nullptr, false);
        SourceDocument *doc = w.document();
        const QFontMetrics fm(doc->lexer()->font(0));
        // Eight lines ended by a line feed and a ninth without one: one more line brings the count
        // to two digits.
        doc->setText(QString("x;\n").repeated(8) + "x;");   // 9 lines
        QCOMPARE(doc->lines(), 9);
        // The width is that of the line count's digits plus three more zeros: 9 lines give four
        // zeros, 10 lines give five.
        QCOMPARE(doc->marginWidth(1), fm.horizontalAdvance("0000"));
        // No resizeMargin() follows here: the margin has to widen by itself when the line count
        // changes.
        doc->append("\nx;");
        QCOMPARE(doc->lines(), 10);
        QCOMPARE(doc->marginWidth(1), fm.horizontalAdvance("00000"));
        doc->setMarginType(1, QsciScintilla::SymbolMargin);
        // As a symbol margin the width is fixed at 25, whatever the number of lines.
        doc->resizeMargin();
        QCOMPARE(doc->marginWidth(1), 25);
    }

    // Exactly one of Shift and Ctrl asks for a bookmark; both together, neither, or Alt ask for a
    // breakpoint.
    void marginClicks_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("bookmark");
        QTest::newRow("none") << int(Qt::NoModifier) << false;
        QTest::newRow("shift") << int(Qt::ShiftModifier) << true;
        QTest::newRow("ctrl") << int(Qt::ControlModifier) << true;
        QTest::newRow("shift+ctrl") << int(Qt::ShiftModifier | Qt::ControlModifier) << false;
        QTest::newRow("alt") << int(Qt::AltModifier) << false;
    }
    void marginClicks() {
        QFETCH(int, modifiers);
        QFETCH(bool, bookmark);
        SourceWindow w(nullptr, false);
        QSignalSpy bookmarks(w.document(), &SourceDocument::bookmarkRequested);
        QSignalSpy breakpoints(w.document(), &SourceDocument::breakpointRequested);
        // The signal is emitted directly, so no mouse position has to be worked out; 7 is the
        // line.
        emit w.document()->marginClicked(1, 7, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(bookmarks.count(), bookmark ? 1 : 0);
        QCOMPARE(breakpoints.count(), bookmark ? 0 : 1);
        // The line is the last argument of both signals, so counting from the end serves either
        // one.
        const QList<QVariant> args = bookmark ? bookmarks.at(0) : breakpoints.at(0);
        QCOMPARE(args.at(args.size() - 1).toInt(), 7);
    }

    void blockComment() {
        SourceWindow w(nullptr, false);
        SourceDocument *doc = w.document();
        doc->setText("x = 1;\ny = 2;\nz;\n");
        doc->setSelection(0, 0, 2, 0);   // both lines and the line feed after the second
        doc->toggleBlockComment();
        // The closing mark goes before the selection's final line feed, so "z;" keeps its own
        // line.
        QCOMPARE(doc->text(), QString("/*x = 1;\ny = 2;*/\nz;\n"));
        QVERIFY(!doc->hasSelectedText());
        // Toggling dropped the selection, so it is made again; with the line feed included, the
        // comment must still be recognised and removed.
        doc->setSelection(0, 0, 2, 0);
        doc->toggleBlockComment();
        QCOMPARE(doc->text(), QString("x = 1;\ny = 2;\nz;\n"));
        // "/*" with blanks is not a comment: it is wrapped again.
        doc->setText("/*  \n");
        doc->setSelection(0, 0, 0, 4);
        doc->toggleBlockComment();
        QCOMPARE(doc->text(), QString("/*/*  */\n"));
        // White space alone is left as it is.
        doc->setText("   \n");
        doc->setSelection(0, 0, 0, 3);
        doc->toggleBlockComment();
        QCOMPARE(doc->text(), QString("   \n"));
    }

    void reloadQuestionOnce() {
        QTemporaryDir dir;
        const QString path = dir.filePath("prog.mxs");
        writeFile(path, "x = 1;\n");
        SourceWindow w(nullptr, false);
        QVERIFY(w.document()->loadFile(path));
        w.document()->checkReload();   // unchanged: no question
        writeFile(path, "x = 2;\n");
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Two writes in quick succession may leave the same time stamp; a time 60 seconds ahead
        // makes the change certain to show. setFileTime needs the file open.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        f.close();
        // Must exist before checkReload(): the box blocks in its own event loop, where the
        // answerer's timer presses the button.
        BoxAnswerer no(QMessageBox::No);
        w.document()->checkReload();
        w.document()->checkReload();
        w.document()->checkReload();
        // Three checks, one question: after No the same change is not asked about again.
        QCOMPARE(no.texts.size(), 1);
        QCOMPARE(no.titles.at(0), QString("MOXEL 11"));
        // The message names the canonical path, which differs from the given one where the
        // temporary directory is reached through a link.
        QVERIFY(no.texts.at(0).startsWith("The file " + QFileInfo(path).canonicalFilePath() + " has been changed outside"));
        QCOMPARE(w.document()->text(), QString("x = 1;\n"));
        // A load clears the flag: the next change is asked about again, and Yes reloads.
        QVERIFY(w.document()->loadFile(path));
        // ReadWrite does not truncate; the new text has the same seven bytes as the old and
        // overwrites it fully.
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write("x = 3;\n");
        // 120 seconds, because the load above has already seen the time set 60 seconds ahead.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(120), QFileDevice::FileModificationTime));
        f.close();
        BoxAnswerer yes(QMessageBox::Yes);
        w.document()->checkReload();
        QCOMPARE(yes.texts.size(), 1);
        QCOMPARE(w.document()->text(), QString("x = 3;\n"));
    }

    void saveKeepsBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QByteArray("proc f(x);\n    retp(x);\nendp;\n");
        QTest::newRow("utf-8") << QByteArray("s = \"caf\xc3\xa9\";\n");
        // These bytes are not valid UTF-8, so decoding them as such would lose them on saving.
        QTest::newRow("latin-1") << QByteArray("s = \"caf\xe9 \xff\xa0\";\n// \xb5\n");
        QTest::newRow("no final line feed") << QByteArray("x = 1;");
    }
    void saveKeepsBytes() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath("prog.mxs");
        writeFile(path, bytes);
        SourceWindow w(nullptr, false);
        QVERIFY(w.document()->loadFile(path));
        QVERIFY(!w.document()->isModified());
        QVERIFY(w.document()->saveFile(path));
        QCOMPARE(readFile(path), bytes);
        // Edited and saved: the rest of the bytes stay as they were.
        w.document()->insertAt("y;\n", 0, 0);
        QVERIFY(w.document()->save());
        QCOMPARE(readFile(path), "y;\n" + bytes);
    }

    void writeError() {
        QTemporaryDir dir;
        writeFile(dir.filePath("plain"), "");
        // Opening fails for every user here, root included, which taking away write permission
        // would not ensure.
        const QString path = dir.filePath("plain/prog.mxs");   // a file is no directory
        SourceWindow w(nullptr, false);
        w.document()->setText("x = 1;\n");
        w.document()->setModified(true);
        BoxAnswerer ok(QMessageBox::Ok);
        QVERIFY(!w.document()->saveFile(path));
        QCOMPARE(ok.titles, QStringList{"MOXEL11"});
        // Only the start is compared, as the rest gives the reason for the failure.
        QVERIFY(ok.texts.at(0).startsWith("Cannot write file " + path + ":\n\n"));
        QVERIFY(w.document()->isModified());
    }

    void saveQuestionOnClose() {
        auto *w = new SourceWindow(nullptr, false);
        // The QPointer turns null when the document is deleted, which is how the end of the test
        // sees it go.
        QPointer<SourceDocument> doc = w->document();
        doc->newFile();
        doc->setText("x = 1;\n");
        {
            // Save on an untitled document asks for a name; cancelling that
            // keeps the document open.
            BoxAnswerer save(QMessageBox::Save);
            QVERIFY(!doc->close());
            // The answerer presses Save in the first box; the "Save As" dialog is no message box,
            // so it is rejected and only its title recorded. The block ends this answerer before
            // the Discard one starts, so the two never compete.
            QCOMPARE(save.titles, QStringList({"MOXEL 11", "Save As"}));
            QCOMPARE(save.texts.at(0), QString("'%1' has been modified.\nDo you want to save your changes?")
                                            .arg(doc->shortName()));
        }
        QVERIFY(doc);
        BoxAnswerer discard(QMessageBox::Discard);
        QVERIFY(doc->close());
        // The deletion may wait for the event loop, which this check keeps running.
        QTRY_VERIFY_WITH_TIMEOUT(!doc, 10 * 60 * 1000);   // deleted on close
        delete w;
    }

    void contextMenu() {
        SourceWindow w(nullptr, false);
        SourceDocument *doc = w.document();
        doc->setText("x = 1;\n");
        doc->setSelection(0, 0, 0, 1);
        doc->showContextMenu(QPoint(5, 5));
        // The menu is found as a child of the document while still open, so showContextMenu() has
        // to return without waiting for a choice.
        auto *menu = doc->findChild<QMenu *>();
        QVERIFY(menu);
        QCOMPARE(menu->title(), QString("View"));
        QStringList entries;
        QStringList enabled;
        for (QAction *a : menu->actions()) {
            entries.append(a->isSeparator() ? QString("-") : a->text());
            if (!a->isSeparator() && a->isEnabled()) enabled.append(a->text());
        }
        QCOMPARE(entries, QStringList({"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Delete", "-", "Select All", "-",
                                       "Run Selected Text\tF4", "Toggle Block Comment\tCtrl+Q",
                                       "Help on Selected Text\tF1", "Open function definition\tCtrl+F1"}));
        // Cut depends on the selection made above; Redo is off because nothing has been undone.
        QVERIFY(enabled.contains("Cut") && enabled.contains("Toggle Block Comment\tCtrl+Q"));
        QVERIFY(!enabled.contains("Redo"));
        menu->close();
    }

    void navigationKeys() {
        SourceWindow w(nullptr, false);
        QSignalSpy nav(w.document(), &SourceDocument::navbarEventCaught);
        w.document()->setText("x\n");
        QTest::keyClick(w.document(), Qt::Key_Tab, Qt::ControlModifier);
        // Shift+Tab reaches a widget as Key_Backtab, hence the different key for going backwards.
        QTest::keyClick(w.document(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(nav.count(), 2);
        // The keys must be consumed: the editor would otherwise be free to act on them and change
        // the text.
        QCOMPARE(w.document()->text(), QString("x\n"));
    }
};

EDITOR_TEST_CLASS(DocumentTest);

#include "document_test.moc"

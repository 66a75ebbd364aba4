// The completion list ":MOXEL.api", made from the reference table: its form
// and order, completion while typing ("ch" offers chdir, ChangeDir,
// chiBarSquare, chol), "(" giving way to the call tip chol(x), and where the
// prepared list goes.
#include <Qsci/qsciapis.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "gui/editor/moxel_api.h"
#include "gui/editor/moxel_editor.h"
#include "gui/editor/qscilexermoxel.h"
#include "tests/gui/editor/editor_test_main.h"

namespace {
constexpr int hangDeadline = 10 * 60 * 1000;   // only a hang waits this long
}

class CompletionTest : public QObject {
    Q_OBJECT
private slots:
    // The list as the build makes it from the reference table and the
    // library's lines: ASCII, no tabs or carriage returns, every line ended;
    // ordered by first word without regard to case (lines of one word in
    // the table's order, so a statement's longer form may come first); every
    // word of the language's quick reference still offered.
    void listForm() {
        QsciLexerMOXEL lexer;
        QVERIFY(attachMoxelApi(&lexer));   // makes the resources known
        QFile f(":MOXEL.api");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.endsWith('\n'));
        QVERIFY(!text.contains('\r') && !text.contains('\t'));
        for (const char c : text) QVERIFY(static_cast<unsigned char>(c) < 0x80);
        const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
        // The first word of each entry: the text before the first blank, "(",
        // "[", ",", ";" or "=".
        QStringList firstWords;
        for (const QByteArray &line : lines) {
            QVERIFY(!line.isEmpty());
            QString w = QString::fromLatin1(line);
            const int cut = w.indexOf(QRegularExpression("[ (\\[,;=]"));
            if (cut >= 0) w.truncate(cut);
            if (!firstWords.isEmpty())
                QVERIFY2(firstWords.back().toLower() <= w.toLower(), qPrintable(firstWords.back() + " before " + w));
            firstWords.append(w);
        }
        QSet<QString> offered;
        for (const QString &w : firstWords) offered.insert(w.toLower());
        QFile words(editor_test::fixture("api-words.txt"));
        QVERIFY(words.open(QIODevice::ReadOnly));
        const QStringList want = QString::fromLatin1(words.readAll()).trimmed().split(", ");
        QCOMPARE(want.size(), 893);
        for (const QString &w : want) QVERIFY2(offered.contains(w.toLower()), qPrintable(w));
        for (const char *entry : {"chol(x)", "acf(y,k,d)", "acf(y,maxn,ordif)", "do while expression",
                                  "proc [[(nrets) =]] name(arglist)", "#include \"filename\"", "#include filename",
                                  "cls", "break", "#linesoff"})
            QVERIFY2(lines.contains(entry), entry);
        // A statement's longer form before its short one, as the table gives them.
        QVERIFY(lines.indexOf("call function_name(argument_list)") + 1 == lines.indexOf("call function_name"));
    }

    void typing() {
        QTemporaryDir cwd;
        const QString oldCwd = QDir::currentPath();
        QDir::setCurrent(cwd.path());
        QFile::remove(moxelPreparedPath());

        MoxelEditor ed;
        auto *lexer = new QsciLexerMOXEL(&ed, false);
        ed.setLexer(lexer);
        QsciAPIs *apis = attachMoxelApi(lexer);
        QVERIFY(apis);
        QSignalSpy prepared(apis, &QsciAPIs::apiPreparationFinished);
        QVERIFY(prepared.wait(hangDeadline));
        // Saved once prepared, in the cache directory, not the current one.
        QVERIFY(QFileInfo(moxelPreparedPath()).size() > 0);
        QVERIFY(moxelPreparedPath().startsWith(QString::fromUtf8(qgetenv("XDG_CACHE_HOME")) + "/"));
        QVERIFY(!QFile::exists(cwd.filePath("moxel.prepared")));
        QDir::setCurrent(oldCwd);

        ed.setAutoCompletionSource(QsciScintilla::AcsAPIs);
        ed.setAutoCompletionThreshold(2);
        ed.setCallTipsVisible(1);
        ed.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ed));
        ed.setFocus();
        QTest::keyClicks(&ed, "ch");
        QTRY_VERIFY_WITH_TIMEOUT(ed.isListActive(), hangDeadline);
        // The entries offered, in any case.
        QStringList offered;
        apis->updateAutoCompletionList(QStringList{"ch"}, offered);
        for (QString &w : offered) w = w.trimmed();   // the component appends a separator
        for (const char *w : {"chdir", "ChangeDir", "chiBarSquare", "chol"}) QVERIFY2(offered.contains(w), w);
        const auto lists = ed.findChildren<QListWidget *>();
        if (!lists.isEmpty()) {
            QStringList shown;
            for (int i = 0; i < lists.front()->count(); ++i) shown.append(lists.front()->item(i)->text().trimmed());
            for (const char *w : {"chdir", "ChangeDir", "chiBarSquare", "chol"}) QVERIFY2(shown.contains(w), w);
        }

        QTest::keyClicks(&ed, "ol");
        QVERIFY(ed.isListActive());
        QTest::keyClicks(&ed, "(");
        QVERIFY(!ed.isListActive());
        QVERIFY(ed.isCallTipActive());
        QList<int> shifts;
        QCOMPARE(apis->callTips(QStringList{"chol", QString()}, 0, QsciScintilla::CallTipsNoContext, shifts),
                 QStringList{"chol(x)"});
        QCOMPARE(ed.text(), QString("chol("));
    }
};

EDITOR_TEST_CLASS(CompletionTest);

#include "completion_test.moc"

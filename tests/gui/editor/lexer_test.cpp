// The language's lexer: a fixture source against styles and fold levels
// worked out by hand (one style character per byte, 0-9 then a-v), through
// the module alone and through an editor; the class's answers; restyling
// after random edits against a whole styling.
#include <Qsci/qsciscintilla.h>

#include <QFile>
#include <QTest>

#include <random>

#include "gui/editor/qscilexermoxel.h"
#include "tests/gui/editor/editor_test_main.h"

namespace {

QByteArray readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The editor's styles and fold levels in mxlexdump's form, as they stand.
std::string editorState(QsciScintilla &ed) {
    const long len = ed.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
    std::string text(static_cast<size_t>(len), '\0');
    std::vector<unsigned char> styles(static_cast<size_t>(len));
    for (long i = 0; i < len; ++i) {
        text[static_cast<size_t>(i)] = static_cast<char>(ed.SendScintilla(QsciScintillaBase::SCI_GETCHARAT, i));
        styles[static_cast<size_t>(i)] =
            static_cast<unsigned char>(ed.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, i) & 31);
    }
    std::vector<int> levels;
    for (int l = 0; l < ed.lines(); ++l)
        levels.push_back(static_cast<int>(ed.SendScintilla(QsciScintillaBase::SCI_GETFOLDLEVEL, l)));
    return moxel_lex::dumpLines(text, styles, levels);
}

// The same after styling the whole text.
std::string editorDump(QsciScintilla &ed) {
    ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
    return editorState(ed);
}

std::string moduleDump(const QByteArray &text, bool stylePreprocessor, const moxel_lex::LexerModule &module) {
    moxel_lex::MemoryDocument doc(text.toStdString());
    moxel_lex::WordLists lists;
    lists[0].set(moxel_lex::statementWords);
    lists[2].set(moxel_lex::operatorWords);
    moxel_lex::LexProperties props;
    props.set("fold.compact", "1");
    if (stylePreprocessor) props.set("styling.within.preprocessor", "1");
    moxel_lex::lexWhole(module, doc, lists, props);
    return moxel_lex::dumpDocument(doc);
}

}  // namespace

class LexerTest : public QObject {
    Q_OBJECT
private slots:
    void fixtures_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("stylePreprocessor");
        // x = y'; "$abc"; #include <file>; x = (1) / 2 and x = / 2; i++ / 2;
        // an unclosed string; "///" and "////"; "if" and "If"; a proc block
        // with a blank line and a column-0 comment.
        QTest::newRow("lexer") << "lexer.mxs" << "lexer.expected" << false;
        // The blank after "include" ends style 9; <file> is a string.
        QTest::newRow("styling within preprocessor") << "preprocessor.mxs" << "preprocessor.expected" << true;
    }
    void fixtures() {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QFETCH(bool, stylePreprocessor);
        const QByteArray text = readFile(editor_test::fixture(source));
        const QByteArray want = readFile(editor_test::fixture(expected));
        QVERIFY(!text.isEmpty() && !want.isEmpty());
        QCOMPARE(QByteArray::fromStdString(moduleDump(text, stylePreprocessor, moxel_lex::lmMoxel)), want);

        QsciScintilla ed;
        auto *lexer = new QsciLexerMOXEL(&ed, false);
        lexer->setStylePreprocessor(stylePreprocessor);
        ed.setLexer(lexer);
        ed.setText(QString::fromLatin1(text));
        QCOMPARE(QByteArray::fromStdString(editorDump(ed)), want);
    }

    void caseInsensitiveModule() {
        // "MOXELnocase" lower-cases identifiers before the look-up.
        const std::string dump = moduleDump("If x;\nIF y;\n", false, moxel_lex::lmMoxelNoCase);
        QCOMPARE(QByteArray::fromStdString(dump), QByteArray("0400 550ba0\n0400 550ba0\n"));
        QCOMPARE(moxel_lex::findLexerModule("MOXELnocase"), &moxel_lex::lmMoxelNoCase);
        QCOMPARE(moxel_lex::findLexerModule("MOXEL")->language, 103);
        QVERIFY(!moxel_lex::findLexerModule("cpp"));
    }

    void classAnswers() {
        QsciLexerMOXEL lexer(nullptr, false);
        QVERIFY(!lexer.lexer());   // the container lexer
        QCOMPARE(QByteArray(lexer.lexerModuleName()), QByteArray("MOXEL"));
        QCOMPARE(QByteArray(QsciLexerMOXEL(nullptr, true).lexerModuleName()), QByteArray("MOXELnocase"));
        QCOMPARE(QByteArray(lexer.language()), QByteArray("MOXEL"));
        QVERIFY(lexer.description(7).isEmpty());
        QCOMPARE(lexer.description(12), QString("Unclosed string"));
        int style = -1;
        QCOMPARE(QByteArray(lexer.blockEndKeyword(&style)), QByteArray("endo endp else elseif endfor endif"));
        QCOMPARE(style, 5);
        QCOMPARE(QByteArray(lexer.blockStartKeyword(&style)), QByteArray("do else for if else elseif proc while"));
        QCOMPARE(lexer.blockLookback(), 0);
        QCOMPARE(lexer.autoCompletionWordSeparators(), QStringList({"::", "->", "."}));
        QCOMPARE(lexer.defaultPaper(12), QColor(224, 192, 224));
        QVERIFY(lexer.defaultEolFill(12) && !lexer.defaultEolFill(6));
        QCOMPARE(lexer.defaultFont(6).family(), QString("Courier New"));
        QCOMPARE(lexer.defaultFont(5).family(), QString("courier new"));
        QVERIFY(!lexer.caseSensitive());
        // 109 words with "let" twice.
        QCOMPARE(QString(lexer.keywords(1)).split(' ', Qt::SkipEmptyParts).size(), 109);
        QCOMPARE(QString(lexer.keywords(3)).split(' ', Qt::SkipEmptyParts).size(), 62);
        QVERIFY(!lexer.keywords(2));
    }

    // Random edits in the middle, styled lazily in pieces as the view would,
    // then styled to the end: the same styles and folds as a new editor with
    // the same text.
    void restyleAfterEdits() {
        const QString base = QString::fromLatin1(readFile(editor_test::fixture("lexer.mxs")));
        QsciScintilla ed;
        ed.setLexer(new QsciLexerMOXEL(&ed, false));
        ed.setText(base + base + base);
        ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
        const char *const pieces[] = {"\"", "/*", "*/", "\n", "    ", "if x > 0;\n", "//", "'", "#", "\\\n",
                                      "x", "/", "++", "= ", "(", "\t", "endif;\n", "/**", "@param ", "///"};
        std::mt19937 rng(20261218);
        for (int round = 0; round < 300; ++round) {
            const long len = ed.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
            const long pos = std::uniform_int_distribution<long>(0, len)(rng);
            if (rng() % 3 == 0 && pos < len) {
                const long n = std::min<long>(len - pos, 1 + static_cast<long>(rng() % 8));
                ed.SendScintilla(QsciScintillaBase::SCI_DELETERANGE, pos, n);
            } else {
                const char *piece = pieces[rng() % (sizeof pieces / sizeof *pieces)];
                ed.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, pos, piece);
            }
            // Some of the text styled now, as painting would.
            const long upTo = std::uniform_int_distribution<long>(0, ed.SendScintilla(QsciScintillaBase::SCI_GETLENGTH))(rng);
            ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, ed.SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED), upTo);
            if (round % 20 != 19) continue;
            ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, ed.SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED), -1L);
            QsciScintilla fresh;
            fresh.setLexer(new QsciLexerMOXEL(&fresh, false));
            fresh.setText(ed.text());
            const std::string want = editorDump(fresh);
            const std::string got = editorState(ed);
            if (got != want) {
                qInfo("round %d, text:\n%s", round, ed.text().toLatin1().constData());
                QCOMPARE(QByteArray::fromStdString(got), QByteArray::fromStdString(want));
            }
        }
    }
};

EDITOR_TEST_CLASS(LexerTest);

#include "lexer_test.moc"

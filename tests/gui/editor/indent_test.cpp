// The language's indentation rules, typed through key events at width 4.
#include <Qsci/qscilexercpp.h>

#include <QTest>

#include "gui/editor/moxel_editor.h"
#include "gui/editor/qscilexermoxel.h"
#include "tests/gui/editor/editor_test_main.h"

// Types text into a real editor widget through key events and compares the indentation of the
// resulting lines, then checks how the same widget classifies whole lines. The rows of typing_data
// feed typing, which builds a fresh editor for each row and sets lexer, indentation options, text
// and caret before it sends a key. classes sends no keys: it styles a fixed text and reads one
// class per line. The registration below the class lets the test program find it by name.
class IndentTest : public QObject {
    Q_OBJECT
private slots:
    void typing_data() {
        QTest::addColumn<QString>("before");   // the caret at its end
        QTest::addColumn<QString>("typed");    // "\n" is the Enter key
        QTest::addColumn<bool>("autoIndent");
        QTest::addColumn<bool>("cppLexer");
        QTest::addColumn<QList<int>>("indents");   // every line's indentation after
        QTest::newRow("keyword start") << "" << "if x > 0;\n" << true << false << QList<int>{0, 4};
        QTest::newRow("plain line keeps") << "    x = 1;" << "\n" << true << false << QList<int>{4, 4};
        // Enter after "endif;" moves that line itself back from 8 to 4, and the new line starts at
        // 4.
        QTest::newRow("endif") << "        y = 1;\n        endif;" << "\n" << true << false << QList<int>{8, 4, 4};
        // "else;" ends one block and starts the next: its own line drops from 8 to 4, and the new
        // line gets 4 + 4 = 8.
        QTest::newRow("else") << "        y = 1;\n        else;" << "\n" << true << false << QList<int>{8, 4, 8};
        QTest::newRow("elseif") << "        y = 1;\n        elseif x;" << "\n" << true << false
                                << QList<int>{8, 4, 8};
        // "endif ;" is not the exact text, but the line still ends a block.
        QTest::newRow("endif blank") << "        y = 1;\n        endif ;" << "\n" << true << false
                                     << QList<int>{8, 8, 8};
        QTest::newRow("do until keeps") << "    do until x > 5;" << "\n" << true << false << QList<int>{4, 4};
        QTest::newRow("do while indents") << "    do while x > 5;" << "\n" << true << false << QList<int>{4, 8};
        // A closing brace after other text leaves its line at 8; in the next row a brace alone on
        // its line pulls it back to 4.
        QTest::newRow("brace after text") << "    if x;\n        y = 1;" << " }" << true << false
                                          << QList<int>{4, 8};
        QTest::newRow("brace alone") << "        y = 1;\n        " << "}" << true << false << QList<int>{8, 4};
        QTest::newRow("auto-indent off") << "" << "if x > 0;\n" << false << false << QList<int>{0, 0};
        QTest::newRow("auto-indent off keeps nothing") << "    x = 1;" << "\n" << false << false
                                                       << QList<int>{4, 0};
        // No block-end keywords: the one empty word matches a bare ";".
        QTest::newRow("cpp bare semicolon") << "        a\n        ;" << "\n" << true << true
                                            << QList<int>{8, 4, 4};
        QTest::newRow("cpp elseif") << "        a\n        elseif" << "\n" << true << true
                                    << QList<int>{8, 4, 8};
    }
    void typing() {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(bool, autoIndent);
        QFETCH(bool, cppLexer);
        QFETCH(QList<int>, indents);
        MoxelEditor ed;
        if (cppLexer)
            ed.setLexer(new QsciLexerCPP(&ed, false));
        else
            ed.setLexer(new QsciLexerMOXEL(&ed, false));
        ed.setEolMode(QsciScintilla::EolUnix);
        ed.setIndentationsUseTabs(false);
        // Width 0 makes QScintilla step by the tab width, so one level is the 4 set on the next
        // line.
        ed.setIndentationWidth(0);
        ed.setTabWidth(4);
        ed.setAutoIndent(autoIndent);
        QCOMPARE(ed.autoIndent(), autoIndent);
        ed.setText(before);
        ed.setCursorPosition(ed.lines() - 1, ed.text(ed.lines() - 1).length());
        ed.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ed));
        // "if x > 0;\n" splits into the statement and an empty part: its keys, one Enter, then
        // nothing. A lone "\n" gives two empty parts, so just one Enter.
        const QStringList parts = typed.split('\n');
        for (int i = 0; i < parts.size(); ++i) {
            if (i > 0) QTest::keyClick(&ed, Qt::Key_Return);
            QTest::keyClicks(&ed, parts[i]);
        }
        QList<int> got;
        for (int l = 0; l < ed.lines(); ++l) got.append(ed.indentation(l));
        QCOMPARE(got, indents);
        // The caret stands at the end of the last line's indentation (or after
        // the typed text).
        int line = 0, col = 0;
        ed.getCursorPosition(&line, &col);
        QCOMPARE(line, ed.lines() - 1);
        if (typed.endsWith('\n')) QCOMPARE(col, indents.back());
    }

    void classes() {
        MoxelEditor ed;
        ed.setLexer(new QsciLexerMOXEL(&ed, false));
        ed.setText("if x > 0;\nendif;\nelse;\ndo until x;\ndo while x;\n{\nx = 1; }\nproc f;\ny = 1;\nIf x;\n");
        // The widget is not shown here, so no painting styles the text; 0 to -1 styles all of it
        // at once.
        ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
        // In line order: "do until" has no class where "do while" starts a block, and "If x;" has
        // none because keywords match by case.
        const QList<int> want{MoxelEditor::ClassKeywordStart, MoxelEditor::ClassBlockEnd, MoxelEditor::ClassBlockEnd,
                              MoxelEditor::ClassNone, MoxelEditor::ClassKeywordStart, MoxelEditor::ClassBlockStart,
                              MoxelEditor::ClassBlockEnd, MoxelEditor::ClassKeywordStart, MoxelEditor::ClassNone,
                              MoxelEditor::ClassNone};
        QList<int> got;
        for (int l = 0; l < want.size(); ++l) got.append(ed.lineClass(l));
        QCOMPARE(got, want);
    }
};

EDITOR_TEST_CLASS(IndentTest);

#include "indent_test.moc"

// The source window: find and replace with their messages, the empty-match
// Replace All, Escape, the find-only form and the position label.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>

#include "gui/editor/source_document.h"
#include "gui/editor/source_window.h"
#include "tests/gui/editor/editor_test_main.h"

namespace {

// Drives a SourceWindow through its own widgets and actions and checks the resulting text,
// selection, status bar message and position label. Each test builds a fresh window, so no search
// state carries over from one to the next. The search tests load text and options through setUp,
// call an action, then read the document back. Tests that depend on focus or on a view update show
// the window first and poll, since those results arrive through the event loop.
constexpr int hangDeadline = 10 * 60 * 1000;   // only a hang waits this long

// Both flags default to off, so {"two", ""} means a plain search that ignores case.
struct Search {
    QString find, replace;
    bool regex = false, matchCase = false;
};

void setUp(SourceWindow &w, const QString &text, const Search &s) {
    w.document()->setText(text);
    w.showFindBar();
    w.findField()->setText(s.find);
    // The find-only form has no replace field and returns null here, so the replacement text is
    // dropped for it.
    if (w.replaceField()) w.replaceField()->setText(s.replace);
    w.regexBox()->setChecked(s.regex);
    w.matchCaseBox()->setChecked(s.matchCase);
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before replaceAll and calls that once per row. QFETCH looks columns up by
    // name and type, so a change here must be matched there.
    void replaceAll_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("find");
        QTest::addColumn<QString>("replace");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("count");
        QTest::newRow("ignoring case") << "abc ABC aBc" << "abc" << "x" << false << false << "x x x" << 3;
        QTest::newRow("matching case") << "abc ABC aBc" << "abc" << "x" << false << true << "x ABC aBc" << 1;
        // A search without a hit still reports, with a count of 0, and leaves the text alone.
        QTest::newRow("no match") << "abc" << "zzz" << "x" << false << false << "abc" << 0;
        QTest::newRow("one") << "abc" << "b" << "" << false << false << "ac" << 1;
        // Empty matches step on by one character; the component finds no
        // match at the very end of the text.
        QTest::newRow("x*") << "xxab" << "x*" << "-" << true << false << "--a-b" << 3;
        // The search must resume after the inserted text. Rescanning it would find a new "a" each
        // time and never finish; here the two original letters give four and a count of 2.
        QTest::newRow("replacement holds the match") << "aa" << "a" << "aa" << false << false << "aaaa" << 2;
    }
    void replaceAll() {
        QFETCH(QString, text);
        QFETCH(QString, find);
        QFETCH(QString, replace);
        QFETCH(bool, regex);
        QFETCH(bool, matchCase);
        QFETCH(QString, after);
        QFETCH(int, count);
        SourceWindow w(nullptr, false);
        setUp(w, text, {find, replace, regex, matchCase});
        w.replaceAllAction();
        QCOMPARE(w.document()->text(), after);
        QCOMPARE(w.statusBar()->currentMessage(), QString("Replaced %1 occurrences.").arg(count));
    }

    // "^" matches without consuming anything, so the loop ends only if the search position moves
    // on after each hit. Only the start of the result is compared, which leaves open whether the
    // empty last line also gets a prefix.
    void replaceAllLineStarts() {
        SourceWindow w(nullptr, false);
        setUp(w, "a\nb\n", {"^", "> ", true, false});
        w.replaceAllAction();   // ends: each empty match is stepped over
        QVERIFY(w.document()->text().startsWith("> a\n> b\n"));
    }

    void replaceNextKeepsCase() {
        SourceWindow w(nullptr, false);
        setUp(w, "ABC abc", {"abc", "x", false, false});
        w.document()->setCursorPosition(0, 0);
        QVERIFY(w.findNextAction());
        QCOMPARE(w.document()->selectedText(), QString("ABC"));
        // "ABC" is not the find text as written: not replaced, the next match is selected.
        w.replaceNextAction();
        QCOMPARE(w.document()->text(), QString("ABC abc"));
        QCOMPARE(w.document()->selectedText(), QString("abc"));
        w.replaceNextAction();
        QCOMPARE(w.document()->text(), QString("ABC x"));
        w.replaceCurrentAction();   // the selection is no match now
        QCOMPARE(w.document()->text(), QString("ABC x"));
        // Replace All follows the match-case box, which is off, so it changes the "ABC" that the
        // single replacements left alone.
        w.replaceAllAction();
        QCOMPARE(w.document()->text(), QString("x x"));
    }

    void findMessagesAndDirection() {
        SourceWindow w(nullptr, false);
        setUp(w, "one two one two", {"two", ""});
        w.document()->setCursorPosition(0, 0);
        QVERIFY(w.findNextAction());
        int line, index;
        w.document()->getCursorPosition(&line, &index);
        QCOMPARE(index, 7);
        QVERIFY(w.findNextAction());
        w.document()->getCursorPosition(&line, &index);
        // The cursor lands at the end of a match: "two" occupies 4 to 7 and 12 to 15, hence 7 and
        // then 15.
        QCOMPARE(index, 15);
        // Backward skips the match that ends at the cursor.
        QVERIFY(w.findPrevAction());
        int l1, i1, l2, i2;
        w.document()->getSelection(&l1, &i1, &l2, &i2);
        QCOMPARE(i1, 4);
        w.findField()->setText("three");
        QVERIFY(!w.findNextAction());
        QCOMPARE(w.statusBar()->currentMessage(), QString("\"three\" not found."));
        // With an empty find text both directions return false.
        w.findField()->clear();
        QVERIFY(!w.findNextAction());
        QVERIFY(!w.findPrevAction());
    }

    void escapeHidesBar() {
        SourceWindow w(nullptr, false);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        w.showFindBar();
        QVERIFY(w.findBar()->isVisible());
        // Focus is granted asynchronously, and the key press must wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(w.findField()->hasFocus(), hangDeadline);
        QTest::keyClick(w.findField(), Qt::Key_Escape);
        QVERIFY(!w.findBar()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(w.document()->hasFocus(), hangDeadline);
    }

    void findOnlyForm() {
        SourceWindow w(nullptr, true);
        QVERIFY(!w.replaceField());
        QCOMPARE(w.findBar()->maximumHeight(), 50);
        QCOMPARE(SourceWindow(nullptr, false).findBar()->maximumHeight(), 78);
        w.document()->setText("abc abc");
        // Starting at index 1 puts the first "abc" behind the cursor, so Return selects the
        // second, from 4 to 7.
        w.document()->setCursorPosition(0, 1);
        w.showFindBar();
        w.findField()->setText("abc");
        QTest::keyClick(w.findField(), Qt::Key_Return);
        int l1, i1, l2, i2;
        w.document()->getSelection(&l1, &i1, &l2, &i2);
        QCOMPARE(i1, 4);
        QCOMPARE(i2, 7);
        w.replaceAllAction();   // nothing to replace with
        QCOMPARE(w.document()->text(), QString("abc abc"));
    }

    void positionLabel() {
        SourceWindow w(nullptr, false);
        QCOMPARE(w.positionLabel()->text(), QString("Ln 1, Col 1"));
        // The component reports the position when it updates the view.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.document()->setTabWidth(4);
        w.document()->setText("x = 1;\n\tyz\n");
        w.document()->setCursorPosition(0, 2);
        QTRY_COMPARE_WITH_TIMEOUT(w.positionLabel()->text(), QString("Ln 1, Col 3"), hangDeadline);
        w.document()->setCursorPosition(1, 2);   // after the tab and "y"
        // The label counts from 1 and expands tabs: the tab fills columns 1 to 4, "y" is column 5,
        // so the cursor stands at column 6 although its index is 2.
        QTRY_COMPARE_WITH_TIMEOUT(w.positionLabel()->text(), QString("Ln 2, Col 6"), hangDeadline);
    }
};

EDITOR_TEST_CLASS(WindowTest);

#include "window_test.moc"

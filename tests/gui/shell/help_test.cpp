// The help page over a fixture folder and the project's own help files, and
// the word look-ups every editor offers.
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWebFrame>
#include <QWebView>
#include <Qsci/qsciscintilla.h>

#include "commandaction.h"
#include "commandpage.h"
#include "help_tests.h"
#include "helppage.h"
#include "mainwindow.h"
#include "outputview.h"
#include "scripted_prompts.h"
#include "tests/support/deadline.h"

namespace {

// Checks how a contents list becomes the help trees, how a word in an editor, in the output or in
// the browser leads to its page, and what the user is told when nothing is found. One main window,
// made at the start, serves the cases that need the real help files, while others build a page of
// their own over the fixture folder or a bare tree. Pages load asynchronously, so a case starts a
// load through loadAndWait and only then compares address or title. Message boxes are collected by
// ScriptedPrompts as text. Cases that share the window depend on the page and browser address left
// by those before them.
constexpr int hangMs = test_deadline::HANG_MS;

// Has no slash at its end, so paths are joined with "/help/...", whereas the window's helpHome is
// joined with "help/..." and must bring its own slash.
const QString fixtureRoot = QStringLiteral(MOXEL_TEST_FIXTURES);

// Reads the top level only, which is enough for the search list because that list is flat.
QStringList titles(QTreeWidget *tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(0);
    return out;
}

// The tree as text: each entry's title and page, its children in brackets.
QString shape(QTreeWidgetItem *item) {
    // An entry without children gives "if=if"; one with children adds them in brackets by
    // recursion, as in "Statements=stmts[if=if]". Blanks in the title are kept, so the comparisons
    // see them.
    QString s = item->text(0) + QLatin1Char('=') + item->data(0, Qt::UserRole).toString();
    if (item->childCount() == 0) return s;
    QStringList children;
    for (int i = 0; i < item->childCount(); ++i) children << shape(item->child(i));
    return s + QLatin1Char('[') + children.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString shape(QTreeWidget *tree) {
    QStringList top;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) top << shape(tree->topLevelItem(i));
    return top.join(QLatin1Char(';'));
}

// The spy must exist before the load starts, or a signal sent during the call would be missed.
// wait() only reports signals that arrive after it begins, so the list is looked at as well. The
// result says that a load ended, not that it succeeded or which page came, so callers compare the
// address, title or text themselves.
bool loadAndWait(QWebView *view, const std::function<void()> &load) {
    QSignalSpy finished(view, &QWebView::loadFinished);
    load();
    return finished.wait(hangMs) || !finished.isEmpty();
}

}  // namespace

void HelpTest::initTestCase() {
    // The window must outlive every case here, since the viewer link tests go on using it.
    window = new MainWindow({QStringLiteral("mxrun")});
    window->show();
    // Key events and focus checks in later cases need the window to be the active one.
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window, hangMs));
}

// The viewer link tests use the window after these, then delete it.
void HelpTest::cleanupTestCase() {}

// The web engine reserves a gigabyte of address space as it starts, which
// a limit may not leave: the window starts without it, and the help page
// makes its browser when it is first shown.
void HelpTest::browserMadeWhenThePageIsFirstShown() {
    HelpPage *help = window->helpPage();
    // Holds only while nothing has yet brought this window's help page forward, so this case has
    // to run before those that do.
    QCOMPARE(window->findChildren<QWebView *>().size(), 0);
    // The index tree is filled without the browser, so only the web view is put off.
    QVERIFY(help->indexTree->topLevelItemCount() > 0);
    window->activePageChanged(MainWindow::helpPageIndex);
    QCOMPARE(window->navigationBar()->currentIndex(), MainWindow::helpPageIndex);
    QTRY_COMPARE_WITH_TIMEOUT(window->findChildren<QWebView *>().size(), 1, hangMs);
    const QList<QWebView *> views = window->findChildren<QWebView *>();
    QVERIFY(views[0]->isVisible());
    QCOMPARE(help->webView(), views[0]);
    QTRY_COMPARE_WITH_TIMEOUT(views[0]->url(), QUrl::fromLocalFile(help->helpHome + QStringLiteral("help/index.html")),
                              hangMs);
    QCOMPARE(help->toolBarActions().size(), 3);
    // Puts the command page back in front for the cases that follow.
    window->activePageChanged(MainWindow::commandPageIndex);
}

void HelpTest::contentsFormat() {
    QTreeWidget tree;
    // The number of # marks is the depth: Statements has one and hangs below Language, if has two
    // and hangs below Statements, and Operators with one goes back up beside Statements.
    buildHelpIndex(&tree, {"Language|lang", "#Statements|stmts", "##if|if", "#Operators|ops"});
    QCOMPARE(shape(&tree), QStringLiteral("Language=lang[Statements=stmts[if=if],Operators=ops]"));

    // Blanks trimmed, lines of one piece dropped, a jump of two levels
    // hangs below the entry before, further pieces ignored; the marks are
    // cut from the trimmed title, so a blank after them stays.
    QTreeWidget more;
    // "|b|" has no title and leaves no entry. "##deep" asks for level two straight after A2 at
    // level zero, so it becomes A2's direct child, and "# one" at level one then lands beside it
    // with its blank kept.
    buildHelpIndex(&more, {"  A | a ", "only a title", "|b|", "A2|a2", "##deep|deep|extra", "# one|one"});
    QCOMPARE(shape(&more), QStringLiteral("A=a;A2=a2[deep=deep, one=one]"));
}

void HelpTest::searchListsEntriesAtAnyDepth() {
    ScriptedPrompts prompts;
    HelpPage page(window, fixtureRoot);
    QVERIFY(prompts.messages.isEmpty());
    QCOMPARE(shape(page.indexTree),
             QStringLiteral("Language=lang[Statements=stmts[if=if],Operators=ops];Command Reference=cmdref[ print=print]"));
    QCOMPARE(titles(page.searchTree), QStringList({"Language", "Statements", "if", "Operators", "Command Reference",
                                                   "print"}));  // the search list shows trimmed titles
    // Typing filters at once and ignores case: "sT" finds Statements.
    page.searchEdit->setText(QStringLiteral("sT"));
    QCOMPARE(titles(page.searchTree), QStringList({"Statements"}));
    QCOMPARE(page.searchTree->topLevelItem(0)->data(0, Qt::UserRole).toString(), QStringLiteral("stmts"));
    // The match is at the start of the title: "I" finds if but not print, which has an i further
    // in.
    page.searchEdit->setText(QStringLiteral("I"));
    QCOMPARE(titles(page.searchTree), QStringList({"if"}));
    page.searchEdit->clear();
    // An empty search text lists all six entries again.
    QCOMPARE(page.searchTree->topLevelItemCount(), 6);
    // The new page loads its index by itself, without a click, so the address is polled for.
    QTRY_COMPARE_WITH_TIMEOUT(page.webView()->url(), QUrl::fromLocalFile(fixtureRoot + QStringLiteral("/help/index.html")), hangMs);
}

void HelpTest::bothTreesLoadTheSamePage() {
    HelpPage page(window, fixtureRoot);
    // Language, then Statements, then if, whose stored page name "if" becomes help/if.html.
    QTreeWidgetItem *entry = page.indexTree->topLevelItem(0)->child(0)->child(0);
    // Emitting the signal stands in for a mouse click, so no item has to be visible on screen.
    QVERIFY(loadAndWait(page.webView(), [&] { emit page.indexTree->itemClicked(entry, 0); }));
    const QUrl fromIndex = page.webView()->url();
    QCOMPARE(fromIndex, QUrl::fromLocalFile(fixtureRoot + QStringLiteral("/help/if.html")));
    QVERIFY(page.webView()->page()->mainFrame()->toPlainText().contains(QStringLiteral("if page")));
    // Goes back to the index first; otherwise the address would still be if.html from the first
    // click and the last comparison would prove nothing about the search list.
    QVERIFY(loadAndWait(page.webView(), [&] { page.webView()->load(QUrl::fromLocalFile(fixtureRoot + "/help/index.html")); }));
    page.searchEdit->setText(QStringLiteral("if"));
    QVERIFY(loadAndWait(page.webView(), [&] { emit page.searchTree->itemClicked(page.searchTree->topLevelItem(0), 0); }));
    QCOMPARE(page.webView()->url(), fromIndex);
    QCOMPARE(page.toolBarActions().size(), 3);
}

void HelpTest::missingContentsFileWarns() {
    QTemporaryDir empty;
    ScriptedPrompts prompts;
    HelpPage page(window, empty.path());
    QCOMPARE(prompts.messages.size(), 1);
    // Only the start is compared, because the text after the blank line gives the cause. The
    // recorded form is icon number, title and text, parted by bars.
    QVERIFY(prompts.messages[0].startsWith(QString::number(int(QMessageBox::Warning)) + QStringLiteral("|MOXEL|") +
                                           QStringLiteral("Cannot read help file ") + empty.path() +
                                           QStringLiteral("/help/help.properties:\n\n")));
    // After the warning the page still exists, with both trees empty.
    QCOMPARE(page.indexTree->topLevelItemCount(), 0);
    QCOMPARE(page.searchTree->topLevelItemCount(), 0);
}

// The main window's help page reads the home's own help folder.
void HelpTest::f1OnSelectedText() {
    ScriptedPrompts prompts;
    HelpPage *help = window->helpPage();
    QVERIFY(help->indexTree->topLevelItemCount() > 0);
    // Needs the browser to be still on the index. Waiting for it also keeps the end of that first
    // load from being taken for the end of the next one.
    QTRY_VERIFY_WITH_TIMEOUT(help->webView()->url().fileName() == QStringLiteral("index.html"), hangMs);
    QVERIFY(loadAndWait(help->webView(), [&] {
        help->webView()->load(QUrl::fromLocalFile(help->helpHome + QStringLiteral("help/cmdref.html")));
    }));
    // Leaves the help page, so that the later check shows the look-up itself brought it forward.
    window->activePageChanged(MainWindow::commandPageIndex);
    // findText selects what it finds, and that selection is the word the look-up takes.
    QVERIFY(help->webView()->findText(QStringLiteral("sumc")));
    QCOMPARE(help->webView()->selectedText(), QStringLiteral("sumc"));
    QVERIFY(loadAndWait(help->webView(), [&] { help->doInstrinsicLookup(); }));
    QCOMPARE(help->webView()->url(), QUrl::fromLocalFile(help->helpHome + QStringLiteral("help/sumc.html")));
    QCOMPARE(window->navigationBar()->currentIndex(), MainWindow::helpPageIndex);
    QVERIFY(prompts.messages.isEmpty());

    // The footer's link text names no built-in. The page came forward with
    // the focus in its command input: a selection is made in the view.
    help->webView()->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(!help->input()->hasFocus(), hangMs);
    QVERIFY(help->webView()->findText(QStringLiteral("Help")));
    // No load is awaited, since this look-up ends in a warning.
    help->doInstrinsicLookup();
    QCOMPARE(prompts.messages,
             QStringList({QString::number(int(QMessageBox::Warning)) +
                          QStringLiteral("|MOXEL 11|The selected instrinsic was not found.")}));
}

// F1 on built-ins of every subsystem, on statements and on a directive, in
// an editor as the pages pass them: the page whose title is the word.
void HelpTest::f1OpensTheWordsPage_data() {
    QTest::addColumn<QString>("line");
    // Counted from zero, as the editor counts: in "y = error(3);" column 5 is the first r of
    // error.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("title");
    const struct {
        const char *line;
        int column;
        const char *title;
    } rows[] = {
        // printing and the engine host
        {"print x;", 2, "print"}, {"call printfm(x,m,f);", 6, "printfm"}, {"y = error(3);", 5, "error"},
        // programs and the loader
        {"run prog.mxc;", 0, "run"}, {"#include defs.src", 3, "#include"},
        // the executer
        {"locate 1, 2;", 1, "locate"}, {"x = con(2,2);", 4, "con"}, {"if x > 0;", 0, "if"},
        // sparse matrices
        {"sparse s;", 1, "sparse"}, {"s = spEye(3);", 4, "spEye"},
        // linear algebra
        {"y = chol(x);", 6, "chol"}, {"y = inv(x);", 5, "inv"}, {"d = det(x);", 4, "det"},
        // arithmetic operators
        {"z = maxv(x,y);", 4, "maxv"}, {"m = mdtfastcat(a,b);", 6, "mdtfastcat"},
        // matrices
        {"r = rows(x);", 4, "rows"}, {"y = sumc(x);", 6, "sumc"}, {"z = zeros(2,3);", 4, "zeros"},
        // mathematical functions and distributions
        {"y = abs(x);", 4, "abs"}, {"y = sqrt(x);", 5, "sqrt"}, {"p = cdfN(x);", 4, "cdfN"},
        // files, streams and data sets
        {"open f = data;", 0, "open"}, {"e = eof(f);", 4, "eof"}, {"y = readr(f,10);", 6, "readr"},
        // data archives
        {"r = mdaCreate(f);", 4, "mdaCreate"}, {"r = saveStruct(s,f);", 4, "saveStruct"},
        // graphics
        {"call showpqg(f,o);", 6, "showpqg"}, {"r = graphsev3(a);", 5, "graphsev3"},
        // the system interface
        {"t = hsec;", 4, "hsec"}, {"r = ChangeDir(d);", 4, "ChangeDir"}, {"dos ls;", 0, "dos"},
        // run by the dispatch loop itself
        {"goto next;", 1, "goto"}, {"system;", 3, "system"},
    };
    // The title doubles as the row's name, so a failure names the word at once.
    for (const auto &r : rows) QTest::newRow(r.title) << QString::fromLatin1(r.line) << r.column << QString::fromLatin1(r.title);
}

void HelpTest::f1OpensTheWordsPage() {
    QFETCH(QString, line);
    QFETCH(int, column);
    QFETCH(QString, title);
    ScriptedPrompts prompts;
    HelpPage *help = window->helpPage();
    window->activePageChanged(MainWindow::commandPageIndex);
    QsciScintilla editor;
    editor.setText(line);
    editor.setCursorPosition(0, column);
    QVERIFY(loadAndWait(help->webView(), [&] { window->console()->findIntrinsicHelp(&editor); }));
    QVERIFY2(prompts.messages.isEmpty(), qPrintable(prompts.messages.join(QLatin1Char('\n'))));
    // The page's own title is compared rather than its file name, so that a word such as #include
    // needs no rule for how its file is called.
    QCOMPARE(help->webView()->title(), title);
    // The index entry is selected along with the page. Its title is trimmed because the tree keeps
    // a blank that follows the # marks.
    QCOMPARE(help->indexTree->currentItem()->text(0).trimmed(), title);
    QCOMPARE(window->navigationBar()->currentIndex(), MainWindow::helpPageIndex);
}

// F1 and Ctrl+F1 anywhere on the command page but in its command input look
// up the word at the program output's cursor.
void HelpTest::lookupsFromTheOutputView() {
    ScriptedPrompts prompts;
    HelpPage *help = window->helpPage();
    // Starts from the index, so that the sumc address checked below can only come from the F1 key.
    QVERIFY(loadAndWait(help->webView(), [&] {
        help->webView()->load(QUrl::fromLocalFile(help->helpHome + QStringLiteral("help/index.html")));
    }));
    window->activePageChanged(MainWindow::commandPageIndex);
    QsciScintilla *output = window->commandPage()->outputView;
    setViewText(output, QStringLiteral("y = sumc(x) + zzz;\n"));
    // Column 5 is the u of sumc, which fills columns 4 to 7.
    output->setCursorPosition(0, 5);
    // Set after the page change, because a page coming forward puts the focus in its command
    // input, where F1 would look up that text instead.
    output->setFocus();
    QVERIFY(loadAndWait(help->webView(), [&] { QTest::keyClick(output, Qt::Key_F1); }));
    QCOMPARE(help->webView()->url(), QUrl::fromLocalFile(help->helpHome + QStringLiteral("help/sumc.html")));
    QCOMPARE(window->navigationBar()->currentIndex(), MainWindow::helpPageIndex);
    QVERIFY(prompts.messages.isEmpty());

    window->activePageChanged(MainWindow::commandPageIndex);
    // Column 15 is the middle of zzz, which is neither a built-in nor a symbol in the library
    // tree.
    output->setCursorPosition(0, 15);
    output->setFocus();
    QTest::keyClick(output, Qt::Key_F1);
    QTest::keyClick(output, Qt::Key_F1, Qt::ControlModifier);
    const QString warning = QString::number(int(QMessageBox::Warning)) + QStringLiteral("|MOXEL 11|");
    // The order matters: F1 gives the first message, Ctrl+F1 the second.
    QCOMPARE(prompts.messages, QStringList({warning + QStringLiteral("The selected instrinsic was not found."),
                                            warning + QStringLiteral("The selected symbol was not found in the library tree")}));
    // A look-up that finds nothing leaves the command page in front.
    QCOMPARE(window->navigationBar()->currentIndex(), MainWindow::commandPageIndex);
    // Empties the shared output view for the cases that follow.
    setViewText(output, QString());
}

void HelpTest::wordUnderCursor_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("word");
    QTest::newRow("on the m of sumc") << "y = sumc(x);" << 6 << "sumc";
    // The word fills columns 4 to 7, so column 8 is the bracket; a cursor right behind a word
    // still belongs to it.
    QTest::newRow("just after sumc, on the bracket") << "y = sumc(x);" << 8 << "sumc";
    QTest::newRow("a trailing dot goes") << "ab.cd." << 3 << "ab.cd";
    QTest::newRow("a # belongs to the word") << "#include x" << 3 << "#include";
    QTest::newRow("a leading blank is no part") << " abc" << 2 << "abc";
    QTest::newRow("a blank after a word takes the word") << "ab  cd" << 2 << "ab";
    // Column 3 is the second blank. The character before it is a blank too, so there is no word,
    // although cd starts at the next column.
    QTest::newRow("a blank between blanks gives none") << "ab  cd" << 3 << "";
    QTest::newRow("past the end takes the last word") << "x = rows" << 8 << "rows";
    QTest::newRow("an empty line") << "" << 0 << "";
}

void HelpTest::wordUnderCursor() {
    QFETCH(QString, line);
    QFETCH(int, column);
    QFETCH(QString, word);
    QsciScintilla editor;
    editor.setText(line);
    editor.setCursorPosition(0, column);
    QCOMPARE(CommandAction::wordUnderCursor(&editor), word);
    // A null editor is accepted and gives an empty word.
    QCOMPARE(CommandAction::wordUnderCursor(nullptr), QString());
}

void HelpTest::treeLookups() {
    QTreeWidget tree;
    buildHelpIndex(&tree, {"Language|lang", "#print|lprint", "Command Reference|cmdref", "#Statements|stmts",
                           "## print |print"});
    // Two entries are called print, and the section name picks the one below Command Reference.
    // Blanks around the word and its case do not matter, and the blank kept in the tree's title "
    // print " is ignored too.
    QTreeWidgetItem *hit = CommandAction::findTreeItem(&tree, QStringLiteral(" Print "), QStringLiteral("Command Reference"));
    QVERIFY(hit != nullptr);
    QCOMPARE(hit->data(0, Qt::UserRole).toString(), QStringLiteral("print"));
    // A hit also becomes the tree's current item, which is how the index follows a look-up.
    QCOMPARE(tree.currentItem(), hit);
    // The section name, unlike the word, must match in case.
    QCOMPARE(CommandAction::findTreeItem(&tree, QStringLiteral("print"), QStringLiteral("command reference")), nullptr);
    // With no section the whole tree is searched from the top, so the print below Language comes
    // first.
    QCOMPARE(CommandAction::findTreeItem(&tree, QStringLiteral("PRINT"), QString())->data(0, Qt::UserRole).toString(),
             QStringLiteral("lprint"));
}

void HelpTest::watchRefusesBuiltIns() {
    ScriptedPrompts prompts;
    QsciScintilla editor;
    // The cursor stays at column 0, which is on the word.
    editor.setText(QStringLiteral("sumc"));
    window->console()->watchSymbol(&editor);
    QCOMPARE(prompts.messages,
             QStringList({QString::number(int(QMessageBox::Warning)) + QStringLiteral("|MOXEL 11|Cannot watch an instrinsic.")}));
    editor.setText(QStringLiteral("total"));
    window->console()->watchSymbol(&editor);
    // Still the one message from sumc: a name that is no built-in passes without a warning.
    QCOMPARE(prompts.messages.size(), 1);
}

void HelpTest::gotoLine() {
    QsciScintilla editor;
    QStringList lines;
    for (int i = 1; i <= 200; ++i) lines << QString::number(i);
    editor.setText(lines.join(QLatin1Char('\n')));
    editor.resize(300, 200);
    CommandAction::gotoLine(&editor, 120);
    int row = -1, column = -1;
    editor.getCursorPosition(&row, &column);
    QCOMPARE(row, 119);
    // One past the last line: the request is ignored and the cursor stays on row 119 instead of
    // moving to the end.
    CommandAction::gotoLine(&editor, 201);
    editor.getCursorPosition(&row, &column);
    QCOMPARE(row, 119);
    CommandAction::gotoLine(&editor, 200);
    editor.getCursorPosition(&row, &column);
    QCOMPARE(row, 199);
    // A null editor must be tolerated; the case passes if the call returns.
    CommandAction::gotoLine(nullptr, 1);
}

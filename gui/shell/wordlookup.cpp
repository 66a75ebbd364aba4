// The look-ups of the word at an editor's cursor: its library procedure
// (Ctrl+F1), its help page (F1) or a view of its symbol, and the go-to-line
// that centres a line in a view.
#include <QFontMetrics>
#include <QTreeWidget>
#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include "commandaction.h"
#include "editorwindow.h"
#include "helppage.h"
#include "mainwindow.h"
#include "matrixeditor.h"
#include "prompts.h"

namespace {

// The dot counts as part of a word, so a name such as "data.x" is taken whole; extractWord drops a
// dot at the end.
bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('#') || c == QLatin1Char('.') || c == QLatin1Char('_');
}

void warn(const QString &text) { Prompts::current().message(QMessageBox::Warning, QStringLiteral("MOXEL 11"), text); }

// Compared exactly, case included, with the text of the help index's top-level items.
const QString commandReference = QStringLiteral("Command Reference");

}  // namespace

// Grows outwards from position over word characters. A position past the end is moved to the last
// character; a negative one, or one on a non-word character, gives an empty string. Position 5 in
// "x = sumc(y)" is the "u" and gives "sumc".
QString CommandAction::extractWord(const QString &line, int position) {
    if (line.isEmpty()) return {};
    const int p = std::min(position, int(line.size()) - 1);
    if (p < 0 || !isWordChar(line[p])) return {};
    int start = p;
    while (start > 0 && isWordChar(line[start - 1])) --start;
    int end = p + 1;
    while (end < line.size() && isWordChar(line[end])) ++end;
    QString word = line.mid(start, end - start);
    // "end." becomes "end", and a lone "." becomes empty.
    if (word.endsWith(QLatin1Char('.'))) word.chop(1);
    return word;
}

QString CommandAction::wordUnderCursor(QsciScintilla *editor) {
    if (editor == nullptr) return {};
    int row = 0, column = 0;
    editor->getCursorPosition(&row, &column);
    const QString text = editor->text(row);
    // Must come before text[column] below, which needs at least one character.
    if (text.isEmpty()) return {};
    if (column >= text.size() && column > 0) column = int(text.size()) - 1;
    const QChar c = text[column];
    // A cursor just behind a word still means that word: in "abc)" column 3 is the bracket, so
    // column 2 is used and "abc" is found.
    if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('#') && column > 0) --column;
    return extractWord(text, column);
}

// Searches depth first and returns the first match, ignoring case and outer blanks; an empty
// topLevelText admits every branch. A hit also becomes the tree's current item, even when the
// caller only wants to know whether the name exists.
QTreeWidgetItem *CommandAction::findTreeItem(QTreeWidget *tree, const QString &name, const QString &topLevelText) {
    const QString wanted = name.trimmed().toLower();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = tree->topLevelItem(i);
        if (!topLevelText.isEmpty() && top->text(0) != topLevelText) continue;
        if (QTreeWidgetItem *hit = findTreeItemBelow(top, wanted)) {
            tree->setCurrentItem(hit);
            return hit;
        }
    }
    return nullptr;
}

// Expects name already trimmed and in lower case, as findTreeItem prepares it; otherwise nothing
// matches.
QTreeWidgetItem *CommandAction::findTreeItemBelow(QTreeWidgetItem *item, const QString &name) {
    if (item->text(0).trimmed().toLower() == name) return item;
    for (int i = 0; i < item->childCount(); ++i)
        if (QTreeWidgetItem *hit = findTreeItemBelow(item->child(i), name)) return hit;
    return nullptr;
}

// With an editor, name is ignored, even if no word is at the cursor; an empty word ends the
// look-up silently.
void CommandAction::findLibrarySymbol(QsciScintilla *editor, const QString &name) {
    const QString word = editor != nullptr ? wordUnderCursor(editor) : name;
    if (word.isEmpty()) return;
    if (QTreeWidgetItem *hit = findTreeItem(mainWindow->sourcePage()->libraryTree, word, QString()))
        mainWindow->sourcePage()->openMoxelSourceFile(hit, 0);
    else
        warn(QStringLiteral("The selected symbol was not found in the library tree"));
}

void CommandAction::findIntrinsicHelp(QsciScintilla *editor, const QString &name) {
    const QString word = editor != nullptr ? wordUnderCursor(editor) : name;
    if (word.isEmpty()) return;
    HelpPage *help = mainWindow->helpPage();
    if (QTreeWidgetItem *hit = findTreeItem(help->indexTree, word, commandReference)) {
        help->loadItemURL(hit, 0);
        mainWindow->activePageChanged(MainWindow::helpPageIndex);
    } else {
        warn(QStringLiteral("The selected instrinsic was not found."));
    }
}

void CommandAction::watchSymbol(QsciScintilla *editor) {
    const QString word = wordUnderCursor(editor);
    if (word.isEmpty()) return;
    // One-letter words skip the help index, so a symbol "x" can be viewed even if the index has an
    // entry of that name.
    if (word.size() > 1 && findTreeItem(mainWindow->helpPage()->indexTree, word, commandReference) != nullptr) {
        warn(QStringLiteral("Cannot watch an instrinsic."));
        return;
    }
    mainWindow->dataPage()->addNewTable(word, false, true);
}

// line counts from 1, the editor's positions from 0. A line past the end is ignored.
void CommandAction::gotoLine(QsciScintilla *editor, int line) {
    if (editor == nullptr || line > editor->lines()) return;
    const QFont font = editor->lexer() != nullptr ? editor->lexer()->font(0) : editor->font();
    // At least 1, since the next step divides by it.
    const int lineHeight = std::max(QFontMetrics(font).height(), 1);
    const int half = editor->height() / lineHeight / 2;
    const int target = line + half - 1;
    if (target < editor->lines()) {
        // Starting from the top makes the view scroll down to target, which then lies near the
        // lower edge and leaves the wanted line about the middle. Near the end of the text there
        // is no such target, and the line is only made visible.
        editor->setCursorPosition(0, 0);
        editor->setCursorPosition(target, 0);
    }
    editor->setCursorPosition(line - 1, 0);
    editor->setFocus();
}

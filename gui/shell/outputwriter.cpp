// The program output writer: puts pending program output into the current
// output view, carrying out the escape sequences in it.
#include <Qsci/qsciscintilla.h>
#include <algorithm>

#include "commandaction.h"
#include "commandpage.h"
#include "editorwindow.h"
#include "mainwindow.h"
#include "outputview.h"
#include "preferences.h"

namespace {

// Output is taken from pendingOutput when CommandAction flushes it, split at ESC characters into
// plain text and sequences, and applied to the view in the order it came. Text in front of a
// sequence is written first, because the sequence may move the cursor, change the insert mode or
// clear the view. A flush leaves behind for the next one a cut-off sequence in pendingOutput, the
// saved cursor position, and the mode and text of the views. The free functions know only an
// OutputScreen, which flushProgramOutput fills from the fields of CommandAction.
const QChar escape(27);

// The text of the view's line without its line end.
QString lineText(QsciScintilla *view, int line) {
    QString text = view->text(line);
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
    return text;
}

}  // namespace

int incompleteSequenceStart(const QString &text) {
    // Only the last ESC can start a sequence that runs to the end.
    const int at = text.lastIndexOf(escape);
    if (at < 0) return -1;
    if (at == text.size() - 1) return at;
    if (text[at + 1] != QLatin1Char('[')) return -1;
    // One letter after the bracket completes the sequence, so "ab", ESC, "[3;" gives 2, while the
    // same text with an "H" added gives -1.
    for (int i = at + 2; i < text.size(); ++i)
        if (text[i].isLetter()) return -1;
    return at;
}

QString takeWritableOutput(QString &pending, bool endOfCommand) {
    QString text;
    const int cut = endOfCommand ? -1 : incompleteSequenceStart(pending);
    if (cut >= 0) {
        text = pending.left(cut);
        pending.remove(0, cut);
    } else {
        // The swap empties pending in the same step, as text is still empty here.
        text.swap(pending);
    }
    return text;
}

int screenRows(QsciScintilla *view) {
    return std::max(1, int(view->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN)));
}

int screenColumns(QsciScintilla *view) {
    // Both text paddings and the width of each margin are taken off the viewport, since text can't
    // use them. With a viewport of 660 pixels, 20 pixels of margins and blanks 8 wide, 80 columns
    // remain.
    long margins = view->SendScintilla(QsciScintillaBase::SCI_GETMARGINLEFT) +
                   view->SendScintilla(QsciScintillaBase::SCI_GETMARGINRIGHT);
    const long count = view->SendScintilla(QsciScintillaBase::SCI_GETMARGINS);
    for (long i = 0; i < count; ++i)
        margins += view->SendScintilla(QsciScintillaBase::SCI_GETMARGINWIDTHN, static_cast<unsigned long>(i));
    const long blank =
        view->SendScintilla(QsciScintillaBase::SCI_TEXTWIDTH, uintptr_t(QsciScintillaBase::STYLE_DEFAULT), " ");
    const long width = view->viewport()->width() - margins;
    // The test keeps a blank of zero width from causing a division by zero.
    return blank > 0 ? int(std::max(1L, width / blank)) : 1;
}

// The cursor goes back to the end only after text that a sequence follows; after the last piece it
// stays where the writing left it, and flushProgramOutput moves it.
void writeProgramOutput(OutputScreen &screen, const QString &text) {
    QString piece;
    int i = 0;
    while (i < text.size()) {
        if (text[i] != escape) {
            piece += text[i++];
            continue;
        }
        if (!piece.isEmpty()) {
            writeOutputText(screen.current, piece);
            screen.cursorToEnd();
            piece.clear();
        }
        ++i;
        if (i >= text.size()) break;
        if (text[i] == QLatin1Char('[')) {
            const int start = i + 1;
            int end = start;
            while (end < text.size() && !text[end].isLetter()) ++end;
            // For ESC "[2;5Hok" start is 2 and end is 5, so the body is "2;5H" and reading goes on
            // at "ok". Without a letter the body is all the remaining text, which ends the loop.
            const int length = end < text.size() ? end - start + 1 : text.size() - start;
            applyEscapeSequence(screen, text.mid(start, length));
            i = start + length;
        } else {
            // An ESC before anything but "[" is dropped together with the character after it.
            ++i;
        }
    }
    if (!piece.isEmpty()) writeOutputText(screen.current, piece);
}

void writeOutputText(QsciScintilla *view, const QString &text) {
    WritableView writable(view);
    if (!view->overwriteMode()) {
        insertAtCursor(view, text);
        return;
    }
    QString piece = text;
    piece.remove(QLatin1Char('\n'));
    int row = 0, column = 0;
    view->getCursorPosition(&row, &column);
    const QString line = lineText(view, row);
    column = std::min(column, int(line.size()));
    // Writing "XY" at column 2 of "abcdef" gives "abXYef". Text that runs past the old end makes
    // the line longer, as mid() then returns nothing.
    const QString updated = line.left(column) + piece + line.mid(column + piece.size());
    // The selection stops before the line end, so replacing it can't join this line to the next.
    view->setSelection(row, 0, row, line.size());
    view->replaceSelectedText(updated);
    view->setCursorPosition(row, column + piece.size());
}

void moveOutputCursor(QsciScintilla *view, int row, int column) {
    // Clamped first: the padding below is then bounded by the screen, and
    // no sum can overflow.
    row = std::clamp(row, 1, screenRows(view));
    column = std::clamp(column, 1, screenColumns(view));
    WritableView writable(view);
    const int line = view->firstVisibleLine() + row - 1;
    if (line >= view->lines()) view->append(QString(line - view->lines() + 1, QLatin1Char('\n')));
    // Blanks up to the column, in front of the line end.
    const QString text = lineText(view, line);
    // For column 6 on the line "abc", 2 blanks are added, and the cursor then stands at index 5,
    // right after them.
    if (column - 1 > text.size()) view->insertAt(QString(column - 1 - text.size(), QLatin1Char(' ')), line, text.size());
    view->setCursorPosition(line, column - 1);
}

void applyEscapeSequence(OutputScreen &screen, const QString &body) {
    if (body.isEmpty()) return;
    const QChar command = body.back();
    QList<int> parameters;
    // Empty parts are skipped, so ";5H" yields one parameter and moves nothing. A part that isn't
    // a number becomes 0, which moveOutputCursor raises to 1.
    for (const QString &part : body.left(body.size() - 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        parameters.append(part.toInt());
    const QList<QsciScintilla *> views = {screen.command, screen.source};
    switch (command.toLatin1()) {
    case 'F': case 'H': case 'f': case 'h':
        if (parameters.size() >= 2) moveOutputCursor(screen.current, parameters[0], parameters[1]);
        break;
    case 'I': case 'i':
        for (QsciScintilla *v : views)
            if (v != nullptr) v->setOverwriteMode(false);
        break;
    case 'O': case 'o':
        for (QsciScintilla *v : views)
            if (v != nullptr) v->setOverwriteMode(true);
        break;
    case 'J': case 'j':
        // Any parameters are ignored. When the current view is the source view it is cleared
        // twice, with the same result.
        for (QsciScintilla *v : {screen.current, screen.source})
            if (v != nullptr) setViewText(v, QString());
        break;
    case 'S': case 's':
        screen.current->getCursorPosition(&screen.savedRow, &screen.savedColumn);
        break;
    case 'U': case 'u': {
        // The view may have lost that place since (a clear, a trim).
        QsciScintilla *view = screen.current;
        const int row = std::clamp(screen.savedRow, 0, std::max(0, view->lines() - 1));
        view->setCursorPosition(row, std::clamp(screen.savedColumn, 0, int(lineText(view, row).size())));
        break;
    }
    default:
        break;
    }
}

void CommandAction::MoxelFlushProgramOutput() { flushProgramOutput(false); }

void CommandAction::localFlushOutput() { CommandAction::instance()->MoxelFlushProgramOutput(); }

void CommandAction::flushProgramOutput(bool endOfCommand) {
    emit forceOutput();
    if (pendingOutput->isEmpty()) return;
    // A sequence cut by a hand-over waits for the rest of it.
    const QString text = takeWritableOutput(*pendingOutput, endOfCommand);
    // The saved row and column are bound by reference, so a position kept in one flush can be
    // restored in a later one.
    OutputScreen screen{currentOutputView, commandOutputView, sourceOutputView, savedCursorRow, savedCursorColumn,
                        [this] { moveOutputCursorToEnd(); }};
    writeProgramOutput(screen, text);
    moveOutputCursorToEnd();
    if (MoxelPreferences::instance()->isCmdSwitchPageOnExecute()) showOutputPage();
}

void CommandAction::clearPGM() {
    // Pending text is written before the views are emptied; otherwise it would show up after the
    // clear.
    MoxelFlushProgramOutput();
    setViewText(currentOutputView, QString());
    if (sourceOutputView != nullptr) setViewText(sourceOutputView, QString());
}

void CommandAction::setCurrentLineNumber(int row, int column) {
    outputCursorRow = row;
    outputCursorColumn = column;
    commandPage->showCursorPosition(row, column);
    mainWindow->sourcePage()->showCursorPosition(row, column);
}

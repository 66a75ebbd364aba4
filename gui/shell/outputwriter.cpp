// The program output writer: puts pending program output into the current
// output view, carrying out the escape sequences in it.
#include <Qsci/qsciscintilla.h>

#include "commandaction.h"
#include "commandpage.h"
#include "editorwindow.h"
#include "mainwindow.h"
#include "outputview.h"
#include "preferences.h"

namespace {

const QChar escape(27);

}  // namespace

int incompleteSequenceStart(const QString &text) {
    // Only the last ESC can start a sequence that runs to the end.
    const int at = text.lastIndexOf(escape);
    if (at < 0) return -1;
    if (at == text.size() - 1) return at;
    if (text[at + 1] != QLatin1Char('[')) return -1;
    for (int i = at + 2; i < text.size(); ++i)
        if (text[i].isLetter()) return -1;
    return at;
}

void CommandAction::MoxelFlushProgramOutput() { flushProgramOutput(false); }

void CommandAction::localFlushOutput() { CommandAction::instance()->MoxelFlushProgramOutput(); }

void CommandAction::flushProgramOutput(bool endOfCommand) {
    emit forceOutput();
    if (pendingOutput->isEmpty()) return;
    // A sequence cut by a hand-over waits for the rest of it.
    QString text;
    const int cut = endOfCommand ? -1 : incompleteSequenceStart(*pendingOutput);
    if (cut >= 0) {
        text = pendingOutput->left(cut);
        pendingOutput->remove(0, cut);
    } else {
        text.swap(*pendingOutput);
    }
    QString piece;
    int i = 0;
    while (i < text.size()) {
        if (text[i] != escape) {
            piece += text[i++];
            continue;
        }
        if (!piece.isEmpty()) {
            writeOutputText(piece);
            moveOutputCursorToEnd();
            piece.clear();
        }
        ++i;
        if (i >= text.size()) break;
        if (text[i] == QLatin1Char('[')) {
            const int start = i + 1;
            int end = start;
            while (end < text.size() && !text[end].isLetter()) ++end;
            const int length = end < text.size() ? end - start + 1 : text.size() - start;
            applyEscapeSequence(text.mid(start, length));
            i = start + length;
        } else {
            ++i;
        }
    }
    if (!piece.isEmpty()) writeOutputText(piece);
    moveOutputCursorToEnd();
    if (MoxelPreferences::instance()->isCmdSwitchPageOnExecute()) showOutputPage();
}

void CommandAction::clearPGM() {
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

void CommandAction::writeOutputText(const QString &text) {
    QsciScintilla *view = currentOutputView;
    WritableView writable(view);
    if (!view->overwriteMode()) {
        insertAtCursor(view, text);
        return;
    }
    QString piece = text;
    piece.remove(QLatin1Char('\n'));
    int row = 0, column = 0;
    view->getCursorPosition(&row, &column);
    QString line = view->text(row);
    QString end;
    while (!line.isEmpty() && (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))) {
        end.prepend(line.back());
        line.chop(1);
    }
    const QString updated = line.left(column) + piece + line.mid(column + piece.size());
    view->setSelection(row, 0, row, line.size());
    view->replaceSelectedText(updated);
    view->setCursorPosition(row, column + piece.size());
}

void CommandAction::moveOutputCursor(int row, int column) {
    QsciScintilla *view = currentOutputView;
    WritableView writable(view);
    const int line = view->firstVisibleLine() + row - 1;
    if (line >= view->lines()) view->append(QString(line - view->lines() + 1, QLatin1Char('\n')));
    // Blanks up to the column, in front of the line end.
    QString text = view->text(line);
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
    if (column - 1 > text.size()) view->insertAt(QString(column - 1 - text.size(), QLatin1Char(' ')), line, text.size());
    view->setCursorPosition(line, column - 1);
}

void CommandAction::applyEscapeSequence(const QString &body) {
    if (body.isEmpty()) return;
    const QChar command = body.back();
    QList<int> parameters;
    for (const QString &part : body.left(body.size() - 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        parameters.append(part.toInt());
    const QList<QsciScintilla *> views = {commandOutputView, sourceOutputView};
    switch (command.toLatin1()) {
    case 'F': case 'H': case 'f': case 'h':
        if (parameters.size() >= 2) moveOutputCursor(parameters[0], parameters[1]);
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
        for (QsciScintilla *v : {currentOutputView, sourceOutputView})
            if (v != nullptr) setViewText(v, QString());
        break;
    case 'S': case 's':
        currentOutputView->getCursorPosition(&savedCursorRow, &savedCursorColumn);
        break;
    case 'U': case 'u':
        currentOutputView->setCursorPosition(savedCursorRow, savedCursorColumn);
        break;
    default:
        break;
    }
}

// The console's keys: type-ahead while a command runs, the key and line
// answers of a waiting program, and the command inputs' Enter and history
// keys; the command history with its panel.
#include <QDockWidget>
#include <QKeyEvent>
#include <QListWidget>
#include <Qsci/qsciscintilla.h>

#include "commandaction.h"
#include "commandpage.h"
#include "editorwindow.h"
#include "mainwindow.h"

namespace {

// The 1001st entry pushes out the oldest, in the history and in its list.
constexpr int historyLimit = 1000;

bool isModifierKey(int key) { return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt; }

// Leaves the cursor behind the last character so that typing continues there. searchHistory() does
// not use it because it must keep the cursor column.
void showAtEnd(QsciScintilla *input, const QString &text) {
    input->setText(text);
    const int last = qMax(0, input->lines() - 1);
    input->setCursorPosition(last, input->text(last).size());
}

}  // namespace

// Translates a Qt key into the number a waiting program receives. A modifier pressed alone gives
// -1, which callers treat as no key at all.
int CommandAction::waitKeyCode(int key, Qt::KeyboardModifiers modifiers) {
    if (isModifierKey(key)) return -1;
    const bool letter = key >= 0 && key <= 0xffff && QChar(key).isLetter();
    // Qt reports letters as capitals, so a plain A key (65) becomes 97. With Shift it falls
    // through to the end and stays 65. Letters beyond Latin-1 become a space.
    if (letter && modifiers == Qt::NoModifier) return key < 256 ? QChar(key).toLower().unicode() : 32;
    // Qt numbers its special keys from 0x01000000, and the low word tells them apart: Return ends
    // in 4, Enter in 5, Escape in 0.
    const int low = key & 0xffff;
    if (low == 4 || low == 5) return 13;  // Return, Enter
    if (low == 0) return 27;              // Escape
    switch (key) {
    case Qt::Key_Tab: return 9;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Home: return 1071;
    case Qt::Key_PageUp: return 1073;
    case Qt::Key_PageDown: return 1081;
    default: break;
    }
    // A continuous range: F2 gives 1060, F5 1063 and F12 1070, just below Home.
    if (key >= Qt::Key_F2 && key <= Qt::Key_F12) return 1060 + (key - Qt::Key_F2);
    return low;
}

// Serves two kinds of widgets. In the current output view the console state decides whether a key
// is type-ahead, a key answer or part of a line; in a command input, Enter and the history keys
// are handled. Returning true keeps the key from the widget.
bool CommandAction::eventFilter(QObject *watched, QEvent *event) {
    // While a program runs or waits for a key every key typed into its
    // output is type-ahead or the answer, also the window shortcuts (F5, F6,
    // F7).
    if (event->type() == QEvent::ShortcutOverride && watched == currentOutputView &&
        (consoleState == Running || consoleState == WaitKey)) {
        // An accepted override makes Qt deliver the key as an ordinary KeyPress instead of
        // triggering the shortcut, and the code below then takes it.
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto *keyEvent = static_cast<QKeyEvent *>(event);
    const int key = keyEvent->key();
    if (watched == currentOutputView && currentOutputView != nullptr) {
        QsciScintilla *view = currentOutputView;
        switch (consoleState) {
        case Running: {
            // The printable text of a key, or the code a key request gives
            // for it: read back the same way by both requests.
            const QString text = keyEvent->text();
            // Return carries a control character as its text, which is not printable, so it is
            // stored as code 13. MoxelInputStringProc() looks for that code.
            if (text.size() == 1 && text[0].isPrint()) {
                typeAhead->append(text);
            } else {
                const int code = waitKeyCode(key, keyEvent->modifiers());
                if (code >= 0) typeAhead->append(QChar(code));
            }
            return true;
        }
        case WaitKey: {
            const int code = waitKeyCode(key, keyEvent->modifiers());
            // Pressing Shift alone gives -1 and the wait goes on.
            if (code >= 0) {
                *inputAnswer = QString(QChar(code));
                inputAnswered = true;
            }
            return false;
        }
        case WaitLine: {
            int row = 0, column = 0;
            view->getCursorPosition(&row, &column);
            // Protects the program's output: only the part of the input row behind the prompt can
            // be edited. Backspace at the start column is swallowed too, as it would delete the
            // prompt's last character.
            if (row != inputStartRow || column < inputStartColumn ||
                (key == Qt::Key_Backspace && column == inputStartColumn))
                return true;
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                *inputAnswer = view->text(row).mid(inputStartColumn, column - inputStartColumn);
                // Ends the loop in waitForAnswer(). The answer reaches from the start column to
                // the cursor: with "Name? Bob", start 6 and cursor 9, it is "Bob".
                inputAnswered = true;
                return true;
            }
            return false;
        }
        default:
            return false;
        }
    }
    if (watched->objectName() != QStringLiteral("cmdEdit")) return false;
    auto *input = qobject_cast<QsciScintilla *>(watched);
    if (input == nullptr) return false;
    // Remembers the input last typed in; the history functions and the return of focus after a
    // request work on it.
    currentInput = input;
    // A cursor behind the newest entry means that the user's own text is showing. It is saved
    // before the key acts, so that stepping down can bring it back.
    if (historyCursor == history->size()) *savedInputText = input->text();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (input->text().isEmpty()) return true;
        runCommand(input->text(), false, false);
        break;
    case Qt::Key_Up:
        stepHistory(true);
        break;
    case Qt::Key_Down:
        stepHistory(false);
        break;
    case Qt::Key_PageUp:
        searchHistory(true);
        break;
    case Qt::Key_PageDown:
        searchHistory(false);
        break;
    default:
        return false;
    }
    // Passes the changed input on so that the other command inputs can follow.
    emit updateAllEdits(input);
    return true;
}

// historyCursor runs from 0 to the number of entries, where the last value stands for the saved
// text. With three entries, Up goes from 3 to 2, 1, 0 and stays there; Down from 2 goes to 3 and
// shows the saved text again.
void CommandAction::stepHistory(bool up) {
    auto *input = qobject_cast<QsciScintilla *>(currentInput);
    if (input == nullptr) return;
    const int entries = history->size();
    if (up) {
        if (historyCursor > 0) {
            --historyCursor;
            showAtEnd(input, history->at(historyCursor));
        }
        return;
    }
    if (historyCursor < entries - 1) {
        ++historyCursor;
        showAtEnd(input, history->at(historyCursor));
        return;
    }
    if (historyCursor == entries - 1) historyCursor = entries;
    showAtEnd(input, *savedInputText);
}

// Looks for entries that begin with the text left of the cursor. Without a match the input and the
// search position stay as they are.
void CommandAction::searchHistory(bool backward) {
    auto *input = qobject_cast<QsciScintilla *>(currentInput);
    if (input == nullptr || history->isEmpty()) return;
    int row = 0, column = 0;
    input->getCursorPosition(&row, &column);
    const QString prefix = input->text(row).left(column);
    const int entries = history->size();
    if (historySearchCursor > entries - 1) historySearchCursor = entries - 1;
    // A changed prefix starts a new search at the newest entry.
    if (prefix != *lastSearchPrefix) historySearchCursor = entries - 1;
    const int step = backward ? -1 : 1;
    for (int i = historySearchCursor; i >= 0 && i < entries; i += step) {
        if (!history->at(i).startsWith(prefix)) continue;
        // Moves past the match so that the next key press continues behind it, but not beyond
        // either end. With "plot a", "run b", "plot c" and prefix "pl", searching back finds entry
        // 2 and continues at 1, then finds 0 and stays there.
        if (backward ? i > 0 : i < entries - 1) historySearchCursor = i + step;
        else historySearchCursor = i;
        *lastSearchPrefix = prefix;
        input->setText(history->at(i));
        // Keeping the column means that the next key press sees the same prefix.
        input->setCursorPosition(row, column);
        return;
    }
}

// Also works while there is no command page; then only the history itself grows.
void CommandAction::addHistoryItem(const QString &text) {
    history->append(text);
    QListWidget *list = commandPage != nullptr ? commandPage->historyList : nullptr;
    if (list != nullptr) {
        list->addItem(text);
        list->clearSelection();
        // NoUpdate makes the new row current without selecting it, so the buttons for selected
        // entries do not act on it.
        list->setCurrentRow(list->count() - 1, QItemSelectionModel::NoUpdate);
    }
    if (history->size() > historyLimit) {
        history->removeFirst();
        // takeItem() only detaches the item and leaves its ownership to the caller.
        if (list != nullptr) delete list->takeItem(0);
    }
    resetHistoryCursors();
}

void CommandAction::historyListRun(QListWidgetItem *item) {
    if (item != nullptr) runCommand(item->text(), false, false);
}

// Puts the selected entries into the input as one command and runs that. The current row is
// restored because a new history entry moves it to the end.
void CommandAction::historyListRun() {
    historyListCopy();
    QListWidget *list = commandPage->historyList;
    const int remembered = list->currentRow();
    if (auto *input = qobject_cast<QsciScintilla *>(currentInput)) runCommand(input->text(), false, false);
    list->setCurrentRow(remembered, QItemSelectionModel::NoUpdate);
}

void CommandAction::historyListCopy() {
    QStringList texts;
    for (const QListWidgetItem *item : commandPage->historyList->selectedItems()) texts.append(item->text());
    // Two selected entries a and b become "a; b", which runCommand() treats as one command.
    const QString text = texts.join(QStringLiteral("; "));
    if (auto *input = qobject_cast<QsciScintilla *>(currentInput)) showAtEnd(input, text);
    // Treats the copied text as the user's own: Up starts at the newest entry and Down comes back
    // to this text.
    historyCursor = history->size();
    *savedInputText = text;
    commandPage->focusCommandInput();
}

// Searches the output for the first selected entry, ignoring case and wrapping around at the ends.
void CommandAction::searchOutput(bool backward) {
    const QList<QListWidgetItem *> selected = commandPage->historyList->selectedItems();
    if (selected.isEmpty()) return;
    const QString text = selected.first()->text();
    // Backwards the start is moved ahead of a match that ends at the cursor, or the same one would
    // be found again: column 20 and 5 characters give 15. A negative index would make QScintilla
    // start from its own cursor, hence the limit at 0.
    const int column = backward ? outputCursorColumn - text.size() : outputCursorColumn;
    commandOutputView->findFirst(text, false, false, false, true, !backward, outputCursorRow, qMax(0, column));
}

void CommandAction::historyListSearchUp() { searchOutput(true); }

void CommandAction::historyListSearchDown() { searchOutput(false); }

// Brings forward the page that holds the current output view and then the dock or holder around
// it, so that the user sees where input is expected.
void CommandAction::showOutputPage() {
    mainWindow->activePageChanged(currentOutputView == commandOutputView ? MainWindow::commandPageIndex
                                                                         : MainWindow::sourcePageIndex);
    if (mainWindow->currentPage() == MainWindow::commandPageIndex) {
        commandPage->outputDock->show();
        commandPage->outputDock->raise();
    } else if (mainWindow->currentPage() == MainWindow::sourcePageIndex && sourceOutputView != nullptr) {
        if (QWidget *holder = sourceOutputView->parentWidget()) {
            holder->show();
            holder->raise();
        }
    }
}

void CommandAction::markOutputForInput(QsciScintilla *view) {
    view->setCaretForegroundColor(QColor(255, 0, 0));
    view->setCaretWidth(3);
    view->raise();
    // Without the focus the keys would not arrive at the output view, where eventFilter() waits
    // for them.
    view->setFocus(Qt::OtherFocusReason);
}

// Counterpart of markOutputForInput(): normal caret again, and the focus returns to the command
// input last used.
void CommandAction::unmarkOutputForInput(QsciScintilla *view) {
    view->setCaretForegroundColor(QColor(0, 0, 0));
    view->setCaretWidth(1);
    if (auto *input = qobject_cast<QWidget *>(currentInput)) input->setFocus(Qt::OtherFocusReason);
}

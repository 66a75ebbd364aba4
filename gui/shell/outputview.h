// The program output views: writing into them, as they are kept read-only
// between writes, and the output writer, which carries out the escape
// sequences in program output (free of the console, so that a fuzz target
// can drive it).
#ifndef MXRUN_OUTPUTVIEW_H
#define MXRUN_OUTPUTVIEW_H

#include <QString>
#include <Qsci/qsciscintilla.h>
#include <functional>

// Lifts a view's read-only state for one write and puts it back.
class WritableView {
public:
    explicit WritableView(QsciScintilla *view) : view(view), wasReadOnly(view->isReadOnly()) {
        view->setReadOnly(false);
    }
    ~WritableView() { view->setReadOnly(wasReadOnly); }
    WritableView(const WritableView &) = delete;
    WritableView &operator=(const WritableView &) = delete;

private:
    QsciScintilla *view;
    bool wasReadOnly;
};

// Inserts text at the cursor and leaves the cursor after it.
inline void insertAtCursor(QsciScintilla *view, const QString &text) {
    const QByteArray bytes = view->isUtf8() ? text.toUtf8() : text.toLatin1();
    view->SendScintilla(QsciScintillaBase::SCI_ADDTEXT, static_cast<unsigned long>(bytes.size()), bytes.constData());
}

// Appends text at the end, whatever the view's read-only state.
inline void appendText(QsciScintilla *view, const QString &text) {
    WritableView writable(view);
    view->append(text);
}

// Replaces the whole text (empty clears the view).
inline void setViewText(QsciScintilla *view, const QString &text) {
    WritableView writable(view);
    view->setText(text);
}

// Where an escape sequence that the rest of the output may complete starts
// at the end of text (ESC alone, or ESC "[" without a letter), else -1.
int incompleteSequenceStart(const QString &text);

// Takes from pending what can be written now: all of it at the end of a
// command, else all but a sequence at its end that the next hand-over may
// complete, which stays in pending.
QString takeWritableOutput(QString &pending, bool endOfCommand);

// What program output acts on: the view it goes into, the two output views
// whose insert mode and text the sequences change (source may be null), the
// position that ESC [ s keeps, and the move of the cursor back to the end of
// the output after each piece of text that comes before a sequence.
struct OutputScreen {
    QsciScintilla *current;
    QsciScintilla *command;
    QsciScintilla *source;
    int &savedRow;
    int &savedColumn;
    std::function<void()> cursorToEnd;
};

// The screen a program positions its cursor on is the view's visible area:
// its whole visible lines, and as many columns as blanks fit its text area;
// at least one of each. Every row and column of a sequence is clamped to it.
int screenRows(QsciScintilla *view);
int screenColumns(QsciScintilla *view);

// Writes program output into the screen's current view, carrying out the
// escape sequences in it.
void writeProgramOutput(OutputScreen &screen, const QString &text);
// One piece of text at the view's cursor: inserted, or in overwrite mode
// written over the cursor's line without its line ends.
void writeOutputText(QsciScintilla *view, const QString &text);
// The cursor to the one-based row of the view's screen and column.
void moveOutputCursor(QsciScintilla *view, int row, int column);
// Carries out one sequence: its body runs from after ESC "[" up to and
// including its command letter.
void applyEscapeSequence(OutputScreen &screen, const QString &body);

#endif

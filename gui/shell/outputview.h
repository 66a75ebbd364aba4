// Small helpers for writing into the program output views, which are kept
// read-only between writes.
#ifndef MXRUN_OUTPUTVIEW_H
#define MXRUN_OUTPUTVIEW_H

#include <QString>
#include <Qsci/qsciscintilla.h>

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

#endif

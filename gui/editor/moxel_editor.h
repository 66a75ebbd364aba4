// The editor widget of every source view: the component's editor with the
// language's indentation rules (a line may close a block with a keyword,
// Enter after a block keyword line) and "(" giving way from an open
// completion list to the call tip.
#pragma once

#include <Qsci/qsciscintilla.h>

#include <QByteArray>

class MoxelEditor : public QsciScintilla {
    Q_OBJECT
public:
    explicit MoxelEditor(QWidget *parent = nullptr);

    // The component's own auto-indent stays off; these rules run in its place.
    // (Through a QsciScintilla pointer autoIndent() answers the component's
    // flag, which is always false.)
    bool autoIndent() const { return autoIndent_; }

    // Line classes of the indentation rules.
    enum LineClass { ClassNone = 0, ClassKeywordStart = 1, ClassBlockStart = 2, ClassBlockEnd = 3 };
    LineClass lineClass(int line) const;
    int blockIndent(int line) const;

public slots:
    void setAutoIndent(bool on) override;

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;

private slots:
    // Runs after the component's own character handling.
    void languageCharAdded(int ch);

private:
    void autoIndentation(int ch, long pos);
    void maintainIndentation(int ch, long pos);
    void reindentLine(int line, int indent);
    bool rangeIsWhitespace(long from, long to) const;
    int indentWidth() const;
    const char *blockEndKeywords(int *style) const;

    bool autoIndent_ = false;
    bool listWasActive_ = false;
};

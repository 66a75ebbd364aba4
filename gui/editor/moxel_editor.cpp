// The language's indentation and completion rules on top of the component's
// character handling: the component's slot runs first (call tips and
// completion), with its auto-indent off; this editor's slot then applies the
// indentation rules and lets "(" close an open list for the call tip.
#include "gui/editor/moxel_editor.h"

#include <Qsci/qscilexer.h>

#include <QKeyEvent>

#include "gui/editor/qscilexermoxel.h"

namespace {

// The line's characters and styles, its line end included.
struct StyledLine {
    // Both arrays are filled in step, so index i names the same byte in each; offsets count bytes
    // from the line's start, not columns.
    QByteArray chars;
    QByteArray styles;
};

StyledLine styledLine(const QsciScintilla &ed, int line) {
    auto &e = const_cast<QsciScintilla &>(ed);
    const long start = e.SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
    long end = e.SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line + 1);
    // With no following line to give an end, the document's length closes the range.
    if (end < start) end = e.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
    StyledLine sl;
    for (long p = start; p < end; ++p) {
        sl.chars.append(static_cast<char>(e.SendScintilla(QsciScintillaBase::SCI_GETCHARAT, p)));
        sl.styles.append(static_cast<char>(e.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, p) & 0xff));
    }
    return sl;
}

// Matches each word of the list, compared backwards from the line's last
// character of the style; every compared character must carry the style and
// none may lie before the line's first character of the style. Gives the
// offset just past that last character, or -1.
long matchStyledWord(const StyledLine &sl, int style, const char *words) {
    if (!words) return -1;
    int first = -1, last = -1;
    for (int i = 0; i < sl.styles.size(); ++i)
        if (static_cast<unsigned char>(sl.styles[i]) == style) {
            // Styles were stored as char, which may be signed; the unsigned cast lets values above
            // 127 still equal the style number.
            if (first < 0) first = i;
            last = i;
        }
    if (last < 0) return -1;
    for (const QByteArray &word : QByteArray(words).split(' ')) {
        if (word.isEmpty()) continue;
        int at = last;
        bool matched = true;
        for (int k = word.size() - 1; k >= 0; --k, --at) {
            if (at < first || static_cast<unsigned char>(sl.styles[at]) != style || sl.chars[at] != word[k]) {
                matched = false;
                break;
            }
        }
        if (matched) return last + 1;
    }
    return -1;
}

}  // namespace

MoxelEditor::MoxelEditor(QWidget *parent) : QsciScintilla(parent) {
    QsciScintilla::setAutoIndent(false);
    // The base constructor has already connected the component's own handler to this signal, and
    // Qt calls slots in connection order, so this slot runs second.
    connect(this, SIGNAL(SCN_CHARADDED(int)), this, SLOT(languageCharAdded(int)));
}

void MoxelEditor::setAutoIndent(bool on) {
    autoIndent_ = on;
    QsciScintilla::setAutoIndent(false);
}

void MoxelEditor::keyPressEvent(QKeyEvent *e) {
    // Sampled before the base class handles the key, because that handling can close the list
    // before languageCharAdded() runs. The flag is cleared afterwards so that it covers this event
    // alone.
    listWasActive_ = isListActive();
    QsciScintilla::keyPressEvent(e);
    listWasActive_ = false;
}

void MoxelEditor::inputMethodEvent(QInputMethodEvent *e) {
    listWasActive_ = isListActive();
    QsciScintilla::inputMethodEvent(e);
    listWasActive_ = false;
}

int MoxelEditor::indentWidth() const {
    const int w = indentationWidth();
    return w ? w : tabWidth();
}

// Leaves *style untouched and gives null for any other lexer, so callers set style beforehand and
// accept a null list.
const char *MoxelEditor::blockEndKeywords(int *style) const {
    if (auto *moxel = qobject_cast<QsciLexerMOXEL *>(lexer())) return moxel->blockEndKeyword(style);
    return nullptr;
}

// The word that ends furthest right decides. With "{" and "}" as block characters, "} else {"
// gives be 1 and bs 8, a block start, while "{ }" gives bs 1 and be 3, a block end. A missing word
// counts as -1, and keyword starts are tried only when neither case holds.
MoxelEditor::LineClass MoxelEditor::lineClass(int line) const {
    QsciLexer *lex = lexer();
    if (!lex) return ClassNone;
    const StyledLine sl = styledLine(*this, line);
    int style = 0;
    const char *words = lex->blockStart(&style);
    const long bs = matchStyledWord(sl, style, words);
    words = lex->blockEnd(&style);
    const long be = matchStyledWord(sl, style, words);
    // Without block-end characters a block start must end the line.
    if (bs >= 0 && !words)
        for (long i = bs; i < sl.chars.size(); ++i)
            if (!QChar(sl.chars[static_cast<int>(i)]).isSpace()) return ClassNone;
    style = 0;
    words = blockEndKeywords(&style);
    const long bk = matchStyledWord(sl, style, words);
    if (be < bs) return ClassBlockStart;
    if (bs < be || bs < bk) return ClassBlockEnd;
    words = lex->blockStartKeyword(&style);
    return matchStyledWord(sl, style, words) >= 0 ? ClassKeywordStart : ClassNone;
}

// Gives the indentation for a line that follows this one. It walks back at most blockLookback()
// lines, and the nearest line with a class decides; if there is none, this line's own indentation
// is kept.
int MoxelEditor::blockIndent(int line) const {
    if (line < 0) return 0;
    QsciLexer *lex = lexer();
    if (!lex || (!lex->blockStartKeyword() && !lex->blockStart() && !lex->blockEnd())) return indentation(line);
    const int limit = std::max(0, line - lex->blockLookback());
    for (int l = line; l >= limit; --l) {
        const LineClass c = lineClass(l);
        if (c == ClassNone) continue;
        int ind = indentation(l);
        if (c == ClassBlockStart) {
            // Under AiOpening the opening line is already indented like its body, so no width is
            // added.
            if (!(lex->autoIndentStyle() & AiOpening)) ind += indentWidth();
        } else if (c == ClassBlockEnd) {
            // Under AiClosing the closing line sits at body depth, so what follows goes one width
            // back: 8 becomes 4 with a width of 4.
            if (lex->autoIndentStyle() & AiClosing) ind -= indentWidth();
            if (ind < 0) ind = 0;
        } else if (l == line) {
            // A keyword start indents only the line directly after it. With the keyword at 4 and a
            // width of 4 that line gets 8; found further back, the keyword gives 4 again.
            ind += indentWidth();
        }
        return ind;
    }
    return indentation(line);
}

// Keeps the caret on the same text. The shift is measured in positions, not columns, since one tab
// can span several columns. If the text start moves from 14 to 10, a caret at 20 goes to 16 and
// one at 12, inside the old indentation, goes to 10.
void MoxelEditor::reindentLine(int line, int indent) {
    // Callers subtract a width without checking, so a negative result means the line stays as it
    // is.
    if (indent < 0) return;
    const long pos = SendScintilla(SCI_GETCURRENTPOS);
    const long before = SendScintilla(SCI_GETLINEINDENTPOSITION, line);
    SendScintilla(SCI_SETLINEINDENTATION, line, indent);
    const long after = SendScintilla(SCI_GETLINEINDENTPOSITION, line);
    long newPos = -1;
    if (after > before)
        newPos = pos + (after - before);
    else if (after < before && pos >= after)
        newPos = pos >= before ? pos + (after - before) : after;
    if (newPos >= 0) SendScintilla(SCI_SETSEL, newPos, newPos);
}

// The range excludes "to", and an empty range counts as whitespace.
bool MoxelEditor::rangeIsWhitespace(long from, long to) const {
    auto *self = const_cast<MoxelEditor *>(this);
    for (long p = from; p < to; ++p) {
        const char c = static_cast<char>(self->SendScintilla(SCI_GETCHARAT, p));
        if (c != ' ' && c != '\t') return false;
    }
    return true;
}

void MoxelEditor::languageCharAdded(int ch) {
    const long pos = SendScintilla(SCI_GETSELECTIONSTART);
    if (pos != static_cast<long>(SendScintilla(SCI_GETSELECTIONEND)) || pos == 0) return;
    if (listWasActive_) {
        // The list gives way to the call tip; any other character was the
        // component's to handle.
        if (ch != '(') return;
        cancelList();
        if (callTipsStyle() != CallTipsNone && lexer()) callTip();
    }
    if (!autoIndent_) return;
    // The rules read the styles of the lines they look at.
    SendScintilla(SCI_COLOURISE, SendScintilla(SCI_GETENDSTYLED), pos);
    // autoIndentation() uses the lexer unchecked, so a missing lexer must take this branch.
    if (!lexer() || (lexer()->autoIndentStyle() & AiMaintain))
        maintainIndentation(ch, pos);
    else
        autoIndentation(ch, pos);
}

void MoxelEditor::maintainIndentation(int ch, long pos) {
    if (ch != '\r' && ch != '\n') return;
    const int line = static_cast<int>(SendScintilla(SCI_LINEFROMPOSITION, pos));
    int ind = 0;
    for (int l = line - 1; l >= 0; --l) {
        // A line whose text ends where its indentation ends is blank and is skipped, so an empty
        // line between does not lose the indentation.
        if (SendScintilla(SCI_GETLINEENDPOSITION, l) > SendScintilla(SCI_GETLINEINDENTPOSITION, l)) {
            ind = indentation(l);
            break;
        }
    }
    if (ind > 0) reindentLine(line, ind);
}

void MoxelEditor::autoIndentation(int ch, long pos) {
    QsciLexer *lex = lexer();
    const int line = static_cast<int>(SendScintilla(SCI_LINEFROMPOSITION, pos));
    const long lineStart = SendScintilla(SCI_POSITIONFROMLINE, line);
    const int width = indentWidth();
    const char *blockStart = lex->blockStart();
    const char *blockEnd = lex->blockEnd();
    if (blockEnd && qstrlen(blockEnd) == 1 && blockEnd[0] == ch) {
        // The range stops at pos - 1 to leave out the character just typed. blockIndent() gives
        // the body's depth, so taking one width off lines the closer up with its opener: 8 - 4 =
        // 4.
        if (!(lex->autoIndentStyle() & AiClosing) && rangeIsWhitespace(lineStart, pos - 1))
            reindentLine(line, blockIndent(line - 1) - width);
    } else if (blockStart && qstrlen(blockStart) == 1 && blockStart[0] == ch) {
        // After a keyword line at 4, blockIndent() gives 8; removing the width puts the opening
        // character under the keyword.
        if (!(lex->autoIndentStyle() & AiOpening) && line > 0 && lineClass(line - 1) == ClassKeywordStart &&
            rangeIsWhitespace(lineStart, pos - 1))
            reindentLine(line, blockIndent(line - 1) - width);
    } else if (ch == '\r' || ch == '\n') {
        const QByteArray prev = text(line - 1).toUtf8().trimmed();
        // A lexer without block-end keywords gives one empty word.
        const QList<QByteArray> words = QByteArray(blockEndKeywords(nullptr)).split(' ');
        for (const QByteArray &w : words) {
            if (prev != w + ";" && !prev.startsWith("elseif")) continue;
            // The finished line moves first, because the next call reads its new indentation. If
            // it is the document's first line, blockIndent(-1) is 0 and the negative result leaves
            // it alone.
            reindentLine(line - 1, blockIndent(line - 2) - width);
            reindentLine(line, blockIndent(line - 1) + (w == "else" || prev.startsWith("elseif") ? width : 0));
            return;
        }
        reindentLine(line, blockIndent(line - 1));
    }
}

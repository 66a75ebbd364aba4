// The language's colouriser and folder. The colouriser streams through the
// range once, like the component's C/C++ colouriser, except that a single
// quote (the transpose operator) starts nothing; the folder works from
// indentation, with "//" line comments.
#include "gui/editor/moxel_lexmod.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace moxel_lex {

// Replaces the previous words rather than adding to them; a null pointer leaves the list empty.
// Any run of white space separates words.
void WordList::set(const char *words) {
    words_.clear();
    if (!words) return;
    const char *p = words;
    while (*p) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        const char *begin = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
        // White space at the end of the text makes one more pass with an empty word: for "if " the
        // second pass ends with p == begin, and nothing is added.
        if (p > begin) words_.emplace(begin, p);
    }
}

// A missing or empty value gives the default, but text that is not a number gives 0, because
// atoi() reports no error. The on/off options are read with this, so any non-zero number switches
// one on.
int LexProperties::getInt(const std::string &name, int dflt) const {
    const auto it = values_.find(name);
    if (it == values_.end() || it->second.empty()) return dflt;
    return std::atoi(it->second.c_str());
}

namespace {

bool isASpace(int ch) { return ch == ' ' || (ch >= 0x09 && ch <= 0x0d); }
bool isADigit(int ch) { return ch >= '0' && ch <= '9'; }
bool isAlpha(int ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

// Zero is excluded explicitly because strchr() would find the string's own terminator and report
// it as an operator. Quotes, "#", "@", "$" and the backslash are not in the set, so in default
// state a lone one that starts no other run stays unstyled.
bool isOperator(int ch) {
    return ch < 0x80 && ch != 0 && std::strchr("!%&()*+,-./:;<=>?[]^{|}~", ch) != nullptr;
}

// The styles that a regular expression's look-back steps over.
bool isSpaceEquiv(int state) {
    // Besides the look-back, the same test decides which runs count as visible in colourTo() and
    // which characters update chPrevNonWhite, so comments count as blanks in both places.
    return state == StDefault || state == StComment || state == StCommentLine || state == StCommentDoc ||
           state == StCommentLineDoc || state == StCommentDocKeyword || state == StCommentDocKeywordError;
}

// A walk over the range with the character at hand, the one before and the
// one after; styles of finished runs go into the buffer.
class StyleContext {
public:
    // The buffer holds one style per character of the range, indexed from start, and is kept by
    // reference, so it must outlive the walk. The document's text pointer is kept too, so the text
    // must not change meanwhile.
    StyleContext(const LexDocument &doc, long start, long length, int initStyle, std::vector<unsigned char> &out)
        : text_(doc.text()), docLen_(doc.length()), start_(start), end_(start + length), out_(out) {
        state = initStyle;
        // The last line of the document ends at a virtual position past its
        // last character, so that its end is seen like any other.
        loopEnd_ = end_ == docLen_ ? end_ + 1 : end_;
        pos = start;
        runStart_ = start;
        // The range may begin in the middle of a line; the line-start rules of the main loop must
        // then wait for the next line.
        atLineStart = start == doc.lineStart(doc.lineOf(start));
        chPrev = start > 0 ? at(start - 1) : 0;
        load();
    }
    bool more() const { return pos < loopEnd_; }
    // Does nothing once the end is reached, so the states may step ahead inside one turn of the
    // main loop without leaving the range. The line-start flag is simply the line-end flag of the
    // character being left.
    void forward() {
        if (pos >= loopEnd_) return;
        atLineStart = atLineEnd;
        chPrev = ch;
        ++pos;
        load();
    }
    // Closes the run in front of the current character, which becomes the first of the new run.
    // Calling it with the present state just splits the run.
    void setState(int s) {
        colourTo(pos);
        state = s;
    }
    // For closing delimiters: the current character still belongs to the old run, and the new
    // state begins with the one after it.
    void forwardSetState(int s) {
        forward();
        setState(s);
    }
    // Restyles the whole open run, since nothing is written before colourTo(). This is how a
    // finished identifier becomes a keyword and an unclosed string is marked back to its start on
    // the line.
    void changeState(int s) { state = s; }
    void complete() { colourTo(pos); }
    bool match(char a, char b) const { return ch == static_cast<unsigned char>(a) && chNext == static_cast<unsigned char>(b); }
    // Reads through at(), so it may look past the end of the range, and past the end of the
    // document it meets zeros and fails.
    bool match(const char *s) const {
        for (long i = 0; s[i]; ++i)
            if (at(pos + i) != static_cast<unsigned char>(s[i])) return false;
        return true;
    }
    // The text of the current run, truncated to fit the buffer.
    void getCurrent(char *buf, size_t size, bool lower) const {
        // A run longer than the buffer is cut to size - 1 characters, so the word looked up is
        // then just a prefix of the real one. The result is always terminated.
        size_t n = 0;
        for (long i = runStart_; i < pos && n + 1 < size; ++i, ++n) {
            const int c = at(i);
            buf[n] = static_cast<char>(lower ? std::tolower(c) : c);
        }
        buf[n] = '\0';
    }
    // Goes through unsigned char so that bytes from 0x80 up stay positive; the results index the
    // 256-entry tables directly. Outside the document it answers 0.
    int at(long p) const { return p >= 0 && p < docLen_ ? static_cast<unsigned char>(text_[p]) : 0; }

    long pos;
    int ch = 0, chNext = 0, chPrev = 0;
    bool atLineStart, atLineEnd = false;
    int state = 0;

private:
    void load() {
        ch = at(pos);
        chNext = at(pos + 1);
        // In a "\r\n" pair the line end is the "\n" alone, so the pair counts as one end. At the
        // virtual position after the last character the flag is also true, which lets an unclosed
        // string on the last line be noticed.
        atLineEnd = (ch == '\r' && chNext != '\n') || ch == '\n' || pos >= docLen_;
    }
    void colourTo(long upTo) {
        // The walk can stand one position past the range at the document's end; clipping keeps
        // that position out of the buffer.
        const long to = std::min(upTo, end_);
        for (long i = std::max(runStart_, start_); i < to; ++i)
            out_[static_cast<size_t>(i - start_)] = static_cast<unsigned char>(state);
        // Remembers the end of the last non-blank run, which the main loop consults at each line
        // start to decide whether a "/" there may open a regular expression.
        if (to > runStart_ && !isSpaceEquiv(state)) {
            lastVisiblePos = to - 1;
            lastVisibleStyle = state;
        }
        runStart_ = upTo;
    }

public:
    // The last character styled so far whose style is not blank-like (from
    // the set-up's look-back before the range).
    long lastVisiblePos = -1;
    int lastVisibleStyle = StDefault;

private:
    const char *text_;
    long docLen_, start_, end_, loopEnd_;
    long runStart_;
    std::vector<unsigned char> &out_;
};

// Lookup tables built once per colouring call and indexed by character value. Bytes from 0x80 up
// count as letters, so names with non-ASCII characters stay in one run.
struct CharSets {
    bool wordStart[256];
    bool word[256];
    bool doxygen[256];
    CharSets(bool dollars) {
        for (int c = 0; c < 256; ++c) {
            wordStart[c] = isAlpha(c) || c == '_' || c >= 0x80 || (dollars && c == '$');
            // The "." is a word character for the sake of numbers such as 1.5; the identifier
            // state tests for it separately and stops there.
            word[c] = wordStart[c] || isADigit(c) || c == '.';
            doxygen[c] = isAlpha(c) || (c != 0 && std::strchr("$@\\&<>#{}[]", c) != nullptr);
        }
    }
};

// The nearest "+" or "-" before the position (back to position 1) is doubled.
bool followsPostfixOperator(const StyleContext &sc) {
    // Tells "a++ / 2" from "a + /x/". In the first the nearest sign is preceded by the same sign,
    // so the slash divides; in the second it is preceded by a blank, so the slash may open a
    // regular expression. The caller asks only when the previous visible character is "+" or "-".
    long p = sc.pos;
    while (--p > 0) {
        const int c = sc.at(p);
        if (c == '+' || c == '-') return sc.at(p - 1) == c;
    }
    return false;
}

// Each turn of the loop first lets the current state end or change at the current character, then,
// if that leaves the default state, tries to start a new run at the same character. Styles collect
// in a local buffer and reach the document in one call at the end.
void colourise(long start, long length, int initStyle, const WordLists &lists, LexDocument &doc,
               const LexProperties &props, bool lowerCase) {
    if (length <= 0) return;
    const bool stylingWithinPreprocessor = props.getInt("styling.within.preprocessor", 0) != 0;
    const CharSets sets(props.getInt("lexer.mx.allow.dollars", 1) != 0);
    static const char okBeforeRE[] = "([{=,:;!%^&*|?~+-";
    static const char couldBePostOp[] = "+-";

    initStyle &= 31;
    const char *text = doc.text();
    bool continuationLine = false;
    // A range that starts inside a directive has to know whether the previous line ended in a
    // backslash. For a line ending in backslash, "\r", "\n" the two characters before the range
    // are the line end, so the third one back is tested; for a single-character line end it is the
    // second.
    if (initStyle == StPreprocessor && doc.lineOf(start) > 0) {
        auto charAt = [&](long p) { return p >= 0 && p < doc.length() ? text[p] : 0; };
        const char chBack = charAt(start - 1), chBack2 = charAt(start - 2);
        char lineEndChar = '!';
        if (chBack2 == '\r' && chBack == '\n')
            lineEndChar = charAt(start - 3);
        else if (chBack == '\n' || chBack == '\r')
            lineEndChar = chBack2;
        continuationLine = lineEndChar == '\\';
    }

    std::vector<unsigned char> out(static_cast<size_t>(length), 0);
    StyleContext sc(doc, start, length, initStyle, out);
    int chPrevNonWhite = ' ';
    if (start > 0) {
        // Looks back over blanks and comments using the styles already in the document, so the
        // text before the range must have been coloured. The loop stops at position 0 without
        // testing its style; if that turns out blank-like, it is no operator and chPrevNonWhite
        // keeps its neutral space.
        long back = start;
        while (--back && isSpaceEquiv(doc.styleAt(back) & 31)) {
        }
        sc.lastVisiblePos = back;
        sc.lastVisibleStyle = doc.styleAt(back) & 31;
        if (sc.lastVisibleStyle == StOperator) chPrevNonWhite = static_cast<unsigned char>(text[back]);
    }
    int visibleChars = 0;
    bool lastWordWasUUID = false;
    bool isIncludePreprocessor = false;
    int styleBeforeDCKeyword = StCommentDoc;

    for (; sc.more(); sc.forward()) {
        if (sc.atLineStart) {
            // A run that goes on is styled apart at the line start (a string
            // that turns out unclosed then covers the new line alone).
            sc.setState(sc.state);
            // Every line starts as a styling that begins there would: the
            // previous visible character counts only when it is an
            // operator, so restyling from any line gives the same styles.
            chPrevNonWhite = sc.lastVisibleStyle == StOperator && sc.lastVisiblePos >= 0
                                 ? static_cast<unsigned char>(text[sc.lastVisiblePos])
                                 : ' ';
            // A documentation keyword carried over by a continuation returns
            // to a documentation comment, as one restyled from here would.
            if (sc.state == StCommentDocKeyword) styleBeforeDCKeyword = StCommentDoc;
            visibleChars = 0;
            lastWordWasUUID = false;
            isIncludePreprocessor = false;
        }

        // Consumes the line end here, so the string states do not see it and a string goes on to
        // the next line. The "continue" skips the reset at the bottom of the loop, leaving
        // continuationLine set for the first character of the next line, where the directive state
        // tests it.
        if (sc.ch == '\\' && (sc.chNext == '\n' || sc.chNext == '\r')) {
            sc.forward();
            if (sc.ch == '\r' && sc.chNext == '\n') sc.forward();
            continuationLine = true;
            continue;
        }

        switch (sc.state) {
        // An operator run is one character long: it is closed at the next character, which may
        // then start a run of its own below.
        case StOperator:
            sc.setState(StDefault);
            break;
        case StNumber:
            // Letters and "." are word characters, so 1.5e3 is one number, while 1e-3 comes out as
            // number, operator, number.
            if (!sets.word[sc.ch]) sc.setState(StDefault);
            break;
        case StIdentifier:
            if (!sets.word[sc.ch] || sc.ch == '.') {
                char s[1000];
                sc.getCurrent(s, sizeof s, lowerCase);
                // The lists are tried in this order and the first match wins, so a word in both
                // list 0 and list 1 takes the style of list 0. Without a match the run stays an
                // identifier. In the case-blind variant the text looked up is already lower-cased.
                if (lists[0].contains(s)) {
                    lastWordWasUUID = std::strcmp(s, "uuid") == 0;
                    sc.changeState(StWord);
                } else if (lists[1].contains(s)) {
                    sc.changeState(StWord2);
                } else if (lists[3].contains(s)) {
                    sc.changeState(StGlobalClass);
                }
                sc.setState(StDefault);
            }
            break;
        case StPreprocessor:
            if (sc.atLineStart && !continuationLine) {
                sc.setState(StDefault);
            } else if (stylingWithinPreprocessor) {
                // With this option just the directive's word is coloured as such and the rest of
                // the line is styled as ordinary text; without it the directive runs on until a
                // comment or the end of the line.
                if (isASpace(sc.ch)) sc.setState(StDefault);
            } else if (sc.match('/', '*') || sc.match('/', '/')) {
                sc.setState(StDefault);
            }
            break;
        case StComment:
            if (sc.match('*', '/')) {
                // Two steps: onto the "/" first, then past it, so that both characters of the
                // terminator keep the comment style.
                sc.forward();
                sc.forwardSetState(StDefault);
            }
            break;
        case StCommentDoc:
            if (sc.match('*', '/')) {
                sc.forward();
                // The marker must follow white space or a "*", so that the "@" in a text like a@b
                // starts no keyword.
                sc.forwardSetState(StDefault);
            } else if ((sc.ch == '@' || sc.ch == '\\') && (isASpace(sc.chPrev) || sc.chPrev == '*') &&
                       !isASpace(sc.chNext)) {
                styleBeforeDCKeyword = StCommentDoc;
                sc.setState(StCommentDocKeyword);
            }
            break;
        case StCommentLine:
            if (sc.atLineStart) sc.setState(StDefault);
            break;
        case StCommentLineDoc:
            if (sc.atLineStart) {
                sc.setState(StDefault);
            } else if ((sc.ch == '@' || sc.ch == '\\') &&
                       (isASpace(sc.chPrev) || sc.chPrev == '/' || sc.chPrev == '!') && !isASpace(sc.chNext)) {
                styleBeforeDCKeyword = StCommentLineDoc;
                sc.setState(StCommentDocKeyword);
            }
            break;
        case StCommentDocKeyword:
            // The comment ends right behind the keyword, with no white space between; the keyword
            // is marked as an error and the terminator takes that style with it.
            if (styleBeforeDCKeyword == StCommentDoc && sc.match('*', '/')) {
                sc.changeState(StCommentDocKeywordError);
                sc.forward();
                sc.forwardSetState(StDefault);
            } else if (!sets.doxygen[sc.ch]) {
                char s[100];
                sc.getCurrent(s, sizeof s, lowerCase);
                // The look-up skips the leading "@" or backslash. A keyword must be followed by
                // white space as well as be listed: "@param," is marked as an error even when
                // "param" is in list 2.
                if (!isASpace(sc.ch) || !lists[2].contains(s + 1)) sc.changeState(StCommentDocKeywordError);
                sc.setState(styleBeforeDCKeyword);
            }
            break;
        case StString:
            // The run keeps the unclosed style through the line-end characters, and the state
            // returns to default at the next line start.
            if (sc.atLineEnd) {
                sc.changeState(StStringEol);
            } else if (isIncludePreprocessor) {
                if (sc.ch == '>') {
                    sc.forwardSetState(StDefault);
                    isIncludePreprocessor = false;
                }
            } else if (sc.ch == '\\') {
                // Steps onto the escaped character so that an escaped quote does not end the
                // string, and the second of two backslashes does not escape what follows.
                if (sc.chNext == '"' || sc.chNext == '\'' || sc.chNext == '\\') sc.forward();
            } else if (sc.ch == '"') {
                sc.forwardSetState(StDefault);
            }
            break;
        case StCharacter:
            if (sc.atLineEnd) {
                sc.changeState(StStringEol);
            } else if (sc.ch == '\\') {
                if (sc.chNext == '"' || sc.chNext == '\'' || sc.chNext == '\\') sc.forward();
            } else if (sc.ch == '\'') {
                sc.forwardSetState(StDefault);
            }
            break;
        case StRegex:
            // An unclosed expression stops at the line start. After the closing "/" any lower-case
            // letters are taken in as flags, so /ab/gi is one run.
            if (sc.atLineStart) {
                sc.setState(StDefault);
            } else if (sc.ch == '/') {
                sc.forward();
                while (sc.ch < 0x80 && std::islower(sc.ch)) sc.forward();
                sc.setState(StDefault);
            } else if (sc.ch == '\\') {
                if (sc.chNext == '\\' || sc.chNext == '/') sc.forward();
            }
            break;
        case StStringEol:
            if (sc.atLineStart) sc.setState(StDefault);
            break;
        case StVerbatim:
            if (sc.ch == '"') {
                // A doubled quote stands for a quote inside the text; stepping over the first one
                // leaves the second to be passed by the loop. Line ends do not close this state,
                // so such a string may span lines.
                if (sc.chNext == '"')
                    sc.forward();
                else
                    sc.forwardSetState(StDefault);
            }
            break;
        case StUuid:
            if (sc.ch == '\r' || sc.ch == '\n' || sc.ch == ')') sc.setState(StDefault);
            break;
        default:
            break;
        }

        // Deliberately not an "else" of the switch: the character that ended a run is examined
        // here in the same turn. In "a+b" the "+" both closes the identifier and opens the
        // operator.
        if (sc.state == StDefault) {
            if (sc.match('@', '"')) {
                sc.setState(StVerbatim);
                // Moves onto the opening quote, which the loop then passes; otherwise the verbatim
                // state would take it for the closing one.
                sc.forward();
            } else if (isADigit(sc.ch) || (sc.ch == '.' && isADigit(sc.chNext))) {
                // A "." starts a number only before a digit: ".5" is a number, while a lone "."
                // falls through to the operators.
                sc.setState(lastWordWasUUID ? StUuid : StNumber);
                lastWordWasUUID = false;
            } else if (sets.wordStart[sc.ch] || sc.ch == '@') {
                sc.setState(lastWordWasUUID ? StUuid : StIdentifier);
                lastWordWasUUID = false;
            } else if (sc.match('/', '*')) {
                sc.setState(sc.match("/**") || sc.match("/*!") ? StCommentDoc : StComment);
                sc.forward();   // the "*" is no end of the comment
            } else if (sc.match('/', '/')) {
                // Three slashes make a documentation comment, but four or more, as in a ruler
                // line, make a plain one.
                sc.setState((sc.match("///") && !sc.match("////")) || sc.match("//!") ? StCommentLineDoc
                                                                                      : StCommentLine);
            } else if (sc.ch == '/' && chPrevNonWhite && std::strchr(okBeforeRE, chPrevNonWhite) &&
                       !(std::strchr(couldBePostOp, chPrevNonWhite) && followsPostfixOperator(sc))) {
                // A slash opens an expression only after one of the listed operator characters: in
                // "x = /ab/" the previous visible character is "=", in "x / 2" it is "x". A ")" is
                // not listed, so "(a) / 2" divides, and neither is the space set at a line start.
                sc.setState(StRegex);
            } else if (sc.ch == '"') {
                sc.setState(StString);
                isIncludePreprocessor = false;   // so that ">" does not end the string
            } else if (isIncludePreprocessor && sc.ch == '<') {
                sc.setState(StString);
            } else if (sc.ch == '#' && visibleChars == 0) {
                // Only a "#" that is the first visible character of its line starts a directive.
                // The blanks after it are stepped over so that "#  include" is recognised too.
                sc.setState(StPreprocessor);
                do {
                    sc.forward();
                } while ((sc.ch == ' ' || sc.ch == '\t') && sc.more());
                if (sc.atLineEnd) {
                    sc.setState(StDefault);
                } else if (sc.ch == '\\' && (sc.chNext == '\n' || sc.chNext == '\r')) {
                    // "#\" continues on the next line, as a styling that
                    // starts there sees it.
                    sc.forward();
                    if (sc.ch == '\r' && sc.chNext == '\n') sc.forward();
                    continuationLine = true;
                    continue;
                } else if (sc.match("include")) {
                    isIncludePreprocessor = true;
                }
            } else if (isOperator(sc.ch)) {
                sc.setState(StOperator);
            }
        }

        // Tests the state after the transitions above, so the first character of a new run already
        // counts, and characters in comments do not.
        if (!isASpace(sc.ch) && !isSpaceEquiv(sc.state)) {
            chPrevNonWhite = sc.ch;
            ++visibleChars;
        }
        // Cleared after one character: the flag matters just for the line-start test of the
        // directive state.
        continuationLine = false;
    }
    sc.complete();
    doc.setStyles(start, out.data(), length);
}

// The indentation of a line with the base level; empty and blank lines get
// the white flag.
int indentAmount(const LexDocument &doc, long line) {
    const char *text = doc.text();
    const long end = doc.length();
    long pos = doc.lineStart(line);
    int indent = 0;
    while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) {
        // A tab moves to the next multiple of 8: after three spaces it gives 8, and a second tab
        // gives 16.
        indent = text[pos] == ' ' ? indent + 1 : (indent / 8 + 1) * 8;
        ++pos;
    }
    indent += FoldBase;
    const char ch = pos < end ? text[pos] : 0;
    // The first test catches an empty last line, which has no character to look at.
    if (doc.lineStart(line) == end || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') return indent | FoldWhite;
    return indent;
}

// True when the first thing after spaces and tabs is "//". The bound leaves out the line's last
// character, which also keeps text[i + 1] inside the document on a last line without a line end.
bool isMoxelCommentLine(const LexDocument &doc, long line) {
    const char *text = doc.text();
    const long pos = doc.lineStart(line);
    const long eol = doc.lineStart(line + 1) - 1;
    for (long i = pos; i < eol; ++i) {
        if (text[i] == '/' && text[i + 1] == '/') return true;
        if (text[i] != ' ' && text[i] != '\t') return false;
    }
    return false;
}

}  // namespace

void ColouriseMoxelDoc(long start, long length, int initStyle, const WordLists &lists, LexDocument &doc,
                       const LexProperties &props) {
    colourise(start, length, initStyle, lists, doc, props, false);
}

// Differs from the plain variant only in lower-casing words before they are looked up,
// documentation keywords included.
void ColouriseMoxelDocNoCase(long start, long length, int initStyle, const WordLists &lists, LexDocument &doc,
                             const LexProperties &props) {
    colourise(start, length, initStyle, lists, doc, props, true);
}

// Reads the style at line starts, so the range must be coloured first. Each turn settles one line
// together with the blank and comment lines that follow it, then jumps to the next line that sets
// a level.
void FoldMoxelDoc(long start, long length, int, const WordLists &, LexDocument &doc, const LexProperties &props) {
    const long maxPos = start + length;
    // A range that stops short of the document's end usually ends just behind a line end; looking
    // up the position before it avoids counting the next line as part of the range.
    const long maxLines = maxPos == doc.length() ? doc.lineOf(maxPos) : doc.lineOf(std::max(0L, maxPos - 1));
    const long docLines = doc.lineOf(doc.length());
    const bool foldComment = props.getInt("fold.comment.mx", 0) != 0;
    const bool foldCompact = props.getInt("fold.compact", 0) != 0;

    // Back up to a line that sets the level, so that blank lines and the
    // fold header before the range come out right too.
    long lineCurrent = doc.lineOf(start);
    int indentCurrent = indentAmount(doc, lineCurrent);
    while (lineCurrent > 0) {
        --lineCurrent;
        indentCurrent = indentAmount(doc, lineCurrent);
        const int firstStyle = doc.styleAt(doc.lineStart(lineCurrent)) & 31;
        // Lines that begin inside a string are passed over as well, since their leading blanks are
        // text and not indentation.
        if (!(indentCurrent & FoldWhite) && !isMoxelCommentLine(doc, lineCurrent) && firstStyle != StString &&
            firstStyle != StCharacter)
            break;
    }
    int indentCurrentLevel = indentCurrent & FoldNumberMask;
    bool prevComment = lineCurrent >= 1 && foldComment && isMoxelCommentLine(doc, lineCurrent - 1);

    while (lineCurrent <= docLines && (lineCurrent <= maxLines || prevComment)) {
        int lev = indentCurrent;
        long lineNext = lineCurrent + 1;
        int indentNext = indentCurrent;
        if (lineNext <= docLines) indentNext = indentAmount(doc, lineNext);
        const bool comment = foldComment && isMoxelCommentLine(doc, lineCurrent);
        const bool commentStart = comment && !prevComment && lineNext <= docLines &&
                                  isMoxelCommentLine(doc, lineNext) && lev > FoldBase;
        const bool commentContinue = comment && prevComment;
        // On a comment line the level of the last code line is kept, so the comment's own
        // indentation does not move the level handed to blank lines.
        if (!comment) indentCurrentLevel = indentCurrent & FoldNumberMask;
        if (indentNext & FoldWhite) indentNext = FoldWhite | indentCurrentLevel;
        if (commentStart)
            lev |= FoldHeader;
        else if (commentContinue)
            lev = lev + 1;

        // Blank and comment lines take their level from what follows them.
        while (lineNext < docLines && ((indentNext & FoldWhite) || isMoxelCommentLine(doc, lineNext))) {
            ++lineNext;
            indentNext = indentAmount(doc, lineNext);
        }
        const int levelAfter = indentNext & FoldNumberMask;
        // Example: a line at indent 4, then a blank line, then a line at indent 0. For the blank
        // line levelAfter stands for indent 0 and levelBefore for indent 4.
        const int levelBefore = std::max(indentCurrentLevel, levelAfter);
        long skipLine = lineNext;
        int skipLevel = levelAfter;
        // Walks upwards from the next code line. Under fold.compact, skipped lines take the
        // following level until one is indented deeper than it; that line and those above it take
        // levelBefore. So a comment indented with the block stays inside it, while blank lines
        // after the comment fall outside.
        while (--skipLine > lineCurrent) {
            const int skipIndent = indentAmount(doc, skipLine);
            if (foldCompact) {
                if ((skipIndent & FoldNumberMask) > levelAfter) skipLevel = levelBefore;
                // The white flag is passed on only under fold.compact; otherwise a blank line is
                // stored with a plain level.
                doc.setLevel(skipLine, skipLevel | (skipIndent & FoldWhite));
            } else {
                if ((skipIndent & FoldNumberMask) > levelAfter && !(skipIndent & FoldWhite) &&
                    !isMoxelCommentLine(doc, skipLine))
                    skipLevel = levelBefore;
                doc.setLevel(skipLine, skipLevel);
            }
        }
        // A line becomes a fold header when the next line that sets a level is indented deeper:
        // "if a;" at indent 0 followed by a body at indent 4.
        if (!comment && !(indentCurrent & FoldWhite) &&
            (indentCurrent & FoldNumberMask) < (indentNext & FoldNumberMask))
            lev |= FoldHeader;
        prevComment = commentStart || commentContinue;
        doc.setLevel(lineCurrent, lev);
        // The lines in between already have their levels, so the walk may skip them.
        indentCurrent = indentNext;
        lineCurrent = lineNext;
    }
}

// One string of space-separated words, the form that WordList::set() takes. Neighbouring literals
// are joined by the compiler, so each piece needs its trailing space, or two words would merge.
const char statementWords[] =
    "and bool break call callexe checkinterrupt clear clearg closeall cls comlog compile continue create debug "
    "declare delete disable dlibrary dllcall do dos ed edit else elseif enable endfor endif endp endo errorlog "
    "errorlogat expr external false fn for format goto gosub graph if keyword let lib library line load loadarray "
    "loadexe loadf loadk loadm loadp loadx local locate loopnextindex lprint lpwidth lshow matrix msym ndpclex new "
    "not open or output outwidth plot plotsym pop prcsn print printdos proc push retp return rndcon rndmod rndmult "
    "rndseed run save saveall screen scroll setarray show sparse stop string struct system threadbegin threadend "
    "threadjoin threadstat trace trap true let until use while winprint ";

const char operatorWords[] =
    ".' ' ! ^ .^ - * *~ .* .*. ./ % $+ + ~ | .$/= .$< .$<= .$== .$> .$>= $/= $< $<= $== $> $>= / == .< .<= .== "
    "./= .> .>= .and not .or .xor .eqv eq ge gt le lt ne not and or xor eqv : $ @ \\ & < > # { }";

namespace {
const char *const moxelWordListDesc[] = {"Primary keywords and identifiers", "Secondary keywords and identifiers",
                                         "Documentation comment keywords", "Unused", "Global classes and typedefs",
                                         nullptr};
}

// Both modules carry the same number and folder, so the name is what tells them apart.
const LexerModule lmMoxel = {103, "MOXEL", ColouriseMoxelDoc, FoldMoxelDoc, moxelWordListDesc, 5};
const LexerModule lmMoxelNoCase = {103, "MOXELnocase", ColouriseMoxelDocNoCase, FoldMoxelDoc, moxelWordListDesc, 5};

// The match is exact, including case; null or an unknown name gives null. The result points to a
// constant of this namespace and must not be freed.
const LexerModule *findLexerModule(const char *name) {
    if (!name) return nullptr;
    for (const LexerModule *m : {&lmMoxel, &lmMoxelNoCase})
        if (std::strcmp(m->name, name) == 0) return m;
    return nullptr;
}

// Splits the text into lines once. "\n", "\r" and "\r\n" each end one line, the pair being counted
// at its "\n". Text that ends in a line end gets a further empty line: "a\n" has starts 0 and 2.
// Styles are kept per byte and levels per line.
MemoryDocument::MemoryDocument(std::string text) : text_(std::move(text)) {
    starts_.push_back(0);
    for (size_t i = 0; i < text_.size(); ++i) {
        const char c = text_[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n')))
            starts_.push_back(static_cast<long>(i + 1));
    }
    styles_.assign(text_.size(), 0);
    levels_.assign(starts_.size(), FoldBase);
}

int MemoryDocument::styleAt(long pos) const {
    return pos >= 0 && pos < length() ? styles_[static_cast<size_t>(pos)] : 0;
}

long MemoryDocument::lineOf(long pos) const {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
    return static_cast<long>(it - starts_.begin()) - 1;
}

long MemoryDocument::lineStart(long line) const {
    if (line < 0) return 0;
    // The line after the last one starts at the end of the text, which lets callers take
    // lineStart(line + 1) as the end of any line.
    if (line >= lineCount()) return length();
    return starts_[static_cast<size_t>(line)];
}

// The range must lie inside the text; unlike setLevel(), which ignores lines that do not exist,
// the copy does not check.
void MemoryDocument::setStyles(long start, const unsigned char *styles, long count) {
    std::copy(styles, styles + count, styles_.begin() + start);
}

void MemoryDocument::setLevel(long line, int level) {
    if (line >= 0 && line < lineCount()) levels_[static_cast<size_t>(line)] = level;
}

void lexWhole(const LexerModule &module, MemoryDocument &doc, const WordLists &lists, const LexProperties &props) {
    // The order matters: the folder looks at the styles that the colouriser has just stored.
    module.colourise(0, doc.length(), 0, lists, doc, props);
    module.fold(0, doc.length(), 0, lists, doc, props);
}

// One character for each of the 32 styles that fit the mask: style 9 gives "9" and style 10 gives
// "a".
char styleChar(int style) { return "0123456789abcdefghijklmnopqrstuv"[style & 31]; }

std::string dumpStyles(const std::string &text, const std::vector<unsigned char> &styles) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < styles.size(); ++i) {
        out += styleChar(styles[i]);
        // The line end has a style of its own, so its character is printed before the dump breaks
        // the line. Three characters "ab\n" with styles 11, 11, 0 give "bb0".
        if (text[i] == '\n') out += '\n';
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

std::string dumpLines(const std::string &text, const std::vector<unsigned char> &styles,
                      const std::vector<int> &levels) {
    std::string out;
    size_t line = 0;
    bool lineOpen = false;
    for (size_t i = 0; i < text.size() && i < styles.size(); ++i) {
        // The level is printed in hexadecimal when a line's first character arrives, so an empty
        // last line gets no row. Lines beyond the given levels show 0.
        if (!lineOpen) {
            char head[16];
            std::snprintf(head, sizeof head, "%04x ", line < levels.size() ? levels[line] : 0);
            out += head;
            lineOpen = true;
        }
        out += styleChar(styles[i]);
        if (text[i] == '\n') {
            out += '\n';
            lineOpen = false;
            ++line;
        }
    }
    if (lineOpen) out += '\n';
    return out;
}

std::string dumpDocument(const MemoryDocument &doc) {
    std::vector<int> levels;
    for (long l = 0; l < doc.lineCount(); ++l) levels.push_back(doc.level(l));
    return dumpLines(std::string(doc.text(), static_cast<size_t>(doc.length())), doc.styles(), levels);
}

}  // namespace moxel_lex

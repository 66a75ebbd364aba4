// The language's lexer module: the colouriser and the indentation folder that
// the editor runs over a document's text. Free of Qt, so that the developer
// command mxlexdump and the tests can run it over plain text.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace moxel_lex {

// Style numbers (the low 5 bits of a character's style).
enum Style {
    StDefault = 0, StComment = 1, StCommentLine = 2, StCommentDoc = 3, StNumber = 4, StWord = 5, StString = 6,
    StCharacter = 7, StUuid = 8, StPreprocessor = 9, StOperator = 10, StIdentifier = 11, StStringEol = 12,
    StVerbatim = 13, StRegex = 14, StCommentLineDoc = 15, StWord2 = 16, StCommentDocKeyword = 17,
    StCommentDocKeywordError = 18, StGlobalClass = 19
};

// Fold level bits, as the editor component keeps them.
constexpr int FoldBase = 0x400;
constexpr int FoldWhite = 0x1000;
constexpr int FoldHeader = 0x2000;
constexpr int FoldNumberMask = 0x0FFF;

// A blank-separated word list, matched whole.
class WordList {
public:
    void set(const char *words);
    bool contains(const char *word) const { return words_.count(word) != 0; }
private:
    std::set<std::string, std::less<>> words_;
};

// The document a colouring or folding call works on. The text is one
// contiguous block; styles before the range and fold levels live in the
// document.
class LexDocument {
public:
    virtual ~LexDocument() = default;
    virtual const char *text() const = 0;   // length() bytes
    virtual long length() const = 0;
    virtual int styleAt(long pos) const = 0;
    virtual long lineOf(long pos) const = 0;
    virtual long lineStart(long line) const = 0;   // the document's length beyond the last line
    virtual void setStyles(long start, const unsigned char *styles, long count) = 0;
    virtual void setLevel(long line, int level) = 0;
};

// Properties by name, read as integers with a default.
class LexProperties {
public:
    void set(const std::string &name, const std::string &value) { values_[name] = value; }
    int getInt(const std::string &name, int dflt) const;
private:
    std::map<std::string, std::string> values_;
};

// The lexer class's keyword sets 1 (statement words) and 3 (operator words,
// consulted only for keywords in documentation comments).
extern const char statementWords[];
extern const char operatorWords[];

using WordLists = WordList[4];   // lists 1 to 4 of the lexer class
using Colouriser = void (*)(long start, long length, int initStyle, const WordLists &lists, LexDocument &doc,
                            const LexProperties &props);
using Folder = void (*)(long start, long length, int initStyle, const WordLists &lists, LexDocument &doc,
                        const LexProperties &props);

void ColouriseMoxelDoc(long start, long length, int initStyle, const WordLists &lists, LexDocument &doc,
                       const LexProperties &props);
void ColouriseMoxelDocNoCase(long start, long length, int initStyle, const WordLists &lists, LexDocument &doc,
                             const LexProperties &props);
void FoldMoxelDoc(long start, long length, int initStyle, const WordLists &lists, LexDocument &doc,
                  const LexProperties &props);

// One entry of the lexer catalogue.
struct LexerModule {
    int language;
    const char *name;
    Colouriser colourise;
    Folder fold;
    const char *const *wordListDescriptions;
    int styleBits;
};

extern const LexerModule lmMoxel;
extern const LexerModule lmMoxelNoCase;

// The catalogue: the module of that name, or null.
const LexerModule *findLexerModule(const char *name);

// A document held in memory, for the developer command and the tests.
class MemoryDocument : public LexDocument {
public:
    explicit MemoryDocument(std::string text);
    const char *text() const override { return text_.data(); }
    long length() const override { return static_cast<long>(text_.size()); }
    int styleAt(long pos) const override;
    long lineOf(long pos) const override;
    long lineStart(long line) const override;
    void setStyles(long start, const unsigned char *styles, long count) override;
    void setLevel(long line, int level) override;
    long lineCount() const { return static_cast<long>(starts_.size()); }
    int level(long line) const { return levels_[static_cast<size_t>(line)]; }
    const std::vector<unsigned char> &styles() const { return styles_; }
private:
    std::string text_;
    std::vector<long> starts_;
    std::vector<unsigned char> styles_;
    std::vector<int> levels_;
};

// Styles and folds a whole memory document with the module of that name; the
// word lists and properties are those given.
void lexWhole(const LexerModule &module, MemoryDocument &doc, const WordLists &lists, const LexProperties &props);

// One character per style (0-9, then a-v) and one line per text line: the
// form of the fixtures and of mxlexdump.
char styleChar(int style);
std::string dumpStyles(const std::string &text, const std::vector<unsigned char> &styles);
// Per text line: the fold level as four hexadecimal digits, a blank and the
// line's styles (the form mxlexdump prints and the fixtures hold).
std::string dumpLines(const std::string &text, const std::vector<unsigned char> &styles,
                      const std::vector<int> &levels);
std::string dumpDocument(const MemoryDocument &doc);

}  // namespace moxel_lex

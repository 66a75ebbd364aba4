// The language's lexer class over the editor component's container lexer.
#include "gui/editor/qscilexermoxel.h"

#include <Qsci/qsciscintilla.h>

#include <QColor>
#include <QFont>
#include <QSettings>

namespace {

// The editor's text and styles seen by the lexer module.
class EditorDocument : public moxel_lex::LexDocument {
public:
    // Length, line count and text pointer are taken once, so an instance serves a single styling
    // run in which the text does not change. styleText builds a new one on each call for that
    // reason.
    explicit EditorDocument(QsciScintilla *ed)
        : ed_(ed),
          length_(ed->SendScintilla(QsciScintillaBase::SCI_GETLENGTH)),
          lines_(ed->SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT)),
          text_(reinterpret_cast<const char *>(ed->SendScintilla(QsciScintillaBase::SCI_GETCHARACTERPOINTER))) {}
    const char *text() const override { return text_; }
    long length() const override { return length_; }
    // Asked of the editor on each call, unlike the text: styles change during the run, and what
    // setStyles has written must be seen here at once.
    int styleAt(long pos) const override {
        return static_cast<int>(ed_->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, pos));
    }
    long lineOf(long pos) const override { return ed_->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, pos); }
    // A line past the last one answers with the document length, so a caller may ask for line + 1
    // without a check. In a text of 3 lines and 40 bytes, lineStart(3) gives 40.
    long lineStart(long line) const override {
        if (line >= lines_) return length_;
        return ed_->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
    }
    void setStyles(long start, const unsigned char *styles, long count) override {
        // Sets the position the next message writes from, so the two calls belong together and in
        // this order. The mask 0x1f covers the low five bits, which hold styles 0 to 31.
        ed_->SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, start, 0x1f);
        ed_->SendScintilla(QsciScintillaBase::SCI_SETSTYLINGEX, count, reinterpret_cast<const char *>(styles));
    }
    void setLevel(long line, int level) override {
        // A level that has not changed is not written again, so restyling the same text leaves the
        // fold state alone.
        if (ed_->SendScintilla(QsciScintillaBase::SCI_GETFOLDLEVEL, line) != level)
            ed_->SendScintilla(QsciScintillaBase::SCI_SETFOLDLEVEL, line, level);
    }

private:
    QsciScintilla *ed_;
    long length_, lines_;
    const char *text_;
};

}  // namespace

// The property values below repeat the initial values of the fields in the header, so props_ and
// the getters agree before a setter or readProperties has run. Change a default in both places,
// and in readProperties too.
QsciLexerMOXEL::QsciLexerMOXEL(QObject *parent, bool caseInsensitiveKeywords)
    : QsciLexerCustom(parent), noCase_(caseInsensitiveKeywords) {
    // Sets count from 1 and slots from 0: set 1 fills lists_[0] and set 3 fills lists_[2]. For
    // sets 2 and 4 keywords() returns null, which is handed on as it is.
    for (int set = 1; set <= 4; ++set) lists_[set - 1].set(keywords(set));
    // What the class sends; the module reads its own names for comment
    // folding and dollars, which nothing sets.
    props_.set("fold.at.else", "0");
    props_.set("fold.comment", "0");
    props_.set("fold.compact", "1");
    props_.set("fold.preprocessor", "1");
    props_.set("styling.within.preprocessor", "0");
    props_.set("lexer.cpp.allow.dollars", "1");
}

QsciLexerMOXEL::~QsciLexerMOXEL() = default;

const char *QsciLexerMOXEL::language() const { return "MOXEL"; }
const char *QsciLexerMOXEL::lexer() const { return nullptr; }
// The key styleText looks the module up with. noCase_ is set in the constructor and not changed
// later, so a lexer keeps one module for its whole life.
const char *QsciLexerMOXEL::lexerModuleName() const { return noCase_ ? "MOXELnocase" : "MOXEL"; }

QStringList QsciLexerMOXEL::autoCompletionWordSeparators() const { return {"::", "->", "."}; }

// The optional style tells the component which style the brace must carry to count in
// auto-indentation, so a brace within a comment or string is not taken for a block end.
const char *QsciLexerMOXEL::blockEnd(int *style) const {
    if (style) *style = moxel_lex::StOperator;
    return "}";
}

// "else" and "elseif" stand here and among the start words, because such a line closes one branch
// and opens the next.
const char *QsciLexerMOXEL::blockEndKeyword(int *style) const {
    if (style) *style = moxel_lex::StWord;
    return "endo endp else elseif endfor endif";
}

// Zero earlier lines are searched for the start of a block when indenting.
int QsciLexerMOXEL::blockLookback() const { return 0; }

const char *QsciLexerMOXEL::blockStart(int *style) const {
    if (style) *style = moxel_lex::StOperator;
    return "{";
}

const char *QsciLexerMOXEL::blockStartKeyword(int *style) const {
    if (style) *style = moxel_lex::StWord;
    return "do else for if else elseif proc while";
}

int QsciLexerMOXEL::braceStyle() const { return moxel_lex::StOperator; }
// Does not depend on noCase_, which does no more than choose the module name.
bool QsciLexerMOXEL::caseSensitive() const { return false; }
int QsciLexerMOXEL::indentationGuideView() const { return QsciScintillaBase::SC_IV_LOOKFORWARD; }

// Null means that a set has no words; the constructor asks for sets 1 to 4 and gets null for 2 and
// 4.
const char *QsciLexerMOXEL::keywords(int set) const {
    if (set == 1) return moxel_lex::statementWords;
    if (set == 3) return moxel_lex::operatorWords;
    return nullptr;
}

// An empty string is the component's convention for a number that is not a style of the language.
// Here 7, 13 and 14 get it, as does everything above 19.
QString QsciLexerMOXEL::description(int style) const {
    switch (style) {
    case 0: return tr("Default");
    case 1: return tr("C comment");
    case 2: return tr("C++ comment");
    case 3: return tr("JavaDoc style C comment");
    case 4: return tr("Number");
    case 5: return tr("Keyword");
    case 6: return tr("Double-quoted string");
    case 8: return tr("IDL UUID");
    case 9: return tr("Pre-processor block");
    case 10: return tr("Operator");
    case 11: return tr("Identifier");
    case 12: return tr("Unclosed string");
    case 15: return tr("JavaDoc style C++ comment");
    case 16: return tr("Secondary keywords and identifiers");
    case 17: return tr("JavaDoc keyword");
    case 18: return tr("JavaDoc keyword error");
    case 19: return tr("Global classes and typedefs");
    default: return QString();
    }
}

// Styles without a case, such as 11 for identifiers, take the base class's colour.
QColor QsciLexerMOXEL::defaultColor(int style) const {
    switch (style) {
    case 0: return QColor(128, 128, 128);
    case 1: case 2: return QColor(0, 127, 0);
    case 3: case 15: return QColor(63, 112, 63);
    case 4: return QColor(0, 0, 127);
    case 5: return QColor(0, 0, 255);
    case 6: return QColor(127, 0, 127);
    case 9: return QColor(127, 127, 0);
    case 10: case 12: return QColor(0, 0, 0);
    case 14: return QColor(63, 127, 63);
    case 17: return QColor(48, 96, 160);
    case 18: return QColor(128, 64, 32);
    default: return QsciLexer::defaultColor(style);
    }
}

// An unclosed string is filled to the right edge, so the paper colour from defaultPaper covers the
// rest of the line and not just its characters.
bool QsciLexerMOXEL::defaultEolFill(int style) const { return style == moxel_lex::StStringEol; }

// SourceDocument sets one font over all styles after creating a lexer, so these fonts show where
// nobody does that. Style 10 gets the application's default font.
QFont QsciLexerMOXEL::defaultFont(int style) const {
    switch (style) {
    case 1: case 2: case 3: case 15: case 17: case 18: return QFont("Comic Sans MS", 9);
    case 6: case 7: case 12: return QFont("Courier New", 10);
    case 10: return QFont();
    default: return QFont("courier new", 9);
    }
}

QColor QsciLexerMOXEL::defaultPaper(int style) const {
    if (style == moxel_lex::StStringEol) return QColor(224, 192, 224);
    return QsciLexer::defaultPaper(style);
}

void QsciLexerMOXEL::sendProperty(const char *name, bool on) {
    const char *value = on ? "1" : "0";
    // Stored before the signal goes out, because styleText hands props_ to the module: the module
    // sees the value here, not through propertyChanged.
    props_.set(name, value);
    emit propertyChanged(name, value);
    // The container lexer is not restyled by the component when a property
    // changes: style again from the top when next needed.
    if (editor()) editor()->SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, 0L, 0x1f);
}

// Sends the fields again without changing them. The component calls this when the lexer is set on
// an editor, and readProperties calls it after loading.
void QsciLexerMOXEL::refreshProperties() {
    sendProperty("fold.at.else", foldAtElse_);
    sendProperty("fold.comment", foldComments_);
    sendProperty("fold.compact", foldCompact_);
    sendProperty("fold.preprocessor", foldPreprocessor_);
    sendProperty("styling.within.preprocessor", stylePreprocessor_);
    sendProperty("lexer.cpp.allow.dollars", dollars_);
}

// With '#' in the set, "#include" counts as one word.
const char *QsciLexerMOXEL::wordCharacters() const {
    return "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_#";
}

// The setters keep the value twice: the field serves the getter, writeProperties and
// refreshProperties, while sendProperty brings it to the module. Setting the field alone would not
// change the folding.
void QsciLexerMOXEL::setFoldAtElse(bool fold) {
    foldAtElse_ = fold;
    sendProperty("fold.at.else", fold);
}

void QsciLexerMOXEL::setFoldComments(bool fold) {
    foldComments_ = fold;
    sendProperty("fold.comment", fold);
}

void QsciLexerMOXEL::setFoldCompact(bool fold) {
    foldCompact_ = fold;
    sendProperty("fold.compact", fold);
}

void QsciLexerMOXEL::setFoldPreprocessor(bool fold) {
    foldPreprocessor_ = fold;
    sendProperty("fold.preprocessor", fold);
}

void QsciLexerMOXEL::setStylePreprocessor(bool style) {
    stylePreprocessor_ = style;
    sendProperty("styling.within.preprocessor", style);
}

// A missing key gives the same default as the header. The fields are all loaded before
// refreshProperties sends them; dollars_ has no setter, so the settings are the one way to change
// it.
bool QsciLexerMOXEL::readProperties(QSettings &qs, const QString &prefix) {
    foldAtElse_ = qs.value(prefix + "foldatelse", false).toBool();
    foldComments_ = qs.value(prefix + "foldcomments", false).toBool();
    foldCompact_ = qs.value(prefix + "foldcompact", true).toBool();
    foldPreprocessor_ = qs.value(prefix + "foldpreprocessor", true).toBool();
    stylePreprocessor_ = qs.value(prefix + "stylepreprocessor", false).toBool();
    dollars_ = qs.value(prefix + "dollars", true).toBool();
    refreshProperties();
    return true;
}

// The keys must match those in readProperties letter for letter, or a saved value comes back as
// the default.
bool QsciLexerMOXEL::writeProperties(QSettings &qs, const QString &prefix) const {
    qs.setValue(prefix + "foldatelse", foldAtElse_);
    qs.setValue(prefix + "foldcomments", foldComments_);
    qs.setValue(prefix + "foldcompact", foldCompact_);
    qs.setValue(prefix + "foldpreprocessor", foldPreprocessor_);
    qs.setValue(prefix + "stylepreprocessor", stylePreprocessor_);
    qs.setValue(prefix + "dollars", dollars_);
    return true;
}

void QsciLexerMOXEL::styleText(int start, int end) {
    QsciScintilla *ed = editor();
    if (!ed || end <= start) return;
    const moxel_lex::LexerModule *module = moxel_lex::findLexerModule(lexerModuleName());
    EditorDocument doc(ed);
    // Whole lines only: a run that ends mid-line would start the rest of the
    // line in the wrong state.
    long stop = end;
    const long line = doc.lineOf(end);
    if (doc.lineStart(line) != end) stop = doc.lineStart(line + 1);
    // The run goes on from the style of the character before it, so a comment opened further up
    // continues. At the start of the text there is none, and style 0 is used.
    const int initStyle = start > 0 ? doc.styleAt(start - 1) : 0;
    // Colouring goes before folding over the same range, so that styles fold reads through doc
    // belong to this run and not to the one before.
    module->colourise(start, stop - start, initStyle, lists_, doc, props_);
    module->fold(start, stop - start, initStyle, lists_, doc, props_);
}

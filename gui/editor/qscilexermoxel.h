// The editor component's lexer class for the language: styles, keyword
// lists, block words and properties, with the styling and folding done by
// the language's lexer module.
#pragma once

#include <Qsci/qscilexercustom.h>

#include "gui/editor/moxel_lexmod.h"

class QSettings;

class QsciLexerMOXEL : public QsciLexerCustom {
    Q_OBJECT
public:
    explicit QsciLexerMOXEL(QObject *parent = nullptr, bool caseInsensitiveKeywords = false);
    ~QsciLexerMOXEL() override;

    const char *language() const override;
    // Null: the component hands the styling to styleText. The module's name
    // is lexerModuleName().
    const char *lexer() const override;
    // "MOXELnocase" for case-insensitive keywords, else "MOXEL".
    const char *lexerModuleName() const;
    QStringList autoCompletionWordSeparators() const override;
    const char *blockEnd(int *style = nullptr) const override;
    // The words that end a block; the indentation rules find them through
    // qobject_cast, as the component's lexers have none.
    const char *blockEndKeyword(int *style = nullptr) const;
    int blockLookback() const override;
    const char *blockStart(int *style = nullptr) const override;
    const char *blockStartKeyword(int *style = nullptr) const override;
    int braceStyle() const override;
    bool caseSensitive() const override;
    int indentationGuideView() const override;
    const char *keywords(int set) const override;
    QString description(int style) const override;
    QColor defaultColor(int style) const override;
    bool defaultEolFill(int style) const override;
    QFont defaultFont(int style) const override;
    QColor defaultPaper(int style) const override;
    void refreshProperties() override;
    const char *wordCharacters() const override;
    void styleText(int start, int end) override;

    bool foldAtElse() const { return foldAtElse_; }
    bool foldComments() const { return foldComments_; }
    bool foldCompact() const { return foldCompact_; }
    bool foldPreprocessor() const { return foldPreprocessor_; }
    bool stylePreprocessor() const { return stylePreprocessor_; }
    bool dollarsAllowed() const { return dollars_; }

public slots:
    virtual void setFoldAtElse(bool fold);
    virtual void setFoldComments(bool fold);
    virtual void setFoldCompact(bool fold);
    virtual void setFoldPreprocessor(bool fold);
    virtual void setStylePreprocessor(bool style);

protected:
    bool readProperties(QSettings &qs, const QString &prefix) override;
    bool writeProperties(QSettings &qs, const QString &prefix) const override;

private:
    void sendProperty(const char *name, bool on);

    bool foldAtElse_ = false;
    bool foldComments_ = false;
    bool foldCompact_ = true;
    bool foldPreprocessor_ = true;
    bool stylePreprocessor_ = false;
    bool dollars_ = true;
    bool noCase_;
    moxel_lex::WordList lists_[4];
    moxel_lex::LexProperties props_;
};

// The language's lexer as the shell uses it: constructed with its editor
// as parent; the source editor gives it its styling.
#ifndef MXRUN_QSCILEXERMOXEL_H
#define MXRUN_QSCILEXERMOXEL_H

#include <Qsci/qscilexer.h>

class QsciLexerMOXEL : public QsciLexer {
    Q_OBJECT
public:
    QsciLexerMOXEL(QObject *parent, bool caseInsensitiveKeywords);
    const char *language() const override { return "MOXEL"; }
    QString description(int style) const override;

private:
    bool caseInsensitive;
};

#endif

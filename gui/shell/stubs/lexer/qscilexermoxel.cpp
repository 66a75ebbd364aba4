/*
 * Supplies the lexer's constructor and its style names.
 */
#include "qscilexermoxel.h"

QsciLexerMOXEL::QsciLexerMOXEL(QObject *parent, bool caseInsensitiveKeywords)
    : QsciLexer(parent), caseInsensitive(caseInsensitiveKeywords) {}

QString QsciLexerMOXEL::description(int style) const {
    // Style 16 gives "Style 16"; 17 or -1 gives an empty string, QScintilla's sign for a style
    // that does not exist.
    return style >= 0 && style <= 16 ? QStringLiteral("Style %1").arg(style) : QString();
}

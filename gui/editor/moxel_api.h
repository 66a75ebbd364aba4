// The language's completion and call-tip list, the resource ":MOXEL.api".
#pragma once

#include <QString>

class QsciAPIs;
class QsciLexer;

// Loads the list into a new API list owned by the lexer and starts its
// background preparation; once prepared, the list is saved as
// "moxel.prepared" in the user's cache directory. Null when the resource is
// missing (completion from the document still works).
QsciAPIs *attachMoxelApi(QsciLexer *lexer);

// The file the prepared list is saved in.
QString moxelPreparedPath();

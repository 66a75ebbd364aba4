// The language's completion and call-tip list, the resource ":MOXEL.api".
#pragma once

#include <QString>

class QsciAPIs;
class QsciLexer;

// Loads the list into a new API list owned by the lexer. The list is
// prepared in the background once a run and saved as "moxel.prepared" in
// the user's cache directory; the API list reads that prepared form and
// then reports apiPreparationFinished. Null when the resource is missing
// (completion from the document still works).
QsciAPIs *attachMoxelApi(QsciLexer *lexer);

// The file the prepared list is saved in.
QString moxelPreparedPath();

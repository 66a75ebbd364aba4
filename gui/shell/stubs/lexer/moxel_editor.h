// The command inputs' widget as the shell uses it, until the source editor
// gives it the language's indentation and completion rules.
#ifndef MXRUN_MOXEL_EDITOR_H
#define MXRUN_MOXEL_EDITOR_H

#include <Qsci/qsciscintilla.h>

class MoxelEditor : public QsciScintilla {
    Q_OBJECT
public:
    using QsciScintilla::QsciScintilla;
};

#endif

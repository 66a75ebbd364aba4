// The shell's side of the source editor: the source preferences from the
// preferences dialog. The console's file search, commands and word lookups
// (findFile, runCommand, findLibrarySymbol, findIntrinsicHelp) come here with
// the console's execution worker; until then the editor's defaults answer.
#ifndef MXRUN_SHELLHOST_H
#define MXRUN_SHELLHOST_H

#include "editor_host.h"

class ShellHost : public EditorHost {
public:
    int srcTabSize() const override;
    bool isSrcAutoIndent() const override;
    bool isSrcLineNumbers() const override;
    bool isSrcLineHighlight() const override;
    int srcAutocompleteMode() const override;
    QColor srcColorCurrentLine() const override;
};

#endif

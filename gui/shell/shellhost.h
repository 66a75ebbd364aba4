// The shell's side of the source editor: the source preferences from the
// preferences dialog, and the console's file search, commands and word
// look-ups.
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

    // The console's, once it exists; before that the editor's defaults.
    QString findFile(const QString &name) const override;
    void runCommand(const QString &text, bool keepInput, bool skipScan) override;
    void findLibrarySymbol(QsciScintilla *editor, const QString &text) override;
    void findIntrinsicHelp(QsciScintilla *editor, const QString &text) override;
    void selectPage(int number) override;
};

#endif

// What the source editor needs of the GUI shell: the source preferences and
// the console's commands. The shell installs its own host at start-up
// (EditorHost::install); until then a default one answers with the
// preferences' defaults and runs nothing.
#pragma once

#include <QColor>
#include <QString>

class QsciScintilla;

class EditorHost {
public:
    virtual ~EditorHost() = default;

    // Source preferences.
    virtual int srcTabSize() const { return 4; }
    virtual bool isSrcAutoIndent() const { return true; }
    virtual bool isSrcLineNumbers() const { return true; }
    virtual bool isSrcLineHighlight() const { return false; }
    // 0 none, 1 document and list, 2 current document, 3 the list only.
    virtual int srcAutocompleteMode() const { return 1; }
    virtual QColor srcColorCurrentLine() const { return QColor(255, 255, 224); }

    // The console's services. findFile: the path of an existing file for the
    // name (a name with "/" or "\" made absolute, others searched along the
    // engine's source path), else an empty text.
    virtual QString findFile(const QString &name) const;
    virtual void runCommand(const QString &text, bool keepInput, bool skipScan);
    virtual void findLibrarySymbol(QsciScintilla *editor, const QString &text);
    virtual void findIntrinsicHelp(QsciScintilla *editor, const QString &text);
    // The page key Ctrl+number pressed in a document (1 the first page).
    virtual void selectPage(int number);

    // The process-wide host; install passes ownership (null restores the default).
    static EditorHost &current();
    static void install(EditorHost *host);
};

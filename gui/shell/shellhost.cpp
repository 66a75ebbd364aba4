#include "shellhost.h"

#include "commandaction.h"
#include "mainwindow.h"
#include "page.h"
#include "preferences.h"

int ShellHost::srcTabSize() const { return MoxelPreferences::instance()->srcTabSize(); }
bool ShellHost::isSrcAutoIndent() const { return MoxelPreferences::instance()->isSrcAutoIndent(); }
bool ShellHost::isSrcLineNumbers() const { return MoxelPreferences::instance()->isSrcLineNumbers(); }
bool ShellHost::isSrcLineHighlight() const { return MoxelPreferences::instance()->isSrcLineHighlight(); }
int ShellHost::srcAutocompleteMode() const { return MoxelPreferences::instance()->srcAutocompleteMode(); }
QColor ShellHost::srcColorCurrentLine() const { return MoxelPreferences::instance()->srcColorCurrentLine(); }

QString ShellHost::findFile(const QString &name) const {
    if (const CommandAction *console = CommandAction::instance()) return console->findFile(name);
    return EditorHost::findFile(name);
}

void ShellHost::runCommand(const QString &text, bool keepInput, bool skipScan) {
    if (CommandAction *console = CommandAction::instance()) console->runCommand(text, keepInput, skipScan);
}

void ShellHost::findLibrarySymbol(QsciScintilla *editor, const QString &text) {
    if (CommandAction *console = CommandAction::instance()) console->findLibrarySymbol(editor, text);
}

void ShellHost::findIntrinsicHelp(QsciScintilla *editor, const QString &text) {
    if (CommandAction *console = CommandAction::instance()) console->findIntrinsicHelp(editor, text);
}

void ShellHost::selectPage(int number) {
    CommandAction *console = CommandAction::instance();
    if (console == nullptr || console->mainWindow == nullptr) return;
    const QList<MoxelPage *> &pages = console->mainWindow->pages();
    if (number >= 1 && number <= pages.size()) pages[number - 1]->requestFocus();
}

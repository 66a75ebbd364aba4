#include "shellhost.h"

#include "preferences.h"

int ShellHost::srcTabSize() const { return MoxelPreferences::instance()->srcTabSize(); }
bool ShellHost::isSrcAutoIndent() const { return MoxelPreferences::instance()->isSrcAutoIndent(); }
bool ShellHost::isSrcLineNumbers() const { return MoxelPreferences::instance()->isSrcLineNumbers(); }
bool ShellHost::isSrcLineHighlight() const { return MoxelPreferences::instance()->isSrcLineHighlight(); }
int ShellHost::srcAutocompleteMode() const { return MoxelPreferences::instance()->srcAutocompleteMode(); }
QColor ShellHost::srcColorCurrentLine() const { return MoxelPreferences::instance()->srcColorCurrentLine(); }

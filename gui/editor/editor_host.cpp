// The default editor host: preference defaults, no settings store, no
// console, no main window and no engine.
#include "gui/editor/editor_host.h"

#include <QFileInfo>
#include <Qsci/qsciscintilla.h>

#include <memory>

namespace {
// Holds the process's one host in a function-local static, so the default host is built at the
// first use, whatever the order of static initialisation. current() hands out the object and
// install() replaces it, which destroys the one before, so a reference taken earlier must not be
// kept across an install. The bodies here do nothing or answer with nothing, apart from a file
// look-up on disk and a cursor move.
std::unique_ptr<EditorHost> &slot() {
    static std::unique_ptr<EditorHost> host = std::make_unique<EditorHost>();
    return host;
}
}  // namespace

QString EditorHost::findFile(const QString &name) const {
    if (name.isEmpty()) return {};
    QString path = name;
    path.replace('\\', '/');
    // A relative name is taken from the process's working directory. The canonical path follows
    // symbolic links, so one file gets one spelling.
    const QFileInfo info(path);
    return info.exists() ? info.canonicalFilePath() : QString();
}

// Without a console nothing is run or looked up.
void EditorHost::runCommand(const QString &, bool, bool) {}
void EditorHost::findLibrarySymbol(QsciScintilla *, const QString &) {}
void EditorHost::findIntrinsicHelp(QsciScintilla *, const QString &) {}
void EditorHost::watchSymbol(QsciScintilla *) {}
void EditorHost::commandDone() {}

void EditorHost::gotoLine(QsciScintilla *editor, int line) {
    if (editor != nullptr && line >= 1 && line <= editor->lines()) editor->setCursorPosition(line - 1, 0);
}

QString EditorHost::extractWord(const QString &, int) const { return {}; }
bool EditorHost::isCompiledProgram(const QString &) const { return false; }

// Without a main window a page shows itself only.
void EditorHost::showPage(QWidget *, int) {}
void EditorHost::selectPage(int) {}
void EditorHost::buildPageMenus(QWidget *, int, QMainWindow *) {}
QList<QAction *> EditorHost::runActions(QWidget *) const { return {}; }
void EditorHost::useMainFile(QWidget *, MainFile) {}
void EditorHost::openErrorLine(QWidget *, QListWidgetItem *) {}
void EditorHost::clearErrorLists(QWidget *) {}
void EditorHost::deleteErrorLines(QWidget *, QListWidget *) {}
void EditorHost::resetLayout(QWidget *) {}
void EditorHost::navigationKey(QWidget *, QEvent *) {}
void EditorHost::printDocument(QWidget *, QsciScintilla *) {}
void EditorHost::stopProgram(QWidget *) {}
void EditorHost::setRunEnabled(QWidget *, bool, bool) {}
EditorWindow *EditorHost::sourcePage(QWidget *) const { return nullptr; }
DebugPage *EditorHost::debugPage(QWidget *) const { return nullptr; }
void EditorHost::reloadSymbols(QWidget *) {}
void EditorHost::openWatchWindow(QWidget *, const QString &) {}
void EditorHost::showSymbolToolTip(const QString &, const QPoint &) {}
void EditorHost::setEngineIdle(bool) {}

// Without an engine there is no program to debug.
ProgramHandle_t *EditorHost::compileProgram(const QString &) { return nullptr; }
void EditorHost::prepareEngineCall() {}
void EditorHost::flushEngineOutput() {}
void EditorHost::engineThreadChanged(QWidget *, pthread_t) {}

EditorHost &EditorHost::current() { return *slot(); }

void EditorHost::install(EditorHost *host) {
    // Null is replaced by a new default host, so the slot is never empty and current() can
    // dereference it.
    slot().reset(host ? host : new EditorHost);
}

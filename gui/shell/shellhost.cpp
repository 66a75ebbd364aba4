/*
 * Forwards the requests of editors and page frames to the parts of the shell that can serve them,
 * and keeps no state of its own. Preferences come from the MoxelPreferences singleton, console
 * services from CommandAction::instance(), and window services from the main window passed in as a
 * plain QWidget. The console and the window may each be absent, so those calls test for them first
 * and otherwise do nothing or return an empty, null or default answer.
 */
#include "shellhost.h"

#include "commandaction.h"
#include "executethread.h"
#include "mainwindow.h"
#include "matrixeditor.h"
#include "page.h"
#include "preferences.h"
#include "symbolhost.h"

namespace {

// Gives null both for a null widget and for one that is not a MainWindow, so a single test in each
// caller covers both cases.
MainWindow *mainOf(QWidget *w) { return qobject_cast<MainWindow *>(w); }

}  // namespace

// Like the getters after it, asks the preferences at each call and caches nothing, so a caller
// sees a changed value the next time it asks.
int ShellHost::srcTabSize() const { return MoxelPreferences::instance()->srcTabSize(); }
bool ShellHost::isSrcAutoIndent() const { return MoxelPreferences::instance()->isSrcAutoIndent(); }
bool ShellHost::isSrcLineNumbers() const { return MoxelPreferences::instance()->isSrcLineNumbers(); }
bool ShellHost::isSrcLineHighlight() const { return MoxelPreferences::instance()->isSrcLineHighlight(); }
int ShellHost::srcAutocompleteMode() const { return MoxelPreferences::instance()->srcAutocompleteMode(); }
QColor ShellHost::srcColorCurrentLine() const { return MoxelPreferences::instance()->srcColorCurrentLine(); }
QColor ShellHost::dbgColorCurrentLine() const { return MoxelPreferences::instance()->dbgColorCurrentLine(); }

EditorHost::SourceColors ShellHost::sourceColors() const {
    const MoxelPreferences *p = MoxelPreferences::instance();
    // The values are matched by position alone: selection background, background and foreground
    // first, then the syntax colours. Keep this order in step with SourceColors.
    return {p->srcColorSelBackground(), p->srcColorBackground(), p->srcColorForeground(),
            p->srcColorKeywords(),      p->srcColorComments(),   p->srcColorNumbers(),
            p->srcColorOperator(),      p->srcColorStrings(),    p->srcColorPreProcessor()};
}

QFont ShellHost::editorFont() const { return MoxelPreferences::loadFontSetting(); }

// The local class has no members and reaches only static functions and a static flag, which is why
// it can outlive this host, the window and the console.
std::shared_ptr<const EditorHost::SettingsStore> ShellHost::settingsStore() const {
    // The preferences' store and the console's flag are the process's own:
    // a page can write through them after the window's console has gone.
    class Store : public SettingsStore {
    public:
        void use(const std::function<void(QSettings &)> &with) const override {
            // The settings are obtained anew for each use and held only during the callback, so
            // the callback should not keep the reference.
            const auto settings = MoxelPreferences::createSettings();
            with(*settings);
        }
        QString prefix() const override { return MoxelPreferences::settingsPrefix(); }
        // Read at the time of the call, so a reset made after a page obtained the store is still
        // noticed.
        bool cleared() const override { return CommandAction::settingsReset; }
    };
    // Created on the first call and shared by all later ones, from any host; each caller's
    // shared_ptr is a further owner.
    static const auto store = std::make_shared<const Store>();
    return store;
}

// The console's search replaces the base class's as soon as a console exists; the choice is made
// anew at each call.
QString ShellHost::findFile(const QString &name) const {
    if (const CommandAction *console = CommandAction::instance()) return console->findFile(name);
    return EditorHost::findFile(name);
}

// Without a console the command is dropped silently, and the caller gets no sign of it.
void ShellHost::runCommand(const QString &text, bool keepInput, bool skipScan) {
    if (CommandAction *console = CommandAction::instance()) console->runCommand(text, keepInput, skipScan);
}

void ShellHost::findLibrarySymbol(QsciScintilla *editor, const QString &text) {
    if (CommandAction *console = CommandAction::instance()) console->findLibrarySymbol(editor, text);
}

void ShellHost::findIntrinsicHelp(QsciScintilla *editor, const QString &text) {
    if (CommandAction *console = CommandAction::instance()) console->findIntrinsicHelp(editor, text);
}

void ShellHost::watchSymbol(QsciScintilla *editor) {
    if (CommandAction *console = CommandAction::instance()) console->watchSymbol(editor);
}

// Null before the console exists, so a caller has to test the result before using it.
QObject *ShellHost::commandKeys() const { return CommandAction::instance(); }

bool ShellHost::consoleIdle() const {
    const CommandAction *console = CommandAction::instance();
    // A missing console counts as not idle, so a caller waiting for idleness does not go ahead
    // without one.
    return console != nullptr && console->consoleState == CommandAction::Idle;
}

void ShellHost::commandDone() {
    if (CommandAction *console = CommandAction::instance()) console->executeDone();
}

// This and the next two use static functions of CommandAction, so they work without a console.
void ShellHost::gotoLine(QsciScintilla *editor, int line) { CommandAction::gotoLine(editor, line); }

QString ShellHost::extractWord(const QString &line, int position) const {
    return CommandAction::extractWord(line, position);
}

bool ShellHost::isCompiledProgram(const QString &name) const { return CommandAction::isCompiledProgramFile(name); }

void ShellHost::showPage(QWidget *mainWindow, int index) {
    if (MainWindow *main = mainOf(mainWindow)) main->activePageChanged(index);
}

// No widget is passed here, so the window is found through the console, and either of the two may
// be missing.
void ShellHost::selectPage(int number) {
    CommandAction *console = CommandAction::instance();
    if (console == nullptr || console->mainWindow == nullptr) return;
    const QList<MoxelPage *> &pages = console->mainWindow->pages();
    // Page numbers start at 1 and the list at 0: with three pages, 1 focuses pages[0], 3 focuses
    // pages[2], and 0 or 4 is ignored.
    if (number >= 1 && number <= pages.size()) pages[number - 1]->requestFocus();
}

void ShellHost::buildPageMenus(QWidget *mainWindow, int index, QMainWindow *window) {
    if (MainWindow *main = mainOf(mainWindow)) main->createMenus(index, window);
}

QList<QAction *> ShellHost::runActions(QWidget *mainWindow) const {
    if (MainWindow *main = mainOf(mainWindow)) return main->runActions();
    return {};
}

void ShellHost::useMainFile(QWidget *mainWindow, MainFile use) {
    MainWindow *main = mainOf(mainWindow);
    if (main == nullptr) return;
    // There is no default branch, so a compiler can warn when MainFile gains a value that is not
    // handled here.
    switch (use) {
    case MainFile::Run: main->runMainFile(); break;
    case MainFile::Debug: main->debugMainFile(); break;
    case MainFile::Edit: main->editMainFile(); break;
    }
}

void ShellHost::openErrorLine(QWidget *mainWindow, QListWidgetItem *item) {
    if (MainWindow *main = mainOf(mainWindow)) main->handleErrorListEvent(item);
}

void ShellHost::clearErrorLists(QWidget *mainWindow) {
    if (MainWindow *main = mainOf(mainWindow)) main->clearMoxelPageErrorList();
}

void ShellHost::deleteErrorLines(QWidget *mainWindow, QListWidget *list) {
    if (MainWindow *main = mainOf(mainWindow)) main->deleteSelectedErrorItems(list);
}

void ShellHost::resetLayout(QWidget *mainWindow) {
    if (MainWindow *main = mainOf(mainWindow)) main->resetAllSettings();
}

void ShellHost::navigationKey(QWidget *mainWindow, QEvent *event) {
    if (MainWindow *main = mainOf(mainWindow)) main->sendNavbarEvent(event);
}

void ShellHost::printDocument(QWidget *mainWindow, QsciScintilla *editor) {
    if (MainWindow *main = mainOf(mainWindow)) main->printDocument(editor);
}

void ShellHost::stopProgram(QWidget *mainWindow) {
    if (MainWindow *main = mainOf(mainWindow)) main->stopProgram();
}

void ShellHost::setRunEnabled(QWidget *mainWindow, bool enabled, bool keepStop) {
    if (MainWindow *main = mainOf(mainWindow)) main->setRunEnabled(enabled, keepStop);
}

EditorWindow *ShellHost::sourcePage(QWidget *mainWindow) const {
    MainWindow *main = mainOf(mainWindow);
    // Null tells the caller that the widget is not a main window; debugPage() follows the same
    // rule.
    return main != nullptr ? main->sourcePage() : nullptr;
}

DebugPage *ShellHost::debugPage(QWidget *mainWindow) const {
    MainWindow *main = mainOf(mainWindow);
    return main != nullptr ? main->debugPage() : nullptr;
}

void ShellHost::reloadSymbols(QWidget *mainWindow) {
    // The data page is tested apart from the window, because a main window can exist while its
    // dataPage() is null.
    if (MainWindow *main = mainOf(mainWindow); main != nullptr && main->dataPage() != nullptr)
        main->dataPage()->populateSymbolTree();
}

void ShellHost::openWatchWindow(QWidget *mainWindow, const QString &name) {
    if (MainWindow *main = mainOf(mainWindow); main != nullptr && main->dataPage() != nullptr)
        main->dataPage()->addNewTable(name, false, true);
}

void ShellHost::showSymbolToolTip(const QString &word, const QPoint &globalPos) {
    MatrixEditor::showSymbolToolTip(word, globalPos);
}

void ShellHost::setEngineIdle(bool idle) { SymbolHost::setEngineIdle(idle); }

uidebug_session *ShellHost::debugSession() const {
    const CommandAction *console = CommandAction::instance();
    // Hands out the console's own pointer and creates nothing, so the result is null as long as
    // there is no console.
    return console != nullptr ? console->uiSession : nullptr;
}

ProgramHandle_t *ShellHost::compileProgram(const QString &text) {
    CommandAction *console = CommandAction::instance();
    // Null here can simply mean that there is no console to compile with.
    return console != nullptr ? console->compileCommand(text) : nullptr;
}

void ShellHost::prepareEngineCall() {
    // Clears an earlier stop request before the next engine call, so that the old request does not
    // count against the new run. The hooks are installed even without a console.
    if (CommandAction *console = CommandAction::instance()) console->stopRequested = false;
    installEngineHooks();
}

void ShellHost::flushEngineOutput() { flushWorkerOutput(); }

bool ShellHost::showsWorkerMessages() const {
    const CommandAction *console = CommandAction::instance();
    // A missing console does not silence messages; only a GUI that is no longer alive or a console
    // that is shutting down does. guiAlive() is asked first, and when it is false the console is
    // not looked at.
    return guiAlive() && (console == nullptr || !console->shuttingDown);
}

void ShellHost::engineThreadChanged(QWidget *mainWindow, pthread_t thread) {
    if (MainWindow *main = mainOf(mainWindow)) main->setExecThreadId(thread);
}

// The shell's side of the editor's part and of every page frame: the source
// preferences and the settings store, the console's file search, commands
// and word look-ups, the main window's services to its pages, and the
// engine session for the debugger.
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
    QColor dbgColorCurrentLine() const override;
    SourceColors sourceColors() const override;
    QFont editorFont() const override;
    // The preferences' store; it outlives the host.
    std::shared_ptr<const SettingsStore> settingsStore() const override;

    // The console's, once it exists; before that the editor's defaults.
    QString findFile(const QString &name) const override;
    void runCommand(const QString &text, bool keepInput, bool skipScan) override;
    void findLibrarySymbol(QsciScintilla *editor, const QString &text) override;
    void findIntrinsicHelp(QsciScintilla *editor, const QString &text) override;
    void watchSymbol(QsciScintilla *editor) override;
    QObject *commandKeys() const override;
    bool consoleIdle() const override;
    void commandDone() override;
    void gotoLine(QsciScintilla *editor, int line) override;
    QString extractWord(const QString &line, int position) const override;
    bool isCompiledProgram(const QString &name) const override;

    // The page's main window's.
    void showPage(QWidget *mainWindow, int index) override;
    void selectPage(int number) override;
    void buildPageMenus(QWidget *mainWindow, int index, QMainWindow *window) override;
    QList<QAction *> runActions(QWidget *mainWindow) const override;
    void useMainFile(QWidget *mainWindow, MainFile use) override;
    void openErrorLine(QWidget *mainWindow, QListWidgetItem *item) override;
    void clearErrorLists(QWidget *mainWindow) override;
    void deleteErrorLines(QWidget *mainWindow, QListWidget *list) override;
    void resetLayout(QWidget *mainWindow) override;
    void navigationKey(QWidget *mainWindow, QEvent *event) override;
    void printDocument(QWidget *mainWindow, QsciScintilla *editor) override;
    void stopProgram(QWidget *mainWindow) override;
    void setRunEnabled(QWidget *mainWindow, bool enabled, bool keepStop) override;
    EditorWindow *sourcePage(QWidget *mainWindow) const override;
    DebugPage *debugPage(QWidget *mainWindow) const override;
    void reloadSymbols(QWidget *mainWindow) override;
    void openWatchWindow(QWidget *mainWindow, const QString &name) override;
    void showSymbolToolTip(const QString &word, const QPoint &globalPos) override;
    void setEngineIdle(bool idle) override;

    // The console's engine session.
    uidebug_session *debugSession() const override;
    ProgramHandle_t *compileProgram(const QString &text) override;
    void prepareEngineCall() override;
    void flushEngineOutput() override;
    bool showsWorkerMessages() const override;
    void engineThreadChanged(QWidget *mainWindow, pthread_t thread) override;
};

#endif

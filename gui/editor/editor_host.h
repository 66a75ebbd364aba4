// What the source editor, the debugger and every page frame need of the GUI
// shell around them: the preferences and the settings store, the console's
// commands and look-ups, the main window's services to its pages, and the
// engine session the debugger drives. The parts reach the shell through
// nothing else. The shell installs its own host at start-up
// (EditorHost::install); until then a default one answers with the
// preferences' defaults, keeps no settings and runs nothing, so that a part
// can stand alone (its tests).
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <pthread.h>

class DebugPage;
class EditorWindow;
class QAction;
class QEvent;
class QListWidget;
class QListWidgetItem;
class QMainWindow;
class QObject;
class QPoint;
class QSettings;
class QWidget;
class QsciScintilla;
struct uidebug_session;
typedef struct ProgramHandle_t ProgramHandle_t;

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
    virtual QColor dbgColorCurrentLine() const { return QColor(255, 255, 224); }
    // The colours of sources: the selection, the paper, and the lexer's
    // classes of styles. An invalid colour leaves that part as it is.
    struct SourceColors {
        QColor selection, paper, text, keywords, comments, numbers, operators, strings, preprocessor;
    };
    virtual SourceColors sourceColors() const { return {}; }
    // The editor font of the preferences.
    virtual QFont editorFont() const { return QFont(); }

    // The settings store, null when there is none (a part standing alone:
    // nothing is read or written then). A page keeps the store it was built
    // with, so that it still writes its layout while the program ends.
    class SettingsStore {
    public:
        virtual ~SettingsStore() = default;
        // Runs `with` on the store.
        virtual void use(const std::function<void(QSettings &)> &with) const = 0;
        // Every key of the GUI starts with it.
        virtual QString prefix() const = 0;
        // All settings were cleared in this run: nothing more is written.
        virtual bool cleared() const = 0;
    };
    virtual std::shared_ptr<const SettingsStore> settingsStore() const { return nullptr; }

    // The console's services. findFile: the path of an existing file for the
    // name (a name with "/" or "\" made absolute, others searched along the
    // engine's source path), else an empty text.
    virtual QString findFile(const QString &name) const;
    virtual void runCommand(const QString &text, bool keepInput, bool skipScan);
    virtual void findLibrarySymbol(QsciScintilla *editor, const QString &text);
    virtual void findIntrinsicHelp(QsciScintilla *editor, const QString &text);
    // A symbol window for the word at the editor's cursor.
    virtual void watchSymbol(QsciScintilla *editor);
    // The keys typed into every page's command input go through this filter
    // (null: none).
    virtual QObject *commandKeys() const { return nullptr; }
    // True while the console runs no command.
    virtual bool consoleIdle() const { return false; }
    // The console's end of a command run by a page (a debug session).
    virtual void commandDone();
    // Shows the line (from 1) about in the middle of the editor's view.
    virtual void gotoLine(QsciScintilla *editor, int line);
    // The word of the line around the position (the console's rules).
    virtual QString extractWord(const QString &line, int position) const;
    // A compiled program, not a source, by its name.
    virtual bool isCompiledProgram(const QString &name) const;

    // The main window's services to its pages: each takes the page's main
    // window, and does nothing without one (a page standing alone).
    virtual void showPage(QWidget *mainWindow, int index);
    // The page key Ctrl+number pressed in a document (1 the first page).
    virtual void selectPage(int number);
    virtual void buildPageMenus(QWidget *mainWindow, int index, QMainWindow *window);
    virtual QList<QAction *> runActions(QWidget *mainWindow) const;
    enum class MainFile { Run, Debug, Edit };
    virtual void useMainFile(QWidget *mainWindow, MainFile use);
    virtual void openErrorLine(QWidget *mainWindow, QListWidgetItem *item);
    virtual void clearErrorLists(QWidget *mainWindow);
    virtual void deleteErrorLines(QWidget *mainWindow, QListWidget *list);
    virtual void resetLayout(QWidget *mainWindow);
    // Ctrl+Tab and Ctrl+Shift+Tab caught in a document or table.
    virtual void navigationKey(QWidget *mainWindow, QEvent *event);
    virtual void printDocument(QWidget *mainWindow, QsciScintilla *editor);
    virtual void stopProgram(QWidget *mainWindow);
    virtual void setRunEnabled(QWidget *mainWindow, bool enabled, bool keepStop);
    virtual EditorWindow *sourcePage(QWidget *mainWindow) const;
    virtual DebugPage *debugPage(QWidget *mainWindow) const;
    // The symbol editor: its tree read again, a floating window for a symbol
    // (an empty name asks for one), a symbol's tool tip, and the gate that
    // opens the engine's values to it between engine calls.
    virtual void reloadSymbols(QWidget *mainWindow);
    virtual void openWatchWindow(QWidget *mainWindow, const QString &name);
    virtual void showSymbolToolTip(const QString &word, const QPoint &globalPos);
    virtual void setEngineIdle(bool idle);

    // The engine, for the debugger: the workspace's debug support session;
    // the program of a command (a compiled program loaded, a source
    // compiled; null when there is none); before an engine call on the
    // calling thread, a stop request cleared and the engine's hooks
    // installed; the gathered program output written out; the thread that
    // runs engine calls now; whether a worker's message box may still be
    // shown (not once the main window is closing: a box would hold the
    // process open).
    virtual uidebug_session *debugSession() const { return nullptr; }
    virtual ProgramHandle_t *compileProgram(const QString &text);
    virtual void prepareEngineCall();
    virtual void flushEngineOutput();
    virtual void engineThreadChanged(QWidget *mainWindow, pthread_t thread);
    virtual bool showsWorkerMessages() const { return true; }

    // The process-wide host; install passes ownership (null restores the default).
    static EditorHost &current();
    static void install(EditorHost *host);
};

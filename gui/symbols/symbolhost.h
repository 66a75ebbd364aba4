// What the symbol editor needs of the program around it: the engine's debug
// support session, the gate that says when the engine is idle, the global
// symbol-editor preferences, and the message and input prompts. The shell
// connects these at start-up; tests set them directly.
#pragma once

#include <QString>
#include <functional>

#include "uidebug.h"

class QWidget;

// The global symbol-editor preferences (the "Mtx" settings).
struct MtxPreferences {
    int precision = 6;
    int cellHeight = 30;
    int cellWidth = 100;
    bool fitToWidth = false;
    bool decFormat = true;
    bool sciFormat = false;
    bool hexFormat = false;
    bool chrFormat = false;

    // Read from the application's settings, in the preferences group
    // ("11/x64/Preferences/").
    static MtxPreferences fromSettings();
};

class SymbolHost {
public:
    enum class MessageKind { Information, Warning, Critical };
    using MessageHook = std::function<void(MessageKind, QWidget *parent, const QString &title, const QString &text)>;
    // Returns false when the user cancelled.
    using TextHook = std::function<bool(QWidget *parent, const QString &title, const QString &label,
                                        const QString &prefill, QString *answer)>;

    // The workspace's debug support session (null: every read finds nothing).
    static uidebug_session *session();
    static void setSession(uidebug_session *session);

    // The engine-idle gate. Open only between commands and debugger steps:
    // the shell shuts it in the GUI thread before it hands a command or a
    // step to the engine's thread, and opens it again in the GUI thread when
    // that has ended. While it is shut the symbol editor touches no engine
    // value: loads find nothing, and reloads, comparisons and saves do
    // nothing. Starts shut.
    static bool engineIdle();
    static void setEngineIdle(bool idle);

    // The global preferences: the installed provider's, else the settings'.
    static MtxPreferences preferences();
    static void setPreferencesProvider(std::function<MtxPreferences()> provider);

    // Message boxes and the text prompt: the installed hook's, else the
    // standard Qt dialogs.
    static void message(MessageKind kind, QWidget *parent, const QString &title, const QString &text);
    static bool askText(QWidget *parent, const QString &title, const QString &label, const QString &prefill,
                        QString *answer);
    static void setMessageHook(MessageHook hook);
    static void setTextHook(TextHook hook);
};

/*
 * Keeps the process-wide connections between the symbol editor and the program around it in
 * file-level variables: a session pointer, the idle flag and three replaceable callbacks. Each
 * lookup or prompt tries its installed callback first and otherwise falls back to the stored
 * settings or a standard Qt dialog. The setters replace what was there, so the latest call wins.
 */
#include "gui/symbols/symbolhost.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QSettings>
#include <atomic>

namespace {

// Borrowed: the setter just stores the pointer, and nothing here frees it.
uidebug_session *g_session = nullptr;
// Written and read in the GUI thread; atomic so that a worker may also ask.
std::atomic<bool> g_idle{false};
std::function<MtxPreferences()> g_provider;
SymbolHost::MessageHook g_messageHook;
SymbolHost::TextHook g_textHook;

}  // namespace

MtxPreferences MtxPreferences::fromSettings() {
    QSettings settings(QStringLiteral("Orvane Systems, Inc."), QStringLiteral("MOXEL"));
    // Where the shell's preferences dialog keeps them.
    const QString prefix = QStringLiteral("11/x64/Preferences/");
    MtxPreferences p;
    bool ok = false;
    // Going through a string makes the parse strictly decimal. A missing key yields the default 6,
    // while text such as "abc" fails to parse and becomes 0 below.
    p.precision = settings.value(prefix + "MtxPrecision", 6).toString().toInt(&ok, 10);
    if (!ok) p.precision = 0;
    p.cellHeight = settings.value(prefix + "MtxCellHeight", 30).toInt();
    p.cellWidth = settings.value(prefix + "MtxCellWidth", 100).toInt();
    p.fitToWidth = settings.value(prefix + "MtxFitToWidth", false).toBool();
    p.decFormat = settings.value(prefix + "MtxDecFormat", true).toBool();
    p.sciFormat = settings.value(prefix + "MtxSciFormat", false).toBool();
    p.hexFormat = settings.value(prefix + "MtxHexFormat", false).toBool();
    p.chrFormat = settings.value(prefix + "MtxChrFormat", false).toBool();
    return p;
}

uidebug_session *SymbolHost::session() { return g_session; }
void SymbolHost::setSession(uidebug_session *session) { g_session = session; }

// The acquire load pairs with the release store in setEngineIdle, so a thread that sees the gate
// open also sees what was written before it opened.
bool SymbolHost::engineIdle() { return g_idle.load(std::memory_order_acquire); }
void SymbolHost::setEngineIdle(bool idle) { g_idle.store(idle, std::memory_order_release); }

MtxPreferences SymbolHost::preferences() { return g_provider ? g_provider() : MtxPreferences::fromSettings(); }
void SymbolHost::setPreferencesProvider(std::function<MtxPreferences()> provider) { g_provider = std::move(provider); }

void SymbolHost::message(MessageKind kind, QWidget *parent, const QString &title, const QString &text) {
    if (g_messageHook) {
        g_messageHook(kind, parent, title, text);
        return;
    }
    switch (kind) {
    case MessageKind::Information:
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
        break;
    case MessageKind::Warning:
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
        break;
    case MessageKind::Critical:
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
        break;
    }
}

// The answer pointer must not be null: the Qt path writes through it even on cancel, so callers
// must go by the returned bool.
bool SymbolHost::askText(QWidget *parent, const QString &title, const QString &label, const QString &prefill,
                         QString *answer) {
    if (g_textHook) return g_textHook(parent, title, label, prefill, answer);
    bool ok = false;
    *answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, prefill, &ok);
    return ok;
}

void SymbolHost::setMessageHook(MessageHook hook) { g_messageHook = std::move(hook); }
void SymbolHost::setTextHook(TextHook hook) { g_textHook = std::move(hook); }

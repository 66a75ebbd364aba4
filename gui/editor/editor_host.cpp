// The default editor host: preference defaults, no console.
#include "gui/editor/editor_host.h"

#include <QFileInfo>

#include <memory>

namespace {
std::unique_ptr<EditorHost> &slot() {
    static std::unique_ptr<EditorHost> host = std::make_unique<EditorHost>();
    return host;
}
}  // namespace

QString EditorHost::findFile(const QString &name) const {
    if (name.isEmpty()) return {};
    QString path = name;
    path.replace('\\', '/');
    const QFileInfo info(path);
    return info.exists() ? info.canonicalFilePath() : QString();
}

void EditorHost::runCommand(const QString &, bool, bool) {}
void EditorHost::findLibrarySymbol(QsciScintilla *, const QString &) {}
void EditorHost::findIntrinsicHelp(QsciScintilla *, const QString &) {}
void EditorHost::selectPage(int) {}

EditorHost &EditorHost::current() { return *slot(); }

void EditorHost::install(EditorHost *host) {
    slot().reset(host ? host : new EditorHost);
}

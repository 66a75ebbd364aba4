// The completion list: loaded from the program's resources, prepared in the
// background, and the prepared form kept in the user's cache directory (not
// the current directory, and only once there is something to keep).
#include "gui/editor/moxel_api.h"

#include <Qsci/qsciapis.h>
#include <Qsci/qscilexer.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QStandardPaths>

static void initEditorResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(moxel_editor);
        return true;
    }();
    (void)done;
}

namespace {

// The component looks words up in upper case when the lexer ignores case and
// shows call tips under the name so written: give them back the list's own
// spelling (chol(x), not CHOL(x)).
class MoxelAPIs : public QsciAPIs {
public:
    explicit MoxelAPIs(QsciLexer *lexer) : QsciAPIs(lexer) {}
    bool loadList(const QString &path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return false;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QString entry = QString::fromLatin1(line);
            const int paren = entry.indexOf('(');
            if (paren > 0) names_.insert(entry.left(paren).toUpper(), entry.left(paren));
        }
        return load(path);
    }
    QStringList callTips(const QStringList &context, int commas, QsciScintilla::CallTipsStyle style,
                         QList<int> &shifts) override {
        QStringList tips = QsciAPIs::callTips(context, commas, style, shifts);
        for (QString &tip : tips) {
            const int paren = tip.indexOf('(');
            if (paren <= 0) continue;
            // The name is the tip's last word before "(" (a context may precede it).
            int start = paren;
            while (start > 0 && !tip[start - 1].isSpace() && tip[start - 1] != '.') --start;
            const auto it = names_.constFind(tip.mid(start, paren - start).toUpper());
            if (it != names_.constEnd()) tip.replace(start, paren - start, *it);
        }
        return tips;
    }

private:
    QHash<QString, QString> names_;
};

}  // namespace

QString moxelPreparedPath() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/moxel.prepared";
}

QsciAPIs *attachMoxelApi(QsciLexer *lexer) {
    initEditorResources();
    auto *apis = new MoxelAPIs(lexer);
    if (!apis->loadList(":MOXEL.api")) {
        delete apis;
        return nullptr;
    }
    QObject::connect(apis, &QsciAPIs::apiPreparationFinished, apis, [apis] {
        const QString path = moxelPreparedPath();
        if (QDir().mkpath(QFileInfo(path).path())) apis->savePrepared(path);
    });
    apis->prepare();
    return apis;
}

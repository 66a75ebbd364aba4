// The completion list: loaded from the program's resources, prepared in the
// background, and the prepared form kept in the user's cache directory (not
// the current directory, and only once there is something to keep).
#include "gui/editor/moxel_api.h"

#include "gui/editor/qscilexermoxel.h"

#include <Qsci/qsciapis.h>
#include <Qsci/qscilexer.h>

#include <QDir>
#include <QPointer>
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
    explicit MoxelAPIs(QsciLexer *lexer) : QsciAPIs(lexer) {
    }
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

namespace {

// The run's one preparation of the list. The component's preparing thread
// must not outlive its list (it cannot always be stopped), so the lists of
// the documents never prepare: one list, kept until it is done, prepares
// and saves, and the documents' lists read the saved form.
class Preparation : public QObject {
public:
    static void waitFor(MoxelAPIs *apis) {
        if (!running_) running_ = new Preparation;
        running_->waiting_.append(apis);
    }

private:
    Preparation() {
        auto *lexer = new QsciLexerMOXEL(this);
        apis_ = new MoxelAPIs(lexer);
        if (!apis_->loadList(":MOXEL.api")) return;
        connect(apis_, &QsciAPIs::apiPreparationFinished, this, &Preparation::finished);
        apis_->prepare();
    }
    void finished() {
        const QString path = moxelPreparedPath();
        savedThisRun_ = QDir().mkpath(QFileInfo(path).path()) && apis_->savePrepared(path);
        for (const QPointer<MoxelAPIs> &apis : waiting_)
            if (apis && savedThisRun_ && apis->loadPrepared(path)) emit apis->apiPreparationFinished();
        running_ = nullptr;
        deleteLater();
    }

    MoxelAPIs *apis_;
    QList<QPointer<MoxelAPIs>> waiting_;
    static Preparation *running_;

public:
    static bool savedThisRun_;
};

Preparation *Preparation::running_ = nullptr;
bool Preparation::savedThisRun_ = false;

}  // namespace

QsciAPIs *attachMoxelApi(QsciLexer *lexer) {
    initEditorResources();
    auto *apis = new MoxelAPIs(lexer);
    if (!apis->loadList(":MOXEL.api")) {
        delete apis;
        return nullptr;
    }
    if (Preparation::savedThisRun_ && apis->loadPrepared(moxelPreparedPath())) return apis;
    Preparation::waitFor(apis);
    return apis;
}

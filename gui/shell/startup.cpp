/*
 * Takes the decisions mxrun needs before and around its window, and returns them as values or
 * message texts instead of showing anything. The home text from chooseHome() can go through
 * resolveHome() and then to startEngineSession(), which brings up the engine in a fixed order. The
 * message functions return an empty text where there is nothing to report, except
 * noDisplayMessage(), which is for a failure already known. The remaining functions read the
 * command line, work out the exit status and open the viewer server.
 */
#include "startup.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <cstdlib>

QString programHomeDir(const QString &dir) {
    auto holdsEngine = [](const QString &d) { return QFileInfo(d + QStringLiteral("/moxel.so")).isFile(); };
    if (holdsEngine(dir)) return dir;
    for (const QString &place : {QStringLiteral("../home"), QStringLiteral(MOXEL_INSTALLED_HOME)}) {
        const QString candidate = QDir(dir).filePath(place);
        // For /opt/m/bin the first candidate is /opt/m/bin/../home, returned as /opt/m/home once
        // moxel.so is found there. An absolute installed home is used as it is, since filePath()
        // does not prefix absolute paths.
        if (holdsEngine(candidate)) return QFileInfo(candidate).canonicalFilePath();
    }
    // The directory comes back even without an engine in it, so a result is no proof that moxel.so
    // was found.
    return dir;
}

StartupDecision chooseHome(const QString &moxelHome11, const QString &programHome, const QString &path) {
    StartupDecision d;
    if (!moxelHome11.isEmpty()) {
        d.home = moxelHome11;
        return d;
    }
    if (!programHome.isEmpty()) {
        d.home = programHome;
        return d;
    }
    // Title and exit code are set before the search and stay set when it succeeds, so callers must
    // go by failed and not by the title. A missing home ends with code 0, unlike the 1 of an
    // engine failure.
    d.title = QStringLiteral("MOXEL 11");
    d.exitCode = 0;
    if (path.isEmpty()) {
        d.failed = true;
        d.text = QStringLiteral("Could not determine home directory. No PATH environment variable exists");
        return d;
    }
    for (const QString &dir : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QFileInfo(dir + QStringLiteral("/mxrun")).exists()) {
            d.home = programHomeDir(dir);
            return d;
        }
    }
    d.failed = true;
    d.text = QStringLiteral(
        "Could not determine home directory. MOXEL executable not found in PATH environment variable entries.");
    return d;
}

QString resolveHome(const QString &text) {
    if (text.isEmpty()) return QString();
    // A bare name is taken relative to the current directory.
    QByteArray path = QFile::encodeName(QFileInfo(text).absoluteFilePath());
    // The limit counts encoded bytes and not characters, so the longest path that goes on has 1022
    // bytes.
    if (path.size() >= 1023) return QString();
    path.resize(1024);
    if (MOXEL_NormalizePath(path.data()) != 0) return QString();
    // Reads up to the first zero byte, so the padding to 1024 does not become part of the name.
    const QString resolved = QFile::decodeName(path.constData());
    return QFileInfo::exists(resolved) ? resolved : QString();
}

// Each step needs the one before it: home, engine, workspace, then the UI object. The session is
// filled along the way, so when the last step fails its workspace is already set.
StartupDecision startEngineSession(const QString &home, const uidebug_options &options, EngineSession &session) {
    StartupDecision d;
    auto fail = [&](const QString &text) {
        d.failed = true;
        d.title = QStringLiteral("Error");
        d.text = text;
        d.exitCode = 1;
        return d;
    };
    if (MOXEL_SetHome(QFile::encodeName(home).constData()) != 0) return fail(QStringLiteral("Error setting MOXEL Home"));
    if (const int rc = MOXEL_Initialize(); rc != 0) {
        char message[256] = {};
        MOXEL_ErrorText(message, rc);
        return fail(QStringLiteral("MOXEL Initialize Failed\nError Code: %1\n\n%2")
                        .arg(rc)
                        .arg(QString::fromLatin1(message)));
    }
    session.workspace = MOXEL_CreateWorkspace("one");
    if (session.workspace == nullptr) return fail(QStringLiteral("Failed to create workspace."));
    // 1 skips the check compile: only a lack of memory can fail here.
    session.ui = uidebug_create(session.workspace, &options, 1);
    if (session.ui == nullptr) return fail(QStringLiteral("Error initializing MOXEL UI"));
    return d;
}

QString noDisplayMessage(const QByteArray &platform, const QByteArray &display) {
    QString why;
    // With "wayland" the platform is blamed; with "xcb" or nothing set, the cause is sought in
    // DISPLAY, empty or not reachable.
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        why = QStringLiteral("the window system platform \"%1\" could not start").arg(QString::fromLocal8Bit(platform));
    else if (display.isEmpty())
        why = QStringLiteral("DISPLAY is not set");
    else
        why = QStringLiteral("cannot connect to the display \"%1\"").arg(QString::fromLocal8Bit(display));
    return QStringLiteral("mxrun: no display could be opened: ") + why + QLatin1Char('\n');
}

QString batchFileMissingMessage(const QString &given, const QString &found, const QString &workingDir) {
    if (!found.isEmpty()) return QString();
    return QStringLiteral("mxrun: no program file \"%1\" in %2 (-b takes the name of a program file)\n")
        .arg(given, workingDir);
}

namespace {

// The shift divides by 1048576 and rounds down, so one byte less than 320 MiB is shown as 319 MiB.
QString megabytes(uint64_t bytes) { return QString::number(bytes >> 20) + QStringLiteral(" MiB"); }

}  // namespace

QString addressSpaceMessage(uint64_t room) {
    if (room >= guiAddressSpace) return QString();
    return QStringLiteral("mxrun: the address-space limit (ulimit -v) leaves %1 of address space, and the window "
                          "needs %2: raise the limit, or run the program with tmoxel\n")
        .arg(megabytes(room), megabytes(guiAddressSpace));
}

QString webViewRefusal(uint64_t room, const QString &helpHome) {
    if (room >= webViewAddressSpace) return QString();
    // helpHome is put directly before "help/", so it has to end with a slash.
    return QStringLiteral("The help browser needs %1 of address space, and the address-space limit (ulimit -v) "
                          "leaves %2.\n\nThe help pages are in %3help/.")
        .arg(megabytes(webViewAddressSpace), megabytes(room), helpHome);
}

int batchExitStatus(bool systemExit, int systemCode, bool stopped, bool failed) {
    // The first match wins: a system statement with code 0 gives 0 even when stopped or failed is
    // set. 130 follows the shell convention of 128 plus the number of the interrupt signal, 2.
    if (systemExit) return systemCode;
    if (stopped) return 130;
    return failed ? 1 : 0;
}

CommandLine parseCommandLine(const QStringList &arguments) {
    CommandLine c;
    // The program's own name is counted, so 2 means a single word, which is taken as the text
    // whatever it looks like.
    if (arguments.size() == 2) {
        c.run = true;
        c.text = arguments[1];
    } else if (arguments.size() > 2) {
        QString flag = arguments[1];
        // "-b", "--B" and "b" all match. With any other first word run stays false and the
        // remaining words are ignored.
        if (flag.remove(QLatin1Char('-')).toLower() == QStringLiteral("b")) {
            QString text;
            // "a.mx" and "x" become "a.mx x "; trimmed() then drops the last space.
            for (int i = 2; i < arguments.size(); ++i) text += arguments[i] + QLatin1Char(' ');
            c.run = true;
            c.batch = true;
            c.text = text.trimmed();
        }
    }
    return c;
}

QString randomString(int n) {
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QString s;
    // sizeof counts the closing zero as well, so 63 less 1 gives 62 and an index from 0 to 61.
    for (int i = 0; i < n; ++i) s += QLatin1Char(alphabet[std::rand() % (sizeof alphabet - 1)]);
    return s;
}

// On success name is the one being listened on; after false it still holds the last name tried.
// The access option must be set before listen(), because it applies when the socket is created.
bool listenViewerServer(QLocalServer *server, QString &name) {
    for (int attempt = 0; attempt < viewerListenTries; ++attempt) {
        name = QStringLiteral("moxel_viewer_") + randomString(6);
        // Only this user's processes may connect.
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(name)) return true;
    }
    return false;
}

// The start-up decisions of mxrun, apart from the widgets that act on them:
// where the engine's home is, what a start-up failure shows and how the
// process ends, what the command line runs, and the viewer server's name.
#ifndef MXRUN_STARTUP_H
#define MXRUN_STARTUP_H

#include <QString>
#include <QStringList>
#include <cstdint>

#include "moxel.h"
#include "uidebug.h"

class QLocalServer;

// Either a result (home, or the engine session) or the box to show and the
// process's exit code.
struct StartupDecision {
    bool failed = false;
    QString title;
    QString text;
    int exitCode = 0;
    QString home;  // chooseHome: the home text chosen
};

// The home text: MOXELHOME11 when set and not empty, else the program's
// home directory, else the first PATH directory (split at ':', empty entries
// skipped) that holds "mxrun", taken as a program's directory.
StartupDecision chooseHome(const QString &moxelHome11, const QString &programHome, const QString &path);

// The home beside a program in the directory dir: dir itself when it holds
// "moxel.so", else the build tree's "../home/" or the installed home relative
// to dir when that holds it, else dir.
QString programHomeDir(const QString &dir);

// The home text made absolute and canonical; empty when it does not exist.
QString resolveHome(const QString &text);

// Sets the home, initialises the engine, creates the workspace "one" and its
// UI support object. On failure the decision names the box and exit code.
struct EngineSession {
    WorkspaceHandle_t *workspace = nullptr;
    uidebug_session *ui = nullptr;
};
StartupDecision startEngineSession(const QString &home, const uidebug_options &options, EngineSession &session);

// What the command line runs: nothing, or a main file, in batch mode for
// the flag "b" (any case, every '-' removed) before at least one more word.
struct CommandLine {
    bool run = false;
    bool batch = false;
    QString text;
};
CommandLine parseCommandLine(const QStringList &arguments);

// What "mxrun -b" says on standard error when its program file `given` is
// not there (`found`, the file it resolved to, is empty): the name, the
// working directory it was looked for in, and that -b takes a program
// file. Empty when the file was found.
QString batchFileMissingMessage(const QString &given, const QString &found, const QString &workingDir);

// The exit status of a batch run, as the terminal program's: the code of a
// system statement the run executed; else 130 after a stop; else 1 when the
// command failed (no program to run, or a run that ended with an error);
// else 0.
int batchExitStatus(bool systemExit, int systemCode, bool stopped, bool failed);

// What mxrun says on standard error, before it ends with 1, when the
// window system's platform cannot start: no display could be opened, and
// why (the platform named by QT_QPA_PLATFORM, empty for the default one,
// and the display named by DISPLAY).
QString noDisplayMessage(const QByteArray &platform, const QByteArray &display);

// Under an address-space limit (ulimit -v), as measured on mxrun with a
// margin: the room the window needs once its libraries are loaded (Qt's
// threads, the pages and a small program's run), and the room the help
// page's web engine takes as it starts (it reserves a gigabyte for its
// compiled code at once and fails hard without it). The BLAS thread count
// is fitted with room for both.
constexpr uint64_t guiAddressSpace = uint64_t(320) << 20;
constexpr uint64_t webViewAddressSpace = uint64_t(1280) << 20;

// What mxrun says on standard error, before it ends with 1, when the limit
// leaves `room` bytes, too little for the window; empty when room holds
// guiAddressSpace.
QString addressSpaceMessage(uint64_t room);

// What the help page shows in place of its browser when the limit leaves
// `room` bytes, too little for the web engine; empty when room holds
// webViewAddressSpace.
QString webViewRefusal(uint64_t room, const QString &helpHome);

// n characters drawn with the C library's generator from the 62 letters
// and digits.
QString randomString(int n);

// Listens on "moxel_viewer_" and six random characters, with a new name for
// each failure, at most 100 names; false when none could be listened on.
bool listenViewerServer(QLocalServer *server, QString &name);
constexpr int viewerListenTries = 100;

#endif

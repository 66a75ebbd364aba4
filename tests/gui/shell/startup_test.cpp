// The start-up decisions: the home, the engine's failures with their boxes
// and exit codes, the command line and the viewer server's give-up.
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>

#include "shell_tests.h"
#include "startup.h"

namespace {

// Checks the start-up functions by calling them directly and comparing the decision, text or
// status they return, so no case here has to open a box or end the process. Most cases are tables:
// a _data slot adds typed columns and rows, and its partner fetches them by name. Cases that
// depend on the disk build a temporary tree in which empty files made by touch serve as markers,
// and rows write "@" for the tree's path, which is known only at run time.
void touch(const QString &path) {
    QFile f(path);
    // A failed QVERIFY returns from this helper alone; the failure is recorded, but the calling
    // case goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
}

}  // namespace

// Rows name directories of a temporary tree: "home" (exists), "a" and "b"
// (each holding "mxrun"), "empty" (no "mxrun").
void StartupTest::homeDecisions_data() {
    QTest::addColumn<QString>("moxelHome11");
    QTest::addColumn<QString>("programHome");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("home");  // or the box's text
    // Compared in failing rows only; the 0 in the others is a filler.
    QTest::addColumn<int>("exitCode");
    const QString noPath = QStringLiteral("Could not determine home directory. No PATH environment variable exists");
    const QString notFound = QStringLiteral(
        "Could not determine home directory. MOXEL executable not found in PATH environment variable entries.");
    QTest::newRow("MOXELHOME11 wins, PATH empty") << "@/home" << "" << "" << false << "@/home" << 0;
    // Both homes are usable here, so the row fixes their order: the first column beats the second.
    QTest::newRow("MOXELHOME11 before the program's home") << "@/home" << "@/a" << "" << false << "@/home" << 0;
    QTest::newRow("program's home, PATH not read") << "" << "@/home" << "" << false << "@/home" << 0;
    QTest::newRow("no home, no PATH") << "" << "" << "" << true << noPath << 0;
    // The empty entries at the start, middle and end are passed over, and so is "empty", which
    // lacks mxrun. Both "a" and "b" hold it, and the earlier one is the answer.
    QTest::newRow("PATH with empty entries, first holder wins")
        << "" << "" << "::@/empty::@/a:@/b:" << false << "@/a" << 0;
    // "home" is accepted when named outright in the rows above, yet as a PATH entry it does not
    // count, because it holds no mxrun.
    QTest::newRow("PATH without mxrun") << "" << "" << "@/empty:@/home" << true << notFound << 0;
}

void StartupTest::homeDecisions() {
    QFETCH(QString, moxelHome11);
    QFETCH(QString, programHome);
    QFETCH(QString, path);
    QFETCH(bool, failed);
    QFETCH(QString, home);
    QFETCH(int, exitCode);
    QTemporaryDir tree;
    for (const char *d : {"home", "a", "b", "empty"}) QVERIFY(QDir(tree.path()).mkdir(QString::fromLatin1(d)));
    touch(tree.path() + QStringLiteral("/a/mxrun"));
    touch(tree.path() + QStringLiteral("/b/mxrun"));
    // Takes its string by value because replace() edits in place, which leaves the fetched columns
    // as they were.
    auto at = [&](QString s) { return s.replace(QLatin1Char('@'), tree.path()); };

    const StartupDecision d = chooseHome(at(moxelHome11), at(programHome), at(path));
    QCOMPARE(d.failed, failed);
    if (failed) {
        QCOMPARE(d.title, QStringLiteral("MOXEL 11"));
        // The column holds the box's text in a failing row, so it is compared without expanding
        // "@".
        QCOMPARE(d.text, home);
        QCOMPARE(d.exitCode, exitCode);
    } else {
        QCOMPARE(d.home, at(home));
    }
}

// Error 488 is "Cannot stat file" in the engine's error table.
void StartupTest::engineStartFailures_data() {
    QTest::addColumn<QString>("home");
    QTest::newRow("MOXELHOME11 to a missing directory") << "@/missing";
    QTest::newRow("a home without moxel.so") << "@";
}

void StartupTest::engineStartFailures() {
    QFETCH(QString, home);
    QTemporaryDir dir;
    // replace() changes home itself, so the check below sees the expanded path, which still ends
    // in "missing".
    const QString resolved = resolveHome(home.replace(QLatin1Char('@'), dir.path()));
    if (home.endsWith(QStringLiteral("missing"))) QVERIFY(resolved.isEmpty());
    EngineSession session;
    // An unresolved home arrives here as an empty string and has to fail with the same box as a
    // directory that lacks moxel.so.
    const StartupDecision d = startEngineSession(resolved, uidebug_options{}, session);
    QVERIFY(d.failed);
    QCOMPARE(d.title, QStringLiteral("Error"));
    QCOMPARE(d.text, QStringLiteral("MOXEL Initialize Failed\nError Code: 488\n\nCannot stat file"));
    QCOMPARE(d.exitCode, 1);
    QVERIFY(session.workspace == nullptr);
}

void StartupTest::programHomeBesideTheProgram() {
    QTemporaryDir tree;
    QDir root(tree.path());
    QVERIFY(root.mkpath(QStringLiteral("own")) && root.mkpath(QStringLiteral("bin")) && root.mkpath(QStringLiteral("home")));
    touch(tree.path() + QStringLiteral("/own/moxel.so"));
    touch(tree.path() + QStringLiteral("/home/moxel.so"));
    const QString own = tree.path() + QStringLiteral("/own");
    // A directory that holds moxel.so itself is returned as given, even though a home/ lies beside
    // it.
    QCOMPARE(programHomeDir(own), own);
    // The build tree: bin/ beside home/.
    QCOMPARE(programHomeDir(tree.path() + QStringLiteral("/bin")), QDir(tree.path() + QStringLiteral("/home")).canonicalPath());
    // Without its moxel.so, home/ no longer counts although the directory still exists, and the
    // answer falls back to the directory passed in.
    QVERIFY(QFile::remove(tree.path() + QStringLiteral("/home/moxel.so")));
    QCOMPARE(programHomeDir(tree.path() + QStringLiteral("/bin")), tree.path() + QStringLiteral("/bin"));
}

void StartupTest::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");  // after the program path
    QTest::addColumn<bool>("run");
    QTest::addColumn<bool>("batch");
    QTest::addColumn<QString>("text");
    QTest::newRow("no argument") << QStringList{} << false << false << "";
    QTest::newRow("one file") << QStringList{"prog.mxc"} << true << false << "prog.mxc";
    // The flag is dropped and the remaining words are joined with single blanks.
    QTest::newRow("-b with arguments") << QStringList{"-b", "prog.mxc", "x", "y"} << true << true << "prog.mxc x y";
    QTest::newRow("--B") << QStringList{"--B", "prog.mxc"} << true << true << "prog.mxc";
    QTest::newRow("b") << QStringList{"b", "prog.mxc", "x"} << true << true << "prog.mxc x";
    // Several words count as a program with arguments only after the flag; here nothing is run and
    // the text stays empty.
    QTest::newRow("two without the flag") << QStringList{"prog.mxc", "x"} << false << false << "";
    // The flag needs a word after it, so on its own it is taken as the file to run, not in batch.
    QTest::newRow("a lone -b is a file name") << QStringList{"-b"} << true << false << "-b";
}

void StartupTest::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, run);
    QFETCH(bool, batch);
    QFETCH(QString, text);
    // The parser expects the program's path as the first element, which the rows leave out.
    arguments.prepend(QStringLiteral("/opt/bin/mxrun"));
    const CommandLine c = parseCommandLine(arguments);
    QCOMPARE(c.run, run);
    QCOMPARE(c.batch, batch);
    QCOMPARE(c.text, text);
}

// The order in which a batch run's outcomes decide its exit status (the
// terminal program's: a system statement's code over a stop over a failure).
void StartupTest::batchExitStatuses_data() {
    QTest::addColumn<bool>("systemExit");
    QTest::addColumn<int>("systemCode");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("status");
    QTest::newRow("the command ran") << false << 0 << false << false << 0;
    QTest::newRow("the command failed") << false << 0 << false << true << 1;
    // Both flags are set, so this shows the stop's 130 taking precedence over the failure's 1.
    QTest::newRow("stopped: the run failed too") << false << 0 << true << true << 130;
    QTest::newRow("system 3") << true << 3 << false << false << 3;
    QTest::newRow("system without a code") << true << 0 << false << false << 0;
    QTest::newRow("system's code over a stop and a failure") << true << 7 << true << true << 7;
}

void StartupTest::batchExitStatuses() {
    QFETCH(bool, systemExit);
    QFETCH(int, systemCode);
    QFETCH(bool, stopped);
    QFETCH(bool, failed);
    QFETCH(int, status);
    QCOMPARE(batchExitStatus(systemExit, systemCode, stopped, failed), status);
}

// A batch run's missing program file is named with the directory it was
// looked for in; a found one says nothing.
void StartupTest::batchFileMissing() {
    // The empty second argument means the file was not found; the name is quoted, so its blank
    // stays visible.
    QCOMPARE(batchFileMissingMessage(QStringLiteral("run x.mxc"), QString(), QStringLiteral("/w")),
             QStringLiteral("mxrun: no program file \"run x.mxc\" in /w (-b takes the name of a program file)\n"));
    QCOMPARE(batchFileMissingMessage(QStringLiteral("x.mxc"), QStringLiteral("/w/x.mxc"), QStringLiteral("/w")),
             QString());
}

// With a temporary "directory" that is a file, no socket can be made: the
// server gives up after its names run out instead of trying for ever; with
// a directory, it listens.
void StartupTest::viewerServerGivesUp() {
    const QByteArray saved = qgetenv("TMPDIR");
    // Made before TMPDIR is changed, since QTemporaryDir itself picks its place through that
    // variable.
    QTemporaryDir dir;
    touch(dir.path() + QStringLiteral("/file"));
    qputenv("TMPDIR", QFile::encodeName(dir.path() + QStringLiteral("/file")));
    QLocalServer server;
    QString name;
    QVERIFY(!listenViewerServer(&server, name));
    QVERIFY(!server.isListening());
    // The same server object is used again, so a failed attempt must leave it able to listen.
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    QVERIFY(listenViewerServer(&server, name));
    QVERIFY(name.startsWith(QStringLiteral("moxel_viewer_")));
    // 13 characters of prefix and 6 more that complete the name.
    QCOMPARE(name.size(), 19);
    server.close();
    // The variable belongs to the whole process, so later cases would otherwise inherit a
    // directory that is deleted with dir. An empty value and an unset one look alike here, and
    // both end as unset.
    if (saved.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
}

// What is said under an address-space limit: nothing while the room holds
// what the window (or the help page's browser) needs, the room left and
// the need in MiB once it does not.
void StartupTest::addressSpaceShortages_data() {
    QTest::addColumn<quint64>("room");
    QTest::addColumn<bool>("windowFits");
    QTest::addColumn<bool>("browserFits");
    constexpr quint64 mib = quint64(1) << 20;
    // The casts matter: QTest checks each value's type against its column, and a plain int would
    // not match quint64.
    QTest::newRow("nothing left") << quint64(0) << false << false;
    QTest::newRow("a byte short of the window") << quint64(guiAddressSpace - 1) << false << false;
    QTest::newRow("the window's need") << quint64(guiAddressSpace) << true << false;
    // Enough for the window but not for the browser, so the two limits have to differ, with the
    // browser's the larger.
    QTest::newRow("a byte short of the browser") << quint64(webViewAddressSpace - 1) << true << false;
    QTest::newRow("the browser's need") << quint64(webViewAddressSpace) << true << true;
    QTest::newRow("64 GiB") << quint64(65536 * mib) << true << true;
}

void StartupTest::addressSpaceShortages() {
    QFETCH(quint64, room);
    QFETCH(bool, windowFits);
    QFETCH(bool, browserFits);
    // The shift rounds down: a room one byte short of 3 MiB reads as 2 MiB.
    const QString left = QString::number(room >> 20) + QStringLiteral(" MiB");
    const QString window = addressSpaceMessage(room);
    // An empty message is how both functions say that the room is enough.
    QCOMPARE(window.isEmpty(), windowFits);
    if (!windowFits)
        QCOMPARE(window, QStringLiteral("mxrun: the address-space limit (ulimit -v) leaves ") + left +
                             QStringLiteral(" of address space, and the window needs %1 MiB: raise the limit, or "
                                            "run the program with tmoxel\n").arg(guiAddressSpace >> 20));
    // The home is passed with its closing slash, and the message continues it with "help/".
    const QString browser = webViewRefusal(room, QStringLiteral("/home/u/moxel/"));
    QCOMPARE(browser.isEmpty(), browserFits);
    if (!browserFits)
        QCOMPARE(browser, QStringLiteral("The help browser needs %1 MiB of address space, and the address-space limit "
                                         "(ulimit -v) leaves ").arg(webViewAddressSpace >> 20) +
                              left + QStringLiteral(".\n\nThe help pages are in /home/u/moxel/help/."));
}

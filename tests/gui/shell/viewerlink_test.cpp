// The graph viewer link: the per-user directory of graph copies, the bytes
// of a message and of the confirmation, and the viewer stand-in started and
// fed as a real child process.
#include <QDataStream>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "commandaction.h"
#include "help_tests.h"
#include "mainwindow.h"
#include "moxel.h"
#include "mxview/reader/tkf_reader.h"
#include "scripted_prompts.h"
#include "tests/support/deadline.h"

namespace {

constexpr int hangMs = test_deadline::HANG_MS;

// A client in place of the viewer, connected and accepted.
std::unique_ptr<QLocalSocket> connectTestViewer(CommandAction *console) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(console->viewerServerName);
    if (!socket->waitForConnected(hangMs)) return nullptr;
    if (!QTest::qWaitFor([&] { return console->viewerSocket != nullptr; }, hangMs)) return nullptr;
    return socket;
}

// Runs show_graphic_file in a thread of its own, as the engine does, while
// this thread serves the link.
int showInEngineThread(const QByteArray &file, const QByteArray &viewer) {
    std::atomic<int> result{-1};
    std::thread engine([&] { result = show_graphic_file(file.constData(), viewer.constData()); });
    // A hang leaves the thread running: the test program then ends on its
    // own deadline.
    if (!QTest::qWaitFor([&] { return result != -1; }, hangMs)) std::abort();
    engine.join();
    return result;
}

// Ends the connection of a viewer of the cases before.
bool noViewerConnected(CommandAction *console) {
    if (console->viewerSocket != nullptr) console->viewerSocket->disconnectFromServer();
    return QTest::qWaitFor([&] { return console->viewerSocket == nullptr; }, hangMs);
}

// The stand-ins started from now on log what they show into dir.
QString viewerLog(const QTemporaryDir &dir) {
    const QString log = dir.filePath(QStringLiteral("mxview.log"));
    qputenv("MXVIEW_LOG", QFile::encodeName(log));
    return log;
}

QStringList logLines(const QString &path) {
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// TMPDIR set to another folder for as long as the object lives.
struct TemporaryDirectory {
    explicit TemporaryDirectory(const QString &path) : had(qEnvironmentVariableIsSet("TMPDIR")), old(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~TemporaryDirectory() {
        if (had)
            qputenv("TMPDIR", old);
        else
            qunsetenv("TMPDIR");
    }
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
    bool had;
    QByteArray old;
};

}  // namespace

void ViewerLinkTest::cleanupTestCase() {
    delete window;
    window = nullptr;
}

void ViewerLinkTest::privateTemporaryCopies() {
    CommandAction *console = window->console();
    QString a, b;
    const int fa = console->createTempFile(QStringLiteral("moxel_"), QStringLiteral(".tkf"), a);
    const int fb = console->createTempFile(QStringLiteral("moxel_"), QStringLiteral(".tkf"), b);
    QVERIFY(fa >= 0 && fb >= 0);
    // What goes through the descriptor lands in the file of that name.
    QCOMPARE(::write(fa, "graph", 5), ssize_t(5));
    ::close(fa);
    ::close(fb);
    QFile written(a);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("graph"));
    const QString temp = qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp"));
    const QString dir = temp + QStringLiteral("/moxel11-") + QString::number(::geteuid()) + QLatin1Char('/');
    const QRegularExpression shape(QLatin1Char('^') + QRegularExpression::escape(dir) +
                                   QStringLiteral("moxel_[0-9A-Za-z]{6}\\.tkf$"));
    QVERIFY2(shape.match(a).hasMatch(), qPrintable(a));
    QVERIFY(a != b);
    // Each copy is created at once, readable by this user only.
    QVERIFY(QFileInfo::exists(a) && QFileInfo::exists(b));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(dir).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(::stat(QFile::encodeName(a).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    QFile::remove(a);
    QFile::remove(b);
}

// A directory planted in place of the private one, as a link or open to
// others, is refused: no copy is made, and the graph is shown from its own
// file after the box.
void ViewerLinkTest::plantedDirectoryRefused() {
    CommandAction *console = window->console();
    QTemporaryDir planted, elsewhere;
    const QString folder = QStringLiteral("moxel11-") + QString::number(::geteuid());
    QVERIFY(QFile::link(elsewhere.path(), planted.filePath(folder)));
    // The planted directory stands for TMPDIR from the viewer's connection
    // on (the link's own socket is found through TMPDIR too) to the end.
    std::optional<TemporaryDirectory> temp;
    {
        ScriptedPrompts prompts;
        QVERIFY(noViewerConnected(console));
        auto viewer = connectTestViewer(console);
        QVERIFY(viewer != nullptr);
        temp.emplace(planted.path());
        QString none;
        QCOMPARE(console->createTempFile(QStringLiteral("moxel_"), QStringLiteral(".tkf"), none), -1);
        QCOMPARE(none, QString());
        std::atomic<int> result{-1};
        std::thread engine([&] { result = show_graphic_file("/no/such/graph.tkf", "mxview.exe s"); });
        // The message carries the file itself, without "-tmp": one argument
        // of 18 bytes.
        QTRY_VERIFY_WITH_TIMEOUT(viewer->bytesAvailable() >= 6 + 4 + 18, hangMs);
        QCOMPARE(viewer->readAll().mid(6), QByteArray("\x00\x00\x00\x12/no/such/graph.tkf", 22));
        viewer->write(QByteArray("\x00\x16\x00\x00\x00\x12mxs-accept-connect", 24));
        if (!QTest::qWaitFor([&] { return result != -1; }, hangMs)) std::abort();
        engine.join();
        QCOMPARE(int(result), 0);
        QCOMPARE(prompts.messages,
                 QStringList({QString::number(int(QMessageBox::Critical)) +
                              QStringLiteral("|MOXEL 11|Could not create temporary graphics file from original.")}));
        viewer->disconnectFromServer();
        QTRY_VERIFY_WITH_TIMEOUT(console->viewerSocket == nullptr, hangMs);
    }
    QVERIFY(QDir(elsewhere.path()).isEmpty());
    // A directory of this user open to others is closed to them.
    QFile::remove(planted.filePath(folder));
    QVERIFY(QDir(planted.path()).mkdir(folder));
    QFile(planted.filePath(folder)).setPermissions(QFileDevice::Permissions(0x7777));
    QCOMPARE(console->tempDirectory(), planted.filePath(folder) + QLatin1Char('/'));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(planted.filePath(folder)).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
}

// Each argument goes with its own length, the file first: blanks, quotes
// and a " -tmp" inside a name are the name's own bytes.
void ViewerLinkTest::messageBytes() {
    CommandAction *console = window->console();
    auto viewer = connectTestViewer(console);
    QVERIFY(viewer != nullptr);
    struct Case {
        const char *name;
        QStringList arguments;
        QByteArray bytes;
    };
    const Case cases[] = {
        // Size field 4 + 19, length 19 = (4 + 7) + (4 + 4).
        {"a copy", {QStringLiteral("a b.tkf"), QStringLiteral("-tmp")},
         QByteArray("\x00\x17\x00\x00\x00\x13"
                    "\x00\x00\x00\x07" "a b.tkf" "\x00\x00\x00\x04" "-tmp", 25)},
        // One argument of 15 bytes: 4 + 19 = 23 after the size field.
        {"a name with quotes and \" -tmp\"", {QStringLiteral("/d/\"q' -tmp.tkf")},
         QByteArray("\x00\x17\x00\x00\x00\x13" "\x00\x00\x00\x0f" "/d/\"q' -tmp.tkf", 25)},
        // An empty word keeps its place: 14 = (4 + 1) + 4 + (4 + 1).
        {"an empty word", {QStringLiteral("g"), QString(), QStringLiteral("m")},
         QByteArray("\x00\x12\x00\x00\x00\x0e" "\x00\x00\x00\x01" "g" "\x00\x00\x00\x00"
                    "\x00\x00\x00\x01" "m", 20)},
    };
    for (const Case &c : cases) {
        QVERIFY(QMetaObject::invokeMethod(console, "sendMxviewData", Q_ARG(QStringList, c.arguments)));
        QTRY_VERIFY2_WITH_TIMEOUT(viewer->bytesAvailable() >= c.bytes.size(), c.name, hangMs);
        QCOMPARE(viewer->readAll(), c.bytes);
        QCOMPARE(viewer->bytesAvailable(), qint64(0));
    }
    // Beyond what the viewer takes nothing is sent: the message after it is
    // the first to arrive.
    QVERIFY(QMetaObject::invokeMethod(console, "sendMxviewData",
                                      Q_ARG(QStringList, QStringList({QString(65536, QLatin1Char('x'))}))));
    QVERIFY(QMetaObject::invokeMethod(console, "sendMxviewData", Q_ARG(QStringList, cases[0].arguments)));
    QTRY_VERIFY_WITH_TIMEOUT(viewer->bytesAvailable() >= cases[0].bytes.size(), hangMs);
    QCOMPARE(viewer->readAll(), cases[0].bytes);
}

void ViewerLinkTest::confirmationParsedFromTheBytes() {
    CommandAction *console = window->console();
    auto viewer = connectTestViewer(console);
    QVERIFY(viewer != nullptr);
    const QByteArray framed("\x00\x16\x00\x00\x00\x12mxs-accept-connect", 24);
    const QByteArray bare("\x00\x12mxs-accept-connect", 20);
    const QByteArray other("\x00\x09\x00\x00\x00\x05hello", 11);
    struct Delivery {
        const char *name;
        QList<QByteArray> parts;
        bool accepted;
    };
    const Delivery deliveries[] = {
        {"framed, split after one byte", {framed.left(1), framed.mid(1)}, true},
        {"framed, split inside the text", {framed.left(9), framed.mid(9)}, true},
        {"without a length field", {bare}, true},
        {"another message", {other}, false},
        {"another message, then the confirmation at once", {other + framed}, true},
    };
    for (const Delivery &d : deliveries) {
        console->viewerAccepted = false;
        for (int i = 0; i < d.parts.size(); ++i) {
            viewer->write(d.parts[i]);
            QVERIFY(viewer->waitForBytesWritten(hangMs));
            // Each part is read before the next one is written.
            QTRY_VERIFY_WITH_TIMEOUT(console->viewerSocket->bytesAvailable() == 0, hangMs);
            QCoreApplication::processEvents();
            if (i + 1 < d.parts.size()) QVERIFY2(!console->viewerAccepted, d.name);
        }
        QVERIFY2(console->viewerAccepted == d.accepted, d.name);
        QVERIFY2(console->viewerBlockSize == 0, d.name);
    }
}

void ViewerLinkTest::missingViewer() {
    ScriptedPrompts prompts;
    QCOMPARE(show_graphic_file("x.tkf", "noviewer s"), 1);
    QString home = window->console()->engineHomeDir();
    if (!home.endsWith(QLatin1Char('/'))) home += QLatin1Char('/');
    QCOMPARE(prompts.messages, QStringList({QString::number(int(QMessageBox::Critical)) +
                                            QStringLiteral("|MOXEL 11|Viewer executable could not be located at: ") +
                                            home + QStringLiteral("noviewer")}));
}

void ViewerLinkTest::programShowsTwoGraphs_data() {
    QTest::addColumn<QString>("temporaryDirectory");
    QTest::newRow("copies in the user's folder of the temporary directory") << QString();
    // Made below: the second graph goes over the link with the blanks.
    QTest::newRow("copies in a temporary directory whose path holds blanks, quotes and \" -tmp\"")
        << QStringLiteral("tmp dir -tmp 'q' \"x\"");
}

// A program run in an engine thread shows the graph twice: the first call
// starts one viewer with the copy, "-tmp" and the server's name, the second
// sends the connected viewer a message; each is confirmed within the wait,
// and each copy is shown and then deleted by the viewer.
void ViewerLinkTest::programShowsTwoGraphs() {
    QFETCH(QString, temporaryDirectory);
    CommandAction *console = window->console();
    QVERIFY(noViewerConnected(console));
    QTemporaryDir awkward;
    std::optional<TemporaryDirectory> temp;
    if (!temporaryDirectory.isEmpty()) {
        QVERIFY(QDir(awkward.path()).mkdir(temporaryDirectory));
        temp.emplace(awkward.filePath(temporaryDirectory));
    }
    // The copies go to the user's own folder of the temporary directory,
    // found while the running program holds the workspace.
    const QString copies = qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp")) + QStringLiteral("/moxel11-") +
                           QString::number(::geteuid()) + QLatin1Char('/');
    QTemporaryDir dir;
    const QString log = viewerLog(dir);
    // The program names the graph without a directory: it is copied from
    // the current one.
    const QString kept = QDir::currentPath();
    QVERIFY(QFile::copy(QStringLiteral(MOXEL_TEST_GRAPH), dir.filePath(QStringLiteral("lines.tkf"))));
    QDir::setCurrent(dir.path());
    ProgramHandle_t *program = MOXEL_LoadProgram(console->workspace, MOXEL_TEST_SHOWPQG);
    QVERIFY(program != nullptr);
    std::atomic<int> result{-1};
    std::thread engine([&] { result = MOXEL_Execute(program); });
    if (!QTest::qWaitFor([&] { return result != -1; }, hangMs)) std::abort();
    engine.join();
    MOXEL_FreeProgram(program);
    QDir::setCurrent(kept);
    qunsetenv("MXVIEW_LOG");
    QCOMPARE(console->tempDirectory(), copies);
    QCOMPARE(int(result), 0);
    QVERIFY(console->viewerAccepted);
    QVERIFY(console->viewerSocket != nullptr);
    // The next case's viewer connects to a server that forgets this one.
    QVERIFY(noViewerConnected(console));
    mxview::TkfFile original;
    QVERIFY(mxview::read_tkf_file(MOXEL_TEST_GRAPH, original));
    const QStringList lines = logLines(log);
    QCOMPARE(lines.size(), 2);
    const QString tail = QStringLiteral(" -tmp | strokes ") + QString::number(original.strokes.size());
    const QRegularExpression copy(QStringLiteral("^") + QRegularExpression::escape(copies) +
                                  QStringLiteral("moxel_[0-9A-Za-z]{6}\\.tkf"));
    for (const QString &line : lines) {
        QVERIFY2(line.endsWith(tail), qPrintable(line));
        const QString name = line.left(line.size() - tail.size());
        QVERIFY2(copy.match(name).hasMatch() && copy.match(name).capturedLength() == name.size(), qPrintable(line));
        // Shown, then deleted by the viewer: no copy is left behind.
        QVERIFY2(!QFileInfo::exists(name), qPrintable(name));
    }
    QVERIFY(lines[0] != lines[1]);
}

// With no copy possible, the graph file goes by its own name: blanks,
// quotes and " -tmp" in it reach the viewer whole, on its command line and
// over the link, and the viewer deletes nothing.
void ViewerLinkTest::awkwardNamesWithoutCopies() {
    CommandAction *console = window->console();
    QVERIFY(noViewerConnected(console));
    QTemporaryDir planted, elsewhere, dir;
    const QString folder = QStringLiteral("moxel11-") + QString::number(::geteuid());
    QVERIFY(QFile::link(elsewhere.path(), planted.filePath(folder)));
    std::optional<TemporaryDirectory> temp;
    temp.emplace(planted.path());
    const QString log = viewerLog(dir);
    // "x" and "y" stand where a name cut at its blanks would point.
    const QString graph = dir.filePath(QStringLiteral("x -tmp \"q\" 'r' y.tkf"));
    QVERIFY(QFile::copy(QStringLiteral(MOXEL_TEST_GRAPH), graph));
    for (const char *bystander : {"x", "y"}) {
        QFile f(dir.filePath(QString::fromLatin1(bystander)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    mxview::TkfFile original;
    QVERIFY(mxview::read_tkf_file(MOXEL_TEST_GRAPH, original));
    const QString shown = graph + QStringLiteral(" | strokes ") + QString::number(original.strokes.size());
    {
        ScriptedPrompts prompts;
        // The first starts the viewer, the second and third go over the link,
        // one of them with a program's "-tmp", which the link drops.
        QCOMPARE(showInEngineThread(QFile::encodeName(graph), ""), 0);
        QVERIFY(console->viewerAccepted);
        QCOMPARE(showInEngineThread(QFile::encodeName(graph), "mxview.exe s"), 0);
        QVERIFY(console->viewerAccepted);
        QCOMPARE(showInEngineThread(QFile::encodeName(graph), "mxview.exe -tmp"), 0);
        QVERIFY(console->viewerAccepted);
        QCOMPARE(prompts.messages.size(), 3);
    }
    qunsetenv("MXVIEW_LOG");
    temp.reset();
    QCOMPARE(logLines(log), QStringList({shown, shown, shown}));
    for (const char *name : {"x", "y"}) QVERIFY2(QFileInfo::exists(dir.filePath(QString::fromLatin1(name))), name);
    QVERIFY(QFileInfo::exists(graph));
    QVERIFY(QDir(elsewhere.path()).isEmpty());
    QVERIFY(noViewerConnected(console));
}

// The stand-in logs each file it shows with its words and stroke count.
void ViewerLinkTest::realViewer() {
    CommandAction *console = window->console();
    QVERIFY(noViewerConnected(console));
    QTemporaryDir dir;
    const QString log = viewerLog(dir);
    const QString graph = QStringLiteral(MOXEL_TEST_GRAPH);
    mxview::TkfFile original;
    QVERIFY(mxview::read_tkf_file(graph.toStdString(), original));
    const QString strokes = QStringLiteral(" | strokes ") + QString::number(original.strokes.size());
    const QByteArray file = QFile::encodeName(graph);
    const QRegularExpression copy(QStringLiteral("^") + QRegularExpression::escape(console->tempDirectory()) +
                                  QStringLiteral("moxel_[0-9A-Za-z]{6}\\.tkf"));

    // No viewer connected: the stand-in is started, connects and confirms.
    QCOMPARE(showInEngineThread(file, ""), 0);
    QVERIFY(console->viewerAccepted);
    QTRY_VERIFY_WITH_TIMEOUT(console->viewerSocket != nullptr, hangMs);
    QLocalSocket *first = console->viewerSocket;
    // The connected viewer gets the next graph as a message.
    QCOMPARE(showInEngineThread(file, "mxview.exe s"), 0);
    QVERIFY(console->viewerAccepted);
    QCOMPARE(console->viewerSocket, first);
    // "s m" drops only "s": the message carries "m".
    QCOMPARE(showInEngineThread(file, "mxview.exe s m"), 0);
    QVERIFY(console->viewerAccepted);
    QCOMPARE(console->viewerSocket, first);
    // "m" starts a second viewer, whose connection replaces the first.
    QCOMPARE(showInEngineThread(file, "mxview.exe m"), 0);
    QVERIFY(console->viewerAccepted);
    QTRY_VERIFY_WITH_TIMEOUT(console->viewerSocket != nullptr && console->viewerSocket != first, hangMs);

    const QStringList lines = logLines(log);
    QCOMPARE(lines.size(), 4);
    const QStringList words = {" -tmp", " -tmp", " m -tmp", " -tmp"};
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(copy.match(lines[i]).hasMatch(), qPrintable(lines[i]));
        QVERIFY2(lines[i].endsWith(words[i] + strokes), qPrintable(lines[i]));
    }
    qunsetenv("MXVIEW_LOG");
}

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

}  // namespace

void ViewerLinkTest::cleanupTestCase() {
    delete window;
    window = nullptr;
}

void ViewerLinkTest::privateTemporaryCopies() {
    CommandAction *console = window->console();
    const QString a = console->uniqueTempName(QStringLiteral("moxel_"), QStringLiteral(".tkf"));
    const QString b = console->uniqueTempName(QStringLiteral("moxel_"), QStringLiteral(".tkf"));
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
    struct PlantedTemp {
        explicit PlantedTemp(const QString &path) : had(qEnvironmentVariableIsSet("TMPDIR")), old(qgetenv("TMPDIR")) {
            qputenv("TMPDIR", QFile::encodeName(path));
        }
        ~PlantedTemp() {
            if (had)
                qputenv("TMPDIR", old);
            else
                qunsetenv("TMPDIR");
        }
        bool had;
        QByteArray old;
    };
    std::optional<PlantedTemp> temp;
    {
        ScriptedPrompts prompts;
        QVERIFY(noViewerConnected(console));
        auto viewer = connectTestViewer(console);
        QVERIFY(viewer != nullptr);
        temp.emplace(planted.path());
        QCOMPARE(console->uniqueTempName(QStringLiteral("moxel_"), QStringLiteral(".tkf")), QString());
        std::atomic<int> result{-1};
        std::thread engine([&] { result = show_graphic_file("/no/such/graph.tkf", "mxview.exe s"); });
        // The message carries the file itself, without "-tmp".
        QTRY_VERIFY_WITH_TIMEOUT(viewer->bytesAvailable() >= 6 + 18, hangMs);
        QCOMPARE(viewer->readAll().mid(6), QByteArray("/no/such/graph.tkf"));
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

void ViewerLinkTest::messageBytes() {
    CommandAction *console = window->console();
    auto viewer = connectTestViewer(console);
    QVERIFY(viewer != nullptr);
    QVERIFY(QMetaObject::invokeMethod(console, "sendMxviewData", Q_ARG(QString, QStringLiteral("a.tkf -tmp"))));
    QTRY_COMPARE_WITH_TIMEOUT(viewer->bytesAvailable(), qint64(16), hangMs);
    QCOMPARE(viewer->readAll(), QByteArray("\x00\x0e\x00\x00\x00\x0a" "a.tkf -tmp", 16));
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

// A program run in an engine thread shows the graph twice: the first call
// starts one viewer with the copy, "-tmp" and the server's name, the second
// sends the connected viewer a message; each is confirmed within the wait.
void ViewerLinkTest::programShowsTwoGraphs() {
    CommandAction *console = window->console();
    QVERIFY(noViewerConnected(console));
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
    mxview::TkfFile original;
    QVERIFY(mxview::read_tkf_file(MOXEL_TEST_GRAPH, original));
    const QStringList lines = logLines(log);
    QCOMPARE(lines.size(), 2);
    const QRegularExpression shown(QStringLiteral("^") + QRegularExpression::escape(copies) +
                                   QStringLiteral("moxel_[0-9A-Za-z]{6}\\.tkf -tmp \\| strokes ") +
                                   QString::number(original.strokes.size()) + QLatin1Char('$'));
    for (const QString &line : lines) QVERIFY2(shown.match(line).hasMatch(), qPrintable(line));
    QVERIFY(lines[0] != lines[1]);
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

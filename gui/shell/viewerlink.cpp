// The link to the graph viewer: the engine's show_graphic_file starts the
// viewer or sends a connected one the graph over the local socket, and waits
// for its confirmation. Graph copies go to the user's own folder of the
// temporary directory (mode 0700, the engine's), each created exclusively
// through the folder the engine has just checked and filled through that
// descriptor, so that no other user can plant or read them. A message
// carries each argument with its length, the file first, so that a name
// with blanks or one like " -tmp" reaches the viewer whole and is never
// taken for an option.
#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commandaction.h"
#include "prompts.h"
#include "startup.h"

namespace {

const QByteArray confirmation = QByteArrayLiteral("mxs-accept-connect");
constexpr int confirmationSteps = 502;  // of 10 ms
// The viewer refuses a longer message and ends the link (its MESSAGE_MAX,
// mxview/message.h, which the GUI does not include).
constexpr int messageMax = 65535;
const QString tmpWord = QStringLiteral("-tmp");

// Runs fn in the GUI thread and waits for it.
template <class F> void inGuiThread(F fn) {
    QObject *console = CommandAction::instance();
    if (QThread::currentThread() == console->thread())
        fn();
    else
        QMetaObject::invokeMethod(console, fn, Qt::BlockingQueuedConnection);
}

void viewerBox(const QString &text) {
    inGuiThread([text] { Prompts::current().message(QMessageBox::Critical, QStringLiteral("MOXEL 11"), text); });
}

}  // namespace

void CommandAction::connectViewerLink() {
    connect(viewerServer, &QLocalServer::newConnection, this, &CommandAction::acceptMxviewConnection);
    connect(this, &CommandAction::mxviewDataReadyToSend, this, &CommandAction::sendMxviewData,
            Qt::BlockingQueuedConnection);
}

QString CommandAction::tempDirectory() {
    // The engine's own folder of the user in $TMPDIR (else /tmp), checked on
    // every call; asked without a workspace, which a running program holds.
    char dir[1024] = {};
    if (MOXEL_GetPrivateFileName(nullptr, "", dir, sizeof dir) != 0) {
        qDebug() << "No private temporary directory:" << dir;
        return {};
    }
    return QFile::decodeName(dir);
}

int CommandAction::createTempFile(const QString &prefix, const QString &extension, QString &name) {
    const QString dir = tempDirectory();
    if (dir.isEmpty()) return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The engine opens it through the folder it has just checked, and
        // says whether this open made it: a name that was there already is
        // someone else's, even when it could be opened.
        // Only a name that was there already is worth another try.
        QByteArray path = QFile::encodeName(dir + prefix + randomString(6) + extension);
        int made = 0;
        const int fd = MOXEL_OpenLogFile(path.data(), size_t(path.size()) + 1, 0, &made, nullptr, 0);
        if (fd < 0) return -1;
        if (made == 1) {
            name = QFile::decodeName(path);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

int show_graphic_file(const char *file, const char *viewer) {
    CommandAction *console = CommandAction::instance();
    QString fileName = QString::fromLocal8Bit(file != nullptr ? file : "");
    if (fileName.isEmpty()) fileName = QStringLiteral("graphic.tkf");
    const QString command = QString::fromLocal8Bit(viewer != nullptr ? viewer : "");
    QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString name = command.trimmed();
    if (words.size() >= 2) name = words.takeFirst();
    // An empty viewer command starts the viewer of the home, as the
    // terminal does.
    if (name.isEmpty()) name = QStringLiteral("mxview");
    // Only the link says that a file is its own copy, to be deleted once
    // read: a program's "-tmp" would have the viewer delete its graph file.
    words.removeAll(tmpWord);
    bool newViewer = false;
    if (words.contains(QStringLiteral("s")))
        words.removeOne(QStringLiteral("s"));
    else if (words.contains(QStringLiteral("m"))) {
        words.removeOne(QStringLiteral("m"));
        newViewer = true;
    }

    QString home = console->engineHomeDir();
    if (!home.endsWith(QLatin1Char('/'))) home += QLatin1Char('/');
    const QString program = home + name;
    if (!QFile::exists(program)) {
        viewerBox(QStringLiteral("Viewer executable could not be located at: ") + program);
        return 1;
    }

    const QString source = fileName.contains(QRegularExpression(QStringLiteral("[\\\\/:]")))
                               ? fileName
                               : QDir::currentPath() + QLatin1Char('/') + fileName;
    // The copy was created empty and exclusively; it is filled through the
    // descriptor of that creation, never reopened by name.
    QString copy;
    const int fd = console->createTempFile(QStringLiteral("moxel_"), QStringLiteral(".tkf"), copy);
    bool copied = false;
    if (fd >= 0) {
        QFile in(source), out;
        copied = in.open(QIODevice::ReadOnly) && out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
                 out.write(in.readAll()) == in.size() && out.flush();
        if (!out.isOpen()) ::close(fd);
        out.close();
        if (!copied) MOXEL_RemoveLogFile(QFile::encodeName(copy).constData());
    }
    if (copied) {
        fileName = copy;
        words << tmpWord;
    } else {
        viewerBox(QStringLiteral("Could not create temporary graphics file from original."));
        // The viewer's directory is not the program's: the name goes whole.
        fileName = QFileInfo(source).absoluteFilePath();
    }
    QCoreApplication::processEvents();
    words.prepend(fileName);

    QLocalSocket *socket = console->viewerSocket;
    if (!newViewer && socket != nullptr && socket->isOpen()) {
        console->viewerAccepted = false;
        if (QThread::currentThread() == console->thread())
            QMetaObject::invokeMethod(console, "sendMxviewData", Q_ARG(QStringList, words));
        else
            emit console->mxviewDataReadyToSend(words);
    } else {
        // The socket's full path: the viewer finds it whatever its own
        // temporary directory.
        words << QStringLiteral("-svrname=") + console->viewerServer->fullServerName();
        console->viewerAccepted = false;
        // Detached: the viewer outlives this call and this process.
        QProcess::startDetached(program, words);
    }
    int step = 0;
    while (!console->viewerAccepted) {
        QThread::msleep(10);
        QCoreApplication::processEvents();
        if (++step >= confirmationSteps) {
            qDebug() << "Timeout waiting on mxview";
            break;
        }
    }
    return 0;
}

void CommandAction::acceptMxviewConnection() {
    if (viewerSocket != nullptr) viewerSocket->disconnectFromServer();
    viewerSocket = viewerServer->nextPendingConnection();
    if (viewerSocket == nullptr) return;
    connect(viewerSocket, &QLocalSocket::readyRead, this, &CommandAction::readMxviewData);
    connect(viewerSocket, &QLocalSocket::disconnected, this, &CommandAction::deleteSocket);
}

void CommandAction::readMxviewData() {
    if (viewerSocket == nullptr) return;
    // Whole fields only, parsed from the bytes: a short delivery waits for
    // the next one. Messages other than the confirmation are dropped.
    QDataStream in(viewerSocket);
    in.setVersion(QDataStream::Qt_4_0);
    for (;;) {
        if (viewerBlockSize == 0) {
            if (viewerSocket->bytesAvailable() < 2) return;
            in >> viewerBlockSize;
        }
        const qint64 available = viewerSocket->bytesAvailable();
        if (available == 0) return;
        // The confirmation's bytes without a length field in front.
        if (available == confirmation.size() && viewerSocket->peek(available) == confirmation) {
            viewerSocket->read(available);
            viewerAccepted = true;
            viewerBlockSize = 0;
            return;
        }
        if (available < 4) return;
        const QByteArray head = viewerSocket->peek(4);
        const quint32 length = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16) |
                               (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
        // 0xffffffff is the stream's null array: no bytes follow.
        if (length != 0xffffffffu && available < qint64(length) + 4) return;
        QByteArray text;
        in >> text;
        if (text == confirmation) viewerAccepted = true;
        viewerBlockSize = 0;
    }
}

void CommandAction::deleteSocket() {
    // Only the connection that went away is forgotten.
    auto *gone = qobject_cast<QLocalSocket *>(sender());
    if (gone == nullptr) gone = viewerSocket;
    if (gone == nullptr) return;
    gone->deleteLater();
    if (gone == viewerSocket) viewerSocket = nullptr;
}

void CommandAction::sendMxviewData(const QStringList &arguments) {
    if (viewerSocket == nullptr || !viewerSocket->isOpen()) return;
    // Each argument with its 32-bit length, in the local encoding of file
    // names: the file first, then the words.
    QByteArray fields;
    for (int i = 0; i < arguments.size(); ++i) {
        const QByteArray bytes = i == 0 ? QFile::encodeName(arguments[i]) : arguments[i].toLocal8Bit();
        const quint32 n = quint32(bytes.size());
        for (int shift = 24; shift >= 0; shift -= 8) fields += char((n >> shift) & 0xFF);
        fields += bytes;
    }
    if (fields.size() > messageMax) {
        qDebug() << "A graph's arguments too long for the viewer link:" << fields.size() << "bytes";
        return;
    }
    viewerSocket->flush();
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << qint16(0) << fields;
    out.device()->seek(0);
    out << qint16(block.size() - 2);
    viewerSocket->write(block);
    viewerSocket->waitForBytesWritten(30000);
    viewerSocket->flush();
}

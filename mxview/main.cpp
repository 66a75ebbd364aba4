// mxview FILE [words...] [-tmp] [-svrname=NAME]: shows a graph file in a
// window. With -svrname it links to the GUI's local socket server, confirms
// every file it shows there and ends when the link closes.
#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QLocalSocket>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mxview/reader/tkf_reader.h"
#include "mxview/view.h"

namespace {

class GraphWindow : public QWidget {
public:
    GraphWindow() {
        setWindowTitle("mxview");
        resize(1024, 780);
        move(0, 0);
    }
    void set_picture(mxview::Picture picture) {
        picture_ = std::move(picture);
        setWindowTitle("mxview - " + QString::fromLocal8Bit(picture_.file.c_str()));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        {
            QPainter p(this);
            mxview::paint(p, picture_, width(), height());
        }
        // MXVIEW_PAINTED names a file that is made once a graph has been
        // painted and flushed to the screen: a screenshot taken after it
        // shows the graph (the tests wait for it instead of guessing).
        if (!picture_.file.empty() && std::getenv("MXVIEW_PAINTED") != nullptr)
            QTimer::singleShot(0, [] {
                const char *painted = std::getenv("MXVIEW_PAINTED");
                if (painted != nullptr && *painted != '\0') {
                    QFile f(QString::fromLocal8Bit(painted));
                    (void)f.open(QIODevice::WriteOnly);
                }
            });
    }

private:
    mxview::Picture picture_;
};

// The link to the GUI: confirmations out, file messages in.
class Link {
public:
    Link(GraphWindow *window, const QString &server) : window_(window) {
        QObject::connect(&socket_, &QLocalSocket::readyRead, [this] { read(); });
        QObject::connect(&socket_, &QLocalSocket::disconnected, [] { QApplication::exit(0); });
        socket_.connectToServer(server);
    }
    bool connected() { return socket_.waitForConnected(5000); }
    QString error() const { return socket_.errorString(); }

    // A 16-bit size, then the byte array "mxs-accept-connect" (32-bit length
    // and bytes), big-endian as a version 7 data stream writes them.
    void confirm() {
        QByteArray block;
        QDataStream out(&block, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_0);
        out << quint16(0) << QByteArray("mxs-accept-connect");
        out.device()->seek(0);
        out << quint16(block.size() - 2);
        socket_.write(block);
        socket_.flush();
    }

private:
    // Every whole message shows its file and is confirmed; a message
    // longer than any the GUI sends, or one that is no list of arguments,
    // ends the link.
    void read() {
        const QByteArray bytes = socket_.readAll();
        pending_.append(bytes.constData(), size_t(bytes.size()));
        std::string text;
        for (;;) {
            const mxview::Take t = mxview::take_message(pending_, &text);
            if (t == mxview::Take::NEED_MORE) return;
            mxview::Request request;
            if (t == mxview::Take::REFUSED) {
                std::fprintf(stderr, "mxview: a message longer than %zu bytes refused\n", mxview::MESSAGE_MAX);
            } else if (!mxview::parse_message(text, &request)) {
                std::fprintf(stderr, "mxview: a message that is no list of arguments refused\n");
            } else {
                window_->set_picture(mxview::load_picture(request));
                confirm();
                continue;
            }
            socket_.abort();
            QApplication::exit(1);
            return;
        }
    }

    GraphWindow *window_;
    QLocalSocket socket_;
    std::string pending_;
};

}  // namespace

int main(int argc, char **argv) {
    // Answered before the window system is reached: no display needed.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs("usage: mxview FILE [words...] [-tmp] [-svrname=NAME]\n"
                   "\n"
                   "Shows a graph file (\".tkf\") in a window.\n"
                   "\n"
                   "  -tmp            the file is a temporary copy: delete it once read\n"
                   "  -svrname=NAME   link to the GUI's local socket NAME: confirm every file\n"
                   "                  shown, show the files it sends, end when it closes\n"
                   "  --help          show this text and exit\n"
                   "  --version       show the version and exit\n"
                   "\n"
                   "Other words after the file are accepted and ignored.\n",
                   stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("mxview %s\n", MOXEL_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    mxview::Request request = mxview::parse_arguments(args);
    if (request.file.empty()) {
        std::fprintf(stderr, "usage: mxview FILE [words...] [-tmp] [-svrname=NAME]\n");
        return 2;
    }
    GraphWindow window;
    window.set_picture(mxview::load_picture(request));
    window.show();
    if (request.server.empty()) return app.exec();

    Link link(&window, QString::fromLocal8Bit(request.server.c_str()));
    if (!link.connected()) {
        std::fprintf(stderr, "mxview: cannot connect to %s: %s\n", request.server.c_str(),
                     link.error().toLocal8Bit().constData());
        return 1;
    }
    link.confirm();
    return app.exec();
}

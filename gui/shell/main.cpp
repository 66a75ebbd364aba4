// mxrun: the GUI run-time program. The BLAS thread count is fitted to an
// address-space limit before OpenBLAS starts its threads, with room kept
// for the window and the help page's web engine; a limit that leaves too
// little for the window is said and ends the run with 1.
#include <QApplication>
#include <QList>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "mainwindow.h"
#include "moxel.h"
#include "preferences.h"
#include "startup.h"

namespace {

// The window system's platform reports why it cannot start while the
// application object is made, ending with a fatal message after which Qt
// would abort. Its messages are held until then: on success they go on to
// the handler before, on failure the user gets one line and the process
// ends with 1.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};
QList<HeldMessage> heldMessages;
QtMessageHandler handlerBefore = nullptr;

void holdStartupMessage(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type == QtFatalMsg) {
        const QByteArray message = noDisplayMessage(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY")).toLocal8Bit();
        std::fwrite(message.constData(), 1, size_t(message.size()), stderr);
        std::fflush(stderr);
        // The half-made application must not be torn down.
        std::_Exit(1);
    }
    heldMessages.append({type, context.file, context.function, context.category, context.line, text});
}

void passHeldMessages() {
    for (const HeldMessage &m : heldMessages) {
        const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                         m.function.isNull() ? nullptr : m.function.constData(),
                                         m.category.isNull() ? nullptr : m.category.constData());
        handlerBefore(m.type, context, m.text);
    }
    heldMessages.clear();
}

}  // namespace

MOXEL_FIT_BLAS_THREADS_BEFORE_LOAD_BESIDE(guiAddressSpace + webViewAddressSpace)

int main(int argc, char *argv[]) {
    // A limit too small for the window would end in a crash somewhere in
    // Qt's start-up.
    uint64_t room = 0;
    if (MOXEL_AddressSpaceRoom(&room) == 1) {
        const QByteArray message = addressSpaceMessage(room).toLocal8Bit();
        if (!message.isEmpty()) {
            std::fwrite(message.constData(), 1, size_t(message.size()), stderr);
            return 1;
        }
        // The window draws without OpenGL, whose software driver alone
        // maps some 150 MiB as the window system's platform starts.
        if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    handlerBefore = qInstallMessageHandler(holdStartupMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(handlerBefore);
    passHeldMessages();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    // Opened once the event loop has ended, closed after the window: the
    // settings every part saves while the window goes are written at once.
    std::optional<MoxelPreferences::SettingsBatch> shutDown;
    MainWindow window(arguments, nullptr);
    window.show();
    const int result = app.exec();
    shutDown.emplace();
    return result != 0 ? result : window.exitStatus();
}

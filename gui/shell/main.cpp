// mxrun: the GUI run-time program. The BLAS thread count is fitted to an
// address-space limit before OpenBLAS starts its threads.
#include <QApplication>
#include <optional>

#include "mainwindow.h"
#include "moxel.h"
#include "preferences.h"

MOXEL_FIT_BLAS_THREADS_BEFORE_LOAD

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    // Opened once the event loop has ended, closed after the window: the
    // settings every part saves while the window goes are written at once.
    std::optional<MoxelPreferences::SettingsBatch> shutDown;
    MainWindow window(arguments, nullptr);
    window.show();
    const int result = app.exec();
    shutDown.emplace();
    return result;
}

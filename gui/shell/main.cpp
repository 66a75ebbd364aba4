// mxrun: the GUI run-time program.
#include <QApplication>
#include <optional>

#include "mainwindow.h"
#include "preferences.h"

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
    return result != 0 ? result : window.exitStatus();
}

// Runs the help page and word look-up tests under the offscreen platform,
// with the settings store in a temporary directory and the build's home.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "help_tests.h"

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("MOXELHOME11", MOXEL_TEST_HOME);
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QApplication app(argc, argv);
    HelpTest help;
    return QTest::qExec(&help, argc, argv) == 0 ? 0 : 1;
}

// Runs the shell's test classes under the offscreen platform, with the
// settings store in a temporary directory and the build's engine home.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "shell_tests.h"

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("MOXELHOME11", MOXEL_TEST_HOME);
    // Runs leave nothing in the working directory.
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QApplication app(argc, argv);
    int failed = 0;
    StartupTest startup;
    failed += QTest::qExec(&startup, argc, argv);
    PreferencesTest preferences;
    failed += QTest::qExec(&preferences, argc, argv);
    PreferenceDialogTest dialog;
    failed += QTest::qExec(&dialog, argc, argv);
    WindowTest window;
    failed += QTest::qExec(&window, argc, argv);
    return failed == 0 ? 0 : 1;
}

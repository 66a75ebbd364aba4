// Runs the shell's test classes under the offscreen platform, with the
// settings store in a temporary directory and the build's engine home.
#include <QApplication>
#include <QTest>

#include "shell_tests.h"
#include "test_environment.h"

int main(int argc, char *argv[]) {
    const ShellTestEnvironment environment;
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

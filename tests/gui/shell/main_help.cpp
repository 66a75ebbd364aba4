// Runs the help page, word look-up and viewer link tests under the
// offscreen platform, with the settings store and the runtime directory in
// temporary directories and the build's home. The help tests build the
// main window, the viewer link tests use it and delete it (inside their
// run: deleted after it, the window's web view crashes the application's
// exit).
#include <QApplication>
#include <QTest>

#include "help_tests.h"
#include "test_environment.h"

int main(int argc, char *argv[]) {
    const ShellTestEnvironment environment;
    QApplication app(argc, argv);
    HelpTest help;
    int failed = QTest::qExec(&help, argc, argv);
    ViewerLinkTest link(help.window);
    failed += QTest::qExec(&link, argc, argv);
    return failed == 0 ? 0 : 1;
}

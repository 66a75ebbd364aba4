// Runs the help page, word look-up and viewer link tests under the
// offscreen platform, with the settings store and the runtime directory in
// temporary directories and the build's home. The help tests build the
// main window, the viewer link tests use it and delete it (inside their
// run: deleted after it, the window's web view crashes the application's
// exit).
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
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QApplication app(argc, argv);
    HelpTest help;
    int failed = QTest::qExec(&help, argc, argv);
    ViewerLinkTest link(help.window);
    failed += QTest::qExec(&link, argc, argv);
    return failed == 0 ? 0 : 1;
}

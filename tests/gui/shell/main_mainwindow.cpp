// Runs the main window's tests under the offscreen platform, with the
// settings store in a temporary directory and the build's engine home.
#include <QApplication>
#include <QTest>

#include "mainwindow_tests.h"
#include "test_environment.h"

int main(int argc, char *argv[]) {
    const ShellTestEnvironment environment;
    QApplication app(argc, argv);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv) == 0 ? 0 : 1;
}

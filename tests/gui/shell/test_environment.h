// The surroundings of a shell test program: the offscreen platform, the
// settings store, the runtime and the temporary directory in temporary
// directories, the
// build's engine home, and a temporary working directory, so that runs
// leave nothing behind. Made
// before the QApplication, kept until the end of main.
#ifndef MXRUN_TESTS_TEST_ENVIRONMENT_H
#define MXRUN_TESTS_TEST_ENVIRONMENT_H

#include <QDir>
#include <QTemporaryDir>

struct ShellTestEnvironment {
    ShellTestEnvironment() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("MOXELHOME11", MOXEL_TEST_HOME);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        QDir::setCurrent(work.path());
    }
    QTemporaryDir config;
    QTemporaryDir runtime;
    QTemporaryDir temp;
    QTemporaryDir work;
};

#endif

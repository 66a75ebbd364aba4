// The real-window test programs under Xvfb: real key and mouse events
// (xdotool), screenshots (import), mxrun's main window shown, and the
// breakpoints its settings hold at the start. Each program's main comes from
// REAL_WINDOW_TEST_MAIN.
#pragma once

#include <QApplication>
#include <QDir>
#include <QPoint>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "mainwindow.h"
#include "preferences.h"
#include "tests/gui/shell/test_environment.h"

namespace real_window {

// Whether xdotool and import are installed; the programs skip without them.
inline bool toolsInstalled() {
    return !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty();
}

// Runs xdotool with the arguments; false when it failed.
inline bool xdotool(const QStringList &arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// The whole screen into the file of the folder.
inline bool screenshot(const QString &folder, const QString &name) {
    QDir().mkpath(folder);
    return QProcess::execute(QStringLiteral("import"),
                             {QStringLiteral("-window"), QStringLiteral("root"), folder + QLatin1Char('/') + name}) == 0;
}

// A real click of the left button at a point of the screen.
inline bool clickAt(const QPoint &global) {
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

inline bool clickOn(const QWidget *widget) { return clickAt(widget->mapToGlobal(widget->rect().center())); }

// Visible on the screen: the widget shown, its window mapped and exposed.
inline bool shown(const QWidget *widget) {
    const QWindow *handle = widget->window()->windowHandle();
    return widget->isVisible() && handle != nullptr && handle->isExposed();
}

// Line breakpoints as the debugger page stores them, for the page that the
// next main window makes.
inline void storeBreakpoints(const QList<QPair<QString, int>> &lines) {
    const auto settings = MoxelPreferences::createSettings();
    settings->beginWriteArray(MoxelPreferences::settingsPrefix() + QStringLiteral("breakpoints"));
    for (int i = 0; i < lines.size(); ++i) {
        settings->setArrayIndex(i);
        settings->setValue(QStringLiteral("bkpt-file"), lines[i].first);
        settings->setValue(QStringLiteral("bkpt-line"), lines[i].second);
        settings->setValue(QStringLiteral("bkpt-proc"), QString());
        settings->setValue(QStringLiteral("bkpt-cycles"), 1);
    }
    settings->endArray();
}

// A main window, shown and asked to be the active window; the caller waits
// until it is.
inline MainWindow *showMainWindow(const QSize &size = QSize()) {
    auto *window = new MainWindow({QStringLiteral("mxrun")});
    if (size.isValid()) window->resize(size);
    window->show();
    window->activateWindow();
    return window;
}

}  // namespace real_window

// A helper's failed check ends the test function too.
#define CHECKED(call)                           \
    do {                                        \
        call;                                   \
        if (QTest::currentTestFailed()) return; \
    } while (false)

// The shell tests' surroundings with real windows: the environment's
// offscreen platform is replaced by xcb.
#define REAL_WINDOW_TEST_MAIN(TestClass)                           \
    int main(int argc, char *argv[]) {                             \
        const ShellTestEnvironment environment;                    \
        qputenv("QT_QPA_PLATFORM", "xcb");                         \
        QApplication app(argc, argv);                              \
        TestClass test;                                            \
        return QTest::qExec(&test, argc, argv) == 0 ? 0 : 1;       \
    }

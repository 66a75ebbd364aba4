// The GUI tests that run in the ThreadSanitizer build share one main
// (tsan_main.cpp); each such program names the test object it runs and the
// test functions it leaves out.
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

struct CheckedTests {
    std::unique_ptr<QObject> object;
    // Functions the checked run leaves out (say why where they are named).
    QStringList leftOut;
};

// Made once the application exists.
CheckedTests checkedTests();

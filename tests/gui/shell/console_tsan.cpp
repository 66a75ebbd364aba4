// The console's tests in the ThreadSanitizer build (tests/gui/tsan_main.cpp).
#include "console_tests.h"
#include "tests/gui/tsan_main.h"

CheckedTests checkedTests() {
    // The cases that start mxrun as a program of its own are left out: that
    // process has no one to describe Qt's hand-over to the checker.
    return {std::make_unique<ConsoleTest>(), {QStringLiteral("programsThatEndTheSession"), QStringLiteral("noDisplay")}};
}

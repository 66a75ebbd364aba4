// The editor tests' QTest classes register here; the program runs the class
// named on its command line (each is one CTest test), or all of them.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace editor_test {

struct TestClass {
    const char *name;
    std::function<QObject *()> make;
};
std::vector<TestClass> &registry();

struct Register {
    Register(const char *name, std::function<QObject *()> make) { registry().push_back({name, std::move(make)}); }
};

// Where the fixtures live (the source tree).
QString fixture(const QString &name);

}  // namespace editor_test

#define EDITOR_TEST_CLASS(Class) \
    static const editor_test::Register register_##Class(#Class, [] { return static_cast<QObject *>(new Class); })

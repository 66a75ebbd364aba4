// Runs the registered QTest classes: "program Class [QTest options]" runs one.
#include "tests/gui/editor/editor_test_main.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

namespace editor_test {

std::vector<TestClass> &registry() {
    static std::vector<TestClass> classes;
    return classes;
}

QString fixture(const QString &name) { return QStringLiteral(EDITOR_TEST_FIXTURES "/") + name; }

}  // namespace editor_test

int main(int argc, char **argv) {
    // Caches and settings go to a directory of the run's own, removed at the end.
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    QApplication app(argc, argv);
    const char *only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
    // QTest sees the program name and the options after the class name.
    std::vector<char *> args{argv[0]};
    for (int i = only ? 2 : 1; i < argc; ++i) args.push_back(argv[i]);
    int failed = 0;
    bool found = false;
    for (const auto &c : editor_test::registry()) {
        if (only && std::strcmp(only, c.name) != 0) continue;
        found = true;
        std::unique_ptr<QObject> test(c.make());
        failed += QTest::qExec(test.get(), static_cast<int>(args.size()), args.data());
    }
    if (!found) {
        std::fprintf(stderr, "no test class %s\n", only ? only : "");
        return 2;
    }
    return failed == 0 ? 0 : 1;
}

// The sheetio tests' main: a runtime directory of its own for the call
// lock, so that test programs running side by side do not share one, and
// dates parsed in UTC.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::string runtime = (std::filesystem::temp_directory_path() / "sheetio_runtime.XXXXXX").string();
    if (::mkdtemp(runtime.data()) == nullptr) return 1;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return result;
}

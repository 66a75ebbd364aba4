// The call lock across processes and threads. Each test program gets a
// runtime directory of its own (main below), so parallel tests do not meet
// on one lock file.
#include <chrono>
#include <future>
#include <sys/stat.h>

#include "sheetio/sheetio.h"
#include "tests/sheetio/support.h"
#include "tests/support/deadline.h"

namespace sheetio_test {
namespace {

using namespace sheetio;

using Lock = TempDirTest;

TEST_F(Lock, AnotherProcessWaitsGivesUpAndTakesOverFromTheDead) {
    Holder first;
    ASSERT_EQ(first.ask("take"), "took 1");
    // Held elsewhere: three tries of polling, then this process gives up.
    EXPECT_FALSE(acquire_call_mutex());
    // Released: taken at once.
    ASSERT_EQ(first.ask("release"), "released");
    ASSERT_TRUE(acquire_call_mutex());
    release_call_mutex();

    // A holder that dies frees the lock: a waiting call gets it.
    ASSERT_EQ(first.ask("take"), "took 1");
    std::future<bool> waiting = std::async(std::launch::async, [] {
        const bool got = acquire_call_mutex();
        if (got) release_call_mutex();
        return got;
    });
    first.kill();
    ASSERT_EQ(waiting.wait_for(test_deadline::HANG), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
}

TEST_F(Lock, OneThreadTakesItTwice) {
    ASSERT_TRUE(acquire_call_mutex());
    ASSERT_TRUE(acquire_call_mutex());
    Holder other;
    EXPECT_EQ(other.ask("take"), "took 0");
    release_call_mutex();
    EXPECT_EQ(other.ask("take"), "took 0");  // still held once
    // Another thread of this process waits like another process.
    std::future<bool> thread = std::async(std::launch::async, [] { return acquire_call_mutex(); });
    EXPECT_FALSE(thread.get());
    release_call_mutex();
    EXPECT_EQ(other.ask("take"), "took 1");
    EXPECT_EQ(other.ask("release"), "released");
}

TEST_F(Lock, LockFileIsPrivate) {
    // The lock file: mode 0600 in the runtime directory.
    ASSERT_TRUE(acquire_call_mutex());
    release_call_mutex();
    const std::string path = call_mutex_path();
    EXPECT_EQ(path, std::string(std::getenv("XDG_RUNTIME_DIR")) + "/MoxelMutexObject.lock");
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A link in its place is not followed: the lock cannot be had, which is
    // reported on standard error and in the log.
    const fs::path runtime = dir / "runtime";
    fs::create_directory(runtime);
    fs::create_symlink(dir / "elsewhere", runtime / "MoxelMutexObject.lock");
    Holder linked({{"XDG_RUNTIME_DIR", runtime.string()}});
    EXPECT_EQ(linked.ask("take"), "took 0");
    EXPECT_NE(linked.standard_error().find("sheetio: CreateMutex error\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_NE(read_file("sheetio.log").find("CreateMutex error\n"), std::string::npos);
}

TEST(LockPath, WithoutARuntimeDirectory) {
    const std::string saved = std::getenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(call_mutex_path(), "/tmp/MoxelMutexObject." + std::to_string(::geteuid()) + ".lock");
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);  // not absolute: not used
    EXPECT_EQ(call_mutex_path(), "/tmp/MoxelMutexObject." + std::to_string(::geteuid()) + ".lock");
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace sheetio_test

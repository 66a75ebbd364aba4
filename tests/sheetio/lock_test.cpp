// The call lock across processes and threads. Each test program gets a
// runtime directory of its own (main below), so parallel tests do not meet
// on one lock file.
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The user's own folder of /tmp, whatever the process's TMPDIR: every
    // process of the user meets on one lock.
    const std::string saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string expected = "/tmp/moxel11-" + std::to_string(::geteuid()) + "/MoxelMutexObject.lock";
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(call_mutex_path(), expected);
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);  // not absolute: not used
    EXPECT_EQ(call_mutex_path(), expected);
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

// Without a runtime directory the lock lives in /tmp, where another user
// may make a file or a folder first. The holder runs in a mount namespace
// of its own with a fresh /tmp (so nothing of the machine's is touched) and
// there finds what another user (uid 65534) planted: a lock file at the
// name the lock once had stops no call; the user's own folder taken stops
// the calls with the reason said. Planting another user's files needs root.
TEST(LockPath, WhatAnotherUserPlantsInTmp) {
    if (::geteuid() == 0 && ::getuid() != 0) GTEST_SKIP() << "a set-user-id process";
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's files needs root";
    constexpr uid_t other = 65534;
    struct Case {
        const char *what;
        void (*plant)(uid_t other);
        const char *answer;
        std::string notice;
    };
    const std::string folder = "/tmp/moxel11-" + std::to_string(::geteuid());
    const Case cases[] = {
        {"a lock file at the old name",
         [](uid_t owner) {
             const std::string old_name = "/tmp/MoxelMutexObject." + std::to_string(::geteuid()) + ".lock";
             const int fd = ::open(old_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             if (fd < 0 || ::fchown(fd, owner, owner) != 0) ::_exit(70);
             ::close(fd);
         },
         "took 1", ""},
        {"the user's own folder",
         [](uid_t owner) {
             const std::string name = "/tmp/moxel11-" + std::to_string(::geteuid());
             if (::mkdir(name.c_str(), 0700) != 0 || ::chown(name.c_str(), owner, owner) != 0) ::_exit(70);
         },
         "took 0", "sheetio: " + folder + ": Operation not permitted\nsheetio: CreateMutex error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void (*plant)(uid_t) = c.plant;
        Holder holder({}, [plant] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
                return false;
            ::unsetenv("XDG_RUNTIME_DIR");
            plant(other);
            return true;
        });
        const std::string answer = holder.ask("take");
        if (answer.empty()) GTEST_SKIP() << "no mount namespace of its own: " << holder.standard_error();
        EXPECT_EQ(answer, c.answer);
        if (answer == "took 1") {
            EXPECT_EQ(holder.ask("release"), "released");
        }
        const std::string errors = holder.standard_error();
        if (c.notice.empty())
            EXPECT_EQ(errors, "");
        else
            EXPECT_NE(errors.find(c.notice), std::string::npos) << errors;
    }
}

}  // namespace
}  // namespace sheetio_test

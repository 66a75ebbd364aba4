// The BLAS thread count under an address-space limit: the count for a
// limit, a size in use and a number of processors, and when the platform
// starts the program again with OPENBLAS_NUM_THREADS set (a real limit on
// this machine is tested with blas_limit/probe.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/platform/platform.h"
#include "tests/support/test_files.h"

namespace {

constexpr uint64_t MIB = uint64_t(1) << 20;

TEST(BlasThreads, CountWithinHalfOfWhatTheLimitLeaves) {
    // Each case by hand: half = (limit - used) / 2; threads = 1 +
    // floor((half - 128 MiB) / 144 MiB), at most the processors.
    struct Case {
        uint64_t limit, used;
        int cores, threads;
    };
    const Case cases[] = {
        // ulimit -v 1000000 (976.5625 MiB), 60 MiB in use: half 458.28 MiB,
        // (458.28 - 128) / 144 = 2.29: 3 threads.
        {1000000 * 1024, 60 * MIB, 15, 3},
        {1000000 * 1024, 60 * MIB, 2, 2},
        // Room for exactly one thread beside the caller: half 272 MiB.
        {544 * MIB, 0, 15, 2},
        {544 * MIB - 1, 0, 15, 1},
        // Less than the caller's buffer, or nothing left at all: 1.
        {200 * MIB, 0, 15, 1},
        {100 * MIB, 200 * MIB, 15, 1},
        // 64 GiB: far more room than 15 processors need.
        {64 * 1024 * MIB, 100 * MIB, 15, 15},
        {64 * 1024 * MIB, 100 * MIB, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plat_blas_threads_within(c.limit, c.used, c.cores), c.threads)
            << c.limit << " " << c.used << " " << c.cores;
}

// The process as the table shows it: its limit, processors and size, and
// the program it would run in its place.
struct FakeProcess {
    uint64_t limit = UINT64_MAX;
    int cores = 15;
    std::string status_file;
    std::string exec_path;
    std::vector<std::string> exec_argv, exec_envp;
    int execs = 0;
};
FakeProcess &fake() {
    static FakeProcess p;
    return p;
}

std::vector<std::string> strings_of(char *const *list) {
    std::vector<std::string> out;
    for (size_t i = 0; list[i] != nullptr; ++i) out.push_back(list[i]);
    return out;
}

class FitBlasThreads : public ::testing::Test {
protected:
    void SetUp() override {
        fake() = FakeProcess{};
        fake().status_file = (dir / "status").string();
        test_files::write_file(dir / "status", "Name:\tprobe\nVmPeak:\t   70000 kB\nVmSize:\t   61440 kB\n");
        platform_calls.address_space_limit = [] { return fake().limit; };
        platform_calls.cpu_count = [] { return fake().cores; };
        platform_calls.exec = [](const char *path, char *const argv[], char *const envp[]) {
            fake().exec_path = path;
            fake().exec_argv = strings_of(argv);
            fake().exec_envp = strings_of(envp);
            ++fake().execs;
            errno = ENOEXEC;
            return -1;
        };
        platform_calls.open = [](const char *path, int flags, int mode) {
            const std::string name = path;
            return ::open(name == "/proc/self/status" ? fake().status_file.c_str() : path, flags, mode);
        };
    }
    void TearDown() override { platform_calls_reset(); }
    // Runs the fit with this environment and the arguments "prog -b x".
    void fit(std::vector<std::string> environment) {
        std::vector<char *> envp;
        for (std::string &e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string args[] = {"prog", "-b", "x"};
        char *argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
        plat_fit_blas_threads(argv, envp.data(), reserved);
    }
    uint64_t reserved = 0;
    test_files::TempDir dir;
};

TEST_F(FitBlasThreads, UnderALimitTheProgramStartsAgainWithTheCount) {
    fake().limit = 1000000 * 1024;
    // 60 MiB in use (VmSize 61440 kB): 3 threads, as above.
    char *const none[] = {nullptr};
    EXPECT_EQ(plat_blas_thread_count(none, 0), 3);
    // Empty counts are no counts: they go, so that the one added is read.
    fit({"HOME=/home/u", "OPENBLAS_NUM_THREADS=", "PATH=/bin", "OMP_NUM_THREADS="});
    EXPECT_EQ(fake().execs, 1);
    EXPECT_EQ(fake().exec_path, "/proc/self/exe");
    EXPECT_EQ(fake().exec_argv, (std::vector<std::string>{"prog", "-b", "x"}));
    EXPECT_EQ(fake().exec_envp, (std::vector<std::string>{"HOME=/home/u", "PATH=/bin", "OPENBLAS_NUM_THREADS=3"}));
}

TEST_F(FitBlasThreads, AUsersCountThatFitsOrRoomForEveryProcessorLeavesItAlone) {
    fake().limit = 1000000 * 1024;
    // 3 threads fit (above); a count of 3 or less stands, as it is read
    // (atoi: "2x" is 2), whichever name gives it first.
    for (const char *setting : {"OPENBLAS_NUM_THREADS=3", "GOTO_NUM_THREADS=2", "OMP_NUM_THREADS=1",
                                "OPENBLAS_NUM_THREADS= 2x", "OMP_NUM_THREADS=+3"}) {
        SCOPED_TRACE(setting);
        char entry[64];
        std::snprintf(entry, sizeof entry, "%s", setting);
        char *const envp[] = {entry, nullptr};
        EXPECT_EQ(plat_blas_thread_count(envp, 0), 0);
        fit({setting});
    }
    // OPENBLAS_NUM_THREADS first, then GOTO_NUM_THREADS: a larger count
    // behind them is never read.
    fit({"OMP_NUM_THREADS=9", "GOTO_NUM_THREADS=2"});
    fit({"GOTO_NUM_THREADS=9", "OPENBLAS_NUM_THREADS=2"});
    // Without a limit, or with room for a thread on every processor,
    // OpenBLAS's own choice stands, whatever the environment says.
    fake().limit = UINT64_MAX;
    fit({"PATH=/bin"});
    fit({"OPENBLAS_NUM_THREADS=99999"});
    fake().limit = 1000000 * 1024;
    fake().cores = 3;
    fit({"PATH=/bin"});
    fit({"OMP_NUM_THREADS=99999"});
    fit({"OPENBLAS_NUM_THREADS=abc"});
    EXPECT_EQ(fake().execs, 0);
}

TEST_F(FitBlasThreads, ACountThatIsNoCountOrMoreThanTheLimitHoldsGivesWay) {
    // OpenBLAS takes a count of 0, a text or an empty value as none, and
    // then starts one thread per processor (15 here), which the limit
    // cannot hold; a count above the fit (3) is cut to the processors
    // only. Either way the program starts again with the fitted count,
    // which wins over the other names: theirs stay as they are.
    fake().limit = 1000000 * 1024;
    struct Case {
        std::vector<std::string> environment, started_with;
    };
    const Case cases[] = {
        {{"OPENBLAS_NUM_THREADS=0"}, {"OPENBLAS_NUM_THREADS=3"}},
        {{"OPENBLAS_NUM_THREADS=abc", "PATH=/bin"}, {"PATH=/bin", "OPENBLAS_NUM_THREADS=3"}},
        {{"OPENBLAS_NUM_THREADS=-2"}, {"OPENBLAS_NUM_THREADS=3"}},
        {{"OPENBLAS_NUM_THREADS=99999"}, {"OPENBLAS_NUM_THREADS=3"}},
        {{"OPENBLAS_NUM_THREADS=4"}, {"OPENBLAS_NUM_THREADS=3"}},
        {{"GOTO_NUM_THREADS=0"}, {"GOTO_NUM_THREADS=0", "OPENBLAS_NUM_THREADS=3"}},
        {{"GOTO_NUM_THREADS=abc"}, {"GOTO_NUM_THREADS=abc", "OPENBLAS_NUM_THREADS=3"}},
        {{"OMP_NUM_THREADS=0"}, {"OMP_NUM_THREADS=0", "OPENBLAS_NUM_THREADS=3"}},
        {{"OMP_NUM_THREADS=99999"}, {"OMP_NUM_THREADS=99999", "OPENBLAS_NUM_THREADS=3"}},
        // A count of no use under the first name lets the next one speak.
        {{"OPENBLAS_NUM_THREADS=0", "GOTO_NUM_THREADS=8"}, {"GOTO_NUM_THREADS=8", "OPENBLAS_NUM_THREADS=3"}},
        {{"GOTO_NUM_THREADS=abc", "OMP_NUM_THREADS=6"}, {"GOTO_NUM_THREADS=abc", "OMP_NUM_THREADS=6",
                                                         "OPENBLAS_NUM_THREADS=3"}},
        // Every entry of the name goes: the first is the one read.
        {{"OPENBLAS_NUM_THREADS=x", "OPENBLAS_NUM_THREADS=2"}, {"OPENBLAS_NUM_THREADS=3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.environment[0]);
        fake().execs = 0;
        fit(c.environment);
        EXPECT_EQ(fake().execs, 1);
        EXPECT_EQ(fake().exec_envp, c.started_with);
    }
}

TEST_F(FitBlasThreads, RoomKeptForTheProgramComesFirst) {
    // 1000000 kB less 60 MiB in use less 256 MiB kept: half 330.28 MiB,
    // (330.28 - 128) / 144 = 1.4: 2 threads, where 3 fit without it.
    fake().limit = 1000000 * 1024;
    char *const none[] = {nullptr};
    EXPECT_EQ(plat_blas_thread_count(none, 256 * MIB), 2);
    reserved = 256 * MIB;
    fit({"OPENBLAS_NUM_THREADS=3"});
    EXPECT_EQ(fake().exec_envp, (std::vector<std::string>{"OPENBLAS_NUM_THREADS=2"}));
    // More than the limit leaves: one thread.
    EXPECT_EQ(plat_blas_thread_count(none, 4096 * MIB), 1);
}

TEST_F(FitBlasThreads, TheRoomLeft) {
    // VmSize 61440 kB = 60 MiB in use.
    uint64_t room = 1;
    EXPECT_FALSE(plat_address_space_room(&room));
    fake().limit = 100 * MIB;
    ASSERT_TRUE(plat_address_space_room(&room));
    EXPECT_EQ(room, 40 * MIB);
    fake().limit = 50 * MIB;
    ASSERT_TRUE(plat_address_space_room(&room));
    EXPECT_EQ(room, 0u);
}

TEST_F(FitBlasThreads, AnUnreadableSizeCountsAsNone) {
    fake().status_file = (dir / "missing").string();
    fake().limit = 544 * MIB;
    char *const none[] = {nullptr};
    EXPECT_EQ(plat_blas_thread_count(none, 0), 2);
}

}  // namespace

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
        plat_fit_blas_threads(argv, envp.data());
    }
    test_files::TempDir dir;
};

TEST_F(FitBlasThreads, UnderALimitTheProgramStartsAgainWithTheCount) {
    fake().limit = 1000000 * 1024;
    // 60 MiB in use (VmSize 61440 kB): 3 threads, as above.
    char *const none[] = {nullptr};
    EXPECT_EQ(plat_blas_thread_count(none), 3);
    // Empty counts are no counts: they go, so that the one added is read.
    fit({"HOME=/home/u", "OPENBLAS_NUM_THREADS=", "PATH=/bin", "OMP_NUM_THREADS="});
    EXPECT_EQ(fake().execs, 1);
    EXPECT_EQ(fake().exec_path, "/proc/self/exe");
    EXPECT_EQ(fake().exec_argv, (std::vector<std::string>{"prog", "-b", "x"}));
    EXPECT_EQ(fake().exec_envp, (std::vector<std::string>{"HOME=/home/u", "PATH=/bin", "OPENBLAS_NUM_THREADS=3"}));
}

TEST_F(FitBlasThreads, TheUsersCountOrRoomForEveryProcessorLeavesItAlone) {
    fake().limit = 1000000 * 1024;
    for (const char *setting : {"OPENBLAS_NUM_THREADS=8", "GOTO_NUM_THREADS=8", "OMP_NUM_THREADS=8"}) {
        SCOPED_TRACE(setting);
        char entry[64];
        std::snprintf(entry, sizeof entry, "%s", setting);
        char *const envp[] = {entry, nullptr};
        EXPECT_EQ(plat_blas_thread_count(envp), 0);
        fit({setting});
    }
    // Without a limit, or with room for a thread on every processor,
    // OpenBLAS's own choice stands.
    fake().limit = UINT64_MAX;
    fit({"PATH=/bin"});
    fake().limit = 1000000 * 1024;
    fake().cores = 3;
    fit({"PATH=/bin"});
    EXPECT_EQ(fake().execs, 0);
}

TEST_F(FitBlasThreads, AnUnreadableSizeCountsAsNone) {
    fake().status_file = (dir / "missing").string();
    fake().limit = 544 * MIB;
    char *const none[] = {nullptr};
    EXPECT_EQ(plat_blas_thread_count(none), 2);
}

}  // namespace

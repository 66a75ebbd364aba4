// Every archive writer on a small tmpfs that is full: the write ends with
// status 3 and leaves the archive as it was (its length, descriptor,
// directory and payloads); once space is freed, the same write lays the
// archive out byte for byte as a write that never failed does. The tmpfs
// is mounted in a mount namespace of a child process of its own, which
// needs root (as CI runs).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/archive/ar_fixture.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

std::string numbers_json(int64_t n, double first) {
    std::string out;
    for (int64_t i = 0; i < n; ++i)
        out += (i > 0 ? ", " : "") + std::to_string(first + double(i));
    return out;
}

std::vector<double> counting(int64_t n, double first) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        v[size_t(i)] = first + double(i);
    return v;
}

// Some 30 KB of variables; e, the last, is an array of 2 x 3, and d holds
// strings of a few pages.
std::string fixture(const char *order) {
    return std::string(R"({"order": ")") + order + R"(", "variables": [
        {"name": "a", "type": "matrix", "rows": 40, "cols": 50, "re": [)" + numbers_json(2000, 1) + R"(]},
        {"name": "b", "type": "string", "text": "hello"},
        {"name": "c", "type": "matrix", "rows": 30, "cols": 40, "re": [)" + numbers_json(1200, -600) + R"(]},
        {"name": "d", "type": "strings", "rows": 2, "cols": 1, "texts": [")" + std::string(3000, 'x') +
           R"(", ")" + std::string(2000, 'y') + R"("]},
        {"name": "e", "type": "array", "dims": [2, 3], "re": [9, 8, 7, 6, 5, 4]}]})";
}

// Fills the file system of `directory` with a file of its own until it
// takes no byte more, then frees `spare` pages of it: the error number
// that stopped the filling (ENOSPC).
int fill(const fs::path &directory, int spare) {
    const int fd = open((directory / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return errno;
    static char block[1 << 16];
    int error = 0;
    int64_t size = 0;
    for (size_t piece = sizeof block; error == 0;) {
        const ssize_t n = write(fd, block, piece);
        if (n >= 0)
            size += n;
        else if (errno == ENOSPC && piece > 1)
            piece /= 2;
        else
            error = errno;
    }
    if (ftruncate(fd, std::max<int64_t>(0, size - int64_t(spare) * 4096)) != 0)
        error = errno;
    close(fd);
    return error;
}

// The free pages a write finds, fewer than every writer below needs.
constexpr int SPARE[] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48};

class FullDisk : public Archives {
protected:
    // In a child: a tmpfs of 2 MB mounted at `mount_point` in a mount
    // namespace of its own. For each count of spare pages, until the
    // program's write goes through: the archive put there, the disk filled
    // up to those pages, the program run; then the filler removed and the
    // program run again. What it saw goes to files in `out`: "skip" (why the
    // tmpfs could not be had), and for each count n "n.fill", "n.first" and
    // "n.second" (the statuses), "n.failed.mda" and "n.retried.mda".
    void run_on_full_tmpfs(const fs::path &mount_point, const fs::path &out, const std::string &pristine) {
        fs::create_directories(out);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto note = [&](const std::string &name, const std::string &text) {
                host_test::write_file(out / name, text);
            };
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=2m") != 0) {
                note("skip", std::string("no tmpfs of its own: ") + std::strerror(errno));
                _exit(0);
            }
            const fs::path work = mount_point / "work.mda";
            for (int spare : SPARE) {
                const std::string n = std::to_string(spare);
                host_test::write_file(work, pristine);
                note(n + ".fill", std::to_string(fill(mount_point, spare)));
                loaded->run();
                const int first = int(number("r"));
                note(n + ".first", std::to_string(first));
                note(n + ".failed.mda", host_test::read_file(work));
                fs::remove(mount_point / "filler");
                loaded->run();
                note(n + ".second", std::to_string(int(number("r"))));
                note(n + ".retried.mda", host_test::read_file(work));
                if (first == MDA_OK)
                    break;
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
};

TEST_F(FullDisk, AFailedWriteLeavesTheArchiveAsItWasAndTheRetryLandsWhereItWould) {
    const WriterCall ops[] = {
        {"mdawrite", OPC_intr_mdawrite, "big", "n", false},
        {"mdawrite32", OPC_intr_mdawrite32, "big", "n", false, 0, 0, true},
        {"mdaupdate, behind the data", OPC_intr_mdaupdate, "big", "a", false},
        {"mdaupdate, in place", OPC_intr_mdaupdate, "one", "c", false},
        {"mdaupdate of the last", OPC_intr_mdaupdate, "big", "e", false},
        {"mdaappend in place", OPC_intr_mdaappend, "rows", "e", false},
        {"mdaappend, relocated", OPC_intr_mdaappend, "more", "a", false},
        {"mdasave, derived names", OPC_intr_mdasave, nullptr, nullptr, false, 0, 2},
        {"mdasave, replacing", OPC_intr_mdasave, nullptr, nullptr, false, 0, 3},
        {"mdapack", OPC_intr_mdapack, nullptr, nullptr, true},
        {"mdaupdateandpack, larger", OPC_intr_mdaupdateandpack, "big", "a", false},
        {"mdaupdateandpack, smaller", OPC_intr_mdaupdateandpack, "one", "a", false},
        {"mdawritesome in place", OPC_intr_mdawritesome, "pair", "c", false, 2},
        {"mdawritesome moving a string array", OPC_intr_mdawritesome, "long", "d", false, 1},
    };
    const fs::path mount_point = dir / "mnt";
    fs::create_directories(mount_point);
    const std::string work = (mount_point / "work.mda").string();
    write_archives({{path("little.mda"), fixture("little")}, {path("big.mda"), fixture("big")}});
    int cases = 0;
    for (const char *order : {"little", "big"}) {
        const std::string fixture_bytes = host_test::read_file(path(std::string(order) + ".mda"));
        for (const WriterCall &op : ops) {
            if (op.native_only && std::string(order) == "big")
                continue;
            SCOPED_TRACE(std::string(op.what) + ", " + order);
            Script s;
            // Every value needs far more room than the last page of the
            // archive has spare.
            s.global("big", Value::matrix(100, 100, counting(10000, 0.5)))
                .global("one", Value::matrix(1, 1, {-1}))
                .global("rows", Value::array({4000, 3}, counting(12000, 0.25)))
                .global("more", Value::matrix(200, 50, counting(10000, -0.5)))
                .global("pair", Value::matrix(1, 2, {-1, -2}))
                .global("long", Value::string(std::string(30000, 'z')));
            s.global("a", Value::matrix(100, 100, counting(10000, 7)))
                .global("c", Value::matrix(1, 1, {-7}))
                .global("e", Value::array({100, 100}, counting(10000, 3)))
                .global("saved", Value::string_array(1, 4, {"a", "c", "e", "big"}));
            call_writer(s, op, work);
            const std::string pristine = starting_archive(op, work, fixture_bytes);
            load(s);
            // The write that never fails, at the same path outside the tmpfs.
            host_test::write_file(work, pristine);
            ASSERT_EQ(loaded->run(), 0) << errors();
            ASSERT_EQ(number("r"), 0);
            const std::string clean = host_test::read_file(work);
            fs::remove(work);

            const fs::path out = dir / ("out" + std::to_string(cases++));
            run_on_full_tmpfs(mount_point, out, pristine);
            if (fs::exists(out / "skip"))
                GTEST_SKIP() << host_test::read_file(out / "skip");
            int failures = 0;
            for (int spare : SPARE) {
                const std::string n = std::to_string(spare);
                SCOPED_TRACE(n + " pages spare");
                ASSERT_TRUE(fs::exists(out / (n + ".first"))) << "the write never went through";
                EXPECT_EQ(host_test::read_file(out / (n + ".fill")), std::to_string(ENOSPC));
                const std::string first = host_test::read_file(out / (n + ".first"));
                const std::string failed = host_test::read_file(out / (n + ".failed.mda"));
                if (first == "0") {
                    // Just room enough: the layout of a write with room to spare.
                    EXPECT_TRUE(failed == clean) << "a write with just enough room differs";
                    break;
                }
                ++failures;
                EXPECT_EQ(first, std::to_string(MDA_SHORT_WRITE));
                EXPECT_EQ(failed.size(), pristine.size());
                EXPECT_TRUE(archive_view(failed) == archive_view(pristine)) << "the archive changed";
                if (!op.gap_first) {
                    EXPECT_TRUE(failed == pristine) << "the file changed";
                }
                EXPECT_EQ(host_test::read_file(out / (n + ".second")), "0");
                const std::string retried = host_test::read_file(out / (n + ".retried.mda"));
                EXPECT_EQ(retried.size(), clean.size());
                EXPECT_TRUE(retried == clean) << "the retry's layout differs from a write that never failed";
            }
            // Some failed after the stage had room: the fault lay there.
            EXPECT_GE(failures, 3);
        }
    }
    finish();
}

}  // namespace

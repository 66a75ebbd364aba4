// Every archive writer on a small tmpfs that is full: the write ends with
// status 3 and leaves the archive as it was (its length, descriptor,
// directory and payloads); once space is freed, the same write lays the
// archive out byte for byte as a write that never failed does. A change in
// place needs room only for what it alters: with one page free it goes
// through. The tmpfs is mounted in a mount namespace of a child process of
// its own, which needs root (as CI runs). Beside it: what a change in place
// writes, and what a kill half-way through one leaves.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "tests/archive/ar_fixture.h"
#include "tests/archive/sweep_fixture.h"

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

// A matrix m of 50 x 100 (40 KB) and a row r of 1 x 100.
std::string in_place_fixture(const char *order) {
    return std::string(R"({"order": ")") + order + R"(", "variables": [
        {"name": "m", "type": "matrix", "rows": 50, "cols": 100, "re": [)" + numbers_json(5000, 1) + R"(]},
        {"name": "r", "type": "matrix", "rows": 1, "cols": 100, "re": [)" + numbers_json(100, 0.5) + R"(]}]})";
}

// Changes of that archive that alter 800 bytes of it (one row), with what
// each alters of the directory besides: mdaupdate rewrites its entry.
struct RowChange {
    WriterCall op;
    int64_t altered;
};
const RowChange ROW_CHANGES[] = {
    {{"one row of the matrix overwritten", OPC_intr_mdawritesome, "row", "m", false, 201}, 800},
    {{"the row replaced by one of the same size", OPC_intr_mdaupdate, "row", "r", false}, 800 + 144},
    {{"the matrix replaced by one that differs in a row", OPC_intr_mdaupdate, "changed", "m", false}, 800 + 144},
};

// The globals those changes write: row, and m with its third row changed.
void row_globals(Script &s) {
    std::vector<double> changed = counting(5000, 1);
    for (int64_t i = 200; i < 300; ++i)
        changed[size_t(i)] = -double(i);
    s.global("row", Value::matrix(1, 100, counting(100, -50))).global("changed", Value::matrix(50, 100, changed));
}

// The free pages a write finds, fewer than every writer below needs.
constexpr int SPARE[] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48};

class FullDisk : public Archives {
protected:
    // The program run on the archive `pristine` in a tmpfs with one page
    // free (run_on_full_tmpfs, its files in `out`): it goes through, and
    // lays the archive out as `clean`, the run with room, did.
    void goes_through_with_one_page(const fs::path &mount_point, const fs::path &out, const std::string &pristine,
                                    const std::string &clean) {
        run_on_full_tmpfs(mount_point, out, pristine, {1});
        if (fs::exists(out / "skip"))
            GTEST_SKIP() << host_test::read_file(out / "skip");
        EXPECT_EQ(host_test::read_file(out / "1.fill"), std::to_string(ENOSPC));
        EXPECT_EQ(host_test::read_file(out / "1.first"), "0");
        EXPECT_TRUE(host_test::read_file(out / "1.failed.mda") == clean) << "the layout differs from a run with room";
    }
    // Each change of ROW_CHANGES in both byte orders, its program loaded and
    // run once on the fixture in `work`, counted: then `each` with the
    // archive it started from, the one it made and its count of writes and
    // syncs, under a trace naming both. A fatal failure or a skip ends it.
    void each_row_change(const std::string &work,
                         const std::function<void(const RowChange &, const std::string &pristine,
                                                  const std::string &clean, int count)> &each) {
        write_archives(
            {{path("little.mda"), in_place_fixture("little")}, {path("big.mda"), in_place_fixture("big")}});
        for (const std::string order : {"little", "big"}) {
            const std::string pristine = host_test::read_file(path(order + ".mda"));
            for (const RowChange &change : ROW_CHANGES) {
                SCOPED_TRACE(std::string(change.op.what) + ", " + order);
                Script s;
                row_globals(s);
                call_writer(s, change.op, work);
                load(s);
                host_test::write_file(work, pristine);
                ASSERT_NO_FATAL_FAILURE(run_counting());
                ASSERT_EQ(number("r"), 0);
                each(change, pristine, host_test::read_file(work), write_faults::calls);
                if (HasFatalFailure() || IsSkipped())
                    return;
            }
        }
    }
    // In a child: a tmpfs of 2 MB mounted at `mount_point` in a mount
    // namespace of its own. For each count of spare pages, until the
    // program's write goes through: the archive put there, the disk filled
    // up to those pages, the program run; then the filler removed and the
    // program run again. What it saw goes to files in `out`: "skip" (why the
    // tmpfs could not be had), and for each count n "n.fill", "n.first" and
    // "n.second" (the statuses), "n.failed.mda" and "n.retried.mda".
    void run_on_full_tmpfs(const fs::path &mount_point, const fs::path &out, const std::string &pristine,
                           const std::vector<int> &spares = std::vector<int>(std::begin(SPARE), std::end(SPARE))) {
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
            for (int spare : spares) {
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
    // small: the call's undo record takes less than a page, so that it goes
    // through with one page free (what it alters in place is a few words; a
    // pack keeps its moves and the descriptor, not the payloads it moves).
    struct Case {
        WriterCall op;
        bool small;
    };
    const Case table[] = {
        {{"mdawrite", OPC_intr_mdawrite, "big", "n", false}, false},
        {{"mdawrite32", OPC_intr_mdawrite32, "big", "n", false, 0, 0, true}, false},
        {{"mdaupdate, behind the data", OPC_intr_mdaupdate, "big", "a", false}, false},
        {{"mdaupdate, in place", OPC_intr_mdaupdate, "one", "c", false}, true},
        {{"mdaupdate of the last", OPC_intr_mdaupdate, "big", "e", false}, false},
        {{"mdaappend in place", OPC_intr_mdaappend, "rows", "e", false}, false},
        {{"mdaappend, relocated", OPC_intr_mdaappend, "more", "a", false}, false},
        {{"mdasave, derived names", OPC_intr_mdasave, nullptr, nullptr, false, 0, 2}, false},
        {{"mdasave, replacing", OPC_intr_mdasave, nullptr, nullptr, false, 0, 3}, false},
        {{"mdapack", OPC_intr_mdapack, nullptr, nullptr, true}, true},
        {{"mdaupdateandpack, larger", OPC_intr_mdaupdateandpack, "big", "a", false}, false},
        {{"mdaupdateandpack, smaller", OPC_intr_mdaupdateandpack, "one", "a", false}, false},
        {{"mdawritesome in place", OPC_intr_mdawritesome, "pair", "c", false, 2}, true},
        {{"mdawritesome moving a string array", OPC_intr_mdawritesome, "long", "d", false, 1}, false},
    };
    const fs::path mount_point = dir / "mnt";
    fs::create_directories(mount_point);
    const std::string work = (mount_point / "work.mda").string();
    write_archives({{path("little.mda"), fixture("little")}, {path("big.mda"), fixture("big")}});
    int cases = 0;
    for (const char *order : {"little", "big"}) {
        const std::string fixture_bytes = host_test::read_file(path(std::string(order) + ".mda"));
        for (const auto &[op, small] : table) {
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
            int failures = 0, went_through = -1;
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
                    went_through = spare;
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
            if (small) {
                EXPECT_GE(went_through, 0);
                EXPECT_LE(went_through, 1) << "a change in place needed more than a page";
            } else {
                // Some failed once their undo record had room: the fault lay
                // in what they wrote after it.
                EXPECT_GE(failures, 3);
            }
        }
    }
    finish();
}

// One page free is room enough for a change that alters a row: its undo
// record keeps that row (and the entry an update rewrites), not the
// variable.
TEST_F(FullDisk, AChangeInPlaceGoesThroughWithOnePageFree) {
    const fs::path mount_point = dir / "mnt";
    fs::create_directories(mount_point);
    const std::string work = (mount_point / "work.mda").string();
    int cases = 0;
    each_row_change(work, [&](const RowChange &, const std::string &pristine, const std::string &clean, int) {
        fs::remove(work);
        goes_through_with_one_page(mount_point, dir / ("page" + std::to_string(cases++)), pristine, clean);
    });
    finish();
}

// A pack is how a user wins space back on a full disk: one page free is
// room enough, where a payload of 24 KB moves over part of itself (the
// record keeps its progress, not its bytes), and the archive is laid out
// as a pack with room lays it out.
TEST_F(FullDisk, APackGoesThroughWithOnePageFree) {
    const fs::path mount_point = dir / "mnt";
    fs::create_directories(mount_point);
    const std::string work = (mount_point / "work.mda").string();
    write_archives({{path("little.mda"), "{" + pack_fixture(300)},
                    {path("big.mda"), R"({"order": "big", )" + pack_fixture(300)}});
    int cases = 0;
    for (const char *order : {"little", "big"}) {
        SCOPED_TRACE(order);
        const WriterCall pack = {"mdapack", OPC_intr_mdapack, nullptr, nullptr, true};
        Script s;
        call_writer(s, pack, work);
        const std::string pristine =
            starting_archive(pack, work, host_test::read_file(path(std::string(order) + ".mda")));
        load(s);
        host_test::write_file(work, pristine);
        ASSERT_EQ(loaded->run(), 0) << errors();
        ASSERT_EQ(number("r"), 0);
        const std::string clean = host_test::read_file(work);
        ASSERT_LT(clean.size(), pristine.size());
        fs::remove(work);
        goes_through_with_one_page(mount_point, dir / ("pack" + std::to_string(cases++)), pristine, clean);
        if (IsSkipped())
            return;
    }
    finish();
}

// One element of a stored 1500 x 1500 matrix (18 MB) overwritten: what is
// written is that element and its undo record, and the file keeps its
// length.
TEST_F(FullDisk, OverwritingOneElementOfALargeMatrixWritesAboutThatMuch) {
    const std::string file = path("large.mda");
    Script make;
    make.set("big", OPC_intr_ones, {num(1500), num(1500)})
        .set("made", OPC_intr_mdacreate, {str(file), num(1)})
        .set("stored", OPC_intr_mdawrite, {str(file), var("big"), str("big")});
    ASSERT_EQ(run(make), 0) << errors();
    ASSERT_EQ(number("made"), 0);
    ASSERT_EQ(number("stored"), 0);
    const uintmax_t length = fs::file_size(file);
    ASSERT_EQ(length, 128u + 8u * 1500 * 1500 + 144);

    Script s;
    s.set("r", OPC_intr_mdawritesome, {str(file), num(7), str("big"), num(1000000)});
    load(s);
    ASSERT_NO_FATAL_FAILURE(run_counting());
    const int64_t written = write_faults::bytes;
    EXPECT_EQ(number("r"), 0);
    finish();
    // The element (8 bytes) and a record of its old value: a head, the
    // kept bytes with their place, the progress cell and the trailer, each
    // of 64 bytes at most, the trailer written three times.
    EXPECT_LE(written, 8 + 7 * 64) << "bytes written";
    EXPECT_EQ(fs::file_size(file), length);
    const std::string bytes = host_test::read_file(file);
    double element;
    std::memcpy(&element, bytes.data() + 128 + 8 * (1000000 - 1), 8);
    EXPECT_EQ(element, 7);
    std::memcpy(&element, bytes.data() + 128 + 8 * 1000000, 8);
    EXPECT_EQ(element, 1);
}

// A process killed at each write or sync of a change that alters a row, in
// turn: the file is longer by no more than its undo record (the row, the
// entry an update rewrites, and 400 bytes of the record's own); the next
// open (a reader's) gives back the old archive or the new one, byte for
// byte, and a retry lays it out as a write that never failed.
TEST_F(FullDisk, AKillHalfWayLeavesOnlyTheUndoRecordAndTheRetryIsClean) {
    const std::string work = path("work.mda");
    each_row_change(work, [&](const RowChange &change, const std::string &pristine, const std::string &clean,
                              int count) {
        int old_ones = 0;
        for (int n = 1; n <= count; ++n) {
            SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + std::to_string(count));
            host_test::write_file(work, pristine);
            ASSERT_NO_FATAL_FAILURE(run_killed(n, true));
            EXPECT_LE(fs::file_size(work), std::max(pristine.size(), clean.size()) + change.altered + 400);
            EXPECT_EQ(system_check(work, true), MDA_OK);
            const std::string opened = host_test::read_file(work);
            EXPECT_TRUE(opened == pristine || opened == clean) << "neither the old archive nor the new one";
            if (opened != pristine)
                continue;
            ++old_ones;
            ASSERT_EQ(loaded->run(), 0) << errors();
            EXPECT_EQ(number("r"), 0);
            EXPECT_TRUE(host_test::read_file(work) == clean) << "the retry differs from a write that never failed";
        }
        EXPECT_GT(old_ones, 0);
    });
    finish();
}

}  // namespace

// What the sweeps over the archive writers share (failures and kills,
// power losses): where they run, the fixture of several variables and the
// globals the writer calls store.
#pragma once

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/archive/ar_fixture.h"

namespace ar_test {

// Five variables of every kind the writers change in part (the
// "variables" part of a description).
inline const char *const FIXTURE = R"("variables": [
    {"name": "a", "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4]},
    {"name": "b", "type": "string", "text": "hello"},
    {"name": "c", "type": "matrix", "rows": 1, "cols": 3, "re": [5, 6, 7], "im": [1, 1, 1]},
    {"name": "d", "type": "strings", "rows": 2, "cols": 1, "texts": ["x", "yz"]},
    {"name": "e", "type": "array", "dims": [2, 2], "re": [9, 8, 7, 6]}]})";

// The fixture of a pack on a full disk: a (10 x 10) is replaced by a 1 x 1
// first (gap_first), and c (rows x 10) then moves down 792 bytes, over
// part of itself.
inline std::string pack_fixture(int rows = 30) {
    auto numbers = [](int n) {
        std::string out;
        for (int i = 1; i <= n; ++i)
            out += (i > 1 ? ", " : "") + std::to_string(i);
        return out;
    };
    return R"("variables": [
        {"name": "a", "type": "matrix", "rows": 10, "cols": 10, "re": [)" + numbers(100) + R"(]},
        {"name": "b", "type": "string", "text": "hello"},
        {"name": "c", "type": "matrix", "rows": )" + std::to_string(rows) + R"(, "cols": 10, "re": [)" +
           numbers(rows * 10) + R"(]},
        {"name": "d", "type": "strings", "rows": 2, "cols": 1, "texts": ["x", "yz"]}]})";
}

// The file system reports no free space while it lives, so that a pack
// plans as on a full disk.
class NoFreeSpace {
public:
    NoFreeSpace() : saved_(platform_calls.free_space) {
        platform_calls.free_space = [](int) -> int64_t { return 0; };
    }
    ~NoFreeSpace() { platform_calls.free_space = saved_; }
    NoFreeSpace(const NoFreeSpace &) = delete;
    NoFreeSpace &operator=(const NoFreeSpace &) = delete;

private:
    int64_t (*saved_)(int);
};

// A tmpfs when there is one with room (/dev/shm): the sweeps run thousands
// of writer calls whose faults, kills and power losses the platform table
// and the page cache make, so their syncs need not wait for a disk another
// build is busy with. Else the usual temporary directory.
inline std::filesystem::path sweep_base() {
    struct statfs info {};
    constexpr uint64_t ROOM = 256u << 20;
    if (statfs("/dev/shm", &info) == 0 && info.f_type == TMPFS_MAGIC &&
        uint64_t(info.f_bavail) * uint64_t(info.f_bsize) >= ROOM && access("/dev/shm", W_OK | X_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// The globals the writer calls of the sweeps store: one, nine, row, pair,
// trio, long, none, short and zrow, a, c and e to replace the fixture's,
// and saved, the names mdasave stores.
inline void writer_globals(Script &s) {
    s.global("one", Value::matrix(1, 1, {-1})).global("nine", Value::matrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    s.global("row", Value::array({1, 2}, {-5, -6}))
        .global("pair", Value::complex_matrix(1, 2, {-1, -2}, {-3, -4}))
        .global("trio", Value::complex_matrix(1, 3, {-1, -2, -3}, {-4, -5, -6}))
        .global("long", Value::string("a longer string"))
        .global("none", Value::string(""))
        .global("short", Value::string("x"));
    s.global("a", Value::matrix(3, 3, {9, 8, 7, 6, 5, 4, 3, 2, 1}))
        .global("c", Value::matrix(1, 1, {-7}))
        .global("e", Value::array({2, 3}, {1, 2, 3, 4, 5, 6}))
        .global("saved", Value::string_array(1, 5, {"a", "c", "e", "long", "nine"}));
    s.global("zrow", Value::complex_matrix(1, 3, {-1, -2, -3}, {-4, -5, -6}));
}

// Where a writer call of a sweep starts: the work file, the archive put
// there, and what the system's own opens (for update, on the reading road)
// give that archive.
struct SweepStart {
    std::string work, pristine;
    int read = 0, open = 0;
    // The system opens the work file whole: the new archive, or the old one
    // as it opens that (10 for a reader of an archive without variables).
    bool opens(bool reading) const {
        const int status = system_check(work, reading);
        return status == MDA_OK ||
               (status == (reading ? read : open) && host_test::read_file(work) == pristine);
    }
};

class Sweeps : public Archives {
protected:
    Sweeps() : Archives(sweep_base()) {}
    using Statement = std::function<void(Script &, const WriterCall &, const std::string &work)>;
    // Each writer call on the fixture (the "variables" part of a description)
    // in both byte orders, the native one alone where the call or the sweep
    // asks: its script, with the globals the writers store and `statement`
    // (else call_writer), loaded; the archive it starts from put in the work
    // file; then `call` under a trace naming both. A fatal failure ends the
    // sweep.
    void each_call(const std::string &variables, const std::vector<WriterCall> &ops, bool native_only,
                   const Statement &statement, const std::function<void(const WriterCall &, const SweepStart &)> &call) {
        const std::string work = path("work.mda");
        write_archives({{path("little.mda"), "{" + variables},
                        {path("big.mda"), std::string(R"({"order": "big", )") + variables}});
        for (const std::string order : {"little", "big"}) {
            if (native_only && order == "big")
                continue;
            const std::string fixture = host_test::read_file(path(order + ".mda"));
            for (const WriterCall &op : ops) {
                if (op.native_only && order == "big")
                    continue;
                SCOPED_TRACE(std::string(op.what) + ", " + order);
                Script s;
                writer_globals(s);
                if (statement)
                    statement(s, op, work);
                else
                    call_writer(s, op, work);
                SweepStart start{work, starting_archive(op, work, fixture)};
                host_test::write_file(work, start.pristine);
                start.read = system_check(work, true);
                start.open = system_check(work);
                load(s);
                call(op, start);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
    }
};

}  // namespace ar_test

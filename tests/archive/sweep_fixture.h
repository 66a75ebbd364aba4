// What the sweeps over the archive writers share (failures and kills,
// power losses): where they run, the fixture of several variables and the
// globals the writer calls store.
#pragma once

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>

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
// trio, long and zrow, a, c and e to replace the fixture's, and saved, the
// names mdasave stores.
inline void writer_globals(Script &s) {
    s.global("one", Value::matrix(1, 1, {-1})).global("nine", Value::matrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    s.global("row", Value::array({1, 2}, {-5, -6}))
        .global("pair", Value::complex_matrix(1, 2, {-1, -2}, {-3, -4}))
        .global("trio", Value::complex_matrix(1, 3, {-1, -2, -3}, {-4, -5, -6}))
        .global("long", Value::string("a longer string"));
    s.global("a", Value::matrix(3, 3, {9, 8, 7, 6, 5, 4, 3, 2, 1}))
        .global("c", Value::matrix(1, 1, {-7}))
        .global("e", Value::array({2, 3}, {1, 2, 3, 4, 5, 6}))
        .global("saved", Value::string_array(1, 5, {"a", "c", "e", "long", "nine"}));
    s.global("zrow", Value::complex_matrix(1, 3, {-1, -2, -3}, {-4, -5, -6}));
}

}  // namespace ar_test

// A power loss (or an operating-system crash) at a chosen moment of one
// file's writes, through the platform's call table. The writes, cuts and
// syncs of the file (by its identity, whatever descriptor reaches it) are
// recorded: what the disk held at its last sync and every write and cut
// made since. At the chosen call the power goes: that call and every later
// write, cut and sync of the file fail as a gone disk does (EIO), and the
// disk stays as it stood. Which of the writes and cuts made since the last
// sync reached the disk is the disk's choice, in any order: `bytes_with`
// lays out one choice, `choices` gives those a test tries.
//
//     power_loss::Recorder r(path, bytes, n);  // n = 0: counting only
//     ... the operation ...
//     const power_loss::disk &d = r.disk_now();
//     for (const auto &reached : power_loss::choices(d))
//         check(power_loss::bytes_with(d, reached));
//
// Calls on other files go on (through `other_write` for their writes).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "kernel/platform/platform.h"

namespace power_loss {

// A write of bytes at `at`, or a cut of the file to `at` bytes.
struct change {
    int64_t at;
    std::string bytes;
    bool cut = false;
};

// The file on the disk: as of its last sync, and what was asked since.
struct disk {
    std::string synced;
    std::vector<change> pending;
};

// A change applied to the file's bytes (a write past the end leaves zeros
// before it).
inline void apply(std::string &bytes, const change &c) {
    if (c.cut) {
        bytes.resize(size_t(c.at), '\0');
        return;
    }
    if (bytes.size() < size_t(c.at) + c.bytes.size())
        bytes.resize(size_t(c.at) + c.bytes.size(), '\0');
    bytes.replace(size_t(c.at), c.bytes.size(), c.bytes);
}

// The file with the pending changes that `reached` marks applied, in the
// order they were made.
inline std::string bytes_with(const disk &d, const std::vector<bool> &reached) {
    std::string out = d.synced;
    for (size_t i = 0; i < d.pending.size(); ++i)
        if (reached[i])
            apply(out, d.pending[i]);
    return out;
}

// The choices a test tries of n pending changes: every subset while there
// are at most `all_up_to`; beyond, none of them, all, each alone reached,
// each alone lost, and the writes below each write's end reached (a
// write-back that goes up the file and stops part way).
inline std::vector<std::vector<bool>> choices(const disk &d, size_t all_up_to = 4) {
    const size_t n = d.pending.size();
    std::set<std::vector<bool>> out;
    if (n <= all_up_to) {
        for (uint64_t mask = 0; mask < (uint64_t(1) << n); ++mask) {
            std::vector<bool> c(n);
            for (size_t i = 0; i < n; ++i)
                c[i] = (mask >> i & 1) != 0;
            out.insert(c);
        }
        return {out.begin(), out.end()};
    }
    out.insert(std::vector<bool>(n, false));
    out.insert(std::vector<bool>(n, true));
    for (size_t i = 0; i < n; ++i) {
        std::vector<bool> alone(n, false), lost(n, true), below(n, false);
        alone[i] = true;
        lost[i] = false;
        const change &top = d.pending[i];
        const int64_t end = top.at + int64_t(top.bytes.size());
        for (size_t j = 0; j < n; ++j)
            below[j] = d.pending[j].cut || d.pending[j].at + int64_t(d.pending[j].bytes.size()) <= end;
        out.insert(alone);
        out.insert(lost);
        out.insert(below);
    }
    return {out.begin(), out.end()};
}

struct recorder_state {
    platform_call_table real{};
    uint64_t device = 0, inode = 0;
    int calls = 0;    // the file's writes, cuts and syncs so far
    int lose_at = 0;  // the call the power goes at; 0: never
    bool lost = false;
    std::string kinds;  // of each call counted: 'w'rite, 'c'ut or 's'ync
    disk now;
    // The writes of other files.
    long (*other_write)(int fd, const void *data, size_t size) = nullptr;
};

inline recorder_state &state() {
    static recorder_state s;
    return s;
}

inline bool is_file(int fd) {
    recorder_state &s = state();
    plat_file_status st{};
    return s.real.fstat(fd, &st) == 0 && st.device == s.device && st.inode == s.inode;
}

// True when the power is gone (or goes with this call): the call then
// fails as on a gone disk.
inline bool gone(char kind) {
    recorder_state &s = state();
    if (!s.lost) {
        s.kinds += kind;
        s.lost = ++s.calls == s.lose_at;
    }
    if (s.lost)
        errno = EIO;
    return s.lost;
}

class Recorder {
public:
    // Records the file at `path`, which holds `on_disk` (as synced); the
    // power goes at its lose_at-th write, cut or sync (never for 0).
    Recorder(const std::string &path, const std::string &on_disk, int lose_at) {
        recorder_state &s = state();
        s.real = platform_calls;
        s.calls = 0;
        s.lose_at = lose_at;
        s.lost = false;
        s.kinds.clear();
        s.other_write = s.real.write;
        plat_file_status st{};
        EXPECT_TRUE(s.real.stat(path.c_str(), &st) == 0) << path;
        s.device = st.device;
        s.inode = st.inode;
        s.now.synced = on_disk;
        s.now.pending.clear();
        platform_calls.write = [](int fd, const void *data, size_t size) -> long {
            recorder_state &r = state();
            if (!is_file(fd))
                return r.other_write(fd, data, size);
            if (gone('w'))
                return -1;
            const int64_t at = r.real.seek(fd, 0, 1);
            const long n = r.real.write(fd, data, size);
            if (n > 0)
                r.now.pending.push_back({at, std::string(static_cast<const char *>(data), size_t(n))});
            return n;
        };
        platform_calls.truncate = [](int fd, int64_t size) {
            recorder_state &r = state();
            if (!is_file(fd))
                return r.real.truncate(fd, size);
            if (gone('c'))
                return -1;
            const int result = r.real.truncate(fd, size);
            if (result == 0)
                r.now.pending.push_back({size, std::string(), true});
            return result;
        };
        platform_calls.sync = [](int fd) {
            recorder_state &r = state();
            if (!is_file(fd))
                return r.real.sync(fd);
            if (gone('s'))
                return -1;
            // Everything asked so far is on the disk.
            for (const change &c : r.now.pending)
                apply(r.now.synced, c);
            r.now.pending.clear();
            return 0;
        };
    }
    ~Recorder() { platform_calls = state().real; }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // The writes of other files go to this function.
    void other_writes(long (*write)(int fd, const void *data, size_t size)) { state().other_write = write; }
    // The file's writes, cuts and syncs counted so far.
    int calls() const { return state().calls; }
    // Their kinds, one letter each ('w', 'c' or 's').
    const std::string &kinds() const { return state().kinds; }
    bool lost() const { return state().lost; }
    // The disk as it stands: when the power went, or now.
    const disk &disk_now() const { return state().now; }
};

}  // namespace power_loss

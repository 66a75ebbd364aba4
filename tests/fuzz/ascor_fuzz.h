// What the ascor fuzz targets share: a private working directory that
// holds the run's files, runs of ascor in this process with its messages
// thrown away, and a clean-up that leaves only the fixed inputs.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "ascor/ascor.h"

namespace ascor_fuzz {

inline std::string &work_dir() {
    static std::string dir;
    return dir;
}

inline void remove_work_dir() {
    std::error_code ignored;
    if (!work_dir().empty()) std::filesystem::remove_all(work_dir(), ignored);
}

// Makes the directory and enters it, once per process.
inline void enter_work_dir() {
    if (!work_dir().empty()) return;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] ? tmp : "/tmp") + "/moxel_ascor_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
    work_dir() = pattern;
    std::atexit(remove_work_dir);
}

inline void write_file(const char *name, const void *data, size_t size) {
    FILE *f = std::fopen(name, "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// Runs "ascor run.cmd -noc" with its messages discarded.
inline int run_command_file() {
    static FILE *sink = std::fopen("/dev/null", "w");
    const char *argv[] = {"ascor", "run.cmd", "-noc", nullptr};
    return ascor_main(3, argv, sink, sink);
}

// Removes every file of the directory but the ones named.
inline void clean(const std::set<std::string> &keep) {
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(work_dir(), ignored))
        if (!keep.count(entry.path().filename().string())) std::filesystem::remove_all(entry.path(), ignored);
}

}  // namespace ascor_fuzz

// mdaload: one 10^6 x 10 matrix, and 10^4 small variables (1 x 2
// matrices), loaded into the globals of a workspace by a builder-made
// program, each iteration paired with read(2) of the same bytes into new
// blocks (the payload in one read; the directory in one read and then one
// read per small variable, as loading them one by one takes at least).
// The two alternate in which goes first. The counter "ratio" is the
// baseline's time over mdaload's (1 is as fast as read(2)); "cpu_ratio"
// the same of the thread's processor time, which a machine shared with
// other work disturbs less. An untimed first run
// makes the globals; the timed ones overwrite them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/loaded_program.h"
#include "kernel/archive/archive.h"
#include "kernel/executer/exec.h"
#include "kernel/workspace/workspace.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

using bench_support::loaded_program;
using bench_support::work_dir;

constexpr int64_t ROWS = 1000000;
constexpr int64_t COLS = 10;
constexpr int64_t SMALL = 10000;

// An archive of `n` matrices of rows x cols, named by name(k), written in
// this system's byte order straight from the layout.
template <class Name>
void make_archive(const std::string &path, int64_t n, int64_t rows, int64_t cols, Name name) {
    const int64_t size = 8 * rows * cols;
    uint8_t head[ARCHIVE_HEADER_SIZE];
    make_empty_archive_head(head);
    const int64_t data = n * size;
    std::memcpy(head + ARCHIVE_DESCRIPTOR_OFFSET + ARCHIVE_DESC_COUNT, &n, 8);
    std::memcpy(head + ARCHIVE_DESCRIPTOR_OFFSET + ARCHIVE_DESC_DATA_SIZE, &data, 8);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    bool ok = fd >= 0 && ::write(fd, head, sizeof head) == ssize_t(sizeof head);
    std::vector<double> values(size_t(rows * cols));
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = double(k % 1000) * 0.25 - 100;
    for (int64_t k = 0; k < n && ok; ++k)
        ok = ::write(fd, values.data(), size_t(size)) == ssize_t(size);
    std::vector<archive_entry> entries(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) {
        archive_entry &e = entries[size_t(k)];
        e.type = ARCHIVE_MATRIX, e.element_type = ARCHIVE_ELEMENT_DOUBLE, e.version = ARCHIVE_PAYLOAD_VERSION;
        e.rows = rows, e.cols = cols, e.index = k + 1, e.offset = k * size, e.size = size;
        std::snprintf(e.name, sizeof e.name, "%s", name(k).c_str());
    }
    const size_t directory = entries.size() * sizeof(archive_entry);
    ok = ok && ::write(fd, entries.data(), directory) == ssize_t(directory);
    if (!ok)
        std::abort();
    ::close(fd);
}

// read(2) of the directory, then of every payload into a new block.
bool read_baseline(const std::string &path, int64_t n, int64_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    std::vector<archive_entry> entries(static_cast<size_t>(n));
    const size_t directory = entries.size() * sizeof(archive_entry);
    bool ok = ::pread(fd, entries.data(), directory, ARCHIVE_HEADER_SIZE + n * size) == ssize_t(directory);
    for (int64_t k = 0; k < n && ok; ++k) {
        auto *block = static_cast<char *>(std::malloc(size_t(size)));
        int64_t done = 0;
        while (block != nullptr && done < size) {
            const ssize_t got = ::pread(fd, block + done, size_t(size - done),
                                        ARCHIVE_HEADER_SIZE + entries[size_t(k)].offset + done);
            if (got <= 0)
                break;
            done += got;
        }
        benchmark::DoNotOptimize(block);
        std::free(block);
        ok = done == size;
    }
    ::close(fd);
    return ok;
}

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// r = mdaload(file, create, modify, 0, 0, 0, 0) as the program.
mxb::Program load_program(const std::string &file) {
    mxb::Program p;
    const int64_t r = p.scalar("r", -1);
    mxb::Code &c = p.main();
    c.target_global(r);
    c.push_string(file);
    for (double x : {1, 1, 0, 0, 0, 0})
        c.push_real(x);
    c.op(OPC_intr_mdaload);
    c.op("=");
    c.end_of_code();
    return p;
}

void paired(benchmark::State &state, const std::string &file, int64_t n, int64_t rows, int64_t cols) {
    const int64_t size = 8 * rows * cols;
    loaded_program program(load_program(file), int32_t(n + 16));
    // The page cache filled, every global made, and the heap grown to hold
    // a global's old value and its new one side by side (the load keeps
    // both until the new one is whole): the timed runs overwrite them.
    for (int warm = 0; warm < 3; ++warm) {
        read_baseline(file, n, size);
        program.run();
    }
    using clock_type = std::chrono::steady_clock;
    double mine = 0, theirs = 0, mine_cpu = 0, theirs_cpu = 0;
    bool load_first = true;
    for (auto _ : state) {
        // Whichever side runs second finds the heap's pages the first one
        // freed already mapped: the order alternates.
        double cpu_base = 0, cpu_load = 0;
        clock_type::duration wall_base{}, wall_load{};
        bool ok = false, base = false;
        for (int side = 0; side < 2; ++side) {
            const double c = thread_seconds();
            const auto t = clock_type::now();
            if ((side == 0) == load_first) {
                ok = program.run();
                wall_load = clock_type::now() - t, cpu_load = thread_seconds() - c;
            } else {
                base = read_baseline(file, n, size);
                wall_base = clock_type::now() - t, cpu_base = thread_seconds() - c;
            }
        }
        load_first = !load_first;
        workspace_state *ws = program.state();
        const int64_t at = symbol_lookup(ws, "r", 0);
        if (!ok || !base || at < 0 || ws->items[at / SYMBOL_ITEM_SIZE].value.scalar != 0) {
            state.SkipWithError("the load failed");
            break;
        }
        mine += std::chrono::duration<double>(wall_load).count();
        theirs += std::chrono::duration<double>(wall_base).count();
        mine_cpu += cpu_load;
        theirs_cpu += cpu_base;
        state.SetIterationTime(std::chrono::duration<double>(wall_load).count());
    }
    state.counters["ratio"] = mine > 0 ? theirs / mine : 0;
    state.counters["cpu_ratio"] = mine_cpu > 0 ? theirs_cpu / mine_cpu : 0;
    state.counters["variables/s"] =
        benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * n * size);
    ::unlink(file.c_str());
}

void BM_MdaLoadMatrix(benchmark::State &state) {
    const std::string file = work_dir() + "/load_big.mda";
    make_archive(file, 1, ROWS, COLS, [](int64_t) { return std::string("x"); });
    paired(state, file, 1, ROWS, COLS);
}

void BM_MdaLoadSmall(benchmark::State &state) {
    const std::string file = work_dir() + "/load_small.mda";
    make_archive(file, SMALL, 1, 2, [](int64_t k) { return "v" + std::to_string(k); });
    paired(state, file, SMALL, 1, 2);
}

}  // namespace

BENCHMARK(BM_MdaLoadMatrix)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_MdaLoadSmall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

BENCHMARK_MAIN();

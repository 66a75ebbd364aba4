// mdasave of the workspace into a new archive, as a builder-made program:
// 10^4 small globals (a 1x2 matrix each) and one 10^6 x 10 matrix, each
// iteration paired with write(2) of the same bytes (payloads, and for the
// small globals their directory entries) and one fsync, the durable
// baseline (the save syncs its directory and descriptor). The counter
// "ratio" is the baseline's time over the save's (1: as fast as write(2)).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/loaded_program.h"
#include "kernel/executer/exec.h"
#include "kernel/workspace/workspace.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

using bench_support::loaded_program;
using bench_support::work_dir;

// write(2) of `bytes` bytes from `data` into a new file, then fsync.
bool write_baseline(const std::string &file, const char *data, size_t bytes) {
    const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    size_t done = 0;
    while (fd >= 0 && done < bytes) {
        const ssize_t n = ::write(fd, data + done, bytes - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    const bool ok = fd >= 0 && done == bytes && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    ::unlink(file.c_str());
    return ok;
}

// r = mdasave(file, "v*", 0, 1, 0): every global whose name starts with v.
void add_save(mxb::Program &p, const std::string &file) {
    mxb::Code &c = p.main();
    c.target_global(p.item_of("r"));
    c.push_string(file);
    c.push_string("v*");
    c.push_real(0);
    c.push_real(1);
    c.push_real(0);
    c.op(OPC_intr_mdasave);
    c.op("=");
    c.end_of_code();
}

// Runs the save and the baseline in turn; variables and bytes per second.
void run_pairs(benchmark::State &state, mxb::Program &p, const std::string &file, int64_t variables,
               const std::vector<char> &same_bytes) {
    loaded_program program(p);
    using clock_type = std::chrono::steady_clock;
    double mine = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        const bool ok = program.run();
        const auto t1 = clock_type::now();
        const bool base = write_baseline(work_dir() + "/plain.bin", same_bytes.data(), same_bytes.size());
        const auto t2 = clock_type::now();
        workspace_state *ws = program.state();
        if (!ok || !base || ws->items[symbol_lookup(ws, "r", 0) / SYMBOL_ITEM_SIZE].value.scalar != 0) {
            state.SkipWithError("the save failed");
            break;
        }
        mine += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    ::unlink(file.c_str());
    if (mine <= 0)
        return;
    state.counters["ratio"] = theirs / mine;
    state.counters["variables/s"] = double(variables) * double(state.iterations()) / mine;
    state.counters["MB/s"] = double(same_bytes.size()) * double(state.iterations()) / mine / 1e6;
}

void BM_MdaSaveSmallGlobals(benchmark::State &state) {
    const int64_t n = state.range(0);
    const std::string file = work_dir() + "/small_save.mda";
    mxb::Program p;
    p.scalar("r", 0);
    for (int64_t k = 0; k < n; ++k)
        p.global("v" + std::to_string(k), mxb::Value::matrix(1, 2, {double(k), 1}));
    add_save(p, file);
    // Each global's 16 payload bytes and its 144-byte entry.
    run_pairs(state, p, file, n, std::vector<char>(size_t(n) * (16 + 144), 'b'));
}

void BM_MdaSaveMatrix(benchmark::State &state) {
    constexpr int64_t rows = 1000000, cols = 10;
    const std::string file = work_dir() + "/matrix_save.mda";
    std::vector<double> values(size_t(rows * cols));
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = double(k % 1000) * 0.25 - 100;
    mxb::Program p;
    p.scalar("r", 0);
    p.global("v", mxb::Value::matrix(rows, cols, values));
    add_save(p, file);
    run_pairs(state, p, file, 1, std::vector<char>(values.size() * 8, 'm'));
}

}  // namespace

BENCHMARK(BM_MdaSaveSmallGlobals)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MdaSaveMatrix)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();

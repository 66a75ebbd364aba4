// Data archives: mdawrite of a 10^6 x 10 matrix into an empty archive as a
// builder-made program, against write(2) of the same bytes followed by one
// fsync (the durable baseline: the archive's update protocol syncs too);
// and 10^4 small variables added one by one (variables per second).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/loaded_program.h"
#include "kernel/archive/archive.h"
#include "kernel/executer/exec.h"
#include "kernel/loader/loader.h"
#include "kernel/workspace/workspace.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

using bench_support::work_dir;

constexpr int64_t ROWS = 1000000;
constexpr int64_t COLS = 10;

// The 128 bytes of an archive without variables.
void make_empty_archive(const std::string &path) {
    uint8_t bytes[ARCHIVE_HEADER_SIZE] = {};
    make_file_head(bytes, ARCHIVE_KIND, ARCHIVE_VERSION);
    const int32_t layout = 1;
    const uint32_t header = uint32_t(ARCHIVE_HEADER_SIZE);
    std::memcpy(bytes + ARCHIVE_DESCRIPTOR_OFFSET, &layout, 4);
    std::memcpy(bytes + ARCHIVE_DESCRIPTOR_OFFSET + ARCHIVE_DESC_HEADER_SIZE, &header, 4);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0 || ::write(fd, bytes, sizeof bytes) != ssize_t(sizeof bytes))
        std::abort();
    ::close(fd);
}

using bench_support::loaded_program;

// Runs the program; true when it ended without an error and its global
// "failed" holds 0.
bool run_clean(loaded_program &program) {
    if (!program.run())
        return false;
    workspace_state *ws = program.state();
    const int64_t at = symbol_lookup(ws, "failed", 0);
    return at >= 0 && ws->items[at / SYMBOL_ITEM_SIZE].value.scalar == 0;
}

// failed = failed + mdawrite(file, value, name)
void add_write(mxb::Program &p, const std::string &file, int64_t value, const std::string &name) {
    mxb::Code &c = p.main();
    const int64_t failed = p.item_of("failed");
    c.target_global(failed);
    c.push_global(failed);
    c.push_string(file);
    c.push_global(value);
    c.push_string(name);
    c.op(OPC_intr_mdawrite);
    c.op("+");
    c.op("=");
}

void BM_MdaWriteMatrix(benchmark::State &state) {
    const std::string file = work_dir() + "/big.mda";
    std::vector<double> values(size_t(ROWS * COLS));
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = double(k % 1000) * 0.25 - 100;
    mxb::Program p;
    p.scalar("failed", 0);
    const int64_t x = p.global("x", mxb::Value::matrix(ROWS, COLS, values));
    add_write(p, file, x, "x");
    p.main().end_of_code();
    loaded_program program(p);
    for (auto _ : state) {
        state.PauseTiming();
        make_empty_archive(file);
        state.ResumeTiming();
        if (!run_clean(program)) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ROWS * COLS * 8);
    ::unlink(file.c_str());
}

void BM_Write2Baseline(benchmark::State &state) {
    const std::string file = work_dir() + "/plain.bin";
    std::vector<double> values(size_t(ROWS * COLS));
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = double(k % 1000) * 0.25 - 100;
    const size_t bytes = values.size() * 8;
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        size_t done = 0;
        while (fd >= 0 && done < bytes) {
            const ssize_t n = ::write(fd, reinterpret_cast<const char *>(values.data()) + done, bytes - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        if (fd < 0 || done != bytes || ::fsync(fd) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    ::unlink(file.c_str());
}

// state.range(0) small variables (a 1x2 matrix each) added one by one to
// an archive that starts empty.
void BM_SmallVariables(benchmark::State &state) {
    const int64_t n = state.range(0);
    const std::string file = work_dir() + "/small.mda";
    mxb::Program p;
    p.scalar("failed", 0);
    const int64_t x = p.global("x", mxb::Value::matrix(1, 2, {1, 2}));
    for (int64_t k = 0; k < n; ++k)
        add_write(p, file, x, "v" + std::to_string(k));
    p.main().end_of_code();
    loaded_program program(p);
    for (auto _ : state) {
        state.PauseTiming();
        make_empty_archive(file);
        state.ResumeTiming();
        if (!run_clean(program)) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    state.counters["variables/s"] = benchmark::Counter(double(n) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    ::unlink(file.c_str());
}

}  // namespace

BENCHMARK(BM_MdaWriteMatrix)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Write2Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SmallVariables)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();

// Data archives: mdawrite of a 10^6 x 10 matrix into an empty archive as a
// builder-made program, against write(2) of the same bytes followed by one
// fsync (the durable baseline: the archive's update protocol syncs too);
// 10^4 small variables added one by one (variables per second); and
// mdaread of an 8000 x 8000 matrix from an archive of either byte order,
// paired in each iteration with read(2) of the same bytes from the page
// cache into a new block (a value's block is new memory too).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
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
    uint8_t bytes[ARCHIVE_HEADER_SIZE];
    make_empty_archive_head(bytes);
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

constexpr int64_t READ_ORDER = 8000;

// An archive of one READ_ORDER x READ_ORDER matrix "x", its numbers in the
// other byte order when swapped.
void make_matrix_archive(const std::string &path, bool swapped) {
    const int64_t n = READ_ORDER * READ_ORDER;
    const int64_t size = 8 * n;
    auto u32 = [swapped](uint32_t v) { return swapped ? __builtin_bswap32(v) : v; };
    auto u64 = [swapped](uint64_t v) { return swapped ? __builtin_bswap64(v) : v; };
    uint8_t head[ARCHIVE_HEADER_SIZE] = {};
    make_file_head(head, ARCHIVE_KIND, ARCHIVE_VERSION);
    if (swapped) {
        const uint32_t flag = 0xFFFFFFFF, kind = u32(ARCHIVE_KIND), version = u32(ARCHIVE_VERSION);
        std::memcpy(head + 20, &flag, 4);
        std::memcpy(head + FILE_HEAD_KIND_OFFSET, &kind, 4);
        std::memcpy(head + FILE_HEAD_VERSION_OFFSET, &version, 4);
    }
    const uint32_t layout = u32(1), header = u32(uint32_t(ARCHIVE_HEADER_SIZE));
    const uint64_t count = u64(1), data = u64(uint64_t(size));
    std::memcpy(head + ARCHIVE_DESCRIPTOR_OFFSET, &layout, 4);
    std::memcpy(head + ARCHIVE_DESCRIPTOR_OFFSET + ARCHIVE_DESC_COUNT, &count, 8);
    std::memcpy(head + ARCHIVE_DESCRIPTOR_OFFSET + ARCHIVE_DESC_HEADER_SIZE, &header, 4);
    std::memcpy(head + ARCHIVE_DESCRIPTOR_OFFSET + ARCHIVE_DESC_DATA_SIZE, &data, 8);
    archive_entry e{};
    e.type = ARCHIVE_MATRIX, e.element_type = ARCHIVE_ELEMENT_DOUBLE, e.version = ARCHIVE_PAYLOAD_VERSION;
    e.large = 1, e.rows = e.cols = READ_ORDER, e.index = 1, e.size = size;
    std::strcpy(e.name, "x");
    if (swapped)
        swap_entry(&e);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    std::vector<double> row(static_cast<size_t>(READ_ORDER));
    bool ok = fd >= 0 && ::write(fd, head, sizeof head) == ssize_t(sizeof head);
    for (int64_t r = 0; r < READ_ORDER && ok; ++r) {
        for (int64_t c = 0; c < READ_ORDER; ++c)
            row[size_t(c)] = double((r * READ_ORDER + c) % 1000) * 0.25 - 100;
        if (swapped)
            swap_words8(row.data(), READ_ORDER);
        ok = ::write(fd, row.data(), row.size() * 8) == ssize_t(row.size() * 8);
    }
    ok = ok && ::write(fd, &e, sizeof e) == ssize_t(sizeof e);
    if (!ok)
        std::abort();
    ::close(fd);
}

// read(2) of the payload's bytes into a new block, which is then freed.
bool read_baseline(const std::string &path, int64_t bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    auto *block = static_cast<char *>(std::malloc(size_t(bytes)));
    int64_t done = 0;
    while (fd >= 0 && block != nullptr && done < bytes) {
        const ssize_t n = ::pread(fd, block + done, size_t(bytes - done), ARCHIVE_HEADER_SIZE + done);
        if (n <= 0)
            break;
        done += n;
    }
    benchmark::DoNotOptimize(block);
    std::free(block);
    if (fd >= 0)
        ::close(fd);
    return done == bytes;
}

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// state.range(0): 0 this system's byte order, 1 the other. The counter
// "ratio" is the baseline's time over mdaread's (1 is as fast as read(2)),
// "cpu_ratio" the same of the thread's processor time (kernel time
// included), which a machine shared with other work disturbs less.
void BM_MdaReadMatrix(benchmark::State &state) {
    const bool swapped = state.range(0) != 0;
    const std::string file = work_dir() + (swapped ? "/read_big.mda" : "/read_little.mda");
    make_matrix_archive(file, swapped);
    const int64_t bytes = 8 * READ_ORDER * READ_ORDER;
    mxb::Program p;
    p.scalar("failed", 0);
    const int64_t x = p.scalar("x", 0);
    mxb::Code &c = p.main();
    c.target_global(x);
    c.push_string(file);
    c.push_string("x");
    c.op(OPC_intr_mdaread);
    c.op("=");
    c.end_of_code();
    loaded_program program(p);
    read_baseline(file, bytes);  // into the page cache
    using clock_type = std::chrono::steady_clock;
    double mine = 0, theirs = 0, mine_cpu = 0, theirs_cpu = 0;
    for (auto _ : state) {
        const double c0 = thread_seconds();
        const auto t0 = clock_type::now();
        const bool ok = program.run();
        const auto t1 = clock_type::now();
        const double c1 = thread_seconds();
        const bool base = read_baseline(file, bytes);
        const auto t2 = clock_type::now();
        const double c2 = thread_seconds();
        mine_cpu += c1 - c0;
        theirs_cpu += c2 - c1;
        workspace_state *ws = program.state();
        const matdesc &v = ws->items[symbol_lookup(ws, "x", 0) / SYMBOL_ITEM_SIZE].value;
        if (!ok || !base || md_type(v.flags) != TYPE_MATRIX || v.rows != READ_ORDER) {
            state.SkipWithError("the read failed");
            break;
        }
        mine += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["ratio"] = mine > 0 ? theirs / mine : 0;
    state.counters["cpu_ratio"] = mine_cpu > 0 ? theirs_cpu / mine_cpu : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    ::unlink(file.c_str());
}

}  // namespace

BENCHMARK(BM_MdaReadMatrix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_MdaWriteMatrix)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Write2Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SmallVariables)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();

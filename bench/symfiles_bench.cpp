// Text number files and symbol files: asciiload's fast reader over 10^7
// numbers against a C loop of strtod over the same text read whole; and
// save then load of a 10^4 x 10^3 matrix, run as builder-made programs,
// against write(2) and read(2) of the same 80 MB. Both report bytes per
// second; the ratios go into the README.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/loaded_program.h"
#include "kernel/executer/exec.h"
#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"
#include "kernel/symfiles/symfiles.h"
#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

using bench_support::work_dir;

// The writer, the reserve in the strtod loop and the row check after asciiload share this count,
// so changing it here keeps all three in step.
constexpr int64_t NUMBERS = 10000000;
constexpr int64_t ROWS = 10000, COLS = 1000;

// The static's initializer writes the file on the first call only, and later calls return the same
// path. Both text benchmarks call this before their loops, so writing the file is never timed.
const std::string &number_file() {
    static const std::string path = [] {
        const std::string p = work_dir() + "/numbers.txt";
        FILE *f = std::fopen(p.c_str(), "w");
        const std::vector<double> v = bench_support::operand(NUMBERS, 7);
        // A newline follows indices 4, 9, 14 and so on, giving five numbers a line. The last
        // index, 9999999, leaves 4 modulo 5, so the file ends with a newline. Seventeen
        // significant digits are enough to bring each double back exactly.
        for (int64_t i = 0; i < NUMBERS; ++i)
            std::fprintf(f, (i % 5 == 4) ? "%.17g\n" : "%.17g ", v[size_t(i)] * 1e3);
        std::fclose(f);
        return p;
    }();
    return path;
}

int64_t file_size(const std::string &p) {
    const int fd = ::open(p.c_str(), O_RDONLY);
    const int64_t n = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return n;
}

void BM_StrtodLoop(benchmark::State &state) {
    const std::string &p = number_file();
    const int64_t size = file_size(p);
    for (auto _ : state) {
        // The extra byte holds the terminator, without which strtod could run past the end of the
        // text. Allocating inside the loop counts the buffer's cost in every iteration.
        std::vector<char> text(size_t(size) + 1);
        const int fd = ::open(p.c_str(), O_RDONLY);
        int64_t got = 0;
        // One read may return less than was asked for, so each pass continues at the offset
        // reached so far.
        while (got < size) {
            const ssize_t n = ::read(fd, text.data() + got, size_t(size - got));
            if (n <= 0)
                std::abort();
            got += n;
        }
        ::close(fd);
        text[size_t(size)] = '\0';
        std::vector<double> out;
        // Reserving the full count up front keeps reallocation and copying out of the measured
        // parse.
        out.reserve(size_t(NUMBERS));
        char *cursor = text.data();
        for (;;) {
            char *end;
            const double d = std::strtod(cursor, &end);
            // When only the final newline is left, strtod converts nothing and sets end back to
            // cursor, which ends the loop.
            if (end == cursor)
                break;
            out.push_back(d);
            cursor = end;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_Asciiload(benchmark::State &state) {
    const std::string &p = number_file();
    for (auto _ : state) {
        matdesc target{};
        if (load_ascii_numbers(nullptr, &target, p.c_str()) != 0 || target.rows != NUMBERS)
            std::abort();
        // Released in every iteration, so results don't pile up; the release is part of the
        // measured time.
        release_temporary(&target);
    }
    state.SetBytesProcessed(state.iterations() * file_size(p));
}

using engine_run = bench_support::loaded_program;

// save big = name; load back = name
void BM_EngineSaveLoad(benchmark::State &state) {
    const std::string name = work_dir() + "/big";
    mxb::Program p;
    const int64_t big = p.global("big", mxb::Value::matrix(ROWS, COLS, bench_support::operand(ROWS * COLS, 3)));
    const int64_t back = p.scalar("back", 0);
    mxb::Code &c = p.main();
    c.push_string(name);
    c.op(OPC_stmt_save);
    c.word(1);
    c.word(96);
    c.word(6);
    c.i64(big);
    // The assignment target goes in before the name and the load, and the closing "=" then stores
    // the loaded value in it.
    c.target_global(back);
    c.push_string(name);
    c.op(OPC_stmt_load);
    c.word(1);
    c.word(0);
    c.op("=");
    c.end_of_code();
    // Loaded once, outside the timing; each run then performs one save and one load.
    engine_run engine(p);
    for (auto _ : state)
        if (!engine.run())
            std::abort();
    // One iteration counts 10000 x 1000 x 8 x 2 = 160000000 bytes, half saved and half loaded.
    state.SetBytesProcessed(state.iterations() * ROWS * COLS * 8 * 2);
}

void BM_PlainWriteRead(benchmark::State &state) {
    const std::string path = work_dir() + "/plain.bin";
    // Same size and same second argument as the engine benchmark's matrix.
    const std::vector<double> data = bench_support::operand(ROWS * COLS, 3);
    const size_t bytes = data.size() * 8;
    for (auto _ : state) {
        // A new file each time, as a save makes one and renames it into place.
        ::unlink(path.c_str());
        const int out = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        if (out < 0 || ::write(out, data.data(), bytes) != ssize_t(bytes))
            std::abort();
        ::close(out);
        // A fresh block, as a load gives its value one.
        auto *in = static_cast<double *>(std::malloc(bytes));
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (in == nullptr || fd < 0 || ::read(fd, in, bytes) != ssize_t(bytes))
            std::abort();
        ::close(fd);
        benchmark::DoNotOptimize(in);
        std::free(in);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes) * 2);
}

}  // namespace

// Wall-clock time makes the byte rates include time spent waiting on the disk, which CPU time
// would leave out.
BENCHMARK(BM_StrtodLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Asciiload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineSaveLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

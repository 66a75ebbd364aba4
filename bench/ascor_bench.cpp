// ascor on a CSV of 10^6 rows of 10 numbers (soft rule, 8-byte elements),
// against a plain C loop over the same file: strtod for every number and
// fwrite of the doubles in 131072-byte blocks. Both rates are bytes of
// input per second; their ratio is the converter's cost over the plain loop.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ascor/ascor.h"

namespace {

namespace fs = std::filesystem;

constexpr int ROWS = 1000000;
constexpr int COLUMNS = 10;

// Construction writes the CSV and the command file once; destruction removes the directory with
// everything in it, including the output of both benchmarks.
struct bench_files {
    std::string dir;
    std::string csv;
    int64_t size = 0;

    bench_files() {
        const char *tmp = getenv("TMPDIR");
        dir = std::string(tmp != nullptr && tmp[0] ? tmp : "/tmp") + "/moxel_ascor_bench_XXXXXX";
        // mkdtemp replaces the six X's inside dir itself, so the paths built from dir below must
        // come after this call.
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        csv = dir + "/data.csv";
        FILE *f = std::fopen(csv.c_str(), "wb");
        if (f == nullptr) std::abort();
        uint64_t seed = 1;
        for (int r = 0; r < ROWS; ++r)
            for (int c = 0; c < COLUMNS; ++c) {
                // The fixed seed and the wrapping 64-bit arithmetic give the same CSV in every
                // run. The shift keeps 53 bits, which a double holds exactly; dividing by 2^53
                // gives [0, 1), and the next step maps that to [-1000, 1000), so 0.75 becomes 500.
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                std::fprintf(f, "%.9g%c", (double(seed >> 11) / 9007199254740992.0 - 0.5) * 2000.0,
                             c + 1 < COLUMNS ? ',' : '\n');
            }
        std::fclose(f);
        // Taken after fclose, since text still in the stream's buffer would be missing from the
        // size.
        size = int64_t(fs::file_size(csv));
        FILE *cmd = std::fopen((dir + "/run.cmd").c_str(), "wb");
        std::fprintf(cmd, "INPUT %s; OUTPUT %s/out; INVAR x[%d];", csv.c_str(), dir.c_str(), COLUMNS);
        std::fclose(cmd);
    }
    ~bench_files() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, as an exception leaving a
        // destructor would end the program.
        fs::remove_all(dir, ignored);
    }
};

bench_files &files() {
    // Built on the first call, which both benchmarks make before their timed loops, so writing the
    // CSV is not measured.
    static bench_files f;
    return f;
}

void BM_AscorSoftRule(benchmark::State &state) {
    bench_files &f = files();
    FILE *sink = std::fopen("/dev/null", "w");
    const std::string command = f.dir + "/run.cmd";
    const char *argv[] = {"ascor", command.c_str(), "-noc", nullptr};
    for (auto _ : state)
        if (ascor_main(3, argv, sink, sink) != 0) state.SkipWithError("ascor failed");
    std::fclose(sink);
    state.SetBytesProcessed(int64_t(state.iterations()) * f.size);
}

void BM_PlainStrtodFwrite(benchmark::State &state) {
    bench_files &f = files();
    const std::string out_name = f.dir + "/plain.bin";
    // One byte more than the file, for the terminating zero that stops both strtod and the scan.
    std::vector<char> text(size_t(f.size) + 1);
    std::vector<double> block(131072 / sizeof(double));
    for (auto _ : state) {
        FILE *in = std::fopen(f.csv.c_str(), "rb");
        FILE *out = std::fopen(out_name.c_str(), "wb");
        const size_t n = std::fread(text.data(), 1, size_t(f.size), in);
        text[n] = '\0';
        size_t filled = 0;
        // strtod leaves end just past the number, at its comma or newline, and the next pass
        // starts there.
        for (char *p = text.data(), *end = nullptr;; p = end) {
            while (*p == ',' || *p == '\n') ++p;
            if (*p == '\0') break;
            block[filled++] = std::strtod(p, &end);
            if (filled == block.size()) {
                std::fwrite(block.data(), sizeof(double), filled, out);
                filled = 0;
            }
        }
        // Writes the partly filled last block: 10^7 numbers make 610 blocks of 16384 and leave
        // 5760.
        std::fwrite(block.data(), sizeof(double), filled, out);
        std::fclose(out);
        std::fclose(in);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.size);
}

BENCHMARK(BM_PlainStrtodFwrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AscorSoftRule)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

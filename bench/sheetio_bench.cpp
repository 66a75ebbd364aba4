// sswritem (in two calls) and ssreadm of a 10^5 x 10 matrix against openpyxl writing the
// same values in write-only mode and reading them in read-only mode, in the
// same run on the same machine (openpyxl's times include starting Python).
// BM_write_paired alternates the two writers in every iteration after a
// warm-up run of each, and reports the write's time over openpyxl's; its
// arguments are the rows (x 10 columns) and the number of sswritem calls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sheetio/exports.h"

namespace {

namespace fs = std::filesystem;

constexpr int ROWS = 100000;
constexpr int COLS = 10;

fs::path work_dir() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "sheetio_bench.XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        return fs::path(templ);
    }();
    return dir;
}

std::vector<double> matrix() {
    std::vector<double> data(size_t(ROWS) * COLS);
    for (size_t k = 0; k < data.size(); ++k) data[k] = double(k) + 0.5;
    return data;
}

// The first `rows` rows of the matrix in one call or two, the second into
// the same workbook below the first, as a program writes a long matrix: a
// write holds at most 65536 rows, so 10^5 rows take two calls, the first of
// 65536; fewer rows in two calls are split in halves.
bool write(const std::string &file, const std::vector<double> &data, int rows = ROWS, int calls = 2) {
    constexpr int WRITE_ROWS_MAX = 65536;
    const int first_rows = calls == 1 ? rows : rows > WRITE_ROWS_MAX ? WRITE_ROWS_MAX : (rows + 1) / 2;
    double debug = 0, sheet = 1, cols = COLS, err = 0, nvls = 0;
    for (int at = 0; at < rows;) {
        double count = at == 0 ? first_rows : rows - at;
        const std::string range = "A" + std::to_string(at + 1);
        if (sswritem(&debug, file.c_str(), range.c_str(), &sheet, data.data() + size_t(at) * COLS, &count, &cols, &err,
                     nullptr, &nvls) != 0)
            return false;
        at += int(count);
    }
    return true;
}

void BM_sswritem(benchmark::State &state) {
    const std::vector<double> data = matrix();
    const std::string file = (work_dir() / "w.xlsx").string();
    for (auto _ : state) {
        fs::remove(file);
        if (!write(file, data)) state.SkipWithError("sswritem failed");
    }
}

void BM_ssreadm(benchmark::State &state) {
    const std::vector<double> data = matrix();
    const std::string file = (work_dir() / "r.xlsx").string();
    double debug = 0, sheet = 1, rows = 0, cols = 0, err = 0, nvls = 0, slot = 0;
    fs::remove(file);
    if (!write(file, data)) state.SkipWithError("sswritem failed");
    for (auto _ : state) {
        if (ssreadm(&debug, file.c_str(), "A1", &sheet, &slot, &rows, &cols, &err, nullptr, &nvls) != 0 ||
            rows != ROWS || cols != COLS)
            state.SkipWithError("ssreadm failed");
        double *block;
        std::memcpy(&block, &slot, sizeof block);
        benchmark::DoNotOptimize(block[size_t(ROWS) * COLS - 1]);
        std::free(block);
    }
}

// One run of the openpyxl script, timed whole.
void python(benchmark::State &state, const std::string &args) {
    const std::string command = SHEETIO_BENCH_PYTHON " " SHEETIO_BENCH_OXL " " + args + " > /dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("openpyxl failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_openpyxl_write(benchmark::State &state) {
    python(state, "write " + (work_dir() / "p.xlsx").string() + " " + std::to_string(ROWS) + " " +
                      std::to_string(COLS));
}

void BM_openpyxl_read(benchmark::State &state) {
    const std::string file = (work_dir() / "r.xlsx").string();
    python(state, "read " + file);
}

// The two writers one after the other in each iteration, each warmed up
// once first; the iteration's time is sswritem's.
void BM_write_paired(benchmark::State &state) {
    const int rows = int(state.range(0)), calls = int(state.range(1));
    const std::vector<double> data = matrix();
    const std::string file = (work_dir() / "w.xlsx").string();
    const std::string command = SHEETIO_BENCH_PYTHON " " SHEETIO_BENCH_OXL " write " + (work_dir() / "p.xlsx").string() +
                                " " + std::to_string(rows) + " " + std::to_string(COLS) + " > /dev/null";
    auto mine = [&] {
        fs::remove(file);
        return write(file, data, rows, calls);
    };
    auto theirs = [&] { return std::system(command.c_str()) == 0; };
    if (!mine() || !theirs()) {
        state.SkipWithError("a writer failed");
        return;
    }
    double sum_mine = 0, sum_theirs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = mine();
        const auto t1 = std::chrono::steady_clock::now();
        const bool ok_theirs = theirs();
        const auto t2 = std::chrono::steady_clock::now();
        if (!ok || !ok_theirs) {
            state.SkipWithError("a writer failed");
            break;
        }
        sum_mine += std::chrono::duration<double>(t1 - t0).count();
        sum_theirs += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["over_openpyxl"] = sum_theirs > 0 ? sum_mine / sum_theirs : 0;
}

}  // namespace

// 10^5 rows cannot go in one call: 65536 rows, the most a call takes, stand in.
BENCHMARK(BM_write_paired)
    ->ArgNames({"rows", "calls"})
    ->Args({100000, 2})
    ->Args({65536, 1})
    ->Args({10000, 1})
    ->Args({10000, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(5);
BENCHMARK(BM_sswritem)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ssreadm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_openpyxl_write)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_openpyxl_read)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // The library's log lies in the current directory.
    fs::current_path(work_dir());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(work_dir(), ignored);
    return 0;
}

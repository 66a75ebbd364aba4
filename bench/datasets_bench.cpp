// Data sets: writer then readr of a 10^6 x 10 data set in blocks of 10^4
// rows, 8-byte and 4-byte elements, in this system's byte order and the
// other, run as builder-made programs; against write(2) and read(2) of the
// same bytes in the same blocks with a plain C conversion loop (the file
// system and conversion speed of this machine for the same work). Both
// report the stored bytes moved per second, written and read.
// BM_ReadWhole reads a whole 10^6 x 10 data set with one readr, paired in
// the same run with read(2) of the same bytes into a new block and a plain
// C conversion loop.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "kernel/datasets/datasets.h"
#include "kernel/executer/exec.h"
#include "kernel/files/files.h"
#include "kernel/loader/loader.h"
#include "kernel/workspace/workspace.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

using bench_support::work_dir;

constexpr int64_t ROWS = 10000;    // a block
constexpr int64_t COLS = 10;
constexpr int64_t BLOCKS = 100;    // 10^6 rows in all
constexpr int64_t N = ROWS * COLS;  // elements of a block

std::vector<double> block_values() {
    std::vector<double> v(static_cast<size_t>(N));
    for (int64_t k = 0; k < N; ++k)
        v[size_t(k)] = double(k % 1000) * 0.25 - 100;
    return v;
}

// The header and names of a data set of `rows` rows (empty: 0), of this
// system's byte order or (other) of the other: the header's words reversed
// and the byte-order flag set.
std::vector<uint8_t> header_bytes(uint32_t size, bool other, int64_t rows) {
    dataset_header h{DATASET_V96, 0, size, 0, dataset_header_size(DATASET_V96, COLS), rows, COLS};
    std::vector<uint8_t> bytes(h.header_size);
    dataset_build_header(bytes.data(), h);
    if (other) {
        const uint32_t flag = 0xFFFFFFFF;
        std::memcpy(&bytes[20], &flag, 4);
        for (size_t at = 28; at < DATASET_HEADER_BYTES; at += 4) {
            uint32_t w;
            std::memcpy(&w, &bytes[at], 4);
            w = __builtin_bswap32(w);
            std::memcpy(&bytes[at], &w, 4);
        }
    }
    for (int64_t c = 0; c < COLS; ++c) {
        bytes[DATASET_HEADER_BYTES + 32 * size_t(c)] = uint8_t('A' + c);
        bytes[DATASET_HEADER_BYTES + 32 * size_t(COLS) + size_t(c)] = DATASET_NUMERIC;
    }
    return bytes;
}

// An empty data set of the other byte order.
void make_other_order(const std::string &path, uint32_t size) {
    const std::vector<uint8_t> bytes = header_bytes(size, true, 0);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        std::abort();
    ::close(fd);
}

// A data set of BLOCKS blocks of block_values() rows.
void make_full(const std::string &path, uint32_t size, bool other) {
    const std::vector<uint8_t> head = header_bytes(size, other, ROWS * BLOCKS);
    const std::vector<double> values = block_values();
    std::vector<uint8_t> rows(size_t(N) * size);
    if (size == 8)
        std::memcpy(rows.data(), values.data(), rows.size());
    else
        convert_double_to_row(values.data(), rows.data(), uint64_t(N), size);
    if (other)
        swap_dataset_rows_out(rows.data(), uint64_t(ROWS), uint64_t(COLS), size, nullptr);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    bool ok = fd >= 0 && ::write(fd, head.data(), head.size()) == ssize_t(head.size());
    for (int64_t b = 0; ok && b < BLOCKS; ++b)
        ok = ::write(fd, rows.data(), rows.size()) == ssize_t(rows.size());
    if (!ok)
        std::abort();
    ::close(fd);
}

class engine_run {
public:
    engine_run() {
        static const bool started = [] {
            MOXEL_ProcessInit();
            MOXEL_SetLogStream(nullptr);
            MOXEL_SetHome(MOXEL_TEST_HOME);
            return MOXEL_Initialize() == 0;
        }();
        (void)started;
        wsh_ = MOXEL_CreateWorkspace("bench");
    }
    ~engine_run() {
        free_global_values(wsh_->ws->state);
        MOXEL_FreeWorkspace(wsh_);
    }
    engine_run(const engine_run &) = delete;
    engine_run &operator=(const engine_run &) = delete;

    // Loads and runs one program to its end; false when it fails.
    bool run(const mxb::Program &p) {
        workspace_state *ws = wsh_->ws->state;
        const std::vector<uint8_t> image = p.image();
        cpd *program = cpd_new(ws);
        bool ok = read_compiled_program_image(program, image.data(), image.size()) == 0;
        if (ok) {
            program_record record{program, wsh_};
            ProgramHandle_t handle{};
            handle.check = PROGRAM_CHECK_LIVE;
            handle.program = &record;
            std::vector<matdesc> stack(size_t(ws->maxlocals) + STACK_SPARE_ENTRIES);
            int32_t top = 0;
            ok = run_program(&handle, stack.data(), &top) == 0;
            if (top > 0)
                unwind_stack(stack.data(), top);
        }
        cpd_free(program);
        return ok;
    }

private:
    WorkspaceHandle_t *wsh_ = nullptr;
};

// for i = 1 to BLOCKS: target = opcode(h, operand)
void loop_of(mxb::Program &p, int64_t target, int opcode, int64_t h, const std::function<void(mxb::Code &)> &operand) {
    mxb::Code &c = p.main();
    c.push_int(1);
    c.push_real(double(BLOCKS));
    c.push_int(1);
    mxb::Label exit = c.label();
    mxb::ForLoop loop = c.for_init(0, exit);
    c.target_global(target);
    c.push_global(h);
    operand(c);
    c.op(opcode);
    c.op("=");
    c.endfor(loop);
    c.bind(exit);
}

void statement(mxb::Code &c, int opcode, std::vector<int32_t> words, int64_t h) {
    c.op(opcode);
    for (int32_t w : words)
        c.word(w);
    c.target_global(h);
    c.push_int(0);
    c.op("=");
}

void BM_EngineWriterReadr(benchmark::State &state) {
    const uint32_t size = uint32_t(state.range(0));
    const bool other = state.range(1) != 0;
    const std::string file = work_dir() + "/engine.dat";
    engine_run engine;
    mxb::Program write;
    {
        std::vector<std::string> names;
        for (int64_t c = 0; c < COLS; ++c)
            names.push_back(std::string(1, char('A' + c)));
        const int64_t names_item = write.global("names", mxb::Value::string_array(COLS, 1, names));
        const int64_t x = write.global("x", mxb::Value::matrix(ROWS, COLS, block_values()));
        const int64_t h = write.scalar("h", 0), n = write.scalar("n", 0), closed = write.scalar("closed", 0);
        mxb::Code &c = write.main();
        if (other) {
            c.push_string(file);
            statement(c, OPC_stmt_open, {1, 0, 0}, h);
        } else {
            c.push_real(0);
            c.push_real(size);
            c.push_string(file);
            c.push_global(names_item);
            statement(c, OPC_stmt_create, {2, 96, 0}, h);
        }
        loop_of(write, n, OPC_intr_writer, h, [&](mxb::Code &code) { code.push_global(x); });
        c.target_global(closed);
        c.push_global(h);
        c.op(OPC_intr_close);
        c.op("=");
        c.end_of_code();
    }
    mxb::Program read;
    {
        const int64_t h = read.scalar("h", 0), m = read.scalar("m", 0), closed = read.scalar("closed", 0);
        mxb::Code &c = read.main();
        c.push_string(file);
        statement(c, OPC_stmt_open, {0, 0, 0}, h);
        loop_of(read, m, OPC_intr_readr, h, [](mxb::Code &code) { code.push_real(double(ROWS)); });
        c.target_global(closed);
        c.push_global(h);
        c.op(OPC_intr_close);
        c.op("=");
        c.end_of_code();
    }
    for (auto _ : state) {
        if (other) {
            state.PauseTiming();
            make_other_order(file, size);
            state.ResumeTiming();
        }
        if (!engine.run(write) || !engine.run(read)) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    ::unlink(file.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * N * BLOCKS * int64_t(size));
}

// The same bytes through write(2) and read(2), converted by a C loop.
void BM_PlainWriteRead(benchmark::State &state) {
    const uint32_t size = uint32_t(state.range(0));
    const bool other = state.range(1) != 0;
    const std::string file = work_dir() + "/plain.dat";
    const std::vector<double> values = block_values();
    std::vector<uint8_t> stored(size_t(N) * size);
    std::vector<double> back(static_cast<size_t>(N));
    for (auto _ : state) {
        int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        for (int64_t b = 0; b < BLOCKS; ++b) {
            for (int64_t k = 0; k < N; ++k) {
                if (size == 4) {
                    const float f = float(values[size_t(k)]);
                    uint32_t w;
                    std::memcpy(&w, &f, 4);
                    if (other)
                        w = __builtin_bswap32(w);
                    std::memcpy(&stored[size_t(k) * 4], &w, 4);
                } else {
                    uint64_t w;
                    std::memcpy(&w, &values[size_t(k)], 8);
                    if (other)
                        w = __builtin_bswap64(w);
                    std::memcpy(&stored[size_t(k) * 8], &w, 8);
                }
            }
            if (::write(fd, stored.data(), stored.size()) != ssize_t(stored.size()))
                state.SkipWithError("write failed");
        }
        ::close(fd);
        fd = ::open(file.c_str(), O_RDONLY);
        for (int64_t b = 0; b < BLOCKS; ++b) {
            if (::read(fd, stored.data(), stored.size()) != ssize_t(stored.size()))
                state.SkipWithError("read failed");
            for (int64_t k = 0; k < N; ++k) {
                if (size == 4) {
                    uint32_t w;
                    std::memcpy(&w, &stored[size_t(k) * 4], 4);
                    if (other)
                        w = __builtin_bswap32(w);
                    float f;
                    std::memcpy(&f, &w, 4);
                    back[size_t(k)] = f;
                } else {
                    uint64_t w;
                    std::memcpy(&w, &stored[size_t(k) * 8], 8);
                    if (other)
                        w = __builtin_bswap64(w);
                    std::memcpy(&back[size_t(k)], &w, 8);
                }
            }
            benchmark::DoNotOptimize(back.data());
        }
        ::close(fd);
    }
    ::unlink(file.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * N * BLOCKS * int64_t(size));
}

// read(2) of a whole data set's rows into the tail of a new block of
// doubles, widened and put in this system's byte order by a plain loop from
// the first element on, as a C program would read them.
bool plain_read_whole(const std::string &path, uint32_t size, bool other) {
    const uint64_t words = uint64_t(N * BLOCKS), bytes = words * size;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    std::vector<uint8_t> head(dataset_header_size(DATASET_V96, COLS));
    auto *block = static_cast<double *>(std::malloc(words * 8));
    uint8_t *tail = reinterpret_cast<uint8_t *>(block) + (words * 8 - bytes);
    bool ok = ::read(fd, head.data(), head.size()) == ssize_t(head.size());
    for (uint64_t got = 0; ok && got < bytes;) {
        const ssize_t k = ::read(fd, tail + got, bytes - got);
        ok = k > 0;
        got += ok ? uint64_t(k) : 0;
    }
    ::close(fd);
    for (uint64_t i = 0; ok && i < words; ++i) {
        if (size == 8) {
            if (other) {
                uint64_t w;
                std::memcpy(&w, tail + 8 * i, 8);
                w = __builtin_bswap64(w);
                std::memcpy(&block[i], &w, 8);
            }
        } else if (size == 4) {
            uint32_t w;
            std::memcpy(&w, tail + 4 * i, 4);
            if (other)
                w = __builtin_bswap32(w);
            float f;
            std::memcpy(&f, &w, 4);
            block[i] = (w & 0x7FFFFFFF) > 0x7F800000 ? dataset_missing_value() : double(f);
        } else {
            uint16_t w;
            std::memcpy(&w, tail + 2 * i, 2);
            if (other)
                w = uint16_t(w << 8 | w >> 8);
            block[i] = double(int16_t(w));
        }
    }
    benchmark::DoNotOptimize(block);
    std::free(block);
    return ok;
}

void BM_ReadWhole(benchmark::State &state) {
    const uint32_t size = uint32_t(state.range(0));
    const bool other = state.range(1) != 0;
    const std::string file = work_dir() + "/whole.dat";
    make_full(file, size, other);
    engine_run engine;
    mxb::Program read;
    {
        const int64_t h = read.scalar("h", 0), m = read.scalar("m", 0), closed = read.scalar("closed", 0);
        mxb::Code &c = read.main();
        c.push_string(file);
        statement(c, OPC_stmt_open, {0, 0, 0}, h);
        c.target_global(m);
        c.push_global(h);
        c.push_real(double(ROWS * BLOCKS));
        c.op(OPC_intr_readr);
        c.op("=");
        c.target_global(closed);
        c.push_global(h);
        c.op(OPC_intr_close);
        c.op("=");
        // The result is freed inside the run, as the baseline frees its block.
        c.target_global(m);
        c.push_int(0);
        c.op("=");
        c.end_of_code();
    }
    double mine = 0.0, theirs = 0.0;
    bench_support::paired_calls(
        state, [&] { return engine.run(read); },
        [&] {
            if (!plain_read_whole(file, size, other))
                state.SkipWithError("the plain read failed");
        },
        mine, theirs, 2);
    ::unlink(file.c_str());
    state.counters["over_plain"] = theirs > 0.0 ? mine / theirs : 0.0;
    state.SetBytesProcessed(int64_t(state.iterations()) * N * BLOCKS * int64_t(size));
}

// Arguments: element size, other byte order. Both measure wall-clock time:
// most of it is spent in the file system.
BENCHMARK(BM_PlainWriteRead)->Args({8, 0})->Args({4, 0})->Args({8, 1})->Args({4, 1})->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineWriterReadr)->Args({8, 0})->Args({4, 0})->Args({8, 1})->Args({4, 1})->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Arguments: element size, other byte order. The file stays in the page
// cache: the read is the copy out of it and the conversion.
BENCHMARK(BM_ReadWhole)->ArgNames({"size", "other"})->Args({8, 0})->Args({4, 0})->Args({2, 0})->Args({8, 1})
    ->Args({4, 1})->Args({2, 1})->UseManualTime()->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

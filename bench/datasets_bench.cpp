// Data sets: writer then readr of a 10^6 x 10 data set in blocks of 10^4
// rows, 8-byte and 4-byte elements, in this system's byte order and the
// other, run as builder-made programs; against write(2) and read(2) of the
// same bytes in the same blocks with a plain C conversion loop (the file
// system and conversion speed of this machine for the same work). Both
// report the stored bytes moved per second, written and read.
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

// An empty data set of the other byte order: the header's words reversed
// and the byte-order flag set.
void make_other_order(const std::string &path, uint32_t size) {
    dataset_header h{DATASET_V96, 0, size, 0, dataset_header_size(DATASET_V96, COLS), 0, COLS};
    std::vector<uint8_t> bytes(h.header_size);
    dataset_build_header(bytes.data(), h);
    const uint32_t flag = 0xFFFFFFFF;
    std::memcpy(&bytes[20], &flag, 4);
    for (size_t at = 28; at < DATASET_HEADER_BYTES; at += 4) {
        uint32_t w;
        std::memcpy(&w, &bytes[at], 4);
        w = __builtin_bswap32(w);
        std::memcpy(&bytes[at], &w, 4);
    }
    for (int64_t c = 0; c < COLS; ++c) {
        bytes[DATASET_HEADER_BYTES + 32 * size_t(c)] = uint8_t('A' + c);
        bytes[DATASET_HEADER_BYTES + 32 * size_t(COLS) + size_t(c)] = DATASET_NUMERIC;
    }
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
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

// Arguments: element size, other byte order. Both measure wall-clock time:
// most of it is spent in the file system.
BENCHMARK(BM_PlainWriteRead)->Args({8, 0})->Args({4, 0})->Args({8, 1})->Args({4, 1})->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineWriterReadr)->Args({8, 0})->Args({4, 0})->Args({8, 1})->Args({4, 1})->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

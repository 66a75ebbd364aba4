// Foreign calls and language threads, each against its baseline in C
// measured in the same run:
// - 10^6 `dllcall`s of a one-argument function in a counted loop, against
//   the same function called 10^6 times from C through a function pointer
//   (nanoseconds per call, and their ratio);
// - 1000 starts and joins of an empty thread block, against 1000 creates
//   and joins of an empty POSIX thread (microseconds per thread, and their
//   ratio).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/loader/loader.h"
#include "kernel/workspace/workspace.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

// Owns a workspace and one program for the length of a benchmark. handle_ points at record_ inside
// the same object and the raw pointers are released in the destructor, so a copy would dangle and
// free twice; hence the deleted copying.
class loaded_program {
public:
    loaded_program() {
        MOXEL_ProcessInit();
        MOXEL_SetHome(MOXEL_TEST_HOME);
        MOXEL_Initialize();
        wsh_ = MOXEL_CreateWorkspace("bench");
    }
    // The program and the global values go before the workspace whose state they were made with. A
    // program whose image failed to load is still in program_ and is freed here too.
    ~loaded_program() {
        if (program_ != nullptr) cpd_free(program_);
        free_global_values(wsh_->ws->state);
        MOXEL_FreeWorkspace(wsh_);
    }
    loaded_program(const loaded_program &) = delete;
    loaded_program &operator=(const loaded_program &) = delete;

    // To be called once per object, since a second call would overwrite program_ without freeing
    // the first. Returns false if the image is rejected, and run must not be called then.
    bool load(const mxb::Program &p) {
        workspace_state *ws = wsh_->ws->state;
        const std::vector<uint8_t> image = p.image();
        program_ = cpd_new(ws);
        if (read_compiled_program_image(program_, image.data(), image.size()) != 0) return false;
        record_ = program_record{program_, wsh_};
        handle_.check = PROGRAM_CHECK_LIVE;
        handle_.program = &record_;
        // Sized after the image has been read, from the workspace's maxlocals plus the spare
        // entries; run reuses the same storage every time.
        stack_.resize(static_cast<size_t>(ws->maxlocals) + STACK_SPARE_ENTRIES);
        return true;
    }
    // Starts each run from an empty stack; the callers take any result other than 0 as a failure.
    int32_t run() {
        int32_t top = 0;
        return run_program(&handle_, stack_.data(), &top);
    }

private:
    WorkspaceHandle_t *wsh_ = nullptr;
    cpd *program_ = nullptr;
    program_record record_{};
    ProgramHandle_t handle_{};
    std::vector<matdesc> stack_;
};

// Wall time, so the time spent waiting in a join counts on both sides.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// for i = 1 to turns: body; endfor.
template <class Body> void counted_loop(mxb::Code &c, int32_t turns, Body body) {
    c.push_int(1);
    c.push_int(turns);
    c.push_int(1);
    // The exit label is handed to the loop's start before its place is known and bound after
    // endfor, where the loop leaves off.
    mxb::Label exit = c.label();
    mxb::ForLoop loop = c.for_init(0, exit);
    body(c);
    c.endfor(loop);
    c.bind(exit);
}

constexpr int32_t k_calls = 1000000;

void BM_DllcallAgainstDirectCall(benchmark::State &state) {
    loaded_program loaded;
    mxb::Program p;
    const int64_t x = p.scalar("x", 0);
    mxb::Code &c = p.main();
    // Stands before the loop, so it runs once per program run and its cost is spread over the 10^6
    // calls.
    c.dlibrary(0, {MOXEL_BENCH_FFI_LIB});
    counted_loop(c, k_calls, [&](mxb::Code &b) { b.dllcall("ffi_touch", {{6, x}}); });
    c.end_of_code();
    void *module = dlopen(MOXEL_BENCH_FFI_LIB, RTLD_NOW | RTLD_LOCAL);
    auto *touch = module != nullptr ? reinterpret_cast<int (*)(double *)>(dlsym(module, "ffi_touch")) : nullptr;
    // The direct side needs the function's address and the engine side a loaded program; without
    // either there is nothing to compare.
    if (touch == nullptr || !loaded.load(p)) {
        state.SkipWithError("set-up failed");
        return;
    }
    // A volatile pointer is read again for every call, so the compiler can neither inline the
    // function nor drop the loop.
    int (*volatile direct)(double *) = touch;
    double engine_seconds = 0, direct_seconds = 0;
    for (auto _ : state) {
        // Each iteration times both sides by hand. The benchmark's own time covers their sum, so
        // the counters are the figures to read.
        auto start = std::chrono::steady_clock::now();
        if (loaded.run() != 0) state.SkipWithError("run failed");
        engine_seconds += seconds_since(start);
        double y = 0;
        start = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < k_calls; ++i) direct(&y);
        direct_seconds += seconds_since(start);
        benchmark::DoNotOptimize(y);
    }
    const double calls = double(k_calls) * double(state.iterations());
    // Seconds summed over all iterations, scaled to one call: 0.05 s for 10^6 calls gives 50 ns.
    // The loop's own cost is included on both sides.
    state.counters["dllcall_ns"] = engine_seconds * 1e9 / calls;
    state.counters["direct_ns"] = direct_seconds * 1e9 / calls;
    state.counters["ratio"] = engine_seconds / direct_seconds;
    // Only after the last direct call, because touch points into this module.
    dlclose(module);
}
BENCHMARK(BM_DllcallAgainstDirectCall)->Unit(benchmark::kMillisecond);

constexpr int32_t k_threads = 1000;

void *empty_thread(void *) { return nullptr; }

void BM_ThreadStartAndJoin(benchmark::State &state) {
    loaded_program loaded;
    mxb::Program p;
    mxb::Code &c = p.main();
    // The block holds nothing but its end, and past is bound right behind it. The join follows in
    // the same turn, so the threads run one at a time, like the POSIX pairs below.
    counted_loop(c, k_threads, [](mxb::Code &b) {
        mxb::Label past = b.label();
        b.thread_begin(past);
        b.op(OPC_stmt_threadend);
        b.bind(past);
        b.op(OPC_stmt_threadjoin);
    });
    c.end_of_code();
    if (!loaded.load(p)) {
        state.SkipWithError("load failed");
        return;
    }
    double engine_seconds = 0, direct_seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (loaded.run() != 0) state.SkipWithError("run failed");
        engine_seconds += seconds_since(start);
        start = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < k_threads; ++i) {
            pthread_t t;
            // Default attributes and an immediate join, so this side too has one thread at a time.
            pthread_create(&t, nullptr, empty_thread, nullptr);
            pthread_join(t, nullptr);
        }
        direct_seconds += seconds_since(start);
    }
    const double threads = double(k_threads) * double(state.iterations());
    // Microseconds per start and join: 0.02 s for 1000 threads gives 20.
    state.counters["thread_us"] = engine_seconds * 1e6 / threads;
    state.counters["pthread_us"] = direct_seconds * 1e6 / threads;
    state.counters["ratio"] = engine_seconds / direct_seconds;
}
BENCHMARK(BM_ThreadStartAndJoin)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

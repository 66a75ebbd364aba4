// Dispatch speed: a counted loop of 10^7 turns, each a push of the target,
// a push of a constant and an assignment, reported as nanoseconds per
// opcode.
#include <benchmark/benchmark.h>

#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/workspace/workspace.h"
#include "kernel/loader/loader.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/sample_programs.h"

namespace {

// The engine set up, a workspace, and one program loaded from a builder
// image, ready to run in the timing loop.
class loaded_program {
public:
    loaded_program() {
        MOXEL_ProcessInit();
        MOXEL_SetHome(MOXEL_TEST_HOME);
        MOXEL_Initialize();
        wsh_ = MOXEL_CreateWorkspace("bench");
    }
    ~loaded_program() {
        if (program_ != nullptr)
            cpd_free(program_);
        free_global_values(wsh_->ws->state);
        MOXEL_FreeWorkspace(wsh_);
    }
    loaded_program(const loaded_program &) = delete;
    loaded_program &operator=(const loaded_program &) = delete;

    bool load(const mxb::Program &p) {
        workspace_state *ws = wsh_->ws->state;
        const std::vector<uint8_t> image = p.image();
        program_ = cpd_new(ws);
        if (read_compiled_program_image(program_, image.data(), image.size()) != 0)
            return false;
        record_ = program_record{program_, wsh_};
        handle_.check = PROGRAM_CHECK_LIVE;
        handle_.program = &record_;
        stack_.resize(static_cast<size_t>(ws->maxlocals) + STACK_SPARE_ENTRIES);
        return true;
    }
    int32_t run(int32_t *top) {
        *top = 0;
        return run_program(&handle_, stack_.data(), top);
    }
    const matdesc &entry(int32_t at) const { return stack_[static_cast<size_t>(at)]; }

private:
    WorkspaceHandle_t *wsh_ = nullptr;
    cpd *program_ = nullptr;
    program_record record_{};
    ProgramHandle_t handle_{};
    std::vector<matdesc> stack_;
};

constexpr double k_turns = 1e7;
// Per turn: target push, integer push, "=", line record, endfor.
constexpr double k_opcodes_per_turn = 5;

void BM_ScalarAssignLoop(benchmark::State &state) {
    loaded_program loaded;
    mxb::Program p;
    const int64_t x = p.scalar("x", 0);
    mxb::Code &c = p.main();
    sample_programs::counted_loop(c, k_turns, 2, [&](mxb::Code &l) {
        l.target_global(x);
        l.push_int(1);
        l.op("=");
    });
    c.end_of_code();
    if (!loaded.load(p)) {
        state.SkipWithError("load failed");
        return;
    }
    for (auto _ : state) {
        int32_t top;
        const int32_t result = loaded.run(&top);
        benchmark::DoNotOptimize(result);
    }
    const double opcodes = k_turns * k_opcodes_per_turn * static_cast<double>(state.iterations());
    state.counters["ns_per_opcode"] =
        benchmark::Counter(opcodes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScalarAssignLoop)->Unit(benchmark::kMillisecond);

// Call speed: a recursive fib(25), 242785 calls, each a frame set-up, an
// argument push, the call, two conditions and the return; reported as
// nanoseconds per call.
constexpr double k_fib_calls = 242785;  // 2 F(26) - 1 calls for fib(25)

void BM_RecursiveFib25(benchmark::State &state) {
    loaded_program loaded;
    mxb::Program p;
    const int64_t fib = sample_programs::add_fib(p);
    p.main().frame_proc(fib);
    p.main().push_int(25);
    p.main().call_proc();
    p.main().end_of_code();
    if (!loaded.load(p)) {
        state.SkipWithError("load failed");
        return;
    }
    for (auto _ : state) {
        int32_t top;
        const int32_t result = loaded.run(&top);
        if (result != 0 || top != 1 || loaded.entry(1).scalar != 75025.0) state.SkipWithError("wrong result");
    }
    state.counters["ns_per_call"] =
        benchmark::Counter(k_fib_calls * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecursiveFib25)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

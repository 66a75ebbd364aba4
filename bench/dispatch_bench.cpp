// Dispatch speed: a counted loop of 10^7 turns, each a push of the target,
// a push of a constant and an assignment, reported as nanoseconds per
// opcode.
#include <benchmark/benchmark.h>

#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/host/host.h"
#include "kernel/host/workspace.h"
#include "kernel/loader/loader.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/sample_programs.h"

namespace {

constexpr double k_turns = 1e7;
// Per turn: target push, integer push, "=", line record, endfor.
constexpr double k_opcodes_per_turn = 5;

void BM_ScalarAssignLoop(benchmark::State &state) {
    MOXEL_ProcessInit();
    MOXEL_SetHome(MOXEL_TEST_HOME);
    MOXEL_Initialize();
    WorkspaceHandle_t *wsh = MOXEL_CreateWorkspace("bench");
    workspace_state *ws = wsh->ws->state;

    mxb::Program p;
    const int64_t x = p.scalar("x", 0);
    mxb::Code &c = p.main();
    c.push_int(1);
    c.push_real(k_turns);
    c.push_int(1);
    mxb::Label exit = c.label();
    mxb::ForLoop loop = c.for_init(0, exit);
    c.line(2);
    c.target_global(x);
    c.push_int(1);
    c.op("=");
    c.endfor(loop);
    c.bind(exit);
    c.end_of_code();
    const std::vector<uint8_t> image = p.image();
    cpd *program = cpd_new(ws);
    if (read_compiled_program_image(program, image.data(), image.size()) != 0) {
        state.SkipWithError("load failed");
        return;
    }
    program_record record{program, wsh};
    ProgramHandle_t handle{};
    handle.check = PROGRAM_CHECK_LIVE;
    handle.program = &record;
    std::vector<matdesc> stack(static_cast<size_t>(ws->maxlocals) + STACK_SPARE_ENTRIES);
    for (auto _ : state) {
        int32_t top = 0;
        const int32_t result = run_program(&handle, stack.data(), &top);
        benchmark::DoNotOptimize(result);
    }
    const double opcodes = k_turns * k_opcodes_per_turn * static_cast<double>(state.iterations());
    state.counters["ns_per_opcode"] =
        benchmark::Counter(opcodes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    cpd_free(program);
    MOXEL_FreeWorkspace(wsh);
}
BENCHMARK(BM_ScalarAssignLoop)->Unit(benchmark::kMillisecond);

// Call speed: a recursive fib(25), 242785 calls, each a frame set-up, an
// argument push, the call, two conditions and the return; reported as
// nanoseconds per call.
constexpr double k_fib_calls = 242785;  // 2 F(26) - 1 calls for fib(25)

void BM_RecursiveFib25(benchmark::State &state) {
    MOXEL_ProcessInit();
    MOXEL_SetHome(MOXEL_TEST_HOME);
    MOXEL_Initialize();
    WorkspaceHandle_t *wsh = MOXEL_CreateWorkspace("bench");
    workspace_state *ws = wsh->ws->state;

    mxb::Program p;
    const int64_t fib = sample_programs::add_fib(p);
    p.main().frame_proc(fib);
    p.main().push_int(25);
    p.main().call_proc();
    p.main().end_of_code();
    const std::vector<uint8_t> image = p.image();
    cpd *program = cpd_new(ws);
    if (read_compiled_program_image(program, image.data(), image.size()) != 0) {
        state.SkipWithError("load failed");
        return;
    }
    program_record record{program, wsh};
    ProgramHandle_t handle{};
    handle.check = PROGRAM_CHECK_LIVE;
    handle.program = &record;
    std::vector<matdesc> stack(static_cast<size_t>(ws->maxlocals) + STACK_SPARE_ENTRIES);
    for (auto _ : state) {
        int32_t top = 0;
        const int32_t result = run_program(&handle, stack.data(), &top);
        if (result != 0 || top != 1 || stack[1].scalar != 75025.0) state.SkipWithError("wrong result");
    }
    state.counters["ns_per_call"] =
        benchmark::Counter(k_fib_calls * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    cpd_free(program);
    free_global_values(ws);
    MOXEL_FreeWorkspace(wsh);
}
BENCHMARK(BM_RecursiveFib25)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

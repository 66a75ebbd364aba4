// Interpreter speed against plain C in the same run: three scalar loops of
// 10^7 turns, a recursive fib(30) and a loop of calls with three
// arguments, each a builder-made program run next to the C form of the
// same work. The counter vs_c is the program's time over the C form's (12
// or less is the aim for fib per call; the loops and the calls aim at Lua
// 5.4's time, which bench/peers measures beside them); each benchmark
// repeats, and the median of the repetitions is the figure to read. Times are the thread's processor time, so that a machine shared
// with other work shows less of it. The argument direct:0 runs the same
// programs without the dispatch loop's direct paths, every opcode through
// its handler.
//
//   sum       s = 0; for i (1, 1e7, 1); s = s + i; endfor;
//   pi_sum    s = 0; for i (1, 1e7, 1); s = s + 1/(i*i); endfor;
//   do_while  i = 0; do while i < 1e7; i = i + 1; endo;
//   fib       fib(30), 2,692,537 calls of fib(n) = fib(n-1) + fib(n-2)
//   calls     s = 0; for i (1, 1e6, 1); s = madd(s, i, 0.5); endfor;
//             with proc madd(a, b, c); retp(a + b*c); endp;
//   foreign_stop  sum and do_while with a stop request pending for another
//             thread, against themselves without it (vs_clear)
//   deep_stores  10^6 stores into a local matrix x at the bottom of a
//             recursion 100 deep whose every level lends its 8 matrix
//             arguments on (about 1,000 stack entries below), against
//             the same stores one level deep (vs_shallow): x = v
//             (store:0) or x[2] = i (store:1). A store costs the same at
//             any depth when vs_shallow is 1.
//
// The C loops keep their variable in a volatile double, so that every
// turn's value is stored as the engine stores it; the C fib and madd work
// on doubles and are kept out of line with no sibling calls, so that each
// call is a real call.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "kernel/executer/exec.h"
#include "kernel/executer/opcodes.h"
#include "kernel/include/moxel.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/sample_programs.h"

namespace {

using bench_support::paired_runs;
using bench_support::workspace;

constexpr double k_turns = 1e7;

// The turn's expression after "s = s +": i, or 1/(i*i).
enum class term { i, inverse_square };

ProgramHandle_t *load(const mxb::Program &p) {
    const std::vector<uint8_t> image = p.image();
    return MOXEL_LoadProgramFromMemory(workspace(), image.data(), image.size());
}

// "s = 0; for i (1, turns, 1); <body> endfor;" with the loop counter in
// slot 0 and the body on line 2.
ProgramHandle_t *load_sum_loop(mxb::Program &p, int64_t s, double turns, const std::function<void(mxb::Code &)> &body) {
    mxb::Code &c = p.main();
    c.line(1);
    c.target_global(s);
    c.push_int(0);
    c.op("=");
    sample_programs::counted_loop(c, turns, 2, body);
    c.end_of_code();
    return load(p);
}

ProgramHandle_t *load_loop(term t) {
    mxb::Program p;
    const int64_t s = p.scalar("s", 0);
    return load_sum_loop(p, s, k_turns, [&](mxb::Code &c) {
        c.target_global(s);
        c.push_global(s);
        if (t == term::i) {
            c.vfor(0);
        } else {
            c.push_int(1);
            c.vfor(0);
            c.vfor(0);
            c.op(OPC_op_mul);
            c.op(OPC_op_div);
        }
        c.op(OPC_op_add);
        c.op("=");
    });
}

ProgramHandle_t *load_do_while() {
    mxb::Program p;
    const int64_t i = p.scalar("i", 0);
    mxb::Code &c = p.main();
    c.line(1);
    c.target_global(i);
    c.push_int(0);
    c.op("=");
    mxb::Label again = c.label(), exit = c.label();
    c.bind(again);
    c.line(2);
    c.push_global(i);
    c.push_real(k_turns);
    c.op(OPC_op_lt);
    c.while_(exit);
    c.line(3);
    c.target_global(i);
    c.push_global(i);
    c.push_int(1);
    c.op(OPC_op_add);
    c.op("=");
    c.goto_(again);
    c.bind(exit);
    c.end_of_code();
    return load(p);
}

constexpr double k_call_turns = 1e6;

ProgramHandle_t *load_calls() {
    mxb::Program p;
    const int64_t madd = p.declare("madd");
    mxb::Procedure proc;
    proc.params = {mxb::Var{"a"}, mxb::Var{"b"}, mxb::Var{"c"}};
    mxb::Code &b = proc.code;
    b.line(10);
    b.push_local(1);
    b.push_local(2);
    b.push_local(3);
    b.op(OPC_op_mul);
    b.op(OPC_op_add);
    b.retp();
    p.define(madd, mxb::Value::procedure_value(TYPE_PROC, 3, 1, proc));
    const int64_t s = p.scalar("s", 0);
    return load_sum_loop(p, s, k_call_turns, [&](mxb::Code &c) {
        c.target_global(s);
        c.frame_proc(madd);
        c.push_global(s);
        c.vfor(0);
        c.push_real(0.5);
        c.call_proc();
        c.op("=");
    });
}

ProgramHandle_t *load_fib(int n) {
    mxb::Program p;
    const int64_t fib = sample_programs::add_fib(p);
    const int64_t r = p.scalar("r", 0);
    mxb::Code &c = p.main();
    c.target_global(r);
    c.frame_proc(fib);
    c.push_int(n);
    c.call_proc();
    c.op("=");
    c.end_of_code();
    return load(p);
}

// The global's value after a run, to check that both forms did the same work.
double global_value(const char *name) {
    double v = 0.0;
    Matrix_t *m = MOXEL_GetMatrix(workspace(), name);
    if (m != nullptr) {
        if (m->data != nullptr && m->rows * m->cols == 1)
            v = m->data[0];
        MOXEL_FreeMatrix(m);
    }
    return v;
}

__attribute__((noinline)) double c_sum() {
    volatile double s = 0.0;
    for (double i = 1.0; i <= k_turns; i += 1.0)
        s = s + i;
    return s;
}

__attribute__((noinline)) double c_pi_sum() {
    volatile double s = 0.0;
    for (double i = 1.0; i <= k_turns; i += 1.0)
        s = s + 1.0 / (i * i);
    return s;
}

__attribute__((noinline)) double c_do_while() {
    volatile double i = 0.0;
    while (i < k_turns)
        i = i + 1.0;
    return i;
}

__attribute__((noinline, optimize("no-optimize-sibling-calls"))) double c_madd(double a, double b, double c) {
    return a + b * c;
}

__attribute__((noinline)) double c_calls() {
    volatile double s = 0.0;
    for (double i = 1.0; i <= k_call_turns; i += 1.0)
        s = c_madd(s, i, 0.5);
    return s;
}

__attribute__((noinline, optimize("no-optimize-sibling-calls"))) double c_fib(double n) {
    if (n == 0.0)
        return 0.0;
    if (n - 1.0 == 0.0)
        return 1.0;
    return c_fib(n - 1.0) + c_fib(n - 2.0);
}

template <class Baseline>
void versus_c(benchmark::State &state, ProgramHandle_t *h, const char *result, Baseline baseline) {
    if (h == nullptr) {
        state.SkipWithError("the program did not load");
        return;
    }
    const bool was = set_direct_paths(state.range(0) != 0);
    // One untimed run of each first; both must give the same number.
    const double expected = baseline();
    if (MOXEL_Execute(h) != 0 || global_value(result) != expected) {
        state.SkipWithError("the program failed or its result differs from C's");
        MOXEL_FreeProgram(h);
        set_direct_paths(was);
        return;
    }
    double mine = 0.0, theirs = 0.0;
    paired_runs(state, h, [&] { benchmark::DoNotOptimize(baseline()); }, mine, theirs,
                bench_support::thread_cpu_clock{});
    MOXEL_FreeProgram(h);
    set_direct_paths(was);
    state.counters["vs_c"] = theirs > 0.0 ? mine / theirs : 0.0;
    state.counters["c_ms"] = 1e3 * theirs / double(state.iterations());
}

void sum(benchmark::State &state) { versus_c(state, load_loop(term::i), "s", c_sum); }
void pi_sum(benchmark::State &state) { versus_c(state, load_loop(term::inverse_square), "s", c_pi_sum); }
void do_while(benchmark::State &state) { versus_c(state, load_do_while(), "i", c_do_while); }

void calls(benchmark::State &state) {
    versus_c(state, load_calls(), "s", c_calls);
    state.counters["ns_per_call"] = benchmark::Counter(k_call_turns * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr int k_fib_n = 30;
constexpr double k_fib_calls = 2692537;  // 2 F(31) - 1

void fib(benchmark::State &state) {
    volatile double n = k_fib_n;
    versus_c(state, load_fib(k_fib_n), "r", [&] { return c_fib(n); });
    state.counters["ns_per_call"] = benchmark::Counter(k_fib_calls * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr double k_deep_stores = 1e6;
constexpr int k_lent_args = 8;

// proc down(n, a1..a8) with local x: while n > 0, down(n - 1, a1..a8);
// at the bottom x = v, then the stores. The main code calls down(depth - 1,
// m, ..., m) with a 1x4 matrix m and the global depth.
ProgramHandle_t *load_deep_stores(bool element) {
    mxb::Program p;
    const int64_t m = p.global("m", mxb::Value::matrix(1, 4, {1, 2, 3, 4}));
    const int64_t v = p.global("v", mxb::Value::matrix(1, 4, {5, 6, 7, 8}));
    const int64_t depth = p.scalar("depth", 1);
    const int64_t down = p.declare("down");
    mxb::Procedure proc;
    proc.params.push_back(mxb::Var{"n"});
    for (int k = 1; k <= k_lent_args; ++k) proc.params.push_back(mxb::Var{"a" + std::to_string(k)});
    proc.locals = {mxb::Var{"x"}};
    const int64_t x = k_lent_args + 2;
    mxb::Code &b = proc.code;
    b.line(10);
    mxb::Label bottom = b.label();
    b.push_local(1);
    b.if_(bottom);
    b.frame_proc(down);
    b.push_local(1);
    b.push_int(1);
    b.op("-");
    for (int k = 2; k <= k_lent_args + 1; ++k) b.push_local(k);
    b.call_proc();
    b.retp();
    b.bind(bottom);
    b.line(20);
    b.target_local(x);
    b.push_global(v);
    b.op("=");
    sample_programs::counted_loop(b, k_deep_stores, 21, [&](mxb::Code &l) {
        if (element) {
            l.indexed_target_local(x);
            l.push_int(2);
            l.op(OPC_op_index_close);
            l.vfor(0);
        } else {
            l.target_local(x);
            l.push_global(v);
        }
        l.op("=");
    });
    b.retp();
    p.define(down, mxb::Value::procedure_value(TYPE_PROC, k_lent_args + 1, 0, proc));
    mxb::Code &c = p.main();
    c.line(1);
    c.frame_proc(down);
    c.push_global(depth);
    c.push_int(1);
    c.op("-");
    for (int k = 0; k < k_lent_args; ++k) c.push_global(m);
    c.call_proc();
    c.end_of_code();
    return load(p);
}

// The stores 100 deep against the same stores one deep, in the same run.
void deep_stores(benchmark::State &state) {
    ProgramHandle_t *h = load_deep_stores(state.range(0) != 0);
    const bool was = set_direct_paths(state.range(1) != 0);
    const auto at_depth = [h](double depth) {
        return MOXEL_PutDouble(workspace(), depth, "depth") == 0 && MOXEL_Execute(h) == 0;
    };
    if (h == nullptr || !at_depth(100) || !at_depth(1)) {
        state.SkipWithError("the program did not load or failed");
    } else {
        double mine = 0.0, theirs = 0.0;
        bench_support::paired_calls(state, [&] { return at_depth(100); }, [&] { at_depth(1); }, mine, theirs, 1,
                                    bench_support::thread_cpu_clock{});
        state.counters["vs_shallow"] = theirs > 0.0 ? mine / theirs : 0.0;
        state.counters["ns_per_store"] = benchmark::Counter(k_deep_stores * double(state.iterations()),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    if (h != nullptr) MOXEL_FreeProgram(h);
    set_direct_paths(was);
}
BENCHMARK(deep_stores)
    ->ArgNames({"store", "direct"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

// The same loops with a stop request pending for a thread that runs no
// engine code (thread:1) or for no thread at all (thread:0), next to the
// loop without it: vs_clear is the time with the request over the time
// without (1 is the aim: the run's polls look at the list once and then
// know it holds nothing for them). loop:0 is sum, loop:1 do_while.
void foreign_stop(benchmark::State &state) {
    ProgramHandle_t *h = state.range(1) == 0 ? load_loop(term::i) : load_do_while();
    if (h == nullptr) {
        state.SkipWithError("the program did not load");
        return;
    }
    std::promise<void> release;
    std::promise<unsigned long> id;
    std::thread bystander([&] {
        id.set_value(static_cast<unsigned long>(pthread_self()));
        release.get_future().wait();
    });
    const unsigned long other = state.range(0) != 0 ? id.get_future().get() : 0;
    double mine = 0.0, theirs = 0.0;
    bench_support::paired_calls(
        state,
        [&] {
            MOXEL_RequestStop(other);
            const bool ok = MOXEL_Execute(h) == 0;
            MOXEL_ClearStop(other);
            return ok;
        },
        [&] { MOXEL_Execute(h); }, mine, theirs, 1, bench_support::thread_cpu_clock{});
    release.set_value();
    bystander.join();
    MOXEL_FreeProgram(h);
    state.counters["vs_clear"] = theirs > 0.0 ? mine / theirs : 0.0;
}
BENCHMARK(foreign_stop)
    ->ArgNames({"thread", "loop"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

#define MX_VERSUS_C(name)                                                                                      \
    BENCHMARK(name)->ArgName("direct")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)            \
        ->Repetitions(5)
MX_VERSUS_C(sum);
MX_VERSUS_C(pi_sum);
MX_VERSUS_C(do_while);
MX_VERSUS_C(fib);
MX_VERSUS_C(calls);
#undef MX_VERSUS_C

}  // namespace

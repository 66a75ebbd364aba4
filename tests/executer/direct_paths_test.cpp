// The dispatch loop's direct paths change nothing but speed: one table of
// programs, run through the embedding interface with the direct paths on
// and off, gives the same output bytes, the same error reports, the same
// run result and error number and the same final values; a stop request
// still ends every loop. Values are also checked against sums formed here.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <limits>
#include <string>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/executer/opcodes.h"
#include "kernel/include/moxel.h"
#include "kernel/platform/platform.h"
#include "tests/executer/exec_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/sample_programs.h"
#include "tests/support/deadline.h"

namespace {

using mxb::Code;
using mxb::Program;
using mxb::Value;

// What one run left behind.
struct Outcome {
    int status = -1;
    int error = 0;
    std::string out, err;
    std::vector<uint64_t> values;  // the bits of each checked global (its first element)

    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    os << "status " << o.status << ", error " << o.error << "\n--- output\n" << o.out << "\n--- errors\n" << o.err;
    for (uint64_t v : o.values) os << "\nvalue bits " << std::hex << v << std::dec;
    return os;
}

uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}

// The first element of a global, or a marker when it is no matrix.
uint64_t global_bits(WorkspaceHandle_t *ws, const std::string &name) {
    Matrix_t *m = MOXEL_GetMatrix(ws, name.c_str());
    if (m == nullptr) return 0xdeadull;
    const uint64_t b = m->data != nullptr && m->rows * m->cols >= 1 ? bits_of(m->data[0]) : 0xbeefull;
    MOXEL_FreeMatrix(m);
    return b;
}

// maxlocals: the operand stack's size when not 0; settings: changes to the
// workspace's settings before the run; elementwise: the program runs in
// element-wise mode.
Outcome run_once(const Program &p, const std::vector<std::string> &globals, bool direct, int32_t maxlocals = 0,
                 const std::function<void(workspace_state *)> &settings = {}, bool elementwise = false) {
    Outcome o;
    exec_test::RunHooks at;
    at.created = [&](WorkspaceHandle_t *ws) {
        if (maxlocals > 0) ws->ws->state->maxlocals = maxlocals;
        if (settings) settings(ws->ws->state);
    };
    at.loaded = [&](WorkspaceHandle_t *, ProgramHandle_t *h) {
        if (elementwise) MOXEL_SetElementwiseMode(h);
        MOXEL_SetError(0);
    };
    at.ended = [&](WorkspaceHandle_t *ws) {
        o.error = MOXEL_GetError();
        for (const std::string &g : globals) o.values.push_back(global_bits(ws, g));
    };
    const exec_test::Ran r = exec_test::run_through_interface(p, direct, at);
    o.status = r.status;
    o.out = r.out;
    o.err = r.err;
    return o;
}

// for i (start, stop, step) in slot 0 around body(i pushed by vfor).
void for_loop(Code &c, double start, double stop, double step, const std::function<void(Code &)> &body) {
    c.push_real(start);
    c.push_real(stop);
    c.push_real(step);
    mxb::Label exit = c.label();
    mxb::ForLoop loop = c.for_init(0, exit);
    body(c);
    c.endfor(loop);
    c.bind(exit);
}

// The end of a test program: print g and end.
void print_and_end(Code &c, int64_t g) {
    c.push_global(g);
    c.print();
    c.end_of_code();
}

// s = s <op> i over the loop, then print s.
Program accumulate(const Value &start, int opcode, double from, double to, double step) {
    Program p;
    const int64_t s = p.global("s", start);
    Code &c = p.main();
    c.file(1, 1);
    for_loop(c, from, to, step, [&](Code &b) {
        b.line(2);
        b.target_global(s);
        b.push_global(s);
        b.vfor(0);
        b.op(opcode);
        b.op(OPC_op_assign);
    });
    c.line(3);
    print_and_end(c, s);
    return p;
}

// s = s + 1/(i*i), with the product and quotient of the language.
Program pi_sum(int64_t turns) {
    Program p;
    const int64_t s = p.scalar("s", 0);
    Code &c = p.main();
    for_loop(c, 1, double(turns), 1, [&](Code &b) {
        b.line(2);
        b.target_global(s);
        b.push_global(s);
        b.push_int(1);
        b.vfor(0);
        b.vfor(0);
        b.op(OPC_op_mul);
        b.op(OPC_op_div);
        b.op(OPC_op_add);
        b.op(OPC_op_assign);
    });
    print_and_end(c, s);
    return p;
}

// Inside the loop x takes the loop counter, then a matrix, a string and the
// counter again: each assignment meets a variable of another type.
Program changing_type() {
    Program p;
    const int64_t x = p.scalar("x", 0);
    const int64_t m = p.global("m", Value::matrix(1, 2, {1.5, 2.5}));
    const int64_t t = p.global("t", Value::string("tx"));
    Code &c = p.main();
    for_loop(c, 1, 4, 1, [&](Code &b) {
        b.target_global(x);
        b.vfor(0);
        b.op(OPC_op_assign);
        b.target_global(x);
        b.push_global(m);
        b.vfor(0);
        b.op(OPC_op_add);
        b.op(OPC_op_assign);
        b.push_global(x);
        b.print();
        b.target_global(x);
        b.push_global(t);
        b.op(OPC_op_assign);
        b.target_global(x);
        b.push_string("str");
        b.op(OPC_op_assign);
        b.push_global(x);
        b.print();
        b.target_global(x);
        b.vfor(0);
        b.push_real(0.5);
        b.op(OPC_op_mul);
        b.op(OPC_op_assign);
    });
    print_and_end(c, x);
    return p;
}

// The main code "r = f(n); print r", ending the program.
void print_call(Program &p, int64_t f, int n) {
    const int64_t r = p.scalar("r", 0);
    Code &c = p.main();
    c.target_global(r);
    c.frame_proc(f);
    c.push_int(n);
    c.call_proc();
    c.op(OPC_op_assign);
    c.push_global(r);
    c.print();
    c.end_of_code();
}

// sum(n): a local accumulates 1..n; `uninit` reads the local before any
// assignment instead.
Program local_sum(int n, bool uninit) {
    Program p;
    const int64_t f = p.declare("sumto");
    mxb::Procedure proc;
    proc.params = {mxb::Var{"n"}};
    proc.locals = {mxb::Var{"a"}};
    Code &b = proc.code;
    b.line(10);
    if (!uninit) {
        b.target_local(2);
        b.push_int(0);
        b.op(OPC_op_assign);
    }
    b.push_real(1);
    b.push_local(1);
    b.push_int(1);
    mxb::Label exit = b.label();
    mxb::ForLoop loop = b.for_init(0, exit);
    b.line(11);
    b.target_local(2);
    b.push_local(2);
    b.vfor(0);
    b.op(OPC_op_add);
    b.op(OPC_op_assign);
    b.endfor(loop);
    b.bind(exit);
    b.push_local(2);
    b.retp();
    p.define(f, Value::procedure_value(TYPE_PROC, 1, 1, proc));
    print_call(p, f, n);
    return p;
}

// deep(n) calls deep(n + 1) until the call depth runs out.
Program endless_recursion() {
    Program p;
    const int64_t f = p.declare("deep");
    mxb::Procedure proc;
    proc.params = {mxb::Var{"n"}};
    Code &b = proc.code;
    b.line(20);
    b.frame_proc(f);
    b.push_local(1);
    b.push_int(1);
    b.op(OPC_op_add);
    b.call_proc();
    b.retp();
    p.define(f, Value::procedure_value(TYPE_PROC, 1, 1, proc));
    Code &c = p.main();
    c.file(1, 1);
    c.line(2);
    c.frame_proc(f);
    c.push_int(1);
    c.call_proc();
    c.print();
    c.end_of_code();
    return p;
}

Program fib(int n) {
    Program p;
    const int64_t f = sample_programs::add_fib(p);
    print_call(p, f, n);
    return p;
}

// Integer literals at the ends of their range, added and multiplied past
// them into floating point.
Program integer_overflow() {
    Program p;
    const int64_t s = p.scalar("s", 0);
    Code &c = p.main();
    c.target_global(s);
    c.push_int(2147483647);
    c.op(OPC_op_assign);
    for_loop(c, 1, 3, 1, [&](Code &b) {
        b.target_global(s);
        b.push_global(s);
        b.push_int(2147483647);
        b.op(OPC_op_add);
        b.push_int(-2147483647 - 1);
        b.op(OPC_op_sub);
        b.push_int(65536);
        b.op(OPC_op_mul);
        b.op(OPC_op_assign);
    });
    print_and_end(c, s);
    return p;
}

// if on the scalar truth of s - i, counting the true turns.
Program scalar_if(const Value &start) {
    Program p;
    const int64_t s = p.global("s", start);
    const int64_t n = p.scalar("n", 0);
    Code &c = p.main();
    for_loop(c, 1, 5, 1, [&](Code &b) {
        mxb::Label skip = b.label();
        b.push_global(s);
        b.vfor(0);
        b.op(OPC_op_sub);
        b.if_(skip);
        b.target_global(n);
        b.push_global(n);
        b.push_int(1);
        b.op(OPC_op_add);
        b.op(OPC_op_assign);
        b.bind(skip);
    });
    print_and_end(c, n);
    return p;
}

// n counts the turns of i = 1..5 on which `s <relation> i` holds (with
// `itself`, `s <relation> s`), once as a value added to n and once as the
// condition of an if.
Program count_relation(const Value &start, int opcode, bool itself = false) {
    Program p;
    const int64_t s = p.global("s", start);
    const int64_t n = p.scalar("n", 0);
    Code &c = p.main();
    c.file(1, 1);
    for_loop(c, 1, 5, 1, [&](Code &b) {
        b.line(2);
        b.target_global(n);
        b.push_global(n);
        b.push_global(s);
        if (itself)
            b.push_global(s);
        else
            b.vfor(0);
        b.op(opcode);
        b.op(OPC_op_add);
        b.op(OPC_op_assign);
        b.line(3);
        mxb::Label skip = b.label();
        b.push_global(s);
        if (itself)
            b.push_global(s);
        else
            b.vfor(0);
        b.op(opcode);
        b.if_(skip);
        b.target_global(n);
        b.push_global(n);
        b.push_int(10);
        b.op(OPC_op_add);
        b.op(OPC_op_assign);
        b.bind(skip);
    });
    c.line(4);
    print_and_end(c, n);
    return p;
}

// i = start; do while i < stop (or do until i >= stop); i = i + step; endo;
// with break out of the loop when i passes `leave` and continue (back to the
// test) on the turn where i is 2 beforehand, which skips the count.
Program do_loop(const Value &start, double stop, double step, bool until, double leave) {
    Program p;
    const int64_t i = p.global("i", start);
    const int64_t n = p.scalar("n", 0);
    Code &c = p.main();
    c.file(1, 1);
    mxb::Label again = c.label(), exit = c.label();
    c.bind(again);
    c.line(2);
    c.push_global(i);
    c.push_real(stop);
    if (until) {
        c.op(OPC_op_ge);
        c.until(exit);
    } else {
        c.op(OPC_op_lt);
        c.while_(exit);
    }
    c.line(3);
    mxb::Label no_continue = c.label(), no_break = c.label();
    c.push_global(i);
    c.push_int(2);
    c.op(OPC_op_eq);
    c.if_(no_continue);
    c.target_global(i);
    c.push_global(i);
    c.push_real(step);
    c.op(OPC_op_add);
    c.op(OPC_op_assign);
    c.goto_(again);
    c.bind(no_continue);
    c.line(4);
    c.push_global(i);
    c.push_real(leave);
    c.op(OPC_op_gt);
    c.if_(no_break);
    c.goto_(exit);
    c.bind(no_break);
    c.line(5);
    c.target_global(i);
    c.push_global(i);
    c.push_real(step);
    c.op(OPC_op_add);
    c.op(OPC_op_assign);
    c.target_global(n);
    c.push_global(n);
    c.push_int(1);
    c.op(OPC_op_add);
    c.op(OPC_op_assign);
    c.goto_(again);
    c.bind(exit);
    c.line(6);
    c.push_global(n);
    c.print();
    print_and_end(c, i);
    return p;
}

// for i (1, 10, 1) with continue on i == 3 and break once i > 7: s sums
// 1 2 4 5 6 7.
Program for_break_continue() {
    Program p;
    const int64_t s = p.scalar("s", 0);
    Code &c = p.main();
    c.push_real(1);
    c.push_real(10);
    c.push_real(1);
    mxb::Label exit = c.label();
    mxb::ForLoop loop = c.for_init(0, exit);
    mxb::Label next = c.label(), no_continue = c.label(), no_break = c.label();
    c.vfor(0);
    c.push_int(3);
    c.op(OPC_op_eq);
    c.if_(no_continue);
    c.goto_(next);
    c.bind(no_continue);
    c.vfor(0);
    c.push_int(7);
    c.op(OPC_op_gt);
    c.if_(no_break);
    c.for_break(loop);
    c.bind(no_break);
    c.target_global(s);
    c.push_global(s);
    c.vfor(0);
    c.op(OPC_op_add);
    c.op(OPC_op_assign);
    c.bind(next);
    c.endfor(loop);
    c.bind(exit);
    print_and_end(c, s);
    return p;
}

// inner(a, b, m, c) = a*m + b*c with m a matrix or a scalar; outer(x, m, y)
// has a local and calls inner twice, once with its own arguments turned
// round; the main code calls outer in a loop and prints what it returns.
Program nested_calls(const Value &m) {
    Program p;
    const int64_t inner = p.declare("inner");
    const int64_t outer = p.declare("outer");
    {
        mxb::Procedure f;
        f.params = {mxb::Var{"a"}, mxb::Var{"b"}, mxb::Var{"m"}, mxb::Var{"c"}};
        Code &b = f.code;
        b.line(20);
        b.push_local(1);
        b.push_local(3);
        b.op(OPC_op_mul);
        b.push_local(2);
        b.push_local(4);
        b.op(OPC_op_mul);
        b.op(OPC_op_add);
        b.retp();
        p.define(inner, Value::procedure_value(TYPE_PROC, 4, 1, f));
    }
    {
        mxb::Procedure f;
        f.params = {mxb::Var{"x"}, mxb::Var{"m"}, mxb::Var{"y"}};
        f.locals = {mxb::Var{"t"}};
        Code &b = f.code;
        b.line(30);
        b.target_local(4);
        b.frame_proc(inner);
        b.push_local(1);
        b.push_local(3);
        b.push_local(2);
        b.push_real(0.5);
        b.call_proc();
        b.op(OPC_op_assign);
        b.line(31);
        b.push_local(4);
        b.frame_proc(inner);
        b.push_local(3);
        b.push_local(1);
        b.push_local(2);
        b.push_local(4);
        b.call_proc();
        b.op(OPC_op_sub);
        b.retp();
        p.define(outer, Value::procedure_value(TYPE_PROC, 3, 1, f));
    }
    const int64_t mg = p.global("m", m);
    const int64_t r = p.scalar("r", 0);
    Code &c = p.main();
    c.file(1, 1);
    for_loop(c, 1, 3, 1, [&](Code &b) {
        b.line(2);
        b.target_global(r);
        b.frame_proc(outer);
        b.vfor(0);
        b.push_global(mg);
        b.push_real(1.5);
        b.call_proc();
        b.op(OPC_op_assign);
        b.push_global(r);
        b.print();
    });
    c.end_of_code();
    return p;
}

// A procedure of one parameter returning n + add.
mxb::Procedure adds(double add) {
    mxb::Procedure proc;
    proc.params = {mxb::Var{"n"}};
    Code &b = proc.code;
    b.line(40);
    b.push_local(1);
    b.push_real(add);
    b.op(OPC_op_add);
    b.retp();
    return proc;
}

// f = g, h, k by turns of i mod 3 (three procedures of one size: a freed
// block's place comes back holding another's code), each change followed by
// a call of f: r sums i + 1, i + 2 and i + 3. With `inside`, the change is
// made by a procedure the loop calls.
Program redefined_in_run(bool inside) {
    Program p;
    const int64_t f = p.declare("f"), swap = p.declare("swap");
    const int64_t choices[3] = {p.declare("k"), p.declare("g"), p.declare("h")};
    p.define(f, Value::procedure_value(TYPE_PROC, 1, 1, adds(1)));
    for (int m = 0; m < 3; ++m) p.define(choices[m], Value::procedure_value(TYPE_PROC, 1, 1, adds(m == 0 ? 3 : m)));
    // f = choices[x mod 3], x the counter or the local 1.
    auto choose = [&](Code &b, bool local) {
        mxb::Label done = b.label();
        for (int m = 0; m < 3; ++m) {
            mxb::Label other = b.label();
            if (local)
                b.push_local(1);
            else
                b.vfor(0);
            b.push_int(3);
            b.op(OPC_op_mod);
            b.push_int(m);
            b.op(OPC_op_eq);
            b.if_(other);
            b.target_global(f);
            b.push_global(choices[m]);
            b.op(OPC_op_assign);
            b.goto_(done);
            b.bind(other);
        }
        b.bind(done);
    };
    {
        mxb::Procedure proc;
        proc.params = {mxb::Var{"x"}};
        choose(proc.code, true);
        proc.code.push_int(0);
        proc.code.retp();
        p.define(swap, Value::procedure_value(TYPE_PROC, 1, 1, proc));
    }
    const int64_t r = p.scalar("r", 0), t = p.scalar("t", 0);
    Code &c = p.main();
    c.file(1, 1);
    for_loop(c, 1, 51, 1, [&](Code &b) {
        b.line(2);
        if (inside) {
            b.target_global(t);
            b.frame_proc(swap);
            b.vfor(0);
            b.call_proc();
            b.op(OPC_op_assign);
        } else {
            choose(b, false);
        }
        b.line(3);
        b.target_global(r);
        b.push_global(r);
        b.frame_proc(f);
        b.vfor(0);
        b.call_proc();
        b.op(OPC_op_add);
        b.op(OPC_op_assign);
    });
    print_and_end(c, r);
    return p;
}

// s = v + (v + (v + ...)) over `depth` pushes of the global v, deeper than
// the fused instructions' registers go.
Program deep_expression(int depth, const Value &v) {
    Program p;
    const int64_t s = p.scalar("s", 0), g = p.global("v", v);
    Code &c = p.main();
    c.file(1, 1);
    for_loop(c, 1, 3, 1, [&](Code &b) {
        b.line(2);
        b.target_global(s);
        for (int k = 0; k < depth; ++k) b.push_global(g);
        for (int k = 1; k < depth; ++k) b.op(k % 2 ? OPC_op_add : OPC_op_elem_mul);
        b.op(OPC_op_assign);
    });
    print_and_end(c, s);
    return p;
}

// s = s + i * m: a value that is no real scalar met last.
Program late_operand(const Value &m) {
    Program p;
    const int64_t s = p.scalar("s", 0), g = p.global("m", m);
    Code &c = p.main();
    c.file(1, 1);
    for_loop(c, 1, 4, 1, [&](Code &b) {
        b.line(2);
        b.target_global(s);
        b.push_global(s);
        b.vfor(0);
        b.push_global(g);
        b.op(OPC_op_mul);
        b.op(OPC_op_add);
        b.op(OPC_op_assign);
    });
    print_and_end(c, s);
    return p;
}

// s = s + 1 run from its start and, by a jump, from the middle, with a value
// pushed before the jump: both ways round the loop.
Program jump_into_a_statement() {
    Program p;
    const int64_t s = p.scalar("s", 0), t = p.scalar("t", 100), n = p.scalar("n", 0);
    Code &c = p.main();
    mxb::Label again = c.label(), mid = c.label(), done = c.label();
    c.target_global(s);
    c.push_global(t);
    c.goto_(mid);
    c.bind(again);
    c.target_global(s);
    c.push_global(s);
    c.bind(mid);
    c.push_int(1);
    c.op(OPC_op_add);
    c.op(OPC_op_assign);
    c.target_global(n);
    c.push_global(n);
    c.push_int(1);
    c.op(OPC_op_add);
    c.op(OPC_op_assign);
    c.push_global(n);
    c.push_int(5);
    c.op(OPC_op_lt);
    c.if_(done);
    c.goto_(again);
    c.bind(done);
    print_and_end(c, s);
    return p;
}

// The loop counter pushed before any loop has run (no loop table yet) and
// after one has ended (its last value).
Program counter_outside_loops(bool before) {
    Program p;
    const int64_t s = p.scalar("s", 0);
    Code &c = p.main();
    c.file(1, 1);
    if (before) {
        c.line(2);
        c.target_global(s);
        c.vfor(0);
        c.push_int(1);
        c.op(OPC_op_add);
        c.op(OPC_op_assign);
    }
    for_loop(c, 1, 3, 1, [&](Code &b) {
        b.target_global(s);
        b.push_global(s);
        b.vfor(0);
        b.op(OPC_op_add);
        b.op(OPC_op_assign);
    });
    c.line(3);
    c.target_global(s);
    c.push_global(s);
    c.vfor(0);
    c.op(OPC_op_sub);
    c.op(OPC_op_assign);
    print_and_end(c, s);
    return p;
}

struct Case {
    std::string what;
    std::function<Program()> build;
    std::vector<std::string> globals;
    int32_t maxlocals = 0;
    std::function<void(workspace_state *)> settings = {};
    bool elementwise = false;
};

const double k_missing = MOXEL_GetMissing();
const double k_inf = std::numeric_limits<double>::infinity();
const double k_nan = std::numeric_limits<double>::quiet_NaN();

std::vector<Case> cases() {
    std::vector<Case> list = {
        {"s = s + i over 1000 turns", [] { return accumulate(Value::scalar_value(0), OPC_op_add, 1, 1000, 1); }, {"s"}},
        {"s = s - i", [] { return accumulate(Value::scalar_value(0), OPC_op_sub, 1, 100, 1); }, {"s"}},
        {"s = s * i", [] { return accumulate(Value::scalar_value(1), OPC_op_mul, 1, 20, 1); }, {"s"}},
        {"s = s / i", [] { return accumulate(Value::scalar_value(1), OPC_op_div, 1, 20, 1); }, {"s"}},
        {"s = s .* i", [] { return accumulate(Value::scalar_value(3), OPC_op_elem_mul, 1, 5, 1); }, {"s"}},
        {"s = s ./ i", [] { return accumulate(Value::scalar_value(3), OPC_op_elem_div, 1, 5, 1); }, {"s"}},
        {"pi_sum", [] { return pi_sum(1000); }, {"s"}},
        {"a missing value", [] { return accumulate(Value::scalar_value(k_missing), OPC_op_add, 1, 3, 1); }, {"s"}},
        {"NaN", [] { return accumulate(Value::scalar_value(k_nan), OPC_op_add, 1, 3, 1); }, {"s"}},
        {"+inf", [] { return accumulate(Value::scalar_value(k_inf), OPC_op_sub, 1, 3, 1); }, {"s"}},
        {"-inf times", [] { return accumulate(Value::scalar_value(-k_inf), OPC_op_mul, 0, 2, 1); }, {"s"}},
        {"division by zero", [] { return accumulate(Value::scalar_value(1), OPC_op_div, -1, 1, 1); }, {"s"}},
        {"a complex scalar",
         [] { return accumulate(Value::complex_matrix(1, 1, {1}, {2}), OPC_op_add, 1, 3, 1); }, {}},
        {"a string with +", [] { return accumulate(Value::string("ab"), OPC_op_add, 1, 3, 1); }, {}},
        {"a string with - (refused)", [] { return accumulate(Value::string("ab"), OPC_op_sub, 1, 3, 1); }, {}},
        {"a string with / (refused)", [] { return accumulate(Value::string("ab"), OPC_op_div, 1, 3, 1); }, {}},
        {"a 1x1 matrix", [] { return accumulate(Value::matrix(1, 1, {5}), OPC_op_add, 1, 3, 1); }, {"s"}},
        {"a 1x1 matrix times", [] { return accumulate(Value::matrix(1, 1, {5}), OPC_op_mul, 1, 3, 1); }, {"s"}},
        {"a 2x2 matrix over", [] { return accumulate(Value::matrix(2, 2, {1, 2, 3, 4}), OPC_op_div, 1, 2, 1); }, {}},
        {"an uninitialised variable", [] { return accumulate(Value::uninitialised(), OPC_op_add, 1, 3, 1); }, {}},
        {"a variable that changes type", [] { return changing_type(); }, {}},
        {"integer overflow into floats", [] { return integer_overflow(); }, {"s"}},
        {"a fractional step", [] { return accumulate(Value::scalar_value(0), OPC_op_add, 0, 1, 0.1); }, {"s"}},
        {"a negative step", [] { return accumulate(Value::scalar_value(0), OPC_op_add, 1, -1, -0.25); }, {"s"}},
        {"a loop not entered", [] { return accumulate(Value::scalar_value(7), OPC_op_add, 1, 0, 1); }, {"s"}},
        {"a zero step (refused)", [] { return accumulate(Value::scalar_value(7), OPC_op_add, 1, 2, 0); }, {"s"}},
        {"if on scalars", [] { return scalar_if(Value::scalar_value(3)); }, {"n"}},
        {"if on NaN", [] { return scalar_if(Value::scalar_value(k_nan)); }, {"n"}},
        {"if on a 1x1 matrix", [] { return scalar_if(Value::matrix(1, 1, {2})); }, {"n"}},
        {"if on a string (refused)", [] { return scalar_if(Value::string("q")); }, {"n"}},
        {"a local accumulator", [] { return local_sum(100, false); }, {"r"}},
        {"an uninitialised local", [] { return local_sum(3, true); }, {"r"}},
        {"fib(15)", [] { return fib(15); }, {"r"}},
        {"recursion to the end of the operand stack", [] { return endless_recursion(); }, {}},
        {"recursion to the call-depth limit", [] { return endless_recursion(); }, {}, 20000},
        {"do while", [] { return do_loop(Value::scalar_value(0), 10, 1, false, 1e9); }, {"i", "n"}},
        {"do until", [] { return do_loop(Value::scalar_value(0), 10, 1, true, 1e9); }, {"i", "n"}},
        {"do while with break", [] { return do_loop(Value::scalar_value(0), 10, 1, false, 6); }, {"i", "n"}},
        {"do until with break", [] { return do_loop(Value::scalar_value(0.5), 10, 0.5, true, 6); }, {"i", "n"}},
        {"do while not entered", [] { return do_loop(Value::scalar_value(20), 10, 1, false, 1e9); }, {"i", "n"}},
        {"do while on NaN", [] { return do_loop(Value::scalar_value(k_nan), 10, 1, false, 1e9); }, {"i", "n"}},
        {"do while on a 1x1 matrix", [] { return do_loop(Value::matrix(1, 1, {4}), 10, 1, false, 1e9); }, {"n"}},
        {"do while on a string (refused)", [] { return do_loop(Value::string("w"), 10, 1, false, 1e9); }, {"n"}},
        {"do until on a 2x2 matrix (refused)",
         [] { return do_loop(Value::matrix(2, 2, {1, 2, 3, 4}), 10, 1, true, 1e9); }, {"n"}},
        {"for with break and continue", [] { return for_break_continue(); }, {"s"}},
        {"nested calls, scalar arguments", [] { return nested_calls(Value::scalar_value(2)); }, {"r"}},
        {"nested calls, a matrix argument", [] { return nested_calls(Value::matrix(1, 2, {2, -1})); }, {}},
        {"nested calls, a string argument (refused)", [] { return nested_calls(Value::string("m")); }, {}},
        {"nested calls, an uninitialised argument", [] { return nested_calls(Value::uninitialised()); }, {}},
        {"a procedure redefined in the loop", [] { return redefined_in_run(false); }, {"r"}},
        {"a procedure redefined by a procedure the loop calls", [] { return redefined_in_run(true); }, {"r", "t"}},
        {"an expression deeper than the registers", [] { return deep_expression(12, Value::scalar_value(1.5)); },
         {"s"}},
        {"an expression just within them", [] { return deep_expression(8, Value::scalar_value(-2)); }, {"s"}},
        {"a deep expression of a 1x1 matrix", [] { return deep_expression(9, Value::matrix(1, 1, {2})); }, {"s"}},
        {"a deep expression near the end of the stack", [] { return deep_expression(9, Value::scalar_value(1)); },
         {"s"}, 10},
        {"a matrix met last", [] { return late_operand(Value::matrix(1, 1, {0.5})); }, {"s"}},
        {"a 1x2 matrix met last", [] { return late_operand(Value::matrix(1, 2, {0.5, 1})); }, {}},
        {"a string met last (refused)", [] { return late_operand(Value::string("z")); }, {"s"}},
        {"a jump into the middle of a statement", [] { return jump_into_a_statement(); }, {"s", "n"}},
        {"the counter before any loop (refused)", [] { return counter_outside_loops(true); }, {"s"}},
        {"the counter after a loop", [] { return counter_outside_loops(false); }, {"s"}},
        {"pi_sum element-wise", [] { return pi_sum(100); }, {"s"}, 0, {}, true},
        {"a 1x2 matrix times, element-wise",
         [] { return accumulate(Value::matrix(1, 2, {1, 2}), OPC_op_mul, 1, 3, 1); }, {}, 0, {}, true},
        {"nested calls element-wise", [] { return nested_calls(Value::matrix(1, 2, {2, -1})); }, {}, 0, {}, true},
    };
    const std::pair<const char *, int> relations[] = {
        {"<", OPC_op_lt},   {"lt", OPC_op_lt_word}, {"<=", OPC_op_le},  {"le", OPC_op_le_word},
        {">", OPC_op_gt},   {"gt", OPC_op_gt_word}, {">=", OPC_op_ge},  {"ge", OPC_op_ge_word},
        {"==", OPC_op_eq},  {"eq", OPC_op_eq_word}, {"/=", OPC_op_ne},  {"ne", OPC_op_ne_word},
        {"!=", OPC_op_ne_bang}, {".<", OPC_op_dot_lt}, {".==", OPC_op_dot_eq}, {".>=", OPC_op_dot_ge},
    };
    const std::pair<const char *, Value> operands[] = {
        {"3", Value::scalar_value(3)},
        {"2.5", Value::scalar_value(2.5)},
        {"-0", Value::scalar_value(-0.0)},
        {"missing", Value::scalar_value(k_missing)},
        {"NaN", Value::scalar_value(k_nan)},
        {"-NaN", Value::scalar_value(-k_nan)},
        {"+inf", Value::scalar_value(k_inf)},
        {"a 1x1 matrix", Value::matrix(1, 1, {4})},
        {"a 1x2 matrix", Value::matrix(1, 2, {1, 4})},
        {"a complex scalar", Value::complex_matrix(1, 1, {3}, {1})},
        {"a string", Value::string("s")},
        {"uninitialised", Value::uninitialised()},
    };
    for (const auto &[rel, opcode] : relations)
        for (const auto &[operand, value] : operands)
            list.push_back({std::string(operand) + " " + rel + " i",
                            [v = value, op = opcode] { return count_relation(v, op); }, {"n"}});
    // Two missing values compared under each setting of their equality.
    for (const auto &[eq, ne] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}, std::pair{0.0, 0.0}})
        for (int opcode : {OPC_op_eq, OPC_op_ne, OPC_op_le, OPC_op_ge, OPC_op_lt}) {
            list.push_back({"missing relation " + std::to_string(opcode) + " missing under " + std::to_string(eq) +
                                "/" + std::to_string(ne),
                            [opcode] { return count_relation(Value::scalar_value(k_missing), opcode, true); },
                            {"n"},
                            0,
                            [eq = eq, ne = ne](workspace_state *ws) {
                                ws->missing_eq_result = eq;
                                ws->missing_ne_result = ne;
                            }});
        }
    return list;
}

TEST(DirectPaths, EveryProgramRunsTheSameBothWays) {
    for (const Case &c : cases()) {
        const Program p = c.build();
        const Outcome with = run_once(p, c.globals, true, c.maxlocals, c.settings, c.elementwise);
        const Outcome without = run_once(p, c.globals, false, c.maxlocals, c.settings, c.elementwise);
        EXPECT_EQ(with, without) << c.what;
        EXPECT_NE(with.status, -1) << c.what;
    }
}

// The values of a few rows against sums formed here in the same order.
TEST(DirectPaths, ValuesMatchSumsFormedHere) {
    auto value_of = [](const Program &p, const char *name) {
        const Outcome o = run_once(p, {name}, true);
        EXPECT_EQ(o.status, 0) << o;
        double v;
        std::memcpy(&v, &o.values.at(0), 8);
        return v;
    };
    double pi = 0, frac = 0;
    for (double i = 1; i <= 1000; i += 1) pi = pi + 1 / (i * i);
    for (double i = 0; i <= 1; i += 0.1) frac = frac + i;
    EXPECT_EQ(value_of(pi_sum(1000), "s"), pi);
    EXPECT_EQ(value_of(accumulate(Value::scalar_value(0), OPC_op_add, 1, 1000, 1), "s"), 500500.0);
    EXPECT_EQ(value_of(accumulate(Value::scalar_value(0), OPC_op_add, 0, 1, 0.1), "s"), frac);
    EXPECT_EQ(value_of(accumulate(Value::scalar_value(0), OPC_op_add, 1, -1, -0.25), "s"), 0.0);
    EXPECT_EQ(value_of(local_sum(100, false), "r"), 5050.0);
    EXPECT_EQ(value_of(fib(15), "r"), 610.0);
    // i = 1..51 (1326), and 17 turns each of + 1, + 2 and + 3 (102).
    EXPECT_EQ(value_of(redefined_in_run(false), "r"), 1428.0);
    EXPECT_EQ(value_of(redefined_in_run(true), "r"), 1428.0);
    // s = 1 + (1 .* (1 + ...)) over 12 ones, evaluated from the right: each
    // + adds one, each .* keeps the value: 1 + 6 additions.
    EXPECT_EQ(value_of(deep_expression(12, Value::scalar_value(1)), "s"), 7.0);
    EXPECT_EQ(value_of(late_operand(Value::matrix(1, 1, {0.5})), "s"), 5.0);
    // The jump's turn makes s = 100 + 1, then four turns add one each.
    EXPECT_EQ(value_of(jump_into_a_statement(), "s"), 105.0);
    // 1 + 2 + 3, then the counter's last value (4) taken away.
    EXPECT_EQ(value_of(counter_outside_loops(false), "s"), 2.0);
    double big = 2147483647;
    for (int k = 0; k < 3; ++k) big = (big + 2147483647.0 - (-2147483648.0)) * 65536.0;
    EXPECT_EQ(value_of(integer_overflow(), "s"), big);
    EXPECT_TRUE(std::isinf(value_of(accumulate(Value::scalar_value(1), OPC_op_div, -1, 1, 1), "s")));
    // Endless recursion is reported, not a crash: the operand stack runs
    // out first (57), or with a larger stack the call depth (70).
    const Outcome stack_out = run_once(endless_recursion(), {}, true);
    EXPECT_NE(stack_out.status, 0);
    EXPECT_NE(stack_out.err.find("error M0057"), std::string::npos) << stack_out.err.substr(0, 200);
    const Outcome deep = run_once(endless_recursion(), {}, true, 20000);
    EXPECT_NE(deep.status, 0);
    EXPECT_NE(deep.err.find("error M0070"), std::string::npos) << deep.err.substr(0, 200);
}

// A run of a program image (which may not load) with a watchdog that stops
// it after `budget`: whether it ended by itself, and what it left.
struct Watched {
    bool loaded = false, stopped = false;
    Outcome outcome;
};

Watched run_watched(const std::vector<uint8_t> &image, bool direct, std::chrono::milliseconds budget) {
    Watched w;
    set_direct_paths(direct);
    exec_test::Captured hooks;
    WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("direct-corrupt");
    ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
    if (h != nullptr) {
        w.loaded = true;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        const unsigned long self = static_cast<unsigned long>(plat_thread_self());
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, budget, [&] { return done; })) {
                w.stopped = true;
                MOXEL_RequestStop(self);
            }
        });
        MOXEL_SetError(0);
        w.outcome.status = MOXEL_Execute(h);
        w.outcome.error = MOXEL_GetError();
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
        watchdog.join();
        MOXEL_ClearStop(self);
        MOXEL_FreeProgram(h);
    }
    w.outcome.out = hooks.output();
    w.outcome.err = hooks.error();
    MOXEL_FreeWorkspace(ws);
    set_direct_paths(true);
    return w;
}

// Programs of the table with bytes of their images changed at random (a
// fixed seed): whatever loads runs without a fault both ways, and where both
// ways end by themselves they end alike. The mutants reach code no builder
// writes: jumps into operands, operands out of range, unknown opcodes.
TEST(DirectPaths, CorruptedProgramsRunTheSameBothWays) {
    const std::vector<std::function<Program()>> bases = {
        [] { return pi_sum(20); },
        [] { return fib(8); },
        [] { return do_loop(Value::scalar_value(0), 6, 1, false, 4); },
        [] { return nested_calls(Value::scalar_value(2)); },
        [] { return redefined_in_run(true); },
        [] { return jump_into_a_statement(); },
    };
    std::mt19937_64 next(20261219);
    int compared = 0;
    for (const auto &build : bases) {
        const std::vector<uint8_t> image = build().image();
        for (int k = 0; k < 150; ++k) {
            std::vector<uint8_t> mutant = image;
            const int flips = 1 + int(next() % 3);
            for (int f = 0; f < flips; ++f) {
                // Past the file head, mostly in the code and the globals.
                const size_t at = 40 + size_t(next() % (mutant.size() - 40));
                mutant[at] ^= uint8_t(1u << (next() % 8));
            }
            const Watched with = run_watched(mutant, true, std::chrono::milliseconds(1000));
            const Watched without = run_watched(mutant, false, std::chrono::milliseconds(1000));
            ASSERT_EQ(with.loaded, without.loaded);
            if (!with.loaded || with.stopped || without.stopped) continue;
            EXPECT_EQ(with.outcome, without.outcome) << "mutant " << k;
            ++compared;
        }
    }
    // A good share of the mutants load and end: the comparison is not empty.
    EXPECT_GT(compared, 100);
}

// r = f(1) with f(n) = n + add, defined by the program.
Program call_of_f(double add) {
    Program p;
    const int64_t f = p.declare("f");
    mxb::Procedure proc;
    proc.params = {mxb::Var{"n"}};
    Code &b = proc.code;
    b.push_local(1);
    b.push_real(add);
    b.op(OPC_op_add);
    b.retp();
    p.define(f, Value::procedure_value(TYPE_PROC, 1, 1, proc));
    print_call(p, f, 1);
    return p;
}

// A procedure redefined by a second program loaded into the workspace
// between runs: the runs that follow call its new code, both ways (the
// first program's own runs are refused from then on: its globals are gone).
TEST(DirectPaths, ARedefinedProcedureRunsItsNewCodeBothWays) {
    std::vector<Outcome> seen;
    for (bool direct : {true, false}) {
        set_direct_paths(direct);
        exec_test::Captured hooks;
        Outcome o;
        WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("direct-redefined");
        const std::vector<uint8_t> first = call_of_f(1).image(), second = call_of_f(100).image();
        ProgramHandle_t *a = MOXEL_LoadProgramFromMemory(ws, first.data(), first.size());
        ASSERT_NE(a, nullptr);
        o.status = MOXEL_Execute(a);
        o.values.push_back(global_bits(ws, "r"));
        ProgramHandle_t *b = MOXEL_LoadProgramFromMemory(ws, second.data(), second.size());
        ASSERT_NE(b, nullptr);
        o.status += 10 * MOXEL_Execute(b);
        o.values.push_back(global_bits(ws, "r"));
        o.status += 100 * MOXEL_Execute(b);
        o.values.push_back(global_bits(ws, "r"));
        EXPECT_EQ(MOXEL_Execute(a), 496);
        MOXEL_FreeProgram(b);
        MOXEL_FreeProgram(a);
        MOXEL_FreeWorkspace(ws);
        o.out = hooks.output();
        o.err = hooks.error();
        seen.push_back(o);
    }
    set_direct_paths(true);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0].status, 0) << seen[0];
    EXPECT_EQ(seen[0].values, (std::vector<uint64_t>{bits_of(2), bits_of(101), bits_of(101)})) << seen[0];
}

// The lines a debugger's single step stops on (each change of the current
// line), with the direct paths on and off: the step never takes them, so
// both are the lines of the program in the order it runs them.
TEST(DirectPaths, SingleSteppingStopsOnTheSameLinesBothWays) {
    const Program p = do_loop(Value::scalar_value(0), 4, 1, false, 1e9);
    std::vector<std::vector<int32_t>> seen;
    for (bool direct : {true, false}) {
        set_direct_paths(direct);
        exec_test::Captured hooks;
        exec_test::Loaded l(p);
        std::vector<int32_t> lines;
        EXPECT_EQ(l.step_all(0, [&](const exec_state &es) {
            if (lines.empty() || lines.back() != es.line) lines.push_back(es.line);
        }), 0);
        seen.push_back(lines);
    }
    set_direct_paths(true);
    EXPECT_EQ(seen[0], seen[1]);
    // Turns with i = 0, 1, 2 (continue), 3, then the test that ends it.
    EXPECT_EQ(seen[0], (std::vector<int32_t>{1, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 2, 3, 4, 5, 2, 6}));
}

// Programs that never end by themselves.
std::vector<std::pair<const char *, Program>> endless_loops() {
    std::vector<std::pair<const char *, Program>> loops;
    loops.emplace_back("for loop of scalar additions",
                       accumulate(Value::scalar_value(0), OPC_op_add, 1, 1e300, 1));
    {
        Program p;
        const int64_t s = p.scalar("s", 0);
        Code &c = p.main();
        for_loop(c, 1, 1e300, 1, [&](Code &b) {
            b.push_global(s);
            b.vfor(0);
            b.op(OPC_op_add);
            mxb::Label next = b.label();
            b.if_(next);
            b.bind(next);
        });
        c.end_of_code();
        (void)s;
        loops.emplace_back("for loop without assignments", std::move(p));
    }
    {
        Program p;
        const int64_t s = p.scalar("s", 0);
        Code &c = p.main();
        mxb::Label again = c.label();
        c.bind(again);
        c.target_global(s);
        c.push_global(s);
        c.push_int(1);
        c.op(OPC_op_add);
        c.op(OPC_op_assign);
        c.goto_(again);
        c.end_of_code();
        loops.emplace_back("goto loop of scalar additions", std::move(p));
    }
    loops.emplace_back("a local loop in a procedure", local_sum(2000000000, false));
    loops.emplace_back("do while loop", do_loop(Value::scalar_value(0), 1e300, 1, false, 1e301));
    {
        Program p;
        const int64_t f = p.declare("f");
        mxb::Procedure proc;
        proc.params = {mxb::Var{"a"}, mxb::Var{"b"}};
        Code &b = proc.code;
        b.push_local(1);
        b.push_local(2);
        b.op(OPC_op_lt);
        b.retp();
        p.define(f, Value::procedure_value(TYPE_PROC, 2, 1, proc));
        const int64_t r = p.scalar("r", 0);
        Code &c = p.main();
        for_loop(c, 1, 1e300, 1, [&](Code &l) {
            l.target_global(r);
            l.frame_proc(f);
            l.vfor(0);
            l.push_global(r);
            l.call_proc();
            l.op(OPC_op_assign);
        });
        c.end_of_code();
        loops.emplace_back("calls in a loop", std::move(p));
    }
    return loops;
}

TEST(DirectPaths, AStopRequestEndsEveryLoopBothWays) {
    exec_test::init_engine_once();
    for (auto &[what, p] : endless_loops()) {
        for (bool direct : {true, false}) {
            std::promise<uint64_t> id;
            auto started = id.get_future();
            std::promise<void> go;
            auto done = std::async(std::launch::async, [&, &p = p, direct] {
                set_direct_paths(direct);
                WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("direct-stop");
                const std::vector<uint8_t> image = p.image();
                ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
                id.set_value(plat_thread_self());
                const int status = h != nullptr ? MOXEL_Execute(h) : -1;
                if (h != nullptr) MOXEL_FreeProgram(h);
                MOXEL_FreeWorkspace(ws);
                return status;
            });
            const uint64_t thread = started.get();
            // Let the loop run a while first.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(MOXEL_RequestStop(static_cast<unsigned long>(thread)), 0);
            if (done.wait_for(test_deadline::HANG) != std::future_status::ready) {
                ADD_FAILURE() << what << ": the run did not stop";
                std::abort();
            }
            EXPECT_EQ(done.get(), ERR_USER_INTERRUPT) << what << (direct ? " (direct)" : " (handlers)");
        }
    }
    set_direct_paths(true);
}

}  // namespace

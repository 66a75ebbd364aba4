// Calls the fast code makes leave part of the frame protocol undone until a
// handler, the loop or a report is about to see the run's state. Programs
// that make such calls and then let those see it run the same with the
// direct paths on and off (same output bytes, reports, result and values),
// and give the values worked out here: an error deep in a recursion with its
// stack trace, a call handler failing deep in a chain of such frames, a
// stop request inside a recursion, loop tables and gosub returns around
// procedures that run handlers, and the lines a single step visits through
// calls and returns.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/executer/opcodes.h"
#include "kernel/include/moxel.h"
#include "kernel/platform/platform.h"
#include "tests/executer/exec_fixture.h"
#include "tests/support/deadline.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

using mxb::Code;
using mxb::Label;
using mxb::Procedure;
using mxb::Program;
using mxb::Value;
using mxb::Var;

struct Outcome {
    int status = -1;
    std::string out, err;
    std::vector<double> values;  // the checked globals' first elements

    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    os << "status " << o.status << "\n--- output\n" << o.out << "\n--- errors\n" << o.err;
    for (double v : o.values) os << "\nvalue " << v;
    return os;
}

double global_number(WorkspaceHandle_t *ws, const std::string &name) {
    Matrix_t *m = MOXEL_GetMatrix(ws, name.c_str());
    if (m == nullptr) return -1e300;
    const double v = m->data != nullptr && m->rows * m->cols >= 1 ? m->data[0] : -2e300;
    MOXEL_FreeMatrix(m);
    return v;
}

// "error Mnnnn", as reports name an error.
std::string error_code(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "error M%04d", number);
    return text;
}

// One run of the program in a workspace of its own.
Outcome run_once(const Program &p, const std::vector<std::string> &globals, bool direct) {
    Outcome o;
    exec_test::RunHooks at;
    at.ended = [&](WorkspaceHandle_t *ws) {
        for (const std::string &g : globals) o.values.push_back(global_number(ws, g));
    };
    const exec_test::Ran r = exec_test::run_through_interface(p, direct, at);
    o.status = r.status;
    o.out = r.out;
    o.err = r.err;
    return o;
}

// Both ways; the outcome, once they agree.
Outcome both_ways(const Program &p, const std::vector<std::string> &globals) {
    const Outcome fast = run_once(p, globals, true);
    const Outcome handlers = run_once(p, globals, false);
    EXPECT_EQ(fast, handlers);
    return fast;
}

// if n == 0 jumps to `zero`: the value n itself, a fused condition.
void if_zero(Code &c, Label zero) {
    c.push_local(1);
    c.if_(zero);
}

// The frame, n - 1 and the call of f: a fused argument.
void call_minus_one(Code &c, int64_t f) {
    c.frame_proc(f);
    c.push_local(1);
    c.push_int(1);
    c.op("-");
    c.call_proc();
}

// A recursion in "deep.mx": f(n) starts on line 10, calls f(n - 1) on line
// 11 and gives `step` of that back; at n = 0 it runs `bottom` (which writes
// its own line records). Main calls f(argument) on line 2 into the global
// r, inside a loop of `turns` (a loop table at depth 0; none at 0 turns),
// and prints r on line 3 if asked.
struct Recursion {
    std::function<void(Program &, Code &)> bottom;
    std::function<void(Code &)> step = [](Code &b) {
        b.push_int(1);
        b.op("+");
    };
    int64_t argument = 4;
    int64_t turns = 2;
    bool print = true;

    Program build() const {
        Program p;
        p.used_source("deep.mx");
        const int64_t f = p.declare("f");
        const int64_t r = p.scalar("r", 0);
        Procedure proc;
        proc.params = {Var{"n"}};
        Code &b = proc.code;
        const Label zero = b.label();
        b.file(1, 10);
        if_zero(b, zero);
        b.line(11);
        call_minus_one(b, f);
        step(b);
        b.retp();
        b.bind(zero);
        bottom(p, b);
        p.define(f, Value::procedure_value(TYPE_PROC, 1, 1, proc));
        Code &c = p.main();
        c.file(1, 1);
        Label exit;
        mxb::ForLoop loop{};
        if (turns > 0) {
            c.push_int(1);
            c.push_int(turns);
            c.push_int(1);
            exit = c.label();
            loop = c.for_init(0, exit);
        }
        c.line(2);
        c.target_global(r);
        c.frame_proc(f);
        c.push_int(argument);
        c.call_proc();
        c.op("=");
        if (turns > 0) {
            c.endfor(loop);
            c.bind(exit);
        }
        if (print) {
            c.line(3);
            c.push_global(r);
            c.print();
        }
        c.end_of_code();
        return p;
    }
};

// f(n) = f(n - 1) + 1, called twice with 4; at n = 0 line 12 runs `bottom`.
Program recursion(const std::function<void(Program &, Code &)> &bottom) {
    Recursion r;
    r.bottom = [&bottom](Program &p, Code &b) {
        b.line(12);
        bottom(p, b);
    };
    return r.build();
}

// The stack trace of an error at f(0), line 12: four calls of f from line
// 11 and the first from main's line 2.
const char *const k_trace =
    "Currently active call: f [12] deep.mx\n"
    "Stack trace:\n"
    "   f called from deep.mx, line 11\n"
    "   f called from deep.mx, line 11\n"
    "   f called from deep.mx, line 11\n"
    "   f called from deep.mx, line 11\n"
    "   f called from deep.mx, line 2\n";

TEST(LeanFrames, AnErrorDeepInARecursionReportsItsLineAndTheCallers) {
    // f(0) pushes an uninitialised global: "Variable not initialized" at
    // line 12.
    const Program p = recursion([](Program &prog, Code &b) {
        b.push_global(prog.uninitialised("y"));
        b.retp();
    });
    const Outcome o = both_ways(p, {"r"});
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("deep.mx(12) : " + error_code(ERR_NOT_INITIALIZED)), std::string::npos) << o;
    EXPECT_NE(o.err.find(k_trace), std::string::npos) << o;
    EXPECT_EQ(o.out, "");
}

TEST(LeanFrames, ACallHandlerFailingDeepInTheChainUnwindsIt) {
    // f(0) calls g(n) with two arguments: the call handler enters g's frame
    // before it finds the count wrong (at line 12); the frames
    // above the loop, written late, unwind with nothing lost (the sanitizer
    // sees every block freed).
    const Program p = recursion([](Program &prog, Code &b) {
        const int64_t g = prog.declare("g");
        Procedure one;
        one.params = {Var{"x"}};
        one.code.push_local(1);
        one.code.retp();
        prog.define(g, Value::procedure_value(TYPE_PROC, 1, 1, one));
        b.frame_proc(g);
        b.push_int(1);
        b.push_int(2);
        b.call_proc();
        b.retp();
    });
    const Outcome o = both_ways(p, {"r"});
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("deep.mx(12) : " + error_code(ERR_WRONG_PARAMETER_COUNT)), std::string::npos) << o;
    EXPECT_NE(o.err.find("   f called from deep.mx, line 2\n"), std::string::npos) << o;
}

TEST(LeanFrames, TheRecursionGivesItsValueBothWays) {
    // f(4) = 4 with f(0) = 0; printed after the loop.
    const Program p = recursion([](Program &, Code &b) {
        b.push_int(0);
        b.retp();
    });
    const Outcome o = both_ways(p, {"r"});
    EXPECT_EQ(o.status, 0) << o;
    EXPECT_EQ(o.values, std::vector<double>{4});
    EXPECT_NE(o.out.find("4.0000000"), std::string::npos) << o;
}

// The output hook of the stopped run: the text captured as usual, and the
// first text tells the test that the run has reached the bottom.
std::atomic<std::promise<void> *> bottom_reached{nullptr};
void output_at_the_bottom(const char *text) {
    exec_test::capture_output(text);
    if (std::promise<void> *p = bottom_reached.exchange(nullptr)) p->set_value();
}

TEST(LeanFrames, AStopRequestInsideARecursionEndsTheRunAndLeavesTheWorkspaceWhole) {
    // f(0) prints on line 12 and then loops there for ever, twenty calls
    // deep and inside main's loop: the stop, asked once the print is seen,
    // ends it there, both ways alike, and the workspace runs the next
    // program as if nothing had happened.
    Recursion loops_at_the_bottom;
    loops_at_the_bottom.step = [](Code &) {};
    loops_at_the_bottom.bottom = [](Program &, Code &b) {
        b.line(12);
        b.push_string("at the bottom\n");
        b.print();
        const Label again = b.label();
        b.bind(again);
        b.goto_(again);
    };
    loops_at_the_bottom.argument = 20;
    loops_at_the_bottom.turns = 3;
    loops_at_the_bottom.print = false;
    const Program endless = loops_at_the_bottom.build();
    const Program after = recursion([](Program &, Code &b) {
        b.push_int(0);
        b.retp();
    });
    exec_test::init_engine_once();
    std::vector<Outcome> seen;
    for (bool direct : {true, false}) {
        std::promise<uint64_t> id;
        auto started = id.get_future();
        std::promise<void> printed;
        auto at_bottom = printed.get_future();
        bottom_reached.store(&printed);
        auto done = std::async(std::launch::async, [&, direct] {
            set_direct_paths(direct);
            exec_test::Captured hooks;
            MOXEL_SetOutputHook(output_at_the_bottom);
            Outcome o;
            WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("lean-stop");
            const std::vector<uint8_t> image = endless.image(), next = after.image();
            ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
            id.set_value(plat_thread_self());
            o.status = h != nullptr ? MOXEL_Execute(h) : -1;
            if (h != nullptr) MOXEL_FreeProgram(h);
            ProgramHandle_t *n = MOXEL_LoadProgramFromMemory(ws, next.data(), next.size());
            o.values.push_back(n != nullptr ? MOXEL_Execute(n) : -1);
            o.values.push_back(global_number(ws, "r"));
            if (n != nullptr) MOXEL_FreeProgram(n);
            MOXEL_FreeWorkspace(ws);
            o.out = hooks.output();
            o.err = hooks.error();
            set_direct_paths(true);
            return o;
        });
        const uint64_t thread = started.get();
        if (at_bottom.wait_for(test_deadline::HANG) != std::future_status::ready) {
            ADD_FAILURE() << "the recursion never reached its bottom";
            std::abort();
        }
        EXPECT_EQ(MOXEL_RequestStop(static_cast<unsigned long>(thread)), 0);
        if (done.wait_for(test_deadline::HANG) != std::future_status::ready) {
            ADD_FAILURE() << "the run did not stop";
            std::abort();
        }
        seen.push_back(done.get());
        MOXEL_ClearStop(static_cast<unsigned long>(thread));
    }
    // The stop lands on line 12 either way: in the loop, or in the print's
    // own poll, which ends the printed line first. The next run ends
    // normally with f(4) = 4, and prints it.
    const std::string in_loop = "at the bottom\n\n<Break in line 12>\n       4.0000000 ",
                      in_print = "at the bottom\n\n\n<Break in line 12>\n       4.0000000 ";
    for (const Outcome &o : seen) {
        EXPECT_EQ(o.status, ERR_USER_INTERRUPT) << o;
        EXPECT_TRUE(o.out == in_loop || o.out == in_print) << o;
        EXPECT_EQ(o.err, seen[0].err);
        EXPECT_EQ(o.values, (std::vector<double>{0, 4})) << o;
    }
}

TEST(LeanFrames, LoopTablesAndGosubsAroundProceduresThatRunHandlers) {
    // for i (1, 3, 1): gosub sub; s = s + 100 * i; endfor; with
    //   sub: s = s + g(i); return;
    //   g(n): t = 0; for j (1, n, 1); t = t + h(j); endfor; retp(t);
    //   h(k) = 2 * k.
    // g's loop start is a handler: the frames above main's loop and gosub
    // are written there, and g's return gives main its loop and gosub back.
    // g(n) = n (n + 1): s = 2 + 6 + 12 + 600 = 620.
    Program p;
    p.used_source("loops.mx");
    const int64_t g = p.declare("g"), h = p.declare("h");
    const int64_t s = p.scalar("s", 0);
    {
        Procedure proc;
        proc.params = {Var{"k"}};
        proc.code.file(1, 20);
        proc.code.push_int(2);
        proc.code.push_local(1);
        proc.code.op("*");
        proc.code.retp();
        p.define(h, Value::procedure_value(TYPE_PROC, 1, 1, proc));
    }
    {
        Procedure proc;
        proc.params = {Var{"n"}};
        proc.locals = {Var{"t"}};
        Code &b = proc.code;
        b.file(1, 10);
        b.target_local(2);
        b.push_int(0);
        b.op("=");
        b.push_int(1);
        b.push_local(1);
        b.push_int(1);
        const Label exit = b.label();
        const mxb::ForLoop loop = b.for_init(0, exit);
        b.line(11);
        b.target_local(2);
        b.push_local(2);
        b.frame_proc(h);
        b.vfor(0);
        b.call_proc();
        b.op("+");
        b.op("=");
        b.endfor(loop);
        b.bind(exit);
        b.line(12);
        b.push_local(2);
        b.retp();
        p.define(g, Value::procedure_value(TYPE_PROC, 1, 1, proc));
    }
    Code &c = p.main();
    const Label sub = c.label(), done = c.label();
    c.file(1, 1);
    c.push_int(1);
    c.push_int(3);
    c.push_int(1);
    const Label exit = c.label();
    const mxb::ForLoop loop = c.for_init(0, exit);
    c.line(2);
    c.gosub(sub);
    c.line(3);
    c.target_global(s);
    c.push_global(s);
    c.push_int(100);
    c.vfor(0);
    c.op("*");
    c.op("+");
    c.op("=");
    c.endfor(loop);
    c.bind(exit);
    c.line(4);
    c.push_global(s);
    c.print();
    c.goto_(done);
    c.bind(sub);
    c.line(5);
    c.target_global(s);
    c.push_global(s);
    c.frame_proc(g);
    c.vfor(0);
    c.call_proc();
    c.op("+");
    c.op("=");
    c.return_();
    c.bind(done);
    c.end_of_code();
    const Outcome o = both_ways(p, {"s"});
    EXPECT_EQ(o.status, 0) << o;
    EXPECT_EQ(o.values, std::vector<double>{620});
    EXPECT_NE(o.out.find("620.00000"), std::string::npos) << o;
}

TEST(LeanFrames, SingleSteppingGoesIntoAndOutOfCallsLineByLine) {
    // main: r = f(2) on line 2, print on line 3; f(n) starts at line 10 and
    // calls itself on line 11 (f(0) returns on line 12). A return leaves
    // the line where the callee left it until the caller's next line
    // record; the call enters with the caller's line until f's own.
    Recursion adds_n;
    adds_n.step = [](Code &b) {
        b.push_local(1);
        b.op("+");
    };
    adds_n.bottom = [](Program &, Code &b) {
        b.line(12);
        b.push_int(0);
        b.retp();
    };
    adds_n.argument = 2;
    adds_n.turns = 0;
    const Program p = adds_n.build();
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {0, 1}, {0, 2}, {1, 2}, {1, 10}, {1, 11}, {2, 11}, {2, 10}, {2, 11},
        {3, 11}, {3, 10}, {3, 12}, {2, 12}, {1, 12}, {0, 12}, {0, 3},
    };
    for (bool direct : {true, false}) {
        set_direct_paths(direct);
        exec_test::Captured hooks;
        exec_test::Loaded l(p);
        std::vector<std::pair<int32_t, int32_t>> visited;
        EXPECT_EQ(l.step_all(0, [&](const exec_state &es) {
            const std::pair<int32_t, int32_t> at{es.call_depth, es.line};
            if (visited.empty() || visited.back() != at) visited.push_back(at);
        }), 0);
        EXPECT_EQ(visited, expected) << (direct ? "direct paths on" : "handlers only");
    }
    set_direct_paths(true);
    // The normal run gives the value the steps give: f(2) = 2 + 1 + 0.
    const Outcome o = both_ways(p, {"r"});
    EXPECT_EQ(o.status, 0) << o;
    EXPECT_EQ(o.values, std::vector<double>{3});
}

}  // namespace

// Procedure calls and returns, control flow and the symbol-access built-ins,
// run end to end on builder-made programs.
#include <cmath>
#include <string>
#include <vector>

#include "kernel/executer/exec.h"
#include "tests/executer/exec_fixture.h"
#include "tests/support/sample_programs.h"

namespace {

using exec_test::Loaded;
using mxb::Code;
using mxb::Label;
using mxb::Procedure;
using mxb::Program;
using mxb::Value;
using mxb::Var;

using exec_test::Captured;

double scalar_of(const matdesc *v) {
    if (v == nullptr) return NAN;
    if (md_type(v->flags) == TYPE_SCALAR) return v->scalar;
    return v->data != nullptr ? v->data[0] : NAN;
}

// x = x op 1 for a global x ("+" or "-").
void step_by_one(Code &c, int64_t x, const char *op) {
    c.target_global(x);
    c.push_global(x);
    c.push_int(1);
    c.op(op);
    c.op("=");
}
void increment(Code &c, int64_t x) { step_by_one(c, x, "+"); }
void decrement(Code &c, int64_t x) { step_by_one(c, x, "-"); }

// x = k for a global x.
void store_int(Code &c, int64_t x, int32_t k) {
    c.target_global(x);
    c.push_int(k);
    c.op("=");
}


TEST(Calls, RecursiveFibonacci) {
    Program p;
    const int64_t fib = sample_programs::add_fib(p);
    const int64_t r = p.scalar("r", 0);
    Code &c = p.main();
    c.target_global(r);
    c.frame_proc(fib);
    c.push_int(20);
    c.call_proc();
    c.op("=");
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.load_status, 0);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.top, 0);
    EXPECT_EQ(scalar_of(run.global("r")), 6765.0);  // F(20), the closed form's value
}

// A procedure with a local a = g returning a, g and a: the local's block
// goes to the first, the global and the second a get their own copies.
TEST(Calls, ReturnedLocalsAndGlobalsOwnTheirBlocks) {
    Program p;
    const int64_t g = p.global("g", Value::matrix(1, 2, {3, 4}));
    const int64_t proc = p.declare("three");
    Procedure f;
    f.locals = {Var{"a"}};
    Code &c = f.code;
    c.target_local(1);
    c.push_global(g);
    c.op("=");
    c.push_local(1);
    c.push_global(g);
    c.push_local(1);
    c.retp();
    p.define(proc, Value::procedure_value(TYPE_PROC, 0, 3, f));
    p.main().frame_proc(proc);
    p.main().call_proc();
    p.main().end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.top, 3);
    const matdesc *global = run.global("g");
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const matdesc &v = run.stack[i];
        EXPECT_EQ(md_state(v.flags), STATE_TEMP);
        ASSERT_NE(v.data, nullptr);
        EXPECT_NE(v.data, global->data);
        EXPECT_EQ(v.data[0], 3.0);
        EXPECT_EQ(v.data[1], 4.0);
    }
    EXPECT_NE(run.stack[1].data, run.stack[3].data);
    EXPECT_NE(run.stack[1].data, run.stack[2].data);
}

// Two returns into two targets through the stack: a swap procedure.
TEST(Calls, MultipleReturnsFollowTheirOrder) {
    Program p;
    const int64_t proc = p.declare("swap");
    Procedure f;
    f.params = {Var{"x"}, Var{"y"}};
    f.code.push_local(2);
    f.code.push_local(1);
    f.code.retp();
    p.define(proc, Value::procedure_value(TYPE_PROC, 2, 2, f));
    const int64_t a = p.scalar("a", 0), b = p.scalar("b", 0);
    Code &c = p.main();
    c.frame_proc(proc);
    c.push_string("left");
    c.push_int(7);
    c.call_proc();
    c.target_global(a);
    c.op("pop");
    c.target_global(b);
    c.op("pop");
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    EXPECT_EQ(run.top, 0);
    EXPECT_EQ(run.global("b")->scalar, 7.0);  // the first value returned is the last popped
    ASSERT_EQ(md_type(run.global("a")->flags), TYPE_STRING);
    EXPECT_STREQ(reinterpret_cast<const char *>(run.global("a")->data), "left");
}

struct FailureCase {
    const char *name;
    int32_t nparams, nreturns;
    int32_t args;        // integer arguments pushed
    int32_t returned;    // integers returned by retp
    bool typed_string;   // one string argument for a typed matrix parameter
    int32_t status;
    const char *error_text;  // part of the report, or ""
};

TEST(Calls, CallAndReturnFailures) {
    const FailureCase cases[] = {
        {"too few returns", 0, 2, 0, 1, false, -168, ""},
        {"too many returns", 0, 1, 0, 2, false, -168, ""},
        {"one argument too many", 1, 0, 2, 0, false, -159, ""},
        {"typed parameter", 1, 0, 0, 0, true, -1,
         "error M0165 : 'Argument 1, found STRING   , expected MATRIX   ' : Type mismatch or missing arguments"},
    };
    for (const FailureCase &k : cases) {
        SCOPED_TRACE(k.name);
        Captured hooks;
        Program p;
        const int64_t proc = p.declare("p");
        Procedure f;
        for (int i = 0; i < k.nparams; ++i) f.params.push_back(Var{"v" + std::to_string(i), TYPE_MATRIX, k.typed_string});
        for (int i = 0; i < k.returned; ++i) f.code.push_int(i);
        f.code.retp();
        p.define(proc, Value::procedure_value(TYPE_PROC, k.nparams, k.nreturns, f));
        Code &c = p.main();
        c.file(1, 5);
        c.frame_proc(proc);
        if (k.typed_string) c.push_string("text");
        for (int i = 0; i < k.args; ++i) c.push_int(i);
        c.call_proc();
        c.end_of_code();
        Loaded run(p);
        EXPECT_EQ(run.run(), 1);
        EXPECT_EQ(run.top, k.status);
        EXPECT_NE(hooks.error().find(k.error_text), std::string::npos) << hooks.error();
    }
}

TEST(Calls, UndefinedProcedureReports293Once) {
    Captured hooks;
    Program p;
    const int64_t proc = p.global("nowhere", Value::declared_procedure(TYPE_PROC, 0, 0));
    p.main().frame_proc(proc);
    p.main().call_proc();
    p.main().end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 1);
    EXPECT_EQ(run.top, -1);
    EXPECT_NE(hooks.error().find("error M0293"), std::string::npos);
    EXPECT_EQ(hooks.error().find("M0293"), hooks.error().rfind("M0293"));
}

// callit(ptr, x) calls the procedure whose item offset ptr holds with x.
TEST(Calls, CallsThroughAProcedurePointer) {
    Program p;
    const int64_t fib = sample_programs::add_fib(p);
    const int64_t callit = p.declare("callit");
    Procedure f;
    f.params = {Var{"ptr"}, Var{"x"}};
    f.code.word(1373);
    f.code.word(1);
    f.code.push_local(2);
    f.code.call_proc();
    f.code.retp();
    p.define(callit, Value::procedure_value(TYPE_PROC, 2, 1, f));
    for (const auto &[pointer, status] : {std::pair<double, int32_t>{double(fib), 0}, {57.0, -169}}) {
        SCOPED_TRACE(pointer);
        Program q = p;
        Code &c = q.main();
        c.frame_proc(callit);
        c.push_real(pointer);
        c.push_int(10);
        c.call_proc();
        c.end_of_code();
        Loaded run(q);
        EXPECT_EQ(run.run(), status == 0 ? 0 : 1);
        if (status == 0) {
            ASSERT_EQ(run.top, 1);
            EXPECT_EQ(run.stack[1].scalar, 55.0);  // F(10)
        } else {
            EXPECT_EQ(run.top, status);
        }
    }
}

// r() lowers n and calls itself while n is not zero: n levels of calls.
TEST(Calls, DepthLimitIs4096Calls) {
    for (const auto &[levels, status] : {std::pair<int, int32_t>{4096, 0}, {4097, -70}}) {
        SCOPED_TRACE(levels);
        Program p;
        const int64_t n = p.scalar("n", levels);
        const int64_t r = p.declare("r");
        Procedure f;
        Code &c = f.code;
        Label done = c.label();
        decrement(c, n);
        c.push_global(n);
        c.if_(done);
        c.frame_proc(r);
        c.call_proc();
        c.bind(done);
        c.retp();
        p.define(r, Value::procedure_value(TYPE_PROC, 0, 0, f));
        p.main().frame_proc(r);
        p.main().call_proc();
        p.main().end_of_code();
        Loaded run(p);
        EXPECT_EQ(run.run(), status == 0 ? 0 : 1);
        EXPECT_EQ(run.top, status);
    }
}

TEST(Control, GosubNestsTo999) {
    Captured hooks;
    Program p;
    Code &c = p.main();
    Label again = c.label();
    c.bind(again);
    c.gosub(again);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 1);
    EXPECT_NE(hooks.error().find("error M0102"), std::string::npos) << hooks.error();
}

TEST(Control, GosubReturnsAfterItsCall) {
    Program p;
    const int64_t x = p.scalar("x", 0);
    Code &c = p.main();
    Label sub = c.label(), out = c.label();
    c.gosub(sub);
    c.gosub(sub);
    c.goto_(out);
    c.bind(sub);
    increment(c, x);
    c.return_();
    c.bind(out);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(scalar_of(run.global("x")), 2.0);
}

// for i = start to stop step s: count the turns and keep the last counter.
struct LoopCase {
    double start, stop, step;
    double turns, last;
};

TEST(Control, ForLoopsCountWithTheRunningSum) {
    // 0 to 1 by 0.1: the sum after ten additions is 0.9999999999999999
    // (binary 0.1 rounds low), so an eleventh turn runs.
    double sum = 0;
    for (int i = 0; i < 10; ++i) sum += 0.1;
    const LoopCase cases[] = {
        {0, 1, 0.1, 11, sum},
        {1, 0, 1, 0, 0},
        {3, 1, -1, 3, 1},
    };
    for (const LoopCase &k : cases) {
        SCOPED_TRACE(k.start);
        Program p;
        const int64_t turns = p.scalar("turns", 0), last = p.scalar("last", 0);
        Code &c = p.main();
        c.push_real(k.start);
        c.push_real(k.stop);
        c.push_real(k.step);
        Label exit = c.label();
        mxb::ForLoop loop = c.for_init(0, exit);
        increment(c, turns);
        c.target_global(last);
        c.vfor(0);
        c.op("=");
        c.endfor(loop);
        c.bind(exit);
        c.end_of_code();
        Loaded run(p);
        ASSERT_EQ(run.run(), 0);
        EXPECT_EQ(scalar_of(run.global("turns")), k.turns);
        EXPECT_EQ(scalar_of(run.global("last")), k.last);
    }
}

TEST(Control, ZeroStepEndsTheRunWithItsMessage) {
    Captured hooks;
    Program p;
    Code &c = p.main();
    c.line(12);
    c.push_int(1);
    c.push_int(5);
    c.push_int(0);
    Label exit = c.label();
    mxb::ForLoop loop = c.for_init(0, exit);
    c.endfor(loop);
    c.bind(exit);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 1);
    EXPECT_EQ(hooks.error(), "(12) : error M0538 : Zero illegal in for loop increment\n");
}

// The loop start takes exactly three operands above the frame's bottom and
// slots 0 to 99; anything else ends the run before the body runs once (a
// stray fourth operand would otherwise be left for the next statement).
TEST(Control, LoopStartRefusesWrongOperandCountsAndDeepSlots) {
    struct Case {
        std::vector<int32_t> operands;
        int32_t slot;
        int status;
    } cases[] = {
        {{1, 3, 1}, 0, 0},
        {{1, 3, 1}, 99, 0},
        {{3, 1}, 0, 1},
        {{99, 1, 3, 1}, 0, 1},
        {{1, 3, 1}, 100, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.operands.size() << " operands, slot " << k.slot);
        Program p;
        const int64_t turns = p.scalar("turns", 0);
        Code &c = p.main();
        for (int32_t v : k.operands) c.push_int(v);
        Label exit = c.label();
        mxb::ForLoop loop = c.for_init(k.slot, exit);
        increment(c, turns);
        c.endfor(loop);
        c.bind(exit);
        c.end_of_code();
        Loaded run(p);
        EXPECT_EQ(run.run(), k.status);
        EXPECT_EQ(scalar_of(run.global("turns")), k.status == 0 ? 3.0 : 0.0);
    }
}

// Outer loop 1..3, inner loop 1..10 left by break at once: the inner body
// runs once per outer turn and the outer counter still reads 1, 2, 3.
TEST(Control, BreakLeavesOnlyTheInnerLoop) {
    Program p;
    const int64_t inner = p.scalar("inner", 0), sum = p.scalar("sum", 0);
    Code &c = p.main();
    c.push_int(1);
    c.push_int(3);
    c.push_int(1);
    Label outer_exit = c.label(), inner_exit = c.label();
    mxb::ForLoop outer = c.for_init(0, outer_exit);
    c.push_int(1);
    c.push_int(10);
    c.push_int(1);
    mxb::ForLoop in = c.for_init(1, inner_exit);
    increment(c, inner);
    c.for_break(in);
    c.endfor(in);
    c.bind(inner_exit);
    c.target_global(sum);
    c.push_global(sum);
    c.vfor(0);
    c.op("+");
    c.op("=");
    c.endfor(outer);
    c.bind(outer_exit);
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    EXPECT_EQ(scalar_of(run.global("inner")), 3.0);
    EXPECT_EQ(scalar_of(run.global("sum")), 6.0);  // 1 + 2 + 3
}

// do while n: four turns from n = 4. do until n: the test is true at
// once for n = 4, so the body never runs; from n = 0 it runs until the
// body has raised n to 1... here lowered to -1, which is true.
TEST(Control, WhileAndUntilLoops) {
    struct Case {
        bool until;
        double start, turns;
    } cases[] = {{false, 4, 4}, {true, 4, 0}, {true, 0, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.until);
        Program p;
        const int64_t n = p.scalar("n", k.start), turns = p.scalar("turns", 0);
        Code &c = p.main();
        Label top = c.label(), out = c.label();
        c.bind(top);
        c.push_global(n);
        if (k.until)
            c.until(out);
        else
            c.while_(out);
        increment(c, turns);
        decrement(c, n);
        c.goto_(top);
        c.bind(out);
        c.end_of_code();
        Loaded run(p);
        ASSERT_EQ(run.run(), 0);
        EXPECT_EQ(scalar_of(run.global("turns")), k.turns);
    }
}

// if c1 .. elseif c2 .. else .. endif, each branch storing its number.
TEST(Control, IfElseifElseTakesTheFirstTrueBranch) {
    const double missing = bits_to_double(MISSING_BITS);
    struct Case {
        double c1, c2, branch;
    } cases[] = {{1, 0, 1}, {0, 2, 2}, {0, 0, 3}, {missing, 0, 1}, {0, NAN, 2}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.branch);
        Program p;
        const int64_t b = p.scalar("b", 0);
        Code &c = p.main();
        Label second = c.label(), third = c.label(), done = c.label();
        c.push_real(k.c1);
        c.if_(second);
        store_int(c, b, 1);
        c.goto_(done);
        c.bind(second);
        c.push_real(k.c2);
        c.if_(third);
        store_int(c, b, 2);
        c.goto_(done);
        c.bind(third);
        store_int(c, b, 3);
        c.bind(done);
        c.end_of_code();
        Loaded run(p);
        ASSERT_EQ(run.run(), 0);
        EXPECT_EQ(scalar_of(run.global("b")), k.branch);
    }
}

TEST(Control, IfRefusesWhatIsNoScalar) {
    struct Case {
        Value value;
        int32_t status;
    } cases[] = {{Value::matrix(2, 2, {1, 2, 3, 4}), -41}, {Value::string("yes"), -71}};
    for (const Case &k : cases) {
        Program p;
        const int64_t v = p.global("v", k.value);
        Code &c = p.main();
        Label out = c.label();
        c.push_global(v, k.value.type());
        c.if_(out);
        c.bind(out);
        c.end_of_code();
        Loaded run(p);
        EXPECT_EQ(run.run(), 1);
        EXPECT_EQ(run.top, k.status);
    }
}
}  // namespace

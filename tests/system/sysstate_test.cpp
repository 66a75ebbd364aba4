// sysstate's cases (the value before the change, the change, the refusals)
// and the trace and trap words.
#include <cmath>
#include <functional>

#include "tests/system/system_fixture.h"

namespace system_test {
namespace {

// How a call's second argument is pushed.
using Push = std::function<void(Program &, Code &)>;
// The program parameter is ignored here; it is in the signature because some arguments must first
// be defined as globals.
Push number(double y) {
    return [y](Program &, Code &c) { c.push_real(y); };
}
Push text(const std::string &y) {
    return [y](Program &, Code &c) { c.push_string(y); };
}
// A matrix is pushed by way of a global. The counter is shared by every function made here, so
// names run y1, y2 and on without repeating, even when one program uses several. The value is
// captured by copy, which lets the tables pass temporaries.
Push value(const Value &y) {
    return [y](Program &p, Code &c) {
        static int n = 0;
        c.push_global(p.global("y" + std::to_string(++n), y), int(y.type()));
    };
}

// One sysstate call: the case number, pushed as a real, and the step that pushes the second
// argument.
struct Call {
    double number;
    Push y;
};

// r1 = sysstate(...); r2 = sysstate(...); ... in one run.
Outcome sysstate_calls(const std::vector<Call> &calls) {
    Program p;
    std::vector<std::string> names;
    for (size_t i = 0; i < calls.size(); ++i) names.push_back("r" + std::to_string(i + 1));
    std::vector<int64_t> targets;
    // Each result starts as -12345, a value no case expects back, so a target still holding it
    // shows that its assignment never ran.
    for (const std::string &n : names) targets.push_back(p.scalar(n, -12345));
    Code &c = p.main();
    for (size_t i = 0; i < calls.size(); ++i) {
        // Call i gets line i + 1, the same number as its result name.
        c.line(int32_t(i + 1));
        // The target goes on the stack before the two arguments; the opcode turns the arguments
        // into a result, which the assignment then stores in the target.
        c.target_global(targets[i]);
        c.push_real(calls[i].number);
        calls[i].y(p, c);
        c.op(OPC_intr_sysstate);
        c.op("=");
    }
    c.end_of_code();
    // Results are asked for in call order, which is what lets the callers match them to calls by
    // index.
    return run_program(p, names);
}

std::string home_dir() {
    char home[1024];
    // The engine has to be initialized before its home is asked for. The case table calls this
    // function while it is being built, ahead of the first run.
    exec_test::init_engine_once();
    MOXEL_GetHome(home);
    return home;
}

// A call returns the value from before its change, so seeing a change takes a further call. For
// the printer width, 0 gives 80, then 132 still gives 80, and the next 0 gives 132. What counts as
// a plain read differs by case: 0 leaves the printer width alone but sets the missing-value mode,
// where -1 reads.
TEST(Sysstate, CasesReadAndChange) {
    test_files::TempDir dir;
    // 1022 letters and the slash make exactly 1023 characters, and since the path already ends in
    // a separator none is added.
    const std::string long_path = std::string(1022, 'd') + "/";
    // Expected texts are in call order. An empty text means the result is not compared, as with
    // the generator's first state; "s " is different, being an empty string that is compared.
    struct Case {
        const char *what;
        std::vector<Call> calls;
        std::vector<std::string> results;
    } cases[] = {
        {"version numbers", {{1, number(0)}}, {"m 8x1 [11 0 22 1 9 1 0 0]"}},
        {"home directory", {{2, text("/elsewhere")}, {2, number(0)}}, {"s " + home_dir(), "s " + home_dir()}},
        {"printer width: 0 reads", {{10, number(0)}, {10, number(132)}, {10, number(0)}},
         {"m 1x1 [80]", "m 1x1 [80]", "m 1x1 [132]"}},
        {"output width of the run", {{11, number(100)}, {11, number(0)}}, {"m 1x1 [256]", "m 1x1 [100]"}},
        {"dynamic libraries: a separator added", {{24, text("/x/lib")}, {24, text("/y/")}, {24, number(1)}},
         {"s ", "s /x/lib/", "s /y/"}},
        {"a backslash counts as the separator", {{3, text("c:\\data\\")}, {3, number(0)}},
         {"s ", "s c:\\data\\"}},
        {"an empty directory stays empty", {{4, text("")}, {4, number(0)}}, {"s ", "s "}},
        {"1023 characters fit", {{5, text(long_path)}, {5, number(0)}}, {"s ", "s " + long_path}},
        {"source list: no separator, any length",
         {{22, text("a;b")}, {22, text(std::string(2000, 's'))}, {22, number(0)}},
         {"s .;" + home_dir() + "src", "s a;b", "s " + std::string(2000, 's')}},
        {"missing-value comparison mode", {{27, number(2)}, {27, number(-1)}, {27, number(0)}, {27, number(1)}},
         {"m 1x1 [1]", "m 1x1 [2]", "m 1x1 [2]", "m 1x1 [0]"}},
        {"generator: three values set all three",
         {{28, value(Value::matrix(3, 1, {5, 6, 7.9}))}, {28, number(0)}},
         {"", "m 3x1 [5 6 7]"}},
        {"generator: fewer than three change nothing",
         {{28, value(Value::matrix(3, 1, {5, 6, 7}))}, {28, value(Value::matrix(1, 2, {9, 9}))}, {28, number(0)}},
         {"", "m 3x1 [5 6 7]", "m 3x1 [5 6 7]"}},
        {"generator: a first value of 0 changes nothing",
         {{28, value(Value::matrix(3, 1, {5, 6, 7}))}, {28, value(Value::matrix(3, 1, {0, 1, 2}))}},
         {"", "m 3x1 [5 6 7]"}},
        {"print format fields", {{19, number(0)}}, {"m 11x1 [2 0 0 0 1 1 0 0 16 8 1]"}},
        {"print format set from eleven rows",
         {{19, value(Value::matrix(11, 1, {3, 1, 1, 1, 2, 2, 1, 1, 10, 4, 0}))}, {19, number(0)}},
         {"m 11x1 [2 0 0 0 1 1 0 0 16 8 1]", "m 11x1 [3 1 1 1 2 2 1 1 10 4 0]"}},
        {"complex numbers switch", {{8, number(0)}, {8, number(-1)}, {8, number(5)}, {8, number(0)}},
         {"m 1x1 [1]", "m 1x1 [0]", "m 1x1 [0]", "m 1x1 [1]"}},
        {"imaginary character", {{9, text("j")}, {9, text("")}, {9, number(0)}}, {"s i", "s j", "s j"}},
        {"run tolerances: y >= 0 sets", {{13, number(1e-3)}, {13, number(-1)}, {13, number(0)}},
         {"m 1x1 [0]", "m 1x1 [0.001]", "m 1x1 [0.001]"}},
        {"workspace tolerance sets the run's too", {{32, number(0.5)}, {13, number(0)}, {32, number(-1)}},
         {"m 1x1 [0]", "m 1x1 [0.5]", "m 1x1 [0.5]"}},
        {"complex tolerance", {{34, number(1e-10)}, {21, number(0)}}, {"m 1x1 [2.23e-16]", "m 1x1 [1e-10]"}},
        {"screen switch", {{15, number(0)}, {15, number(-2)}}, {"m 1x1 [1]", "m 1x1 [0]"}},
        {"counts cut points: the integer part", {{23, number(7.9)}, {23, number(0)}},
         {"m 1x1 [15]", "m 1x1 [7]"}},
        {"date years", {{30, number(0)}, {30, number(-1)}, {30, number(1)}, {30, number(0)}},
         {"m 1x1 [1]", "m 1x1 [0]", "m 1x1 [0]", "m 1x1 [1]"}},
        {"coreleft rounded", {{31, number(2.5)}, {31, number(0)}}, {"m 1x1 [1e+06]", "m 1x1 [3]"}},
        {"multiply block sizes: integer parts, 0 kept",
         {{38, value(Value::matrix(3, 1, {8, 64, 32}))}, {38, value(Value::matrix(3, 1, {0, 0, 7.9}))},
          {38, number(0)}},
         {"m 3x1 [5 128 128]", "m 3x1 [8 64 32]", "m 3x1 [0 0 7]"}},
        {"sparse solve tolerance", {{39, number(1e-8)}, {39, number(-1)}}, {"m 1x1 [1e-14]", "m 1x1 [1e-08]"}},
        {"autoload and autodelete switches", {{20, number(1)}}, {"m 2x1 [0 0]"}},
        {"constants", {{12, number(0)}, {26, number(0)}, {40, number(0)}}, {"m 1x1 [64]", "m 1x1 [0]", "64"}},
        {"no such case: the scalar -1", {{99, number(5)}, {29, number(0)}, {1e12, number(0)}}, {"-1", "-1", "-1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = sysstate_calls(c.calls);
        EXPECT_EQ(out.result, 0) << out.errors;
        // The loop is bounded by the expected texts.
        for (size_t i = 0; i < c.results.size(); ++i)
            if (!c.results[i].empty()) {
                EXPECT_EQ(out.globals[i].second, c.results[i]) << "call " << i + 1;
            }
    }
}

// The case number is 10+3i and the new value 120+7i. The first call must act as case 10 with 120
// and return the old 80; the second reads back 120.
TEST(Sysstate, ComplexArgumentsLoseTheirImaginaryParts) {
    Program p;
    const int64_t r = p.scalar("r", 0);
    const int64_t k = p.global("k", Value::complex_matrix(1, 1, {10}, {3}));
    const int64_t y = p.global("y", Value::complex_matrix(1, 1, {120}, {7}));
    const int64_t s = p.scalar("s", 0);
    Code &c = p.main();
    c.target_global(r);
    c.push_global(k);
    c.push_global(y);
    c.op(OPC_intr_sysstate);
    c.op("=");
    c.target_global(s);
    c.push_int(10);
    c.push_int(0);
    c.op(OPC_intr_sysstate);
    c.op("=");
    c.end_of_code();
    const Outcome out = run_program(p, {"r", "s"});
    EXPECT_EQ(out.global("r"), "m 1x1 [80]");
    EXPECT_EQ(out.global("s"), "m 1x1 [120]");
}

// This case leaves two values, so two targets are pushed ahead of the arguments and a multiple
// assignment replaces the plain one.
TEST(Sysstate, OutputFileCaseGivesTwoResults) {
    Program p;
    const int64_t open = p.scalar("open", -1);
    const int64_t name = p.scalar("name", -1);
    Code &c = p.main();
    c.target_global(open);
    c.target_global(name);
    c.push_int(18);
    c.push_int(0);
    c.op(OPC_intr_sysstate);
    c.op(OPC_op_multi_assign);
    // The count of targets, which must match the two pushed above.
    c.word(2);
    c.end_of_code();
    const Outcome out = run_program(p, {"open", "name"});
    EXPECT_EQ(out.result, 0) << out.errors;
    EXPECT_EQ(out.global("open"), "m 1x1 [0]");
    EXPECT_EQ(out.global("name"), "s output.out");
}

// All three calls share one run, with the refused one last: the first two results are already
// stored when the run ends with an error.
TEST(Sysstate, ErrorLogPrefix) {
    test_files::TempDir dir;
    const std::string prefix = (dir / "logs.").string();
    const Outcome out = sysstate_calls({{35, text(prefix)}, {35, number(0)}, {35, text(std::string(1020, 'p'))}});
    EXPECT_NE(out.global("r1").find("moxel."), std::string::npos) << out.global("r1");
    EXPECT_EQ(out.global("r2"), "s " + prefix);
    // A name that would not fit is refused.
    EXPECT_EQ(out.result, 1);
    // The prefix of 1020 characters is itself under the path limit of 1023; it is the name built
    // from it that becomes too long.
    EXPECT_NE(out.errors.find("M0094"), std::string::npos) << out.errors;
}

// Unlike the Push helpers, each function here pushes the whole argument list, so a case can also
// give too few arguments or a case number of the wrong kind. A path of 1023 letters without a
// separator is refused because the added one makes it 1024, whereas the same length ending in a
// slash fits.
TEST(Sysstate, Refusals) {
    struct Case {
        const char *what;
        std::function<void(Program &, Code &)> push;
        const char *error;
    } cases[] = {
        {"one argument", [](Program &, Code &c) { c.push_int(1); }, "M0105"},
        {"a string case", [](Program &, Code &c) { c.push_string("1"), c.push_int(0); }, "M0165"},
        {"a case of two elements",
         [](Program &p, Code &c) { c.push_global(p.global("k", Value::matrix(1, 2, {1, 2}))), c.push_int(0); },
         "M0041"},
        {"an empty case", [](Program &p, Code &c) { c.push_global(p.global("k", Value::empty_matrix())), c.push_int(0); },
         "M0041"},
        {"an indexed case", [](Program &p, Code &c) { c.indexed_global(p.global("k", Value::matrix(1, 1, {1}))), c.push_int(0); },
         "M0105"},
        {"printer width 300", [](Program &, Code &c) { c.push_int(10), c.push_int(300); }, "M0094"},
        {"printer width -5", [](Program &, Code &c) { c.push_int(10), c.push_int(-5); }, "M0094"},
        {"output width 257", [](Program &, Code &c) { c.push_int(11), c.push_int(257); }, "M0094"},
        {"two imaginary characters", [](Program &, Code &c) { c.push_int(9), c.push_string("ij"); }, "M0098"},
        {"a print format of two columns",
         [](Program &p, Code &c) { c.push_int(19), c.push_global(p.global("y", Value::matrix(1, 2, {1, 2}))); },
         "M0046"},
        {"a path over 1023 characters",
         [](Program &, Code &c) { c.push_int(24), c.push_string(std::string(1023, 'x')); }, "M0094"},
        {"a path that is neither text nor number",
         [](Program &p, Code &c) { c.push_int(24), c.push_global(p.global("y", Value::string_array(1, 1, {"x"})), 15); },
         "M0165"},
        {"a block size beyond 32 bits", [](Program &p, Code &c) {
             // 3e9 would fit an unsigned 32-bit integer but exceeds the signed maximum of
             // 2147483647, so the signed range is the limit being tested.
             c.push_int(38), c.push_global(p.global("y", Value::matrix(3, 1, {8, 3e9, 8})));
         }, "M0094"},
        {"an infinite block size", [](Program &p, Code &c) {
             c.push_int(38), c.push_global(p.global("y", Value::matrix(3, 1, {8, 8, HUGE_VAL})));
         }, "M0094"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Program p;
        c.push(p, p.main());
        // No target or assignment is emitted, since the run is expected to end at this opcode.
        p.main().op(OPC_intr_sysstate);
        p.main().end_of_code();
        const Outcome out = run_program(p, {});
        EXPECT_EQ(out.result, 1);
        EXPECT_NE(out.errors.find(c.error), std::string::npos) << out.errors;
    }
    // A refused change leaves the setting as it was.
    const Outcome out = sysstate_calls({{24, text("/kept")}, {24, text(std::string(1023, 'x'))}});
    // The first call succeeded and filled r1; r2 keeps its preset value because the refused call
    // ended the run before its assignment.
    EXPECT_EQ(out.global("r2"), "-12345");
    const Outcome width = sysstate_calls({{10, number(300)}});
    EXPECT_EQ(width.global("r1"), "-12345");
}

// trap and trace statements with their arguments.
void flag_statement(Code &c, int opcode, std::vector<double> args) {
    // Arguments are pushed in order, the last on top. No count goes into the code, so nothing else
    // should be on the stack when the statement runs.
    for (double a : args) c.push_real(a);
    c.op(opcode);
}

// With two arguments the second is a mask: new word = (value AND mask) OR (old AND NOT mask). From
// 7, "trap 0, 1" gives 0 OR 6 = 6. trapchk returns the word ANDed with its own mask, so 0xf0
// checked with 0x30 gives 48.
TEST(TrapAndTrace, TrapWordAndTrapchk) {
    struct Case {
        const char *what;
        std::vector<std::vector<double>> traps;  // one trap statement each
        // The argument of trapchk. The last case uses 2^33 - 1, wider than the word, to show that
        // all 32 bits come back.
        double mask;
        const char *r;
    } cases[] = {
        {"trap 1 switches trapping on", {{1}}, 1, "1"},
        {"trap 0, 1: bit 0 off, the others kept", {{7}, {0, 1}}, 255, "6"},
        {"trapchk 1 afterwards", {{7}, {0, 1}}, 1, "0"},
        // (0x0f AND 0x3c) OR (0xf0 AND NOT 0x3c) = 0x0c OR 0xc0
        {"two arguments set the masked bits only", {{0xf0}, {0x0f, 0x3c}}, 255, "204"},
        {"trapchk with a mask", {{0xf0}}, 0x30, "48"},
        {"the integer part", {{5.9}}, 255, "5"},
        {"all 32 bits", {{4294967295.0}}, 4294967296.0 * 2 - 1, "4.29497e+09"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Program p;
        const int64_t r = p.scalar("r", -1);
        Code &c = p.main();
        // The trap statements come before the target is pushed, so each finds just its own
        // arguments on the stack.
        for (const auto &t : k.traps) flag_statement(c, OPC_stmt_trap, t);
        c.target_global(r);
        c.push_real(k.mask);
        c.op(OPC_intr_trapchk);
        c.op("=");
        c.end_of_code();
        const Outcome out = run_program(p);
        EXPECT_EQ(out.result, 0) << out.errors;
        EXPECT_EQ(out.global("r"), k.r);
    }
    // trapchk takes a number only.
    Program p;
    p.main().push_string("1");
    p.main().op(OPC_intr_trapchk);
    p.main().end_of_code();
    const Outcome out = run_program(p, {});
    EXPECT_EQ(out.result, 1);
    EXPECT_NE(out.errors.find("M0165"), std::string::npos);
}

// The same procedure is called three times under different trace words, and the output shows which
// calls were traced.
TEST(TrapAndTrace, TraceWithThreeArgumentsChangesNothing) {
    // The call trace (1) to the program output (8) shows the word at work.
    Program p;
    const int64_t proc = p.declare("inner");
    mxb::Procedure f;
    // The body only returns, so the output can hold nothing but the lines for entering and
    // leaving.
    f.code.retp();
    p.define(proc, Value::procedure_value(TYPE_PROC, 0, 0, f));
    Code &c = p.main();
    // 9 is 1 + 8: trace calls, and send the trace to the program output.
    flag_statement(c, OPC_stmt_trace, {9});
    c.line(7);
    // If this were taken as a value, the word would become 0 and the first call below would print
    // nothing.
    flag_statement(c, OPC_stmt_trace, {0, 0, 0});
    c.frame_proc(proc);
    c.call_proc();
    // The masked form clears bit 1 and keeps the rest, taking the word from 9 to 8: output is
    // still selected, but calls are no longer traced.
    flag_statement(c, OPC_stmt_trace, {0, 1});
    c.frame_proc(proc);
    c.call_proc();
    flag_statement(c, OPC_stmt_trace, {0});
    c.frame_proc(proc);
    c.call_proc();
    c.end_of_code();
    const Outcome out = run_program(p, {});
    // The error is reported, yet the run goes on to a normal end, unlike a refused sysstate call,
    // which ends with 1.
    EXPECT_EQ(out.result, 0);
    EXPECT_NE(out.errors.find("M0105"), std::string::npos) << out.errors;
    // Traced once: the three-argument trace left the word, "trace 0, 1"
    // cleared the call bit.
    EXPECT_EQ(out.output, "(+inner)\n(-inner)\n");
}

}  // namespace
}  // namespace system_test

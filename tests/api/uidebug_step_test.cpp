// A program stepped to its end through the debugger session runs exactly as
// it runs normally: the same printed bytes, the same error reports, the same
// globals and the same ending. Each program starts with a file record, so
// that the session's start stops before its first line.
#include <string>
#include <vector>

#include "kernel/executer/opcodes.h"
#include "kernel/include/uidebug.h"
#include "tests/api/api_fixture.h"
#include "tests/executer/value_text.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace host_test {
namespace {

using mxb::Code;
using mxb::Label;
using mxb::Procedure;
using mxb::Program;
using mxb::Value;

// The globals every program of the table may use.
constexpr const char *k_globals[] = {"x", "y", "m"};

// All that is compared between two runs of one program. The fields are copies, texts and numbers,
// because outcome() frees the workspace and the program before the two results meet.
struct Outcome {
    std::string ending;  // "ended", "aborted" or "interrupted"
    std::string output;
    std::string errors;
    std::string globals;  // "x=... y=... m=..."
    int32_t quit_request = 0;
    int32_t exit_code = 0;
};

// Emits g = g + n. The target goes on the stack first and stays below the operands: + replaces g
// and n by their sum, and = stores the sum in the target, so the statement leaves no value behind.
// The threadend cases below depend on a clean stack at this point.
void add(Code &c, int64_t g, int n) {
    c.target_global(g);
    c.push_global(g);
    c.push_int(n);
    c.op("+");
    c.op("=");
}

// Emits two prints, the value and then a newline, each pushing its operand just before it.
void print_global(Code &c, int64_t g) {
    c.push_global(g);
    c.print();
    c.push_string("\n");
    c.print();
}

// One row of the table. build is a plain function pointer, so the lambdas in the table can capture
// nothing and get all they need through p. ending is one of the words run() returns, and
// elementwise selects the mode set on the program before it runs.
struct Case {
    const char *name;
    void (*build)(Program &p);
    const char *ending;
    const char *shows;  // a text the output or the error report holds
    bool elementwise;
};

// x = 1 on line 1, the common start; x's item.
int64_t start(Program &p, Code &c) {
    p.used_source("p.mx");
    const int64_t x = p.scalar("x", 0);
    c.file(1, 1);
    c.target_global(x);
    c.push_int(1);
    c.op("=");
    return x;
}

const Case k_cases[] = {
    {"line, file and source records",
     [](Program &p) {
         Code &c = p.main();
         const int64_t x = start(p, c);
         c.src_line(40);
         c.src_file("p.src");
         c.line(2);
         add(c, x, 1);
         c.file(1, 3);
         c.src_line(41);
         print_global(c, x);
         c.end_of_code();
     },
     "ended", "2.0000000", false},
    {"goto back and forward",
     [](Program &p) {
         // x = 1; do: line 2; x = x + 1; if x < 4 goto do; goto past; x = 99; past: print x
         Code &c = p.main();
         const int64_t x = start(p, c);
         const Label again = c.label(), done = c.label(), past = c.label();
         c.bind(again);
         c.line(2);
         add(c, x, 1);
         c.push_global(x);
         c.push_int(4);
         c.op("<");
         c.if_(done);
         c.goto_(again);
         c.bind(done);
         c.line(3);
         // Jumps over the assignment of 99. A goto that fell through would print 99 instead of 4.
         c.goto_(past);
         c.target_global(x);
         c.push_int(99);
         c.op("=");
         c.bind(past);
         c.line(4);
         print_global(c, x);
         c.end_of_code();
     },
     "ended", "4.0000000", false},
    {"disable, enable and ndpclex do nothing",
     [](Program &p) {
         Code &c = p.main();
         const int64_t x = start(p, c);
         // Nothing is printed in this case, so the effect shows in the globals: x must be 1 + 2 =
         // 3 in both runs, with the three records placed before, between and after line records.
         c.op(OPC_stmt_disable);
         c.line(2);
         c.op(OPC_stmt_enable);
         c.op(OPC_stmt_ndpclex);
         add(c, x, 2);
         c.end_of_code();
     },
     "ended", "", false},
    {"threadend with a value left fails with 105",
     [](Program &p) {
         Code &c = p.main();
         start(p, c);
         c.line(2);
         // This 5 is never consumed. It is still on the stack when threadend checks the frame, and
         // that is what raises error 105.
         c.push_int(5);
         c.op(OPC_stmt_threadend);
         c.end_of_code();
     },
     "aborted", "error M0105 : Bad expression or missing arguments", false},
    {"system ends the run with its exit code",
     [](Program &p) {
         Code &c = p.main();
         const int64_t x = start(p, c);
         c.line(2);
         c.push_int(3);
         c.op(OPC_stmt_system);
         c.line(3);
         add(c, x, 1);  // never reached
         c.end_of_code();
     },
     "ended", "", false},
    {"new clears the globals and ends the run",
     [](Program &p) {
         Code &c = p.main();
         const int64_t x = start(p, c);
         // Gives the workspace a matrix as well as the scalar x, so that the comparison of globals
         // after new covers both kinds of value.
         p.global("m", Value::matrix(1, 2, {5, 6}));
         c.line(2);
         c.push_int(8);
         // The expected ending is "aborted" although no error is reported: run() uses that word
         // for every result of MOXEL_Execute other than 0 and 530.
         c.op(OPC_stmt_new);
         c.line(3);
         add(c, x, 1);  // never reached
         c.end_of_code();
     },
     "aborted", "", false},
    {"undefined opcode",
     [](Program &p) {
         Code &c = p.main();
         start(p, c);
         c.line(2);
         c.push_int(8);
         // Written as a bare word, since the number has no operation behind it. The 8 pushed
         // before it is still on the stack when the run fails.
         c.word(1793);
         c.end_of_code();
     },
     "aborted", "[ 1793 ] Opcode Not Defined!", false},
    {"checkinterrupt with no stop asked goes on",
     [](Program &p) {
         Code &c = p.main();
         const int64_t x = start(p, c);
         c.line(7);
         c.op(OPC_stmt_checkinterrupt);
         add(c, x, 1);
         print_global(c, x);
         c.end_of_code();
     },
     "ended", "2.0000000", false},
    {"lib ends the run",
     [](Program &p) {
         Code &c = p.main();
         const int64_t x = start(p, c);
         c.line(2);
         c.op(OPC_stmt_lib);
         c.word(0);
         c.word(0);
         c.line(3);
         add(c, x, 1);  // never reached
         c.end_of_code();
     },
     "aborted", "", false},
    {"binary operator with one operand fails with 105",
     [](Program &p) {
         Code &c = p.main();
         start(p, c);
         c.line(5);
         c.push_int(2);
         // Only the 2 is on the stack, one operand short of what + takes.
         c.op("+");
         c.end_of_code();
     },
     "aborted", "error M0105 : Bad expression or missing arguments", false},
    {"failing binary operator",
     [](Program &p) {
         // m + a 3x1: the shapes do not conform.
         Code &c = p.main();
         start(p, c);
         const int64_t m = p.global("m", Value::matrix(2, 2, {1, 2, 3, 4}));
         const int64_t y = p.global("y", Value::matrix(3, 1, {1, 2, 3}));
         // The report names the line of the latest line record, so this is where the 2 in the
         // expected "p.mx(2)" comes from.
         c.line(2);
         c.push_global(m);
         c.push_global(y);
         c.op("+");
         c.end_of_code();
     },
     "aborted", "p.mx(2) : error M0036", false},
    {"error inside a procedure, with its stack trace",
     [](Program &p) {
         Code &c = p.main();
         start(p, c);
         const int64_t y = p.uninitialised("y");
         // declare gives the procedure its symbol before its body exists, and define fills it in
         // later. Code can therefore refer to a procedure that is not yet built, which the
         // recursive case below needs.
         const int64_t p1 = p.declare("p1");
         Procedure f;
         f.code.file(1, 10);
         f.code.push_global(y);
         f.code.line(11);
         f.code.retp();
         p.define(p1, Value::procedure_value(TYPE_PROC, 0, 0, f));
         c.line(2);
         c.frame_proc(p1);
         c.call_proc();
         c.end_of_code();
     },
     "aborted", "p1 called from p.mx, line 2", false},
    {"an error deep in a recursion, with its stack trace",
     [](Program &p) {
         Code &c = p.main();
         const int64_t x = start(p, c);
         const int64_t y = p.uninitialised("y");
         const int64_t f = p.declare("f");
         Procedure proc;
         proc.params = {mxb::Var{"n"}};
         Code &b = proc.code;
         const Label zero = b.label();
         b.file(1, 10);
         b.push_local(1);
         b.if_(zero);
         b.line(11);
         // A call opens the frame first, then pushes the arguments, then calls. Here the one
         // argument is n - 1.
         b.frame_proc(f);
         b.push_local(1);
         b.push_int(1);
         b.op("-");
         b.call_proc();
         b.retp();
         b.bind(zero);
         b.line(12);
         b.push_global(y);
         b.retp();
         p.define(f, Value::procedure_value(TYPE_PROC, 1, 1, proc));
         c.line(2);
         c.target_global(x);
         c.frame_proc(f);
         c.push_int(3);
         c.call_proc();
         c.op("=");
         c.end_of_code();
     },
     "aborted", "f called from p.mx, line 11", false},
    {"loops and a gosub around calls whose procedures start loops",
     [](Program &p) {
         // for i (1, 2, 1): gosub sub; endfor; with sub: x = x + g(i);
         // g(n) sums h(j) = j for j = 1..n in a loop of its own: x = 5.
         Code &c = p.main();
         const int64_t x = start(p, c);
         const int64_t g = p.declare("g"), h = p.declare("h");
         Procedure hp;
         hp.params = {mxb::Var{"k"}};
         hp.code.file(1, 20);
         hp.code.push_local(1);
         hp.code.retp();
         p.define(h, Value::procedure_value(TYPE_PROC, 1, 1, hp));
         Procedure gp;
         gp.params = {mxb::Var{"n"}};
         gp.locals = {mxb::Var{"t"}};
         Code &b = gp.code;
         b.file(1, 10);
         // Locals are numbered after the parameters: n is 1 and t is 2.
         b.target_local(2);
         b.push_int(0);
         b.op("=");
         // for_init takes start, end and step from the stack in this order, here 1, n and 1.
         b.push_int(1);
         b.push_local(1);
         b.push_int(1);
         const Label inner_exit = b.label();
         const mxb::ForLoop inner = b.for_init(0, inner_exit);
         b.line(11);
         b.target_local(2);
         b.push_local(2);
         b.frame_proc(h);
         // Counter 0 of this procedure's own loop. The main program's loop around the call also
         // uses number 0, so the two must be kept apart by frame: g(1) = 1 and g(2) = 1 + 2 = 3,
         // which with the starting 1 makes x = 5.
         b.vfor(0);
         b.call_proc();
         b.op("+");
         b.op("=");
         b.endfor(inner);
         b.bind(inner_exit);
         b.line(12);
         b.push_local(2);
         b.retp();
         p.define(g, Value::procedure_value(TYPE_PROC, 1, 1, gp));
         const Label sub = c.label(), done = c.label();
         c.push_int(1);
         c.push_int(2);
         c.push_int(1);
         const Label exit = c.label();
         const mxb::ForLoop loop = c.for_init(0, exit);
         c.line(2);
         c.gosub(sub);
         c.endfor(loop);
         c.bind(exit);
         c.line(3);
         print_global(c, x);
         // Keeps the main program from running on into the subroutine, which lies after it and
         // ends in a return that needs a gosub.
         c.goto_(done);
         c.bind(sub);
         c.line(5);
         c.target_global(x);
         c.push_global(x);
         // The call sits inside an expression: the target and the old x stay on the stack beneath
         // the new frame, and the result of g becomes the right operand of the + that follows.
         c.frame_proc(g);
         c.vfor(0);
         c.call_proc();
         c.op("+");
         c.op("=");
         c.return_();
         c.bind(done);
         c.end_of_code();
     },
     "ended", "5.0000000", false},
    {"end prints and ends",
     [](Program &p) {
         Code &c = p.main();
         const int64_t x = start(p, c);
         c.line(2);
         print_global(c, x);
         c.end();
         c.line(3);
         add(c, x, 1);  // never reached
         c.end_of_code();
     },
     "ended", "1.0000000", false},
    {"element-wise operators in the main program",
     [](Program &p) {
         Code &c = p.main();
         start(p, c);
         const int64_t m = p.global("m", Value::matrix(2, 2, {1, 2, 3, 4}));
         c.line(2);
         c.target_global(m);
         c.push_global(m);
         c.push_global(m);
         // Element by element this gives 1, 4, 9, 16. The matrix product would be 7, 10, 15, 22,
         // so the expected 16 appears only if the mode was in force.
         c.op("*");
         c.op("=");
         c.line(3);
         print_global(c, m);
         c.end_of_code();
     },
     "ended", "16.000000", true},
    {"undefined opcode in the element-wise loop",
     [](Program &p) {
         Code &c = p.main();
         start(p, c);
         c.line(2);
         // The same failure as in the earlier case, now met with the element-wise mode set on the
         // program.
         c.word(1793);
         c.end_of_code();
     },
     "aborted", "[ 1793 ] Opcode Not Defined!", true},
};

class SteppedRuns : public ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        const int init = MOXEL_Initialize();
        ASSERT_TRUE(init == 0 || init == 482);
    }

    // Runs the program in a workspace of its own, normally or by single
    // steps through a debugger session.
    Outcome outcome(const Program &p, bool elementwise, bool stepped) {
        Outcome o;
        // A fresh workspace for each run, so that globals left by the normal run cannot reach the
        // stepped one.
        WorkspaceHandle_t *w = MOXEL_CreateWorkspace("steps");
        EXPECT_NE(w, nullptr);
        // The checks in this function are EXPECT with an early return, because ASSERT can be used
        // only in functions returning void.
        if (w == nullptr) return o;
        const std::vector<uint8_t> image = p.image();
        ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(w, image.data(), image.size());
        EXPECT_NE(h, nullptr);
        if (h != nullptr) {
            if (elementwise) MOXEL_SetElementwiseMode(h);
            // Cleared after loading, so that the compared texts hold only what the run itself
            // writes.
            captured_output.clear();
            captured_errors.clear();
            o.ending = stepped ? step_to_end(w, h) : run(h);
            o.output = captured_output;
            o.errors = captured_errors;
            MOXEL_FreeProgram(h);
        }
        workspace_state *ws = w->ws->state;
        for (const char *name : k_globals) {
            const int64_t at = symbol_lookup(ws, name, 0);
            // symbol_lookup gives a byte offset into the items, or a negative value for an unknown
            // name. Dividing by the item size makes it an index, and a global the program does not
            // have is recorded as "none".
            o.globals += std::string(name) + "=" +
                         (at < 0 ? "none" : exec_test::show(&ws->items[at / SYMBOL_ITEM_SIZE].value)) + " ";
        }
        // Taken before the request is reset below, which would otherwise hide a difference between
        // the runs.
        o.quit_request = ws->quit_request;
        o.exit_code = ws->exit_code;
        ws->quit_request = 0;
        MOXEL_FreeWorkspace(w);
        return o;
    }

    // Turns the result into the same words as step_to_end(), so that the two endings can be
    // compared as text.
    static std::string run(ProgramHandle_t *h) {
        switch (MOXEL_Execute(h)) {
        case 0: return "ended";
        case 530: return "interrupted";
        default: return "aborted";
        }
    }

    // Stopped before the first line, then one line at a time to the end.
    static std::string step_to_end(WorkspaceHandle_t *w, ProgramHandle_t *h) {
        uidebug_session *s = uidebug_create(w, nullptr, 1);
        EXPECT_NE(s, nullptr);
        if (s == nullptr) return "no session";
        int32_t r = uidebug_start_session(s, h);
        EXPECT_EQ(r, 0) << "the session stops before the first line";
        EXPECT_EQ(uidebug_get_line(s), 1);
        // A result of 0 means stopped at a line with more to run. The limit of 100 keeps a program
        // that never ends from hanging the test: it comes out as "still running", which matches no
        // ending in the table.
        for (int turns = 0; r == 0 && turns < 100; ++turns) r = uidebug_step_into(s, 1);
        // An ended run steps no further, and reports nothing more.
        EXPECT_EQ(uidebug_step_into(s, 1), UIDEBUG_ABORTED);
        // The session is taken down here, before outcome() frees the program it ran.
        uidebug_reset_stack(s);
        uidebug_end_session(s);
        uidebug_destroy(s);
        switch (r) {
        case UIDEBUG_ENDED: return "ended";
        case UIDEBUG_ABORTED: return "aborted";
        case UIDEBUG_INTERRUPTED: return "interrupted";
        default: return "still running";
        }
    }
};

TEST_F(SteppedRuns, EndTheSameAsNormalRuns) {
    for (const Case &k : k_cases) {
        SCOPED_TRACE(k.name);
        Program p;
        k.build(p);
        // The normal run is the reference: it is checked against the table, and the stepped run is
        // then checked against it. Both load an image made from the same p.
        const Outcome run = outcome(p, k.elementwise, false);
        const Outcome steps = outcome(p, k.elementwise, true);
        EXPECT_EQ(run.ending, k.ending) << mxb::disassemble(p.main().bytes());
        // Output and errors are searched together because a case may show its text in either.
        EXPECT_NE((run.output + run.errors).find(k.shows), std::string::npos) << run.output << run.errors;
        EXPECT_EQ(steps.ending, run.ending);
        EXPECT_EQ(steps.output, run.output);
        EXPECT_EQ(steps.errors, run.errors);
        EXPECT_EQ(steps.globals, run.globals);
        EXPECT_EQ(steps.quit_request, run.quit_request);
        EXPECT_EQ(steps.exit_code, run.exit_code);
    }
}

// Under the debugger a thread body runs in line, in the debugged thread:
// x = 1; threadbegin; x = x + 10; threadend; threadjoin; x = x + 100.
TEST_F(SteppedRuns, ThreadBodyRunsInLine) {
    Program p;
    Code &c = p.main();
    const int64_t x = start(p, c);
    const Label past = c.label();
    c.line(2);
    // past marks where the debugged thread continues after the body, behind the threadend.
    c.thread_begin(past);
    c.line(3);
    add(c, x, 10);
    c.op(OPC_stmt_threadend);
    c.bind(past);
    c.line(4);
    c.op(OPC_stmt_threadjoin);
    add(c, x, 100);
    c.end_of_code();
    const std::vector<uint8_t> image = p.image();
    ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
    ASSERT_NE(h, nullptr);
    uidebug_session *s = uidebug_create(ws, nullptr, 1);
    ASSERT_EQ(uidebug_start_session(s, h), 0);
    for (int32_t line : {2, 3, 4}) {
        ASSERT_EQ(uidebug_step_into(s, 1), 0);
        EXPECT_EQ(uidebug_get_line(s), line);
    }
    EXPECT_EQ(uidebug_step_into(s, 1), UIDEBUG_ENDED);
    uidebug_reset_stack(s);
    uidebug_end_session(s);
    uidebug_destroy(s);
    double value = 0;
    MOXEL_GetDouble(ws, &value, "x");
    // 1 + 10 + 100: the body's add has taken effect in the same workspace.
    EXPECT_EQ(value, 111);
    EXPECT_EQ(captured_errors, "");
    MOXEL_FreeProgram(h);
}

// The thread records check the frame as the loop's threadend does.
TEST_F(SteppedRuns, ThreadRecordsWithAValueLeftFailWith105) {
    for (int opcode : {OPC_stmt_threadbegin, OPC_stmt_threadend, OPC_stmt_threadjoin}) {
        SCOPED_TRACE(opcode);
        Program p;
        Code &c = p.main();
        start(p, c);
        c.line(2);
        // The value left on the stack, which each of the three records must refuse.
        c.push_int(5);
        c.op(opcode);
        c.i64(8);
        c.end_of_code();
        captured_errors.clear();
        const Outcome steps = outcome(p, false, true);
        EXPECT_EQ(steps.ending, "aborted");
        // Compared whole, so that a second report or a wrong line number fails the test too.
        EXPECT_EQ(steps.errors, "\np.mx(2) : error M0105 : Bad expression or missing arguments\n");
    }
}

}  // namespace
}  // namespace host_test

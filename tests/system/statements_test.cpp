// The statements that end a run on the program's request: `system` (quit
// request and exit code for the front end) and `stop`.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/workspace/workspace.h"
#include "tests/executer/exec_fixture.h"

namespace {

using exec_test::Loaded;
using mxb::Program;
using mxb::Value;

// Each case builds a fresh program whose only real work is one system statement, with the argument
// pushed first when there is one. The exit code is the argument's first element cut toward zero,
// so 7.9 gives 7 and -2.5 gives -2, while NaN gives 0.
TEST(System, ArgumentBecomesTheExitCodeAndGlobalsAreCleared) {
    struct Case { const char *what; Value arg; bool has_arg; int32_t code; };
    const Case cases[] = {
        {"scalar 3", Value::scalar_value(3), true, 3},
        {"no argument", Value::scalar_value(0), false, 0},
        {"matrix: its first element, integer part", Value::matrix(1, 2, {7.9, 2}), true, 7},
        {"negative", Value::scalar_value(-2.5), true, -2},
        {"NaN", Value::matrix(1, 1, {std::nan("")}), true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Program p;
        const int64_t arg = p.global("arg", c.arg);
        p.scalar("other", 1);
        // The global arg is defined in every case, but without this push the opcode finds an empty
        // stack, which is the form without an argument.
        if (c.has_arg) p.main().push_global(arg);
        p.main().op(OPC_stmt_system);
        p.main().push_int(9);  // never reached
        p.main().end_of_code();
        Loaded run(p);
        ASSERT_EQ(run.load_status, 0);
        EXPECT_EQ(run.run(), 0);  // a normal end
        EXPECT_EQ(run.top, 0);
        EXPECT_EQ(run.ws()->quit_request, 1);
        EXPECT_EQ(run.ws()->exit_code, c.code);
        // The program defined two globals, arg and other, so the single entry left cannot be the
        // pair surviving.
        EXPECT_EQ(run.ws()->symbol_count, 1);  // every global is gone
    }
}

// The words follow the opcode in the code stream. After a first word of 0 the second holds the
// flags; the last case supplies just the one word 5 and expects the same as flags 3.
TEST(Stop, MessageTraceAndLastError) {
    struct Case { const char *what; std::vector<int32_t> words; bool message; };
    const Case cases[] = {
        {"flags 3: the message and the trace", {0, 3}, true},
        {"flags 2: the trace only", {0, 2}, false},
        {"a first word other than 0 means flags 3", {5}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Program p;
        p.used_source("s.src");
        // Source 1 is the one registered by used_source just above, and the line is 5, which is
        // where the expected message gets both its parts.
        p.main().file(1, 5);
        p.main().op(OPC_stmt_stop);
        for (int32_t w : c.words) p.main().word(w);
        p.main().push_int(9);  // never reached
        p.main().end_of_code();
        Loaded run(p);
        ASSERT_EQ(run.load_status, 0);
        MOXEL_SetOutputHook(exec_test::capture_output);
        MOXEL_SetErrorHook(exec_test::capture_error);
        exec_test::captured_output().clear();
        exec_test::captured_error().clear();
        // The case before leaves 539 behind, so the last error is cleared to make sure the value
        // read below comes from this run.
        MOXEL_SetError(0);
        EXPECT_EQ(run.run(), 0);
        // A stop leaves -1 here, whereas system leaves 0; the return value of run is 0 for both.
        EXPECT_EQ(run.top, -1);
        EXPECT_EQ(MOXEL_GetError(), 539);
        EXPECT_EQ(exec_test::captured_output(), c.message ? "Execution stopped in line 5 of s.src\n" : "");
        // The main program has no calls, so its stack trace is empty.
        EXPECT_EQ(exec_test::captured_error(), "");
    }
}

TEST(Stop, InsideAProcedureTheStackTraceFollows) {
    struct Case { const char *what; bool line; std::string output; };
    const Case cases[] = {
        {"the message, then the trace", true, "Execution stopped in line 8 of s.src\n"},
        {"at line 0 only the trace", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Program p;
        p.used_source("s.src");
        const int64_t proc = p.declare("inner");
        mxb::Procedure f;
        if (c.line)
            f.code.file(1, 8);
        else
            f.code.line(0);
        f.code.op(OPC_stmt_stop);
        f.code.word(0);
        f.code.word(3);
        f.code.retp();
        p.define(proc, Value::procedure_value(TYPE_PROC, 0, 0, f));
        p.main().file(1, 2);
        p.main().frame_proc(proc);
        p.main().call_proc();
        p.main().end_of_code();
        exec_test::Captured hooks;
        Loaded run(p);
        ASSERT_EQ(run.load_status, 0);
        MOXEL_SetError(0);
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(MOXEL_GetError(), 539);
        EXPECT_EQ(hooks.output(), c.output);
        EXPECT_NE(hooks.error().find("Stack trace:\n"), std::string::npos) << hooks.error();
        EXPECT_NE(hooks.error().find("inner called from s.src, line 2\n"), std::string::npos) << hooks.error();
    }
}

}  // namespace

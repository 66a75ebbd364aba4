// The run statement in builder-made programs run through the embedding
// interface: nested and in-place runs, and the runs it refuses.
#include <string>

#include "kernel/executer/opcodes.h"
#include "tests/loader/compile_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace compile_test {
namespace {

class RunStatement : public CompileFixture {
protected:
    static void say(mxb::Code &code, const std::string &text) {
        code.push_string(text);
        code.print();
    }
    static void run(mxb::Code &code, const std::string &path, int nested) {
        code.push_string(path);
        code.op(OPC_stmt_run);
        code.word(nested);
    }
    std::string second() {
        mxb::Program p;
        p.scalar("only_in_second", 2.0);
        say(p.main(), "second");
        p.main().end_of_code();
        return test_files::write_temp("second.mxc", p.image());
    }
    int execute(mxb::Program &p) {
        ProgramHandle_t *h = keep(MOXEL_LoadProgram(ws, test_files::write_temp("first.mxc", p.image()).c_str()));
        EXPECT_NE(h, nullptr);
        return h == nullptr ? -1 : MOXEL_Execute(h);
    }
    // Positions of the texts in the output, in order, or a failure.
    static ::testing::AssertionResult in_order(const std::vector<std::string> &texts) {
        size_t at = 0;
        for (const std::string &t : texts) {
            const size_t found = captured_output.find(t, at);
            if (found == std::string::npos)
                return ::testing::AssertionFailure() << "'" << t << "' not in order in: " << captured_output;
            at = found + t.size();
        }
        return ::testing::AssertionSuccess();
    }
};

// Loading the nested program replaces the globals for both: the running
// code, which names its globals by their places in the table it came with,
// ends after the nested run with 496.
TEST_F(RunStatement, NestedRunOfAProgramEndsTheRunningOneAfterIt) {
    mxb::Program p;
    say(p.main(), "first");
    run(p.main(), second(), 1);
    say(p.main(), "third");
    p.main().end_of_code();
    EXPECT_EQ(execute(p), 493);
    EXPECT_TRUE(in_order({"first", "second"}));
    EXPECT_EQ(captured_output.find("third"), std::string::npos);
    EXPECT_NE(captured_errors.find("M0496"), std::string::npos) << captured_errors;
    EXPECT_NE(global("only_in_second"), nullptr);
}

TEST_F(RunStatement, InPlaceRunContinuesInTheNewCode) {
    mxb::Program p;
    say(p.main(), "first");
    run(p.main(), second(), 0);
    say(p.main(), "never");
    p.main().end_of_code();
    EXPECT_EQ(execute(p), 0) << captured_errors;
    EXPECT_TRUE(in_order({"first", "second"}));
    EXPECT_EQ(captured_output.find("never"), std::string::npos);
}

// The new code calls a procedure of its own: the return comes back into the
// new code, not into the code the run replaced.
TEST_F(RunStatement, InPlaceRunReturnsFromCallsIntoTheNewCode) {
    mxb::Program next;
    const int64_t f = next.declare("twice");
    mxb::Procedure proc;
    proc.params = {mxb::Var{"x"}};
    proc.code.push_local(1);
    proc.code.push_int(2);
    proc.code.op(OPC_op_mul);
    proc.code.retp();
    next.define(f, mxb::Value::procedure_value(TYPE_PROC, 1, 1, proc));
    mxb::Code &c = next.main();
    for (int n : {21, 5}) {
        c.frame_proc(f);
        c.push_int(n);
        c.call_proc();
        c.print();
    }
    say(c, "back in the new code");
    c.end_of_code();
    const std::string path = test_files::write_temp("second.mxc", next.image());
    mxb::Program p;
    say(p.main(), "first");
    run(p.main(), path, 0);
    say(p.main(), "never");
    p.main().end_of_code();
    EXPECT_EQ(execute(p), 0) << captured_errors;
    EXPECT_TRUE(in_order({"first", "42", "10", "back in the new code"}));
    EXPECT_EQ(captured_output.find("never"), std::string::npos);
}

// A loop that runs the same program in place again and again: each turn's
// code is read into the program's code block anew.
TEST_F(RunStatement, InPlaceRunOfTheSameSizeRunsTheNewBytes) {
    auto program = [&](const std::string &text, const std::string &then) {
        mxb::Program p;
        say(p.main(), text);
        if (!then.empty()) run(p.main(), then, 0);
        p.main().end_of_code();
        return p;
    };
    // Three programs of one size that differ in their text only.
    mxb::Program last = program("run C", "");
    const std::string c_path = test_files::write_temp("c.mxc", last.image());
    mxb::Program middle = program("run B", c_path);
    const std::string b_path = test_files::write_temp("b.mxc", middle.image());
    mxb::Program first = program("run A", b_path);
    EXPECT_EQ(execute(first), 0) << captured_errors;
    EXPECT_TRUE(in_order({"run A", "run B", "run C"}));
}

TEST_F(RunStatement, InPlaceRunOfAnEmptyProgramEndsTheRun) {
    mxb::Program empty;
    empty.scalar("e", 1.0);
    const std::string path = test_files::write_temp("empty.mxc", empty.image());
    mxb::Program p;
    run(p.main(), path, 0);
    say(p.main(), "never");
    p.main().end_of_code();
    EXPECT_EQ(execute(p), 0) << captured_errors;
    EXPECT_EQ(captured_output, "");
}

TEST_F(RunStatement, FailuresEndTheRunWithTheirNumbers) {
    struct Case {
        std::string name;
        int nested;
        const char *report;
    };
    const std::string src = source("prog.mx", "x = 1;\n");
    const Case cases[] = {
        {(dir / "absent.mxc").string(), 1, "M0014"},
        {src, 1, "M0511"},  // a source file compiles, and so fails
        {src, 0, "M0511"},
        {"bad|name", 1, "M0013"},
    };
    for (const Case &c : cases) {
        captured_errors.clear();
        mxb::Program p;
        run(p.main(), c.name, c.nested);
        p.main().end_of_code();
        EXPECT_EQ(execute(p), 493) << c.name;
        EXPECT_NE(captured_errors.find(c.report), std::string::npos) << c.name << captured_errors;
    }
}

TEST_F(RunStatement, ReadOnlyRunCannotReplaceTheGlobals) {
    // A read-only run holds the workspace only for reading.
    mxb::Program p;
    run(p.main(), second(), 1);
    say(p.main(), "after");
    p.main().end_of_code();
    ProgramHandle_t *h = keep(MOXEL_LoadProgram(ws, test_files::write_temp("ro.mxc", p.image()).c_str()));
    ASSERT_NE(h, nullptr);
    h->program->code->readonly_run = 1;
    EXPECT_EQ(MOXEL_Execute(h), 493);
    EXPECT_NE(captured_errors.find("M0421"), std::string::npos) << captured_errors;
    EXPECT_EQ(captured_output, "");
}

TEST_F(RunStatement, WrongArgumentCountIs159) {
    mxb::Program p;
    p.main().push_string("a.mxc");
    run(p.main(), "b.mxc", 1);
    p.main().end_of_code();
    EXPECT_EQ(execute(p), 493);
    EXPECT_NE(captured_errors.find("M0159"), std::string::npos) << captured_errors;
}

}  // namespace
}  // namespace compile_test

// Statements that fail and end the run leave nothing behind: whatever the
// run still holds on its operand stack (here a string argument in a
// procedure's frame) is released, as LeakSanitizer checks at the end of each
// test process.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kernel/executer/opcodes.h"
#include "tests/api/api_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

using host_test::captured_errors;
using host_test::captured_output;

class StatementFailure : public host_test::ApiFixture {
protected:
    // Runs p("abc") where p's body is the statement under test.
    int run_in_procedure(const std::function<void(mxb::Code &)> &statement) {
        mxb::Program p;
        p.used_source("fail.src");
        const int64_t proc = p.declare("p");
        mxb::Procedure f;
        f.params = {mxb::Var{"s"}};
        f.code.file(1, 1);
        statement(f.code);
        f.code.retp();
        p.define(proc, mxb::Value::procedure_value(TYPE_PROC, 1, 0, f));
        mxb::Code &c = p.main();
        c.file(1, 2);
        c.frame_proc(proc);
        c.push_string("abc");
        c.call_proc();
        c.end_of_code();
        const std::vector<uint8_t> image = p.image();
        ProgramHandle_t *program = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        EXPECT_NE(program, nullptr);
        if (program == nullptr) return -1;
        const int result = MOXEL_Execute(program);
        MOXEL_FreeProgram(program);
        return result;
    }
};

TEST_F(StatementFailure, ComlogWithoutAFileEndsTheRunAndReleasesTheStack) {
    EXPECT_EQ(run_in_procedure([](mxb::Code &c) {
                  c.op(OPC_stmt_comlog);
                  c.word(2);  // on
              }),
              493);
    EXPECT_NE(captured_output.find("No command log file specified."), std::string::npos) << captured_output;
}

TEST_F(StatementFailure, OutputFailuresAreReportedAndReleaseTheStack) {
    // An output file that cannot be opened is reported and the run goes on;
    // a form no compiler writes ends the run.
    struct Case {
        const char *name;
        int32_t form;
        const char *report;
        int result;
    };
    const Case cases[] = {
        {"on, the output file a directory", 2, "M0087", 0},
        {"reset, the output file a directory", 3, "M0087", 0},
        {"a form no compiler writes", 9, "Internal executer error 175", 493},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        captured_errors.clear();
        // The output file's name is a directory, which no open can write.
        const std::string dir_name = home.str();
        EXPECT_EQ(run_in_procedure([&](mxb::Code &code) {
                      code.op(OPC_stmt_output);
                      code.word(5);         // file = name
                      code.push_string(dir_name);  // kind 12 and the string constant
                      code.op(OPC_stmt_output);
                      code.word(c.form);
                  }),
                  c.result);
        EXPECT_NE(captured_errors.find(c.report), std::string::npos) << captured_errors << captured_output;
    }
}

}  // namespace

// Error reports in the error-log file and through the error hook, the
// report limit per counter, error-code values, traps and the error built-in.
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/printing/printing.h"
#include "kernel/loader/loader.h"
#include "tests/printing/output_fixture.h"

namespace output_test {
namespace {

using ReportTest = OutputFixture;

TEST_F(ReportTest, RuntimeReportLinesInEachForm) {
    // The returned number is what the cases pass as file_number; 0 there means that no file is
    // known.
    const int32_t t = srcfile_register(ws->registry, "t.mxs");
    // An explicit file name goes into the report; without one, file_number is looked up, and with
    // neither the line number stands alone in parentheses. A src_file that is not null selects the
    // brief form, where the message comes before its number and the operand goes last.
    struct Case {
        const char *file;
        int32_t number;
        const char *operand;
        int32_t file_number, line;
        const char *src_file;
        int32_t src_line;
        std::string expected;
    } cases[] = {
        {"a.mxs", 41, "X", 0, 3, nullptr, 0, "\na.mxs(3) : error M0041 : 'X' : Argument must be scalar\n"},
        {nullptr, 41, "X", 0, 3, nullptr, 0, "\n(3) : error M0041 : 'X' : Argument must be scalar\n"},
        {nullptr, 41, nullptr, t, 5, nullptr, 0, "\nt.mxs(5) : error M0041 : Argument must be scalar\n"},
        {nullptr, 36, nullptr, 0, 9, nullptr, 0, "\n(9) : error M0036 : Matrices are not conformable\n"},
        // The brief form of translated code.
        {nullptr, 36, nullptr, t, 20, "data.src", 7, "\nLine 7 in data.src\nLine 20 in t.mxs\n   Matrices are not conformable M0036\n"},
        {nullptr, 36, "Y", 0, 20, "", 7, "\nLine  20\n   Matrices are not conformable M0036 : 'Y'\n"},
    };
    for (const Case &c : cases) {
        hooks().err.clear();
        // Reports are added to an existing log, so it is removed to let errlog() return this
        // case's report alone.
        std::remove(ws->errlog_name);
        int32_t counter = 0;
        EXPECT_EQ(report_runtime_error(es.get(), c.file, c.number, c.operand, c.file_number, c.line, c.src_file,
                                       c.src_line, &counter),
                  -1);
        EXPECT_EQ(hooks().err, c.expected);
        // File and hook must receive identical text, and the two outputs together count as one
        // report.
        EXPECT_EQ(errlog(), c.expected);
        EXPECT_EQ(counter, 1);
    }
}

TEST_F(ReportTest, AtMostThreeReportsPerCounter) {
    int32_t counter = 0;
    for (int i = 0; i < 5; ++i)
        report_runtime_error(es.get(), "f", 41, nullptr, 0, i + 1, nullptr, 0, &counter);
    EXPECT_EQ(hooks().err, "\nf(1) : error M0041 : Argument must be scalar\n"
                           "\nf(2) : error M0041 : Argument must be scalar\n"
                           "\nf(3) : error M0041 : Argument must be scalar\n");
    // Three reports make six calls, so each report reaches the hook in two pieces.
    EXPECT_EQ(hooks().err_calls, 6);
    int32_t other = 0;
    EXPECT_EQ(report_runtime_error(es.get(), nullptr, 0, nullptr, 0, 1, nullptr, 0, &other), -1);
    EXPECT_EQ(other, 0);  // number 0 reports nothing and counts nothing
}

TEST_F(ReportTest, CompileReports) {
    cpd *program = cpd_new(ws);
    ASSERT_NE(program, nullptr);
    int32_t counter = 0;
    // The compile form returns 0 where the runtime form returns -1, and its text has no leading
    // line feed.
    EXPECT_EQ(report_compile_error(program, 455, nullptr, 0, 0, nullptr, 0, &counter, 0), 0);
    EXPECT_EQ(hooks().err, "(0) : error M0455 : Cannot compile source code\n");
    hooks().err.clear();
    // An operand of 100 characters is cut to its first 80 in the report, without a mark for the
    // cut.
    const std::string long_operand(100, 'o');
    report_compile_error(program, 41, long_operand.c_str(), 0, 2, nullptr, 0, &counter, 0);
    EXPECT_EQ(hooks().err, "(2) : error M0041 : '" + long_operand.substr(0, 80) + "' : Argument must be scalar\n");
    hooks().err.clear();
    report_compile_error(program, 41, "Z", 0, 4, "x.src", 8, &counter, 1);
    EXPECT_EQ(hooks().err, "Line 8 in x.src\nLine 4\n   Argument must be scalar M0041 : 'Z'\n");
    // The program record was created by this test, which therefore frees it.
    cpd_free(program);
}

TEST_F(ReportTest, ErrorLogRefusesOverlongTextAndLogsInternalErrors) {
    const std::string big(3000, 'q');
    // The text is refused whole, not cut: the hook stays silent, and the complaint goes to the
    // engine log instead of the error log.
    error_log(ws, "%s", big.c_str());
    EXPECT_EQ(hooks().err, "");
    EXPECT_NE(log().find("0502 Buffer overwrite in error_log(), notify Orvane Systems"), std::string::npos);
    // The return values differ: -1 is the executer's failure result, while the compiler's variant
    // gives 1.
    EXPECT_EQ(internal_executer_error(ws, 12), -1);
    EXPECT_EQ(internal_compiler_error(ws, 13), 1);
    // The exact comparison also proves that no part of the 3000 characters reached the error log.
    EXPECT_EQ(errlog(), "Internal executer error 12\nInternal compiler error 13\n");
}

// An entry planted at the error log's name (a FIFO would hold the run, a
// file open to all would take the reports) gets nothing; the report still
// reaches the hook and the engine log names the file it could not use.
TEST_F(ReportTest, ErrorLogNameTakenByAnotherEntryGetsNothing) {
    struct Case {
        const char *what;
        bool fifo;
    } cases[] = {{"a FIFO", true}, {"a second name of another file", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both mkfifo and link fail on a name that exists, so it has to be free before the entry
        // is planted.
        std::remove(ws->errlog_name);
        const std::string other = dir.str() + "/other";
        if (c.fifo) {
            // Opening a FIFO for writing normally waits for a reader, and there is none here; a
            // report that did so would never return.
            ASSERT_EQ(::mkfifo(ws->errlog_name, 0600), 0);
        } else {
            host_test::write_file(other, "kept");
            // A hard link gives the other file the log's name, so a report written through that
            // name would change the other file's contents.
            ASSERT_EQ(::link(other.c_str(), ws->errlog_name), 0);
        }
        hooks().err.clear();
        int32_t counter = 0;
        report_runtime_error(es.get(), "a.mxs", 41, "X", 0, 3, nullptr, 0, &counter);
        // The unusable log file must not cost the user the report itself.
        EXPECT_EQ(hooks().err, "\na.mxs(3) : error M0041 : 'X' : Argument must be scalar\n");
        EXPECT_NE(log().find(std::string("0484 Cannot open log file : '") + ws->errlog_name + "'"), std::string::npos) << log();
        if (!c.fifo) EXPECT_EQ(host_test::read_file(other), "kept");
        std::remove(ws->errlog_name);
        std::remove(other.c_str());
    }
}

TEST_F(ReportTest, TrappedErrorLeavesAnErrorCodeAndGoesOn) {
    matdesc *result = &stack[1];
    *result = matrix(1, 2, {1, 2});
    es->trap_flags = 1;
    // With the trap on the call returns 1 and replaces the matrix by a scalar that carries the
    // fifth argument, 50; the sixth, 123, is not used for the value.
    EXPECT_EQ(error_or_trap(es.get(), stack.data(), 1, result, 50, 123), 1);
    EXPECT_EQ(result->flags, FLAGS_STACK_SCALAR);
    // An error code is a NaN with 0x7FFFFFFF in the high word and the number in the low one: 50 is
    // 0x32.
    EXPECT_EQ(double_to_bits(result->scalar), 0x7FFFFFFF00000032ull);  // code 50
    es->trap_flags = 0;
    *result = matrix(1, 1, {3});
    // With the trap off the sixth argument comes back negated, for the caller to return as its own
    // failure.
    EXPECT_EQ(error_or_trap(es.get(), stack.data(), 1, result, 50, 123), -123);
}

TEST_F(ReportTest, ErrorBuiltinMakesErrorCodes) {
    // Numbers fill the low word: 3 gives 00000003, -1 gives FFFFFFFF, and 2.9 is truncated to 2.
    // Strings name infinities and indefinite values without regard to case, where only the sign
    // bit separates "+Indef" from "indef"; an unknown name becomes code 0.
    struct Case {
        matdesc operand;
        uint64_t bits;
    } cases[] = {
        {scalar(3), 0x7FFFFFFF00000003ull},
        {scalar(-1), 0x7FFFFFFFFFFFFFFFull},
        {matrix(1, 1, {2.9}), 0x7FFFFFFF00000002ull},
        {string("INF"), 0x7FF0000000000000ull},
        {string("-inf"), 0xFFF0000000000000ull},
        {string("+Indef"), 0x7FF8000000000000ull},
        {string("indef"), 0xFFF8000000000000ull},
        {string("other"), 0x7FFFFFFF00000000ull},
    };
    for (Case &c : cases) {
        mxb::Code code;
        code.op(OPC_intr_error);
        EXPECT_EQ(run(intr_error, code, push({c.operand})), 1);
        EXPECT_EQ(stack[1].flags, FLAGS_STACK_SCALAR);
        EXPECT_EQ(double_to_bits(stack[1].scalar), c.bits) << std::hex << c.bits;
    }
    mxb::Code code;
    code.op(OPC_intr_error);
    // A missing operand is refused with -105 before a value is made.
    EXPECT_EQ(run(intr_error, code, 0), -105);
}

}  // namespace
}  // namespace output_test

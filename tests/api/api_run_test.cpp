// Whole programs through MOXEL_LoadProgramFromMemory and MOXEL_Execute:
// printed bytes, run-time error reports, how runs end, and stop requests.
// Expected texts come from C's printf with the field's conversion, width and
// precision written out here.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kernel/include/matdesc.h"
#include "kernel/executer/opcodes.h"
#include "tests/api/api_fixture.h"
#include "tests/printing/output_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/deadline.h"

namespace host_test {
namespace {

using output_test::fmt;
using output_test::gfield;

// Format change record: control bits and the value word's fields.
constexpr uint32_t C_CONV = 1u << 0, C_LEFT = 1u << 1, C_SEP = 1u << 2, C_ROWSEP = 1u << 3,
                   C_AFTER = 1u << 4, C_OPERANDS = 1u << 6, C_NUM = 1u << 8, C_SA = 1u << 10;
constexpr uint32_t sep(uint32_t s) { return s << 7; }
constexpr uint32_t rowsep(uint32_t r) { return r << 10; }

class ProgramRuns : public ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        const int init = MOXEL_Initialize();
        ASSERT_TRUE(init == 0 || init == 482);
    }
    // Loads, runs and frees a program; the run's result.
    int run(const mxb::Program &p) {
        const std::vector<uint8_t> image = p.image();
        ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        EXPECT_NE(h, nullptr);
        if (h == nullptr) return -1;
        const int result = MOXEL_Execute(h);
        MOXEL_FreeProgram(h);
        return result;
    }
    std::string errlog() const { return read_file(state()->errlog_name); }

    // The printer spool and other device files go to the home directory.
    EnvGuard tmpdir{"TMPDIR", home.str().c_str()};
};

// print v; print "\n" — the code of `print v;`.
void print_line(mxb::Code &c, int64_t item, uint32_t control = 0, uint32_t value = 0) {
    c.push_global(item);
    c.print(control, value);
    c.push_string("\n");
    c.print();
}

// Statements without a builder call of their own.
void output_form(mxb::Code &c, int32_t form) {
    c.op(OPC_stmt_output);
    c.word(form);
}
void output_file(mxb::Code &c, const std::string &name) {
    c.op(OPC_stmt_output);
    c.word(5);
    c.push_string(name);  // the kind word 12 and the string operand
}
void lprint_line(mxb::Code &c, int64_t item) {
    c.push_global(item);
    c.op(OPC_stmt_lprint);
    c.u32(0);
    c.u32(0);
}

TEST_F(ProgramRuns, AssignedScalarPrintsInTheDefaultField) {
    // x = 3; print x;
    mxb::Program p;
    const int64_t x = p.scalar("x", 0);
    mxb::Code &c = p.main();
    c.target_global(x);
    c.push_int(3);
    c.op("=");
    print_line(c, x);
    c.end_of_code();
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(captured_output, fmt("%#*.*g ", 16, 8, 3.0) + "\n");
    EXPECT_EQ(captured_output, "       3.0000000 \n");
    EXPECT_EQ(captured_errors, "");
}

TEST_F(ProgramRuns, UninitialisedGlobalIsReportedAtItsLine) {
    mxb::Program p;
    p.used_source("p.src");
    const int64_t u = p.uninitialised("u");
    p.main().file(1, 3);
    p.main().push_global(u);
    p.main().end_of_code();
    MOXEL_SetError(0);
    EXPECT_EQ(run(p), 493);
    EXPECT_EQ(MOXEL_GetError(), 493);
    // At the main level no stack trace follows the report.
    const std::string report = "\np.src(3) : error M0152 : Variable not initialized\n";
    EXPECT_EQ(captured_errors, report);
    EXPECT_EQ(errlog(), report);
}

TEST_F(ProgramRuns, ErrorInsideACallIsFollowedByTheStackTrace) {
    // main, line 3: call inner; inner, line 5: push the uninitialised u.
    mxb::Program p;
    p.used_source("p.src");
    const int64_t u = p.uninitialised("u");
    const int64_t inner = p.declare("inner");
    mxb::Procedure f;
    f.code.file(1, 5);
    f.code.push_global(u);
    f.code.retp();
    p.define(inner, mxb::Value::procedure_value(TYPE_PROC, 0, 0, f));
    p.main().file(1, 3);
    p.main().frame_proc(inner);
    p.main().call_proc();
    p.main().end_of_code();
    EXPECT_EQ(run(p), 493);
    const std::string expected = "\np.src(5) : error M0152 : Variable not initialized\n"
                                 "Currently active call: inner [5] p.src\n"
                                 "Stack trace:\n"
                                 "   inner called from p.src, line 3\n";
    EXPECT_EQ(captured_errors, expected);
    EXPECT_EQ(errlog(), expected);
}

// A program loaded into a workspace that held another names its own
// sources: the file numbers in its code count in its own used-source list.
TEST_F(ProgramRuns, SecondProgramReportsAgainstItsOwnSources) {
    // First: main.src and lib.src, runs cleanly.
    mxb::Program first;
    first.used_source("main.src");
    first.used_source("lib.src");
    const int64_t x = first.scalar("x", 0);
    first.main().file(1, 1);
    first.main().target_global(x);
    first.main().push_int(1);
    first.main().op("=");
    first.main().file(2, 7);
    first.main().end_of_code();
    // Second: fail.src line 2 calls inner, which fails in util.src line 4.
    mxb::Program second;
    second.used_source("fail.src");
    second.used_source("util.src");
    const int64_t u = second.uninitialised("u");
    const int64_t inner = second.declare("inner");
    mxb::Procedure f;
    f.code.file(2, 4);
    f.code.push_global(u);
    f.code.retp();
    second.define(inner, mxb::Value::procedure_value(TYPE_PROC, 0, 0, f));
    second.main().file(1, 2);
    second.main().frame_proc(inner);
    second.main().call_proc();
    second.main().end_of_code();
    const std::string expected = "\nutil.src(4) : error M0152 : Variable not initialized\n"
                                 "Currently active call: inner [4] util.src\n"
                                 "Stack trace:\n"
                                 "   inner called from fail.src, line 2\n";
    // Loaded from memory and from a file alike.
    for (const bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "from a file" : "from memory");
        captured_errors.clear();
        auto load = [&](const mxb::Program &p, const char *name) -> ProgramHandle_t * {
            if (!from_file) {
                const std::vector<uint8_t> image = p.image();
                return MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
            }
            const std::string path = (home / name).string();
            p.write(path);
            return MOXEL_LoadProgram(ws, path.c_str());
        };
        ProgramHandle_t *h = load(first, "first.mxc");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(MOXEL_Execute(h), 0);
        MOXEL_FreeProgram(h);
        h = load(second, "second.mxc");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(MOXEL_Execute(h), 493);
        MOXEL_FreeProgram(h);
        EXPECT_EQ(captured_errors, expected);
        // And the first again, after the second.
        h = load(first, "first.mxc");
        ASSERT_NE(h, nullptr);
        char name[260] = "";
        EXPECT_EQ(srcfile_name(state()->registry, 1, name), 0);
        EXPECT_STREQ(name, "main.src");
        EXPECT_EQ(srcfile_name(state()->registry, 3, name), 1);  // no third name
        MOXEL_FreeProgram(h);
    }
}

TEST_F(ProgramRuns, ReportsInEachFormReachTheLogAndTheHook) {
    struct Case {
        const char *what;
        void (*write)(mxb::Program &);
        std::string expected;
    } cases[] = {
        {"file and line",
         [](mxb::Program &p) {
             p.main().file(1, 3);
             p.main().push_global(p.uninitialised("u"));
         },
         "\np.src(3) : error M0152 : Variable not initialized\n"},
        {"line only",
         [](mxb::Program &p) {
             p.main().line(8);
             p.main().push_global(p.uninitialised("u"));
         },
         "\n(8) : error M0152 : Variable not initialized\n"},
        {"with an operand: format given a string width",
         [](mxb::Program &p) {
             p.main().file(1, 4);
             p.main().push_string("wide");
             p.main().push_int(2);
             p.main().format(C_NUM | C_OPERANDS, 0);
         },
         "\np.src(4) : error M0041 : 'FORMAT' : Argument must be scalar\n"},
        {"source position of translated code",
         [](mxb::Program &p) {
             p.main().src_file("data.src");
             p.main().src_line(7);
             p.main().file(1, 20);
             p.main().push_global(p.uninitialised("u"));
         },
         "\nLine 7 in data.src\nLine 20 in p.src\n   Variable not initialized M0152\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mxb::Program p;
        p.used_source("p.src");
        c.write(p);
        p.main().end_of_code();
        captured_errors.clear();
        std::remove(state()->errlog_name);
        EXPECT_EQ(run(p), 493);
        EXPECT_EQ(captured_errors, c.expected);
        EXPECT_EQ(errlog(), c.expected);
    }
}

TEST_F(ProgramRuns, HowRunsEnd) {
    {
        // An opcode without a handler.
        mxb::Program p;
        p.main().word(1793);
        p.main().end_of_code();
        EXPECT_EQ(run(p), 493);
        EXPECT_EQ(captured_errors, "[ 1793 ] Opcode Not Defined!\n");
    }
    {
        // end: a normal end whose last error is 540; nothing after it runs.
        mxb::Program p;
        const int64_t x = p.scalar("x", 1);
        p.main().end();
        print_line(p.main(), x);
        p.main().end_of_code();
        MOXEL_SetError(0);
        EXPECT_EQ(run(p), 0);
        EXPECT_EQ(MOXEL_GetError(), 540);
        EXPECT_EQ(captured_output, "");
    }
    {
        // The end-of-code opcode: a normal end that leaves the last error.
        mxb::Program p;
        const int64_t x = p.scalar("x", 1);
        print_line(p.main(), x);
        p.main().end_of_code();
        MOXEL_SetError(0);
        captured_output.clear();
        EXPECT_EQ(run(p), 0);
        EXPECT_EQ(MOXEL_GetError(), 0);
        EXPECT_EQ(captured_output, gfield(1) + "\n");
    }
}

// A stop request from a second thread ends a looping run with the break
// message of its current line.
TEST_F(ProgramRuns, StopRequestEndsALoopWithABreakMessage) {
    struct Case {
        const char *what;
        bool assigns;
    } cases[] = {{"loop of assignments", true}, {"loop without assignments", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        mxb::Program p;
        const int64_t x = p.scalar("x", 0);
        mxb::Code &c = p.main();
        mxb::Label again = c.label();
        c.bind(again);
        c.line(12);
        if (k.assigns) {
            c.target_global(x);
            c.push_int(1);
            c.op("=");
        }
        c.goto_(again);
        c.end_of_code();
        const std::vector<uint8_t> image = p.image();
        ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        ASSERT_NE(h, nullptr);
        std::promise<uint64_t> id;
        auto done = std::async(std::launch::async, [&] {
            MOXEL_SetOutputHook(capture_output);  // hooks belong to the thread
            captured_output.clear();
            id.set_value(plat_thread_self());
            const int result = MOXEL_Execute(h);
            return std::pair{result, captured_output};
        });
        EXPECT_EQ(MOXEL_RequestStop(static_cast<unsigned long>(id.get_future().get())), 0);
        if (done.wait_for(test_deadline::HANG) != std::future_status::ready) {
            ADD_FAILURE() << "the run did not stop";
            std::abort();
        }
        const auto [result, output] = done.get();
        EXPECT_EQ(result, 530);
        EXPECT_EQ(output, "\n<Break in line 12>\n");
        MOXEL_FreeProgram(h);
    }
}

TEST_F(ProgramRuns, NumericValuesUnderTheDefaultFormat) {
    // Each value printed on its own line by `print v;`.
    mxb::Program p;
    double abc = 0;
    std::memcpy(&abc, "abc", 3);
    double code;
    make_error_value(&code, 5);
    const int64_t m = p.global("m", mxb::Value::matrix(2, 2, {1.5, -2.25, 1e-5, 12345.678}));
    const int64_t z = p.global("z", mxb::Value::complex_matrix(1, 2, {1, 3}, {2, -4}));
    const int64_t miss = p.global("miss", mxb::Value::matrix(1, 1, {bits_to_double(MISSING_BITS)}));
    const int64_t err = p.global("err", mxb::Value::matrix(1, 1, {code}));
    const int64_t none = p.global("none", mxb::Value::empty_matrix());
    const int64_t chars = p.global("chars", mxb::Value::matrix(1, 1, {abc}));
    mxb::Code &c = p.main();
    for (int64_t item : {m, z, miss, err, none})
        print_line(c, item);
    print_line(c, chars, C_NUM | C_CONV, 0);  // character conversion for this print
    // The error built-in's value prints as a missing value does.
    c.push_int(7);
    c.op(OPC_intr_error);
    c.print();
    c.end_of_code();
    EXPECT_EQ(run(p), 0);
    const std::string expected =
        // A line feed before each row, none after the last.
        "\n" + fmt("%#*.*g ", 16, 8, 1.5) + fmt("%#*.*g ", 16, 8, -2.25) + "\n" +
        fmt("%#*.*g ", 16, 8, 1e-5) + fmt("%#*.*g ", 16, 8, 12345.678) + "\n" +
        // Complex: real part, " + " or " - ", magnitude with the unit, blank.
        fmt("%#*.*g", 16, 8, 1.0) + " + " + fmt("%#*.*gi ", 16, 8, 2.0) + fmt("%#*.*g", 16, 8, 3.0) +
        " - " + fmt("%#*.*gi ", 16, 8, 4.0) + "\n" +
        fmt("%*s ", 16, ".") + "\n" +   // missing value
        fmt("%*s ", 16, ".") + "\n" +   // error code
        fmt("%*s ", 16, "{}") + "\n" +  // empty matrix
        // Character precision: the larger of width 16 and precision 8.
        fmt("%*.*s ", 16, 16, "abc") + "\n" + fmt("%*s ", 16, ".");
    EXPECT_EQ(captured_output, expected);
    EXPECT_EQ(captured_errors, "");
}

TEST_F(ProgramRuns, FormatStatementChangesLaterPrints) {
    const std::vector<double> v = {3.14159, -2.5, 100, 0.001};
    struct Case {
        const char *what;
        uint32_t value;
        double width, precision;
        std::string expected;
    } cases[] = {
        {"f, width 10, precision 3, comma", 4 | sep(2) | rowsep(1), 10, 3,
         "\n" + fmt("%*.*f,%*.*f,", 10, 3, 3.14159, 10, 3, -2.5) + "\n" +
             fmt("%*.*f,%*.*f,", 10, 3, 100.0, 10, 3, 0.001)},
        {"e, width 12, precision 2, tab, rows after", 3 | sep(3) | rowsep(1) | (1u << 12), 12, 2,
         fmt("%*.*e\t%*.*e\t", 12, 2, 3.14159, 12, 2, -2.5) + "\n" + fmt("%*.*e\t%*.*e\t", 12, 2, 100.0, 12, 2, 0.001) +
             "\n"},
        {"G left-justified, no separator, row headers", 5 | (1u << 4) | sep(0) | rowsep(3), 9, 4,
         "\nRow 1\n" + fmt("%- *.*G%- *.*G", 9, 4, 3.14159, 9, 4, -2.5) + "\nRow 2\n" +
             fmt("%- *.*G%- *.*G", 9, 4, 100.0, 9, 4, 0.001)},
        {"g, blank lines between rows", 1 | sep(1) | rowsep(2), 8, 3,
         "\n\n" + fmt("%*.*g %*.*g ", 8, 3, 3.14159, 8, 3, -2.5) + "\n\n" +
             fmt("%*.*g %*.*g ", 8, 3, 100.0, 8, 3, 0.001)},
    };
    // Every case sets every field it prints with, so the cases do not
    // depend on each other (format changes the workspace for good).
    const uint32_t all_fields = C_NUM | C_CONV | C_LEFT | C_SEP | C_ROWSEP | C_AFTER;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        mxb::Program p;
        const int64_t m = p.global("m", mxb::Value::matrix(2, 2, v));
        mxb::Code &c = p.main();
        c.push_real(k.width);
        c.push_real(k.precision);
        c.format(all_fields | C_OPERANDS, k.value);
        c.push_global(m);
        c.print();
        c.end_of_code();
        captured_output.clear();
        EXPECT_EQ(run(p), 0);
        EXPECT_EQ(captured_output, k.expected);
        EXPECT_EQ(captured_errors, "");
    }
}

TEST_F(ProgramRuns, SignAndZeroFlagsOfTheNumericWord) {
    // No format record sets these two flags; they are stored in the word
    // directly, as the built-in that sets whole words would.
    state()->print_format[0] = 4u | 0x20u | 0x40u | sep(1) | (11u << 16) | (2u << 24);
    mxb::Program p;
    const int64_t m = p.global("m", mxb::Value::matrix(1, 2, {3.14159, -2.5}));
    p.main().push_global(m);
    p.main().print();
    p.main().end_of_code();
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(captured_output, fmt("%+0*.*f %+0*.*f ", 11, 2, 3.14159, 11, 2, -2.5));
}

TEST_F(ProgramRuns, ArraysStringsAndStringArrays) {
    mxb::Program p;
    std::vector<double> elements(24);
    for (size_t i = 0; i < 24; ++i) elements[i] = double(i + 1);
    std::string text(5000, ' ');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    const int64_t a = p.global("a", mxb::Value::array({2, 3, 4}, elements));
    const int64_t s = p.global("s", mxb::Value::string(text));
    const int64_t sa = p.global("sa", mxb::Value::string_array(2, 2, {"abcdef", "x", "", "hello"}));
    mxb::Code &c = p.main();
    print_line(c, a);
    print_line(c, s);
    // String arrays: width 6, precision 3, comma.
    c.push_real(6);
    c.push_real(3);
    c.format(C_SA | C_SEP | C_OPERANDS, sep(2));
    c.push_global(sa);
    c.print();
    c.end_of_code();
    EXPECT_EQ(run(p), 0);
    std::string expected;
    for (int plane = 0; plane < 2; ++plane) {
        expected += fmt("\n\nPlane [%d,.,.] \n", plane + 1);
        for (int r = 0; r < 3; ++r) {
            expected += "\n";
            for (int col = 0; col < 4; ++col) expected += gfield(double(plane * 12 + r * 4 + col + 1));
        }
    }
    expected += "\n" + text + "\n";
    expected += "\n" + fmt("%*.*s,", 6, 3, "abcdef") + fmt("%*.*s,", 6, 3, "x") + "\n" + fmt("%*.*s,", 6, 3, "") +
                fmt("%*.*s,", 6, 3, "hello");
    EXPECT_EQ(captured_output, expected);
}

TEST_F(ProgramRuns, OutputFileHoldsCrLfLinesBrokenAtTheWidth) {
    const std::string name = (home / "run.out").string();
    mxb::Program p;
    const int64_t m = p.global("m", mxb::Value::matrix(1, 5, {1, 2, 3, 4, 5}));
    const int64_t after = p.scalar("after", 9);
    mxb::Code &c = p.main();
    output_file(c, name);
    output_form(c, 3);  // reset
    c.push_int(40);
    c.op(OPC_stmt_outwidth);
    print_line(c, m);
    output_form(c, 1);  // off
    print_line(c, after);
    c.end_of_code();
    EXPECT_EQ(run(p), 0);
    // One row: no row separator. Fields of 17 characters: a third would
    // reach column 40, so each line of the file holds two.
    const std::string f1 = gfield(1), f2 = gfield(2), f3 = gfield(3), f4 = gfield(4), f5 = gfield(5);
    EXPECT_EQ(read_file(name), f1 + f2 + "\r\n" + f3 + f4 + "\r\n" + f5 + "\r\n");
    // The screen gets every field on one line; the print after `output off`
    // reaches only the screen.
    EXPECT_EQ(captured_output, f1 + f2 + f3 + f4 + f5 + "\n" + gfield(9) + "\n");
}

TEST_F(ProgramRuns, EndClosesTheOutputFileAndEndsThePrinterLine) {
    const std::string name = (home / "end.out").string();
    mxb::Program p;
    const int64_t x = p.scalar("x", 2);
    mxb::Code &c = p.main();
    output_file(c, name);
    output_form(c, 3);
    c.push_global(x);
    c.print();  // half a line, still pending in the output file
    lprint_line(c, x);  // half a printer line
    c.end();
    c.end_of_code();
    EXPECT_EQ(run(p), 0);
    // The pending half line is ended (so that a stack trace would start on
    // a line of its own) and written before the file is closed.
    EXPECT_EQ(read_file(name), gfield(2) + "\r\n");
    EXPECT_EQ(state()->printer_position, 0u);
    // The next run finds the output file closed and prints to the screen only.
    mxb::Program next;
    output_form(next.main(), 4);  // status
    print_line(next.main(), next.scalar("y", 5));
    next.main().end_of_code();
    captured_output.clear();
    EXPECT_EQ(run(next), 0);
    EXPECT_EQ(captured_output, "Output file: " + name + " is closed\n" + gfield(5) + "\n");
    EXPECT_EQ(captured_errors, "");
    EXPECT_EQ(read_file(name), gfield(2) + "\r\n");
    // Freeing the workspace sends the spool to the printer device.
    MOXEL_FreeWorkspace(ws);
    ws = nullptr;
    EXPECT_EQ(read_file(test_files::private_folder(home) / "moxel_lpt1.spool"), gfield(2) + "\r\n");
}

TEST_F(ProgramRuns, LprintGoesToThePrinterSpool) {
    mxb::Program p;
    const int64_t m = p.global("m", mxb::Value::matrix(2, 1, {1, 2}));
    const int64_t s = p.global("s", mxb::Value::string("\f"));  // a form feed sends the page
    mxb::Code &c = p.main();
    lprint_line(c, m);
    lprint_line(c, s);
    c.end_of_code();
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(captured_output, "");
    EXPECT_EQ(read_file(test_files::private_folder(home) / "moxel_lpt1.spool"), "\r\n" + gfield(1) + "\r\n" + gfield(2) + "\f");
}

TEST_F(ProgramRuns, AtMostThreeReportsForOneRun) {
    // Each form feed tries to send the page to a device that cannot be
    // opened; printing goes on, and only three of the four failures are
    // reported.
    std::snprintf(state()->win_printer_device, sizeof state()->win_printer_device, "COM1");
    mxb::Program p;
    const int64_t s = p.global("s", mxb::Value::string("a\fb\fc\fd\f"));
    mxb::Code &c = p.main();
    c.line(6);
    lprint_line(c, s);
    c.end_of_code();
    EXPECT_EQ(run(p), 0);
    const std::string report = "\n(6) : error M0454 : '' : Failure opening printer for output\n";
    EXPECT_EQ(captured_errors, report + report + report);
    EXPECT_EQ(errlog(), report + report + report);
    // The spool is kept for a later attempt; nothing may reach a device now.
    state()->win_printer_device[0] = '\0';
}

TEST_F(ProgramRuns, SettingStatementsAndClose) {
    {
        // lpwidth 257 is out of range: 94, and the run ends.
        mxb::Program p;
        p.main().line(2);
        p.main().push_int(257);
        p.main().op(OPC_stmt_lpwidth);
        p.main().end_of_code();
        const int32_t before = state()->lpwidth;
        EXPECT_EQ(run(p), 493);
        EXPECT_NE(captured_errors.find("(2) : error M0094"), std::string::npos) << captured_errors;
        EXPECT_EQ(state()->lpwidth, before);
    }
    {
        mxb::Program p;
        p.main().push_int(256);
        p.main().op(OPC_stmt_lpwidth);
        p.main().end_of_code();
        EXPECT_EQ(run(p), 0);
        EXPECT_EQ(state()->lpwidth, 256);
    }
    {
        // close of a handle that is not open gives -1.
        mxb::Program p;
        const int64_t r = p.scalar("r", 0);
        p.main().target_global(r);
        p.main().push_int(5);
        p.main().op(OPC_intr_close);
        p.main().op("=");
        p.main().end_of_code();
        EXPECT_EQ(run(p), 0);
        EXPECT_EQ(global("r")->scalar, -1.0);
    }
}

}  // namespace
}  // namespace host_test

// mxasm: texts give the same bytes as the same programs through the builder,
// and bad input is refused with its line number.
#include <gtest/gtest.h>

#include "kernel/include/matdesc.h"
#include "tests/support/mxasm/assembler.h"
#include "tests/support/mxbuild_test_util.h"

using namespace mxbtest;

// The expected image comes from hello_program(), which WordsInAnyCaseAndTheSourceDirectory
// compares against too, so a change to that helper means changing both texts.
TEST(Mxasm, HelloGivesTheBuilderBytes) {
    // A semicolon starts a comment, on a line of its own or after operands. Both forms stand here
    // because neither may leave a trace in the image.
    const char *text =
        "; x = 1 + 2; print x;\n"
        ".source \"x.src\"\n"
        ".global x\n"
        "    file \"x.src\" 1   ; file number 1: first in the source list\n"
        "    target.global x\n"
        "    push.int 1\n"
        "    push.int 2\n"
        "    +\n"
        "    =\n"
        "    push.global x\n"
        "    print\n"
        "    eoc\n";
    EXPECT_EQ(mxb::assemble(text).image(), hello_program().image());
    // A global's name, too, in any case.
    EXPECT_EQ(mxb::assemble(".global Abc scalar 7\n    push.global aBC\n    eoc\n").image(),
              mxb::assemble(".global Abc scalar 7\n    push.global Abc\n    eoc\n").image());
}

// References run both ways: frame.proc names twice before its .proc line and "if done" jumps
// ahead, while "goto top" jumps back. The assembler must resolve all three to the bytes the
// builder gives.
TEST(Mxasm, ProceduresLabelsAndValuesGiveTheBuilderBytes) {
    const char *text =
        ".source \"p.src\"\n"
        ".srcname \"p.src\"\n"
        ".struct pt\n"
        ".member n scalar\n"
        ".member m matrix\n"
        ".endstruct\n"
        ".global y\n"
        ".global m matrix 1 2 1.5 -2\n"
        ".global t string \"a\\tb\"\n"
        ".global s struct pt\n"
        ".global later fn 0 1\n"
        ".global sx sparse\n"
        "    file 1 3\n"
        "    target.global y\n"
        "    frame.proc twice       ; declared further down\n"
        "    push.int 21\n"
        "    call.proc\n"
        "    =\n"
        "top:\n"
        "    push.global y\n"
        "    if done\n"
        "    goto top\n"
        "done: eoc\n"
        ".proc twice proc 1 1\n"
        ".param a matrix\n"
        ".local i\n"
        "    push.local 1\n"
        "    push.local 1\n"
        "    +\n"
        "    retp\n"
        ".endproc\n";

    // The builder calls follow the text directive by directive. Whole images are compared, so keep
    // both sides in the same order when adding to either.
    mxb::Program p;
    p.used_source("p.src");
    p.source_name("p.src");
    // The member kinds are numbers here: 16 stands for the text's scalar and 6 for its matrix.
    int32_t pt = p.struct_def("pt", {{"n", 16}, {"m", 6}});
    // A .global line with a name alone matches a global without a value.
    int64_t y = p.uninitialised("y");
    p.global("m", mxb::Value::matrix(1, 2, {1.5, -2}));
    p.global("t", mxb::Value::string("a\tb"));
    // The text gives s no values, so the assembler has to fill a 1 by 1 structure by itself: 0 for
    // the scalar member n and an empty matrix for m.
    p.global("s", mxb::Value::structure(pt, 1, 1, {{mxb::Value::scalar_value(0), mxb::Value::empty_matrix()}}));
    p.global("later", mxb::Value::declared_procedure(TYPE_FN, 0, 1));
    p.global("sx", mxb::Value::sparse());
    // frame_proc below needs the item number before the body exists, so twice is declared here and
    // gets its code through define() at the end.
    int64_t twice = p.declare("twice");
    mxb::Code &c = p.main();
    c.file(1, 3);
    c.target_global(y);
    c.frame_proc(twice);
    c.push_int(21);
    c.call_proc();
    c.op("=");
    // top is bound before goto_ uses it, so that offset is written at once. done is still unbound
    // at if_, which leaves a zero that bind(done) patches.
    mxb::Label top = c.label(), done = c.label();
    c.bind(top);
    c.push_global(y);
    c.if_(done);
    c.goto_(top);
    c.bind(done);
    c.end_of_code();
    mxb::Procedure proc;
    // The body has its own code stream, apart from main's, and the 6 is again the matrix kind from
    // the .param line.
    proc.params.push_back({"a", 6, true, 0});
    proc.locals.push_back({"i"});
    proc.code.push_local(1);
    proc.code.push_local(1);
    proc.code.op("+");
    proc.code.retp();
    p.define(twice, mxb::Value::procedure_value(TYPE_PROC, 1, 1, proc));

    mxb::Program a = mxb::assemble(text);
    std::vector<uint8_t> got = a.image(), want = p.image();
    // The listings cover the main code only. If they are equal while the images differ, look at
    // the globals, the sources, the structure or the body of twice.
    EXPECT_EQ(got, want) << mxb::disassemble(a.main().bytes()) << "---\n" << mxb::disassemble(p.main().bytes());
}

// In the text forbreak and endfor take no operand, so the assembler must remember the open
// forinit. The builder side passes that link by hand as a ForLoop.
TEST(Mxasm, LoopsAndStatementRecords) {
    const char *text =
        "    push.int 1\n"
        "    push.int 3\n"
        "    push.int 1\n"
        "    forinit 0 out\n"
        "    vfor 0\n"
        "    print 0x101 2\n"  // numbers: the conversion, g with #
        "    forbreak\n"
        "    endfor\n"
        "out:\n"
        "    format 0x102 0x10\n"  // numbers: left-justified
        "    eoc\n";
    mxb::Program p;
    mxb::Code &c = p.main();
    mxb::Label out = c.label();
    c.push_int(1);
    c.push_int(3);
    c.push_int(1);
    // The returned ForLoop marks where the exit offset sits. for_break and endfor both refer back
    // to it, and the offset itself is filled in when out is bound after the loop.
    mxb::ForLoop loop = c.for_init(0, out);
    c.vfor(0);
    c.print(0x101, 2);
    c.for_break(loop);
    c.endfor(loop);
    c.bind(out);
    c.format(0x102, 0x10);
    c.end_of_code();
    EXPECT_EQ(mxb::assemble(text).image(), p.image());
}

// Format change records that change something pass; so do the width and
// precision operands alone.
TEST(Mxasm, UsableFormatRecordsPass) {
    // CONTROL's 0x100 and 0x200 bits pick the words for numbers and strings, and its low bits pick
    // the fields that VALUE may set. So 0x304 is 0x300 for both words plus 0x4 for the separator,
    // which VALUE 0x100 then sets.
    struct Case {
        uint32_t control, value;
    } cases[] = {
        {0x101, 4},          // numbers: the conversion f
        {0x102, 0x10},       // numbers: left-justified
        {0x304, 0x100},      // numbers and strings: the separator 2 (comma)
        {0x240, 0},          // strings: width and precision from the operands
        {0x708, 0xc00},      // every word: the row separator 3
        {0x280, 0x8000},     // strings: flush
        {0x200 | 0x800, 0x4000},  // strings printed as arrays
    };
    for (const Case &k : cases) {
        // std::to_string writes decimal, so the first row becomes "format 257 4". The other tests
        // write hexadecimal, and both notations have to parse. Neither side ends with eoc, so the
        // assembler may not add one.
        const std::string text = "format " + std::to_string(k.control) + " " + std::to_string(k.value) + "\n";
        mxb::Program p;
        p.main().format(k.control, k.value);
        EXPECT_EQ(mxb::assemble(text).image(), p.image()) << text;
    }
}

// A print's flush bit alone flushes that print.
TEST(Mxasm, PrintFlushAlonePasses) {
    // 128 is 0x80 and 32768 is 0x8000. BadInputNamesItsLine has the same pair refused for format,
    // and 0x81 refused for print, so this exception holds for print with exactly the flush bit.
    mxb::Program p;
    p.main().print(0x80, 0x8000);
    EXPECT_EQ(mxb::assemble("print 128 32768\n").image(), p.image());
}

// Names and directives in any case; relative source names stored under the
// source directory.
TEST(Mxasm, WordsInAnyCaseAndTheSourceDirectory) {
    // Directives, instructions and global names ignore case. Label and structure names do not, as
    // BadInputNamesItsLine checks with "L:" and "struct s".
    const char *text =
        ".SOURCE \"x.src\"\n"
        ".Global x\n"
        "    FILE \"x.src\" 1\n"
        "    Target.Global x\n"
        "    PUSH.INT 1\n"
        "    Push.Int 2\n"
        "    +\n"
        "    =\n"
        "    push.global x\n"
        "    Print\n"
        "    EOC\n";
    EXPECT_EQ(mxb::assemble(text).image(), hello_program().image());
    // A global's name, too, in any case.
    EXPECT_EQ(mxb::assemble(".global Abc scalar 7\n    push.global aBC\n    eoc\n").image(),
              mxb::assemble(".global Abc scalar 7\n    push.global Abc\n    eoc\n").image());

    // Only relative names get the directory: x.src becomes /d/x.src, while /abs/y.src stays as
    // written. The srcfile instruction follows the same rule as the .source directive.
    mxb::Program p;
    p.used_source("/d/x.src");
    p.used_source("/abs/y.src");
    p.main().src_file("/d/z.src");
    p.main().end_of_code();
    const char *sources = ".source \"x.src\"\n.source \"/abs/y.src\"\nsrcfile \"z.src\"\neoc\n";
    EXPECT_EQ(mxb::assemble(sources, "/d").image(), p.image());
    // A directory that already ends in a slash must not give a second one, so "/d/" has to yield
    // the same names as "/d".
    EXPECT_EQ(mxb::assemble(sources, "/d/").image(), p.image());
}

TEST(Mxasm, DllcallPassesGlobals) {
    const char *text =
        ".global a scalar 1\n"
        ".global b string \"t\"\n"
        "    dllcall \"f\" a b\n"
        "    eoc\n";
    mxb::Program p;
    const int64_t a = p.scalar("a", 1), b = p.global("b", mxb::Value::string("t"));
    mxb::Code &c = p.main();
    // Both arguments have kind 6 although a is a scalar and b a string. Code::dllcall writes the
    // last argument first, so b's record comes before a's in the stream.
    c.dllcall("f", {{6, a}, {6, b}});
    c.end_of_code();
    EXPECT_EQ(mxb::assemble(text).image(), p.image());
}

TEST(Mxasm, BadInputNamesItsLine) {
    struct Case {
        const char *text;
        int line;
        const char *message;
    } cases[] = {
        {"push.int 1\nfrobnicate\n", 2, "unknown instruction 'frobnicate'"},
        // A misspelt instruction with an operand is unknown too.
        {"pushh.int 1\n", 1, "unknown instruction 'pushh.int'"},
        {"cls 1\n", 1, "'cls' takes 0 operand(s)"},
        {"\n\npush.int x\n", 3, "expected an integer"},
        {"push.global nobody\n", 1, "unknown global 'nobody'"},
        {"push.int 1\ngoto nowhere\neoc\n", 2, "label 'nowhere' is never defined"},
        {"a:\na:\n", 2, "label 'a' defined twice"},
        {".global x matrix 2 2 1 2 3\n", 1, "needs 4 values"},
        {".global x sparse 1\n", 1, "sparse takes no values"},
        {".global x\n.global X\n", 2, "declared twice"},
        {".proc p proc 0 0\nretp\n", 2, ".proc without .endproc"},
        {"endfor\n", 1, "without an open forinit"},
        {"push.str \"abc\n", 1, "unterminated string"},
        {".struct s\n.member a widget\n.endstruct\n", 2, "unknown kind 'widget'"},
        {"file \"none.src\" 1\n", 1, "not in the .source list"},
        {".global s struct nodef\n", 1, "unknown structure 'nodef'"},
        // Structure names count their case, unlike globals'.
        {".struct S\n.member a scalar\n.endstruct\n.global x struct s\n", 4, "unknown structure 's'"},
        {"L:\ngoto l\n", 2, "label 'l' is never defined"},
        {".bogus\n", 1, "unknown directive '.bogus'"},
        {"push.int 1 2\n", 1, "takes 1 operand"},
        {"dllcall\n", 1, "takes a quoted name"},
        {".global a\ndllcall \"f\" b\n", 2, "unknown global 'b'"},
        // Format change records that the engine would ignore in part or in
        // whole.
        {"format 0 0\n", 1, "'format': CONTROL 0x0 selects no format word"},
        {"format 1 2\n", 1, "'format': CONTROL 0x1 selects no format word"},
        {"format 0x100 0x10\n", 1, "'format': CONTROL 0x100 selects no field to change"},
        {"print 256 2\n", 1, "'print': CONTROL 0x100 selects no field to change"},
        {"format 0x101 0x12\n", 1, "'format': VALUE bits 0x10 are not copied by CONTROL 0x101"},
        {"format 0x1101 2\n", 1, "'format': CONTROL bits 0x1000 mean nothing"},
        {"print 0x140 0\n", 1, "'print': CONTROL bit 0x40 (width and precision operands) belongs to format"},
        {"print 0 5\n", 1, "'print': CONTROL 0x0 selects no format word"},
        {"print 0x81 0x8000\n", 1, "'print': CONTROL 0x81 selects no format word"},
        {"format 0x80 0x8000\n", 1, "'format': CONTROL 0x80 selects no format word"},
        // Words that do not fit the code's 32 bits.
        {"word 0x100000000\n", 1, "'0x100000000' does not fit a 32-bit word"},
        {"line 3000000000\n", 1, "'3000000000' does not fit a 32-bit word"},
        {"op -3000000000\n", 1, "'-3000000000' does not fit a 32-bit word"},
    };
    for (const Case &c : cases) {
        try {
            mxb::assemble(c.text);
            // ADD_FAILURE does not end the test, so the remaining rows still run after a text that
            // was wrongly accepted.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const mxb::AsmError &e) {
            EXPECT_EQ(e.line, c.line) << c.text;
            // The row's text is printed with each failure because all rows share these two checks
            // and the line in the source would not tell which one failed.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.text << " gave: " << e.what();
        }
    }
}

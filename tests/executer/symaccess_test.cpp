// varget, varput, vargetl, varputl, typecv and the show listing, run end to
// end on builder-made programs.
#include <cmath>
#include <cstring>
#include <string>

#include "tests/executer/exec_fixture.h"

namespace {

using exec_test::Loaded;
using mxb::Code;
using mxb::Procedure;
using mxb::Program;
using mxb::Value;
using mxb::Var;

// Runs small hand-built programs that read, write and classify symbols by name at run time. Each
// test emits opcodes into a Program, closes the main code with end_of_code, and only then hands it
// to Loaded, whose run() executes it. After a run that returns 0, run.top is the number of values
// left and run.stack holds them from index 1, the oldest first. Tests that check printed text
// create a Captured before the run and read its output or error text afterwards.
constexpr int OP_VARGET = 1367, OP_VARPUT = 1368, OP_TYPECV = 1370, OP_VARGETL = 1462, OP_VARPUTL = 1463;

using exec_test::Captured;

TEST(SymbolAccess, VargetCopiesAGlobalAndVarputStoresOne) {
    Program p;
    p.global("m", Value::matrix(1, 2, {5, 6}));
    Code &c = p.main();
    c.push_string("m");
    c.op(OP_VARGET);
    c.push_string("copy");  // new global
    c.op(OP_VARPUT);
    c.push_real(2.5);
    c.push_string("s");
    c.op(OP_VARPUT);
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    // The two values left are the results of the two varputs, 1.0 each. The matrix that varget
    // pushed was consumed by the first varput.
    ASSERT_EQ(run.top, 2);
    EXPECT_EQ(run.stack[1].scalar, 1.0);
    EXPECT_EQ(run.stack[2].scalar, 1.0);
    const matdesc *copy = run.global("COPY");
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(md_type(copy->flags), TYPE_MATRIX);
    // Different data pointers prove that the new global has its own storage, so a later change to
    // one matrix cannot show through the other.
    EXPECT_NE(copy->data, run.global("m")->data);
    EXPECT_EQ(copy->data[1], 6.0);
    const matdesc *s = run.global("S");  // a scalar is stored as a 1x1 matrix
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(md_type(s->flags), TYPE_MATRIX);
    EXPECT_EQ(s->rows * s->cols, 1);
    EXPECT_EQ(s->data[0], 2.5);
}

TEST(SymbolAccess, VargetOfAnAddressGivesTheItemOffset) {
    Program p;
    const int64_t f = p.global("f", Value::declared_procedure(TYPE_PROC, 0, 0));
    p.main().push_string("&f");
    p.main().op(OP_VARGET);
    p.main().end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.top, 1);
    // The pushed number is the same item offset that p.global returned when f was declared,
    // converted to double.
    EXPECT_EQ(run.stack[1].scalar, double(f));
    EXPECT_EQ(f % 56, 0);
}

TEST(SymbolAccess, Failures) {
    // Here status is the value expected in run.top after the failed run, and report is text that
    // must occur somewhere in the captured errors.
    struct Case {
        const char *name;
        int opcode;
        bool in_procedure;
        int32_t status;
        const char *report;
    } cases[] = {
        {"varget unknown", OP_VARGET, false, -1, "'nothing' : Undefined symbol"},
        {"vargetl at top level", OP_VARGETL, false, -78, ""},
        {"vargetl unknown", OP_VARGETL, true, -1, "'nothing' : Undefined symbol"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A new Captured for each case keeps the error text of one case from satisfying the check
        // of the next.
        Captured hooks;
        Program p;
        if (k.in_procedure) {
            // The procedure is declared first to obtain its item, and its body is attached by
            // define below once the code has been built.
            const int64_t proc = p.declare("p");
            Procedure f;
            // The sole local is named "here", so the lookup of "nothing" has a local to search but
            // finds no match.
            f.locals = {Var{"here"}};
            f.code.push_string("nothing");
            f.code.op(k.opcode);
            f.code.retp();
            p.define(proc, Value::procedure_value(TYPE_PROC, 0, 1, f));
            p.main().frame_proc(proc);
            p.main().call_proc();
        } else {
            p.main().push_string("nothing");
            p.main().op(k.opcode);
        }
        p.main().end_of_code();
        Loaded run(p);
        EXPECT_EQ(run.run(), 1);
        // When run() returns 1, top carries the negative status code, not a stack depth.
        EXPECT_EQ(run.top, k.status);
        EXPECT_NE(hooks.error().find(k.report), std::string::npos) << hooks.error();
    }
}

// p(x): varputl(x * 1 + ..., "y") into its local y, then vargetl("Y")
// (any case) returns it; varputl of an unknown name still gives 1.
TEST(SymbolAccess, LocalsByName) {
    Program p;
    const int64_t proc = p.declare("p");
    Procedure f;
    f.params = {Var{"x"}};
    f.locals = {Var{"y"}};
    Code &c = f.code;
    // The value goes below the name on the stack, the order varputl takes them in. Local 1 is the
    // parameter x, so 42 is stored into y.
    c.push_local(1);
    c.push_string("y");
    c.op(OP_VARPUTL);
    c.push_int(9);
    c.push_string("nobody");
    c.op(OP_VARPUTL);
    // Adding the two varputl results folds them into one value. If the store to the unknown name
    // gave 0, the sum would be 1 and the check for 2.0 below would fail.
    c.op("+");  // 1 + 1
    c.push_string("Y");
    c.op(OP_VARGETL);
    c.retp();
    p.define(proc, Value::procedure_value(TYPE_PROC, 1, 2, f));
    p.main().frame_proc(proc);
    p.main().push_int(42);
    p.main().call_proc();
    p.main().end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    // Both values left by the procedure body reach the caller: the sum 2 first, then the 42 read
    // back from y.
    ASSERT_EQ(run.top, 2);
    EXPECT_EQ(run.stack[1].scalar, 2.0);
    EXPECT_EQ(run.stack[2].scalar, 42.0);
}

TEST(SymbolAccess, TypecvGivesKindCodes) {
    const double missing = bits_to_double(MISSING_BITS);
    Program p;
    p.global("mat", Value::matrix(1, 1, {1}));
    p.scalar("sc", 3);
    p.global("arr", Value::array({2, 2}, {1, 2, 3, 4}));
    p.global("str", Value::string("x"));
    Code &c = p.main();
    c.push_string("str");
    c.op(OP_TYPECV);
    p.global("names", Value::string_array(3, 1, {"mat", "none", "arr"}));
    // The string array must already be a global here, because item_of looks up its item while the
    // code is being emitted.
    c.push_global(p.item_of("names"), 15);
    c.op(OP_TYPECV);
    c.push_string("sc");
    c.op(OP_TYPECV);
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.top, 3);
    EXPECT_EQ(run.stack[1].scalar, 13.0);
    // A single name gives a scalar code, while the 3x1 string array gives a 3x1 matrix with one
    // code per name, in the same order.
    ASSERT_EQ(md_type(run.stack[2].flags), TYPE_MATRIX);
    ASSERT_EQ(run.stack[2].rows, 3);
    EXPECT_EQ(run.stack[2].data[0], 6.0);
    // The unknown name "none" yields a missing value, compared as bits so that the exact missing
    // pattern is required.
    EXPECT_EQ(double_to_bits(run.stack[2].data[1]), double_to_bits(missing));
    EXPECT_EQ(run.stack[2].data[2], 21.0);
    EXPECT_EQ(run.stack[3].scalar, 6.0);
}

// show with an option word and a pattern, against the listing written out
// by hand from the line formats.
TEST(SymbolAccess, ShowListsSelectedGlobals) {
    Captured hooks;
    Program p;
    p.global("abc", Value::complex_matrix(3, 4, std::vector<double>(12, 1), std::vector<double>(12, 2)));
    p.uninitialised("abd");
    p.scalar("x", 1);
    p.global("proc1", Value::declared_procedure(TYPE_PROC, 2, 1));
    Code &c = p.main();
    for (const char *pattern : {"AB*", "x", ""}) {
        c.word(1452);
        const uint32_t options = pattern[0] == '\0' ? 0x12 : 0x40;
        c.u32(options);
        char field[36] = {};
        // The field is zero-filled and has a fixed 36 bytes, so copying the pattern without its
        // terminator still leaves it terminated. A pattern must stay shorter than 36 characters.
        std::memcpy(field, pattern, std::strlen(pattern));
        c.raw(field, sizeof field);
    }
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    // Name column: longest name (5) + 4 = 9.
    std::string expected;
    char line[256];
    auto add = [&](const char *text) { expected += text; };
    add("\n");
    // The 192 bytes are 3 * 4 elements of 8 bytes, doubled for the imaginary part. The name width
    // of 9 comes from "proc1", which this listing does not show, so the width is taken over all
    // globals.
    std::snprintf(line, sizeof line, "%10.0f bytes     %-*s   %-28s     %s\n", 192.0, 9, "abc", "C  MATRIX",
                  "   3,4   ");
    add(line);
    std::snprintf(line, sizeof line, "%10.0f bytes     %-*s   %-28s     %s\n", 0.0, 9, "abd", "   MATRIX",
                  "   uninitialized");
    add(line);
    const std::string &out = hooks.output();
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    // The second listing names x alone; the third lists the procedure only
    // when its reference bit matches (local refs here).
    std::snprintf(line, sizeof line, "%10d bytes     %-*s   %-28s     %s\n", 8, 9, "x", "   MATRIX", "   1,1");
    EXPECT_NE(out.find(line), std::string::npos);
    std::snprintf(line, sizeof line, "%10.0f bytes     %-*s   %-28s     %s\n", 0.0, 9, "proc1",
                  "   PROCEDURE     local refs", "   uninitialized");
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The total stays at 4 in each summary line while the shown count follows the selection: "AB*"
    // picks abc and abd, ignoring case.
    EXPECT_NE(out.find("4 global symbols, 1500 maximum, 2 shown\n"), std::string::npos) << out;
    EXPECT_NE(out.find("4 global symbols, 1500 maximum, 1 shown\n"), std::string::npos) << out;
    EXPECT_NE(out.find("0 active locals, 1996 maximum\n0 active structures\n"), std::string::npos) << out;
}

}  // namespace

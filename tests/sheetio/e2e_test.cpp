// End to end: tmoxel runs a builder-made program in batch mode from a home
// that holds "sheetio.so", and the program reaches the exports through
// dllcall. The output is the program's own printing; openpyxl reads the
// workbook that the run left behind.
#include "tests/sheetio/support.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/terminal/tmoxel_child.h"

namespace sheetio_test {
namespace {

using mxb::Code;
using mxb::Program;
using mxb::Value;
using Arg = mxb::Code::DllArg;

// The exponent bits are all ones and the fraction is not zero, so this is a NaN. It marks a
// missing value in the matrix that the program writes, and the cell it falls on stays empty in the
// workbook.
const double MISSING = std::bit_cast<double>(uint64_t(0x7FFFFFFF00000000ull));

class EndToEnd : public tmoxel_test::TmoxelTest {
protected:
    void SetUp() override {
        TmoxelTest::SetUp();
        // The base SetUp has to run first, because the copy needs the directory that home() names.
        fs::copy_file(SHEETIO_TEST_SO, home() / "sheetio.so");
        // The blocks that the reads hand to the program are the program's:
        // the language has no statement that frees them. The library is
        // unloaded before the leak check, so its frames have no names then:
        // the reports are matched by the foreign call that made them. The
        // library's own tests check it for leaks directly.
        test_files::write_file(dir_ / "lsan.supp", "leak:dllcall_dispatch\n");
    }
    // Builds the child's environment from env(). A search from position 0 that must also match at
    // 0 is a starts-with test, so an inherited LSAN_OPTIONS entry is dropped and the list holds
    // just the one added below. With two entries of that name, which of them the child obeys would
    // be uncertain, and the suppression could be lost.
    std::vector<std::string> run_env() const {
        std::vector<std::string> e;
        for (const std::string &v : env())
            if (v.rfind("LSAN_OPTIONS=", 0) != 0) e.push_back(v);
        e.push_back("LSAN_OPTIONS=suppressions=" + (dir_ / "lsan.supp").string());
        e.push_back("XDG_RUNTIME_DIR=" + dir_.str());
        e.push_back("TZ=UTC");
        return e;
    }
};

// Prints global g, a number or a string (its text up to its NUL).
void print(Code &c, int64_t g, bool text = false) {
    if (text)
        c.push_global(g, 13);
    else
        c.push_global(g);
    c.print();
}

// The first half only builds the program; no export runs until the child starts. The calls depend
// on each other: the first creates t.xlsx, the third adds the second sheet, and the later ones
// report on both. Results are visible only through the printed globals, so the prints and the
// expected list must keep the same order.
TEST_F(EndToEnd, ProgramCallsTheExports) {
    Program p;
    Code &c = p.main();
    c.line(1);
    // Makes a global and wraps it as a call argument. The same operand later goes to print, which
    // is how a value that an export wrote through its pointer reaches the output.
    auto g = [&](const char *name, const Value &v) { return Arg{6, p.global(name, v)}; };
    const Arg debug = g("debug", Value::scalar_value(0)), file = g("file", Value::string("t.xlsx"));
    const Arg one = g("one", Value::scalar_value(1)), two = g("two", Value::scalar_value(2));
    // err starts at 99 and the outputs below at -1, values that no successful call here leaves
    // behind, so a printed result shows that the export wrote it.
    const Arg err = g("err", Value::scalar_value(99)), nvls = g("nvls", Value::scalar_value(0));
    const Arg vls = g("vls", Value::scalar_value(0));
    const Arg data = g("data", Value::matrix(2, 3, {1, 2.5, 3, -4, MISSING, 6}));
    const Arg rows = g("rows", Value::scalar_value(2)), cols = g("cols", Value::scalar_value(3));
    const Arg out_rows = g("out_rows", Value::scalar_value(-1)), out_cols = g("out_cols", Value::scalar_value(-1));
    const Arg slot = g("slot", Value::scalar_value(0)), count = g("count", Value::scalar_value(-1));
    const Arg strings = g("strings", Value::string_array(2, 2, {"a", "bb", "ccc", ""}));
    // The program supplies the room for the range text: 32 bytes, the most that ssMakeRange
    // writes.
    const Arg range_text = g("range_text", Value::string(std::string(32, ' ')));
    const Arg length = g("length", Value::scalar_value(-1)), index = g("index", Value::scalar_value(-1));
    const Arg row_pair = g("row_pair", Value::matrix(1, 2, {1, 10}));
    const Arg col_pair = g("col_pair", Value::matrix(1, 2, {1, 256}));
    const Arg row3 = g("row3", Value::scalar_value(3)), col28 = g("col28", Value::scalar_value(28));
    auto text = [&](const char *name, const char *t) { return g(name, Value::string(t)); };
    const Arg b2 = text("b2", "B2"), b2d3 = text("b2d3", "B2:D3"), a1 = text("a1", "A1"),
              a1b2 = text("a1b2", "A1:B2"), sheet2 = text("sheet2", "Sheet2");

    c.dllcall("sswritem", {debug, file, b2, one, data, rows, cols, err, vls, nvls});
    print(c, err.operand);
    c.dllcall("ssreadm", {debug, file, b2d3, one, slot, out_rows, out_cols, err, vls, nvls});
    print(c, out_rows.operand);
    print(c, out_cols.operand);
    print(c, err.operand);
    c.dllcall("sswritesa", {debug, file, a1, two, strings, two, two, err, vls, nvls});
    print(c, err.operand);
    c.dllcall("ssreadsa", {debug, file, a1b2, two, slot, out_rows, out_cols, err, vls, nvls});
    print(c, out_rows.operand);
    print(c, out_cols.operand);
    print(c, err.operand);
    c.dllcall("ssInfoGetSheetCount", {debug, file, count, err});
    print(c, count.operand);
    print(c, err.operand);
    // The size counts from A1 and not from the first used cell: the block at B2:D3 gives 3 rows
    // and 4 columns.
    c.dllcall("ssInfoGetSheetSize", {debug, file, one, out_rows, out_cols, err});
    print(c, out_rows.operand);
    print(c, out_cols.operand);
    print(c, err.operand);
    c.dllcall("ssInfoGetSheetTypes", {debug, file, two, one, slot, err});
    print(c, err.operand);
    c.dllcall("ssGetPageNumber", {file, sheet2, index}, true);
    print(c, index.operand);
    c.dllcall("ssMakeRange", {row3, col28, one, range_text, length, err}, true);
    print(c, range_text.operand, true);
    print(c, length.operand);
    c.dllcall("ssMakeRange", {row_pair, col_pair, two, range_text, length, err}, true);
    print(c, range_text.operand, true);
    print(c, length.operand);
    // ssMakeRange leaves err alone when it succeeds, so the 0 printed here is still the one from
    // the sheet types call.
    print(c, err.operand);
    c.end_of_code();
    p.write((work() / "calls.mxc").string());

    // The child runs in work(), so the relative names calls.mxc and t.xlsx both resolve there.
    tmoxel_test::Child child({"-o", "-b", "calls.mxc"}, work(), run_env());
    const tmoxel_test::Result r = child.finish(60000);
    EXPECT_EQ(r.status, 0) << r.err;
    auto number = [](double v) {
        char t[64];
        std::snprintf(t, sizeof t, "%16.7f ", v);
        return std::string(t);
    };
    std::string expected;
    // By call: sswritem 0; ssreadm 2, 3, 0; sswritesa 0; ssreadsa 2, 2, 0; sheet count 2, 0; sheet
    // size 3, 4, 0; sheet types 0; page number 2.
    for (double v : {0.0, 2.0, 3.0, 0.0, 0.0, 2.0, 2.0, 0.0, 2.0, 0.0, 3.0, 4.0, 0.0, 0.0, 2.0}) expected += number(v);
    // Texts print with no padding and no blank after them, so AB3 is followed directly by its
    // padded length 3.
    expected += "AB3" + number(3) + "A1:IV10" + number(7) + number(0);
    EXPECT_EQ(r.out, expected) << r.err;

    // C3 has no line because its value was MISSING, and B2 of Sheet2 has none because its text was
    // empty.
    EXPECT_EQ(oxl("cells", (work() / "t.xlsx").string()),
              "sheet\tSheet1\nB2\tnumber\t1.0\nC2\tnumber\t2.5\nD2\tnumber\t3.0\nB3\tnumber\t-4.0\nD3\tnumber\t6.0\n"
              "sheet\tSheet2\nA1\ttext\ta\nB1\ttext\tbb\nA2\ttext\tccc\n");
}

// Workbooks as other programs write them, through the calls the program
// makes to learn their shape and read them.
TEST_F(EndToEnd, ProgramReadsWorkbooksOfOtherPrograms) {
    write_zip((work() / "beyond.xlsx").string(), package(NUMBERS_BEYOND));
    write_zip((work() / "formulas.xlsx").string(), package(FORMULAS_WITHOUT_RESULTS));
    Program p;
    Code &c = p.main();
    c.line(1);
    auto g = [&](const char *name, const Value &v) { return Arg{6, p.global(name, v)}; };
    const Arg debug = g("debug", Value::scalar_value(0)), one = g("one", Value::scalar_value(1));
    const Arg err = g("err", Value::scalar_value(99)), nvls = g("nvls", Value::scalar_value(0));
    const Arg vls = g("vls", Value::scalar_value(0)), a1 = g("a1", Value::string("A1"));
    const Arg rows = g("rows", Value::scalar_value(-1)), cols = g("cols", Value::scalar_value(-1));
    const Arg slot = g("slot", Value::scalar_value(0)), count = g("count", Value::scalar_value(-1));
    // This loop runs while the program is built, so the same calls are laid down twice, once for
    // each file.
    for (const char *name : {"beyond.xlsx", "formulas.xlsx"}) {
        // Each pass needs a global name of its own for the file; the other globals are shared by
        // both passes.
        const Arg file = g(name[0] == 'b' ? "beyond" : "formulas", Value::string(name));
        c.dllcall("ssInfoGetSheetCount", {debug, file, count, err});
        print(c, count.operand);
        print(c, err.operand);
        c.dllcall("ssInfoGetSheetSize", {debug, file, one, rows, cols, err});
        print(c, rows.operand);
        print(c, cols.operand);
        print(c, err.operand);
        // A range of one cell reaches to the last used cell, so this read must report the same
        // rows and columns as the size call before it.
        c.dllcall("ssreadm", {debug, file, a1, one, slot, rows, cols, err, vls, nvls});
        print(c, rows.operand);
        print(c, cols.operand);
        print(c, err.operand);
    }
    c.end_of_code();
    p.write((work() / "shapes.mxc").string());

    tmoxel_test::Child child({"-o", "-b", "shapes.mxc"}, work(), run_env());
    const tmoxel_test::Result r = child.finish(60000);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    // Eight values for each file: sheet count and err, then rows, columns and err from the size
    // call, then the same three from the read. The first workbook is 1 by 4, the second 5 by 2.
    for (double v : {1.0, 0.0, 1.0, 4.0, 0.0, 1.0, 4.0, 0.0, 1.0, 0.0, 5.0, 2.0, 0.0, 5.0, 2.0, 0.0}) {
        char t[64];
        std::snprintf(t, sizeof t, "%16.7f ", v);
        expected += t;
    }
    EXPECT_EQ(r.out, expected) << r.err;
}

}  // namespace
}  // namespace sheetio_test

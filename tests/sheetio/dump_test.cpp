// The developer command sheetio-dump.
#include "tests/sheetio/support.h"

namespace sheetio_test {
namespace {

using Dump = TempDirTest;

TEST_F(Dump, ListsSheetsSizesAndCells) {
    oxl("fixture", "f.xlsx");
    int status = -1;
    std::string out = run({SHEETIO_TEST_DUMP, "f.xlsx", "--sheet", "3"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, (dir / "f.xlsx").string() + ": 3 sheets, 1900 dates\n"
                   "sheet 3 \"Sparse\": 5 x 4\n  B2 number 7\n  D5 text \"end\"\n");
    out = run({SHEETIO_TEST_DUMP, "f.xlsx", "--sheet", "1", "--range", "A3:B3"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("sheet 1 \"Data\": 4 x 7\n  A3 date 40945.81290509259 (2012-02-06 19:30:35)\n"
                       "  B3 number 2\n"),
              std::string::npos)
        << out;
    // Workbooks as other programs write them.
    write_zip("beyond.xlsx", package(NUMBERS_BEYOND));
    out = run({SHEETIO_TEST_DUMP, "beyond.xlsx"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, (dir / "beyond.xlsx").string() + ": 1 sheet, 1900 dates\nsheet 1 \"S\": 1 x 4\n  A1 number inf\n"
                   "  B1 error #VALUE!\n  C1 number 7\n  D1 number -inf\n");
    write_zip("formulas.xlsx", package(FORMULAS_WITHOUT_RESULTS));
    out = run({SHEETIO_TEST_DUMP, "formulas.xlsx"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, (dir / "formulas.xlsx").string() + ": 1 sheet, 1900 dates\nsheet 1 \"S\": 5 x 2\n  A1 number 1\n"
                   "  A2 number 2\n");
    // A file that cannot be read says why; one that is not there needs not.
    std::string errors;
    write_file("broken.xlsx", "PK but no archive");
    run({SHEETIO_TEST_DUMP, "broken.xlsx"}, &status, "", &errors);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors, "sheetio-dump: broken.xlsx: open failed (0x800a03ec): no zip archive: Not a zip archive\n");
    run({SHEETIO_TEST_DUMP, "missing.xlsx"}, &status, "", &errors);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors, "sheetio-dump: missing.xlsx: open failed (0x800a03ec)\n");
    run({SHEETIO_TEST_DUMP}, &status);
    EXPECT_EQ(status, 2);
}

// Four cells of a valid workbook spread over the whole sheet: its used area
// is all of it, and the dump lists the four without asking for every cell
// of that area at once, with --range too.
TEST_F(Dump, AFarUsedAreaListsItsCells) {
    write_zip("o_far.xlsx", package("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFD1\" t=\"b\"><v>1</v></c></row>"
                                    "<row r=\"3\"><c r=\"C3\" t=\"s\"><v>0</v></c></row>"
                                    "<row r=\"1048576\"><c r=\"XFD1048576\"><v>-2.5</v></c></row>"));
    const std::string header = (dir / "o_far.xlsx").string() + ": 1 sheet, 1900 dates\nsheet 1 \"S\": 1048576 x 16384\n";
    int status = -1;
    std::string errors;
    std::string out = run({SHEETIO_TEST_DUMP, "o_far.xlsx"}, &status, "", &errors);
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(out, header + "  A1 number 1\n  XFD1 boolean TRUE\n  C3 text \"s\"\n  XFD1048576 number -2.5\n");
    out = run({SHEETIO_TEST_DUMP, "o_far.xlsx", "--range", "B1:XFD1048575"}, &status, "", &errors);
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(out, header + "  XFD1 boolean TRUE\n  C3 text \"s\"\n");
}

// A sheet that the workbook does not have is said, as the library's
// 0x80070002 says it.
TEST_F(Dump, ASheetThatIsNotThere) {
    write_zip("one.xlsx", package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
    for (const char *sheet : {"2", "99"}) {
        SCOPED_TRACE(sheet);
        int status = -1;
        std::string errors;
        const std::string out = run({SHEETIO_TEST_DUMP, "one.xlsx", "--sheet", sheet}, &status, "", &errors);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, (dir / "one.xlsx").string() + ": 1 sheet, 1900 dates\n");
        EXPECT_EQ(errors, "sheetio-dump: one.xlsx: sheet failed (0x80070002): no sheet " + std::string(sheet) +
                              " in a workbook of 1\n");
    }
}

}  // namespace
}  // namespace sheetio_test

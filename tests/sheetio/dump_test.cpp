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

}  // namespace
}  // namespace sheetio_test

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
    run({SHEETIO_TEST_DUMP, "missing.xlsx"}, &status);
    EXPECT_EQ(status, 1);
    run({SHEETIO_TEST_DUMP}, &status);
    EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace sheetio_test

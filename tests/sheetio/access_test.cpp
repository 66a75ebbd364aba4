// The workbook steps of a call: full file names, opening and creating
// workbooks, sheets by number and name, and the range a call selects.
#include <climits>
#include <unistd.h>

#include "sheetio/sheetio.h"
#include "tests/sheetio/support.h"

namespace sheetio_test {
namespace {

using namespace sheetio;
using namespace sheetio::wb;

class Access : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        attach_spreadsheet_app(app);
    }
    std::string full(const std::string &name) {
        std::string path;
        EXPECT_EQ(make_full_path(name.c_str(), path), SS_OK);
        return path;
    }
    SpreadsheetApp app;
};

TEST_F(Access, FullPaths) {
    const std::string cwd = fs::current_path().string();
    struct Case {
        std::string name;
        Status status;
        std::string expected;
    };
    const Case cases[] = {
        {"t.xlsx", SS_OK, cwd + "/t.xlsx"},
        {"sub/t.xlsx", SS_OK, cwd + "/sub/t.xlsx"},
        {"sub\\t.xlsx", SS_OK, cwd + "/sub/t.xlsx"},  // '\' counts as '/'
        {"/abs/t.xlsx", SS_OK, "/abs/t.xlsx"},
        {"\\abs\\t.xlsx", SS_OK, "/abs/t.xlsx"},
        {"c:t.xlsx", SS_OK, cwd + "/c:t.xlsx"},  // no drive letters
        {"", SS_E_INVALIDARG, ""},
        {"/" + std::string(PATH_MAX - 2, 'a'), SS_OK, "/" + std::string(PATH_MAX - 2, 'a')},
        {"/" + std::string(PATH_MAX - 1, 'a'), SS_E_INVALIDARG, ""},  // refused, never cut
        {std::string(PATH_MAX - cwd.size() - 1, 'a'), SS_E_INVALIDARG, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        std::string out = "untouched";
        EXPECT_EQ(make_full_path(c.name.c_str(), out), c.status);
        if (c.status == SS_OK) {
            EXPECT_EQ(out, c.expected);
        }
    }
}

TEST_F(Access, SelectingRanges) {
    oxl("fixture", "f.xlsx");
    WorkbookRef ref;
    ASSERT_EQ(open_workbook(app, full("f.xlsx"), false, ref), SS_OK);
    EXPECT_EQ(ref.was_open, 0);
    EXPECT_EQ(ref.is_new, 0);
    // Sheet 3's used cells are B2 and D5.
    struct Case {
        const char *text;
        int32_t rows, cols;
        Status status;
        const char *address;
    };
    const Case cases[] = {
        {"B2", 3, 2, SS_OK, "B2:C4"},
        {"B2", 0, 0, SS_OK, "B2:D5"},  // to the last used cell
        {"B2", 3, 0, SS_OK, "B2"},     // one of them 0: the one cell
        {"B2", 0, 3, SS_OK, "B2"},
        {"F7", 0, 0, SS_OK, "D5:F7"},  // beyond the last cell: the rectangle of both
        {"a1:c3", 9, 9, SS_OK, "A1:C3"},  // a text with a colon is used as it is
        {"$B$2", 1, 1, SS_OK, "B2"},
        {"b$2:$a1", 0, 0, SS_OK, "A1:B2"},  // two cells in reverse order
        {"D5:B2", 0, 0, SS_OK, "B2:D5"},
        {"XFD1048576", 1, 1, SS_OK, "XFD1048576"},
        {"XFD1048576", 2, 1, SS_E_APP, ""},  // grown past the sheet
        {"", 0, 0, SS_E_APP, ""},
        {"B", 0, 0, SS_E_APP, ""},
        {"2", 0, 0, SS_E_APP, ""},
        {"A0", 0, 0, SS_E_APP, ""},
        {"XFE1", 0, 0, SS_E_APP, ""},
        {"A1048577", 0, 0, SS_E_APP, ""},
        {"A1:", 0, 0, SS_E_APP, ""},
        {" A1", 0, 0, SS_E_APP, ""},
        {"A1:B2:C3", 0, 0, SS_E_APP, ""},
        {"Sparse!A1", 0, 0, SS_E_APP, ""},
        {"$$A1", 0, 0, SS_E_APP, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.rows) + "x" + std::to_string(c.cols));
        Range range;
        EXPECT_EQ(select_range(ref, 3, c.text, c.rows, c.cols, false, range), c.status);
        if (c.status == SS_OK) {
            EXPECT_EQ(range.address(), c.address);
        }
    }

    // Count, Row and Column of a selection, and Cells.
    Range range;
    ASSERT_EQ(select_range(ref, 3, "C3", 4, 5, false, range), SS_OK);
    EXPECT_EQ(range.count(), 20);
    EXPECT_EQ(range.row(), 3);
    EXPECT_EQ(range.column(), 3);
    Sheet sheet;
    ASSERT_EQ(ref.workbook.sheet_item(3, sheet), SS_OK);
    Range cell;
    ASSERT_EQ(sheet.cells(5, 4, cell), SS_OK);
    EXPECT_EQ(cell.address(), "D5");
    EXPECT_EQ(sheet.cells(0, 4, cell), SS_E_APP);
    EXPECT_EQ(sheet.cells(1, MAX_COLS + 1, cell), SS_E_APP);

    // Sheets by number and by name in any case; a reader never adds sheets.
    EXPECT_EQ(select_range(ref, 4, "A1", 1, 1, false, range), SS_E_NOTFOUND);
    EXPECT_EQ(select_range(ref, 0, "A1", 1, 1, false, range), SS_E_APP);
    int32_t index = 0;
    EXPECT_EQ(sheet_index_by_name(ref, "sPARSE", index), SS_OK);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(sheet_index_by_name(ref, "Data", index), SS_OK);
    EXPECT_EQ(index, 1);
    index = 99;
    EXPECT_EQ(sheet_index_by_name(ref, "Nowhere", index), SS_E_NOTFOUND);
    EXPECT_EQ(index, 99);
    int32_t count = 0;
    EXPECT_EQ(count_sheets(ref, count), SS_OK);
    EXPECT_EQ(count, 3);
    discard_workbook(ref);
    EXPECT_FALSE(ref.workbook);
    EXPECT_EQ(app.app->workbooks_count(), 0);
}

TEST_F(Access, OpeningAndCreating) {
    // A reader of a missing file gets the application's failure; a writer a
    // new workbook of one sheet, saved under the full name.
    WorkbookRef reader;
    EXPECT_EQ(open_workbook(app, full("new.xlsx"), false, reader), SS_E_APP);
    WorkbookRef writer;
    ASSERT_EQ(open_workbook(app, full("new.xlsx"), true, writer), SS_OK);
    EXPECT_EQ(writer.is_new, 1);
    int32_t count = 0;
    ASSERT_EQ(count_sheets(writer, count), SS_OK);
    EXPECT_EQ(count, 1);
    Range range;
    ASSERT_EQ(select_range(writer, 1, "A1", 1, 1, true, range), SS_OK);
    ASSERT_EQ(range.set_value(Cell::make_number(1)), SS_OK);
    EXPECT_EQ(close_workbook(writer, true), SS_OK);
    EXPECT_TRUE(fs::exists("new.xlsx"));
    EXPECT_EQ(app.app->workbooks_count(), 0);

    // A workbook open before the call is used by its file name and stays open.
    Workbook mine;
    ASSERT_EQ(app.app->workbooks_open(full("new.xlsx"), mine), SS_OK);
    WorkbookRef again;
    ASSERT_EQ(open_workbook(app, full("new.xlsx"), false, again), SS_OK);
    EXPECT_EQ(again.was_open, 1);
    EXPECT_TRUE(again.workbook == mine);
    discard_workbook(again);
    EXPECT_EQ(app.app->workbooks_count(), 1);
    int32_t still = 0;
    EXPECT_EQ(mine.sheet_count(still), SS_OK);
    EXPECT_EQ(mine.close(false), SS_OK);
    EXPECT_EQ(mine.sheet_count(still), SS_E_APP);  // a closed workbook answers no more

    // A file name is tried as given, then in lower case.
    Workbook lower;
    EXPECT_EQ(app.app->workbooks_open(full("NEW.XLSX"), lower), SS_OK);
    EXPECT_EQ(lower.name(), "new.xlsx");
    lower.close(false);

    // Added sheets are named after their place, skipping names in use.
    Workbook book;
    ASSERT_EQ(app.app->workbooks_add(book), SS_OK);
    Sheet first, second, third;
    ASSERT_EQ(book.sheet_item(1, first), SS_OK);
    EXPECT_EQ(first.name(), "Sheet1");
    EXPECT_EQ(book.sheet_add_after(first, second), SS_OK);
    EXPECT_EQ(second.name(), "Sheet2");
    EXPECT_EQ(second.index(), 2);
    EXPECT_EQ(book.sheet_add_after(first, third), SS_E_APP);  // only after the last
    book.close(false);
}

}  // namespace
}  // namespace sheetio_test

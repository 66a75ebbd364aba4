// Reading workbooks that openpyxl wrote (every cell kind, both date
// systems) and hand-made ones: numbers beyond the doubles, values that
// cannot be read, formulas without results, and files that cannot be read
// at all with the reasons they give.
#include <cmath>

#include "sheetio/sheetio.h"
#include "sheetio/wb/model.h"
#include "sheetio/wb/package.h"
#include "tests/sheetio/support.h"

namespace sheetio_test {
namespace {

using namespace sheetio;
using namespace sheetio::wb;

class Read : public WorkbookTest {
protected:
    // Opens a file for reading as a call does.
    Status open(const std::string &name, WorkbookRef &ref) { return open_workbook(app, full(name), false, ref); }
};

// 2012-02-06 is day 40945 after 1899-12-30 (Python:
// (date(2012,2,6) - date(1899,12,30)).days); 19:30:35 is 70235 s of 86400.
const double FIXTURE_DATE = 40945 + 70235.0 / 86400.0;

TEST_F(Read, EveryCellKindOfAnOpenpyxlWorkbook) {
    oxl("fixture", "f.xlsx");
    WorkbookRef ref;
    ASSERT_EQ(open("f.xlsx", ref), SS_OK);
    int32_t count = 0;
    ASSERT_EQ(count_sheets(ref, count), SS_OK);
    EXPECT_EQ(count, 3);

    Range range;
    ASSERT_EQ(select_range(ref, 1, "A1:G4", 0, 0, false, range), SS_OK);
    CellBlock block;
    ASSERT_EQ(range.value(block), SS_OK);
    ASSERT_EQ(block.rows, 4);
    ASSERT_EQ(block.cols, 7);
    struct Case {
        const char *ref;
        Cell expected;
    };
    const Case cases[] = {
        {"A1", Cell::make_number(1.5)},
        {"B1", Cell::make_text("shared text")},  // shared string
        {"C1", Cell::make_text("inline text")},  // inline string
        {"D1", Cell::make_boolean(true)},
        {"E1", Cell::make_boolean(false)},
        {"F1", Cell::make_text("Gr\xC3\xBC\xC3\x9F" "e \ttab")},  // rich runs, phonetic run left out, _x0009_
        {"A2", Cell::make_error(CELL_ERR_NULL)},
        {"B2", Cell::make_error(CELL_ERR_DIV0)},
        {"C2", Cell::make_error(CELL_ERR_VALUE)},
        {"D2", Cell::make_error(CELL_ERR_REF)},
        {"E2", Cell::make_error(CELL_ERR_NAME)},
        {"F2", Cell::make_error(CELL_ERR_NUM)},
        {"G2", Cell::make_error(CELL_ERR_NA)},
        {"A3", Cell::make_date(FIXTURE_DATE)},
        {"B3", Cell::make_number(2)},  // a formula's cached value
        {"C3", Cell::make_number(42)},  // a bold cell
        {"D3", Cell::make_number(-0.25)},
        {"E3", Cell()},
        {"F4", Cell::make_number(4)},  // a shared formula's cached value
        {"G4", Cell()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ref);
        int32_t row, col;
        ASSERT_TRUE(parse_cell_ref(c.ref, row, col));
        const Cell &got = block.at(row - 1, col - 1);
        EXPECT_EQ(int(got.kind), int(c.expected.kind));
        if (c.expected.kind == CellKind::Date) {
            EXPECT_NEAR(got.number, c.expected.number, 1e-9);
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }

    // The last used cell: D5 on the sheet whose cells are B2 and D5, A1 on
    // the empty one.
    struct Last {
        uint32_t sheet;
        int32_t row, col;
    };
    for (const Last &l : {Last{3, 5, 4}, Last{2, 1, 1}, Last{1, 4, 7}}) {
        SCOPED_TRACE(l.sheet);
        Range a1, last;
        ASSERT_EQ(select_range(ref, l.sheet, "A1", 1, 1, false, a1), SS_OK);
        ASSERT_EQ(a1.special_cells(SPECIAL_LAST_CELL, last), SS_OK);
        EXPECT_EQ(last.row(), l.row);
        EXPECT_EQ(last.column(), l.col);
    }
    Range whole;
    ASSERT_EQ(select_range(ref, 3, "A1", 0, 0, false, whole), SS_OK);
    EXPECT_EQ(whole.address(), "A1:D5");
    discard_workbook(ref);
}

TEST_F(Read, DateSystem1904) {
    oxl("fixture1904", "g.xlsx");
    WorkbookRef ref;
    ASSERT_EQ(open("g.xlsx", ref), SS_OK);
    EXPECT_TRUE(ref.workbook.date1904());
    Range range;
    ASSERT_EQ(select_range(ref, 1, "A1:A2", 0, 0, false, range), SS_OK);
    CellBlock block;
    ASSERT_EQ(range.value(block), SS_OK);
    // The same day as in the 1900 system: 40945 (stored as 40945 - 1462).
    EXPECT_EQ(block.at(0, 0), Cell::make_date(40945));
    EXPECT_EQ(block.at(1, 0), Cell::make_number(3));
    discard_workbook(ref);
}

TEST_F(Read, HandMadePackages) {
    const Cell unreadable = Cell::make_error(CELL_ERR_VALUE);
    struct Case {
        const char *what;
        std::string sheet_data;
        Status status;
        Cell a1;
        const char *why = "";  // a part of the reason a file that cannot be read gives
    };
    const Case cases[] = {
        {"plain", "<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>", SS_OK, Cell::make_number(5)},
        {"positions implied", "<row><c><v>6</v></c></row>", SS_OK, Cell::make_number(6)},
        {"a shared string", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", SS_OK, Cell::make_text("s")},
        {"an ISO date", "<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2012-02-06T12:00:00</v></c></row>", SS_OK,
         Cell::make_date(40945.5)},
        {"a formula text", "<row r=\"1\"><c r=\"A1\" t=\"str\"><f>\"a\"</f><v>a</v></c></row>", SS_OK,
         Cell::make_text("a")},
        {"an unknown error kept as text", "<row r=\"1\"><c r=\"A1\" t=\"e\"><v>#SPILL!</v></c></row>", SS_OK,
         Cell::make_text("#SPILL!")},
        {"rows out of order", "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"1\"><c r=\"A1\"><v>3</v></c></row>",
         SS_OK, Cell::make_number(3)},
        // Numbers beyond the doubles: openpyxl writes the largest double with
        // 16 digits, which round past it; LibreOffice writes an infinity as INF.
        {"the largest double as openpyxl writes it", "<row r=\"1\"><c r=\"A1\"><v>1.797693134862316e+308</v></c></row>",
         SS_OK, Cell::make_number(HUGE_VAL)},
        {"the largest double", "<row r=\"1\"><c r=\"A1\"><v>1.7976931348623157e308</v></c></row>", SS_OK,
         Cell::make_number(1.7976931348623157e308)},
        {"a negative number beyond", "<row r=\"1\"><c r=\"A1\"><v>-1e400</v></c></row>", SS_OK,
         Cell::make_number(-HUGE_VAL)},
        {"INF", "<row r=\"1\"><c r=\"A1\"><v>INF</v></c></row>", SS_OK, Cell::make_number(HUGE_VAL)},
        {"-INF", "<row r=\"1\"><c r=\"A1\" t=\"n\"><v> -INF </v></c></row>", SS_OK, Cell::make_number(-HUGE_VAL)},
        {"Infinity", "<row r=\"1\"><c r=\"A1\"><v>+Infinity</v></c></row>", SS_OK, Cell::make_number(HUGE_VAL)},
        {"a number below the smallest", "<row r=\"1\"><c r=\"A1\"><v>1e-400</v></c></row>", SS_OK,
         Cell::make_number(0)},
        {"the smallest double", "<row r=\"1\"><c r=\"A1\"><v>4.9e-324</v></c></row>", SS_OK,
         Cell::make_number(4.9406564584124654e-324)},
        // A value that cannot be read spoils its cell only.
        {"shared string beyond the table", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>", SS_OK, unreadable},
        {"a number that is none", "<row r=\"1\"><c r=\"A1\"><v>1x</v></c></row>", SS_OK, unreadable},
        {"NaN", "<row r=\"1\"><c r=\"A1\"><v>NaN</v></c></row>", SS_OK, unreadable},
        {"an infinity with a ligature", "<row r=\"1\"><c r=\"A1\"><v>in\xEF\xAC\x81nity</v></c></row>", SS_OK,
         unreadable},
        {"an infinity with a dotless i", "<row r=\"1\"><c r=\"A1\"><v>\xC4\xB1nf</v></c></row>", SS_OK, unreadable},
        {"a truth value that is none", "<row r=\"1\"><c r=\"A1\" t=\"b\"><v>2</v></c></row>", SS_OK, unreadable},
        {"an ISO date that is none", "<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2012-13-01</v></c></row>", SS_OK, unreadable},
        {"an unknown kind", "<row r=\"1\"><c r=\"A1\" t=\"zz\"><v>1</v></c></row>", SS_OK, unreadable},
        {"a format record that is no number", "<row r=\"1\"><c r=\"A1\" s=\"x\"><v>5</v></c></row>", SS_OK,
         Cell::make_number(5)},
        // Where the cells lie cannot be told: the file cannot be read.
        {"a cell beyond the sheet", "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>", SS_E_APP, {},
         "sheet \"S\", xl/worksheets/sheet1.xml: cell \"XFE1\" is no cell of row 1"},
        {"a row beyond the sheet", "<row r=\"1048577\"><c><v>1</v></c></row>", SS_E_APP, {},
         "row \"1048577\" is none of 1 to 1048576"},
        {"a cell outside its row", "<row r=\"1\"><c r=\"A2\"><v>1</v></c></row>", SS_E_APP, {},
         "cell \"A2\" is no cell of row 1"},
        {"the same cell twice", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1\"><c r=\"A1\"><v>2</v></c></row>",
         SS_E_APP, {}, "sheet \"S\", xl/worksheets/sheet1.xml: cell A1 given twice"},
        {"a row number with a line end", "<row r=\"1&#10;x\"><c><v>1</v></c></row>", SS_E_APP, {},
         "row \"1?x\" is none of 1 to 1048576"},
        {"broken markup", "<row r=\"1\"><c r=\"A1\"><v>1</v></row>", SS_E_APP, {},
         "sheet \"S\", xl/worksheets/sheet1.xml: line 1, column 120: mismatched tag"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_zip("h.xlsx", package(c.sheet_data));
        WorkbookRef ref;
        ASSERT_EQ(open("h.xlsx", ref), c.status);
        EXPECT_NE(ref.why.find(c.why), std::string::npos) << ref.why;
        EXPECT_EQ(ref.why.empty(), c.status == SS_OK) << ref.why;
        if (c.status != SS_OK) continue;
        Range range;
        ASSERT_EQ(select_range(ref, 1, "A1", 1, 1, false, range), SS_OK);
        CellBlock block;
        ASSERT_EQ(range.value(block), SS_OK);
        EXPECT_EQ(block.at(0, 0), c.a1);
        discard_workbook(ref);
    }
}

TEST_F(Read, AnUnreadableValueSpoilsOnlyItsCell) {
    // Format record 1 shows dates: an infinity in it is no date.
    const std::string cells = "<row r=\"1\"><c r=\"A1\"><v>INF</v></c><c r=\"B1\"><v>1x</v></c><c r=\"C1\"><v>7</v></c>"
                              "<c r=\"D1\" t=\"b\"><v>2</v></c><c r=\"E1\" t=\"s\"><v>9</v></c>"
                              "<c r=\"F1\"><v>-INF</v></c><c r=\"G1\" t=\"s\"><v>0</v></c></row>"
                              "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>INF</v></c><c r=\"B2\" s=\"1\"><v>40945</v></c>"
                              "<c r=\"C2\" s=\"1\"><v>1.797693134862316e+308</v></c></row>";
    write_zip("spoilt.xlsx", package(cells, "<si><t>s</t></si>", "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"));
    WorkbookRef ref;
    ASSERT_EQ(open("spoilt.xlsx", ref), SS_OK);
    int32_t count = 0;
    ASSERT_EQ(count_sheets(ref, count), SS_OK);
    EXPECT_EQ(count, 1);
    Range range;
    ASSERT_EQ(select_range(ref, 1, "A1", 0, 0, false, range), SS_OK);
    EXPECT_EQ(range.address(), "A1:G2");
    CellBlock block;
    ASSERT_EQ(range.value(block), SS_OK);
    const Cell unreadable = Cell::make_error(CELL_ERR_VALUE);
    const Cell expected[2][7] = {
        {Cell::make_number(HUGE_VAL), unreadable, Cell::make_number(7), unreadable, unreadable,
         Cell::make_number(-HUGE_VAL), Cell::make_text("s")},
        {Cell::make_number(HUGE_VAL), Cell::make_date(40945), Cell::make_number(HUGE_VAL), {}, {}, {}, {}},
    };
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 7; ++j) EXPECT_EQ(block.at(i, j), expected[i][j]) << i << "," << j;
    discard_workbook(ref);
}

TEST_F(Read, UnreadableFilesAndOtherFormats) {
    // A document type declaration is refused, whatever it declares.
    auto entries = package("");
    entries.back().second = "<!DOCTYPE worksheet [<!ENTITY e \"x\">]>" + entries.back().second;
    write_zip("dtd.xlsx", entries);
    write_file("text.xlsx", "not an archive");
    write_zip("nosheet.xlsx",
              {{"xl/workbook.xml", std::string("<workbook ") + MAIN_NS_ATTR + "><sheets/></workbook>"}});
    write_file("data.xls", "whatever");
    write_file("data.ods", "whatever");
    fs::create_directory("folder.xlsx");
    // What each gives as its reason: a file that is not there gives none, as
    // the status says it all.
    struct Case {
        const char *name, *why;
    };
    const Case cases[] = {
        {"dtd.xlsx", "sheet \"S\", xl/worksheets/sheet1.xml: a document type declaration"},
        {"text.xlsx", "no zip archive: Not a zip archive"},
        {"nosheet.xlsx", "xl/workbook.xml: no sheets"},
        {"missing.xlsx", ""},
        {"data.xls", "not a .xlsx, .xlsm or .csv file"},
        {"data.ods", "not a .xlsx, .xlsm or .csv file"},
        {"noext", ""},
        {"folder.xlsx", "not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkbookRef ref;
        EXPECT_EQ(open(c.name, ref), SS_E_APP);
        EXPECT_EQ(ref.why, c.why);
    }
}

TEST_F(Read, FormulasWithoutResultsAreUsedCells) {
    write_zip("formulas.xlsx", package(FORMULAS_WITHOUT_RESULTS));
    WorkbookRef ref;
    ASSERT_EQ(open("formulas.xlsx", ref), SS_OK);
    Range used;
    ASSERT_EQ(select_range(ref, 1, "A1", 0, 0, false, used), SS_OK);
    ASSERT_EQ(used.address(), "A1:B5");
    CellBlock block;
    ASSERT_EQ(used.value(block), SS_OK);
    // Nothing calculates them: they read as empty.
    for (int32_t i = 0; i < 5; ++i)
        for (int32_t j = 0; j < 2; ++j)
            EXPECT_EQ(block.at(i, j), j == 0 && i < 2 ? Cell::make_number(i + 1) : Cell()) << i << "," << j;
    discard_workbook(ref);
}

// The used area after writes: cells written beside the formulas, and an
// empty cell written over one, on the workbook as read and as its own last
// save describes it.
TEST_F(Read, FormulasWithoutResultsAfterWrites) {
    auto used_area = [&](const char *file) {
        WorkbookRef ref;
        EXPECT_EQ(open(file, ref), SS_OK);
        Range used;
        EXPECT_EQ(select_range(ref, 1, "A1", 0, 0, false, used), SS_OK);
        discard_workbook(ref);
        return used.address();
    };
    auto write = [&](const char *file, const char *range_text, const Cell &cell) {
        WorkbookRef ref;
        ASSERT_EQ(open_workbook(app, full(file), true, ref), SS_OK);
        Range range;
        ASSERT_EQ(select_range(ref, 1, range_text, 1, 1, true, range), SS_OK);
        ASSERT_EQ(range.set_value(cell), SS_OK);
        ASSERT_EQ(close_workbook(ref, true), SS_OK);
    };
    write_zip("formulas.xlsx", package(FORMULAS_WITHOUT_RESULTS));
    write("formulas.xlsx", "C1", Cell::make_number(3));
    EXPECT_EQ(used_area("formulas.xlsx"), "A1:C5");
    forget_saves();
    EXPECT_EQ(used_area("formulas.xlsx"), "A1:C5");
    write("formulas.xlsx", "B5", Cell());
    EXPECT_EQ(used_area("formulas.xlsx"), "A1:C3");
    forget_saves();
    EXPECT_EQ(used_area("formulas.xlsx"), "A1:C3");

    // A shared formula, C3:C5, whose file stored no result for C5: a write
    // over its first cell leaves C5 its formula (C5 is the group's master
    // then), so C5 is still used.
    const ZipEntries shared = package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"3\"><c r=\"C3\">"
                                      "<f t=\"shared\" ref=\"C3:C5\" si=\"0\">A1*2</f><v>2</v></c></row>"
                                      "<row r=\"5\"><c r=\"C5\"><f t=\"shared\" si=\"0\"/></c></row>");
    write_zip("shared.xlsx", shared);
    EXPECT_EQ(used_area("shared.xlsx"), "A1:C5");
    write("shared.xlsx", "C3", Cell::make_number(7));
    EXPECT_EQ(used_area("shared.xlsx"), "A1:C5");
    forget_saves();
    EXPECT_EQ(used_area("shared.xlsx"), "A1:C5");

    // The same after an earlier write: the workbook is then opened from that
    // save's record, and its cells are read only when the write over C3
    // lands in its rows. They must come with the group's master.
    write_zip("late.xlsx", shared);
    write("late.xlsx", "A2", Cell::make_number(5));
    write("late.xlsx", "C3", Cell::make_number(7));
    EXPECT_EQ(used_area("late.xlsx"), "A1:C5");
    forget_saves();
    EXPECT_EQ(used_area("late.xlsx"), "A1:C5");
    // C3 holds 7, and C5 the formula moved down two rows, still without a result.
    const std::string part = ZipIn(read_file(full("late.xlsx"))).read("xl/worksheets/sheet1.xml");
    EXPECT_NE(part.find("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>5</v>"
                        "</c></row><row r=\"3\"><c r=\"C3\"><v>7</v></c></row><row r=\"5\"><c r=\"C5\">"
                        "<f t=\"shared\" si=\"0\" ref=\"C5\">A3*2</f></c></row></sheetData>"),
              std::string::npos)
        << part;
}

// The cells that hold a value, one at a time in row order, as read and as
// written since: a cell emptied is left out, a new one taken in.
TEST_F(Read, CellsOneAtATime) {
    write_zip("far.xlsx", package("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFD1\"><v>2</v></c></row>"
                                  "<row r=\"3\"><c r=\"C3\"><v>3</v></c><c r=\"D3\" s=\"0\"/></row>"
                                  "<row r=\"1048576\"><c r=\"XFD1048576\"><v>4</v></c></row>"));
    WorkbookRef ref;
    ASSERT_EQ(open("far.xlsx", ref), SS_OK);
    Range c3, b2, used, part;
    ASSERT_EQ(select_range(ref, 1, "C3", 1, 1, false, c3), SS_OK);
    ASSERT_EQ(c3.set_value(Cell()), SS_OK);
    ASSERT_EQ(select_range(ref, 1, "B2", 1, 1, false, b2), SS_OK);
    ASSERT_EQ(b2.set_value(Cell::make_number(5)), SS_OK);
    ASSERT_EQ(select_range(ref, 1, "A1", 0, 0, false, used), SS_OK);
    ASSERT_EQ(select_range(ref, 1, "B1:C1048576", 0, 0, false, part), SS_OK);
    auto walk = [](const Range &range) {
        std::string cells;
        int32_t row = range.row(), col = range.column();
        Cell cell;
        Status status;
        while ((status = range.next_value(row, col, cell)) == SS_OK) {
            cells += column_letters(col) + std::to_string(row) + "=" + std::to_string(int(cell.number)) + " ";
            ++col;
        }
        EXPECT_EQ(status, SS_FALSE);
        return cells;
    };
    EXPECT_EQ(walk(used), "A1=1 XFD1=2 B2=5 XFD1048576=4 ");
    EXPECT_EQ(walk(part), "B2=5 ");
    discard_workbook(ref);
}

TEST_F(Read, CsvFields) {
    write_file("t.csv", "\xEF\xBB\xBF" "1,-2.5e3,abc,\"4\",\"x,\"\"y\"\"\"\r\n\n"
                        " 7 ,1e999,nan,0x10,\"multi\nline\"");
    WorkbookRef ref;
    ASSERT_EQ(open("t.csv", ref), SS_OK);
    Sheet sheet;
    ASSERT_EQ(ref.workbook.sheet_item(1, sheet), SS_OK);
    EXPECT_EQ(sheet.name(), "t");
    Range range;
    ASSERT_EQ(select_range(ref, 1, "A1", 0, 0, false, range), SS_OK);
    EXPECT_EQ(range.address(), "A1:E3");
    CellBlock block;
    ASSERT_EQ(range.value(block), SS_OK);
    const Cell expected[3][5] = {
        {Cell::make_number(1), Cell::make_number(-2500), Cell::make_text("abc"), Cell::make_text("4"),
         Cell::make_text("x,\"y\"")},
        {},
        {Cell::make_number(7), Cell::make_text("1e999"), Cell::make_text("nan"), Cell::make_text("0x10"),
         Cell::make_text("multi\nline")},
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(block.at(i, j), expected[i][j]) << i << "," << j;
    discard_workbook(ref);
}

}  // namespace
}  // namespace sheetio_test

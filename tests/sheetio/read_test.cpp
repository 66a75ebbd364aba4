// Reading workbooks that openpyxl wrote (every cell kind, both date
// systems) and refusing broken ones.
#include <zip.h>

#include "sheetio/sheetio.h"
#include "sheetio/wb/model.h"
#include "tests/sheetio/support.h"

namespace sheetio_test {
namespace {

using namespace sheetio;
using namespace sheetio::wb;

class Read : public TempDirTest {
protected:
    // Opens a file for reading as a call does.
    Status open(const std::string &name, WorkbookRef &ref) {
        std::string full;
        EXPECT_EQ(make_full_path(name.c_str(), full), SS_OK);
        attach_spreadsheet_app(app);
        return open_workbook(app, full, false, ref);
    }
    SpreadsheetApp app;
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

void write_zip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries) {
    int error = 0;
    zip_t *zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto &[name, data] : entries) {
        zip_source_t *source = zip_source_buffer(zip, data.data(), data.size(), 0);
        ASSERT_GE(zip_file_add(zip, name.c_str(), source, 0), 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

const char *const MAIN = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
const char *const RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A hand-made package of one sheet whose sheet XML and shared strings are given.
std::vector<std::pair<std::string, std::string>> package(const std::string &sheet_data,
                                                         const std::string &strings = "<si><t>s</t></si>") {
    return {
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", std::string("<Relationships xmlns=\"x\"><Relationship Id=\"r\" Type=\"") + RELS +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", std::string("<workbook ") + MAIN + " xmlns:r=\"" + RELS +
                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", std::string("<Relationships xmlns=\"x\"><Relationship Id=\"rId1\" Type=\"") +
                                           RELS + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>" +
                                           "<Relationship Id=\"rId2\" Type=\"" + RELS +
                                           "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", std::string("<sst ") + MAIN + ">" + strings + "</sst>"},
        {"xl/worksheets/sheet1.xml", std::string("<worksheet ") + MAIN + "><sheetData>" + sheet_data +
                                         "</sheetData></worksheet>"},
    };
}

TEST_F(Read, HandMadePackages) {
    struct Case {
        const char *what;
        std::string sheet_data;
        Status status;
        Cell a1;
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
        {"shared string beyond the table", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>", SS_E_APP, {}},
        {"a number that is none", "<row r=\"1\"><c r=\"A1\"><v>1x</v></c></row>", SS_E_APP, {}},
        {"a truth value that is none", "<row r=\"1\"><c r=\"A1\" t=\"b\"><v>2</v></c></row>", SS_E_APP, {}},
        {"a cell beyond the sheet", "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>", SS_E_APP, {}},
        {"a row beyond the sheet", "<row r=\"1048577\"><c><v>1</v></c></row>", SS_E_APP, {}},
        {"a cell outside its row", "<row r=\"1\"><c r=\"A2\"><v>1</v></c></row>", SS_E_APP, {}},
        {"the same cell twice", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1\"><c r=\"A1\"><v>2</v></c></row>",
         SS_E_APP, {}},
        {"an unknown kind", "<row r=\"1\"><c r=\"A1\" t=\"zz\"><v>1</v></c></row>", SS_E_APP, {}},
        {"broken markup", "<row r=\"1\"><c r=\"A1\"><v>1</v></row>", SS_E_APP, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_zip("h.xlsx", package(c.sheet_data));
        WorkbookRef ref;
        ASSERT_EQ(open("h.xlsx", ref), c.status);
        if (c.status != SS_OK) continue;
        Range range;
        ASSERT_EQ(select_range(ref, 1, "A1", 1, 1, false, range), SS_OK);
        CellBlock block;
        ASSERT_EQ(range.value(block), SS_OK);
        EXPECT_EQ(block.at(0, 0), c.a1);
        discard_workbook(ref);
    }
}

TEST_F(Read, UnreadableFilesAndOtherFormats) {
    // A document type declaration is refused, whatever it declares.
    auto entries = package("");
    entries.back().second = "<!DOCTYPE worksheet [<!ENTITY e \"x\">]>" + entries.back().second;
    write_zip("dtd.xlsx", entries);
    write_file("text.xlsx", "not an archive");
    write_zip("nosheet.xlsx", {{"xl/workbook.xml", std::string("<workbook ") + MAIN + "><sheets/></workbook>"}});
    write_file("data.xls", "whatever");
    write_file("data.ods", "whatever");
    for (const char *name : {"dtd.xlsx", "text.xlsx", "nosheet.xlsx", "missing.xlsx", "data.xls", "data.ods", "noext"}) {
        SCOPED_TRACE(name);
        WorkbookRef ref;
        EXPECT_EQ(open(name, ref), SS_E_APP);
    }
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

// Writing workbooks: patched packages that openpyxl reads back with every
// untouched cell and archive entry as it was, new workbooks and sheets,
// literal texts, numbers' texts, dates, ".csv" files, and saves that fail
// without harm.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <sys/stat.h>

#include "sheetio/sheetio.h"
#include "sheetio/wb/model.h"
#include "sheetio/wb/package.h"
#include "tests/sheetio/support.h"
#include "tests/support/test_files.h"

namespace sheetio_test {
namespace {

using namespace sheetio;
using namespace sheetio::wb;

class Write : public WorkbookTest {
protected:
    using WorkbookTest::put;
    Status put(const std::string &file, uint32_t sheet, const char *range_text, const Cell &cell) {
        CellBlock block{1, 1, {cell}};
        return put(file, sheet, range_text, block);
    }
};

// The names of the entries whose bytes differ between two "entries" listings.
std::vector<std::string> changed_entries(const std::string &before, const std::string &after) {
    std::vector<std::string> names;
    for (const std::string &line : lines_not_in(after, before)) names.push_back(line.substr(0, line.find('\t')));
    return names;
}

std::vector<std::string> entry_names(const std::string &listing) {
    std::vector<std::string> names;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) names.push_back(line.substr(0, line.find('\t')));
    return names;
}

TEST_F(Write, BlockIntoAPackageChangesOnlyItsCells) {
    oxl("fixture", "f.xlsx");
    ::chmod("f.xlsx", 0640);
    const std::string cells_before = oxl("cells", "f.xlsx");
    const std::string entries_before = oxl("entries", "f.xlsx");

    // 2 x 3, column by column: B2 B3 / C2 C3 / D2 D3; B2 was 7.
    CellBlock block{2, 3,
                    {Cell::make_number(1), Cell(), Cell::make_text("x<&>\"y"), Cell::make_error(CELL_ERR_DIV0),
                     Cell::make_boolean(true), Cell::make_number(-7.25)}};
    ASSERT_EQ(put("f.xlsx", 3, "B2", block), SS_OK);

    const std::string cells_after = oxl("cells", "f.xlsx");
    EXPECT_EQ(lines_not_in(cells_after, cells_before),
              (std::vector<std::string>{"B2\tnumber\t1.0", "C2\ttext\tx<&>\"y", "D2\tboolean\tTRUE",
                                        "C3\terror\t#DIV/0!", "D3\tnumber\t-7.25"}))
        << cells_after;
    EXPECT_EQ(lines_not_in(cells_before, cells_after), (std::vector<std::string>{"B2\tnumber\t7.0"}));
    // Every other archive entry is byte for byte the same, in the same order.
    const std::string entries_after = oxl("entries", "f.xlsx");
    EXPECT_EQ(changed_entries(entries_before, entries_after), (std::vector<std::string>{"xl/worksheets/sheet3.xml"}));
    EXPECT_EQ(entry_names(entries_after), entry_names(entries_before));
    // The file keeps its mode, and no temporary file is left.
    struct stat st;
    ASSERT_EQ(::stat("f.xlsx", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // The layer reads its own write back.
    const CellBlock back = get("f.xlsx", 3, "B2:D3");
    EXPECT_EQ(back.cells, block.cells);
}

TEST_F(Write, NewSheetsAndNewWorkbooks) {
    // Sheet 5 of a new file: "Sheet1" to "Sheet5", the value on the fifth.
    ASSERT_EQ(put("new.xlsx", 5, "C2", Cell::make_number(3.5)), SS_OK);
    EXPECT_EQ(oxl("cells", "new.xlsx"), "sheet\tSheet1\nsheet\tSheet2\nsheet\tSheet3\nsheet\tSheet4\n"
                                        "sheet\tSheet5\nC2\tnumber\t3.5\n");

    // Sheet 4 of the three-sheet fixture: a new part, relationship and
    // content type; the sheets' own entries are untouched.
    oxl("fixture", "f.xlsx");
    const std::string entries_before = oxl("entries", "f.xlsx");
    ASSERT_EQ(put("f.xlsx", 4, "A1", Cell::make_text("four")), SS_OK);
    const std::string cells = oxl("cells", "f.xlsx");
    EXPECT_NE(cells.find("sheet\tSparse\nB2\tnumber\t7.0\nD5\ttext\tend\nsheet\tSheet4\nA1\ttext\tfour\n"),
              std::string::npos)
        << cells;
    EXPECT_EQ(changed_entries(entries_before, oxl("entries", "f.xlsx")),
              (std::vector<std::string>{"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "[Content_Types].xml",
                                        "xl/worksheets/sheet4.xml"}));
}

TEST_F(Write, ANewWorkbookGetsThePermissionBitsOfAPlainCreate) {
    // 0666 less the umask, as any data file the system writes; an existing
    // workbook keeps its own (above).
    for (const mode_t mask : test_files::kUmasks) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const test_files::Umask umask(mask);
        fs::remove("m.xlsx");
        ASSERT_EQ(put("m.xlsx", 1, "A1", Cell::make_number(1)), SS_OK);
        EXPECT_EQ(test_files::mode_of("m.xlsx"), 0666u & ~unsigned(mask));
    }
}

// Blocks written in several calls, as sswritem writes a long matrix (a new
// workbook, then rows appended below, then cells replaced in rows already
// there), read back equal by this library and by openpyxl.
TEST_F(Write, BlocksInSeveralCallsReadBackEqual) {
    const int32_t rows = 500, cols = 10, first = 300;
    auto cell_at = [](int32_t r, int32_t c, bool replaced) {
        if (replaced) return Cell::make_text("new " + std::to_string(r) + "." + std::to_string(c));
        if (c == 3) return Cell::make_text("a<b&c " + std::to_string(r));
        if (c == 7) return Cell::make_boolean(r % 2 == 0);
        if (c == 8 && r % 5 == 0) return Cell::make_error(CELL_ERR_DIV0);
        const double v = r * 10.0 + c + 0.5;
        return Cell::make_number(r % 2 ? -v : v);
    };
    // Rows 100 to 102, columns C to E, replaced by the third call.
    auto replaced = [](int32_t r, int32_t c) { return r >= 99 && r <= 101 && c >= 2 && c <= 4; };
    auto block = [&](int32_t from, int32_t count, int32_t col0, int32_t ncols, bool later) {
        CellBlock b{count, ncols, {}};
        b.cells.resize(size_t(count) * size_t(ncols));
        for (int32_t j = 0; j < ncols; ++j)
            for (int32_t i = 0; i < count; ++i) b.cells[size_t(i + j * count)] = cell_at(from + i, col0 + j, later);
        return b;
    };
    ASSERT_EQ(put("long.xlsx", 1, "A1", block(0, first, 0, cols, false)), SS_OK);
    ASSERT_EQ(put("long.xlsx", 1, ("A" + std::to_string(first + 1)).c_str(), block(first, rows - first, 0, cols, false)),
              SS_OK);
    ASSERT_EQ(put("long.xlsx", 1, "C100", block(99, 3, 2, 3, true)), SS_OK);

    CellBlock want{rows, cols, {}};
    want.cells.resize(size_t(rows) * size_t(cols));
    std::string listing = "sheet\tSheet1\n";
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            const Cell cell = cell_at(r, c, replaced(r, c));
            want.cells[size_t(r + c * rows)] = cell;
            listing += std::string(1, char('A' + c)) + std::to_string(r + 1) + "\t";
            if (cell.kind == CellKind::Text) {
                listing += "text\t" + cell.text;
            } else if (cell.kind == CellKind::Boolean) {
                listing += cell.number != 0 ? "boolean\tTRUE" : "boolean\tFALSE";
            } else if (cell.kind == CellKind::Error) {
                listing += "error\t#DIV/0!";
            } else {
                // Python's repr of a float that ends in .5.
                const long long whole = (long long)std::fabs(cell.number);
                listing += std::string("number\t") + (cell.number < 0 ? "-" : "") + std::to_string(whole) + ".5";
            }
            listing += "\n";
        }
    const CellBlock got = get("long.xlsx", 1, "A1:J500");
    EXPECT_EQ(got.rows, rows);
    EXPECT_EQ(got.cols, cols);
    EXPECT_TRUE(got.cells == want.cells);
    EXPECT_EQ(oxl("cells", "long.xlsx"), listing);
}

TEST_F(Write, TextsAreLiteral) {
    CellBlock block{1, 6,
                    {Cell::make_text("=1+1"), Cell::make_text("'abc"), Cell::make_text("12"),
                     Cell::make_text("Gr\xC3\xBC\xC3\x9F" "e"), Cell::make_text("  spaced  "), Cell::make_text("''x")}};
    ASSERT_EQ(put("t.xlsx", 1, "A1", block), SS_OK);
    EXPECT_EQ(oxl("cells", "t.xlsx"), "sheet\tSheet1\nA1\ttext\t=1+1\nB1\ttext\tabc\nC1\ttext\t12\n"
                                      "D1\ttext\tGr\xC3\xBC\xC3\x9F" "e\nE1\ttext\t  spaced  \nF1\ttext\t'x\n");
    // Texts the stored-text form must escape come back whole through the layer.
    const std::string odd[] = {"tab\there", "line\nbreak\r\n", "_x0041_ stays", "bell\x07", "<![CDATA[x]]>"};
    for (const std::string &text : odd) {
        SCOPED_TRACE(text);
        ASSERT_EQ(put("t.xlsx", 2, "B2", Cell::make_text(text)), SS_OK);
        EXPECT_EQ(get("t.xlsx", 2, "B2:B2").cells[0], Cell::make_text(text));
    }
    // What no cell can hold is refused and nothing is written.
    const std::string before = read_file("t.xlsx");
    for (const Cell &bad : {Cell::make_text("\xC3"), Cell::make_number(std::numeric_limits<double>::infinity()),
                            Cell::make_error(1234), Cell{CellKind::Error, 1e300, {}}, Cell::make_date(-5)}) {
        EXPECT_EQ(put("t.xlsx", 1, "A1", bad), SS_E_APP);
    }
    EXPECT_EQ(read_file("t.xlsx"), before);
}

// Numbers get the text std::to_chars gives them (the shortest that reads
// back the same, fixed or scientific whichever is shorter), which the
// writer used to call for every number: short decimals take a way of
// their own, everything else goes to std::to_chars.
TEST(NumberText, SameAsToChars) {
    std::vector<double> values = {0.0, -0.0, 1, -1, 0.5, 0.1, 1.0 / 3, 2.5e-5, 1e-5, 1e-4, 1e-3, 12345, 1e4, 1e5,
                                  1e6, 1.2e6, 1e15, 1e15 - 1, 1e16, 1e21, 1e22, 1e23, 123456789012345.0,
                                  999999999999999.9, 9007199254740993.0, 5e-324, 2.2250738585072014e-308,
                                  1.7976931348623157e308, std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    // Around every power of ten: the ties between the two layouts lie there.
    for (int e = -25; e <= 25; ++e) {
        for (const double m : {1.0, 1.2, 1.25, 9.5, 99.0, 123.0, 4096.0, 123456789012345.0}) {
            const double v = m * std::pow(10.0, e);
            values.insert(values.end(), {v, -v, std::nextafter(v, 0.0), std::nextafter(v, 1e308)});
        }
    }
    // Short decimals read from text, whole numbers, halves, and any bits.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 200000; ++k) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t x = s >> 8;
        switch (k % 5) {
        case 0: {
            const std::string text = std::to_string(x % 100000000) + "e" + std::to_string(int(x >> 40) % 30 - 15);
            values.push_back(std::strtod(text.c_str(), nullptr));
            break;
        }
        case 1: values.push_back(double(x % 1000000000000000ull) / std::pow(10.0, int(x >> 50) % 9)); break;
        case 2: values.push_back(double(int64_t(x % 4000000) - 2000000) + 0.5); break;
        case 3: values.push_back(std::ldexp(double(x >> 20), int(x % 120) - 60)); break;
        default: {
            double v;
            std::memcpy(&v, &s, sizeof v);
            values.push_back(v);
        }
        }
    }
    size_t mismatches = 0;
    for (const double v : values) {
        char want[64];
        const std::string expected(want, std::to_chars(want, want + sizeof want, v).ptr);
        char got[32];
        const std::string text(got, number_chars(got, v));
        if (text != expected && ++mismatches <= 10) ADD_FAILURE() << expected << " written as " << text;
        if (text != number_text(v)) ADD_FAILURE() << text << " and number_text " << number_text(v);
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(Write, DatesInBothSystems) {
    // 2012-02-06 15:30 is 40945.645833... days (openpyxl gives it back).
    const double when = 40945 + 15.5 / 24;
    oxl("fixture", "f.xlsx");
    oxl("fixture1904", "g.xlsx");
    ASSERT_EQ(put("new.xlsx", 1, "A1", Cell::make_date(when)), SS_OK);
    ASSERT_EQ(put("f.xlsx", 2, "A1", Cell::make_date(when)), SS_OK);  // its only date format is not a plain one
    ASSERT_EQ(put("g.xlsx", 1, "B1", Cell::make_date(when)), SS_OK);
    // 1 March 1900 and 28 February 1900 on either side of the day the 1900
    // system counts that never was.
    ASSERT_EQ(put("new.xlsx", 1, "A2", Cell::make_date(61)), SS_OK);
    ASSERT_EQ(put("new.xlsx", 1, "A3", Cell::make_date(60)), SS_OK);
    EXPECT_EQ(oxl("cells", "new.xlsx"), "sheet\tSheet1\nA1\tdate\t2012-02-06 15:30:00\n"
                                        "A2\tdate\t1900-03-01 00:00:00\nA3\tdate\t1900-02-28 00:00:00\n");
    EXPECT_NE(oxl("cells", "f.xlsx").find("sheet\tEmpty\nA1\tdate\t2012-02-06 15:30:00\n"), std::string::npos);
    EXPECT_NE(oxl("cells", "g.xlsx").find("B1\tdate\t2012-02-06 15:30:00\n"), std::string::npos);
    EXPECT_EQ(get("g.xlsx", 1, "B1:B1").cells[0], Cell::make_date(when));
    // Before 1904 the 1904 system has no days.
    EXPECT_EQ(put("g.xlsx", 1, "C1", Cell::make_date(1000)), SS_E_APP);
}

TEST_F(Write, OverwrittenFormulas) {
    // F3 heads a shared formula that F4 uses; writing F3 leaves F4 its
    // formula (F4 is the group's master now) and drops the calculation
    // chain, which named F3.
    oxl("fixture", "f.xlsx");
    const std::string entries_before = oxl("entries", "f.xlsx");
    ASSERT_EQ(put("f.xlsx", 1, "F3", Cell::make_number(9)), SS_OK);
    const std::string cells = oxl("cells", "f.xlsx");
    EXPECT_NE(cells.find("F3\tnumber\t9.0\nF4\tformula\t=A2*2\n"), std::string::npos) << cells;
    EXPECT_NE(cells.find("B3\tformula\t=1+1\n"), std::string::npos) << cells;
    const std::string entries_after = oxl("entries", "f.xlsx");
    EXPECT_EQ(entries_after.find("xl/calcChain.xml"), std::string::npos);
    EXPECT_EQ(changed_entries(entries_before, entries_after),
              (std::vector<std::string>{"xl/worksheets/sheet1.xml", "xl/_rels/workbook.xml.rels",
                                        "[Content_Types].xml"}));
}

// Shared-formula groups are each sheet's own: a write over the head of the
// first sheet's group 0 leaves the third sheet's group 0 whole, also when
// both sheets are written before one save.
TEST_F(Write, SharedFormulasOfOtherSheetsStay) {
    oxl("fixture_shared", "f.xlsx");
    std::string full;
    ASSERT_EQ(make_full_path("f.xlsx", full), SS_OK);
    WorkbookRef ref;
    ASSERT_EQ(open_workbook(app, full, false, ref), SS_OK);
    Range first, third;
    ASSERT_EQ(select_range(ref, 1, "F3", 1, 1, false, first), SS_OK);
    ASSERT_EQ(first.set_value(Cell::make_number(9)), SS_OK);
    ASSERT_EQ(select_range(ref, 3, "D5", 1, 1, false, third), SS_OK);
    ASSERT_EQ(third.set_value(Cell::make_text("new end")), SS_OK);
    ASSERT_EQ(close_workbook(ref, true), SS_OK);
    discard_workbook(ref);
    const std::string cells = oxl("cells", "f.xlsx");
    EXPECT_NE(cells.find("F3\tnumber\t9.0\nF4\tformula\t=A2*2\n"), std::string::npos) << cells;
    EXPECT_NE(cells.find("sheet\tSparse\nB2\tnumber\t7.0\nC2\tformula\t=B2*2\nC3\tformula\t=B3*2\n"
                         "D5\ttext\tnew end\n"),
              std::string::npos)
        << cells;
}

// Formula texts moved as a shared formula's cells take their master's: the
// expected texts are openpyxl's (openpyxl.formula.translate.Translator(
// "=" + text, origin=from).translate_formula(to), its "=" left out), but
// for references moved off the sheet, for which openpyxl raises an error
// and the application writes #REF!.
TEST(MovedFormula, AsOpenpyxlTranslatesThem) {
    struct Case {
        const char *text, *from, *to, *expected;
    };
    const Case cases[] = {
        {"A1*2", "B1", "B2", "A2*2"},
        {"$A$1+A$1+$A1+A1", "B2", "C4", "$A$1+B$1+$A3+B3"},
        {"SUM(A1:B2)", "C3", "D5", "SUM(B3:C4)"},
        {"SUM(A:A)+SUM($B:C)", "C3", "D5", "SUM(B:B)+SUM($B:D)"},
        {"SUM(1:2)+SUM($3:4)", "C3", "D5", "SUM(3:4)+SUM($3:6)"},
        {"Sheet2!A1+'My Sheet'!B2", "C3", "C4", "Sheet2!A2+'My Sheet'!B3"},
        {"\"A1\"&A1", "B1", "B2", "\"A1\"&A2"},
        {"LOG10(A1)+ATAN2(A1,B1)", "C1", "C2", "LOG10(A2)+ATAN2(A2,B2)"},
        {"A1*1E+5+1.5", "B1", "B2", "A2*1E+5+1.5"},
        {"Table1[Col1]+A1", "B1", "B2", "Table1[Col1]+A2"},
        {"IF(TRUE,A1,#N/A)", "B1", "C2", "IF(TRUE,B2,#N/A)"},
        {"_xlfn.STDEV.S(A1:A3)", "B1", "B2", "_xlfn.STDEV.S(A2:A4)"},
        {"XFD1+A1", "A1", "A2", "XFD2+A2"},
        {"Gr\xC3\xB6\xC3\x9F" "e1+A1", "B1", "B2", "Gr\xC3\xB6\xC3\x9F" "e1+A2"},  // a name, no reference E1
        // Off the sheet: the reference, or the whole range, is #REF!.
        {"A1+B2", "B2", "B1", "#REF!+B1"},
        {"SUM(A1:A3)+XFD1", "A2", "B1", "SUM(#REF!)+#REF!"},
        {"SUM(A:XFD)", "A1", "B1", "SUM(#REF!)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.text) + " from " + k.from + " to " + k.to);
        int32_t r1, c1, r2, c2;
        ASSERT_TRUE(parse_cell_ref(k.from, r1, c1));
        ASSERT_TRUE(parse_cell_ref(k.to, r2, c2));
        EXPECT_EQ(move_formula(k.text, r2 - r1, c2 - c1), k.expected);
    }
}

// A worksheet part's cell element, as the file holds it.
std::string cell_markup(const std::string &file, const std::string &ref) {
    const std::string part = ZipIn(read_file(file)).read("xl/worksheets/sheet1.xml");
    const size_t at = part.find("<c r=\"" + ref + "\"");
    if (at == std::string::npos) return {};
    return part.substr(at, part.find("</c>", at) + 4 - at);
}

// openpyxl's lines of the cells of one column.
std::vector<std::string> column_lines(const std::string &listing, char column) {
    std::vector<std::string> lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
        if (line[0] == column) lines.push_back(line);
    return lines;
}

// A shared formula over B1:B5 (master B1 with A1*2, the others naming it),
// as LibreOffice and openpyxl write them: the cells that no write touched
// keep their formulas, the first of them taking the master's part.
TEST_F(Write, SharedFormulaCellsKeepTheirFormulas) {
    std::string column;
    for (int r = 1; r <= 5; ++r) {
        const std::string n = std::to_string(r);
        column += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\">" +
                  (r == 1 ? "<f t=\"shared\" ref=\"B1:B5\" si=\"0\">A1*2</f>" : "<f t=\"shared\" si=\"0\"/>") + "<v>" +
                  std::to_string(2 * r) + "</v></c></row>";
    }
    struct Case {
        const char *name, *range;
        std::vector<double> values;  // written down from the range's cell
        std::vector<std::string> column_b;
    };
    const Case cases[] = {
        {"the master", "B1", {100},
         {"B1\tnumber\t100.0", "B2\tformula\t=A2*2", "B3\tformula\t=A3*2", "B4\tformula\t=A4*2",
          "B5\tformula\t=A5*2"}},
        {"the master and the next", "B1", {100, 200},
         {"B1\tnumber\t100.0", "B2\tnumber\t200.0", "B3\tformula\t=A3*2", "B4\tformula\t=A4*2",
          "B5\tformula\t=A5*2"}},
        {"a cell below the master", "B3", {100},
         {"B1\tformula\t=A1*2", "B2\tformula\t=A2*2", "B3\tnumber\t100.0", "B4\tformula\t=A4*2",
          "B5\tformula\t=A5*2"}},
        {"all but the last", "B1", {1, 2, 3, 4},
         {"B1\tnumber\t1.0", "B2\tnumber\t2.0", "B3\tnumber\t3.0", "B4\tnumber\t4.0", "B5\tformula\t=A5*2"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        write_zip("s.xlsx", package(column));
        CellBlock block{int32_t(k.values.size()), 1, {}};
        for (const double v : k.values) block.cells.push_back(Cell::make_number(v));
        ASSERT_EQ(put("s.xlsx", 1, k.range, block), SS_OK);
        EXPECT_EQ(column_lines(oxl("cells", "s.xlsx"), 'B'), k.column_b);
    }
    // The new master holds the text and the area left; the cells after it
    // still name it, with their results kept.
    write_zip("s.xlsx", package(column));
    ASSERT_EQ(put("s.xlsx", 1, "B1", Cell::make_number(100)), SS_OK);
    EXPECT_EQ(cell_markup("s.xlsx", "B2"), "<c r=\"B2\"><f t=\"shared\" si=\"0\" ref=\"B2:B5\">A2*2</f><v>4</v></c>");
    EXPECT_EQ(cell_markup("s.xlsx", "B3"), "<c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>6</v></c>");
    EXPECT_EQ(get("s.xlsx", 1, "B1:B5").cells,
              (std::vector<Cell>{Cell::make_number(100), Cell::make_number(4), Cell::make_number(6),
                                 Cell::make_number(8), Cell::make_number(10)}));
}

// A group of two columns, B1:C2: when B1 is written, C1 heads the rest,
// C1:C2, and B2, left of it, gets its own formula. Texts to escape in the
// markup come through whole.
TEST_F(Write, SharedFormulaOfTwoColumns) {
    const std::string f = "<f t=\"shared\" si=\"3\"/>";
    write_zip("s.xlsx", package("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:C2\" "
                                "si=\"3\">IF(A1&lt;2,\"x&amp;y\",A1)+$A$1</f><v>1</v></c><c r=\"C1\">" + f +
                                "<v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\">" + f +
                                "<v>2</v></c><c r=\"C2\">" + f + "<v>2</v></c></row>"));
    ASSERT_EQ(put("s.xlsx", 1, "B1", Cell::make_number(9)), SS_OK);
    const std::string cells = oxl("cells", "s.xlsx");
    EXPECT_EQ(cells, "sheet\tS\nA1\tnumber\t1.0\nB1\tnumber\t9.0\nC1\tformula\t=IF(B1<2,\"x&y\",B1)+$A$1\n"
                     "A2\tnumber\t2.0\nB2\tformula\t=IF(A2<2,\"x&y\",A2)+$A$1\n"
                     "C2\tformula\t=IF(B2<2,\"x&y\",B2)+$A$1\n");
    EXPECT_EQ(cell_markup("s.xlsx", "C1"), "<c r=\"C1\"><f t=\"shared\" si=\"3\" ref=\"C1:C2\">"
                                           "IF(B1&lt;2,\"x&amp;y\",B1)+$A$1</f><v>1</v></c>");
    EXPECT_EQ(cell_markup("s.xlsx", "B2"), "<c r=\"B2\"><f>IF(A2&lt;2,\"x&amp;y\",A2)+$A$1</f><v>2</v></c>");
}

// An array formula's cells are one formula's results: a write into some of
// them is refused (as the application refuses it) and changes nothing; a
// write over all of them replaces the formula.
TEST_F(Write, ArrayFormulasChangeWholeOrNotAtAll) {
    // C1:C2 = A1:A2*2 with A1 = 10, A2 = 20; on a sheet read late (after an
    // earlier write, from its save record) too, and with an area that
    // reaches a row the part does not have (C3).
    const std::string array = "<row r=\"1\"><c r=\"A1\"><v>10</v></c><c r=\"C1\"><f t=\"array\" ref=\"C1:C2\">"
                              "A1:A2*2</f><v>20</v></c></row><row r=\"2\"><c r=\"A2\"><v>20</v></c><c r=\"C2\">"
                              "<v>40</v></c></row>";
    const std::string beyond = "<row r=\"1\"><c r=\"C1\"><f t=\"array\" ref=\"C1:C3\">A1:A3</f><v>0</v></c></row>";
    struct Case {
        const char *name;
        const std::string &sheet_data;
        bool late;
        const char *range;
        int32_t rows, cols;
        Status expected;
    };
    const Case cases[] = {
        {"the second cell", array, false, "C2", 1, 1, SS_E_APP},
        {"the first cell", array, false, "C1", 1, 1, SS_E_APP},
        {"a range across its edge", array, false, "B2:C3", 2, 2, SS_E_APP},
        {"the second cell, read late", array, true, "C2", 1, 1, SS_E_APP},
        {"a cell of the area with no row", beyond, true, "C3", 1, 1, SS_E_APP},
        {"the whole area", array, false, "C1:C2", 2, 1, SS_OK},
        {"a range holding it", array, true, "B1:D3", 3, 3, SS_OK},
        {"beside it", array, false, "D2", 1, 1, SS_OK},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        write_zip("a.xlsx", package(k.sheet_data));
        if (k.late) ASSERT_EQ(put("a.xlsx", 1, "A1", Cell::make_number(10)), SS_OK);
        const std::string before = read_file("a.xlsx");
        CellBlock block{k.rows, k.cols, std::vector<Cell>(size_t(k.rows * k.cols), Cell::make_number(100))};
        EXPECT_EQ(put("a.xlsx", 1, k.range, block), k.expected);
        const std::string c1 = cell_markup("a.xlsx", "C1");
        if (failed(k.expected)) {
            EXPECT_TRUE(read_file("a.xlsx") == before) << "the file changed";
        } else if (k.range[0] == 'D') {
            EXPECT_NE(c1.find("t=\"array\""), std::string::npos) << c1;
        } else {
            EXPECT_EQ(c1, "<c r=\"C1\"><v>100</v></c>");
            const std::vector<std::string> column_c = column_lines(oxl("cells", "a.xlsx"), 'C');
            ASSERT_GE(column_c.size(), 2u);
            EXPECT_EQ(column_c[0], "C1\tnumber\t100.0");
            EXPECT_EQ(column_c[1], "C2\tnumber\t100.0");
        }
    }
    // Once the whole area is written, its cells are plain ones.
    write_zip("a.xlsx", package(array));
    WorkbookRef ref;
    ASSERT_EQ(open_workbook(app, full("a.xlsx"), false, ref), SS_OK);
    Range whole, part;
    ASSERT_EQ(select_range(ref, 1, "C1:C2", 0, 0, false, whole), SS_OK);
    ASSERT_EQ(select_range(ref, 1, "C2", 1, 1, false, part), SS_OK);
    EXPECT_EQ(part.set_value(Cell::make_number(1)), SS_E_APP);
    ASSERT_EQ(whole.set_value(Cell::make_number(2)), SS_OK);
    EXPECT_EQ(part.set_value(Cell::make_number(3)), SS_OK);
    ASSERT_EQ(close_workbook(ref, true), SS_OK);
    discard_workbook(ref);
    EXPECT_EQ(get("a.xlsx", 1, "C1:C2").cells, (std::vector<Cell>{Cell::make_number(2), Cell::make_number(3)}));
}

TEST_F(Write, CsvFiles) {
    CellBlock block{2, 3,
                    {Cell::make_number(1.5), Cell::make_text("12"), Cell::make_text("a,b"), Cell(),
                     Cell::make_boolean(false), Cell::make_text("say \"hi\"")}};
    ASSERT_EQ(put("t.csv", 1, "A1", block), SS_OK);
    EXPECT_EQ(read_file("t.csv"), "1.5,\"a,b\",FALSE\n\"12\",,\"say \"\"hi\"\"\"\n");
    // Read back: the quoted number stays text, the truth value is text.
    const CellBlock back = get("t.csv", 1, "A1");
    ASSERT_EQ(back.rows, 2);
    ASSERT_EQ(back.cols, 3);
    EXPECT_EQ(back.at(1, 0), Cell::make_text("12"));
    EXPECT_EQ(back.at(0, 2), Cell::make_text("FALSE"));
    EXPECT_EQ(back.at(1, 2), Cell::make_text("say \"hi\""));
    // Texts that a spreadsheet program may take for formulas go into the
    // file as they stand (quoted where they read as numbers, as always): the
    // file cannot say that they are texts. This library reads each back as
    // it was.
    const CellBlock formula_like{
        1, 4, {Cell::make_text("=1+1"), Cell::make_text("+1"), Cell::make_text("-x"), Cell::make_text("@SUM(A1)")}};
    ASSERT_EQ(put("f.csv", 1, "A1", formula_like), SS_OK);
    EXPECT_EQ(read_file("f.csv"), "=1+1,\"+1\",-x,@SUM(A1)\n");
    EXPECT_EQ(get("f.csv", 1, "A1").cells, formula_like.cells);
    // A write to a second sheet is refused and the file stays as it was.
    const std::string before = read_file("t.csv");
    EXPECT_EQ(put("t.csv", 2, "A1", Cell::make_number(1)), SS_E_APP);
    EXPECT_EQ(read_file("t.csv"), before);
    // A new file of two sheets cannot become a ".csv" file: nothing is written.
    EXPECT_EQ(put("two.csv", 2, "A1", Cell::make_number(1)), SS_E_APP);
    EXPECT_FALSE(fs::exists("two.csv"));
}

TEST_F(Write, FailedSavesKeepTheOldFile) {
    // An unreadable workbook is not replaced by the new one a writer gets.
    write_file("bad.xlsx", "not an archive");
    EXPECT_EQ(put("bad.xlsx", 1, "A1", Cell::make_number(1)), SS_E_APP);
    EXPECT_EQ(read_file("bad.xlsx"), "not an archive");
    // Other formats are refused, existing or not.
    write_file("old.xls", "binary");
    EXPECT_EQ(put("old.xls", 1, "A1", Cell::make_number(1)), SS_E_APP);
    EXPECT_EQ(put("new.ods", 1, "A1", Cell::make_number(1)), SS_E_APP);
    EXPECT_EQ(read_file("old.xls"), "binary");
    EXPECT_FALSE(fs::exists("new.ods"));
    // A directory that does not exist: the temporary file cannot be made.
    EXPECT_EQ(put("nowhere/t.xlsx", 1, "A1", Cell::make_number(1)), SS_E_APP);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace sheetio_test

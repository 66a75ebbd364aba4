// The ten exports called as a program's dllcall calls them (every argument a
// pointer): matrices and string arrays written and read back, with openpyxl
// as the independent reader of the files; sheet information; range texts;
// dates written; and one table of failures with their statuses, outputs and
// log lines.
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "sheetio/exports.h"
#include "sheetio/sheetio.h"
#include "tests/sheetio/support.h"
#include "tests/support/deadline.h"

namespace sheetio_test {
namespace {

using namespace sheetio;

// A NaN with one particular bit pattern. It compares unequal even to itself, so the tests compare
// it through bits().
const double MISSING = std::bit_cast<double>(uint64_t(0x7FFFFFFF00000000ull));
// Statuses are 32-bit codes, and err receives them as signed numbers in a double: 0x80070057
// becomes -2147024809.
const double E_INVALIDARG = -2147024809.0;
const double E_FAIL = double(int32_t(0x80004005u));

// Comparing the bits makes equal NaNs match and also tells MISSING from a NaN with another
// payload, which a comparison of doubles cannot do.
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// A read returns its block by storing the pointer's bytes in the double called slot, so the bytes
// are copied back and not converted as a number. A slot of 0.0 has all its bits zero and gives a
// null pointer, which is why the failure cases check the slot against 0.0.
template <class T> T *slot_block(double slot) {
    T *block;
    std::memcpy(&block, &slot, sizeof block);
    return block;
}

// The engine's string-array data: entries {offset, length}, row by row, then
// the pool.
std::vector<unsigned char> string_array(const std::vector<std::string> &texts) {
    // Each entry takes 16 bytes. For {"a", "bb"} the entries are {0, 2} and {2, 3}, followed by a
    // pool of 5 bytes, 37 bytes in all.
    std::vector<unsigned char> block(texts.size() * 16);
    std::string pool;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The offset is the size of the pool before the text is added and counts from the start of
        // the pool, not of the block. The length includes the closing NUL.
        const uint64_t entry[2] = {pool.size(), texts[i].size() + 1};
        std::memcpy(block.data() + i * 16, entry, 16);
        pool += texts[i];
        pool += '\0';
    }
    block.insert(block.end(), pool.begin(), pool.end());
    return block;
}

// One entry of a string array as the engine sees it: length counts the NUL, while text is the
// string without it.
struct Element {
    uint64_t offset, length;
    std::string text;
};
// The elements of a string-array block of n entries, with their texts.
std::vector<Element> elements(const unsigned char *block, size_t n) {
    // The texts are copied out, so the result stays valid after the caller frees the block. Each
    // text is taken up to its NUL and not by its length entry, so a wrong length shows only where
    // a test compares it.
    std::vector<Element> out;
    const char *pool = reinterpret_cast<const char *>(block + n * 16);
    for (size_t i = 0; i < n; ++i) {
        uint64_t e[2];
        std::memcpy(e, block + i * 16, 16);
        out.push_back({e[0], e[1], std::string(pool + e[0])});
    }
    return out;
}

// Wraps the exports so that a test can pass plain values where they want pointers. debug and err
// are shared by the helpers and the tests: err holds the status of the last call that wrote it, so
// a test must look at it before the next call.
class Exports : public TempDirTest {
protected:
    // err starts at a value that is no success, so a 0 after the first call was written by that
    // call.
    double debug = 0, err = 1;

    int32_t write_matrix(const char *file, const char *range, double sheet, std::vector<double> data, double rows,
                         double cols, std::vector<double> vls = {}) {
        // The count always comes from the vector, so nvls and vls cannot disagree; an empty vector
        // means no replacement values.
        double nvls = double(vls.size());
        return sswritem(&debug, file, range, &sheet, data.data(), &rows, &cols, &err, vls.data(), &nvls);
    }
    // Reads a range; the block is freed here and its values returned.
    std::vector<double> read_matrix(const char *file, const char *range, double sheet, double &rows, double &cols,
                                    std::vector<double> vls = {}) {
        double nvls = double(vls.size()), slot = 0;
        const int32_t status = ssreadm(&debug, file, range, &sheet, &slot, &rows, &cols, &err, vls.data(), &nvls);
        double *block = slot_block<double>(slot);
        // Status and block must agree: a failed read leaves no block, and a successful one leaves
        // a block even if the test never looks at its values.
        EXPECT_EQ(status != 0, block == nullptr);
        std::vector<double> values;
        // rows and cols were filled by the call just made, so they give the size of the block.
        // Nothing else tells its length.
        if (block != nullptr) values.assign(block, block + size_t(rows * cols));
        // The caller owns the block and releases it with free, which accepts the null pointer of a
        // failed read.
        std::free(block);
        return values;
    }
    int32_t write_strings(const char *file, const char *range, double sheet, const std::vector<std::string> &texts,
                          double rows, double cols, const std::vector<std::string> &vls = {}) {
        const std::vector<unsigned char> block = string_array(texts), specials = string_array(vls);
        double nvls = double(vls.size());
        // A single replacement text is handed over as plain characters, several as a string-array
        // block, so nvls has to tell the export which form it gets.
        return sswritesa(&debug, file, range, &sheet, block.data(), &rows, &cols, &err,
                         vls.size() == 1 ? static_cast<const void *>(vls[0].c_str()) : specials.data(), &nvls);
    }
    std::vector<Element> read_strings(const char *file, const char *range, double sheet, double &rows, double &cols) {
        double nvls = 0, slot = 0;
        const int32_t status = ssreadsa(&debug, file, range, &sheet, &slot, &rows, &cols, &err, nullptr, &nvls);
        auto *block = slot_block<unsigned char>(slot);
        EXPECT_EQ(status != 0, block == nullptr);
        std::vector<Element> out;
        // The texts must be copied before the free below, since the entries and their pool lie in
        // the same block.
        if (block != nullptr) out = elements(block, size_t(rows * cols));
        std::free(block);
        return out;
    }
};

TEST_F(Exports, MatrixWrittenAndReadBack) {
    // 2 x 3 with one missing value at B2 of a new workbook: B2:D3.
    ASSERT_EQ(write_matrix("t.xlsx", "B2", 1, {1, 2.5, 3, -4, MISSING, 6}, 2, 3), 0);
    EXPECT_EQ(err, 0.0);
    EXPECT_EQ(oxl("cells", "t.xlsx"), "sheet\tSheet1\nB2\tnumber\t1.0\nC2\tnumber\t2.5\nD2\tnumber\t3."
                                      "0\nB3\tnumber\t-4.0\nD3\tnumber\t6.0\n");

    double rows = -1, cols = -1;
    const std::vector<double> back = read_matrix("t.xlsx", "B2:D3", 1, rows, cols);
    EXPECT_EQ(err, 0.0);
    EXPECT_EQ(rows, 2.0);
    EXPECT_EQ(cols, 3.0);
    ASSERT_EQ(back.size(), 6u);
    const double expected[] = {1, 2.5, 3, -4, MISSING, 6};
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(bits(back[k]), bits(expected[k])) << k;

    // One cell reaches to the last used cell; with vls the empty cell is -999.
    const std::vector<double> tail = read_matrix("t.xlsx", "C3", 1, rows, cols, {-999});
    // C3 reaches to D3, the last used cell at this point, which gives 1 row and 2 columns.
    EXPECT_EQ(rows, 1.0);
    EXPECT_EQ(cols, 2.0);
    EXPECT_EQ(tail, (std::vector<double>{-999, 6}));

    // Written with vls (0, -1): -1 is #N/A, 0 an empty cell, and a value
    // that is not finite #N/A as well.
    ASSERT_EQ(write_matrix("t.xlsx", "A5", 1, {-1, 0, INFINITY}, 1, 3, {0, -1}), 0);
    // The sheet still holds the cells of the first write, so the new ones are looked up line by
    // line and the whole output is not compared.
    const std::vector<std::string> extra = lines_not_in(oxl("cells", "t.xlsx"), "");
    EXPECT_EQ(std::count(extra.begin(), extra.end(), "A5\terror\t#N/A"), 1);
    EXPECT_EQ(std::count(extra.begin(), extra.end(), "C5\terror\t#N/A"), 1);
    // 0 is the first value of vls, the one for an empty cell, so no line may start with B5.
    EXPECT_EQ(std::count_if(extra.begin(), extra.end(), [](const std::string &l) { return l.rfind("B5", 0) == 0; }), 0);
}

TEST_F(Exports, StringArraysWrittenAndReadBack) {
    // {"a", "bb"; "ccc", ""} at A1 of sheet 2: the sheet is added.
    ASSERT_EQ(write_strings("t.xlsx", "A1", 2, {"a", "bb", "ccc", ""}, 2, 2), 0);
    EXPECT_EQ(err, 0.0);
    // Sheet 1 appears without cells because the new workbook needs it before sheet 2, and B2 has
    // no line because an empty text leaves its cell empty.
    EXPECT_EQ(oxl("cells", "t.xlsx"), "sheet\tSheet1\nsheet\tSheet2\nA1\ttext\ta"
                                      "\nB1\ttext\tbb\nA2\ttext\tccc\n");

    double rows = 0, cols = 0;
    const std::vector<Element> back = read_strings("t.xlsx", "A1:B2", 2, rows, cols);
    EXPECT_EQ(err, 0.0);
    EXPECT_EQ(rows, 2.0);
    EXPECT_EQ(cols, 2.0);
    ASSERT_EQ(back.size(), 4u);
    // Entries row by row; the pool column by column: a, ccc, bb, "".
    const Element expected[] = {{0, 2, "a"}, {6, 3, "bb"}, {2, 4, "ccc"}, {9, 1, ""}};
    // The pool goes down the columns: "a" takes bytes 0 to 1, "ccc" 2 to 5, "bb" 6 to 8 and the
    // empty text byte 9. The entries go along the rows, so their offsets read 0, 6, 2, 9.
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(back[k].offset, expected[k].offset) << k;
        EXPECT_EQ(back[k].length, expected[k].length) << k;
        EXPECT_EQ(back[k].text, expected[k].text) << k;
    }

    // Texts of more bytes than UTF-16 units come back whole; a number reads
    // as its "%.15g" text.
    double sheet = 1;
    ASSERT_EQ(sswrites(&debug, "t.xlsx", "C3", &sheet, "Grüße", &err), 0);
    ASSERT_EQ(write_matrix("t.xlsx", "D3", 1, {12.5}, 1, 1), 0);
    const std::vector<Element> text = read_strings("t.xlsx", "C3:D3", 1, rows, cols);
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(text[0].text, "Grüße");
    // Five characters, two of them with two bytes in UTF-8, make 7 bytes, and the NUL makes 8. A
    // length taken from the 5 UTF-16 units would cut the text.
    EXPECT_EQ(text[0].length, 8u);
    EXPECT_EQ(text[1].text, "12.5");
    EXPECT_NE(oxl("cells", "t.xlsx").find("C3\ttext\tGrüße\n"), std::string::npos);

    // sswrites with the empty text empties the cell.
    ASSERT_EQ(sswrites(&debug, "t.xlsx", "C3", &sheet, "", &err), 0);
    EXPECT_EQ(oxl("cells", "t.xlsx").find("C3\t"), std::string::npos);
}

TEST_F(Exports, DatesWritten) {
    // The tenth replacement text is the date format.
    const std::vector<std::string> vls = {"",      "#N/A",  "#VALUE!", "#DIV/0!", "#NAME?",
                                          "#REF!", "#NUM!", "#NULL!",  "#ERR",    "dd.MM.yyyy"};
    ASSERT_EQ(write_strings("d.xlsx", "A1", 1, {"06.02.2012", "abc", "12", "31.02.2012"}, 1, 4, vls), 0);
    // Only a text that fits the format and names a real day becomes a date. 31.02.2012 has the
    // right shape but no such day exists, and 12 stays a text and is not turned into a number.
    EXPECT_EQ(oxl("cells", "d.xlsx"), "sheet\tSheet1\nA1\tdate\t2012-02-06 "
                                      "00:00:00\nB1\ttext\tabc\nC1\ttext\t12\n"
                                      "D1\ttext\t31.02.2012\n");
    double rows = 0, cols = 0;
    // A date cell read as a number gives its digits as year, month, day, hour, minute and second,
    // here 2012 02 06 00 00 00.
    EXPECT_EQ(read_matrix("d.xlsx", "A1:A1", 1, rows, cols), (std::vector<double>{20120206000000.0}));
    // A year after 9999 is no date a cell can hold: the text stays a text,
    // and the rest of the block is written with it.
    std::vector<std::string> iso = vls;
    // Index 9 is the tenth text, the date format; the other nine stay as they were.
    iso[9] = "yyyy-MM-dd";
    ASSERT_EQ(write_strings("y.xlsx", "A1", 1, {"10000-01-02", "keep", "10000-01-01", "9999-12-31"}, 1, 4, iso), 0);
    EXPECT_EQ(oxl("cells", "y.xlsx"), "sheet\tSheet1\nA1\ttext\t10000-01-02\nB1\ttext\tkeep\n"
                                      "C1\ttext\t10000-01-01\nD1\tdate\t9999-12-31 00:00:00\n");
}

TEST_F(Exports, SheetInformation) {
    ASSERT_EQ(write_matrix("t.xlsx", "B2", 1, {1, 2, 3, 4, 5, 6}, 2, 3), 0);
    ASSERT_EQ(write_strings("t.xlsx", "A1", 2, {"a", "bb", "ccc", ""}, 2, 2), 0);
    // openpyxl makes this workbook, so the kinds are also checked on cells that the library did
    // not write, among them a date with a time.
    oxl("write", "o.xlsx",
        "A2\ttext\tabc\nB2\tnumber\t12.5\nC2\tdate\t2012-02-06T19:30:"
        "35\nE3\tnumber\t1\n");

    double count = -1;
    EXPECT_EQ(ssInfoGetSheetCount(&debug, "t.xlsx", &count, &err), 0);
    EXPECT_EQ(count, 2.0);

    double sheet = 1, rows = 0, cols = 0;
    // Rows and columns count from A1, so the empty row 1 and column A are included: a block at
    // B2:D3 gives 3 and 4.
    EXPECT_EQ(ssInfoGetSheetSize(&debug, "t.xlsx", &sheet, &rows, &cols, &err), 0);
    EXPECT_EQ(rows, 3.0);
    EXPECT_EQ(cols, 4.0);

    struct Case {
        const char *file;
        double sheet, row;
        std::vector<double> kinds;
    };
    // The kinds are 0 for a text, 2 for a date, and 1 for a number as well as an empty cell. Row 2
    // of o.xlsx has nothing in D2 and E2, yet it yields five kinds, because E3 makes the sheet
    // five columns wide.
    const Case cases[] = {
        {"t.xlsx", 2, 1, {0, 0}},
        {"t.xlsx", 2, 2, {0, 1}},  // ccc and an empty cell
        {"o.xlsx", 1, 2, {0, 1, 2, 1, 1}},
        {"o.xlsx", 1, 0, {1, 1, 1, 1, 1}},  // row 0: the first row
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.file) + " row " + std::to_string(k.row));
        double s = k.sheet, r = k.row, slot = 0;
        ASSERT_EQ(ssInfoGetSheetTypes(&debug, k.file, &s, &r, &slot, &err), 0);
        double *kinds = slot_block<double>(slot);
        // This has to stop the test, since the lines below read through the pointer.
        ASSERT_NE(kinds, nullptr);
        // The export returns no length: the block holds one kind for each column of the sheet, and
        // the expected list must not be longer than that.
        EXPECT_EQ(std::vector<double>(kinds, kinds + k.kinds.size()), k.kinds);
        std::free(kinds);
    }

    double index = -1;
    EXPECT_EQ(ssGetPageNumber("t.xlsx", "Sheet2", &index), 0);
    EXPECT_EQ(index, 2.0);
    EXPECT_EQ(ssGetPageNumber("t.xlsx", "sheet2", &index),
              0);  // names in any case
    // Set back to -1 so that the check after the failed search can tell whether the output was
    // touched.
    index = -1;
    EXPECT_EQ(ssGetPageNumber("t.xlsx", "Other", &index), int32_t(0x80070002u));
    EXPECT_EQ(index, -1.0);
    // An empty name is an invalid argument, a name that no sheet has is "not found", and a
    // workbook that does not exist has a status of its own.
    EXPECT_EQ(ssGetPageNumber("t.xlsx", "", &index), int32_t(0x80070057u));
    EXPECT_EQ(ssGetPageNumber("missing.xlsx", "Sheet1", &index), int32_t(0x800A03ECu));
}

// Workbooks as other programs write them: every call reads them.
TEST_F(Exports, NumbersBeyondTheDoubles) {
    write_zip("beyond.xlsx", package(NUMBERS_BEYOND));
    double count = -1;
    EXPECT_EQ(ssInfoGetSheetCount(&debug, "beyond.xlsx", &count, &err), 0);
    EXPECT_EQ(count, 1.0);
    double sheet = 1, rows = 0, cols = 0;
    EXPECT_EQ(ssInfoGetSheetSize(&debug, "beyond.xlsx", &sheet, &rows, &cols, &err), 0);
    // The unreadable cell still counts towards the size, so all four columns are reported.
    EXPECT_EQ(rows, 1.0);
    EXPECT_EQ(cols, 4.0);
    // The cell that cannot be read is #VALUE!: missing, or its replacement.
    std::vector<double> back = read_matrix("beyond.xlsx", "A1", 1, rows, cols);
    EXPECT_EQ(err, 0.0);
    ASSERT_EQ(back.size(), 4u);
    // B1 is the unreadable cell. A1 and D1 lie beyond the largest double and come back as
    // infinities, not as missing values.
    const double expected[] = {INFINITY, MISSING, 7, -INFINITY};
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(bits(back[k]), bits(expected[k])) << k;
    // Replacements go by position: the first is for an empty cell, the second for #N/A and the
    // third for #VALUE!, so B1 becomes -3.
    back = read_matrix("beyond.xlsx", "A1", 1, rows, cols, {-1, -2, -3});
    // No NaN is left once B1 is replaced, so the vectors can be compared directly.
    EXPECT_EQ(back, (std::vector<double>{INFINITY, -3, 7, -INFINITY}));
    const std::vector<Element> texts = read_strings("beyond.xlsx", "A1:D1", 1, rows, cols);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].text, "inf");
    // String reads here pass no replacement texts, and the error cell then gives an empty text.
    EXPECT_EQ(texts[1].text, "");
    EXPECT_EQ(texts[2].text, "7");
    EXPECT_EQ(texts[3].text, "-inf");
}

TEST_F(Exports, DatesReadAsText) {
    // Format record 1 shows dates (format 22, date and time): 2012-02-06 at
    // midnight, at 19:30:35 and at 23:59:59.6 (day 40945 after 1899-12-30).
    write_zip("dates.xlsx", package("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>40945</v></c>"
                                "<c r=\"B1\" s=\"1\"><v>40945.81290509259</v></c>"
                                "<c r=\"C1\" s=\"1\"><v>40945.99999537037</v></c></row>",
                                "", "<xf numFmtId=\"0\"/><xf numFmtId=\"22\"/>"));
    // The fractions of a day work out as follows: 0.81290509259 times 86400 is 70235 seconds, or
    // 19:30:35, and 0.99999537037 times 86400 is 86399.6 seconds, which rounds up to a full day.
    double rows = 0, cols = 0;
    const std::vector<Element> texts = read_strings("dates.xlsx", "A1", 1, rows, cols);
    ASSERT_EQ(texts.size(), 3u);
    // At midnight the text is the date alone, without a time.
    EXPECT_EQ(texts[0].text, "2012-02-06");
    EXPECT_EQ(texts[1].text, "2012-02-06 19:30:35");
    // Rounding carries into the next day, and as the time is then midnight it is left out here
    // too.
    EXPECT_EQ(texts[2].text, "2012-02-07");
    // As numbers the same rounding: the next day at 00:00:00.
    EXPECT_EQ(read_matrix("dates.xlsx", "A1", 1, rows, cols),
              (std::vector<double>{20120206000000.0, 20120206193035.0, 20120207000000.0}));
}

TEST_F(Exports, FormulasWithoutResults) {
    write_zip("formulas.xlsx", package(FORMULAS_WITHOUT_RESULTS));
    double sheet = 1, rows = 0, cols = 0;
    EXPECT_EQ(ssInfoGetSheetSize(&debug, "formulas.xlsx", &sheet, &rows, &cols, &err), 0);
    EXPECT_EQ(rows, 5.0);
    EXPECT_EQ(cols, 2.0);
    const std::vector<double> back = read_matrix("formulas.xlsx", "A1", 1, rows, cols);
    EXPECT_EQ(rows, 5.0);
    EXPECT_EQ(cols, 2.0);
    ASSERT_EQ(back.size(), 10u);
    // The block is 5 by 2, row by row, so k 0 is A1 and k 2 is A2. Only these two have values; the
    // other eight elements must be MISSING bit for bit.
    for (size_t k = 0; k < 10; ++k) EXPECT_EQ(bits(back[k]), bits(k == 0 ? 1 : k == 2 ? 2 : MISSING)) << k;
    double row = 5, slot = 0;
    ASSERT_EQ(ssInfoGetSheetTypes(&debug, "formulas.xlsx", &sheet, &row, &slot, &err), 0);
    double *kinds = slot_block<double>(slot);
    // Both cells of row 5 read as missing above, and their kind is 1, the same as for numbers and
    // empty cells.
    EXPECT_EQ(std::vector<double>(kinds, kinds + 2), (std::vector<double>{1, 1}));
    std::free(kinds);
}

TEST_F(Exports, RangeTexts) {
    struct Case {
        // One entry for a single cell, two for the corners of a range; n says how many of them the
        // export is to use.
        std::vector<double> row, col;
        double n;
        int32_t status;
        const char *text;
    };
    // Column letters count without a zero: 26 is Z, 27 is AA, 52 is AZ and 53 is BA. The last
    // column accepted is 256, IV, as 9 * 26 + 22. Rows are not limited that way: even the two ends
    // of the 32-bit range are printed, giving 26 characters, which with the NUL still fit in 32
    // bytes.
    const Case cases[] = {
        {{3}, {28}, 1, 0, "AB3"},
        {{1, 10}, {1, 256}, 2, 0, "A1:IV10"},
        {{7}, {26}, 1, 0, "Z7"},
        {{1}, {27}, 1, 0, "AA1"},
        {{1}, {52}, 1, 0, "AZ1"},
        {{1}, {53}, 1, 0, "BA1"},
        {{-2147483648.0, 2147483647.0}, {256, 256}, 2, 0, "IV-2147483648:IV2147483647"},
        {{5}, {257}, 1, int32_t(0x80070057u), nullptr},
        {{5}, {0}, 1, int32_t(0x80070057u), nullptr},
        {{1, 1}, {1, 300}, 2, int32_t(0x80070057u), nullptr},
        {{1}, {NAN}, 1, int32_t(0x80070057u), nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text != nullptr ? k.text : "refused");
        char text[40];
        // The buffer is 8 bytes longer than the export may use. The fill shows a write past byte
        // 32, and on a refusal it shows that the text was not touched.
        std::memset(text, '#', sizeof text);
        double row[2] = {k.row[0], k.row.size() > 1 ? k.row[1] : 0};
        double col[2] = {k.col[0], k.col.size() > 1 ? k.col[1] : 0};
        double n = k.n, length = -1;
        // err is set anew for each case, because a refusal writes it and a success must leave it
        // at 1.
        err = 1;
        EXPECT_EQ(ssMakeRange(row, col, &n, text, &length, &err), k.status);
        // Never more than 32 bytes.
        EXPECT_EQ(std::string(text + 32, 8), std::string(8, '#'));
        // A refusal writes err and nothing else: the length keeps its -1 and the text its fill.
        if (k.text == nullptr) {
            EXPECT_EQ(err, E_INVALIDARG);
            EXPECT_EQ(length, -1.0);
            EXPECT_EQ(text[0], '#');
            continue;
        }
        EXPECT_EQ(err, 1.0);  // untouched on success
        EXPECT_STREQ(text, k.text);
        // This length leaves out the NUL, unlike the lengths in string-array entries.
        EXPECT_EQ(length, double(std::strlen(k.text)));
    }
    char text[32];
    double col = 1, n = 1, length = 0;
    EXPECT_EQ(ssMakeRange(nullptr, &col, &n, text, &length, &err), int32_t(0x80070057u));
    EXPECT_EQ(err, E_INVALIDARG);
    // err may be null. The same variable serves as row and column here, so the cell is A1.
    EXPECT_EQ(ssMakeRange(&col, &col, &n, text, &length, nullptr), 0);
}

// Waits until the keeper has ended by idle time (the test timing's ticks).
bool keeper_ends() {
    // Polls until the condition holds or the helper gives up, and returns which of the two it was,
    // so callers must check the result.
    return test_deadline::eventually([] { return !keeper_running(); });
}

std::vector<std::string> log_lines() {
    // A LaunchExcel... line is written when a call starts the keeper, which depends on whether one
    // is still running from before. Those lines are taken out so that the expected lists hold only
    // what the failure itself logs.
    std::vector<std::string> lines = lines_not_in(read_file("sheetio.log"), "");
    lines.erase(std::remove(lines.begin(), lines.end(), "LaunchExcel..."), lines.end());
    return lines;
}

// Each row of the table is a call that must fail in a known way. The loop at the end runs it
// twice, with and without err, and the workbooks are checked last to show that no failure changed
// them.
TEST_F(Exports, Failures) {
    ASSERT_EQ(write_matrix("t.xlsx", "A1", 1, {1, 2, 3, 4}, 2, 2), 0);
    // Writing to sheet 3 of a workbook with one sheet also adds sheet 2, so the file has three
    // sheets for the "sheet 4 of 3" case.
    ASSERT_EQ(write_matrix("t.xlsx", "A1", 3, {1}, 1, 1), 0);

    // A failing operation is tried three times, and each try logs one line with the status in
    // lower-case hex.
    auto three = [](const std::string &name, const std::string &status) {
        return std::vector<std::string>{name + " failed (" + status + ") - attempt 1",
                                        name + " failed (" + status + ") - attempt 2",
                                        name + " failed (" + status + ") - attempt 3"};
    };
    // call takes debug and err from the loop and keeps its other arguments as locals, so the
    // second run starts from the same values as the first. log lists the expected lines without
    // the keeper's own.
    struct Case {
        const char *name;
        std::function<int32_t(double &debug, double *err)> call;
        double debug;
        int32_t status;
        std::vector<std::string> log;
    };
    const std::vector<double> one = {1};
    write_file("broken.xlsx", "PK but no archive");
    const std::string broken = (dir / "broken.xlsx").string() + ": no zip archive: Not a zip archive";
    const Case cases[] = {
        {"an empty file name",
         [&](double &d, double *e) {
             double sheet = 1, rows = 1, cols = 1, nvls = 0;
             return sswritem(&d, "", "A1", &sheet, one.data(), &rows, &cols, e, nullptr, &nvls);
         },
         1, int32_t(0x80070057u), three("sswritem", "80070057")},
        {"the export's own check: a null sheet",
         [&](double &d, double *e) {
             // The export checks its pointers before the first attempt, so the call fails with no
             // attempt lines although debug is 1.
             double rows = 1, cols = 1, nvls = 0;
             return sswritem(&d, "t.xlsx", "A1", nullptr, one.data(), &rows, &cols, e, nullptr, &nvls);
         },
         1,
         int32_t(0x80070057u),
         {}},
        {"a negative nvls",
         [&](double &d, double *e) {
             // nvls is also checked before the first attempt, so again nothing is logged.
             double sheet = 1, rows = 1, cols = 1, nvls = -1;
             return sswritem(&d, "t.xlsx", "A1", &sheet, one.data(), &rows, &cols, e, one.data(), &nvls);
         },
         1,
         int32_t(0x80070057u),
         {}},
        {"65537 rows",
         [&](double &d, double *e) {
             // One row above the limit. The array behind the pointer holds a single value, so the
             // size has to be refused before any data is read.
             double sheet = 1, rows = 65537, cols = 1, nvls = 0;
             return sswritem(&d, "t.xlsx", "A1", &sheet, one.data(), &rows, &cols, e, nullptr, &nvls);
         },
         1, int32_t(0x80070057u), three("sswritem", "80070057")},
        {"257 columns",
         [&](double &d, double *e) {
             double sheet = 1, rows = 1, cols = 257, nvls = 0;
             return sswritem(&d, "t.xlsx", "A1", &sheet, one.data(), &rows, &cols, e, nullptr, &nvls);
         },
         1, int32_t(0x80070057u), three("sswritem", "80070057")},
        {"0 rows",
         [&](double &d, double *e) {
             double sheet = 1, rows = 0, cols = 1, nvls = 0;
             return sswritem(&d, "t.xlsx", "A1", &sheet, one.data(), &rows, &cols, e, nullptr, &nvls);
         },
         1, int32_t(0x80070057u), three("sswritem", "80070057")},
        {"sswritem logs with debug -1",
         [&](double &d, double *e) {
             // The negative column count is there to make the call fail; the point is that
             // sswritem takes any debug shown here other than 0 as on, -1 included.
             double sheet = 1, rows = 1, cols = -1, nvls = 0;
             return sswritem(&d, "t.xlsx", "A1", &sheet, one.data(), &rows, &cols, e, nullptr, &nvls);
         },
         -1, int32_t(0x80070057u), three("sswritem", "80070057")},
        {"ssreadm does not with debug -1",
         [&](double &d, double *e) {
             double sheet = 1, nvls = 0, slot = 0;
             // The counterpart to the case above: the same debug of -1 and the same status, but a
             // read logs nothing. The outputs for rows and columns may be null.
             return ssreadm(&d, "", "A1", &sheet, &slot, nullptr, nullptr, e, nullptr, &nvls);
         },
         -1,
         int32_t(0x80070057u),
         {}},
        {"sswrites logs as sswritesa",
         [&](double &d, double *e) {
             // Sheets count from 1, so 0 is refused. The attempt lines carry the name sswritesa,
             // and a debug of 0.5 is enough to turn them on.
             double sheet = 0;
             return sswrites(&d, "t.xlsx", "A1", &sheet, "x", e);
         },
         0.5, int32_t(0x80070057u), three("sswritesa", "80070057")},
        {"sheet 4 of 3",
         [&](double &d, double *e) {
             double sheet = 4, rows = 0, cols = 0;
             return ssInfoGetSheetSize(&d, "t.xlsx", &sheet, &rows, &cols, e);
         },
         1, int32_t(0x80070002u), three("ssInfoGetSheetSize", "80070002")},
        {"a types row of 99",
         [&](double &d, double *e) {
             // slot starts at 1 so that the check below can see it cleared. A caller that looked
             // at a stale slot would take its bits for a pointer.
             double sheet = 1, row = 99, slot = 1;
             const int32_t s = ssInfoGetSheetTypes(&d, "t.xlsx", &sheet, &row, &slot, e);
             EXPECT_EQ(slot, 0.0);
             return s;
         },
         1, int32_t(0x80070057u), three("ssInfoGetSheetTypes", "80070057")},
        {"ssreadm of a missing file",
         [&](double &d, double *e) {
             // A failed read clears the slot and both counts, so none of the starting values 1, 5
             // and 5 may survive.
             double sheet = 1, nvls = 0, slot = 1, rows = 5, cols = 5;
             const int32_t s = ssreadm(&d, "missing.xlsx", "A1", &sheet, &slot, &rows, &cols, e, nullptr, &nvls);
             EXPECT_EQ(slot, 0.0);
             EXPECT_EQ(rows, 0.0);
             EXPECT_EQ(cols, 0.0);
             return s;
         },
         1, int32_t(0x800A03ECu), three("ssreadm", "800a03ec")},
        {"ssreadsa of a missing sheet",
         [&](double &d, double *e) {
             // With debug 0 the failure logs no attempt lines, but the outputs are cleared all the
             // same.
             double sheet = 9, nvls = 0, slot = 1, rows = 5, cols = 5;
             const int32_t s = ssreadsa(&d, "t.xlsx", "A1", &sheet, &slot, &rows, &cols, e, nullptr, &nvls);
             EXPECT_EQ(slot, 0.0);
             EXPECT_EQ(rows, 0.0);
             return s;
         },
         0,
         int32_t(0x80070002u),
         {}},
        {"a range too large to hold in memory",
         [&](double &d, double *e) {
             // The whole sheet is 1048576 rows by 16384 columns, about 17 billion cells or 128 GiB
             // of doubles. The call must report the lack of memory as a status and not end the
             // process.
             double sheet = 1, nvls = 0, slot = 1;
             const int32_t s = ssreadm(&d, "t.xlsx", "A1:XFD1048576", &sheet, &slot, nullptr, nullptr, e, nullptr, &nvls);
             EXPECT_EQ(slot, 0.0);
             return s;
         },
         1, int32_t(0x8007000Eu), three("ssreadm", "8007000e")},
        {"ssreadm of a file that cannot be read, with debug 1",
         [&](double &d, double *e) {
             // The reason why the file cannot be read is logged on every attempt, ahead of that
             // attempt's own line.
             double sheet = 1, nvls = 0, slot = 1;
             return ssreadm(&d, "broken.xlsx", "A1", &sheet, &slot, nullptr, nullptr, e, nullptr, &nvls);
         },
         1, int32_t(0x800A03ECu),
         {broken, "ssreadm failed (800a03ec) - attempt 1", broken, "ssreadm failed (800a03ec) - attempt 2", broken,
          "ssreadm failed (800a03ec) - attempt 3"}},
        {"a count of a file that cannot be read, with debug 0",
         [&](double &d, double *e) {
             // debug governs only the attempt lines; the reason is logged three times even when it
             // is 0.
             double count = 7;
             return ssInfoGetSheetCount(&d, "broken.xlsx", &count, e);
         },
         0, int32_t(0x800A03ECu), {broken, broken, broken}},
        {"a write over a file that cannot be read, which stays",
         [&](double &d, double *e) {
             // A file that exists but cannot be read must not be replaced by a new workbook. Its
             // bytes are compared after the loop.
             double sheet = 1, rows = 1, cols = 1, nvls = 0;
             return sswritem(&d, "broken.xlsx", "A1", &sheet, one.data(), &rows, &cols, e, nullptr, &nvls);
         },
         0, int32_t(0x800A03ECu), {broken, broken, broken}},
        {"a count of a missing file",
         [&](double &d, double *e) {
             // The count is set to 0 when the file is missing, so the starting 7 must be gone.
             double count = 7;
             const int32_t s = ssInfoGetSheetCount(&d, "missing.xlsx", &count, e);
             EXPECT_EQ(count, 0.0);
             return s;
         },
         1, int32_t(0x800A03ECu), three("ssInfoGetSheetCount", "800a03ec")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts without a log, so the lines compared below are its own.
        std::filesystem::remove("sheetio.log");
        // The exports take a pointer to a double that is not const, so each case gets a copy of
        // the value in the table.
        double d = k.debug;
        // With err ...
        err = 1;
        EXPECT_EQ(k.call(d, &err), k.status);
        // The status arrives in err as a signed number; 0x80070002, for example, is -2147024894.
        EXPECT_EQ(err, double(k.status));
        // The log is read before the second call, which would add its own lines to it.
        EXPECT_EQ(log_lines(), k.log);
        // ... and with none, which is never written.
        EXPECT_EQ(k.call(d, nullptr), k.status);
    }
    EXPECT_EQ(read_file("broken.xlsx"), "PK but no archive");
    // The file is as the successful writes left it.
    EXPECT_EQ(oxl("cells", "t.xlsx"), "sheet\tSheet1\nA1\tnumber\t1.0\nB1\tnumber\t2.0\nA2\tnumber\t3."
                                      "0\nB2\tnumber\t4.0\nsheet\tSheet2\n"
                                      "sheet\tSheet3\nA1\tnumber\t1.0\n");
}

TEST_F(Exports, ACheckFailureStillStartsTheKeeper) {
    // A keeper left over from an earlier test would already be running, so neither the check for a
    // running keeper nor the launch line in the log would say anything about this call.
    ASSERT_TRUE(keeper_ends());
    double rows = 1, cols = 1, nvls = 0;
    debug = 1;
    // The sheet pointer is null. rows also stands in for the data, which is never read because the
    // call is refused first.
    EXPECT_EQ(sswritem(&debug, "t.xlsx", "A1", nullptr, &rows, &rows, &cols, &err, nullptr, &nvls),
              int32_t(0x80070057u));
    EXPECT_EQ(err, E_INVALIDARG);
    EXPECT_TRUE(keeper_running());
    EXPECT_EQ(read_file("sheetio.log"), "LaunchExcel...\n");  // no attempt line
    EXPECT_FALSE(std::filesystem::exists("t.xlsx"));
}

TEST_F(Exports, TheLockHeldElsewhereIsAFailure) {
    // A second holder takes the lock, so the exports below cannot get it and must fail without
    // touching the workbook.
    Holder other;
    ASSERT_EQ(other.ask("take"), "took 1");
    double sheet = 1, rows = 1, cols = 1, nvls = 0, count = 5;
    const double one = 1;
    EXPECT_EQ(sswritem(&debug, "t.xlsx", "A1", &sheet, &one, &rows, &cols, &err, nullptr, &nvls), int32_t(0x80004005u));
    EXPECT_EQ(err, E_FAIL);
    EXPECT_EQ(ssInfoGetSheetCount(&debug, "t.xlsx", &count, nullptr), int32_t(0x80004005u));
    // This differs from a missing file, where the count is set to 0: without the lock the output
    // keeps its old value.
    EXPECT_EQ(count, 5.0);  // no output written
    double index = -1;
    EXPECT_EQ(ssGetPageNumber("t.xlsx", "Sheet1", &index), int32_t(0x80004005u));
    EXPECT_FALSE(std::filesystem::exists("t.xlsx"));
    ASSERT_EQ(other.ask("release"), "released");
    // The same call with the same arguments succeeds once the lock is free, so the lock alone
    // caused the failures.
    EXPECT_EQ(sswritem(&debug, "t.xlsx", "A1", &sheet, &one, &rows, &cols, &err, nullptr, &nvls), 0);
    EXPECT_EQ(err, 0.0);
}

TEST_F(Exports, ProgramLimits) {
    // 65536 rows and 256 columns are accepted.
    std::vector<double> column(65536, 1.5), row(256, 2.5);
    ASSERT_EQ(write_matrix("big.xlsx", "A1", 1, column, 65536, 1), 0);
    // Starting at B1, 256 columns end at column 257. The limit applies to the size of the block in
    // one call and not to where it ends in the sheet, so the size below is 65536 by 257.
    ASSERT_EQ(write_matrix("big.xlsx", "B1", 1, row, 1, 256), 0);
    double sheet = 1, rows = 0, cols = 0;
    EXPECT_EQ(ssInfoGetSheetSize(&debug, "big.xlsx", &sheet, &rows, &cols, &err), 0);
    EXPECT_EQ(rows, 65536.0);
    EXPECT_EQ(cols, 257.0);
}

}  // namespace
}  // namespace sheetio_test

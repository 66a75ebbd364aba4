// Cell value conversions and date texts, one cell at a time: the special-cell
// rules by the count of replacement entries in both directions, dates read
// as YYYYMMDDHHMMSS, texts read as numbers or packed bytes, and date
// formats with their locale and code-page prefix. The test program
// runs with TZ=UTC (main.cpp).
#include <bit>
#include <cmath>
#include <cstring>

#include "sheetio/sheetio.h"
#include "tests/sheetio/support.h"

namespace sheetio_test {
namespace {

using namespace sheetio;
using namespace sheetio::wb;

// Puts single cells and texts through the conversions and compares exact results: cell to double
// and back, cell to text and back, then splitting a date format and parsing texts by it. The count
// of replacement entries picks the rules, so the same input recurs under several counts with
// different results. This missing value is a NaN, which == never finds equal to itself, so doubles
// read from cells are compared by their bits. The parse test reads its dates back through
// cell_to_double and so depends on that conversion being right.
const double MISSING = std::bit_cast<double>(uint64_t(0x7FFFFFFF00000000ull));
const double INF = std::numeric_limits<double>::infinity();

// Comparing patterns rather than values lets a NaN match itself and also tells 0 from -0.
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// The parameter takes only a literal of eight characters and its closing zero, so a shorter text
// must be filled up with \0 to compile. The bytes are copied in memory order: "abc" is followed by
// five zero bytes.
double packed(const char (&bytes)[9]) {
    double v;
    std::memcpy(&v, bytes, 8);
    return v;
}

// 2012-02-06 19:30:35 as a serial date, computed here from its parts:
// 40945 days after 1899-12-30 (checked by openpyxl elsewhere in the suite).
const double FEB_6_2012 = 40945;
// 19:30:35 is 70235 seconds, about 0.8129 of a day. The divisor is a double; whole-number division
// would give 0 and lose the time.
const double FEB_6_2012_193035 = FEB_6_2012 + (19 * 3600 + 30 * 60 + 35) / 86400.0;

// The nine entries 100 .. 108.
const std::vector<double> NINE = {100, 101, 102, 103, 104, 105, 106, 107, 108};

// With no entry, empty cells, errors and the text "#ERR" read as missing; with one, empty cells
// and errors take that entry. With two, an empty cell takes the first and #N/A the second, while
// "#ERR" is an ordinary text. With nine, "#ERR" takes the last, 108. Other texts are read as
// numbers if they can be, else their first eight bytes are packed into the double. A date becomes
// its digits, 20120206193035, which a double holds exactly.
TEST(Convert, CellToDouble) {
    struct Case {
        const char *name;
        Cell cell;
        std::vector<double> vls;
        double expected;
    };
    const std::vector<double> none;
    const Case cases[] = {
        {"nvls 0: empty", Cell(), none, MISSING},
        {"nvls 0: #DIV/0!", Cell::make_error(CELL_ERR_DIV0), none, MISSING},
        {"nvls 0: \"#ERR\"", Cell::make_text("#ERR"), none, MISSING},
        {"nvls 1: empty", Cell(), {-999}, -999},
        {"nvls 1: #N/A", Cell::make_error(CELL_ERR_NA), {-999}, -999},
        {"nvls 2: empty", Cell(), {0, -1}, 0},
        {"nvls 2: #N/A", Cell::make_error(CELL_ERR_NA), {0, -1}, -1},
        {"nvls 2: #VALUE! is no number", Cell::make_error(CELL_ERR_VALUE), {0, -1}, 0},
        {"nvls 2: \"#ERR\" packed", Cell::make_text("#ERR"), {0, -1}, packed("#ERR\0\0\0\0")},
        {"nvls 9: \"#ERR\"", Cell::make_text("#ERR"), NINE, 108},
        {"nvls 9: #NULL!", Cell::make_error(CELL_ERR_NULL), NINE, 107},
        {"a date", Cell::make_date(FEB_6_2012_193035), none, 20120206193035.0},
        {"a date's milliseconds dropped", Cell::make_date(FEB_6_2012 + 0.4 / 86400), none, 20120206000000.0},
        {"a number", Cell::make_number(-2.5), none, -2.5},
        {"true", Cell::make_boolean(true), none, -1},
        {"false", Cell::make_boolean(false), none, 0},
        {"\"12.5\"", Cell::make_text("12.5"), none, 12.5},
        {"\" 12.5 \" trimmed", Cell::make_text(" 12.5 "), none, 12.5},
        {"\"12,5\" is no number", Cell::make_text("12,5"), none, packed("12,5\0\0\0\0")},
        {"\"abc\"", Cell::make_text("abc"), none, packed("abc\0\0\0\0\0")},
        {"ten letters", Cell::make_text("abcdefghij"), none, packed("abcdefgh")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Cell cell = k.cell;
        const double got = cell_to_double(cell, k.vls.data(), int32_t(k.vls.size()));
        EXPECT_EQ(bits(got), bits(k.expected)) << got;
    }
    // A negative count reads no entry: the count 0's rules.
    Cell empty;
    // The null pointer would show at once if an entry were read.
    EXPECT_EQ(bits(cell_to_double(empty, nullptr, -3)), bits(MISSING));
}

// With no entry, a value that is not finite empties the cell. One entry only replaces a missing
// value, so -999 itself stays a number. From two on, a value equal to an entry becomes what that
// entry stands for: under {0, -1}, 0 gives an empty cell and -1 gives #N/A. A missing value equals
// neither, yet gives #N/A too.
TEST(Convert, DoubleToCell) {
    struct Case {
        const char *name;
        double value;
        std::vector<double> vls;
        Cell expected;
    };
    const std::vector<double> none;
    std::vector<double> shared = NINE;
    // Index 3 is the fourth entry, the one for #DIV/0!, so 108 must now give that error and not
    // "#ERR".
    shared[3] = 108;  // an earlier entry with the value of the ninth
    const Case cases[] = {
        {"nvls 0: missing", MISSING, none, Cell()},
        {"nvls 0: infinity", INF, none, Cell()},
        {"nvls 0: a number", 3, none, Cell::make_number(3)},
        {"nvls 1: missing", MISSING, {-999}, Cell::make_number(-999)},
        {"nvls 1: -999 is a number", -999, {-999}, Cell::make_number(-999)},
        {"nvls 2: -1", -1, {0, -1}, Cell::make_error(CELL_ERR_NA)},
        {"nvls 2: 0", 0, {0, -1}, Cell()},
        {"nvls 2: missing", MISSING, {0, -1}, Cell::make_error(CELL_ERR_NA)},
        {"nvls 2: missing to the first entry not finite", MISSING, {0, -INF}, Cell::make_error(CELL_ERR_NA)},
        {"nvls 2: no match", 7, {0, -1}, Cell::make_number(7)},
        {"nvls 9: the ninth entry", 108, NINE, Cell::make_text("#ERR")},
        {"nvls 9: an earlier equal entry wins", 108, shared, Cell::make_error(CELL_ERR_DIV0)},
        {"nvls 9: #NULL!", 107, NINE, Cell::make_error(CELL_ERR_NULL)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The old text shows that the cell is overwritten, also when the result is an empty cell.
        Cell cell = Cell::make_text("old");
        double_to_cell(cell, k.value, k.vls.data(), int32_t(k.vls.size()));
        EXPECT_EQ(cell, k.expected);
    }
}

// A string-array block of the engine's layout: entries {offset, length}, then the pool.
std::vector<unsigned char> string_array(const std::vector<std::string> &texts) {
    std::vector<unsigned char> block(texts.size() * 16);
    std::string pool;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The offset counts from the start of the pool and is taken before the text is appended;
        // the length includes the closing zero. For {"", "NA"} the entries are {0, 1} and {1, 3},
        // and the pool holds 4 bytes.
        const uint64_t entry[2] = {pool.size(), texts[i].size() + 1};
        std::memcpy(block.data() + i * 16, entry, 16);
        pool += texts[i];
        pool += '\0';
    }
    block.insert(block.end(), pool.begin(), pool.end());
    return block;
}

// Reading and writing are not mirror images. With no entry "#ERR" reads as an empty text but is
// written as it stands, and with one entry "-" an empty text is written as "-". From two on, a
// text equal to an entry is written as that entry's special cell, and case counts: "NA" gives
// #N/A, "na" stays a text.
TEST(Convert, TextsBothWays) {
    struct Case {
        const char *name;
        std::vector<std::string> vls;
        Cell cell;          // read: this cell ...
        const char *read;   // ... gives this text (null: it stays as it is)
        const char *text;   // written: this text ...
        Cell written;       // ... gives this cell
    };
    const std::vector<std::string> nine = {"", "NA", "VAL", "DIV", "NAME", "REF", "NUM", "NULL", "ERR"};
    const Case cases[] = {
        {"nvls 0: empty", {}, Cell(), "", "", Cell()},
        {"nvls 0: #N/A and a text", {}, Cell::make_error(CELL_ERR_NA), "", "abc", Cell::make_text("abc")},
        {"nvls 0: \"#ERR\"", {}, Cell::make_text("#ERR"), "", "#ERR", Cell::make_text("#ERR")},
        {"nvls 1: empty", {"-"}, Cell(), "-", "", Cell::make_text("-")},
        {"nvls 1: #DIV/0!", {"-"}, Cell::make_error(CELL_ERR_DIV0), "-", "x", Cell::make_text("x")},
        {"nvls 2: #N/A", {"", "NA"}, Cell::make_error(CELL_ERR_NA), "NA", "NA", Cell::make_error(CELL_ERR_NA)},
        {"nvls 2: empty", {"", "NA"}, Cell(), "", "", Cell()},
        {"nvls 2: #VALUE! not covered", {"", "NA"}, Cell::make_error(CELL_ERR_VALUE), nullptr, "VAL",
         Cell::make_text("VAL")},
        {"nvls 2: case counts", {"", "NA"}, Cell::make_text("na"), "na", "na", Cell::make_text("na")},
        {"nvls 9: \"#ERR\"", nine, Cell::make_text("#ERR"), "ERR", "ERR", Cell::make_text("#ERR")},
        {"nvls 9: #NULL!", nine, Cell::make_error(CELL_ERR_NULL), "NULL", "NULL", Cell::make_error(CELL_ERR_NULL)},
        {"nvls 9: no date without a tenth entry", nine, Cell::make_number(12.5), "12.5", "12/31/12",
         Cell::make_text("12/31/12")},
        {"a number", {}, Cell::make_number(0.1), "0.1", "12", Cell::make_text("12")},
        {"a number of 15 digits", {}, Cell::make_number(2.0 / 3), "0.666666666666667", "Grüße",
         Cell::make_text("Grüße")},
        {"a truth value", {}, Cell::make_boolean(false), "False", "True", Cell::make_text("True")},
        {"a date", {}, Cell::make_date(FEB_6_2012_193035), "2012-02-06 19:30:35", "x", Cell::make_text("x")},
        {"a date at midnight", {}, Cell::make_date(FEB_6_2012), "2012-02-06", "x", Cell::make_text("x")},
        {"a date rounded to the next midnight", {}, Cell::make_date(FEB_6_2012 + 86399.6 / 86400), "2012-02-07", "x",
         Cell::make_text("x")},
        {"an infinity", {}, Cell::make_number(-INF), "-inf", "x", Cell::make_text("x")},
        {"bytes that are no UTF-8", {}, Cell::make_text("a"), "a", "a\xff", Cell::make_text("a\xEF\xBF\xBD")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<unsigned char> block = string_array(k.vls);
        // A single entry is passed as a pointer to the text itself, any other count as a pointer
        // to the block. The struct holds only the address, so the block must outlive both
        // conversions below.
        TextSpecials specials{k.vls.size() == 1 ? static_cast<const void *>(k.vls[0].c_str()) : block.data(),
                              int32_t(k.vls.size())};
        Cell cell = k.cell;
        EXPECT_EQ(cell_to_text(cell, specials), k.read != nullptr);
        // On success the cell itself is turned into the text; on false it must be unchanged.
        EXPECT_EQ(cell, k.read != nullptr ? Cell::make_text(k.read) : k.cell);
        Cell out = Cell::make_number(1);
        text_to_cell(out, k.text, specials);
        EXPECT_EQ(out, k.written);
    }
}

TEST(Convert, TextsWithADateFormat) {
    // The tenth entry: texts that match no special entry are tried as dates;
    // what is no date is held as a literal text (a leading apostrophe).
    const std::vector<unsigned char> block =
        string_array({"", "NA", "VAL", "DIV", "NAME", "REF", "NUM", "NULL", "ERR", "dd.MM.yyyy"});
    // Nine special entries and the date format make ten.
    const TextSpecials specials{block.data(), 10};
    Cell cell;
    text_to_cell(cell, "06.02.2012", specials);
    EXPECT_EQ(cell, Cell::make_date(FEB_6_2012));
    text_to_cell(cell, "abc", specials);
    EXPECT_EQ(cell, Cell::make_text("'abc"));
    // Even a text that looks like a number is held as a literal, since "12" does not fill
    // dd.MM.yyyy.
    text_to_cell(cell, "12", specials);
    EXPECT_EQ(cell, Cell::make_text("'12"));
    // Special entries are tried before the date format, so "NA" gets no apostrophe.
    text_to_cell(cell, "NA", specials);
    EXPECT_EQ(cell, Cell::make_error(CELL_ERR_NA));
}

TEST(DateTexts, SplitFormats) {
    // A prefix has the shape [language_COUNTRY@codepage], with '_' or '-' between the first two,
    // and text before it is dropped. If either name is empty, both fall back to en and US, so
    // [fr_] does not keep fr. A code page is read up to the first non-digit, 12 from "12x". A
    // prefix with a four-letter language or a six-digit code page is not taken as one, and the
    // whole text becomes the pattern.
    struct Case {
        const char *spec;
        const char *pattern, *language, *country;
        int32_t code_page;
    };
    const Case cases[] = {
        {"", "MM/dd/yy", "en", "US", 65001},
        {"dd.MM.yy", "dd.MM.yy", "en", "US", 65001},
        {"[de_DE]dd. MMMM yy", "dd. MMMM yy", "de", "DE", 65001},
        {"[de-DE@850]dd. MMMM yy", "dd. MMMM yy", "de", "DE", 850},
        {"[de_DE@]x", "x", "de", "DE", 65001},
        {"[de_DE@12x]x", "x", "de", "DE", 12},
        {"[en]MM/dd", "[en]MM/dd", "en", "US", 65001},  // ']' before any country: the whole text
        {"[_US]dd.MM.yyyy", "dd.MM.yyyy", "en", "US", 65001},
        {"[fr_]dd", "dd", "en", "US", 65001},
        {"[deut_DE]dd", "[deut_DE]dd", "en", "US", 65001},
        {"[de_DE@123456]dd", "[de_DE@123456]dd", "en", "US", 65001},
        {"dd-MM", "dd-MM", "en", "US", 65001},
        {"text before [de_DE]dd", "dd", "de", "DE", 65001},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.spec);
        const DateSpec parts = split_date_spec(k.spec);
        EXPECT_EQ(parts.pattern, k.pattern);
        EXPECT_EQ(parts.language, k.language);
        EXPECT_EQ(parts.country, k.country);
        EXPECT_EQ(parts.code_page, k.code_page);
    }
    // The pattern is cut to 255 bytes; a prefix not ended within 266
    // characters makes the whole text the pattern.
    EXPECT_EQ(split_date_spec(("[de_DE]" + std::string(300, 'y')).c_str()).pattern, std::string(255, 'y'));
    // The 270 blanks put the prefix beyond the limit, so its de must not be picked up.
    const std::string late = std::string(270, ' ') + "[de_DE]dd";
    EXPECT_EQ(split_date_spec(late.c_str()).language, "en");
}

TEST(DateTexts, Parse) {
    // The text must fit the whole pattern and name a real day: 31.02.12 is refused, not carried
    // into March. Month names follow the prefix's language, so "February" fails under de_DE.
    // "[en]MM/dd" fails on "02/06" because the brackets are part of the pattern. With hh and a,
    // 03:30 PM becomes 15:30.
    struct Case {
        const char *spec;
        const char *text;
        double expected;  // YYYYMMDDHHMMSS, 0 for no date
    };
    const Case cases[] = {
        {"", "02/06/12", 20120206000000.0},
        {"dd.MM.yy", "06.02.12", 20120206000000.0},
        {"[de_DE]dd. MMMM yy", "06. Februar 12", 20120206000000.0},
        {"[de_DE]dd. MMMM yy", "06. February 12", 0},
        {"[de-DE@850]dd. MMMM yy", "06. M\x84rz 12", 20120306000000.0},  // 'ä' is 0x84 in code page 850
        {"[en]MM/dd", "02/06", 0},
        {"[_US]dd.MM.yyyy", "06.02.2012", 20120206000000.0},
        {"dd.MM.yy", "31.02.12", 0},
        {"dd.MM.yy HH:mm", "06.02.12 15:30", 20120206153000.0},
        {"dd.MM.yy hh:mm a", "06.02.12 03:30 PM", 20120206153000.0},
        {"dd.MM.yyyy", "abc", 0},
        {"dd.MM.yyyy", "12", 0},
        {"dd.MM.yyyy", "06.02.1600", 0},  // before 1601
        {"yyyy-MM-dd", "9999-12-31", 99991231000000.0},
        {"yyyy-MM-dd", "10000-01-01", 0},  // after the last day a cell holds
        {"yyyy-MM-dd", "10000-01-02", 0},
        {"[xx_YY@99999]dd", "06", 0},      // no such code page
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.spec) + " / " + k.text);
        // A refused text must leave the cell alone, which this content shows.
        Cell cell = Cell::make_text("kept");
        const bool parsed = parse_date_text(cell, k.text, k.spec);
        EXPECT_EQ(parsed, k.expected != 0);
        if (!parsed) {
            EXPECT_EQ(cell, Cell::make_text("kept"));
            continue;
        }
        // Stops the test here, as reading back a cell that is no date would say nothing about the
        // parse.
        ASSERT_EQ(cell.kind, CellKind::Date);
        EXPECT_EQ(cell_to_double(cell, nullptr, 0), k.expected);
    }
}

}  // namespace
}  // namespace sheetio_test

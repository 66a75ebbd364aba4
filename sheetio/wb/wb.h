// The workbook layer: the spreadsheet application's object model (application,
// workbooks, sheets, ranges, cell values) over real ".xlsx", ".xlsm" and
// ".csv" files. Calls answer COM-style 32-bit statuses, as the application
// they stand in for does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sheetio::wb {

using Status = int32_t;

inline constexpr Status SS_OK = 0;
// Success with nothing to give: no further cell (as COM's S_FALSE).
inline constexpr Status SS_FALSE = 1;
inline constexpr Status SS_E_FAIL = int32_t(0x80004005u);
inline constexpr Status SS_E_NOTFOUND = int32_t(0x80070002u);
inline constexpr Status SS_E_OUTOFMEMORY = int32_t(0x8007000Eu);
inline constexpr Status SS_E_INVALIDARG = int32_t(0x80070057u);
// The application's general failure of a call: a missing or unreadable file, a
// bad range text, a refused write (a value no cell can hold, a write into
// part of an array formula).
inline constexpr Status SS_E_APP = int32_t(0x800A03ECu);

inline bool failed(Status s) { return s < 0; }

// The largest sheet the file format holds.
inline constexpr int32_t MAX_ROWS = 1048576;
inline constexpr int32_t MAX_COLS = 16384;

// Error values of cells by the application's codes (#NULL! .. #N/A).
enum CellError : int32_t {
    CELL_ERR_NULL = 2000,
    CELL_ERR_DIV0 = 2007,
    CELL_ERR_VALUE = 2015,
    CELL_ERR_REF = 2023,
    CELL_ERR_NAME = 2029,
    CELL_ERR_NUM = 2036,
    CELL_ERR_NA = 2042,
};
// "#N/A" for CELL_ERR_NA and so on; null for a code that is none of the seven.
const char *cell_error_text(int32_t code);
// The code of an error text, 0 for a text that is none of the seven.
int32_t cell_error_code(std::string_view text);

enum class CellKind : uint8_t { Empty, Number, Date, Text, Error, Boolean };

// One cell's value. `number` holds a Number, a Date (days since 1899-12-30,
// the fraction the time of day, whatever date system the file uses), a
// Boolean (0 or 1) or an Error's code; `text` holds a Text in UTF-8.
struct Cell {
    CellKind kind = CellKind::Empty;
    double number = 0;
    std::string text;

    static Cell make_number(double v) { return {CellKind::Number, v, {}}; }
    static Cell make_date(double serial) { return {CellKind::Date, serial, {}}; }
    static Cell make_text(std::string t) { return {CellKind::Text, 0, std::move(t)}; }
    static Cell make_error(int32_t code) { return {CellKind::Error, double(code), {}}; }
    static Cell make_boolean(bool b) { return {CellKind::Boolean, b ? 1.0 : 0.0, {}}; }
    bool operator==(const Cell &other) const = default;
};

// A range's value: rows x cols cells, column by column (the cell of row i and
// column j, both from 0, is cells[i + j * rows]), as the application lays out
// its arrays.
struct CellBlock {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<Cell> cells;

    Cell &at(int32_t i, int32_t j) { return cells[size_t(i) + size_t(j) * size_t(rows)]; }
    const Cell &at(int32_t i, int32_t j) const { return cells[size_t(i) + size_t(j) * size_t(rows)]; }
};

struct BookData;
struct AppState;
class Application;
class Sheet;
class Range;

// An open workbook. Copies are handles to the same workbook; a handle stays
// safe after Close, whose calls then fail.
class Workbook {
public:
    Workbook() = default;
    explicit operator bool() const { return data_ != nullptr; }
    bool operator==(const Workbook &other) const { return data_ == other.data_; }

    // The file name without its directory ("Book<k>" for a new workbook).
    std::string name() const;
    // The full file name; empty for a workbook made by Add and not yet saved.
    std::string full_name() const;
    bool date1904() const;

    // With `closing` the workbook is closed right after: the file written is
    // not read back into it.
    Status save(bool closing = false);
    Status save_as(const std::string &full_path, bool closing = false);
    // Closes the workbook, saving it first when asked.
    Status close(bool save_changes);

    // The Sheets collection.
    Status sheet_count(int32_t &count) const;
    Status sheet_item(int32_t index, Sheet &out) const;
    // By name in any case.
    Status sheet_item(std::string_view name, Sheet &out) const;
    // Adds a sheet "Sheet<k>" after `after`, which must be the last sheet.
    Status sheet_add_after(const Sheet &after, Sheet &out);

private:
    friend class Application;
    friend class Sheet;
    friend class Range;
    explicit Workbook(std::shared_ptr<BookData> data) : data_(std::move(data)) {}
    std::shared_ptr<BookData> data_;
};

class Sheet {
public:
    Sheet() = default;
    explicit operator bool() const { return book_ != nullptr; }

    // 1-based position among the workbook's sheets (Index).
    int32_t index() const { return index_ + 1; }
    std::string name() const;

    // Range by an A1 text: "B2", "$B$2", "a1:c3"; two cells in any order give
    // their bounding rectangle.
    Status range(std::string_view text, Range &out) const;
    // The bounding rectangle of two ranges of this sheet.
    Status range(const Range &first, const Range &last, Range &out) const;
    // The one cell at a 1-based row and column.
    Status cells(int64_t row, int64_t col, Range &out) const;

private:
    friend class Workbook;
    friend class Range;
    Sheet(std::shared_ptr<BookData> book, int32_t index) : book_(std::move(book)), index_(index) {}
    std::shared_ptr<BookData> book_;
    int32_t index_ = 0;
};

// The special-cell kind of the last used cell of a sheet.
inline constexpr int32_t SPECIAL_LAST_CELL = 11;

class Range {
public:
    Range() = default;
    explicit operator bool() const { return book_ != nullptr; }

    int64_t count() const { return int64_t(last_row_ - row_ + 1) * (last_col_ - col_ + 1); }
    int32_t row() const { return row_; }
    int32_t column() const { return col_; }
    int32_t rows() const { return last_row_ - row_ + 1; }
    int32_t columns() const { return last_col_ - col_ + 1; }
    // "B2" or "B2:D5", without "$".
    std::string address() const;

    // SpecialCells: only SPECIAL_LAST_CELL, the cell at the last used row and
    // the last used column of the sheet (A1 on a sheet with none used).
    Status special_cells(int32_t kind, Range &out) const;

    // Value: every cell of the range, column by column.
    Status value(CellBlock &out) const;
    // The cells that hold a value, one at a time, without the empty ones
    // between them (a sheet's used area may be far larger than its
    // cells): the first of the range at or after `row`, `col` in row
    // order. SS_OK with its row, column and value; SS_FALSE when none
    // is left.
    Status next_value(int32_t &row, int32_t &col, Cell &out) const;
    // Puts one value into every cell of the range. A value that no cell can
    // hold, or a range that holds part of an array formula but not all of
    // it, is refused with SS_E_APP and nothing is written; a write over a
    // whole array formula replaces it. A write over the master cell of a
    // shared formula leaves the group's other cells their formulas (the
    // next of them becomes the master at Save).
    Status set_value(const Cell &value);
    // Puts a block of exactly the range's shape, as above.
    Status set_value(const CellBlock &block);

private:
    friend class Sheet;
    Range(std::shared_ptr<BookData> book, int32_t sheet, int32_t row, int32_t col, int32_t last_row,
          int32_t last_col)
        : book_(std::move(book)), sheet_(sheet), row_(row), col_(col), last_row_(last_row), last_col_(last_col) {}
    std::shared_ptr<BookData> book_;
    int32_t sheet_ = 0;
    int32_t row_ = 1, col_ = 1, last_row_ = 1, last_col_ = 1;
};

// The application: one per process, holding the open workbooks. Attaching
// always succeeds.
class Application {
public:
    static std::shared_ptr<Application> attach();

    // The Workbooks collection.
    // An open workbook by its file name without directory, in any case.
    Status workbooks_item(std::string_view file_name, Workbook &out);
    // Opens ".xlsx", ".xlsm" or ".csv" by its full name; a missing,
    // unreadable or other file gives SS_E_APP, and `why` (when given) then
    // says what was wrong with a file that is there.
    Status workbooks_open(const std::string &full_path, Workbook &out, std::string *why = nullptr);
    // A new workbook with one sheet "Sheet1".
    Status workbooks_add(Workbook &out);
    int32_t workbooks_count();

    Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

private:
    std::shared_ptr<AppState> state_;
};

// Column letters of a 1-based column ("A", "Z", "AA", ..., "XFD"); empty
// outside 1..MAX_COLS.
std::string column_letters(int32_t col);
// Parses an A1 cell text ("b2", "$B$2"); false when it is none or outside the sheet.
bool parse_cell_ref(std::string_view text, int32_t &row, int32_t &col);

// A strict reader of numbers in the C locale: optional blanks, sign, digits,
// fraction and exponent, and nothing else.
bool parse_number(std::string_view text, double &out);

// Dates: days since 1899-12-30 to and from calendar fields (proleptic
// Gregorian), for the dump tool and the CSV form of dates.
std::string date_text(double serial);

// A serial date's calendar fields, the time rounded to whole seconds; false
// for a date outside the years 100 to 9999 (or not finite).
struct DateFields {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
bool date_fields(double serial, DateFields &out);
// The serial date of calendar fields (proleptic Gregorian, no range check
// beyond what the fields' types hold).
double serial_date(const DateFields &fields);

}  // namespace sheetio::wb

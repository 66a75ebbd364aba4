// Private to the workbook layer: what an open workbook holds, and the file
// readers and writers behind Open and Save.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sheetio/wb/wb.h"

namespace sheetio::wb {

// Cells are keyed row by row: the key orders cells as they lie in a sheet.
inline uint64_t cell_key(int32_t row, int32_t col) { return (uint64_t(uint32_t(row)) << 32) | uint32_t(col); }
inline int32_t key_row(uint64_t key) { return int32_t(key >> 32); }
inline int32_t key_col(uint64_t key) { return int32_t(key & 0xFFFFFFFFu); }

enum : uint8_t {
    ENTRY_FORMULA = 1,  // the file gave the cell a formula (its cached value is the value)
};

// The style of a written date whose cell had no date format: the writer
// picks or adds a date format record for it.
inline constexpr uint32_t STYLE_DATE_PENDING = UINT32_MAX;

struct Entry {
    uint64_t key = 0;
    uint32_t style = 0;  // the cell's format record (0 is the default)
    uint8_t flags = 0;
    Cell cell;
};

struct SheetData {
    std::string name;
    bool worksheet = true;  // chart and other sheets hold no cells
    std::string part;       // its archive entry; empty for a sheet added since reading
    // Cells as read from the file, sorted by key; an empty cell is kept only
    // for its style.
    std::vector<Entry> base;
    // Cells written since: they replace those of `base` with the same key.
    std::map<uint64_t, Entry> written;
    // Shared-formula groups by their first cell: key -> group id.
    std::map<uint64_t, std::string> shared_formula_heads;
    int32_t base_last_row = 0, base_last_col = 0;  // of the cells with a value

    const Entry *find(uint64_t key) const;
    // The last row and column holding a value (0, 0 when none).
    void last_used(int32_t &row, int32_t &col) const;
};

enum class FileFormat { None, Package, Csv };

// What the reader learnt of a package that its writer needs again.
struct PackageInfo {
    std::string workbook_part = "xl/workbook.xml";
    std::string workbook_rels;  // "xl/_rels/workbook.xml.rels"
    std::string styles_part;    // empty when the package has none
    std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    bool macro_enabled = false;
    std::vector<bool> date_style;     // per format record: it shows a date
    std::vector<uint32_t> xf_numfmt;  // per format record: its number format id
    int32_t date_xf = -1;             // a plain date format record, -1 when none
};

// The application's list of open workbooks.
struct AppState {
    std::mutex mutex;
    std::vector<std::shared_ptr<BookData>> books;
    int32_t next_book = 1;
};

struct BookData {
    std::mutex mutex;
    bool open = true;
    std::string path;  // full name; empty for a new workbook
    std::string name;  // the file name without directory, or "Book<k>"
    FileFormat format = FileFormat::None;
    bool date1904 = false;
    std::string source;  // the file's bytes as read, for patching at Save
    PackageInfo package;
    std::vector<SheetData> sheets;
    std::weak_ptr<AppState> app;  // the application whose list holds it, for Close
};

// Readers: fill `book` from a file's bytes. SS_E_APP for anything unreadable.
Status read_package(const std::string &bytes, BookData &book);
Status read_csv(const std::string &bytes, const std::string &sheet_name, BookData &book);
// Writers: the new bytes of the file. A package read from a file is patched:
// only what changed is rewritten, every other entry copied unchanged.
Status write_package(const BookData &book, bool macro_enabled, std::string &out);
Status write_csv(const BookData &book, std::string &out);

// Files: the whole file, SS_E_APP when it cannot be read; a save through a
// temporary file in the same directory renamed over the old one.
Status read_whole_file(const std::string &path, std::string &out);
Status replace_file(const std::string &path, const std::string &bytes);

// Numbers as text in the C locale: the shortest form that reads back to the
// same double (the strict reader is in wb.h).
std::string number_text(double v);
// ASCII-insensitive compare for extensions and names, and ICU case folding
// for sheet names.
bool same_text_any_case(std::string_view a, std::string_view b);
// Dates in a file's date system to days since 1899-12-30, and back; false for a
// value that the file's system cannot hold.
double file_serial_to_date(double serial, bool date1904);
bool date_to_file_serial(double date, bool date1904, double &serial);
// An ISO 8601 date ("2012-02-06", "2012-02-06T19:30:35") as a serial date.
bool parse_iso_date(std::string_view text, double &serial);
// Valid UTF-8 (what texts put into cells must be).
bool valid_utf8(std::string_view text);

}  // namespace sheetio::wb

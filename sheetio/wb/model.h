// Private to the workbook layer: what an open workbook holds, and the file
// readers and writers behind Open and Save.
#pragma once

#include <map>
#include <memory>
#include <mutex>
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

// Whether a cell counts toward a sheet's used area: it holds a value, or a
// formula (which has none when its file stored no result, as nothing here
// calculates it).
inline bool entry_used(const Entry &e) { return e.cell.kind != CellKind::Empty || (e.flags & ENTRY_FORMULA) != 0; }

// Cells in key order, one per key.
using Entries = std::vector<Entry>;
// The first entry whose key is not below `key`.
Entries::const_iterator lower_entry(const Entries &entries, uint64_t key);

// Where a worksheet's rows lie in the archive that a package write made, so
// that the next write of rows below them copies them compressed instead of
// reading and compressing them again. The rows' compressed bytes begin and
// end at points where the compressor started afresh (a full flush), so they
// stand alone in any deflate stream at a byte boundary.
struct SheetLayout {
    bool valid = false;
    std::string prefix;  // of the row and cell elements ("x:" or "")
    std::string head;    // the part's markup before its first row
    size_t dim_begin = 0, dim_end = 0;  // the dimension tag within `head`; equal when it has none
    std::string dim_prefix;             // of that tag
    std::string tail;    // from the end of the sheet data on
    uint64_t rows_begin = 0, rows_comp = 0;  // the rows' compressed bytes within the entry's data
    uint64_t rows_size = 0;                  // and their markup's length
    uint32_t rows_crc = 0;
};

// A rectangle of cells, 1-based and inclusive.
struct Area {
    int32_t row = 0, col = 0, last_row = 0, last_col = 0;
    bool contains(const Area &a) const {
        return a.row >= row && a.last_row <= last_row && a.col >= col && a.last_col <= last_col;
    }
    bool meets(const Area &a) const {
        return a.row <= last_row && a.last_row >= row && a.col <= last_col && a.last_col >= col;
    }
};

// A shared formula as the file gives it: the text at its master cell (the
// one whose formula element holds it, with the group's area), which every
// other cell of the group takes moved by its distance from the master.
struct SharedFormula {
    uint64_t master = 0;
    std::string text;
    Area area;  // the master cell alone when the file named no area that holds it
};

// A formula's text moved by rows and columns, as copying its cell moves it:
// relative references shift (A1 at B1 is A2 at B2), those marked with '$'
// stay, and a reference shifted off the sheet becomes #REF!. Texts in
// quotes, sheet names and bracketed parts are kept as they are.
std::string move_formula(std::string_view text, int32_t rows, int32_t cols);

struct SheetData {
    std::string name;
    bool worksheet = true;  // chart and other sheets hold no cells
    std::string part;       // its archive entry; empty for a sheet added since reading
    // Whether `base` holds the part's cells. A workbook taken from the save
    // record of its file reads a sheet's cells only when something needs
    // them; until then cells can be written only below `xml_last_row`.
    bool cells_loaded = true;
    // Cells as read from the file, sorted by key; an empty cell is kept only
    // for its style.
    Entries base;
    // Cells written since, sorted by key: they replace those of `base` with
    // the same key.
    Entries written;
    // Shared-formula groups by their id (each sheet's own).
    std::map<std::string, SharedFormula> shared_formulas;
    // The areas of array formulas of more than one cell: no write may
    // change a part of one only.
    std::vector<Area> array_formulas;
    int32_t base_last_row = 0, base_last_col = 0;  // of the cells used (entry_used)
    // No row or cell of the part, nor an array formula's area, lies below
    // this row number (a write there has nothing of the part to heed).
    int32_t xml_last_row = 0;
    SheetLayout layout;  // of the part in the book's `source`, when a package write made it

    const Entry *find(uint64_t key) const;
    // The last row and column of a used cell (0, 0 when none).
    void last_used(int32_t &row, int32_t &col) const;
    // Puts cells in key order (one per key) over those written before.
    void write(Entries run);
};

enum class FileFormat { None, Package, Csv };

// What the reader learnt of a package that its writer needs again.
struct PackageInfo {
    std::string workbook_part = "xl/workbook.xml";
    std::string workbook_rels;  // "xl/_rels/workbook.xml.rels"
    std::string styles_part;    // empty when the package has none
    std::string shared_strings_part;  // empty when none
    std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    bool macro_enabled = false;
    std::vector<bool> date_style;     // per format record: it shows a date
    std::vector<uint32_t> xf_numfmt;  // per format record: its number format id
    int32_t date_xf = -1;             // a plain date format record, -1 when none
};

// An entry of an archive as a package write laid it out.
struct ZipRecord {
    std::string name;
    uint16_t made_by = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0;
    uint32_t crc = 0, external = 0;
    uint64_t comp_size = 0, size = 0;
    uint64_t data_offset = 0;  // of its compressed bytes in the archive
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
    // The entries of `source` as the package write that made it laid them
    // out; empty when the file was read.
    std::vector<ZipRecord> entries;
    size_t cells_total = 0;  // of the sheets read so far, against the bound on what a package may make us hold
    std::weak_ptr<AppState> app;  // the application whose list holds it, for Close
};

// What a package write knows of the file it made, so that the next call on
// the same file need not read it again: everything a reader of the file
// would learn but the cells.
struct SavedSheet {
    std::string name, part;
    bool worksheet = true;
    int32_t last_row = 0, last_col = 0;  // of the cells used
    int32_t xml_last_row = 0;
    SheetLayout layout;
};
struct SavedBook {
    bool date1904 = false;
    PackageInfo package;
    std::vector<SavedSheet> sheets;
    std::vector<ZipRecord> entries;
};

// Readers: fill `book` from a file's bytes. SS_E_APP for anything
// unreadable, with what it was in `why` when given. Without `cells` a
// package's worksheets are left unread (cells_loaded clear, nothing known
// of their cells).
Status read_package(const std::string &bytes, BookData &book, bool cells = true, std::string *why = nullptr);
// Reads the cells of a sheet left unread (from `book.source`).
Status read_sheet_cells(BookData &book, SheetData &sheet);
Status read_csv(const std::string &bytes, const std::string &sheet_name, BookData &book, std::string *why = nullptr);
// Writers: the new bytes of the file. A package read from a file is patched:
// only what changed is rewritten, every other entry copied unchanged. A
// package write also gives what the next call needs of the file (`saved`:
// its entries, and each sheet's extent and layout; the package facts are
// the caller's to fill).
Status write_package(const BookData &book, bool macro_enabled, std::string &out, SavedBook *saved = nullptr);
Status write_csv(const BookData &book, std::string &out);

// Completes the record that write_package gave for `bytes`, written from
// `book`: the package facts as a reader of the bytes finds them (all but
// the cells). False when the bytes do not read back as the book's sheets.
bool complete_save_record(const BookData &book, const std::string &bytes, SavedBook &saved);
// A workbook as its save record describes its file (`bytes`), with every
// worksheet's cells left unread.
void book_from_saved(const SavedBook &saved, std::string bytes, BookData &book);

// The record of the last package saves, by full file name. A record serves
// only a file whose bytes are exactly those written: anything else (a file
// changed or replaced by another program, or by this library in another
// process) is read in full.
void remember_save(const std::string &path, std::shared_ptr<const std::string> bytes, SavedBook saved);
// The record of `path` when `bytes` are those it was made for.
bool recall_save(const std::string &path, const std::string &bytes, SavedBook &out);
// Drops every record (for tests that compare the two ways of opening).
void forget_saves();

// Files: the whole file, SS_E_APP when it cannot be read (with the reason in
// `why` when given, unless the file is not there); a save through a
// temporary file in the same directory renamed over the old one.
Status read_whole_file(const std::string &path, std::string &out, std::string *why = nullptr);
Status replace_file(const std::string &path, const std::string &bytes);

// Numbers as text in the C locale: the shortest form that reads back to the
// same double, as std::to_chars writes it (the strict reader is in wb.h).
// number_chars writes at most 24 characters at `at` and returns their end.
std::string number_text(double v);
char *number_chars(char *at, double v);
// A number as a cell of a package stores it: the strict grammar of
// parse_number, a decimal beyond the largest double as the infinity of its
// sign and one below the smallest as zero (the doubles they round to), and
// "INF" or "-INF" (in any case, also spelt "infinity"), as some writers
// store an infinity. False for any other text.
bool parse_stored_number(std::string_view text, double &out);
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

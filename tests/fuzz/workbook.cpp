// A workbook file's bytes: read as a ".xlsx" package when they start like a
// zip archive, else as ".csv"; a read that succeeds is written back with a
// few cells changed (patching the same markup) and read again, which must
// find the used areas that the save record holds. A package so written then
// gets rows below its last, once from its save record (its rows copied
// compressed) and once read in full: both ways must give the same parts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sheetio/wb/model.h"
#include "sheetio/wb/package.h"

using namespace sheetio::wb;

namespace {

// A number, a text and a date in columns 1 to 3 of a row of the first worksheet.
void write_row(BookData &book, int32_t row) {
    for (SheetData &sheet : book.sheets) {
        if (!sheet.worksheet) continue;
        const Cell cells[] = {Cell::make_number(1.5), Cell::make_text("a<&\x01"), Cell::make_date(40945.5)};
        Entries run;
        for (int32_t col = 1; col <= 3; ++col) {
            Entry e;
            e.key = cell_key(row, col);
            e.style = cells[col - 1].kind == CellKind::Date ? STYLE_DATE_PENDING : 0;
            e.cell = cells[col - 1];
            run.push_back(e);
        }
        sheet.write(std::move(run));
        return;
    }
}

int32_t first_sheet_last_row(const SavedBook &saved) {
    for (const SavedSheet &sheet : saved.sheets)
        if (sheet.worksheet) return sheet.xml_last_row;
    return -1;
}

// A part's contents, or false when they cannot be read.
bool read_part(const ZipIn &zip, const std::string &name, std::string *out) {
    try {
        *out = zip.read(name);
        return true;
    } catch (const BadPackage &) {
        return false;
    }
}

// The parts of two packages, read whole, are the same. A part the library
// never reads (a theme, the document properties) is copied as it stood, so a
// damaged one stays damaged: it must then be so on both sides.
void same_parts(const std::string &a, const std::string &b) {
    try {
        ZipIn x(a), y(b);
        if (x.count() != y.count()) __builtin_trap();
        for (uint64_t i = 0; i < x.count(); ++i) {
            const std::string name = x.entry_name(i);
            if (name != y.entry_name(i)) __builtin_trap();
            std::string p, q;
            const bool read_x = read_part(x, name, &p), read_y = read_part(y, name, &q);
            if (read_x != read_y || p != q) __builtin_trap();
        }
    } catch (const BadPackage &) {
        __builtin_trap();
    }
}

// Reads a workbook; a file that cannot be read must say why.
Status read_book(const std::string &bytes, bool package, BookData &book) {
    std::string why;
    const Status status = package ? read_package(bytes, book, true, &why) : read_csv(bytes, "fuzz", book, &why);
    if (failed(status) && why.empty()) __builtin_trap();
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const bool package = size >= 2 && data[0] == 'P' && data[1] == 'K';
    BookData book;
    if (failed(read_book(bytes, package, book))) return 0;
    if (package) book.source = bytes;
    write_row(book, 2);
    std::string written;
    SavedBook saved;
    const Status status =
        package ? write_package(book, book.package.macro_enabled, written, &saved) : write_csv(book, written);
    if (failed(status)) return 0;
    BookData again;
    if (!package) {
        read_book(written, false, again);
        return 0;
    }
    if (failed(read_book(written, true, again))) return 0;
    if (!complete_save_record(book, written, saved)) __builtin_trap();
    // The record's extent of each sheet is what a reader of the file finds:
    // the used area of a file this process just wrote is the same either way.
    for (size_t i = 0; i < saved.sheets.size(); ++i) {
        if (!again.sheets[i].worksheet) continue;
        int32_t row, col;
        again.sheets[i].last_used(row, col);
        if (row != saved.sheets[i].last_row || col != saved.sheets[i].last_col) __builtin_trap();
    }
    const int32_t below = first_sheet_last_row(saved) + 1;
    if (below < 1 || below > MAX_ROWS) return 0;

    BookData recalled;
    book_from_saved(saved, written, recalled);
    write_row(recalled, below);
    again.source = written;
    write_row(again, below);
    std::string from_record, from_reading;
    const Status a = write_package(recalled, recalled.package.macro_enabled, from_record);
    const Status b = write_package(again, again.package.macro_enabled, from_reading);
    if (failed(a) != failed(b)) __builtin_trap();
    if (!failed(a)) same_parts(from_record, from_reading);
    return 0;
}

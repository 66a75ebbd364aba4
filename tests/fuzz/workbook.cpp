// A workbook file's bytes: read as a ".xlsx" package when they start like a
// zip archive, else as ".csv"; a read that succeeds is written back with a
// few cells changed (patching the same markup) and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sheetio/wb/model.h"

using namespace sheetio::wb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const bool package = size >= 2 && data[0] == 'P' && data[1] == 'K';
    BookData book;
    if (failed(package ? read_package(bytes, book) : read_csv(bytes, "fuzz", book))) return 0;
    if (package) book.source = bytes;
    // A number, a text and a date over the first worksheet's first cells.
    for (SheetData &sheet : book.sheets) {
        if (!sheet.worksheet) continue;
        const Cell cells[] = {Cell::make_number(1.5), Cell::make_text("a<&\x01"), Cell::make_date(40945.5)};
        for (int32_t col = 1; col <= 3; ++col) {
            Entry e;
            e.key = cell_key(2, col);
            e.style = cells[col - 1].kind == CellKind::Date ? STYLE_DATE_PENDING : 0;
            e.cell = cells[col - 1];
            sheet.written[e.key] = e;
        }
        break;
    }
    std::string written;
    const Status status = package ? write_package(book, book.package.macro_enabled, written) : write_csv(book, written);
    if (failed(status)) return 0;
    BookData again;
    if (package) read_package(written, again);
    else read_csv(written, "fuzz", again);
    return 0;
}

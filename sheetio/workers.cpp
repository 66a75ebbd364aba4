// The workers behind the exports: one attempt each of writing and reading a
// matrix or a string array, and of the sheet count, a sheet's size and the
// cell kinds of a row. Every attempt opens the workbook afresh and ends every
// holder it made before it returns.
#include <cstdlib>
#include <cstring>
#include <new>

#include "sheetio/workers.h"

namespace sheetio {

using namespace wb;

namespace {

constexpr int32_t WRITE_ROWS_MAX = 65536;
constexpr int32_t WRITE_COLS_MAX = 256;

bool given(const char *text) { return text != nullptr && *text != '\0'; }

// The holders of one attempt: whatever happens, the workbook is discarded
// (closed unsaved unless it was open before) and the application released.
struct Attempt {
    SpreadsheetApp app;
    WorkbookRef ref;
    ~Attempt() {
        discard_workbook(ref);
        release_spreadsheet_app(app);
    }
    // Frame steps: the full file name, the application, the workbook. A
    // file that is there but cannot be read says why in the log (a writer
    // then fails at its save, which never replaces the file).
    Status open(const char *file, bool create) {
        std::string full;
        Status status = make_full_path(file, full);
        if (failed(status)) return status;
        status = attach_spreadsheet_app(app);
        if (failed(status)) return status;
        status = open_workbook(app, full, create, ref);
        if (!ref.why.empty()) append_log_line(full + ": " + ref.why);
        return status;
    }
};

bool write_shape_ok(const char *file, const char *range, int32_t sheet, const void *data, int32_t rows, int32_t cols) {
    return given(file) && given(range) && sheet >= 1 && data != nullptr && rows >= 1 && rows <= WRITE_ROWS_MAX &&
           cols >= 1 && cols <= WRITE_COLS_MAX;
}

// Puts a block into the range and saves the workbook.
Status put_and_save(Attempt &attempt, const char *range, int32_t sheet, const CellBlock &block) {
    Range target;
    Status status = select_range(attempt.ref, uint32_t(sheet), range, block.rows, block.cols, true, target);
    if (failed(status)) return status;
    status = target.set_value(block);
    if (failed(status)) return status;
    return close_workbook(attempt.ref, true);
}

// The value of a range that a reader selected (one cell to the last used
// cell, or a text with a colon as it stands).
Status fetch(Attempt &attempt, const char *file, const char *range, int32_t sheet, CellBlock &block) {
    if (!given(file) || !given(range) || sheet < 1) return SS_E_INVALIDARG;
    Status status = attempt.open(file, false);
    if (failed(status)) return status;
    Range source;
    status = select_range(attempt.ref, uint32_t(sheet), range, 0, 0, false, source);
    if (failed(status)) return status;
    return source.value(block);
}

}  // namespace

Status write_matrix_range(const char *file, const char *range, int32_t sheet, const double *data, int32_t rows,
                          int32_t cols, const double *vls, int32_t nvls) {
    if (!write_shape_ok(file, range, sheet, data, rows, cols)) return SS_E_INVALIDARG;
    Attempt attempt;
    Status status = attempt.open(file, true);
    if (failed(status)) return status;
    CellBlock block;
    block.rows = rows;
    block.cols = cols;
    block.cells.resize(size_t(rows) * size_t(cols));
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) double_to_cell(block.at(i, j), data[size_t(i) * size_t(cols) + size_t(j)], vls, nvls);
    return put_and_save(attempt, range, sheet, block);
}

double *read_matrix_range(const char *file, const char *range, int32_t sheet, int32_t &rows, int32_t &cols,
                          Status &status, const double *vls, int32_t nvls) {
    Attempt attempt;
    CellBlock block;
    status = fetch(attempt, file, range, sheet, block);
    if (failed(status)) return nullptr;
    const size_t count = size_t(block.rows) * size_t(block.cols);
    auto *data = static_cast<double *>(std::malloc(count * sizeof(double)));
    if (data == nullptr) {
        status = SS_E_OUTOFMEMORY;
        return nullptr;
    }
    for (int32_t j = 0; j < block.cols; ++j)
        for (int32_t i = 0; i < block.rows; ++i)
            data[size_t(i) * size_t(block.cols) + size_t(j)] = cell_to_double(block.at(i, j), vls, nvls);
    rows = block.rows;
    cols = block.cols;
    status = SS_OK;
    return data;
}

Status write_string_array_range(const char *file, const char *range, int32_t sheet, const void *strings, int32_t rows,
                                int32_t cols, const TextSpecials &specials) {
    if (!write_shape_ok(file, range, sheet, strings, rows, cols)) return SS_E_INVALIDARG;
    Attempt attempt;
    Status status = attempt.open(file, true);
    if (failed(status)) return status;
    const auto *entries = static_cast<const unsigned char *>(strings);
    const size_t count = size_t(rows) * size_t(cols);
    const char *pool = reinterpret_cast<const char *>(entries + count * 16);
    CellBlock block;
    block.rows = rows;
    block.cols = cols;
    block.cells.resize(count);
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < cols; ++j) {
            uint64_t offset;
            std::memcpy(&offset, entries + (size_t(i) * size_t(cols) + size_t(j)) * 16, sizeof offset);
            text_to_cell(block.at(i, j), pool + offset, specials);
        }
    }
    return put_and_save(attempt, range, sheet, block);
}

void *read_string_array_range(const char *file, const char *range, int32_t sheet, int32_t &rows, int32_t &cols,
                              Status &status, const TextSpecials &specials) {
    Attempt attempt;
    CellBlock block;
    status = fetch(attempt, file, range, sheet, block);
    if (failed(status)) return nullptr;
    // Each entry is sized by its text's own bytes, so no text is cut.
    size_t total = 0;
    for (Cell &cell : block.cells) total += (cell_to_text(cell, specials) ? cell.text.size() : 0) + 1;
    const size_t count = block.cells.size();
    const size_t size = (count * 16 + total + 7) / 8 * 8;
    auto *result = static_cast<unsigned char *>(std::malloc(size));
    if (result == nullptr) {
        status = SS_E_OUTOFMEMORY;
        return nullptr;
    }
    std::memset(result + count * 16, 0, size - count * 16);
    unsigned char *pool = result + count * 16;
    uint64_t at = 0;
    for (int32_t j = 0; j < block.cols; ++j) {
        for (int32_t i = 0; i < block.rows; ++i) {
            const Cell &cell = block.at(i, j);
            const bool text = cell.kind == CellKind::Text;
            const uint64_t length = (text ? cell.text.size() : 0) + 1;
            if (text) std::memcpy(pool + at, cell.text.data(), cell.text.size());
            pool[at + length - 1] = 0;
            const uint64_t entry[2] = {at, length};
            std::memcpy(result + (size_t(i) * size_t(block.cols) + size_t(j)) * 16, entry, sizeof entry);
            at += length;
        }
    }
    rows = block.rows;
    cols = block.cols;
    status = SS_OK;
    return result;
}

void read_sheet_count(const char *file, int32_t &count, Status &status) {
    if (!given(file)) {
        status = SS_E_INVALIDARG;
        return;
    }
    Attempt attempt;
    Status s = attempt.open(file, false);
    if (!failed(s)) s = count_sheets(attempt.ref, count);
    if (failed(s)) status = s;
}

namespace {

// The measured area: A1 to the sheet's last used cell.
Status measure(Attempt &attempt, const char *file, int32_t sheet, Range &area) {
    if (!given(file) || sheet < 1) return SS_E_INVALIDARG;
    Status status = attempt.open(file, false);
    if (failed(status)) return status;
    return select_range(attempt.ref, uint32_t(sheet), "a1", 0, 0, false, area);
}

}  // namespace

void read_sheet_size(const char *file, int32_t sheet, int32_t &rows, int32_t &cols, Status &status) {
    Attempt attempt;
    Range area;
    status = measure(attempt, file, sheet, area);
    if (failed(status)) return;
    rows = area.rows();
    cols = area.columns();
}

double *read_row_types(const char *file, int32_t sheet, int32_t row, Status &status) {
    Attempt attempt;
    Range area;
    status = measure(attempt, file, sheet, area);
    if (failed(status)) return nullptr;
    const int32_t r = row < 1 ? 1 : row;
    // The measured area has no such row: nothing is read outside it.
    if (r > area.rows()) {
        status = SS_E_INVALIDARG;
        return nullptr;
    }
    const std::string number = std::to_string(r);
    const std::string text = std::string("A").append(number).append(":").append(column_letters(area.columns())).append(number);
    Range line;
    CellBlock block;
    status = select_range(attempt.ref, uint32_t(sheet), text.c_str(), 0, 0, false, line);
    if (!failed(status)) status = line.value(block);
    if (failed(status)) return nullptr;
    auto *kinds = static_cast<double *>(std::malloc(size_t(block.cols) * sizeof(double)));
    if (kinds == nullptr) {
        status = SS_E_OUTOFMEMORY;
        return nullptr;
    }
    for (int32_t j = 0; j < block.cols; ++j) {
        const CellKind kind = block.at(0, j).kind;
        kinds[j] = kind == CellKind::Date ? 2.0 : kind == CellKind::Text ? 0.0 : 1.0;
    }
    status = SS_OK;
    return kinds;
}

Status read_sheet_index(const char *file, const char *sheet_name, int32_t &index) {
    Attempt attempt;
    Status status = attempt.open(file, false);
    if (failed(status)) return status;
    return sheet_index_by_name(attempt.ref, sheet_name, index);
}

}  // namespace sheetio

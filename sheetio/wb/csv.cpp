// ".csv" files: one sheet, fields separated by commas, quoted with double
// quotes where they hold a comma, a quote or a line end. An unquoted field
// that reads as a number in the C locale is a number; every other field is
// text, so a quoted number stays text.
#include <algorithm>

#include "sheetio/wb/model.h"

namespace sheetio::wb {

Status read_csv(const std::string &bytes, const std::string &sheet_name, BookData &book, std::string *why) {
    SheetData sheet;
    sheet.name = sheet_name;
    size_t i = 0;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;  // a UTF-8 byte-order mark
    int64_t row = 1, col = 1;
    std::string field;
    bool quoted = false;
    auto finish_field = [&]() -> bool {
        if (row > MAX_ROWS || col > MAX_COLS) {
            if (why != nullptr && row > MAX_ROWS) *why = "more than " + std::to_string(MAX_ROWS) + " lines";
            else if (why != nullptr)
                *why = "more than " + std::to_string(MAX_COLS) + " fields in line " + std::to_string(row);
            return false;
        }
        double v;
        Cell cell;
        if (!quoted && parse_number(field, v)) cell = Cell::make_number(v);
        else if (!field.empty()) cell = Cell::make_text(field);
        if (cell.kind != CellKind::Empty) {
            Entry e;
            e.key = cell_key(int32_t(row), int32_t(col));
            e.cell = std::move(cell);
            sheet.base.push_back(std::move(e));
            sheet.base_last_row = std::max(sheet.base_last_row, int32_t(row));
            sheet.base_last_col = std::max(sheet.base_last_col, int32_t(col));
        }
        field.clear();
        quoted = false;
        return true;
    };
    bool at_line_start = true;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '"' && field.empty() && !quoted) {
            // A quoted field: to the closing quote, "" standing for one quote.
            quoted = true;
            ++i;
            while (i < bytes.size()) {
                if (bytes[i] == '"') {
                    if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += bytes[i++];
            }
            at_line_start = false;
            continue;
        }
        if (c == ',') {
            if (!finish_field()) return SS_E_APP;
            ++col;
            ++i;
            at_line_start = false;
        } else if (c == '\r' || c == '\n') {
            if (!finish_field()) return SS_E_APP;
            ++row;
            col = 1;
            i += (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
            at_line_start = true;
        } else {
            field += c;
            ++i;
            at_line_start = false;
        }
    }
    if (!at_line_start && !finish_field()) return SS_E_APP;
    book.sheets.clear();
    book.sheets.push_back(std::move(sheet));
    book.format = FileFormat::Csv;
    book.date1904 = false;
    return SS_OK;
}

namespace {

std::string field_text(const Cell &cell) {
    switch (cell.kind) {
    case CellKind::Empty: return {};
    case CellKind::Number: return number_text(cell.number);
    case CellKind::Date: return date_text(cell.number);
    case CellKind::Boolean: return cell.number != 0 ? "TRUE" : "FALSE";
    case CellKind::Error: {
        const char *text = cell_error_text(int32_t(cell.number));
        return text != nullptr ? text : "#N/A";
    }
    case CellKind::Text: {
        double v;
        const bool needs_quotes = cell.text.empty() || parse_number(cell.text, v) ||
                                  cell.text.find_first_of(",\"\r\n") != std::string::npos || cell.text[0] == '"';
        if (!needs_quotes) return cell.text;
        std::string out = "\"";
        for (char c : cell.text) {
            if (c == '"') out += '"';
            out += c;
        }
        return out + "\"";
    }
    }
    return {};
}

}  // namespace

Status write_csv(const BookData &book, std::string &out) {
    // A file of one sheet cannot hold more: refused, so that nothing is dropped.
    if (book.sheets.size() != 1) return SS_E_APP;
    const SheetData &sheet = book.sheets[0];
    int32_t last_row, last_col;
    sheet.last_used(last_row, last_col);
    std::vector<std::string> fields;
    out.clear();
    for (int32_t r = 1; r <= last_row; ++r) {
        fields.assign(size_t(last_col), std::string());
        // Cells of row r, from the file and written since.
        for (const Entries *entries : {&sheet.base, &sheet.written}) {
            for (auto it = lower_entry(*entries, cell_key(r, 1)); it != entries->end() && key_row(it->key) == r; ++it)
                if (key_col(it->key) <= last_col) fields[size_t(key_col(it->key) - 1)] = field_text(it->cell);
        }
        for (size_t c = 0; c < fields.size(); ++c) {
            if (c > 0) out += ',';
            out += fields[c];
        }
        out += '\n';
    }
    return SS_OK;
}

}  // namespace sheetio::wb

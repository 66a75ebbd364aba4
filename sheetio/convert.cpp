// Cell value conversions between the workbook layer's cells and the
// engine's doubles and 8-bit (UTF-8) texts, with the special-cell rules of
// the replacement entries.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "sheetio/sheetio.h"

namespace sheetio {

using namespace wb;

namespace {

// Built at load, never changed.
const std::array<Cell, SPECIAL_CELL_COUNT> special_cells = {
    Cell(),
    Cell::make_error(CELL_ERR_NA),
    Cell::make_error(CELL_ERR_VALUE),
    Cell::make_error(CELL_ERR_DIV0),
    Cell::make_error(CELL_ERR_NAME),
    Cell::make_error(CELL_ERR_REF),
    Cell::make_error(CELL_ERR_NUM),
    Cell::make_error(CELL_ERR_NULL),
    Cell::make_text("#ERR"),
};

// Empty, an error value or the text "#ERR": what the counts 0 and 1 replace.
bool is_special(const Cell &cell) {
    return cell.kind == CellKind::Empty || cell.kind == CellKind::Error ||
           (cell.kind == CellKind::Text && cell.text == "#ERR");
}

bool same_cell(const Cell &cell, const Cell &entry) {
    if (cell.kind != entry.kind) return false;
    switch (cell.kind) {
    case CellKind::Empty: return true;
    case CellKind::Error: return cell.number == entry.number;
    case CellKind::Text: return cell.text == entry.text;
    default: return false;
    }
}

// The first of the first nine entries (of those given) that the cell equals, or -1.
int32_t special_position(const Cell &cell, int32_t nvls) {
    const int32_t n = std::min(nvls, SPECIAL_CELL_COUNT);
    for (int32_t i = 0; i < n; ++i)
        if (same_cell(cell, special_cells[size_t(i)])) return i;
    return -1;
}

// A program's bytes as cell text: valid UTF-8 stays, anything else has its
// bad sequences replaced (U+FFFD), as a code-page conversion does.
std::string cell_text_of(const char *text) {
    const size_t n = std::strlen(text);
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (ascii) return std::string(text, n);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text, int32_t(std::min<size_t>(n, INT32_MAX)))).toUTF8String(out);
    return out;
}

std::string number_as_text(double v) {
    // printf's "%.15g" in the C locale, whatever the process's locale.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

}  // namespace

const Cell &special_cell(int32_t position) { return special_cells[size_t(position)]; }

double missing_value() { return std::bit_cast<double>(uint64_t(0x7FFFFFFF00000000ull)); }

const char *TextSpecials::text(int32_t i) const {
    if (vls == nullptr || i < 0 || i >= nvls) return "";
    if (nvls == 1) return static_cast<const char *>(vls);
    const auto *block = static_cast<const unsigned char *>(vls);
    uint64_t offset;
    std::memcpy(&offset, block + size_t(i) * 16, sizeof offset);
    return reinterpret_cast<const char *>(block + size_t(nvls) * 16 + offset);
}

double cell_to_double(Cell &cell, const double *vls, int32_t nvls) {
    nvls = std::max(nvls, 0);
    if (nvls <= 1 && is_special(cell)) return nvls == 0 ? missing_value() : vls[0];
    if (nvls >= 2) {
        const int32_t i = special_position(cell, nvls);
        if (i >= 0) return vls[i];
    }
    switch (cell.kind) {
    case CellKind::Date: {
        DateFields f;
        if (!date_fields(cell.number, f)) return 0;
        return f.year * 1e10 + f.month * 1e8 + f.day * 1e6 + f.hour * 1e4 + f.minute * 100.0 + f.second;
    }
    case CellKind::Number: return cell.number;
    case CellKind::Boolean: return cell.number != 0 ? -1.0 : 0.0;
    case CellKind::Text: {
        double v;
        if (parse_number(cell.text, v)) return v;
        // A character element: the first eight bytes, zero-padded.
        char bytes[8] = {};
        std::memcpy(bytes, cell.text.data(), std::min<size_t>(cell.text.size(), 8));
        return std::bit_cast<double>(bytes);
    }
    case CellKind::Empty:
    case CellKind::Error: break;
    }
    return 0;
}

void double_to_cell(Cell &out, double value, const double *vls, int32_t nvls) {
    nvls = std::max(nvls, 0);
    const bool finite = std::isfinite(value);
    if (nvls == 0) {
        out = finite ? Cell::make_number(value) : Cell();
        return;
    }
    if (nvls == 1) {
        // A replacement that is no number itself cannot be held: an empty cell.
        if (finite)
            out = Cell::make_number(value);
        else
            out = std::isfinite(vls[0]) ? Cell::make_number(vls[0]) : Cell();
        return;
    }
    const int32_t n = std::min(nvls, SPECIAL_CELL_COUNT);
    for (int32_t i = 0; i < n; ++i) {
        const bool entry_finite = std::isfinite(vls[i]);
        if ((!finite && !entry_finite) || (finite && entry_finite && value == vls[i])) {
            out = special_cells[size_t(i)];
            return;
        }
    }
    out = finite ? Cell::make_number(value) : special_cells[1];
}

bool cell_to_text(Cell &cell, const TextSpecials &specials) {
    const int32_t nvls = std::max(specials.nvls, 0);
    if (nvls <= 1 && is_special(cell)) {
        cell = Cell::make_text(nvls == 0 ? std::string() : cell_text_of(specials.text(0)));
        return true;
    }
    if (nvls >= 2) {
        const int32_t i = special_position(cell, nvls);
        if (i >= 0) {
            cell = Cell::make_text(cell_text_of(specials.text(i)));
            return true;
        }
    }
    switch (cell.kind) {
    case CellKind::Text: return true;
    case CellKind::Number: cell = Cell::make_text(number_as_text(cell.number)); return true;
    case CellKind::Boolean: cell = Cell::make_text(cell.number != 0 ? "True" : "False"); return true;
    case CellKind::Date: cell = Cell::make_text(date_text(cell.number)); return true;
    case CellKind::Empty: cell = Cell::make_text(std::string()); return true;
    case CellKind::Error: break;
    }
    return false;
}

void text_to_cell(Cell &out, const char *text, const TextSpecials &specials) {
    if (text == nullptr) text = "";
    const int32_t nvls = std::max(specials.nvls, 0);
    if (nvls <= 1) {
        if (*text != '\0')
            out = Cell::make_text(cell_text_of(text));
        else
            out = nvls == 0 ? Cell() : Cell::make_text(cell_text_of(specials.text(0)));
        return;
    }
    const int32_t n = std::min(nvls, SPECIAL_CELL_COUNT);
    for (int32_t i = 0; i < n; ++i) {
        if (std::strcmp(text, specials.text(i)) == 0) {
            out = special_cells[size_t(i)];
            return;
        }
    }
    if (nvls < 10) {
        out = Cell::make_text(cell_text_of(text));
        return;
    }
    if (parse_date_text(out, text, specials.text(9))) return;
    // The apostrophe marks a literal text: "12" stays a text, not a number.
    out = Cell::make_text(std::string("'").append(cell_text_of(text)));
}

}  // namespace sheetio

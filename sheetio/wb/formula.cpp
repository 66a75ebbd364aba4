// Formula texts moved from one cell to another, as a shared formula's other
// cells take their master's text: the references in A1 form are found
// token by token (texts, quoted sheet names and bracketed parts skipped).
#include <cctype>
#include <cstdint>
#include <string>

#include "sheetio/wb/model.h"

namespace sheetio::wb {

namespace {

// The characters of a name, a number or a reference. Bytes of UTF-8
// sequences belong to names: "Größe1" holds no reference E1.
bool token_char(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) || c == '_' || c == '.' || c == '$' || c == '\\' || c == '?';
}

enum class RefKind { None, Cell, Column, Row };

// One end of a reference: "B2", "$B$2", a column "$B" or a row "2" alone.
struct RefEnd {
    RefKind kind = RefKind::None;
    bool fixed_col = false, fixed_row = false;
    int64_t col = 0, row = 0;
};

RefEnd parse_end(std::string_view t) {
    RefEnd r;
    size_t i = 0;
    const bool first_fixed = i < t.size() && t[i] == '$';
    if (first_fixed) ++i;
    size_t letters = 0;
    while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i])) && letters <= 3) {
        r.col = r.col * 26 + (std::toupper(static_cast<unsigned char>(t[i])) - 'A' + 1);
        ++i;
        ++letters;
    }
    if (letters > 3) return {};
    bool second_fixed = false;
    if (letters > 0 && i < t.size() && t[i] == '$') {
        second_fixed = true;
        ++i;
    }
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && digits <= 7) {
        r.row = r.row * 10 + (t[i] - '0');
        ++i;
        ++digits;
    }
    if (i != t.size() || digits > 7 || (letters == 0 && digits == 0)) return {};
    if (letters > 0 && (r.col < 1 || r.col > MAX_COLS)) return {};
    if (digits > 0 && (r.row < 1 || r.row > MAX_ROWS)) return {};
    if (letters > 0 && digits > 0) {
        r.kind = RefKind::Cell;
        r.fixed_col = first_fixed;
        r.fixed_row = second_fixed;
    } else if (letters > 0) {
        if (second_fixed) return {};
        r.kind = RefKind::Column;
        r.fixed_col = first_fixed;
    } else {
        r.kind = RefKind::Row;
        r.fixed_row = first_fixed;
    }
    return r;
}

// The end moved; false when it leaves the sheet.
bool move_end(RefEnd &r, int32_t rows, int32_t cols) {
    if (r.kind != RefKind::Row && !r.fixed_col) r.col += cols;
    if (r.kind != RefKind::Column && !r.fixed_row) r.row += rows;
    return (r.kind == RefKind::Row || (r.col >= 1 && r.col <= MAX_COLS)) &&
           (r.kind == RefKind::Column || (r.row >= 1 && r.row <= MAX_ROWS));
}

void append_end(std::string &out, const RefEnd &r) {
    if (r.kind != RefKind::Row) {
        if (r.fixed_col) out += '$';
        out += column_letters(int32_t(r.col));
    }
    if (r.kind != RefKind::Column) {
        if (r.fixed_row) out += '$';
        out += std::to_string(r.row);
    }
}

// The end of a token that starts at `i`.
size_t token_end(std::string_view text, size_t i) {
    while (i < text.size() && token_char(text[i])) ++i;
    return i;
}

// Whether a token ending at `end` is a name of something else: a function
// (followed by '(') or a sheet (followed by '!').
bool names_other(std::string_view text, size_t end) {
    return end < text.size() && (text[end] == '(' || text[end] == '!');
}

// Copies a quoted piece (quote doubled inside) from `i`; the index after it.
size_t copy_quoted(std::string_view text, size_t i, std::string &out) {
    const char quote = text[i];
    out += text[i++];
    while (i < text.size()) {
        out += text[i];
        if (text[i++] == quote) {
            if (i < text.size() && text[i] == quote) {
                out += text[i++];
                continue;
            }
            break;
        }
    }
    return i;
}

// Copies a bracketed piece (nested brackets, "'" escaping the next
// character) from `i`; the index after it.
size_t copy_bracketed(std::string_view text, size_t i, std::string &out) {
    int depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        out += c;
        ++i;
        if (c == '\'' && i < text.size()) {
            out += text[i++];
        } else if (c == '[') {
            ++depth;
        } else if (c == ']' && --depth == 0) {
            break;
        }
    }
    return i;
}

}  // namespace

std::string move_formula(std::string_view text, int32_t rows, int32_t cols) {
    std::string out;
    out.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = copy_quoted(text, i, out);
            continue;
        }
        if (c == '[') {
            i = copy_bracketed(text, i, out);
            continue;
        }
        if (c == '#') {
            // An error value ("#REF!", "#DIV/0!", "#N/A") holds no reference.
            out += c;
            for (++i; i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '/' ||
                                          text[i] == '!' || text[i] == '?' || text[i] == '_');
                 ++i)
                out += text[i];
            continue;
        }
        if (!token_char(c)) {
            out += c;
            ++i;
            continue;
        }
        const size_t end = token_end(text, i);
        const std::string_view token = text.substr(i, end - i);
        RefEnd first = names_other(text, end) ? RefEnd() : parse_end(token);
        if (first.kind == RefKind::None) {
            out += token;
            i = end;
            continue;
        }
        // A range "A1:B2", "A:C" or "1:3" moves as one: off the sheet at
        // either end, it is #REF! whole.
        RefEnd second;
        size_t next = end;
        if (end + 1 < text.size() && text[end] == ':' && token_char(text[end + 1])) {
            const size_t end2 = token_end(text, end + 1);
            if (!names_other(text, end2)) second = parse_end(text.substr(end + 1, end2 - end - 1));
            if (second.kind == first.kind) next = end2;
            else second = RefEnd();
        }
        // A column or a row alone is a name or a number, no reference.
        if (second.kind == RefKind::None && first.kind != RefKind::Cell) {
            out += token;
            i = end;
            continue;
        }
        bool inside = move_end(first, rows, cols);
        if (second.kind != RefKind::None) inside = move_end(second, rows, cols) && inside;
        if (!inside) {
            out += "#REF!";
        } else {
            append_end(out, first);
            if (second.kind != RefKind::None) {
                out += ':';
                append_end(out, second);
            }
        }
        i = next;
    }
    return out;
}

}  // namespace sheetio::wb

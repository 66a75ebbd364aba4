// Small shared pieces of the workbook layer: cell error names, A1 texts,
// numbers in the C locale, dates and text checks.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "sheetio/wb/model.h"

namespace sheetio::wb {

namespace {

struct ErrorName {
    int32_t code;
    const char *text;
};
constexpr ErrorName ERROR_NAMES[] = {
    {CELL_ERR_NULL, "#NULL!"}, {CELL_ERR_DIV0, "#DIV/0!"}, {CELL_ERR_VALUE, "#VALUE!"}, {CELL_ERR_REF, "#REF!"},
    {CELL_ERR_NAME, "#NAME?"}, {CELL_ERR_NUM, "#NUM!"},    {CELL_ERR_NA, "#N/A"},
};

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Day 0 of the serial dates, 1899-12-30, in days from 1970-01-01.
const int64_t SERIAL_EPOCH = days_from_civil(1899, 12, 30);
// 1904-01-01 as a serial date: day 0 of the 1904 date system.
constexpr double DAYS_1904 = 1462;
// 9999-12-31, the last date the file format holds.
constexpr double LAST_DATE = 2958465;

}  // namespace

const char *cell_error_text(int32_t code) {
    for (const ErrorName &e : ERROR_NAMES)
        if (e.code == code) return e.text;
    return nullptr;
}

int32_t cell_error_code(std::string_view text) {
    for (const ErrorName &e : ERROR_NAMES)
        if (text == e.text) return e.code;
    return 0;
}

std::string column_letters(int32_t col) {
    if (col < 1 || col > MAX_COLS) return {};
    std::string letters;
    while (col > 0) {
        --col;
        letters.insert(letters.begin(), char('A' + col % 26));
        col /= 26;
    }
    return letters;
}

bool parse_cell_ref(std::string_view text, int32_t &row, int32_t &col) {
    size_t i = 0;
    if (i < text.size() && text[i] == '$') ++i;
    int64_t c = 0;
    size_t letters = 0;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])) && letters < 4) {
        c = c * 26 + (std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 1);
        ++i;
        ++letters;
    }
    if (letters == 0 || letters > 3) return false;
    if (i < text.size() && text[i] == '$') ++i;
    int64_t r = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 8) {
        r = r * 10 + (text[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || i != text.size()) return false;
    if (r < 1 || r > MAX_ROWS || c < 1 || c > MAX_COLS) return false;
    row = int32_t(r);
    col = int32_t(c);
    return true;
}

char *number_chars(char *at, double v) {
    // The common numbers are a whole number of at most 15 digits over a
    // small power of ten. For such a number that decimal is the only one of
    // 15 digits or fewer that reads back as it (15-digit decimals lie
    // further apart than a double's rounding interval is wide), so its
    // digits are the shortest ones, and only the layout is left to choose.
    constexpr double POWERS[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    const double a = std::fabs(v);
    if (!(a > 0 && a < 1e15)) return std::to_chars(at, at + 32, v).ptr;
    int d = 0;
    double t = a;
    // t / 10^d is correctly rounded, as reading the decimal is.
    while (t != std::floor(t) || t >= 1e15 || t / POWERS[d] != a) {
        if (++d == int(std::size(POWERS))) return std::to_chars(at, at + 32, v).ptr;
        t = a * POWERS[d];
    }
    char digits[16] = {};
    int n = int(std::to_chars(digits, digits + sizeof digits, uint64_t(t)).ptr - digits);
    const int exponent = n - 1 - d;  // of the first digit
    while (n > 1 && digits[n - 1] == '0') --n;
    // Fixed or scientific, whichever is shorter; fixed on a tie.
    const int fixed = exponent >= 0 ? std::max(n, exponent + 1) + (n > exponent + 1 ? 1 : 0) : n + 1 - exponent;
    const int magnitude = exponent < 0 ? -exponent : exponent;
    const int scientific = n + (n > 1 ? 1 : 0) + 2 + (magnitude >= 100 ? 3 : 2);
    if (v < 0) *at++ = '-';
    if (fixed <= scientific) {
        if (exponent < 0) {
            *at++ = '0';
            *at++ = '.';
            for (int k = exponent + 1; k < 0; ++k) *at++ = '0';
            std::memcpy(at, digits, size_t(n));
            return at + n;
        }
        const int whole = exponent + 1;
        for (int k = 0; k < whole; ++k) *at++ = k < n ? digits[k] : '0';
        if (n > whole) {
            *at++ = '.';
            std::memcpy(at, digits + whole, size_t(n - whole));
            at += n - whole;
        }
        return at;
    }
    *at++ = digits[0];
    if (n > 1) {
        *at++ = '.';
        std::memcpy(at, digits + 1, size_t(n - 1));
        at += n - 1;
    }
    *at++ = 'e';
    *at++ = exponent < 0 ? '-' : '+';
    if (magnitude < 10) *at++ = '0';
    return std::to_chars(at, at + 4, magnitude).ptr;
}

std::string number_text(double v) {
    char buffer[32];
    return std::string(buffer, number_chars(buffer, v));
}

namespace {

enum class NumberText { None, Finite, OutOfRange };

// The text without the blanks around it, and its sign taken off.
std::string_view unsigned_part(std::string_view text, bool &negative) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    std::string_view t = text.substr(b, e - b);
    negative = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    return t;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the strict grammar of parse_number. A decimal outside the doubles'
// range is OutOfRange, with `out` the signed infinity or zero that it
// rounds to.
NumberText scan_number(std::string_view text, double &out) {
    bool negative;
    const std::string_view t = unsigned_part(text, negative);
    // The grammar first: from_chars alone would take "inf", "nan" and hex.
    // On the way, the power of ten of the first digit that is not 0.
    size_t i = 0, whole = 0, digits = 0;
    while (whole < t.size() && is_digit(t[whole])) ++whole;
    int64_t lead = INT64_MIN;
    for (; i < whole; ++i, ++digits)
        if (lead == INT64_MIN && t[i] != '0') lead = int64_t(whole - i) - 1;
    if (i < t.size() && t[i] == '.') {
        ++i;
        for (int64_t place = -1; i < t.size() && is_digit(t[i]); ++i, ++digits, --place)
            if (lead == INT64_MIN && t[i] != '0') lead = place;
    }
    if (digits == 0) return NumberText::None;
    int64_t exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        const bool down = i < t.size() && t[i] == '-';
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exp_digits = 0;
        // Held at 10^9: beyond it the side of the range is plain.
        for (; i < t.size() && is_digit(t[i]); ++i, ++exp_digits)
            exponent = std::min<int64_t>(exponent * 10 + (t[i] - '0'), 1000000000);
        if (exp_digits == 0) return NumberText::None;
        if (down) exponent = -exponent;
    }
    if (i != t.size()) return NumberText::None;
    double v = 0;
    const auto result = std::from_chars(t.data(), t.data() + t.size(), v);
    if (result.ptr != t.data() + t.size()) return NumberText::None;
    if (result.ec == std::errc::result_out_of_range) {
        // Only a value that rounds to zero or past the largest double is
        // out of range (zero itself never is): its first digit tells which.
        const bool overflow = lead != INT64_MIN && lead + exponent >= 0;
        out = overflow ? (negative ? -HUGE_VAL : HUGE_VAL) : (negative ? -0.0 : 0.0);
        return NumberText::OutOfRange;
    }
    if (result.ec != std::errc() || !std::isfinite(v)) return NumberText::None;
    out = negative ? -v : v;
    return NumberText::Finite;
}

}  // namespace

bool parse_number(std::string_view text, double &out) { return scan_number(text, out) == NumberText::Finite; }

bool parse_stored_number(std::string_view text, double &out) {
    if (scan_number(text, out) != NumberText::None) return true;
    bool negative;
    const std::string_view t = unsigned_part(text, negative);
    // Of the same length as well: folding takes a ligature such as U+FB01
    // for the two letters "fi", but an infinity is written in letters only.
    const auto is = [&](std::string_view word) { return t.size() == word.size() && same_text_any_case(t, word); };
    if (!is("inf") && !is("infinity")) return false;
    out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
}

bool same_text_any_case(std::string_view a, std::string_view b) {
    const icu::UnicodeString ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), int32_t(a.size())));
    const icu::UnicodeString ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), int32_t(b.size())));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

double file_serial_to_date(double serial, bool date1904) {
    if (date1904) return serial + DAYS_1904;
    // The 1900 system counts a 29 February 1900 that never was: its serials
    // before 1 March 1900 are one day behind.
    if (serial >= 1 && serial < 60) return serial + 1;
    return serial;
}

bool date_to_file_serial(double date, bool date1904, double &serial) {
    if (!std::isfinite(date) || date > LAST_DATE + 1) return false;
    if (date1904) {
        if (date < DAYS_1904) return false;
        serial = date - DAYS_1904;
        return true;
    }
    if (date < 0 || (date >= 1 && date < 2)) return false;  // before 1900, or the day 0 of the system
    serial = date >= 2 && date < 61 ? date - 1 : date;
    return true;
}

std::string date_text(double serial) {
    if (!std::isfinite(serial) || std::fabs(serial) > 1e7) return number_text(serial);
    double day = std::floor(serial);
    int64_t seconds = int64_t(std::llround((serial - day) * 86400.0));
    if (seconds >= 86400) {
        day += 1;
        seconds -= 86400;
    }
    int64_t y;
    unsigned m, d;
    civil_from_days(SERIAL_EPOCH + int64_t(day), y, m, d);
    char buffer[64];
    if (seconds == 0)
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    else
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(y), m, d,
                      int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return buffer;
}

bool date_fields(double serial, DateFields &out) {
    // Day 100-01-01 and 9999-12-31 bound the dates that split.
    if (!std::isfinite(serial) || serial < -657434.0 || serial >= 2958466.0) return false;
    double day = std::floor(serial);
    int64_t seconds = int64_t(std::llround((serial - day) * 86400.0));
    if (seconds >= 86400) {
        day += 1;
        seconds -= 86400;
    }
    int64_t y;
    unsigned m, d;
    civil_from_days(SERIAL_EPOCH + int64_t(day), y, m, d);
    if (y < 100 || y > 9999) return false;
    out.year = int32_t(y);
    out.month = int32_t(m);
    out.day = int32_t(d);
    out.hour = int32_t(seconds / 3600);
    out.minute = int32_t(seconds / 60 % 60);
    out.second = int32_t(seconds % 60);
    return true;
}

double serial_date(const DateFields &f) {
    return double(days_from_civil(f.year, unsigned(f.month), unsigned(f.day)) - SERIAL_EPOCH) +
           (f.hour * 3600.0 + f.minute * 60.0 + f.second) / 86400.0;
}

bool parse_iso_date(std::string_view text, double &serial) {
    // YYYY-MM-DD, optionally followed by 'T' and hh:mm[:ss[.fff]].
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double s = 0;
    const std::string t(text.substr(0, 64));
    int used = 0;
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3) return false;
    if (used < int(t.size())) {
        int more = 0;
        if (t[size_t(used)] != 'T' || std::sscanf(t.c_str() + used + 1, "%2d:%2d%n", &h, &mi, &more) != 2)
            return false;
        used += 1 + more;
        if (used < int(t.size()) && t[size_t(used)] == ':') {
            if (!parse_number(std::string_view(t).substr(size_t(used) + 1), s)) return false;
            used = int(t.size());
        }
        if (used != int(t.size())) return false;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s < 0 || s >= 61) return false;
    serial = double(days_from_civil(y, unsigned(mo), unsigned(d)) - SERIAL_EPOCH) + (h * 3600 + mi * 60 + s) / 86400.0;
    return true;
}

bool valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= text.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

}  // namespace sheetio::wb

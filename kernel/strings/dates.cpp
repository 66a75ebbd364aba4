// The clock and date built-ins: date, time, timeutc, the date-time numbers
// read from and written to texts (strtodt, strtodtd, dttostr), and date
// vectors from and to epoch seconds (utctodtv, dtvtoutc, dtvnormal).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <strings.h>

#include "kernel/platform/platform.h"
#include "kernel/strings/strings_internal.h"

namespace {

const double MISSING = bits_to_double(MISSING_BITS);

// Pushes a temporary n x 1 matrix of the values above the top.
int32_t push_column(run_ctx &ctx, int32_t top, const double *values, int64_t n) {
    // The value goes one slot above the top, so there has to be room before that slot is touched.
    if (!bi_has_room(ctx, top))
        return bi_fail(ctx, top, ERR_EXEC_STACK_DEEP);
    double *block = bi_alloc(uint64_t(n));
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    std::memcpy(block, values, size_t(n) * sizeof(double));
    // Whatever an earlier value left in the slot is cleared before the new block is put there.
    ctx.stack[top + 1] = matdesc{};
    bi_put_block(&ctx.stack[top + 1], TYPE_MATRIX, block, uint64_t(n), n, 1);
    return top + 1;
}

bool local_now(plat_calendar *c, int32_t *ms) {
    int64_t s;
    return plat_clock_now(&s, ms) && plat_local_calendar(s, c);
}

// ---- Date-time numbers and their texts -------------------------------------------

enum { TOK_YEAR, TOK_YR, TOK_MO, TOK_DD, TOK_HH, TOK_MI, TOK_SS, TOK_COUNT };
const char *const token_names[TOK_COUNT] = {"YYYY", "YR", "MO", "DD", "HH", "MI", "SS"};
// A date-time number is its fields written side by side in decimal, and each scale is the place
// value of a field's last digit. The seconds have scale 1.
const double token_scale[TOK_COUNT] = {1e10, 1e10, 1e8, 1e6, 1e4, 1e2, 1};

int token_width(int t) { return t == TOK_YEAR ? 4 : 2; }

// Where each token first stands in the format (case matters); -1 when
// absent. "YR" counts only without "YYYY".
void find_dt_tokens(const char *fmt, uint64_t n, int64_t pos[TOK_COUNT]) {
    const std::string_view f(fmt, n);
    for (int t = 0; t < TOK_COUNT; ++t) {
        const size_t at = f.find(token_names[t]);
        pos[t] = at == std::string_view::npos ? -1 : int64_t(at);
    }
    if (pos[TOK_YEAR] >= 0)
        pos[TOK_YR] = -1;
}

// The text is not terminated at the field's end, so the field is copied and closed with a NUL. n
// must be at most 7; callers pass 4 or less. An empty field reads as 0.
double field_value(const char *text, uint64_t n) {
    char field[8];
    std::memcpy(field, text, size_t(n));
    field[n] = '\0';
    return std::atof(field);
}

// The century turns at 38: 37 gives 2037 and 38 gives 1938.
double two_digit_year(double y) { return y < 38 ? 2000 + y : 1900 + y; }

// Fields the format lacks are 0 and add nothing, so the year is whichever of the two year fields
// was read. The date 2024-03-15 at 14:30:00 gives 20240315143000, which a double holds exactly.
double dt_number(const double v[TOK_COUNT]) {
    const double year = v[TOK_YEAR] + v[TOK_YR];
    return year * 1e10 + v[TOK_MO] * 1e8 + v[TOK_DD] * 1e6 + v[TOK_HH] * 1e4 + v[TOK_MI] * 100 + v[TOK_SS];
}

// Fixed positions: false when the text ends before a field does.
bool read_dt_fixed(const char *text, uint64_t n, const int64_t pos[TOK_COUNT], double *out) {
    double v[TOK_COUNT] = {};
    for (int t = 0; t < TOK_COUNT; ++t) {
        if (pos[t] < 0)
            continue;
        const uint64_t w = uint64_t(token_width(t));
        // For the format "YYYY-MO" the month starts at 5 and is 2 wide, so the text "2024-3" with
        // its 6 characters fails, as 5 + 2 > 6.
        if (uint64_t(pos[t]) + w > n)
            return false;
        v[t] = field_value(text + pos[t], w);
        if (t == TOK_YR)
            v[t] = two_digit_year(v[t]);
    }
    *out = dt_number(v);
    return true;
}

struct dt_format {
    int count;
    // Token k is followed by delimiter k. "MO/DD/YYYY" gives the tokens MO, DD and YYYY and the
    // delimiters '/', '/' and '\0'.
    int token[8];
    char delimiter[8];  // '\0' for the token that ends the format
};

// 0, 177 (a ninth token, or a letter or digit right after a token) or 195
// (anything else where a token must begin).
int parse_dt_format(const char *fmt, uint64_t n, dt_format *out) {
    out->count = 0;
    uint64_t at = 0;
    for (;;) {
        int found = -1;
        for (int t = 0; t < TOK_COUNT && found < 0; ++t) {
            const uint64_t w = std::strlen(token_names[t]);
            // Case does not matter here, unlike in find_dt_tokens.
            if (at + w <= n && strncasecmp(fmt + at, token_names[t], w) == 0)
                found = t;
        }
        // This also catches an empty format and one that ends in a delimiter, because each
        // delimiter must be followed by another token.
        if (found < 0)
            return ERR_DOS_INVALID_FORMAT;
        if (out->count == 8)
            return ERR_FORMAT_STRING;
        at += std::strlen(token_names[found]);
        out->token[out->count] = found;
        if (at == n) {
            out->delimiter[out->count++] = '\0';
            return 0;
        }
        const unsigned char d = static_cast<unsigned char>(fmt[at]);
        // A delimiter is exactly one character. Letters and digits are refused because they could
        // not be told from the tokens or from the field's own digits.
        if (std::isalnum(d))
            return ERR_FORMAT_STRING;
        out->delimiter[out->count++] = char(d);
        ++at;
    }
}

bool read_dt_delimited(const char *text, uint64_t n, const dt_format &f, double *out) {
    double v[TOK_COUNT] = {};
    uint64_t at = 0;
    for (int k = 0; k < f.count; ++k) {
        // The last field has no delimiter and runs to the end of the text, so anything trailing
        // counts towards its width.
        uint64_t end = n;
        if (f.delimiter[k] != '\0') {
            // After a delimiter that closes the text, at equals n and there is nothing left to
            // search.
            const void *d = at < n ? std::memchr(text + at, f.delimiter[k], size_t(n - at)) : nullptr;
            if (d == nullptr)
                return false;
            end = uint64_t(static_cast<const char *>(d) - text);
        }
        const uint64_t w = end - at;
        const int t = f.token[k];
        // A year must have its full width, while other fields may be shorter or even empty, which
        // reads as 0. With "MO/DD/YYYY" the text "3/15/2024" is accepted and gives 20240315000000.
        if ((t == TOK_YEAR && w != 4) || (t == TOK_YR && w != 2) || (t != TOK_YEAR && t != TOK_YR && w > 2))
            return false;
        v[t] = field_value(text + at, w);
        if (t == TOK_YR)
            v[t] = two_digit_year(v[t]);
        at = f.delimiter[k] != '\0' ? end + 1 : end;
    }
    *out = dt_number(v);
    return true;
}

// strtodt and strtodtd: the checks they share, then one reader per element.
int32_t read_dates(run_ctx &ctx, int32_t top, bool delimited) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *sa = &ctx.stack[top - 1], *fmt = &ctx.stack[top];
    if (bi_is_target(sa))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    // A single string is wrapped as a 1 x 1 array, so the code below handles one kind of input.
    if (int e = str_as_string_array(sa))
        return bi_fail(ctx, top, e);
    const char *ftext;
    uint64_t fn;
    if (md_type(fmt->flags) != TYPE_STRING || !bi_string_text(fmt, &ftext, &fn))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    bi_strings s;
    if (!bi_strings_view(sa, &s))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    // Only one of pos and f is filled, and the callback picks its reader by the same flag, so the
    // other is not read.
    int64_t pos[TOK_COUNT];
    dt_format f{};
    if (delimited) {
        if (int e = parse_dt_format(ftext, fn, &f))
            return bi_fail(ctx, top, e);
    } else {
        find_dt_tokens(ftext, fn, pos);
    }
    const int e = str_numbers_of(sa, s, [&](uint64_t i, double *v) {
        // The closing NUL counted in s.length is left out. A text that does not fit the format
        // makes the callback return an error code in place of a number.
        const bool ok = delimited ? read_dt_delimited(s.text(i), s.length(i) - 1, f, v)
                                  : read_dt_fixed(s.text(i), s.length(i) - 1, pos, v);
        return ok ? 0 : int(ERR_INVALID_ARGUMENT);
    });
    if (e)
        return bi_fail(ctx, top, e);
    bi_release(fmt);
    return top - 1;
}

// One row of a date-and-time vector: the record's 8 fields (month counted
// from 1), or 8 missing values when the record could not be had.
void put_dtv_row(double *row, const dt_record &r, bool ok) {
    // The record may hold nothing usable when ok is false, so it is not read in that case.
    if (!ok) {
        for (int k = 0; k < 8; ++k)
            row[k] = MISSING;
        return;
    }
    // Records count months from 0 and vectors from 1; record_of makes the opposite shift.
    const double v[8] = {double(r.year),   double(r.month + 1), double(r.day),     double(r.hour),
                         double(r.minute), double(r.second),    double(r.weekday), double(r.yearday)};
    std::memcpy(row, v, sizeof v);
}

// A date-and-time vector argument: a matrix of 8 columns, one date a row. A
// scalar is not one. 0, 105 for a reference, or 34.
int dtv_rows(matdesc *x, bi_matrix *m) {
    if (bi_is_target(x))
        return ERR_BAD_EXPRESSION;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, m) || m->cols != 8)
        return ERR_NOT_CONFORMABLE;
    return 0;
}

}  // namespace

int32_t intr_date(run_ctx &ctx, int32_t top) {
    // Both are zeroed first, because the result of local_now is not checked and the fields are
    // read either way.
    plat_calendar c{};
    int32_t ms = 0;
    local_now(&c, &ms);
    const double v[4] = {double(c.year + ctx.ws->year_base), double(c.month + 1), double(c.day),
                         ((c.hour * 60.0 + c.minute) * 60.0 + c.second) * 100.0 + ms / 10.0};
    return push_column(ctx, top, v, 4);
}

int32_t intr_time(run_ctx &ctx, int32_t top) {
    plat_calendar c{};
    int32_t ms = 0;
    local_now(&c, &ms);
    // Integer division gives whole hundredths: 257 ms becomes 25.
    const double v[4] = {double(c.hour), double(c.minute), double(c.second), double(ms / 10)};
    return push_column(ctx, top, v, 4);
}

// Pushes a scalar of whole seconds. The clock also hands back milliseconds, which are not used.
int32_t intr_timeutc(run_ctx &ctx, int32_t top) {
    if (!bi_has_room(ctx, top))
        return bi_fail(ctx, top, ERR_EXEC_STACK_DEEP);
    int64_t s = 0;
    int32_t ms = 0;
    plat_clock_now(&s, &ms);
    bi_put_scalar(&ctx.stack[top + 1], double(s));
    return top + 1;
}

int32_t intr_strtodt(run_ctx &ctx, int32_t top) { return read_dates(ctx, top, false); }

int32_t intr_strtodtd(run_ctx &ctx, int32_t top) { return read_dates(ctx, top, true); }

// Writes each number into a copy of the format, replacing the token characters and leaving all
// others as they stand. The result is a string array in x's shape.
int32_t intr_dttostr(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *fmt = &ctx.stack[top];
    if (int err = bi_scalar_as_matrix(x))
        return bi_fail(ctx, top, err);
    bi_matrix m;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    const char *ftext;
    uint64_t fn;
    if (md_type(fmt->flags) != TYPE_STRING || !bi_string_text(fmt, &ftext, &fn))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    int64_t pos[TOK_COUNT];
    find_dt_tokens(ftext, fn, pos);
    // Every element's text is known in length: a long format over a large
    // x is refused at once when the result cannot be had.
    const uint64_t missing_n = strnlen(ctx.ws->missing_text, 8);
    // Fields are written over their tokens, so each finite element's text is exactly as long as
    // the format. Adding up the lengths lets one reservation cover them all.
    uint64_t total = 0;
    for (uint64_t i = 0; i < m.n; ++i)
        if (__builtin_add_overflow(total, std::isfinite(m.re[i]) ? fn : missing_n, &total))
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    str_list out;
    if (!out.reserve(m.n, total))
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    str_buffer text;
    for (uint64_t i = 0; i < m.n; ++i) {
        double v = m.re[i];
        text.clear();
        if (!std::isfinite(v)) {
            // No date to write: the element reads as the missing value.
            if (!out.add(ctx.ws->missing_text, missing_n))
                return bi_fail(ctx, top, ERR_NO_MEMORY);
            continue;
        }
        double field[TOK_COUNT];
        // Takes the fields off from the largest scale down, so the order matters: each step
        // divides out one field and passes the remainder on. For 20240315143000 the year is 2024
        // with 315143000 left, then the month is 3 with 15143000 left.
        for (int t : {TOK_YEAR, TOK_MO, TOK_DD, TOK_HH, TOK_MI}) {
            const double rest = std::fmod(v, token_scale[t]);
            field[t] = std::floor((v - rest) / token_scale[t]);
            v = rest;
        }
        // What remains below 100 is the seconds. The short year shares the full year's value and
        // is cut to two digits when it is written.
        field[TOK_SS] = v;
        field[TOK_YR] = field[TOK_YEAR];
        // Starts from a fresh copy of the format, since the previous element's digits have
        // replaced the tokens.
        if (!text.append(ftext, fn))
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        for (int t = 0; t < TOK_COUNT; ++t) {
            if (pos[t] < 0)
                continue;
            // Large enough for the largest double, whose whole part has 309 digits.
            char digits[400];
            std::snprintf(digits, sizeof digits, t == TOK_YEAR || t == TOK_YR ? "%04.0f" : "%02.0f", field[t]);
            // The field's characters as far as the number's text has them.
            const size_t len = std::strlen(digits), skip = t == TOK_YR ? (len < 2 ? len : 2) : 0;
            const uint64_t w = uint64_t(token_width(t));
            // At most the token's own width is written. The token was found whole in the format,
            // so these positions lie inside the text.
            for (uint64_t k = 0; k < w && skip + k < len; ++k)
                text.data()[pos[t] + int64_t(k)] = digits[skip + k];
        }
        if (!out.add(text.data(), fn))
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    // The format's text is no longer needed, as the list holds its own copies. With this slot
    // released, a failure below is reported from top - 1.
    bi_release(fmt);
    if (int e = out.put(x, m.rows, m.cols))
        return bi_fail(ctx, top - 1, e);
    return top - 1;
}

// Turns a column of epoch seconds into a matrix with one row of 8 date fields for each number.
int32_t intr_utctodtv(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (int err = bi_scalar_as_matrix(x))
        return bi_fail(ctx, top, err);
    bi_matrix m;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m) || m.cols != 1)
        return bi_fail(ctx, top, ERR_NOT_SCALAR);
    uint64_t words;
    if (!bi_mul(m.n, 8, &words))
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (uint64_t i = 0; i < m.n; ++i) {
        // Rows are stored one after another, so row i starts at word 8 * i.
        double *row = block + 8 * i;
        dt_record r;
        // A number that cannot be converted gives a row of missing values and leaves the other
        // rows alone.
        const bool ok = dt_from_utc(ctx.ws, m.re[i], &r);
        put_dtv_row(row, r, ok);
    }
    bi_release(x);
    bi_put_block(x, TYPE_MATRIX, block, words, int64_t(m.n), 8);
    return top;
}

namespace {

// Reads a date vector's first six fields into a record; false when one of
// them is not a number.
bool record_of(const double *row, bool nan_as_zero, dt_record *r) {
    int64_t f[6];
    for (int k = 0; k < 6; ++k) {
        if (std::isnan(row[k])) {
            if (!nan_as_zero)
                return false;
            // With nan_as_zero a missing month becomes 1, which is month 0 in the record, while
            // other missing fields become 0.
            f[k] = k == 1 ? 1 : 0;
            continue;
        }
        f[k] = bi_to_i64(row[k]);
    }
    *r = {f[5], f[4], f[3], f[2], f[1] - 1, f[0], 0, 0};
    return true;
}

}  // namespace

// Gives one number of epoch seconds for each row, as a column.
int32_t intr_dtvtoutc(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    bi_matrix m;
    if (int e = dtv_rows(x, &m))
        return bi_fail(ctx, top, e);
    double *block = bi_alloc(uint64_t(m.rows));
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (int64_t i = 0; i < m.rows; ++i) {
        dt_record r;
        double s;
        // s is read only when both steps succeed. A row with a NaN among its first six fields, or
        // one that dt_to_utc refuses, gives a missing value without stopping the rest.
        block[i] = record_of(m.re + 8 * i, false, &r) && dt_to_utc(&r, &s) ? s : MISSING;
    }
    const int64_t rows = m.rows;
    bi_release(x);
    bi_put_block(x, TYPE_MATRIX, block, uint64_t(rows), rows, 1);
    return top;
}

// Passes each row through a record and dt_normalize and writes all 8 columns anew, so the last two
// come from the record and not from the input.
int32_t intr_dtvnormal(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    bi_matrix m;
    if (int e = dtv_rows(x, &m))
        return bi_fail(ctx, top, e);
    // m.n counts the real elements, 8 for each row, so a complex argument loses its imaginary
    // part.
    const uint64_t words = m.n;  // the real rows only
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (int64_t i = 0; i < m.rows; ++i) {
        double *row = block + 8 * i;
        dt_record r;
        // The result needs no check: with NaN fields replaced, record_of has no way to fail.
        record_of(m.re + 8 * i, true, &r);
        const bool ok = dt_normalize(&r);
        put_dtv_row(row, r, ok);
    }
    const int64_t rows = m.rows;
    bi_release(x);
    bi_put_block(x, TYPE_MATRIX, block, words, rows, 8);
    return top;
}

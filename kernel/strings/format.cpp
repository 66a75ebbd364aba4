// Numbers to texts with formats: ftos, whose format has the one conversion
// that printfm's formats have (width and precision come as arguments), and
// ftostrc, whose formats are C conversions of numbers with their own width
// and precision. Program text never becomes a printf format: both build
// their conversions from checked pieces and copy literal text as it stands.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include "kernel/operators/operators.h"
#include "kernel/printing/printing.h"
#include "kernel/strings/strings_internal.h"

namespace {

// Widths and precisions beyond this cannot be met with memory to spare.
constexpr int64_t FIELD_MAX = int64_t(1) << 26;

// ---- ftos ----------------------------------------------------------------------------

struct ftos_conversion {
    char flags[8];
    char letter;
    char number_format[24];  // "%" flags "*.*" letter
    char text_format[24];    // "%" flags "*s"
    char cut_format[24];     // "%" flags "*.*s"
};

void make_formats(const char *text, const print_conversion &c, const char *unit, ftos_conversion *out) {
    size_t n = 0;
    for (size_t at = c.flags_begin; at < c.flags_end && n < sizeof out->flags - 1; ++at)
        out->flags[n++] = text[at];
    out->flags[n] = '\0';
    out->letter = c.letter;
    std::snprintf(out->number_format, sizeof out->number_format, "%%%s*.*%c%s", out->flags, c.letter, unit);
    std::snprintf(out->text_format, sizeof out->text_format, "%%%s*s%s", out->flags, unit);
    std::snprintf(out->cut_format, sizeof out->cut_format, "%%%s*.*s", out->flags);
}

// The position of the first '%' that does not start "%%", or n.
size_t lone_percent(const char *text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != '%')
            continue;
        if (i + 1 < n && text[i + 1] == '%') {
            ++i;
            continue;
        }
        return i;
    }
    return n;
}

// A special value (infinity, NaN, denormal, missing) in the text format;
// false for zeros and normal numbers, whose value goes to *number.
bool append_special(const workspace_state *ws, str_buffer *out, double v, double *number, int width,
                    const char *text_format) {
    const uint64_t room = uint64_t(width) + 32;
    if (!out->reserve(room + 1))
        return true;  // the caller sees the spent buffer
    char *at = out->data() + out->size();
    if (special_value_text(ws, v, number, at, size_t(room), width, text_format) == 0)
        return false;
    out->resize(out->size() + std::strlen(at));
    return true;
}

bool append_chars(str_buffer *out, const char *format, int width, int prec, double v, bool cut) {
    char chars[9] = {};
    std::memcpy(chars, &v, 8);
    chars[bounded_strlen(chars, 8)] = '\0';
    return cut ? out->appendf(format, width, prec, chars) : out->appendf(format, width, chars);
}

const char *missing_text(const workspace_state *ws, char out[9]) {
    std::memcpy(out, ws->missing_text, 8);
    out[8] = '\0';
    return out;
}

// A number field of the first kind: zero and normal numbers in the number
// format (a sign with no non-zero digit blanked when signed_zeros is off),
// special values in the text format.
bool append_number(const workspace_state *ws, str_buffer *out, const ftos_conversion &f, double v, int width,
                   int prec) {
    double number = 0;
    if (append_special(ws, out, v, &number, width, f.text_format))
        return out->data() != nullptr;
    const uint64_t start = out->size();
    if (!out->appendf(f.number_format, width, prec, number))
        return false;
    if (ws->signed_zeros == 0)
        unsign_zero(out->data() + start, ' ');
    return true;
}

int32_t ftos_invalid(run_ctx &ctx, int32_t top, const char *format) {
    return str_report_fail(ctx, top, ERR_FORMAT_STRING, format);
}

// A field or precision argument: its first element (and second, when it
// has one) truncated. 0 or 71.
int read_pair(matdesc *v, double out[2], bool *two) {
    const uint32_t t = md_type(v->flags);
    if (t == TYPE_SCALAR) {
        out[0] = v->scalar;
        *two = false;
        return 0;
    }
    bi_matrix m;
    if (t != TYPE_MATRIX || (v->flags & MD_TARGET_REF) || !bi_matrix_view(v, &m))
        return ERR_TYPE_MISMATCH;
    out[0] = m.re[0];
    *two = m.n > 1;
    if (*two)
        out[1] = m.re[1];
    bi_release(v);
    return 0;
}

int clamp_field(double v, int64_t low) {
    const int64_t n = bi_to_i64(v);
    return int(n < low ? low : n > FIELD_MAX ? FIELD_MAX : n);
}

}  // namespace

int32_t intr_ftos(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 4))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 3], *fmt = &ctx.stack[top - 2], *field = &ctx.stack[top - 1],
            *precision = &ctx.stack[top];
    if (int err = bi_scalar_as_matrix(x))
        return bi_fail(ctx, top, err);
    bi_matrix m;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    double fields[2] = {}, precs[2] = {};
    bool two_fields = false, two_precs = false;
    if (read_pair(precision, precs, &two_precs) != 0 || read_pair(field, fields, &two_fields) != 0)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (m.n != 1)
        return bi_fail(ctx, top, ERR_NOT_SCALAR);
    char format[FILE_PATH_MAX];
    copy_name_arg(format, fmt);
    const size_t n = std::strlen(format);
    const workspace_state *ws = ctx.ws;
    const double r = m.re[0], im = m.im ? m.im[0] : 0.0;
    int width = clamp_field(fields[0], 1), prec = clamp_field(precs[0], 0);

    print_conversion c1;
    if (split_print_conversion(format, n, &c1) != 0)
        return ftos_invalid(ctx, top, format);
    const char *rest = format + c1.letter_at + 1;
    const size_t rest_n = n - (c1.letter_at + 1);
    const size_t second_at = lone_percent(rest, rest_n);
    const bool second = second_at < rest_n;
    char unit[3] = {ws->complex_char, '\0', '\0'};
    if (unit[0] == '%')
        unit[1] = '%';  // a '%' unit must not start a conversion
    const bool unit_formats = !second && m.im != nullptr && c1.letter != 's';
    ftos_conversion f1;
    make_formats(format, c1, "", &f1);

    str_buffer out;
    char missing[9];
    out.append(format, c1.prefix_end);
    const uint64_t first_field = out.size();
    const bool r_missing = is_missing_value(r);
    bool ok = true;
    if (c1.letter == 's')
        ok = r_missing ? out.appendf(f1.text_format, width, missing_text(ws, missing))
                       : append_chars(&out, f1.text_format, width, 0, r, false);
    else
        ok = append_number(ws, &out, f1, r, width, prec);
    if (two_fields)
        width = clamp_field(fields[1], 1);
    if (two_precs)
        prec = clamp_field(precs[1], 0);

    size_t tail = 0;  // where the text appended last ends in the format
    if (second) {
        if (c1.letter == 's' && !r_missing) {
            out.resize(first_field);
            ok = ok && append_chars(&out, f1.cut_format, clamp_field(fields[0], 1), clamp_field(precs[0], 0), r, true);
        }
        print_conversion c2;
        const char *part = rest + second_at;
        if (split_print_conversion(part, rest_n - second_at, &c2) != 0)
            return ftos_invalid(ctx, top, format);
        ftos_conversion f2;
        make_formats(part, c2, "", &f2);
        const uint64_t gap = out.size();
        ok = ok && out.append(rest, second_at + c2.prefix_end);
        if (c2.letter == 's') {
            ok = ok && (is_missing_value(im) ? out.appendf(f2.text_format, width, missing_text(ws, missing))
                                             : append_chars(&out, f2.cut_format, width, prec, im, true));
        } else {
            // A '+' before the field takes the sign of a negative part.
            char *plus = nullptr;
            for (uint64_t k = gap; ok && k < out.size(); ++k)
                if (out.data()[k] == '+')
                    plus = out.data() + k;
            const bool flip = plus != nullptr && im < 0;
            const uint64_t at = out.size();
            if (flip) {
                const uint64_t plus_at = uint64_t(plus - out.data());
                out.data()[plus_at] = '-';
                double number = 0;
                if (append_special(ws, &out, -im, &number, width, f2.text_format)) {
                    ok = ok && out.data() != nullptr;
                } else {
                    ok = ok && out.appendf(f2.number_format, width, prec, number);
                    if (ok && ws->signed_zeros == 0 && std::strpbrk(out.data() + at, "123456789") == nullptr)
                        out.data()[plus_at] = '+';
                }
            } else {
                ok = ok && append_number(ws, &out, f2, im, width, prec);
            }
        }
        tail = (part - format) + c2.letter_at + 1;
    } else {
        if (unit_formats) {
            ftos_conversion fu;
            make_formats(format, c1, unit, &fu);
            double number = 0;
            const uint64_t at = out.size();
            ok = ok && out.append(" + ");
            if (append_special(ws, &out, im, &number, width, fu.text_format)) {
                ok = ok && out.data() != nullptr;
            } else {
                out.data()[at + 1] = im < 0 ? '-' : '+';
                ok = ok && out.appendf(fu.number_format, width, prec, std::fabs(number));
                if (ok && ws->signed_zeros == 0 && std::strpbrk(out.data() + at + 3, "123456789") == nullptr)
                    out.data()[at + 1] = '+';
            }
        }
        tail = c1.letter_at + 1;
    }
    ok = ok && out.append(format + tail, n - tail);
    if (!ok)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    bi_release(fmt);
    if (int e = str_put_string(x, out.data(), out.size()))
        return bi_fail(ctx, top - 3, e);
    return top - 3;
}

// ---- ftostrc ---------------------------------------------------------------------------

namespace {

// One ftostrc format as checked pieces: literal texts ("%%" made '%') and
// the conversions, each rebuilt as "%" flags width "." precision letter.
struct c_format {
    str_buffer literal[3];  // before, between and after the conversions
    char conversion[2][32];
    int count = 0;
    uint64_t widths = 0;  // the conversions' field widths added up
    // The fewest characters an element's text has: literal text and full
    // fields (a missing element's text is as wide as a number's).
    uint64_t least() const { return literal[0].size() + literal[1].size() + literal[2].size() + widths; }
};

// 0, or 177 for anything but literal text and one or two conversions of
// f, e, E, g, G with flags, width, precision and an optional 'l'.
int check_c_format(const char *text, uint64_t n, int most, c_format *out) {
    out->count = 0;
    out->widths = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (text[i] != '%') {
            if (!out->literal[out->count].append_char(text[i]))
                return ERR_NO_MEMORY;
            continue;
        }
        if (i + 1 < n && text[i + 1] == '%') {
            if (!out->literal[out->count].append_char('%'))
                return ERR_NO_MEMORY;
            ++i;
            continue;
        }
        if (out->count == most)
            return ERR_FORMAT_STRING;
        ++i;
        char flags[6];
        int nf = 0;
        while (i < n && std::strchr("-+ #0", text[i]) != nullptr && text[i] != '\0') {
            if (nf == 5)
                return ERR_FORMAT_STRING;
            flags[nf++] = text[i++];
        }
        flags[nf] = '\0';
        auto digits = [&](int64_t *value) {
            *value = -1;
            uint64_t k = 0;
            while (i < n && text[i] >= '0' && text[i] <= '9') {
                if (k++ == 8)
                    return false;
                *value = (*value < 0 ? 0 : *value * 10) + (text[i++] - '0');
            }
            return true;
        };
        int64_t width, prec = -1;
        if (!digits(&width))
            return ERR_FORMAT_STRING;
        if (i < n && text[i] == '.') {
            ++i;
            if (!digits(&prec))
                return ERR_FORMAT_STRING;
            if (prec < 0)
                prec = 0;
        }
        if (i < n && text[i] == 'l')
            ++i;
        if (i >= n || text[i] == '\0' || std::strchr("feEgG", text[i]) == nullptr)
            return ERR_FORMAT_STRING;
        char *c = out->conversion[out->count];
        int w = std::snprintf(c, 32, "%%%s", flags);
        if (width >= 0) {
            w += std::snprintf(c + w, size_t(32 - w), "%lld", (long long)width);
            out->widths += uint64_t(width);
        }
        if (prec >= 0)
            w += std::snprintf(c + w, size_t(32 - w), ".%lld", (long long)prec);
        std::snprintf(c + w, size_t(32 - w), "%c", text[i]);
        ++out->count;
    }
    return out->count == 0 ? ERR_FORMAT_STRING : 0;
}

bool render(str_buffer *out, const c_format &f, double re, double im) {
    bool ok = out->append(f.literal[0].data() ? f.literal[0].data() : "", f.literal[0].size());
    for (int k = 0; k < f.count && ok; ++k) {
        ok = out->appendf(f.conversion[k], k == 0 ? re : im) &&
             out->append(f.literal[k + 1].data() ? f.literal[k + 1].data() : "", f.literal[k + 1].size());
    }
    return ok;
}

// The text of a missing element under a format: the workspace's missing
// text placed where the library's NaN text stands in the format's output.
bool missing_element(const workspace_state *ws, const c_format &f, str_buffer *out) {
    const double missing = bits_to_double(MISSING_BITS);
    char nan_text[16];
    std::snprintf(nan_text, sizeof nan_text, "%1.0f", missing);
    str_buffer zero, m;
    if (!render(&zero, f, 0.0, 0.0) || !render(&m, f, missing, 0.0))
        return false;
    const uint64_t width0 = zero.size();
    char mt[9];
    std::memcpy(mt, ws->missing_text, 8);
    mt[8] = '\0';
    const size_t nn = std::strlen(nan_text), mn = std::strlen(mt);
    const std::string_view mv(m.data(), m.size());
    str_buffer text;
    bool right = false;
    if (mv.size() >= nn && mv.substr(mv.size() - nn) == nan_text) {
        right = true;
        if (!text.append(mt))
            return false;
    } else if (mv.substr(0, nn) == nan_text) {
        if (!text.append(mt))
            return false;
    } else {
        const size_t at = mv.find(nan_text);
        const size_t l = nn > mn ? nn : mn;
        if (at == std::string_view::npos) {
            if (!text.append(m.data(), m.size()))
                return false;
        } else if (!text.append(m.data(), at) || !text.append(mt) || !text.reserve(l)) {
            return false;
        } else {
            for (size_t k = mn; k < l; ++k)
                text.append_char(' ');
        }
    }
    // Cut or padded to the width of a number's text.
    const uint64_t keep = text.size() < width0 ? text.size() : width0;
    out->clear();
    if (!out->reserve(width0 + 1))
        return false;
    if (right)
        for (uint64_t k = keep; k < width0; ++k)
            out->append_char(' ');
    out->append(text.data() ? text.data() : "", keep);
    if (!right)
        for (uint64_t k = keep; k < width0; ++k)
            out->append_char(' ');
    return true;
}

}  // namespace

int32_t intr_ftostrc(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *fmt = &ctx.stack[top];
    if (int err = bi_scalar_as_matrix(x))
        return bi_fail(ctx, top, err);
    bi_matrix m;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    const uint32_t ft = md_type(fmt->flags);
    bi_strings fs{};
    const char *one_text = nullptr;
    uint64_t one_n = 0, formats = 1;
    if (ft == TYPE_STRING_ARRAY) {
        if (!bi_strings_view(fmt, &fs))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        if (fs.n != 1 && fs.n != uint64_t(m.cols))
            return bi_fail(ctx, top, ERR_FORMAT_SIZE);
        if (fs.cols > 1024)
            return bi_fail(ctx, top, ERR_FORMAT_STRING);
        formats = fs.n;
    } else if (ft == TYPE_STRING) {
        if (!bi_string_text(fmt, &one_text, &one_n))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        if (one_n > 1023)
            return bi_fail(ctx, top, ERR_FORMAT_STRING);
    } else {
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    }
    // Every format checked before anything is printed.
    auto *parsed = new (std::nothrow) c_format[formats];
    if (parsed == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    struct guard {
        c_format *p;
        ~guard() { delete[] p; }
    } hold{parsed};
    const int most = m.im ? 2 : 1;
    for (uint64_t k = 0; k < formats; ++k) {
        const char *t = ft == TYPE_STRING ? one_text : fs.text(k);
        const uint64_t tn = ft == TYPE_STRING ? one_n : strnlen(t, size_t(fs.length(k) - 1));
        if (int e = check_c_format(t, tn, most, &parsed[k]))
            return bi_fail(ctx, top, e);
    }
    // A wide field in every element of a large x makes a result that may
    // not fit: its least size is refused at once, before any is made.
    uint64_t least = 0;
    for (uint64_t i = 0; i < m.n; ++i)
        if (__builtin_add_overflow(least, parsed[formats == 1 ? 0 : i % uint64_t(m.cols)].least(), &least))
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    str_list out;
    if (!out.reserve(m.n, least))
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    str_buffer text, cached;
    bool have_cached = false;
    for (uint64_t i = 0; i < m.n; ++i) {
        const c_format &f = parsed[formats == 1 ? 0 : i % uint64_t(m.cols)];
        text.clear();
        bool ok;
        if (m.im == nullptr && is_missing_value(m.re[i])) {
            if (formats != 1 || !have_cached) {
                if (!missing_element(ctx.ws, f, &cached))
                    return bi_fail(ctx, top, ERR_NO_MEMORY);
                have_cached = true;
            }
            ok = out.add(cached.data() ? cached.data() : "", cached.size());
        } else {
            ok = render(&text, f, m.re[i], m.im ? m.im[i] : 0.0) && out.add(text.data(), text.size());
        }
        if (!ok)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    bi_release(fmt);
    if (int e = out.put(x, m.rows, m.cols))
        return bi_fail(ctx, top - 1, e);
    return top - 1;
}

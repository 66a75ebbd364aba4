// The number-text parser: comments, separators, number tokens and whole
// elements, in place on the caller's text.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kernel/loader/loader.h"
#include "kernel/symfiles/symfiles.h"
#include "kernel/symfiles/symfiles_internal.h"

namespace {

// Counted nesting stops here; deeper openings are skipped.
constexpr int COMMENT_LEVELS = 500;

// Returns the first character that is neither inside a comment nor one of the separators asked
// for, or the terminator. Slash-star comments nest, while an '@' comment runs to the next '@'. A
// comment left open ends at the terminator, so the result still points into the text.
char *scan(char *p, bool space, bool comma) {
    int level = 0;
    for (;;) {
        const char c = *p;
        if (c == '\0')
            return p;
        if (level > 0) {
            if (c == '/' && p[1] == '*') {
                if (level < COMMENT_LEVELS)
                    ++level;
                p += 2;
            } else if (c == '*' && p[1] == '/') {
                --level;
                p += 2;
            } else {
                ++p;
            }
            continue;
        }
        if (c == '/' && p[1] == '*') {
            level = 1;
            p += 2;
        } else if (c == '@') {
            ++p;
            while (*p != '\0' && *p != '@')
                ++p;
            if (*p == '@')
                ++p;
        } else if ((space && numtext_space(c)) || (comma && c == ',')) {
            ++p;
        } else {
            return p;
        }
    }
}

bool is_imaginary(const numtext_settings &s, char c) {
    // The terminator is ruled out first, because callers step over a matching character and would
    // otherwise leave the text.
    return c != '\0' && std::tolower(static_cast<unsigned char>(c)) == std::tolower(static_cast<unsigned char>(s.imaginary));
}

// A sign negates numbers; a not-a-number value (the missing value among
// them) passes unchanged.
double negate(double v) { return std::isnan(v) ? v : -v; }

int digit_value(char ch) {
    const int c = std::tolower(static_cast<unsigned char>(ch));
    // 99 lies above both bases in use, so one comparison with the base rejects non-digits and
    // digits that are too large.
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
}

// The digits after 0x or 0b as the C library's unsigned conversion reads
// them into a 32-bit unsigned value: white space and one sign first, in
// base 16 a second "0x", then digits that saturate at 4294967295; a '-'
// negates modulo 2^32 ("-1" is 4294967295). Without a digit the value is 0
// and the position stays where it was.
char *read_unsigned(char *p, int base, double *out) {
    char *q = p;
    while (numtext_space(*q))
        ++q;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-')
        ++q;
    // The second prefix is dropped when a hex digit follows it; otherwise its '0' is read as the
    // number and the position stops at the 'x'.
    if (base == 16 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && digit_value(q[2]) < 16)
        q += 2;
    if (digit_value(*q) >= base) {
        *out = 0;
        return p;
    }
    uint64_t v = 0;
    for (; digit_value(*q) < base; ++q) {
        v = v * uint64_t(base) + uint64_t(digit_value(*q));
        // Clamping on each digit keeps v at or below 2^32 before the next multiplication, so the
        // 64-bit product cannot wrap.
        if (v > 0xFFFFFFFFull)
            v = 0x100000000ull;  // stays above the limit, however many digits follow
    }
    // Saturation is tested before the sign: in base 16, "-100000000" gives 4294967295 and is not
    // negated.
    if (v > 0xFFFFFFFFull)
        *out = 4294967295.0;
    else
        *out = double(negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v));
    return q;
}

// A value: a quoted text, a 0x, 0b or 0v literal, or a number token.
char *parse_value(const numtext_settings &s, char *p, double *out) {
    // The characters between the quotes become the raw bytes of the double, padded with zero
    // bytes. Eight fit; a ninth, or a missing closing quote, fails with null. An escape fills one
    // byte, however many characters spell it.
    if (*p == '"') {
        char chars[8] = {};
        int n = 0;
        ++p;
        for (;;) {
            if (*p == '\0')
                return nullptr;
            if (*p == '"')
                break;
            if (n == 8)
                return nullptr;
            if (*p == '\\') {
                const char *q = p;
                chars[n++] = parse_escape_char(&q);
                p = const_cast<char *>(q);
            } else {
                chars[n++] = *p++;
            }
        }
        std::memcpy(out, chars, 8);
        return p + 1;
    }
    // The prefixes must be tested before the number token, which would read "0x1F" as 0 and stop
    // at the 'x'.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        return read_unsigned(p + 2, 16, out);
    if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B'))
        return read_unsigned(p + 2, 2, out);
    if (p[0] == '0' && (p[1] == 'v' || p[1] == 'V')) {
        const char *end = p + 2;
        *out = parse_hex_value(p + 2, &end);
        return const_cast<char *>(end);
    }
    return parse_number_token(s, p, out);
}

// The imaginary part from p (its optional sign first); the element is then
// complex with the given real part.
char *imaginary_part(const numtext_settings &s, char *p, double real, bool pair, double *re, double *im,
                     int *complex_flag) {
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    p = skip_space_and_comments(p);
    if (*p == '\0')
        return nullptr;
    double v;
    char *end = parse_value(s, p, &v);
    if (end == nullptr)
        return nullptr;
    if (negative)
        v = negate(v);
    // In the pair form the closing parenthesis ends the element and no imaginary character is
    // looked for. Outside it that character is optional: "1+2" gives real 1 and imaginary 2, just
    // as "1+2i" does.
    if (pair) {
        end = skip_space_and_comments(end);
        if (*end != ')')
            return nullptr;
        ++end;
    } else if (is_imaginary(s, *end)) {
        if (end[-1] != ' ')
            ++end;
    }
    *re = real;
    *im = v;
    *complex_flag = 1;
    return end;
}

}  // namespace

// A fixed set of six characters, so unlike isspace the result depends on no locale and a negative
// char is harmless.
bool numtext_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Measures the longest decimal number at p without converting it, and gives 0 when the mantissa
// has no digit. A leading '-' counts only if sign is set; a '+' is not accepted there.
size_t decimal_prefix(const char *p, bool sign) {
    size_t n = 0;
    if (sign && p[0] == '-')
        ++n;
    size_t digits = 0;
    while (p[n] >= '0' && p[n] <= '9')
        ++n, ++digits;
    if (p[n] == '.') {
        ++n;
        while (p[n] >= '0' && p[n] <= '9')
            ++n, ++digits;
    }
    if (digits == 0)
        return 0;
    if (p[n] == 'e' || p[n] == 'E') {
        size_t e = n + 1;
        if (p[e] == '+' || p[e] == '-')
            ++e;
        // The exponent belongs to the number only if it has a digit: "1.5e+" measures 3, "1.5e+2"
        // measures 6.
        if (p[e] >= '0' && p[e] <= '9') {
            while (p[e] >= '0' && p[e] <= '9')
                ++e;
            n = e;
        }
    }
    return n;
}

double convert_decimal(char *p, size_t n) {
    const char kept = p[n];
    // strtod has no length argument, so a terminator is put behind the n characters for the call
    // and the old character restored afterwards. Without it "0x10", measured as 1, would convert
    // as hexadecimal 16. The text must therefore be writable.
    p[n] = '\0';
    const double v = std::strtod(p, nullptr);
    p[n] = kept;
    return v;
}

numtext_settings numtext_settings_of(const workspace_state *ws) {
    numtext_settings s{'.', 'i'};
    // A null workspace or an unset character keeps the default; of the missing text, the first
    // character counts.
    if (ws != nullptr) {
        if (ws->missing_text[0] != '\0')
            s.missing = ws->missing_text[0];
        if (ws->complex_char != '\0')
            s.imaginary = ws->complex_char;
    }
    return s;
}

char *skip_comments(char *text) { return scan(text, false, false); }
char *skip_space_and_comments(char *text) { return scan(text, true, false); }
char *skip_separators(char *text) { return scan(text, true, true); }

char *parse_number_token(const numtext_settings &s, char *p, double *out) {
    p = skip_separators(p);
    const char c = *p;
    if (c == '.' || c == s.missing) {
        const char next = p[1];
        // The character means a missing value only when it stands alone, so ".5" goes on to the
        // decimal branch. In ".i" the position is left on the 'i' for the caller to take as the
        // imaginary mark.
        if (next == ' ' || next == ',' || next == '\t' || next == '\n' || next == '\r' || next == '}' ||
            next == '\0' || next == '@' || is_imaginary(s, next) || (next == '/' && p[2] == '*')) {
            *out = bits_to_double(MISSING_BITS);
            return p + 1;
        }
    }
    if ((c >= '0' && c <= '9') || c == '.') {
        const size_t n = decimal_prefix(p, false);
        // Reached by a '.' with no digit behind it that did not count as missing, such as ".x".
        if (n == 0)
            return nullptr;
        *out = convert_decimal(p, n);
        return p + n;
    }
    char chars[8] = {};
    size_t n = 0;
    while (*p != '\0' && *p != ' ' && *p != ',' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '@' &&
           !(p[0] == '/' && p[1] == '*')) {
        // Any other token is character data. Its first eight bytes are stored as the double's
        // bytes and the rest is consumed but dropped: "abcdefghij" keeps "abcdefgh".
        if (n < 8)
            chars[n] = *p;
        ++n;
        ++p;
    }
    std::memcpy(out, chars, 8);
    return p;
}

// Reads one element and returns the position behind it, or null on failure with the three outputs
// untouched. complex_flag is set for a complex element and not cleared for a real one, so one flag
// can gather the answer over many calls.
char *parse_element_token(const numtext_settings &s, char *p, double *re, double *im, int *complex_flag) {
    if (*p == '\0')
        return nullptr;
    bool pair = false;
    if (*p == '(') {
        pair = true;
        p = skip_space_and_comments(p + 1);
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        // A sign with white space behind it starts a purely imaginary
        // element.
        if (!pair && numtext_space(*skip_comments(p + 1)))
            return imaginary_part(s, p, 0.0, false, re, im, complex_flag);
        negative = *p == '-';
        ++p;
        if (pair)
            p = skip_space_and_comments(p);
    }
    double first;
    char *end = parse_value(s, p, &first);
    if (end == nullptr)
        return nullptr;
    if (negative)
        first = negate(first);
    // A value directly followed by the imaginary character has no real part: "-2i" gives real 0
    // and imaginary -2.
    if (!pair && is_imaginary(s, *end) && end[-1] != ' ') {
        *re = 0.0;
        *im = first;
        *complex_flag = 1;
        return end + 1;
    }
    if (pair) {
        char *q = skip_space_and_comments(end);
        if (*q != ',')
            return nullptr;
        q = skip_space_and_comments(q + 1);
        if (*q == '\0')
            return nullptr;
        return imaginary_part(s, q, first, true, re, im, complex_flag);
    }
    char *at = skip_space_and_comments(end);
    if (*at != '+' && *at != '-') {
        *re = first;
        *im = 0.0;
        return at;
    }
    // A blank before the sign and none after it: the sign starts the next
    // element.
    const char before = *skip_comments(end);
    // Both tests skip comments but not white space, so that a blank remains visible. "1 -2" yields
    // 1 and returns at the '-', while "1-2", "1 - 2" and "1- 2" each continue as one complex
    // element.
    const char after = *skip_comments(at + 1);
    if (numtext_space(before) && !numtext_space(after)) {
        *re = first;
        *im = 0.0;
        return at;
    }
    return imaginary_part(s, at, first, false, re, im, complex_flag);
}

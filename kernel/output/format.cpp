// Print format words: the printf formats built from them, classes and texts
// of special doubles, and the format statement.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kernel/workspace/workspace.h"
#include "kernel/output/output.h"

namespace {

// Builds formats by appending validated pieces; never past its buffer (a
// format's 20 bytes unless said otherwise).
struct format_text {
    char *out;
    size_t capacity;
    size_t length = 0;
    explicit format_text(char *o, size_t size = PRINT_FORMAT_SIZE) : out(o), capacity(size) { out[0] = '\0'; }
    void add(const char *piece) {
        // One byte is kept for the NUL, so 20 bytes hold at most 19 characters; a longer piece is
        // cut there without notice.
        for (; *piece != '\0' && length + 1 < capacity; ++piece)
            out[length++] = *piece;
        out[length] = '\0';
    }
    void add(char c) {
        const char piece[2] = {c, '\0'};
        add(piece);
    }
};

// The separator code sits in bits 7 to 9: word 0x103 gives (0x103 & 0x380) >> 7 = 2, a comma. Code
// 0 and codes 4 to 7 add nothing.
const char *separator_text(uint32_t word) {
    switch ((word & PF_SEPARATOR) >> PF_SEPARATOR_SHIFT) {
    case 1: return " ";
    case 2: return ",";
    case 3: return "\t";
    default: return "";
    }
}

// The imaginary unit as format text: a '%' must not start a conversion.
void add_unit(format_text &f, char unit) {
    if (unit == '%')
        f.add("%%");
    else if (unit != '\0')
        f.add(unit);
}

constexpr char CONVERSION_LETTERS[8] = {'\0', 'g', 'g', 'e', 'f', 'G', 'G', 'E'};

}  // namespace

// Text conversions take only the '-' flag: blank, '+', '#' and '0' have no
// meaning for strings, and a field pads with blanks either way.
void make_print_formats(const workspace_state *ws, uint32_t word, int complex, char number[20],
                        char character[20], char text[20], char imag_number[20], char imag_text[20]) {
    const uint32_t conversion = word & PF_CONVERSION;
    const char *separator = separator_text(word);
    const bool left = (word & PF_LEFT) != 0;
    format_text n(number), c(character), t(text), in(imag_number), it(imag_text);
    const char *text_flags = left ? "-" : "";
    // Without a conversion only the two string formats are built; the number format and both
    // imaginary ones stay the empty strings their constructors made.
    if (conversion == 0) {
        c.add("%"), c.add(text_flags), c.add("*.*s"), c.add(separator);
        t.add("%"), t.add(text_flags), t.add("*s"), t.add(separator);
        return;
    }
    // At most "- +#0" collects here, five characters in eight bytes. In printf '+' overrides the
    // blank flag and '-' overrides '0', so the pieces need no check for clashes.
    char flags[8] = "";
    format_text fl(flags, sizeof flags);
    if (left)
        fl.add("- ");
    if ((word & PF_SIGN) != 0)
        fl.add("+");
    if (conversion == 2 || conversion == 6)
        fl.add("#");
    if ((word & PF_ZERO_WHOLE) != 0)
        fl.add("0");
    // Codes 8 to 15 name no conversion; they print as 'g' rather than
    // leave a format without one.
    const char letter = conversion < 8 ? CONVERSION_LETTERS[conversion] : 'g';
    const char unit = ws != nullptr ? ws->complex_char : 'i';

    n.add("%"), n.add(flags), n.add("*.*"), n.add(letter);
    in.add("%"), in.add(flags), in.add("*.*"), in.add(letter);
    t.add("%"), t.add(text_flags), t.add("*s");
    it.add("%"), it.add(text_flags), it.add("*s");
    c.add("%"), c.add(text_flags), c.add("*.*s"), c.add(separator);
    // A complex element prints as two fields, so the separator goes only after the unit of the
    // second. Word 0x103 with unit 'i' gives "%*.*e" and "%*.*ei,"; a real element gets "%*.*e,".
    if (complex != 0) {
        add_unit(in, unit);
        add_unit(it, unit);
    } else {
        n.add(separator);
        t.add(separator);
    }
    in.add(separator);
    it.add(separator);
}

// The conversion code is ignored: the letter is 'f' whatever the word says. Word 0x160 gives
// "%+0*.*f,".
void make_fixed_format(uint32_t word, char out[20]) {
    format_text f(out);
    f.add("%");
    if ((word & PF_LEFT) != 0)
        f.add("- ");
    if ((word & PF_SIGN) != 0)
        f.add("+");
    if ((word & PF_ZERO_WHOLE) != 0)
        f.add("0");
    f.add("*.*f");
    f.add(separator_text(word));
}

// Takes the sign off a number whose printed digits are all zero, putting fill in its place so that
// the width stays: "-0.00" with a blank becomes " 0.00". One digit from 1 to 9 leaves the text
// alone.
void unsign_zero(char *text, char fill) {
    for (const char *p = text; *p != '\0'; ++p)
        if (*p >= '1' && *p <= '9')
            return;
    for (char *p = text; *p != '\0'; ++p) {
        // Stopping at the first digit keeps an exponent's sign, as in "0.0e+00".
        if (*p >= '0' && *p <= '9')
            return;
        if (*p == '+' || *p == '-') {
            *p = fill;
            return;
        }
    }
}

int classify_double(const double *value) {
    const uint64_t bits = double_to_bits(*value);
    const int sign = (bits >> 63) != 0 ? -1 : 1;
    const uint32_t exponent = uint32_t(bits >> 52) & 0x7ff;
    const uint64_t mantissa = bits & 0xFFFFFFFFFFFFFull;
    if (exponent == 0x7ff) {
        // One set bit among the top four of the mantissa makes it a missing value, whatever the
        // sign: 0x7FF8000000000000 gives -1, while 0x7FF0000000000001 gives 5.
        if ((mantissa >> 48) != 0)
            return -1;
        return mantissa == 0 ? 7 * sign : 5 * sign;
    }
    if (exponent == 0)
        return mantissa == 0 ? 0 : 9 * sign;
    return 2 * sign;
}

namespace {

// missing_text may fill all 8 characters without a NUL, so the copy stops there and ends the text
// itself.
void missing_text_of(const workspace_state *ws, char out[9]) {
    size_t n = 0;
    while (n < 8 && ws->missing_text[n] != '\0') {
        out[n] = ws->missing_text[n];
        ++n;
    }
    out[n] = '\0';
}

}  // namespace

int special_value_text(const workspace_state *ws, double element, double *number, char *buffer, size_t size,
                       int width, const char *text_format) {
    const int cls = classify_double(&element);
    const char *text;
    char missing[9];
    switch (cls) {
    case 0: *number = 0.0; return 0;
    case 2:
    case -2: *number = element; return 0;
    case -1: missing_text_of(ws, missing), text = missing; break;
    case 5: text = "+NAN"; break;
    case -5: text = "-NAN"; break;
    case 7: text = "+INF"; break;
    case -7: text = "-INF"; break;
    case 9: text = "+DEN"; break;
    default: text = "-DEN"; break;
    }
    // text_format must take one int width and one string, as "%*s" does; a "*.*" format would take
    // the text for its precision.
    std::snprintf(buffer, size, text_format, width, text);
    return 1;
}

int format_missing_element(const workspace_state *ws, double element, char *buffer, size_t size, int width,
                           const char *text_format) {
    // Infinities, denormals and the other NaNs return 0 here and leave buffer untouched.
    if (classify_double(&element) != -1)
        return 0;
    char missing[9];
    missing_text_of(ws, missing);
    std::snprintf(buffer, size, text_format, width, missing);
    return 1;
}

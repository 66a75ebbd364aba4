// Numbers to texts with formats: ftos and ftostrc against C's printf on
// glibc with the same conversion written out here, the missing-value
// texts, signed zeros, and the formats both refuse.
#include <cstdio>

#include "tests/strings/strings_fixture.h"

using namespace strings_test;

namespace {

// A format with one conversion simply ignores b, as C allows surplus arguments. Both arguments are
// doubles, so the formats passed here must use floating-point conversions only.
std::string cprintf(const char *format, double a, double b = 0) {
    // snprintf cuts longer texts to fit this buffer without failing, so the expected values for
    // fields 3000 wide are built with repeat instead.
    char text[512];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

void signed_zeros_off(workspace_state *ws) { ws->signed_zeros = 0; }
// The three bytes copied are "N", "A" and the terminating NUL, which ends the new text whatever
// the field held before.
void missing_as_na(workspace_state *ws) { std::memcpy(ws->missing_text, "NA\0", 3); }

// ftos takes width and decimals as operands of their own, so "%lf" with 8 and 3 prints like
// "%8.3f", and digits written into the conversion are refused. Without a percent sign, a bare "lf"
// still counts as the conversion. "%%" stays two characters here, whereas ftostrc prints it as
// one, as printf does.
TEST(Format, Ftos) {
    // Missing values and infinities are set right in the field: width 4 gives three blanks and a
    // dot. For a complex x the sign of the imaginary part goes into the text between the parts, so
    // -2 turns the "+" of "%lf + %lfi" into "-". Two-element widths and decimals serve the real
    // part first: {5, 1} with {1, 0} gives "  1.0 + 2i".
    check_all({
        {"%*.*lf", OPC_intr_ftos, {{S(3.14159)}, {Str("%*.*lf")}, {S(1)}, {S(2)}}, 0, string(cprintf("%1.2f", 3.14159))},
        {"prefix and rest", OPC_intr_ftos, {{S(-2.5)}, {Str("x = %lf units")}, {S(8)}, {S(3)}}, 0,
         string(cprintf("x = %8.3f units", -2.5))},
        {"flags", OPC_intr_ftos, {{S(42)}, {Str("[%-+lf]")}, {S(9)}, {S(1)}}, 0, string(cprintf("[%-+9.1f]", 42))},
        {"e conversion", OPC_intr_ftos, {{S(12345.678)}, {Str("%le")}, {S(1)}, {S(3)}}, 0, string(cprintf("%1.3e", 12345.678))},
        {"no percent: the letter", OPC_intr_ftos, {{S(1.5)}, {Str("lf")}, {S(6)}, {S(2)}}, 0, string(cprintf("%6.2f", 1.5))},
        {"%% stays as it stands", OPC_intr_ftos, {{S(50)}, {Str("%lf%%")}, {S(1)}, {S(0)}}, 0, string("50%%")},
        {"missing", OPC_intr_ftos, {{S(MISSING)}, {Str("%lf")}, {S(1)}, {S(2)}}, 0, string(".")},
        {"missing in a field", OPC_intr_ftos, {{S(MISSING)}, {Str("%lf")}, {S(4)}, {S(2)}}, 0, string("   .")},
        {"infinity", OPC_intr_ftos, {{S(-INF)}, {Str("%lf")}, {S(6)}, {S(2)}}, 0, string("  -INF")},
        {"complex", OPC_intr_ftos, {{Z(1, 1, {1}, {-2})}, {Str("%lf")}, {S(1)}, {S(2)}}, 0, string("1.00 - 2.00i")},
        {"complex, two widths", OPC_intr_ftos, {{Z(1, 1, {1}, {2})}, {Str("%lf")}, {M(1, 2, {5, 1})}, {M(1, 2, {1, 0})}}, 0,
         string("  1.0 + 2i")},
        {"two conversions", OPC_intr_ftos, {{Z(1, 1, {1}, {-2})}, {Str("%lf + %lfi")}, {S(1)}, {S(2)}}, 0,
         string("1.00 - 2.00i")},
        {"characters", OPC_intr_ftos, {{S(chars8("abc"))}, {Str("<%s>")}, {S(5)}, {S(0)}}, 0, string("<  abc>")},
        {"a wide field", OPC_intr_ftos, {{S(1)}, {Str("%lf")}, {S(3000)}, {S(1)}}, 0, string(repeat(' ', 2997) + "1.0")},
        {"digits in the conversion", OPC_intr_ftos, {{S(1)}, {Str("%5.2f")}, {S(1)}, {S(2)}}, ERR_FORMAT_STRING, {}},
        {"no conversion", OPC_intr_ftos, {{S(1)}, {Str("abc")}, {S(1)}, {S(2)}}, ERR_FORMAT_STRING, {}},
        {"%ls", OPC_intr_ftos, {{S(1)}, {Str("%ls")}, {S(1)}, {S(2)}}, ERR_FORMAT_STRING, {}},
        {"a bad second conversion", OPC_intr_ftos, {{S(1)}, {Str("%lf %5d")}, {S(1)}, {S(2)}}, ERR_FORMAT_STRING, {}},
        {"not 1x1", OPC_intr_ftos, {{M(1, 2, {1, 2})}, {Str("%lf")}, {S(1)}, {S(2)}}, ERR_NOT_SCALAR, {}},
        {"a string x", OPC_intr_ftos, {{Str("1")}, {Str("%lf")}, {S(1)}, {S(2)}}, ERR_TYPE_MISMATCH, {}},
    });
    // At two decimals -0.001 rounds to a negative zero. With the flag off a blank takes the place
    // of the minus, so the result has five characters although the width is 1.
    check_with({"signed zeros off", OPC_intr_ftos, {{S(-0.001)}, {Str("%lf")}, {S(1)}, {S(2)}}, signed_zeros_off, 0,
                string(" 0.00")});
    // The sign of the imaginary part is the separator, so here the lost minus becomes a plus and
    // no blank is added.
    check_with({"signed zeros off, imaginary", OPC_intr_ftos, {{Z(1, 1, {1}, {-0.001})}, {Str("%lf")}, {S(1)}, {S(2)}},
                signed_zeros_off, 0, string("1.00 + 0.00i")});
}

// ftostrc passes flags, width and precision through as written, which lets most expected values
// come from the C library with the same format.
TEST(Format, Ftostrc) {
    // The values are listed by rows, so column 1 holds 1.5 and 1e10, and column 2 holds -2.25 and
    // 0.000125.
    const Value x = M(2, 2, {1.5, -2.25, 1e10, 0.000125});
    // The first format serves column 1 and the second column 2. The counts must agree: three
    // formats for two columns are refused.
    const Value fmt2 = SA(1, 2, {"%8.3f", "[%-10.2e]"});
    // The missing-value text fills the field like a number would: "%8.2f" puts seven blanks before
    // the dot, and the "-" flag puts them after it. A real element takes exactly one conversion,
    // while a complex one may use two, its real part first. Conversions that do not take a double,
    // such as %s, %n and %p, are refused, as is a star, which would need an extra argument. The
    // long format is "%f" plus 1022 characters, 1024 in all, and is refused for its length.
    check_all({
        {"one format", OPC_intr_ftostrc, {{x}, {Str("%8.3lf")}}, 0,
         strings(2, 2,
                 {cprintf("%8.3f", 1.5), cprintf("%8.3f", -2.25), cprintf("%8.3f", 1e10),
                  cprintf("%8.3f", 0.000125)})},
        {"a format per column", OPC_intr_ftostrc, {{x}, {fmt2}}, 0,
         strings(2, 2,
                 {cprintf("%8.3f", 1.5), cprintf("[%-10.2e]", -2.25), cprintf("%8.3f", 1e10),
                  cprintf("[%-10.2e]", 0.000125)})},
        {"flags and g", OPC_intr_ftostrc, {{S(-0.5)}, {Str("%+#012.4G%%")}}, 0, strings(1, 1, {cprintf("%+#012.4G%%", -0.5)})},
        {"complex", OPC_intr_ftostrc, {{Z(1, 1, {1}, {2})}, {Str("%.1f%+.1fi")}}, 0,
         strings(1, 1, {cprintf("%.1f%+.1fi", 1, 2)})},
        {"missing, right", OPC_intr_ftostrc, {{M(1, 2, {MISSING, 1})}, {Str("%8.2f")}}, 0,
         strings(1, 2, {"       .", cprintf("%8.2f", 1)})},
        {"missing, left", OPC_intr_ftostrc, {{S(MISSING)}, {Str("%-8.2f")}}, 0, strings(1, 1, {".       "})},
        {"missing inside text", OPC_intr_ftostrc, {{S(MISSING)}, {Str("<%6.1f>")}}, 0, strings(1, 1, {"<   .   "})},
        {"a wide field", OPC_intr_ftostrc, {{S(1)}, {Str("%3000.1f")}}, 0, strings(1, 1, {repeat(' ', 2997) + "1.0"})},
        {"three formats for two columns", OPC_intr_ftostrc, {{x}, {SA(1, 3, {"%f", "%f", "%f"})}}, ERR_FORMAT_SIZE, {}},
        {"%s", OPC_intr_ftostrc, {{S(1)}, {Str("%s")}}, ERR_FORMAT_STRING, {}},
        {"%n", OPC_intr_ftostrc, {{S(1)}, {Str("%f%n")}}, ERR_FORMAT_STRING, {}},
        {"%p", OPC_intr_ftostrc, {{S(1)}, {Str("%p")}}, ERR_FORMAT_STRING, {}},
        {"a star", OPC_intr_ftostrc, {{S(1)}, {Str("%*f")}}, ERR_FORMAT_STRING, {}},
        {"two conversions for a real element", OPC_intr_ftostrc, {{S(1)}, {Str("%f %f")}}, ERR_FORMAT_STRING, {}},
        {"three for a complex one", OPC_intr_ftostrc, {{Z(1, 1, {1}, {2})}, {Str("%f%f%f")}}, ERR_FORMAT_STRING, {}},
        {"no conversion", OPC_intr_ftostrc, {{S(1)}, {Str("abc")}}, ERR_FORMAT_STRING, {}},
        {"a format of 1024 characters", OPC_intr_ftostrc, {{S(1)}, {Str("%f" + repeat('x', 1022))}}, ERR_FORMAT_STRING,
         {}},
        {"a string x", OPC_intr_ftostrc, {{Str("1")}, {Str("%f")}}, ERR_TYPE_MISMATCH, {}},
        {"a number format", OPC_intr_ftostrc, {{S(1)}, {S(1)}}, ERR_TYPE_MISMATCH, {}},
    });
    // The replacement text has two characters, so a width of 6 leaves four blanks in front; the
    // padding follows the length of the text in use.
    check_with({"the missing-value text", OPC_intr_ftostrc, {{S(MISSING)}, {Str("%6.2f")}}, missing_as_na, 0,
                strings(1, 1, {"    NA"})});
}

}  // namespace

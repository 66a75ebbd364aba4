// Text helpers: hexadecimal element values, reversing, blanks and escapes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/include/matdesc.h"
#include "kernel/loader/loader.h"

namespace {

TEST(TextHelpers, HexValueIsTheElementsBitPattern) {
    struct {
        const char *text;
        uint64_t bits;
        size_t consumed;
    } cases[] = {
        {"3FF0000000000000", 0x3FF0000000000000ull, 16},  // 1.0
        {"1", 1, 1},                                      // smallest subnormal
        {"abc", 0xabc, 3},                                // odd count: a 0 in front
        {"C00000000000000012", 0xC000000000000000ull, 16},  // seventeenth digit left
        {"7fffffff00000000 x", 0x7fffffff00000000ull, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *end = nullptr;
        // Bits are compared because 7fffffff00000000 is a NaN, which would not equal even itself
        // as a double.
        EXPECT_EQ(double_to_bits(parse_hex_value(c.text, &end)), c.bits);
        EXPECT_EQ(size_t(end - c.text), c.consumed);
    }
    // With no hexadecimal digit at the start the value is 0 and end stays on the first character,
    // which is how a caller can tell this from a parsed zero.
    const char *text = "xyz";
    const char *end = text;
    EXPECT_EQ(double_to_bits(parse_hex_value(text, &end)), 0u);
    EXPECT_EQ(end, text);
    EXPECT_EQ(parse_hex_value("3FF0000000000000", nullptr), 1.0);
}

TEST(TextHelpers, ReverseAndSkipSpaces) {
    for (const char *s : {"", "a", "abc", "abcd"}) {
        std::string copy = s;
        // The expected string is built first, because str_reverse is handed copy's own writable
        // buffer.
        std::string expect(copy.rbegin(), copy.rend());
        EXPECT_EQ(std::string(str_reverse(copy.data())), expect);
    }
    const char *text = "   \tx";
    EXPECT_EQ(skip_spaces(text), text + 3);  // stops at the tab
}

TEST(TextHelpers, EscapeSequences) {
    // A number is decimal and takes at most three digits: \065 is 65, 'A', and \0651 leaves its
    // last 1 unread. Values wrap at 256, so \321 is 321 - 256 = 65, 'A' again. An unknown letter
    // such as x stands for itself.
    struct {
        const char *text;
        char result;
        size_t consumed;
    } cases[] = {
        {"\\\"", '"', 2},  {"\\b", 8, 2},     {"\\E", 27, 2},   {"\\f", 12, 2},
        {"\\G", 7, 2},     {"\\l", 10, 2},    {"\\N", 10, 2},   {"\\n", 10, 2},
        {"\\R", 13, 2},    {"\\t", 9, 2},     {"\\\\", '\\', 2}, {"\\x", 'x', 2},
        {"\\065", 'A', 4}, {"\\0651", 'A', 4}, {"\\9", 9, 2},    {"\\321", char(321 % 256), 4},
        {"\\", '\\', 1},  // a backslash at the very end stays inside the text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *cursor = c.text;
        EXPECT_EQ(parse_escape_char(&cursor), c.result);
        // For the lone backslash the cursor moves by 1 only and so rests on the terminator, not
        // past it.
        EXPECT_EQ(size_t(cursor - c.text), c.consumed);
    }
}

}  // namespace

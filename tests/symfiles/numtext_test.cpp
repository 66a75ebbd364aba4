// The number-text parser as a table: separators and comments, the sign
// rules that depend on blanks, pairs, missing values, text tokens and the
// literal forms. Expected values are worked out by hand from the grammar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/include/matdesc.h"
#include "kernel/symfiles/symfiles.h"

namespace {

const numtext_settings DEFAULTS{'.', 'i'};

struct element {
    double re, im;
    bool complex;
};

// Every element of the text read as a list, and how many characters were
// left at the first bad element.
struct parsed {
    std::vector<element> elements;
    std::string rest;
};

parsed read_list(const std::string &text, const numtext_settings &s = DEFAULTS) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    parsed out;
    char *p = skip_separators(buffer.data());
    while (*p != '\0') {
        double re = 0, im = 0;
        int complex_flag = 0;
        char *next = parse_element_token(s, p, &re, &im, &complex_flag);
        if (next == nullptr)
            break;
        out.elements.push_back({re, im, complex_flag != 0});
        p = skip_separators(next);
    }
    out.rest = p;
    EXPECT_EQ(std::string(buffer.data()), text) << "the text must come back unchanged";
    return out;
}

double chars(const char *text) {
    char b[8] = {};
    std::strncpy(b, text, 8);
    double d;
    std::memcpy(&d, b, 8);
    return d;
}

const double MISSING = bits_to_double(MISSING_BITS);
const element R(double x) { return {x, 0, false}; }
const element C(double x, double y) { return {x, y, true}; }

bool same(double a, double b) { return double_to_bits(a) == double_to_bits(b); }

struct Case {
    const char *text;
    std::vector<element> want;
    const char *rest;  // left at the first bad element
};

TEST(NumberText, ElementsFollowTheBlankSensitiveRules) {
    const std::vector<Case> cases = {
        {"1 2 3", {R(1), R(2), R(3)}, ""},
        {"1,2,,3", {R(1), R(2), R(3)}, ""},
        {"1 - 2", {C(1, -2)}, ""},            // blanks on both sides: imaginary part
        {"1 -2", {R(1), R(-2)}, ""},          // blank only before: two elements
        {"1-2", {C(1, -2)}, ""},              // no blank: imaginary part
        {"1-2i 5", {C(1, -2), R(5)}, ""},
        {"1 + 2i", {C(1, 2)}, ""},
        {"3i", {C(0, 3)}, ""},
        {"3I", {C(0, 3)}, ""},
        {"- 3", {C(0, -3)}, ""},              // a sign with a blank behind it
        {"(1, 2)", {C(1, 2)}, ""},
        {"( -1 , - 2 )", {C(-1, -2)}, ""},
        {"(1 2)", {}, "(1 2)"},
        {"(1, 2", {}, "(1, 2"},
        {"(1i, 2)", {}, "(1i, 2)"},
        {"(1, 2i)", {}, "(1, 2i)"},
        {"(1,", {}, "(1,"},
        {"1 -", {R(1), R(-0.0)}, ""},
        {"4 + ", {}, "4 + "},
        {". 1", {R(MISSING), R(1)}, ""},
        {".,1", {R(MISSING), R(1)}, ""},
        {".}", {R(MISSING), R(chars("}"))}, ""},
        {".i", {C(0, MISSING)}, ""},  // the missing value with the imaginary letter
        {".@c@ 2", {R(MISSING), R(2)}, ""},
        {"./*c*/ 2", {R(MISSING), R(2)}, ""},
        {".", {R(MISSING)}, ""},
        {".5", {R(0.5)}, ""},
        {".x", {}, ".x"},
        {"-.", {R(MISSING)}, ""},  // a negated missing value stays missing
        {"1e3 2.5E-1", {R(1000), R(0.25)}, ""},
        {"1e", {R(1), R(chars("e"))}, ""},
        {"1e400", {R(HUGE_VAL)}, ""},
        {"0x1F 0b101", {R(31), R(5)}, ""},
        {"0x", {R(0)}, ""},
        {"0x1FFFFFFFF", {R(4294967295.0)}, ""},
        // The digits are read as C's strtoul reads them into 32 bits (glibc
        // strtoul(" 5", 0, 16) and the like, truncated): blanks and a sign
        // first, a second 0x in base 16; "-1" wraps to 2^32 - 1.
        {"0x 5", {R(5)}, ""},
        {"0x+5", {R(5)}, ""},
        {"0x0x5", {R(5)}, ""},
        {"0X-1", {R(4294967295.0)}, ""},
        {"0x-5 1", {R(4294967291.0), R(1)}, ""},
        {"0x-1FFFFFFFF", {R(4294967295.0)}, ""},
        {"0b -101", {R(4294967291.0)}, ""},
        {"0b0b1", {R(0), R(chars("b1"))}, ""},  // no second prefix in base 2
        {"0x -", {R(0), R(-0.0)}, ""},          // no digit: 0, and the sign is read again
        {"0v3FF0000000000000", {R(1.0)}, ""},
        {"0v1", {R(bits_to_double(1))}, ""},
        {"abc", {R(chars("abc"))}, ""},
        {"abcdefghij 1", {R(chars("abcdefgh")), R(1)}, ""},
        {"a)b(", {R(chars("a)b("))}, ""},
        {"\"12345678\"", {R(chars("12345678"))}, ""},
        {"\"123456789\"", {}, "\"123456789\""},
        {"\"a\\nb\"", {R(chars("a\nb"))}, ""},
        {"\"\\65\\66\"", {R(chars("AB"))}, ""},
        {"\"open", {}, "\"open"},
        {"1 /* 2 /* 3 */ 4 */ 5", {R(1), R(5)}, ""},
        {"1 @ 2 @ 3", {R(1), R(3)}, ""},
        {"1 /* open", {R(1)}, ""},
        {"1 @ open", {R(1)}, ""},
        {"", {}, ""},
    };
    for (const Case &c : cases) {
        const parsed got = read_list(c.text);
        ASSERT_EQ(got.elements.size(), c.want.size()) << c.text;
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_TRUE(same(got.elements[i].re, c.want[i].re)) << c.text << " element " << i << " real "
                                                               << got.elements[i].re;
            EXPECT_TRUE(same(got.elements[i].im, c.want[i].im)) << c.text << " element " << i << " imaginary "
                                                               << got.elements[i].im;
            EXPECT_EQ(got.elements[i].complex, c.want[i].complex) << c.text << " element " << i;
        }
        EXPECT_EQ(got.rest, c.rest) << c.text;
    }
}

TEST(NumberText, TheComplexFlagStaysOnceSet) {
    char text[] = "1+2i 3";
    double re = 0, im = 0;
    int flag = 0;
    char *p = parse_element_token(DEFAULTS, text, &re, &im, &flag);
    ASSERT_NE(p, nullptr);
    p = skip_separators(p);
    ASSERT_NE(parse_element_token(DEFAULTS, p, &re, &im, &flag), nullptr);
    EXPECT_EQ(re, 3);
    EXPECT_EQ(im, 0);
    EXPECT_EQ(flag, 1);
}

TEST(NumberText, SettingsNameTheMissingCharacterAndTheImaginaryLetter) {
    const numtext_settings s{'?', 'j'};
    const parsed got = read_list("? 2j .", s);
    ASSERT_EQ(got.elements.size(), 3u);
    EXPECT_TRUE(same(got.elements[0].re, MISSING));
    EXPECT_TRUE(got.elements[1].complex);
    EXPECT_EQ(got.elements[1].im, 2);
    EXPECT_TRUE(same(got.elements[2].re, MISSING));
}

TEST(NumberText, CommentsNestUpTo500Levels) {
    // 501 openings and 501 closings: the 501st opening is not counted, so
    // the last closing stands outside every comment.
    std::string text;
    for (int i = 0; i < 501; ++i)
        text += "/*";
    for (int i = 0; i < 501; ++i)
        text += "*/";
    std::vector<char> b(text.begin(), text.end());
    b.push_back('\0');
    const char *at = skip_comments(b.data());
    EXPECT_EQ(size_t(at - b.data()), text.size() - 2);
    // 500 of each close completely.
    std::string even;
    for (int i = 0; i < 500; ++i)
        even += "/*";
    for (int i = 0; i < 500; ++i)
        even += "*/";
    even += "7";
    std::vector<char> e(even.begin(), even.end());
    e.push_back('\0');
    EXPECT_EQ(*skip_separators(e.data()), '7');
}

TEST(NumberText, UnclosedCommentsRunToTheEnd) {
    for (const char *text : {"/* 1 2", "@ 1 2", "/* /* */ 3", " , @"}) {
        std::vector<char> b(text, text + std::strlen(text) + 1);
        EXPECT_EQ(*skip_separators(b.data()), '\0') << text;
    }
}

TEST(NumberText, NumberTokensStopBeforeWhatFollows) {
    char text[] = "12abc";
    double v = 0;
    char *p = parse_number_token(DEFAULTS, text, &v);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(v, 12);
    EXPECT_STREQ(p, "abc");
    char bad[] = ".e";
    double untouched = 5;
    EXPECT_EQ(parse_number_token(DEFAULTS, bad, &untouched), nullptr);
    EXPECT_EQ(untouched, 5);
}

}  // namespace

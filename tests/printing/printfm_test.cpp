// printfm: formatted matrix printing compared byte for byte with C's printf
// under the same flags, widths and precisions; format text errors.
#include <cmath>

#include "tests/printing/output_fixture.h"

namespace output_test {
namespace {

// Format text as the character data of an element.
double chars(const std::string &text) {
    double d = 0;
    std::memcpy(&d, text.data(), text.size() < 8 ? text.size() : 8);
    return d;
}

class PrintfmTest : public OutputFixture {
protected:
    void TearDown() override {
        drop_result();
        OutputFixture::TearDown();
    }
    // The 1 x 1 result of the last call belongs to the test.
    void drop_result() {
        if (md_type(stack[1].flags) == TYPE_MATRIX && md_state(stack[1].flags) == STATE_TEMP) plat_free(stack[1].data);
        stack[1] = matdesc{};
    }
    int32_t printfm(matdesc x, matdesc mask, matdesc format) {
        drop_result();
        mxb::Code code;
        code.op(OPC_intr_printfm);
        return run(intr_printfm, code, push({x, mask, format}));
    }
    // The result left in place of x (printfm returns the top, 1).
    double result() const { return stack[1].data != nullptr ? stack[1].data[0] : NAN; }
};

TEST_F(PrintfmTest, OneRowFormatAppliesToEveryColumn) {
    const std::vector<double> v = {1.5, -2.25, 1e-5, 12345.678};
    EXPECT_EQ(printfm(matrix(2, 2, v), matrix(1, 1, {1}), matrix(1, 3, {chars("%-f"), 10, 3})), 1);
    EXPECT_EQ(hooks().out, fmt("%-*.*f%-*.*f\n%-*.*f%-*.*f\n", 10, 3, v[0], 10, 3, v[1], 10, 3, v[2], 10, 3, v[3]));
    EXPECT_EQ(result(), 1.0);
}

TEST_F(PrintfmTest, FormatPerColumnWithPrefixAndSuffix) {
    const matdesc format = matrix(2, 3, {chars("<%+e>"), 12, 2, chars("x=%#G;"), 9, 4});
    EXPECT_EQ(printfm(matrix(1, 2, {-31.25, 0.5}), matrix(1, 2, {1, 1}), format), 1);
    EXPECT_EQ(hooks().out, "<" + fmt("%+*.*e", 12, 2, -31.25) + ">" + "x=" + fmt("%#*.*G", 9, 4, 0.5) + ";");
}

TEST_F(PrintfmTest, MaskZeroPrintsCharacters) {
    // Column 1 as characters under "%*.*s", column 2 as a number.
    const matdesc format = matrix(2, 3, {chars("%s"), 6, 4, chars("%f"), 8, 2});
    EXPECT_EQ(printfm(matrix(2, 2, {chars("abcdef"), 1.25, chars("xy"), 2.5}), matrix(1, 2, {0, 1}), format), 1);
    EXPECT_EQ(hooks().out, fmt("%*.*s%*.*f\n%*.*s%*.*f\n", 6, 4, "abcdef", 8, 2, 1.25, 6, 4, "xy", 8, 2, 2.5));
    // With a numeric letter and '-', characters go out left-justified.
    hooks() = captured{};
    EXPECT_EQ(printfm(matrix(1, 1, {chars("ab")}), matrix(1, 1, {0}), matrix(1, 3, {chars("%-g"), 5, 5})), 1);
    EXPECT_EQ(hooks().out, fmt("%-*.*s", 5, 5, "ab"));
}

TEST_F(PrintfmTest, PercentPairsStayInThePrefixAndWidthZeroMeansOne) {
    // The prefix is written as it stands: "%%" comes out doubled.
    EXPECT_EQ(printfm(matrix(1, 1, {7}), matrix(1, 1, {1}), matrix(1, 3, {chars("%%%f"), 0, 1})), 1);
    EXPECT_EQ(hooks().out, "%%" + fmt("%*.*f", 1, 1, 7.0));
    hooks() = captured{};
    // Without '%': the flags before the letter (here a blank and '-')
    // start the conversion.
    EXPECT_EQ(printfm(matrix(1, 1, {3}), matrix(1, 1, {1}), matrix(1, 3, {chars("v: -e"), -4, 2})), 1);
    EXPECT_EQ(hooks().out, "v:" + fmt("% -*.*e", 1, 2, 3.0));
}

TEST_F(PrintfmTest, InvalidFormatsReport177) {
    const char *texts[] = {"%d", "%ls", "%5f", "abc", "%", "%-+x"};
    for (const char *t : texts) {
        hooks() = captured{};
        es->error_count = 0;  // a run writes three reports at most
        EXPECT_EQ(printfm(matrix(1, 1, {1}), matrix(1, 1, {1}), matrix(1, 3, {chars(t), 5, 1})), -1) << t;
        EXPECT_NE(hooks().err.find("Invalid format string"), std::string::npos) << t;
        EXPECT_EQ(hooks().out, "") << t;
    }
    // A character conversion for a numeric element.
    hooks() = captured{};
    es->error_count = 0;
    EXPECT_EQ(printfm(matrix(1, 1, {1}), matrix(1, 1, {1}), matrix(1, 3, {chars("%s"), 5, 1})), -1);
    EXPECT_NE(hooks().err.find("Invalid format string"), std::string::npos);
}

TEST_F(PrintfmTest, ArgumentErrors) {
    struct error_case {
        matdesc x, mask, format;
        int32_t number;
    } cases[] = {
        {matrix(1, 3, {1, 2, 3}), matrix(1, 1, {1}), matrix(2, 3, {chars("%f"), 5, 1, chars("%f"), 5, 1}), 163},
        {matrix(1, 1, {1}), matrix(1, 1, {1}), matrix(1, 2, {chars("%f"), 5}), 163},
        {matrix(1, 1, {1}), matrix(1, 2, {1, 1}), matrix(1, 3, {chars("%f"), 5, 1}), 164},
        {string("ab"), matrix(1, 1, {1}), matrix(1, 3, {chars("%f"), 5, 1}), 165},
    };
    for (error_case &c : cases) {
        EXPECT_EQ(printfm(c.x, c.mask, c.format), -c.number);
        EXPECT_EQ(hooks().out, "");
    }
    mxb::Code code;
    code.op(OPC_intr_printfm);
    EXPECT_EQ(run(intr_printfm, code, push({matrix(1, 1, {1}), matrix(1, 1, {1})})), -105);
}

TEST_F(PrintfmTest, SpecialAndComplexValues) {
    const matdesc format = matrix(1, 3, {chars("%f"), 6, 1});
    EXPECT_EQ(printfm(matrix(1, 2, {INFINITY, -0.0}), matrix(1, 1, {1}), format), 1);
    EXPECT_EQ(hooks().out, fmt("%*s", 6, "+INF") + fmt("%*.*f", 6, 1, 0.0));
    hooks() = captured{};
    // Complex: the imaginary part three positions after the real text, by
    // its sign, with the imaginary unit.
    EXPECT_EQ(printfm(matrix(1, 2, {1.5, 2}, {-0.25, 0}), matrix(1, 1, {1}), matrix(1, 3, {chars("%f"), 6, 2})), 1);
    EXPECT_EQ(hooks().out, fmt("%*.*f", 6, 2, 1.5) + " - " + fmt("%*.*fi", 6, 2, 0.25) + fmt("%*.*f", 6, 2, 2.0) +
                               std::string(6 + 4, ' '));
}

TEST_F(PrintfmTest, ScreenOffPrintsNothingAndReturnsOne) {
    ws->screen = 0;
    // Not even the format is looked at.
    EXPECT_EQ(printfm(matrix(1, 1, {1}), matrix(1, 1, {1}), matrix(1, 3, {chars("%d"), 5, 1})), 1);
    EXPECT_EQ(hooks().out, "");
    EXPECT_EQ(result(), 1.0);
}

}  // namespace
}  // namespace output_test

// The axes layout, the linear axes and the logarithmic axes, drawn with the
// tiny font (numbers at size factor 3 in colour 2, axes in colour 1) and
// read back from the decoded bars: which numbers stand where, which
// overlap gave way, where the axes cross, the decades and their ticks.
#include <cmath>

#include "tests/graphics/font_fixture.h"

namespace graph_test {
namespace {

constexpr int AXES_COLOR = 1, NUMBER_COLOR = 2;
constexpr double NUMBER_SIZE = 3;

struct AxesCase {
    int kind = 1;
    std::vector<double> scale;  // 6 values, or 5 for the logarithmic kinds
    double x_length = 6, y_length = 4;
    std::string x_format = "%.0f", y_format = "%.0f";
    int axes_at_origin = 0;
    int opposite = 0;          // opposite axes drawn and ticked
    std::string tick_labels;  // x tick-label fields
};

class Axes : public FontTest {
protected:
    // The fonts, a whole-page frame at scale 1, numbers at s = 3, numbers
    // across on y (mode 2), then the layout and the axes.
    mxview::TkfFile draw(const AxesCase &c) {
        return render_with_fonts({"tiny"}, [&] {
            graph_state &r = renderer;
            r.graph_kind = c.kind;
            const double ticks[3] = {1, 1, 1}, modes[3] = {1, 2, 1};
            graph_set_ticks(ticks, modes);
            graph_set_frame(9.0, 6.855, 0, 0);
            set_number_size(60 / 455.0);
            r.axes_color = AXES_COLOR, r.axes_color2 = NUMBER_COLOR;
            r.axes_at_origin = c.axes_at_origin;
            r.opposite_axes = r.opposite_ticks = c.opposite;
            graph_set_x_tick_labels(c.tick_labels);
            graph_set_color(AXES_COLOR);
            const double margins[4] = {0, 0, 0, 0};
            if (c.kind >= 2 && c.kind <= 4) logaxis_ticks(c.x_length, c.y_length, c.scale.data());
            axes_layout(c.x_length, c.y_length, c.scale.data(), "", c.x_format, "", c.y_format, "", "", margins);
            switch (c.kind) {
            case 2: graph_log_axes_x(c.y_format); break;
            case 3: graph_log_axes_y(c.x_format); break;
            case 4: graph_log_axes_xy(); break;
            default: graph_axis_labels(c.x_format, c.y_format); break;
            }
        });
    }
    // The x axis numbers: the number bars below the x axis.
    std::vector<ReadText> x_numbers(const mxview::TkfFile &f) const {
        std::vector<Bar> below;
        const int row = renderer.x_axis_row;
        for (const Bar &b : bars_of(f, NUMBER_COLOR))
            if (b.y < row - 50 && b.y > row - 200) below.push_back(b);
        return read_texts(below, NUMBER_SIZE, 45);
    }
    // Vertical tick segments on the x axis row, by length.
    std::map<int, std::vector<int>> x_ticks(const mxview::TkfFile &f) const {
        std::map<int, std::vector<int>> out;
        for (const mxview::Stroke &s : f.strokes)
            if (s.color == AXES_COLOR && s.points.size() == 2 && s.points[0].x == s.points[1].x &&
                s.points[0].y == renderer.x_axis_row && s.points[1].y > s.points[0].y)
                out[s.points[1].y - s.points[0].y].push_back(s.points[0].x);
        return out;
    }
};

TEST_F(Axes, AxesAtTheOrigin) {
    // x from -2 to 8, y from 1 to 5: the y axis stands at x = 0, the x axis
    // at the bottom; the axes area is centred in the frame.
    AxesCase c;
    c.scale = {-2, 2, 8, 1, 1, 5};
    c.axes_at_origin = 1;
    const mxview::TkfFile f = draw(c);
    graph_state &r = renderer;
    EXPECT_EQ(r.axes_at_origin, 1);
    EXPECT_EQ(r.axes_x, (4095 - r.axes_w) / 2);
    EXPECT_EQ(r.y_axis_column, static_cast<int>(r.axes_x + 0.2 * r.axes_w));
    EXPECT_EQ(r.x_axis_row, r.axes_y);
    bool axis_line = false;
    for (const mxview::Stroke &s : f.strokes)
        axis_line = axis_line || (s.color == AXES_COLOR && s.points == pts({{r.y_axis_column, r.axes_y},
                                                                             {r.y_axis_column, r.axes_y + r.axes_h}}));
    EXPECT_TRUE(axis_line) << show(f);
    // With the opposite axes ticked: the whole rectangle, ticks on all
    // four sides (here on the top edge at x = 0, pointing down).
    c.opposite = 1;
    const mxview::TkfFile box = draw(c);
    bool top = false, right = false, top_tick = false;
    const int top_y = r.axes_y + r.axes_h, right_x = r.axes_x + r.axes_w;
    for (const mxview::Stroke &s : box.strokes) {
        top = top || s.points == pts({{r.axes_x, top_y}, {right_x, top_y}});
        right = right || s.points == pts({{right_x, r.axes_y}, {right_x, top_y}});
        top_tick = top_tick || s.points == pts({{r.y_axis_column, top_y}, {r.y_axis_column, top_y - 32}});
    }
    EXPECT_TRUE(top && right && top_tick) << show(box);
    c.opposite = 0;
    // x from 1 to 5 as well: neither range holds 0, so the flag goes off;
    // the area laid out before stays centred.
    c.scale = {1, 1, 5, 1, 1, 5};
    draw(c);
    EXPECT_EQ(r.axes_at_origin, 0);
    EXPECT_EQ(r.axes_x, (4095 - r.axes_w) / 2);
    EXPECT_EQ(r.y_axis_column, r.axes_x);
}

TEST_F(Axes, NumbersAndTheirOverlaps) {
    // "%#.0f" makes "0." of zero, printed as "0".
    AxesCase c;
    c.scale = {0, 1, 4, 0, 1, 2};
    c.x_format = "%#.0f";
    EXPECT_EQ(strings_of(x_numbers(draw(c))), (std::vector<std::string>{"0", "1.", "2.", "3.", "4."}));

    // Numbers "0.00" .. "10.00", 126 to 159 units wide, at ticks 190 apart
    // with a gap of 28: in landscape the first number starts at its tick
    // and overlaps the second, so it gives way; the rest fit.
    c.scale = {0, 1, 10, 0, 1, 2};
    c.x_format = "%.2f";
    c.x_length = 1900 / 455.0;
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i) expected.push_back(std::to_string(i) + ".00");
    const std::vector<ReadText> numbers = x_numbers(draw(c));
    EXPECT_EQ(renderer.axes_w, 1900);
    EXPECT_EQ(strings_of(numbers), expected);
    // Each centred on its tick: "1.00" is 129 wide.
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers[0].x, renderer.axes_x + 190 - 64);

    // One interval: numbers at both ends, or only the second when they meet.
    c.scale = {0, 1, 1, 0, 1, 2};
    c.x_length = 4;
    EXPECT_EQ(strings_of(x_numbers(draw(c))), (std::vector<std::string>{"0.00", "1.00"}));
    c.x_length = 200 / 455.0;
    EXPECT_EQ(strings_of(x_numbers(draw(c))), (std::vector<std::string>{"1.00"}));
}

TEST_F(Axes, TickLabelsAndBarGraphs) {
    // Field 0 switches the labels on; the k-th number is field k (the
    // fourth, past the end of the text, is empty).
    AxesCase c;
    c.scale = {0, 1, 3, 0, 1, 2};
    c.tick_labels = std::string("on\0\0\0\0\0\0\0\0" "a\0\0\0\0\0\0\0\0\0" "bb\0\0\0\0\0\0\0\0" "c", 31);
    EXPECT_EQ(strings_of(x_numbers(draw(c))), (std::vector<std::string>{"a", "bb", "c"}));
    // A first field starting with NUL switches them off.
    c.tick_labels[0] = '\0';
    EXPECT_EQ(strings_of(x_numbers(draw(c))), (std::vector<std::string>{"0", "1", "2", "3"}));
    // A bar graph (kind 5) of 6 categories: numbers 1 to 5, no x ticks.
    c.kind = 5;
    c.tick_labels.clear();
    c.scale = {0, 1, 6, 0, 1, 2};
    const mxview::TkfFile f = draw(c);
    EXPECT_EQ(strings_of(x_numbers(f)), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_TRUE(x_ticks(f)[32].empty());
}

TEST_F(Axes, ZeroTicksAtTheOrigin) {
    // Ticks at -2.99999, ..., 0.00001, ...: within a hundredth of a step of
    // 0, so with the axes at the origin its number stands number_gap (20)
    // right of the tick instead of centred on it.
    AxesCase c;
    c.scale = {-2.99999, 1, 2.00001, -1, 1, 1};
    c.axes_at_origin = 1;
    const std::vector<ReadText> numbers = x_numbers(draw(c));
    const int spacing = renderer.axes_w / 5;
    bool found = false;
    for (const ReadText &t : numbers)
        if (t.text == "0") {
            found = true;
            EXPECT_EQ(t.x, renderer.axes_x + 3 * spacing + 20);
        }
    EXPECT_TRUE(found) << strings_of(numbers).size();
    EXPECT_EQ(strings_of(numbers), (std::vector<std::string>{"-3", "-2", "-1", "0", "1", "2"}));
}

TEST_F(Axes, LogarithmicDecades) {
    // x exponents 0 to 3: numbers 10[0] .. 10[3] at four equally spaced
    // decade ticks, with 8 short ticks in each decade.
    AxesCase c;
    c.kind = 2;
    c.scale = {0, 3, 0, 1, 1};
    const mxview::TkfFile f = draw(c);
    const std::vector<ReadText> numbers = x_numbers(f);
    EXPECT_EQ(strings_of(numbers), (std::vector<std::string>{"10[0]", "10[1]", "10[2]", "10[3]"}));
    std::map<int, std::vector<int>> ticks = x_ticks(f);
    ASSERT_EQ(ticks[32].size(), 4u) << show(f);
    EXPECT_EQ(ticks[21].size(), 24u);
    const int decade = renderer.axes_w / 3;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(ticks[32][k], renderer.axes_x + k * decade, 1) << k;
    // The short ticks of the first decade at log10(2) .. log10(9) of it.
    for (int m = 2; m <= 9; ++m)
        EXPECT_NEAR(ticks[21][m - 2], renderer.axes_x + std::log10(m) * renderer.axes_w / 3, 1) << m;

    // Exponents 3 to 0: the same ticks on an axis from 1000 down to 1.
    c.scale = {3, 0, 0, 1, 1};
    const mxview::TkfFile reversed = draw(c);
    EXPECT_EQ(strings_of(x_numbers(reversed)), (std::vector<std::string>{"10[3]", "10[2]", "10[1]", "10[0]"}));
    std::map<int, std::vector<int>> reversed_ticks = x_ticks(reversed);
    std::sort(reversed_ticks[32].begin(), reversed_ticks[32].end());
    std::sort(reversed_ticks[21].begin(), reversed_ticks[21].end());
    std::sort(ticks[21].begin(), ticks[21].end());
    EXPECT_EQ(reversed_ticks[32], ticks[32]);
    ASSERT_EQ(reversed_ticks[21].size(), 24u);
    // Mirrored: a short tick at log10(9) of the first decade from the left.
    EXPECT_NEAR(reversed_ticks[21][0], renderer.axes_x + (1 - std::log10(9)) * renderer.axes_w / 3, 1);
}

TEST_F(Axes, LogarithmicRangesSnapOutward) {
    // 10^-1.5 .. 10^2.2 becomes 0.03 .. 200: no number at the left end.
    AxesCase c;
    c.kind = 2;
    c.scale = {-1.5, 2.2, 0, 1, 1};
    const mxview::TkfFile f = draw(c);
    EXPECT_DOUBLE_EQ(renderer.x_min, -2 + std::log10(3.0));
    EXPECT_DOUBLE_EQ(renderer.x_max, 2 + std::log10(2.0));
    EXPECT_EQ(renderer.x_log_start, 2);
    EXPECT_EQ(renderer.x_log, 1);
    EXPECT_EQ(strings_of(x_numbers(f)), (std::vector<std::string>{"10[-1]", "10[0]", "10[1]", "10[2]"}));
    // 0.03 .. 0.1: the short ticks at 3 to 9 hundredths, then the decades.
    std::map<int, std::vector<int>> ticks = x_ticks(f);
    EXPECT_EQ(ticks[32].size(), 4u);
    EXPECT_EQ(ticks[21].size(), 7u + 8 + 8 + 8 + 1);

    // Both axes logarithmic: they never cross at the origin.
    c.kind = 4;
    c.scale = {0, 2, 0, 2, 0};
    c.axes_at_origin = 1;
    draw(c);
    EXPECT_EQ(renderer.axes_at_origin, 0);
    EXPECT_EQ(renderer.y_log, 1);
    // Log x with a linear y from 1 to 5: the crossing is switched off.
    c.kind = 2;
    c.scale = {0, 2, 1, 1, 5};
    draw(c);
    EXPECT_EQ(renderer.axes_at_origin, 0);
    EXPECT_EQ(renderer.x_axis_row, renderer.axes_y);
}

TEST_F(Axes, StepsThatCannotBeDrawn) {
    const struct {
        const char *name;
        int kind;
        std::vector<double> scale;
        const char *message_start;
    } cases[] = {
        {"x step 0", 1, {0, 0, 10, 0, 1, 1}, "The x axis step 0 does not advance"},
        {"y step NaN", 1, {0, 1, 10, 0, std::nan(""), 1}, "The y axis step nan does not advance"},
        {"a step lost in the range's bounds", 1, {0, 1, 1, 1e20, 100, 1e20 + 1e6}, "The y axis step 100 does not advance"},
        {"10^4 ticks", 1, {0, 0.001, 10, 0, 1, 1}, "The x axis has more than 1000 ticks"},
        {"infinite range", 1, {0, 1, INFINITY, 0, 1, 1}, "The x axis step 1 does not advance"},
        {"the linear y of a log graph", 2, {0, 2, 0, 0, 5}, "The y axis step 0 does not advance"},
        {"a million decades", 2, {0, 1e6, 0, 1, 1}, "The logarithmic x axis from 10^0 to 10^1e+06 is out of range"},
        {"NaN exponents", 4, {0, 1, std::nan(""), 1, 0}, "The logarithmic y axis from 10^nan"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(test_files::private_folder(dir_) / "grapherr.log");
        AxesCase a;
        a.kind = c.kind;
        a.scale = c.scale;
        EXPECT_EQ(run_as_driver([&] {
                      begin_with_fonts({"tiny"});
                      renderer.graph_kind = a.kind;
                      graph_set_frame(9.0, 6.855, 0, 0);
                      const double margins[4] = {};
                      if (a.kind != 1) logaxis_ticks(6, 4, a.scale.data());
                      axes_layout(6, 4, a.scale.data(), "", "%g", "", "%g", "", "", margins);
                  }),
                  1)
            << c.name;
        const std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_NE(lines[0].find(c.message_start), std::string::npos) << c.name << ": " << lines[0];
    }
}

TEST_F(Axes, NumberFormats) {
    const struct {
        const char *format;
        double v;
        const char *text;  // null: refused
    } cases[] = {
        {"%.2f", 3.14159, "3.14"},       {"%d", 7.9, "7"},           {"%i", -7.9, "-7"},
        {"%+08.3e", 1234.56, "+1.235e+03"}, {"%G", 1e-10, "1E-10"},   {"x = %5.1f%%", 2.26, "x =   2.3%"},
        {"%%%g%%", 5, "%5%"},            {"%-6d|", 42, "42    |"},   {"%#.0f", 0, "0."},
        {"", 1, ""},                     {"%s", 1, nullptr},         {"%d%d", 1, nullptr},
        {"%n", 1, nullptr},              {"%*d", 1, nullptr},        {"%ld", 1, nullptr},
        {"text", 1, nullptr},            {"%", 1, nullptr},          {"%5", 1, nullptr},
        {"%.f", 2.7, "3"},               {"%1000d", 1, nullptr},     {"%f%", 1, nullptr},
    };
    for (const auto &c : cases) {
        char out[GRAPH_NUMBER_TEXT];
        const int result = graph_try_format_number(out, sizeof out, c.format, c.v);
        if (c.text == nullptr) {
            EXPECT_EQ(result, -1) << c.format;
        } else {
            EXPECT_EQ(result, 0) << c.format;
            EXPECT_STREQ(out, c.text) << c.format;
        }
    }
    char out[GRAPH_NUMBER_TEXT];
    format_power_of_ten(out, sizeof out, 2.9999999999);
    EXPECT_STREQ(out, "10[3]");
    format_power_of_ten(out, sizeof out, -0.99999999999);
    EXPECT_STREQ(out, "10[-1]");
    // Digit counts of 3-D and contour labels: 0.125 has 3 decimals and 3
    // significant digits, 1250 none and 3, 12.5 one decimal.
    const struct {
        double v;
        int decimals, significant, integer_digits;
    } digits[] = {{0.125, 3, 3, 0}, {1250, 0, 3, 4}, {12.5, 1, 3, 2}, {1, 0, 1, 1}, {0.5, 1, 1, 0}};
    for (const auto &d : digits) {
        int decimals, significant, integer_digits;
        tick_digits(d.v, &decimals, &significant, &integer_digits);
        EXPECT_EQ(decimals, d.decimals) << d.v;
        EXPECT_EQ(significant, d.significant) << d.v;
        EXPECT_EQ(integer_digits, d.integer_digits) << d.v;
    }
}

}  // namespace
}  // namespace graph_test

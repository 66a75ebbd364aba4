// Curves, the annotation tables, the legend, the frame border and the polar
// grid, drawn on an axes area at (1000, 500) of 2000 x 1000 page units for
// data from 0 to 10 on both axes (x at 200 units, y at 100 units a step),
// and decoded. The test's symbols are short bars (record r: 2(r + 2) long)
// with a one-unit centre mark.
#include <cmath>
#include <cstring>

#include "tests/graphics/font_fixture.h"

namespace graph_test {
namespace {

const double NA = std::nan("");

using Segments = std::vector<std::vector<mxview::Point>>;

class Annotations : public FontTest {
protected:
    static void setup() {
        graph_set_frame(9.0, 6.855, 0, 0);
        graph_state &r = renderer;
        r.axes_x = 1000, r.axes_y = 500, r.axes_w = 2000, r.axes_h = 1000;
        r.x_min = r.y_min = 0, r.x_max = r.y_max = 10;
        r.plot_x0 = 1000, r.plot_y0 = 500, r.plot_x1 = 3000, r.plot_y1 = 1500;
        r.tick_room = 60;
        r.axes_color = 1;
        graph_set_color(2);
    }
    Segments segments(const std::function<void()> &draw) {
        const mxview::TkfFile f = render_with_fonts({"tiny"}, [&] {
            setup();
            draw();
        });
        EXPECT_TRUE(f.error.empty()) << f.error;
        Segments out;
        for (const mxview::Stroke &s : f.strokes) out.push_back(s.points);
        return out;
    }
    void expect_abandoned(const std::function<void()> &draw, const std::string &message) {
        std::filesystem::remove(test_files::private_folder(dir_) / "grapherr.log");
        EXPECT_EQ(run_as_driver([&] {
                      begin_with_fonts({"tiny"});
                      setup();
                      draw();
                  }),
                  1)
            << message;
        const std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), 1u) << log_text();
        EXPECT_TRUE(lines[0].ends_with(message)) << lines[0];
    }
};

TEST_F(Annotations, Curves) {
    const double x[] = {1, 2, 3, 4, 5, 6, 7}, y[] = {1, 2, NA, 4, 5, 6, 7};
    // Five points, the third missing, mode 2: symbols on points 0 and 4
    // (point 2 is due but missing), then the line: the first point joined
    // to itself, 0-1, and 3-4 after the gap.
    EXPECT_EQ(segments([&] {
                  set_symbol_number(0);
                  curve_draw(x, y, 5, 2);
              }),
              (Segments{{{1198, 600}, {1202, 600}},
                        {{1200, 600}, {1201, 600}},
                        {{1998, 1000}, {2002, 1000}},
                        {{2000, 1000}, {2001, 1000}},
                        {{1200, 600}, {1200, 600}},
                        {{1200, 600}, {1400, 700}},
                        {{1800, 900}, {2000, 1000}}}));
    // Mode -3: symbols on points 0, 3 and 6, no line; symbol 8 is record 1
    // (3 each side) with its two fill bars.
    const double full[] = {1, 2, 3, 4, 5, 6, 7};
    const Segments symbols = segments([&] {
        set_symbol_number(8);
        curve_draw(full, full, 7, -3);
    });
    ASSERT_EQ(symbols.size(), 3u * 4);
    EXPECT_EQ(symbols[0], pts({{1197, 600}, {1203, 600}}));
    EXPECT_EQ(symbols[4], pts({{1797, 900}, {1803, 900}}));
    EXPECT_EQ(symbols[8], pts({{2397, 1200}, {2403, 1200}}));
    // Mode 0: the line only.
    EXPECT_EQ(segments([&] { curve_draw(full, full, 3, 0); }).size(), 3u);
    // Fewer than two points.
    expect_abandoned([&] { curve_draw(full, full, 1, 0); }, "Curve must have at least 2 points");
    expect_abandoned([&] { curve_draw(full, full, -4, -1); }, "Curve must have at least 2 points");
}

TEST_F(Annotations, SymbolAndShapeTables) {
    // Symbols: kind 1 at a data point, kind 2 in inches inside the frame,
    // size 10 doubling the bar; a missing point and kind 3 draw nothing.
    const double symbols[] = {5, 5, 0, 0, 3, 1, 0,   1, 1, 1, 10, 4, 2, 0, NA, 5, 0, 0, 3, 1, 0,
                              5, 5, 0, 0, 3, 3, 0};
    const mxview::TkfFile f = render_with_fonts({"tiny"}, [&] {
        setup();
        graph_draw_symbol_table(4, symbols);
        EXPECT_DOUBLE_EQ(renderer.symbol_size, 5.0) << "the size comes back";
    });
    ASSERT_EQ(f.strokes.size(), 4u) << show(f);
    EXPECT_EQ(f.strokes[0].points, pts({{1998, 1000}, {2002, 1000}}));
    EXPECT_EQ(f.strokes[0].color, 3);
    EXPECT_EQ(f.strokes[2].points, pts({{449, 455}, {461, 455}}));  // 455 +- 2 x 3
    EXPECT_EQ(f.strokes[2].color, 4);
    const double bad_symbol[] = {5, 5, 14, 0, 3, 1, 0};
    expect_abandoned([&] { graph_draw_symbol_table(1, bad_symbol); }, "Invalid symbol number");

    // Shapes: a data line, kind 8 skipped, an arc with a missing radius
    // skipped, a page line.
    const double shapes[] = {1, 6, 0, 0, 10, 10, 1, 3, 0,    8, 6, 1, 1, 2, 2, 1, 3, 0,
                             4, 6, 5, 5, NA, 0, 1, 3, 0,     3, 6, 10, 20, 30, 40, 1, 5, 2};
    const Segments lines = segments([&] { graph_draw_shapes(4, shapes); });
    EXPECT_EQ(lines, (Segments{{{1000, 500}, {3000, 1500}}, {{10, 20}, {30, 40}}}));
    const double bad_type[] = {1, 0, 0, 0, 1, 1, 1, 3, 0};
    expect_abandoned([&] { graph_draw_shapes(1, bad_type); }, "Invalid line type.");
    // An arc in data units: a full circle of radius 1 (200 units) in chords.
    const double arc[] = {4, 6, 5, 5, 1, 0, 6.283185307179586, 3, 0};
    const Segments circle = segments([&] { graph_draw_shapes(1, arc); });
    ASSERT_GE(circle.size(), 100u);
    for (const auto &s : circle)
        for (const mxview::Point &p : s) EXPECT_NEAR(std::hypot(p.x - 2000, p.y - 1000), 200, 2);
}

double style(const char *digits) {
    double v = 0;
    std::memcpy(&v, digits, std::strlen(digits));
    return v;
}

TEST_F(Annotations, Arrows) {
    // Page units from (1000, 1000) to (2000, 1000); head 100 long (100 / 455
    // inches at scale 1), half as wide: H = (100, 0), P = (0, 50).
    auto arrow = [&](const char *digits) {
        const double row[] = {1000, 1000, 2000, 1000, 2, 100 / 455.0, style(digits), 5, 3, 6, 0};
        return segments([&] { graph_draw_arrows(1, row); });
    };
    // 21: the whole shaft and two open barbs at the end.
    EXPECT_EQ(arrow("21"), (Segments{{{1000, 1000}, {2000, 1000}},
                                    {{2000, 1000}, {1900, 1050}},
                                    {{2000, 1000}, {1900, 950}}}));
    // 10: a shaft stopping one head short of the end, no head.
    EXPECT_EQ(arrow("10"), (Segments{{{1000, 1000}, {1900, 1000}}}));
    // 12: closed heads at both ends and a shaft between their bases.
    EXPECT_EQ(arrow("12"), (Segments{{{1100, 1000}, {1900, 1000}},
                                    {{2000, 1000}, {1900, 1050}},
                                    {{2000, 1000}, {1900, 950}},
                                    {{1900, 1050}, {1900, 950}},
                                    {{1000, 1000}, {1100, 1050}},
                                    {{1000, 1000}, {1100, 950}},
                                    {{1100, 1050}, {1100, 950}}}));
    // 02: both heads filled: the closed heads and three nested open ones in
    // each, the innermost at a quarter of the size.
    const Segments filled = arrow("02");
    ASSERT_EQ(filled.size(), 1u + 3 + 3 + 3 * 4);
    EXPECT_EQ(filled.back(), pts({{1075, 1000}, {1100, 987}}));
    EXPECT_EQ(filled[filled.size() - 4], pts({{1925, 1000}, {1900, 1012}}));
    // A start on its end: degenerate heads, no failure.
    const double point[] = {1500, 1000, 1500, 1000, 2, 0.2, style("02"), 5, 3, 6, 0};
    EXPECT_EQ(run_as_driver([&] {
                  begin_with_fonts({"tiny"});
                  setup();
                  graph_draw_arrows(1, point);
              }),
              0);
    // Kind 1 in data units; a head ratio of 0 gives a head without width.
    const double data[] = {0, 0, 5, 0, 0, 100 / 455.0, style("21"), 5, 1, 6, 0};
    EXPECT_EQ(segments([&] { graph_draw_arrows(1, data); }), (Segments{{{1000, 500}, {2000, 500}},
                                                                       {{2000, 500}, {1900, 500}},
                                                                       {{2000, 500}, {1900, 500}}}));
    const double bad[] = {0, 0, 5, 0, 2, 0.2, style("21"), 5, 1, 7, 0};
    expect_abandoned([&] { graph_draw_arrows(1, bad); }, "Invalid line type.");
}

TEST_F(Annotations, ErrorBars) {
    // At (5, 5) from 4 to 6 both ways: the vertical bar and its caps 24
    // wide, then the horizontal one. A row with yh = yl and xh < xl draws
    // nothing.
    const double rows[] = {5, 4, 6, 5, 4, 6, 6, 2, 0, 5, 6, 4, 5, 4, 4, 6, 2, 0};
    EXPECT_EQ(segments([&] { graph_draw_error_bars(2, rows); }),
              (Segments{{{2000, 900}, {2000, 1100}},
                        {{1988, 900}, {2012, 900}},
                        {{1988, 1100}, {2012, 1100}},
                        {{1800, 1000}, {2200, 1000}},
                        {{1800, 988}, {1800, 1012}},
                        {{2200, 988}, {2200, 1012}}}));
}

TEST_F(Annotations, Legend) {
    // Entry height T(20 x number size x k), spacing = gap = T(60 x k).
    const double styles[] = {0, 0, 6, 2, 0, 0, 1, 0, 6, 3, -2, 0, 0, 0, 6, 4, 1, 0};
    // Placement 3 at page (100, 200) of the frame at scale 1; size 10 counts
    // as 5 (k = 1). The second text is empty: the third is empty too.
    const double record[] = {3, 10, 100, 200};
    const mxview::TkfFile f = render_with_fonts({"tiny"}, [&] {
        setup();
        renderer.number_size[0] = 3;
        legend_setup(record, std::string_view("ab\0\0cd", 6), 3, styles);
        for (int i = 0; i < 3; ++i) {
            graph_set_color(2 + i);
            set_symbol_number(0);
            legend_entry(i, graph_int(styles[6 * i + 4]));
        }
        legend_frame();
    });
    const graph_state &r = renderer;
    EXPECT_DOUBLE_EQ(r.legend_k, 1.0);
    EXPECT_EQ(r.legend_texts[0], "ab");
    EXPECT_EQ(r.legend_texts[1], "");
    EXPECT_EQ(r.legend_texts[2], "");
    EXPECT_EQ(r.legend_entry_height, 60);
    EXPECT_EQ(r.legend_spacing, 60);
    EXPECT_EQ(r.legend_sample, 250) << "a curve with a line";
    // Box: 250 + 3 x 60 + twice the half width of "ab" (63 / 2); (60 + 60)
    // x 3 + 2 x 60 high.
    EXPECT_EQ(r.legend_box.x, 100);
    EXPECT_EQ(r.legend_box.y, 200);
    EXPECT_EQ(r.legend_box.w, 250 + 180 + 62);
    EXPECT_EQ(r.legend_box.h, 480);
    EXPECT_EQ(r.rect_count, 1) << "the box is an exclusion rectangle";
    // Entry 0 at Y = 200 + 480 - 120 - 30 = 530: the sample at 560 from
    // x 160; its text "ab" at 160 + 60 + 250 in the axes colour.
    bool sample = false, text = false, symbol = false, frame = false;
    for (const mxview::Stroke &s : f.strokes) {
        sample = sample || (s.color == 2 && s.points == pts({{160, 560}, {410, 560}}));
        text = text || (s.color == 1 && s.points == pts({{470, 530}, {470, 755}}));
        // Entry 1 (mode -2): a symbol, no sample, at (160 + 30, 410 + 30).
        symbol = symbol || (s.color == 3 && s.points == pts({{188, 440}, {192, 440}}));
        frame = frame || (s.color == 1 && s.points == pts({{100, 200}, {592, 200}}));
        EXPECT_FALSE(s.color == 3 && s.points.size() == 2 && s.points[1].x - s.points[0].x == 250) << "no sample";
    }
    EXPECT_TRUE(sample) << show(f);
    EXPECT_TRUE(text) << show(f);
    EXPECT_TRUE(symbol) << show(f);
    EXPECT_TRUE(frame) << show(f);

    // Placement 0.4: no legend, no entries; automatic placement at the
    // lower right; over 50 entries: 50, with a log line.
    const double none[] = {0.4, 5, 0, 0}, automatic[] = {4, 5, 0, 0};
    std::vector<double> many(6 * 60, 0.0);
    const mxview::TkfFile empty = render_with_fonts({"tiny"}, [&] {
        setup();
        legend_setup(none, "ab", 1, styles);
        legend_entry(0, 0);
        legend_frame();
    });
    EXPECT_TRUE(empty.strokes.empty()) << show(empty);
    EXPECT_EQ(renderer.rect_count, 0);
    render_with_fonts({"tiny"}, [&] {
        setup();
        legend_setup(automatic, "", 60, many.data());
    });
    EXPECT_EQ(renderer.legend_count, 50);
    EXPECT_EQ(log_lines().size(), 1u) << log_text();
    // left = 2000 - 3 x 60 - 250 - 0 + 1000 - 100, bottom = 500 + 100.
    EXPECT_EQ(renderer.legend_box.x, 2470);
    EXPECT_EQ(renderer.legend_box.y, 600);
}

TEST_F(Annotations, FrameBorderAndPolarGrid) {
    // No border: nothing drawn, the style and the stack as they were.
    const double off[] = {0, 3, 2}, on[] = {1, 3, 2};
    const mxview::TkfFile nothing = render_with_fonts({"tiny"}, [&] {
        setup();
        graph_set_line_style(4);
        graph_draw_frame_box(off);
        EXPECT_EQ(renderer.line_style, 4);
        EXPECT_EQ(renderer.style_top, 0);
    });
    EXPECT_TRUE(nothing.strokes.empty());
    const mxview::TkfFile border = render_with_fonts({"tiny"}, [&] {
        setup();
        graph_draw_frame_box(on);
    });
    ASSERT_EQ(border.strokes.size(), 4u) << show(border);
    EXPECT_EQ(border.strokes[0].points, pts({{0, 0}, {4095, 0}}));
    EXPECT_EQ(border.strokes[3].points, pts({{0, 3119}, {0, 0}}));
    EXPECT_EQ(border.strokes[0].color, 3);
    EXPECT_EQ(border.strokes[0].thickness, 2);

    // Polar grid kind 1 (dots, style 5) on axes 800 wide turns to dense
    // dots (style 6); on axes 1200 wide it stays. The outer circle is
    // solid: its chords are the longest strokes.
    auto dots_per_unit = [&](int width) {
        const mxview::TkfFile f = render_with_fonts({"tiny"}, [&] {
            setup();
            renderer.axes_w = renderer.axes_h = width;
            renderer.x_min = renderer.y_min = -1;
            renderer.x_max = renderer.y_max = 1;
            polar_draw_grid(1);
        });
        // Strokes of the nine inner circles: within 0.95 of the radius.
        double length = 0;
        int strokes = 0;
        const double cx = 1000 + width / 2.0, cy = 500 + width / 2.0;
        for (const mxview::Stroke &s : f.strokes) {
            const double r0 = std::hypot(s.points[0].x - cx, s.points[0].y - cy);
            const double r1 = std::hypot(s.points.back().x - cx, s.points.back().y - cy);
            if (std::fabs(r0 - r1) > 3 || r0 > 0.95 * width / 2) continue;  // radials and the outer circle
            ++strokes;
        }
        for (int k = 1; k <= 9; ++k) length += 2 * M_PI * k * width / 20.0;
        return strokes / length;
    };
    const double dense = dots_per_unit(800), sparse = dots_per_unit(1200);
    EXPECT_NEAR(dense / sparse, 2.0, 0.3) << dense << " " << sparse;
}

}  // namespace
}  // namespace graph_test

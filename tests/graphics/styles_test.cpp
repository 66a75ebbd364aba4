// Line styles and types, the style stack, plot symbols from a table the
// test fills, arrow heads, the frame setter, the title block and the
// saturating conversions.
#include <array>
#include <cmath>
#include <limits>

#include "tests/graphics/graph_fixture.h"

namespace graph_test {
namespace {

using Strokes = std::vector<std::vector<mxview::Point>>;

// Drawings go through the library into a file and come back through the viewer's reader, so most
// tests compare decoded page points; settings that leave no bytes are read from the renderer.
class Styles : public GraphTest {
protected:
    // Returns one list of points per stroke, in file order; colour and thickness are dropped. The
    // checks are EXPECT because a Google Test ASSERT can't be used in a function that returns a
    // value.
    Strokes strokes_of(const std::function<void()> &draw) {
        EXPECT_EQ(render(path("g.tkf"), draw), 0) << log_text();
        const mxview::TkfFile f = decode("g.tkf");
        EXPECT_TRUE(f.error.empty()) << f.error;
        Strokes out;
        for (const mxview::Stroke &s : f.strokes) out.push_back(s.points);
        return out;
    }
    // Runs a drawing that must be abandoned with exactly one log line
    // ending in `message`.
    void expect_abandoned(const std::function<void()> &draw, const std::string &message) {
        // The log is removed first because a test may call this several times, and a line from an
        // earlier call would spoil the count of one.
        std::filesystem::remove(test_files::private_folder(dir_) / "grapherr.log");
        EXPECT_EQ(render(path("g.tkf"), draw), 1) << message;
        const std::vector<std::string> lines = log_lines();
        // Must be an ASSERT: lines[0] is read next and doesn't exist when nothing was logged.
        ASSERT_EQ(lines.size(), 1u) << log_text();
        EXPECT_GE(lines[0].size(), message.size());
        EXPECT_EQ(lines[0].substr(lines[0].size() - message.size()), message);
    }
};

// Symbol record r of the test's table: outline strokes, then fill strokes.
void fill_symbol(int r, std::vector<std::array<int8_t, 4>> outlines, std::vector<std::array<int8_t, 4>> fills) {
    // A record starts with two counts, outlines then fills. Each stroke is four signed bytes, x
    // and y of its start and then of its end, relative to the symbol's centre.
    int8_t *rec = renderer.symbols[r];
    // Clears the whole record, so no stroke from an earlier filling stays behind the new ones.
    std::fill(rec, rec + SYMBOL_RECORD_SIZE, 0);
    rec[0] = static_cast<int8_t>(outlines.size());
    rec[1] = static_cast<int8_t>(fills.size());
    for (size_t k = 0; k < outlines.size(); ++k) std::copy(outlines[k].begin(), outlines[k].end(), rec + 2 + 4 * k);
    // Fill strokes start at byte 82 = 2 + 4 x 20, so a record has room for 20 outlines; a 21st
    // would be overwritten by the first fill stroke.
    for (size_t k = 0; k < fills.size(); ++k) std::copy(fills[k].begin(), fills[k].end(), rec + 82 + 4 * k);
}

TEST_F(Styles, LineStylesAndTypes) {
    // Styles 1 to 6 are kept; a number on either side of that range selects style 1 instead of
    // abandoning the graph, unlike an invalid line type below.
    const struct {
        int style, selected;
    } styles[] = {{0, 1}, {1, 1}, {5, 5}, {6, 6}, {7, 1}, {-3, 1}};
    for (const auto &c : styles) {
        graph_set_line_style(c.style);
        EXPECT_EQ(renderer.line_style, c.selected) << c.style;
    }
    // Indexed by line type. Entry 0 is padding that the loop never reads, since types start at 1.
    const int style_of_type[7] = {0, 2, 5, 3, 6, 4, 1};
    for (int t = 1; t <= 6; ++t) {
        ASSERT_EQ(run_as_driver([&] { graph_set_line_type(t); }), 0);
        EXPECT_EQ(renderer.line_style, style_of_type[t]) << t;
    }
    expect_abandoned([] { graph_set_line_type(0); }, "Invalid line type.");
    expect_abandoned([] { graph_set_line_type(7); }, "Invalid line type.");
}

TEST_F(Styles, TheStyleStackHoldsTen) {
    // Ten pushes fill the stack exactly and must still succeed; the eleventh, in the next check,
    // abandons the graph.
    ASSERT_EQ(run_as_driver([] {
                  graph_reset();
                  for (int i = 1; i <= 10; ++i) style_push(i);
              }),
              0);
    expect_abandoned(
        [] {
            for (int i = 1; i <= 11; ++i) style_push(i);
        },
        "Too many temporary storages.");
    // Styles come back in reverse order: 6, pushed last, is popped first.
    ASSERT_EQ(run_as_driver([] {
                  graph_reset();
                  style_push(4);
                  style_push(6);
                  EXPECT_EQ(style_pop(), 6);
                  EXPECT_EQ(style_pop(), 4);
              }),
              0);
    // The stack is empty straight after graph_reset, so a single pop is already one too many.
    expect_abandoned(
        [] {
            graph_reset();
            style_pop();
        },
        "Not enough temporary storages to return.");
}

TEST_F(Styles, SymbolTwentyDrawsSymbolSeven) {
    // Returns the drawing as a closure for strokes_of. The number is captured by value because the
    // closure outlives this call.
    auto draw = [](int number) {
        return [number] {
            // Symbols 0, 7 and 20 all draw from record 0: symbol 0 takes only its outline, the
            // other two its fill strokes as well.
            fill_symbol(0, {{-5, -5, 5, -5}}, {{-5, 0, 5, 0}, {-5, 2, 5, 2}});
            set_symbol_number(number);
            graph_draw_symbol(1000, 1000);
        };
    };
    const Strokes seven = strokes_of(draw(7));
    // Symbol size 5 on a frame scale of 1: strokes at their table size. The
    // outline (truncated), the centre mark, and the two fill strokes of the
    // filled shape (rounded by adding 0.5 and truncating: -5 becomes -4).
    EXPECT_EQ(seven, (Strokes{{{995, 995}, {1005, 995}},
                              {{1000, 1000}, {1001, 1000}},
                              {{996, 1000}, {1005, 1000}},
                              {{996, 1002}, {1005, 1002}}}));
    // Comparing the whole list also pins the stroke order: outline, centre mark, fills.
    EXPECT_EQ(strokes_of(draw(20)), seven);
    EXPECT_EQ(strokes_of(draw(0)), (Strokes{{{995, 995}, {1005, 995}}, {{1000, 1000}, {1001, 1000}}}))
        << "symbol 0: the outline alone";
}

TEST_F(Styles, FillStrokesDoubledOrThinned) {
    auto draw = [](int number, double size) {
        return [=] {
            // Symbol n takes its fill strokes from record n - 7 here, so symbol 8 uses record 1
            // and symbol 13 record 6.
            fill_symbol(number - 7, {}, {{-2, 0, 2, 0}, {-2, 1, 2, 1}, {-2, 2, 2, 2}});
            // Table coordinates scale by size / 5. At size 10 the rows 0, 1 and 2 land on 0, 2 and
            // 4, and the doubling adds 3 and 5. At size 2.5 row 1 is skipped and rows 0 and 2 land
            // on 0 and 1.
            set_symbol_size(size);
            set_symbol_number(number);
            graph_draw_symbol(1000, 1000);
        };
    };
    // Size 10 / 5 = 2: every stroke after the first drawn again one higher.
    // (-2 x 2 = -4 rounds to -3.)
    EXPECT_EQ(strokes_of(draw(8, 10)), (Strokes{{{1000, 1000}, {1001, 1000}},
                                                {{997, 1000}, {1004, 1000}},
                                                {{997, 1002}, {1004, 1002}},
                                                {{997, 1003}, {1004, 1003}},
                                                {{997, 1004}, {1004, 1004}},
                                                {{997, 1005}, {1004, 1005}}}));
    // Symbol 13: never doubled.
    EXPECT_EQ(strokes_of(draw(13, 10)), (Strokes{{{1000, 1000}, {1001, 1000}},
                                                 {{997, 1000}, {1004, 1000}},
                                                 {{997, 1002}, {1004, 1002}},
                                                 {{997, 1004}, {1004, 1004}}}));
    // Size 2.5 / 5 = 0.5: every second fill stroke (-1 rounds to 0, 1 to 1).
    EXPECT_EQ(strokes_of(draw(8, 2.5)), (Strokes{{{1000, 1000}, {1001, 1000}},
                                                 {{1000, 1000}, {1001, 1000}},
                                                 {{1000, 1001}, {1001, 1001}}}));
}

TEST_F(Styles, InvalidSymbolNumbers) {
    auto at = [](int n) {
        return [n] {
            // Gives the data point an axes area and a range to be placed in, so that the symbol
            // number is the one thing to refuse.
            renderer.axes_w = renderer.axes_h = 100;
            renderer.x_max = renderer.y_max = 1;
            draw_data_symbol(0.5, 0.5, n);
        };
    };
    // 14 is the first number past 13, which the test above draws.
    expect_abandoned(at(14), "Invalid symbol number");
    expect_abandoned(at(-1), "Invalid symbol number");
    expect_abandoned(
        [] {
            set_symbol_number(-5);
            graph_draw_symbol(100, 100);
        },
        "Invalid symbol number");
}

TEST_F(Styles, ArrowHeads) {
    auto draw = [](int kind) {
        return [kind] {
            // The tip is at (1000, 1000), h leads from the base to the tip and p is half the
            // base's width. The corners are tip - h + p = (900, 1050) and tip - h - p = (900,
            // 950); kind 1 also joins them, kind 2 leaves the base open.
            renderer.arrow_ex = 1000, renderer.arrow_ey = 1000;
            renderer.arrow_hx = 100, renderer.arrow_hy = 0;
            renderer.arrow_px = 0, renderer.arrow_py = 50;
            ++renderer.stroke_counter;
            draw_arrow_head(1, kind);
        };
    };
    EXPECT_EQ(strokes_of(draw(2)), (Strokes{{{1000, 1000}, {900, 1050}}, {{1000, 1000}, {900, 950}}})) << "open";
    EXPECT_EQ(strokes_of(draw(1)),
              (Strokes{{{1000, 1000}, {900, 1050}}, {{1000, 1000}, {900, 950}}, {{900, 1050}, {900, 950}}}))
        << "closed";
}

TEST_F(Styles, SolidKeyFill) {
    EXPECT_EQ(strokes_of([] {
                  // A dashed style is set on purpose: the fill must still come out as unbroken
                  // strokes and leave style 3 selected afterwards. The strokes stand at x = 101
                  // and 102, strictly between the edges 100 and 103, and run the full height.
                  graph_set_line_style(3);
                  fill_key_solid(100, 200, 103, 210, 4);
                  EXPECT_EQ(renderer.line_style, 3);
                  EXPECT_EQ(renderer.last_set_color, 4);
              }),
              (Strokes{{{101, 200}, {101, 210}}, {{102, 200}, {102, 210}}}));
}

TEST_F(Styles, FrameSetter) {
    graph_reset();
    // An inch is 455 page units: 4 inches give 1820 and 3 give 1365. The tiny x offset comes to
    // less than one unit and must end at 0, where the "less 1" used for y would give -1.
    graph_set_frame(4, 3, 0.000001, 2);
    EXPECT_EQ(renderer.frame_x, 0);
    EXPECT_EQ(renderer.frame_y, 909) << "910 - 1";
    EXPECT_EQ(renderer.frame_w, 1820);
    EXPECT_EQ(renderer.frame_h, 1365);
    EXPECT_DOUBLE_EQ(renderer.frame_sx, 1820.0 / 4095);
    EXPECT_DOUBLE_EQ(renderer.frame_scale, 1365.0 / 3119);
    // 32 x 1365 / 3119 is about 14.004, cut to 14.
    EXPECT_EQ(renderer.tick_length, static_cast<int>(32 * 1365.0 / 3119));
    // 100 inches would be 45500 units, so both sides are limited to the page, 4095 x 3119.
    graph_set_frame(100, 100, 0, 0);
    EXPECT_EQ(renderer.frame_w, 4095);
    EXPECT_EQ(renderer.frame_h, 3119);
    // On a rotated page the limits change places.
    renderer.rotated = 1;
    graph_set_frame(100, 100, 0, 0);
    EXPECT_EQ(renderer.frame_w, 3119);
    EXPECT_EQ(renderer.frame_h, 4095);
}

TEST_F(Styles, TitleBlockHeight) {
    graph_reset();
    graph_set_defaults();
    // Font 0: cell height 15, title size 9.1: h = round(19 x 9.1) = 173,
    // g = round(173 x 0.6) = 104; two lines: 2h + 4g.
    EXPECT_EQ(title_block_height("ab\ncd"), 2 * 173 + 4 * 104);
    // An empty title takes no room at all, not the height of one blank line.
    EXPECT_EQ(title_block_height(""), 0);
    // Byte 0xCA is the code for font 1 and counts even in mid-text. The literal is split because b
    // is a hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(text_font_index("a\xca" "b"), 1);
    EXPECT_EQ(text_font_index("plain"), 0);
}

TEST_F(Styles, SaturatingConversion) {
    const double inf = std::numeric_limits<double>::infinity();
    // A plain cast of NaN or of a value outside int's range is undefined in C++, so these inputs
    // need fixed results: 0 for NaN and the nearest limit for the others. 2147483647.5 still
    // truncates to INT32_MAX itself.
    const struct {
        double v;
        int expected;
    } cases[] = {{std::nan(""), 0}, {inf, INT32_MAX}, {-inf, INT32_MIN}, {1e300, INT32_MAX}, {-1e300, INT32_MIN},
                 {2.9, 2},          {-2.9, -2},      {2147483647.5, INT32_MAX}, {-2147483648.0, INT32_MIN}};
    for (const auto &c : cases) EXPECT_EQ(graph_int(c.v), c.expected) << c.v;
    EXPECT_EQ(graph_round(2.5), 3);
    // -2.5 + 0.5 = -2, so negative halves go up towards zero, while 2.5 + 0.5 = 3 goes away from
    // it.
    EXPECT_EQ(graph_round(-2.5), -2) << "add 0.5, then truncate";
}

}  // namespace
}  // namespace graph_test

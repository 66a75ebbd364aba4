// The text engine and the text drawers, with the tiny font: glyph c is a
// bar c - 22 units tall, 8 + c mod 5 wide, so each decoded bar tells which
// character stands where and at which size. Expected places are computed by
// hand in the comments.
#include "tests/graphics/font_fixture.h"

namespace graph_test {
namespace {

class Text : public FontTest {
protected:
    // The bars drawn by `draw` with the fonts loaded, in drawing order.
    std::vector<Bar> bars(const std::vector<std::string> &fonts, const std::function<void()> &draw, int angle = 0) {
        return bars_of(render_with_fonts(fonts, draw), -1, angle);
    }
    int measure(const std::string &text, double s, const std::vector<std::string> &fonts = {"tiny"}) {
        int w = -1;
        EXPECT_EQ(run_as_driver([&] {
                      begin_with_fonts(fonts);
                      w = graph_text_width(text, s);
                  }),
                  0)
            << log_text();
        return w;
    }
    void expect_abandoned(const std::string &text, const std::string &message) {
        std::filesystem::remove(test_files::private_folder(dir_) / "grapherr.log");
        EXPECT_EQ(run_as_driver([&] {
                      begin_with_fonts({"tiny"});
                      graph_text(100, 100, text, 1, 0);
                  }),
                  1)
            << text;
        const std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), 1u) << log_text();
        EXPECT_TRUE(lines[0].ends_with(message)) << lines[0];
    }
};

std::vector<Bar> expect_bars(std::initializer_list<std::array<int, 3>> list) {
    std::vector<Bar> out;
    for (const auto &b : list) out.push_back({b[0], b[1], b[2], 0});
    return out;
}

TEST_F(Text, Widths) {
    // Widths: "1" 12, "0" 11, "3" 9, "2" 8, "x" 8, "y" 9, "a" 10, "b" 11,
    // the space 10. Half the advance, rounded down.
    const struct {
        std::string text;
        double s;
        int half;
    } cases[] = {
        {"1", 1, 6},
        {"10", 1, 11},                         // 23 / 2
        {"10[3]", 2, 29},                      // (12 + 11) x 2 + 9 x 2 x 3/4 = 59.5
        {"10[3]x", 2, 37},                     // 59.5 + 16
        {"x[2]]3[y", 4, 47},                   // 32 + the wider run 9 x 3 + 36
        {"x[22]]3[y", 4, 58},                  // 32 + the wider run 16 x 3 + 36
        {"x]2", 4, 28},                        // 32 + 8 x 3
        {"a\tb", 1, 35},                       // 10 + 5 x 10 + 11 = 71
        {"@[", 1, 4},                          // the bracket, 9 wide
        {"@@", 1, 6},                          // one at sign, 12 wide
        {"", 3, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(measure(c.text, c.s), c.half) << c.text;
    // Measuring keeps the font; a font code counts at its size.
    int w = 0, font = -1;
    ASSERT_EQ(run_as_driver([&] {
                  begin_with_fonts({"tiny", "alt"});
                  w = graph_text_width("1\xCA" "1", 3);  // 12 x 3 + 12 x 2
                  font = renderer.current_font;
              }),
              0);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(font, 0);
}

TEST_F(Text, StackedScripts) {
    // "x[2]]3[y" at (1000, 1000), s = 4: x; the raised 2 at 3/4 size half a
    // unit left of 1032 and 52.5 up; the 3 back at the group start 1032,
    // 30 down; y after the wider run (the pen, 1058.5, is farther than the
    // first run's end, 1055.5).
    EXPECT_EQ(bars({"tiny"}, [] { graph_text(1000, 1000, "x[2]]3[y", 4, 0); }),
              expect_bars({{1000, 1000, 392}, {1031, 1052, 84}, {1032, 970, 87}, {1058, 1000, 396}}));
    // With the longer first run the text goes on from its end, 1031.5 + 48.
    EXPECT_EQ(bars({"tiny"}, [] { graph_text(1000, 1000, "x[22]]3[y", 4, 0); }),
              expect_bars({{1000, 1000, 392}, {1031, 1052, 84}, {1055, 1052, 84}, {1032, 970, 87}, {1079, 1000, 396}}));
    // A superscript goes 13.5 up and half a unit left, the bracket back 13
    // down (s = 1): b at (1009.5, 1013.5), c at 1009.5 + 11 x 3/4.
    EXPECT_EQ(bars({"tiny"}, [] { graph_text(1000, 1000, "a[b]c", 1, 0); }),
              expect_bars({{1000, 1000, 75}, {1009, 1013, 57}, {1017, 1000, 77}}));
    // Turned 90 degrees the raise goes left: the pen at (1000 - 52.5,
    // 1040.5) for b, whose bar starts half a unit further left.
    EXPECT_EQ(bars({"tiny"}, [] { graph_text(1000, 1000, "a[b", 4, 90); }, 90),
              expect_bars({{999, 1000, 300}, {946, 1040, 228}}));
    // A subscript goes 7 down and comes back 7.5 up (s = 1).
    EXPECT_EQ(bars({"tiny"}, [] { graph_text(1000, 1000, "a]b[a", 1, 0); }),
              expect_bars({{1000, 1000, 75}, {1010, 993, 57}, {1017, 1000, 75}}));
}

TEST_F(Text, EscapesTabsAndFontCodes) {
    // "@[" draws the bracket, "@@" one at sign; an at sign ending a text
    // makes the next text's first character literal.
    EXPECT_EQ(bars({"tiny"}, [] { graph_text(1000, 1000, "@[", 1, 0); }), expect_bars({{1000, 1000, 69}}));
    EXPECT_EQ(bars({"tiny"}, [] { graph_text(1000, 1000, "@@", 1, 0); }), expect_bars({{1000, 1000, 42}}));
    EXPECT_EQ(bars({"tiny"},
                   [] {
                       graph_text(1000, 1000, "a@", 1, 0);
                       graph_text(2000, 1000, "[b", 1, 0);
                   }),
              expect_bars({{1000, 1000, 75}, {2000, 1000, 69}, {2009, 1000, 76}}));
    // A tab advances by five spaces, escaped or not.
    EXPECT_EQ(bars({"tiny"}, [] { graph_text(1000, 1000, "a\tb", 1, 0); }),
              expect_bars({{1000, 1000, 75}, {1060, 1000, 76}}));
    EXPECT_EQ(bars({"tiny"}, [] { graph_text(1000, 1000, "a@\tb", 1, 0); }),
              expect_bars({{1000, 1000, 75}, {1060, 1000, 76}}));
    // Font code 202 switches to the font of cell height 30 at the same page
    // height (s 3 becomes 2); escaped, it still switches. With one font
    // loaded the byte is skipped.
    EXPECT_EQ(bars({"tiny", "alt"}, [] { graph_text(1000, 1000, "1\xCA" "1", 3, 0); }),
              expect_bars({{1000, 1000, 81}, {1036, 1000, 54}}));
    EXPECT_EQ(bars({"tiny", "alt"}, [] { graph_text(1000, 1000, "1@\xCA" "1", 3, 0); }),
              expect_bars({{1000, 1000, 81}, {1036, 1000, 54}}));
    EXPECT_EQ(bars({"tiny"}, [] { graph_text(1000, 1000, "1\xCA" "1", 3, 0); }),
              expect_bars({{1000, 1000, 81}, {1036, 1000, 81}}));
    // Drawing leaves the last font current.
    ASSERT_EQ(run_as_driver([&] {
                  begin_with_fonts({"tiny", "alt"});
                  graph_text(0, 0, "\xCA" "a", 1, 0);
              }),
              0);
    EXPECT_EQ(renderer.current_font, 1);
}

TEST_F(Text, Angles) {
    // "1" at (1000, 1000), s = 2: a bar of 54 units.
    const struct {
        int angle;
        mxview::Point from, to;
    } cases[] = {
        {0, {1000, 1000}, {1000, 1054}},  {90, {999, 1000}, {945, 1000}},   {-90, {1000, 999}, {1054, 999}},
        {180, {999, 999}, {999, 945}},    {-180, {999, 999}, {999, 945}},
        {270, {1000, 1000}, {1054, 1000}},  // the general rotation: runs down like -90, a unit higher
    };
    for (const auto &c : cases) {
        const mxview::TkfFile f = render_with_fonts({"tiny"}, [&] { graph_text(1000, 1000, "1", 2, c.angle); });
        ASSERT_EQ(f.strokes.size(), 1u) << c.angle << show(f);
        EXPECT_EQ(f.strokes[0].points, pts({c.from, c.to})) << c.angle << show(f);
    }
    // The second character follows along the angle: up at 90, down at -90.
    EXPECT_EQ(bars({"tiny"}, [] { graph_text(1000, 1000, "11", 2, 90); }, 90),
              expect_bars({{999, 1000, 54}, {999, 1024, 54}}));
    const mxview::TkfFile down = render_with_fonts({"tiny"}, [] { graph_text(1000, 1000, "11", 2, -90); });
    ASSERT_EQ(down.strokes.size(), 2u);
    EXPECT_EQ(down.strokes[1].points, pts({{1000, 975}, {1054, 975}}));
}

TEST_F(Text, BadCharactersAndBrokenGlyphs) {
    expect_abandoned("a\x01", "Non-ASCII character");
    expect_abandoned("a@\x01", "Non-ASCII character");
    expect_abandoned("\x7F", "Non-ASCII character");
    expect_abandoned("\x80", "Non-ASCII character");
    expect_abandoned("\xD0", "Non-ASCII character");
    // A glyph whose data do not start with a pen-up ends the text there.
    TinyFont f;
    f.strokes['Q' - 32] = "AAAB!";
    write("tiny.fnt", f.bytes());
    EXPECT_EQ(bars({"tiny"}, [] { graph_text(1000, 1000, "PQR", 1, 0); }), expect_bars({{1000, 1000, 58}}));
    // Thickness prefixes.
    const struct {
        std::string text;
        int thickness;
        std::string rest;
    } prefixes[] = {{"\xD3" "abc", 1, "abc"}, {"\xFF", 45, ""}, {"\xD1" "a", 0, "\xD1" "a"}, {"", 0, ""}};
    for (const auto &p : prefixes) {
        std::string_view text = p.text;
        EXPECT_EQ(text_thickness_prefix(text), p.thickness);
        EXPECT_EQ(text, p.rest);
    }
}

class TextDrawers : public Text {
protected:
    // A whole-page frame at scale 1 and an axes area at (1000, 500) of
    // 2000 x 1500 for data from 0 to 10 on both axes.
    void setup() {
        graph_set_frame(9.0, 6.855, 0, 0);
        graph_state &r = renderer;
        r.axes_x = 1000, r.axes_y = 500, r.axes_w = 2000, r.axes_h = 1500;
        r.x_min = r.y_min = 0, r.x_max = r.y_max = 10;
        r.x_label_row = 300, r.y_label_column = 800;
        r.title_size[0] = 2, r.title_size[1] = 3;
        r.axis_label_size[0] = 1;
    }
};

TEST_F(TextDrawers, Title) {
    // Line height h = T(24 x 2 + 0.5) = 48, gap g = T(48 x 0.6 + 0.5) = 29;
    // Y = 2 x (48 + 29) + 2 x 29 + 2000, each line h + g lower; centred at
    // 2000 less the half width of "ab" (21 x 2 / 2) and of "cd" (20 x 2 / 2).
    EXPECT_EQ(bars({"tiny"},
                   [&] {
                       setup();
                       title_block_height("ab\ncd");
                       graph_draw_title("ab\ncd", 1);
                   }),
              expect_bars({{1979, 2135, 150}, {1999, 2135, 152}, {1980, 2058, 154}, {2004, 2058, 156}}));
    // A font code carries over to the next line, drawn at that font's title
    // size: c at 3 x 77.
    const std::vector<Bar> b = bars({"tiny", "alt"}, [&] {
        setup();
        title_block_height("a\xCA\nc");
        graph_draw_title("a\xCA\nc", 1);
    });
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].length, 231);
    // More than ten lines, or a line over 511 bytes: cut, with a log line.
    std::string twelve = "1";
    for (int i = 2; i <= 12; ++i) twelve += "\n" + std::to_string(i % 10);
    EXPECT_EQ(bars({"tiny"},
                   [&] {
                       setup();
                       title_block_height(twelve);
                       graph_draw_title(twelve, 1);
                   })
                  .size(),
              10u);
    EXPECT_EQ(log_lines().size(), 1u) << log_text();
    std::filesystem::remove(test_files::private_folder(dir_) / "grapherr.log");
    const std::string long_line(600, 'a');
    EXPECT_EQ(bars({"tiny"}, [&] {
                  setup();
                  renderer.title_size[0] = 0.3;  // 3 units a character: all on the page
                  graph_draw_title(long_line, 1);
              }).size(),
              511u);
    EXPECT_EQ(log_lines().size(), 1u) << log_text();
}

TEST_F(TextDrawers, LabelsDateStampAndMessages) {
    // The x label centred under the axes: 2000 less half of "ab" at size 1;
    // the y label turned, at the label column, centred on the axes' height.
    EXPECT_EQ(bars({"tiny"},
                   [&] {
                       setup();
                       graph_draw_xlabel("ab", 1);
                   }),
              expect_bars({{1990, 300, 75}, {2000, 300, 76}}));
    EXPECT_EQ(bars({"tiny"},
                   [&] {
                       setup();
                       graph_draw_ylabel("ab", 1);
                   },
                   90),
              expect_bars({{799, 1240, 75}, {799, 1250, 76}}));
    // The date stamp: a first byte 201 selects font 0 and is dropped; the
    // text at (date_x, date_y) at 34 x frame_sy / 20, then the date and time.
    const std::vector<Bar> stamp = bars({"tiny", "alt"}, [&] {
        setup();
        renderer.current_font = 1;
        renderer.date_x = 100, renderer.date_y = 3000;
        graph_draw_date_stamp("\xC9" "D");
    });
    ASSERT_GE(stamp.size(), 20u);
    EXPECT_EQ(stamp[0], (Bar{100, 3000, 78, 0}));  // T(1.7 x 46 + 0.5)
    // Over 2048 bytes with the date: cut, with a log line.
    bars({"tiny"}, [&] {
        setup();
        graph_draw_date_stamp(std::string(2040, 'a'));
    });
    EXPECT_EQ(log_lines().size(), 1u) << log_text();

    // Messages: x, y, height in inches, angle, kind, colour, thickness.
    // Kind 1 at the data point (5, 2): (2000, 800); kind 2 one inch into the
    // frame; kind 3 nothing. Height 20 / 455 inches gives s = 1.
    const double h = 20 / 455.0;
    const double rows[] = {5, 2, h, 0, 1, 3, 0, 1, 1, h, 0, 2, 4, 2, 1, 1, h, 0, 3, 5, 0};
    const mxview::TkfFile f = render_with_fonts({"tiny"}, [&] {
        setup();
        graph_draw_messages(std::string_view("a\0b\0c", 5), 3, rows);
    });
    const std::vector<Bar> b = bars_of(f, -1);
    EXPECT_EQ(b, expect_bars({{2000, 800, 75}, {455, 455, 76}}));
    ASSERT_EQ(f.strokes.size(), 2u);
    EXPECT_EQ(f.strokes[0].color, 3);
    EXPECT_EQ(f.strokes[1].color, 4);
    EXPECT_EQ(f.strokes[1].thickness, 2);
    EXPECT_EQ(renderer.thickness, 0);
}

}  // namespace
}  // namespace graph_test

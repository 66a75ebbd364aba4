// The device layer and line cutting, on small fixtures decoded by the
// viewer's reader: window clipping, portrait pages, missing data, exclusion
// rectangles, dash patterns, horizon masking, arcs and the conversions.
#include <cmath>
#include <cstring>

#include "kernel/include/matdesc.h"
#include "tests/graphics/graph_fixture.h"

namespace graph_test {
namespace {

// Drawing code runs inside render(), and the tests compare the points decoded from the finished
// file. They therefore cover what was recorded, not just the state left in the global renderer.
class Device : public GraphTest {
protected:
    // The plot window 1000..2000 by 1000..2000 (landscape).
    static void plot_window() {
        renderer.plot_x0 = renderer.plot_y0 = 1000;
        renderer.plot_x1 = renderer.plot_y1 = 2000;
        // Must follow the assignments above, because the clipping limits are worked out from the
        // plot rectangle at this call.
        graph_set_window(1);
    }
    // Data 0..10 on both axes over 1000..2000.
    static void data_axes() {
        // One data unit is 100 device units, so the data point (5, 5) lands on (1500, 1500).
        renderer.axes_x = renderer.axes_y = 1000;
        renderer.axes_w = renderer.axes_h = 1000;
        renderer.x_min = renderer.y_min = 0;
        renderer.x_max = renderer.y_max = 10;
    }
    // Returns just the points of each stroke, in file order; colours and widths are dropped. A
    // failed render or decode is reported here, along with the log or the reader's error.
    std::vector<std::vector<mxview::Point>> strokes_of(const std::function<void()> &draw) {
        EXPECT_EQ(render(path("g.tkf"), draw), 0) << log_text();
        const mxview::TkfFile f = decode("g.tkf");
        EXPECT_TRUE(f.error.empty()) << f.error;
        std::vector<std::vector<mxview::Point>> out;
        for (const mxview::Stroke &s : f.strokes) out.push_back(s.points);
        return out;
    }
};

using Strokes = std::vector<std::vector<mxview::Point>>;

TEST_F(Device, WindowClipping) {
    // The window's edges belong to it. The line from (1500, 1500) to (2500, 1700) crosses x = 2000
    // halfway, so it ends at y = 1600. The line through one corner leaves a stroke of two equal
    // points, while a line that misses the window leaves no stroke at all.
    const struct {
        const char *name;
        int x1, y1, x2, y2;
        Strokes expected;
    } cases[] = {
        {"inside", 1200, 1200, 1800, 1700, {{{1200, 1200}, {1800, 1700}}}},
        {"diagonal through two corners", 500, 500, 2500, 2500, {{{1000, 1000}, {2000, 2000}}}},
        {"touching one corner only: the corner once", 500, 1500, 1500, 500, {{{1000, 1000}, {1000, 1000}}}},
        {"vertical from below to above", 1500, 500, 1500, 2500, {{{1500, 1000}, {1500, 2000}}}},
        {"horizontal above the window", 500, 2500, 2500, 2500, {}},
        {"both ends beyond the right edge", 2100, 1200, 2500, 1800, {}},
        {"leaving through the right edge", 1500, 1500, 2500, 1700, {{{1500, 1500}, {2000, 1600}}}},
        {"entering through the bottom edge", 1500, 500, 1700, 1500, {{{1600, 1000}, {1700, 1500}}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(strokes_of([&] {
                      plot_window();
                      page_line(c.x1, c.y1, c.x2, c.y2, 1);
                  }),
                  c.expected)
            << c.name;
    }
}

// The missing end keeps the x of its partner here, so the line runs straight down from (1500,
// 1500) and the window cuts it at y = 1000.
TEST_F(Device, MissingYIsDrawnTowardsTheBottomAndCut) {
    const double missing = bits_to_double(MISSING_BITS);
    EXPECT_EQ(strokes_of([&] {
                  plot_window();
                  data_axes();
                  data_line(5, missing, 5, 5, 1);
              }),
              (Strokes{{{1500, 1000}, {1500, 1500}}}));
    // The 7s are markers: a value still 7 after the call was not written.
    int x = 7, y = 7;
    // The calls below run outside render(), so the axes are set again on the global renderer.
    data_axes();
    data_to_device_point(5, missing, &x, &y);
    EXPECT_EQ(x, 7) << "x is not written";
    EXPECT_EQ(y, MISSING_COORD);
    data_to_device_point(missing, 5, &x, &y);
    EXPECT_EQ(x, MISSING_COORD);
}

TEST_F(Device, LegendLinesAreNotClipped) {
    EXPECT_EQ(strokes_of([] {
                  plot_window();
                  // The line lies wholly outside the plot window and would vanish if legend mode 2
                  // did not pass it by.
                  renderer.legend_mode = 2;
                  page_line(100, 100, 300, 200, 1);
              }),
              (Strokes{{{100, 100}, {300, 200}}}));
}

// A page point (x, y) goes to (y, 3119 - x) on the device: (0, 0) becomes (0, 3119) and (3119,
// 4095) becomes (4095, 0).
TEST_F(Device, PortraitPagesTurnOntoTheDevice) {
    EXPECT_EQ(strokes_of([] {
                  graph_set_rotation(1);
                  page_line(0, 0, 3119, 4095, 1);
              }),
              (Strokes{{{0, 3119}, {4095, 0}}}));
    graph_reset();
    renderer.rotated = 1;
    renderer.plot_x0 = 100, renderer.plot_x1 = 200, renderer.plot_y0 = 300, renderer.plot_y1 = 400;
    graph_set_window(1);
    // The window turns with the page. Its x limits come from the plot's y range, and its y limits
    // from 3119 minus the plot's x range. The subtraction reverses the order, so the larger x,
    // 200, gives the lower limit 2919.
    EXPECT_EQ(renderer.win_xmin, 300);
    EXPECT_EQ(renderer.win_xmax, 400);
    EXPECT_EQ(renderer.win_ymin, 3119 - 200);
    EXPECT_EQ(renderer.win_ymax, 3119 - 100);
}

TEST_F(Device, SolidSegmentsBeginWithAMoveUntilADashedOneRecordsTheStroke) {
    // Only the dashed path records the stroke number, so every solid
    // segment of a new stroke is written as GS, its start and its end.
    EXPECT_EQ(strokes_of([] {
                  page_line(0, 0, 100, 0, 1);
                  page_line(100, 0, 100, 100, 0);
                  page_line(200, 0, 300, 0, 0);
              }),
              (Strokes{{{0, 0}, {100, 0}}, {{100, 0}, {100, 100}}, {{200, 0}, {300, 0}}}));
    // Once a dashed segment has recorded it, a solid one that starts where
    // the last one ended continues the stroke; one elsewhere moves.
    EXPECT_EQ(strokes_of([] {
                  // The dashed segment is only 30 units long and falls within the first dash, so
                  // it decodes as one unbroken piece that the solid segments can join.
                  graph_set_line_style(3);
                  page_line(0, 0, 30, 0, 1);
                  graph_set_line_style(1);
                  page_line(30, 0, 30, 100, 0);
                  page_line(30, 100, 0, 100, 0);
                  page_line(200, 0, 300, 0, 0);
              }),
              (Strokes{{{0, 0}, {30, 0}, {30, 100}, {0, 100}}, {{200, 0}, {300, 0}}}));
}

// A line may lose its middle, an end or all of itself. Pieces end exactly on the rectangle's
// edges, and cut_flag tells whether anything was removed: it is 1 for the line wholly inside,
// though nothing is drawn, and 0 for the line along the edge.
TEST_F(Device, ExclusionRectangles) {
    const struct {
        const char *name;
        int x1, y1, x2, y2;
        Strokes expected;
        int cut;
    } cases[] = {
        {"through the middle: two pieces ending on the edges", 500, 1500, 2500, 1500,
         {{{500, 1500}, {1000, 1500}}, {{2000, 1500}, {2500, 1500}}}, 1},
        {"on the bottom edge: touching is not meeting", 500, 1000, 2500, 1000, {{{500, 1000}, {2500, 1000}}}, 0},
        {"wholly inside", 1200, 1200, 1800, 1800, {}, 1},
        {"from inside out through the top", 1500, 1500, 1500, 2500, {{{1500, 2000}, {1500, 2500}}}, 1},
        {"missing it", 0, 0, 500, 500, {{{0, 0}, {500, 500}}}, 0},
    };
    for (const auto &c : cases) {
        // -1 is neither expected value, so a callback that stops before reading the flag is
        // noticed.
        int cut = -1;
        EXPECT_EQ(strokes_of([&] {
                      add_rectangle(1000, 1000, 1000, 1000);
                      page_line(c.x1, c.y1, c.x2, c.y2, 1);
                      // Read inside the callback, straight after the line it belongs to.
                      cut = renderer.cut_flag;
                  }),
                  c.expected)
            << c.name;
        EXPECT_EQ(cut, c.cut) << c.name;
    }
}

TEST_F(Device, TheRectangleTableHolds225) {
    EXPECT_EQ(render(path("g.tkf"),
                     [] {
                         for (int i = 0; i < RECTANGLES_MAX; ++i) add_rectangle(i, 0, 1, 1);
                     }),
              0);
    EXPECT_EQ(render(path("g.tkf"),
                     [] {
                         // One call more than the table holds: the 226th stops the drawing, and
                         // render() returns 1 instead of 0.
                         for (int i = 0; i <= RECTANGLES_MAX; ++i) add_rectangle(i, 0, 1, 1);
                     }),
              1);
    ASSERT_EQ(log_lines().size(), 1u) << log_text();
    EXPECT_NE(log_text().find("Too many exclusion rectangles (at most 225)"), std::string::npos) << log_text();
}

// The order of the two calls matters, since the first rectangle added takes entry 0. The line lies
// wholly within it and is drawn all the same in legend mode 2; only the second rectangle cuts it,
// from 1400 to 1600.
TEST_F(Device, TheLegendBoxDoesNotCutTheLegend) {
    EXPECT_EQ(strokes_of([] {
                  add_rectangle(1000, 1000, 1000, 1000);  // entry 0: the legend box
                  add_rectangle(1400, 0, 200, 4000);      // a user's rectangle
                  renderer.legend_mode = 2;
                  page_line(1100, 1500, 1900, 1500, 1);
              }),
              (Strokes{{{1100, 1500}, {1400, 1500}}, {{1600, 1500}, {1900, 1500}}}));
}

// At 455 device units to the inch, the width 2 becomes 910 and the y of 3 becomes 1365. The
// setting lists the size before the position, and the fifth value of a row has no effect on the
// result.
TEST_F(Device, UserRectanglesComeInInches) {
    graph_settings s;
    const double rows[5] = {2, 1, 1, 3, 99};  // w, h, x, y, unused
    // The count is passed as a double too, like the rows.
    const double count = 1;
    s.args[GS_exclusion_rectangles] = {reinterpret_cast<const uint8_t *>(rows), sizeof rows};
    s.args[GS_exclusion_rectangle_count] = {reinterpret_cast<const uint8_t *>(&count), sizeof count};
    ASSERT_EQ(run_as_driver([&] {
                  graph_reset();
                  add_user_rectangles(s);
              }),
              0);
    ASSERT_EQ(renderer.rect_count, 1);
    EXPECT_EQ(renderer.rects[0].x, 455);
    EXPECT_EQ(renderer.rects[0].y, 1365);
    EXPECT_EQ(renderer.rects[0].w, 910);
    EXPECT_EQ(renderer.rects[0].h, 455);
}

// The dots fall at 1 + 40n: 41, 81, 121 and 161. The next would be at 201, past the end of the
// line. Each decodes as three equal points.
TEST_F(Device, DotsOfStyleFive) {
    // A one-unit dash at the start, then a dot (two toggles at one point)
    // every 40 units.
    EXPECT_EQ(strokes_of([] {
                  graph_set_line_style(5);
                  page_line(0, 0, 200, 0, 1);
              }),
              (Strokes{{{0, 0}, {1, 0}},
                       {{41, 0}, {41, 0}, {41, 0}},
                       {{81, 0}, {81, 0}, {81, 0}},
                       {{121, 0}, {121, 0}, {121, 0}},
                       {{161, 0}, {161, 0}, {161, 0}}}));
}

// With width 3 the second toggle of each dot moves one unit on, so 21, 21 becomes 21, 22. The dots
// of this style are 20 units apart, and the one at 101 lies past the end at 90.
TEST_F(Device, ThickDotsBecomeOneUnitDashes) {
    EXPECT_EQ(strokes_of([] {
                  tkf_set_line_width(3);
                  graph_set_line_style(6);
                  page_line(0, 0, 90, 0, 1);
              }),
              (Strokes{{{0, 0}, {1, 0}},
                       {{21, 0}, {21, 0}, {22, 0}},
                       {{41, 0}, {41, 0}, {42, 0}},
                       {{61, 0}, {61, 0}, {62, 0}},
                       {{81, 0}, {81, 0}, {82, 0}}}));
}

// The first dash uses 50 units along x and the remaining 31 up the second segment, ending at (50,
// 31). The gap of 80 leads to y = 111 and the next dash of 81 to y = 191. The last 9 units fall in
// the following gap. Were the count restarted at the corner, the first dash would reach y = 81.
TEST_F(Device, DashPatternContinuesAlongAPolyline) {
    // Long dashes: on 81, off 80 from the start of the stroke, across the
    // corner at 50.
    EXPECT_EQ(strokes_of([] {
                  graph_set_line_style(2);
                  page_line(0, 0, 50, 0, 1);
                  page_line(50, 0, 50, 200, 0);
              }),
              (Strokes{{{0, 0}, {50, 0}, {50, 31}}, {{50, 111}, {50, 111}, {50, 191}}}));
}

// The first dash of 81 units would shrink to 0.81 at this scale. The lower bounds keep the
// thresholds at whole units above zero.
TEST_F(Device, DashThresholdsScaleWithLowerBounds) {
    ASSERT_EQ(render(path("g.tkf"),
                     [] {
                         renderer.dash_scale = 0.01;
                         graph_set_line_style(2);
                         page_line(0, 0, 10, 0, 1);
                     }),
              0);
    EXPECT_EQ(std::vector<int>(renderer.dash_t, renderer.dash_t + 4), (std::vector<int>{1, 3, 3, 5}));
}

TEST_F(Device, TooManyTogglesForOneSegment) {
    EXPECT_EQ(render(path("g.tkf"),
                     [] {
                         // The tiny scale packs the dots so closely that a segment of 4000 units
                         // needs more toggles than one segment may have. The drawing then stops
                         // with a message and render() returns 1.
                         renderer.dash_scale = 0.01;
                         graph_set_line_style(6);
                         page_line(0, 0, 4000, 0, 1);
                     }),
              1);
    EXPECT_EQ(log_lines().size(), 1u);
    EXPECT_NE(log_text().find("Too many dotted/dashed line segments, use a different line type."),
              std::string::npos);
}

TEST_F(Device, HorizonMasking) {
    // Hidden between the horizons 0 and 1000 in the columns 1000..1999.
    std::vector<int> upper(4096, 0), lower(4096, 0);
    // At y = 500 the line runs between the horizons in these columns and is hidden there.
    // Elsewhere both horizons are 0, so it lies above them and shows: the pieces end at 999 and
    // start again at 2000.
    for (int x = 1000; x < 2000; ++x) upper[x] = 1000;
    EXPECT_EQ(strokes_of([&] {
                  renderer.horizon_mode = 1;
                  // Keeps the line from changing the horizons while it is tested against them.
                  renderer.horizon_frozen = 1;
                  // The renderer gets pointers into the vectors, which must therefore stay alive
                  // and keep their size while drawing. There is one entry for each device column,
                  // 0 to 4095.
                  renderer.horizon_upper = upper.data();
                  renderer.horizon_lower = lower.data();
                  renderer.horizon_size = 4096;
                  page_line(500, 500, 2500, 500, 1);
              }),
              (Strokes{{{500, 500}, {999, 500}}, {{2000, 500}, {2500, 500}}}));
    // Raised horizons: what is drawn becomes the new upper horizon.
    std::fill(upper.begin(), upper.end(), 0);
    std::fill(lower.begin(), lower.end(), 0);
    EXPECT_EQ(strokes_of([&] {
                  // The horizons are not frozen this time, so the line at 800 is drawn and then
                  // recorded.
                  renderer.horizon_mode = 1;
                  renderer.horizon_upper = upper.data();
                  renderer.horizon_lower = lower.data();
                  renderer.horizon_size = 4096;
                  page_line(100, 800, 200, 800, 1);
              }),
              (Strokes{{{100, 800}, {200, 800}}}));
    // Column 150 lies under the line from 100 to 200. Only the upper horizon follows it; the lower
    // one stays at 0.
    EXPECT_EQ(upper[150], 800);
    EXPECT_EQ(lower[150], 0);
}

TEST_F(Device, ArcsAndRadialLines) {
    // A half circle: 49 chords of 2 pi / 100 below pi, then the last one to
    // pi; each solid chord of the new stroke begins with a move.
    const Strokes arc = strokes_of([] {
        // device_arc takes no flag for a new stroke, so the counter is raised by hand first.
        ++renderer.stroke_counter;
        device_arc(1000, 1000, 100, 0, M_PI);
    });
    // Half a circle holds 50 steps of 2 pi / 100. The check stops the test on failure, because
    // front() and back() below need at least one chord.
    ASSERT_EQ(arc.size(), 50u);
    EXPECT_EQ(arc.front().front(), (mxview::Point{1100, 1000}));
    EXPECT_EQ(arc.back().back(), (mxview::Point{900, 1000}));
    for (size_t i = 0; i < arc.size(); ++i) {
        ASSERT_EQ(arc[i].size(), 2u);
        if (i > 0) {
            EXPECT_EQ(arc[i].front(), arc[i - 1].back()) << "chord " << i;
        }
        // Points are whole device units, so their distance from the centre can differ a little
        // from the radius of 100.
        EXPECT_NEAR(std::hypot(arc[i][1].x - 1000, arc[i][1].y - 1000), 100, 1.0) << "chord " << i;
    }
    EXPECT_EQ(strokes_of([] {
                  ++renderer.stroke_counter;
                  // Runs outwards from radius 100 to radius 200. At the angle pi this points left,
                  // from x = 900 to x = 800.
                  device_radial(1000, 1000, 100, 200, M_PI);
              }),
              (Strokes{{{900, 1000}, {800, 1000}}}));
}

TEST_F(Device, Conversions) {
    graph_reset();
    renderer.x_log = 1;
    renderer.axes_x = 0, renderer.axes_w = 1000, renderer.x_min = 0, renderer.x_max = 4;
    EXPECT_EQ(data_to_device_x(100), 500) << "log10(100) = 2 of 0..4 over 1000 units";
    // Zero has no logarithm, so it is used unchanged and lands on the start of this axis, whose
    // range begins at 0.
    EXPECT_EQ(data_to_device_x(0), 0) << "0 is scaled as it is";
    EXPECT_EQ(inches_to_device(1), 455);
    EXPECT_EQ(inches_to_device(2), 910);
    renderer.frame_sx = 0.5, renderer.frame_x = 100;
    // Two inches are 910 units; the frame halves them to 455 and adds its offset of 100.
    EXPECT_EQ(inches_to_frame_x(2), 555);
}

TEST_F(Device, AnEmptyDataRangeIsRefused) {
    EXPECT_EQ(render(path("g.tkf"),
                     [] {
                         data_axes();
                         // Both limits are now 0, and scaling by a range of no width would divide
                         // by zero. The drawing is refused with a message that names the x axis.
                         renderer.x_max = renderer.x_min;
                         data_line(1, 1, 2, 2, 1);
                     }),
              1);
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_NE(log_text().find("x data range"), std::string::npos) << log_text();
}

}  // namespace
}  // namespace graph_test

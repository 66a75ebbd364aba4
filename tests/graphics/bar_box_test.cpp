// Bar and box graphs drawn by tmoxel and decoded: bars and box statistics
// map back to their values through the decoded axes, the base line, the
// fill patterns, outlier modes and the errors that stop these graphs.
#include <map>
#include <set>

#include "tests/graphics/tmoxel_graphs.h"

namespace graph_test {
namespace {

constexpr int AXIS = 15;
const double NaN = std::nan("");

class BarBox : public TmoxelGraphs {
protected:
    // Bars at x = 1..4 (the first and last values are not drawn) on axes
    // x 0..5, y from y_lo to y_hi in steps of 1.
    static graphcall::Call bars(const std::vector<double> &heights, int series, double width,
                                const std::vector<double> &colors, const std::vector<double> &fills, double y_lo,
                                double y_hi) {
        graphcall::Call c = base_call(1);
        c.set(GS_bar_x_values, row_matrix({0, 1, 2, 3, 4, 5}))
            .set(GS_bar_heights, table(series, 6, heights))
            .set(GS_bar_x_count, 6.0)
            .set(GS_bar_series_count, static_cast<double>(series))
            .set(GS_bar_series_colors, row_matrix(colors))
            .set(GS_bar_series_fills, row_matrix(fills))
            .set(GS_bar_width, width)
            .set(GS_axis_scale, std::vector<double>{0, 1, 5, y_lo, 1, y_hi})
            .set(GS_colors, std::vector<double>{AXIS, AXIS, AXIS, AXIS, AXIS, AXIS, AXIS, AXIS, 0});
        return c;
    }
};

// The bars of a colour: a top edge with sides down to the common base
// (the row most horizontal edges share).
struct Bar {
    int left, right, base, top;
};
std::vector<Bar> bars_of(const mxview::TkfFile &f, int color) {
    const std::vector<Segment> segs = segments(f, color);
    std::map<int, int> rows;
    for (const Segment &s : segs)
        if (s.a.y == s.b.y) ++rows[s.a.y];
    int base = 0, most = 0;
    for (const auto &[y, n] : rows)
        if (n > most) most = n, base = y;
    auto side = [&](int x, int top) {
        for (const Segment &s : segs)
            if (s.a.x == x && s.b.x == x && std::min(s.a.y, s.b.y) == std::min(top, base) &&
                std::max(s.a.y, s.b.y) == std::max(top, base))
                return true;
        return false;
    };
    std::vector<Bar> out;
    for (const Segment &s : segs)
        if (s.a.y == s.b.y && s.a.y != base) {
            const int l = std::min(s.a.x, s.b.x), r = std::max(s.a.x, s.b.x);
            if (side(l, s.a.y) && side(r, s.a.y)) out.push_back({l, r, base, s.a.y});
        }
    std::sort(out.begin(), out.end(), [](const Bar &a, const Bar &b) { return a.left < b.left; });
    return out;
}

TEST_F(BarBox, TwoSeriesSideBySide) {
    // Series 0 misses its middle value at x = 3.
    const mxview::TkfFile f = drawn(bars({0, 3, 5, NaN, 2, 0, 0, 2, 4, 1, -1, 0}, 2, -0.8, {2, 3}, {0, 0}, -2, 6));
    const Axes a = axes_of(f, AXIS);
    ASSERT_GT(a.w, 1000) << show(f);
    auto device_x = [&](double x) { return a.x + x / 5.0 * a.w; };
    auto device_y = [&](double y) { return a.y + (y + 2) / 8.0 * a.h; };
    const std::vector<Bar> first = bars_of(f, 2), second = bars_of(f, 3);
    ASSERT_EQ(first.size(), 3u) << "the missing value leaves one gap\n" << show(f);
    ASSERT_EQ(second.size(), 4u) << show(f);
    const std::vector<double> h0 = {3, 5, 2}, h1 = {2, 4, 1, -1};
    const std::vector<double> x0 = {1, 2, 4};
    // The slot is 80 % of the x spacing; its even width is split in two.
    const double slot = 0.8 * a.w / 5.0;
    const int half = second[0].right - second[0].left;
    EXPECT_LE(2 * half, slot + 1);
    EXPECT_GT(2 * half, slot - 3);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].right - first[i].left, half);
        EXPECT_NEAR(first[i].right, device_x(x0[i]), 1.5) << "the first series left of its x";
        EXPECT_NEAR(first[i].top, device_y(h0[i]), 1.0) << i;
        EXPECT_NEAR(first[i].base, device_y(0), 1.0);
    }
    for (size_t i = 0; i < second.size(); ++i) {
        EXPECT_EQ(second[i].right - second[i].left, half);
        EXPECT_NEAR(second[i].left, device_x(static_cast<double>(i) + 1), 1.5) << "the second to the right";
        EXPECT_NEAR(second[i].top, device_y(h1[i]), 1.0) << i;
    }
    // The base line at y = 0 across the axes area.
    bool base_line = false;
    for (const Segment &s : segments(f, AXIS))
        if (s.a.y == s.b.y && std::fabs(s.a.y - device_y(0)) <= 1 && std::min(s.a.x, s.b.x) == a.x &&
            std::max(s.a.x, s.b.x) == a.x + a.w)
            base_line = true;
    EXPECT_TRUE(base_line);
}

TEST_F(BarBox, BaseBelowOrAboveTheYRange) {
    {
        const mxview::TkfFile f = drawn(bars({0, 3, 5, 4, 2, 0}, 1, 0.5, {2}, {0}, 1, 6));
        const Axes a = axes_of(f, AXIS);
        const std::vector<Bar> b = bars_of(f, 2);
        ASSERT_EQ(b.size(), 4u) << show(f);
        for (const Bar &bar : b) EXPECT_EQ(bar.base, a.y + 4) << "4 units above the axes area's bottom";
    }
    {
        // Drawn without the plot window, which would cut the bars at the
        // axes area's bottom.
        const mxview::TkfFile f =
            drawn(bars({0, -3, -5, -4, -2, 0}, 1, 0.5, {2}, {0}, -6, -1).set(GS_clip_flags, std::vector<double>{0, 0, 0, 0, 0}));
        const Axes a = axes_of(f, AXIS);
        const std::vector<Bar> b = bars_of(f, 2);
        ASSERT_EQ(b.size(), 4u) << show(f);
        const double heights[4] = {-3, -5, -4, -2};
        for (size_t i = 0; i < b.size(); ++i) {
            EXPECT_EQ(b[i].base, a.y - 4) << "4 units below the axes area";
            EXPECT_NEAR(b[i].top, a.y + (heights[i] + 6) / 5.0 * a.h, 1.0) << i;
        }
    }
}

// Fill strokes inside the bars, by kind: horizontal lines, slopes +1 and
// -1, verticals.
struct FillCount {
    int horizontal = 0, rising = 0, falling = 0, vertical = 0, dots = 0;
};
FillCount fills_of(const mxview::TkfFile &f, int color) {
    FillCount n;
    for (const Segment &s : segments(f, color)) {
        const int dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
        if (std::abs(dx) + std::abs(dy) <= 1) ++n.dots;
        else if (dy == 0) ++n.horizontal;
        else if (dx == 0) ++n.vertical;
        else if (std::abs(std::abs(dx) - std::abs(dy)) <= 1) (dx > 0) == (dy > 0) ? ++n.rising : ++n.falling;
    }
    return n;
}

TEST_F(BarBox, FillKinds) {
    // One bar series per kind; the outline gives 2 horizontal and 2
    // vertical segments per bar (3 bars of 4 values each: x 1..3 used).
    const FillCount outline = fills_of(drawn(bars({0, 3, 5, 4, 2, 0}, 1, 0.5, {2}, {0}, -1, 6)), 2);
    EXPECT_EQ(outline.horizontal, 8);
    EXPECT_EQ(outline.vertical, 8);
    for (int kind = 1; kind <= 6; ++kind) {
        const FillCount n = fills_of(drawn(bars({0, 3, 5, 4, 2, 0}, 1, 0.5, {2}, {static_cast<double>(kind)}, -1, 6)), 2);
        const bool hatch_up = kind == 3 || kind == 5, hatch_down = kind == 4 || kind == 5;
        EXPECT_EQ(n.horizontal > outline.horizontal, kind == 2) << kind;
        EXPECT_EQ(n.dots > outline.dots + 20, kind == 1) << "kind 1 lines are dotted";
        EXPECT_EQ(n.rising > 0, hatch_up) << kind;
        EXPECT_EQ(n.falling > 0, hatch_down) << kind;
        EXPECT_EQ(n.vertical > outline.vertical, kind == 6) << kind;
    }
}

TEST_F(BarBox, SolidFillOfAOneUnitBarDrawsNothing) {
    // Two series side by side in a slot of 2 or 3 units: bars 1 unit wide.
    auto thin = [&](double kind) {
        return drawn(bars({0, 3, 5, 4, 2, 0, 0, 1, 2, 3, 4, 0}, 2, -0.006, {2, 3}, {kind, kind}, -1, 6));
    };
    const mxview::TkfFile solid = thin(6), empty = thin(0);
    const std::vector<Bar> b = bars_of(solid, 2);
    ASSERT_EQ(b.size(), 4u) << show(solid);
    EXPECT_EQ(b[0].right - b[0].left, 1);
    EXPECT_EQ(segments(solid, 2).size(), segments(empty, 2).size());
    EXPECT_EQ(segments(solid, 3).size(), segments(empty, 3).size());
}

TEST_F(BarBox, BarLegendKeysHoldTheirPatterns) {
    graphcall::Call c = bars({0, 3, 5, 4, 2, 0, 0, 1, 2, 3, 4, 0}, 2, -0.8, {2, 3}, {6, 3}, -1, 6);
    c.set(GS_legend, std::vector<double>{1, 5, 0.2, 5.5}).set(GS_legend_texts, std::string("one\0two", 7));
    const mxview::TkfFile f = drawn(c);
    // Each key a square of the series' colour, filled with its pattern.
    const FillCount solid = fills_of(f, 2), hatched = fills_of(f, 3);
    EXPECT_GT(solid.vertical, 8 + 2);
    EXPECT_GT(hatched.rising, 0);
}

TEST_F(BarBox, ErrorsStopTheBarGraph) {
    // On a frame of 0.05 inch the patterns' spacing truncates to 0.
    expect_refused(bars({0, 3, 5, 4, 2, 0}, 1, 0.5, {2}, {3}, -1, 6)
                       .set(GS_frame_size, std::vector<double>{0.05, 0.05})
                       .set(GS_axes_size, std::vector<double>{0.04, 0.04}),
                   "Bar fill kind 3", "a tiny frame");
    expect_refused(bars({0, 3, 5, 4, 2, 0}, 1, 0.5, {16}, {0}, -1, 6), "Color value must be between 0 and 15",
                   "colour 16");
}

TEST_F(BarBox, BarsFarOffThePageFillQuickly) {
    // Heights of 1e300 and a width of 1e9 slots: every pattern ends.
    for (const double kind : {1, 2, 3, 4, 5, 6}) {
        const mxview::TkfFile f = drawn(bars({0, 1e300, -1e300, 4, 2, 0}, 1, 1e9, {2}, {kind}, -1, 6));
        EXPECT_FALSE(segments(f, 2).empty()) << kind;
    }
}

// ---------------------------------------------------------------------------
// Box graphs: four boxes at x = 1..4 with outlier modes -1, 0, 1, 2 in
// colours 2..5, outliers at 0.5, 2, 9.5 and a missing value.

constexpr double STATS[5] = {1, 3, 5, 7, 9};  // whisker ends, quartiles, median

graphcall::Call boxes(double width, int symbol = 1) {
    graphcall::Call c = base_call(2);
    std::vector<double> stats, outliers, styles;
    const double modes[4] = {-1, 0, 1, 2};
    for (int i = 0; i < 4; ++i) {
        stats.insert(stats.end(), STATS, STATS + 5);
        outliers.insert(outliers.end(), {0.5, 2, 9.5, NaN});
        styles.insert(styles.end(), {static_cast<double>(symbol), 5, 0, static_cast<double>(2 + i), modes[i], 0});
    }
    c.set(GS_box_x_values, row_matrix({0, 1, 2, 3, 4}))
        .set(GS_box_count, 4.0)
        .set(GS_box_statistics, table(4, 5, stats))
        .set(GS_box_outliers, table(4, 4, outliers))
        .set(GS_box_outlier_stride, 4.0)
        .set(GS_box_styles, table(4, 6, styles))
        .set(GS_box_width, std::vector<double>{width, 0})
        .set(GS_axis_scale, std::vector<double>{0, 1, 5, 0, 1, 10})
        .set(GS_colors, std::vector<double>{AXIS, AXIS, AXIS, AXIS, AXIS, AXIS, AXIS, AXIS, 0});
    return c;
}

TEST_F(BarBox, BoxesAndOutlierModes) {
    const mxview::TkfFile f = drawn(boxes(0.5));
    const Axes a = axes_of(f, AXIS);
    ASSERT_GT(a.w, 1000) << show(f);
    auto device_x = [&](double x) { return a.x + x / 5.0 * a.w; };
    auto device_y = [&](double y) { return a.y + y / 10.0 * a.h; };
    auto data_y = [&](int y) { return (y - a.y) * 10.0 / a.h; };
    const std::map<int, std::set<double>> expected = {
        {-1, {0.5, 2, 9.5}}, {0, {}}, {1, {0.5, 9.5}}, {2, {0.5, 2, 9.5}}};
    const int box_w = static_cast<int>((a.w / 4) * 0.5);
    for (int i = 0; i < 4; ++i) {
        const int color = 2 + i, mode = i - 1;
        // Symbols exactly on the values the mode selects.
        std::set<double> seen;
        for (const mxview::Point &p : symbol_centres(f, color)) {
            EXPECT_NEAR(p.x, device_x(i + 1), 1.0) << mode;
            double best = 1e9;
            for (const double v : {0.5, 2.0, 9.5})
                if (std::fabs(data_y(p.y) - v) < std::fabs(data_y(p.y) - best)) best = v;
            EXPECT_NEAR(p.y, device_y(best), 1.0) << mode;
            seen.insert(best);
        }
        EXPECT_EQ(seen, expected.at(mode)) << "mode " << mode;
        // The box: quartile, median and cap lines, whiskers to the ends.
        std::multiset<int> rows;
        int whisker_lo = 0, whisker_hi = 0;
        for (const Segment &s : segments(f, color)) {
            if (s.a.y == s.b.y && std::abs(s.b.x - s.a.x) >= box_w / 3 - 1) rows.insert(s.a.y);
            if (s.a.x == s.b.x && std::fabs(s.a.x - device_x(i + 1)) <= 1 && std::abs(s.b.y - s.a.y) > 20) {
                whisker_lo = whisker_lo == 0 ? std::min(s.a.y, s.b.y) : std::min(whisker_lo, std::min(s.a.y, s.b.y));
                whisker_hi = std::max(whisker_hi, std::max(s.a.y, s.b.y));
            }
        }
        if (mode < 0) {
            EXPECT_TRUE(rows.empty()) << "no box in mode -1";
            continue;
        }
        for (const double v : STATS) {
            bool found = false;
            for (const int y : rows) found = found || std::fabs(y - device_y(v)) <= 1;
            EXPECT_TRUE(found) << "a line at " << v << " in mode " << mode;
        }
        EXPECT_NEAR(whisker_lo, device_y(STATS[0]), 1.0);
        EXPECT_NEAR(whisker_hi, device_y(STATS[4]), 1.0);
    }
}

TEST_F(BarBox, BoxWidthZeroGivesWhiskersAndAHalfSizeMedianSymbol) {
    const mxview::TkfFile f = drawn(boxes(0, 7));
    const Axes a = axes_of(f, AXIS);
    auto device_x = [&](double x) { return a.x + x / 5.0 * a.w; };
    auto device_y = [&](double y) { return a.y + y / 10.0 * a.h; };
    // Box 3 (mode 1, colour 4): the median symbol at (1, 5); its outlier
    // symbols (7 as well) show the full size.
    std::vector<mxview::Point> centres = symbol_centres(f, 4);
    const auto median = std::find_if(centres.begin(), centres.end(),
                                     [&](const mxview::Point &p) { return std::fabs(p.y - device_y(5)) <= 1; });
    ASSERT_NE(median, centres.end()) << show(f);
    EXPECT_NEAR(median->x, device_x(3), 1.0);
    auto extent = [&](const mxview::Point &c) {
        int w = 0;
        for (const Segment &s : segments(f, 4))
            for (const mxview::Point &p : {s.a, s.b})
                if (std::abs(p.y - c.y) < 60 && std::abs(p.x - c.x) < 60) w = std::max(w, std::abs(p.x - c.x));
        return w;
    };
    const auto outlier = std::find_if(centres.begin(), centres.end(),
                                      [&](const mxview::Point &p) { return std::fabs(p.y - device_y(9.5)) <= 1; });
    ASSERT_NE(outlier, centres.end());
    EXPECT_NEAR(extent(*median) * 2.0, extent(*outlier), 2.0);
    // No box lines: nothing horizontal longer than a symbol; the whiskers
    // run from the ends to the quartiles.
    bool lower = false, upper = false;
    for (const Segment &s : segments(f, 4)) {
        if (s.a.y == s.b.y) {
            EXPECT_LT(std::abs(s.b.x - s.a.x), 60);
        }
        const int y0 = std::min(s.a.y, s.b.y), y1 = std::max(s.a.y, s.b.y);
        if (s.a.x == s.b.x && std::fabs(y0 - device_y(1)) <= 1 && std::fabs(y1 - device_y(3)) <= 1) lower = true;
        if (s.a.x == s.b.x && std::fabs(y0 - device_y(7)) <= 1 && std::fabs(y1 - device_y(9)) <= 1) upper = true;
    }
    EXPECT_TRUE(lower);
    EXPECT_TRUE(upper);
}

}  // namespace
}  // namespace graph_test

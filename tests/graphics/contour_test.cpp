// Contour graphs drawn by tmoxel and decoded: every point of a line lies
// on its level, closed levels are one closed line each, labels fall on
// the levels chosen, saddle lines never cross; and the grids and formats
// that are refused.
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <set>

#include "tests/graphics/tmoxel_graphs.h"

namespace graph_test {
namespace {

constexpr int AXIS = 15;
constexpr int N = 21;  // nodes per side over [-2, 2]

class Contour : public TmoxelGraphs {
protected:
    // z = f(x, y) on an n x n grid over [-2, 2]^2; levels first..last by
    // step, level k (from 0) in colour 1 + k (thresholds half a step below
    // the levels, which are made by repeated addition).
    static graphcall::Call contour(const std::function<double(double, double)> &f, double first, double step, double last,
                                   double label_every, int n = N) {
        std::vector<double> grid, z;
        for (int i = 0; i < n; ++i) grid.push_back(-2 + 4.0 * i / (n - 1));
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) z.push_back(f(grid[c], grid[r]));
        std::vector<double> styles;
        int count = 0;
        for (double v = first; v <= last + 1e-9; v += step, ++count) styles.insert(styles.end(), {v - step / 2, 1.0 + count});
        graphcall::Call c = base_call(3);
        c.set(GS_x_grid, row_matrix(grid))
            .set(GS_y_grid, row_matrix(grid))
            .set(GS_z_matrix, table(n, n, z))
            .set(GS_x_grid_count, static_cast<double>(n))
            .set(GS_y_grid_count, static_cast<double>(n))
            .set(GS_contour_levels, std::vector<double>{first, step, last})
            .set(GS_contour_label_every, label_every)
            .set(GS_contour_styles, table(count, 2, styles))
            .set(GS_contour_style_count, static_cast<double>(count))
            .set(GS_axis_scale, std::vector<double>{-2, 1, 2, -2, 1, 2})
            .set(GS_axes_size, std::vector<double>{5, 5})
            .set(GS_colors, std::vector<double>{AXIS, AXIS, AXIS, AXIS, AXIS, AXIS, AXIS, AXIS, 0});
        return c;
    }
};

double paraboloid(double x, double y) { return x * x + y * y; }
double saddle(double x, double y) { return x * y; }

struct Mapping {
    Axes a;
    double x(int px) const { return -2 + (px - a.x) * 4.0 / a.w; }
    double y(int py) const { return -2 + (py - a.y) * 4.0 / a.h; }
    double units_per_data() const { return a.w / 4.0; }
};

// The largest distance, in heights, of a colour's points from its level.
double worst(const mxview::TkfFile &f, int color, const Mapping &m, double level) {
    double w = 0;
    for (const mxview::Point &p : points_of(f, color)) w = std::max(w, std::fabs(paraboloid(m.x(p.x), m.y(p.y)) - level));
    return w;
}

TEST_F(Contour, CirclesOfTheParaboloid) {
    const mxview::TkfFile f = drawn(contour(paraboloid, 0.5, 0.5, 4, 0));
    const Mapping m{axes_of(f, AXIS)};
    ASSERT_GT(m.a.w, 1000) << show(f);
    // The crossings lie on the parabola through the three nodes of a cell
    // side, which this z follows exactly along grid lines, so only rounding
    // is left: 3 page units across the slope |grad z| = 2r <= 4, and the
    // 1 / 16000 of a height that the scaling to ints keeps. Heights more
    // than 7 % of the levels' span above the top level are clamped, which
    // bends the parabola of sides that reach them: the two top levels get
    // the error of a side whose far node is cut from 4.84 to 4.245 (about
    // a tenth of a node interval at slope 4).
    const double tolerance = 4 * 3 / m.units_per_data() + 1.0 / 16000;
    for (int k = 0; k < 8; ++k) {
        const double level = 0.5 + 0.5 * k;
        const Lines lines = lines_of(segments(f, 1 + k));
        EXPECT_EQ(lines.count, 1) << "level " << level << " is one line\n" << show(f);
        EXPECT_EQ(lines.closed, 1) << "closed, level " << level;
        EXPECT_GE(segments(f, 1 + k).size(), 8u);
        EXPECT_LE(worst(f, 1 + k, m, level), level < 3.25 ? tolerance : 0.1) << "level " << level;
    }
}

TEST_F(Contour, TwoHillsCloseTogetherGiveTwoClosedLinesPerLevel) {
    // Circles round (-1, 0) and (1, 0) that nearly touch: the cells of one
    // border on the cells of the other, and each line still ends where it
    // began, drawn once.
    auto hills = [](double x, double y) { return std::min((x - 1) * (x - 1) + y * y, (x + 1) * (x + 1) + y * y); };
    const mxview::TkfFile f = drawn(contour(hills, 0.5, 0.2, 0.9, 0, 41));
    for (int k = 0; k < 3; ++k) {
        const Lines lines = lines_of(segments(f, 1 + k));
        EXPECT_EQ(lines.count, 2) << "level " << 0.5 + 0.2 * k << "\n" << show(f);
        EXPECT_EQ(lines.closed, 2) << "level " << 0.5 + 0.2 * k;
    }
}

TEST_F(Contour, AClosedLineInsideOneCellGoesRoundIt) {
    // One cell, heights [0 1 0; 1 3 1; 0 1 0], levels 0.5 and 0.9. Heights
    // more than 7 % of the levels' span beyond them are clamped to the
    // scale's ends, so in scaled units each side runs 0, 64000, 0 and the
    // levels lie at 4000 and 60000: the parabola 64000 (1 - s^2) meets them
    // at s = +-sqrt(1 - L / 64000) node intervals (2 in data units) from the
    // side's middle, twice on every side. Each level is one closed line
    // through its eight crossings (it was one chord along the top).
    auto peak = [](double x, double y) { return x == 0 && y == 0 ? 3.0 : x == 0 || y == 0 ? 1.0 : 0.0; };
    const mxview::TkfFile f = drawn(contour(peak, 0.5, 0.4, 0.9, 0, 3));
    const Mapping m{axes_of(f, AXIS)};
    ASSERT_GT(m.a.w, 1000) << show(f);
    const double tolerance = 2.0 / m.units_per_data();
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("level " + std::to_string(0.5 + 0.4 * k));
        const double s = 2 * std::sqrt(1 - (k == 0 ? 4000.0 : 60000.0) / 64000);
        std::vector<std::pair<double, double>> want;
        for (const double a : {-s, s})
            for (const double side : {-2.0, 2.0}) {
                want.push_back({a, side});
                want.push_back({side, a});
            }
        const std::vector<Segment> segs = segments(f, 1 + k);
        const Lines lines = lines_of(segs);
        EXPECT_EQ(lines.count, 1) << show(f);
        EXPECT_EQ(lines.closed, 1);
        std::set<std::pair<int, int>> points;
        for (const Segment &g : segs) points.insert({g.a.x, g.a.y}), points.insert({g.b.x, g.b.y});
        EXPECT_EQ(points.size(), want.size());
        for (const auto &[wx, wy] : want) {
            bool found = false;
            for (const auto &[px, py] : points)
                found = found || (std::fabs(m.x(px) - wx) <= tolerance && std::fabs(m.y(py) - wy) <= tolerance);
            EXPECT_TRUE(found) << "a crossing at (" << wx << ", " << wy << ")";
        }
    }
}

TEST_F(Contour, ALevelThroughARowOfNodesRunsAlongIt) {
    // z = y: level 0 lies exactly on the middle row of nodes. The cells
    // above it hold a whole row of level nodes, so they count as crossed
    // and the line goes from node to node, one straight line across the
    // grid; levels between rows cross the sides.
    const mxview::TkfFile f = drawn(contour([](double, double y) { return y; }, -1, 1, 1, 0));
    const Mapping m{axes_of(f, AXIS)};
    for (int k = 0; k < 3; ++k) {
        const std::vector<Segment> segs = segments(f, 1 + k);
        const Lines lines = lines_of(segs);
        EXPECT_EQ(lines.count, 1) << "level " << k - 1 << "\n" << show(f);
        EXPECT_EQ(lines.closed, 0);
        int lo = INT32_MAX, hi = INT32_MIN;
        for (const Segment &s : segs) {
            EXPECT_NEAR(m.y(s.a.y), k - 1, 2.0 / m.units_per_data()) << "level " << k - 1;
            EXPECT_NEAR(m.y(s.b.y), k - 1, 2.0 / m.units_per_data()) << "level " << k - 1;
            lo = std::min({lo, s.a.x, s.b.x}), hi = std::max({hi, s.a.x, s.b.x});
        }
        EXPECT_NEAR(m.x(lo), -2, 0.01) << "from the left border, level " << k - 1;
        EXPECT_NEAR(m.x(hi), 2, 0.01) << "to the right border, level " << k - 1;
    }
}

TEST_F(Contour, EveryThirdLevelCarriesALabel) {
    const mxview::TkfFile plain = drawn(contour(paraboloid, 0.5, 0.5, 4, 0));
    const mxview::TkfFile labelled = drawn(contour(paraboloid, 0.5, 0.5, 4, 3));
    const Mapping m{axes_of(labelled, AXIS)};
    for (int k = 0; k < 8; ++k) {
        const double level = 0.5 + 0.5 * k;
        const bool label = k % 3 == 0;  // levels 1, 4, 7 counting from 1
        // A level without a label is drawn exactly as without labels; a
        // labelled one leaves out part of its line and draws the label's
        // strokes, near the line.
        const std::vector<Segment> with = segments(labelled, 1 + k), without = segments(plain, 1 + k);
        std::set<std::pair<int, int>> line_points;
        for (const Segment &s : without) line_points.insert({s.a.x, s.a.y});
        int kept = 0, other = 0;
        for (const Segment &s : with) (line_points.count({s.a.x, s.a.y}) && line_points.count({s.b.x, s.b.y}) ? kept : other)++;
        if (!label) {
            EXPECT_EQ(points_of(labelled, 1 + k), points_of(plain, 1 + k)) << level;
        } else {
            EXPECT_LT(kept, static_cast<int>(without.size())) << "a gap, level " << level;
            EXPECT_GT(kept, static_cast<int>(without.size()) / 2) << level;
            EXPECT_GT(other, 5) << "the label's strokes, level " << level;
            EXPECT_LE(worst(labelled, 1 + k, m, level), 0.5) << "the label lies along its line, level " << level;
        }
    }
}

TEST_F(Contour, ALevelAboveEveryHeightDrawsNothing) {
    graphcall::Call c = contour(paraboloid, 0.5, 0.5, 4, 1);
    c.set(GS_contour_levels_explicit, 1.0)
        .set(GS_contour_levels, std::vector<double>{2, 100})
        .set(GS_contour_level_count, 2.0)
        .set(GS_contour_label_format, "%.1f")
        .set(GS_contour_styles, table(2, 2, {2, 3, 100, 9}))
        .set(GS_contour_style_count, 2.0);
    const mxview::TkfFile f = drawn(c);
    EXPECT_FALSE(strokes_of(f, 3).empty());
    EXPECT_TRUE(strokes_of(f, 9).empty()) << show(f);
}

TEST_F(Contour, LevelsThroughManyNodesAndMissingHeightsEnd) {
    // Heights of three values only, so every level lies exactly on many
    // nodes (level corners, whole lines of level nodes, flat cells), some
    // heights missing, and one level only: every case ends with a drawn,
    // readable graph whose points all lie inside the grid.
    struct Case {
        const char *name;
        std::function<double(double, double)> f;
        double first, step, last;
    };
    auto stepped = [](double x, double y) { return std::floor(std::fmod(std::fabs(3 * x + 7 * y), 3)); };
    auto checker = [](double x, double y) { return static_cast<double>((static_cast<int>((x + 2) * 5 + 0.5) + static_cast<int>((y + 2) * 5 + 0.5)) % 3); };
    auto holes = [&](double x, double y) { return std::fabs(x - y) < 0.3 ? std::nan("") : checker(x, y); };
    const Case cases[] = {
        {"terraces", stepped, 0, 1, 2},
        {"checker", checker, 0, 1, 2},
        {"checker between", checker, 0.5, 1, 1.5},
        {"missing heights", holes, 0, 1, 2},
        {"one level", checker, 1, 1, 1},
        {"flat", [](double, double) { return 1.0; }, 0, 1, 2},
    };
    for (const Case &c : cases) {
        const mxview::TkfFile f = drawn(contour(c.f, c.first, c.step, c.last, 1));
        const Mapping m{axes_of(f, AXIS)};
        for (int k = 0; k < 3; ++k)
            for (const mxview::Point &p : points_of(f, 1 + k)) {
                EXPECT_GE(m.x(p.x), -2.01) << c.name;
                EXPECT_LE(m.x(p.x), 2.01) << c.name;
            }
    }
}

bool cross(const Segment &p, const Segment &q) {
    auto side = [](const mxview::Point &a, const mxview::Point &b, const mxview::Point &c) {
        const long long v = static_cast<long long>(b.x - a.x) * (c.y - a.y) - static_cast<long long>(b.y - a.y) * (c.x - a.x);
        return (v > 0) - (v < 0);
    };
    return side(p.a, p.b, q.a) * side(p.a, p.b, q.b) < 0 && side(q.a, q.b, p.a) * side(q.a, q.b, p.b) < 0;
}

TEST_F(Contour, SaddleLinesNeverCross) {
    // Levels -3.5 .. 3.5 (0 is not among them): two branches each.
    const mxview::TkfFile f = drawn(contour(saddle, -3.5, 1, 3.5, 0));
    std::vector<std::pair<int, Segment>> all;
    for (int k = 0; k < 8; ++k) {
        const Lines lines = lines_of(segments(f, 1 + k));
        EXPECT_EQ(lines.count, 2) << "level " << -3.5 + k << "\n" << show(f);
        EXPECT_EQ(lines.closed, 0) << "level " << -3.5 + k;
        for (const Segment &s : segments(f, 1 + k)) all.push_back({k, s});
    }
    ASSERT_GT(all.size(), 50u);
    int crossings = 0;
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            if (cross(all[i].second, all[j].second)) ++crossings;
    EXPECT_EQ(crossings, 0);
}

TEST_F(Contour, RefusedGridsAndFormats) {
    expect_refused(contour(paraboloid, 0.5, 0.5, 4, 0, 20), "Contour grid of 20 x 20 nodes", "an even grid");
    expect_refused(contour(paraboloid, 0.5, 0.5, 4, 0).set(GS_x_grid_count, 1.0), "Contour grid of 1 x 21 nodes",
                   "one column");
    expect_refused(contour(paraboloid, 0.5, 0.5, 4, 0).set(GS_contour_style_count, 0.0), "contour style table is empty",
                   "no styles");
    expect_refused(contour(paraboloid, 0.5, 0.5, 4, 1)
                       .set(GS_contour_levels_explicit, 1.0)
                       .set(GS_contour_levels, std::vector<double>{1, 2})
                       .set(GS_contour_level_count, 2.0)
                       .set(GS_contour_label_format, "%s"),
                   "Invalid number format \"%s\"", "a string format");
    expect_refused(contour(paraboloid, 0.5, 0.5, 4, 0).set(GS_contour_levels, std::vector<double>{0.5, 0, 4}),
                   "contour level axis step 0", "a level step of 0");
}

TEST_F(Contour, LongLabelsAreCutAndIntegerFormatsTakeInts) {
    // A format with a 'd' in its text but an f conversion: a double; a long
    // text is cut at 31 characters and still draws.
    graphcall::Call c = contour(paraboloid, 0.5, 0.5, 4, 1);
    c.set(GS_contour_levels_explicit, 1.0)
        .set(GS_contour_levels, std::vector<double>{1, 2})
        .set(GS_contour_level_count, 2.0)
        .set(GS_contour_label_format, "depth %.2f and a long text after it, far beyond thirty-one")
        .set(GS_contour_styles, table(2, 2, {1, 1, 2, 2}))
        .set(GS_contour_style_count, 2.0);
    const mxview::TkfFile f = drawn(c);
    EXPECT_FALSE(strokes_of(f, 1).empty());
    c.set(GS_contour_label_format, "%d m");
    const mxview::TkfFile g = drawn(c);
    EXPECT_FALSE(strokes_of(g, 2).empty());
}

}  // namespace
}  // namespace graph_test

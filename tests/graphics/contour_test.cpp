// Contour graphs drawn by tmoxel and decoded: every point of a line lies
// on its level, closed levels are one closed line each, labels fall on
// the levels chosen, saddle lines never cross; and the grids and formats
// that are refused.
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "tests/graphics/tmoxel_graphs.h"

namespace graph_test {
namespace {

constexpr int AXIS = 15;
constexpr int N = 21;  // nodes per side over [-2, 2]

// Heights node by node: n x n nodes over [-2, 2]^2, row by row from the
// bottom.
struct NodeGrid {
    int n = 0;
    std::vector<double> z;
    double at(int r, int c) const { return z[static_cast<size_t>(r) * n + c]; }
    double pos(int i) const { return -2 + 4.0 * i / (n - 1); }
};

NodeGrid grid_of(int n, const std::function<double(double, double)> &f) {
    NodeGrid h{n, {}};
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) h.z.push_back(f(h.pos(c), h.pos(r)));
    return h;
}

class Contour : public TmoxelGraphs {
protected:
    // The grid's heights; levels first..last by step, level k (from 0) in
    // colour 1 + k (thresholds half a step below the levels, which are made
    // by repeated addition).
    static graphcall::Call contour(const NodeGrid &h, double first, double step, double last, double label_every) {
        std::vector<double> grid;
        for (int i = 0; i < h.n; ++i) grid.push_back(h.pos(i));
        std::vector<double> styles;
        int count = 0;
        for (double v = first; v <= last + 1e-9; v += step, ++count) styles.insert(styles.end(), {v - step / 2, 1.0 + count});
        graphcall::Call c = base_call(3);
        c.set(GS_x_grid, row_matrix(grid))
            .set(GS_y_grid, row_matrix(grid))
            .set(GS_z_matrix, table(h.n, h.n, h.z))
            .set(GS_x_grid_count, static_cast<double>(h.n))
            .set(GS_y_grid_count, static_cast<double>(h.n))
            .set(GS_contour_levels, std::vector<double>{first, step, last})
            .set(GS_contour_label_every, label_every)
            .set(GS_contour_styles, table(count, 2, styles))
            .set(GS_contour_style_count, static_cast<double>(count))
            .set(GS_axis_scale, std::vector<double>{-2, 1, 2, -2, 1, 2})
            .set(GS_axes_size, std::vector<double>{5, 5})
            .set(GS_colors, std::vector<double>{AXIS, AXIS, AXIS, AXIS, AXIS, AXIS, AXIS, AXIS, 0});
        return c;
    }
    // z = f(x, y) on an n x n grid over [-2, 2]^2.
    static graphcall::Call contour(const std::function<double(double, double)> &f, double first, double step, double last,
                                   double label_every, int n = N) {
        return contour(grid_of(n, f), first, step, last, label_every);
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

TEST_F(Contour, APeakInTheOnlyCellCutsOffItsFourCorners) {
    // One cell, heights [0 1 0; 1 3 1; 0 1 0], levels 0.5 and 0.9. Heights
    // more than 7 % of the levels' span beyond them are clamped to the
    // scale's ends, so in scaled units each side runs 0, 64000, 0 and the
    // levels lie at 4000 and 60000: the parabola 64000 (1 - s^2) meets them
    // at s = +-sqrt(1 - L / 64000) node intervals (2 in data units) from the
    // side's middle, twice on every side. Between a side's two crossings the
    // border lies above the level, so each level is four lines from border
    // to border, each cutting off a corner (they were one line round the
    // cell, along the border, and before that one chord along the top).
    auto peak = [](double x, double y) { return x == 0 && y == 0 ? 3.0 : x == 0 || y == 0 ? 1.0 : 0.0; };
    const mxview::TkfFile f = drawn(contour(peak, 0.5, 0.4, 0.9, 0, 3));
    const Mapping m{axes_of(f, AXIS)};
    ASSERT_GT(m.a.w, 1000) << show(f);
    const double tolerance = 2.0 / m.units_per_data();
    auto at = [&](const mxview::Point &p, double x, double y) {
        return std::fabs(m.x(p.x) - x) <= tolerance && std::fabs(m.y(p.y) - y) <= tolerance;
    };
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("level " + std::to_string(0.5 + 0.4 * k));
        const double s = 2 * std::sqrt(1 - (k == 0 ? 4000.0 : 60000.0) / 64000);
        const std::vector<Segment> segs = segments(f, 1 + k);
        const Lines lines = lines_of(segs);
        EXPECT_EQ(lines.count, 4) << show(f);
        EXPECT_EQ(lines.closed, 0);
        ASSERT_EQ(segs.size(), 4u);
        // Corner (2a, 2b): from the bottom or top crossing nearer to it to
        // the left or right one.
        for (const double a : {-1.0, 1.0})
            for (const double b : {-1.0, 1.0}) {
                const bool found = std::any_of(segs.begin(), segs.end(), [&](const Segment &g) {
                    return (at(g.a, a * s, 2 * b) && at(g.b, 2 * a, b * s)) || (at(g.b, a * s, 2 * b) && at(g.a, 2 * a, b * s));
                });
                EXPECT_TRUE(found) << "the line cutting off corner (" << 2 * a << ", " << 2 * b << ")\n" << show(f);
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

// The places where a level crosses the cell sides, in data units, as the
// drawing models a side: the parabola through its three nodes. The heights
// are those the drawing's scale keeps: more than 7 % of the levels' span
// lo..hi beyond them, a height lies at the scale's end, 1/14 of the span
// beyond. A node exactly at the level counts as below it, and a side that
// only touches the level meets it twice there (the heights and levels the
// tests choose for that are exact in binary, so a touch is exact too).
struct Place {
    double x, y;
};
std::vector<Place> side_crossings(const NodeGrid &h, double level, double lo, double hi) {
    const double span = hi - lo, l = level + 1e-7 * span, d = 4.0 / (h.n - 1);
    auto kept = [&](double v) { return v > hi + 0.07 * span ? hi + span / 14 : v < lo - 0.07 * span ? lo - span / 14 : v; };
    std::vector<Place> out;
    // p(s) = o + b s + a s^2 through (-1, t), (0, o), (1, m); its roots in
    // -1 < s < 1 by the cancellation-free form of the quadratic formula.
    auto side = [&](double t, double o, double m, const std::function<Place(double)> &place) {
        t = kept(t), o = kept(o), m = kept(m);
        const double b = (m - t) / 2, a = (m + t) / 2 - o, c = o - l;
        std::vector<double> roots;
        if (a == 0) {
            if (b != 0) roots.push_back(-c / b);
        } else if (const double q = b * b - 4 * a * c; q >= 0) {
            const double w = -0.5 * (b + std::copysign(std::sqrt(q), b));
            roots.push_back(w / a);
            if (w != 0) roots.push_back(c / w);
        }
        if (a != 0 && b * b == 4 * a * (o - level) && std::fabs(b / (2 * a)) < 1) roots.insert(roots.end(), 2, -b / (2 * a));
        for (const double s : roots)
            if (std::fabs(s) < 1) out.push_back(place(s));
    };
    for (int r = 0; r < h.n; r += 2)
        for (int c = 0; c + 2 < h.n; c += 2)
            side(h.at(r, c), h.at(r, c + 1), h.at(r, c + 2), [&](double s) { return Place{h.pos(c + 1) + s * d, h.pos(r)}; });
    for (int c = 0; c < h.n; c += 2)
        for (int r = 0; r + 2 < h.n; r += 2)
            side(h.at(r, c), h.at(r + 1, c), h.at(r + 2, c), [&](double s) { return Place{h.pos(c), h.pos(r + 1) + s * d}; });
    return out;
}

// The drawn lines of one level of grid h (levels lo..hi), checked against
// its crossings: every crossing is drawn (but where two coincide: a line
// there may be a single point, which draws nothing), every drawn point is
// a crossing, every segment joins two points of one cell's border, no line
// branches but at a node (lines of a level through a node meet there) and
// a line ends only at the grid's border. The level's segments.
std::vector<Segment> checked_level(const mxview::TkfFile &f, int color, const NodeGrid &h, double level, double lo, double hi) {
    SCOPED_TRACE("level " + std::to_string(level));
    const Mapping m{axes_of(f, AXIS)};
    const double tolerance = 3.0 / m.units_per_data(), node = 4.0 / (h.n - 1), cell = 2 * node;
    auto near = [&](const mxview::Point &p, const Place &w) {
        return std::fabs(m.x(p.x) - w.x) <= tolerance && std::fabs(m.y(p.y) - w.y) <= tolerance;
    };
    auto on_grid_line = [&](double v) { return std::fabs((v + 2) / node - std::round((v + 2) / node)) * node <= tolerance; };
    auto text = [&](const mxview::Point &p) { return "(" + std::to_string(m.x(p.x)) + ", " + std::to_string(m.y(p.y)) + ")"; };
    auto one_cell = [&](const Segment &s) {
        for (double x0 = -2; x0 < 2 - 1e-9; x0 += cell)
            for (double y0 = -2; y0 < 2 - 1e-9; y0 += cell) {
                auto in = [&](const mxview::Point &p) {
                    return m.x(p.x) >= x0 - tolerance && m.x(p.x) <= x0 + cell + tolerance && m.y(p.y) >= y0 - tolerance &&
                           m.y(p.y) <= y0 + cell + tolerance;
                };
                if (in(s.a) && in(s.b)) return true;
            }
        return false;
    };
    const std::vector<Place> want = side_crossings(h, level, lo, hi);
    std::vector<Segment> segs;
    for (const Segment &s : segments(f, color))
        if (!(s.a == s.b)) segs.push_back(s);
    std::map<std::pair<int, int>, int> degree;
    for (const Segment &s : segs) {
        ++degree[{s.a.x, s.a.y}], ++degree[{s.b.x, s.b.y}];
        EXPECT_TRUE(one_cell(s)) << "a segment across cells, from " << text(s.a) << " to " << text(s.b);
    }
    for (const Place &w : want) {
        auto here = [&](const Place &o) { return std::fabs(o.x - w.x) <= tolerance && std::fabs(o.y - w.y) <= tolerance; };
        if (std::count_if(want.begin(), want.end(), here) > 1) continue;
        EXPECT_TRUE(std::any_of(degree.begin(), degree.end(), [&](const auto &d) { return near({d.first.first, d.first.second}, w); }))
            << "the crossing at (" << w.x << ", " << w.y << ") is not drawn\n" << show(f);
    }
    for (const auto &[p, n] : degree) {
        const mxview::Point q{p.first, p.second};
        EXPECT_TRUE(std::any_of(want.begin(), want.end(), [&](const Place &w) { return near(q, w); }))
            << "a point drawn at " << text(q) << " that is no crossing";
        if (!on_grid_line(m.x(q.x)) || !on_grid_line(m.y(q.y))) EXPECT_LE(n, 2) << "lines branch at " << text(q);
        if (n == 1)
            EXPECT_TRUE(std::fabs(m.x(q.x)) >= 2 - tolerance || std::fabs(m.y(q.y)) >= 2 - tolerance)
                << "a line ends inside the grid at " << text(q);
    }
    return segs;
}

// z = 0 but for a peak of 3 on node (r, c) and 1 on the four nodes round
// it (sign -1: a pit).
NodeGrid peak_at(int n, int r, int c, double sign) {
    NodeGrid h{n, std::vector<double>(static_cast<size_t>(n) * n, 0.0)};
    h.z[static_cast<size_t>(r) * n + c] = 3 * sign;
    for (const auto &[dr, dc] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) h.z[static_cast<size_t>(r + dr) * n + c + dc] = sign;
    return h;
}

NodeGrid lowered(NodeGrid h, double by) {
    for (double &z : h.z) z -= by;
    return h;
}

TEST_F(Contour, EveryLevelRunsThroughAllItsCrossingsAndNothingElse) {
    // Per level the lines it must make: closed ones, and open ones that run
    // from the grid's border to its border. Cells are 2 x 2 node intervals.
    struct Expected {
        int closed, open;
    };
    struct Case {
        const char *name;
        NodeGrid h;
        double first, step, last;
        std::vector<Expected> lines;  // per level
    };
    auto hill = [](double x0, double y0, double width, double sign) {
        return [=](double x, double y) { return sign * std::exp(-((x - x0) * (x - x0) + (y - y0) * (y - y0)) / width); };
    };
    NodeGrid cone{7, {}};
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) cone.z.push_back(6 - std::abs(r - 3) - std::abs(c - 3));
    const Case cases[] = {
        // The level meets the border on every side: four arcs cut off the
        // corners, where the heights are below it.
        {"a peak in the only cell", peak_at(3, 1, 1, 1), 0.5, 0.4, 0.9, {{0, 4}, {0, 4}}},
        // Drawn as four chords along the middle cell's sides, one per side,
        // before: none of them met another.
        {"a peak in the middle cell", peak_at(7, 3, 3, 1), 0.5, 0.4, 0.9, {{1, 0}, {1, 0}}},
        {"a pit in the middle cell", peak_at(7, 3, 3, -1), -0.9, 0.4, -0.5, {{1, 0}, {1, 0}}},
        // Level -1 touches the sides at their middle nodes, from above and
        // from below: two crossings there. (The peak is lowered by 2: a
        // stepped first level above 0 is made a hair higher, which puts a
        // height equal to a later level a scaled unit below it.)
        {"a pit touching a level at its rim", peak_at(7, 3, 3, -1), -1, 0.5, -0.5, {{1, 0}, {1, 0}}},
        {"a peak touching a level at its arms", lowered(peak_at(7, 3, 3, 1), 2), -1.5, 0.5, -1, {{1, 0}, {1, 0}}},
        // Its arms reach the left and the bottom border: one arc cuts off
        // the grid's corner, one runs round the other two arms.
        {"a peak in a corner cell", peak_at(7, 1, 1, 1), 0.5, 0.4, 0.9, {{0, 2}, {0, 2}}},
        {"a pit in two cells of the bottom row and the middle", peak_at(7, 2, 3, -1), -0.9, 0.4, -0.5, {{1, 0}, {1, 0}}},
        {"a peak on a node four cells share", peak_at(7, 2, 2, 1), 0.5, 0.4, 0.9, {{1, 0}, {1, 0}}},
        {"a peak on a side two cells share", peak_at(7, 3, 2, 1), 0.5, 0.4, 0.9, {{1, 0}, {1, 0}}},
        {"a hill over many cells", grid_of(9, hill(0.4, -0.3, 1.0, 1)), 0.2, 0.2, 0.6, {{1, 0}, {1, 0}, {1, 0}}},
        {"a pit near the border", grid_of(9, hill(-1, 1, 0.4, -1)), -0.9, 0.3, -0.3, {{1, 0}, {1, 0}, {1, 0}}},
        // Corners 1, -1, 1, -1 round a centre of 0.1: two lines per level,
        // either pairing of the four crossings.
        {"a saddle cell", NodeGrid{3, {1, 0, -1, 0, 0.1, 0, -1, 0, 1}}, -0.05, 0.1, 0.05, {{0, 2}, {0, 2}}},
        {"a saddle in the middle cell", grid_of(7, [](double x, double y) { return x * y; }), -0.2, 0.4, 0.2, {{0, 2}, {0, 2}}},
        // Levels on grid heights: x + y = -1, 0, 1 through nodes (5 x 5:
        // nodes at the integers), the cone 6 - |r - 3| - |c - 3| at 2 (four
        // diagonals from border to border; they ran along the border too)
        // and 4 (round the middle cell).
        {"a plane through nodes", grid_of(5, [](double x, double y) { return x + y; }), -1, 1, 1, {{0, 1}, {0, 1}, {0, 1}}},
        {"a cone through nodes", cone, 2, 2, 4, {{0, 4}, {1, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const mxview::TkfFile f = drawn(contour(c.h, c.first, c.step, c.last, 0));
        ASSERT_GT(axes_of(f, AXIS).w, 1000) << show(f);
        std::vector<Segment> all;
        for (size_t k = 0; k < c.lines.size(); ++k) {
            const double level = c.first + c.step * static_cast<double>(k);
            const std::vector<Segment> segs =
                checked_level(f, 1 + static_cast<int>(k), c.h, level, c.first, c.first + c.step * static_cast<double>(c.lines.size() - 1));
            const Lines lines = lines_of(segs);
            EXPECT_EQ(lines.closed, c.lines[k].closed) << "level " << level << "\n" << show(f);
            EXPECT_EQ(lines.count - lines.closed, c.lines[k].open) << "level " << level;
            all.insert(all.end(), segs.begin(), segs.end());
        }
        int crossings = 0;
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = i + 1; j < all.size(); ++j) crossings += cross(all[i], all[j]) ? 1 : 0;
        EXPECT_EQ(crossings, 0) << "lines cross each other";
    }
}

TEST_F(Contour, RandomHeightsOnAndBetweenTheLevels) {
    // Grids of 5 to 11 nodes a side with heights drawn by minstd_rand (its
    // sequence is fixed by the language): whole numbers 0 .. 3 under the
    // levels -1 .. 4, so that many nodes lie on a level, touches and
    // saddles on it included; and quarters 0 .. 4 under the levels -0.5 ..
    // 4.5. Every level of each passes the checks of its crossings.
    std::minstd_rand random(20261227);
    for (int t = 0; t < 8; ++t) {
        const bool whole = t % 2 == 0;
        NodeGrid h{5 + 2 * (t / 2), {}};
        for (int k = 0; k < h.n * h.n; ++k) h.z.push_back(whole ? static_cast<double>(random() % 4) : (random() % 17) / 4.0);
        const double first = whole ? -1 : -0.5, last = first + 5;
        SCOPED_TRACE("grid " + std::to_string(t));
        const mxview::TkfFile f = drawn(contour(h, first, 1, last, 0));
        ASSERT_GT(axes_of(f, AXIS).w, 1000) << show(f);
        for (int k = 0; k <= 5; ++k) checked_level(f, 1 + k, h, first + k, first, last);
    }
}

// The strokes of each level drawn in colour 1 + k, in page units from the
// axes' corner: a line is written "x,y x,y ...", lines apart by "; " (a
// stroke that starts where the one before it ended goes on its line).
std::vector<std::string> level_strokes(const mxview::TkfFile &f, int levels) {
    const Axes a = axes_of(f, AXIS);
    std::vector<std::string> out;
    for (int k = 1; k <= levels; ++k) {
        std::string text;
        mxview::Point last{};
        for (const mxview::Stroke *s : strokes_of(f, k))
            for (size_t i = 0; i < s->points.size(); ++i) {
                const mxview::Point &p = s->points[i];
                if (i == 0 && !text.empty() && p == last) continue;
                if (!text.empty()) text += i == 0 ? "; " : " ";
                text += std::to_string(p.x - a.x) + "," + std::to_string(p.y - a.y);
                last = p;
            }
        out.push_back(text);
    }
    return out;
}

TEST_F(Contour, OrdinaryGraphsKeepTheLinesTheyAlwaysHad) {
    // Ordinary surfaces whose lines were drawn right by the tracing before
    // each cell's crossings were paired by its middle node (every crossing
    // on a line, nothing off the level: checked_level passes): their
    // graphs keep each line's start, direction and points, and the order
    // of the lines. The strokes below are that tracing's, taken from its
    // graph files. They show where lines start: along the border the
    // bottom row first, then the left column, the top row and the right
    // column; closed lines at the first crossed cell row by row, from its
    // top crossing, running counter-clockwise; at a node on the level that
    // a border cell shares with the bottom row or the right column even
    // where only the cell beside it crosses (a level along a row of nodes,
    // drawn from right to left); and a level that touches the border at
    // nodes is one closed line through them.
    struct Case {
        const char *name;
        NodeGrid h;
        std::vector<double> levels;  // listed, or first, step and last
        bool listed;
        std::vector<std::string> strokes;  // per level
    };
    auto bowl = [](double x, double y) { return x * x + y * y; };
    const Case cases[] = {
        {"a tilted plane", grid_of(5, [](double x, double y) { return x + 0.5 * y; }), {-1.25, 0.3, 1.1}, true,
         {"867,0 325,1078 0,1901", "1874,0 1269,1078 1136,1401 738,2156", "1292,2156 1804,1078 2272,148"}},
        {"a level along a row of nodes", grid_of(5, [](double, double y) { return y; }), {-1, 1, 1}, false,
         {"0,539 1136,539 2272,539", "2272,1078 1136,1078 0,1078", "0,1617 1136,1617 2272,1617"}},
        {"a bowl through nodes, touching the border at four", grid_of(5, bowl), {1, 2, 4}, true,
         {"568,1078 1136,539 1704,1078 1136,1617 568,1078", "313,1078 1136,297 1959,1078 1136,1859 313,1078",
          "1136,0 2272,1078 1136,2156 0,1078 1136,0"}},
        {"a Gaussian hill", grid_of(9, [](double x, double y) { return std::exp(-(x * x + y * y)); }), {0.2, 0.5, 0.8}, true,
         {"651,539 1136,353 1621,539 1704,617 1900,1078 1704,1538 1621,1617 1136,1802 651,1617 568,1538 372,1078 568,617 651,539",
          "637,1078 1136,604 1635,1078 1136,1551 637,1078", "879,1078 1136,834 1393,1078 1136,1321 879,1078"}},
        {"a bowl cut by the corners", grid_of(9, bowl), {0.7, 2.5, 5}, true,
         {"675,1078 1136,640 1597,1078 1136,1515 675,1078",
          "440,539 568,418 1136,225 1704,418 1832,539 2034,1078 1832,1617 1704,1737 1136,1930 568,1737 440,1617 238,1078 440,539",
          "1704,0 2272,539; 2272,1617 1704,2156; 0,539 568,0; 0,1617 568,2156"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        graphcall::Call call = contour(c.h, c.levels.front(), c.listed ? 1 : c.levels[1], c.levels.back(), 0);
        const int n = c.listed ? static_cast<int>(c.levels.size()) : static_cast<int>(c.strokes.size());
        std::vector<double> levels = c.levels;
        if (c.listed) {
            // Colour 1 + k from halfway below level k.
            std::vector<double> styles;
            for (int k = 0; k < n; ++k)
                styles.insert(styles.end(), {k == 0 ? levels[0] - (levels[1] - levels[0]) / 2 : (levels[k - 1] + levels[k]) / 2, 1.0 + k});
            call.set(GS_contour_levels_explicit, 1.0)
                .set(GS_contour_levels, levels)
                .set(GS_contour_level_count, static_cast<double>(n))
                .set(GS_contour_label_format, "%.2f")
                .set(GS_contour_styles, table(n, 2, styles))
                .set(GS_contour_style_count, static_cast<double>(n));
        } else {
            levels.clear();
            for (int k = 0; k < n; ++k) levels.push_back(c.levels[0] + k * c.levels[1]);
        }
        const mxview::TkfFile f = drawn(call);
        ASSERT_GT(axes_of(f, AXIS).w, 1000) << show(f);
        EXPECT_EQ(level_strokes(f, n), c.strokes);
        for (int k = 0; k < n; ++k) checked_level(f, 1 + k, c.h, levels[k], levels.front(), levels.back());
    }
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

// 3-D graphs drawn by tmoxel and decoded: the box's proportions and the
// perspective of a helix against an independent projection fitted to the
// decoded box corners, the viewpoint rules, the surface with hidden lines
// removed and its colour bands, 3-D curves broken at missing points and
// their symbols, and the 3-D axis numbers.
#include <array>
#include <set>

#include "kernel/graphics/view3d.h"
#include "tests/graphics/tmoxel_graphs.h"

namespace graph_test {
namespace {

constexpr int AXIS = 15, BOX = 14, NUMBER = 13, CURVE = 2;

// The perspective of a box point seen from `eye`, before the picture's
// scale and offset: the screen's x runs across the view direction, its y
// up along the box's vertical.
struct Camera {
    std::array<double, 3> box, eye;
    std::array<double, 2> operator()(double x, double y, double z) const {
        const double cx = box[0] / 2, cy = box[1] / 2, cz = box[2] / 2;
        const double ex = eye[0] - cx, ey = eye[1] - cy, ez = eye[2] - cz;
        const double h2 = ex * ex + ey * ey, d = std::sqrt(h2 + ez * ez);
        const double r = ey * (eye[1] - y) + ex * (eye[0] - x);
        const double m = d / std::sqrt(h2) / (ez * (eye[2] - z) + r);
        return {(ey * (eye[0] - x) - ex * (eye[1] - y)) * d * m, (r * ez - h2 * (eye[2] - z)) * m};
    }
};

// Scale and offsets that map the camera's points onto the decoded ones
// (least squares), and the largest miss.
struct Fit {
    double s = 0, ox = 0, oy = 0, worst = 1e9;
    mxview::Point at(const std::array<double, 2> &q) const {
        return {static_cast<int>(std::lround(s * q[0] + ox)), static_cast<int>(std::lround(s * q[1] + oy))};
    }
};

Fit fit(const std::vector<std::array<double, 2>> &model, const std::vector<mxview::Point> &seen) {
    Fit best;
    if (model.size() != seen.size() || model.empty()) return best;
    const double n = static_cast<double>(model.size());
    double mx = 0, my = 0, px = 0, py = 0;
    for (size_t i = 0; i < model.size(); ++i) mx += model[i][0], my += model[i][1], px += seen[i].x, py += seen[i].y;
    mx /= n, my /= n, px /= n, py /= n;
    double num = 0, den = 0;
    for (size_t i = 0; i < model.size(); ++i) {
        num += (model[i][0] - mx) * (seen[i].x - px) + (model[i][1] - my) * (seen[i].y - py);
        den += (model[i][0] - mx) * (model[i][0] - mx) + (model[i][1] - my) * (model[i][1] - my);
    }
    best.s = num / den;
    best.ox = px - best.s * mx, best.oy = py - best.s * my;
    best.worst = 0;
    for (size_t i = 0; i < model.size(); ++i)
        best.worst = std::max(best.worst, std::hypot(best.s * model[i][0] + best.ox - seen[i].x, best.s * model[i][1] + best.oy - seen[i].y));
    return best;
}

// The corners of the decoded box (the ends of its edges) matched to the
// camera's corners: by the extents first, then by the nearest point.
Fit fit_box(const mxview::TkfFile &f, const Camera &cam) {
    std::set<std::pair<int, int>> ends;
    for (const Segment &s : segments(f, BOX)) ends.insert({s.a.x, s.a.y}), ends.insert({s.b.x, s.b.y});
    std::vector<std::array<double, 2>> model;
    for (const double z : {0.0, cam.box[2]})
        for (const double y : {0.0, cam.box[1]})
            for (const double x : {0.0, cam.box[0]}) model.push_back(cam(x, y, z));
    double mx0 = 1e18, mx1 = -1e18, my0 = 1e18, my1 = -1e18;
    for (const auto &q : model) mx0 = std::min(mx0, q[0]), mx1 = std::max(mx1, q[0]), my0 = std::min(my0, q[1]), my1 = std::max(my1, q[1]);
    int px0 = INT32_MAX, px1 = INT32_MIN, py0 = INT32_MAX, py1 = INT32_MIN;
    for (const auto &[x, y] : ends) px0 = std::min(px0, x), px1 = std::max(px1, x), py0 = std::min(py0, y), py1 = std::max(py1, y);
    const double s = (px1 - px0) / (mx1 - mx0);
    std::vector<mxview::Point> seen;
    for (const auto &q : model) {
        const double gx = px0 + (q[0] - mx0) * s, gy = py0 + (q[1] - my0) * s;
        mxview::Point nearest{};
        double d = 1e18;
        for (const auto &[x, y] : ends)
            if (std::hypot(x - gx, y - gy) < d) d = std::hypot(x - gx, y - gy), nearest = {x, y};
        seen.push_back(nearest);
    }
    return fit(model, seen);
}

class Graph3d : public TmoxelGraphs {
protected:
    static graphcall::Call curves(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &z,
                                  double mode) {
        graphcall::Call c = base_call(9);
        c.set(GS_x_data, row_matrix(x))
            .set(GS_y_data, row_matrix(y))
            .set(GS_z_data, row_matrix(z))
            .set(GS_curve_count, 1.0)
            .set(GS_point_count, static_cast<double>(x.size()))
            .set(GS_curve_styles, table(1, 6, {1, 0, 6, CURVE, mode, 0}))
            .set(GS_axis_scale3d, std::vector<double>{-1, 1, 0.5, -1, 1, -1, 1, 0.5, -1, 1, 0, 0.5, 2})
            .set(GS_box3d_proportions, std::vector<double>{1, 1, 1})
            .set(GS_view_point, std::vector<double>{1, -1.5, -2, 1.5})
            .set(GS_box3d_draw, 1.0)
            .set(GS_axis_ticks, std::vector<double>{0, 0, 0})
            .set(GS_axis_numbers, std::vector<double>{0, 0, 0})
            .set(GS_colors, std::vector<double>{AXIS, NUMBER, AXIS, AXIS, AXIS, AXIS, BOX, AXIS, 0});
        return c;
    }
    static graphcall::Call helix(int points = 61) {
        std::vector<double> x, y, z;
        for (int k = 0; k < points; ++k) {
            const double t = 4 * PI * k / (points - 1);
            x.push_back(std::cos(t)), y.push_back(std::sin(t)), z.push_back(t / (2 * PI));
        }
        return curves(x, y, z, 0);
    }
};

// Box units of a helix point on axes x, y -1..1 and z 0..2 in a cube of
// 2730 units.
std::array<double, 3> helix_box_point(double x, double y, double z) {
    return {(x + 1) / 2 * 2730, (y + 1) / 2 * 2730, z / 2 * 2730};
}

TEST_F(Graph3d, HelixMatchesAnIndependentProjection) {
    const mxview::TkfFile f = drawn(helix());
    const Camera cam{{2730, 2730, 2730}, {-1.5 * 2730, -2 * 2730, 1.5 * 2730}};
    const Fit box = fit_box(f, cam);
    EXPECT_LE(box.worst, 1.5) << show(f);
    const std::vector<const mxview::Stroke *> lines = strokes_of(f, CURVE);
    ASSERT_EQ(lines.size(), 1u) << show(f);
    const std::vector<mxview::Point> &p = lines[0]->points;
    ASSERT_EQ(p.size(), 61u) << "one vertex per point";
    for (int k = 0; k < 61; ++k) {
        const double t = 4 * PI * k / 60;
        const auto b = helix_box_point(std::cos(t), std::sin(t), t / (2 * PI));
        const mxview::Point want = box.at(cam(b[0], b[1], b[2]));
        EXPECT_LE(std::abs(p[k].x - want.x), 1) << k;
        EXPECT_LE(std::abs(p[k].y - want.y), 1) << k;
    }
}

TEST_F(Graph3d, BoxProportions) {
    // (1, 1, 1) is a cube of 2730 units, (2, 1, 1) 2730 x 1365 x 1365: the
    // decoded corners fit those boxes' projections and not the other's.
    graphcall::Call c = helix();
    const Camera cube{{2730, 2730, 2730}, {-1.5 * 2730, -2 * 2730, 1.5 * 2730}};
    const Camera wide{{2730, 1365, 1365}, {-1.5 * 1365, -2 * 1365, 1.5 * 1365}};
    const mxview::TkfFile f = drawn(c);
    EXPECT_LE(fit_box(f, cube).worst, 1.5);
    EXPECT_GT(fit_box(f, wide).worst, 20);
    const mxview::TkfFile g = drawn(c.set(GS_box3d_proportions, std::vector<double>{2, 1, 1}));
    EXPECT_LE(fit_box(g, wide).worst, 1.5) << show(g);
    EXPECT_GT(fit_box(g, cube).worst, 20);
}

TEST_F(Graph3d, ViewpointRules) {
    // A viewpoint at exactly half the diagonal from the centre (a corner
    // of the cube) is too close: a log line, and the graph is drawn from
    // the isometric viewpoint.
    const mxview::TkfFile f = drawn(helix().set(GS_view_point, std::vector<double>{1, 1, 1, 1}));
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << log_text();
    EXPECT_NE(lines[0].find("Viewpoint too close. Changed to isometric"), std::string::npos) << lines[0];
    const Camera iso{{2730, 2730, 2730}, {1000 * 2730.0, -1000 * 2730.0, 1000 * 2730.0}};
    EXPECT_LE(fit_box(f, iso).worst, 1.5) << show(f);
    EXPECT_FALSE(strokes_of(f, CURVE).empty());
    fs::remove(test_files::private_folder(dir_) / "grapherr.log");

    // Straight above the centre, and with the box edges at the viewpoint's
    // depth: nothing outside the page, and no failure.
    for (const std::vector<double> &eye : {std::vector<double>{1, 0.5, 0.5, 4}, std::vector<double>{1, 0.5, 0.5, -4},
                                           std::vector<double>{1, 0.5, -0.6, 1.2}}) {
        const mxview::TkfFile g = drawn(helix().set(GS_view_point, eye));
        for (const mxview::Stroke &s : g.strokes)
            for (const mxview::Point &p : s.points) {
                EXPECT_TRUE(p.x >= 0 && p.x <= 4095 && p.y >= 0 && p.y <= 3119) << p.x << "," << p.y;
            }
        fs::remove(test_files::private_folder(dir_) / "grapherr.log");
    }
    expect_refused(helix().set(GS_view_point, std::vector<double>{4, 1, 1, 1}), "Unrecognized 3D coordinate system",
                   "system 4");
}

TEST_F(Graph3d, MissingCoordinatesBreakTheCurve) {
    std::vector<double> x, y, z;
    for (int k = 0; k < 20; ++k) x.push_back(-1 + k * 0.1), y.push_back(0.5), z.push_back(k * 0.1);
    y[10] = std::nan("");
    const mxview::TkfFile f = drawn(curves(x, y, z, 0));
    const std::vector<const mxview::Stroke *> lines = strokes_of(f, CURVE);
    ASSERT_EQ(lines.size(), 2u) << show(f);
    EXPECT_EQ(lines[0]->points.size(), 10u) << "points 0..9";
    EXPECT_EQ(lines[1]->points.size(), 9u) << "points 11..19 after a move";
}

TEST_F(Graph3d, SymbolsOnlyEveryThirdPoint) {
    std::vector<double> x, y, z;
    for (int k = 0; k < 7; ++k) x.push_back(-0.9 + k * 0.3), y.push_back(0), z.push_back(1);
    const mxview::TkfFile f = drawn(curves(x, y, z, -3));
    const Camera cam{{2730, 2730, 2730}, {-1.5 * 2730, -2 * 2730, 1.5 * 2730}};
    const Fit box = fit_box(f, cam);
    std::vector<mxview::Point> centres = symbol_centres(f, CURVE);
    ASSERT_EQ(centres.size(), 3u) << show(f);
    std::sort(centres.begin(), centres.end(), [](const mxview::Point &a, const mxview::Point &b) { return a.x < b.x; });
    for (int i = 0; i < 3; ++i) {
        const auto b = helix_box_point(x[3 * i], y[3 * i], z[3 * i]);
        const mxview::Point want = box.at(cam(b[0], b[1], b[2]));
        EXPECT_LE(std::abs(centres[i].x - want.x), 1) << i;
        EXPECT_LE(std::abs(centres[i].y - want.y), 1) << i;
    }
    // No line joins the points: every stroke of the curve's colour is part
    // of a symbol, within 60 units of a centre.
    for (const mxview::Point &p : points_of(f, CURVE)) {
        bool near = false;
        for (const mxview::Point &c : centres) near = near || (std::abs(p.x - c.x) < 60 && std::abs(p.y - c.y) < 60);
        EXPECT_TRUE(near) << p.x << "," << p.y;
    }
}

TEST_F(Graph3d, AxisNumbers) {
    char text[64];
    axis3d_number(text, sizeof text, "", 0.25, 0.5);
    EXPECT_STREQ(text, "0.50");
    axis3d_number(text, sizeof text, "", 0.25, 0.25);
    EXPECT_STREQ(text, "0.25");
    axis3d_number(text, sizeof text, "", 2, 4);
    EXPECT_STREQ(text, "4");
    axis3d_number(text, sizeof text, "%5.1f d", 2, 4);
    EXPECT_STREQ(text, "  4.0 d") << "a double for an f conversion, whatever the text holds";
    axis3d_number(text, sizeof text, "%d", 2, 4.7);
    EXPECT_STREQ(text, "4");

    // Only the z axis with numbers, over 0..2 in steps of 1: numbers at 1
    // and 2, none at the base of the z edge.
    graphcall::Call c = helix();
    c.set(GS_axis_ticks, std::vector<double>{0, 0, 1}).set(GS_axis_numbers, std::vector<double>{0, 0, 1});
    c.set(GS_axis_scale3d, std::vector<double>{-1, 1, 0.5, -1, 1, -1, 1, 0.5, -1, 1, 0, 1, 2});
    const mxview::TkfFile f = drawn(c);
    const std::vector<mxview::Point> numbers = points_of(f, NUMBER);
    ASSERT_FALSE(numbers.empty()) << show(f);
    int box_low = INT32_MAX, box_high = INT32_MIN;
    for (const mxview::Point &p : points_of(f, BOX)) box_low = std::min(box_low, p.y), box_high = std::max(box_high, p.y);
    int low = INT32_MAX;
    for (const mxview::Point &p : numbers) low = std::min(low, p.y);
    EXPECT_GT(low, box_low + (box_high - box_low) / 5) << "no number near the bottom of the box";
    expect_refused(helix().set(GS_z_number_format, "%s"), "Invalid number format \"%s\"", "a string format");
}

// ---------------------------------------------------------------------------
// Surfaces: sin(r)/r over [-10, 10]^2 on 31 x 31 nodes.

graphcall::Call surface(double all_lines, int pairs, int n = 31) {
    graphcall::Call c = base_call(7);
    std::vector<double> z;
    for (int r = 0; r < n; ++r)
        for (int k = 0; k < n; ++k) {
            const double x = -10 + 20.0 * k / (n - 1), y = -10 + 20.0 * r / (n - 1), d = std::hypot(x, y);
            z.push_back(d == 0 ? 1 : std::sin(d) / d);
        }
    std::vector<double> styles = {-1, 2, 0, 3, 0.3, 4};
    styles.resize(static_cast<size_t>(pairs) * 2);
    c.set(GS_z_matrix, table(n, n, z))
        .set(GS_grid_x_count, static_cast<double>(n))
        .set(GS_grid_y_count, static_cast<double>(n))
        .set(GS_axis_scale3d, std::vector<double>{-10, 10, 5, -10, 10, -10, 10, 5, -10, 10, -0.5, 0.5, 1})
        .set(GS_box3d_proportions, std::vector<double>{1, 1, 0.5})
        .set(GS_view_point, std::vector<double>{1, -1.5, -2, 1.5})
        .set(GS_box3d_draw, 1.0)
        .set(GS_surface_options, std::vector<double>{all_lines, 0})
        .set(GS_surface_styles, table(pairs, 2, styles))
        .set(GS_surface_style_count, static_cast<double>(pairs))
        .set(GS_axis_ticks, std::vector<double>{1, 1, 1})
        .set(GS_axis_numbers, std::vector<double>{1, 1, 1})
        .set(GS_x_label, "x")
        .set(GS_y_label, "y")
        .set(GS_z_label, "z")
        .set(GS_colors, std::vector<double>{AXIS, NUMBER, AXIS, AXIS, AXIS, AXIS, BOX, AXIS, 0});
    return c;
}

double total_length(const mxview::TkfFile &f, std::initializer_list<int> colors) {
    double sum = 0;
    for (const int c : colors)
        for (const Segment &s : segments(f, c)) sum += length(s);
    return sum;
}

TEST_F(Graph3d, SurfaceWithHiddenLinesRemoved) {
    const mxview::TkfFile hidden = drawn(surface(0, 3));
    const mxview::TkfFile all = drawn(surface(1, 3));
    // Inside the axes area: the fitted box spans it, so every point of the
    // surface lies within the box's extent, and the box within the frame.
    int x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    for (const mxview::Point &p : points_of(hidden, BOX))
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    EXPECT_GT(x0, FRAME.x);
    EXPECT_LT(x1, 90 + inches_to_device(9));
    for (const int c : {2, 3, 4})
        for (const mxview::Point &p : points_of(hidden, c)) {
            EXPECT_TRUE(p.x >= x0 - 1 && p.x <= x1 + 1 && p.y >= y0 - 1 && p.y <= y1 + 1) << c << ": " << p.x << "," << p.y;
        }
    // The box: the edges away from the back corner whole, each a stroke.
    int whole = 0;
    for (const mxview::Stroke *s : strokes_of(hidden, BOX))
        if (s->points.size() == 2 && std::hypot(s->points[1].x - s->points[0].x, s->points[1].y - s->points[0].y) > 300) ++whole;
    EXPECT_GE(whole, 9) << show(hidden);
    // Colour bands: all three colours; hidden lines removed draw less.
    for (const int c : {2, 3, 4}) EXPECT_FALSE(strokes_of(hidden, c).empty()) << c;
    const double shown = total_length(hidden, {2, 3, 4}), every = total_length(all, {2, 3, 4});
    EXPECT_LT(shown, every * 0.9);
    EXPECT_GT(shown, every * 0.3);
    // Axis numbers and labels drawn.
    EXPECT_FALSE(strokes_of(hidden, NUMBER).empty());
}

TEST_F(Graph3d, OneStylePairGivesOneColour) {
    const mxview::TkfFile f = drawn(surface(0, 1));
    EXPECT_FALSE(strokes_of(f, 2).empty());
    for (const mxview::Stroke &s : f.strokes) EXPECT_TRUE(s.color == 2 || s.color == AXIS || s.color == NUMBER || s.color == BOX) << s.color;
}

TEST_F(Graph3d, MissingHeightsBreakTheGrid) {
    graphcall::Call c = surface(1, 1, 5);
    std::vector<double> z(25, 0.0);
    z[12] = std::nan("");  // the centre node
    c.set(GS_z_matrix, table(5, 5, z)).set(GS_axis_ticks, std::vector<double>{0, 0, 0});
    const mxview::TkfFile f = drawn(c);
    // 5 x 5 nodes have 40 grid segments; the 4 through the centre are gone.
    int drawn_segments = 0;
    for (const Segment &s : segments(f, 2))
        if (length(s) > 0) ++drawn_segments;
    EXPECT_EQ(drawn_segments, 36) << show(f);
}

TEST_F(Graph3d, RefusedSurfaces) {
    expect_refused(surface(0, 3, 1), "Surface grid of 1 x 1 nodes", "one node");
    expect_refused(surface(0, 3).set(GS_grid_x_count, 1.0), "Surface grid of 1 x 31 nodes", "one column");
    expect_refused(surface(0, 3).set(GS_surface_style_count, 0.0), "surface style table is empty", "no styles");
}

}  // namespace
}  // namespace graph_test

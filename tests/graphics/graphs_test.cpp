// Whole graphs of the curve types and the axes-only type, drawn by tmoxel
// from builder-made programs with the fonts the build generates, and
// decoded with the viewer's reader: curves map back through the decoded
// axes to their data, a missing point breaks a line, nothing leaves the
// frame, the legend holds its entries. Also the errors that stop a graph.
#include <cmath>
#include <cstring>
#include <set>

#include "tests/graphics/engine_run.h"
#include "tests/graphics/graph_fixture.h"
#include "tests/terminal/tmoxel_child.h"

namespace graph_test {
namespace {

constexpr double PI = 3.141592653589793;
constexpr int POINTS = 101;
constexpr int MISSING_INDEX = 50;

double text8(const char *text) {
    char field[8] = {};
    std::strncpy(field, text, sizeof field);
    double v;
    std::memcpy(&v, field, sizeof v);
    return v;
}

graphcall::Matrix row_matrix(std::vector<double> v) {
    return graphcall::Matrix{1, static_cast<int64_t>(v.size()), std::move(v)};
}

graphcall::Matrix table(int64_t rows, int64_t cols, std::vector<double> v) { return graphcall::Matrix{rows, cols, std::move(v)}; }

std::string font_dir() { return std::string(MOXEL_TEST_HOME) + "/fonts/"; }

// Colours: axes 1, axis numbers 7, labels 8 and 9, title 10, date 11;
// sin 2, cos 3, the symbol table 4, arrows 5, error bars 6.
enum { AXES = 1, SIN = 2, COS = 3, SYMBOL = 4, ARROW = 5, ERROR_BAR = 6, NUMBERS = 7, TITLE = 10 };

struct Frame {
    int x, y, w, h;
};
// frame_size (8.5, 6.5) inches at (0.2, 0.2): 3868 x 2958 units from (90, 90).
constexpr Frame FRAME = {90, 90, 3868, 2958};

// The curves' data: x from 0 to 2 pi shared by both curves, sin then cos,
// the cos missing at one point.
std::vector<double> xs() {
    std::vector<double> x;
    for (int i = 0; i < POINTS; ++i) x.push_back(2 * PI * i / (POINTS - 1));
    return x;
}
std::vector<double> ys() {
    std::vector<double> y;
    for (const double x : xs()) y.push_back(std::sin(x));
    for (const double x : xs()) y.push_back(std::cos(x));
    y[POINTS + MISSING_INDEX] = std::nan("");
    return y;
}

// The x-y graph of the tests, on a landscape page.
graphcall::Call xy_graph(const std::string &file, int type = 8) {
    graphcall::Call c(type);
    c.set(GS_graph_file_name, file)
        .set(GS_font_directory, font_dir())
        .set(GS_font_names, row_matrix({text8("simplex")}))
        .set(GS_font_count, 1.0)
        .set(GS_font_memory_sizes, row_matrix({8000}))
        .set(GS_x_data, row_matrix(xs()))
        .set(GS_y_data, row_matrix(ys()))
        .set(GS_curve_count, 2.0)
        .set(GS_point_count, static_cast<double>(POINTS))
        .set(GS_x_per_curve, 0.0)
        .set(GS_y_per_curve, 1.0)
        .set(GS_curve_styles, table(2, 6, {0, 0, 6, SIN, 0, 0, 0, 0, 6, COS, 0, 0}))
        .set(GS_axis_scale, std::vector<double>{0, 1, 7, -1.5, 0.5, 1.5})
        .set(GS_title, "y = x[2]")
        .set(GS_x_label, "x")
        .set(GS_y_label, "y")
        .set(GS_x_number_format, "%.0f")
        .set(GS_y_number_format, "%.1f")
        .set(GS_colors, std::vector<double>{AXES, NUMBERS, 8, 9, 1, TITLE, 1, 11, 0})
        .set(GS_frame_size, std::vector<double>{8.5, 6.5})
        .set(GS_frame_offset, std::vector<double>{0.2, 0.2})
        .set(GS_axes_size, std::vector<double>{7, 5})
        .set(GS_axis_numbers, std::vector<double>{1, 2, 1})
        // The legend's lower left corner at the data point (0.3, 1.1), above
        // the curves: placement 4.5 counts as 1.
        .set(GS_legend, std::vector<double>{4.5, 5, 0.3, 1.1})
        .set(GS_legend_texts, std::string("sin x\0cos x", 11))
        .set(GS_symbol_table, table(1, 7, {PI / 2, 1, 4, 0, SYMBOL, 1, 0}))
        .set(GS_symbol_count, 1.0)
        .set(GS_arrow_table, table(1, 11, {4.5, 0.9, 3 * PI / 2 + 0.05, -0.95, 2, 0.15, text8("01"), ARROW, 1, 6, 0}))
        .set(GS_arrow_count, 1.0)
        .set(GS_error_bar_table, table(1, 9, {1, 0.8, 1.2, std::sin(1.0), std::sin(1.0) - 0.2, std::sin(1.0) + 0.2, 6,
                                              ERROR_BAR, 0}))
        .set(GS_error_bar_count, 1.0);
    return c;
}

struct Segment {
    mxview::Point a, b;
};

std::vector<Segment> segments(const mxview::TkfFile &f, int color) {
    std::vector<Segment> out;
    for (const mxview::Stroke &s : f.strokes)
        if (s.color == color)
            for (size_t i = 0; i + 1 < s.points.size(); ++i) out.push_back({s.points[i], s.points[i + 1]});
    return out;
}

// The axes rectangle from the axis lines (over 1000 units long) in the axes
// colour: the thickening lines lie left of and below the axes, so the
// corner is the largest left end and the largest row of the horizontals.
struct Axes {
    int x = 0, y = 0, w = 0, h = 0;
};
Axes decoded_axes(const mxview::TkfFile &f) {
    int left = 0, bottom = 0, right = 0, top = 0;
    for (const Segment &s : segments(f, AXES)) {
        if (s.a.y == s.b.y && std::abs(s.b.x - s.a.x) > 1000) {
            left = std::max(left, std::min(s.a.x, s.b.x));
            right = std::max(right, std::max(s.a.x, s.b.x));
            bottom = std::max(bottom, s.a.y);
        }
        if (s.a.x == s.b.x && std::abs(s.b.y - s.a.y) > 1000) top = std::max(top, std::max(s.a.y, s.b.y));
    }
    return {left, bottom, right - left, top - bottom};
}

bool inside(const mxview::Point &p, int x0, int y0, int x1, int y1) { return x0 <= p.x && p.x <= x1 && y0 <= p.y && p.y <= y1; }

class Graphs : public tmoxel_test::TmoxelTest {
protected:
    // Runs the call's program with tmoxel; its standard output and error.
    tmoxel_test::Result draw(const graphcall::Call &call) {
        call.program(true).write((work() / "g.mxc").string());
        return run({"-o", "-b", "g.mxc"});
    }
    std::string graph() const { return (work() / "g.tkf").string(); }
    mxview::TkfFile decoded() const {
        mxview::TkfFile f;
        EXPECT_TRUE(mxview::read_tkf_file(graph(), f)) << f.error;
        EXPECT_TRUE(f.error.empty()) << f.error;
        return f;
    }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(test_files::read_file(dir_ / "grapherr.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(Graphs, XyGraphOfSinAndCos) {
    const tmoxel_test::Result r = draw(xy_graph(graph()));
    ASSERT_EQ(r.err.find("error"), std::string::npos) << r.out << r.err << test_files::read_file(dir_ / "grapherr.log");
    const mxview::TkfFile f = decoded();
    ASSERT_TRUE(f.end_marker);

    const Axes a = decoded_axes(f);
    if (std::getenv("KEEPG")) fs::copy_file(graph(), "/tmp/i57g.tkf", fs::copy_options::overwrite_existing);
    ASSERT_GT(a.w, 1000);
    ASSERT_GT(a.h, 1000);
    auto device_x = [&](double x) { return a.x + x / 7.0 * a.w; };
    auto device_y = [&](double y) { return a.y + (y + 1.5) / 3.0 * a.h; };

    // The legend frame: four sides in the axes colour from its lower left
    // corner at the data point (0.3, 1.1), above the curves; inside it one
    // line sample of each curve's colour.
    const std::vector<Segment> axes_lines = segments(f, AXES);
    const Segment *bottom = nullptr;
    for (const Segment &s : axes_lines)
        if (s.a.y == s.b.y && std::fabs(s.a.x - device_x(0.3)) <= 1 && std::fabs(s.a.y - device_y(1.1)) <= 1 &&
            s.b.x > s.a.x)
            bottom = &s;
    ASSERT_NE(bottom, nullptr) << show(f);
    const int lx0 = bottom->a.x, ly0 = bottom->a.y, lx1 = bottom->b.x;
    int ly1 = ly0;
    for (const Segment &s : axes_lines)
        if (s.a == bottom->b && s.b.x == lx1 && s.b.y > ly0) ly1 = s.b.y;
    ASSERT_GT(ly1, ly0) << "the legend's right side";
    auto in_legend = [&](const mxview::Point &p) { return inside(p, lx0, ly0, lx1, ly1); };
    int samples = 0;
    for (const int color : {SIN, COS})
        for (const Segment &s : segments(f, color))
            if (in_legend(s.a) || in_legend(s.b)) {
                ++samples;
                EXPECT_TRUE(in_legend(s.a) && in_legend(s.b));
                EXPECT_EQ(s.a.y, s.b.y) << "a horizontal sample";
            }
    EXPECT_EQ(samples, 2) << "one sample per entry";

    // Every curve vertex is a data point: (x, sin x) or (x, cos x) within
    // one device unit. The lines join neighbouring points; the cos line
    // has no vertex at its missing point, so no segment reaches it.
    const std::vector<double> x = xs();
    for (const int color : {SIN, COS}) {
        std::set<int> joined;  // i for each segment from point i to i + 1
        for (const Segment &s : segments(f, color)) {
            if (in_legend(s.a)) continue;
            int index[2];
            int k = 0;
            for (const mxview::Point &p : {s.a, s.b}) {
                int i = static_cast<int>(std::lround((p.x - a.x) / static_cast<double>(a.w) * 7.0 / (2 * PI) * (POINTS - 1)));
                i = std::clamp(i, 0, POINTS - 1);
                const double y = color == SIN ? std::sin(x[i]) : std::cos(x[i]);
                EXPECT_LE(std::fabs(p.x - device_x(x[i])), 1.0) << color << " vertex " << p.x << "," << p.y;
                EXPECT_LE(std::fabs(p.y - device_y(y)), 1.0) << color << " vertex " << p.x << "," << p.y;
                index[k++] = i;
            }
            EXPECT_LE(index[1] - index[0], 1) << "segments join neighbours";
            if (index[1] == index[0] + 1) joined.insert(index[0]);
        }
        for (int i = 0; i + 1 < POINTS; ++i) {
            const bool reaches_missing = color == COS && (i == MISSING_INDEX - 1 || i == MISSING_INDEX);
            EXPECT_EQ(joined.count(i), reaches_missing ? 0u : 1u) << "colour " << color << " from point " << i;
        }
    }

    // Nothing outside the frame.
    for (const mxview::Stroke &s : f.strokes)
        for (const mxview::Point &p : s.points)
            EXPECT_TRUE(inside(p, FRAME.x, FRAME.y, FRAME.x + FRAME.w, FRAME.y + FRAME.h))
                << "colour " << s.color << " at " << p.x << "," << p.y;

    // The annotation tables: the symbol at (pi/2, 1), the arrow's shaft from
    // (4.5, 0.9), the error bar's vertical at x = 1 from sin 1 - 0.2 up.
    auto touches = [&](int color, double x0, double y0) {
        for (const Segment &s : segments(f, color))
            for (const mxview::Point &p : {s.a, s.b})
                if (std::fabs(p.x - x0) <= 40 && std::fabs(p.y - y0) <= 40) return true;
        return false;
    };
    EXPECT_TRUE(touches(SYMBOL, device_x(PI / 2), device_y(1)));
    EXPECT_TRUE(touches(ARROW, device_x(4.5), device_y(0.9)));
    EXPECT_TRUE(touches(ARROW, device_x(3 * PI / 2 + 0.05), device_y(-0.95)));
    EXPECT_TRUE(touches(ERROR_BAR, device_x(1), device_y(std::sin(1.0) - 0.2)));
    EXPECT_TRUE(touches(ERROR_BAR, device_x(1.2), device_y(std::sin(1.0))));
    // The title and the axis numbers were drawn.
    EXPECT_FALSE(segments(f, TITLE).empty());
    EXPECT_FALSE(segments(f, NUMBERS).empty());
}

}  // namespace
}  // namespace graph_test

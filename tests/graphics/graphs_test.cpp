// Whole graphs of the curve types and the axes-only type, drawn by tmoxel
// from builder-made programs with the fonts the build generates, and
// decoded with the viewer's reader: curves map back through the decoded
// axes to their data, a missing point breaks a line, nothing leaves the
// frame, the legend holds its entries. Also the errors that stop a graph.
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "tests/graphics/engine_run.h"
#include "tests/graphics/graph_fixture.h"
#include "tests/graphics/xy_graph.h"
#include "tests/terminal/tmoxel_child.h"

namespace graph_test {
namespace {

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
        std::istringstream in(test_files::read_file(test_files::private_folder(dir_) / "grapherr.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(Graphs, XyGraphOfSinAndCos) {
    const tmoxel_test::Result r = draw(xy_graph(graph()));
    ASSERT_EQ(r.err.find("error"), std::string::npos) << r.out << r.err << test_files::read_file(test_files::private_folder(dir_) / "grapherr.log");
    const mxview::TkfFile f = decoded();
    ASSERT_TRUE(f.end_marker);

    const Axes a = decoded_axes(f);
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

TEST_F(Graphs, TheLegendSettingIsNotChanged) {
    // Placement 4.5 counts as 1 for the graph; the program's matrix keeps
    // 4.5 (printed after the call).
    mxb::Program p;
    mxb::Code &c = p.main();
    c.line(1);
    const std::map<graph_setting, int64_t> items = xy_graph(graph()).emit(p, c);
    c.line(2);
    c.push_global(items.at(GS_legend));
    c.print();
    c.end_of_code();
    p.write((work() / "g.mxc").string());
    const tmoxel_test::Result r = run({"-o", "-b", "g.mxc"});
    EXPECT_NE(r.out.find("4.5000000"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
}

// Vertices of colour `color` strokes.
std::vector<mxview::Point> vertices(const mxview::TkfFile &f, int color) {
    std::vector<mxview::Point> out;
    for (const mxview::Stroke &s : f.strokes)
        if (s.color == color) out.insert(out.end(), s.points.begin(), s.points.end());
    return out;
}

TEST_F(Graphs, LogarithmicGraph) {
    // Log x from 10^0 to 10^3, y from 0 to 3: the curve y = log10 x is a
    // straight line across the axes area.
    std::vector<double> x, y;
    for (int i = 0; i <= 30; ++i) x.push_back(std::pow(10.0, i / 10.0)), y.push_back(i / 10.0);
    graphcall::Call call = xy_graph(graph(), 5);
    call.set(GS_log_axes, 1.0)
        .set(GS_axis_scale, std::vector<double>{0, 3, 0, 1, 3})
        .set(GS_x_data, row_matrix(x))
        .set(GS_y_data, row_matrix(y))
        .set(GS_curve_count, 1.0)
        .set(GS_point_count, 31.0)
        .set(GS_legend, std::vector<double>{0, 0, 0, 0});
    const tmoxel_test::Result r = draw(call);
    ASSERT_EQ(r.err.find("error"), std::string::npos) << r.err << test_files::read_file(test_files::private_folder(dir_) / "grapherr.log");
    const mxview::TkfFile f = decoded();
    const Axes a = decoded_axes(f);
    ASSERT_GT(a.w, 1000);
    const std::vector<mxview::Point> curve = vertices(f, SIN);
    ASSERT_GE(curve.size(), 30u);
    for (const mxview::Point &p : curve) {
        const double t = (p.x - a.x) / static_cast<double>(a.w);  // log10 x / 3
        EXPECT_NEAR(p.y, a.y + t * a.h, 1.5) << p.x << "," << p.y;
    }
    EXPECT_EQ(curve.front(), (mxview::Point{a.x, a.y}));
    EXPECT_FALSE(segments(f, NUMBERS).empty());

    // log_axes 4 leaves graph kind 0: no ranges and no axis numbers; a graph
    // without data still draws.
    call.set(GS_log_axes, 4.0)
        .set(GS_curve_count, 0.0)
        .set(GS_symbol_count, 0.0)
        .set(GS_arrow_count, 0.0)
        .set(GS_error_bar_count, 0.0);
    const tmoxel_test::Result r0 = draw(call);
    ASSERT_EQ(r0.err.find("error"), std::string::npos) << r0.err << test_files::read_file(test_files::private_folder(dir_) / "grapherr.log");
    const mxview::TkfFile none = decoded();
    EXPECT_TRUE(segments(none, NUMBERS).empty());
    EXPECT_FALSE(segments(none, TITLE).empty());
}

TEST_F(Graphs, PolarGraph) {
    // A circle of radius 0.5 on axes from -1 to 1, with polar grid 1: ten
    // circles (the outer one solid) and radial lines around the origin.
    std::vector<double> x, y;
    for (int i = 0; i <= 72; ++i) x.push_back(0.5 * std::cos(i * PI / 36)), y.push_back(0.5 * std::sin(i * PI / 36));
    graphcall::Call call = xy_graph(graph(), 6);
    call.set(GS_polar_grid, 1.0)
        .set(GS_axes_size, std::vector<double>{5, 5})
        .set(GS_axis_scale, std::vector<double>{-1, 0.5, 1, -1, 0.5, 1})
        .set(GS_x_data, row_matrix(x))
        .set(GS_y_data, row_matrix(y))
        .set(GS_curve_count, 1.0)
        .set(GS_point_count, 73.0)
        .set(GS_legend, std::vector<double>{0, 0, 0, 0});
    const tmoxel_test::Result r = draw(call);
    ASSERT_EQ(r.err.find("error"), std::string::npos) << r.err << test_files::read_file(test_files::private_folder(dir_) / "grapherr.log");
    const mxview::TkfFile f = decoded();
    const Axes a = decoded_axes(f);
    // Five inches each way: square but for the frame's own proportions.
    EXPECT_NEAR(a.w, a.h, 10);
    const double cx = a.x + a.w / 2.0, cy = a.y + a.h / 2.0, radius = a.w / 2.0;
    for (const mxview::Point &p : vertices(f, SIN))
        EXPECT_NEAR(std::hypot((p.x - cx) / (a.w / 2.0), (p.y - cy) / (a.h / 2.0)), 0.5, 3.0 / a.w) << p.x << "," << p.y;
    // The grid in the numbers' colour, in page units of the x axis: the
    // outer circle of solid chords, the inner ones dotted (short strokes
    // well inside).
    int outer = 0, dots = 0;
    for (const mxview::Stroke &s : f.strokes) {
        if (s.color != NUMBERS) continue;
        const mxview::Point a0 = s.points.front(), a1 = s.points.back();
        const double r0 = std::hypot(a0.x - cx, a0.y - cy), r1 = std::hypot(a1.x - cx, a1.y - cy);
        const double length = std::hypot(a1.x - a0.x, a1.y - a0.y);
        if (std::fabs(r0 - radius) <= 2 && std::fabs(r1 - radius) <= 2 && length > 10) ++outer;
        if (r0 < 0.95 * radius && length <= 2) ++dots;
    }
    EXPECT_GE(outer, 99);
    EXPECT_GT(dots, 500);
}

TEST_F(Graphs, AxesOnlyAndNoCurves) {
    // Type 4: axes, labels, title and annotations; no curves, no legend.
    const tmoxel_test::Result r4 = draw(xy_graph(graph(), 4));
    ASSERT_EQ(r4.err.find("error"), std::string::npos) << r4.err << test_files::read_file(test_files::private_folder(dir_) / "grapherr.log");
    mxview::TkfFile f = decoded();
    EXPECT_TRUE(segments(f, SIN).empty());
    EXPECT_TRUE(segments(f, COS).empty());
    EXPECT_FALSE(segments(f, SYMBOL).empty());
    EXPECT_FALSE(segments(f, ERROR_BAR).empty());
    Axes a = decoded_axes(f);
    EXPECT_GT(a.w, 1000);

    // Type 8 with curve_count 0: the axes, the annotations and an empty
    // legend frame.
    graphcall::Call none = xy_graph(graph());
    none.set(GS_curve_count, 0.0);
    const tmoxel_test::Result r8 = draw(none);
    ASSERT_EQ(r8.err.find("error"), std::string::npos) << r8.err << test_files::read_file(test_files::private_folder(dir_) / "grapherr.log");
    f = decoded();
    EXPECT_TRUE(segments(f, SIN).empty());
    EXPECT_TRUE(segments(f, COS).empty());
    a = decoded_axes(f);
    const double legend_x = a.x + 0.3 / 7 * a.w, legend_y = a.y + 2.6 / 3 * a.h;
    int sides = 0;
    for (const Segment &s : segments(f, AXES))
        if (std::fabs(std::min(s.a.x, s.b.x) - legend_x) <= 1 && std::fabs(std::min(s.a.y, s.b.y) - legend_y) <= 1) ++sides;
    EXPECT_EQ(sides, 2) << "the bottom and left sides from the legend's corner";

    // A portrait page with ticks outside, a grid and a y axis numbered
    // along it: the curves drawn, every point on the turned page.
    graphcall::Call portrait = xy_graph(graph());
    portrait.set(GS_rotated, 1.0)
        .set(GS_ticks_outside, 1.0)
        .set(GS_grid, std::vector<double>{1, 1, 2, 2})
        .set(GS_axis_numbers, std::vector<double>{1, 1, 1})
        .set(GS_frame_size, std::vector<double>{6.5, 8.5});
    const tmoxel_test::Result rp = draw(portrait);
    ASSERT_EQ(rp.err.find("error"), std::string::npos) << rp.err << test_files::read_file(test_files::private_folder(dir_) / "grapherr.log");
    f = decoded();
    EXPECT_FALSE(segments(f, SIN).empty());
    for (const mxview::Stroke &s : f.strokes)
        for (const mxview::Point &p : s.points) EXPECT_TRUE(inside(p, 0, 0, 4095, 3119)) << p.x << "," << p.y;
}

TEST_F(Graphs, ErrorsStopTheGraph) {
    const struct {
        const char *name;
        graphcall::Call call;
        const char *message;
    } cases[] = {
        {"line type 0", xy_graph("g.tkf").set(GS_curve_styles, table(2, 6, {0, 0, 0, 2, 0, 0, 0, 0, 6, 3, 0, 0})),
         "Invalid line type."},
        {"axes colour 16", xy_graph("g.tkf").set(GS_colors, std::vector<double>{16, 7, 8, 9, 1, 10, 1, 11, 0}),
         "Color value must be between 0 and 15"},
        {"a one-point curve", xy_graph("g.tkf").set(GS_point_count, 1.0), "Curve must have at least 2 points"},
        {"%s as a number format", xy_graph("g.tkf").set(GS_x_number_format, "%s"), "Invalid number format \"%s\""},
        {"an x step of 0", xy_graph("g.tkf").set(GS_axis_scale, std::vector<double>{0, 0, 7, -1.5, 0.5, 1.5}),
         "The x axis step 0 does not advance"},
        {"too little data", xy_graph("g.tkf").set(GS_point_count, 102.0), "Setting x_data is too short"},
        {"a missing font", xy_graph("g.tkf").set(GS_font_names, row_matrix({text8("nosuch")})),
         "Error - Can't find font file."},
        {"too small a font block", xy_graph("g.tkf").set(GS_font_memory_sizes, row_matrix({100})),
         "Maximum font data length exceeded"},
        {"axes 1000 inches long", xy_graph("g.tkf").set(GS_axes_size, std::vector<double>{1000, 5}),
         "Setting axes_size: 1000 inches is out of range"},
        {"a NaN margin", xy_graph("g.tkf").set(GS_plot_margins, std::vector<double>{0, std::nan(""), 0, 0}),
         "Setting plot_margins: nan inches is out of range"},
    };
    for (const auto &c : cases) {
        fs::remove(test_files::private_folder(dir_) / "grapherr.log");
        const tmoxel_test::Result r = draw(c.call);
        EXPECT_NE(r.err.find("error M0463"), std::string::npos) << c.name << "\n" << r.out << r.err;
        const std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << c.name << ": " << lines[0];
    }
}

TEST_F(Graphs, FarAwayAndOversizedAnnotationsDraw) {
    // A legend at a data point far off the axes with a text of 10^5
    // characters, an error bar and a symbol beyond every range, a message of
    // 90-inch characters: all drawn (or cut away) without failing.
    const std::string long_text(100000, 'w');
    graphcall::Call call = xy_graph(graph());
    call.set(GS_legend, std::vector<double>{1, 5, 1e300, -1e300})
        .set(GS_legend_texts, long_text)
        .set(GS_error_bar_table, table(1, 9, {1e300, -1e300, 1e300, 1e300, -1e300, 1e300, 6, ERROR_BAR, 0}))
        .set(GS_symbol_table, table(1, 7, {1e300, -1e300, 4, 1e9, SYMBOL, 1, 0}))
        .set(GS_message_texts, "far")
        .set(GS_message_table, table(1, 7, {1e300, 1e300, 90, 45, 1, 4, 0}))
        .set(GS_message_count, 1.0)
        .set(GS_title, long_text.substr(0, 511))
        .set(GS_number_size, 99.0);
    const tmoxel_test::Result r = draw(call);
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err << test_files::read_file(test_files::private_folder(dir_) / "grapherr.log");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(decoded().end_marker);
}

}  // namespace
}  // namespace graph_test

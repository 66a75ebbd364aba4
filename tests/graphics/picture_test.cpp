// Graphs converted by graphsev3 types 101 and 102 and rendered by
// Ghostscript: a test graph of the core (a diagonal in colour 1, a dashed
// and a dotted line, a square cut by the plot window) and the x-y graph of
// sin and cos. The tests read pixels of PPM renderings and keep the PNGs
// (and the PostScript) with the test results.
#include <cctype>
#include <cstdlib>

#include "tests/graphics/engine_run.h"
#include "tests/graphics/graph_fixture.h"
#include "tests/graphics/tmoxel_graphs.h"
#include "tests/graphics/xy_graph.h"

namespace graph_test {
namespace {

struct Image {
    int width = 0, height = 0;
    std::string pixels;  // RGB, rows from the top
    bool red(int x, int y) const { return at(x, y, 0) > 200 && at(x, y, 1) < 90 && at(x, y, 2) < 90; }
    bool green(int x, int y) const { return at(x, y, 1) > 150 && at(x, y, 0) < 90 && at(x, y, 2) < 90; }
    bool blue(int x, int y) const { return at(x, y, 2) > 150 && at(x, y, 0) < 90 && at(x, y, 1) < 90; }
    bool white(int x, int y) const { return at(x, y, 0) > 240 && at(x, y, 1) > 240 && at(x, y, 2) > 240; }
    int at(int x, int y, int c) const {
        return static_cast<uint8_t>(pixels[(static_cast<size_t>(y) * width + x) * 3 + c]);
    }
    // A pixel of the page point (device units, y up) or one beside it.
    template <class Test> bool near(double dx, double dy, Test test) const {
        const int x = static_cast<int>(dx * 0.15), y = height - 1 - static_cast<int>(dy * 0.15);
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if (x + i >= 0 && x + i < width && y + j >= 0 && y + j < height && test(x + i, y + j)) return true;
        return false;
    }
};

// A binary PPM; Ghostscript puts a comment line after the magic number.
Image read_ppm(const std::string &bytes) {
    Image img;
    size_t at = 0;
    std::vector<int> fields;
    while (fields.size() < 4 && at < bytes.size()) {
        if (bytes[at] == '#') {
            at = bytes.find('\n', at);
            if (at == std::string::npos) return img;
        } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
            ++at;
        } else {
            size_t end = at;
            while (end < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[end]))) ++end;
            const std::string word = bytes.substr(at, end - at);
            fields.push_back(fields.empty() ? (word == "P6" ? 6 : -1) : std::atoi(word.c_str()));
            at = end;
        }
    }
    if (fields.size() < 4 || fields[0] != 6) return img;
    img.width = fields[1];
    img.height = fields[2];
    img.pixels = bytes.substr(at + 1);
    EXPECT_EQ(img.pixels.size(), static_cast<size_t>(img.width) * img.height * 3);
    return img;
}

// Colour 1 (map entry 4) the diagonal, colour 2 the dashes, colour 3 the
// dots, colour 1 the square; the plot window cuts the square at x 3500 and
// y 2000, so that only parts of its left and bottom sides remain.
void picture_driver(const graph_settings &s) {
    graph_reset();
    graph_take_common_settings(s, 1);
    tkf_alloc(0, nullptr, graph_text(s, GS_graph_file_name));
    tkf_write_header(graph_text(s, GS_graph_file_name), 0, "");
    tkf_new_page(0);
    graph_set_color(1);
    page_line(0, 0, 4095, 3119, 1);
    graph_set_color(2);
    graph_set_line_style(2);
    page_line(300, 2700, 3800, 2700, 1);
    // A thick dotted line: each dot a one-unit dash, which PostScript shows.
    graph_set_color(3);
    graph_set_line_style(5);
    tkf_set_line_width(3);
    page_line(300, 2400, 3800, 2400, 1);
    tkf_set_line_width(0);
    graph_set_line_style(1);
    graph_set_color(1);
    renderer.plot_x0 = 500, renderer.plot_y0 = 300, renderer.plot_x1 = 3500, renderer.plot_y1 = 2000;
    graph_set_window(1);
    ++renderer.stroke_counter;
    page_line(2800, 1200, 3800, 1200, 0);
    page_line(3800, 1200, 3800, 2200, 0);
    page_line(3800, 2200, 2800, 2200, 0);
    page_line(2800, 2200, 2800, 1200, 0);
    tkf_close();
}

class Picture : public GraphTest {};

TEST_F(Picture, GhostscriptRendersTheConvertedGraph) {
    DriverSwap swap(8, picture_driver);
    ASSERT_EQ(run_call(graphcall::Call(8).set(GS_graph_file_name, path("g.tkf"))).result, 0) << log_text();
    const RunResult convert = run_call(graphcall::Call(101)
                                           .set(GS_graph_file_name, path("g.tkf"))
                                           .set(GS_ps_file_name, path("g.ps"))
                                           .set(GS_ps_scale, std::vector<double>{0.15, 0.15})
                                           .set(GS_ps_line_width, 8.0));
    ASSERT_EQ(convert.result, 0) << convert.errors;
    EXPECT_EQ(convert.r, 0.0);

    const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -g615x470 ";
    ASSERT_EQ(std::system((gs + "-sDEVICE=ppmraw -sOutputFile=" + path("g.ppm") + " " + path("g.ps")).c_str()), 0)
        << "Ghostscript (scripts/install-deps installs it)";
    ASSERT_EQ(std::system((gs + "-sDEVICE=png16m -sOutputFile=" + path("g.png") + " " + path("g.ps")).c_str()), 0);
    fs::create_directories(MOXEL_TEST_RESULTS_DIR);
    fs::copy_file(dir_ / "g.png", fs::path(MOXEL_TEST_RESULTS_DIR) / "graph_picture.png",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(dir_ / "g.ps", fs::path(MOXEL_TEST_RESULTS_DIR) / "graph_picture.ps",
                  fs::copy_options::overwrite_existing);

    const Image img = read_ppm(bytes("g.ppm"));
    ASSERT_EQ(img.width, 615);
    ASSERT_EQ(img.height, 470);
    auto red = [&](int x, int y) { return img.red(x, y); };
    auto green = [&](int x, int y) { return img.green(x, y); };
    auto blue = [&](int x, int y) { return img.blue(x, y); };
    auto white = [&](int x, int y) { return img.white(x, y); };
    // Red along the diagonal, from the lower left to the upper right.
    for (double t = 0.05; t < 0.96; t += 0.05) EXPECT_TRUE(img.near(4095 * t, 3119 * t, red)) << t;
    EXPECT_TRUE(img.near(3000, 1000, white));
    // Dashes of 81 on and 80 off (device units) from x 300: on at 340, off at 420.
    EXPECT_TRUE(img.near(340, 2700, green));
    EXPECT_FALSE(img.near(421, 2700, green));
    EXPECT_TRUE(img.near(340 + 321, 2700, green));
    // Dots every 40 units from 341: blue pixels apart from each other.
    const int row = img.height - 1 - static_cast<int>(2400 * 0.15);
    int dots = 0;
    for (int x = 1; x < img.width; ++x)
        if (img.blue(x, row) && !img.blue(x - 1, row)) ++dots;
    EXPECT_GE(dots, 80);
    EXPECT_LE(dots, 90);
    EXPECT_FALSE(img.near(300 + 20, 2400, blue)) << "between two dots";
    // The square: parts of its left and bottom sides inside the window;
    // nothing right of x 3500 or above y 2000.
    EXPECT_TRUE(img.near(2800, 1600, red));
    EXPECT_TRUE(img.near(2800, 1990, red));
    EXPECT_TRUE(img.near(3200, 1200, red));
    EXPECT_TRUE(img.near(3490, 1200, red));
    for (int y = 1150; y <= 2250; y += 10)
        for (int x = 3530; x <= 3850; x += 10) EXPECT_FALSE(img.near(x, y, red)) << x << "," << y;
    for (int x = 2950; x <= 3450; x += 10) EXPECT_FALSE(img.near(x, 2200, red)) << x;
    for (int y = 2030; y <= 2090; y += 10) EXPECT_FALSE(img.near(2800, y, red)) << y;  // the diagonal is at 2132
}

// The x-y graph in colours the test's RGB table tells apart: sin red
// (colour 1), cos blue (colour 3), everything else black (colour 0), in a
// border; converted to PostScript and to EPS.
TEST_F(Picture, TheXyGraph) {
    graphcall::Call graph = xy_graph(path("xy.tkf"));
    graph.set(GS_curve_styles, table(2, 6, {0, 0, 6, 1, 0, 0, 0, 0, 6, 3, 0, 0}))
        .set(GS_colors, std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0})
        .set(GS_symbol_table, table(1, 7, {PI / 2, 1, 4, 0, 0, 1, 0}))
        .set(GS_arrow_table, table(1, 11, {4.5, 0.9, 3 * PI / 2 + 0.05, -0.95, 2, 0.15, text8("01"), 0, 1, 6, 0}))
        .set(GS_error_bar_table, table(1, 9, {1, 0.8, 1.2, std::sin(1.0), std::sin(1.0) - 0.2, std::sin(1.0) + 0.2, 6, 0, 0}))
        .set(GS_frame_border, std::vector<double>{1, 0, 2});
    const RunResult drawn = run_call(graph);
    ASSERT_EQ(drawn.result, 0) << drawn.errors << log_text();
    const mxview::TkfFile f = decode("xy.tkf");
    ASSERT_TRUE(f.error.empty()) << f.error;
    // The axes from the decoded file (the axes colour is 0 here).
    int left = 0, bottom = 0, right = 0, top = 0;
    for (const mxview::Stroke &s : f.strokes) {
        if (s.color != 0 || s.points.size() != 2) continue;
        const mxview::Point a = s.points[0], b = s.points[1];
        if (a.y == b.y && std::abs(b.x - a.x) > 1000 && std::abs(b.x - a.x) < 3500)
            left = std::max(left, std::min(a.x, b.x)), right = std::max(right, std::max(a.x, b.x)),
            bottom = std::max(bottom, a.y);
        if (a.x == b.x && std::abs(b.y - a.y) > 1000 && std::abs(b.y - a.y) < 2800) top = std::max(top, std::max(a.y, b.y));
    }
    ASSERT_GT(right - left, 1000);
    auto device_x = [&](double x) { return left + x / 7.0 * (right - left); };
    auto device_y = [&](double y) { return bottom + (y + 1.5) / 3.0 * (top - bottom); };

    const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -g615x470 ";
    fs::create_directories(MOXEL_TEST_RESULTS_DIR);
    for (const int type : {101, 102}) {
        const std::string out = type == 101 ? "xy.ps" : "xy.eps";
        const RunResult convert = run_call(graphcall::Call(type)
                                               .set(GS_graph_file_name, path("xy.tkf"))
                                               .set(GS_ps_file_name, path(out))
                                               .set(GS_ps_scale, std::vector<double>{0.15, 0.15})
                                               .set(GS_ps_line_width, 8.0)
                                               .set(GS_eps_bounding_box, std::vector<double>{0, 0, 615, 470}));
        ASSERT_EQ(convert.result, 0) << convert.errors;
        EXPECT_EQ(convert.r, 0.0);
        ASSERT_EQ(std::system((gs + "-sDEVICE=ppmraw -sOutputFile=" + path("xy.ppm") + " " + path(out)).c_str()), 0)
            << "Ghostscript (scripts/install-deps installs it)";
        if (type == 101) {
            ASSERT_EQ(std::system((gs + "-sDEVICE=png16m -sOutputFile=" + path("xy.png") + " " + path(out)).c_str()), 0);
            fs::copy_file(dir_ / "xy.png", fs::path(MOXEL_TEST_RESULTS_DIR) / "graph_xy.png",
                          fs::copy_options::overwrite_existing);
            fs::copy_file(dir_ / out, fs::path(MOXEL_TEST_RESULTS_DIR) / "graph_xy.ps",
                          fs::copy_options::overwrite_existing);
        }
        const Image img = read_ppm(bytes("xy.ppm"));
        ASSERT_EQ(img.width, 615) << type;
        auto red = [&](int x, int y) { return img.red(x, y); };
        auto blue = [&](int x, int y) { return img.blue(x, y); };
        // Red where sin peaks and at its trough, blue where cos does; the
        // cos line is broken at its missing point (x = pi, y = -1).
        EXPECT_TRUE(img.near(device_x(PI / 2 + 0.1), device_y(std::sin(PI / 2 + 0.1)), red)) << type;
        EXPECT_TRUE(img.near(device_x(3 * PI / 2), device_y(-1), red)) << type;
        EXPECT_TRUE(img.near(device_x(0.05), device_y(std::cos(0.05)), blue)) << type;
        EXPECT_TRUE(img.near(device_x(PI - 0.2), device_y(std::cos(PI - 0.2)), blue)) << type;
        EXPECT_FALSE(img.near(device_x(PI), device_y(-1), blue)) << type;
        EXPECT_TRUE(img.near(device_x(PI + 0.2), device_y(std::cos(PI + 0.2)), blue)) << type;
        EXPECT_FALSE(img.near(device_x(5), device_y(0.5), red)) << type;
    }
}


// The graphs of the other types in the test's RGB colours (1 red, 2 green,
// 3 blue, 0 black for the axes and texts), converted to PostScript,
// rendered, and kept as PNGs.
class TypePictures : public GraphTest {
protected:
    // Draws the call into name.tkf, converts and renders it; the image.
    Image render(graphcall::Call call, const std::string &name) {
        call.set(GS_graph_file_name, path(name + ".tkf"))
            .set(GS_colors, std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0});
        const RunResult drawn = run_call(call);
        EXPECT_EQ(drawn.result, 0) << drawn.errors << log_text();
        decoded_ = decode(name + ".tkf");
        EXPECT_TRUE(decoded_.error.empty()) << decoded_.error;
        const RunResult convert = run_call(graphcall::Call(101)
                                               .set(GS_graph_file_name, path(name + ".tkf"))
                                               .set(GS_ps_file_name, path(name + ".ps"))
                                               .set(GS_ps_scale, std::vector<double>{0.15, 0.15})
                                               .set(GS_ps_line_width, 8.0));
        EXPECT_EQ(convert.result, 0) << convert.errors;
        const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -g615x470 ";
        EXPECT_EQ(std::system((gs + "-sDEVICE=ppmraw -sOutputFile=" + path(name + ".ppm") + " " + path(name + ".ps")).c_str()), 0)
            << "Ghostscript (scripts/install-deps installs it)";
        EXPECT_EQ(std::system((gs + "-sDEVICE=png16m -sOutputFile=" + path(name + ".png") + " " + path(name + ".ps")).c_str()), 0);
        fs::create_directories(MOXEL_TEST_RESULTS_DIR);
        fs::copy_file(dir_ / (name + ".png"), fs::path(MOXEL_TEST_RESULTS_DIR) / ("graph_" + name + ".png"),
                      fs::copy_options::overwrite_existing);
        return read_ppm(bytes(name + ".ppm"));
    }
    static int count(const Image &img, bool (Image::*test)(int, int) const) {
        int n = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) n += (img.*test)(x, y) ? 1 : 0;
        return n;
    }
    mxview::TkfFile decoded_;
};

TEST_F(TypePictures, ContourCirclesWithLabelsAndAColourKey) {
    std::vector<double> grid, z;
    for (int i = 0; i < 21; ++i) grid.push_back(-2 + 0.2 * i);
    for (const double y : grid)
        for (const double x : grid) z.push_back(x * x + y * y);
    graphcall::Call c = base_call(3);
    c.set(GS_x_grid, row_matrix(grid))
        .set(GS_y_grid, row_matrix(grid))
        .set(GS_z_matrix, table(21, 21, z))
        .set(GS_x_grid_count, 21.0)
        .set(GS_y_grid_count, 21.0)
        .set(GS_contour_levels, std::vector<double>{1, 1, 3})
        .set(GS_contour_label_every, 1.0)
        .set(GS_contour_styles, table(3, 2, {0.5, 1, 1.5, 2, 2.5, 3}))
        .set(GS_contour_style_count, 3.0)
        .set(GS_axis_scale, std::vector<double>{-2, 1, 2, -2, 1, 2})
        .set(GS_axes_size, std::vector<double>{5, 5})
        .set(GS_title, "z = x[2] + y[2]")
        .set(GS_legend, std::vector<double>{2, 5, 6.5, 1})
        .set(GS_legend_texts, std::string("z = 1\0z = 2\0z = 3", 17));
    const Image img = render(c, "contour");
    ASSERT_EQ(img.width, 615);
    const Axes a = axes_of(decoded_, 0);
    ASSERT_GT(a.w, 1000);
    auto at = [&](double x, double y, bool (Image::*test)(int, int) const) {
        return img.near(a.x + (x + 2) / 4 * a.w, a.y + (y + 2) / 4 * a.h, [&](int px, int py) { return (img.*test)(px, py); });
    };
    // Each circle in its colour where it meets the axes (three of the four
    // places at least: a label may stand in one).
    const struct {
        double r;
        bool (Image::*test)(int, int) const;
    } circles[] = {{1, &Image::red}, {std::sqrt(2.0), &Image::green}, {std::sqrt(3.0), &Image::blue}};
    for (const auto &c : circles) {
        int hits = 0;
        for (const auto &[x, y] : {std::pair{c.r, 0.0}, std::pair{-c.r, 0.0}, std::pair{0.0, c.r}, std::pair{0.0, -c.r}})
            hits += at(x, y, c.test) ? 1 : 0;
        EXPECT_GE(hits, 3) << c.r;
    }
    EXPECT_FALSE(at(0, 0, &Image::red));
    // The colour key: solid boxes, so many pixels of each colour.
    EXPECT_GT(count(img, &Image::red), count(img, &Image::green) / 3);
}

TEST_F(TypePictures, PatternedBarsOnABaseLine) {
    graphcall::Call c = base_call(1);
    c.set(GS_bar_x_values, row_matrix({0, 1, 2, 3, 4, 5}))
        .set(GS_bar_heights, table(2, 6, {0, 3, 5, 4, 2, 0, 0, 2, -1, 3, 4, 0}))
        .set(GS_bar_x_count, 6.0)
        .set(GS_bar_series_count, 2.0)
        .set(GS_bar_series_colors, row_matrix({1, 3}))
        .set(GS_bar_series_fills, row_matrix({6, 5}))
        .set(GS_bar_width, -0.8)
        .set(GS_axis_scale, std::vector<double>{0, 1, 5, -2, 1, 6})
        .set(GS_legend, std::vector<double>{4, 5, 0, 0})
        .set(GS_legend_texts, std::string("solid\0hatched", 14));
    const Image img = render(c, "bar");
    const Axes a = axes_of(decoded_, 0);
    ASSERT_GT(a.w, 1000);
    auto px = [&](double x) { return a.x + x / 5 * a.w; };
    auto py = [&](double y) { return a.y + (y + 2) / 8 * a.h; };
    auto red = [&](int x, int y) { return img.red(x, y); };
    auto blue = [&](int x, int y) { return img.blue(x, y); };
    auto black = [&](int x, int y) { return img.at(x, y, 0) < 60 && img.at(x, y, 1) < 60 && img.at(x, y, 2) < 60; };
    // The solid red bars left of their x, the hatched blue ones right of
    // it; the base line at y = 0 between the bars.
    const double quarter = 0.8 * a.w / 5 / 4;
    for (int j = 1; j <= 4; ++j) EXPECT_TRUE(img.near(px(j) - quarter, py(0.5), red)) << j;
    int blue_hits = 0;
    for (int k = -3; k <= 3; ++k) blue_hits += img.near(px(3) + quarter + 8 * k, py(1.5), blue) ? 1 : 0;
    EXPECT_GE(blue_hits, 1);
    EXPECT_TRUE(img.near(px(0.5), py(0), black));
    EXPECT_FALSE(img.near(px(0.5), py(0.5), red));
}

TEST_F(TypePictures, BoxesWithWhiskersAndOutliers) {
    graphcall::Call c = base_call(2);
    c.set(GS_box_x_values, row_matrix({0, 1, 2}))
        .set(GS_box_count, 2.0)
        .set(GS_box_statistics, table(2, 5, {1, 3, 5, 7, 9, 2, 4, 4.5, 6, 8}))
        .set(GS_box_outliers, table(2, 2, {0.5, 9.6, 1, 9}))
        .set(GS_box_outlier_stride, 2.0)
        .set(GS_box_styles, table(2, 6, {1, 5, 0, 1, 1, 0, 4, 5, 0, 3, 2, 0}))
        .set(GS_box_width, std::vector<double>{0.5, 0})
        .set(GS_axis_scale, std::vector<double>{0, 1, 3, 0, 1, 10});
    const Image img = render(c, "box");
    const Axes a = axes_of(decoded_, 0);
    ASSERT_GT(a.w, 1000);
    auto px = [&](double x) { return a.x + x / 3 * a.w; };
    auto py = [&](double y) { return a.y + y / 10 * a.h; };
    auto red = [&](int x, int y) { return img.red(x, y); };
    auto blue = [&](int x, int y) { return img.blue(x, y); };
    EXPECT_TRUE(img.near(px(1) + 50, py(5), red)) << "the median";
    EXPECT_TRUE(img.near(px(1), py(2), red)) << "the lower whisker";
    EXPECT_TRUE(img.near(px(1), py(9.6), red)) << "an outlier symbol";
    EXPECT_TRUE(img.near(px(2), py(9), blue)) << "an outlier symbol in mode 2";
    EXPECT_FALSE(img.near(px(1.5), py(5), red));
}

TEST_F(TypePictures, SurfaceInAPerspectiveBoxWithColourBands) {
    std::vector<double> z;
    for (int r = 0; r < 31; ++r)
        for (int k = 0; k < 31; ++k) {
            const double d = std::hypot(-10 + k * 20.0 / 30, -10 + r * 20.0 / 30);
            z.push_back(d == 0 ? 1 : std::sin(d) / d);
        }
    graphcall::Call c = base_call(7);
    c.set(GS_z_matrix, table(31, 31, z))
        .set(GS_grid_x_count, 31.0)
        .set(GS_grid_y_count, 31.0)
        .set(GS_axis_scale3d, std::vector<double>{-10, 10, 5, -10, 10, -10, 10, 5, -10, 10, -0.5, 0.5, 1})
        .set(GS_box3d_proportions, std::vector<double>{1, 1, 0.5})
        .set(GS_view_point, std::vector<double>{1, -1.5, -2, 1.5})
        .set(GS_box3d_draw, 1.0)
        .set(GS_surface_styles, table(3, 2, {-1, 3, 0, 2, 0.3, 1}))
        .set(GS_surface_style_count, 3.0)
        .set(GS_x_label, "x")
        .set(GS_y_label, "y")
        .set(GS_z_label, "sin(r)/r")
        .set(GS_title, "A surface");
    const Image img = render(c, "surface");
    EXPECT_GT(count(img, &Image::red), 50);
    EXPECT_GT(count(img, &Image::green), 300);
    EXPECT_GT(count(img, &Image::blue), 300);
}

}  // namespace
}  // namespace graph_test

// The viewer in a real window under Xvfb, showing the tests' x-y graph: the
// window is there with its size and title, and a screenshot of the screen
// (kept with the test results) shows the framed axes, the two curves in
// their colours, the title and the legend where the graph file puts them.
// The README's sample graph shows the colours its file names, as its
// PostScript conversion does on paper.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/graphics/tmoxel_graphs.h"
#include "tests/support/deadline.h"

namespace {

namespace fs = std::filesystem;
using namespace graph_test;

bool have_program(const char *name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

struct Rgb {
    int r, g, b;
};

// A binary PPM (Ghostscript puts a comment after the magic number).
struct Image {
    int width = 0, height = 0;
    std::string pixels;
    Rgb at(int x, int y) const {
        const size_t k = (static_cast<size_t>(y) * width + x) * 3;
        return {static_cast<uint8_t>(pixels[k]), static_cast<uint8_t>(pixels[k + 1]), static_cast<uint8_t>(pixels[k + 2])};
    }
};
Image read_ppm(const std::string &bytes) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (fields.size() < 4 && at < bytes.size()) {
        if (bytes[at] == '#') {
            at = bytes.find('\n', at);
            if (at == std::string::npos) return {};
        } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
            ++at;
        } else {
            const size_t start = at;
            while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            fields.push_back(bytes.substr(start, at - start));
        }
    }
    if (fields.size() < 4 || fields[0] != "P6" || fields[3] != "255") return {};
    Image img;
    img.width = std::atoi(fields[1].c_str());
    img.height = std::atoi(fields[2].c_str());
    img.pixels = bytes.substr(at + 1);
    if (img.width <= 0 || img.height <= 0 || img.pixels.size() < static_cast<size_t>(img.width) * img.height * 3) return {};
    return img;
}

class ViewerWindow : public TmoxelGraphs {
protected:
    // Shows the graph file of the working directory in the viewer under
    // Xvfb; the window list, and the screenshot, kept with the test results
    // as `kept` (".png", or ".ppm" from the grabber). ImageMagick's import
    // takes the screenshot (8 bits a channel, as the reader below takes);
    // without it the tests' own grabber does. The script waits while the
    // viewer lives (a loaded machine can take many seconds to start a
    // sanitized Qt program) until it has painted the graph, bounded only
    // against a hang; then it lists the windows, takes the screenshot and
    // ends the viewer.
    Image show(const std::string &file, const std::string &kept, std::string *tree) {
        const bool import = have_program("import");
        test_files::write_file(dir_ / "show.sh",
                               "MXVIEW_PAINTED=painted \"$1\" '" + file + "' & v=$!\n"
                               "i=0\n"
                               "while [ $i -lt " + std::to_string(test_deadline::HANG_MS / 100) +
                                   " ] && kill -0 $v 2>/dev/null && ! [ -e painted ]; do sleep 0.1; i=$((i+1)); done\n"
                                   "xwininfo -root -tree > tree.txt\n" +
                                   std::string(import ? "import -window root shot.png\nimport -window root -depth 8 shot.ppm\n"
                                                      : "\"$2\" shot.ppm\n") +
                                   "kill $v\nwait $v\n");
        fs::remove(work() / "painted");
        const std::string command = "cd '" + work().string() + "' && QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 " +
                                    "sh '" MOXEL_WITH_XVFB_PATH "' sh '" + (dir_ / "show.sh").string() + "' '" + MXVIEW_PATH +
                                    "' '" SCREEN_GRAB_PATH "' >/dev/null 2>&1";
        std::system(command.c_str());
        *tree = test_files::read_file(work() / "tree.txt");
        fs::create_directories(MOXEL_TEST_RESULTS_DIR);
        const std::string shot = import ? "shot.png" : "shot.ppm";
        if (!fs::exists(work() / shot)) return {};
        fs::copy_file(work() / shot, fs::path(MOXEL_TEST_RESULTS_DIR) / (kept + shot.substr(4)),
                      fs::copy_options::overwrite_existing);
        return read_ppm(test_files::read_file(work() / "shot.ppm"));
    }
    // Ghostscript's rendering of a PostScript file of the working directory
    // at the given resolution into a 1024 x 780 image, kept as `kept`.
    Image ghostscript(const std::string &ps, int dpi, const std::string &kept) {
        const int status = std::system(("cd '" + work().string() + "' && gs -q -dSAFER -dBATCH -dNOPAUSE -r" +
                                        std::to_string(dpi) + " -g1024x780 -sDEVICE=ppmraw -sOutputFile=gs.ppm '" +
                                        ps + "'").c_str());
        if (status != 0) return {};
        fs::create_directories(MOXEL_TEST_RESULTS_DIR);
        fs::copy_file(work() / "gs.ppm", fs::path(MOXEL_TEST_RESULTS_DIR) / kept,
                      fs::copy_options::overwrite_existing);
        return read_ppm(test_files::read_file(work() / "gs.ppm"));
    }
};

TEST_F(ViewerWindow, ShowsTheXyGraphUnderXvfb) {
    if (!have_program("Xvfb") || !have_program("xauth"))
        GTEST_SKIP() << "Xvfb or xauth is not installed (scripts/install-deps installs them)";
    // Black axes and texts on a white page (colour 15), sin red (colour 4),
    // cos blue (colour 1); the symbol, arrow and error bar black too, in a
    // green frame (colour 2).
    graphcall::Call call = xy_graph("g.tkf");
    call.set(GS_colors, std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 15})
        .set(GS_curve_styles, table(2, 6, {0, 0, 6, 4, 0, 0, 0, 0, 6, 1, 0, 0}))
        .set(GS_symbol_table, table(1, 7, {PI / 2, 1, 4, 0, 0, 1, 0}))
        .set(GS_arrow_table, table(1, 11, {4.5, 0.9, 3 * PI / 2 + 0.05, -0.95, 2, 0.15, text8("01"), 0, 1, 6, 0}))
        .set(GS_error_bar_table, table(1, 9, {1, 0.8, 1.2, std::sin(1.0), std::sin(1.0) - 0.2, std::sin(1.0) + 0.2, 6, 0, 0}))
        .set(GS_frame_border, std::vector<double>{1, 2, 2});
    const mxview::TkfFile f = drawn(call);
    ASSERT_FALSE(f.strokes.empty());
    std::string tree;
    const Image img = show("g.tkf", "mxview_xy", &tree);

    // The window: its title names the file, and it is 1024 x 780.
    const size_t at = tree.find("\"mxview - g.tkf\"");
    ASSERT_NE(at, std::string::npos) << tree;
    EXPECT_NE(tree.find("1024x780", at), std::string::npos) << tree.substr(at, 200);
    ASSERT_GE(img.width, 1024);
    ASSERT_GE(img.height, 780);

    // The window sits at the screen's corner and scales the page by 1/4.
    auto pixel = [&](int dx, int dy) { return img.at(dx / 4, 779 - dy / 4); };
    auto near = [&](const mxview::Point &p, auto test) {
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if (test(pixel(p.x + 4 * i, p.y + 4 * j))) return true;
        return false;
    };
    auto red = [](Rgb c) { return c.r > 200 && c.g < 80 && c.b < 80; };
    auto blue = [](Rgb c) { return c.b > 200 && c.r < 80 && c.g < 80; };
    auto black = [](Rgb c) { return c.r < 60 && c.g < 60 && c.b < 60; };
    auto white = [](Rgb c) { return c.r > 240 && c.g > 240 && c.b > 240; };
    EXPECT_TRUE(white(pixel(4000, 100))) << "the page colour";

    // Every point of each curve, as the reader decodes it, in its colour.
    int curve_points = 0, curve_hits = 0;
    for (const auto &[colour, test] : {std::pair<int, std::function<bool(Rgb)>>{4, red}, {1, blue}})
        for (const mxview::Point &p : points_of(f, colour)) {
            ++curve_points;
            curve_hits += near(p, test) ? 1 : 0;
        }
    EXPECT_GT(curve_points, 150);
    EXPECT_GE(curve_hits, curve_points * 95 / 100);
    // The framed axes: the long black lines, all along.
    const Axes a = axes_of(f, 0);
    ASSERT_GT(a.w, 1000);
    for (int k = 1; k < 10; ++k) {
        EXPECT_TRUE(near({a.x + a.w * k / 10, a.y}, black)) << k;
        EXPECT_TRUE(near({a.x, a.y + a.h * k / 10}, black)) << k;
    }
    // The title above the axes and the legend's texts and sample lines
    // beside its corner at the data point (0.3, 1.1): the black and red
    // strokes the file has there are black and red on the screen.
    const int lx = a.x + static_cast<int>(0.3 / 7 * a.w), ly = a.y + static_cast<int>(2.6 / 3 * a.h);
    auto shown = [&](int colour, auto test, auto inside) {
        int all = 0, hits = 0;
        for (const mxview::Point &p : points_of(f, colour))
            if (inside(p)) ++all, hits += near(p, test) ? 1 : 0;
        return std::pair{all, hits};
    };
    const auto [title_points, title_hits] = shown(0, black, [&](const mxview::Point &p) { return p.y > a.y + a.h + 40; });
    EXPECT_GT(title_points, 20);
    EXPECT_GE(title_hits, title_points * 9 / 10) << "the title";
    auto in_legend = [&](const mxview::Point &p) { return p.x >= lx && p.x < lx + 1200 && p.y >= ly && p.y < ly + 400; };
    const auto [legend_text, legend_text_hits] = shown(0, black, in_legend);
    EXPECT_GT(legend_text, 20);
    EXPECT_GE(legend_text_hits, legend_text * 9 / 10) << "the legend's texts";
    const auto [legend_red, legend_red_hits] = shown(4, red, in_legend);
    EXPECT_GE(legend_red, 2);
    EXPECT_EQ(legend_red_hits, legend_red) << "the legend's sample of sin";
    EXPECT_FALSE(near({a.x + a.w * 5 / 7, a.y + a.h * 2 / 3}, red));

    // The same picture as Ghostscript's rendering of the file converted to
    // PostScript at the window's scale, in the viewer's colours: nearly
    // every red, blue, black and green pixel of each has its like within two
    // pixels in the other.
    std::vector<double> rgb(17 * 3, 0.0);
    rgb[1 * 3 + 2] = 1, rgb[2 * 3 + 1] = 1, rgb[4 * 3 + 0] = 1;
    graphcall::Call convert(101);
    convert.set(GS_graph_file_name, "g.tkf")
        .set(GS_ps_file_name, "g.ps")
        .set(GS_ps_scale, std::vector<double>{0.25, 0.25})
        .set(GS_ps_line_width, 4.0)
        .set(GS_ps_rgb_table, table(17, 3, rgb));
    convert.program(true).write((work() / "c.mxc").string());
    const tmoxel_test::Result converted = run({"-o", "-b", "c.mxc"});
    ASSERT_EQ(converted.err.find("error"), std::string::npos) << converted.err;
    const Image gs = ghostscript("g.ps", 72, "mxview_xy_ghostscript.ppm");
    ASSERT_EQ(gs.width, 1024) << "Ghostscript (scripts/install-deps installs it)";
    ASSERT_EQ(gs.height, 780);
    auto green = [](Rgb c) { return c.g > 200 && c.r < 80 && c.b < 80; };
    auto kind = [&](Rgb c) { return red(c) ? 1 : blue(c) ? 2 : black(c) ? 3 : green(c) ? 4 : 0; };
    // The share of one image's coloured pixels that the other matches.
    auto matched = [&](const Image &from, const Image &in) {
        int all = 0, found = 0;
        for (int y = 2; y < 778; ++y)
            for (int x = 2; x < 1022; ++x) {
                const int k = kind(from.at(x, y));
                if (k == 0) continue;
                ++all;
                bool hit = false;
                for (int j = -2; j <= 2 && !hit; ++j)
                    for (int i = -2; i <= 2 && !hit; ++i) hit = kind(in.at(x + i, y + j)) == k;
                found += hit ? 1 : 0;
            }
        return all == 0 ? 0.0 : double(found) / all;
    };
    EXPECT_GT(matched(img, gs), 0.95);
    EXPECT_GT(matched(gs, img), 0.95);
}

// The README's sample graph (examples/graph.mxa, run by tmoxel as the
// README says) in the colours its graph file names, on the screen and on
// the paper of its PostScript conversion: a white page, black axes, title
// and texts, the sine green and the cosine cyan.
TEST_F(ViewerWindow, TheSampleGraphInTheColoursItsFileNames) {
    if (!have_program("Xvfb") || !have_program("xauth"))
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs xvfb)";
    fs::create_directory_symlink(fs::path(MOXEL_TEST_HOME) / "fonts", home() / "fonts");
    program("graph.mxc", test_files::read_file(fs::path(MOXEL_SOURCE_DIR) / "examples" / "graph.mxa"));
    const tmoxel_test::Result r = run({"-o", "-b", "graph.mxc"});
    ASSERT_EQ(r.err.find("error"), std::string::npos) << r.out << r.err;
    mxview::TkfFile f;
    ASSERT_TRUE(mxview::read_tkf_file((work() / "graph.tkf").string(), f));
    ASSERT_TRUE(f.error.empty()) << f.error;
    std::string tree;
    const Image img = show("graph.tkf", "mxview_sample", &tree);
    ASSERT_GE(img.width, 1024);
    ASSERT_GE(img.height, 780);
    // The PostScript at the window's scale: 0.15 points a unit shown at a
    // quarter of a pixel a unit.
    const Image gs = ghostscript("graph.ps", 120, "mxview_sample_ghostscript.ppm");
    ASSERT_EQ(gs.width, 1024) << "Ghostscript (scripts/install-deps installs it)";

    auto black = [](Rgb c) { return c.r < 60 && c.g < 60 && c.b < 60; };
    auto white = [](Rgb c) { return c.r > 240 && c.g > 240 && c.b > 240; };
    auto green = [](Rgb c) { return c.g > 200 && c.r < 80 && c.b < 80; };
    auto cyan = [](Rgb c) { return c.g > 200 && c.b > 200 && c.r < 80; };
    const Axes a = axes_of(f, 0);
    ASSERT_GT(a.w, 1000) << "no black axes in the file";
    const std::pair<const char *, const Image *> images[] = {{"screen", &img}, {"paper", &gs}};
    for (const auto &shown : images) {
        const char *name = shown.first;
        const Image *image = shown.second;
        // Device units to pixels; both images are 780 pixels high.
        auto pixel = [&](int dx, int dy) { return image->at(std::min(dx / 4, 1023), std::clamp(779 - dy / 4, 0, 779)); };
        auto near = [&](const mxview::Point &p, auto test) {
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i)
                    if (test(pixel(p.x + 4 * i, p.y + 4 * j))) return true;
            return false;
        };
        EXPECT_TRUE(white(pixel(4000, 100))) << name << ": the page";
        EXPECT_TRUE(white(pixel(a.x + a.w / 2, a.y + a.h / 7))) << name << ": the page inside the axes";
        for (int k = 1; k < 10; ++k) {
            EXPECT_TRUE(near({a.x + a.w * k / 10, a.y}, black)) << name << ": the x axis " << k;
            EXPECT_TRUE(near({a.x, a.y + a.h * k / 10}, black)) << name << ": the y axis " << k;
        }
        for (const auto &[colour, test] : {std::pair<int, std::function<bool(Rgb)>>{2, green}, {3, cyan}}) {
            const std::vector<mxview::Point> points = points_of(f, colour);
            ASSERT_GT(points.size(), 20u) << colour;
            int hits = 0;
            for (const mxview::Point &p : points) hits += near(p, test) ? 1 : 0;
            EXPECT_GE(hits, int(points.size()) * 9 / 10) << name << ": the curve in colour " << colour;
        }
        // The title above the axes, in black.
        int title = 0, title_hits = 0;
        for (const mxview::Point &p : points_of(f, 0))
            if (p.y > a.y + a.h + 40) ++title, title_hits += near(p, black) ? 1 : 0;
        EXPECT_GT(title, 20) << name;
        EXPECT_GE(title_hits, title * 9 / 10) << name << ": the title";
    }
}

}  // namespace

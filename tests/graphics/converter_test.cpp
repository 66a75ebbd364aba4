// Conversion of graph files into PostScript and EPS: prologue, paths,
// colours from the file's own colour map, widths, monochrome, the colour
// used for 15, the bounding box, appended graphs and the failures.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tests/graphics/graph_fixture.h"
#include "tests/support/graphcall/graphcall.h"

namespace graph_test {
namespace {

// The settings of a conversion, held for the length of the call.
struct Conversion {
    // The paths live in the struct because run() hands out pointers into them, so the strings must
    // outlast the call.
    std::string in, out;
    // The settings travel as raw bytes of doubles, so these stay double even where a flag or a
    // whole number would do. The defaults leave coordinates as they are.
    double scale[2] = {1, 1}, translate[2] = {0, 0}, rotate = 0;
    double monochrome = 0, width = 1, color_for_15 = 15;
    // Rows of three values, red, green and blue, indexed by user colour: colour 1 starts at
    // rgb[3].
    std::vector<double> rgb = graphcall::test_rgb_table().values;
    // The EPS test passes these defaults and finds 0 0 792 612 in the output, so the last two
    // values come out in the opposite order.
    double box[4] = {0, 0, 612, 792};

    // Packs the members into a graph_settings and runs one converter under run_as_driver. Two
    // results are kept apart: the driver's own status, expected to be 0 even when a file cannot be
    // opened, and the converter's return value, which the caller checks.
    int run(bool eps) {
        graph_settings s;
        // Wraps a pointer and a length in bytes without copying the data, so whatever is passed
        // must stay alive until the conversion returns.
        auto bytes = [](const void *p, size_t n) { return graph_arg{static_cast<const uint8_t *>(p), n}; };
        // The extra byte takes in the terminating zero of the path.
        s.args[GS_graph_file_name] = bytes(in.c_str(), in.size() + 1);
        s.args[GS_ps_file_name] = bytes(out.c_str(), out.size() + 1);
        s.args[GS_ps_scale] = bytes(scale, sizeof scale);
        s.args[GS_ps_translate] = bytes(translate, sizeof translate);
        s.args[GS_ps_rotate] = bytes(&rotate, sizeof rotate);
        s.args[GS_ps_monochrome] = bytes(&monochrome, sizeof monochrome);
        s.args[GS_ps_line_width] = bytes(&width, sizeof width);
        s.args[GS_ps_color_for_15] = bytes(&color_for_15, sizeof color_for_15);
        // The length is in bytes, not in elements: a table of 51 doubles is passed as 408.
        s.args[GS_ps_rgb_table] = bytes(rgb.data(), rgb.size() * sizeof(double));
        s.args[GS_eps_bounding_box] = bytes(box, sizeof box);
        // Neither 0 nor -1, the two results the tests expect, so a converter that never got as far
        // as returning cannot pass for either.
        int result = -2;
        EXPECT_EQ(run_as_driver([&] { result = eps ? tkf_to_eps(s) : tkf_to_ps(s); }), 0);
        return result;
    }
};

// Splits at white space, so the comparisons built on it do not depend on where the converter
// breaks its lines.
std::vector<std::string> tokens(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

// The words after the prologue (which ends with "rotate").
std::string body(const std::string &ps) {
    // Joins the words with single spaces. A text without the word "rotate" gives an empty string.
    const std::vector<std::string> all = tokens(ps);
    std::string out;
    bool after = false;
    for (const std::string &t : all) {
        // The flag is tested before it is set below, which keeps "rotate" itself out of the
        // result.
        if (after) out += (out.empty() ? "" : " ") + t;
        if (t == "rotate") after = true;
    }
    return out;
}

class Converter : public GraphTest {
protected:
    // Draws into g.tkf, converts it and returns the text of the output. The settings are taken by
    // value because both paths are overwritten here; a test that needs other paths fills a
    // Conversion and calls run() itself.
    std::string convert(const std::function<void()> &draw, Conversion c = {}, bool eps = false) {
        EXPECT_EQ(render(path("g.tkf"), draw), 0) << log_text();
        c.in = path("g.tkf");
        c.out = path("g.ps");
        EXPECT_EQ(c.run(eps), 0);
        return bytes("g.ps");
    }
};

// Matches the settings of the first test only. Scale comes before translate, so in PostScript the
// offset counts in scaled units: 10.5 at a scale of 0.15 moves the origin by 1.575 points.
const char *const PROLOGUE =
    "%!PS\n%%Creator: Orvane Systems, Inc.\n%%Title:   PostScript\n"
    "/DeviceRGB setcolorspace 0 setlinecap 0.0 0.0 0.0 setcolor 0 setlinejoin 30 setmiterlimit\n"
    "1.0000000000000000 setlinewidth\n0.1500000000000000 0.2500000000000000 scale\n"
    "10.5000000000000000 -3.0000000000000000 translate\n90.0000000000000000 rotate\n";

// Checks the exact bytes at both ends, line breaks included, because body() would hide a change in
// white space. The lengths 32 and 34 are those of the expected strings, with each \n as one
// character.
TEST_F(Converter, OneStrokeAfterTheColourZeroLine) {
    Conversion c;
    c.scale[0] = 0.15, c.scale[1] = 0.25, c.translate[0] = 10.5, c.translate[1] = -3, c.rotate = 90;
    // The last argument of page_line is 1 to start a new stroke and 0 to continue the current one.
    const std::string ps = convert([] { page_line(0, 0, 4095, 3119, 1); }, c);
    EXPECT_EQ(ps.substr(0, std::strlen(PROLOGUE)), PROLOGUE);
    EXPECT_EQ(ps.substr(std::strlen(PROLOGUE), 32), "\nstroke 0.00 0.00 0.00 setcolor\n");
    EXPECT_EQ(body(ps), "stroke 0.00 0.00 0.00 setcolor 0 0 moveto 4095 3119 lineto stroke showpage %%Trailer %%EOF");
    EXPECT_EQ(ps.substr(ps.size() - 34), "\nstroke\n\nshowpage\n%%Trailer\n%%EOF\n");
}

// A segment that starts where the last one ended adds only a lineto. A change of colour or width
// has to paint the path first, since PostScript's stroke uses the values in force when it runs.
// Stroke also clears the current point, so the next segment needs a moveto even at (300, 200),
// where the line simply goes on.
TEST_F(Converter, ContinuedLinesUntilAColourOrWidthChange) {
    const std::string ps = convert([] {
        page_line(0, 0, 100, 0, 1);
        page_line(100, 0, 100, 100, 0);
        page_line(100, 100, 0, 100, 0);
        graph_set_color(1);
        page_line(0, 100, 200, 200, 1);
        page_line(200, 200, 300, 200, 0);
        tkf_set_line_width(3);
        page_line(300, 200, 300, 300, 0);
    });
    EXPECT_EQ(body(ps),
              "stroke 0.00 0.00 0.00 setcolor "
              "0 0 moveto 100 0 lineto 100 100 lineto 0 100 lineto "
              "stroke 1.00 0.00 0.00 setcolor "
              "0 100 moveto 200 200 lineto 300 200 lineto "
              "stroke 3.0000000000000000 setlinewidth 300 200 moveto 300 300 lineto "
              "stroke showpage %%Trailer %%EOF");
}

TEST_F(Converter, EveryUserColourComesBackFromTheMap) {
    Conversion c;
    // 51 values are 17 rows of three. Row n gets the red value n/100, so the printed colour names
    // the row it came from: user colour 7 must appear as 0.07.
    c.rgb.assign(51, 0.0);
    for (int row = 0; row < 17; ++row) c.rgb[static_cast<size_t>(row) * 3] = row / 100.0;
    const std::string ps = convert(
        [] {
            for (int color = 1; color <= 15; ++color) {
                // The colour is set before each line, and the spacing of 10 gives each line its
                // own x, so a swapped colour or position shows up in the text.
                graph_set_color(color);
                page_line(color * 10, 0, color * 10, 100, 1);
            }
        },
        c);
    std::string expected = "stroke 0.00 0.00 0.00 setcolor ";
    for (int color = 1; color <= 15; ++color) {
        char line[80];
        // %02d pads to the two decimals the converter prints: 1 becomes 0.01 and 15 becomes 0.15.
        // The longest line has 59 characters, which fits the buffer.
        std::snprintf(line, sizeof line, "stroke 0.%02d 0.00 0.00 setcolor %d 0 moveto %d 100 lineto ", color,
                      color * 10, color * 10);
        expected += line;
    }
    EXPECT_EQ(body(ps), expected + "stroke showpage %%Trailer %%EOF");
}

// Draws the same two lines under three settings. In monochrome both colours are black, so no
// second setcolor appears and the lines share one path, parted by a moveto.
TEST_F(Converter, MonochromeAndTheColourFor15) {
    auto draw = [] {
        graph_set_color(1);
        page_line(0, 0, 10, 10, 1);
        graph_set_color(15);
        page_line(20, 20, 30, 30, 1);
    };
    Conversion mono;
    mono.monochrome = 1;
    EXPECT_EQ(body(convert(draw, mono)),
              "stroke 0.00 0.00 0.00 setcolor 0 0 moveto 10 10 lineto 20 20 moveto 30 30 lineto "
              "stroke showpage %%Trailer %%EOF");
    Conversion zero;
    // Sends user colour 15 to 0, which prints black, while colour 1 keeps its red from the table.
    zero.color_for_15 = 0;
    EXPECT_EQ(body(convert(draw, zero)),
              "stroke 0.00 0.00 0.00 setcolor stroke 1.00 0.00 0.00 setcolor 0 0 moveto 10 10 lineto "
              "stroke 0.00 0.00 0.00 setcolor 20 20 moveto 30 30 lineto stroke showpage %%Trailer %%EOF");
    Conversion green;
    green.color_for_15 = 2;
    // Only the second line's colour depends on this setting, so a search for that part is enough.
    EXPECT_NE(body(convert(draw, green)).find("stroke 0.00 1.00 0.00 setcolor 20 20 moveto"), std::string::npos);
}

// The base width 2 acts as a lower limit. Width 1 changes nothing, so no setlinewidth precedes the
// first line; 3 is above the base and is written; 0 falls back to 2, which must be written again
// because 3 was in force.
TEST_F(Converter, WidthsBelowTheBaseKeepTheBase) {
    Conversion c;
    c.width = 2;
    const std::string ps = convert(
        [] {
            tkf_set_line_width(1);
            page_line(0, 0, 10, 0, 1);
            tkf_set_line_width(3);
            page_line(10, 0, 20, 0, 0);
            tkf_set_line_width(0);
            page_line(20, 0, 30, 0, 0);
        },
        c);
    EXPECT_EQ(body(ps),
              "stroke 0.00 0.00 0.00 setcolor 0 0 moveto 10 0 lineto "
              "stroke 3.0000000000000000 setlinewidth 10 0 moveto 20 0 lineto "
              "stroke 2.0000000000000000 setlinewidth 20 0 moveto 30 0 lineto stroke showpage %%Trailer %%EOF");
}

// The head stops inside the word BoundingBox, and the search after it checks the whole of that
// line and what follows. Unlike the plain form, the text ends at the last stroke, with no showpage
// or trailer.
TEST_F(Converter, EncapsulatedPostScript) {
    const std::string eps = convert([] { page_line(0, 0, 10, 10, 1); }, Conversion{}, true);
    const std::string head =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Orvane Systems, Inc.\n%%Title:   Encapsulated PostScript\n%%Bou";
    EXPECT_EQ(eps.substr(0, head.size()), head);
    EXPECT_NE(eps.find("\n%%BoundingBox: 0 0 792 612\n/DeviceRGB setcolorspace"), std::string::npos) << eps;
    EXPECT_EQ(eps.substr(eps.size() - 8), "\nstroke\n");
    EXPECT_EQ(eps.find("showpage"), std::string::npos);
}

TEST_F(Converter, AppendedGraphsShareOnePage) {
    ASSERT_EQ(render(path("g.tkf"), [] { page_line(0, 0, 10, 10, 1); }), 0);
    // The last argument makes render() add to g.tkf. Were the file replaced, the line from (0, 0)
    // to (10, 10) would be missing below; were each graph given a page, showpage would appear
    // twice.
    ASSERT_EQ(render(path("g.tkf"), [] { page_line(50, 50, 60, 60, 1); }, 1), 0);
    Conversion c;
    c.in = path("g.tkf");
    c.out = path("g.ps");
    ASSERT_EQ(c.run(false), 0);
    EXPECT_EQ(body(bytes("g.ps")),
              "stroke 0.00 0.00 0.00 setcolor 0 0 moveto 10 10 lineto 50 50 moveto 60 60 lineto "
              "stroke showpage %%Trailer %%EOF");
}

TEST_F(Converter, MapEntriesOutsideTheMapAreIgnored) {
    // A colour-map entry 16 and a line colour 20, which no writer makes,
    // then line colour 4 (user colour 1).
    const std::string file = "\x1bTG14\x41\x30" "0F40" "\x1bTG144" "0C2F4"
                             "\x1bML\x41\x34\x1d\x20\x60\x60\x20\x40\x21\x60\x20\x40"
                             "\x1bML4\x1d\x20\x60\x60\x20\x40\x21\x60\x20\x40\x07";
    test_files::write_file(dir_ / "hand.tkf", file);
    Conversion c;
    c.in = path("hand.tkf");
    c.out = path("g.ps");
    ASSERT_EQ(c.run(false), 0);
    // The line in the unknown colour is still drawn, in the black already in force. The same line
    // follows in red, which shows that reading went on after the ignored entries.
    EXPECT_EQ(body(bytes("g.ps")),
              "stroke 0.00 0.00 0.00 setcolor 0 0 moveto 0 128 lineto "
              "stroke 1.00 0.00 0.00 setcolor 0 0 moveto 0 128 lineto stroke showpage %%Trailer %%EOF");
}

TEST_F(Converter, FilesThatCannotBeOpened) {
    Conversion missing;
    missing.in = path("none.tkf");
    missing.out = path("g.ps");
    // The output is written even though the input is missing, so a caller has to go by the -1 and
    // not by whether g.ps exists.
    EXPECT_EQ(missing.run(false), -1);
    EXPECT_EQ(body(bytes("g.ps")), "stroke showpage %%Trailer %%EOF") << "prologue and ending only";
    Conversion nowhere;
    nowhere.in = path("none.tkf");
    // Neither file can be opened here. The converter must not create the folder to make room for
    // its output.
    nowhere.out = path("no/dir/g.ps");
    EXPECT_EQ(nowhere.run(true), -1);
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    EXPECT_FALSE(fs::exists(test_files::private_folder(dir_) / "grapherr.log")) << "nothing is logged";
}

TEST_F(Converter, ATruncatedFileIsConvertedToItsEnd) {
    ASSERT_EQ(render(path("g.tkf"), [] { page_line(0, 0, 10, 10, 1); }), 0);
    std::string file = bytes("g.tkf");
    // The 11 bytes come off the end, after the line's coordinates, so the drawing survives and the
    // converter still writes its own ending.
    file.resize(file.size() - 11);  // no end marker
    test_files::write_file(dir_ / "cut.tkf", file);
    Conversion c;
    c.in = path("cut.tkf");
    c.out = path("g.ps");
    ASSERT_EQ(c.run(false), 0);
    EXPECT_EQ(body(bytes("g.ps")),
              "stroke 0.00 0.00 0.00 setcolor 0 0 moveto 10 10 lineto stroke showpage %%Trailer %%EOF");
}

}  // namespace
}  // namespace graph_test

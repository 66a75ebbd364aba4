// The viewer's reader on hand-made bytes: addresses with and without their
// optional bytes, moves, colours and thicknesses, page starts, the end
// marker, and what it refuses; and mxview-strokes printing a file.
#include <cstdio>

#include "tests/graphics/graph_fixture.h"

namespace graph_test {
namespace {

// The length goes along with the pointer, so the reader gets exactly the given bytes and needs no
// terminator.
mxview::TkfFile read(const std::string &bytes) {
    return mxview::read_tkf(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// BEL and ten SYN bytes. The refusal cases below use a BEL with just two SYNs as a marker cut
// short.
const std::string END = "\x07" + std::string(10, '\x16');

// Address bytes left out keep their last values. After GS and (0, 0), the lone low-x byte 0x44
// holds 4 in its low five bits, worth 4 x 4 = 16, so the second stroke ends at (16, 0).
TEST(Reader, AddressesMovesAndDraws) {
    // GS, (100, 200) in five bytes, (300, 400) without the extra byte,
    // (301, 400): extra and low-y again, low-x; GS, (0, 0).
    const mxview::TkfFile f =
        read("\x1d\x21\x60\x72\x20\x59" "\x23\x64\x22\x4b" "\x61\x64\x4b" "\x1d\x20\x60\x60\x20\x40" "\x44" + END);
    EXPECT_TRUE(f.error.empty()) << f.error;
    EXPECT_TRUE(f.end_marker);
    ASSERT_EQ(f.strokes.size(), 2u) << show(f);
    EXPECT_EQ(f.strokes[0].points, pts({{100, 200}, {300, 400}, {301, 400}}));
    EXPECT_EQ(f.strokes[1].points, pts({{0, 0}, {16, 0}}));
}

TEST(Reader, ColoursThicknessesAndPages) {
    // No GS follows the first address, so it is the changes of thickness and colour that split the
    // line: 0x41 ends the first stroke at x = 4, and after GT3 the byte 0x42 draws the second from
    // there to 8. GU then puts the thickness back to 0.
    const mxview::TkfFile f = read(
        "\x1bTG14" "4" "0C2F4" "\x1bRA1 1\x1d\x1b\x0c\x1d" "\x1bML4\x1d\x20\x60\x60\x20\x40\x41" "\x1bGT3\x42"
        "\x1bGU\x1bML1\x43" + END + "xyz");
    EXPECT_TRUE(f.error.empty()) << f.error;
    EXPECT_EQ(f.pages, 1);
    ASSERT_EQ(f.graphs.size(), 1u);
    // C2 is a packed 50: 3 x 16 from the C, plus 2.
    EXPECT_EQ(f.graphs[0].map[4].lightness, 50);
    EXPECT_EQ(f.graphs[0].page_fill_entry, 0);
    ASSERT_EQ(f.strokes.size(), 3u) << show(f);
    EXPECT_EQ(f.strokes[0].color, 1);
    EXPECT_EQ(f.strokes[0].points, pts({{0, 0}, {4, 0}}));
    EXPECT_EQ(f.strokes[1].thickness, 3);
    EXPECT_EQ(f.strokes[1].points, pts({{4, 0}, {8, 0}}));
    EXPECT_EQ(f.strokes[2].color, 15);
    EXPECT_EQ(f.strokes[2].thickness, 0);
    EXPECT_EQ(f.trailing, 3u);
}

TEST(Reader, RefusesWhatIsNoGraphFile) {
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"unknown command", "\x1bZZ1"},
        {"cut integer", "\x1bML"},
        {"short end marker", "\x07\x16\x16"},
        {"control byte", "\x01"},
        {"line colour 16", "\x1bML\x41\x30"},
    };
    for (const auto &c : cases) EXPECT_FALSE(read(c.bytes).error.empty()) << c.name;
    EXPECT_FALSE(read("").end_marker);
}

TEST(Reader, StrokesCommandPrintsAFile) {
    test_files::TempDir dir;
    test_files::write_file(dir / "g.tkf", "\x1d\x21\x60\x72\x20\x59\x23\x64\x22\x4b" + END);
    FILE *p = popen((std::string(MXVIEW_STROKES_PATH) + " " + (dir / "g.tkf").string()).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    // pclose returns the command's wait status, so 0 means a normal end with exit code 0.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out,
              "graphs 0 pages 0 strokes 1 end-marker yes trailing 0\n"
              "stroke 1 colour 0 thickness 0 graph 0: 100,200 300,400\n");
}

}  // namespace
}  // namespace graph_test

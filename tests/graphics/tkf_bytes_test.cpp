// The graph file byte for byte: header, colour map, page start, packed
// integers, thickness and colour commands, vector addresses, the end
// marker, "notek", appending and the one write of a full buffer.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "kernel/platform/platform.h"
#include "tests/graphics/graph_fixture.h"

namespace graph_test {
namespace {

// Kept as separate strings and joined with +, because a hex escape takes in every hex digit that
// follows it in the same literal.
const std::string ESC = "\x1b", GS = "\x1d";
const std::string END_MARKER = "\x07" + std::string(10, '\x16');

// Header and page start of a graph whose page fill colour is 0, written out
// from the format's own tables (entry, then hue, lightness, saturation).
std::string expected_header() {
    // Each string is three packed integers run together. "G8C2F4" is hue 7 x 16 + 8 = 120,
    // lightness 3 x 16 + 2 = 50 and saturation 6 x 16 + 4 = 100.
    const char *hls[16] = {"000",    "0F40",   "G8C2F4", "O0C2F4", "0C2F4",  "R<C2F4", "C<C2F4", "K4C2F4",
                           "I6C2F4", "M2C2F4", "P>C2F4", "T:C2F4", "A>C2F4", "E:C2F4", "0B10",   "0C<0"};
    std::string h;
    // The entry number is a packed integer too: 0 to 15 fit in one byte, so entries 10 to 15 are
    // written as the characters from ':' to '?'.
    for (int i = 0; i < 16; ++i) h += ESC + "TG14" + char(0x30 + i) + hls[i];
    h += ESC + "RA1 1" + GS + ESC + "MT0" + GS + ESC + "ML0" + GS + ESC + "%!0" + ESC + "GU";
    return h;
}
// Built from ESC and GS, so it must stay below them: globals in one source file are initialised in
// the order they are defined.
const std::string PAGE_START = ESC + "RA1 1" + GS + ESC + "\x0c" + GS;

// The bytes a drawing added between the page start and the end marker.
std::string drawing(const std::string &file) {
    // Holds only for graphs with page fill colour 0 that write GS after colours. A test of another
    // kind of graph has to search the whole file instead.
    const std::string prefix = expected_header() + PAGE_START;
    EXPECT_EQ(file.substr(0, prefix.size()), prefix);
    EXPECT_GE(file.size(), prefix.size() + END_MARKER.size());
    EXPECT_EQ(file.substr(file.size() - END_MARKER.size()), END_MARKER);
    return file.substr(prefix.size(), file.size() - prefix.size() - END_MARKER.size());
}

class TkfBytes : public GraphTest {};

TEST_F(TkfBytes, EmptyGraphIsHeaderPageStartAndEndMarker) {
    ASSERT_EQ(render(path("g.tkf"), [] {}), 0);
    // The least a graph can be. The other tests rest on this: what a drawing adds stands between
    // the page start and the end marker.
    EXPECT_EQ(bytes("g.tkf"), expected_header() + PAGE_START + END_MARKER);
    const mxview::TkfFile f = decode("g.tkf");
    EXPECT_TRUE(f.error.empty()) << f.error;
    EXPECT_EQ(f.graphs.size(), 1u);
    EXPECT_EQ(f.pages, 1);
    EXPECT_TRUE(f.end_marker);
    EXPECT_EQ(f.trailing, 0u);
}

TEST_F(TkfBytes, AGraphFileGetsThePermissionBitsOfAPlainCreate) {
    // 0666 less the umask for a new one; one it writes anew keeps its own.
    for (const mode_t mask : test_files::kUmasks) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const test_files::Umask umask(mask);
        // Removed so that the render has to create the file; one left from the previous mask would
        // keep its old bits. With a umask of 022 the new file gets 0644.
        fs::remove(path("m.tkf"));
        ASSERT_EQ(render(path("m.tkf"), [] {}), 0);
        EXPECT_EQ(test_files::mode_of(path("m.tkf")), 0666u & ~unsigned(mask));
        // Sets bits that a plain create would not normally give, so a rewrite that replaced the
        // file with a new one would show.
        ASSERT_EQ(::chmod(path("m.tkf").c_str(), 0600), 0);
        ASSERT_EQ(render(path("m.tkf"), [] {}), 0);
        EXPECT_EQ(test_files::mode_of(path("m.tkf")), 0600u);
    }
}

TEST_F(TkfBytes, PackedIntegers) {
    // The last byte holds the low four bits, on 0x30 for zero and above or on 0x20 for negative
    // values. Higher bits go before it, six to a byte, on 0x40. 100 = 6 x 16 + 4 gives 0x46 0x34;
    // 1024 = 64 x 16 needs two leading bytes, 1 and 0.
    const struct {
        int value;
        const char *bytes;
    } cases[] = {{0, "0"}, {5, "5"}, {16, "\x41\x30"}, {100, "\x46\x34"}, {1024, "\x41\x40\x30"}, {-3, "\x23"}};
    for (const auto &c : cases) {
        ASSERT_EQ(render(path("g.tkf"), [&] { tkf_put_packed(c.value); }), 0);
        EXPECT_EQ(drawing(bytes("g.tkf")), c.bytes) << c.value;
    }
}

TEST_F(TkfBytes, ThicknessAndColourCommands) {
    // Widths 0 and -2 both write GU, and the second is written although the first already turned
    // thickness off: only an equal value is skipped. Colours 1 and 15 come out as map entries 4
    // and 1.
    ASSERT_EQ(render(path("g.tkf"),
                     [] {
                         tkf_set_line_width(1024);
                         tkf_set_line_width(1024);  // unchanged: nothing
                         tkf_set_line_width(0);
                         tkf_set_line_width(-2);
                         graph_set_color(1);
                         graph_set_color(1);  // unchanged: nothing
                         graph_set_color(15);
                     }),
              0);
    EXPECT_EQ(drawing(bytes("g.tkf")),
              ESC + "GT\x41\x40\x30" + ESC + "GU" + ESC + "GU" + ESC + "ML4" + GS + ESC + "ML1" + GS);
}

TEST_F(TkfBytes, SurfaceGraphsWriteNoGsAfterColours) {
    ASSERT_EQ(render(path("g.tkf"),
                     [] {
                         // Colours 2 and 3 are map entries 3 and 5, so the file must hold ML3 and
                         // ML5 back to back.
                         graph_set_color(2);
                         graph_set_color(3);
                     },
                     0, 8),
              0);
    // The only GS is the page start's, after ESC FF.
    const std::string file = bytes("g.tkf");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\x1d'), 1);
    EXPECT_NE(file.find(ESC + "\x0c" + GS), std::string::npos);
    EXPECT_NE(file.find(ESC + "RA1 1" + ESC + "MT0" + ESC + "ML0" + ESC), std::string::npos);
    // The BEL of the end marker directly after ML5 shows that the last colour has no GS either.
    EXPECT_NE(file.find(ESC + "ML3" + ESC + "ML5\x07"), std::string::npos);
}

TEST_F(TkfBytes, NewStrokeWritesGsAndFiveAddressBytes) {
    // A coordinate splits into five high bits, five middle bits and two low bits; the extra byte
    // carries the low pairs of y and x. For x = 300 that is 2, 11 and 0, hence 0x22 and 0x4B.
    ASSERT_EQ(render(path("g.tkf"), [] { page_line(100, 200, 300, 400, 1); }), 0);
    // (100, 200): high-y 0x21, extra 0x60, low-y 0x72, high-x 0x20, low-x 0x59.
    // (300, 400): high-y 0x23, low-y 0x64, high-x 0x22, low-x 0x4B; the low
    // two bits of x and y are unchanged, so no extra byte.
    EXPECT_EQ(drawing(bytes("g.tkf")), GS + "\x21\x60\x72\x20\x59" + "\x23\x64\x22\x4b");
}

TEST_F(TkfBytes, SolidSegmentContinuingADashedStrokeWritesOnlyItsEnd) {
    ASSERT_EQ(render(path("g.tkf"),
                     [] {
                         graph_set_line_style(2);
                         page_line(0, 0, 100, 0, 1);
                         graph_set_line_style(1);
                         // The last argument 0 continues the open stroke, so no GS is written. The
                         // pen last stood at x = 81, where the dash ended, and the line in the
                         // file therefore runs from 81 to 200. Low-y is sent though y is
                         // unchanged, because it marks the byte after it as high-x.
                         page_line(100, 0, 200, 0, 0);
                     }),
              0);
    // Dashed: GS and (0, 0) in five bytes, then the toggle at 81 (extra
    // 0x61, low-y 0x60, low-x 0x54). Solid: (200, 0) alone: extra 0x60,
    // low-y 0x60, high-x 0x21, low-x 0x52.
    EXPECT_EQ(drawing(bytes("g.tkf")), GS + "\x20\x60\x60\x20\x40" + "\x61\x60\x54" + "\x60\x60\x21\x52");
}

TEST_F(TkfBytes, NotekInAnyCaseWritesNoFile) {
    const fs::path before = fs::current_path();
    // A relative name would be created in the current directory, so the test moves into its own
    // empty one, where a stray file can be found.
    fs::current_path(dir_.path());
    const int result = render("NoTeK", [] { page_line(0, 0, 100, 100, 1); });
    // The names are relative too, so they have to be looked up before the directory is changed
    // back. The checks wait until after that, so a failure can't leave later tests in the wrong
    // directory.
    const bool written = fs::exists("NoTeK") || fs::exists("notek") || fs::exists("graphic.tkf");
    fs::current_path(before);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(written);
    // An iterator on an empty directory equals the end iterator, so this fails on a file of
    // whatever name.
    EXPECT_EQ(fs::directory_iterator(dir_.path()), fs::directory_iterator()) << "nothing at all is written";
}

TEST_F(TkfBytes, EmptyNameWritesGraphicTkf) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    const int result = render("", [] {});
    // The old directory is restored before the checks; bytes() then finds the file through the
    // test's own folder.
    fs::current_path(before);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(bytes("graphic.tkf"), expected_header() + PAGE_START + END_MARKER);
}

TEST_F(TkfBytes, AppendLeavesOneEndMarkerAtTheEnd) {
    ASSERT_EQ(render(path("g.tkf"), [] { page_line(0, 0, 100, 100, 1); }), 0);
    // The last argument asks for appending. The new graph starts where the old end marker stood
    // and overwrites it.
    ASSERT_EQ(render(path("g.tkf"), [] { page_line(200, 0, 300, 100, 1); }, 1), 0);
    const std::string file = bytes("g.tkf");
    EXPECT_EQ(file.find(END_MARKER), file.size() - END_MARKER.size());
    // Searching for BEL alone also catches a partly overwritten first marker, which the search for
    // the full marker would miss.
    EXPECT_EQ(file.find('\x07'), file.size() - END_MARKER.size());
    const mxview::TkfFile f = decode("g.tkf");
    EXPECT_TRUE(f.error.empty()) << f.error;
    EXPECT_EQ(f.graphs.size(), 2u);
    ASSERT_EQ(f.strokes.size(), 2u) << show(f);
    EXPECT_EQ(f.strokes[0].points, pts({{0, 0}, {100, 100}}));
    EXPECT_EQ(f.strokes[1].graph, 1);
    EXPECT_EQ(f.strokes[1].points, pts({{200, 0}, {300, 100}}));
}

TEST_F(TkfBytes, AppendToAFileWithoutBelWritesFromItsStart) {
    // 3000 bytes is longer than the graph to be written, so part of the old content must outlast
    // it.
    const std::string old(3000, 'x');
    test_files::write_file(dir_ / "g.tkf", old);
    ASSERT_EQ(render(path("g.tkf"), [] { page_line(0, 0, 100, 100, 1); }, 1), 0);
    const std::string file = bytes("g.tkf");
    // The size stays at 3000: the file is overwritten in place and not truncated.
    ASSERT_EQ(file.size(), old.size());
    const size_t end = file.find(END_MARKER);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(file.substr(0, 4), ESC + "TG1");
    EXPECT_EQ(file.substr(end + END_MARKER.size()), old.substr(end + END_MARKER.size())) << "the old tail stays";
    const mxview::TkfFile f = decode("g.tkf");
    EXPECT_TRUE(f.end_marker);
    // The reader stops at the end marker and counts the left-over old bytes as trailing.
    EXPECT_EQ(f.trailing, old.size() - end - END_MARKER.size());
}

TEST_F(TkfBytes, AppendToAMissingFileLogsAndCreatesIt) {
    // A missing file is no failure: the result is 0 and a single log line tells of it.
    ASSERT_EQ(render(path("new.tkf"), [] {}, 1), 0);
    EXPECT_EQ(bytes("new.tkf"), expected_header() + PAGE_START + END_MARKER);
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << log_text();
    EXPECT_NE(lines[0].find(" Can't open tekfile for append, creating: " + path("new.tkf")), std::string::npos)
        << lines[0];
}

// Global because the write hook is a plain function with nowhere to keep state; each test sets it
// to 0 before installing a hook.
int write_calls = 0;
long counting_write(int fd, const void *data, size_t size) {
    ++write_calls;
    return ::write(fd, data, size);
}
long failing_first_write(int fd, const void *data, size_t size) {
    // Fails the first call alone. Later calls really write, so an ignored failure would let the
    // graph finish with result 0.
    if (write_calls++ == 0) return -1;
    return ::write(fd, data, size);
}

TEST_F(TkfBytes, AGraphOfExactlyOneBufferIsOneWrite) {
    ASSERT_EQ(render(path("empty.tkf"), [] {}), 0);
    // The header, page start and end marker take this many bytes; filling up the rest of 16384
    // makes the finished file exactly one buffer long.
    const size_t empty = bytes("empty.tkf").size();
    write_calls = 0;
    platform_calls.write = counting_write;
    const int result = render(path("g.tkf"), [&] {
        for (size_t i = 0; i < 16384 - empty; ++i) tkf_put_byte(0x40);
    });
    // The real calls are put back before the checks, so reading the file and later tests don't go
    // through the counter.
    platform_calls_reset();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(bytes("g.tkf").size(), 16384u);
    // A buffer that is exactly full must not be flushed early, which would leave the remainder for
    // a second write.
    EXPECT_EQ(write_calls, 1);
}

TEST_F(TkfBytes, AFailedWriteAbandonsTheGraph) {
    write_calls = 0;
    platform_calls.write = failing_first_write;
    const int result = render(path("g.tkf"), [] { page_line(0, 0, 100, 100, 1); });
    platform_calls_reset();
    EXPECT_EQ(result, 1);
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << log_text();
    EXPECT_NE(lines[0].find(" Error writing output file."), std::string::npos);
    // Abandoning also has to clear both pointers, so that nothing of the failed graph is left for
    // the next one.
    EXPECT_EQ(renderer.file, nullptr);
    EXPECT_EQ(renderer.buffer, nullptr);
}

}  // namespace
}  // namespace graph_test

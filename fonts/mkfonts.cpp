// mkfonts JHF-DIR OUT-DIR: writes the renderer's stroke fonts (".fnt") from
// Hershey fonts in JHF form, and the plot-symbol file "symbol.mxp". A build
// step; the engine never runs it.
//
// A JHF glyph is one line: a 5-character number, a 3-character count of
// coordinate pairs, the left and right margins as a pair, then the pairs,
// where " R" lifts the pen. Each coordinate is a letter whose distance from
// 'R' is the value, with y growing downwards. The first 95 glyphs are the
// characters 32 to 126.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Font file name (at most 8 lower-case letters) and its JHF source.
struct font_source {
    const char *name;
    const char *jhf;
};
constexpr font_source fonts[] = {
    {"simplex", "rowmans"}, {"duplex", "rowmand"}, {"sans", "futural"},
    {"script", "scripts"},  {"greek", "greeks"},
};

// Hershey's occidental fonts put the base line at y 9 and the top of the
// capitals at y -12 (the 'H' of every font above spans exactly these).
constexpr int BASELINE = 9;
constexpr int CAP_TOP = -12;
constexpr int GLYPHS = 95;
constexpr int STROKES_MAX = 300;
constexpr uint8_t PEN_UP = '!';

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "mkfonts: %s\n", what.c_str());
    std::exit(1);
}

struct glyph {
    std::string strokes;  // pen-up marks and letters, starting with a pen-up
    int width = 0;
    int descender = 0, ascender = 0, left = 0, right = 0;
};

// One coordinate as a letter: the value plus 65, never the pen-up mark.
char letter(int value, const std::string &where) {
    const int b = value + 65;
    if (b <= PEN_UP || b > 255) fail("coordinate " + std::to_string(value) + " out of range in " + where);
    return static_cast<char>(b);
}

glyph parse_glyph(const std::string &line, const std::string &where) {
    if (line.size() < 10) fail("short glyph line in " + where);
    const int pairs = std::stoi(line.substr(5, 3));
    const std::string data = line.substr(8);
    if (pairs < 1 || data.size() < static_cast<size_t>(2 * pairs)) fail("truncated glyph in " + where);
    glyph g;
    const int left_margin = data[0] - 'R', right_margin = data[1] - 'R';
    g.width = right_margin - left_margin;
    g.strokes.push_back(static_cast<char>(PEN_UP));
    bool any = false;
    int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for (int i = 1; i < pairs; ++i) {
        const char cx = data[2 * i], cy = data[2 * i + 1];
        if (cx == ' ' && cy == 'R') {
            g.strokes.push_back(static_cast<char>(PEN_UP));
            continue;
        }
        const int x = (cx - 'R') - left_margin, y = BASELINE - (cy - 'R');
        g.strokes.push_back(letter(x, where));
        g.strokes.push_back(letter(y, where));
        if (!any) min_x = max_x = x, min_y = max_y = y;
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        any = true;
    }
    if (g.strokes.size() > STROKES_MAX) fail("glyph longer than 300 bytes in " + where);
    g.descender = min_y, g.ascender = max_y, g.left = min_x, g.right = max_x;
    return g;
}

std::vector<glyph> read_jhf(const std::string &path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    std::vector<glyph> glyphs;
    std::string line;
    while (glyphs.size() < GLYPHS && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        glyphs.push_back(parse_glyph(line, path + " glyph " + std::to_string(glyphs.size())));
    }
    if (glyphs.size() < GLYPHS) fail(path + " has fewer than 95 glyphs");
    return glyphs;
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + path);
}

// The font file: 96 offsets, the cell height, then per character a lead,
// the width, the strokes and the four extents, each value plus 64 or 65.
//
// The cell height is the height of the capitals (21 units): the renderer
// sizes text so that one cell height is the character height the program
// asks for, and a program asking for 0.2-inch characters expects capitals
// and digits of that height, with ascenders and descenders reaching beyond.
std::string font_bytes(const std::vector<glyph> &glyphs) {
    std::string out;
    unsigned offset = 0;
    auto put16 = [&](unsigned v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    };
    put16(0);
    for (const glyph &g : glyphs) {
        offset += static_cast<unsigned>(g.strokes.size());
        if (offset > 0xFFFF) fail("font data over 65535 bytes");
        put16(offset);
    }
    out.push_back(static_cast<char>(BASELINE - CAP_TOP + 64));
    auto byte = [](int v, int bias) { return static_cast<char>(static_cast<uint8_t>(v + bias)); };
    for (const glyph &g : glyphs) {
        out += "    ";
        out.push_back(byte(g.width, 64));
        out.push_back(' ');
        out += g.strokes;
        out.push_back(' ');
        out.push_back(byte(g.descender, 65));
        out.push_back(' ');
        out.push_back(byte(g.ascender, 65));
        out.push_back(' ');
        out.push_back(byte(g.left, 65));
        out.push_back(' ');
        out.push_back(byte(g.right, 65));
    }
    return out;
}

// Plot symbols: seven shapes of radius 16 symbol units, each an outline of
// at most 20 segments and a fill of horizontal scan lines (at most 88).
// The renderer draws the fill strokes after the first twice, one unit
// apart, except for symbols 10 and 13 (records 3 and 6): those are the two
// shapes made of strokes only, the plus and the cross, whose fill thickens
// their bars.
constexpr int R = 16;
struct segment {
    int x1, y1, x2, y2;
};
struct shape {
    std::vector<segment> outline, fill;
};

std::vector<segment> polygon(const std::vector<std::pair<int, int>> &p) {
    std::vector<segment> out;
    for (size_t i = 0; i < p.size(); ++i) {
        const auto &a = p[i], &b = p[(i + 1) % p.size()];
        out.push_back({a.first, a.second, b.first, b.second});
    }
    return out;
}

// Scan lines of a convex shape given as the half width at each row.
template <class HalfWidth> std::vector<segment> scan_fill(int y0, int y1, HalfWidth half) {
    std::vector<segment> out;
    for (int y = y0; y <= y1; ++y) {
        const int w = half(y);
        if (w >= 0) out.push_back({-w, y, w, y});
    }
    return out;
}

std::vector<shape> make_shapes() {
    std::vector<shape> s(7);
    // 0 square.
    s[0].outline = polygon({{-R, -R}, {R, -R}, {R, R}, {-R, R}});
    s[0].fill = scan_fill(-R, R, [](int) { return R; });
    // 1 circle: a 20-gon.
    std::vector<std::pair<int, int>> circle;
    for (int k = 0; k < 20; ++k) {
        const double a = 2 * M_PI * k / 20;
        circle.push_back({static_cast<int>(std::lround(R * std::cos(a))), static_cast<int>(std::lround(R * std::sin(a)))});
    }
    s[1].outline = polygon(circle);
    s[1].fill = scan_fill(-R, R, [](int y) { return static_cast<int>(std::lround(std::sqrt(double(R * R - y * y)))); });
    // 2 triangle, point up; 5 the same pointing down.
    auto up_half = [](int y) { return static_cast<int>(std::lround((R - y) / 2.0)); };
    s[2].outline = polygon({{-R, -R}, {R, -R}, {0, R}});
    s[2].fill = scan_fill(-R, R, up_half);
    s[5].outline = polygon({{-R, R}, {0, -R}, {R, R}});
    s[5].fill = scan_fill(-R, R, [&](int y) { return up_half(-y); });
    // 3 plus; 6 cross: bars, filled as bars two units wider on each side.
    s[3].outline = {{-R, 0, R, 0}, {0, -R, 0, R}};
    for (int d = -2; d <= 2; ++d)
        if (d != 0) s[3].fill.push_back({-R, d, R, d}), s[3].fill.push_back({d, -R, d, R});
    const int c = R * 7 / 10;
    s[6].outline = {{-c, -c, c, c}, {-c, c, c, -c}};
    for (int d = -2; d <= 2; ++d)
        if (d != 0) s[6].fill.push_back({-c, -c + d, c, c + d}), s[6].fill.push_back({-c, c + d, c, -c + d});
    // 4 diamond.
    s[4].outline = polygon({{0, -R}, {R, 0}, {0, R}, {-R, 0}});
    s[4].fill = scan_fill(-R, R, [](int y) { return R - std::abs(y); });
    return s;
}

std::string symbol_bytes() {
    std::string out = "MOXEL plot symbols: square circle triangle plus diamond down cross";
    out.resize(64, ' ');
    for (const shape &sh : make_shapes()) {
        if (sh.outline.size() > 20 || sh.fill.size() > 88) fail("symbol with too many segments");
        std::string rec(434, '\0');
        rec[0] = static_cast<char>(sh.outline.size());
        rec[1] = static_cast<char>(sh.fill.size());
        auto put = [&](size_t at, const segment &g) {
            rec[at] = static_cast<char>(g.x1), rec[at + 1] = static_cast<char>(g.y1);
            rec[at + 2] = static_cast<char>(g.x2), rec[at + 3] = static_cast<char>(g.y2);
        };
        for (size_t k = 0; k < sh.outline.size(); ++k) put(2 + 4 * k, sh.outline[k]);
        for (size_t k = 0; k < sh.fill.size(); ++k) put(82 + 4 * k, sh.fill[k]);
        out += rec;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) fail("usage: mkfonts JHF-DIR OUT-DIR");
    const std::string in = argv[1], out = argv[2];
    for (const font_source &f : fonts)
        write_file(out + "/" + f.name + ".fnt", font_bytes(read_jhf(in + "/" + f.jhf + ".jhf")));
    write_file(out + "/symbol.mxp", symbol_bytes());
    return 0;
}

// A tiny stroke font and symbol file that tests write, renders that load
// them, and a reader of the texts drawn in that font.
//
// Glyph c of the tiny font is one vertical bar from (0, 0) to (0, c - 22)
// font units (so every character has its own height: the space 10, "0" 26,
// "9" 35) and advances by 8 + c mod 5 units.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/graphics/graph_fixture.h"

namespace graph_test {

constexpr int TINY_GLYPHS = 95;

inline int tiny_width(int c) { return 8 + c % 5; }
inline int tiny_height(int c) { return c - 32 + 10; }

struct TinyFont {
    int cell = 20;
    std::array<std::string, TINY_GLYPHS> strokes;
    std::array<int, TINY_GLYPHS> widths{};
    std::string trailing;  // bytes after the last record

    TinyFont() {
        for (int k = 0; k < TINY_GLYPHS; ++k) {
            const int c = k + 32;
            strokes[k] = std::string("!AAA") + static_cast<char>(65 + tiny_height(c));
            widths[k] = tiny_width(c);
        }
    }

    // Offsets from the stroke lengths, unless `offsets` gives them.
    std::string bytes(const std::vector<int> &offsets = {}) const {
        std::string out;
        std::vector<int> table = offsets;
        if (table.empty()) {
            table.push_back(0);
            for (const std::string &s : strokes) table.push_back(table.back() + static_cast<int>(s.size()));
        }
        for (const int v : table) {
            out.push_back(static_cast<char>(v & 0xFF));
            out.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
        out.push_back(static_cast<char>(cell + 64));
        for (int k = 0; k < TINY_GLYPHS; ++k) {
            out += "LEAD";
            out.push_back(static_cast<char>(widths[k] + 64));
            out.push_back('w');
            const int length = table[k + 1] - table[k];
            std::string data = strokes[k];
            data.resize(static_cast<size_t>(std::max(length, 0)), '!');
            out += data;
            out += "dAd";  // descender 0 in the middle byte
            out += "Zz";   // ascender 25
            out += "Al";   // left extender 0
            out += "M";    // right extender 12
        }
        return out + trailing;
    }
};

// Seven symbols: record r is a horizontal bar of half length r + 2 as its
// outline and two bars above and below it as its fill.
inline std::string tiny_symbol_file(size_t size = 64 + 7 * 434) {
    std::string out(64, 'h');
    for (int r = 0; r < 7; ++r) {
        std::string rec(434, '\0');
        rec[0] = 1;
        rec[1] = 2;
        const int8_t a = static_cast<int8_t>(r + 2);
        const int8_t outline[4] = {static_cast<int8_t>(-a), 0, a, 0};
        const int8_t fill[8] = {static_cast<int8_t>(-a), 1, a, 1, static_cast<int8_t>(-a), -1, a, -1};
        std::copy(outline, outline + 4, rec.begin() + 2);
        std::copy(fill, fill + 8, rec.begin() + 82);
        out += rec;
    }
    out.resize(size, '\0');
    return out;
}

inline std::string eight_byte_names(std::initializer_list<std::string> names) {
    std::string out;
    for (const std::string &n : names) {
        std::string field = n;
        field.resize(8, '\0');
        out += field;
    }
    return out;
}

// A test whose directory holds the tiny font as "tiny.fnt" (and "alt.fnt"
// with cell height 30) and the symbol file.
class FontTest : public GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        write("tiny.fnt", TinyFont().bytes());
        TinyFont alt;
        alt.cell = 30;
        write("alt.fnt", alt.bytes());
        write("symbol.mxp", tiny_symbol_file());
    }
    void write(const std::string &name, const std::string &bytes) const { test_files::write_file(dir_ / name, bytes); }
    std::string font_dir() const { return dir_.str() + "/"; }

    // Reset, a buffer and font blocks of `block` bytes, the header, the
    // fonts loaded from the test's directory, the first one current.
    void begin_with_fonts(const std::vector<std::string> &fonts, double block = 4096, int graph_kind = 1) {
        graph_reset();
        renderer.graph_kind = graph_kind;
        std::vector<double> sizes(fonts.size(), block);
        std::string names;
        for (const std::string &f : fonts) {
            std::string field = f;
            field.resize(8, '\0');
            names += field;
        }
        tkf_alloc(static_cast<double>(fonts.size()), sizes.data(), path("g.tkf"));
        tkf_write_header(path("g.tkf"), 0, font_dir());
        tkf_new_page(0);
        load_symbol_definitions(static_cast<int>(fonts.size()), names.data());
        select_font_by_code(201);
    }

    // A render with the fonts loaded, `draw` and the end marker; the strokes.
    mxview::TkfFile render_with_fonts(const std::vector<std::string> &fonts, const std::function<void()> &draw) {
        EXPECT_EQ(run_as_driver([&] {
                      begin_with_fonts(fonts);
                      draw();
                      tkf_close();
                  }),
                  0)
            << log_text();
        return decode("g.tkf");
    }
};

// One glyph bar as drawn: where it stands and what it is.
struct Bar {
    int x, y;     // foot of the bar (angle 0) or its start (angle 90)
    int length;
    int color;
};

// Bars compare by place and length (not colour).
inline bool operator==(const Bar &a, const Bar &b) { return a.x == b.x && a.y == b.y && a.length == b.length; }
inline std::ostream &operator<<(std::ostream &out, const Bar &b) {
    return out << "(" << b.x << "," << b.y << " " << b.length << ")";
}

// The bars of strokes of one colour (-1: any) drawn at angle 0 (vertical,
// upwards) or 90 (horizontal, leftwards).
inline std::vector<Bar> bars_of(const mxview::TkfFile &f, int color, int angle = 0) {
    std::vector<Bar> out;
    for (const mxview::Stroke &s : f.strokes) {
        if (color >= 0 && s.color != color) continue;
        for (size_t i = 0; i + 1 < s.points.size(); ++i) {
            const mxview::Point a = s.points[i], b = s.points[i + 1];
            if (angle == 0 && a.x == b.x && b.y > a.y) out.push_back({a.x, a.y, b.y - a.y, s.color});
            if (angle == 90 && a.y == b.y && b.x < a.x) out.push_back({a.x, a.y, a.x - b.x, s.color});
        }
    }
    return out;
}

// The character a bar of the tiny font stands for at size factor s:
// T(s x height + 0.5) is its length.
inline int bar_char(int length, double s) {
    for (int c = 32; c <= 126; ++c)
        if (static_cast<int>(s * tiny_height(c) + 0.5) == length) return c;
    return '?';
}

// A text read back: the characters of the base line (and raised ones in
// brackets, as the markup wrote them), where its first bar stands.
struct ReadText {
    std::string text;
    int x, y;
};

// Reads the texts of angle-0 bars: bars closer than `gap` along x belong to
// one text; a bar standing higher than the text's lowest is a superscript
// drawn at 3/4 of s.
inline std::vector<ReadText> read_texts(std::vector<Bar> bars, double s, int gap = 60) {
    std::sort(bars.begin(), bars.end(), [](const Bar &a, const Bar &b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<std::vector<Bar>> groups;
    for (const Bar &b : bars) {
        if (groups.empty() || b.x - groups.back().back().x > gap) groups.emplace_back();
        groups.back().push_back(b);
    }
    std::vector<ReadText> out;
    for (const auto &g : groups) {
        int base = g[0].y;
        for (const Bar &b : g) base = std::min(base, b.y);
        ReadText t{"", g[0].x, base};
        bool raised = false;
        for (const Bar &b : g) {
            const bool up = b.y > base + 2;
            if (up && !raised) t.text += '[';
            if (!up && raised) t.text += ']';
            raised = up;
            t.text += static_cast<char>(bar_char(b.length, up ? s * 0.75 : s));
        }
        if (raised) t.text += ']';
        out.push_back(t);
    }
    return out;
}

// Angle-90 texts: the same with the axes turned (x running upwards).
inline std::vector<ReadText> read_texts_90(const std::vector<Bar> &bars, double s, int gap = 60) {
    std::vector<Bar> turned;
    for (const Bar &b : bars) turned.push_back({b.y, -b.x, b.length, b.color});
    std::vector<ReadText> out = read_texts(turned, s, gap);
    for (ReadText &t : out) {
        const int x = -t.y;
        t.y = t.x;
        t.x = x;
    }
    return out;
}

inline std::vector<std::string> strings_of(const std::vector<ReadText> &texts) {
    std::vector<std::string> out;
    for (const ReadText &t : texts) out.push_back(t.text);
    return out;
}

}  // namespace graph_test

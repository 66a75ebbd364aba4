// The font and symbol-file loader: one table of hand-made files (loading or
// failing with their messages), the size factors a font's cell height
// rescales, names tried in lower case, the font codes, and the fonts the
// build generates read back by the test's own reader.
#include <fstream>

#include "tests/graphics/font_fixture.h"

namespace graph_test {
namespace {

class Fonts : public FontTest {
protected:
    // Loads `font` (written as "t.fnt") with a block of `block` bytes: 0 or
    // 1, and the log's one line when it failed.
    int load(const std::string &font, double block = 4096) {
        write("t.fnt", font);
        std::filesystem::remove(test_files::private_folder(dir_) / "grapherr.log");
        return run_as_driver([&] {
            begin_with_fonts({"t"}, block);
            tkf_close();
        });
    }
};

std::string cut(const std::string &bytes, size_t n) { return bytes.substr(0, n); }

// Offsets of the tiny font with glyph k's length changed to `length`.
TinyFont with_glyph(int k, const std::string &strokes) {
    TinyFont f;
    f.strokes[k] = strokes;
    return f;
}

std::string letters(size_t pairs) {
    std::string out = "!";
    for (size_t i = 0; i < pairs; ++i) out += "AB";
    return out;
}

TEST_F(Fonts, HandMadeFiles) {
    const std::string good = TinyFont().bytes();
    // Offsets of the good font, then the record of character 32 + k starts
    // at 193 + k x 14 + the lengths before it.
    std::vector<int> offsets{0};
    for (int k = 0; k < TINY_GLYPHS; ++k) offsets.push_back(offsets.back() + 5);
    auto record = [&](int k) { return static_cast<size_t>(193 + 14 * k + offsets[k]); };
    std::vector<int> decreasing = offsets;
    decreasing[11] = decreasing[10] - 1;
    std::vector<int> empty_glyph = offsets;
    for (size_t k = 11; k < empty_glyph.size(); ++k) empty_glyph[k] -= 5;  // glyph 10 has no data
    std::vector<int> shifted = offsets;
    for (int &v : shifted) v += 1;

    TinyFont trailing;
    trailing.trailing = "bytes after the last record are not read";
    TinyFont zero_cell;
    zero_cell.cell = 0;
    const std::string s300 = letters(149) + "!", s301 = letters(150);

    const struct {
        const char *name;
        std::string bytes;
        double block;
        const char *message;  // null: loads
    } cases[] = {
        {"95 records and nothing after", good, 4096, nullptr},
        {"trailing bytes", trailing.bytes(), 4096, nullptr},
        {"a glyph of 300 bytes", with_glyph(33, s300).bytes(), 4096, nullptr},
        {"a glyph of 301 bytes", with_glyph(33, s301).bytes(), 4096, "Maximum font data length exceeded"},
        {"decreasing offsets", TinyFont().bytes(decreasing), 4096,
         "Maximum font data length exceeded"},
        {"a zero-length glyph", TinyFont().bytes(empty_glyph), 4096, "Error reading stroke table"},
        {"offset 0 is not 0", TinyFont().bytes(shifted), 4096, "Maximum font data length exceeded"},
        {"data beyond the block", good, 95 * 5 - 1, "Maximum font data length exceeded"},
        {"data filling the block", good, 95 * 5, nullptr},
        {"no block at all", good, 0, "Maximum font data length exceeded"},
        {"half an offset table", cut(good, 101), 4096, "Can't read font file pointer table"},
        {"no cell height", cut(good, 192), 4096, "Can't read font file pointer table"},
        {"cell height 0", zero_cell.bytes(), 4096, "Font cell height 0 in t.fnt is not positive"},
        {"no lead", cut(good, 193), 4096, "Error reading font width"},
        {"half a width", cut(good, record(3) + 5), 4096, "Error reading font width"},
        {"strokes cut short", cut(good, record(3) + 8), 4096, "Error reading stroke table"},
        {"no descender", cut(good, record(3) + 12), 4096, "Error reading descender height"},
        {"no ascender", cut(good, record(3) + 15), 4096, "Error reading ascender height"},
        {"no left extender", cut(good, record(3) + 17), 4096, "Error reading left extender"},
        {"no right extender", cut(good, record(94) + 18), 4096, "Error reading right extender"},
    };
    for (const auto &c : cases) {
        const int result = load(c.bytes, c.block);
        EXPECT_EQ(result, c.message != nullptr ? 1 : 0) << c.name << "\n" << log_text();
        EXPECT_EQ(renderer.font_file, nullptr) << c.name << ": the font file is closed";
        if (c.message == nullptr) continue;
        const std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << log_text();
        EXPECT_TRUE(lines[0].ends_with(std::string(" ") + c.message)) << c.name << ": " << lines[0];
    }
}

TEST_F(Fonts, SymbolFilesAndMissingFiles) {
    const struct {
        const char *name;
        std::string symbols;  // empty: no symbol file
        const char *font;
        const char *message;
    } cases[] = {
        {"a symbol file of 3102 bytes", tiny_symbol_file(3102), "tiny", nullptr},
        {"longer ones are read as far", tiny_symbol_file(3200), "tiny", nullptr},
        {"a symbol file of 3101 bytes", tiny_symbol_file(3101), "tiny", "Error reading symbol definition file."},
        {"a header only", tiny_symbol_file(64), "tiny", "Error reading symbol definition file."},
        {"no symbol file", "", "tiny", "Error opening symbol.mxp"},
        {"no font file", tiny_symbol_file(), "none", "Error - Can't find font file."},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(dir_ / "symbol.mxp");
        if (!c.symbols.empty()) write("symbol.mxp", c.symbols);
        std::filesystem::remove(test_files::private_folder(dir_) / "grapherr.log");
        const int result = run_as_driver([&] {
            begin_with_fonts({c.font});
            tkf_close();
        });
        EXPECT_EQ(result, c.message != nullptr ? 1 : 0) << c.name << "\n" << log_text();
        if (c.message == nullptr) continue;
        const std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_TRUE(lines[0].ends_with(std::string(" ") + c.message)) << c.name << ": " << lines[0];
    }
    // Outline and fill counts beyond the record's 20 and 88 segments.
    for (const int at : {0, 1}) {
        std::string symbols = tiny_symbol_file();
        symbols[64 + 3 * 434 + at] = at == 0 ? 21 : 89;
        write("symbol.mxp", symbols);
        EXPECT_EQ(run_as_driver([&] { begin_with_fonts({"tiny"}); }), 1) << at;
    }
    // The symbol records as read.
    write("symbol.mxp", tiny_symbol_file());
    ASSERT_EQ(run_as_driver([&] { begin_with_fonts({"tiny"}); }), 0);
    EXPECT_EQ(renderer.symbols[6][0], 1);
    EXPECT_EQ(renderer.symbols[6][2], -8);
    EXPECT_EQ(renderer.symbols[6][84], 8);
}

TEST_F(Fonts, CellHeightRescalesTheSizeFactors) {
    ASSERT_EQ(run_as_driver([&] { begin_with_fonts({"tiny", "alt"}); }), 0) << log_text();
    // The defaults (cell height 15) scaled by 15 / 20 and 15 / 30.
    EXPECT_EQ(renderer.cell_height[0], 20);
    EXPECT_EQ(renderer.cell_height[1], 30);
    EXPECT_DOUBLE_EQ(renderer.title_size[0], 15 * 9.1 / 20);
    EXPECT_DOUBLE_EQ(renderer.title_size[1], 9.1 / 2);
    EXPECT_DOUBLE_EQ(renderer.number_size[1], 4.55 / 2);
    EXPECT_DOUBLE_EQ(renderer.axis_label_size[1], 6.07 / 2);
    // Untouched slots keep the defaults.
    EXPECT_EQ(renderer.cell_height[2], 15);
    EXPECT_DOUBLE_EQ(renderer.title_size[2], 9.1);
    EXPECT_EQ(renderer.fonts[0].code, 201);
    EXPECT_EQ(renderer.fonts[1].code, 202);
    EXPECT_EQ(renderer.fonts[2].code, 0);
    EXPECT_STREQ(renderer.fonts[1].file_name, "alt.fnt");
    // What the loader keeps of a glyph: "1" is 8 + 49 mod 5 wide.
    EXPECT_EQ(renderer.fonts[0].width['1' - 32], 12);
    EXPECT_EQ(renderer.fonts[0].offsets[95], 95 * 5);
    EXPECT_EQ(renderer.fonts[0].ascender[0], 25);
    EXPECT_EQ(renderer.fonts[0].right_extender[0], 12);
    // The size setters: inches at the frame's scale per font unit.
    ASSERT_EQ(run_as_driver([&] {
                  begin_with_fonts({"tiny", "alt"});
                  graph_set_frame(9.0, 6.855, 0, 0);
                  set_title_size(60 / 455.0);
              }),
              0);
    EXPECT_DOUBLE_EQ(renderer.title_size[0], 3.0);
    EXPECT_DOUBLE_EQ(renderer.title_size[1], 2.0);
    EXPECT_DOUBLE_EQ(renderer.frame_scale, 1.0);
}

TEST_F(Fonts, NamesAndTheFontDirectory) {
    // A name that does not open is tried in lower case.
    EXPECT_EQ(run_as_driver([&] { begin_with_fonts({"TINY"}); }), 0) << log_text();
    // The directory is a plain prefix: "pre" + "tiny.fnt".
    write("pretiny.fnt", TinyFont().bytes());
    write("presymbol.mxp", tiny_symbol_file());
    ASSERT_EQ(run_as_driver([&] {
                  graph_reset();
                  const double size = 4096;
                  tkf_alloc(1, &size, path("g.tkf"));
                  tkf_write_header(path("g.tkf"), 0, (dir_ / "pre").string());
                  load_symbol_definitions(1, "tiny\0\0\0\0");
              }),
              0)
        << log_text();
    // Eight characters at most; one font stores slot 0 only.
    write("abcdefgh.fnt", TinyFont().bytes());
    ASSERT_EQ(run_as_driver([&] { begin_with_fonts({"abcdefghij"}); }), 0) << log_text();
    EXPECT_STREQ(renderer.fonts[0].file_name, "abcdefgh.fnt");
    EXPECT_EQ(renderer.fonts[1].code, 0);
    EXPECT_EQ(renderer.fonts_loaded, 1);
    // select_font_by_code: the last slot with the code, else slot 0.
    renderer.fonts[1].code = 201;
    select_font_by_code(201);
    EXPECT_EQ(renderer.current_font, 1);
    select_font_by_code(204);
    EXPECT_EQ(renderer.current_font, 0);
}

// The generated fonts read by the test's own reader: the offset table, the
// records, and every glyph's strokes inside its cell.
struct GlyphCheck {
    int glyphs = 0;
    int cell = 0;
    std::string problem;
};

GlyphCheck read_generated_font(const std::string &bytes) {
    GlyphCheck out;
    auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes.at(at)); };
    std::vector<int> offsets;
    for (int k = 0; k < 96; ++k) offsets.push_back(u8(2 * k) | (u8(2 * k + 1) << 8));
    out.cell = u8(192) - 64;
    size_t at = 193;
    for (int k = 0; k < 95; ++k) {
        const int width = static_cast<int8_t>(u8(at + 4)) - 64;
        const size_t length = static_cast<size_t>(offsets[k + 1] - offsets[k]);
        const std::string data = bytes.substr(at + 6, length);
        at += 14 + length;
        const std::string where = "glyph " + std::to_string(k + 32);
        if (data.empty() || data[0] != '!') return out.problem = where + " does not start with a pen-up", out;
        int letters = 0;
        std::vector<int> values;
        for (const char c : data)
            if (c != '!') ++letters, values.push_back(static_cast<uint8_t>(c) - 65);
        if (letters % 2 != 0) return out.problem = where + " has an odd number of letters", out;
        // The cell: the width plus half a cell each side, from 0.6 cell
        // heights below the base line to 1.25 above it.
        for (size_t i = 0; i < values.size(); i += 2) {
            const int x = values[i], y = values[i + 1];
            if (x < -out.cell / 2 || x > width + out.cell / 2 || y < -0.6 * out.cell || y > 1.25 * out.cell)
                return out.problem = where + " has a point outside its cell", out;
        }
        ++out.glyphs;
    }
    return out;
}

TEST_F(Fonts, TheGeneratedFontsLoadAndStayInTheirCells) {
    const std::string home_fonts = std::string(MOXEL_TEST_HOME) + "/fonts/";
    for (const char *name : {"simplex", "duplex", "sans", "script", "greek"}) {
        std::ifstream in(home_fonts + name + ".fnt", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << name;
        const GlyphCheck check = read_generated_font(bytes);
        EXPECT_EQ(check.problem, "") << name;
        EXPECT_EQ(check.glyphs, 95) << name;
        EXPECT_EQ(check.cell, 21) << name << ": the height of the capitals";

        const int result = run_as_driver([&] {
            graph_reset();
            const double size = 8000;
            tkf_alloc(1, &size, path("g.tkf"));
            tkf_write_header(path("g.tkf"), 0, home_fonts);
            std::string field = name;
            field.resize(8, '\0');
            load_symbol_definitions(1, field.data());
            tkf_close();
        });
        EXPECT_EQ(result, 0) << name << "\n" << log_text();
    }
    // The symbol file: seven records within their segment counts.
    std::ifstream in(home_fonts + "symbol.mxp", std::ios::binary);
    const std::string symbols((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(symbols.size(), 3102u);
    for (int r = 0; r < 7; ++r) {
        const int outlines = symbols[64 + 434 * r], fills = symbols[65 + 434 * r];
        EXPECT_GT(outlines, 0) << r;
        EXPECT_LE(outlines, 20) << r;
        EXPECT_GT(fills, 0) << r;
        EXPECT_LE(fills, 88) << r;
    }
    EXPECT_TRUE(std::filesystem::exists(home_fonts + "NOTICE"));
}

}  // namespace
}  // namespace graph_test

// Stroke fonts and the symbol file: loading both from the font directory
// into the renderer's font slots and symbol table, the font codes, and the
// per-font text size setters.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "kernel/graphics/graphics.h"
#include "kernel/platform/platform.h"

namespace {

constexpr int STROKES_PER_GLYPH_MAX = 300;
constexpr int SYMBOL_HEADER = 64;
constexpr int FONT_CODE_FIRST = 201;
constexpr size_t FONT_NAME_MAX = 8;

// The font directory is a plain prefix: the name is appended as it stands.
// A name that does not open is tried once more with its own part in lower
// case (the directory is left as given).
plat_file *open_in_font_directory(const char *name) {
    char path[GRAPH_NAME_MAX + 32];
    std::snprintf(path, sizeof path, "%s%s", renderer.font_directory, name);
    if (plat_file *f = plat_file_open(path, "rb")) return f;
    const size_t prefix = std::strlen(renderer.font_directory);
    bool changed = false;
    for (size_t i = prefix; path[i] != '\0'; ++i) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
        changed = changed || lower != path[i];
        path[i] = lower;
    }
    return changed ? plat_file_open(path, "rb") : nullptr;
}

bool read_exactly(void *buffer, size_t size) {
    return plat_file_read(renderer.font_file.get(), buffer, size) == size;
}

int signed_byte(uint8_t b) { return static_cast<int8_t>(b); }

void load_font_slot(int i) {
    graph_state &r = renderer;
    graph_font_slot &slot = r.fonts[i];
    if (r.progress) {
        char text[48];
        const size_t n = std::strlen(slot.file_name);
        std::snprintf(text, sizeof text, "Loading %.*s font", static_cast<int>(n > 4 ? n - 4 : 0), slot.file_name);
        graph_progress(text);
    }
    r.font_file.reset(open_in_font_directory(slot.file_name));
    if (r.font_file == nullptr) graph_raise_error("Error - Can't find font file.");

    for (uint16_t &offset : slot.offsets) {
        uint8_t b[2];
        if (!read_exactly(b, 2)) graph_raise_error("Can't read font file pointer table");
        offset = static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    uint8_t cell;
    if (!read_exactly(&cell, 1)) graph_raise_error("Can't read font file pointer table");
    const int new_height = cell - 64;
    // Text sizes divide by the cell height.
    if (new_height < 1) graph_raise_errorf("Font cell height %d in %s is not positive", new_height, slot.file_name);
    // The stroke data must start at the block's start and fit the block the
    // program sized for this font.
    if (slot.offsets[0] != 0) graph_raise_error("Maximum font data length exceeded");

    uint8_t *block = r.font_blocks[i].get();
    const uint64_t block_size = block != nullptr ? r.font_block_size[i] : 0;
    uint64_t p = 0;
    for (int k = 0; k < GLYPH_COUNT; ++k) {
        uint8_t field[4];
        read_exactly(field, 4);  // the lead: not used
        if (!read_exactly(field, 2)) graph_raise_error("Error reading font width");
        slot.width[k] = signed_byte(field[0]) - 64;
        const int length = int{slot.offsets[k + 1]} - int{slot.offsets[k]};
        if (length > STROKES_PER_GLYPH_MAX || length < 0 || p + static_cast<uint64_t>(length) > block_size)
            graph_raise_error("Maximum font data length exceeded");
        if (length == 0 || !read_exactly(block + p, static_cast<size_t>(length)))
            graph_raise_error("Error reading stroke table");
        p += static_cast<uint64_t>(length);
        if (!read_exactly(field, 3)) graph_raise_error("Error reading descender height");
        slot.descender[k] = signed_byte(field[1]) - 65;
        if (!read_exactly(field, 2)) graph_raise_error("Error reading ascender height");
        slot.ascender[k] = signed_byte(field[0]) - 65;
        if (!read_exactly(field, 2)) graph_raise_error("Error reading left extender");
        slot.left_extender[k] = signed_byte(field[0]) - 65;
        if (!read_exactly(field, 1)) graph_raise_error("Error reading right extender");
        slot.right_extender[k] = signed_byte(field[0]) - 65;
    }
    r.font_file.reset();

    // A text keeps its size in page units when the real cell height
    // replaces the one the sizes were computed with.
    const double old_height = r.cell_height[i];
    r.title_size[i] = old_height * r.title_size[i] / new_height;
    r.number_size[i] = old_height * r.number_size[i] / new_height;
    r.axis_label_size[i] = old_height * r.axis_label_size[i] / new_height;
    r.cell_height[i] = new_height;
}

}  // namespace

int read_symbol_file() {
    graph_state &r = renderer;
    graph_file f{open_in_font_directory("symbol.mxp")};
    if (f == nullptr) graph_raise_error("Error opening symbol.mxp");
    uint8_t header[SYMBOL_HEADER];
    if (plat_file_read(f.get(), header, sizeof header) != sizeof header) return 1;
    if (plat_file_read(f.get(), r.symbols, sizeof r.symbols) != sizeof r.symbols) return 1;
    // The drawer reads as many segments as the counts say.
    for (const int8_t *record : r.symbols)
        if (record[0] < 0 || record[0] > SYMBOL_OUTLINES_MAX || record[1] < 0 || record[1] > SYMBOL_FILLS_MAX) return 1;
    return 0;
}

void load_symbol_definitions(int count, const char *names) {
    if (read_symbol_file() != 0) graph_raise_error("Error reading symbol definition file.");
    graph_state &r = renderer;
    // Four slots; a count outside 2..4 stores slot 0's name only.
    const int stored = count >= 2 && count <= GRAPH_FONTS ? count : 1;
    for (int i = 0; i < stored; ++i) {
        graph_font_slot &slot = r.fonts[i];
        size_t n = 0;
        if (names != nullptr && i < count)
            while (n < FONT_NAME_MAX && names[8 * i + n] != '\0') ++n;
        std::snprintf(slot.file_name, sizeof slot.file_name, "%.*s.fnt", static_cast<int>(n),
                      names != nullptr && i < count ? names + 8 * i : "");
        slot.code = 0;
    }
    r.fonts_loaded = count > 0 ? std::min(count, GRAPH_FONTS) : 0;
    for (int i = 0; i < r.fonts_loaded; ++i) {
        load_font_slot(i);
        r.fonts[i].code = FONT_CODE_FIRST + i;
    }
    r.script_scale = 0.75;
    r.script_raise = 0.6;
}

void close_font_file() { renderer.font_file.reset(); }

int font_slot_of_code(int code) {
    int slot = 0;
    for (int i = 0; i < GRAPH_FONTS; ++i)
        if (renderer.fonts[i].code == code) slot = i;
    return slot;
}

void select_font_by_code(int code) { renderer.current_font = font_slot_of_code(code); }

namespace {

void set_size(double inches, double sizes[GRAPH_FONTS]) {
    const graph_state &r = renderer;
    for (int i = 0; i < r.fonts_loaded; ++i) sizes[i] = inches_to_device(inches) * r.frame_scale / r.cell_height[i];
}

}  // namespace

void set_title_size(double inches) { set_size(inches, renderer.title_size); }
void set_number_size(double inches) { set_size(inches, renderer.number_size); }
void set_axis_label_size(double inches) { set_size(inches, renderer.axis_label_size); }

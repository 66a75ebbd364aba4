// The graph-file writer: one buffer of 16384 bytes in front of the file, the
// header with its colour map, colour and thickness commands, the page
// start, the end marker, appending to an earlier graph file, and "notek".
#include <algorithm>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/graphics/graphics.h"
#include "kernel/platform/platform.h"

namespace {

// ESC starts every command written here. GS ends a colour or page command, and BEL is the end
// marker that a later append searches for.
constexpr uint8_t ESC = 0x1B, GS = 0x1D, FF = 0x0C, BEL = 0x07, SYN = 0x16;
// The allocation is larger than the part in use: tkf_put_byte sends the buffer off as soon as fill
// reaches TKF_BUFFER_USED, so the tail never holds output.
constexpr size_t TKF_BUFFER_ALLOCATED = 16416;
// A font block larger than this is refused as a lack of memory: no font
// comes near it, and a wild size must not reach the allocator.
constexpr uint64_t FONT_BLOCK_MAX = uint64_t{1} << 28;

// Hue, lightness, saturation of the 16 colour-map entries.
constexpr int color_map[16][3] = {
    {0, 0, 0},      {0, 100, 0},    {120, 50, 100}, {240, 50, 100}, {0, 50, 100},  {300, 50, 100},
    {60, 50, 100},  {180, 50, 100}, {150, 50, 100}, {210, 50, 100}, {270, 50, 100}, {330, 50, 100},
    {30, 50, 100},  {90, 50, 100},  {0, 33, 0},     {0, 60, 0},
};
// Caller colours index this table to find their row in color_map; colour 1, for example, gives
// entry 4 with hue 0. Each entry occurs exactly once, so no two colours from 0 to 15 share a map
// entry.
constexpr int map_entry_of_color[16] = {0, 4, 3, 5, 2, 6, 8, 15, 14, 11, 9, 10, 13, 12, 7, 1};

// A missing file and a short write raise the same error, so callers need no check of their own.
void write_block(const uint8_t *data, size_t size) {
    if (renderer.file == nullptr || plat_file_write(renderer.file.get(), data, size) != size)
        graph_raise_error("Error writing output file.");
}

// The byte position of the last BEL from position 1 on, or 0 without one.
int64_t last_bel_position(plat_file *file) {
    if (!plat_file_seek(file, 0, PLAT_SEEK_END)) return 0;
    int64_t end = plat_file_tell(file);
    uint8_t chunk[4096];
    while (end > 1) {
        // Chunks are read backwards from the end, so the first BEL met is the last in the file. A
        // 5000-byte file is read as bytes 904 to 4999, then 1 to 903. Byte 0 is never examined,
        // which keeps the result 0 free to mean "none" or a failed read.
        const int64_t start = std::max<int64_t>(1, end - static_cast<int64_t>(sizeof chunk));
        const size_t want = static_cast<size_t>(end - start);
        if (!plat_file_seek(file, start, PLAT_SEEK_SET) || plat_file_read(file, chunk, want) != want) return 0;
        for (size_t i = want; i-- > 0;)
            if (chunk[i] == BEL) return start + static_cast<int64_t>(i);
        end = start;
    }
    return 0;
}

// The callers copy the name and a terminator into fixed fields of the renderer without a further
// bound, so this check has to come before the copy.
void check_name_length(std::string_view name, const char *what) {
    if (name.size() > static_cast<size_t>(GRAPH_NAME_MAX))
        graph_raise_errorf("%s longer than %d characters", what, GRAPH_NAME_MAX);
}

}  // namespace

int graph_map_color(int color) { return color >= 0 && color <= 15 ? map_entry_of_color[color] : 0; }

// Must run before the header is written, because it decides whether there is output at all. The
// name "notek", in any case, turns output off and leaves the buffer unallocated, while the font
// blocks are still set up.
void tkf_alloc(double font_count, const double *font_sizes, std::string_view file_name) {
    check_name_length(file_name, "Graph file name");
    std::string name(file_name);
    renderer.output_on = text_equal_nocase(name.c_str(), "notek") ? 0 : 1;
    if (renderer.output_on) {
        renderer.buffer = zeroed_alloc(TKF_BUFFER_ALLOCATED);
        if (renderer.buffer == nullptr) graph_raise_error("Out of memory for TKF file buffer");
    }
    // Outside the int range the count means no fonts; the renderer has four
    // font slots.
    const int count = font_count > -2147483649.0 && font_count < 2147483648.0 ? graph_int(font_count) : 0;
    if (count > GRAPH_FONTS) graph_raise_errorf("Too many fonts: %d (at most %d)", count, GRAPH_FONTS);
    for (int i = 0; i < count; ++i) {
        const double v = font_sizes[i];
        // A negative size or a NaN fails v > 0 and becomes 0. Sizes from 1.8e19 up are replaced by
        // UINT64_MAX before the cast, which would be undefined beyond 64 bits, and then fail the
        // limit below.
        const uint64_t size = v > 0 ? (v < 1.8e19 ? static_cast<uint64_t>(v) : UINT64_MAX) : 0;
        if (size > FONT_BLOCK_MAX) graph_raise_error("Out of memory for fonts");
        renderer.font_blocks[i] = zeroed_alloc(size);
        if (renderer.font_blocks[i] == nullptr) graph_raise_error("Out of memory for fonts");
        renderer.font_block_size[i] = size;
        // The count advances block by block, so it covers just the blocks already in place if a
        // later one raises an error.
        renderer.font_count = i + 1;
    }
}

void tkf_open(std::string_view file_name, int append) {
    if (!renderer.output_on) return;
    check_name_length(file_name, "Graph file name");
    const std::string_view name = file_name.empty() ? std::string_view("graphic.tkf") : file_name;
    std::memcpy(renderer.file_name, name.data(), name.size());
    renderer.file_name[name.size()] = '\0';
    renderer.file.reset();
    if (append > 0) {
        // The new graph overwrites the old end marker (or, without one, the
        // file from its start) and follows the previous graph.
        graph_file old{plat_file_open(renderer.file_name, "r+b")};
        if (old != nullptr) {
            const int64_t at = last_bel_position(old.get());
            // The search leaves the position behind the last chunk it read. This seek is what
            // makes the next write land on the old end marker.
            if (plat_file_seek(old.get(), at, PLAT_SEEK_SET)) {
                renderer.file = std::move(old);
            } else {
                old.reset();
                graph_raise_errorf("Can't open tekfile for write: %s", renderer.file_name);
            }
        } else {
            grapherr_log("Can't open tekfile for append, creating: %s", renderer.file_name);
        }
    }
    // Reached with no file when nothing is to be appended or the old file could not be opened;
    // "wb" then starts an empty one.
    if (renderer.file == nullptr) {
        renderer.file.reset(plat_file_open(renderer.file_name, "wb"));
        if (renderer.file == nullptr) graph_raise_errorf("Can't open tekfile for write: %s", renderer.file_name);
    }
    plat_file_set_buffered(renderer.file.get(), false);
}

// Sends an integer as one to three bytes: high bits in bytes from 0x40 up, then the low four bits
// with the sign in the last byte. 300 gives 0x52 0x3C (18 and 12), -5 gives the single byte 0x25,
// and 1024 gives 0x41 0x40 0x30.
void tkf_put_packed(int value) {
    // The value is widened before it is negated, since the lowest int has no positive counterpart.
    // The cap of 65535 keeps the top part within six bits.
    const int m = std::min(value < 0 ? -static_cast<int64_t>(value) : static_cast<int64_t>(value), int64_t{65535});
    if (m >= 1024) tkf_put_byte(static_cast<uint8_t>(0x40 + ((m >> 10) & 0x3F)));
    if (m >= 16) tkf_put_byte(static_cast<uint8_t>(0x40 + ((m >> 4) & 0x3F)));
    tkf_put_byte(static_cast<uint8_t>((value >= 0 ? 0x30 : 0x20) + (m & 0x0F)));
}

// Sends the entry number and its three components as packed integers. Entry 2 becomes ESC, "TG14",
// then "2", "G8", "C2" and "F4" for 2, 120, 50 and 100. An entry outside 0 to 15 writes nothing.
void tkf_color_map_entry(int entry) {
    if (entry < 0 || entry > 15) return;
    tkf_put_byte(ESC);
    tkf_put_string("TG14");
    tkf_put_packed(entry);
    for (const int v : color_map[entry]) tkf_put_packed(v);
}

// Writes the command without comparing it with the current colour; graph_set_color does that for
// lines. The renderer remembers the caller's colour, not the map entry, so a remembered value can
// be passed in again.
void tkf_select_color(tkf_color_kind kind, int color) {
    const int entry = graph_map_color(color);
    tkf_put_byte(ESC);
    switch (kind) {
    case TKF_FILL:
        tkf_put_string("RA1");
        if (entry == 0)
            tkf_put_byte(' ');
        else
            tkf_put_packed(entry);
        tkf_put_byte('1');
        renderer.last_fill_color = color;
        break;
    case TKF_LINE:
        tkf_put_string("ML");
        tkf_put_packed(entry);
        renderer.last_line_color_raw = color;
        break;
    case TKF_TEXT:
        tkf_put_string("MT");
        tkf_put_packed(entry);
        renderer.last_text_color = color;
        break;
    }
    if (renderer.graph_kind != 8) tkf_put_byte(GS);
}

// Needs tkf_alloc first, for the output switch and the buffer. The file is opened before any
// header byte is sent, because a full buffer goes straight to it. The colour map precedes the
// three selections that refer to it.
void tkf_write_header(std::string_view file_name, int append, std::string_view font_directory) {
    check_name_length(font_directory, "Font directory");
    renderer.last_text_color = 0;
    renderer.last_line_color_raw = 0;
    std::memcpy(renderer.font_directory, font_directory.data(), font_directory.size());
    renderer.font_directory[font_directory.size()] = '\0';
    tkf_open(file_name, append);
    for (int i = 0; i < 16; ++i) tkf_color_map_entry(i);
    tkf_select_color(TKF_FILL, 0);
    tkf_select_color(TKF_TEXT, renderer.last_text_color);
    tkf_select_color(TKF_LINE, renderer.last_line_color_raw);
    tkf_put_byte(ESC);
    tkf_put_string("%!0");
    tkf_put_byte(ESC);
    tkf_put_string("GU");
    graph_set_defaults();
}

void graph_set_defaults() {
    graph_state &r = renderer;
    // The on/off choice survives the reset and is only brought to 0 or 32, so running this twice
    // changes nothing more.
    r.ticks_outside = r.ticks_outside != 0 ? 32 : 0;
    r.stroke_counter = 0;
    r.plot_offset_x = r.plot_offset_y = 0.0;
    for (int i = 0; i < GRAPH_FONTS; ++i) {
        r.axis_label_size[i] = 6.07;
        r.title_size[i] = 9.1;
        r.number_size[i] = 4.55;
        r.cell_height[i] = 15;
    }
    r.frame_scale = 1.0;
    r.symbol_size = 5.0;
    r.tick_length = 32;
    r.page_width = r.frame_w = PAGE_LONG;
    r.page_height = r.frame_h = PAGE_SHORT;
    r.frame_x = r.frame_y = 0;
    r.axes_x = r.axes_y = 0;
    r.rotated = 0;
    r.rotation_setting = 0;
    graph_set_window(0);
    r.x_tick_labels_on = r.y_tick_labels_on = 0;
    r.axes_at_origin = 0;
    r.opposite_axes = r.opposite_ticks = 0;
    r.current_font = 0;
    r.plane_mode = 0;
    graph_set_line_style(1);
    r.eye_offset[0] = -1.5;
    r.eye_offset[1] = -1.5;
    r.eye_offset[2] = 1.5;
    r.view_point[0] = r.view_point[1] = r.view_point[2] = 0.0;
    r.view_point_set = 0;
    r.tick3d_direction = 1;
    r.horizon_flags[0] = r.horizon_flags[1] = 1;
    r.number_gap = 20;
    r.number_offset = 12;
    r.text_value = 1;
}

// The fill colour goes out first, so it is already selected when the page command is read.
void tkf_new_page(int fill_color) {
    tkf_select_color(TKF_FILL, fill_color);
    tkf_put_byte(ESC);
    tkf_put_byte(FF);
    tkf_put_byte(GS);
}

// A repeated colour writes nothing. The range check raises before any byte is sent, and the
// remembered colour changes only after the command.
void graph_set_color(int color) {
    if (color == renderer.last_set_color) return;
    if (color < 0 || color > 15) graph_raise_error("Color value must be between 0 and 15");
    tkf_select_color(TKF_LINE, color);
    renderer.last_set_color = color;
}

// Any thickness below 1 selects the "GU" form. last_thickness keeps the request for the comparison
// while thickness keeps the width in force: -3 is remembered as -3 but stored as thickness 0.
void tkf_set_line_width(int thickness) {
    if (thickness == renderer.last_thickness) return;
    tkf_put_byte(ESC);
    if (thickness >= 1) {
        tkf_put_string("GT");
        tkf_put_packed(thickness);
        renderer.thickness = thickness;
    } else {
        tkf_put_string("GU");
        renderer.thickness = 0;
    }
    renderer.last_thickness = thickness;
}

// Every command passes through here, so this one test lets the other writers run unchanged when
// output is off or the buffer is gone. With progress on, a message with the running total appears
// every 512 bytes.
void tkf_put_byte(uint8_t byte) {
    graph_state &r = renderer;
    if (!r.output_on || r.buffer == nullptr) return;
    if (r.progress && ++r.progress_count == 512) {
        r.progress_total += r.progress_count;
        r.progress_count = 0;
        char text[40];
        std::snprintf(text, sizeof text, "%lu bytes", r.progress_total);
        graph_progress(text);
    }
    r.buffer[static_cast<size_t>(r.fill++)] = byte;
    if (r.fill == TKF_BUFFER_USED) {
        // The fill count is reset before the write, so an error raised there cannot leave it at
        // the end of the used part, where the next byte would go beyond it.
        r.fill = 0;
        write_block(r.buffer.get(), TKF_BUFFER_USED);
    }
}

void tkf_put_string(const char *text) {
    for (; *text != '\0'; ++text) tkf_put_byte(static_cast<uint8_t>(*text));
}

void tkf_flush() {
    graph_state &r = renderer;
    if (!r.output_on || r.fill <= 0) return;
    const size_t n = static_cast<size_t>(r.fill);
    r.fill = 0;
    write_block(r.buffer.get(), n);
    if (!plat_file_flush(r.file.get())) graph_raise_error("Error writing output file.");
}

// Appends BEL, where a later append resumes, and ten SYN bytes, then empties the buffer before the
// file is closed and the memory released. With output off the bytes are dropped and only the
// releasing remains.
void tkf_close() {
    tkf_put_byte(BEL);
    for (int i = 0; i < 10; ++i) tkf_put_byte(SYN);
    tkf_flush();
    // Ownership is released first so that the file is closed once, here, where the result can be
    // tested.
    if (renderer.file != nullptr && plat_file_close(renderer.file.release()) != 0)
        graph_raise_error("Error writing output file.");
    tkf_free_buffers();
    surface_work_free();
    contour_work_free();
    renderer.font_file.reset();
}

void tkf_free_buffers() {
    renderer.buffer.reset();
    for (int i = 0; i < GRAPH_FONTS; ++i) {
        renderer.font_blocks[i].reset();
        renderer.font_block_size[i] = 0;
    }
    renderer.font_count = 0;
}

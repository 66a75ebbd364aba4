// The renderer state and its reset, the heap blocks a render holds, and the
// frame, tick and label setters the drivers call with their settings.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kernel/graphics/graphics.h"
#include "kernel/platform/platform.h"

graph_state renderer;

void plat_free_deleter::operator()(void *block) const { plat_free(block); }
void plat_file_closer::operator()(plat_file *file) const { plat_file_close(file); }

graph_block zeroed_alloc(uint64_t size) {
    if (size > SIZE_MAX) return graph_block{};
    return graph_block{static_cast<uint8_t *>(plat_calloc(1, size == 0 ? 1 : static_cast<size_t>(size)))};
}

void graph_release() {
    tkf_free_buffers();
    surface_work_free();
    contour_work_free();
    renderer.file.reset();
    renderer.font_file.reset();
}

void graph_reset() {
    graph_release();
    // The initial values are the member initialisers: the state a fresh
    // process starts with.
    renderer = graph_state{};
}

void graph_take_common_settings(const graph_settings &s, int graph_kind) {
    renderer.graph_kind = graph_kind;
    renderer.progress = graph_number(s, GS_progress_messages) != 0.0 ? 1 : 0;
    renderer.append = graph_int_setting(s, GS_append);
    if (s.type == 9) {
        renderer.x_scale_exponent = renderer.y_scale_exponent = 0;
    } else if (s.type != 7) {
        renderer.ticks_outside = graph_int_setting(s, GS_ticks_outside);
        renderer.x_scale_exponent = graph_int_setting(s, GS_x_scale_exponent);
        renderer.y_scale_exponent = graph_int_setting(s, GS_y_scale_exponent);
    }
    graph_set_clip_flags(graph_vector(s, GS_clip_flags, 5));
    const double *colors = graph_vector(s, GS_colors, 9);
    renderer.axes_color = graph_int(colors[0]);
    renderer.axes_color2 = graph_int(colors[1]);
}

void graph_set_frame(double width, double height, double x, double y) {
    graph_state &r = renderer;
    r.page_width = r.rotated ? PAGE_SHORT : PAGE_LONG;
    r.page_height = r.rotated ? PAGE_LONG : PAGE_SHORT;
    r.frame_w = std::min(r.page_width, inches_to_device(width));
    r.frame_h = std::min(r.page_height, inches_to_device(height));
    r.frame_x = std::fabs(x) > 1e-5 ? std::max(0, inches_to_device(x) - 1) : 0;
    r.frame_y = std::fabs(y) > 1e-5 ? std::max(0, inches_to_device(y) - 1) : 0;
    r.frame_sx = static_cast<double>(r.frame_w) / r.page_width;
    r.frame_sy = static_cast<double>(r.frame_h) / r.page_height;
    r.frame_scale = std::min(r.frame_sx, r.frame_sy);
    r.dash_scale = std::fabs(r.frame_sx - r.frame_sy) * 0.5 + r.frame_scale;
    r.symbol_size = 5 * r.frame_scale;
    r.tick_length = graph_int(32 * r.frame_scale);
    for (int i = 0; i < GRAPH_FONTS; ++i) {
        const int h = r.cell_height[i];
        if (h == 0) continue;
        r.number_size[i] = 60 * r.frame_scale / h;
        r.axis_label_size[i] = 70 * r.frame_scale / h;
        r.title_size[i] = 70 * r.frame_scale / h;
    }
}

void graph_set_ticks(const double ticks[3], const double modes[3]) {
    for (int i = 0; i < 3; ++i) {
        renderer.tick_flags[i] = graph_int(ticks[i]);
        renderer.axis_number_modes[i] = graph_int(modes[i]);
    }
}

void graph_set_clip_flags(const double flags[5]) {
    for (int i = 0; i < 5; ++i) renderer.clip_flags[i] = graph_int(flags[i]);
}

// The renderer keeps a view of the caller's whole text (fields of 10 bytes
// with NULs between them) for the length of the render; it is never changed.
void graph_set_x_tick_labels(std::string_view fields) {
    renderer.x_tick_labels_on = !fields.empty() && fields[0] != '\0' ? 1 : 0;
    renderer.x_tick_labels = renderer.x_tick_labels_on ? fields : std::string_view();
}

void graph_set_y_tick_labels(std::string_view fields) {
    renderer.y_tick_labels_on = !fields.empty() && fields[0] != '\0' ? 1 : 0;
    renderer.y_tick_labels = renderer.y_tick_labels_on ? fields : std::string_view();
}

int text_font_index(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (b >= 201 && b <= 204) return b - 201;
    }
    return 0;
}

int title_block_height(std::string_view text) {
    if (text.empty()) return 0;
    const int font = text_font_index(text);
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    const int h = graph_round((renderer.cell_height[font] + 4) * renderer.title_size[font]);
    const int g = graph_round(h * 0.6);
    renderer.title_line_height = h;
    renderer.title_gap = g;
    return graph_int(static_cast<double>(lines) * h + static_cast<double>(lines + 2) * g);
}

void symbol_state_reset() {
    renderer.symbol_number = 0;
    renderer.style_top = 0;
}

// The surface work vectors have one owner, so forgetting them frees them.
void surface_work_clear() { surface_work_free(); }

void surface_work_free() {
    for (graph_block &b : renderer.surface_work) b.reset();
}

void contour_work_free() {
    for (graph_block &b : renderer.contour_work) b.reset();
}

// Progress is reported to a hook this system leaves empty.
void graph_progress(const char *) {}

// The argument tables of graphsev3 (position to setting, one per graph
// type), the checked readers of settings and the saturating conversions.
#include <cmath>
#include <cstring>

#include "kernel/graphics/graphics.h"
#include "kernel/include/matdesc.h"

namespace {

const char *const setting_names[GS_COUNT] = {
    "(ignored)",
#define GRAPH_SETTING_NAME(name) #name,
    GRAPH_SETTINGS(GRAPH_SETTING_NAME)
#undef GRAPH_SETTING_NAME
};

#define S(name) GS_##name
#define COMMON_13_TO_58                                                                            \
    S(font_names), S(font_count), S(font_memory_sizes), S(axes_at_origin), S(grid),                 \
        S(x_number_format), S(y_number_format), S(frame_border), S(axis_ticks), S(message_texts),   \
        S(message_table), S(message_count), S(symbol_table), S(symbol_count), S(axis_label_size),   \
        S(number_size), S(title_size), S(frame_size), S(frame_offset), S(axes_size), S(plot_offset), \
        S(rotated), S(opposite_axes), S(shape_table), S(shape_count), S(arrow_table), S(arrow_count), \
        S(x_tick_labels), S(y_tick_labels), S(colors), S(date_stamp), S(error_bar_table),           \
        S(error_bar_count), S(x_scale_exponent), S(y_scale_exponent)
#define CURVES_1_TO_12                                                                             \
    S(x_data), S(y_data), S(curve_count), S(point_count), S(x_per_curve), S(y_per_curve),          \
        S(axis_scale), S(title), S(x_label), S(y_label), S(graph_file_name), S(curve_styles)

const graph_setting type1[] = {
    S(bar_x_values), S(bar_heights), S(bar_x_count), S(bar_series_count), S(bar_series_colors),
    S(bar_series_fills), S(bar_width), S(axis_scale), S(title), S(x_label), S(y_label),
    S(graph_file_name), COMMON_13_TO_58, S(axis_numbers), S(legend), S(legend_texts),
    S(progress_messages), S(append), S(plot_margins), S(exclusion_rectangles),
    S(exclusion_rectangle_count), S(clip_flags), S(ticks_outside), S(font_directory)};
const graph_setting type2[] = {
    S(box_x_values), S(box_outliers), S(box_outlier_stride), S(box_count), S(box_statistics),
    GS_ignored, GS_ignored, S(axis_scale), S(title), S(x_label), S(y_label), S(graph_file_name),
    S(box_styles), S(font_names), S(font_count), S(font_memory_sizes), S(axes_at_origin), S(grid),
    S(x_number_format), S(y_number_format), S(frame_border), S(axis_ticks), S(message_texts),
    S(message_table), S(message_count), S(symbol_table), S(symbol_count), S(axis_label_size),
    S(number_size), S(title_size), S(frame_size), S(frame_offset), S(axes_size), S(plot_offset),
    S(rotated), S(opposite_axes), S(shape_table), S(shape_count), S(arrow_table), S(arrow_count),
    S(x_tick_labels), S(y_tick_labels), S(colors), S(date_stamp), S(error_bar_table),
    S(error_bar_count), S(x_scale_exponent), S(y_scale_exponent), S(axis_numbers), S(legend),
    S(legend_texts), S(progress_messages), S(box_width), S(append), S(plot_margins),
    S(exclusion_rectangles), S(exclusion_rectangle_count), S(clip_flags), S(ticks_outside),
    S(font_directory)};
const graph_setting type3[] = {
    S(x_grid), S(y_grid), S(z_matrix), S(contour_levels), S(contour_level_count),
    S(contour_levels_explicit), S(contour_label_format), S(contour_label_every), S(x_grid_count),
    S(y_grid_count), S(axis_scale), S(title), S(contour_styles), S(contour_style_count), S(x_label),
    S(y_label), S(graph_file_name), S(font_names), S(font_count), S(font_memory_sizes),
    S(axes_at_origin), S(grid), S(x_number_format), S(y_number_format), S(frame_border),
    S(axis_ticks), S(message_texts), S(message_table), S(message_count), S(symbol_table),
    S(symbol_count), S(axis_label_size), S(number_size), S(title_size), S(frame_size),
    S(frame_offset), S(axes_size), S(plot_offset), S(rotated), S(opposite_axes), S(shape_table),
    S(shape_count), S(arrow_table), S(arrow_count), S(x_tick_labels), S(y_tick_labels), S(colors),
    S(date_stamp), S(error_bar_table), S(error_bar_count), S(x_scale_exponent),
    S(y_scale_exponent), S(axis_numbers), S(legend), S(legend_texts), S(progress_messages),
    S(append), S(plot_margins), S(exclusion_rectangles), S(exclusion_rectangle_count),
    S(clip_flags), S(ticks_outside), S(font_directory)};
const graph_setting type4[] = {
    GS_ignored, GS_ignored, S(axis_scale), S(title), S(x_label), S(y_label), S(graph_file_name),
    GS_ignored, S(font_names), S(font_count), S(font_memory_sizes), S(axes_at_origin), S(grid),
    S(x_number_format), S(y_number_format), S(frame_border), S(axis_ticks), S(message_texts),
    S(message_table), S(message_count), S(symbol_table), S(symbol_count), S(axis_label_size),
    S(number_size), S(title_size), S(frame_size), S(frame_offset), S(axes_size), S(plot_offset),
    S(rotated), S(opposite_axes), S(shape_table), S(shape_count), S(arrow_table), S(arrow_count),
    S(x_tick_labels), S(y_tick_labels), S(colors), S(date_stamp), S(error_bar_table),
    S(error_bar_count), S(x_scale_exponent), S(y_scale_exponent), S(axis_numbers),
    S(progress_messages), S(append), S(plot_margins), S(exclusion_rectangles),
    S(exclusion_rectangle_count), S(clip_flags), S(ticks_outside), S(font_directory)};
const graph_setting type5[] = {
    CURVES_1_TO_12, COMMON_13_TO_58, S(log_axes), S(axis_numbers), S(legend), S(legend_texts),
    S(progress_messages), S(append), S(plot_margins), S(exclusion_rectangles),
    S(exclusion_rectangle_count), S(clip_flags), S(ticks_outside), S(font_directory)};
const graph_setting type6[] = {
    S(x_data), S(y_data), S(curve_count), S(point_count), S(x_per_curve), S(y_per_curve),
    S(axis_scale), S(title), S(x_label), S(y_label), S(graph_file_name), S(curve_styles),
    S(font_names), S(font_count), S(font_memory_sizes), S(axes_at_origin), S(polar_grid),
    S(x_number_format), S(y_number_format), S(frame_border), S(axis_ticks), S(message_texts),
    S(message_table), S(message_count), S(symbol_table), S(symbol_count), S(axis_label_size),
    S(number_size), S(title_size), S(frame_size), S(frame_offset), S(axes_size), S(plot_offset),
    S(rotated), S(shape_table), S(shape_count), S(arrow_table), S(arrow_count), S(x_tick_labels),
    S(y_tick_labels), S(colors), S(date_stamp), S(error_bar_table), S(error_bar_count),
    S(x_scale_exponent), S(y_scale_exponent), S(axis_numbers), S(legend), S(legend_texts),
    S(progress_messages), S(append), S(plot_margins), S(exclusion_rectangles),
    S(exclusion_rectangle_count), S(clip_flags), S(ticks_outside), S(font_directory)};
const graph_setting type7[] = {
    S(z_matrix), S(grid_x_count), S(grid_y_count), S(axis_scale3d), S(box3d_proportions),
    S(view_point), S(title), S(x_label), S(y_label), S(z_label), S(graph_file_name), S(font_names),
    S(font_count), S(font_memory_sizes), S(frame_border), S(box3d_draw), S(axis_ticks),
    S(x_number_format), S(y_number_format), S(z_number_format), S(message_texts),
    S(message_table), S(message_count), S(axis_label_size), S(number_size), S(title_size),
    S(frame_size), S(frame_offset), S(axes_size), S(plot_offset), S(rotated), S(surface_options),
    S(ticks3d_outward), S(colors), S(symbol_table), S(symbol_count), S(symbol3d_table),
    S(symbol3d_count), S(shape_table), S(shape_count), S(line3d_table), S(line3d_count),
    S(arrow_table), S(arrow_count), S(arrow3d_table), S(arrow3d_count), S(date_stamp),
    S(axis_numbers), S(legend), S(legend_texts), S(surface_styles), S(surface_style_count),
    S(progress_messages), S(append), S(plot_margins), S(exclusion_rectangles),
    S(exclusion_rectangle_count), S(clip_flags), S(font_directory)};
const graph_setting type8[] = {
    CURVES_1_TO_12, COMMON_13_TO_58, S(axis_numbers), S(legend), S(legend_texts),
    S(progress_messages), S(append), S(plot_margins), S(exclusion_rectangles),
    S(exclusion_rectangle_count), S(clip_flags), S(ticks_outside), S(font_directory)};
const graph_setting type9[] = {
    S(x_data), S(y_data), S(z_data), S(curve_count), S(point_count), S(axis_scale3d),
    S(curve_styles), S(x_per_curve), S(y_per_curve), S(z_per_curve), S(box3d_proportions),
    S(view_point), S(title), S(x_label), S(y_label), S(z_label), S(graph_file_name), S(font_names),
    S(font_count), S(font_memory_sizes), S(frame_border), S(box3d_draw), S(axis_ticks),
    S(x_number_format), S(y_number_format), S(z_number_format), S(message_texts),
    S(message_table), S(message_count), S(axis_label_size), S(number_size), S(title_size),
    S(frame_size), S(frame_offset), S(axes_size), S(plot_offset), S(rotated), S(ticks3d_outward),
    S(colors), S(symbol_table), S(symbol_count), S(symbol3d_table), S(symbol3d_count),
    S(shape_table), S(shape_count), S(line3d_table), S(line3d_count), S(arrow_table),
    S(arrow_count), S(date_stamp), S(axis_numbers), S(legend), S(legend_texts),
    S(progress_messages), S(append), S(plot_margins), S(exclusion_rectangles),
    S(exclusion_rectangle_count), S(clip_flags), S(arrow3d_table), S(arrow3d_count),
    S(font_directory)};
const graph_setting type101[] = {S(graph_file_name), S(ps_file_name), S(ps_scale), S(ps_translate),
                                 S(ps_rotate), S(ps_monochrome), S(ps_line_width),
                                 S(ps_color_for_15), S(ps_rgb_table)};
const graph_setting type102[] = {S(graph_file_name), S(ps_file_name), S(ps_scale), S(ps_translate),
                                 S(ps_rotate), S(ps_monochrome), S(ps_line_width),
                                 S(ps_color_for_15), S(ps_rgb_table), S(eps_bounding_box)};
#undef S
#undef COMMON_13_TO_58
#undef CURVES_1_TO_12

#define GRAPH_TYPE(n, count, driver) {n, count, type##n, driver}
graph_type_info type_table[] = {
    GRAPH_TYPE(1, 59, graph_draw_bar),   GRAPH_TYPE(2, 61, graph_draw_box),
    GRAPH_TYPE(3, 64, graph_draw_contour),         GRAPH_TYPE(4, 53, graph_draw_frame),
    GRAPH_TYPE(5, 60, graph_draw_log),   GRAPH_TYPE(6, 58, graph_draw_polar),
    GRAPH_TYPE(7, 60, graph_draw_surface),GRAPH_TYPE(8, 59, graph_draw_xy),
    GRAPH_TYPE(9, 63, graph_draw_xyz),    GRAPH_TYPE(101, 10, nullptr),
    GRAPH_TYPE(102, 11, nullptr),
};
#undef GRAPH_TYPE

// Every table has one setting per argument before the type.
constexpr bool table_sizes_fit() {
    return std::size(type1) == 58 && std::size(type2) == 60 && std::size(type3) == 63 &&
           std::size(type4) == 52 && std::size(type5) == 59 && std::size(type6) == 57 &&
           std::size(type7) == 59 && std::size(type8) == 58 && std::size(type9) == 62 &&
           std::size(type101) == 9 && std::size(type102) == 10;
}
static_assert(table_sizes_fit());

[[noreturn]] void too_short(graph_setting id, int64_t needed, size_t have) {
    graph_raise_errorf("Setting %s is too short: %lld elements needed, %zu given", graph_setting_name(id),
                       static_cast<long long>(needed), have);
}

const graph_arg &arg_of(const graph_settings &s, graph_setting id) { return s.args[id < GS_COUNT ? id : 0]; }

}  // namespace

const char *graph_setting_name(graph_setting s) { return s < GS_COUNT ? setting_names[s] : "(unknown)"; }

const graph_type_info *graph_type_lookup(int type) {
    for (const graph_type_info &t : type_table)
        if (t.type == type) return &t;
    return nullptr;
}

graph_driver graph_replace_driver(int type, graph_driver driver) {
    for (graph_type_info &t : type_table)
        if (t.type == type) {
            const graph_driver old = t.driver;
            t.driver = driver;
            return old;
        }
    return nullptr;
}

const double *graph_vector(const graph_settings &s, graph_setting id, int64_t n) {
    if (n <= 0) return nullptr;
    const graph_arg &a = arg_of(s, id);
    const size_t have = a.size / sizeof(double);
    if (static_cast<uint64_t>(n) > have) too_short(id, n, have);
    return reinterpret_cast<const double *>(a.bytes);
}

double graph_number(const graph_settings &s, graph_setting id) {
    double v;
    std::memcpy(&v, graph_vector(s, id, 1), sizeof v);
    return v;
}

int graph_int_setting(const graph_settings &s, graph_setting id) { return graph_int(graph_number(s, id)); }

const double *graph_table(const graph_settings &s, graph_setting id, int64_t rows, int64_t width) {
    if (rows <= 0 || width <= 0) return nullptr;
    int64_t n;
    if (__builtin_mul_overflow(rows, width, &n)) too_short(id, INT64_MAX, arg_of(s, id).size / sizeof(double));
    return graph_vector(s, id, n);
}

std::string_view graph_text(const graph_settings &s, graph_setting id) {
    const graph_arg &a = arg_of(s, id);
    if (a.bytes == nullptr) return {};
    const char *text = reinterpret_cast<const char *>(a.bytes);
    const void *nul = std::memchr(text, '\0', a.size);
    return {text, nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - text) : a.size};
}

std::string_view graph_bytes(const graph_settings &s, graph_setting id) {
    const graph_arg &a = arg_of(s, id);
    if (a.bytes == nullptr) return {};
    return {reinterpret_cast<const char *>(a.bytes), a.size};
}

const char *graph_name_list(const graph_settings &s, graph_setting id, int64_t n) {
    if (n <= 0) return nullptr;
    const graph_arg &a = arg_of(s, id);
    if (static_cast<uint64_t>(n) > a.size / 8) too_short(id, n, a.size / 8);
    return reinterpret_cast<const char *>(a.bytes);
}

int graph_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

double graph_quotient(double n, double d, const char *what) {
    const double q = n / d;
    if (d == 0.0 || !std::isfinite(q)) graph_raise_errorf("Zero or invalid divisor from %s", what);
    return q;
}

bool graph_is_missing(double v) { return is_missing_value(v); }

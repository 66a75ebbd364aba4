// The common sequence of the 2-D graph drivers and the four types whose
// data are curves or nothing: x-y (8), logarithmic (5), polar (6) and axes
// with annotations only (4). Other 2-D types plug their own steps into the
// same sequence (graph_2d_type).
#include <algorithm>
#include <cmath>

#include "kernel/graphics/graphics.h"

namespace {

// Draws a complete 2-D graph from a settings object. The public functions at the end choose a
// graph_2d_type, a set of flags and optional steps, and graph_draw_2d runs the fixed sequence
// around them: reset, settings, file and fonts, layout, legend, axes, data, annotations, close.
// The steps take their input from the settings and share the layout through renderer, so the
// sequence matters: layout has to be done before anything is placed, and legend entries are made
// while the curves are drawn.
constexpr double TWO_PI = 6.283185307179586;
constexpr double TEN_DEGREES = 0.17453292519943306;

// Curve i's first value in a data setting: i x points x per_curve.
const double *curve_values(const graph_settings &s, graph_setting id, int64_t i, int64_t points, int64_t per_curve) {
    int64_t start, end;
    // per_curve is 1 when each curve has its own values and 0 when all share the first set. With
    // 100 points and 1 per curve, curve index 2 starts at 200 and the setting is asked for 300
    // values. Overflow is checked at each step, because a wrapped product would point outside the
    // data.
    if (per_curve < 0 || __builtin_mul_overflow(i, points, &start) || __builtin_mul_overflow(start, per_curve, &start) ||
        __builtin_add_overflow(start, points, &end))
        graph_raise_errorf("Setting %s cannot hold curve %lld", graph_setting_name(id), static_cast<long long>(i + 1));
    return graph_vector(s, id, end) + start;
}

void curve_loop(const graph_settings &s) {
    graph_state &r = renderer;
    const int curves = graph_int_setting(s, GS_curve_count);
    if (curves <= 0) return;
    const int64_t points = graph_int_setting(s, GS_point_count);
    const int64_t x_per = graph_int_setting(s, GS_x_per_curve), y_per = graph_int_setting(s, GS_y_per_curve);
    const double *styles = graph_table(s, GS_curve_styles, curves, 6);
    // The size in force before the first curve is put back after each one, so a curve whose style
    // gives 0 gets this size and not its predecessor's.
    const double size = r.symbol_size;
    for (int i = 0; i < curves; ++i) {
        const double *style = styles + static_cast<size_t>(i) * 6;
        set_symbol_number(graph_int(style[0]));
        if (style[1] != 0) set_symbol_size(style[1]);
        graph_set_line_type(graph_int(style[2]));
        graph_set_color(graph_int(style[3]));
        tkf_set_line_width(graph_int(style[5]));
        const int mode = graph_int(style[4]);
        // Checked inside the loop, so a graph without curves is accepted whatever its point count.
        if (points < 2) graph_raise_error("Curve must have at least 2 points");
        curve_draw(curve_values(s, GS_x_data, i, points, x_per), curve_values(s, GS_y_data, i, points, y_per), points,
                   mode);
        // The entry is made while the curve's symbol, colour and line type are still set; the size
        // is restored after it.
        legend_entry(i, mode);
        r.symbol_size = size;
    }
}

void curve_legend(const graph_settings &s) {
    const int curves = graph_int_setting(s, GS_curve_count);
    legend_setup(graph_vector(s, GS_legend, 4), graph_bytes(s, GS_legend_texts), curves,
                 graph_table(s, GS_curve_styles, curves, 6));
}

void linear_axes(const graph_settings &s) {
    graph_axis_labels(graph_text(s, GS_x_number_format), graph_text(s, GS_y_number_format));
}

void log_axes(const graph_settings &s) {
    // The kinds come from log_graph_kind: 2 has a logarithmic x axis, 3 a logarithmic y axis and 4
    // both. Kind 0 draws no axes here.
    switch (renderer.graph_kind) {
    case 2: graph_log_axes_x(graph_text(s, GS_y_number_format)); break;
    case 3: graph_log_axes_y(graph_text(s, GS_x_number_format)); break;
    case 4: graph_log_axes_xy(); break;
    default: break;
    }
}

void polar_grid(const graph_settings &s) { polar_draw_grid(graph_int_setting(s, GS_polar_grid)); }

constexpr graph_2d_type xy_type = {1, true, true, false, true, curve_legend, linear_axes, nullptr, curve_loop};
// Null steps are skipped by graph_draw_2d, so this type gets its axes and annotations but neither
// legend nor curves.
constexpr graph_2d_type frame_type = {1, false, true, false, true, nullptr, linear_axes, nullptr, nullptr};
constexpr graph_2d_type polar_type = {6, true, false, false, false, curve_legend, linear_axes, polar_grid, curve_loop};

// The graph kind of each log_axes value 1 (log x), 2 (log y), 3 (both);
// any other value leaves kind 0.
int log_graph_kind(const graph_settings &s) {
    static constexpr int kind_of[4] = {0, 2, 3, 4};
    const int axes = graph_int_setting(s, GS_log_axes);
    // The range is tested before the table is read, so an odd setting cannot index past its four
    // entries.
    return axes >= 1 && axes <= 3 ? kind_of[axes] : 0;
}

// The inch settings of the 2-D types and how many values each holds.
struct inch_setting {
    graph_setting id;
    int count;
};
constexpr inch_setting inch_settings[] = {
    {GS_frame_size, 2},  {GS_frame_offset, 2},   {GS_axes_size, 2},  {GS_plot_offset, 2},
    {GS_plot_margins, 4}, {GS_title_size, 1}, {GS_axis_label_size, 1}, {GS_number_size, 1},
};
constexpr double INCHES_MAX = 100;

}  // namespace

// An id that is not in inch_settings passes without a check, so a new inch setting has to be added
// to that table as well as to the caller's list.
void check_inch_settings(const graph_settings &s, std::initializer_list<graph_setting> ids) {
    for (const graph_setting id : ids)
        for (const inch_setting &i : inch_settings) {
            if (i.id != id) continue;
            const double *v = graph_vector(s, id, i.count);
            // The comparison is negated so that NaN, which fails every comparison, is rejected
            // along with sizes beyond the limit; fabs lets offsets be negative down to -100.
            for (int k = 0; k < i.count; ++k)
                if (!(std::fabs(v[k]) <= INCHES_MAX))
                    graph_raise_errorf("Setting %s: %g inches is out of range (at most %g)", graph_setting_name(id), v[k],
                                       INCHES_MAX);
        }
}

void graph_open_file(const graph_settings &s, void (*before_header)(const graph_settings &)) {
    graph_state &r = renderer;
    const double *colors = graph_vector(s, GS_colors, 9);
    const double font_count = graph_number(s, GS_font_count);
    // The range is tested before the conversion to int; a negative, NaN or too large count gives 0
    // fonts here, while tkf_alloc still receives the number as it was set.
    const int fonts = font_count > 0 && font_count < 2147483648.0 ? graph_int(font_count) : 0;
    const std::string_view file_name = graph_text(s, GS_graph_file_name);
    // No more than GRAPH_FONTS memory sizes are asked for, even when the font count is higher.
    tkf_alloc(font_count, graph_vector(s, GS_font_memory_sizes, std::min(fonts, GRAPH_FONTS)), file_name);
    // Runs between allocation and header, the one point where a graph type can act before anything
    // of the header is written.
    if (before_header) before_header(s);
    tkf_write_header(file_name, r.append, graph_text(s, GS_font_directory));
    tkf_new_page(graph_int(colors[8]));
    graph_set_ticks(graph_vector(s, GS_axis_ticks, 3), graph_vector(s, GS_axis_numbers, 3));

    const bool progress = r.progress && r.output_on;
    if (progress) graph_progress("Loading fonts:  ");
    load_symbol_definitions(fonts, graph_name_list(s, GS_font_names, fonts));
    if (progress) graph_progress("Generating TKF file:              ");
    select_font_by_code(201);
    graph_set_rotation(graph_number(s, GS_rotated) != 0);
}

void graph_draw_2d(const graph_settings &s, const graph_2d_type &t) {
    graph_state &r = renderer;
    // Comes first because what follows writes into renderer, and a reset any later would wipe out
    // settings already taken.
    graph_reset();
    graph_take_common_settings(s, t.graph_kind);
    // Done before the file is opened, so a size out of range is reported before any output is
    // started.
    check_inch_settings(s, {GS_frame_size, GS_frame_offset, GS_axes_size, GS_plot_offset, GS_plot_margins,
                            GS_title_size, GS_axis_label_size, GS_number_size});
    graph_open_file(s, t.before_header);
    const double *colors = graph_vector(s, GS_colors, 9);
    graph_set_x_tick_labels(graph_bytes(s, GS_x_tick_labels));
    graph_set_y_tick_labels(graph_bytes(s, GS_y_tick_labels));
    const double *frame_size = graph_vector(s, GS_frame_size, 2), *frame_offset = graph_vector(s, GS_frame_offset, 2);
    graph_set_frame(frame_size[0], frame_size[1], frame_offset[0], frame_offset[1]);
    if (t.opposite_axes) {
        const double *opposite = graph_vector(s, GS_opposite_axes, 2);
        r.opposite_axes = opposite[0] != 0 ? 1 : 0;
        // Ticks on the opposite side need the opposite axes; asking for ticks alone has no effect.
        r.opposite_ticks = r.opposite_axes && opposite[1] != 0 ? 1 : 0;
    }
    // A size of 0 means the setting is not used, and the value already in force stays.
    if (const double v = graph_number(s, GS_title_size); v != 0) set_title_size(v);
    if (const double v = graph_number(s, GS_axis_label_size); v != 0) set_axis_label_size(v);
    if (const double v = graph_number(s, GS_number_size); v != 0) set_number_size(v);
    r.axes_at_origin = graph_number(s, GS_axes_at_origin) != 0 ? 1 : 0;
    const double *offset = graph_vector(s, GS_plot_offset, 2);
    r.plot_offset_x = offset[0], r.plot_offset_y = offset[1];
    // Offsets within 1e-5 inch of zero on both axes count as not set.
    r.plot_offset_set = std::fabs(offset[0]) > 1e-5 || std::fabs(offset[1]) > 1e-5 ? 1 : 0;

    const double *axes_size = graph_vector(s, GS_axes_size, 2);
    const bool log_kind = t.log_layout;
    // Logarithmic layouts take five scale values and the others six, so the length asked for must
    // follow the type.
    const double *scale = graph_vector(s, GS_axis_scale, log_kind ? 5 : 6);
    if (log_kind) logaxis_ticks(axes_size[0], axes_size[1], scale);
    axes_layout(axes_size[0], axes_size[1], scale, graph_text(s, GS_title), graph_text(s, GS_x_number_format),
                graph_text(s, GS_x_label), graph_text(s, GS_y_number_format), graph_text(s, GS_y_label),
                graph_text(s, GS_date_stamp), graph_vector(s, GS_plot_margins, 4));
    if (t.grid) {
        const double *grid = graph_vector(s, GS_grid, 4);
        r.grid_major = graph_int(grid[0]);
        r.grid_minor = graph_int(grid[1]);
        r.grid_x_divisions = graph_int(grid[2]);
        r.grid_y_divisions = graph_int(grid[3]);
    }
    r.axes_color = graph_int(colors[0]);
    graph_set_color(r.axes_color);
    r.axes_color2 = graph_int(colors[1]);

    if (t.legend != nullptr) t.legend(s);
    // These follow the legend step, so any rectangle added there comes before the user's in the
    // list; cut_by_rectangles leaves out index 0 in legend mode 2.
    add_user_rectangles(s);
    if (t.axes != nullptr) t.axes(s);
    if (t.after_axes != nullptr) t.after_axes(s);
    r.x_tick_labels_on = r.y_tick_labels_on = 0;
    graph_draw_frame_box(graph_vector(s, GS_frame_border, 3));
    if (const std::string_view text = graph_text(s, GS_x_label); !text.empty()) graph_draw_xlabel(text, graph_int(colors[2]));
    if (const std::string_view text = graph_text(s, GS_y_label); !text.empty()) graph_draw_ylabel(text, graph_int(colors[3]));
    if (const std::string_view text = graph_text(s, GS_title); !text.empty()) graph_draw_title(text, graph_int(colors[5]));

    if (t.data != nullptr) {
        // The window is set after axes, labels and title have been drawn, so narrowing it to the
        // plot area for the data cannot cut them off.
        if (t.window) graph_set_window(r.clip_flags[0]);
        t.data(s);
    }
    if (r.graph_kind == 6) tkf_set_line_width(0);

    const int messages = graph_int_setting(s, GS_message_count);
    // Each annotation table has one row per item and its own row width, here 7 values; the count
    // read just before gives the number of rows.
    graph_draw_messages(graph_bytes(s, GS_message_texts), messages, graph_table(s, GS_message_table, messages, 7));
    const int symbols = graph_int_setting(s, GS_symbol_count);
    graph_draw_symbol_table(symbols, graph_table(s, GS_symbol_table, symbols, 7));
    const int shapes = graph_int_setting(s, GS_shape_count);
    graph_draw_shapes(shapes, graph_table(s, GS_shape_table, shapes, 9));
    const int arrows = graph_int_setting(s, GS_arrow_count);
    graph_draw_arrows(arrows, graph_table(s, GS_arrow_table, arrows, 11));
    const int bars = graph_int_setting(s, GS_error_bar_count);
    graph_draw_error_bars(bars, graph_table(s, GS_error_bar_table, bars, 9));

    // Has to wait until the data step is done, since curve_loop adds the legend entries one curve
    // at a time.
    if (t.legend != nullptr) legend_frame();
    graph_set_color(graph_int(colors[7]));
    graph_draw_date_stamp(graph_text(s, GS_date_stamp));
    tkf_close();
}

void graph_draw_frame_box(const double border[3]) {
    graph_state &r = renderer;
    // The border is solid whatever style is current. The push and the pop stand outside the test
    // for a border, so the style stack stays balanced when none is drawn.
    style_push(r.line_style);
    graph_set_line_style(1);
    if (graph_int(border[0]) != 0) {
        graph_set_color(graph_int(border[1]));
        tkf_set_line_width(graph_int(border[2]));
        const int x0 = r.frame_x, y0 = r.frame_y, x1 = r.frame_x + r.frame_w, y1 = r.frame_y + r.frame_h;
        graph_line(x0, y0, x1, y0);
        graph_line(x1, y0, x1, y1);
        graph_line(x1, y1, x0, y1);
        graph_line(x0, y1, x0, y0);
    }
    r.line_style = style_pop();
}

void polar_draw_grid(int kind) {
    graph_state &r = renderer;
    if (kind == 0) return;
    if (kind == 1) graph_set_line_style(5);
    if (kind == 2) graph_set_line_style(6);
    if (kind == 3) graph_set_line_style(1);
    // On axes narrower than 1024 units style 5 gives way to style 6, whose pattern is half as
    // long.
    if (r.axes_w < 1024 && r.line_style == 5) graph_set_line_style(6);
    // Pushed after the grid style is chosen, so the pop below brings that style back for the rays
    // once the outermost circle has switched to solid.
    style_push(r.line_style);
    // The radius is half the x range. From -5 to 5 it is 5, the circles lie at 0.5, 1.0 and so on
    // up to 5, and the rays run from 1 to 5.
    const double big_r = (r.x_max - r.x_min) / 2;
    double radius = 0;
    for (int i = 1; i <= 10; ++i) {
        radius += big_r / 10;
        ++r.stroke_counter;
        if (i == 10) graph_set_line_style(1);
        data_arc(0, 0, radius, 0, TWO_PI);
    }
    r.line_style = style_pop();
    // Rays start at the second circle, which keeps them from crowding together at the centre.
    const double inner = 2 * big_r / 10;
    for (double angle = 0; angle < 6.28318530717959; angle += TEN_DEGREES) {
        // A new stroke for each ray restarts the dash pattern at its inner end, so the rays look
        // alike.
        ++r.stroke_counter;
        data_radial(0, 0, inner, big_r, angle);
    }
    ++r.stroke_counter;
    data_radial(0, 0, inner, big_r, TWO_PI);
}

void graph_draw_xy(const graph_settings &s) { graph_draw_2d(s, xy_type); }
void graph_draw_frame(const graph_settings &s) { graph_draw_2d(s, frame_type); }
void graph_draw_polar(const graph_settings &s) { graph_draw_2d(s, polar_type); }

void graph_draw_log(const graph_settings &s) {
    // Built on each call because the graph kind depends on the settings, unlike the constant types
    // above.
    graph_2d_type t = {log_graph_kind(s), true, true, true, true, curve_legend, log_axes, nullptr, curve_loop};
    graph_draw_2d(s, t);
}

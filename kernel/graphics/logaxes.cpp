// Logarithmic axes of the logarithmic graph: ranges given as base-10
// exponents snapped outward to multiples 1 to 10 of a power of ten, decade
// ticks numbered "10[n]" and short ticks at the multiples 2 to 9.
#include <cmath>

#include "kernel/graphics/graphics.h"

namespace {

// Decades beyond these could not be told apart or would overflow.
constexpr double EXPONENT_MAX = 300;
// A decade number is drawn only at a power of ten inside the axis.
constexpr double DECADE_TOLERANCE = 1e-9;

void check_exponents(double a, double b, const char *axis) {
    if (!(std::fabs(a) <= EXPONENT_MAX) || !(std::fabs(b) <= EXPONENT_MAX))
        graph_raise_errorf("The logarithmic %s axis from 10^%g to 10^%g is out of range (exponents up to %g)", axis, a,
                           b, EXPONENT_MAX);
}

// Snaps one end outward (down for the lower end, up for the upper) to
// f + log10(k + 1); returns the multiple's index.
int snap_end(double &v, bool lower) {
    const double *t = renderer.decade;
    const double f = std::floor(v);
    int k = 0;
    while (k < 9 && f + t[k] < v) ++k;
    if (f + t[k] == v) return k;
    if (lower) {
        v = f + t[k - 1];
        return k - 1;
    }
    v = f + t[k];
    return k;
}

// Snaps the axis whose first value is in `a` and second in `b` (either
// order); the values stay in their variables.
void snap_axis(double &a, double &b, int &start, int &reversed) {
    reversed = a < b ? 0 : 1;
    double &lower = reversed ? b : a;
    double &upper = reversed ? a : b;
    start = snap_end(lower, true);
    snap_end(upper, false);
}

void grid_major_style() {
    switch (renderer.grid_major) {
    case 1: graph_set_line_style(5); break;
    case 2: graph_set_line_style(6); break;
    case 3: graph_set_line_style(1); break;
    default: break;
    }
}

int linear_intervals(double lo, double step, double hi, const char *axis) {
    check_axis_step(lo, step, hi, axis);
    const int n = graph_int((hi - lo) / step + 0.1);
    return n != 0 ? n : 1;
}

}  // namespace

void logaxis_ticks(double x_length, double y_length, const double *scale) {
    graph_state &r = renderer;
    for (int k = 0; k < 10; ++k) r.decade[k] = std::log10(static_cast<double>(k + 1));
    r.axes_w = inches_to_device(x_length);
    r.axes_h = inches_to_device(y_length);
    r.x_log = r.y_log = 0;
    switch (r.graph_kind) {
    case 2:
        r.x_min = scale[0], r.x_max = scale[1];
        r.y_min = scale[2], r.y_step = scale[3], r.y_max = scale[4];
        check_exponents(r.x_min, r.x_max, "x");
        snap_axis(r.x_min, r.x_max, r.x_log_start, r.x_log_reversed);
        r.y_intervals = linear_intervals(r.y_min, r.y_step, r.y_max, "y");
        r.axes_h = r.y_intervals * (r.axes_h / r.y_intervals);
        r.x_log = 1;
        break;
    case 3:
        r.x_min = scale[0], r.x_step = scale[1], r.x_max = scale[2];
        r.y_min = scale[3], r.y_max = scale[4];
        check_exponents(r.y_min, r.y_max, "y");
        snap_axis(r.y_min, r.y_max, r.y_log_start, r.y_log_reversed);
        r.y_log = 1;
        r.x_intervals = linear_intervals(r.x_min, r.x_step, r.x_max, "x");
        r.axes_w = r.x_intervals * (r.axes_w / r.x_intervals);
        break;
    case 4:
        r.x_min = scale[0], r.x_max = scale[1];
        r.y_min = scale[2], r.y_max = scale[3];
        check_exponents(r.x_min, r.x_max, "x");
        check_exponents(r.y_min, r.y_max, "y");
        snap_axis(r.x_min, r.x_max, r.x_log_start, r.x_log_reversed);
        snap_axis(r.y_min, r.y_max, r.y_log_start, r.y_log_reversed);
        r.y_log = r.x_log = 1;
        break;
    default: break;
    }
}

void graph_log_axes_x(std::string_view y_format) {
    graph_state &r = renderer;
    graph_set_line_style(1);
    r.y_axis_column = r.axes_x;
    const int y_spacing = r.axes_h / (r.y_intervals != 0 ? r.y_intervals : 1);
    if (r.ticks_outside) r.tick_length = -r.tick_length;
    r.x_axis_row = r.axes_y;
    if (r.axes_at_origin) {
        if (!(r.y_max < 0) && !(r.y_min > 0))
            r.x_axis_row = graph_int(r.axes_y - r.y_min / (r.y_max - r.y_min) * r.axes_h);
        else
            r.axes_at_origin = 0;
    }
    logaxis_x_labels();
    axis_y_labels(r.y_intervals, y_spacing, y_format);
}

void graph_log_axes_y(std::string_view x_format) {
    graph_state &r = renderer;
    graph_set_line_style(1);
    r.x_axis_row = r.axes_y;
    const int x_spacing = r.axes_w / (r.x_intervals != 0 ? r.x_intervals : 1);
    if (r.ticks_outside) r.tick_length = -r.tick_length;
    r.y_axis_column = r.axes_x;
    if (r.axes_at_origin) {
        if (!(r.x_max < 0) && !(r.x_min > 0))
            r.y_axis_column = graph_int(r.axes_x - r.x_min / (r.x_max - r.x_min) * r.axes_w);
        else
            r.axes_at_origin = 0;
    }
    axis_x_labels(r.x_intervals, x_spacing, x_format);
    logaxis_y_labels();
}

void graph_log_axes_xy() {
    graph_state &r = renderer;
    graph_set_line_style(1);
    if (r.ticks_outside) r.tick_length = -r.tick_length;
    r.y_axis_column = r.axes_x;
    r.x_axis_row = r.axes_y;
    r.axes_at_origin = 0;
    logaxis_x_labels();
    logaxis_y_labels();
}

void logaxis_x_labels() {
    graph_state &r = renderer;
    const int t = r.tick_length, m = 2 * t / 3;
    const int top = r.axes_y + r.axes_h, right = r.axes_x + r.axes_w;
    const bool ticks = r.tick_flags[0] != 0;
    const bool origin = r.axes_at_origin != 0, ticked_opposite = r.opposite_axes && r.opposite_ticks;
    graph_set_color(r.axes_color);
    if (ticks) {
        graph_line(r.axes_x, r.x_axis_row, right, r.x_axis_row);
        if (r.opposite_axes) {
            if (origin) graph_line(r.axes_x, r.axes_y, right, r.axes_y);
            graph_line(r.axes_x, top, right, top);
        }
        for (int i = 1; i <= 4; ++i) {
            if (origin) {
                graph_line(r.axes_x, r.x_axis_row - i, right, r.x_axis_row - i);
                graph_line(r.axes_x, r.x_axis_row + i, right, r.x_axis_row + i);
                if (r.opposite_axes) graph_line(r.axes_x - i, r.axes_y - i, right + i, r.axes_y - i);
            } else {
                graph_line(r.axes_x - i, r.axes_y - i, right, r.axes_y - i);
            }
            if (r.opposite_axes) graph_line(r.axes_x - i, top + i, right + i, top + i);
        }
    }

    const double lo = std::min(r.x_min, r.x_max), hi = std::max(r.x_min, r.x_max);
    double d = std::pow(10.0, std::floor(lo));
    double e = std::log10(d);
    r.x_log = 0;
    const int row = graph_int((r.x_axis_row - r.number_gap - std::abs(t)) -
                              r.cell_height[r.current_font] * r.number_size[r.current_font]) -
                    r.ticks_outside;
    int s = r.x_log_start;
    double base = lo, b = lo;
    const double *dt = r.decade;
    while (b <= hi) {
        if (s == 0) {
            // The decade's power of ten; past the axis's end (an axis that
            // ends at 9 x 10^n) it gets no number.
            char text[GRAPH_NUMBER_TEXT];
            format_power_of_ten(text, sizeof text, e);
            const int w = graph_text_width(text, r.number_size[r.current_font]);
            const int u = data_to_device_x(e);
            if (r.axis_number_modes[0] != 0 && e <= hi + DECADE_TOLERANCE)
                draw_axis_number(u - w < r.axes_x ? r.axes_x + 4 : u - w, row, text, 0);
            b = e;
        }
        graph_set_color(r.axes_color);
        for (int i = s; i <= 8; ++i) {
            b = base + dt[i] - dt[s];
            const int u = data_to_device_x(b);
            if (b > hi) break;
            const int length = i == 0 ? t : m;
            if (r.grid_major != 0 && (i == 0 || r.grid_minor != 0)) {
                ++r.stroke_counter;
                if (i == 0)
                    grid_major_style();
                else
                    graph_set_line_style(5);
                graph_line(u, r.axes_y, u, top);
                graph_set_line_style(1);
            }
            if (ticks) {
                graph_line(u, r.x_axis_row, u, r.x_axis_row + length);
                if (origin) graph_line(u, r.x_axis_row, u, r.x_axis_row - length);
                if (ticked_opposite) graph_line(u, top, u, top - length);
            }
        }
        d *= 10;
        e = std::log10(d);
        s = 0;
        base = e;
    }
    r.x_log = 1;
}

void logaxis_y_labels() {
    graph_state &r = renderer;
    const int t = r.tick_length, m = 2 * t / 3;
    const int top = r.axes_y + r.axes_h, right = r.axes_x + r.axes_w;
    const bool ticks = r.tick_flags[1] != 0;
    const bool origin = r.axes_at_origin != 0, ticked_opposite = r.opposite_axes && r.opposite_ticks;
    const int mode = r.axis_number_modes[1];
    graph_set_color(r.axes_color);
    if (ticks) {
        graph_line(r.y_axis_column, r.axes_y, r.y_axis_column, top);
        if (r.opposite_axes) {
            if (origin) graph_line(r.axes_x, r.axes_y, r.axes_x, top);
            graph_line(right, r.axes_y, right, top);
        }
        for (int i = 1; i <= 4; ++i) {
            if (origin) {
                graph_line(r.y_axis_column - i, r.axes_y, r.y_axis_column - i, top);
                graph_line(r.y_axis_column + i, r.axes_y, r.y_axis_column + i, top);
                if (r.opposite_axes) graph_line(r.axes_x - i, r.axes_y - i, r.axes_x - i, top + i);
            } else {
                graph_line(r.axes_x - i, r.axes_y - i, r.axes_x - i, top);
            }
            if (r.opposite_axes) graph_line(right + i, r.axes_y - i, right + i, top + i);
        }
    }

    const double lo = std::min(r.y_min, r.y_max), hi = std::max(r.y_min, r.y_max);
    double d = std::pow(10.0, std::floor(lo));
    double e = std::log10(d);
    r.y_log = 0;
    int s = r.y_log_start;
    double base = lo, b = lo;
    const double *dt = r.decade;
    while (b <= hi) {
        if (s == 0) {
            char text[GRAPH_NUMBER_TEXT];
            format_power_of_ten(text, sizeof text, e);
            const int w = graph_text_width(text, r.number_size[r.current_font]);
            const int u = data_to_device_y(e);
            const int cell = r.cell_height[r.current_font];
            const int offset = r.ticks_outside + r.number_offset + std::abs(t);
            const bool inside = e <= hi + DECADE_TOLERANCE;  // as on the x axis
            if (inside && mode == 1)
                draw_axis_number(r.y_axis_column - offset, u - w, text, 90);
            else if (inside && mode == 2)
                draw_axis_number(r.y_axis_column - (2 * w + offset), u - cell < r.axes_y ? u : u - cell, text, 0);
            b = e;
        }
        graph_set_color(r.axes_color);
        for (int i = s; i <= 9; ++i) {
            b = base + dt[i] - dt[s];
            const int u = data_to_device_y(b);
            if (b > hi) break;
            const int length = i == 0 ? t : m;
            if (r.grid_major != 0 && (i == 0 || r.grid_minor != 0)) {
                ++r.stroke_counter;
                if (i == 0)
                    grid_major_style();
                else
                    graph_set_line_style(5);
                graph_line(r.axes_x, u, right, u);
                graph_set_line_style(1);
            }
            if (ticks) {
                graph_line(r.y_axis_column, u, r.y_axis_column + length, u);
                if (origin) graph_line(r.y_axis_column, u, r.y_axis_column - length, u);
                if (ticked_opposite) graph_line(right, u, right - length, u);
            }
        }
        d *= 10;
        e = std::log10(d);
        s = 0;
        base = e;
    }
    r.y_log = 1;
}

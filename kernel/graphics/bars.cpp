// The bar graph (type 1) and the box-and-whisker graph (type 2): their data
// steps and legend keys inside the common 2-D sequence.
#include <algorithm>
#include <cmath>

#include "kernel/graphics/graphics.h"

namespace {

// Box drawing state of the current box.
struct box_state {
    int x = 0;
    // At 0 no outlier symbols are drawn, at 1 only values outside the whiskers, and at other
    // settings all values that are not missing. A negative mode also leaves out the box itself.
    int mode = 0;
    // In device units and shared by all boxes of the graph; 0 selects the narrow form without a
    // box outline.
    int width = 0;
};
box_state box;

// A fill spacing that truncates to 0 would never advance.
int fill_spacing(double k, double factor, int kind) {
    // With k = 0.1, factor 7 gives 0.7 and ends in the error, while factor 38 gives 3.8 and a
    // usable spacing of 3.
    const int s = graph_int(k * factor);
    if (s <= 0) graph_raise_errorf("Bar fill kind %d: the graph frame is too narrow for its pattern", kind);
    return s;
}

// The slope +1 (up) or -1 (down) hatch lines of a rectangle, spaced s
// apart measured at x = L.
void hatch(int left, int b, int right, int t, int s, bool up) {
    const int64_t w = int64_t{right} - left;
    if (up) {
        // Here h is the height at which a line would meet the left edge; starting at b - w puts
        // the first line through the bottom right corner. For a rectangle 0..100 by 0..50, h = -40
        // enters the bottom edge at x = 40 and leaves the top edge at x = 90.
        for (int64_t h = int64_t{b} - w; h < t; h += s) {
            const int64_t x1 = h < b ? left + (b - h) : left, y1 = h < b ? b : h;
            const int64_t x2 = h + w < t ? right : left + (t - h), y2 = h + w < t ? h + w : t;
            graph_line(graph_clamp(x1), graph_clamp(y1), graph_clamp(x2), graph_clamp(y2));
        }
    } else {
        // The mirror case: h again belongs to the left edge, but the line falls from it. In a
        // rectangle 0..100 by 0..50, h = 60 starts on the top edge at x = 10 and ends on the
        // bottom edge at x = 60.
        for (int64_t h = b; h < t + w; h += s) {
            const int64_t x1 = h < t ? left : left + (h - t), y1 = h < t ? h : t;
            const int64_t x2 = h - w > b ? right : left + (h - b), y2 = h - w > b ? h - w : b;
            graph_line(graph_clamp(x1), graph_clamp(y1), graph_clamp(x2), graph_clamp(y2));
        }
    }
}

void bar_legend(const graph_settings &s) {
    legend_setup(graph_vector(s, GS_legend, 4), graph_bytes(s, GS_legend_texts), graph_int_setting(s, GS_bar_series_count),
                 nullptr);
}

void box_legend(const graph_settings &s) {
    legend_setup(graph_vector(s, GS_legend, 4), graph_bytes(s, GS_legend_texts), graph_int_setting(s, GS_box_count),
                 nullptr);
}

void linear_axes(const graph_settings &s) {
    graph_axis_labels(graph_text(s, GS_x_number_format), graph_text(s, GS_y_number_format));
}

void bar_data(const graph_settings &s) {
    const int n = graph_int_setting(s, GS_bar_x_count), series = graph_int_setting(s, GS_bar_series_count);
    // The first and last x values carry no bar, so at least three are needed before anything can
    // be drawn.
    if (n <= 2 || series <= 0) return;
    bar_draw_all(graph_vector(s, GS_bar_x_values, n), graph_table(s, GS_bar_heights, series, n), n, series,
                 graph_number(s, GS_bar_width), graph_vector(s, GS_bar_series_colors, series),
                 graph_vector(s, GS_bar_series_fills, series));
}

void box_data(const graph_settings &s) {
    const int count = graph_int_setting(s, GS_box_count);
    if (count <= 0) return;
    const int stride = graph_int_setting(s, GS_box_outlier_stride);
    if (stride < 0) graph_raise_error("Setting box_outlier_stride must not be negative");
    // One x value more than there are boxes, because box i stands at x[i + 1].
    box_draw_all(graph_vector(s, GS_box_x_values, int64_t{count} + 1), count,
                 graph_table(s, GS_box_outliers, count, stride), stride, graph_table(s, GS_box_statistics, count, 5),
                 graph_vector(s, GS_box_width, 2), graph_table(s, GS_box_styles, count, 6));
}

constexpr graph_2d_type bar_type = {5, true, true, false, true, bar_legend, linear_axes, nullptr, bar_data};
constexpr graph_2d_type box_type = {10, true, true, false, true, box_legend, linear_axes, nullptr, box_data};

}  // namespace

// Draws series by series, each row of heights holding n values. A negative width places the series
// side by side within the slot; otherwise every series takes the full slot and later ones are
// drawn over earlier ones.
void bar_draw_all(const double *x, const double *heights, int n, int series, double width, const double *colors,
                  const double *fills) {
    graph_state &r = renderer;
    style_push(r.line_style);
    graph_set_line_style(1);
    graph_set_window(r.clip_flags[0]);
    int base = data_to_device_y(0);
    // With data well above zero the zero line falls at or under the lower edge of the axes, so the
    // bars start 4 units inside it instead.
    if (base <= r.axes_y) base = r.axes_y + 4;
    if (base >= r.axes_y + r.axes_h) base = r.axes_y - 4;
    // The n x values are taken as evenly spread, with n - 1 gaps. Axes 1000 wide, n = 6 and width
    // -0.8 give a slot of 160; four series then get bars of 40 at offsets -80, -40, 0 and 40.
    const double slot = std::fabs(width) * graph_quotient(r.axes_w, n - 1, "the bar count");
    const int half = graph_int(slot) / 2;
    const int full = 2 * half;
    const int bar = width < 0 ? full / series : full;
    int64_t offset = -half;
    for (int i = 0; i < series; ++i) {
        graph_set_color(graph_int(colors[i]));
        const int kind = graph_int(fills[i]);
        // The key comes before the bars, so a series whose heights are all missing still has one.
        bar_legend_entry(i, kind);
        const double *v = heights + static_cast<size_t>(i) * n;
        for (int j = 1; j <= n - 2; ++j) {
            if (graph_is_missing(x[j]) || graph_is_missing(v[j])) continue;
            const int px = data_to_device_x(x[j]), py = data_to_device_y(v[j]);
            ++r.stroke_counter;
            // The offset is 64-bit, so the sum cannot overflow before it is clamped.
            const int left = graph_clamp(px + offset), right = graph_clamp(int64_t{left} + bar);
            graph_line(left, base, left, py);
            graph_line(left, py, right, py);
            graph_line(right, py, right, base);
            graph_line(right, base, left, base);
            bar_fill(left, base, right, py, kind);
        }
        if (width < 0) offset += bar;
    }
    // Drawn after all series so that the zero line lies over the bars, and only when zero is
    // strictly inside the y range.
    if (r.y_min < 0 && 0 < r.y_max) {
        graph_set_color(r.axes_color);
        ++r.stroke_counter;
        graph_line(r.axes_x, base, r.axes_x + r.axes_w, base);
    }
    r.line_style = style_pop();
}

// The two heights may come in either order, as a bar for a negative value hangs below its base;
// left must not exceed right.
void bar_fill(int left, int y1, int right, int y2, int kind) {
    graph_state &r = renderer;
    // A bar reaching far off the page is filled only near it: no pattern
    // line beyond could show, and the loops stay short.
    constexpr int NEAR_LO = -2 * PAGE_LONG, NEAR_HI = 3 * PAGE_LONG;
    left = std::clamp(left, NEAR_LO, NEAR_HI), right = std::clamp(right, NEAR_LO, NEAR_HI);
    const int b = std::clamp(std::min(y1, y2), NEAR_LO, NEAR_HI), t = std::clamp(std::max(y1, y2), NEAR_LO, NEAR_HI);
    // Pattern spacings shrink with the frame: at half the page width, 38 becomes 19.
    const double k = graph_quotient(r.frame_w, r.page_width, "the page width");
    style_push(r.line_style);
    ++r.stroke_counter;
    graph_set_line_style(1);
    switch (kind) {
    case 1: {
        graph_set_line_style(6);
        const int s = fill_spacing(k, 24, kind);
        for (int64_t y = b; y < t; y += s) graph_line(left, static_cast<int>(y), right, static_cast<int>(y));
        break;
    }
    case 2: {
        const int g = fill_spacing(k, 7, kind);
        // Lines stay more than g below the top. With g = 7 and a bar from 0 to 100 they lie at 28,
        // 56 and 84; a bar no taller than 5g gets none.
        for (int64_t y = b + 4 * int64_t{g}; y < int64_t{t} - g; y += 4 * int64_t{g})
            graph_line(left, static_cast<int>(y), right, static_cast<int>(y));
        break;
    }
    case 3: hatch(left, b, right, t, fill_spacing(k, 38, kind), true); break;
    case 4: hatch(left, b, right, t, fill_spacing(k, 38, kind), false); break;
    case 5: {
        const int s = fill_spacing(k, 38, kind);
        hatch(left, b, right, t, s, true);
        hatch(left, b, right, t, s, false);
        break;
    }
    case 6:
        // One vertical line per device unit between the edges, the loop that gains most from the
        // clamping above.
        for (int64_t x = int64_t{left} + 1; x <= int64_t{right} - 1; ++x) graph_line(static_cast<int>(x), b, static_cast<int>(x), t);
        break;
    // An unlisted kind leaves just the outline.
    default: break;
    }
    r.line_style = style_pop();
    ++r.stroke_counter;
}

void box_draw_all(const double *x, int count, const double *outliers, int stride, const double *statistics,
                  const double *width, const double *styles) {
    graph_state &r = renderer;
    graph_set_window(r.clip_flags[0]);
    graph_set_line_style(1);
    // Each box has an equal share of the axes width, of which width[0] is the fraction used: 6000
    // units, 4 boxes and 0.5 give 750. The count must be positive, which box_data checks.
    box.width = graph_int((r.axes_w / count) * width[0]);
    for (int i = 0; i < count; ++i) {
        const double *row = styles + static_cast<size_t>(i) * 6;
        const double *st = statistics + static_cast<size_t>(i) * 5;
        box.x = data_to_device_x(x[i + 1]);
        set_symbol_size(row[1]);
        graph_set_color(graph_int(row[3]));
        box.mode = graph_int(row[4]);
        tkf_set_line_width(0);
        // Outliers go first, at line width 0 and in the box's own colour, before the box's line
        // width and the common colour are set. A stride of 0 passes null, which draws none.
        box_draw_outliers(stride > 0 ? outliers + static_cast<size_t>(i) * stride : nullptr, stride, graph_int(row[0]),
                          st[0], st[4]);
        tkf_set_line_width(graph_int(row[5]));
        // A nonzero width[1] is one colour for all boxes and their key outlines.
        if (width[1] != 0) graph_set_color(graph_int(width[1]));
        box_draw_one(st[0], st[1], st[2], st[3], st[4]);
        bar_legend_entry(i, 1);
    }
    // Keeps the last box's line width from carrying over to later drawing.
    tkf_set_line_width(0);
}

void box_draw_outliers(const double *values, int count, int symbol, double lower, double upper) {
    if (box.mode == 0 || values == nullptr) return;
    set_symbol_number(symbol);
    for (int k = 0; k < count; ++k) {
        const double v = values[k];
        if (graph_is_missing(v)) continue;
        // A value equal to a whisker end is not an outlier: with whiskers at 2 and 9, 9 is skipped
        // and 9.5 drawn.
        if (box.mode == 1 && !(v < lower || v > upper)) continue;
        graph_draw_symbol(box.x, data_to_device_y(v));
    }
}

void box_draw_one(double lo, double q1, double med, double q3, double hi) {
    graph_state &r = renderer;
    if (box.mode < 0) return;
    const int ylo = data_to_device_y(lo), yq1 = data_to_device_y(q1), ymed = data_to_device_y(med);
    const int yq3 = data_to_device_y(q3), yhi = data_to_device_y(hi);
    const int x = box.x, w = box.width;
    ++r.stroke_counter;
    if (w != 0) {
        // Adding the full width to the left edge keeps odd widths exact: 7 runs from x - 3 to x +
        // 4.
        const int left = graph_clamp(int64_t{x} - w / 2), right = graph_clamp(int64_t{left} + w);
        graph_line(left, yq1, right, yq1);
        graph_line(right, yq1, right, yq3);
        graph_line(right, yq3, left, yq3);
        graph_line(left, yq3, left, yq1);
        ++r.stroke_counter;
        graph_line(left, ymed, right, ymed);
        ++r.stroke_counter;
        graph_line(x, yq1, x, ylo);
        ++r.stroke_counter;
        graph_line(x, yq3, x, yhi);
        // The whisker caps span about a third of the box width.
        const int cap0 = graph_clamp(int64_t{x} - w / 6), cap1 = graph_clamp(int64_t{x} + w / 6);
        ++r.stroke_counter;
        graph_line(cap0, ylo, cap1, ylo);
        ++r.stroke_counter;
        graph_line(cap0, yhi, cap1, yhi);
    } else {
        graph_line(x, ylo, x, yq1);
        ++r.stroke_counter;
        graph_line(x, yhi, x, yq3);
        // The median is marked by a symbol at half size; the caller's size is put back afterwards.
        const double size = r.symbol_size;
        r.symbol_size = size / 2;
        set_symbol_number(7);
        graph_draw_symbol(x, ymed);
        r.symbol_size = size;
    }
    ++r.stroke_counter;
}

void bar_legend_entry(int i, int kind) {
    graph_state &r = renderer;
    if (r.legend_mode == 0 || i < 0 || i >= r.legend_count) return;
    r.legend_mode = 2;
    const graph_rect &b = r.legend_box;
    const int s = r.legend_entry_height;
    // Keys are stacked downwards from the top of the legend box. With its top at 1000, entries 80
    // high and spacing 20, the first key's bottom is at 890 and the second's at 790.
    const int bottom = graph_clamp(int64_t{b.y} + b.h - (int64_t{i} + 1) * (int64_t{s} + r.legend_spacing) -
                                   r.legend_spacing / 2);
    const int left = graph_clamp(int64_t{b.x} + r.legend_gap);
    const int right = graph_clamp(int64_t{left} + s), top = graph_clamp(int64_t{bottom} + s);
    ++r.stroke_counter;
    graph_line(left, bottom, right, bottom);
    ++r.stroke_counter;
    graph_line(left, top, right, top);
    ++r.stroke_counter;
    graph_line(left, bottom, left, top);
    ++r.stroke_counter;
    graph_line(right, bottom, right, top);
    if (r.graph_kind == 5) bar_fill(left, bottom, right, top, kind);
    // The label is written in the axes colour, but bar_draw_all draws its bars after this call and
    // relies on the series colour, so that is saved and set again.
    style_push(r.last_set_color);
    graph_set_color(r.axes_color);
    graph_set_line_style(1);
    graph_text(graph_clamp(int64_t{right} + r.legend_gap), bottom, r.legend_texts[i],
               r.legend_k * r.number_size[r.current_font], 0);
    const int color = style_pop();
    if (color >= 0) graph_set_color(color);
    r.legend_mode = 1;
}

void graph_draw_bar(const graph_settings &s) { graph_draw_2d(s, bar_type); }
void graph_draw_box(const graph_settings &s) { graph_draw_2d(s, box_type); }

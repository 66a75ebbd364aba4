// What the 2-D drivers draw after the axes: the curves of the x-y,
// logarithmic and polar graphs, the annotation tables (symbols, shapes,
// arrows, error bars) and the legend with its entries and frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kernel/graphics/graphics.h"

namespace {

// Turns curves and rows of annotation data into device lines and symbols, taking position, color,
// width and scale from the shared renderer state. The table functions walk fixed-width rows of
// doubles, set the drawing state from a row and then draw it, so one row's settings can carry over
// into what is drawn later. The legend works in two stages: legend_setup measures the texts and
// fixes the box, and legend_entry and legend_frame then draw inside it. Both do nothing while
// legend_mode is 0, so the setup has to come first.
constexpr int ERROR_BAR_CAP = 12;  // half the cap's length, page units

void require_two_points(int64_t count) {
    if (count < 2) graph_raise_error("Curve must have at least 2 points");
}

bool present(double x, double y) { return !graph_is_missing(x) && !graph_is_missing(y); }

// The digit of an arrow style character; -1 for anything else.
int style_digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

}  // namespace

// The sign of mode picks the parts: 0 draws the line alone, a positive mode symbols and line, a
// negative one symbols alone. Its size is the symbol spacing, so 3 marks points 0, 3, 6 and so on
// while the line still runs through all of them. The symbols come first, so the line lies over
// them.
void curve_draw(const double *x, const double *y, int64_t count, int mode) {
    if (mode != 0) curve_symbols(x, y, count, mode);
    if (mode >= 0) curve_line(x, y, count);
}

void curve_symbols(const double *x, const double *y, int64_t count, int mode) {
    graph_state &r = renderer;
    require_two_points(count);
    ++r.stroke_counter;
    const int thickness = r.thickness;
    tkf_set_line_width(0);
    // Widened before abs, because the lowest int has no positive counterpart in 32 bits.
    const int64_t every = std::abs(int64_t{mode});
    for (int64_t i = 0, due = 0; i < count; ++i) {
        if (i < due) continue;
        if (present(x[i], y[i])) {
            int px, py;
            data_to_device_point(x[i], y[i], &px, &py);
            graph_draw_symbol(px, py);
        }
        // A missing point uses up its turn: with a spacing of 3 and point 3 missing, the next
        // symbol is at point 6, not at point 4.
        due += every;
    }
    tkf_set_line_width(thickness);
}

// Joins neighbouring points and breaks the line at missing ones. With points A, B, missing, D, E
// it draws A-B and D-E: D finds the gap set, so it merely becomes the new start. A lone point
// between two missing ones leaves no mark. The first point, when present, gives a segment of no
// length onto itself.
void curve_line(const double *x, const double *y, int64_t count) {
    graph_state &r = renderer;
    require_two_points(count);
    ++r.stroke_counter;
    int cx = MISSING_COORD, cy = MISSING_COORD;
    data_to_device_point(x[0], y[0], &cx, &cy);
    bool gap = false;
    for (int64_t i = 0; i < count; ++i) {
        if (!present(x[i], y[i])) {
            gap = true;
            continue;
        }
        int px, py;
        data_to_device_point(x[i], y[i], &px, &py);
        if (!gap) graph_line(cx, cy, px, py);
        gap = false;
        cx = px, cy = py;
    }
}

// A row is x, y, symbol number, size, color, coordinate kind and line width. Kind 1 places the
// symbol in data coordinates and kind 2 in inches; other kinds draw nothing, though their settings
// still take effect.
void graph_draw_symbol_table(int count, const double *rows) {
    graph_state &r = renderer;
    graph_set_line_style(1);
    graph_set_window(r.clip_flags[4]);
    const double size = r.symbol_size;
    for (int i = 0; i < count; ++i) {
        const double *row = rows + static_cast<size_t>(i) * 7;
        if (!present(row[0], row[1])) continue;
        const int symbol = graph_int(row[2]);
        set_symbol_number(symbol);
        graph_set_color(graph_int(row[4]));
        tkf_set_line_width(graph_int(row[6]));
        // A size of 0 keeps the size in force, which may be the one an earlier row set. The size
        // found on entry is put back after the loop.
        if (row[3] != 0) set_symbol_size(row[3]);
        const int kind = graph_int(row[5]);
        if (kind == 1)
            draw_data_symbol(row[0], row[1], symbol);
        else if (kind == 2)
            graph_draw_symbol(inches_to_frame_x(row[0]), inches_to_frame_y(row[1]));
    }
    set_symbol_size(size);
    graph_set_window(0);
    tkf_set_line_width(0);
}

// A row is kind, line type, four geometry values, a sixth value, color and width. The sixth value
// is a whole-number stroke flag for the lines (kinds 1 to 3) but is passed on as a double to the
// arcs and radials (kinds 4 to 7).
void graph_draw_shapes(int count, const double *rows) {
    graph_state &r = renderer;
    const bool three_d = r.graph_kind == 7 || r.graph_kind == 8;
    for (int i = 0; i < count; ++i) {
        const double *row = rows + static_cast<size_t>(i) * 9;
        // Missing values are dropped before any of the row's settings are applied, so a skipped
        // row leaves color, width and window alone.
        if (graph_is_missing(row[2]) || graph_is_missing(row[3]) || graph_is_missing(row[4]) ||
            graph_is_missing(row[5]))
            continue;
        const int kind = graph_int(row[0]);
        if (kind < 1 || kind > 7) continue;
        // Kinds 1, 4 and 6 are placed in data coordinates, which are not drawn on graph kinds 7
        // and 8; the inch and device kinds still are.
        if (three_d && (kind == 1 || kind == 4 || kind == 6)) continue;
        graph_set_line_type(graph_int(row[1]));
        graph_set_color(graph_int(row[7]));
        tkf_set_line_width(graph_int(row[8]));
        graph_set_window(kind <= 3 ? r.clip_flags[1] : r.clip_flags[3]);
        const int new_stroke = graph_int(row[6]);
        switch (kind) {
        case 1: data_line(row[2], row[3], row[4], row[5], new_stroke); break;
        case 2:
            page_line(inches_to_device(row[2]), inches_to_device(row[3]), inches_to_device(row[4]),
                      inches_to_device(row[5]), new_stroke);
            break;
        case 3: page_line(graph_int(row[2]), graph_int(row[3]), graph_int(row[4]), graph_int(row[5]), new_stroke); break;
        case 4: data_arc(row[2], row[3], row[4], row[5], row[6]); break;
        case 5: inch_arc(row[2], row[3], row[4], row[5], row[6]); break;
        case 6: data_radial(row[2], row[3], row[4], row[5], row[6]); break;
        case 7: inch_radial(row[2], row[3], row[4], row[5], row[6]); break;
        }
        if (kind == 4 || kind == 5) ++r.stroke_counter;
    }
    tkf_set_line_width(0);
}

void graph_draw_arrows(int count, const double *rows) {
    graph_state &r = renderer;
    graph_set_line_style(1);
    graph_set_window(r.clip_flags[2]);
    for (int i = 0; i < count; ++i) {
        const double *row = rows + static_cast<size_t>(i) * 11;
        graph_set_color(graph_int(row[7]));
        tkf_set_line_width(graph_int(row[10]));
        graph_set_line_type(graph_int(row[9]));
        char style[8];
        // The style is text kept in the bytes of a double, so it is copied bytewise and not
        // converted. graph_arrow reads its first two characters: the head's shape and the number
        // of ends.
        std::memcpy(style, &row[6], sizeof style);
        graph_arrow(row[0], row[1], row[2], row[3], row[4], row[5], style, graph_int(row[8]));
    }
    graph_set_window(0);
    tkf_set_line_width(0);
}

// Draws the shaft and then the heads from vectors kept in the renderer, which draw_arrow_head is
// called on. Kinds 1, 2 and 3 give the ends in data coordinates, inches and device units; any
// other kind reuses the ends already stored there.
void graph_arrow(double x1, double y1, double x2, double y2, double ratio, double length, const char style[2],
                 int kind) {
    graph_state &r = renderer;
    // A second character that is not a digit counts as 0, an arrow without heads.
    const int shape = style_digit(style[0]), ends = std::max(style_digit(style[1]), 0);
    if (kind >= 1 && kind <= 3) {
        double sx = x1, sy = y1, ex = x2, ey = y2;
        if (kind == 1) {
            int a, b, c, d;
            data_to_device_point(x1, y1, &a, &b);
            data_to_device_point(x2, y2, &c, &d);
            sx = a, sy = b, ex = c, ey = d;
        } else if (kind == 2) {
            sx = inches_to_frame_x(x1), sy = inches_to_frame_y(y1);
            ex = inches_to_frame_x(x2), ey = inches_to_frame_y(y2);
        }
        r.arrow_sx = sx, r.arrow_sy = sy, r.arrow_ex = ex, r.arrow_ey = ey;
    }
    const double dx = r.arrow_ex - r.arrow_sx, dy = r.arrow_ey - r.arrow_sy;
    double n = std::sqrt(dx * dx + dy * dy);
    // An arrow of no length would divide by zero here; with this its direction becomes (0, 0) and
    // the head shrinks to a point.
    if (n == 0) n = 1e-7;
    const double ux = dx / n, uy = dy / n;
    const double h = inches_to_device(length) * r.frame_scale;
    // A ratio of 0 would make the head infinitely wide: it gets no width.
    double w = h / ratio;
    if (!std::isfinite(w)) w = 0;
    // The first vector runs along the shaft and the second across it. For an arrow from (0, 0) to
    // (300, 400) with h 50 and ratio 2, w is 25, the first is (30, 40) and the second (-20, 15).
    r.arrow_hx = h * ux, r.arrow_hy = h * uy;
    r.arrow_px = -w * uy, r.arrow_py = w * ux;

    // For shape 1 the shaft stops at the base of a head, so that it does not run on into it; the
    // start is shortened as well when there are two heads.
    if (shape == 1) {
        const double from_x = r.arrow_sx + (ends >= 2 ? r.arrow_hx : 0);
        const double from_y = r.arrow_sy + (ends >= 2 ? r.arrow_hy : 0);
        graph_line(graph_int(from_x), graph_int(from_y), graph_int(r.arrow_ex - r.arrow_hx),
                   graph_int(r.arrow_ey - r.arrow_hy));
    } else {
        graph_line(graph_int(r.arrow_sx), graph_int(r.arrow_sy), graph_int(r.arrow_ex), graph_int(r.arrow_ey));
    }
    if (r.line_style != 1) ++r.stroke_counter;
    // The heads are drawn in style 1 whatever style the shaft had.
    r.line_style = 1;
    if (ends == 0) return;
    draw_arrow_head(1, shape);
    if (ends > 1) draw_arrow_head(0, shape);
    if (shape != 0) return;
    // A filled head: the closed head and three open ones nested inside it.
    const double h0x = r.arrow_hx / 4, h0y = r.arrow_hy / 4, p0x = r.arrow_px / 4, p0y = r.arrow_py / 4;
    for (int round = 0; round < 3; ++round) {
        // Tip and length shrink by the same quarter, so the base stays where it is while the tip
        // draws back to it. A head 40 long is followed by ones of 30, 20 and 10.
        r.arrow_ex -= h0x, r.arrow_ey -= h0y;
        r.arrow_hx -= h0x, r.arrow_hy -= h0y;
        r.arrow_px -= p0x, r.arrow_py -= p0y;
        draw_arrow_head(1, 2);
        if (ends == 2) {
            r.arrow_sx += h0x, r.arrow_sy += h0y;
            draw_arrow_head(0, 2);
        }
    }
}

void graph_draw_error_bars(int count, const double *rows) {
    graph_set_line_style(1);
    for (int i = 0; i < count; ++i) {
        const double *row = rows + static_cast<size_t>(i) * 9;
        graph_set_line_type(graph_int(row[6]));
        graph_set_color(graph_int(row[7]));
        tkf_set_line_width(graph_int(row[8]));
        graph_error_bar(row[0], row[1], row[2], row[3], row[4], row[5]);
    }
    tkf_set_line_width(0);
}

// A bar is drawn when its high bound exceeds its low one, so equal bounds leave that direction
// out. Each bar gets a cap across both of its ends.
void graph_error_bar(double x, double xl, double xh, double y, double yl, double yh) {
    // Points far outside the axes saturate; the caps' ends stay in range.
    auto off = [](int v, int d) { return graph_clamp(int64_t{v} + d); };
    int a = 0, b = 0;
    if (yh - yl > 0) {
        graph_line(data_to_device_x(x), data_to_device_y(yl), data_to_device_x(x), data_to_device_y(yh));
        for (const double end : {yl, yh}) {
            data_to_device_point(x, end, &a, &b);
            graph_line(off(a, -ERROR_BAR_CAP), b, off(a, ERROR_BAR_CAP), b);
        }
    }
    if (xh - xl > 0) {
        graph_line(data_to_device_x(xl), data_to_device_y(y), data_to_device_x(xh), data_to_device_y(y));
        for (const double end : {xl, xh}) {
            data_to_device_point(end, y, &a, &b);
            graph_line(a, off(b, -ERROR_BAR_CAP), a, off(b, ERROR_BAR_CAP));
        }
    }
}

void legend_setup(const double record[4], std::string_view texts, int count, const double *style_rows) {
    graph_state &r = renderer;
    r.legend_mode = 0;
    if (record[0] < 0.5) return;
    r.legend_mode = 1;
    if (count > LEGEND_ENTRIES_MAX) {
        grapherr_log("Legend of %d entries: only the first %d are shown", count, LEGEND_ENTRIES_MAX);
        count = LEGEND_ENTRIES_MAX;
    }
    if (count < 0) count = 0;
    r.legend_count = count;

    const int k = r.graph_kind;
    bool lines = false;
    // Column 4 of a style row is tested as curve_draw tests its mode: from 0 up the curve has a
    // line, and one such curve is enough to ask for the long sample.
    for (int i = 0; i < count && style_rows != nullptr; ++i) lines = lines || style_rows[static_cast<size_t>(i) * 6 + 4] >= 0;
    const bool long_sample = k != 5 && k != 8 && k != 9 && k != 10 && lines;
    r.legend_sample = graph_int((long_sample ? 250 : 60) * r.frame_scale);
    const double size = record[1];
    // Size 5 is normal: 1 to 9 give factors from 0.2 to 1.8, and anything else gives 1.
    r.legend_k = size >= 1 && size <= 9 ? size / 5 : 1;

    const int font = r.current_font;
    r.legend_entry_height = graph_int(r.cell_height[font] * r.number_size[font] * r.legend_k);
    r.legend_spacing = r.legend_gap = graph_int(r.tick_room * r.legend_k);

    // Texts follow one another after their NULs; after an empty text every
    // later entry is empty too.
    int widest = 0;
    size_t at = 0;
    bool empty_seen = false;
    for (int i = 0; i < count; ++i) {
        std::string_view text;
        if (!empty_seen && at < texts.size()) {
            const size_t nul = texts.find('\0', at);
            text = texts.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at);
            at = nul == std::string_view::npos ? texts.size() : nul + 1;
        }
        if (text.empty()) empty_seen = true;
        r.legend_texts[i] = text;
        // graph_text_width gives half a width, hence the doubling.
        widest = std::max(widest, 2 * graph_text_width(text, r.legend_k * r.number_size[r.current_font]));
    }

    // A placement above 4 counts as 1 for this graph; the program's
    // record is not changed.
    const int placement = record[0] > 4 ? 1 : graph_int(record[0]);
    int left, bottom;
    switch (placement) {
    case 1: data_to_device_point(record[2], record[3], &left, &bottom); break;
    case 2: left = inches_to_frame_x(record[2]), bottom = inches_to_frame_y(record[3]); break;
    case 3:
        left = graph_int(r.frame_sx * record[2]) + r.frame_x;
        bottom = graph_int(r.frame_sy * record[3]) + r.frame_y;
        break;
    default:
        // Puts the box's right edge 100 scaled units inside the axes. With axes_x 1000, axes_w
        // 5000, scale 1, sample 250, gap 60 and widest 400 the box is 830 wide and starts at 5070,
        // so it ends at 5900.
        left = graph_int((r.axes_w - 3.0 * r.legend_gap - r.legend_sample - widest + r.axes_x) - 100 * r.frame_scale);
        bottom = graph_int(r.axes_y + 100 * r.frame_scale);
        break;
    }
    const int width = graph_clamp(int64_t{r.legend_sample} + 3 * int64_t{r.legend_gap} + widest);
    const int height =
        graph_clamp((int64_t{r.legend_spacing} + r.legend_entry_height) * count + 2 * int64_t{r.legend_spacing});
    r.legend_box = {left, bottom, width, height};
    add_rectangle(left, bottom, width, height);
}

// Draws one line of the legend; mode has the meaning it has in curve_draw. An index outside the
// count kept by legend_setup is ignored, which covers entries cut off there.
void legend_entry(int i, int mode) {
    graph_state &r = renderer;
    if (r.legend_mode == 0 || i < 0 || i >= r.legend_count) return;
    ++r.stroke_counter;
    r.legend_mode = 2;
    const graph_rect &box = r.legend_box;
    const int eh = r.legend_entry_height;
    // A box placed far away (a data point off the axes) saturates.
    const int64_t x = int64_t{box.x} + r.legend_gap;
    // Entries run downwards from the top. With spacing 60, entry height 80 and two entries the box
    // is 400 high and the entries start 230 and 90 above its bottom, which leaves 90 free at both
    // ends.
    const int64_t y = int64_t{box.y} + box.h - (i + 1) * (int64_t{r.legend_spacing} + eh) - r.legend_spacing / 2;
    const int mid = graph_clamp(y + eh / 2);
    if (mode >= 0) graph_line(graph_clamp(x), mid, graph_clamp(x + r.legend_sample), mid);
    tkf_set_line_width(0);
    if (mode != 0) {
        const double size = r.symbol_size;
        r.symbol_size *= r.legend_k;
        graph_draw_symbol(graph_clamp(x + r.legend_gap / 2), mid);
        r.symbol_size = size;
    }
    // The label is drawn in the axes' color, so the curve's color is kept on the style stack and
    // set again afterwards; a negative value means there is none to set.
    style_push(r.last_set_color);
    graph_set_color(r.axes_color);
    graph_set_line_style(1);
    graph_text(graph_clamp(x + r.legend_gap + r.legend_sample), graph_clamp(y), r.legend_texts[i],
               r.legend_k * r.number_size[r.current_font], 0);
    const int color = style_pop();
    if (color >= 0) graph_set_color(color);
    r.legend_mode = 1;
}

void legend_frame() {
    graph_state &r = renderer;
    if (r.legend_mode == 0) return;
    r.legend_mode = 2;
    graph_set_line_style(1);
    graph_set_color(r.axes_color);
    const graph_rect &b = r.legend_box;
    const int right = graph_clamp(int64_t{b.x} + b.w), top = graph_clamp(int64_t{b.y} + b.h);
    graph_line(b.x, b.y, right, b.y);
    graph_line(right, b.y, right, top);
    graph_line(right, top, b.x, top);
    graph_line(b.x, top, b.x, b.y);
    r.legend_mode = 1;
}

// The axes layout shared by the 2-D graph types (where the axes area, the
// labels, the title and the date stamp go) and the linear axes: lines,
// grids, major and minor ticks, numbers with their overlap rule and the
// power-of-ten notes. Also the checked number formats of the axes.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/graphics/graphics.h"

namespace {

// A tick count beyond this is a step too small for its range.
constexpr double TICKS_MAX = 1000;

// The flag characters a printf conversion may carry before its width.
bool is_format_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Literal text of a format: "%%" stands for one percent sign; a lone '%'
// is not literal text.
bool literal(std::string_view text, std::string *out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        // Text after the conversion passes through here too, so a second conversion in a format
        // fails at its single percent sign.
        if (i + 1 >= text.size() || text[i + 1] != '%') return false;
        out->push_back('%');
        ++i;
    }
    return true;
}

// On these graph kinds the x axis gets no grid lines or tick marks, and no numbers at its two
// ends.
bool is_bar_or_box() { return renderer.graph_kind == 5 || renderer.graph_kind == 10; }

int at_origin() { return renderer.axes_at_origin; }
// Ticks on the far side need both switches: without the opposite axis there is no line for them to
// stand on.
bool opposite_ticked() { return renderer.opposite_axes && renderer.opposite_ticks; }

// Turns the grid choice into a line style; a choice other than 1 to 3 leaves the present style in
// force.
void grid_style() {
    switch (renderer.grid_major) {
    case 1: graph_set_line_style(5); break;
    case 2: graph_set_line_style(6); break;
    case 3: graph_set_line_style(1); break;
    default: break;
    }
}

// The text of a tick field: field k of the 10-byte fields, up to its NUL
// (or the end of the data).
std::string_view tick_field(std::string_view fields, int k) {
    // Computed in 64 bits so that a large k cannot wrap round to a small offset. The axis
    // functions count from 1, so their first label is field 1, which starts at byte 10.
    const uint64_t at = uint64_t{10} * static_cast<uint64_t>(k);
    if (at >= fields.size()) return {};
    std::string_view text = fields.substr(static_cast<size_t>(at));
    const size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// One axis number as text: the tick label when they replace the numbers,
// else the value in the axis's format ("0." as "0").
std::string axis_number_text(double v, std::string_view format, bool labels_on, std::string_view labels, int k) {
    if (labels_on) return std::string(tick_field(labels, k));
    char text[GRAPH_NUMBER_TEXT];
    // Graph kind 6 shows distances from its centre, so its numbers lose their sign.
    graph_format_number(text, sizeof text, format, renderer.graph_kind == 6 ? std::fabs(v) : v);
    if (std::strcmp(text, "0.") == 0) return "0";
    return text;
}

int number_half_width(std::string_view text) {
    return graph_text_width(text, renderer.number_size[renderer.current_font]);
}

// Half width of an end number of an axis, measured with font 0's number
// size: the power of ten on a logarithmic axis, else the formatted value.
int end_number_half_width(double v, std::string_view format, bool log) {
    char text[GRAPH_NUMBER_TEXT];
    if (log)
        format_power_of_ten(text, sizeof text, v);
    else
        graph_format_number(text, sizeof text, format, v);
    return graph_text_width(text, renderer.number_size[0]);
}

// The widest y number from the lower bound upwards; on a logarithmic axis
// only the two bounds.
int y_numbers_half_width(std::string_view format) {
    const graph_state &r = renderer;
    const double lo = std::min(r.y_min, r.y_max), hi = std::max(r.y_min, r.y_max);
    // On a logarithmic axis the step is the whole range, so the loop measures the two bounds and
    // ends.
    const double step = r.y_log ? hi - lo : std::fabs(r.y_step);
    int widest = 0;
    double v = lo;
    // The checked steps advance; the count bound keeps any other case short.
    for (int k = 0; v <= hi && k <= TICKS_MAX + 1; ++k) {
        widest = std::max(widest, end_number_half_width(v, format, r.y_log != 0));
        // Bounds that are equal on a logarithmic axis give a step of 0, which would measure the
        // same number over and over.
        if (!(step > 0)) break;
        v += step;
    }
    return widest;
}

}  // namespace

// The result is cut to the small buffer, which does no harm because only the status counts. An
// empty format is valid and gives no text.
bool graph_number_format_valid(std::string_view format) {
    char out[8];
    return graph_try_format_number(out, sizeof out, format, 0) == 0;
}

// Splits the format into literal text, one conversion and literal text, and rebuilds the
// conversion from checked characters. "$%.2f%%" with 3.14159 gives the prefix "$", the conversion
// "%.2f" and the suffix "%", so the result is "$3.14%". On a bad format it returns -1 and out, if
// it has room, is an empty string.
int graph_try_format_number(char *out, size_t size, std::string_view format, double v) {
    if (size > 0) out[0] = '\0';
    if (format.empty()) return 0;  // no number text
    // The conversion: the first '%' not followed by another.
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        start = i;
        break;
    }
    if (start == std::string_view::npos) return -1;
    size_t i = start + 1;
    std::string spec = "%";
    while (i < format.size() && is_format_flag(format[i])) spec.push_back(format[i++]);
    // Copies a run of digits into the conversion and fails at the fourth, so width and precision
    // stay at 999 or below. No digits at all is accepted, as in "%f" or "%.f".
    auto digits = [&](int max) {
        int n = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            if (++n > max) return false;
            spec.push_back(format[i++]);
        }
        return true;
    };
    if (!digits(3)) return -1;
    if (i < format.size() && format[i] == '.') {
        spec.push_back(format[i++]);
        if (!digits(3)) return -1;
    }
    // strchr also finds the terminating NUL of its list, so a NUL character in the format has to
    // be refused separately.
    if (i >= format.size() || std::strchr("dieEfgG", format[i]) == nullptr || format[i] == '\0') return -1;
    const char conversion = format[i];
    spec.push_back(conversion);
    std::string prefix, suffix;
    if (!literal(format.substr(0, start), &prefix) || !literal(format.substr(i + 1), &suffix)) return -1;

    // Only the validated conversion reaches the formatter; the literal
    // texts are copied as they are.
    char number[GRAPH_NUMBER_TEXT];
    // d and i take an int from the variable arguments and the other conversions a double, so the
    // value must be converted to match.
    if (conversion == 'd' || conversion == 'i')
        std::snprintf(number, sizeof number, spec.c_str(), graph_int(v));
    else
        std::snprintf(number, sizeof number, spec.c_str(), v);
    std::snprintf(out, size, "%s%s%s", prefix.c_str(), number, suffix.c_str());
    return 0;
}

// The raising form for drawing code. The quoted format is limited to 200 characters, and its
// length is passed along because a string_view need not end in a NUL.
void graph_format_number(char *out, size_t size, std::string_view format, double v) {
    if (graph_try_format_number(out, size, format, v) != 0)
        graph_raise_errorf("Invalid number format \"%.*s\": one conversion of d, i, e, E, f, g or G is allowed",
                           static_cast<int>(std::min<size_t>(format.size(), 200)), format.data());
}

void format_power_of_ten(char *out, size_t size, double v) {
    // v is already the exponent. The small push away from zero makes a value just short of a whole
    // number count as that number: 2.99999999999 gives "10[3]".
    const int e = v > 0 ? graph_int(v + 1e-10) : graph_int(v - 1e-10);
    std::snprintf(out, size, "10[%d]", e);
}

// Finds how many digits a tick value needs by scaling it to about six figures and stripping the
// zeros at the end. 0.25 becomes 25000 and then 25, giving 2 decimals, 2 significant digits and no
// integer digits; 250 gives 0, 2 and 3. v must be above 0, since its logarithm is taken.
void tick_digits(double v, int *decimals, int *significant, int *integer_digits) {
    double l = std::log10(v);
    l += l >= 0 ? 1e-14 : -1e-14;
    const int e = graph_int(l);
    *integer_digits = e >= 1 ? e + 1 : graph_int(v) > 0 ? 1 : 0;
    // The factor just above 1 lifts products that fall a hair below a whole number, which the cast
    // would otherwise cut down by one.
    long long k = static_cast<long long>(std::pow(10.0, 5 - e) * v * 1.0000000000001);
    int p = 5 - e;
    if (k != 0 && k % 10 == 0)
        while (k % 10 == 0) {
            k /= 10;
            --p;
        }
    *significant = graph_int(std::log10(static_cast<double>(k)) + 1.0000000000001);
    *decimals = p < 0 ? 0 : p;
}

// Raises an error for a scale that the tick loops could not walk: bounds or step that are not
// finite, a step of 0, or a step so small that adding it to a bound changes nothing, such as 1 at
// 1e17.
void check_axis_step(double lo, double step, double hi, const char *axis) {
    const double n = (hi - lo) / step + 0.1;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(step) || step == 0 || lo + std::fabs(step) == lo ||
        hi + std::fabs(step) == hi)
        graph_raise_errorf("The %s axis step %g does not advance from %g to %g", axis, step, lo, hi);
    // Written as a negation so that a NaN count fails too. Because of the added 0.1, 0 to 999 in
    // steps of 1 passes with 999.1 and 0 to 1000 does not.
    if (!(std::fabs(n) <= TICKS_MAX))
        graph_raise_errorf("The %s axis has more than %g ticks (from %g to %g in steps of %g)", axis, TICKS_MAX, lo, hi,
                           step);
}

void read_axis_scale(const double *record) {
    graph_state &r = renderer;
    const int k = r.graph_kind;
    // For other graph kinds the record is not read, and the bounds and interval counts in the
    // renderer stay as they are.
    if (k != 1 && k != 5 && k != 6 && k != 9 && k != 10) return;
    r.x_min = record[0], r.x_step = record[1], r.x_max = record[2];
    r.y_min = record[3], r.y_step = record[4], r.y_max = record[5];
    // Both checks come before the interval counts, so that the divisions below have a step other
    // than 0 and a result of limited size.
    check_axis_step(r.x_min, r.x_step, r.x_max, "x");
    check_axis_step(r.y_min, r.y_step, r.y_max, "y");
    // The 0.1 absorbs rounding: 0.3 / 0.1 comes out just under 3 and must count as 3 intervals.
    r.x_intervals = graph_int((r.x_max - r.x_min) / r.x_step + 0.1);
    r.y_intervals = graph_int((r.y_max - r.y_min) / r.y_step + 0.1);
    // A range shorter than its step still counts as one interval, because the layout divides by
    // this number.
    if (r.x_intervals == 0) r.x_intervals = 1;
    if (r.y_intervals == 0) r.y_intervals = 1;
}

// Starts from the requested size, adds up the room for margins, labels, numbers and ticks on each
// side, and shrinks the axes area when the sum exceeds the frame. It then places the area and
// stores the label positions. graph_axis_labels draws from these results, so the layout has to run
// first.
void axes_layout(double x_length, double y_length, const double *axis_scale, std::string_view title,
                 std::string_view x_format, std::string_view x_label, std::string_view y_format,
                 std::string_view y_label, std::string_view date_stamp, const double *margins) {
    graph_state &r = renderer;
    const bool polar = r.graph_kind == 6;
    const bool x_numbers = r.axis_number_modes[0] != 0;
    const int y_mode = r.axis_number_modes[1];
    r.axes_w = inches_to_device(x_length * r.frame_sx);
    r.axes_h = inches_to_device(y_length * r.frame_sy);
    read_axis_scale(axis_scale);
    // read_axis_scale leaves the counts alone for some graph kinds, and they are divisors further
    // down.
    if (r.x_intervals == 0) r.x_intervals = 1;
    if (r.y_intervals == 0) r.y_intervals = 1;

    const int label_font = text_font_index(x_label);
    r.tick_room = graph_int(60 * r.frame_scale);
    r.label_room = graph_int((r.cell_height[label_font] + 4) * r.axis_label_size[label_font]);
    r.number_height = graph_int(r.cell_height[0] * r.number_size[0]);
    // The highest y number reaches past the top of the axis: by half its width when it is turned
    // along the axis (mode 1), by half its height when it is upright (mode 2). The top margin
    // later allows for this.
    const int room = r.tick_room, half_room = r.tick_room / 2;
    if (y_mode == 1)
        r.y_number_overhang = end_number_half_width(std::max(r.y_min, r.y_max), y_format, r.y_log != 0);
    else if (y_mode == 2)
        r.y_number_overhang = r.number_height / 2;
    else
        r.y_number_overhang = 0;

    // Sums of page units in 64 bits: a wide number or a large size must
    // not overflow on the way.
    int64_t left = int64_t{inches_to_device(margins[0] * r.frame_sx)} + room;
    // Taken before the room for labels and numbers is added, so the date stamp starts at the
    // margin and not at the axes.
    r.date_x = graph_clamp(left + r.frame_x);
    int64_t right = int64_t{inches_to_device(margins[1] * r.frame_sx)} + room;
    int64_t extra_left = r.ticks_outside;
    // The power-of-ten note is drawn in the label's column, so it needs this room even when there
    // is no label.
    if (!y_label.empty() || r.y_scale_exponent != 0) extra_left += half_room + int64_t{r.label_room} + room;
    // Turned numbers take up one text height beside the axis; upright ones take the full width of
    // the widest, twice the half width measured.
    if (y_mode == 1) extra_left += room + int64_t{r.number_height};
    if (y_mode == 2) extra_left += room + 2 * int64_t{y_numbers_half_width(y_format)};
    if (x_numbers) right += int64_t{end_number_half_width(std::max(r.x_min, r.x_max), x_format, r.x_log != 0)} + room;
    left += extra_left + half_room;

    if (left + right + r.axes_w > r.frame_w) {
        // A polar graph must stay round, so both sides shrink together. With both sides at 4000
        // and 3000 units free, t is 3000 and both become 3000.
        if (polar) {
            const int t = graph_int(static_cast<double>(r.axes_h) * static_cast<double>(r.frame_w - left - right) / r.axes_w);
            r.axes_h = std::min(t, r.axes_h);
            r.axes_w = r.axes_h;
        } else {
            r.axes_w = graph_clamp(r.frame_w - left - right);
        }
    }
    // Rounded down so that ticks stand a whole number of units apart and the last one meets the
    // end of the axis: 1000 units in 7 intervals become 994, or 142 each. Kinds 2 and 4 keep their
    // width, as 3 and 4 keep their height below.
    if (r.graph_kind != 2 && r.graph_kind != 4) r.axes_w = r.axes_w / r.x_intervals * r.x_intervals;

    int64_t top = int64_t{inches_to_device(margins[2] * r.frame_sy)} + room;
    if (!date_stamp.empty()) top += inches_to_device(0.2 * r.frame_sy);
    // Fixed before the title's height is added to top, which places the date stamp above the
    // title.
    r.date_y = graph_clamp(r.frame_h + int64_t{r.frame_y} - top + inches_to_device(0.08 * r.frame_sy));
    if (!title.empty()) top += title_block_height(title);
    int64_t bottom = int64_t{inches_to_device(margins[3] * r.frame_sy)} + room;
    int64_t extra_bottom = r.ticks_outside;
    if (!x_label.empty() || r.x_scale_exponent != 0) extra_bottom += half_room + int64_t{r.label_room} + room;
    if (x_numbers) extra_bottom += int64_t{r.number_height} + room;
    bottom += extra_bottom + half_room;

    const int64_t v = top + bottom + r.y_number_overhang;
    if (v + r.axes_h > r.frame_h) {
        if (polar) {
            const int t = graph_int(static_cast<double>(r.axes_w) * static_cast<double>(r.frame_h - v) / r.axes_h);
            if (t < r.axes_w) r.axes_h = r.axes_w = t;
        } else {
            r.axes_h = graph_clamp(r.frame_h - v);
        }
    }
    if (r.graph_kind != 3 && r.graph_kind != 4) r.axes_h = r.axes_h / r.y_intervals * r.y_intervals;

    // With a plot offset set, the offsets added below count from the frame's corner and not from
    // the computed margins.
    if (r.plot_offset_set) left = bottom = 0;
    int64_t axes_x, axes_y;
    if (polar) {
        axes_x = (int64_t{r.frame_w} - r.axes_w) / 2 + r.frame_x;
        axes_y = (int64_t{r.frame_h} - r.axes_h) / 2 + r.frame_y;
    } else {
        axes_x = r.axes_at_origin ? (int64_t{r.frame_w} - r.axes_w) / 2 + r.frame_x : left + r.frame_x;
        axes_y = bottom + r.frame_y;
    }
    if (r.plot_offset_x != 0) axes_x += inches_to_device(r.plot_offset_x * r.frame_sx);
    if (r.plot_offset_y != 0) axes_y += inches_to_device(r.plot_offset_y * r.frame_sy);
    r.axes_x = graph_clamp(axes_x);
    r.axes_y = graph_clamp(axes_y);

    // The label positions are worked back from the final axes position, so they move with any plot
    // offset.
    r.y_label_column = graph_clamp(axes_x - extra_left + r.label_room - r.ticks_outside);
    r.x_label_row = graph_clamp(axes_y - extra_bottom - r.ticks_outside);
    r.plot_x0 = r.axes_x;
    r.plot_y0 = r.axes_y;
    r.plot_x1 = graph_clamp(axes_x + r.axes_w);
    r.plot_y1 = graph_clamp(axes_y + r.axes_h);
}

// Draws both linear axes from what axes_layout stored. The caller's line style is kept on the
// style stack and restored at the end.
void graph_axis_labels(std::string_view x_format, std::string_view y_format) {
    graph_state &r = renderer;
    // Ticks run from the axis into the plot by tick_length, so a negative length turns them
    // outwards.
    if (r.ticks_outside) r.tick_length = -r.tick_length;
    r.x_log = r.y_log = 0;
    style_push(r.line_style);
    graph_set_line_style(1);
    r.x_axis_row = r.axes_y;
    r.y_axis_column = r.axes_x;
    const int x_spacing = r.axes_w / (r.x_intervals != 0 ? r.x_intervals : 1);
    const int y_spacing = r.axes_h / (r.y_intervals != 0 ? r.y_intervals : 1);
    if (r.axes_at_origin) {
        // With zero outside both ranges there is no origin to cross at, and the axes go back to
        // the left and bottom edges.
        if ((r.x_max < 0 || r.x_min > 0) && (r.y_max < 0 || r.y_min > 0)) {
            r.axes_at_origin = 0;
        } else {
            // An axis moves to zero if the other direction's range spans it. For x from -2 to 8
            // with axes_x 1000 and axes_w 5000 the y axis stands at 2000.
            if (r.x_max > 0 && r.x_min < 0)
                r.y_axis_column = graph_int(r.axes_x - r.x_min / (r.x_max - r.x_min) * r.axes_w);
            if (r.y_max > 0 && r.y_min < 0)
                r.x_axis_row = graph_int(r.axes_y - r.y_min / (r.y_max - r.y_min) * r.axes_h);
        }
    }
    axis_x_labels(r.x_intervals, x_spacing, x_format);
    axis_y_labels(r.y_intervals, y_spacing, y_format);
    graph_set_line_style(style_pop());
}

// Walks the n + 1 tick positions from left to right, drawing grid line, minor ticks, tick and
// number at each. A number that would run into the one before it is left out.
void axis_x_labels(int n, int spacing, std::string_view format) {
    graph_state &r = renderer;
    const int t = r.tick_length, m = 2 * t / 3;
    const int top = r.axes_y + r.axes_h, right = r.axes_x + r.axes_w;
    const bool ticks = r.tick_flags[0] != 0, numbers = r.axis_number_modes[0] != 0;
    graph_set_color(r.axes_color);
    // The least space between two numbers. The measured width is half of a "0", so this is about
    // nine tenths of a digit.
    const int gap = graph_int(1.8 * number_half_width("0"));
    ++r.stroke_counter;

    if (ticks) {
        graph_line(r.axes_x, r.x_axis_row, right, r.x_axis_row);
        if (r.opposite_axes) {
            if (at_origin()) graph_line(r.axes_x, r.axes_y, right, r.axes_y);
            graph_line(r.axes_x, top, right, top);
        }
        // Thickens the axis with four neighbouring lines: on both sides when it crosses at the
        // origin, otherwise on the side away from the plot.
        for (int i = 1; i <= 4; ++i) {
            if (at_origin()) {
                graph_line(r.axes_x, r.x_axis_row + i, right, r.x_axis_row + i);
                graph_line(r.axes_x, r.x_axis_row - i, right, r.x_axis_row - i);
                if (r.opposite_axes) graph_line(r.axes_x - i, r.axes_y - i, right + i, r.axes_y - i);
            } else {
                graph_line(r.axes_x - i, r.x_axis_row - i, right, r.x_axis_row - i);
            }
            if (r.opposite_axes) graph_line(r.axes_x - i, top + i, right, top + i);
        }
    }
    // Whole units, rounded down: a spacing of 100 in 3 divisions puts minor ticks at 33 and 66. A
    // result of 0 turns them off.
    const int minor = r.grid_minor != 0 && r.grid_x_divisions != 0 ? spacing / r.grid_x_divisions : 0;

    // Tick marks at X, below and above the axis, on the edges.
    auto tick = [&](int x, int length) {
        graph_line(x, r.x_axis_row, x, r.x_axis_row + length);
        if (at_origin()) {
            graph_line(x, r.x_axis_row, x, r.x_axis_row - length);
            if (opposite_ticked()) graph_line(x, r.axes_y, x, r.axes_y + length);
        }
        if (opposite_ticked()) graph_line(x, top, x, top - length);
    };

    int64_t end = 0;  // where the last number drawn ends (64 bits: numbers may be wide)
    // The first number waits until the second is known, and gives way if the two would touch. With
    // the first ending at 1180 and a gap of 40, a second number starting at 1200 drops the first,
    // and one starting at 1230 keeps both.
    std::string held;
    int64_t held_x = 0, held_end = 0;
    bool holding = false;
    int produced = 0;
    int x = r.axes_x;
    // One step low, because the loop adds the step before it uses the value.
    double v = r.x_min - r.x_step;
    for (int i = 0; i <= n; ++i, x += spacing) {
        v += r.x_step;
        graph_set_color(r.axes_color);
        if (!is_bar_or_box()) {
            if (r.grid_major != 0) {
                ++r.stroke_counter;
                grid_style();
                graph_line(x, r.axes_y, x, top);
            }
            if (minor != 0 && i < n) {
                for (int j = 1; j < r.grid_x_divisions; ++j) {
                    const int mx = x + j * minor;
                    ++r.stroke_counter;
                    if (r.grid_minor == 1) {
                        graph_set_line_style(5);
                        graph_line(mx, r.axes_y, mx, top);
                    }
                    if (ticks) {
                        graph_set_line_style(1);
                        tick(mx, m);
                    }
                }
            }
            graph_set_line_style(1);
            if (ticks) tick(x, t);
        }
        if (is_bar_or_box() && (i == 0 || i == n)) continue;

        // The count goes up for numbers later left out for lack of space as well, so tick labels
        // stay with their ticks. On bar and box graphs it starts at the second position, since the
        // first is skipped.
        const std::string text = axis_number_text(v, format, r.x_tick_labels_on, r.x_tick_labels, ++produced);
        const int w = number_half_width(text);
        int64_t nx;
        // Repeated adding may leave a tiny remainder at zero, so anything within a hundredth of a
        // step counts as zero. Where the axes cross, that number is moved aside to clear the other
        // axis.
        if (std::fabs(v) <= std::fabs(r.x_step) * 0.01 && at_origin())
            nx = int64_t{x} + r.number_gap;
        else if (!at_origin() && !r.rotated && i == 0)
            nx = x;
        else
            nx = x - w;
        const int row = r.x_axis_row - r.ticks_outside - r.number_height - r.tick_room;
        if (nx < end + gap) continue;
        // With rotated output the first number is drawn at once and the later ones must make way
        // for it.
        if (r.rotated) {
            if (numbers) draw_axis_number(graph_clamp(nx), row, text, 0);
            end = nx + 2 * int64_t{w};
            continue;
        }
        if (i == 0) {
            held = text, held_x = nx, held_end = nx + 2 * int64_t{w}, holding = true;
            continue;
        }
        if (i == 1 && holding && nx >= held_end + gap && numbers) draw_axis_number(graph_clamp(held_x), row, held, 0);
        if (numbers) draw_axis_number(graph_clamp(nx), row, text, 0);
        end = nx + 2 * int64_t{w};
    }

    if (r.x_scale_exponent != 0 && numbers) {
        char note[32];
        std::snprintf(note, sizeof note, "x 10[%d]", r.x_scale_exponent);
        const int w = number_half_width(note);
        // Starts its own full width before the last tick, so that the note ends there.
        draw_axis_number(graph_clamp(int64_t{r.axes_x} + int64_t{n} * spacing - 2 * int64_t{w}), r.x_label_row, note, 0);
    }
}

// The counterpart of axis_x_labels, going upwards. Mode 1 turns the numbers by 90 degrees along
// the axis, mode 2 draws them upright, and any other mode draws the lines and ticks alone.
void axis_y_labels(int n, int spacing, std::string_view format) {
    graph_state &r = renderer;
    const int t = r.tick_length, m = 2 * t / 3;
    const int top = r.axes_y + r.axes_h, right = r.axes_x + r.axes_w;
    const bool ticks = r.tick_flags[1] != 0;
    const int mode = r.axis_number_modes[1];
    graph_set_color(r.axes_color);
    const int gap = graph_int(1.8 * number_half_width("0"));
    ++r.stroke_counter;

    if (ticks) {
        graph_line(r.y_axis_column, r.axes_y, r.y_axis_column, top);
        if (r.opposite_axes) {
            if (at_origin()) graph_line(r.axes_x, r.axes_y, r.axes_x, top);
            graph_line(right, r.axes_y, right, top);
        }
        for (int i = 1; i <= 4; ++i) {
            if (at_origin()) {
                graph_line(r.y_axis_column + i, r.axes_y, r.y_axis_column + i, top);
                graph_line(r.y_axis_column - i, r.axes_y, r.y_axis_column - i, top);
                if (r.opposite_axes) graph_line(r.axes_x - i, r.axes_y - i, r.axes_x - i, top + i);
            } else {
                graph_line(r.y_axis_column - i, r.axes_y + i, r.y_axis_column - i, top);
            }
            if (r.opposite_axes) graph_line(right + i, r.axes_y - i, right + i, top + i);
        }
    }
    const int minor = r.grid_minor != 0 && r.grid_y_divisions != 0 ? spacing / r.grid_y_divisions : 0;

    auto tick = [&](int y, int length) {
        graph_line(r.y_axis_column, y, r.y_axis_column + length, y);
        if (at_origin()) {
            graph_line(r.y_axis_column, y, r.y_axis_column - length, y);
            if (opposite_ticked()) graph_line(r.axes_x, y, r.axes_x + length, y);
        }
        if (opposite_ticked()) graph_line(right, y, right - length, y);
    };

    int64_t end = 0;
    int produced = 0;
    int y = r.axes_y;
    double v = r.y_min - r.y_step;
    for (int i = 0; i <= n; ++i, y += spacing) {
        v += r.y_step;
        graph_set_color(r.axes_color);
        if (r.grid_major != 0) {
            ++r.stroke_counter;
            grid_style();
            graph_line(r.axes_x, y, right, y);
        }
        if (minor != 0 && i < n) {
            for (int j = 1; j < r.grid_y_divisions; ++j) {
                const int my = y + j * minor;
                ++r.stroke_counter;
                if (r.grid_minor == 1) {
                    graph_set_line_style(5);
                    graph_line(r.axes_x, my, right, my);
                }
                if (ticks) {
                    graph_set_line_style(1);
                    tick(my, m);
                }
            }
        }
        graph_set_line_style(1);
        if (ticks) tick(y, t);
        if (mode != 1 && mode != 2) continue;

        const std::string text = axis_number_text(v, format, r.y_tick_labels_on, r.y_tick_labels, ++produced);
        const int w = number_half_width(text);
        // An upright number takes up its text height along the axis and a turned one its width, so
        // the overlap test measures in a different unit for each mode.
        const int cell = r.cell_height[r.current_font];
        int64_t position;
        if (std::fabs(v) <= std::fabs(r.y_step) * 0.01 && at_origin())
            position = int64_t{y} + r.number_gap;
        else
            position = mode == 2 ? int64_t{y} - cell : int64_t{y} - w;
        // Nothing is held back here as on the x axis: the lower number stays and the upper one is
        // dropped. With upright numbers 80 high, a gap of 30 and ticks 100 apart, every second
        // number is drawn.
        if (position < end + gap) continue;
        if (mode == 1) {
            draw_axis_number(graph_clamp(int64_t{r.y_axis_column} - r.number_offset - std::abs(t)), graph_clamp(position),
                             text, 90);
            end = position + 2 * int64_t{w};
        } else {
            if (i == 0 && at_origin()) position += r.number_gap;
            // Moves left by the number's full width, so that upright numbers of different lengths
            // end at the same distance from the axis.
            const int64_t column = int64_t{r.y_axis_column} - 2 * int64_t{w} - r.ticks_outside - r.number_offset - std::abs(t);
            draw_axis_number(graph_clamp(column), graph_clamp(position), text, 0);
            end = position + cell;
        }
    }

    if (r.y_scale_exponent != 0 && mode != 0) {
        char note[32];
        std::snprintf(note, sizeof note, "x 10[%d]", r.y_scale_exponent);
        const int w = number_half_width(note);
        // Turned like the axis label and placed in its column, ending level with the top tick.
        draw_axis_number(r.y_label_column, graph_clamp(int64_t{r.axes_y} + int64_t{n} * spacing - 2 * int64_t{w}), note, 90);
    }
}

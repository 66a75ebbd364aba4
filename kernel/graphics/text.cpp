// The text engine (measuring and stroking a text with font switches,
// escapes, tabs and stacked superscripts and subscripts) and the text
// drawers built on it: axis labels, the title, the date stamp and the
// message table.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/graphics/graphics.h"
#include "kernel/platform/platform.h"

namespace {

// Turns a byte string into pen strokes or into a width, with one walk serving both, so that a
// measured text takes the same path through fonts and scripts as a drawn one. Each call builds a
// text_engine holding pen, scale and script state, while the current font and the escape flag live
// in the shared renderer. The drawers strip a leading thickness byte, measure, place the text from
// half its width and then draw. Drawing leaves behind the last font chosen in the text;
// graph_text_width() puts the old one back.
constexpr uint8_t PEN_UP = '!';
constexpr uint8_t ESCAPE = '@';
constexpr uint8_t SUPERSCRIPT = '[';
constexpr uint8_t SUBSCRIPT = ']';
constexpr uint8_t TAB = '\t';
constexpr int FONT_CODE_FIRST = 201;
constexpr int THICKNESS_PREFIX = 210;
constexpr double SCRIPT_HEIGHT = 22.0;  // font units, whatever the font
constexpr double DEGREE = 0.01745329252;
constexpr int TITLE_LINES_MAX = 10;
constexpr size_t TITLE_LINE_MAX = 511;
constexpr size_t DATE_STAMP_MAX = 2047;

// Serves one pass over one text, either measuring or drawing. Script runs next to each other form
// a group: both start at the same point and count once, with the wider run's width.
class text_engine {
public:
    text_engine(int x, int y, double s, int angle, bool measure) : measure_(measure), s_(s) {
        pen_x_ = x, pen_y_ = y;
        // Quarter turns get exact values, since the library's sine of 180 degrees in radians is
        // not quite zero and would make the baseline drift.
        switch (angle) {
        case 0: sin_ = 0, cos_ = 1; break;
        case 90: sin_ = 1, cos_ = 0; break;
        case 180: case -180: sin_ = 0, cos_ = -1; break;
        case -90: sin_ = -1, cos_ = 0; break;
        default: sin_ = std::sin(angle * DEGREE), cos_ = std::cos(angle * DEGREE); break;
        }
        angle_ = angle;
    }

    void run(std::string_view text);
    int half_width() const;

private:
    void ordinary(uint8_t c);
    void close_group();
    void superscript();
    void subscript();
    void tab();
    // False when the glyph's data end the text.
    bool stroke_glyph(int k);
    void glyph_segment(int x1, int y1, int x2, int y2);
    double larger_run() const { return sup_w_ > sub_w_ ? sup_w_ : sub_w_; }

    bool measure_;
    double s_;
    double pen_x_, pen_y_;
    int angle_ = 0;
    double sin_ = 0, cos_ = 1;
    int level_ = 0;
    bool group_open_ = false, both_runs_ = false;
    int first_direction_ = 0;
    int group_x_ = 0, group_y_ = 0;
    double first_end_x_ = 0, first_end_y_ = 0;
    double base_w_ = 0, sup_w_ = 0, sub_w_ = 0;
    bool pending_reset_ = false;
    bool ended_ = false;
    // The stroke walk runs on from glyph to glyph of one call.
    bool pen_up_ = true, want_x_ = true;
    int value_x_ = 0, cur_x_ = 0, cur_y_ = 0;
};

// Consumes the text byte by byte until its end, a NUL or a glyph that ends it. The order of the
// tests matters: font codes come before the range check that would refuse them, and the escape
// test comes before the brackets it protects.
void text_engine::run(std::string_view text) {
    graph_state &r = renderer;
    for (const char ch : text) {
        if (ended_) return;
        const auto c = static_cast<uint8_t>(ch);
        if (c == 0) return;
        // The script widths of a closed group are cleared one byte late; close_group() has already
        // added them to the base width.
        if (pending_reset_) {
            sup_w_ = sub_w_ = 0;
            pending_reset_ = false;
        }
        if (c >= FONT_CODE_FIRST && c < FONT_CODE_FIRST + GRAPH_FONTS) {
            const int k = c - FONT_CODE_FIRST;
            if (r.fonts[k].code == c) {
                // Rescales so that the cell height stays the same in the new font: going from a
                // cell of 20 to one of 40 at scale 2 gives scale 1. This needs the old
                // current_font, so it comes before the assignment.
                s_ = s_ * r.cell_height[r.current_font] / r.cell_height[k];
                r.current_font = k;
            }
            // A code whose slot holds another font is skipped without a trace.
            continue;
        }
        // A second '@' finds the flag set and falls through to ordinary(), so '@@' draws one '@'
        // and '@[' draws a bracket.
        if (c == ESCAPE && !r.text_escape) {
            r.text_escape = 1;
            continue;
        }
        if (c == TAB) {
            tab();
            continue;
        }
        if (!r.text_escape && c == SUPERSCRIPT) {
            superscript();
            continue;
        }
        if (!r.text_escape && c == SUBSCRIPT) {
            subscript();
            continue;
        }
        // ordinary() indexes the glyph tables with c - 32, so what passes here must lie in 32 to
        // 126.
        if (c < 32 || c > 126) graph_raise_error("Non-ASCII character");
        ordinary(c);
    }
}

// Gives half the width, which is what centring needs; right-aligning callers double it. A group
// still open at the end of the text is added here: base 100 with runs of 30 and 50 makes 150 and
// returns 75.
int text_engine::half_width() const {
    double w = base_w_;
    if (both_runs_)
        w += larger_run();
    else if (first_direction_ == 1)
        w += sup_w_;
    else if (first_direction_ == -1)
        w += sub_w_;
    return graph_int(w) >> 1;
}

// Called when an ordinary character arrives, not when the level returns to zero. That delay lets a
// second run join the first: in 'x[2]]3[y' the group opens at '[', passes level 0 between the runs
// and closes only at 'y'.
void text_engine::close_group() {
    if (!group_open_ || level_ != 0) return;
    group_open_ = false;
    if (!measure_) {
        if (both_runs_) {
            const double ex = first_end_x_ - group_x_, ey = first_end_y_ - group_y_;
            const double px = pen_x_ - group_x_, py = pen_y_ - group_y_;
            // Goes on from whichever run ended farther from the group's start. Squared distances
            // make the choice work at any text angle.
            if (ex * ex + ey * ey > px * px + py * py) pen_x_ = first_end_x_, pen_y_ = first_end_y_;
            both_runs_ = false;
        }
        return;
    }
    pending_reset_ = true;
    if (both_runs_)
        base_w_ += larger_run();
    else if (first_direction_ == 1)
        base_w_ += sup_w_;
    else if (first_direction_ == -1)
        base_w_ += sub_w_;
    // Without this reset half_width() would add the closed group a second time.
    first_direction_ = 0;
    both_runs_ = false;
}

void text_engine::ordinary(uint8_t c) {
    graph_state &r = renderer;
    // Must come first, so that a character after a group is measured into the base width or drawn
    // beyond the longer run.
    close_group();
    r.text_escape = 0;
    const int k = c - 32;
    const double a = r.fonts[r.current_font].width[k] * s_;
    if (measure_) {
        (level_ > 0 ? sup_w_ : level_ < 0 ? sub_w_ : base_w_) += a;
        return;
    }
    if (!stroke_glyph(k)) {
        ended_ = true;
        return;
    }
    // The pen advances along the baseline even when the glyph had no strokes, as for a blank or a
    // font without a block.
    pen_x_ += cos_ * a;
    pen_y_ += sin_ * a;
}

void text_engine::tab() {
    const graph_state &r = renderer;
    // Five advances of the blank, which is glyph 0 of the font.
    const double a = 5 * r.fonts[r.current_font].width[0] * s_;
    if (!measure_) {
        pen_x_ += cos_ * a;
        pen_y_ += sin_ * a;
        return;
    }
    (first_direction_ == -1 ? sub_w_ : first_direction_ == 1 ? sup_w_ : base_w_) += a;
}

// Moves one level up, which either starts a raised run or ends a lowered one. Starting shrinks the
// scale, ending restores it, and the pen shifts at right angles to the baseline. The shift that
// ends a subscript is the opposite of the one subscript() made: at scale 1, script_scale 0.5 and
// script_raise 0.6, subscript() computes 0.4 * 22 - 11 = -2.2 and this computes -0.4 * 22 + 11 =
// 2.2, each before graph_int().
void text_engine::superscript() {
    const graph_state &r = renderer;
    const double h = SCRIPT_HEIGHT * s_;
    ++level_;
    if (!group_open_) {
        // Both runs of a group start here, and close_group() measures their lengths from here.
        group_x_ = graph_int(pen_x_), group_y_ = graph_int(pen_y_);
        sup_w_ = 0;
        group_open_ = true;
        first_direction_ = 1;
    } else if (level_ == 1) {
        // A second run starts from the group's start, beside the first.
        first_end_x_ = pen_x_, first_end_y_ = pen_y_;
        pen_x_ = group_x_, pen_y_ = group_y_;
        both_runs_ = true;
        first_direction_ = 1;
        sup_w_ = 0;
    }
    int d;
    if (level_ >= 1) {
        // Nested levels shrink again: with script_scale 0.5 the second level has a quarter of the
        // base scale.
        s_ *= r.script_scale;
        d = graph_int(r.script_raise * h);
    } else {
        // A script_scale of zero has already made the scale zero and cannot be divided out.
        if (r.script_scale != 0) s_ /= r.script_scale;
        d = graph_int((r.script_raise - 1) * SCRIPT_HEIGHT * s_ + h);
    }
    pen_y_ += d * cos_ + 0.5;
    pen_x_ += -(d * sin_ + 0.5);
}

// Moves one level down, the mirror of superscript(): it starts a lowered run or ends a raised one.
// At scale 1 and script_raise 0.6 a superscript goes up 13.2 and this brings it down 13.2, each
// before graph_int().
void text_engine::subscript() {
    const graph_state &r = renderer;
    const double h = SCRIPT_HEIGHT * s_;
    --level_;
    if (!group_open_) {
        group_x_ = graph_int(pen_x_), group_y_ = graph_int(pen_y_);
        sub_w_ = 0;
        group_open_ = true;
        first_direction_ = -1;
    } else if (level_ == -1) {
        // The level is -1 with the group already open, so this run goes beside the one just
        // finished; its end is kept for close_group() to compare.
        first_end_x_ = pen_x_, first_end_y_ = pen_y_;
        pen_x_ = group_x_, pen_y_ = group_y_;
        both_runs_ = true;
    }
    int d;
    if (level_ <= -1) {
        s_ *= r.script_scale;
        d = graph_int((1 - r.script_raise) * h - SCRIPT_HEIGHT * s_);
    } else {
        if (r.script_scale != 0) s_ /= r.script_scale;
        d = graph_int(-(r.script_raise * SCRIPT_HEIGHT * s_));
    }
    pen_y_ += d * cos_;
    pen_x_ += -(d * sin_);
}

// Walks the glyph's bytes as x, y pairs, each coordinate stored as byte minus 65. The first pair
// after a pen-up mark only moves; later pairs draw from the previous point. The bytes '!AAKA' move
// to (0, 0) and draw to (10, 0).
bool text_engine::stroke_glyph(int k) {
    const graph_state &r = renderer;
    const int f = r.current_font;
    const graph_font_slot &slot = r.fonts[f];
    // A glyph ends where the next one starts, so the offset table needs one entry more than there
    // are glyphs.
    const int start = slot.offsets[k], length = int{slot.offsets[k + 1]} - start;
    const uint8_t *block = r.font_blocks[f].get();
    // The loader proved the offsets against the block; a slot without a
    // block (not loaded in this render) has nothing to draw.
    if (length <= 0 || block == nullptr || static_cast<uint64_t>(start + length) > r.font_block_size[f]) return true;
    const uint8_t *data = block + start;
    for (int i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (b == PEN_UP) {
            pen_up_ = true;
            continue;
        }
        // Glyph data must open with the pen-up mark; any other first byte ends the whole text.
        if (i == 0) return false;
        const int v = b - 65;
        if (want_x_) {
            value_x_ = v;
            want_x_ = false;
            continue;
        }
        want_x_ = true;
        if (pen_up_) {
            cur_x_ = value_x_, cur_y_ = v;
            // A repeated point draws nothing.
            pen_up_ = false;
        } else if (value_x_ != cur_x_ || v != cur_y_) {
            glyph_segment(cur_x_, cur_y_, value_x_, v);
            cur_x_ = value_x_, cur_y_ = v;
        }
    }
    return true;
}

// Scales and turns one stroke from font units to device units around the pen, which is first
// brought to whole units so that all strokes of a glyph share one origin.
void text_engine::glyph_segment(int x1, int y1, int x2, int y2) {
    const graph_state &r = renderer;
    const double x0 = graph_int(pen_x_), y0 = graph_int(pen_y_);
    const double s = s_;
    auto point = [&](double u, double v, int *px, int *py) {
        // The quarter turns round in their own ways and do not match the general formula. At 90
        // degrees with x0 = 100, s = 1, u = 0 and v = 10, x comes from 89.5 here but would come
        // from 90.5 there, so merging the cases would move glyphs by a unit.
        switch (angle_) {
        case 0: *px = graph_int(x0 + graph_int(s * u + 0.5)), *py = graph_int(y0 + graph_int(s * v + 0.5)); break;
        case 90: *px = graph_int(x0 - (s * v + 0.5)), *py = graph_int(s * u + 0.5 + y0); break;
        case -90: *px = graph_int(s * v + 0.5 + x0), *py = graph_int(y0 - (s * u + 0.5)); break;
        case 180: case -180: *px = graph_int(x0 - (s * u + 0.5)), *py = graph_int(y0 - (s * v + 0.5)); break;
        default:
            *px = graph_int((cos_ * u - sin_ * v) * s + 0.5 + x0);
            *py = graph_int((cos_ * v + sin_ * u) * s + 0.5 + y0);
            break;
        }
    };
    int a, b, c, d;
    point(x1, y1, &a, &b);
    point(x2, y2, &c, &d);
    // Text in the vertical plane of a 3-D box runs the other way.
    if (angle_ == 90 && r.plane_mode == 2 && !r.plane_swap) a = -a, c = -c;
    graph_line(a, b, c, d);
}

// Strips a thickness prefix and sets the line width it gives.
std::string_view with_thickness(std::string_view text) {
    // The prefix is removed from this function's own copy of the view, so callers must go on with
    // the returned one. A text without a prefix sets width 0.
    tkf_set_line_width(text_thickness_prefix(text));
    return text;
}

}  // namespace

// Returns half the width when measuring and 0 when drawing. Measuring draws nothing but still
// follows font codes and raises the error for characters out of range.
int graph_draw_text(int x, int y, std::string_view text, double s, int angle, int mode) {
    text_engine engine(x, y, s, angle, mode == TEXT_MEASURE);
    engine.run(text);
    return mode == TEXT_MEASURE ? engine.half_width() : 0;
}

void graph_text(int x, int y, std::string_view text, double s, int angle) {
    graph_draw_text(x, y, text, s, angle, TEXT_DRAW);
}

// Returns half the width. The font is put back because a code inside the text may have changed it,
// and the drawing that follows must start from the font its size was chosen for.
int graph_text_width(std::string_view text, double s) {
    const int font = renderer.current_font;
    const int w = graph_draw_text(0, 0, text, s, 0, TEXT_MEASURE);
    renderer.current_font = font;
    return w;
}

// Takes a first byte of 210 or more off the text and returns its distance from 210, so 213 gives
// 3. A text that is empty or starts lower is left as it is and gives 0.
int text_thickness_prefix(std::string_view &text) {
    if (text.empty() || static_cast<uint8_t>(text[0]) < THICKNESS_PREFIX) return 0;
    const int t = static_cast<uint8_t>(text[0]) - THICKNESS_PREFIX;
    text.remove_prefix(1);
    return t;
}

void draw_axis_number(int x, int y, std::string_view text, int angle) {
    graph_set_color(renderer.axes_color2);
    graph_text(x, y, text, renderer.number_size[renderer.current_font], angle);
}

void graph_draw_xlabel(std::string_view text, int color) {
    graph_state &r = renderer;
    graph_set_line_style(1);
    graph_set_color(color);
    // The prefix has to go before the label is measured, as it is not part of the text.
    text = with_thickness(text);
    const double s = r.axis_label_size[r.current_font];
    const int w = graph_text_width(text, s);
    // In 64 bits: a long label is wide.
    int64_t x, y;
    if (r.axes_at_origin && !r.y_log) {
        // Ends the label at the right edge of the axes, 2 * w being its full width; otherwise it
        // is centred. With axes_x 100, axes_w 1000 and w 150, x is 800 here and 450 in the other
        // case.
        x = int64_t{r.axes_x} + r.axes_w - 2 * int64_t{w};
        y = int64_t{r.x_axis_row} - 2 * r.tick_room - r.label_room - r.number_height;
    } else {
        x = int64_t{r.axes_x} + r.axes_w / 2 - w;
        y = r.x_label_row;
    }
    graph_text(graph_clamp(x), graph_clamp(y), text, r.axis_label_size[r.current_font], 0);
    // Back to width 0, so that the label's thickness does not carry over to later lines.
    tkf_set_line_width(0);
}

// The x label turned by 90 degrees: the text runs along y, so the half width now moves y. The
// caller's line style is put back at the end.
void graph_draw_ylabel(std::string_view text, int color) {
    graph_state &r = renderer;
    const int previous = r.line_style;
    graph_set_line_style(1);
    graph_set_color(color);
    text = with_thickness(text);
    const double s = r.axis_label_size[r.current_font];
    const int w = graph_text_width(text, s);
    int64_t x, y;
    if (r.axes_at_origin && !r.x_log) {
        x = int64_t{r.y_axis_column} + 2 * r.tick_room + r.number_height;
        // Ends the label at the top of the axes.
        y = int64_t{r.axes_y} + r.axes_h - 2 * int64_t{w};
    } else {
        x = r.y_label_column;
        y = int64_t{r.axes_y} + r.axes_h / 2 - w;
    }
    graph_text(graph_clamp(x), graph_clamp(y), text, r.axis_label_size[r.current_font], 90);
    tkf_set_line_width(0);
    r.line_style = previous;
}

void graph_draw_title(std::string_view text, int color) {
    graph_state &r = renderer;
    graph_set_line_style(1);
    graph_set_window(0);
    graph_set_color(color);
    std::string_view lines[TITLE_LINES_MAX];
    int n = 0;
    for (size_t start = 0; n < TITLE_LINES_MAX;) {
        // A line feed at the very end makes an empty last line, which takes up height like the
        // others.
        const size_t end = text.find('\n', start);
        lines[n++] = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end == std::string_view::npos) break;
        start = end + 1;
        // Reached when a line feed follows the tenth line; the loop condition then stops the
        // split.
        if (n == TITLE_LINES_MAX) grapherr_log("Title of more than %d lines: the rest is left out", TITLE_LINES_MAX);
    }
    const int h = r.title_line_height, g = r.title_gap;
    // Starts one step above the first line, as the loop below steps down before it draws. With two
    // lines, h = 40 and g = 10 the start is 120 above the axes and the number overhang, and the
    // lines land at 70 and 20. The last line thus stays 2 * g up however many there are.
    int y = graph_int(static_cast<double>(r.y_number_overhang) + static_cast<double>(n) * (h + g) + 2.0 * g +
                      r.axes_h + r.axes_y);
    for (int i = 0; i < n; ++i) {
        std::string_view line = lines[i];
        if (line.size() > TITLE_LINE_MAX) {
            grapherr_log("Title line %d longer than %zu bytes: cut", i + 1, TITLE_LINE_MAX);
            line = line.substr(0, TITLE_LINE_MAX);
        }
        line = with_thickness(line);
        // The size is looked up for each line anew, because a font code drawn in the line before
        // leaves current_font changed.
        const int w = graph_text_width(line, r.title_size[r.current_font]);
        y -= h + g;
        graph_text(graph_clamp(int64_t{r.axes_x} + r.axes_w / 2 - w), y, line, r.title_size[r.current_font], 0);
    }
    tkf_set_line_width(0);
}

void graph_draw_date_stamp(std::string_view text) {
    graph_state &r = renderer;
    // An empty text means no stamp at all, not a bare date.
    if (text.empty()) return;
    graph_set_line_style(1);
    ++r.stroke_counter;
    if (static_cast<uint8_t>(text[0]) > 200) {
        // The font is chosen before the size is worked out below, since that divides by the cell
        // height of the current font.
        r.current_font = font_slot_of_code(static_cast<uint8_t>(text[0]));
        text.remove_prefix(1);
    }
    // The C library's asctime form, without its line feed.
    char when[64];
    plat_local_time_format(when, sizeof when, "%a %b %e %H:%M:%S %Y");
    std::string stamp(text);
    stamp += when;
    if (stamp.size() > DATE_STAMP_MAX) {
        grapherr_log("Date stamp longer than %zu bytes: cut", DATE_STAMP_MAX);
        // The time comes last and is therefore what a cut removes first.
        stamp.resize(DATE_STAMP_MAX);
    }
    graph_text(r.date_x, r.date_y, stamp, 34 * r.frame_sy / r.cell_height[r.current_font], 0);
}

// Each row of the table is seven numbers: x, y, height, angle, kind of position, colour and
// thickness. Kind 1 places the text in data units and kind 2 in inches of the frame; any other
// kind draws nothing, yet still uses up its text.
void graph_draw_messages(std::string_view texts, int count, const double *table) {
    graph_state &r = renderer;
    graph_set_window(0);
    graph_set_line_style(1);
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const double *row = table + static_cast<size_t>(i) * 7;
        graph_set_color(graph_int(row[5]));
        tkf_set_line_width(graph_int(row[6]));
        const double s = inches_to_device(r.frame_scale * row[2]) / static_cast<double>(r.cell_height[r.current_font]);
        // Texts are NUL-separated; a row past the last text gets an empty one.
        std::string_view text;
        if (at < texts.size()) {
            // For the texts 'A' and 'B' with a NUL between them and three rows, the rows get 'A',
            // 'B' and an empty text.
            const size_t nul = texts.find('\0', at);
            text = texts.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at);
            at = nul == std::string_view::npos ? texts.size() : nul + 1;
        }
        int kind = graph_int(row[4]);
        // These two graph kinds place their messages by the frame, whatever the row says.
        if (r.graph_kind == 7 || r.graph_kind == 8) kind = 2;
        const int previous = r.line_style;
        r.line_style = 1;
        if (kind == 1) {
            double x = row[0], y = row[1];
            // On a logarithmic axis the limits are compared with the base-10 logarithm. With
            // limits 0 and 3, axes_w 900 and axes_x 100, x = 100 becomes 2 and lands at 700. Zero
            // has no logarithm and is left as it is.
            if (r.x_log && x != 0) x = std::log10(x);
            if (r.y_log && y != 0) y = std::log10(y);
            graph_text(graph_int((x - r.x_min) / (r.x_max - r.x_min) * r.axes_w + r.axes_x + 0.5),
                       graph_int((y - r.y_min) / (r.y_max - r.y_min) * r.axes_h + r.axes_y + 0.5), text, s,
                       graph_int(row[3]));
        } else if (kind == 2) {
            graph_text(inches_to_frame_x(row[0]), inches_to_frame_y(row[1]), text, s, graph_int(row[3]));
        }
        r.line_style = previous;
    }
    tkf_set_line_width(0);
}

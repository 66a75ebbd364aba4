// Line styles and the user's line types, the style stack, plot symbols from
// the symbol table, arrow heads and the solid key fill of the legends.
#include <algorithm>

#include "kernel/graphics/graphics.h"

namespace {

// Draws the small marks of a graph as runs of graph_line() calls, taking sizes, positions and
// stroke tables from the shared renderer, which must be set up before a call. Symbols and key
// fills are drawn in line style 1 and put the caller's style back afterwards, by a scope object or
// by the style stack. Offsets within them are added in 64 bits and held at the int limits, so a
// far-off position cannot overflow.
int offset(int base, int delta) {
    const int64_t v = int64_t{base} + delta;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

// Keeps the current line style for the life of the object.
class saved_line_style {
public:
    saved_line_style() : style_(renderer.line_style) {}
    ~saved_line_style() { renderer.line_style = style_; }
    // A copy would restore the style a second time, at some later moment.
    saved_line_style(const saved_line_style &) = delete;
    saved_line_style &operator=(const saved_line_style &) = delete;

private:
    int style_;
};

}  // namespace

// A value outside 1 to 6 becomes style 1 without an error, unlike in graph_set_line_type().
void graph_set_line_style(int style) { renderer.line_style = style >= 1 && style <= 6 ? style : 1; }

void graph_set_line_type(int type) {
    // Entry 0 is a filler so that the type indexes directly: type 1 gives style 2, type 6 gives
    // style 1.
    static constexpr int style_of_type[7] = {0, 2, 5, 3, 6, 4, 1};
    if (type < 1 || type > 6) graph_raise_error("Invalid line type.");
    renderer.line_style = style_of_type[type];
}

void style_push(int value) {
    graph_state &r = renderer;
    if (r.style_top >= STYLE_STACK_SIZE) graph_raise_error("Too many temporary storages.");
    // style_top counts the stored values and so is the next free slot; style_pop() steps back
    // before it reads.
    r.style_stack[r.style_top++] = value;
}

int style_pop() {
    graph_state &r = renderer;
    if (r.style_top <= 0) graph_raise_error("Not enough temporary storages to return.");
    return r.style_stack[--r.style_top];
}

void set_symbol_number(int n) { renderer.symbol_number = n; }

void set_symbol_size(double size) { renderer.symbol_size = size; }

void graph_draw_symbol(int x, int y) {
    graph_state &r = renderer;
    int n = r.symbol_number;
    if (n < 0) graph_raise_error("Invalid symbol number");
    saved_line_style saved;
    r.line_style = 1;
    // Numbers past 13 wrap onto 1 to 13: 14 becomes 1, 26 becomes 13. Zero stays zero.
    if (n > 13) n = (n - 1) % 13 + 1;
    const double size = r.symbol_size / 5 * r.frame_scale;
    // Filled symbols 7 to 13 share the records of 0 to 6; symbol 9 is record 2 with its fill
    // strokes added.
    const int8_t *record = r.symbols[n < 7 ? n : n - 7];
    const int outlines = std::clamp<int>(record[0], 0, SYMBOL_OUTLINES_MAX);
    const int fills = std::clamp<int>(record[1], 0, SYMBOL_FILLS_MAX);
    for (int k = 0; k < outlines; ++k) {
        const int8_t *d = record + 2 + 4 * k;
        graph_line(offset(x, graph_int(d[0] * size)), offset(y, graph_int(d[1] * size)),
                   offset(x, graph_int(d[2] * size)), offset(y, graph_int(d[3] * size)));
    }
    // Marks the centre with a one-unit line, for open and filled symbols alike.
    graph_line(x, y, offset(x, 1), y);
    if (n < 7) return;
    // Small symbols take every second fill stroke; strokes after the first
    // are doubled one unit higher on large ones.
    const int step = size <= 0.5 ? 2 : 1;
    const bool doubled = size > 1.01 && n != 10 && n != 13;
    for (int k = 0; k < fills; k += step) {
        // Fill strokes start at byte 82 whatever the number of outlines; both kinds are four
        // signed bytes, x and y of the two ends.
        const int8_t *d = record + 82 + 4 * k;
        const int x1 = offset(x, graph_round(d[0] * size)), y1 = offset(y, graph_round(d[1] * size));
        const int x2 = offset(x, graph_round(d[2] * size)), y2 = offset(y, graph_round(d[3] * size));
        graph_line(x1, y1, x2, y2);
        if (k > 0 && doubled) graph_line(x1, offset(y1, 1), x2, offset(y2, 1));
    }
}

// Takes a position in data units. Numbers above 13 are refused here, though graph_draw_symbol()
// would wrap them, and the number stays set in the renderer after the call.
void draw_data_symbol(double x, double y, int n) {
    if (n > 13 || n < 0) graph_raise_error("Invalid symbol number");
    renderer.symbol_number = n;
    saved_line_style saved;
    renderer.line_style = 1;
    graph_draw_symbol(data_to_device_x(x), data_to_device_y(y));
}

void draw_arrow_head(int at_end, int kind) {
    const graph_state &r = renderer;
    const double tx = at_end ? r.arrow_ex : r.arrow_sx, ty = at_end ? r.arrow_ey : r.arrow_sy;
    // The head's length vector is reversed at the start, so both heads point outward. With tip
    // (100, 50), length (10, 0) and half width (0, 4) the end head has corners (90, 54) and (90,
    // 46), the start head (110, 54) and (110, 46).
    const double hx = at_end ? r.arrow_hx : -r.arrow_hx, hy = at_end ? r.arrow_hy : -r.arrow_hy;
    const int x = graph_int(tx), y = graph_int(ty);
    const int b1x = graph_int(tx - hx + r.arrow_px), b1y = graph_int(ty - hy + r.arrow_py);
    const int b2x = graph_int(tx - hx - r.arrow_px), b2y = graph_int(ty - hy - r.arrow_py);
    graph_line(x, y, b1x, b1y);
    graph_line(x, y, b2x, b2y);
    // Kind 2 leaves the base open.
    if (kind != 2) graph_line(b1x, b1y, b2x, b2y);
}

void fill_key_solid(int x1, int y1, int x2, int y2, int color) {
    style_push(renderer.line_style);
    graph_set_line_style(1);
    graph_set_color(color);
    // Lines beyond the page would all be clipped away.
    const int from = offset(std::max(x1, -2), 1), to = offset(std::min(x2, PAGE_LONG + 2), -1);
    // The edge columns are left alone: x1 = 10 and x2 = 14 fill 11, 12 and 13. Edges less than two
    // apart fill nothing.
    for (int x = from; x <= to; ++x) graph_line(x, y1, x, y2);
    // Assigned directly, because graph_set_line_style() would turn a stored value outside 1 to 6
    // into 1.
    renderer.line_style = style_pop();
}

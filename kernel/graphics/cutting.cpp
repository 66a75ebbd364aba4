// Line cutting inside the line path: exclusion rectangles (page units,
// before rotation and clipping), the unit-step walk with its dash patterns,
// and floating-horizon masking of 3-D surfaces.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kernel/graphics/graphics.h"

namespace {

// Splits lines around exclusion rectangles and walks segments one unit at a time.
// cut_by_rectangles keeps a work list of pieces in renderer, cuts it at one rectangle after
// another and hands what is left to device_segment. That function comes back to walk_segment for
// dashed and horizon-masked lines. The walk either feeds horizon_point, which writes vectors
// itself, or dash_step, which records pen changes for the caller to draw. The dash step and the
// walk's last point stay in renderer between segments and are tied to stroke_counter.
constexpr uint8_t GS = 0x1D;

// The crossing of the lines through a1-a2 and b1-b2; a zero x difference
// has already become 1e-7. False for parallel lines.
bool intersect(double ax1, double ay1, double ax2, double ay2, double bx1, double by1, double bx2, double by2,
               double *x, double *y) {
    const double ma = (ay2 - ay1) / (ax2 - ax1), mb = (by2 - by1) / (bx2 - bx1);
    if (ma == mb) return false;
    *x = (by1 - mb * bx1 - (ay1 - ma * ax1)) / (ma - mb);
    *y = ay1 + ma * (*x - ax1);
    // A rectangle of zero width gives its horizontal edges the slope 0/0, which compares unequal
    // to every slope and so passes the parallel test; the resulting NaN is stopped here.
    return std::isfinite(*x) && std::isfinite(*y);
}

// Later pieces move down one place, so index i then names the next piece and a loop over the list
// must not advance after a removal.
void remove_piece(int i) {
    graph_state &r = renderer;
    std::copy(r.pieces + i + 1, r.pieces + r.piece_count, r.pieces + i);
    --r.piece_count;
}

void append_piece(int x1, int y1, int x2, int y2) {
    graph_state &r = renderer;
    // With the list full, the new piece is left out and that part of the line is not drawn.
    if (r.piece_count < PIECES_MAX) r.pieces[r.piece_count++] = {x1, y1, x2, y2};
}

// Cuts piece i at the rectangle's edges; true when it was replaced.
bool cut_piece(int i, const graph_rect &rect) {
    // This is a copy because remove_piece overwrites slot i while the remaining edges still have
    // to be tested against the original line.
    const graph_piece p = renderer.pieces[i];
    const double left = rect.x, bottom = rect.y;
    const double right = static_cast<double>(rect.x) + rect.w, top = static_cast<double>(rect.y) + rect.h;
    // A vertical line's second x moves by 1e-7, for the piece and the edges.
    const double tiny = 1e-7;
    const double edges[4][4] = {{left, bottom, left + tiny, top},
                                {left, bottom, right, bottom},
                                {right, bottom, right + tiny, top},
                                {left, top, right, top}};
    const double px1 = p.x1, py1 = p.y1, py2 = p.y2;
    const double px2 = p.x1 == p.x2 ? px1 + tiny : p.x2;
    bool replaced = false;
    // Testing each edge against the whole original piece lets a line right through leave two
    // parts. With a rectangle at (100, 100) sized 50 by 50, the piece (0, 120)-(200, 120) leaves
    // (0, 120)-(100, 120) at the left edge and (150, 120)-(200, 120) at the right one; the
    // horizontal edges are parallel to it and give nothing.
    for (int e = 0; e < 4; ++e) {
        double cx, cy;
        if (!intersect(px1, py1, px2, py2, edges[e][0], edges[e][1], edges[e][2], edges[e][3], &cx, &cy))
            continue;
        // intersect treats both lines as endless, so the crossing must be shown to lie on the
        // piece here and, once rounded, on the edge below.
        if (!(std::min(px1, px2) <= cx && cx <= std::max(px1, px2) && std::min(py1, py2) <= cy &&
              cy <= std::max(py1, py2)))
            continue;
        const int rx = graph_round(cx), ry = graph_round(cy);
        const bool vertical = e == 0 || e == 2;
        if (vertical ? !(rx == edges[e][0] && bottom <= ry && ry <= top)
                     : !(ry == edges[e][1] && left <= rx && rx <= right))
            continue;
        if (!replaced) {
            remove_piece(i);
            replaced = true;
        }
        // The part of the piece on the outer side of that edge.
        switch (e) {
        case 0: p.x1 >= rx ? append_piece(rx, ry, p.x2, p.y2) : append_piece(p.x1, p.y1, rx, ry); break;
        case 1: p.y1 >= ry ? append_piece(rx, ry, p.x2, p.y2) : append_piece(p.x1, p.y1, rx, ry); break;
        case 2: p.x1 >= rx ? append_piece(p.x1, p.y1, rx, ry) : append_piece(rx, ry, p.x2, p.y2); break;
        case 3: p.y1 >= ry ? append_piece(p.x1, p.y1, rx, ry) : append_piece(rx, ry, p.x2, p.y2); break;
        }
    }
    // False means the list is unchanged, so the caller must step past the piece or it would try
    // the same one for ever.
    return replaced;
}

// Page (x, y) to device units and back, for the horizon walk.
void page_to_device(int &x, int &y) {
    if (!renderer.rotated) return;
    const int page_x = x;
    x = y;
    y = PAGE_SHORT - page_x;
}

// Exact inverse of page_to_device; walk_segment needs it because the horizon arrays are indexed by
// page x.
void device_to_page(int &x, int &y) {
    if (!renderer.rotated) return;
    const int device_y = y;
    y = x;
    x = PAGE_SHORT - device_y;
}

void put_page_vector(int x, int y) {
    page_to_device(x, y);
    tkf_put_vector(x, y);
}

// One point of a masked walk.
void horizon_point(int x, int y) {
    graph_state &r = renderer;
    // Columns outside the horizon arrays count as visible and record nothing.
    const bool indexed = r.horizon_upper != nullptr && r.horizon_lower != nullptr && x >= 0 && x < r.horizon_size;
    const int upper = indexed ? r.horizon_upper[x] : 0, lower = indexed ? r.horizon_lower[x] : 0;
    // The test is strict: with horizons at 100 and 300, a point at 200 is hidden, while one at 300
    // is still drawn.
    const bool hidden = indexed && lower < y && y < upper;
    if (hidden && r.horizon_pen == 0) {
        // A vertical step in the same column only raises the horizons.
        if (r.horizon_frozen != 0 || x != r.walk_x) {
            // The line is finished at the last point walked, since the current one is already
            // hidden. horizon_pen is 0 while drawing and 1 while hidden.
            put_page_vector(r.walk_x, r.walk_y);
            r.horizon_pen = 1;
        }
    } else if (!hidden && r.horizon_pen == 1) {
        tkf_put_byte(GS);
        put_page_vector(x, y);
        r.horizon_pen = 0;
    }
    if (indexed && r.horizon_frozen == 0) {
        r.horizon_upper[x] = std::max(upper, y);
        r.horizon_lower[x] = std::min(lower, y);
    }
    r.walk_x = x;
    r.walk_y = y;
}

void record_toggle(int x, int y, int *count) {
    graph_state &r = renderer;
    if (*count >= TOGGLES_MAX) graph_raise_error("Too many dotted/dashed line segments, use a different line type.");
    r.toggle_x[*count] = static_cast<int16_t>(x);
    r.toggle_y[*count] = static_cast<int16_t>(y);
    ++*count;
}

}  // namespace

// (x, y) is the left bottom corner in page units; cut_piece adds w and h to reach the right and
// top edges.
void add_rectangle(int x, int y, int w, int h) {
    graph_state &r = renderer;
    if (r.rect_count >= RECTANGLES_MAX)
        graph_raise_errorf("Too many exclusion rectangles (at most %d)", RECTANGLES_MAX);
    r.rects[r.rect_count++] = {x, y, w, h};
}

void add_user_rectangles(const graph_settings &s) {
    const int count = graph_int_setting(s, GS_exclusion_rectangle_count);
    const double *rows = graph_table(s, GS_exclusion_rectangles, count, 5);
    for (int i = 0; i < count; ++i) {
        const double *row = rows + static_cast<size_t>(i) * 5;
        // A row holds width, height, x and y in that order, while add_rectangle wants the corner
        // first; the fifth value is not read.
        add_rectangle(inches_to_device(row[2]), inches_to_device(row[3]), inches_to_device(row[0]),
                      inches_to_device(row[1]));
    }
}

void cut_by_rectangles(int x1, int y1, int x2, int y2) {
    graph_state &r = renderer;
    r.cut_flag = 0;
    if (r.rect_count == 0) {
        device_segment(x1, y1, x2, y2);
        return;
    }
    r.pieces[0] = {x1, y1, x2, y2};
    r.piece_count = 1;
    // Legend mode 2 leaves out the first rectangle of the list, so lines drawn in that mode may
    // lie inside it.
    for (int k = r.legend_mode == 2 ? 1 : 0; k < r.rect_count; ++k) {
        const graph_rect rect = r.rects[k];
        // The sums are 64-bit because x + w could overflow an int.
        const int64_t right = int64_t{rect.x} + rect.w, top = int64_t{rect.y} + rect.h;
        for (int i = 0; i < r.piece_count;) {
            const graph_piece p = r.pieces[i];
            // Strict comparisons let a line run along an edge uncut. They also end the loop: a
            // part that stops on the edge no longer meets the rectangle when its turn comes.
            const bool meets = std::max(p.x1, p.x2) > rect.x && std::min(p.x1, p.x2) < right &&
                               std::max(p.y1, p.y2) > rect.y && std::min(p.y1, p.y2) < top;
            if (!meets) {
                ++i;
                continue;
            }
            r.cut_flag = 1;
            const bool wholly_inside = std::min(p.x1, p.x2) >= rect.x && std::max(p.x1, p.x2) <= right &&
                                       std::min(p.y1, p.y2) >= rect.y && std::max(p.y1, p.y2) <= top;
            if (wholly_inside) {
                remove_piece(i);
                continue;
            }
            if (!cut_piece(i, rect)) ++i;
        }
    }
    // Drawn from a copy: drawing may not change the list, but stays safe if it did.
    const int n = std::clamp(r.piece_count, 0, PIECES_MAX);
    graph_piece pieces[PIECES_MAX];
    std::copy(r.pieces, r.pieces + n, pieces);
    // Parts keep the line's direction but not their order along it: a line running right to left
    // yields its far part first.
    for (int i = 0; i < n; ++i) device_segment(pieces[i].x1, pieces[i].y1, pieces[i].x2, pieces[i].y2);
}

int walk_segment(int x1, int y1, int x2, int y2) {
    graph_state &r = renderer;
    int count = 0;
    const bool horizon = r.horizon_mode != 0;
    if (horizon) {
        device_to_page(x1, y1);
        device_to_page(x2, y2);
        // A segment continues the walk if it starts where the last one ended within the same
        // stroke; otherwise the pen goes up, so the first visible point begins with a move.
        const bool continues = x1 == r.walk_x && y1 == r.walk_y && r.stroke_counter == r.walk_stroke;
        if (!continues) {
            r.horizon_pen = 1;
            r.walk_stroke = r.stroke_counter;
            if (r.horizon_mode == 2) {
                tkf_put_byte(GS);
                put_page_vector(x1, y1);
            }
        }
    }
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    if (dx + dy == 0) return 0;
    const bool x_major = dx >= dy;
    const int major = x_major ? dx : dy, minor = x_major ? dy : dx;
    const int sx = x2 > x1 ? 1 : -1, sy = y2 > y1 ? 1 : -1;
    int64_t error = 2 * int64_t{minor};
    // Counts unit steps on both axes, a diagonal step using two. From (0, 0) to (8, 2) it starts
    // at 10 and error at 4; the walk goes diagonally at steps 1 and 5, straight at the other six,
    // and ends at (8, 2) with nothing remaining.
    int remaining = dx + dy;
    int x = x1, y = y1;
    while (remaining > 0) {
        if (r.horizon_mode == 1) horizon_point(x, y);
        error += 2 * int64_t{minor};
        // Neither coordinate steps past its end.
        if (error < major) {
            if (x_major ? x != x2 : y != y2) x_major ? x += sx : y += sy;
            remaining -= 1;
        } else {
            if (x != x2) x += sx;
            if (y != y2) y += sy;
            error -= 2 * int64_t{major};
            remaining -= 2;
        }
        if (!horizon && r.line_style != 1) dash_step(x, y, &count);
    }
    // horizon_point sees each point before the step, so the end point is not tested and an open
    // line still has to be carried to it. Mode 2 draws straight from start to end without masking.
    if (r.horizon_mode == 2 || (r.horizon_mode == 1 && r.horizon_pen == 0)) {
        put_page_vector(x2, y2);
        r.walk_x = x2;
        r.walk_y = y2;
    }
    return count;
}

void dash_step(int x, int y, int *count) {
    graph_state &r = renderer;
    // The thresholds are worked out once per stroke; within a stroke the step count carries on, so
    // the pattern runs unbroken round corners.
    if (r.stroke_counter != r.dash_stroke) {
        static constexpr int patterns[5][4] = {
            {81, 161, 241, 321}, {41, 81, 121, 161}, {1, 40, 120, 159}, {1, 41, 41, 81}, {1, 21, 21, 41}};
        static constexpr int lower_bounds[4] = {1, 3, 3, 5};
        if (r.line_style >= 2 && r.line_style <= 6)
            for (int i = 0; i < 4; ++i)
                r.dash_t[i] = std::max(lower_bounds[i], graph_int(patterns[r.line_style - 2][i] * r.dash_scale));
        r.dash_step_count = 0;
        r.dash_stroke = r.stroke_counter;
    }
    const int step = ++r.dash_step_count;
    if (step == r.dash_t[0]) record_toggle(x, y, count);
    // Thresholds may be equal, so these are separate tests. Pattern {1, 41, 41, 81} toggles twice
    // at step 41, which makes a dot.
    if (step == r.dash_t[1]) record_toggle(x, y, count);
    if (step == r.dash_t[2]) record_toggle(x, y, count);
    if (step == r.dash_t[3]) {
        record_toggle(x, y, count);
        r.dash_step_count = 0;
        // A pattern that toggles at step 1 shares that step with the end of the previous cycle, so
        // its first toggle is recorded here and counting resumes from 1.
        if (r.dash_t[0] == 1) {
            record_toggle(x, y, count);
            r.dash_step_count = 1;
        }
    }
}

void dash_separate_dots(int count) {
    graph_state &r = renderer;
    if (r.thickness <= 0 || count <= 1) return;
    // Moves the second of two equal toggles one unit right, so (100, 50), (100, 50) becomes (100,
    // 50), (101, 50) and the dot gains some length.
    for (int i = 1; i < count; ++i)
        if (r.toggle_x[i] == r.toggle_x[i - 1] && r.toggle_y[i] == r.toggle_y[i - 1]) ++r.toggle_x[i];
}

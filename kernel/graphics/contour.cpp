// The contour graph (type 3): levels, the cells each level crosses, the
// lines traced through them, their colours and labels, and the colour key
// that contour and surface graphs share.
//
// The grid is cut into cells of 2 x 2 intervals (3 x 3 nodes), so it needs
// an odd number of at least 3 columns and rows. Heights and levels are
// scaled once to ints so that the tracing compares them exactly. A level
// crosses a cell side where the parabola through the side's three nodes
// meets it; a line is traced from cell to cell through those crossings, or
// through nodes that lie on the level, starting from the grid's border
// first and then from the cells left inside.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/graphics/graphics.h"

namespace {

constexpr int LABEL_MAX = 31;
constexpr int64_t SCALED_TOP = 64000;   // heights far above the levels, and missing ones
constexpr double SCALED_SPAN = 56000;   // the levels' span
constexpr double SCALED_BASE = 4000;    // where the lowest level lies
constexpr double MARGIN = 0.07;         // of the span, beyond which heights are clamped

// Work blocks of renderer.contour_work.
enum { W_COLUMNS, W_ROWS, W_LINE_X, W_LINE_Y, W_HEIGHTS, W_MARKS };

// Cell marks.
enum : int { UNCROSSED = 0, TRACED = 1, CROSSED = 2 };

// Entry codes: the side (0 bottom, 1 right, 2 top, 3 left) or, from 10,
// the corner (0 bottom-left, 1 bottom-right, 2 top-right, 3 top-left) the
// line came in through.
constexpr int NO_ENTRY = -1, CORNER = 10;

// The side pass of the current cell.
struct cell_sides {
    int count[4];      // crossings per side
    int at[4][2];      // their page positions, smaller first
    bool corner[4];    // node on the level
    int corners;       // how many
};

struct contour_state {
    int nx = 0, ny = 0;
    int cols = 0, rows = 0;          // cells per row, cell rows
    const double *z = nullptr;
    int *col_x = nullptr, *row_y = nullptr;
    int off_x = 0, off_y = 0;
    int spacing_x = 0, spacing_y = 0;
    int *heights = nullptr;          // scaled, row by row
    int *marks = nullptr;            // per cell
    // Tracing of the current level.
    double scale = 0;                // scaled units per height unit
    int level = 0;                   // scaled
    bool tracing = false;
    int f = 0, g = 0;                // current cell
    int entry = NO_ENTRY;
    cell_sides sides{};
    int scan[4] = {};                // bottom row, left column, top row, right column
    int64_t interior = 0;
    int64_t last_start = -1;
    int repeat = 0;
    int64_t steps = 0;               // of the current line, against runaway loops
    // The line being collected.
    int *line_x = nullptr, *line_y = nullptr;
    int64_t capacity = 0, count = 0;
    // Level colour and label.
    const double *styles = nullptr;
    int style_count = 0;
    int color = 0;
    bool labelled = false;
    char label[LABEL_MAX + 1] = {};
    double best = 1000.0;
    int64_t label_index = 0;
    double straight[2] = {};
};
contour_state cs;

graph_block &work(int i) { return renderer.contour_work[i]; }

void *alloc_block(int i, uint64_t count, uint64_t size, const char *message) {
    if (count != 0 && size > UINT64_MAX / count) graph_raise_error(message);
    work(i) = zeroed_alloc(count * size);
    if (!work(i)) graph_raise_error(message);
    return work(i).get();
}

int node(int row, int col) { return cs.heights[static_cast<size_t>(row) * cs.nx + col]; }
int &mark(int f, int g) { return cs.marks[static_cast<size_t>(f) * cs.cols + g]; }
bool inside(int f, int g) { return f >= 0 && f < cs.rows && g >= 0 && g < cs.cols; }

// ---------------------------------------------------------------------------
// Cell marking: a cell is crossed when its nine nodes lie on both sides of
// the level, or when nodes on the level make a whole line of three.
void mark_cells(int v) {
    for (int f = 0; f < cs.rows; ++f)
        for (int g = 0; g < cs.cols; ++g) {
            bool above = false, below = false, on[3][3];
            int equal = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    const int h = node(2 * f + i, 2 * g + j);
                    above |= h > v;
                    below |= h < v;
                    on[i][j] = h == v;
                    equal += on[i][j];
                }
            int m = UNCROSSED;
            if (above && below) {
                m = CROSSED;
            } else if (equal >= 3) {
                auto row = [&](int i) { return on[i][0] && on[i][1] && on[i][2]; };
                auto column = [&](int j) { return on[0][j] && on[1][j] && on[2][j]; };
                const bool line = column(0) || row(0) || (on[0][0] && on[1][1] && on[2][2]) ||
                                  (on[2][0] && on[1][1] && on[0][2]) || row(1) || column(1) ||
                                  (column(2) && g == cs.cols - 1) || (row(2) && f == cs.rows - 1);
                if (line) m = CROSSED;
            }
            mark(f, g) = m;
        }
}

// ---------------------------------------------------------------------------
// Side pass of cell (f, g): the crossings of each side on the parabola
// through its three nodes, and the nodes on the level. False when the cell
// cannot be traced (fewer than two ways through it, or more than two level
// corners).
bool side_pass(int f, int g, int v, cell_sides &c) {
    const int r0 = 2 * f, c0 = 2 * g;
    // Start, middle and end nodes; the middle's page position and spacing.
    struct side_nodes { int t, o, m, a, b; };
    const side_nodes sides[4] = {
        {node(r0, c0), node(r0, c0 + 1), node(r0, c0 + 2), cs.col_x[c0 + 1], cs.spacing_x},
        {node(r0, c0 + 2), node(r0 + 1, c0 + 2), node(r0 + 2, c0 + 2), cs.row_y[r0 + 1], cs.spacing_y},
        {node(r0 + 2, c0), node(r0 + 2, c0 + 1), node(r0 + 2, c0 + 2), cs.col_x[c0 + 1], cs.spacing_x},
        {node(r0, c0), node(r0 + 1, c0), node(r0 + 2, c0), cs.row_y[r0 + 1], cs.spacing_y},
    };
    c.corners = 0;
    int t_sum = 0;
    for (int k = 0; k < 4; ++k) {
        const side_nodes &s = sides[k];
        c.count[k] = 0;
        c.corner[k] = (k < 2 ? s.t : s.m) == v;
        c.corners += c.corner[k];
        const double t = s.t, o = s.o, m = s.m, a = s.a, b = s.b, lv = v;
        auto add = [&](double p) { c.at[k][c.count[k]++] = graph_int(p + 0.5); };
        if (2 * o == t + m) {
            if (!c.corner[k] && std::fabs(lv - o) < std::fabs(m - o)) add(2 * b * (lv - o) / (m - t) + a);
        } else {
            const double d = m + t - 2 * o, half = (m - t) / 2, q = half * half - 2 * d * (o - lv);
            if (q == 0) {
                if (std::fabs(half) < std::fabs(d)) add(a - b * half / d), add(a - b * half / d);
            } else if (q > 0) {
                const double r = std::sqrt(q);
                if (std::fabs(r + half) < std::fabs(d)) add(a - b * (r + half) / d);
                if (std::fabs(half - r) < std::fabs(d)) add(a - b * (half - r) / d);
                if (c.count[k] == 2 && c.at[k][1] < c.at[k][0]) std::swap(c.at[k][0], c.at[k][1]);
            }
        }
        t_sum += c.count[k] + c.corners;
    }
    return t_sum >= 2 && c.corners <= 2;
}

// Page positions of the current cell's corners and side crossings.
int corner_x(int k) { return cs.col_x[2 * cs.g + (k == 1 || k == 2 ? 2 : 0)]; }
int corner_y(int k) { return cs.row_y[2 * cs.f + (k >= 2 ? 2 : 0)]; }
int side_x(int k, int i) { return k == 0 || k == 2 ? cs.sides.at[k][i] : cs.col_x[2 * cs.g + (k == 1 ? 2 : 0)]; }
int side_y(int k, int i) { return k == 1 || k == 3 ? cs.sides.at[k][i] : cs.row_y[2 * cs.f + (k == 2 ? 2 : 0)]; }

// More than 100 units inside the grid's border: where labels may stand.
bool in_label_area(int64_t i) {
    return cs.line_x[i] > cs.col_x[0] + 100 && cs.line_x[i] < cs.col_x[cs.nx - 1] - 100 &&
           cs.line_y[i] > cs.row_y[0] + 100 && cs.line_y[i] < cs.row_y[cs.ny - 1] - 100;
}

void add_point(int x, int y) {
    if (cs.count == cs.capacity) {
        // A line longer than its arrays grows them.
        const int64_t capacity = cs.capacity * 2;
        graph_block nx = zeroed_alloc(static_cast<uint64_t>(capacity) * sizeof(int));
        graph_block ny = zeroed_alloc(static_cast<uint64_t>(capacity) * sizeof(int));
        if (!nx) graph_raise_error("Out of memory for temporary Xc array.");
        if (!ny) graph_raise_error("Out of memory for temporary Yc array.");
        std::memcpy(nx.get(), cs.line_x, static_cast<size_t>(cs.count) * sizeof(int));
        std::memcpy(ny.get(), cs.line_y, static_cast<size_t>(cs.count) * sizeof(int));
        work(W_LINE_X) = std::move(nx);
        work(W_LINE_Y) = std::move(ny);
        cs.line_x = reinterpret_cast<int *>(work(W_LINE_X).get());
        cs.line_y = reinterpret_cast<int *>(work(W_LINE_Y).get());
        cs.capacity = capacity;
    }
    cs.line_x[cs.count] = x;
    cs.line_y[cs.count] = y;
    ++cs.count;
}

// For a labelled line of more than four points: keeps the straightest
// place so far for the label; true when the line has come back to the
// point four places before its newest.
bool closed_check() {
    const int64_t n = cs.count;
    const double ax = cs.line_x[n - 5], ay = cs.line_y[n - 5], mx = cs.line_x[n - 3], my = cs.line_y[n - 3];
    const double dx = cs.line_x[n - 1] - ax, dy = cs.line_y[n - 1] - ay;
    if (dx == 0 && dy == 0) return true;
    // Zero when the middle point lies halfway along a straight stretch.
    const double s = std::fabs((my - ay) * dx + (mx - ax) * dy - dy * dx) / (dx * dx + dy * dy);
    const double score = (s + cs.straight[0] + cs.straight[1]) / 3;
    cs.straight[1] = cs.straight[0];
    cs.straight[0] = s;
    if (n > 6 && score < cs.best) {
        cs.best = score;
        cs.label_index = n - 5;
    }
    return false;
}

void polyline(int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i)
        graph_line(graph_clamp(int64_t{cs.line_x[i]} + cs.off_x), graph_clamp(int64_t{cs.line_y[i]} + cs.off_y),
                   graph_clamp(int64_t{cs.line_x[i + 1]} + cs.off_x), graph_clamp(int64_t{cs.line_y[i + 1]} + cs.off_y));
}

double label_size() { return 0.6 * renderer.number_size[renderer.current_font]; }

void draw_label(int x1, int y1, int x2, int y2) {
    if (x2 < x1) std::swap(x1, x2), std::swap(y1, y2);
    const double a = x1 == x2 ? 1.570796313445772 : std::atan(static_cast<double>(y2 - y1) / (x2 - x1));
    const int w = graph_text_width(cs.label, label_size()), w0 = graph_text_width("0", label_size());
    const int x = graph_int(graph_int((x1 + x2) / 2 - std::cos(a) * w) + std::sin(a) * w0);
    const int y = graph_int(graph_int((y1 + y2) / 2 - std::sin(a) * w) - std::cos(a) * w0);
    graph_text(graph_clamp(int64_t{x} + cs.off_x), graph_clamp(int64_t{y} + cs.off_y), cs.label, label_size(),
               graph_int(a * 57.29578));
}

// Draws the collected line in the level's colour, with its label in a gap
// at the straightest place inside the label area.
void flush_line() {
    graph_state &r = renderer;
    const int64_t n = cs.count;
    if (n < 2) return;
    graph_set_color(cs.color);
    ++r.stroke_counter;
    const int64_t h = (r.rotated ? cs.ny : cs.nx) / 32;
    int64_t k = cs.label_index - 1;
    if (cs.labelled && n - 1 > 3 * h && cs.label_index > 0 && k >= 0 && k < n && in_label_area(k)) {
        if (k <= h) k = h + 1;
        if (k >= (n - 1) - h) k = (n - 1) - h - 1;
        k = std::clamp<int64_t>(k, 1, n - 1);
        polyline(0, k - 1);
        const double gap = 2.0 * graph_text_width(cs.label, label_size()) * 1.25;
        int64_t j = n - 1;
        for (int64_t i = k; i < n; ++i)
            if (std::hypot(cs.line_x[i] - cs.line_x[k - 1], cs.line_y[i] - cs.line_y[k - 1]) > gap) {
                j = i;
                break;
            }
        draw_label(cs.line_x[k - 1], cs.line_y[k - 1], cs.line_x[j], cs.line_y[j]);
        ++r.stroke_counter;
        graph_set_color(cs.color);
        polyline(j, n - 1);
        cs.label_index = 0;
    } else {
        polyline(0, n - 1);
    }
}

// ---------------------------------------------------------------------------
// Tracing one level.

// Runs the side pass of cell (f, g) and makes it the current cell.
bool load_cell(int f, int g) {
    cs.f = f, cs.g = g;
    return side_pass(f, g, cs.level, cs.sides);
}

void start_at(int entry, int x, int y) {
    cs.entry = entry;
    add_point(x, y);
    cs.tracing = true;
    cs.steps = 0;
}

// Side k's direction (cells).
constexpr int DF[4] = {-1, 0, 1, 0}, DG[4] = {0, 1, 0, -1};

bool marked(int f, int g) { return mark(f, g) != UNCROSSED; }

void side_point(int k, int i) { add_point(side_x(k, i), side_y(k, i)); }

// A level closed inside the current cell: no level corner, two crossings
// on every side it crosses, at least two such sides, and across none of
// them a marked cell for the line to go on into. Traced by the exit rules
// from an interior start, it would leave at once through the start side's
// other crossing: a chord for a closed line.
bool closed_in_cell() {
    const cell_sides &c = cs.sides;
    if (c.corners != 0) return false;
    int crossed = 0;
    for (int k = 0; k < 4; ++k) {
        if (c.count[k] == 0) continue;
        const int f = cs.f + DF[k], g = cs.g + DG[k];
        if (c.count[k] != 2 || (inside(f, g) && marked(f, g))) return false;
        ++crossed;
    }
    return crossed >= 2;
}

// Such a level's line: round the cell through every crossing, counter-
// clockwise from the point an interior start takes (the first crossing of
// the top, else of the left, the right, the bottom) and back to it; the
// cell is traced and the line drawn.
void trace_round_cell() {
    const cell_sides &c = cs.sides;
    // Counter-clockwise, the bottom and right sides run from their first
    // crossing, the top and left from their second.
    int side[8], index[8], n = 0, start = 0;
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < c.count[k]; ++i, ++n) {
            side[n] = k;
            index[n] = k < 2 ? i : c.count[k] - 1 - i;
        }
    for (const int k : {2, 3, 1, 0})
        if (c.count[k] > 0) {
            while (side[start] != k || index[start] != 0) ++start;
            break;
        }
    for (int q = 0; q <= n; ++q) {
        side_point(side[(start + q) % n], index[(start + q) % n]);
        if (cs.labelled && cs.count > 4) closed_check();
    }
    mark(cs.f, cs.g) = TRACED;
    flush_line();
}

// Looks for the next line of the level, first along the grid's border,
// then inside; each scan goes on where it stopped. True when no crossed
// cell is left.
bool find_start() {
    cs.count = 0;
    cs.best = 1000.0;
    cs.label_index = 0;
    cs.entry = NO_ENTRY;
    const cell_sides &c = cs.sides;
    for (int &g = cs.scan[0]; g < cs.cols; ++g) {
        if (mark(0, g) != CROSSED) continue;
        load_cell(0, g);
        if (c.corner[0]) return start_at(CORNER + 0, corner_x(0), corner_y(0)), ++g, false;
        if (c.count[0] == 1) return start_at(0, side_x(0, 0), side_y(0, 0)), ++g, false;
    }
    for (int &f = cs.scan[1]; f < cs.rows; ++f) {
        if (mark(f, 0) != CROSSED) continue;
        load_cell(f, 0);
        if (c.count[3] == 1) return start_at(3, side_x(3, 0), side_y(3, 0)), ++f, false;
    }
    for (int &g = cs.scan[2]; g < cs.cols; ++g) {
        if (mark(cs.rows - 1, g) != CROSSED) continue;
        load_cell(cs.rows - 1, g);
        if (c.count[2] == 1) return start_at(2, side_x(2, 0), side_y(2, 0)), ++g, false;
    }
    for (int &f = cs.scan[3]; f < cs.rows; ++f) {
        if (mark(f, cs.cols - 1) != CROSSED) continue;
        load_cell(f, cs.cols - 1);
        if (c.corner[1]) return start_at(CORNER + 1, corner_x(1), corner_y(1)), ++f, false;
        if (c.count[1] == 1) return start_at(1, side_x(1, 0), side_y(1, 0)), ++f, false;
    }
    const int64_t cells = int64_t{cs.rows} * cs.cols;
    for (;;) {
        while (cs.interior < cells && cs.marks[cs.interior] != CROSSED) ++cs.interior;
        if (cs.interior >= cells) {
            cs.interior = 0;
            return true;
        }
        // A cell that keeps giving no line is given up.
        const int64_t i = cs.interior;
        if (i == cs.last_start) {
            if (++cs.repeat > 50) {
                cs.marks[i] = TRACED;
                continue;
            }
        } else {
            cs.repeat = 0;
        }
        cs.last_start = i;
        load_cell(static_cast<int>(i / cs.cols), static_cast<int>(i % cs.cols));
        if (closed_in_cell()) return trace_round_cell(), false;
        if (c.count[2] > 0) return start_at(2, side_x(2, 0), side_y(2, 0)), false;
        if (c.corner[3]) return start_at(CORNER + 3, corner_x(3), corner_y(3)), false;
        if (c.corner[0]) return start_at(CORNER + 0, corner_x(0), corner_y(0)), false;
        if (c.count[3] > 0) return start_at(3, side_x(3, 0), side_y(3, 0)), false;
        if (c.count[1] > 0) return start_at(1, side_x(1, 0), side_y(1, 0)), false;
        if (c.count[0] > 0) return start_at(0, side_x(0, 0), side_y(0, 0)), false;
    }
}

// The way out of a cell entered through side e: the exit side (the next
// cell is entered through the side opposite it), or -1 when there is none.
int exit_family(int e) {
    const cell_sides &c = cs.sides;
    const int e1 = (e + 1) % 4, e2 = (e + 2) % 4, e3 = (e + 3) % 4;
    int exit = -1;
    if (c.count[e] == 2) {
        // Out through the crossing of the entry side it did not come in by.
        const int last = e == 0 || e == 2 ? cs.line_x[cs.count - 1] : cs.line_y[cs.count - 1];
        side_point(e, c.at[e][0] == last ? 1 : 0);
        exit = e;
    } else if (c.count[e1] == 1) {
        side_point(e1, 0), exit = e1;
    } else if (c.count[e2] == 1) {
        side_point(e2, 0), exit = e2;
    } else if (c.count[e3] == 1) {
        side_point(e3, 0), exit = e3;
    } else if (c.count[e1] == 2) {
        side_point(e1, 0), side_point(e1, 1);
        if (c.count[e2] > 0) side_point(e2, 0);
        exit = e2;
    } else if (c.count[e3] == 2) {
        side_point(e3, 1), side_point(e3, 0);
        if (c.count[e2] > 0) side_point(e2, 0);
        exit = e2;
    }
    if (exit >= 0) cs.entry = (exit + 2) % 4;
    return exit;
}

// Entered through corner k: the corner counts as a crossing of one of its
// two sides that has none of its own. The side, or -1.
int corner_exit(int k) {
    static constexpr int sides[4][2] = {{0, 3}, {0, 1}, {1, 2}, {2, 3}};
    cell_sides &c = cs.sides;
    for (const int side : sides[k])
        if (c.count[side] == 0) {
            c.count[side] = 1;
            c.at[side][0] = side == 0 || side == 2 ? corner_x(k) : corner_y(k);
            cs.entry = side;
            return side;
        }
    return -1;
}

// Out through the first level corner other than the entry corner.
void exit_two(int entry_corner) {
    for (int k = 0; k < 4; ++k)
        if (cs.sides.corner[k] && k != entry_corner) {
            add_point(corner_x(k), corner_y(k));
            cs.entry = CORNER + k;
            return;
        }
}

// After leaving through corner k: the first marked cell sharing that node,
// entered through it; false when none lies inside the grid.
bool corner_move(int k, int &f, int &g) {
    struct choice { int df, dg, entry; };
    static constexpr choice table[4][3] = {
        {{-1, -1, 12}, {0, -1, 11}, {-1, 0, 13}},
        {{-1, 1, 13}, {0, 1, 10}, {-1, 0, 12}},
        {{1, 1, 10}, {0, 1, 13}, {1, 0, 11}},
        {{1, 0, 10}, {1, -1, 11}, {0, -1, 12}},
    };
    for (const choice &ch : table[k]) {
        const int nf = cs.f + ch.df, ng = cs.g + ch.dg;
        if (inside(nf, ng) && marked(nf, ng)) {
            f = nf, g = ng, cs.entry = ch.entry;
            return true;
        }
    }
    return false;
}

// A line leaving through side k ends when the cell it enters looks like
// one half of a saddle: that cell, the one beyond it and the two beside it
// crossed, the two diagonally beyond not.
bool saddle_check(int k) {
    const int nf = cs.f + DF[k], ng = cs.g + DG[k], bf = nf + DF[k], bg = ng + DG[k];
    const int pf = DG[k] != 0, pg = DF[k] != 0;  // across the direction
    for (const auto &[f, g] : {std::pair{nf, ng}, {bf, bg}, {nf + pf, ng + pg}, {nf - pf, ng - pg}, {bf + pf, bg + pg},
                               {bf - pf, bg - pg}})
        if (!inside(f, g)) return false;
    return marked(nf, ng) && marked(bf, bg) && marked(nf + pf, ng + pg) && marked(nf - pf, ng - pg) &&
           !marked(bf + pf, bg + pg) && !marked(bf - pf, bg - pg);
}

bool neighbour_crossed() {
    for (int k = 0; k < 4; ++k) {
        const int f = cs.f + DF[k], g = cs.g + DG[k];
        if (inside(f, g) && mark(f, g) == CROSSED) return true;
    }
    return false;
}

void end_line(bool draw) {
    if (draw) flush_line();
    cs.tracing = false;
}

// One step through the current cell, after its side pass.
void step() {
    const cell_sides &c = cs.sides;
    const int64_t first = cs.count;
    bool ends = false;
    int exit_side = -1;
    if (cs.entry >= 0 && cs.entry < CORNER) {
        if (c.corners == 1) {
            exit_two(-1);
        } else if (c.corners > 1) {
            mark(cs.f, cs.g) = TRACED;
            return end_line(true);
        } else {
            exit_side = exit_family(cs.entry);
        }
    } else if (c.corners > 1) {
        exit_two(cs.entry - CORNER);
    } else {
        const int side = corner_exit(cs.entry - CORNER);
        if (side >= 0) exit_side = exit_family(side);
    }
    if (exit_side >= 0) ends = saddle_check(exit_side);
    if (mark(cs.f, cs.g) == TRACED && !neighbour_crossed()) ends = true;
    mark(cs.f, cs.g) = TRACED;

    int f = -1, g = -1;
    bool next_inside;
    if (cs.entry >= CORNER) {
        next_inside = corner_move(cs.entry - CORNER, f, g);
    } else {
        // Entered through its bottom: the cell above; right: the one to
        // the left; top: below; left: to the right.
        f = cs.f - DF[cs.entry], g = cs.g - DG[cs.entry];
        next_inside = inside(f, g);
    }
    if (cs.labelled && cs.count > 4 && closed_check()) ends = true;
    // A line that has come back to its first point is closed; one that
    // takes more than four steps per cell goes round without end.
    for (int64_t i = std::max<int64_t>(first, 1); i < cs.count; ++i)
        if (cs.line_x[i] == cs.line_x[0] && cs.line_y[i] == cs.line_y[0]) ends = true;
    if (++cs.steps > 4 * int64_t{cs.rows} * cs.cols + 16) ends = true;

    if (!ends && next_inside) {
        cs.f = f, cs.g = g;
        return;
    }
    if (ends && next_inside && mark(f, g) == CROSSED) mark(f, g) = TRACED;
    // Three points there and back along one row are no line.
    const bool back = cs.count == 3 && cs.line_y[0] == cs.line_y[1] && cs.line_y[1] == cs.line_y[2] &&
                      cs.line_x[0] == cs.line_x[2];
    end_line(!back);
}

// Traces every line of level v (scaled).
void trace_level(int v) {
    cs.level = v;
    mark_cells(v);
    const int64_t cells = int64_t{cs.rows} * cs.cols;
    if (std::none_of(cs.marks, cs.marks + cells, [](int m) { return m == CROSSED; })) return;
    std::fill(std::begin(cs.scan), std::end(cs.scan), 0);
    cs.tracing = false;
    for (;;) {
        if (!cs.tracing) {
            if (find_start()) return;
        } else if (!load_cell(cs.f, cs.g)) {
            // A cell the line cannot pass: the line so far is dropped.
            end_line(false);
        } else {
            step();
        }
    }
}

void label_text(std::string_view format, double v, bool integer) {
    char text[GRAPH_NUMBER_TEXT];
    if (integer)
        std::snprintf(text, sizeof text, "%-d", graph_int(v));
    else
        graph_format_number(text, sizeof text, format, v);
    std::snprintf(cs.label, sizeof cs.label, "%.*s", LABEL_MAX, text);
}

// Scaled value of a height or a level offset: comparisons are then exact.
int scaled(double v) { return graph_int(v); }

// Scales the heights for levels from lowest to highest.
void scale_heights(double lowest, double highest) {
    double span = highest - lowest;
    if (!(span > 0) || !std::isfinite(span)) {
        // One level: the heights' own range sets the scale.
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (int64_t i = 0; i < int64_t{cs.nx} * cs.ny; ++i)
            if (std::isfinite(cs.z[i])) lo = std::min(lo, cs.z[i]), hi = std::max(hi, cs.z[i]);
        span = hi > lo && std::isfinite(hi - lo) ? hi - lo : 1;
    }
    const double w = SCALED_SPAN / span, margin = MARGIN * span;
    for (int64_t i = 0; i < int64_t{cs.nx} * cs.ny; ++i) {
        const double h = cs.z[i];
        cs.heights[i] = graph_is_missing(h) || std::isnan(h) || h > highest + margin ? static_cast<int>(SCALED_TOP)
                        : h < lowest - margin                                           ? 0
                                                                                        : scaled((h - lowest) * w + SCALED_BASE);
    }
    cs.scale = w;
}

// The levels in order, each with its colour and label: listed levels, or
// count levels from first by step.
void draw_levels(const double *levels, int count, double first, double step, bool stepped, int every,
                 std::string_view format, bool integer) {
    double lowest, highest;
    if (stepped) {
        lowest = std::min(first, first + (count - 1) * step), highest = std::max(first, first + (count - 1) * step);
    } else {
        lowest = *std::min_element(levels, levels + count), highest = *std::max_element(levels, levels + count);
    }
    scale_heights(lowest, highest);
    int counter = every != 0 ? every - 1 : 1;
    double v = first;
    for (int k = 0; k < count; ++k) {
        if (stepped) {
            if (k > 0) v += step;
            if (std::fabs(v) < 1e-14) v = 0;
        } else {
            v = levels[k];
        }
        const double offset = !stepped ? v - lowest : step > 0 ? k * step : (k - (count - 1)) * step;
        cs.color = style_table_color(cs.styles, cs.style_count, v);
        if (++counter >= every) counter = 0;
        cs.labelled = every != 0 && counter == 0;
        label_text(format, v, integer);
        trace_level(scaled(offset * cs.scale + SCALED_BASE));
    }
    work(W_HEIGHTS).reset();
    work(W_MARKS).reset();
}

void contour_legend(const graph_settings &s) {
    legend_setup(graph_vector(s, GS_legend, 4), graph_bytes(s, GS_legend_texts),
                 graph_int_setting(s, GS_contour_style_count), nullptr);
}

void linear_axes(const graph_settings &s) {
    graph_axis_labels(graph_text(s, GS_x_number_format), graph_text(s, GS_y_number_format));
}

// The six work arrays, zero-filled, before the graph file's header.
void contour_alloc(const graph_settings &) {
    const int nx = cs.nx, ny = cs.ny;
    cs.col_x = static_cast<int *>(alloc_block(W_COLUMNS, static_cast<uint64_t>(nx), sizeof(int), "Out of memory for temporary X array."));
    cs.row_y = static_cast<int *>(alloc_block(W_ROWS, static_cast<uint64_t>(ny), sizeof(int), "Out of memory for temporary Y array."));
    cs.capacity = int64_t{nx} + ny + (int64_t{nx} + ny) / 2;
    cs.line_x = static_cast<int *>(alloc_block(W_LINE_X, static_cast<uint64_t>(cs.capacity), sizeof(int), "Out of memory for temporary Xc array."));
    cs.line_y = static_cast<int *>(alloc_block(W_LINE_Y, static_cast<uint64_t>(cs.capacity), sizeof(int), "Out of memory for temporary Yc array."));
    cs.heights = static_cast<int *>(alloc_block(W_HEIGHTS, static_cast<uint64_t>(nx) * static_cast<uint64_t>(ny), sizeof(int), "Out of memory for Z contour array."));
    cs.cols = nx / 2, cs.rows = ny / 2;
    cs.marks = static_cast<int *>(alloc_block(W_MARKS, static_cast<uint64_t>(cs.cols) * static_cast<uint64_t>(cs.rows), sizeof(int), "Not enough memory for cell matrix."));
}

void contour_data(const graph_settings &s) {
    graph_state &r = renderer;
    const int nx = cs.nx, ny = cs.ny;
    const double *xg = graph_vector(s, GS_x_grid, nx), *yg = graph_vector(s, GS_y_grid, ny);
    cs.z = graph_table(s, GS_z_matrix, ny, nx);

    const double sx = graph_quotient(r.axes_w, r.x_max - r.x_min, "the x data range");
    const double sy = graph_quotient(r.axes_h, r.y_max - r.y_min, "the y data range");
    for (int c = 0; c < nx; ++c) cs.col_x[c] = graph_int(sx * xg[c] + graph_int(r.axes_x + 0.5 - xg[0] * sx));
    for (int k = 0; k < ny; ++k) cs.row_y[k] = graph_int(sy * yg[k] + graph_int(r.axes_y + 0.5 - yg[0] * sy));
    cs.off_x = graph_int((xg[0] - r.x_min) * sx);
    cs.off_y = graph_int((yg[0] - r.y_min) * sy);
    // The crossings assume evenly spaced grid lines.
    cs.spacing_x = graph_int((xg[1] - xg[0]) * sx + 0.5);
    cs.spacing_y = graph_int((yg[1] - yg[0]) * sy + 0.5);

    graph_set_color(graph_int(cs.styles[1]));
    const int every = graph_int_setting(s, GS_contour_label_every);
    if (every < 0) graph_raise_error("Setting contour_label_every must not be negative");
    if (graph_number(s, GS_contour_levels_explicit) != 0) {
        const int count = graph_int_setting(s, GS_contour_level_count);
        if (count > 0) {
            const double *levels = graph_vector(s, GS_contour_levels, count);
            const std::string_view format = graph_text(s, GS_contour_label_format);
            if (every != 0) {
                char probe[GRAPH_NUMBER_TEXT];
                graph_format_number(probe, sizeof probe, format, 0);
            }
            draw_levels(levels, count, levels[0], 0, false, every, format, false);
        }
    } else {
        const double *l = graph_vector(s, GS_contour_levels, 3);
        const double first = l[0], step = l[1], last = l[2];
        check_axis_step(first, step, last, "contour level");
        const double steps = graph_quotient(last - first, step, "the contour level step") + 1.0000000000001;
        const int count = steps >= 1 ? graph_int(steps) : 0;
        if (count > 0) {
            int decimals, significant, integer_digits;
            tick_digits(std::fabs(step), &decimals, &significant, &integer_digits);
            char format[16];
            std::snprintf(format, sizeof format, "%%-1.%df", std::clamp(decimals, 0, 15));
            const double q = graph_quotient(first, step, "the contour level step");
            const double l0 = (first < 0 ? q - 1e-14 : q + 1e-14) * step;
            draw_levels(nullptr, count, l0, step, true, every, format, decimals == 0);
        }
    }
    contour_draw_color_key(cs.styles, cs.style_count);
}

constexpr graph_2d_type contour_type = {9,       true,         true,         false, true, contour_legend, linear_axes,
                                        nullptr, contour_data, contour_alloc};

}  // namespace

int style_table_color(const double *pairs, int count, double v) {
    int color = graph_int(pairs[1]);
    if (count <= 1) return color;
    for (int i = 0; i < count; ++i)
        if (pairs[2 * i] <= v) color = graph_int(pairs[2 * i + 1]);
    return color;
}

void contour_draw_color_key(const double *pairs, int count) {
    graph_state &r = renderer;
    if (r.legend_mode == 0) return;
    r.legend_mode = 2;
    graph_set_line_style(1);
    const graph_rect &b = r.legend_box;
    const int g = r.legend_gap, s = r.legend_entry_height, t = r.legend_spacing;
    const int n = std::min(r.legend_count, count);
    for (int e = 1; e <= n; ++e) {
        const int y = graph_clamp(int64_t{b.y} + (int64_t{s} + t) * e - t / 2);
        const int x0 = graph_clamp(int64_t{b.x} + g);
        ++r.stroke_counter;
        fill_key_solid(x0, y, graph_clamp(int64_t{x0} + s), graph_clamp(int64_t{y} + graph_int(1.2 * s)),
                       graph_int(pairs[2 * (e - 1) + 1]));
        graph_set_color(r.axes_color);
        ++r.stroke_counter;
        graph_text(graph_clamp(int64_t{x0} + s + g), y, r.legend_texts[e - 1], r.legend_k * r.number_size[r.current_font], 0);
    }
    r.legend_mode = 1;
}

void graph_draw_contour(const graph_settings &s) {
    cs = contour_state{};
    const int nx = graph_int_setting(s, GS_x_grid_count), ny = graph_int_setting(s, GS_y_grid_count);
    if (nx < 3 || ny < 3 || nx % 2 == 0 || ny % 2 == 0)
        graph_raise_errorf("Contour grid of %d x %d nodes: an odd number of at least 3 columns and rows is needed", nx, ny);
    cs.nx = nx, cs.ny = ny;
    cs.style_count = graph_int_setting(s, GS_contour_style_count);
    if (cs.style_count <= 0) graph_raise_error("The contour style table is empty");
    cs.styles = graph_table(s, GS_contour_styles, cs.style_count, 2);
    graph_draw_2d(s, contour_type);
}

// The contour graph (type 3): levels, the crossings of each level with
// the cell sides, the lines traced through them, their colours and labels,
// and the colour key that contour and surface graphs share.
//
// The grid is cut into cells of 2 x 2 intervals (3 x 3 nodes), so it needs
// an odd number of at least 3 columns and rows. Heights and levels are
// scaled once to ints so that the tracing compares them exactly. A level
// crosses a cell side where the parabola through the side's three nodes
// meets it. Inside a cell a line joins each crossing to its neighbour
// round the cell's border across the stretch of border that lies on the
// other side of the level from the cell's middle node: that node's side of
// the level holds together through the cell, and the lines of one cell
// never cross. Each of those stretches of line is drawn once. Where lines
// start and where they end before they close or meet the border follow
// the search graphs have always used (the border first, then the cells
// row by row), so that the lines it drew right keep their strokes to the
// byte; the crossings it leaves are traced after it.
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

// The side pass of the current cell.
struct cell_sides {
    int count[4];      // crossings per side: 0 bottom, 1 right, 2 top, 3 left
    int at[4][2];      // their page positions, smaller first
    bool on_node[4][2];  // at the side's end node (a corner), which lies on the level
};

struct contour_state {
    int nx = 0, ny = 0;
    int cols = 0, rows = 0;          // cells per row, cell rows
    const double *z = nullptr;
    int *col_x = nullptr, *row_y = nullptr;
    int off_x = 0, off_y = 0;
    int spacing_x = 0, spacing_y = 0;
    int *heights = nullptr;          // scaled, row by row
    int *marks = nullptr;            // per cell: the crossings passed
    // Tracing of the current level.
    double scale = 0;                // scaled units per height unit
    int level = 0;                   // scaled
    int f = 0, g = 0;                // current cell
    cell_sides sides{};
    // The line being collected.
    int *line_x = nullptr, *line_y = nullptr;
    int64_t capacity = 0, count = 0;
    // Level colour and label.
    const double *styles = nullptr;
    int style_count = 0;
    int color = 0;
    bool labelled = false;
    bool label_each_point = false;   // the label's place looked for after every point, not every step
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
// Side pass of cell (f, g): where level v meets the parabola through each
// side's three nodes, in parameter u from -1 at the side's start node to 1
// at its end. A node exactly on the level counts as below it: a side has
// the crossings that a level a hair above v would have, so that every
// corner and middle node of a cell lies on one side of the level and the
// cell's border changes side at each crossing and nowhere else; they lie
// where v meets the side, at a node on the level too. A side that only
// touches the level between its end nodes, from either side, meets it
// twice there (from below, as a level a hair below would: that point is no
// cell's corner or middle node).
//
// A side whose end nodes are off the level gets its crossings' page
// positions by the sums graphs have always used, so that the lines keep
// their points to the last unit.
bool plain_side(int ti, int oi, int mi, int ai, int bi, int v, int k, cell_sides &c) {
    auto add = [&](double p) {
        c.at[k][c.count[k]] = graph_int(p + 0.5);
        c.on_node[k][c.count[k]++] = false;
    };
    const double t = ti, o = oi, m = mi, a = ai, b = bi, lv = v;
    if (2 * o == t + m) {
        if (std::fabs(lv - o) < std::fabs(m - o)) add(2 * b * (lv - o) / (m - t) + a);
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
    // One crossing when the end nodes lie on either side of the level, else
    // none or two: rounding at a root next to an end node could break that.
    return c.count[k] % 2 == ((ti > v) != (mi > v) ? 1 : 0);
}

void side_pass(int f, int g, int v, cell_sides &c) {
    const int r0 = 2 * f, c0 = 2 * g;
    // Start, middle and end heights; the middle's page position, the
    // spacing, and the start and end nodes' page positions.
    struct side_nodes { int t, o, m, a, b, from, to; };
    const side_nodes sides[4] = {
        {node(r0, c0), node(r0, c0 + 1), node(r0, c0 + 2), cs.col_x[c0 + 1], cs.spacing_x, cs.col_x[c0], cs.col_x[c0 + 2]},
        {node(r0, c0 + 2), node(r0 + 1, c0 + 2), node(r0 + 2, c0 + 2), cs.row_y[r0 + 1], cs.spacing_y, cs.row_y[r0],
         cs.row_y[r0 + 2]},
        {node(r0 + 2, c0), node(r0 + 2, c0 + 1), node(r0 + 2, c0 + 2), cs.col_x[c0 + 1], cs.spacing_x, cs.col_x[c0],
         cs.col_x[c0 + 2]},
        {node(r0, c0), node(r0 + 1, c0), node(r0 + 2, c0), cs.row_y[r0 + 1], cs.spacing_y, cs.row_y[r0], cs.row_y[r0 + 2]},
    };
    for (int k = 0; k < 4; ++k) {
        const side_nodes &s = sides[k];
        c.count[k] = 0;
        if (s.t != v && s.m != v && plain_side(s.t, s.o, s.m, s.a, s.b, v, k, c)) continue;
        c.count[k] = 0;
        auto add = [&](double u) {
            c.at[k][c.count[k]] = u == -1 ? s.from : u == 1 ? s.to : graph_int(s.a + s.b * u + 0.5);
            c.on_node[k][c.count[k]++] = u == -1 || u == 1;
        };
        const bool t_above = s.t > v, m_above = s.m > v;
        // p(u) = o + h u + d u^2 / 2.
        const double t = s.t, o = s.o, m = s.m, lv = v, d = m + t - 2 * o, h = (m - t) / 2;
        if (d == 0) {
            if (t_above != m_above) add(s.t == v ? -1 : s.m == v ? 1 : (lv - o) / h);
            continue;
        }
        // The roots of p(u) = v (q is exact: its terms are small ints and
        // halves); a node on the level is one of them.
        const double q = h * h - 2 * d * (o - lv);
        if (q < 0) continue;
        double u1, u2;
        if (s.t == v) {
            u1 = -1, u2 = 1 - 2 * h / d;
        } else if (s.m == v) {
            u1 = -2 * h / d - 1, u2 = 1;
        } else {
            const double r = std::sqrt(q);
            u1 = (-h - r) / d, u2 = (-h + r) / d;
        }
        if (t_above != m_above) {
            // One crossing: the root inside the side, else the end node on
            // the level.
            const bool in1 = std::fabs(u1) < 1, in2 = std::fabs(u2) < 1;
            add(in1 ? u1 : in2 ? u2 : s.t == v ? -1 : 1);
        } else if (std::fabs(h) < std::fabs(d) && (t_above ? d > 0 : d < 0)) {
            // Two, about a turning point inside the side that reaches the
            // other side of the level or touches it.
            add(u1), add(u2);
            if (c.at[k][1] < c.at[k][0]) std::swap(c.at[k][0], c.at[k][1]), std::swap(c.on_node[k][0], c.on_node[k][1]);
        }
    }
}

// Page position of crossing i of the current cell's side k.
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
bool label_place() {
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
//
// Every crossing is joined to its partner inside each of the two cells
// that share it (one at the grid's border), and the tracing draws each of
// those stretches of line once. Where to start a line, and where a line
// ends before it closes or meets the border, follow the search that graphs
// have always used: a line that it drew right keeps its points, their
// order and its strokes. Crossings that search leaves are traced after it.

// Runs the side pass of cell (f, g) and makes it the current cell.
void load_cell(int f, int g) {
    cs.f = f, cs.g = g;
    side_pass(f, g, cs.level, cs.sides);
}

// Side k's direction (cells).
constexpr int DF[4] = {-1, 0, 1, 0}, DG[4] = {0, 1, 0, -1};

// A cell's mark holds bit 2k + i once the stretch of line inside the cell
// from crossing i of its side k is drawn, and from bit 8 on the cell's
// state in the search for starts: crossed by the level and untouched, or
// passed by a line (or given up), or neither.
enum : int { UNCROSSED = 0, TRACED = 1, CROSSED = 2 };
constexpr int STATE = 8;

int state(int f, int g) { return mark(f, g) >> STATE; }
void set_state(int f, int g, int s) { mark(f, g) = (mark(f, g) & ((1 << STATE) - 1)) | s << STATE; }
bool marked(int f, int g) { return state(f, g) != UNCROSSED; }
bool drawn(int f, int g, int k, int i) { return (mark(f, g) >> (2 * k + i) & 1) != 0; }
void set_drawn(int f, int g, int k, int i) { mark(f, g) |= 1 << (2 * k + i); }

// The cells the level crosses: those whose nine nodes lie on both sides of
// it, or whose nodes on it make a whole line of three.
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
            mark(f, g) = m << STATE;
        }
}

bool above(int row, int col) { return node(row, col) > cs.level; }

// The crossing that crossing i of the current cell's side k is joined to
// inside the cell. Counter-clockwise from the bottom-left corner, the
// border lies on that corner's side of the level up to the first crossing
// and changes side at each; a crossing is joined to its neighbour across
// the stretch that lies on the other side from the cell's middle node.
// False when the crossings cannot be paired (an odd number of them).
bool partner(int k, int i, int &pk, int &pi) {
    const cell_sides &c = cs.sides;
    // Counter-clockwise the bottom and right sides run from their first
    // crossing, the top and left from their second.
    int side[8], index[8], n = 0, at = -1;
    for (int s = 0; s < 4; ++s)
        for (int j = 0; j < c.count[s]; ++j, ++n) {
            side[n] = s;
            index[n] = s < 2 ? j : c.count[s] - 1 - j;
            if (s == k && index[n] == i) at = n;
        }
    if (at < 0 || n % 2 != 0) return false;
    const bool corner = above(2 * cs.f, 2 * cs.g), middle = above(2 * cs.f + 1, 2 * cs.g + 1);
    const bool after = corner != (at % 2 == 0);  // the stretch after crossing `at`
    const int q = after != middle ? (at + 1) % n : (at + n - 1) % n;
    pk = side[q], pi = index[q];
    return true;
}

// Adds crossing i of the current cell's side k to the line. A crossing at
// a corner on the level that repeats the last point adds nothing: the
// crossings of two sides meet there.
void side_point(int k, int i) {
    const int x = side_x(k, i), y = side_y(k, i);
    if (cs.sides.on_node[k][i] && cs.count > 0 && cs.line_x[cs.count - 1] == x && cs.line_y[cs.count - 1] == y) return;
    add_point(x, y);
    if (cs.labelled && cs.count > 4 && cs.label_each_point) label_place();
}

// A line leaving cell (f, g) through side k ends when the cell it enters
// looks like one half of a saddle: that cell, the one beyond it and the
// two beside it crossed, the two diagonally beyond not.
bool saddle_ahead(int f, int g, int k) {
    const int nf = f + DF[k], ng = g + DG[k], bf = nf + DF[k], bg = ng + DG[k];
    const int pf = DG[k] != 0, pg = DF[k] != 0;  // across the direction
    for (const auto &[cf, cg] : {std::pair{nf, ng}, {bf, bg}, {nf + pf, ng + pg}, {nf - pf, ng - pg}, {bf + pf, bg + pg},
                                 {bf - pf, bg - pg}})
        if (!inside(cf, cg)) return false;
    return marked(nf, ng) && marked(bf, bg) && marked(nf + pf, ng + pg) && marked(nf - pf, ng - pg) &&
           !marked(bf + pf, bg + pg) && !marked(bf - pf, bg - pg);
}

bool neighbour_crossed(int f, int g) {
    for (int k = 0; k < 4; ++k)
        if (inside(f + DF[k], g + DG[k]) && state(f + DF[k], g + DG[k]) == CROSSED) return true;
    return false;
}

// The end of the line's step through cell (f, g), from its point `first`
// on, leaving through side k: the cell is passed, and true when the line
// ends here although it could go on: it enters half a saddle, it has come
// back into a passed cell with no untouched crossed cell next to it, or it
// has come back to its first point (a labelled line, to the point four
// before its newest). The label's place is kept up.
bool end_step(int f, int g, int64_t first, int k) {
    bool ends = saddle_ahead(f, g, k) || (state(f, g) == TRACED && !neighbour_crossed(f, g));
    set_state(f, g, TRACED);
    if (cs.labelled && cs.count > 4 && !cs.label_each_point && label_place()) ends = true;
    for (int64_t i = std::max<int64_t>(first, 1); i < cs.count; ++i)
        if (cs.line_x[i] == cs.line_x[0] && cs.line_y[i] == cs.line_y[0]) ends = true;
    return ends;
}

// Crossing i of the current cell's side k, on the grid's border, lies at a
// corner on the level: when the level goes on from that node into the next
// cell along the border and its stretch there is not drawn, that cell
// becomes the current one with that crossing as (k, i), and true. So a
// line that only touches the border at a node goes on through it.
bool along_border(int k, int &i) {
    const cell_sides &c = cs.sides;
    if (!c.on_node[k][i]) return false;
    const bool across = k == 0 || k == 2;  // the side runs along x
    const int lo = across ? cs.col_x[2 * cs.g] : cs.row_y[2 * cs.f];
    const int step = c.at[k][i] == lo ? -1 : 1;
    const int f = cs.f + (across ? 0 : step), g = cs.g + (across ? step : 0);
    if (!inside(f, g)) return false;
    load_cell(f, g);
    const int j = step < 0 ? c.count[k] - 1 : 0;
    if (c.count[k] > 0 && c.on_node[k][j] && side_x(k, j) == cs.line_x[cs.count - 1] &&
        side_y(k, j) == cs.line_y[cs.count - 1] && !drawn(f, g, k, j)) {
        i = j;
        return true;
    }
    return false;
}

// The line from crossing i of side k of cell (f, g), traced into that
// cell: to the crossing joined to it, on into the cell across that
// crossing's side, and so on until it leaves the grid, reaches a stretch
// drawn before (it has closed, or meets a line that ended there), or, in
// the search for starts (`search`), ends at a step as lines always have.
// Then drawn. The label's place is looked for after every step, or after
// every point (`each_point`, a line round one cell).
void trace_line(int f, int g, int k, int i, bool search, bool each_point = false) {
    cs.count = 0;
    cs.best = 1000.0;
    cs.label_index = 0;
    cs.label_each_point = each_point;
    load_cell(f, g);
    side_point(k, i);
    int64_t first = cs.count;  // the current step's first point
    for (;;) {
        const int cf = cs.f, cg = cs.g;
        int pk, pi;
        if (drawn(cf, cg, k, i) || !partner(k, i, pk, pi)) {
            if (cs.count > first) end_step(cf, cg, first, k);
            break;
        }
        set_drawn(cf, cg, k, i), set_drawn(cf, cg, pk, pi);
        side_point(pk, pi);
        const int nf = cf + DF[pk], ng = cg + DG[pk], back = (pk + 2) % 4;
        if (!inside(nf, ng)) {
            if ((end_step(cf, cg, first, pk) && search) || !along_border(pk, pi)) break;
            k = pk, i = pi;
            first = cs.count;
            continue;
        }
        load_cell(nf, ng);
        int bk, bi;
        if (!drawn(nf, ng, back, pi) && partner(back, pi, bk, bi) && bk == back) {
            // The level bulges across the side into that cell and straight
            // back: the stretch there belongs to this step.
            set_drawn(nf, ng, back, pi), set_drawn(nf, ng, bk, bi);
            side_point(bk, bi);
            load_cell(cf, cg);
            k = pk, i = bi;
            continue;
        }
        if (end_step(cf, cg, first, pk) && search) {
            if (state(nf, ng) == CROSSED) set_state(nf, ng, TRACED);
            break;
        }
        k = back, i = pi;
        first = cs.count;
    }
    // After the search, a line that stays on one page point (crossings that
    // round to the same place) shows nothing; it is left out.
    bool one_point = !search;
    for (int64_t j = 1; j < cs.count && one_point; ++j)
        one_point = cs.line_x[j] == cs.line_x[0] && cs.line_y[j] == cs.line_y[0];
    if (!one_point) flush_line();
}

// The first crossing of side k of the current cell that lies off its
// corners and whose stretch inside the cell is not drawn, or -1.
int free_crossing(int k) {
    for (int i = 0; i < cs.sides.count[k]; ++i)
        if (!cs.sides.on_node[k][i] && !drawn(cs.f, cs.g, k, i)) return i;
    return -1;
}

int crossings_off_corners(int k) {
    return (cs.sides.count[k] > 0 && !cs.sides.on_node[k][0]) + (cs.sides.count[k] > 1 && !cs.sides.on_node[k][1]);
}

bool corner_on_level(int corner) {
    return node(2 * cs.f + (corner >= 2 ? 2 : 0), 2 * cs.g + (corner == 1 || corner == 2 ? 2 : 0)) == cs.level;
}

// A crossing at the current cell's corner (0 bottom-left, 1 bottom-right,
// 2 top-right, 3 top-left) whose stretch inside its cell is not drawn:
// one of the cell's own, else of the cells round that node that share
// it (a level along a row of nodes runs through the cells on one side of
// it only). Its cell (f, g), side k and index i, and true.
bool corner_crossing(int corner, int &f, int &g, int &k, int &i) {
    static constexpr int sides[4][2] = {{0, 3}, {0, 1}, {1, 2}, {2, 3}};
    // The cells round the node: the cell itself, then the others in the
    // order lines have always moved on through a node; each with the
    // node's corner in it.
    struct around { int df, dg, corner; };
    static constexpr around cells[4][4] = {
        {{0, 0, 0}, {-1, -1, 2}, {0, -1, 1}, {-1, 0, 3}},
        {{0, 0, 1}, {-1, 1, 3}, {0, 1, 0}, {-1, 0, 2}},
        {{0, 0, 2}, {1, 1, 0}, {0, 1, 3}, {1, 0, 1}},
        {{0, 0, 3}, {1, 0, 0}, {1, -1, 1}, {0, -1, 2}},
    };
    const int x = cs.col_x[2 * cs.g + (corner == 1 || corner == 2 ? 2 : 0)];
    const int y = cs.row_y[2 * cs.f + (corner >= 2 ? 2 : 0)];
    const int f0 = cs.f, g0 = cs.g;
    for (const around &a : cells[corner]) {
        const int cf = f0 + a.df, cg = g0 + a.dg;
        if (!inside(cf, cg)) continue;
        load_cell(cf, cg);
        const cell_sides &c = cs.sides;
        for (const int side : sides[a.corner])
            for (int j = 0; j < c.count[side]; ++j)
                if (c.on_node[side][j] && side_x(side, j) == x && side_y(side, j) == y && !drawn(cf, cg, side, j)) {
                    f = cf, g = cg, k = side, i = j;
                    return true;
                }
    }
    load_cell(f0, g0);
    return false;
}

// A level closed inside the current cell: no corner on it, two crossings
// on every side it crosses, at least two such sides, and across none of
// them a cell that the level crosses. Its line goes round the cell,
// labelled (when it is) at its straightest place among all its points.
bool closed_in_cell() {
    const cell_sides &c = cs.sides;
    for (int corner = 0; corner < 4; ++corner)
        if (corner_on_level(corner)) return false;
    int crossed = 0;
    for (int k = 0; k < 4; ++k) {
        if (c.count[k] == 0) continue;
        const int f = cs.f + DF[k], g = cs.g + DG[k];
        if (c.count[k] != 2 || (inside(f, g) && marked(f, g))) return false;
        ++crossed;
    }
    return crossed >= 2;
}

// The search for starts, over the cells the level crosses that no line
// has passed yet: along the grid's border (the bottom row, the left
// column, the top row, the right column) such a cell starts a line where
// the level crosses its border side once, a cell of the bottom row at its
// bottom-left corner and one of the right column at its bottom-right
// corner first when that lies on the level; then each such cell row by
// row starts one at the first crossing of its top, else at its top-left
// or bottom-left corner on the level, or at the first crossing of its
// left, right or bottom side, until a line has passed it. Crossings at
// corners count for the corners only.
void search_starts() {
    auto border = [](int f, int g, int side, int corner) {
        if (state(f, g) != CROSSED) return;
        load_cell(f, g);
        int cf, cg, k, i;
        if (corner >= 0 && corner_on_level(corner) && corner_crossing(corner, cf, cg, k, i)) {
            trace_line(cf, cg, k, i, true);
        } else if (crossings_off_corners(side) == 1 && (i = free_crossing(side)) >= 0) {
            trace_line(f, g, side, i, true);
        }
    };
    for (int g = 0; g < cs.cols; ++g) border(0, g, 0, 0);
    for (int f = 0; f < cs.rows; ++f) border(f, 0, 3, -1);
    for (int g = 0; g < cs.cols; ++g) border(cs.rows - 1, g, 2, -1);
    for (int f = 0; f < cs.rows; ++f) border(f, cs.cols - 1, 1, 1);
    for (int f = 0; f < cs.rows; ++f)
        for (int g = 0; g < cs.cols; ++g)
            while (state(f, g) == CROSSED) {
                load_cell(f, g);
                const bool round = closed_in_cell();
                int sf = f, sg = g, k = -1, i = -1;
                auto side_start = [&](int side) { return (i = free_crossing(side)) >= 0 ? (k = side, true) : false; };
                auto corner_start = [&](int corner) { return corner_on_level(corner) && corner_crossing(corner, sf, sg, k, i); };
                if (!side_start(2) && !corner_start(3) && !corner_start(0) && !side_start(3) && !side_start(1) &&
                    !side_start(0)) {
                    set_state(f, g, TRACED);  // nothing to start from
                    break;
                }
                trace_line(sf, sg, k, i, true, round);
                if (state(f, g) == CROSSED) set_state(f, g, TRACED);
            }
}

// Lines from the crossings of cell (f, g)'s sides first..last whose
// stretch inside it is not drawn.
void start_lines(int f, int g, int first, int last) {
    load_cell(f, g);
    for (int k = first; k <= last; ++k)
        for (int i = 0; i < cs.sides.count[k]; ++i)
            if (!drawn(f, g, k, i)) {
                trace_line(f, g, k, i, false);
                load_cell(f, g);
            }
}

// Traces every line of level v (scaled): those the search for starts
// finds, then from any crossing left, first along the grid's border
// (bottom row, left column, top row, right column), where lines end, then
// from the cells row by row.
void trace_level(int v) {
    cs.level = v;
    mark_cells(v);
    search_starts();
    for (int g = 0; g < cs.cols; ++g) start_lines(0, g, 0, 0);
    for (int f = 0; f < cs.rows; ++f) start_lines(f, 0, 3, 3);
    for (int g = 0; g < cs.cols; ++g) start_lines(cs.rows - 1, g, 2, 2);
    for (int f = 0; f < cs.rows; ++f) start_lines(f, cs.cols - 1, 1, 1);
    for (int f = 0; f < cs.rows; ++f)
        for (int g = 0; g < cs.cols; ++g) start_lines(f, g, 0, 3);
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

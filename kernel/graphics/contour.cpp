// The contour graph (type 3): levels, the crossings of each level with the
// grid's edges, the lines traced through them, their colours and labels,
// and the colour key that contour and surface graphs share.
//
// Crossings lie on a parabola through the three nodes of the grid side
// they fall in (the grid is cut into sides of two intervals, so it needs an
// odd number of at least 3 columns and rows). Every grid interval square
// then holds 0, 2 or 4 crossings; four are paired by the square's mean
// height, so the lines of one level never cross. The lines are traced from
// edge to edge: first those that start on the grid's border, then the
// closed ones.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/graphics/graphics.h"

namespace {

constexpr int LABEL_MAX = 31;

// Work blocks of renderer.contour_work.
enum { W_COLUMNS, W_ROWS, W_LINE_X, W_LINE_Y, W_EDGES, W_SEEN };

struct edge_point {
    int x, y;      // page position
    int next[2];   // the crossings it joins in its one or two squares
};

struct contour_state {
    int nx = 0, ny = 0;
    const double *z = nullptr;
    int *col_x = nullptr, *row_y = nullptr;
    int off_x = 0, off_y = 0;
    edge_point *edges = nullptr;
    uint8_t *seen = nullptr;
    int64_t edge_count = 0, h_edges = 0;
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

// Height of node (row, column), missing heights above every level.
double height(int row, int col) {
    const double v = cs.z[static_cast<size_t>(row) * cs.nx + col];
    return graph_is_missing(v) ? HUGE_VAL : v;
}

// Where the level crosses between nodes a and a + 1 of a line of nodes
// (heights of the line in h(i)), as a fraction 0..1 of the interval: on the
// parabola through the three nodes of the side of two intervals holding it.
template <class H>
double crossing(int a, int n, double level, H h) {
    const double ha = h(a), hb = h(a + 1);
    if (!std::isfinite(ha) || !std::isfinite(hb)) return 0.5;
    const double linear = (level - ha) / (hb - ha);
    if (n < 3) return std::clamp(linear, 0.0, 1.0);
    const int start = std::min(a - a % 2, n - 3);
    const double t = h(start), o = h(start + 1), m = h(start + 2);
    if (!std::isfinite(t) || !std::isfinite(o) || !std::isfinite(m)) return std::clamp(linear, 0.0, 1.0);
    // Parameter u: -1, 0, 1 at the three nodes.
    const double d = m + t - 2 * o, c = (m - t) / 2;
    const double lo = static_cast<double>(a - start - 1), hi = lo + 1;
    double u = HUGE_VAL;
    if (std::fabs(d) < 1e-12 * (std::fabs(m) + std::fabs(t) + std::fabs(o) + 1e-300)) {
        if (c != 0) u = (level - o) / c;
    } else {
        const double q = c * c - 2 * d * (o - level);
        if (q >= 0) {
            const double r = std::sqrt(q);
            for (const double root : {(-c + r) / d, (-c - r) / d})
                if (root >= lo - 1e-9 && root <= hi + 1e-9) u = root;
        }
    }
    if (!(u >= lo - 1e-9 && u <= hi + 1e-9)) return std::clamp(linear, 0.0, 1.0);
    return std::clamp(u - lo, 0.0, 1.0);
}

int lerp(int a, int b, double f) { return graph_round(a + (static_cast<double>(b) - a) * f); }

// Edge ids: horizontal edges (row r, columns c..c+1) first, then vertical
// ones (column c, rows r..r+1).
int64_t h_edge(int r, int c) { return static_cast<int64_t>(r) * (cs.nx - 1) + c; }
int64_t v_edge(int r, int c) { return cs.h_edges + static_cast<int64_t>(r) * cs.nx + c; }

void join(int64_t a, int64_t b) {
    for (const auto &[from, to] : {std::pair{a, b}, std::pair{b, a}}) {
        int *next = cs.edges[from].next;
        if (next[0] < 0) next[0] = static_cast<int>(to);
        else next[1] = static_cast<int>(to);
    }
}

// The crossings of one level and the segments that join them.
void find_crossings(double level) {
    const int nx = cs.nx, ny = cs.ny;
    for (int64_t e = 0; e < cs.edge_count; ++e) cs.edges[e] = {0, 0, {-1, -1}};
    std::memset(cs.seen, 1, static_cast<size_t>(cs.edge_count));
    auto above = [&](int r, int c) { return height(r, c) >= level; };
    for (int r = 0; r < ny; ++r)
        for (int c = 0; c + 1 < nx; ++c)
            if (above(r, c) != above(r, c + 1)) {
                const double f = crossing(c, nx, level, [&](int i) { return height(r, i); });
                cs.edges[h_edge(r, c)].x = lerp(cs.col_x[c], cs.col_x[c + 1], f);
                cs.edges[h_edge(r, c)].y = cs.row_y[r];
                cs.seen[h_edge(r, c)] = 0;
            }
    for (int c = 0; c < nx; ++c)
        for (int r = 0; r + 1 < ny; ++r)
            if (above(r, c) != above(r + 1, c)) {
                const double f = crossing(r, ny, level, [&](int i) { return height(i, c); });
                cs.edges[v_edge(r, c)].x = cs.col_x[c];
                cs.edges[v_edge(r, c)].y = lerp(cs.row_y[r], cs.row_y[r + 1], f);
                cs.seen[v_edge(r, c)] = 0;
            }
    for (int r = 0; r + 1 < ny; ++r)
        for (int c = 0; c + 1 < nx; ++c) {
            const int64_t bottom = h_edge(r, c), top = h_edge(r + 1, c), left = v_edge(r, c), right = v_edge(r, c + 1);
            int64_t crossed[4];
            int n = 0;
            for (const int64_t e : {bottom, right, top, left})
                if (!cs.seen[e]) crossed[n++] = e;
            if (n == 2) {
                join(crossed[0], crossed[1]);
            } else if (n == 4) {
                // A saddle: the mean height decides which corners the
                // lines cut off.
                double mean = 0;
                for (const auto &[rr, cc] : {std::pair{r, c}, std::pair{r, c + 1}, std::pair{r + 1, c}, std::pair{r + 1, c + 1}})
                    mean += height(rr, cc);
                const bool centre_above = mean / 4 >= level;
                if (centre_above == above(r, c)) {
                    join(bottom, right);
                    join(top, left);
                } else {
                    join(bottom, left);
                    join(top, right);
                }
            }
        }
}

// More than 100 units inside the grid's border: where labels may stand.
bool in_label_area(int64_t i) {
    return cs.line_x[i] > cs.col_x[0] + 100 && cs.line_x[i] < cs.col_x[cs.nx - 1] - 100 &&
           cs.line_y[i] > cs.row_y[0] + 100 && cs.line_y[i] < cs.row_y[cs.ny - 1] - 100;
}

void add_point(int x, int y) {
    if (cs.count > 0 && cs.line_x[cs.count - 1] == x && cs.line_y[cs.count - 1] == y) return;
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
    if (cs.labelled && cs.count > 4) {
        // The straightest stretch so far: the mean distance of the middle
        // point from the chord over the last three places.
        const int64_t n = cs.count;
        const double ax = cs.line_x[n - 5], ay = cs.line_y[n - 5], mx = cs.line_x[n - 3], my = cs.line_y[n - 3];
        const double dx = cs.line_x[n - 1] - ax, dy = cs.line_y[n - 1] - ay;
        if (dx == 0 && dy == 0) return;
        const double s = std::fabs((my - ay) * dx - (mx - ax) * dy) / (dx * dx + dy * dy);
        const double score = (s + cs.straight[0] + cs.straight[1]) / 3;
        cs.straight[1] = cs.straight[0];
        cs.straight[0] = s;
        // Only places inside the label area compete, so that a line whose
        // straightest stretch runs along the border is labelled elsewhere.
        if (n > 6 && score < cs.best && in_label_area(n - 6)) {
            cs.best = score;
            cs.label_index = n - 5;
        }
    }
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

void start_line() {
    cs.count = 0;
    cs.best = 1000.0;
    cs.label_index = 0;
}

void trace_from(int64_t e) {
    start_line();
    const int64_t first = e;
    int64_t previous = -1;
    while (e >= 0 && !cs.seen[e]) {
        cs.seen[e] = 1;
        add_point(cs.edges[e].x, cs.edges[e].y);
        const int *next = cs.edges[e].next;
        int64_t n = next[0] != previous ? next[0] : next[1];
        if (n == previous && next[1] == previous) n = -1;
        previous = e;
        e = n;
    }
    // A closed line comes back to its first crossing.
    if (e == first) add_point(cs.edges[first].x, cs.edges[first].y);
    flush_line();
}

void trace_level() {
    // Lines that meet the border start at their end there; the rest are
    // closed.
    for (int pass = 0; pass < 2; ++pass)
        for (int64_t e = 0; e < cs.edge_count; ++e) {
            if (cs.seen[e]) continue;
            const bool open_end = cs.edges[e].next[1] < 0;
            if (pass == 0 && !open_end) continue;
            trace_from(e);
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

// The levels in order, each with its colour and label.
void draw_levels(const double *levels, int count, double first, double step, bool stepped, int every,
                 std::string_view format, bool integer) {
    int counter = every != 0 ? every - 1 : 1;
    double v = first;
    for (int k = 0; k < count; ++k) {
        if (stepped) {
            if (k > 0) v += step;
            if (std::fabs(v) < 1e-14) v = 0;
        } else {
            v = levels[k];
        }
        cs.color = style_table_color(cs.styles, cs.style_count, v);
        if (++counter >= every) counter = 0;
        cs.labelled = every != 0 && counter == 0;
        label_text(format, v, integer);
        find_crossings(v);
        trace_level();
    }
}

void contour_legend(const graph_settings &s) {
    legend_setup(graph_vector(s, GS_legend, 4), graph_bytes(s, GS_legend_texts),
                 graph_int_setting(s, GS_contour_style_count), nullptr);
}

void linear_axes(const graph_settings &s) {
    graph_axis_labels(graph_text(s, GS_x_number_format), graph_text(s, GS_y_number_format));
}

void contour_data(const graph_settings &s) {
    graph_state &r = renderer;
    const int nx = cs.nx, ny = cs.ny;
    const double *xg = graph_vector(s, GS_x_grid, nx), *yg = graph_vector(s, GS_y_grid, ny);
    cs.z = graph_table(s, GS_z_matrix, ny, nx);
    cs.col_x = static_cast<int *>(alloc_block(W_COLUMNS, static_cast<uint64_t>(nx), sizeof(int), "Out of memory for temporary X array."));
    cs.row_y = static_cast<int *>(alloc_block(W_ROWS, static_cast<uint64_t>(ny), sizeof(int), "Out of memory for temporary Y array."));
    cs.capacity = int64_t{nx} + ny + (int64_t{nx} + ny) / 2;
    cs.line_x = static_cast<int *>(alloc_block(W_LINE_X, static_cast<uint64_t>(cs.capacity), sizeof(int), "Out of memory for temporary Xc array."));
    cs.line_y = static_cast<int *>(alloc_block(W_LINE_Y, static_cast<uint64_t>(cs.capacity), sizeof(int), "Out of memory for temporary Yc array."));
    cs.h_edges = int64_t{ny} * (nx - 1);
    cs.edge_count = cs.h_edges + int64_t{ny - 1} * nx;
    cs.edges = static_cast<edge_point *>(alloc_block(W_EDGES, static_cast<uint64_t>(cs.edge_count), sizeof(edge_point), "Out of memory for Z contour array."));
    cs.seen = static_cast<uint8_t *>(alloc_block(W_SEEN, static_cast<uint64_t>(cs.edge_count), 1, "Not enough memory for cell matrix."));

    const double sx = graph_quotient(r.axes_w, r.x_max - r.x_min, "the x data range");
    const double sy = graph_quotient(r.axes_h, r.y_max - r.y_min, "the y data range");
    for (int c = 0; c < nx; ++c) cs.col_x[c] = graph_int(sx * xg[c] + graph_int(r.axes_x + 0.5 - xg[0] * sx));
    for (int k = 0; k < ny; ++k) cs.row_y[k] = graph_int(sy * yg[k] + graph_int(r.axes_y + 0.5 - yg[0] * sy));
    cs.off_x = graph_int((xg[0] - r.x_min) * sx);
    cs.off_y = graph_int((yg[0] - r.y_min) * sy);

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
            std::snprintf(format, sizeof format, "%%-1.%df", std::min(decimals, 15));
            const double q = graph_quotient(first, step, "the contour level step");
            const double l0 = (first < 0 ? q - 1e-14 : q + 1e-14) * step;
            draw_levels(nullptr, count, l0, step, true, every, format, decimals == 0);
        }
    }
    contour_draw_color_key(cs.styles, cs.style_count);
}

constexpr graph_2d_type contour_type = {9, true, true, false, true, contour_legend, linear_axes, nullptr, contour_data};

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

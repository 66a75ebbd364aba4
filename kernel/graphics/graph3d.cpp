// The 3-D graph types: the common sequence of the 3-D drivers, the surface
// graph (type 7) with floating-horizon hidden-line removal and colour
// bands, and the 3-D curve graph (type 9).
#include <algorithm>
#include <cmath>

#include "kernel/graphics/graphics.h"
#include "kernel/graphics/view3d.h"

namespace {

// One entry per device column. graph_draw_3d lends both arrays to the renderer for the length of a
// surface graph and takes the pointers back after tkf_close.
constexpr int HORIZON_SIZE = 5120;
int horizon_upper[HORIZON_SIZE], horizon_lower[HORIZON_SIZE];

// px and py hold a page point only when ok is true. bx and by are filled in either way, so
// surface_base can still drop to the base below a node whose height is missing.
struct node_point {
    bool ok;            // the height is present and the node projects
    int px, py;         // page point
    double bx, by;      // box position of the node (its base point)
};

// Working state of one surface graph. surface_setup clears it and reads the settings,
// surface_alloc adds the slots, surface_data the viewer-dependent grid. The canonical grid runs i
// = 0..nu and j = 0..nv with (0, 0) the corner nearest the viewer, so the drawing code needs no
// quadrant cases.
struct surface_state {
    const double *z = nullptr;
    int nx = 0, ny = 0;
    double gx = 0, gy = 0, du = 0, dv = 0;
    int nu = 0, nv = 0, quadrant = QUADRANT_NEAR;
    const double *styles = nullptr;
    int style_count = 0;
    // Colour chosen last by select_band; -1 means none yet, so the first band always sets its
    // colour.
    int band = -1;
    int base_color = 0;
    // One diagonal of projected nodes, the only part of the grid kept between steps of the sweep.
    // The memory belongs to renderer.surface_work.
    int *slot_x = nullptr, *slot_y = nullptr;
    uint8_t *slot_ok = nullptr;
    int extreme[4][2] = {};  // nodes of the smallest and largest projected x and y
    int draw_box = 0;
};
surface_state sf;

// The matrix is stored row by row: rows run along y, columns along x, nx values to a row.
double surface_height(int row, int col) { return sf.z[static_cast<size_t>(row) * sf.nx + col]; }

// Node (i, j) of the canonical grid: its data position by the viewer's
// quadrant, its height, its projection.
node_point surface_node(int i, int j, double *h_out = nullptr) {
    const graph_state &r = renderer;
    const view3d_state &v = view3d;
    const double a = i * sf.du, b = j * sf.dv;
    double x, y, h;
    // In the right-hand and default quadrants i runs along y and j along x, so du and dv are
    // swapped to match in surface_data. With nx = 4, ny = 3 and QUADRANT_RIGHT, node (2, 1) reads
    // row 2, column 4 - 1 - 1 = 2, which is z[2 * 4 + 2] = z[10].
    switch (sf.quadrant) {
    case QUADRANT_NEAR: x = r.x_min + a, y = r.y_min + b, h = surface_height(j, i); break;
    case QUADRANT_RIGHT: x = r.x_max - b, y = r.y_min + a, h = surface_height(i, sf.nx - 1 - j); break;
    case QUADRANT_FAR: x = r.x_max - a, y = r.y_max - b, h = surface_height(sf.ny - 1 - j, sf.nx - 1 - i); break;
    default: x = r.x_min + b, y = r.y_max - a, h = surface_height(sf.ny - 1 - i, j); break;
    }
    if (h_out != nullptr) *h_out = h;
    node_point p{};
    p.bx = (x - r.x_min + (v.x_grid_first - r.x_min)) * v.x_to_box;
    p.by = (y - r.y_min + (v.y_grid_first - r.y_min)) * v.y_to_box;
    // The missing test comes first, so a missing height never reaches the projection; px and py
    // then stay 0.
    p.ok = !graph_is_missing(h) && view3d_project_box(p.bx, p.by, (h - v.z_min) * v.z_to_box, &p.px, &p.py);
    return p;
}

// Switches to the colour the style table gives for h. A table of one row keeps the colour
// surface_draw set at the start, and a missing height keeps the current one. Comparing with
// sf.band avoids a colour change and a new stroke for every edge within one band.
void select_band(double h) {
    if (sf.style_count <= 1 || graph_is_missing(h)) return;
    const int c = style_table_color(sf.styles, sf.style_count, h);
    if (c == sf.band) return;
    graph_set_color(c);
    sf.band = c;
    // The next segment starts a stroke of its own in the new colour.
    ++renderer.stroke_counter;
}

// An edge needs both its ends, so a missing node leaves a hole in the net instead of a line to a
// false point.
void segment(bool ok1, int x1, int y1, bool ok2, int x2, int y2) {
    if (ok1 && ok2) graph_line(x1, y1, x2, y2);
}

// Callback for view3d_fit: reports the page points that must fit, namely the four extreme nodes,
// the axes and, when a base is wanted, the four corners of the box floor. surface_fit must have
// filled sf.extreme before this runs.
void add_surface_extent() {
    const view3d_state &v = view3d;
    for (const auto &e : sf.extreme) {
        const node_point p = surface_node(e[0], e[1]);
        if (p.ok) view3d_extent_add(p.px, p.py);
    }
    axis3d_extents();
    if (sf.base_color != 0)
        for (const auto &[x, y] : {std::pair{0.0, 0.0}, std::pair{v.box_x, 0.0}, std::pair{0.0, v.box_y}, std::pair{v.box_x, v.box_y}})
            view3d_extent_add_box_point(x, y, 0);
}

void surface_fit() {
    const graph_state &r = renderer;
    // With a drawn box or a plot offset set by the user, the box decides the fit and the surface
    // nodes are not looked at.
    if (sf.draw_box != 0 || r.plot_offset_set) {
        view3d_fit_box();
        return;
    }
    // One walk finds the nodes that reach farthest; the passes project only
    // those.
    int lo_x = INT32_MAX, hi_x = INT32_MIN, lo_y = INT32_MAX, hi_y = INT32_MIN;
    // Stays false when no node is present and projects. sf.extreme would then still name node (0,
    // 0) four times, so the box is fitted instead.
    bool any = false;
    for (int i = 0; i <= sf.nu; ++i)
        for (int j = 0; j <= sf.nv; ++j) {
            const node_point p = surface_node(i, j);
            if (!p.ok) continue;
            any = true;
            // The strict comparison keeps the first node met among equals. The node's indices are
            // stored, not its page point, because the point moves when the fit changes the
            // projection.
            if (p.px < lo_x) lo_x = p.px, sf.extreme[0][0] = i, sf.extreme[0][1] = j;
            if (p.px > hi_x) hi_x = p.px, sf.extreme[1][0] = i, sf.extreme[1][1] = j;
            if (p.py < lo_y) lo_y = p.py, sf.extreme[2][0] = i, sf.extreme[2][1] = j;
            if (p.py > hi_y) hi_y = p.py, sf.extreme[3][0] = i, sf.extreme[3][1] = j;
        }
    if (!any) {
        view3d_fit_box();
        return;
    }
    view3d_fit(add_surface_extent);
}

// The base under the grid: its front edges, then the hidden back edges
// dotted.
void surface_base() {
    // Must follow the net in surface_draw: the mode 1 strokes are drawn against the horizon the
    // surface has built up. horizon_frozen is held at 1 for all the base strokes and put back to 0
    // at the end.
    graph_state &r = renderer;
    const int nu = sf.nu, nv = sf.nv;
    r.horizon_frozen = 1;
    graph_set_color(sf.base_color);
    // Projects the foot of a node: the same box position at height 0.
    auto below = [](const node_point &p, int *x, int *y) { return view3d_project_box(p.bx, p.by, 0, x, y); };
    const node_point n00 = surface_node(0, 0), n0v = surface_node(0, nv), nu0 = surface_node(nu, 0), nuv = surface_node(nu, nv);
    int b00x, b00y, b0vx, b0vy, bu0x, bu0y, buvx, buvy;
    const bool b00 = below(n00, &b00x, &b00y), b0v = below(n0v, &b0vx, &b0vy), bu0 = below(nu0, &bu0x, &bu0y),
               buv = below(nuv, &buvx, &buvy);
    // The edges do not follow one another end to end, so each gets a stroke number of its own.
    auto stroke = [&](bool ok1, int x1, int y1, bool ok2, int x2, int y2) {
        ++r.stroke_counter;
        segment(ok1, x1, y1, ok2, x2, y2);
    };
    // The vertical edge at the nearest corner has nothing in front of it and is drawn in mode 0;
    // the other six edges follow in mode 1.
    r.horizon_mode = 0;
    stroke(n00.ok, n00.px, n00.py, b00, b00x, b00y);
    r.horizon_mode = 1;
    stroke(n0v.ok, n0v.px, n0v.py, b0v, b0vx, b0vy);
    stroke(nu0.ok, nu0.px, nu0.py, bu0, bu0x, bu0y);
    stroke(b00, b00x, b00y, b0v, b0vx, b0vy);
    stroke(b00, b00x, b00y, bu0, bu0x, bu0y);
    stroke(nuv.ok, nuv.px, nuv.py, buv, buvx, buvy);
    stroke(b0v, b0vx, b0vy, buv, buvx, buvy);
    stroke(bu0, bu0x, bu0y, buv, buvx, buvy);
    // The three edges that meet at the far foot are drawn a second time, now in mode 0 with a
    // broken line style, so their covered parts show too. The style depends on whether the frame
    // exceeds 2047 device units either way.
    graph_set_line_style(r.frame_w > 2047 || r.frame_h > 2047 ? 5 : 6);
    r.horizon_mode = 0;
    stroke(nuv.ok, nuv.px, nuv.py, buv, buvx, buvy);
    stroke(b0v, b0vx, b0vy, buv, buvx, buvy);
    stroke(bu0, bu0x, bu0y, buv, buvx, buvy);
    graph_set_line_style(1);
    // From here on add_surface_extent would leave out the floor corners; surface_setup and
    // graph_draw_3d set the colour afresh for the next graph.
    sf.base_color = 0;
    r.horizon_frozen = 0;
}

// Fits the view, then draws the net nearest edges first, which the floating horizon depends on: a
// line can only be hidden by what was drawn before it. The base, the axes and the colour key come
// after the net.
void surface_draw() {
    graph_state &r = renderer;
    view3d_state &v = view3d;
    const int nu = sf.nu, nv = sf.nv;
    const int saved_mode = r.horizon_mode;
    surface_fit();
    // The net is drawn in the mode that stood on entry, whatever the fitting passes did with it.
    r.horizon_mode = saved_mode;
    graph_set_color(graph_int(sf.styles[1]));
    ++r.stroke_counter;
    auto put = [](int k, const node_point &p) {
        sf.slot_x[k] = p.px, sf.slot_y[k] = p.py, sf.slot_ok[k] = p.ok ? 1 : 0;
    };
    // Invariant of the sweep: before diagonal d, slot k holds node (k, d - 1 - k).
    put(0, surface_node(0, 0));
    // Front to back: the diagonals i + j = d from the nearest corner.
    for (int d = 1; d <= nv; ++d) {
        // In this loop a is node (k, d - k) and b is node (k + 1, d - k - 1), both on the new
        // diagonal. Slot k is joined to each of them and only then overwritten with a. For d = 1
        // this draws (0, 1)-(0, 0) and (0, 0)-(1, 0), and leaves (0, 1) in slot 0 and (1, 0) in
        // slot 1.
        double h;
        node_point a = surface_node(0, d, &h);
        if (a.ok) select_band(h);
        int k = 0;
        for (; k < d && k <= nu; ++k) {
            segment(a.ok, a.px, a.py, sf.slot_ok[k], sf.slot_x[k], sf.slot_y[k]);
            node_point b{};
            // At k = nu there is no node further along i; b stays empty with ok false, and the
            // loop ends after storing a.
            if (k < nu) {
                b = surface_node(k + 1, d - k - 1, &h);
                if (sf.slot_ok[k]) select_band(h);
                segment(sf.slot_ok[k], sf.slot_x[k], sf.slot_y[k], b.ok, b.px, b.py);
            }
            put(k, a);
            a = b;
        }
        // Stores the diagonal's last node, on the edge j = 0. When the diagonal has run past i =
        // nu, k is nu + 1 and there is nothing left to store.
        if (k <= nu) put(k, a);
    }
    // The remaining diagonals start on the edge j = nv. Slot k now holds node (m - 1 + k, nv - k)
    // and is joined to b = (m + k, nv - k); b is then joined to slot k + 1, which still holds (m +
    // k, nv - k - 1) from the diagonal before. Storing b earlier or walking k downwards would
    // break this.
    for (int m = 1; m <= nu; ++m) {
        // The diagonals shorten towards the far corner: with nu = 4 and nv = 2, last is 2, 2, 1, 0
        // for m = 1 to 4.
        const int last = std::min(nv, nu - m);
        for (int k = 0; k <= last; ++k) {
            double h;
            const node_point b = surface_node(m + k, nv - k, &h);
            if (sf.slot_ok[k]) select_band(h);
            segment(sf.slot_ok[k], sf.slot_x[k], sf.slot_y[k], b.ok, b.px, b.py);
            if (k < nv) segment(b.ok, b.px, b.py, sf.slot_ok[k + 1], sf.slot_x[k + 1], sf.slot_y[k + 1]);
            put(k, b);
        }
    }
    const node_point far = surface_node(nu, nv);
    // The far corner of the grid, at the floor of the box or at its top when the eye is below; it
    // is set before axis3d_draw runs.
    v.back[0] = far.bx, v.back[1] = far.by, v.back[2] = v.eye_z < 0 ? v.box_z : 0;
    if (sf.base_color != 0) surface_base();
    r.horizon_mode = 0;
    axis3d_draw();
    contour_draw_color_key(sf.styles, sf.style_count);
    r.horizon_mode = 0;
}

// Reads and checks the grid before the output file is opened. The minimum of 2 x 2 nodes also
// keeps the divisors nx - 1 and ny - 1 in surface_data above zero.
void surface_setup(const graph_settings &s) {
    sf = surface_state{};
    sf.nx = graph_int_setting(s, GS_grid_x_count);
    sf.ny = graph_int_setting(s, GS_grid_y_count);
    if (sf.nx < 2 || sf.ny < 2)
        graph_raise_errorf("Surface grid of %d x %d nodes: at least 2 columns and 2 rows are needed", sf.nx, sf.ny);
    sf.style_count = graph_int_setting(s, GS_surface_style_count);
    if (sf.style_count <= 0) graph_raise_error("The surface style table is empty");
    sf.styles = graph_table(s, GS_surface_styles, sf.style_count, 2);
    sf.z = graph_table(s, GS_z_matrix, sf.ny, sf.nx);
}

void surface_alloc() {
    const uint64_t n = static_cast<uint64_t>(std::min(sf.nx, sf.ny)) + 1;
    graph_state &r = renderer;
    r.surface_work[0] = zeroed_alloc(n * sizeof(int));
    if (!r.surface_work[0]) graph_raise_error("Out of memory for temporary X vector.");
    // The second block holds n ints followed by n flag bytes. A 5 x 3 grid gives n = 4, so with
    // 4-byte ints the flags start at byte 16.
    r.surface_work[1] = zeroed_alloc(n * (sizeof(int) + 1));
    if (!r.surface_work[1]) graph_raise_error("Out of memory for temporary Y vector.");
    sf.slot_x = reinterpret_cast<int *>(r.surface_work[0].get());
    sf.slot_y = reinterpret_cast<int *>(r.surface_work[1].get());
    sf.slot_ok = r.surface_work[1].get() + n * sizeof(int);
}

void surface_data(const graph_settings &s) {
    graph_state &r = renderer;
    const view3d_state &v = view3d;
    sf.gx = graph_quotient(v.x_grid_last - v.x_grid_first, sf.nx - 1, "the surface grid");
    sf.gy = graph_quotient(v.y_grid_last - v.y_grid_first, sf.ny - 1, "the surface grid");
    sf.quadrant = view3d_quadrant();
    const bool along_columns = sf.quadrant == QUADRANT_NEAR || sf.quadrant == QUADRANT_FAR;
    // The grid turns with the viewer: 5 x 3 nodes give nu = 4, nv = 2 from the near or far side
    // and nu = 2, nv = 4 from the other two.
    sf.nu = along_columns ? sf.nx - 1 : sf.ny - 1;
    sf.nv = along_columns ? sf.ny - 1 : sf.nx - 1;
    sf.du = along_columns ? sf.gx : sf.gy;
    sf.dv = along_columns ? sf.gy : sf.gx;
    sf.draw_box = graph_int_setting(s, GS_box3d_draw);
    (void)r;
    surface_draw();
}

// ---------------------------------------------------------------------------
// 3-D curves.

struct curve_set {
    int curves = 0;
    int64_t points = 0;
    const double *x = nullptr, *y = nullptr, *z = nullptr;
    // 1 when each curve has its own run of values in the vector, 0 when all curves share a single
    // run.
    int64_t x_per = 0, y_per = 0, z_per = 0;
};
curve_set cv;

// With 100 points, curve 2 starts at value 200 of its own data (per = 1) or at value 0 of shared
// data (per = 0).
const double *curve_start(const double *data, int64_t i, int64_t per) { return data + i * cv.points * per; }

void add_curve_extent() {
    for (int i = 0; i < cv.curves; ++i) {
        const double *x = curve_start(cv.x, i, cv.x_per), *y = curve_start(cv.y, i, cv.y_per), *z = curve_start(cv.z, i, cv.z_per);
        for (int64_t k = 0; k < cv.points; ++k) {
            int px, py;
            if (view3d_project_data(x[k], y[k], z[k], &px, &py)) view3d_extent_add(px, py);
        }
    }
    axis3d_extents();
}

// mode 0 draws the line alone, a positive mode adds a symbol at every mode-th point, and a
// negative one draws only the symbols. A point that does not project breaks the line, which
// resumes at the next good point.
void curve3d_draw_one(const double *x, const double *y, const double *z, int64_t points, int mode) {
    graph_state &r = renderer;
    // Widened before the sign change, since the lowest int has no positive counterpart.
    const int64_t every = mode < 0 ? -int64_t{mode} : mode;
    int64_t next_symbol = 0;
    bool broken = true;
    int pen_x = 0, pen_y = 0;
    ++r.stroke_counter;
    for (int64_t k = 0; k < points; ++k) {
        int px, py;
        if (!view3d_project_data(x[k], y[k], z[k], &px, &py)) {
            broken = true;
            // A symbol due at a missing point is dropped, not moved to the next one. With mode 3
            // and point 3 missing, symbols appear at points 0, 6, 9 and so on.
            if (mode != 0 && k >= next_symbol) next_symbol += every;
            continue;
        }
        if (broken) {
            ++r.stroke_counter;
            // The pen starts on the point itself, so the first line after a break has no length
            // and nothing bridges the gap.
            pen_x = px, pen_y = py;
            broken = false;
        }
        if (mode >= 0) graph_line(pen_x, pen_y, px, py);
        pen_x = px, pen_y = py;
        if (mode != 0 && k >= next_symbol) {
            // The symbol is kept apart from the line's stroke on both sides.
            ++r.stroke_counter;
            graph_draw_symbol(px, py);
            ++r.stroke_counter;
            next_symbol += every;
        }
    }
}

void curve_data(const graph_settings &s) {
    graph_state &r = renderer;
    const double *styles = graph_table(s, GS_curve_styles, cv.curves, 6);
    if (graph_int_setting(s, GS_box3d_draw) != 0 || r.plot_offset_set)
        view3d_fit_box();
    else
        view3d_fit(add_curve_extent);
    graph_set_window(0);
    r.horizon_mode = 2;
    // Kept so that a size given in one style row does not carry over: a row with size 0 uses the
    // size that stood before the loop.
    const double size = r.symbol_size;
    for (int i = 0; i < cv.curves; ++i) {
        const double *row = styles + static_cast<size_t>(i) * 6;
        if (row[1] != 0) set_symbol_size(row[1]);
        set_symbol_number(graph_int(row[0]));
        graph_set_line_type(graph_int(row[2]));
        graph_set_color(graph_int(row[3]));
        tkf_set_line_width(graph_int(row[5]));
        const int mode = graph_int(row[4]);
        curve3d_draw_one(curve_start(cv.x, i, cv.x_per), curve_start(cv.y, i, cv.y_per), curve_start(cv.z, i, cv.z_per),
                         cv.points, mode);
        const int saved = r.horizon_mode;
        // The legend entry is drawn in mode 0, then the curves' mode is put back for the next one.
        r.horizon_mode = 0;
        legend_entry(i, mode);
        r.horizon_mode = saved;
        r.symbol_size = size;
    }
    r.horizon_mode = 0;
    tkf_set_line_width(0);
    axis3d_draw();
}

void curve_setup(const graph_settings &s) {
    cv = curve_set{};
    // Negative counts become 0. With no curves the data pointers stay null, and the loops over
    // cv.curves never touch them.
    cv.curves = std::max(0, graph_int_setting(s, GS_curve_count));
    cv.points = std::max(0, graph_int_setting(s, GS_point_count));
    cv.x_per = graph_int_setting(s, GS_x_per_curve) != 0 ? 1 : 0;
    cv.y_per = graph_int_setting(s, GS_y_per_curve) != 0 ? 1 : 0;
    cv.z_per = graph_int_setting(s, GS_z_per_curve) != 0 ? 1 : 0;
    auto data = [&](graph_setting id, int64_t per) {
        int64_t n;
        if (__builtin_mul_overflow(per != 0 ? int64_t{cv.curves} : int64_t{1}, cv.points, &n))
            graph_raise_errorf("Setting %s cannot hold %d curves", graph_setting_name(id), cv.curves);
        return cv.curves > 0 ? graph_vector(s, id, n) : nullptr;
    };
    cv.x = data(GS_x_data, cv.x_per);
    cv.y = data(GS_y_data, cv.y_per);
    cv.z = data(GS_z_data, cv.z_per);
}

// The common sequence as the 3-D types run it.
void graph_draw_3d(const graph_settings &s, bool surface) {
    // Order matters here: the setup functions clear sf or cv and must precede whatever stores into
    // them or allocates from their counts; frame, layout, box and eye must stand before the data
    // is projected; texts, tables and the legend frame go on top of the data.
    graph_state &r = renderer;
    graph_reset();
    view3d_reset();
    std::fill(std::begin(horizon_upper), std::end(horizon_upper), 0);
    std::fill(std::begin(horizon_lower), std::end(horizon_lower), 0);
    graph_take_common_settings(s, surface ? 8 : 7);
    check_inch_settings(s, {GS_frame_size, GS_frame_offset, GS_axes_size, GS_plot_offset, GS_plot_margins,
                            GS_title_size, GS_axis_label_size, GS_number_size});
    if (surface)
        surface_setup(s);
    else
        curve_setup(s);
    if (surface)
        graph_open_file(s, [](const graph_settings &) { surface_alloc(); });
    else
        graph_open_file(s, nullptr);
    // Entries 0 and 1 colour the axes, 2 to 4 the axis labels, 5 the title, 6 the box and 7 the
    // date stamp.
    const double *colors = graph_vector(s, GS_colors, 9);
    const double *frame_size = graph_vector(s, GS_frame_size, 2), *frame_offset = graph_vector(s, GS_frame_offset, 2);
    graph_set_frame(frame_size[0], frame_size[1], frame_offset[0], frame_offset[1]);
    // A size of 0 leaves the font's present size alone. The setters multiply by
    // renderer.frame_scale, so they come after graph_set_frame.
    if (const double v = graph_number(s, GS_title_size); v != 0) set_title_size(v);
    if (const double v = graph_number(s, GS_axis_label_size); v != 0) set_axis_label_size(v);
    if (const double v = graph_number(s, GS_number_size); v != 0) set_number_size(v);
    const double *offset = graph_vector(s, GS_plot_offset, 2);
    r.plot_offset_x = offset[0], r.plot_offset_y = offset[1];
    // Offsets up to 1e-5 count as none. The flag makes both graph types fit the box instead of
    // their data.
    r.plot_offset_set = std::fabs(offset[0]) > 1e-5 || std::fabs(offset[1]) > 1e-5 ? 1 : 0;

    const double *axes_size = graph_vector(s, GS_axes_size, 2);
    const std::string_view z_label = graph_text(s, GS_z_label);
    view3d_layout(axes_size[0], axes_size[1], graph_vector(s, GS_axis_scale3d, 13), graph_text(s, GS_title),
                  graph_text(s, GS_date_stamp), graph_vector(s, GS_plot_margins, 4), graph_text(s, GS_x_label), z_label);
    axis3d_set_formats(graph_text(s, GS_x_number_format), graph_text(s, GS_y_number_format),
                       graph_text(s, GS_z_number_format));
    r.axes_color = graph_int(colors[0]);
    r.axes_color2 = graph_int(colors[1]);
    axis3d_set_labels(graph_text(s, GS_x_label), graph_int(colors[2]), graph_text(s, GS_y_label), graph_int(colors[3]),
                      z_label, graph_int(colors[4]));

    if (surface)
        legend_setup(graph_vector(s, GS_legend, 4), graph_bytes(s, GS_legend_texts), sf.style_count, nullptr);
    else
        legend_setup(graph_vector(s, GS_legend, 4), graph_bytes(s, GS_legend_texts), cv.curves,
                     graph_table(s, GS_curve_styles, cv.curves, 6));
    add_user_rectangles(s);

    axis3d_set_tick_direction(graph_int_setting(s, GS_ticks3d_outward));
    const double *proportions = graph_vector(s, GS_box3d_proportions, 3);
    view3d_set_box(proportions[0], proportions[1], proportions[2]);
    const double *eye = graph_vector(s, GS_view_point, 4);
    view3d_set_eye(eye[0], eye[1], eye[2], eye[3]);
    if (surface) {
        const double *options = graph_vector(s, GS_surface_options, 2);
        view3d_set_horizon_mode(options[0] != 0);
        sf.base_color = graph_int(options[1]);
        r.horizon_upper = horizon_upper;
        r.horizon_lower = horizon_lower;
        r.horizon_size = HORIZON_SIZE;
        // Opens the horizon over the frame's columns: upper at 0 and lower at the page height, so
        // the first line over a column can extend both. The range is clipped to the arrays:
        // frame_x = 100 and frame_w = 6000 cover columns 100 to 5119. The sum is taken in 64 bits
        // so it cannot overflow.
        for (int64_t x = std::max(0, r.frame_x); x <= std::min<int64_t>(int64_t{r.frame_x} + r.frame_w, HORIZON_SIZE - 1); ++x) {
            horizon_upper[x] = 0;
            horizon_lower[x] = r.page_height;
        }
    }
    view3d_check();
    if (surface)
        surface_data(s);
    else
        curve_data(s);
    graph_set_color(graph_int(colors[6]));
    view3d_draw_box(graph_int_setting(s, GS_box3d_draw));

    r.horizon_mode = 0;
    if (const std::string_view text = graph_text(s, GS_title); !text.empty()) graph_draw_title(text, graph_int(colors[5]));

    const int messages = graph_int_setting(s, GS_message_count);
    graph_draw_messages(graph_bytes(s, GS_message_texts), messages, graph_table(s, GS_message_table, messages, 7));
    const int symbols = graph_int_setting(s, GS_symbol_count);
    graph_draw_symbol_table(symbols, graph_table(s, GS_symbol_table, symbols, 7));
    const int symbols3d = graph_int_setting(s, GS_symbol3d_count);
    symbol3d_draw_table(symbols3d, graph_table(s, GS_symbol3d_table, symbols3d, 7));
    const int shapes = graph_int_setting(s, GS_shape_count);
    graph_draw_shapes(shapes, graph_table(s, GS_shape_table, shapes, 9));
    // Lines and arrows share one drawer, so the column count passed to it must match the one the
    // table was fetched with: 10 for lines, 13 for arrows.
    const int lines3d = graph_int_setting(s, GS_line3d_count);
    line3d_draw_table(lines3d, graph_table(s, GS_line3d_table, lines3d, 10), 10, false);
    const int arrows = graph_int_setting(s, GS_arrow_count);
    graph_draw_arrows(arrows, graph_table(s, GS_arrow_table, arrows, 11));
    const int arrows3d = graph_int_setting(s, GS_arrow3d_count);
    line3d_draw_table(arrows3d, graph_table(s, GS_arrow3d_table, arrows3d, 13), 13, true);

    legend_frame();
    graph_set_color(graph_int(colors[7]));
    graph_draw_date_stamp(graph_text(s, GS_date_stamp));
    graph_draw_frame_box(graph_vector(s, GS_frame_border, 3));
    tkf_close();
    // Later graphs must not draw against this surface's horizon.
    r.horizon_upper = r.horizon_lower = nullptr;
    r.horizon_size = 0;
}

}  // namespace

// Both entry points work on the same static state and the global renderer, so graphs must be drawn
// one at a time.
void graph_draw_surface(const graph_settings &s) { graph_draw_3d(s, true); }
void graph_draw_xyz(const graph_settings &s) { graph_draw_3d(s, false); }

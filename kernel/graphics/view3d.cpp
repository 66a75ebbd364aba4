// The 3-D view: the box, the viewpoint, the perspective projection from box
// units to page units, the fitting passes that place the picture in the
// axes area, the quadrant turn of the base plane, the box outline and the
// axes-area layout of the 3-D types; the 3-D axes and annotation tables.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/graphics/graphics.h"
#include "kernel/graphics/view3d.h"

// The single view shared by all functions here, built up in order. view3d_reset clears it,
// view3d_set_scaling or view3d_layout supplies the data ranges, view3d_set_box gives the box its
// size, and view3d_set_eye places the viewpoint using that size. view3d_check then derives the
// scales and the projection, and the fitting passes adjust scale and offsets until the picture
// suits the axes area. Drawing code projects through the result, so changing the eye, centre or
// scale afterwards requires the projection factors to be computed again.
view3d_state view3d;

namespace {

// The projection of a box point; false where it has none (a point at or
// behind the viewpoint's depth).
bool project(double x, double y, double z, int *px, int *py) {
    // Works with the vector from the box centre to the eye. The centre itself projects to (off_x,
    // off_y), and near it one box unit across the line of sight measures view_scale page units. On
    // failure px and py are left untouched.
    const view3d_state &v = view3d;
    const double ex = v.eye_x - v.centre_x, ey = v.eye_y - v.centre_y, ez = v.eye_z - v.centre_z;
    const double r = ey * (v.eye_y - y) + ex * (v.eye_x - x);
    // The dot product of the view vector with the vector from the point to the eye. It equals
    // view_dist squared at the centre and falls to zero in the eye's own plane.
    const double depth = ez * (v.eye_z - z) + r;
    // Depth times the view distance: only points in front of the viewer.
    if (!(depth > 1e-9 * v.view_dist * v.view_dist)) return false;
    const double m = v.view_factor / depth;
    const double qx = (ey * (v.eye_x - x) - ex * (v.eye_y - y)) * v.view_dist * m;
    const double qy = (r * ez - v.view_hdist2 * (v.eye_z - z)) * m;
    // The bound keeps the casts to int below within range; values this large come from points
    // almost level with the eye.
    if (!std::isfinite(qx) || !std::isfinite(qy) || std::fabs(qx) > 1e8 || std::fabs(qy) > 1e8) return false;
    *px = graph_clamp(int64_t{static_cast<int>(qx)} + v.off_x);
    *py = graph_clamp(int64_t{static_cast<int>(qy)} + v.off_y);
    return true;
}

// Caches the factors that project uses, so it must run again after each change of eye, centre or
// view_scale. It divides by the horizontal distance, which view3d_check keeps above zero.
void init_projection() {
    view3d_state &v = view3d;
    const double ex = v.eye_x - v.centre_x, ey = v.eye_y - v.centre_y, ez = v.eye_z - v.centre_z;
    v.view_hdist2 = ex * ex + ey * ey;
    v.view_dist = std::sqrt(v.view_hdist2 + ez * ez);
    v.view_factor = v.view_dist * v.view_scale / std::sqrt(v.view_hdist2);
}

// Plane points of the 3-D axes: canonical (u, v, z) to page units.
void plane_projector(double u, double vv, double z, int *px, int *py) {
    // view3d_canonical_to_box takes the second plane coordinate first, hence the swapped
    // arguments.
    double x, y;
    view3d_canonical_to_box(vv, u, &x, &y);
    view3d_project(x, y, z, px, py);
}

}  // namespace

// Clears all view settings, so it comes before any of the setters, and installs the projector for
// drawing in plane coordinates.
void view3d_reset() {
    view3d = view3d_state{};
    renderer.projector = plane_projector;
}

// Width and height are in inches before frame scaling. The record holds 13 values; x and y are
// stored as minimum, maximum, step, first and last grid value, but z as minimum, step, maximum.
void view3d_set_scaling(double width, double height, const double *record) {
    graph_state &r = renderer;
    view3d_state &v = view3d;
    r.axes_w = inches_to_device(r.frame_sx * width);
    r.axes_h = inches_to_device(r.frame_sy * height);
    r.x_min = record[0], r.x_max = record[1], r.x_step = record[2];
    v.x_grid_first = record[3], v.x_grid_last = record[4];
    r.y_min = record[5], r.y_max = record[6], r.y_step = record[7];
    v.y_grid_first = record[8], v.y_grid_last = record[9];
    v.z_min = record[10], v.z_step = record[11], v.z_max = record[12];
    check_axis_step(r.x_min, r.x_step, r.x_max, "x");
    check_axis_step(r.y_min, r.y_step, r.y_max, "y");
    check_axis_step(v.z_min, v.z_step, v.z_max, "z");
}

// Reserves strips around the frame for margins, date, title, numbers and z label, and gives the
// axes area what is left. The margins come as left, right, top, bottom in inches. Sums are kept in
// 64 bits and clamped only when stored, so large settings cannot overflow on the way.
void view3d_layout(double width, double height, const double *record, std::string_view title,
                   std::string_view date_stamp, const double *margins, std::string_view x_label,
                   std::string_view z_label) {
    graph_state &r = renderer;
    (void)x_label;
    view3d_set_scaling(width, height, record);
    const int t = graph_int(60 * r.frame_scale);
    // The depth of one line of label text. With cell height 15, label size 6.07 and frame scale 1,
    // g is 115 and t is 60, so a z label widens the left strip by 235 and z numbers by another
    // 175.
    const int g = graph_int((r.cell_height[0] + 4) * r.axis_label_size[0]);
    int64_t left = int64_t{inches_to_device(r.frame_sx * margins[0])} + t;
    // Taken before the z label and number strips are added, so the date stays at the margin
    // whatever the z axis needs.
    r.date_x = graph_clamp(int64_t{r.frame_x} + left);
    if (r.tick_flags[2] != 0 && !z_label.empty()) left += g + 2 * int64_t{t};
    if (r.axis_number_modes[2] != 0) left += t + int64_t{g};
    const int64_t right = int64_t{inches_to_device(r.frame_sx * margins[1])} + t;
    // The area shrinks only when its position is automatic. An explicit plot offset keeps the
    // requested size, even beyond the frame.
    if (!r.plot_offset_set && r.axes_w + left + right > r.frame_w) r.axes_w = graph_clamp(r.frame_w - left - right);
    int64_t top = int64_t{inches_to_device(r.frame_sy * margins[2])} + t;
    if (!date_stamp.empty()) top += inches_to_device(r.frame_sy * 0.2);
    // Computed before the title height joins the top strip, so the title does not move the date.
    r.date_y = graph_clamp(int64_t{r.frame_y} + r.frame_h - top + inches_to_device(r.frame_sy * 0.08));
    int64_t gap = 0;
    if (!title.empty()) {
        top += title_block_height(title);
        gap = t;
    }
    int64_t bottom = int64_t{inches_to_device(r.frame_sy * margins[3])} + t;
    if (r.axis_number_modes[0] != 0) top += t, bottom += t;
    if (!r.plot_offset_set && r.axes_h + gap + bottom + top > r.frame_h)
        r.axes_h = graph_clamp(r.frame_h - gap - bottom - top);
    // Shrinking can bring a side to zero or below, and the fitting passes need a real area to aim
    // at.
    if (r.axes_w < 1 || r.axes_h < 1) graph_raise_error("The graph frame leaves no room for the 3D axes area");
    r.axes_x = r.plot_offset_set ? graph_clamp(int64_t{r.frame_x} + inches_to_device(r.plot_offset_x * r.frame_sx))
                                 : graph_clamp(int64_t{r.frame_x} + left);
    r.axes_y = r.plot_offset_set ? graph_clamp(int64_t{r.frame_y} + inches_to_device(r.plot_offset_y * r.frame_sy))
                                 : graph_clamp(int64_t{r.frame_y} + bottom);
    r.plot_x0 = r.axes_x, r.plot_y0 = r.axes_y;
    r.plot_x1 = graph_clamp(int64_t{r.axes_x} + r.axes_w);
    r.plot_y1 = graph_clamp(int64_t{r.axes_y} + r.axes_h);
}

// Scales the proportions so that the largest side is six inches: 2, 1, 1 gives a unit of three
// inches and sides of six, three and three. Has to precede view3d_set_eye, which measures in
// box_unit.
void view3d_set_box(double px, double py, double pz) {
    view3d_state &v = view3d;
    const double largest = std::max({px, py, pz});
    // Written as a negated test so that a NaN proportion is refused too.
    if (!(px > 0 && py > 0 && pz > 0 && std::isfinite(largest)))
        graph_raise_errorf("3D box proportions must be positive (%g, %g, %g)", px, py, pz);
    v.box_unit = inches_to_device(graph_quotient(6, largest, "the 3D box proportions"));
    v.box_x = v.box_unit * px, v.box_y = v.box_unit * py, v.box_z = v.box_unit * pz;
    v.view_scale = 1.0;
}

// Stores the eye in one of three systems: 1 in box units from the box origin, 2 in data units, 3
// as azimuth a, angle b from the z axis (both in radians) and distance c from the centre. Systems
// 2 and 3 are completed in view3d_check, once the data scales and the centre are known.
void view3d_set_eye(double system, double a, double b, double c) {
    view3d_state &v = view3d;
    if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(c))) graph_raise_error("The viewpoint is not a number");
    if (system == 1) {
        v.eye_x = v.box_unit * a, v.eye_y = v.box_unit * b, v.eye_z = v.box_unit * c;
        v.eye_from_centre = 0;
    } else if (system == 2) {
        v.eye_x = a, v.eye_y = b, v.eye_z = c;
        v.eye_in_data = 1;
        v.eye_from_centre = 0;
    } else if (system == 3) {
        const double r = v.box_unit * c;
        v.eye_z = r * std::cos(b);
        // With a = 0, b = pi/2 and c = 2 the eye lies two box units from the centre along x, at
        // the centre's height.
        v.eye_x = r * std::sin(b) * std::cos(a);
        v.eye_y = r * std::sin(b) * std::sin(a);
        v.eye_from_centre = 1;
    } else {
        graph_raise_error("Unrecognized 3D coordinate system");
    }
}

// Turns the stored settings into a usable projection; needs the ranges, box and eye. The eye is
// converted in place and the flags stay set, so run it once for each view3d_set_eye: a second run
// would scale or shift the eye again.
void view3d_check() {
    graph_state &r = renderer;
    view3d_state &v = view3d;
    v.x_to_box = graph_quotient(v.box_x, r.x_max - r.x_min, "the x data range");
    v.y_to_box = graph_quotient(v.box_y, r.y_max - r.y_min, "the y data range");
    v.z_to_box = graph_quotient(v.box_z, v.z_max - v.z_min, "the z data range");
    v.centre_x = v.box_x / 2, v.centre_y = v.box_y / 2, v.centre_z = v.box_z / 2;
    if (v.eye_in_data) v.eye_x *= v.x_to_box, v.eye_y *= v.y_to_box, v.eye_z *= v.z_to_box;
    if (v.eye_from_centre) v.eye_x += v.centre_x, v.eye_y += v.centre_y, v.eye_z += v.centre_z;
    const double dx = v.eye_x - v.centre_x, dy = v.eye_y - v.centre_y, dz = v.eye_z - v.centre_z;
    // True when the eye is no farther from the centre than half the box diagonal. For a cube of
    // side 6 that is about 5.2, so distance 5 is replaced and 6 is kept. Beyond this limit every
    // corner lies in front of the viewer and can be projected.
    if (v.box_x * v.box_x + v.box_y * v.box_y + v.box_z * v.box_z >= 4 * (dx * dx + dy * dy + dz * dz)) {
        grapherr_log("Viewpoint too close. Changed to isometric");
        v.eye_x = 1000 * v.box_x, v.eye_y = -1000 * v.box_x, v.eye_z = 1000 * v.box_x;
    }
    // Straight above or below the centre the picture has no up direction:
    // the viewer steps aside by a hair towards the first quadrant.
    if ((v.eye_x - v.centre_x) * (v.eye_x - v.centre_x) + (v.eye_y - v.centre_y) * (v.eye_y - v.centre_y) <
        1e-12 * (v.box_x * v.box_x + v.box_y * v.box_y)) {
        // Both steps are negative, so view3d_quadrant reports QUADRANT_NEAR and the horizontal
        // distance is no longer zero for the division in init_projection.
        v.eye_x = v.centre_x - 1e-3 * v.box_x;
        v.eye_y = v.centre_y - 1e-3 * v.box_y;
    }
    v.view_scale = 1.0;
    init_projection();
    v.off_x = v.off_y = 0;
    // Starting point of the search in view3d_fit_step: shrink first, in steps of 0.2 of the scale.
    v.view_dir = -1;
    v.view_step = 0.2;
    v.back[0] = v.back[1] = v.back[2] = 0;
}

// For callers that take no result: a point without a projection yields MISSING_COORD twice, which
// view3d_extent_add ignores.
void view3d_project(double x, double y, double z, int *px, int *py) {
    if (!project(x, y, z, px, py)) *px = *py = MISSING_COORD;
}

bool view3d_project_box(double x, double y, double z, int *px, int *py) { return project(x, y, z, px, py); }

// The arguments are data distances from the axis minimums, so only the scale is applied and no
// minimum is subtracted.
void view3d_project_offsets(double dx, double dy, double dz, int *px, int *py) {
    view3d_project(dx * view3d.x_to_box, dy * view3d.y_to_box, dz * view3d.z_to_box, px, py);
}

// Returns false for a missing value as well as for a point that cannot be projected. The outputs
// are then not set, so callers must test the result.
bool view3d_project_data(double x, double y, double z, int *px, int *py) {
    const view3d_state &v = view3d;
    if (graph_is_missing(x) || graph_is_missing(y) || graph_is_missing(z)) return false;
    return project((x - renderer.x_min) * v.x_to_box, (y - renderer.y_min) * v.y_to_box, (z - v.z_min) * v.z_to_box, px,
                   py);
}

void view3d_extent_reset() {
    view3d_state &v = view3d;
    // Reversed limits stand for "no points yet". The first point within -5000 to 5000 sets both
    // ends, and view3d_fit_step recognises the empty state by the minimum exceeding the maximum.
    v.ext_xmin = 5000, v.ext_xmax = -5000, v.ext_ymin = 5000, v.ext_ymax = -5000;
}

void view3d_extent_add(int px, int py) {
    view3d_state &v = view3d;
    if (px == MISSING_COORD && py == MISSING_COORD) return;
    v.ext_xmin = std::min(v.ext_xmin, px), v.ext_xmax = std::max(v.ext_xmax, px);
    v.ext_ymin = std::min(v.ext_ymin, py), v.ext_ymax = std::max(v.ext_ymax, py);
}

void view3d_extent_add_box_point(double x, double y, double z) {
    int px, py;
    if (project(x, y, z, &px, &py)) view3d_extent_add(px, py);
}

// One pass of a search for the scale. It centres the measured picture, returns 1 if the size will
// do, and otherwise changes the scale and returns 0. The extents are then out of date and must be
// measured again before the next call.
int view3d_fit_step() {
    const graph_state &r = renderer;
    view3d_state &v = view3d;
    if (v.ext_xmin > v.ext_xmax) return 1;  // nothing to fit
    const int64_t w = int64_t{v.ext_xmax} - v.ext_xmin, h = int64_t{v.ext_ymax} - v.ext_ymin;
    const int64_t W = r.axes_w, H = r.axes_h;
    // Moves the middle of the extents onto the middle of the area. With axes_x 100, width 1000 and
    // extents 300 to 700 the shift is (1200 - 1000) / 2 = 100, giving 400 to 800 around 600.
    v.off_x = graph_clamp(v.off_x + (2 * int64_t{r.axes_x} + W - v.ext_xmin - v.ext_xmax) / 2);
    v.off_y = graph_clamp(v.off_y + (2 * int64_t{r.axes_y} + H - v.ext_ymin - v.ext_ymax) / 2);
    // Accepts a picture less than 20 units too large in both directions that also comes within 40
    // of filling one of them. For a width of 1000 that means 961 to 1019.
    if ((w < W + 20 && h < H + 20 && h > H - 40) || (h < H + 20 && w < W + 20 && w > W - 40)) return 1;
    // The step is halved at each change of direction, which closes in on the right scale. From 1.0
    // the scale may go to 0.8 and 0.6; if 0.6 fits, the next try is 0.7.
    if (v.view_dir < 0) {
        if (w < W && h < H) v.view_dir = 1, v.view_step /= 2;
    } else if (w > W || h > H) {
        v.view_dir = -1, v.view_step /= 2;
    }
    v.view_scale += v.view_dir * v.view_step;
    init_projection();
    return 0;
}

// The callback must add its points through the current projection, since each pass measures the
// effect of the last change. After 50 passes the latest scale is kept without an error.
void view3d_fit(void (*add_points)()) {
    for (int pass = 0; pass < 50; ++pass) {
        view3d_extent_reset();
        add_points();
        if (view3d_fit_step()) return;
    }
}

// The eight corners are enough: with the whole box in front of the eye, every other box point
// projects inside their outline.
void view3d_fit_box() {
    view3d_fit([] {
        const view3d_state &v = view3d;
        for (const double z : {0.0, v.box_z}) {
            view3d_extent_add_box_point(0, 0, z);
            view3d_extent_add_box_point(v.box_x, 0, z);
            view3d_extent_add_box_point(0, v.box_y, z);
            view3d_extent_add_box_point(v.box_x, v.box_y, z);
        }
    });
}

// Names the side of the box the eye is on, seen from above. The boundaries are settled by the
// order of tests: dx = 0 with dy > 0 is QUADRANT_LEFT, and dx > 0 with dy = 0 is QUADRANT_FAR.
int view3d_quadrant() {
    const view3d_state &v = view3d;
    const double dx = v.eye_x - v.centre_x, dy = v.eye_y - v.centre_y;
    if (dx <= 0 && dy <= 0) return QUADRANT_NEAR;
    if (dx > 0 && dy < 0) return QUADRANT_RIGHT;
    if (dx > 0) return QUADRANT_FAR;
    return QUADRANT_LEFT;
}

// Turns the base plane so that canonical (0, 0) is the box corner nearest the eye and both
// coordinates grow away from it. In QUADRANT_RIGHT the origin is (box_x, 0), and u = 2 on the
// first edge is the box point (box_x, 2).
void view3d_canonical_to_box(double vv, double u, double *x, double *y) {
    const view3d_state &v = view3d;
    switch (view3d_quadrant()) {
    case QUADRANT_NEAR: *x = u, *y = vv; break;
    case QUADRANT_RIGHT: *x = v.box_x - vv, *y = u; break;
    case QUADRANT_FAR: *x = v.box_x - u, *y = v.box_y - vv; break;
    default: *x = vv, *y = v.box_y - u; break;
    }
}

void view3d_set_horizon_mode(int all_lines) { renderer.horizon_mode = all_lines != 0 ? 2 : 1; }

// A segment between two box points; nothing when either end has no
// projection.
void view3d_segment(double x1, double y1, double z1, double x2, double y2, double z2) {
    int a, b, c, d;
    if (!project(x1, y1, z1, &a, &b) || !project(x2, y2, z2, &c, &d)) return;
    graph_line(a, b, c, d);
}

// Edges are drawn in horizon mode 0, except that for graph kind 8 an edge with an end at the
// corner held in back gets mode 1. The corner is matched to within a tenth of each side, so
// rounding does not matter.
void view3d_box_edge(double x1, double y1, double z1, double x2, double y2, double z2) {
    graph_state &r = renderer;
    const view3d_state &v = view3d;
    r.horizon_mode = 0;
    if (r.graph_kind == 8) {
        auto near_back = [&](double x, double y, double z) {
            return std::fabs(x - v.back[0]) < 0.1 * v.box_x && std::fabs(y - v.back[1]) < 0.1 * v.box_y &&
                   std::fabs(z - v.back[2]) < 0.1 * v.box_z;
        };
        if (near_back(x1, y1, z1) || near_back(x2, y2, z2)) r.horizon_mode = 1;
    }
    ++r.stroke_counter;
    view3d_segment(x1, y1, z1, x2, y2, z2);
}

// Draws eight horizontal edges and four uprights. The horizon is frozen meanwhile and released at
// the end, together with the mode that view3d_box_edge sets. The stroke counter restarts at 0 and
// rises by two per edge, once before the stroke and once after it.
void view3d_draw_box(int on) {
    graph_state &r = renderer;
    const view3d_state &v = view3d;
    if (on == 0) return;
    graph_set_line_style(1);
    r.horizon_frozen = 1;
    r.stroke_counter = 0;
    const double bx = v.box_x, by = v.box_y, bz = v.box_z;
    for (const double z : {0.0, bz}) {
        view3d_box_edge(0, 0, z, bx, 0, z);
        ++r.stroke_counter;
        view3d_box_edge(0, 0, z, 0, by, z);
        ++r.stroke_counter;
        view3d_box_edge(bx, 0, z, bx, by, z);
        ++r.stroke_counter;
        view3d_box_edge(0, by, z, bx, by, z);
        ++r.stroke_counter;
    }
    for (const auto &[x, y] : {std::pair{0.0, 0.0}, std::pair{bx, 0.0}, std::pair{0.0, by}, std::pair{bx, by}}) {
        view3d_box_edge(x, y, 0, x, y, bz);
        ++r.stroke_counter;
    }
    r.horizon_frozen = 0;
    r.horizon_mode = 0;
}

// ---------------------------------------------------------------------------
// 3-D axes.

namespace {

// One axis ready for drawing: its length in box units, its data range and step, and dir, which is
// -1 where values run against the canonical direction. The label and format are views, so the text
// behind them must outlive the drawing.
struct axis_edge {
    double length, lo, hi, step;
    int dir;
    std::string_view label, format;
    int label_color;
};

// Filled by axis3d_orient from the current eye and settings, then read by the drawing functions.
struct axis3d_layout {
    axis_edge first, second, z;
    int ticks[3], numbers[3];
    double first_numbers[2][2];  // plane positions of the first edge's end numbers
};
axis3d_layout axes3;

}  // namespace

void axis3d_set_labels(std::string_view x, int xc, std::string_view y, int yc, std::string_view z, int zc) {
    view3d_state &v = view3d;
    v.labels[0] = x, v.labels[1] = y, v.labels[2] = z;
    v.label_colors[0] = xc, v.label_colors[1] = yc, v.label_colors[2] = zc;
}

void axis3d_set_formats(std::string_view x, std::string_view y, std::string_view z) {
    view3d_state &v = view3d;
    v.formats[0] = x, v.formats[1] = y, v.formats[2] = z;
    // Each format is tried on the value 0 in a scratch buffer, so one that graph_format_number
    // refuses shows up here and not halfway through the axes.
    for (const std::string_view f : {x, y, z}) {
        char probe[GRAPH_NUMBER_TEXT];
        graph_format_number(probe, sizeof probe, f, 0);
    }
}

// The sign multiplies the tick length in draw_axis. Positive base-plane coordinates point into the
// box, so -1 puts the ticks outside.
void axis3d_set_tick_direction(int outward) { view3d.tick_dir = outward != 0 ? -1 : 1; }

// Decides which data axis lies along the first canonical edge: x in the near and far quadrants, y
// in the other two. It reads the eye and the axis settings, so it has to run again after either
// changes.
void axis3d_orient() {
    const graph_state &r = renderer;
    const view3d_state &v = view3d;
    const double dx = v.eye_x - v.centre_x, dy = v.eye_y - v.centre_y;
    const int q = view3d_quadrant();
    const axis_edge x_edge = {v.box_x, r.x_min, r.x_max, r.x_step, 1, v.labels[0], v.formats[0], v.label_colors[0]};
    const axis_edge y_edge = {v.box_y, r.y_min, r.y_max, r.y_step, 1, v.labels[1], v.formats[1], v.label_colors[1]};
    const bool x_first = q == QUADRANT_NEAR || q == QUADRANT_FAR;
    axes3.first = x_first ? x_edge : y_edge;
    axes3.second = x_first ? y_edge : x_edge;
    static constexpr int d1[5] = {0, 1, 1, -1, -1}, d2[5] = {0, 1, -1, -1, 1};
    // A reversed edge still carries its own data range; draw_axis uses dir to measure positions
    // from the high end.
    axes3.first.dir = d1[q];
    axes3.second.dir = d2[q];
    // The label colours follow the settings of the edge, not its data.
    axes3.first.label_color = v.label_colors[0];
    axes3.second.label_color = v.label_colors[1];
    axes3.z = {v.box_z, v.z_min, v.z_max, v.z_step, 1, v.labels[2], v.formats[2], v.label_colors[2]};
    // Records which horizontal offset of the eye is larger. It selects the side for the z ticks
    // and line strokes, and whether axis3d_extents adds the top of the z edge.
    renderer.plane_swap = x_first ? std::fabs(dx) <= std::fabs(dy) : std::fabs(dx) >= std::fabs(dy);
    for (int i = 0; i < 3; ++i) axes3.ticks[i] = r.tick_flags[i], axes3.numbers[i] = r.axis_number_modes[i];
}

void axis3d_number(char *out, size_t size, std::string_view format, double step, double v) {
    if (!format.empty()) {
        graph_format_number(out, size, format, v);
        return;
    }
    // Automatic: as many decimals as the step needs, else an integer.
    int decimals, significant, integer_digits;
    tick_digits(std::fabs(step), &decimals, &significant, &integer_digits);
    char automatic[16];
    // With two decimals the format becomes "%-1.2f". The limit of 15 bounds the precision and
    // keeps the text within its 16 bytes.
    if (decimals > 0)
        std::snprintf(automatic, sizeof automatic, "%%-1.%df", std::min(decimals, 15));
    else
        std::snprintf(automatic, sizeof automatic, "%%-d");
    graph_format_number(out, size, automatic, v);
}

// Adds the ends of the axis edges to the current extents without resetting them, so it can be
// combined with other points in one fitting pass. Nothing is added when all tick flags are off.
void axis3d_extents() {
    const graph_state &r = renderer;
    if (r.tick_flags[0] == 0 && r.tick_flags[1] == 0 && r.tick_flags[2] == 0) return;
    axis3d_orient();
    const double l1 = axes3.first.length, l2 = axes3.second.length;
    auto add = [](double u, double vv, double z) {
        double x, y;
        view3d_canonical_to_box(vv, u, &x, &y);
        view3d_extent_add_box_point(x, y, z);
    };
    add(0, l2, 0);
    add(0, 0, 0);
    add(l1, 0, 0);
    if (r.plane_swap) add(0, l2, view3d.box_z);
}

namespace {

// Thickens each axis by drawing parallel lines one unit apart, eleven for a base edge and ten for
// the z edge. Both base edges start at (n, n), so their strokes meet in a clean corner.
void draw_axis_lines() {
    graph_state &r = renderer;
    const double l1 = axes3.first.length, l2 = axes3.second.length, bz = view3d.box_z;
    graph_set_line_style(1);
    graph_set_color(r.axes_color);
    r.plane_mode = 1;
    r.plane_z = 0;
    if (axes3.ticks[1])
        for (int n = 0; n >= -10; --n) {
            ++r.stroke_counter;
            graph_line(n, graph_int(l2), n, n);
        }
    if (axes3.ticks[0])
        for (int n = 0; n >= -10; --n) {
            ++r.stroke_counter;
            graph_line(n, n, graph_int(l1), n);
        }
    if (axes3.ticks[2]) {
        r.plane_mode = 2;
        r.plane_z = l2;
        for (int n = 0; n >= -9; --n) {
            ++r.stroke_counter;
            if (r.plane_swap)
                graph_line(n, 0, n, graph_int(bz));
            else
                graph_line(-n, 0, -n, graph_int(bz));
        }
    }
    // Back to page units, so that later drawing is not taken as plane coordinates.
    r.plane_mode = 0;
}

// Tells whether a number of the second axis would fall within 999 units of an end number of the
// first, near the corner they share.
bool label_clash(double x, double y) {
    for (const auto &p : axes3.first_numbers) {
        const double d = std::hypot(x - p[0], y - p[1]);
        if (graph_int(d) <= 999) return true;
    }
    return false;
}

// One axis: kind -1 the first base edge, 1 the second, 2 the z edge.
void draw_axis(int kind) {
    graph_state &r = renderer;
    const axis_edge &e = kind == -1 ? axes3.first : kind == 1 ? axes3.second : axes3.z;
    const int ticks = kind == -1 ? axes3.ticks[0] : kind == 1 ? axes3.ticks[1] : axes3.ticks[2];
    const int numbers = kind == -1 ? axes3.numbers[0] : kind == 1 ? axes3.numbers[1] : axes3.numbers[2];
    const double l2 = axes3.second.length;
    const int font = r.current_font;
    const double h = r.cell_height[font];
    const double ts = r.number_size[font] * 1.4 / r.frame_scale, ls = r.axis_label_size[font] * 1.4 / r.frame_scale;
    const int g = r.number_gap;
    const int k = view3d.tick_dir;
    if (kind == 2) {
        r.plane_mode = 2;
        r.plane_z = l2;
    } else {
        r.plane_mode = 1;
        r.plane_z = 0;
    }
    const double span = e.hi - e.lo;
    // The half is added for rounding to the nearest count of steps, so a quotient slightly below a
    // whole number still reaches the last value.
    const int n = graph_int(graph_quotient(span, e.step, "the 3D axis step") + 0.5);
    const double s = graph_quotient(e.length, span, "the 3D axis range");
    // Where the numbers stand outside the edge: past the 40-unit tick, the text height and the
    // gap. With height 15, number size 4.55, gap 20 and frame scale 1 this is about -155.6 before
    // conversion.
    const int t0 = graph_int(-40 - h * ts - g);
    double v = e.lo;
    for (int i = 0; i <= n; ++i, v += e.step) {
        // For a range of 0 to 10 on an edge of length 500, s is 50 and the value 4 lies at 200, or
        // at 300 on a reversed edge.
        const double w = (kind != 2 && e.dir == -1) ? s * (e.hi - v) : s * (v - e.lo);
        const int wi = graph_int(w);
        graph_set_color(r.axes_color);
        ++r.stroke_counter;
        if (ticks) {
            if (kind == -1) graph_line(wi, 0, wi, 40 * k);
            else if (kind == 1) graph_line(0, wi, 40 * k, wi);
            else if (r.plane_swap) graph_line(0, wi, 40 * k, wi);
            else graph_line(0, wi, -40 * k, wi);
        }
        char text[GRAPH_NUMBER_TEXT];
        axis3d_number(text, sizeof text, e.format, e.step, v);
        const int tw = graph_text_width(text, ts);
        graph_set_color(r.axes_color2);
        if (kind == 2) {
            // The lowest z value gets a tick but no number, because it stands at the foot of the z
            // edge where the second base axis ends.
            if (i == 0) continue;
            if (numbers) graph_text(-(40 + g), wi - tw, text, ts, 90);
        } else if (kind == -1) {
            const int x = wi - tw;
            // The end positions are recorded even when the numbers themselves are off; label_clash
            // compares the second axis with them.
            if (i == 0 || i == n) axes3.first_numbers[i == 0 ? 0 : 1][0] = x, axes3.first_numbers[i == 0 ? 0 : 1][1] = t0;
            if (numbers) graph_text(x, t0, text, ts, 0);
        } else {
            const int y = wi + tw;
            if ((i == 0 || i == n) && label_clash(t0, y)) continue;
            if (numbers) graph_text(t0, y, text, ts, -90);
        }
        // Stops at the last value inside the range when the step does not divide it. For 0 to 10
        // by 4, n is 3, but 12 lies past the end and the loop finishes after 8. The small
        // tolerance keeps an end value that accumulated rounding has pushed slightly over.
        if (v + e.step > e.hi + std::fabs(e.step) * 1e-9) break;
    }
    std::string_view label = e.label;
    const int thick = text_thickness_prefix(label);
    tkf_set_line_width(thick);
    const int lw = graph_text_width(label, ls);
    graph_set_color(e.label_color);
    ++r.stroke_counter;
    if (!label.empty()) {
        if (kind == 2) {
            graph_text(graph_int(-(h * ts) - 4 * g - 40), graph_int(view3d.box_z / 2 - lw), label, ls, 90);
        } else {
            // The label is centred on the edge. The shift by lw changes sign with kind because the
            // second axis turns its text by -90 degrees, so it runs the other way.
            const int a = graph_int(kind * lw + e.length / 2), o = graph_int(-(h * (ls + ts)) - 4 * g - 40);
            if (kind == 1) graph_text(o, a, label, ls, -90);
            else graph_text(a, o, label, ls, 0);
        }
    }
    // The next axis takes its sizes from current_font and expects the normal line width, so both
    // are restored.
    r.current_font = font;
    tkf_set_line_width(0);
}

}  // namespace

// The first axis must be drawn before the second, which avoids its end numbers. Clearing the tick
// flags at the end makes a further call do nothing until they are set again.
void axis3d_draw() {
    graph_state &r = renderer;
    if (r.tick_flags[0] == 0 && r.tick_flags[1] == 0 && r.tick_flags[2] == 0) return;
    tkf_set_line_width(0);
    axis3d_orient();
    // Positions this far away cannot clash, so entries that the first axis never fills in have no
    // effect.
    axes3.first_numbers[0][0] = axes3.first_numbers[0][1] = -1e9;
    axes3.first_numbers[1][0] = axes3.first_numbers[1][1] = -1e9;
    draw_axis_lines();
    graph_set_line_style(1);
    draw_axis(-1);
    draw_axis(1);
    draw_axis(2);
    r.plane_mode = 0;
    r.tick_flags[0] = r.tick_flags[1] = r.tick_flags[2] = 0;
}

// ---------------------------------------------------------------------------
// 3-D annotation tables.

void symbol3d_draw_table(int count, const double *rows) {
    graph_state &r = renderer;
    graph_set_line_style(1);
    const double size = r.symbol_size;
    for (int i = 0; i < count; ++i) {
        const double *row = rows + static_cast<size_t>(i) * 7;
        int px, py;
        if (!view3d_project_data(row[0], row[1], row[2], &px, &py)) continue;
        set_symbol_number(graph_int(row[3]));
        graph_set_color(graph_int(row[5]));
        tkf_set_line_width(graph_int(row[6]));
        // A size of 0 leaves the current symbol size in force; the size found on entry is put back
        // after the loop.
        if (row[4] != 0) set_symbol_size(row[4]);
        ++r.stroke_counter;
        graph_draw_symbol(px, py);
    }
    r.symbol_size = size;
    graph_set_window(0);
    tkf_set_line_width(0);
}

// Each row begins with the two end points in data units and ends with colour, line type, thickness
// and horizon mode. A line is skipped entirely if either end cannot be projected.
void line3d_draw_table(int count, const double *rows, int width, bool arrows) {
    graph_state &r = renderer;
    r.horizon_frozen = 1;
    for (int i = 0; i < count; ++i) {
        const double *row = rows + static_cast<size_t>(i) * width;
        int x1, y1, x2, y2;
        if (!view3d_project_data(row[0], row[1], row[2], &x1, &y1) || !view3d_project_data(row[3], row[4], row[5], &x2, &y2))
            continue;
        // Counted from the end of the row, so plain and arrow rows of different widths share this
        // code.
        const double *tail = row + width - 4;
        r.horizon_mode = std::clamp(graph_int(tail[3]), 0, 2);
        graph_set_color(graph_int(tail[0]));
        graph_set_line_type(graph_int(tail[1]));
        tkf_set_line_width(graph_int(tail[2]));
        ++r.stroke_counter;
        if (arrows) {
            char style[8];
            // The eight bytes of this double hold the style characters themselves, not a number,
            // so they are copied unconverted and carry no added terminator.
            std::memcpy(style, &row[8], sizeof style);
            graph_arrow(x1, y1, x2, y2, row[6], row[7], style, 3);
        } else {
            graph_line(x1, y1, x2, y2);
        }
    }
    graph_set_window(0);
    tkf_set_line_width(0);
    // The frozen state and the mode of the last row must not carry over to whatever is drawn next.
    r.horizon_frozen = 0;
    r.horizon_mode = 0;
}

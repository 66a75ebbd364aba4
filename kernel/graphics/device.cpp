// The device layer: conversions from data, inches and page units to device
// units, the line path (plane projection, exclusion rectangles, rotation,
// window clipping, solid and dashed output), arcs and radial lines, and the
// 12-bit vector addresses written into the graph file.
#include <algorithm>
#include <cmath>

#include "kernel/graphics/graphics.h"

namespace {

// Turns lines given in data values, inches or page units into graph file bytes. A line enters
// through graph_line, is projected if a drawing plane is active, passes cut_by_rectangles and
// comes back in pieces to device_segment. There it is rotated, clipped and written solid, dashed
// or through the horizon walk, with tkf_put_vector packing the points. Arcs and radials are first
// reduced to such lines. stroke_counter links the stages: when it changes, the dash pattern and
// the address encoder start afresh.
constexpr uint8_t GS = 0x1D;
constexpr double ARC_STEP = 0.0628318530717959;  // 2 pi / 100
// More chords than this for one arc would only draw the same circle again.
constexpr int64_t ARC_CHORDS_MAX = 1000000;

// Page coordinates can lie far off the page, so a difference taken in 64 bits is held to the int
// range instead of wrapping round.
int saturate(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

// Page (x, y) to device units: in portrait (y, 3119 - x).
void rotate_point(int &x, int &y) {
    if (!renderer.rotated) return;
    const int page_x = x;
    x = y;
    y = saturate(int64_t{PAGE_SHORT} - page_x);
}

bool inside_window(int x, int y) {
    const graph_state &r = renderer;
    return r.win_xmin <= x && x <= r.win_xmax && r.win_ymin <= y && y <= r.win_ymax;
}

bool between(double v, double a, double b) { return (a <= v && v <= b) || (b <= v && v <= a); }

struct crossing {
    int x, y;
};

// The first two window edges the segment crosses, in the order left, top,
// right, bottom; the bounds give each corner to exactly one edge.
int window_crossings(int x1, int y1, int x2, int y2, crossing out[2]) {
    const graph_state &r = renderer;
    // The differences are taken in 64 bits because end points far outside the window could
    // overflow an int.
    const double m = static_cast<double>(int64_t{y2} - y1) / static_cast<double>(int64_t{x2} - x1);
    int n = 0;
    auto keep = [&](int x, int y) {
        if (n < 2) out[n++] = {x, y};
    };
    {
        const int y = graph_round((r.win_xmin - static_cast<double>(x1)) * m + y1);
        if (r.win_ymin <= y && y <= r.win_ymax && between(r.win_xmin, x1, x2)) keep(r.win_xmin, y);
    }
    {
        const int x = graph_round((r.win_ymax - static_cast<double>(y1)) * (1 / m) + x1);
        // With a window of 0 to 100 both ways, the diagonal (-50, -50)-(150, 150) gives (0, 0) at
        // the left edge and (100, 100) here. The right and bottom edges then refuse the same
        // corners, so two distinct points come out and not one corner twice.
        if (r.win_xmin < x && x <= r.win_xmax && between(r.win_ymax, y1, y2)) keep(x, r.win_ymax);
    }
    {
        const int y = graph_round((r.win_xmax - static_cast<double>(x1)) * m + y1);
        if (r.win_ymin <= y && y < r.win_ymax && between(r.win_xmax, x1, x2)) keep(r.win_xmax, y);
    }
    {
        const int x = graph_round((r.win_ymin - static_cast<double>(y1)) * (1 / m) + x1);
        if (r.win_xmin < x && x < r.win_xmax && between(r.win_ymin, y1, y2)) keep(x, r.win_ymin);
    }
    return n;
}

// Cuts an interval [a, b] (either order) to [lo, hi]; false when empty.
bool cut_interval(int &a, int &b, int lo, int hi) {
    if (std::max(a, b) < lo || std::min(a, b) > hi) return false;
    a = std::clamp(a, lo, hi);
    b = std::clamp(b, lo, hi);
    return true;
}

// The visible part of a device segment; false when nothing is visible.
bool clip_to_window(int &x1, int &y1, int &x2, int &y2) {
    const graph_state &r = renderer;
    // Legend mode 2 skips the window and the clamp to 0..4095 as well; tkf_put_vector still clamps
    // what it writes.
    if (r.legend_mode == 2) return true;
    const bool in1 = inside_window(x1, y1), in2 = inside_window(x2, y2);
    if (!(in1 && in2)) {
        if (x1 == x2 && y1 == y2) return false;
        if (x1 == x2) {
            if (x1 < r.win_xmin || x1 > r.win_xmax || !cut_interval(y1, y2, r.win_ymin, r.win_ymax)) return false;
        } else if (y1 == y2) {
            if (y1 < r.win_ymin || y1 > r.win_ymax || !cut_interval(x1, x2, r.win_xmin, r.win_xmax)) return false;
        } else {
            // Both ends beyond the same side means no part can be visible, so the slope arithmetic
            // is spared.
            if ((x1 > r.win_xmax && x2 > r.win_xmax) || (x1 < r.win_xmin && x2 < r.win_xmin) ||
                (y1 > r.win_ymax && y2 > r.win_ymax) || (y1 < r.win_ymin && y2 < r.win_ymin))
                return false;
            crossing c[2];
            const int n = window_crossings(x1, y1, x2, y2, c);
            // One end inside but no crossing found (the slope's rounding):
            // nothing is drawn.
            if (n == 0) return false;
            if (in1) {
                x2 = c[0].x, y2 = c[0].y;
                // Two crossings with an end inside can arise when that end lies on an edge. Both
                // are then used, in edge order, which need not be the segment's direction.
                if (n == 2) x1 = c[1].x, y1 = c[1].y;
            } else if (in2) {
                x1 = c[0].x, y1 = c[0].y;
                if (n == 2) x2 = c[1].x, y2 = c[1].y;
            } else {
                x1 = c[0].x, y1 = c[0].y;
                // With a single crossing, n - 1 is 0 and both ends become the same point, as when
                // the line touches a corner.
                x2 = c[n - 1].x, y2 = c[n - 1].y;
            }
        }
    }
    x1 = std::clamp(x1, 0, 4095);
    y1 = std::clamp(y1, 0, 4095);
    x2 = std::clamp(x2, 0, 4095);
    y2 = std::clamp(y2, 0, 4095);
    return true;
}

// A segment in a 3-D drawing plane, projected to page units; the start
// point's projection is kept for the next segment that starts there.
void project_plane_segment(int &x1, int &y1, int &x2, int &y2) {
    graph_state &r = renderer;
    if (r.projector == nullptr) return;
    auto to_3d = [&](int x, int y, double p[3]) {
        if (r.plane_mode == 1) {
            p[0] = x, p[1] = y, p[2] = r.plane_z;
        } else if (r.plane_swap) {
            p[0] = x, p[1] = r.plane_z, p[2] = y;
        } else {
            p[0] = 0, p[1] = r.plane_z + x, p[2] = y;
        }
    };
    double start[3], end[3];
    to_3d(x1, y1, start);
    to_3d(x2, y2, end);
    // The kept projection is looked up by the 3-D start point alone. Code that changes the
    // projector must therefore also change proj_start, or the old page position is used again.
    if (!(start[0] == r.proj_start[0] && start[1] == r.proj_start[1] && start[2] == r.proj_start[2])) {
        r.projector(start[0], start[1], start[2], &r.proj_x, &r.proj_y);
        std::copy(start, start + 3, r.proj_start);
    }
    x1 = r.proj_x;
    y1 = r.proj_y;
    r.projector(end[0], end[1], end[2], &x2, &y2);
}

void dashed_segment(int x1, int y1, int x2, int y2) {
    graph_state &r = renderer;
    bool moved = false;
    // A new stroke begins with a move and with the pen down; dash_pen is 0 inside a dash and 1
    // inside a gap.
    if (r.stroke_counter != r.last_stroke) {
        tkf_put_byte(GS);
        tkf_put_vector(x1, y1);
        r.dash_pen = 0;
        r.last_stroke = r.stroke_counter;
        moved = true;
    }
    if (r.last_was_solid) {
        tkf_put_byte(GS);
        tkf_put_vector(x1, y1);
        r.last_was_solid = 0;
        moved = true;
    }
    // A piece that does not start where the last one ended (cut by a
    // rectangle or the window) resumes with a move; the pattern goes on.
    if (!moved && (x1 != r.last_end_x || y1 != r.last_end_y)) {
        tkf_put_byte(GS);
        tkf_put_vector(x1, y1);
    }
    const int n = walk_segment(x1, y1, x2, y2);
    dash_separate_dots(n);
    // With no pen change in this segment, it lies wholly in a dash and is drawn to its end, or
    // wholly in a gap and leaves nothing.
    if (n == 0) {
        if (r.dash_pen == 0) tkf_put_vector(x2, y2);
        return;
    }
    for (int i = 0; i < n; ++i) {
        // Each toggle flips the pen. Going up, the vector below ends the dash at the toggle. Going
        // down, a GS and an address first move there, and the same address again draws the
        // starting point, so even a dash of no length leaves a dot.
        r.dash_pen = r.dash_pen == 0 ? 1 : 0;
        if (r.dash_pen == 0) {
            tkf_put_byte(GS);
            tkf_put_vector(r.toggle_x[i], r.toggle_y[i]);
        }
        tkf_put_vector(r.toggle_x[i], r.toggle_y[i]);
    }
}

}  // namespace

int inches_to_device(double v) { return graph_int(v * DEVICE_UNITS_PER_INCH + 0.5); }

// The inches become whole page units first and are then scaled and shifted into the frame.
int inches_to_frame_x(double v) { return graph_int(inches_to_device(v) * renderer.frame_sx + renderer.frame_x); }

int inches_to_frame_y(double v) { return graph_int(inches_to_device(v) * renderer.frame_sy + renderer.frame_y); }

int data_to_device_x(double x) {
    const graph_state &r = renderer;
    // On a log axis x_min and x_max are exponents too. With a range of 0 to 3, axes_w 300 and
    // axes_x 100, the value 10 becomes 1 and lands at 1 * 100 + 100 = 200. Zero and negative
    // values skip the logarithm and are placed as they stand.
    if (r.x_log && x > 0) x = std::log10(x);
    const double scale = graph_quotient(r.axes_w, r.x_max - r.x_min, "the x data range");
    return graph_int(scale * (x - r.x_min) + r.axes_x + 0.5);
}

int data_to_device_y(double y) {
    const graph_state &r = renderer;
    if (r.y_log && y > 0) y = std::log10(y);
    const double scale = graph_quotient(r.axes_h, r.y_max - r.y_min, "the y data range");
    return graph_int(scale * (y - r.y_min) + r.axes_y + 0.5);
}

// With a missing coordinate just one output is written, px if x is missing and py otherwise, so
// the caller must have set the other beforehand, as data_line does.
void data_to_device_point(double x, double y, int *px, int *py) {
    if (graph_is_missing(x)) {
        *px = MISSING_COORD;
    } else if (graph_is_missing(y)) {
        *py = MISSING_COORD;
    } else {
        *px = data_to_device_x(x);
        *py = data_to_device_y(y);
    }
}

// The common entry for lines in page units. It does not touch stroke_counter, so consecutive calls
// belong to the same stroke unless the caller raises it.
void graph_line(int x1, int y1, int x2, int y2) {
    if (renderer.plane_mode != 0) project_plane_segment(x1, y1, x2, y2);
    cut_by_rectangles(x1, y1, x2, y2);
}

void page_line(int x1, int y1, int x2, int y2, int new_stroke) {
    if (new_stroke) ++renderer.stroke_counter;
    graph_line(x1, y1, x2, y2);
}

void data_line(double x1, double y1, double x2, double y2, int new_stroke) {
    // A missing coordinate lies far outside every window; the other one of
    // its point still places the line.
    auto convert = [](double x, double y, int *px, int *py) {
        *px = graph_is_missing(x) ? MISSING_COORD : data_to_device_x(x);
        *py = graph_is_missing(y) ? MISSING_COORD : data_to_device_y(y);
        data_to_device_point(x, y, px, py);
    };
    int a, b, c, d;
    convert(x1, y1, &a, &b);
    convert(x2, y2, &c, &d);
    if (new_stroke) ++renderer.stroke_counter;
    graph_line(a, b, c, d);
}

void device_segment(int x1, int y1, int x2, int y2) {
    graph_state &r = renderer;
    rotate_point(x1, y1);
    rotate_point(x2, y2);
    // The end is noted before clipping. If a line leaves the window, the next segment's clipped
    // start differs from this point, so it begins with a move and not with a stray connection.
    const int end_x = x2, end_y = y2;
    if (!clip_to_window(x1, y1, x2, y2)) return;
    if (r.horizon_mode != 0) {
        walk_segment(x1, y1, x2, y2);
        return;
    }
    if (r.line_style == 1) {
        if (x1 != r.last_end_x || y1 != r.last_end_y || r.stroke_counter != r.last_stroke) {
            tkf_put_byte(GS);
            tkf_put_vector(x1, y1);
        }
        tkf_put_vector(x2, y2);
        r.last_was_solid = 1;
    } else {
        dashed_segment(x1, y1, x2, y2);
    }
    r.last_end_x = end_x;
    r.last_end_y = end_y;
}

void tkf_put_vector(int x, int y) {
    graph_state &r = renderer;
    if (r.stroke_counter != r.enc_stroke) {
        // No real byte equals -1, so the first address of a stroke is sent in full. Clearing
        // enc_x2 is enough to force the extra byte, whatever enc_y2 holds.
        r.enc_hi_y = r.enc_lo_y = r.enc_hi_x = r.enc_x2 = -1;
        r.enc_extra = 1;
        r.enc_stroke = r.stroke_counter;
    }
    x = std::clamp(x, 0, 4095);
    y = std::clamp(y, 0, 4095);
    if ((x & 3) != r.enc_x2 || (y & 3) != r.enc_y2) {
        r.enc_x2 = x & 3;
        r.enc_y2 = y & 3;
        r.enc_extra = 1;
    }
    // Bytes go out as high y, extra, low y, high x, low x, and unchanged ones are left out. As a
    // first address, (1000, 500) gives 23 60 7D 27 5A in hex; a following (1004, 500) needs just
    // 5B.
    const int hi_y = 0x20 + (y >> 7);
    if (hi_y != r.enc_hi_y) {
        tkf_put_byte(static_cast<uint8_t>(hi_y));
        r.enc_hi_y = hi_y;
    }
    if (r.enc_extra) tkf_put_byte(static_cast<uint8_t>(0x60 + ((y & 3) << 2) + (x & 3)));
    const int lo_y = 0x60 + ((y >> 2) & 0x1F), hi_x = 0x20 + (x >> 7);
    // High x and high y share the range from 0x20, and a reader tells them apart by the low y byte
    // before high x. Low y must therefore be sent again whenever high x changes, and also after an
    // extra byte, which shares its range from 0x60.
    if (lo_y != r.enc_lo_y || hi_x != r.enc_hi_x || r.enc_extra) {
        tkf_put_byte(static_cast<uint8_t>(lo_y));
        r.enc_lo_y = lo_y;
        r.enc_extra = 0;
    }
    if (hi_x != r.enc_hi_x) {
        tkf_put_byte(static_cast<uint8_t>(hi_x));
        r.enc_hi_x = hi_x;
    }
    tkf_put_byte(static_cast<uint8_t>(0x40 + ((x >> 2) & 0x1F)));
}

// Angles are in radians and run upwards from a0 to a1. A full circle takes about 100 chords and a
// quarter about 25; a range shorter than one step becomes a single chord.
void device_arc(double cx, double cy, double r, double a0, double a1) {
    auto point = [&](double a, int *x, int *y) {
        *x = graph_int(std::cos(a) * r + cx + 0.5);
        *y = graph_int(std::sin(a) * r + cy + 0.5);
    };
    const double chords = (a1 - a0) / ARC_STEP;
    if (chords > ARC_CHORDS_MAX) graph_raise_error("Arc angle range too large");
    int px, py, x, y;
    point(a0, &px, &py);
    // Each angle is computed from i instead of being summed up, so rounding does not build up over
    // a long arc. The last chord is drawn after the loop to end exactly at a1.
    for (int64_t i = 1; a0 + static_cast<double>(i) * ARC_STEP < a1; ++i) {
        point(a0 + static_cast<double>(i) * ARC_STEP, &x, &y);
        graph_line(px, py, x, y);
        px = x, py = y;
    }
    point(a1, &x, &y);
    graph_line(px, py, x, y);
    if (renderer.line_style != 1) tkf_put_byte(GS);
}

namespace {

struct linear_map {
    double cx, cy, scale;
};

// The radius scale is that of the x axis, so a data circle stays round on the page even where y is
// scaled differently. Logarithmic axes are not taken into account here.
linear_map data_map(double x, double y) {
    const graph_state &r = renderer;
    const double sx = graph_quotient(r.axes_w, r.x_max - r.x_min, "the x data range");
    const double sy = graph_quotient(r.axes_h, r.y_max - r.y_min, "the y data range");
    return {(x - r.x_min) * sx + r.axes_x, (y - r.y_min) * sy + r.axes_y, sx};
}

// One factor, frame width over page width, serves both directions and the radius.
linear_map inch_map(double x, double y) {
    const graph_state &r = renderer;
    const double k = graph_quotient(r.frame_w, r.page_width, "the page width");
    return {inches_to_device(x) * k + r.frame_x, inches_to_device(y) * k + r.frame_y, k};
}

}  // namespace

void data_arc(double x, double y, double r, double a0, double a1) {
    const linear_map m = data_map(x, y);
    device_arc(m.cx, m.cy, r * m.scale, a0, a1);
}

void inch_arc(double x, double y, double r, double a0, double a1) {
    const linear_map m = inch_map(x, y);
    device_arc(m.cx, m.cy, inches_to_device(r) * m.scale, a0, a1);
}

// Draws outwards from r1 to r2 if r1 is the smaller; the caller raises stroke_counter when each
// ray is to be a stroke of its own.
void device_radial(double cx, double cy, double r1, double r2, double a) {
    const double c = std::cos(a), s = std::sin(a);
    graph_line(graph_int(c * r1 + cx + 0.5), graph_int(s * r1 + cy + 0.5), graph_int(c * r2 + cx + 0.5),
               graph_int(s * r2 + cy + 0.5));
}

void data_radial(double x, double y, double r1, double r2, double a) {
    const linear_map m = data_map(x, y);
    device_radial(m.cx, m.cy, r1 * m.scale, r2 * m.scale, a);
}

void inch_radial(double x, double y, double r1, double r2, double a) {
    const linear_map m = inch_map(x, y);
    device_radial(m.cx, m.cy, inches_to_device(r1) * m.scale, inches_to_device(r2) * m.scale, a);
}

void graph_set_window(int use_plot_window) {
    graph_state &r = renderer;
    if (!use_plot_window) {
        r.win_xmin = 0, r.win_xmax = PAGE_LONG, r.win_ymin = 0, r.win_ymax = PAGE_SHORT;
    } else if (!r.rotated) {
        r.win_xmin = r.plot_x0, r.win_xmax = r.plot_x1, r.win_ymin = r.plot_y0, r.win_ymax = r.plot_y1;
    } else {
        r.win_xmin = r.plot_y0, r.win_xmax = r.plot_y1;
        // Rotation turns page x into PAGE_SHORT - x, so the larger page x gives the lower bound.
        // With 3119, a plot from 500 to 2500 becomes 619 to 2619.
        r.win_ymin = saturate(int64_t{PAGE_SHORT} - r.plot_x1);
        r.win_ymax = saturate(int64_t{PAGE_SHORT} - r.plot_x0);
    }
}

// The clip window is not recomputed here, so graph_set_window has to be called after a change of
// rotation for its bounds to match.
void graph_set_rotation(int flag) {
    renderer.rotated = flag != 0 ? 1 : 0;
    renderer.page_width = flag != 0 ? PAGE_SHORT : PAGE_LONG;
    renderer.page_height = flag != 0 ? PAGE_LONG : PAGE_SHORT;
}

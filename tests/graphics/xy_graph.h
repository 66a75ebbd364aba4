// The x-y graph of the whole-graph tests: sin and cos over 0..2 pi (cos
// with one missing point), a title with a superscript, labels, a legend,
// symbol, arrow and error-bar tables, drawn with the fonts the build makes.
#pragma once

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mxview/reader/tkf_reader.h"
#include "tests/support/graphcall/graphcall.h"

namespace graph_test {

inline constexpr double PI = 3.141592653589793;
inline constexpr int POINTS = 101;
inline constexpr int MISSING_INDEX = 50;

inline double text8(const char *text) {
    char field[8] = {};
    std::strncpy(field, text, sizeof field);
    double v;
    std::memcpy(&v, field, sizeof v);
    return v;
}

inline graphcall::Matrix row_matrix(std::vector<double> v) {
    return graphcall::Matrix{1, static_cast<int64_t>(v.size()), std::move(v)};
}

inline graphcall::Matrix table(int64_t rows, int64_t cols, std::vector<double> v) { return graphcall::Matrix{rows, cols, std::move(v)}; }

inline std::string font_dir() { return std::string(MOXEL_TEST_HOME) + "/fonts/"; }

// Colours: axes 1, axis numbers 7, labels 8 and 9, title 10, date 11;
// sin 2, cos 3, the symbol table 4, arrows 5, error bars 6.
enum { AXES = 1, SIN = 2, COS = 3, SYMBOL = 4, ARROW = 5, ERROR_BAR = 6, NUMBERS = 7, TITLE = 10 };

struct Frame {
    int x, y, w, h;
};
// frame_size (8.5, 6.5) inches at (0.2, 0.2): 3868 x 2958 units from (90, 90).
inline constexpr Frame FRAME = {90, 90, 3868, 2958};

// The curves' data: x from 0 to 2 pi shared by both curves, sin then cos,
// the cos missing at one point.
inline std::vector<double> xs() {
    std::vector<double> x;
    for (int i = 0; i < POINTS; ++i) x.push_back(2 * PI * i / (POINTS - 1));
    return x;
}
inline std::vector<double> ys() {
    std::vector<double> y;
    for (const double x : xs()) y.push_back(std::sin(x));
    for (const double x : xs()) y.push_back(std::cos(x));
    y[POINTS + MISSING_INDEX] = std::nan("");
    return y;
}

// The x-y graph of the tests, on a landscape page.
inline graphcall::Call xy_graph(const std::string &file, int type = 8) {
    graphcall::Call c(type);
    c.set(GS_graph_file_name, file)
        .set(GS_font_directory, font_dir())
        .set(GS_font_names, row_matrix({text8("simplex")}))
        .set(GS_font_count, 1.0)
        .set(GS_font_memory_sizes, row_matrix({8000}))
        .set(GS_x_data, row_matrix(xs()))
        .set(GS_y_data, row_matrix(ys()))
        .set(GS_curve_count, 2.0)
        .set(GS_point_count, static_cast<double>(POINTS))
        .set(GS_x_per_curve, 0.0)
        .set(GS_y_per_curve, 1.0)
        .set(GS_curve_styles, table(2, 6, {0, 0, 6, SIN, 0, 0, 0, 0, 6, COS, 0, 0}))
        .set(GS_axis_scale, std::vector<double>{0, 1, 7, -1.5, 0.5, 1.5})
        .set(GS_title, "y = x[2]")
        .set(GS_x_label, "x")
        .set(GS_y_label, "y")
        .set(GS_x_number_format, "%.0f")
        .set(GS_y_number_format, "%.1f")
        .set(GS_colors, std::vector<double>{AXES, NUMBERS, 8, 9, 1, TITLE, 1, 11, 0})
        .set(GS_frame_size, std::vector<double>{8.5, 6.5})
        .set(GS_frame_offset, std::vector<double>{0.2, 0.2})
        .set(GS_axes_size, std::vector<double>{7, 5})
        .set(GS_axis_numbers, std::vector<double>{1, 2, 1})
        // The legend's lower left corner at the data point (0.3, 1.1), above
        // the curves: placement 4.5 counts as 1.
        .set(GS_legend, std::vector<double>{4.5, 5, 0.3, 1.1})
        .set(GS_legend_texts, std::string("sin x\0cos x", 11))
        .set(GS_symbol_table, table(1, 7, {PI / 2, 1, 4, 0, SYMBOL, 1, 0}))
        .set(GS_symbol_count, 1.0)
        .set(GS_arrow_table, table(1, 11, {4.5, 0.9, 3 * PI / 2 + 0.05, -0.95, 2, 0.15, text8("01"), ARROW, 1, 6, 0}))
        .set(GS_arrow_count, 1.0)
        .set(GS_error_bar_table, table(1, 9, {1, 0.8, 1.2, std::sin(1.0), std::sin(1.0) - 0.2, std::sin(1.0) + 0.2, 6,
                                              ERROR_BAR, 0}))
        .set(GS_error_bar_count, 1.0);
    return c;
}

struct Segment {
    mxview::Point a, b;
};

inline std::vector<Segment> segments(const mxview::TkfFile &f, int color) {
    std::vector<Segment> out;
    for (const mxview::Stroke &s : f.strokes)
        if (s.color == color)
            for (size_t i = 0; i + 1 < s.points.size(); ++i) out.push_back({s.points[i], s.points[i + 1]});
    return out;
}

// The axes rectangle from the axis lines (over 1000 units long) in the axes
// colour: the thickening lines lie left of and below the axes, so the
// corner is the largest left end and the largest row of the horizontals.
struct Axes {
    int x = 0, y = 0, w = 0, h = 0;
};
inline Axes decoded_axes(const mxview::TkfFile &f) {
    int left = 0, bottom = 0, right = 0, top = 0;
    for (const Segment &s : segments(f, AXES)) {
        if (s.a.y == s.b.y && std::abs(s.b.x - s.a.x) > 1000) {
            left = std::max(left, std::min(s.a.x, s.b.x));
            right = std::max(right, std::max(s.a.x, s.b.x));
            bottom = std::max(bottom, s.a.y);
        }
        if (s.a.x == s.b.x && std::abs(s.b.y - s.a.y) > 1000) top = std::max(top, std::max(s.a.y, s.b.y));
    }
    return {left, bottom, right - left, top - bottom};
}

}  // namespace graph_test

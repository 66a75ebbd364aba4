// The 3-D view state shared by the 3-D view, axes, surface and curve code
// of the graphics directory (private to it).
#pragma once

#include <cstddef>
#include <string_view>

#include "kernel/graphics/graphics.h"

struct view3d_state {
    double z_min = 0, z_max = 0, z_step = 0;
    double x_grid_first = 0, x_grid_last = 0, y_grid_first = 0, y_grid_last = 0;
    int box_unit = 0;
    double box_x = 0, box_y = 0, box_z = 0;
    double centre_x = 0, centre_y = 0, centre_z = 0;
    double x_to_box = 0, y_to_box = 0, z_to_box = 0;
    double eye_x = 0, eye_y = 0, eye_z = 0;
    int eye_in_data = 0, eye_from_centre = 0;
    double view_hdist2 = 0, view_dist = 0, view_scale = 0, view_factor = 0;
    int off_x = 0, off_y = 0;
    double view_step = 0.2;
    int view_dir = 0;
    int ext_xmin = 5000, ext_xmax = -5000, ext_ymin = 5000, ext_ymax = -5000;
    double back[3] = {};  // back_corner, box units
    // The 3-D axes: labels, their colours, number formats, tick direction.
    std::string_view labels[3], formats[3];
    int label_colors[3] = {};
    int tick_dir = 1;
};

extern view3d_state view3d;

void view3d_reset();
void view3d_set_scaling(double width, double height, const double *record);
void view3d_layout(double width, double height, const double *record, std::string_view title,
                   std::string_view date_stamp, const double *margins, std::string_view x_label,
                   std::string_view z_label);
// The projection of a box point; false where it has none.
bool view3d_project_box(double x, double y, double z, int *px, int *py);
void view3d_extent_add_box_point(double x, double y, double z);
// Fitting passes (at most 50) over the points `add_points` adds.
void view3d_fit(void (*add_points)());
void view3d_set_horizon_mode(int all_lines);
void view3d_segment(double x1, double y1, double z1, double x2, double y2, double z2);
void view3d_box_edge(double x1, double y1, double z1, double x2, double y2, double z2);
void axis3d_set_labels(std::string_view x, int xc, std::string_view y, int yc, std::string_view z, int zc);
// Keeps the number formats (empty = automatic); a format that is not one
// numeric conversion abandons the render.
void axis3d_set_formats(std::string_view x, std::string_view y, std::string_view z);
void axis3d_set_tick_direction(int outward);
// The text of an axis number: the format when given, else as many
// decimals as the step needs (an integer when it needs none).
void axis3d_number(char *out, size_t size, std::string_view format, double step, double v);
void axis3d_orient();
void symbol3d_draw_table(int count, const double *rows);
// Rows of 10 values (lines) or 13 (arrows).
void line3d_draw_table(int count, const double *rows, int width, bool arrows);

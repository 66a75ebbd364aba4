// A graphsev3 call from named settings, in the engine's own argument order.
#include "tests/support/graphcall/graphcall.h"

#include <stdexcept>

namespace graphcall {

namespace {

// The settings that default to an empty text. The graph and PostScript file names are listed too,
// but default_value answers those two before it asks here.
bool is_text(graph_setting id) {
    switch (id) {
    case GS_graph_file_name: case GS_font_directory: case GS_title: case GS_x_label: case GS_y_label:
    case GS_z_label: case GS_message_texts: case GS_legend_texts: case GS_date_stamp:
    case GS_x_number_format: case GS_y_number_format: case GS_z_number_format: case GS_x_tick_labels:
    case GS_y_tick_labels: case GS_contour_label_format: case GS_ps_file_name:
        return true;
    default:
        return false;
    }
}

// A 1 x n matrix. The braces evaluate left to right, so the size is read before the vector is
// moved from.
Matrix row(std::vector<double> v) { return Matrix{1, static_cast<int64_t>(v.size()), std::move(v)}; }

}  // namespace

// The values are appended row by row. A row starts grey and is overwritten for i = 0 to 3: i = 2
// clears it and then sets rgb[1], giving 0, 1, 0.
Matrix test_rgb_table() {
    Matrix m{17, 3, {}};
    for (int i = 0; i < 17; ++i) {
        double rgb[3] = {0.5, 0.5, 0.5};
        if (i == 0) rgb[0] = rgb[1] = rgb[2] = 0.0;
        if (i >= 1 && i <= 3) rgb[0] = rgb[1] = rgb[2] = 0.0, rgb[i - 1] = 1.0;
        m.values.insert(m.values.end(), rgb, rgb + 3);
    }
    return m;
}

// The two file names are tested first because is_text holds for them as well and would give them
// an empty text.
SettingValue default_value(graph_setting id) {
    if (id == GS_graph_file_name) return std::string("g.tkf");
    if (id == GS_ps_file_name) return std::string("g.ps");
    if (is_text(id)) return std::string();
    switch (id) {
    case GS_colors: return row({1, 1, 1, 1, 1, 1, 1, 1, 0});
    case GS_frame_size: return row({9.0, 6.85});
    case GS_axes_size: return row({6.5, 4.5});
    case GS_frame_offset: case GS_plot_offset: case GS_opposite_axes: case GS_ps_translate: return row({0, 0});
    case GS_ps_scale: return row({0.15, 0.15});
    case GS_axis_ticks: case GS_axis_numbers: return row({1, 1, 1});
    case GS_frame_border: return row({0, 1, 1});
    case GS_clip_flags: return row({1, 1, 1, 1, 1});
    case GS_grid: case GS_plot_margins: return row({0, 0, 0, 0});
    case GS_axis_scale: return row({0, 1, 10, 0, 1, 10});
    case GS_axis_scale3d: return row({0, 10, 1, 0, 10, 0, 10, 1, 0, 10, 0, 1, 10});
    case GS_box3d_proportions: return row({1, 1, 1});
    case GS_view_point: return row({1, -1.5, -2, 1.5});
    case GS_surface_options: return row({0, 0});
    case GS_box_width: return row({0.5, 0});
    case GS_contour_levels: return row({0, 1, 1});
    case GS_legend: return row({0, 0, 0, 0, 0, 0, 0, 0});
    case GS_ps_rgb_table: return test_rgb_table();
    case GS_eps_bounding_box: return row({0, 0, 612, 792});
    case GS_ps_line_width: return 1.0;
    case GS_font_names: case GS_font_memory_sizes: return row({0});
    default: return 0.0;  // numbers, counts and the tables their counts leave unread
    }
}

// A later set of the same setting replaces the earlier one, whatever type it held; returning the
// object lets calls be chained.
Call &Call::set(graph_setting id, double v) {
    values_[id] = v;
    return *this;
}
Call &Call::set(graph_setting id, const std::string &text) {
    values_[id] = text;
    return *this;
}
Call &Call::set(graph_setting id, const std::vector<double> &r) {
    values_[id] = row(r);
    return *this;
}
Call &Call::set(graph_setting id, const Matrix &m) {
    values_[id] = m;
    return *this;
}
// Only recorded here: emit subtracts it from the argument count, so the trailing positions are
// never pushed.
Call &Call::drop(int n) {
    drop_ = n;
    return *this;
}
Call &Call::arguments(int count) {
    arguments_ = count;
    return *this;
}

std::map<graph_setting, int64_t> Call::emit(mxb::Program &p, mxb::Code &c, int64_t result) const {
    std::map<graph_setting, int64_t> items;
    const graph_type_info *info = graph_type_lookup(static_cast<int>(type_));
    // A count given by the caller wins. Otherwise arg_count includes the type, which is pushed
    // separately below, so one is taken off.
    const int count = arguments_ >= 0 ? arguments_ : info != nullptr ? info->arg_count - 1 : -1;
    if (count < 0) throw std::invalid_argument("graphcall: give the argument count of an unknown type");
    // The target goes below the arguments, where the assignment emitted after the call expects it.
    if (result >= 0) c.target_global(result);
    for (int k = 0; k < count - drop_; ++k) {
        // Positions beyond the type's table become GS_ignored, which pushes 0.0 unless the caller
        // set a value for it.
        const graph_setting id = info != nullptr && k < info->arg_count - 1 ? info->positions[k] : GS_ignored;
        const auto found = values_.find(id);
        const SettingValue v = found != values_.end() ? found->second : default_value(id);
        if (const double *d = std::get_if<double>(&v)) {
            c.push_real(*d);
        } else if (const std::string *s = std::get_if<std::string>(&v)) {
            c.push_string(*s);
        } else {
            const Matrix &m = std::get<Matrix>(v);
            // The name joins the argument index and the code position, so that calls emitted at
            // different places of one code do not share a global.
            const int64_t item = p.global("gs" + std::to_string(k) + "_" + std::to_string(c.pos()),
                                          mxb::Value::matrix(m.rows, m.cols, m.values));
            c.push_global(item);
            items[id] = item;
        }
    }
    // The type goes last and as the double it was given. The table lookup truncates it, so 5.5 is
    // looked up as 5 but pushed as 5.5.
    c.push_real(type_);
    c.op("graphsev3");
    if (result >= 0) c.op("=");
    return items;
}

mxb::Program Call::program(bool print_result) const {
    mxb::Program p;
    // Types other than 101 and 102 get no assignment, so printing r after them shows -12345.
    const int64_t r = p.scalar("r", -12345);
    mxb::Code &c = p.main();
    c.line(1);
    const bool conversion = static_cast<int>(type_) == 101 || static_cast<int>(type_) == 102;
    emit(p, c, conversion ? r : -1);
    if (print_result) {
        c.line(2);
        c.push_global(r);
        c.print();
    }
    c.end_of_code();
    return p;
}

}  // namespace graphcall

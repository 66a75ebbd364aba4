// Graphics core: the graph settings of `graphsev3`, the renderer state (one
// object under graph_mutex), the graph-file writer, the graphics log and
// error unwinding, the device layer with its line cutting, line styles and
// plot symbols, and the conversion of graph files to PostScript. The graph
// drivers build on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

struct plat_file;

// ---------------------------------------------------------------------------
// Graph settings: the positional arguments of graphsev3, by name. Each graph
// type has one table from argument position to setting (graph_type_lookup).

#define GRAPH_SETTINGS(X)                                                                          \
    X(graph_file_name) X(append) X(progress_messages) X(font_directory) X(font_names)            \
    X(font_count) X(font_memory_sizes) X(colors) X(title) X(x_label) X(y_label) X(frame_size)     \
    X(frame_offset) X(rotated) X(title_size) X(axis_label_size) X(number_size) X(axes_size)       \
    X(plot_offset) X(axis_ticks) X(axis_numbers) X(clip_flags) X(ticks_outside) X(frame_border)   \
    X(exclusion_rectangles) X(exclusion_rectangle_count) X(message_texts) X(message_table)        \
    X(message_count) X(symbol_table) X(symbol_count) X(shape_table) X(shape_count) X(arrow_table) \
    X(arrow_count) X(legend) X(legend_texts) X(date_stamp) X(plot_margins) X(axis_scale)          \
    X(axes_at_origin) X(grid) X(x_number_format) X(y_number_format) X(x_tick_labels)              \
    X(y_tick_labels) X(opposite_axes) X(x_scale_exponent) X(y_scale_exponent) X(error_bar_table)  \
    X(error_bar_count) X(x_data) X(y_data) X(z_data) X(curve_count) X(point_count) X(x_per_curve) \
    X(y_per_curve) X(z_per_curve) X(curve_styles) X(log_axes) X(polar_grid) X(bar_x_values)       \
    X(bar_heights) X(bar_x_count) X(bar_series_count) X(bar_series_colors) X(bar_series_fills)    \
    X(bar_width) X(box_x_values) X(box_outliers) X(box_outlier_stride) X(box_count)               \
    X(box_statistics) X(box_styles) X(box_width) X(x_grid) X(y_grid) X(z_matrix)                  \
    X(contour_levels) X(contour_level_count) X(contour_levels_explicit) X(contour_label_format)    \
    X(contour_label_every) X(x_grid_count) X(y_grid_count) X(contour_styles)                      \
    X(contour_style_count) X(grid_x_count) X(grid_y_count) X(axis_scale3d) X(box3d_proportions)   \
    X(view_point) X(z_label) X(z_number_format) X(box3d_draw) X(surface_options)                  \
    X(ticks3d_outward) X(symbol3d_table) X(symbol3d_count) X(line3d_table) X(line3d_count)        \
    X(arrow3d_table) X(arrow3d_count) X(surface_styles) X(surface_style_count) X(ps_file_name)    \
    X(ps_scale) X(ps_translate) X(ps_rotate) X(ps_monochrome) X(ps_line_width) X(ps_color_for_15) \
    X(ps_rgb_table) X(eps_bounding_box)

enum graph_setting : uint8_t {
    GS_ignored,  // an argument position that no setting takes
#define GRAPH_SETTING_ENUM(name) GS_##name,
    GRAPH_SETTINGS(GRAPH_SETTING_ENUM)
#undef GRAPH_SETTING_ENUM
        GS_COUNT
};
const char *graph_setting_name(graph_setting s);

// The data of one argument, read in place for the length of the call: a
// scalar's 8 bytes, the elements of a matrix, the characters of a string;
// nothing for any other kind of value.
struct graph_arg {
    const uint8_t *bytes = nullptr;
    size_t size = 0;
};

struct graph_settings {
    int type = 0;
    graph_arg args[GS_COUNT];
};

// Readers of settings, for drivers. A setting shorter than its role needs
// is refused: a log line names it and the render is abandoned.
double graph_number(const graph_settings &s, graph_setting id);
int graph_int_setting(const graph_settings &s, graph_setting id);  // truncated
// The first n elements; null for n <= 0.
const double *graph_vector(const graph_settings &s, graph_setting id, int64_t n);
// rows x width elements; null for rows <= 0.
const double *graph_table(const graph_settings &s, graph_setting id, int64_t rows, int64_t width);
// The characters up to the first NUL (or the end of the data).
std::string_view graph_text(const graph_settings &s, graph_setting id);
// All the bytes of the data, NULs included.
std::string_view graph_bytes(const graph_settings &s, graph_setting id);
// n 8-byte names, NUL-padded, as n x 8 bytes.
const char *graph_name_list(const graph_settings &s, graph_setting id, int64_t n);

// Graph types: argument count (the type included), the graph kind the
// driver sets and the setting at each position 1..count-1.
using graph_driver = void (*)(const graph_settings &);
struct graph_type_info {
    int type;
    int arg_count;
    const graph_setting *positions;  // arg_count - 1 entries
    graph_driver driver;             // null: the type's driver has not landed
};
const graph_type_info *graph_type_lookup(int type);  // null for an unknown type
// Puts a driver in place of a type's own and returns the one it replaced
// (tests only).
graph_driver graph_replace_driver(int type, graph_driver driver);

// Runs a driver under the error unwinding: 0 when it finished, 1 when it was
// abandoned (the message is in the graphics log, the renderer's blocks are
// freed and its files closed). The caller holds graph_mutex.
int graph_run_driver(graph_driver driver, const graph_settings &s);

// The settings every driver takes over before drawing: graph kind, progress
// and append flags, tick direction, scale exponents (types other than 7),
// clip flags, the two axes colours.
void graph_take_common_settings(const graph_settings &s, int graph_kind);

// ---------------------------------------------------------------------------
// Numbers. Every conversion of a setting or coordinate to int saturates:
// NaN gives 0, values beyond the int range its nearest end.
int graph_int(double v);
inline int graph_round(double v) { return graph_int(v + 0.5); }
// A 64-bit sum of page units back in the int range (saturated).
inline int graph_clamp(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v); }
// n / d; a zero (or non-finite) quotient's divisor that a setting can cause
// abandons the render with a log line naming `what`.
double graph_quotient(double n, double d, const char *what);
// Missing in the renderer: top 16 bits, sign removed, above 0x7FF0.
bool graph_is_missing(double v);

// ---------------------------------------------------------------------------
// The graphics log and the unwinding.
void grapherr_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void graph_raise_error(const char *message);
[[noreturn]] void graph_raise_errorf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// The renderer state. One process-wide object, used only under graph_mutex;
// graph_reset puts it back to these initial values.

struct plat_free_deleter {
    void operator()(void *block) const;
};
struct plat_file_closer {
    void operator()(plat_file *file) const;
};
using graph_block = std::unique_ptr<uint8_t[], plat_free_deleter>;
using graph_file = std::unique_ptr<plat_file, plat_file_closer>;

constexpr int GRAPH_FONTS = 4;
constexpr int GRAPH_NAME_MAX = 1023;  // graph file name, font directory
constexpr int PAGE_LONG = 4095;
constexpr int PAGE_SHORT = 3119;
constexpr int DEVICE_UNITS_PER_INCH = 455;
constexpr int MISSING_COORD = -32768;
constexpr int TKF_BUFFER_USED = 16384;
constexpr int STYLE_STACK_SIZE = 10;
constexpr int RECTANGLES_MAX = 225;
constexpr int PIECES_MAX = 226;
constexpr int TOGGLES_MAX = 1000;
constexpr int SYMBOL_RECORDS = 7;
constexpr int SYMBOL_RECORD_SIZE = 434;
constexpr int SYMBOL_OUTLINES_MAX = 20;
constexpr int SYMBOL_FILLS_MAX = 88;

constexpr int LEGEND_ENTRIES_MAX = 50;
constexpr int GLYPH_COUNT = 95;

// One font slot: what the loader keeps of a stroke font besides its
// stroke block (font_blocks) and cell height.
struct graph_font_slot {
    char file_name[16];
    int code;                       // 201 + slot once loaded, else 0
    uint16_t offsets[GLYPH_COUNT + 1];  // into the stroke block
    int width[GLYPH_COUNT];
    int descender[GLYPH_COUNT], ascender[GLYPH_COUNT];
    int left_extender[GLYPH_COUNT], right_extender[GLYPH_COUNT];
};

// Projects a 3-D point of a drawing plane to page units (the 3-D view's
// quadrant turn and perspective).
using graph_projector = void (*)(double x, double y, double z, int *px, int *py);

struct graph_rect {
    int x, y, w, h;
};
struct graph_piece {
    int x1, y1, x2, y2;
};

struct graph_state {
    // Settings taken over and general values.
    int graph_kind = 0;
    int append = 1;
    int progress = 1;
    int output_on = 1;
    char font_directory[GRAPH_NAME_MAX + 1] = {};
    char file_name[GRAPH_NAME_MAX + 1] = {};
    int axes_color = 0, axes_color2 = 0;
    int tick_flags[3] = {}, axis_number_modes[3] = {};
    int clip_flags[5] = {};
    int ticks_outside = 0;
    int x_scale_exponent = 0, y_scale_exponent = 0;
    // The caller's tick-label texts (10-byte fields), whole.
    std::string_view x_tick_labels, y_tick_labels;
    int x_tick_labels_on = 0, y_tick_labels_on = 0;
    int axes_at_origin = 0, opposite_axes = 0, opposite_ticks = 0;
    double plot_offset_x = 0, plot_offset_y = 0;

    // Orientation and page (page units; device units are after rotation).
    int rotated = 0, rotation_setting = 0;
    int page_width = 0, page_height = 0;
    // Graph frame.
    int frame_x = 0, frame_y = 0, frame_w = 0, frame_h = 0;
    double frame_sx = 0, frame_sy = 0, frame_scale = 0, dash_scale = 1.0;
    // Windows: the current one in device units, the plot window in page units.
    int win_xmin = 0, win_xmax = 0, win_ymin = 0, win_ymax = 0;
    int plot_x0 = 0, plot_y0 = 0, plot_x1 = 0, plot_y1 = 0;
    // Axes area and data ranges (logarithmic ranges hold base-10 logarithms).
    int axes_x = 0, axes_y = 0, axes_w = 0, axes_h = 0;
    double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    int x_log = 0, y_log = 0;

    // Modes of the line path.
    int stroke_counter = 0;
    int legend_mode = 0;  // 0 none, 1 present, 2 being drawn
    int plane_mode = 0;
    double plane_z = 0;
    int plane_swap = 0;
    graph_projector projector = nullptr;  // set by the 3-D view
    int horizon_mode = 0;                 // 0 off, 1 masking, 2 plain
    int horizon_frozen = 0;
    int *horizon_upper = nullptr, *horizon_lower = nullptr;  // indexed by page x
    int horizon_size = 0;

    // Sizes and text.
    double symbol_size = 0;
    int tick_length = 0;
    double number_size[GRAPH_FONTS] = {}, axis_label_size[GRAPH_FONTS] = {}, title_size[GRAPH_FONTS] = {};
    int cell_height[GRAPH_FONTS] = {};
    int title_line_height = 0, title_gap = 0;
    int current_font = 0;
    int text_value = 0;
    // Font slots and the text engine's lasting state.
    graph_font_slot fonts[GRAPH_FONTS] = {};
    int fonts_loaded = 0;
    double script_scale = 0, script_raise = 0;
    int text_escape = 0;

    // Axes layout (page units unless said).
    double x_step = 0, y_step = 0;
    int x_intervals = 0, y_intervals = 0;
    int tick_room = 0, label_room = 0, number_height = 0, y_number_overhang = 0;
    int number_gap = 0, number_offset = 0;
    int x_axis_row = 0, y_axis_column = 0, x_label_row = 0, y_label_column = 0;
    int date_x = 0, date_y = 0;
    int grid_major = 0, grid_minor = 0, grid_x_divisions = 0, grid_y_divisions = 0;
    int plot_offset_set = 0;
    // Logarithmic axes: the decade table, the multiple at each lower end and
    // whether the axis runs from the larger value.
    double decade[10] = {};
    int x_log_start = 0, y_log_start = 0;
    int x_log_reversed = 0, y_log_reversed = 0;

    // Legend.
    graph_rect legend_box = {};
    double legend_k = 0;
    int legend_entry_height = 0, legend_spacing = 0, legend_gap = 0, legend_sample = 0;
    std::string_view legend_texts[LEGEND_ENTRIES_MAX] = {};
    int legend_count = 0;

    // Line style, style stack, symbols, arrow heads.
    int line_style = 0;
    int style_stack[STYLE_STACK_SIZE] = {};
    int style_top = 0;
    int symbol_number = 0;
    int8_t symbols[SYMBOL_RECORDS][SYMBOL_RECORD_SIZE] = {};
    double arrow_sx = 0, arrow_sy = 0, arrow_ex = 0, arrow_ey = 0;
    double arrow_hx = 0, arrow_hy = 0, arrow_px = 0, arrow_py = 0;

    // 3-D view defaults the header sets.
    double eye_offset[3] = {};
    double view_point[3] = {};
    int view_point_set = 0;
    int tick3d_direction = 0;
    int horizon_flags[2] = {};

    // Graph-file writer.
    graph_file file;
    graph_block buffer;
    int fill = 0;
    int last_fill_color = 0, last_line_color_raw = 0, last_text_color = 0;
    int last_thickness = -100;  // last thickness written
    int thickness = 0;          // current thickness, 0 for normal
    int last_set_color = -1;    // last colour of graph_set_color
    unsigned long progress_count = 0, progress_total = 0;
    // Fonts: the blocks the font loader fills, and its open file.
    int font_count = 0;
    graph_block font_blocks[GRAPH_FONTS];
    uint64_t font_block_size[GRAPH_FONTS] = {};
    graph_file font_file;
    // Work arrays of the surface and contour drivers.
    graph_block surface_work[2];
    graph_block contour_work[6];

    // Last segment and the address encoder's cache.
    int last_end_x = -1, last_end_y = -1;
    int last_stroke = -1;
    int last_was_solid = 0;
    int enc_hi_y = -1, enc_lo_y = -1, enc_hi_x = -1, enc_x2 = -1, enc_y2 = 0;
    int enc_extra = -1;
    int enc_stroke = -1;
    // Projection of the last plane start point.
    double proj_start[3] = {-1e100, -1e100, -1e100};
    int proj_x = 0, proj_y = 0;

    // Exclusion rectangles and the pieces of the segment being cut.
    graph_rect rects[RECTANGLES_MAX] = {};
    int rect_count = 0;
    graph_piece pieces[PIECES_MAX] = {};
    int piece_count = 0;
    int cut_flag = 0;
    // Dash patterns.
    int dash_t[4] = {};
    int dash_step_count = 0;
    int dash_stroke = -1;
    int16_t toggle_x[TOGGLES_MAX] = {}, toggle_y[TOGGLES_MAX] = {};
    int toggle_count = 0;
    int dash_pen = 0;  // 0 down, 1 up
    // The unit-step walker and the horizon pen.
    int walk_x = -1, walk_y = -1;
    int walk_stroke = -1;
    int horizon_pen = 0;  // 0 visible, 1 hidden
};

extern graph_state renderer;

// Puts the renderer back to its initial values (frees what it still holds).
void graph_reset();
// Frees the renderer's blocks and closes its files (the end of a render).
void graph_release();
// A zero-filled block from the engine heap, or null.
graph_block zeroed_alloc(uint64_t size);

// Frame, ticks, clip flags and tick labels from the settings.
void graph_set_frame(double width, double height, double x, double y);
void graph_set_ticks(const double ticks[3], const double modes[3]);
void graph_set_clip_flags(const double flags[5]);
// From the whole setting (graph_bytes): on when its first byte is not NUL.
void graph_set_x_tick_labels(std::string_view fields);
void graph_set_y_tick_labels(std::string_view fields);
int text_font_index(std::string_view text);
int title_block_height(std::string_view text);
void symbol_state_reset();
void surface_work_clear();
void surface_work_free();
void contour_work_free();
void graph_progress(const char *text);

// ---------------------------------------------------------------------------
// The graph file.
enum tkf_color_kind { TKF_FILL, TKF_LINE, TKF_TEXT };
void tkf_alloc(double font_count, const double *font_sizes, std::string_view file_name);
void tkf_open(std::string_view file_name, int append);
void tkf_write_header(std::string_view file_name, int append, std::string_view font_directory);
void graph_set_defaults();
void tkf_new_page(int fill_color);
void tkf_select_color(tkf_color_kind kind, int color);
void graph_set_color(int color);
void tkf_set_line_width(int thickness);
void tkf_color_map_entry(int entry);
void tkf_put_byte(uint8_t byte);
void tkf_put_string(const char *text);
void tkf_put_packed(int value);
void tkf_flush();
void tkf_close();
void tkf_free_buffers();
int graph_map_color(int color);

// ---------------------------------------------------------------------------
// Device layer: page units in, device units out.
int inches_to_device(double v);
int inches_to_frame_x(double v);
int inches_to_frame_y(double v);
int data_to_device_x(double x);
int data_to_device_y(double y);
void data_to_device_point(double x, double y, int *px, int *py);
void graph_line(int x1, int y1, int x2, int y2);
void page_line(int x1, int y1, int x2, int y2, int new_stroke);
void data_line(double x1, double y1, double x2, double y2, int new_stroke);
void device_arc(double cx, double cy, double r, double a0, double a1);
void data_arc(double x, double y, double r, double a0, double a1);
void inch_arc(double x, double y, double r, double a0, double a1);
void device_radial(double cx, double cy, double r1, double r2, double a);
void data_radial(double x, double y, double r1, double r2, double a);
void inch_radial(double x, double y, double r1, double r2, double a);
void graph_set_window(int use_plot_window);
void graph_set_rotation(int flag);
void tkf_put_vector(int x, int y);

// Line cutting.
void add_user_rectangles(const graph_settings &s);
void add_rectangle(int x, int y, int w, int h);
void cut_by_rectangles(int x1, int y1, int x2, int y2);
// One piece after the rectangles: rotation, window clipping, output.
void device_segment(int x1, int y1, int x2, int y2);
// The unit-step walk of a clipped device segment (dash toggles, horizon
// masking); returns the number of toggle points recorded.
int walk_segment(int x1, int y1, int x2, int y2);
void dash_step(int x, int y, int *count);
void dash_separate_dots(int count);

// Line styles, the style stack, symbols and arrow heads.
void graph_set_line_style(int style);
void graph_set_line_type(int type);
void style_push(int value);
int style_pop();
void set_symbol_number(int n);
void set_symbol_size(double size);
void graph_draw_symbol(int x, int y);
void draw_data_symbol(double x, double y, int n);
void draw_arrow_head(int at_end, int kind);
void fill_key_solid(int x1, int y1, int x2, int y2, int color);

// ---------------------------------------------------------------------------
// Stroke fonts and the symbol file (read from the font directory).
// Loads the symbol file, then `count` fonts named by 8-byte names; font i
// gets the code 201 + i.
void load_symbol_definitions(int count, const char *names);
int read_symbol_file();  // 0, or 1 when the file is short or its counts are wrong
void close_font_file();
int font_slot_of_code(int code);  // the last slot with that code, else 0
void select_font_by_code(int code);
// Character heights in inches for every loaded font.
void set_title_size(double inches);
void set_number_size(double inches);
void set_axis_label_size(double inches);

// Text: measured (half the advance width) or stroked through graph_line.
enum { TEXT_MEASURE = 99, TEXT_DRAW = 112 };
int graph_draw_text(int x, int y, std::string_view text, double s, int angle, int mode);
void graph_text(int x, int y, std::string_view text, double s, int angle);
int graph_text_width(std::string_view text, double s);  // keeps the current font
// A first byte of 210 or more: returns it less 210 and drops it.
int text_thickness_prefix(std::string_view &text);
void draw_axis_number(int x, int y, std::string_view text, int angle);
void graph_draw_xlabel(std::string_view text, int color);
void graph_draw_ylabel(std::string_view text, int color);
void graph_draw_title(std::string_view text, int color);
void graph_draw_date_stamp(std::string_view text);
// Texts NUL-separated; `count` rows of 7 in the table.
void graph_draw_messages(std::string_view texts, int count, const double *table);

// Axis numbers. A format holds literal text ("%%" for a percent sign) and
// one conversion %[flags][width][.precision] of d, i, e, E, f, g or G; an
// empty format gives no text. graph_try_format_number returns -1 for any
// other format; graph_format_number abandons the render for it.
constexpr size_t GRAPH_NUMBER_TEXT = 512;
int graph_try_format_number(char *out, size_t size, std::string_view format, double v);
void graph_format_number(char *out, size_t size, std::string_view format, double v);
bool graph_number_format_valid(std::string_view format);
void format_power_of_ten(char *out, size_t size, double v);  // "10[n]"
void tick_digits(double v, int *decimals, int *significant, int *integer_digits);

// Axes layout and linear axes.
// A step of 0, one that does not advance from an end, or more than 1000
// ticks abandons the render.
void check_axis_step(double lo, double step, double hi, const char *axis);
void read_axis_scale(const double *record);
void axes_layout(double x_length, double y_length, const double *axis_scale, std::string_view title,
                 std::string_view x_format, std::string_view x_label, std::string_view y_format,
                 std::string_view y_label, std::string_view date_stamp, const double *margins);
void graph_axis_labels(std::string_view x_format, std::string_view y_format);
void axis_x_labels(int n, int spacing, std::string_view format);
void axis_y_labels(int n, int spacing, std::string_view format);

// Logarithmic axes.
void logaxis_ticks(double x_length, double y_length, const double *axis_scale);
void graph_log_axes_x(std::string_view y_format);
void graph_log_axes_y(std::string_view x_format);
void graph_log_axes_xy();
void logaxis_x_labels();
void logaxis_y_labels();

// Curves, annotation tables and the legend.
void curve_draw(const double *x, const double *y, int64_t count, int mode);
void curve_symbols(const double *x, const double *y, int64_t count, int mode);
void curve_line(const double *x, const double *y, int64_t count);
void graph_draw_symbol_table(int count, const double *rows);
void graph_draw_shapes(int count, const double *rows);
void graph_draw_arrows(int count, const double *rows);
void graph_arrow(double x1, double y1, double x2, double y2, double ratio, double length, const char style[2],
                 int kind);
void graph_draw_error_bars(int count, const double *rows);
void graph_error_bar(double x, double xl, double xh, double y, double yl, double yh);
// `count` entries; the style rows (6 wide, symbol mode in column 4) decide
// the sample length; null rows count as symbols only.
void legend_setup(const double record[4], std::string_view texts, int count, const double *style_rows);
void legend_entry(int i, int mode);
void legend_frame();

// The 2-D drivers' common sequence, with the steps a graph type changes.
struct graph_2d_type {
    int graph_kind;
    bool window;         // the data go into the window of clip_flags[0]
    bool opposite_axes;  // takes the opposite_axes setting
    bool log_layout;     // the logarithmic range set-up before the layout
    bool grid;           // takes the grid setting
    void (*legend)(const graph_settings &);      // legend set-up; null: no legend
    void (*axes)(const graph_settings &);        // axis lines, ticks and numbers
    void (*after_axes)(const graph_settings &);  // drawn after the axes (the polar grid)
    void (*data)(const graph_settings &);        // null: no data
    void (*before_header)(const graph_settings &) = nullptr;  // work arrays, between the file's set-up and header
};
// The opening of every driver: the graph file set up (fonts' memory, then
// `before_header`, then its header and first page), ticks, fonts loaded,
// the first font selected and the page's rotation.
void graph_open_file(const graph_settings &s, void (*before_header)(const graph_settings &));
void graph_draw_2d(const graph_settings &s, const graph_2d_type &t);
// Lengths in inches (frame, axes, margins, offsets, character heights)
// beyond +-100 inches, or NaN, abandon the render: the layout's sums of
// page units stay far inside the int range.
void check_inch_settings(const graph_settings &s, std::initializer_list<graph_setting> ids);
void graph_draw_frame_box(const double border[3]);
void polar_draw_grid(int kind);
void graph_draw_xy(const graph_settings &s);     // type 8
void graph_draw_log(const graph_settings &s);    // type 5
void graph_draw_polar(const graph_settings &s);  // type 6
void graph_draw_frame(const graph_settings &s);  // type 4

// Bar (type 1) and box (type 2) graphs.
void bar_draw_all(const double *x, const double *heights, int n, int series, double width, const double *colors,
                  const double *fills);
// Fills a rectangle (page units) with pattern kind 1-6; a pattern whose
// spacing truncates to 0 on a small frame abandons the render.
void bar_fill(int left, int y1, int right, int y2, int kind);
void box_draw_all(const double *x, int count, const double *outliers, int stride, const double *statistics,
                  const double *width, const double *styles);
void box_draw_outliers(const double *values, int count, int symbol, double lower, double upper);
void box_draw_one(double lo, double q1, double med, double q3, double hi);
void bar_legend_entry(int i, int kind);
void graph_draw_bar(const graph_settings &s);  // type 1
void graph_draw_box(const graph_settings &s);  // type 2

// Contour graph (type 3) and the colour keys of contour and surface graphs.
// Style tables are pairs (threshold, colour) with ascending thresholds.
int style_table_color(const double *pairs, int count, double v);
void contour_draw_color_key(const double *pairs, int count);
void graph_draw_contour(const graph_settings &s);  // type 3

// The 3-D view: box, viewpoint, perspective projection and fitting.
void view3d_set_box(double px, double py, double pz);
void view3d_set_eye(double system, double a, double b, double c);
void view3d_check();
void view3d_project(double x, double y, double z, int *px, int *py);
void view3d_project_offsets(double dx, double dy, double dz, int *px, int *py);
// False (nothing projected) when a coordinate is missing.
bool view3d_project_data(double x, double y, double z, int *px, int *py);
void view3d_extent_reset();
void view3d_extent_add(int px, int py);
int view3d_fit_step();
void view3d_fit_box();
void view3d_canonical_to_box(double v, double u, double *x, double *y);
// The viewer's quadrant, as the row of the table that turns the base plane:
// near (x and y at most the centre's), right (x beyond, y before), far (x
// beyond, y at least), left (x at most, y beyond).
enum { QUADRANT_NEAR = 1, QUADRANT_RIGHT = 2, QUADRANT_FAR = 3, QUADRANT_LEFT = 4 };
int view3d_quadrant();
void view3d_draw_box(int on);
void axis3d_extents();
void axis3d_draw();
void graph_draw_surface(const graph_settings &s);  // type 7
void graph_draw_xyz(const graph_settings &s);      // type 9

// ---------------------------------------------------------------------------
// Conversion of a graph file (settings of types 101 and 102): 0, or -1 when
// a file cannot be opened.
int tkf_to_ps(const graph_settings &s);
int tkf_to_eps(const graph_settings &s);

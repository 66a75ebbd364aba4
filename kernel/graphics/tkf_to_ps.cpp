// Conversion of a graph file into PostScript or Encapsulated PostScript: the
// file's vectors, line thicknesses and line colours become PostScript paths;
// colours are found by classifying the file's own colour map. Numbers are
// written in the C locale whatever the process's locale is.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "kernel/graphics/graphics.h"
#include "kernel/platform/platform.h"

namespace {

// Reads the graph file as a stream of control sequences and packed coordinates and writes the
// PostScript as it goes, keeping no list of vectors. read_args() collects the settings, run()
// writes the prologue and the ending, and walk() in between passes commands to command() and
// finished addresses to vector(). Colour and width changes must paint the path built so far before
// they take effect, and they make the next vector start a new path. The colour classes stay from
// one conversion to the next.
constexpr int ESC = 0x1B, GS = 0x1D, BEL = 0x07;
constexpr int END_OF_FILE = -1;
constexpr size_t ADDRESS_MAX = 16;  // bytes of one address kept; more are dropped

// rgb holds a row for each colour from 0 to 16. box keeps the caller's order, which differs from
// the order written.
struct conversion_args {
    std::string in_name, out_name;
    double scale[2], translate[2], rotate, line_width;
    int monochrome, color_for_15;
    double rgb[17][3];
    bool eps;
    int box[4];
};

// What outlives a conversion: the colour classes of the map entries and the
// line-break counters.
int color_class[16] = {};
// Both start at 1, so a line feed follows the third, sixth and ninth item, and so on.
uint64_t lineto_items = 1, moveto_items = 1;

// Does one conversion. It keeps a reference to the arguments, which must outlive it.
class converter {
public:
    explicit converter(const conversion_args &a) : a_(a) {}

    int run();

private:
    void text(const char *s) { plat_file_write(out_.get(), s, std::strlen(s)); }
    void number(double v, int precision) {
        // Room for the largest double: a sign, 309 digits, the point and 16 decimals make 327
        // characters.
        char buffer[400];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, precision);
        plat_file_write(out_.get(), buffer, static_cast<size_t>(r.ptr - buffer));
    }
    void integer(int v) {
        char buffer[16];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        plat_file_write(out_.get(), buffer, static_cast<size_t>(r.ptr - buffer));
    }
    void point(int x, int y) {
        integer(x);
        text(" ");
        integer(y);
        text(" ");
    }

    // The next byte: the push-back slot first; from_file tells which.
    int next_byte(bool *from_file) {
        // Zero marks the slot as empty.
        if (pushed_ != 0) {
            const int b = pushed_;
            pushed_ = 0;
            *from_file = false;
            return b;
        }
        *from_file = true;
        return plat_file_getc(in_.get());
    }
    int next_byte() {
        bool from_file;
        return next_byte(&from_file);
    }
    // The slot holds a single byte. An end of file is not stored and leaves the slot as it was.
    void push_back(int b) {
        if (b != END_OF_FILE) pushed_ = b;
    }

    int open_read();
    void walk();
    void command(const uint8_t *name, int length);
    int read_int();
    void read_text_parameter();
    void skip_to_control();
    void read_color_map_entry();
    void vector();
    void select_color(int c);
    void set_width(double width);

    const conversion_args &a_;
    graph_file out_, in_;
    int pushed_ = 0;
    uint8_t address_[ADDRESS_MAX] = {};
    size_t address_fill_ = 0;
    bool address_complete_ = false;
    int hls_[16][3] = {};
    int color_ = -1;
    double width_ = 0;
    bool move_ = false;
    // These parts of the last address persist, because an address may leave out the parts that did
    // not change.
    int hi_y_ = 0, lo_y_ = 0, hi_x_ = 0, lo_x_ = 0, extra_ = 0;
    int x_ = 0, y_ = 0;
    // Where the PostScript path ends, or -1 when there is none. Decoded coordinates run from 0 to
    // 4095, so -1 matches no point.
    int last_x_ = -1, last_y_ = -1;
};

// Maps a hue, lightness and saturation to a row of the colour table. From saturation 10 up the hue
// decides, in bands of 30 degrees: 120 gives (120 - 15) / 30 = 3 and so class 4, while hues below
// 15 or above 344 give class 1. Less saturated colours count as greys.
int hls_class(int h, int l, int s, int previous) {
    if (s >= 10) {
        static constexpr int classes[11] = {13, 5, 12, 4, 6, 14, 10, 2, 11, 3, 9};
        if (h < 15 || h > 344) return 1;
        return classes[(h - 15) / 30];
    }
    // Greys by lightness: below 10, 10-34, 35-79, above 80.
    static constexpr int greys[4] = {0, 8, 7, 15};
    if (l < 10) return greys[0];
    if (l <= 34) return greys[1];
    if (l <= 79) return greys[2];
    if (l > 80) return greys[3];
    return previous;  // lightness 80 has no class of its own
}

// Returns 0 on success and -1 when either file cannot be opened or the output cannot be closed
// properly. The prologue goes out before the input is opened, so a missing input still leaves an
// output file with its frame.
int converter::run() {
    last_x_ = last_y_ = -1;
    out_.reset(plat_file_open(a_.out_name.c_str(), "w"));
    if (out_ == nullptr) return -1;
    text(a_.eps ? "%!PS-Adobe-3.0 EPSF-3.0\n" : "%!PS\n");
    text("%%Creator: Orvane Systems, Inc.\n");
    text(a_.eps ? "%%Title:   Encapsulated PostScript\n" : "%%Title:   PostScript\n");
    if (a_.eps) {
        // Lower-left x and y, upper-right x and y: the caller's first,
        // second, fourth and third elements.
        text("%%BoundingBox: ");
        const int order[4] = {0, 1, 3, 2};
        for (int i = 0; i < 4; ++i) {
            integer(a_.box[order[i]]);
            text(i < 3 ? " " : "\n");
        }
    }
    text("/DeviceRGB setcolorspace 0 setlinecap 0.0 0.0 0.0 setcolor 0 setlinejoin 30 setmiterlimit\n");
    // PostScript applies the width when it strokes, so it is scaled by the lines that follow, like
    // the coordinates.
    number(a_.line_width, 16);
    text(" setlinewidth\n");
    number(a_.scale[0], 16);
    text(" ");
    number(a_.scale[1], 16);
    text(" scale\n");
    number(a_.translate[0], 16);
    text(" ");
    number(a_.translate[1], 16);
    text(" translate\n");
    number(a_.rotate, 16);
    text(" rotate\n");
    int result = open_read();
    // The vectors only build a path; this paints the last one.
    text("\nstroke\n");
    if (!a_.eps) text("\nshowpage\n%%Trailer\n%%EOF\n");
    // A file that could not be written whole is no conversion.
    if (plat_file_close(out_.release()) != 0) result = -1;
    return result;
}

int converter::open_read() {
    in_.reset(plat_file_open(a_.in_name.c_str(), "rb"));
    if (in_ == nullptr) return -1;
    // Matches the width run() has just written, so an equal width later writes nothing.
    width_ = a_.line_width;
    // No colour has this number, so the call below does write out the starting colour.
    color_ = -1;
    select_color(0);
    walk();
    in_.reset();
    return 0;
}

// Splits the input into commands and addresses until a BEL or the end of the file. The outer loop
// starts afresh after each command, with an empty address.
void converter::walk() {
    for (;;) {
        bool in_command = false;
        uint8_t name[3];
        int name_length = 0;
        address_fill_ = 0;
        address_complete_ = false;
        for (;;) {
            bool from_file;
            const int b = next_byte(&from_file);
            // A finished address is drawn when the next byte is read, before that byte is looked
            // at. A GS after it therefore affects the following address, and the last address
            // before the end of the file is still drawn.
            if (from_file && address_complete_) {
                vector();
                address_fill_ = 0;
                address_complete_ = false;
            }
            if (b == BEL || b == END_OF_FILE) return;
            if (b == GS) move_ = true;
            if (b == ESC && !in_command) {
                in_command = true;
                name_length = 0;
                continue;
            }
            if (in_command) {
                // An ESC inside a name goes back so that it can open the next command.
                if (b == ESC) push_back(b);
                name[name_length++] = static_cast<uint8_t>(b);
                // The third byte already belongs to the parameters and is returned for command()
                // to read: for 'ML5' the name is 'ML' and read_int() gets '5'.
                if (name_length == 3) {
                    push_back(b);
                    command(name, 2);
                    break;
                }
                if (b < 'A' || b > 'Z') {
                    // A name of one byte, or one letter whose second byte is dropped.
                    command(name, 1);
                    break;
                }
                continue;
            }
            if (b == 0x1F || b > 0x7F) continue;
            if (b < 0x20) {
                address_[0] = static_cast<uint8_t>(b);
                address_[1] = 0;
                continue;
            }
            if (address_fill_ < ADDRESS_MAX) address_[address_fill_++] = static_cast<uint8_t>(b);
            // A byte of this range is the low part of x, which closes an address.
            if (b >= 0x40 && b <= 0x5F) address_complete_ = true;
        }
    }
}

// Carries out the commands for width and colour and reads past the parameters of others, so that
// those bytes are not taken for coordinates. One-byte names have no effect.
void converter::command(const uint8_t *name, int length) {
    if (length == 1) return;
    const uint8_t first = name[0], second = name[1];
    switch (first) {
    case 'G':
        if (second == 'T')
            set_width(std::max(a_.line_width, static_cast<double>(read_int())));
        else
            set_width(a_.line_width);
        return;
    case 'L':
        if (second == 'T') read_text_parameter();
        return;
    case 'M': {
        // Read before the second letter is looked at, so every command starting with 'M' loses one
        // number here.
        const int entry = read_int();
        if (second == 'L') {
            // The map has 16 entries; the writer never names another.
            if (entry >= 0 && entry <= 15) select_color(color_class[entry]);
        } else if (second == 'C') {
            // Read to step over the parameters; the values are not used.
            read_int();
            read_int();
        } else if (second == 'R') {
            read_int();
        }
        return;
    }
    case 'R':
        if (second == 'A') {
            read_int();
            read_int();
        }
        return;
    case 'T':
        if (second == 'G') {
            read_color_map_entry();
            return;
        }
        break;
    default: break;
    }
    // For names not handled above, everything up to the next control byte is dropped.
    skip_to_control();
}

// Decodes a packed integer. Bytes from 0x40 up carry six high bits each; a byte from 0x20 to 0x3F
// ends the number with the low four bits, positive from 0x30 and negative below. So 0x42 0x35 is 2
// * 16 + 5 = 37 and 0x42 0x25 is -37. A lone control byte or the end of the file gives 0.
int converter::read_int() {
    int64_t high = 0;
    bool have_high = false;
    for (;;) {
        const int b = next_byte();
        if (b == END_OF_FILE || b < 0x20) {
            // The control byte goes back because walk() must see it, for instance as the ESC of
            // the next command.
            push_back(b);
            return have_high ? static_cast<int>(32 - 16 * high) : 0;
        }
        if (b >= 0x40) {
            // At most 65535 is ever written; wider numbers are cut to 24 bits.
            high = ((high << 6) | (b & 0x3F)) & 0xFFFFFF;
            have_high = true;
            continue;
        }
        const int value = static_cast<int>(high * 16 + (b & 0x0F));
        return b < 0x30 ? -value : value;
    }
}

void converter::read_text_parameter() {
    // The characters are read past; none is used.
    const int count = read_int();
    // A control byte ends the text early even if the count promises more.
    for (int i = 0; i < count; ++i) {
        const int b = next_byte();
        if (b == END_OF_FILE || b < 0x20) {
            push_back(b);
            return;
        }
    }
}

void converter::skip_to_control() {
    for (;;) {
        const int b = next_byte();
        if (b == END_OF_FILE || b < 0x20) {
            push_back(b);
            return;
        }
    }
}

// Stores one entry of the file's colour map and its class, which later colour selections look up.
void converter::read_color_map_entry() {
    read_int();  // surface
    read_int();  // count
    const int entry = read_int();
    int values[3];
    bool keep_next = false;
    for (int i = 0; i < 3; ++i) {
        values[i] = entry >= 0 && entry <= 15 ? hls_[entry][i] : 0;
        if (keep_next) {
            keep_next = false;
            continue;
        }
        const int b = next_byte();
        // A comma sets this value to 0 and makes the next one keep its stored value unread. With
        // (120, 50, 100) stored, a comma and then 30 give (0, 50, 30). It is tested first, as
        // read_int() would take it for a number.
        if (b == ',') {
            values[i] = 0;
            keep_next = true;
            continue;
        }
        push_back(b);
        values[i] = read_int();
    }
    // Tested after reading, so that the parameters of a refused entry are still consumed.
    if (entry < 0 || entry > 15) return;
    std::copy(values, values + 3, hls_[entry]);
    color_class[entry] = hls_class(values[0], values[1], values[2], color_class[entry]);
}

// Unpacks an address and moves or draws to it. Of two low-y bytes the first is the extra one, with
// the last two bits of both coordinates. The bytes 0x21 0x65 0x62 0x22 0x43 give high y 1, extra
// 5, low y 2, high x 2 and low x 3, hence x = 67 * 4 + 1 = 269 and y = 34 * 4 + 1 = 137.
void converter::vector() {
    int low_y_seen = 0;
    for (size_t i = 0; i < address_fill_; ++i) {
        const int b = address_[i];
        if (b >= 0x60) {
            if (low_y_seen > 0) extra_ = lo_y_;
            lo_y_ = b & 0x1F;
            ++low_y_seen;
        } else if (b >= 0x40) {
            lo_x_ = b & 0x1F;
            break;
        } else if (low_y_seen > 0) {
            hi_x_ = b & 0x1F;
        } else {
            hi_y_ = b & 0x1F;
        }
    }
    const int x = (hi_x_ * 32 + lo_x_) * 4 + (extra_ & 3);
    const int y = (hi_y_ * 32 + lo_y_) * 4 + ((extra_ >> 2) & 3);
    // A move writes nothing; its point is used as the start when a vector is drawn from it.
    if (move_) {
        move_ = false;
        x_ = x, y_ = y;
        return;
    }
    // A vector starting where the path ends needs no moveto and extends the path.
    if (x_ == last_x_ && y_ == last_y_) {
        point(x, y);
        text("lineto ");
        if (lineto_items++ % 3 == 0) text("\n");
    } else {
        point(x_, y_);
        text("moveto ");
        point(x, y);
        text("lineto ");
        if (moveto_items++ % 3 == 0) text("\n");
    }
    last_x_ = x_ = x;
    last_y_ = y_ = y;
}

// Monochrome output uses row 0 throughout, class 15 is replaced by the caller's choice, and a
// number outside 1 to 16 falls back to row 0.
void converter::select_color(int c) {
    if (a_.monochrome != 0)
        c = 0;
    else if (c == 15)
        c = a_.color_for_15;
    if (c == color_) return;
    if (c < 1 || c > 16) c = 0;
    color_ = c;
    // Paints the pending path first; otherwise it would come out in the new colour.
    text("\nstroke ");
    for (int i = 0; i < 3; ++i) {
        number(a_.rgb[c][i], 2);
        text(" ");
    }
    text("setcolor\n");
    // The stroke has emptied the PostScript path, so the next vector must begin with a moveto.
    last_x_ = last_y_ = -1;
}

// Strokes the pending path in its old width before changing it, and forgets the path's end for the
// same reason as select_color().
void converter::set_width(double width) {
    if (width == width_) return;
    text(" stroke ");
    number(width, 16);
    text(" setlinewidth ");
    width_ = width;
    last_x_ = last_y_ = -1;
}

std::string checked_name(const graph_settings &s, graph_setting id) {
    const std::string_view name = graph_text(s, id);
    if (name.size() > static_cast<size_t>(GRAPH_NAME_MAX))
        graph_raise_errorf("Setting %s longer than %d characters", graph_setting_name(id), GRAPH_NAME_MAX);
    return std::string(name);
}

// The settings of a conversion, checked before any file is touched.
conversion_args read_args(const graph_settings &s, bool eps) {
    conversion_args a{};
    a.in_name = checked_name(s, GS_graph_file_name);
    a.out_name = checked_name(s, GS_ps_file_name);
    const double *scale = graph_vector(s, GS_ps_scale, 2);
    const double *translate = graph_vector(s, GS_ps_translate, 2);
    a.scale[0] = scale[0], a.scale[1] = scale[1];
    a.translate[0] = translate[0], a.translate[1] = translate[1];
    a.rotate = graph_number(s, GS_ps_rotate);
    a.monochrome = graph_int_setting(s, GS_ps_monochrome);
    a.line_width = graph_number(s, GS_ps_line_width);
    a.color_for_15 = graph_int_setting(s, GS_ps_color_for_15);
    const double *rgb = graph_table(s, GS_ps_rgb_table, 17, 3);
    // The 17 rows of three numbers lie one after another, 51 in all.
    std::copy(rgb, rgb + 51, &a.rgb[0][0]);
    a.eps = eps;
    if (eps) {
        const double *box = graph_vector(s, GS_eps_bounding_box, 4);
        for (int i = 0; i < 4; ++i) a.box[i] = graph_int(box[i]);
    }
    return a;
}

}  // namespace

int tkf_to_ps(const graph_settings &s) {
    const conversion_args a = read_args(s, false);
    return converter(a).run();
}

int tkf_to_eps(const graph_settings &s) {
    const conversion_args a = read_args(s, true);
    return converter(a).run();
}

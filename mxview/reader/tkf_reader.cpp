// Graph-file decoding. Commands: ESC "TG" (colour map entry), ESC "RA" (page
// fill), ESC "MT" and ESC "ML" (text and line colour), ESC "%!" (mode),
// ESC "GT" and ESC "GU" (line thickness), ESC FF (page), GS (the next
// address moves), and the 4014 address bytes: high-y and high-x 0x20-0x3F
// (high-x after a low-y), an extra byte and low-y 0x60-0x7F (a second one in
// an address makes the first the extra byte), low-x 0x40-0x5F ending it.
#include "mxview/reader/tkf_reader.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace mxview {

namespace {

// Decodes a graph file's bytes into graphs and strokes in one forward pass. Decoder::run passes
// each byte to the command, address or end-marker code; finished addresses become points, which
// gather in current_ until a move, a colour or thickness change, a new graph or the end of the run
// makes finish_stroke store them. The first failure sets file_.error, which ends the loop, yet
// what was decoded before it is still returned. A Decoder serves a single run, since run moves its
// result out.
constexpr uint8_t ESC = 0x1B, GS = 0x1D, FF = 0x0C, BEL = 0x07, SYN = 0x16;

class Decoder {
public:
    Decoder(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    TkfFile run() {
        while (pos_ < size_ && file_.error.empty()) {
            const uint8_t b = data_[pos_];
            if (b == BEL) {
                end_marker();
                // The break is needed because a good end marker leaves pos_ on the BEL, and the
                // loop would meet it again.
                break;
            }
            if (b == ESC) {
                ++pos_;
                command();
            } else if (b == GS) {
                ++pos_;
                move_ = true;
            } else if (b >= 0x20 && b <= 0x7F) {
                address_byte(b);
                ++pos_;
            } else {
                fail("unexpected byte");
            }
        }
        // Also reached after an error or when the data ends without a marker, so the last open
        // stroke is kept.
        finish_stroke();
        return std::move(file_);
    }

private:
    void fail(const char *what) {
        char text[96];
        // The offset is the read position at the failure; for a bad parameter or an unknown
        // command it already lies past the bytes consumed.
        std::snprintf(text, sizeof text, "%s at offset %zu", what, pos_);
        file_.error = text;
    }

    // A Tektronix integer parameter: high bytes 0x40-0x7F of six bits each,
    // then a last byte 0x20-0x3F with four bits and the sign.
    bool packed(int *value) {
        // Bytes 0x41 0x35 give (1 << 4) | 5 = 21, and 0x41 0x25 gives -21. At most three high
        // bytes are taken, so the magnitude has no more than 22 bits and fits an int.
        int64_t magnitude = 0;
        for (int bytes = 0; pos_ < size_; ++bytes) {
            const uint8_t b = data_[pos_++];
            if (b >= 0x40 && b <= 0x7F && bytes < 3) {
                magnitude = (magnitude << 6) | (b & 0x3F);
                continue;
            }
            if (b < 0x20 || b > 0x3F) break;
            magnitude = (magnitude << 4) | (b & 0x0F);
            *value = static_cast<int>(b < 0x30 ? -magnitude : magnitude);
            return true;
        }
        fail("bad integer parameter");
        return false;
    }

    void command() {
        if (pos_ >= size_) return fail("truncated command");
        if (data_[pos_] == FF) {
            ++pos_;
            ++file_.pages;
            return;
        }
        if (pos_ + 2 > size_) return fail("truncated command");
        const char name[3] = {static_cast<char>(data_[pos_]), static_cast<char>(data_[pos_ + 1]), '\0'};
        pos_ += 2;
        const std::string n = name;
        int v = 0;
        if (n == "TG") {
            int surface, count;
            if (!packed(&surface) || !packed(&count)) return;
            if (count != 4) return fail("colour map entry without four values");
            int entry, h, l, s;
            if (!packed(&entry) || !packed(&h) || !packed(&l) || !packed(&s)) return;
            if (entry < 0 || entry > 15) return fail("colour map entry out of range");
            // Entry 0 opens a new graph, while the other entries fill the latest one, or a first
            // one if none exists. The open stroke is finished before the graph is added, because
            // finish_stroke assigns it to the last graph in the list.
            if (entry == 0 || file_.graphs.empty()) {
                finish_stroke();
                file_.graphs.emplace_back();
                file_.graphs.back().offset = pos_;
            }
            Graph &g = file_.graphs.back();
            g.map[entry] = {h, l, s};
            g.map_set[entry] = true;
        } else if (n == "RA") {
            int one, entry, again;
            if (!packed(&one) || !packed(&entry) || !packed(&again)) return;
            // A page fill that comes before any colour map is parsed, to keep the stream in step,
            // and then dropped.
            if (!file_.graphs.empty()) file_.graphs.back().page_fill_entry = entry;
        } else if (n == "MT" || n == "%!") {
            packed(&v);
        } else if (n == "ML") {
            if (!packed(&v)) return;
            if (v < 0 || v > 15) return fail("line colour out of range");
            // Repeating the current colour does not split the stroke. On a real change the stroke
            // must be finished first, since finish_stroke stamps it with line_entry_ as it stands.
            if (v != line_entry_) {
                finish_stroke();
                line_entry_ = v;
            }
        } else if (n == "GT") {
            if (!packed(&v)) return;
            set_thickness(v);
        } else if (n == "GU") {
            set_thickness(0);
        } else {
            fail("unknown command");
        }
    }

    void set_thickness(int t) {
        if (t == thickness_) return;
        finish_stroke();
        thickness_ = t;
    }

    void address_byte(uint8_t b) {
        if (b >= 0x60) {
            if (low_y_seen_) extra_ = low_y_;
            low_y_ = b & 0x1F;
            low_y_seen_ = true;
        } else if (b >= 0x40) {
            low_x_ = b & 0x1F;
            // Makes the next byte in 0x20-0x3F count as high-y again instead of high-x.
            low_y_seen_ = false;
            // From all-zero parts, the bytes 0x21 0x62 0x63 0x22 0x44 set high-y 1, extra 2, low-y
            // 3, high-x 2 and low-x 4, so x = 256 + 16 + 2 = 274 and y = 128 + 12 + 0 = 140. Both
            // results stay within 0..4095.
            point({(high_x_ << 7) | (low_x_ << 2) | (extra_ & 3), (high_y_ << 7) | (low_y_ << 2) | ((extra_ >> 2) & 3)});
        } else if (low_y_seen_) {
            high_x_ = b & 0x1F;
        } else {
            high_y_ = b & 0x1F;
        }
    }

    void point(Point p) {
        if (move_) {
            finish_stroke();
            move_ = false;
            current_.points.push_back(p);
        } else {
            // No points without a pending move means a colour, thickness or graph change ended the
            // last stroke; starting at the beam keeps the line joined across it.
            if (current_.points.empty()) current_.points.push_back(beam_);
            current_.points.push_back(p);
        }
        beam_ = p;
    }

    // Keeps the stroke being drawn when it drew something; the next one
    // starts at the beam.
    void finish_stroke() {
        // A move with no draw after it leaves a single point, which is dropped here.
        if (current_.points.size() >= 2) {
            current_.graph = file_.graphs.empty() ? 0 : static_cast<int>(file_.graphs.size()) - 1;
            current_.map_entry = line_entry_;
            current_.color = user_color_of_entry(line_entry_);
            current_.thickness = thickness_;
            file_.strokes.push_back(std::move(current_));
        }
        // Needed in both cases: it discards a lone point, and it gives a moved-from stroke a known
        // empty state.
        current_ = Stroke{};
    }

    void end_marker() {
        const size_t at = pos_;
        size_t n = 0;
        while (n < 10 && at + 1 + n < size_ && data_[at + 1 + n] == SYN) ++n;
        if (n < 10) {
            pos_ = at + 1 + n;
            return fail("end marker without ten SYN bytes");
        }
        file_.end_marker = true;
        file_.end_offset = at;
        // The marker takes 11 bytes, the BEL and ten SYN: with the BEL at 100 in 115 bytes, 4 are
        // trailing.
        file_.trailing = size_ - (at + 11);
    }

    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
    TkfFile file_;
    Stroke current_;
    // Last address reached; it outlives finish_stroke, so a following stroke can start from it.
    Point beam_;
    bool move_ = true;  // nothing is drawn before the first move
    int line_entry_ = 0;
    int thickness_ = 0;
    // These parts persist between addresses, so an address that leaves some bytes out reuses their
    // previous values.
    int high_y_ = 0, low_y_ = 0, high_x_ = 0, low_x_ = 0, extra_ = 0;
    bool low_y_seen_ = false;
};

}  // namespace

TkfFile read_tkf(const uint8_t *data, size_t size) { return Decoder(data, size).run(); }

bool read_tkf_file(const std::string &path, TkfFile &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Clears whatever an earlier read left in out, so only the error remains.
        out = TkfFile{};
        out.error = "cannot open " + path;
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out = read_tkf(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    // True means only that the file was opened; a decoding failure shows in out.error, which the
    // caller has to check.
    return true;
}

int user_color_of_entry(int entry) {
    // The colour map's entry of each user colour 0..15, turned round.
    static constexpr int entry_of_color[16] = {0, 4, 3, 5, 2, 6, 8, 15, 14, 11, 9, 10, 13, 12, 7, 1};
    // Searches the table backwards: entry 4 stands at index 1, so it gives colour 1. Each entry
    // occurs once, so the first match is the only one.
    for (int c = 0; c < 16; ++c)
        if (entry_of_color[c] == entry) return c;
    return -1;
}

std::string describe(const TkfFile &file) {
    std::ostringstream out;
    out << "graphs " << file.graphs.size() << " pages " << file.pages << " strokes " << file.strokes.size()
        << " end-marker " << (file.end_marker ? "yes" : "no") << " trailing " << file.trailing;
    if (!file.error.empty()) out << " error: " << file.error;
    out << "\n";
    for (size_t i = 0; i < file.strokes.size(); ++i) {
        const Stroke &s = file.strokes[i];
        // Strokes are numbered from 1 here, while the graph number stays zero-based as stored.
        out << "stroke " << i + 1 << " colour " << s.color << " thickness " << s.thickness << " graph " << s.graph
            << ":";
        for (const Point &p : s.points) out << " " << p.x << "," << p.y;
        out << "\n";
    }
    return out.str();
}

}  // namespace mxview

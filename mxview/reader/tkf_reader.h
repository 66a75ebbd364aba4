// The viewer's reader of graph files: a Tektronix 4100-style byte stream
// with a 16-entry colour map, 12-bit 4014 vector addresses in graph mode,
// line colour and thickness commands, page starts and an end marker of BEL
// and ten SYN bytes. It decodes what was drawn into strokes; it shares no
// code with the engine that writes the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mxview {

struct Hls {
    int hue = 0, lightness = 0, saturation = 0;
};

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point &) const = default;
};

// One polyline drawn without lifting the pen, in one colour and thickness.
struct Stroke {
    int graph = 0;      // which graph of the file (0 for the first)
    int map_entry = 0;  // the line colour's colour-map entry
    int color = 0;      // the user colour 0-15 that entry stands for
    int thickness = 0;  // 0 for the normal thickness
    std::vector<Point> points;
};

struct Graph {
    Hls map[16];
    bool map_set[16] = {};
    int page_fill_entry = -1;  // entry of the last page fill command
    size_t offset = 0;         // where its colour map starts
};

struct TkfFile {
    std::vector<Graph> graphs;
    std::vector<Stroke> strokes;
    int pages = 0;            // page starts (ESC FF)
    bool end_marker = false;  // BEL and ten SYN bytes
    size_t end_offset = 0;    // where the end marker starts
    size_t trailing = 0;      // bytes after the end marker
    // Empty when every byte up to the end marker (or the end of the data)
    // was understood; else what stopped the reader and where.
    std::string error;
};

// Decodes the bytes; never reads past `size`.
TkfFile read_tkf(const uint8_t *data, size_t size);
// Reads a file; false (with the reason in error) when it cannot be read.
bool read_tkf_file(const std::string &path, TkfFile &out);

// The user colour a colour-map entry stands for; -1 outside 0..15.
int user_color_of_entry(int entry);

// One line per stroke: "stroke N colour C thickness T graph G: x,y x,y ...",
// after a first line with the file's counts.
std::string describe(const TkfFile &file);

}  // namespace mxview

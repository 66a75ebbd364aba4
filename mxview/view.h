// What the viewer shows: a requested file as the reader decodes it (or a
// message when it is none), and the drawing of it into a window of any size.
#pragma once

#include <string>
#include <vector>

#include "mxview/message.h"
#include "mxview/reader/tkf_reader.h"

class QPainter;

namespace mxview {

struct Picture {
    std::string file;
    TkfFile graph;
    std::string message;  // shown instead of a graph when not empty
};

// Reads the file, deletes it when the request says so, and appends a line
// to the file that MXVIEW_LOG names: the arguments, then the stroke count.
Picture load_picture(const Request &request);

// The page (4096 x 3120 device units, y upwards) scaled into the window,
// filled with the first graph's page colour; the strokes of every graph in
// their colours and thicknesses; or the picture's message.
void paint(QPainter &painter, const Picture &picture, int width, int height);

// The RGB colour of a colour-map entry given by hue (0 blue, 120 red, 240
// green), lightness and saturation in percent, as 0xRRGGBB.
unsigned hls_to_rgb(int hue, int lightness, int saturation);

}  // namespace mxview

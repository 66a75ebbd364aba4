// The viewer's picture: loading a requested file and drawing it.
#include "mxview/view.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace mxview {

namespace {

// load_picture turns a request into a Picture that holds either decoded strokes or a message, and
// paint later draws whichever it finds. Read errors are therefore settled before drawing starts.
// Colours pass through entry_color, which picks the map entry, and hls_to_rgb, which converts it.
// paint only reads the picture, so it can run again at another window size, while load_picture has
// effects on disk.
constexpr double PAGE_WIDTH = 4096, PAGE_HEIGHT = 3120;

// The colour map every graph file starts with, for entries a file leaves
// unset.
constexpr Hls DEFAULT_MAP[16] = {{0, 0, 0},      {0, 100, 0},    {120, 50, 100}, {240, 50, 100},
                                 {0, 50, 100},   {300, 50, 100}, {60, 50, 100},  {180, 50, 100},
                                 {150, 50, 100}, {210, 50, 100}, {270, 50, 100}, {330, 50, 100},
                                 {30, 50, 100},  {90, 50, 100},  {0, 33, 0},     {0, 60, 0}};

// An entry outside 0 to 15 counts as entry 0, which keeps the table index in bounds. A graph
// number the file lacks gets the default map.
QColor entry_color(const TkfFile &file, int graph, int entry) {
    if (entry < 0 || entry > 15) entry = 0;
    Hls c = DEFAULT_MAP[entry];
    if (graph >= 0 && size_t(graph) < file.graphs.size() && file.graphs[size_t(graph)].map_set[entry])
        c = file.graphs[size_t(graph)].map[entry];
    const unsigned rgb = hls_to_rgb(c.hue, c.lightness, c.saturation);
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// An unset or empty MXVIEW_LOG turns logging off. A log that cannot be opened is passed over
// silently, since writes to a failed stream do nothing.
void append_log(const Request &request, const Picture &picture) {
    const char *log = std::getenv("MXVIEW_LOG");
    if (log == nullptr || *log == '\0') return;
    std::ofstream out(log, std::ios::app);
    out << request.file;
    for (const std::string &w : request.words) out << ' ' << w;
    out << " | strokes " << picture.graph.strokes.size();
    if (!picture.message.empty()) out << " | " << picture.message;
    out << '\n';
}

}  // namespace

Picture load_picture(const Request &request) {
    Picture p;
    p.file = request.file;
    if (!read_tkf_file(request.file, p.graph)) {
        p.message = "Cannot open the graph file " + request.file;
        p.graph = TkfFile{};
    } else if (p.graph.graphs.empty() || (!p.graph.error.empty() && p.graph.strokes.empty())) {
        // A file with an error but at least one decoded stroke does not come here: what could be
        // read is still shown.
        p.message = "Not a graph file: " + request.file;
        p.graph = TkfFile{};
    }
    // Must follow the read, and also runs when the read failed.
    if (request.tmp) std::remove(request.file.c_str());
    append_log(request, p);
    return p;
}

unsigned hls_to_rgb(int hue, int lightness, int saturation) {
    // The map's hue 0 is blue; the usual HLS hue 0 is red.
    const double h = std::fmod(std::fmod(hue + 240.0, 360.0) + 360.0, 360.0) / 360.0;
    const double l = std::clamp(lightness, 0, 100) / 100.0, s = std::clamp(saturation, 0, 100) / 100.0;
    // q and p are the highest and lowest channel values; saturation 0 makes both equal to l, a
    // grey. For (120, 50, 100), h is 0, q is 1 and p is 0, giving 0xFF0000.
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    auto channel = [&](double t) {
        t = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
        const double v = t < 1.0 / 6 ? p + (q - p) * 6 * t : t < 0.5 ? q : t < 2.0 / 3 ? p + (q - p) * (2.0 / 3 - t) * 6 : p;
        return unsigned(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    return channel(h + 1.0 / 3) << 16 | channel(h) << 8 | channel(h - 1.0 / 3);
}

void paint(QPainter &painter, const Picture &picture, int width, int height) {
    painter.fillRect(0, 0, width, height, Qt::white);
    if (!picture.message.empty()) {
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, width, height), Qt::AlignCenter | Qt::TextWordWrap,
                         QString::fromLocal8Bit(picture.message.c_str()));
        return;
    }
    const TkfFile &f = picture.graph;
    // The smaller ratio keeps the whole page visible: a 1024 x 1024 window gives 0.25, so the page
    // covers 1024 x 780 at the top left and the rest stays white.
    const double scale = std::min(width / PAGE_WIDTH, height / PAGE_HEIGHT);
    const int fill = f.graphs.empty() ? 0 : std::max(f.graphs[0].page_fill_entry, 0);
    painter.fillRect(QRectF(0, 0, PAGE_WIDTH * scale, PAGE_HEIGHT * scale), entry_color(f, 0, fill));
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Device units to pixels: y grows upwards on the page, downwards here.
    auto at = [&](const Point &pt) { return QPointF(pt.x * scale, (PAGE_HEIGHT - 1 - pt.y) * scale); };
    for (const Stroke &s : f.strokes) {
        QPen pen(entry_color(f, s.graph, s.map_entry));
        // Thin strokes keep one pixel: thickness 2 at scale 0.25 would be 0.5.
        pen.setWidthF(std::max(1.0, s.thickness * scale));
        // Qt's default square cap would lengthen each stroke by half its width at both ends.
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        QPolygonF line;
        for (const Point &pt : s.points) line << at(pt);
        painter.drawPolyline(line);
    }
}

}  // namespace mxview

// Whole graphs drawn by tmoxel from builder-made programs and decoded with
// the viewer's independent reader, and the decoded pieces the tests of the
// bar, box, contour and 3-D types look at.
#pragma once

#include <algorithm>
#include <map>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/graphics/graph_fixture.h"
#include "tests/graphics/xy_graph.h"
#include "tests/terminal/tmoxel_child.h"

namespace graph_test {

// The common settings of the tests' graphs: the build's font, a 9 x 6.5
// inch frame at (0.2, 0.2), colours by the caller.
inline graphcall::Call base_call(int type) {
    graphcall::Call c(type);
    c.set(GS_graph_file_name, "g.tkf")
        .set(GS_font_directory, font_dir())
        .set(GS_font_names, row_matrix({text8("simplex")}))
        .set(GS_font_count, 1.0)
        .set(GS_font_memory_sizes, row_matrix({8000}))
        .set(GS_frame_size, std::vector<double>{9, 6.5})
        .set(GS_frame_offset, std::vector<double>{0.2, 0.2})
        .set(GS_axes_size, std::vector<double>{7, 5});
    return c;
}

class TmoxelGraphs : public tmoxel_test::TmoxelTest {
protected:
    // Runs the call's program with tmoxel; its standard output and error.
    tmoxel_test::Result draw(const graphcall::Call &call) {
        call.program(true).write((work() / "g.mxc").string());
        return run({"-o", "-b", "g.mxc"});
    }
    // Draws and decodes; fails the test when the graph did not end well.
    mxview::TkfFile drawn(const graphcall::Call &call) {
        const tmoxel_test::Result r = draw(call);
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.out << r.err << log_text();
        mxview::TkfFile f;
        EXPECT_TRUE(mxview::read_tkf_file((work() / "g.tkf").string(), f)) << f.error;
        EXPECT_TRUE(f.error.empty()) << f.error;
        EXPECT_TRUE(f.end_marker);
        return f;
    }
    std::string log_text() const { return test_files::read_file(test_files::private_folder(dir_) / "grapherr.log"); }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(log_text());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The call must fail with 463 and one log line holding `message`.
    void expect_refused(const graphcall::Call &call, const std::string &message, const std::string &name) {
        fs::remove(test_files::private_folder(dir_) / "grapherr.log");
        const tmoxel_test::Result r = draw(call);
        EXPECT_NE(r.err.find("error M0463"), std::string::npos) << name << "\n" << r.out << r.err;
        const std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), 1u) << name << "\n" << log_text();
        EXPECT_NE(lines[0].find(message), std::string::npos) << name << ": " << lines[0];
    }
};

inline std::vector<mxview::Point> points_of(const mxview::TkfFile &f, int color) {
    std::vector<mxview::Point> out;
    for (const mxview::Stroke &s : f.strokes)
        if (s.color == color) out.insert(out.end(), s.points.begin(), s.points.end());
    return out;
}

inline std::vector<const mxview::Stroke *> strokes_of(const mxview::TkfFile &f, int color) {
    std::vector<const mxview::Stroke *> out;
    for (const mxview::Stroke &s : f.strokes)
        if (s.color == color) out.push_back(&s);
    return out;
}

inline double length(const Segment &s) { return std::hypot(s.b.x - s.a.x, s.b.y - s.a.y); }

// The 2-D axes rectangle from the long axis lines in `color`: the
// thickening lines lie left of and below the axes, so the corner is the
// largest left end and the lowest horizontal that starts there (a bar
// graph's base line starts there too, higher up).
inline Axes axes_of(const mxview::TkfFile &f, int color) {
    int left = 0, right = 0, top = 0;
    for (const Segment &s : segments(f, color)) {
        if (s.a.y == s.b.y && std::abs(s.b.x - s.a.x) > 1000) {
            left = std::max(left, std::min(s.a.x, s.b.x));
            right = std::max(right, std::max(s.a.x, s.b.x));
        }
        if (s.a.x == s.b.x && std::abs(s.b.y - s.a.y) > 1000) top = std::max(top, std::max(s.a.y, s.b.y));
    }
    int bottom = top;
    for (const Segment &s : segments(f, color))
        if (s.a.y == s.b.y && std::abs(s.b.x - s.a.x) > 1000 && std::min(s.a.x, s.b.x) == left) bottom = std::min(bottom, s.a.y);
    return {left, bottom, right - left, top - bottom};
}

// Plot symbols end with a one-unit horizontal stroke at their centre.
inline std::vector<mxview::Point> symbol_centres(const mxview::TkfFile &f, int color) {
    std::vector<mxview::Point> out;
    for (const mxview::Stroke *s : strokes_of(f, color))
        for (size_t i = 0; i + 1 < s->points.size(); ++i)
            if (s->points[i].y == s->points[i + 1].y && s->points[i + 1].x == s->points[i].x + 1 &&
                (s->points.size() == 2))
                out.push_back(s->points[i]);
    return out;
}

// The lines that a colour's segments make when joined at shared ends
// (solid segments are written as strokes of their own): how many there
// are and how many of them are closed (every end shared by two segments).
struct Lines {
    int count = 0, closed = 0;
};
inline Lines lines_of(const std::vector<Segment> &segs) {
    std::map<std::pair<int, int>, int> id;
    auto node = [&](const mxview::Point &p) { return id.emplace(std::pair{p.x, p.y}, static_cast<int>(id.size())).first->second; };
    std::vector<std::pair<int, int>> edges;
    for (const Segment &s : segs)
        if (!(s.a == s.b)) edges.push_back({node(s.a), node(s.b)});
    std::vector<int> parent(id.size()), degree(id.size(), 0);
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
    std::function<int(int)> root = [&](int v) { return parent[v] == v ? v : parent[v] = root(parent[v]); };
    for (const auto &[a, b] : edges) {
        parent[root(a)] = root(b);
        ++degree[a], ++degree[b];
    }
    std::map<int, bool> closed;
    for (size_t v = 0; v < parent.size(); ++v) {
        auto [it, fresh] = closed.emplace(root(static_cast<int>(v)), true);
        it->second = it->second && degree[v] == 2;
    }
    Lines out;
    out.count = static_cast<int>(closed.size());
    for (const auto &[r, c] : closed) out.closed += c ? 1 : 0;
    return out;
}

}  // namespace graph_test

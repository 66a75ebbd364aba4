// Graphs drawn by test drivers through the renderer core, decoded with the
// viewer's independent reader; each test in a directory of its own, which
// is also where the graphics log goes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/base/base.h"
#include "kernel/graphics/graphics.h"
#include "mxview/reader/tkf_reader.h"
#include "tests/support/test_files.h"

namespace graph_test {

namespace fs = std::filesystem;

inline std::function<void()> &current_draw() {
    static std::function<void()> draw;
    return draw;
}
inline void run_current_draw(const graph_settings &) { current_draw()(); }

// Runs `body` as a driver under graph_mutex: 0 finished, 1 abandoned.
inline int run_as_driver(std::function<void()> body) {
    current_draw() = std::move(body);
    std::lock_guard<std::mutex> lock(graph_mutex);
    return graph_run_driver(run_current_draw, graph_settings{});
}

// The start of every graph: reset, buffer, header, page start.
inline void begin_graph(const std::string &path, int append = 0, int graph_kind = 1) {
    graph_reset();
    renderer.graph_kind = graph_kind;
    tkf_alloc(0, nullptr, path);
    tkf_write_header(path, append, "");
    tkf_new_page(0);
}

// A whole graph with `draw` between the page start and the end marker.
inline int render(const std::string &path, const std::function<void()> &draw, int append = 0, int graph_kind = 1) {
    return run_as_driver([&] {
        begin_graph(path, append, graph_kind);
        draw();
        tkf_close();
    });
}

// Each test gets a directory, named TMPDIR so that the graphics log lands
// there; the old TMPDIR comes back afterwards.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *old = std::getenv("TMPDIR")) old_tmpdir_ = old;
        setenv("TMPDIR", dir_.str().c_str(), 1);
    }
    void TearDown() override {
        if (old_tmpdir_)
            setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    std::string log_text() const { return test_files::read_file(test_files::private_folder(dir_) / "grapherr.log"); }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        const std::string text = log_text();
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') {
                lines.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        return lines;
    }
    std::string bytes(const std::string &name) const { return test_files::read_file(dir_ / name); }
    mxview::TkfFile decode(const std::string &name) const {
        const std::string b = bytes(name);
        return mxview::read_tkf(reinterpret_cast<const uint8_t *>(b.data()), b.size());
    }

    test_files::TempDir dir_;

private:
    std::optional<std::string> old_tmpdir_;
};

// The drawn strokes as text, for messages.
inline std::string show(const mxview::TkfFile &f) { return mxview::describe(f); }

inline std::vector<mxview::Point> pts(std::initializer_list<mxview::Point> list) { return list; }

}  // namespace graph_test

// graphsev3 in builder programs run by the engine in this process.
#pragma once

#include <string>

#include "tests/executer/exec_fixture.h"
#include "tests/support/graphcall/graphcall.h"

namespace graph_test {

struct RunResult {
    int32_t result = -1;  // 0 ended, 1 failed
    std::string errors;
    std::string output;
    double r = 0;  // the global "r"
};

inline RunResult run_call(const graphcall::Call &call) {
    exec_test::Captured hooks;
    exec_test::Loaded run(call.program());
    EXPECT_EQ(run.load_status, 0);
    RunResult out;
    out.result = run.run();
    out.errors = hooks.error();
    out.output = hooks.output();
    if (const matdesc *m = run.global("r")) {
        if (md_type(m->flags) == TYPE_SCALAR) out.r = m->scalar;
        else if (md_type(m->flags) == TYPE_MATRIX && m->data != nullptr) out.r = m->data[0];
    }
    return out;
}

// A driver as the drivers to come begin: reset, settings, buffer, header,
// page start; it draws one line and ends the graph.
inline void line_driver(const graph_settings &s) {
    graph_reset();
    graph_take_common_settings(s, 1);
    const int fonts = graph_int_setting(s, GS_font_count);
    tkf_alloc(graph_number(s, GS_font_count), graph_vector(s, GS_font_memory_sizes, fonts),
              graph_text(s, GS_graph_file_name));
    tkf_write_header(graph_text(s, GS_graph_file_name), renderer.append, graph_text(s, GS_font_directory));
    tkf_new_page(graph_int(graph_vector(s, GS_colors, 9)[8]));
    graph_set_color(renderer.axes_color);
    page_line(0, 0, 4095, 3119, 1);
    tkf_close();
}

// Puts a test driver in place of a type's own for the life of the object.
class DriverSwap {
public:
    DriverSwap(int type, graph_driver driver) : type_(type), old_(graph_replace_driver(type, driver)) {}
    ~DriverSwap() { graph_replace_driver(type_, old_); }
    DriverSwap(const DriverSwap &) = delete;
    DriverSwap &operator=(const DriverSwap &) = delete;

private:
    int type_;
    graph_driver old_;
};

}  // namespace graph_test

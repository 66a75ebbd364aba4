// Shared by the tests of the element-wise mathematical built-ins: the
// builder-made `y = f(args)` runs of the built-in tests, with checks within a
// tolerance for values another tool computed, and a workspace setting for
// the runs with complex_numbers off.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <vector>

#include "kernel/mathfns/mathfns.h"
#include "tests/builtins/builtins_fixture.h"

namespace mathfns_test {

using namespace builtins_test;
using namespace mxb::shorthand;

inline void complex_off(workspace_state *ws) { ws->complex_numbers = 0; }

// |got - want| within rel * |want| (or abs where given, for values near 0).
inline ::testing::AssertionResult close(double got, double want, double rel, double abs = 0.0) {
    const double tol = std::fmax(rel * std::fabs(want), abs);
    if (std::fabs(got - want) <= tol || (std::isinf(got) && got == want))
        return ::testing::AssertionSuccess();
    char text[160];
    std::snprintf(text, sizeof text, "got %.17g, want %.17g (tolerance %.3g)", got, want, tol);
    return ::testing::AssertionFailure() << text;
}

// y's values (real parts, then imaginary parts) within a tolerance.
inline void expect_close(const Result &r, const std::vector<double> &want, double rel, double abs = 0.0) {
    ASSERT_EQ(r.error, 0) << r.errors;
    ASSERT_EQ(r.values.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_TRUE(close(r.values[k], want[k], rel, abs)) << "value " << k;
}

// The number of error reports the run wrote.
inline int reports(const Result &r) {
    int n = 0;
    for (size_t at = r.errors.find("error M"); at != std::string::npos; at = r.errors.find("error M", at + 1))
        ++n;
    return n;
}


// A program run on a thread of its own and stopped by requests filed until
// it has ended: the first after `head_start_ms`, then one every 100 ms (60 s
// bound the wait), so a request made before the run started cannot be lost.
struct StoppedRun {
    bool loaded = false, ended_alone = false, ended = false;
    int status = -1;
};

inline StoppedRun run_and_stop(const mxb::Program &p, const char *workspace, int head_start_ms = 0) {
    StoppedRun out;
    exec_test::Captured hooks;
    WorkspaceHandle_t *ws = MOXEL_CreateWorkspace(workspace);
    const std::vector<uint8_t> image = p.image();
    ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
    out.loaded = h != nullptr;
    if (h != nullptr) {
        std::promise<unsigned long> id;
        auto done = std::async(std::launch::async, [&] {
            id.set_value(static_cast<unsigned long>(pthread_self()));
            return MOXEL_Execute(h);
        });
        const unsigned long thread = id.get_future().get();
        if (head_start_ms > 0)
            out.ended_alone = done.wait_for(std::chrono::milliseconds(head_start_ms)) == std::future_status::ready;
        out.ended = out.ended_alone;
        for (int k = 0; k < 600 && !out.ended; ++k) {
            MOXEL_RequestStop(thread);
            out.ended = done.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
        }
        // A run that never ended keeps its program and workspace: they are
        // not freed under a running program.
        if (out.ended)
            out.status = done.get();
        MOXEL_ClearStop(thread);
        if (!out.ended)
            return out;
        MOXEL_FreeProgram(h);
    }
    MOXEL_FreeWorkspace(ws);
    return out;
}

}  // namespace mathfns_test

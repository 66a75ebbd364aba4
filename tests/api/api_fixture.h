// A workspace for the embedding-interface tests, with the output and error
// hooks of the test thread captured.
#pragma once

#include <string>

#include "kernel/include/moxel.h"
#include "kernel/loader/loader.h"
#include "tests/support/engine_fixture.h"

namespace host_test {

inline thread_local std::string captured_output;
inline thread_local std::string captured_errors;
inline void capture_output(const char *text) { captured_output += text; }
inline void capture_errors(const char *text) { captured_errors += text; }

class ApiFixture : public HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        write_cfg("err_path = " + home.str() + "\n");
        MOXEL_SetOutputHook(capture_output);
        MOXEL_SetErrorHook(capture_errors);
        captured_output.clear();
        captured_errors.clear();
        ws = MOXEL_CreateWorkspace("w");
        ASSERT_NE(ws, nullptr);
        MOXEL_SetError(0);
    }
    void TearDown() override {
        MOXEL_FreeWorkspace(ws);
        MOXEL_SetOutputHook(nullptr);
        MOXEL_SetErrorHook(nullptr);
        HomeFixture::TearDown();
    }
    workspace_state *state() const { return ws->ws->state; }
    // The global's record inside the workspace, or null.
    matdesc *global(const char *name) const {
        const int64_t at = symbol_lookup(state(), name, 0);
        return at < 0 ? nullptr : &state()->items[at / SYMBOL_ITEM_SIZE].value;
    }

    WorkspaceHandle_t *ws = nullptr;
};

}  // namespace host_test

// A program made by the test builder, loaded once into a workspace of its
// own and run as often as a benchmark asks, without the embedding
// interface's per-run set-up in the timing.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/include/moxel.h"
#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace bench_support {

class loaded_program {
public:
    // maxglobals > 0 gives the workspace room for that many globals.
    explicit loaded_program(const mxb::Program &p, int32_t maxglobals = 0) {
        static const bool started = [] {
            MOXEL_ProcessInit();
            MOXEL_SetLogStream(nullptr);
            MOXEL_SetHome(MOXEL_TEST_HOME);
            return MOXEL_Initialize() == 0;
        }();
        (void)started;
        wsh_ = MOXEL_CreateWorkspace("bench");
        workspace_state *ws = wsh_->ws->state;
        if (maxglobals > 0 && ws->symbol_count == 1) {
            plat_free(ws->names);
            plat_free(ws->items);
            ws->maxglobals = maxglobals + 1;
            symbol_table_new(ws);
        }
        const std::vector<uint8_t> image = p.image();
        program_ = cpd_new(ws);
        loaded_ = read_compiled_program_image(program_, image.data(), image.size()) == 0;
        record_ = program_record{program_, wsh_};
        handle_.check = PROGRAM_CHECK_LIVE;
        handle_.program = &record_;
        stack_.resize(size_t(ws->maxlocals) + STACK_SPARE_ENTRIES);
    }
    ~loaded_program() {
        cpd_free(program_);
        free_global_values(wsh_->ws->state);
        MOXEL_FreeWorkspace(wsh_);
    }
    loaded_program(const loaded_program &) = delete;
    loaded_program &operator=(const loaded_program &) = delete;

    // Runs to the end; true when the run ended without an error.
    bool run() {
        int32_t top = 0;
        const bool ok = loaded_ && run_program(&handle_, stack_.data(), &top) == 0;
        if (top > 0)
            unwind_stack(stack_.data(), top);
        return ok;
    }
    workspace_state *state() const { return wsh_->ws->state; }

private:
    WorkspaceHandle_t *wsh_ = nullptr;
    cpd *program_ = nullptr;
    bool loaded_ = false;
    program_record record_{};
    ProgramHandle_t handle_{};
    std::vector<matdesc> stack_;
};

}  // namespace bench_support

// A workspace of the build home, programs from the program builder loaded
// into it, and runs through the standard loop or one opcode at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/workspace/workspace.h"
#include "kernel/output/output.h"
#include "kernel/loader/loader.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace exec_test {

// Text that reached the calling thread's hooks.
inline std::string &captured_error() {
    static thread_local std::string text;
    return text;
}
inline std::string &captured_output() {
    static thread_local std::string text;
    return text;
}
inline void capture_error(const char *t) { captured_error() += t; }
inline void capture_output(const char *t) { captured_output() += t; }

inline void init_engine_once() {
    static const bool done = [] {
        MOXEL_ProcessInit();
        // The engine log goes nowhere: no file is left behind in the
        // temporary directory.
        MOXEL_SetLogStream(nullptr);
        MOXEL_SetLogFile(nullptr, nullptr);
        MOXEL_SetHome(MOXEL_TEST_HOME);
        MOXEL_Initialize();
        return true;
    }();
    (void)done;
}

// Hooks of the test thread, captured for one test.
struct Captured {
    Captured() {
        exec_test::init_engine_once();
        exec_test::captured_error().clear();
        exec_test::captured_output().clear();
        MOXEL_SetErrorHook(exec_test::capture_error);
        MOXEL_SetOutputHook(exec_test::capture_output);
    }
    ~Captured() {
        MOXEL_SetErrorHook(nullptr);
        MOXEL_SetOutputHook(nullptr);
    }
    const std::string &error() const { return exec_test::captured_error(); }
    const std::string &output() const { return exec_test::captured_output(); }
};

// What a run of a program through the embedding interface left: its result
// and the text that reached the hooks.
struct Ran {
    int status = -1;
    std::string out, err;

    bool operator==(const Ran &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Ran &r) {
    return os << "status " << r.status << "\n--- output\n" << r.out << "\n--- errors\n" << r.err;
}

// Where a run through the embedding interface lets a test in: the new
// workspace before the program is loaded into it, the workspace and the
// program before the run, and the workspace after it.
struct RunHooks {
    std::function<void(WorkspaceHandle_t *)> created;
    std::function<void(WorkspaceHandle_t *, ProgramHandle_t *)> loaded;
    std::function<void(WorkspaceHandle_t *)> ended;
};

// Runs the program in a workspace of its own, the loops' direct paths on
// or off (they are on again afterwards).
inline Ran run_through_interface(const mxb::Program &p, bool direct, const RunHooks &at = {}) {
    set_direct_paths(direct);
    Captured hooks;
    Ran r;
    WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("exec-test");
    if (at.created) at.created(ws);
    const std::vector<uint8_t> image = p.image();
    ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
    EXPECT_NE(h, nullptr);
    if (h != nullptr) {
        if (at.loaded) at.loaded(ws, h);
        r.status = MOXEL_Execute(h);
        if (at.ended) at.ended(ws);
        MOXEL_FreeProgram(h);
    }
    r.out = hooks.output();
    r.err = hooks.error();
    MOXEL_FreeWorkspace(ws);
    set_direct_paths(true);
    return r;
}

// One loaded program in a workspace of its own.
class Loaded {
public:
    explicit Loaded(const mxb::Program &p) {
        init_engine_once();
        wsh_ = MOXEL_CreateWorkspace("exec-test");
        EXPECT_NE(wsh_, nullptr);
        ws_ = wsh_->ws->state;
        program_ = cpd_new(ws_);
        const std::vector<uint8_t> image = p.image();
        load_status = read_compiled_program_image(program_, image.data(), image.size());
        record_ = program_record{program_, wsh_};
        handle_.check = PROGRAM_CHECK_LIVE;
        handle_.program = &record_;
        stack.assign(static_cast<size_t>(ws_->maxlocals) + STACK_SPARE_ENTRIES, matdesc{});
    }
    ~Loaded() {
        if (top > 0) unwind_stack(stack.data(), top);
        cpd_free(program_);
        free_global_values(ws_);
        MOXEL_FreeWorkspace(wsh_);
    }

    int32_t run() {
        top = 0;
        return run_program(&handle_, stack.data(), &top);
    }

    // The debugger's way: the run set up as every run is, then the loop's
    // single step until the run ends. Returns 0 for a normal end, 1
    // otherwise. trace_flags as the trace statement would set them. After a
    // reported error the top is 0, as the debugger keeps it: the loop has
    // unwound the stack.
    // each, when given, sees the run's state after every step.
    int32_t step_all(int32_t trace_flags = 0, const std::function<void(const exec_state &)> &each = {}) {
        top = 0;
        run_ctx ctx;
        if (!run_setup(&handle_, program_->code, program_->code_length, stack.data(), 0, &ctx)) return 1;
        ctx.es->trace_flags = trace_flags;
        int32_t result;
        while ((result = execute_step(ctx, &top)) == STEP_GOES_ON) {
            if (each) each(*ctx.es);
        }
        run_teardown(&ctx);
        if (top < -1) top = 0;
        return result == 0 ? 0 : 1;
    }

    const matdesc *global(const char *name) const {
        const int64_t at = symbol_lookup(ws_, name, 0);
        return at < 0 ? nullptr : &ws_->items[at / SYMBOL_ITEM_SIZE].value;
    }
    int16_t kind(const char *name) const {
        return ws_->items[symbol_lookup(ws_, name, 0) / SYMBOL_ITEM_SIZE].kind;
    }
    workspace_state *ws() const { return ws_; }

    int32_t load_status = -1;
    int32_t top = 0;
    std::vector<matdesc> stack;

private:
    WorkspaceHandle_t *wsh_ = nullptr;
    workspace_state *ws_ = nullptr;
    cpd *program_ = nullptr;
    program_record record_{};
    ProgramHandle_t handle_{};
};

inline std::vector<uint64_t> words_of(const std::vector<double> &v) {
    std::vector<uint64_t> w;
    for (double d : v) w.push_back(double_to_bits(d));
    return w;
}

}  // namespace exec_test

// Foreign calls and language threads: an engine started from a home of the
// test's own, builder-made programs run in a workspace of their own, hook
// text gathered from every thread of a run, and the test libraries
// ("ffi_a.so", "ffi_b.so") reached directly for their control functions.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"
#include "kernel/system/system.h"
#include "kernel/workspace/workspace.h"
#include "tests/executer/value_text.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/test_files.h"

namespace ffi_test {

namespace fs = std::filesystem;
using exec_test::show;
using mxb::Code;
using mxb::Label;
using mxb::Procedure;
using mxb::Program;
using mxb::Value;
using mxb::Var;
using test_files::TempDir;
using Arg = mxb::Code::DllArg;

inline const std::string lib_a = MOXEL_TEST_FFI_A;
inline const std::string lib_b = MOXEL_TEST_FFI_B;

// Hook text of every thread, in the order it came.
struct shared_text {
    std::mutex mutex;
    std::string output;
    std::string errors;
};
inline shared_text &captured() {
    static shared_text text;
    return text;
}
inline void capture_output(const char *text) {
    std::lock_guard<std::mutex> guard(captured().mutex);
    captured().output += text;
}
inline void capture_error(const char *text) {
    std::lock_guard<std::mutex> guard(captured().mutex);
    captured().errors += text;
}
inline std::string output_text() {
    std::lock_guard<std::mutex> guard(captured().mutex);
    return captured().output;
}
inline std::string error_text() {
    std::lock_guard<std::mutex> guard(captured().mutex);
    return captured().errors;
}

// A function of a test library, through the test's own handle (the same
// library the engine loads from that path).
template <class F> F *lib_function(const std::string &path, const char *name) {
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    void *f = module != nullptr ? dlsym(module, name) : nullptr;
    EXPECT_NE(f, nullptr) << name;
    return reinterpret_cast<F *>(f);
}

// Sets or unsets an environment variable for the life of the object.
class EnvGuard {
public:
    EnvGuard(const char *name, const char *value) : name_(name) {
        if (const char *v = std::getenv(name)) old_ = v;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// One loaded program in a workspace of its own.
class Loaded {
public:
    explicit Loaded(const Program &p) {
        wsh_ = MOXEL_CreateWorkspace("ffi-test");
        EXPECT_NE(wsh_, nullptr);
        if (wsh_ == nullptr) return;
        ws_ = wsh_->ws->state;
        program_ = cpd_new(ws_);
        load(p);
    }
    ~Loaded() {
        if (wsh_ == nullptr) return;
        if (top > 0) unwind_stack(stack.data(), top);
        cpd_free(program_);
        free_global_values(ws_);
        MOXEL_FreeWorkspace(wsh_);
    }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;

    // Loads another program into the same workspace (its globals replace
    // the last one's).
    void load(const Program &p) {
        const std::vector<uint8_t> image = p.image();
        load_status = read_compiled_program_image(program_, image.data(), image.size());
        EXPECT_EQ(load_status, 0);
        record_ = program_record{program_, wsh_};
        handle_.check = PROGRAM_CHECK_LIVE;
        handle_.program = &record_;
        stack.assign(size_t(ws_->maxlocals) + STACK_SPARE_ENTRIES, matdesc{});
    }
    int32_t run() {
        if (top > 0) unwind_stack(stack.data(), top);
        top = 0;
        return run_program(&handle_, stack.data(), &top);
    }
    const matdesc *global(const char *name) const {
        const int64_t at = symbol_lookup(ws_, name, 0);
        return at < 0 ? nullptr : &ws_->items[at / SYMBOL_ITEM_SIZE].value;
    }
    std::string text(const char *name) const { return show(global(name)); }
    double number(const char *name) const {
        const matdesc *m = global(name);
        if (m == nullptr) return std::nan("");
        if (md_type(m->flags) == TYPE_SCALAR) return m->scalar;
        if (md_type(m->flags) == TYPE_MATRIX && m->data != nullptr) return m->data[0];
        return std::nan("");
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

// The engine started from a home of its own ("moxel.so" and "mxrun.cfg";
// "sheetio.so" when a test puts one there first), its log a file in the
// home, the calling thread's hooks captured.
class Engine : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }

    void start() {
        MOXEL_ProcessInit();
        MOXEL_SetLogStream(nullptr);
        log_path = home / "engine.log";
        ASSERT_EQ(MOXEL_SetLogFile(log_path.c_str(), "w"), 0);
        if (!fs::exists(home / "moxel.so")) fs::copy_file(MOXEL_TEST_MOXEL_SO, home / "moxel.so");
        if (!fs::exists(home / "mxrun.cfg")) fs::copy_file(MOXEL_TEST_DEFAULT_CFG, home / "mxrun.cfg");
        ASSERT_EQ(MOXEL_SetHome(home.str().c_str()), 0);
        ASSERT_EQ(MOXEL_Initialize(), 0);
        {
            std::lock_guard<std::mutex> guard(captured().mutex);
            captured().output.clear();
            captured().errors.clear();
        }
        MOXEL_SetOutputHook(capture_output);
        MOXEL_SetErrorHook(capture_error);
        lib_function<void()>(lib_a, "ffi_reset_gate")();
        started = true;
    }
    void stop() {
        if (!started) return;
        started = false;
        MOXEL_SetOutputHook(nullptr);
        MOXEL_SetErrorHook(nullptr);
        platform_calls_reset();
        MOXEL_Shutdown();
        MOXEL_SetLogFile(nullptr, nullptr);
        MOXEL_SetLogStream(stderr);
    }
    std::string log() const { return test_files::read_file(log_path); }

    TempDir home;
    fs::path log_path;
    EnvGuard cfg_dir{"MXRUN11_CFG", nullptr};
    bool started = false;
};

// Program pieces.

inline std::vector<uint64_t> words_of(const std::vector<double> &v) {
    std::vector<uint64_t> w;
    for (double d : v) w.push_back(double_to_bits(d));
    return w;
}

// x = k for a global x.
inline void store_int(Code &c, int64_t x, int32_t k) {
    c.target_global(x);
    c.push_int(k);
    c.op("=");
}
inline void store_string(Code &c, int64_t x, const std::string &text) {
    c.target_global(x);
    c.push_string(text);
    c.op("=");
}
// Local k of the current procedure = text, = the value of a global.
inline void store_local_string(Code &c, int64_t k, const std::string &text) {
    c.target_local(k);
    c.push_string(text);
    c.op("=");
}
// A global g = local k.
inline void copy_local_out(Code &c, int64_t g, int64_t k) {
    c.target_global(g);
    c.push_local(k);
    c.op("=");
}

}  // namespace ffi_test

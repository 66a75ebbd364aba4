// The shared set-up of the fuzz targets.
#include "fuzz_engine.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kernel/platform/platform.h"

// A program may ask for more memory than the machine has (zeros(1e6, 1e6)):
// the engine then reports its out-of-memory error, which the address
// sanitizer's allocator only lets it reach when it gives back null.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif
#endif

namespace fuzz {

namespace {

void discard(const char *) {}
int no_line(char *buffer, int size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
}
int no_key() { return 0; }

char work_dir[1024];

void remove_work_dir() {
    std::error_code ignored;
    if (work_dir[0] != '\0') std::filesystem::remove_all(work_dir, ignored);
}

}  // namespace

void start_engine() {
    static bool started = false;
    if (started) return;
    started = true;
    const char *tmp = getenv("TMPDIR");
    std::snprintf(work_dir, sizeof work_dir, "%s/moxel_fuzz_XXXXXX", tmp != nullptr && tmp[0] ? tmp : "/tmp");
    if (mkdtemp(work_dir) == nullptr || chdir(work_dir) != 0) std::abort();
    std::atexit(remove_work_dir);
    // The engine's own log goes nowhere; its log file into the private directory.
    setenv("TMPDIR", work_dir, 1);
    MOXEL_ProcessInit();
    MOXEL_SetLogStream(nullptr);
    MOXEL_SetLogFile(nullptr, nullptr);
    MOXEL_SetHome(MOXEL_FUZZ_HOME);
    if (MOXEL_Initialize() != 0) std::abort();
    // A program under fuzzing may name any library and any function it
    // exports, and start threads that a stop request for the run does not
    // reach: those calls are refused, and the statements end in their
    // numbered errors.
    platform_calls.dlopen = [](const char *) -> void * {
        errno = EPERM;
        return nullptr;
    };
    platform_calls.dlsym = [](void *, const char *) -> void * { return nullptr; };
    platform_calls.thread_create = [](void *(*)(void *), void *, uint64_t *) {
        errno = EPERM;
        return -1;
    };
    MOXEL_SetOutputHook(discard);
    MOXEL_SetErrorHook(discard);
    MOXEL_SetInputStringHook(no_line);
    MOXEL_SetInputCharHook(no_key);
    MOXEL_SetInputCharWaitHook(no_key);
    MOXEL_SetInputCheckHook(no_key);
}

Workspace::Workspace() : handle(MOXEL_CreateWorkspace("fuzz")) {}

Workspace::~Workspace() {
    if (handle != nullptr) MOXEL_FreeWorkspace(handle);
}

std::string write_file(const char *name, const uint8_t *data, size_t size) {
    std::string path = std::string(work_dir) + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

int run_with_watchdog(ProgramHandle_t *program, int budget_ms) {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done_signal.wait_for(lock, std::chrono::milliseconds(budget_ms), [&] { return done; }))
            MOXEL_RequestStop(self);
    });
    const int result = MOXEL_Execute(program);
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    done_signal.notify_one();
    watchdog.join();
    MOXEL_ClearStop(self);
    return result;
}

bool run_program_file(const std::string &path) {
    Workspace ws;
    if (ws.handle == nullptr)
        return false;
    if (ProgramHandle_t *program = MOXEL_LoadProgram(ws.handle, path.c_str())) {
        run_with_watchdog(program, 5000);
        MOXEL_FreeProgram(program);
    }
    return true;
}

std::string write_program(const std::string &name, const std::vector<uint8_t> &image) {
    return write_file(name.c_str(), image.data(), image.size());
}

void run_programs_on(const std::vector<std::string> &programs, const std::vector<const char *> &inputs,
                     const uint8_t *data, size_t size) {
    for (const std::string &path : programs) {
        for (const char *input : inputs)
            write_file(input, data, size);
        if (!run_program_file(path))
            return;
    }
}

void run_programs_over_input(const char *input, ProgramsFor make, const uint8_t *data, size_t size) {
    start_engine();
    static const std::vector<std::string> programs = make(write_file(input, nullptr, 0));
    run_programs_on(programs, {input}, data, size);
}

}  // namespace fuzz

// The process locks and the per-thread slots: last error and front-end
// hooks.
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/platform/platform.h"

std::mutex home_mutex;
std::mutex init_mutex;
std::mutex compile_mutex;
std::mutex graph_mutex;
std::mutex translator_mutex;

namespace {

// One slot per item; empty on every thread until that thread sets it.
thread_local int last_error = 0;
thread_local thread_hooks hooks = {};

void default_output_hook(const char *text) { plat_write_stdout(text); }
void default_error_hook(const char *text) { plat_write_stderr(text); }

// Keeps the line end, as a line typed at a console carries it.
int default_input_string_hook(char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    if (!plat_read_stdin_line(buffer, size)) buffer[0] = '\0';
    return static_cast<int>(std::strlen(buffer));
}

}  // namespace

int set_last_error(int code) {
    int old = last_error;
    last_error = code;
    return old;
}

int get_last_error() { return last_error; }

thread_hooks get_thread_hooks() { return hooks; }
void set_thread_hooks(const thread_hooks &h) { hooks = h; }

void set_default_hooks() {
    hooks.output = default_output_hook;
    hooks.error = default_error_hook;
    hooks.input_string = default_input_string_hook;
}

void hook_output(const char *text) {
    if (hooks.output != nullptr && text != nullptr) hooks.output(text);
}

void hook_error(const char *text) {
    if (hooks.error != nullptr && text != nullptr) hooks.error(text);
}

void hook_flush() {
    if (hooks.flush != nullptr) hooks.flush();
}

int hook_input_string(char *buffer, int size) {
    return hooks.input_string != nullptr ? hooks.input_string(buffer, size) : -1;
}

int hook_input_char() { return hooks.input_char != nullptr ? hooks.input_char() : -1; }

int hook_input_char_wait() {
    return hooks.input_char_wait != nullptr ? hooks.input_char_wait() : -1;
}

int hook_input_check() { return hooks.input_check != nullptr ? hooks.input_check() : -1; }

int hook_cursor_pos() { return hooks.cursor_pos != nullptr ? hooks.cursor_pos() : 1; }

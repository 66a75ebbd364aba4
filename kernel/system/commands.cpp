// Running programs and commands: `exec` and `execbg`, `dos` and `ed`, the
// wait for a started program, and the programs started in the background.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"
#include "kernel/system/system.h"
#include "kernel/system/system_internal.h"
#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"

namespace {

// Texts of program names and argument lines.
constexpr size_t TEXT_MAX = 1023;
// Longest program name or argument string an `exec` takes, and longest
// command line of `dos`.
constexpr size_t ARGUMENT_MAX = 1020;
// Arguments after the program's own name.
constexpr int MAX_ARGUMENTS = 509;
// The longest slice of a wait, so that a stop request is seen in time.
constexpr uint32_t WAIT_SLICE_MAX = 100;

// Statuses of `exec` for a program that did not run.
constexpr double STATUS_NOT_FOUND = -1;
constexpr double STATUS_NOT_EXECUTABLE = -2;
constexpr double STATUS_NO_MEMORY = -3;
constexpr double STATUS_TOO_LONG = -4;
constexpr double STATUS_OTHER = -99;

std::mutex children_mutex;
std::vector<int64_t> *background = nullptr;  // made on first use, never freed

}  // namespace

namespace sys {

void remember_child(int64_t pid) {
    std::lock_guard<std::mutex> guard(children_mutex);
    // Without memory for the list the child is left to the process's end.
    guard_alloc([&] {
        if (background == nullptr) background = new std::vector<int64_t>;
        background->push_back(pid);
    });
}

wait_end wait_for_child(int64_t pid, int *status) {
    // Short slices first, so that a quick program costs no long wait where
    // the platform cannot wake the wait when the child ends.
    uint32_t slice = 1;
    for (;;) {
        const int state = plat_child_wait(pid, slice, status);
        // An interrupt from the terminal reaches the child too, which may
        // end before the request of the run is seen: it ends the run all
        // the same.
        if (state != PLAT_CHILD_RUNNING) {
            if (check_stop() != 0) return wait_end::stopped;
            return state == PLAT_CHILD_ENDED ? wait_end::ended : wait_end::lost;
        }
        if (check_stop() != 0) {
            plat_child_terminate(pid);
            remember_child(pid);
            return wait_end::stopped;
        }
        slice = std::min(slice * 2, WAIT_SLICE_MAX);
    }
}

}  // namespace sys

void reap_background_children() {
    std::lock_guard<std::mutex> guard(children_mutex);
    if (background == nullptr) return;
    std::vector<int64_t> &list = *background;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](int64_t pid) {
                                  int status = 0;
                                  return plat_child_wait(pid, 0, &status) != PLAT_CHILD_RUNNING;
                              }),
               list.end());
}

char *value_to_cstring(char *buffer, const matdesc *value, size_t max_length) {
    buffer[0] = '\0';
    const uint32_t type = md_type(value->flags);
    if (type == TYPE_SCALAR || type == TYPE_MATRIX) {
        const void *from = &value->scalar;
        if (type == TYPE_MATRIX) {
            if ((value->flags & MD_EMPTY) != 0 || value->data == nullptr || value->words < 1) return buffer;
            from = value->data;
        }
        char chars[8];
        std::memcpy(chars, from, 8);
        size_t n = 0;
        while (n < 8 && n < max_length && chars[n] != '\0') ++n;
        std::memcpy(buffer, chars, n);
        buffer[n] = '\0';
        return buffer;
    }
    size_t n = std::min(sys::string_length(*value), max_length);
    if (n > 0) std::memcpy(buffer, value->data, n);
    buffer[n] = '\0';
    return buffer;
}

char *find_on_path(const char *name, char *buffer) {
    buffer[0] = '\0';
    if (name == nullptr || name[0] == '\0') return nullptr;
    char given[PATH_BUFFER];
    if (std::strlen(name) >= sizeof given) return nullptr;
    std::strcpy(given, name);
    backslashes_to_slashes(given);
    return plat_find_program(given, true, buffer, PATH_BUFFER) ? buffer : nullptr;
}

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

enum class split_result { ok, unmatched, syntax };

// Splits an argument line in place into at most MAX_ARGUMENTS arguments
// after element 0. A quoted argument runs to the next quote that no '\'
// precedes and keeps everything between; after its closing quote only
// white space or the end may follow (*rest then points past the quote).
split_result split_arguments(char *line, std::vector<char *> &argv, const char **rest) {
    char *p = line;
    for (;;) {
        while (is_space(*p)) ++p;
        if (*p == '\0') return split_result::ok;
        char *start;
        if (*p == '"') {
            start = ++p;
            while (*p != '\0' && !(*p == '"' && p[-1] != '\\')) ++p;
            if (*p == '\0') return split_result::unmatched;
            *p++ = '\0';
            if (*p != '\0' && !is_space(*p)) {
                *rest = p;
                return split_result::syntax;
            }
        } else {
            start = p;
            while (*p != '\0' && !is_space(*p)) ++p;
            if (*p != '\0') *p++ = '\0';
        }
        if (argv.size() <= MAX_ARGUMENTS) argv.push_back(start);
    }
}

// Starts a child process once the run's output has gone out, so that a
// pipe receives the program's text and the child's in the order the screen
// shows them.
int start_child(workspace_state *ws, run_io *run, const char *path, char *const argv[], int64_t *pid) {
    output_flush(ws, run);
    return plat_spawn(path, argv, pid);
}

double start_failure_status(int error) {
    switch (error) {
    case 0:
    case ENOENT: return STATUS_NOT_FOUND;
    case EACCES:
    case ENOEXEC: return STATUS_NOT_EXECUTABLE;
    case ENOMEM: return STATUS_NO_MEMORY;
    default: return STATUS_OTHER;
    }
}

// Reads the argument line (scalar, matrix or string) of `exec`: 0, or the
// error number.
int read_argument_line(const matdesc &v, char text[TEXT_MAX + 1]) {
    if (sys::is_reference(v)) return ERR_TYPE_OR_MISSING_ARGS;
    const uint32_t type = md_type(v.flags);
    if (type == TYPE_STRING) {
        if (sys::string_length(v) > ARGUMENT_MAX) return ERR_EXEC_STRING_TOO_LONG;
    } else if (type != TYPE_SCALAR && type != TYPE_MATRIX) {
        return ERR_TYPE_OR_MISSING_ARGS;
    }
    value_to_cstring(text, &v, TEXT_MAX);
    return 0;
}

int32_t exec_program(run_ctx &ctx, int32_t top, bool wait) {
    if (!have_operands(ctx, top, 2)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc &program_arg = ctx.stack[top - 1];
    matdesc &line_arg = ctx.stack[top];
    char line[TEXT_MAX + 1];
    if (const int n = read_argument_line(line_arg, line); n != 0) return raise_runtime_error(ctx.stack, top, n);
    if (!sys::is_string(program_arg)) return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    if (sys::string_length(program_arg) > ARGUMENT_MAX)
        return raise_runtime_error(ctx.stack, top, ERR_EXEC_STRING_TOO_LONG);
    char program[TEXT_MAX + 1];
    value_to_cstring(program, &program_arg, TEXT_MAX);
    release_temporary(&line_arg);
    make_stack_scalar(&line_arg, 0.0);
    release_temporary(&program_arg);
    make_stack_scalar(&program_arg, 0.0);

    workspace_state *ws = ctx.ws;
    if (program[0] == '\0') {
        error_log(ws, "No executable specified.\n");
        return raise_runtime_error(ctx.stack, top, 0);
    }
    reap_background_children();
    double status = STATUS_OTHER;
    char path[PATH_BUFFER];
    if (std::strlen(program) + std::strlen(line) + 1 > TEXT_MAX) {
        status = STATUS_TOO_LONG;
    } else if (find_on_path(program, path) == nullptr) {
        status = STATUS_NOT_FOUND;
    } else {
        std::vector<char *> argv;
        const char *rest = "";
        split_result split = split_result::ok;
        if (!guard_alloc([&] {
                argv.reserve(MAX_ARGUMENTS + 2);
                argv.push_back(path);
                split = split_arguments(line, argv, &rest);
                argv.push_back(nullptr);
            }))
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        if (split == split_result::unmatched) {
            error_log(ws, "Unmatched `\"'.\n");
            return raise_runtime_error(ctx.stack, top, 0);
        }
        if (split == split_result::syntax) {
            error_log(ws, "Syntax error: %s.\n", rest);
            return raise_runtime_error(ctx.stack, top, 0);
        }
        int64_t pid = 0;
        const int error = start_child(ws, ctx.es, path, argv.data(), &pid);
        if (error != 0) {
            status = start_failure_status(error);
        } else if (!wait) {
            sys::remember_child(pid);
            status = static_cast<double>(static_cast<int32_t>(pid));
        } else {
            int code = 0;
            switch (sys::wait_for_child(pid, &code)) {
            case sys::wait_end::ended: status = code; break;
            case sys::wait_end::lost: status = STATUS_OTHER; break;
            case sys::wait_end::stopped: return raise_runtime_error(ctx.stack, top, 0);
            }
        }
    }
    make_stack_scalar(&program_arg, status);
    line_arg = matdesc{};
    return top - 1;
}

// A started program's failure, as the command window and the editor report
// it on the error output.
void report_program_failure(int error, const char *name) {
    char text[PATH_BUFFER + 64];
    switch (error) {
    case ENOENT: std::snprintf(text, sizeof text, "File not found: %s\n", name); break;
    case EACCES:
    case ENOEXEC: std::snprintf(text, sizeof text, "File not executable: %s\n", name); break;
    case ENOMEM: std::snprintf(text, sizeof text, "Not enough memory\n"); break;
    default: std::snprintf(text, sizeof text, "Unknown error running %s\n", name); break;
    }
    output_error_text(text);
}

// Starts a program with an argument vector and waits for it; failures and a
// non-zero status go to the error output. False when a stop request ended
// the wait.
bool run_and_wait(workspace_state *ws, run_io *run, const char *name, bool current_first, char *const argv[]) {
    char path[PATH_BUFFER];
    if (!plat_find_program(name, current_first, path, sizeof path)) {
        report_program_failure(ENOENT, name);
        return true;
    }
    int64_t pid = 0;
    if (const int error = start_child(ws, run, path, argv, &pid); error != 0) {
        report_program_failure(error, name);
        return true;
    }
    int status = 0;
    const sys::wait_end end = sys::wait_for_child(pid, &status);
    if (end == sys::wait_end::stopped) return false;
    if (end == sys::wait_end::ended && status != 0) {
        char text[PATH_BUFFER + 64];
        std::snprintf(text, sizeof text, "%s exit status %d\n", name, status);
        output_error_text(text);
    }
    return true;
}

// Runs a command line through the command interpreter, or with the empty
// text starts the command window that COMSPEC names. 1, or 0 when no
// command window can be named; *stopped when a stop request ended the wait.
int run_command(workspace_state *ws, run_io *run, const char *text, bool *stopped) {
    *stopped = false;
    if (text[0] != '\0') {
        const char *argv[] = {"sh", "-c", text, nullptr};
        int64_t pid = 0;
        const int error = start_child(ws, run, "/bin/sh", const_cast<char *const *>(argv), &pid);
        if (error != 0) {
            char message[PATH_BUFFER + 64];
            switch (error) {
            case ENOENT: std::snprintf(message, sizeof message, "Command processor not found\n"); break;
            case E2BIG: std::snprintf(message, sizeof message, "Argument list too long\n"); break;
            case EACCES:
            case ENOEXEC: std::snprintf(message, sizeof message, "Command processor not executable\n"); break;
            case ENOMEM: std::snprintf(message, sizeof message, "Not enough memory\n"); break;
            default: std::snprintf(message, sizeof message, "Unknown error executing '%s'\n", text); break;
            }
            output_error_text(message);
            return 1;
        }
        int status = 0;
        const sys::wait_end end = sys::wait_for_child(pid, &status);
        if (end == sys::wait_end::stopped) {
            *stopped = true;
        } else if (end == sys::wait_end::ended && status != 0) {
            outf(ws, run, "Command '%s' exit status %d\n", text, status);
        }
        return 1;
    }
    char comspec[PATH_BUFFER];
    getenv_copy(comspec, sizeof comspec, "COMSPEC");
    if (comspec[0] == '\0') {
        output_error_text("No COMSPEC environment variable - cannot determine command window executable\n");
        return 0;
    }
    char name[PATH_BUFFER];
    std::strcpy(name, path_file_part(comspec));
    char *argv[] = {name, nullptr};
    *stopped = !run_and_wait(ws, run, name, true, argv);
    return 1;
}

// Starts the alternate editor: its words, then the file name as one more
// argument, with no command interpreter between.
bool run_editor(workspace_state *ws, run_io *run, const char *editor, const char *file) {
    char words[PATH_BUFFER];
    std::snprintf(words, sizeof words, "%s", editor);
    std::vector<char *> argv;
    bool ok = guard_alloc([&] {
        for (char *p = words; *p != '\0';) {
            while (is_space(*p)) ++p;
            if (*p == '\0') break;
            argv.push_back(p);
            while (*p != '\0' && !is_space(*p)) ++p;
            if (*p != '\0') *p++ = '\0';
        }
        if (argv.empty()) return;
        if (file[0] != '\0') argv.push_back(const_cast<char *>(file));
        argv.push_back(nullptr);
    });
    if (!ok) {
        output_error_text("Not enough memory\n");
        return true;
    }
    if (argv.empty()) {
        report_program_failure(ENOENT, editor);
        return true;
    }
    // Along PATH only, as a command interpreter would find it: an editor is
    // never taken from the current directory.
    return run_and_wait(ws, run, argv[0], false, argv.data());
}

enum : int32_t { DOS_WINDOW = 0, DOS_COMMAND = 1, ED_FILE = 2, ED_SET = 3, ED_SHOW = 4 };

}  // namespace

int32_t intr_exec(run_ctx &ctx, int32_t top) { return exec_program(ctx, top, true); }
int32_t intr_execbg(run_ctx &ctx, int32_t top) { return exec_program(ctx, top, false); }

int32_t stmt_dos(run_ctx &ctx, int32_t top) {
    int32_t form = 0;
    if (!code_read_i32(ctx, &form)) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    workspace_state *ws = ctx.ws;
    char text[TEXT_MAX + 1] = "";
    if (form != DOS_WINDOW && top > ctx.es->current_frame->stack_bottom) {
        const matdesc &v = ctx.stack[top];
        const uint32_t type = md_type(v.flags);
        if (sys::is_string(v)) {
            if (sys::string_length(v) > ARGUMENT_MAX) {
                error_log(ws, "Command line too long.\n");
                return raise_runtime_error(ctx.stack, top, 0);
            }
        } else if (sys::is_reference(v) || (type != TYPE_SCALAR && type != TYPE_MATRIX)) {
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
        }
        value_to_cstring(text, &v, TEXT_MAX);
    }
    const int32_t bottom = sys::discard_arguments(ctx, top);
    bool stopped = false;
    switch (form) {
    case DOS_WINDOW:
    case DOS_COMMAND:
        reap_background_children();
        run_command(ws, ctx.es, text, &stopped);
        break;
    case ED_FILE:
        reap_background_children();
        stopped = !run_editor(ws, ctx.es, ws->alt_editor, text);
        break;
    case ED_SET: std::snprintf(ws->alt_editor, sizeof ws->alt_editor, "%s", text); break;
    case ED_SHOW: {
        char shown[sizeof ws->alt_editor + 32];
        std::snprintf(shown, sizeof shown, "alt_editor = '%s'\n", ws->alt_editor);
        output_text(shown);
        break;
    }
    default: break;
    }
    return stopped ? raise_runtime_error(ctx.stack, bottom, 0) : bottom;
}

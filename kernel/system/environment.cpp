// The environment, the current directory, a console line, text straight to
// the program output, the clock of day and sleeping: `envget`, `cdir`,
// `changedir`, `printdos`, `cons`, `hsec` and `sleep`.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"
#include "kernel/system/system.h"
#include "kernel/system/system_internal.h"
#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"

namespace {

constexpr size_t NAME_BUFFER = 1024;
constexpr size_t CONSOLE_LINE = 4096;
// Program output goes to the output hook in pieces of at most this size.
constexpr size_t OUTPUT_PIECE = 1023;
constexpr uint64_t SLEEP_SLICE_MS = 100;
constexpr double SLEEP_SECONDS_MAX = 2147483647.0;

// The one name argument of envget, cdir and changedir, read as a text and
// released: 0, or the error number.
int take_name_argument(run_ctx &ctx, int32_t top, char name[NAME_BUFFER]) {
    if (!have_operands(ctx, top, 1)) return ERR_BAD_EXPRESSION;
    matdesc &v = ctx.stack[top];
    if (sys::is_reference(v)) return ERR_BAD_EXPRESSION;
    copy_name_arg(name, &v);
    release_temporary(&v);
    v.data = nullptr;
    v.flags = md_with_state(v.flags, STATE_NONE);
    return 0;
}

// Puts a string result in place of the argument at top.
int32_t string_result(run_ctx &ctx, int32_t top, const char *text) {
    if (sys::make_string(&ctx.stack[top], text) != 0) return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    return top;
}

// Room for one more entry below the stack's limit.
bool stack_has_room(const run_ctx &ctx, int32_t top) { return top + 1 < ctx.ws->maxlocals; }

}  // namespace

void getenv_copy(char *buffer, size_t size, const char *name) {
    if (size == 0) return;
    buffer[0] = '\0';
    const char *value = plat_getenv(name);
    if (value == nullptr) return;
    while (*value == ' ' || *value == '\t') ++value;
    const size_t n = std::min(std::strlen(value), size - 1);
    std::memcpy(buffer, value, n);
    buffer[n] = '\0';
}

void sleep_seconds(double seconds) {
    hook_flush();
    if (!(seconds > 0)) return;  // missing values too
    // Whole milliseconds; the wait goes in slices, so no count wraps.
    const double total = std::floor(std::min(seconds, SLEEP_SECONDS_MAX) * 1000.0);
    uint64_t left = static_cast<uint64_t>(total);
    while (left > 0 && check_stop() == 0) {
        const uint64_t slice = left < SLEEP_SLICE_MS ? left : SLEEP_SLICE_MS;
        plat_sleep(static_cast<uint32_t>(slice));
        left -= slice;
    }
}

int32_t intr_envget(run_ctx &ctx, int32_t top) {
    char name[NAME_BUFFER];
    if (const int n = take_name_argument(ctx, top, name); n != 0) return raise_runtime_error(ctx.stack, top, n);
    char value[NAME_BUFFER];
    getenv_copy(value, sizeof value, name);
    return string_result(ctx, top, value);
}

int32_t intr_cdir(run_ctx &ctx, int32_t top) {
    char name[NAME_BUFFER];
    if (const int n = take_name_argument(ctx, top, name); n != 0) return raise_runtime_error(ctx.stack, top, n);
    char cwd[NAME_BUFFER];
    get_cwd(cwd, sizeof cwd);
    return string_result(ctx, top, cwd);
}

int32_t intr_changedir(run_ctx &ctx, int32_t top) {
    char path[NAME_BUFFER];
    if (const int n = take_name_argument(ctx, top, path); n != 0) return raise_runtime_error(ctx.stack, top, n);
    // There are no drives: "X:" names no directory, and the normalising
    // refuses it.
    char now[NAME_BUFFER] = "";
    if (normalize_path(path) == 0 && plat_chdir(path) && plat_get_cwd(now, sizeof now)) {
        std::memcpy(ctx.ws->work_dir, now, std::strlen(now) + 1);
        return string_result(ctx, top, now);
    }
    return string_result(ctx, top, "");
}

int32_t stmt_printdos(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const matdesc &v = ctx.stack[top];
    const uint32_t type = md_type(v.flags);
    if (sys::is_reference(v) || (type != TYPE_SCALAR && type != TYPE_MATRIX && type != TYPE_STRING))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    char chars[9];
    const char *text = chars;
    size_t length;
    if (type == TYPE_STRING) {
        text = reinterpret_cast<const char *>(v.data);
        length = sys::string_length(v);
    } else {
        value_to_cstring(chars, &v, 8);
        length = std::strlen(chars);
    }
    // Straight to the screen channel, whatever the screen setting, and
    // never to the output file.
    char piece[OUTPUT_PIECE + 1];
    for (size_t done = 0; done < length; done += OUTPUT_PIECE) {
        const size_t n = std::min(OUTPUT_PIECE, length - done);
        std::memcpy(piece, text + done, n);
        piece[n] = '\0';
        output_text(piece);
    }
    return sys::discard_arguments(ctx, top);
}

int32_t intr_cons(run_ctx &ctx, int32_t top) {
    if (!stack_has_room(ctx, top)) return raise_runtime_error(ctx.stack, top, ERR_EXEC_STACK_DEEP);
    char line[CONSOLE_LINE];
    hook_flush();
    if (hook_input_string(line, sizeof line) == -1) line[0] = '\0';
    line[sizeof line - 1] = '\0';
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
    if (sys::make_string(&ctx.stack[top + 1], line, n) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    return top + 1;
}

int32_t intr_hsec(run_ctx &ctx, int32_t top) {
    if (!stack_has_room(ctx, top)) return raise_runtime_error(ctx.stack, top, ERR_EXEC_STACK_DEEP);
    make_stack_scalar(&ctx.stack[top + 1], clock_hsec());
    return top + 1;
}

int32_t intr_sleep(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc &v = ctx.stack[top];
    if (sys::is_reference(v)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    double seconds;
    if (md_type(v.flags) == TYPE_SCALAR) {
        seconds = v.scalar;
    } else if (md_type(v.flags) != TYPE_MATRIX) {
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    } else if (v.rows != 1 || v.cols != 1 || (v.flags & MD_EMPTY) != 0 || v.data == nullptr || v.words < 1) {
        return raise_runtime_error(ctx.stack, top, ERR_NOT_SCALAR);
    } else if ((v.flags & MD_COMPLEX) != 0) {
        return raise_runtime_error(ctx.stack, top, ERR_MUST_BE_REAL);
    } else {
        seconds = v.data[0];
    }
    if (seconds < 0 || seconds > SLEEP_SECONDS_MAX) return raise_runtime_error(ctx.stack, top, ERR_ARG_OUT_OF_RANGE);
    if (seconds != 0) sleep_seconds(seconds);
    release_temporary(&v);
    make_stack_scalar(&v, 0.0);
    return top;
}

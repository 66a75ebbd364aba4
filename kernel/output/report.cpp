// Error reports: the error log writer, the run-time and compile-time report
// lines, internal-error lines, the error-code values of trapped errors and
// the break message.
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/output/output.h"
#include "kernel/platform/platform.h"

namespace {

constexpr size_t ERROR_LOG_BUFFER = 2048;

void error_log_text(workspace_state *ws, const char *text) {
    // A name that cannot be used (taken by an entry that is not the user's
    // own file) gets nothing written into it; the engine log says so.
    if (ws != nullptr && ws->errlog_name[0] != '\0' && !plat_append_log(ws->errlog_name, text, std::strlen(text)))
        log_error(ERR_ENGINE_LOG_OPEN, ws->errlog_name);
    hook_error(text);
}

// The file name of a report: the one given, else the registry's name for a
// file number above `above`.
void report_file_name(workspace_state *ws, const char *given, int32_t number, int32_t above,
                      char out[SRCFILE_NAME_MAX]) {
    out[0] = '\0';
    if (given != nullptr) {
        std::snprintf(out, SRCFILE_NAME_MAX, "%s", given);
    } else if (number > above && ws != nullptr && ws->registry != nullptr) {
        if (srcfile_name(ws->registry, number, out) != 0)
            out[0] = '\0';
    }
}

// Run-time reports give the operand whole; compile-time reports cut it.
constexpr int OPERAND_WHOLE = INT_MAX;
constexpr int OPERAND_CUT = 80;

// The brief form: "Line n in source" for the source line when there is
// one, "Line n in file" for the program line ("Line n" alone, with two
// blanks in run-time reports, when the file has no name), then
// "   message Mnnnn : 'operand'".
void log_brief(workspace_state *ws, const char *src_file, int32_t src_line, const char *file, int32_t line,
               bool runtime, const char *message, int32_t number, const char *operand, int operand_width) {
    if (src_file != nullptr && src_file[0] != '\0' && src_line != 0)
        error_log(ws, "Line %d in %s\n", src_line, src_file);
    if (file[0] != '\0') {
        if (line != 0)
            error_log(ws, "Line %d in %s\n", line, file);
    } else if (line != 0) {
        error_log(ws, runtime ? "Line  %d\n" : "Line %d\n", line);
    }
    if (operand != nullptr)
        error_log(ws, "   %s M%04d : '%.*s'\n", message, number, operand_width, operand);
    else
        error_log(ws, "   %s M%04d\n", message, number);
}

// The one-line form: "file(line) : error Mnnnn : 'operand' : message".
void log_one_line(workspace_state *ws, const char *file, int32_t line, int32_t number, const char *operand,
                  int operand_width, const char *message) {
    if (file[0] != '\0' && operand != nullptr)
        error_log(ws, "%.80s(%d) : error M%04d : '%.*s' : %.80s\n", file, line, number, operand_width, operand,
                  message);
    else if (operand != nullptr)
        error_log(ws, "(%d) : error M%04d : '%.*s' : %.80s\n", line, number, operand_width, operand, message);
    else if (file[0] != '\0')
        error_log(ws, "%.80s(%d) : error M%04d : %.80s\n", file, line, number, message);
    else
        error_log(ws, "(%d) : error M%04d : %.80s\n", line, number, message);
}

}  // namespace

void error_log(workspace_state *ws, const char *format, ...) {
    char buffer[ERROR_LOG_BUFFER];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A text that would have reached the buffer's last byte is refused
    // whole: a cut report would read as a different one.
    if (n < 0 || size_t(n) >= ERROR_LOG_BUFFER - 1) {
        log_error(ERR_ERROR_LOG_OVERWRITE, nullptr);
        return;
    }
    error_log_text(ws, buffer);
}

int32_t internal_executer_error(workspace_state *ws, int32_t n) {
    error_log(ws, "Internal executer error %d\n", n);
    return -1;
}

int32_t internal_compiler_error(workspace_state *ws, int32_t n) {
    error_log(ws, "Internal compiler error %d\n", n);
    return 1;
}

int32_t report_runtime_error_ws(workspace_state *ws, const char *file_name, int32_t number, const char *operand,
                                int32_t file_number, int32_t line, const char *src_file, int32_t src_line,
                                int32_t *counter) {
    if (number == 0)
        return -1;
    if (counter != nullptr && ++*counter > 3)
        return -1;
    const char *message = error_text(number);
    error_log(ws, "%s", "\n");
    char file[SRCFILE_NAME_MAX];
    report_file_name(ws, file_name, file_number, 0, file);
    if (src_line != 0) {
        log_brief(ws, src_file, src_line, file, line, true, message, number, operand, OPERAND_WHOLE);
        return -1;
    }
    log_one_line(ws, file, line, number, operand, OPERAND_WHOLE, message);
    return -1;
}

int32_t report_runtime_error(run_place *run, const char *file_name, int32_t number, const char *operand,
                             int32_t file_number, int32_t line, const char *src_file, int32_t src_line,
                             int32_t *counter) {
    return report_runtime_error_ws(run != nullptr ? run->ws_state : nullptr, file_name, number, operand,
                                   file_number, line, src_file, src_line, counter);
}

int32_t report_run_error(workspace_state *ws, run_place *run, int32_t number, const char *operand) {
    if (run != nullptr)
        return report_runtime_error_ws(ws, nullptr, number, operand, run->file, run->line, run->src_file,
                                       run->src_line, &run->error_count);
    if (!unattached_report_allowed())
        return -1;
    return report_runtime_error_ws(ws, nullptr, number, operand, 0, 0, nullptr, 0, nullptr);
}

int32_t report_compile_error(cpd *program, int32_t number, const char *operand, int32_t file_number,
                             int32_t line, const char *src_file, int32_t src_line, int32_t *counter,
                             int32_t brief) {
    if (number == 0)
        return 0;
    if (counter != nullptr && ++*counter > 3)
        return 0;
    workspace_state *ws = program != nullptr ? program->workspace : nullptr;
    const char *message = error_text(number);
    char file[SRCFILE_NAME_MAX];
    report_file_name(ws, nullptr, file_number, 0, file);
    if (brief != 0) {
        log_brief(ws, src_file, src_line, file, line, false, message, number, operand, OPERAND_CUT);
        return 0;
    }
    log_one_line(ws, file, line, number, operand, OPERAND_CUT, message);
    return 0;
}

void make_error_value(double *slot, uint32_t number) {
    *slot = bits_to_double(error_value_bits(number));
}

namespace {

// Reports without a run share one counter for the whole process.
std::atomic<int64_t> unattached_report_count{0};

}  // namespace

bool unattached_report_allowed() {
    // Stops counting at the limit, so the count never wraps.
    int64_t seen = unattached_report_count.load(std::memory_order_relaxed);
    while (seen < 3)
        if (unattached_report_count.compare_exchange_weak(seen, seen + 1))
            return true;
    return false;
}

void print_break_message(int32_t line) {
    char text[64];
    if (line != 0)
        std::snprintf(text, sizeof text, "\n<Break in line %d>\n", line);
    else
        std::snprintf(text, sizeof text, "\n<Break>\n");
    output_text(text);
}

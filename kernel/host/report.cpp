// Error reports: the error log writer, the run-time and compile-time report
// lines, internal-error lines and the error-code values of trapped errors.
#include "kernel/host/report.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/executer/lifetime.h"
#include "kernel/host/errors.h"
#include "kernel/host/host.h"
#include "kernel/host/output.h"
#include "kernel/host/report_internal.h"
#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"

namespace {

// Formats error reports and turns trapped errors into NaN values that carry a code. Run-time and
// compile-time entry points resolve a file name, pick a one-line or multi-line layout and send
// each line through error_log, which hands the finished text to the log file and the thread's
// hook. The caller's counter is the only state that limits repeats. The value half works on
// matdesc records in place: whatever block a record owns is released first, then the record is
// overwritten as a scalar.
constexpr size_t ERROR_LOG_BUFFER = 2048;

void error_log_text(workspace_state *ws, const char *text) {
    // The file is optional, but the hook gets the text either way, so a report without a workspace
    // is still delivered.
    if (ws != nullptr && ws->errlog_name[0] != '\0')
        plat_append_log(ws->errlog_name, text, std::strlen(text));  // skipped when it cannot be opened
    hook_error(text);
}

// The file name of a report: the one given, else the registry's name for a
// file number above `above`.
void report_file_name(workspace_state *ws, const char *given, int32_t number, int32_t above,
                      char out[SRCFILE_NAME_MAX]) {
    out[0] = '\0';
    // A given name wins even when it is empty; the registry is then not consulted and the report
    // goes out without a file name.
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

// The last line of the brief form: "   message Mnnnn : 'operand'".
void log_brief_tail(workspace_state *ws, const char *message, int32_t number, const char *operand,
                    int operand_width) {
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
        log_error(502, nullptr);
        return;
    }
    error_log_text(ws, buffer);
}

// Returns -1 where the compiler variant returns 1, so the two results are not interchangeable.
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
    // The count goes up before the test, so the fourth call is the first one silenced, and
    // silenced calls keep counting. Number 0 has already left and uses up none of the three.
    if (counter != nullptr && ++*counter > 3)
        return -1;
    const char *message = error_text(number);
    error_log(ws, "%s", "\n");
    char file[SRCFILE_NAME_MAX];
    report_file_name(ws, file_name, file_number, 0, file);
    // A nonzero src_line selects the multi-line form: the source position first, then the position
    // in the program file, then the message.
    if (src_line != 0) {
        if (src_file != nullptr && src_file[0] != '\0')
            error_log(ws, "Line %d in %s\n", src_line, src_file);
        if (file[0] != '\0') {
            if (line != 0)
                error_log(ws, "Line %d in %s\n", line, file);
        } else if (line != 0) {
            error_log(ws, "Line  %d\n", line);
        }
        log_brief_tail(ws, message, number, operand, OPERAND_WHOLE);
        return -1;
    }
    // The operand is not cut here, so a very long one can push the line past error_log's limit and
    // lose the line as a whole.
    log_one_line(ws, file, line, number, operand, OPERAND_WHOLE, message);
    return -1;
}

int32_t report_runtime_error(exec_state *run, const char *file_name, int32_t number, const char *operand,
                             int32_t file_number, int32_t line, const char *src_file, int32_t src_line,
                             int32_t *counter) {
    return report_runtime_error_ws(run != nullptr ? run->ws_state : nullptr, file_name, number, operand,
                                   file_number, line, src_file, src_line, counter);
}

int32_t report_run_error(workspace_state *ws, exec_state *run, int32_t number, const char *operand) {
    // Passing the run's own error_count makes all reports of one run that come through here share
    // the limit of three.
    if (run != nullptr)
        return report_runtime_error_ws(ws, nullptr, number, operand, run->file, run->line, run->src_file,
                                       run->src_line, &run->error_count);
    if (!unattached_report_allowed())
        return -1;
    // No counter is passed because unattached_report_allowed has already decided whether this
    // report may appear.
    return report_runtime_error_ws(ws, nullptr, number, operand, 0, 0, nullptr, 0, nullptr);
}

int32_t report_compile_error(cpd *program, int32_t number, const char *operand, int32_t file_number,
                             int32_t line, const char *src_file, int32_t src_line, int32_t *counter,
                             int32_t brief) {
    if (number == 0)
        return 0;
    if (counter != nullptr && ++*counter > 3)
        return 0;
    // Without a program there is no workspace, so neither a registry name nor a log file is
    // available and only the hook receives the report.
    workspace_state *ws = program != nullptr ? program->workspace : nullptr;
    const char *message = error_text(number);
    char file[SRCFILE_NAME_MAX];
    report_file_name(ws, nullptr, file_number, 0, file);
    // The caller chooses the layout here, unlike in run-time reports, so src_line needs its own
    // zero test below.
    if (brief != 0) {
        if (src_file != nullptr && src_file[0] != '\0' && src_line != 0)
            error_log(ws, "Line %d in %s\n", src_line, src_file);
        if (file[0] != '\0') {
            if (line != 0)
                error_log(ws, "Line %d in %s\n", line, file);
        } else if (line != 0) {
            error_log(ws, "Line %d\n", line);
        }
        log_brief_tail(ws, message, number, operand, OPERAND_CUT);
        return 0;
    }
    log_one_line(ws, file, line, number, operand, OPERAND_CUT, message);
    return 0;
}

// The number fills the low 32 bits under the high half 0x7FFFFFFF: 5 gives 0x7FFFFFFF00000005, and
// 0 gives the plain missing value.
void make_error_value(double *slot, uint32_t number) {
    *slot = bits_to_double(error_value_bits(number));
}

void release_temporary(matdesc *value) {
    // Only a block in the temporary state belongs to the record; freeing a borrowed or frame block
    // would pull it from under its owner. References are excluded because their type bits hold an
    // operand kind, which the switch would misread.
    if (md_type(value->flags) == TYPE_SCALAR || (value->flags & MD_TARGET_REF) != 0 ||
        md_state(value->flags) != STATE_TEMP || value->data == nullptr)
        return;
    switch (md_type(value->flags)) {
    case TYPE_STRUCT: struct_value_free(value); break;
    case TYPE_SPARSE: sparse_value_free(value); break;
    default: plat_free(value->data); break;
    }
    // The flags still say temporary, so the null pointer is what makes a second release harmless.
    value->data = nullptr;
}

// Overwrites the whole record without freeing anything, so an owned block must be released
// beforehand or it leaks. The no-heap-data state keeps later releases away from it.
void make_stack_scalar(matdesc *value, double x) {
    *value = matdesc{};
    value->scalar = x;
    value->flags = FLAGS_STACK_SCALAR;
}

int32_t error_or_trap(exec_state *run, matdesc *stack, int32_t top, matdesc *result, int32_t trap_code,
                      int32_t number) {
    // Bit 0 of trap_flags chooses the outcome. The two numbers serve different paths: `number` is
    // raised, while `trap_code` is what the stored value carries.
    if ((run->trap_flags & 1) == 0)
        return raise_runtime_error(stack, top, number);
    release_temporary(result);
    double code;
    make_error_value(&code, static_cast<uint32_t>(trap_code));
    make_stack_scalar(result, code);
    return top;
}

// Replaces the top operand in place with an error-code value, so top comes back unchanged on
// success. Strings are matched against the names of special numbers, and other values are
// converted to an integer code.
int32_t intr_error(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, 105);
    matdesc *operand = &ctx.stack[top];
    double value;
    if (md_type(operand->flags) == TYPE_SCALAR) {
        value = operand->scalar;
    } else if ((operand->flags & MD_TARGET_REF) != 0) {
        return raise_runtime_error(ctx.stack, top, 105);
    } else if (md_type(operand->flags) == TYPE_STRING) {
        const char *p = operand->data != nullptr ? reinterpret_cast<const char *>(operand->data) : "";
        // cols counts the NUL, so "inf" has cols 4 and length 3.
        const size_t length = operand->cols > 0 ? size_t(operand->cols - 1) : 0;
        auto is = [&](const char *word) {
            const size_t n = std::strlen(word);
            // The second test keeps the compare inside the data block, whose size is words * 8
            // bytes, even if cols claims more.
            if (length != n || static_cast<uint64_t>(n) > operand->words * 8)
                return false;
            for (size_t i = 0; i < n; ++i) {
                char c = p[i];
                // Only the operand's letters are folded, so the words passed to `is` must be lower
                // case.
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
                if (c != word[i])
                    return false;
            }
            return true;
        };
        double x;
        if (is("+inf") || is("inf"))
            x = bits_to_double(POS_INF_BITS);
        else if (is("-inf"))
            x = bits_to_double(NEG_INF_BITS);
        else if (is("+indef"))
            x = bits_to_double(POS_QNAN_BITS);
        else if (is("indef") || is("-indef"))
            x = bits_to_double(NEG_QNAN_BITS);
        else
            x = bits_to_double(MISSING_BITS);
        // The text lives in the block freed here, so every comparison has to be finished by now.
        release_temporary(operand);
        make_stack_scalar(operand, x);
        return top;
    } else {
        if (operand->data == nullptr || operand->words == 0)
            return raise_runtime_error(ctx.stack, top, 105);
        value = operand->data[0];
    }
    // Truncated toward zero; the low 32 bits of the integer are the code.
    // Out-of-range and NaN values have no integer: they give code 0.
    int64_t code = 0;
    // The bounds sit just inside the int64_t range of about 9.22e18, since casting a double beyond
    // it is undefined. 3.9 becomes 3 and -1.5 becomes -1.
    if (std::isfinite(value) && value > -9.2e18 && value < 9.2e18)
        code = static_cast<int64_t>(value);
    release_temporary(operand);
    double result;
    // Going through uint64_t keeps the low 32 bits: 4294967301 gives code 5 and -1 gives
    // 0xFFFFFFFF. Code 0 yields the ordinary missing value.
    make_error_value(&result, static_cast<uint32_t>(static_cast<uint64_t>(code)));
    make_stack_scalar(operand, result);
    return top;
}

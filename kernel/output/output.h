// The text output layer and error reports: the screen channel (the output
// hook), the output file, the printer spool, the command and session logs,
// print formats, the error log with the run-time and compile-time report
// lines, and the break message of a stopped run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"

constexpr int OUTFILE_LINE_MAX = 256;

// The output file's state: process-wide between runs, copied into each run.
struct outfile_state {
    int32_t handle;  // file-table handle, 0 = closed
    int32_t fill;    // characters in the pending line
    int32_t flushed;  // of them, those already in the file (written ahead of a child process)
    int32_t width;   // the outwidth setting
    char line[OUTFILE_LINE_MAX + 4];  // room for CR, LF and a NUL
    char name[1024];                  // "output.out" until changed
};

// What the output layer keeps of a run: its place and report count, and its
// copy of the output file's state. A run's state record starts with it.
struct run_io : run_place {
    outfile_state outfile;
};

// Error log and reports.

// Appends a formatted text to the workspace's error-log file and passes it to
// the calling thread's error hook.
void error_log(workspace_state *ws, const char *format, ...) __attribute__((format(printf, 2, 3)));
int32_t internal_executer_error(workspace_state *ws, int32_t n);
// The numbers internal_executer_error writes: faults that well-formed code
// never meets, so the run ends quietly with the number in the error log.
enum internal_error_number : int32_t {
    INTERNAL_UNKNOWN_OPERAND_KIND = 144,  // an internal operand push of no known kind
    INTERNAL_BAD_VALUE = 145,             // a value whose shape does not match its block
    INTERNAL_BAD_STATEMENT_FORM = 175,    // an output or comlog form out of range
    INTERNAL_BAD_LIBRARY_MODE = 190,      // a dlibrary mode out of range
    INTERNAL_TOO_MANY_FOREIGN_ARGS = 191, // a foreign call with more arguments than it passes
    INTERNAL_BAD_REFERENCE_KIND = 202,    // an indexed reference that resolves to nothing
    INTERNAL_INDEX_LIST_FAULT = 204,      // an index list without blocks, or whose words do not add up
    INTERNAL_NO_TARGET = 299,             // a multiple assignment's entry that is no target
};
int32_t internal_compiler_error(workspace_state *ws, int32_t n);

// One run-time error report; at most three per counter. Returns -1.
int32_t report_runtime_error(run_place *run, const char *file_name, int32_t number, const char *operand,
                             int32_t file_number, int32_t line, const char *src_file, int32_t src_line,
                             int32_t *counter);
// report_runtime_error for a workspace given directly.
int32_t report_runtime_error_ws(workspace_state *ws, const char *file_name, int32_t number, const char *operand,
                                int32_t file_number, int32_t line, const char *src_file, int32_t src_line,
                                int32_t *counter);
// A report at the run's current place and with its counter; without a
// run, at line 0 with the process-wide counter. Returns -1.
int32_t report_run_error(workspace_state *ws, run_place *run, int32_t number, const char *operand);
// One compile-time error report. Returns 0.
int32_t report_compile_error(cpd *program, int32_t number, const char *operand, int32_t file_number,
                             int32_t line, const char *src_file, int32_t src_line, int32_t *counter,
                             int32_t brief);
// Reports made without a run (loads, refused commands) share one count for
// the whole process: only the first three are written. True while this
// report may still be written.
bool unattached_report_allowed();

// Writes the error-code value of `number` into `slot`.
void make_error_value(double *slot, uint32_t number);

// "\n<Break in line %d>\n" (or "\n<Break>\n") through the output layer.
void print_break_message(int32_t line);

// Screen channel.

// Passes text to the calling thread's output hook, whatever the screen flag.
int32_t output_text(const char *text);
// Passes text to the calling thread's error hook.
int32_t output_error_text(const char *text);
// Formatted program output to the screen (when on) and the output file.
void outf(workspace_state *ws, run_io *run, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The process-wide output-file state. A run copies it in when it starts and
// back when it ends; both copies take one mutex, so that runs on two threads
// never tear it.
void outfile_state_copy_in(outfile_state *run);
void outfile_state_copy_out(const outfile_state *run);

// Output file (the run's copy of its state). keep_together asks that a field
// is not split across lines. 1, or 0 after a short write.
int32_t output_file_write(workspace_state *ws, run_io *run, int32_t handle, const char *text,
                          int32_t keep_together, int32_t length);
// Before a child process starts: the screen hook's flush, and the output
// file's pending line written so far (its column count kept), so that what
// the program printed comes before the child's own output.
void output_flush(workspace_state *ws, run_io *run);
// Output-file operations: 1 on success, else the report's -1.
int32_t output_close(workspace_state *ws, run_io *run);
int32_t output_open_append(workspace_state *ws, run_io *run);
int32_t output_reset(workspace_state *ws, run_io *run);
int32_t output_status(workspace_state *ws, run_io *run);
// Closes the output file and takes a new name from a value (not opened).
int32_t output_set_file(workspace_state *ws, run_io *run, matdesc *name);

// Printer: lines collect in a temporary spool that goes to the printer
// device at a form feed or a flush. printer_write returns 0, 1 (no spool)
// or 2 (the device could not be opened; the text stays spooled).
int32_t printer_write(workspace_state *ws, run_io *run, const char *text, int32_t keep_together,
                      int32_t length);
void printer_flush(workspace_state *ws, run_io *run);
// Flushes what is left for the printer and drops the spool; for freeing a
// workspace.
void printer_release(workspace_state *ws);

// "\nSession: <date>\n\n" appended to the session log, when one is named.
void write_session_header(workspace_state *ws);

// Print format words: numbers, strings, string arrays.
enum : uint32_t {
    PF_CONVERSION = 0xf,
    PF_LEFT = 0x10,
    PF_SIGN = 0x20,
    PF_ZERO_WHOLE = 0x40,  // zero fill (numbers) / whole strings (strings)
    PF_SEPARATOR = 0x380,
    PF_SEPARATOR_SHIFT = 7,
    PF_ROW_SEPARATOR = 0xc00,
    PF_ROW_SEPARATOR_SHIFT = 10,
    PF_AFTER_ROWS = 0x1000,
    PF_ONE_ROW_TOO = 0x2000,
    PF_STRING_AS_ARRAY = 0x4000,
    PF_FLUSH = 0x8000,
    PF_WIDTH = 0xff0000,
    PF_WIDTH_SHIFT = 16,
    PF_PRECISION = 0xff000000,
    PF_PRECISION_SHIFT = 24,
};
enum { PF_NUMBERS = 0, PF_STRINGS = 1, PF_STRING_ARRAYS = 2 };
constexpr int PRINT_FORMAT_SIZE = 20;

// The printf formats of one format word; each takes the width (and the
// precision where it has "*.*").
void make_print_formats(const workspace_state *ws, uint32_t word, int complex, char number[20],
                        char character[20], char text[20], char imag_number[20], char imag_text[20]);
void make_fixed_format(uint32_t word, char out[20]);
void unsign_zero(char *text, char fill);
// -1 missing, +-7 infinity, +-5 NaN, +-2 normal, 0 zero, +-9 denormal.
int classify_double(const double *value);
// 0 with *number set (zero as +0) for zero and normal numbers; else 1 with
// the special text formatted into buffer (size bytes).
int special_value_text(const workspace_state *ws, double element, double *number, char *buffer, size_t size,
                       int width, const char *text_format);
int format_missing_element(const workspace_state *ws, double element, char *buffer, size_t size, int width,
                           const char *text_format);

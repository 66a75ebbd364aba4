// The text output layer: screen channel (the output hook), output file,
// printer and logs.
#pragma once

#include <cstddef>
#include <cstdint>

struct workspace_state;
struct exec_state;

// Passes text to the calling thread's output hook, whatever the screen flag.
int32_t output_text(const char *text);
// Passes text to the calling thread's error hook.
int32_t output_error_text(const char *text);
// Formatted program output to the screen (when on) and the output file.
void outf(workspace_state *ws, exec_state *run, const char *format, ...) __attribute__((format(printf, 3, 4)));

struct outfile_state;
struct matdesc;
struct run_ctx;

// The process-wide output-file state. A run copies it in when it starts and
// back when it ends; both copies take one mutex, so that runs on two threads
// never tear it.
void outfile_state_copy_in(outfile_state *run);
void outfile_state_copy_out(const outfile_state *run);

// Output file (the run's copy of its state). keep_together asks that a field
// is not split across lines. 1, or 0 after a short write.
int32_t output_file_write(workspace_state *ws, exec_state *run, int32_t handle, const char *text,
                          int32_t keep_together, int32_t length);
// Output-file operations: 1 on success, else the report's -1.
int32_t output_close(workspace_state *ws, exec_state *run);
int32_t output_open_append(workspace_state *ws, exec_state *run);
int32_t output_reset(workspace_state *ws, exec_state *run);
int32_t output_status(workspace_state *ws, exec_state *run);
// Closes the output file and takes a new name from a value (not opened).
int32_t output_set_file(workspace_state *ws, exec_state *run, matdesc *name);

// Printer: lines collect in a temporary spool that goes to the printer
// device at a form feed or a flush. printer_write returns 0, 1 (no spool)
// or 2 (the device could not be opened; the text stays spooled).
int32_t printer_write(workspace_state *ws, exec_state *run, const char *text, int32_t keep_together,
                      int32_t length);
void printer_flush(workspace_state *ws, exec_state *run);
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

// The value printer behind print and lprint: destination 1 (screen and
// output file) or 4 (printer). Returns the frame bottom, or -1 after a stop
// or an output failure.
int32_t print_value(run_ctx &ctx, int32_t top, int32_t destination);

// Statement and built-in handlers of the output layer.
int32_t stmt_print(run_ctx &ctx, int32_t top);
int32_t stmt_format(run_ctx &ctx, int32_t top);
int32_t stmt_output(run_ctx &ctx, int32_t top);
int32_t stmt_comlog(run_ctx &ctx, int32_t top);
int32_t intr_lpos(run_ctx &ctx, int32_t top);
int32_t intr_error(run_ctx &ctx, int32_t top);
int32_t stmt_lpwidth(run_ctx &ctx, int32_t top);
int32_t stmt_outwidth(run_ctx &ctx, int32_t top);
int32_t stmt_rndseed(run_ctx &ctx, int32_t top);
int32_t stmt_rndmult(run_ctx &ctx, int32_t top);
int32_t stmt_rndcon(run_ctx &ctx, int32_t top);
int32_t stmt_errorlog(run_ctx &ctx, int32_t top);
int32_t stmt_errorlogat(run_ctx &ctx, int32_t top);
int32_t stmt_prcsn(run_ctx &ctx, int32_t top);
int32_t stmt_plotsym(run_ctx &ctx, int32_t top);
int32_t intr_close(run_ctx &ctx, int32_t top);

// printfm: one record per row of its format matrix.
struct printfm_record {
    char prefix[10];  // written literally before the field
    char suffix[10];  // and after it
    char number_format[20];
    char imag_number_format[20];
    char text_format[20];
    char imag_text_format[20];
    int width;      // 1 to 127
    int precision;  // 0 to 127
    uint8_t numeric;
    uint8_t left;
};
// 0 for a valid format text (at most 8 characters), 1 for an invalid one.
int parse_printfm_format(const char *text, char prefix[10], char suffix[10], printfm_record *record);
int32_t intr_printfm(run_ctx &ctx, int32_t top);

// The language's output statements: print and lprint with the value
// printer, format, printfm, output, comlog, the setting statements, and the
// built-ins lpos, error and close.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/executer/exec.h"

// The value printer behind print and lprint: destination 1 (screen and
// output file) or 4 (printer). Returns the frame bottom, or -1 after a stop
// or an output failure.
int32_t print_value(run_ctx &ctx, int32_t top, int32_t destination);

// Statement and built-in handlers.
int32_t stmt_print(run_ctx &ctx, int32_t top);
int32_t stmt_lprint(run_ctx &ctx, int32_t top);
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
// The one conversion of a print format text of any length, as printfm and
// ftos read it: the first '%' that does not start "%%" (or, without one,
// the flags, stars and 'l' directly before the first of the letters
// f e E g G s), its flags, optional "*" or "*.*" and 'l', and the letter.
// The prefix is text[0, prefix_end), the flags text[flags_begin,
// flags_end), the rest follows the letter. 0, or 1 for a text without a
// valid conversion (width or precision digits, "ls", no letter).
struct print_conversion {
    size_t prefix_end, flags_begin, flags_end, letter_at;
    char letter;
    bool left;
};
int split_print_conversion(const char *text, size_t n, print_conversion *out);
// 0 for a valid format text (at most 8 characters), 1 for an invalid one.
int parse_printfm_format(const char *text, char prefix[10], char suffix[10], printfm_record *record);
int32_t intr_printfm(run_ctx &ctx, int32_t top);

// Control bits of a format change record.
enum : uint32_t {
    FR_CONVERSION = 1u << 0,
    FR_LEFT = 1u << 1,
    FR_SEPARATOR = 1u << 2,
    FR_ROW_SEPARATOR = 1u << 3,
    FR_AFTER_ROWS = 1u << 4,
    FR_ONE_ROW_TOO = 1u << 5,
    FR_OPERANDS = 1u << 6,
    FR_FLUSH = 1u << 7,
    FR_NUMBERS = 1u << 8,
    FR_STRINGS = 1u << 9,
    FR_STRING_ARRAYS = 1u << 10,
    FR_STRING_AS_ARRAY = 1u << 11,
};

// Copies the fields a record selects into the selected words (string-array,
// string, numeric word in that order). For print, the numeric word never
// takes the string-as-array field.
void format_record_apply(uint32_t words[3], uint32_t control, uint32_t value, bool for_print);

// True when a stop request is pending for the calling thread.
bool print_stop_pending();


// Cross-file internals of the output layer: format change records, the
// stop poll of printing, and the name operand of the `file =` forms.
#pragma once

#include <cstdint>

struct run_ctx;
struct matdesc;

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

// The operand of a `file =` form: kind word and operand from the code.
// 0, or a negative status (the run ends).
int32_t read_name_operand(run_ctx &ctx, int32_t top, matdesc *out);

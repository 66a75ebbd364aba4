// Numbered errors of the engine and their message texts, both from errors.def.
#pragma once

// ERR_CORRUPT, ERR_NO_MEMORY, ...: the names code uses for error numbers.
// Plain int constants rather than an enum type, so that a lambda or template
// that returns either a name or a computed number deduces one type.
#define MOXEL_ERROR(number, name, text) constexpr int name = number;
#include "kernel/base/errors.def"
#undef MOXEL_ERROR

// Texts for numbers 0 to ERROR_LAST; the entry after the last is null.
constexpr int ERROR_LAST = ERR_COMPLEX_ON_MAC;
constexpr int ERROR_COUNT = ERROR_LAST + 1;
// The caller of MOXEL_ErrorText supplies room for the longest text and a NUL.
constexpr int ERROR_TEXT_MAX = 107;

extern const char *const error_message_table[ERROR_COUNT + 1];

// The text of an error number; the empty text for a number outside the table.
const char *error_text(int number);

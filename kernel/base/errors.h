// Numbered errors of the engine and their message texts.
#pragma once

// Texts for numbers 0 to ERROR_LAST; the entry after the last is null.
constexpr int ERROR_LAST = 614;
constexpr int ERROR_COUNT = ERROR_LAST + 1;
// The caller of MOXEL_ErrorText supplies room for the longest text and a NUL.
constexpr int ERROR_TEXT_MAX = 107;

extern const char *const error_message_table[ERROR_COUNT + 1];

// The text of an error number; the empty text for a number outside the table.
const char *error_text(int number);

// Console input through the calling thread's hooks, and the console matrix
// editor behind the `con` built-in.
#pragma once

#include <cstdint>

// The next key without waiting; -1 when the thread has no key hook.
int console_get_key();
// Flushes the output, then waits for a key; -1 without a waiting key hook.
int console_wait_key();
// Flushes the output, then reads one line into buffer (size bytes); the
// buffer is the empty text when the thread has no string-input hook.
// Returns the hook's result.
int console_get_line(char *buffer, int size);
// The paging question: 0 after 'n' or 'q' (either case), else 1.
int ask_continue();

void matrix_editor_help();
// Lets the user fill rows x cols elements of data (all real parts, then all
// imaginary parts; zeroed by the caller). Sets *is_complex to 1 once a
// complex number has been entered. Returns 1 when the user is done, 0 when
// input has run out or a stop was requested before the matrix was left.
int console_matrix_editor(double *data, int64_t rows, int64_t cols, int32_t *is_complex);

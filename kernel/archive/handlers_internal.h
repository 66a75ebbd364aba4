// The archive handlers' shared operand and result steps.
#pragma once

#include <cstdint>

#include "kernel/archive/archive.h"
#include "kernel/executer/exec.h"

// A string value that is not an assignment target.
bool archive_is_string(const matdesc &e);
// The variable name of a string operand, NUL-padded to 80 bytes:
// MDA_NAME_TOO_LONG when it has 80 characters or more.
int archive_var_name(const matdesc &e, char name[ARCHIVE_NAME_SIZE]);
// Closes the archive, then raises a negative status as its run-time error,
// or consumes the operands and leaves the status in the first: the new top.
int32_t archive_finish(run_ctx &ctx, int32_t top, int32_t operands, archive_file *a, int status);

// The reading built-ins' shared steps.
// The number a position, index or flag operand gives: a scalar, or a
// matrix's first element (the empty matrix's marker, a missing value);
// false for any other operand.
bool archive_operand_number(const matdesc &e, double *x);
// Checks the operands of a two-operand reader: the archive's name below a
// variable's name (position null) or below a position, which it stores.
// False when it has raised an error: *raised is then the handler's return.
bool archive_two_operands(run_ctx &ctx, int32_t top, double *position, int32_t *raised);
// A position truncated toward zero; 0 (outside every directory) for one
// that no 64-bit integer holds.
inline int64_t archive_position(double x) { return x > -1e18 && x < 1e18 ? int64_t(x) : 0; }
// Opens the archive for reading, reads its directory and finds the first
// entry of the variable's name (MDA_NOT_FOUND for none, and for a name of
// 80 characters or more): a status, or -ERR_NO_MEMORY.
int archive_find_variable(const matdesc &file, const matdesc &variable, archive_file *a,
                          const archive_entry **entry);
// The two operands of a reader by name checked and the entry found: the
// status of archive_find_variable, or -1 when an operand was refused and an
// error raised (the handler then returns *raised).
int archive_name_query(run_ctx &ctx, int32_t top, archive_file *a, const archive_entry **entry, int32_t *raised);
// Closes the archive, then raises a negative status as its run-time error.
// Otherwise the operands are consumed and the first slot holds the result:
// on success the value a reader built there, or `result` when one is given
// (it replaces the file name); any other status becomes the error-code
// value. A result not placed is freed. The new top.
int32_t archive_read_finish(run_ctx &ctx, int32_t top, int32_t operands, archive_file *a, int status,
                            matdesc *result = nullptr);

// Writes an archive message to the screen (while it is on) and to the run's
// output file (while one is open): 0, or -ERR_WRITE_DISK_FULL when the
// output file took less than the whole text.
int report_archive_message(workspace_state *ws, run_io *run, const char *text);

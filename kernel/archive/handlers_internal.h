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

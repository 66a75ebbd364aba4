// What the data-set statements and built-ins share: their handlers, the
// handle records that follow the open and create statements in the code,
// and the tests of their operands.
#pragma once

#include <cstdint>

#include "kernel/datasets/datasets.h"
#include "kernel/executer/exec.h"
#include "kernel/files/files.h"

// Handlers (format in kernel/executer/exec.h).
int32_t stmt_open(run_ctx &ctx, int32_t top);
int32_t stmt_create(run_ctx &ctx, int32_t top);
int32_t intr_readr(run_ctx &ctx, int32_t top);
int32_t intr_writer(run_ctx &ctx, int32_t top);
int32_t intr_seekr(run_ctx &ctx, int32_t top);
int32_t intr_rowsf(run_ctx &ctx, int32_t top);
int32_t intr_colsf(run_ctx &ctx, int32_t top);
int32_t intr_typef(run_ctx &ctx, int32_t top);
int32_t intr_iscplxf(run_ctx &ctx, int32_t top);
int32_t intr_vartypef(run_ctx &ctx, int32_t top);
int32_t intr_getnamef(run_ctx &ctx, int32_t top);
int32_t intr_getname(run_ctx &ctx, int32_t top);

// The open and create statements are followed in the code by two records
// that they run themselves: the assignment-target push of the handle
// variable (a local when its opcode's low four bits are 7, else a global)
// and a push-integer record, whose value the statement replaces by the
// handle it obtained. The assignment that follows stores the handle.
struct handle_records {
    const uint8_t *target;  // the target push's opcode word
    bool local;
    int64_t operand;        // the local's number or the global's item offset
    const uint8_t *after;   // just past the push-integer record
};
// Reads the records at the cursor without running them; false when the
// code does not hold them whole.
bool read_handle_records(run_ctx &ctx, handle_records *out);
// The handle variable's record, or null when the records name none.
matdesc *handle_variable(run_ctx &ctx, const handle_records &records, int32_t top);
// True when two more entries fit above top (the target and the handle).
bool handle_push_fits(const run_ctx &ctx, int32_t top);
// Pushes the target and the handle and leaves the cursor after the
// records; the new top.
int32_t push_handle(run_ctx &ctx, int32_t top, const handle_records &records, int32_t handle);

// Reports an error of a statement on a named file (the text is the file's
// path, or null) and ends the run.
int32_t report_and_end(run_ctx &ctx, int32_t top, int32_t number, const char *text);

// The number an operand holds: a scalar, or a matrix's first element.
// False for a reference, any other value, or a matrix without elements.
bool operand_number(const matdesc &e, double *out);
// True when the value is a whole number that a 32-bit integer holds.
bool is_int32(double v);
// True for the kinds a data set is opened or created as.
bool is_dataset_kind(uint32_t kind);
// Row bytes of an open slot: element size x columns, doubled for a
// complex data set (a complex matrix file keeps its halves apart).
uint64_t slot_row_bytes(const file_table_entry &slot);
// The name with the text from its last '.' on replaced by ext (the header
// file of the oldest form); false when it does not fit.
bool with_extension(const char *name, const char *ext, char out[FILE_PATH_MAX]);


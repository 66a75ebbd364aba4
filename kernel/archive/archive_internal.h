// What the archive's files share beyond the public header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/archive/archive.h"

// The characters of a string value up to its NUL, within its length and block.
size_t archive_text_length(const matdesc *value);
int64_t desc_i64(const archive_file *a, size_t at);
// order[0 .. count) receives the entries' positions sorted by data offset
// (ties in directory order).
void archive_sort_by_offset(const archive_entry *entries, int64_t count, int64_t *order);
// The block mover's buffer, allocated once per call: a status or -30.
int archive_block(archive_file *a);
// Writes count entries at the absolute position, in the archive's order.
int archive_write_directory(archive_file *a, const archive_entry *entries, int64_t count, int64_t at);
// True for a matrix, array, string, string array or sparse matrix that
// holds nothing (such a value is stored as an entry without payload).
bool archive_value_empty(const matdesc *value);
// True when the stored order words are whole numbers from 1 to below 2^31
// whose product is the element count.
bool archive_orders_match(const double *orders, int64_t dims, int64_t elements);
// Entry fields as the readers take them: 2 for a complex value, else 1;
// the record width of a string array's payload version (compared
// unsigned: 8 below version 8, else 16); payload versions 9 and later.
int64_t complex_factor(const archive_entry *e);
int64_t record_width(const archive_entry *e);
bool is_v9(const archive_entry *e);
// The new value in place of the target, with storage state `state`; the
// target's old block is released only when its state is that one.
void archive_place_value(matdesc *target, uint32_t state, uint32_t flags, void *block, uint64_t words,
                         int64_t rows, int64_t cols);

// Every record of a string array inside its pool and ending on a NUL.
bool archive_records_in_pool(const sa_entry *records, int64_t n, const uint8_t *pool, uint64_t pool_size);

// One more variable under a name the archive does not hold (MDA_DUPLICATE
// when it does), its payload where the directory stood, through the update
// protocol; the directory is read unless it is already. A file that would
// reach end_limit bytes is refused with MDA_SHORT_WRITE before anything is
// written. A status or -ERR_NO_MEMORY.
int archive_add_variable(workspace_state *ws, archive_file *a, const matdesc *x, const char *name,
                         int64_t end_limit);

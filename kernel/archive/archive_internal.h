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

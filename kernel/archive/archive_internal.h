// What the archive's files share beyond the public header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Bytes of the file from begin to end, absolute.
struct archive_range {
    int64_t begin;
    int64_t end;
};

// A block of `size` bytes that a change moves inside the file over bytes
// the archive holds, between a lower and an upper place (absolute): down
// from the upper to the lower one, or up.
struct archive_move {
    int64_t lower;
    int64_t upper;
    int64_t size;
    bool down;
};

// What a change does, known before its first byte is written: the data
// size and count it ends with, the bytes it alters besides its moves and
// its directory (a payload written anew over itself counts only where it
// differs), the moves in the order it makes them, and, when the directory
// stays where it is, the entries it may change. A move takes at most
// `piece` bytes at a time (0: a whole block buffer); a piece no larger than
// the distance it moves covers nothing of its own block, so the record
// needs no room for its bytes.
struct archive_plan {
    int64_t data_size = 0;
    int64_t count = 0;
    std::vector<archive_range> writes;
    std::vector<archive_move> moves;
    std::vector<int64_t> entries;
    int64_t piece = 0;
};

// n bytes at an absolute position of the file: false when the seek or the
// transfer falls short (nothing to do for n <= 0).
bool archive_file_read_at(os_file *file, int64_t at, void *data, int64_t n);
bool archive_file_write_at(os_file *file, int64_t at, const void *data, int64_t n);

// The update protocol. archive_change_begin writes the undo record behind
// everything the change will write and syncs it: the bytes of the archive
// the change alters (of its payloads, directory and descriptor; a block it
// moves is not copied), its moves, and a cell for the moves' progress. The
// caller then writes through archive_write_at (or calls
// archive_change_writable first) and makes each move with
// archive_change_move, whose pieces record their progress, and a piece
// that covers its own block the bytes it covers, before a write would take
// bytes that taking the change back needs. archive_change_commit writes
// the directory entries and descriptor that changed, syncs, marks the
// record done, syncs and cuts the file (the record with it). Until then a
// failure, a stop or a kill leaves a change that the close, or the next
// open of the archive, takes back (archive_recover). Each returns a status
// or -ERR_NO_MEMORY.
int archive_change_begin(archive_file *a, const archive_plan &plan);
// The bytes past the file's present end that the change's record takes.
int64_t archive_change_room(const archive_file *a, const archive_plan &plan);
int archive_change_move(archive_file *a, size_t move);
int archive_change_writable(archive_file *a, int64_t at, int64_t n);
// Without a change under way (an archive being made), the directory and
// descriptor are written, synced, and the file cut.
int archive_change_commit(archive_file *a, const archive_entry *entries, int64_t count, int64_t data_size,
                          int64_t length);

// An undo record at the end of a file: none, one being written (nothing of
// the archive altered yet), a whole one (the archive may be altered) or one
// whose change was committed.
enum archive_record : int { ARCHIVE_RECORD_NONE, ARCHIVE_RECORD_PENDING, ARCHIVE_RECORD_WHOLE, ARCHIVE_RECORD_DONE };
archive_record archive_record_state(os_file *file);
// Finishes what a record at the end of the file open for update asks: a
// change that had begun is taken back; the file is cut to the archive it
// ends. A status (MDA_NOT_ARCHIVE for a record that cannot be followed),
// or -ERR_NO_MEMORY.
int archive_recover(os_file *file);

// The bytes writing the value's payload of `size` bytes at `at` alters,
// added to the plan's writes: over the stored payload it replaces in place
// (over_itself), only those that differ, in runs (runs less than a few
// words apart joined). A status or -ERR_NO_MEMORY.
int archive_payload_writes(archive_file *a, const workspace_state *ws, const matdesc *value, int64_t at,
                           int64_t size, bool over_itself, archive_plan *plan);

// One more variable under a name the archive does not hold (MDA_DUPLICATE
// when it does), its payload where the directory stood, through the update
// protocol; the directory is read unless it is already. A file that would
// reach end_limit bytes is refused with MDA_SHORT_WRITE before anything is
// written. A status or -ERR_NO_MEMORY.
int archive_add_variable(workspace_state *ws, archive_file *a, const matdesc *x, const char *name,
                         int64_t end_limit);

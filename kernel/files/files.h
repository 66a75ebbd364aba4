// The workspace's table of 100 open files. A file handle of the language is
// the number of a slot, 1 to 100. File operations of a run name its place
// in the file trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kernel/platform/platform.h"
#include "kernel/workspace/workspace.h"

constexpr int FILE_TABLE_SLOTS = 100;

// Format marks of what a slot holds.
enum : uint32_t {
    FILE_KIND_FREE = 0,
    FILE_KIND_STREAM = 0xA7A7A7A7,
    FILE_KIND_DATASET_V96 = 0xABCDEF02,
    FILE_KIND_DATASET_V92 = 0xEECACACA,
    FILE_KIND_DATASET_OLD = 0xEEDA,
    FILE_KIND_MATRIX_V96 = 0xABCDEF01,
    FILE_KIND_MATRIX_V92 = 0xEECDCDCD,
    FILE_KIND_PLAIN = 1,  // a file or device opened by file_table_open/create
};

// Slot states: only the file-table functions set them.
enum : int32_t { FILE_SLOT_FREE = 0, FILE_SLOT_LOWLEVEL = 1, FILE_SLOT_STREAM = 2 };

struct file_table_entry {
    uint32_t kind;
    int64_t rows;
    int64_t cols;
    uint32_t element_size;
    uint32_t header_size;
    int32_t byte_swap;
    int64_t end;
    int64_t position;
    uint32_t access;  // 1 read, 2 write, 4 complex data set
    int32_t state;
    intptr_t os_handle;
    int32_t crt_fd;
    int32_t uses_crt;
    plat_file *stream;
    uint8_t *column_types;  // owned; freed by whoever set it, before closing
    int32_t open_mode;
    char path[1024];
    char mode_text[4];
};

// The table itself, one per workspace (workspace_state::files).
struct file_table {
    std::mutex mutex;
    file_table_entry slots[FILE_TABLE_SLOTS + 1];  // slots 1..100; 0 unused
};
file_table *file_table_new();  // null when memory runs out
// Closes what is still open and frees the table.
void file_table_free(workspace_state *ws);

// The least of the table that closing needs. Slots opened so far carry a
// platform file; each call takes the file-table mutex for its own work only.

// Opens an existing file or device into a free slot (mode 0 read, 1 and 2
// read and write): the handle 1 to 100, or -1. Device names: NUL is
// /dev/null, CON the screen channel, PRN and LPT1-3 a spool file in the
// temporary directory; AUX, COM1 and COM2 are refused.
int32_t file_table_open(workspace_state *ws, const run_place *run, const char *path, int32_t mode);
// Creates the file, or empties it when no other process has it open, and
// registers it: the handle, or -1 (another process holds it). Files are
// held under shared locks while open, so that one process never empties
// a file another is writing.
int32_t file_table_create(workspace_state *ws, const run_place *run, const char *path);
// Opens a file for appending (created when missing), so that writes of
// several processes each land whole at its end; with empty, the file is
// first emptied as file_table_create does. Devices open as for writing.
// The handle, or -1.
int32_t file_table_open_append(workspace_state *ws, const run_place *run, const char *path, bool empty);
// The spool file that stands for a printer device name (PRN, LPT1-3), written
// into out; false for any other name.
bool file_table_printer_path(const char *device, char *out, size_t size);

// Closes a handle and frees its slot: 0, the close result, or -1 for a bad
// handle.
int file_table_close(workspace_state *ws, const run_place *run, int32_t handle);
// Closes a low-level slot as the language's close does: a data set's header
// gets its current row count first, and the column types are freed.
int file_table_close_dataset(workspace_state *ws, const run_place *run, int32_t handle);
// Closes a buffered text stream and clears its slot: 0, or non-zero with the
// system error number in errno.
int file_table_fclose(workspace_state *ws, const run_place *run, int32_t handle);
// Closes every open handle of the workspace. With a run, pass its file-error
// slot: a failing stream close leaves its system error number there.
void file_table_close_all(workspace_state *ws, int32_t *file_errno);
// The slot of an open handle, or null.
file_table_entry *file_table_slot(workspace_state *ws, int32_t handle);
// 64-bit seek (whence 0 start, 1 current, 2 end): the new position, or -1.
int64_t file_table_seek(workspace_state *ws, int32_t handle, int64_t offset, int whence);
// Writes count bytes: the number written, 0 for a bad handle.
int64_t file_table_write(workspace_state *ws, int32_t handle, const void *bytes, int64_t count);

// The 40-byte head that starts every binary file of the system.
constexpr size_t FILE_HEAD_SIZE = 40;
constexpr size_t FILE_HEAD_KIND_OFFSET = 28;
// 1 when words 0-4 are -1, 0, -1, 0, -1 and words 5 and 6 are each 0 or -1;
// the flags are then 1 for -1 and 0 for 0. Else 0, flags untouched.
int check_file_head(const uint8_t head[FILE_HEAD_SIZE], int *byte_order, int *bit_order);

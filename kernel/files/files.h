// The file layer of a workspace: its table of 100 open files (a file handle
// of the language is the number of a slot, 1 to 100), the common head of
// the engine's binary files, and the services around file names: name
// arguments, extensions and temporary names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kernel/include/matdesc.h"
#include "kernel/platform/platform.h"
#include "kernel/workspace/workspace.h"

constexpr int FILE_TABLE_SLOTS = 100;
constexpr size_t FILE_PATH_MAX = 1024;  // a path of at most 1023 characters

// Format marks of what a slot holds. A slot whose kind is 0 is not open for
// the language, whatever it holds: a file of one statement, or the output
// file.
enum : uint32_t {
    FILE_KIND_FREE = 0,
    FILE_KIND_STREAM = 0xA7A7A7A7,
    FILE_KIND_DATASET_V96 = 0xABCDEF02,
    FILE_KIND_DATASET_V92 = 0xEECACACA,
    FILE_KIND_DATASET_OLD = 0xEEDA,
    FILE_KIND_MATRIX_V96 = 0xABCDEF01,
    FILE_KIND_MATRIX_V92 = 0xEECDCDCD,
    FILE_KIND_MATRIX_OLD = 0xDDDD,
    FILE_KIND_MATRIX_OLD2 = 0xEEDD,
};

// Slot states: only the file-table functions set them.
enum : int32_t { FILE_SLOT_FREE = 0, FILE_SLOT_LOWLEVEL = 1, FILE_SLOT_STREAM = 2 };

// Access bits of a data set.
enum : uint32_t { FILE_ACCESS_READ = 1, FILE_ACCESS_WRITE = 2, FILE_ACCESS_COMPLEX = 4 };

struct file_table_entry {
    uint32_t kind;
    int64_t rows;
    int64_t cols;
    uint32_t element_size;
    uint32_t header_size;
    int32_t byte_swap;
    int64_t end;
    int64_t position;
    uint32_t access;
    int32_t state;
    // A low-level file: the binary file layer's handle (uses_crt 1 for the
    // descriptor road), or a device's stream (NUL, CON, a printer spool).
    os_file *os_handle;
    int32_t uses_crt;
    // The buffered stream of a state-2 slot, or a device's stream.
    plat_file *stream;
    uint8_t *column_types;  // owned; freed by whoever set it, before closing
    int32_t open_mode;      // 0 read only, 2 read and write
    char path[FILE_PATH_MAX];
    char mode_text[4];
};

// The table itself, one per workspace (workspace_state::files). The mutex
// guards the taking and releasing of slots; a slot in use belongs to the
// program that holds its handle.
struct file_table {
    std::mutex mutex;
    file_table_entry slots[FILE_TABLE_SLOTS + 1];  // slots 1..100; 0 unused
};
file_table *file_table_new();  // null when memory runs out
// Closes every slot still in use and frees the table.
void file_table_free(workspace_state *ws);

// Taking a slot: the file is opened first, then the lowest free slot is
// taken under the mutex; with all 100 in use the file is closed again and
// the result is -1. With the workspace's trace_files setting on and a run
// given, every open, create and close writes one line through the output
// hook. Paths of more than 1023 characters are refused.

// An existing file (mode 0 read, 1 and 2 read and write), shared with other
// openers: the handle 1 to 100, or -1 (also for any other mode, without
// touching the file). Device names: NUL is /dev/null, CON the screen
// channel, PRN and LPT1-3 a spool file in the temporary directory; AUX,
// COM1 and COM2 are refused.
int32_t file_table_open(workspace_state *ws, const run_place *run, const char *path, int32_t mode);
// The same on the descriptor road; a file it creates gets the workspace's
// file_permissions.
int32_t file_table_open_fd(workspace_state *ws, const run_place *run, const char *path, int32_t mode);
// A file created, or emptied once its shared lock is held (a file another
// process holds without sharing is refused and keeps its bytes), open for
// writing: the handle, or -1 (errno tells why). With all slots taken the
// empty file stays. The emptying waits for the writers' lock (a lock wait
// of the platform: a file that stays busy gives -1 with EWOULDBLOCK and
// keeps its bytes, a stop request ends the wait with ECANCELED), which the
// new handle then holds until file_table_unlock_writers (or its close):
// the writers and opens of other handles wait until the file has its new
// header.
int32_t file_table_create(workspace_state *ws, const run_place *run, const char *path);
int32_t file_table_create_fd(workspace_state *ws, const run_place *run, const char *path);
// A text file that must exist, read outside the table (a command file of a
// statement): under a shared lock, its name tried once more in lower case
// as the table's opens do. Null with errno set.
plat_file *file_open_text(const char *path);
// The output file: appends (created when missing), so that writes of
// several processes each land whole at its end; with empty, the file is
// first emptied, which fails while another process has it open. Devices
// open as for writing. The handle, or -1.
int32_t file_table_open_append(workspace_state *ws, const run_place *run, const char *path, bool empty);
// The spool file that stands for a printer device name (PRN, LPT1-3),
// "moxel_<device>.spool" in the user's own folder of the temporary
// directory, written into out; false for any other name, or when that
// folder cannot be used (which is reported).
bool file_table_printer_path(const char *device, char *out, size_t size);

// Closes a low-level slot and frees it: the close result (0 closed), or -1
// for a handle outside 1..100 or a slot that holds no low-level file.
int file_table_close(workspace_state *ws, const run_place *run, int32_t handle);
// Low-level transfers; no lock (the slot is its holder's). Read: the bytes
// read, or -1. Write: the bytes written (n when all were), 0 for a bad
// handle, -1 for a failed write. Seek (whence 0 start, 1 current, 2 end):
// the new position, or -1.
int64_t file_table_read(workspace_state *ws, int32_t handle, void *buffer, int64_t n);
int64_t file_table_write(workspace_state *ws, int32_t handle, const void *bytes, int64_t n);
int64_t file_table_seek(workspace_state *ws, int32_t handle, int64_t offset, int whence);
// Ends the file at size bytes and moves there: true when done.
bool file_table_truncate(workspace_state *ws, int32_t handle, int64_t size);
// The writers' lock of a low-level slot's file (file_lock_writers, with its
// lock wait), taken with exclusive or shared: 0 when held, and for a
// device, which no other process writes as a file; else EWOULDBLOCK when
// the file stayed busy, ECANCELED when a stop request ended the wait, or
// the system's error number (EBADF for a handle of no low-level file).
// Released: true when done.
int file_table_lock_writers(workspace_state *ws, int32_t handle, bool exclusive);
bool file_table_unlock_writers(workspace_state *ws, int32_t handle);
// Reserves the blocks of the bytes from offset to end before a large write
// (file_reserve); nothing when end is not beyond offset or the slot holds a
// device. A refusal changes nothing.
void file_table_reserve(workspace_state *ws, int32_t handle, int64_t offset, int64_t end);

// A buffered text stream (mode text as fopen takes it): the handle 1 to 100;
// 0 when the file could not be opened (the system error number then goes
// to the run's file_errno); -1 when all slots are taken.
int32_t file_table_fopen(workspace_state *ws, run_place *run, const char *path, const char *mode);
// Closes a stream slot and frees it: 0, or non-zero with errno telling why;
// -1 for a handle outside 1..100 or a slot that holds no stream.
int file_table_fclose(workspace_state *ws, const run_place *run, int32_t handle);

// The language's close of one handle: a stream is closed (a failure's system
// error number goes to the run's file_errno); column types are freed (a data
// set's header has its row count already: every writer keeps it). The close
// result, or -1 for a handle outside 1..100 or a slot whose kind is 0.
int file_table_close_handle(workspace_state *ws, run_place *run, int32_t handle);
// Closes every handle of the language (slots whose kind is not 0) as
// file_table_close_handle does; the run may be null.
void file_table_close_all(workspace_state *ws, run_place *run);
// The slot of a handle in use (a low-level file or a stream), or null.
file_table_entry *file_table_slot(workspace_state *ws, int32_t handle);
// 1 when the value (a scalar, or a 1 x 1 matrix, truncated to an integer)
// names a slot that is open for the language; else 0.
int file_handle_open(workspace_state *ws, const matdesc *value);

// The 40-byte head that starts every binary file of the engine's current
// generation: five marker words, the byte-order and bit-order flags, the
// kind word, the version word and a reserved word.
constexpr size_t FILE_HEAD_SIZE = 40;
constexpr size_t FILE_HEAD_KIND_OFFSET = 28;
constexpr size_t FILE_HEAD_VERSION_OFFSET = 32;
// 1 when words 0-4 are -1, 0, -1, 0, -1 and words 5 and 6 are each 0 or -1;
// the flags are then 1 for -1 and 0 for 0. Else 0, flags untouched.
int check_file_head(const uint8_t head[FILE_HEAD_SIZE], int *byte_order, int *bit_order);
// A head of this system's byte order.
void make_file_head(uint8_t head[FILE_HEAD_SIZE], uint32_t kind, int32_t version);

// What the first bytes of a file say, as every reader recognises them.
enum file_head_result {
    FILE_HEAD_NONE,       // fewer than 40 bytes, or no head: an older form, or no file of ours
    FILE_HEAD_BIT_ORDER,  // a head of the other bit order, which no reader takes
    FILE_HEAD_FOUND,
};
struct file_head_info {
    int32_t byte_swap;  // 1: every multi-byte value of the file is reversed
    uint32_t kind;      // in this system's order
    int32_t version;    // in this system's order
};
file_head_result recognise_file_head(const uint8_t *bytes, size_t size, file_head_info *info);

// A file or symbol name from a value: a scalar's 8 bytes, a string's
// characters (at most 1023), else the first 8 bytes of the data; always
// NUL-terminated.
void copy_name_arg(char out[FILE_PATH_MAX], const matdesc *value);
// 1 when the name has a point after its last separator ('/' or '\'), else 0.
int has_extension(const char *name);
// Invents a name that no file has: directory (used as it stands) + prefix
// + process id, thread number, seconds and milliseconds of the clock in
// hexadecimal + suffix, '\' turned into '/'. The name is created (never
// through a link) and removed again before it is handed out, and the call
// waits for the clock to move on so that the next call makes another. 0
// with the name in out, or the system error number of the failed create
// with out empty (ENAMETOOLONG when the name would not fit).
int make_temp_name(char out[FILE_PATH_MAX], const char *directory, const char *prefix, const char *suffix);
// The same in the directory of `path` (the current one when it names none),
// for a file written whole under a new name and then renamed over `path`.
int make_temp_name_beside(char out[FILE_PATH_MAX], const char *path, const char *prefix, const char *suffix);

// A new file written whole before it takes the place of `path`. Where the
// file system allows, it has no name while it is written, so that a process
// killed part way leaves nothing behind; elsewhere it is written under a
// temporary name beside path (make_temp_name_beside with the prefix and
// suffix). Once whole, replacement_name gives an unnamed file its temporary
// name before it is closed; the caller then closes it, renames `temporary`
// over path, and removes `temporary` (when not empty) on any failure.
struct replacement_file {
    const char *prefix;
    const char *suffix;
    char temporary[FILE_PATH_MAX] = "";  // the name the file has; empty while it has none
    int fd = -1;                        // the unnamed file's descriptor, in the stream form
};
// Opens the new file for writing under an exclusive lock, with the
// permission bits of the file at path where there is one (a new file's are
// 0666 less the umask); null when neither form can be made.
os_file *replacement_open(replacement_file *r, const char *path);
// The same as a buffered file ("wb").
plat_file *replacement_open_stream(replacement_file *r, const char *path);
// 0, or the system error number. `file` is the handle replacement_open gave,
// null in the stream form (whose pending output the caller has flushed).
int replacement_name(replacement_file *r, const char *path, os_file *file);

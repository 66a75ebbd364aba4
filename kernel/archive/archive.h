// Data archives: one file of named variables (a head, a descriptor, the
// payloads and a directory of fixed entries behind them), its status numbers,
// the helpers every archive built-in shares, the payload writers and the one
// update protocol by which every writer changes an archive without losing
// what it held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/files/files.h"
#include "kernel/include/matdesc.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"
#include "kernel/workspace/workspace.h"

constexpr uint32_t ARCHIVE_KIND = 0xABCDEF08;
constexpr int32_t ARCHIVE_VERSION = 2;
constexpr int64_t ARCHIVE_HEADER_SIZE = 128;  // what this system creates
constexpr size_t ARCHIVE_DESCRIPTOR_OFFSET = 40;
constexpr size_t ARCHIVE_DESCRIPTOR_SIZE = 88;
constexpr size_t ARCHIVE_NAME_SIZE = 80;     // a name has at most 79 characters
constexpr int32_t ARCHIVE_PAYLOAD_VERSION = 8;
constexpr int64_t ARCHIVE_LARGE_SIZE = 0x7FFFFFFF;
constexpr uint64_t ARCHIVE_BLOCK = 0x100000;  // the block mover's piece

// Fields of the descriptor that the writers read or change.
constexpr size_t ARCHIVE_DESC_COUNT = 16;        // i64
constexpr size_t ARCHIVE_DESC_HEADER_SIZE = 24;  // u32
constexpr size_t ARCHIVE_DESC_DATA_SIZE = 56;    // i64

// Stored type codes.
enum : int32_t {
    ARCHIVE_ARRAY = 20,
    ARCHIVE_MATRIX = 30,
    ARCHIVE_STRING = 40,
    ARCHIVE_STRING_ARRAY = 50,
    ARCHIVE_SPARSE = 60,
    ARCHIVE_STRUCT = 70,
};
constexpr int32_t ARCHIVE_ELEMENT_DOUBLE = 10;
// String arrays of payload version 9 and later hold at most this many bytes.
constexpr uint64_t ARCHIVE_V9_LIMIT = 0xFFFFFFFF;
// Stored rows, columns and orders are refused from here on.
constexpr int64_t ARCHIVE_EXTENT_LIMIT = int64_t(1) << 31;

// Status numbers of the writing built-ins (0 is success).
enum : int {
    MDA_OK = 0,
    MDA_NO_NAME = 1,         // empty archive name; a structure's record table not allocated
    MDA_CANNOT_OPEN = 2,     // cannot be opened or locked
    MDA_SHORT_WRITE = 3,     // a write or a sync failed
    MDA_SHORT_READ = 4,
    MDA_NOT_ARCHIVE = 5,     // wrong head or kind, or a descriptor or directory that cannot be
    MDA_EXISTS = 6,
    MDA_CANNOT_CREATE = 7,
    MDA_NOT_FOUND = 8,
    MDA_NAME_TOO_LONG = 9,
    MDA_NO_VARIABLES = 10,
    MDA_DUPLICATE = 11,
    MDA_CANNOT_CUT = 12,
    MDA_PART_TOO_LARGE = 13,  // a partial read of a version-9 string array over 0xFFFFFFFF bytes
    MDA_TOO_LARGE = 14,       // a version-9 string array over 0xFFFFFFFF bytes
    MDA_OUT_OF_RANGE = 15,    // a partial read outside the stored variable
    MDA_OLD_VERSION = 16,
    MDA_CANNOT_STORE = 17,
    MDA_INDEX_COUNT = 18,    // an array addressed by a count of index numbers it cannot take; a shape that does not fit
    MDA_COMPLEX_INTO_REAL = 19,
    MDA_REAL_INTO_COMPLEX = 20,
    MDA_POOL_TOO_LARGE = 22,  // a string array of payload version 7 or older with offsets past 32 bits
    MDA_EMPTY_FOREIGN = 23,  // an empty value in an archive of the other byte order
    MDA_OTHER_ORDER = 25,    // an archive of the other byte order, which mdawrite32 does not update
};

// One directory entry, in this system's byte order once read.
struct archive_entry {
    int32_t type;
    int32_t element_type;
    int32_t dims;
    int32_t complex_or_defs;  // complex flag; a structure's definition count
    int32_t version;
    int32_t large;
    int64_t rows;
    int64_t cols;
    int64_t index;
    int64_t offset;  // from the header size
    int64_t size;
    char name[ARCHIVE_NAME_SIZE];
};
static_assert(sizeof(archive_entry) == 144);
static_assert(offsetof(archive_entry, rows) == 24 && offsetof(archive_entry, name) == 64);

// The head of an archive without variables in this system's byte order:
// the file head, the layout word and the header size; the rest zero.
void make_empty_archive_head(uint8_t bytes[ARCHIVE_HEADER_SIZE]);

// Byte reversal of n 8-byte words, and of n 16-byte records as two words.
void swap_words8(void *words, int64_t n);
void swap_words16(void *records, int64_t n);
uint32_t swap_u32(uint32_t v);
uint64_t swap_u64(uint64_t v);
// Reverses every numeric field of an entry (the name stays).
void swap_entry(archive_entry *e);

// Stored sizes: the exact byte size of a payload, diagonal and index arrays
// of sparse matrices counted, so that an estimate never falls short of what
// is written. 0 for an empty value.
int64_t sparse_archive_size(const matdesc *value);
int64_t struct_value_size(const matdesc *value);  // a member stream
int64_t struct_archive_size(const workspace_state *ws, const matdesc *value);
// The byte size the value takes as a variable, or -1 when its kind cannot
// be stored.
int64_t archive_payload_size(const workspace_state *ws, const matdesc *value);

// Names compare without regard to ASCII case over at most 80 bytes.
bool archive_name_equal(const char *a, const char *b);

// Moves n bytes inside the file from source to destination through buffer
// (at least min(n, ARCHIVE_BLOCK) bytes), right for overlapping ranges: 0, 4
// when a read falls short, 3 when a write does.
int move_file_block(os_file *file, void *buffer, int64_t source, int64_t destination, int64_t n);

// A change under way: its undo record and progress (undo.cpp).
struct archive_undo;

// An archive opened for one call.
struct archive_file {
    os_file *file = nullptr;
    bool swapped = false;                           // the other byte order
    uint8_t head[FILE_HEAD_SIZE] = {};
    uint8_t descriptor[ARCHIVE_DESCRIPTOR_SIZE] = {};  // as stored
    int64_t header_size = 0;
    int64_t count = 0;
    int64_t data_size = 0;
    int64_t file_size = 0;  // when opened
    archive_entry *entries = nullptr;  // count (+ spare) entries, native order
    int64_t capacity = 0;
    void *block = nullptr;  // the block mover's buffer
    archive_undo *undo = nullptr;  // while a change is under way
};

// Copies a string value's text into path (FILE_PATH_MAX bytes) and makes it
// absolute: MDA_NO_NAME for an empty name, MDA_CANNOT_OPEN for one that
// does not fit.
int archive_path(const matdesc *name, char *path);
// Opens an existing archive (under the exclusive lock, about a second of
// retries), takes back a change that a killed writer left in it, and checks
// its head, version and descriptor: a status.
int archive_open(const matdesc *name, archive_file *a);
// The same checks of an archive just opened (positioned at its start): the
// head (a->swapped then tells the byte order), the version word when asked,
// and the descriptor.
int archive_read_head(archive_file *a, bool refuse_old);
// Reads the directory (with spare room for one more entry) and checks it:
// a status, or -ERR_NO_MEMORY. With strict, payloads must also not overlap.
int archive_load_directory(archive_file *a, bool strict);
// The first entry of that name, or -1.
int64_t archive_find(const archive_file *a, const char *name);
// Closes the archive, taking back first a change that began and was not
// committed (archive_put_back).
void archive_close(archive_file *a);

// The reading road. An archive is opened for reading shared with nobody
// (another holder gives MDA_CANNOT_OPEN at once; a change a killed writer
// left in it is first taken back, which needs the file writable) and its
// head and descriptor checked; the directory is then read whole, or one
// entry at a 1-based position. Entries arrive in this system's byte order; the file's
// order stays known in archive_file::swapped. A status, or -ERR_NO_MEMORY.
int archive_open_read(const matdesc *name, archive_file *a);
// Reads n bytes at an absolute position: MDA_OK or MDA_SHORT_READ.
int archive_read_at(archive_file *a, int64_t at, void *buffer, int64_t n);
// MDA_NO_VARIABLES for an archive without variables.
int archive_read_directory(archive_file *a);
// MDA_NOT_FOUND for a position outside 1 to the count (also of an archive
// without variables).
int archive_read_entry(archive_file *a, int64_t position, archive_entry *entry);
// Checks the fields of an entry that a value would be built from against
// each other and against the data area: the payload inside the data area,
// rows and columns below 2^31, and the byte size the shape needs. MDA_OK,
// or MDA_SHORT_READ for an entry that cannot be read as it stands.
int archive_check_entry(const archive_file *a, const archive_entry *entry);
// The elements a stored N-dimensional array's size leaves for its orders
// (the count of its real parts), or -1 when the size cannot hold them.
int64_t archive_array_elements(const archive_entry *entry);
// The dense payload readers: the value of a matrix, N-dimensional array,
// string or string array entry built in target, which becomes a value of
// storage state `state`; its old block is released only when its state is
// that one. The payload is read straight into the value's block and turned
// to this system's byte order in place; every record of a string array is
// checked against its pool. 0, a status (MDA_SHORT_READ also for a payload
// that disagrees with its entry, MDA_TOO_LARGE), -ERR_NO_MEMORY, or
// -ERR_INVALID_ARGUMENT for an entry of another kind. On any failure the
// target is as it was.
int archive_read_value(archive_file *a, const archive_entry *entry, matdesc *target, uint32_t state);

// Takes back a change that began and was not committed (nothing when none
// is under way): what the change altered returns from its undo record and
// the file is cut to its old length, so that a write that failed (a full
// disk) leaves the archive as it found it and a later write lands where it
// would have. Each step is taken only once the one before it held; what
// the file refuses is left in the record for the next open to finish.
void archive_put_back(archive_file *a);

// Payload writers: each writes the value's payload at the file's position
// in the archive's byte order and fills the entry's type-specific fields
// (cleared first); the index, offset, version and name stay. A status, or
// -ERR_NO_MEMORY. `base` is the absolute position of the payload.
int write_archive_payload(archive_file *a, const workspace_state *ws, const matdesc *value, int64_t base,
                          archive_entry *entry);

// mdasave's name rules, without regard to case: a pattern holding a '*'
// matches every name that begins with the text before it, the empty
// pattern every name, any other pattern the name equal to it (1, else 0).
int match_name_pattern(const char *name, const char *pattern);
// 1 when the global is selected: a pattern of the list (a string, or a
// string array's elements in order; each cut to 39 characters) matches and
// exclusion is 0, or none matches and exclusion is not 0.
int match_name_list(const char *name, const matdesc *list, int32_t exclusion);

// What the writers that change a stored variable in part share: mdawritesome
// and mdaappend find the variable the same way, lay out records and numbers
// in the file's byte order, and put every change through the update
// protocol (archive_change_begin, then archive_change_commit).
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/executer/exec.h"

// Opens the archive named by `file` for update, reads and checks its
// directory and finds the variable named by `name`: a status (MDA_NOT_FOUND
// when no entry has that name), or -ERR_NO_MEMORY. *k receives the entry's
// position. An archive without variables gives MDA_NO_VARIABLES before its
// directory is read; in the other byte order a name of 80 characters or
// more gives MDA_NAME_TOO_LONG (in this system's order no entry has it).
int archive_open_variable(const matdesc &file, const matdesc &name, archive_file *a, int64_t *k);

// Bytes at an absolute position: MDA_OK or MDA_SHORT_WRITE (reads:
// MDA_SHORT_READ). While a change is under way, what taking it back needs
// is recorded first (archive_change_writable).
int archive_write_at(archive_file *a, int64_t at, const void *data, int64_t n);
// n doubles from native memory, in the file's byte order; the memory is not
// changed. A status or -ERR_NO_MEMORY.
int archive_write_doubles(archive_file *a, int64_t at, const double *words, int64_t n);

// Numbers laid out in the file's byte order before one write.
class field_buffer {
public:
    explicit field_buffer(bool swapped) : swapped_(swapped) {}
    void u32(uint32_t v);
    void u64(uint64_t v);
    void f64(double v);
    // A record field of `width` bytes (4 or 8).
    void field(uint64_t v, int64_t width) { width == 4 ? u32(uint32_t(v)) : u64(v); }
    void raw(const void *data, int64_t n);
    void zeros(int64_t n) { bytes.insert(bytes.end(), size_t(n), 0); }
    int64_t size() const { return int64_t(bytes.size()); }
    int write(archive_file *a, int64_t at) const { return archive_write_at(a, at, bytes.data(), size()); }
    std::vector<uint8_t> bytes;

private:
    bool swapped_;
};

// A field of `width` bytes read from stored bytes in the file's order.
uint64_t archive_field(const archive_file *a, const uint8_t *at, int64_t width);

// One string-array record, native: pool offset and length with its NUL.
struct sa_record {
    uint64_t offset;
    uint64_t length;
};
// Reads n records of the entry's width at an absolute position: a status.
int read_sa_records(archive_file *a, const archive_entry *e, int64_t at, int64_t n, std::vector<sa_record> *out);
// The pool length the records use, when they lie back to back from the
// pool's start as the writers lay them out and within `room` bytes:
// MDA_OK, else MDA_SHORT_READ (such a payload is not changed).
int sa_pool_length(const std::vector<sa_record> &records, int64_t room, uint64_t *length);
// The status for a pool of `bytes` that the entry's record form cannot
// address (MDA_POOL_TOO_LARGE below version 8, MDA_TOO_LARGE from version
// 9 on), else MDA_OK.
int sa_pool_limit(const archive_entry *e, uint64_t bytes);
// The strings of a string-array value back to back, each with its NUL, and
// their lengths: false when a record lies outside the value's pool.
bool string_array_texts(const matdesc *x, std::vector<uint64_t> *lengths, std::vector<char> *pool);

// A payload written anew, in place (at the stored offset: `plan` holds the
// bytes the caller alters and the blocks it moves there, absolute) or at the
// end of the data area (the old payload left behind as unused space; the
// plan is then the whole new payload). The directory entry k takes the new
// size; end commits the directory with the entry as the caller left it.
struct payload_change {
    int64_t k = -1;
    int64_t offset = 0;  // the payload's new offset
    int64_t final_data = 0;
    int64_t length = 0;  // the file's final length
};
int payload_change_begin(archive_file *a, int64_t k, bool in_place, int64_t new_size, archive_plan plan,
                         payload_change *c);
int payload_change_end(archive_file *a, const payload_change &c, int64_t new_size);

// The numbers of an index operand: a scalar, or a matrix of one column
// (an empty matrix is one missing value). 0, or the run-time error.
int archive_index_numbers(const matdesc &index, std::vector<double> *numbers);

constexpr uint64_t ARCHIVE_U32_LIMIT = 0xFFFFFFFF;
inline int64_t pad8(int64_t n) { return (n + 7) / 8 * 8; }

// mdawrite's handler: mdaappend hands it a name the archive does not hold.
int32_t intr_mdawrite(run_ctx &ctx, int32_t top);

// The shared steps of the writers that change a stored variable in part:
// finding it, numbers and records in the file's byte order, and the change
// of a payload through the update protocol.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/archive/modify_internal.h"
#include "kernel/base/base.h"

// The status is settled in a fixed order: open failure, name, empty archive, directory, lookup. A
// name that does not fit is reported as too long only for a byte-swapped archive; otherwise it
// goes on and ends as MDA_NOT_FOUND with *k at -1. No return path closes the archive, so that
// stays with the caller.
int archive_open_variable(const matdesc &file, const matdesc &name, archive_file *a, int64_t *k) {
    char wanted[ARCHIVE_NAME_SIZE];
    const int name_status = archive_var_name(name, wanted);
    int status = archive_open(&file, a);
    if (status != MDA_OK)
        return status;
    if (a->swapped && name_status != MDA_OK)
        return MDA_NAME_TOO_LONG;
    if (a->count < 1)
        return MDA_NO_VARIABLES;
    status = archive_load_directory(a, true);
    if (status != MDA_OK)
        return status;
    *k = name_status == MDA_OK ? archive_find(a, wanted) : -1;
    return *k < 0 ? MDA_NOT_FOUND : MDA_OK;
}

// Each write asks archive_change_writable about its exact range first, so a refused range leaves
// the file untouched. A length of zero or less succeeds without asking.
int archive_write_at(archive_file *a, int64_t at, const void *data, int64_t n) {
    if (n <= 0)
        return MDA_OK;
    const int status = archive_change_writable(a, at, n);
    if (status != MDA_OK)
        return status;
    return archive_file_write_at(a->file, at, data, n) ? MDA_OK : MDA_SHORT_WRITE;
}

int archive_write_doubles(archive_file *a, int64_t at, const double *words, int64_t n) {
    if (!a->swapped || n <= 0)
        return archive_write_at(a, at, words, 8 * n);
    // Turned a piece at a time, so that the value itself never changes.
    constexpr int64_t PIECE = 8192;
    // With n = 20000 the pieces are 8192, 8192 and 3616 doubles, the last at byte at + 131072. A
    // failing piece ends the loop with the earlier ones already written.
    auto *buffer = static_cast<double *>(plat_malloc(size_t(8 * std::min(n, PIECE))));
    if (buffer == nullptr)
        return -ERR_NO_MEMORY;
    int status = MDA_OK;
    for (int64_t done = 0; done < n && status == MDA_OK; done += PIECE) {
        const int64_t piece = std::min(n - done, PIECE);
        std::memcpy(buffer, words + done, size_t(8 * piece));
        swap_words8(buffer, piece);
        status = archive_write_at(a, at + 8 * done, buffer, 8 * piece);
    }
    plat_free(buffer);
    return status;
}

void field_buffer::u32(uint32_t v) {
    if (swapped_)
        v = swap_u32(v);
    raw(&v, 4);
}

void field_buffer::u64(uint64_t v) {
    if (swapped_)
        v = swap_u64(v);
    raw(&v, 8);
}

// The bits travel as an integer, so a swapped pattern is never held in a double.
void field_buffer::f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u64(bits);
}

// Appends the bytes in the order given; a caller with a multi-byte number swaps it first, as u32
// and u64 do.
void field_buffer::raw(const void *data, int64_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    bytes.insert(bytes.end(), p, p + n);
}

// Any width other than 4 reads 8 bytes. The copy through memcpy lets the field start at an
// unaligned address.
uint64_t archive_field(const archive_file *a, const uint8_t *at, int64_t width) {
    if (width == 4) {
        uint32_t v;
        std::memcpy(&v, at, 4);
        return a->swapped ? swap_u32(v) : v;
    }
    uint64_t v;
    std::memcpy(&v, at, 8);
    return a->swapped ? swap_u64(v) : v;
}

// A record is an offset followed by a length, each half the record's width. *out is untouched when
// the read fails.
int read_sa_records(archive_file *a, const archive_entry *e, int64_t at, int64_t n, std::vector<sa_record> *out) {
    const int64_t width = record_width(e), field = width / 2;
    std::vector<uint8_t> raw(size_t(n * width));
    const int status = archive_read_at(a, at, raw.data(), n * width);
    if (status != MDA_OK)
        return status;
    out->resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t *r = raw.data() + i * width;
        (*out)[size_t(i)] = {archive_field(a, r, field), archive_field(a, r + field, field)};
    }
    return MDA_OK;
}

int sa_pool_length(const std::vector<sa_record> &records, int64_t room, uint64_t *length) {
    uint64_t at = 0;
    for (const sa_record &r : records) {
        // Records must lie end to end: lengths 3, 1 and 5 need offsets 0, 3 and 4, and give 9. A
        // gap, an overlap or a zero length is refused.
        if (r.offset != at || r.length < 1 || r.length > uint64_t(room))
            return MDA_SHORT_READ;
        at += r.length;
    }
    *length = at;
    // Lengths that fit singly may still pass the room together: 5 and 5 in a room of 8 give 10,
    // which is stored in *length but refused.
    return at <= uint64_t(room) ? MDA_OK : MDA_SHORT_READ;
}

// Records of 8 bytes hold 32-bit offsets and lengths, which bound the pool whatever the version.
int sa_pool_limit(const archive_entry *e, uint64_t bytes) {
    if (record_width(e) == 8)
        return bytes > ARCHIVE_U32_LIMIT ? MDA_POOL_TOO_LARGE : MDA_OK;
    return is_v9(e) && bytes > ARCHIVE_V9_LIMIT ? MDA_TOO_LARGE : MDA_OK;
}

bool string_array_texts(const matdesc *x, std::vector<uint64_t> *lengths, std::vector<char> *pool) {
    lengths->clear();
    pool->clear();
    if (archive_value_empty(x))
        return true;
    const uint64_t n = uint64_t(x->rows) * uint64_t(x->cols);
    // Two words per record must fit before the room is worked out, or the unsigned subtraction
    // below would wrap. Two strings in 6 words leave 16 bytes of characters.
    if (x->rows < 0 || x->cols < 0 || 2 * n > x->words)
        return false;
    const auto *records = reinterpret_cast<const uint64_t *>(x->data);
    const char *chars = reinterpret_cast<const char *>(x->data) + 16 * n;
    const uint64_t room = 8 * (x->words - 2 * n);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t offset = records[2 * i], length = records[2 * i + 1];
        // Comparing with room - offset avoids a sum that could wrap.
        if (length < 1 || offset > room || length > room - offset)
            return false;
        lengths->push_back(length);
        // The length counts the terminator, so one character less is copied and a NUL is always
        // added. The pool comes out packed in record order, even if the source had gaps.
        pool->insert(pool->end(), chars + offset, chars + offset + length - 1);
        pool->push_back('\0');
    }
    return true;
}

int payload_change_begin(archive_file *a, int64_t k, bool in_place, int64_t new_size, archive_plan plan,
                         payload_change *c) {
    const archive_entry &e = a->entries[k];
    c->k = k;
    // Offsets count from the end of the header. With 1000 data bytes, a moved payload of 200
    // starts at 1000 and makes the data 1200; one rewritten in place at 300 leaves it 1000.
    c->offset = in_place ? e.offset : a->data_size;
    c->final_data = std::max(a->data_size, c->offset + new_size);
    const int64_t final_end = a->header_size + c->final_data + a->count * int64_t(sizeof(archive_entry));
    c->length = std::max(final_end, a->file_size);
    // A payload put at the end needs one fresh range and no moves, so the caller's lists count
    // only for a change in place.
    if (!in_place) {
        const int64_t at = a->header_size + c->offset;
        plan.writes.assign(1, archive_range{at, at + new_size});
        plan.moves.clear();
    }
    plan.data_size = c->final_data;
    plan.count = a->count;
    // An entry keeps its bytes when its payload keeps its place and size.
    plan.entries.clear();
    if (!in_place || new_size != e.size)
        plan.entries.push_back(k);
    return archive_change_begin(a, plan);
}

// Call it after the payload is written, with the new_size given to payload_change_begin, since c's
// sizes were worked out from that. The entry in memory is changed before the commit and is not
// restored if the commit fails.
int payload_change_end(archive_file *a, const payload_change &c, int64_t new_size) {
    archive_entry &e = a->entries[c.k];
    e.offset = c.offset;
    e.size = new_size;
    e.large = new_size >= ARCHIVE_LARGE_SIZE ? 1 : 0;
    const int status = archive_change_commit(a, a->entries, a->count, c.final_data, c.length);
    // A file that could not be cut is still a whole archive.
    return status == MDA_CANNOT_CUT ? MDA_OK : status;
}

// Returns 0 or a positive ERR_ code, unlike the negated errors elsewhere here. An empty matrix
// gives one NaN, so success there still yields a number.
int archive_index_numbers(const matdesc &index, std::vector<double> *numbers) {
    numbers->clear();
    if ((index.flags & MD_TARGET_REF) != 0)
        return ERR_TYPE_OR_MISSING_ARGS;
    switch (md_type(index.flags)) {
    case TYPE_SCALAR: numbers->push_back(index.scalar); return 0;
    case TYPE_MATRIX:
        if (archive_value_empty(&index)) {
            numbers->push_back(NAN);
            return 0;
        }
        if (index.cols != 1)
            return ERR_NOT_COLUMN_VECTOR;
        // As an unsigned number a negative row count is huge, so this refuses it too.
        if (uint64_t(index.rows) > index.words)
            return ERR_TYPE_OR_MISSING_ARGS;
        numbers->assign(index.data, index.data + index.rows);
        return 0;
    default: return ERR_TYPE_OR_MISSING_ARGS;
    }
}

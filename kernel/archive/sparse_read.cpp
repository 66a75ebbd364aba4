// Stored sparse matrices: the payload decoders of every payload version in
// either byte order, the type-60 value reader and mdareadsparse.
#include <cstring>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/archive/stored.h"
#include "kernel/base/base.h"
#include "kernel/output/output.h"

// Bounds are tested before any I/O, and the position moves only after the whole block has arrived,
// so a failed read leaves the cursor where it was. A set archive pointer selects archive_read_at;
// otherwise the structure file is sought and read directly.
int stored_cursor::read(void *buffer, int64_t n, int short_status) {
    // Comparing with the remaining distance rather than forming at + n keeps a huge n from
    // overflowing the sum.
    if (n < 0 || n > end - at)
        return short_status;
    if (n == 0)
        return MDA_OK;
    const bool ok = a != nullptr ? archive_read_at(a, at, buffer, n) == MDA_OK
                                 : plat_file_seek(file, at, PLAT_SEEK_SET) && plat_file_read(file, buffer, size_t(n)) == size_t(n);
    if (!ok)
        return short_status;
    at += n;
    return MDA_OK;
}

namespace {

// Bits of the mask that opens a payload. The parts follow in this order, and decode_into ignores
// bits beyond these four.
enum : uint32_t { PART_STORE = 1, PART_ROWS = 2, PART_DIAG = 4, PART_INDEX = 8 };

// The widths of one payload version family, and its byte order.
struct layout {
    bool narrow;  // payload version 7 and below: 32-bit counts and indices
    bool swapped;
    int64_t count_width() const { return narrow ? 4 : 8; }
    int64_t handle_record() const { return narrow ? 64 : 96; }
    int64_t store_record() const { return narrow ? 16 : 32; }
    // Only the first three counts of a row record are used, but the full record must be consumed,
    // or the arrays behind it would be read from the wrong place.
    int64_t row_record(bool complex) const { return narrow ? (complex ? 24 : 20) : (complex ? 48 : 40); }

    uint32_t u32(const uint8_t *p) const {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return swapped ? swap_u32(v) : v;
    }
    // A count at the family's width, widened without sign.
    uint64_t count(const uint8_t *p) const {
        if (narrow)
            return u32(p);
        uint64_t v;
        std::memcpy(&v, p, 8);
        return swapped ? swap_u64(v) : v;
    }
};

// Reads n doubles into place.
int read_doubles(stored_cursor *c, const layout &l, double *into, uint64_t n, int short_status) {
    // Dividing the bytes left, instead of multiplying n, keeps a huge stored count from wrapping:
    // with 20 bytes left, at most 2 doubles pass.
    if (n > uint64_t(c->left()) / 8)
        return short_status;
    const int status = c->read(into, int64_t(8 * n), short_status);
    if (status == MDA_OK && l.swapped)
        swap_words8(into, int64_t(n));
    return status;
}

// Reads n counts of the family's width into 64-bit words.
int read_counts(stored_cursor *c, const layout &l, uint64_t *into, uint64_t n, int short_status) {
    if (n > uint64_t(c->left()) / uint64_t(l.count_width()))
        return short_status;
    if (!l.narrow) {
        const int status = c->read(into, int64_t(8 * n), short_status);
        if (status == MDA_OK && l.swapped)
            swap_words8(into, int64_t(n));
        return status;
    }
    // Narrow words land in the upper half of the block, then widen in
    // place from the front (each wide word ends at or before its narrow one
    // is read).
    auto *bytes = reinterpret_cast<uint8_t *>(into);
    // With n = 3 the block has 24 bytes and the narrow words fill bytes 12 to 23. Word 0 is taken
    // from 12 to 15 and written to 0 to 7, word 1 from 16 to 19 to 8 to 15. The last one overlaps
    // its own source (20 to 23 into 16 to 23), which is why it passes through v first.
    const int status = c->read(bytes + 4 * n, int64_t(4 * n), short_status);
    if (status != MDA_OK)
        return status;
    for (uint64_t k = 0; k < n; ++k) {
        uint32_t v;
        std::memcpy(&v, bytes + 4 * n + 4 * k, 4);
        into[k] = l.swapped ? swap_u32(v) : v;
    }
    return MDA_OK;
}

// Each row is a record followed by its real parts, its imaginary parts when complex, and its
// indices. All these arrays are stored at the row's capacity, not its length, so unused slots are
// read as well.
int read_rows(stored_cursor *c, const layout &l, sparse_matrix *h, bool complex, uint64_t nrows) {
    const int64_t record = l.row_record(complex);
    // Bytes one slot takes across the arrays: 12 for a narrow real row (8 + 4), 24 for a wide
    // complex one (16 + 8).
    const uint64_t per_entry = uint64_t(complex ? 16 : 8) + uint64_t(l.count_width());
    uint8_t buffer[48];
    for (uint64_t i = 0; i < nrows; ++i) {
        int status = c->read(buffer, record, MDA_SHORT_READ);
        if (status != MDA_OK)
            return status;
        const int64_t w = l.count_width();
        const uint64_t dim = l.count(buffer), capacity = l.count(buffer + w), length = l.count(buffer + 2 * w);
        // Refused before spm_restore_row is asked for arrays: with 100 bytes left, a narrow real
        // row can hold at most 100 / 12 = 8 slots.
        if (capacity > uint64_t(c->left()) / per_entry)
            return MDA_SHORT_READ;
        spm_restore_arrays arrays;
        status = spm_restore_row(h, i, dim, capacity, length, &arrays);
        if (status != SPM_OK)
            return -ERR_NO_MEMORY;
        // A row without capacity has no arrays in the payload; the next row's record follows at
        // once.
        if (capacity == 0)
            continue;
        status = read_doubles(c, l, arrays.re, capacity, MDA_SHORT_READ);
        if (status == MDA_OK && complex)
            status = read_doubles(c, l, arrays.im, capacity, MDA_SHORT_READ);
        if (status == MDA_OK)
            status = read_counts(c, l, arrays.indices, capacity, MDA_SHORT_READ);
        if (status != MDA_OK)
            return status;
    }
    return MDA_OK;
}

// Rebuilds the handle part by part in stored order. The handle is passed out as soon as it exists,
// even though later parts may fail, so that decode_sparse_payload can destroy a half-built one.
int decode_into(stored_cursor *c, const layout &l, bool complex, sparse_matrix **out) {
    // Sized for the mask and the wide handle record; a narrow payload fills only 4 + 64 bytes.
    uint8_t head[4 + 96];
    int status = c->read(head, 4 + l.handle_record(), MDA_SHORT_READ);
    if (status != MDA_OK)
        return status;
    const uint32_t mask = l.u32(head);
    const uint8_t *r = head + 4;
    spm_restore_record record{};
    record.state = l.u32(r);
    // Seven words, or rather the six at offsets 4 to 24, are packed into one flag word. Each is
    // masked to its field's width, so an oversized stored value cannot spill into a neighbouring
    // field. The word at offset 28 is not used; the counts start at 32 in both families.
    record.flags = (l.u32(r + 4) & 1) | (l.u32(r + 8) & 1) << 1 | (l.u32(r + 12) & 1) << 2 |
                   (l.u32(r + 16) & 7) << SPM_KIND_SHIFT | (l.u32(r + 20) & 1) << 6 | (l.u32(r + 24) & 7) << 7;
    const int64_t w = l.count_width();
    record.rows = l.count(r + 32);
    record.cols = l.count(r + 32 + w);
    for (int k = 0; k < 4; ++k)
        record.reserved[k] = l.count(r + 32 + (2 + k) * w);
    record.diag_len = l.count(r + 32 + 6 * w);
    record.diag_nonzeros = l.count(r + 32 + 7 * w);
    // The rows are laid out by the caller's flag; a handle that says
    // otherwise would be read with the other row form later.
    if (((record.flags & SPM_FLAG_COMPLEX) != 0) != complex)
        return MDA_SHORT_READ;
    sparse_matrix *h = spm_restore_new(&record);
    if (h == nullptr)
        return -ERR_NO_MEMORY;
    *out = h;

    // The rows bit alone also implies a store record, since the row records come behind it.
    if (mask & (PART_STORE | PART_ROWS)) {
        uint8_t store[32];
        status = c->read(store, l.store_record(), MDA_SHORT_READ);
        if (status != MDA_OK)
            return status;
        const uint64_t nrows = l.count(store);
        // The store is the handle's: its rows and their width. A row store
        // without its row array can only be one of no rows.
        if (nrows != record.rows || l.count(store + w) != record.cols || ((mask & PART_ROWS) == 0 && nrows != 0))
            return MDA_SHORT_READ;
        // Bounds the row count by the bytes left before the store is allocated for it.
        if (nrows > uint64_t(c->left()) / uint64_t(l.row_record(complex)) && (mask & PART_ROWS) != 0)
            return MDA_SHORT_READ;
        if (spm_restore_store(h, nrows, l.count(store + w), l.count(store + 2 * w), (mask & PART_ROWS) != 0) != SPM_OK)
            return -ERR_NO_MEMORY;
        if (mask & PART_ROWS) {
            status = read_rows(c, l, h, complex, nrows);
            if (status != MDA_OK)
                return status;
        }
    } else {
        // No row store is stored only for a matrix of no rows: it gets the
        // store of no rows that the library gives such a matrix.
        if (record.rows != 0)
            return MDA_SHORT_READ;
        if (spm_restore_store(h, 0, record.cols, 0, false) != SPM_OK)
            return -ERR_NO_MEMORY;
    }
    // The number of doubles comes from the restored handle, not from the payload, so the handle
    // and store must be in place first. From here on, a cut is reported as MDA_SHORT_PART.
    if (mask & PART_DIAG) {
        const uint64_t n = spm_restore_diag_doubles(h);
        if (n > uint64_t(c->left()) / 8)
            return MDA_SHORT_PART;
        if (n > 0) {
            double *diag = spm_restore_diag(h, n);
            if (diag == nullptr)
                return -ERR_NO_MEMORY;
            status = read_doubles(c, l, diag, n, MDA_SHORT_PART);
            if (status != MDA_OK)
                return status;
        }
    }
    if (mask & PART_INDEX) {
        // A coarse bound in bytes: it limits the allocation and keeps the + 1 below from wrapping.
        // The exact test, at the count width, is made in read_counts.
        if (record.rows >= uint64_t(c->left()) || record.cols >= uint64_t(c->left()))
            return MDA_SHORT_PART;
        uint64_t *row_words, *col_words;
        if (!spm_restore_aux(h, record.rows + 1, record.cols + 1, &row_words, &col_words))
            return -ERR_NO_MEMORY;
        status = read_counts(c, l, row_words, record.rows + 1, MDA_SHORT_PART);
        if (status == MDA_OK)
            status = read_counts(c, l, col_words, record.cols + 1, MDA_SHORT_PART);
        if (status != MDA_OK)
            return status;
    }
    // Checked last, when all parts are in place; a failure counts as a short read although nothing
    // was cut.
    return spm_restore_check(h) == SPM_OK ? MDA_OK : MDA_SHORT_READ;
}

}  // namespace

int decode_sparse_payload(stored_cursor *c, uint32_t version, bool complex, int64_t rows, int64_t cols,
                          sparse_matrix **out) {
    *out = nullptr;
    // Only an archive carries a byte-order mark here; a cursor on a structure file is read
    // unswapped.
    const layout l{version < 8, c->a != nullptr && c->a->swapped};
    sparse_matrix *h = nullptr;
    int status = decode_into(c, l, complex, &h);
    // The value's shape is the handle's: both must agree, and fit the
    // engine's extents.
    if (status == MDA_OK && (rows < 0 || cols < 0 || rows >= ARCHIVE_EXTENT_LIMIT || cols >= ARCHIVE_EXTENT_LIMIT ||
                             h->rows != uint64_t(rows) || h->cols != uint64_t(cols)))
        status = MDA_SHORT_READ;
    // All failures after the cursor is set up meet here, so the partial handle is released in one
    // place and *out stays null.
    if (status != MDA_OK) {
        spm_destroy(h);
        return status;
    }
    *out = h;
    return MDA_OK;
}

// The value is built completely in a local before the target is touched, which is what keeps the
// target unchanged on failure.
int read_sparse_value(archive_file *a, const archive_entry *entry, matdesc *target, uint32_t state) {
    int status = archive_check_entry(a, entry);
    if (status != MDA_OK)
        return status;
    matdesc value{};
    if (entry->size == 0) {
        if (sparse_value_make_empty(&value) != 0)
            return -ERR_NO_MEMORY;
    } else {
        // The cursor spans just this entry: with offset 100 and size 40 it runs from header_size +
        // 100 to header_size + 140, so a bad count cannot read into the next payload.
        stored_cursor c{a, nullptr, a->header_size + entry->offset, a->header_size + entry->offset + entry->size};
        sparse_matrix *h = nullptr;
        status = decode_sparse_payload(&c, uint32_t(entry->version), (entry->complex_or_defs & 1) != 0, entry->rows,
                                       entry->cols, &h);
        if (status != MDA_OK)
            return status;
        value = sparse_value_of(h);
    }
    // Data in another storage state, or reached through a target reference, is not released here;
    // the descriptor is merely overwritten.
    if (md_state(target->flags) == state && (target->flags & MD_TARGET_REF) == 0)
        value_block_free(target);
    value.flags = (value.flags & ~MD_STATE_MASK) | (state << MD_STATE_SHIFT);
    *target = value;
    return MDA_OK;
}

namespace {

// The 1x1 sparse matrix whose one element is the status's error-code value.
int32_t sparse_status_result(run_ctx &ctx, int32_t top, archive_file *a, int status) {
    // The operands are released only once the result matrix is complete, so the error exits leave
    // them on the stack for raise_runtime_error. The result takes the lower slot, and the stack
    // shrinks by one.
    archive_close(a);
    double code;
    make_error_value(&code, uint32_t(status));
    sparse_matrix *h = spm_create(1, 1);
    if (h == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    int library = spm_insert_entry(h, code, 0, 0);
    if (library == SPM_OK)
        library = spm_finish(h);
    if (library != SPM_OK) {
        spm_destroy(h);
        return raise_runtime_error(ctx.stack, top, sparse_error_to_engine(library));
    }
    release_temporary(&ctx.stack[top]);
    ctx.stack[top] = matdesc{};
    release_temporary(&ctx.stack[top - 1]);
    ctx.stack[top - 1] = sparse_value_of(h);
    return top - 1;
}

}  // namespace

// Statuses split three ways: -1 means an error was already raised, positive ones become a sparse
// error value, and zero or other negative ones go to archive_read_finish.
int32_t intr_mdareadsparse(run_ctx &ctx, int32_t top) {
    int32_t raised = 0;
    archive_file a;
    const archive_entry *entry = nullptr;
    int status = archive_name_query(ctx, top, &a, &entry, &raised);
    if (status == -1)
        return raised;
    if (status == MDA_OK && entry->type != ARCHIVE_SPARSE)
        status = -ERR_TYPE_MISMATCH;
    // The result replaces the lower operand in its own slot; a temporary there is freed by
    // read_sparse_value, and only after the read has succeeded.
    if (status == MDA_OK)
        status = read_sparse_value(&a, entry, &ctx.stack[top - 1], STATE_TEMP);
    // A cut diagonal, for example, gives MDA_SHORT_PART, and the caller receives a 1x1 sparse
    // matrix holding error code 3.
    if (status > 0)
        return sparse_status_result(ctx, top, &a, status);
    return archive_read_finish(ctx, top, 2, &a, status);
}

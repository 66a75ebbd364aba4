// mdaappend: a stored variable extended without rewriting the rest of the
// archive: rows added below a matrix, string array or sparse matrix,
// elements along an N-dimensional array's first dimension, characters at
// the end of a string. The last variable grows in place; any other is
// written anew behind the data area, its old payload left as unused space.
// A name the archive does not hold is stored as mdawrite stores it. Every
// change goes through the update protocol: growing in place, the undo
// record keeps the bytes the new ones cover, and the blocks that move over
// themselves go through its moves.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/archive/modify_internal.h"
#include "kernel/base/base.h"

namespace {

bool is_last(const archive_file *a, const archive_entry &e) { return e.offset + e.size == a->data_size; }

// The parts of a value's numbers: real, then imaginary.
struct parts {
    const double *re = nullptr;
    const double *im = nullptr;
    int64_t n = 0;  // numbers in each part
};

// A matrix or N-dimensional array payload of `lead` header bytes (the
// dimension vector) and cf parts grows by n numbers in each part: every
// stored part goes to its new place (in place the last first, each over
// room the growth makes), then the header and the new numbers are written.
// A matrix's entry gains `rows` once the payload stands.
int append_numbers(archive_file *a, int64_t k, int64_t lead, const void *header, const parts &x, int64_t cf,
                   int64_t rows) {
    archive_entry &e = a->entries[k];
    const int64_t part = (e.size - lead) / cf, added = 8 * x.n;
    const int64_t new_size = e.size + cf * added;
    const bool in_place = is_last(a, e);
    const int64_t p = a->header_size + e.offset;
    archive_plan plan;
    if (in_place) {
        // The last part moves first, over room the growth makes.
        for (int64_t j = cf - 1; j >= 1 && part > 0; --j)
            plan.moves.push_back({p + lead + j * part, p + lead + j * (part + added), part, false});
        plan.writes.push_back({p, p + lead});
        for (int64_t j = 0; j < cf; ++j) {
            const int64_t at = p + lead + j * (part + added) + part;
            plan.writes.push_back({at, at + added});
        }
    }
    payload_change change;
    int status = payload_change_begin(a, k, in_place, new_size, plan, &change);
    const int64_t q = a->header_size + change.offset;
    if (status == MDA_OK)
        status = archive_block(a);
    for (size_t m = 0; m < plan.moves.size() && status == MDA_OK; ++m)
        status = archive_change_move(a, m);
    for (int64_t j = cf - 1; j >= 0 && status == MDA_OK && !in_place; --j)
        status = move_file_block(a->file, a->block, p + lead + j * part, q + lead + j * (part + added), part);
    if (status == MDA_OK)
        status = archive_write_at(a, q, header, lead);
    for (int64_t j = 0; j < cf && status == MDA_OK; ++j)
        status = archive_write_doubles(a, q + lead + j * (part + added) + part, j == 0 ? x.re : x.im, x.n);
    if (status != MDA_OK)
        return status;
    e.rows += rows;
    return payload_change_end(a, change, new_size);
}

int complex_status(bool value_complex, const archive_entry &e) {
    if (value_complex == (complex_factor(&e) == 2))
        return MDA_OK;
    return value_complex ? MDA_COMPLEX_INTO_REAL : MDA_REAL_INTO_COMPLEX;
}

int append_matrix(archive_file *a, const workspace_state *ws, int64_t k, const matdesc *x) {
    archive_entry &e = a->entries[k];
    int status = archive_check_entry(a, &e);
    if (status != MDA_OK)
        return status;
    if (archive_payload_size(ws, x) < 0)
        return MDA_CANNOT_STORE;
    parts values;
    int64_t rows = 1, cols = 1;
    bool complex = false;
    if (md_type(x->flags) == TYPE_SCALAR) {
        values.re = &x->scalar;
    } else if (archive_value_empty(x)) {
        rows = cols = 0;
    } else {
        rows = x->rows, cols = x->cols;
        complex = (x->flags & MD_COMPLEX) != 0;
        values.re = x->data;
        values.im = complex ? x->data + rows * cols : nullptr;
    }
    values.n = rows * cols;
    if (cols != e.cols)
        return MDA_INDEX_COUNT;
    if (values.n == 0)
        return MDA_OK;
    status = complex_status(complex, e);
    if (status != MDA_OK)
        return status;
    if (e.rows + rows >= ARCHIVE_EXTENT_LIMIT)
        return MDA_CANNOT_STORE;
    return append_numbers(a, k, 0, nullptr, values, complex_factor(&e), rows);
}

int append_array(archive_file *a, const workspace_state *ws, int64_t k, const matdesc *x) {
    archive_entry &e = a->entries[k];
    int status = archive_check_entry(a, &e);
    if (status != MDA_OK)
        return status;
    if (archive_payload_size(ws, x) < 0)
        return MDA_CANNOT_STORE;
    if (archive_value_empty(x))
        return e.size == 0 ? MDA_OK : MDA_INDEX_COUNT;
    const int64_t dims = x->rows;
    if (e.size == 0 || dims != e.dims)
        return MDA_INDEX_COUNT;
    const bool complex = (x->flags & MD_COMPLEX) != 0;
    status = complex_status(complex, e);
    if (status != MDA_OK)
        return status;
    std::vector<double> stored(static_cast<size_t>(dims));
    status = archive_read_at(a, a->header_size + e.offset, stored.data(), 8 * dims);
    if (status != MDA_OK)
        return status;
    if (a->swapped)
        swap_words8(stored.data(), dims);
    if (!archive_orders_match(stored.data(), dims, archive_array_elements(&e)))
        return MDA_SHORT_READ;
    // A NaN never equals, so such a dimension never fits.
    for (int64_t d = 1; d < dims; ++d)
        if (!(stored[size_t(d)] == x->data[d]))
            return MDA_INDEX_COUNT;
    parts values;
    values.n = 1;
    for (int64_t d = 0; d < dims; ++d)
        values.n *= int64_t(x->data[d]);
    values.re = x->data + dims;
    values.im = complex ? values.re + values.n : nullptr;
    stored[0] = double(int64_t(stored[0]) + int64_t(x->data[0]));
    if (!(stored[0] < double(ARCHIVE_EXTENT_LIMIT)))
        return MDA_CANNOT_STORE;
    if (values.n == 0)
        return MDA_OK;
    if (a->swapped)
        swap_words8(stored.data(), dims);
    return append_numbers(a, k, 8 * dims, stored.data(), values, complex_factor(&e), 0);
}

int append_string(archive_file *a, int64_t k, const matdesc *x) {
    archive_entry &e = a->entries[k];
    int status = archive_check_entry(a, &e);
    if (status != MDA_OK)
        return status;
    // A stored string without text (cols 0) is the empty text.
    const int64_t stored = e.size == 0 || e.cols < 1 ? 0 : e.cols - 1;
    const int64_t added = int64_t(archive_text_length(x));
    if (added == 0)
        return MDA_OK;
    const int64_t cols = stored + added + 1, new_size = pad8(cols);
    if (cols >= ARCHIVE_EXTENT_LIMIT)
        return MDA_CANNOT_STORE;
    std::vector<char> text(size_t(new_size - stored), '\0');
    std::memcpy(text.data(), x->data, size_t(added));
    const bool in_place = is_last(a, e);
    const int64_t p = a->header_size + e.offset;
    archive_plan plan;
    plan.writes.push_back({p + stored, p + new_size});
    payload_change change;
    status = payload_change_begin(a, k, in_place, new_size, plan, &change);
    const int64_t q = a->header_size + change.offset;
    if (status == MDA_OK)
        status = archive_block(a);
    if (status == MDA_OK && !in_place)
        status = move_file_block(a->file, a->block, p, q, stored);
    if (status == MDA_OK)
        status = archive_write_at(a, q + stored, text.data(), int64_t(text.size()));
    if (status != MDA_OK)
        return status;
    e.cols = cols;
    return payload_change_end(a, change, new_size);
}

int append_string_array(archive_file *a, int64_t k, const matdesc *x) {
    archive_entry &e = a->entries[k];
    int status = archive_check_entry(a, &e);
    if (status != MDA_OK)
        return status;
    std::vector<uint64_t> lengths;
    std::vector<char> chars;
    if (!string_array_texts(x, &lengths, &chars))
        return MDA_CANNOT_STORE;
    const int64_t x_rows = lengths.empty() ? 0 : x->rows, x_cols = lengths.empty() ? e.cols : x->cols;
    if (x_cols != e.cols)
        return MDA_INDEX_COUNT;
    if (lengths.empty())
        return MDA_OK;
    const int64_t stored = e.size == 0 ? 0 : e.rows * e.cols, width = record_width(&e);
    if (is_v9(&e) && uint64_t(stored) * 16 > ARCHIVE_V9_LIMIT)
        return MDA_TOO_LARGE;
    const int64_t p = a->header_size + e.offset;
    std::vector<sa_record> records;
    status = read_sa_records(a, &e, p, stored, &records);
    uint64_t pool = 0;
    if (status == MDA_OK)
        status = sa_pool_length(records, e.size - stored * width, &pool);
    if (status == MDA_OK)
        status = sa_pool_limit(&e, pool + chars.size());
    if (status != MDA_OK)
        return status;
    if (e.rows + x_rows >= ARCHIVE_EXTENT_LIMIT)
        return MDA_CANNOT_STORE;
    field_buffer table(a->swapped);
    uint64_t next = pool;
    for (uint64_t length : lengths) {
        table.field(next, width / 2), table.field(length, width / 2);
        next += length;
    }
    const int64_t added = int64_t(lengths.size());
    const int64_t pool_at = (stored + added) * width;
    const int64_t new_size = pool_at + pad8(int64_t(next));
    chars.resize(size_t(new_size - pool_at) - size_t(pool), '\0');  // the padding
    const bool in_place = is_last(a, e);
    archive_plan plan;
    if (in_place) {
        // The pool moves towards the end over itself; the records stay.
        if (pool > 0)
            plan.moves.push_back({p + stored * width, p + pool_at, int64_t(pool), false});
        plan.writes = {{p + stored * width, p + pool_at}, {p + pool_at + int64_t(pool), p + new_size}};
    }
    payload_change change;
    status = payload_change_begin(a, k, in_place, new_size, plan, &change);
    const int64_t q = a->header_size + change.offset;
    if (status == MDA_OK)
        status = archive_block(a);
    if (status == MDA_OK && !plan.moves.empty())
        status = archive_change_move(a, 0);
    if (status == MDA_OK && !in_place)
        status = move_file_block(a->file, a->block, p + stored * width, q + pool_at, int64_t(pool));
    if (status == MDA_OK && !in_place)
        status = move_file_block(a->file, a->block, p, q, stored * width);
    if (status == MDA_OK)
        status = table.write(a, q + stored * width);
    if (status == MDA_OK)
        status = archive_write_at(a, q + pool_at + int64_t(pool), chars.data(), int64_t(chars.size()));
    if (status != MDA_OK)
        return status;
    e.rows += x_rows;
    return payload_change_end(a, change, new_size);
}

// Sparse payloads: fields 32 bits wide below payload version 8, 64 from 8
// on. The head is the part mask, the handle record (eight 32-bit words,
// then rows, cols, four reserved words, min(rows, cols) and the diagonal's
// count) and the row store record (rows, row length, total entries, a
// pointer slot).
constexpr uint32_t SPARSE_STORE_ONLY = 1, SPARSE_WITH_ROWS = 2;

// One row record and its arrays; a row without entries when v is null.
template <typename Row>
void put_row(field_buffer &out, const Row *v, uint64_t cols, int64_t w, bool complex) {
    const uint64_t capacity = v != nullptr ? v->capacity : 0;
    out.field(cols, w), out.field(capacity, w), out.field(v != nullptr ? v->length : 0, w);
    out.zeros(w * (complex ? 3 : 2));
    if (capacity == 0)
        return;
    if constexpr (std::is_same_v<Row, spvec_z>) {
        for (uint64_t j = 0; j < capacity; ++j)
            out.f64(v->re[j]);
        for (uint64_t j = 0; j < capacity; ++j)
            out.f64(v->im[j]);
    } else {
        for (uint64_t j = 0; j < capacity; ++j)
            out.f64(v->values[j]);
    }
    for (uint64_t j = 0; j < capacity; ++j)
        out.field(v->indices[j], w);
}

void put_rows(field_buffer &out, const sparse_matrix *h, uint64_t blank, int64_t w) {
    const bool complex = spm_is_complex(h);
    for (uint64_t i = 0; i < blank; ++i)
        complex ? put_row<spvec_z>(out, nullptr, h->cols, w, true) : put_row<spvec>(out, nullptr, h->cols, w, false);
    const spm_rows *store = h->row_store;
    if (store->vectors == nullptr)
        return;
    for (uint64_t i = 0; i < store->nrows; ++i)
        complex ? put_row(out, spm_row_z(store, i), h->cols, w, true)
                : put_row(out, spm_row(store, i), h->cols, w, false);
}

int append_sparse(archive_file *a, int64_t k, const matdesc *x) {
    archive_entry &e = a->entries[k];
    // A value flagged empty has no handle; one without a row store has no
    // rows to add.
    if ((x->flags & MD_EMPTY) != 0 || x->data == nullptr)
        return MDA_CANNOT_STORE;
    const sparse_matrix *h = sparse_handle(x);
    if (h->row_store == nullptr || h->row_store->nrows != h->rows)
        return MDA_CANNOT_STORE;
    const int64_t w = e.version >= 8 ? 8 : 4;
    const int64_t handle_at = 4, words_at = 4 + 32, store_at = words_at + 8 * w, head = store_at + 4 * w;
    if (e.size < head || e.offset > a->data_size - e.size)
        return MDA_SHORT_READ;
    std::vector<uint8_t> bytes(static_cast<size_t>(head));
    int status = archive_read_at(a, a->header_size + e.offset, bytes.data(), head);
    if (status != MDA_OK)
        return status;
    const uint32_t mask = uint32_t(archive_field(a, bytes.data(), 4));
    // The diagonal and index arrays would lie behind the rows.
    if (mask != SPARSE_STORE_ONLY && mask != SPARSE_WITH_ROWS)
        return MDA_CANNOT_STORE;
    if (int64_t(h->cols) != e.cols)
        return MDA_INDEX_COUNT;
    status = complex_status(spm_is_complex(h), e);
    if (status != MDA_OK)
        return status;
    const uint64_t rows = archive_field(a, bytes.data() + words_at, w);
    const uint64_t nrows = archive_field(a, bytes.data() + store_at, w);
    const uint64_t total = archive_field(a, bytes.data() + store_at + 2 * w, w);
    const int64_t stored_rows = e.size - head;
    if (rows != uint64_t(e.rows) || nrows != rows || (mask == SPARSE_STORE_ONLY && stored_rows != 0))
        return MDA_SHORT_READ;
    const uint64_t new_rows = rows + h->rows, new_total = total + h->row_store->total;
    const uint64_t limit = w == 4 ? ARCHIVE_U32_LIMIT : uint64_t(INT64_MAX);
    if (new_rows >= uint64_t(ARCHIVE_EXTENT_LIMIT) || new_total > limit)
        return MDA_CANNOT_STORE;
    // Rows written once the payload has its rows: stored rows that had no
    // records get empty ones, and so do the value's when it has none.
    const uint32_t new_mask =
        mask == SPARSE_WITH_ROWS || h->row_store->vectors != nullptr ? SPARSE_WITH_ROWS : SPARSE_STORE_ONLY;
    field_buffer added(a->swapped);
    if (new_mask == SPARSE_WITH_ROWS) {
        put_rows(added, h, mask == SPARSE_STORE_ONLY ? rows : 0, w);
        if (h->row_store->vectors == nullptr)
            for (uint64_t i = 0; i < h->rows; ++i)
                spm_is_complex(h) ? put_row<spvec_z>(added, nullptr, h->cols, w, true)
                                  : put_row<spvec>(added, nullptr, h->cols, w, false);
    }
    field_buffer fields(a->swapped);
    fields.u32(new_mask);
    fields.raw(bytes.data() + handle_at, words_at - handle_at);
    fields.field(new_rows, w);
    fields.raw(bytes.data() + words_at + w, 5 * w);  // cols and the reserved words
    fields.field(std::min<uint64_t>(new_rows, h->cols), w);
    fields.raw(bytes.data() + words_at + 7 * w, w);
    fields.field(new_rows, w);
    fields.raw(bytes.data() + store_at + w, w);
    fields.field(new_total, w);
    fields.raw(bytes.data() + store_at + 3 * w, w);

    const int64_t new_size = e.size + added.size();
    const bool in_place = is_last(a, e);
    const int64_t p = a->header_size + e.offset;
    archive_plan plan;
    plan.writes = {{p, p + head}, {p + head + stored_rows, p + new_size}};
    payload_change change;
    status = payload_change_begin(a, k, in_place, new_size, plan, &change);
    const int64_t q = a->header_size + change.offset;
    if (status == MDA_OK)
        status = archive_block(a);
    if (status == MDA_OK && !in_place)
        status = move_file_block(a->file, a->block, p + head, q + head, stored_rows);
    if (status == MDA_OK)
        status = fields.write(a, q);
    if (status == MDA_OK)
        status = added.write(a, q + head + stored_rows);
    if (status != MDA_OK)
        return status;
    e.rows = int64_t(new_rows);
    return payload_change_end(a, change, new_size);
}

}  // namespace

int32_t intr_mdaappend(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 3) || (ctx.stack[top - 2].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!archive_is_string(ctx.stack[top - 2]) || !archive_is_string(ctx.stack[top]))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    archive_file a;
    int64_t k = -1;
    int status = archive_open_variable(ctx.stack[top - 2], ctx.stack[top], &a, &k);
    if (status == MDA_NO_VARIABLES || status == MDA_NOT_FOUND) {
        // A new name is stored as mdawrite stores it.
        archive_close(&a);
        return intr_mdawrite(ctx, top);
    }
    const matdesc *x = &ctx.stack[top - 1];
    const uint32_t kind = (x->flags & MD_TARGET_REF) != 0 ? 0u : md_type(x->flags);
    if (status == MDA_OK) {
        switch (a.entries[k].type) {
        case ARCHIVE_MATRIX:
            status = kind == TYPE_SCALAR || kind == TYPE_MATRIX ? append_matrix(&a, ctx.ws, k, x) : MDA_CANNOT_STORE;
            break;
        case ARCHIVE_ARRAY: status = kind == TYPE_ARRAY ? append_array(&a, ctx.ws, k, x) : MDA_CANNOT_STORE; break;
        case ARCHIVE_STRING: status = kind == TYPE_STRING ? append_string(&a, k, x) : MDA_CANNOT_STORE; break;
        case ARCHIVE_STRING_ARRAY:
            status = kind == TYPE_STRING_ARRAY ? append_string_array(&a, k, x) : MDA_CANNOT_STORE;
            break;
        case ARCHIVE_SPARSE: status = kind == TYPE_SPARSE ? append_sparse(&a, k, x) : MDA_CANNOT_STORE; break;
        default: status = MDA_CANNOT_STORE; break;
        }
    }
    return archive_finish(ctx, top, 3, &a, status);
}

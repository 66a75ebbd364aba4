// mdawritesome: a run of elements of a stored variable replaced by the
// elements of a value, from a 1-based position, without reading or
// rewriting the rest. Matrices, N-dimensional arrays and strings change in
// place; a string array whose new strings are longer than the ones they
// replace moves behind the data area. Every change goes through the update
// protocol, whose undo record keeps only the bytes the change alters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/archive/modify_internal.h"
#include "kernel/base/base.h"

namespace {

// The numbers of a scalar, matrix or N-dimensional array value.
struct numeric_view {
    const double *re = nullptr;
    const double *im = nullptr;
    int64_t n = 0;
    bool complex = false;
};

bool numeric_of(const workspace_state *ws, const matdesc *x, numeric_view *v) {
    const uint32_t type = md_type(x->flags);
    if (type != TYPE_SCALAR && type != TYPE_MATRIX && type != TYPE_ARRAY)
        return false;
    // The payload size checks that the value's block holds its elements.
    if (archive_payload_size(ws, x) < 0)
        return false;
    if (type == TYPE_SCALAR) {
        v->re = &x->scalar;
        v->n = 1;
        return true;
    }
    if (archive_value_empty(x))
        return true;
    v->complex = (x->flags & MD_COMPLEX) != 0;
    int64_t lead = 0;
    if (type == TYPE_MATRIX) {
        v->n = x->rows * x->cols;
    } else {
        lead = x->rows;
        v->n = 1;
        for (int64_t d = 0; d < lead; ++d)
            v->n *= int64_t(x->data[d]);
    }
    v->re = x->data + lead;
    v->im = v->complex ? v->re + v->n : nullptr;
    return true;
}

// The 1-based position of a matrix or string array: one number as it is,
// two or more as (row, column) over the stored columns.
double position_of(const std::vector<double> &index, int64_t cols) {
    if (index.size() == 1)
        return std::trunc(index[0]);
    return std::trunc((index[0] - 1) * double(cols) + index[1]);
}

// Writes the runs (byte offsets in the payload) over the stored ones and
// commits.
int overwrite(archive_file *a, int64_t k,
              const std::vector<std::pair<int64_t, std::pair<const double *, int64_t>>> &runs) {
    payload_change change;
    const int64_t size = a->entries[k].size;
    const int64_t p = a->header_size + a->entries[k].offset;
    archive_plan plan;
    for (const auto &[at, words] : runs)
        plan.writes.push_back({p + at, p + at + 8 * words.second});
    int status = payload_change_begin(a, k, true, size, plan, &change);
    for (const auto &[at, words] : runs)
        if (status == MDA_OK)
            status = archive_write_doubles(a, p + at, words.first, words.second);
    return status == MDA_OK ? payload_change_end(a, change, size) : status;
}

int write_some_numeric(archive_file *a, const workspace_state *ws, int64_t k, const matdesc *x,
                       const std::vector<double> &index) {
    const archive_entry &e = a->entries[k];
    numeric_view v;
    if (!numeric_of(ws, x, &v))
        return MDA_CANNOT_STORE;
    int status = archive_check_entry(a, &e);
    if (status != MDA_OK)
        return status;
    const int64_t cf = complex_factor(&e);
    int64_t lead = 0, stored = 0;
    double d;
    if (e.type == ARCHIVE_MATRIX) {
        stored = e.size == 0 ? 0 : e.rows * e.cols;
        d = position_of(index, e.cols);
    } else {
        lead = e.size == 0 ? 0 : e.dims;
        stored = e.size == 0 ? 0 : archive_array_elements(&e);
        if (index.size() == 1) {
            d = std::trunc(index[0]);
        } else {
            if (int64_t(index.size()) != e.dims)
                return MDA_INDEX_COUNT;
            if (lead < 1)
                return MDA_OUT_OF_RANGE;
            std::vector<double> dims(static_cast<size_t>(lead));
            status = archive_read_at(a, a->header_size + e.offset, dims.data(), 8 * lead);
            if (status != MDA_OK)
                return status;
            if (a->swapped)
                swap_words8(dims.data(), lead);
            // Rows first, the last index fastest.
            d = std::trunc(index[size_t(lead - 1)]);
            double stride = 1;
            for (int64_t j = lead - 2; j >= 0; --j) {
                stride *= std::trunc(dims[size_t(j + 1)]);
                d += std::trunc(index[size_t(j)] - 1) * stride;
            }
        }
    }
    // A position below 1 would write before the payload.
    if (!(d >= 1) || d - 1 + double(v.n) > double(stored))
        return MDA_OUT_OF_RANGE;
    if (v.complex != (cf == 2))
        return v.complex ? MDA_COMPLEX_INTO_REAL : MDA_REAL_INTO_COMPLEX;
    if (v.n == 0)
        return MDA_OK;
    const int64_t first = lead + int64_t(d) - 1;
    std::vector<std::pair<int64_t, std::pair<const double *, int64_t>>> runs{{8 * first, {v.re, v.n}}};
    if (v.complex)
        runs.push_back({8 * (first + stored), {v.im, v.n}});
    return overwrite(a, k, runs);
}

int write_some_string(archive_file *a, int64_t k, const matdesc *x, const std::vector<double> &index) {
    const archive_entry &e = a->entries[k];
    int status = archive_check_entry(a, &e);
    if (status != MDA_OK)
        return status;
    std::vector<char> text;
    if (md_type(x->flags) == TYPE_STRING) {
        const size_t n = archive_text_length(x);
        text.assign(reinterpret_cast<const char *>(x->data), reinterpret_cast<const char *>(x->data) + n);
    } else {
        std::vector<uint64_t> lengths;
        if (!string_array_texts(x, &lengths, &text))
            return MDA_CANNOT_STORE;
        if (lengths.size() > 1)
            return MDA_OUT_OF_RANGE;
        if (!text.empty())
            text.pop_back();  // the NUL
    }
    const double stored = e.size == 0 || e.cols < 1 ? 0 : double(e.cols - 1);
    const double d = std::trunc(index[0]);
    if (!(d >= 1) || d - 1 + double(text.size()) > stored)
        return MDA_OUT_OF_RANGE;
    if (text.empty())
        return MDA_OK;
    const int64_t at = a->header_size + e.offset + int64_t(d) - 1;
    archive_plan plan;
    plan.writes.push_back({at, at + int64_t(text.size())});
    payload_change change;
    status = payload_change_begin(a, k, true, e.size, plan, &change);
    if (status == MDA_OK)
        status = archive_write_at(a, at, text.data(), int64_t(text.size()));
    return status == MDA_OK ? payload_change_end(a, change, a->entries[k].size) : status;
}

// A stored string array: n elements from position d replaced by the
// strings of x. Equal or shorter strings change the payload in place (a
// shorter pool leaves a gap at its end); longer ones write the whole
// payload anew behind the data area.
int write_some_string_array(archive_file *a, int64_t k, const matdesc *x, const std::vector<double> &index) {
    const archive_entry &e = a->entries[k];
    int status = archive_check_entry(a, &e);
    if (status != MDA_OK)
        return status;
    std::vector<uint64_t> lengths;
    std::vector<char> chars;
    if (md_type(x->flags) == TYPE_STRING_ARRAY) {
        if (!string_array_texts(x, &lengths, &chars))
            return MDA_CANNOT_STORE;
    } else {
        const size_t n = archive_text_length(x);
        chars.assign(reinterpret_cast<const char *>(x->data), reinterpret_cast<const char *>(x->data) + n);
        chars.push_back('\0');
        lengths.push_back(n + 1);
    }
    const int64_t count = e.size == 0 ? 0 : e.rows * e.cols, n = int64_t(lengths.size());
    const double d = position_of(index, e.cols);
    if (!(d >= 1) || d - 1 + double(n) > double(count))
        return MDA_OUT_OF_RANGE;
    if (n == 0)
        return MDA_OK;
    const int64_t first = int64_t(d) - 1, width = record_width(&e);
    if (is_v9(&e) && uint64_t(count) * 16 > ARCHIVE_V9_LIMIT)
        return MDA_TOO_LARGE;
    const int64_t p = a->header_size + e.offset, pool_at = count * width;
    std::vector<sa_record> records;
    status = read_sa_records(a, &e, p, count, &records);
    if (status != MDA_OK)
        return status;
    uint64_t total = 0;
    status = sa_pool_length(records, e.size - pool_at, &total);
    if (status != MDA_OK)
        return status;
    uint64_t h = 0, old = 0, later = 0;
    for (int64_t i = 0; i < count; ++i)
        (i < first ? h : i < first + n ? old : later) += records[size_t(i)].length;
    const uint64_t added = chars.size();
    const uint64_t pool = h + added + later;
    status = sa_pool_limit(&e, pool);
    if (status != MDA_OK)
        return status;
    uint64_t next = h;
    for (int64_t i = first; i < first + n; ++i) {
        records[size_t(i)] = {next, lengths[size_t(i - first)]};
        next += lengths[size_t(i - first)];
    }
    for (int64_t i = first + n; i < count; ++i)
        records[size_t(i)].offset = records[size_t(i)].offset - old + added;
    field_buffer table(a->swapped);
    for (const sa_record &r : records)
        table.field(r.offset, width / 2), table.field(r.length, width / 2);

    const int64_t new_size = pool_at + pad8(int64_t(pool));
    const bool in_place = added <= old;
    // In place the strings after the run move towards the start (never over
    // the new ones); a payload that moves is written whole behind the data.
    const int64_t later_from = p + pool_at + int64_t(h + old), later_to = p + pool_at + int64_t(h + added);
    archive_plan plan;
    if (in_place) {
        if (later > 0 && later_to != later_from)
            plan.moves.push_back({later_to, later_from, int64_t(later), true});
        plan.writes = {{p + pool_at + int64_t(h), later_to},
                       {p + pool_at + int64_t(pool), p + new_size},
                       {p, p + pool_at}};
    }
    payload_change change;
    status = payload_change_begin(a, k, in_place, new_size, plan, &change);
    if (status != MDA_OK)
        return status;
    const int64_t q = a->header_size + change.offset;
    status = archive_block(a);
    // The strings after the run first, then the pool's head when the
    // payload moves, the new strings and the records.
    if (status == MDA_OK && !plan.moves.empty())
        status = archive_change_move(a, 0);
    if (status == MDA_OK && !in_place)
        status = move_file_block(a->file, a->block, later_from, q + pool_at + int64_t(h + added), int64_t(later));
    if (status == MDA_OK && !in_place)
        status = move_file_block(a->file, a->block, p + pool_at, q + pool_at, int64_t(h));
    if (status == MDA_OK)
        status = archive_write_at(a, q + pool_at + int64_t(h), chars.data(), int64_t(added));
    if (status == MDA_OK) {
        const uint8_t zeros[8] = {};
        status = archive_write_at(a, q + pool_at + int64_t(pool), zeros, pad8(int64_t(pool)) - int64_t(pool));
    }
    if (status == MDA_OK)
        status = table.write(a, q);
    return status == MDA_OK ? payload_change_end(a, change, new_size) : status;
}

}  // namespace

int32_t intr_mdawritesome(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 4) || (ctx.stack[top - 3].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!archive_is_string(ctx.stack[top - 3]) || !archive_is_string(ctx.stack[top - 1]))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    std::vector<double> index;
    const int error = archive_index_numbers(ctx.stack[top], &index);
    if (error != 0)
        return raise_runtime_error(ctx.stack, top, error);
    archive_file a;
    int64_t k = -1;
    int status = archive_open_variable(ctx.stack[top - 3], ctx.stack[top - 1], &a, &k);
    const matdesc *x = &ctx.stack[top - 2];
    if (status == MDA_OK) {
        const uint32_t kind = md_type(x->flags);
        switch (a.entries[k].type) {
        case ARCHIVE_MATRIX:
        case ARCHIVE_ARRAY: status = write_some_numeric(&a, ctx.ws, k, x, index); break;
        case ARCHIVE_STRING:
            if (index.size() != 1) {
                archive_close(&a);
                return raise_runtime_error(ctx.stack, top, ERR_NOT_SCALAR);
            }
            status = (kind == TYPE_STRING || kind == TYPE_STRING_ARRAY) && (x->flags & MD_TARGET_REF) == 0
                         ? write_some_string(&a, k, x, index)
                         : MDA_CANNOT_STORE;
            break;
        case ARCHIVE_STRING_ARRAY:
            status = (kind == TYPE_STRING || kind == TYPE_STRING_ARRAY) && (x->flags & MD_TARGET_REF) == 0
                         ? write_some_string_array(&a, k, x, index)
                         : MDA_CANNOT_STORE;
            break;
        default: status = MDA_CANNOT_STORE; break;
        }
    }
    return archive_finish(ctx, top, 4, &a, status);
}

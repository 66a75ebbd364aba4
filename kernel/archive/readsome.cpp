// mdareadsome: a run of consecutive elements of a stored matrix,
// N-dimensional array, string or string array, read without the rest of
// its payload and shaped as the program asks. Every index and order number
// is checked before anything of the payload is read, so a run can never
// start before the payload or wrap around.
#include <cmath>
#include <cstring>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/base/base.h"

namespace {

// The numbers of an index or orders operand.
struct numbers {
    const double *v = nullptr;
    int64_t n = 0;
    double one = 0;
};

// 0, or the error to raise for the operand.
int operand_numbers(const matdesc &e, bool orders, numbers *out) {
    if ((e.flags & MD_TARGET_REF) != 0)
        return orders ? ERR_BAD_EXPRESSION : ERR_TYPE_OR_MISSING_ARGS;
    if (md_type(e.flags) == TYPE_SCALAR) {
        out->one = e.scalar;
        out->v = &out->one;
        out->n = 1;
        return 0;
    }
    if (md_type(e.flags) != TYPE_MATRIX)
        return ERR_TYPE_OR_MISSING_ARGS;
    if (e.cols > 1)
        return ERR_NOT_COLUMN_VECTOR;
    if (e.data == nullptr || e.rows < 1 || uint64_t(e.rows) > e.words) {
        out->one = NAN;  // no numbers: no test passes
        out->v = &out->one;
        out->n = 1;
        return 0;
    }
    out->v = e.data;
    out->n = e.rows;
    return 0;
}

// A number truncated toward zero that is at least 1 and well inside 64 bits.
bool whole(double x, int64_t *out) {
    if (!(x >= 1 && x < 4e18))
        return false;
    *out = int64_t(x);
    return true;
}

// The run asked for: its element count and the result's shape.
struct request {
    int64_t count = 0;
    int64_t rows = 0, cols = 0;
    bool array = false;  // three or more orders of a numeric value
};

// Count and shape from the orders (strings take the first two at most).
int shape_of(const numbers &orders, bool strings, request *r) {
    int64_t first, second = 1;
    if (!whole(orders.v[0], &first))
        return MDA_OUT_OF_RANGE;
    if (orders.n >= 2 && !whole(orders.v[1], &second))
        return MDA_OUT_OF_RANGE;
    r->rows = first;
    r->cols = second;
    if (__builtin_mul_overflow(first, second, &r->count))
        return MDA_OUT_OF_RANGE;
    if (strings || orders.n < 3)
        return MDA_OK;
    r->array = true;
    for (int64_t k = 2; k < orders.n; ++k) {
        int64_t o;
        if (!whole(orders.v[k], &o) || __builtin_mul_overflow(r->count, o, &r->count))
            return MDA_OUT_OF_RANGE;
    }
    return MDA_OK;
}

// The start g of a matrix or string array: one index number is a position
// in row order, two are a row and a column (in floating point, as the
// program gives them).
int start_of(const numbers &index, int64_t stored_cols, int64_t *g) {
    if (index.n == 1)
        return whole(index.v[0], g) ? MDA_OK : MDA_OUT_OF_RANGE;
    int64_t unused;
    if (!whole(index.v[0], &unused) || !whole(index.v[1], &unused))
        return MDA_OUT_OF_RANGE;
    return whole((index.v[0] - 1) * double(stored_cols) + index.v[1], g) ? MDA_OK : MDA_OUT_OF_RANGE;
}

// The start d of an N-dimensional array addressed by one number per order;
// the stored orders are read, and checked against the element count.
int array_start(archive_file *a, const archive_entry *e, const numbers &index, int64_t elements, int64_t *d) {
    if (index.n == 1)
        return whole(index.v[0], d) ? MDA_OK : MDA_OUT_OF_RANGE;
    if (index.n != e->dims)
        return MDA_INDEX_COUNT;
    for (int64_t k = 0; k < index.n; ++k)
        if (!whole(index.v[k], d))
            return MDA_OUT_OF_RANGE;
    auto *orders = static_cast<double *>(plat_malloc(size_t(e->dims) * 8));
    if (orders == nullptr)
        return -ERR_NO_MEMORY;
    int status = archive_read_at(a, a->header_size + e->offset, orders, 8 * int64_t(e->dims));
    if (status == MDA_OK && a->swapped)
        swap_words8(orders, e->dims);
    if (status == MDA_OK && !archive_orders_match(orders, e->dims, elements))
        status = MDA_SHORT_READ;
    // d = sum of (i_j - 1) times the orders after j, plus the last number.
    int64_t start = 0, stride = 1;
    for (int64_t j = e->dims - 1; j >= 0 && status == MDA_OK; --j) {
        const int64_t i = int64_t(index.v[j]) - (j == e->dims - 1 ? 0 : 1);
        int64_t term;
        if (__builtin_mul_overflow(i, stride, &term) || __builtin_add_overflow(start, term, &start) ||
            __builtin_mul_overflow(stride, int64_t(orders[j]), &stride))
            status = MDA_OUT_OF_RANGE;
    }
    plat_free(orders);
    *d = start;
    return status;
}

// Matrices and arrays, read as a matrix or an array.
int read_some_numeric(archive_file *a, const archive_entry *e, const numbers &index, const numbers &orders,
                      const request &r, matdesc *target) {
    const int64_t payload = a->header_size + e->offset;
    int64_t stored, first, start;
    int status;
    if (e->type == ARCHIVE_MATRIX) {
        stored = e->rows * e->cols;
        first = payload;
        status = start_of(index, e->cols, &start);
    } else {
        stored = archive_array_elements(e);
        first = payload + 8 * int64_t(e->dims);
        status = array_start(a, e, index, stored, &start);
    }
    if (status != MDA_OK)
        return status;
    if (r.count > stored || start - 1 > stored - r.count)
        return MDA_OUT_OF_RANGE;
    const int64_t factor = complex_factor(e);
    const int64_t lead = r.array ? orders.n : 0;
    auto *block = static_cast<double *>(plat_malloc(size_t(lead + r.count * factor) * 8));
    if (block == nullptr)
        return -ERR_NO_MEMORY;
    if (lead > 0)
        std::memcpy(block, orders.v, size_t(lead) * 8);
    status = archive_read_at(a, first + 8 * (start - 1), block + lead, 8 * r.count);
    if (status == MDA_OK && factor == 2)
        status = archive_read_at(a, first + 8 * (stored + start - 1), block + lead + r.count, 8 * r.count);
    if (status != MDA_OK) {
        plat_free(block);
        return status;
    }
    if (a->swapped)
        swap_words8(block + lead, r.count * factor);
    const uint32_t complex = factor == 2 ? uint32_t{MD_COMPLEX} : 0u;
    const uint64_t words = uint64_t(lead + r.count * factor);
    if (r.array)
        archive_place_value(target, STATE_TEMP, TYPE_ARRAY | complex, block, words, orders.n, 0);
    else
        archive_place_value(target, STATE_TEMP, TYPE_MATRIX | complex, block, words, r.rows, r.cols);
    return MDA_OK;
}

int read_some_string(archive_file *a, const archive_entry *e, const numbers &index, const numbers &orders,
                     matdesc *target) {
    int64_t i, c;
    if (!whole(index.v[0], &i) || !whole(orders.v[0], &c))
        return MDA_OUT_OF_RANGE;
    // The stored string's entry may be empty (cols 0 or 1): nothing to take.
    if (e->size == 0 || c > e->cols || i > e->cols - c)
        return MDA_OUT_OF_RANGE;
    const size_t words = size_t(c + 1 + 7) / 8;
    auto *block = static_cast<char *>(plat_calloc(words, 8));
    if (block == nullptr)
        return -ERR_NO_MEMORY;
    const int status = archive_read_at(a, a->header_size + e->offset + i - 1, block, c);
    if (status != MDA_OK) {
        plat_free(block);
        return status;
    }
    archive_place_value(target, STATE_TEMP, TYPE_STRING, block, words, 1, c + 1);
    return MDA_OK;
}

// The chosen records, widened to this system's layout: MDA_OK, a status or
// -ERR_NO_MEMORY; *out null on failure.
int read_records(archive_file *a, const archive_entry *e, int64_t g, int64_t n, sa_entry **out) {
    *out = static_cast<sa_entry *>(plat_malloc(size_t(n) * 16));
    if (*out == nullptr)
        return -ERR_NO_MEMORY;
    const int64_t width = record_width(e);
    const int64_t at = a->header_size + e->offset + (g - 1) * width;
    const int status = archive_read_at(a, at, *out, n * width);
    if (status != MDA_OK) {
        plat_free(*out);
        *out = nullptr;
        return status;
    }
    if (width == 16) {
        if (a->swapped)
            swap_words16(*out, n);
        return MDA_OK;
    }
    // Widened from the back, so that no narrow record is overwritten unread.
    const auto *narrow = reinterpret_cast<const uint32_t *>(*out);
    for (int64_t k = n - 1; k >= 0; --k) {
        uint32_t offset = narrow[2 * k], length = narrow[2 * k + 1];
        if (a->swapped)
            offset = swap_u32(offset), length = swap_u32(length);
        (*out)[k] = sa_entry{offset, length};
    }
    return MDA_OK;
}

int read_some_strings(archive_file *a, const archive_entry *e, const numbers &index, const request &r,
                      matdesc *target) {
    if (e->size == 0)
        return MDA_OUT_OF_RANGE;
    const int64_t stored = e->rows * e->cols;
    int64_t g;
    int status = start_of(index, e->cols, &g);
    if (status != MDA_OK)
        return status;
    const int64_t n = r.count;
    if (n > stored || g - 1 > stored - n)
        return MDA_OUT_OF_RANGE;
    if (is_v9(e) && uint64_t(n) * 16 > ARCHIVE_V9_LIMIT)
        return MDA_TOO_LARGE;
    sa_entry *records = nullptr;
    status = read_records(a, e, g, n, &records);
    if (status != MDA_OK)
        return status;
    // The chosen strings follow each other in the pool from the first one's
    // offset h: each must lie inside the L bytes read from there.
    const uint64_t pool_size = uint64_t(e->size - record_width(e) * stored);
    const uint64_t h = records[0].offset;
    uint64_t length = 0;
    bool fits = h <= pool_size;
    for (int64_t k = 0; k < n && fits; ++k)
        fits = !__builtin_add_overflow(length, records[k].length, &length);
    fits = fits && length <= pool_size - h;
    for (int64_t k = 0; k < n && fits; ++k) {
        const sa_entry &s = records[k];
        fits = s.length >= 1 && s.offset >= h && s.offset - h <= length && s.length <= length - (s.offset - h);
    }
    const uint64_t rounded = (length + 7) / 8 * 8;
    if (fits && is_v9(e) && uint64_t(n) * 16 + rounded > ARCHIVE_V9_LIMIT) {
        plat_free(records);
        return MDA_PART_TOO_LARGE;
    }
    uint8_t *block = nullptr;
    if (fits) {
        block = static_cast<uint8_t *>(plat_calloc(size_t(16 * n + int64_t(rounded)), 1));
        status = block != nullptr ? MDA_OK : -ERR_NO_MEMORY;
    } else {
        status = MDA_SHORT_READ;
    }
    if (status == MDA_OK) {
        auto *out = reinterpret_cast<sa_entry *>(block);
        for (int64_t k = 0; k < n; ++k)
            out[k] = sa_entry{records[k].offset - h, records[k].length};
        const int64_t pool_at = a->header_size + e->offset + record_width(e) * stored;
        status = archive_read_at(a, pool_at + int64_t(h), block + 16 * n, int64_t(length));
        for (int64_t k = 0; k < n && status == MDA_OK; ++k)
            if (block[16 * n + int64_t(out[k].offset + out[k].length) - 1] != 0)
                status = MDA_SHORT_READ;
    }
    plat_free(records);
    if (status != MDA_OK) {
        plat_free(block);
        return status;
    }
    archive_place_value(target, STATE_TEMP, TYPE_STRING_ARRAY, block, uint64_t(2 * n) + rounded / 8, r.rows,
                        r.cols);
    return MDA_OK;
}

}  // namespace

int32_t intr_mdareadsome(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 4))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    numbers orders, index;
    int error = operand_numbers(ctx.stack[top], true, &orders);
    if (error == 0)
        error = operand_numbers(ctx.stack[top - 1], false, &index);
    if (error == 0 && (!archive_is_string(ctx.stack[top - 2]) || !archive_is_string(ctx.stack[top - 3])))
        error = ERR_TYPE_OR_MISSING_ARGS;
    if (error != 0)
        return raise_runtime_error(ctx.stack, top, error);
    archive_file a;
    const archive_entry *entry = nullptr;
    matdesc *target = &ctx.stack[top - 3];
    int status = archive_find_variable(*target, ctx.stack[top - 2], &a, &entry);
    if (status == MDA_OK && entry->type == ARCHIVE_STRING && (index.n != 1 || orders.n != 1))
        status = -ERR_NOT_SCALAR;
    else if (status == MDA_OK && entry->type != ARCHIVE_MATRIX && entry->type != ARCHIVE_ARRAY &&
             entry->type != ARCHIVE_STRING && entry->type != ARCHIVE_STRING_ARRAY)
        status = -ERR_INVALID_ARGUMENT;
    if (status == MDA_OK)
        status = archive_check_entry(&a, entry);
    request r;
    if (status == MDA_OK && entry->type != ARCHIVE_STRING)
        status = shape_of(orders, entry->type == ARCHIVE_STRING_ARRAY, &r);
    if (status == MDA_OK) {
        switch (entry->type) {
        case ARCHIVE_STRING: status = read_some_string(&a, entry, index, orders, target); break;
        case ARCHIVE_STRING_ARRAY: status = read_some_strings(&a, entry, index, r, target); break;
        default:
            // A stored empty matrix or array holds no element to take.
            status = entry->size == 0 ? MDA_OUT_OF_RANGE : read_some_numeric(&a, entry, index, orders, r, target);
            break;
        }
    }
    return archive_read_finish(ctx, top, 4, &a, status);
}

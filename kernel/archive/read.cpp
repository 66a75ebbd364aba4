// The reading road's payload side: every entry checked against its payload
// before a value is built from it, the dense payload readers (matrices,
// N-dimensional arrays, strings, string arrays of payload versions 7, 8
// and 9) in either byte order, and mdaread and mdareadbyindex.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/base/base.h"
#include "kernel/output/output.h"

namespace {

// archive_check_entry multiplies rows by cols only after both have passed here, so the factors are
// at least 1 and below the limit.
bool extent_ok(int64_t n) { return n >= 1 && n < ARCHIVE_EXTENT_LIMIT; }

// The value an entry without payload stands for.
int read_empty(int32_t type, matdesc *target, uint32_t state) {
    // One size serves all four cases: a matrix or string uses one word, an array two, a string
    // array three. The target is not touched if the allocation fails.
    auto *block = static_cast<uint64_t *>(plat_calloc(3, 8));
    if (block == nullptr)
        return -ERR_NO_MEMORY;
    switch (type) {
    case ARCHIVE_MATRIX:
        block[0] = EMPTY_MARKER_BITS;
        archive_place_value(target, state, uint32_t{TYPE_MATRIX} | MD_EMPTY, block, 1, 1, 1);
        break;
    case ARCHIVE_ARRAY:
        block[0] = double_to_bits(1.0);
        block[1] = EMPTY_MARKER_BITS;
        archive_place_value(target, state, uint32_t{TYPE_ARRAY} | MD_EMPTY, block, 2, 1, 0);
        break;
    // The length of 1 counts the terminating zero, so an empty string is just that byte.
    case ARCHIVE_STRING: archive_place_value(target, state, TYPE_STRING, block, 1, 1, 1); break;
    default:
        block[1] = 1;  // one record {0, 1}, then a pool of one zero word
        archive_place_value(target, state, TYPE_STRING_ARRAY, block, 3, 1, 1);
        break;
    }
    return MDA_OK;
}

// A payload read whole into a new block: MDA_OK, MDA_SHORT_READ or
// -ERR_NO_MEMORY; *out null on failure. With swap, its 8-byte words are
// turned in place piece by piece, each while it is still in the cache.
int read_block(archive_file *a, int64_t at, int64_t n, void **out, bool swap = false) {
    *out = plat_malloc(size_t(n));
    if (*out == nullptr)
        return -ERR_NO_MEMORY;
    int status = MDA_OK;
    // Without swap the piece is the whole payload and the loop runs once. With swap, each piece
    // must hold whole 8-byte words, or a word split between two pieces would not be turned.
    const int64_t piece = swap ? int64_t(ARCHIVE_BLOCK) : n;
    for (int64_t done = 0; done < n && status == MDA_OK; done += piece) {
        const int64_t bytes = std::min(piece, n - done);
        status = archive_read_at(a, at + done, static_cast<uint8_t *>(*out) + done, bytes);
        if (swap && status == MDA_OK)
            swap_words8(static_cast<uint8_t *>(*out) + done, bytes / 8);
    }
    if (status != MDA_OK) {
        plat_free(*out);
        *out = nullptr;
    }
    return status;
}

// Builds one block of n 16-byte records followed by the pool, whatever the stored record width.
// The entry must have passed archive_check_entry and must not be empty. The target is replaced
// only after the records have been checked, so a failure leaves it as it was.
int read_string_array(archive_file *a, const archive_entry *e, int64_t at, matdesc *target, uint32_t state) {
    const int64_t n = e->rows * e->cols;
    void *block = nullptr;
    int64_t bytes = e->size;
    int status;
    if (record_width(e) == 16) {
        status = read_block(a, at, bytes, &block);
        if (status != MDA_OK)
            return status;
        // Only the n records are turned; the pool holds bytes, which have no byte order.
        if (a->swapped)
            swap_words16(block, n);
    } else {
        // Records of two u32 fields, widened in front of the pool.
        void *stored = nullptr;
        status = read_block(a, at, 8 * n, &stored);
        if (status != MDA_OK)
            return status;
        // Each record grows from 8 to 16 bytes. With 3 records and a stored size of 40, the pool
        // is 16 bytes and the block takes 40 + 24 = 64.
        bytes = e->size + 8 * n;
        block = plat_malloc(size_t(bytes));
        if (block == nullptr) {
            plat_free(stored);
            return -ERR_NO_MEMORY;
        }
        const auto *narrow = static_cast<const uint32_t *>(stored);
        auto *wide = static_cast<sa_entry *>(block);
        for (int64_t k = 0; k < n; ++k) {
            uint32_t offset = narrow[2 * k], length = narrow[2 * k + 1];
            if (a->swapped)
                offset = swap_u32(offset), length = swap_u32(length);
            // Offsets count from the start of the pool, not of the payload, so they stay right
            // although the records in front grow.
            wide[k] = sa_entry{offset, length};
        }
        plat_free(stored);
        status = archive_read_at(a, at + 8 * n, static_cast<uint8_t *>(block) + 16 * n, e->size - 8 * n);
        if (status != MDA_OK) {
            plat_free(block);
            return status;
        }
    }
    const auto *pool = static_cast<const uint8_t *>(block) + 16 * n;
    // The test has to follow the swap and the widening, because it reads the fields as native
    // 64-bit numbers.
    if (!archive_records_in_pool(static_cast<const sa_entry *>(block), n, pool, uint64_t(bytes - 16 * n))) {
        plat_free(block);
        return MDA_SHORT_READ;
    }
    archive_place_value(target, state, TYPE_STRING_ARRAY, block, uint64_t(bytes / 8), e->rows, e->cols);
    return MDA_OK;
}

}  // namespace

// Each string must lie inside the pool and end in a zero byte that its length counts. In a pool of
// 8 bytes, {5, 3} passes if byte 7 is zero, while {5, 4} fails because only 3 bytes remain.
// Strings may overlap or leave gaps.
bool archive_records_in_pool(const sa_entry *records, int64_t n, const uint8_t *pool, uint64_t pool_size) {
    for (int64_t k = 0; k < n; ++k) {
        const sa_entry &r = records[k];
        // The order matters: the offset is compared first so that the unsigned subtraction cannot
        // wrap, and the pool byte is read only once its index is known to be inside.
        if (r.length < 1 || r.offset > pool_size || r.length > pool_size - r.offset ||
            pool[r.offset + r.length - 1] != 0)
            return false;
    }
    return true;
}

int64_t complex_factor(const archive_entry *e) { return (e->complex_or_defs & 1) != 0 ? 2 : 1; }

// The unsigned cast makes a negative version a very large one, so it counts as having 16-byte
// records; is_v9 treats it the same way.
int64_t record_width(const archive_entry *e) { return uint32_t(e->version) < 8 ? 8 : 16; }

bool is_v9(const archive_entry *e) { return uint32_t(e->version) > 8; }

// Takes over the block: from here on the target owns it and the caller must not free it. The flags
// are cut down to type, complex and empty bits, and the state is set from the argument.
void archive_place_value(matdesc *target, uint32_t state, uint32_t flags, void *block, uint64_t words,
                         int64_t rows, int64_t cols) {
    // The old value is freed only if it is in the state being written and is not a reference.
    // Otherwise the descriptor is overwritten and its block left alone.
    if (md_state(target->flags) == state && (target->flags & MD_TARGET_REF) == 0)
        value_block_free(target);
    *target = matdesc{};
    target->flags = (flags & (MD_TYPE_MASK | MD_COMPLEX | MD_EMPTY)) | (state << MD_STATE_SHIFT);
    target->data = static_cast<double *>(block);
    target->words = words;
    target->rows = rows;
    target->cols = cols;
}

int archive_read_at(archive_file *a, int64_t at, void *buffer, int64_t n) {
    return archive_file_read_at(a->file, at, buffer, n) ? MDA_OK : MDA_SHORT_READ;
}

// The payload is one word per order, then the elements, with a second set for complex values. For
// 80 bytes and 2 orders, 8 words remain: 8 real elements or 4 complex ones. With 3 orders, 7
// remain, which a complex array cannot split, so the result is -1.
int64_t archive_array_elements(const archive_entry *entry) {
    if (entry->size < 0 || entry->size % 8 != 0 || entry->dims < 1 || entry->size / 8 < entry->dims)
        return -1;
    const int64_t rest = entry->size / 8 - entry->dims;
    return rest % complex_factor(entry) == 0 ? rest / complex_factor(entry) : -1;
}

// Orders 2, 3 and 4 match 24 elements only. The negated test also turns away NaN, and a product
// that overflows is a mismatch.
bool archive_orders_match(const double *orders, int64_t dims, int64_t elements) {
    int64_t product = 1;
    for (int64_t d = 0; d < dims; ++d) {
        const double w = orders[d];
        // Every order is a whole number of at least 1: a fraction would
        // pass the product as its truncation and mislead each later reader.
        if (!(w >= 1 && w < double(ARCHIVE_EXTENT_LIMIT) && w == std::trunc(w)) ||
            __builtin_mul_overflow(product, int64_t(w), &product))
            return false;
    }
    return product == elements;
}

int archive_check_entry(const archive_file *a, const archive_entry *e) {
    // Size is compared before it is subtracted, and offset plus size is never formed, so nothing
    // can overflow. With 100 data bytes and a size of 40, offsets 0 to 60 pass.
    if (e->size < 0 || e->offset < 0 || e->size > a->data_size || e->offset > a->data_size - e->size)
        return MDA_SHORT_READ;
    // An empty entry passes with its type and extents unchecked, so callers must handle size 0
    // before they use them.
    if (e->size == 0)
        return MDA_OK;
    const bool whole_words = e->size % 8 == 0;
    switch (e->type) {
    case ARCHIVE_MATRIX: {
        if (e->element_type != ARCHIVE_ELEMENT_DOUBLE || !extent_ok(e->rows) || !extent_ok(e->cols))
            return MDA_SHORT_READ;
        const int64_t words = e->rows * e->cols * complex_factor(e);
        // The size must match exactly: a complex 3 by 2 matrix needs 12 words, 96 bytes.
        return whole_words && e->size / 8 == words ? MDA_OK : MDA_SHORT_READ;
    }
    case ARCHIVE_ARRAY:
        // Only the word count can be judged here. The orders lie in the payload and are compared
        // with it once they have been read.
        return e->element_type == ARCHIVE_ELEMENT_DOUBLE && archive_array_elements(e) >= 0 ? MDA_OK
                                                                                            : MDA_SHORT_READ;
    // Padding after the string is allowed: 6 columns fit a payload of 8 or 16 bytes.
    case ARCHIVE_STRING: return whole_words && extent_ok(e->cols) && e->cols <= e->size ? MDA_OK : MDA_SHORT_READ;
    case ARCHIVE_STRING_ARRAY: {
        if (!whole_words || !extent_ok(e->rows) || !extent_ok(e->cols))
            return MDA_SHORT_READ;
        const int64_t n = e->rows * e->cols;
        return n <= e->size / record_width(e) ? MDA_OK : MDA_SHORT_READ;
    }
    default: return MDA_OK;
    }
}

int archive_read_value(archive_file *a, const archive_entry *e, matdesc *target, uint32_t state) {
    if (e->type != ARCHIVE_MATRIX && e->type != ARCHIVE_ARRAY && e->type != ARCHIVE_STRING &&
        e->type != ARCHIVE_STRING_ARRAY)
        return -ERR_INVALID_ARGUMENT;
    // A string array of payload version 9 or later beyond its size limit is
    // refused before its entry is held against the file.
    if (e->type == ARCHIVE_STRING_ARRAY && is_v9(e) && e->size > int64_t(ARCHIVE_V9_LIMIT))
        return MDA_TOO_LARGE;
    int status = archive_check_entry(a, e);
    if (status != MDA_OK)
        return status;
    if (e->size == 0)
        return read_empty(e->type, target, state);
    const int64_t at = a->header_size + e->offset;
    if (e->type == ARCHIVE_STRING_ARRAY)
        return read_string_array(a, e, at, target, state);
    void *block = nullptr;
    // A string is bytes and is never turned. Array orders go through the swap with the elements,
    // so they are native when checked below.
    status = read_block(a, at, e->size, &block, a->swapped && e->type != ARCHIVE_STRING);
    if (status != MDA_OK)
        return status;
    const uint64_t words = uint64_t(e->size / 8);
    const uint32_t complex = complex_factor(e) == 2 ? uint32_t{MD_COMPLEX} : 0u;
    switch (e->type) {
    case ARCHIVE_MATRIX: archive_place_value(target, state, TYPE_MATRIX | complex, block, words, e->rows, e->cols); break;
    case ARCHIVE_ARRAY:
        if (!archive_orders_match(static_cast<const double *>(block), e->dims, archive_array_elements(e))) {
            plat_free(block);
            return MDA_SHORT_READ;
        }
        // For an array, rows holds the number of orders and cols is 0; the orders themselves stay
        // at the front of the block.
        archive_place_value(target, state, TYPE_ARRAY | complex, block, words, e->dims, 0);
        break;
    default:
        // archive_check_entry has ensured that cols is between 1 and the size, so this index is
        // inside the block.
        if (static_cast<const uint8_t *>(block)[e->cols - 1] != 0) {
            plat_free(block);
            return MDA_SHORT_READ;
        }
        archive_place_value(target, state, TYPE_STRING, block, words, 1, e->cols);
        break;
    }
    return MDA_OK;
}

bool archive_operand_number(const matdesc &e, double *x) {
    if ((e.flags & MD_TARGET_REF) != 0)
        return false;
    if (md_type(e.flags) == TYPE_SCALAR) {
        *x = e.scalar;
        return true;
    }
    if (md_type(e.flags) != TYPE_MATRIX)
        return false;
    // The empty matrix's marker is a missing value, which no test passes.
    *x = e.data != nullptr && e.words > 0 ? e.data[0] : NAN;
    return true;
}

// With position null both operands must be strings; otherwise the top one must be a number, which
// is stored there. On false the error is already raised and *raised is what the caller returns.
bool archive_two_operands(run_ctx &ctx, int32_t top, double *position, int32_t *raised) {
    if (!have_operands(ctx, top, 2) || (ctx.stack[top].flags & MD_TARGET_REF) != 0) {
        *raised = raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
        return false;
    }
    if (!archive_is_string(ctx.stack[top - 1]) ||
        !(position == nullptr ? archive_is_string(ctx.stack[top]) : archive_operand_number(ctx.stack[top], position))) {
        *raised = raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
        return false;
    }
    return true;
}

int archive_find_variable(const matdesc &file, const matdesc &variable, archive_file *a,
                          const archive_entry **entry) {
    char name[ARCHIVE_NAME_SIZE];
    // A name of 80 characters or more matches none.
    const bool fits = archive_var_name(variable, name) == MDA_OK;
    int status = archive_open_read(&file, a);
    if (status == MDA_OK)
        status = archive_read_directory(a);
    if (status != MDA_OK)
        return status;
    // A name that does not fit is reported only now, so a failure to open the file or read its
    // directory takes precedence.
    const int64_t k = fits ? archive_find(a, name) : -1;
    if (k < 0)
        return MDA_NOT_FOUND;
    *entry = &a->entries[k];
    return MDA_OK;
}

int32_t archive_read_finish(run_ctx &ctx, int32_t top, int32_t operands, archive_file *a, int status,
                            matdesc *result) {
    archive_close(a);
    if (status != MDA_OK && result != nullptr)
        value_block_free(result);
    // Negative statuses are error numbers with the sign turned and are raised; positive ones
    // become an error value on the stack that the program can test.
    if (status < 0)
        return raise_runtime_error(ctx.stack, top, -status);
    // Frees the operands above the first, whose slot takes the result. With top 7 and 4 operands,
    // slots 7, 6 and 5 are cleared and 4 is returned.
    for (int32_t k = top; k > top - operands + 1; --k) {
        release_temporary(&ctx.stack[k]);
        ctx.stack[k] = matdesc{};
    }
    matdesc &first = ctx.stack[top - operands + 1];
    // With a null result and MDA_OK, the reader has already placed the value in the first slot, so
    // it must not be released.
    if (status == MDA_OK && result != nullptr) {
        release_temporary(&first);
        first = *result;
    } else if (status != MDA_OK) {
        release_temporary(&first);
        make_stack_scalar(&first, 0);
        make_error_value(&first.scalar, uint32_t(status));
    }
    return top - operands + 1;
}

int archive_name_query(run_ctx &ctx, int32_t top, archive_file *a, const archive_entry **entry, int32_t *raised) {
    if (!archive_two_operands(ctx, top, nullptr, raised))
        return -1;
    return archive_find_variable(ctx.stack[top - 1], ctx.stack[top], a, entry);
}

int32_t intr_mdaread(run_ctx &ctx, int32_t top) {
    int32_t raised = 0;
    archive_file a;
    const archive_entry *entry = nullptr;
    int status = archive_name_query(ctx, top, &a, &entry, &raised);
    // The error is already raised and the archive was never opened, so archive_read_finish must be
    // skipped.
    if (status == -1)
        return raised;
    if (status == MDA_OK)
        status = archive_read_value(&a, entry, &ctx.stack[top - 1], STATE_TEMP);
    return archive_read_finish(ctx, top, 2, &a, status);
}

int32_t intr_mdareadbyindex(run_ctx &ctx, int32_t top) {
    double position;
    int32_t raised = 0;
    if (!archive_two_operands(ctx, top, &position, &raised))
        return raised;
    archive_file a;
    archive_entry entry;
    int status = archive_open_read(&ctx.stack[top - 1], &a);
    if (status == MDA_OK && a.count < 1)
        status = MDA_NO_VARIABLES;
    // Reads the one entry into a local copy instead of loading the directory as the lookup by name
    // does.
    if (status == MDA_OK)
        status = archive_read_entry(&a, archive_position(position), &entry);
    if (status == MDA_OK)
        status = archive_read_value(&a, &entry, &ctx.stack[top - 1], STATE_TEMP);
    return archive_read_finish(ctx, top, 2, &a, status);
}

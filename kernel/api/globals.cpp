// Globals in and out: client descriptors stored into a workspace's named
// globals and read back, each public function a locked wrapper around a
// body that does the work. Move forms consume their descriptor whatever the
// outcome, so a client never has to guess who frees it.
#include <cstring>

#include "kernel/values/values.h"
#include "kernel/api/api_internal.h"
#include "kernel/workspace/workspace.h"
#include "kernel/base/base.h"
#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"

namespace {

// 0x380 sets bits 7, 8 and 9 of the flags. store_global takes these bits from the incoming value,
// except for an array, where the global keeps the ones it had.
constexpr uint32_t BITS_7_9 = 0x380;
// What MOXEL_GetSymbolType gives for keywords, structures and other kinds.
constexpr int SYMBOL_TYPE_OTHER = 99;

// The kinds a store may replace. Type 0 is among them, so a global whose flags name no type yet
// can be given its first value; store_global refuses every other kind.
bool dense_kind(uint32_t type) {
    return type == 0 || type == TYPE_MATRIX || type == TYPE_STRING || type == TYPE_STRING_ARRAY ||
           type == TYPE_SCALAR || type == TYPE_ARRAY;
}

// Runs body under the workspace lock; a handle that cannot be taken gives
// `failed` (its number is then the last error).
template <class R, class F> R locked(WorkspaceHandle_t *h, lock_mode mode, R failed, F body) {
    if (workspace_handle_acquire(h, mode) != 0) return failed;
    // The result is built while the lock is held and handed out after the release, so the
    // descriptors the bodies return carry their own blocks rather than pointers into the
    // workspace.
    R result = body(h->ws->state);
    workspace_handle_release(h);
    return result;
}

// An over-long name is refused here rather than shortened, so two names that differ only past the
// limit cannot reach the same global. An empty name passes; find_global deals with it.
int32_t name_ok(const char *name) {
    if (name == nullptr) return ERR_NULL_POINTER;
    if (std::strlen(name) > SYMBOL_NAME_MAX) return ERR_SYMBOL_TOO_LONG;
    return 0;
}

// The global's item offset: 0 or an error number in *err.
int64_t find_global(workspace_state *ws, const char *name, bool create, int32_t *err) {
    if ((*err = name_ok(name)) != 0) return -1;
    // One byte more than the longest accepted name and zeroed throughout, so the copy below stays
    // NUL-terminated even when the name has exactly SYMBOL_NAME_MAX characters.
    char field[SYMBOL_NAME_MAX + 1] = {};
    std::strncpy(field, name, SYMBOL_NAME_MAX);
    const int64_t at = symbol_lookup(ws, field, create ? 1 : 0);
    // A failed creation means there was no room for the symbol, unless the name was empty: that is
    // reported as not found, as is every failed lookup without creation.
    if (at < 0) *err = create && field[0] != '\0' ? ERR_TOO_MANY_SYMBOLS : ERR_SYMBOL_NOT_FOUND;
    return at;
}

// symbol_lookup gives an offset, not an index: an offset of 3 x SYMBOL_ITEM_SIZE is items[3]. The
// offset must not be negative, so callers test for failure first.
matdesc *global_at(workspace_state *ws, int64_t item) { return &ws->items[item / SYMBOL_ITEM_SIZE].value; }

bool carries_empty_marker(double first) {
    const uint64_t bits = double_to_bits(first);
    // The low 32 bits must equal the marker's code, and the top 16 bits without the sign must
    // exceed 0x7FF0, which makes the number a NaN. Comparing bits is necessary because a NaN never
    // equals itself, and it accepts the marker with either sign.
    return (bits & 0xFFFFFFFFu) == EMPTY_MARKER_CODE && ((bits >> 48) & 0x7FFF) > 0x7FF0;
}

// Values a store builds; each is a temporary whose block the global takes.
matdesc temp_value(uint32_t type, uint32_t extra, int64_t rows, int64_t cols, uint64_t words, double *data) {
    // Starting from a zeroed descriptor keeps the fields not set below, such as the scalar, at
    // zero.
    matdesc v{};
    v.flags = type | extra | STATE_BITS_TEMP;
    v.rows = rows;
    v.cols = cols;
    v.words = words;
    v.data = data;
    return v;
}

// The empty matrix is kept as a 1 by 1 matrix whose single word is the marker, with MD_EMPTY set,
// so a stored matrix has a block even without elements. When the allocation fails, *v is left as
// it was and there is nothing to release.
int32_t empty_matrix_value(matdesc *v) {
    double *block = alloc_words(1);
    if (block == nullptr) return ERR_NO_MEMORY;
    block[0] = bits_to_double(EMPTY_MARKER_BITS);
    *v = temp_value(TYPE_MATRIX, MD_EMPTY, 1, 1, 1, block);
    return 0;
}

// An array block starts with its orders, so the empty array takes two words: the order 1.0 and
// then the marker. rows holds the number of dimensions, here 1, and cols is not used for arrays.
int32_t empty_array_value(matdesc *v) {
    double *block = alloc_words(2);
    if (block == nullptr) return ERR_NO_MEMORY;
    block[0] = 1.0;
    block[1] = bits_to_double(EMPTY_MARKER_BITS);
    *v = temp_value(TYPE_ARRAY, MD_EMPTY, 1, 0, 2, block);
    return 0;
}

// A block of `words` words holding `bytes` bytes of src: src itself when it
// may be adopted, else a copy (zero-filled behind the bytes).
double *take_or_copy(void *src, uint64_t words, uint64_t bytes, bool adopt) {
    // An adopted block is returned as it is, and words and bytes are ignored. The caller must then
    // clear its own pointer to it, or the block would be freed while the global still uses it.
    if (adopt) return static_cast<double *>(src);
    double *block = alloc_words(words);
    if (block == nullptr) return nullptr;
    // A string array without elements can arrive with 0 words. One word is cleared even then,
    // which counts on alloc_words giving at least one.
    std::memset(block, 0, static_cast<size_t>(words == 0 ? 1 : words) * 8);
    // bytes can be less than the block: a text of 5 bytes fills one word and leaves 3 zero bytes
    // behind it. With 0 bytes src is not touched, so it may be null.
    if (bytes > 0) std::memcpy(block, src, static_cast<size_t>(bytes));
    return block;
}

// Finds (creating) the global and stores the value; the value's block is
// released when the store cannot happen.
int32_t store_named(workspace_state *ws, const char *name, matdesc value) {
    int32_t err;
    const int64_t item = find_global(ws, name, true, &err);
    if (item < 0) {
        // Callers have given the block up by this point, so a name that cannot be found or created
        // must release it here. A value without the temporary state owns no block and is passed
        // over.
        if (md_state(value.flags) == STATE_TEMP) plat_free(value.data);
        return err;
    }
    // From here store_global answers for the block: it either keeps it in the global or frees it.
    return store_global(ws, item, value);
}

// Bodies of the stores. `copy` false: the descriptor is consumed here.
int32_t matrix_to_global(workspace_state *ws, Matrix_t *d, const char *name, bool copy) {
    if (d == nullptr) return ERR_NULL_POINTER;
    int32_t status = 0;
    matdesc v{};
    uint64_t words = 0;
    const bool complex = d->is_complex != 0;
    // Only a moved descriptor that owns its block gives the block away. A moved descriptor with
    // freeable 0 has its data copied: the client keeps the block, while the descriptor itself is
    // still freed below.
    const bool adopt = !copy && d->freeable;
    // The global keeps rows and cols as signed numbers, so each is limited on its own. The word
    // count alone would not catch a huge row count beside 0 columns, whose product is 0.
    if (!matrix_words(d->rows, d->cols, complex, &words) || d->rows > INT64_MAX || d->cols > INT64_MAX) {
        status = ERR_NO_MEMORY;
    } else if (words == 0) {
        // No elements (0 rows or 0 columns): the empty matrix.
        status = empty_matrix_value(&v);
    } else if (d->data == nullptr) {
        status = ERR_NULL_POINTER;
    } else {
        double *block = take_or_copy(d->data, words, words * 8, adopt);
        if (block == nullptr) {
            status = ERR_NO_MEMORY;
        } else {
            // A client can hand in a matrix whose first element is the marker. It is flagged as
            // empty here, and get_matrix later reads it as having no elements.
            v = temp_value(TYPE_MATRIX, (complex ? uint32_t(MD_COMPLEX) : 0u) | (carries_empty_marker(block[0]) ? uint32_t(MD_EMPTY) : 0u),
                           int64_t(d->rows), int64_t(d->cols), words, block);
            // The block now belongs to v. Clearing the pointer turns the free below into a no-op;
            // on the paths that did not adopt the block, the pointer is still set and the free
            // releases it.
            if (adopt) d->data = nullptr;
        }
    }
    if (adopt) plat_free(d->data);
    // The descriptor is freed before the store is tried, so store_named must not need it: by now v
    // holds all that is stored. In the copy form the client's descriptor is left unchanged.
    if (!copy) plat_free(d);
    // A status other than 0 means v never received a block, so returning without the store leaks
    // nothing.
    return status != 0 ? status : store_named(ws, name, v);
}

int32_t array_to_global(workspace_state *ws, Array_t *d, const char *name, bool copy) {
    if (d == nullptr) return ERR_NULL_POINTER;
    int32_t status = 0;
    matdesc v{};
    uint64_t words = 0, count = 0;
    const bool complex = d->is_complex != 0;
    const bool adopt = !copy && d->freeable;
    // With no dimensions the block is not looked at, so it may be null. Otherwise it must hold the
    // orders followed by the elements: a 2 by 3 array has the orders 2 and 3, a count of 6, and 8
    // words when real or 14 when complex.
    if (d->dims == 0) {
        status = empty_array_value(&v);
    } else if (d->block == nullptr) {
        status = ERR_NULL_POINTER;
    } else if (d->dims > INT64_MAX || !array_count(d->block, d->dims, &count) || count != d->count) {
        status = ERR_INVALID_ARGUMENT;  // the orders and the count disagree
    } else if (!array_words(d->dims, count, complex, &words)) {
        status = ERR_NO_MEMORY;
    } else {
        double *block = take_or_copy(d->block, words, words * 8, adopt);
        if (block == nullptr) {
            status = ERR_NO_MEMORY;
        } else {
            v = temp_value(TYPE_ARRAY, complex ? uint32_t(MD_COMPLEX) : 0u, int64_t(d->dims), 0, words, block);
            // As for a matrix, clearing the pointer marks the block as taken, so the free below
            // releases it only when it was not adopted.
            if (adopt) d->block = nullptr;
        }
    }
    if (adopt) plat_free(d->block);
    if (!copy) plat_free(d);
    return status != 0 ? status : store_named(ws, name, v);
}

// A string array's table and pool must agree, or later readers would run
// past the block.
bool string_array_sound(const StringArray_t *d) {
    // Each element has a 16-byte table entry with an offset and a length, and the text pool
    // follows the table. The client's own table_bytes must equal the size worked out from rows and
    // cols, or offsets would be counted from the wrong place.
    uint64_t n, table, size;
    if (d->rows > INT64_MAX || d->cols > INT64_MAX || !mul_u64(d->rows, d->cols, &n) || !mul_u64(n, 16, &table) ||
        table != d->table_bytes || d->words > MAX_BLOCK_WORDS)
        return false;
    size = d->words * 8;
    // This must come before the pool size is computed: the subtraction is unsigned and would wrap
    // to a huge pool if the table were longer than the block.
    if (table > size) return false;
    const auto *entries = static_cast<const StringElement_t *>(d->block);
    // Offsets count from the end of the table. Two elements in 5 words give a table of 32 bytes
    // and a pool of 8: offset 4 with length 4 ends at 8 and is accepted, offset 5 with length 4
    // ends at 9 and is refused.
    const uint64_t pool = size - table;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t end;
        // The sum is checked for overflow as well, since a huge offset could wrap round to a small
        // end that seems to fit.
        if (!add_u64(entries[i].offset, entries[i].length, &end) || end > pool) return false;
    }
    return true;
}

int32_t string_array_to_global(workspace_state *ws, StringArray_t *d, const char *name, bool copy) {
    if (d == nullptr) return ERR_NULL_POINTER;
    int32_t status = 0;
    matdesc v{};
    const bool adopt = !copy && d->freeable;
    if (d->block == nullptr) {
        status = ERR_NULL_POINTER;
    } else if (!string_array_sound(d)) {
        status = ERR_INVALID_ARGUMENT;
    } else {
        // The block is copied or taken whole, table and pool together. As offsets are relative to
        // the table's end, they stay valid in the new block without being rewritten.
        double *block = take_or_copy(d->block, d->words, d->words * 8, adopt);
        if (block == nullptr) {
            status = ERR_NO_MEMORY;
        } else {
            v = temp_value(TYPE_STRING_ARRAY, 0, int64_t(d->rows), int64_t(d->cols), d->words, block);
            if (adopt) d->block = nullptr;
        }
    }
    if (adopt) plat_free(d->block);
    if (!copy) plat_free(d);
    return status != 0 ? status : store_named(ws, name, v);
}

int32_t string_to_global(workspace_state *ws, String_t *d, const char *name, bool copy) {
    if (d == nullptr) return ERR_NULL_POINTER;
    int32_t status = 0;
    matdesc v{};
    const bool adopt = !copy && d->freeable;
    uint64_t length = d->length;
    // Rounds up to whole words: 8 bytes take 1 word, 9 bytes take 2. The length includes the
    // closing NUL.
    uint64_t words = length / 8 + (length % 8 != 0 ? 1 : 0);
    if (length > 0 && d->data == nullptr) {
        status = ERR_NULL_POINTER;
    } else if (words > MAX_BLOCK_WORDS || length > INT64_MAX) {
        status = ERR_NO_MEMORY;
    } else if (length > 0 && d->data[length - 1] != '\0') {
        status = ERR_NOT_NUL_TERMINATED;  // engine strings end in their NUL
    } else {
        // A block of length 0 is never adopted, as it need not hold even a NUL. A fresh zeroed
        // word takes its place, and the client's block, if freeable, is released below.
        const bool take = adopt && length > 0;
        if (length == 0) {
            length = 1;  // the empty text
            words = 1;
        }
        // The byte count comes from d->length, not from the adjusted length: for the empty text it
        // must be 0, so that nothing is read from a source that may be null. The zero fill then
        // supplies the NUL.
        double *block = take_or_copy(d->data, words, take ? 0 : d->length, take);
        if (block == nullptr) {
            status = ERR_NO_MEMORY;
        } else {
            v = temp_value(TYPE_STRING, 0, 1, int64_t(length), words, block);
            if (take) d->data = nullptr;
        }
    }
    if (adopt) plat_free(d->data);
    if (!copy) plat_free(d);
    return status != 0 ? status : store_named(ws, name, v);
}

// Reads: the global's value, or nullptr with the error number in *err.
const matdesc *read_global(workspace_state *ws, const char *name, int32_t *err) {
    // Looks the name up without creating it, so reading an unknown name leaves the symbol table
    // unchanged.
    const int64_t item = find_global(ws, name, false, err);
    return item < 0 ? nullptr : global_at(ws, item);
}

bool is_complex(const matdesc *g) { return (g->flags & MD_COMPLEX) != 0; }

// A matrix whose block holds fewer words than its shape needs (a global never
// assigned) is read as having no elements.
bool matrix_shape_sound(const matdesc *g) {
    // The product may be smaller than the block but not larger. A null block is acceptable only
    // when the shape needs no words at all.
    uint64_t words;
    return g->rows >= 0 && g->cols >= 0 &&
           matrix_words(uint64_t(g->rows), uint64_t(g->cols), is_complex(g), &words) && words <= g->words &&
           (words == 0 || g->data != nullptr);
}

bool array_shape_sound(const matdesc *g) {
    // Tests only that the orders fit in the block. Callers take the number of elements from the
    // words that follow them, not from the product of the orders.
    return g->rows > 0 && g->data != nullptr && uint64_t(g->rows) <= g->words;
}

template <class T> T *fail_read(T *d, int32_t number) {
    // Frees the descriptor alone, not a block it points to, so callers use it only while no block
    // is attached. It also records the error, which the reading wrappers therefore do not do
    // again.
    if (d != nullptr) plat_free(d);
    set_last_error(number);
    return nullptr;
}

Matrix_t *get_matrix(workspace_state *ws, const char *name, bool clear) {
    int32_t err;
    const matdesc *cg = read_global(ws, name, &err);
    if (cg == nullptr) return fail_read<Matrix_t>(nullptr, err);
    // The global is changed only when clear is set, and the caller must then hold the workspace
    // for writing; MOXEL_GetMatrixAndClear does.
    matdesc *g = const_cast<matdesc *>(cg);
    const uint32_t type = md_type(g->flags);
    if (type != TYPE_SCALAR && type != TYPE_MATRIX) return fail_read<Matrix_t>(nullptr, ERR_TYPE_MISMATCH);
    auto *d = static_cast<Matrix_t *>(plat_calloc(1, sizeof(Matrix_t)));
    if (d == nullptr) return fail_read<Matrix_t>(nullptr, ERR_NO_MEMORY);
    // A scalar has no block of its own, so one word is allocated and the client receives an
    // ordinary 1 by 1 matrix. Clearing then just sets the scalar to 0 and leaves the type as it
    // is.
    if (type == TYPE_SCALAR) {
        d->data = alloc_words(1);
        if (d->data == nullptr) return fail_read(d, ERR_NO_MEMORY);
        d->data[0] = g->scalar;
        *d = Matrix_t{d->data, 1, 1, 0, 1};
        if (clear) g->scalar = 0.0;
        return d;
    }
    // The zeroed descriptor stands for a matrix without elements: 0 by 0, no data, not freeable.
    // It is not null, which lets the client tell an empty matrix from a failed read.
    if ((g->flags & MD_EMPTY) != 0 || !matrix_shape_sound(g) || g->rows == 0 || g->cols == 0) return d;
    uint64_t words;
    matrix_words(uint64_t(g->rows), uint64_t(g->cols), is_complex(g), &words);
    if (clear) {
        // The replacement block is allocated before anything moves, so running out of memory
        // leaves the global as it was. After that the old block goes to the client without a copy,
        // and the global becomes a real 1 by 1 matrix holding 0.
        double *fresh = alloc_words(1);
        if (fresh == nullptr) return fail_read(d, ERR_NO_MEMORY);
        fresh[0] = 0.0;
        *d = Matrix_t{g->data, uint64_t(g->rows), uint64_t(g->cols), is_complex(g) ? 1 : 0, 1};
        g->data = fresh;
        g->rows = g->cols = 1;
        g->words = 1;
        // The flags described the block just given away. Left set, they would make the new single
        // word read as complex or empty.
        g->flags &= ~(MD_COMPLEX | MD_EMPTY);
        return d;
    }
    // Sized by the shape, not by g->words, so spare words at the end of the global's block are not
    // copied.
    d->data = alloc_words(words);
    if (d->data == nullptr) return fail_read(d, ERR_NO_MEMORY);
    std::memcpy(d->data, g->data, static_cast<size_t>(words) * 8);
    d->rows = uint64_t(g->rows);
    d->cols = uint64_t(g->cols);
    d->is_complex = is_complex(g) ? 1 : 0;
    d->freeable = 1;
    return d;
}

Array_t *get_array(workspace_state *ws, const char *name, bool clear) {
    int32_t err;
    const matdesc *cg = read_global(ws, name, &err);
    if (cg == nullptr) return fail_read<Array_t>(nullptr, err);
    matdesc *g = const_cast<matdesc *>(cg);
    if (md_type(g->flags) != TYPE_ARRAY) return fail_read<Array_t>(nullptr, ERR_TYPE_MISMATCH);
    auto *d = static_cast<Array_t *>(plat_calloc(1, sizeof(Array_t)));
    if (d == nullptr) return fail_read<Array_t>(nullptr, ERR_NO_MEMORY);
    if ((g->flags & MD_EMPTY) != 0 || !array_shape_sound(g)) return d;
    const uint64_t dims = uint64_t(g->rows);
    // What remains after the orders is elements, stored twice over when complex. With 2
    // dimensions, 8 words give 6 real elements, and 14 words give (14 - 2) / 2 = 6 complex ones.
    const uint64_t count = (g->words - dims) / (is_complex(g) ? 2 : 1);
    if (clear) {
        double *fresh = alloc_words(2);
        if (fresh == nullptr) return fail_read(d, ERR_NO_MEMORY);
        // The array left behind has one dimension of order 1 and a single element 0. As with a
        // matrix, it is allocated first so that a failure leaves the global whole.
        fresh[0] = 1.0;
        fresh[1] = 0.0;
        *d = Array_t{g->data, dims, count, is_complex(g) ? 1 : 0, 1};
        g->data = fresh;
        g->rows = 1;
        g->words = 2;
        g->flags &= ~(MD_COMPLEX | MD_EMPTY);
        return d;
    }
    // The copy includes the orders at the front of the block, because the client's descriptor
    // keeps them there as well.
    d->block = alloc_words(g->words);
    if (d->block == nullptr) return fail_read(d, ERR_NO_MEMORY);
    std::memcpy(d->block, g->data, static_cast<size_t>(g->words) * 8);
    d->dims = dims;
    d->count = count;
    d->is_complex = is_complex(g) ? 1 : 0;
    d->freeable = 1;
    return d;
}

// The text of a global string, or of a one-element string array: pointer
// and length, checked against the block. False for any other value.
bool string_of(const matdesc *g, const char **text, uint64_t *length) {
    if (g->data == nullptr) return false;
    const uint64_t size = g->words * 8;
    if (md_type(g->flags) == TYPE_STRING) {
        // cols is the text's length in bytes. It must be positive, since a stored string has at
        // least its NUL, and must not run past the block.
        if (g->cols <= 0 || uint64_t(g->cols) > size) return false;
        *text = reinterpret_cast<const char *>(g->data);
        *length = uint64_t(g->cols);
        return true;
    }
    // The size test comes before the entry is read, as a block under 16 bytes cannot hold one.
    if (md_type(g->flags) == TYPE_STRING_ARRAY && g->rows == 1 && g->cols == 1 && size >= 16) {
        const auto *e = reinterpret_cast<const sa_entry *>(g->data);
        uint64_t end;
        // The text starts after the single 16-byte entry. In a block of 3 words, which is 24
        // bytes, offset 0 with length 8 ends at 24 and fits, while length 9 does not. Both
        // additions are checked for overflow.
        if (!add_u64(e->offset, e->length, &end) || !add_u64(end, 16, &end) || end > size) return false;
        *text = reinterpret_cast<const char *>(g->data) + 16 + e->offset;
        *length = e->length;
        return true;
    }
    return false;
}

String_t *get_string(workspace_state *ws, const char *name) {
    int32_t err;
    const matdesc *g = read_global(ws, name, &err);
    if (g == nullptr) return fail_read<String_t>(nullptr, err);
    const char *text;
    uint64_t length;
    if (!string_of(g, &text, &length)) return fail_read<String_t>(nullptr, ERR_TYPE_MISMATCH);
    String_t *d = MOXEL_MakeStringN(text, length);
    return d;  // the constructor stored 30 when it failed
}

StringArray_t *get_string_array(workspace_state *ws, const char *name) {
    int32_t err;
    const matdesc *g = read_global(ws, name, &err);
    if (g == nullptr) return fail_read<StringArray_t>(nullptr, err);
    const uint32_t type = md_type(g->flags);
    // A plain string is accepted too and comes back as a 1 by 1 string array, the counterpart of
    // get_string accepting a one-element string array.
    if (type == TYPE_STRING) {
        const char *text;
        uint64_t length;
        if (!string_of(g, &text, &length)) return fail_read<StringArray_t>(nullptr, ERR_TYPE_MISMATCH);
        const char *one[1] = {text};
        return MOXEL_MakeStringArrayN(1, 1, one, &length);
    }
    if (type != TYPE_STRING_ARRAY || g->data == nullptr || g->rows < 0 || g->cols < 0)
        return fail_read<StringArray_t>(nullptr, ERR_TYPE_MISMATCH);
    uint64_t n, table;
    if (!mul_u64(uint64_t(g->rows), uint64_t(g->cols), &n) || !mul_u64(n, 16, &table) || table > g->words * 8)
        return fail_read<StringArray_t>(nullptr, ERR_TYPE_MISMATCH);
    auto *d = static_cast<StringArray_t *>(plat_calloc(1, sizeof(StringArray_t)));
    if (d == nullptr) return fail_read<StringArray_t>(nullptr, ERR_NO_MEMORY);
    // The whole block is duplicated, so each table entry keeps its meaning in the copy. Only the
    // table's size was checked above; the entries are passed on as stored.
    d->block = alloc_words(g->words);
    if (d->block == nullptr) return fail_read(d, ERR_NO_MEMORY);
    std::memcpy(d->block, g->data, static_cast<size_t>(g->words) * 8);
    *d = StringArray_t{d->block, uint64_t(g->rows), uint64_t(g->cols), g->words, table, 1};
    return d;
}

int32_t get_double(workspace_state *ws, double *out, const char *name) {
    int32_t err;
    const matdesc *g = read_global(ws, name, &err);
    // A bad or unknown name is reported ahead of a null out, so that error wins when both are
    // wrong.
    if (g == nullptr) return err;
    if (out == nullptr) return ERR_NULL_POINTER;
    const uint32_t type = md_type(g->flags);
    if (type == TYPE_SCALAR) {
        *out = g->scalar;
        return 0;
    }
    if (type != TYPE_MATRIX) return ERR_TYPE_MISMATCH;
    // A 1 by 1 real matrix counts as a number. Any other shape, or a complex value, gets an error
    // of its own, distinct from the one for a wrong type.
    if (g->rows != 1 || g->cols != 1 || is_complex(g)) return ERR_NOT_SCALAR;
    if (g->data == nullptr || g->words < 1) return ERR_TYPE_MISMATCH;
    *out = g->data[0];
    return 0;
}

int32_t get_matrix_info(workspace_state *ws, MatrixInfo_t *out, const char *name) {
    int32_t err;
    const matdesc *cg = read_global(ws, name, &err);
    if (cg == nullptr) return err;
    if (out == nullptr) return ERR_NULL_POINTER;
    matdesc *g = const_cast<matdesc *>(cg);
    const uint32_t type = md_type(g->flags);
    // No data is copied: out points at the global's own scalar, or at its block for a matrix. The
    // client must not free it, and the next store to that global can free the block under it.
    if (type == TYPE_SCALAR) {
        *out = MatrixInfo_t{1, 1, 0, &g->scalar};
        return 0;
    }
    if (type != TYPE_MATRIX) return ERR_TYPE_MISMATCH;
    *out = MatrixInfo_t{uint64_t(g->rows), uint64_t(g->cols), is_complex(g) ? 1 : 0, g->data};
    return 0;
}

}  // namespace

// Replaces a global's value and takes over value.data, which must not be the block the global
// already holds, because the old block is freed before the new one is put in. On a refusal a
// temporary's block is released here, so the caller has nothing left to free either way.
int32_t store_global(workspace_state *ws, int64_t item, const matdesc &value) {
    symbol_item &it = ws->items[item / SYMBOL_ITEM_SIZE];
    matdesc &g = it.value;
    const uint32_t old_type = md_type(g.flags);
    if (!dense_kind(old_type)) {
        // Structures, pointers, sparse matrices and procedures keep their kind.
        if (md_state(value.flags) == STATE_TEMP) plat_free(value.data);
        return ERR_ASSIGN_FAILED;
    }
    // A scalar owns no block. For the other dense kinds the global is the owner, and this is the
    // only point in a store where the old block is let go.
    if (g.data != nullptr && old_type != TYPE_SCALAR) plat_free(g.data);
    const uint32_t type = md_type(value.flags);
    if (type == TYPE_SCALAR) {
        // rows and cols are not reset: readers test for a scalar first and use only the scalar
        // field. Clearing data and words matters, as no stale pointer may remain.
        g.flags = FLAGS_STACK_SCALAR;
        g.scalar = value.scalar;
        g.data = nullptr;
        g.words = 0;
        it.kind = int16_t(TYPE_SCALAR);
        return 0;
    }
    // The carried bits are cleared in the global and then taken from the value, so an old complex
    // or empty mark cannot survive a store. Bits outside the type, state and carried masks stay as
    // the global had them.
    const uint32_t carried = MD_COMPLEX | MD_EMPTY | (type == TYPE_ARRAY ? 0 : BITS_7_9);
    const uint32_t kept = g.flags & ~(MD_TYPE_MASK | MD_STATE_MASK | carried);
    // The block arrives as a temporary but is recorded as borrowed: the global is now its owner,
    // and code that frees temporaries must pass it by.
    g.flags = kept | type | (value.flags & carried) | STATE_BITS_BORROWED;
    g.data = value.data;
    g.rows = value.rows;
    // An array's shape lies in its block, with rows as the number of dimensions, so cols is left
    // alone for arrays.
    if (type != TYPE_ARRAY) g.cols = value.cols;
    g.words = value.words;
    // The type is held twice, in the flags and in the item's kind, and the two must change
    // together.
    it.kind = int16_t(type);
    return 0;
}

int MOXEL_GetSymbolType(WorkspaceHandle_t *h, const char *name) {
    return locked(h, lock_mode::read, -1, [&](workspace_state *ws) {
        int32_t err;
        const matdesc *g = read_global(ws, name, &err);
        if (g == nullptr) {
            // An unknown name is an ordinary answer, 0, and records no error. A null or over-long
            // name gives -1 with the error set.
            if (err == ERR_SYMBOL_NOT_FOUND) return 0;
            set_last_error(err);
            return -1;
        }
        // The caller sees scalars as matrices and functions as procedures.
        switch (md_type(g->flags)) {
        case TYPE_SCALAR:
        case TYPE_MATRIX: return int(TYPE_MATRIX);
        case TYPE_ARRAY: return int(TYPE_ARRAY);
        case TYPE_STRING: return int(TYPE_STRING);
        case TYPE_STRING_ARRAY: return int(TYPE_STRING_ARRAY);
        case TYPE_PROC:
        case TYPE_FN: return int(TYPE_PROC);
        default: return SYMBOL_TYPE_OTHER;
        }
    });
}

int MOXEL_AssignFreeableMatrix(WorkspaceHandle_t *h, uint64_t rows, uint64_t cols, int complex, double *data,
                               const char *name) {
    // The block is the engine's from here on, whatever the outcome.
    const int status = locked_status(h, lock_mode::write, [&](workspace_state *ws) -> int {
        uint64_t words;
        // Only the lowest bit of the argument decides: 1 or 3 means complex, 2 means real. The
        // Matrix_t stores treat any value other than 0 as complex.
        const bool cx = (complex & 1) != 0;
        if (!matrix_words(rows, cols, cx, &words) || rows > INT64_MAX || cols > INT64_MAX) return ERR_NO_MEMORY;
        // The block's size is not passed in, so it cannot be checked: the client must supply as
        // many words as the shape needs, in memory that plat_free can release.
        if (words > 0 && data == nullptr) return ERR_NULL_POINTER;
        matdesc v{};
        if (words == 0) {
            // Without elements the client's block is of no use; a marker block replaces it. The
            // pointer is cleared at once so that the free after the lock does not release it
            // again.
            plat_free(data);
            data = nullptr;
            if (empty_matrix_value(&v) != 0) return ERR_NO_MEMORY;
        } else {
            v = temp_value(TYPE_MATRIX, cx ? uint32_t(MD_COMPLEX) : 0u, int64_t(rows), int64_t(cols), words, data);
        }
        // Cleared before the store, because store_named frees the block itself when it fails. The
        // lambda captures data by reference, so the outer free sees the null.
        data = nullptr;
        return store_named(ws, name, v);
    });
    // Reached with a block still set when the workspace could not be locked or a check refused the
    // arguments; in each other case data is null by now.
    plat_free(data);
    return stored_status(status);
}

int MOXEL_AssignFreeableArray(WorkspaceHandle_t *h, uint64_t dims, int complex, double *block, const char *name) {
    const int status = locked_status(h, lock_mode::write, [&](workspace_state *ws) -> int {
        const bool cx = (complex & 1) != 0;
        // block stays set on this path, so a block passed along with 0 dimensions is released by
        // the free after the lock.
        if (dims == 0) {
            matdesc v{};
            if (empty_array_value(&v) != 0) return ERR_NO_MEMORY;
            return store_named(ws, name, v);
        }
        if (block == nullptr) return ERR_NULL_POINTER;
        uint64_t count, words;
        // The element count comes from the orders at the front of the block, so the client must
        // supply a block as long as those orders imply.
        if (dims > INT64_MAX || !array_count(block, dims, &count)) return ERR_INVALID_ARGUMENT;
        if (!array_words(dims, count, cx, &words)) return ERR_NO_MEMORY;
        matdesc v = temp_value(TYPE_ARRAY, cx ? uint32_t(MD_COMPLEX) : 0u, int64_t(dims), 0, words, block);
        block = nullptr;
        return store_named(ws, name, v);
    });
    plat_free(block);
    return stored_status(status);
}

int MOXEL_PutDouble(WorkspaceHandle_t *h, double value, const char *name) {
    return stored_status(locked_status(h, lock_mode::write, [&](workspace_state *ws) -> int {
        matdesc v{};
        // The value lies in the descriptor itself and has no block, so a failed store has nothing
        // to release.
        v.flags = FLAGS_STACK_SCALAR;
        v.scalar = value;
        return store_named(ws, name, v);
    }));
}

int MOXEL_GetDouble(WorkspaceHandle_t *h, double *out, const char *name) {
    return stored_status(locked_status(h, lock_mode::read,
                               [&](workspace_state *ws) -> int { return get_double(ws, out, name); }));
}

int MOXEL_GetMatrixInfo(WorkspaceHandle_t *h, MatrixInfo_t *out, const char *name) {
    return stored_status(locked_status(h, lock_mode::read,
                               [&](workspace_state *ws) -> int { return get_matrix_info(ws, out, name); }));
}

Matrix_t *MOXEL_GetMatrix(WorkspaceHandle_t *h, const char *name) {
    return locked(h, lock_mode::read, static_cast<Matrix_t *>(nullptr),
                  [&](workspace_state *ws) { return get_matrix(ws, name, false); });
}

Matrix_t *MOXEL_GetMatrixAndClear(WorkspaceHandle_t *h, const char *name) {
    // Takes the write lock, unlike the plain read, because the global's block is swapped for a new
    // one.
    return locked(h, lock_mode::write, static_cast<Matrix_t *>(nullptr),
                  [&](workspace_state *ws) { return get_matrix(ws, name, true); });
}

Array_t *MOXEL_GetArray(WorkspaceHandle_t *h, const char *name) {
    return locked(h, lock_mode::read, static_cast<Array_t *>(nullptr),
                  [&](workspace_state *ws) { return get_array(ws, name, false); });
}

Array_t *MOXEL_GetArrayAndClear(WorkspaceHandle_t *h, const char *name) {
    return locked(h, lock_mode::write, static_cast<Array_t *>(nullptr),
                  [&](workspace_state *ws) { return get_array(ws, name, true); });
}

String_t *MOXEL_GetString(WorkspaceHandle_t *h, const char *name) {
    return locked(h, lock_mode::read, static_cast<String_t *>(nullptr),
                  [&](workspace_state *ws) { return get_string(ws, name); });
}

StringArray_t *MOXEL_GetStringArray(WorkspaceHandle_t *h, const char *name) {
    return locked(h, lock_mode::read, static_cast<StringArray_t *>(nullptr),
                  [&](workspace_state *ws) { return get_string_array(ws, name); });
}

namespace {

// Public store wrappers: the move form consumes the descriptor even when the
// workspace handle is dead.
template <class D, class Body, class Release>
int store_wrapper(WorkspaceHandle_t *h, D *d, const char *name, bool copy, Body body, Release release) {
    // Tells a body that ran from a lock that failed. Once the body has run it has consumed a moved
    // descriptor on its own, even on an error, so releasing it here as well would free it twice.
    bool reached = false;
    const int status = locked_status(h, lock_mode::write, [&](workspace_state *ws) -> int {
        reached = true;
        return body(ws, d, name, copy);
    });
    if (!reached && !copy) release(d);
    return stored_status(status);
}

}  // namespace

int MOXEL_MoveMatrixToGlobal(WorkspaceHandle_t *h, Matrix_t *m, const char *name) {
    return store_wrapper(h, m, name, false, matrix_to_global, MOXEL_FreeMatrix);
}
int MOXEL_CopyMatrixToGlobal(WorkspaceHandle_t *h, Matrix_t *m, const char *name) {
    return store_wrapper(h, m, name, true, matrix_to_global, MOXEL_FreeMatrix);
}
int MOXEL_MoveArrayToGlobal(WorkspaceHandle_t *h, Array_t *a, const char *name) {
    return store_wrapper(h, a, name, false, array_to_global, MOXEL_FreeArray);
}
int MOXEL_CopyArrayToGlobal(WorkspaceHandle_t *h, Array_t *a, const char *name) {
    return store_wrapper(h, a, name, true, array_to_global, MOXEL_FreeArray);
}
int MOXEL_MoveStringToGlobal(WorkspaceHandle_t *h, String_t *s, const char *name) {
    return store_wrapper(h, s, name, false, string_to_global, MOXEL_FreeString);
}
int MOXEL_CopyStringToGlobal(WorkspaceHandle_t *h, String_t *s, const char *name) {
    return store_wrapper(h, s, name, true, string_to_global, MOXEL_FreeString);
}
int MOXEL_MoveStringArrayToGlobal(WorkspaceHandle_t *h, StringArray_t *a, const char *name) {
    return store_wrapper(h, a, name, false, string_array_to_global, MOXEL_FreeStringArray);
}
int MOXEL_CopyStringArrayToGlobal(WorkspaceHandle_t *h, StringArray_t *a, const char *name) {
    return store_wrapper(h, a, name, true, string_array_to_global, MOXEL_FreeStringArray);
}

int MOXEL_CopyGlobal(WorkspaceHandle_t *target, const char *target_name, WorkspaceHandle_t *source,
                     const char *source_name) {
    if (int32_t e = name_ok(target_name); e != 0) return stored_status(e);
    if (int32_t e = name_ok(source_name); e != 0) return stored_status(e);
    // Copying a global onto itself is done before any lock is taken. Names that differ only in
    // case count as the same.
    if (target == source && text_equal_nocase(target_name, source_name)) return 0;
    if (const int e = workspace_handle_acquire(target, lock_mode::write); e != 0) return e;
    // Within one workspace the write lock on the target already covers the reading, so the handle
    // is neither acquired nor released a second time.
    const bool other = source != target;
    if (const int e = other ? workspace_handle_acquire(source, lock_mode::read) : 0; e != 0) {
        workspace_handle_release(target);
        return e;
    }
    workspace_state *to = target->ws->state;
    workspace_state *from = source->ws->state;
    int32_t status;
    // The value is duplicated before the target name is looked up or created, so g is no longer
    // read once the store begins, even when both names are in one workspace.
    const matdesc *g = read_global(from, source_name, &status);
    if (g != nullptr) {
        const bool cx = is_complex(g);
        switch (md_type(g->flags)) {
        case TYPE_SCALAR: {
            const double one = g->scalar;
            // The temporary descriptor is passed in move form, so its new block goes straight into
            // the target global and is released there if the store fails.
            status = matrix_to_global(to, MOXEL_MakeMatrix(1, 1, &one), target_name, false);
            break;
        }
        case TYPE_MATRIX: {
            // Counts the words of the real part only, since the imaginary part follows it in the
            // block: for a complex 2 by 3 matrix the imaginary part starts at word 6.
            uint64_t words;
            Matrix_t *m = nullptr;
            if ((g->flags & MD_EMPTY) != 0 || !matrix_shape_sound(g))
                m = MOXEL_MakeMatrix(0, 0, nullptr);
            else if (!cx)
                m = MOXEL_MakeMatrix(uint64_t(g->rows), uint64_t(g->cols), g->data);
            else if (matrix_words(uint64_t(g->rows), uint64_t(g->cols), false, &words))
                m = MOXEL_MakeComplexMatrix(uint64_t(g->rows), uint64_t(g->cols), g->data, g->data + words);
            status = matrix_to_global(to, m, target_name, false);
            break;
        }
        case TYPE_ARRAY: {
            Array_t *a = nullptr;
            if ((g->flags & MD_EMPTY) != 0 || !array_shape_sound(g)) {
                a = MOXEL_MakeArray(0, nullptr, nullptr);
            } else {
                const uint64_t dims = uint64_t(g->rows);
                // Same split as in get_array. The imaginary part lies behind the orders and the
                // real part, so with 2 dimensions and 6 elements it starts at word 8.
                const uint64_t count = (g->words - dims) / (cx ? 2 : 1);
                a = cx ? MOXEL_MakeComplexArray(dims, nullptr, g->data, g->data + dims + count)
                       : MOXEL_MakeArray(dims, nullptr, g->data);
            }
            status = array_to_global(to, a, target_name, false);
            break;
        }
        case TYPE_STRING: {
            const char *text;
            uint64_t length;
            status = string_of(g, &text, &length)
                         ? string_to_global(to, MOXEL_MakeStringN(text, length), target_name, false)
                         : ERR_TYPE_MISMATCH;
            break;
        }
        case TYPE_STRING_ARRAY: {
            if (g->data == nullptr || g->rows < 0 || g->cols < 0) {
                status = ERR_TYPE_MISMATCH;
                break;
            }
            uint64_t n = 0, table = 0;
            mul_u64(uint64_t(g->rows), uint64_t(g->cols), &n);
            mul_u64(n, 16, &table);
            // A descriptor on the stack that only borrows the global's block, so it must go in as
            // a copy: the move form would free the descriptor itself. string_array_sound then
            // checks the size and each entry, including the products computed just above.
            StringArray_t view{g->data, uint64_t(g->rows), uint64_t(g->cols), g->words, table, 0};
            status = string_array_to_global(to, &view, target_name, true);
            break;
        }
        default:
            // Kinds other than these five, such as procedures, are not copied, and the target
            // global is not created for them.
            status = ERR_TYPE_MISMATCH;
        }
    }
    if (other) workspace_handle_release(source);
    workspace_handle_release(target);
    return stored_status(status);
}

// Value descriptors of the embedding interface: constructors, freeing, and
// the checked size arithmetic every entry point that allocates from a
// caller's sizes goes through.
#include <cmath>
#include <cstring>

#include "kernel/api/api_internal.h"
#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"

// Builds and frees the matrix, array, string and string array descriptors that clients hold. A
// constructor checks its sizes and pointers before it allocates, then makes a zero-filled
// descriptor and, for the copying forms, one block for all the data. Failures set the last error
// and return null, with whatever was allocated already released. The freeable flag carries
// ownership: copying forms set it when they allocate a block, Ref forms leave it 0 because the
// block stays the caller's, and the Free functions obey it.
bool matrix_words(uint64_t rows, uint64_t cols, bool complex, uint64_t *words) {
    uint64_t n;
    if (!mul_u64(rows, cols, &n) || !mul_u64(n, complex ? 2 : 1, &n) || n > MAX_BLOCK_WORDS) return false;
    *words = n;
    return true;
}

// Multiplies the orders: 2, 3 and 4 give 24, and one zero order gives 0. Fractions are cut off, so
// 2.7 counts as 2. With no dimensions the product is 1, which is why callers handle that case
// themselves.
bool array_count(const double *orders, uint64_t dims, uint64_t *count) {
    uint64_t n = 1;
    for (uint64_t i = 0; i < dims; ++i) {
        const double d = orders[i];
        // Converting a negative, NaN or huge double to an integer is undefined.
        if (!(d >= 0.0) || !(d < 18446744073709551616.0)) return false;
        if (!mul_u64(n, static_cast<uint64_t>(d), &n)) return false;
    }
    *count = n;
    return true;
}

// The orders share the block with the elements: a complex 2x3x4 array needs 24 * 2 + 3 = 51 words.
// The count is left unset on failure, as in the other size helpers.
bool array_words(uint64_t dims, uint64_t count, bool complex, uint64_t *words) {
    uint64_t n;
    if (!mul_u64(count, complex ? 2 : 1, &n) || !add_u64(n, dims, &n) || n > MAX_BLOCK_WORDS) return false;
    *words = n;
    return true;
}

double *alloc_words(uint64_t n) {
    // Tested before the multiplication by 8. A request for 0 words still gets one, so null from
    // here means failure and not an empty value.
    if (n > MAX_BLOCK_WORDS) return nullptr;
    return static_cast<double *>(plat_malloc(static_cast<size_t>(n == 0 ? 1 : n) * 8));
}

namespace {

// The zero fill matters: the block pointer is null and freeable is 0 until a constructor sets
// them. The error is recorded here, so callers just return null.
template <class T> T *new_descriptor() {
    auto *d = static_cast<T *>(plat_calloc(1, sizeof(T)));
    if (d == nullptr) set_last_error(ERR_NO_MEMORY);
    return d;
}

// Either pointer may be null, as when a size check fails before anything is allocated; the type
// argument then has to be given explicitly.
template <class T> T *fail(T *descriptor, void *block, int number) {
    plat_free(block);
    plat_free(descriptor);
    set_last_error(number);
    return nullptr;
}

// The size of a string buffer rounded up to whole words, in bytes.
bool string_buffer_bytes(uint64_t length, uint64_t *bytes) {
    // Dividing first avoids the wrap that adding 7 to a length near the 64-bit maximum would
    // cause. A length of 13 gives 2 words, or 16 bytes.
    uint64_t words = length / 8 + (length % 8 != 0 ? 1 : 0);
    if (words > MAX_BLOCK_WORDS) return false;
    *bytes = words * 8;
    return true;
}

// Plain form (counted false): NUL-terminated texts; N form: given lengths.
StringArray_t *make_string_array(uint64_t rows, uint64_t cols, const char *const *buffers,
                                 const uint64_t *lengths, bool counted) {
    uint64_t n, table_bytes;
    // The block starts with a table of 16 bytes for each element, an offset and a length; the
    // texts follow it as one pool.
    if (!mul_u64(rows, cols, &n) || !mul_u64(n, 16, &table_bytes) || table_bytes / 8 > MAX_BLOCK_WORDS)
        return fail<StringArray_t>(nullptr, nullptr, ERR_NO_MEMORY);
    if (n > 0 && (buffers == nullptr || (counted && lengths == nullptr)))
        return fail<StringArray_t>(nullptr, nullptr, ERR_NULL_POINTER);
    uint64_t pool = 0;
    for (uint64_t i = 0; i < n; ++i) {
        // A null buffer is accepted only in the N form with length 0; the copy loop then skips it.
        if (buffers[i] == nullptr && !(counted && lengths[i] == 0))
            return fail<StringArray_t>(nullptr, nullptr, ERR_NULL_POINTER);
        // Plain texts count their NUL, so "abc" takes 4 bytes. The lengths are taken again while
        // copying, so the texts must not change during the call.
        const uint64_t len = counted ? lengths[i] : std::strlen(buffers[i]) + 1;
        if (!add_u64(pool, len, &pool)) return fail<StringArray_t>(nullptr, nullptr, ERR_NO_MEMORY);
    }
    uint64_t total;
    // Equality is refused too, because rounding a partly filled last word up adds one more and
    // must still stay within the limit.
    if (!add_u64(table_bytes, pool, &total) || total / 8 >= MAX_BLOCK_WORDS)
        return fail<StringArray_t>(nullptr, nullptr, ERR_NO_MEMORY);
    const uint64_t words = total / 8 + (total % 8 != 0 ? 1 : 0);
    auto *d = new_descriptor<StringArray_t>();
    if (d == nullptr) return nullptr;
    // Cleared so that the bytes behind the last text in its word are defined.
    auto *block = static_cast<uint8_t *>(plat_calloc(words == 0 ? 1 : static_cast<size_t>(words), 8));
    if (block == nullptr) return fail(d, nullptr, ERR_NO_MEMORY);
    auto *table = reinterpret_cast<StringElement_t *>(block);
    uint64_t offset = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t len = counted ? lengths[i] : std::strlen(buffers[i]) + 1;
        // Offsets count from the start of the pool, not of the block. Plain "ab" and "xyz" get
        // offsets 0 and 3; with a 32-byte table and a 7-byte pool the block is 39 bytes, rounded
        // up to 5 words.
        table[i].offset = offset;
        table[i].length = len;
        if (len > 0) std::memcpy(block + table_bytes + offset, buffers[i], static_cast<size_t>(len));
        offset += len;
    }
    *d = StringArray_t{block, rows, cols, words, table_bytes, 1};
    return d;
}

// Splits n interleaved (real, imaginary) pairs into the two halves of out.
void deinterleave(const double *pairs, uint64_t n, double *out) {
    // Pairs 1,2 and 3,4 come out as 1,3,2,4. The two buffers must not overlap, since early writes
    // would cover pairs not yet read.
    for (uint64_t i = 0; i < n; ++i) {
        out[i] = pairs[2 * i];
        out[n + i] = pairs[2 * i + 1];
    }
}

}  // namespace

// Copies the data, so the caller may reuse its buffer at once. An empty matrix keeps its
// dimensions, such as 0 by 5, and accepts null data.
Matrix_t *MOXEL_MakeMatrix(uint64_t rows, uint64_t cols, const double *data) {
    uint64_t words;
    if (!matrix_words(rows, cols, false, &words)) return fail<Matrix_t>(nullptr, nullptr, ERR_NO_MEMORY);
    if (words > 0 && data == nullptr) return fail<Matrix_t>(nullptr, nullptr, ERR_NULL_POINTER);
    auto *d = new_descriptor<Matrix_t>();
    if (d == nullptr) return nullptr;
    d->rows = rows;
    d->cols = cols;
    if (words == 0) return d;  // no block, not freeable
    d->data = alloc_words(words);
    if (d->data == nullptr) return fail(d, nullptr, ERR_NO_MEMORY);
    std::memcpy(d->data, data, static_cast<size_t>(words) * 8);
    // Set only once the block exists, so that MOXEL_FreeMatrix releases exactly what was allocated
    // here.
    d->freeable = 1;
    return d;
}

namespace {

// A descriptor over the caller's block, which stays the caller's.
Matrix_t *make_matrix_ref(uint64_t rows, uint64_t cols, double *data, bool complex) {
    uint64_t words;
    if (!matrix_words(rows, cols, complex, &words)) return fail<Matrix_t>(nullptr, nullptr, ERR_NO_MEMORY);
    if (words > 0 && data == nullptr) return fail<Matrix_t>(nullptr, nullptr, ERR_NULL_POINTER);
    auto *d = new_descriptor<Matrix_t>();
    if (d == nullptr) return nullptr;
    *d = Matrix_t{data, rows, cols, complex ? 1 : 0, 0};
    return d;
}

}  // namespace

Matrix_t *MOXEL_MakeMatrixRef(uint64_t rows, uint64_t cols, double *data) {
    return make_matrix_ref(rows, cols, data, false);
}

// With imag null, real must hold interleaved pairs, twice as many numbers as there are elements.
// Either way the block ends up with all real parts first and all imaginary parts behind them.
Matrix_t *MOXEL_MakeComplexMatrix(uint64_t rows, uint64_t cols, const double *real, const double *imag) {
    uint64_t words;
    if (!matrix_words(rows, cols, true, &words)) return fail<Matrix_t>(nullptr, nullptr, ERR_NO_MEMORY);
    if (words > 0 && real == nullptr) return fail<Matrix_t>(nullptr, nullptr, ERR_NULL_POINTER);
    auto *d = new_descriptor<Matrix_t>();
    if (d == nullptr) return nullptr;
    d->data = alloc_words(words);
    if (d->data == nullptr) return fail(d, nullptr, ERR_NO_MEMORY);
    // The word count covers both halves, so half of it is the number of elements and the start of
    // the imaginary part.
    const uint64_t n = words / 2;
    if (imag != nullptr) {
        std::memcpy(d->data, real, static_cast<size_t>(n) * 8);
        std::memcpy(d->data + n, imag, static_cast<size_t>(n) * 8);
    } else {
        deinterleave(real, n, d->data);
    }
    d->rows = rows;
    d->cols = cols;
    d->is_complex = 1;
    d->freeable = 1;
    return d;
}

// The block is used as it stands, without rearranging pairs: real parts first, then imaginary
// parts, as in the copying form.
Matrix_t *MOXEL_MakeComplexMatrixRef(uint64_t rows, uint64_t cols, double *data) {
    return make_matrix_ref(rows, cols, data, true);
}

namespace {

Array_t *make_array(uint64_t dims, const double *orders, const double *real, const double *imag,
                    bool complex) {
    // Without dimensions there is no block and the count stays 0, although the empty product would
    // be 1.
    if (dims == 0) {
        auto *d = new_descriptor<Array_t>();
        if (d != nullptr) d->is_complex = complex ? 1 : 0;
        return d;
    }
    // Without separate orders they lead the data.
    const double *ord = orders != nullptr ? orders : real;
    // With null orders and 2 dimensions, real holds 2, 3 and then six numbers, and the elements
    // start at real + 2.
    const double *elements = orders != nullptr ? real : (real != nullptr ? real + dims : nullptr);
    if (ord == nullptr) return fail<Array_t>(nullptr, nullptr, ERR_NULL_POINTER);
    uint64_t count, words;
    // An order that is negative, NaN or too large is an invalid argument, and so is a product that
    // overflows; a valid count that exceeds the block limit is reported as lack of memory.
    if (!array_count(ord, dims, &count)) return fail<Array_t>(nullptr, nullptr, ERR_INVALID_ARGUMENT);
    if (!array_words(dims, count, complex, &words)) return fail<Array_t>(nullptr, nullptr, ERR_NO_MEMORY);
    if (count > 0 && elements == nullptr) return fail<Array_t>(nullptr, nullptr, ERR_NULL_POINTER);
    auto *d = new_descriptor<Array_t>();
    if (d == nullptr) return nullptr;
    d->block = alloc_words(words);
    if (d->block == nullptr) return fail(d, nullptr, ERR_NO_MEMORY);
    std::memcpy(d->block, ord, static_cast<size_t>(dims) * 8);
    // The elements start right behind the orders, the layout make_array_ref expects from a
    // caller's block.
    double *out = d->block + dims;
    if (!complex) {
        if (count > 0) std::memcpy(out, elements, static_cast<size_t>(count) * 8);
    } else if (imag != nullptr) {
        if (count > 0) {
            std::memcpy(out, elements, static_cast<size_t>(count) * 8);
            std::memcpy(out + count, imag, static_cast<size_t>(count) * 8);
        }
    } else {
        deinterleave(elements, count, out);
    }
    d->dims = dims;
    d->count = count;
    d->is_complex = complex ? 1 : 0;
    d->freeable = 1;
    return d;
}

Array_t *make_array_ref(uint64_t dims, double *block, bool complex) {
    uint64_t count = 0, words;
    if (dims > 0) {
        if (block == nullptr) return fail<Array_t>(nullptr, nullptr, ERR_NULL_POINTER);
        // The block has to begin with its orders, since the count is derived from them; its actual
        // length cannot be checked here.
        if (!array_count(block, dims, &count)) return fail<Array_t>(nullptr, nullptr, ERR_INVALID_ARGUMENT);
        if (!array_words(dims, count, complex, &words)) return fail<Array_t>(nullptr, nullptr, ERR_NO_MEMORY);
    }
    auto *d = new_descriptor<Array_t>();
    if (d == nullptr) return nullptr;
    *d = Array_t{dims > 0 ? block : nullptr, dims, count, complex ? 1 : 0, 0};
    return d;
}

}  // namespace

Array_t *MOXEL_MakeArray(uint64_t dims, const double *orders, const double *data) {
    return make_array(dims, orders, data, nullptr, false);
}

Array_t *MOXEL_MakeArrayRef(uint64_t dims, double *block) { return make_array_ref(dims, block, false); }

Array_t *MOXEL_MakeComplexArray(uint64_t dims, const double *orders, const double *real, const double *imag) {
    return make_array(dims, orders, real, imag, true);
}

Array_t *MOXEL_MakeComplexArrayRef(uint64_t dims, double *block) { return make_array_ref(dims, block, true); }

// Stores exactly length bytes and adds no NUL of its own, so the bytes may contain zeros.
String_t *MOXEL_MakeStringN(const char *bytes, uint64_t length) {
    uint64_t size;
    if (!string_buffer_bytes(length, &size)) return fail<String_t>(nullptr, nullptr, ERR_NO_MEMORY);
    if (length > 0 && bytes == nullptr) return fail<String_t>(nullptr, nullptr, ERR_NULL_POINTER);
    auto *d = new_descriptor<String_t>();
    if (d == nullptr) return nullptr;
    // Zero-filled, so the bytes of the last word behind the text are defined.
    d->data = static_cast<char *>(plat_calloc(size == 0 ? 8 : static_cast<size_t>(size), 1));
    if (d->data == nullptr) return fail(d, nullptr, ERR_NO_MEMORY);
    if (length > 0) std::memcpy(d->data, bytes, static_cast<size_t>(length));
    d->length = length;
    d->freeable = 1;
    return d;
}

// The closing NUL is part of the length: "abc" is stored with length 4.
String_t *MOXEL_MakeString(const char *text) {
    if (text == nullptr) return fail<String_t>(nullptr, nullptr, ERR_NULL_POINTER);
    return MOXEL_MakeStringN(text, std::strlen(text) + 1);
}

String_t *MOXEL_MakeStringRefN(char *text, uint64_t length) {
    if (length > 0 && text == nullptr) return fail<String_t>(nullptr, nullptr, ERR_NULL_POINTER);
    auto *d = new_descriptor<String_t>();
    if (d == nullptr) return nullptr;
    *d = String_t{text, length, 0};
    return d;
}

String_t *MOXEL_MakeStringRef(char *text) {
    if (text == nullptr) return fail<String_t>(nullptr, nullptr, ERR_NULL_POINTER);
    return MOXEL_MakeStringRefN(text, std::strlen(text) + 1);
}

StringArray_t *MOXEL_MakeStringArray(uint64_t rows, uint64_t cols, const char *const *texts) {
    return make_string_array(rows, cols, texts, nullptr, false);
}

// Lengths are taken as given and no NUL is added, unlike the plain form, which counts one for each
// text.
StringArray_t *MOXEL_MakeStringArrayN(uint64_t rows, uint64_t cols, const char *const *buffers,
                                      const uint64_t *lengths) {
    return make_string_array(rows, cols, buffers, lengths, true);
}

// Zero-filled rather than raw: a record freed before the client filled it
// holds no block to release.
Matrix_t *MOXEL_NewMatrix() { return new_descriptor<Matrix_t>(); }
Array_t *MOXEL_NewArray() { return new_descriptor<Array_t>(); }
String_t *MOXEL_NewString() { return new_descriptor<String_t>(); }
StringArray_t *MOXEL_NewStringArray() { return new_descriptor<StringArray_t>(); }

// The data goes first because its pointer is in the descriptor. A client that fills a record from
// MOXEL_NewMatrix may set freeable only for a block plat_free can release.
void MOXEL_FreeMatrix(Matrix_t *matrix) {
    if (matrix == nullptr) return;
    if (matrix->freeable) plat_free(matrix->data);
    plat_free(matrix);
}

// Orders and elements share one block, so a single call releases both.
void MOXEL_FreeArray(Array_t *array) {
    if (array == nullptr) return;
    if (array->freeable) plat_free(array->block);
    plat_free(array);
}

void MOXEL_FreeString(String_t *string) {
    if (string == nullptr) return;
    if (string->freeable) plat_free(string->data);
    plat_free(string);
}

// The offset table and the texts are one block, so no text is freed on its own.
void MOXEL_FreeStringArray(StringArray_t *array) {
    if (array == nullptr) return;
    if (array->freeable) plat_free(array->block);
    plat_free(array);
}

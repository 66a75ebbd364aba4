// Index lists read defensively, the walks over what they select, and the
// kernels that extract the selected part of a value.
#include <algorithm>
#include <cstring>

#include "kernel/executer/index_internal.h"
#include "kernel/values/values.h"
#include "kernel/platform/platform.h"

namespace {

// Decodes an index list into checked blocks, then walks the selected positions in row-major order
// and copies those elements into a new temporary value. index_extract picks the kernel by the
// source's type through the extraction adapter. Each kernel first checks that the source's block
// holds what its shape claims, then obtains extents, strides and the result shape, and only then
// starts a selection_walk. That order matters because the walks do no bounds checks of their own.
// index_list_resolve uses the same decoded blocks to find the offset of a single element.
constexpr int64_t MARK_RANGE_RUN = INDEX_MARK_PLAIN;

// Whether a * b overflows or exceeds what one allocation may hold.
bool mul_ok(int64_t a, int64_t b, int64_t *out) {
    int64_t r;
    // True means the product was stored, and on false *out keeps its old value. The limit of 2^58
    // words keeps the size in bytes at 2^61 or less, so a later multiplication by 8 cannot wrap.
    // The product goes through r, so out may point to a variable that also supplied a factor, as
    // running products here do.
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r) || r > (int64_t{1} << 58))
        return false;
    *out = r;
    return true;
}

}  // namespace

double *words_alloc(uint64_t n) {
    if (n > (uint64_t{1} << 58))
        return nullptr;
    // An empty value still gets 8 bytes, so callers can read a null result as failure and an empty
    // result still has a non-null data pointer.
    return static_cast<double *>(plat_malloc(n ? n * 8 : 8));
}

// Replaces the data pointer with a flat copy of the block's words and marks the value a temporary.
// The old block is not freed here, and when memory runs out the value is left unchanged.
int value_private_copy(matdesc *value) {
    double *copy = words_alloc(value->words);
    if (copy == nullptr)
        return ERR_NO_MEMORY;
    copy_words(copy, value->data, value->words);
    value->data = copy;
    value->flags = md_with_state(value->flags, STATE_TEMP);
    return 0;
}

// Returns -1 for a negative dimension or a product over the limit; 0 is a valid answer for an
// empty shape.
int64_t shape_elements(int64_t rows, int64_t cols) {
    int64_t n;
    return mul_ok(rows, cols, &n) ? n : -1;
}

// The list starts with the number of words used and the number of blocks. Each block has five
// header words, the first its length and the second its kind, followed by its runs. The decoded
// blocks point into the list's own data, so the list must outlive them. *blocks is set only on
// success, though entries of out may already be filled on failure.
int index_list_read(const matdesc *list, index_block *out, int *blocks) {
    if (md_type(list->flags) != TYPE_INDEX_LIST || list->data == nullptr || list->words < 2)
        return INDEX_LIST_FAULT;
    const auto *w = reinterpret_cast<const int64_t *>(list->data);
    const int64_t used = w[0];
    const int64_t nblocks = w[1];
    if (used < 2 || static_cast<uint64_t>(used) > list->words || nblocks < 1)
        return INDEX_LIST_FAULT;
    // Must come before the loop, because out has room for INDEX_MAX_BLOCKS entries only.
    if (nblocks > INDEX_MAX_BLOCKS)
        return ERR_ILLEGAL_INDEX;
    int64_t at = 2;
    for (int64_t b = 0; b < nblocks; ++b) {
        // The whole header must lie within the used words before any of it is read. The length is
        // then compared with used - at rather than added to at, so a huge length cannot overflow
        // the test.
        if (at + 5 > used)
            return INDEX_LIST_FAULT;
        const int64_t len = w[at];
        const int64_t kind = w[at + 1];
        if (len < 5 || len > used - at)
            return INDEX_LIST_FAULT;
        index_block &blk = out[b];
        if (kind == INDEX_MARK_ALL) {
            blk = index_block{true, 0, 0, nullptr, 0};
            at += len;
            continue;
        }
        if (kind != INDEX_MARK_PLAIN && kind != INDEX_MARK_RUNS)
            return INDEX_LIST_FAULT;
        const int64_t *r = &w[at + 5];
        const int64_t rw = len - 5;
        int64_t count = 0, largest = 0, runs = 0;
        // Each run is either one position or a marker followed by first, stop and step. For the
        // words 3, marker, 2, 6, 1 the loop counts 1 + 4 = 5 positions in two runs, with 5 as the
        // largest.
        for (int64_t i = 0; i < rw; ++runs) {
            if (r[i] == MARK_RANGE_RUN) {
                if (i + 4 > rw)
                    return INDEX_LIST_FAULT;
                const int64_t first = r[i + 1], stop = r[i + 2], step = r[i + 3];
                if (first < 1 || (step != 1 && step != -1))
                    return INDEX_LIST_FAULT;
                // stop lies one step beyond the last position. With first 5, stop 1 and step -1,
                // last is 2 and the run selects 5, 4, 3, 2, a count of 4. Requiring last to lie on
                // the proper side of first guarantees that index_walk, which tests only cur !=
                // stop, does reach stop.
                const int64_t last = stop - step;
                if (last < 1 || (step == 1 ? last < first : last > first))
                    return INDEX_LIST_FAULT;
                count += (step == 1 ? last - first : first - last) + 1;
                largest = std::max(largest, std::max(first, last));
                i += 4;
            } else {
                if (r[i] < 1)
                    return INDEX_LIST_FAULT;
                ++count;
                largest = std::max(largest, r[i]);
                i += 1;
            }
            if (count < 0)
                return INDEX_LIST_FAULT;
        }
        // An explicit block must select something, so after decoding only an "all" block over a
        // zero extent can be empty.
        if (runs == 0)
            return INDEX_LIST_FAULT;
        blk = index_block{false, count, largest, r, rw};
        at += len;
    }
    *blocks = static_cast<int>(nblocks);
    return 0;
}

// For an explicit block cur equals stop at first, which makes the first next() load a run. An
// "all" block is set up as one run from 0 to the extent, with p at the end so that no run words
// are read.
void index_walk::start(const index_block &b, int64_t ext) {
    all = b.all;
    extent = ext;
    p = b.runs;
    end = b.runs + b.run_words;
    cur = stop = 0;
    step = 1;
    if (all) {
        cur = 0;
        stop = ext;
        p = end;
    }
}

bool index_walk::next(int64_t *pos) {
    for (;;) {
        // Runs hold 1-based positions while an "all" block counts from 0, so only the former need
        // 1 subtracted; callers get 0-based positions either way.
        if (cur != stop) {
            *pos = all ? cur : cur - 1;
            cur += step;
            return true;
        }
        if (p >= end)
            return false;
        // The run is read without checking that its four words exist or that its step is 1 or -1;
        // index_list_read has settled both.
        if (*p == MARK_RANGE_RUN) {
            cur = p[1];
            stop = p[2];
            step = p[3];
            p += 4;
        } else {
            cur = *p;
            stop = *p + 1;
            step = 1;
            p += 1;
        }
    }
}

// Fetches the first position of every dimension, so next() can give an offset at once. One empty
// dimension makes the whole selection empty. The blocks are kept by pointer and must stay in place
// during the walk, since next() restarts dimensions from them.
void selection_walk::start(int count, const index_block *b, const int64_t *ext, const int64_t *str) {
    n = count;
    blocks = b;
    done = false;
    for (int d = 0; d < n; ++d) {
        extent[d] = ext[d];
        stride[d] = str[d];
        w[d].start(b[d], ext[d]);
        if (!w[d].next(&pos[d]))
            done = true;
    }
}

// Works like an odometer whose last dimension turns fastest. In a 2 x 3 matrix with strides 3 and
// 1, selecting row 2 and columns 1 and 3 starts at positions 1 and 0, offset 3, then moves to 1
// and 2, offset 5.
bool selection_walk::next(int64_t *offset) {
    if (done)
        return false;
    int64_t at = 0;
    for (int d = 0; d < n; ++d)
        at += pos[d] * stride[d];
    *offset = at;
    int d = n - 1;
    for (; d >= 0; --d) {
        if (w[d].next(&pos[d]))
            break;
        // An exhausted dimension returns to its first position before the one to its left
        // advances. Its next() cannot fail here, because start() already found a position in it.
        w[d].start(blocks[d], extent[d]);
        w[d].next(&pos[d]);
    }
    // Every dimension has wrapped round, so the offset stored above is the last one; it is still
    // returned, and the following call gives false.
    if (d < 0)
        done = true;
    return true;
}

int64_t index_block_count(const index_block &b, int64_t extent) {
    if (b.all)
        return extent;
    // Positions below 1 were refused on reading, so comparing the largest with the extent bounds
    // the whole block. Failure is a negative error number, which leaves 0 free to mean an empty
    // selection.
    return b.largest > extent ? -ERR_INDEX_OUT_OF_RANGE : b.count;
}

// The block holds one double per dimension, then the elements, with a second plane of the same
// size for complex values. A complex 2 x 3 array has n = 6 and need = 12, so with its two
// dimension words it takes at least 14 words.
bool array_shape(const matdesc *a, int64_t *dims, int *d, int64_t *elements) {
    if (a->data == nullptr || a->rows < 1 || a->rows > INDEX_MAX_BLOCKS ||
        static_cast<uint64_t>(a->rows) > a->words)
        return false;
    int64_t n = 1;
    for (int64_t i = 0; i < a->rows; ++i) {
        const double v = a->data[i];
        // Written as a negated range test so that NaN fails too. The range check also has to
        // precede the cast to an integer, which is undefined for values out of range.
        if (!(v >= 0 && v <= 9.0e15) || v != static_cast<double>(static_cast<int64_t>(v)))
            return false;
        dims[i] = static_cast<int64_t>(v);
        if (!mul_ok(n, dims[i], &n))
            return false;
    }
    int64_t need = n;
    if ((a->flags & MD_COMPLEX) && !mul_ok(n, 2, &need))
        return false;
    // The subtraction cannot wrap, since rows was checked against words at the top.
    if (static_cast<uint64_t>(need) > a->words - static_cast<uint64_t>(a->rows))
        return false;
    *d = static_cast<int>(a->rows);
    *elements = n;
    return true;
}

int index_plan_rows_cols(const index_block *b, int64_t rows, int64_t cols, int64_t *ext, int64_t *str,
                         int64_t *out_rows, int64_t *out_cols) {
    const int64_t r = index_block_count(b[0], rows);
    const int64_t c = index_block_count(b[1], cols);
    if (r < 0 || c < 0)
        return ERR_INDEX_OUT_OF_RANGE;
    ext[0] = rows;
    ext[1] = cols;
    // Rows are stored one after another, so a step down a column skips cols elements.
    str[0] = cols;
    str[1] = 1;
    *out_rows = r;
    *out_cols = c;
    return 0;
}

namespace {

// The selection of a two-dimensional value of rows x cols elements: one
// block reads it as a vector (3 when it is none), two as rows and columns;
// more are refused (53). Fills the walk's extents and strides and the
// result shape.
int plan_2d(int nb, const index_block *b, int64_t rows, int64_t cols, int64_t *ext, int64_t *str,
            int64_t *out_rows, int64_t *out_cols) {
    // A vector's elements are contiguous in either orientation, hence stride 1, and the result
    // keeps the orientation: two positions of a 1 x 5 give 1 x 2, of a 5 x 1 give 2 x 1. The
    // callers have already checked that rows * cols does not overflow.
    if (nb == 1) {
        if (rows != 1 && cols != 1)
            return ERR_MATRIX_AS_VECTOR;
        const int64_t len = rows * cols;
        const int64_t k = index_block_count(b[0], len);
        if (k < 0)
            return ERR_INDEX_OUT_OF_RANGE;
        ext[0] = len;
        str[0] = 1;
        *out_rows = rows == 1 ? 1 : k;
        *out_cols = rows == 1 ? k : 1;
        return 0;
    }
    if (nb > 2)
        return ERR_ILLEGAL_INDEX;
    return index_plan_rows_cols(b, rows, cols, ext, str, out_rows, out_cols);
}

// Keeps the source's complex bit and spare bits but not its state, because the result owns a new
// block.
uint32_t result_flags(const matdesc *source, uint32_t type) {
    const uint32_t keep = MD_COMPLEX | MD_SPARE_7_10;
    return type | (source->flags & keep) | STATE_BITS_TEMP;
}

// Gathers the selected doubles of one plane.
void gather(selection_walk walk, const double *from, double *to) {
    int64_t at, i = 0;
    // The walk is passed by value, so the caller's copy stays at the start and can gather the
    // second plane of a complex value.
    while (walk.next(&at))
        to[i++] = from[at];
}

int index_extract_matrix(const matdesc *source, const index_block *b, int nb, matdesc *result) {
    if (md_type(source->flags) == TYPE_SCALAR) {
        if (nb > 2)
            return ERR_ILLEGAL_INDEX;
        // Each index into a scalar must be 1 but may be repeated: blocks selecting 1, 1 and 1, 1,
        // 1 give a 2 x 3 matrix filled with the value.
        int64_t n[2] = {1, 1};
        for (int d = 0; d < nb; ++d) {
            n[d] = index_block_count(b[d], 1);
            if (n[d] < 0)
                return ERR_INDEX_OUT_OF_RANGE;
        }
        // One block reads the scalar as a row; two as rows and columns.
        const int64_t rows = nb == 1 ? 1 : n[0];
        const int64_t cols = nb == 1 ? n[0] : n[1];
        const int64_t count = shape_elements(rows, cols);
        if (count < 0)
            return ERR_NO_MEMORY;
        std::memset(result, 0, sizeof *result);
        if (count == 1) {
            result->scalar = source->scalar;
            result->flags = FLAGS_STACK_SCALAR;
            return 0;
        }
        double *block = words_alloc(static_cast<uint64_t>(count));
        if (block == nullptr)
            return ERR_NO_MEMORY;
        for (int64_t i = 0; i < count; ++i)
            block[i] = source->scalar;
        result->flags = TYPE_MATRIX | STATE_BITS_TEMP;
        result->data = block;
        result->words = static_cast<uint64_t>(count);
        result->rows = rows;
        result->cols = cols;
        return 0;
    }
    const int64_t len = shape_elements(source->rows, source->cols);
    const bool cplx = (source->flags & MD_COMPLEX) != 0;
    // Refuses a value whose shape claims more than its block holds. len is at most 2^58, so
    // doubling it cannot overflow.
    if (len < 0 || source->data == nullptr || static_cast<uint64_t>(len) * (cplx ? 2 : 1) > source->words)
        return ERR_NOT_INITIALIZED;
    int64_t ext[2], str[2], rows, cols;
    if (int e = plan_2d(nb, b, source->rows, source->cols, ext, str, &rows, &cols))
        return e;
    const int64_t count = shape_elements(rows, cols);
    int64_t total;
    if (count < 0 || !mul_ok(count, cplx ? 2 : 1, &total))
        return ERR_NO_MEMORY;
    std::memset(result, 0, sizeof *result);
    // A single real element becomes a plain scalar without a block. A complex one stays a 1 x 1
    // matrix, since the scalar field holds just one double.
    if (count == 1 && !cplx) {
        selection_walk walk;
        walk.start(nb, b, ext, str);
        int64_t at = 0;
        walk.next(&at);
        result->scalar = source->data[at];
        result->flags = FLAGS_STACK_SCALAR;
        return 0;
    }
    double *block = words_alloc(static_cast<uint64_t>(total));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    selection_walk walk;
    walk.start(nb, b, ext, str);
    gather(walk, source->data, block);
    // The imaginary plane follows the whole real plane. For one row of a complex 2 x 3 matrix it
    // is read from word 6 on and written from word 3 on.
    if (cplx)
        gather(walk, source->data + len, block + count);
    result->flags = result_flags(source, TYPE_MATRIX);
    result->data = block;
    result->words = static_cast<uint64_t>(total);
    result->rows = rows;
    result->cols = cols;
    return 0;
}

int index_extract_array(const matdesc *source, const index_block *b, int nb, matdesc *result) {
    int64_t dims[INDEX_MAX_BLOCKS], elements;
    int d;
    if (!array_shape(source, dims, &d, &elements))
        return ERR_NOT_INITIALIZED;
    // One block per dimension is expected; the last may be left out only when that dimension has
    // size 1.
    if (nb > d)
        return ERR_ILLEGAL_INDEX;
    if (nb < d - 1)
        return ERR_MATRIX_AS_VECTOR;
    if (nb == d - 1 && dims[d - 1] != 1)
        return ERR_ILLEGAL_INDEX;
    int64_t str[INDEX_MAX_BLOCKS], ext[INDEX_MAX_BLOCKS], out_dims[INDEX_MAX_BLOCKS];
    int64_t s = 1;
    // Strides grow from the last dimension back: dimensions 2, 3, 4 give 12, 4, 1.
    for (int i = d - 1; i >= 0; --i) {
        str[i] = s;
        s *= dims[i];  // within the checked element count
    }
    int64_t count = 1;
    for (int i = 0; i < d; ++i) {
        ext[i] = dims[i];
        // The result keeps all d dimensions, a left out last one with size 1. The walk below
        // covers only nb dimensions, which is enough because the omitted position can only be 0.
        out_dims[i] = i < nb ? index_block_count(b[i], dims[i]) : 1;
        if (out_dims[i] < 0)
            return ERR_INDEX_OUT_OF_RANGE;
        if (!mul_ok(count, out_dims[i], &count))
            return ERR_NO_MEMORY;
    }
    const bool cplx = (source->flags & MD_COMPLEX) != 0;
    int64_t total;
    // Leaves room for the d dimension words, so total + d stays within the limit of words_alloc.
    if (!mul_ok(count, cplx ? 2 : 1, &total) || total > (int64_t{1} << 58) - d)
        return ERR_NO_MEMORY;
    double *block = words_alloc(static_cast<uint64_t>(total + d));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    for (int i = 0; i < d; ++i)
        block[i] = static_cast<double>(out_dims[i]);
    const double *elems = source->data + d;
    if (count > 0) {
        selection_walk walk;
        walk.start(nb, b, ext, str);
        gather(walk, elems, block + d);
        if (cplx)
            gather(walk, elems + elements, block + d + count);
    }
    std::memset(result, 0, sizeof *result);
    result->flags = result_flags(source, TYPE_ARRAY);
    result->data = block;
    result->words = static_cast<uint64_t>(total + d);
    result->rows = d;
    result->cols = source->cols;
    return 0;
}

}  // namespace

// The block holds n entries of two words each, an offset and a length, then the pool of text
// bytes. Offsets count from the start of the pool.
bool string_array_ok(const matdesc *sa, int64_t *count, uint64_t *pool_bytes) {
    const int64_t n = shape_elements(sa->rows, sa->cols);
    if (n < 0 || sa->data == nullptr || static_cast<uint64_t>(n) * 2 > sa->words)
        return false;
    const uint64_t pool = (sa->words - static_cast<uint64_t>(n) * 2) * 8;
    const auto *e = reinterpret_cast<const sa_entry *>(sa->data);
    // The offset is tested first, so the subtraction cannot wrap and no sum of offset and length
    // is needed.
    for (int64_t i = 0; i < n; ++i)
        if (e[i].offset > pool || e[i].length > pool - e[i].offset)
            return false;
    *count = n;
    if (pool_bytes != nullptr)
        *pool_bytes = pool;
    return true;
}

namespace {

// A string value holding `length` bytes of text (its NUL counted).
int make_string(const char *text, uint64_t length, matdesc *result) {
    // An empty text still takes one byte for its NUL. Bytes round up to whole words, 9 bytes
    // giving 2 words, and the unused tail is zeroed.
    const uint64_t n = length == 0 ? 1 : length;
    const uint64_t words = n / 8 + (n % 8 ? 1 : 0);
    auto *block = reinterpret_cast<char *>(words_alloc(words));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    std::memset(block, 0, words * 8);
    if (length > 0)
        std::memcpy(block, text, length);
    // Sets the last counted byte to NUL whatever the text held there, so the result is always
    // terminated.
    block[n - 1] = 0;
    std::memset(result, 0, sizeof *result);
    result->flags = TYPE_STRING | STATE_BITS_TEMP;
    result->data = reinterpret_cast<double *>(block);
    result->words = words;
    result->rows = 1;
    result->cols = static_cast<int64_t>(n);
    return 0;
}

int index_extract_string_array(const matdesc *source, const index_block *b, int nb, matdesc *result) {
    int64_t n;
    uint64_t pool;
    if (!string_array_ok(source, &n, &pool))
        return ERR_NOT_INITIALIZED;
    int64_t ext[2], str[2], rows, cols;
    if (int e = plan_2d(nb, b, source->rows, source->cols, ext, str, &rows, &cols))
        return e;
    const int64_t count = shape_elements(rows, cols);
    // Keeps count * 16 within 2^58 bytes, so adding the text, which has the same limit, cannot
    // wrap.
    if (count < 0 || count > (int64_t{1} << 54))
        return ERR_NO_MEMORY;
    const auto *entries = reinterpret_cast<const sa_entry *>(source->data);
    const char *chars = reinterpret_cast<const char *>(entries + n);
    selection_walk walk;
    walk.start(nb, b, ext, str);
    int64_t at;
    // One selected element comes back as a string value, not as a 1 x 1 string array.
    if (count == 1) {
        walk.next(&at);
        return make_string(chars + entries[at].offset, entries[at].length, result);
    }
    uint64_t text_bytes = 0;
    {
        // A first pass on a copy of the walk sums the lengths, so a single block can hold entries
        // and text. An element selected twice is counted twice, as it is also copied twice.
        selection_walk sizes = walk;
        while (sizes.next(&at)) {
            text_bytes += entries[at].length;
            if (text_bytes > (uint64_t{1} << 58))
                return ERR_NO_MEMORY;
        }
    }
    const uint64_t bytes = static_cast<uint64_t>(count) * 16 + text_bytes;
    const uint64_t words = (bytes + 7) / 8;
    double *block = words_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    std::memset(block, 0, words ? words * 8 : 8);
    auto *out = reinterpret_cast<sa_entry *>(block);
    char *out_chars = reinterpret_cast<char *>(out + count);
    uint64_t fill = 0;
    int64_t i = 0;
    // The pool is packed in selection order with new offsets. Texts of 3 and 5 bytes get offsets 0
    // and 3, and the block takes 2 * 16 + 8 = 40 bytes, or 5 words.
    while (walk.next(&at)) {
        out[i].offset = fill;
        out[i].length = entries[at].length;
        std::memcpy(out_chars + fill, chars + entries[at].offset, entries[at].length);
        fill += entries[at].length;
        ++i;
    }
    std::memset(result, 0, sizeof *result);
    result->flags = TYPE_STRING_ARRAY | STATE_BITS_TEMP;
    result->data = block;
    result->words = words;
    result->rows = rows;
    result->cols = cols;
    return 0;
}

int index_extract_string(const matdesc *source, const index_block *b, int nb, matdesc *result) {
    if (source->data == nullptr || source->cols < 1 || static_cast<uint64_t>(source->cols) > source->words * 8)
        return ERR_NOT_INITIALIZED;
    // A string is one element: a 1 x 1 string array with its text as the pool.
    sa_entry one{0, static_cast<uint64_t>(source->cols)};
    // Two words for the single entry, then the text as the pool. Index 1 therefore yields the
    // string again, a repeated 1 yields a string array, and a larger index is out of range.
    const uint64_t words = 2 + source->words;
    double *block = words_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    std::memcpy(block, &one, sizeof one);
    std::memcpy(block + 2, source->data, source->words * 8);
    matdesc sa{};
    sa.flags = TYPE_STRING_ARRAY | STATE_BITS_TEMP;
    sa.data = block;
    sa.words = words;
    sa.rows = 1;
    sa.cols = 1;
    const int e = index_extract_string_array(&sa, b, nb, result);
    // The result has its own copy of the text, so the temporary block is freed on success and
    // failure alike.
    plat_free(block);
    return e;
}

// Elements lie in row-major order, each with member_count consecutive member records, so element
// at begins at record at * m.
int index_extract_struct(const matdesc *source, const index_block *b, int nb, matdesc *result) {
    const auto *s = reinterpret_cast<const strucdesc *>(source);
    const int64_t n = shape_elements(s->rows, s->scol);
    int64_t need;
    if (n < 0 || s->gsep == nullptr || s->member_count < 1 ||
        !mul_ok(n, int64_t{s->member_count} * int64_t{STRUCT_MEMBER_WORDS}, &need) ||
        static_cast<uint64_t>(need) > s->words)
        return ERR_NOT_INITIALIZED;
    int64_t ext[2], str[2], rows, cols;
    if (int e = plan_2d(nb, b, s->rows, s->scol, ext, str, &rows, &cols))
        return e;
    const int64_t count = shape_elements(rows, cols);
    int64_t total;
    if (count < 0 || !mul_ok(count, s->member_count, &total) || total > (int64_t{1} << 52))
        return ERR_NO_MEMORY;
    const int64_t m = s->member_count;
    auto *members = static_cast<struct_member *>(plat_malloc(total ? total * sizeof(struct_member) : 8));
    if (members == nullptr)
        return ERR_NO_MEMORY;
    selection_walk walk;
    walk.start(nb, b, ext, str);
    int64_t at, i = 0;
    while (walk.next(&at))
        std::memcpy(&members[i++ * m], &s->gsep[at * m], m * sizeof(struct_member));
    // The records were copied byte by byte and still share what the source's members point to, so
    // struct_members_copy must succeed before the result may pass as a temporary. On failure only
    // the record array is released here, and *result is untouched.
    if (struct_members_copy(members, total) != 0) {
        plat_free(members);
        return ERR_NO_MEMORY;
    }
    *result = *source;
    auto *r = reinterpret_cast<strucdesc *>(result);
    // The copy of the source's descriptor supplies the fields not set here, such as member_count;
    // state, block and shape are replaced.
    r->flags = TYPE_STRUCT | STATE_BITS_TEMP;
    r->aux = 0;
    r->gsep = members;
    r->words = static_cast<uint64_t>(total) * STRUCT_MEMBER_WORDS;
    r->rows = rows;
    r->scol = cols;
    return 0;
}

// The extraction kernels by the type of the value indexed; a scalar is read
// as a 1 x 1 matrix.
struct extraction {
    // Source and result are held here because the methods receive only the decoded blocks and
    // their number.
    const matdesc *source;
    matdesc *result;
    int check(uint32_t) { return 0; }
    int scalar(const index_block *b, int nb) { return index_extract_matrix(source, b, nb, result); }
    int matrix(const index_block *b, int nb) { return index_extract_matrix(source, b, nb, result); }
    int string(const index_block *b, int nb) { return index_extract_string(source, b, nb, result); }
    int string_array(const index_block *b, int nb) { return index_extract_string_array(source, b, nb, result); }
    int array(const index_block *b, int nb) { return index_extract_array(source, b, nb, result); }
    int structure(const index_block *b, int nb) { return index_extract_struct(source, b, nb, result); }
    int sparse(const index_block *b, int nb) { return index_extract_sparse(source, b, nb, result); }
};

}  // namespace

int index_extract(const matdesc *source, const matdesc *list, matdesc *result) {
    const uint32_t t = md_type(source->flags);
    // A scalar is exempt because its value lies in the record itself, with no block. Procedure
    // kinds also pass, leaving their treatment to index_by_type.
    if (t != TYPE_SCALAR && (source->rows == 0 || source->data == nullptr) && !md_is_proc_kind(t))
        return ERR_NOT_INITIALIZED;
    extraction ops{source, result};
    return index_by_type(t, list, ops);
}

// Gives the 0-based row-major offset of the one element selected, or a negated error number; a
// malformed list returns INDEX_LIST_FAULT as it stands.
int64_t index_list_resolve(const matdesc *r, const matdesc *list) {
    if (md_type(list->flags) != TYPE_INDEX_LIST)
        return -ERR_TYPE_OR_MISSING_ARGS;
    index_block b[INDEX_MAX_BLOCKS];
    int nb = 0;  // a list of too many blocks selects no one instance (522)
    if (index_list_read(list, b, &nb) == INDEX_LIST_FAULT)
        return INDEX_LIST_FAULT;
    const int64_t rows = r->rows, cols = r->cols;
    // The one 0-based position a block selects within an extent.
    auto one = [](const index_block &blk, int64_t extent) -> int64_t {
        // An "all" block names a single element only when the extent is exactly 1.
        if (blk.all)
            return extent == 1 ? 0 : -ERR_DEREF_INDEX;
        if (blk.count != 1)
            return -ERR_DEREF_INDEX;
        if (blk.largest > extent)
            return -ERR_INDEX_OUT_OF_RANGE;
        // With a count of 1, the largest position is the only one.
        return blk.largest - 1;
    };
    if (nb == 1) {
        if (rows != 1 && cols != 1)
            return -ERR_MATRIX_AS_VECTOR;
        // Should the shape's product be invalid, shape_elements gives -1 and every index is
        // refused.
        return one(b[0], shape_elements(rows, cols));
    }
    if (nb != 2)
        return -ERR_DEREF_INDEX;
    const int64_t i = one(b[0], rows);
    if (i < 0)
        return i;
    const int64_t j = one(b[1], cols);
    if (j < 0)
        return j;
    // For a 2 x 3 value, row 2 and column 3 give i = 1 and j = 2, so the offset is 1 * 3 + 2 = 5.
    return i * cols + j;
}

// Indexed assignment: locating the variable, making it private, widening it
// to complex, and the workers that store into the selected elements of
// matrices, scalars, arrays, strings, string arrays and structure arrays.
// A variable never changes its shape here.
#include <cstring>

#include "kernel/executer/exec_internal.h"
#include "kernel/executer/index_internal.h"
#include "kernel/values/values.h"
#include "kernel/executer/struct_internal.h"
#include "kernel/output/output.h"
#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"

namespace {

// Only matrices and arrays are tested for the complex bit; values of other types count as real.
bool is_complex_value(const matdesc *v) {
    const uint32_t t = md_type(v->flags);
    return (t == TYPE_MATRIX || t == TYPE_ARRAY) && (v->flags & MD_COMPLEX);
}

// A value as rows x cols elements: real parts, then imaginary parts or null.
struct elements {
    // These pointers lead into the value's own storage (for a scalar, into the record itself), so
    // they must be fetched again once the value's block is replaced.
    const double *re;
    const double *im;
    int64_t rows, cols;
};

// Values stored into matrices: scalars, matrices, arrays that are matrices
// and strings (their first 8 bytes as one element). 0 or an error number.
int dense_elements(matdesc *value, elements *out) {
    // Arrays and short strings are first converted in the value record itself, then pass the same
    // shape and size checks as a matrix.
    switch (md_type(value->flags)) {
    case TYPE_SCALAR:
        *out = elements{&value->scalar, nullptr, 1, 1};
        return 0;
    case TYPE_ARRAY:
        if (int e = array_to_matrix(value))
            return e;
        break;
    case TYPE_STRING:
        if (int e = short_string_to_matrix(value))
            return e;
        break;
    case TYPE_MATRIX:
        break;
    default:
        return ERR_TYPE_MISMATCH;
    }
    const int64_t n = shape_elements(value->rows, value->cols);
    const bool cplx = (value->flags & MD_COMPLEX) != 0;
    // A complex value needs two words per element: 2x3 complex takes 12, with the imaginary parts
    // starting at data + 6. A block too small for its shape is refused, so the workers need not
    // test each read.
    if (n < 0 || value->data == nullptr || static_cast<uint64_t>(n) * (cplx ? 2 : 1) > value->words)
        return ERR_NOT_INITIALIZED;
    *out = elements{value->data, cplx ? value->data + n : nullptr, value->rows, value->cols};
    return 0;
}

// The selection of a 2-D target (rows x cols) from the first one or two
// records, checked against the value's shape.
int select_2d(int nb, const index_block *b, int64_t rows, int64_t cols, int64_t vrows, int64_t vcols,
              int64_t *ext, int64_t *str, int *walk_blocks) {
    // A single index works only on a vector, and the value must lie the same way: three indices
    // into a 1x5 target need a 1x3 value, into a 5x1 target a 3x1 value. A 1x1 target counts as a
    // row.
    if (nb == 1) {
        const bool row = rows == 1;
        if (!row && cols != 1)
            return ERR_MATRIX_AS_VECTOR;
        const int64_t len = rows * cols;
        const int64_t k = b[0].all ? len : b[0].count;
        if (vrows != (row ? 1 : k))
            return ERR_ROWS_MISMATCH;
        if (vcols != (row ? k : 1))
            return ERR_COLUMNS_MISMATCH;
        // The largest index may equal the vector's length, so 5 is accepted for a 1x5 target and 6
        // is not.
        if (!b[0].all && b[0].largest > (rows > cols ? rows : cols))
            return ERR_INDEX_OUT_OF_RANGE;
        // The vector is walked as one dimension of `len` elements with stride 1, whether it is a
        // row or a column.
        ext[0] = len;
        str[0] = 1;
        *walk_blocks = 1;
        return 0;
    }
    int64_t r, c;
    // With two indices the plan yields extents and strides for the walk, plus the selected row and
    // column counts that the value must match exactly.
    if (int e = index_plan_rows_cols(b, rows, cols, ext, str, &r, &c))
        return e;
    if (vrows != r)
        return ERR_ROWS_MISMATCH;
    if (vcols != c)
        return ERR_COLUMNS_MISMATCH;
    *walk_blocks = 2;
    return 0;
}

// Copies the value's elements, in order, to the positions the selection yields. Shapes are checked
// before the first write, so a mismatch leaves the target unchanged.
int assign_indexed_matrix(matdesc *target, const index_block *b, int nb, matdesc *value) {
    elements v;
    if (int e = dense_elements(value, &v))
        return e;
    const int64_t len = shape_elements(target->rows, target->cols);
    const bool cplx = (target->flags & MD_COMPLEX) != 0;
    if (len < 1 || target->data == nullptr || static_cast<uint64_t>(len) * (cplx ? 2 : 1) > target->words)
        return ERR_NOT_INITIALIZED;
    int64_t ext[2], str[2];
    int wb;
    if (int e = select_2d(nb, b, target->rows, target->cols, v.rows, v.cols, ext, str, &wb))
        return e;
    // A value that is the variable itself is read from a private copy, so
    // that no element is read after the store has overwritten it.
    if (md_type(value->flags) != TYPE_SCALAR && value->data == target->data) {
        if (value_private_copy(value) != 0)
            return ERR_NO_MEMORY;
        // The private copy moved the data, so the element pointers are taken anew; the shape has
        // already passed the checks.
        dense_elements(value, &v);
    }
    selection_walk walk;
    walk.start(wb, b, ext, str);
    int64_t at, i = 0;
    // `at` is a position in the target, `i` the running position in the value; select_2d has made
    // sure that the two counts agree.
    while (walk.next(&at)) {
        target->data[at] = v.re[i];
        // Imaginary parts lie `len` words after the real ones. A real value stored into a complex
        // target must write zeros, or the old imaginary parts would remain.
        if (cplx)
            target->data[len + at] = v.im ? v.im[i] : 0.0;
        ++i;
    }
    return 0;
}

// Treats a scalar variable as a 1x1 matrix. A real value keeps it a scalar; a complex one turns it
// into a 1x1 complex matrix.
int assign_indexed_scalar(matdesc *target, const index_block *b, int nb, matdesc *value, bool global,
                          int32_t depth) {
    elements v;
    const uint32_t t = md_type(value->flags);
    if (t != TYPE_SCALAR && t != TYPE_MATRIX && t != TYPE_STRING)
        return ERR_TYPE_MISMATCH;
    if (int e = dense_elements(value, &v))
        return e;
    int64_t count[2] = {1, 1};
    for (int d = 0; d < (nb < 2 ? nb : 2); ++d) {
        // Each index is checked against an extent of 1; a negative count reports an index outside
        // it.
        count[d] = index_block_count(b[d], 1);
        if (count[d] < 0)
            return ERR_INDEX_OUT_OF_RANGE;
    }
    // With one index the value must be a row of as many elements as were selected; with two, their
    // counts give its rows and columns.
    const int64_t want_rows = nb == 1 ? 1 : count[0];
    const int64_t want_cols = nb == 1 ? count[0] : count[1];
    if (v.rows != want_rows)
        return ERR_ROWS_MISMATCH;
    if (v.cols != want_cols)
        return ERR_COLUMNS_MISMATCH;
    // All selected positions are the same element, so the last value stands: from a 1x3 value,
    // element 2 is stored.
    const int64_t last = v.rows * v.cols - 1;
    if (v.im == nullptr) {
        target->scalar = v.re[last];
        return 0;
    }
    // Allocated before the record is touched, so a failure leaves the scalar as it was. The two
    // words hold the real and the imaginary part.
    double *block = words_alloc(2);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    block[0] = v.re[last];
    block[1] = v.im[last];
    target->data = block;
    target->words = 2;
    target->rows = target->cols = 1;
    target->flags = global ? (uint32_t{TYPE_MATRIX} | MD_COMPLEX | STATE_BITS_BORROWED)
                           : md_with_depth(uint32_t{TYPE_MATRIX} | MD_COMPLEX | STATE_BITS_FRAME, static_cast<uint32_t>(depth));
    return 0;
}

// Stores into an array of n dimensions, given n indices, or n - 1 if the last dimension is 1. The
// value's dimensions are matched against the target's trailing ones.
int assign_indexed_array(matdesc *target, const index_block *b, int nb, matdesc *value) {
    int64_t dims[INDEX_MAX_BLOCKS], n_el;
    int n;
    if (!array_shape(target, dims, &n, &n_el))
        return ERR_NOT_INITIALIZED;
    if (n < nb)
        return ERR_ILLEGAL_INDEX;
    if (nb < n - 1)
        return ERR_MATRIX_AS_VECTOR;
    // The value's dimensions and elements.
    int64_t vd[INDEX_MAX_BLOCKS];
    // Number of value dimensions. It stays 0 for a scalar, so then each index has to select
    // exactly one element.
    int a = 0;
    const double *vre = nullptr, *vim = nullptr;
    const uint32_t t = md_type(value->flags);
    if (t == TYPE_SCALAR) {
        vre = &value->scalar;
    } else if (t == TYPE_MATRIX) {
        const int64_t len = shape_elements(value->rows, value->cols);
        const bool c = (value->flags & MD_COMPLEX) != 0;
        if (len < 0 || value->data == nullptr || static_cast<uint64_t>(len) * (c ? 2 : 1) > value->words)
            return ERR_NOT_INITIALIZED;
        // A row vector counts as one dimension, other matrices as two: 1x4 gives {4}, 4x1 gives
        // {4, 1}.
        if (value->rows == 1) {
            vd[a++] = value->cols;
        } else {
            vd[a++] = value->rows;
            vd[a++] = value->cols;
        }
        if (n < a)
            return ERR_ARG_DIMS;
        // Reading from the block being written could pick up elements already replaced, so a value
        // sharing it is copied first. The pointers are taken only afterwards.
        if (value->data == target->data && value_private_copy(value) != 0)
            return ERR_NO_MEMORY;
        vre = value->data;
        vim = c ? value->data + len : nullptr;
    } else {
        int64_t vel;
        if (!array_shape(value, vd, &a, &vel))
            return ERR_NOT_INITIALIZED;
        if (n < a)
            return ERR_ARG_DIMS;
        if (value->data == target->data && value_private_copy(value) != 0)
            return ERR_NO_MEMORY;
        // An array's elements start after one word per dimension, so the first `a` words are
        // skipped.
        vre = value->data + a;
        vim = (value->flags & MD_COMPLEX) ? vre + vel : nullptr;
    }
    // Indices before `lead` have no counterpart in the value and must each select one element.
    // Storing a 3x4 matrix into a 2x3x4 array gives lead = 1: the first index picks one plane, the
    // others pick 3 and 4 elements.
    const int lead = n - a;
    int64_t ext[INDEX_MAX_BLOCKS], str[INDEX_MAX_BLOCKS];
    int64_t s = 1;
    // Strides run from the last dimension, which varies fastest: a 2x3x4 array gets 12, 4 and 1.
    for (int i = n - 1; i >= 0; --i) {
        str[i] = s;
        s *= dims[i];
    }
    for (int i = 0; i < nb; ++i) {
        const int64_t c = index_block_count(b[i], dims[i]);
        if (c < 0)
            return ERR_INDEX_OUT_OF_RANGE;
        if (i < lead ? c != 1 : c != vd[i - lead])
            return ERR_MATRICES_NOT_CONFORMABLE;
        ext[i] = dims[i];
    }
    if (nb == n - 1) {
        // With the last index left out, that dimension must be 1, and so must the value dimensions
        // no index was compared with. A 4x1 value fits a 3x4x1 target given two indices, the first
        // of which selects one row.
        if (dims[n - 1] != 1)
            return ERR_ILLEGAL_INDEX;
        for (int j = nb - lead; j < a; ++j)
            if (j >= 0 && vd[j] != 1)
                return ERR_ILLEGAL_INDEX;
    }
    const bool cplx = (target->flags & MD_COMPLEX) != 0;
    double *elems = target->data + n;
    selection_walk walk;
    walk.start(nb, b, ext, str);
    int64_t at, i = 0;
    while (walk.next(&at)) {
        const int64_t k = t == TYPE_SCALAR ? 0 : i;
        elems[at] = vre[k];
        if (cplx)
            elems[n_el + at] = vim ? vim[k] : 0.0;
        ++i;
        // A scalar is accepted only when each index selects one element, so the walk ends after
        // that store.
        if (t == TYPE_SCALAR)
            break;
    }
    return 0;
}

// A text value: one string, or the entries of a string array.
struct texts {
    // The defaults describe one string; text_value fills in rows, cols and count only for a string
    // array.
    int64_t rows = 1, cols = 1, count = 1;
    const sa_entry *entries = nullptr;
    const char *pool = nullptr;
    // `entries` points at this member when the value is one string. A copied or moved struct would
    // still point into the old one, so it is filled in place and passed by reference.
    sa_entry one{};
    const char *text(int64_t i) const { return pool + entries[i].offset; }
    uint64_t length(int64_t i) const { return entries[i].length; }
};

// Gives strings and string arrays the same form, so the workers read both through text() and
// length(). The characters stay in the value's block, which must outlive `out`.
int text_value(const matdesc *value, texts *out) {
    if (md_type(value->flags) == TYPE_STRING) {
        // For a string, cols is the length in bytes and must fit the block: 2 words allow at most
        // 16.
        if (value->data == nullptr || value->cols < 1 || static_cast<uint64_t>(value->cols) > value->words * 8)
            return ERR_NOT_INITIALIZED;
        out->one = sa_entry{0, static_cast<uint64_t>(value->cols)};
        out->entries = &out->one;
        out->pool = reinterpret_cast<const char *>(value->data);
        return 0;
    }
    if (md_type(value->flags) != TYPE_STRING_ARRAY)
        return ERR_TYPE_MISMATCH;
    if (!string_array_ok(value, &out->count, nullptr))
        return ERR_NOT_INITIALIZED;
    out->rows = value->rows;
    out->cols = value->cols;
    out->entries = reinterpret_cast<const sa_entry *>(value->data);
    // The characters follow directly after the last entry, and the entry offsets count from there.
    out->pool = reinterpret_cast<const char *>(out->entries + out->count);
    return 0;
}

// The selection of a text or structure target of rows x cols elements.
int select_elements(int nb, const index_block *b, int64_t rows, int64_t cols, int64_t vrows, int64_t vcols,
                    int64_t *ext, int64_t *str, int *wb) {
    // Records after the second are ignored, so texts and structures are addressed like a matrix.
    return select_2d(nb < 2 ? nb : 2, b, rows, cols, vrows, vcols, ext, str, wb);
}

// Treats the string as a 1x1 target, so a valid selection always replaces the whole text.
int assign_indexed_string(matdesc *target, const index_block *b, int nb, matdesc *value, const texts &v) {
    int64_t ext[2], str[2];
    int wb;
    if (int e = select_elements(nb, b, 1, 1, v.rows, v.cols, ext, str, &wb))
        return e;
    // Repeated selections hit the same element, so the last text stands, as for a scalar.
    const int64_t last = v.count - 1;
    if (md_type(value->flags) == TYPE_STRING && md_state(value->flags) == STATE_TEMP) {
        if (value->data != target->data)
            plat_free(target->data);
        target->data = value->data;
        target->words = value->words;
        target->cols = value->cols;
        // The block now belongs to the target. Clearing state and pointer keeps assign_indexed
        // from freeing it with the value.
        value->flags = md_with_state(value->flags, STATE_NONE);
        value->data = nullptr;
        return 0;
    }
    if (value->data == target->data)
        return 0;
    // A text of length 0 still gets one byte for the closing zero. Lengths are rounded up to whole
    // words, so 9 bytes take 2.
    const uint64_t len = v.length(last) == 0 ? 1 : v.length(last);
    const uint64_t words = (len + 7) / 8;
    auto *block = reinterpret_cast<char *>(words_alloc(words));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    std::memset(block, 0, words * 8);
    std::memcpy(block, v.text(last), v.length(last));
    // Whatever the source holds in its last byte, the stored text ends in a zero.
    block[len - 1] = 0;
    // The old text is released only after the new block is complete, so running out of memory
    // leaves the string intact.
    plat_free(target->data);
    target->data = reinterpret_cast<double *>(block);
    target->words = words;
    target->cols = static_cast<int64_t>(len);
    return 0;
}

// Texts vary in length and share one block, so elements cannot be replaced in place. A new block
// is built from replaced and kept texts, then swapped in; the shape stays the same.
int assign_indexed_string_array(matdesc *target, const index_block *b, int nb, const texts &v) {
    int64_t n;
    if (!string_array_ok(target, &n, nullptr))
        return ERR_NOT_INITIALIZED;
    int64_t ext[2], str[2];
    int wb;
    if (int e = select_elements(nb, b, target->rows, target->cols, v.rows, v.cols, ext, str, &wb))
        return e;
    // Which value element replaces each target element (-1: none); the
    // later of two stands.
    auto *repl = reinterpret_cast<int64_t *>(words_alloc(static_cast<uint64_t>(n)));
    if (repl == nullptr)
        return ERR_NO_MEMORY;
    for (int64_t i = 0; i < n; ++i)
        repl[i] = -1;
    selection_walk walk;
    walk.start(wb, b, ext, str);
    int64_t at, i = 0;
    while (walk.next(&at))
        repl[at] = i++;
    const auto *old = reinterpret_cast<const sa_entry *>(target->data);
    const char *old_pool = reinterpret_cast<const char *>(old + n);
    uint64_t pool = 0;
    for (int64_t k = 0; k < n; ++k)
        pool += repl[k] >= 0 ? v.length(repl[k]) : old[k].length;
    // Each entry takes 16 bytes, followed by the characters, rounded up to words: 2 entries with 5
    // characters need 37 bytes, hence 5 words.
    const uint64_t words = (static_cast<uint64_t>(n) * 16 + pool + 7) / 8;
    double *block = words_alloc(words);
    if (block == nullptr) {
        plat_free(repl);
        return ERR_NO_MEMORY;
    }
    std::memset(block, 0, words ? words * 8 : 8);
    auto *entries = reinterpret_cast<sa_entry *>(block);
    char *chars = reinterpret_cast<char *>(entries + n);
    uint64_t fill = 0;
    for (int64_t k = 0; k < n; ++k) {
        const char *from = repl[k] >= 0 ? v.text(repl[k]) : old_pool + old[k].offset;
        const uint64_t len = repl[k] >= 0 ? v.length(repl[k]) : old[k].length;
        // Offsets are assigned anew because a text of different length shifts the ones after it.
        entries[k] = sa_entry{fill, len};
        std::memcpy(chars + fill, from, len);
        fill += len;
    }
    plat_free(repl);
    // Kept texts were read from this block, so it can go only after the loop above.
    plat_free(target->data);
    target->data = block;
    target->words = words;
    return 0;
}

// Replaces whole structure instances. Definitions must match, and each instance is a run of `m`
// member records in gsep. A non-temporary value is duplicated first, because its records are then
// moved into the target rather than copied member by member.
int assign_indexed_struct(matdesc *target, const index_block *b, int nb, matdesc *value) {
    if (md_type(value->flags) != TYPE_STRUCT)
        return ERR_TYPE_MISMATCH;
    auto *ts = reinterpret_cast<strucdesc *>(target);
    auto *vs = reinterpret_cast<strucdesc *>(value);
    if (vs->def_index != ts->def_index)
        return ERR_STRUCT_ASSIGN_MISMATCH;
    const int64_t m = ts->member_count;
    const int64_t n = shape_elements(ts->rows, ts->scol);
    int64_t vn = shape_elements(vs->rows, vs->scol);
    if (n < 0 || vn < 0 || m < 1 || ts->gsep == nullptr || vs->gsep == nullptr || vs->member_count != m ||
        static_cast<uint64_t>(n) * m * STRUCT_MEMBER_WORDS > ts->words ||
        static_cast<uint64_t>(vn) * m * STRUCT_MEMBER_WORDS > vs->words)
        return ERR_NOT_INITIALIZED;
    int64_t ext[2], str[2];
    int wb;
    if (int e = select_elements(nb, b, ts->rows, ts->scol, vs->rows, vs->scol, ext, str, &wb))
        return e;
    // When the indices select everything, the record array can be exchanged in one step instead of
    // instance by instance.
    bool whole = true;
    for (int d = 0; d < (nb < 2 ? nb : 2); ++d)
        whole = whole && b[d].all;
    if (whole) {
        // If both already share the same records there is nothing to move, and freeing the
        // target's would destroy them.
        if (vs->gsep != ts->gsep) {
            if (md_state(value->flags) != STATE_TEMP && struct_value_copy(value) != 0)
                return ERR_NO_MEMORY;
            struct_value_free(target);
            ts->gsep = vs->gsep;
            ts->words = vs->words;
        }
        // The records now belong to the target; the value is emptied so that it is not released
        // with them.
        value->data = nullptr;
        value->flags = md_with_state(value->flags, STATE_NONE);
        return 0;
    }
    // The private copy also covers storing a structure into part of itself, since the records read
    // are then not the ones being freed.
    if (md_state(value->flags) != STATE_TEMP && struct_value_copy(value) != 0)
        return ERR_NO_MEMORY;
    selection_walk walk;
    walk.start(wb, b, ext, str);
    int64_t at, i = 0;
    while (walk.next(&at)) {
        // The old members' payloads are released before their records are overwritten, as the
        // pointers would be lost otherwise. With m = 3, instance 2 occupies records 6 to 8.
        struct_members_free(&ts->gsep[at * m], m);
        std::memcpy(&ts->gsep[at * m], &vs->gsep[i * m], static_cast<size_t>(m) * sizeof(struct_member));
        ++i;
    }
    // An instance stored twice was freed with the target's old payloads the
    // second time; the value's records that went nowhere still own theirs.
    plat_free(vs->gsep);
    value->data = nullptr;
    value->flags = md_with_state(value->flags, STATE_NONE);
    return 0;
}

// Makes a local's block private to the current call depth.
int make_private(matdesc *var, int32_t depth) {
    // Run before a local is changed in place, so that the store does not alter a block this depth
    // does not own. Each kind of block has its own way of being copied.
    const uint32_t t = md_type(var->flags);
    if (var->data != nullptr && t != TYPE_SCALAR && md_needs_copy(var->flags, static_cast<uint32_t>(depth))) {
        if (t == TYPE_STRUCT) {
            if (struct_value_copy(var) != 0)
                return ERR_NO_MEMORY;
        } else if (t == TYPE_SPARSE) {
            if (sparse_value_copy(var) != 0)
                return ERR_NO_MEMORY;
        } else if (value_private_copy(var) != 0) {
            return ERR_NO_MEMORY;
        }
    }
    // Set even when no copy was needed, so the record names this depth as the owner from now on.
    // Scalars have no block and keep their flags.
    if (t != TYPE_SCALAR)
        var->flags = md_with_depth(md_with_state(var->flags, STATE_FRAME), static_cast<uint32_t>(depth));
    return 0;
}

// Widens a real matrix or array to complex, imaginary parts zero.
int widen(matdesc *var, uint64_t element_words) {
    // `element_words` is the number of elements, not the block size: a 2x3 matrix grows from 6 to
    // 12 words, while a 2x3x4 array of 27 words, 3 of them for its dimensions, grows by 24 to 51.
    const uint64_t words = var->words + element_words;
    double *block = words_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    copy_words(block, var->data, var->words);
    std::memset(block + var->words, 0, element_words * 8);
    // The variable changes only after the new block is filled, so a failed allocation leaves it
    // real and intact.
    plat_free(var->data);
    var->data = block;
    var->words = words;
    var->flags |= MD_COMPLEX;
    return 0;
}

// The stores of one indexed assignment into `var`, by its type.
struct assignment {
    // Handed to index_by_type together with the variable's type. check() prepares variable and
    // value, and the methods after it pass the index records on to the worker for one type.
    matdesc *var;
    matdesc *value;
    bool global;
    int32_t depth;
    texts v{};  // a text value, read before the index list

    // Checks the variable and fits the value to it, before the list is read.
    int check(uint32_t type) {
        switch (type) {
        case TYPE_MATRIX:
            if (var->cols == 0 || var->data == nullptr)
                return ERR_NOT_INITIALIZED;
            // A real matrix has one word per element, so its word count is also the number of
            // imaginary parts to add. The later store can then write both parts without
            // allocating.
            if (is_complex_value(value) && !(var->flags & MD_COMPLEX) && widen(var, var->words) != 0)
                return ERR_NO_MEMORY;
            return 0;
        case TYPE_STRING:
        case TYPE_STRING_ARRAY:
            if (var->cols == 0 || var->data == nullptr)
                return ERR_NOT_INITIALIZED;
            return text_value(value, &v);
        case TYPE_ARRAY: {
            int64_t dims[INDEX_MAX_BLOCKS], n_el;
            int n;
            if (var->rows == 0 || !array_shape(var, dims, &n, &n_el))
                return ERR_NOT_INITIALIZED;
            // Only the elements are doubled here, not the words that hold the dimensions. If a
            // later index check fails, the array stays complex with zero imaginary parts.
            if (is_complex_value(value) && !(var->flags & MD_COMPLEX) &&
                widen(var, static_cast<uint64_t>(n_el)) != 0)
                return ERR_NO_MEMORY;
            const uint32_t vt = md_type(value->flags);
            if (vt == TYPE_STRING) {
                // A string stands for the number its first 8 bytes spell.
                double x = 0;
                // At most 8 bytes are taken; a shorter string leaves the remaining bytes of the
                // number zero.
                const uint64_t bytes = value->cols < 8 ? static_cast<uint64_t>(value->cols < 0 ? 0 : value->cols) : 8;
                if (value->data != nullptr)
                    std::memcpy(&x, value->data, bytes);
                // The record is wiped next, which would lose a temporary's block if it were not
                // freed first.
                if (md_state(value->flags) == STATE_TEMP)
                    plat_free(value->data);
                std::memset(value, 0, sizeof *value);
                value->scalar = x;
                value->flags = FLAGS_STACK_SCALAR;
            } else if (vt != TYPE_MATRIX && vt != TYPE_ARRAY && vt != TYPE_SCALAR) {
                return ERR_TYPE_MISMATCH;
            }
            return 0;
        }
        case TYPE_SPARSE:
            return assign_sparse_check(var, value);
        default:
            return 0;
        }
    }
    // These one-line methods share one signature and differ only in what each worker needs besides
    // the index records.
    int scalar(const index_block *b, int nb) { return assign_indexed_scalar(var, b, nb, value, global, depth); }
    int matrix(const index_block *b, int nb) { return assign_indexed_matrix(var, b, nb, value); }
    int string(const index_block *b, int nb) { return assign_indexed_string(var, b, nb, value, v); }
    int string_array(const index_block *b, int nb) { return assign_indexed_string_array(var, b, nb, v); }
    int array(const index_block *b, int nb) { return assign_indexed_array(var, b, nb, value); }
    int structure(const index_block *b, int nb) { return assign_indexed_struct(var, b, nb, value); }
    int sparse(const index_block *b, int nb) { return assign_indexed_sparse(var, b, nb, value); }
};

}  // namespace

// Stores a value into selected elements of a variable. It finds the variable, makes a local's
// block private, preserves lent values, runs the worker for the variable's type and then releases
// the temporaries. The three operands come as pointers because `=` and `pop` stack them in
// different orders.
int32_t assign_indexed(workspace_state *ws, exec_state *es, int32_t depth, matdesc *stack, const call_frame *frame,
                       matdesc *target, matdesc *index, matdesc *value, int32_t top) {
    if (top < frame->stack_bottom + 3)
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    // The target must be marked both as a reference and as indexed; a plain reference belongs to
    // assign_value.
    if ((target->flags & (MD_TARGET_REF | MD_INDEXED_REF)) != (MD_TARGET_REF | MD_INDEXED_REF))
        return raise_runtime_error(stack, top, ERR_TOO_MANY_ARGUMENTS);
    const uint32_t kind = md_type(target->flags);
    matdesc *var = nullptr;
    int32_t path_lists = 0;
    const bool global = kind == 6 || kind == 13 || kind == 15 || kind == 17 || kind == 38;
    if (global) {
        var = global_record(ws, target->rows);
    } else if (kind >= 19 && kind <= 37) {
        struct_member *member = nullptr;
        // A path may have index lists of its own on the stack. The walk reports their number in
        // path_lists so that they can be dropped at the end.
        const int e = struct_locate_indexed(ws, es, depth, stack, frame, target, value, top, &var, &member,
                                            &path_lists);
        if (e != 0)
            return index_raise(ws, stack, top, e);
        // A scalar member holds no block: it cannot become a complex matrix.
        if (member != nullptr && member->kind == TYPE_SCALAR && is_complex_value(value))
            return raise_runtime_error(stack, top, ERR_TYPE_MISMATCH);
    } else {
        // A local must lie below all three operands, hence top - 3.
        var = local_record(stack, frame->arg_base, target->rows, top - 3);
        if (var != nullptr && make_private(var, depth) != 0)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    }
    if (var == nullptr)
        return raise_runtime_error(stack, top, ERR_CORRUPT);
    // The elements change in place (or the block is replaced): what the
    // variable lent out keeps the old ones. (A path's were kept as it was
    // walked.)
    if (!(kind >= 19 && kind <= 37) && keep_lent_values(es, stack, top, var, true, value, keep_use::changes) != 0)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    if (md_type(value->flags) != TYPE_SCALAR && (value->flags & (MD_TARGET_REF | MD_INDEXED_REF)))
        return raise_runtime_error(stack, top, ERR_ASSIGN_TYPE_MISMATCH);
    assignment ops{var, value, global, depth};
    if (int e = index_by_type(md_type(var->flags), index, ops))
        return index_raise(ws, stack, top, e);
    // Workers that took over the value's block have cleared its temporary state, so only a block
    // nobody claimed is freed here.
    if (md_state(value->flags) == STATE_TEMP && md_type(value->flags) != TYPE_SCALAR)
        value_block_free(value);
    if (md_state(index->flags) == STATE_TEMP)
        plat_free(index->data);
    // The dropped entries are left without pointers, so nothing can reach a moved or freed block
    // through them.
    index->data = nullptr;
    value->data = nullptr;
    // Drops target, list and value plus the path's own lists: from top = 10 with two path lists
    // the new top is 5.
    return top - path_lists - 3;
}

// Row selection (packr, selif, delif), complex assembly (complex), adopting
// a block as a value (commandeerm, commandeersa) and storing at listed
// positions (putvals).
#include <cstring>

#include "kernel/builtins/builtins.h"
#include "kernel/builtins/builtins_internal.h"
#include "kernel/platform/platform.h"

int bi_matrix_arg(matdesc *v, bi_matrix *out) {
    if (md_type(v->flags) == TYPE_SCALAR && scalar_to_matrix(v) != 0)
        return ERR_NO_MEMORY;
    if (md_type(v->flags) != TYPE_MATRIX || bi_is_target(v) || !bi_matrix_view(v, out))
        return ERR_TYPE_OR_MISSING_ARGS;
    return 0;
}

int bi_make_real(run_ctx &ctx, matdesc *v, bi_matrix *out) {
    if (!(v->flags & MD_COMPLEX))
        return 0;
    if (!drop_zero_imag(ctx.es, v))
        return ERR_COMPLEX_MATRIX_UNSUPPORTED;
    return bi_matrix_view(v, out) ? 0 : ERR_TYPE_OR_MISSING_ARGS;
}

int bi_put_missing(matdesc *entry) {
    const double missing = bits_to_double(MISSING_BITS);
    return bi_put_column(entry, &missing, 1);
}

int bi_put_column(matdesc *entry, const double *values, uint64_t n) {
    double *block = bi_alloc(n);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    if (n != 0)
        std::memcpy(block, values, size_t(n) * sizeof(double));
    bi_put_block(entry, TYPE_MATRIX, block, n, int64_t(n), 1);
    return 0;
}

namespace {

// Copies the rows whose `keep` flag is set into a new block (imaginary rows
// behind the real ones) and gives it to the entry; every row kept leaves x
// as it is, no row the missing value. 0 or 30.
int keep_matrix_rows(matdesc *x, const bi_matrix &m, const uint8_t *keep) {
    uint64_t kept = 0;
    for (int64_t i = 0; i < m.rows; ++i)
        kept += keep[i];
    if (kept == uint64_t(m.rows))
        return 0;
    if (kept == 0) {
        bi_release(x);
        return bi_put_missing(x);
    }
    const uint64_t c = uint64_t(m.cols), count = kept * c, words = m.im ? 2 * count : count;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    uint64_t at = 0;
    for (int64_t i = 0; i < m.rows; ++i) {
        if (!keep[i])
            continue;
        std::memcpy(block + at * c, m.re + uint64_t(i) * c, size_t(c) * sizeof(double));
        if (m.im)
            std::memcpy(block + count + at * c, m.im + uint64_t(i) * c, size_t(c) * sizeof(double));
        ++at;
    }
    bi_replace_block(x, block, words, int64_t(kept), m.cols);
    x->flags &= ~MD_EMPTY;
    return 0;
}

// The same for a string array: the kept rows' texts in a pool rebuilt from
// offset 0.
int keep_string_rows(matdesc *x, const bi_strings &s, const uint8_t *keep) {
    uint64_t kept = 0;
    for (int64_t i = 0; i < s.rows; ++i)
        kept += keep[i];
    if (kept == uint64_t(s.rows))
        return 0;
    if (kept == 0) {
        bi_release(x);
        return bi_put_missing(x);
    }
    const uint64_t c = uint64_t(s.cols), n = kept * c;
    auto *texts = static_cast<bi_text *>(plat_malloc(size_t(n) * sizeof(bi_text)));
    if (texts == nullptr)
        return ERR_NO_MEMORY;
    uint64_t at = 0;
    for (int64_t i = 0; i < s.rows; ++i)
        if (keep[i])
            for (uint64_t j = 0; j < c; ++j, ++at)
                texts[at] = {s.text(uint64_t(i) * c + j), s.length(uint64_t(i) * c + j) - 1};
    uint64_t words;
    double *block = bi_build_strings(texts, n, &words);
    plat_free(texts);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    bi_replace_block(x, block, words, int64_t(kept), s.cols);
    return 0;
}

// selif (keep the rows whose selector is true: non-zero or any NaN) and
// delif (keep those whose selector is exactly 0).
int32_t select_by(run_ctx &ctx, int32_t top, bool select) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *e = &ctx.stack[top];
    if (int err = bi_scalar_as_matrix(x))
        return bi_fail(ctx, top, err);
    bi_matrix sel;
    if (int err = bi_matrix_arg(e, &sel))
        return bi_fail(ctx, top, err);
    if (sel.cols != 1)
        return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
    if (sel.rows != x->rows)
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    const uint32_t kind = md_type(x->flags);
    bi_matrix m{};
    bi_strings s{};
    if (!(kind == TYPE_MATRIX && bi_matrix_view(x, &m)) && !(kind == TYPE_STRING_ARRAY && bi_strings_view(x, &s)))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    auto *keep = static_cast<uint8_t *>(plat_malloc(size_t(sel.rows)));
    if (keep == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (int64_t i = 0; i < sel.rows; ++i)
        keep[i] = (sel.re[i] != 0.0) == select;  // a NaN is non-zero
    const int err = kind == TYPE_MATRIX ? keep_matrix_rows(x, m, keep) : keep_string_rows(x, s, keep);
    plat_free(keep);
    if (err != 0)
        return bi_fail(ctx, top, err);
    bi_release(e);
    return top - 1;
}

}  // namespace

int32_t intr_packr(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (md_type(x->flags) == TYPE_SCALAR) {
        if (bi_missing(x->scalar))
            x->scalar = bits_to_double(MISSING_BITS);
        return top;
    }
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    bi_matrix m;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    auto *keep = static_cast<uint8_t *>(plat_malloc(size_t(m.rows)));
    if (keep == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (int64_t i = 0; i < m.rows; ++i) {
        keep[i] = 1;
        for (int64_t j = 0; j < m.cols; ++j)
            if (bi_missing(m.re[i * m.cols + j])) {
                keep[i] = 0;
                break;
            }
    }
    const int err = keep_matrix_rows(x, m, keep);
    plat_free(keep);
    return err ? bi_fail(ctx, top, err) : top;
}

int32_t intr_selif(run_ctx &ctx, int32_t top) { return select_by(ctx, top, true); }
int32_t intr_delif(run_ctx &ctx, int32_t top) { return select_by(ctx, top, false); }

namespace {

// The shape of one side of complex(): a matrix (rows x cols) or an array
// (its dimensions; p x q its last two, p = 1 for one dimension).
struct complex_side {
    bool array;
    bi_matrix m;
    bi_array a;
    uint64_t n() const { return array ? a.n : m.n; }
    const double *re() const { return array ? a.re : m.re; }
};

bool side_of(matdesc *v, complex_side *out) {
    out->array = md_type(v->flags) == TYPE_ARRAY;
    if (out->array)
        return bi_array_view(v, &out->a);
    return md_type(v->flags) == TYPE_MATRIX && bi_matrix_view(v, &out->m);
}

// A matrix side against an array: equal to the array's last two dimensions
// (repeated over its slices) or 1x1 (repeated over every element).
bool fits_slices(const bi_matrix &m, const bi_array &a) {
    if (m.n == 1)
        return true;
    const uint64_t p = a.k == 1 ? 1 : a.dim(a.k - 2), q = a.dim(a.k - 1);
    return uint64_t(m.rows) == p && uint64_t(m.cols) == q;
}

}  // namespace

int32_t intr_complex(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *re = &ctx.stack[top - 1], *im = &ctx.stack[top];
    if (int err = bi_scalar_as_matrix(re))
        return bi_fail(ctx, top, err);
    if (md_type(im->flags) == TYPE_SCALAR && scalar_to_matrix(im) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    complex_side a, b;
    if (!side_of(re, &a) || bi_is_target(im) || !side_of(im, &b))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // The result's shape: the larger matrix, or the array's dimensions.
    const complex_side *shape = &a;
    if (!a.array && !b.array) {
        const bool same = a.m.rows == b.m.rows && a.m.cols == b.m.cols;
        if (!same && a.m.n != 1 && b.m.n != 1)
            return bi_fail(ctx, top, ERR_NOT_CONFORMABLE);
        shape = a.m.n == 1 ? &b : &a;
    } else if (a.array && b.array) {
        if (a.a.k != b.a.k)
            return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
        for (int64_t i = 0; i < a.a.k; ++i)
            if (!(a.a.dims[i] == b.a.dims[i]))
                return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    } else {
        const complex_side &mat = a.array ? b : a, &arr = a.array ? a : b;
        if (!fits_slices(mat.m, arr.a))
            return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
        shape = &arr;
    }
    const uint64_t n = shape->n(), head = shape->array ? uint64_t(shape->a.k) : 0;
    const uint64_t words = head + 2 * n;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    if (head != 0)
        std::memcpy(block, shape->a.dims, size_t(head) * sizeof(double));
    // A smaller side repeats: a 1x1 everywhere, a slice-shaped matrix per
    // slice; only real parts are read.
    auto fill = [n](double *out, const complex_side &s) {
        const uint64_t m = s.n();
        const double *src = s.re();
        for (uint64_t i = 0; i < n; ++i)
            out[i] = src[m == n ? i : i % m];
    };
    fill(block + head, a);
    fill(block + head + n, b);
    const uint32_t type = shape->array ? TYPE_ARRAY : TYPE_MATRIX;
    const int64_t rows = shape->array ? shape->a.k : shape->m.rows;
    const int64_t cols = shape->array ? 0 : shape->m.cols;
    bi_release(im);
    bi_release(re);
    bi_put_block(re, type | MD_COMPLEX, block, words, rows, cols);
    return top - 1;
}

namespace {

// r, c of commandeerm and commandeersa: a scalar, or a matrix's first
// element; truncated. 0 or 71.
int read_count(matdesc *v, int64_t *out) {
    const uint32_t t = md_type(v->flags);
    double d;
    if ((t != TYPE_SCALAR && t != TYPE_MATRIX) || bi_read_number(v, &d) != 0)
        return ERR_TYPE_MISMATCH;
    *out = bi_to_i64(d);
    return 0;
}

// Both built-ins: the result in r's entry owns the block at the address.
// A matrix address hands over its own block, which is copied unless the
// stack owns it, so that no block ever has two owners.
int32_t commandeer(run_ctx &ctx, int32_t top, bool strings) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *r = &ctx.stack[top - 2], *c = &ctx.stack[top - 1], *addr = &ctx.stack[top];
    int64_t rows, cols;
    if (int err = read_count(r, &rows))
        return bi_fail(ctx, top, err);
    if (int err = read_count(c, &cols))
        return bi_fail(ctx, top, err);
    const uint32_t at = md_type(addr->flags);
    if (at != TYPE_SCALAR && (at != TYPE_MATRIX || bi_is_target(addr) || addr->data == nullptr))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    const bool known = at == TYPE_MATRIX;  // a block whose size the system knows
    uint64_t n, table;
    if (rows < 1 || cols < 1 || !bi_mul(uint64_t(rows), uint64_t(cols), &n) || n > BI_MAX_ELEMENTS ||
        !bi_mul(n, 2, &table))
        return bi_fail(ctx, top, ERR_INVALID_ARGUMENT);
    double *block;
    uint64_t held = 0;  // the words of a known block
    if (at == TYPE_SCALAR) {
        uint64_t bits;
        std::memcpy(&bits, &addr->scalar, 8);
        if (bits == 0 || bits % alignof(double) != 0)
            return bi_fail(ctx, top, ERR_INVALID_ARGUMENT);
        block = reinterpret_cast<double *>(uintptr_t(bits));
    } else {
        held = addr->words;
        block = addr->data;
    }
    uint64_t words = n;
    if (strings) {
        if (known && held < table)
            return bi_fail(ctx, top, ERR_INVALID_ARGUMENT);
        const sa_entry &last = reinterpret_cast<const sa_entry *>(block)[n - 1];
        uint64_t bytes = table * 8;
        if (__builtin_add_overflow(bytes, last.offset, &bytes) || __builtin_add_overflow(bytes, last.length, &bytes) ||
            bytes > UINT64_MAX - 7)
            return bi_fail(ctx, top, ERR_INVALID_ARGUMENT);
        words = (bytes + 7) / 8;
    }
    if (known) {
        // A block the system knows: it must hold what the result claims.
        matdesc probe = *addr;
        probe.words = held;
        probe.rows = rows;
        probe.cols = cols;
        bi_strings s;
        if (words > held || (strings && !bi_strings_view(&probe, &s)))
            return bi_fail(ctx, top, ERR_INVALID_ARGUMENT);
        if (md_state(addr->flags) == STATE_TEMP) {
            addr->data = nullptr;  // handed to the result
            addr->words = 0;
            addr->flags = FLAGS_STACK_SCALAR;
        } else {
            block = bi_copy_block(addr);
            if (block == nullptr)
                return bi_fail(ctx, top, ERR_NO_MEMORY);
            bi_release(addr);
        }
    }
    bi_put_block(r, strings ? TYPE_STRING_ARRAY : TYPE_MATRIX, block, words, rows, cols);
    return top - 2;
}

}  // namespace

int32_t intr_commandeerm(run_ctx &ctx, int32_t top) { return commandeer(ctx, top, false); }
int32_t intr_commandeersa(run_ctx &ctx, int32_t top) { return commandeer(ctx, top, true); }

int32_t intr_putvals(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 2], *idx = &ctx.stack[top - 1], *v = &ctx.stack[top];
    if (md_type(x->flags) == TYPE_SCALAR) {
        double value;
        if (md_type(v->flags) == TYPE_SCALAR)
            value = v->scalar;
        else if (md_type(v->flags) == TYPE_MATRIX && !bi_is_target(v) && v->rows == 1 && v->cols == 1 &&
                 v->data != nullptr && v->words >= 1)
            value = v->data[0];
        else
            return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
        bi_release(v);
        bi_release(idx);
        x->scalar = value;
        return top - 2;
    }
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    const uint32_t kind = md_type(x->flags);
    if (kind != TYPE_MATRIX && kind != TYPE_ARRAY)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    bi_matrix ix, vm;
    if (int err = bi_matrix_arg(idx, &ix))
        return bi_fail(ctx, top, err);
    if (int err = bi_matrix_arg(v, &vm))
        return bi_fail(ctx, top, err);
    // The target's elements as one flat run, with the rule that turns an
    // index row into a position.
    bi_matrix xm{};
    bi_array xa{};
    if (kind == TYPE_MATRIX ? !bi_matrix_view(x, &xm) : !bi_array_view(x, &xa))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (kind == TYPE_ARRAY && xa.k < ix.cols)
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    if (int err = bi_own_block(x))
        return bi_fail(ctx, top, err);
    if (kind == TYPE_MATRIX ? !bi_matrix_view(x, &xm) : !bi_array_view(x, &xa))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (ix.rows != vm.rows)
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    double *re = kind == TYPE_MATRIX ? xm.re : xa.re;
    double *im = kind == TYPE_MATRIX ? xm.im : xa.im;
    const uint64_t total = kind == TYPE_MATRIX ? xm.n : xa.n;
    if (kind == TYPE_MATRIX) {
        if (ix.cols == 1 ? (xm.rows != 1 && xm.cols != 1) : ix.cols != 2)
            return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    } else if (ix.cols == 1) {
        for (int64_t k = 1; k < xa.k; ++k)
            if (xa.dim(k) != 1)
                return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    }
    // A row of indices addresses one flat position; only the position must
    // lie inside (wide sums in 128 bits, so that nothing wraps).
    for (int64_t i = 0; i < ix.rows; ++i) {
        const double *row = ix.re + i * ix.cols;
        __int128 pos = 0;
        if (kind == TYPE_MATRIX && ix.cols == 2) {
            pos = __int128(bi_to_i64(row[0]) - __int128(1)) * xm.cols + (bi_to_i64(row[1]) - __int128(1));
        } else if (ix.cols == 1) {
            pos = bi_to_i64(row[0]) - __int128(1);
        } else {
            // Index k counts the elements of the dimensions after k.
            __int128 below = total;
            for (int64_t k = 0; k < ix.cols; ++k) {
                const __int128 p = bi_to_i64(row[k]) - __int128(1);
                if (k + 1 < ix.cols) {
                    below /= __int128(xa.dim(k));
                    pos += p * below;
                } else {
                    pos += p;
                }
                if (pos < -__int128(total) * 4 || pos > __int128(total) * 4)
                    break;  // already outside
            }
        }
        const bool inside = pos >= 0 && pos < __int128(total);
        if (!inside)
            return bi_fail(ctx, top, ERR_ILLEGAL_INDEX);
        re[uint64_t(pos)] = vm.re[i];
        if (im != nullptr)
            im[uint64_t(pos)] = vm.im ? vm.im[i] : 0.0;
    }
    bi_release(v);
    bi_release(idx);
    return top - 2;
}

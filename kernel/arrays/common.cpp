// The array layout and the index walks every array built-in shares.
#include <cmath>
#include <cstring>

#include "kernel/arrays/arrays_internal.h"

// Turns index vectors into element offsets, steps them through an array's orders, builds array
// blocks and stores values into them. An index argument becomes a borrowed nd_vector view, which
// nd_offset turns into a bounds-checked offset of the run that the remaining dimensions cover;
// nd_put_value then copies the value there. Blocks made here begin with their orders, so nd_put
// can hand one to a stack record that takes ownership. Failures come back as false, null or an
// error number, and raising the error is left to the caller.
int nd_read_vector(matdesc *arg, nd_vector *out, int32_t type_error) {
    const uint32_t t = md_type(arg->flags);
    if (t == TYPE_SCALAR) {
        *out = {&arg->scalar, 1};
        return 0;
    }
    if (arg->flags & MD_TARGET_REF)
        return ERR_BAD_EXPRESSION;
    if (t != TYPE_MATRIX)
        return type_error;
    bi_matrix m;
    if (!bi_matrix_view(arg, &m))
        return type_error;
    if (m.cols != 1)
        return ERR_NOT_COLUMN_VECTOR;
    *out = {m.re, m.rows};
    return 0;
}

bool nd_view(const matdesc *v, bi_array *out) { return md_type(v->flags) == TYPE_ARRAY && bi_array_view(v, out); }

// Works from the last dimension leftwards, so the stride of each index is known when it is
// reached. With orders 2, 3, 4 and indices (2, 3), the stride starts at 4, index 3 adds 8, the
// stride becomes 12 and index 2 adds 12: offset 20, the start of a run of 4. k must not exceed
// a.k, since dims is read at each index position.
bool nd_offset(const bi_array &a, const double *index, int64_t k, uint64_t *offset) {
    double sum = 0.0, stride = 1.0;
    for (int64_t i = a.k - 1; i >= k; --i)
        stride *= a.dims[i];
    for (int64_t i = k - 1; i >= 0; --i) {
        const double x = index[i];
        if (!(x >= 1.0 && x <= a.dims[i]))
            return false;
        sum += (x - 1.0) * stride;
        stride *= a.dims[i];
    }
    // The sum of (i - 1) strides is below the element count, which is exact.
    *offset = uint64_t(sum);
    return *offset < a.n;
}

uint64_t nd_tail(const bi_array &a, int64_t k) {
    uint64_t s = 1;
    for (int64_t i = k + 1; i < a.k; ++i)
        s *= a.dim(i);
    return s;
}

double *nd_alloc(const double *orders, int64_t n, uint64_t e, bool cplx, uint64_t *words) {
    uint64_t w;
    if (!bi_mul(e, cplx ? 2 : 1, &w) || __builtin_add_overflow(w, uint64_t(n), &w) || w > BI_MAX_ELEMENTS)
        return nullptr;
    double *block = bi_alloc(w);
    if (block == nullptr)
        return nullptr;
    for (int64_t i = 0; i < n; ++i)
        block[i] = std::trunc(orders[i]);
    *words = w;
    return block;
}

void nd_put(matdesc *entry, double *block, uint64_t words, int64_t n, bool cplx) {
    bi_put_block(entry, TYPE_ARRAY | (cplx ? MD_COMPLEX : 0u), block, words, n, 1);
}

double nd_end_value() { return bits_to_double(error_value_bits(1)); }

// Works like an odometer: with orders (2, 3), (1, 3) becomes (2, 1), and (2, 3) returns to (1, 1)
// with true. A missing entry ends the walk at once, and the entries to its right have already been
// reset to 1 by then.
bool nd_step_next(double *index, const double *orders, int64_t k) {
    for (int64_t i = k - 1; i >= 0; --i) {
        const double x = index[i];
        if (is_missing_value(x))
            return true;
        if (x < orders[i]) {
            index[i] = x + 1.0;
            return false;
        }
        index[i] = 1.0;
    }
    return true;
}

// The reverse of nd_step_next: with orders (2, 3), (2, 1) becomes (1, 3), and (1, 1) wraps to (2,
// 3) with true.
bool nd_step_previous(double *index, const double *orders, int64_t k) {
    for (int64_t i = k - 1; i >= 0; --i) {
        const double x = index[i];
        if (x > 1.0) {
            index[i] = x - 1.0;
            return false;
        }
        if (x < 1.0 || is_missing_value(x)) {
            // Below 1 in the last place ends the walk at once; elsewhere it
            // stays and the move goes on to the left.
            if (i == k - 1)
                return true;
            continue;
        }
        index[i] = orders[i];
    }
    return true;
}

// Moves one entry and never carries into its neighbours; at the end it wraps to the opposite bound
// and returns true. A missing entry is restarted at the bound where the direction begins.
bool nd_step_along(double *index, const double *orders, int64_t d, bool forward) {
    const double x = index[d];
    if (is_missing_value(x)) {
        index[d] = forward ? 1.0 : orders[d];
        return true;
    }
    if (forward) {
        if (x < orders[d]) {
            index[d] = x + 1.0;
            return false;
        }
        index[d] = 1.0;
        return true;
    }
    if (x > 1.0) {
        index[d] = x - 1.0;
        return false;
    }
    index[d] = orders[d];
    return true;
}

int nd_read_walk_dimension(matdesc *arg, int64_t k, int64_t *d, bool *forward) {
    double x;
    const uint32_t t = md_type(arg->flags);
    if (t == TYPE_SCALAR) {
        x = arg->scalar;
    } else if (t == TYPE_MATRIX && !(arg->flags & MD_TARGET_REF)) {
        bi_matrix m;
        if (!bi_matrix_view(arg, &m))
            return ERR_TYPE_MISMATCH;
        if (m.rows != 1 || m.cols != 1)
            return ERR_NOT_SCALAR;
        x = m.re[0];
    } else {
        return (arg->flags & MD_TARGET_REF) ? ERR_BAD_EXPRESSION : ERR_TYPE_MISMATCH;
    }
    // A magnitude below 1 names no dimension at all: refused as zero is.
    const double mag = std::fabs(x);
    if (!(mag >= 1.0))
        return ERR_ARG_ZERO;
    // The first test keeps the conversion to an integer within range, the second compares the
    // truncated dimension. With k = 3, -3.9 passes and selects dimension 3 backwards, while 4 is
    // refused by the second test.
    if (mag > double(k) + 1.0 || uint64_t(mag) > uint64_t(k))
        return ERR_ARG_BEYOND_RANGE;
    *d = int64_t(mag) - 1;
    *forward = x > 0;
    return 0;
}

bool nd_value_complex(const matdesc *v) {
    const uint32_t t = md_type(v->flags);
    return (t == TYPE_MATRIX || t == TYPE_ARRAY) && (v->flags & MD_COMPLEX) != 0;
}

double *nd_widen(const matdesc *v, uint64_t *words) {
    bi_array a;
    if (!nd_view(v, &a))
        return nullptr;
    uint64_t w = uint64_t(a.k) + 2 * a.n;
    double *block = bi_alloc(w);
    if (block == nullptr)
        return nullptr;
    // The orders and real parts lie next to each other, so one copy moves both; the imaginary half
    // is then filled with zero bits, which are 0.0.
    std::memcpy(block, v->data, size_t(uint64_t(a.k) + a.n) * 8);
    std::memset(block + a.k + a.n, 0, size_t(a.n) * 8);
    *words = w;
    return block;
}

double *nd_from_matrix(const matdesc *m, bool widen, uint64_t *words) {
    bi_matrix v;
    if (!bi_matrix_view(m, &v))
        return nullptr;
    const bool cplx = v.im != nullptr;
    const uint64_t w = 2 + v.n * ((cplx || widen) ? 2 : 1);
    double *block = bi_alloc(w);
    if (block == nullptr)
        return nullptr;
    block[0] = double(v.rows);
    block[1] = double(v.cols);
    std::memcpy(block + 2, v.re, size_t(v.n) * 8);
    if (cplx)
        std::memcpy(block + 2 + v.n, v.im, size_t(v.n) * 8);
    else if (widen)
        std::memset(block + 2 + v.n, 0, size_t(v.n) * 8);
    *words = w;
    return block;
}

namespace {

// The elements a value brings to a put: n real parts at re, imaginary parts
// at im (null when real), and its shape as orders.
struct put_source {
    const double *re;
    const double *im;
    uint64_t n;
};

}  // namespace

int nd_put_value(matdesc *target, const nd_vector &index, matdesc *value, bool drop_leading, bool fill_ones) {
    bi_array a;
    if (!nd_view(target, &a))
        return ERR_TYPE_OR_MISSING_ARGS;
    // f counts the trailing dimensions that the index vector leaves free; a value of more than one
    // element has to fill exactly that sub-array.
    const int64_t k = index.n, f = a.k - k;
    put_source src{};
    const uint32_t vt = md_type(value->flags);
    // The index vector as it is used: completed with ones for the
    // one-element store of setarray.
    const double *idx = index.v;
    if (vt == TYPE_SCALAR) {
        src = {&value->scalar, nullptr, 1};
    } else if (vt == TYPE_MATRIX && !(value->flags & MD_TARGET_REF)) {
        bi_matrix m;
        if (!bi_matrix_view(value, &m))
            return ERR_TYPE_OR_MISSING_ARGS;
        src = {m.re, m.im, m.n};
        if (m.n > 1) {
            // A matrix fills the last two dimensions when two are free, or as a row the last one
            // when one is free: with orders 2, 3, 4, the index (2) takes a 3x4 matrix and (2, 3) a
            // 1x4 row.
            const bool fits = (f == 2 && a.dims[a.k - 2] == double(m.rows) && a.dims[a.k - 1] == double(m.cols)) ||
                              (f == 1 && m.rows == 1 && a.dims[a.k - 1] == double(m.cols));
            if (!fits)
                return ERR_ARGS_NOT_CONFORMABLE;
        }
    } else if (vt == TYPE_ARRAY && !(value->flags & MD_TARGET_REF)) {
        bi_array v;
        if (!nd_view(value, &v))
            return ERR_TYPE_OR_MISSING_ARGS;
        src = {v.re, v.im, v.n};
        if (!(v.k == 1 && v.n == 1)) {
            int64_t vk = v.k, first = 0;
            if (drop_leading && src.im == nullptr && !(target->flags & MD_COMPLEX) && f >= 2) {
                // Sheds leading orders until the value has f dimensions: a 1x1x3x4 value fits f =
                // 2 as 3x4, while 2x3x4 is refused.
                while (vk > f) {
                    if (v.dims[first] != 1.0)
                        return ERR_ARGS_NOT_CONFORMABLE;
                    ++first;
                    --vk;
                }
            }
            if (vk != f || f < 1)
                return ERR_ARGS_NOT_CONFORMABLE;
            // Tested here so that, with three or more free dimensions, a bad index is reported
            // ahead of an order mismatch.
            if (f >= 3) {
                uint64_t off;
                if (!nd_offset(a, idx, k, &off))
                    return ERR_INDEX_OUT_OF_RANGE;
            }
            for (int64_t i = 0; i < f; ++i)
                if (v.dims[first + i] != a.dims[k + i])
                    return ERR_ARGS_NOT_CONFORMABLE;
        }
    } else if (vt == TYPE_MATRIX || vt == TYPE_ARRAY) {
        return ERR_ARGS_NOT_CONFORMABLE;
    } else {
        return ERR_TYPE_OR_MISSING_ARGS;
    }
    if (src.n == 1 && k != a.k) {
        // One element needs every index, unless setarray completes them.
        if (!fill_ones || k > a.k || (target->flags & MD_COMPLEX))
            return ERR_ARGS_NOT_CONFORMABLE;
        // With orders 5, 1, 1 the lone index 3 still names one element, so the store goes ahead.
        for (int64_t i = k; i < a.k; ++i)
            if (a.dims[i] != 1.0)
                return ERR_ARGS_NOT_CONFORMABLE;
    }
    if (k > a.k)
        return ERR_ARGS_NOT_CONFORMABLE;
    uint64_t off;
    // Completed indices are ones: they add nothing to the offset.
    if (!nd_offset(a, idx, k, &off))
        return ERR_INDEX_OUT_OF_RANGE;
    const uint64_t run = src.n;
    if (off + run > a.n)
        return ERR_ARGS_NOT_CONFORMABLE;
    std::memmove(a.re + off, src.re, size_t(run) * 8);
    // A real value clears the imaginary parts it covers, or the old ones would stay beside the new
    // real parts.
    if (a.im != nullptr) {
        if (src.im != nullptr)
            std::memmove(a.im + off, src.im, size_t(run) * 8);
        else
            std::memset(a.im + off, 0, size_t(run) * 8);
    }
    return 0;
}

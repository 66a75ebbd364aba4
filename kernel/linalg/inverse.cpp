// The built-ins inv and det on scalars, matrices and, plane by plane,
// N-dimensional arrays: the blocked LU inverse up to order 130 and LAPACK
// above, the LINPACK-style real determinant and complex family, and the
// run's last-determinant record.
#include <cmath>
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// Real matrices of up to this many words take the blocked kernel.
constexpr uint64_t OWN_INVERSE_WORDS = 16900;
constexpr int64_t INVERSE_BLOCK = 16;

// The complex kernels' work: 2n doubles of vector, 4 of determinant, and
// n pivots.
struct cplx_work {
    double *vector = nullptr;
    int64_t *pivots = nullptr;
    // A failed allocation is not reported here; callers must test ok() before using either block.
    explicit cplx_work(int64_t n) {
        vector = linalg_alloc(2 * uint64_t(n) + 4);
        pivots = static_cast<int64_t *>(plat_malloc(size_t(n) * sizeof(int64_t)));
    }
    ~cplx_work() {
        plat_free(vector);
        plat_free(pivots);
    }
    cplx_work(const cplx_work &) = delete;
    cplx_work &operator=(const cplx_work &) = delete;
    bool ok() const { return vector != nullptr && pivots != nullptr; }
    // The determinant record sits behind the vector: for n = 3 it is doubles 6 to 9 of 10.
    double *det(int64_t n) const { return vector + 2 * n; }
};

struct pivot_block {
    int64_t *p;
    // At least one element is requested, so that a null p means out of memory even for n = 0.
    explicit pivot_block(int64_t n) : p(static_cast<int64_t *>(plat_malloc(size_t(n ? n : 1) * sizeof(int64_t)))) {}
    ~pivot_block() { plat_free(p); }
    pivot_block(const pivot_block &) = delete;
    pivot_block &operator=(const pivot_block &) = delete;
};

// The complex inverse of one split plane in place: true when rcond is
// above the tolerance (a NaN estimate fails); det, when given, receives the
// determinant record.
bool cplx_inverse(exec_state *es, cplx_work &w, double *plane, int64_t n, double *rcond) {
    double rc = 0.0;
    cplx_lu_condition(plane, n, w.pivots, &rc, w.vector);
    if (rcond != nullptr)
        *rcond = rc;
    if (!(rc > es->crout_tol))
        return false;
    // Works from the factors and pivots that cplx_lu_condition left in plane and w, so the order
    // of the two calls is fixed. Job 11 asks for determinant and inverse, job 10 in cplx_det for
    // the determinant alone.
    cplx_lu_det_inverse(plane, n, w.pivots, w.det(n), w.vector, 11);
    return true;
}

// The complex determinant of one split plane (overwritten).
void cplx_det(cplx_work &w, double *plane, int64_t n, double *re, double *im) {
    double rc = 0.0;
    cplx_lu_condition(plane, n, w.pivots, &rc, w.vector);
    cplx_lu_det_inverse(plane, n, w.pivots, w.det(n), w.vector, 10);
    const double *d = w.det(n);
    // The record is a complex mantissa d[0], d[2] with a shared decimal exponent d[1]: 2.5, 3, -1
    // in d[0], d[1], d[2] stands for 2500 - 1000i.
    const double scale = std::pow(10.0, d[1]);
    *re = d[0] * scale;
    *im = d[2] * scale;
}

void record_real(exec_state *es, double det) {
    es->det_is_complex = 0;
    es->det_re = det;
}

// The reciprocal of inv's one-element cases: missing values and NaNs pass.
double reciprocal(double x) { return is_missing_value(x) ? x : 1.0 / x; }

// Inverts each trailing n by n plane of the array in place. A singular plane ends the call with an
// error unless the trap flag is set; then the plane is marked with error value 50 and the loop
// goes on to the next.
int32_t inv_array(run_ctx &ctx, int32_t top, matdesc *x) {
    exec_state *es = ctx.es;
    linalg_array_shape s;
    int32_t err = linalg_array_planes(x, &s);
    if (err == 0)
        err = linalg_make_owned(x);
    if (err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    const bool complex = (x->flags & MD_COMPLEX) != 0;
    // An array's data begins with its d dimension sizes, stored as doubles, and the elements
    // follow. A 4 x 3 x 3 array has d = 3, nn = 9 and total = 36, with the imaginary elements
    // starting at el + 36.
    double *el = x->data + s.d;
    const uint64_t nn = uint64_t(s.n) * uint64_t(s.n), total = nn * uint64_t(s.planes);
    // linalg_array_planes lets a one-dimensional array through just when it has a single element,
    // so el[0] is the whole of it.
    if (!complex && s.d == 1) {
        el[0] = reciprocal(el[0]);
        return top;
    }
    const bool trapped = (es->trap_flags & 1) != 0;
    if (!complex) {
        pivot_block piv(s.n);
        if (piv.p == nullptr)
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        for (int64_t q = 0; q < s.planes; ++q) {
            double *plane = el + uint64_t(q) * nn, det = 0.0;
            // A negative result means no memory, 0 a singular plane. The determinant is requested
            // for two-dimensional arrays alone, so with more dimensions the last-determinant
            // record stays as it was.
            const int r = lu_inverse_blocked(plane, s.n, piv.p, INVERSE_BLOCK, s.d == 2 ? &det : nullptr);
            if (r < 0)
                return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
            if (r == 0) {
                if (!trapped)
                    return raise_runtime_error(ctx.stack, top, ERR_SINGULAR);
                make_error_value(plane, 50);
                continue;
            }
            if (s.d == 2)
                record_real(es, det);
        }
        return top;
    }
    cplx_work w(s.n);
    double *scratch = linalg_alloc(2 * nn);
    if (!w.ok() || scratch == nullptr) {
        plat_free(scratch);
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    // In the array a plane's imaginary part lies total doubles behind its real part, but the
    // kernel wants it nn behind. The two are therefore gathered in scratch and copied back after a
    // successful inverse, which leaves a singular plane's elements unchanged apart from the error
    // mark.
    for (int64_t q = 0; q < s.planes; ++q) {
        double *re = el + uint64_t(q) * nn, *im = el + total + uint64_t(q) * nn;
        std::memcpy(scratch, re, size_t(nn) * sizeof(double));
        std::memcpy(scratch + nn, im, size_t(nn) * sizeof(double));
        if (!cplx_inverse(es, w, scratch, s.n, nullptr)) {
            if (!trapped) {
                plat_free(scratch);
                return raise_runtime_error(ctx.stack, top, ERR_SINGULAR);
            }
            make_error_value(re, 50);
            continue;
        }
        std::memcpy(re, scratch, size_t(nn) * sizeof(double));
        std::memcpy(im, scratch + nn, size_t(nn) * sizeof(double));
    }
    plat_free(scratch);
    return top;
}

}  // namespace

// Splits an array into square planes over its last two dimensions: n is their common size and
// planes the product of the dimensions before them. For an array, rows holds the number of
// dimensions.
int32_t linalg_array_planes(const matdesc *x, linalg_array_shape *s) {
    s->d = x->rows;
    const double *dims = x->data;
    if (s->d == 1) {
        if (dims[0] != 1.0)
            return ERR_ONE_DIM_ELEMENTS;
        s->n = 1;
        s->planes = 1;
        return 0;
    }
    if (dims[s->d - 1] != dims[s->d - 2])
        return s->d == 2 ? ERR_DIMS_NOT_SAME : ERR_TRAILING_DIMS;
    s->n = int64_t(dims[s->d - 1]);
    s->planes = 1;
    // Empty for a two-dimensional array, which leaves one plane; 2 x 4 x 3 x 3 gives 8.
    for (int64_t k = 0; k + 2 < s->d; ++k)
        s->planes *= int64_t(dims[k]);  // bounded by the array's checked size
    return 0;
}

// The determinant comes back through es->det_re, not the return value, which is just an error
// code. Callers that must keep the record have to save it first, and plane is used up as
// workspace.
int32_t det_plane_real(exec_state *es, double *plane, int64_t n) {
    pivot_block piv(n);
    if (piv.p == nullptr)
        return ERR_NO_MEMORY;
    lu_determinant(es, plane, piv.p, n);
    return 0;
}

// Scalars, arrays and matrices part ways here, and the result replaces the operand in its own
// stack slot. Matrices then split again into complex, small real and large real.
int32_t intr_inv(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &stack[top];
    const uint32_t type = md_type(x->flags);
    if (type == TYPE_SCALAR && !(x->flags & MD_TARGET_REF)) {
        // A missing value passes through as it is and leaves the determinant record alone; any
        // other scalar is its own determinant.
        if (!is_missing_value(x->scalar)) {
            record_real(es, x->scalar);
            x->scalar = 1.0 / x->scalar;
        }
        return top;
    }
    if (x->flags & MD_TARGET_REF)
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    if (type == TYPE_ARRAY) {
        if (linalg_matrix_arg(x, true) != 0)
            return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
        return inv_array(ctx, top, x);
    }
    if (type != TYPE_MATRIX || !linalg_matrix_ok(x))
        return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
    const int64_t n = x->rows;
    if (x->cols != n)
        return raise_runtime_error(stack, top, ERR_INVERT_NOT_SQUARE);
    if (const int32_t err = linalg_make_owned(x))
        return raise_runtime_error(stack, top, err);
    if (x->flags & MD_COMPLEX) {
        cplx_work w(n);
        if (!w.ok())
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        double rcond = 0.0;
        // On failure the function leaves before the determinant record is written below.
        if (!cplx_inverse(es, w, x->data, n, &rcond))
            return linalg_singular(es, stack, top, top, 50);
        const double *d = w.det(n);
        const double scale = std::pow(10.0, d[1]);
        es->det_is_complex = 1;
        es->det_re = d[0] * scale;
        es->det_im = d[2] * scale;
        return top;
    }
    // The limit counts elements: 130 x 130 = 16900 still takes the blocked kernel, 131 x 131 =
    // 17161 goes to LAPACK.
    if (uint64_t(n) * uint64_t(n) <= OWN_INVERSE_WORDS) {
        pivot_block piv(n);
        if (piv.p == nullptr)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        double det = 0.0;
        const int r = lu_inverse_blocked(x->data, n, piv.p, INVERSE_BLOCK, &det);
        // Recorded before r is tested, so the record is replaced even when the inverse fails.
        record_real(es, det);
        if (r < 0)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        if (r == 0)
            return linalg_singular(es, stack, top, top, 50);
        return top;
    }
    const int32_t err = inv_lapack(es, x->data, n);
    // A singular matrix gets the same treatment as on the blocked path; other errors are raised
    // directly.
    if (err == ERR_SINGULAR)
        return linalg_singular(es, stack, top, top, 50);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    return top;
}

namespace {

int32_t det_array(run_ctx &ctx, int32_t top, matdesc *x) {
    exec_state *es = ctx.es;
    linalg_array_shape s;
    if (const int32_t err = linalg_array_planes(x, &s))
        return raise_runtime_error(ctx.stack, top, err);
    const bool complex = (x->flags & MD_COMPLEX) != 0;
    // The result drops the last two dimensions, keeping at least one: 4 x 3 x 3 gives one
    // dimension of 4, so 1 + 4 words when real and 1 + 8 when complex. A two-dimensional array
    // gives a one-element array.
    const int64_t out_d = s.d > 2 ? s.d - 2 : 1;
    const uint64_t nn = uint64_t(s.n) * uint64_t(s.n), total = nn * uint64_t(s.planes);
    const uint64_t count = uint64_t(s.planes), words = uint64_t(out_d) + (complex ? 2 : 1) * count;
    double *out = linalg_alloc(words);
    double *scratch = linalg_alloc((complex ? 2 : 1) * nn);
    // The real case builds it with n = 0, needing no complex work, and so its ok() is not
    // consulted.
    cplx_work w(complex ? s.n : 0);
    if (out == nullptr || scratch == nullptr || (complex && !w.ok())) {
        plat_free(out);
        plat_free(scratch);
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    if (s.d > 2)
        std::memcpy(out, x->data, size_t(out_d) * sizeof(double));
    else
        out[0] = 1.0;
    const double *el = x->data + s.d;
    double *values = out + out_d;
    // det_plane_real reports through es->det_re, so the caller's value is put back on both ways
    // out of the loop.
    const double saved = es->det_re;
    for (uint64_t q = 0; q < count; ++q) {
        if (complex) {
            std::memcpy(scratch, el + q * nn, size_t(nn) * sizeof(double));
            std::memcpy(scratch + nn, el + total + q * nn, size_t(nn) * sizeof(double));
            cplx_det(w, scratch, s.n, &values[q], &values[count + q]);
            continue;
        }
        std::memcpy(scratch, el + q * nn, size_t(nn) * sizeof(double));
        es->det_re = 0.0;
        const int32_t err = det_plane_real(es, scratch, s.n);
        values[q] = es->det_re;
        if (err != 0) {
            es->det_re = saved;
            plat_free(out);
            plat_free(scratch);
            return raise_runtime_error(ctx.stack, top, err);
        }
    }
    es->det_re = saved;
    plat_free(scratch);
    // Comes after the loop because el points into x's old data. out is not freed here, as it
    // becomes the data of x.
    linalg_replace(x, out, words, out_d, 1, TYPE_ARRAY, complex);
    return top;
}

}  // namespace

int32_t intr_det(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &stack[top];
    if (x->flags & MD_TARGET_REF)
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    const uint32_t type = md_type(x->flags);
    if (type == TYPE_ARRAY) {
        if (linalg_matrix_arg(x, true) != 0)
            return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
        return det_array(ctx, top, x);
    }
    if (type == TYPE_SCALAR) {
        // Made a 1 x 1 matrix, a scalar takes the common path below.
        if (scalar_to_matrix(x) != 0)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    } else if (type != TYPE_MATRIX || !linalg_matrix_ok(x)) {
        return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    const int64_t n = x->rows;
    if (x->cols != n)
        return raise_runtime_error(stack, top, ERR_DET_NOT_SQUARE);
    if (const int32_t err = linalg_make_owned(x))
        return raise_runtime_error(stack, top, err);
    if (x->flags & MD_COMPLEX) {
        cplx_work w(n);
        // Real and imaginary part of the 1 x 1 complex result, which x takes over below.
        double *block = linalg_alloc(2);
        if (!w.ok() || block == nullptr) {
            plat_free(block);
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        }
        cplx_det(w, x->data, n, &block[0], &block[1]);
        es->det_is_complex = 1;
        es->det_re = block[0];
        es->det_im = block[1];
        linalg_replace(x, block, 2, 1, 1, TYPE_MATRIX, true);
        return top;
    }
    es->det_re = 0.0;
    const int32_t err = det_plane_real(es, x->data, n);
    es->det_is_complex = 0;
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    // The result is read back from the record, so det's value and the last determinant agree.
    linalg_make_scalar(x, es->det_re);
    return top;
}

// svds, svdusv and svdcusv: singular value decompositions by the own
// kernels, of a matrix or of every trailing plane of an N-dimensional
// array. A matrix is the one-plane case without dimension headers.
#include <algorithm>
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// These values are also handed unchanged to the kernels as their job argument, so they cannot be
// renumbered here alone.
constexpr int32_t JOB_VALUES = 0, JOB_FULL = 11, JOB_COMPACT = 21;

// One result: its dimension header (arrays only), element count, shape.
struct svd_result {
    // Owns the memory until place() hands it to a stack slot; an early return before that frees
    // it.
    owned_block block;
    // `count` covers one part only, while `words` is the header plus one or two parts. A complex
    // result's imaginary parts therefore start at header + count.
    uint64_t header = 0, count = 0, words = 0;
    int64_t rows = 0, cols = 0;  // matrices: the shape; arrays: rows = dimension count
    bool complex = false;
};

// The decomposition of `planes` n x p planes, real parts at `re`, imaginary
// parts (complex only) `im_offset` words further.
struct svd_problem {
    // Borrowed from the argument's block, so it is valid only until svd_run releases x.
    const double *re;
    uint64_t im_offset;
    int64_t n, p, planes;
    bool complex, array;
    int32_t job;
};

// Sizes a result; false when it exceeds what the engine allows.
bool size_result(svd_result &r, uint64_t header, int64_t planes, int64_t a, int64_t b, bool complex) {
    // r is written only after every check has passed. Two complex 3 x 3 planes with a 3-word
    // header give count 18 and words 3 + 36 = 39.
    int64_t count;
    if (!linalg_checked_mul(planes, a, &count) || !linalg_checked_mul(count, b, &count))
        return false;
    int64_t words = count;
    if (complex && !linalg_checked_mul(words, 2, &words))
        return false;
    if (uint64_t(words) + header > LINALG_MAX_WORDS)
        return false;
    r.header = header;
    r.count = uint64_t(count);
    r.words = header + uint64_t(words);
    r.complex = complex;
    return true;
}

// The result's record in slot `slot`, made from the argument's record:
// flags other than the complex flag and the storage state are kept.
void place(matdesc *slot, const matdesc &arg, svd_result &r) {
    *slot = arg;
    // The argument may be complex while this result is real, as the singular values are, so the
    // complex flag comes from the result.
    slot->flags = (md_with_state(arg.flags, STATE_TEMP) & ~MD_COMPLEX) | (r.complex ? MD_COMPLEX : 0u);
    slot->data = r.block.release();
    slot->words = r.words;
    slot->rows = r.rows;
    slot->cols = r.cols;
}

// Writes the dimension header of an array result.
void write_dims(svd_result &r, const double *lead, int64_t nlead, std::initializer_list<double> tail) {
    // The block must have been sized with a header of nlead plus the tail's length. For an
    // argument of dimensions 2, 5, 3 the leading 2 is copied and the plane's two sizes follow it.
    std::memcpy(r.block.p, lead, size_t(nlead) * sizeof(double));
    int64_t k = nlead;
    for (double d : tail)
        r.block.p[k++] = d;
    r.rows = k;
}

// Sizes and allocates everything first, then decomposes plane by plane, and touches the stack only
// at the end, so x is intact on every error return. u, s and v go to top, top + 1 and top + 2;
// values alone replace x.
int32_t svd_run(run_ctx &ctx, int32_t top, matdesc *x, const svd_problem &pr, const double *dims, int64_t nd) {
    matdesc *stack = ctx.stack;
    // k singular values are returned, but the kernel's s buffer needs m: for n = 3 and p = 5 that
    // is 4 elements, of which the first 3 are kept.
    const int64_t n = pr.n, p = pr.p, k = std::min(n, p), m = std::min(n + 1, p);
    const bool values_only = pr.job == JOB_VALUES, full = pr.job == JOB_FULL, cplx = pr.complex;
    // For n = 5 and p = 2 the full form gives u 5 x 5 and s 5 x 2, the compact form u 5 x 2 and s
    // 2 x 2. v is p x p in both, even when p exceeds n.
    const int64_t ncu = full ? n : k, srows = full ? n : k;
    const int w = cplx ? 2 : 1;

    // Result shapes; for a 1-D argument of length q the headers are [1], [q]
    // and [q, q] (or [1]); else the leading dimensions and the plane's shape.
    svd_result u, s, v;
    const int64_t nlead = pr.array ? (nd == 1 ? 0 : nd - 2) : 0;
    const uint64_t hu = pr.array ? (nd == 1 ? 1 : uint64_t(nd)) : 0;
    const uint64_t hv = pr.array ? (nd == 1 ? (p == 1 ? 1 : 2) : uint64_t(nd)) : 0;
    bool ok = values_only ? size_result(s, hu, pr.planes, k, 1, false)
                          : size_result(s, hu, pr.planes, srows, p, false) &&
                                size_result(u, hu, pr.planes, n, ncu, cplx) &&
                                size_result(v, hv, pr.planes, p, p, cplx);
    uint64_t words_x = 0, words_uk = 0;
    int64_t t;
    // An empty plane makes words_x 0 and so ends in the same error as an oversized result.
    ok = ok && linalg_checked_mul(n, p, &t) && (words_x = uint64_t(t) * uint64_t(w)) > 0;
    ok = ok && linalg_checked_mul(n, ncu, &t) && ((words_uk = uint64_t(t) * uint64_t(w)), true);
    if (!ok)
        return raise_runtime_error(stack, top, ERR_RESULT_TOO_LARGE);

    // One set of work blocks serves all planes; complex data doubles each of them.
    owned_block xw(linalg_alloc(words_x)), sk(linalg_alloc(uint64_t(w * m))), e(linalg_alloc(uint64_t(w * p))),
        work(linalg_alloc(uint64_t(w * n))), uk, vk;
    // The kernels' vector passes need scratch; without it they run their
    // plain loops, to the same bits.
    owned_block scratch(linalg_alloc(uint64_t(svd_scratch_words(n, p, pr.job, cplx))));
    bool mem = xw.p && sk.p && e.p && work.p && (s.block.p = linalg_alloc(s.words));
    // For values alone uk, vk and the blocks of u and v stay null, and the kernels get those null
    // pointers together with JOB_VALUES.
    if (mem && !values_only) {
        mem = (uk.p = linalg_alloc(words_uk)) && (vk.p = linalg_alloc(uint64_t(w) * uint64_t(p * p))) &&
              (u.block.p = linalg_alloc(u.words)) && (v.block.p = linalg_alloc(v.words));
    }
    if (!mem)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);

    if (!pr.array) {
        s.rows = values_only ? k : srows;
        s.cols = values_only ? 1 : p;
        u.rows = n;
        u.cols = ncu;
        v.rows = v.cols = p;
    } else if (nd == 1) {
        write_dims(s, dims, 0, {values_only ? 1.0 : double(p)});
        if (!values_only) {
            write_dims(u, dims, 0, {1.0});
            if (p == 1)
                write_dims(v, dims, 0, {1.0});
            else
                write_dims(v, dims, 0, {double(p), double(p)});
        }
    } else {
        if (values_only)
            write_dims(s, dims, nlead, {double(k), 1.0});
        else {
            write_dims(s, dims, nlead, {double(srows), double(p)});
            write_dims(u, dims, nlead, {double(n), double(ncu)});
            write_dims(v, dims, nlead, {double(p), double(p)});
        }
    }
    // place() overwrites cols from the result, so an array carries the argument's own value
    // through.
    if (pr.array)
        for (svd_result *r : {&s, &u, &v})
            r->cols = x->cols;

    const uint64_t np = uint64_t(n) * uint64_t(p), pp = uint64_t(p) * uint64_t(p), nu = uint64_t(n) * uint64_t(ncu);
    for (int64_t j = 0; j < pr.planes; ++j) {
        const double *src = pr.re + uint64_t(j) * np;
        int64_t info = 0;
        if (!cplx) {
            // The real kernel works column-major: x transposed in, u and v
            // transposed out.
            copy_transposed(src, n, p, xw.p);
            svd_decompose(xw.p, n, n, p, sk.p, e.p, uk.p, n, vk.p, p, work.p, pr.job, &info, scratch.p);
            if (!values_only) {
                // uk is n x ncu by columns, which is the same memory as ncu x n by rows; hence the
                // swapped sizes. Each plane lands nu words after the one before.
                copy_transposed(uk.p, ncu, n, u.block.p + u.header + uint64_t(j) * nu);
                copy_transposed(vk.p, p, p, v.block.p + v.header + uint64_t(j) * pp);
            }
        } else {
            // The complex kernel works row-major, so nothing is transposed, but the gap between
            // the parts changes: with four 3 x 2 planes the imaginary parts lie 24 words on in the
            // argument and 6 words on in xw.
            std::memcpy(xw.p, src, size_t(np) * sizeof(double));
            std::memcpy(xw.p + np, src + pr.im_offset, size_t(np) * sizeof(double));
            svd_decompose_complex(xw.p, n, p, sk.p, e.p, uk.p, vk.p, work.p, pr.job, &info, scratch.p);
            if (!values_only) {
                double *ur = u.block.p + u.header, *vr = v.block.p + v.header;
                // In the results the imaginary parts follow the real parts of all planes, not
                // those of their own plane.
                const uint64_t ui = u.count, vi = v.count;
                std::memcpy(ur + uint64_t(j) * nu, uk.p, size_t(nu) * sizeof(double));
                std::memcpy(ur + ui + uint64_t(j) * nu, uk.p + nu, size_t(nu) * sizeof(double));
                std::memcpy(vr + uint64_t(j) * pp, vk.p, size_t(pp) * sizeof(double));
                std::memcpy(vr + vi + uint64_t(j) * pp, vk.p + pp, size_t(pp) * sizeof(double));
            }
        }
        double *first;
        if (values_only) {
            first = s.block.p + s.header + uint64_t(j) * uint64_t(k);
            std::memcpy(first, sk.p, size_t(k) * sizeof(double));
        } else {
            first = s.block.p + s.header + uint64_t(j) * uint64_t(srows) * uint64_t(p);
            // Only the diagonal is filled afterwards: in a 3 x 2 plane the values go to words 0
            // and 3.
            std::memset(first, 0, size_t(srows) * size_t(p) * sizeof(double));
            for (int64_t i = 0; i < k; ++i)
                first[i * p + i] = sk.p[i];
        }
        // This comes after the plane's values are stored, so that they cannot overwrite anything
        // put at `first`. A nonzero return lets the remaining planes go on.
        if (info > 0 && eigen_fail_or_trap(ctx.es, ERR_SINGULAR_VALUES, int32_t(info), first) == 0)
            return raise_runtime_error(stack, top, 0);
    }

    // The results reach slot top + 2: with maxlocals 10 a top of 7 just fits.
    if (!values_only && top + 2 >= ctx.ws->maxlocals)
        return raise_runtime_error(stack, top, ERR_EXEC_STACK_DEEP);
    // The record is copied because x is released and its slot reused, while all three results
    // still take their other fields from it. pr.re and dims dangle from the release on.
    const matdesc arg = *x;
    linalg_release(x);
    if (values_only) {
        place(x, arg, s);
        return top;
    }
    place(&stack[top + 1], arg, s);
    place(&stack[top + 2], arg, v);
    place(x, arg, u);
    return top + 2;
}

// An array's block opens with its nd dimensions, stored as doubles, and rows holds nd. Dimensions
// 2, 4, 5, 3 give n = 5, p = 3, 8 planes, elements from word 4 and im_offset 120.
int32_t svd_driver_array(run_ctx &ctx, int32_t top, matdesc *x, int32_t job) {
    const int64_t nd = x->rows;
    const double *dims = x->data;
    svd_problem pr{};
    pr.job = job;
    pr.complex = (x->flags & MD_COMPLEX) != 0;
    pr.array = true;
    pr.planes = 1;
    if (nd == 1) {
        // A 1-D array of length q is taken as a single 1 x q plane.
        pr.n = 1;
        pr.p = linalg_truncate_i32(dims[0]);
    } else {
        pr.n = linalg_truncate_i32(dims[nd - 2]);
        pr.p = linalg_truncate_i32(dims[nd - 1]);
        for (int64_t d = 0; d + 2 < nd; ++d)
            pr.planes *= linalg_truncate_i32(dims[d]);  // bounded by the array's checked size
    }
    pr.re = x->data + nd;
    pr.im_offset = uint64_t(pr.planes) * uint64_t(pr.n) * uint64_t(pr.p);
    return svd_run(ctx, top, x, pr, dims, nd);
}

int32_t svd_driver(run_ctx &ctx, int32_t top, int32_t job) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &stack[top];
    const uint32_t type = md_type(x->flags);
    // A scalar that is a reference fails this test and is refused by the next branch.
    if (type == TYPE_SCALAR && !(x->flags & MD_TARGET_REF)) {
        if (scalar_to_matrix(x) != 0)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    } else if (x->flags & MD_TARGET_REF) {
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    } else if (type == TYPE_ARRAY) {
        if (linalg_matrix_arg(x, true) != 0)
            return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
        return svd_driver_array(ctx, top, x, job);
    }
    if (!linalg_matrix_ok(x))
        return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
    // Zero initialization leaves `array` false, so svd_run writes no headers and does not read the
    // null dims passed below.
    svd_problem pr{};
    pr.re = x->data;
    pr.n = x->rows;
    pr.p = x->cols;
    pr.im_offset = uint64_t(x->rows) * uint64_t(x->cols);
    pr.planes = 1;
    pr.complex = (x->flags & MD_COMPLEX) != 0;
    pr.job = job;
    return svd_run(ctx, top, x, pr, nullptr, 0);
}

}  // namespace

int32_t intr_svds(run_ctx &ctx, int32_t top) { return svd_driver(ctx, top, JOB_VALUES); }
int32_t intr_svdusv(run_ctx &ctx, int32_t top) { return svd_driver(ctx, top, JOB_FULL); }
int32_t intr_svdcusv(run_ctx &ctx, int32_t top) { return svd_driver(ctx, top, JOB_COMPACT); }

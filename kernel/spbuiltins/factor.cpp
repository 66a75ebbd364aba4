// The sparse factorisation and eigenvalue built-ins spLU, spLDL, spChol
// and spEigv: operand checks and defaults, the library's factorisations,
// and the singular and not-converged results.
#include <climits>
#include <cmath>
#include <cstring>

#include "kernel/spbuiltins/spb_internal.h"
#include "kernel/spbuiltins/spbuiltins.h"

using namespace spb;

namespace {

// Turns checked stack operands into sparse factors, or into eigenvalues with their vectors, and
// puts the results back in the operands' own entries. Each entry point tests its operands before
// it calls the library, which then reads the sparse handle still held in the first entry. New
// handles and blocks stay with local owners until the library reports success, so a failing return
// frees them. On success the operand's block is released only after the library has finished with
// it. A singular matrix or a missed tolerance takes a separate path that can leave a trap value
// instead of raising.
constexpr int32_t TRAP_SINGULAR = 50;
constexpr int32_t TRAP_NO_CONVERGENCE = 60;

// The checks of the first operand shared by the factorisations, after the
// type test each makes in its own way.
int square_real_sparse(const matdesc &a) {
    // The contents are tested first, so that an empty or null value never reaches the handle.
    // Shape is judged before number type: a complex 2 x 3 matrix is reported as not square.
    if (int e = sparse_contents(a))
        return e;
    const sparse_matrix *h = sparse_handle(&a);
    if (h->rows != h->cols)
        return ERR_NOT_SQUARE;
    return spm_is_complex(h) ? ERR_COMPLEX_UNSUPPORTED : 0;
}

// spLU and spLDL: a's entry takes the first factor, the entry above the
// second; a singular matrix leaves the empty sparse value above and 48 or
// the trap result in a's entry.
int32_t two_factors(run_ctx &ctx, int32_t top, bool ldl) {
    if (!have_operands(ctx, top, 1))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    // The second factor needs one entry more than the call came with, so the room is tested before
    // any factorising.
    if (top + 1 >= ctx.ws->maxlocals)
        return fail(ctx, top, ERR_EXEC_STACK_DEEP);
    matdesc &a = ctx.stack[top];
    if (md_type(a.flags) != TYPE_SPARSE || is_reference(a))
        return fail(ctx, top, ldl ? ERR_NOT_SPARSE : ERR_TYPE_OR_MISSING_ARGS);
    if (int e = square_real_sparse(a))
        return fail(ctx, top, e);
    // Whatever handles the library stored here are destroyed on every return that has not taken
    // them, the singular one included.
    building first, second;
    const int status = ldl ? sp_ldl(sparse_handle(&a), &first.h, &second.h)
                           : sp_lu_factor(sparse_handle(&a), &first.h, &second.h, 1);
    matdesc &above = ctx.stack[top + 1];
    if (status == SPM_SINGULAR) {
        // This entry is not an operand, so its old content is overwritten rather than released.
        above = matdesc{};
        above.flags = STATE_BITS_NONE;
        if (sparse_value_make_empty(&above) != 0)
            return fail(ctx, top, ERR_NO_MEMORY);
        return sparse_missing_result(ctx.es, ctx.stack, top + 1, &a, TRAP_SINGULAR, ERR_SINGULAR);
    }
    if (status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    // This has to follow the library call, because place releases a temporary a, whose matrix the
    // call was reading.
    place(a, sparse_value_of(first.take()));
    above = sparse_value_of(second.take());
    return top + 1;
}

// An integer operand's number: truncated, NaN as 0, clamped to int.
int whole(double d) {
    if (std::isnan(d))
        return 0;
    const double t = std::trunc(d);
    // The bounds are compared as doubles before the cast, since converting an out-of-range double
    // to int is undefined. So 2.9 gives 2, -2.9 gives -2 and 3e9 gives INT_MAX.
    return t >= double(INT_MAX) ? INT_MAX : t <= double(INT_MIN) ? INT_MIN : int(t);
}

// How a numeric option of spEigv was given.
enum option_form { OPTION_SCALAR, OPTION_ONE_BY_ONE, OPTION_TOO_BIG, OPTION_OTHER };
// The two number forms are kept apart because zero differs between them: a scalar 0 as tolerance,
// limit or ncv asks for a computed or default value, while a 1 x 1 matrix holding 0 is taken as 0.
// For the other two forms value is not written, so callers must not read it then.
option_form option(const matdesc &e, double *value) {
    if (is_reference(e))
        return OPTION_OTHER;
    if (md_type(e.flags) == TYPE_SCALAR) {
        *value = e.scalar;
        return OPTION_SCALAR;
    }
    if (md_type(e.flags) != TYPE_MATRIX || e.data == nullptr || (e.flags & MD_EMPTY))
        return OPTION_OTHER;
    if (e.rows != 1 || e.cols != 1)
        return OPTION_TOO_BIG;
    *value = e.data[0];
    return OPTION_ONE_BY_ONE;
}

// The empty matrix of the not-converged result.
int make_empty_matrix(matdesc *v) {
    auto *block = static_cast<double *>(plat_malloc(sizeof(double)));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    // The record is 1 x 1 with a marker in its one cell, so emptiness has to be read from
    // MD_EMPTY, as option does, and not from the sizes.
    block[0] = bits_to_double(EMPTY_MARKER_BITS);
    *v = matdesc{0.0, uint32_t{TYPE_MATRIX} | MD_EMPTY | STATE_BITS_TEMP, 0, 1, block, 1, 1};
    return 0;
}

}  // namespace

int32_t intr_splu(run_ctx &ctx, int32_t top) { return two_factors(ctx, top, false); }
int32_t intr_spldl(run_ctx &ctx, int32_t top) { return two_factors(ctx, top, true); }

// Needs no entry beyond the operand's: the single factor, or the trap value of a singular matrix,
// replaces the operand and top stays.
int32_t intr_spchol(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc &a = ctx.stack[top];
    if (md_type(a.flags) != TYPE_SPARSE || is_reference(a))
        return fail(ctx, top, ERR_NOT_SPARSE);
    if (int e = square_real_sparse(a))
        return fail(ctx, top, e);
    building l;
    const int status = sp_chol(sparse_handle(&a), &l.h);
    if (status == SPM_SINGULAR)
        return sparse_missing_result(ctx.es, ctx.stack, top, &a, TRAP_SINGULAR, ERR_SINGULAR);
    if (status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    place(a, sparse_value_of(l.take()));
    return top;
}

// Six operands become two results in the two deepest entries. With top at 10 the operands are
// entries 5 to 10, the values land in 5, the vectors in 6, and 6 is returned.
int32_t intr_speigv(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 6))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack + top - 5;  // a, nev, which, tol, maxit, ncv
    for (int k = 0; k < 5; ++k)
        if (s[k].flags & MD_TARGET_REF)
            return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc &a = s[0];
    if (md_type(a.flags) != TYPE_SPARSE || (a.flags & MD_INDEXED_REF))
        return fail(ctx, top, ERR_NOT_SPARSE);
    if (int e = sparse_contents(a))
        return fail(ctx, top, e);
    const sparse_matrix *h = sparse_handle(&a);
    if (h->rows != h->cols)
        return fail(ctx, top, ERR_NOT_SQUARE);
    // Orders beyond the 32 bits of ARPACK's integers.
    if (h->rows > uint64_t(INT_MAX))
        return fail(ctx, top, ERR_NO_MEMORY);
    const int n = int(h->rows);

    double given = 0.0;
    int nev = 6;
    switch (option(s[1], &given)) {
    case OPTION_SCALAR:
    case OPTION_ONE_BY_ONE: nev = whole(given); break;
    case OPTION_TOO_BIG: return fail(ctx, top, ERR_EIGS_COUNT_SCALAR);
    case OPTION_OTHER: break;
    }
    double tol = 1e-15;
    switch (option(s[3], &given)) {
    case OPTION_SCALAR: tol = given != 0.0 ? given : 1e-15; break;
    case OPTION_ONE_BY_ONE: tol = given; break;
    case OPTION_TOO_BIG: return fail(ctx, top, ERR_TOLERANCE_SCALAR);
    case OPTION_OTHER: break;
    }
    int maxit = 600;
    switch (option(s[4], &given)) {
    case OPTION_SCALAR:
        maxit = whole(given);
        // The test follows the truncation, so 0.4 and NaN count as zero here too.
        if (maxit == 0) {
            const int64_t product = int64_t(n) * nev * 100;
            maxit = product > INT_MAX ? INT_MAX : product < INT_MIN ? INT_MIN : int(product);
        }
        break;
    case OPTION_ONE_BY_ONE: maxit = whole(given); break;
    case OPTION_TOO_BIG: return fail(ctx, top, ERR_MAX_ITER_SCALAR);
    case OPTION_OTHER: break;
    }
    // Three zeroed bytes keep the code terminated however few characters are copied; a longer
    // string is cut to its first two.
    char which[3] = {};
    const matdesc &w = s[2];
    if (md_type(w.flags) == TYPE_STRING && w.data != nullptr) {
        const auto *text = reinterpret_cast<const char *>(w.data);
        const size_t room = w.cols > 0 ? size_t(w.cols) : 0;
        for (size_t k = 0; k < 2 && k < room && text[k] != '\0'; ++k)
            which[k] = text[k];
    } else if (md_type(w.flags) == TYPE_SCALAR && w.scalar == 0.0) {
        std::memcpy(which, "LM", 2);
    } else {
        return fail(ctx, top, ERR_EIGS_WHICH);
    }
    int ncv = 13;
    switch (option(s[5], &given)) {
    case OPTION_SCALAR: {
        const int t = whole(given);
        // A scalar is raised to at least 20: with nev 6, a 0 gives 13 and so 20, while nev 30
        // gives 61. A 1 x 1 matrix skips this floor, so 15 stays 15.
        const int64_t wanted = t != 0 ? t : 2 * int64_t(nev) + 1;
        ncv = wanted < 20 ? 20 : wanted > INT_MAX ? INT_MAX : int(wanted);
        break;
    }
    case OPTION_ONE_BY_ONE: ncv = whole(given); break;
    case OPTION_TOO_BIG: return fail(ctx, top, ERR_NCV_SCALAR);
    case OPTION_OTHER: break;
    }
    if (spm_is_complex(h))
        return fail(ctx, top, ERR_COMPLEX_UNSUPPORTED);

    // More values than the order are refused by the driver before it
    // touches the buffers: only what it could write is allocated.
    const uint64_t count = nev > 0 && nev <= n ? uint64_t(nev) : 0;
    // Both blocks hold complex numbers, two doubles each: order 100 with nev 6 takes 12 and 1200
    // doubles. A count of 0 still yields a non-null block, so null means failure.
    block_owner values{dense_block(count, 2, false)}, vectors{dense_block(uint64_t(n), count, true)};
    if (values.data == nullptr || vectors.data == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    std::memset(vectors.data, 0, size_t(n) * size_t(count) * 2 * sizeof(double));
    const int status = sp_eigs(n, nev, ncv, tol, maxit, which, h, values.data, vectors.data);
    if (status == SPM_EIGS_TOLERANCE) {
        // The empty value is made before nev's entry is released, so running out of memory leaves
        // that operand as it was.
        matdesc empty;
        if (make_empty_matrix(&empty) != 0)
            return fail(ctx, top, ERR_NO_MEMORY);
        release_temporary(&s[1]);
        s[1] = empty;
        const int32_t r = error_or_trap(ctx.es, ctx.stack, top, &s[0], TRAP_NO_CONVERGENCE,
                                        ERR_NO_EIGENVALUES_TOLERANCE);
        if (r < 0)
            return r;
        for (int k = 2; k <= 5; ++k)
            consume(s[k]);
        return top - 4;
    }
    if (status == SPM_EIGS_WHICH)
        return fail(ctx, top, ERR_EIGS_WHICH);
    if (status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    for (int k = 2; k <= 5; ++k)
        consume(s[k]);
    // The shapes use nev rather than count, which relies on the driver having refused any nev
    // outside 1 to n.
    place(s[0], dense_value(values.take(), nev, 1, true));
    place(s[1], dense_value(vectors.take(), n, nev, true));
    return top - 4;
}

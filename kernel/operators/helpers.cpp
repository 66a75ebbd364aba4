// Size-checked allocation, ownership helpers (sparse values included) and
// the factorial kernel that the operators share.
#include <cmath>
#include <cstring>

#include "kernel/output/output.h"
#include "kernel/operators/arith_internal.h"
#include "kernel/operators/sparse_handles.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"

// Turns shapes into checked word counts, allocates blocks of doubles from them, and moves operand
// records between borrowed and owned storage. arith_make_owned copies a borrowed block through
// arith_alloc so that an operator may write into it, and arith_release frees what a record owns by
// the route its type needs. The sparse helpers widen a value to complex, finish a result handle
// and place it in the left record.
bool arith_word_count(int64_t rows, int64_t cols, int width, uint64_t *words) {
    if (rows < 0 || cols < 0)
        return false;
    uint64_t n;
    if (__builtin_mul_overflow(uint64_t(rows), uint64_t(cols), &n) ||
        __builtin_mul_overflow(n, uint64_t(width), &n) || n > (SIZE_MAX >> 4))
        return false;
    *words = n;
    return true;
}

double *arith_alloc(uint64_t words) {
    if (words > (SIZE_MAX >> 4))
        return nullptr;
    // Zero words still allocate one double, so a null result means failure and never an empty
    // value.
    return static_cast<double *>(plat_malloc(size_t(words ? words : 1) * sizeof(double)));
}

void arith_release(matdesc *v) {
    if (!arith_owns_block(v))
        return;
    // A sparse value owns a handle with its rows, not a plain block.
    if (md_type(v->flags) == TYPE_SPARSE)
        sparse_value_free(v);
    else
        plat_free(v->data);
}

int32_t arith_sp_complex(const matdesc *v, arith_sp_owned &copy, sparse_matrix **out) {
    if (v->flags & MD_COMPLEX) {
        *out = sparse_handle(v);
        return 0;
    }
    // A real value is converted into copy.h, while a complex one is lent out directly and leaves
    // copy untouched.
    const int32_t err = sparse_to_complex(sparse_handle(v), &copy.h);
    *out = copy.h;
    return err;
}

int arith_sp_finish(sparse_matrix *h) {
    if (spm_is_complex(h) && spm_state(h) == SPM_STATE_NEW) {
        if (const int status = spm_open_z(h))
            return status;
    }
    return spm_finish(h);
}

// h must not be the handle left already owns, because that one is freed before the record is
// overwritten.
void arith_sp_place(matdesc *left, sparse_matrix *h) {
    arith_release(left);
    *left = sparse_value_of(h);
}

int arith_make_owned(matdesc *v) {
    if (md_state(v->flags) == STATE_TEMP)
        return 0;
    double *copy = arith_alloc(v->words);
    if (copy == nullptr)
        return ERR_NO_MEMORY;
    // The copy is skipped for zero words, where v->data may be null.
    if (v->words)
        std::memcpy(copy, v->data, size_t(v->words) * sizeof(double));
    v->data = copy;
    v->flags = md_with_state(v->flags, STATE_TEMP);
    return 0;
}

int arith_factorial_values(double *data, uint64_t count) {
    static const double table[20] = {
        1.0, 1.0, 2.0, 6.0, 24.0, 120.0, 720.0, 5040.0, 40320.0, 362880.0, 3628800.0,
        39916800.0, 479001600.0, 6227020800.0, 87178291200.0, 1307674368000.0,
        20922789888000.0, 355687428096000.0, 6402373705728000.0, 121645100408832000.0};
    for (uint64_t i = 0; i < count; ++i) {
        const double v = data[i];
        // NaN elements (missing values, error codes) pass through unchanged.
        if (std::isnan(v))
            continue;
        // -0.0 passes and gives 1, but -0.3 is refused although it would round to 0. Elements
        // before the refused one have already been replaced.
        if (std::signbit(v) && v != 0.0)
            return 1;
        const double n = std::floor(v + 0.5);
        if (n < 20.0) {
            data[i] = table[int(n)];
            continue;
        }
        // The product overflows at 171!, which also bounds the loop for +Inf.
        double r = table[19];
        // r starts at 19!, so n = 21 multiplies by 20 and then by 21.
        for (double k = 20.0; k <= n && !std::isinf(r); k += 1.0)
            r *= k;
        data[i] = r;
    }
    return 0;
}

int32_t arith_report(run_ctx &ctx, int32_t top, int32_t number) {
    exec_state *es = ctx.es;
    report_runtime_error(es, nullptr, number, nullptr, es->file, es->line, es->src_file, es->src_line,
                         &es->error_count);
    return raise_runtime_error(ctx.stack, top, 0);
}

// What every built-in of this directory shares: argument reading, the
// complex layout converters, the failure path of the eigen kernels, the
// last-determinant built-in and the multiply kernels' packing buffers.
#include <cmath>
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

// Brings argument descriptors into the forms the kernels take, and hands results, errors and
// scratch memory back. Options shrink to one double, which the truncation helpers can turn into an
// integer; matrix arguments are checked or converted in place, and linalg_make_real then settles
// whether an imaginary part may go. The two layout converters undo each other when given the same
// op and shape. The determinant built-in computes nothing itself: it pushes the value held in
// exec_state, whose tolerance and trap flags also steer the functions here.
int32_t linalg_option(matdesc *v, double *value) {
    if (v->flags & MD_TARGET_REF)
        return ERR_TYPE_OR_MISSING_ARGS;
    switch (md_type(v->flags)) {
    case TYPE_SCALAR:
        *value = v->scalar;
        return 0;
    case TYPE_MATRIX:
        // A matrix of any size passes as an option; only its first element counts.
        if (v->data == nullptr || v->words < 1)
            return ERR_TYPE_OR_MISSING_ARGS;
        *value = v->data[0];
        linalg_make_scalar(v, *value);
        return 0;
    default:
        return ERR_TYPE_OR_MISSING_ARGS;
    }
}

int32_t linalg_truncate_i32(double v) {
    // Written as a negated test so that NaN also lands here. Both bounds are open because the cast
    // drops the fraction: -2147483648.5 still fits, as -2147483648.
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int64_t linalg_truncate_i64(double v) {
    // The lower bound is inclusive here, since doubles near -2^63 have no fractions to drop.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

namespace {

// An N-dimensional array whose block holds its dimensions and elements,
// within the kernels' size limit.
bool array_ok(const matdesc *v) {
    array_view a;
    // A complex element takes two words, so the element limit is halved.
    return array_view_of(v, &a) && a.n <= LINALG_MAX_WORDS / ((v->flags & MD_COMPLEX) ? 2 : 1);
}

}  // namespace

int32_t linalg_matrix_arg(matdesc *v, bool arrays) {
    if (v->flags & MD_TARGET_REF)
        return ERR_BAD_EXPRESSION;
    switch (md_type(v->flags)) {
    case TYPE_SCALAR:
        return scalar_to_matrix(v) == 0 ? 0 : ERR_NO_MEMORY;
    case TYPE_MATRIX:
        return linalg_matrix_ok(v) ? 0 : ERR_TYPE_OR_MISSING_ARGS;
    case TYPE_ARRAY:
        return arrays && array_ok(v) ? 0 : ERR_TYPE_OR_MISSING_ARGS;
    default:
        return ERR_TYPE_OR_MISSING_ARGS;
    }
}

int32_t linalg_make_real(exec_state *es, matdesc *v) {
    if (!(v->flags & MD_COMPLEX))
        return 0;
    const bool array = md_type(v->flags) == TYPE_ARRAY;
    if ((array ? drop_zero_imag_array(es, v) : drop_zero_imag(es, v)) == 1)
        return 0;
    // Told apart by the parts themselves: the drop fails for both reasons.
    const uint64_t skip = array ? uint64_t(v->rows) : 0, half = (v->words - skip) / 2;
    // An array's dimension words come first and are skipped. With 2 dimensions and 10 words, half
    // is 4 and the imaginary parts are words 6 to 9.
    for (uint64_t i = 0; i < half; ++i)
        if (std::fabs(v->data[skip + half + i]) > es->complex_tol)
            return ERR_COMPLEX_MATRIX_UNSUPPORTED;
    return ERR_NO_MEMORY;
}

int cplx_split_to_pairs(char op, const double *re, const double *im, double *out, int32_t rows, int32_t cols) {
    const int64_t r = rows, c = cols;
    if (op == 'T' || op == 'H') {
        for (int64_t i = 0; i < r; ++i)
            for (int64_t j = 0; j < c; ++j) {
                // Element (i, j) lands at column-major position j r + i. For 2 x 3, element (1, 2)
                // goes to out[10] and out[11].
                double *pair = out + 2 * (j * r + i);
                const double v = im != nullptr ? im[i * c + j] : 0.0;
                pair[0] = re[i * c + j];
                // Subtracting from -0.0 turns +0 into -0, as a true negation does; 0.0 - v would
                // leave +0.
                pair[1] = op == 'H' ? -0.0 - v : v;
            }
        return 0;
    }
    for (int64_t k = 0; k < r * c; ++k) {
        out[2 * k] = re[k];
        out[2 * k + 1] = im != nullptr ? im[k] : 0.0;
    }
    return 0;
}

// Here cols comes before rows, the reverse of cplx_split_to_pairs; both describe the split side.
int cplx_pairs_to_split(char op, double *out, const double *pairs, int32_t cols, int32_t rows) {
    const int64_t r = rows, c = cols, n = r * c;
    if (op == 'T' || op == 'H') {
        for (int64_t i = 0; i < r; ++i)
            for (int64_t j = 0; j < c; ++j) {
                const double *pair = pairs + 2 * (j * r + i);
                out[i * c + j] = pair[0];
                out[n + i * c + j] = op == 'H' ? -0.0 - pair[1] : pair[1];
            }
        return 0;
    }
    for (int64_t k = 0; k < n; ++k) {
        out[k] = pairs[2 * k];
        out[n + k] = pairs[2 * k + 1];
    }
    return 0;
}

int eigen_fail_or_trap(exec_state *es, int32_t number, int32_t code, double *first) {
    // With bit 0 clear the error is reported and 0 returned; with it set, the error becomes a
    // value in *first and 1 tells the caller so.
    if ((es->trap_flags & 1) == 0) {
        report_run_error(es->ws_state, es, number, nullptr);
        return 0;
    }
    make_error_value(first, static_cast<uint32_t>(code));
    return 1;
}

int32_t intr_detl(run_ctx &ctx, int32_t top) {
    exec_state *es = ctx.es;
    if (top + 1 >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_EXEC_STACK_DEEP);
    matdesc *v = &ctx.stack[top + 1];
    *v = matdesc{};
    v->rows = v->cols = 1;
    if (es->det_is_complex == 0) {
        v->flags = FLAGS_STACK_SCALAR;
        v->scalar = es->det_re;
        return top + 1;
    }
    auto *block = static_cast<double *>(plat_malloc(2 * sizeof(double)));
    if (block == nullptr) {
        v->flags = FLAGS_STACK_SCALAR;
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    block[0] = es->det_re;
    block[1] = es->det_im;
    v->flags = uint32_t{TYPE_MATRIX} | MD_COMPLEX;
    v->words = 2;
    v->data = block;
    return top + 1;
}

pack_buffer::pack_buffer(uint64_t doubles) {
    if (doubles <= STACK_DOUBLES) {
        data_ = stack_;
        return;
    }
    // Keeps the byte count, padding included, from wrapping around.
    if (doubles > (SIZE_MAX - 128) / sizeof(double))
        return;
    heap_ = plat_malloc(size_t(doubles) * sizeof(double) + 128);
    // Rounding down after adding 128 gives a 32-byte boundary 97 to 128 bytes into the block, so
    // the padding always covers the shift.
    if (heap_ != nullptr)
        data_ = reinterpret_cast<double *>((reinterpret_cast<uintptr_t>(heap_) + 128) & ~uintptr_t{31});
}

// The out-of-line half of the element-wise frames: element views, the
// operand kinds of the two-operand frame, its shape plans and the placement
// of its results.
#include <cmath>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/mathfns/mathfns_internal.h"
#include "kernel/platform/platform.h"

const double MF_MISSING = bits_to_double(MISSING_BITS);

// The view points into the value's own block and copies nothing, so it must be taken again
// whenever that block is replaced. For an array, head counts the dimension words in front of the
// elements; for a matrix it is 0. Any other type gives false, which callers use as their type
// test.
bool mf_elements(const matdesc *v, mf_elems *out) {
    switch (md_type(v->flags)) {
    case TYPE_MATRIX: {
        bi_matrix m;
        if (!bi_matrix_view(v, &m))
            return false;
        *out = {m.re, m.im, m.n, 0};
        return true;
    }
    case TYPE_ARRAY: {
        bi_array a;
        if (!bi_array_view(v, &a))
            return false;
        *out = {a.re, a.im, a.n, uint64_t(a.k)};
        return true;
    }
    default:
        return false;
    }
}

// The return value tells the caller what it may read: after MF_FAILED only *status, after MF_ELEMS
// only *e, and after MF_SCALAR neither, as the number is still in the slot.
int mf_unary_enter(run_ctx &ctx, int32_t top, int32_t kind_error, bool own, mf_elems *e, int32_t *status) {
    if (!bi_has_args(ctx, top, 1)) {
        *status = bi_fail(ctx, top, ERR_BAD_EXPRESSION);
        return MF_FAILED;
    }
    matdesc *x = &ctx.stack[top];
    if (mf_is(x, TYPE_SCALAR))
        return MF_SCALAR;
    if (bi_is_target(x)) {
        *status = bi_fail(ctx, top, ERR_BAD_EXPRESSION);
        return MF_FAILED;
    }
    if (!mf_elements(x, e)) {
        *status = bi_fail(ctx, top, kind_error);
        return MF_FAILED;
    }
    // A temporary can be written in place. Any other value first gets a block of its own, and the
    // view is then renewed so that writes do not reach the original.
    if (own && md_state(x->flags) != STATE_TEMP) {
        if (bi_own_block(x) != 0) {
            *status = bi_fail(ctx, top, ERR_NO_MEMORY);
            return MF_FAILED;
        }
        mf_elements(x, e);
    }
    return MF_ELEMS;
}

namespace {

enum operand_kind { K_SCALAR, K_STRING, K_MATRIX, K_ARRAY, K_OTHER };

// Types outside the four named kinds become K_OTHER, which both forms refuse in either position.
operand_kind kind_of(const matdesc *v) {
    switch (md_type(v->flags)) {
    case TYPE_SCALAR:
        return K_SCALAR;
    case TYPE_STRING:
        return K_STRING;
    case TYPE_MATRIX:
        return K_MATRIX;
    case TYPE_ARRAY:
        return K_ARRAY;
    default:
        return K_OTHER;
    }
}

// The conversion each operand needs, by the kind table.
enum conversion { C_NONE, C_MATRIX, C_CHARS, C_ARRAY };

int32_t convert(matdesc *v, conversion c) {
    switch (c) {
    case C_MATRIX:
        return scalar_to_matrix(v);
    case C_CHARS:
        return short_string_to_matrix(v);
    case C_ARRAY:
        return scalar_to_array(v);
    case C_NONE:
        break;
    }
    return 0;
}

// The array form's table: 0 with the two conversions, or the error.
int32_t array_form(operand_kind x, operand_kind y, conversion *cx, conversion *cy) {
    *cx = *cy = C_NONE;
    switch (x) {
    case K_SCALAR:
        // Two scalars have no case here because mf_binary_enter answers that pair before it
        // consults the table.
        switch (y) {
        case K_STRING: *cx = C_MATRIX; *cy = C_CHARS; return 0;
        case K_MATRIX: *cx = C_MATRIX; return 0;
        // The scalar becomes an array too, since mf_plan_of reads dimension words from both
        // operands once x is an array.
        case K_ARRAY: *cx = C_ARRAY; return 0;
        default: return ERR_TYPE_OR_MISSING_ARGS;
        }
    case K_STRING:
        *cx = C_CHARS;
        switch (y) {
        case K_SCALAR: *cy = C_MATRIX; return 0;
        case K_STRING: *cy = C_CHARS; return 0;
        case K_MATRIX: return 0;
        default: return ERR_ARGS_NOT_CONFORMABLE;
        }
    case K_MATRIX:
        switch (y) {
        case K_SCALAR: *cy = C_MATRIX; return 0;
        case K_STRING: *cy = C_CHARS; return 0;
        case K_MATRIX: return 0;
        default: return ERR_TYPE_OR_MISSING_ARGS;
        }
    case K_ARRAY:
        switch (y) {
        case K_SCALAR: *cy = C_ARRAY; return 0;
        case K_ARRAY: return 0;
        // The error depends on the order: an array followed by a matrix is not conformable, while
        // a matrix followed by an array is a type error.
        default: return ERR_ARGS_NOT_CONFORMABLE;
        }
    default:
        return ERR_TYPE_OR_MISSING_ARGS;
    }
}

// Each operand is judged alone, without regard to the other, and arrays are refused.
int32_t matrix_form(operand_kind k, conversion *c) {
    switch (k) {
    case K_SCALAR: *c = C_MATRIX; return 0;
    case K_STRING: *c = C_CHARS; return 0;
    case K_MATRIX: *c = C_NONE; return 0;
    default: return ERR_TYPE_OR_MISSING_ARGS;
    }
}

// The page of an array: its last two dimensions, a one-dimensional array
// being one row.
void page_of(const double *dims, int64_t k, int64_t *rows, int64_t *cols) {
    // Dimensions 4, 2, 3 have pages of 2 rows and 3 columns, and the single dimension 5 is a page
    // of 1 by 5.
    if (k == 1) {
        *rows = 1;
        *cols = int64_t(bi_to_u64(dims[0]));
    } else {
        *rows = int64_t(bi_to_u64(dims[k - 2]));
        *cols = int64_t(bi_to_u64(dims[k - 1]));
    }
}

// The result's dimension words into `out` (p.dims_n of them).
void result_dims(const mf_plan &p, double *out) {
    if (p.whole_x_dims) {
        std::memcpy(out, p.x_dims, size_t(p.dims_n) * sizeof(double));
        return;
    }
    // The leading dimensions come first, then the page. With a lead of 4 and a page of 2 by 3 the
    // words are 4, 2, 3.
    for (int64_t i = 0; i < p.lead_n; ++i)
        out[i] = p.lead[i];
    // Just one word is left for the page when both operands are one-dimensional; the row count is
    // then 1 and is not written.
    if (p.dims_n == p.lead_n + 1) {
        out[p.lead_n] = double(p.cols);
    } else {
        out[p.lead_n] = double(p.rows);
        out[p.lead_n + 1] = double(p.cols);
    }
}

}  // namespace

int mf_binary_enter(run_ctx &ctx, int32_t top, mf_form form, bool *array, int32_t *status) {
    if (!bi_has_args(ctx, top, 2)) {
        *status = bi_fail(ctx, top, ERR_BAD_EXPRESSION);
        return MF_FAILED;
    }
    matdesc *x = &ctx.stack[top - 1], *y = &ctx.stack[top];
    // *array and *status are not set on this path; the caller works on the two slots directly.
    if (mf_is(x, TYPE_SCALAR) && mf_is(y, TYPE_SCALAR))
        return MF_SCALAR;
    int32_t err = 0;
    // A reference names a symbol: its type bits are not a value's kind.
    if (bi_is_target(x) || bi_is_target(y)) {
        err = ERR_BAD_EXPRESSION;
    } else {
        conversion cx = C_NONE, cy = C_NONE;
        if (form == MF_ARRAY_FORM) {
            err = array_form(kind_of(x), kind_of(y), &cx, &cy);
        } else {
            err = matrix_form(kind_of(x), &cx);
            if (err == 0)
                err = matrix_form(kind_of(y), &cy);
        }
        // Conversion starts only when both kinds have been accepted, so a refused pair is still in
        // its original form.
        if (err == 0)
            err = convert(x, cx);
        if (err == 0)
            err = convert(y, cy);
        if (err == 0) {
            // Both views are tried once here, which is why callers can later take them without
            // testing the result.
            mf_elems e;
            if (!mf_elements(x, &e) || !mf_elements(y, &e))
                err = ERR_TYPE_OR_MISSING_ARGS;
        }
    }
    if (err != 0) {
        *status = bi_fail(ctx, top, err);
        return MF_FAILED;
    }
    *array = mf_is(x, TYPE_ARRAY);
    // x speaks for both operands: the array form pairs an array only with another array, and the
    // matrix form admits none.
    return MF_ELEMS;
}

int32_t mf_make_real(run_ctx &ctx, matdesc *v) {
    if (!(v->flags & MD_COMPLEX))
        return 0;
    // The parts are looked at here first, so that a refusal for want of
    // memory is told apart from one for an imaginary part.
    mf_elems e;
    if (!mf_elements(v, &e))
        return ERR_TYPE_OR_MISSING_ARGS;
    // An imaginary part exactly as large as the tolerance still passes.
    for (uint64_t k = 0; k < e.n; ++k)
        if (std::fabs(e.im[k]) > ctx.es->complex_tol)
            return ERR_COMPLEX_MATRIX_UNSUPPORTED;
    const int real = mf_is(v, TYPE_ARRAY) ? drop_zero_imag_array(ctx.es, v) : drop_zero_imag(ctx.es, v);
    return real == 1 ? 0 : ERR_NO_MEMORY;
}

// Returns 0 with the plan filled, an error code, or -1 when elementwise_conform refused the
// shapes. The operands must already be both matrices or both arrays.
int32_t mf_plan_of(run_ctx &ctx, const matdesc *x, const matdesc *y, bool scalar_v, mf_plan *p) {
    *p = mf_plan{};
    p->pages = 1;
    int64_t rx, cx, ry, cy;
    if (!mf_is(x, TYPE_ARRAY)) {
        rx = x->rows;
        cx = x->cols;
        ry = y->rows;
        cy = y->cols;
    } else {
        p->array = true;
        // An array descriptor keeps its number of dimensions in rows; the dimensions themselves
        // are the first words of its data.
        const int64_t kx = x->rows, ky = y->rows;
        const double *dx = x->data, *dy = y->data;
        mf_elems xe, ye;
        mf_elements(x, &xe);
        mf_elements(y, &ye);
        // A single number against an array of three or more dimensions is planned as one long row.
        // For x of 2, 3, 4 that is 1 by 24, and the result takes its dimension words straight from
        // x.
        if (scalar_v && ky == 1 && ye.n == 1 && kx >= 3) {
            p->whole_x_dims = true;
            p->x_dims = dx;
            p->dims_n = kx;
            p->rows = 1;
            p->cols = int64_t(xe.n);
            p->wr = 1;
            p->wc = int64_t(xe.n);
            p->xes = 1;
            p->xpage = xe.n;
            p->count = xe.n;
            return 0;
        }
        if (ky <= 2) {
            if (kx > 2)
                return ERR_ARGS_NOT_CONFORMABLE;
            // The result has one dimension only if both operands have one; 3 against 4, 3 is
            // treated as a 1 by 3 page against a 4 by 3 one.
            p->dims_n = (kx == 2 || ky == 2) ? 2 : 1;
        } else {
            if (kx != ky)
                return ERR_ARGS_NOT_CONFORMABLE;
            for (int64_t i = 0; i + 2 < kx; ++i) {
                // Leading dimensions must match exactly, without repetition of a dimension of 1.
                // The negated test also refuses a NaN.
                if (!(dx[i] == dy[i]))
                    return ERR_ARGS_NOT_CONFORMABLE;
                p->pages *= bi_to_u64(dx[i]);  // bounded by the element count
            }
            // The plan points into x's block rather than copying, so the dimension words must be
            // used before that block is released.
            p->lead = dx;
            p->lead_n = kx - 2;
            p->dims_n = kx;
        }
        page_of(dx, kx, &rx, &cx);
        page_of(dy, ky, &ry, &cy);
    }
    if (elementwise_conform(ctx.ws, ctx.es, rx, cx, ry, cy, &p->xrs, &p->xes, &p->yrs, &p->yes, &p->wr, &p->wc))
        return -1;
    // The shapes have been accepted by now, so the larger extent is the result's: 1 by 3 against 4
    // by 3 gives 4 by 3.
    p->rows = rx > ry ? rx : ry;
    p->cols = cx > cy ? cx : cy;
    p->xpage = uint64_t(rx) * uint64_t(cx);
    p->ypage = uint64_t(ry) * uint64_t(cy);
    uint64_t page;
    // Each product is checked and the count is bounded, so that doubling it for a complex result
    // cannot overflow later.
    if (!bi_mul(uint64_t(p->rows), uint64_t(p->cols), &page) || !bi_mul(page, p->pages, &p->count) ||
        p->count > BI_MAX_ELEMENTS)
        return ERR_NO_MEMORY;
    return 0;
}

// The result is written into a temporary operand when one matches exactly, x being tried first,
// and otherwise into a new block. Null means no memory.
double *mf_result_block(const mf_plan &p, matdesc *x, matdesc *y, bool cplx, bool reuse, uint64_t *words) {
    const uint64_t head = p.array ? uint64_t(p.dims_n) : 0;
    *words = head + p.count * (cplx ? 2 : 1);  // count is at most 2^53
    double dims[64];
    double *many = nullptr;
    double *want = dims;
    // Up to 64 dimensions fit on the stack; only longer lists need an allocation, which is freed
    // before returning.
    if (head > 64) {
        many = bi_alloc(head);
        if (many == nullptr)
            return nullptr;
        want = many;
    }
    if (head != 0)
        result_dims(p, want);
    auto fits = [&](const matdesc *v) {
        if (md_state(v->flags) != STATE_TEMP || v->data == nullptr || v->words != *words ||
            ((v->flags & MD_COMPLEX) != 0) != cplx)
            return false;
        if (!p.array)
            return mf_is(v, TYPE_MATRIX) && v->rows == p.rows && v->cols == p.cols;
        // The comparison is bitwise, and a mismatch costs no more than a new block. A block that
        // does match already holds the right dimension words, so they are written only into new
        // ones.
        return mf_is(v, TYPE_ARRAY) && v->rows == p.dims_n &&
               std::memcmp(v->data, want, size_t(head) * sizeof(double)) == 0;
    };
    double *block = nullptr;
    if (reuse && fits(x))
        block = x->data;
    else if (reuse && fits(y))
        block = y->data;
    else if ((block = bi_alloc(*words)) != nullptr && head != 0)
        std::memcpy(block, want, size_t(head) * sizeof(double));
    bi_free(many);
    return block;
}

void mf_drop_block(matdesc *x, matdesc *y, double *block) {
    // A reused block still belongs to its operand and is left to it; only a new one is freed.
    if (block != x->data && block != y->data)
        bi_free(block);
}

void mf_place(const mf_plan &p, matdesc *x, matdesc *y, double *block, uint64_t words, bool cplx) {
    // If the result was written into y's block, y must give up ownership before x takes it over.
    // Otherwise two slots would hold the same block and it could be released twice.
    if (y->data == block) {
        y->data = nullptr;
        y->words = 0;
        y->flags = md_with_state(y->flags, STATE_NONE);
    } else {
        bi_release(y);
    }
    // x is released only when its block is not the result, and before its descriptor is
    // overwritten below.
    if (x->data != block)
        bi_release(x);
    const uint32_t flags = (p.array ? TYPE_ARRAY : TYPE_MATRIX) | (cplx ? MD_COMPLEX : 0u);
    // For an array the number of dimensions goes into rows and 1 into cols, the layout mf_plan_of
    // reads back.
    bi_put_block(x, flags, block, words, p.array ? p.dims_n : p.rows, p.array ? 1 : p.cols);
}

bool mf_stop_requested() { return check_stop() != 0; }

// Vertical "|" and horizontal "~" concatenation of matrices, structure
// arrays and sparse values, and mdtfastcat, which sets column vectors side
// by side.
#include <cmath>
#include <cstring>

#include "kernel/values/values.h"
#include "kernel/operators/arith_internal.h"
#include "kernel/operators/operators.h"
#include "kernel/operators/sparse_handles.h"
#include "kernel/platform/platform.h"

namespace {

// Rows x columns and the words that go with them, checked against the block.
bool matrix_sizes(const matdesc *v, uint64_t *n) {
    const int width = (v->flags & MD_COMPLEX) ? 2 : 1;
    uint64_t words;
    return v->data != nullptr && v->rows >= 1 && v->cols >= 1 && arith_word_count(v->rows, v->cols, 1, n) &&
           arith_word_count(v->rows, v->cols, width, &words) && words <= v->words;
}

// The block of `count` elements at `from`, or zeros when there is none (the
// imaginary part of a real operand).
void put(double *to, const double *from, uint64_t count) {
    if (from)
        std::memcpy(to, from, count * sizeof(double));
    else
        std::memset(to, 0, count * sizeof(double));
}

// An empty operand gives way to the other one.
void take_over(matdesc *left, matdesc *right) {
    arith_release(left);
    const uint32_t moved = MD_COMPLEX | MD_EMPTY | MD_STATE_MASK | MD_DEPTH_MASK;
    left->flags = (left->flags & ~moved) | (right->flags & moved);
    left->data = right->data;
    left->words = right->words;
    left->rows = right->rows;
    left->cols = right->cols;
    right->data = nullptr;
    right->flags = md_with_state(right->flags, STATE_NONE);
}

int32_t cat_matrices(matdesc *left, matdesc *right, bool vertical) {
    if (left->flags & MD_EMPTY) {
        take_over(left, right);
        return 0;
    }
    if (right->flags & MD_EMPTY) {
        arith_release(right);
        return 0;
    }
    uint64_t h, e;
    if (!matrix_sizes(left, &h) || !matrix_sizes(right, &e))
        return ERR_TYPE_MISMATCH;
    if (vertical ? left->cols != right->cols : left->rows != right->rows)
        return vertical ? ERR_COLUMNS_MISMATCH : ERR_ROWS_MISMATCH;
    const bool lc = (left->flags & MD_COMPLEX) != 0, rc = (right->flags & MD_COMPLEX) != 0;
    const bool cplx = lc || rc;
    const uint64_t n = h + e;
    uint64_t words;
    if (__builtin_mul_overflow(n, uint64_t(cplx ? 2 : 1), &words))
        return ERR_NO_MEMORY;
    double *block = arith_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    const double *li = lc ? left->data + h : nullptr, *ri = rc ? right->data + e : nullptr;
    if (vertical) {
        put(block, left->data, h);
        put(block + h, right->data, e);
        if (cplx) {
            put(block + n, li, h);
            put(block + n + h, ri, e);
        }
    } else {
        const int64_t rows = left->rows;
        const uint64_t a = uint64_t(left->cols), b = uint64_t(right->cols);
        for (int part = 0; part < (cplx ? 2 : 1); ++part) {
            double *out = block + part * n;
            const double *lp = part ? li : left->data, *rp = part ? ri : right->data;
            for (int64_t i = 0; i < rows; ++i) {
                put(out + i * (a + b), lp ? lp + i * a : nullptr, a);
                put(out + i * (a + b) + a, rp ? rp + i * b : nullptr, b);
            }
        }
    }
    if (vertical)
        left->rows += right->rows;
    else
        left->cols += right->cols;
    arith_release(left);
    arith_release(right);
    left->data = block;
    left->words = words;
    left->flags = (md_with_state(left->flags, STATE_TEMP) & ~(MD_EMPTY | MD_COMPLEX)) | (cplx ? MD_COMPLEX : 0u);
    return 0;
}

strucdesc *as_struct(matdesc *v) { return reinterpret_cast<strucdesc *>(v); }

// Instances and member records of a structure array, checked against its block.
bool struct_sizes(matdesc *v, uint64_t *records) {
    const strucdesc *s = as_struct(v);
    uint64_t words;
    return s->gsep != nullptr && s->rows >= 1 && s->scol >= 1 && s->member_count >= 1 &&
           arith_word_count(s->rows, s->scol, s->member_count, records) &&
           !__builtin_mul_overflow(*records, STRUCT_MEMBER_WORDS, &words) && words <= s->words;
}

int32_t cat_structs(matdesc *left, matdesc *right, bool vertical) {
    strucdesc *l = as_struct(left), *r = as_struct(right);
    if (l->def_index != r->def_index || l->member_count != r->member_count)
        return ERR_STRUCT_ARG_MISMATCH;
    uint64_t ln, rn;
    if (!struct_sizes(left, &ln) || !struct_sizes(right, &rn))
        return ERR_TYPE_MISMATCH;
    if (vertical ? l->scol != r->scol : l->rows != r->rows)
        return vertical ? ERR_COLUMNS_MISMATCH : ERR_ROWS_MISMATCH;
    // Both sides own their member payloads before any record moves, so the
    // result can take them over and the old blocks go without their payloads.
    if (md_state(left->flags) != STATE_TEMP && struct_value_copy(left))
        return ERR_NO_MEMORY;
    if (md_state(right->flags) != STATE_TEMP && struct_value_copy(right))
        return ERR_NO_MEMORY;
    const uint64_t words = (ln + rn) * STRUCT_MEMBER_WORDS;
    auto *block = static_cast<struct_member *>(plat_malloc(size_t(words) * 8));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    const uint64_t mc = uint64_t(l->member_count);
    if (vertical) {
        std::memcpy(block, l->gsep, ln * sizeof(struct_member));
        std::memcpy(block + ln, r->gsep, rn * sizeof(struct_member));
    } else {
        const uint64_t a = uint64_t(l->scol) * mc, b = uint64_t(r->scol) * mc;
        for (int64_t i = 0; i < l->rows; ++i) {
            std::memcpy(block + i * (a + b), l->gsep + i * a, a * sizeof(struct_member));
            std::memcpy(block + i * (a + b) + a, r->gsep + i * b, b * sizeof(struct_member));
        }
    }
    plat_free(l->gsep);
    plat_free(r->gsep);
    r->gsep = nullptr;
    r->flags = md_with_state(r->flags, STATE_NONE);
    if (vertical)
        l->rows += r->rows;
    else
        l->scol += r->scol;
    l->gsep = block;
    l->words = words;
    l->flags = md_with_state(l->flags, STATE_TEMP);
    return 0;
}

// Makes a sparse operand's storage its own: 0 or 30.
int32_t own_sparse(matdesc *v) {
    if (md_state(v->flags) == STATE_TEMP)
        return 0;
    return sparse_value_copy(v) == 0 ? 0 : ERR_NO_MEMORY;
}

// Two sparse values: placeholders give way to the other operand, matrices
// join into a new handle, complex when either is (a real one taking part
// through its complex copy).
int32_t cat_sparse(matdesc *left, matdesc *right, bool vertical) {
    const bool le = (left->flags & MD_EMPTY) != 0, re = (right->flags & MD_EMPTY) != 0;
    if (le || re) {
        if (le && !re) {
            if (own_sparse(right))
                return ERR_NO_MEMORY;
            arith_release(left);
            *left = *right;
        } else if (own_sparse(left)) {
            return ERR_NO_MEMORY;
        } else {
            arith_release(right);
        }
        right->data = nullptr;
        right->flags = FLAGS_STACK_SCALAR;
        return 0;
    }
    if (vertical ? left->cols != right->cols : left->rows != right->rows)
        return vertical ? ERR_COLUMNS_MISMATCH : ERR_ROWS_MISMATCH;
    const bool cplx = ((left->flags | right->flags) & MD_COMPLEX) != 0;
    int64_t rows = left->rows, cols = left->cols;
    if (vertical ? __builtin_add_overflow(rows, right->rows, &rows) : __builtin_add_overflow(cols, right->cols, &cols))
        return ERR_NO_MEMORY;
    sparse_matrix *a, *b;
    arith_sp_owned ac, bc, c;
    if (int32_t err = arith_sp_pair(left, right, cplx, ac, bc, &a, &b))
        return err;
    c.h = arith_sp_create(cplx, uint64_t(rows), uint64_t(cols));
    if (c.h == nullptr)
        return ERR_NO_MEMORY;
    int status;
    if (cplx)
        status = vertical ? spm_vcat_z(SPM_NO_TRANS, 1.0, 0.0, a, SPM_NO_TRANS, 1.0, 0.0, b, c.h)
                          : spm_hcat_z(SPM_NO_TRANS, 1.0, 0.0, a, SPM_NO_TRANS, 1.0, 0.0, b, c.h);
    else
        status = vertical ? spm_vcat(a, b, c.h) : spm_hcat(a, b, c.h);
    // The real vertical join hands back a handle that is already valid.
    if (status == SPM_OK && (cplx || !vertical))
        status = arith_sp_finish(c.h);
    if (status != SPM_OK)
        return sparse_error_to_engine(status);
    arith_release(right);
    right->data = nullptr;
    right->flags = FLAGS_STACK_SCALAR;
    arith_sp_place(left, c.take());
    return 0;
}

int32_t concatenate(run_ctx &ctx, int32_t top, bool vertical) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *left = &ctx.stack[top - 1], *right = &ctx.stack[top];
    if (md_type(left->flags) == TYPE_SCALAR) {
        if (scalar_to_matrix(left))
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    } else if (left->flags & MD_TARGET_REF) {
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    } else if (md_type(left->flags) == TYPE_STRING && short_string_to_matrix(left)) {
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    if (md_type(right->flags) == TYPE_SCALAR) {
        if (scalar_to_matrix(right))
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    } else if (md_type(right->flags) == TYPE_STRING && short_string_to_matrix(right)) {
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    const uint32_t lt = md_type(left->flags), rt = md_type(right->flags);
    int32_t err;
    if (lt == TYPE_MATRIX && rt == TYPE_MATRIX)
        err = cat_matrices(left, right, vertical);
    else if (lt == TYPE_STRUCT && rt == TYPE_STRUCT)
        err = cat_structs(left, right, vertical);
    else if (lt == TYPE_SPARSE && rt == TYPE_SPARSE)
        err = cat_sparse(left, right, vertical);
    else
        err = ERR_TYPE_OR_MISSING_ARGS;
    return err ? raise_runtime_error(ctx.stack, top, err) : top - 1;
}

}  // namespace

int32_t op_vcat(run_ctx &ctx, int32_t top) { return concatenate(ctx, top, true); }
int32_t op_hcat(run_ctx &ctx, int32_t top) { return concatenate(ctx, top, false); }

int32_t intr_mdtfastcat(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const matdesc &count = ctx.stack[top];
    if (md_type(count.flags) != TYPE_SCALAR)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    // The count comes from the program: it must name vectors that are there.
    const double c = std::trunc(count.scalar);
    const int64_t avail = int64_t(top) - 1 - ctx.es->current_frame->stack_bottom;
    if (!(c >= 1.0) || c > double(avail))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const int64_t n = int64_t(c);
    matdesc *first = &ctx.stack[top - n];
    const int64_t r = first->rows;
    for (int64_t j = 0; j < n; ++j) {
        const matdesc &v = first[j];
        if (md_type(v.flags) != TYPE_MATRIX || v.data == nullptr)
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
        if (v.rows != r || r < 1)
            return raise_runtime_error(ctx.stack, top, ERR_ROWS_MISMATCH);
        if (v.cols != 1)
            return raise_runtime_error(ctx.stack, top, ERR_NOT_COLUMN_VECTOR);
        if (v.words < uint64_t(r))
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    }
    uint64_t words;
    if (!arith_word_count(r, n, 1, &words))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    double *block = arith_alloc(words);
    if (block == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    // Complex vectors give their real parts: the first r words of each block.
    for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < r; ++i)
            block[i * n + j] = first[j].data[i];
    for (int64_t j = 0; j < n; ++j)
        arith_release(&first[j]);
    first->flags = md_with_state(first->flags, STATE_TEMP) & ~(MD_COMPLEX | MD_EMPTY);
    first->cols = n;
    first->words = words;
    first->data = block;
    return int32_t(top - n);
}

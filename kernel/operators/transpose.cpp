// The two transposes: "'" transposes and conjugates, ".'" only transposes.
// Rows and columns swap; a row or a column keeps its data block; a sparse
// value gets a transposed handle.
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/workspace/workspace.h"
#include "kernel/operators/arith_internal.h"
#include "kernel/operators/operators.h"
#include "kernel/operators/sparse_handles.h"
#include "kernel/platform/platform.h"

namespace {

// Transposes the entries of a string array and lays out its pool again in
// the new entry order. Entries are checked against the pool before use; a
// pool shared by several entries may grow, so the block is sized from the
// lengths rather than copied at the old word count. 0, 30 or 165.
int32_t transpose_string_array(matdesc *v) {
    const int64_t rows = v->rows, cols = v->cols;
    uint64_t entry_words;
    if (v->data == nullptr || !arith_word_count(rows, cols, 2, &entry_words) || entry_words > v->words)
        return ERR_TYPE_OR_MISSING_ARGS;
    const uint64_t n = entry_words / 2;
    const auto *old = reinterpret_cast<const sa_entry *>(v->data);
    const char *old_pool = reinterpret_cast<const char *>(v->data + entry_words);
    const uint64_t pool_bytes = (v->words - entry_words) * 8;
    uint64_t total = 0;
    for (uint64_t k = 0; k < n; ++k) {
        if (old[k].offset > pool_bytes || old[k].length > pool_bytes - old[k].offset ||
            __builtin_add_overflow(total, old[k].length, &total))
            return ERR_TYPE_OR_MISSING_ARGS;
    }
    uint64_t words = entry_words + (total + 7) / 8;
    if (words < v->words)
        words = v->words;
    double *block = arith_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    std::memset(block, 0, size_t(words) * 8);
    auto *entries = reinterpret_cast<sa_entry *>(block);
    copy_transposed_complex(old, rows, cols, entries);
    char *pool = reinterpret_cast<char *>(block + entry_words);
    uint64_t at = 0;
    for (uint64_t k = 0; k < n; ++k) {
        std::memcpy(pool + at, old_pool + entries[k].offset, size_t(entries[k].length));
        entries[k].offset = at;
        at += entries[k].length;
    }
    arith_release(v);
    v->flags = md_with_state(v->flags, STATE_TEMP);
    v->data = block;
    v->words = words;
    return 0;
}

int32_t transpose_matrix(matdesc *v, bool conjugate) {
    const bool cplx = (v->flags & MD_COMPLEX) != 0;
    uint64_t words;
    if (v->data == nullptr || !arith_word_count(v->rows, v->cols, cplx ? 2 : 1, &words) || words > v->words)
        return ERR_TYPE_OR_MISSING_ARGS;
    const uint64_t n = uint64_t(v->rows * v->cols);
    if (v->rows != 1 && v->cols != 1) {
        double *block = arith_alloc(v->words);
        if (block == nullptr)
            return ERR_NO_MEMORY;
        copy_transposed(v->data, v->rows, v->cols, block);
        if (cplx) {
            copy_transposed(v->data + n, v->rows, v->cols, block + n);
            if (conjugate)
                negate_values(block + n, int64_t(n));
        }
        arith_release(v);
        v->flags = md_with_state(v->flags, STATE_TEMP);
        v->data = block;
    } else if (cplx && conjugate) {
        if (arith_make_owned(v))
            return ERR_NO_MEMORY;
        negate_values(v->data + n, int64_t(n));
    }
    return 0;
}

// A sparse value's handle replaced by its transpose, conjugated on request
// when complex. 0 or an engine error number; the value unchanged on failure.
int32_t op_transpose_sparse(matdesc *v, bool conjugate) {
    sparse_matrix *h = sparse_handle(v);
    const bool cplx = (v->flags & MD_COMPLEX) != 0;
    arith_sp_owned t;
    t.h = arith_sp_create(cplx, h->rows, h->cols);
    if (t.h == nullptr)
        return ERR_NO_MEMORY;
    const int code = cplx && conjugate ? SPM_CONJ_TRANS : SPM_TRANS;
    int status = cplx ? spm_transpose_copy_z(code, h, t.h) : spm_transpose_copy(code, h, t.h);
    if (status == SPM_OK)
        status = arith_sp_finish(t.h);
    if (status != SPM_OK)
        return sparse_error_to_engine(status);
    arith_release(v);
    v->flags = md_with_state(v->flags, STATE_TEMP);
    v->data = reinterpret_cast<double *>(t.take());
    return 0;
}

int32_t transpose(run_ctx &ctx, int32_t top, bool conjugate) {
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *v = &ctx.stack[top];
    if (v->flags & MD_TARGET_REF)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    int32_t err;
    switch (md_type(v->flags)) {
    case TYPE_MATRIX:
        err = transpose_matrix(v, conjugate);
        break;
    case TYPE_STRING_ARRAY:
        err = v->rows != 1 && v->cols != 1 ? transpose_string_array(v) : 0;
        break;
    case TYPE_STRING:
    case TYPE_SCALAR:
        return top;
    case TYPE_SPARSE:
        err = (v->flags & MD_EMPTY) ? ERR_NOT_INITIALIZED : op_transpose_sparse(v, conjugate);
        break;
    default:
        err = ERR_TYPE_OR_MISSING_ARGS;
    }
    if (err)
        return raise_runtime_error(ctx.stack, top, err);
    const int64_t rows = v->rows;
    v->rows = v->cols;
    v->cols = rows;
    return top;
}

}  // namespace

int32_t op_transpose(run_ctx &ctx, int32_t top) { return transpose(ctx, top, true); }
int32_t op_dot_transpose(run_ctx &ctx, int32_t top) { return transpose(ctx, top, false); }

// The real half of the SuperLU bridge: conversion of real handles, the
// direct solve behind right division, and the LU factorisation behind
// spLU with its conversion of SuperLU's factors back into handles.
#include <superlu/slu_ddefs.h>

#include <cstdio>
#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/sparse/slu_interface.h"

void sp_slu_options(const sparse_matrix *h, superlu_options_t *options) {
    set_default_options(options);
    if (spm_get_property(h, SPM_PROP_SYMMETRIC) != 0) {
        options->SymmetricMode = YES;
        options->ColPerm = MMD_AT_PLUS_A;
        options->DiagPivotThresh = 0.001;
    }
}

void sp_slu_matrix_free(SuperMatrix *m) {
    if (m->Store == nullptr)
        return;
    auto *s = static_cast<NCformat *>(m->Store);
    spm_free(s->nzval);
    spm_free(s->rowind);
    spm_free(s->colptr);
    Destroy_SuperMatrix_Store(m);
    m->Store = nullptr;
}

void sp_slu_factors_free(SuperMatrix *l, SuperMatrix *u) {
    if (l->Store != nullptr)
        Destroy_SuperNode_Matrix(l);
    if (u->Store != nullptr)
        Destroy_CompCol_Matrix(u);
    l->Store = u->Store = nullptr;
}

bool sp_slu_empty_line(const SuperMatrix *m) {
    const auto *s = static_cast<const NCformat *>(m->Store);
    for (int c = 0; c < m->ncol; ++c)
        if (s->colptr[c] == s->colptr[c + 1])
            return true;
    auto *seen = static_cast<unsigned char *>(spm_calloc(size_t(m->nrow) + 1, 1));
    if (seen == nullptr)
        return true;  // the caller's solve would need more than this
    for (int p = 0; p < s->nnz; ++p)
        seen[s->rowind[p]] = 1;
    bool empty = false;
    for (int r = 0; r < m->nrow && !empty; ++r)
        empty = seen[r] == 0;
    spm_free(seen);
    return empty;
}

int sp_to_slu_matrix(sparse_matrix *h, SuperMatrix *out) {
    out->Store = nullptr;
    spm_ccs_arrays a;
    const int status = spm_ccs_of(h, &a);
    if (status != SPM_OK)
        return status;
    dCreate_CompCol_Matrix(out, a.nrows, a.ncols, a.nnz, a.values, a.rowind, a.colptr, SLU_NC, SLU_D, SLU_GE);
    if (out->Store == nullptr) {
        spm_ccs_free(&a);
        return SPM_NO_MEMORY;
    }
    return SPM_OK;
}

namespace {

// The permutation arrays of one factorisation, from the library's heap so
// that running out of memory is a status, not the end of the process.
struct permutations {
    int *perm_c = nullptr;
    int *perm_r = nullptr;
    ~permutations() {
        spm_free(perm_c);
        spm_free(perm_r);
    }
    bool make(uint64_t rows, uint64_t cols) {
        perm_c = static_cast<int *>(spm_malloc(size_t(cols) * sizeof(int)));
        perm_r = static_cast<int *>(spm_malloc(size_t(rows) * sizeof(int)));
        return perm_c != nullptr && perm_r != nullptr;
    }
};

// The checks every driver makes before SuperLU sees its arguments, so that
// SuperLU's own refusal (and its message) is never reached.
int square_real_check(const sparse_matrix *a, bool complex) {
    if (a == nullptr)
        return SPM_MISSING;
    if (spm_state(a) != SPM_STATE_VALID)
        return SPM_NOT_VALID;
    if (spm_is_complex(a) != complex)
        return complex ? SPM_NEEDS_COMPLEX : SPM_NEEDS_REAL;
    if (!spm_fits_int(a))
        return SPM_NOT_CONFORMABLE;
    if (a->rows != a->cols)
        return SPM_SINGULAR;
    return SPM_OK;
}

// The factors of a 0 x 0 matrix, which SuperLU is not asked about.
int empty_factors(sparse_matrix **out_l, sparse_matrix **out_u) {
    *out_l = spm_create(0, 0);
    *out_u = spm_create(0, 0);
    if (*out_l == nullptr || *out_u == nullptr) {
        spm_destroy(*out_l);
        spm_destroy(*out_u);
        *out_l = *out_u = nullptr;
        return SPM_NO_MEMORY;
    }
    spm_set_state(*out_l, SPM_STATE_VALID);
    spm_set_state(*out_u, SPM_STATE_VALID);
    return SPM_OK;
}

}  // namespace

int sp_lu_check(const sparse_matrix *a, bool complex, uint64_t nrhs) {
    const int status = square_real_check(a, complex);
    if (status != SPM_OK)
        return status;
    return nrhs > uint64_t(INT_MAX) ? SPM_NOT_CONFORMABLE : SPM_OK;
}

int sp_lu_solve(sparse_matrix *a, double *b, uint64_t nrhs) {
    int status = sp_lu_check(a, false, nrhs);
    if (status != SPM_OK)
        return status;
    const int n = int(a->rows);
    if (n == 0 || nrhs == 0)
        return SPM_OK;
    if (b == nullptr)
        return SPM_NO_ARRAY;
    superlu_options_t options;
    sp_slu_options(a, &options);
    SuperMatrix A{}, L{}, U{}, B{};
    if ((status = sp_to_slu_matrix(a, &A)) != SPM_OK)
        return status;
    permutations p;
    const bool empty_line = sp_slu_empty_line(&A);
    if (empty_line || !p.make(a->rows, a->cols)) {
        status = empty_line ? SPM_SINGULAR : SPM_NO_MEMORY;
        sp_slu_matrix_free(&A);
        return status;
    }
    dCreate_Dense_Matrix(&B, n, int(nrhs), b, n, SLU_DN, SLU_D, SLU_GE);
    SuperLUStat_t stat;
    StatInit(&stat);
    int info = 0;
    dgssv(&options, &A, p.perm_c, p.perm_r, &L, &U, &B, &stat, &info);
    StatFree(&stat);
    if (info >= 0 && info <= n)
        sp_slu_factors_free(&L, &U);
    Destroy_SuperMatrix_Store(&B);
    sp_slu_matrix_free(&A);
    return sp_slu_status(info, n);
}

void dgssv_lufactor(superlu_options_t *options, SuperMatrix *a, int *perm_c, int *perm_r, SuperMatrix *l,
                    SuperMatrix *u, SuperLUStat_t *stat, int *info) {
    *info = 0;
    if (options->Fact != DOFACT)
        *info = -1;
    else if (a->nrow != a->ncol || a->nrow < 0 || (a->Stype != SLU_NC && a->Stype != SLU_NR) ||
             a->Dtype != SLU_D || a->Mtype != SLU_GE)
        *info = -2;
    if (*info != 0) {
        // SuperLU's own report goes through the BLAS error routine, which
        // may end the process: this driver writes the report itself.
        char text[96];
        std::snprintf(text, sizeof text, "** On entry to %6s, parameter number %2d had an illegal value\n",
                      "dgssv_lufactor", -*info);
        plat_write_stdout(text);
        return;
    }
    SuperMatrix at{};
    SuperMatrix *am = a;
    if (a->Stype == SLU_NR) {
        auto *s = static_cast<NRformat *>(a->Store);
        dCreate_CompCol_Matrix(&at, a->ncol, a->nrow, s->nnz, static_cast<double *>(s->nzval), s->colind,
                               s->rowptr, SLU_NC, a->Dtype, a->Mtype);
        am = &at;
    }
    double t = SuperLU_timer_();
    if (options->ColPerm != MY_PERMC)
        get_perm_c(options->ColPerm, am, perm_c);
    stat->utime[COLPERM] = SuperLU_timer_() - t;

    int *etree = static_cast<int *>(spm_malloc(size_t(am->ncol) * sizeof(int) + 1));
    if (etree == nullptr) {
        *info = am->ncol + 2;  // beyond the columns: a memory failure
        if (am == &at)
            Destroy_SuperMatrix_Store(&at);
        return;
    }
    SuperMatrix ac{};
    t = SuperLU_timer_();
    sp_preorder(options, am, perm_c, etree, &ac);
    stat->utime[ETREE] = SuperLU_timer_() - t;

    const int panel_size = sp_ienv(1), relax = sp_ienv(2);
    GlobalLU_t glu{};
    t = SuperLU_timer_();
    dgstrf(options, &ac, relax, panel_size, etree, nullptr, 0, perm_c, perm_r, l, u, &glu, stat, info);
    stat->utime[FACT] = SuperLU_timer_() - t;

    spm_free(etree);
    Destroy_CompCol_Permuted(&ac);
    if (am == &at)
        Destroy_SuperMatrix_Store(&at);
}

int sp_lu_factor(sparse_matrix *a, sparse_matrix **out_l, sparse_matrix **out_u, int mode) {
    int status = square_real_check(a, false);
    if (status != SPM_OK)
        return status;
    if (a->rows == 0)
        return empty_factors(out_l, out_u);
    superlu_options_t options;
    sp_slu_options(a, &options);
    SuperMatrix A{}, L{}, U{};
    if ((status = sp_to_slu_matrix(a, &A)) != SPM_OK)
        return status;
    permutations p;
    const bool empty_line = sp_slu_empty_line(&A);
    if (empty_line || !p.make(a->rows, a->cols)) {
        status = empty_line ? SPM_SINGULAR : SPM_NO_MEMORY;
        sp_slu_matrix_free(&A);
        return status;
    }
    const int n = int(a->cols);
    SuperLUStat_t stat;
    StatInit(&stat);
    int info = 0;
    dgssv_lufactor(&options, &A, p.perm_c, p.perm_r, &L, &U, &stat, &info);
    StatFree(&stat);
    if (info == 0)
        status = sp_from_slu_factors(out_l, &L, out_u, &U, mode, p.perm_r, p.perm_c);
    else
        status = sp_slu_status(info, n);
    if (info >= 0 && info <= n)
        sp_slu_factors_free(&L, &U);
    sp_slu_matrix_free(&A);
    return status;
}

namespace {

// A row store of n rows of dimension n whose row i has room for count[i]
// entries; null when memory runs out.
spm_rows *rows_with_room(uint64_t n, const uint64_t *count) {
    spm_rows *store = spm_rows_new(n, n);
    if (store == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        if (count[i] != 0 && spvec_reserve(spm_row(store, i), n, count[i]) != SPM_OK) {
            spm_rows_free(store);
            return nullptr;
        }
    }
    return store;
}

// Where the next entry of each row goes: the row's arrays, filled in
// order. Kept apart from the row records so that placing an entry touches
// one small record besides the arrays themselves.
struct row_cursor {
    double *value;
    uint64_t *index;
};

// One cursor per row of a store made by rows_with_room; each row's length
// is its room (the rows are filled completely afterwards).
void start_cursors(spm_rows *store, const uint64_t *count, row_cursor *cursor) {
    uint64_t total = 0;
    for (uint64_t i = 0; i < store->nrows; ++i) {
        spvec *v = spm_row(store, i);
        cursor[i] = {v->values, v->indices};
        v->length = count[i];
        total += count[i];
    }
    store->total = total;
}

inline void put(row_cursor *cursor, uint64_t row, double value, uint64_t col) {
    row_cursor &c = cursor[row];
    *c.value++ = value;
    *c.index++ = col;
}

// A valid real general handle owning the store (sorted rows).
sparse_matrix *handle_of(spm_rows *store, uint64_t n) {
    // Made empty and given its size afterwards: no row store of n empty
    // rows to throw away.
    sparse_matrix *h = spm_create(0, 0);
    if (h == nullptr)
        return nullptr;
    spm_rows_free(h->row_store);
    h->row_store = store;
    h->rows = h->cols = h->diag_len = n;
    h->flags = 0;
    h->diag_nonzeros = 0;
    h->state = SPM_STATE_VALID;
    return h;
}

}  // namespace

int sp_from_slu_factors(sparse_matrix **out_l, SuperMatrix *l, sparse_matrix **out_u, SuperMatrix *u, int mode,
                        const int *perm_r, const int *perm_c) {
    // Both memory strategies give the same rows; every row is counted
    // first and gets exactly its room.
    (void)mode;
    *out_l = *out_u = nullptr;
    const auto *ls = static_cast<const SCformat *>(l->Store);
    const auto *us = static_cast<const NCformat *>(u->Store);
    const auto *lval = static_cast<const double *>(ls->nzval);
    const auto *uval = static_cast<const double *>(us->nzval);
    const uint64_t n = uint64_t(l->ncol);
    // Counts of L's and U's rows, then a cursor per row of each.
    const size_t words = size_t(2 * n + 1) + 2 * size_t(n) * (sizeof(row_cursor) / sizeof(uint64_t));
    auto *work = static_cast<uint64_t *>(spm_calloc(words, sizeof(uint64_t)));
    if (work == nullptr)
        return SPM_NO_MEMORY;
    uint64_t *lcount = work, *ucount = work + n;
    auto *lcursor = reinterpret_cast<row_cursor *>(work + 2 * n + 1), *ucursor = lcursor + n;
    // Column c of the supernodal factor lies in the supernode that starts
    // at column first: its rows begin with the supernode's own columns in
    // order (the dense diagonal block), then the rows below. Rows first to
    // c - 1 of the column are U's, row c is U's diagonal (L's being the
    // unit), the rest are L's.
    struct column {
        int rows;      // index of the column's first row in rowind
        int values;    // of its first value in nzval
        int count;     // rows in the supernode
        int diagonal;  // place of row c among them
    };
    auto supernodal = [&](uint64_t c) {
        const int first = ls->sup_to_col[ls->col_to_sup[c]];
        const int rows = ls->rowind_colptr[first];
        return column{rows, ls->nzval_colptr[c], ls->rowind_colptr[first + 1] - rows, int(c) - first};
    };
    for (uint64_t c = 0; c < n; ++c) {
        const column k = supernodal(c);
        // Every column finds its own row at its place: the diagonal block
        // is laid out as relied on.
        if (k.diagonal >= k.count || ls->rowind[k.rows + k.diagonal] != int(c)) {
            spm_free(work);
            return SPM_NOT_VALID;
        }
        for (int i = 0; i < k.diagonal; ++i)
            ++ucount[ls->rowind[k.rows + i]];
        ++ucount[c];
        ++lcount[c];
        for (int i = k.diagonal + 1; i < k.count; ++i)
            ++lcount[ls->rowind[k.rows + i]];
        for (int p = us->colptr[c]; p < us->colptr[c + 1]; ++p)
            ++ucount[us->rowind[p]];
    }
    spm_rows *lrows = rows_with_room(n, lcount);
    spm_rows *urows = lrows != nullptr ? rows_with_room(n, ucount) : nullptr;
    if (urows == nullptr) {
        spm_rows_free(lrows);
        spm_free(work);
        return SPM_NO_MEMORY;
    }
    start_cursors(lrows, lcount, lcursor);
    start_cursors(urows, ucount, ucursor);
    // Column c of L goes into the rows at c, so every row of L is sorted.
    for (uint64_t c = 0; c < n; ++c) {
        const column k = supernodal(c);
        put(lcursor, c, 1.0, c);
        for (int i = k.diagonal + 1; i < k.count; ++i)
            put(lcursor, uint64_t(ls->rowind[k.rows + i]), lval[k.values + i], c);
    }
    // U' = U Pc': column perm_c[t] of the factor is column t of U'. Taking
    // the factor's columns in that order leaves every row of U' sorted.
    for (uint64_t t = 0; t < n; ++t) {
        const uint64_t c = uint64_t(perm_c[t]);
        const column k = supernodal(c);
        for (int i = 0; i <= k.diagonal; ++i)
            put(ucursor, uint64_t(ls->rowind[k.rows + i]), lval[k.values + i], t);
        for (int p = us->colptr[c]; p < us->colptr[c + 1]; ++p)
            put(ucursor, uint64_t(us->rowind[p]), uval[p], t);
    }
    // Row j of L' is row perm_r[j] of the factor.
    void **moved = reinterpret_cast<void **>(work);
    for (uint64_t j = 0; j < n; ++j)
        moved[j] = lrows->vectors[perm_r[j]];
    if (n != 0)
        std::memcpy(lrows->vectors, moved, size_t(n) * sizeof(void *));
    spm_free(work);
    *out_l = handle_of(lrows, n);
    *out_u = *out_l != nullptr ? handle_of(urows, n) : nullptr;
    if (*out_u == nullptr) {
        if (*out_l != nullptr)
            spm_destroy(*out_l);
        else
            spm_rows_free(lrows);
        spm_rows_free(urows);
        *out_l = nullptr;
        return SPM_NO_MEMORY;
    }
    return SPM_OK;
}

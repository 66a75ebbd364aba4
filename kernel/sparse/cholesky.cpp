// The library's own Cholesky (A = L L') and LDL (A = L D L')
// factorisations: left-looking by columns over a compressed-column copy,
// with a sparse column accumulator and, for every row, the list of the
// factor's entries in that row, which names exactly the earlier columns
// that update a column. All working storage belongs to one call.
#include <algorithm>
#include <climits>
#include <cmath>

#include "kernel/sparse/factor_internal.h"

namespace {

// The factor under construction: compressed columns that grow
// geometrically.
struct ccs_factor {
    int n = 0;
    int stored = 0;
    int capacity = 0;
    int *col_start = nullptr;  // n + 1
    int *row_index = nullptr;
    double *value = nullptr;
    ~ccs_factor() {
        spm_free(col_start);
        spm_free(row_index);
        spm_free(value);
    }
    bool make(int order, int room) {
        n = order;
        capacity = room;
        col_start = static_cast<int *>(spm_calloc(size_t(order) + 1, sizeof(int)));
        row_index = static_cast<int *>(spm_malloc(size_t(room) * sizeof(int)));
        value = static_cast<double *>(spm_malloc(size_t(room) * sizeof(double)));
        return col_start != nullptr && row_index != nullptr && value != nullptr;
    }
    // Room for `more` entries beyond those stored.
    bool room_for(int more) {
        if (int64_t(stored) + more <= capacity)
            return true;
        int64_t grown = std::max<int64_t>({8192, more, int64_t(capacity) + capacity / 4});
        grown = std::max<int64_t>(grown + capacity, int64_t(stored) + more);
        if (grown > INT_MAX)
            grown = INT_MAX;
        if (int64_t(stored) + more > grown)
            return false;
        auto *ri = static_cast<int *>(spm_realloc(row_index, size_t(capacity) * sizeof(int), size_t(grown) * sizeof(int)));
        if (ri == nullptr)
            return false;
        row_index = ri;
        auto *v = static_cast<double *>(spm_realloc(value, size_t(capacity) * sizeof(double), size_t(grown) * sizeof(double)));
        if (v == nullptr)
            return false;
        value = v;
        capacity = int(grown);
        return true;
    }
    void append(int row, double v) {
        row_index[stored] = row;
        value[stored] = v;
        ++stored;
    }
};

// The column accumulator: the rows present in the current column in the
// order first touched, and per row its value and the column that last
// touched it (rows reset lazily through the marks).
struct col_accumulator {
    int count = 0;
    int *items = nullptr;
    int *marks = nullptr;
    double *values = nullptr;
    ~col_accumulator() {
        spm_free(items);
        spm_free(marks);
        spm_free(values);
    }
    bool make(int n) {
        items = static_cast<int *>(spm_malloc(size_t(n) * sizeof(int) + 1));
        marks = static_cast<int *>(spm_malloc(size_t(n) * sizeof(int) + 1));
        values = static_cast<double *>(spm_calloc(size_t(n) + 1, sizeof(double)));
        if (items == nullptr || marks == nullptr || values == nullptr)
            return false;
        for (int i = 0; i < n; ++i)
            marks[i] = -1;
        return true;
    }
    // Column j of A: its rows in A's order.
    void load(const spm_ccs_arrays &a, int j) {
        count = 0;
        for (int p = a.colptr[j]; p < a.colptr[j + 1]; ++p) {
            const int r = a.rowind[p];
            if (marks[r] != j) {
                marks[r] = j;
                values[r] = 0.0;
                items[count++] = r;
            }
            values[r] += a.values[p];
        }
    }
    // Adds alpha times the entries (r, x), r >= j, of the factor's column k.
    void axpy(int j, const ccs_factor &f, int k, double alpha) {
        for (int p = f.col_start[k]; p < f.col_start[k + 1]; ++p) {
            const int r = f.row_index[p];
            if (r < j)
                continue;
            if (marks[r] != j) {
                marks[r] = j;
                values[r] = 0.0;
                items[count++] = r;
            }
            values[r] += alpha * f.value[p];
        }
    }
};

// For every row, the factor's entries stored so far in that row, newest
// first, in a pool of nodes that grows by increments rising by a quarter.
struct factor_row_lists {
    int *head = nullptr;
    int *next = nullptr;
    int *col = nullptr;
    double *val = nullptr;
    int size = 0;
    int used = 0;
    int increment = 1000;
    ~factor_row_lists() {
        spm_free(head);
        spm_free(next);
        spm_free(col);
        spm_free(val);
    }
    bool make(int n) {
        head = static_cast<int *>(spm_malloc(size_t(n) * sizeof(int) + 1));
        if (head == nullptr)
            return false;
        for (int i = 0; i < n; ++i)
            head[i] = -1;
        return grow();
    }
    bool grow() {
        const int64_t bigger = int64_t(size) + increment;
        if (bigger > INT_MAX)
            return false;
        const size_t old = size_t(size), now = size_t(bigger);
        auto *nx = static_cast<int *>(spm_realloc(next, old * sizeof(int), now * sizeof(int)));
        if (nx == nullptr)
            return false;
        next = nx;
        auto *c = static_cast<int *>(spm_realloc(col, old * sizeof(int), now * sizeof(int)));
        if (c == nullptr)
            return false;
        col = c;
        auto *v = static_cast<double *>(spm_realloc(val, old * sizeof(double), now * sizeof(double)));
        if (v == nullptr)
            return false;
        val = v;
        size = int(bigger);
        if (size > 1000)
            increment = int(std::min<int64_t>(INT_MAX, int64_t(increment) * 5 / 4));
        return true;
    }
    // Nodes are never given back during a factorisation: the free list is
    // the unused tail of the pool.
    bool add(int row, int column, double value) {
        if (used == size && !grow())
            return false;
        const int node = used++;
        next[node] = head[row];
        col[node] = column;
        val[node] = value;
        head[row] = node;
        return true;
    }
};

// The factor of the Cholesky kernel (tol, modified) or, with ldl set, of
// the LDL kernel (unit lower triangle with D on the diagonal, D also in
// d). 0, 25, or 41 at the first pivot the factorisation cannot take.
int factor_kernel(const spm_ccs_arrays &a, bool ldl, double tol, bool modified, ccs_factor &f, double *d) {
    const int n = a.ncols;
    col_accumulator acc;
    factor_row_lists lists;
    double *dropped = static_cast<double *>(spm_calloc(size_t(n) + 1, sizeof(double)));
    struct freed {
        double *p;
        ~freed() { spm_free(p); }
    } free_dropped{dropped};
    if (!f.make(n, 1000) || !acc.make(n) || !lists.make(n) || dropped == nullptr)
        return SPM_NO_MEMORY;
    for (int j = 0; j < n; ++j) {
        acc.load(a, j);
        const int own = acc.count;  // A's own pattern comes first
        for (int node = lists.head[j]; node >= 0; node = lists.next[node]) {
            const int k = lists.col[node];
            acc.axpy(j, f, k, ldl ? -lists.val[node] * d[k] : -lists.val[node]);
        }
        if (!f.room_for(acc.count))
            return SPM_NO_MEMORY;
        f.col_start[j] = f.stored;
        const bool have_diag = acc.marks[j] == j;
        const double diag = have_diag ? acc.values[j] : 0.0;
        if (ldl) {
            if (!(diag != 0.0 && std::isfinite(diag)))
                return SPM_SINGULAR;
            d[j] = diag;
            f.append(j, diag);
            if (!lists.add(j, j, 1.0))
                return SPM_NO_MEMORY;
            for (int p = 0; p < acc.count; ++p) {
                const int r = acc.items[p];
                if (r <= j)
                    continue;  // the upper triangle takes no part
                const double v = acc.values[r] / diag;
                f.append(r, v);
                if (!lists.add(r, j, v))
                    return SPM_NO_MEMORY;
            }
        } else {
            double sum = 0.0;
            for (int p = 0; p < acc.count; ++p)
                sum += acc.values[acc.items[p]] * acc.values[acc.items[p]];
            const double norm = std::sqrt(sum);
            // Fill (not A's own pattern) small against the column is
            // dropped, its amount kept for the modified pivots.
            for (int p = own; p < acc.count; ++p) {
                const int r = acc.items[p];
                const double v = acc.values[r];
                if (r != j && std::fabs(v) <= tol * norm) {
                    dropped[r] -= v;
                    dropped[j] -= v;
                }
            }
            const double pivot = modified ? diag - dropped[j] : diag;
            if (!(pivot > 0.0 && std::isfinite(pivot)))
                return SPM_SINGULAR;
            const double s = std::sqrt(pivot);
            f.append(j, pivot / s);
            if (!lists.add(j, j, pivot / s))
                return SPM_NO_MEMORY;
            for (int p = 0; p < acc.count; ++p) {
                const int r = acc.items[p];
                const double v = acc.values[r];
                if (r <= j || !(tol * norm < std::fabs(v) || p < own))
                    continue;
                f.append(r, v / s);
                if (!lists.add(r, j, v / s))
                    return SPM_NO_MEMORY;
            }
        }
        f.col_start[j + 1] = f.stored;
    }
    return SPM_OK;
}

// A valid real general n x n handle over a new row store whose row i has
// room for count[i] entries; null when memory runs out.
sparse_matrix *result_handle(uint64_t n, const uint64_t *count) {
    sparse_matrix *h = spm_create(n, n);
    if (h == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        if (count[i] != 0 && spvec_reserve(spm_row(h->row_store, i), n, count[i]) != SPM_OK) {
            spm_destroy(h);
            return nullptr;
        }
    }
    h->flags = 0;
    h->state = SPM_STATE_VALID;
    return h;
}

void append(sparse_matrix *h, uint64_t row, double value, uint64_t col) {
    spvec *v = spm_row(h->row_store, row);
    v->values[v->length] = value;
    v->indices[v->length] = col;
    ++v->length;
    ++h->row_store->total;
}

// L from the factor's columns (columns in order, so every row ascends);
// for LDL the diagonal of a row holds 1.0 and D takes the factor's
// diagonal.
int factor_results(const ccs_factor &f, bool ldl, sparse_matrix **out_l, sparse_matrix **out_d) {
    const uint64_t n = uint64_t(f.n);
    auto *count = static_cast<uint64_t *>(spm_calloc(n + 1, sizeof(uint64_t)));
    if (count == nullptr)
        return SPM_NO_MEMORY;
    for (int p = 0; p < f.stored; ++p)
        ++count[f.row_index[p]];
    sparse_matrix *l = result_handle(n, count);
    for (uint64_t i = 0; i < n; ++i)
        count[i] = 1;
    sparse_matrix *d = ldl && l != nullptr ? result_handle(n, count) : nullptr;
    spm_free(count);
    if (l == nullptr || (ldl && d == nullptr)) {
        spm_destroy(l);
        return SPM_NO_MEMORY;
    }
    for (int k = 0; k < f.n; ++k) {
        for (int p = f.col_start[k]; p < f.col_start[k + 1]; ++p) {
            const int r = f.row_index[p];
            if (ldl && r == k) {
                append(l, uint64_t(r), 1.0, uint64_t(k));
                append(d, uint64_t(r), f.value[p], uint64_t(k));
            } else {
                append(l, uint64_t(r), f.value[p], uint64_t(k));
            }
        }
    }
    *out_l = l;
    if (out_d != nullptr)
        *out_d = d;
    return SPM_OK;
}

int factor(sparse_matrix *a, bool ldl, sparse_matrix **out_l, sparse_matrix **out_d) {
    if (a == nullptr)
        return SPM_MISSING;
    if (spm_state(a) != SPM_STATE_VALID)
        return SPM_NOT_VALID;
    if (spm_is_complex(a))
        return SPM_NEEDS_REAL;
    if (a->rows != a->cols || !spm_fits_int(a))
        return SPM_NOT_CONFORMABLE;
    spm_ccs_arrays ccs;
    int status = spm_ccs_of(a, &ccs);
    if (status != SPM_OK)
        return status;
    double *d = static_cast<double *>(spm_malloc(size_t(ccs.ncols) * sizeof(double) + 1));
    ccs_factor f;
    if (d == nullptr)
        status = SPM_NO_MEMORY;
    else
        status = factor_kernel(ccs, ldl, 0.0, true, f, d);
    spm_free(d);
    spm_ccs_free(&ccs);
    if (status != SPM_OK)
        return status;
    return factor_results(f, ldl, out_l, out_d);
}

}  // namespace

int sp_chol(sparse_matrix *a, sparse_matrix **l) { return factor(a, false, l, nullptr); }

int sp_ldl(sparse_matrix *a, sparse_matrix **l, sparse_matrix **d) { return factor(a, true, l, d); }

// Handles for the library tests: owned for the test's life, built from
// entry lists, and read back as the rows they store and the entries they
// export.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <ostream>
#include <tuple>
#include <vector>

#include "kernel/sparse/sparse.h"

namespace sparse_lib_test {

// Destroys its handle at the end of the test.
struct Owned {
    sparse_matrix *h;
    explicit Owned(sparse_matrix *handle) : h(handle) {}
    ~Owned() { spm_destroy(h); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    operator sparse_matrix *() const { return h; }
    sparse_matrix *operator->() const { return h; }
};

// One entry: value (and imaginary part), zero-based row and column.
struct Entry {
    double re;
    uint64_t row;
    uint64_t col;
    double im = 0.0;
    bool operator==(const Entry &o) const {
        auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
        return same(re, o.re) && same(im, o.im) && row == o.row && col == o.col;
    }
};
inline std::ostream &operator<<(std::ostream &os, const Entry &e) {
    os << "(" << e.re;
    if (e.im != 0.0) os << (e.im < 0 ? "" : "+") << e.im << "i";
    return os << " at " << e.row << "," << e.col << ")";
}
using Entries = std::vector<Entry>;

// A finished general matrix of the given entries (inserted in order).
inline sparse_matrix *real_matrix(uint64_t rows, uint64_t cols, const Entries &entries, int kind_property = 0) {
    sparse_matrix *h = spm_create(rows, cols);
    if (kind_property != 0) {
        EXPECT_EQ(spm_set_property(h, kind_property), SPM_OK);
    }
    for (const Entry &e : entries) EXPECT_EQ(spm_insert_entry(h, e.re, e.row, e.col), SPM_OK) << e;
    EXPECT_EQ(spm_finish(h), SPM_OK);
    return h;
}
inline sparse_matrix *complex_matrix(uint64_t rows, uint64_t cols, const Entries &entries, int kind_property = 0) {
    sparse_matrix *h = spm_create_z(rows, cols);
    if (kind_property != 0) {
        EXPECT_EQ(spm_set_property(h, kind_property), SPM_OK);
    }
    EXPECT_EQ(spm_open_z(h), SPM_OK);
    for (const Entry &e : entries) EXPECT_EQ(spm_insert_entry_z(h, e.re, e.im, e.row, e.col), SPM_OK) << e;
    EXPECT_EQ(spm_finish(h), SPM_OK);
    return h;
}

// What row i stores, in stored order (indices as the row holds them).
inline Entries stored_row(const sparse_matrix *h, uint64_t i) {
    Entries out;
    if (spm_is_complex(h)) {
        const spvec_z *v = spm_row_z(h->row_store, i);
        for (uint64_t k = 0; k < v->length; ++k) out.push_back({v->re[k], i, v->indices[k], v->im[k]});
    } else {
        const spvec *v = spm_row(h->row_store, i);
        for (uint64_t k = 0; k < v->length; ++k) out.push_back({v->values[k], i, v->indices[k]});
    }
    return out;
}

// The export, zero-based, sized by the nonzero count.
inline Entries exported(const sparse_matrix *h) {
    const uint64_t n = spm_get_property(h, SPM_PROP_NONZEROS);
    std::vector<double> values(2 * n + 1), rows(n + 1), cols(n + 1);
    const int status = spm_is_complex(h)
                           ? spm_get_entries_z(h, SPM_ZERO_BASE, n, values.data(), rows.data(), cols.data())
                           : spm_get_entries(h, SPM_ZERO_BASE, values.data(), rows.data(), cols.data());
    EXPECT_EQ(status, SPM_OK);
    Entries out;
    for (uint64_t k = 0; k < n; ++k)
        out.push_back({values[k], uint64_t(rows[k]), uint64_t(cols[k]), spm_is_complex(h) ? values[n + k] : 0.0});
    return out;
}

// The full matrix, row by row (real parts, then imaginary parts).
inline std::vector<double> dense(sparse_matrix *h) {
    const size_t n = size_t(h->rows * h->cols);
    std::vector<double> out(spm_is_complex(h) ? 2 * n : n + 1);
    const int status = spm_is_complex(h) ? spm_to_dense_z(h, SPM_ONE_BASE, nullptr, 0, nullptr, 0, out.data())
                                         : spm_to_dense(h, SPM_ONE_BASE, nullptr, 0, nullptr, 0, out.data());
    EXPECT_EQ(status, SPM_OK);
    out.resize(spm_is_complex(h) ? 2 * n : n);
    return out;
}

inline uint32_t kind_of(const sparse_matrix *h) { return spm_kind(h); }

}  // namespace sparse_lib_test

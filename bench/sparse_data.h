// Sparse test matrices of the sparse benchmarks: compressed rows built in
// the benchmark (random ones and the 2-D Poisson matrix), and their handles.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernel/sparse/sparse.h"

namespace sparse_bench {

struct csr {
    uint64_t n = 0;
    std::vector<uint64_t> start, index;
    std::vector<double> value;
};

// Marsaglia's xorshift64 from `s`: the benchmarks' fixed pseudo-random
// sequence.
struct xorshift {
    uint64_t s;
    uint64_t operator()() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// per_row distinct columns per row, ascending.
inline csr random_matrix(uint64_t n, uint64_t per_row, uint64_t seed) {
    csr m;
    m.n = n;
    xorshift next{seed};
    m.start.push_back(0);
    std::vector<uint64_t> cols;
    for (uint64_t i = 0; i < n; ++i) {
        cols.clear();
        while (cols.size() < per_row) {
            const uint64_t j = next() % n;
            if (std::find(cols.begin(), cols.end(), j) == cols.end()) cols.push_back(j);
        }
        std::sort(cols.begin(), cols.end());
        for (uint64_t j : cols) {
            m.index.push_back(j);
            m.value.push_back(double(next() % 1000 + 1) / 64.0);
        }
        m.start.push_back(m.index.size());
    }
    return m;
}

// The five-point Laplacian of a grid x grid grid, columns ascending. It is
// symmetric: its compressed rows are also its compressed columns.
inline csr poisson(uint64_t grid) {
    csr m;
    m.n = grid * grid;
    m.start.push_back(0);
    for (uint64_t r = 0; r < grid; ++r)
        for (uint64_t c = 0; c < grid; ++c) {
            const uint64_t i = r * grid + c;
            auto add = [&](uint64_t j, double v) {
                m.index.push_back(j);
                m.value.push_back(v);
            };
            if (r > 0) add(i - grid, -1);
            if (c > 0) add(i - 1, -1);
            add(i, 4);
            if (c + 1 < grid) add(i + 1, -1);
            if (r + 1 < grid) add(i + grid, -1);
            m.start.push_back(m.index.size());
        }
    return m;
}

inline sparse_matrix *handle_of(const csr &m) {
    sparse_matrix *h = spm_create(m.n, m.n);
    for (uint64_t i = 0; i < m.n; ++i) {
        spvec_reserve(spm_row(h->row_store, i), m.n, m.start[i + 1] - m.start[i]);
        for (uint64_t k = m.start[i]; k < m.start[i + 1]; ++k) spm_insert_entry(h, m.value[k], i, m.index[k]);
    }
    spm_finish(h);
    return h;
}

}  // namespace sparse_bench

// Test matrices of the factorisation tests, as entry lists (zero-based):
// the 2-D Poisson matrix of a k x k grid and a non-symmetric matrix whose
// small diagonal makes the LU factorisation exchange rows.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace sparse_factor_test {

struct Triplet {
    double value;
    uint64_t row;
    uint64_t col;
};
using Triplets = std::vector<Triplet>;

// Five-point Laplacian: 4 on the diagonal, -1 for each grid neighbour.
inline Triplets poisson(uint64_t k) {
    Triplets t;
    for (uint64_t y = 0; y < k; ++y) {
        for (uint64_t x = 0; x < k; ++x) {
            const uint64_t i = y * k + x;
            if (y > 0) t.push_back({-1.0, i, i - k});
            if (x > 0) t.push_back({-1.0, i, i - 1});
            t.push_back({4.0, i, i});
            if (x + 1 < k) t.push_back({-1.0, i, i + 1});
            if (y + 1 < k) t.push_back({-1.0, i, i + k});
        }
    }
    return t;
}

// n x n: 0.01 (i + 1) on the diagonal, 3 + i mod 4 above it, -2 - i mod 3
// below it and 0.5 at (i, 7i + 3 mod n) off the three diagonals.
inline Triplets nonsymmetric(uint64_t n) {
    Triplets t;
    for (uint64_t i = 0; i < n; ++i) {
        t.push_back({0.01 * double(i + 1), i, i});
        if (i + 1 < n) t.push_back({3.0 + double(i % 4), i, i + 1});
        if (i > 0) t.push_back({-2.0 - double(i % 3), i, i - 1});
        const uint64_t j = (7 * i + 3) % n;
        if (j + 1 < i || j > i + 1) t.push_back({0.5, i, j});
    }
    return t;
}

inline std::vector<double> dense_of(const Triplets &t, uint64_t n) {
    std::vector<double> d(n * n, 0.0);
    for (const Triplet &e : t) d[e.row * n + e.col] += e.value;
    return d;
}

// The product of two dense n x n matrices, row-major; with `transposed`,
// a times b'.
inline std::vector<double> product(const std::vector<double> &a, const std::vector<double> &b, uint64_t n,
                                   bool transposed = false) {
    std::vector<double> c(n * n, 0.0);
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t k = 0; k < n; ++k)
            for (uint64_t j = 0; j < n; ++j)
                c[i * n + j] += a[i * n + k] * (transposed ? b[j * n + k] : b[k * n + j]);
    return c;
}

inline double frobenius(const std::vector<double> &a) {
    double s = 0.0;
    for (double x : a) s += x * x;
    return std::sqrt(s);
}

inline double difference(const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> d(a.size());
    for (size_t k = 0; k < a.size(); ++k) d[k] = a[k] - b[k];
    return frobenius(d);
}

}  // namespace sparse_factor_test

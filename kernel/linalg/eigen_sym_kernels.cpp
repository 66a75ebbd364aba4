// The symmetric and Hermitian eigen kernels: EISPACK's TRED1, TRED2,
// TQLRAT, TQL2, HTRIDI and HTRIBK in their later form, kept 1-based on the
// engine's row-major storage (element (i, j) at (i-1) nm + (j-1)), every
// element's operations in the published order. The drivers run the real
// ones in transposed forms, and those and the Hermitian ones W doubles to
// a vector, each element's operations still in that order.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "kernel/linalg/eigen_sym_internal.h"
#include "kernel/linalg/lanes.h"
#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// Fortran's DSIGN: |x| with the sign of y, a zero y of either sign counting
// as positive.
inline double sign_of(double x, double y) { return y < 0.0 ? -std::fabs(x) : std::fabs(x); }

// 1-based views of the caller's arrays. A transposed view reads a
// column-major block with the same meaning, so that the column walks of the
// reductions and of the eigenvector updates run along contiguous memory.
template <bool Transposed>
struct mat1t {
    double *p;
    int64_t nm;
    double &operator()(int64_t i, int64_t j) const {
        return Transposed ? p[(j - 1) * nm + (i - 1)] : p[(i - 1) * nm + (j - 1)];
    }
};
using mat1 = mat1t<false>;
struct vec1 {
    double *p;
    double &operator()(int64_t i) const { return p[i - 1]; }
};

// The column steps of the transposed forms, W elements at a time: each
// element takes the operations of the scalar loop, in its order.
template <int W>
LANES_INLINE void rank2_lanes(double *a, const double *e, const double *d, double f, double g, int64_t count) {
    using vec = typename lanes<W>::vec;
    int64_t k = 0;
    for (; k + W <= count; k += W) {
        vec x, u, v;
        std::memcpy(&x, a + k, sizeof x);
        std::memcpy(&u, e + k, sizeof u);
        std::memcpy(&v, d + k, sizeof v);
        x = x - f * u - g * v;
        std::memcpy(a + k, &x, sizeof x);
    }
    for (; k < count; ++k)
        a[k] = a[k] - f * e[k] - g * d[k];
}

template <int W>
LANES_INLINE void rotate_lanes(double *x, double *y, double c, double s, int64_t count) {
    using vec = typename lanes<W>::vec;
    int64_t k = 0;
    for (; k + W <= count; k += W) {
        vec u, h;
        std::memcpy(&u, x + k, sizeof u);
        std::memcpy(&h, y + k, sizeof h);
        const vec v = s * u + c * h;
        u = c * u - s * h;
        std::memcpy(y + k, &v, sizeof v);
        std::memcpy(x + k, &u, sizeof u);
    }
    for (; k < count; ++k) {
        const double h = y[k];
        y[k] = s * x[k] + c * h;
        x[k] = c * x[k] - s * h;
    }
}

// Columns i and i + 1 of z turned by (c, s): z(k, i + 1) becomes
// s z(k, i) + c z(k, i + 1) and z(k, i) becomes c z(k, i) - s z(k, i + 1).
template <int W, bool Transposed>
LANES_INLINE void rotate_columns(const mat1t<Transposed> &z, int64_t n, int64_t i, double c, double s) {
    if constexpr (Transposed) {
        rotate_lanes<W>(&z(1, i), &z(1, i + 1), c, s, n);
    } else {
        for (int64_t k = 1; k <= n; ++k) {
            const double h = z(k, i + 1);
            z(k, i + 1) = s * z(k, i) + c * h;
            z(k, i) = c * z(k, i) - s * h;
        }
    }
}

// TQL2, each rotation of z taken one step after its own (while the next
// step's divisions run: it waits on nothing of theirs). On the transposed
// z a rotation is a column step along memory, W at a time.
template <int W, bool Transposed>
LANES_INLINE void tql2_steps(int64_t nm, int64_t n, double *d_, double *e_, double *z_, int64_t *ierr) {
    const vec1 d{d_}, e{e_};
    const mat1t<Transposed> z{z_, nm};
    *ierr = 0;
    if (n == 1)
        return;
    for (int64_t i = 2; i <= n; ++i)
        e(i - 1) = e(i);
    double f = 0.0, tst1 = 0.0;
    e(n) = 0.0;
    for (int64_t l = 1; l <= n; ++l) {
        int j = 0;
        double h = std::fabs(d(l)) + std::fabs(e(l));
        if (tst1 < h)
            tst1 = h;
        int64_t m = l;
        while (m <= n && !(tst1 + std::fabs(e(m)) == tst1))
            ++m;
        if (m > n) {
            *ierr = -1;
            return;
        }
        if (m != l) {
            do {
                if (j == 30) {
                    *ierr = l;
                    return;
                }
                ++j;
                const int64_t l1 = l + 1, l2 = l1 + 1;
                double g = d(l);
                double p = (d(l1) - g) / (2.0 * e(l));
                double r = std::sqrt(p * p + 1.0);
                d(l) = e(l) / (p + sign_of(r, p));
                d(l1) = e(l) * (p + sign_of(r, p));
                const double dl1 = d(l1);
                h = g - d(l);
                for (int64_t i = l2; i <= n; ++i)
                    d(i) = d(i) - h;
                f = f + h;
                p = d(m);
                double c = 1.0, c2 = c, c3 = c2, s = 0.0, s2 = 0.0;
                const double el1 = e(l1);
                for (int64_t i = m - 1; i >= l; --i) {
                    c3 = c2;
                    c2 = c;
                    s2 = s;
                    g = c * e(i);
                    h = c * p;
                    r = std::sqrt(e(i) * e(i) + p * p);
                    e(i + 1) = s * r;
                    s = e(i) / r;
                    c = p / r;
                    p = c * d(i) - s * g;
                    d(i + 1) = h + s * (c * g + s * d(i));
                    if (i + 1 < m)
                        rotate_columns<W>(z, n, i + 1, c2, s2);
                }
                rotate_columns<W>(z, n, l, c, s);
                p = -s * s2 * c3 * el1 * e(l) / dl1;
                e(l) = s * p;
                d(l) = c * p;
            } while (tst1 + std::fabs(e(l)) > tst1);
        }
        d(l) = d(l) + f;
        e(l) = 0.0;
    }
    for (int64_t ii = 2; ii <= n; ++ii) {
        const int64_t i = ii - 1;
        int64_t k = i;
        double p = d(i);
        for (int64_t jj = ii; jj <= n; ++jj)
            if (!(d(jj) >= p)) {
                k = jj;
                p = d(jj);
            }
        if (k == i)
            continue;
        d(k) = d(i);
        d(i) = p;
        for (int64_t jj = 1; jj <= n; ++jj) {
            p = z(jj, i);
            z(jj, i) = z(jj, k);
            z(jj, k) = p;
        }
    }
}

// The back-transformation's step i on the column block [j0, j0 + B W) of
// the row-major z: each column's two sums over k in order, scaled by h
// twice, then its update; columns do not meet, so W at a time.
template <int W, int B>
LANES_INLINE void back_transform_block(int64_t nm, int64_t l, int64_t j0, const double *ar, const double *ai, double h,
                                       double *zr, double *zi) {
    using vec = typename lanes<W>::vec;
    vec s[B], si[B];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b)
        s[b] = si[b] = vec{};
    for (int64_t k = 0; k < l; ++k) {
        const double a = ar[k], c = ai[k];
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
            vec r, q;
            std::memcpy(&r, zr + k * nm + j0 + b * W, sizeof r);
            std::memcpy(&q, zi + k * nm + j0 + b * W, sizeof q);
            s[b] = s[b] + a * r - c * q;
            si[b] = si[b] + a * q + c * r;
        }
    }
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
        s[b] = (s[b] / h) / h;
        si[b] = (si[b] / h) / h;
    }
    for (int64_t k = 0; k < l; ++k) {
        const double a = ar[k], c = ai[k];
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
            vec r, q;
            std::memcpy(&r, zr + k * nm + j0 + b * W, sizeof r);
            std::memcpy(&q, zi + k * nm + j0 + b * W, sizeof q);
            r = r - s[b] * a - si[b] * c;
            q = q - si[b] * a + s[b] * c;
            std::memcpy(zr + k * nm + j0 + b * W, &r, sizeof r);
            std::memcpy(zi + k * nm + j0 + b * W, &q, sizeof q);
        }
    }
}

// Step i on every column: blocks of 4 W, then of W; the returned column is
// the first left to the scalar loop.
template <int W>
LANES_INLINE int64_t back_transform_lanes(int64_t nm, int64_t l, int64_t m, const double *ar, const double *ai,
                                          double h, double *zr, double *zi) {
    int64_t j0 = 0;
    for (; j0 + 4 * W <= m; j0 += 4 * W)
        back_transform_block<W, 4>(nm, l, j0, ar, ai, h, zr, zi);
    for (; j0 + W <= m; j0 += W)
        back_transform_block<W, 1>(nm, l, j0, ar, ai, h, zr, zi);
    return j0;
}

int64_t back_transform_2(int64_t nm, int64_t l, int64_t m, const double *ar, const double *ai, double h, double *zr,
                         double *zi) {
    return back_transform_lanes<2>(nm, l, m, ar, ai, h, zr, zi);
}
#if LANES_WIDE
LANES_TARGET_4 int64_t back_transform_4(int64_t nm, int64_t l, int64_t m, const double *ar, const double *ai,
                                        double h, double *zr, double *zi) {
    return back_transform_lanes<4>(nm, l, m, ar, ai, h, zr, zi);
}
LANES_TARGET_8 int64_t back_transform_8(int64_t nm, int64_t l, int64_t m, const double *ar, const double *ai,
                                        double h, double *zr, double *zi) {
    return back_transform_lanes<8>(nm, l, m, ar, ai, h, zr, zi);
}
#endif

int64_t back_transform_columns(int64_t nm, int64_t l, int64_t m, const double *ar, const double *ai, double h,
                               double *zr, double *zi) {
#if LANES_WIDE
    if (widest_lanes() >= 8)
        return back_transform_8(nm, l, m, ar, ai, h, zr, zi);
    if (widest_lanes() >= 4)
        return back_transform_4(nm, l, m, ar, ai, h, zr, zi);
#endif
    return back_transform_2(nm, l, m, ar, ai, h, zr, zi);
}

// The Hermitian reduction's update of row j on k = 0 .. count - 1 (row i's
// parts ari, aii, e and the negated imaginary parts t2 alongside), each
// element's five terms in their order.
template <int W>
LANES_INLINE void hermitian_row_lanes(double *rr, double *ri, const double *ari, const double *aii, const double *e,
                                      const double *t2, double f, double g, double fi, double gi, int64_t count) {
    using vec = typename lanes<W>::vec;
    int64_t k = 0;
    for (; k + W <= count; k += W) {
        vec x, y, ev, tv, pr, pi;
        std::memcpy(&x, rr + k, sizeof x);
        std::memcpy(&y, ri + k, sizeof y);
        std::memcpy(&ev, e + k, sizeof ev);
        std::memcpy(&tv, t2 + k, sizeof tv);
        std::memcpy(&pr, ari + k, sizeof pr);
        std::memcpy(&pi, aii + k, sizeof pi);
        x = x - f * ev - g * pr + fi * tv + gi * pi;
        y = y - f * tv - g * pi - fi * ev - gi * pr;
        std::memcpy(rr + k, &x, sizeof x);
        std::memcpy(ri + k, &y, sizeof y);
    }
    for (; k < count; ++k) {
        rr[k] = rr[k] - f * e[k] - g * ari[k] + fi * t2[k] + gi * aii[k];
        ri[k] = ri[k] - f * t2[k] - g * aii[k] - fi * e[k] - gi * ari[k];
    }
}

}  // namespace

namespace {

// The row-major kernels are the published loops as they stand.
void tred1(int64_t nm, int64_t n, double *a_, double *d_, double *e_, double *e2_) {
    const mat1 a{a_, nm};
    const vec1 d{d_}, e{e_}, e2{e2_};
    for (int64_t i = 1; i <= n; ++i) {
        d(i) = a(n, i);
        a(n, i) = a(i, i);
    }
    for (int64_t i = n; i >= 1; --i) {
        const int64_t l = i - 1;
        double h = 0.0, scale = 0.0;
        if (l >= 1) {
            for (int64_t k = 1; k <= l; ++k)
                scale = scale + std::fabs(d(k));
            if (scale == 0.0) {
                for (int64_t j = 1; j <= l; ++j) {
                    d(j) = a(l, j);
                    a(l, j) = a(i, j);
                    a(i, j) = 0.0;
                }
            }
        }
        if (l < 1 || scale == 0.0) {
            e(i) = 0.0;
            e2(i) = 0.0;
            continue;
        }
        for (int64_t k = 1; k <= l; ++k) {
            d(k) = d(k) / scale;
            h = h + d(k) * d(k);
        }
        e2(i) = scale * scale * h;
        double f = d(l);
        double g = -sign_of(std::sqrt(h), f);
        e(i) = scale * g;
        h = h - f * g;
        d(l) = f - g;
        if (l != 1) {
            for (int64_t j = 1; j <= l; ++j)
                e(j) = 0.0;
            for (int64_t j = 1; j <= l; ++j) {
                f = d(j);
                g = e(j) + a(j, j) * f;
                for (int64_t k = j + 1; k <= l; ++k) {
                    g = g + a(k, j) * d(k);
                    e(k) = e(k) + a(k, j) * f;
                }
                e(j) = g;
            }
            f = 0.0;
            for (int64_t j = 1; j <= l; ++j) {
                e(j) = e(j) / h;
                f = f + e(j) * d(j);
            }
            h = f / (h + h);
            for (int64_t j = 1; j <= l; ++j)
                e(j) = e(j) - h * d(j);
            for (int64_t j = 1; j <= l; ++j) {
                f = d(j);
                g = e(j);
                for (int64_t k = j; k <= l; ++k)
                    a(k, j) = a(k, j) - f * e(k) - g * d(k);
            }
        }
        for (int64_t j = 1; j <= l; ++j) {
            f = d(j);
            d(j) = a(l, j);
            a(l, j) = a(i, j);
            a(i, j) = f * scale;
        }
    }
}

void tred2(int64_t nm, int64_t n, const double *a_, double *d_, double *e_, double *z_) {
    const mat1 z{z_, nm};
    const vec1 d{d_}, e{e_};
    const mat1 a{const_cast<double *>(a_), nm};
    for (int64_t i = 1; i <= n; ++i) {
        for (int64_t j = i; j <= n; ++j)
            z(j, i) = a(j, i);
        d(i) = a(n, i);
    }
    if (n != 1) {
        for (int64_t i = n; i >= 2; --i) {
            const int64_t l = i - 1;
            double h = 0.0, scale = 0.0;
            if (l >= 2)
                for (int64_t k = 1; k <= l; ++k)
                    scale = scale + std::fabs(d(k));
            if (l < 2 || scale == 0.0) {
                e(i) = d(l);
                for (int64_t j = 1; j <= l; ++j) {
                    d(j) = z(l, j);
                    z(i, j) = 0.0;
                    z(j, i) = 0.0;
                }
                d(i) = h;
                continue;
            }
            for (int64_t k = 1; k <= l; ++k) {
                d(k) = d(k) / scale;
                h = h + d(k) * d(k);
            }
            double f = d(l);
            double g = -sign_of(std::sqrt(h), f);
            e(i) = scale * g;
            h = h - f * g;
            d(l) = f - g;
            for (int64_t j = 1; j <= l; ++j)
                e(j) = 0.0;
            for (int64_t j = 1; j <= l; ++j) {
                f = d(j);
                z(j, i) = f;
                g = e(j) + z(j, j) * f;
                for (int64_t k = j + 1; k <= l; ++k) {
                    g = g + z(k, j) * d(k);
                    e(k) = e(k) + z(k, j) * f;
                }
                e(j) = g;
            }
            f = 0.0;
            for (int64_t j = 1; j <= l; ++j) {
                e(j) = e(j) / h;
                f = f + e(j) * d(j);
            }
            const double hh = f / (h + h);
            for (int64_t j = 1; j <= l; ++j)
                e(j) = e(j) - hh * d(j);
            for (int64_t j = 1; j <= l; ++j) {
                f = d(j);
                g = e(j);
                for (int64_t k = j; k <= l; ++k)
                    z(k, j) = z(k, j) - f * e(k) - g * d(k);
                d(j) = z(l, j);
                z(i, j) = 0.0;
            }
            d(i) = h;
        }
        for (int64_t i = 2; i <= n; ++i) {
            const int64_t l = i - 1;
            z(n, l) = z(l, l);
            z(l, l) = 1.0;
            const double h = d(i);
            if (h != 0.0) {
                for (int64_t k = 1; k <= l; ++k)
                    d(k) = z(k, i) / h;
                for (int64_t j = 1; j <= l; ++j) {
                    double g = 0.0;
                    for (int64_t k = 1; k <= l; ++k)
                        g = g + z(k, i) * z(k, j);
                    for (int64_t k = 1; k <= l; ++k)
                        z(k, j) = z(k, j) - g * d(k);
                }
            }
            for (int64_t k = 1; k <= l; ++k)
                z(k, i) = 0.0;
        }
    }
    for (int64_t i = 1; i <= n; ++i) {
        d(i) = z(n, i);
        z(n, i) = 0.0;
    }
    z(n, n) = 1.0;
    e(1) = 0.0;
}

}  // namespace

void tridiag_ql_values(int64_t n, double *d_, double *e2_, int64_t *ierr) {
    const vec1 d{d_}, e2{e2_};
    *ierr = 0;
    if (n == 1)
        return;
    for (int64_t i = 2; i <= n; ++i)
        e2(i - 1) = e2(i);
    double f = 0.0, t = 0.0, b = 0.0, c = 0.0;
    e2(n) = 0.0;
    for (int64_t l = 1; l <= n; ++l) {
        int j = 0;
        double h = std::fabs(d(l)) + std::sqrt(e2(l));
        if (!(t > h)) {
            t = h;
            b = epslon(t);
            c = b * b;
        }
        int64_t m = l;
        while (m <= n && !(e2(m) <= c))
            ++m;
        if (m > n) {
            // Only a NaN keeps e2(n) = 0 from qualifying.
            *ierr = -1;
            return;
        }
        if (m != l) {
            for (;;) {
                if (j == 30) {
                    *ierr = l;
                    return;
                }
                ++j;
                const int64_t l1 = l + 1;
                double s = std::sqrt(e2(l));
                double g = d(l);
                double p = (d(l1) - g) / (2.0 * s);
                double r = std::sqrt(p * p + 1.0);
                d(l) = s / (p + sign_of(r, p));
                h = g - d(l);
                for (int64_t i = l1; i <= n; ++i)
                    d(i) = d(i) - h;
                f = f + h;
                g = d(m);
                if (g == 0.0)
                    g = b;
                h = g;
                s = 0.0;
                for (int64_t i = m - 1; i >= l; --i) {
                    p = g * h;
                    r = p + e2(i);
                    e2(i + 1) = s * r;
                    s = e2(i) / r;
                    d(i + 1) = h + s * (h + d(i));
                    g = d(i) - e2(i) / g;
                    if (g == 0.0)
                        g = b;
                    h = g * p / r;
                }
                e2(l) = s * g;
                d(l) = h;
                if (h == 0.0 || std::fabs(e2(l)) <= std::fabs(c / h))
                    break;
                e2(l) = h * e2(l);
                if (e2(l) == 0.0)
                    break;
            }
        }
        const double p = d(l) + f;
        int64_t i = l;
        while (i > 1 && !(p >= d(i - 1))) {
            d(i) = d(i - 1);
            --i;
        }
        d(i) = p;
    }
}

namespace {

// The real kernels on transposed blocks, W doubles to a vector. Column j
// of a transposed block is row j of the matrix, contiguous, so the
// reductions' column steps and the QL rotations run along memory. Vectors
// only ever hold independent elements, each lane doing what the scalar
// loop does to its element.

// Transposes the W x W block r, one vector a row: afterwards r[t][c] is the
// former r[c][t].
template <int W, int S, size_t... J>
LANES_INLINE void transpose_stage(typename lanes<W>::vec *r, std::index_sequence<J...>) {
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i)
        if ((i & S) == 0) {
            const typename lanes<W>::vec x = r[i], y = r[i + S];
            r[i] = __builtin_shufflevector(x, y, ((J & S) == 0 ? J : W + J - S)...);
            r[i + S] = __builtin_shufflevector(x, y, ((J & S) == 0 ? J + S : W + J)...);
        }
}

template <int W>
LANES_INLINE void transpose_block(typename lanes<W>::vec *r) {
    constexpr auto lane = std::make_index_sequence<W>{};
    transpose_stage<W, 1>(r, lane);
    if constexpr (W >= 4)
        transpose_stage<W, 2>(r, lane);
    if constexpr (W >= 8)
        transpose_stage<W, 4>(r, lane);
}

// The column updates of one reduction step, a(k, j) = a(k, j) - u(j) q(k)
// - q(j) u(k) for k = j .. l, on columns j = 1 .. l (0-based pointers
// here and below; column j at a + j nm).
template <int W>
LANES_INLINE void rank2_columns(double *a, int64_t nm, int64_t l, const double *u, const double *q) {
    for (int64_t j = 0; j < l; ++j)
        rank2_lanes<W>(a + j * nm + j, q + j, u + j, u[j], q[j], l - j);
}

// A reduction step's sums on the columns j = 0 .. l-1 (from the diagonal
// down), in one pass that first gives each element the former step's
// column update when Update (u and q as in rank2_columns): e(k) = e(k) +
// a(k, j) d(j) for k > j, and column j's chain e(j) + a(j, j) d(j) + the
// a(k, j) d(k) for k > j in order of k, which becomes e(j). Then e(j) =
// e(j) / h and the returned f = f + e(j) d(j) in order of j.
//
// Column j's chain reads e(j) at its start, when the columns before it have
// added to it, and no other column's e. So W columns go together: their
// corner of W rows in scalar order, then W rows at a time, each column's
// vector adding into e in column order, and the block transposed so that
// the W chains advance side by side, one row at a time.
template <int W, bool Update>
LANES_INLINE double reduction_columns(double *a, int64_t nm, int64_t l, const double *d, double *e, const double *u,
                                      const double *q, double h) {
    using vec = typename lanes<W>::vec;
    double f = 0.0;
    int64_t j0 = 0;
    for (; j0 + W <= l; j0 += W) {
        double *col[W];
        double g[W];
#pragma GCC unroll 8
        for (int c = 0; c < W; ++c)
            col[c] = a + (j0 + c) * nm;
        for (int c = 0; c < W; ++c) {
            const int64_t j = j0 + c;
            double *const x = col[c];
            if constexpr (Update)
                for (int64_t k = j; k < j0 + W; ++k)
                    x[k] = x[k] - u[j] * q[k] - q[j] * u[k];
            double s = e[j] + x[j] * d[j];
            for (int64_t k = j + 1; k < j0 + W; ++k) {
                s = s + x[k] * d[k];
                e[k] = e[k] + x[k] * d[j];
            }
            g[c] = s;
        }
        vec chains;
        std::memcpy(&chains, g, sizeof chains);
        int64_t k = j0 + W;
        for (; k + W <= l; k += W) {
            vec x[W], sum, vu, vq;
            std::memcpy(&sum, e + k, sizeof sum);
            if constexpr (Update) {
                std::memcpy(&vu, u + k, sizeof vu);
                std::memcpy(&vq, q + k, sizeof vq);
            }
#pragma GCC unroll 8
            for (int c = 0; c < W; ++c) {
                std::memcpy(&x[c], col[c] + k, sizeof x[c]);
                if constexpr (Update) {
                    x[c] = x[c] - u[j0 + c] * vq - q[j0 + c] * vu;
                    std::memcpy(col[c] + k, &x[c], sizeof x[c]);
                }
                sum = sum + x[c] * d[j0 + c];
            }
            std::memcpy(e + k, &sum, sizeof sum);
            transpose_block<W>(x);
#pragma GCC unroll 8
            for (int t = 0; t < W; ++t)
                chains = chains + x[t] * d[k + t];
        }
        std::memcpy(g, &chains, sizeof chains);
        for (; k < l; ++k) {
            double sum = e[k];
#pragma GCC unroll 8
            for (int c = 0; c < W; ++c) {
                double x = col[c][k];
                if constexpr (Update) {
                    x = x - u[j0 + c] * q[k] - q[j0 + c] * u[k];
                    col[c][k] = x;
                }
                sum = sum + x * d[j0 + c];
                g[c] = g[c] + x * d[k];
            }
            e[k] = sum;
        }
        for (int c = 0; c < W; ++c) {
            e[j0 + c] = g[c] / h;
            f = f + e[j0 + c] * d[j0 + c];
        }
    }
    for (int64_t j = j0; j < l; ++j) {
        double *const x = a + j * nm;
        if constexpr (Update)
            for (int64_t k = j; k < l; ++k)
                x[k] = x[k] - u[j] * q[k] - q[j] * u[k];
        double s = e[j] + x[j] * d[j];
        for (int64_t k = j + 1; k < l; ++k) {
            s = s + x[k] * d[k];
            e[k] = e[k] + x[k] * d[j];
        }
        e[j] = s / h;
        f = f + e[j] * d[j];
    }
    return f;
}

// The reduction of a row i whose column updates wait: row l = i - 1 (which
// the next step reads first) takes its own now, the other rows theirs in
// the next step's pass (or in rank2_columns when that step has no pass).
// What waits is `pending` columns and rows, with u in pu and q in pq.
struct waiting_update {
    const double *pu = nullptr;
    double *pq = nullptr;
    int64_t pending = 0;
};

template <int W>
LANES_INLINE void take_waiting(double *a, int64_t nm, waiting_update &w) {
    rank2_columns<W>(a, nm, w.pending, w.pu, w.pq);
    w.pending = 0;
}

// Sums of step l (block of l columns) with whatever waits; returns f.
template <int W>
LANES_INLINE double reduction_pass(double *a, int64_t nm, int64_t l, const double *d, double *e, waiting_update &w,
                                   double h) {
    if (w.pending == 0)
        return reduction_columns<W, false>(a, nm, l, d, e, nullptr, nullptr, h);
    w.pending = 0;
    return reduction_columns<W, true>(a, nm, l, d, e, w.pu, w.pq, h);
}

// TRED1 on the transposed block; w holds n doubles for the waiting u, the
// waiting q goes in e2(1 .. l-1), which the steps of those rows write later.
template <int W>
LANES_INLINE void tred1_lanes(int64_t nm, int64_t n, double *a_, double *d_, double *e_, double *e2_, double *w_) {
    const mat1t<true> a{a_, nm};
    const vec1 d{d_}, e{e_}, e2{e2_};
    waiting_update w;
    w.pu = w_;
    w.pq = e2_;
    for (int64_t i = 1; i <= n; ++i) {
        d(i) = a(n, i);
        a(n, i) = a(i, i);
    }
    for (int64_t i = n; i >= 1; --i) {
        const int64_t l = i - 1;
        double h = 0.0, scale = 0.0;
        if (l >= 1) {
            for (int64_t k = 1; k <= l; ++k)
                scale = scale + std::fabs(d(k));
            if (scale == 0.0) {
                take_waiting<W>(a_, nm, w);
                for (int64_t j = 1; j <= l; ++j) {
                    d(j) = a(l, j);
                    a(l, j) = a(i, j);
                    a(i, j) = 0.0;
                }
            }
        }
        if (l < 1 || scale == 0.0) {
            e(i) = 0.0;
            e2(i) = 0.0;
            continue;
        }
        for (int64_t k = 1; k <= l; ++k) {
            d(k) = d(k) / scale;
            h = h + d(k) * d(k);
        }
        e2(i) = scale * scale * h;
        double f = d(l);
        double g = -sign_of(std::sqrt(h), f);
        e(i) = scale * g;
        h = h - f * g;
        d(l) = f - g;
        if (l != 1) {
            for (int64_t j = 1; j <= l; ++j)
                e(j) = 0.0;
            f = reduction_pass<W>(a_, nm, l, d_, e_, w, h);
            h = f / (h + h);
            for (int64_t j = 1; j <= l; ++j)
                e(j) = e(j) - h * d(j);
            for (int64_t j = 1; j <= l; ++j)
                a(l, j) = a(l, j) - d(j) * e(l) - e(j) * d(l);
            for (int64_t j = 1; j < l; ++j) {
                w_[j - 1] = d(j);
                e2(j) = e(j);
            }
            w.pending = l - 1;
        } else {
            take_waiting<W>(a_, nm, w);
        }
        for (int64_t j = 1; j <= l; ++j) {
            f = d(j);
            d(j) = a(l, j);
            a(l, j) = a(i, j);
            a(i, j) = f * scale;
        }
    }
    take_waiting<W>(a_, nm, w);
}

// The accumulation steps of TRED2. Step i takes, for each column j < l,
// g(j) = the sum of u(k) z(k, j) over k < l in order, then z(k, j) =
// z(k, j) - g(j) d(k) for k < l (0-based, u the column i of z). The updates
// of a step wait for the next step's sums, which take them on their way:
// with Update, each element of columns j < l-1, rows k < l-1 first takes
// the former step's update (its g in g, its d in d) and then its part of
// the sum. The new sums go to g. W columns' sums go side by side on
// transposed blocks.
template <int W, bool Update>
LANES_INLINE void accumulation_columns(double *z, int64_t nm, int64_t l, const double *u, const double *d,
                                       double *g) {
    using vec = typename lanes<W>::vec;
    const int64_t rows = Update ? l - 1 : l, cols = Update ? l - 1 : l;
    int64_t j0 = 0;
    for (; j0 + W <= cols; j0 += W) {
        double *col[W];
        double f[W];
#pragma GCC unroll 8
        for (int c = 0; c < W; ++c) {
            col[c] = z + (j0 + c) * nm;
            f[c] = g[j0 + c];
        }
        vec chains = vec{};
        int64_t k = 0;
        for (; k + W <= rows; k += W) {
            vec x[W], dv;
            std::memcpy(&dv, d + k, sizeof dv);
#pragma GCC unroll 8
            for (int c = 0; c < W; ++c) {
                std::memcpy(&x[c], col[c] + k, sizeof x[c]);
                if constexpr (Update) {
                    x[c] = x[c] - f[c] * dv;
                    std::memcpy(col[c] + k, &x[c], sizeof x[c]);
                }
            }
            transpose_block<W>(x);
#pragma GCC unroll 8
            for (int t = 0; t < W; ++t)
                chains = chains + u[k + t] * x[t];
        }
        double s[W];
        std::memcpy(s, &chains, sizeof chains);
        for (; k < l; ++k)
#pragma GCC unroll 8
            for (int c = 0; c < W; ++c) {
                double x = col[c][k];
                if (Update && k < rows) {
                    x = x - f[c] * d[k];
                    col[c][k] = x;
                }
                s[c] = s[c] + u[k] * x;
            }
#pragma GCC unroll 8
        for (int c = 0; c < W; ++c)
            g[j0 + c] = s[c];
    }
    for (int64_t j = j0; j < l; ++j) {
        double *const x = z + j * nm;
        if (Update && j < cols)
            lanes_update<W, true>(x, d, g[j], rows);
        double s = 0.0;
        for (int64_t k = 0; k < l; ++k)
            s = s + u[k] * x[k];
        g[j] = s;
    }
}

// The waiting updates of the last accumulation step: `pending` columns
// and rows.
template <int W>
LANES_INLINE void take_waiting_accumulation(double *z, int64_t nm, int64_t pending, const double *d, const double *g) {
    for (int64_t j = 0; j < pending; ++j)
        lanes_update<W, true>(z + j * nm, d, g[j], pending);
}

// TRED2 on the transposed blocks; w holds n doubles for the waiting q (the
// waiting u is the column of z where the step keeps it), then for the
// accumulation's waiting g.
template <int W>
LANES_INLINE void tred2_lanes(int64_t nm, int64_t n, const double *a_, double *d_, double *e_, double *z_, double *w_) {
    const mat1t<true> z{z_, nm};
    const vec1 d{d_}, e{e_};
    const mat1t<true> a{const_cast<double *>(a_), nm};
    waiting_update w;
    w.pq = w_;
    for (int64_t i = 1; i <= n; ++i) {
        for (int64_t j = i; j <= n; ++j)
            z(j, i) = a(j, i);
        d(i) = a(n, i);
    }
    if (n != 1) {
        for (int64_t i = n; i >= 2; --i) {
            const int64_t l = i - 1;
            double h = 0.0, scale = 0.0;
            if (l >= 2)
                for (int64_t k = 1; k <= l; ++k)
                    scale = scale + std::fabs(d(k));
            if (l < 2 || scale == 0.0) {
                take_waiting<W>(z_, nm, w);
                e(i) = d(l);
                for (int64_t j = 1; j <= l; ++j) {
                    d(j) = z(l, j);
                    z(i, j) = 0.0;
                    z(j, i) = 0.0;
                }
                d(i) = h;
                continue;
            }
            for (int64_t k = 1; k <= l; ++k) {
                d(k) = d(k) / scale;
                h = h + d(k) * d(k);
            }
            double f = d(l);
            double g = -sign_of(std::sqrt(h), f);
            e(i) = scale * g;
            h = h - f * g;
            d(l) = f - g;
            for (int64_t j = 1; j <= l; ++j) {
                e(j) = 0.0;
                z(j, i) = d(j);
            }
            f = reduction_pass<W>(z_, nm, l, d_, e_, w, h);
            const double hh = f / (h + h);
            for (int64_t j = 1; j <= l; ++j)
                e(j) = e(j) - hh * d(j);
            for (int64_t j = 1; j <= l; ++j) {
                const double x = z(l, j) - d(j) * e(l) - e(j) * d(l);
                z(l, j) = x;
                d(j) = x;
                z(i, j) = 0.0;
            }
            for (int64_t j = 1; j < l; ++j)
                w_[j - 1] = e(j);
            w.pu = &z(1, i);
            w.pending = l - 1;
            d(i) = h;
        }
        take_waiting<W>(z_, nm, w);
        // The accumulation, each step's column updates waiting as above,
        // their g in w.
        int64_t pending = 0;
        for (int64_t i = 2; i <= n; ++i) {
            const int64_t l = i - 1;
            z(n, l) = z(l, l);
            z(l, l) = 1.0;
            const double h = d(i);
            if (h != 0.0) {
                if (pending != 0)
                    accumulation_columns<W, true>(z_, nm, l, &z(1, i), d_, w_);
                else
                    accumulation_columns<W, false>(z_, nm, l, &z(1, i), d_, w_);
                for (int64_t k = 1; k <= l; ++k)
                    d(k) = z(k, i) / h;
                pending = l;
            } else {
                take_waiting_accumulation<W>(z_, nm, pending, d_, w_);
                pending = 0;
            }
            for (int64_t k = 1; k <= l; ++k)
                z(k, i) = 0.0;
        }
        take_waiting_accumulation<W>(z_, nm, pending, d_, w_);
    }
    for (int64_t i = 1; i <= n; ++i) {
        d(i) = z(n, i);
        z(n, i) = 0.0;
    }
    z(n, n) = 1.0;
    e(1) = 0.0;
}

#define TRANSPOSED_KERNELS(W, TARGET)                                                                                \
    TARGET void tred1_##W(int64_t nm, int64_t n, double *a, double *d, double *e, double *e2, double *w) {         \
        tred1_lanes<W>(nm, n, a, d, e, e2, w);                                                                   \
    }                                                                                                            \
    TARGET void tred2_##W(int64_t nm, int64_t n, const double *a, double *d, double *e, double *z, double *w) {    \
        tred2_lanes<W>(nm, n, a, d, e, z, w);                                                                    \
    }                                                                                                            \
    TARGET void tql2_##W(int64_t nm, int64_t n, double *d, double *e, double *z, int64_t *ierr) {                  \
        tql2_steps<W, true>(nm, n, d, e, z, ierr);                                                               \
    }

TRANSPOSED_KERNELS(2, )
#if LANES_WIDE
TRANSPOSED_KERNELS(4, LANES_TARGET_4)
TRANSPOSED_KERNELS(8, LANES_TARGET_8)
#endif

int lanes_for(int lanes) { return std::min(lanes, widest_lanes()); }

}  // namespace

void symmetric_tridiag_transposed(int64_t nm, int64_t n, double *at, double *d, double *e, double *e2, double *work,
                                  int lanes) {
    lanes = lanes_for(lanes);
#if LANES_WIDE
    if (lanes >= 8)
        return tred1_8(nm, n, at, d, e, e2, work);
    if (lanes >= 4)
        return tred1_4(nm, n, at, d, e, e2, work);
#endif
    tred1_2(nm, n, at, d, e, e2, work);
}

void symmetric_tridiag_vectors_transposed(int64_t nm, int64_t n, const double *at, double *d, double *e, double *zt,
                                          double *work, int lanes) {
    lanes = lanes_for(lanes);
#if LANES_WIDE
    if (lanes >= 8)
        return tred2_8(nm, n, at, d, e, zt, work);
    if (lanes >= 4)
        return tred2_4(nm, n, at, d, e, zt, work);
#endif
    tred2_2(nm, n, at, d, e, zt, work);
}

void tridiag_ql_vectors_transposed(int64_t nm, int64_t n, double *d, double *e, double *zt, int64_t *ierr, int lanes) {
    lanes = lanes_for(lanes);
#if LANES_WIDE
    if (lanes >= 8)
        return tql2_8(nm, n, d, e, zt, ierr);
    if (lanes >= 4)
        return tql2_4(nm, n, d, e, zt, ierr);
#endif
    tql2_2(nm, n, d, e, zt, ierr);
}

namespace {

// The row updates of HTRIDI's step, kept for the next step's sums to make
// on their way (each row just before its sums read it): row j (0-based)
// becomes, for k <= j, ar(j, k) - f e(k) - g ar(i, k) + fi t2(k) +
// gi ai(i, k) and its imaginary part likewise, with f = ar(i, j), g = e(j),
// fi = -ai(i, j) and gi = -t2(j), from copies of row i and of e and t2 as
// the step left them.
struct hermitian_update {
    const double *ur = nullptr, *ui = nullptr, *e = nullptr, *t2 = nullptr;
    template <int W>
    LANES_INLINE void row(double *rr, double *ri, int64_t j) const {
        hermitian_row_lanes<W>(rr, ri, ur, ui, e, t2, ur[j], e[j], -ui[j], -t2[j], j + 1);
    }
};

// The sums of HTRIDI's step on the row ri + i ii (its first l elements), over
// the lower triangles of the row-major ar and ai (row r at r nm, elements 0
// .. r): chain j takes, in order, row j's elements k <= j, then column j's
// elements below it. g and gi receive the chains' real and imaginary parts.
// With wait, each row first takes the former step's update.
//
// Row r is chain r's first part, and gives each chain c < r its next term:
// so rows go in order, W at a time. The W rows' blocks of W columns give
// the column chains their terms as they lie (one chain a lane), and,
// transposed, their own chains theirs (one row a lane); their corner goes
// in scalar order.
template <int W>
LANES_INLINE void hermitian_sums(double *ar, double *ai, int64_t nm, int64_t l, const double *ri, const double *ii,
                                 double *g, double *gi, const hermitian_update *wait) {
    using vec = typename lanes<W>::vec;
    int64_t r0 = 0;
    for (; r0 + W <= l; r0 += W) {
        if (wait != nullptr)
            for (int64_t r = r0; r < r0 + W; ++r)
                wait->row<W>(ar + r * nm, ai + r * nm, r);
        vec p = vec{}, pi = vec{};
        for (int64_t c0 = 0; c0 < r0; c0 += W) {
            vec x[W], y[W], s, si;
#pragma GCC unroll 8
            for (int t = 0; t < W; ++t) {
                std::memcpy(&x[t], ar + (r0 + t) * nm + c0, sizeof x[t]);
                std::memcpy(&y[t], ai + (r0 + t) * nm + c0, sizeof y[t]);
            }
            std::memcpy(&s, g + c0, sizeof s);
            std::memcpy(&si, gi + c0, sizeof si);
#pragma GCC unroll 8
            for (int t = 0; t < W; ++t) {
                const double a = ri[r0 + t], b = ii[r0 + t];
                s = s + x[t] * a - y[t] * b;
                si = si - x[t] * b - y[t] * a;
            }
            std::memcpy(g + c0, &s, sizeof s);
            std::memcpy(gi + c0, &si, sizeof si);
            transpose_block<W>(x);
            transpose_block<W>(y);
#pragma GCC unroll 8
            for (int t = 0; t < W; ++t) {
                const double a = ri[c0 + t], b = ii[c0 + t];
                p = p + x[t] * a + y[t] * b;
                pi = pi - x[t] * b + y[t] * a;
            }
        }
        double pr[W], pq[W];
        std::memcpy(pr, &p, sizeof pr);
        std::memcpy(pq, &pi, sizeof pq);
        for (int t = 0; t < W; ++t) {
            const int64_t r = r0 + t;
            const double *const xr = ar + r * nm, *const xi = ai + r * nm;
            double s = pr[t], si = pq[t];
            for (int64_t k = r0; k <= r; ++k) {
                s = s + xr[k] * ri[k] + xi[k] * ii[k];
                si = si - xr[k] * ii[k] + xi[k] * ri[k];
            }
            g[r] = s;
            gi[r] = si;
            const double a = ri[r], b = ii[r];
            for (int64_t c = r0; c < r; ++c) {
                g[c] = g[c] + xr[c] * a - xi[c] * b;
                gi[c] = gi[c] - xr[c] * b - xi[c] * a;
            }
        }
    }
    for (int64_t r = r0; r < l; ++r) {
        if (wait != nullptr)
            wait->row<W>(ar + r * nm, ai + r * nm, r);
        const double *const xr = ar + r * nm, *const xi = ai + r * nm;
        double s = 0.0, si = 0.0;
        for (int64_t k = 0; k <= r; ++k) {
            s = s + xr[k] * ri[k] + xi[k] * ii[k];
            si = si - xr[k] * ii[k] + xi[k] * ri[k];
        }
        g[r] = s;
        gi[r] = si;
        const double a = ri[r], b = ii[r];
        int64_t c = 0;
        for (; c + W <= r; c += W) {
            vec u, v, s2, si2;
            std::memcpy(&u, xr + c, sizeof u);
            std::memcpy(&v, xi + c, sizeof v);
            std::memcpy(&s2, g + c, sizeof s2);
            std::memcpy(&si2, gi + c, sizeof si2);
            s2 = s2 + u * a - v * b;
            si2 = si2 - u * b - v * a;
            std::memcpy(g + c, &s2, sizeof s2);
            std::memcpy(gi + c, &si2, sizeof si2);
        }
        for (; c < r; ++c) {
            g[c] = g[c] + xr[c] * a - xi[c] * b;
            gi[c] = gi[c] - xr[c] * b - xi[c] * a;
        }
    }
}

// The waiting row updates of HTRIDI's last step, rows 0 .. pending-1.
template <int W>
LANES_INLINE void take_waiting_rows(double *ar, double *ai, int64_t nm, const hermitian_update &wait,
                                    int64_t &pending) {
    for (int64_t r = 0; r < pending; ++r)
        wait.row<W>(ar + r * nm, ai + r * nm, r);
    pending = 0;
}

// HTRIDI, the sums and the row updates W elements at a time, each step's
// row updates (but that of the next step's row) made by the next step's
// sums. work holds 5n doubles: t2, then the waiting updates' copies of row
// i, e and t2 (without it, the plain loops).
template <int W>
LANES_INLINE void htridi_lanes(int64_t nm, int64_t n, double *ar_, double *ai_, double *d_, double *e_, double *e2_,
                               double *tau_, double *work) {
    const mat1 ar{ar_, nm}, ai{ai_, nm};
    const vec1 d{d_}, e{e_}, e2{e2_};
    auto tau = [&](int r, int64_t k) -> double & { return tau_[2 * (k - 1) + (r - 1)]; };
    double *const t2 = work, *const kept = work != nullptr ? work + n : nullptr;
    const hermitian_update wait =
        kept != nullptr ? hermitian_update{kept, kept + n, kept + 2 * n, kept + 3 * n} : hermitian_update{};
    int64_t pending = 0;
    tau(1, n) = 1.0;
    tau(2, n) = 0.0;
    // The reduction reads the imaginary parts of the diagonal of the rows
    // still to come; a Hermitian matrix's are zero, so the input's are
    // replaced by zeros and never read.
    for (int64_t i = 1; i <= n; ++i) {
        d(i) = ar(i, i);
        ai(i, i) = 0.0;
    }
    for (int64_t i = n; i >= 1; --i) {
        const int64_t l = i - 1;
        double h = 0.0, scale = 0.0;
        if (l >= 1) {
            for (int64_t k = 1; k <= l; ++k)
                scale = scale + std::fabs(ar(i, k)) + std::fabs(ai(i, k));
            if (scale == 0.0) {
                tau(1, l) = 1.0;
                tau(2, l) = 0.0;
            }
        }
        if (l < 1 || scale == 0.0) {
            take_waiting_rows<W>(ar_, ai_, nm, wait, pending);
            e(i) = 0.0;
            e2(i) = 0.0;
        } else {
            for (int64_t k = 1; k <= l; ++k) {
                ar(i, k) = ar(i, k) / scale;
                ai(i, k) = ai(i, k) / scale;
                h = h + ar(i, k) * ar(i, k) + ai(i, k) * ai(i, k);
            }
            e2(i) = scale * scale * h;
            double g = std::sqrt(h);
            e(i) = scale * g;
            double f = std::sqrt(ai(i, l) * ai(i, l) + ar(i, l) * ar(i, l));
            double si;
            bool reduce = true;
            if (f != 0.0) {
                tau(1, l) = (ai(i, l) * tau(2, i) - ar(i, l) * tau(1, i)) / f;
                si = (ar(i, l) * tau(2, i) + ai(i, l) * tau(1, i)) / f;
                h = h + f * g;
                g = 1.0 + g / f;
                ar(i, l) = g * ar(i, l);
                ai(i, l) = g * ai(i, l);
                reduce = l != 1;
            } else {
                tau(1, l) = -tau(1, i);
                si = tau(2, i);
                ar(i, l) = g;
            }
            if (!reduce)
                take_waiting_rows<W>(ar_, ai_, nm, wait, pending);
            if (reduce) {
                f = 0.0;
                if (t2 != nullptr) {
                    hermitian_sums<W>(ar_, ai_, nm, l, &ar(i, 1), &ai(i, 1), e_, t2, pending != 0 ? &wait : nullptr);
                    pending = 0;
                    for (int64_t j = 1; j <= l; ++j) {
                        e(j) = e(j) / h;
                        tau(2, j) = t2[j - 1] / h;
                        f = f + e(j) * ar(i, j) - tau(2, j) * ai(i, j);
                    }
                } else {
                    for (int64_t j = 1; j <= l; ++j) {
                        g = 0.0;
                        double gi = 0.0;
                        for (int64_t k = 1; k <= j; ++k) {
                            g = g + ar(j, k) * ar(i, k) + ai(j, k) * ai(i, k);
                            gi = gi - ar(j, k) * ai(i, k) + ai(j, k) * ar(i, k);
                        }
                        for (int64_t k = j + 1; k <= l; ++k) {
                            g = g + ar(k, j) * ar(i, k) - ai(k, j) * ai(i, k);
                            gi = gi - ar(k, j) * ai(i, k) - ai(k, j) * ar(i, k);
                        }
                        e(j) = g / h;
                        tau(2, j) = gi / h;
                        f = f + e(j) * ar(i, j) - tau(2, j) * ai(i, j);
                    }
                }
                const double hh = f / (h + h);
                for (int64_t j = 1; j <= l; ++j) {
                    f = ar(i, j);
                    g = e(j) - hh * f;
                    e(j) = g;
                    const double fi = -ai(i, j);
                    const double gi = tau(2, j) - hh * fi;
                    tau(2, j) = -gi;
                    if (t2 != nullptr) {
                        // tau's second parts, contiguous for the vector
                        // rows; the rows wait.
                        t2[j - 1] = -gi;
                        continue;
                    }
                    for (int64_t k = 1; k <= j; ++k) {
                        ar(j, k) = ar(j, k) - f * e(k) - g * ar(i, k) + fi * tau(2, k) + gi * ai(i, k);
                        ai(j, k) = ai(j, k) - f * tau(2, k) - g * ai(i, k) - fi * e(k) - gi * ar(i, k);
                    }
                }
                if (t2 != nullptr) {
                    // Row l, the next step's row, now; the others in the
                    // next step's sums.
                    std::memcpy(kept, &ar(i, 1), size_t(l) * sizeof(double));
                    std::memcpy(kept + n, &ai(i, 1), size_t(l) * sizeof(double));
                    std::memcpy(kept + 2 * n, e_, size_t(l) * sizeof(double));
                    std::memcpy(kept + 3 * n, t2, size_t(l) * sizeof(double));
                    wait.row<W>(&ar(l, 1), &ai(l, 1), l - 1);
                    pending = l - 1;
                }
            }
            for (int64_t k = 1; k <= l; ++k) {
                ar(i, k) = scale * ar(i, k);
                ai(i, k) = scale * ai(i, k);
            }
            tau(2, l) = -si;
        }
        const double hh = d(i);
        d(i) = ar(i, i);
        ar(i, i) = hh;
        ai(i, i) = scale * std::sqrt(h);
    }
    take_waiting_rows<W>(ar_, ai_, nm, wait, pending);
}

#define HERMITIAN_KERNELS(W, TARGET)                                                                                 \
    TARGET void htridi_##W(int64_t nm, int64_t n, double *ar, double *ai, double *d, double *e, double *e2,       \
                           double *tau, double *work) {                                                          \
        htridi_lanes<W>(nm, n, ar, ai, d, e, e2, tau, work);                                                     \
    }

HERMITIAN_KERNELS(2, )
#if LANES_WIDE
HERMITIAN_KERNELS(4, LANES_TARGET_4)
HERMITIAN_KERNELS(8, LANES_TARGET_8)
#endif

}  // namespace

void hermitian_tridiag_lanes(int64_t nm, int64_t n, double *ar, double *ai, double *d, double *e, double *e2,
                             double *tau, int lanes) {
    // Without the work rows, the plain loops.
    const pack_buffer work{5 * uint64_t(n)};
    lanes = lanes_for(lanes);
#if LANES_WIDE
    if (lanes >= 8)
        return htridi_8(nm, n, ar, ai, d, e, e2, tau, work.data());
    if (lanes >= 4)
        return htridi_4(nm, n, ar, ai, d, e, e2, tau, work.data());
#endif
    htridi_2(nm, n, ar, ai, d, e, e2, tau, work.data());
}

void hermitian_tridiag(int64_t nm, int64_t n, double *ar, double *ai, double *d, double *e, double *e2,
                       double *tau) {
    hermitian_tridiag_lanes(nm, n, ar, ai, d, e, e2, tau, widest_lanes());
}

void hermitian_tridiag_back_transform(int64_t nm, int64_t n, const double *ar_, const double *ai_,
                                      const double *tau_, int64_t m, double *zr_, double *zi_) {
    if (m == 0)
        return;
    const mat1 zr{zr_, nm}, zi{zi_, nm};
    auto ar = [&](int64_t i, int64_t j) { return ar_[(i - 1) * nm + (j - 1)]; };
    auto ai = [&](int64_t i, int64_t j) { return ai_[(i - 1) * nm + (j - 1)]; };
    auto tau = [&](int r, int64_t k) { return tau_[2 * (k - 1) + (r - 1)]; };
    for (int64_t k = 1; k <= n; ++k)
        for (int64_t j = 1; j <= m; ++j) {
            zi(k, j) = -zr(k, j) * tau(2, k);
            zr(k, j) = zr(k, j) * tau(1, k);
        }
    for (int64_t i = 2; i <= n; ++i) {
        const int64_t l = i - 1;
        const double h = ai(i, i);
        if (h == 0.0)
            continue;
        const int64_t first = back_transform_columns(nm, l, m, &ar_[(i - 1) * nm], &ai_[(i - 1) * nm], h, zr_, zi_);
        for (int64_t j = first + 1; j <= m; ++j) {
            double s = 0.0, si = 0.0;
            for (int64_t k = 1; k <= l; ++k) {
                s = s + ar(i, k) * zr(k, j) - ai(i, k) * zi(k, j);
                si = si + ar(i, k) * zi(k, j) + ai(i, k) * zr(k, j);
            }
            // Two divisions, not one by h², against underflow.
            s = (s / h) / h;
            si = (si / h) / h;
            for (int64_t k = 1; k <= l; ++k) {
                zr(k, j) = zr(k, j) - s * ar(i, k) - si * ai(i, k);
                zi(k, j) = zi(k, j) - si * ar(i, k) + s * ai(i, k);
            }
        }
    }
}

void symmetric_tridiag(int64_t nm, int64_t n, double *a, double *d, double *e, double *e2) {
    tred1(nm, n, a, d, e, e2);
}
void symmetric_tridiag_vectors(int64_t nm, int64_t n, const double *a, double *d, double *e, double *z) {
    tred2(nm, n, a, d, e, z);
}
void tridiag_ql_vectors(int64_t nm, int64_t n, double *d, double *e, double *z, int64_t *ierr) {
    tql2_steps<1, false>(nm, n, d, e, z, ierr);
}

// The symmetric and Hermitian eigen kernels: EISPACK's TRED1, TRED2,
// TQLRAT, TQL2, HTRIDI and HTRIBK in their later form, kept 1-based on the
// engine's row-major storage (element (i, j) at (i-1) nm + (j-1)), every
// element's operations in the published order.
#include <algorithm>
#include <cmath>
#include <cstring>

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

struct column_steps {
    void (*rank2)(double *a, const double *e, const double *d, double f, double g, int64_t count);
    void (*add_scaled)(double *y, const double *x, double f, int64_t count);
    void (*sub_scaled)(double *y, const double *x, double g, int64_t count);
    void (*rotate)(double *x, double *y, double c, double s, int64_t count);
};

#define COLUMN_STEPS(W, TARGET)                                                                                    \
    TARGET void rank2_##W(double *a, const double *e, const double *d, double f, double g, int64_t count) {      \
        rank2_lanes<W>(a, e, d, f, g, count);                                                                    \
    }                                                                                                            \
    TARGET void add_scaled_##W(double *y, const double *x, double f, int64_t count) {                            \
        lanes_update<W>(y, x, f, count);                                                                     \
    }                                                                                                            \
    TARGET void sub_scaled_##W(double *y, const double *x, double g, int64_t count) {                            \
        lanes_update<W, true>(y, x, g, count);                                                                     \
    }                                                                                                            \
    TARGET void rotate_##W(double *x, double *y, double c, double s, int64_t count) {                            \
        rotate_lanes<W>(x, y, c, s, count);                                                                      \
    }                                                                                                            \
    constexpr column_steps steps_##W{rank2_##W, add_scaled_##W, sub_scaled_##W, rotate_##W};

COLUMN_STEPS(2, )
#if LANES_WIDE
COLUMN_STEPS(4, LANES_TARGET_4)
COLUMN_STEPS(8, LANES_TARGET_8)
#endif

const column_steps &columns() {
#if LANES_WIDE
    static const column_steps &chosen = widest_lanes() >= 8 ? steps_8 : widest_lanes() >= 4 ? steps_4 : steps_2;
    return chosen;
#else
    return steps_2;
#endif
}

// Chains of sums kept apart, CHAINS at a time, so that the processor
// overlaps them: chain c adds col[c][k] * v[k] for k in [from, to), in
// order of k.
constexpr int CHAINS = 8;

inline void sum_chains(double *g, const double *const *col, const double *v, int64_t from, int64_t to) {
    for (int64_t k = from; k < to; ++k) {
        const double x = v[k];
#pragma GCC unroll 8
        for (int c = 0; c < CHAINS; ++c)
            g[c] = g[c] + col[c][k] * x;
    }
}

// The same with v's element first in each product.
inline void sum_chains_first(double *g, const double *v, const double *const *col, int64_t from, int64_t to) {
    for (int64_t k = from; k < to; ++k) {
        const double x = v[k];
#pragma GCC unroll 8
        for (int c = 0; c < CHAINS; ++c)
            g[c] = g[c] + x * col[c][k];
    }
}

// One step of the reductions on the transposed block m (a or z): e(j) =
// e(j) + m(j, j) f + sum over k of m(k, j) d(k), with each column's update
// e(k) = e(k) + m(k, j) f, f = d(j), for j = 1 .. l. Column j's update
// touches only e(k), k > j, and its sum reads e(j) once at its start: the
// updates of a group of columns go first, in column order, then the
// group's sums side by side.
template <class M, class V>
void reduction_sums(const M &m, const V &d, const V &e, int64_t l) {
    for (int64_t j0 = 1; j0 <= l; j0 += CHAINS) {
        const int64_t j1 = std::min<int64_t>(j0 + CHAINS - 1, l);
        for (int64_t j = j0; j <= j1; ++j)
            columns().add_scaled(&e(j + 1), &m(j + 1, j), d(j), l - j);
        double g[CHAINS] = {};
        const double *col[CHAINS];
        for (int64_t j = j0; j <= j1; ++j) {
            double &s = g[j - j0];
            s = e(j) + m(j, j) * d(j);
            for (int64_t k = j + 1; k <= j1; ++k)
                s = s + m(k, j) * d(k);
            col[j - j0] = &m(1, j);
        }
        if (j1 - j0 + 1 == CHAINS) {
            sum_chains(g, col, &d(1), j1, l);
        } else {
            for (int64_t j = j0; j <= j1; ++j)
                for (int64_t k = j1 + 1; k <= l; ++k)
                    g[j - j0] = g[j - j0] + m(k, j) * d(k);
        }
        for (int64_t j = j0; j <= j1; ++j)
            e(j) = g[j - j0];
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

void hermitian_row_2(double *rr, double *ri, const double *ari, const double *aii, const double *e, const double *t2,
                     double f, double g, double fi, double gi, int64_t count) {
    hermitian_row_lanes<2>(rr, ri, ari, aii, e, t2, f, g, fi, gi, count);
}
#if LANES_WIDE
LANES_TARGET_4 void hermitian_row_4(double *rr, double *ri, const double *ari, const double *aii, const double *e,
                                    const double *t2, double f, double g, double fi, double gi, int64_t count) {
    hermitian_row_lanes<4>(rr, ri, ari, aii, e, t2, f, g, fi, gi, count);
}
LANES_TARGET_8 void hermitian_row_8(double *rr, double *ri, const double *ari, const double *aii, const double *e,
                                    const double *t2, double f, double g, double fi, double gi, int64_t count) {
    hermitian_row_lanes<8>(rr, ri, ari, aii, e, t2, f, g, fi, gi, count);
}
#endif

using hermitian_row_fn = void (*)(double *, double *, const double *, const double *, const double *, const double *,
                                  double, double, double, double, int64_t);

hermitian_row_fn hermitian_row() {
#if LANES_WIDE
    if (widest_lanes() >= 8)
        return hermitian_row_8;
    if (widest_lanes() >= 4)
        return hermitian_row_4;
#endif
    return hermitian_row_2;
}

}  // namespace

namespace {

template <bool T>
void tred1(int64_t nm, int64_t n, double *a_, double *d_, double *e_, double *e2_) {
    const mat1t<T> a{a_, nm};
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
            if constexpr (T) {
                reduction_sums(a, d, e, l);
            } else {
                for (int64_t j = 1; j <= l; ++j) {
                    f = d(j);
                    g = e(j) + a(j, j) * f;
                    for (int64_t k = j + 1; k <= l; ++k) {
                        g = g + a(k, j) * d(k);
                        e(k) = e(k) + a(k, j) * f;
                    }
                    e(j) = g;
                }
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
                if constexpr (T)
                    columns().rank2(&a(j, j), &e(j), &d(j), f, g, l - j + 1);
                else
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

template <bool T>
void tred2(int64_t nm, int64_t n, const double *a_, double *d_, double *e_, double *z_) {
    const mat1t<T> z{z_, nm};
    const vec1 d{d_}, e{e_};
    const mat1t<T> a{const_cast<double *>(a_), nm};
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
            if constexpr (T) {
                for (int64_t j = 1; j <= l; ++j)
                    z(j, i) = d(j);
                reduction_sums(z, d, e, l);
            } else {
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
                if constexpr (T)
                    columns().rank2(&z(j, j), &e(j), &d(j), f, g, l - j + 1);
                else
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
                if constexpr (T) {
                    // Column j's sum reads column j before its own update
                    // and no other column's: a group's sums side by side,
                    // then their updates.
                    for (int64_t j0 = 1; j0 <= l; j0 += CHAINS) {
                        const int64_t j1 = std::min<int64_t>(j0 + CHAINS - 1, l);
                        double g[CHAINS] = {};
                        if (j1 - j0 + 1 == CHAINS) {
                            const double *col[CHAINS];
                            for (int c = 0; c < CHAINS; ++c)
                                col[c] = &z(1, j0 + c);
                            sum_chains_first(g, &z(1, i), col, 0, l);
                        } else {
                            for (int64_t j = j0; j <= j1; ++j)
                                for (int64_t k = 1; k <= l; ++k)
                                    g[j - j0] = g[j - j0] + z(k, i) * z(k, j);
                        }
                        for (int64_t j = j0; j <= j1; ++j)
                            columns().sub_scaled(&z(1, j), &d(1), g[j - j0], l);
                    }
                } else {
                    for (int64_t j = 1; j <= l; ++j) {
                        double g = 0.0;
                        for (int64_t k = 1; k <= l; ++k)
                            g = g + z(k, i) * z(k, j);
                        for (int64_t k = 1; k <= l; ++k)
                            z(k, j) = z(k, j) - g * d(k);
                    }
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

template <bool T>
void tql2(int64_t nm, int64_t n, double *d_, double *e_, double *z_, int64_t *ierr) {
    const vec1 d{d_}, e{e_};
    const mat1t<T> z{z_, nm};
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
                    if constexpr (T) {
                        columns().rotate(&z(1, i), &z(1, i + 1), c, s, n);
                    } else {
                        for (int64_t k = 1; k <= n; ++k) {
                            h = z(k, i + 1);
                            z(k, i + 1) = s * z(k, i) + c * h;
                            z(k, i) = c * z(k, i) - s * h;
                        }
                    }
                }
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

}  // namespace

void hermitian_tridiag(int64_t nm, int64_t n, double *ar_, double *ai_, double *d_, double *e_, double *e2_,
                       double *tau_) {
    const mat1 ar{ar_, nm}, ai{ai_, nm};
    const vec1 d{d_}, e{e_}, e2{e2_};
    auto tau = [&](int r, int64_t k) -> double & { return tau_[2 * (k - 1) + (r - 1)]; };
    // Without the work row, the plain loops.
    const pack_buffer work{uint64_t(n)};
    const hermitian_row_fn row = hermitian_row();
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
            if (reduce) {
                f = 0.0;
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
                const double hh = f / (h + h);
                // tau's second parts, which the rows read as they change,
                // kept contiguous beside tau for the vector rows.
                double *const t2 = work.data();
                for (int64_t j = 1; j <= l; ++j) {
                    f = ar(i, j);
                    g = e(j) - hh * f;
                    e(j) = g;
                    const double fi = -ai(i, j);
                    const double gi = tau(2, j) - hh * fi;
                    tau(2, j) = -gi;
                    if (t2 != nullptr) {
                        t2[j - 1] = -gi;
                        row(&ar(j, 1), &ai(j, 1), &ar(i, 1), &ai(i, 1), &e(1), t2, f, g, fi, gi, j);
                        continue;
                    }
                    for (int64_t k = 1; k <= j; ++k) {
                        ar(j, k) = ar(j, k) - f * e(k) - g * ar(i, k) + fi * tau(2, k) + gi * ai(i, k);
                        ai(j, k) = ai(j, k) - f * tau(2, k) - g * ai(i, k) - fi * e(k) - gi * ar(i, k);
                    }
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
    tred1<false>(nm, n, a, d, e, e2);
}
void symmetric_tridiag_vectors(int64_t nm, int64_t n, const double *a, double *d, double *e, double *z) {
    tred2<false>(nm, n, a, d, e, z);
}
void tridiag_ql_vectors(int64_t nm, int64_t n, double *d, double *e, double *z, int64_t *ierr) {
    tql2<false>(nm, n, d, e, z, ierr);
}

void symmetric_tridiag_transposed(int64_t nm, int64_t n, double *at, double *d, double *e, double *e2) {
    tred1<true>(nm, n, at, d, e, e2);
}
void symmetric_tridiag_vectors_transposed(int64_t nm, int64_t n, const double *at, double *d, double *e,
                                          double *zt) {
    tred2<true>(nm, n, at, d, e, zt);
}
void tridiag_ql_vectors_transposed(int64_t nm, int64_t n, double *d, double *e, double *zt, int64_t *ierr) {
    tql2<true>(nm, n, d, e, zt, ierr);
}

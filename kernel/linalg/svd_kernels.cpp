// The own singular value decompositions: LINPACK's DSVDC on column-major
// storage and ZSVDC on the engine's split row-major complex layout, with
// the plane rotations and the complex norm they use. Each main loop counts
// every pass, not only QR steps, against its limit, so that input whose
// NaNs keep selecting the deflation case still ends. Given scratch, both
// run as vector passes (svd_lanes.cpp) with the rotations of the QR
// iteration logged and applied in blocks; without it, as the plain loops.
// Either way every element takes the same operations in the same order.
#include <algorithm>
#include <cmath>

#include "kernel/linalg/lanes.h"
#include "kernel/linalg/linalg.h"
#include "kernel/linalg/svd_internal.h"

namespace {

// Passes of the main loop allowed between two converged singular values.
constexpr int SVD_MAX_PASSES = 100;

inline double sign_of(double x, double y) { return y < 0.0 ? -std::fabs(x) : std::fabs(x); }

// The QR step's shift from the trailing 2x2 block's b and c: the root of
// x^2 + 2bx - c = 0 nearer zero, 0 when both are zero.
inline double qr_shift(double b, double c) {
    double shift = 0.0;
    if (!(b == 0.0 && c == 0.0)) {
        shift = std::sqrt(b * b + c);
        if (b < 0.0)
            shift = -shift;
        shift = c / (b + shift);
    }
    return shift;
}

// One pass's look at the bidiagonal s(1..m), e(1..m-1), in magnitudes
// given by s_mag and e_mag (one-based). A negligible e(l) is set to zero
// by zero_e and splits the matrix at l; then the pass's case: 4, s(m)
// has converged; 3, a QR step on l..m; 1, s(m) is negligible; 2, s(ls) is
// negligible (set to zero by zero_s) and the block starts there. l comes
// back as the first index of the block the case works on.
template <class SMag, class EMag, class ZeroS, class ZeroE>
int svd_split(int64_t m, int64_t &l, SMag s_mag, EMag e_mag, ZeroS zero_s, ZeroE zero_e) {
    l = m - 1;
    for (; l >= 1; --l) {
        const double test = s_mag(l) + s_mag(l + 1);
        const double ztest = test + e_mag(l);
        if (ztest == test) {
            zero_e(l);
            break;
        }
    }
    if (l < 0)
        l = 0;
    int kase;
    if (l == m - 1) {
        kase = 4;
    } else {
        int64_t ls = m;
        for (; ls > l; --ls) {
            double test = 0.0;
            if (ls != m)
                test = test + e_mag(ls);
            if (ls != l + 1)
                test = test + e_mag(ls - 1);
            const double ztest = test + s_mag(ls);
            if (ztest == test) {
                zero_s(ls);
                break;
            }
        }
        if (ls == l) {
            kase = 3;
        } else if (ls == m) {
            kase = 1;
        } else {
            kase = 2;
            l = ls;
        }
    }
    l = l + 1;
    return kase;
}

// DROTG, inlined where the QR iteration calls it in its inner loop.
inline void rotation_of(double &a, double &b, double &c, double &s) {
    const double roe = std::fabs(a) > std::fabs(b) ? a : b;
    const double scale = std::fabs(a) + std::fabs(b);
    double r = 0.0, z = 1.0;
    if (scale == 0.0) {
        c = 1.0;
        s = 0.0;
    } else {
        const double as = a / scale, bs = b / scale;
        r = scale * std::sqrt(as * as + bs * bs);
        if (!(roe > 0.0))
            r = -r;
        c = a / r;
        s = b / r;
        if (std::fabs(a) > std::fabs(b))
            z = s;
        else
            z = c != 0.0 ? 1.0 / c : 1.0;
    }
    a = r;
    b = z;
}

}  // namespace

void givens_construct(double *a, double *b, double *c, double *s) { rotation_of(*a, *b, *c, *s); }

void givens_apply(int64_t n, double *x, int64_t incx, double *y, int64_t incy, double c, double s) {
    if (n < 1)
        return;
    int64_t ix = incx < 0 ? (1 - n) * incx : 0, iy = incy < 0 ? (1 - n) * incy : 0;
    for (int64_t i = 0; i < n; ++i, ix += incx, iy += incy) {
        const double t = c * x[ix] + s * y[iy];
        y[iy] = c * y[iy] - s * x[ix];
        x[ix] = t;
    }
}

void vector_swap(int64_t n, double *x, int64_t incx, double *y, int64_t incy) {
    if (n < 1)
        return;
    int64_t ix = incx < 0 ? (1 - n) * incx : 0, iy = incy < 0 ? (1 - n) * incy : 0;
    for (int64_t i = 0; i < n; ++i, ix += incx, iy += incy)
        std::swap(x[ix], y[iy]);
}

void givens_apply_split(int64_t n, double *x, int64_t incx, int64_t xim, double *y, int64_t incy, int64_t yim,
                        double c, double s) {
    for (int64_t i = 0; i < n; ++i) {
        double *xr = x + i * incx, *yr = y + i * incy;
        double *xi = xr + xim, *yi = yr + yim;
        const double tr = c * *xr + s * *yr;
        *yr = c * *yr - s * *xr;
        *xr = tr;
        const double ti = c * *xi + s * *yi;
        *yi = c * *yi - s * *xi;
        *xi = ti;
    }
}

double norm2_split(int64_t n, const double *x, int64_t inc, int64_t im) {
    if (n < 1)
        return 0.0;
    constexpr double CUTLO = 1.0010415476e-146, CUTHI = 1.340780793e154;
    const double hitest = CUTHI / double(2 * n);
    // Phase 1: nothing but zeros so far; 2: small values, scaled by xmax;
    // 3: mid-range, unscaled; 4: large values, scaled by xmax.
    int phase = 1;
    double sum = 0.0, xmax = 0.0;
    for (int64_t k = 0; k < 2 * n; ++k) {
        const double absx = std::fabs(x[(k / 2) * inc + (k % 2 ? im : 0)]);
        if (phase == 1) {
            if (absx == 0.0)
                continue;
            if (absx > CUTLO) {
                phase = 3;
            } else {
                phase = 2;
                xmax = absx;
                const double t = absx / xmax;
                sum = sum + t * t;
                continue;
            }
        } else if (phase == 2 && absx > CUTLO) {
            sum = (sum * xmax) * xmax;
            phase = 3;
        }
        if (phase == 3) {
            if (absx < hitest) {
                sum = sum + absx * absx;
                continue;
            }
            phase = 4;
            sum = (sum / absx) / absx;
            xmax = absx;
            const double t = absx / xmax;
            sum = sum + t * t;
            continue;
        }
        // Phases 2 and 4.
        if (absx > xmax) {
            const double t = xmax / absx;
            sum = 1.0 + sum * (t * t);
            xmax = absx;
        } else {
            const double t = absx / xmax;
            sum = sum + t * t;
        }
    }
    const double r = std::sqrt(sum);
    return phase == 2 || phase == 4 ? r * xmax : r;
}

namespace {

// 1-based views of the column-major arrays.
struct cm {
    double *p;
    int64_t ld;
    double &operator()(int64_t i, int64_t j) const { return p[(i - 1) + (j - 1) * ld]; }
};
struct v1 {
    double *p;
    double &operator()(int64_t i) const { return p[i - 1]; }
};

// The sizes every part of the real kernel derives from n, p and job.
struct real_shape {
    int64_t n, p, ncu, nct, nrt, lu;
    bool wantu, wantv;
    real_shape(int64_t n_, int64_t p_, int32_t job) : n(n_), p(p_) {
        const int32_t jobu = (job % 100) / 10;
        ncu = jobu > 1 ? std::min(n, p) : n;
        wantu = jobu != 0;
        wantv = job % 10 != 0;
        nct = std::min(n - 1, p);
        nrt = std::max<int64_t>(0, std::min(p - 2, n));
        lu = std::max(nct, nrt);
    }
};

// Where the scratch of the lane path keeps what: the multipliers of a
// bidiagonalisation step (and for the complex kernel copies of two
// columns), flags of the active reflections, the panel that builds u and v
// (and the complex kernel's copies of two reflections), a log of column
// operations for each of u and v, and for the complex kernel a panel of
// rows to replay them on.
struct scratch_layout {
    int64_t t = 0, coef = 0, columns = 0, active = 0, panel = 0, hbuf = 0, logs = 0, rows_panel = 0, words = 0;
    int64_t max_pairs = 0, max_segments = 0;
    scratch_layout(int64_t n, int64_t p, int32_t job, bool complex) {
        const real_shape sh(n, p, job);
        const int64_t q = std::max(n, p), c = complex ? 2 : 1;
        const bool vectors = sh.wantu || sh.wantv;
        coef = t + c * p;
        columns = coef + c * p;
        active = columns + (complex ? 4 * n : 0);
        panel = active + (q + 7) / 8;
        hbuf = panel + (vectors ? q * SVD_PANEL_WIDTH : 0);
        logs = hbuf + (vectors && complex ? 4 * q : 0);
        if (sh.wantu || sh.wantv) {
            // Room for one pass of the main loop at the least; more makes
            // fewer passes over u and v.
            max_pairs = std::max(4 * (q + 2), std::min<int64_t>(1 << 16, 64 * q));
            max_segments = max_pairs / 4 + 2 * (q + 2);
        }
        rows_panel = logs + 2 * (2 * max_pairs + 7 * max_segments);
        words = rows_panel + (complex && (sh.wantu || sh.wantv) ? q * SVD_SPLIT_PANEL_ROWS : 0);
    }
    void place(svd_column_log *log, double *scratch) const {
        double *at = scratch + logs;
        for (int w = 0; w < 2; ++w) {
            log[w].max_pairs = max_pairs;
            log[w].max_segments = max_segments;
            log[w].pairs = at;
            log[w].segments = reinterpret_cast<int64_t *>(at + 2 * max_pairs);
            log[w].plan = log[w].segments + 4 * max_segments;
            at += 2 * max_pairs + 7 * max_segments;
        }
    }
};

// The column operations of the QR iteration on u (0) and v (1), made at
// once as the published loops make them.
struct direct_columns {
    cm u, v;
    int64_t n, p;
    void reserve(int64_t) {}
    void open(int, int64_t, int64_t, int64_t) {}
    void rotate(int w, int64_t a, int64_t b, double c, double s) {
        if (w == 0)
            givens_apply(n, &u(1, a), 1, &u(1, b), 1, c, s);
        else
            givens_apply(p, &v(1, a), 1, &v(1, b), 1, c, s);
    }
    void negate(int, int64_t a) { vector_scale(p, -1.0, &v(1, a), 1); }
    void swap(int w, int64_t a, int64_t b) {
        if (w == 0)
            vector_swap(n, &u(1, a), 1, &u(1, b), 1);
        else
            vector_swap(p, &v(1, a), 1, &v(1, b), 1);
    }
    void finish() {}
};

// The same logged, and applied to u and v a block of rows at a time when a
// log fills and at the end. Columns arrive 1-based. The real kernel's u
// and v are column-major; the complex kernel's are row-major planes (rows
// of length ldu and ldv, imaginary parts u_im and v_im further); both are
// replayed on blocks of rows packed into rows_panel.
struct logged_columns {
    const svd_lane_passes &lp;
    double *u, *v;
    int64_t ldu, ldv, n, p;
    bool split = false;
    int64_t u_im = 0, v_im = 0;
    double *rows_panel = nullptr;
    svd_column_log log[2];
    void flush(int w) {
        if (log[w].nsegments > 0) {
            if (split && w == 0)
                lp.replay_split(u, u_im, ldu, n, log[0], rows_panel);
            else if (split)
                lp.replay_split(v, v_im, ldv, p, log[1], rows_panel);
            else if (w == 0)
                lp.replay(u, ldu, n, log[0], rows_panel);
            else
                lp.replay(v, ldv, p, log[1], rows_panel);
        }
        log[w].nsegments = log[w].npairs = 0;
    }
    void reserve(int64_t need) {
        for (int w = 0; w < 2; ++w)
            if (log[w].max_segments - log[w].nsegments < need || log[w].max_pairs - log[w].npairs < need)
                flush(w);
    }
    void open(int w, int64_t kind, int64_t a, int64_t b) {
        int64_t *sg = log[w].segments + 4 * log[w].nsegments++;
        sg[0] = kind;
        sg[1] = 0;
        sg[2] = a - 1;
        sg[3] = b - 1;
    }
    void rotate(int w, int64_t, int64_t, double c, double s) {
        svd_column_log &g = log[w];
        g.pairs[2 * g.npairs] = c;
        g.pairs[2 * g.npairs + 1] = s;
        ++g.npairs;
        ++g.segments[4 * (g.nsegments - 1) + 1];
    }
    void negate(int w, int64_t a) { open(w, split ? SVD_NEGATE_SPLIT : SVD_NEGATE, a, a); }
    void swap(int w, int64_t a, int64_t b) { open(w, SVD_SWAP, a, b); }
    void finish() {
        flush(0);
        flush(1);
    }
};

// DSVDC's column transformation of step l: s(l) from x(l..n, l), the
// column scaled by its inverse and x(l, l) made 1 + x(l, l); s(l) is left
// negated.
void column_reflection(cm x, v1 s, int64_t n, int64_t l) {
    s(l) = vector_norm2(n - l + 1, &x(l, l), 1);
    if (s(l) != 0.0) {
        if (x(l, l) != 0.0)
            s(l) = sign_of(s(l), x(l, l));
        vector_scale(n - l + 1, 1.0 / s(l), &x(l, l), 1);
        x(l, l) = 1.0 + x(l, l);
    }
    s(l) = -s(l);
}

// Its row transformation: e(l) from e(l + 1..p) likewise.
void row_reflection(v1 e, int64_t p, int64_t l) {
    const int64_t lp1 = l + 1;
    e(l) = vector_norm2(p - l, &e(lp1), 1);
    if (e(l) != 0.0) {
        if (e(lp1) != 0.0)
            e(l) = sign_of(e(l), e(lp1));
        vector_scale(p - l, 1.0 / e(l), &e(lp1), 1);
        e(lp1) = 1.0 + e(lp1);
    }
    e(l) = -e(l);
}

// The reduction to bidiagonal form as published: nct column and nrt row
// transformations, u and v receiving their vectors.
void bidiagonalise_plain(const real_shape &sh, cm x, v1 s, v1 e, cm u, cm v, v1 work) {
    const int64_t n = sh.n, p = sh.p, nct = sh.nct, nrt = sh.nrt;
    for (int64_t l = 1; l <= sh.lu; ++l) {
        const int64_t lp1 = l + 1;
        if (l <= nct) {
            column_reflection(x, s, n, l);
        }
        for (int64_t j = lp1; j <= p; ++j) {
            if (l <= nct && s(l) != 0.0) {
                const double t = -vector_dot(n - l + 1, &x(l, l), 1, &x(l, j), 1) / x(l, l);
                vector_axpy(n - l + 1, t, &x(l, l), 1, &x(l, j), 1);
            }
            e(j) = x(l, j);
        }
        if (sh.wantu && l <= nct)
            for (int64_t i = l; i <= n; ++i)
                u(i, l) = x(i, l);
        if (l <= nrt) {
            row_reflection(e, p, l);
            if (lp1 <= n && e(l) != 0.0) {
                for (int64_t i = lp1; i <= n; ++i)
                    work(i) = 0.0;
                for (int64_t j = lp1; j <= p; ++j)
                    vector_axpy(n - l, e(j), &x(lp1, j), 1, &work(lp1), 1);
                for (int64_t j = lp1; j <= p; ++j)
                    vector_axpy(n - l, -e(j) / e(lp1), &work(lp1), 1, &x(lp1, j), 1);
            }
            if (sh.wantv)
                for (int64_t i = lp1; i <= p; ++i)
                    v(i, l) = e(i);
        }
    }
}

// The same reduction in two passes over the trailing block per step: the
// column transformation's update with the row transformation's sums, then
// the row transformation's update with the next step's dot products. Each
// element takes the updates of the published loops in their order; only
// column l + 1 is finished ahead of the others, since the next step's
// vector is needed for the dot products.
void bidiagonalise_lanes(const svd_lane_passes &lp, const real_shape &sh, cm x, v1 s, v1 e, cm u, cm v, v1 work,
                         double *t, double *coef) {
    const int64_t n = sh.n, p = sh.p, nct = sh.nct, nrt = sh.nrt;
    // Step l's column transformation: its vector, and whether it applies.
    auto column_vector = [&](int64_t l) {
        column_reflection(x, s, n, l);
        return s(l) != 0.0;
    };
    bool col = false;
    if (sh.lu >= 1 && nct >= 1) {
        col = column_vector(1);
        if (col && p > 1)
            lp.row_update(x.p, x.ld, 0, n, 1, p, nullptr, nullptr, x.p, x(1, 1), t);
    }
    for (int64_t l = 1; l <= sh.lu; ++l) {
        const int64_t lp1 = l + 1;
        double *xl = &x(1, l);
        for (int64_t j = lp1; j <= p; ++j) {
            if (col && t[j - 1] != 0.0)
                x(l, j) = x(l, j) + t[j - 1] * x(l, l);
            e(j) = x(l, j);
        }
        if (sh.wantu && l <= nct)
            for (int64_t i = l; i <= n; ++i)
                u(i, l) = x(i, l);
        bool row = false;
        if (l <= nrt) {
            row_reflection(e, p, l);
            row = lp1 <= n && e(l) != 0.0;
            if (sh.wantv)
                for (int64_t i = lp1; i <= p; ++i)
                    v(i, l) = e(i);
        }
        if ((col || row) && lp1 <= n)
            lp.column_update(x.p, x.ld, l, n, l, p, xl, col ? t : nullptr, row ? e.p : nullptr, work.p);
        if (row) {
            for (int64_t j = lp1; j <= p; ++j)
                coef[j - 1] = -e(j) / e(lp1);
            if (const double f = coef[lp1 - 1]; f != 0.0)
                for (int64_t i = lp1; i <= n; ++i)
                    x(i, lp1) = x(i, lp1) + f * work(i);
        }
        const bool next = lp1 <= sh.lu && lp1 <= nct && column_vector(lp1);
        if ((row || next) && l + 2 <= p)
            lp.row_update(x.p, x.ld, l, n, lp1, p, work.p, row ? coef : nullptr, next ? &x(1, lp1) : nullptr,
                          next ? x(lp1, lp1) : 0.0, t);
        col = next;
    }
}

// u and v from the stored vectors as published.
void vectors_plain(const real_shape &sh, v1 s, v1 e, cm u, cm v) {
    const int64_t n = sh.n, p = sh.p, ncu = sh.ncu, nct = sh.nct, nrt = sh.nrt;
    if (sh.wantu) {
        for (int64_t j = nct + 1; j <= ncu; ++j) {
            for (int64_t i = 1; i <= n; ++i)
                u(i, j) = 0.0;
            u(j, j) = 1.0;
        }
        for (int64_t l = nct; l >= 1; --l) {
            if (s(l) != 0.0) {
                for (int64_t j = l + 1; j <= ncu; ++j) {
                    const double t = -vector_dot(n - l + 1, &u(l, l), 1, &u(l, j), 1) / u(l, l);
                    vector_axpy(n - l + 1, t, &u(l, l), 1, &u(l, j), 1);
                }
                vector_scale(n - l + 1, -1.0, &u(l, l), 1);
                u(l, l) = 1.0 + u(l, l);
                for (int64_t i = 1; i <= l - 1; ++i)
                    u(i, l) = 0.0;
            } else {
                for (int64_t i = 1; i <= n; ++i)
                    u(i, l) = 0.0;
                u(l, l) = 1.0;
            }
        }
    }
    if (sh.wantv) {
        for (int64_t l = p; l >= 1; --l) {
            const int64_t lp1 = l + 1;
            if (l <= nrt && e(l) != 0.0)
                for (int64_t j = lp1; j <= p; ++j) {
                    const double t = -vector_dot(p - l, &v(lp1, l), 1, &v(lp1, j), 1) / v(lp1, l);
                    vector_axpy(p - l, t, &v(lp1, l), 1, &v(lp1, j), 1);
                }
            for (int64_t i = 1; i <= p; ++i)
                v(i, l) = 0.0;
            v(l, l) = 1.0;
        }
    }
}

// The main loop on the bidiagonal s, e of order m; Columns makes the
// rotations, sign changes and exchanges of u (0) and v (1).
template <class Columns>
void svd_iterate(const real_shape &sh, int64_t m, v1 s, v1 e, Columns &cols, int64_t *info) {
    const int64_t n = sh.n, p = sh.p, ncu = sh.ncu;
    const bool wantu = sh.wantu, wantv = sh.wantv;
    const int64_t mm = m;
    int iter = 0;
    while (m > 0) {
        if (iter >= SVD_MAX_PASSES) {
            *info = m;
            return;
        }
        ++iter;
        // A pass makes at most mm + 1 operations on each of u and v.
        cols.reserve(mm + 2);
        int64_t l;
        const int kase = svd_split(
            m, l, [&](int64_t i) { return std::fabs(s(i)); }, [&](int64_t i) { return std::fabs(e(i)); },
            [&](int64_t i) { s(i) = 0.0; }, [&](int64_t i) { e(i) = 0.0; });
        double cs = 0.0, sn = 0.0;
        switch (kase) {
        case 1: {  // deflate a negligible s(m)
            double f = e(m - 1);
            e(m - 1) = 0.0;
            if (wantv)
                cols.open(1, SVD_FAN_DOWN, m - 1, m);
            for (int64_t k = m - 1; k >= l; --k) {
                double t1 = s(k);
                rotation_of(t1, f, cs, sn);
                s(k) = t1;
                if (k != l) {
                    f = -sn * e(k - 1);
                    e(k - 1) = cs * e(k - 1);
                }
                if (wantv)
                    cols.rotate(1, k, m, cs, sn);
            }
            break;
        }
        case 2: {  // split at a negligible s(l)
            double f = e(l - 1);
            e(l - 1) = 0.0;
            if (wantu)
                cols.open(0, SVD_FAN_UP, l, l - 1);
            for (int64_t k = l; k <= m; ++k) {
                double t1 = s(k);
                rotation_of(t1, f, cs, sn);
                s(k) = t1;
                f = -sn * e(k);
                e(k) = cs * e(k);
                // u has no column n+1: only a NaN gets a split to reach it.
                if (wantu && k <= ncu)
                    cols.rotate(0, k, l - 1, cs, sn);
            }
            break;
        }
        case 3: {  // one QR step
            const double scale = std::max(
                {std::fabs(s(m)), std::fabs(s(m - 1)), std::fabs(e(m - 1)), std::fabs(s(l)), std::fabs(e(l))});
            const double sm = s(m) / scale, smm1 = s(m - 1) / scale, emm1 = e(m - 1) / scale;
            const double sl = s(l) / scale, el = e(l) / scale;
            const double b = ((smm1 + sm) * (smm1 - sm) + emm1 * emm1) * 0.5;
            const double c = ((sm * sm) * emm1) * emm1;
            const double shift = qr_shift(b, c);
            double f = (sl + sm) * (sl - sm) - shift;
            double g = sl * el;
            if (wantv)
                cols.open(1, SVD_CHAIN, l, l + 1);
            if (wantu)
                cols.open(0, SVD_CHAIN, l, l + 1);
            for (int64_t k = l; k <= m - 1; ++k) {
                rotation_of(f, g, cs, sn);
                if (k != l)
                    e(k - 1) = f;
                f = cs * s(k) + sn * e(k);
                e(k) = cs * e(k) - sn * s(k);
                g = sn * s(k + 1);
                s(k + 1) = cs * s(k + 1);
                if (wantv)
                    cols.rotate(1, k, k + 1, cs, sn);
                rotation_of(f, g, cs, sn);
                s(k) = f;
                f = cs * e(k) + sn * s(k + 1);
                s(k + 1) = -sn * e(k) + cs * s(k + 1);
                g = sn * e(k + 1);
                e(k + 1) = cs * e(k + 1);
                if (wantu && k < n)
                    cols.rotate(0, k, k + 1, cs, sn);
            }
            e(m - 1) = f;
            break;
        }
        default: {  // convergence
            if (s(l) < 0.0) {
                s(l) = -s(l);
                if (wantv)
                    cols.negate(1, l);
            }
            while (l != mm && s(l) < s(l + 1)) {
                std::swap(s(l), s(l + 1));
                if (wantv && l < p)
                    cols.swap(1, l, l + 1);
                if (wantu && l < n)
                    cols.swap(0, l, l + 1);
                ++l;
            }
            iter = 0;
            --m;
        }
        }
    }
}

// The whole decomposition: the plain loops without lane passes, else the
// passes with the scratch of scratch_layout.
void svd_real(double *x_, int64_t ldx, int64_t n, int64_t p, double *s_, double *e_, double *u_, int64_t ldu,
              double *v_, int64_t ldv, double *work_, int32_t job, int64_t *info, const svd_lane_passes *lp,
              double *scratch) {
    const real_shape sh(n, p, job);
    const cm x{x_, ldx}, u{u_, ldu}, v{v_, ldv};
    const v1 s{s_}, e{e_}, work{work_};
    const scratch_layout lay(n, p, job, false);
    *info = 0;
    if (lp)
        bidiagonalise_lanes(*lp, sh, x, s, e, u, v, work, scratch + lay.t, scratch + lay.coef);
    else
        bidiagonalise_plain(sh, x, s, e, u, v, work);

    int64_t m = std::min(p, n + 1);
    const int64_t nctp1 = sh.nct + 1, nrtp1 = sh.nrt + 1;
    if (sh.nct < p)
        s(nctp1) = x(nctp1, nctp1);
    if (n < m)
        s(m) = 0.0;
    if (nrtp1 < m)
        e(nrtp1) = x(nrtp1, m);
    e(m) = 0.0;

    if (!lp) {
        vectors_plain(sh, s, e, u, v);
        direct_columns cols{u, v, n, p};
        svd_iterate(sh, m, s, e, cols, info);
        return;
    }
    auto *active = reinterpret_cast<uint8_t *>(scratch + lay.active);
    double *panel = scratch + lay.panel;
    if (sh.wantu) {
        for (int64_t l = 1; l <= sh.nct; ++l)
            active[l - 1] = s(l) != 0.0;
        lp->accumulate(u_, ldu, n, sh.ncu, sh.nct, 0, active, true, panel);
    }
    if (sh.wantv) {
        for (int64_t l = 1; l <= p; ++l)
            active[l - 1] = l <= sh.nrt && e(l) != 0.0;
        lp->accumulate(v_, ldv, p, p, p, 1, active, false, panel);
    }
    logged_columns cols{*lp, u_, v_, ldu, ldv, n, p, false, 0, 0, panel, {}};
    lay.place(cols.log, scratch);
    svd_iterate(sh, m, s, e, cols, info);
    cols.finish();
}

}  // namespace

int64_t svd_scratch_words(int64_t n, int64_t p, int32_t job, bool complex) {
    return scratch_layout(n, p, job, complex).words;
}

void svd_decompose(double *x, int64_t ldx, int64_t n, int64_t p, double *s, double *e, double *u, int64_t ldu,
                   double *v, int64_t ldv, double *work, int32_t job, int64_t *info, double *scratch) {
    svd_real(x, ldx, n, p, s, e, u, ldu, v, ldv, work, job, info, scratch ? &svd_passes(widest_lanes()) : nullptr,
             scratch);
}

void svd_decompose_lanes(double *x, int64_t ldx, int64_t n, int64_t p, double *s, double *e, double *u, int64_t ldu,
                         double *v, int64_t ldv, double *work, int32_t job, int64_t *info, double *scratch,
                         int lanes) {
    svd_real(x, ldx, n, p, s, e, u, ldu, v, ldv, work, job, info, &svd_passes(lanes), scratch);
}

namespace {

// A complex number by value, for the handful of scalars ZSVDC keeps.
struct cx {
    double re, im;
};
// ZSVDC's textbook quotient squares the divisor: for a singular value or
// superdiagonal beyond about 1e154 or below 1e-154 (1/s(l), s/|s|, |e|/e)
// that overflows or underflows into NaNs and zero vectors, so the guarded
// form takes Smith's quotient there and keeps the textbook bits elsewhere.
inline cx cx_div(cx a, cx b) {
    cx r;
    cplx_div_guarded(&r.re, &r.im, a.re, a.im, b.re, b.im);
    return r;
}
// The reflections' coefficients -dot / (leading element): that element has
// modulus between 1 and 2, and the lane passes form these quotients by the
// textbook formula; the direct steps do the same, for the same bits.
inline cx cx_coefficient(cx dot, cx lead) {
    cx r;
    cplx_div_plain(&r.re, &r.im, -dot.re, -dot.im, lead.re, lead.im);
    return r;
}
inline cx cx_mul(cx a, cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline double cabs1(cx a) { return std::fabs(a.re) + std::fabs(a.im); }
inline double cx_abs(cx a) { return pythag(a.re, a.im); }
// csign(a, b) = |a| b/|b|.
inline cx cx_sign(cx a, cx b) {
    const double ab = cx_abs(b), aa = cx_abs(a);
    return {aa * (b.re / ab), aa * (b.im / ab)};
}

// A split complex array seen 1-based: element k's real part at re[k-1],
// its imaginary part `off` places further.
struct cvec {
    double *p;
    int64_t off;
    cx get(int64_t k) const { return {p[k - 1], p[k - 1 + off]}; }
    void set(int64_t k, cx v) const {
        p[k - 1] = v.re;
        p[k - 1 + off] = v.im;
    }
    double *at(int64_t k) const { return p + (k - 1); }
};

// A split row-major complex matrix seen 1-based.
struct cmat {
    double *p;
    int64_t cols, off;
    double *at(int64_t i, int64_t j) const { return p + (i - 1) * cols + (j - 1); }
    cx get(int64_t i, int64_t j) const { return {*at(i, j), at(i, j)[off]}; }
    void set(int64_t i, int64_t j, cx v) const {
        *at(i, j) = v.re;
        at(i, j)[off] = v.im;
    }
};

// ZSVDC's column transformation of step l: s(l) from x(l..n, l) (p
// columns), the column scaled by its inverse and x(l, l) made 1 + x(l, l);
// s(l) is left negated.
void column_reflection(cmat x, cvec s, int64_t n, int64_t p, int64_t l) {
    const int64_t xo = n * p;
    s.set(l, {norm2_split(n - l + 1, x.at(l, l), p, xo), 0.0});
    if (cabs1(s.get(l)) != 0.0) {
        if (cabs1(x.get(l, l)) != 0.0)
            s.set(l, cx_sign(s.get(l), x.get(l, l)));
        const cx r = cx_div({1.0, 0.0}, s.get(l));
        cplx_scale(n - l + 1, r.re, r.im, x.at(l, l), uint64_t(p), uint64_t(xo));
        const cx xl = x.get(l, l);
        x.set(l, l, {1.0 + xl.re, 0.0 + xl.im});
    }
    const cx sl = s.get(l);
    s.set(l, {-sl.re, -sl.im});
}

// Its row transformation: e(l) from e(l + 1..p) likewise, e(l) left as
// the negated conjugate.
void row_reflection(cvec e, int64_t p, int64_t l) {
    const int64_t lp1 = l + 1;
    e.set(l, {norm2_split(p - l, e.at(lp1), 1, p), 0.0});
    if (cabs1(e.get(l)) != 0.0) {
        if (cabs1(e.get(lp1)) != 0.0)
            e.set(l, cx_sign(e.get(l), e.get(lp1)));
        const cx r = cx_div({1.0, 0.0}, e.get(l));
        cplx_scale(p - l, r.re, r.im, e.at(lp1), 1, uint64_t(p));
        const cx el = e.get(lp1);
        e.set(lp1, {1.0 + el.re, 0.0 + el.im});
    }
    const cx el = e.get(l);
    e.set(l, {-el.re, -(-el.im)});
}

// The complex kernel's column operations made at once, as published.
struct direct_split_columns {
    cmat u, v;
    int64_t n, p, ncu, uo, vo;
    void reserve(int64_t) {}
    void open(int, int64_t, int64_t, int64_t) {}
    void rotate(int w, int64_t a, int64_t b, double c, double s) {
        if (w == 0)
            givens_apply_split(n, u.at(1, a), ncu, uo, u.at(1, b), ncu, uo, c, s);
        else
            givens_apply_split(p, v.at(1, a), p, vo, v.at(1, b), p, vo, c, s);
    }
    void negate(int, int64_t a) { cplx_scale(p, -1.0, 0.0, v.at(1, a), uint64_t(p), uint64_t(vo)); }
    void swap(int w, int64_t a, int64_t b) {
        if (w == 0)
            cplx_swap(n, u.at(1, a), uint64_t(ncu), uint64_t(uo), u.at(1, b), uint64_t(ncu), uint64_t(uo));
        else
            cplx_swap(p, v.at(1, a), uint64_t(p), uint64_t(vo), v.at(1, b), uint64_t(p), uint64_t(vo));
    }
    void finish() {}
};

// The complex kernel's main loop on the real bidiagonal (s and e hold m0
// and p real parts, then their imaginary parts); Columns makes the
// rotations, sign changes and exchanges of u (0) and v (1).
template <class Columns>
void complex_iterate(int64_t n, int64_t p, int64_t ncu, bool wantu, bool wantv, int64_t m, int64_t m0, double *s_,
                     double *e_, Columns &cols, int64_t *info) {
    auto sr = [&](int64_t k) -> double & { return s_[k - 1]; };
    auto er = [&](int64_t k) -> double & { return e_[k - 1]; };
    auto si = [&](int64_t k) -> double & { return s_[k - 1 + m0]; };
    auto ei = [&](int64_t k) -> double & { return e_[k - 1 + p]; };
    auto cabs = [&](double re, double im) { return pythag(re, im); };

    const int64_t mm = m;
    int iter = 0;
    while (m > 0) {
        if (iter >= SVD_MAX_PASSES) {
            *info = m;
            return;
        }
        ++iter;
        cols.reserve(mm + 2);
        int64_t l;
        const int kase = svd_split(
            m, l, [&](int64_t i) { return cabs(sr(i), si(i)); }, [&](int64_t i) { return cabs(er(i), ei(i)); },
            [&](int64_t i) { sr(i) = si(i) = 0.0; }, [&](int64_t i) { er(i) = ei(i) = 0.0; });
        double cs = 0.0, sn = 0.0;
        switch (kase) {
        case 1: {
            double f = er(m - 1);
            if (wantv)
                cols.open(1, SVD_FAN_DOWN, m - 1, m);
            er(m - 1) = 0.0;
            ei(m - 1) = 0.0;
            for (int64_t k = m - 1; k >= l; --k) {
                double t1 = sr(k);
                rotation_of(t1, f, cs, sn);
                sr(k) = t1;
                si(k) = 0.0;
                if (k != l) {
                    f = -sn * er(k - 1);
                    er(k - 1) = cs * er(k - 1);
                    ei(k - 1) = cs * ei(k - 1);
                }
                if (wantv)
                    cols.rotate(1, k, m, cs, sn);
            }
            break;
        }
        case 2: {
            double f = er(l - 1);
            if (wantu)
                cols.open(0, SVD_FAN_UP, l, l - 1);
            er(l - 1) = 0.0;
            ei(l - 1) = 0.0;
            for (int64_t k = l; k <= m; ++k) {
                double t1 = sr(k);
                rotation_of(t1, f, cs, sn);
                sr(k) = t1;
                si(k) = 0.0;
                f = -sn * er(k);
                er(k) = cs * er(k);
                ei(k) = cs * ei(k);
                if (wantu && k <= ncu)
                    cols.rotate(0, k, l - 1, cs, sn);
            }
            break;
        }
        case 3: {
            const double scale = std::max({cabs(sr(m), si(m)), cabs(sr(m - 1), si(m - 1)),
                                           cabs(er(m - 1), ei(m - 1)), cabs(sr(l), si(l)), cabs(er(l), ei(l))});
            const double sm = sr(m) / scale, smm1 = sr(m - 1) / scale, emm1 = er(m - 1) / scale;
            const double sl = sr(l) / scale, el = er(l) / scale;
            const double b = ((smm1 + sm) * (smm1 - sm) + emm1 * emm1) / 2.0;
            const double smemm1 = sm * emm1;
            const double c = smemm1 * smemm1;
            const double shift = qr_shift(b, c);
            double f = (sl + sm) * (sl - sm) - shift;
            double g = sl * el;
            if (wantv)
                cols.open(1, SVD_CHAIN, l, l + 1);
            if (wantu)
                cols.open(0, SVD_CHAIN, l, l + 1);
            for (int64_t k = l; k <= m - 1; ++k) {
                rotation_of(f, g, cs, sn);
                if (k != l) {
                    er(k - 1) = f;
                    ei(k - 1) = 0.0;
                }
                f = cs * sr(k) + sn * er(k);
                const double ekr = cs * er(k) - sn * sr(k), eki = cs * ei(k) - sn * si(k);
                er(k) = ekr;
                ei(k) = eki;
                g = sn * sr(k + 1);
                sr(k + 1) = cs * sr(k + 1);
                si(k + 1) = cs * si(k + 1);
                if (wantv)
                    cols.rotate(1, k, k + 1, cs, sn);
                rotation_of(f, g, cs, sn);
                sr(k) = f;
                si(k) = 0.0;
                f = cs * er(k) + sn * sr(k + 1);
                const double skr = -sn * er(k) + cs * sr(k + 1), ski = -sn * ei(k) + cs * si(k + 1);
                sr(k + 1) = skr;
                si(k + 1) = ski;
                g = sn * er(k + 1);
                er(k + 1) = cs * er(k + 1);
                ei(k + 1) = cs * ei(k + 1);
                if (wantu && k < n)
                    cols.rotate(0, k, k + 1, cs, sn);
            }
            er(m - 1) = f;
            ei(m - 1) = 0.0;
            break;
        }
        default: {
            if (sr(l) < 0.0) {
                sr(l) = -sr(l);
                si(l) = -si(l);
                if (wantv)
                    cols.negate(1, l);
            }
            while (l != mm && sr(l) < sr(l + 1)) {
                std::swap(sr(l), sr(l + 1));
                std::swap(si(l), si(l + 1));
                if (wantv && l < p)
                    cols.swap(1, l, l + 1);
                if (wantu && l < n)
                    cols.swap(0, l, l + 1);
                ++l;
            }
            iter = 0;
            --m;
        }
        }
    }
}

// ZSVDC's reduction in the two passes per step of the real kernel's lane
// path, on the row-major planes as they lie: the column transformation's
// update with the row transformation's sums (on transposed blocks), then
// the row transformation's update with the next step's dot products
// (across columns). t and coef hold 2p doubles, h and g 2n: copies of the
// columns whose vectors the passes use.
void complex_bidiagonalise_lanes(const svd_lane_passes &lp, int64_t n, int64_t p, bool wantu, bool wantv, int64_t nct,
                                 int64_t nrt, cmat x, cvec s, cvec e, cmat u, cmat v, cvec work, double *t,
                                 double *coef, double *h, double *g) {
    const int64_t lu = std::max(nct, nrt), xo = n * p;
    auto column_vector = [&](int64_t l) {
        column_reflection(x, s, n, p, l);
        return cabs1(s.get(l)) != 0.0;
    };
    auto copy_column = [&](int64_t l, double *to) {  // rows l .. n, at their 0-based indices
        for (int64_t i = l; i <= n; ++i) {
            const cx z = x.get(i, l);
            to[i - 1] = z.re;
            to[i - 1 + n] = z.im;
        }
    };
    auto axpy = [](cx a, cx xv, double *yr, double *yi) {  // cplx_axpy's step on one element
        const double re = (a.re * xv.re - a.im * xv.im) + *yr, im = (a.re * xv.im + a.im * xv.re) + *yi;
        *yr = re;
        *yi = im;
    };
    bool col = false;
    if (lu >= 1 && nct >= 1) {
        col = column_vector(1);
        if (col && p > 1) {
            copy_column(1, g);
            const cx d = x.get(1, 1);
            lp.complex_row_update(x.p, xo, p, 0, n, 1, p, work.p, n, nullptr, p, g, n, d.re, d.im, t);
        }
    }
    for (int64_t l = 1; l <= lu; ++l) {
        const int64_t lp1 = l + 1;
        for (int64_t j = lp1; j <= p; ++j) {
            const cx tj{t[j - 1], t[j - 1 + p]};
            if (col && !(tj.re == 0.0 && tj.im == 0.0))
                axpy(tj, x.get(l, l), x.at(l, j), x.at(l, j) + xo);
            const cx xj = x.get(l, j);
            e.set(j, {xj.re, -xj.im});
        }
        if (wantu && l <= nct)
            for (int64_t i = l; i <= n; ++i)
                u.set(i, l, x.get(i, l));
        bool row = false;
        if (l <= nrt) {
            row_reflection(e, p, l);
            row = lp1 <= n && cabs1(e.get(l)) != 0.0;
            if (wantv)
                for (int64_t i = lp1; i <= p; ++i)
                    v.set(i, l, e.get(i));
        }
        if ((col || row) && lp1 <= n) {
            if (col)
                copy_column(l, h);
            lp.complex_column_update(x.p, xo, p, l, n, l, p, h, n, col ? t : nullptr, row ? e.p : nullptr, p,
                                     work.p, n);
        }
        if (row) {
            for (int64_t j = lp1; j <= p; ++j) {
                const cx ej = e.get(j);
                const cx q = cx_div({-ej.re, -ej.im}, e.get(lp1));
                coef[j - 1] = q.re;
                coef[j - 1 + p] = -q.im;
            }
            const cx a{coef[lp1 - 1], coef[lp1 - 1 + p]};
            if (!(a.re == 0.0 && a.im == 0.0))
                for (int64_t i = lp1; i <= n; ++i)
                    axpy(a, work.get(i), x.at(i, lp1), x.at(i, lp1) + xo);
        }
        const bool next = lp1 <= lu && lp1 <= nct && column_vector(lp1);
        if ((row || next) && l + 2 <= p) {
            if (next)
                copy_column(lp1, g);
            const cx d = next ? x.get(lp1, lp1) : cx{0.0, 0.0};
            lp.complex_row_update(x.p, xo, p, l, n, lp1, p, work.p, n, row ? coef : nullptr, p, next ? g : nullptr,
                                  n, d.re, d.im, t);
        }
        col = next;
    }
}

}  // namespace

void svd_decompose_complex(double *x, int64_t n, int64_t p, double *s, double *e, double *u, double *v, double *work,
                           int32_t job, int64_t *info, double *scratch) {
    svd_decompose_complex_lanes(x, n, p, s, e, u, v, work, job, info, scratch, widest_lanes());
}

void svd_decompose_complex_lanes(double *x_, int64_t n, int64_t p, double *s_, double *e_, double *u_, double *v_,
                                 double *work_, int32_t job, int64_t *info, double *scratch, int lanes) {
    const int32_t jobu = job / 10;
    const int64_t k_sv = std::min(n, p);
    const int64_t ncu = jobu > 1 ? k_sv : n;
    const bool wantu = jobu != 0 && u_ != nullptr, wantv = job % 10 != 0 && v_ != nullptr;
    const int64_t m0 = std::min(n + 1, p);
    const cmat x{x_, p, n * p}, u{u_, ncu, n * ncu}, v{v_, p, p * p};
    const cvec s{s_, m0}, e{e_, p}, work{work_, n};
    const uint64_t xs = uint64_t(p), us = uint64_t(ncu), vs = uint64_t(p);
    const uint64_t xo = uint64_t(n * p), uo = uint64_t(n * ncu), vo = uint64_t(p * p);
    *info = 0;
    const int64_t nct = std::min(n - 1, p), nrt = std::max<int64_t>(0, std::min(p - 2, n));
    const int64_t lu = std::max(nct, nrt);
    const scratch_layout lay(n, p, job, true);
    const svd_lane_passes &lp = svd_passes(lanes);
    if (scratch == nullptr) {
        for (int64_t l = 1; l <= lu; ++l) {
            const int64_t lp1 = l + 1;
            if (l <= nct) {
                column_reflection(x, s, n, p, l);
            }
            for (int64_t j = lp1; j <= p; ++j) {
                if (l <= nct && cabs1(s.get(l)) != 0.0) {
                    cx dot;
                    cplx_dotc(&dot.re, &dot.im, n - l + 1, x.at(l, l), xs, xo, x.at(l, j), xs, xo);
                    const cx t = cx_coefficient(dot, x.get(l, l));
                    cplx_axpy(n - l + 1, t.re, t.im, x.at(l, l), xs, xo, x.at(l, j), xs, xo);
                }
                const cx xj = x.get(l, j);
                e.set(j, {xj.re, -xj.im});
            }
            if (wantu && l <= nct)
                for (int64_t i = l; i <= n; ++i)
                    u.set(i, l, x.get(i, l));
            if (l <= nrt) {
                row_reflection(e, p, l);
                if (lp1 <= n && cabs1(e.get(l)) != 0.0) {
                    for (int64_t i = lp1; i <= n; ++i)
                        work.set(i, {0.0, 0.0});
                    for (int64_t j = lp1; j <= p; ++j) {
                        const cx ej = e.get(j);
                        cplx_axpy(n - l, ej.re, ej.im, x.at(lp1, j), xs, xo, work.at(lp1), 1, uint64_t(n));
                    }
                    for (int64_t j = lp1; j <= p; ++j) {
                        const cx ej = e.get(j);
                        const cx q = cx_div({-ej.re, -ej.im}, e.get(lp1));
                        cplx_axpy(n - l, q.re, -q.im, work.at(lp1), 1, uint64_t(n), x.at(lp1, j), xs, xo);
                    }
                }
                if (wantv)
                    for (int64_t i = lp1; i <= p; ++i)
                        v.set(i, l, e.get(i));
            }
        }

    } else {
        complex_bidiagonalise_lanes(lp, n, p, wantu, wantv, nct, nrt, x, s, e, u, v, work, scratch + lay.t,
                                    scratch + lay.coef, scratch + lay.columns, scratch + lay.columns + 2 * n);
    }

    int64_t m = m0;
    const int64_t nctp1 = nct + 1, nrtp1 = nrt + 1;
    if (nct < p)
        s.set(nctp1, x.get(nctp1, nctp1));
    if (n < m)
        s.set(m, {0.0, 0.0});
    if (nrtp1 < m)
        e.set(nrtp1, x.get(nrtp1, m));
    e.set(m, {0.0, 0.0});

    if (scratch == nullptr) {
        if (wantu) {
            for (int64_t j = nctp1; j <= ncu; ++j) {
                for (int64_t i = 1; i <= n; ++i)
                    u.set(i, j, {0.0, 0.0});
                u.set(j, j, {1.0, 0.0});
            }
            for (int64_t l = nct; l >= 1; --l) {
                if (cabs1(s.get(l)) != 0.0) {
                    for (int64_t j = l + 1; j <= ncu; ++j) {
                        cx dot;
                        cplx_dotc(&dot.re, &dot.im, n - l + 1, u.at(l, l), us, uo, u.at(l, j), us, uo);
                        const cx t = cx_coefficient(dot, u.get(l, l));
                        cplx_axpy(n - l + 1, t.re, t.im, u.at(l, l), us, uo, u.at(l, j), us, uo);
                    }
                    cplx_scale(n - l + 1, -1.0, 0.0, u.at(l, l), us, uo);
                    const cx ul = u.get(l, l);
                    u.set(l, l, {1.0 + ul.re, 0.0 + ul.im});
                    for (int64_t i = 1; i <= l - 1; ++i)
                        u.set(i, l, {0.0, 0.0});
                } else {
                    for (int64_t i = 1; i <= n; ++i)
                        u.set(i, l, {0.0, 0.0});
                    u.set(l, l, {1.0, 0.0});
                }
            }
        }
        if (wantv) {
            for (int64_t l = p; l >= 1; --l) {
                const int64_t lp1 = l + 1;
                if (l <= nrt && cabs1(e.get(l)) != 0.0)
                    for (int64_t j = lp1; j <= p; ++j) {
                        cx dot;
                        cplx_dotc(&dot.re, &dot.im, p - l, v.at(lp1, l), vs, vo, v.at(lp1, j), vs, vo);
                        const cx t = cx_coefficient(dot, v.get(lp1, l));
                        cplx_axpy(p - l, t.re, t.im, v.at(lp1, l), vs, vo, v.at(lp1, j), vs, vo);
                    }
                for (int64_t i = 1; i <= p; ++i)
                    v.set(i, l, {0.0, 0.0});
                v.set(l, l, {1.0, 0.0});
            }
        }

    } else {
        auto *active = reinterpret_cast<uint8_t *>(scratch + lay.active);
        double *panel = scratch + lay.panel, *hbuf = scratch + lay.hbuf;
        if (wantu) {
            for (int64_t l = 1; l <= nct; ++l)
                active[l - 1] = cabs1(s.get(l)) != 0.0;
            lp.complex_accumulate(u_, int64_t(uo), ncu, n, ncu, nct, 0, active, true, panel, hbuf);
        }
        if (wantv) {
            for (int64_t l = 1; l <= p; ++l)
                active[l - 1] = l <= nrt && cabs1(e.get(l)) != 0.0;
            lp.complex_accumulate(v_, int64_t(vo), p, p, p, p, 1, active, false, panel, hbuf);
        }
    }

    // s and e made real by unit-modulus factors carried into u and v.
    for (int64_t i = 1; i <= m; ++i) {
        if (cabs1(s.get(i)) != 0.0) {
            const cx t{cx_abs(s.get(i)), 0.0};
            const cx r = cx_div(s.get(i), t);
            s.set(i, t);
            if (i < m)
                e.set(i, cx_div(e.get(i), r));
            // s(n+1) of a wide matrix is zero unless a NaN made it one; u
            // has no column for it.
            if (wantu && i <= ncu)
                cplx_scale(n, r.re, r.im, u.at(1, i), us, uo);
        }
        if (i == m)
            break;
        if (cabs1(e.get(i)) != 0.0) {
            const cx t{cx_abs(e.get(i)), 0.0};
            const cx r = cx_div(t, e.get(i));
            e.set(i, t);
            s.set(i + 1, cx_mul(s.get(i + 1), r));
            if (wantv)
                cplx_scale(p, r.re, r.im, v.at(1, i + 1), vs, vo);
        }
    }

    // The iteration works on real s and e from here on: imaginary parts 0.
    if (scratch == nullptr || !(wantu || wantv)) {
        direct_split_columns cols{u, v, n, p, ncu, int64_t(uo), int64_t(vo)};
        complex_iterate(n, p, ncu, wantu, wantv, m, m0, s_, e_, cols, info);
        return;
    }
    logged_columns cols{lp, u_, v_, ncu, p, n, p, true, int64_t(uo), int64_t(vo),
                        scratch + lay.rows_panel, {}};
    lay.place(cols.log, scratch);
    complex_iterate(n, p, ncu, wantu, wantv, m, m0, s_, e_, cols, info);
    cols.finish();
}

// The own LU kernels: Crout's factorisation on column-major storage with a
// row order (the small square solves, crout, croutp), the blocked
// row-pivoted LU's inverse and solve (the real inverse, the complex solve of
// the division operator; their loops in lu_blocked_kernel.cpp), and the
// LINPACK-style real determinant and complex condition estimate and
// determinant, around the factorisation and inverse of cplx_lu_kernel.cpp.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/lanes.h"
#include "kernel/linalg/linalg_internal.h"

// ---- Crout ------------------------------------------------------------------

namespace {

// Picks the row of largest magnitude in `column` among perm[i..n-1]; the
// first wins on ties and a NaN never beats an earlier number.
void crout_pivot(int64_t n, int64_t i, int64_t *perm, const double *column, int64_t *parity) {
    int64_t best = i;
    double big = std::fabs(column[perm[i]]);
    for (int64_t j = i + 1; j < n; ++j) {
        const double v = std::fabs(column[perm[j]]);
        if (v > big) {
            big = v;
            best = j;
        }
    }
    if (best != i) {
        std::swap(perm[i], perm[best]);
        *parity ^= 1;
    }
}

// The sum over k < count, in that order, of column[perm[k]] x base[k stride].
double crout_dot(int64_t count, int64_t stride, const int64_t *perm, const double *column, const double *base) {
    double s = 0.0;
    for (int64_t k = 0; k < count; ++k)
        s = s + column[perm[k]] * base[k * stride];
    return s;
}

}  // namespace

int crout_factor(double *a, int64_t *perm, int64_t n, int pivot, double *det, int32_t *det_complex, double tol) {
    *det_complex = 0;
    if (n == 1) {
        perm[0] = 0;
        *det = a[0];
        return is_missing_value(a[0]) ? 0 : 1;
    }
    for (int64_t i = 0; i < n; ++i)
        perm[i] = i;
    int64_t parity = 0;
    for (int64_t i = 0; i < n; ++i) {
        double *column = a + i * n;
        for (int64_t j = i; j < n; ++j)
            column[perm[j]] -= crout_dot(i, n, perm, column, a + perm[j]);
        if (pivot)
            crout_pivot(n, i, perm, column, &parity);
        const double e = column[perm[i]];
        // Strict: at the default tolerance 0 an exactly zero or NaN pivot
        // passes, and the factors and solutions hold infinities or NaNs,
        // as programs written for this test expect.
        if (tol > std::fabs(e)) {
            *det = std::fabs(e);
            return 0;
        }
        for (int64_t f = i + 1; f < n; ++f) {
            double *col = a + f * n;
            col[perm[i]] = (col[perm[i]] - crout_dot(i, n, perm, col, a + perm[i])) / e;
        }
    }
    double d = 1.0;
    for (int64_t i = 0; i < n; ++i)
        d = d * a[i * n + perm[i]];
    *det = parity ? -d : d;
    return 1;
}

void crout_solve(const double *lu, const double *b, double *x, const int64_t *perm, int64_t n, int64_t k) {
    const uint64_t un = uint64_t(n);
    for (int64_t col = 0; col < k; ++col) {
        const double *bc = b + col * n;
        double *xc = x + col * n;
        for (int64_t i = 0; i < n; ++i)
            xc[i] = (bc[perm[i]] - dot_strided(i, 1, un, xc, lu + perm[i])) / lu[perm[i] + i * n];
        for (int64_t q = n - 1; q >= 0; --q) {
            double s = 0.0;
            for (int64_t c = q + 1; c < n; ++c)
                s = s + lu[perm[q] + c * n] * xc[c];
            xc[q] -= s;
        }
    }
}

// ---- Blocked LU with column interchanges ------------------------------------

int lu_inverse_blocked(double *a, int64_t n, int64_t *pivots, int64_t block, double *det) {
    if (!lu_blocked_factor(a, n, pivots, block, widest_lanes())) {
        if (det != nullptr)
            *det = 0.0;
        return 0;
    }
    if (det != nullptr) {
        double d = 1.0;
        for (int64_t i = 0; i < n; ++i)
            d = d * a[i * n + i];
        for (int64_t i = n - 1; i >= 0; --i)
            if (pivots[i] != i)
                d = -d;
        *det = d;
    }
    return lu_blocked_invert(a, n, pivots, widest_lanes());
}

int lu_solve_blocked(double *a, double *b, int64_t n, int64_t *pivots, int64_t block) {
    if (!lu_blocked_factor(a, n, pivots, block, widest_lanes()))
        return 0;
    for (int64_t k = 0; k < n; ++k) {
        b[k] = b[k] / a[k * n + k];
        for (int64_t i = k + 1; i < n; ++i)
            b[i] -= b[k] * a[i * n + k];
    }
    for (int64_t l = n - 1; l >= 0; --l)
        for (int64_t m = 0; m < l; ++m)
            b[m] -= b[l] * a[m * n + l];
    for (int64_t v = n - 1; v >= 0; --v)
        std::swap(b[v], b[pivots[v]]);
    return 1;
}

// ---- LINPACK-style real determinant -----------------------------------------

namespace {

// The mantissa brought fully into [1, 10) by decimal steps, the exponent
// counting them. Bounded by the exponent range: a finite nonzero mantissa
// needs at most ~650 steps; a non-finite one ends the loops at once.
void det_normalise(double *g, double *e) {
    while (std::isfinite(*g) && *g != 0.0 && std::fabs(*g) < 1.0) {
        *g = *g * 10.0;
        *e -= 1.0;
    }
    while (std::isfinite(*g) && std::fabs(*g) >= 10.0) {
        *g = *g / 10.0;
        *e += 1.0;
    }
}

// A product of finite nonzero operands that is infinite, zero or denormal
// has lost its value to the exponent range.
bool det_out_of_range(double p) {
    return !std::isfinite(p) || std::fabs(p) < DBL_MIN;
}

}  // namespace

void det_scale_factor(double *g, double *e, double factor) {
    double p = *g * factor;
    if (det_out_of_range(p) && std::isfinite(*g) && std::isfinite(factor) && factor != 0.0) {
        // One step per factor lets g drift from [1, 10); where the next
        // product would then overflow or underflow, g (and, if that is not
        // enough, the factor) is renormalised first, so the value survives.
        det_normalise(g, e);
        p = *g * factor;
        if (det_out_of_range(p)) {
            double f = factor, shift = 0.0;
            det_normalise(&f, &shift);
            *e += shift;
            p = *g * f;
        }
    }
    *g = p;
    if (p == 0.0)
        return;
    if (std::fabs(*g) < 1.0) {
        *g = *g * 10.0;
        *e -= 1.0;
    }
    if (std::fabs(*g) >= 10.0) {
        *g = *g / 10.0;
        *e += 1.0;
    }
}

double det_from_scaled(double g, double e) {
    // An exponent beyond the limits with a mantissa that has drifted from
    // [1, 10) may still hold a representable value: renormalised first, the
    // limits then say only what the value says.
    if (e >= 308.0 || e < -307.0)
        det_normalise(&g, &e);
    // At either end of the range 10^e alone would overflow, or underflow
    // into a subnormal, before g is applied; with the power split, a value
    // within the range comes out (rounded once near the ends) and one
    // beyond it is an infinity or 0.
    if (e >= 308.0)
        return (g * 1e16) * std::pow(10.0, e - 16.0);
    if (e < -307.0) {
        const double v = (g * 1e-16) * std::pow(10.0, e + 16.0);
        return v == 0.0 ? 0.0 : v;
    }
    return std::pow(10.0, e) * g;
}

int64_t lu_determinant(exec_state *es, double *a, int64_t *pivots, int64_t n) {
    if (n == 1) {
        pivots[0] = 0;
        es->det_re = a[0];
        return 0;
    }
    if (const int64_t step = det_eliminate(a, pivots, n, es->crout_tol, widest_lanes(), DET_PANEL))
        return step;
    double s = 1.0, g = 1.0, e = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        if (pivots[i] != i)
            s = -s;
        det_scale_factor(&g, &e, a[i * n + i]);
        if (g == 0.0)
            return 0;
    }
    es->det_re = det_from_scaled(s * g, e);
    return 0;
}

// ---- LINPACK-style complex kernels ------------------------------------------

namespace {

// The sum of the moduli of a split complex vector.
double sum_moduli(const double *z, int64_t n) {
    double s = 0.0;
    for (int64_t i = 0; i < n; ++i)
        s = s + pythag(z[i], z[n + i]);
    return s;
}

}  // namespace

int64_t cplx_iamax1(int64_t count, const double *data, int64_t stride, int64_t offset) {
    if (count < 2)
        return 0;
    int64_t best = 0;
    double big = cabs1(data[0], data[offset]);
    for (int64_t k = 1; k < count; ++k) {
        const double v = cabs1(data[k * stride], data[k * stride + offset]);
        if (v > big) {
            big = v;
            best = k;
        }
    }
    return best;
}

void cplx_scale_real(int64_t n, double factor, double *data, int64_t offset) {
    for (int64_t i = 0; i < n; ++i) {
        data[i] = data[i] * factor;
        data[offset + i] = data[offset + i] * factor;
    }
}

namespace {

// A split plane whose element (i, j) sits at i rs + j cs: the row-major
// plane (rs = n, cs = 1), or its transpose (rs = 1, cs = n), on which
// LINPACK's column steps walk contiguous memory. The imaginary parts follow
// nn elements after the real ones.
struct cplx_plane {
    double *a;
    int64_t n;
    uint64_t rs, cs, nn;
    double *at(int64_t i, int64_t j) const { return a + uint64_t(i) * rs + uint64_t(j) * cs; }
    double &re(int64_t i, int64_t j) const { return *at(i, j); }
    double &im(int64_t i, int64_t j) const { return at(i, j)[nn]; }
};

// Both parts of the row-major plane transposed in place, in tiles.
void cplx_transpose(double *a, int64_t n) {
    constexpr int64_t TILE = 32;
    for (double *p : {a, a + n * n})
        for (int64_t i0 = 0; i0 < n; i0 += TILE)
            for (int64_t j0 = i0; j0 < n; j0 += TILE)
                for (int64_t i = i0; i < std::min(i0 + TILE, n); ++i)
                    for (int64_t j = std::max(j0, i + 1); j < std::min(j0 + TILE, n); ++j)
                        std::swap(p[i * n + j], p[j * n + i]);
}

cplx_plane cplx_columns(double *a, int64_t n) {
    return cplx_plane{a, n, 1, uint64_t(n), uint64_t(n) * uint64_t(n)};
}

}  // namespace

// The LINPACK-style kernels below run on the transposed planes, where
// their column steps are unit-stride vector operations; the transposes
// move values and compute nothing.
void cplx_lu_factor(double *a, int64_t n, int64_t *pivots, int64_t *info) {
    cplx_transpose(a, n);
    *info = cplx_factor_columns(a, n, pivots, widest_lanes(), CPLX_PANEL);
    cplx_transpose(a, n);
}

void cplx_lu_condition(double *a, int64_t n, int64_t *pivots, double *rcond, double *z) {
    cplx_transpose(a, n);
    const cplx_plane m = cplx_columns(a, n);
    const uint64_t un = uint64_t(n);
    auto re = [&](int64_t i, int64_t j) -> double & { return m.re(i, j); };
    auto im = [&](int64_t i, int64_t j) -> double & { return m.im(i, j); };
    double anorm = 0.0;
    for (int64_t j = 0; j < n; ++j) {
        double s = 0.0;
        for (int64_t i = 0; i < n; ++i)
            s = s + pythag(re(i, j), im(i, j));
        anorm = std::max(anorm, s);
    }
    cplx_factor_columns(a, n, pivots, widest_lanes(), CPLX_PANEL);
    double *zr = z, *zi = z + n;

    // Solve ctrans(U) w = e, choosing e's signs to make w large.
    double ekr = 1.0, eki = 0.0;
    for (int64_t j = 0; j < n; ++j)
        zr[j] = zi[j] = 0.0;
    for (int64_t k = 0; k < n; ++k) {
        if (cabs1(zr[k], zi[k]) != 0.0) {
            // ek = csign1(ek, -z(k))
            const double m = cabs1(ekr, eki) / cabs1(zr[k], zi[k]);
            ekr = -zr[k] * m;
            eki = -zi[k] * m;
        }
        const double akk = cabs1(re(k, k), im(k, k));
        if (cabs1(ekr - zr[k], eki - zi[k]) > akk) {
            const double s = akk / cabs1(ekr - zr[k], eki - zi[k]);
            cplx_scale_real(n, s, z, n);
            ekr = s * ekr;
            eki = s * eki;
        }
        double wkr = ekr - zr[k], wki = eki - zi[k];
        double wkmr = -ekr - zr[k], wkmi = -eki - zi[k];
        double s = cabs1(wkr, wki), sm = cabs1(wkmr, wkmi);
        if (akk != 0.0) {
            // w / conj(a(k,k))
            cplx_div_plain(&wkr, &wki, wkr, wki, re(k, k), -im(k, k));
            cplx_div_plain(&wkmr, &wkmi, wkmr, wkmi, re(k, k), -im(k, k));
        } else {
            wkr = wkmr = 1.0;
            wki = wkmi = 0.0;
        }
        if (k + 1 < n) {
            for (int64_t j = k + 1; j < n; ++j) {
                // conj(w) a(k,j)
                const double ar = re(k, j), ai = im(k, j);
                const double mr = zr[j] + (wkmr * ar + wkmi * ai), mi = zi[j] + (wkmr * ai - wkmi * ar);
                sm = sm + cabs1(mr, mi);
                zr[j] = zr[j] + (wkr * ar + wki * ai);
                zi[j] = zi[j] + (wkr * ai - wki * ar);
                s = s + cabs1(zr[j], zi[j]);
            }
            if (s < sm) {
                const double tr = wkmr - wkr, ti = wkmi - wki;
                wkr = wkmr;
                wki = wkmi;
                for (int64_t j = k + 1; j < n; ++j) {
                    const double ar = re(k, j), ai = im(k, j);
                    zr[j] = zr[j] + (tr * ar + ti * ai);
                    zi[j] = zi[j] + (tr * ai - ti * ar);
                }
            }
        }
        zr[k] = wkr;
        zi[k] = wki;
    }
    cplx_scale_real(n, 1.0 / sum_moduli(z, n), z, n);

    // Solve ctrans(L) y = w.
    for (int64_t k = n - 1; k >= 0; --k) {
        if (k < n - 1) {
            double dr, di;
            cplx_dotc(&dr, &di, n - k - 1, m.at(k + 1, k), m.rs, m.nn, z + k + 1, 1, un);
            zr[k] = zr[k] + dr;
            zi[k] = zi[k] + di;
        }
        if (cabs1(zr[k], zi[k]) > 1.0)
            cplx_scale_real(n, 1.0 / cabs1(zr[k], zi[k]), z, n);
        const int64_t l = pivots[k];
        std::swap(zr[l], zr[k]);
        std::swap(zi[l], zi[k]);
    }
    cplx_scale_real(n, 1.0 / sum_moduli(z, n), z, n);
    double ynorm = 1.0;

    // Solve L v = y.
    for (int64_t k = 0; k < n; ++k) {
        const int64_t l = pivots[k];
        const double tr = zr[l], ti = zi[l];
        zr[l] = zr[k];
        zi[l] = zi[k];
        zr[k] = tr;
        zi[k] = ti;
        if (k < n - 1)
            cplx_axpy(n - k - 1, tr, ti, m.at(k + 1, k), m.rs, m.nn, z + k + 1, 1, un);
        if (cabs1(zr[k], zi[k]) > 1.0) {
            const double s = 1.0 / cabs1(zr[k], zi[k]);
            cplx_scale_real(n, s, z, n);
            ynorm = s * ynorm;
        }
    }
    double s = 1.0 / sum_moduli(z, n);
    cplx_scale_real(n, s, z, n);
    ynorm = s * ynorm;

    // Solve U z = v.
    for (int64_t k = n - 1; k >= 0; --k) {
        const double akk = cabs1(re(k, k), im(k, k));
        if (cabs1(zr[k], zi[k]) > akk) {
            s = akk / cabs1(zr[k], zi[k]);
            cplx_scale_real(n, s, z, n);
            ynorm = s * ynorm;
        }
        if (akk != 0.0)
            cplx_div_plain(&zr[k], &zi[k], zr[k], zi[k], re(k, k), im(k, k));
        else {
            zr[k] = 1.0;
            zi[k] = 0.0;
        }
        cplx_axpy(k, -zr[k], -zi[k], m.at(0, k), m.rs, m.nn, z, 1, un);
    }
    s = 1.0 / sum_moduli(z, n);
    cplx_scale_real(n, s, z, n);
    ynorm = s * ynorm;
    *rcond = anorm != 0.0 ? ynorm / anorm : 0.0;
    cplx_transpose(a, n);
}

void cplx_lu_det_inverse(double *a, int64_t n, const int64_t *pivots, double *det, double *work, int job) {
    const int64_t nn = n * n;
    if (job / 10 != 0) {
        double mr = 1.0, mi = 0.0, e = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            if (pivots[i] != i) {
                mr = -mr;
                mi = -mi;
            }
            const double ar = a[i * n + i], ai = a[nn + i * n + i];
            const double pr = ar * mr - ai * mi, pi = ar * mi + ai * mr;
            mr = pr;
            mi = pi;
            if (cabs1(mr, mi) == 0.0)
                break;
            // Bounded: a non-finite mantissa ends both loops.
            while (std::isfinite(mr) && std::isfinite(mi) && cabs1(mr, mi) < 1.0) {
                mr = mr * 10.0;
                mi = mi * 10.0;
                e -= 1.0;
            }
            while (std::isfinite(mr) && std::isfinite(mi) && cabs1(mr, mi) >= 10.0) {
                cplx_div_plain(&mr, &mi, mr, mi, 10.0, 0.0);
                e += 1.0;
            }
        }
        det[0] = mr;
        det[1] = e;
        det[2] = mi;
        det[3] = 0.0;
    }
    if (job % 10 == 0)
        return;
    cplx_transpose(a, n);
    cplx_invert_columns(a, n, pivots, work, widest_lanes(), true);
    cplx_transpose(a, n);
}

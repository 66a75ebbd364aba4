// The own complex general eigen kernels: unitary reduction to Hessenberg
// form (EISPACK CORTH) and the shifted complex QR iteration with and without
// eigenvectors (COMQR2, COMQR). Moduli are plain square roots of sums of
// squares, the budget is 60n steps for the whole call.
#include <algorithm>
#include <cmath>

#include "kernel/linalg/eigen_kernels.h"
#include "kernel/linalg/linalg.h"

// Reduces a complex matrix, held as separate real and imaginary arrays, to Hessenberg form,
// iterates that to triangular form for the eigenvalues and, on request, turns the triangle into
// eigenvectors. hessenberg_unitary must run first, and complex_qr_vectors needs its arrays
// untouched, because the reflectors sit below the subdiagonal and in ortr and orti. Both entry
// points share complex_qr, where a null zr selects the shorter values-only ranges. Indices are
// 1-based over row-major storage with nm words per row, so AR(2, 1) with nm = 3 is ar[3]. Rows and
// columns outside low..igh must already be triangular.
#define AR(i, j) ar[((i) - 1) * nm + ((j) - 1)]
#define AI(i, j) ai[((i) - 1) * nm + ((j) - 1)]
#define HR(i, j) hr[((i) - 1) * nm + ((j) - 1)]
#define HI(i, j) hi[((i) - 1) * nm + ((j) - 1)]
#define ZR(i, j) zr[((i) - 1) * nm + ((j) - 1)]
#define ZI(i, j) zi[((i) - 1) * nm + ((j) - 1)]

// Each step m builds a vector u from column m-1, rows m..igh, and applies I - u u^H / h from both
// sides, which keeps the eigenvalues. Only the head of u goes to ortr and orti; its tail is what
// stays in the column below the subdiagonal, so those entries are not zeroed.
void hessenberg_unitary(int64_t nm, int64_t n, int64_t low, int64_t igh, double *ar, double *ai, double *ortr,
                        double *orti) {
    for (int64_t m = low + 1; m <= igh - 1; ++m) {
        double h = 0.0, scale = 0.0;
        ortr[m - 1] = 0.0;
        orti[m - 1] = 0.0;
        for (int64_t i = m; i <= igh; ++i)
            scale = scale + std::fabs(AR(i, m - 1)) + std::fabs(AI(i, m - 1));
        // The column is already zero from row m down, so no reflection is needed. The zeros just
        // stored in ortr and orti tell complex_qr to skip this step as well.
        if (scale == 0.0)
            continue;
        for (int64_t i = igh; i >= m; --i) {
            ortr[i - 1] = AR(i, m - 1) / scale;
            orti[i - 1] = AI(i, m - 1) / scale;
            h = h + ortr[i - 1] * ortr[i - 1] + orti[i - 1] * orti[i - 1];
        }
        double g = std::sqrt(h);
        const double f = std::sqrt(orti[m - 1] * orti[m - 1] + ortr[m - 1] * ortr[m - 1]);
        // The head of u is stretched along its own direction so that nothing cancels, and h
        // becomes half of u's squared length. For a real column (3, 4), scale is 7, h goes from
        // 25/49 to 40/49, g becomes 5/3 and the head 8/7.
        if (f != 0.0) {
            h = h + f * g;
            g = g / f;
            ortr[m - 1] = (1.0 + g) * ortr[m - 1];
            orti[m - 1] = (1.0 + g) * orti[m - 1];
        } else {
            // A zero head has no direction to stretch, so the head becomes the column's scaled
            // length. Storing scale in the matrix lets the shared last step, the product with -g,
            // give minus the full length here too.
            ortr[m - 1] = g;
            AR(m, m - 1) = scale;
        }
        // The left side: f is u^H times column j over h, and f u is subtracted. Column m-1 is left
        // out because its result is known in advance and its lower entries must survive as the
        // record of u.
        for (int64_t j = m; j <= n; ++j) {
            double fr = 0.0, fi = 0.0;
            for (int64_t i = igh; i >= m; --i) {
                fr = fr + ortr[i - 1] * AR(i, j) + orti[i - 1] * AI(i, j);
                fi = fi + ortr[i - 1] * AI(i, j) - orti[i - 1] * AR(i, j);
            }
            fr = fr / h;
            fi = fi / h;
            for (int64_t i = m; i <= igh; ++i) {
                AR(i, j) = AR(i, j) - fr * ortr[i - 1] + fi * orti[i - 1];
                AI(i, j) = AI(i, j) - fr * orti[i - 1] - fi * ortr[i - 1];
            }
        }
        // The right side: f is row i times u over h, and f times the conjugate of u is subtracted.
        // Rows below igh are zero in these columns and need no work.
        for (int64_t i = 1; i <= igh; ++i) {
            double fr = 0.0, fi = 0.0;
            for (int64_t j = igh; j >= m; --j) {
                fr = fr + ortr[j - 1] * AR(i, j) - orti[j - 1] * AI(i, j);
                fi = fi + ortr[j - 1] * AI(i, j) + orti[j - 1] * AR(i, j);
            }
            fr = fr / h;
            fi = fi / h;
            for (int64_t j = m; j <= igh; ++j) {
                AR(i, j) = AR(i, j) - fr * ortr[j - 1] - fi * orti[j - 1];
                AI(i, j) = AI(i, j) + fr * orti[j - 1] - fi * ortr[j - 1];
            }
        }
        // The head returns to the matrix's own scale, to match the unscaled tail in the column. In
        // the (3, 4) example it becomes 8, and the subdiagonal element becomes -5/3 * 3 = -5,
        // minus the column's length.
        ortr[m - 1] = scale * ortr[m - 1];
        orti[m - 1] = scale * orti[m - 1];
        AR(m, m - 1) = -g * AR(m, m - 1);
        AI(m, m - 1) = -g * AI(m, m - 1);
    }
}

namespace {

// COMQR (zr null) and COMQR2: the ranges of the row and column operations
// are those of the routine followed.
int64_t complex_qr(int64_t nm, int64_t n, int64_t low, int64_t igh, double *ortr, double *orti, double *hr,
                   double *hi, double *wr, double *wi, double *zr, double *zi) {
    // Also decides whether ortr and orti may be touched: the values-only call passes them as null.
    const bool vectors = zr != nullptr;
    if (vectors) {
        for (int64_t i = 1; i <= n; ++i)
            for (int64_t j = 1; j <= n; ++j) {
                ZR(i, j) = i == j ? 1.0 : 0.0;
                ZI(i, j) = 0.0;
            }
        // The transformations of the reduction.
        for (int64_t i = igh - 1; i >= low + 1; --i) {
            if (ortr[i - 1] == 0.0 && orti[i - 1] == 0.0)
                continue;
            if (HR(i, i - 1) == 0.0 && HI(i, i - 1) == 0.0)
                continue;
            // This is minus the h of the reduction, now unscaled, which is why the update below
            // adds where the reduction subtracted. With the head 8 and the subdiagonal -5 of the
            // example it is -40.
            const double norm = HR(i, i - 1) * ortr[i - 1] + HI(i, i - 1) * orti[i - 1];
            for (int64_t k = i + 1; k <= igh; ++k) {
                ortr[k - 1] = HR(k, i - 1);
                orti[k - 1] = HI(k, i - 1);
            }
            for (int64_t j = i; j <= igh; ++j) {
                double sr = 0.0, si = 0.0;
                for (int64_t k = i; k <= igh; ++k) {
                    sr = sr + ortr[k - 1] * ZR(k, j) + orti[k - 1] * ZI(k, j);
                    si = si + ortr[k - 1] * ZI(k, j) - orti[k - 1] * ZR(k, j);
                }
                sr = sr / norm;
                si = si / norm;
                for (int64_t k = i; k <= igh; ++k) {
                    ZR(k, j) = ZR(k, j) + sr * ortr[k - 1] - si * orti[k - 1];
                    ZI(k, j) = ZI(k, j) + sr * orti[k - 1] + si * ortr[k - 1];
                }
            }
        }
    }
    // Real subdiagonal elements.
    if (low != igh)
        for (int64_t i = low + 1; i <= igh; ++i) {
            const int64_t ll = std::min(i + 1, igh);
            if (HI(i, i - 1) == 0.0)
                continue;
            const double norm = std::sqrt(HR(i, i - 1) * HR(i, i - 1) + HI(i, i - 1) * HI(i, i - 1));
            const double yr = HR(i, i - 1) / norm, yi = HI(i, i - 1) / norm;
            HR(i, i - 1) = norm;
            HI(i, i - 1) = 0.0;
            for (int64_t j = i; j <= (vectors ? n : igh); ++j) {
                const double si = yr * HI(i, j) - yi * HR(i, j);
                HR(i, j) = yr * HR(i, j) + yi * HI(i, j);
                HI(i, j) = si;
            }
            for (int64_t j = vectors ? 1 : low; j <= ll; ++j) {
                const double si = yr * HI(j, i) + yi * HR(j, i);
                HR(j, i) = yr * HR(j, i) - yi * HI(j, i);
                HI(j, i) = si;
            }
            if (vectors)
                for (int64_t j = low; j <= igh; ++j) {
                    const double si = yr * ZI(j, i) + yi * ZR(j, i);
                    ZR(j, i) = yr * ZR(j, i) - yi * ZI(j, i);
                    ZI(j, i) = si;
                }
        }
    for (int64_t i = 1; i <= n; ++i) {
        if (i >= low && i <= igh)
            continue;
        wr[i - 1] = HR(i, i);
        wi[i - 1] = HI(i, i);
    }
    // en is the last row still being worked on, and itn is shared by all the roots. tr and ti sum
    // the shifts taken off the diagonal, to be added back when a root is found.
    int64_t en = igh, itn = 60 * n;
    double tr = 0.0, ti = 0.0;
    while (en >= low) {
        int64_t its = 0;
        const int64_t enm1 = en - 1;
        for (;;) {
            // Looks upwards for a subdiagonal element too small to change the sum of its diagonal
            // neighbours in rounding; the step then works on rows l..en alone. If none is found, l
            // ends at low.
            int64_t l = en;
            for (; l > low; --l) {
                const double tst1 = std::fabs(HR(l - 1, l - 1)) + std::fabs(HI(l - 1, l - 1)) + std::fabs(HR(l, l)) +
                                    std::fabs(HI(l, l));
                const double tst2 = tst1 + std::fabs(HR(l, l - 1));
                if (tst2 == tst1)
                    break;
            }
            if (l == en) {  // a root
                HR(en, en) = HR(en, en) + tr;
                wr[en - 1] = HR(en, en);
                HI(en, en) = HI(en, en) + ti;
                wi[en - 1] = HI(en, en);
                en = enm1;
                break;
            }
            // The index returned is at least low, so it can't be confused with the 0 of success.
            // Roots above en are final, while wr and wi from low to en may hold rotation data
            // instead of eigenvalues.
            if (itn == 0)
                return en;
            double sr, si;
            if (its == 10 || its == 20) {
                sr = std::fabs(HR(en, enm1)) + std::fabs(HR(enm1, en - 2));
                si = 0.0;
            } else {
                // Takes the eigenvalue of the trailing 2 by 2 block nearer its last diagonal
                // element. The sign of the root is chosen to make the divisor y + zz large. For
                // the block (5, 2; 2, 2), x = 4, y = 1.5 and zz = 2.5, so the shift is 2 - 4/4 =
                // 1. A zero x leaves the shift as it is and avoids a possible division by zero.
                sr = HR(en, en);
                si = HI(en, en);
                double xr = HR(enm1, en) * HR(en, enm1), xi = HI(enm1, en) * HR(en, enm1);
                if (xr != 0.0 || xi != 0.0) {
                    const double yr = (HR(enm1, enm1) - sr) / 2.0, yi = (HI(enm1, enm1) - si) / 2.0;
                    double zzr, zzi;
                    csroot(yr * yr - yi * yi + xr, 2.0 * yr * yi + xi, &zzr, &zzi);
                    if (!(yr * zzr + yi * zzi >= 0.0)) {
                        zzr = -zzr;
                        zzi = -zzi;
                    }
                    cdiv(xr, xi, yr + zzr, yi + zzi, &xr, &xi);
                    sr = sr - xr;
                    si = si - xi;
                }
            }
            // The shift comes off every unfinished diagonal element, not just l..en, because tr
            // and ti are later added to each of them.
            for (int64_t i = low; i <= en; ++i) {
                HR(i, i) = HR(i, i) - sr;
                HI(i, i) = HI(i, i) - si;
            }
            tr = tr + sr;
            ti = ti + si;
            ++its;
            --itn;
            // Reduce to triangle (rows).
            const int64_t right = vectors ? n : en;
            // Each rotation removes one subdiagonal element and makes the pivot real. A pivot 3
            // over a subdiagonal 4 gives x = 0.6, c = 0.8 and the new pivot 5. Until the column
            // pass, x waits in wr and wi at i-1, below the finished roots, and c in the imaginary
            // slot of the subdiagonal, free because that element is real.
            for (int64_t i = l + 1; i <= en; ++i) {
                const double s = HR(i, i - 1);
                HR(i, i - 1) = 0.0;
                const double r = std::sqrt(HR(i - 1, i - 1) * HR(i - 1, i - 1) + HI(i - 1, i - 1) * HI(i - 1, i - 1));
                const double norm = std::sqrt(s * s + r * r);
                const double xr = HR(i - 1, i - 1) / norm, xi = HI(i - 1, i - 1) / norm;
                wr[i - 1 - 1] = xr;
                wi[i - 1 - 1] = xi;
                HR(i - 1, i - 1) = norm;
                HI(i - 1, i - 1) = 0.0;
                HI(i, i - 1) = s / norm;
                const double c = HI(i, i - 1);
                double *pr = &HR(i - 1, 1) - 1, *pi = &HI(i - 1, 1) - 1, *qr = &HR(i, 1) - 1, *qi = &HI(i, 1) - 1;
                for (int64_t j = i; j <= right; ++j) {
                    const double yr = pr[j], yi = pi[j], zzr = qr[j], zzi = qi[j];
                    pr[j] = xr * yr + xi * yi + c * zzr;
                    pi[j] = xr * yi - xi * yr + c * zzi;
                    qr[j] = xr * zzr - xi * zzi - c * yr;
                    qi[j] = xr * zzi + xi * zzr - c * yi;
                }
            }
            // The last pivot has no rotation to make it real, so a phase does it. sr and si keep
            // that phase for column en, which can be multiplied only after the column pass has
            // used the real pivot.
            si = HI(en, en);
            if (si != 0.0) {
                const double norm = std::sqrt(HR(en, en) * HR(en, en) + si * si);
                sr = HR(en, en) / norm;
                si = si / norm;
                HR(en, en) = norm;
                HI(en, en) = 0.0;
                if (vectors)
                    for (int64_t j = en + 1; j <= n; ++j) {
                        const double yr = HR(en, j), yi = HI(en, j);
                        HR(en, j) = sr * yr + si * yi;
                        HI(en, j) = sr * yi - si * yr;
                    }
            }
            // Inverse operation (columns).
            for (int64_t j = l + 1; j <= en; ++j) {
                const double xr = wr[j - 1 - 1], xi = wi[j - 1 - 1], c = HI(j, j - 1);
                for (int64_t i = vectors ? 1 : l; i <= j; ++i) {
                    const double yr = HR(i, j - 1), zzr = HR(i, j), zzi = HI(i, j);
                    double yi = 0.0;
                    // On the row i = j, the imaginary slot of column j-1 holds c, not matrix data,
                    // so it is neither read nor written. The new subdiagonal element is real
                    // because the pivot in column j is real.
                    if (i != j) {
                        yi = HI(i, j - 1);
                        HI(i, j - 1) = xr * yi + xi * yr + c * zzi;
                    }
                    HR(i, j - 1) = xr * yr - xi * yi + c * zzr;
                    HR(i, j) = xr * zzr + xi * zzi - c * yr;
                    HI(i, j) = xr * zzi - xi * zzr - c * yi;
                }
                // Only rows low..igh of z take part: the others are still identity rows, zero in
                // the columns being rotated.
                if (vectors)
                    for (int64_t i = low; i <= igh; ++i) {
                        const double yr = ZR(i, j - 1), yi = ZI(i, j - 1), zzr = ZR(i, j), zzi = ZI(i, j);
                        ZR(i, j - 1) = xr * yr - xi * yi + c * zzr;
                        ZI(i, j - 1) = xr * yi + xi * yr + c * zzi;
                        ZR(i, j) = xr * zzr + xi * zzi - c * yr;
                        ZI(i, j) = xr * zzi - xi * zzr - c * yi;
                    }
            }
            if (si == 0.0)
                continue;
            for (int64_t i = vectors ? 1 : l; i <= en; ++i) {
                const double yr = HR(i, en), yi = HI(i, en);
                HR(i, en) = sr * yr - si * yi;
                HI(i, en) = sr * yi + si * yr;
            }
            if (vectors)
                for (int64_t i = low; i <= igh; ++i) {
                    const double yr = ZR(i, en), yi = ZI(i, en);
                    ZR(i, en) = sr * yr - si * yi;
                    ZI(i, en) = sr * yi + si * yr;
                }
        }
    }
    return 0;
}

// COMQR2's back-substitution on the triangular form and the multiplication
// by the transformations.
void complex_back_substitute(int64_t nm, int64_t n, int64_t low, int64_t igh, double *hr, double *hi,
                             const double *wr, const double *wi, double *zr, double *zi, double *work) {
    double norm = 0.0;
    for (int64_t i = 1; i <= n; ++i)
        for (int64_t j = i; j <= n; ++j) {
            const double t = std::fabs(HR(i, j)) + std::fabs(HI(i, j));
            if (t > norm)
                norm = t;
        }
    if (n == 1 || norm == 0.0)
        return;
    // Solves for the vector of root en upwards from a last component of 1, storing it over column
    // en of the triangle. Descending en keeps the columns that later solves still need.
    for (int64_t en = n; en >= 2; --en) {
        const double xr = wr[en - 1], xi = wi[en - 1];
        HR(en, en) = 1.0;
        HI(en, en) = 0.0;
        for (int64_t i = en - 1; i >= 1; --i) {
            double zzr = 0.0, zzi = 0.0;
            for (int64_t j = i + 1; j <= en; ++j) {
                zzr = zzr + HR(i, j) * HR(j, en) - HI(i, j) * HI(j, en);
                zzi = zzi + HR(i, j) * HI(j, en) + HI(i, j) * HR(j, en);
            }
            double yr = xr - wr[i - 1];
            const double yi = xi - wi[i - 1];
            // Equal eigenvalues would divide by zero, so the difference becomes a value that
            // vanishes beside norm. With norm = 1 it shrinks by hundredths to about 1e-16.
            if (yr == 0.0 && yi == 0.0) {
                yr = norm;
                do
                    yr = 0.01 * yr;
                while (norm + yr > norm);
            }
            cdiv(zzr, zzi, yr, yi, &HR(i, en), &HI(i, en));
            const double tr = std::fabs(HR(i, en)) + std::fabs(HI(i, en));
            if (tr == 0.0)
                continue;
            // Rescales the vector once its newest component is so large that its reciprocal is
            // lost beside it, which stops growth towards overflow. A size of 1e3 passes, while 1e9
            // triggers the division.
            const double tst1 = tr, tst2 = tst1 + 1.0 / tst1;
            if (tst2 > tst1)
                continue;
            for (int64_t j = i; j <= en; ++j) {
                HR(j, en) = HR(j, en) / tr;
                HI(j, en) = HI(j, en) / tr;
            }
        }
    }
    for (int64_t i = 1; i <= n - 1; ++i) {
        if (i >= low && i <= igh)
            continue;
        // Outside low..igh the rows of z are identity rows, so multiplying would give these same
        // off-diagonal elements; they are copied directly.
        for (int64_t j = i + 1; j <= n; ++j) {
            ZR(i, j) = HR(i, j);
            ZI(i, j) = HI(i, j);
        }
    }
    if (work != nullptr) {
        // A row of z at a time, each product sum over k in increasing order.
        double *outr = work - 1, *outi = work + n - 1;
        for (int64_t i = low; i <= igh; ++i) {
            double *zrr = &ZR(i, 1) - 1, *zir = &ZI(i, 1) - 1;
            for (int64_t j = low + 1; j <= n; ++j)
                outr[j] = outi[j] = 0.0;
            for (int64_t k = low; k <= igh; ++k) {
                const double ar = zrr[k], ai = zir[k];
                const double *hrr = &HR(k, 1) - 1, *hir = &HI(k, 1) - 1;
                // Starting at k skips what lies below the diagonal, which is left over from the
                // reduction and is not part of the vectors.
                for (int64_t j = std::max(k, low + 1); j <= n; ++j) {
                    outr[j] = outr[j] + ar * hrr[j] - ai * hir[j];
                    outi[j] = outi[j] + ar * hir[j] + ai * hrr[j];
                }
            }
            for (int64_t j = low + 1; j <= n; ++j) {
                zrr[j] = outr[j];
                zir[j] = outi[j];
            }
        }
        return;
    }
    // Without work the product is formed in place. Column j uses only columns up to j of z, so
    // going from n downwards never reads one already overwritten.
    for (int64_t j = n; j >= low + 1; --j) {
        const int64_t m = std::min(j, igh);
        for (int64_t i = low; i <= igh; ++i) {
            double zzr = 0.0, zzi = 0.0;
            for (int64_t k = low; k <= m; ++k) {
                zzr = zzr + ZR(i, k) * HR(k, j) - ZI(i, k) * HI(k, j);
                zzi = zzi + ZR(i, k) * HI(k, j) + ZI(i, k) * HR(k, j);
            }
            ZR(i, j) = zzr;
            ZI(i, j) = zzi;
        }
    }
}

}  // namespace

// Destroys hr and hi. ierr is 0, or the index at which the steps ran out; only eigenvalues after
// that index, and those outside low..igh, are then valid.
void complex_qr_values(int64_t nm, int64_t n, int64_t low, int64_t igh, double *hr, double *hi, double *wr,
                       double *wi, int64_t *ierr) {
    *ierr = complex_qr(nm, n, low, igh, nullptr, nullptr, hr, hi, wr, wi, nullptr, nullptr);
}

// ortr and orti are overwritten as well as hr and hi. The resulting vectors are not normalized and
// still belong to the balanced matrix if the input was balanced.
void complex_qr_vectors(int64_t nm, int64_t n, int64_t low, int64_t igh, double *ortr, double *orti, double *hr,
                        double *hi, double *wr, double *wi, double *zr, double *zi, int64_t *ierr, double *work) {
    *ierr = complex_qr(nm, n, low, igh, ortr, orti, hr, hi, wr, wi, zr, zi);
    // Back-substitution needs a complete triangle and all the roots, so after a failure z keeps
    // only the transformations gathered so far, not eigenvectors.
    if (*ierr == 0)
        complex_back_substitute(nm, n, low, igh, hr, hi, wr, wi, zr, zi, work);
}

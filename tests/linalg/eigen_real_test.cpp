// The real general eigen kernels in their fast forms (the elimination by
// rows; the QR sweeps in chunks with z transposed and its reflections
// queued; the final products along rows) against a plain transcription of
// the published ELMHES and HQR2 loops, bit for bit, on every vector build,
// over sizes across the vector widths, the sweep's chunks and the tiles,
// and matrices that take every branch; and eigv through the engine against
// the same loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kernel/linalg/eigen_kernels.h"
#include "kernel/linalg/lanes.h"
#include "kernel/linalg/linalg.h"
#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

using vec = std::vector<double>;

// ---- The plain loops ----------------------------------------------------------

#define EA(i, j) a[((i) - 1) * nm + ((j) - 1)]
// Takes 1-based indices to row-major storage and picks up h and nm from the function that uses it.
// Rows are nm apart, not n: EH(2, 1) with nm = 75 is h[75]. The three macros are undefined again
// after the loops.
#define EH(i, j) h[((i) - 1) * nm + ((j) - 1)]
#define EZ(i, j) z[((i) - 1) * nm + ((j) - 1)]

// Step m clears column m - 1 below row m by elimination with a pivot, and undoes each row
// operation on the columns so that the eigenvalues stay. Just perm entries low + 1 to igh - 1
// (1-based) are written. The other entries keep the caller's values, and a range of fewer than
// three rows changes nothing.
void plain_elmhes(int64_t nm, int64_t n, int64_t low, int64_t igh, double *a, int64_t *perm) {
    for (int64_t m = low + 1; m <= igh - 1; ++m) {
        const int64_t mm1 = m - 1;
        double x = 0.0;
        int64_t i = m;
        for (int64_t j = m; j <= igh; ++j) {
            // With <=, the first of several equal magnitudes stays the pivot: in the column (-3,
            // 3), row m keeps -3 and nothing is swapped. A NaN fails the comparison and is taken,
            // and so is each element after it. The kernel has to make the same choices.
            if (std::fabs(EA(j, mm1)) <= std::fabs(x))
                continue;
            x = EA(j, mm1);
            i = j;
        }
        perm[m - 1] = i;
        // Rows and columns are exchanged alike, which keeps the similarity. The row exchange
        // starts at mm1, so multipliers stored in earlier columns stay where they are; the
        // accumulation has to reckon with this through perm.
        if (i != m) {
            for (int64_t j = mm1; j <= n; ++j)
                std::swap(EA(i, j), EA(m, j));
            for (int64_t j = 1; j <= igh; ++j)
                std::swap(EA(j, i), EA(j, m));
        }
        // A zero pivot means that the column below the diagonal is zero already. It also keeps the
        // division by x below from happening.
        if (x == 0.0)
            continue;
        for (int64_t ii = m + 1; ii <= igh; ++ii) {
            double y = EA(ii, mm1);
            if (y == 0.0)
                continue;
            y = y / x;
            // The multiplier takes the place of the element it removes. hessenberg_elim_accumulate
            // later builds z from these multipliers and perm.
            EA(ii, mm1) = y;
            // Subtracting y times row m from row ii is matched by adding y times column ii to
            // column m, the inverse operation on the other side. The column step has to follow its
            // own row step, because it reads elements the row step has just changed.
            for (int64_t j = m; j <= n; ++j)
                EA(ii, j) = EA(ii, j) - y * EA(m, j);
            for (int64_t j = 1; j <= igh; ++j)
                EA(j, m) = EA(j, m) + y * EA(j, ii);
        }
    }
}

// Differs from copysign at two points: b = -0.0 counts as positive, and a NaN in b gives the
// negative result. Both affect the bits that are compared.
double plain_sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// Divides by about 100 until the value no longer changes base when added. From base 1 and start 1
// it goes through 1e-2, 1e-4 and so on, and returns about 1e-16. It stands in for a zero divisor,
// large enough to divide by yet lost beside the norm.
double plain_vanishing(double base, double start) {
    double t = start;
    do
        t = 0.01 * t;
    while (base + t > base);
    return t;
}

// HQR2: the iteration (60n sweeps), then the back-substitution and the
// products with the transformations, every loop as published.
void plain_hqr2(int64_t nm, int64_t n, int64_t low, int64_t igh, double *h, double *wr, double *wi, double *z,
                int64_t *ierr) {
    *ierr = 0;
    double norm = 0.0;
    int64_t k = 1;
    for (int64_t i = 1; i <= n; ++i) {
        for (int64_t j = k; j <= n; ++j)
            norm = norm + std::fabs(EH(i, j));
        // Row i + 1 starts its sum at column i, so the norm takes in the Hessenberg part alone.
        // The multipliers that the elimination stored further left are not part of the matrix.
        k = i;
        // Rows outside low to igh were isolated by the balancing, so their diagonal elements are
        // eigenvalues already. The iteration below does not visit them.
        if (i >= low && i <= igh)
            continue;
        wr[i - 1] = EH(i, i);
        wi[i - 1] = 0.0;
    }
    // The budget itn is shared by all roots, while its restarts for each root or pair. t sums the
    // exceptional shifts taken off the diagonal, which have to be added back when a root is
    // stored.
    int64_t en = igh, itn = 60 * n;
    double t = 0.0;
    while (en >= low) {
        int64_t its = 0;
        const int64_t na = en - 1, enm2 = na - 1;
        bool next = false;
        while (!next) {
            int64_t l = en;
            // Looks upward for a subdiagonal element too small to change the sum of its diagonal
            // neighbours, as 1e-17 beside 1. The matrix splits there. The element is not set to
            // zero, so it keeps its small value in the result. Without such an element l ends at
            // low.
            for (; l > low; --l) {
                double s = std::fabs(EH(l - 1, l - 1)) + std::fabs(EH(l, l));
                if (s == 0.0)
                    s = norm;
                const double tst1 = s, tst2 = tst1 + std::fabs(EH(l, l - 1));
                if (tst2 == tst1)
                    break;
            }
            double x = EH(en, en);
            // A block of order 1 has split off, and its diagonal element plus the shifts is the
            // root. Setting next before continue ends the inner loop, and the search starts again
            // with en one lower.
            if (l == en) {
                EH(en, en) = x + t;
                wr[en - 1] = EH(en, en);
                wi[en - 1] = 0.0;
                en = na;
                next = true;
                continue;
            }
            double y = EH(na, na), w = EH(en, na) * EH(na, en);
            if (l == na) {
                // The roots of the trailing 2 x 2 block follow from half the diagonal difference p
                // and the discriminant q. For {2, 1, 1, 2}: x = y = 2, w = 1, so p = 0, q = 1 and
                // zz = 1, which gives the roots 2 + 1 = 3 and 2 - 1/1 = 1.
                double p = (y - x) * 0.5;
                const double q = p * p + w;
                double zz = std::sqrt(std::fabs(q));
                EH(en, en) = x + t;
                x = EH(en, en);
                EH(na, na) = y + t;
                // A negative discriminant gives a conjugate pair, stored with the positive
                // imaginary part first. Its 2 x 2 block stays in h. The back-substitution
                // recognises the block's rows by the signs of wi.
                if (q < 0.0) {
                    wr[na - 1] = x + p;
                    wr[en - 1] = x + p;
                    wi[na - 1] = zz;
                    wi[en - 1] = -zz;
                } else {
                    // Giving zz the sign of p adds two numbers of like sign, so nothing cancels.
                    // The second root then comes from the quotient w / zz rather than from a
                    // difference.
                    zz = p + plain_sign(zz, p);
                    wr[na - 1] = x + zz;
                    wr[en - 1] = wr[na - 1];
                    if (zz != 0.0)
                        wr[en - 1] = x - w / zz;
                    wi[na - 1] = 0.0;
                    wi[en - 1] = 0.0;
                    // A real pair is split by a rotation that makes the block triangular. It runs
                    // over the columns to n, the rows from 1 and also z, because the
                    // back-substitution needs the whole triangular form and not just the active
                    // block.
                    x = EH(en, na);
                    const double s = std::fabs(x) + std::fabs(zz);
                    p = x / s;
                    double qq = zz / s;
                    const double r = std::sqrt(p * p + qq * qq);
                    p = p / r;
                    qq = qq / r;
                    for (int64_t j = na; j <= n; ++j) {
                        zz = EH(na, j);
                        EH(na, j) = qq * zz + p * EH(en, j);
                        EH(en, j) = qq * EH(en, j) - p * zz;
                    }
                    for (int64_t i = 1; i <= en; ++i) {
                        zz = EH(i, na);
                        EH(i, na) = qq * zz + p * EH(i, en);
                        EH(i, en) = qq * EH(i, en) - p * zz;
                    }
                    for (int64_t i = low; i <= igh; ++i) {
                        zz = EZ(i, na);
                        EZ(i, na) = qq * zz + p * EZ(i, en);
                        EZ(i, en) = qq * EZ(i, en) - p * zz;
                    }
                }
                en = enm2;
                next = true;
                continue;
            }
            // The budget has run out. ierr gets the 1-based index of the root being sought, the
            // roots above it are already stored, and the return skips the back-substitution.
            if (itn == 0) {
                *ierr = en;
                return;
            }
            // After 10 and 20 sweeps without a split, an exceptional shift breaks a possible
            // cycle. x leaves the active diagonal and is added to t in the same step, so the
            // stored roots stay right.
            if (its == 10 || its == 20) {
                t = t + x;
                for (int64_t i = low; i <= en; ++i)
                    EH(i, i) = EH(i, i) - x;
                const double s = std::fabs(EH(en, na)) + std::fabs(EH(na, enm2));
                x = 0.75 * s;
                y = x;
                w = -0.4375 * s * s;
            }
            ++its;
            --itn;
            int64_t m = enm2;
            double p = 0.0, q = 0.0, r = 0.0, zz = 0.0;
            // Moves the start of the sweep up from enm2 until two neighbouring subdiagonal
            // elements are small enough together, or until l. p, q and r are the first column of
            // the double shift at m and feed the first reflection. The test for m == l comes
            // before the elements of row m - 1 are read.
            for (;; --m) {
                zz = EH(m, m);
                r = x - zz;
                double s = y - zz;
                p = (r * s - w) / EH(m + 1, m) + EH(m, m + 1);
                q = EH(m + 1, m + 1) - zz - r - s;
                r = EH(m + 2, m + 1);
                s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                p = p / s;
                q = q / s;
                r = r / s;
                if (m == l)
                    break;
                const double tst1 =
                    std::fabs(p) * (std::fabs(EH(m - 1, m - 1)) + std::fabs(zz) + std::fabs(EH(m + 1, m + 1)));
                const double tst2 = tst1 + std::fabs(EH(m, m - 1)) * (std::fabs(q) + std::fabs(r));
                if (tst2 == tst1)
                    break;
            }
            // Clears what lies below the subdiagonal, both multipliers of the elimination and
            // remains of earlier sweeps. The reflections below read these places as the bulge, so
            // they have to start at zero.
            for (int64_t i = m + 2; i <= en; ++i) {
                EH(i, i - 2) = 0.0;
                if (i != m + 2)
                    EH(i, i - 3) = 0.0;
            }
            for (int64_t kk = m; kk <= na; ++kk) {
                // Each reflection takes three rows, except the last at na, where two are left. For
                // that one r stays 0 and row kk + 2 is not touched.
                const bool notlas = kk != na;
                if (kk != m) {
                    p = EH(kk, kk - 1);
                    q = EH(kk + 1, kk - 1);
                    r = 0.0;
                    if (notlas)
                        r = EH(kk + 2, kk - 1);
                    x = std::fabs(p) + std::fabs(q) + std::fabs(r);
                    // Nothing is left to remove from this column, so the reflection is skipped.
                    // This also avoids dividing by zero in the scaling that follows.
                    if (x == 0.0)
                        continue;
                    p = p / x;
                    q = q / x;
                    r = r / x;
                }
                // s has the sign of p, so p + s does not cancel. At the first reflection no bulge
                // column lies to the left. If the sweep starts below l, the subdiagonal element
                // there just changes its sign.
                const double s = plain_sign(std::sqrt(p * p + q * q + r * r), p);
                if (kk != m)
                    EH(kk, kk - 1) = -s * x;
                else if (l != m)
                    EH(kk, kk - 1) = -EH(kk, kk - 1);
                p = p + s;
                x = p / s;
                y = q / s;
                zz = r / s;
                // The reflection is now split into (x, y, zz) and (1, q, r). For the vector (3, 4,
                // 0): s = 5, p = 8, x = 1.6, y = 0.8, q = 0.5. The row step then forms 3 + 0.5 * 4
                // = 5 and leaves 3 - 5 * 1.6 = -5 and 4 - 5 * 0.8 = 0.
                q = q / p;
                r = r / p;
                if (!notlas) {
                    for (int64_t j = kk; j <= n; ++j) {
                        p = EH(kk, j) + q * EH(kk + 1, j);
                        EH(kk, j) = EH(kk, j) - p * x;
                        EH(kk + 1, j) = EH(kk + 1, j) - p * y;
                    }
                    // Below row kk + 3 these columns hold zeros of the Hessenberg form, so the
                    // loop can stop there, or at en near the end. The three-column case uses the
                    // same limit.
                    for (int64_t i = 1; i <= std::min(en, kk + 3); ++i) {
                        p = x * EH(i, kk) + y * EH(i, kk + 1);
                        EH(i, kk) = EH(i, kk) - p;
                        EH(i, kk + 1) = EH(i, kk + 1) - p * q;
                    }
                    for (int64_t i = low; i <= igh; ++i) {
                        p = x * EZ(i, kk) + y * EZ(i, kk + 1);
                        EZ(i, kk) = EZ(i, kk) - p;
                        EZ(i, kk + 1) = EZ(i, kk + 1) - p * q;
                    }
                } else {
                    for (int64_t j = kk; j <= n; ++j) {
                        p = EH(kk, j) + q * EH(kk + 1, j) + r * EH(kk + 2, j);
                        EH(kk, j) = EH(kk, j) - p * x;
                        EH(kk + 1, j) = EH(kk + 1, j) - p * y;
                        EH(kk + 2, j) = EH(kk + 2, j) - p * zz;
                    }
                    for (int64_t i = 1; i <= std::min(en, kk + 3); ++i) {
                        p = x * EH(i, kk) + y * EH(i, kk + 1) + zz * EH(i, kk + 2);
                        EH(i, kk) = EH(i, kk) - p;
                        EH(i, kk + 1) = EH(i, kk + 1) - p * q;
                        EH(i, kk + 2) = EH(i, kk + 2) - p * r;
                    }
                    // z takes each reflection from the right as h does, over rows low to igh. The
                    // rows outside that range are filled in after the back-substitution.
                    for (int64_t i = low; i <= igh; ++i) {
                        p = x * EZ(i, kk) + y * EZ(i, kk + 1) + zz * EZ(i, kk + 2);
                        EZ(i, kk) = EZ(i, kk) - p;
                        EZ(i, kk + 1) = EZ(i, kk + 1) - p * q;
                        EZ(i, kk + 2) = EZ(i, kk + 2) - p * r;
                    }
                }
            }
        }
    }
    if (norm == 0.0)
        return;
    // Roots are taken from the last to the first. A negative wi marks the second of a pair, where
    // both columns are solved together; at its partner with positive wi there is nothing left to
    // do. Column en of h is overwritten by the vector, which later and smaller en do not read.
    for (en = n; en >= 1; --en) {
        const double p = wr[en - 1], q = wi[en - 1];
        const int64_t na = en - 1;
        if (q == 0.0) {
            int64_t m = en;
            EH(en, en) = 1.0;
            double zz = 0.0, s = 0.0;
            for (int64_t i = en - 1; i >= 1; --i) {
                const double w = EH(i, i) - p;
                double r = 0.0;
                // Sums the components already known. m is the topmost solved row, so in the middle
                // of a 2 x 2 block the sum leaves out the row whose component is still missing.
                for (int64_t j = m; j <= en; ++j)
                    r = r + EH(i, j) * EH(j, en);
                // This is the lower row of a 2 x 2 block, which cannot be solved alone. Its
                // diagonal and sum are kept in zz and s, and the next pass, at the upper row,
                // solves for both components.
                if (wi[i - 1] < 0.0) {
                    zz = w;
                    s = r;
                    continue;
                }
                m = i;
                if (wi[i - 1] == 0.0) {
                    double tt = w;
                    // A zero here means that the root occurs again on the diagonal. Dividing by a
                    // value lost beside the norm gives a large but finite component, which the
                    // scaling below brings back.
                    if (tt == 0.0)
                        tt = plain_vanishing(norm, norm);
                    EH(i, en) = -r / tt;
                } else {
                    const double x = EH(i, i + 1), y = EH(i + 1, i);
                    const double qq = (wr[i - 1] - p) * (wr[i - 1] - p) + wi[i - 1] * wi[i - 1];
                    const double tt = (x * s - zz * r) / qq;
                    EH(i, en) = tt;
                    // The second component can be had from either row of the block. The row with
                    // the larger divisor is used, which also avoids dividing by a zero zz when x
                    // is not zero.
                    if (std::fabs(x) > std::fabs(zz))
                        EH(i + 1, en) = (-r - w * tt) / x;
                    else
                        EH(i + 1, en) = (-s - y * tt) / zz;
                }
                const double tt = std::fabs(EH(i, en));
                if (tt == 0.0)
                    continue;
                // Rescales once the component is so large that its reciprocal vanishes beside it,
                // from about 1e8 up. For 1e3 the sum with 1e-3 still changes and nothing happens;
                // for 1e9 the 1e-9 is lost and the column from row i down is divided by tt. This
                // keeps later sums from overflowing.
                const double tst1 = tt, tst2 = tst1 + 1.0 / tst1;
                if (tst2 > tst1)
                    continue;
                for (int64_t j = i; j <= en; ++j)
                    EH(j, en) = EH(j, en) / tt;
            }
        } else if (q < 0.0) {
            int64_t m = na;
            // The real part of the vector goes to column na and the imaginary part to column en.
            // The last component is fixed at i, as the values 0 and 1 set below. The component
            // before it follows from whichever off-diagonal element is larger.
            if (std::fabs(EH(en, na)) > std::fabs(EH(na, en))) {
                EH(na, na) = q / EH(en, na);
                EH(na, en) = -(EH(en, en) - p) / EH(en, na);
            } else {
                cdiv(0.0, -EH(na, en), EH(na, na) - p, q, &EH(na, na), &EH(na, en));
            }
            EH(en, na) = 0.0;
            EH(en, en) = 1.0;
            double zz = 0.0, r = 0.0, s = 0.0;
            for (int64_t i = na - 1; i >= 1; --i) {
                const double w = EH(i, i) - p;
                double ra = 0.0, sa = 0.0;
                for (int64_t j = m; j <= en; ++j) {
                    ra = ra + EH(i, j) * EH(j, na);
                    sa = sa + EH(i, j) * EH(j, en);
                }
                if (wi[i - 1] < 0.0) {
                    zz = w;
                    r = ra;
                    s = sa;
                    continue;
                }
                m = i;
                if (wi[i - 1] == 0.0) {
                    cdiv(-ra, -sa, w, q, &EH(i, na), &EH(i, en));
                } else {
                    const double x = EH(i, i + 1), y = EH(i + 1, i);
                    // vr and vi are the real and imaginary parts of the block's determinant after
                    // the shift. Both are zero when the same pair occurs twice, and then a value
                    // small beside the block's own elements replaces vr.
                    double vr = (wr[i - 1] - p) * (wr[i - 1] - p) + wi[i - 1] * wi[i - 1] - q * q;
                    const double vi = (wr[i - 1] - p) * 2.0 * q;
                    if (vr == 0.0 && vi == 0.0) {
                        const double tst1 =
                            norm * (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) + std::fabs(zz));
                        vr = plain_vanishing(tst1, tst1);
                    }
                    cdiv(x * r - zz * ra + q * sa, x * s - zz * sa - q * ra, vr, vi, &EH(i, na), &EH(i, en));
                    if (std::fabs(x) > std::fabs(zz) + std::fabs(q)) {
                        EH(i + 1, na) = (-ra - w * EH(i, na) + q * EH(i, en)) / x;
                        EH(i + 1, en) = (-sa - w * EH(i, en) - q * EH(i, na)) / x;
                    } else {
                        cdiv(-r - y * EH(i, na), -s - y * EH(i, en), zz, q, &EH(i + 1, na), &EH(i + 1, en));
                    }
                }
                // The larger of the two parts decides, and both columns are divided by the same
                // number. Scaling them apart would change the direction of the complex vector.
                const double tt = std::max(std::fabs(EH(i, na)), std::fabs(EH(i, en)));
                if (tt == 0.0)
                    continue;
                const double tst1 = tt, tst2 = tst1 + 1.0 / tst1;
                if (tst2 > tst1)
                    continue;
                for (int64_t j = i; j <= en; ++j) {
                    EH(j, na) = EH(j, na) / tt;
                    EH(j, en) = EH(j, en) / tt;
                }
            }
        }
    }
    // For the isolated rows the transformation is still the identity, so their part of each vector
    // is the back-substitution's result itself.
    for (int64_t i = 1; i <= n; ++i) {
        if (i >= low && i <= igh)
            continue;
        for (int64_t j = i; j <= n; ++j)
            EZ(i, j) = EH(i, j);
    }
    // The product overwrites z in place. Column j needs the old columns up to min(j, igh), so
    // going from n downward reads each column before it is replaced. In the other direction, later
    // columns would be formed from finished results.
    for (int64_t j = n; j >= low; --j) {
        const int64_t m = std::min(j, igh);
        for (int64_t i = low; i <= igh; ++i) {
            double zz = 0.0;
            for (int64_t kk = low; kk <= m; ++kk)
                zz = zz + EZ(i, kk) * EH(kk, j);
            EZ(i, j) = zz;
        }
    }
}

#undef EA
#undef EH
#undef EZ

// ---- Matrices -------------------------------------------------------------------

enum class kind {
    random,        // dense, every magnitude from 1e-3 to 1e3
    pairs,         // 2 x 2 rotation blocks: complex pairs everywhere
    defective,     // a Jordan block: one eigenvalue, one eigenvector
    triangular,    // every root found without a sweep
    hessenberg,    // already in Hessenberg form, a zero subdiagonal among it
    sparse,        // most elements zero: skipped multipliers and reflections
    isolated,      // rows and columns that balancing isolates (low > 1, igh < n)
    ties,          // small integers: pivots that tie, repeated eigenvalues
    zero,          // norm 0: the transformations come back as they are
    signed_zeros,  // +0 and -0 among the elements
    denormal,      // everything below the smallest normal
    huge,          // magnitudes near overflow
    nan,           // a NaN: the budget runs out
    infinity,      // an infinity
};

// The names are picked by the enumerator's position, so a new kind needs its name at the same
// place in this list.
const char *name_of(kind k) {
    static const char *names[] = {"random",       "pairs",    "defective", "triangular", "hessenberg",
                                  "sparse",       "isolated", "ties",      "zero",       "signed_zeros",
                                  "denormal",     "huge",     "nan",       "infinity"};
    return names[int(k)];
}

vec make(kind k, int64_t n, uint32_t seed) {
    vec a = data(n * n, seed);
    auto at = [&](int64_t i, int64_t j) -> double & { return a[size_t(i * n + j)]; };
    // A second stream decides which elements are cleared or how the blocks are filled. Its seed
    // differs, so that choice does not follow the values in a.
    const vec u = data(n * n, seed + 7919);
    switch (k) {
    case kind::random:
        break;
    case kind::pairs:
        for (double &x : a)
            x *= 1e-6;
        // Each block has equal diagonal elements and off-diagonal elements of opposite sign, so
        // its roots are complex: 1.5 and -2 give d +- i sqrt(3). The rest was scaled down to a
        // small disturbance. An odd order leaves the last row without a block.
        for (int64_t i = 0; i + 1 < n; i += 2) {
            at(i, i) = at(i + 1, i + 1) = u[size_t(i)];
            at(i, i + 1) = 1.0 + std::fabs(u[size_t(i + 1)]);
            at(i + 1, i) = -1.0 - std::fabs(u[size_t(i + 2)]);
        }
        break;
    case kind::defective:
        std::fill(a.begin(), a.end(), 0.0);
        for (int64_t i = 0; i < n; ++i) {
            at(i, i) = 2.0;
            if (i + 1 < n)
                at(i, i + 1) = 1.0;
        }
        break;
    case kind::triangular:
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < i; ++j)
                at(i, j) = 0.0;
        break;
    case kind::hessenberg:
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j + 1 < i; ++j)
                at(i, j) = 0.0;
        if (n > 4)
            at(n / 2, n / 2 - 1) = 0.0;
        break;
    case kind::sparse:
        for (size_t i = 0; i < a.size(); ++i)
            if (std::fmod(std::fabs(u[i]) * 1e3, 1.0) < 0.7)
                a[i] = 0.0;
        break;
    case kind::isolated:
        // Row 0 zero off the diagonal, column n-1 zero off the diagonal,
        // and a row in the middle: balancing moves them out of low..igh.
        for (int64_t j = 1; j < n; ++j)
            at(0, j) = 0.0;
        for (int64_t i = 0; i + 1 < n; ++i)
            at(i, n - 1) = 0.0;
        if (n > 4)
            for (int64_t j = 0; j < n; ++j)
                if (j != n / 2)
                    at(n / 2, j) = 0.0;
        break;
    case kind::ties:
        // fmod keeps the sign of x, so the values lie between -3 and 3 and floor takes them to the
        // integers -3 to 2. So few different values make equal pivots and repeated roots common.
        for (double &x : a)
            x = std::floor(std::fmod(x, 3.0));
        break;
    case kind::zero:
        std::fill(a.begin(), a.end(), 0.0);
        break;
    case kind::signed_zeros:
        for (size_t i = 0; i < a.size(); ++i)
            if (std::fmod(std::fabs(u[i]) * 1e3, 1.0) < 0.5)
                a[i] = u[i] < 0.0 ? -0.0 : 0.0;
        break;
    case kind::denormal:
        for (double &x : a)
            x *= 1e-312;
        break;
    case kind::huge:
        for (double &x : a)
            x *= 1e305;
        break;
    case kind::nan:
        a[size_t(n * n / 3)] = NAN;
        break;
    case kind::infinity:
        // For an odd order, n * n / 2 is the centre of the diagonal. For an even order it is the
        // first element of row n / 2, off the diagonal. Both places and both signs are therefore
        // covered across the sizes.
        a[size_t(n * n / 2)] = n % 2 ? INF : -INF;
        break;
    }
    return a;
}

// 7, 8, 9 and 63, 64, 65 lie just below, at and just above a multiple of the vector widths, so
// loops with and without a remainder are both run.
const int64_t sizes[] = {1, 2, 3, 7, 8, 9, 63, 64, 65, 130, 257};
// The tests walk this list and not the enumeration, so a new kind has to be added here as well to
// be run.
const kind kinds[] = {kind::random,   kind::pairs, kind::defective, kind::triangular, kind::hessenberg,
                      kind::sparse,   kind::isolated, kind::ties,   kind::zero,       kind::signed_zeros,
                      kind::denormal, kind::huge,  kind::nan,       kind::infinity};

// The vector builds this processor runs: 2, 4 and 8 lanes as it takes them.
std::vector<int> builds() {
    std::vector<int> b;
    for (int w : {2, 4, 8})
        if (w <= widest_lanes())
            b.push_back(w);
    return b;
}

// The balancing bounds of a (balanced in place); 1 and n when it stops.
std::pair<int64_t, int64_t> balanced(vec &a, int64_t n) {
    vec scale(static_cast<size_t>(n), 1.0);
    int64_t low = 1, igh = n;
    // When the balancing stops, a may have been changed in part. That does not disturb the
    // comparison, since the plain loops and the kernels both start from the same a afterwards.
    if (balance_matrix(n, n, a.data(), &low, &igh, scale.data()) != 0)
        return {1, n};
    return {low, igh};
}

// The largest orders run for a few kinds only, and the kinds that spend
// the whole sweep budget (60n sweeps) take the small orders and the first
// past a chunk boundary: the plain loops are slow under the sanitizers.
bool wanted(kind k, int64_t n) {
    if (k == kind::nan || k == kind::infinity || k == kind::huge || k == kind::denormal)
        return n <= 9 || n == 65;
    return n < 257 || k == kind::random || k == kind::pairs;
}

// ---- The kernels against the plain loops -------------------------------------------

TEST(EigenRealKernels, EliminationByRowsGivesThePlainLoopsBits) {
    for (kind k : kinds)
        for (int64_t n : sizes) {
            if (!wanted(k, n))
                continue;
            vec a = make(k, n, uint32_t(n));
            const auto [low, igh] = balanced(a, n);
            vec want = a;
            // Both permutations start at -1. Entries outside low + 1 to igh - 1 are not set by the
            // plain loops, so a kernel that writes there differs from them.
            std::vector<int64_t> want_perm(static_cast<size_t>(n), -1);
            plain_elmhes(n, n, low, igh, want.data(), want_perm.data());
            for (int lanes : builds()) {
                vec got = a, work(static_cast<size_t>(3 * n));
                std::vector<int64_t> perm(static_cast<size_t>(n), -1);
                hessenberg_elim(n, n, low, igh, got.data(), perm.data(), work.data(), lanes);
                EXPECT_TRUE(same_bits(got, want)) << name_of(k) << " n " << n << " lanes " << lanes;
                EXPECT_EQ(perm, want_perm) << name_of(k) << " n " << n;
            }
        }
}

TEST(EigenRealKernels, ChunkedSweepsGiveThePlainLoopsBits) {
    for (kind k : kinds)
        for (int64_t n : sizes) {
            if (!wanted(k, n))
                continue;
            vec a = make(k, n, uint32_t(100 + n));
            const auto [low, igh] = balanced(a, n);
            std::vector<int64_t> perm(static_cast<size_t>(n));
            // The reduction uses the plain loops and z0 is built once, so both iterations start
            // from identical input. A difference in the results then comes from the QR kernel and
            // not from the elimination.
            plain_elmhes(n, n, low, igh, a.data(), perm.data());
            vec z0(static_cast<size_t>(n * n));
            hessenberg_elim_accumulate(n, n, low, igh, a.data(), perm.data(), z0.data());
            // wr and wi start at -1 on both sides. When the sweep budget runs out, the roots not
            // found keep that value, and the comparison still covers them.
            vec h = a, z = z0, wr(static_cast<size_t>(n), -1.0), wi(static_cast<size_t>(n), -1.0);
            int64_t ierr = -1;
            plain_hqr2(n, n, low, igh, h.data(), wr.data(), wi.data(), z.data(), &ierr);
            for (int lanes : builds()) {
                if (n > 130 && lanes < widest_lanes())  // the narrower builds cross their chunks by 130
                    continue;
                vec h2 = a, z2 = z0, wr2(static_cast<size_t>(n), -1.0), wi2(static_cast<size_t>(n), -1.0);
                vec work(static_cast<size_t>(hessenberg_qr_work(n)));
                // The start value differs from that of the plain run, so a kernel that leaves ierr
                // unset cannot match. Equality is asked for rather than 0, because the kinds that
                // exhaust the budget end with the index of a root.
                int64_t ierr2 = -2;
                hessenberg_qr_vectors(n, n, low, igh, h2.data(), wr2.data(), wi2.data(), z2.data(), &ierr2,
                                      work.data(), lanes);
                const std::string where =
                    std::string(name_of(k)) + " n " + std::to_string(n) + " lanes " + std::to_string(lanes);
                EXPECT_EQ(ierr2, ierr) << where;
                EXPECT_TRUE(same_bits(wr2, wr)) << where;
                EXPECT_TRUE(same_bits(wi2, wi)) << where;
                EXPECT_TRUE(same_bits(h2, h)) << where;
                EXPECT_TRUE(same_bits(z2, z)) << where;
            }
        }
}

// The kernels take a row length larger than the order; the elements past
// the order stay as they were.
TEST(EigenRealKernels, RowLengthPastTheOrder) {
    const int64_t n = 70, nm = 75;
    const vec dense = data(n * n, 3);
    // The elements past the order hold 0.5, and those of z hold 0.25 below. The whole arrays are
    // compared, so a kernel that ran over a row's end would show there.
    vec a(static_cast<size_t>(n * nm), 0.5);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            a[size_t(i * nm + j)] = dense[size_t(i * n + j)];
    std::vector<int64_t> perm(static_cast<size_t>(n)), perm2(static_cast<size_t>(n));
    vec want = a, got = a, ework(static_cast<size_t>(3 * n));
    plain_elmhes(nm, n, 1, n, want.data(), perm.data());
    hessenberg_elim(nm, n, 1, n, got.data(), perm2.data(), ework.data());
    EXPECT_TRUE(same_bits(got, want));
    EXPECT_EQ(perm2, perm);
    vec z(static_cast<size_t>(n * nm), 0.25);
    hessenberg_elim_accumulate(nm, n, 1, n, want.data(), perm.data(), z.data());
    vec h2 = want, z2 = z, wr(static_cast<size_t>(n)), wi(static_cast<size_t>(n)), wr2(static_cast<size_t>(n)), wi2(static_cast<size_t>(n));
    // The workspace depends on the order alone and not on the row length, as the 3n elements for
    // the elimination do.
    vec work(static_cast<size_t>(hessenberg_qr_work(n)));
    int64_t ierr = -1, ierr2 = -2;
    plain_hqr2(nm, n, 1, n, want.data(), wr.data(), wi.data(), z.data(), &ierr);
    hessenberg_qr_vectors(nm, n, 1, n, h2.data(), wr2.data(), wi2.data(), z2.data(), &ierr2, work.data());
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(ierr2, 0);
    EXPECT_TRUE(same_bits(wr2, wr));
    EXPECT_TRUE(same_bits(wi2, wi));
    EXPECT_TRUE(same_bits(h2, want));
    EXPECT_TRUE(same_bits(z2, z));
    // Checks z against the fill value itself. Comparing z2 with z would miss a stray write by the
    // accumulation, because both arrays were copied from its result.
    for (int64_t i = 0; i < n; ++i)
        EXPECT_EQ(z2[size_t(i * nm + n)], 0.25) << i;
}

// ---- eigv through the engine ---------------------------------------------------------

class EigenRealPrograms : public Programs {};

// eigv's values and vectors against the plain loops chained as the driver
// chains the kernels: balancing, ELMHES, ELTRAN, HQR2, the balancing's
// back-transformation and the unpacking.
TEST_F(EigenRealPrograms, EigvGivesThePlainLoopsBits) {
    for (int64_t n : {9, 65, 130}) {
        for (kind k : {kind::random, kind::pairs, kind::isolated}) {
            const vec a = make(k, n, uint32_t(300 + n));
            vec h = a, scale(static_cast<size_t>(n), 1.0);
            int64_t low = 1, igh = n, ierr = -1;
            // The balancing has to succeed here, since its bounds and scale factors are used by
            // the steps below. h is changed in place while a stays as it is for the engine.
            ASSERT_EQ(balance_matrix(n, n, h.data(), &low, &igh, scale.data()), 0);
            std::vector<int64_t> perm(static_cast<size_t>(n));
            plain_elmhes(n, n, low, igh, h.data(), perm.data());
            vec zr(static_cast<size_t>(n * n)), zi(static_cast<size_t>(n * n)), wr(static_cast<size_t>(n)), wi(static_cast<size_t>(n));
            hessenberg_elim_accumulate(n, n, low, igh, h.data(), perm.data(), zr.data());
            plain_hqr2(n, n, low, igh, h.data(), wr.data(), wi.data(), zr.data(), &ierr);
            ASSERT_EQ(ierr, 0);
            // Undoes the balancing on the vectors, so they belong to a again and not to the
            // balanced matrix. It works on the packed columns in zr and therefore comes before the
            // unpacking, which spreads each pair over zr and zi.
            balance_back_transform(n, n, low, igh, scale.data(), n, zr.data());
            eigvec_unpack_complex(wi.data(), zr.data(), zi.data(), n);

            // The engine gets the unbalanced matrix and has to go through the whole chain itself.
            // Equal bits in both planes of the values and vectors show that it takes the same
            // steps in the same order.
            const Outcome out = go({OPC_intr_eigv, {{M(n, n, a)}}, 2});
            ASSERT_EQ(out.error, 0) << out.errors;
            EXPECT_TRUE(same_bits(out.r.re, wr)) << name_of(k) << " n " << n;
            EXPECT_TRUE(same_bits(out.r.im, wi)) << name_of(k) << " n " << n;
            EXPECT_TRUE(same_bits(out.s.re, zr)) << name_of(k) << " n " << n;
            EXPECT_TRUE(same_bits(out.s.im, zi)) << name_of(k) << " n " << n;
        }
    }
}

}  // namespace
}  // namespace linalg_test

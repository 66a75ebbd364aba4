// The own real general eigen kernels: stabilised elementary reduction to
// Hessenberg form (EISPACK ELMHES, ELTRAN), the double-shift QR iteration
// (HQR, HQR2 in their later form, and real_schur_qr, HQR2 without the
// back-substitution), HQR2's eigenvectors and their unpacking into complex
// columns.
#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/linalg/eigen_kernels.h"
#include "kernel/linalg/linalg.h"

#define A(i, j) a[((i) - 1) * nm + ((j) - 1)]
#define H(i, j) h[((i) - 1) * nm + ((j) - 1)]
#define Z(i, j) z[((i) - 1) * nm + ((j) - 1)]

namespace {

// |a| with the sign of b; a zero b of either sign counts as positive.
inline double sign_of(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// The QR iteration shared by HQR, HQR2 and the Schur form. With z null only
// the eigenvalues are found (HQR): the roots are not written back and real
// pairs are not rotated, which touches nothing the eigenvalues depend on.
// Returns 0 or the index en at which `budget` sweeps ran out; *norm_out
// receives the matrix norm.
int64_t qr_iterate(int64_t nm, int64_t n, int64_t low, int64_t igh, double *h, double *wr, double *wi, double *z,
                   int64_t budget, double *norm_out) {
    double norm = 0.0;
    int64_t k = 1;
    for (int64_t i = 1; i <= n; ++i) {
        for (int64_t j = k; j <= n; ++j)
            norm = norm + std::fabs(H(i, j));
        k = i;
        if (i >= low && i <= igh)
            continue;
        wr[i - 1] = H(i, i);
        wi[i - 1] = 0.0;
    }
    *norm_out = norm;
    int64_t en = igh, itn = budget;
    double t = 0.0;
    while (en >= low) {
        int64_t its = 0;
        const int64_t na = en - 1, enm2 = na - 1;
        for (;;) {
            // A single small subdiagonal element.
            int64_t l = en;
            for (; l > low; --l) {
                double s = std::fabs(H(l - 1, l - 1)) + std::fabs(H(l, l));
                if (s == 0.0)
                    s = norm;
                const double tst1 = s, tst2 = tst1 + std::fabs(H(l, l - 1));
                if (tst2 == tst1)
                    break;
            }
            double x = H(en, en);
            if (l == en) {  // one root
                wr[en - 1] = x + t;
                wi[en - 1] = 0.0;
                if (z != nullptr)
                    H(en, en) = x + t;
                en = na;
                break;
            }
            double y = H(na, na), w = H(en, na) * H(na, en);
            if (l == na) {  // two roots
                double p = (y - x) * 0.5;
                const double q = p * p + w;
                double zz = std::sqrt(std::fabs(q));
                if (z != nullptr) {
                    H(en, en) = x + t;
                    H(na, na) = y + t;
                }
                x = x + t;
                if (q < 0.0) {
                    wr[na - 1] = x + p;
                    wr[en - 1] = x + p;
                    wi[na - 1] = zz;
                    wi[en - 1] = -zz;
                } else {
                    zz = p + sign_of(zz, p);
                    wr[na - 1] = x + zz;
                    wr[en - 1] = wr[na - 1];
                    if (zz != 0.0)
                        wr[en - 1] = x - w / zz;
                    wi[na - 1] = 0.0;
                    wi[en - 1] = 0.0;
                    if (z != nullptr) {
                        x = H(en, na);
                        const double s = std::fabs(x) + std::fabs(zz);
                        p = x / s;
                        double qq = zz / s;
                        const double r = std::sqrt(p * p + qq * qq);
                        p = p / r;
                        qq = qq / r;
                        for (int64_t j = na; j <= n; ++j) {
                            zz = H(na, j);
                            H(na, j) = qq * zz + p * H(en, j);
                            H(en, j) = qq * H(en, j) - p * zz;
                        }
                        for (int64_t i = 1; i <= en; ++i) {
                            zz = H(i, na);
                            H(i, na) = qq * zz + p * H(i, en);
                            H(i, en) = qq * H(i, en) - p * zz;
                        }
                        for (int64_t i = low; i <= igh; ++i) {
                            zz = Z(i, na);
                            Z(i, na) = qq * zz + p * Z(i, en);
                            Z(i, en) = qq * Z(i, en) - p * zz;
                        }
                    }
                }
                en = enm2;
                break;
            }
            if (itn == 0)
                return en;
            if (its == 10 || its == 20) {  // exceptional shift
                t = t + x;
                for (int64_t i = low; i <= en; ++i)
                    H(i, i) = H(i, i) - x;
                const double s = std::fabs(H(en, na)) + std::fabs(H(na, enm2));
                x = 0.75 * s;
                y = x;
                w = -0.4375 * s * s;
            }
            ++its;
            --itn;
            // Two consecutive small subdiagonal elements.
            int64_t m = enm2;
            double p = 0.0, q = 0.0, r = 0.0, zz = 0.0;
            for (;; --m) {
                zz = H(m, m);
                r = x - zz;
                double s = y - zz;
                p = (r * s - w) / H(m + 1, m) + H(m, m + 1);
                q = H(m + 1, m + 1) - zz - r - s;
                r = H(m + 2, m + 1);
                s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                p = p / s;
                q = q / s;
                r = r / s;
                if (m == l)
                    break;
                const double tst1 = std::fabs(p) * (std::fabs(H(m - 1, m - 1)) + std::fabs(zz) + std::fabs(H(m + 1, m + 1)));
                const double tst2 = tst1 + std::fabs(H(m, m - 1)) * (std::fabs(q) + std::fabs(r));
                if (tst2 == tst1)
                    break;
            }
            const int64_t mp2 = m + 2;
            for (int64_t i = mp2; i <= en; ++i) {
                H(i, i - 2) = 0.0;
                if (i != mp2)
                    H(i, i - 3) = 0.0;
            }
            // The double QR step on rows l..en and columns m..en.
            for (int64_t kk = m; kk <= na; ++kk) {
                const bool notlas = kk != na;
                if (kk != m) {
                    p = H(kk, kk - 1);
                    q = H(kk + 1, kk - 1);
                    r = 0.0;
                    if (notlas)
                        r = H(kk + 2, kk - 1);
                    x = std::fabs(p) + std::fabs(q) + std::fabs(r);
                    if (x == 0.0)
                        continue;
                    p = p / x;
                    q = q / x;
                    r = r / x;
                }
                const double s = sign_of(std::sqrt(p * p + q * q + r * r), p);
                if (kk != m)
                    H(kk, kk - 1) = -s * x;
                else if (l != m)
                    H(kk, kk - 1) = -H(kk, kk - 1);
                p = p + s;
                x = p / s;
                y = q / s;
                zz = r / s;
                q = q / p;
                r = r / p;
                const int64_t jmax = std::min(en, kk + 3);
                if (!notlas) {
                    double *r0 = &H(kk, 1) - 1, *r1 = &H(kk + 1, 1) - 1;
                    for (int64_t j = kk; j <= n; ++j) {
                        p = r0[j] + q * r1[j];
                        r0[j] = r0[j] - p * x;
                        r1[j] = r1[j] - p * y;
                    }
                    for (int64_t i = 1; i <= jmax; ++i) {
                        double *e = &H(i, kk);
                        p = x * e[0] + y * e[1];
                        e[0] = e[0] - p;
                        e[1] = e[1] - p * q;
                    }
                    if (z != nullptr)
                        for (int64_t i = low; i <= igh; ++i) {
                            double *e = &Z(i, kk);
                            p = x * e[0] + y * e[1];
                            e[0] = e[0] - p;
                            e[1] = e[1] - p * q;
                        }
                } else {
                    double *r0 = &H(kk, 1) - 1, *r1 = &H(kk + 1, 1) - 1, *r2 = &H(kk + 2, 1) - 1;
                    for (int64_t j = kk; j <= n; ++j) {
                        p = r0[j] + q * r1[j] + r * r2[j];
                        r0[j] = r0[j] - p * x;
                        r1[j] = r1[j] - p * y;
                        r2[j] = r2[j] - p * zz;
                    }
                    for (int64_t i = 1; i <= jmax; ++i) {
                        double *e = &H(i, kk);
                        p = x * e[0] + y * e[1] + zz * e[2];
                        e[0] = e[0] - p;
                        e[1] = e[1] - p * q;
                        e[2] = e[2] - p * r;
                    }
                    if (z != nullptr)
                        for (int64_t i = low; i <= igh; ++i) {
                            double *e = &Z(i, kk);
                            p = x * e[0] + y * e[1] + zz * e[2];
                            e[0] = e[0] - p;
                            e[1] = e[1] - p * q;
                            e[2] = e[2] - p * r;
                        }
                }
            }
        }
    }
    return 0;
}

// The first of norm*0.01, norm*0.01^2, ... that no longer shows when added
// to `base`.
inline double vanishing(double base, double start) {
    double t = start;
    do
        t = 0.01 * t;
    while (base + t > base);
    return t;
}

// HQR2's back-substitution and the multiplication by the transformations.
// With `work` (2n doubles) column en of a real vector is solved in a
// contiguous copy and the final products are formed a row of z at a time;
// every element still takes its published sequence of operations.
void back_substitute(int64_t nm, int64_t n, int64_t low, int64_t igh, double *h, const double *wr,
                     const double *wi, double *z, double norm, double *work) {
    for (int64_t en = n; en >= 1; --en) {
        const double p = wr[en - 1], q = wi[en - 1];
        const int64_t na = en - 1;
        if (q == 0.0) {  // real vector
            int64_t m = en;
            H(en, en) = 1.0;
            // col[j] stands for h(j, en); with no work row it is h itself.
            double *col = work;
            int64_t stride = 1;
            if (col == nullptr) {
                col = &H(1, en);
                stride = nm;
            } else {
                for (int64_t j = 1; j <= en; ++j)
                    col[j - 1] = H(j, en);
            }
            auto C = [col, stride](int64_t j) -> double & { return col[(j - 1) * stride]; };
            double zz = 0.0, s = 0.0;
            for (int64_t i = en - 1; i >= 1; --i) {
                const double w = H(i, i) - p;
                double r = 0.0;
                const double *hrow = &H(i, 1) - 1;
                for (int64_t j = m; j <= en; ++j)
                    r = r + hrow[j] * C(j);
                if (wi[i - 1] < 0.0) {
                    zz = w;
                    s = r;
                    continue;
                }
                m = i;
                if (wi[i - 1] == 0.0) {
                    double t = w;
                    if (t == 0.0)
                        t = vanishing(norm, norm);
                    C(i) = -r / t;
                } else {
                    const double x = H(i, i + 1), y = H(i + 1, i);
                    const double qq = (wr[i - 1] - p) * (wr[i - 1] - p) + wi[i - 1] * wi[i - 1];
                    const double t = (x * s - zz * r) / qq;
                    C(i) = t;
                    if (std::fabs(x) > std::fabs(zz))
                        C(i + 1) = (-r - w * t) / x;
                    else
                        C(i + 1) = (-s - y * t) / zz;
                }
                const double t = std::fabs(C(i));
                if (t == 0.0)
                    continue;
                const double tst1 = t, tst2 = tst1 + 1.0 / tst1;
                if (tst2 > tst1)
                    continue;
                for (int64_t j = i; j <= en; ++j)
                    C(j) = C(j) / t;
            }
            if (work != nullptr)
                for (int64_t j = 1; j <= en; ++j)
                    H(j, en) = col[j - 1];
        } else if (q < 0.0) {  // complex vector, in columns na and en
            int64_t m = na;
            if (std::fabs(H(en, na)) > std::fabs(H(na, en))) {
                H(na, na) = q / H(en, na);
                H(na, en) = -(H(en, en) - p) / H(en, na);
            } else {
                cdiv(0.0, -H(na, en), H(na, na) - p, q, &H(na, na), &H(na, en));
            }
            H(en, na) = 0.0;
            H(en, en) = 1.0;
            // cn[j], ce[j] stand for h(j, na), h(j, en).
            double *cn = work, *ce = work == nullptr ? nullptr : work + n;
            int64_t stride = 1;
            if (work == nullptr) {
                cn = &H(1, na);
                ce = &H(1, en);
                stride = nm;
            } else {
                for (int64_t j = 1; j <= en; ++j) {
                    cn[j - 1] = H(j, na);
                    ce[j - 1] = H(j, en);
                }
            }
            auto CN = [cn, stride](int64_t j) -> double & { return cn[(j - 1) * stride]; };
            auto CE = [ce, stride](int64_t j) -> double & { return ce[(j - 1) * stride]; };
            double zz = 0.0, r = 0.0, s = 0.0;
            for (int64_t i = na - 1; i >= 1; --i) {
                const double w = H(i, i) - p;
                double ra = 0.0, sa = 0.0;
                const double *hrow = &H(i, 1) - 1;
                for (int64_t j = m; j <= en; ++j) {
                    ra = ra + hrow[j] * CN(j);
                    sa = sa + hrow[j] * CE(j);
                }
                if (wi[i - 1] < 0.0) {
                    zz = w;
                    r = ra;
                    s = sa;
                    continue;
                }
                m = i;
                if (wi[i - 1] == 0.0) {
                    cdiv(-ra, -sa, w, q, &CN(i), &CE(i));
                } else {
                    const double x = H(i, i + 1), y = H(i + 1, i);
                    double vr = (wr[i - 1] - p) * (wr[i - 1] - p) + wi[i - 1] * wi[i - 1] - q * q;
                    const double vi = (wr[i - 1] - p) * 2.0 * q;
                    if (vr == 0.0 && vi == 0.0) {
                        const double tst1 =
                            norm * (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) + std::fabs(zz));
                        vr = vanishing(tst1, tst1);
                    }
                    cdiv(x * r - zz * ra + q * sa, x * s - zz * sa - q * ra, vr, vi, &CN(i), &CE(i));
                    if (std::fabs(x) > std::fabs(zz) + std::fabs(q)) {
                        CN(i + 1) = (-ra - w * CN(i) + q * CE(i)) / x;
                        CE(i + 1) = (-sa - w * CE(i) - q * CN(i)) / x;
                    } else {
                        cdiv(-r - y * CN(i), -s - y * CE(i), zz, q, &CN(i + 1), &CE(i + 1));
                    }
                }
                const double t = std::max(std::fabs(CN(i)), std::fabs(CE(i)));
                if (t == 0.0)
                    continue;
                const double tst1 = t, tst2 = tst1 + 1.0 / tst1;
                if (tst2 > tst1)
                    continue;
                for (int64_t j = i; j <= en; ++j) {
                    CN(j) = CN(j) / t;
                    CE(j) = CE(j) / t;
                }
            }
            if (work != nullptr)
                for (int64_t j = 1; j <= en; ++j) {
                    H(j, na) = cn[j - 1];
                    H(j, en) = ce[j - 1];
                }
        }
    }
    for (int64_t i = 1; i <= n; ++i) {
        if (i >= low && i <= igh)
            continue;
        for (int64_t j = i; j <= n; ++j)
            Z(i, j) = H(i, j);
    }
    // z(i, j) = sum over k of z(i, k) h(k, j), for j from the right so that
    // the z(i, k), k <= j, read are still the transformations.
    if (work != nullptr) {
        // A row of z at a time: out[j] gathers its products over k in
        // increasing order, walking rows of h.
        double *out = work + n - 1;  // out[j], 1-based
        for (int64_t i = low; i <= igh; ++i) {
            double *zrow = &Z(i, 1) - 1;
            for (int64_t j = low; j <= n; ++j)
                out[j] = 0.0;
            for (int64_t kk = low; kk <= igh; ++kk) {
                const double zk = zrow[kk];
                const double *hrow = &H(kk, 1) - 1;
                for (int64_t j = kk; j <= n; ++j)
                    out[j] = out[j] + zk * hrow[j];
            }
            for (int64_t j = low; j <= n; ++j)
                zrow[j] = out[j];
        }
        return;
    }
    for (int64_t j = n; j >= low; --j) {
        const int64_t m = std::min(j, igh);
        for (int64_t i = low; i <= igh; ++i) {
            const double *zrow = &Z(i, 1) - 1;
            double zz = 0.0;
            for (int64_t kk = low; kk <= m; ++kk)
                zz = zz + zrow[kk] * H(kk, j);
            Z(i, j) = zz;
        }
    }
}

}  // namespace

void hessenberg_elim(int64_t nm, int64_t n, int64_t low, int64_t igh, double *a, int64_t *perm) {
    for (int64_t m = low + 1; m <= igh - 1; ++m) {
        const int64_t mm1 = m - 1;
        double x = 0.0;
        int64_t i = m;
        for (int64_t j = m; j <= igh; ++j) {
            if (std::fabs(A(j, mm1)) <= std::fabs(x))
                continue;
            x = A(j, mm1);
            i = j;
        }
        perm[m - 1] = i;
        if (i != m) {
            for (int64_t j = mm1; j <= n; ++j)
                std::swap(A(i, j), A(m, j));
            for (int64_t j = 1; j <= igh; ++j)
                std::swap(A(j, i), A(j, m));
        }
        if (x == 0.0)
            continue;
        for (int64_t ii = m + 1; ii <= igh; ++ii) {
            double y = A(ii, mm1);
            if (y == 0.0)
                continue;
            y = y / x;
            A(ii, mm1) = y;
            double *ri = &A(ii, 1) - 1;
            const double *rm = &A(m, 1) - 1;
            for (int64_t j = m; j <= n; ++j)
                ri[j] = ri[j] - y * rm[j];
            for (int64_t j = 1; j <= igh; ++j)
                A(j, m) = A(j, m) + y * A(j, ii);
        }
    }
}

void hessenberg_elim_accumulate(int64_t nm, int64_t n, int64_t low, int64_t igh, const double *a,
                                const int64_t *perm, double *z) {
    for (int64_t i = 1; i <= n; ++i) {
        for (int64_t j = 1; j <= n; ++j)
            Z(i, j) = 0.0;
        Z(i, i) = 1.0;
    }
    if (igh - low < 2)
        return;
    for (int64_t mp = igh - 1; mp >= low + 1; --mp) {
        for (int64_t i = mp + 1; i <= igh; ++i)
            Z(i, mp) = A(i, mp - 1);
        const int64_t i = perm[mp - 1];
        if (i == mp || i < 1 || i > n)
            continue;
        for (int64_t j = mp; j <= igh; ++j) {
            Z(mp, j) = Z(i, j);
            Z(i, j) = 0.0;
        }
        Z(i, mp) = 1.0;
    }
}

void hessenberg_qr_values(int64_t nm, int64_t n, int64_t low, int64_t igh, double *h, double *wr, double *wi,
                          int64_t *ierr) {
    double norm;
    *ierr = qr_iterate(nm, n, low, igh, h, wr, wi, nullptr, 60 * n, &norm);
}

void hessenberg_qr_vectors(int64_t nm, int64_t n, int64_t low, int64_t igh, double *h, double *wr, double *wi,
                           double *z, int64_t *ierr, double *work) {
    double norm;
    *ierr = qr_iterate(nm, n, low, igh, h, wr, wi, z, 60 * n, &norm);
    if (*ierr != 0 || norm == 0.0)
        return;
    back_substitute(nm, n, low, igh, h, wr, wi, z, norm, work);
}

int real_schur_qr(int64_t n, int64_t low, int64_t igh, double *h, double *w, double *z) {
    double norm;
    return qr_iterate(n, n, low, igh, h, w, w + n, z, 30 * n, &norm) != 0 ? 1 : 0;
}

void eigvec_unpack_complex(const double *wi, double *zr, double *zi, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        if (wi[i] == 0.0) {
            for (int64_t r = 0; r < n; ++r)
                zi[r * n + i] = 0.0;
        } else if (wi[i] > 0.0) {
            if (i + 1 < n)
                for (int64_t r = 0; r < n; ++r)
                    zi[r * n + i] = zr[r * n + i + 1];
        } else if (i > 0) {
            for (int64_t r = 0; r < n; ++r) {
                zr[r * n + i] = zr[r * n + i - 1];
                zi[r * n + i] = -zi[r * n + i - 1];
            }
        }
    }
}

// The quadratic-programming solver: Goldfarb and Idnani's dual active-set
// method in Powell's form (inverse Cholesky factor in product form, plane
// rotations, floating-point negligibility tests), and its built-in.
//
// Minimises 1/2 x'Gx - g'x subject to a_k x = b_k (k <= meq), a_k x >= b_k
// (k > meq) and xl <= x <= xu. Constraint numbers: 1..m general, m+i the
// lower bound of x_i (normal +e_i), m+n+i its upper bound (normal -e_i).
#include <algorithm>
#include <cmath>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

constexpr double VSMALL = 0x1p-52;

// The solver's statuses (an inconsistent constraint k gives -k).
enum : int64_t { QP_SOLVED = 0, QP_ITERATION_LIMIT = 1, QP_NO_INCREASE = 2 };

// q is negligible against the reference sum t.
bool negligible(double q, double t) {
    const double a = std::fabs(q);
    return t + 0.1 * a <= t || t + 0.2 * a <= t + 0.1 * a;
}

// The work area's blocks (0-based views of the 1-based layout).
struct qp_work {
    double *u;      // multipliers of the active constraints, in active-set order
    double *z;      // Z, n x n, column j at z + j*n
    double *r;      // R of the active constraints packed by columns, then n scratch places
    double *res;    // Kuhn-Tucker residuals G x - g
    double *diag;   // G's diagonal as passed in (flag != 0)
    double *saved;  // the reference point of the increase test
    double *len;    // reciprocal constraint lengths; negative while active
    double *col;    // the extra column of R: Z' a
    double *t1;     // scratch: constraint residuals, multiplier steps
    double *t2;     // scratch: Z' (g - G x)
    double *sign;   // +1 or -1: the sign an active equality was added with
};

qp_work carve(double *w, int64_t n, int64_t m) {
    qp_work k;
    k.u = w;
    k.z = k.u + n;
    k.r = k.z + n * n;
    k.col = k.r + n * (n + 1) / 2;
    k.res = k.col + n;
    k.diag = k.res + n;
    k.saved = k.diag + n;
    k.len = k.saved + n;
    k.t1 = k.len + m + n;
    k.t2 = k.t1 + n;
    k.sign = k.t2 + n;
    return k;
}

// Element (i, j), i <= j, of a matrix packed by columns.
inline double &packed(double *r, int64_t i, int64_t j) { return r[i + j * (j + 1) / 2]; }

// A plane rotation taking (a, b) to (h, 0), both divided by the larger
// magnitude before the square root.
bool rotation(double a, double b, double *c, double *s, double *h) {
    const double scale = std::max(std::fabs(a), std::fabs(b));
    if (!(scale > 0.0))
        return false;
    const double p = a / scale, q = b / scale;
    *h = scale * std::sqrt(p * p + q * q);
    *c = a / *h;
    *s = b / *h;
    return true;
}

class qp_solver {
public:
    qp_solver(int64_t n, int64_t m, int64_t meq, const double *a, const double *b, const double *g, double *G,
              const double *xl, const double *xu, double *x, double *iact, bool factor_here, double *w)
        : n_(n), m_(m), meq_(meq), a_(a), b_(b), g_(g), G_(G), xl_(xl), xu_(xu), x_(x), iact_(iact),
          factor_here_(factor_here), k_(carve(w, n, m)) {}

    // The status; *nact receives the active-set size.
    int64_t run(int64_t maxit, int64_t *nact);

private:
    int64_t n_, m_, meq_;
    const double *a_, *b_, *g_;
    double *G_;
    const double *xl_, *xu_;
    double *x_, *iact_;
    bool factor_here_;
    qp_work k_;
    int64_t q_ = 0;          // active constraints
    double vfact_ = 1.0, xmag_ = 0.0, sum_ = 0.0;

    int64_t slot_of(int64_t c) const { return c <= m_ ? c - 1 : c <= m_ + n_ ? c - 1 : c - 1 - n_; }
    // Component i of constraint c's normal, and its right-hand side.
    double normal(int64_t c, int64_t i) const {
        if (c <= m_)
            return a_[(c - 1) * n_ + i];
        if (c <= m_ + n_)
            return i == c - m_ - 1 ? 1.0 : 0.0;
        return i == c - m_ - n_ - 1 ? -1.0 : 0.0;
    }
    double rhs(int64_t c) const {
        if (c <= m_)
            return b_[c - 1];
        if (c <= m_ + n_)
            return xl_[c - m_ - 1];
        return -xu_[c - m_ - n_ - 1];
    }
    double normal_dot_x(int64_t c) const {
        if (c <= m_) {
            double s = 0.0;
            for (int64_t i = 0; i < n_; ++i)
                s += a_[(c - 1) * n_ + i] * x_[i];
            return s;
        }
        return c <= m_ + n_ ? x_[c - m_ - 1] : -x_[c - m_ - n_ - 1];
    }
    int64_t active(int64_t j) const { return int64_t(iact_[j]); }

    bool factor();
    void invert_factor();
    void objective_times(const double *v, double *out) const;
    void correction();
    void measure();
    int64_t select(double *violation_sign);
    bool increase_stalled();
    void drop(int64_t p);
    int64_t add(int64_t c, double sign);
};

// G = R'R into the R block, shifting G's diagonal by a multiple of the
// identity until every pivot is safely positive.
bool qp_solver::factor() {
    const int64_t n = n_;
    double *r = k_.r;
    for (int64_t i = 0; i < n; ++i)
        k_.diag[i] = G_[i * n + i];
    double d = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        d = std::max(d, VSMALL - k_.diag[i]);
        for (int64_t j = i + 1; j < n; ++j) {
            const double gij = G_[i * n + j], den = std::fabs(k_.diag[i] - k_.diag[j]) + std::fabs(gij);
            if (den > 0.0)
                d = std::max(d, -std::min(k_.diag[i], k_.diag[j]) + gij * gij / den);
        }
    }
    for (;;) {
        if (d > 0.0) {
            d = 2.0 * d;
            for (int64_t i = 0; i < n; ++i)
                G_[i * n + i] = k_.diag[i] + d;
        }
        bool restart = false;
        for (int64_t j = 0; j < n && !restart; ++j) {
            for (int64_t i = 0; i < j; ++i) {
                double s = G_[i * n + j];
                for (int64_t k = 0; k < i; ++k)
                    s -= packed(r, k, i) * packed(r, k, j);
                packed(r, i, j) = s / packed(r, i, i);
            }
            double pivot = G_[j * n + j];
            for (int64_t k = 0; k < j; ++k)
                pivot -= packed(r, k, j) * packed(r, k, j);
            if (pivot < VSMALL) {
                // The direction v of least curvature found so far sets the shift.
                double *v = k_.t1;
                v[j] = 1.0;
                double sx = 1.0;
                for (int64_t kk = j - 1; kk >= 0; --kk) {
                    double s = 0.0;
                    for (int64_t i = kk + 1; i <= j; ++i)
                        s += packed(r, kk, i) * v[i];
                    v[kk] = -s / packed(r, kk, kk);
                    sx += v[kk] * v[kk];
                }
                const double next = d + VSMALL - pivot / sx;
                if (!(next > d))
                    return false;  // no shift helps: NaNs or overflow
                d = next;
                restart = true;
            } else {
                packed(r, j, j) = std::sqrt(pivot);
            }
        }
        if (!restart)
            return true;
    }
}

// Z = R^-1 (upper triangular), column by column.
void qp_solver::invert_factor() {
    const int64_t n = n_;
    std::fill(k_.z, k_.z + n * n, 0.0);
    for (int64_t j = 0; j < n; ++j) {
        double *zj = k_.z + j * n;
        zj[j] = 1.0 / packed(k_.r, j, j);
        for (int64_t i = j - 1; i >= 0; --i) {
            double s = 0.0;
            for (int64_t kk = i + 1; kk <= j; ++kk)
                s += packed(k_.r, i, kk) * zj[kk];
            zj[i] = -s / packed(k_.r, i, i);
        }
    }
}

// out = (objective matrix) v: G v, or R'(R v) when G holds the factor.
void qp_solver::objective_times(const double *v, double *out) const {
    const int64_t n = n_;
    if (factor_here_) {
        for (int64_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (int64_t j = 0; j < n; ++j)
                s += G_[i * n + j] * v[j];
            out[i] = s;
        }
        return;
    }
    double *rv = k_.diag;  // scratch when G holds the factor
    for (int64_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int64_t j = i; j < n; ++j)
            s += G_[i * n + j] * v[j];
        rv[i] = s;
    }
    for (int64_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int64_t kk = 0; kk <= i; ++kk)
            s += G_[kk * n + i] * rv[kk];
        out[i] = s;
    }
}

// Moves x to the minimum of F on the active set (the active constraints
// held as equalities) and sets their multipliers, from the residuals of the
// Kuhn-Tucker conditions at the current x.
void qp_solver::correction() {
    const int64_t n = n_, q = q_;
    objective_times(x_, k_.res);
    for (int64_t i = 0; i < n; ++i)
        k_.res[i] -= g_[i];
    // t2 = Z'(g - G x); t1 = the active constraints' residuals.
    for (int64_t j = 0; j < n; ++j) {
        const double *zj = k_.z + j * n;
        double s = 0.0;
        for (int64_t i = 0; i < n; ++i)
            s -= zj[i] * k_.res[i];
        k_.t2[j] = s;
    }
    for (int64_t j = 0; j < q; ++j) {
        const int64_t c = active(j);
        k_.t1[j] = k_.sign[j] * (rhs(c) - normal_dot_x(c));
    }
    // The step's first q coordinates solve R' y = t1.
    for (int64_t j = 0; j < q; ++j) {
        double s = k_.t1[j];
        for (int64_t i = 0; i < j; ++i)
            s -= packed(k_.r, i, j) * k_.t1[i];
        k_.t1[j] = s / packed(k_.r, j, j);
    }
    // Multipliers: R u = y - t2 (first q).
    for (int64_t j = 0; j < q; ++j)
        k_.u[j] = k_.t1[j] - k_.t2[j];
    for (int64_t j = q - 1; j >= 0; --j) {
        double s = k_.u[j];
        for (int64_t i = j + 1; i < q; ++i)
            s -= packed(k_.r, j, i) * k_.u[i];
        k_.u[j] = s / packed(k_.r, j, j);
    }
    for (int64_t j = 0; j < q; ++j)
        k_.t2[j] = k_.t1[j];
    for (int64_t j = 0; j < n; ++j) {
        const double *zj = k_.z + j * n;
        const double y = k_.t2[j];
        if (y != 0.0)
            for (int64_t i = 0; i < n; ++i)
                x_[i] += y * zj[i];
    }
}

// The magnitude measure of x, and the largest so far.
void qp_solver::measure() {
    const int64_t n = n_;
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        sum += std::fabs(x_[i]) * vfact_ * (std::fabs(g_[i]) + std::fabs(G_[i * n + i] * x_[i]));
        if (!factor_here_ && sum >= 1e-30) {
            vfact_ *= 1e-10;
            sum *= 1e-10;
            xmag_ *= 1e-10;
        }
    }
    sum_ = sum;
    xmag_ = std::max(xmag_, sum);
}

// The most violated inactive constraint (0 when none is violated beyond
// VSMALL); *violation_sign is -1 for an equality to be approached from above.
int64_t qp_solver::select(double *violation_sign) {
    const int64_t n = n_, m = m_;
    double p = 0.0;
    int64_t best = 0;
    *violation_sign = 1.0;
    for (int64_t k = 1; k <= m; ++k) {
        const double slot = k_.len[k - 1];
        if (!(slot > 0.0))
            continue;
        double sa = std::fabs(b_[k - 1]), ax = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            const double t = a_[(k - 1) * n + i] * x_[i];
            ax += t;
            sa += std::fabs(t);
        }
        const double r = ax - b_[k - 1];
        double t = -slot * r;
        if (k <= meq_)
            t = std::fabs(t);
        const double ar = std::fabs(r);
        if (t > p && sa + ar > sa && sa + 1.5 * ar > sa + ar) {
            p = t;
            best = k;
            *violation_sign = (k <= meq_ && r > 0.0) ? -1.0 : 1.0;
        }
    }
    for (int64_t i = 0; i < n; ++i) {
        if (!(k_.len[m + i] > 0.0))
            continue;
        const double s = xl_[i] - x_[i];
        if (s > 0.0) {
            if (s > p) {
                p = s;
                best = m + i + 1;
                *violation_sign = 1.0;
            }
        } else if (s < 0.0) {
            const double v = x_[i] - xu_[i];
            if (v > p) {
                p = v;
                best = m + n + i + 1;
                *violation_sign = 1.0;
            }
        }
    }
    return p > VSMALL ? best : 0;
}

// The objective's increase between the reference point and x is no longer
// measurable.
bool qp_solver::increase_stalled() {
    const int64_t n = n_;
    double *v = k_.t1, *gv = k_.t2;
    for (int64_t i = 0; i < n; ++i)
        v[i] = x_[i] + k_.saved[i];
    double fd = 0.0, fa = 0.0;
    if (factor_here_) {
        for (int64_t i = 0; i < n; ++i) {
            double s = 0.0, sa = 0.0;
            for (int64_t j = 0; j < n; ++j) {
                const double t = G_[i * n + j] * v[j];
                s += t;
                sa += std::fabs(t);
            }
            const double dx = x_[i] - k_.saved[i];
            fd += dx * (-2.0 * g_[i] + s);
            fa += std::fabs(dx) * (std::fabs(2.0 * g_[i]) + sa);
        }
    } else {
        objective_times(v, gv);
        double *rv = k_.diag;  // R v, left there by objective_times
        for (int64_t i = 0; i < n; ++i) {
            double sa = 0.0;
            for (int64_t kk = 0; kk <= i; ++kk)
                sa += std::fabs(G_[kk * n + i] * rv[kk]);
            const double dx = x_[i] - k_.saved[i];
            fd += dx * (-2.0 * g_[i] + gv[i]);
            fa += std::fabs(dx) * (std::fabs(2.0 * g_[i]) + sa);
        }
    }
    return fa + fd <= fa || fa + 1.5 * fd <= fa + fd;
}

// Removes the active constraint at position p and restores R's triangular
// form by rotations, applied to Z's columns as well.
void qp_solver::drop(int64_t p) {
    const int64_t n = n_, q = q_;
    const int64_t c = active(p);
    k_.len[slot_of(c)] = -k_.len[slot_of(c)];
    double *r = k_.r;
    for (int64_t j = p + 1; j < q; ++j) {
        double cs, sn, h;
        if (rotation(packed(r, j - 1, j), packed(r, j, j), &cs, &sn, &h)) {
            packed(r, j - 1, j) = h;
            packed(r, j, j) = 0.0;
            for (int64_t jj = j + 1; jj < q; ++jj) {
                const double x0 = packed(r, j - 1, jj), x1 = packed(r, j, jj);
                packed(r, j - 1, jj) = cs * x0 + sn * x1;
                packed(r, j, jj) = -sn * x0 + cs * x1;
            }
            double *z0 = k_.z + (j - 1) * n, *z1 = k_.z + j * n;
            for (int64_t i = 0; i < n; ++i) {
                const double x0 = z0[i], x1 = z1[i];
                z0[i] = cs * x0 + sn * x1;
                z1[i] = -sn * x0 + cs * x1;
            }
        }
    }
    // Old column j (rows 0..j-1) becomes column j-1.
    for (int64_t j = p + 1; j < q; ++j)
        for (int64_t i = 0; i < j; ++i)
            packed(r, i, j - 1) = packed(r, i, j);
    for (int64_t j = p + 1; j < q; ++j) {
        iact_[j - 1] = iact_[j];
        k_.u[j - 1] = k_.u[j];
        k_.sign[j - 1] = k_.sign[j];
    }
    q_ = q - 1;
}

// Adds constraint c (approached with `sign`): 0 when added, else the
// negative status of an inconsistent constraint.
int64_t qp_solver::add(int64_t c, double sign) {
    const int64_t n = n_;
    double unew = 0.0;
    bool test_dependence = true;
    for (;;) {
        const int64_t q = q_;
        double *d = k_.col, *step = k_.t1;
        // d = Z' a, turned so that only d[q] is left beyond the active part.
        for (int64_t j = 0; j < n; ++j) {
            const double *zj = k_.z + j * n;
            double s = 0.0;
            for (int64_t i = 0; i < n; ++i)
                s += zj[i] * sign * normal(c, i);
            d[j] = s;
        }
        for (int64_t j = n - 1; j > q; --j) {
            double cs, sn, h;
            if (!rotation(d[j - 1], d[j], &cs, &sn, &h))
                continue;
            d[j - 1] = h;
            d[j] = 0.0;
            double *z0 = k_.z + (j - 1) * n, *z1 = k_.z + j * n;
            for (int64_t i = 0; i < n; ++i) {
                const double x0 = z0[i], x1 = z1[i];
                z0[i] = cs * x0 + sn * x1;
                z1[i] = -sn * x0 + cs * x1;
            }
        }
        double dd = 0.0;
        const double *zq = nullptr;
        if (q < n) {
            if (d[q] < 0.0) {
                d[q] = -d[q];
                double *zc = k_.z + q * n;
                for (int64_t i = 0; i < n; ++i)
                    zc[i] = -zc[i];
            }
            dd = d[q];
            zq = k_.z + q * n;
        }
        // Multiplier steps: R step = d (first q).
        for (int64_t j = q - 1; j >= 0; --j) {
            double s = d[j];
            for (int64_t i = j + 1; i < q; ++i)
                s -= packed(k_.r, j, i) * step[i];
            step[j] = s / packed(k_.r, j, j);
        }
        bool usable = q < n && dd > 0.0;
        if (usable && test_dependence) {
            double sa = 0.0, zz = 0.0, aa = 0.0;
            for (int64_t i = 0; i < n; ++i) {
                const double ai = normal(c, i);
                sa += std::fabs(ai * zq[i]);
                zz += zq[i] * zq[i];
                aa += ai * ai;
            }
            usable = sa > VSMALL && !negligible(dd, sa);
            if (usable && negligible(dd, std::sqrt(aa) * std::sqrt(zz))) {
                // Check the normal against the combination of the active ones.
                usable = false;
                for (int64_t i = 0; i < n && !usable; ++i) {
                    const double ai = sign * normal(c, i);
                    double ri = ai, si = std::fabs(ai);
                    for (int64_t j = 0; j < q; ++j) {
                        const double t = step[j] * k_.sign[j] * normal(active(j), i);
                        ri -= t;
                        si += std::fabs(t);
                    }
                    usable = !negligible(ri, si) && (c > m_ || ri > VSMALL);
                }
            }
        }
        // The largest dual step before an active inequality's multiplier reaches 0.
        int64_t limit = -1;
        double ratio = 0.0;
        for (int64_t j = 0; j < q; ++j)
            if (active(j) > meq_ && step[j] > 0.0) {
                const double t = k_.u[j] / step[j];
                if (limit < 0 || t < ratio) {
                    ratio = t;
                    limit = j;
                }
            }
        double t = ratio;
        bool full = false;
        if (usable) {
            const double violation = sign * (normal_dot_x(c) - rhs(c));
            const double tfull = -violation / (dd * dd);
            if (limit < 0 || tfull <= ratio) {
                t = tfull;
                full = true;
            }
            for (int64_t i = 0; i < n; ++i)
                x_[i] += t * dd * zq[i];
        } else if (limit < 0) {
            return -c;
        }
        for (int64_t j = 0; j < q; ++j) {
            k_.u[j] -= t * step[j];
            if (active(j) > meq_ && k_.u[j] < 0.0)
                k_.u[j] = 0.0;
        }
        unew += t;
        if (full) {
            for (int64_t j = 0; j <= q; ++j)
                packed(k_.r, j, q) = d[j];
            iact_[q] = double(c);
            k_.u[q] = c > meq_ && unew < 0.0 ? 0.0 : unew;
            k_.sign[q] = sign;
            k_.len[slot_of(c)] = -k_.len[slot_of(c)];
            q_ = q + 1;
            return 0;
        }
        drop(limit);
        test_dependence = false;
    }
}

int64_t qp_solver::run(int64_t maxit, int64_t *nact) {
    const int64_t n = n_, m = m_;
    int64_t status = QP_SOLVED;
    *nact = 0;
    for (int64_t k = 0; k < m; ++k) {
        double s = 0.0;
        for (int64_t i = 0; i < n; ++i)
            s += a_[k * n + i] * a_[k * n + i];
        if (s > 0.0) {
            k_.len[k] = 1.0 / std::sqrt(s);
        } else if (b_[k] == 0.0) {
            k_.len[k] = 0.0;
        } else {
            status = -(k + 1);
            if (k < meq_ || b_[k] > 0.0)
                return status;
            k_.len[k] = 0.0;
        }
    }
    for (int64_t i = 0; i < n; ++i)
        k_.len[m + i] = 1.0;

    if (factor_here_) {
        if (!factor()) {
            // NaN or infinite data: nothing can be solved; x stays unknown.
            for (int64_t i = 0; i < n; ++i) {
                G_[i * n + i] = k_.diag[i];
                x_[i] = std::nan("");
            }
            return QP_NO_INCREASE;
        }
    } else {
        for (int64_t j = 0; j < n; ++j)
            for (int64_t i = 0; i <= j; ++i)
                packed(k_.r, i, j) = G_[i * n + j];
    }
    invert_factor();

    int64_t iterc = 1, itref = 0, jfinc = -std::max<int64_t>(10, n);
    bool restart = true, finished = false;
    while (!finished) {
        if (restart) {
            std::fill(x_, x_ + n, 0.0);
            xmag_ = 0.0;
            vfact_ = 1.0;
            restart = false;
        }
        for (;;) {
            correction();
            status = QP_SOLVED;
            measure();
            int64_t negative = -1;
            for (int64_t j = 0; j < q_ && negative < 0; ++j)
                if (active(j) > meq_ && k_.u[j] < 0.0)
                    negative = j;
            if (negative < 0)
                break;
            drop(negative);
        }
        for (;;) {
            status = QP_SOLVED;
            double sign = 1.0;
            const int64_t c = select(&sign);
            bool ending = c == 0;
            if (!ending) {
                if (++jfinc == 0)
                    std::copy(x_, x_ + n, k_.saved);
                if (jfinc == 3) {
                    if (increase_stalled()) {
                        status = QP_NO_INCREASE;
                        ending = true;
                    } else {
                        jfinc = 0;
                        std::copy(x_, x_ + n, k_.saved);
                    }
                }
            }
            if (!ending) {
                if (++iterc > maxit) {
                    status = QP_ITERATION_LIMIT;
                    finished = true;
                    break;
                }
                const int64_t added = add(c, sign);
                if (added != 0) {
                    status = added;
                    ending = true;
                }
            }
            if (ending) {
                if (itref == 0) {
                    itref = 1;
                    jfinc = -1;
                } else {
                    finished = true;
                }
                break;  // refinement: a correction at the current x
            }
            measure();
            if (sum_ < 0.01 * xmag_) {
                restart = true;
                break;
            }
        }
    }
    *nact = q_;
    for (int64_t j = 0; j < q_; ++j)
        k_.u[j] *= k_.sign[j];
    if (factor_here_)
        for (int64_t i = 0; i < n; ++i)
            G_[i * n + i] = k_.diag[i];
    return status;
}

}  // namespace

uint64_t qp_work_words(int64_t n, int64_t m) {
    // floor((1.5 n + 10) n + m + 0.5), computed exactly.
    return (3 * uint64_t(n) * uint64_t(n) + 20 * uint64_t(n) + 2 * uint64_t(m) + 1) / 2;
}

void qp_solve(int64_t n, int64_t m, int64_t meq, const double *a, const double *b, const double *g, double *G,
              const double *xl, const double *xu, double *x, int64_t *nact, double *iact, int64_t maxit,
              int64_t *info, double *w) {
    qp_solver solver(n, m, meq, a, b, g, G, xl, xu, x, iact, *info != 0, w);
    *info = solver.run(maxit, nact);
}

void qp_scatter_multipliers(double *u_general, int64_t m, double *u_lower, double *u_upper, int64_t n,
                            const double *w, const double *iact, int64_t nact) {
    std::fill(u_general, u_general + m, 0.0);
    std::fill(u_lower, u_lower + n, 0.0);
    std::fill(u_upper, u_upper + n, 0.0);
    for (int64_t i = 0; i < nact; ++i) {
        const int64_t c = int64_t(iact[i]);
        if (c <= m)
            u_general[c - 1] = w[i];
        else if (c <= m + n)
            u_lower[c - m - 1] = w[i];
        else
            u_upper[c - m - n - 1] = w[i];
    }
}

namespace {

// Argument k (1-based) of the ten: a real matrix whose block holds its
// elements, a scalar in the record turned into a 1x1 matrix. 165 for any
// other kind, 43 for a complex one with a significant imaginary part.
int32_t qp_matrix_arg(exec_state *es, matdesc *v) {
    if (md_type(v->flags) != TYPE_SCALAR && md_type(v->flags) != TYPE_MATRIX)
        return ERR_TYPE_OR_MISSING_ARGS;
    const int32_t err = linalg_matrix_arg(v);
    return err != 0 ? err : linalg_make_real(es, v);
}

// A scalar option: its value, or the first element of a real matrix.
int32_t qp_option(exec_state *es, matdesc *v, double *value) {
    if (md_type(v->flags) == TYPE_MATRIX) {
        if (!linalg_matrix_ok(v))
            return ERR_TYPE_OR_MISSING_ARGS;
        const int32_t err = linalg_make_real(es, v);
        if (err != 0)
            return err;
    }
    return linalg_option(v, value);
}

// A vector argument the solver writes: converted, made the stack's own, and
// checked to be rows x 1.
int32_t qp_vector_arg(exec_state *es, matdesc *v, int64_t rows) {
    int32_t err = qp_matrix_arg(es, v);
    if (err == 0)
        err = linalg_make_owned(v);
    if (err == 0 && v->rows != rows)
        err = ERR_ROWS_MISMATCH;
    if (err == 0 && v->cols != 1)
        err = ERR_NOT_COLUMN_VECTOR;
    return err;
}

}  // namespace

int32_t intr_intqpsolvfcn01(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 10))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *arg = &stack[top - 10];  // arg[k] is argument k
    double meq_v = 0.0, maxit_v = 0.0, flag_v = 0.0;
    int32_t err = qp_option(es, &arg[8], &meq_v);
    if (err == 0)
        err = qp_option(es, &arg[9], &maxit_v);
    if (err == 0)
        err = qp_option(es, &arg[10], &flag_v);
    if (err == 0)
        err = qp_matrix_arg(es, &arg[3]);
    const int64_t n = arg[3].cols, m = arg[3].rows;
    if (err == 0)
        err = qp_matrix_arg(es, &arg[1]);
    if (err == 0 && arg[1].rows != n)
        err = ERR_ROWS_MISMATCH;
    if (err == 0 && arg[1].cols != n)
        err = ERR_COLUMNS_MISMATCH;
    if (err == 0)
        err = qp_matrix_arg(es, &arg[2]);
    if (err == 0 && arg[2].rows != n)
        err = ERR_ROWS_MISMATCH;
    if (err == 0 && arg[2].cols != 1)
        err = ERR_NOT_COLUMN_VECTOR;
    for (int k = 4; k <= 7 && err == 0; ++k)
        err = qp_vector_arg(es, &arg[k], k == 4 ? m : n);
    if (err != 0)
        return raise_runtime_error(stack, top, err);

    owned_block iact(linalg_alloc(uint64_t(m) + 2 * uint64_t(n)));
    owned_block w(iact.p != nullptr ? linalg_alloc(qp_work_words(n, m)) : nullptr);
    if (w.p == nullptr)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    const int64_t meq = linalg_truncate_i64(meq_v + 0.5), maxit = linalg_truncate_i64(maxit_v + 0.5);
    int64_t info = flag_v != 0.0 ? 1 : 0, nact = 0;
    qp_solve(n, m, meq, arg[3].data, arg[4].data, arg[2].data, arg[1].data, arg[5].data, arg[6].data,
             arg[7].data, &nact, iact.p, maxit, &info, w.p);
    qp_scatter_multipliers(arg[4].data, m, arg[5].data, arg[6].data, n, w.p, iact.p, nact);

    for (int k = 1; k <= 3; ++k)
        linalg_release(&arg[k]);
    for (int k = 1; k <= 4; ++k)
        arg[k] = arg[k + 3];
    arg[5] = matdesc{};
    arg[5].flags = FLAGS_STACK_SCALAR;
    arg[5].rows = arg[5].cols = 1;
    arg[5].scalar = double(info);
    // Arguments 6 and 7 moved down; 8 to 10 were made scalars when read.
    for (int k = 6; k <= 10; ++k) {
        arg[k] = matdesc{};
        arg[k].flags = FLAGS_STACK_SCALAR;
    }
    return top - 5;
}

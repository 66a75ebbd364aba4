// Multivariate normal and t box probabilities by Genz's method: the
// variables reordered most restrictive first while the Cholesky factor is
// formed, problems of up to two variables in closed form, the rest by
// sequential conditioning over the unit cube and the randomized lattice
// rule; and the _cdfme001 built-in, which evaluates one box per row.
#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/mathfns/mathfns_internal.h"
#include "kernel/mathfns/mvn.h"

namespace {

// Computes the probability of a box, one per row of limits. intr_cdfme001 checks shapes, seeds one
// generator and calls mvn_probability for each row. There sort_limits orders the variables and
// factors the correlation, special_cases answers small problems directly, and the rest goes to the
// lattice rule, which calls integrand and through it transform. All of these steps work on one
// mvn_problem, whose rows are already scaled and grouped when transform reads them.
constexpr int MAXN = MVN_MAXDIM;

// Entry (i, j), j <= i, of a packed lower triangle by rows.
inline int lt(int i, int j) { return i * (i + 1) / 2 + j; }

// The working arrays of one problem.
struct mvn_problem {
    double a[MAXN], b[MAXN], dl[MAXN], y[MAXN];
    int infi[MAXN];
    double cov[MAXN * (MAXN + 1) / 2];
};

// The integrand's context.
struct mvn_integrand_record {
    int nu;
    double snu;
    const int *infi;
    const double *a, *b, *dl, *cov;
    mvn_chi_cache chi;
};

// d = P(Z <= lower), e = P(Z <= upper) by the flag; e never below d.
void limits(double lower, double upper, int infin, double *d, double *e) {
    *d = 0;
    *e = 1;
    if (infin < 0)
        return;
    if (infin != 0)
        *d = mvn_phi(lower);
    if (infin != 1)
        *e = mvn_phi(upper);
    // Crossed limits thus give an empty interval of probability 0, not a negative one.
    if (*e < *d)
        *e = *d;
}

// Swaps two variables in the packed triangle and needs p < q. Entry (q, p) stays put, since it is
// the covariance of the pair itself; y is not swapped because neither value is set yet.
void swap_vars(int p, int q, mvn_problem &w, int n) {
    std::swap(w.a[p], w.a[q]);
    std::swap(w.b[p], w.b[q]);
    std::swap(w.dl[p], w.dl[q]);
    std::swap(w.infi[p], w.infi[q]);
    double *c = w.cov;
    std::swap(c[lt(p, p)], c[lt(q, q)]);
    for (int k = 0; k < p; ++k)
        std::swap(c[lt(p, k)], c[lt(q, k)]);
    for (int i = p + 1; i < q; ++i)
        std::swap(c[lt(i, p)], c[lt(q, i)]);
    for (int i = q + 1; i < n; ++i)
        std::swap(c[lt(i, p)], c[lt(i, q)]);
}

double density_tail(double x) { return std::fabs(x) < 10 ? std::exp(-x * x / 2) / 2.506628274631001 : 0.0; }

int sort_limits(int n, const double *lower, const double *upper, const double *delta, const double *correl,
                const int *infin, bool pivot, int *nd, mvn_problem &w) {
    int inform = 0;
    *nd = n;
    for (int i = 0; i < n; ++i) {
        w.a[i] = w.b[i] = w.dl[i] = w.y[i] = 0;
        w.infi[i] = infin[i];
        if (w.infi[i] < 0) {
            --*nd;
        } else {
            if (w.infi[i] != 0)
                w.a[i] = lower[i];
            if (w.infi[i] != 1)
                w.b[i] = upper[i];
            w.dl[i] = delta[i];
        }
        for (int j = 0; j < i; ++j)
            w.cov[lt(i, j)] = correl[i * (i - 1) / 2 + j];
        w.cov[lt(i, i)] = 1;
    }
    double *cov = w.cov;
    // Unbounded variables go innermost.
    for (int i = n - 1; i >= *nd; --i) {
        // Each bounded variable found in the tail trades places with the first unbounded one
        // before it.
        if (w.infi[i] < 0)
            continue;
        for (int j = 0; j < i; ++j)
            if (w.infi[j] < 0) {
                swap_vars(j, i, w, n);
                break;
            }
    }
    for (int i = 0; i < *nd; ++i) {
        // The tolerance grows with the rounding built up so far: 0 for i = 0, 1e-6 for 1, 1e-4 for
        // 10.
        const double eps = 1e-6 * double(i) * double(i);
        double demin = 1, cvdiag = 0, ajmin = 0, bjmin = 0;
        int jmin = i;
        const int jl = pivot ? *nd - 1 : i;
        for (int j = i; j <= jl; ++j) {
            // Candidates with no variance left are passed over; if none remains, cvdiag stays 0
            // and the singular branch below runs.
            if (!(cov[lt(j, j)] > eps))
                continue;
            const double s = std::sqrt(cov[lt(j, j)]);
            double m = w.dl[j];
            for (int k = 0; k < i; ++k)
                m += cov[lt(j, k)] * w.y[k];
            // Limits in standard units, given that the earlier variables sit at their expected
            // values y.
            const double aj = (w.a[j] - m) / s, bj = (w.b[j] - m) / s;
            double d, e;
            limits(aj, bj, w.infi[j], &d, &e);
            // The variable least likely to meet its limits comes next; on a tie the later one
            // wins.
            if (demin >= e - d) {
                jmin = j;
                ajmin = aj;
                bjmin = bj;
                demin = e - d;
                cvdiag = s;
            }
        }
        if (jmin > i)
            swap_vars(i, jmin, w, n);
        if (cov[lt(i, i)] < -eps)
            inform = MVN_NOT_PSD;
        cov[lt(i, i)] = cvdiag;
        if (cvdiag > 0) {
            for (int l = i + 1; l < *nd; ++l) {
                cov[lt(l, i)] /= cvdiag;
                // Removes the new variable's share from the remaining triangle. l must ascend,
                // because the entries (k, i) for k <= l have to be divided by cvdiag already.
                for (int k = i + 1; k <= l; ++k)
                    cov[lt(l, k)] -= cov[lt(l, i)] * cov[lt(k, i)];
            }
            // y is the mean of a normal cut to the interval: a lower limit of 0 alone gives 0.3989
            // / 0.5 = 0.798. If the probability is within eps, a limit or the midpoint avoids
            // dividing by almost nothing.
            if (demin > eps) {
                const double ga = w.infi[i] != 0 ? density_tail(ajmin) : 0.0;
                const double gb = w.infi[i] != 1 ? density_tail(bjmin) : 0.0;
                w.y[i] = (ga - gb) / demin;
            } else if (w.infi[i] == 0) {
                w.y[i] = bjmin;
            } else if (w.infi[i] == 1) {
                w.y[i] = ajmin;
            } else {
                w.y[i] = (ajmin + bjmin) / 2;
            }
            // Scales the row to a diagonal of 1, together with its limits and shift, so transform
            // needs no division.
            for (int k = 0; k <= i; ++k)
                cov[lt(i, k)] /= cvdiag;
            w.a[i] /= cvdiag;
            w.b[i] /= cvdiag;
            w.dl[i] /= cvdiag;
        } else {
            for (int l = i + 1; l < *nd; ++l)
                cov[lt(l, i)] = 0;
            // No variance left: the variable is a multiple of an earlier
            // one; scale it to that one and keep it beside its rows.
            for (int j = i - 1; j >= 0; --j) {
                // Looks back for the last earlier variable this one still depends on, clearing
                // negligible coefficients on the way.
                const double cij = cov[lt(i, j)];
                if (std::fabs(cij) <= eps) {
                    cov[lt(i, j)] = 0;
                    continue;
                }
                w.a[i] /= cij;
                w.b[i] /= cij;
                w.dl[i] /= cij;
                // Dividing by a negative number turns the inequality: -2y < 4 becomes y > -2, so
                // the limits trade places and an upper-only flag becomes lower-only.
                if (cij < 0) {
                    std::swap(w.a[i], w.b[i]);
                    if (w.infi[i] != 2)
                        w.infi[i] = 1 - w.infi[i];
                }
                for (int l = 0; l <= j; ++l)
                    cov[lt(i, l)] /= cij;
                // Finds the first row that brings in variable j + 1. The dependent row goes just
                // before it, so that rows bounding the same variable are neighbours, as transform
                // expects.
                for (int l = j + 1; l < i; ++l) {
                    if (!(cov[lt(l, j + 1)] > 0))
                        continue;
                    // Moves the row up by neighbour swaps, keeping the order of the others.
                    // Columns do not move, so pivots can end up left of the diagonal; transform
                    // counts variables apart from rows for this reason.
                    for (int k = i - 1; k >= l; --k) {
                        for (int m = 0; m <= k; ++m)
                            std::swap(cov[lt(k + 1, m)], cov[lt(k, m)]);
                        std::swap(w.a[k], w.a[k + 1]);
                        std::swap(w.b[k], w.b[k + 1]);
                        std::swap(w.dl[k], w.dl[k + 1]);
                        std::swap(w.infi[k], w.infi[k + 1]);
                    }
                    break;
                }
                break;
            }
            w.y[i] = 0;
        }
    }
    return inform;
}

// The closed forms; *nd becomes 0 when one applied, nd - 1 for the normal
// integrand (its last variable is integrated exactly).
void special_cases(int *nd, int nu, mvn_problem &w, double *snu, double *value, double *error, int inform) {
    if (inform > 0) {
        *value = 0;
        *error = 1;
        return;
    }
    double *a = w.a, *b = w.b, *dl = w.dl, *cov = w.cov;
    int *infi = w.infi;
    if (*nd == 0) {
        *value = 1;
        *error = 0;
        return;
    }
    bool closed = false;
    // A shifted t has no closed form here: the random scale multiplies the limits but not the
    // shift, so that case goes on to the integration.
    if (*nd == 1 && (nu < 1 || dl[0] == 0)) {
        *value = 1;
        if (infi[0] != 1)
            *value = mvn_student_cdf(nu, b[0] - dl[0]);
        if (infi[0] != 0)
            *value -= mvn_student_cdf(nu, a[0] - dl[0]);
        *error = 2e-16;
        *nd = 0;
        closed = true;
    } else if (*nd == 2 && (nu < 1 || std::fabs(dl[0]) + std::fabs(dl[1]) == 0)) {
        for (int k = 0; k < 2; ++k) {
            if (infi[k] != 0)
                a[k] -= dl[k];
            if (infi[k] != 1)
                b[k] -= dl[k];
        }
        // The row was scaled to a unit diagonal, so its variance is 1 plus the squared
        // coefficient. A correlation of 0.6 arrives as 0.75; s is 1.25, and dividing restores 0.6.
        if (std::fabs(cov[lt(1, 1)]) > 0) {
            const double s = std::sqrt(1 + cov[lt(1, 0)] * cov[lt(1, 0)]);
            if (infi[1] != 0)
                a[1] /= s;
            if (infi[1] != 1)
                b[1] /= s;
            cov[lt(1, 0)] /= s;
            *value = bvt_rect(nu, a, b, infi, cov[lt(1, 0)]);
            *error = 1e-15;
        } else {
            // The two variables are tied: one interval, the meet of both.
            if (infi[0] != 0) {
                if (infi[1] != 0)
                    a[0] = std::max(a[0], a[1]);
            } else if (infi[1] != 0) {
                a[0] = a[1];
            }
            if (infi[0] != 1) {
                if (infi[1] != 1)
                    b[0] = std::min(b[0], b[1]);
            } else if (infi[1] != 1) {
                b[0] = b[1];
            }
            // Differing flags mean that together the two variables supply both a lower and an
            // upper limit.
            if (infi[0] != infi[1])
                infi[0] = 2;
            *value = 1;
            if (infi[0] != 1)
                *value = mvn_student_cdf(nu, b[0]);
            if (infi[0] != 0)
                *value -= mvn_student_cdf(nu, a[0]);
            *error = 2e-16;
        }
        *nd = 0;
        closed = true;
    }
    if (closed) {
        // Tied variables whose intervals do not meet give a negative difference, which counts as
        // 0.
        if (*value < 0)
            *value = 0;
        return;
    }
    // The t case keeps all nd coordinates, because integrand spends the last one on the random
    // scale.
    if (nu >= 1)
        *snu = std::sqrt(double(nu));
    else
        --*nd;
}

// The conditioned product at w over `count` rows.
double transform(int count, const double *w, double r, const mvn_integrand_record &rec, double *y) {
    double value = 1;
    int nd = 0;
    bool infa = false, infb = false;
    double lo = 0, hi = 0;
    for (int i = 0; i < count; ++i) {
        double m = rec.dl[i];
        for (int j = 0; j < i && j < nd; ++j)
            m += rec.cov[lt(i, j)] * y[j];
        if (rec.infi[i] != 0) {
            // r scales the limit alone; the shift and the earlier variables are subtracted
            // unscaled.
            const double c = r * rec.a[i] - m;
            lo = infa ? std::max(lo, c) : c;
            infa = true;
        }
        if (rec.infi[i] != 1) {
            const double c = r * rec.b[i] - m;
            hi = infb ? std::min(hi, c) : c;
            infb = true;
        }
        // A group of rows on one variable ends at the last row or where the next row has a
        // positive entry in a new column. The order of the test keeps row i + 1 within range.
        if (i == count - 1 || rec.cov[lt(i + 1, nd + 1)] > 0) {
            double d, e;
            limits(lo, hi, infa ? (infb ? 2 : 1) : (infb ? 0 : -1), &d, &e);
            if (d >= e)
                return 0;
            value *= e - d;
            // Places the variable inside its interval: d = 0.2, e = 0.6 and w = 0.5 give
            // mvn_phinv(0.4), about -0.253. The last row needs no such draw, which saves a
            // coordinate.
            if (i < count - 1)
                y[nd] = mvn_phinv(d + w[nd] * (e - d));
            ++nd;
            infa = infb = false;
        }
    }
    return value;
}

void integrand(int ndim, double *w, int, double *f, void *context) {
    const mvn_integrand_record &rec = *static_cast<mvn_integrand_record *>(context);
    double y[MAXN];
    // The last coordinate serves as the upper tail of the chi variable; transform reads only those
    // before it.
    if (rec.nu > 0) {
        const double r = mvn_chi_inverse(rec.nu, w[ndim - 1], &static_cast<mvn_integrand_record *>(context)->chi) / rec.snu;
        f[0] = transform(ndim, w, r, rec, y);
    } else {
        f[0] = transform(ndim + 1, w, 1.0, rec, y);
    }
}

}  // namespace

bool mvn_probability(int n, int nu, const double *lower, const double *upper, const int *infin,
                     const double *correl, const double *delta, int maxpts, double abseps, double releps,
                     double *error, double *value, int *inform, double *work, mvn_generator_state *g) {
    if (n < 1 || n > MAXN) {
        *value = 0;
        *error = 1;
        *inform = MVN_BAD_DIMENSION;
        return true;
    }
    mvn_problem w;
    int nd;
    *inform = sort_limits(n, lower, upper, delta, correl, infin, true, &nd, w);
    double snu = 0;
    special_cases(&nd, nu, w, &snu, value, error, *inform);
    // Refused or solved directly; work and the generator are untouched.
    if (*inform != 0 || nd == 0)
        return true;
    mvn_integrand_record rec{nu, snu, w.infi, w.a, w.b, w.dl, w.cov, {}};
    int minvls = 0, sampls = 0, np = 0;
    return mvn_lattice_rule(nd, &minvls, maxpts, 1, integrand, abseps, releps, error, value, inform, &rec, work, g,
                            &sampls, &np);
}

// ---- _cdfme001 --------------------------------------------------------------------

namespace {

// A real matrix view of a scalar or matrix argument: 0 or the error.
int32_t real_view(run_ctx &ctx, matdesc *v, bi_matrix *m) {
    if (bi_is_target(v))
        return ERR_BAD_EXPRESSION;
    if (mf_is(v, TYPE_SCALAR)) {
        if (scalar_to_matrix(v) != 0)
            return ERR_NO_MEMORY;
    } else if (!mf_is(v, TYPE_MATRIX)) {
        return ERR_TYPE_OR_MISSING_ARGS;
    }
    if (const int32_t e = mf_make_real(ctx, v))
        return e;
    if (!bi_matrix_view(v, m))
        return ERR_TYPE_OR_MISSING_ARGS;
    // An empty matrix holds no values.
    if (v->flags & MD_EMPTY)
        m->n = 0;
    return 0;
}

// Truncation toward zero into the int range.
int to_int(double x) {
    // Converting NaN or an out-of-range double to int is undefined, hence the tests before the
    // cast.
    if (std::isnan(x))
        return 0;
    const double t = std::trunc(x);
    if (t >= 2147483647.0)
        return INT32_MAX;
    if (t <= -2147483648.0)
        return INT32_MIN;
    return int(t);
}

void put_column(matdesc *v, double *block, int64_t n) {
    bi_release(v);
    bi_put_block(v, TYPE_MATRIX, block, uint64_t(n), n, 1);
}

}  // namespace

int32_t intr_cdfme001(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 9))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    const int32_t base = top - 8;
    enum { NU, LOWER, UPPER, INFIN, CORREL, DELTA, MAXPTS, ABSEPS, RELEPS };
    bi_matrix m[9];
    for (int i = 8; i >= 0; --i)
        if (const int32_t e = real_view(ctx, &ctx.stack[base + i], &m[i]))
            return bi_fail(ctx, top, e);
    for (int i : {NU, MAXPTS, ABSEPS, RELEPS})
        if (m[i].n == 0)
            return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    // Every shape is checked before any work: the kernel reads K limits per
    // row, K flags and shifts and K(K - 1)/2 correlations.
    const int64_t rows = m[UPPER].rows, k = m[UPPER].cols;
    // The element counts are compared as well as the shapes, so an empty argument fails too. With
    // one variable correl is not read and not checked.
    const bool fits = m[UPPER].n == uint64_t(rows * k) && m[LOWER].rows == rows && m[LOWER].cols == k &&
                      m[LOWER].n == m[UPPER].n && m[INFIN].n == uint64_t(k) && m[DELTA].n == uint64_t(k) &&
                      (k < 2 || m[CORREL].n == uint64_t(k * (k - 1) / 2));
    if (!fits)
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    const int nu = to_int(m[NU].re[0]), maxpts = to_int(m[MAXPTS].re[0]);
    const double abseps = m[ABSEPS].re[0], releps = m[RELEPS].re[0];
    // Problems of more than MVN_MAXDIM variables are refused per row by the
    // kernel without reading their limits; the flags are read all the same.
    const int kn = int(std::min<int64_t>(k, MVN_MAXDIM + 1));
    // Each allocation is tried only if the one before it succeeded, so a null flags pointer stands
    // for a failure anywhere in the chain.
    double *prob = bi_alloc(uint64_t(rows)), *err = prob ? bi_alloc(uint64_t(rows)) : nullptr;
    double *status = err ? bi_alloc(uint64_t(rows)) : nullptr;
    double *work = status ? bi_alloc(uint64_t(mvn_work_size(kn, 1))) : nullptr;
    // The ints live in a block of doubles, two to each: kn = 3 takes 3 doubles, room for 6.
    int *flags = work ? static_cast<int *>(static_cast<void *>(bi_alloc(uint64_t(kn + 1) / 2 + 1))) : nullptr;
    auto drop = [&] {
        for (void *p : {static_cast<void *>(prob), static_cast<void *>(err), static_cast<void *>(status),
                        static_cast<void *>(work), static_cast<void *>(flags)})
            if (p != nullptr)
                bi_free(p);
    };
    if (flags == nullptr) {
        drop();
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    for (int j = 0; j < kn; ++j)
        flags[j] = to_int(m[INFIN].re[j]);
    // The generator lives for this call only: the same call always gives
    // the same results, rows of one call continue one sequence.
    mvn_generator_state g;
    mvn_generator_seed(&g);
    for (int64_t r = 0; r < rows; ++r) {
        int inform = 0;
        // Capping k before the cast avoids overflow and still gives a size that mvn_probability
        // refuses.
        const bool done = mvn_probability(int(k > MVN_MAXDIM ? MVN_MAXDIM + 1 : k), nu, m[LOWER].re + r * k,
                                          m[UPPER].re + r * k, flags, m[CORREL].re, m[DELTA].re, maxpts, abseps,
                                          releps, &err[r], &prob[r], &inform, work, &g);
        if (!done) {
            drop();
            return bi_fail(ctx, top, 0);
        }
        status[r] = inform;
    }
    // prob, err and status are kept: the stack slots take them over below.
    bi_free(work);
    bi_free(flags);
    for (int i = INFIN; i <= RELEPS; ++i)
        bi_release(&ctx.stack[base + i]);
    // lower and upper may be one block: it is released once.
    const bool shared = ctx.stack[base + LOWER].data == ctx.stack[base + UPPER].data;
    // The comparison of the two data pointers has to come before this point, because storing err
    // replaces the lower slot's pointer.
    put_column(&ctx.stack[base + NU], prob, rows);
    put_column(&ctx.stack[base + LOWER], err, rows);
    // Storing err has already released the common block, so status goes in without a second
    // release.
    if (shared)
        bi_put_block(&ctx.stack[base + UPPER], TYPE_MATRIX, status, uint64_t(rows), rows, 1);
    else
        put_column(&ctx.stack[base + UPPER], status, rows);
    // Three results replace nine arguments, in the order probability, error, status.
    return top - 6;
}

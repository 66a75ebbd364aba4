// Genz's randomized Korobov lattice rule over the unit cube and the
// combined multiple recursive generator (L'Ecuyer's MRG32k3a recursions)
// whose draws shift and scramble it.
#include <algorithm>
#include <cmath>

#include "kernel/mathfns/mathfns_internal.h"
#include "kernel/mathfns/mvn.h"

#include "kernel/mathfns/mvn_korobov.inc"

namespace {

// Estimates integrals over the unit cube and their error. mvn_lattice_rule builds a generating
// vector for one rule size and calls mvn_lattice_sums several times, each with a fresh shift and
// permutation from mvn_uniform; the spread of those results gives the error. Passes are averaged
// by precision while the rules grow. The generator must be seeded before the first draw, and later
// calls continue its sequence.
constexpr int64_t M1 = 2147483647;
constexpr int64_t M2 = 2145483479;

// a * s mod m in [0, m): the product needs 64 bits.
int64_t mulmod(int64_t a, int64_t s, int64_t m) {
    int64_t p = (a * s) % m;
    return p < 0 ? p + m : p;
}

}  // namespace

void mvn_generator_seed(mvn_generator_state *g) {
    static const int32_t seeds[6] = {15485857, 17329489, 36312197, 55911127, 75906931, 96210113};
    std::copy(seeds, seeds + 6, g->s);
}

double mvn_uniform(mvn_generator_state *g) {
    int32_t *s = g->s;
    int64_t p13 = mulmod(183326, s[0], M1), p12 = mulmod(63308, s[1], M1);
    int64_t z = p12 - p13;
    if (z < 0)
        z += M1;
    s[0] = s[1];
    s[1] = s[2];
    s[2] = int32_t(z);
    const int64_t p23 = mulmod(539608, s[3], M2), p21 = mulmod(86098, s[5], M2);
    z = p21 - p23;
    if (z < 0)
        z += M2;
    s[3] = s[4];
    s[4] = s[5];
    s[5] = int32_t(z);
    z = int64_t(s[2]) - s[5];
    // Mapping zero to M1 keeps the draw above 0, and the factor, 2 to the power -31, keeps even z
    // = M1 below 1.
    if (z <= 0)
        z += M1;
    return double(z) * 4.656612873077393e-10;
}

bool mvn_lattice_sums(int ndim, double *values, int prime, const double *vk, mvn_integrand_fn f, int nf,
                      double *x, double *r, int *pr, double *fs, void *context, mvn_generator_state *g) {
    for (int k = 0; k < nf; ++k)
        values[k] = 0;
    // A random shift, and a random permutation of the generating vector.
    for (int j = 0; j < ndim; ++j) {
        r[j] = mvn_uniform(g);
        // The same draw picks a slot from 0 to j, and the permutation grows in place: with j = 1
        // and r[j] = 0.3, jp is 0 and pr becomes 1, 0.
        const int jp = int((j + 1) * r[j]);
        if (jp < j)
            pr[j] = pr[jp];
        pr[jp] = j;
    }
    for (int k = 1; k <= prime; ++k) {
        // One point can be slow (the t integrand's chi quantile takes time
        // in the degrees of freedom), so the poll is per point.
        if (mf_stop_requested())
            return false;
        for (int j = 0; j < ndim; ++j) {
            r[j] += vk[pr[j]];
            if (r[j] > 1)
                r[j] -= 1;
            // Folds the point so the integrand becomes periodic: 0.25 maps to 0.5 and 0.9 to 0.8.
            x[j] = std::fabs(2 * r[j] - 1);
        }
        // f must leave x unchanged, since the reflected point is computed from it.
        f(ndim, x, nf, fs, context);
        for (int m = 0; m < nf; ++m)
            values[m] += (fs[m] - values[m]) / (2 * k - 1);
        // The reflected point completes the symmetrized pair.
        for (int j = 0; j < ndim; ++j)
            x[j] = 1 - x[j];
        f(ndim, x, nf, fs, context);
        for (int m = 0; m < nf; ++m)
            values[m] += (fs[m] - values[m]) / (2 * k);
    }
    return true;
}

bool mvn_lattice_rule(int ndim, int *minvls, int maxvls, int nf, mvn_integrand_fn f, double abseps, double releps,
                      double *abserr, double *finest, int *inform, void *context, double *work,
                      mvn_generator_state *g, int *sampls, int *np) {
    double *x = work, *vk = x + ndim, *r = vk + ndim;
    double *finval = r + ndim, *varsqr = finval + nf, *values = varsqr + nf, *varest = values + nf,
           *fs = varest + nf;
    int pr[MVN_MAXDIM];
    constexpr int LAST = MVN_RULES - 1;
    // A negative count resumes an earlier run, so finest, *sampls, *np and the varest part of work
    // must still hold what that run left.
    if (*minvls >= 0) {
        for (int k = 0; k < nf; ++k) {
            finest[k] = 0;
            varest[k] = 0;
        }
        *sampls = 8;
        *np = LAST;
        bool found = false;
        for (int k = 0; k < MVN_RULES; ++k)
            if (*minvls < 2 * int64_t(*sampls) * MVN_SIZES[k]) {
                *np = k;
                found = true;
                break;
            }
        if (!found)
            *sampls = std::max(8, int(*minvls / (2 * int64_t(MVN_SIZES[LAST]))));
    }
    // Counts in 64 bits: a pass of the largest rule with many randomizations
    // overflows an int long before the budget check could end it.
    int64_t intvls = 0;
    bool stopped = false;
    for (;;) {
        const int prime = MVN_SIZES[*np];
        vk[0] = 1.0 / prime;
        for (int j = 1; j < ndim; ++j)
            vk[j] = std::fmod(MVN_KOROBOV[ndim - 2][*np] * vk[j - 1], 1.0);
        for (int k = 0; k < nf; ++k) {
            finval[k] = 0;
            varsqr[k] = 0;
        }
        for (int i = 1; i <= *sampls; ++i) {
            if (!mvn_lattice_sums(ndim, values, prime, vk, f, nf, x, r, pr, fs, context, g)) {
                stopped = true;
                break;
            }
            for (int k = 0; k < nf; ++k) {
                const double d = (values[k] - finval[k]) / i;
                finval[k] += d;
                // Keeps the variance of the mean. At i = 2 the factor is zero, which wipes the
                // meaningless first value: results 0.2 and 0.4 give mean 0.3 and varsqr 0.01.
                varsqr[k] = (i - 2) * varsqr[k] / i + d * d;
            }
        }
        // The unfinished pass is neither merged into finest nor counted in intvls.
        if (stopped) {
            *inform = 1;
            break;
        }
        intvls += 2 * int64_t(prime) * *sampls;
        double varprd = 0;
        int m = 0;
        for (int k = 0; k < nf; ++k) {
            // varest is the summed inverse variance of earlier passes, 0 at first. With varest
            // 0.25 and a new variance of 1, finest moves 1 / 1.25, or 80 percent, towards the new
            // mean.
            varprd = varest[k] * varsqr[k];
            finest[k] += (finval[k] - finest[k]) / (1 + varprd);
            if (varsqr[k] > 0)
                varest[k] = (1 + varprd) / varsqr[k];
            if (std::fabs(finest[k]) > std::fabs(finest[m]))
                m = k;
        }
        *abserr = 3.5 * std::sqrt(varsqr[m] / (1 + varprd));
        if (*abserr <= std::max(abseps, std::fabs(releps * finest[m]))) {
            *inform = 0;
            break;
        }
        *inform = 1;
        if (*np < LAST) {
            ++*np;
        } else {
            const int64_t room = (int64_t(maxvls) - intvls) / (2 * int64_t(MVN_SIZES[*np]));
            *sampls = int(std::max<int64_t>(8, std::min<int64_t>(3 * int64_t(*sampls) / 2, room)));
        }
        // Tested only after a pass, so the first one runs whatever maxvls is.
        if (intvls + 2 * int64_t(MVN_SIZES[*np]) * *sampls > maxvls)
            break;
    }
    *minvls = int(std::min<int64_t>(intvls, INT32_MAX));
    return !stopped;
}

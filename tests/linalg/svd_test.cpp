// The own singular value kernels called directly, and svds, svdusv and
// svdcusv as builder-made programs run through the embedding interface.
// Decompositions are checked by u s v' = x, u'u = I and v'v = I formed
// here, singular values against closed forms and LAPACK's DGESDD. The real
// kernel's vector passes are checked bit for bit against a transcription
// of the former loops.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/svd_internal.h"
#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

using cd = std::complex<double>;
using vec = std::vector<double>;

// Adds nothing to Programs; it gives the tests that run the built-ins as programs a suite name of
// their own. The SvdKernels tests use plain TEST, since they call the kernels directly and need no
// fixture.
class Svd : public Programs {};

// A result read back as complex elements (imaginary parts 0 when real).
std::vector<cd> elements(const Result &r) {
    // The length comes from the real parts, and r.im is read only when r.complex is set, so a real
    // result may leave it empty.
    std::vector<cd> z(r.re.size());
    for (size_t i = 0; i < z.size(); ++i)
        z[i] = cd(r.re[i], r.complex ? r.im[i] : 0.0);
    return z;
}

// The largest departure of q^H q from I (q rows x cols).
double orth_departure(const std::vector<cd> &q, int64_t rows, int64_t cols) {
    // Forms the whole cols x cols matrix q^H q from the row-major q and keeps the largest distance
    // from 1 on the diagonal and from 0 off it. A tall q with fewer columns than rows can pass
    // too, which the compact u of svdcusv needs: its columns are orthonormal although u u^H is not
    // I.
    double m = 0.0;
    for (int64_t a = 0; a < cols; ++a)
        for (int64_t b = 0; b < cols; ++b) {
            cd sum = 0.0;
            for (int64_t i = 0; i < rows; ++i)
                sum += std::conj(q[size_t(i * cols + a)]) * q[size_t(i * cols + b)];
            m = std::max(m, std::abs(sum - (a == b ? 1.0 : 0.0)));
        }
    return m;
}

// max |u s v^H - x| and the largest departures of u^H u and v^H v from I
// (u n x c, s c x p, v p x p).
struct Checks {
    double reconstruction = 0, u_orth = 0, v_orth = 0;
};
// Takes the results in the order r = u, s = s, t = v and reads them row-major with row lengths c,
// p and p. c is the column count of u, n for svdusv and min(n, p) for svdcusv. A wrong c would
// misread both u and s, so callers derive it from the opcode or from the expected shape.
Checks check(const std::vector<cd> &x, const Outcome &o, int64_t n, int64_t c, int64_t p) {
    const std::vector<cd> u = elements(o.r), s = elements(o.s), v = elements(o.t);
    Checks k;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < p; ++j) {
            // The sum runs over the full c x p matrix s and not just its diagonal, so a stray
            // value off the diagonal spoils the product. For a 40 x 30 matrix with c = 40 that is
            // 1200 elements of 1200 terms, which is why the check is kept to small shapes.
            cd sum = 0.0;
            for (int64_t l = 0; l < c; ++l)
                for (int64_t q = 0; q < p; ++q)
                    sum += u[size_t(i * c + l)] * s[size_t(l * p + q)] * std::conj(v[size_t(j * p + q)]);
            k.reconstruction = std::max(k.reconstruction, std::abs(sum - x[size_t(i * p + j)]));
        }
    k.u_orth = orth_departure(u, n, c);
    k.v_orth = orth_departure(v, p, p);
    return k;
}

// ---- Kernels and support routines ------------------------------------------------

TEST(SvdKernels, SupportRoutines) {
    double a = 0.0, b = 0.0, c = 7.0, s = 7.0;
    // Two zeros give the identity rotation: c is 1, s is 0, the length left in a is 0, and b,
    // which is overwritten too, comes back as 1. Starting c and s at 7 shows that they are
    // written.
    givens_construct(&a, &b, &c, &s);
    EXPECT_EQ(c, 1.0);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 1.0);
    a = 3.0;
    b = 4.0;
    // The rotation takes (3, 4) to (5, 0), so c = 3/5 and s = 4/5. The length replaces a, and the
    // QR iteration relies on that when it stores the result as the new diagonal or superdiagonal
    // element.
    givens_construct(&a, &b, &c, &s);
    EXPECT_DOUBLE_EQ(a, 5.0);
    EXPECT_DOUBLE_EQ(c, 0.6);
    EXPECT_DOUBLE_EQ(s, 0.8);
    // The arguments are the element count, the real parts, their stride and the distance from a
    // real part to its imaginary part. With distance 1 the array is the single number 3 + 4i,
    // whose modulus is 5.
    const double one[2] = {3.0, 4.0};
    EXPECT_EQ(norm2_split(1, one, 1, 1), 5.0);
    // The squares here reach 1.6e401, beyond the double range of about 1.8e308, and those of the
    // tiny pair, about 1e-399, would vanish to 0. Both norms need a scaled sum to come out right.
    // In the tiny case 4e-200 is the imaginary part of the first element, at distance 2.
    const double big[4] = {3e200, 4e200, 0.0, 0.0};
    EXPECT_DOUBLE_EQ(norm2_split(2, big, 1, 2), 5e200);
    const double tiny[4] = {3e-200, 0.0, 4e-200, 0.0};
    EXPECT_DOUBLE_EQ(norm2_split(2, tiny, 1, 2), 5e-200);
    EXPECT_EQ(norm2_split(0, one, 1, 1), 0.0);
    double x[3] = {1, 2, 3}, y[3] = {4, 5, 6};
    // With c = 0 and s = 1, x receives y and y receives -x. The stride -1 pairs x = 1, 2, 3 with y
    // = 6, 5, 4, so x becomes 6, 5, 4, while -1, -2, -3 are stored in y from its end backwards.
    givens_apply(3, x, 1, y, -1, 0.0, 1.0);  // y read from its far end
    EXPECT_EQ(vec(x, x + 3), (vec{6, 5, 4}));
    EXPECT_EQ(vec(y, y + 3), (vec{-3, -2, -1}));
    // Strides 2 and 1 exchange x[0] with y[0] and x[2] with y[1]; the 5 in x[1] stays where it is.
    vector_swap(2, x, 2, y, 1);
    EXPECT_EQ(vec(x, x + 3), (vec{-3, 5, -2}));
}

TEST(SvdKernels, ZeroMatrixAndOneByOne) {
    // x = (-3), job 11: s 3, u 1, v -1.
    double x[1] = {-3}, s[1], e[1], u[1], v[1], w[1];
    // info starts at 9 so that the check for 0 proves it is written. In job 11 the tens digit asks
    // for u and the units digit for v.
    int64_t info = 9;
    svd_decompose(x, 1, 1, 1, s, e, u, 1, v, 1, w, 11, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(s[0], 3.0);
    EXPECT_EQ(u[0], 1.0);
    // A 1 x 1 matrix needs no reflection, so -3 reaches the convergence step as it is. There a
    // negative value is made positive and the sign goes into the column of v, which leaves u at 1.
    EXPECT_EQ(v[0], -1.0);
    // A zero 2 x 3 matrix: zero values (signed zeros kept), identities.
    double z[6] = {}, s3[3], e3[3], u2[4], v3[9], w2[2];
    svd_decompose(z, 2, 2, 3, s3, e3, u2, 2, v3, 3, w2, 11, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(vec(s3, s3 + 3), (vec{0, 0, 0}));
    // The first value is stored as the negated norm of its column, so a zero column leaves -0. The
    // test s < 0 is false for -0 and the sort exchanges on strictly smaller values alone, so the
    // sign survives. The comparison above cannot see this, because -0 equals 0 there.
    EXPECT_TRUE(std::signbit(s3[0]));
    EXPECT_EQ(vec(u2, u2 + 4), (vec{1, 0, 0, 1}));
    EXPECT_EQ(vec(v3, v3 + 9), (vec{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(SvdKernels, NaNInputEnds) {
    // The row (NaN, 1) keeps an exactly zero diagonal element next to a NaN,
    // which selects the deflation case on every pass: the pass count ends
    // it. All-NaN 2 x 2: no element is ever negligible.
    const double nan = std::nan("");
    double x[2] = {nan, 1}, s[2], e[2], u[1], v[4], w[1];
    int64_t info = 0;
    svd_decompose(x, 1, 1, 2, s, e, u, 1, v, 2, w, 11, &info);
    EXPECT_GT(info, 0);
    // The same row in split storage: two real parts, then two imaginary parts. s and e therefore
    // need 2 * 2 doubles, u 2 * 1 and v 2 * 4.
    double xc[4] = {nan, 1, 0, 0}, sc[4], ec[4], uc[2], vc[8], wc[2];
    info = 0;
    svd_decompose_complex(xc, 1, 2, sc, ec, uc, vc, wc, 11, &info);
    EXPECT_GT(info, 0);
    double all[4] = {nan, nan, nan, nan}, s2[2], e2[2], u2[4], v2[4], w2[2];
    svd_decompose(all, 2, 2, 2, s2, e2, u2, 2, v2, 2, w2, 11, &info);
    // info reports how many values were still open when the pass limit was reached. With no
    // element negligible none of the two converges, so it is the full order 2.
    EXPECT_EQ(info, 2);
}

// ---- The vector passes against the former loops ----------------------------------

// DSVDC as the kernel had it before its vector passes, transcribed
// unchanged: the bitwise reference. It uses the engine's level-1 routines,
// which the passes leave alone.
namespace former {

// Passes of the main loop allowed between two converged singular values.
constexpr int SVD_MAX_PASSES = 100;

// Gives |x| the sign of y, except that y = -0 counts as positive because y < 0.0 is false;
// std::copysign would differ there. The reduction tests y for zero before it calls this.
inline double sign_of(double x, double y) { return y < 0.0 ? -std::fabs(x) : std::fabs(x); }

// The QR step's shift from the trailing 2x2 block's b and c: the root of
// x^2 + 2bx - c = 0 nearer zero, 0 when both are zero.
inline double qr_shift(double b, double c) {
    double shift = 0.0;
    if (!(b == 0.0 && c == 0.0)) {
        // Giving the root the sign of b makes b + shift a sum of two numbers of one sign, so
        // nothing cancels. For b = 4, c = 9 the root is 5 and the shift 9 / 9 = 1, which solves
        // x^2 + 8x - 9 = 0; the other root is -9. For b = -4 the shift is 9 / -9 = -1.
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
    // Searches from the bottom upwards for a negligible e(l). If there is none, l ends at 0 and
    // the block is the whole of 1..m.
    l = m - 1;
    for (; l >= 1; --l) {
        const double test = s_mag(l) + s_mag(l + 1);
        // An element is negligible when adding it to the sum of its neighbours does not change
        // that sum in double arithmetic: beside 1 and 1, 1e-17 is negligible and 1e-15 is not. A
        // NaN compares unequal to itself, so neither a NaN nor an element tested against one is
        // ever found negligible.
        const double ztest = test + e_mag(l);
        if (ztest == test) {
            zero_e(l);
            break;
        }
    }
    if (l < 0)
        l = 0;
    int kase;
    // Either e(m - 1) was negligible or m is 1, so s(m) stands alone and has converged. The l + 1
    // at the end then equals m.
    if (l == m - 1) {
        kase = 4;
    } else {
        // Tests s(m) up to s(l + 1) against the e elements beside them. e(m) lies outside the
        // bidiagonal, and e(l) has just been zeroed or does not exist, so the two conditions leave
        // them out. With m = 4, l = 1 and s(3) negligible the result is case 2 and l = 4, the
        // first index below the zero.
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


// Works in three stages: reflections reduce x to an upper bidiagonal matrix in s and e, u and v
// are built from the saved reflection vectors, and the QR iteration drives e to zero while its
// rotations go into u and v. x is overwritten. The tests compare the outcome by bits, so a change
// that is equal in exact arithmetic, such as another order of a sum, would still break this
// reference.
void former_dsvdc(double *x_, int64_t ldx, int64_t n, int64_t p, double *s_, double *e_, double *u_, int64_t ldu,
                  double *v_, int64_t ldv, double *work_, int32_t job, int64_t *info) {
    // These lambdas give one-based column-major access, with element (i, j) at (i - 1) + (j - 1) *
    // ld, so the index ranges below are to be read as one-based.
    auto x = [&](int64_t i, int64_t j) -> double & { return x_[(i - 1) + (j - 1) * ldx]; };
    auto u = [&](int64_t i, int64_t j) -> double & { return u_[(i - 1) + (j - 1) * ldu]; };
    auto v = [&](int64_t i, int64_t j) -> double & { return v_[(i - 1) + (j - 1) * ldv]; };
    auto s = [&](int64_t i) -> double & { return s_[i - 1]; };
    auto e = [&](int64_t i) -> double & { return e_[i - 1]; };
    auto work = [&](int64_t i) -> double & { return work_[i - 1]; };

    // The tens digit of job chooses u: 0 for none, 1 for n columns, above 1 for min(n, p). A units
    // digit other than 0 asks for v. For a 5 x 3 matrix job 11 gives u five columns and job 21
    // three.
    const int32_t jobu = (job % 100) / 10;
    const int64_t ncu = jobu > 1 ? std::min(n, p) : n;
    const bool wantu = jobu != 0, wantv = job % 10 != 0;
    *info = 0;
    // nct and nrt count the column and row reflections. For 5 x 3, nct = min(4, 3) = 3 and nrt =
    // min(1, 5) = 1. For 3 x 5, nct = 2 and nrt = 3, so the loop goes one step past the last
    // column reflection and does just the row part there.
    const int64_t nct = std::min(n - 1, p), nrt = std::max<int64_t>(0, std::min(p - 2, n));
    const int64_t lu = std::max(nct, nrt);
    for (int64_t l = 1; l <= lu; ++l) {
        const int64_t lp1 = l + 1;
        if (l <= nct) {
            // Turns column l from the diagonal down into a reflection vector whose leading element
            // lies between 1 and 2, fit to be a divisor later. For (3, 4), s = 5, the vector is
            // (0.6, 0.8) and then (1.6, 0.8), and the diagonal value kept is -5. Dividing by a
            // norm with the sign of x(l, l) keeps 1.0 + x(l, l) from cancelling. A zero column
            // gets no vector, and its zero s(l) marks that for the steps below.
            s(l) = vector_norm2(n - l + 1, &x(l, l), 1);
            if (s(l) != 0.0) {
                if (x(l, l) != 0.0)
                    s(l) = sign_of(s(l), x(l, l));
                vector_scale(n - l + 1, 1.0 / s(l), &x(l, l), 1);
                x(l, l) = 1.0 + x(l, l);
            }
            s(l) = -s(l);
        }
        for (int64_t j = lp1; j <= p; ++j) {
            if (l <= nct && s(l) != 0.0) {
                // Applies I - w w' / w(1), where w is the vector in column l. On the column (3, 4)
                // itself, w = (1.6, 0.8) gives the dot product 8, t = -8 / 1.6 = -5 and the result
                // (-5, 0).
                const double t = -vector_dot(n - l + 1, &x(l, l), 1, &x(l, j), 1) / x(l, l);
                vector_axpy(n - l + 1, t, &x(l, l), 1, &x(l, j), 1);
            }
            // Collects row l after the column reflection has changed it. The row reflection is
            // then worked out in e, and x(l, j) is not touched again by it.
            e(j) = x(l, j);
        }
        if (wantu && l <= nct)
            for (int64_t i = l; i <= n; ++i)
                u(i, l) = x(i, l);
        if (l <= nrt) {
            // Made like the column reflection, but from the elements right of the superdiagonal's
            // start: e(l + 1..p) becomes the vector and e(l) the value kept.
            e(l) = vector_norm2(p - l, &e(lp1), 1);
            if (e(l) != 0.0) {
                if (e(lp1) != 0.0)
                    e(l) = sign_of(e(l), e(lp1));
                vector_scale(p - l, 1.0 / e(l), &e(lp1), 1);
                e(lp1) = 1.0 + e(lp1);
            }
            e(l) = -e(l);
            // The product of the rows below with the vector is summed into work column by column,
            // and then column j loses e(j) / e(lp1) times that sum. When l = n there are no rows
            // below and the update is skipped.
            if (lp1 <= n && e(l) != 0.0) {
                for (int64_t i = lp1; i <= n; ++i)
                    work(i) = 0.0;
                for (int64_t j = lp1; j <= p; ++j)
                    vector_axpy(n - l, e(j), &x(lp1, j), 1, &work(lp1), 1);
                for (int64_t j = lp1; j <= p; ++j)
                    vector_axpy(n - l, -e(j) / e(lp1), &work(lp1), 1, &x(lp1, j), 1);
            }
            // The vector is parked in v's column l from row l + 1 down. The build stage starts its
            // dot products one row below the diagonal for that reason.
            if (wantv)
                for (int64_t i = lp1; i <= p; ++i)
                    v(i, l) = e(i);
        }
    }

    // A wide matrix has bidiagonal order n + 1. For 3 x 5, m = 4: s(3) comes from x(3, 3) and s(4)
    // is set to 0, as there is no fourth row. For 3 x 3, m = 3, and s(3) and e(2) are taken
    // straight from x because no reflection produces them.
    int64_t m = std::min(p, n + 1);
    const int64_t nctp1 = nct + 1, nrtp1 = nrt + 1;
    if (nct < p)
        s(nctp1) = x(nctp1, nctp1);
    if (n < m)
        s(m) = 0.0;
    if (nrtp1 < m)
        e(nrtp1) = x(nrtp1, m);
    // The QR step and the split case both read e(m) when they reach the end of the block, so it
    // has to be 0 and not a leftover of the last row collected in e.
    e(m) = 0.0;

    if (wantu) {
        for (int64_t j = nctp1; j <= ncu; ++j) {
            for (int64_t i = 1; i <= n; ++i)
                u(i, j) = 0.0;
            u(j, j) = 1.0;
        }
        // Runs from the last reflection to the first, because the columns right of l are then
        // finished apart from reflection l. In ascending order, reflection 1 would change those
        // columns while they still hold their own vectors.
        for (int64_t l = nct; l >= 1; --l) {
            // A zero s(l) marks a column that was already zero and got no vector; its column of u
            // is simply the unit column.
            if (s(l) != 0.0) {
                for (int64_t j = l + 1; j <= ncu; ++j) {
                    const double t = -vector_dot(n - l + 1, &u(l, l), 1, &u(l, j), 1) / u(l, l);
                    vector_axpy(n - l + 1, t, &u(l, l), 1, &u(l, j), 1);
                }
                // Column l of the reflection is the unit column minus the vector, so the vector is
                // negated and 1 added on the diagonal. (1.6, 0.8) becomes (-0.6, -0.8), and times
                // the diagonal value -5 that gives back (3, 4).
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
    if (wantv) {
        // The vector of reflection l begins in row l + 1, so column l takes no part in its own
        // reflection and ends as a plain unit column. It is cleared after the inner loop, which
        // still needs the vector stored there. Since l counts down, the columns beyond nrt become
        // unit columns first.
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

    // mm keeps the full order for the sort at convergence, while m drops by one with each
    // converged value.
    const int64_t mm = m;
    int iter = 0;
    while (m > 0) {
        // iter counts the passes since the last converged value, not the total. At the limit info
        // takes m: the values m + 1 to mm have converged and the first m have not. u and v stay as
        // the rotations so far have left them.
        if (iter >= SVD_MAX_PASSES) {
            *info = m;
            return;
        }
        ++iter;
        int64_t l;
        const int kase = svd_split(
            m, l, [&](int64_t i) { return std::fabs(s(i)); }, [&](int64_t i) { return std::fabs(e(i)); },
            [&](int64_t i) { s(i) = 0.0; }, [&](int64_t i) { e(i) = 0.0; });
        double cs = 0.0, sn = 0.0;
        switch (kase) {
        case 1: {  // deflate a negligible s(m)
            // With s(m) = 0, e(m - 1) can be rotated away upwards through the column pairs (k, m).
            // f carries the element being pushed: a rotation merges it into s(k) and makes the
            // next one from e(k - 1), until the top of the block. The next pass then finds e(m -
            // 1) = 0 and takes s(m) as converged.
            double f = e(m - 1);
            e(m - 1) = 0.0;
            for (int64_t k = m - 1; k >= l; --k) {
                double t1 = s(k);
                givens_construct(&t1, &f, &cs, &sn);
                s(k) = t1;
                if (k != l) {
                    f = -sn * e(k - 1);
                    e(k - 1) = cs * e(k - 1);
                }
                if (wantv)
                    givens_apply(p, &v(1, k), 1, &v(1, m), 1, cs, sn);
            }
            break;
        }
        case 2: {  // split at a negligible s(l)
            // The zero diagonal element is s(l - 1), and the e(l - 1) beside it is pushed out to
            // the right through rows l to m. These are row rotations, so they go into u, with
            // column l - 1 as the fixed partner. Afterwards l..m is a block of its own.
            double f = e(l - 1);
            e(l - 1) = 0.0;
            for (int64_t k = l; k <= m; ++k) {
                double t1 = s(k);
                givens_construct(&t1, &f, &cs, &sn);
                s(k) = t1;
                f = -sn * e(k);
                e(k) = cs * e(k);
                // u has no column n+1: only a NaN gets a split to reach it.
                if (wantu && k <= ncu)
                    givens_apply(n, &u(1, k), 1, &u(1, l - 1), 1, cs, sn);
            }
            break;
        }
        case 3: {  // one QR step
            // Dividing by the largest element involved keeps the squares and the fourth-order
            // product of the shift in range. The first rotation depends on f and g through their
            // ratio, so their common factor does not have to be put back.
            const double scale = std::max(
                {std::fabs(s(m)), std::fabs(s(m - 1)), std::fabs(e(m - 1)), std::fabs(s(l)), std::fabs(e(l))});
            const double sm = s(m) / scale, smm1 = s(m - 1) / scale, emm1 = e(m - 1) / scale;
            const double sl = s(l) / scale, el = e(l) / scale;
            const double b = ((smm1 + sm) * (smm1 - sm) + emm1 * emm1) * 0.5;
            const double c = ((sm * sm) * emm1) * emm1;
            const double shift = qr_shift(b, c);
            double f = (sl + sm) * (sl - sm) - shift;
            double g = sl * el;
            // f and g are the pair to rotate next. The rotation of columns k and k + 1 goes into v
            // and leaves an unwanted element below the diagonal; the rotation of rows k and k + 1
            // goes into u, removes it and makes one further right. The unwanted element is thus
            // chased down the block until it drops out and f becomes e(m - 1).
            for (int64_t k = l; k <= m - 1; ++k) {
                givens_construct(&f, &g, &cs, &sn);
                if (k != l)
                    e(k - 1) = f;
                f = cs * s(k) + sn * e(k);
                e(k) = cs * e(k) - sn * s(k);
                g = sn * s(k + 1);
                s(k + 1) = cs * s(k + 1);
                if (wantv)
                    givens_apply(p, &v(1, k), 1, &v(1, k + 1), 1, cs, sn);
                givens_construct(&f, &g, &cs, &sn);
                s(k) = f;
                f = cs * e(k) + sn * s(k + 1);
                s(k + 1) = -sn * e(k) + cs * s(k + 1);
                g = sn * e(k + 1);
                e(k + 1) = cs * e(k + 1);
                // For a wide matrix k can reach n, and u has no column n + 1 to rotate with.
                if (wantu && k < n)
                    givens_apply(n, &u(1, k), 1, &u(1, k + 1), 1, cs, sn);
            }
            e(m - 1) = f;
            break;
        }
        default: {  // convergence
            // A negative value changes sign together with its column of v, which leaves u s v'
            // unchanged. A value of -0 fails this test and keeps its sign.
            if (s(l) < 0.0) {
                s(l) = -s(l);
                if (wantv)
                    vector_scale(p, -1.0, &v(1, l), 1);
            }
            // Values converge from the bottom up, so those after l are already in descending order
            // and the new one sinks to its place, taking its columns along. The comparison is
            // strict, so equal values are not exchanged, and neither is a NaN.
            while (l != mm && s(l) < s(l + 1)) {
                std::swap(s(l), s(l + 1));
                if (wantv && l < p)
                    vector_swap(p, &v(1, l), 1, &v(1, l + 1), 1);
                if (wantu && l < n)
                    vector_swap(n, &u(1, l), 1, &u(1, l + 1), 1);
                ++l;
            }
            iter = 0;
            --m;
        }
        }
    }
}


// ZSVDC likewise.
// A complex number by value, for the handful of scalars ZSVDC keeps; the
// scale and sign quotients guarded against the textbook form's overflow
// and underflow.
struct cx {
    double re, im;
};
inline cx cx_div(cx a, cx b) {
    cx r;
    cplx_div_guarded(&r.re, &r.im, a.re, a.im, b.re, b.im);
    return r;
}
// The reflections' coefficients -dot / (leading element of modulus 1 to 2)
// by the textbook formula.
inline cx cx_coefficient(cx dot, cx lead) {
    cx r;
    cplx_div_plain(&r.re, &r.im, -dot.re, -dot.im, lead.re, lead.im);
    return r;
}
inline cx cx_mul(cx a, cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
// Serves to tell zero from non-zero, for which |re| + |im| is as good as the modulus and cheaper.
inline double cabs1(cx a) { return std::fabs(a.re) + std::fabs(a.im); }
inline double cx_abs(cx a) { return pythag(a.re, a.im); }
// csign(a, b) = |a| b/|b|.
inline cx cx_sign(cx a, cx b) {
    // Divides b by |b| first, so the factor has modulus 1 and no product of two large numbers
    // arises. b must not be zero; both callers test it with cabs1 beforehand.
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
    // cols is the stride from one row to the next, off the distance from a real part to its
    // imaginary part, which is one whole plane.
    int64_t cols, off;
    double *at(int64_t i, int64_t j) const { return p + (i - 1) * cols + (j - 1); }
    cx get(int64_t i, int64_t j) const { return {*at(i, j), at(i, j)[off]}; }
    void set(int64_t i, int64_t j, cx v) const {
        *at(i, j) = v.re;
        at(i, j)[off] = v.im;
    }
};

// The same three stages as in the real routine, but on split row-major planes: n * p real parts of
// x, then as many imaginary parts. A column is therefore walked with stride p in x and v and with
// stride ncu in u. A null u_ or v_ drops that factor whatever job says.
void former_zsvdc(double *x_, int64_t n, int64_t p, double *s_, double *e_, double *u_, double *v_, double *work_,
                  int32_t job, int64_t *info) {
    const int32_t jobu = job / 10;
    const int64_t k_sv = std::min(n, p);
    const int64_t ncu = jobu > 1 ? k_sv : n;
    const bool wantu = jobu != 0 && u_ != nullptr, wantv = job % 10 != 0 && v_ != nullptr;
    // The imaginary parts of s begin at s_[min(n + 1, p)], while those of e begin at e_[p] and
    // those of work at work_[n]. A caller that reads s back must use this distance, which is not
    // min(n, p) for a wide matrix.
    const int64_t m0 = std::min(n + 1, p);
    const cmat x{x_, p, n * p}, u{u_, ncu, n * ncu}, v{v_, p, p * p};
    const cvec s{s_, m0}, e{e_, p}, work{work_, n};
    const uint64_t xs = uint64_t(p), us = uint64_t(ncu), vs = uint64_t(p);
    const uint64_t xo = uint64_t(n * p), uo = uint64_t(n * ncu), vo = uint64_t(p * p);
    *info = 0;
    const int64_t nct = std::min(n - 1, p), nrt = std::max<int64_t>(0, std::min(p - 2, n));
    const int64_t lu = std::max(nct, nrt);
    for (int64_t l = 1; l <= lu; ++l) {
        const int64_t lp1 = l + 1;
        if (l <= nct) {
            s.set(l, {norm2_split(n - l + 1, x.at(l, l), p, int64_t(xo)), 0.0});
            if (cabs1(s.get(l)) != 0.0) {
                if (cabs1(x.get(l, l)) != 0.0)
                    s.set(l, cx_sign(s.get(l), x.get(l, l)));
                const cx r = cx_div({1.0, 0.0}, s.get(l));
                cplx_scale(n - l + 1, r.re, r.im, x.at(l, l), xs, xo);
                const cx xl = x.get(l, l);
                // The 0.0 + on the imaginary part changes no value but turns -0 into +0. It is
                // part of the bits the tests compare, as are the same additions for e and u
                // further down.
                x.set(l, l, {1.0 + xl.re, 0.0 + xl.im});
            }
            const cx sl = s.get(l);
            s.set(l, {-sl.re, -sl.im});
        }
        for (int64_t j = lp1; j <= p; ++j) {
            if (l <= nct && cabs1(s.get(l)) != 0.0) {
                cx dot;
                cplx_dotc(&dot.re, &dot.im, n - l + 1, x.at(l, l), xs, xo, x.at(l, j), xs, xo);
                const cx t = cx_coefficient(dot, x.get(l, l));
                cplx_axpy(n - l + 1, t.re, t.im, x.at(l, l), xs, xo, x.at(l, j), xs, xo);
            }
            const cx xj = x.get(l, j);
            // Row l goes into e conjugated, because the row reflections act on x from the right.
            // The update of x below undoes this by passing its quotient with the imaginary part
            // negated.
            e.set(j, {xj.re, -xj.im});
        }
        if (wantu && l <= nct)
            for (int64_t i = l; i <= n; ++i)
                u.set(i, l, x.get(i, l));
        if (l <= nrt) {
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
            // e(l) becomes minus its own conjugate: the real part changes sign and the double
            // negation leaves the imaginary part as it was, so 3 + 4i turns into -3 + 4i.
            e.set(l, {-el.re, -(-el.im)});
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

    int64_t m = m0;
    const int64_t nctp1 = nct + 1, nrtp1 = nrt + 1;
    if (nct < p)
        s.set(nctp1, x.get(nctp1, nctp1));
    if (n < m)
        s.set(m, {0.0, 0.0});
    if (nrtp1 < m)
        e.set(nrtp1, x.get(nrtp1, m));
    e.set(m, {0.0, 0.0});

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
        int64_t l;
        // Where the real routine takes absolute values this one takes moduli of both parts, and a
        // negligible element has both parts set to zero.
        const int kase = svd_split(
            m, l, [&](int64_t i) { return cabs(sr(i), si(i)); }, [&](int64_t i) { return cabs(er(i), ei(i)); },
            [&](int64_t i) { sr(i) = si(i) = 0.0; }, [&](int64_t i) { er(i) = ei(i) = 0.0; });
        double cs = 0.0, sn = 0.0;
        switch (kase) {
        case 1: {
            double f = er(m - 1);
            er(m - 1) = 0.0;
            ei(m - 1) = 0.0;
            for (int64_t k = m - 1; k >= l; --k) {
                double t1 = sr(k);
                givens_construct(&t1, &f, &cs, &sn);
                sr(k) = t1;
                si(k) = 0.0;
                if (k != l) {
                    f = -sn * er(k - 1);
                    er(k - 1) = cs * er(k - 1);
                    ei(k - 1) = cs * ei(k - 1);
                }
                if (wantv)
                    givens_apply_split(p, v.at(1, k), p, int64_t(vo), v.at(1, m), p, int64_t(vo), cs, sn);
            }
            break;
        }
        case 2: {
            double f = er(l - 1);
            er(l - 1) = 0.0;
            ei(l - 1) = 0.0;
            for (int64_t k = l; k <= m; ++k) {
                double t1 = sr(k);
                givens_construct(&t1, &f, &cs, &sn);
                sr(k) = t1;
                si(k) = 0.0;
                f = -sn * er(k);
                er(k) = cs * er(k);
                ei(k) = cs * ei(k);
                if (wantu && k <= ncu)
                    givens_apply_split(n, u.at(1, k), ncu, int64_t(uo), u.at(1, l - 1), ncu, int64_t(uo), cs, sn);
            }
            break;
        }
        case 3: {
            const double scale = std::max({cabs(sr(m), si(m)), cabs(sr(m - 1), si(m - 1)),
                                           cabs(er(m - 1), ei(m - 1)), cabs(sr(l), si(l)), cabs(er(l), ei(l))});
            const double sm = sr(m) / scale, smm1 = sr(m - 1) / scale, emm1 = er(m - 1) / scale;
            const double sl = sr(l) / scale, el = er(l) / scale;
            const double b = ((smm1 + sm) * (smm1 - sm) + emm1 * emm1) / 2.0;
            // Squares the product, whereas the real routine multiplies ((sm * sm) * emm1) * emm1.
            // The two can round differently, so neither form may replace the other.
            const double smemm1 = sm * emm1;
            const double c = smemm1 * smemm1;
            const double shift = qr_shift(b, c);
            double f = (sl + sm) * (sl - sm) - shift;
            double g = sl * el;
            for (int64_t k = l; k <= m - 1; ++k) {
                givens_construct(&f, &g, &cs, &sn);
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
                    givens_apply_split(p, v.at(1, k), p, int64_t(vo), v.at(1, k + 1), p, int64_t(vo), cs, sn);
                givens_construct(&f, &g, &cs, &sn);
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
                    givens_apply_split(n, u.at(1, k), ncu, int64_t(uo), u.at(1, k + 1), ncu, int64_t(uo), cs, sn);
            }
            er(m - 1) = f;
            ei(m - 1) = 0.0;
            break;
        }
        default: {
            if (sr(l) < 0.0) {
                sr(l) = -sr(l);
                // Negating an imaginary zero can leave -0 in s, which counts in the bitwise
                // comparison.
                si(l) = -si(l);
                if (wantv)
                    cplx_scale(p, -1.0, 0.0, v.at(1, l), vs, vo);
            }
            // The order is decided by the real parts alone; the imaginary parts just travel along
            // in the exchange.
            while (l != mm && sr(l) < sr(l + 1)) {
                std::swap(sr(l), sr(l + 1));
                std::swap(si(l), si(l + 1));
                if (wantv && l < p)
                    cplx_swap(p, v.at(1, l), vs, vo, v.at(1, l + 1), vs, vo);
                if (wantu && l < n)
                    cplx_swap(n, u.at(1, l), us, uo, u.at(1, l + 1), us, uo);
                ++l;
            }
            iter = 0;
            --m;
        }
        }
    }
}

}  // namespace former

// An n x p column-major test matrix with leading dimension ld.
vec test_matrix(const std::string &kind, int64_t n, int64_t p, int64_t ld) {
    // Rows n to ld - 1 are padding and start as 0. The tests compare x with its padding included,
    // so a kernel that writes there is noticed.
    vec a(size_t(ld * p), 0.0);
    const vec r = data(n * p, uint32_t(n * 31 + p));
    for (int64_t j = 0; j < p; ++j)
        for (int64_t i = 0; i < n; ++i) {
            double &x = a[size_t(i + j * ld)];
            // The kinds random, special and nan keep this value in the loop. In the graded kind it
            // is halved for each row and quartered for each column, so element (3, 2) is divided
            // by 2^7 = 128.
            x = r[size_t(i + j * n)];
            // Columns are filled from left to right, so column j - 1 is final when it is doubled.
            // Where both rules fit, the doubling comes first: with p = 9, column 4 is zero and
            // column 5 is twice it, while with p = 40, column 20 is twice column 19 and not zero.
            if (kind == "rank deficient" && j % 3 == 2)
                x = 2.0 * a[size_t(i + (j - 1) * ld)];
            else if (kind == "rank deficient" && j == p / 2)
                x = 0.0;
            else if (kind == "graded")
                x = std::ldexp(x, -int(i + 2 * j));
            else if (kind == "zero")
                x = (i + j) % 2 ? -0.0 : 0.0;
            else if (kind == "identity")
                x = i == j ? 1.0 : 0.0;
            else if (kind == "denormal")
                x = x * 1e-310;
        }
    if (kind == "special") {
        // One array element in 37 is replaced, padding included, with the five values taken in
        // turn. A 9 x 9 matrix gets three of them: INF at 0, 4.9e-324 at 37 and -0.0 at 74.
        const double specials[] = {INF, 4.9e-324, -0.0, -INF, 0.0};
        for (size_t k = 0; k < a.size(); k += 37)
            a[k] = specials[(k / 37) % std::size(specials)];
    } else if (kind == "nan") {
        a[size_t((n / 2) + (p / 2) * ld)] = NAN;
    }
    return a;
}

// Holds the arrays as a run leaves them, with x overwritten and e as last used. info starts at -1,
// a value the former loops do not report, so a kernel that leaves it unset fails the comparison.
struct Decomposition {
    vec x, s, e, u, v;
    int64_t info = -1;
};

// The former loops (lanes 0) or the vector passes of the given width on
// a copy of x; u and v start as a pattern that jobs without them keep.
Decomposition decompose(const vec &x, int64_t n, int64_t p, int64_t ld, int32_t job, int lanes) {
    // s needs min(n + 1, p) places, one more than min(n, p) for a wide matrix. v is given as many
    // padding rows as x and u have, ld - n, so that its leading dimension is put to use as well.
    const int64_t m = std::min(n + 1, p), ncu = job / 10 == 2 ? std::min(n, p) : n, ldv = p + (ld - n);
    Decomposition d{x, vec(size_t(m)), vec(size_t(p)), vec(size_t(ld * ncu), 7.5), vec(size_t(ldv * p), -7.5)};
    vec work(static_cast<size_t>(n));
    if (lanes == 0) {
        former::former_dsvdc(d.x.data(), ld, n, p, d.s.data(), d.e.data(), d.u.data(), ld, d.v.data(), ldv,
                             work.data(), job, &d.info);
    } else {
        // The scratch space belongs to the caller and is sized by svd_scratch_words for the same
        // shape and job; the former loops need none.
        vec scratch(static_cast<size_t>(svd_scratch_words(n, p, job)));
        svd_decompose_lanes(d.x.data(), ld, n, p, d.s.data(), d.e.data(), d.u.data(), ld, d.v.data(), ldv,
                            work.data(), job, &d.info, scratch.data(), lanes);
    }
    return d;
}

// The passes one at a time against the former loops' own steps, on
// blocks that hold infinities, NaNs and negative zeros: the published axpy
// leaves y alone when its multiplier is zero, which adding 0 times x does
// not where x is infinite or y is -0.
TEST(SvdKernels, BidiagonalPassesAsTheFormerSteps) {
    // The block starts at row 3 and column 2 and ends two rows short of the leading dimension.
    // Whole arrays are compared below, so a pass that writes outside the block is caught.
    const int64_t rows = 70, cols = 45, ld = rows + 2, r0 = 3, c0 = 2;
    vec x = data(ld * cols, 21), v = data(ld, 22), work0 = data(ld, 23), t = data(cols, 24), e = data(cols, 25);
    for (size_t k = 0; k < x.size(); k += 13)
        x[k] = -0.0;
    x[size_t(40 + 10 * ld)] = INF;
    x[size_t(50 + 30 * ld)] = NAN;
    v[20] = INF;
    // These columns get zero multipliers, with opposite signs in t and e. As v[20] is infinite, a
    // pass that multiplied instead of skipping would turn row 20 of these columns into NaN.
    for (int64_t j : {4, 9, 17, 30, 44}) {
        t[size_t(j)] = j % 2 ? -0.0 : 0.0;
        e[size_t(j)] = j % 2 ? 0.0 : -0.0;
    }
    for (int lanes : {2, 4, 8})
        for (int mode = 0; mode < 3; ++mode) {
            // Mode 0 asks for both halves of a pass, mode 1 for the first alone and mode 2 for the
            // second alone; a null pointer marks the half left out. Its output array must then
            // keep the fill value, 9 for the sums and 5 for the dot products.
            const bool with_t = mode != 2, with_e = mode != 1;
            // The column transformation's update, then the row sums.
            vec want = x, got = x, wsum(size_t(ld), 9.0), gsum(size_t(ld), 9.0);
            // The reference finishes the update of the whole block before it forms any row sum.
            // The kernel gets both jobs in one call and must still sum the updated elements, to
            // the same bits.
            for (int64_t j = c0; j < cols; ++j)
                if (with_t)
                    vector_axpy(rows - r0, t[size_t(j)], &v[size_t(r0)], 1, &want[size_t(r0 + j * ld)], 1);
            if (with_e) {
                std::fill(wsum.begin() + r0, wsum.begin() + rows, 0.0);
                for (int64_t j = c0; j < cols; ++j)
                    vector_axpy(rows - r0, e[size_t(j)], &want[size_t(r0 + j * ld)], 1, &wsum[size_t(r0)], 1);
            }
            svd_passes(lanes).column_update(got.data(), ld, r0, rows, c0, cols, v.data(), with_t ? t.data() : nullptr,
                                            with_e ? e.data() : nullptr, gsum.data());
            EXPECT_TRUE(same_bits(got, want)) << "column update, lanes " << lanes << " mode " << mode;
            EXPECT_TRUE(same_bits(gsum, wsum)) << "row sums, lanes " << lanes << " mode " << mode;
            // The row transformation's update, then the dot products.
            const bool with_coef = mode != 2, with_v = mode != 1;
            vec want2 = x, got2 = x, wt(size_t(cols), 5.0), gt(size_t(cols), 5.0);
            // Column j is first updated and then enters its dot product, so the order within the
            // loop matters. The divisor, which in the reduction is the leading element of the
            // vector, is fixed at -3 here.
            for (int64_t j = c0; j < cols; ++j) {
                if (with_coef)
                    vector_axpy(rows - r0, e[size_t(j)], &work0[size_t(r0)], 1, &want2[size_t(r0 + j * ld)], 1);
                if (with_v)
                    wt[size_t(j)] = -vector_dot(rows - r0, &v[size_t(r0)], 1, &want2[size_t(r0 + j * ld)], 1) / -3.0;
            }
            svd_passes(lanes).row_update(got2.data(), ld, r0, rows, c0, cols, work0.data(),
                                         with_coef ? e.data() : nullptr, with_v ? v.data() : nullptr, -3.0, gt.data());
            EXPECT_TRUE(same_bits(got2, want2)) << "row update, lanes " << lanes << " mode " << mode;
            EXPECT_TRUE(same_bits(gt, wt)) << "dot products, lanes " << lanes << " mode " << mode;
        }
}

// u and v from their reflections as the former loops build them: u's with
// the vectors negated into their columns, v's with unit columns.
void former_build(vec &a, int64_t lda, int64_t rows, int64_t cols, int64_t nref, int64_t off,
                  const std::vector<uint8_t> &active, bool negate) {
    // off tells how far below the diagonal vector l begins: 0 for u, 1 for v. active[l] takes the
    // place of the former test for a zero norm, so an inactive reflection is not applied and its
    // column becomes a unit column.
    auto at = [&](int64_t i, int64_t j) -> double & { return a[size_t(i + j * lda)]; };
    auto unit = [&](int64_t j) {
        for (int64_t i = 0; i < rows; ++i)
            at(i, j) = 0.0;
        at(j, j) = 1.0;
    };
    for (int64_t j = nref; j < cols; ++j)
        unit(j);
    for (int64_t l = nref - 1; l >= 0; --l) {
        const int64_t r = l + off, len = rows - r;
        if (active[size_t(l)])
            for (int64_t j = l + 1; j < cols; ++j) {
                const double t = -vector_dot(len, &at(r, l), 1, &at(r, j), 1) / at(r, l);
                vector_axpy(len, t, &at(r, l), 1, &at(r, j), 1);
            }
        // In u the vector reaches row l, so the column itself has to be reflected. In v it starts
        // below row l, the reflection leaves the unit column alone, and the else branch already
        // gives the finished result.
        if (negate && active[size_t(l)]) {
            vector_scale(rows - l, -1.0, &at(l, l), 1);
            at(l, l) = 1.0 + at(l, l);
            for (int64_t i = 0; i < l; ++i)
                at(i, l) = 0.0;
        } else {
            unit(l);
        }
    }
}

TEST(SvdKernels, PanelBuildAsTheFormerLoops) {
    // Reflection 45 holds an infinity: the columns right of it turn NaN, as
    // in the former loops, while those left of it in its panel must not be
    // touched. Reflection 12's vector is a unit vector, so that u's column
    // 12 ends as zeros of both signs and the later multipliers of that
    // column are zero: the update is skipped and the -0s stay.
    const int64_t rows = 70, cols = 70, lda = rows + 1;
    for (bool u_like : {true, false}) {
        // For u, 60 reflections on 70 columns leave ten that begin as unit columns. For v the loop
        // covers the full 70 columns with vectors one row below the diagonal. The last two are
        // made inactive below, as the reduction has row reflections for zero-based l < p - 2 at
        // most.
        const int64_t nref = u_like ? 60 : cols, off = u_like ? 0 : 1;
        vec a = data(lda * cols, 31);
        std::vector<uint8_t> active(static_cast<size_t>(cols));
        for (int64_t l = 0; l < cols; ++l)
            active[size_t(l)] = l % 7 != 3 && (u_like || l < cols - 2);
        a[size_t(50 + 45 * lda)] = INF;
        if (u_like) {
            for (int64_t i = 12; i < rows; ++i)
                a[size_t(i + 12 * lda)] = i == 12 ? 1.0 : 0.0;
            // A negative leading element flips the sign of the quotient -dot / lead, and with it
            // the sign of a zero multiplier for column 12.
            for (int64_t l : {5, 8})
                a[size_t(l + l * lda)] = -std::fabs(a[size_t(l + l * lda)]);
        }
        vec want = a;
        former_build(want, lda, rows, cols, nref, off, active, u_like);
        for (int lanes : {2, 4, 8}) {
            vec got = a, panel(static_cast<size_t>(rows * SVD_PANEL_WIDTH));
            // accumulate gathers reflections in a caller's panel of rows * SVD_PANEL_WIDTH
            // doubles, while former_build applies them one at a time. The bits have to agree all
            // the same.
            svd_passes(lanes).accumulate(got.data(), lda, rows, cols, nref, off, active.data(), u_like, panel.data());
            EXPECT_TRUE(same_bits(got, want)) << (u_like ? "u" : "v") << " lanes " << lanes;
            EXPECT_FALSE(std::isnan(got[size_t(3 + 40 * lda)])) << "left of the infinite reflection";
        }
        // Checks the test's own input: unless the reference really keeps a -0 in row 20 of column
        // 12, the comparison above would show nothing about skipped updates. Column 12 is prepared
        // for the u case alone, so v is left out.
        if (u_like)
            EXPECT_TRUE(std::signbit(want[size_t(20 + 12 * lda)])) << "a -0 the skipped updates keep";
    }
}

TEST(SvdKernels, ComplexPassesAsTheFormerSteps) {
    // The complex kernel's passes on split row-major planes against
    // ZSVDC's own steps (cplx_axpy, cplx_dotc, cplx_div_plain), with zero
    // multipliers of both signs, infinities, a NaN and negative zeros.
    const int64_t rows = 21, cols = 27, ld = cols + 2, r0 = 2, c0 = 2, plane = rows * ld;
    vec x = data(2 * plane, 71), h = data(2 * rows, 72), work0 = data(2 * rows, 73);
    vec t = data(2 * cols, 74), e = data(2 * cols, 75);
    for (size_t k = 0; k < x.size(); k += 11)
        x[k] = -0.0;
    x[size_t(9 * ld + 10)] = INF;
    x[size_t(5 * ld + 11)] = INF;  // in columns whose multipliers are zero
    x[size_t(4 * ld + 26)] = INF;
    x[size_t(plane + 15 * ld + 20)] = NAN;
    h[size_t(rows + 6)] = -INF;
    for (int64_t j : {4, 11, 12, 19, 26}) {
        // Multipliers that are zero in both parts, with varying signs: t is (0, 0) in column 4,
        // (-0, 0) in column 11 and (0, -0) in column 12, while e is (-0, 0) in these columns.
        t[size_t(j)] = j % 2 ? -0.0 : 0.0;
        t[size_t(j + cols)] = j % 3 ? 0.0 : -0.0;
        e[size_t(j)] = -0.0;
        e[size_t(j + cols)] = 0.0;
    }
    for (int lanes : {2, 4, 8})
        for (int mode = 0; mode < 3; ++mode) {
            const std::string where = "lanes " + std::to_string(lanes) + " mode " + std::to_string(mode);
            const bool first = mode != 2, second = mode != 1;
            vec want = x, got = x, wsum(size_t(2 * rows), 9.0), gsum(size_t(2 * rows), 9.0);
            for (int64_t j = c0; j < cols; ++j)
                if (first)
                    cplx_axpy(rows - r0, t[size_t(j)], t[size_t(j + cols)], &h[size_t(r0)], 1, uint64_t(rows),
                              &want[size_t(r0 * ld + j)], uint64_t(ld), uint64_t(plane));
            // The sums restart from 0 at row r0. The entries before it keep the 9 they were filled
            // with and are compared as well.
            if (second) {
                for (int64_t i = r0; i < rows; ++i)
                    wsum[size_t(i)] = wsum[size_t(i + rows)] = 0.0;
                for (int64_t j = c0; j < cols; ++j)
                    cplx_axpy(rows - r0, e[size_t(j)], e[size_t(j + cols)], &want[size_t(r0 * ld + j)], uint64_t(ld),
                              uint64_t(plane), &wsum[size_t(r0)], 1, uint64_t(rows));
            }
            svd_passes(lanes).complex_column_update(got.data(), plane, ld, r0, rows, c0, cols, h.data(), rows,
                                                    first ? t.data() : nullptr, second ? e.data() : nullptr, cols,
                                                    gsum.data(), rows);
            EXPECT_TRUE(same_bits(got, want)) << "column update, " << where;
            EXPECT_TRUE(same_bits(gsum, wsum)) << "row sums, " << where;
            vec want2 = x, got2 = x, wt(size_t(2 * cols), 5.0), gt(size_t(2 * cols), 5.0);
            // A divisor with both parts non-zero, -2.5 + 0.75i, makes the complex quotient use all
            // its terms. The real part of result j goes to wt[j] and the imaginary part cols
            // places further.
            const double gdr = -2.5, gdi = 0.75;
            for (int64_t j = c0; j < cols; ++j) {
                if (first)
                    cplx_axpy(rows - r0, e[size_t(j)], e[size_t(j + cols)], &work0[size_t(r0)], 1, uint64_t(rows),
                              &want2[size_t(r0 * ld + j)], uint64_t(ld), uint64_t(plane));
                if (second) {
                    double dr, di;
                    cplx_dotc(&dr, &di, rows - r0, &h[size_t(r0)], 1, uint64_t(rows), &want2[size_t(r0 * ld + j)],
                              uint64_t(ld), uint64_t(plane));
                    cplx_div_plain(&wt[size_t(j)], &wt[size_t(j + cols)], -dr, -di, gdr, gdi);
                }
            }
            svd_passes(lanes).complex_row_update(got2.data(), plane, ld, r0, rows, c0, cols, work0.data(), rows,
                                                 first ? e.data() : nullptr, cols, second ? h.data() : nullptr, rows,
                                                 gdr, gdi, gt.data());
            EXPECT_TRUE(same_bits(got2, want2)) << "row update, " << where;
            EXPECT_TRUE(same_bits(gt, wt)) << "dot products, " << where;
        }
}

// The former complex loops that build u (negate) and v from their
// reflections, on split row-major planes.
void former_build_complex(vec &a, int64_t plane, int64_t ld, int64_t rows, int64_t cols, int64_t nref, int64_t off,
                          const std::vector<uint8_t> &active, bool negate) {
    // The lambda reaches the real part of (i, j); the imaginary part is plane doubles further and
    // is addressed directly where it is needed.
    auto re = [&](int64_t i, int64_t j) -> double & { return a[size_t(i * ld + j)]; };
    auto unit = [&](int64_t j) {
        for (int64_t i = 0; i < rows; ++i)
            re(i, j) = a[size_t(plane + i * ld + j)] = 0.0;
        re(j, j) = 1.0;
    };
    for (int64_t j = nref; j < cols; ++j)
        unit(j);
    for (int64_t l = nref - 1; l >= 0; --l) {
        const int64_t r = l + off, len = rows - r;
        if (active[size_t(l)])
            for (int64_t j = l + 1; j < cols; ++j) {
                double dr, di, tr, ti;
                cplx_dotc(&dr, &di, len, &re(r, l), uint64_t(ld), uint64_t(plane), &re(r, j), uint64_t(ld),
                          uint64_t(plane));
                cplx_div_plain(&tr, &ti, -dr, -di, re(r, l), a[size_t(plane + r * ld + l)]);
                cplx_axpy(len, tr, ti, &re(r, l), uint64_t(ld), uint64_t(plane), &re(r, j), uint64_t(ld),
                          uint64_t(plane));
            }
        if (negate && active[size_t(l)]) {
            cplx_scale(rows - l, -1.0, 0.0, &re(l, l), uint64_t(ld), uint64_t(plane));
            re(l, l) = 1.0 + re(l, l);
            // Adding the complex number 1 also adds 0.0 to the imaginary part, which turns a -0
            // from the scaling into +0. Without this line the signs would differ from the
            // kernel's.
            a[size_t(plane + l * ld + l)] = 0.0 + a[size_t(plane + l * ld + l)];
            for (int64_t i = 0; i < l; ++i)
                re(i, l) = a[size_t(plane + i * ld + l)] = 0.0;
        } else {
            unit(l);
        }
    }
}

TEST(SvdKernels, ComplexPanelBuildAsTheFormerLoops) {
    // As the real build's test: reflection 29 holds an infinity, which
    // must reach neither the columns left of it in its panel nor anything
    // through a skipped update.
    const int64_t rows = 40, cols = 40, ld = cols, plane = rows * ld;
    for (bool u_like : {true, false}) {
        // The u case has 34 reflections for 40 columns, so six columns begin as unit columns. The
        // v case runs over the full width with its vectors one row lower.
        const int64_t nref = u_like ? 34 : cols, off = u_like ? 0 : 1;
        vec a = data(2 * plane, 81);
        std::vector<uint8_t> active(static_cast<size_t>(cols));
        // Reflection 29 is active, as 29 % 5 = 4, so its infinity really enters the updates of the
        // columns to its right.
        for (int64_t l = 0; l < cols; ++l)
            active[size_t(l)] = l % 5 != 2 && (u_like || l < cols - 2);
        a[size_t(plane + 35 * ld + 29)] = INF;
        vec want = a;
        former_build_complex(want, plane, ld, rows, cols, nref, off, active, u_like);
        for (int lanes : {2, 4, 8}) {
            // Besides the panel the complex build takes a second buffer of 4 * rows doubles.
            vec got = a, panel(static_cast<size_t>(rows * SVD_PANEL_WIDTH)), hbuf(static_cast<size_t>(4 * rows));
            svd_passes(lanes).complex_accumulate(got.data(), plane, ld, rows, cols, nref, off, active.data(), u_like,
                                                 panel.data(), hbuf.data());
            EXPECT_TRUE(same_bits(got, want)) << (u_like ? "u" : "v") << " lanes " << lanes;
            EXPECT_FALSE(std::isnan(got[size_t(3 * ld + 25)])) << "left of the infinite reflection";
        }
    }
}

TEST(SvdKernels, LoggedColumnOperationsReplayAsMade) {
    // Random logs of what the QR iteration records: runs of chains from one
    // column with ends that shrink (the wavefront groups), sign changes and
    // exchanges between them inside and outside the later chains' columns,
    // fans both ways, and lone chains. The rows hold special values; each
    // row is on its own.
    const int64_t rows = 37, cols = 40, lda = 41, max_pairs = 4000, max_segments = 1000;
    // A segment is four numbers: its kind, the count of its rotations and two columns. plan has
    // room for three numbers per segment and is not filled by the test. pairs holds c and s of the
    // rotations one after another.
    std::vector<int64_t> segments(size_t(4 * max_segments)), plan(size_t(3 * max_segments));
    vec pairs(size_t(2 * max_pairs));
    uint64_t r = 5;
    // A linear congruential generator with a fixed start, so a failing trial can be repeated. The
    // upper bits are used because the low bits of such a generator repeat after short cycles.
    auto next = [&](int64_t below) {
        r = r * 6364136223846793005ull + 1442695040888963407ull;
        return int64_t((r >> 33) % uint64_t(below));
    };
    for (int trial = 0; trial < 20; ++trial) {
        svd_column_log log;
        log.segments = segments.data();
        log.plan = plan.data();
        log.pairs = pairs.data();
        log.max_pairs = max_pairs;
        log.max_segments = max_segments;
        vec a = data(lda * cols, uint32_t(40 + trial)), want = a;
        // Row 3 holds zeros of both signs, row 5 an infinity in column 7, and row 36 denormals
        // with a NaN in column 11. Row 36 is the last one, so it falls into the remainder after
        // the full vectors.
        for (int64_t j = 0; j < cols; ++j) {
            a[size_t(3 + j * lda)] = j % 3 ? -0.0 : 0.0;
            a[size_t(5 + j * lda)] = j == 7 ? INF : a[size_t(5 + j * lda)];
            a[size_t(36 + j * lda)] = j == 11 ? NAN : 1e-310;
        }
        // Copied once more, since the special rows were set after want was first made.
        want = a;
        auto col = [&](int64_t j) { return &want[size_t(j * lda)]; };
        // Enters an operation in the log and carries it out on want at once. want is therefore the
        // result of performing the operations singly in the order they were logged, which is what
        // the replay has to reproduce.
        auto add = [&](int64_t kind, int64_t count, int64_t ca, int64_t cb) {
            int64_t *sg = &segments[size_t(4 * log.nsegments++)];
            sg[0] = kind;
            sg[1] = count;
            sg[2] = ca;
            sg[3] = cb;
            for (int64_t k = 0; k < count; ++k) {
                const double angle = double(next(1000)) / 150.0;
                // The fifth rotation of a segment and each ninth one after it is the identity c =
                // 1, s = 0. The others have angles from 0 to 6.66, a little more than a full
                // circle, so both signs of c and s occur.
                const double c = k % 9 == 4 ? 1.0 : std::cos(angle), s = k % 9 == 4 ? 0.0 : std::sin(angle);
                pairs[size_t(2 * log.npairs)] = c;
                pairs[size_t(2 * log.npairs + 1)] = s;
                ++log.npairs;
                // Gives the two columns of rotation k. A chain from column 2 takes (2, 3), (3, 4)
                // and so on, like the QR step. The fans keep cb as the fixed partner while the
                // other column moves down, like the deflation case of the main loop, or up, like
                // its split case.
                const int64_t x = kind == SVD_CHAIN ? ca + k : kind == SVD_FAN_DOWN ? ca - k : ca + k;
                const int64_t y = kind == SVD_CHAIN ? ca + k + 1 : cb;
                givens_apply(rows, col(x), 1, col(y), 1, c, s);
            }
            if (kind == SVD_NEGATE)
                vector_scale(rows, -1.0, col(ca), 1);
            else if (kind == SVD_SWAP)
                vector_swap(rows, col(ca), 1, col(cb), 1);
        };
        // The reserves cover the largest single turn. A run of chains adds at most 5 * 3 + 1 = 16
        // segments, and its six chains have at most cols - 1 rotations each, which is fewer than 6
        // * cols.
        while (log.nsegments < max_segments - 16 && log.npairs < max_pairs - 6 * cols) {
            switch (next(6)) {
            case 0:
            case 1: {  // a run of chains from one column
                const int64_t start = next(6), runs = 1 + next(5);
                // end is at most cols - 2 = 38, so the last rotation, on columns end and end + 1,
                // stays inside the matrix. It begins at least 10 beyond start and loses at most 2
                // after a run, so the fifth chain still has at least 10 - 8 + 1 = 3 rotations.
                int64_t end = start + 10 + next(cols - start - 11);
                for (int64_t k = 0; k < runs; ++k) {
                    add(SVD_CHAIN, end - start + 1, start, start + 1);
                    if (next(2))
                        add(SVD_NEGATE, 0, next(cols), 0);
                    if (next(3) == 0) {
                        const int64_t c = next(cols - 1);
                        add(SVD_SWAP, 0, c, c + 1);
                    }
                    end -= next(3);
                }
                // A chain from another column next, which starts a group
                // of its own.
                if (next(2)) {
                    // By now end has been lowered once more and may be at or below from, hence the
                    // minimum of one rotation.
                    const int64_t from = start + 1 + next(3);
                    add(SVD_CHAIN, std::max<int64_t>(1, end - from), from, from + 1);
                }
                break;
            }
            case 2: {
                // from lies left of b, and from + 1 rotations bring the moving column down to
                // column 0.
                const int64_t b = 1 + next(cols - 1), from = next(b);
                add(SVD_FAN_DOWN, from + 1, from, b);
                break;
            }
            case 3: {
                // The mirror image of the fan above: from lies right of b, and cols - from
                // rotations reach the last column.
                const int64_t b = next(cols - 1), from = b + 1 + next(cols - b - 1);
                add(SVD_FAN_UP, cols - from, from, b);
                break;
            }
            case 4: {
                // The sort's runs of neighbouring exchanges, each starting
                // where the one before ended, after a sign change; then
                // sometimes an exchange that does not continue the run.
                const int64_t c = next(cols - 8), k = 1 + next(6);
                if (next(2))
                    add(SVD_NEGATE, 0, c, 0);
                for (int64_t j = 0; j < k; ++j)
                    add(SVD_SWAP, 0, c + j, c + j + 1);
                if (next(2))
                    add(SVD_SWAP, 0, c + k + 1, c + k + 2);
                break;
            }
            default: {
                // The longest chain from here has cols - start - 1 rotations and so ends exactly
                // at the last column.
                const int64_t start = next(cols - 2);
                add(SVD_CHAIN, 1 + next(cols - start - 1), start, start + 1);
            }
            }
        }
        for (int lanes : {2, 4, 8}) {
            vec got = a, panel(static_cast<size_t>(cols * SVD_PANEL_WIDTH));
            svd_passes(lanes).replay(got.data(), lda, rows, log, panel.data());
            EXPECT_TRUE(same_bits(got, want)) << "trial " << trial << " lanes " << lanes;
        }
        // The same log on a split complex matrix of row-major rows, its
        // sign changes as the complex kernel makes them.
        for (int64_t g = 0; g < log.nsegments; ++g)
            if (segments[size_t(4 * g)] == SVD_NEGATE)
                segments[size_t(4 * g)] = SVD_NEGATE_SPLIT;
        // The split matrix has no padding: rows of cols doubles and planes of rows * cols.
        const int64_t plane = rows * cols;
        vec z = data(2 * plane, uint32_t(60 + trial));
        for (int64_t j = 0; j < cols; ++j) {
            z[size_t(2 * cols + j)] = j % 3 ? -0.0 : 0.0;                 // real parts of row 2
            z[size_t(plane + 4 * cols + j)] = j % 4 ? 0.0 : -1.0;        // imaginary parts of row 4
            z[size_t(plane + 6 * cols + j)] = j == 9 ? INF : -0.0;
        }
        vec zwant = z;
        const double *pc = pairs.data();
        // Plays the log straight through, with pc moving on by one pair per rotation. Sign changes
        // and exchanges have count 0, so they pass the inner loop without using a pair.
        for (int64_t g = 0; g < log.nsegments; ++g) {
            const int64_t *sg = &segments[size_t(4 * g)];
            double *xa = &zwant[size_t(sg[2])], *xb = &zwant[size_t(sg[3])];
            for (int64_t k = 0; k < sg[1]; ++k, pc += 2) {
                const int64_t x = sg[0] == SVD_CHAIN ? sg[2] + k : sg[0] == SVD_FAN_DOWN ? sg[2] - k : sg[2] + k;
                const int64_t y = sg[0] == SVD_CHAIN ? sg[2] + k + 1 : sg[3];
                givens_apply_split(rows, &zwant[size_t(x)], cols, plane, &zwant[size_t(y)], cols, plane, pc[0], pc[1]);
            }
            if (sg[0] == SVD_NEGATE_SPLIT)
                cplx_scale(rows, -1.0, 0.0, xa, uint64_t(cols), uint64_t(plane));
            else if (sg[0] == SVD_SWAP)
                cplx_swap(rows, xa, uint64_t(cols), uint64_t(plane), xb, uint64_t(cols), uint64_t(plane));
        }
        for (int lanes : {2, 4, 8}) {
            // Rows are contiguous in this layout, so the buffer is sized as SVD_SPLIT_PANEL_ROWS
            // rows of cols values, where the column-major replay took cols * SVD_PANEL_WIDTH.
            vec got = z, panel(static_cast<size_t>(cols * SVD_SPLIT_PANEL_ROWS));
            svd_passes(lanes).replay_split(got.data(), plane, cols, rows, log, panel.data());
            EXPECT_TRUE(same_bits(got, zwant)) << "split, trial " << trial << " lanes " << lanes;
        }
    }
}

TEST(SvdKernels, VectorPassesGiveTheFormerBits) {
    // Sizes across the vector widths, the panels of 8 to 32 columns and the
    // blocks of rows; square, tall and wide; values, full and compact
    // vectors. The structured kinds reach the deflation and split cases, a
    // NaN the early return, and the larger sizes several fillings of the
    // rotation log.
    struct Case {
        const char *kind;
        int64_t n, p;
    };
    std::vector<Case> cases;
    // The sizes just below, on and just above 8 and 64 make the vector loops end both with and
    // without a remainder. Halving p and cutting n to a third give the tall and the wide shapes.
    for (int64_t n : {1, 2, 3, 7, 8, 9, 63, 64, 65, 130, 257}) {
        cases.push_back({"random", n, n});
        cases.push_back({"random", n, std::max<int64_t>(1, n / 2)});
        cases.push_back({"random", std::max<int64_t>(1, n / 3), n});
    }
    for (const char *kind : {"rank deficient", "graded", "zero", "identity", "denormal", "special", "nan"})
        for (auto [n, p] : {std::pair<int64_t, int64_t>{9, 9}, {65, 65}, {40, 23}, {23, 40}})
            cases.push_back({kind, n, p});
    cases.push_back({"rank deficient", 130, 130});
    cases.push_back({"graded", 130, 70});
    for (const Case &c : cases)
        for (int32_t job : {0, 11, 21}) {
            if (job == 21 && c.n <= c.p)
                continue;  // u has n columns either way: job 11 again
            // A leading dimension above n on one shape of each kind.
            const int64_t ld = c.n + (c.n == 40 ? 3 : 0);
            const vec x = test_matrix(c.kind, c.n, c.p, ld);
            const Decomposition want = decompose(x, c.n, c.p, ld, job, 0);
            // The largest size on the widest vectors alone, for time.
            for (int lanes : c.n >= 257 ? std::vector<int>{8} : std::vector<int>{2, 4, 8}) {
                const Decomposition got = decompose(x, c.n, c.p, ld, job, lanes);
                const std::string where = std::string(c.kind) + " " + std::to_string(c.n) + " x " +
                                          std::to_string(c.p) + " job " + std::to_string(job) + " lanes " +
                                          std::to_string(lanes);
                // A run that stops early must agree in info and in the arrays it leaves half done.
                // e and x are compared too, although they serve as working storage, so the passes
                // have to leave the same intermediate values behind.
                EXPECT_EQ(got.info, want.info) << where;
                EXPECT_TRUE(same_bits(got.s, want.s)) << where;
                EXPECT_TRUE(same_bits(got.e, want.e)) << where;
                EXPECT_TRUE(same_bits(got.u, want.u)) << where;
                EXPECT_TRUE(same_bits(got.v, want.v)) << where;
                EXPECT_TRUE(same_bits(got.x, want.x)) << where;
            }
        }
}

// The complex kernel on its lane path (lanes > 0) or as published.
Decomposition decompose_complex(const vec &x, int64_t n, int64_t p, int32_t job, int lanes) {
    // The arrays hold a real and an imaginary plane, hence the factor 2 in their sizes, and have
    // no padding. ncu and the fill patterns are chosen as in decompose.
    const int64_t m = std::min(n + 1, p), ncu = job / 10 == 2 ? std::min(n, p) : n;
    Decomposition d{x, vec(size_t(2 * m)), vec(size_t(2 * p)), vec(size_t(2 * n * ncu), 7.5),
                    vec(size_t(2 * p * p), -7.5)};
    vec work(static_cast<size_t>(2 * n));
    if (lanes == 0) {
        former::former_zsvdc(d.x.data(), n, p, d.s.data(), d.e.data(), d.u.data(), d.v.data(), work.data(), job,
                             &d.info);
    } else {
        // The last argument asks for the scratch size of the complex kernel.
        vec scratch(static_cast<size_t>(svd_scratch_words(n, p, job, true)));
        svd_decompose_complex_lanes(d.x.data(), n, p, d.s.data(), d.e.data(), d.u.data(), d.v.data(), work.data(),
                                    job, &d.info, scratch.data(), lanes);
    }
    return d;
}

TEST(SvdKernels, ComplexKernelGivesTheFormerBits) {
    // The complex kernel's lane path: its reduction and builds on the
    // row-major planes, its rotations logged and replayed.
    struct Case {
        const char *kind;
        int64_t n, p;
    };
    std::vector<Case> cases;
    for (int64_t n : {1, 2, 3, 7, 8, 9, 63, 64, 65, 130})
        cases.push_back({"random", n, n});
    for (int64_t n : {2, 9, 17, 65}) {
        cases.push_back({"random", n, std::max<int64_t>(1, n / 2)});
        cases.push_back({"random", std::max<int64_t>(1, n / 3), n});
    }
    cases.push_back({"random", 257, 40});
    cases.push_back({"random", 40, 257});
    for (const char *kind : {"rank deficient", "graded", "zero", "identity", "denormal", "special", "nan"})
        for (auto [n, p] : {std::pair<int64_t, int64_t>{9, 9}, {40, 23}, {23, 40}})
            cases.push_back({kind, n, p});
    for (const Case &c : cases)
        for (int32_t job : {0, 11, 21}) {
            if (job == 21 && c.n <= c.p)
                continue;  // u has n columns either way: job 11 again
            vec x = test_matrix(c.kind, c.n, c.p, c.n);
            // The imaginary plane is made for the swapped shape p x n, which fills the same n * p
            // doubles, and is then appended to the real one. For the special kind it is random
            // data, so the infinities sit in the real plane alone.
            const vec im = test_matrix(c.kind == std::string("special") ? "random" : c.kind, c.p, c.n, c.p);
            x.insert(x.end(), im.begin(), im.end());
            const Decomposition want = decompose_complex(x, c.n, c.p, job, 0);
            for (int lanes : {2, 4, 8}) {
                const Decomposition got = decompose_complex(x, c.n, c.p, job, lanes);
                const std::string where = std::string(c.kind) + " " + std::to_string(c.n) + " x " +
                                          std::to_string(c.p) + " job " + std::to_string(job) + " lanes " +
                                          std::to_string(lanes);
                EXPECT_EQ(got.info, want.info) << where;
                EXPECT_TRUE(same_bits(got.s, want.s)) << where;
                EXPECT_TRUE(same_bits(got.e, want.e)) << where;
                EXPECT_TRUE(same_bits(got.u, want.u)) << where;
                EXPECT_TRUE(same_bits(got.v, want.v)) << where;
                EXPECT_TRUE(same_bits(got.x, want.x)) << where;
            }
        }
}

// ---- The built-ins ---------------------------------------------------------------

TEST_F(Svd, SmallClosedForms) {
    // The 3 after the operands asks for three results; without it there is one. They arrive as r =
    // u, s and t = v, with the minus sign in v as in the kernel's own 1 x 1 test.
    const Outcome o = go({OPC_intr_svdusv, {{S(-3)}}, 3});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.r.re, vec{1});
    EXPECT_EQ(o.s.re, vec{3});
    EXPECT_EQ(o.t.re, vec{-1});
    EXPECT_EQ(go({OPC_intr_svds, {{S(-3)}}}).r.re, vec{3});
    // [3 0; 4 5]: singular values sqrt 45 and sqrt 5.
    const Outcome s = go({OPC_intr_svds, {{M(2, 2, {3, 0, 4, 5})}}});
    ASSERT_EQ(s.error, 0) << s.errors;
    ASSERT_EQ(s.r.re.size(), 2u);
    // The squares of the two values sum to 9 + 16 + 25 = 50 and multiply to the squared
    // determinant 15^2 = 225, which gives 45 and 5. The larger value comes first.
    EXPECT_NEAR(s.r.re[0], 6.708203932499369, 1e-14 * 6.708203932499369);
    EXPECT_NEAR(s.r.re[1], 2.23606797749979, 1e-14 * 2.23606797749979);
}

TEST_F(Svd, BuiltInsGiveTheFormerBits) {
    // The built-ins run the vector passes on the widest vectors the
    // processor has; the real kernel's u and v come back transposed into
    // row-major order.
    for (auto [n, p] : {std::pair<int64_t, int64_t>{1, 1}, {2, 2}, {3, 3}, {8, 8}, {9, 9}, {65, 65}, {130, 130},
                        {70, 33}, {33, 70}}) {
        const vec x = data(n * p, uint32_t(n + 7 * p));
        // The reference loops take column-major input and the built-ins row-major, so x is
        // transposed for the real kernel. The complex kernel works on row-major planes and gets x
        // as it is.
        const vec xc = transpose(x, n, p);
        const int64_t k = std::min(n, p);
        const Decomposition values = decompose(xc, n, p, n, 0, 0);
        const Outcome s = go({OPC_intr_svds, {{M(n, p, x)}}});
        ASSERT_EQ(s.error, 0) << s.errors;
        // For a wide matrix the kernel returns min(n + 1, p) values, one more than k, and the
        // built-in hands out the first k.
        EXPECT_TRUE(same_bits(s.r.re, vec(values.s.begin(), values.s.begin() + k))) << n << " x " << p;
        for (int op : {OPC_intr_svdusv, OPC_intr_svdcusv}) {
            const int32_t job = op == OPC_intr_svdusv ? 11 : 21;
            // Job 11 goes with an n x n u and an n x p s, job 21 with an n x k u and a k x p s.
            const int64_t ncu = job == 11 ? n : k, srows = job == 11 ? n : k;
            const Decomposition full = decompose(xc, n, p, n, job, 0);
            const Outcome o = go({op, {{M(n, p, x)}}, 3});
            ASSERT_EQ(o.error, 0) << o.errors;
            // The expected s is the diagonal written into positive zeros. same_bits tells 0 from
            // -0, so the built-in must also fill the rest of s with positive zeros.
            vec sm(size_t(srows * p), 0.0);
            for (int64_t i = 0; i < k; ++i)
                sm[size_t(i * p + i)] = full.s[size_t(i)];
            // full.u is n x ncu in column-major order, the same memory as an ncu x n row-major
            // matrix. Transposing that gives u in the row-major order of the result.
            EXPECT_TRUE(same_bits(o.r.re, transpose(full.u, ncu, n))) << n << " x " << p << " job " << job;
            EXPECT_TRUE(same_bits(o.s.re, sm)) << n << " x " << p << " job " << job;
            EXPECT_TRUE(same_bits(o.t.re, transpose(full.v, p, p))) << n << " x " << p << " job " << job;
            // Complex: u and v in the engine's own layout (the largest
            // size left out, for time).
            if (n == 130)
                continue;
            const vec im = data(n * p, uint32_t(n + 9 * p));
            vec z = x;
            z.insert(z.end(), im.begin(), im.end());
            const Decomposition cz = decompose_complex(z, n, p, job, 0);
            const Outcome c = go({op, {{Z(n, p, x, im)}}, 3});
            ASSERT_EQ(c.error, 0) << c.errors;
            const size_t nu = size_t(n * ncu), pp = size_t(p * p);
            // The planes of the reference are cut apart at n * ncu, because a result keeps its
            // real and imaginary parts in separate vectors. v is cut at p * p below.
            EXPECT_TRUE(same_bits(c.r.re, vec(cz.u.begin(), cz.u.begin() + ptrdiff_t(nu)))) << n << " x " << p;
            EXPECT_TRUE(same_bits(c.r.im, vec(cz.u.begin() + ptrdiff_t(nu), cz.u.end()))) << n << " x " << p;
            EXPECT_TRUE(same_bits(c.t.re, vec(cz.v.begin(), cz.v.begin() + ptrdiff_t(pp)))) << n << " x " << p;
            EXPECT_TRUE(same_bits(c.t.im, vec(cz.v.begin() + ptrdiff_t(pp), cz.v.end()))) << n << " x " << p;
            // The built-in returns a real s, so just the real plane of the reference is compared,
            // against the diagonal elements.
            for (int64_t i = 0; i < k; ++i)
                EXPECT_EQ(double_to_bits(c.s.re[size_t(i * p + i)]), double_to_bits(cz.s[size_t(i)]));
        }
    }
}

TEST_F(Svd, Shapes) {
    struct Case {
        int opcode;
        int64_t n, p;
        // Rows and columns expected of the first result and of s, then the order of the square v;
        // svds uses the first pair alone. For 3 x 2, svdusv gives 3 x 3, 3 x 2 and 2 x 2, while
        // svdcusv gives 3 x 2, 2 x 2 and 2 x 2.
        uint64_t ur, uc, sr, sc, vr;
    } cases[] = {
        {OPC_intr_svds, 2, 3, 2, 1, 0, 0, 0},      {OPC_intr_svds, 3, 2, 2, 1, 0, 0, 0},
        {OPC_intr_svdusv, 2, 3, 2, 2, 2, 3, 3},    {OPC_intr_svdusv, 3, 2, 3, 3, 3, 2, 2},
        {OPC_intr_svdcusv, 2, 3, 2, 2, 2, 3, 3},   {OPC_intr_svdcusv, 3, 2, 3, 2, 2, 2, 2},
    };
    for (const Case &c : cases) {
        const vec x = data(c.n * c.p, 4);
        for (bool complex : {false, true}) {
            const Value arg = complex ? Z(c.n, c.p, x, data(c.n * c.p, 5)) : M(c.n, c.p, x);
            const int results = c.opcode == OPC_intr_svds ? 1 : 3;
            const Outcome o = go({c.opcode, {{arg}}, results});
            ASSERT_EQ(o.error, 0) << o.errors;
            EXPECT_EQ(o.r.rows, c.ur);
            EXPECT_EQ(o.r.cols, c.uc);
            if (results == 1) {
                EXPECT_FALSE(o.r.complex);
                continue;
            }
            EXPECT_EQ(o.r.complex, complex);
            EXPECT_EQ(o.s.rows, c.sr);
            EXPECT_EQ(o.s.cols, c.sc);
            EXPECT_FALSE(o.s.complex);
            EXPECT_EQ(o.t.rows, c.vr);
            EXPECT_EQ(o.t.cols, c.vr);
            EXPECT_EQ(o.t.complex, complex);
            // Relies on data returning the same values for the same count and seed: this is the
            // imaginary part already passed to the built-in above.
            const vec im = complex ? data(c.n * c.p, 5) : vec(x.size(), 0.0);
            std::vector<cd> z(x.size());
            for (size_t i = 0; i < z.size(); ++i)
                z[i] = cd(x[i], im[i]);
            const Checks k = check(z, o, c.n, int64_t(c.uc), c.p);
            EXPECT_LT(k.reconstruction, 1e-13 * max_abs(x));
        }
    }
}

TEST_F(Svd, RandomDecompositions) {
    for (bool complex : {false, true})
        for (auto [n, p] : {std::pair<int64_t, int64_t>{40, 30}, {30, 40}}) {
            const vec re = data(n * p, 8), im = complex ? data(n * p, 9) : vec(size_t(n * p), 0.0);
            std::vector<cd> x(re.size());
            double norm = 0.0;
            for (size_t i = 0; i < x.size(); ++i) {
                x[i] = cd(re[i], im[i]);
                norm = std::max(norm, std::abs(x[i]));
            }
            const Value arg = complex ? Z(n, p, re, im) : M(n, p, re);
            for (int op : {OPC_intr_svdusv, OPC_intr_svdcusv}) {
                const Outcome o = go({op, {{arg}}, 3});
                ASSERT_EQ(o.error, 0) << o.errors;
                // svdusv returns u with n columns and svdcusv with min(n, p). For 30 x 40 both are
                // 30, so the two differ in the tall case alone.
                const int64_t c = op == OPC_intr_svdusv ? n : std::min(n, p);
                const Checks k = check(x, o, n, c, p);
                EXPECT_LT(k.reconstruction, 1e-13 * norm) << n << " " << p << " " << complex;
                EXPECT_LT(k.u_orth, 1e-13);
                EXPECT_LT(k.v_orth, 1e-13);
            }
            const Outcome s = go({OPC_intr_svds, {{arg}}});
            ASSERT_EQ(s.error, 0) << s.errors;
            ASSERT_EQ(s.r.re.size(), size_t(std::min(n, p)));
            for (size_t i = 0; i < s.r.re.size(); ++i) {
                EXPECT_GE(s.r.re[i], 0.0);
                // Descending order is required, but equal neighbours are allowed.
                if (i > 0) {
                    EXPECT_GE(s.r.re[i - 1], s.r.re[i]);
                }
            }
            // LAPACK's values of the same matrix.
            std::vector<cd> a = x;
            vec want(static_cast<size_t>(std::min(n, p))), ar = re;
            if (complex)
                ASSERT_EQ(LAPACKE_zgesdd(LAPACK_ROW_MAJOR, 'N', int(n), int(p), reinterpret_cast<lapack_complex_double *>(a.data()), int(p), want.data(),
                                         nullptr, int(n), nullptr, int(p)),
                          0);
            else
                ASSERT_EQ(LAPACKE_dgesdd(LAPACK_ROW_MAJOR, 'N', int(n), int(p), ar.data(), int(p), want.data(),
                                         nullptr, int(n), nullptr, int(p)),
                          0);
            // The bound is relative to the largest value, since rounding errors grow with the norm
            // of the matrix and not with the single small value.
            EXPECT_LT(max_diff(s.r.re, want), 1e-13 * want[0]);
        }
}

// Complex values near either end of the range: every quotient of the
// complex kernel is formed without overflow or underflow (the textbook
// formula squares the divisor), so each representable matrix gets finite
// factors with x = u s v^H (relative to its largest element) and its
// singular values (closed forms, or LAPACK's ZGESDD of the matrix before
// scaling, times the scale).
TEST_F(Svd, ComplexValuesAtTheEndsOfTheRange) {
    const vec base_re = {1, 3, 0, -2, 0.5, 4, 1, -1, 2}, base_im = {2, 0, -1, 1, 0, 3, -0.5, 0, 1};
    std::vector<cd> b(base_re.size());
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = cd(base_re[i], base_im[i]);
    // LAPACK computes the values of the unscaled matrix once. Singular values scale with their
    // matrix, so the scaled cases expect these times the factor. b is overwritten by the call and
    // not used afterwards.
    vec base_s(3);
    ASSERT_EQ(LAPACKE_zgesdd(LAPACK_ROW_MAJOR, 'N', 3, 3, reinterpret_cast<lapack_complex_double *>(b.data()), 3,
                             base_s.data(), nullptr, 3, nullptr, 3),
              0);
    auto scaled = [](const vec &v, double f) {
        vec out = v;
        for (double &e : out)
            e *= f;
        return out;
    };
    // re and im are row-major planes and s the expected values. In the diagonal case the two
    // values differ by a factor of 5e500, a ratio no double can hold. In the row case the squares
    // of the elements, 1e-400, would underflow to 0.
    const struct Case {
        const char *what;
        int64_t n, p;
        vec re, im, s;
    } cases[] = {
        {"a column (1e200, 0)", 2, 1, {1e200, 0}, {0, 0}, {1e200}},
        {"a column (3e200 + 4e200i, 0)", 2, 1, {3e200, 0}, {4e200, 0}, {5e200}},
        {"diag(3e200 + 4e200i, 1e-300i)", 2, 2, {3e200, 0, 0, 0}, {4e200, 0, 0, 1e-300}, {5e200, 1e-300}},
        {"a row (1e-200i, 1e-200)", 1, 2, {0, 1e-200}, {1e-200, 0}, {std::sqrt(2.0) * 1e-200}},
        {"a 3 x 3 times 1e300", 3, 3, scaled(base_re, 1e300), scaled(base_im, 1e300), scaled(base_s, 1e300)},
        {"a 3 x 3 times 1e-300", 3, 3, scaled(base_re, 1e-300), scaled(base_im, 1e-300), scaled(base_s, 1e-300)},
        {"a 3 x 3 times 1e160", 3, 3, scaled(base_re, 1e160), scaled(base_im, 1e160), scaled(base_s, 1e160)},
    };
    // Each case on its own: a failed assertion ends only its case.
    auto run = [&](const Case &c) {
        std::vector<cd> x(c.re.size());
        double norm = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = cd(c.re[i], c.im[i]);
            norm = std::max(norm, std::abs(x[i]));
        }
        const Value arg = Z(c.n, c.p, c.re, c.im);
        const Outcome s = go({OPC_intr_svds, {{arg}}});
        ASSERT_EQ(s.error, 0) << s.errors;
        ASSERT_EQ(s.r.re.size(), c.s.size());
        // The tolerance follows each value by itself, so 1e-300 beside 5e200 has to be right to
        // about 13 digits too.
        for (size_t i = 0; i < c.s.size(); ++i)
            EXPECT_NEAR(s.r.re[i], c.s[i], 1e-13 * c.s[i]) << i;
        for (int op : {OPC_intr_svdusv, OPC_intr_svdcusv}) {
            SCOPED_TRACE(op == OPC_intr_svdusv ? "svdusv" : "svdcusv");
            const Outcome o = go({op, {{arg}}, 3});
            ASSERT_EQ(o.error, 0) << o.errors;
            // Finiteness is counted separately, because the maxima formed by check do not show a
            // NaN: std::max(m, NaN) returns m. A real s has no imaginary parts to add to the
            // count.
            int not_finite = 0;
            for (const Result *r : {&o.r, &o.s, &o.t})
                for (const vec *part : {&r->re, &r->im})
                    for (double v : *part)
                        not_finite += std::isfinite(v) ? 0 : 1;
            EXPECT_EQ(not_finite, 0);
            for (size_t i = 0; i < c.s.size(); ++i)
                EXPECT_NEAR(o.s.re[i * size_t(c.p) + i], c.s[i], 1e-13 * c.s[i]) << i;
            const int64_t k = op == OPC_intr_svdusv ? c.n : std::min(c.n, c.p);
            const Checks q = check(x, o, c.n, k, c.p);
            // The product is judged against the largest element of x, so in the diagonal case the
            // element 1e-300i carries no weight here; the comparison of the values above covers
            // it.
            EXPECT_LT(q.reconstruction, 1e-13 * norm);
            EXPECT_LT(q.u_orth, 1e-13);
            EXPECT_LT(q.v_orth, 1e-13);
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

TEST_F(Svd, MissingValuesAndNaNs) {
    EXPECT_EQ(go({OPC_intr_svds, {{M(2, 2, {MISSING, MISSING, MISSING, MISSING})}}}).error, ERR_SINGULAR_VALUES);
    // The last two numbers ask for one result and for trapping. The run then ends without an
    // error, and the failure comes back as an error value inside the result.
    const Outcome t = go({OPC_intr_svds, {{M(2, 2, {MISSING, MISSING, MISSING, MISSING})}}, 1, 1});
    ASSERT_EQ(t.error, 0) << t.errors;
    EXPECT_EQ(double_to_bits(t.r.re[0]), error_value_bits(2));
    const Outcome u = go({OPC_intr_svdusv, {{M(2, 2, {MISSING, MISSING, MISSING, MISSING})}}, 3, 1});
    ASSERT_EQ(u.error, 0) << u.errors;
    // When three results are asked for, the code is looked up in s, the second of them.
    EXPECT_EQ(double_to_bits(u.s.re[0]), error_value_bits(2));
    // One column of missing values: a NaN singular value and no error.
    const Outcome c = go({OPC_intr_svds, {{M(2, 1, {MISSING, MISSING})}}});
    ASSERT_EQ(c.error, 0) << c.errors;
    EXPECT_TRUE(std::isnan(c.r.re[0]));
    // The row (NaN, 1) ends, with error 40.
    for (int op : {OPC_intr_svds, OPC_intr_svdusv, OPC_intr_svdcusv})
        EXPECT_EQ(go({op, {{M(1, 2, {std::nan(""), 1})}}, op == OPC_intr_svds ? 1 : 3}).error, ERR_SINGULAR_VALUES);
}

TEST_F(Svd, Arrays) {
    const vec x = data(12, 6);
    const Outcome s = go({OPC_intr_svds, {{A({2, 2, 3}, x)}}});
    ASSERT_EQ(s.error, 0) << s.errors;
    // The first dimension counts the planes and is kept; a 2 x 3 plane becomes a column of min(2,
    // 3) = 2 values.
    EXPECT_EQ(s.r.dims, (vec{2, 2, 1}));
    // Each plane's values are those of the plane as a matrix.
    for (int q = 0; q < 2; ++q) {
        const Outcome m = go({OPC_intr_svds, {{M(2, 3, vec(x.begin() + 6 * q, x.begin() + 6 * q + 6))}}});
        EXPECT_EQ(vec(s.r.re.begin() + 2 * q, s.r.re.begin() + 2 * q + 2), m.r.re) << q;
    }
    const Outcome u = go({OPC_intr_svdusv, {{A({2, 2, 3}, x)}}, 3});
    ASSERT_EQ(u.error, 0) << u.errors;
    EXPECT_EQ(u.r.dims, (vec{2, 2, 2}));
    EXPECT_EQ(u.s.dims, (vec{2, 2, 3}));
    EXPECT_EQ(u.t.dims, (vec{2, 3, 3}));
    // Two complex planes of 3 x 2, given as one list of real and one of imaginary parts. The
    // compact form yields a 3 x 2 u and 2 x 2 matrices s and v for both.
    const Outcome c = go({OPC_intr_svdcusv, {{Value::array({2, 3, 2}, x, data(12, 7))}}, 3});
    ASSERT_EQ(c.error, 0) << c.errors;
    EXPECT_EQ(c.r.dims, (vec{2, 3, 2}));
    EXPECT_EQ(c.s.dims, (vec{2, 2, 2}));
    EXPECT_EQ(c.t.dims, (vec{2, 2, 2}));
    EXPECT_TRUE(c.r.complex);
    EXPECT_FALSE(c.s.complex);
    // A 1-D array of 3 is the row 1 x 3.
    const Outcome r = go({OPC_intr_svdusv, {{A({3}, {3, 0, 4})}}, 3});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.r.dims, vec{1});
    EXPECT_EQ(r.s.dims, vec{3});
    EXPECT_EQ(r.t.dims, (vec{3, 3}));
    EXPECT_LT(max_diff(r.s.re, {5, 0, 0}), 1e-15);
    // A 2-D array is one matrix.
    const Outcome two = go({OPC_intr_svds, {{A({2, 2}, {3, 0, 4, 5})}}});
    ASSERT_EQ(two.error, 0) << two.errors;
    EXPECT_EQ(two.r.dims, (vec{2, 1}));
    // Under trap a failing plane carries the code, the next is decomposed.
    const Outcome t = go({OPC_intr_svds, {{A({2, 2, 2}, {MISSING, MISSING, MISSING, MISSING, 3, 0, 4, 5})}}, 1, 1});
    ASSERT_EQ(t.error, 0) << t.errors;
    EXPECT_EQ(double_to_bits(t.r.re[0]), error_value_bits(2));
    // A plane contributes two values, so index 2 is the first value of the second plane, [3 0; 4
    // 5], which is sqrt 45.
    EXPECT_NEAR(t.r.re[2], std::sqrt(45.0), 1e-14);
}

TEST_F(Svd, BorrowedComplexOperandUnchanged) {
    const vec re = data(12, 10), im = data(12, 11);
    for (int op : {OPC_intr_svds, OPC_intr_svdusv, OPC_intr_svdcusv}) {
        const Outcome o = go({op, {{Z(4, 3, re, im)}}, op == OPC_intr_svds ? 1 : 3});
        ASSERT_EQ(o.error, 0) << o.errors;
        // v0 is read back as the variable that held the operand. The kernel overwrites the matrix
        // it works on, so the built-in must not let it loose on a variable's own storage.
        const Result v = read("v0");
        EXPECT_EQ(v.re, re);
        EXPECT_EQ(v.im, im);
    }
    // A temporary operand works as well.
    const Outcome t = go({OPC_intr_svdusv, {temp(Z(4, 3, re, im))}, 3});
    ASSERT_EQ(t.error, 0) << t.errors;
    // Zero imaginary parts still give complex u and v.
    const Outcome z = go({OPC_intr_svdusv, {{Z(2, 2, {1, 2, 3, 4}, {0, 0, 0, 0})}}, 3});
    ASSERT_EQ(z.error, 0) << z.errors;
    // The result type follows the type of the operand and not its values.
    EXPECT_TRUE(z.r.complex);
    EXPECT_TRUE(z.t.complex);
}

TEST_F(Svd, ErrorsInOrder) {
    const std::vector<ErrorCase> cases = {
        {"no argument", {}, ERR_BAD_EXPRESSION},
        {"string", {{Str("abc")}}, ERR_TYPE_OR_MISSING_ARGS},
        {"no convergence", {{M(2, 2, {MISSING, MISSING, MISSING, MISSING})}}, ERR_SINGULAR_VALUES},
    };
    expect_errors({OPC_intr_svds, OPC_intr_svdusv, OPC_intr_svdcusv}, cases);
    // svdusv and svdcusv need two slots above the argument.
    reconfigure("maxlocals = 1\n");
    // Both the single matrix and the array of planes are tried, as both need the slots for the
    // extra results.
    for (int op : {OPC_intr_svdusv, OPC_intr_svdcusv})
        for (bool array : {false, true})
            EXPECT_EQ(error_without_room(op, array ? A({2, 2, 2}, data(8, 2)) : M(3, 3, data(9, 2))),
                      ERR_EXEC_STACK_DEEP)
                << op << " " << array;
}

// eigh, eighv and the singular value built-ins with each allocation of a
// run made to fail in turn: every run ends normally or with error 30 and
// the operands' variables keep their values (AddressSanitizer sees every
// block freed once).
TEST_F(Svd, EveryAllocationFailureEndsIn30) {
    // sym, herm, planes and cplanes are symmetric or Hermitian, as eigh and eighv need; herm has i
    // at (0, 1) and -i at (1, 0). rect and crect are for the singular value built-ins, which take
    // other shapes too, and cplanes is used for both groups.
    const Value sym = M(3, 3, {4, 1, 2, 1, 3, 0, 2, 0, 5});
    const Value herm = Z(2, 2, {2, 0, 0, 2}, {0, 1, -1, 0});
    const Value planes = A({2, 2, 2}, {4, 1, 1, 3, 2, 0, 0, 2});
    const Value cplanes = Value::array({2, 2, 2}, {2, 0, 0, 2, 5, 0, 0, 4}, {0, 1, -1, 0, 0, 0, 0, 0});
    const Value rect = M(3, 2, {1, 2, 3, 4, 5, 6});
    const Value crect = Z(2, 3, {1, 2, 3, 4, 5, 6}, {1, 0, -1, 0, 2, 1});
    const Value big_values = M(431, 431, data(431 * 431, 1)), big_vectors = M(211, 211, data(211 * 211, 2));
    // The cases differ in what a run has to allocate and release: operands in variables or
    // temporaries, real or complex elements, one matrix or an array of planes, and one result or
    // several.
    struct Case {
        const char *what;
        Spec spec;
    } cases[] = {
        {"eigh", {OPC_intr_eigh, {{sym}}}},
        {"eigh temporary", {OPC_intr_eigh, {temp(sym)}}},
        {"eighv", {OPC_intr_eighv, {{sym}}, 2}},
        {"eigh complex", {OPC_intr_eigh, {{herm}}}},
        {"eighv complex", {OPC_intr_eighv, {{herm}}, 2}},
        {"eigh array", {OPC_intr_eigh, {{planes}}}},
        {"eighv complex array", {OPC_intr_eighv, {{cplanes}}, 2}},
        {"eigh lapack", {OPC_intr_eigh, {{big_values}}}},
        {"eighv lapack", {OPC_intr_eighv, {{big_vectors}}, 2}},
        {"svds", {OPC_intr_svds, {{rect}}}},
        {"svdusv", {OPC_intr_svdusv, {{rect}}, 3}},
        {"svdcusv temporary", {OPC_intr_svdcusv, {temp(rect)}, 3}},
        {"svdusv complex", {OPC_intr_svdusv, {{crect}}, 3}},
        {"svdcusv complex array", {OPC_intr_svdcusv, {{cplanes}}, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_allocation_failures_end_in_30(c.spec);
    }
}

}  // namespace
}  // namespace linalg_test

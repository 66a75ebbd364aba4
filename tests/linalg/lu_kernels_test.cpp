// The LU kernels called directly: the blocked factorisation and inverse,
// the real determinant and the complex LINPACK-style kernels give the bits
// of plain transcriptions of their former steps on sizes that cross panel
// and vector boundaries, as does inv run as a program; the edge cases of
// the Crout, blocked and LINPACK-style kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/lanes.h"
#include "kernel/linalg/linalg_internal.h"
#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

using I = int64_t;

// The blocked factorisation step by step, every loop in its natural order.
bool transcribed_factor(std::vector<double> &a, I n, std::vector<I> &piv, I block) {
    auto A = [&](I r, I c) -> double & { return a[size_t(r * n + c)]; };
    for (I g = 0; g < n; g += block) {
        const I e = std::min(g + block, n);
        for (I i = g; i < e; ++i) {
            I p = i;
            double big = std::fabs(A(i, i));
            for (I c = i + 1; c < n; ++c)
                if (std::fabs(A(i, c)) > big) {
                    big = std::fabs(A(i, c));
                    p = c;
                }
            piv[size_t(i)] = p;
            if (big == 0.0)
                return false;
            if (p != i)
                for (I r = g; r < e; ++r)
                    std::swap(A(r, i), A(r, p));
            const double t = 1.0 / A(i, i);
            for (I c = i + 1; c < n; ++c)
                A(i, c) = A(i, c) * t;
            for (I r = i + 1; r < e; ++r)
                for (I c = i + 1; c < n; ++c)
                    A(r, c) = A(r, c) - A(r, i) * A(i, c);
        }
        for (I j = g; j < e; ++j)
            if (piv[size_t(j)] != j)
                for (I r = 0; r < n; ++r)
                    if (r < g || r >= e)
                        std::swap(A(r, j), A(r, piv[size_t(j)]));
        for (I r = e; r < n; ++r)
            for (I m = g; m < e; ++m)
                for (I c = m + 1; c < e; ++c)
                    A(r, c) = A(r, c) - A(r, m) * A(m, c);
        for (I r = e; r < n; ++r)
            for (I c = e; c < n; ++c) {
                double s = 0.0;
                for (I m = g; m < e; ++m)
                    s = s + A(r, m) * A(m, c);
                A(r, c) = A(r, c) - s;
            }
    }
    return true;
}

exec_state *new_state(double crout_tol) {
    auto *es = static_cast<exec_state *>(std::calloc(1, sizeof(exec_state)));
    es->crout_tol = crout_tol;
    return es;
}

TEST(BlockedLu, FactorsAreTheTranscriptionsBits) {
    for (I n : {1, 2, 15, 16, 17, 31, 33, 50}) {
        const std::vector<double> a0 = data(n * n, uint32_t(n));
        std::vector<double> mine = a0, theirs = a0, b = data(n, 99);
        std::vector<I> p1(static_cast<size_t>(n)), p2(static_cast<size_t>(n));
        ASSERT_EQ(lu_solve_blocked(mine.data(), b.data(), n, p1.data(), 16), 1) << n;
        ASSERT_TRUE(transcribed_factor(theirs, n, p2, 16)) << n;
        EXPECT_EQ(p1, p2) << n;
        EXPECT_EQ(bits_of(mine), bits_of(theirs)) << n;
        // The solution's residual.
        const std::vector<double> b0 = data(n, 99);
        double res = 0.0, scale = 0.0;
        for (I i = 0; i < n; ++i) {
            long double s = -b0[size_t(i)];
            for (I k = 0; k < n; ++k)
                s += (long double)a0[size_t(i * n + k)] * b[size_t(k)];
            res = std::max(res, double(std::fabs(s)));
            scale = std::max(scale, std::fabs(b[size_t(i)]));
        }
        EXPECT_LT(res / (scale > 0 ? scale : 1), 1e-9) << n;
    }
}

TEST(BlockedLu, EdgeCases) {
    // [a] inverts to [1/a] with determinant a; [0] fails with 0.
    double one[1] = {4.0}, det = 0.0;
    I piv[2];
    EXPECT_EQ(lu_inverse_blocked(one, 1, piv, 16, &det), 1);
    EXPECT_EQ(one[0], 0.25);
    EXPECT_EQ(det, 4.0);
    one[0] = 0.0;
    det = 7.0;
    EXPECT_EQ(lu_inverse_blocked(one, 1, piv, 16, &det), 0);
    EXPECT_EQ(det, 0.0);
    // Ties keep the leftmost column: (2, -2) needs no interchange.
    double tie[4] = {2, -2, 1, 3};
    EXPECT_EQ(lu_inverse_blocked(tie, 2, piv, 16, &det), 1);
    EXPECT_EQ(piv[0], 0);
    EXPECT_EQ(det, 8.0);
    // [[0, 1], [1, 0]] is its own inverse, determinant -1.
    double swap[4] = {0, 1, 1, 0};
    EXPECT_EQ(lu_inverse_blocked(swap, 2, piv, 16, &det), 1);
    EXPECT_EQ(std::vector<double>(swap, swap + 4), (std::vector<double>{0, 1, 1, 0}));
    EXPECT_EQ(det, -1.0);
    // The complex system through its real form of order 2n:
    // A = [1+i 2; 3 4-i], b = (1, 1) gives (-0.5-0.5i, 0.5+0.5i).
    double m[16] = {1, 2, -1, -0.0, 3, 4, -0.0, 1, 1, 0, 1, 2, 0, -1, 3, 4};
    double rhs[4] = {1, 1, 0, 0};
    I p4[4];
    ASSERT_EQ(lu_solve_blocked(m, rhs, 4, p4, 16), 1);
    const double want[4] = {-0.5, 0.5, -0.5, 0.5};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(rhs[i], want[i], 1e-15);
    // Orders 17 and 32: one full panel and one of a single row, two full
    // panels. A inv(A) = I.
    for (I n : {17, 32}) {
        std::vector<double> a = data(n * n, 5), inv = a;
        std::vector<I> p(static_cast<size_t>(n));
        ASSERT_EQ(lu_inverse_blocked(inv.data(), n, p.data(), 16, nullptr), 1);
        const std::vector<double> prod = sequential_product(a, inv, n, n, n);
        double worst = 0.0;
        for (I i = 0; i < n; ++i)
            for (I j = 0; j < n; ++j)
                worst = std::max(worst, std::fabs(prod[size_t(i * n + j)] - (i == j ? 1.0 : 0.0)));
        EXPECT_LT(worst, 1e-9) << n;
    }
}

// The determinant's elimination step by step, every loop in its natural
// order: the code, the pivots and the eliminated matrix.
I transcribed_elimination(std::vector<double> &a, I n, std::vector<I> &piv, double tol) {
    auto A = [&](I r, I c) -> double & { return a[size_t(r * n + c)]; };
    for (I k = 0; k + 1 < n; ++k) {
        I p = k;
        for (I c = k + 1; c < n; ++c)
            if (std::fabs(A(k, c)) > std::fabs(A(k, p)))
                p = c;
        piv[size_t(k)] = p;
        if (std::fabs(A(k, p)) <= tol)
            return k + 1;
        std::swap(A(k, p), A(k, k));
        const double t = -1.0 / A(k, k);
        for (I c = k + 1; c < n; ++c)
            A(k, c) = A(k, c) * t;
        for (I r = k + 1; r < n; ++r) {
            if (p != k)
                std::swap(A(r, p), A(r, k));
            for (I c = k + 1; c < n; ++c)
                A(r, c) = A(r, c) + A(r, k) * A(k, c);
        }
    }
    piv[size_t(n - 1)] = n - 1;
    return std::fabs(A(n - 1, n - 1)) <= tol ? n : 0;
}

// The real determinant by its steps: elimination with the row's largest
// element as pivot, then the decimal scaling.
double transcribed_det(std::vector<double> a, I n) {
    auto A = [&](I r, I c) -> double & { return a[size_t(r * n + c)]; };
    std::vector<I> piv(static_cast<size_t>(n));
    transcribed_elimination(a, n, piv, 0.0);
    double s = 1.0, g = 1.0, e = 0.0;
    for (I i = 0; i < n; ++i) {
        if (piv[size_t(i)] != i)
            s = -s;
        g = g * A(i, i);
        if (g == 0.0)
            return 0.0;
        // One decimal step per factor, not a loop.
        if (std::fabs(g) < 1.0) {
            g = g * 10.0;
            e -= 1.0;
        }
        if (std::fabs(g) >= 10.0) {
            g = g / 10.0;
            e += 1.0;
        }
    }
    return std::pow(10.0, e) * (s * g);
}

TEST(Determinant, TheTranscriptionsBits) {
    exec_state *es = new_state(0.0);
    for (I n : {2, 3, 7, 8, 9, 17, 40, 63, 64, 65, 130, 257}) {
        std::vector<double> a = data(n * n, uint32_t(n + 7));
        std::vector<I> piv(static_cast<size_t>(n));
        es->det_re = 0.0;
        std::vector<double> work = a;
        EXPECT_EQ(lu_determinant(es, work.data(), piv.data(), n), 0);
        EXPECT_EQ(double_to_bits(es->det_re), double_to_bits(transcribed_det(a, n))) << n;
    }
    std::free(es);
}

TEST(Determinant, ToleranceAndEdgeCases) {
    exec_state *es = new_state(0.0);
    I piv[4];
    double one[1] = {0.0};
    es->det_re = 5.0;
    EXPECT_EQ(lu_determinant(es, one, piv, 1), 0);  // no tolerance test for n = 1
    EXPECT_EQ(es->det_re, 0.0);
    double sing[4] = {1, 2, 2, 4};
    es->det_re = 0.0;
    EXPECT_EQ(lu_determinant(es, sing, piv, 2), 2);
    EXPECT_EQ(es->det_re, 0.0);
    es->crout_tol = 1e-10;
    double small[4] = {1, 0, 0, 1e-11};
    EXPECT_EQ(lu_determinant(es, small, piv, 2), 2);
    // A non-finite mantissa takes its one step and no renormalisation:
    // infinity counts one place up, NaN none.
    double g = 1.0, e = 0.0;
    det_scale_factor(&g, &e, INF);
    EXPECT_EQ(g, INF);
    EXPECT_EQ(e, 1.0);
    det_scale_factor(&g, &e, 2.0);
    EXPECT_EQ(e, 2.0);
    g = 1.0;
    e = 0.0;
    det_scale_factor(&g, &e, NAN);
    EXPECT_TRUE(std::isnan(g));
    EXPECT_EQ(e, 0.0);
    std::free(es);
}

// One decimal step per factor: the mantissa may leave [1, 10), and the
// bits are those of that rule (values from C's printf of the literals and
// the closed-form products). Where a product of the drifted mantissa would
// overflow or underflow, the mantissa is renormalised first, so the value
// survives instead of becoming infinite or 0.
TEST(Determinant, OneStepPerFactor) {
    exec_state *es = new_state(0.0);
    struct Case {
        const char *what;
        std::vector<double> diag;
        double want;
        double rel;  // 0: bit for bit
    } cases[] = {
        {"correctly rounded", {1.0, 1e-11}, 1e-11, 0.0},
        {"1e200 twice: too large", {1e200, 1e200}, INF, 0.0},
        {"overflow of the drifted mantissa", {1e200, 1e200, 1e-200}, 1e200, 1e-13},
        {"underflow of the drifted mantissa", {1e-200, 1e-200, 1e200}, 1e-200, 1e-13},
        {"opposite magnitudes", {1e200, 1e200, 1e-200, 1e-200}, 1.0, 1e-13},
        {"a denormal factor", {1e300, 1e-310}, 1e-10, 1e-13},
        {"negative", {-1e200, 1e200, 1e-200}, -1e200, 1e-13},
        {"tiny in the end", {1e-200, 1e-200}, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        const I n = I(c.diag.size());
        std::vector<double> a(size_t(n * n), 0.0);
        for (I i = 0; i < n; ++i)
            a[size_t(i * n + i)] = c.diag[size_t(i)];
        std::vector<I> piv(static_cast<size_t>(n));
        es->det_re = 0.0;
        EXPECT_EQ(lu_determinant(es, a.data(), piv.data(), n), 0) << c.what;
        if (c.rel == 0.0)
            EXPECT_EQ(double_to_bits(es->det_re), double_to_bits(c.want)) << c.what << ": " << es->det_re;
        else
            EXPECT_NEAR(es->det_re, c.want, std::fabs(c.want) * c.rel) << c.what;
    }
    // Without the renormalisation the drifted mantissa of 1e200 twice would
    // meet the exponent limit: 399 tenths and one 1e300 make 1e-99, 399 tens
    // and one 1e-300 make 1e99, although the exponent alone passes a limit.
    for (const double f : {0.1, 10.0}) {
        const I n = 400;
        std::vector<double> a(size_t(n * n), 0.0);
        for (I i = 0; i + 1 < n; ++i)
            a[size_t(i * n + i)] = f;
        a[size_t(n * n - 1)] = f < 1 ? 1e300 : 1e-300;
        std::vector<I> piv(static_cast<size_t>(n));
        es->det_re = 0.0;
        EXPECT_EQ(lu_determinant(es, a.data(), piv.data(), n), 0);
        const double want = f < 1 ? 1e-99 : 1e99;
        EXPECT_NEAR(es->det_re, want, want * 1e-12) << f;
    }
    std::free(es);
}

// Matrices that reach every branch of the elimination: random data, the
// special values scattered in it, exact and near singularity, ties among
// pivot candidates, exchanges that move the pivot column far beyond the
// panel, and underflow into denormals.
std::vector<double> det_case(const std::string &kind, I n) {
    std::vector<double> a = data(n * n, uint32_t(n * 31 + kind.size()));
    auto A = [&](I r, I c) -> double & { return a[size_t(r * n + c)]; };
    if (kind == "special") {
        const double quiet = bits_to_double(0x7FF8000000000123ull), other = bits_to_double(0xFFF8000000000456ull);
        const double specials[] = {quiet, other, INF, -INF, 4.9e-324, -2.2e-310, 0.0, -0.0, MISSING};
        for (size_t i = 0; i < a.size(); i += 37)
            a[i] = specials[(i / 37) % std::size(specials)];
    } else if (kind == "denormal") {
        for (double &v : a)
            v *= 1e-300;  // products underflow into denormals and zeros
        for (I i = 0; i < n; ++i)
            A(i, i) *= 1e-9;
    } else if (kind == "singular") {
        for (I c = 0; c < n; ++c)
            A(n / 2, c) = A(0, c);  // a repeated row
    } else if (kind == "near_singular") {
        for (I c = 0; c < n; ++c)
            A(n / 2, c) = A(0, c) * (1.0 + 1e-15);
    } else if (kind == "ties") {
        for (I i = 0; i < n * n; ++i)
            a[size_t(i)] = double(int64_t(a[size_t(i)] * 7.0) % 3);  // -2 .. 2, ties everywhere
    } else if (kind == "far_pivots") {
        for (I r = 0; r < n; ++r)
            A(r, n - 1 - r) += 1e4;  // each row's pivot sits at the far end of its row
    }
    return a;
}

TEST(Determinant, EliminationIsTheTranscriptionsBits) {
    const I sizes[] = {1, 2, 3, 7, 8, 9, 63, 64, 65, 130, 257};
    const char *kinds[] = {"random", "special", "denormal", "singular", "near_singular", "ties", "far_pivots"};
    for (const char *kind : kinds)
        for (I n : sizes)
            for (double tol : {0.0, 1e-10}) {
                const std::vector<double> a0 = det_case(kind, n);
                std::vector<double> want = a0;
                std::vector<I> want_piv(size_t(n), -1);
                const I want_code = n == 1 ? 0 : transcribed_elimination(want, n, want_piv, tol);
                if (n == 1)
                    want_piv[0] = 0;
                // The repeated rows reach the tolerance's early end.
                if (tol > 0.0 && n > 1 && std::string(kind).find("singular") != std::string::npos) {
                    EXPECT_GT(want_code, 0) << kind << " " << n;
                }
                for (int lanes : {2, 4, 8}) {
                    if (lanes > widest_lanes())
                        continue;
                    for (I panel : {I(1), I(5), DET_PANEL}) {
                        std::vector<double> got = a0;
                        std::vector<I> got_piv(size_t(n), -1);
                        const I code = det_eliminate(got.data(), got_piv.data(), n, tol, lanes, panel);
                        const std::string where = std::string(kind) + " n " + std::to_string(n) + " tol " +
                                                  std::to_string(tol) + " lanes " + std::to_string(lanes) +
                                                  " panel " + std::to_string(panel);
                        ASSERT_EQ(code, want_code) << where;
                        if (code != 0)
                            continue;  // what a failed elimination leaves behind is not used
                        EXPECT_EQ(got_piv, want_piv) << where;
                        // Where two NaNs meet in one sum or product, the one
                        // whose payload survives is the operand order the
                        // compiler chose, which no loop order fixes: any NaN
                        // then matches any NaN. Every other value, signed
                        // zeros and denormals included, matches bit for bit.
                        for (size_t i = 0; i < got.size(); ++i)
                            if (!(std::isnan(got[i]) && std::isnan(want[i]))) {
                                ASSERT_EQ(double_to_bits(got[i]), double_to_bits(want[i])) << where << " at " << i;
                            }
                    }
                }
            }
}

// The blocked inverse as it stood, step by step, after the factorisation
// above: the determinant, L^-1 row by row and U^-1 L^-1 from the last row
// up, then the row exchanges.
void transcribed_inverse(std::vector<double> &a, I n, const std::vector<I> &piv, double *det) {
    auto A = [&](I r, I c) -> double & { return a[size_t(r * n + c)]; };
    double d = 1.0;
    for (I i = 0; i < n; ++i)
        d = d * A(i, i);
    for (I i = n - 1; i >= 0; --i)
        if (piv[size_t(i)] != i)
            d = -d;
    *det = d;
    std::vector<double> work(static_cast<size_t>(n));
    for (I i = 0; i < n; ++i) {
        const double r = 1.0 / A(i, i);
        for (I c = 0; c < i; ++c)
            work[size_t(c)] = 0.0;
        for (I k = 0; k < i; ++k)
            for (I c = 0; c <= k; ++c)
                work[size_t(c)] = work[size_t(c)] + A(i, k) * A(k, c);
        for (I c = 0; c < i; ++c)
            A(i, c) = -(work[size_t(c)] * r);
        A(i, i) = r;
    }
    for (I j = n - 1; j >= 0; --j) {
        for (I c = j + 1; c < n; ++c) {
            work[size_t(c)] = A(j, c);
            A(j, c) = 0.0;
        }
        for (I c = j + 1; c < n; ++c)
            for (I q = 0; q < n; ++q)
                A(j, q) = A(j, q) - work[size_t(c)] * A(c, q);
    }
    for (I i = n - 1; i >= 0; --i)
        if (piv[size_t(i)] != i)
            for (I q = 0; q < n; ++q)
                std::swap(A(i, q), A(piv[size_t(i)], q));
}

TEST(BlockedLu, InverseIsTheTranscriptionsBits) {
    // The factorisation and the inverse at every vector width, in panels of
    // 16 (what every caller passes), 5 and 1, against the transcriptions;
    // the sizes cross the panels' and the vectors' boundaries, the kinds
    // reach special values, exact and near singularity (a zero row fails),
    // ties and far pivots.
    const I sizes[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 130, 257};
    const char *kinds[] = {"random", "special",    "denormal",   "singular", "near_singular",
                           "ties",   "far_pivots", "zero_row"};
    for (const char *kind : kinds)
        for (I n : sizes)
            for (I block : {I(16), I(5), I(1)}) {
                if (n == 257 && block != 16)
                    continue;  // the sanitizer's time
                std::vector<double> a0 = det_case(std::string(kind) == "zero_row" ? "random" : kind, n);
                if (std::string(kind) == "zero_row")
                    for (I c = 0; c < n; ++c)
                        a0[size_t((n / 2) * n + c)] = 0.0;
                std::vector<double> factors = a0;
                std::vector<I> factor_piv(size_t(n), -1);
                const bool factored = transcribed_factor(factors, n, factor_piv, block);
                std::vector<double> want = factors;
                double want_det = 0.0;
                if (factored)
                    transcribed_inverse(want, n, factor_piv, &want_det);
                const int want_code = factored ? 1 : 0;
                if (std::string(kind) == "zero_row")
                    EXPECT_EQ(want_code, 0) << n;
                for (int lanes : {2, 4, 8}) {
                    if (lanes > widest_lanes())
                        continue;
                    const std::string where = std::string(kind) + " n " + std::to_string(n) + " block " +
                                              std::to_string(block) + " lanes " + std::to_string(lanes);
                    std::vector<double> got = a0;
                    std::vector<I> got_piv(size_t(n), -1);
                    ASSERT_EQ(lu_blocked_factor(got.data(), n, got_piv.data(), block, lanes), factored ? 1 : 0)
                        << where;
                    EXPECT_EQ(got_piv, factor_piv) << where;
                    ASSERT_TRUE(same_bits(got, factors)) << where << " factors";
                    if (!factored)
                        continue;
                    ASSERT_EQ(lu_blocked_invert(got.data(), n, got_piv.data(), lanes), 1) << where;
                    ASSERT_TRUE(same_bits(got, want)) << where << " inverse";
                }
                // The kernel as inv calls it, with its determinant.
                std::vector<double> got = a0;
                std::vector<I> got_piv(size_t(n), -1);
                double got_det = -2.0;
                ASSERT_EQ(lu_inverse_blocked(got.data(), n, got_piv.data(), block, &got_det), want_code) << kind << n;
                EXPECT_TRUE(same_bits({got_det}, {want_det})) << kind << " n " << n;
                if (want_code == 1) {
                    EXPECT_EQ(got_piv, factor_piv) << kind << " n " << n;
                    ASSERT_TRUE(same_bits(got, want)) << kind << " n " << n;
                }
            }
}

TEST(Crout, PivotsAndTolerance) {
    // Column-major [4 2; 2 3]: L = [4 0; 2 2], U = [1 0.5; 0 1].
    double a[4] = {4, 2, 2, 3}, det = 0.0;
    int32_t cflag = 7;
    I perm[3];
    ASSERT_EQ(crout_factor(a, perm, 2, 0, &det, &cflag, 0.0), 1);
    EXPECT_EQ(det, 8.0);
    EXPECT_EQ(cflag, 0);
    EXPECT_EQ(std::vector<double>(a, a + 4), (std::vector<double>{4, 2, 0.5, 2}));
    // The test is strict: at tolerance 0 an exactly zero pivot and a NaN
    // pivot pass into infinities and NaNs; above 0 the zero one fails and
    // leaves its magnitude, while a NaN passes at every tolerance.
    double z[4] = {0, 1, 1, 0};
    EXPECT_EQ(crout_factor(z, perm, 2, 0, &det, &cflag, 0.0), 1);
    EXPECT_EQ(std::vector<double>(z, z + 4), (std::vector<double>{0, 1, INFINITY, -INFINITY}));
    EXPECT_TRUE(std::isnan(det));
    double z2[4] = {0, 1, 1, 0};
    det = 5.0;
    EXPECT_EQ(crout_factor(z2, perm, 2, 0, &det, &cflag, 1e-300), 0);
    EXPECT_EQ(det, 0.0);
    double nan[4] = {NAN, 1, 1, 0};
    EXPECT_EQ(crout_factor(nan, perm, 2, 1, &det, &cflag, 0.0), 1);
    EXPECT_TRUE(std::isnan(det));
    double nan2[4] = {NAN, 1, 1, 0};
    EXPECT_EQ(crout_factor(nan2, perm, 2, 1, &det, &cflag, 1.0), 1);
    // One element: its value, no tolerance; a missing value fails.
    double single[1] = {0.0};
    EXPECT_EQ(crout_factor(single, perm, 1, 1, &det, &cflag, 1.0), 1);
    EXPECT_EQ(det, 0.0);
    single[0] = MISSING;
    EXPECT_EQ(crout_factor(single, perm, 1, 1, &det, &cflag, 0.0), 0);
    // Pivoting: a tolerance below the largest element lets it through.
    double p[9] = {1e-20, 1, 2, 1, 1, 0, 2, 0, 1};
    EXPECT_EQ(crout_factor(p, perm, 3, 1, &det, &cflag, 1e-14), 1);
    EXPECT_NEAR(det, 1e-20 * 1 * 1 - 1 * (1 * 1 - 0) + 2 * (0 - 2 * 1), 1e-12);
}

// The complex LINPACK-style kernels as they stood on the row-major planes,
// with the axpy as its plain loop: the bitwise reference of the kernels
// that now run on the transposed planes with vector steps.
double cabs1(double re, double im) { return std::fabs(re) + std::fabs(im); }

double sum_moduli(const double *z, I n) {
    double s = 0.0;
    for (I i = 0; i < n; ++i)
        s = s + pythag(z[i], z[n + i]);
    return s;
}

void plain_axpy(I n, double ar, double ai, double *x, uint64_t incx, uint64_t x_offset, double *y, uint64_t incy,
                uint64_t y_offset) {
    if (n <= 0 || pythag(ar, ai) == 0.0)
        return;
    for (I k = 0; k < n; ++k) {
        const double xr = x[uint64_t(k) * incx], xi = x[uint64_t(k) * incx + x_offset];
        double *yr = &y[uint64_t(k) * incy], *yi = &y[uint64_t(k) * incy + y_offset];
        const double re = (ar * xr - ai * xi) + *yr;
        const double im = (ar * xi + ai * xr) + *yi;
        *yr = re;
        *yi = im;
    }
}

void ref_factor(double *a, int64_t n, int64_t *pivots, int64_t *info) {
    const int64_t nn = n * n;
    const uint64_t un = uint64_t(n), unn = uint64_t(nn);
    *info = 0;
    for (int64_t i = 0; i < n; ++i)
        pivots[i] = 0;
    for (int64_t k = 0; k < n - 1; ++k) {
        const int64_t l = k + cplx_iamax1(n - k, a + k * n + k, n, nn);
        pivots[k] = l;
        if (cabs1(a[l * n + k], a[nn + l * n + k]) == 0.0) {
            *info = k + 1;
            continue;
        }
        if (l != k) {
            std::swap(a[l * n + k], a[k * n + k]);
            std::swap(a[nn + l * n + k], a[nn + k * n + k]);
        }
        double tr, ti;
        cplx_div_plain(&tr, &ti, -1.0, 0.0, a[k * n + k], a[nn + k * n + k]);
        cplx_scale(n - k - 1, tr, ti, a + (k + 1) * n + k, un, unn);
        for (int64_t j = k + 1; j < n; ++j) {
            const double ur = a[l * n + j], ui = a[nn + l * n + j];
            if (l != k) {
                a[l * n + j] = a[k * n + j];
                a[nn + l * n + j] = a[nn + k * n + j];
                a[k * n + j] = ur;
                a[nn + k * n + j] = ui;
            }
            plain_axpy(n - k - 1, ur, ui, a + (k + 1) * n + k, un, unn, a + (k + 1) * n + j, un, unn);
        }
    }
    pivots[n - 1] = n - 1;
    if (cabs1(a[nn - 1], a[2 * nn - 1]) == 0.0)
        *info = n;
}

void ref_condition(double *a, int64_t n, int64_t *pivots, double *rcond, double *z) {
    const int64_t nn = n * n;
    const uint64_t un = uint64_t(n), unn = uint64_t(nn);
    auto re = [&](int64_t i, int64_t j) -> double & { return a[i * n + j]; };
    auto im = [&](int64_t i, int64_t j) -> double & { return a[nn + i * n + j]; };
    double anorm = 0.0;
    for (int64_t j = 0; j < n; ++j) {
        double s = 0.0;
        for (int64_t i = 0; i < n; ++i)
            s = s + pythag(re(i, j), im(i, j));
        anorm = std::max(anorm, s);
    }
    int64_t info;
    ref_factor(a, n, pivots, &info);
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
            cplx_dotc(&dr, &di, n - k - 1, a + (k + 1) * n + k, un, unn, z + k + 1, 1, un);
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
            plain_axpy(n - k - 1, tr, ti, a + (k + 1) * n + k, un, unn, z + k + 1, 1, un);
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
        plain_axpy(k, -zr[k], -zi[k], a + k, un, unn, z, 1, un);
    }
    s = 1.0 / sum_moduli(z, n);
    cplx_scale_real(n, s, z, n);
    ynorm = s * ynorm;
    *rcond = anorm != 0.0 ? ynorm / anorm : 0.0;
}

void ref_det_inverse(double *a, int64_t n, const int64_t *pivots, double *det, double *work, int job) {
    const int64_t nn = n * n;
    const uint64_t un = uint64_t(n), unn = uint64_t(nn);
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
    for (int64_t k = 0; k < n; ++k) {
        double *kr = &a[k * n + k], *ki = &a[nn + k * n + k];
        cplx_div_plain(kr, ki, 1.0, 0.0, *kr, *ki);
        cplx_scale(k, -*kr, -*ki, a + k, un, unn);
        for (int64_t j = k + 1; j < n; ++j) {
            const double tr = a[k * n + j], ti = a[nn + k * n + j];
            a[k * n + j] = 0.0;
            a[nn + k * n + j] = 0.0;
            plain_axpy(k + 1, tr, ti, a + k, un, unn, a + j, un, unn);
        }
    }
    for (int64_t k = n - 2; k >= 0; --k) {
        for (int64_t i = k + 1; i < n; ++i) {
            work[i] = a[i * n + k];
            work[n + i] = a[nn + i * n + k];
            a[i * n + k] = 0.0;
            a[nn + i * n + k] = 0.0;
        }
        for (int64_t j = k + 1; j < n; ++j)
            plain_axpy(n, work[j], work[n + j], a + j, un, unn, a + k, un, unn);
        const int64_t l = pivots[k];
        if (l != k)
            cplx_swap(n, a + k, un, unn, a + l, un, unn);
    }
}

// det_case's matrices as split complex planes: exact zeros in every third
// imaginary part reach the axpy's skipped steps, and "zero_column" has a
// column of exact zeros, whose zero pivot the factorisation skips.
std::vector<double> cplx_case(const std::string &kind, I n) {
    std::vector<double> a = det_case(kind == "zero_column" ? "random" : kind, n), im = det_case("random", n);
    for (I i = 0; i < n * n; i += 3)
        im[size_t(i)] = 0.0;
    if (kind == "zero_column")
        for (I r = 0; r < n; ++r)
            a[size_t(r * n + n / 3)] = im[size_t(r * n + n / 3)] = 0.0;
    a.insert(a.end(), im.begin(), im.end());
    return a;
}

const char *const cplx_kinds[] = {"random", "special",    "denormal",   "singular",
                                  "near_singular", "ties", "far_pivots", "zero_column"};

// Both parts of a split n x n plane transposed: the kernels' column layout
// and back.
std::vector<double> transposed(const std::vector<double> &a, I n) {
    std::vector<double> t(a.size());
    for (size_t part = 0; part < a.size(); part += size_t(n * n))
        for (I i = 0; i < n; ++i)
            for (I j = 0; j < n; ++j)
                t[part + size_t(j * n + i)] = a[part + size_t(i * n + j)];
    return t;
}

TEST(ComplexKernels, AreTheRowMajorKernelsBits) {
    // The condition estimate, the factors, the determinant record and the
    // inverse; then the factorisation alone in panels of 1 (the plain steps),
    // 5 and the default, and the inverse by blocks of rows and by column
    // steps, at every vector width. Panels and row blocks end inside and on
    // vector boundaries. Beyond 130 (the sanitizer's time) the widest
    // vectors only, and at 500 four kinds with the default panel.
    const I sizes[] = {1, 2, 3, 7, 8, 9, 63, 64, 65, 130, 257, 500};
    for (const char *kind : cplx_kinds)
        for (I n : sizes) {
            if (n == 500 && std::string(kind) != "random" && std::string(kind) != "special" &&
                std::string(kind) != "zero_column" && std::string(kind) != "far_pivots")
                continue;
            const std::vector<double> a0 = cplx_case(kind, n);
            const std::string where = std::string(kind) + " n " + std::to_string(n);
            std::vector<double> want = a0, got = a0;
            std::vector<I> want_piv(static_cast<size_t>(n)), got_piv(static_cast<size_t>(n));
            std::vector<double> want_work(static_cast<size_t>(2 * n)), got_work(static_cast<size_t>(2 * n));
            double want_rc = 0.0, got_rc = 0.0, want_det[4] = {}, got_det[4] = {};
            ref_condition(want.data(), n, want_piv.data(), &want_rc, want_work.data());
            cplx_lu_condition(got.data(), n, got_piv.data(), &got_rc, got_work.data());
            EXPECT_EQ(got_piv, want_piv) << where;
            EXPECT_TRUE(same_bits({got_rc}, {want_rc})) << where;
            ASSERT_TRUE(same_bits(got, want)) << where << " factors";
            const std::vector<double> factors = want;
            ref_det_inverse(want.data(), n, want_piv.data(), want_det, want_work.data(), 11);
            cplx_lu_det_inverse(got.data(), n, got_piv.data(), got_det, got_work.data(), 11);
            EXPECT_TRUE(same_bits(std::vector<double>(got_det, got_det + 4), std::vector<double>(want_det, want_det + 4)))
                << where;
            ASSERT_TRUE(same_bits(got, want)) << where << " inverse";
            // The factorisation alone, with its info.
            std::vector<double> f_want = a0, f_got = a0;
            I want_info = -1, got_info = -2;
            ref_factor(f_want.data(), n, want_piv.data(), &want_info);
            cplx_lu_factor(f_got.data(), n, got_piv.data(), &got_info);
            EXPECT_EQ(got_info, want_info) << where;
            ASSERT_TRUE(same_bits(f_got, f_want)) << where << " factor";
            for (int lanes : {2, 4, 8}) {
                if (lanes > widest_lanes() || (n > 130 && lanes != widest_lanes()))
                    continue;
                const std::string at = where + " lanes " + std::to_string(lanes);
                for (I panel : {I(1), I(5), CPLX_PANEL}) {
                    if (n == 500 && panel != CPLX_PANEL)
                        continue;
                    std::vector<double> steps = transposed(a0, n);
                    std::vector<I> steps_piv(size_t(n), -1);
                    EXPECT_EQ(cplx_factor_columns(steps.data(), n, steps_piv.data(), lanes, panel), want_info) << at;
                    EXPECT_EQ(steps_piv, want_piv) << at;
                    ASSERT_TRUE(same_bits(transposed(steps, n), factors)) << at << " panel " << panel;
                }
                for (bool blocked : {false, true}) {
                    if (n == 500 && !blocked)
                        continue;
                    std::vector<double> steps = transposed(factors, n);
                    cplx_invert_columns(steps.data(), n, want_piv.data(), got_work.data(), lanes, blocked);
                    ASSERT_TRUE(same_bits(transposed(steps, n), want)) << at << (blocked ? " by rows" : " by columns");
                }
            }
        }
}

class InverseProgram : public Programs {};

// inv as a builder-made program: the inverse and the determinant that detl
// returns after it have the bits of the references above (complex: the
// row-major LINPACK-style kernels; real: the transcription of the blocked
// inverse with its panels of 16).
TEST_F(InverseProgram, ResultAndRecordAreTheReferenceBits) {
    for (I n : {1, 2, 9, 65, 130}) {
        const std::string where = "n " + std::to_string(n);
        const std::vector<double> z = cplx_case("random", n);
        std::vector<double> want = z, work(size_t(2 * n));
        std::vector<I> piv(static_cast<size_t>(n));
        double rc = 0.0, det[4] = {};
        ref_condition(want.data(), n, piv.data(), &rc, work.data());
        ref_det_inverse(want.data(), n, piv.data(), det, work.data(), 11);
        const size_t nn = size_t(n * n);
        const std::vector<double> re(z.begin(), z.begin() + long(nn)), im(z.begin() + long(nn), z.end());
        Outcome o = go({OPC_intr_inv, {{Z(n, n, re, im)}}});
        ASSERT_EQ(o.error, 0) << where << o.errors;
        EXPECT_TRUE(same_bits(o.r.re, std::vector<double>(want.begin(), want.begin() + long(nn)))) << where;
        EXPECT_TRUE(same_bits(o.r.im, std::vector<double>(want.begin() + long(nn), want.end()))) << where;
        ASSERT_TRUE(o.d.complex) << where;
        EXPECT_TRUE(same_bits({o.d.re[0], o.d.im[0]}, {det[0] * std::pow(10.0, det[1]), det[2] * std::pow(10.0, det[1])}))
            << where;

        const std::vector<double> a = det_case("random", n);
        std::vector<double> inverse = a;
        double d = 0.0;
        ASSERT_TRUE(transcribed_factor(inverse, n, piv, 16)) << where;
        transcribed_inverse(inverse, n, piv, &d);
        o = go({OPC_intr_inv, {{M(n, n, a)}}});
        ASSERT_EQ(o.error, 0) << where << o.errors;
        EXPECT_TRUE(same_bits(o.r.re, inverse)) << where;
        ASSERT_FALSE(o.d.complex) << where;
        EXPECT_TRUE(same_bits(o.d.re, {d})) << where;
    }
}

TEST(ComplexKernels, UnitStrideAxpyIsThePlainLoops) {
    // Lengths across every vector width, multipliers with zero parts (a zero
    // multiplier leaves y as it is, -0 included; a NaN part is no zero),
    // special values in x and y, a strided call beside the unit one.
    for (I n : {1, 2, 3, 7, 8, 9, 17, 64, 65}) {
        std::vector<double> x = data(2 * n, uint32_t(n)), y0 = data(2 * n, uint32_t(n + 100));
        x[0] = INF;
        y0[size_t(n - 1)] = -0.0;
        if (n > 4) {
            x[3] = NAN;
            y0[4] = 4.9e-324;
        }
        for (auto [ar, ai] : {std::pair{1.5, -0.25}, {0.0, 2.0}, {-3.0, 0.0}, {0.0, 0.0}, {-0.0, -0.0}, {1e-310, 0.0},
                              {0.0, NAN}, {NAN, 0.0}, {INF, 0.0}}) {
            std::vector<double> want = y0, got = y0;
            plain_axpy(n, ar, ai, x.data(), 1, uint64_t(n), want.data(), 1, uint64_t(n));
            cplx_axpy(n, ar, ai, x.data(), 1, uint64_t(n), got.data(), 1, uint64_t(n));
            EXPECT_TRUE(same_bits(got, want)) << n << " " << ar << " " << ai;
            std::vector<double> strided(size_t(4 * n)), strided_want(size_t(4 * n));
            for (I k = 0; k < n; ++k) {
                strided[size_t(2 * k)] = strided_want[size_t(2 * k)] = y0[size_t(k)];
                strided[size_t(2 * n + 2 * k)] = strided_want[size_t(2 * n + 2 * k)] = y0[size_t(n + k)];
            }
            plain_axpy(n, ar, ai, x.data(), 1, uint64_t(n), strided_want.data(), 2, uint64_t(2 * n));
            cplx_axpy(n, ar, ai, x.data(), 1, uint64_t(n), strided.data(), 2, uint64_t(2 * n));
            EXPECT_TRUE(same_bits(strided, strided_want)) << n << " " << ar << " " << ai << " strided";
        }
    }
}

TEST(ComplexKernels, ConditionAndDeterminant) {
    // The zero matrix: rcond 0; its determinant 0.
    double zero[8] = {0}, work[8], det[4];
    I piv[2];
    double rcond = 1.0;
    cplx_lu_condition(zero, 2, piv, &rcond, work);
    EXPECT_EQ(rcond, 0.0);
    cplx_lu_det_inverse(zero, 2, piv, det, work, 10);
    EXPECT_EQ(det[0] * std::pow(10.0, det[1]), 0.0);
    // The identity: rcond 1, determinant 1; the inverse of [1+i 2; 3 4-i].
    double id[8] = {1, 0, 0, 1, 0, 0, 0, 0};
    cplx_lu_condition(id, 2, piv, &rcond, work);
    EXPECT_NEAR(rcond, 1.0, 1e-15);
    double a[8] = {1, 2, 3, 4, 1, 0, 0, -1};
    cplx_lu_condition(a, 2, piv, &rcond, work);
    EXPECT_GT(rcond, 0.0);
    cplx_lu_det_inverse(a, 2, piv, det, work, 11);
    const double scale = std::pow(10.0, det[1]);
    EXPECT_NEAR(det[0] * scale, -1.0, 1e-14);
    EXPECT_NEAR(det[2] * scale, 3.0, 1e-14);
    const double want[8] = {-0.7, 0.2, 0.3, 0.2, -1.1, 0.6, 0.9, -0.4};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(a[i], want[i], 1e-15) << i;
    // An infinite pivot ends the determinant's scaling.
    double inf[2] = {INF, 0};
    I p1[1];
    cplx_lu_condition(inf, 1, p1, &rcond, work);
    cplx_lu_det_inverse(inf, 1, p1, det, work, 10);
    EXPECT_EQ(det[1], 0.0);
    // The first of equal cabs1 values wins.
    const double v[6] = {1, -2, 2, 0, 0, 0};
    EXPECT_EQ(cplx_iamax1(3, v, 1, 3), 1);
}

}  // namespace
}  // namespace linalg_test

// balance, hess, schur, eig and eigv as builder-made programs run through
// the embedding interface: similarity identities, residuals and closed
// forms are formed here from the results read back. The row-walking forms
// of the reflections are checked bit for bit against a plain transcription
// of the published column loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "kernel/linalg/eigen_kernels.h"
#include "kernel/linalg/linalg.h"
#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

using cd = std::complex<double>;
using vec = std::vector<double>;

// Tests that run programs take this fixture and reach go() and reconfigure() through it. Tests
// that call the kernels directly use plain TEST under the suite name EigenKernels, because
// GoogleTest refuses a suite that mixes TEST and TEST_F.
class Eigen : public Programs {};

// An empty im stands for a real matrix. When im is given it has to be as long as re, since one
// index walks both planes. The result sets the scale for the relative bounds in
// check_orthogonal_similarity.
double frobenius(const vec &re, const vec &im = {}) {
    double s = 0.0;
    for (size_t i = 0; i < re.size(); ++i)
        s += re[i] * re[i] + (im.empty() ? 0.0 : im[i] * im[i]);
    return std::sqrt(s);
}

// Z^-1 A Z for Z a scaled permutation (one nonzero in each row and
// column): B(i, j) = A(r(i), r(j)) z_j / z_i, exact for powers of 2.
vec scaled_similarity(const vec &a, const vec &z, int64_t n) {
    // For each column c, row[c] is the row of its nonzero and d[c] the value there. With a = {1,
    // 1024, 1/1024, 1} and z = {1024, 0, 0, 1}, row is {0, 1} and d is {1024, 1}, so B(0, 1) =
    // 1024 * 1 / 1024 = 1 and B(1, 0) = (1/1024) * 1024 / 1 = 1.
    std::vector<int64_t> row(size_t(n), -1);
    vec d(size_t(n), 0.0);
    for (int64_t r = 0; r < n; ++r)
        for (int64_t c = 0; c < n; ++c)
            if (z[size_t(r * n + c)] != 0.0) {
                row[size_t(c)] = r;
                d[size_t(c)] = z[size_t(r * n + c)];
            }
    // A column of z without a nonzero keeps row -1. The test below then skips it instead of
    // indexing a with a negative row, and the NaN left in b makes the later comparison fail.
    vec b(size_t(n * n), NAN);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            if (row[size_t(i)] >= 0 && row[size_t(j)] >= 0)
                b[size_t(i * n + j)] = a[size_t(row[size_t(i)] * n + row[size_t(j)])] * d[size_t(j)] / d[size_t(i)];
    return b;
}

// True when z holds one power of 2 in each row and each column.
bool is_scaled_permutation(const vec &z, int64_t n) {
    std::vector<int> rows(size_t(n), 0), cols(size_t(n), 0);
    for (int64_t r = 0; r < n; ++r)
        for (int64_t c = 0; c < n; ++c) {
            const double v = z[size_t(r * n + c)];
            if (v == 0.0)
                continue;
            // frexp returns a mantissa whose magnitude lies in [0.5, 1), and it is exactly 0.5
            // just for positive powers of 2: 1024 gives 0.5 with e = 11. A negative entry gives
            // -0.5 and is refused, as is a NaN. The exponent itself is not used.
            int e;
            if (std::frexp(v, &e) != 0.5)
                return false;
            ++rows[size_t(r)];
            ++cols[size_t(c)];
        }
    // Both counts are needed. Two nonzeros in one row and none in another can still leave one in
    // each column, and such a matrix has no inverse.
    return std::all_of(rows.begin(), rows.end(), [](int k) { return k == 1; }) &&
           std::all_of(cols.begin(), cols.end(), [](int k) { return k == 1; });
}

// ---- balance ----------------------------------------------------------------

TEST_F(Eigen, BalanceClosedForms) {
    const double k = 1024.0;
    // b is the expected balanced matrix and z the expected transformation. In the exchange case z
    // swaps the two indices, so B(0, 0) = A(1, 1) = 3, B(0, 1) = A(1, 0) = 2, B(1, 0) = A(0, 1) =
    // 0 and B(1, 1) = A(0, 0) = 1.
    struct Case {
        const char *what;
        int64_t n;
        vec a, b, z;
    } cases[] = {
        {"scales index 1 by 1024", 2, {1, k, 1 / k, 1}, {1, 1, 1, 1}, {k, 0, 0, 1}},
        {"isolates row 1 by an exchange", 2, {1, 0, 2, 3}, {3, 2, 0, 1}, {0, 1, 1, 0}},
        {"leaves a balanced matrix", 2, {1, 2, 3, 4}, {1, 2, 3, 4}, identity(2)},
        {"leaves an upper triangle", 3, {1, 2, 3, 0, 4, 5, 0, 0, 6}, {1, 2, 3, 0, 4, 5, 0, 0, 6}, identity(3)},
        {"scalar", 1, {7}, {7}, {1}},
    };
    for (const Case &c : cases) {
        // Order 1 goes in as a scalar, so that path is covered by the same table. The final 2 asks
        // for both results: r is the balanced matrix and s the transformation. Scale factors that
        // are powers of 2 round nothing here, which is why exact equality can be asked for.
        const Outcome out = go({OPC_intr_balance, {{c.n == 1 ? S(7) : M(c.n, c.n, c.a)}}, 2});
        ASSERT_EQ(out.error, 0) << c.what << out.errors;
        EXPECT_EQ(out.r.re, c.b) << c.what;
        EXPECT_EQ(out.s.re, c.z) << c.what;
        EXPECT_FALSE(out.s.complex) << c.what;
    }
}

TEST_F(Eigen, BalanceIsAnExactSimilarity) {
    const int64_t n = 6;
    vec a = data(n * n, 11);
    a[size_t(2 * n + 4)] = 0.0;  // some structure for the searches
    // Both settings of the argument's temporary flag have to satisfy the same identity against a,
    // the test's own copy of the input.
    for (bool temporary : {false, true}) {
        const Outcome out = go({OPC_intr_balance, {{M(n, n, a), temporary}}, 2});
        ASSERT_EQ(out.error, 0) << out.errors;
        ASSERT_TRUE(is_scaled_permutation(out.s.re, n));
        // Were Z the identity, the similarity check below would also hold for a routine that did
        // nothing.
        EXPECT_NE(out.s.re, identity(n)) << "the data should need scaling";
        EXPECT_EQ(bits_of(out.r.re), bits_of(scaled_similarity(a, out.s.re, n)));
    }
    // Complex: both planes scaled alike, Z real.
    const vec im = data(n * n, 12);
    const Outcome out = go({OPC_intr_balance, {{Z(n, n, a, im)}}, 2});
    ASSERT_EQ(out.error, 0) << out.errors;
    ASSERT_TRUE(out.r.complex);
    EXPECT_FALSE(out.s.complex);
    ASSERT_TRUE(is_scaled_permutation(out.s.re, n));
    EXPECT_EQ(bits_of(out.r.re), bits_of(scaled_similarity(a, out.s.re, n)));
    EXPECT_EQ(bits_of(out.r.im), bits_of(scaled_similarity(im, out.s.re, n)));
}

TEST_F(Eigen, BalanceArraysPlaneByPlane) {
    // The planes are two of the closed forms above, one that scales and one that exchanges. Since
    // they need different transformations, bounds or scale factors carried over from plane 0 would
    // show in plane 1.
    const vec p0 = {1, 1024, 1.0 / 1024, 1}, p1 = {1, 0, 2, 3};
    vec el = p0;
    el.insert(el.end(), p1.begin(), p1.end());
    const Outcome out = go({OPC_intr_balance, {{A({2, 2, 2}, el)}}, 2});
    ASSERT_EQ(out.error, 0) << out.errors;
    EXPECT_EQ(out.r.dims, (vec{2, 2, 2}));
    EXPECT_EQ(out.r.re, (vec{1, 1, 1, 1, 3, 2, 0, 1}));
    EXPECT_EQ(out.s.dims, (vec{2, 2, 2}));
    EXPECT_EQ(out.s.re, (vec{1024, 0, 0, 1, 0, 1, 1, 0}));
}

TEST_F(Eigen, BalanceErrors) {
    vec nan_at = data(16, 3), inf_at = data(16, 4);
    nan_at[7] = NAN;  // off the diagonal, which the norms leave out
    inf_at[6] = INF;  // the published loops never end on it
    // The same kind of shape fault has a different error for each kind of value: a 2 x 3 matrix, a
    // 2 x 3 array, a 2 x 3 x 4 array whose last two dimensions differ, and a vector-like array
    // with more than one element. NaN, infinity and a missing value share one error.
    struct Case {
        const char *what;
        Value v;
        int error;
    } cases[] = {
        {"not square", M(2, 3, data(6, 1)), ERR_NOT_SQUARE},
        {"string", Str("abc"), ERR_TYPE_OR_MISSING_ARGS},
        {"trailing dimensions", A({2, 3, 4}, data(24, 2)), ERR_TRAILING_DIMS},
        {"two dimensions", A({2, 3}, data(6, 2)), ERR_DIMS_NOT_SAME},
        {"one dimension of 2", A({2}, {1, 2}), ERR_ONE_DIM_ELEMENTS},
        {"NaN", M(4, 4, nan_at), ERR_ARG_NAN},
        {"infinity", M(4, 4, inf_at), ERR_ARG_NAN},
        {"missing value", M(2, 2, {1, MISSING, 3, 4}), ERR_ARG_NAN},
    };
    for (const Case &c : cases) {
        const Outcome out = go({OPC_intr_balance, {{c.v}}, 2});
        EXPECT_EQ(out.error, c.error) << c.what << "\n" << out.errors;
    }
}

// ---- hess and schur -----------------------------------------------------------

// The plain ORTHES and ORTRAN: column sums over strided elements.
void plain_orthes(int64_t n, vec &a, vec &ort) {
    // Takes the 1-based indices of the loops to row-major storage: A(2, 1) with n = 5 is a[5]. The
    // lambda returns a reference, so assignments through it change the caller's matrix.
    auto A = [&](int64_t i, int64_t j) -> double & { return a[size_t((i - 1) * n + j - 1)]; };
    // Step m clears column m - 1 below row m. For orders 1 and 2 the range is empty, and both a
    // and ort stay as they came.
    for (int64_t m = 2; m <= n - 1; ++m) {
        double h = 0.0, scale = 0.0;
        ort[size_t(m - 1)] = 0.0;
        // Dividing by this sum keeps the squares below from overflowing or vanishing. A zero sum
        // means the column is already reduced, so the step is skipped with ort at m left at 0.
        for (int64_t i = m; i <= n; ++i)
            scale = scale + std::fabs(A(i, m - 1));
        if (scale == 0.0)
            continue;
        // The sum runs from n down to m, and so do the sums for f below. Floating-point addition
        // depends on its order, so turning a loop round could change the last bits that the kernel
        // is compared with.
        for (int64_t i = n; i >= m; --i) {
            ort[size_t(i - 1)] = A(i, m - 1) / scale;
            h = h + ort[size_t(i - 1)] * ort[size_t(i - 1)];
        }
        // g takes the sign opposite to the leading element, so the subtraction below adds
        // magnitudes and nothing cancels. For the column (3, 4): scale 7, ort (3/7, 4/7), h =
        // 25/49, g = -5/7, then h = 40/49 and the leading element becomes 8/7. That h is half the
        // squared length of the vector.
        const double g = -std::copysign(std::sqrt(h), ort[size_t(m - 1)] >= 0.0 ? 1.0 : -1.0);
        h = h - ort[size_t(m - 1)] * g;
        ort[size_t(m - 1)] = ort[size_t(m - 1)] - g;
        // Applies the reflection from the left, starting at column m. Column m - 1 is left out
        // because its result is known: the subdiagonal element is written at the end of the step,
        // and the elements below it stay in place as the vector that plain_ortran reads back.
        for (int64_t j = m; j <= n; ++j) {
            double f = 0.0;
            for (int64_t i = n; i >= m; --i)
                f = f + ort[size_t(i - 1)] * A(i, j);
            f = f / h;
            for (int64_t i = m; i <= n; ++i)
                A(i, j) = A(i, j) - f * ort[size_t(i - 1)];
        }
        // The same reflection from the right, over all rows, completes the similarity. Without it
        // the eigenvalues would change.
        for (int64_t i = 1; i <= n; ++i) {
            double f = 0.0;
            for (int64_t j = n; j >= m; --j)
                f = f + ort[size_t(j - 1)] * A(i, j);
            f = f / h;
            for (int64_t j = m; j <= n; ++j)
                A(i, j) = A(i, j) - f * ort[size_t(j - 1)];
        }
        // Undoes the scaling so that this element matches the unscaled rest of the vector still
        // stored in A. For the column (3, 4) that gives 7 * 8/7 = 8, and the new subdiagonal
        // element is 7 * -5/7 = -5.
        ort[size_t(m - 1)] = scale * ort[size_t(m - 1)];
        A(m, m - 1) = scale * g;
    }
}

void plain_ortran(int64_t n, const vec &a, vec &ort, vec &z) {
    auto A = [&](int64_t i, int64_t j) { return a[size_t((i - 1) * n + j - 1)]; };
    auto Z = [&](int64_t i, int64_t j) -> double & { return z[size_t((i - 1) * n + j - 1)]; };
    z = identity(n);
    // The reflections are applied last to first. Z starts as the identity, so with this order
    // reflection mp changes just rows and columns mp to n, and the inner loops can start at mp.
    for (int64_t mp = n - 1; mp >= 2; --mp) {
        if (A(mp, mp - 1) == 0.0)
            continue;
        // Fetches the vector's tail from below the subdiagonal, where plain_orthes left it. Its
        // leading element is already in ort, so a has to be the reduced matrix together with the
        // ort of that same reduction.
        for (int64_t i = mp + 1; i <= n; ++i)
            ort[size_t(i - 1)] = A(i, mp - 1);
        for (int64_t j = mp; j <= n; ++j) {
            double g = 0.0;
            for (int64_t i = mp; i <= n; ++i)
                g = g + ort[size_t(i - 1)] * Z(i, j);
            // The product of the two divisors is minus half the squared length of the vector: 8 *
            // -5 = -40 for (8, 4). That is why g is added below and not subtracted. Dividing twice
            // avoids forming the product, which could overflow or underflow.
            g = (g / ort[size_t(mp - 1)]) / A(mp, mp - 1);
            for (int64_t i = mp; i <= n; ++i)
                Z(i, j) = Z(i, j) + g * ort[size_t(i - 1)];
        }
    }
}

TEST(EigenKernels, RowWalkingReflectionsGiveThePlainLoopsBits) {
    for (int64_t n : {1, 2, 3, 7, 40}) {
        const vec a = data(n * n, uint32_t(n));
        vec want_a = a, want_ort(static_cast<size_t>(n)), want_z;
        plain_orthes(n, want_a, want_ort);
        const vec reduced = want_a;
        plain_ortran(n, reduced, want_ort, want_z);
        vec got_a = a, got_ort(static_cast<size_t>(n)), got_z(static_cast<size_t>(n * n)), row(static_cast<size_t>(n));
        hessenberg_orthogonal(n, 1, n, got_a.data(), got_ort.data(), row.data());
        // The comparison covers the whole array, so it includes the vectors left below the
        // subdiagonal. The accumulation on the next line reads those, together with got_ort from
        // the same call.
        EXPECT_EQ(bits_of(got_a), bits_of(reduced)) << n;
        hessenberg_orthogonal_accumulate(n, 1, n, got_a.data(), got_ort.data(), got_z.data(), row.data());
        EXPECT_EQ(bits_of(got_z), bits_of(want_z)) << n;
    }
}

// The back-substitution and the final products with work rows (columns
// copied out; for the real kernel the whole fast form, z transposed)
// against the kernels' plain published loops.
TEST(EigenKernels, RowWalkingBackSubstitutionGivesThePlainLoopsBits) {
    for (int64_t n : {1, 2, 5, 30}) {
        const vec a = data(n * n, uint32_t(100 + n)), ai = data(n * n, uint32_t(200 + n));
        const size_t N = static_cast<size_t>(n), NN = N * N;
        std::vector<int64_t> perm(N);
        vec h = a, z(NN), wr(N), wi(N);
        hessenberg_elim(n, n, 1, n, h.data(), perm.data());
        hessenberg_elim_accumulate(n, n, 1, n, h.data(), perm.data(), z.data());
        // The kernels overwrite h and z, so the second run needs copies taken before the first.
        // The work array is sized for the real kernel and is used again for the complex one below.
        vec h2 = h, z2 = z, wr2 = wr, wi2 = wi, work(static_cast<size_t>(hessenberg_qr_work(n)));
        // Starting at -1 means that the zeros asserted later have to come from the kernels.
        int64_t ierr = -1, ierr2 = -1;
        hessenberg_qr_vectors(n, n, 1, n, h.data(), wr.data(), wi.data(), z.data(), &ierr);
        hessenberg_qr_vectors(n, n, 1, n, h2.data(), wr2.data(), wi2.data(), z2.data(), &ierr2, work.data());
        ASSERT_EQ(ierr, 0);
        ASSERT_EQ(ierr2, 0);
        EXPECT_EQ(bits_of(z2), bits_of(z)) << n;
        EXPECT_EQ(bits_of(wr2), bits_of(wr)) << n;

        vec hr = a, hi = ai, ortr(N), orti(N), zr(NN), zi(NN);
        hessenberg_unitary(n, n, 1, n, hr.data(), hi.data(), ortr.data(), orti.data());
        // Each run gets its own copies of all the arrays it is handed, so neither can start from
        // what the other left behind.
        vec hr2 = hr, hi2 = hi, ortr2 = ortr, orti2 = orti, zr2 = zr, zi2 = zi;
        complex_qr_vectors(n, n, 1, n, ortr.data(), orti.data(), hr.data(), hi.data(), wr.data(), wi.data(), zr.data(),
                           zi.data(), &ierr);
        complex_qr_vectors(n, n, 1, n, ortr2.data(), orti2.data(), hr2.data(), hi2.data(), wr2.data(), wi2.data(),
                           zr2.data(), zi2.data(), &ierr2, work.data());
        ASSERT_EQ(ierr, 0);
        ASSERT_EQ(ierr2, 0);
        EXPECT_EQ(bits_of(zr2), bits_of(zr)) << n;
        EXPECT_EQ(bits_of(zi2), bits_of(zi)) << n;
    }
}

TEST(EigenKernels, EdgeCases) {
    // An infinite norm ends the balancing with 1, as a NaN does.
    vec a = {1, INF, 2, 3};
    vec scale(2);
    // The start value -5 is no valid bound. Finding it again after the call shows that a balancing
    // that stops early leaves low unset.
    int64_t low = -5, igh = -5;
    EXPECT_EQ(balance_matrix(2, 2, a.data(), &low, &igh, scale.data()), 1);
    EXPECT_EQ(low, -5);
    vec ai = {0, 0, 0, 0};
    a = {1, 2, NAN, 3};
    EXPECT_EQ(balance_complex_matrix(2, 2, a.data(), ai.data(), &low, &igh, scale.data()), 1);
    // Packed vectors of a pair in columns 2 and 3 unpack into conjugates.
    const vec wi = {0, 2, -2};
    vec zr = {1, 2, 3, 4, 5, 6, 7, 8, 9}, zi(9, 7.0);
    eigvec_unpack_complex(wi.data(), zr.data(), zi.data(), 3);
    EXPECT_EQ(zr, (vec{1, 2, 2, 4, 5, 5, 7, 8, 8}));
    EXPECT_EQ(zi, (vec{0, 3, -3, 0, 6, -6, 0, 9, -9}));
    // A diagonal complex matrix deflates at once: unit eigenvectors.
    vec hr = {1, 0, 0, 2}, hi = {1, 0, 0, -1}, wr(2), wim(2), vr(4), vi(4), ortr(2, 0.0), orti(2, 0.0);
    int64_t ierr = -1;
    complex_qr_vectors(2, 2, 1, 2, ortr.data(), orti.data(), hr.data(), hi.data(), wr.data(), wim.data(), vr.data(),
                       vi.data(), &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(wr, (vec{1, 2}));
    EXPECT_EQ(wim, (vec{1, -1}));
    EXPECT_EQ(vr, identity(2));
    EXPECT_EQ(vi, (vec{0, 0, 0, 0}));
}

TEST_F(Eigen, HessSmallCases) {
    // Order 2: nothing to reduce.
    Outcome out = go({OPC_intr_hess, {{M(2, 2, {1, 2, 3, 4})}}, 2});
    ASSERT_EQ(out.error, 0) << out.errors;
    EXPECT_EQ(out.r.re, (vec{1, 2, 3, 4}));
    EXPECT_EQ(out.s.re, identity(2));
    // An upper Hessenberg matrix: each step only flips the signs of row and
    // column m, so Z = diag(1, -1, -1, -1, 1) and H = Z A Z.
    const int64_t n = 5;
    vec a = data(n * n, 5);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j + 1 < i; ++j)
            a[size_t(i * n + j)] = 0.0;
    out = go({OPC_intr_hess, {{M(n, n, a)}}, 2});
    ASSERT_EQ(out.error, 0) << out.errors;
    // With a single nonzero x below the diagonal, the scaled vector is sign(x), which becomes 2
    // sign(x) with h = 2. The factor for that index is then 1 - 4/2 = -1. Steps m = 2 to 4 do this
    // for the middle indices, and the first and last are left alone.
    const vec d = {1, -1, -1, -1, 1};
    vec z(size_t(n * n), 0.0), h(size_t(n * n));
    for (int64_t i = 0; i < n; ++i) {
        z[size_t(i * n + i)] = d[size_t(i)];
        for (int64_t j = 0; j < n; ++j)
            h[size_t(i * n + j)] = d[size_t(i)] * a[size_t(i * n + j)] * d[size_t(j)];
    }
    EXPECT_LT(max_diff(out.s.re, z), 1e-15);
    EXPECT_LT(max_diff(out.r.re, h), 1e-12 * max_abs(a));
}

// A = Z T Z' with Z orthogonal and T upper Hessenberg (quasi-triangular
// for schur), zeros below the subdiagonal exact.
void check_orthogonal_similarity(const vec &a, const Result &t, const Result &z, int64_t n, bool schur) {
    const double scale = frobenius(a);
    // These zeros are asserted exactly, since they have to be stored as zeros. A rounding residue
    // here would mean that the reflection vectors or a bulge had not been cleared.
    for (int64_t i = 2; i < n; ++i)
        for (int64_t j = 0; j + 1 < i; ++j)
            ASSERT_EQ(t.re[size_t(i * n + j)], 0.0) << i << "," << j;
    if (schur) {
        // No two adjacent subdiagonal elements that count: the iteration
        // leaves negligible ones with their small values.
        for (int64_t i = 2; i < n; ++i)
            EXPECT_LT(std::min(std::fabs(t.re[size_t(i * n + i - 1)]), std::fabs(t.re[size_t((i - 1) * n + i - 2)])),
                      1e-14 * scale)
                << i;
    }
    // Orthogonality is checked before the product is formed, because using the transpose as the
    // inverse in Z T Z' depends on it.
    const vec zt = transpose(z.re, n, n);
    EXPECT_LT(max_diff(sequential_product(zt, z.re, n, n, n), identity(n)), 1e-13);
    const vec back = sequential_product(sequential_product(z.re, t.re, n, n, n), zt, n, n, n);
    EXPECT_LT(max_diff(back, a), 1e-13 * scale);
}

TEST_F(Eigen, HessAndSchurOfARandomMatrix) {
    const int64_t n = 50;
    const vec a = data(n * n, 50);
    for (int op : {OPC_intr_hess, OPC_intr_schur}) {
        const Outcome out = go({op, {{M(n, n, a)}}, 2});
        ASSERT_EQ(out.error, 0) << out.errors;
        check_orthogonal_similarity(a, out.r, out.s, n, op == OPC_intr_schur);
    }
}

TEST_F(Eigen, SchurClosedForms) {
    // The matrix {2, 1, 1, 2} has the eigenvalues 3 and 1. The vector for 3 is (r, r), the first
    // column of Z, and the second column (-r, r) completes a rotation.
    const double r = 1.0 / std::sqrt(2.0);
    Outcome out = go({OPC_intr_schur, {{M(2, 2, {2, 1, 1, 2})}}, 2});
    ASSERT_EQ(out.error, 0) << out.errors;
    EXPECT_LT(max_diff(out.r.re, {3, 0, 0, 1}), 1e-15);
    EXPECT_LT(max_diff(out.s.re, {r, -r, r, r}), 1e-15);
    // This matrix has the eigenvalues +i and -i, so it is already a 2 x 2 block of the real Schur
    // form. No rotation is applied and the comparison can be exact.
    out = go({OPC_intr_schur, {{M(2, 2, {0, -1, 1, 0})}}, 2});
    ASSERT_EQ(out.error, 0) << out.errors;
    EXPECT_EQ(out.r.re, (vec{0, -1, 1, 0}));
    EXPECT_EQ(out.s.re, identity(2));
    // Zero imaginary parts are dropped; a real one is refused.
    out = go({OPC_intr_schur, {{Z(2, 2, {2, 1, 1, 2}, {0, 0, 0, 0})}}, 2});
    ASSERT_EQ(out.error, 0) << out.errors;
    EXPECT_FALSE(out.r.complex);
}

TEST_F(Eigen, HessAndSchurErrors) {
    // The complex case has a single nonzero imaginary part, which is enough for the refusal.
    struct Case {
        const char *what;
        Value v;
        int error;
    } cases[] = {
        {"not square", M(2, 3, data(6, 1)), ERR_NOT_SQUARE},
        {"string", Str("abc"), ERR_TYPE_OR_MISSING_ARGS},
        {"complex", Z(2, 2, {1, 2, 3, 4}, {0, 1, 0, 0}), ERR_COMPLEX_MATRIX_UNSUPPORTED},
    };
    for (int op : {OPC_intr_hess, OPC_intr_schur})
        for (const Case &c : cases) {
            const Outcome out = go({op, {{c.v}}, 2});
            EXPECT_EQ(out.error, c.error) << c.what << "\n" << out.errors;
        }
}

// ---- eig and eigv ---------------------------------------------------------------

std::vector<cd> complex_of(const vec &re, const vec &im) {
    std::vector<cd> v(re.size());
    for (size_t i = 0; i < re.size(); ++i)
        v[i] = cd(re[i], im.empty() ? 0.0 : im[i]);
    return v;
}

// max over j of |A v_j - l_j v_j| / (|A| |v_j|), 2-norms and Frobenius.
double eigen_residual(const std::vector<cd> &a, const std::vector<cd> &l, const std::vector<cd> &v, int64_t n) {
    // std::norm is the squared modulus, so the sums hold squares and the roots are taken once at
    // the end. Dividing by the length of v_j makes the result independent of how the vectors are
    // normalised. Vectors are columns, so component k of vector j is v[k * n + j].
    double an = 0.0, worst = 0.0;
    for (const cd &x : a)
        an += std::norm(x);
    an = std::sqrt(an);
    for (int64_t j = 0; j < n; ++j) {
        double rn = 0.0, vn = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            cd s = 0.0;
            for (int64_t k = 0; k < n; ++k)
                s += a[size_t(i * n + k)] * v[size_t(k * n + j)];
            rn += std::norm(s - l[size_t(j)] * v[size_t(i * n + j)]);
            vn += std::norm(v[size_t(i * n + j)]);
        }
        worst = std::max(worst, std::sqrt(rn) / (an * std::sqrt(vn)));
    }
    return worst;
}

// The largest distance between two multisets of values, matched greedily.
double multiset_distance(std::vector<cd> a, std::vector<cd> b) {
    // Lists of different lengths have no full matching. Infinity fails whatever bound the caller
    // compares with.
    if (a.size() != b.size())
        return INF;
    double worst = 0.0;
    // Each partner is erased once used, so a repeated value needs as many partners: {1, 1} against
    // {1, 2} gives 1, not 0. The greedy choice can report more than the best matching would, but
    // not less, so it cannot hide a difference.
    for (const cd &x : a) {
        auto best = std::min_element(b.begin(), b.end(),
                                     [&](const cd &p, const cd &q) { return std::abs(p - x) < std::abs(q - x); });
        worst = std::max(worst, std::abs(*best - x));
        b.erase(best);
    }
    return worst;
}

TEST_F(Eigen, RotationGivesAConjugatePair) {
    // The eigenvalues are +i and -i. They come back as a 2 x 1 column with the positive imaginary
    // part first.
    Outcome out = go({OPC_intr_eig, {{M(2, 2, {0, 1, -1, 0})}}});
    ASSERT_EQ(out.error, 0) << out.errors;
    ASSERT_TRUE(out.r.complex);
    EXPECT_EQ(out.r.rows, 2u);
    EXPECT_EQ(out.r.cols, 1u);
    EXPECT_EQ(out.r.re, (vec{0, 0}));
    EXPECT_EQ(out.r.im, (vec{1, -1}));
    out = go({OPC_intr_eigv, {{M(2, 2, {0, 1, -1, 0})}}, 2});
    ASSERT_EQ(out.error, 0) << out.errors;
    EXPECT_EQ(out.r.re, (vec{0, 0}));
    EXPECT_EQ(out.r.im, (vec{1, -1}));
    ASSERT_TRUE(out.s.complex);
    // Elements 2i and 2i + 1 are component i of the first and the second vector. Equality is exact
    // because both vectors are unpacked from the same stored numbers and differ just in a sign.
    for (int64_t i = 0; i < 2; ++i) {
        EXPECT_EQ(out.s.re[size_t(i * 2 + 1)], out.s.re[size_t(i * 2)]);
        EXPECT_EQ(out.s.im[size_t(i * 2 + 1)], -out.s.im[size_t(i * 2)]);
    }
    // Real eigenvalues stay complex with exact zero imaginary parts, on
    // both paths; a scalar is a 1 x 1 matrix.
    for (int op : {OPC_intr_eig, OPC_intr_eigv}) {
        out = go({op, {{M(2, 2, {2, 1, 1, 2})}}, op == OPC_intr_eigv ? 2 : 1});
        ASSERT_EQ(out.error, 0) << out.errors;
        ASSERT_TRUE(out.r.complex);
        EXPECT_EQ(out.r.im, (vec{0, 0}));
        EXPECT_LT(multiset_distance(complex_of(out.r.re, out.r.im), {3.0, 1.0}), 1e-15);
        out = go({op, {{S(5)}}, op == OPC_intr_eigv ? 2 : 1});
        ASSERT_EQ(out.error, 0) << out.errors;
        EXPECT_EQ(out.r.re, vec{5});
        EXPECT_EQ(out.r.im, vec{0});
        if (op == OPC_intr_eigv) {
            EXPECT_EQ(out.s.re, vec{1});
            EXPECT_EQ(out.s.im, vec{0});
        }
    }
}

// A row norm near the largest double: the column norm of index 1 steps
// past half of it into an overflow, on which the published second scaling
// loop never ends. Index 1 stays unscaled, index 2 is scaled, and eigv
// ends with the roots 1 +- sqrt(1.5e308) (closed form of the 2 x 2 case).
TEST_F(Eigen, BalanceEndsWhereTheScalingWouldOverflow) {
    const vec a = {1, 1.5e308, 1, 1};
    const Outcome out = go({OPC_intr_balance, {{M(2, 2, a)}}, 2});
    ASSERT_EQ(out.error, 0) << out.errors;
    ASSERT_TRUE(is_scaled_permutation(out.s.re, 2));
    EXPECT_EQ(out.s.re[0], 1.0);
    EXPECT_NE(out.s.re[3], 1.0);
    EXPECT_EQ(bits_of(out.r.re), bits_of(scaled_similarity(a, out.s.re, 2)));
    const Outcome e = go({OPC_intr_eigv, {{M(2, 2, a)}}, 2});
    ASSERT_EQ(e.error, 0) << e.errors;
    // The root is near 1.2e154, so adding 1 to it is lost in rounding. The bound therefore has to
    // be relative to the root.
    const double root = std::sqrt(1.5e308);
    EXPECT_EQ(e.r.im, (vec{0, 0}));
    EXPECT_LT(multiset_distance(complex_of(e.r.re, e.r.im), {1.0 + root, 1.0 - root}), 1e-14 * root);
}

TEST_F(Eigen, RandomMatricesResidualsAndBothPaths) {
    const int64_t n = 50;
    const vec re = data(n * n, 7), im = data(n * n, 8);
    for (bool complex : {false, true}) {
        const Value v = complex ? Z(n, n, re, im) : M(n, n, re);
        const std::vector<cd> a = complex_of(re, complex ? im : vec{});
        const Outcome vecs = go({OPC_intr_eigv, {{v}}, 2});
        ASSERT_EQ(vecs.error, 0) << vecs.errors;
        const std::vector<cd> l = complex_of(vecs.r.re, vecs.r.im);
        EXPECT_LT(eigen_residual(a, l, complex_of(vecs.s.re, vecs.s.im), n), 1e-12) << complex;
        for (bool temporary : {false, true}) {
            // eig finds the values without vectors and may find them in another order, so they are
            // matched as multisets. The bound is wider than the one for the residual, because an
            // eigenvalue can move by more than the error in the matrix.
            const Outcome vals = go({OPC_intr_eig, {{v, temporary}}});
            ASSERT_EQ(vals.error, 0) << vals.errors;
            double an = 0.0;
            for (const cd &x : a)
                an += std::norm(x);
            EXPECT_LT(multiset_distance(complex_of(vals.r.re, vals.r.im), l), 1e-10 * std::sqrt(an)) << complex;
        }
        // The extra increment steps over the partner, whose negative imaginary part has then been
        // checked. The assertion on i + 1 comes first because the partner is read next.
        if (!complex)  // conjugate pairs: positive imaginary part first
            for (int64_t i = 0; i < n; ++i)
                if (vecs.r.im[size_t(i)] > 0.0) {
                    ASSERT_LT(i + 1, n);
                    EXPECT_EQ(vecs.r.im[size_t(i + 1)], -vecs.r.im[size_t(i)]);
                    EXPECT_EQ(vecs.r.re[size_t(i + 1)], vecs.r.re[size_t(i)]);
                    ++i;
                }
    }
}

TEST_F(Eigen, ArraysPlaneByPlane) {
    const int64_t n = 3;
    const vec el = data(2 * n * n, 9);
    for (bool complex : {false, true}) {
        const vec im = data(2 * n * n, 10);
        Value arr = A({2, 3, 3}, el);
        if (complex)
            arr = Value::array({2, 3, 3}, el, im);
        Outcome out = go({OPC_intr_eigv, {{arr}}, 2});
        ASSERT_EQ(out.error, 0) << out.errors;
        EXPECT_EQ(out.r.dims, (vec{2, 3, 1}));
        EXPECT_EQ(out.s.dims, (vec{2, 3, 3}));
        // An array's complex result reads back as one list: the real parts of both planes, then
        // the imaginary parts. With n = 3, the first value of plane 1 has its real part at 3 and
        // its imaginary part at 9. Its first vector element is at 9 and 27.
        ASSERT_EQ(out.r.re.size(), size_t(2 * 2 * n));
        ASSERT_EQ(out.s.re.size(), size_t(2 * 2 * n * n));
        // eig of the same array: the same values, bit for bit.
        const Outcome one = go({OPC_intr_eig, {{arr}}});
        ASSERT_EQ(one.error, 0) << one.errors;
        EXPECT_EQ(one.r.dims, (vec{2, 3, 1}));
        EXPECT_EQ(bits_of(one.r.re), bits_of(out.r.re));
        const size_t planes = 2, nn = size_t(n * n);
        for (size_t p = 0; p < planes; ++p) {
            std::vector<cd> a(nn), l(static_cast<size_t>(n)), v(nn);
            for (size_t k = 0; k < nn; ++k) {
                a[k] = cd(el[p * nn + k], complex ? im[p * nn + k] : 0.0);
                v[k] = cd(out.s.re[p * nn + k], out.s.re[planes * nn + p * nn + k]);
            }
            for (size_t k = 0; k < size_t(n); ++k)
                l[k] = cd(out.r.re[p * n + k], out.r.re[planes * n + p * n + k]);
            EXPECT_LT(eigen_residual(a, l, v, n), 1e-13) << p;
        }
    }
    // A 1-dimensional array of one element.
    const Outcome out = go({OPC_intr_eig, {{A({1}, {4})}}});
    ASSERT_EQ(out.error, 0) << out.errors;
    EXPECT_EQ(out.r.dims, (vec{1}));
    EXPECT_EQ(out.r.re, (vec{4, 0}));
}

TEST_F(Eigen, NaNIsTrappedInItsPlaneOnly) {
    const int64_t n = 3;
    vec el = data(2 * n * n, 13);
    el[size_t(n * n + 5)] = NAN;  // plane 1, off the diagonal
    // The error value is compared through its bit pattern and not as a number.
    const uint64_t code = error_value_bits(uint32_t(-1));
    for (int op : {OPC_intr_eig, OPC_intr_eigv}) {
        const int results = op == OPC_intr_eigv ? 2 : 1;
        Outcome out = go({op, {{A({2, 3, 3}, el)}}, results});
        EXPECT_EQ(out.error, ERR_ARG_NAN) << out.errors;
        // The fourth member turns on trapping: the call that just failed now ends with error 0,
        // and the failure is found in the result instead.
        out = go({op, {{A({2, 3, 3}, el)}}, results, 1});
        ASSERT_EQ(out.error, 0) << out.errors;
        const vec &w = out.r.re;  // 2 planes x 3 values, real then imaginary
        ASSERT_EQ(w.size(), 12u);
        EXPECT_EQ(double_to_bits(w[3]), code);
        // Plane 1 has its real parts at 3 to 5 and its imaginary parts at 9 to 11. Apart from the
        // error value at 3, they all have to be zero.
        EXPECT_EQ((vec{w[4], w[5], w[9], w[10], w[11]}), (vec{0, 0, 0, 0, 0}));
        // Plane 0 is run alone to show that the trapped neighbour did not disturb it. eig serves
        // as the reference for both operations, because eigv gives the same values bit for bit.
        const Outcome first = go({OPC_intr_eig, {{A({3, 3}, vec(el.begin(), el.begin() + n * n))}}});
        ASSERT_EQ(first.error, 0) << first.errors;
        EXPECT_EQ((vec{w[0], w[1], w[2], w[6], w[7], w[8]}), first.r.re);
        if (results == 2) {  // plane 1's vectors, both halves, cleared
            EXPECT_EQ(vec(out.s.re.begin() + 9, out.s.re.begin() + 18), vec(9, 0.0));
            EXPECT_EQ(vec(out.s.re.begin() + 27, out.s.re.begin() + 36), vec(9, 0.0));
        }
    }
    // A matrix: trapped, the first value carries -1 and the others are 0.
    for (bool complex : {false, true}) {
        const vec m = {1, 2, NAN, 4};
        const Value v = complex ? Z(2, 2, m, {0, 1, 0, 0}) : M(2, 2, m);
        const int op = complex ? OPC_intr_eig : OPC_intr_eigv;
        Outcome out = go({op, {{v}}, complex ? 1 : 2});
        EXPECT_EQ(out.error, ERR_ARG_NAN) << out.errors;
        out = go({op, {{v}}, complex ? 1 : 2, 1});
        ASSERT_EQ(out.error, 0) << out.errors;
        EXPECT_EQ(double_to_bits(out.r.re[0]), code);
        // A matrix result, unlike an array, reads back with separate re and im lists. The code
        // sits in re[0], and the other three numbers are cleared.
        EXPECT_EQ((vec{out.r.re[1], out.r.im[0], out.r.im[1]}), (vec{0, 0, 0}));
    }
}

TEST_F(Eigen, EigvNeedsRoomForItsSecondResult) {
    // The matrix is one that eigv accepts in the tests above, so the error expected here comes
    // from the lowered limit and not from the argument.
    reconfigure("maxlocals = 1\n");
    EXPECT_EQ(error_without_room(OPC_intr_eigv, M(2, 2, {0, 1, -1, 0})), ERR_EXEC_STACK_DEEP);
}

TEST_F(Eigen, EigErrors) {
    // The infinity sits in a complex matrix, so this table also covers the check of the argument's
    // elements on the complex path.
    struct Case {
        const char *what;
        Value v;
        int error;
    } cases[] = {
        {"string", Str("abc"), ERR_TYPE_OR_MISSING_ARGS},
        {"not square", M(2, 3, data(6, 1)), ERR_NOT_SQUARE},
        {"one dimension of 2", A({2}, {1, 2}), ERR_ONE_DIM_ELEMENTS},
        {"two dimensions", A({2, 3}, data(6, 2)), ERR_DIMS_NOT_SAME},
        {"trailing dimensions", A({2, 3, 4}, data(24, 2)), ERR_TRAILING_DIMS},
        {"infinity", Z(2, 2, {1, INF, 2, 3}, {0, 1, 0, 0}), ERR_ARG_NAN},
    };
    for (int op : {OPC_intr_eig, OPC_intr_eigv})
        for (const Case &c : cases) {
            const Outcome out = go({op, {{c.v}}, op == OPC_intr_eigv ? 2 : 1});
            EXPECT_EQ(out.error, c.error) << c.what << "\n" << out.errors;
        }
}

}  // namespace
}  // namespace linalg_test

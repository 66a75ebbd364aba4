// The symmetric and Hermitian eigen kernels called directly, and eigh and
// eighv as builder-made programs run through the embedding interface.
// Eigenvalues are checked against closed forms and against LAPACK's DSYEV
// (QR iteration, a different method from both paths under test; Hermitian
// matrices through their real symmetric embedding); eigenvectors by the residual A V - V Λ and by V^H V = I.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "kernel/linalg/eigen_sym_internal.h"
#include "kernel/linalg/linalg.h"
#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

using cd = std::complex<double>;
using vec = std::vector<double>;

class Eigh : public Programs {};

// The symmetric matrix with a's lower (or upper) triangle.
vec symmetric_from(const vec &a, int64_t n, bool lower) {
    vec s(a.size());
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            const int64_t r = lower ? std::max(i, j) : std::min(i, j), c = lower ? std::min(i, j) : std::max(i, j);
            s[size_t(i * n + j)] = a[size_t(r * n + c)];
        }
    return s;
}

// DSYEV's eigenvalues, ascending.
vec dsyev_values(vec a, int64_t n) {
    vec w(static_cast<size_t>(n));
    EXPECT_EQ(LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'N', 'U', int(n), a.data(), int(n), w.data()), 0);
    return w;
}

// The eigenvalues of the Hermitian h = A + iB, ascending, as DSYEV's of the
// real symmetric [[A, -B], [B, A]], which has each of them twice. (ZHEEV
// itself faulted now and then in OpenBLAS's complex matrix-vector kernel
// under the address sanitizer, reading past a page it does not own.)
vec hermitian_values(const std::vector<cd> &h, int64_t n) {
    const int64_t m = 2 * n;
    vec s(size_t(m * m));
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            const cd v = h[size_t(i * n + j)];
            s[size_t(i * m + j)] = v.real();
            s[size_t((i + n) * m + j + n)] = v.real();
            s[size_t(i * m + j + n)] = -v.imag();
            s[size_t((i + n) * m + j)] = v.imag();
        }
    const vec both = dsyev_values(s, m);
    vec w(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k)
        w[size_t(k)] = both[size_t(2 * k)];
    return w;
}

// max |A V - V Λ| and max |V^T V - I| for a real symmetric A.
void check_vectors(const vec &a, const vec &v, const vec &lambda, int64_t n, double *residual, double *orth) {
    *residual = 0.0;
    *orth = 0.0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            double av = 0.0, vtv = 0.0;
            for (int64_t k = 0; k < n; ++k) {
                av += a[size_t(i * n + k)] * v[size_t(k * n + j)];
                vtv += v[size_t(k * n + i)] * v[size_t(k * n + j)];
            }
            *residual = std::max(*residual, std::fabs(av - v[size_t(i * n + j)] * lambda[size_t(j)]));
            *orth = std::max(*orth, std::fabs(vtv - (i == j ? 1.0 : 0.0)));
        }
}

// ---- Kernels -----------------------------------------------------------------

TEST(EighKernels, OrderOne) {
    double a[1] = {4.0}, d[1], e[1], e2[1], z[1], tau[2];
    symmetric_tridiag(1, 1, a, d, e, e2);
    EXPECT_EQ(d[0], 4.0);
    EXPECT_EQ(e[0], 0.0);
    EXPECT_EQ(e2[0], 0.0);
    symmetric_tridiag_vectors(1, 1, a, d, e, z);
    EXPECT_EQ(z[0], 1.0);
    double ar[1] = {2.0}, ai[1] = {7.0};
    hermitian_tridiag(1, 1, ar, ai, d, e, e2, tau);
    EXPECT_EQ(d[0], 2.0);
    EXPECT_EQ(tau[0], 1.0);
    EXPECT_EQ(tau[1], 0.0);
    int64_t ierr = 5;
    tridiag_ql_values(1, d, e2, &ierr);
    EXPECT_EQ(ierr, 0);
    ierr = 5;
    tridiag_ql_vectors(1, 1, d, e, z, &ierr);
    EXPECT_EQ(ierr, 0);
}

TEST(EighKernels, TinyEntriesUnderflowTheRationalTolerance) {
    // All entries near 1e-160: c underflows to zero, and only an exactly
    // zero squared subdiagonal element counts as negligible; the values
    // still come out (1 +- 1) 1e-160 to rounding.
    double d[2] = {1e-160, 1e-160}, e2[2] = {0.0, 1e-320};
    int64_t ierr = 7;
    tridiag_ql_values(2, d, e2, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_LE(d[0], d[1]);
}

TEST(EighKernels, RepeatedValuesKeepTheirPlaces) {
    // diag(2, 1, 2): the ordering of TQL2 keeps the lower position on a tie,
    // so the two vectors of 2 stay in their original order.
    double a[9] = {2, 0, 0, 0, 1, 0, 0, 0, 2}, d[3], e[3], z[9];
    int64_t ierr = 1;
    symmetric_tridiag_vectors(3, 3, a, d, e, z);
    tridiag_ql_vectors(3, 3, d, e, z, &ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(vec(d, d + 3), (vec{1, 2, 2}));
    EXPECT_EQ(vec(z, z + 9), (vec{0, 1, 0, 1, 0, 0, 0, 0, 1}));
}

// ---- eigh and eighv: closed forms ----------------------------------------------

TEST_F(Eigh, TwoByTwoThroughBothQlKernels) {
    const Outcome v = go({OPC_intr_eighv, {{M(2, 2, {2, 1, 1, 2})}}, 2});
    ASSERT_EQ(v.error, 0) << v.errors;
    EXPECT_EQ(v.r.rows, 2u);
    EXPECT_EQ(v.r.cols, 1u);
    EXPECT_EQ(v.r.re, (vec{1, 3}));
    // Columns (0.7071067811865475, -0.7071067811865475) and
    // (0.7071067811865475, 0.7071067811865475), row-major.
    EXPECT_EQ(v.s.re, (vec{0.7071067811865475, 0.7071067811865475, -0.7071067811865475, 0.7071067811865475}));
    // The rational QL kernel leaves 1 + 2^-51: 1.0000000000000004.
    const Outcome h = go({OPC_intr_eigh, {{M(2, 2, {2, 1, 1, 2})}}});
    ASSERT_EQ(h.error, 0) << h.errors;
    EXPECT_EQ(bits_of(h.r.re), bits_of({1.0000000000000004, 3.0}));
    EXPECT_EQ(h.r.re[0], 1.0 + 0x1p-51);
}

TEST_F(Eigh, ClosedForms) {
    // Only the lower triangle is read.
    const Outcome l = go({OPC_intr_eigh, {{M(2, 2, {1, 5, 0, 1})}}});
    ASSERT_EQ(l.error, 0) << l.errors;
    EXPECT_EQ(l.r.re, (vec{1, 1}));
    // The second-difference matrix of order 3: 2 - sqrt 2, 2, 2 + sqrt 2.
    const vec want{2 - std::sqrt(2.0), 2, 2 + std::sqrt(2.0)};
    for (int op : {OPC_intr_eigh, OPC_intr_eighv}) {
        const Outcome o = go({op, {{M(3, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2})}}, op == OPC_intr_eigh ? 1 : 2});
        ASSERT_EQ(o.error, 0) << o.errors;
        EXPECT_LT(max_diff(o.r.re, want), 1e-14);
    }
    // A diagonal matrix: sorted values, the identity's columns permuted.
    const Outcome d = go({OPC_intr_eighv, {{M(3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2})}}, 2});
    ASSERT_EQ(d.error, 0) << d.errors;
    EXPECT_EQ(d.r.re, (vec{1, 2, 3}));
    EXPECT_EQ(d.s.re, (vec{0, 0, 1, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(go({OPC_intr_eigh, {{M(3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2})}}}).r.re, (vec{1, 2, 3}));
}

TEST_F(Eigh, ScalarsAndOneByOne) {
    const Outcome h = go({OPC_intr_eigh, {{S(5)}}});
    ASSERT_EQ(h.error, 0) << h.errors;
    EXPECT_EQ(h.r.type, TYPE_MATRIX);
    EXPECT_EQ(h.r.re, vec{5});
    const Outcome v = go({OPC_intr_eighv, {{S(5)}}, 2});
    ASSERT_EQ(v.error, 0) << v.errors;
    EXPECT_EQ(v.r.re, vec{5});
    EXPECT_EQ(v.s.re, vec{1});
    // 3 + 4i: the imaginary part of the diagonal is never read.
    const Outcome c = go({OPC_intr_eighv, {{Z(1, 1, {3}, {4})}}, 2});
    ASSERT_EQ(c.error, 0) << c.errors;
    EXPECT_FALSE(c.r.complex);
    EXPECT_EQ(c.r.re, vec{3});
    EXPECT_TRUE(c.s.complex);
    EXPECT_EQ(c.s.re, vec{1});
    EXPECT_EQ(c.s.im, vec{0});
}

TEST_F(Eigh, HermitianTwoByTwo) {
    // [2 i; -i 2]: eigenvalues 1 and 3, vectors (i, -1)/sqrt 2 and
    // (i, 1)/sqrt 2, each with a real last component.
    const Outcome o = go({OPC_intr_eighv, {{Z(2, 2, {2, 0, 0, 2}, {0, 1, -1, 0})}}, 2});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_FALSE(o.r.complex);
    EXPECT_LT(max_diff(o.r.re, {1, 3}), 1e-15);
    ASSERT_TRUE(o.s.complex);
    const double h = std::sqrt(0.5);
    EXPECT_LT(max_diff(o.s.re, {0, 0, -h, h}), 1e-15);
    EXPECT_LT(max_diff(o.s.im, {h, h, 0, 0}), 1e-15);
    EXPECT_EQ(o.s.im[2], 0.0);
    EXPECT_EQ(o.s.im[3], 0.0);
    const Outcome v = go({OPC_intr_eigh, {{Z(2, 2, {2, 0, 0, 2}, {0, 1, -1, 0})}}});
    ASSERT_EQ(v.error, 0) << v.errors;
    EXPECT_FALSE(v.r.complex);
    EXPECT_LT(max_diff(v.r.re, {1, 3}), 1e-15);
}

TEST_F(Eigh, OwnPathGivesThePlainKernelsBits) {
    // The built-ins run the QL rotations (and the real reductions) on
    // padded transposed blocks; the row-major kernels, the plain
    // transcription, must give the same bits. Real orders up to each own
    // path's largest (eigenvectors to 210: 430 goes to DSYEVR there).
    for (int64_t n : {1, 2, 3, 7, 8, 9, 40, 63, 64, 65, 130, 210, 430}) {
        const vec a = data(n * n, uint32_t(n + 50));
        vec d(static_cast<size_t>(n)), e(static_cast<size_t>(n)), e2(static_cast<size_t>(n)), z(a.size());
        vec work = a;
        int64_t ierr = 1;
        symmetric_tridiag(n, n, work.data(), d.data(), e.data(), e2.data());
        tridiag_ql_values(n, d.data(), e2.data(), &ierr);
        ASSERT_EQ(ierr, 0);
        const Outcome h = go({OPC_intr_eigh, {{M(n, n, a)}}});
        ASSERT_EQ(h.error, 0) << h.errors;
        EXPECT_EQ(bits_of(h.r.re), bits_of(d)) << n;
        if (n <= 210) {
            symmetric_tridiag_vectors(n, n, a.data(), d.data(), e.data(), z.data());
            tridiag_ql_vectors(n, n, d.data(), e.data(), z.data(), &ierr);
            ASSERT_EQ(ierr, 0);
            const Outcome v = go({OPC_intr_eighv, {{M(n, n, a)}}, 2});
            ASSERT_EQ(v.error, 0) << v.errors;
            EXPECT_EQ(bits_of(v.r.re), bits_of(d)) << n;
            EXPECT_EQ(bits_of(v.s.re), bits_of(z)) << n;
        }
        if (n > 130)
            continue;
        // Hermitian: QL on the identity, then the back-transformation.
        const vec im = data(n * n, uint32_t(n + 60));
        vec ar = a, ai = im, tau(2 * static_cast<size_t>(n)), zc(2 * a.size());
        hermitian_tridiag(n, n, ar.data(), ai.data(), d.data(), e.data(), e2.data(), tau.data());
        fill_identity(zc.data(), n);
        tridiag_ql_vectors(n, n, d.data(), e.data(), zc.data(), &ierr);
        ASSERT_EQ(ierr, 0);
        hermitian_tridiag_back_transform(n, n, ar.data(), ai.data(), tau.data(), n, zc.data(), zc.data() + n * n);
        const Outcome c = go({OPC_intr_eighv, {{Z(n, n, a, im)}}, 2});
        ASSERT_EQ(c.error, 0) << c.errors;
        EXPECT_EQ(bits_of(c.r.re), bits_of(d)) << n;
        EXPECT_EQ(bits_of(c.s.re), bits_of(vec(zc.begin(), zc.begin() + n * n))) << n;
        EXPECT_EQ(bits_of(c.s.im), bits_of(vec(zc.begin() + n * n, zc.end()))) << n;
    }
}

TEST_F(Eigh, ArrayPlanesGiveTheMatricesBits) {
    // Each plane of an array through the same kernels and blocks as a
    // matrix of its order: the same bits.
    for (int64_t n : {1, 3, 8, 9, 65}) {
        const vec p0 = data(n * n, uint32_t(n + 40)), p1 = data(n * n, uint32_t(n + 41));
        const vec q0 = data(n * n, uint32_t(n + 42)), q1 = data(n * n, uint32_t(n + 43));
        vec both = p0, both_im = q0;
        both.insert(both.end(), p1.begin(), p1.end());
        both_im.insert(both_im.end(), q1.begin(), q1.end());
        for (bool complex : {false, true}) {
            const Value arg = complex ? Value::array({2, n, n}, both, both_im) : A({2, n, n}, both);
            const Outcome h = go({OPC_intr_eigh, {{arg}}});
            const Outcome v = go({OPC_intr_eighv, {{arg}}, 2});
            ASSERT_EQ(h.error, 0) << h.errors;
            ASSERT_EQ(v.error, 0) << v.errors;
            vec values, vectors, vectors_im;
            for (int q = 0; q < 2; ++q) {
                const vec &re = q == 0 ? p0 : p1, &im = q == 0 ? q0 : q1;
                const Value m = complex ? Z(n, n, re, im) : M(n, n, re);
                const Outcome mh = go({OPC_intr_eigh, {{m}}}), mv = go({OPC_intr_eighv, {{m}}, 2});
                ASSERT_EQ(mh.error, 0) << mh.errors;
                ASSERT_EQ(mv.error, 0) << mv.errors;
                values.insert(values.end(), mh.r.re.begin(), mh.r.re.end());
                vectors.insert(vectors.end(), mv.s.re.begin(), mv.s.re.end());
                vectors_im.insert(vectors_im.end(), mv.s.im.begin(), mv.s.im.end());
            }
            const std::string where = "n " + std::to_string(n) + (complex ? " complex" : " real");
            EXPECT_TRUE(same_bits(h.r.re, values)) << where;
            EXPECT_EQ(v.r.re.size(), values.size()) << where;
            // An array's elements come back as one run: all the real
            // parts, then the imaginary ones.
            vectors.insert(vectors.end(), vectors_im.begin(), vectors_im.end());
            EXPECT_TRUE(same_bits(v.s.re, vectors)) << where;
        }
    }
}

// The row-major a of order n as the columns of a block with leading
// dimension nm (the padding NaN, which no kernel may read), and back.
vec into_columns(const vec &a, int64_t n, int64_t nm) {
    vec t(size_t(nm) * size_t(n), NAN);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            t[size_t(j * nm + i)] = a[size_t(i * n + j)];
    return t;
}

vec from_columns(const vec &t, int64_t n, int64_t nm) {
    vec a(size_t(n) * size_t(n));
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            a[size_t(i * n + j)] = t[size_t(j * nm + i)];
    return a;
}

// A test matrix of order n of the given kind; the kernels read its lower
// triangle.
vec test_matrix(const std::string &kind, int64_t n, uint32_t seed) {
    const size_t un = static_cast<size_t>(n);
    vec a = data(n * n, seed);
    auto at = [&](int64_t i, int64_t j) -> double & { return a[size_t(i) * un + size_t(j)]; };
    if (kind == "special") {
        // NaN, infinities, the smallest denormal and a negative zero, here
        // and there.
        const double specials[] = {INF, -INF, 4.9e-324, -0.0, NAN};
        for (size_t i = 0; i < a.size(); i += 41)
            a[i] = specials[(i / 41) % std::size(specials)];
    } else if (kind == "signed_zeros") {
        // Half the elements zeros of both signs, the rest small integers.
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = i % 3 == 0 ? -0.0 : i % 3 == 1 ? 0.0 : double(int64_t(a[i] * 7.0) % 3);
    } else if (kind == "denormal") {
        for (double &v : a)
            v *= 1e-305;
    } else if (kind == "zero_row") {
        // A zero row and column: the reductions' zero-scale branch in the
        // middle of the run, after a reduced row.
        for (int64_t j = 0; j < n; ++j)
            at(n / 2, j) = at(j, n / 2) = 0.0;
    } else if (kind == "ties") {
        for (double &v : a)
            v = double(int64_t(v * 5.0) % 2);
    } else if (kind == "diagonal") {
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j)
                if (i != j)
                    at(i, j) = 0.0;
    } else if (kind == "tridiagonal") {
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j)
                if (i - j > 1 || j - i > 1)
                    at(i, j) = 0.0;
    } else if (kind == "repeated") {
        // The identity plus a matrix of ones: 1 n-1 times, and n + 1.
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j)
                at(i, j) = i == j ? 2.0 : 1.0;
    } else if (kind == "graded") {
        // Magnitudes from 1 down to about 1e-300 across the matrix.
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j)
                at(i, j) *= std::pow(10.0, -150.0 * double(i + j) / double(n));
    }
    return a;
}

// The cases of the bitwise comparisons: every kind across every vector
// width's blocks at the widest width, two kinds at the narrower widths,
// and two at the own paths' largest orders.
struct bits_case {
    const char *kind;
    int64_t n;
    int lanes;
};

std::vector<bits_case> bits_cases(const std::vector<const char *> &kinds, const std::vector<const char *> &narrow,
                                  const std::vector<int64_t> &large) {
    const int64_t orders[] = {1, 2, 3, 7, 8, 9, 63, 64, 65, 130};
    std::vector<bits_case> cases;
    for (const char *kind : kinds)
        for (int64_t n : orders)
            cases.push_back({kind, n, 8});
    for (const char *kind : narrow)
        for (int lanes : {2, 4})
            for (int64_t n : orders)
                cases.push_back({kind, n, lanes});
    for (const char *kind : narrow)
        for (int64_t n : large)
            cases.push_back({kind, n, 8});
    return cases;
}

TEST(EighKernels, TransposedFormsGiveThePlainKernelsBits) {
    // The transposed kernels take the reductions' sums side by side in
    // transposed blocks, each row's column updates during the next row's
    // sums, and the rotations as column steps; the row-major kernels are the
    // plain loops. Structured matrices and special values.
    const auto cases = bits_cases({"random", "special", "signed_zeros", "denormal", "zero_row", "ties", "diagonal",
                                   "tridiagonal", "repeated", "graded"},
                                  {"random", "zero_row"}, {210, 257, 430});
    for (const bits_case &bc : cases) {
        const int64_t n = bc.n;
        const vec a = test_matrix(bc.kind, n, uint32_t(n + 70));
        const std::string where =
            std::string(bc.kind) + " n " + std::to_string(n) + " lanes " + std::to_string(bc.lanes);
        const size_t un = static_cast<size_t>(n);
        // Leading dimensions: the order, an odd padding, and the drivers'
        // whole vectors.
        const int64_t nm = bc.lanes == 2 ? n : bc.lanes == 4 ? n + 3 : (n + 7) / 8 * 8;
        // Values: the reduction without vectors.
        vec plain = a, tr = into_columns(a, n, nm), work(un, -1.0);
        vec d1(un), e1(un), f1(un), d2(un), e2(un), f2(un);
        symmetric_tridiag(n, n, plain.data(), d1.data(), e1.data(), f1.data());
        symmetric_tridiag_transposed(nm, n, tr.data(), d2.data(), e2.data(), f2.data(), work.data(), bc.lanes);
        EXPECT_TRUE(same_bits(d2, d1)) << where;
        EXPECT_TRUE(same_bits(e2, e1)) << where;
        EXPECT_TRUE(same_bits(f2, f1)) << where;
        EXPECT_TRUE(same_bits(from_columns(tr, n, nm), plain)) << where;
        // Vectors, up to the own path's largest order: the reduction with
        // them, then the QL rotations.
        if (n > 210)
            continue;
        vec z1(a.size()), z2(size_t(nm) * un);
        int64_t ierr1 = -5, ierr2 = -6;
        symmetric_tridiag_vectors(n, n, a.data(), d1.data(), e1.data(), z1.data());
        symmetric_tridiag_vectors_transposed(nm, n, into_columns(a, n, nm).data(), d2.data(), e2.data(), z2.data(),
                                             work.data(), bc.lanes);
        EXPECT_TRUE(same_bits(d2, d1)) << where;
        EXPECT_TRUE(same_bits(e2, e1)) << where;
        EXPECT_TRUE(same_bits(from_columns(z2, n, nm), z1)) << where;
        tridiag_ql_vectors(n, n, d1.data(), e1.data(), z1.data(), &ierr1);
        tridiag_ql_vectors_transposed(nm, n, d2.data(), e2.data(), z2.data(), &ierr2, bc.lanes);
        EXPECT_EQ(ierr2, ierr1) << where;
        EXPECT_TRUE(same_bits(d2, d1)) << where;
        EXPECT_TRUE(same_bits(from_columns(z2, n, nm), z1)) << where;
    }
}

// The back-transformation of the Hermitian reduction as its plain loops.
void plain_back_transform(int64_t nm, int64_t n, const double *ar_, const double *ai_, const double *tau_, int64_t m,
                          double *zr_, double *zi_) {
    auto ar = [&](int64_t i, int64_t j) { return ar_[(i - 1) * nm + (j - 1)]; };
    auto ai = [&](int64_t i, int64_t j) { return ai_[(i - 1) * nm + (j - 1)]; };
    auto zr = [&](int64_t i, int64_t j) -> double & { return zr_[(i - 1) * nm + (j - 1)]; };
    auto zi = [&](int64_t i, int64_t j) -> double & { return zi_[(i - 1) * nm + (j - 1)]; };
    auto tau = [&](int r, int64_t k) { return tau_[2 * (k - 1) + (r - 1)]; };
    for (int64_t k = 1; k <= n; ++k)
        for (int64_t j = 1; j <= m; ++j) {
            zi(k, j) = -zr(k, j) * tau(2, k);
            zr(k, j) = zr(k, j) * tau(1, k);
        }
    for (int64_t i = 2; i <= n; ++i) {
        const int64_t l = i - 1;
        const double h = ai(i, i);
        if (h == 0.0)
            continue;
        for (int64_t j = 1; j <= m; ++j) {
            double s = 0.0, si = 0.0;
            for (int64_t k = 1; k <= l; ++k) {
                s = s + ar(i, k) * zr(k, j) - ai(i, k) * zi(k, j);
                si = si + ar(i, k) * zi(k, j) + ai(i, k) * zr(k, j);
            }
            s = (s / h) / h;
            si = (si / h) / h;
            for (int64_t k = 1; k <= l; ++k) {
                zr(k, j) = zr(k, j) - s * ar(i, k) - si * ai(i, k);
                zi(k, j) = zi(k, j) - si * ar(i, k) + s * ai(i, k);
            }
        }
    }
}

TEST(EighKernels, BackTransformGivesThePlainLoopsBits) {
    // Column counts across every block of the vector form (m below n too),
    // a zero scale h (its step skipped), special values.
    for (int64_t n : {1, 2, 3, 7, 8, 9, 33, 63, 64, 65, 130})
        for (int64_t m : {n, std::max<int64_t>(1, n / 3)})
            for (bool special : {false, true}) {
                vec a = data(n * n, uint32_t(n + 90)), im = data(n * n, uint32_t(n + 91));
                vec tau = data(2 * n, uint32_t(n + 92)), z = data(n * n, uint32_t(n + 93));
                if (n > 3)
                    im[size_t(2 * n + 2)] = 0.0;  // h of step 3
                if (special)
                    for (size_t i = 0; i < z.size(); i += 29)
                        z[i] = (i / 29) % 3 == 0 ? INF : (i / 29) % 3 == 1 ? 4.9e-324 : -0.0;
                vec zr1 = z, zi1(z.size()), zr2 = z, zi2(z.size());
                plain_back_transform(n, n, a.data(), im.data(), tau.data(), m, zr1.data(), zi1.data());
                hermitian_tridiag_back_transform(n, n, a.data(), im.data(), tau.data(), m, zr2.data(), zi2.data());
                const std::string where = "n " + std::to_string(n) + " m " + std::to_string(m);
                EXPECT_TRUE(same_bits(zr2, zr1)) << where;
                EXPECT_TRUE(same_bits(zi2, zi1)) << where;
            }
}

// The Hermitian reduction as its plain loops.
void plain_hermitian_tridiag(int64_t nm, int64_t n, double *ar_, double *ai_, double *d_, double *e_, double *e2_,
                       double *tau_) {
    auto ar = [&](int64_t i, int64_t j) -> double & { return ar_[(i - 1) * nm + (j - 1)]; };
    auto ai = [&](int64_t i, int64_t j) -> double & { return ai_[(i - 1) * nm + (j - 1)]; };
    auto d = [&](int64_t i) -> double & { return d_[i - 1]; };
    auto e = [&](int64_t i) -> double & { return e_[i - 1]; };
    auto e2 = [&](int64_t i) -> double & { return e2_[i - 1]; };
    auto tau = [&](int r, int64_t k) -> double & { return tau_[2 * (k - 1) + (r - 1)]; };
    tau(1, n) = 1.0;
    tau(2, n) = 0.0;
    // The reduction reads the imaginary parts of the diagonal of the rows
    // still to come; a Hermitian matrix's are zero, so the input's are
    // replaced by zeros and never read.
    for (int64_t i = 1; i <= n; ++i) {
        d(i) = ar(i, i);
        ai(i, i) = 0.0;
    }
    for (int64_t i = n; i >= 1; --i) {
        const int64_t l = i - 1;
        double h = 0.0, scale = 0.0;
        if (l >= 1) {
            for (int64_t k = 1; k <= l; ++k)
                scale = scale + std::fabs(ar(i, k)) + std::fabs(ai(i, k));
            if (scale == 0.0) {
                tau(1, l) = 1.0;
                tau(2, l) = 0.0;
            }
        }
        if (l < 1 || scale == 0.0) {
            e(i) = 0.0;
            e2(i) = 0.0;
        } else {
            for (int64_t k = 1; k <= l; ++k) {
                ar(i, k) = ar(i, k) / scale;
                ai(i, k) = ai(i, k) / scale;
                h = h + ar(i, k) * ar(i, k) + ai(i, k) * ai(i, k);
            }
            e2(i) = scale * scale * h;
            double g = std::sqrt(h);
            e(i) = scale * g;
            double f = std::sqrt(ai(i, l) * ai(i, l) + ar(i, l) * ar(i, l));
            double si;
            bool reduce = true;
            if (f != 0.0) {
                tau(1, l) = (ai(i, l) * tau(2, i) - ar(i, l) * tau(1, i)) / f;
                si = (ar(i, l) * tau(2, i) + ai(i, l) * tau(1, i)) / f;
                h = h + f * g;
                g = 1.0 + g / f;
                ar(i, l) = g * ar(i, l);
                ai(i, l) = g * ai(i, l);
                reduce = l != 1;
            } else {
                tau(1, l) = -tau(1, i);
                si = tau(2, i);
                ar(i, l) = g;
            }
            if (reduce) {
                f = 0.0;
                for (int64_t j = 1; j <= l; ++j) {
                    g = 0.0;
                    double gi = 0.0;
                    for (int64_t k = 1; k <= j; ++k) {
                        g = g + ar(j, k) * ar(i, k) + ai(j, k) * ai(i, k);
                        gi = gi - ar(j, k) * ai(i, k) + ai(j, k) * ar(i, k);
                    }
                    for (int64_t k = j + 1; k <= l; ++k) {
                        g = g + ar(k, j) * ar(i, k) - ai(k, j) * ai(i, k);
                        gi = gi - ar(k, j) * ai(i, k) - ai(k, j) * ar(i, k);
                    }
                    e(j) = g / h;
                    tau(2, j) = gi / h;
                    f = f + e(j) * ar(i, j) - tau(2, j) * ai(i, j);
                }
                const double hh = f / (h + h);
                for (int64_t j = 1; j <= l; ++j) {
                    f = ar(i, j);
                    g = e(j) - hh * f;
                    e(j) = g;
                    const double fi = -ai(i, j);
                    const double gi = tau(2, j) - hh * fi;
                    tau(2, j) = -gi;
                    for (int64_t k = 1; k <= j; ++k) {
                        ar(j, k) = ar(j, k) - f * e(k) - g * ar(i, k) + fi * tau(2, k) + gi * ai(i, k);
                        ai(j, k) = ai(j, k) - f * tau(2, k) - g * ai(i, k) - fi * e(k) - gi * ar(i, k);
                    }
                }
            }
            for (int64_t k = 1; k <= l; ++k) {
                ar(i, k) = scale * ar(i, k);
                ai(i, k) = scale * ai(i, k);
            }
            tau(2, l) = -si;
        }
        const double hh = d(i);
        d(i) = ar(i, i);
        ar(i, i) = hh;
        ai(i, i) = scale * std::sqrt(h);
    }
}

TEST(EighKernels, HermitianReductionGivesThePlainLoopsBits) {
    // The sums go side by side on transposed blocks of W rows; the kernel
    // runs on rows padded to a leading dimension nm. Special values,
    // denormals, signed zeros and a zero last row.
    const auto cases = bits_cases({"random", "special", "zero_row", "denormal", "signed_zeros"},
                                  {"random", "special"}, {210, 257});
    for (const bits_case &bc : cases) {
        const int64_t n = bc.n;
        const std::string kind = bc.kind;
        vec a = data(n * n, uint32_t(n + 80)), im = data(n * n, uint32_t(n + 81));
        if (kind == "special")
            for (size_t i = 0; i < a.size(); i += 31)
                a[i] = (i / 31) % 4 == 0 ? INF : (i / 31) % 4 == 1 ? 4.9e-324 : (i / 31) % 4 == 2 ? -0.0 : NAN;
        if (kind == "zero_row")
            for (int64_t k = 0; k < n; ++k)
                a[size_t((n - 1) * n + k)] = im[size_t((n - 1) * n + k)] = 0.0;
        if (kind == "denormal")
            for (size_t i = 0; i < a.size(); ++i) {
                a[i] *= 1e-305;
                im[i] *= 1e-305;
            }
        if (kind == "signed_zeros")
            for (size_t i = 0; i < a.size(); ++i) {
                a[i] = i % 3 == 0 ? -0.0 : double(int64_t(a[i] * 3.0) % 2);
                im[i] = i % 2 == 0 ? -0.0 : 0.0;
            }
        const int64_t nm = bc.lanes == 8 ? (n + 7) / 8 * 8 : n + (bc.lanes == 4 ? 1 : 0);
        const size_t un = static_cast<size_t>(n);
        vec ar1 = a, ai1 = im, ar2(size_t(nm) * un, NAN), ai2(size_t(nm) * un, NAN);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) {
                ar2[size_t(i * nm + j)] = a[size_t(i * n + j)];
                ai2[size_t(i * nm + j)] = im[size_t(i * n + j)];
            }
        vec d1(un), e1(un), f1(un), t1(2 * un), d2(un), e2(un), f2(un), t2(2 * un);
        plain_hermitian_tridiag(n, n, ar1.data(), ai1.data(), d1.data(), e1.data(), f1.data(), t1.data());
        hermitian_tridiag_lanes(nm, n, ar2.data(), ai2.data(), d2.data(), e2.data(), f2.data(), t2.data(), bc.lanes);
        vec ar3(a.size()), ai3(a.size());
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) {
                ar3[size_t(i * n + j)] = ar2[size_t(i * nm + j)];
                ai3[size_t(i * n + j)] = ai2[size_t(i * nm + j)];
            }
        const std::string where = kind + " n " + std::to_string(n) + " lanes " + std::to_string(bc.lanes);
        EXPECT_TRUE(same_bits(ar3, ar1)) << where;
        EXPECT_TRUE(same_bits(ai3, ai1)) << where;
        EXPECT_TRUE(same_bits(d2, d1)) << where;
        EXPECT_TRUE(same_bits(e2, e1)) << where;
        EXPECT_TRUE(same_bits(f2, f1)) << where;
        EXPECT_TRUE(same_bits(t2, t1)) << where;
    }
}

// ---- Both paths on large matrices ---------------------------------------------

TEST_F(Eigh, RealPathsReadTheirOwnTriangle) {
    // The own kernels read the lower triangle (eigh up to 430, eighv up to
    // 210), DSYEVR the upper one.
    struct Case {
        int opcode;
        int64_t n;
        bool lower;
    } cases[] = {{OPC_intr_eigh, 430, true},
                 {OPC_intr_eigh, 431, false},
                 {OPC_intr_eighv, 210, true},
                 {OPC_intr_eighv, 211, false}};
    for (const Case &c : cases) {
        const int64_t n = c.n;
        vec a = data(n * n, uint32_t(n));
        for (double &x : a)
            x = std::fmod(x, 1.0);
        const vec sym = symmetric_from(a, n, c.lower);
        const vec want = dsyev_values(sym, n);
        const double norm = max_abs(want);
        const bool vectors = c.opcode == OPC_intr_eighv;
        const Outcome o = go({c.opcode, {{M(n, n, a)}}, vectors ? 2 : 1});
        ASSERT_EQ(o.error, 0) << o.errors;
        ASSERT_EQ(o.r.rows, uint64_t(n));
        ASSERT_EQ(o.r.cols, 1u);
        for (size_t i = 1; i < o.r.re.size(); ++i)
            EXPECT_LE(o.r.re[i - 1], o.r.re[i]) << n;
        EXPECT_LT(max_diff(o.r.re, want), 1e-12 * norm) << n;
        if (vectors) {
            double residual, orth;
            check_vectors(sym, o.s.re, o.r.re, n, &residual, &orth);
            EXPECT_LE(residual, 1e-12 * norm) << n;
            EXPECT_LE(orth, 1e-12) << n;
        }
    }
}

TEST_F(Eigh, ComplexAlwaysOnTheOwnPath) {
    const int64_t n = 300;
    vec re = data(n * n, 21), im = data(n * n, 22);
    for (size_t k = 0; k < re.size(); ++k) {
        re[k] = std::fmod(re[k], 1.0);
        im[k] = std::fmod(im[k], 1.0);
    }
    // The Hermitian matrix of the lower triangle and the real diagonal.
    std::vector<cd> h(size_t(n * n));
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            const size_t lo = size_t(std::max(i, j) * n + std::min(i, j));
            const cd v = i == j ? cd(re[lo], 0.0) : cd(re[lo], im[lo]);
            h[size_t(i * n + j)] = i >= j ? v : std::conj(v);
        }
    const vec want = hermitian_values(h, n);
    const double norm = max_abs(want);
    const Outcome o = go({OPC_intr_eighv, {{Z(n, n, re, im)}}, 2});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_FALSE(o.r.complex);
    EXPECT_LT(max_diff(o.r.re, want), 1e-12 * norm);
    ASSERT_TRUE(o.s.complex);
    double residual = 0.0, orth = 0.0;
    auto vz = [&](int64_t i, int64_t j) { return cd(o.s.re[size_t(i * n + j)], o.s.im[size_t(i * n + j)]); };
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            cd av = 0.0, vhv = 0.0;
            for (int64_t k = 0; k < n; ++k) {
                av += h[size_t(i * n + k)] * vz(k, j);
                vhv += std::conj(vz(k, i)) * vz(k, j);
            }
            residual = std::max(residual, std::abs(av - vz(i, j) * o.r.re[size_t(j)]));
            orth = std::max(orth, std::abs(vhv - (i == j ? 1.0 : 0.0)));
        }
    EXPECT_LE(residual, 1e-12 * norm);
    EXPECT_LE(orth, 1e-12);
    for (int64_t j = 0; j < n; ++j)
        EXPECT_EQ(o.s.im[size_t((n - 1) * n + j)], 0.0) << j;
    const Outcome v = go({OPC_intr_eigh, {{Z(n, n, re, im)}}});
    ASSERT_EQ(v.error, 0) << v.errors;
    EXPECT_LT(max_diff(v.r.re, want), 1e-12 * norm);
}

TEST_F(Eigh, BorrowedArgumentIsLeftAlone) {
    for (int op : {OPC_intr_eigh, OPC_intr_eighv}) {
        const vec a{4, 1, 2, 1, 3, 0, 2, 0, 5};
        const Outcome o = go({op, {{M(3, 3, a)}}, op == OPC_intr_eigh ? 1 : 2});
        ASSERT_EQ(o.error, 0) << o.errors;
        EXPECT_EQ(read("v0").re, a);
    }
    const Outcome c = go({OPC_intr_eighv, {{Z(2, 2, {2, 0, 0, 2}, {0, 1, -1, 0})}}, 2});
    ASSERT_EQ(c.error, 0) << c.errors;
    EXPECT_EQ(read("v0").im, (vec{0, 1, -1, 0}));
}

// ---- NaNs, traps and arrays ----------------------------------------------------

TEST_F(Eigh, NaNsEndTheRunOrBecomeTheTrapValue) {
    const double nan = std::nan("");
    for (int op : {OPC_intr_eigh, OPC_intr_eighv}) {
        const int results = op == OPC_intr_eigh ? 1 : 2;
        EXPECT_EQ(go({op, {{M(2, 2, {nan, 1, 1, 2})}}, results}).error, ERR_ARG_NAN) << op;
        const Outcome t = go({op, {{M(2, 2, {nan, 1, 1, 2})}}, results, 1});
        ASSERT_EQ(t.error, 0) << t.errors;
        ASSERT_EQ(t.r.re.size(), 2u);
        EXPECT_EQ(double_to_bits(t.r.re[0]), error_value_bits(uint32_t(-1))) << op;
    }
    // Complex, trapped: the vectors' imaginary half is zero.
    const Outcome z = go({OPC_intr_eighv, {{Z(2, 2, {nan, 1, 1, 2}, {0, 0, 0, 0})}}, 2, 1});
    ASSERT_EQ(z.error, 0) << z.errors;
    EXPECT_EQ(double_to_bits(z.r.re[0]), error_value_bits(uint32_t(-1)));
    EXPECT_EQ(z.s.im, (vec{0, 0, 0, 0}));
    // An isolated NaN on the diagonal: the rational kernel fails, TQL2's
    // final sort leaves (3, 1, NaN).
    const vec diag{1, 0, 0, 0, nan, 0, 0, 0, 3};
    EXPECT_EQ(go({OPC_intr_eigh, {{M(3, 3, diag)}}}).error, ERR_ARG_NAN);
    const Outcome v = go({OPC_intr_eighv, {{M(3, 3, diag)}}, 2});
    ASSERT_EQ(v.error, 0) << v.errors;
    EXPECT_EQ(v.r.re[0], 3.0);
    EXPECT_EQ(v.r.re[1], 1.0);
    EXPECT_TRUE(std::isnan(v.r.re[2]));
}

TEST_F(Eigh, ArraysPlaneByPlane) {
    // Planes diag(3, 1, 2) and [2 -1 0; -1 2 -1; 0 -1 2].
    const vec planes{3, 0, 0, 0, 1, 0, 0, 0, 2, 2, -1, 0, -1, 2, -1, 0, -1, 2};
    const vec want{1, 2, 3, 2 - std::sqrt(2.0), 2, 2 + std::sqrt(2.0)};
    const Outcome h = go({OPC_intr_eigh, {{A({2, 3, 3}, planes)}}});
    ASSERT_EQ(h.error, 0) << h.errors;
    EXPECT_EQ(h.r.dims, (vec{2, 3, 1}));
    EXPECT_LT(max_diff(h.r.re, want), 1e-14);
    const Outcome v = go({OPC_intr_eighv, {{A({2, 3, 3}, planes)}}, 2});
    ASSERT_EQ(v.error, 0) << v.errors;
    EXPECT_EQ(v.r.dims, (vec{2, 3, 1}));
    EXPECT_EQ(v.s.dims, (vec{2, 3, 3}));
    EXPECT_LT(max_diff(v.r.re, want), 1e-14);
    const vec p1(v.s.re.begin() + 9, v.s.re.end());
    double residual, orth;
    check_vectors(vec(planes.begin() + 9, planes.end()), p1, vec(want.begin() + 3, want.end()), 3, &residual, &orth);
    EXPECT_LT(residual, 1e-14);
    EXPECT_LT(orth, 1e-14);
    // A one-element 1-D array is a 1 x 1 matrix.
    const Outcome one = go({OPC_intr_eigh, {{A({1}, {7})}}});
    ASSERT_EQ(one.error, 0) << one.errors;
    EXPECT_EQ(one.r.dims, vec{1});
    EXPECT_EQ(one.r.re, vec{7});
    // Complex planes [2 i; -i 2] and diag(5, 4).
    const Outcome c = go({OPC_intr_eighv,
                          {{Value::array({2, 2, 2}, {2, 0, 0, 2, 5, 0, 0, 4}, {0, 1, -1, 0, 0, 0, 0, 0})}},
                          2});
    ASSERT_EQ(c.error, 0) << c.errors;
    EXPECT_LT(max_diff(c.r.re, {1, 3, 4, 5}), 1e-15);
    EXPECT_TRUE(c.s.complex);
    // Under trap a failing plane carries the code, the others their values.
    const double nan = std::nan("");
    const Outcome t = go({OPC_intr_eigh, {{A({2, 2, 2}, {2, 0, 0, 3, nan, 1, 1, 2})}}, 1, 1});
    ASSERT_EQ(t.error, 0) << t.errors;
    EXPECT_EQ(t.r.re[0], 2.0);
    EXPECT_EQ(t.r.re[1], 3.0);
    EXPECT_EQ(double_to_bits(t.r.re[2]), error_value_bits(uint32_t(-1)));
}

TEST_F(Eigh, ErrorsInOrder) {
    const std::vector<ErrorCase> cases = {
        {"no argument", {}, ERR_BAD_EXPRESSION},
        {"string", {{Str("abc")}}, ERR_TYPE_OR_MISSING_ARGS},
        {"not square", {{M(2, 3, {1, 2, 3, 4, 5, 6})}}, ERR_NOT_SQUARE},
        {"1-D of 2", {{A({2}, {1, 2})}}, ERR_ONE_DIM_ELEMENTS},
        {"2-D of 2 x 3", {{A({2, 3}, {1, 2, 3, 4, 5, 6})}}, ERR_DIMS_NOT_SAME},
        {"planes 3 x 4", {{A({2, 3, 4}, vec(24, 1.0))}}, ERR_TRAILING_DIMS},
        {"NaN", {{M(2, 2, {std::nan(""), 1, 1, 2})}}, ERR_ARG_NAN},
    };
    expect_errors({OPC_intr_eigh, OPC_intr_eighv}, cases);
}

TEST_F(Eigh, EighvNeedsASlotForTheVectors) {
    reconfigure("maxlocals = 1\n");
    for (bool lapack : {false, true}) {
        const int64_t n = lapack ? 211 : 3;
        EXPECT_EQ(error_without_room(OPC_intr_eighv, M(n, n, data(n * n, 3))), ERR_EXEC_STACK_DEEP) << n;
    }
}

}  // namespace
}  // namespace linalg_test

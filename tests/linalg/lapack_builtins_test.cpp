// The LAPACK-driven built-ins as builder-made programs run through the
// embedding interface: lapgschur, lapgeigh and lapgeighv, lapgeig and
// lapgeigv, the expert drivers lapeighb, lapeighi, lapeighvb and lapeighvi,
// and lapsvdcusv. Results are checked by the identities that define them,
// formed here (A = Q S Z', A v beta = B v alpha, x = u s v', ...), and
// against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "kernel/base/base.h"
#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

using cd = std::complex<double>;
using vec = std::vector<double>;
using cmat = std::vector<cd>;

// Adds nothing to Programs beyond a name for this suite. Each spec handed to go() lists an opcode,
// its operands and, where more than one result is wanted, their number; the tests then read the
// results in order from o.r, o.s, o.t and o.q. Mixing up these four letters is the easiest mistake
// to make here, since they do not match the matrix names S, T, Q and Z.
class LapackBuiltins : public Programs {};

// A result (or operand) as complex elements, imaginary parts 0 when real.
cmat elements(const Result &r) {
    // r.im is indexed only when the complex flag is set, so a real result may leave it empty.
    cmat z(r.re.size());
    for (size_t i = 0; i < z.size(); ++i)
        z[i] = cd(r.re[i], r.complex ? r.im[i] : 0.0);
    return z;
}
// An empty im means a real matrix; otherwise im needs at least as many elements as re, because the
// loop runs over re's size without checking.
cmat elements(const vec &re, const vec &im = {}) {
    cmat z(re.size());
    for (size_t i = 0; i < z.size(); ++i)
        z[i] = cd(re[i], im.empty() ? 0.0 : im[i]);
    return z;
}

// Row-major products; `how` says what is done to b first: 'N' nothing,
// 'T' transposed, 'H' conjugate-transposed (b then cols x rows as given).
cmat product(const cmat &a, const cmat &b, int64_t m, int64_t k, int64_t n, char how = 'N') {
    // c is m x n and a is m x k. b is k x n under 'N' but n x k under 'T' and 'H', so callers pass
    // b as it is stored and no transposed copy is formed.
    cmat c(size_t(m * n));
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) {
            cd s = 0.0;
            for (int64_t l = 0; l < k; ++l) {
                // The stride of b changes with its layout. With k = 3 and n = 2, the factor for l
                // = 1, j = 1 is b[1 * 2 + 1] = b[3] under 'N', but b[1 * 3 + 1] = b[4] when b is
                // given transposed.
                const cd bv = how == 'N' ? b[size_t(l * n + j)] : b[size_t(j * k + l)];
                // Only 'H' conjugates. 'T' has to stay separate for complex data, because the
                // factors of lapsvdcusv multiply back with the plain transpose.
                s += a[size_t(i * k + l)] * (how == 'H' ? std::conj(bv) : bv);
            }
            c[size_t(i * n + j)] = s;
        }
    return c;
}

// Gives the tolerances below their scale, so that a bound such as 1e-13 * frobenius(a) is relative
// to the size of the operand. std::norm is the squared magnitude, so 3 + 4i adds 25 to the sum and
// the one root is taken at the end.
double frobenius(const cmat &a) {
    double s = 0.0;
    for (const cd &z : a)
        s += std::norm(z);
    return std::sqrt(s);
}

// Matrices with different element counts start at INF, which fails every upper bound the tests
// set, while the loop stops at the shorter one and so stays within both. Only the counts are
// compared: a 2 x 3 and a 3 x 2 matrix pass as equal in size.
double largest_difference(const cmat &a, const cmat &b) {
    double m = a.size() == b.size() ? 0.0 : INF;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// The conjugate transpose of a rows x cols matrix.
cmat adjoint(const cmat &a, int64_t rows, int64_t cols) {
    // The result is cols x rows, hence the stride of rows on the left. For a 2 x 3 input, element
    // (0, 2) at index 2 moves to (2, 0) at index 2 * 2 + 0 = 4.
    cmat h(a.size());
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j)
            h[size_t(j * rows + i)] = std::conj(a[size_t(i * cols + j)]);
    return h;
}

// The largest departure of q^H q from I (q rows x cols).
double unitary_departure(const cmat &q, int64_t rows, int64_t cols) {
    // Entry (a, b) of q^H q is the conjugated column a times column b. The product is cols x cols,
    // so for a tall q, such as a 3 x 2 u, this tests orthonormal columns and says nothing about q
    // q^H.
    double m = 0.0;
    for (int64_t a = 0; a < cols; ++a)
        for (int64_t b = 0; b < cols; ++b) {
            cd s = 0.0;
            for (int64_t i = 0; i < rows; ++i)
                s += std::conj(q[size_t(i * cols + a)]) * q[size_t(i * cols + b)];
            m = std::max(m, std::abs(s - (a == b ? 1.0 : 0.0)));
        }
    return m;
}

// The imaginary part is drawn with seed + 100. Tests that rebuild the same matrix for their
// reference products rely on that offset, so a change here must be made there too.
Value operand(int64_t n, uint32_t seed, bool complex) {
    return complex ? Z(n, n, data(n * n, seed), data(n * n, seed + 100)) : M(n, n, data(n * n, seed));
}

// ---- lapgschur ------------------------------------------------------------------

// Both operands given back by Q S Z^H and Q T Z^H, Q and Z unitary, T upper
// triangular, S upper triangular (complex) or quasi-triangular (real).
void expect_schur_pair(const Outcome &o, const cmat &a, const cmat &b, int64_t n, bool complex) {
    // All four results must be n x n and share one type: a single complex operand makes every one
    // of them complex, even the factor that belongs to a real B.
    for (const Result *r : {&o.r, &o.s, &o.t, &o.q}) {
        EXPECT_EQ(r->rows, uint64_t(n));
        EXPECT_EQ(r->cols, uint64_t(n));
        EXPECT_EQ(r->complex, complex);
    }
    // From here on the local names follow the mathematics: S comes from o.r, T from o.s, Q from
    // o.t and Z from o.q.
    const cmat s = elements(o.r), t = elements(o.s), q = elements(o.t), z = elements(o.q);
    // The inner product forms Q S, and the outer one multiplies by Z^H through 'H'. Comparing the
    // rebuilt operand leaves the factors free to differ in sign or phase, which no fixed expected
    // values would allow.
    EXPECT_LT(largest_difference(product(product(q, s, n, n, n), z, n, n, n, 'H'), a), 1e-13 * frobenius(a));
    EXPECT_LT(largest_difference(product(product(q, t, n, n, n), z, n, n, n, 'H'), b), 1e-13 * frobenius(b));
    EXPECT_LT(unitary_departure(q, n, n), 1e-13);
    EXPECT_LT(unitary_departure(z, n, n), 1e-13);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < i; ++j) {
            // The comparison is exact on purpose: entries below the diagonal must be stored as
            // zeros, not as rounding residue.
            EXPECT_EQ(t[size_t(i * n + j)], 0.0) << i << " " << j;
            // A real S may keep its first subdiagonal, where a 2 x 2 block stands for a complex
            // conjugate pair. In row 3, columns 0 and 1 must be zero and column 2 is skipped; a
            // complex S has no such exception.
            if (complex || j < i - 1) {
                EXPECT_EQ(s[size_t(i * n + j)], 0.0) << i << " " << j;
            }
        }
    // No two 2 x 2 blocks overlap.
    for (int64_t i = 2; i < n; ++i)
        EXPECT_TRUE(s[size_t(i * n + i - 1)] == 0.0 || s[size_t((i - 1) * n + i - 2)] == 0.0) << i;
}

TEST_F(LapackBuiltins, GeneralisedSchurForms) {
    const int64_t n = 5;
    for (uint32_t seed : {1u, 2u, 3u}) {
        // B takes seed + 10, so that no pair is made of a matrix and itself. The reference copies
        // in the check below draw the same seeds again.
        const Value a = M(n, n, data(n * n, seed)), b = M(n, n, data(n * n, seed + 10));
        const Outcome o = go({OPC_intr_lapgschur, {{a}, temp(b)}, 4});
        ASSERT_EQ(o.error, 0) << o.errors;
        expect_schur_pair(o, elements(data(n * n, seed)), elements(data(n * n, seed + 10)), n, false);
    }
    // Complex pairs, and a complex A with a real B: four complex results.
    const vec ar = data(n * n, 4), ai = data(n * n, 5), br = data(n * n, 6), bi = data(n * n, 7);
    const Outcome c = go({OPC_intr_lapgschur, {{Z(n, n, ar, ai)}, {Z(n, n, br, bi)}}, 4});
    ASSERT_EQ(c.error, 0) << c.errors;
    expect_schur_pair(c, elements(ar, ai), elements(br, bi), n, true);
    // Here the complex operand is a temporary and the real one a variable. The reference for B has
    // zero imaginary parts, yet its factor T is still expected to be complex.
    const Outcome m = go({OPC_intr_lapgschur, {temp(Z(n, n, ar, ai)), {M(n, n, br)}}, 4});
    ASSERT_EQ(m.error, 0) << m.errors;
    expect_schur_pair(m, elements(ar, ai), elements(br), n, true);
    // 1 x 1: A = Q S Z, B = Q T Z with |Q| = |Z| = 1.
    const Outcome one = go({OPC_intr_lapgschur, {{M(1, 1, {3})}, {M(1, 1, {-2})}}, 4});
    ASSERT_EQ(one.error, 0) << one.errors;
    // With n = 1 the loops over the subdiagonal are empty, so what counts is that the products
    // give back 3 and -2, whichever factors carry the signs.
    expect_schur_pair(one, {3.0}, {-2.0}, 1, false);
}

// ---- lapgeigh and lapgeighv -------------------------------------------------------

TEST_F(LapackBuiltins, GeneralisedSymmetricClosedForms) {
    const Value a = M(2, 2, {2, 1, 1, 2}), eye = M(2, 2, identity(2));
    const Outcome v = go({OPC_intr_lapgeigh, {{a}, {eye}}});
    ASSERT_EQ(v.error, 0) << v.errors;
    EXPECT_EQ(v.r.rows, 2u);
    EXPECT_EQ(v.r.cols, 1u);
    EXPECT_LT(max_diff(v.r.re, {1, 3}), 1e-15);
    for (bool temporary : {false, true}) {
        // Runs the same pair once as variables and once as temporaries, since the result must not
        // depend on which storage the operands come in.
        const Outcome x = go({OPC_intr_lapgeighv, {temporary ? temp(a) : Operand{a}, temporary ? temp(eye) : Operand{eye}}, 2});
        ASSERT_EQ(x.error, 0) << x.errors;
        EXPECT_LT(max_diff(x.r.re, {1, 3}), 1e-15);
        ASSERT_EQ(x.s.re.size(), 4u);
        EXPECT_FALSE(x.s.complex);
        // Columns along (1, -1) and (1, 1), of unit length.
        const double h = std::sqrt(0.5);
        // An eigenvector's sign is arbitrary, so the first row is compared by magnitude and the
        // second row relative to the first. Storage is row-major: re[0] and re[2] form column 0,
        // re[1] and re[3] column 1.
        EXPECT_NEAR(std::fabs(x.s.re[0]), h, 1e-15);
        EXPECT_NEAR(x.s.re[2], -x.s.re[0], 1e-15);
        EXPECT_NEAR(std::fabs(x.s.re[1]), h, 1e-15);
        EXPECT_NEAR(x.s.re[3], x.s.re[1], 1e-15);
        // The borrowed variables keep their values.
        EXPECT_EQ(read("v0").re, (vec{2, 1, 1, 2}));
        EXPECT_EQ(read("v1").re, identity(2));
    }
    // A = I, B = 2I: (0.5, 0.5) with X' B X = I.
    const Outcome h = go({OPC_intr_lapgeighv, {{M(2, 2, identity(2))}, {M(2, 2, {2, 0, 0, 2})}}, 2});
    ASSERT_EQ(h.error, 0) << h.errors;
    EXPECT_LT(max_diff(h.r.re, {0.5, 0.5}), 1e-15);
    const cmat x = elements(h.s), b2 = elements(vec{2, 0, 0, 2});
    EXPECT_LT(largest_difference(product(product(adjoint(x, 2, 2), b2, 2, 2, 2), x, 2, 2, 2), elements(identity(2))), 1e-15)
        << "x' B x";
}

TEST_F(LapackBuiltins, GeneralisedSymmetricRandomAndHermitian) {
    // B = C'C + I is positive definite; A symmetric (Hermitian) from its
    // lower triangle, which is all the built-ins read.
    const int64_t n = 5;
    // Only A changes type between the two passes. B stays real, so the second pass also covers a
    // Hermitian A with a real B.
    for (bool complex : {false, true}) {
        const vec c = data(n * n, 21);
        vec br(size_t(n * n), 0.0), ar = data(n * n, 22), ai = complex ? data(n * n, 23) : vec(size_t(n * n), 0.0);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) {
                // Accumulates entry (i, j) of C'C as column i of C times column j, which is why br
                // has to start at zero.
                for (int64_t k = 0; k < n; ++k)
                    br[size_t(i * n + j)] += c[size_t(k * n + i)] * c[size_t(k * n + j)];
                if (i == j)
                    br[size_t(i * n + j)] += 1.0;
            }
        cmat a(size_t(n * n));
        for (int64_t i = 0; i < n; ++i) {
            // A Hermitian matrix has a real diagonal. Clearing it before the inner loop keeps the
            // reference a and the operand, which is copied from ai later, in agreement.
            ai[size_t(i * n + i)] = 0.0;
            for (int64_t j = 0; j <= i; ++j) {
                a[size_t(i * n + j)] = cd(ar[size_t(i * n + j)], ai[size_t(i * n + j)]);
                // Mirrors the lower triangle with conjugation. For j = i this writes the same
                // entry again, which changes nothing because its imaginary part is zero.
                a[size_t(j * n + i)] = std::conj(a[size_t(i * n + j)]);
            }
        }
        // The upper triangle of the operand holds other numbers.
        vec ur = ar, ui = ai;
        // The entries above the diagonal are far larger than the data below it, so a built-in that
        // read them would miss the residual bounds, which are computed from the clean reference a.
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = i + 1; j < n; ++j)
                ur[size_t(i * n + j)] = 1e3, ui[size_t(i * n + j)] = complex ? -7.0 : 0.0;
        const Value av = complex ? Z(n, n, ur, ui) : M(n, n, ur);
        const Outcome o = go({OPC_intr_lapgeighv, {{av}, {M(n, n, br)}}, 2});
        ASSERT_EQ(o.error, 0) << o.errors;
        EXPECT_FALSE(o.r.complex);
        EXPECT_EQ(o.s.complex, complex);
        const cmat x = elements(o.s), b = elements(br);
        // Column j of A X and of B X belongs to the j-th eigenvector, so one pair of products
        // serves the residual A x - lambda B x of all columns.
        const cmat ax = product(a, x, n, n, n), bx = product(b, x, n, n, n);
        const double scale = frobenius(a) + frobenius(b);
        for (int64_t j = 0; j < n; ++j) {
            if (j > 0) {
                // Eigenvalues must come in ascending order; equal neighbours are allowed.
                EXPECT_LE(o.r.re[size_t(j - 1)], o.r.re[size_t(j)]);
            }
            for (int64_t i = 0; i < n; ++i)
                EXPECT_LT(std::abs(ax[size_t(i * n + j)] - o.r.re[size_t(j)] * bx[size_t(i * n + j)]), 1e-12 * scale)
                    << complex << " " << i << " " << j;
        }
        EXPECT_LT(largest_difference(product(product(adjoint(x, n, n), b, n, n, n), x, n, n, n), elements(identity(n))), 1e-12);
        // The values-only built-in must agree with the one that also returns vectors, here with B
        // as a temporary instead of a variable.
        const Outcome values = go({OPC_intr_lapgeigh, {{av}, temp(M(n, n, br))}});
        ASSERT_EQ(values.error, 0) << values.errors;
        EXPECT_LT(max_diff(values.r.re, o.r.re), 1e-12 * scale);
    }
}

// ---- lapgeig and lapgeigv ---------------------------------------------------------

// Every right eigenvector v_j of the pencil: A v beta = B v alpha, and every
// left one u_j: u^H A beta = u^H B alpha.
void expect_pencil_vectors(const Outcome &o, const cmat &a, const cmat &b, int64_t n) {
    // The results arrive as alpha, beta, left vectors, right vectors. Eigenvectors are the columns
    // of their row-major matrices.
    const cmat alpha = elements(o.r), beta = elements(o.s), left = elements(o.t), right = elements(o.q);
    // These fatal checks guard the indexing below. A failed ASSERT leaves only this helper, not
    // the test that called it.
    ASSERT_EQ(alpha.size(), size_t(n));
    ASSERT_EQ(right.size(), size_t(n * n));
    const cmat av = product(a, right, n, n, n), bv = product(b, right, n, n, n);
    // u^H A is the conjugate of A^H u.
    cmat ah(size_t(n * n)), bh(size_t(n * n));
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            ah[size_t(i * n + j)] = std::conj(a[size_t(j * n + i)]);
            bh[size_t(i * n + j)] = std::conj(b[size_t(j * n + i)]);
        }
    const cmat au = product(ah, left, n, n, n), bu = product(bh, left, n, n, n);
    const double scale = frobenius(a) + frobenius(b);
    for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i) {
            const size_t k = size_t(i * n + j);
            // The pair (alpha, beta) is fixed only up to a common factor, so the bound grows with
            // |alpha| + |beta|. Testing A v beta = B v alpha, rather than dividing, also keeps the
            // check meaningful where beta is zero.
            const double size = std::abs(alpha[size_t(j)]) + std::abs(beta[size_t(j)]);
            EXPECT_LT(std::abs(av[k] * beta[size_t(j)] - bv[k] * alpha[size_t(j)]), 1e-12 * scale * size) << i << " " << j;
            // Column j of au is A^H u_j, and its conjugate holds the entries of the row u_j^H A,
            // so the left vectors can be tested element by element like the right ones.
            EXPECT_LT(std::abs(std::conj(au[k]) * beta[size_t(j)] - std::conj(bu[k]) * alpha[size_t(j)]),
                      1e-12 * scale * size)
                << i << " " << j;
        }
}

TEST_F(LapackBuiltins, GeneralisedEigenvaluesOfIdentities) {
    const Value eye = M(3, 3, identity(3));
    for (int op : {OPC_intr_lapgeig, OPC_intr_lapgeigv}) {
        // lapgeig returns alpha and beta; lapgeigv adds the left and right vectors, hence 2 or 4
        // results.
        const Outcome o = go({op, {{eye}, temp(eye)}, op == OPC_intr_lapgeig ? 2 : 4});
        ASSERT_EQ(o.error, 0) << o.errors;
        // alpha is complex even when the pencil is real and its eigenvalues are too, whereas beta
        // stays real for real operands.
        EXPECT_TRUE(o.r.complex);
        EXPECT_FALSE(o.s.complex);
        ASSERT_EQ(o.r.re.size(), 3u);
        for (size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(o.r.im[j], 0.0);
            // Only the ratio alpha / beta is an eigenvalue, so neither part is compared with 1 by
            // itself.
            EXPECT_NEAR(o.r.re[j] / o.s.re[j], 1.0, 1e-15);
        }
        if (op == OPC_intr_lapgeigv) {
            EXPECT_TRUE(o.t.complex);
            EXPECT_TRUE(o.q.complex);
            // Vectors of real eigenvalues are real, but they come back in complex storage; the
            // imaginary parts must be exactly zero.
            EXPECT_EQ(max_abs(o.q.im), 0.0);
            EXPECT_EQ(max_abs(o.t.im), 0.0);
        }
    }
}

TEST_F(LapackBuiltins, GeneralisedEigenvectorsOfRandomPencils) {
    const int64_t n = 5;
    for (bool complex : {false, true})
        for (uint32_t seed : {31u, 32u}) {
            const Value av = operand(n, seed, complex), bv = operand(n, seed + 50, complex);
            // Rebuilds the operands as reference matrices. For B, seed + 150 is operand()'s offset
            // of 100 on top of seed + 50.
            const cmat a = elements(data(n * n, seed), complex ? data(n * n, seed + 100) : vec{}),
                       b = elements(data(n * n, seed + 50), complex ? data(n * n, seed + 150) : vec{});
            const Outcome o = go({OPC_intr_lapgeigv, {{av}, {bv}}, 4});
            ASSERT_EQ(o.error, 0) << o.errors;
            EXPECT_EQ(o.s.complex, complex);
            expect_pencil_vectors(o, a, b, n);
            // lapgeig gives the same eigenvalues (as ratios, in the same order
            // up to rounding for these well-separated pencils).
            const Outcome v = go({OPC_intr_lapgeig, {{av}, temp(bv)}, 2});
            ASSERT_EQ(v.error, 0) << v.errors;
            const cmat alpha = elements(o.r), beta = elements(o.s), alpha2 = elements(v.r), beta2 = elements(v.s);
            for (size_t j = 0; j < size_t(n); ++j) {
                const cd l1 = alpha[j] / beta[j];
                bool found = false;
                // Searches all eigenvalues of the second run instead of pairing them by index, so
                // a different order alone does not fail the test. The tolerance is relative above
                // magnitude 1 and absolute below it: 1e-9 for an eigenvalue of size 10, 1e-10 for
                // one of size 0.1.
                for (size_t k = 0; k < size_t(n); ++k)
                    found = found || std::abs(alpha2[k] / beta2[k] - l1) < 1e-10 * std::max(1.0, std::abs(l1));
                EXPECT_TRUE(found) << complex << " " << l1;
            }
        }
    // A complex A with a real B takes the complex path: beta is complex.
    const Outcome m = go({OPC_intr_lapgeig, {{operand(3, 40, true)}, {operand(3, 41, false)}}, 2});
    ASSERT_EQ(m.error, 0) << m.errors;
    EXPECT_TRUE(m.s.complex);
}

TEST_F(LapackBuiltins, GeneralisedEigenvectorsOfAComplexPair) {
    // A rotation against I: eigenvalues +-i, whose vectors are conjugates.
    const Value a = M(3, 3, {0, -1, 0, 1, 0, 0, 0, 0, 2}), eye = M(3, 3, identity(3));
    const Outcome o = go({OPC_intr_lapgeigv, {{a}, {eye}}, 4});
    ASSERT_EQ(o.error, 0) << o.errors;
    const vec &ai = o.r.im;
    int64_t j = -1;
    // Finds the first member of the pair, wherever the real eigenvalue 2 was placed. Stopping at k
    // + 1 < 3 guarantees that column j + 1 exists, and j stays -1 if no pair turns up, which the
    // assertion below catches before j is used as an index.
    for (int64_t k = 0; k + 1 < 3; ++k)
        if (ai[size_t(k)] != 0.0) {
            j = k;
            break;
        }
    ASSERT_GE(j, 0);
    EXPECT_EQ(ai[size_t(j)], -ai[size_t(j + 1)]);
    for (const Result *v : {&o.t, &o.q})
        for (int64_t i = 0; i < 3; ++i) {
            // Columns j and j + 1 must be exact conjugates, in the left vectors as well as the
            // right: equal real parts and opposite imaginary parts.
            EXPECT_EQ(v->re[size_t(i * 3 + j)], v->re[size_t(i * 3 + j + 1)]);
            EXPECT_EQ(v->im[size_t(i * 3 + j)], -v->im[size_t(i * 3 + j + 1)]);
        }
    expect_pencil_vectors(o, elements(read("v0").re), elements(identity(3)), 3);
}

TEST_F(LapackBuiltins, SingularBIsNoError) {
    const Outcome o = go({OPC_intr_lapgeig, {{M(2, 2, identity(2))}, {M(2, 2, {1, 0, 0, 0})}}, 2});
    ASSERT_EQ(o.error, 0) << o.errors;
    // With B = diag(1, 0) the pencil has the eigenvalue 1 and an infinite one, which shows as a
    // beta of zero. The smaller beta is tested because its position is not prescribed.
    EXPECT_LT(std::min(std::fabs(o.s.re[0]), std::fabs(o.s.re[1])), 1e-15);
    EXPECT_EQ(go({OPC_intr_lapgeigv, {{M(2, 2, identity(2))}, {M(2, 2, {1, 0, 0, 0})}}, 4}).error, 0);
}

// ---- The expert symmetric drivers -------------------------------------------------

TEST_F(LapackBuiltins, SelectedEigenvalues) {
    const Value x = M(3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2});
    // The eigenvalues are 1, 2 and 3, out of order on the diagonal. The interval from 0 to 2 must
    // yield 1 and 2, so the upper bound belongs to it.
    const Outcome b = go({OPC_intr_lapeighb, {{x}, {S(0)}, {S(2)}, {S(0)}}});
    ASSERT_EQ(b.error, 0) << b.errors;
    EXPECT_EQ(b.r.rows, 2u);
    EXPECT_EQ(b.r.cols, 1u);
    EXPECT_LT(max_diff(b.r.re, {1, 2}), 1e-15);
    // Indices count from 1 in ascending order of the eigenvalues, so 2 to 3 selects the values 2
    // and 3. The last argument is a 1 x 1 matrix, which passes as a scalar.
    const Outcome i = go({OPC_intr_lapeighi, {temp(x), {S(2)}, {S(3)}, {M(1, 1, {0})}}});
    ASSERT_EQ(i.error, 0) << i.errors;
    EXPECT_LT(max_diff(i.r.re, {2, 3}), 1e-15);
    // Equal bounds are accepted and select a single eigenvalue, with one column of vectors.
    const Outcome v = go({OPC_intr_lapeighvi, {{x}, {S(2)}, {S(2)}, {S(0)}}, 2});
    ASSERT_EQ(v.error, 0) << v.errors;
    EXPECT_LT(max_diff(v.r.re, {2}), 1e-15);
    EXPECT_EQ(v.s.rows, 3u);
    EXPECT_EQ(v.s.cols, 1u);
    // The value 2 stands in the third diagonal place, so its eigenvector is the third unit vector;
    // copysign lets either sign pass.
    EXPECT_LT(max_diff(v.s.re, {0, 0, std::copysign(1.0, v.s.re[2])}), 1e-15);
    const Outcome vb = go({OPC_intr_lapeighvb, {temp(x), {S(1.5)}, {S(9)}, {S(0)}}, 2});
    ASSERT_EQ(vb.error, 0) << vb.errors;
    EXPECT_LT(max_diff(vb.r.re, {2, 3}), 1e-15);
    EXPECT_EQ(vb.s.rows, 3u);
    EXPECT_EQ(vb.s.cols, 2u);
    EXPECT_EQ(read("v0").re, (vec{3, 0, 0, 0, 1, 0, 0, 0, 2}));
}

TEST_F(LapackBuiltins, SelectedEigenvaluesReadOneTriangle) {
    // Real: the lower triangle, [2 1; 1 2] (1 and 3).
    const Value real = M(2, 2, {2, 100, 1, 2});
    for (int op : {OPC_intr_lapeighi, OPC_intr_lapeighvi}) {
        const Outcome o = go({op, {{real}, {S(1)}, {S(2)}, {S(0)}}, op == OPC_intr_lapeighi ? 1 : 2});
        ASSERT_EQ(o.error, 0) << o.errors;
        EXPECT_LT(max_diff(o.r.re, {1, 3}), 1e-14);
    }
    // Complex: H = [2, 1+i; 1-i, 2] (2 -+ sqrt 2), read from the lower
    // triangle for the values alone and from the upper one with vectors.
    const double r2 = std::sqrt(2.0);
    // The entry 50 + 7i marks the triangle that must not be read: above the diagonal in lower,
    // below it in upper. The other one holds 1 - i or 1 + i, whose magnitude sqrt 2 gives the
    // eigenvalues 2 -+ sqrt 2.
    const Value lower = Z(2, 2, {2, 50, 1, 2}, {0, 7, -1, 0}), upper = Z(2, 2, {2, 1, 50, 2}, {0, 1, 7, 0});
    const Outcome values = go({OPC_intr_lapeighi, {{lower}, {S(1)}, {S(2)}, {S(0)}}});
    ASSERT_EQ(values.error, 0) << values.errors;
    EXPECT_LT(max_diff(values.r.re, {2 - r2, 2 + r2}), 1e-14);
    const Outcome vectors = go({OPC_intr_lapeighvi, {{upper}, {S(1)}, {S(2)}, {S(0)}}, 2});
    ASSERT_EQ(vectors.error, 0) << vectors.errors;
    EXPECT_FALSE(vectors.r.complex);
    EXPECT_TRUE(vectors.s.complex);
    EXPECT_LT(max_diff(vectors.r.re, {2 - r2, 2 + r2}), 1e-14);
    // The full H is written out here, since neither operand holds it, and H z = lambda z is then
    // tested column by column.
    const cmat h = {cd(2, 0), cd(1, 1), cd(1, -1), cd(2, 0)}, z = elements(vectors.s);
    const cmat hz = product(h, z, 2, 2, 2);
    for (int64_t i = 0; i < 2; ++i)
        for (int64_t j = 0; j < 2; ++j)
            EXPECT_LT(std::abs(hz[size_t(i * 2 + j)] - vectors.r.re[size_t(j)] * z[size_t(i * 2 + j)]), 1e-14);
    EXPECT_LT(unitary_departure(z, 2, 2), 1e-14);
    // Nothing selected: 608 for real and complex x.
    for (const Value &x : {real, lower})
        for (int op : {OPC_intr_lapeighb, OPC_intr_lapeighvb})
            EXPECT_EQ(go({op, {{x}, {S(10)}, {S(20)}, {S(0)}}, op == OPC_intr_lapeighb ? 1 : 2}).error,
                      ERR_NO_VALUES_IN_BOUNDS);
}

// ---- lapsvdcusv ---------------------------------------------------------------------

TEST_F(LapackBuiltins, CompactSvd) {
    // Tall, wide and square shapes in both types, so that the smaller dimension is the rows in
    // some cases and the columns in others.
    struct Case {
        int64_t m, n;
        bool complex;
    } cases[] = {{3, 2, false}, {2, 3, false}, {3, 2, true}, {2, 3, true}, {6, 6, false}, {4, 7, true}};
    for (const Case &c : cases) {
        // u is m x k, s is k x n and v is n x n. A 2 x 3 input gives 2 x 2, 2 x 3 and 3 x 3; a 3 x
        // 2 input gives 3 x 2, 2 x 2 and 2 x 2.
        const int64_t k = std::min(c.m, c.n);
        const vec re = data(c.m * c.n, 60), im = c.complex ? data(c.m * c.n, 61) : vec{};
        const Value x = c.complex ? Z(c.m, c.n, re, im) : M(c.m, c.n, re);
        for (bool temporary : {false, true}) {
            const Outcome o = go({OPC_intr_lapsvdcusv, {temporary ? temp(x) : Operand{x}}, 3});
            ASSERT_EQ(o.error, 0) << o.errors;
            EXPECT_EQ(o.r.rows, uint64_t(c.m));
            EXPECT_EQ(o.r.cols, uint64_t(k));
            EXPECT_EQ(o.s.rows, uint64_t(k));
            EXPECT_EQ(o.s.cols, uint64_t(c.n));
            EXPECT_EQ(o.t.rows, uint64_t(c.n));
            EXPECT_EQ(o.t.cols, uint64_t(c.n));
            EXPECT_EQ(o.r.complex, c.complex);
            EXPECT_FALSE(o.s.complex);
            EXPECT_EQ(o.t.complex, c.complex);
            const cmat u = elements(o.r), s = elements(o.s), v = elements(o.t), want = elements(re, im);
            // x = u s v' with the plain transpose, also when complex.
            const cmat usv = product(product(u, s, c.m, k, c.n), v, c.m, c.n, c.n, 'T');
            EXPECT_LT(largest_difference(usv, want), 1e-13 * frobenius(want)) << c.m << "x" << c.n;
            EXPECT_LT(unitary_departure(u, c.m, k), 1e-13);
            EXPECT_LT(unitary_departure(v, c.n, c.n), 1e-13);
            for (int64_t i = 0; i < k; ++i) {
                // The singular values lie on the diagonal of the k x n matrix s, at indices 0 and
                // 4 when s is 2 x 3. They must be non-negative and must not increase.
                EXPECT_GE(o.s.re[size_t(i * c.n + i)], 0.0);
                if (i > 0) {
                    EXPECT_GE(o.s.re[size_t((i - 1) * c.n + i - 1)], o.s.re[size_t(i * c.n + i)]);
                }
            }
        }
        EXPECT_EQ(read("v0").re, re);
    }
}

TEST_F(LapackBuiltins, CompactSvdOfScalars) {
    // A scalar keeps its sign; the 1 x 1 matrix goes to DGESVD.
    const Outcome s = go({OPC_intr_lapsvdcusv, {{S(-2)}}, 3});
    ASSERT_EQ(s.error, 0) << s.errors;
    // For a scalar u and v are exactly 1 and s is the value itself, so s may be negative here.
    EXPECT_EQ(s.r.re, vec{1});
    EXPECT_EQ(s.s.re, vec{-2});
    EXPECT_EQ(s.t.re, vec{1});
    EXPECT_FALSE(s.s.complex);
    const Outcome m = go({OPC_intr_lapsvdcusv, {{M(1, 1, {-2})}}, 3});
    ASSERT_EQ(m.error, 0) << m.errors;
    EXPECT_EQ(m.s.re, vec{2});
    // For the matrix s is 2, so the minus sign has to sit in u or in v. Which of them takes it is
    // left open, and only the product is fixed.
    EXPECT_EQ(m.r.re[0] * m.s.re[0] * m.t.re[0], -2.0);
}

// ---- Errors -------------------------------------------------------------------------

TEST_F(LapackBuiltins, MessagesOfTheInputChecks) {
    struct Case {
        int number;
        const char *text;
    } cases[] = {
        {597, "Incorrect Input: Input must be dense matrix"},
        {600, "Incorrect Input: Input 1 must be square"},
        {601, "Incorrect Input: Input 2 must be square"},
        {602, "Incorrect Input: 1 <= il < iu and iu <= rows of x"},
        {603, "Failure to converge"},
        {604, "Incorrect Input: Inputs must be dense matrices with equal dimensions"},
        {605, "Incorrect Input: Second input must be scalar"},
        {606, "Incorrect Input: Third input must be scalar"},
        {607, "Incorrect Input: Fourth input must be scalar"},
        {608, "No values found within specified bounds"},
        {609, "Eigenvectors failed to converge. You may be able calculate eigenvalues only  with lapgeig"},
        {610, "Incorrect Input: Input 1 must be a dense matrix matrix"},
        {611, "Incorrect Input: Input must be a dense matrix matrix"},
        {612, "Not yet implemented for sparse matrices"},
        {613, "Not yet implemented for multi-dimensional arrays"},
    };
    for (const Case &c : cases) {
        // One element more than ERROR_TEXT_MAX leaves room for the terminating zero.
        char buffer[ERROR_TEXT_MAX + 1] = {};
        MOXEL_ErrorText(buffer, c.number);
        // The texts are compared character by character, so the repeated word in 610 and the two
        // spaces in 609 are part of what is expected.
        EXPECT_STREQ(buffer, c.text) << c.number;
    }
    // The text reaches the error hook as it stands.
    const Result r = call(OPC_intr_lapeighb, {{M(2, 2, identity(2))}, {S(5)}, {S(6)}, {S(0)}});
    // Both eigenvalues of the identity are 1, so the interval from 5 to 6 selects nothing and
    // raises 608.
    EXPECT_EQ(r.error, ERR_NO_VALUES_IN_BOUNDS);
    EXPECT_NE(r.errors.find("No values found within specified bounds"), std::string::npos) << r.errors;
}

TEST_F(LapackBuiltins, ErrorsInOrder) {
    const Value sq2 = M(2, 2, {2, 1, 1, 2}), sq3 = M(3, 3, identity(3)), wide = M(2, 3, data(6, 1)),
                tall = M(3, 2, data(6, 2)), one = M(1, 1, {1});
    const Value not_pd = M(2, 2, {1, 0, 0, -1}), minus_eye = M(2, 2, {-1, 0, 0, -1});
    // NaNs make the QZ iteration fail, which each built-in reports.
    const double nan = std::nan("");
    // cnans has zero imaginary parts; its complex type alone sends it down the complex path.
    const Value nans = M(3, 3, vec(9, nan)), cnans = Z(3, 3, vec(9, nan), vec(9, 0.0));
    // Where shapes and types could both be at fault, the rows fix which error is reported. A
    // scalar with a 1 x 1 matrix has matching dimensions and is still refused, because both inputs
    // must be matrices.
    expect_errors({OPC_intr_lapgschur}, {
        {"one argument", {{sq2}}, ERR_BAD_EXPRESSION},
        {"first not square", {{wide}, {sq2}}, ERR_INPUT1_NOT_SQUARE},
        {"second not square", {{sq2}, {tall}}, ERR_INPUT2_NOT_SQUARE},
        {"orders differ", {{sq2}, {sq3}}, ERR_DENSE_EQUAL_DIMS},
        {"a scalar with a 1x1 matrix", {{S(2)}, {one}}, ERR_DENSE_EQUAL_DIMS},
        {"a 1x1 string array", {{one}, {Value::string_array(1, 1, {"a"})}}, ERR_DENSE_EQUAL_DIMS},
        {"QZ fails", {{nans}, {sq3}}, ERR_NO_CONVERGENCE},
        {"complex QZ fails", {{cnans}, {sq3}}, ERR_NO_CONVERGENCE},
    });
    // Unlike lapgschur, these two report a non-square input and differing orders with the same
    // error. An indefinite B is refused just like a negative definite one.
    expect_errors({OPC_intr_lapgeigh, OPC_intr_lapgeighv}, {
        {"one argument", {{sq2}}, ERR_BAD_EXPRESSION},
        {"not square", {{wide}, {sq2}}, ERR_DENSE_EQUAL_DIMS},
        {"orders differ", {{sq2}, {sq3}}, ERR_DENSE_EQUAL_DIMS},
        {"a scalar", {{S(2)}, {one}}, ERR_DENSE_EQUAL_DIMS},
        {"B = -I", {{sq2}, {minus_eye}}, ERR_NOT_POSITIVE_DEFINITE},
        {"B = diag(1, -1)", {{sq2}, {not_pd}}, ERR_NOT_POSITIVE_DEFINITE},
        {"complex B = -I", {{Z(2, 2, {2, 1, 1, 2}, {0, 1, -1, 0})}, {minus_eye}}, ERR_NOT_POSITIVE_DEFINITE},
    });
    // lapgeigv names the input that is not square and has its own error for a failed iteration,
    // while lapgeig below folds the shape errors into one and reports ERR_NO_CONVERGENCE.
    expect_errors({OPC_intr_lapgeigv}, {
        {"one argument", {{sq2}}, ERR_BAD_EXPRESSION},
        {"first not square", {{wide}, {sq2}}, ERR_INPUT1_NOT_SQUARE},
        {"second not square", {{sq2}, {tall}}, ERR_INPUT2_NOT_SQUARE},
        {"orders differ", {{sq2}, {sq3}}, ERR_DENSE_EQUAL_DIMS},
        {"a scalar", {{S(2)}, {one}}, ERR_DENSE_EQUAL_DIMS},
        {"QZ fails", {{nans}, {sq3}}, ERR_EIGENVECTORS_CONVERGE},
        {"complex QZ fails", {{cnans}, {sq3}}, ERR_EIGENVECTORS_CONVERGE},
    });
    expect_errors({OPC_intr_lapgeig}, {
        {"one argument", {{sq2}}, ERR_BAD_EXPRESSION},
        {"first not square", {{wide}, {sq2}}, ERR_DENSE_EQUAL_DIMS},
        {"second not square", {{sq2}, {tall}}, ERR_DENSE_EQUAL_DIMS},
        {"orders differ", {{sq2}, {sq3}}, ERR_DENSE_EQUAL_DIMS},
        {"a scalar", {{S(2)}, {one}}, ERR_DENSE_EQUAL_DIMS},
        {"QZ fails", {{nans}, {sq3}}, ERR_NO_CONVERGENCE},
        {"complex QZ fails", {{cnans}, {sq3}}, ERR_NO_CONVERGENCE},
    });
    const Value x3 = M(3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2}), x34 = M(3, 4, data(12, 3));
    // The rows with several bad arguments fix the order of the checks: with all three non-scalar
    // the third is reported, with the second and fourth bad it is the second, and the fourth comes
    // last.
    expect_errors({OPC_intr_lapeighb, OPC_intr_lapeighvb, OPC_intr_lapeighi, OPC_intr_lapeighvi}, {
        {"three arguments", {{x3}, {S(0)}, {S(2)}}, ERR_BAD_EXPRESSION},
        {"third not scalar", {{x3}, {sq2}, {sq2}, {sq2}}, ERR_THIRD_NOT_SCALAR},
        {"second not scalar", {{x3}, {sq2}, {S(2)}, {sq2}}, ERR_SECOND_NOT_SCALAR},
        {"fourth not scalar", {{x3}, {S(1)}, {S(2)}, {sq2}}, ERR_FOURTH_NOT_SCALAR},
        {"x not square", {{x34}, {S(1)}, {S(2)}, {S(0)}}, ERR_INPUT1_NOT_SQUARE},
        {"x a 1x1 string array", {{Value::string_array(1, 1, {"a"})}, {S(1)}, {S(1)}, {S(0)}}, ERR_INPUT1_NOT_DENSE},
    });
    // x3 has the eigenvalues 1, 2 and 3, so 3.5 to 4 is a valid interval that holds none of them,
    // whereas equal or reversed bounds are an error of their own.
    expect_errors({OPC_intr_lapeighb, OPC_intr_lapeighvb}, {
        {"vl = vu", {{x3}, {S(2)}, {S(2)}, {S(0)}}, ERR_INTERNAL_SUPPORT},
        {"vl > vu", {{x3}, {S(3)}, {S(2)}, {S(0)}}, ERR_INTERNAL_SUPPORT},
        {"empty interval", {{x3}, {S(3.5)}, {S(4)}, {S(0)}}, ERR_NO_VALUES_IN_BOUNDS},
        {"x a scalar", {{S(1)}, {S(0)}, {S(2)}, {S(0)}}, ERR_INPUT1_NOT_DENSE},
    });
    // The index range is checked before squareness: the 3 x 4 matrix with iu = 4 gives the range
    // error, although with iu = 2 it is reported as not square. The limit is the row count 3, not
    // the column count 4. Indices are truncated, so 0.9 becomes 0 and falls below 1.
    expect_errors({OPC_intr_lapeighi, OPC_intr_lapeighvi}, {
        {"il < 1", {{x3}, {S(0)}, {S(2)}, {S(0)}}, ERR_IL_IU_RANGE},
        {"il > iu", {{x3}, {S(3)}, {S(2)}, {S(0)}}, ERR_IL_IU_RANGE},
        {"iu > rows", {{x3}, {S(1)}, {S(4)}, {S(0)}}, ERR_IL_IU_RANGE},
        {"3x4, iu beyond its rows", {{x34}, {S(1)}, {S(4)}, {S(0)}}, ERR_IL_IU_RANGE},
        {"il truncated to 0", {{x3}, {S(0.9)}, {S(2)}, {S(0)}}, ERR_IL_IU_RANGE},
    });
    expect_errors({OPC_intr_lapsvdcusv}, {
        {"no argument", {}, ERR_BAD_EXPRESSION},
        {"a string", {{Str("abc")}}, ERR_INPUT_NOT_DENSE},
        {"a string array", {{Value::string_array(1, 2, {"a", "b"})}}, ERR_INPUT_NOT_DENSE},
        {"an array", {{A({2, 2, 2}, data(8, 4))}}, ERR_ARRAY_UNSUPPORTED},
    });
    // The operand itself is an ordinary dense identity; the two extra fields at the end of the
    // spec are what make this run end in the sparse error.
    EXPECT_EQ(go({OPC_intr_lapsvdcusv, {{M(2, 2, {1, 0, 0, 1})}}, 3, -1, 0}).error, ERR_SPARSE_UNSUPPORTED);
}

TEST_F(LapackBuiltins, NoRoomForFurtherResults) {
    reconfigure("maxlocals = 1\n");
    const Value big = M(3, 3, data(9, 7)), cbig = Z(3, 3, data(9, 7), data(9, 8));
    EXPECT_EQ(error_without_room(OPC_intr_lapsvdcusv, big), ERR_EXEC_STACK_DEEP);
    // Both types are run, and the same matrix serves as both operands, since only the lack of room
    // for the results matters here.
    for (bool complex : {false, true}) {
        const Value &v = complex ? cbig : big;
        EXPECT_EQ(operands_without_room(OPC_intr_lapgschur, {v, v}), ERR_EXEC_STACK_DEEP) << complex;
        EXPECT_EQ(operands_without_room(OPC_intr_lapgeigv, {v, v}), ERR_EXEC_STACK_DEEP) << complex;
    }
}

// Each allocation of a run made to fail in turn: every run ends normally or
// with error 30, and the operands' variables keep their values.
TEST_F(LapackBuiltins, EveryAllocationFailureEndsIn30) {
    // Both matrices are symmetric and b is positive definite, so one pair suits the Schur, the
    // symmetric and the general built-ins, and an undisturbed run has no input error to report.
    const Value a = M(3, 3, {4, 1, 2, 1, 3, 0, 2, 0, 5}), b = M(3, 3, {2, 0, 0, 0, 3, 1, 0, 1, 2});
    const Value h = Z(2, 2, {2, 1, 1, 2}, {0, 1, -1, 0}), e2 = M(2, 2, identity(2));
    // Mixes real and complex operands, variables and temporaries, because each combination may
    // allocate at different points. The bounds 0 and 9 enclose all eigenvalues of a and h, so the
    // interval drivers do not end in 608 instead.
    const Spec cases[] = {
        {OPC_intr_lapgschur, {{a}, temp(b)}, 4},
        {OPC_intr_lapgschur, {{h}, {e2}}, 4},
        {OPC_intr_lapgeighv, {temp(a), temp(b)}, 2},
        {OPC_intr_lapgeighv, {{a}, {b}}, 2},
        {OPC_intr_lapgeigh, {{h}, temp(e2)}},
        {OPC_intr_lapgeighv, {{h}, {e2}}, 2},
        {OPC_intr_lapgeigv, {{a}, temp(b)}, 4},
        {OPC_intr_lapgeigv, {{h}, {e2}}, 4},
        {OPC_intr_lapgeig, {temp(h), {e2}}, 2},
        {OPC_intr_lapeighvb, {temp(a), {S(0)}, {S(9)}, {S(0)}}, 2},
        {OPC_intr_lapeighi, {{a}, {S(1)}, {S(2)}, {S(0)}}},
        {OPC_intr_lapeighvi, {{h}, {S(1)}, {S(2)}, {S(0)}}, 2},
        {OPC_intr_lapeighb, {temp(h), {S(0)}, {S(9)}, {S(0)}}},
        {OPC_intr_lapsvdcusv, {temp(M(3, 2, {1, 2, 3, 4, 5, 6}))}, 3},
        {OPC_intr_lapsvdcusv, {{Z(2, 3, {1, 2, 3, 4, 5, 6}, {1, 0, -1, 0, 2, 1})}}, 3},
        {OPC_intr_lapsvdcusv, {{S(-2)}}, 3},
    };
    for (const Spec &spec : cases) {
        // Adds the opcode to each failure message, as the helper is shared by all the cases.
        SCOPED_TRACE(spec.opcode);
        expect_allocation_failures_end_in_30(spec);
    }
}

}  // namespace
}  // namespace linalg_test

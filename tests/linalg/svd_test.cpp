// The own singular value kernels called directly, and svds, svdusv and
// svdcusv as builder-made programs run through the embedding interface.
// Decompositions are checked by u s v' = x, u'u = I and v'v = I formed
// here, singular values against closed forms and LAPACK's DGESDD.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <complex>
#include <vector>

#include "kernel/linalg/linalg.h"
#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

using cd = std::complex<double>;
using vec = std::vector<double>;

class Svd : public Programs {};

// A result read back as complex elements (imaginary parts 0 when real).
std::vector<cd> elements(const Result &r) {
    std::vector<cd> z(r.re.size());
    for (size_t i = 0; i < z.size(); ++i)
        z[i] = cd(r.re[i], r.complex ? r.im[i] : 0.0);
    return z;
}

// The largest departure of q^H q from I (q rows x cols).
double orth_departure(const std::vector<cd> &q, int64_t rows, int64_t cols) {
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
Checks check(const std::vector<cd> &x, const Outcome &o, int64_t n, int64_t c, int64_t p) {
    const std::vector<cd> u = elements(o.r), s = elements(o.s), v = elements(o.t);
    Checks k;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < p; ++j) {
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
    givens_construct(&a, &b, &c, &s);
    EXPECT_EQ(c, 1.0);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 1.0);
    a = 3.0;
    b = 4.0;
    givens_construct(&a, &b, &c, &s);
    EXPECT_DOUBLE_EQ(a, 5.0);
    EXPECT_DOUBLE_EQ(c, 0.6);
    EXPECT_DOUBLE_EQ(s, 0.8);
    const double one[2] = {3.0, 4.0};
    EXPECT_EQ(norm2_split(1, one, 1, 1), 5.0);
    const double big[4] = {3e200, 4e200, 0.0, 0.0};
    EXPECT_DOUBLE_EQ(norm2_split(2, big, 1, 2), 5e200);
    const double tiny[4] = {3e-200, 0.0, 4e-200, 0.0};
    EXPECT_DOUBLE_EQ(norm2_split(2, tiny, 1, 2), 5e-200);
    EXPECT_EQ(norm2_split(0, one, 1, 1), 0.0);
    double x[3] = {1, 2, 3}, y[3] = {4, 5, 6};
    givens_apply(3, x, 1, y, -1, 0.0, 1.0);  // y read from its far end
    EXPECT_EQ(vec(x, x + 3), (vec{6, 5, 4}));
    EXPECT_EQ(vec(y, y + 3), (vec{-3, -2, -1}));
    vector_swap(2, x, 2, y, 1);
    EXPECT_EQ(vec(x, x + 3), (vec{-3, 5, -2}));
}

TEST(SvdKernels, ZeroMatrixAndOneByOne) {
    // x = (-3), job 11: s 3, u 1, v -1.
    double x[1] = {-3}, s[1], e[1], u[1], v[1], w[1];
    int64_t info = 9;
    svd_decompose(x, 1, 1, 1, s, e, u, 1, v, 1, w, 11, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(s[0], 3.0);
    EXPECT_EQ(u[0], 1.0);
    EXPECT_EQ(v[0], -1.0);
    // A zero 2 x 3 matrix: zero values (signed zeros kept), identities.
    double z[6] = {}, s3[3], e3[3], u2[4], v3[9], w2[2];
    svd_decompose(z, 2, 2, 3, s3, e3, u2, 2, v3, 3, w2, 11, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(vec(s3, s3 + 3), (vec{0, 0, 0}));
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
    double xc[4] = {nan, 1, 0, 0}, sc[4], ec[4], uc[2], vc[8], wc[2];
    info = 0;
    svd_decompose_complex(xc, 1, 2, sc, ec, uc, vc, wc, 11, &info);
    EXPECT_GT(info, 0);
    double all[4] = {nan, nan, nan, nan}, s2[2], e2[2], u2[4], v2[4], w2[2];
    svd_decompose(all, 2, 2, 2, s2, e2, u2, 2, v2, 2, w2, 11, &info);
    EXPECT_EQ(info, 2);
}

// ---- The built-ins ---------------------------------------------------------------

TEST_F(Svd, SmallClosedForms) {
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
    EXPECT_NEAR(s.r.re[0], 6.708203932499369, 1e-14 * 6.708203932499369);
    EXPECT_NEAR(s.r.re[1], 2.23606797749979, 1e-14 * 2.23606797749979);
}

TEST_F(Svd, Shapes) {
    struct Case {
        int opcode;
        int64_t n, p;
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
            EXPECT_LT(max_diff(s.r.re, want), 1e-13 * want[0]);
        }
}

TEST_F(Svd, MissingValuesAndNaNs) {
    EXPECT_EQ(go({OPC_intr_svds, {{M(2, 2, {MISSING, MISSING, MISSING, MISSING})}}}).error, ERR_SINGULAR_VALUES);
    const Outcome t = go({OPC_intr_svds, {{M(2, 2, {MISSING, MISSING, MISSING, MISSING})}}, 1, 1});
    ASSERT_EQ(t.error, 0) << t.errors;
    EXPECT_EQ(double_to_bits(t.r.re[0]), error_value_bits(2));
    const Outcome u = go({OPC_intr_svdusv, {{M(2, 2, {MISSING, MISSING, MISSING, MISSING})}}, 3, 1});
    ASSERT_EQ(u.error, 0) << u.errors;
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
    EXPECT_NEAR(t.r.re[2], std::sqrt(45.0), 1e-14);
}

TEST_F(Svd, BorrowedComplexOperandUnchanged) {
    const vec re = data(12, 10), im = data(12, 11);
    for (int op : {OPC_intr_svds, OPC_intr_svdusv, OPC_intr_svdcusv}) {
        const Outcome o = go({op, {{Z(4, 3, re, im)}}, op == OPC_intr_svds ? 1 : 3});
        ASSERT_EQ(o.error, 0) << o.errors;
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
    const Value sym = M(3, 3, {4, 1, 2, 1, 3, 0, 2, 0, 5});
    const Value herm = Z(2, 2, {2, 0, 0, 2}, {0, 1, -1, 0});
    const Value planes = A({2, 2, 2}, {4, 1, 1, 3, 2, 0, 0, 2});
    const Value cplanes = Value::array({2, 2, 2}, {2, 0, 0, 2, 5, 0, 0, 4}, {0, 1, -1, 0, 0, 0, 0, 0});
    const Value rect = M(3, 2, {1, 2, 3, 4, 5, 6});
    const Value crect = Z(2, 3, {1, 2, 3, 4, 5, 6}, {1, 0, -1, 0, 2, 1});
    const Value big_values = M(431, 431, data(431 * 431, 1)), big_vectors = M(211, 211, data(211 * 211, 2));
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

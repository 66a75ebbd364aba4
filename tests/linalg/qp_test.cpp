// The quadratic-programming built-in as builder-made programs: solutions
// checked by hand, by the Kuhn-Tucker conditions computed here from the
// returned point and multipliers, and for three problems against
// scipy.optimize.minimize(method='trust-constr').
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/linalg/linalg.h"
#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

using vec = std::vector<double>;

// One problem: minimise 1/2 x'Gx - g'x subject to A x = b (first meq rows),
// A x >= b (the rest) and xl <= x <= xu.
struct Qp {
    int64_t n = 0, m = 0;
    vec G, g, A, b, xl, xu;
    double meq = 0, maxit = 100, flag = 1;
    vec x_in;  // argument 7 (zeros when empty)
};

struct QpOut {
    int error = 0;
    std::string errors;
    vec lambda, lower, upper, x;
    double status = 0;
    vec G_after;  // the variable passed as G, read back after the call
};

class Quadprog : public Programs {
protected:
    // {r1, r2, r3, r4, r5} = _intqpsolvfcn01(v1, ..., v10)
    QpOut solve(const Qp &q) {
        const vec x_in = q.x_in.empty() ? vec(size_t(q.n), 0.0) : q.x_in;
        return solve({{M(q.n, q.n, q.G)}, {M(q.n, 1, q.g)}, {M(q.m, q.n, q.A)}, {M(q.m, 1, q.b)},
                      {M(q.n, 1, q.xl)}, {M(q.n, 1, q.xu)}, {M(q.n, 1, x_in)}, {S(q.meq)}, {S(q.maxit)},
                      {S(q.flag)}});
    }

    QpOut solve(const std::vector<Operand> &args) {
        mxb::Program p;
        p.main().file(1, 1);
        std::vector<int64_t> r;
        for (int k = 1; k <= 5; ++k)
            r.push_back(p.scalar("r" + std::to_string(k), 0));
        std::vector<int64_t> items;
        for (size_t k = 0; k < args.size(); ++k)
            items.push_back(p.global("v" + std::to_string(k + 1), args[k].value));
        mxb::Code &c = p.main();
        for (int64_t t : r)
            c.target_global(t);
        for (size_t k = 0; k < args.size(); ++k) {
            c.push_global(items[k], push_kind(args[k].value));
            if (args[k].temporary) {
                c.push_int(0);
                c.op(OPC_op_add);
            }
        }
        c.op(OPC_intr_intqpsolvfcn01);
        c.op(OPC_op_multi_assign);
        c.word(5);
        c.end_of_code();
        QpOut out;
        if (!execute(p, out.error, out.errors) || out.error != 0)
            return out;
        out.lambda = read("r1").re;
        out.lower = read("r2").re;
        out.upper = read("r3").re;
        out.x = read("r4").re;
        const Result s = read("r5");
        EXPECT_EQ(s.re.size(), 1u);
        out.status = s.re.empty() ? NAN : s.re[0];
        out.G_after = read("v1").re;
        return out;
    }
};

// The Kuhn-Tucker conditions at the returned point: stationarity
// G x - g = A'lambda + mu_l - mu_u, signs, complementary slackness and
// feasibility, each within tol.
void expect_kuhn_tucker(const Qp &q, const QpOut &o, double tol) {
    const int64_t n = q.n, m = q.m, meq = int64_t(q.meq);
    ASSERT_EQ(o.x.size(), size_t(n));
    ASSERT_EQ(o.lambda.size(), size_t(m));
    for (int64_t i = 0; i < n; ++i) {
        double s = -q.g[size_t(i)];
        for (int64_t j = 0; j < n; ++j)
            s += q.G[size_t(i * n + j)] * o.x[size_t(j)];
        for (int64_t k = 0; k < m; ++k)
            s -= q.A[size_t(k * n + i)] * o.lambda[size_t(k)];
        s -= o.lower[size_t(i)] - o.upper[size_t(i)];
        EXPECT_NEAR(s, 0.0, tol) << "stationarity " << i;
        EXPECT_GE(o.lower[size_t(i)], 0.0);
        EXPECT_GE(o.upper[size_t(i)], 0.0);
        EXPECT_GE(o.x[size_t(i)], q.xl[size_t(i)] - tol);
        EXPECT_LE(o.x[size_t(i)], q.xu[size_t(i)] + tol);
        EXPECT_NEAR(o.lower[size_t(i)] * (o.x[size_t(i)] - q.xl[size_t(i)]), 0.0, tol);
        EXPECT_NEAR(o.upper[size_t(i)] * (q.xu[size_t(i)] - o.x[size_t(i)]), 0.0, tol);
    }
    for (int64_t k = 0; k < m; ++k) {
        double r = -q.b[size_t(k)];
        for (int64_t i = 0; i < n; ++i)
            r += q.A[size_t(k * n + i)] * o.x[size_t(i)];
        if (k < meq) {
            EXPECT_NEAR(r, 0.0, tol) << "equality " << k;
        } else {
            EXPECT_GE(r, -tol) << "inequality " << k;
            EXPECT_GE(o.lambda[size_t(k)], 0.0);
            EXPECT_NEAR(o.lambda[size_t(k)] * r, 0.0, tol);
        }
    }
}

TEST_F(Quadprog, ProjectionOntoAHalfPlane) {
    // x1 + x2 <= 1 is active at the projection of the unconstrained minimum
    // [1; 1]: x = [0.5; 0.5], Gx - g = -0.5 [1; 1] = 0.5 a.
    Qp q;
    q.n = 2;
    q.m = 1;
    q.G = identity(2);
    q.g = {1, 1};
    q.A = {-1, -1};
    q.b = {-1};
    q.xl = {-10, -10};
    q.xu = {10, 10};
    const QpOut o = solve(q);
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.status, 0);
    EXPECT_NEAR(o.x[0], 0.5, 1e-15);
    EXPECT_NEAR(o.x[1], 0.5, 1e-15);
    EXPECT_NEAR(o.lambda[0], 0.5, 1e-15);
    EXPECT_EQ(o.lower, (vec{0, 0}));
    EXPECT_EQ(o.upper, (vec{0, 0}));
}

TEST_F(Quadprog, EdgeCases) {
    // The base: G = I, g = [1; 1], unconstrained minimum [1; 1].
    auto base = [] {
        Qp q;
        q.n = 2;
        q.G = identity(2);
        q.g = {1, 1};
        q.xl = {-10, -10};
        q.xu = {10, 10};
        return q;
    };
    struct Case {
        const char *what;
        Qp q;
        double status;
        vec x, lambda, lower, upper;  // empty: not checked here
    };
    std::vector<Case> cases;
    {
        Qp q = base();  // a null row with b = 0 beside the active half-plane
        q.m = 2;
        q.A = {0, 0, -1, -1};
        q.b = {0, -1};
        cases.push_back({"null row, b = 0", q, 0, {0.5, 0.5}, {0, 0.5}, {0, 0}, {0, 0}});
    }
    {
        Qp q = base();  // 0 x = 3 can never hold
        q.m = 2;
        q.meq = 1;
        q.A = {0, 0, -1, -1};
        q.b = {3, -1};
        q.x_in = {7, 8};
        cases.push_back({"null equality, b != 0", q, -1, {7, 8}, {0, 0}, {0, 0}, {0, 0}});
    }
    {
        Qp q = base();  // 0 x >= 2 can never hold
        q.m = 2;
        q.A = {-1, -1, 0, 0};
        q.b = {-1, 2};
        q.x_in = {-4, 5};
        cases.push_back({"null inequality, b > 0", q, -2, {-4, 5}, {0, 0}, {0, 0}, {0, 0}});
    }
    {
        Qp q = base();  // 0 x >= -2 always holds
        q.m = 1;
        q.A = {0, 0};
        q.b = {-2};
        cases.push_back({"null inequality, b < 0", q, 0, {1, 1}, {0}, {0, 0}, {0, 0}});
    }
    {
        Qp q = base();  // x1 + x2 <= 5 holds at [1; 1]
        q.m = 1;
        q.A = {-1, -1};
        q.b = {-5};
        cases.push_back({"nothing violated", q, 0, {1, 1}, {0}, {0, 0}, {0, 0}});
    }
    {
        Qp q = base();
        q.m = 1;
        q.A = {-1, -1};
        q.b = {-1};
        q.maxit = 1;
        cases.push_back({"maxit 1", q, 1, {1, 1}, {}, {}, {}});
    }
    {
        Qp q = base();  // x1 + x2 = 1 approached from above (residual 1 > 0)
        q.m = 1;
        q.meq = 1;
        q.A = {1, 1};
        q.b = {1};
        cases.push_back({"equality, positive residual", q, 0, {0.5, 0.5}, {-0.5}, {0, 0}, {0, 0}});
    }
    {
        Qp q = base();  // x1 + x2 = 3 approached from below
        q.m = 1;
        q.meq = 1;
        q.A = {1, 1};
        q.b = {3};
        cases.push_back({"equality, negative residual", q, 0, {1.5, 1.5}, {0.5}, {0, 0}, {0, 0}});
    }
    {
        Qp q = base();  // g = [3; -3]: x1 held at 2 from above, x2 at -1 from below
        q.g = {3, -3};
        q.m = 1;
        q.A = {0, 0};
        q.b = {0};
        q.xl = {-5, -1};
        q.xu = {2, 5};
        cases.push_back({"active upper and lower bounds", q, 0, {2, -1}, {0}, {0, 2}, {1, 0}});
    }
    {
        Qp q = base();  // x1 >= 1 and x1 <= 0: the second is added, then the first depends on it
        q.m = 2;
        q.A = {1, 0, -1, 0};
        q.b = {1, 0};
        cases.push_back({"inconsistent inequalities", q, -1, {}, {}, {}, {}});
    }
    for (const Case &c : cases) {
        const QpOut o = solve(c.q);
        ASSERT_EQ(o.error, 0) << c.what << ": " << o.errors;
        EXPECT_EQ(o.status, c.status) << c.what;
        auto near = [&](const vec &got, const vec &want, const char *which) {
            if (want.empty())
                return;
            ASSERT_EQ(got.size(), want.size()) << c.what << " " << which;
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_NEAR(got[i], want[i], 1e-14) << c.what << " " << which << " " << i;
        };
        near(o.x, c.x, "x");
        near(o.lambda, c.lambda, "lambda");
        near(o.lower, c.lower, "lower");
        near(o.upper, c.upper, "upper");
    }
}

TEST_F(Quadprog, ObjectiveMatrixModes) {
    // Only positive semi-definite: [1 1; 1 1]. With x1 + x2 <= 1 and bounds
    // the shifted problem is solved and the caller's G comes back unchanged.
    Qp q;
    q.n = 2;
    q.m = 1;
    q.G = {1, 1, 1, 1};
    q.g = {1, 1};
    q.A = {-1, -1};
    q.b = {-1};
    q.xl = {0, 0};
    q.xu = {10, 10};
    const QpOut semi = solve(q);
    ASSERT_EQ(semi.error, 0) << semi.errors;
    EXPECT_EQ(semi.status, 0);
    EXPECT_NEAR(semi.x[0] + semi.x[1], 1.0, 1e-12);
    EXPECT_EQ(semi.G_after, q.G);

    // With flag 0, G holds R with R'R = [4 2; 2 5] (R = [2 1; 0 2]); its
    // strictly lower triangle is never read.
    Qp f;
    f.n = 2;
    f.m = 1;
    f.G = {2, 1, 0, 2};
    f.g = {1, 2};
    f.A = {-1, -1};
    f.b = {-0.1};
    f.xl = {-10, -10};
    f.xu = {10, 10};
    f.flag = 0;
    const QpOut clean = solve(f);
    f.G[2] = 1e300;
    const QpOut junk = solve(f);
    ASSERT_EQ(clean.error, 0) << clean.errors;
    ASSERT_EQ(junk.error, 0) << junk.errors;
    EXPECT_EQ(bits_of(clean.x), bits_of(junk.x));
    EXPECT_EQ(junk.G_after, f.G);
    Qp full = f;
    full.G = {4, 2, 2, 5};
    full.flag = 1;
    const QpOut same = solve(full);
    ASSERT_EQ(same.error, 0) << same.errors;
    EXPECT_LT(max_diff(clean.x, same.x), 1e-14);
    EXPECT_LT(max_diff(clean.lambda, same.lambda), 1e-14);
    expect_kuhn_tucker(full, clean, 1e-13);
}

// A fixed generator for the random problems (splitmix64), written the same
// way in the script that computed the reference solutions.
struct SplitMix {
    uint64_t x;
    uint64_t next() {
        x += 0x9E3779B97F4A7C15ull;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double u() { return double(next() >> 11) * 0x1p-53; }
};

// Problem p: n <= 8 variables, m <= 6 constraints, meq <= 2 of them
// equalities, G = M'M + I/2, all constraints holding at a point x0 inside
// the bounds.
Qp random_problem(int p) {
    SplitMix r{uint64_t(p + 1)};
    Qp q;
    q.n = 2 + int64_t(r.next() % 7);
    q.m = 1 + int64_t(r.next() % 6);
    q.meq = double(std::min<int64_t>(int64_t(r.next() % 3), q.m));
    const int64_t n = q.n, m = q.m;
    vec M(size_t(n * n));
    for (double &v : M)
        v = 2 * r.u() - 1;
    q.G.assign(size_t(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (int64_t k = 0; k < n; ++k)
                s += M[size_t(k * n + i)] * M[size_t(k * n + j)];
            q.G[size_t(i * n + j)] = s + (i == j ? 0.5 : 0.0);
        }
    for (int64_t i = 0; i < n; ++i)
        q.g.push_back(10 * r.u() - 5);
    for (int64_t k = 0; k < m * n; ++k)
        q.A.push_back(2 * r.u() - 1);
    vec x0;
    for (int64_t i = 0; i < n; ++i)
        x0.push_back(2 * r.u() - 1);
    for (int64_t k = 0; k < m; ++k) {
        double s = 0.0;
        for (int64_t i = 0; i < n; ++i)
            s += q.A[size_t(k * n + i)] * x0[size_t(i)];
        q.b.push_back(s - (k < int64_t(q.meq) ? 0.0 : 0.3 * r.u()));
    }
    for (int64_t i = 0; i < n; ++i)
        q.xl.push_back(-1.5 - r.u());
    for (int64_t i = 0; i < n; ++i)
        q.xu.push_back(1.5 + r.u());
    return q;
}

TEST_F(Quadprog, RandomProblemsMeetTheKuhnTuckerConditions) {
    // scipy 1.10: minimize(lambda x: 0.5*x@G@x - g@x, zeros(n), jac=..., hess=lambda x: G,
    //   method='trust-constr', constraints=[LinearConstraint(A, b, [b[:meq], inf...])],
    //   bounds=Bounds(xl, xu), options=dict(gtol=1e-13, xtol=1e-15, maxiter=20000))
    const std::vector<std::pair<int, vec>> references{
        {0, {2.2081791849, -2.3180334780, -2.1685734180, 1.6906704257}},
        {5, {0.5469770411, -1.8990983391, -0.1588282540, -0.7572922438, 0.7676719007}},
        {6, {1.5757437521, 1.7415786188, -2.0574719218, -2.1067707789}},
    };
    for (int p = 0; p < 20; ++p) {
        SCOPED_TRACE("problem " + std::to_string(p));
        const Qp q = random_problem(p);
        const QpOut o = solve(q);
        ASSERT_EQ(o.error, 0) << o.errors;
        EXPECT_EQ(o.status, 0);
        expect_kuhn_tucker(q, o, 1e-10);
        EXPECT_EQ(o.G_after, q.G);
        for (const auto &ref : references)
            if (ref.first == p) {
                EXPECT_LT(max_diff(o.x, ref.second), 1e-6);
            }
    }
}

TEST_F(Quadprog, ArgumentErrors) {
    const Value G = M(2, 2, identity(2)), g = M(2, 1, {1, 1}), A = M(1, 2, {-1, -1}), b = M(1, 1, {-1}),
                v2 = M(2, 1, {0, 0}), hi = M(2, 1, {10, 10});
    auto args = [&](int k, Value v) {
        std::vector<Operand> a{{G}, {g}, {A}, {b}, {v2}, {hi}, {v2}, {S(0)}, {S(10)}, {S(1)}};
        a[size_t(k - 1)] = {std::move(v)};
        return a;
    };
    std::vector<ErrorCase> cases{
        {"nine arguments", {{G}, {g}, {A}, {b}, {v2}, {hi}, {v2}, {S(0)}, {S(10)}}, ERR_BAD_EXPRESSION},
        {"G rows", args(1, M(3, 2, vec(6, 1.0))), ERR_ROWS_MISMATCH},
        {"G columns", args(1, M(2, 3, vec(6, 1.0))), ERR_COLUMNS_MISMATCH},
        {"g rows", args(2, M(3, 1, vec(3, 1.0))), ERR_ROWS_MISMATCH},
        {"g columns", args(2, M(2, 2, vec(4, 1.0))), ERR_NOT_COLUMN_VECTOR},
        {"b rows", args(4, M(2, 1, vec(2, 1.0))), ERR_ROWS_MISMATCH},
        {"xl columns", args(5, M(2, 2, vec(4, 1.0))), ERR_NOT_COLUMN_VECTOR},
        {"xu rows", args(6, M(1, 1, {1})), ERR_ROWS_MISMATCH},
        {"x rows", args(7, M(3, 1, vec(3, 1.0))), ERR_ROWS_MISMATCH},
        {"string as b", args(4, Str("b")), ERR_TYPE_OR_MISSING_ARGS},
        {"string as meq", args(8, Str("0")), ERR_TYPE_OR_MISSING_ARGS},
        // The options are read first: a bad meq wins over a bad G.
        {"options first", [&] {
             auto a = args(8, Str("0"));
             a[0] = {M(3, 3, vec(9, 1.0))};
             return a;
         }(),
         ERR_TYPE_OR_MISSING_ARGS},
        {"complex G", args(1, Z(2, 2, identity(2), {0, 1, 1, 0})), ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"complex maxit", args(9, Z(1, 1, {10}, {2})), ERR_COMPLEX_MATRIX_UNSUPPORTED},
    };
    expect_errors({OPC_intr_intqpsolvfcn01}, cases);

    // A sparse matrix as G.
    Spec sparse{OPC_intr_intqpsolvfcn01, args(1, M(2, 2, identity(2))), 1};
    sparse.sparse_at = 0;
    EXPECT_EQ(go(sparse).error, ERR_TYPE_OR_MISSING_ARGS);

    // A complex G whose imaginary parts are zero is used as the real one.
    const QpOut o = solve(args(1, Z(2, 2, identity(2), {0, 0, 0, 0})));
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_NEAR(o.lambda[0], 0.5, 1e-15);
    EXPECT_EQ(o.status, 0);
}

TEST_F(Quadprog, ArgumentsAreLeftAlone) {
    // Borrowed and temporary arguments alike: the variables keep their
    // values, G's diagonal included (shifted during a semi-definite solve).
    for (bool temporary : {false, true}) {
        const vec Gv{1, 1, 1, 1}, xv{3, 4};
        std::vector<Operand> a{{M(2, 2, Gv)},          {M(2, 1, {1, 1})},    {M(1, 2, {-1, -1})},
                               {M(1, 1, {-1})},         {M(2, 1, {0, 0})},    {M(2, 1, {10, 10})},
                               {M(2, 1, xv)},           {S(0)},               {S(50)},
                               {S(1)}};
        for (Operand &op : a)
            op.temporary = temporary;
        const QpOut o = solve(a);
        ASSERT_EQ(o.error, 0) << o.errors;
        EXPECT_NEAR(o.x[0] + o.x[1], 1.0, 1e-12);
        EXPECT_EQ(read("v1").re, Gv);
        EXPECT_EQ(read("v4").re, (vec{-1}));
        EXPECT_EQ(read("v7").re, xv);
    }
}

TEST_F(Quadprog, SolverCallsDirectly) {
    // qp_solve with NaN data ends; the scatter places multipliers by number.
    const int64_t n = 2, m = 1;
    vec G{1, 0, 0, std::nan("")}, g{1, 1}, A{-1, -1}, b{-1}, xl{-10, -10}, xu{10, 10}, x(2);
    vec iact(size_t(m + 2 * n)), w(qp_work_words(n, m));
    int64_t nact = -1, info = 1;
    qp_solve(n, m, 0, A.data(), b.data(), g.data(), G.data(), xl.data(), xu.data(), x.data(), &nact, iact.data(), 50,
             &info, w.data());
    EXPECT_TRUE(std::isnan(G[3]));
    EXPECT_EQ(G[0], 1.0);
    EXPECT_GE(nact, 0);
    vec ug(1, 9), ul(2, 9), uu(2, 9);
    const vec wm{0.25, 0.5, 0.75};
    const vec ia{5, 1, 2};  // upper bound of x2, the general constraint, lower bound of x1
    qp_scatter_multipliers(ug.data(), 1, ul.data(), uu.data(), 2, wm.data(), ia.data(), 3);
    EXPECT_EQ(ug, (vec{0.5}));
    EXPECT_EQ(ul, (vec{0.75, 0}));
    EXPECT_EQ(uu, (vec{0, 0.25}));
}

}  // namespace
}  // namespace linalg_test

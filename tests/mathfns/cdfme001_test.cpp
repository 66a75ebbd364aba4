// The _cdfme001 built-in as `{p, e, s} = _cdfme001(...)` programs: the three
// N x 1 columns bit for bit against the kernel run with the built-in's
// seeds, one generator sequence across the rows of a call and a fresh one
// for every call, the dimension limit per row, the refusals of arguments
// of the wrong shapes before any work, and a stop request ending a call
// with a huge point budget.
#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

#include "kernel/mathfns/mvn.h"
#include "tests/mathfns/mathfns_fixture.h"
#include "tests/random/random_fixture.h"

using namespace mathfns_test;
using random_test::Outcome;
using random_test::Script;

namespace {

struct Call {
    double nu = 0;
    int64_t rows = 1, k = 1;
    std::vector<double> lower, upper, infin, correl, delta;
    double maxpts = 25000, abseps = 1e-5, releps = 0;
};

// The arguments as globals a0 .. a8 (pushed as fresh temporaries when
// `temps`, so that the handler owns and releases their blocks).
Outcome run(const Call &c, bool temps = false, int count = 9) {
    Script s;
    const std::vector<Value> args = {
        S(c.nu),
        Value::matrix(c.rows, c.k, c.lower),
        Value::matrix(c.rows, c.k, c.upper),
        Value::matrix(int64_t(c.infin.size()), 1, c.infin),
        c.correl.empty() ? Value::empty_matrix() : Value::matrix(int64_t(c.correl.size()), 1, c.correl),
        Value::matrix(1, int64_t(c.delta.size()), c.delta),
        S(c.maxpts),
        S(c.abseps),
        S(c.releps),
    };
    std::vector<random_test::Arg> in;
    for (int i = 0; i < count; ++i) {
        const std::string name = "a" + std::to_string(i);
        s.set(name, args[size_t(i)]);
        in.push_back(temps && i > 0 ? random_test::temp(name) : random_test::var(name));
    }
    s.call({"p", "e", "s"}, OPC_intr_cdfme001, in);
    return s.run({"p", "e", "s"});
}

// What the kernel gives for the call's rows, one generator from the seeds.
struct Columns {
    std::vector<double> p, e, s;
};
Columns kernel_of(const Call &c) {
    Columns out;
    mvn_generator_state g;
    mvn_generator_seed(&g);
    std::vector<int> flags;
    for (double f : c.infin)
        flags.push_back(int(f));
    std::vector<double> work(size_t(mvn_work_size(int(c.k), 1)));
    for (int64_t r = 0; r < c.rows; ++r) {
        double v, e;
        int inform;
        mvn_probability(int(c.k), int(c.nu), c.lower.data() + r * c.k, c.upper.data() + r * c.k, flags.data(),
                        c.correl.data(), c.delta.data(), int(c.maxpts), c.abseps, c.releps, &e, &v, &inform,
                        work.data(), &g);
        out.p.push_back(v);
        out.e.push_back(e);
        out.s.push_back(inform);
    }
    return out;
}

// Four variables, three rows: the second and third are the same box.
Call four_by_three(double nu) {
    Call c;
    c.nu = nu;
    c.rows = 3;
    c.k = 4;
    c.lower = {-1, -0.5, 0, -2, -1.5, -1, -0.3, -1, -1.5, -1, -0.3, -1};
    c.upper = {1, 1.5, 2, 0.5, 0.7, 1, 1.2, 0.9, 0.7, 1, 1.2, 0.9};
    c.infin = {2, 2, 1, 0};
    c.correl = {0.3, -0.2, 0.4, 0.1, 0.25, -0.35};
    c.delta = {0, 0, 0, 0};
    return c;
}

void expect_columns(const Outcome &o, const Columns &want) {
    ASSERT_EQ(o.error, 0) << o.errors << o.listing;
    const char *names[3] = {"p", "e", "s"};
    const std::vector<double> *cols[3] = {&want.p, &want.e, &want.s};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const random_test::Global &g = o[names[i]];
        EXPECT_EQ(g.type, uint32_t(TYPE_MATRIX));
        EXPECT_EQ(g.rows, int64_t(cols[i]->size()));
        EXPECT_EQ(g.cols, 1);
        EXPECT_TRUE(bits_equal(g.values, *cols[i]));
    }
}

TEST(Cdfme001, ColumnsAreTheKernelsRowByRow) {
    for (double nu : {0.0, 5.0}) {
        SCOPED_TRACE(nu);
        const Call c = four_by_three(nu);
        const Columns want = kernel_of(c);
        const Outcome o = run(c);
        expect_columns(o, want);
        // The same call again: the same bytes. Temporaries the handler
        // releases give the same too.
        expect_columns(run(c), want);
        expect_columns(run(c, true), want);
        // Equal rows of one call differ within their error estimates.
        EXPECT_NE(want.p[1], want.p[2]);
        EXPECT_LE(std::fabs(want.p[1] - want.p[2]), want.e[1] + want.e[2]);
        for (double s : want.s)
            EXPECT_LE(s, 1.0);
    }
}

TEST(Cdfme001, FixedCasesPerRow) {
    // One variable, both limits: the closed form.
    Call one;
    one.rows = 2;
    one.lower = {-1.96, 0};
    one.upper = {1.96, 1};
    one.infin = {2};
    one.delta = {0};
    Outcome o = run(one);
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o["p"].at(0), mvn_phi(1.96) - mvn_phi(-1.96));
    EXPECT_EQ(o["p"].at(1), mvn_phi(1) - 0.5);
    EXPECT_EQ(o["e"].at(0), 2e-16);
    EXPECT_EQ(o["s"].at(1), 0.0);

    // 101 variables: probability 0, error 1, status 2 in every row.
    Call wide;
    wide.rows = 2;
    wide.k = 101;
    wide.lower.assign(202, -1);
    wide.upper.assign(202, 1);
    wide.infin.assign(101, 2);
    wide.correl.assign(101 * 100 / 2, 0);
    wide.delta.assign(101, 0);
    o = run(wide);
    expect_columns(o, {{0, 0}, {1, 1}, {2, 2}});

    // No limits at all, and a matrix that is not positive semi-definite.
    Call none = four_by_three(0);
    none.infin = {-1, -1, -1, -1};
    expect_columns(run(none), {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}});
    Call bad;
    bad.k = 3;
    bad.lower = {0, 0, 0};
    bad.upper = {1, 1, 1};
    bad.infin = {0, 0, 0};
    bad.correl = {0.9, 0.9, -0.9};
    bad.delta = {0, 0, 0};
    expect_columns(run(bad), {{0}, {1}, {3}});
}

TEST(Cdfme001, ShapesAreCheckedFirst) {
    const Call good = four_by_three(0);
    struct Shape {
        const char *name;
        Call call;
    };
    std::vector<Shape> cases;
    auto add = [&](const char *name, auto change) {
        Call c = good;
        change(c);
        cases.push_back({name, c});
    };
    add("infin with K - 1 values", [](Call &c) { c.infin.pop_back(); });
    add("infin with K + 1 values", [](Call &c) { c.infin.push_back(2); });
    add("delta with K - 1 values", [](Call &c) { c.delta.pop_back(); });
    add("correl with one value too many", [](Call &c) { c.correl.push_back(0); });
    add("correl with one value too few", [](Call &c) { c.correl.pop_back(); });
    add("correl empty", [](Call &c) { c.correl.clear(); });
    for (const Shape &s : cases) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(run(s.call).error, ERR_ARGS_NOT_CONFORMABLE);
        EXPECT_EQ(run(s.call, true).error, ERR_ARGS_NOT_CONFORMABLE);
    }
    // lower of another shape: built by hand, 4 x 3 against 3 x 4.
    Script s;
    s.set("nu", 0.0);
    s.set("lo", Value::matrix(4, 3, std::vector<double>(12, -1)));
    s.set("up", Value::matrix(3, 4, good.upper));
    s.set("inf", random_test::column(good.infin));
    s.set("cor", random_test::column(good.correl));
    s.set("del", random_test::column(good.delta));
    s.call({"p", "e", "s"}, OPC_intr_cdfme001,
           {random_test::var("nu"), random_test::var("lo"), random_test::var("up"), random_test::var("inf"),
            random_test::var("cor"), random_test::var("del"), random_test::lit(1000), random_test::lit(1e-3),
            random_test::lit(0)});
    EXPECT_EQ(s.run({"p"}).error, ERR_ARGS_NOT_CONFORMABLE);

    // Eight arguments.
    EXPECT_EQ(run(good, false, 8).error, ERR_BAD_EXPRESSION);
    // One variable needs no correlations: whatever is passed is not read.
    Call one;
    one.lower = {-1};
    one.upper = {1};
    one.infin = {2};
    one.delta = {0};
    one.correl = {0.5, 0.7};
    EXPECT_EQ(run(one).error, 0);
}

TEST(Cdfme001, KindsOfArguments) {
    Script s;
    s.set("t", Value::string("x"));
    s.call({"p", "e", "s"}, OPC_intr_cdfme001,
           {random_test::lit(0), random_test::lit(0), random_test::lit(1), random_test::lit(0), random_test::var("t"),
            random_test::lit(0), random_test::lit(1000), random_test::lit(1e-3), random_test::lit(0)});
    EXPECT_EQ(s.run({"p"}).error, ERR_TYPE_OR_MISSING_ARGS);
    // Scalars throughout: one variable, one row.
    Script ok;
    ok.call({"p", "e", "s"}, OPC_intr_cdfme001,
            {random_test::lit(0), random_test::lit(0), random_test::lit(1), random_test::lit(1), random_test::lit(0),
             random_test::lit(0), random_test::lit(1000), random_test::lit(1e-3), random_test::lit(0)});
    const Outcome o = ok.run({"p", "e", "s"});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o["p"].at(0), 1 - mvn_phi(0));
}

TEST(Cdfme001, StopRequestEndsAHugeBudget) {
    // Twelve variables, a budget of 2^31 - 1 points and no tolerance to
    // meet: minutes of work unless the stop request is honoured.
    mxb::Program p;
    std::vector<int64_t> items;
    const int n = 12;
    std::vector<double> correl(n * (n - 1) / 2, 0.3);
    const std::vector<Value> args = {S(0),
                                     Value::matrix(1, n, std::vector<double>(n, -1)),
                                     Value::matrix(1, n, std::vector<double>(n, 1)),
                                     Value::matrix(n, 1, std::vector<double>(n, 2)),
                                     Value::matrix(int64_t(correl.size()), 1, correl),
                                     Value::matrix(n, 1, std::vector<double>(n, 0)),
                                     S(2147483647.0),
                                     S(0),
                                     S(0)};
    for (size_t i = 0; i < args.size(); ++i)
        items.push_back(p.global("a" + std::to_string(i), args[i]));
    const int64_t pr = p.uninitialised("p"), er = p.uninitialised("e"), st = p.uninitialised("s");
    mxb::Code &c = p.main();
    c.file(1, 1);
    c.line(1);
    for (int64_t t : {pr, er, st})
        c.target_global(t);
    for (int64_t it : items)
        c.push_global(it);
    c.op(OPC_intr_cdfme001);
    c.op(OPC_op_multi_assign);
    c.word(3);
    c.end_of_code();
    const StoppedRun run = run_and_stop(p, "cdfme001-stop", 500);
    ASSERT_TRUE(run.loaded);
    EXPECT_FALSE(run.ended_alone);
    ASSERT_TRUE(run.ended) << "the integration was not stopped";
    EXPECT_EQ(run.status, 530);
}

}  // namespace

// The distribution built-ins over three and four parameters, and
// cdfpoisson, run as programs: the expansion of rows and columns, the
// frame's refusals (a reference in any position among them), scalars
// giving a 1x1 matrix, error-code values element by element, the literal
// cases, grids against the references of scripts/dcdf_refs.py, and a long
// noncentral call ended by a stop request.
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include <pthread.h>

#include "kernel/mathfns/dcdf.h"
#include "tests/mathfns/mathfns_fixture.h"

using namespace mathfns_test;

namespace {

template <size_t N>
struct RowOf {
    double v[N];
};
using Row3 = RowOf<3>;
using Row4 = RowOf<4>;
using Row5 = RowOf<5>;

#include "tests/mathfns/dcdf_refs.inc"

double code_value(uint32_t code) { return bits_to_double((uint64_t(0x7FFFFFFFu) << 32) | code); }

struct Builtin {
    const char *name;
    int opcode;
    int args;
    double (*kernel)(const double *);
    double plain[4];  // ordinary arguments
};

const Builtin BUILTINS[] = {
    {"cdfbvn", OPC_intr_cdfbvn, 3, [](const double *v) { return bvn_cdf_value(v[0], v[1], v[2]); }, {0.3, -0.4, 0.5}},
    {"cdfbeta", OPC_intr_cdfbeta, 3, [](const double *v) { return incbeta_ratio(v[0], v[1], v[2]); }, {0.3, 2, 3}},
    {"cdfbeta_org", OPC_intr_cdfbeta_org, 3, [](const double *v) { return cdfbeta_org_value(v[0], v[1], v[2]); },
     {0.3, 2, 3}},
    {"cdfbetainv", OPC_intr_cdfbetainv, 3, [](const double *v) { return cdfbetainv_value(v[0], v[1], v[2]); },
     {0.3, 2, 3}},
    {"cdfbinomial", OPC_intr_cdfbinomial, 3, [](const double *v) { return cdfbinomial_value(v[0], v[1], v[2]); },
     {3, 8, 0.4}},
    {"cdffc", OPC_intr_cdffc, 3, [](const double *v) { return cdffc_value(v[0], v[1], v[2]); }, {1.5, 3, 7}},
    {"cdfnegbinomial", OPC_intr_cdfnegbinomial, 3,
     [](const double *v) { return cdfnegbinomial_value(v[0], v[1], v[2]); }, {3, 2, 0.4}},
    {"cdfchinc", OPC_intr_cdfchinc, 3, [](const double *v) { return noncentral_chisq_cdf(v[0], v[1], v[2]); },
     {3, 2, 1.2}},
    {"cdfchincinv", OPC_intr_cdfchincinv, 3, [](const double *v) { return cdfchincinv_value(v[0], v[1], v[2]); },
     {0.3, 2, 1.2}},
    {"cdftnc", OPC_intr_cdftnc, 3, [](const double *v) { return noncentral_t_cdf(v[0], v[1], v[2]); }, {1.1, 5, 0.7}},
    {"cdffncinv", OPC_intr_cdffncinv, 4, [](const double *v) { return cdffncinv_value(v[0], v[1], v[2], v[3]); },
     {0.3, 3, 7, 1.1}},
    {"cdffnc", OPC_intr_cdffnc, 4, [](const double *v) { return cdffnc_value(v[0], v[1], v[2], v[3]); },
     {1.5, 3, 7, 1.1}},
};

// Arguments: a 1x3 row, a 2x1 column and scalars, the row and the column
// moved through every pair of positions; element (i, j) takes column j of
// the row and row i of the column.
TEST(DistMultiBuiltins, RowColumnScalarGiveTwoByThree) {
    for (const Builtin &b : BUILTINS) {
        SCOPED_TRACE(b.name);
        for (int rp = 0; rp < b.args; ++rp)
            for (int cp = 0; cp < b.args; ++cp) {
                if (rp == cp)
                    continue;
                // Variants of the plain arguments, kept within their domains.
                const double row[3] = {b.plain[rp], b.plain[rp] * 1.1, b.plain[rp] * 1.2};
                const double col[2] = {b.plain[cp], b.plain[cp] * 0.9};
                std::vector<Arg> args;
                for (int k = 0; k < b.args; ++k) {
                    if (k == rp)
                        args.push_back({M(1, 3, {row[0], row[1], row[2]})});
                    else if (k == cp)
                        args.push_back({M(2, 1, {col[0], col[1]})});
                    else
                        args.push_back({S(b.plain[k])});
                }
                std::vector<double> want;
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 3; ++j) {
                        double v[4] = {b.plain[0], b.plain[1], b.plain[2], b.plain[3]};
                        v[rp] = row[j];
                        v[cp] = col[i];
                        want.push_back(b.kernel(v));
                    }
                check_all({{"row and column", b.opcode, args, 0, matrix(2, 3, want)}});
            }
    }
}

TEST(DistMultiBuiltins, FrameRefusals) {
    for (const Builtin &b : BUILTINS) {
        SCOPED_TRACE(b.name);
        auto with = [&](int pos, Value v) {
            std::vector<Arg> args;
            for (int k = 0; k < b.args; ++k)
                args.push_back({k == pos ? v : S(b.plain[k])});
            return args;
        };
        std::vector<double> one(1, b.kernel(b.plain));
        check_all({{"scalars: a 1x1 matrix", b.opcode, with(-1, S(0)), 0, matrix(1, 1, one)}});
        for (int pos = 0; pos < b.args; ++pos) {
            check_all({
                {"a string", b.opcode, with(pos, Str("abc")), 165, {}},
                {"an array", b.opcode, with(pos, A({2, 1, 1}, {1, 2})), 165, {}},
                {"complex beyond the tolerance", b.opcode, with(pos, Z(1, 1, {b.plain[pos]}, {0.5})), 43, {}},
                {"complex within it", b.opcode, with(pos, Z(1, 1, {b.plain[pos]}, {1e-17})), 0, matrix(1, 1, one)},
            });
        }
        // Shapes: 2x3 against 3x2 and 2x2 fail; 2x3 with a 1x3 row and a
        // 2x1 column conforms.
        std::vector<Arg> bad, bad2, good;
        for (int k = 0; k < b.args; ++k) {
            const double v = b.plain[k];
            bad.push_back({k == 0 ? M(2, 3, std::vector<double>(6, v)) : k == 1 ? M(3, 2, std::vector<double>(6, v)) : S(v)});
            bad2.push_back({k == 0 ? M(2, 3, std::vector<double>(6, v)) : k == 1 ? M(2, 2, std::vector<double>(4, v)) : S(v)});
            good.push_back({k == 0 ? M(2, 3, std::vector<double>(6, v))
                                   : k == 1 ? M(1, 3, std::vector<double>(3, v)) : M(2, 1, std::vector<double>(2, v))});
        }
        check_all({
            {"2x3 with 3x2", b.opcode, bad, 36, {}},
            {"2x3 with 2x2", b.opcode, bad2, 36, {}},
            {"2x3, 1x3, 2x1", b.opcode, good, 0, matrix(2, 3, std::vector<double>(6, one[0]))},
        });
        // One report for 36, not two.
        const Result r = call(b.opcode, bad);
        EXPECT_EQ(reports(r), 1) << r.errors;
    }
}

TEST(DistMultiBuiltins, FourArgumentShapes) {
    for (int opcode : {OPC_intr_cdffnc, OPC_intr_cdffncinv}) {
        const double first = opcode == OPC_intr_cdffnc ? 1.5 : 0.3;
        const std::vector<double> dfn = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        std::vector<double> want;
        for (double n : dfn)
            want.push_back(opcode == OPC_intr_cdffnc ? cdffnc_value(first, n, 7, 1.1) : cdffncinv_value(first, n, 7, 1.1));
        check_all({
            {"2x5 second argument", opcode, {{M(1, 1, {first})}, {M(2, 5, dfn)}, {M(1, 1, {7})}, {M(1, 1, {1.1})}}, 0,
             matrix(2, 5, want)},
            {"2x3 first, 2x5 second", opcode,
             {{M(2, 3, std::vector<double>(6, first))}, {M(2, 5, dfn)}, {S(7)}, {S(1.1)}}, 36, {}},
        });
    }
}

// A reference in place of any argument is refused, however deep in the
// stack it lies.
TEST(DistMultiBuiltins, ReferenceInAnyPosition) {
    for (const Builtin &b : BUILTINS) {
        for (int pos = 0; pos < b.args; ++pos) {
            SCOPED_TRACE(std::string(b.name) + " position " + std::to_string(pos));
            mxb::Program p;
            const int64_t y = p.uninitialised("y");
            const int64_t v = p.global("v", M(1, 1, {1}));
            mxb::Code &c = p.main();
            c.file(1, 1);
            c.line(1);
            c.target_global(y);
            for (int k = 0; k < b.args; ++k) {
                if (k == pos)
                    c.target_global(v);
                else
                    c.push_real(b.plain[k]);
            }
            c.op(b.opcode);
            c.op(OPC_op_assign);
            c.end_of_code();
            exec_test::Captured hooks;
            WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("distmulti-test");
            const std::vector<uint8_t> image = p.image();
            ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
            ASSERT_NE(h, nullptr);
            EXPECT_NE(MOXEL_Execute(h), 0);
            EXPECT_EQ(reported_error(hooks.error()), 105) << hooks.error();
            MOXEL_FreeProgram(h);
            MOXEL_FreeWorkspace(ws);
        }
    }
    // Too few arguments.
    check_all({{"two arguments", OPC_intr_cdfbeta, {{S(0.5)}, {S(2)}}, 105, {}}});
}

TEST(DistMultiBuiltins, LiteralCases) {
    const double PHI_M07 = 0.24196365222307303;  // scipy.special.ndtr(-0.7)
    check_all({
        {"cdfbeta(0.5, 2, 2)", OPC_intr_cdfbeta, {{S(0.5)}, {S(2)}, {S(2)}}, 0, matrix(1, 1, {0.5})},
        {"cdfbeta: -1 and 1 cases", OPC_intr_cdfbeta, {{M(1, 4, {0.5, 0, 1, 0.3})}, {M(1, 4, {-1, 0, 3, 0})}, {M(1, 4, {2, 2, 0, 2})}},
         0, matrix(1, 4, {-1, -1, -1, 1})},
        {"cdfbinomial", OPC_intr_cdfbinomial, {{M(1, 4, {2.7, 5, 6, 6})}, {M(1, 4, {5, 5, 5, 0})}, {M(1, 4, {0.5, 0.3, 0.3, 0.3})}},
         0, matrix(1, 4, {cdfbinomial_value(2, 5, 0.5), 1, code_value(1), code_value(2)})},
        {"cdfchinc", OPC_intr_cdfchinc, {{M(1, 2, {0, 1})}, {M(1, 2, {3, 0})}, {S(1)}}, 0, matrix(1, 2, {0, code_value(2)})},
        {"cdfchincinv(1, 3, 1)", OPC_intr_cdfchincinv, {{S(1)}, {S(3)}, {S(1)}}, 0, matrix(1, 1, {code_value(1)})},
        // The series' rounding no longer carries it past 1 (it gave
        // 1.0000000000000548 and 1.0000000000000069).
        {"cdfchinc in the far tail", OPC_intr_cdfchinc, {{M(1, 2, {1379.3913972698615, 500})}, {S(3)}, {S(1)}}, 0,
         matrix(1, 2, {1, 1})},
        // Closer to 1 than the cdf's rounding: too close (not 1379.39 and
        // 599.92).
        {"cdfchincinv lost in rounding", OPC_intr_cdfchincinv, {{M(1, 2, {0.999999999999999, 0.9999999999999999})},
         {S(3)}, {S(1)}}, 0, matrix(1, 2, {code_value(1), code_value(1)})},
        {"cdffncinv(1, 2, 3, 1)", OPC_intr_cdffncinv, {{S(1)}, {S(2)}, {S(3)}, {S(1)}}, 0, matrix(1, 1, {code_value(1)})},
        {"cdfpoisson", OPC_intr_cdfpoisson, {{M(1, 4, {-1, 2.7, 1, 3})}, {M(1, 4, {2, 1, -1, 0})}}, 0,
         matrix(1, 4, {code_value(1), cdfpoisson_value(2, 1), code_value(2), 1})},
        {"cdfpoisson of scalars stays a scalar", OPC_intr_cdfpoisson, {{S(3)}, {S(0)}}, 0, scalar(1)},
        {"an error code in one element", OPC_intr_cdfbetainv, {{M(1, 3, {0.3, 1.2, 0.7})}, {S(2)}, {S(3)}}, 0,
         matrix(1, 3, {cdfbetainv_value(0.3, 2, 3), code_value(1), cdfbetainv_value(0.7, 2, 3)})},
    });
    expect_close(call(OPC_intr_cdftnc, {{S(0)}, {M(1, 2, {3, 40})}, {S(0.7)}}), {PHI_M07, PHI_M07}, 1e-15);
    // d = 0: the central distributions.
    expect_close(call(OPC_intr_cdftnc, {{M(1, 2, {-1.3, 2.2})}, {S(6)}, {S(0)}}),
                 {cdftc_value(1.3, 6), 1 - cdftc_value(2.2, 6)}, 1e-14);
    expect_close(call(OPC_intr_cdfchinc, {{M(1, 2, {1.3, 7})}, {S(3)}, {S(0)}}),
                 {1 - cdfchic_value(1.3, 3, 1), 1 - cdfchic_value(7, 3, 1)}, 2e-15);
    expect_close(call(OPC_intr_cdfbvn, {{S(0)}, {S(0)}, {S(0)}}), {0.25}, 0, 2e-9);
    // The older kernels keep their values.
    expect_close(call(OPC_intr_cdffc, {{S(1.5)}, {S(3)}, {S(7)}}), {cdffc_value(1.5, 3, 7)}, 0);
}

// Each reference row as one element of a 1xN call, within rel |want| (plus
// |ln want| eps |want| with `exponent`: a tail value is a power whose
// exponent carries that rounding however the rest is summed) or abs.
template <class RowT, size_t N>
void grid(int opcode, const std::vector<RowT> &rows, double rel, double abs, bool exponent, const char *name) {
    std::vector<std::vector<double>> cols(N);
    std::vector<double> want;
    for (const RowT &r : rows) {
        for (size_t k = 0; k < N; ++k)
            cols[k].push_back(r.v[k]);
        want.push_back(r.v[N]);
    }
    std::vector<Arg> args;
    for (size_t k = 0; k < N; ++k)
        args.push_back({M(1, int64_t(rows.size()), cols[k])});
    const Result r = call(opcode, args);
    ASSERT_EQ(r.error, 0) << r.errors;
    ASSERT_EQ(r.values.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const double *v = rows[i].v;
        const double w = want[i];
        const double relative = rel + (exponent && w > 0 ? std::fabs(std::log(w)) * 2.3e-16 : 0.0);
        std::string at = std::to_string(v[0]);
        for (size_t k = 1; k < N; ++k)
            at += ", " + std::to_string(v[k]);
        EXPECT_TRUE(close(r.values[i], w, relative, abs)) << name << " at " << at;
    }
}

TEST(DistMultiBuiltins, GridsAgainstReferences) {
    grid<Row4, 3>(OPC_intr_cdfbeta, CDFBETA, 2e-14, 0, true, "cdfbeta");
    grid<Row4, 3>(OPC_intr_cdfbinomial, CDFBINOMIAL, 2e-14, 0, true, "cdfbinomial");
    grid<Row4, 3>(OPC_intr_cdfnegbinomial, CDFNEGBINOMIAL, 2e-14, 0, true, "cdfnegbinomial");
    grid<Row3, 2>(OPC_intr_cdfpoisson, CDFPOISSON, 5e-15, 0, true, "cdfpoisson");
    // The noncentral series stop at an absolute bound of 1e-15 and a lower
    // tail may be formed as 1 - upper: 1e-12 relative or 5e-15 absolute.
    grid<Row4, 3>(OPC_intr_cdfchinc, CDFCHINC, 1e-12, 5e-15, false, "cdfchinc");
    grid<Row4, 3>(OPC_intr_cdftnc, CDFTNC, 1e-12, 5e-15, false, "cdftnc");
    grid<Row5, 4>(OPC_intr_cdffnc, CDFFNC, 1e-13, 5e-15, false, "cdffnc");
    // The bivariate normal kernel is held to about 2e-9 (its error reaches
    // 1.6e-9 at rho = 0.6 and -0.95).
    grid<Row4, 3>(OPC_intr_cdfbvn, CDFBVN, 0, 2e-9, false, "cdfbvn");
    grid<Row4, 3>(OPC_intr_cdfbetainv, CDFBETAINV, 1e-12, 0, false, "cdfbetainv");
    // scipy's chndtrix stops at a relative 1e-8 of its own.
    grid<Row4, 3>(OPC_intr_cdfchincinv, CDFCHINCINV, 1e-7, 0, false, "cdfchincinv");
}

// The inverses by round trip through their distribution functions: the
// probability lies between the function's values a few ulps either side
// of the answer (the zero finder's relative tolerance is 1e-15).
TEST(DistMultiBuiltins, InversesRoundTrip) {
    auto brackets = [](double p, double lo, double hi, double slack) {
        return std::fmin(lo, hi) - slack <= p && p <= std::fmax(lo, hi) + slack;
    };
    for (const Row4 &r : CDFBETAINV) {
        const double *v = r.v;
        const double x = cdfbetainv_value(v[0], v[1], v[2]);
        EXPECT_TRUE(brackets(v[0], incbeta_ratio(x * (1 - 4e-15), v[1], v[2]), incbeta_ratio(x * (1 + 4e-15), v[1], v[2]),
                             1e-14 * v[0]))
            << v[0] << " " << v[1] << " " << v[2];
    }
    for (const Row4 &r : CDFCHINCINV) {
        const double *v = r.v;
        const double x = cdfchincinv_value(v[0], v[1], v[2]);
        EXPECT_TRUE(close(noncentral_chisq_cdf(x, v[1], v[2]), v[0], 1e-12)) << v[0] << " " << v[1] << " " << v[2];
    }
    for (const Row5 &r : CDFFNC) {
        const double *v = r.v;
        const double f = cdffncinv_value(v[4], v[1], v[2], v[3]);
        EXPECT_TRUE(close(cdffnc_value(f, v[1], v[2], v[3]), v[4], 1e-13, 5e-15)) << v[0] << " " << v[1] << " " << v[2];
        EXPECT_TRUE(close(f, v[0], 1e-10)) << v[0] << " " << v[1] << " " << v[2] << " " << v[3];
    }
}

// A noncentral chi-square call whose approximation walks millions of whole
// numbers ends on a stop request from another thread.
TEST(DistMultiBuiltins, StopRequestEndsLongNoncentralCall) {
    mxb::Program p;
    const int64_t y = p.uninitialised("y");
    mxb::Code &c = p.main();
    c.file(1, 1);
    c.line(1);
    c.target_global(y);
    c.push_real(10);
    c.push_real(4);
    c.push_real(4400);
    c.op(OPC_intr_cdfchinc);
    c.op(OPC_op_assign);
    c.end_of_code();
    const StoppedRun run = run_and_stop(p, "chinc-stop");
    ASSERT_TRUE(run.loaded);
    ASSERT_TRUE(run.ended) << "the approximation was not stopped";
    EXPECT_EQ(run.status, 530);
}

}  // namespace

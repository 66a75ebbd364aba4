// recserar, recsercp, counts, countwts and conv through programs, with
// larger cases against values from numpy and scipy.
#include <cmath>
#include <random>

#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

// Recurrences, bin counts and convolutions are checked first on short tables with results that can
// be followed by hand. Longer inputs are then compared with reference numbers, for which the
// rounding may differ in the last digits, so those go through expect_close instead of a table. One
// test computes its expected bins itself with a plain scan and holds both counting built-ins to
// them.
void expect_close(const std::vector<double> &got, const std::vector<double> &want) {
    // Guards the indexing below. The assertion leaves only this function, so a caller would
    // continue after it.
    ASSERT_EQ(got.size(), want.size());
    // The tolerance is about 1e-13 near zero and grows with the expected value: for 13.26 it is
    // about 1.4e-12.
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-13 * (1.0 + std::fabs(want[i]))) << "element " << i;
}

// Each row is x plus a times the row before, and the start values replace the first rows of x:
// with x all 1 and a = 0.5 the column is 1, 1 + 0.5 = 1.5, 1 + 0.75 = 1.75. Columns run
// independently. The start values need fewer rows than x and as many as a. With a = i the series
// is 1, i, -1, so a complex a alone makes the result complex.
TEST(Series, Recserar) {
    check_all({
        {"a = 0.5 from 1 on zeros", OPC_intr_recserar, {{M(4, 1, {0, 0, 0, 0})}, {S(1)}, {S(0.5)}}, 0,
         matrix(4, 1, {1, 0.5, 0.25, 0.125})},
        {"the first row is the start value, not x", OPC_intr_recserar, {{M(3, 1, {1, 1, 1})}, {S(1)}, {S(0.5)}}, 0,
         matrix(3, 1, {1, 1.5, 1.75})},
        {"two columns, each its own", OPC_intr_recserar,
         {{M(3, 2, {0, 0, 1, 1, 1, 1})}, {M(1, 2, {2, 4})}, {M(1, 2, {0.5, 0.25})}}, 0,
         matrix(3, 2, {2, 4, 2, 2, 2, 1.5})},
        {"P = N", OPC_intr_recserar, {{M(2, 1, {0, 0})}, {M(2, 1, {1, 1})}, {M(2, 1, {1, 1})}}, ERR_NOT_CONFORMABLE,
         {}},
        {"a with other rows than y0", OPC_intr_recserar, {{M(4, 1, {0, 0, 0, 0})}, {M(2, 1, {1, 1})}, {S(1)}},
         ERR_NOT_CONFORMABLE, {}},
        {"complex a, real x and y0", OPC_intr_recserar, {{M(3, 1, {0, 0, 0})}, {S(1)}, {Z(1, 1, {0}, {1})}}, 0,
         matrix(3, 1, {1, 0, -1, 0, 1, 0}, true)},
        {"a string x", OPC_intr_recserar, {{Str("a")}, {S(1)}, {S(1)}}, ERR_BAD_EXPRESSION, {}},
        {"a string a", OPC_intr_recserar, {{M(2, 1, {0, 0})}, {S(1)}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

TEST(Series, RecserarAgainstLfilter) {
    // scipy.signal.lfilter([1], [1, -0.6, 0.25], x[2:], zi=lfiltic([1],
    // [1, -0.6, 0.25], y=[0.5, 1.0])) behind the start values 1.0, 0.5.
    const std::vector<double> want = {1.0, 0.5, 0.35, -1.0150000000000001, 0.0034999999999998366,
                                      2.45585, 1.072635, 0.1796185};
    // The coefficients are those of the filter's denominator with the sign turned, and the first
    // one goes with the most recent value. The third element is 0.3 + 0.6*0.5 - 0.25*1.0 = 0.35.
    // The two leading zeros of x are not used.
    const Result r = call(OPC_intr_recserar, {{M(8, 1, {0.0, 0.0, 0.3, -1.1, 0.7, 2.2, -0.4, 0.15})},
                                              {M(2, 1, {1.0, 0.5})},
                                              {M(2, 1, {0.6, -0.25})}});
    ASSERT_EQ(r.error, 0) << r.errors;
    expect_close(r.values, want);
}

// Each row is the row before times x, plus z, starting from 1: with x = 2 and z = 1 this gives
// 1*2+1 = 3, then 7, then 15. An argument of one row is used for all rows, but the numbers of
// columns must agree. In the complex case x = i gives 1+i and then (1+i)*i + 1 = i.
TEST(Series, Recsercp) {
    check_all({
        {"a row of zeros gives z", OPC_intr_recsercp, {{M(1, 2, {0, 0})}, {M(3, 2, {1, 2, 3, 4, 5, 6})}}, 0,
         matrix(3, 2, {1, 2, 3, 4, 5, 6})},
        {"a row of ones gives 1 plus running sums", OPC_intr_recsercp, {{M(1, 2, {1, 1})}, {M(3, 2, {1, 2, 3, 4, 5, 6})}},
         0, matrix(3, 2, {2, 3, 5, 7, 10, 13})},
        {"2, 2, 2 with 1, 1, 1", OPC_intr_recsercp, {{M(3, 1, {2, 2, 2})}, {M(3, 1, {1, 1, 1})}}, 0,
         matrix(3, 1, {3, 7, 15})},
        {"complex products", OPC_intr_recsercp, {{Z(1, 1, {0}, {1})}, {M(2, 1, {1, 1})}}, 0,
         matrix(2, 1, {1, 0, 1, 1}, true)},
        {"2x3 and 3x3", OPC_intr_recsercp, {{M(2, 3, {1, 1, 1, 1, 1, 1})}, {M(3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1})}},
         ERR_NOT_CONFORMABLE, {}},
        {"1x3 and 3x2", OPC_intr_recsercp, {{M(1, 3, {1, 1, 1})}, {M(3, 2, {1, 1, 1, 1, 1, 1})}}, ERR_NOT_CONFORMABLE,
         {}},
        {"a string", OPC_intr_recsercp, {{Str("a")}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// A value belongs to the first break point it does not exceed. Of 0, 1, 1.5, 3 and 4 with break
// points 1, 2, 3, two fall in the first bin, one in each other, and 4 is dropped. With unsorted
// break points (3, 1, 2) the first one catches all three values. Missing values are counted only
// if the first break point is missing.
TEST(Series, Counts) {
    const Value v123 = M(3, 1, {1, 2, 3}), x5 = M(5, 1, {0, 1, 1.5, 3, 4});
    // Countwts adds weights where counts adds 1. The powers of ten show which elements met in a
    // bin: 1 + 10 = 11, then 100 and 1000, while 10000 belongs to the dropped value 4.
    check_all({
        {"values above every break point are dropped", OPC_intr_counts, {{x5}, {v123}}, 0, matrix(3, 1, {2, 1, 1})},
        {"a missing first break point counts missing values", OPC_intr_counts,
         {{M(3, 1, {MISSING, 0, 2})}, {M(3, 1, {MISSING, 1, 2})}}, 0, matrix(3, 1, {1, 1, 1})},
        {"missing values are dropped otherwise", OPC_intr_counts, {{M(2, 1, {MISSING, 1})}, {v123}}, 0,
         matrix(3, 1, {1, 0, 0})},
        {"unsorted break points: the first not below", OPC_intr_counts, {{M(3, 1, {0.5, 1.5, 2.5})}, {M(3, 1, {3, 1, 2})}},
         0, matrix(3, 1, {3, 0, 0})},
        {"infinities", OPC_intr_counts, {{M(2, 1, {-INF, INF})}, {M(2, 1, {0, INF})}}, 0, matrix(2, 1, {1, 1})},
        {"a scalar x", OPC_intr_counts, {{S(2)}, {v123}}, 0, matrix(3, 1, {0, 1, 0})},
        {"x a row", OPC_intr_counts, {{M(1, 2, {1, 2})}, {v123}}, ERR_NOT_CONFORMABLE, {}},
        {"complex x", OPC_intr_counts, {{Z(1, 1, {1}, {1})}, {v123}}, ERR_COMPLEX_MATRIX_UNSUPPORTED, {}},
        {"a string", OPC_intr_counts, {{Str("a")}, {v123}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"countwts with weight 2 doubles counts", OPC_intr_countwts, {{x5}, {v123}, {S(2)}}, 0,
         matrix(3, 1, {4, 2, 2})},
        {"countwts with a weight column", OPC_intr_countwts,
         {{x5}, {v123}, {M(5, 1, {1, 10, 100, 1000, 10000})}}, 0, matrix(3, 1, {11, 100, 1000})},
        {"countwts of missing values", OPC_intr_countwts, {{M(2, 1, {MISSING, 1})}, {M(2, 1, {MISSING, 1})}, {S(0.5)}},
         0, matrix(2, 1, {0.5, 0.5})},
        {"countwts with weights of other rows", OPC_intr_countwts, {{x5}, {v123}, {M(2, 1, {1, 1})}},
         ERR_NOT_CONFORMABLE, {}},
        {"countwts with a string weight", OPC_intr_countwts, {{x5}, {v123}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// The bisection (20 and 12 break points, above the thresholds of counts
// and countwts) gives the bins of a linear scan for ascending break points.
TEST(Series, BisectionEqualsLinearScan) {
    // The fixed seed repeats the same numbers on each run, so a failure can be reproduced.
    std::mt19937_64 gen(7);
    // The range begins below the first break point, 0, and with 5 or 12 break points it extends
    // above the last one (6 and 16.75), so dropped values occur as well.
    std::uniform_real_distribution<double> u(-2.0, 22.0);
    for (int nv : {5, 12, 20}) {
        std::vector<double> v, x, want(size_t(nv), 0.0);
        // Gives 0, 1.75, 3, 4.75 and so on: ascending, as the bisection needs, but with uneven
        // steps.
        for (int k = 0; k < nv; ++k)
            v.push_back(1.5 * double(k) + 0.25 * double(k % 2));
        for (int i = 0; i < 400; ++i) {
            // Every 50th value equals a break point, eight in all. Such a tie belongs in that
            // break point's own bin, which a bisection with the wrong comparison would miss.
            x.push_back(i % 50 == 0 ? v[size_t(i / 50 % nv)] : u(gen));
            for (int k = 0; k < nv; ++k)
                if (x.back() <= v[size_t(k)]) {
                    want[size_t(k)] += 1.0;
                    // Without the break a value would also be counted in the later bins.
                    break;
                }
        }
        SCOPED_TRACE(nv);
        const Value xv = M(int64_t(x.size()), 1, x), vv = M(nv, 1, v);
        check({"counts", OPC_intr_counts, {{xv}, {vv}}, 0, matrix(nv, 1, want)});
        // With weight 1 the weighted sums equal the counts, so the same expected bins serve both.
        check({"countwts", OPC_intr_countwts, {{xv}, {vv}, {S(1)}}, 0, matrix(nv, 1, want)});
    }
}

// The full result has one row less than both inputs together: 2 + 3 - 1 = 4, with (1, 2) and (1,
// 1, 1) giving 1, 1+2, 1+2, 2. The two bounds choose rows of it, counted from 1 and inclusive, and
// 0 leaves that end open. A last row of 5 is beyond the 4, and a first row after the last is an
// error, not an empty result.
TEST(Series, Conv) {
    const Value a = M(2, 1, {1, 2}), b = M(3, 1, {1, 1, 1});
    // One column is convolved with each column of the other argument, but two columns with three
    // are refused. Complex input is accepted only if both sides are columns.
    check_all({
        {"(1, 2) with (1, 1, 1)", OPC_intr_conv, {{a}, {b}, {S(0)}, {S(0)}}, 0, matrix(4, 1, {1, 3, 3, 2})},
        {"the longer first", OPC_intr_conv, {{b}, {a}, {S(0)}, {S(0)}}, 0, matrix(4, 1, {1, 3, 3, 2})},
        {"from the second row", OPC_intr_conv, {{a}, {b}, {S(2)}, {S(0)}}, 0, matrix(3, 1, {3, 3, 2})},
        {"rows 2 to 3", OPC_intr_conv, {{a}, {b}, {S(2)}, {S(3)}}, 0, matrix(2, 1, {3, 3})},
        {"a column with two columns", OPC_intr_conv, {{a}, {M(3, 2, {1, 10, 1, 10, 1, 10})}, {S(0)}, {S(0)}}, 0,
         matrix(4, 2, {1, 10, 3, 30, 3, 30, 2, 20})},
        {"complex", OPC_intr_conv, {{Z(1, 1, {0}, {1})}, {a}, {S(0)}, {S(0)}}, 0, matrix(2, 1, {0, 0, 1, 2}, true)},
        {"last n + 1", OPC_intr_conv, {{a}, {b}, {S(0)}, {S(5)}}, ERR_CONV_PARAMETER, {}},
        {"first -1", OPC_intr_conv, {{a}, {b}, {S(-1)}, {S(0)}}, ERR_CONV_PARAMETER, {}},
        {"first after last", OPC_intr_conv, {{a}, {b}, {S(3)}, {S(2)}}, ERR_CONV_PARAMETER, {}},
        {"a negative last", OPC_intr_conv, {{a}, {b}, {S(0)}, {S(-2)}}, ERR_CONV_PARAMETER, {}},
        {"a bound of two elements", OPC_intr_conv, {{a}, {b}, {M(2, 1, {0, 0})}, {S(0)}}, ERR_CONV_PARAMETER, {}},
        {"a string bound", OPC_intr_conv, {{a}, {b}, {S(0)}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"complex with two columns", OPC_intr_conv, {{Z(1, 1, {0}, {1})}, {M(2, 2, {1, 2, 3, 4})}, {S(0)}, {S(0)}},
         ERR_NOT_COLUMN_VECTOR, {}},
        {"two and three columns", OPC_intr_conv, {{M(1, 2, {1, 2})}, {M(1, 3, {1, 2, 3})}, {S(0)}, {S(0)}},
         ERR_NOT_CONFORMABLE, {}},
        {"a string operand", OPC_intr_conv, {{Str("ab")}, {b}, {S(0)}, {S(0)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

TEST(Series, ConvAgainstNumpy) {
    // numpy.convolve([0.1, 0.7, -1.3, 2.9, 0.35],
    //                [1.7, -0.2, 0.45, 3.1, -2.6, 0.9, 1.05])
    const std::vector<double> want = {0.17, 1.17, -2.305, 5.8149999999999995, 1.3399999999999999, -4.525,
                                      13.262500000000003, -6.89, 0.33499999999999974, 3.36, 0.3675};
    const Value x = M(5, 1, {0.1, 0.7, -1.3, 2.9, 0.35}), y = M(7, 1, {1.7, -0.2, 0.45, 3.1, -2.6, 0.9, 1.05});
    // Convolution does not depend on the order of its operands, so both orders, shorter first and
    // longer first, must give the same 5 + 7 - 1 = 11 values.
    for (bool swap : {false, true}) {
        const Result r = call(OPC_intr_conv, {{swap ? y : x}, {swap ? x : y}, {S(0)}, {S(0)}});
        ASSERT_EQ(r.error, 0) << r.errors;
        expect_close(r.values, want);
    }
    // Rows 4 to 6 counted from 1 are want[3] to want[5], so a bounded call must agree with that
    // part of the full result.
    const Result part = call(OPC_intr_conv, {{x}, {y}, {S(4)}, {S(6)}});
    ASSERT_EQ(part.error, 0) << part.errors;
    expect_close(part.values, {want[3], want[4], want[5]});
}

}  // namespace

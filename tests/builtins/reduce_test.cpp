// Column and row reductions through programs: sumc, sumr, meanc, prodc,
// stdc and stdsc against sums formed in C in the same order, with missing
// values, scalars, 1x1 and empty matrices, complex values and arrays.
#include <cmath>

#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

std::vector<double> count_up(int n) {
    std::vector<double> v;
    for (int k = 1; k <= n; ++k)
        v.push_back(k);
    return v;
}

TEST(Reduce, SumcOfASequenceIsTheCLoop) {
    // The sequence as seqa builds it (each element the previous plus 0.1),
    // then the sum from 0 in row order.
    volatile double step = 0.1;
    std::vector<double> seq(1000);
    double x = 0.1, sum = 0.0;
    for (double &e : seq) {
        e = x;
        x = x + step;
    }
    for (double e : seq)
        sum = sum + e;
    const Result r = call({OPC_intr_seqa, OPC_intr_sumc}, {{S(0.1)}, {S(0.1)}, {S(1000)}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.record_type, TYPE_SCALAR);
    EXPECT_TRUE(bits_equal(r.values, {sum}));
    // Pairwise or reversed addition gives another number: the order shows.
    double reversed = 0.0;
    for (size_t k = seq.size(); k-- > 0;)
        reversed = reversed + seq[k];
    EXPECT_FALSE(same_bits(sum, reversed));

    // The same doubles as a matrix column, and as three columns of a
    // 1000x3 matrix (each column its own sum).
    check({"sumc of the column", OPC_intr_sumc, {{M(1000, 1, seq)}}, 0, scalar(sum)});
    std::vector<double> wide;
    for (double e : seq)
        wide.insert(wide.end(), {e, -e, 2 * e});
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (double e : seq) {
        s1 = s1 + e;
        s2 = s2 + -e;
        s3 = s3 + 2 * e;
    }
    check({"sumc of three columns", OPC_intr_sumc, {{M(1000, 3, wide)}}, 0, matrix(3, 1, {s1, s2, s3})});
    check({"sumr of the row", OPC_intr_sumr, {{M(1, 1000, seq)}}, 0, scalar(sum)});
    check({"meanc of the column", OPC_intr_meanc, {{M(1000, 1, seq)}}, 0, matrix(1, 1, {sum / 1000.0})});
}

// Values of very different magnitudes, so that any other order of the
// additions gives other bits.
std::vector<double> spread(size_t n) {
    std::vector<double> v(n);
    uint32_t x = 12345;
    for (size_t k = 0; k < n; ++k) {
        x = x * 1664525u + 1013904223u;
        v[k] = (double(x) / 4294967296.0 - 0.5) * std::pow(10.0, double(k % 17));
    }
    return v;
}

TEST(Reduce, EveryShapeAddsInRowOrder) {
    for (const auto &[r, c] : std::vector<std::pair<int64_t, int64_t>>{{5, 3}, {9, 13}, {17, 1001}, {3, 2}, {8, 8}, {11, 2}, {6, 4}, {9, 5}}) {
        const std::vector<double> x = spread(size_t(r * c));
        std::vector<double> cols(size_t(c), 0.0), means(size_t(c), 0.0), rows(size_t(r), 0.0), prods(size_t(c), 1.0);
        for (int64_t i = 0; i < r; ++i)
            for (int64_t j = 0; j < c; ++j) {
                cols[size_t(j)] = cols[size_t(j)] + x[size_t(i * c + j)];
                rows[size_t(i)] = rows[size_t(i)] + x[size_t(i * c + j)];
                prods[size_t(j)] = prods[size_t(j)] * x[size_t(i * c + j)];
            }
        for (int64_t j = 0; j < c; ++j)
            means[size_t(j)] = cols[size_t(j)] / double(r);
        const std::string shape = std::to_string(r) + "x" + std::to_string(c);
        check({"sumc of " + shape, OPC_intr_sumc, {{M(r, c, x)}}, 0, matrix(c, 1, cols)});
        check({"meanc of " + shape, OPC_intr_meanc, {{M(r, c, x)}}, 0, matrix(c, 1, means)});
        check({"sumr of " + shape, OPC_intr_sumr, {{M(r, c, x)}}, 0, matrix(r, 1, rows)});
        check({"prodc of " + shape, OPC_intr_prodc, {{M(r, c, x)}}, 0, matrix(c, 1, prods)});
    }
}

TEST(Reduce, SumcAndSumr) {
    const Value m23 = M(2, 3, {1, 2, 3, 4, 5, 6});
    check_all({
        {"sumc of a scalar", OPC_intr_sumc, {{S(5)}}, 0, scalar(5)},
        {"sumc of a 1x1 matrix", OPC_intr_sumc, {{M(1, 1, {5})}}, 0, matrix(1, 1, {5})},
        {"sumc of the empty matrix", OPC_intr_sumc, {{Empty()}}, 0, matrix(0, 0, {})},
        {"sumc of a real column is a scalar", OPC_intr_sumc, {{M(5, 1, {1, 2, 3, 4, 5})}}, 0, scalar(15)},
        {"sumc of a complex column", OPC_intr_sumc, {{Z(5, 1, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1})}}, 0,
         matrix(1, 1, {15, 5}, true)},
        {"sumc of a row", OPC_intr_sumc, {{M(1, 5, {1, 2, 3, 4, 5})}}, 0, matrix(5, 1, {1, 2, 3, 4, 5})},
        {"sumc of 2x3", OPC_intr_sumc, {{m23}}, 0, matrix(3, 1, {5, 7, 9})},
        {"sumc keeps zero imaginary parts", OPC_intr_sumc, {{Z(2, 2, {1, 2, 3, 4}, {1, 0, -1, 0})}}, 0,
         matrix(2, 1, {4, 6, 0, 0}, true)},
        {"sumc of a string", OPC_intr_sumc, {{Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"sumc of a string array", OPC_intr_sumc, {{SA(1, 1, {"a"})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"sumr of a scalar", OPC_intr_sumr, {{S(5)}}, 0, scalar(5)},
        {"sumr of a real row is a scalar", OPC_intr_sumr, {{M(1, 5, {1, 2, 3, 4, 5})}}, 0, scalar(15)},
        {"sumr of a column is the column", OPC_intr_sumr, {{M(5, 1, {1, 2, 3, 4, 5})}}, 0,
         matrix(5, 1, {1, 2, 3, 4, 5})},
        {"sumr of 2x3", OPC_intr_sumr, {{m23}}, 0, matrix(2, 1, {6, 15})},
        {"sumr of five rows", OPC_intr_sumr, {{M(5, 2, count_up(10))}}, 0, matrix(5, 1, {3, 7, 11, 15, 19})},
        {"sumr of a complex row", OPC_intr_sumr, {{Z(1, 2, {1, 2}, {3, 4})}}, 0, matrix(1, 1, {3, 7}, true)},
        {"sumr of the empty matrix", OPC_intr_sumr, {{Empty()}}, 0, matrix(0, 0, {})},
        {"sumr of a string", OPC_intr_sumr, {{Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

TEST(Reduce, MeancAndProdc) {
    check_all({
        {"meanc of a scalar", OPC_intr_meanc, {{S(5)}}, 0, scalar(5)},
        {"meanc of a 1x1 matrix", OPC_intr_meanc, {{M(1, 1, {7})}}, 0, matrix(1, 1, {7})},
        {"meanc of the empty matrix is empty", OPC_intr_meanc, {{Empty()}}, 0, matrix(0, 0, {})},
        {"meanc of 2x2", OPC_intr_meanc, {{M(2, 2, {1, 2, 4, 6})}}, 0, matrix(2, 1, {2.5, 4})},
        {"meanc of a column", OPC_intr_meanc, {{M(4, 1, {1, 2, 3, 4})}}, 0, matrix(1, 1, {2.5})},
        {"meanc of a complex column", OPC_intr_meanc, {{Z(2, 1, {1, 2}, {3, 5})}}, 0, matrix(1, 1, {1.5, 4}, true)},
        {"prodc of a scalar", OPC_intr_prodc, {{S(5)}}, 0, scalar(5)},
        {"prodc of a 1x1 matrix", OPC_intr_prodc, {{M(1, 1, {7})}}, 0, matrix(1, 1, {7})},
        {"prodc of 3x2", OPC_intr_prodc, {{M(3, 2, {1, 2, 3, 4, 5, 6})}}, 0, matrix(2, 1, {15, 48})},
        // (1 + 2i)(3 + 4i) = -5 + 10i.
        {"prodc of a complex column", OPC_intr_prodc, {{Z(2, 1, {1, 3}, {2, 4})}}, 0, matrix(1, 1, {-5, 10}, true)},
        {"prodc of a string", OPC_intr_prodc, {{Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"meanc of a string array", OPC_intr_meanc, {{SA(1, 1, {"a"})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

TEST(Reduce, MissingValuesTakePart) {
    // A column holding a missing value yields a missing value: NaN
    // arithmetic keeps the operand's pattern.
    const Value m = M(3, 2, {1, 2, MISSING, 4, 5, 6});
    for (int opcode : {OPC_intr_sumc, OPC_intr_meanc, OPC_intr_prodc, OPC_intr_stdc}) {
        const Result r = call(opcode, {{m}});
        SCOPED_TRACE(r.listing);
        ASSERT_EQ(r.error, 0) << r.errors;
        ASSERT_EQ(r.values.size(), 2u);
        EXPECT_TRUE(is_missing_value(r.values[0]));
        EXPECT_FALSE(is_missing_value(r.values[1]));
    }
    check({"sumr with a missing value", OPC_intr_sumr, {{m}}, 0, matrix(3, 1, {3, MISSING, 11})});
}

// Columns of five rows with error codes and missing values in different
// rows, the code a program reads with scalerr from each built-in's result
// (sumc, meanc, prodc, stdc), and whether the column holds no NaN at all.
struct NanColumn {
    const char *what;
    std::vector<double> x;
    int codes[4];
};

double code(uint32_t n) { return bits_to_double(error_value_bits(n)); }

std::vector<NanColumn> nan_columns() {
    const double inf = INF;
    // The first NaN down the column decides: the running value's NaN stays
    // once it has one. stdc's mean carries that NaN, and so does every
    // deviation before it. inf + -inf is the default NaN (code 0) for the
    // sums and stdc, while the product is -inf until error(8) meets it.
    return {
        {"error(7), 1, missing, 1, 1", {code(7), 1, MISSING, 1, 1}, {7, 7, 7, 7}},
        {"1, missing, 2, error(9), 3", {1, MISSING, 2, code(9), 3}, {0, 0, 0, 0}},
        {"1, 2, error(11), error(13), missing", {1, 2, code(11), code(13), MISSING}, {11, 11, 11, 11}},
        {"missing, error(5), 1, 1, 1", {MISSING, code(5), 1, 1, 1}, {0, 0, 0, 0}},
        {"1, 2, 3, 4, error(3)", {1, 2, 3, 4, code(3)}, {3, 3, 3, 3}},
        {"1, error(21), 2, missing, error(22)", {1, code(21), 2, MISSING, code(22)}, {21, 21, 21, 21}},
        {"inf, -inf, error(8), 1, 1", {inf, -inf, code(8), 1, 1}, {0, 0, 8, 0}},
        {"no NaN", {0.1, 1e17, -3.25, -1e17, 7.5}, {0, 0, 0, 0}},
    };
}

// y = f(B), then e_j = scalerr(y[j]) for each of its n results (scalerr(y)
// when y is a scalar): the codes, and y's bits, read back.
struct Coded {
    std::vector<double> codes, bits;
};

Coded run_coded(int opcode, int64_t r, int64_t c, const std::vector<double> &x) {
    const bool by_rows = opcode == OPC_intr_sumr;
    const int64_t n = by_rows ? r : c;
    mxb::Program p;
    const int64_t b = p.global("b", M(r, c, x));
    const int64_t y = p.uninitialised("y");
    std::vector<int64_t> e;
    for (int64_t j = 1; j <= n; ++j)
        e.push_back(p.uninitialised("e" + std::to_string(j)));
    mxb::Code &code = p.main();
    code.file(1, 1);
    code.target_global(y);
    code.push_global(b);
    code.op(opcode);
    code.op(OPC_op_assign);
    // A real column's sum (a real row's) is a scalar.
    const bool one = (opcode == OPC_intr_sumc && c == 1) || (by_rows && r == 1);
    for (int64_t j = 1; j <= n; ++j) {
        code.target_global(e[size_t(j - 1)]);
        if (one) {
            code.push_global(y);
        } else {
            code.indexed_global(y);
            code.push_int(int32_t(j));
            code.op(OPC_op_index_close);
        }
        code.op(OPC_intr_scalerr);
        code.op(OPC_op_assign);
    }
    code.end_of_code();
    Coded out;
    exec_test::RunHooks at;
    at.ended = [&](WorkspaceHandle_t *ws) {
        workspace_state *state = ws->ws->state;
        const matdesc *yv = &state->items[y / SYMBOL_ITEM_SIZE].value;
        if (md_type(yv->flags) == TYPE_SCALAR)
            out.bits.push_back(yv->scalar);
        else if (yv->data != nullptr)
            out.bits.assign(yv->data, yv->data + yv->words);
        for (int64_t item : e) {
            const matdesc *v = &state->items[item / SYMBOL_ITEM_SIZE].value;
            out.codes.push_back(md_type(v->flags) == TYPE_SCALAR ? v->scalar : -1.0);
        }
    };
    const exec_test::Ran ran = exec_test::run_through_interface(p, true, at);
    EXPECT_EQ(ran.status, 0) << ran.err << mxb::disassemble(code.bytes());
    return out;
}

// The same column gives the same bits, whatever the width of the matrix it
// stands in and whichever column it is: widths 1 to 9, and two that cross
// 64 columns, each pattern in every place of the first nine.
TEST(Reduce, TheNaNOfAColumnDoesNotDependOnTheWidth) {
    const std::vector<NanColumn> cols = nan_columns();
    const size_t np = cols.size();
    const int opcodes[4] = {OPC_intr_sumc, OPC_intr_meanc, OPC_intr_prodc, OPC_intr_stdc};
    const char *names[4] = {"sumc", "meanc", "prodc", "stdc"};
    const int64_t r = 5;
    for (int f = 0; f < 4; ++f) {
        // The bits each pattern gave first, to compare every later placement with.
        std::vector<std::vector<double>> seen(np);
        for (int64_t c : {1, 2, 3, 4, 5, 6, 7, 8, 9, 65, 130}) {
            for (size_t shift = 0; shift < (c <= 9 ? np : 1); ++shift) {
                std::vector<double> x(size_t(r * c));
                for (int64_t j = 0; j < c; ++j)
                    for (int64_t i = 0; i < r; ++i)
                        x[size_t(i * c + j)] = cols[(shift + size_t(j)) % np].x[size_t(i)];
                const Coded got = run_coded(opcodes[f], r, c, x);
                ASSERT_EQ(got.codes.size(), size_t(c));
                ASSERT_GE(got.bits.size(), size_t(c));
                for (int64_t j = 0; j < c; ++j) {
                    const size_t k = (shift + size_t(j)) % np;
                    SCOPED_TRACE(std::string(names[f]) + " of " + cols[k].what + ", column " + std::to_string(j + 1) +
                                 " of " + std::to_string(c));
                    EXPECT_EQ(got.codes[size_t(j)], double(cols[k].codes[f]));
                    if (seen[k].empty())
                        seen[k] = {got.bits[size_t(j)]};
                    else
                        EXPECT_TRUE(bits_equal({got.bits[size_t(j)]}, seen[k]));
                }
            }
        }
    }
    // The column without a NaN against the sequential loops formed here.
    const std::vector<double> &x = cols.back().x;
    double s = 0.0, p = 1.0, q = 0.0;
    for (double v : x) {
        s = s + v;
        p = p * v;
    }
    const double m = s / 5.0;
    for (double v : x)
        q = q + (v - m) * (v - m);
    const double want[4] = {s, m, p, std::sqrt(q * (1.0 / 4.0))};
    for (int f = 0; f < 4; ++f)
        for (int64_t c : {1, 6}) {
            std::vector<double> wide;
            for (double v : x)
                wide.insert(wide.end(), size_t(c), v);
            const Coded got = run_coded(opcodes[f], r, c, wide);
            ASSERT_GE(got.bits.size(), size_t(c));
            for (int64_t j = 0; j < c; ++j)
                EXPECT_TRUE(bits_equal({got.bits[size_t(j)]}, {want[f]})) << names[f] << ", width " << c;
        }
    // sumr along rows holding the same patterns, 1 to 9 rows of them.
    for (int64_t rows = 1; rows <= 9; ++rows) {
        std::vector<double> y;
        for (int64_t i = 0; i < rows; ++i)
            y.insert(y.end(), cols[size_t(i) % np].x.begin(), cols[size_t(i) % np].x.end());
        const Coded got = run_coded(OPC_intr_sumr, rows, 5, y);
        ASSERT_EQ(got.codes.size(), size_t(rows));
        for (int64_t i = 0; i < rows; ++i)
            EXPECT_EQ(got.codes[size_t(i)], double(cols[size_t(i) % np].codes[0]))
                << "sumr of " << cols[size_t(i) % np].what << " in " << rows << " rows";
    }
}

TEST(Reduce, StandardDeviations) {
    // The two-pass formula in C: the mean, then the squared deviations in
    // row order, times 1 / (r - d).
    auto std_of = [](const std::vector<double> &x, int d) {
        double s = 0.0;
        for (double e : x)
            s = s + e;
        const double m = s / double(x.size());
        double q = 0.0;
        for (double e : x)
            q = q + (e - m) * (e - m);
        return std::sqrt(q * (1.0 / (double(x.size()) - d)));
    };
    const std::vector<double> x = {1, 2, 3, 4};
    ASSERT_EQ(std_of(x, 1), std::sqrt(5.0 / 3.0));
    ASSERT_EQ(std_of(x, 0), std::sqrt(5.0 / 4.0));
    volatile double zero = 0.0;
    const double nan_of_row = std::sqrt(zero * (1.0 / zero));  // 0 times +infinity
    check_all({
        {"stdc of (1;2;3;4)", OPC_intr_stdc, {{M(4, 1, x)}}, 0, matrix(1, 1, {std::sqrt(5.0 / 3.0)})},
        {"stdsc of (1;2;3;4)", OPC_intr_stdsc, {{M(4, 1, x)}}, 0, matrix(1, 1, {std::sqrt(5.0 / 4.0)})},
        {"stdc of two columns", OPC_intr_stdc, {{M(3, 2, {1, 10, 2, 30, 4, 20})}}, 0,
         matrix(2, 1, {std_of({1, 2, 4}, 1), std_of({10, 30, 20}, 1)})},
        {"stdc of the 1x1 matrix 7", OPC_intr_stdc, {{M(1, 1, {7})}}, 0, matrix(1, 1, {0})},
        {"stdc of a 1x1 missing value", OPC_intr_stdc, {{M(1, 1, {MISSING})}}, 0, matrix(1, 1, {MISSING})},
        {"stdsc of a 1x1 missing value", OPC_intr_stdsc, {{M(1, 1, {MISSING})}}, 0, matrix(1, 1, {0})},
        {"stdc of a 1x3 row is NaN", OPC_intr_stdc, {{M(1, 3, {1, 2, 3})}}, 0,
         matrix(3, 1, {nan_of_row, nan_of_row, nan_of_row})},
        {"stdsc of a 1x3 row is 0", OPC_intr_stdsc, {{M(1, 3, {1, 2, 3})}}, 0, matrix(3, 1, {0, 0, 0})},
        {"stdc of the scalar 5", OPC_intr_stdc, {{S(5)}}, 0, scalar(0)},
        {"stdc of the missing scalar", OPC_intr_stdc, {{S(MISSING)}}, 0, scalar(MISSING)},
        {"stdsc of the missing scalar", OPC_intr_stdsc, {{S(MISSING)}}, 0, scalar(0)},
        {"complex within the tolerance: the real parts", OPC_intr_stdc, {{Z(2, 1, {1, 3}, {1e-20, 0})}}, 0,
         matrix(1, 1, {std::sqrt(2.0)})},
        {"complex beyond the tolerance", OPC_intr_stdc, {{Z(2, 1, {1, 3}, {1, 0})}}, ERR_COMPLEX_MATRIX_UNSUPPORTED,
         {}},
        {"stdsc of complex beyond the tolerance", OPC_intr_stdsc, {{Z(2, 1, {1, 3}, {0, 1})}},
         ERR_COMPLEX_MATRIX_UNSUPPORTED, {}},
        {"stdc of an array", OPC_intr_stdc, {{A({2, 2}, {1, 2, 3, 4})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"stdsc of a string", OPC_intr_stdsc, {{Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

TEST(Reduce, Arrays) {
    const Value a234 = A({2, 3, 4}, count_up(24));
    check_all({
        // One dimension is one row: its column reduction is the row as a
        // column, no arithmetic.
        {"sumc of [4]", OPC_intr_sumc, {{A({4}, {1, 2, 3, 4})}}, 0, array({4, 1}, {1, 2, 3, 4})},
        {"meanc of [4]", OPC_intr_meanc, {{A({4}, {1, 2, 3, 4})}}, 0, array({4, 1}, {1, 2, 3, 4})},
        {"prodc of complex [2]", OPC_intr_prodc, {{A({2}, {1, 2}, {3, 4})}}, 0, array({2, 1}, {1, 2, 3, 4}, true)},
        {"sumr of [4]", OPC_intr_sumr, {{A({4}, {1, 2, 3, 4})}}, 0, array({1}, {10})},
        {"sumr of complex [2]", OPC_intr_sumr, {{A({2}, {1, 2}, {3, 4})}}, 0, array({1}, {3, 7}, true)},
        {"sumc of [1]", OPC_intr_sumc, {{A({1}, {5})}}, 0, array({1}, {5})},
        {"sumc of [2,3]", OPC_intr_sumc, {{A({2, 3}, count_up(6))}}, 0, array({3, 1}, {5, 7, 9})},
        {"sumc of [2,3,4]", OPC_intr_sumc, {{a234}}, 0, array({2, 4, 1}, {15, 18, 21, 24, 51, 54, 57, 60})},
        {"sumr of [2,3,4]", OPC_intr_sumr, {{a234}}, 0, array({2, 3, 1}, {10, 26, 42, 58, 74, 90})},
        {"meanc of [2,3,4]", OPC_intr_meanc, {{a234}}, 0, array({2, 4, 1}, {5, 6, 7, 8, 17, 18, 19, 20})},
        {"prodc of [2,2,1]", OPC_intr_prodc, {{A({2, 2, 1}, {1, 2, 3, 4})}}, 0, array({2, 1, 1}, {2, 12})},
        {"sumc of a complex [2,2]", OPC_intr_sumc, {{A({2, 2}, {1, 2, 3, 4}, {5, 6, 7, 8})}}, 0,
         array({2, 1}, {4, 6, 12, 14}, true)},
    });
}

TEST(Reduce, PrintedResults) {
    EXPECT_EQ(printed(OPC_intr_sumc, {{M(2, 3, {1, 2, 3, 4, 5, 6})}}),
              "\n       5.0000000 \n       7.0000000 \n       9.0000000 \n");
    EXPECT_EQ(printed(OPC_intr_meanc, {{M(2, 1, {1, 2})}}), "       1.5000000 \n");
}

}  // namespace

// The built-ins detl, mulmethod, moment and invswp as builder-made programs
// run through the embedding interface, their results read back with its
// getters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "kernel/linalg/linalg_internal.h"
#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

class Detl : public Programs {};

TEST_F(Detl, IsZeroAtRunStart) {
    const Result r = call(OPC_intr_detl, {});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.type, TYPE_SCALAR);
    EXPECT_EQ(r.re, std::vector<double>{0.0});
}

TEST_F(Detl, NeedsRoomOnTheStack) {
    // Five stack entries: the target and three values fill them up to the
    // last one that detl's result would need.
    reconfigure("maxlocals = 1\n");
    mxb::Program p;
    const int64_t r = p.scalar("r", 0);
    mxb::Code &c = p.main();
    c.file(1, 1);
    c.target_global(r);
    c.push_int(1);
    c.push_int(2);
    c.push_int(3);
    c.line(2);
    c.op(OPC_intr_detl);
    c.end_of_code();
    const Result out = run(p);
    EXPECT_EQ(out.error, ERR_EXEC_STACK_DEEP);
    EXPECT_NE(out.errors.find("(2) : error M0031"), std::string::npos) << out.errors;
}

// The failure path of the eigen and singular-value kernels: reported once
// with the trap flag clear, an error-code value in the result's first
// element with it set.
TEST_F(Detl, EigenFailureOrTrap) {
    auto *es = static_cast<exec_state *>(std::calloc(1, sizeof(exec_state)));
    ASSERT_NE(es, nullptr);
    es->ws_state = state();
    es->line = 7;
    double first = 1.5;
    host_test::captured_errors.clear();
    EXPECT_EQ(eigen_fail_or_trap(es, ERR_EIGENVALUES, 3, &first), 0);
    EXPECT_EQ(first, 1.5);
    EXPECT_NE(host_test::captured_errors.find("(7) : error M0038 : Not all the eigenvalues can be computed"),
              std::string::npos)
        << host_test::captured_errors;
    host_test::captured_errors.clear();
    es->trap_flags = 1;
    EXPECT_EQ(eigen_fail_or_trap(es, ERR_ARG_NAN, -2, &first), 1);
    EXPECT_EQ(double_to_bits(first), error_value_bits(uint32_t(-2)));
    EXPECT_EQ(host_test::captured_errors, "");
    std::free(es);
}

class Mulmethod : public Programs {};

// Methods 1, 2, 3 and 5 (and any number but 0 to 4) give the sequential sums
// bit for bit; 4, and 0 (which takes the tiled kernel at this size), the
// sums of blocks of 128 products.
TEST_F(Mulmethod, EveryMethodOn200x200) {
    const int64_t n = 200;
    const std::vector<double> a = data(n * n, 21), b = data(n * n, 22);
    const std::vector<double> whole = sequential_product(a, b, n, n, n);
    const std::vector<double> tiled = tiled_product(a, b, n, n, n, 128);
    struct Case {
        const char *name;
        Value method;
        bool tiles;
    };
    const Case cases[] = {
        {"0", S(0), true},         {"1", S(1), false},        {"2", S(2), false},
        {"3", S(3), false},        {"4", S(4), true},         {"5", S(5), false},
        {"7", S(7), false},        {"2.9 is 2", S(2.9), false}, {"4.7 is 4", S(4.7), true},
        {"-0.5 is 0", S(-0.5), true}, {"{4} as a matrix", M(1, 1, {4}), true},
        {"missing value", S(MISSING), false},
    };
    for (const Case &c : cases) {
        const Result r = call(OPC_intr_mulmethod, {{M(n, n, a)}, {M(n, n, b)}, {c.method}});
        ASSERT_EQ(r.error, 0) << c.name << r.errors;
        EXPECT_EQ(r.rows, uint64_t(n));
        EXPECT_EQ(r.cols, uint64_t(n));
        EXPECT_FALSE(r.complex);
        if (c.tiles) {
            EXPECT_EQ(bits_of(r.re), bits_of(tiled)) << c.name;
            EXPECT_LT(relative_difference(r.re, whole), 1e-13) << c.name;
        } else {
            EXPECT_EQ(bits_of(r.re), bits_of(whole)) << c.name;
        }
    }
}

// The block sizes come from sysstate's case 38; sizes of 0, which it
// stores as given, count as 1 instead of stalling the tile loops.
TEST_F(Mulmethod, BlockSizesFromSysstate) {
    const int64_t m = 7, n = 23, p = 9;
    const std::vector<double> a = data(m * n, 24), b = data(n * p, 25);
    struct Case {
        const char *name;
        std::vector<double> sizes;
        int method;
        std::vector<double> want;
    };
    const Case cases[] = {
        {"tiles of depth 3", {5, 4, 3}, 4, tiled_product(a, b, m, n, p, 3)},
        {"sizes of 0", {0, 0, 0}, 4, tiled_product(a, b, m, n, p, 1)},
        {"panel width 0", {0, 0, 0}, 3, sequential_product(a, b, m, n, p)},
    };
    for (const Case &c : cases) {
        mxb::Program prog;
        const int64_t r = prog.scalar("r", 0), old = prog.scalar("old", 0);
        const int64_t sizes = prog.global("sizes", M(3, 1, c.sizes));
        const int64_t ga = prog.global("a", M(m, n, a)), gb = prog.global("b", M(n, p, b));
        mxb::Code &code = prog.main();
        code.file(1, 1);
        code.target_global(old);
        code.push_int(38);
        code.push_global(sizes);
        code.op(OPC_intr_sysstate);
        code.op("=");
        code.target_global(r);
        code.push_global(ga);
        code.push_global(gb);
        code.push_int(c.method);
        code.op(OPC_intr_mulmethod);
        code.op("=");
        code.end_of_code();
        const Result got = run(prog);
        ASSERT_EQ(got.error, 0) << c.name << got.errors;
        EXPECT_EQ(bits_of(got.re), bits_of(c.want)) << c.name;
    }
}

TEST_F(Mulmethod, OperandsAndErrors) {
    const Value a23 = M(2, 3, {1, 2, 3, 4, 5, 6}), b32 = M(3, 2, {1, 0, 0, 1, 1, 1});
    struct Case {
        const char *name;
        std::vector<Operand> operands;
        int error;
        std::vector<double> want;
    };
    const std::vector<Case> cases = {
        // [1 2 3; 4 5 6] [1 0; 0 1; 1 1] = [4 5; 10 11].
        {"2x3 by 3x2", {{a23}, {b32}, {S(1)}}, 0, {4, 5, 10, 11}},
        {"temporaries", {temp(a23), temp(b32), temp(S(2))}, 0, {4, 5, 10, 11}},
        {"a scalar A is 1x1", {{S(2)}, {M(1, 3, {1, 2, 3})}, {S(1)}}, 0, {2, 4, 6}},
        {"a scalar B is 1x1", {{M(2, 1, {1, 2})}, {S(3)}, {S(3)}}, 0, {3, 6}},
        {"complex A", {{Z(1, 1, {1}, {1})}, {S(1)}, {S(1)}}, ERR_COMPLEX_MATRIX_UNSUPPORTED, {}},
        {"complex B", {{a23}, {Z(3, 1, {1, 2, 3}, {0, 0, 1})}, {S(1)}}, ERR_COMPLEX_MATRIX_UNSUPPORTED, {}},
        {"string method", {{a23}, {b32}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"string A", {{Str("a")}, {b32}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"array B", {{a23}, {A({3, 2}, {1, 2, 3, 4, 5, 6})}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        // The kernels would read past B: refused.
        {"2x3 by 2x3", {{a23}, {a23}, {S(1)}}, ERR_NOT_CONFORMABLE, {}},
        {"2x3 by 2x3, method 4", {{a23}, {temp(a23)}, {S(4)}}, ERR_NOT_CONFORMABLE, {}},
    };
    for (const Case &c : cases) {
        const Result r = call(OPC_intr_mulmethod, c.operands);
        EXPECT_EQ(r.error, c.error) << c.name << r.errors;
        if (c.error == 0) {
            EXPECT_EQ(r.re, c.want) << c.name;
        }
    }
    EXPECT_EQ(call(OPC_intr_mulmethod, {{a23}, {b32}}, false).error, ERR_BAD_EXPRESSION);
}

class Moment : public Programs {};

TEST_F(Moment, MissingValueModes) {
    const Value x = M(3, 2, {1, 2, MISSING, 5, 3, 4});
    struct Case {
        const char *name;
        std::vector<Operand> operands;
        int error;
        uint64_t rows;
        std::vector<double> want;
    };
    const std::vector<Case> cases = {
        // [1 3; 2 4] [1 2; 3 4] = [10 14; 14 20].
        {"moment({1 2;3 4}, 0)", {{M(2, 2, {1, 2, 3, 4})}, {S(0)}}, 0, 2, {10, 14, 14, 20}},
        {"a temporary", {temp(M(2, 2, {1, 2, 3, 4})), temp(S(0))}, 0, 2, {10, 14, 14, 20}},
        // The row with the missing value is dropped: rows (1 2) and (3 4).
        {"mode 1 drops the row", {{x}, {S(1)}}, 0, 2, {10, 14, 14, 20}},
        {"mode {1} as a matrix", {{x}, {M(1, 2, {1, 9})}}, 0, 2, {10, 14, 14, 20}},
        {"mode 1, every row missing", {{M(2, 1, {MISSING, MISSING})}, {S(1)}}, 0, 1, {0}},
        // Counted as zero: [1 0 3; 2 5 4] [1 2; 0 5; 3 4] = [10 14; 14 45].
        {"mode 2 zero-fills", {{x}, {S(2)}}, 0, 2, {10, 14, 14, 45}},
        {"mode 2 on a temporary", {temp(x), {S(2)}}, 0, 2, {10, 14, 14, 45}},
        {"mode 2.5 is 2", {{x}, {S(2.5)}}, 0, 2, {10, 14, 14, 45}},
        // Infinities are no missing values: the sums they reach are infinite.
        {"mode 2 keeps infinities", {{M(2, 2, {INF, 1, 0, 1})}, {S(2)}}, 0, 2, {INF, INF, INF, 2}},
        {"scalar x", {{S(3)}, {S(0)}}, 0, 1, {9}},
        {"complex within the tolerance", {{Z(2, 2, {1, 2, 3, 4}, {0, 1e-17, 0, 0})}, {S(0)}}, 0, 2, {10, 14, 14, 20}},
        {"complex", {{Z(1, 2, {1, 2}, {0, 1})}, {S(0)}}, ERR_COMPLEX_MATRIX_UNSUPPORTED, 0, {}},
        {"moment(x, \"a\")", {{x}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, 0, {}},
        {"string x", {{Str("abc")}, {S(0)}}, ERR_TYPE_OR_MISSING_ARGS, 0, {}},
    };
    for (const Case &c : cases) {
        const Result r = call(OPC_intr_moment, c.operands);
        ASSERT_EQ(r.error, c.error) << c.name << r.errors;
        if (c.error != 0)
            continue;
        EXPECT_EQ(r.type, TYPE_MATRIX) << c.name;
        EXPECT_EQ(r.rows, c.rows) << c.name;
        EXPECT_EQ(r.cols, c.rows) << c.name;
        EXPECT_EQ(r.re, c.want) << c.name;
    }
    EXPECT_EQ(call(OPC_intr_moment, {{x}}, false).error, ERR_BAD_EXPRESSION);
    // Left alone, a missing value makes its sums missing.
    const Result r = call(OPC_intr_moment, {{x}, {S(0)}});
    ASSERT_EQ(r.error, 0);
    EXPECT_TRUE(std::isnan(r.re[0]) && std::isnan(r.re[1]) && std::isnan(r.re[2]));
    EXPECT_EQ(r.re[3], 2 * 2 + 5 * 5 + 4 * 4.0);
}

TEST_F(Moment, OwnKernelAndDgemmPaths) {
    // 12 x 12 (144 words) by the own kernel, 13 x 12 by DGEMM: both the
    // column sums of products of a reference loop, symmetric.
    for (int64_t rows : {12, 13}) {
        const int64_t p = 12;
        const std::vector<double> x = data(rows * p, 23);
        std::vector<double> xt(size_t(rows * p));
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < p; ++c)
                xt[size_t(c * rows + r)] = x[size_t(r * p + c)];
        const std::vector<double> want = sequential_product(xt, x, p, rows, p);
        const Result r = call(OPC_intr_moment, {{M(rows, p, x)}, {S(0)}});
        ASSERT_EQ(r.error, 0) << r.errors;
        ASSERT_EQ(r.rows, uint64_t(p));
        EXPECT_LT(relative_difference(r.re, want), 1e-13) << rows;
        if (rows == 12) {
            EXPECT_EQ(bits_of(r.re), bits_of(want));
        }
        for (int64_t i = 0; i < p; ++i)
            for (int64_t j = 0; j < i; ++j)
                EXPECT_NEAR(r.re[size_t(i * p + j)], r.re[size_t(j * p + i)], 1e-13 * std::fabs(want[size_t(j * p + i)]));
    }
}

TEST_F(Moment, ArraysSliceBySlice) {
    // A 2 x 3 x 4 array: two 3 x 4 slices, each giving its 4 x 4 x'x.
    std::vector<double> v(24);
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = double(k % 7) - 2.5 + double(k) * 0.125;
    std::vector<double> want;
    for (int s = 0; s < 2; ++s) {
        std::vector<double> slice(v.begin() + s * 12, v.begin() + s * 12 + 12), st(12);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                st[size_t(c * 3 + r)] = slice[size_t(r * 4 + c)];
        const std::vector<double> xx = sequential_product(st, slice, 4, 3, 4);
        want.insert(want.end(), xx.begin(), xx.end());
    }
    Result r = call(OPC_intr_moment, {{A({2, 3, 4}, v)}, {S(0)}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.type, TYPE_ARRAY);
    EXPECT_EQ(r.dims, (std::vector<double>{2, 4, 4}));
    EXPECT_EQ(bits_of(r.re), bits_of(want));

    // Dropped rows per slice: slice 1 loses its middle row, slice 2 every row.
    r = call(OPC_intr_moment, {{A({2, 3, 2}, {1, 2, MISSING, 9, 3, 4, MISSING, 1, 1, MISSING, MISSING, 0})}, {S(1)}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.dims, (std::vector<double>{2, 2, 2}));
    EXPECT_EQ(r.re, (std::vector<double>{10, 14, 14, 20, 0, 0, 0, 0}));

    // One and two dimensions: a row of f elements, an r x f matrix.
    r = call(OPC_intr_moment, {{A({3}, {1, 2, 3})}, {S(0)}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.dims, (std::vector<double>{3, 3}));
    EXPECT_EQ(r.re, (std::vector<double>{1, 2, 3, 2, 4, 6, 3, 6, 9}));
    r = call(OPC_intr_moment, {{A({1}, {5})}, {S(0)}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.dims, (std::vector<double>{1}));
    EXPECT_EQ(r.re, (std::vector<double>{25}));
    r = call(OPC_intr_moment, {{A({2, 2}, {1, 2, MISSING, 4})}, {S(2)}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.dims, (std::vector<double>{2, 2}));
    EXPECT_EQ(r.re, (std::vector<double>{1, 2, 2, 20}));
}

class Invswp : public Programs {};

const std::vector<double> singular3 = {4, 2, 2, 2, 1, 1, 2, 1, 3};

TEST_F(Invswp, DropsPivotsBelowTheTolerance) {
    // After the first sweep the second pivot is exactly 0: its row and
    // column stay zero, with the tolerance 1e-12 as with 0.
    for (const char *tol : {"1e-12", "0"}) {
        reconfigure(std::string("crout_tol = ") + tol + "\n");
        const Result r = call(OPC_intr_invswp, {{M(3, 3, singular3)}});
        ASSERT_EQ(r.error, 0) << tol << r.errors;
        EXPECT_EQ(r.re, (std::vector<double>{0.375, 0, -0.25, 0, 0, 0, -0.25, 0, 0.5})) << tol;
        for (double v : r.re)
            EXPECT_TRUE(std::isfinite(v)) << tol;
    }
}

TEST_F(Invswp, InverseScalarsAndSmallFirstPivots) {
    reconfigure("crout_tol = 0.5\n");
    // A nonsingular matrix: A G = I, checked by its own product.
    const std::vector<double> a = {4, 1, 2, 1, 5, 3, 2, 3, 6};
    Result r = call(OPC_intr_invswp, {{M(3, 3, a)}});
    ASSERT_EQ(r.error, 0) << r.errors;
    const std::vector<double> id = sequential_product(a, r.re, 3, 3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(id[size_t(i * 3 + j)], i == j ? 1.0 : 0.0, 1e-14);
    // An inline scalar: 1/x at or above the tolerance, 0 below it.
    r = call(OPC_intr_invswp, {{S(0.5)}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.re, std::vector<double>{2.0});
    r = call(OPC_intr_invswp, {{S(-0.25)}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.re, std::vector<double>{0.0});
    // A first pivot below the tolerance: the first row and column are zero,
    // the rest is the inverse of the trailing block [2 1; 1 1] = [1 -1; -1 2].
    r = call(OPC_intr_invswp, {{M(3, 3, {0.25, 7, 7, 7, 2, 1, 7, 1, 1})}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.re, (std::vector<double>{0, 0, 0, 0, 1, -1, 0, -1, 2}));
}

TEST_F(Invswp, Errors) {
    struct Case {
        const char *name;
        std::vector<Operand> operands;
        int error;
    };
    const std::vector<Case> cases = {
        {"not square", {{M(2, 3, {1, 2, 3, 4, 5, 6})}}, ERR_INVERT_NOT_SQUARE},
        {"not square, temporary", {temp(M(2, 3, {1, 2, 3, 4, 5, 6}))}, ERR_INVERT_NOT_SQUARE},
        {"complex", {{Z(1, 1, {1}, {1})}}, ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"string", {{Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(OPC_intr_invswp, c.operands).error, c.error) << c.name;
    EXPECT_EQ(call(OPC_intr_invswp, {}, false).error, ERR_BAD_EXPRESSION);
    // The variable passed is copied before the sweep: its value stays.
    mxb::Program p;
    const int64_t r = p.scalar("r", 0);
    const int64_t v = p.global("v", M(3, 3, singular3));
    p.main().target_global(r);
    p.main().push_global(v);
    p.main().op(OPC_intr_invswp);
    p.main().op("=");
    p.main().end_of_code();
    ASSERT_EQ(run(p).error, 0);
    Matrix_t *m = MOXEL_GetMatrix(ws, "v");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::vector<double>(m->data, m->data + 9), singular3);
    MOXEL_FreeMatrix(m);
}

}  // namespace
}  // namespace linalg_test

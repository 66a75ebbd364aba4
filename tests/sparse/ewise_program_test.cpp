// Sparse operands in the element-wise operators, `maxv`/`minv` and the three
// kinds of comparison, as builder-made programs: the kind of each result
// read with the symbol-type getter, its values through spToDense. Expected
// values are worked out by hand in the comments.
#include <cmath>

#include "tests/sparse/program_fixture.h"

namespace sparse_test {
namespace {

using Vec = std::vector<double>;
const double kInf = INFINITY;

// A = [1 0 -2; 0 0 3; 4 0 0], B = [0 5 2; 0 0 -3; 0 1 0], d = [1 2 3; 4 5 6; 7 8 9].
const Vec kA = {1, 0, -2, 0, 0, 3, 4, 0, 0};
const Vec kB = {0, 5, 2, 0, 0, -3, 0, 1, 0};
const Vec kD = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// The numbers of the globals of the program `eval` is building, which the
// operands below push.
struct Globals {
    int64_t A, B, e, d, n;
} ids;
Push global(int64_t Globals::*which, int kind) {
    return [which, kind](mxb::Code &c) { c.push_global(ids.*which, kind); };
}
const Push gA = global(&Globals::A, 38), gB = global(&Globals::B, 38), gE = global(&Globals::e, 38),
           gD = global(&Globals::d, 6), gN = global(&Globals::n, 17);

struct Outcome {
    int error = 0;
    bool sparse = false, complex = false;
    uint64_t rows = 0, cols = 0;
    Vec v;
};

class SparseOperators : public SparseRuns {
protected:
    // r = expression with A, B (sparse), d (dense), e (a declared sparse
    // variable without a matrix) and n (an array) as globals. A result
    // expected sparse goes into a sparse variable r (a dense value there
    // is refused with 181) and is read back through spToDense; the getter
    // then tells the kind of r.
    Outcome eval(const Push &expression, bool sparse = false) {
        Script s;
        const int64_t a = s.sparse("A"), b = s.sparse("B"), e = s.sparse("e");
        const int64_t d = s.dense("d", mxb::Value::matrix(3, 3, kD));
        const int64_t n = s.dense("n", mxb::Value::array({2, 2, 2}, Vec(8, 1.0)));
        const int64_t r = sparse ? s.sparse("r") : s.dense("r"), back = s.dense("back");
        ids = {a, b, e, d, n};
        s.set(a, 38, sparse_of(3, 3, kA));
        s.set(b, 38, sparse_of(3, 3, kB));
        s.set(r, sparse ? 38 : 6, expression);
        if (sparse) s.set(back, 6, call(OPC_intr_sptodense, {var(r, 38)}));
        Outcome out;
        if (run(s.done()) != 0) {
            out.error = reported();
            return out;
        }
        // The getter tells matrices (scalars included) from everything else.
        const int type = MOXEL_GetSymbolType(ws, "r");
        EXPECT_GT(type, 0);
        out.sparse = type != int(TYPE_MATRIX);
        out.v = elements(sparse ? "back" : "r", &out.rows, &out.cols, &out.complex);
        return out;
    }
};

void expect_values(const Outcome &o, bool sparse, uint64_t rows, uint64_t cols, const Vec &want,
                   const std::string &what) {
    ASSERT_EQ(o.error, 0) << what << host_test::captured_errors;
    EXPECT_EQ(o.sparse, sparse) << what;
    EXPECT_EQ(o.rows, rows) << what;
    EXPECT_EQ(o.cols, cols) << what;
    ASSERT_EQ(o.v.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_TRUE(o.v[k] == want[k] || (std::isnan(o.v[k]) && std::isnan(want[k])))
            << what << " [" << k << "] " << o.v[k] << " want " << want[k];
}

TEST_F(SparseOperators, ResultsAndTheirKinds) {
    const double t = 2.0 / 3.0;
    struct {
        const char *what;
        Push expression;
        bool sparse;
        uint64_t rows, cols;
        Vec want;
    } cases[] = {
        // (0,2) -2 + 2 and (1,2) 3 - 3 cancel.
        {"A + B", bin(OPC_op_add, gA, gB), true, 3, 3, {1, 5, 0, 0, 0, 0, 4, 1, 0}},
        {"A + d", bin(OPC_op_add, gA, gD), false, 3, 3, {2, 2, 1, 4, 5, 9, 11, 8, 9}},
        {"d - A", bin(OPC_op_sub, gD, gA), false, 3, 3, {0, 2, 5, 4, 5, 3, 3, 8, 9}},
        {"5 - A", bin(OPC_op_sub, num(5), gA), false, 3, 3, {4, 5, 7, 5, 5, 2, 1, 5, 5}},
        {"A .* d", bin(OPC_op_elem_mul, gA, gD), true, 3, 3, {1, 0, -6, 0, 0, 18, 28, 0, 0}},
        {"d .* A", bin(OPC_op_elem_mul, gD, gA), true, 3, 3, {1, 0, -6, 0, 0, 18, 28, 0, 0}},
        {"d ./ A", bin(OPC_op_elem_div, gD, gA), false, 3, 3, {1, kInf, -1.5, kInf, kInf, 2, 1.75, kInf, kInf}},
        {"A ./ 2", bin(OPC_op_elem_div, gA, num(2)), true, 3, 3, {0.5, 0, -1, 0, 0, 1.5, 2, 0, 0}},
        {"2 ./ A", bin(OPC_op_elem_div, num(2), gA), false, 3, 3, {2, kInf, -1, kInf, kInf, t, 0.5, kInf, kInf}},
        // 0/0 where neither has an entry.
        {"A ./ B", bin(OPC_op_elem_div, gA, gB), false, 3, 3,
         {kInf, 0, -1, NAN, NAN, -1, kInf, 0, NAN}},
        // max(c_i, r_j) for c = [1; 0; -2], r = [0 -1 3 -5].
        {"maxv(sparse 3x1, dense 1x4)", call(OPC_intr_maxv, {sparse_of(3, 1, {1, 0, -2}), mat(1, 4, {0, -1, 3, -5})}),
         false, 3, 4, {1, 1, 3, 1, 0, 0, 3, 0, 0, -1, 3, -2}},
        {"minv(A, B)", call(OPC_intr_minv, {gA, gB}), true, 3, 3, {0, 0, -2, 0, 0, -3, 0, 0, 0}},
        {"A == B", bin(OPC_op_eq, gA, gB), false, 1, 1, {0}},
        {"A == A", bin(OPC_op_eq, gA, gA), false, 1, 1, {1}},
        {"A >= -2", bin(OPC_op_ge, gA, num(-2)), false, 1, 1, {1}},
        // Implicit zeros count: 0 /= 0 fails.
        {"A /= 7", bin(OPC_op_ne, gA, num(7)), false, 1, 1, {1}},
        {"A /= B", bin(OPC_op_ne, gA, gB), false, 1, 1, {0}},
        {"A .== 0", bin(OPC_op_dot_eq, gA, num(0)), false, 3, 3, {0, 1, 0, 1, 1, 0, 0, 1, 1}},
        {"d .> A", bin(OPC_op_dot_gt, gD, gA), false, 3, 3, {0, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"A .speq 0", bin(OPC_op_sp_eq, gA, num(0)), true, 3, 3, {0, 1, 0, 1, 1, 0, 0, 1, 1}},
        {"sparse 3x4 .splt 0",
         bin(OPC_op_sp_lt, sparse_of(3, 4, {1, -2, 0, 0, 0, 0, -3, 4, 0, 5, 0, -1}), num(0)), true, 3, 4,
         {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        // c_i >= r_j for c = [1; 0; -2], r = [0 -1 3 -5].
        {"sparse 3x1 .spge dense 1x4", bin(OPC_op_sp_ge, sparse_of(3, 1, {1, 0, -2}), mat(1, 4, {0, -1, 3, -5})),
         true, 3, 4, {1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1}},
        {"2 .spgt A", bin(OPC_op_sp_gt, num(2), gA), true, 3, 3, {1, 1, 1, 1, 1, 0, 0, 1, 1}},
        {"A .spne B", bin(OPC_op_sp_ne, gA, gB), true, 3, 3, {1, 1, 1, 0, 0, 1, 1, 1, 0}},
    };
    for (const auto &c : cases) expect_values(eval(c.expression, c.sparse), c.sparse, c.rows, c.cols, c.want, c.what);
}

TEST_F(SparseOperators, MissingAgainstItself) {
    const double m = MOXEL_GetMissing();
    // densetosp keeps no missing value: spcreate stores it.
    const Push sm = call(OPC_intr_spcreate, {num(1), num(1), col({m}), col({1}), col({1})});
    struct {
        int opcode;
        double want;
    } cases[] = {{OPC_op_sp_eq, 1}, {OPC_op_sp_ne, 0}, {OPC_op_sp_le, 1},
                 {OPC_op_sp_ge, 1}, {OPC_op_sp_lt, 0}, {OPC_op_sp_gt, 0}};
    for (const auto &c : cases) {
        expect_values(eval(bin(c.opcode, sm, num(m)), true), true, 1, 1, {c.want}, "missing with missing");
        expect_values(eval(bin(c.opcode, num(5), sm), true), true, 1, 1, {c.opcode == OPC_op_sp_ne ? 1.0 : 0.0},
                      "5 with missing");
    }
}

TEST_F(SparseOperators, Errors) {
    const Push sparse23 = sparse_of(2, 3, {1, 0, 0, 0, 2, 0});
    const Push complex_sparse = sparse_of(3, 3, kA, Vec(9, 1.0));
    struct {
        const char *what;
        Push expression;
        int error;
    } cases[] = {
        {"placeholder left of a matrix", bin(OPC_op_add, gE, gD), ERR_NOT_INITIALIZED},
        {"placeholder right of a scalar", bin(OPC_op_sub, num(1), gE), ERR_NOT_INITIALIZED},
        {"placeholder right of a sparse matrix", bin(OPC_op_elem_mul, gA, gE), ERR_NOT_INITIALIZED},
        {"placeholder in ==", bin(OPC_op_eq, gD, gE), ERR_NOT_INITIALIZED},
        {"placeholder in .speq", bin(OPC_op_sp_eq, gE, num(0)), ERR_NOT_INITIALIZED},
        {"placeholder in maxv", call(OPC_intr_maxv, {gD, gE}), ERR_NOT_INITIALIZED},
        {"sparse 3x3 + sparse 2x3", bin(OPC_op_add, gA, sparse23), ERR_ARGS_NOT_CONFORMABLE},
        {"sparse 3x3 .== dense 2x3", bin(OPC_op_dot_eq, gA, mat(2, 3, Vec(6, 1.0))), ERR_ARGS_NOT_CONFORMABLE},
        {"sparse 3x3 .spne dense 2x3", bin(OPC_op_sp_ne, gA, mat(2, 3, Vec(6, 1.0))), ERR_ARGS_NOT_CONFORMABLE},
        {"string right of sparse", bin(OPC_op_add, gA, str("ab")), ERR_TYPE_MISMATCH},
        {"string right of sparse (.*)", bin(OPC_op_elem_mul, gA, str("ab")), ERR_TYPE_MISMATCH},
        {"two dense operands of .speq", bin(OPC_op_sp_eq, gD, num(1)), ERR_TYPE_MISMATCH},
        {"string with .splt", bin(OPC_op_sp_lt, str("ab"), gA), ERR_TYPE_MISMATCH},
        {"array left of sparse", bin(OPC_op_add, gN, gA), ERR_TYPE_MISMATCH},
        {"sparse left of array", bin(OPC_op_dot_lt, gA, gN), ERR_TYPE_MISMATCH},
        {"array in maxv", call(OPC_intr_maxv, {gA, gN}), ERR_TYPE_MISMATCH},
        {"complex sparse 3x3 + sparse 2x3", bin(OPC_op_add, complex_sparse, sparse23), ERR_ARGS_NOT_CONFORMABLE},
        {"complex dense 2x3 .speq sparse 3x3", bin(OPC_op_sp_eq, mat(2, 3, Vec(6, 1.0), Vec(6, 1.0)), gA),
         ERR_ARGS_NOT_CONFORMABLE},
        {"complex sparse right of a string", bin(OPC_op_elem_mul, complex_sparse, str("ab")), ERR_TYPE_MISMATCH},
        {"sparse logical", bin(OPC_op_dot_and, gA, gB), ERR_TYPE_MISMATCH},
    };
    for (const auto &c : cases) {
        const Outcome o = eval(c.expression);
        EXPECT_EQ(o.error, c.error) << c.what;
    }
}

// Borrowed operands keep their values, though a kernel may sort their rows.
TEST_F(SparseOperators, BorrowedOperandsKeepTheirValues) {
    Script s;
    const int64_t a = s.sparse("A"), r = s.sparse("r"), back = s.dense("back");
    s.set(a, 38, sparse_of(3, 3, kA));
    s.set(r, 38, bin(OPC_op_add, bin(OPC_op_sp_lt, var(a, 38), var(a, 38)), bin(OPC_op_elem_mul, var(a, 38), num(2))));
    s.set(back, 6, call(OPC_intr_sptodense, {var(a, 38)}));
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    EXPECT_EQ(elements("back"), kA);
}

// Complex operands: a real operand meeting a complex one takes part with
// zero imaginary parts; arithmetic results are complex, comparisons real.
// Z = [1+1i 0 -2; 0 0 3-1i; 4+2i 0 0]; want lists real parts, then
// imaginary parts for a complex result.
TEST_F(SparseOperators, ComplexOperands) {
    const Push gZ = sparse_of(3, 3, kA, {1, 0, 0, 0, 0, -1, 2, 0, 0});
    // D = [1+1i 2 3; 4 5 6; 7 8 9+1i].
    const Push cD = mat(3, 3, kD, {1, 0, 0, 0, 0, 0, 0, 0, 1});
    const double nan = NAN;
    struct {
        const char *what;
        Push expression;
        bool sparse, complex;
        uint64_t rows, cols;
        Vec want;
    } cases[] = {
        // (0,1): 5 + 0i from the real side; (0,2): 2 - 2 cancels; (1,2): -3 + 3-1i.
        {"B + Z", bin(OPC_op_add, gB, gZ), true, true, 3, 3,
         {1, 5, 0, 0, 0, 0, 4, 1, 0, 1, 0, 0, 0, 0, -1, 2, 0, 0}},
        {"Z - A", bin(OPC_op_sub, gZ, gA), true, true, 3, 3,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 2, 0, 0}},
        // (1+1i)1, 3(-2), 6(3), 7(4): the product stays sparse.
        {"complex dense .* A", bin(OPC_op_elem_mul, cD, gA), true, true, 3, 3,
         {1, 0, -6, 0, 0, 18, 28, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"A .* complex dense", bin(OPC_op_elem_mul, gA, cD), true, true, 3, 3,
         {1, 0, -6, 0, 0, 18, 28, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"Z - 1", bin(OPC_op_sub, gZ, num(1)), false, true, 3, 3,
         {0, -1, -3, -1, -1, 2, 3, -1, -1, 1, 0, 0, 0, 0, -1, 2, 0, 0}},
        {"Z ./ 2", bin(OPC_op_elem_div, gZ, num(2)), true, true, 3, 3,
         {0.5, 0, -1, 0, 0, 1.5, 2, 0, 0, 0.5, 0, 0, 0, 0, -0.5, 1, 0, 0}},
        // 2/(1+1i) = 1-1i, 2/(3-1i) = 0.6+0.2i, 2/(4+2i) = 0.4-0.2i; the
        // quotient by an unstored 0+0i is NaN in both parts.
        {"2 ./ Z", bin(OPC_op_elem_div, num(2), gZ), false, true, 3, 3,
         {1, nan, -1, nan, nan, 0.6, 0.4, nan, nan, -1, nan, 0, nan, nan, 0.2, -0.2, nan, nan}},
        {"d ./ Z", bin(OPC_op_elem_div, gD, gZ), false, true, 3, 3,
         {0.5, nan, -1.5, nan, nan, 1.8, 1.4, nan, nan, -0.5, nan, 0, nan, nan, 0.6, -0.7, nan, nan}},
        {"Z == Z", bin(OPC_op_eq, gZ, gZ), false, false, 1, 1, {1}},
        {"Z /= A", bin(OPC_op_ne, gZ, gA), false, false, 1, 1, {0}},
        // Equal real parts with a nonzero imaginary part differ.
        {"Z .== A", bin(OPC_op_dot_eq, gZ, gA), false, false, 3, 3, {0, 1, 1, 1, 1, 0, 0, 1, 1}},
        // Ordered comparisons read real parts only.
        {"Z .splt 1", bin(OPC_op_sp_lt, gZ, num(1)), true, false, 3, 3, {0, 1, 1, 1, 1, 0, 0, 1, 1}},
        {"complex dense .>= A", bin(OPC_op_dot_ge, cD, gA), false, false, 3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // A real 2 against 2+0i is equal, against 2+1i not.
        {"real sparse .speq complex sparse",
         bin(OPC_op_sp_eq, sparse_of(1, 2, {2, 2}), sparse_of(1, 2, {2, 2}, {0, 1})), true, false, 1, 2, {1, 0}},
        // Equal moduli keep the left element, in either order.
        {"maxv(3+4i, -5)", call(OPC_intr_maxv, {sparse_of(1, 2, {3, -5}, {4, 0}), sparse_of(1, 2, {-5, 3}, {0, 4})}),
         true, true, 1, 2, {3, -5, 4, 0}},
        {"minv(3+4i, -5)", call(OPC_intr_minv, {sparse_of(1, 2, {3, -5}, {4, 0}), sparse_of(1, 2, {-5, 3}, {0, 4})}),
         true, true, 1, 2, {3, -5, 4, 0}},
        {"maxv(complex sparse, real dense)", call(OPC_intr_maxv, {sparse_of(1, 2, {3, 0}, {4, 0}), mat(1, 2, {-5, -1})}),
         false, true, 1, 2, {3, -1, 4, 0}},
        // The dense operands' rule takes the right element on equal moduli.
        {"maxv of dense 3+4i and -5", call(OPC_intr_maxv, {mat(1, 1, {3}, {4}), mat(1, 1, {-5})}), false, true, 1, 1,
         {-5, 0}},
    };
    for (const auto &c : cases) {
        const Outcome o = eval(c.expression, c.sparse);
        expect_values(o, c.sparse, c.rows, c.cols, c.want, c.what);
        EXPECT_EQ(o.complex, c.complex) << c.what;
    }
}

}  // namespace
}  // namespace sparse_test

// Column extremes, their row numbers and the diagonal through programs:
// maxc, minc, maxindc, minindc and diag with missing values, ties, signed
// zeros, complex moduli, arrays and the kinds they refuse; sparse operands
// on the stack (stored sparse matrices are in the sparse program tests).
#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

// Each column is reduced to one entry of a column result, so a 3x2 matrix gives 2x1. A single row
// therefore comes back as a column, missing values included, because each of its columns has just
// one element to offer.
TEST(Extremes, Columns) {
    // The missing second element is skipped but still counts as a row, so the first 7 is row 3.
    // The equal 7 in row 4 does not replace it.
    const Value col = M(4, 1, {3, MISSING, 7, 7});
    // A missing value with its own code, placed ahead of plain MISSING ones, so that returning the
    // column's first element can be told from returning a generic missing value.
    const double code5 = bits_to_double(error_value_bits(5));
    const Value all_missing = M(3, 1, {code5, MISSING, MISSING});
    // The first element that is not missing starts the walk.
    const Value lead_missing = M(3, 2, {MISSING, 4, -INF, MISSING, 2, 1});
    // Elements are listed row by row, so the columns of lead_missing are (., -INF, 2) and (4, .,
    // 1), giving maxima 2, 4 and minima -INF, 1. Columns made only of infinities must still report
    // row 1, which a walk starting from an infinite bound with a strict comparison would miss.
    // Since -0 and +0 compare equal, the sign that came first survives. For a scalar, maxc returns
    // a scalar but maxindc a 1x1 matrix.
    check_all({
        {"maxc of (3; .; 7; 7)", OPC_intr_maxc, {{col}}, 0, matrix(1, 1, {7})},
        {"minc of (3; .; 7; 7)", OPC_intr_minc, {{col}}, 0, matrix(1, 1, {3})},
        {"maxindc: the first 7", OPC_intr_maxindc, {{col}}, 0, matrix(1, 1, {3})},
        {"minindc", OPC_intr_minindc, {{col}}, 0, matrix(1, 1, {1})},
        {"maxc of a missing column is its first element", OPC_intr_maxc, {{all_missing}}, 0, matrix(1, 1, {code5})},
        {"minc of a missing column", OPC_intr_minc, {{all_missing}}, 0, matrix(1, 1, {code5})},
        {"maxindc of a missing column", OPC_intr_maxindc, {{all_missing}}, 0, matrix(1, 1, {1})},
        {"minindc of a missing column", OPC_intr_minindc, {{all_missing}}, 0, matrix(1, 1, {1})},
        {"maxc after leading missing values", OPC_intr_maxc, {{lead_missing}}, 0, matrix(2, 1, {2, 4})},
        {"minc after leading missing values", OPC_intr_minc, {{lead_missing}}, 0, matrix(2, 1, {-INF, 1})},
        {"maxindc of minus infinities", OPC_intr_maxindc, {{M(2, 1, {-INF, -INF})}}, 0, matrix(1, 1, {1})},
        {"minindc of plus infinities", OPC_intr_minindc, {{M(2, 1, {INF, INF})}}, 0, matrix(1, 1, {1})},
        {"maxindc of (-inf; 2)", OPC_intr_maxindc, {{M(2, 1, {-INF, 2})}}, 0, matrix(1, 1, {2})},
        {"of -0 and +0 the first is kept", OPC_intr_maxc, {{M(2, 2, {-0.0, 0.0, 0.0, -0.0})}}, 0,
         matrix(2, 1, {-0.0, 0.0})},
        {"minc keeps the first zero too", OPC_intr_minc, {{M(2, 2, {-0.0, 0.0, 0.0, -0.0})}}, 0,
         matrix(2, 1, {-0.0, 0.0})},
        {"maxc of a row is the row as a column", OPC_intr_maxc, {{M(1, 4, {1, MISSING, -2, 5})}}, 0,
         matrix(4, 1, {1, MISSING, -2, 5})},
        {"maxc of 3x2", OPC_intr_maxc, {{M(3, 2, {1, 9, 5, 2, 3, 4})}}, 0, matrix(2, 1, {5, 9})},
        {"minindc of 3x2", OPC_intr_minindc, {{M(3, 2, {1, 9, 5, 2, 0, 4})}}, 0, matrix(2, 1, {3, 2})},
        {"maxc of a scalar", OPC_intr_maxc, {{S(4)}}, 0, scalar(4)},
        {"minc of a scalar", OPC_intr_minc, {{S(4)}}, 0, scalar(4)},
        {"maxindc of a scalar is the 1x1 matrix 1", OPC_intr_maxindc, {{S(4)}}, 0, matrix(1, 1, {1})},
        {"maxc of a string", OPC_intr_maxc, {{Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"maxindc of a string", OPC_intr_maxindc, {{Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"minc of a string array", OPC_intr_minc, {{SA(1, 1, {"a"})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"maxindc of an array", OPC_intr_maxindc, {{A({2}, {1, 2})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// Elements are ranked by modulus, but the result is the complex element itself, while row numbers
// are real.
TEST(Extremes, ComplexByModulus) {
    // Moduli 5, 5, 5: the first wins both ways.
    const Value z = Z(3, 1, {3, 0, -5}, {4, 5, 0});
    // Read by rows, real parts first: column 1 is 1+1i, 3, 1i and column 2 is 9i, a missing real
    // part, 2.
    const Value w = Z(3, 2, {1, 0, 3, MISSING, 0, 2}, {1, 9, 0, 0, 1, 0});
    // Expected complex data also lists all real parts before the imaginary ones, so {3, 0, 0, 9}
    // means 3+0i and 0+9i. When all real parts are missing, the first element is returned whole,
    // with its imaginary part 1.
    check_all({
        {"maxc of (3+4i; 5i; -5)", OPC_intr_maxc, {{z}}, 0, matrix(1, 1, {3, 4}, true)},
        {"minc of it", OPC_intr_minc, {{z}}, 0, matrix(1, 1, {3, 4}, true)},
        {"maxindc of a complex matrix is real", OPC_intr_maxindc, {{z}}, 0, matrix(1, 1, {1})},
        // Column 1: moduli 1.41, 3, 1. Column 2: 9, then an element whose
        // real part is missing (skipped, though its modulus is not), then 2.
        {"maxc of 3x2 complex", OPC_intr_maxc, {{w}}, 0, matrix(2, 1, {3, 0, 0, 9}, true)},
        {"minc of 3x2 complex", OPC_intr_minc, {{w}}, 0, matrix(2, 1, {0, 2, 1, 0}, true)},
        {"maxindc of 3x2 complex", OPC_intr_maxindc, {{w}}, 0, matrix(2, 1, {2, 1})},
        {"minindc of 3x2 complex", OPC_intr_minindc, {{w}}, 0, matrix(2, 1, {3, 3})},
        {"a complex column of missing real parts", OPC_intr_maxc, {{Z(2, 1, {MISSING, MISSING}, {1, 2})}}, 0,
         matrix(1, 1, {MISSING, 1}, true)},
    });
}

// The last two dimensions form the planes and each plane is reduced separately; [2,3,4] becomes
// [2,4,1], one column of 4 per plane. A vector [3] counts as one row of 3 and returns its own
// values as [3,1].
TEST(Extremes, Arrays) {
    std::vector<double> up(24);
    for (size_t k = 0; k < up.size(); ++k)
        up[k] = double(k + 1);
    // The last index runs fastest, so plane 1 holds 1 to 12 in rows of four and plane 2 holds 13
    // to 24. The maxima are thus each plane's last row, 9 to 12 and 21 to 24, and the minima its
    // first.
    const Value a234 = A({2, 3, 4}, up);
    check_all({
        {"maxc of [3]", OPC_intr_maxc, {{A({3}, {4, 1, 7})}}, 0, array({3, 1}, {4, 1, 7})},
        {"minc of [1]", OPC_intr_minc, {{A({1}, {4})}}, 0, array({1}, {4})},
        {"maxc of [2,3,4]", OPC_intr_maxc, {{a234}}, 0, array({2, 4, 1}, {9, 10, 11, 12, 21, 22, 23, 24})},
        {"minc of [2,3,4]", OPC_intr_minc, {{a234}}, 0, array({2, 4, 1}, {1, 2, 3, 4, 13, 14, 15, 16})},
        {"maxc of a complex [2,2]", OPC_intr_maxc, {{A({2, 2}, {1, 2, 3, 0}, {0, 0, 0, 5})}}, 0,
         array({2, 1}, {3, 0, 0, 5}, true)},
        {"diag of [4] is its first element", OPC_intr_diag, {{A({4}, {6, 7, 8, 9})}}, 0, array({1}, {6})},
        {"diag of complex [2]", OPC_intr_diag, {{A({2}, {6, 7}, {8, 9})}}, 0, array({1}, {6, 8}, true)},
        {"diag of [1]", OPC_intr_diag, {{A({1}, {6})}}, 0, array({1}, {6})},
        {"diag of [2,3]", OPC_intr_diag, {{A({2, 3}, {1, 2, 3, 4, 5, 6})}}, 0, array({2, 1}, {1, 5})},
        {"diag of [2,2,3]", OPC_intr_diag, {{A({2, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}}, 0,
         array({2, 2, 1}, {1, 5, 7, 11})},
    });
}

// The diagonal has as many entries as the shorter side: 2 for 2x3, 1 for 3x1. In the complex case
// 1+5i and 4+8i are expected as {1, 4, 5, 8}. The empty matrix passes through as 0x0 without an
// error.
TEST(Extremes, Diag) {
    check_all({
        {"diag of 2x3", OPC_intr_diag, {{M(2, 3, {1, 2, 3, 4, 5, 6})}}, 0, matrix(2, 1, {1, 5})},
        {"diag of 3x1", OPC_intr_diag, {{M(3, 1, {4, 5, 6})}}, 0, matrix(1, 1, {4})},
        {"diag of a complex 2x2", OPC_intr_diag, {{Z(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8})}}, 0,
         matrix(2, 1, {1, 4, 5, 8}, true)},
        {"diag of the empty matrix", OPC_intr_diag, {{Empty()}}, 0, matrix(0, 0, {})},
        {"diag of a scalar", OPC_intr_diag, {{S(3)}}, 0, scalar(3)},
        {"diag of a string", OPC_intr_diag, {{Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// Sparse operands are records on the stack: no program file holds one.
TEST(Extremes, SparseOperands) {
    static double handle;  // stands for a sparse handle; never read
    struct Row {
        const char *name;
        stack_handler h;
        bool declared;  // the placeholder of a declared variable
        int32_t error;
    };
    // Every row here expects a refusal, but the reason differs: declared variables are reported as
    // not initialized, stored sparse matrices as the wrong type.
    const Row rows[] = {
        {"maxc of a declared sparse variable", intr_maxc, true, ERR_NOT_INITIALIZED},
        {"minc of a declared sparse variable", intr_minc, true, ERR_NOT_INITIALIZED},
        {"maxindc of a sparse matrix", intr_maxindc, false, ERR_TYPE_OR_MISSING_ARGS},
        {"minindc of a sparse matrix", intr_minindc, false, ERR_TYPE_OR_MISSING_ARGS},
        {"diag of a sparse matrix", intr_diag, false, ERR_TYPE_OR_MISSING_ARGS},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Stack st;
        matdesc m{};
        // Apart from this flag the two kinds of record are identical, with the same pointer and
        // the same 3x2 size, so the flag alone has to select the error.
        m.flags = TYPE_SPARSE | (row.declared ? uint32_t(MD_EMPTY) : 0u) | STATE_BITS_BORROWED;
        m.data = &handle;
        m.rows = 3;
        m.cols = 2;
        st.push(m);
        // Handlers report an error as its negated code; no result is inspected because none is
        // expected.
        EXPECT_EQ(st.run(row.h), -row.error);
    }
}

TEST(Extremes, PrintedResults) {
    // The columns are (1, 3) and (5, 2), hence 3 and 5.
    EXPECT_EQ(printed(OPC_intr_maxc, {{M(2, 2, {1, 5, 3, 2})}}), "\n       3.0000000 \n       5.0000000 \n");
    // Of the two equal minima the first, in row 2, is reported. This 1x1 matrix prints without the
    // leading newline that the two-row result above has.
    EXPECT_EQ(printed(OPC_intr_minindc, {{M(3, 1, {4, 2, 2})}}), "       2.0000000 \n");
}

}  // namespace

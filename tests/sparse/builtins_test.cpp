// The sparse construction and conversion built-ins as builder-made
// programs: results read back through spToDense, "spgetnze", spNumNZE and
// the interface's getters; each built-in's errors in the order it tests
// them. Expected matrices are worked out by hand in the comments.
#include <cmath>

#include "tests/sparse/program_fixture.h"

namespace sparse_test {
namespace {

// Held as an exact bit pattern because a missing element is recognised by its representation,
// which is what same_bits checks.
const double MISSING = bits_to_double(MISSING_BITS);

// Compares representations, not values. With ==, a NaN never equals itself, and 0.0 would equal
// -0.0 although their bits differ.
bool same_bits(double a, double b) { return double_to_bits(a) == double_to_bits(b); }

// Reads a sparse global back three ways: dense, its count and its list.
struct Readback {
    // Elements come row by row. For a complex matrix, dense and values hold all the real parts
    // first and then all the imaginary parts, so 2 x 2 gives eight numbers. The row and column
    // lists are 1-based.
    std::vector<double> dense, values, rows, cols;
    uint64_t dense_rows = 0, dense_cols = 0;
    bool complex = false;
    // Starts at a number no count can take, so a Readback that was never filled cannot pass for an
    // empty matrix.
    double count = -1;
};

// Splits the tests in two: build is for expressions that must succeed and reads the result through
// several built-ins at once, while refused is for statements that must fail and returns the error
// number. Both run a fresh program, so cases do not depend on one another.
class SparseBuiltins : public SparseRuns {
protected:
    // Runs `x = expression` and reads x back; the run must end cleanly.
    Readback build(const Push &expression) {
        // Besides x, the program declares dense globals d, n, v, r and c for what the reading
        // built-ins return. They keep their values after the run, so a test can still read them by
        // name once build has returned.
        Script s;
        const int64_t x = s.sparse("x");
        const int64_t d = s.dense("d"), n = s.dense("n"), v = s.dense("v"), r = s.dense("r"), c = s.dense("c");
        // The second argument is the kind of the global: 38 goes with those declared by sparse, 6
        // with those declared by dense. The same numbers are used when a global is pushed with
        // var.
        s.set(x, 38, expression);
        s.set(d, 6, call(OPC_intr_sptodense, {var(x, 38)}));
        s.set(n, 6, call(OPC_intr_spnumnze, {var(x, 38)}));
        // One call yields three results, stored in the order values, row numbers, column numbers.
        s.set3(v, r, c, call(OPC_intr_spgetnze, {var(x, 38)}));
        Readback out;
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void and this one
        // returns a Readback. After a failed run the reads below still happen.
        EXPECT_EQ(run(s.done()), 0) << host_test::captured_errors;
        out.dense = elements("d", &out.dense_rows, &out.dense_cols, &out.complex);
        out.count = number("n");
        // With nothing stored, spgetnze returns missing values instead of lists. Skipping the
        // reads leaves the three vectors empty, so a test can compare them with an empty list.
        if (out.count > 0) {
            out.values = elements("v");
            out.rows = elements("r");
            out.cols = elements("c");
        }
        return out;
    }
    // Runs one statement after `sx = spEye(3)` and `e` = the empty sparse
    // value; the error number its report names (0 for none).
    int refused(const std::function<void(Script &, int64_t sx, int64_t e)> &statement) {
        Script s;
        const int64_t sx = s.sparse("sx"), e = s.sparse("e");
        s.set(sx, 38, call(OPC_intr_speye, {num(3)}));
        s.set(e, 38, empty_sparse());
        // The callback must append exactly one statement, normally through s.next(), and may use
        // the two global numbers as operands.
        statement(s, sx, e);
        const int result = run(s.done());
        // The run's result and the error report must agree: a failed run without a report is
        // wrong, and so is a report from a run that succeeded.
        EXPECT_EQ(result == 0, reported() == 0);
        if (reported() != 0) {
            EXPECT_NE(host_test::captured_errors.find("p.src(3)"), std::string::npos) << host_test::captured_errors;
        }
        return reported();
    }
};

TEST_F(SparseBuiltins, SpCreateSumsAPositionGivenTwice) {
    // (2,2) twice: 1 + 3 = 4; (1,3) = 2; (3,1) = 4.
    // Dense:  0 0 2 / 0 4 0 / 4 0 0; exported row by row.
    const Readback b =
        build(call(OPC_intr_spcreate, {num(3), num(3), col({1, 2, 3, 4}), col({2, 1, 2, 3}), col({2, 3, 2, 1})}));
    EXPECT_EQ(b.dense_rows, 3u);
    EXPECT_EQ(b.dense_cols, 3u);
    EXPECT_FALSE(b.complex);
    EXPECT_EQ(b.dense, (std::vector<double>{0, 0, 2, 0, 4, 0, 4, 0, 0}));
    // Four triplets went in, but the two at (2,2) became one entry.
    EXPECT_EQ(b.count, 3.0);
    // Row order is visible here: the entries are 2 at (1,3), 4 at (2,2) and 4 at (3,1). Column
    // order would give 4, 4, 2 instead.
    EXPECT_EQ(b.values, (std::vector<double>{2, 4, 4}));
    EXPECT_EQ(b.rows, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(b.cols, (std::vector<double>{3, 2, 1}));
}

TEST_F(SparseBuiltins, SpCreateWithComplexValuesMakesAComplexMatrix) {
    // 1+0.5i at (1,2), 2-1i at (2,1) of a 2 x 2 matrix; a value whose parts
    // are both zero stores nothing.
    const Readback b = build(call(OPC_intr_spcreate,
                                  {num(2), num(2), col({1, 2, 0}, {0.5, -1, 0}), col({1, 2, 2}), col({2, 1, 2})}));
    EXPECT_TRUE(b.complex);
    // Real parts 0 1 2 0, then imaginary parts 0 0.5 -1 0. The entry at (1,2) is therefore split
    // between positions 1 and 5 of the vector, counting from 0.
    EXPECT_EQ(b.dense, (std::vector<double>{0, 1, 2, 0, 0, 0.5, -1, 0}));
    // The third triplet, 0+0i at (2,2), is the one that leaves no entry.
    EXPECT_EQ(b.count, 2.0);
    EXPECT_EQ(b.values, (std::vector<double>{1, 2, 0.5, -1}));
    EXPECT_EQ(b.rows, (std::vector<double>{1, 2}));
    EXPECT_EQ(b.cols, (std::vector<double>{2, 1}));
}

TEST_F(SparseBuiltins, SizesComeFromTheFirstElementTruncated) {
    // r is a 2 x 2 matrix whose first element 2.7 gives 2 rows; c = 3.
    const Readback b = build(call(OPC_intr_spcreate, {mat(2, 2, {2.7, 9, 9, 9}), num(3), col({5}), col({2}), col({3})}));
    EXPECT_EQ(b.dense_rows, 2u);
    EXPECT_EQ(b.dense_cols, 3u);
    // Position (2,3) is index (2-1)*3 + (3-1) = 5, the last of the six. Rounding 2.7 to 3 would
    // have given nine elements.
    EXPECT_EQ(b.dense, (std::vector<double>{0, 0, 0, 0, 0, 5}));
}

TEST_F(SparseBuiltins, PackedToSpTakesTripletRows) {
    // Rows (value, row, column): 7 at (1,2), 8 at (2,1), -1 at (1,2) again.
    const Readback real = build(call(OPC_intr_packedtosp, {num(2), num(2), mat(3, 3, {7, 1, 2, 8, 2, 1, -1, 1, 2})}));
    // Three columns make a real matrix; the width of the packed argument decides this, not its
    // contents.
    EXPECT_FALSE(real.complex);
    // At (1,2) the two rows add up: 7 + -1 = 6.
    EXPECT_EQ(real.dense, (std::vector<double>{0, 6, 8, 0}));
    // Four columns: (re, im, row, column); complex even with every
    // imaginary part 0.
    const Readback cplx = build(call(OPC_intr_packedtosp, {num(2), num(2), mat(2, 4, {3, 0, 2, 2, 4, 0, 1, 1})}));
    EXPECT_TRUE(cplx.complex);
    // The packed rows put 3 at (2,2) and 4 at (1,1). The last four zeros are the imaginary parts.
    EXPECT_EQ(cplx.dense, (std::vector<double>{4, 0, 0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(cplx.count, 2.0);
}

TEST_F(SparseBuiltins, SpOnesCountsARepeatedPair) {
    const Readback b = build(call(OPC_intr_spones, {num(3), num(3), col({1, 1, 3}), col({2, 2, 3})}));
    // Each pair adds 1 at its position, so (1,2) given twice holds 2 and (3,3) holds 1.
    EXPECT_EQ(b.dense, (std::vector<double>{0, 2, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(b.count, 2.0);
}

TEST_F(SparseBuiltins, DenseToSpKeepsWhatPassesTheThreshold) {
    // x = [1 . 0; -3 1e-300 0.5] with "." missing.
    const std::vector<double> x = {1, MISSING, 0, -3, 1e-300, 0.5};
    // The test is strict and on the magnitude: with eps 3 the element -3 is dropped because 3 is
    // not greater than 3, and with 0.75 it stays while 0.5 goes. A negative eps still stores no
    // zeros.
    struct Case {
        double eps;
        std::vector<double> values;
    } cases[] = {
        {0, {1, -3, 1e-300, 0.5}},   // the missing element never passes
        {-1, {1, -3, 1e-300, 0.5}},  // every nonzero element, never a zero
        {0.75, {1, -3}},
        {3, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.eps);
        const Readback b = build(call(OPC_intr_densetosp, {mat(2, 3, x), num(k.eps)}));
        // The shape comes from the dense argument and stays 2 x 3 even when no element passes.
        EXPECT_EQ(b.dense_rows, 2u);
        EXPECT_EQ(b.dense_cols, 3u);
        EXPECT_EQ(b.count, double(k.values.size()));
        EXPECT_EQ(b.values, k.values);
    }
}

TEST_F(SparseBuiltins, DenseToSpOfAComplexMatrixLooksAtBothParts) {
    // [1+0i  0+2i; 0.1+0.1i  0]: with eps 0.5, (1,1) and (1,2) pass.
    const Readback b = build(call(OPC_intr_densetosp, {mat(2, 2, {1, 0, 0.1, 0}, {0, 2, 0.1, 0}), num(0.5)}));
    EXPECT_TRUE(b.complex);
    // (1,2) has a zero real part and passes on its imaginary part alone. 0.1+0.1i fails by either
    // part and also by its modulus, about 0.14.
    EXPECT_EQ(b.dense, (std::vector<double>{1, 0, 0, 0, 0, 2, 0, 0}));
}

TEST_F(SparseBuiltins, DenseToSpREUsesTheMeanOfTheNonzeroMagnitudes) {
    // [1 2 0 5], reps 1: the mean of 1, 2 and 5 is 8/3, so only 5 passes.
    const Readback b = build(call(OPC_intr_densetospre, {mat(1, 4, {1, 2, 0, 5}), num(1)}));
    // The threshold is reps times the mean: 1 * (1 + 2 + 5) / 3, about 2.67. The zero counts in
    // neither the sum nor the divisor, and 2 falls below the result.
    EXPECT_EQ(b.dense, (std::vector<double>{0, 0, 0, 5}));
    EXPECT_EQ(b.count, 1.0);
    // Every element zero, or one missing: the threshold is not a number and
    // nothing goes in.
    for (const std::vector<double> &x : {std::vector<double>{0, 0, 0}, std::vector<double>{1, MISSING, 4}}) {
        // Comparisons with NaN are false, so no element passes. If the missing element were
        // skipped instead, the mean of 1 and 4 would be 2.5 and the threshold 0.25, and both would
        // be stored.
        const Readback none = build(call(OPC_intr_densetospre, {mat(1, 3, x), num(0.1)}));
        EXPECT_EQ(none.count, 0.0);
        EXPECT_EQ(none.dense, (std::vector<double>{0, 0, 0}));
    }
}

TEST_F(SparseBuiltins, AMatrixWithoutEntriesReadsBackAsMissingValues) {
    const Readback b = build(call(OPC_intr_densetosp, {mat(2, 3, {0, 0, 0, 0, 0, 0}), num(0)}));
    EXPECT_EQ(b.count, 0.0);
    // spToDense fills positions without an entry with plain zeros; missing values appear in the
    // spgetnze results checked next.
    EXPECT_EQ(b.dense, std::vector<double>(6, 0.0));
    // spgetnze gives three missing values.
    for (const char *name : {"v", "r", "c"})
        EXPECT_TRUE(same_bits(number(name), MISSING)) << name;
}

TEST_F(SparseBuiltins, SpEyeAndSpZeros) {
    const Readback eye = build(call(OPC_intr_speye, {num(3)}));
    EXPECT_EQ(eye.dense, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(eye.count, 3.0);
    const Readback zeros = build(call(OPC_intr_spzeros, {num(2), num(3)}));
    // Unequal sizes, so swapped row and column arguments would show.
    EXPECT_EQ(zeros.dense_rows, 2u);
    EXPECT_EQ(zeros.dense_cols, 3u);
    EXPECT_EQ(zeros.count, 0.0);
}

// x = [1 0 2; 0 3 0; 4 5 6] for the selections.
Push sample() {
    // Values come first, then row numbers, then column numbers. Six of the nine positions are
    // stored, with row 3 full, which makes a reordered row or column easy to recognise.
    return call(OPC_intr_spcreate, {num(3), num(3), col({1, 2, 3, 4, 5, 6}), col({1, 1, 2, 3, 3, 3}),
                                    col({1, 3, 2, 1, 2, 3})});
}

TEST_F(SparseBuiltins, SpSubmatKeepsTheOrderOfTheLists) {
    Script s;
    const int64_t x = s.sparse("x"), y = s.sparse("y"), all = s.sparse("all"), byrow = s.sparse("byrow");
    const int64_t d = s.dense("d"), da = s.dense("da"), dr = s.dense("dr");
    s.set(x, 38, sample());
    // A scalar 0 in place of an index list selects everything along that dimension.
    s.set(y, 38, call(OPC_intr_spsubmat, {var(x, 38), col({3, 1}), num(0)}));
    s.set(d, 6, call(OPC_intr_sptodense, {var(y, 38)}));
    // Negative zero also means "all", so the scalar has to be compared by value and not by its
    // bits.
    s.set(all, 38, call(OPC_intr_spsubmat, {var(x, 38), num(0), num(-0.0)}));
    s.set(da, 6, call(OPC_intr_sptodense, {var(all, 38)}));
    // Row numbers as a row vector; columns 3 then 2.
    s.set(byrow, 38, call(OPC_intr_spsubmat, {var(x, 38), mat(1, 2, {1, 2}), col({3, 2})}));
    s.set(dr, 6, call(OPC_intr_sptodense, {var(byrow, 38)}));
    // ASSERT stops the test here, since the globals read below mean nothing after a failed run.
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    uint64_t rows, cols;
    EXPECT_EQ(elements("d", &rows, &cols), (std::vector<double>{4, 5, 6, 1, 0, 2}));  // source rows 3, then 1
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(cols, 3u);
    EXPECT_EQ(elements("da"), (std::vector<double>{1, 0, 2, 0, 3, 0, 4, 5, 6}));
    // Rows 1 and 2 with columns 3 and 2 give [2 0; 0 3]. spSubmat takes a row vector for the rows
    // but refuses one for the columns with 167, as the refusal table shows.
    EXPECT_EQ(elements("dr"), (std::vector<double>{2, 0, 0, 3}));
}

TEST_F(SparseBuiltins, SpDenseSubmatGivesDenseRowsAndColumns) {
    Script s;
    const int64_t x = s.sparse("x"), row2 = s.dense("row2"), pick = s.dense("pick");
    s.set(x, 38, sample());
    s.set(row2, 6, call(OPC_intr_spdensesubmat, {var(x, 38), num(2), num(0)}));
    // Column numbers as a row vector are accepted here.
    s.set(pick, 6, call(OPC_intr_spdensesubmat, {var(x, 38), col({3, 1}), mat(1, 2, {3, 1})}));
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    uint64_t rows, cols;
    // A single row number keeps the result a 1 x 3 matrix.
    EXPECT_EQ(elements("row2", &rows, &cols), (std::vector<double>{0, 3, 0}));
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(cols, 3u);
    // Both lists set the order: row 3 gives columns 3 and 1 as 6 and 4, then row 1 gives 2 and 1.
    EXPECT_EQ(elements("pick"), (std::vector<double>{6, 4, 2, 1}));
}

TEST_F(SparseBuiltins, ComplexSelections) {
    // z = [0 1+2i; 3 0]: row 2 then row 1, and the dense column 2.
    Script s;
    const int64_t z = s.sparse("z"), y = s.sparse("y"), d = s.dense("d"), c2 = s.dense("c2");
    s.set(z, 38, call(OPC_intr_spcreate, {num(2), num(2), col({1, 3}, {2, 0}), col({1, 2}), col({2, 1})}));
    s.set(y, 38, call(OPC_intr_spsubmat, {var(z, 38), col({2, 1}), num(0)}));
    s.set(d, 6, call(OPC_intr_sptodense, {var(y, 38)}));
    s.set(c2, 6, call(OPC_intr_spdensesubmat, {var(z, 38), num(0), num(2)}));
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    bool complex = false;
    // With the rows swapped the matrix is [3 0; 0 1+2i], so the 2 ends up last among the imaginary
    // parts.
    EXPECT_EQ(elements("d", nullptr, nullptr, &complex), (std::vector<double>{3, 0, 0, 1, 0, 0, 0, 2}));
    EXPECT_TRUE(complex);
    // Column 2 holds 1+2i and an unstored element, which reads as 0 in both parts.
    EXPECT_EQ(elements("c2", nullptr, nullptr, &complex), (std::vector<double>{1, 0, 2, 0}));
    EXPECT_TRUE(complex);
}

// Every built-in's refusals, each case a statement on line 3 of a program
// that has sx = spEye(3) and e = the empty sparse value.
TEST_F(SparseBuiltins, RefusalsInTheOrderEachBuiltInTestsThem) {
    // A string operand, used to provoke a type error at a chosen argument position.
    const Push str = [](mxb::Code &c) { c.push_string("s"); };
    // Wraps a complete expression that needs neither sx nor e. Like the helpers below, it captures
    // by value, because the statement runs later, from the case table.
    auto eval = [](const Push &p) { return [p](Script &s, int64_t, int64_t) { p(s.next()); }; };
    // Puts the sparse 3 x 3 identity in front of the remaining operands, so that a case can
    // concentrate on a fault in the others.
    auto on_sx = [](int opcode, std::vector<Push> rest) {
        return [opcode, rest](Script &s, int64_t sx, int64_t) {
            std::vector<Push> ops = {var(sx, 38)};
            ops.insert(ops.end(), rest.begin(), rest.end());
            call(opcode, ops)(s.next());
        };
    };
    // The same with the empty sparse value as first operand, which is what leads to error 152
    // unless an earlier test fails first.
    auto on_empty = [](int opcode, std::vector<Push> rest) {
        return [opcode, rest](Script &s, int64_t, int64_t e) {
            std::vector<Push> ops = {var(e, 38)};
            ops.insert(ops.end(), rest.begin(), rest.end());
            call(opcode, ops)(s.next());
        };
    };
    // An assignment-target reference as the first operand.
    auto on_target = [](int opcode, int kind, std::vector<Push> rest) {
        // Emitted by hand, since the first operand is a target reference and not a pushed value:
        // the reference, the other operands in order, then the opcode. The kind is the case's
        // choice and need not match sx: spToDense answers 165 for a target of kind 6 and 105 for
        // one of kind 38.
        return [opcode, kind, rest](Script &s, int64_t sx, int64_t) {
            mxb::Code &c = s.next();
            c.target_global(sx, kind);
            for (const Push &p : rest) p(c);
            c.op(opcode);
        };
    };
    const Push one = col({1}), three = col({1, 2, 3});
    // 2^65 does not fit in 64 bits, so an unchecked byte count would wrap to something tiny. The
    // cases using it expect error 30.
    const double huge = std::ldexp(1.0, 62);  // 2^62 rows: 2^65 bytes of row pointers
    // Several cases hold two faults at once, and the expected number shows which is tested first.
    // In "r = 0 before the width", the five columns alone would give 446, but 104 must win; in
    // "rinds a string before an empty x", 165 must win over 152. Changing the order of a
    // built-in's checks breaks these cases.
    struct Case {
        const char *what;
        std::function<void(Script &, int64_t, int64_t)> statement;
        // The same number stands for the same kind of fault across built-ins: for instance 104 for
        // a size that is missing or truncates below 1 (0.9 becomes 0), 58 for an index outside the
        // matrix, and 520 for an index listed twice. The 1 x 2 index vectors agree on one row, so
        // they get past the row count check (47) and fail on shape (167).
        int expected;
    } cases[] = {
        {"spCreate: four operands", eval(call(OPC_intr_spcreate, {num(3), num(3), one, one})), 105},
        {"spCreate: r a target", on_target(OPC_intr_spcreate, 38, {num(3), one, one, one}), 105},
        {"spCreate: r a string", eval(call(OPC_intr_spcreate, {str, num(3), one, one, one})), 165},
        {"spCreate: c a string", eval(call(OPC_intr_spcreate, {num(3), str, one, one, one})), 165},
        {"spCreate: vals a string", eval(call(OPC_intr_spcreate, {num(3), num(3), str, one, one})), 165},
        {"spCreate: cinds a string before rows", eval(call(OPC_intr_spcreate, {num(3), num(3), three, one, str})), 165},
        {"spCreate: rows differ", eval(call(OPC_intr_spcreate, {num(3), num(3), three, col({1, 2}), three})), 47},
        {"spCreate: index row vectors",
         eval(call(OPC_intr_spcreate, {num(3), num(3), mat(1, 2, {1, 2}), mat(1, 2, {1, 2}), mat(1, 2, {1, 2})})),
         167},
        {"spCreate: row vectors before r = 0",
         eval(call(OPC_intr_spcreate, {num(0), num(3), mat(1, 2, {1, 2}), mat(1, 2, {1, 2}), mat(1, 2, {1, 2})})),
         167},
        {"spCreate: r = 0.9", eval(call(OPC_intr_spcreate, {num(0.9), num(3), one, one, one})), 104},
        {"spCreate: c = 0", eval(call(OPC_intr_spcreate, {num(3), num(0), one, one, one})), 104},
        {"spCreate: r = -1", eval(call(OPC_intr_spcreate, {num(-1), num(3), one, one, one})), 104},
        {"spCreate: r missing", eval(call(OPC_intr_spcreate, {num(MISSING), num(3), one, one, one})), 104},
        {"spCreate: r = 0 before a huge c", eval(call(OPC_intr_spcreate, {num(0), num(1e300), one, one, one})), 104},
        {"spCreate: 2^62 rows", eval(call(OPC_intr_spcreate, {num(huge), num(3), one, one, one})), 30},
        {"spCreate: c beyond a record's reach", eval(call(OPC_intr_spcreate, {num(3), num(1e19), one, one, one})), 30},
        {"spCreate: row 4 of 3", eval(call(OPC_intr_spcreate, {num(3), num(3), one, col({4}), one})), 58},
        {"spCreate: column 0", eval(call(OPC_intr_spcreate, {num(3), num(3), one, one, col({0})})), 58},
        {"packedToSp: r a target", on_target(OPC_intr_packedtosp, 38, {num(2), mat(1, 3, {1, 1, 1})}), 105},
        {"packedToSp: p a string", eval(call(OPC_intr_packedtosp, {num(2), num(2), str})), 165},
        {"packedToSp: r = 0 before the width", eval(call(OPC_intr_packedtosp, {num(0), num(2), mat(1, 5, {1, 1, 1, 1, 1})})), 104},
        {"packedToSp: five columns", eval(call(OPC_intr_packedtosp, {num(2), num(2), mat(1, 5, {1, 1, 1, 1, 1})})), 446},
        {"packedToSp: 2^62 rows", eval(call(OPC_intr_packedtosp, {num(huge), num(2), mat(1, 3, {1, 1, 1})})), 30},
        {"packedToSp: row number 0", eval(call(OPC_intr_packedtosp, {num(2), num(2), mat(1, 3, {1, 0, 1})})), 58},
        {"spOnes: three operands", eval(call(OPC_intr_spones, {num(3), one, one})), 105},
        {"spOnes: rinds a string", eval(call(OPC_intr_spones, {num(3), num(3), str, one})), 165},
        {"spOnes: rows differ", eval(call(OPC_intr_spones, {num(3), num(3), three, one})), 47},
        {"spOnes: row vectors", eval(call(OPC_intr_spones, {num(3), num(3), mat(1, 2, {1, 2}), mat(1, 2, {1, 2})})), 167},
        {"spOnes: c = -2", eval(call(OPC_intr_spones, {num(3), num(-2), one, one})), 104},
        {"spOnes: column 9", eval(call(OPC_intr_spones, {num(3), num(3), one, col({9})})), 58},
        {"denseToSp: x a target", on_target(OPC_intr_densetosp, 6, {num(0)}), 105},
        {"denseToSp: x a string", eval(call(OPC_intr_densetosp, {str, num(0)})), 165},
        {"denseToSp: eps 2 x 1", eval(call(OPC_intr_densetosp, {one, col({1, 2})})), 41},
        {"denseToSp: eps a string", eval(call(OPC_intr_densetosp, {one, str})), 165},
        {"denseToSpRE: x sparse", on_sx(OPC_intr_densetospre, {num(1)}), 165},
        {"denseToSpRE: reps 1 x 2", eval(call(OPC_intr_densetospre, {one, mat(1, 2, {1, 2})})), 41},
        {"spToDense: x dense", eval(call(OPC_intr_sptodense, {one})), 165},
        {"spToDense: x a dense target", on_target(OPC_intr_sptodense, 6, {}), 165},
        {"spToDense: x a sparse target", on_target(OPC_intr_sptodense, 38, {}), 105},
        {"spToDense: x empty", on_empty(OPC_intr_sptodense, {}), 152},
        {"spEye: no operand", [](Script &s, int64_t, int64_t) { s.next().op(OPC_intr_speye); }, 105},
        {"spEye: n a string", eval(call(OPC_intr_speye, {str})), 165},
        {"spEye: n = 0", eval(call(OPC_intr_speye, {num(0)})), 104},
        {"spEye: 2^62", eval(call(OPC_intr_speye, {num(huge)})), 30},
        {"spZeros: r a target", on_target(OPC_intr_spzeros, 38, {num(2)}), 105},
        {"spZeros: r = 0", eval(call(OPC_intr_spzeros, {num(0), num(5)})), 104},
        {"spZeros: c = 0", eval(call(OPC_intr_spzeros, {num(5), num(0)})), 104},
        {"spNumNZE: a dense target", on_target(OPC_intr_spnumnze, 6, {}), 105},
        {"spNumNZE: x dense", eval(call(OPC_intr_spnumnze, {one})), 165},
        {"spNumNZE: x empty", on_empty(OPC_intr_spnumnze, {}), 152},
        {"spgetnze: a dense target", on_target(OPC_intr_spgetnze, 6, {}), 105},
        {"spgetnze: x dense", eval(call(OPC_intr_spgetnze, {one})), 165},
        {"spgetnze: x empty", on_empty(OPC_intr_spgetnze, {}), 152},
        {"spSubmat: x dense", eval(call(OPC_intr_spsubmat, {one, num(0), num(0)})), 165},
        {"spSubmat: x a sparse target", on_target(OPC_intr_spsubmat, 38, {num(0), num(0)}), 105},
        {"spSubmat: rinds a string before an empty x", on_empty(OPC_intr_spsubmat, {str, num(0)}), 165},
        {"spSubmat: x empty", on_empty(OPC_intr_spsubmat, {num(0), num(0)}), 152},
        {"spSubmat: rinds 2 x 2", on_sx(OPC_intr_spsubmat, {mat(2, 2, {1, 2, 1, 2}), num(0)}), 167},
        {"spSubmat: cinds a row vector", on_sx(OPC_intr_spsubmat, {num(0), mat(1, 2, {1, 2})}), 167},
        {"spSubmat: row 4 of 3", on_sx(OPC_intr_spsubmat, {col({4}), num(0)}), 58},
        {"spSubmat: a row named twice", on_sx(OPC_intr_spsubmat, {col({2, 2}), num(0)}), 520},
        {"spDenseSubmat: x dense", eval(call(OPC_intr_spdensesubmat, {one, num(0), num(0)})), 165},
        {"spDenseSubmat: x a sparse target", on_target(OPC_intr_spdensesubmat, 38, {num(0), num(0)}), 105},
        {"spDenseSubmat: cinds a string", on_sx(OPC_intr_spdensesubmat, {num(0), str}), 165},
        {"spDenseSubmat: x empty", on_empty(OPC_intr_spdensesubmat, {num(0), num(0)}), 152},
        {"spDenseSubmat: cinds 2 x 2", on_sx(OPC_intr_spdensesubmat, {num(0), mat(2, 2, {1, 2, 1, 2})}), 167},
        {"spDenseSubmat: column 0", on_sx(OPC_intr_spdensesubmat, {num(0), col({0, 1})}), 58},
        {"spDenseSubmat: a column named twice", on_sx(OPC_intr_spdensesubmat, {num(0), col({1, 3, 1})}), 520},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case runs its own program, and the trace above adds the case's name to a failure.
        EXPECT_EQ(refused(k.statement), k.expected) << host_test::captured_errors;
    }
}

TEST_F(SparseBuiltins, ReportsNameTheLineAndTheText) {
    // The size 0.9 truncates to 0, hence "must be positive" for a number that is above zero.
    EXPECT_EQ(refused([](Script &s, int64_t, int64_t) {
                  call(OPC_intr_spcreate, {num(0.9), num(3), col({1}), col({1}), col({1})})(s.next());
              }),
              104);
    // Compares the whole text, including the leading newline and the spacing around the colons, so
    // any change to the report's format shows up here.
    EXPECT_EQ(host_test::captured_errors, "\np.src(3) : error M0104 : Argument must be positive\n");
    EXPECT_EQ(refused([](Script &s, int64_t sx, int64_t) {
                  call(OPC_intr_spsubmat, {var(sx, 38), col({1, 1}), num(0)})(s.next());
              }),
              520);
    // Equality again, so the captured text must hold this run's report alone, without the one from
    // the run before.
    EXPECT_EQ(host_test::captured_errors, "\np.src(3) : error M0520 : Arguments not conformable\n");
}

}  // namespace
}  // namespace sparse_test

// maxc and minc of sparse matrices as builder-made programs: the dense
// column they give, the implicit zeros of columns holding fewer entries than
// rows, one-row matrices, complex moduli, the placeholder and a failing heap.
// Expected columns are worked out by hand in the comments.
#include <cmath>

#include "tests/sparse/program_fixture.h"

namespace sparse_test {
namespace {

const double MISSING = bits_to_double(MISSING_BITS);

class SparseExtremes : public SparseRuns {
protected:
    struct Column {
        std::vector<double> values;  // real parts, then imaginary parts
        uint64_t rows = 0, cols = 0;
        bool complex = false;
    };
    // r = maxc or minc of the operand; x keeps the operand when it is a
    // sparse global, and must read back unchanged afterwards.
    Column extremes(int opcode, const Push &operand) {
        Script s;
        const int64_t r = s.dense("r");
        s.set(r, 6, call(opcode, {operand}));
        EXPECT_EQ(run(s.done()), 0) << host_test::captured_errors;
        Column out;
        out.values = elements("r", &out.rows, &out.cols, &out.complex);
        return out;
    }
};

// One row of a table: maxc or minc of an operand and the column it gives.
struct Case {
    const char *name;
    int opcode;
    Push operand;
    std::vector<double> expected;
};

Push spcreate(double rows, double cols, const std::vector<double> &v, const std::vector<double> &r,
              const std::vector<double> &c, const std::vector<double> &im = {}) {
    return call(OPC_intr_spcreate, {num(rows), num(cols), col(v, im), col(r), col(c)});
}

TEST_F(SparseExtremes, RealColumnsCountTheirImplicitZeros) {
    // 3 x 2: column 1 stores -1 and -2 (row 3 an implicit zero), column 2
    // nothing.
    const Push partial = spcreate(3, 2, {-1, -2}, {1, 2}, {1, 1});
    // Column 1 full: -1, -2, -3; column 2 stores 5 and 7 and one zero.
    const Push full = sparse_of(3, 2, {-1, 5, -2, 0, -3, 7});
    // Missing values are passed over but count as stored entries: column 1
    // stores missing, 4, missing (full); column 2 stores missing only.
    const Push gaps = spcreate(3, 2, {MISSING, 4, MISSING, MISSING}, {1, 2, 3, 2}, {1, 1, 1, 2});
    const Case cases[] = {
        {"maxc: -1 and -2 with a zero; nothing stored", OPC_intr_maxc, partial, {0, 0}},
        {"minc: -2; nothing stored", OPC_intr_minc, partial, {-2, 0}},
        {"maxc: a full negative column; 5, 7 and a zero", OPC_intr_maxc, full, {-1, 7}},
        {"minc: a full negative column; positives with a zero", OPC_intr_minc, full, {-3, 0}},
        {"maxc passes over missing values", OPC_intr_maxc, gaps, {4, 0}},
        {"minc passes over missing values", OPC_intr_minc, gaps, {4, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Column r = extremes(c.opcode, c.operand);
        EXPECT_EQ(r.rows, 2u);
        EXPECT_EQ(r.cols, 1u);
        EXPECT_FALSE(r.complex);
        EXPECT_EQ(r.values, c.expected);
    }
}

TEST_F(SparseExtremes, AOneRowMatrixIsItsRowAsADenseColumn) {
    for (int opcode : {OPC_intr_maxc, OPC_intr_minc}) {
        const Column r = extremes(opcode, sparse_of(1, 3, {0, -4, 5}));
        EXPECT_EQ(r.rows, 3u);
        EXPECT_EQ(r.cols, 1u);
        EXPECT_EQ(r.values, (std::vector<double>{0, -4, 5}));
    }
    const Column z = extremes(OPC_intr_maxc, sparse_of(1, 2, {0, 1}, {2, 0}));
    EXPECT_TRUE(z.complex);
    EXPECT_EQ(z.values, (std::vector<double>{0, 1, 2, 0}));
}

TEST_F(SparseExtremes, ComplexColumnsCompareModuli) {
    // 3 x 2:  3+4i  0    / 5i  1+1i / 0  2.  Column 1: moduli 5, 5 (the
    // first kept) and an implicit zero; column 2: moduli 1.41 and 2 and a
    // zero.
    const Push partial = sparse_of(3, 2, {3, 0, 0, 1, 0, 2}, {4, 0, 5, 1, 0, 0});
    // 2 x 1 full: 3+4i, 1-1i.
    const Push full = sparse_of(2, 1, {3, 1}, {4, -1});
    const Case cases[] = {
        {"maxc with implicit zeros", OPC_intr_maxc, partial, {3, 2, 4, 0}},
        {"minc with implicit zeros", OPC_intr_minc, partial, {0, 0, 0, 0}},
        {"maxc of a full column", OPC_intr_maxc, full, {3, 4}},
        {"minc of a full column", OPC_intr_minc, full, {1, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Column r = extremes(c.opcode, c.operand);
        EXPECT_TRUE(r.complex);
        EXPECT_EQ(r.cols, 1u);
        EXPECT_EQ(r.values, c.expected);
    }
}

TEST_F(SparseExtremes, AGlobalOperandIsLeftAsItWas) {
    Script s;
    const int64_t x = s.sparse("x"), r = s.dense("r"), d = s.dense("d");
    s.set(x, 38, sparse_of(2, 2, {1, 0, 0, -3}));
    s.set(r, 6, call(OPC_intr_minc, {var(x, 38)}));
    s.set(d, 6, call(OPC_intr_sptodense, {var(x, 38)}));
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    EXPECT_EQ(elements("r"), (std::vector<double>{0, -3}));
    EXPECT_EQ(elements("d"), (std::vector<double>{1, 0, 0, -3}));
}

TEST_F(SparseExtremes, ThePlaceholderIsNotInitialized) {
    for (int opcode : {OPC_intr_maxc, OPC_intr_minc}) {
        Script s;
        const int64_t e = s.sparse("e"), r = s.dense("r");
        s.set(e, 38, empty_sparse());
        s.set(r, 6, call(opcode, {var(e, 38)}));
        EXPECT_EQ(run_reported(s.done()), ERR_NOT_INITIALIZED);
    }
}

// Every heap call of the run failing in turn: a library status of maxc
// comes out as the engine's number for it, never as a crash or a leak.
TEST_F(SparseExtremes, AFailingHeapGivesTheEngineNumberOfTheStatus) {
    Script s;
    const int64_t x = s.sparse("x"), r = s.dense("r");
    s.set(x, 38, spcreate(3, 2, {-1, -2, 4}, {1, 2, 3}, {1, 1, 2}));
    s.set(r, 6, call(OPC_intr_maxc, {var(x, 38)}));
    s.set(r, 6, call(OPC_intr_minc, {sparse_of(2, 1, {3, 1}, {4, -1})}));
    bool in_extremes = false;
    run_failing_each_call(s.done(), [&](int result) {
        // A run that fails before its first statement reports nothing.
        if (result != 0 && reported() != 0) {
            EXPECT_EQ(reported(), ERR_NO_MEMORY) << host_test::captured_errors;
            in_extremes = in_extremes || host_test::captured_errors.find("p.src(2)") != std::string::npos;
        }
    });
    EXPECT_TRUE(in_extremes);
}

}  // namespace
}  // namespace sparse_test

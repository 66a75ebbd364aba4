// The sparse products and solvers called directly: each product's checks in
// their order, the structured kinds taking part as the full matrix, and the
// sparse product against a dense product computed here.
#include <gtest/gtest.h>

#include <random>

#include "tests/sparse/library_fixture.h"

namespace sparse_lib_test {
namespace {

using Vec = std::vector<double>;

// One matrix-vector case: y starts at zero, y += op(A) x.
struct MvCase {
    const char *name;
    int kind_property;
    Entries entries;
    int trans;
    Vec x, y;
};

TEST(SparseProducts, MatrixVectorByKindAndTransposition) {
    // Symmetric [2 1; 1 3] (diagonal 2, 3 and the stored (0,1)) times (1,1)
    // is (3,4) both ways. The lower-triangular [0 0; 5 0] stores its
    // transpose: A (1,0) = (0,5), A' (0,1) = (5,0). Upper [1 2; 0 4]:
    // A (1,1) = (3,4), A' (1,1) = (1,6). General [0 2; 3 0]: A (1,2) = (4,3),
    // A' (1,2) = (6,2).
    const std::vector<MvCase> cases = {
        {"symmetric 111", SPM_PROP_SYMMETRIC, {{2, 0, 0}, {3, 1, 1}, {1, 0, 1}}, SPM_NO_TRANS, {1, 1}, {3, 4}},
        {"symmetric 112", SPM_PROP_SYMMETRIC, {{2, 0, 0}, {3, 1, 1}, {1, 0, 1}}, SPM_TRANS, {1, 1}, {3, 4}},
        {"lower 111", SPM_PROP_LOWER, {{5, 1, 0}}, SPM_NO_TRANS, {1, 0}, {0, 5}},
        {"lower 112", SPM_PROP_LOWER, {{5, 1, 0}}, SPM_TRANS, {0, 1}, {5, 0}},
        {"upper 111", SPM_PROP_UPPER, {{1, 0, 0}, {2, 0, 1}, {4, 1, 1}}, SPM_NO_TRANS, {1, 1}, {3, 4}},
        {"upper 112", SPM_PROP_UPPER, {{1, 0, 0}, {2, 0, 1}, {4, 1, 1}}, SPM_TRANS, {1, 1}, {1, 6}},
        {"general 111", 0, {{2, 0, 1}, {3, 1, 0}}, SPM_NO_TRANS, {1, 2}, {4, 3}},
        {"general 112", 0, {{2, 0, 1}, {3, 1, 0}}, SPM_TRANS, {1, 2}, {6, 2}},
    };
    for (const MvCase &c : cases) {
        Owned a{real_matrix(2, 2, c.entries, c.kind_property)};
        Vec y(2, 0.0);
        EXPECT_EQ(spm_mv(c.trans, 1.0, a, c.x.data(), y.data()), SPM_OK) << c.name;
        EXPECT_EQ(y, c.y) << c.name;
        // The matrix form gives the same, one column at a time.
        Vec b = c.x, out(2, 0.0);
        const spm_dense bd{2, 1, SPM_PROP_REAL, b.data()};
        spm_dense cd{2, 1, SPM_PROP_REAL, out.data()};
        EXPECT_EQ(spm_mm_dense(c.trans, a, &bd, &cd), SPM_OK) << c.name;
        EXPECT_EQ(out, c.y) << c.name;
    }
}

TEST(SparseProducts, ChecksInTheirOrder) {
    Owned a{real_matrix(2, 2, {{1, 0, 0}})};
    Owned open{spm_create(2, 2)};
    ASSERT_EQ(spm_insert_entry(open, 1.0, 0, 0), SPM_OK);  // open, not finished
    Vec x{1, 1}, y{7, 7};
    Vec b{1, 1, 1, 1}, c(4, 7.0);
    spm_dense bd{2, 2, SPM_PROP_REAL, b.data()}, cd{2, 2, SPM_PROP_REAL, c.data()};
    spm_dense bz{2, 2, SPM_PROP_COMPLEX, b.data()};
    struct Case {
        const char *name;
        int got, want;
    };
    const std::vector<Case> cases = {
        {"mv missing handle", spm_mv(SPM_NO_TRANS, 1.0, nullptr, x.data(), y.data()), SPM_MISSING},
        {"mv 113", spm_mv(SPM_CONJ_TRANS, 1.0, a, x.data(), y.data()), SPM_BAD_TRANS},
        {"mv open handle", spm_mv(SPM_NO_TRANS, 1.0, open, x.data(), y.data()), SPM_NOT_VALID},
        {"mv missing x", spm_mv(SPM_NO_TRANS, 1.0, a, nullptr, y.data()), SPM_NO_ARRAY},
        {"mv missing y", spm_mv(SPM_NO_TRANS, 1.0, a, x.data(), nullptr), SPM_NO_ARRAY},
        {"mm complex B", spm_mm_dense(SPM_NO_TRANS, a, &bz, &cd), SPM_NEEDS_COMPLEX},
        // These three dereferenced the handle before they were checked.
        {"mm missing handle", spm_mm_dense(SPM_NO_TRANS, nullptr, &bd, &cd), SPM_MISSING},
        {"mm 113", spm_mm_dense(SPM_CONJ_TRANS, a, &bd, &cd), SPM_BAD_TRANS},
        {"mm open handle", spm_mm_dense(SPM_NO_TRANS, open, &bd, &cd), SPM_NOT_VALID},
        {"times_dense missing handle", spm_times_dense(nullptr, b.data(), 2, 2, c.data()), SPM_MISSING},
    };
    for (const Case &k : cases) EXPECT_EQ(k.got, k.want) << k.name;
    EXPECT_EQ(y, (Vec{7, 7})) << "a refused product leaves y as it was";
    EXPECT_EQ(spm_times_dense(open, b.data(), 2, 2, c.data()), SPM_NOT_VALID);
    EXPECT_EQ(c, (Vec{0, 0, 0, 0})) << "times_dense clears its output before the checks";
}

TEST(SparseProducts, TimesFormsClearTheirOutputAndLeaveEmptyRowsZero) {
    // [1 2; 0 0] times [1 0; 0 1] is itself; times (1, 1) is (3, 0).
    Owned a{real_matrix(2, 2, {{1, 0, 0}, {2, 0, 1}})};
    Vec b{1, 0, 0, 1}, c(4, 9.0), x{1, 1}, y{9, 9};
    EXPECT_EQ(spm_times_dense(a, b.data(), 2, 2, c.data()), SPM_OK);
    EXPECT_EQ(c, (Vec{1, 2, 0, 0}));
    EXPECT_EQ(spm_times_vector(a, x.data(), y.data()), SPM_OK);
    EXPECT_EQ(y, (Vec{3, 0}));
}

TEST(SparseProducts, ComplexConjugateTransposeOfAGeneralMatrix) {
    // A = [0 1+2i; 3i 0]; A^H = [0 -3i; 1-2i 0]; A^H (1, i) = (3, 1-2i).
    Owned a{complex_matrix(2, 2, {{1, 0, 1, 2}, {0, 1, 0, 3}})};
    Vec xr{1, 0}, xi{0, 1}, yr(2, 0.0), yi(2, 0.0);
    EXPECT_EQ(spm_mv_z(SPM_CONJ_TRANS, 1.0, 0.0, a, xr.data(), xi.data(), yr.data(), yi.data()), SPM_OK);
    EXPECT_EQ(yr, (Vec{3, 1}));
    EXPECT_EQ(yi, (Vec{0, -2}));
    Vec b{1, 1, 0, 0}, c(4, 0.0);
    const spm_dense empty{2, 0, SPM_PROP_COMPLEX, b.data()};
    spm_dense cd{2, 2, SPM_PROP_COMPLEX, c.data()};
    EXPECT_EQ(spm_mm_dense_z(SPM_NO_TRANS, 1.0, 0.0, a, &empty, &cd), SPM_INVALID);
}

TEST(SparseProducts, SparseProductShapesStatesAndCancellation) {
    Owned a{real_matrix(2, 3, {{1, 0, 0}, {1, 0, 1}, {2, 1, 2}})};
    Owned b{real_matrix(2, 3, {{1, 0, 0}})};
    Owned c1{spm_create(2, 3)};
    EXPECT_EQ(spm_multiply(a, b, c1), SPM_NOT_CONFORMABLE);
    // [1 1 0; 0 0 2] times [1 0; -1 0; 0 4]: (1,1) cancels to 0 and is not
    // stored, (2,2) = 8.
    Owned bt{real_matrix(3, 2, {{1, 0, 0}, {-1, 1, 0}, {4, 2, 1}})};
    Owned c{spm_create(2, 2)};
    EXPECT_EQ(spm_multiply(a, bt, c), SPM_OK);
    EXPECT_EQ(spm_state(c), SPM_STATE_OPEN);
    ASSERT_EQ(spm_finish(c), SPM_OK);
    EXPECT_EQ(exported(c), (Entries{{8, 1, 1}}));
    Owned open{spm_create(3, 2)};
    ASSERT_EQ(spm_insert_entry(open, 1.0, 0, 0), SPM_OK);
    Owned c3{spm_create(2, 2)};
    EXPECT_EQ(spm_multiply(a, open, c3), SPM_WRONG_STATE);
    EXPECT_EQ(spm_multiply(nullptr, bt, c3), SPM_MISSING);
}

TEST(SparseProducts, SparseProductMatchesADenseProductAndStoresRowsInOrder) {
    // Random 30 x 40 times 40 x 25 at a density near 0.1, one operand
    // symmetric (taken as the full matrix), against a triple loop.
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> val(-1, 1), coin(0, 1);
    Entries ea, eb;
    for (uint64_t i = 0; i < 30; ++i)
        for (uint64_t j = 0; j < 40; ++j)
            if (coin(gen) < 0.1) ea.push_back({val(gen), i, j});
    Vec full_b(40 * 40, 0.0);
    for (uint64_t i = 0; i < 40; ++i)
        for (uint64_t j = i; j < 40; ++j)
            if (coin(gen) < 0.1) {
                const double v = val(gen);
                eb.push_back({v, i, j});
                full_b[i * 40 + j] = full_b[j * 40 + i] = v;
            }
    Owned a{real_matrix(30, 40, ea)};
    Owned b{real_matrix(40, 40, eb, SPM_PROP_SYMMETRIC)};
    Owned c{spm_create(30, 40)};
    ASSERT_EQ(spm_multiply(a, b, c), SPM_OK);
    for (uint64_t i = 0; i < 30; ++i) {
        const Entries row = stored_row(c, i);
        for (size_t k = 1; k < row.size(); ++k) EXPECT_LT(row[k - 1].col, row[k].col) << "row " << i;
    }
    ASSERT_EQ(spm_finish(c), SPM_OK);
    Vec full_a(30 * 40, 0.0);
    for (const Entry &e : ea) full_a[e.row * 40 + e.col] = e.re;
    const Vec got = dense(c);
    for (uint64_t i = 0; i < 30; ++i)
        for (uint64_t j = 0; j < 40; ++j) {
            double want = 0;
            for (uint64_t k = 0; k < 40; ++k) want += full_a[i * 40 + k] * full_b[k * 40 + j];
            EXPECT_NEAR(got[i * 40 + j], want, 1e-12) << i << "," << j;
        }
}

TEST(SparseProducts, MatrixTimesDenseAddsEachColumnsSum) {
    // C += A B for a random general 30 x 40 A at a density near 0.2 and a C
    // that is not zero: every column is C's column plus A times B's column,
    // the same sums as the vector product gives, and near a triple loop in
    // long double. Two columns use a small accumulator, 70 one from the heap;
    // the times form, whose output starts at zero, needs none.
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> val(-1, 1), coin(0, 1);
    Entries ea;
    Vec full_a(30 * 40, 0.0);
    for (uint64_t i = 0; i < 30; ++i)
        for (uint64_t j = 0; j < 40; ++j)
            if (i != 7 && coin(gen) < 0.2) {  // row 7 stays empty
                ea.push_back({val(gen), i, j});
                full_a[i * 40 + j] = ea.back().re;
            }
    Owned a{real_matrix(30, 40, ea)};
    for (const int64_t n : {2, 70}) {
        Vec b(size_t(40 * n)), c0(size_t(30 * n));
        for (double &v : b) v = val(gen);
        for (double &v : c0) v = val(gen);
        Vec c = c0, t(size_t(30 * n), 7.0);
        const spm_dense bd{40, n, SPM_PROP_REAL, b.data()};
        spm_dense cd{30, n, SPM_PROP_REAL, c.data()};
        ASSERT_EQ(spm_mm_dense(SPM_NO_TRANS, a, &bd, &cd), SPM_OK);
        // The times form clears its output and sums into it directly.
        ASSERT_EQ(spm_times_dense(a, b.data(), 40, uint64_t(n), t.data()), SPM_OK);
        for (int64_t j = 0; j < n; ++j) {
            Vec x(40), y(30), y0(30, 0.0);
            for (int64_t k = 0; k < 40; ++k) x[size_t(k)] = b[size_t(k * n + j)];
            for (int64_t i = 0; i < 30; ++i) y[size_t(i)] = c0[size_t(i * n + j)];
            ASSERT_EQ(spm_mv(SPM_NO_TRANS, 1.0, a, x.data(), y.data()), SPM_OK);
            ASSERT_EQ(spm_mv(SPM_NO_TRANS, 1.0, a, x.data(), y0.data()), SPM_OK);
            for (int64_t i = 0; i < 30; ++i) {
                EXPECT_EQ(c[size_t(i * n + j)], y[size_t(i)]) << n << ": " << i << "," << j;
                EXPECT_EQ(t[size_t(i * n + j)], y0[size_t(i)]) << n << ": " << i << "," << j;
                long double want = c0[size_t(i * n + j)];
                for (int64_t k = 0; k < 40; ++k) want += (long double)full_a[size_t(i * 40 + k)] * x[size_t(k)];
                EXPECT_NEAR(c[size_t(i * n + j)], double(want), 1e-13) << n << ": " << i << "," << j;
            }
        }
    }
}

TEST(SparseSolvers, VectorRoutinesAndComplexDivision) {
    double re, im;
    cplx_div(1, 1, 2, 0, &re, &im);  // 2 / (1 + i) = 1 - i
    EXPECT_DOUBLE_EQ(re, 1.0);
    EXPECT_DOUBLE_EQ(im, -1.0);
    cplx_div(2, 0, 4, 6, &re, &im);  // (4 + 6i) / 2
    EXPECT_EQ(re, 2.0);
    EXPECT_EQ(im, 3.0);
    cplx_div(0, 0, 1, 1, &re, &im);
    EXPECT_TRUE(std::isnan(re) && std::isnan(im));
    const Vec v{0.5, -0.5, std::nan("")};
    EXPECT_EQ(sp_converged(3, v.data(), 0.5), 1) << "a NaN never counts as too large";
    EXPECT_EQ(sp_converged(3, v.data(), 0.4), 0);
}

TEST(SparseSolvers, ComplexBiconjugateGradientSolvesADiagonallyDominantSystem) {
    // A = [4 i; 1 3]; b = A (1, 1 - i) = (4 + 1 + i, 1 + 3 - 3i) = (5 + i, 4 - 3i).
    Owned a{complex_matrix(2, 2, {{4, 0, 0}, {0, 0, 1, 1}, {1, 1, 0}, {3, 1, 1}})};
    Vec b{5, 4, 1, -3};
    ASSERT_EQ(sp_bicg_solve_z(a, b.data(), 1e-12), SPM_OK);
    EXPECT_NEAR(b[0], 1, 1e-10);
    EXPECT_NEAR(b[1], 1, 1e-10);
    EXPECT_NEAR(b[2], 0, 1e-10);
    EXPECT_NEAR(b[3], -1, 1e-10);
}

}  // namespace
}  // namespace sparse_lib_test

// The direct factorisations and the eigenvalue driver called as library
// routines: the SuperLU solves (the back ends of right division) and LU
// factors, the own Cholesky and LDL factors, and the ARPACK driver's
// statuses. References are closed forms and the identities A = L U,
// A = L L', A = L D L'.
#include <superlu/slu_ddefs.h>

#include <cmath>
#include <cstring>
#include <random>

#include "kernel/sparse/slu_interface.h"
#include "tests/sparse/factor_matrices.h"
#include "tests/sparse/library_fixture.h"

namespace sparse_lib_test {
namespace {

using sparse_factor_test::dense_of;
using sparse_factor_test::difference;
using sparse_factor_test::frobenius;
using sparse_factor_test::product;
using sparse_factor_test::Triplets;

// Returns a new real handle that the caller has to release; the tests put it into an Owned at
// once.
sparse_matrix *from_triplets(uint64_t n, const Triplets &t) {
    Entries e;
    for (const auto &x : t) e.push_back({x.value, x.row, x.col});
    return real_matrix(n, n, e);
}

std::vector<double> dense(sparse_matrix *h) {
    std::vector<double> d(h->rows * h->cols);
    // Null row and column lists together with the full counts ask for the whole matrix, written
    // row-major as product and dense_of expect.
    EXPECT_EQ(spm_to_dense(h, SPM_ZERO_BASE, nullptr, h->rows, nullptr, h->cols, d.data()), SPM_OK);
    return d;
}

bool rows_ascend(const sparse_matrix *h) {
    for (uint64_t i = 0; i < h->rows; ++i) {
        const spvec *v = spm_row(h->row_store, i);
        // The test is strict, so a repeated column fails as well as a descending one. Rows with no
        // entry or one entry pass because k starts at 1.
        for (uint64_t k = 1; k < v->length; ++k)
            if (v->indices[k] <= v->indices[k - 1]) return false;
    }
    return true;
}

TEST(SparseLuSolve, IdentityGivesBackTheRightHandSides) {
    Owned a{real_matrix(3, 3, {{1, 0, 0}, {1, 1, 1}, {1, 2, 2}})};
    // Two right-hand sides, column after column.
    std::vector<double> b = {1, 2, 3, -4, 0.5, 6};
    // The solution overwrites the right-hand sides. Division by the unit pivots is exact, so the
    // values must come back unchanged and not just close.
    EXPECT_EQ(sp_lu_solve(a, b.data(), 2), SPM_OK);
    EXPECT_EQ(b, (std::vector<double>{1, 2, 3, -4, 0.5, 6}));

    Owned z{complex_matrix(3, 3, {{1, 0, 0}, {1, 1, 1}, {1, 2, 2}})};
    // The complex solver takes the real and imaginary parts in two separate arrays and overwrites
    // both.
    std::vector<double> re = {1, 2, 3}, im = {-1, 0, 7};
    EXPECT_EQ(sp_lu_solve_z(z, re.data(), im.data(), 1), SPM_OK);
    EXPECT_EQ(re, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(im, (std::vector<double>{-1, 0, 7}));
}

TEST(SparseLuSolve, StructuredKindsSolveTheMatrixTheyDescribe) {
    // [4 1 0; 1 4 1; 0 1 4] x = (6, 12, 14) for x = (1, 2, 3); the
    // symmetric handle stores the upper triangle and the diagonal.
    Owned sym{real_matrix(3, 3, {{4, 0, 0}, {1, 0, 1}, {4, 1, 1}, {1, 1, 2}, {4, 2, 2}}, SPM_PROP_SYMMETRIC)};
    // The builder may settle on either of two symmetric kinds; the test only needs the matrix not
    // to be stored as a general one.
    ASSERT_EQ(spm_kind(sym) == SPM_KIND_SYMMETRIC || spm_kind(sym) == SPM_KIND_SYMMETRIC_1, true);
    std::vector<double> b = {6, 12, 14};
    EXPECT_EQ(sp_lu_solve(sym, b.data(), 1), SPM_OK);
    // This tells the symmetric reading from a plain upper triangle: with the stored entries alone
    // the last unknown would be 14 / 4 = 3.5 and not 3.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], i + 1.0, 1e-14);

    // Lower triangle [2 0 0; 1 3 0; 0 -1 4] x = (2, 7, 10) for x = (1, 2, 3).
    Owned low{real_matrix(3, 3, {{2, 0, 0}, {1, 1, 0}, {3, 1, 1}, {-1, 2, 1}, {4, 2, 2}}, SPM_PROP_LOWER)};
    // b holds the previous solution by now and has to be filled again. Forward substitution gives
    // 2 / 2 = 1, (7 - 1) / 3 = 2 and (10 + 2) / 4 = 3.
    b = {2, 7, 10};
    EXPECT_EQ(sp_lu_solve(low, b.data(), 1), SPM_OK);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], i + 1.0, 1e-14);

    // Complex symmetric (no conjugation): [1+i 2; 2 3] x = (3+i, 5) for x = (1, 1).
    Owned zs{complex_matrix(2, 2, {{1, 0, 0, 1}, {2, 0, 1}, {3, 1, 1}}, SPM_PROP_SYMMETRIC)};
    std::vector<double> re = {3, 5}, im = {1, 0};
    EXPECT_EQ(sp_lu_solve_z(zs, re.data(), im.data(), 1), SPM_OK);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(re[i], 1.0, 1e-14);
        EXPECT_NEAR(im[i], 0.0, 1e-14);
    }
}

TEST(SparseLuSolve, RefusalsLeaveTheRightHandSideAlone) {
    Owned singular{real_matrix(3, 3, {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}})};  // column 2 empty
    Owned wide{real_matrix(2, 3, {{1, 0, 0}, {1, 1, 1}})};
    Owned z{complex_matrix(2, 2, {{1, 0, 0}, {1, 1, 1}})};
    Owned r{real_matrix(2, 2, {{1, 0, 0}, {1, 1, 1}})};
    std::vector<double> b = {1, 2, 3};
    EXPECT_EQ(sp_lu_solve(singular, b.data(), 1), SPM_SINGULAR);
    // A caller that gets a refusal can still use its right-hand side, so b must hold the original
    // numbers after the failed factorisation.
    EXPECT_EQ(b, (std::vector<double>{1, 2, 3}));
    // A non-square matrix has no status of its own here and is reported as singular.
    EXPECT_EQ(sp_lu_solve(wide, b.data(), 1), SPM_SINGULAR);
    // The real and the complex entry point each refuse the other's kind of matrix instead of
    // converting it.
    EXPECT_EQ(sp_lu_solve(z, b.data(), 1), SPM_NEEDS_REAL);
    EXPECT_EQ(sp_lu_solve_z(r, b.data(), b.data(), 1), SPM_NEEDS_COMPLEX);
    EXPECT_EQ(sp_lu_solve(nullptr, b.data(), 1), SPM_MISSING);
}

TEST(SparseLuFactor, FactorsMultiplyBackToTheMatrix) {
    struct Case {
        const char *what;
        uint64_t n;
        Triplets t;
    } cases[] = {
        {"Poisson 10x10 grid", 100, sparse_factor_test::poisson(10)},
        {"non-symmetric 50x50", 50, sparse_factor_test::nonsymmetric(50)},
    };
    for (const Case &c : cases) {
        Owned a{from_triplets(c.n, c.t)};
        // Both pointers are overwritten by each successful call. The Owned pair inside the loop
        // takes over the handles of one pass and releases them before the next.
        sparse_matrix *l = nullptr, *u = nullptr;
        for (int mode : {0, 1}) {
            ASSERT_EQ(sp_lu_factor(a, &l, &u, mode), SPM_OK) << c.what;
            Owned lo{l}, up{u};
            const auto ad = dense_of(c.t, c.n);
            const auto ld = dense(l), ud = dense(u);
            EXPECT_LE(difference(product(ld, ud, c.n), ad), 1e-12 * frobenius(ad)) << c.what;
            EXPECT_TRUE(rows_ascend(l) && rows_ascend(u)) << c.what;
            // One unit diagonal per row of L, moved by the row order: the
            // columns holding them form a permutation.
            std::vector<int> units(c.n, 0);
            for (uint64_t i = 0; i < c.n; ++i) {
                const spvec *v = spm_row(l->row_store, i);
                // Guards the index length - 1 below, which would wrap around for an empty row.
                ASSERT_GT(v->length, 0u);
                // Row r of the triangular factor has no column beyond r, so with ascending columns
                // its diagonal is the last entry, also after the rows have been put back into the
                // order of A.
                EXPECT_EQ(v->values[v->length - 1], 1.0) << c.what << " row " << i;
                ++units[v->indices[v->length - 1]];
            }
            // A column counted twice or not at all would mean that the row order applied to L is
            // not a permutation.
            for (uint64_t j = 0; j < c.n; ++j) EXPECT_EQ(units[j], 1) << c.what << " column " << j;
        }
    }
}

// A row of a factor: column and value of each entry, in stored order.
using FactorRow = std::vector<std::pair<uint64_t, double>>;

// The conversion of SuperLU's factors into rows as first written, kept as
// the reference: every row of a column of the supernodal factor is looked
// at and sorted into L or U by comparing it with the column.
void former_factor_rows(const SuperMatrix *l, const SuperMatrix *u, const int *perm_r, const int *perm_c,
                        std::vector<FactorRow> *lrows, std::vector<FactorRow> *urows) {
    // SuperLU keeps L by supernodes, groups of neighbouring columns that share one list of row
    // numbers, and U by compressed columns. The diagonal blocks of U are stored inside L's
    // supernodes, so both structures are needed to rebuild U.
    const auto *ls = static_cast<const SCformat *>(l->Store);
    const auto *us = static_cast<const NCformat *>(u->Store);
    const auto *lval = static_cast<const double *>(ls->nzval);
    const auto *uval = static_cast<const double *>(us->nzval);
    const uint64_t n = uint64_t(l->ncol);
    // Visits every stored row of column c. The row numbers are those of the supernode's first
    // column fsupc, while the values start at the column's own position vstart; the same offset i
    // runs through both.
    auto supernodal = [&](uint64_t c, auto visit) {
        const int fsupc = ls->sup_to_col[ls->col_to_sup[c]];
        const int istart = ls->rowind_colptr[fsupc];
        const int nsupr = ls->rowind_colptr[fsupc + 1] - istart;
        const int vstart = ls->nzval_colptr[c];
        for (int i = 0; i < nsupr; ++i) visit(uint64_t(ls->rowind[istart + i]), lval[vstart + i]);
    };
    // Visits the part of U's column c that lies outside the supernodal blocks.
    auto upper = [&](uint64_t c, auto visit) {
        for (int p = us->colptr[c]; p < us->colptr[c + 1]; ++p) visit(uint64_t(us->rowind[p]), uval[p]);
    };
    // Rows of L in SuperLU's pivoted order; they are put into the order of A only at the end.
    std::vector<FactorRow> lfactor(n);
    urows->assign(n, {});
    for (uint64_t c = 0; c < n; ++c) {
        // Below the diagonal the slot holds an entry of L. The diagonal slot holds U's pivot, so L
        // gets a literal 1 there, and rows above the diagonal are left for U. Taking c in
        // ascending order makes each row come out sorted by column.
        supernodal(c, [&](uint64_t r, double v) {
            if (r > c)
                lfactor[r].push_back({c, v});
            else if (r == c)
                lfactor[r].push_back({r, 1.0});
        });
    }
    for (uint64_t t = 0; t < n; ++t) {
        // Column t of the matrix was factored as column perm_c[t]. Walking t upwards and storing t
        // as the column undoes the column order and keeps each row of U sorted.
        const uint64_t c = uint64_t(perm_c[t]);
        // Here the diagonal slot counts, with its real value, as the pivot of U.
        supernodal(c, [&](uint64_t r, double v) {
            if (r <= c) (*urows)[r].push_back({t, v});
        });
        upper(c, [&](uint64_t r, double v) { (*urows)[r].push_back({t, v}); });
    }
    lrows->resize(n);
    // Row j of the matrix became row perm_r[j] of the factor. With perm_r = {1, 0} row 0 of the
    // result is factor row 1, whose unit is in column 1; the product L U then gives A without any
    // permutation.
    for (uint64_t j = 0; j < n; ++j) (*lrows)[j] = lfactor[uint64_t(perm_r[j])];
}

std::vector<FactorRow> rows_of(const sparse_matrix *h) {
    std::vector<FactorRow> out(h->rows);
    for (uint64_t i = 0; i < h->rows; ++i) {
        const spvec *v = spm_row(h->row_store, i);
        // Entries keep their stored order, so a row with the right entries in a wrong order is
        // reported as different.
        for (uint64_t k = 0; k < v->length; ++k) out[i].push_back({v->indices[k], v->values[k]});
    }
    return out;
}

// Where two factors differ first: the row and entry, or "" when they hold
// the same columns and the same value bits in every row.
std::string first_difference(const std::vector<FactorRow> &got, const std::vector<FactorRow> &want) {
    if (got.size() != want.size()) return std::to_string(got.size()) + " rows, want " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // The lengths are compared first, which also keeps the index k below valid for both rows.
        if (got[i].size() != want[i].size())
            return "row " + std::to_string(i) + ": " + std::to_string(got[i].size()) + " entries, want " +
                   std::to_string(want[i].size());
        // Comparing bytes tells 0.0 from -0.0 and treats equal NaN patterns as equal, neither of
        // which == would do.
        for (size_t k = 0; k < got[i].size(); ++k)
            if (got[i][k].first != want[i][k].first ||
                std::memcmp(&got[i][k].second, &want[i][k].second, sizeof(double)) != 0)
                return "row " + std::to_string(i) + " entry " + std::to_string(k);
    }
    return "";
}

// spLU's factors against SuperLU's own factors of the same matrix, converted
// by the former loops: the same entries with the same bits, for both memory
// strategies. The matrices cover row exchanges, wide supernodes (a dense
// block), the symmetric kind (another column order and pivot threshold),
// random patterns and the sizes 1 and 2.
TEST(SparseLuFactor, FactorsHoldSuperLUsEntriesBitForBit) {
    auto random_pattern = [](uint64_t n, int per_row, uint64_t seed) {
        // A fixed seed makes the matrix the same in every run, since the standard defines the
        // sequence of this generator.
        std::mt19937_64 gen(seed);
        Triplets t;
        for (uint64_t i = 0; i < n; ++i) {
            // Diagonal values lie between 1 and 1 + 99 / 64, about 2.55, and the others between
            // -1000 / 256 and 1000 / 256, about 3.9 in size, so an entry off the diagonal can
            // outweigh the diagonal. The divisors are powers of two, so all values are exact.
            t.push_back({1.0 + double(gen() % 100) / 64.0, i, i});
            for (int k = 0; k < per_row; ++k) {
                const uint64_t j = gen() % n;
                // A draw that hits the diagonal is dropped, so per_row is an upper limit. The same
                // column can be drawn twice and then appears twice in the list.
                if (j != i) t.push_back({double(int(gen() % 2001) - 1000) / 256.0, i, j});
            }
        }
        return t;
    };
    auto dense_block = [](uint64_t n, uint64_t block) {
        Triplets t;
        // The leading block is full, and every row also has its diagonal and one scattered entry:
        // for n = 150, row 100 has it in column 501 mod 150 = 51. Values off the diagonal are not
        // symmetric: (0, 1) is 1/3 and (1, 0) is 1/2.
        for (uint64_t i = 0; i < n; ++i)
            for (uint64_t j = 0; j < n; ++j)
                if ((i < block && j < block) || i == j || j == (i * 5 + 1) % n)
                    t.push_back({i == j ? 2.0 + double(i % 7) : 1.0 / double(1 + i + 2 * j), i, j});
        return t;
    };
    struct Case {
        const char *what;
        uint64_t n;
        Triplets t;
        // Property passed to the builder; 0 means a general matrix made by from_triplets.
        int kind;
    } cases[] = {
        {"1x1", 1, {{3.0, 0, 0}}, 0},
        {"2x2 with a row exchange", 2, {{1e-3, 0, 0}, {2.0, 0, 1}, {3.0, 1, 0}, {4.0, 1, 1}}, 0},
        {"Poisson 10x10 grid", 100, sparse_factor_test::poisson(10), 0},
        {"Poisson 31x31 grid", 961, sparse_factor_test::poisson(31), 0},
        {"non-symmetric 50x50", 50, sparse_factor_test::nonsymmetric(50), 0},
        {"non-symmetric 700x700", 700, sparse_factor_test::nonsymmetric(700), 0},
        {"random 500x500, 6 a row", 500, random_pattern(500, 6, 3), 0},
        {"random 2000x2000, 3 a row", 2000, random_pattern(2000, 3, 4), 0},
        {"a dense 60x60 block in 150x150", 150, dense_block(150, 60), 0},
        {"symmetric kind, Poisson 12x12", 144, {}, SPM_PROP_SYMMETRIC},
    };
    // The cases are not const because the symmetric one gets its triplets here: only those on or
    // above the diagonal, the half that a symmetric handle stores.
    for (Case &c : cases) {
        if (c.kind == SPM_PROP_SYMMETRIC)
            for (const auto &e : sparse_factor_test::poisson(12))
                if (e.col >= e.row) c.t.push_back(e);
        // The symmetric case needs the property argument, which from_triplets does not pass, so
        // its handle is built in place.
        Owned a{c.kind != 0 ? [&] {
            Entries e;
            for (const auto &x : c.t) e.push_back({x.value, x.row, x.col});
            return real_matrix(c.n, c.n, e, c.kind);
        }()
                            : from_triplets(c.n, c.t)};
        // SuperLU's factors as sp_lu_factor asks for them.
        superlu_options_t options;
        // The options depend on the handle, and taking them from the library's own routine is what
        // makes a comparison bit by bit possible; another column order or pivot threshold would
        // give other factors.
        sp_slu_options(a, &options);
        SuperMatrix A{}, L{}, U{};
        ASSERT_EQ(sp_to_slu_matrix(a, &A), SPM_OK) << c.what;
        std::vector<int> perm_c(c.n), perm_r(c.n);
        SuperLUStat_t stat;
        StatInit(&stat);
        // Starts at a value that counts as failure, so a call that never sets it does not look
        // like a success.
        int info = -1;
        dgssv_lufactor(&options, &A, perm_c.data(), perm_r.data(), &L, &U, &stat, &info);
        StatFree(&stat);
        ASSERT_EQ(info, 0) << c.what;
        std::vector<FactorRow> want_l, want_u;
        // The reference rows are copied out while L and U are still alive; both structures are
        // freed further down.
        former_factor_rows(&L, &U, perm_r.data(), perm_c.data(), &want_l, &want_u);
        sparse_matrix *l = nullptr, *u = nullptr;
        // The conversion alone is tested first, on exactly the factors the reference was made
        // from, so a difference here cannot come from the factorisation.
        ASSERT_EQ(sp_from_slu_factors(&l, &L, &u, &U, 1, perm_r.data(), perm_c.data()), SPM_OK) << c.what;
        {
            Owned lo{l}, up{u};
            EXPECT_EQ(first_difference(rows_of(l), want_l), "") << c.what << ", L";
            EXPECT_EQ(first_difference(rows_of(u), want_u), "") << c.what << ", U";
            // The totals kept by the two row stores must agree with the entries actually present,
            // which the comparison row by row does not look at.
            EXPECT_EQ(l->row_store->total + u->row_store->total,
                      [&] {
                          uint64_t k = 0;
                          for (const auto &r : want_l) k += r.size();
                          for (const auto &r : want_u) k += r.size();
                          return k;
                      }())
                << c.what;
        }
        // The test owns SuperLU's structures and frees them after both conversions have read them;
        // l and u were already released at the end of the inner block.
        sp_slu_factors_free(&L, &U);
        sp_slu_matrix_free(&A);
        for (int mode : {0, 1}) {
            // Now the complete path: sp_lu_factor runs its own factorisation and must arrive at
            // the same bits in either mode.
            ASSERT_EQ(sp_lu_factor(a, &l, &u, mode), SPM_OK) << c.what;
            Owned lo{l}, up{u};
            EXPECT_EQ(first_difference(rows_of(l), want_l), "") << c.what << ", spLU's L, mode " << mode;
            EXPECT_EQ(first_difference(rows_of(u), want_u), "") << c.what << ", spLU's U, mode " << mode;
        }
    }
}

TEST(SparseLuFactor, SingularAndNonSquareMatricesAreRefused) {
    Owned singular{real_matrix(3, 3, {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}})};
    // Row 1 is empty although every column has an entry, so looking for empty columns would not
    // find this case.
    Owned zero_row{real_matrix(3, 3, {{1, 0, 0}, {1, 0, 1}, {1, 2, 2}})};
    // The pattern is full and the defect is only in the numbers: with 2 as the pivot the remaining
    // element is 2 - 0.5 * 4 = 0.
    Owned numerically{real_matrix(2, 2, {{1, 0, 0}, {2, 0, 1}, {2, 1, 0}, {4, 1, 1}})};
    Owned wide{real_matrix(2, 3, {{1, 0, 0}, {1, 1, 1}})};
    sparse_matrix *l = nullptr, *u = nullptr;
    EXPECT_EQ(sp_lu_factor(singular, &l, &u, 1), SPM_SINGULAR);
    EXPECT_EQ(sp_lu_factor(zero_row, &l, &u, 1), SPM_SINGULAR);
    EXPECT_EQ(sp_lu_factor(numerically, &l, &u, 1), SPM_SINGULAR);
    EXPECT_EQ(sp_lu_factor(wide, &l, &u, 1), SPM_SINGULAR);
    // No refusal may leave a handle behind, as the caller would have nothing to tell it that there
    // is something to release.
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(u, nullptr);
}

TEST(SparseCholesky, SmallFactorsAreExact) {
    // [4 2; 2 5] = L L' with L = [2 0; 1 2], = L D L' with L = [1 0; 0.5 1]
    // and D = diag(4, 4). The lower triangle alone gives the same factors.
    for (bool both : {true, false}) {
        Entries e = {{4, 0, 0}, {2, 1, 0}, {5, 1, 1}};
        if (both) e.push_back({2, 0, 1});
        Owned a{real_matrix(2, 2, e)};
        sparse_matrix *l = nullptr, *d = nullptr;
        ASSERT_EQ(sp_chol(a, &l), SPM_OK);
        Owned lo{l};
        // The whole stored row is compared, as value, row, column, so a zero stored above the
        // diagonal would fail here although a dense comparison would not see it.
        EXPECT_EQ(stored_row(l, 0), (Entries{{2, 0, 0}}));
        EXPECT_EQ(stored_row(l, 1), (Entries{{1, 1, 0}, {2, 1, 1}}));
        // l is reused for the second factor; the first one stays with lo, which releases it.
        ASSERT_EQ(sp_ldl(a, &l, &d), SPM_OK);
        Owned lo2{l}, dd{d};
        EXPECT_EQ(stored_row(l, 0), (Entries{{1, 0, 0}}));
        EXPECT_EQ(stored_row(l, 1), (Entries{{0.5, 1, 0}, {1, 1, 1}}));
        EXPECT_EQ(stored_row(d, 0), (Entries{{4, 0, 0}}));
        EXPECT_EQ(stored_row(d, 1), (Entries{{4, 1, 1}}));
    }
}

TEST(SparseCholesky, PoissonFactorsMultiplyBack) {
    const uint64_t n = 100;
    const Triplets t = sparse_factor_test::poisson(10);
    const auto ad = dense_of(t, n);
    Owned a{from_triplets(n, t)};
    sparse_matrix *l = nullptr, *d = nullptr;
    ASSERT_EQ(sp_chol(a, &l), SPM_OK);
    Owned lo{l};
    const auto ld = dense(l);
    // The computed L L' may differ from A by rounding only, within a bound relative to the norm of
    // A.
    EXPECT_LE(difference(product(ld, ld, n, true), ad), 1e-12 * frobenius(ad));
    EXPECT_TRUE(rows_ascend(l));
    ASSERT_EQ(sp_ldl(a, &l, &d), SPM_OK);
    Owned lo2{l}, dd{d};
    const auto l2 = dense(l), d2 = dense(d);
    EXPECT_LE(difference(product(product(l2, d2, n), l2, n, true), ad), 1e-12 * frobenius(ad));
    EXPECT_TRUE(rows_ascend(l));
}

TEST(SparseCholesky, PivotsTheFactorisationCannotTakeAreSingular) {
    struct Case {
        const char *what;
        Entries e;
        // The two statuses are kept apart because [1 2; 2 1] separates the routines: LDL accepts
        // the pivot -3 and gives D = diag(1, -3).
        int chol, ldl;
    } cases[] = {
        // Indefinite: the second Cholesky pivot is 1 - 4 < 0; LDL goes on.
        {"[1 2; 2 1]", {{1, 0, 0}, {2, 0, 1}, {2, 1, 0}, {1, 1, 1}}, SPM_SINGULAR, SPM_OK},
        // Singular: the second pivot is 4 - 4 = 0.
        {"[1 2; 2 4]", {{1, 0, 0}, {2, 1, 0}, {4, 1, 1}}, SPM_SINGULAR, SPM_SINGULAR},
        // No (1, 1) element and no fill reaching it.
        {"diag(1, 0)", {{1, 0, 0}}, SPM_SINGULAR, SPM_SINGULAR},
        {"a NaN pivot", {{std::nan(""), 0, 0}, {1, 1, 1}}, SPM_SINGULAR, SPM_SINGULAR},
        {"an infinite pivot", {{INFINITY, 0, 0}, {1, 1, 1}}, SPM_SINGULAR, SPM_SINGULAR},
    };
    for (const Case &c : cases) {
        Owned a{real_matrix(2, 2, c.e)};
        sparse_matrix *l = nullptr, *d = nullptr;
        EXPECT_EQ(sp_chol(a, &l), c.chol) << c.what;
        spm_destroy(l);
        // Cleared so that the handle just destroyed is not destroyed a second time if sp_ldl
        // refuses and leaves l as it was.
        l = nullptr;
        EXPECT_EQ(sp_ldl(a, &l, &d), c.ldl) << c.what;
        spm_destroy(l);
        spm_destroy(d);
    }
}

TEST(SparseEigs, RefusalsComeBeforeAnyWork) {
    Entries e;
    for (uint64_t i = 0; i < 10; ++i) e.push_back({double(i + 1), i, i});
    Owned a{real_matrix(10, 10, e)};
    // Room for up to 8 eigenvalues and 8 vectors of length 10, filled with -1, a number no
    // eigenvalue of this matrix has, so that any write to values would show.
    std::vector<double> values(8, -1.0), vectors(80, -1.0);
    struct Case {
        const char *what;
        // Each case has one operand out of range and the others acceptable. For n = 10 and nev = 3
        // the vector count has to lie between 5 and 10, so 4 and 11 are the nearest values refused
        // on either side.
        int n, nev, ncv, maxit;
        const char *which;
        int expected;
    } cases[] = {
        {"nev 0", 10, 0, 5, 100, "LM", SPM_EIGS_COUNT},
        {"ncv nev + 1", 10, 3, 4, 100, "LM", SPM_EIGS_NCV},
        {"ncv above n", 10, 3, 11, 100, "LM", SPM_EIGS_NCV},
        {"lower-case which", 10, 3, 8, 100, "lm", SPM_EIGS_WHICH},
        {"which XX", 10, 3, 8, 100, "XX", SPM_EIGS_WHICH},
        {"no iterations", 10, 3, 8, 0, "LM", SPM_LAPACK_EIGENVALUES},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sp_eigs(c.n, c.nev, c.ncv, 1e-12, c.maxit, c.which, a, values.data(), vectors.data()), c.expected)
            << c.what;
        // The value array must still hold its filling after each refusal, which also keeps it
        // ready for the next case.
        EXPECT_EQ(values, std::vector<double>(8, -1.0)) << c.what;
    }
}

}  // namespace
}  // namespace sparse_lib_test

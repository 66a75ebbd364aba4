// Whole-matrix operations of the sparse library: copies, transposition,
// concatenation, selections into sparse and dense results, the entry
// exports of every structured kind, and scaling. Expected matrices are
// written out by hand.
#include "kernel/sparse/sparse_internal.h"
#include "tests/sparse/library_fixture.h"

namespace sparse_lib_test {
namespace {

// The symmetric 3 x 3 matrix with diagonal (1, 0, 2) and (1,2) = (2,1) = 4
// (one-based): stored (0,1) = 4 and the diagonal.
sparse_matrix *symmetric_sample() {
    return real_matrix(3, 3, {{1, 0, 0}, {2, 2, 2}, {4, 1, 0}}, SPM_PROP_SYMMETRIC);
}

TEST(SparseCopy, StatesAndShapes) {
    Owned valid(real_matrix(2, 2, {{1, 0, 0}}));
    Owned open(spm_create(2, 2));
    spm_open(open);
    Owned target(spm_create(2, 2));
    EXPECT_EQ(spm_copy_into(target, open), SPM_WRONG_STATE);
    Owned finished(real_matrix(2, 2, {}));
    EXPECT_EQ(spm_copy_into(finished, valid), SPM_WRONG_STATE);
    Owned small(spm_create(1, 2));
    EXPECT_EQ(spm_copy_into(small, valid), SPM_NOT_CONFORMABLE);
    EXPECT_EQ(small->state, SPM_STATE_OPEN);  // opened before the shape was looked at
    EXPECT_EQ(spm_copy_into(nullptr, valid), SPM_MISSING);
    Owned fresh(spm_create(2, 2));
    EXPECT_EQ(spm_copy_into(fresh, valid), SPM_OK);
    EXPECT_EQ(fresh->state, SPM_STATE_OPEN);  // the caller finishes it
    EXPECT_EQ(spm_copy_scaled(SPM_NO_TRANS, 1.0, valid, valid, 0, 0), SPM_INVALID);
    EXPECT_EQ(spm_copy_scaled(SPM_CONJ_TRANS, 1.0, valid, fresh, 0, 0), SPM_BAD_TRANS);
    Owned z(complex_matrix(2, 2, {{1, 0, 0, 1}}));
    EXPECT_EQ(spm_copy_scaled(SPM_NO_TRANS, 1.0, z, fresh, 0, 0), SPM_NEEDS_REAL);
    EXPECT_EQ(spm_copy_scaled_z(SPM_NO_TRANS, 1.0, 0.0, valid, z, 0, 0), SPM_NEEDS_COMPLEX);
}

TEST(SparseCopy, StructuredSourcesCopyTheMatrixTheyDescribe) {
    Owned sym(symmetric_sample());
    Owned general(spm_create(3, 3));
    ASSERT_EQ(spm_copy_into(general, sym), SPM_OK);
    ASSERT_EQ(spm_finish(general), SPM_OK);
    EXPECT_EQ(dense(general), (std::vector<double>{1, 4, 0, 4, 0, 0, 0, 0, 2}));
    // Into a symmetric target: the stored triangle and the diagonal only.
    Owned symmetric(spm_create(3, 3));
    spm_set_property(symmetric, SPM_PROP_SYMMETRIC);
    ASSERT_EQ(spm_copy_into(symmetric, sym), SPM_OK);
    EXPECT_EQ(symmetric->row_store->total, 1u);
    EXPECT_EQ(symmetric->diag_nonzeros, 2u);
    // A lower-triangular source: 5 at (2,0) stays at (2,0).
    Owned lower(real_matrix(3, 3, {{5, 2, 0}, {7, 1, 1}}, SPM_PROP_LOWER));
    Owned g2(spm_create(3, 3));
    ASSERT_EQ(spm_copy_into(g2, lower), SPM_OK);
    ASSERT_EQ(spm_finish(g2), SPM_OK);
    EXPECT_EQ(exported(g2), (Entries{{7, 1, 1}, {5, 2, 0}}));
}

TEST(SparseCopy, ScaledTransposedAtAnOffset) {
    // A = [1 2; 0 3] into a 3 x 4 target at (1, 2), times 2, then its
    // transpose at (0, 0): they add where they meet.
    Owned a(real_matrix(2, 2, {{1, 0, 0}, {2, 0, 1}, {3, 1, 1}}));
    Owned t(spm_create(3, 4));
    EXPECT_EQ(spm_copy_scaled(SPM_NO_TRANS, 2.0, a, t, 1, 2), SPM_OK);
    EXPECT_EQ(spm_copy_scaled(SPM_TRANS, 1.0, a, t, 0, 0), SPM_OK);
    EXPECT_EQ(spm_copy_scaled(SPM_NO_TRANS, 1.0, a, t, 2, 2), SPM_NOT_CONFORMABLE);
    EXPECT_EQ(spm_copy_scaled(SPM_TRANS, 1.0, a, t, 2, 0), SPM_NOT_CONFORMABLE);
    ASSERT_EQ(spm_finish(t), SPM_OK);
    EXPECT_EQ(dense(t), (std::vector<double>{1, 0, 0, 0,  //
                                             2, 3, 2, 4,  //
                                             0, 0, 0, 6}));
    // Complex: the conjugate transpose of [1+1i 2; 0 3i], times i.
    Owned z(complex_matrix(2, 2, {{1, 0, 0, 1}, {2, 0, 1}, {0, 1, 1, 3}}));
    Owned zt(spm_create_z(2, 2));
    EXPECT_EQ(spm_copy_scaled_z(SPM_CONJ_TRANS, 0.0, 1.0, z, zt, 0, 0), SPM_OK);
    ASSERT_EQ(spm_finish(zt), SPM_OK);
    // conj transpose: [1-1i 0; 2 -3i]; times i: [1+1i 0; 2i 3].
    EXPECT_EQ(dense(zt), (std::vector<double>{1, 0, 0, 3, 1, 0, 2, 0}));
}

TEST(SparseCopy, HermitianSourcesMirrorConjugated) {
    Owned herm(complex_matrix(2, 2, {{1, 0, 1, 2}, {3, 0, 0}}, SPM_PROP_HERMITIAN));
    Owned g(spm_create_z(2, 2));
    ASSERT_EQ(spm_copy_into_z(g, herm), SPM_OK);
    ASSERT_EQ(spm_finish(g), SPM_OK);
    // [3 1+2i; 1-2i 0]
    EXPECT_EQ(dense(g), (std::vector<double>{3, 1, 1, 0, 0, 2, -2, 0}));
    EXPECT_EQ(exported(herm), (Entries{{3, 0, 0}, {1, 0, 1, 2}, {1, 1, 0, -2}}));
}

TEST(SparseTranspose, CopiesAndInPlace) {
    Owned a(real_matrix(2, 3, {{1, 0, 2}, {2, 1, 0}, {3, 1, 2}, {4, 0, 0}}));
    Owned t(spm_create(2, 3));
    ASSERT_EQ(spm_transpose_copy(SPM_TRANS, a, t), SPM_OK);
    EXPECT_EQ(t->rows, 3u);
    EXPECT_EQ(t->cols, 2u);
    EXPECT_EQ(stored_row(t, 0), (Entries{{4, 0, 0}, {2, 0, 1}}));  // ascending
    EXPECT_EQ(stored_row(t, 2), (Entries{{1, 2, 0}, {3, 2, 1}}));
    EXPECT_EQ(spm_row(t->row_store, 0)->capacity, 2u);  // trimmed
    ASSERT_EQ(spm_finish(t), SPM_OK);
    EXPECT_EQ(dense(t), (std::vector<double>{4, 2, 0, 0, 1, 3}));
    EXPECT_EQ(spm_transpose_inplace(SPM_TRANS, t), SPM_WRONG_STATE);
    Owned z(spm_create_z(1, 1));
    EXPECT_EQ(spm_transpose_inplace(SPM_TRANS, z), SPM_NEEDS_REAL);
    EXPECT_EQ(spm_transpose_inplace_z(SPM_TRANS, t), SPM_NEEDS_COMPLEX);
    // Triangular kinds only change their kind.
    Owned lower(spm_create(3, 3));
    spm_set_property(lower, SPM_PROP_LOWER);
    spm_insert_entry(lower, 5.0, 2, 0);
    EXPECT_EQ(spm_transpose_inplace(SPM_TRANS, lower), SPM_OK);
    EXPECT_EQ(kind_of(lower), uint32_t{SPM_KIND_UPPER});
    ASSERT_EQ(spm_finish(lower), SPM_OK);
    EXPECT_EQ(exported(lower), (Entries{{5, 0, 2}}));
    // Complex: the conjugate transpose of a general matrix; a Hermitian
    // matrix's transpose is its conjugate.
    Owned cz(spm_create_z(1, 2));
    spm_insert_entry_z(cz, 1.0, 2.0, 0, 1);
    ASSERT_EQ(spm_transpose_inplace_z(SPM_CONJ_TRANS, cz), SPM_OK);
    EXPECT_EQ(stored_row(cz, 1), (Entries{{1, 1, 0, -2}}));
    Owned herm(spm_create_z(2, 2));
    spm_set_property(herm, SPM_PROP_HERMITIAN);
    spm_insert_entry_z(herm, 1.0, 2.0, 0, 1);
    ASSERT_EQ(spm_transpose_inplace_z(SPM_CONJ_TRANS, herm), SPM_OK);
    EXPECT_EQ(stored_row(herm, 0), (Entries{{1, 0, 1, 2}}));
    ASSERT_EQ(spm_transpose_inplace_z(SPM_TRANS, herm), SPM_OK);
    EXPECT_EQ(stored_row(herm, 0), (Entries{{1, 0, 1, -2}}));
}

TEST(SparseConcat, SideBySideAndOneAboveTheOther) {
    Owned a(real_matrix(2, 3, {{1, 0, 0}, {2, 1, 2}}));
    Owned b(real_matrix(1, 3, {{3, 0, 1}}));
    Owned v(spm_create(1, 1));
    ASSERT_EQ(spm_vcat(a, b, v), SPM_OK);
    EXPECT_EQ(v->state, SPM_STATE_VALID);
    EXPECT_EQ(v->rows, 3u);
    EXPECT_EQ(v->cols, 3u);
    EXPECT_EQ(stored_row(v, 2), (Entries{{3, 2, 1}}));
    EXPECT_EQ(dense(v), (std::vector<double>{1, 0, 0, 0, 0, 2, 0, 3, 0}));
    EXPECT_EQ(spm_get_property(v, SPM_PROP_NONZEROS), 3u);
    // Different column counts are refused.
    Owned narrow(real_matrix(1, 2, {{3, 0, 1}}));
    Owned v2(spm_create(1, 1));
    EXPECT_EQ(spm_vcat(a, narrow, v2), SPM_NOT_CONFORMABLE);
    EXPECT_EQ(v2->rows, 1u);
    EXPECT_EQ(spm_vcat(a, b, nullptr), SPM_NO_MEMORY);
    EXPECT_EQ(spm_vcat(nullptr, b, v2), SPM_MISSING);
    Owned sym(symmetric_sample());
    EXPECT_EQ(spm_vcat(sym, sym, v2), SPM_STRUCTURED);
    // Side by side: [a narrow'] needs 2 x 5.
    Owned h(spm_create(2, 5));
    ASSERT_EQ(spm_hcat(a, narrow, h), SPM_OK);
    ASSERT_EQ(spm_finish(h), SPM_OK);
    EXPECT_EQ(dense(h), (std::vector<double>{1, 0, 0, 0, 3, 0, 0, 2, 0, 0}));
    Owned tight(spm_create(2, 4));
    EXPECT_EQ(spm_hcat(a, narrow, tight), SPM_NOT_CONFORMABLE);
    // Complex forms place alpha op(A) and alpha op(B).
    Owned za(complex_matrix(1, 2, {{1, 0, 0, 1}}));
    Owned zb(complex_matrix(1, 2, {{2, 0, 1}}));
    Owned zh(spm_create_z(1, 4)), zv(spm_create_z(2, 2));
    EXPECT_EQ(spm_hcat_z(SPM_NO_TRANS, 1, 0, za, SPM_NO_TRANS, 0, 1, zb, zh), SPM_OK);
    EXPECT_EQ(spm_vcat_z(SPM_NO_TRANS, 1, 0, za, SPM_NO_TRANS, 1, 0, zb, zv), SPM_OK);
    spm_finish(zh);
    spm_finish(zv);
    EXPECT_EQ(dense(zh), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 2}));
    EXPECT_EQ(dense(zv), (std::vector<double>{1, 0, 0, 2, 1, 0, 0, 0}));
}

TEST(SparseSelect, RowsAndColumnsIntoASparseMatrix) {
    // 4 x 4 with row i holding 10 i + j at column j = i.
    Owned a(real_matrix(4, 4, {{0, 0, 0}, {11, 1, 1}, {22, 2, 2}, {33, 3, 3}, {30, 3, 0}}));
    uint64_t rows[] = {3, 1};
    Owned c(spm_create(2, 4));
    ASSERT_EQ(spm_submatrix_u64(a, SPM_ZERO_BASE, rows, 2, nullptr, 0, c), SPM_OK);
    EXPECT_EQ(rows[0], 1u);  // the caller's list, sorted in place
    EXPECT_EQ(rows[1], 3u);
    ASSERT_EQ(spm_finish(c), SPM_OK);
    EXPECT_EQ(dense(c), (std::vector<double>{30, 0, 0, 33, 0, 11, 0, 0}));
    // Double lists stay as the caller gave them; base 222 is one-based.
    const double r[] = {4, 2}, k[] = {1, 4};
    Owned d(spm_create(2, 2));
    ASSERT_EQ(spm_submatrix(a, SPM_ONE_BASE, r, 2, k, 2, d), SPM_OK);
    EXPECT_EQ(r[0], 4.0);
    ASSERT_EQ(spm_finish(d), SPM_OK);
    EXPECT_EQ(dense(d), (std::vector<double>{30, 33, 0, 0}));
    // Refusals.
    const double zero[] = {0}, twice[] = {2, 2};
    Owned e(spm_create(1, 4));
    EXPECT_EQ(spm_submatrix(a, SPM_ONE_BASE, zero, 1, nullptr, 0, e), SPM_OUT_OF_RANGE);
    EXPECT_EQ(spm_submatrix(a, SPM_ZERO_BASE, zero, 1, nullptr, 0, d), SPM_NOT_CONFORMABLE);
    EXPECT_EQ(spm_submatrix(a, SPM_ONE_BASE, twice, 2, nullptr, 0, d), SPM_NOT_CONFORMABLE);
    Owned sym(spm_create(1, 4));
    spm_set_property(sym, SPM_PROP_SYMMETRIC);
    EXPECT_EQ(spm_submatrix(a, SPM_ZERO_BASE, zero, 1, nullptr, 0, sym), SPM_NOT_GENERAL);
    Owned z(complex_matrix(2, 2, {{1, 0, 0, 1}}));
    Owned zsym(spm_create_z(1, 2));
    spm_set_property(zsym, SPM_PROP_UPPER);
    EXPECT_EQ(spm_submatrix_z(z, SPM_ZERO_BASE, zero, 1, nullptr, 0, zsym), SPM_STRUCTURED);
    EXPECT_EQ(spm_submatrix_z(a, SPM_ZERO_BASE, zero, 1, nullptr, 0, zsym), SPM_NEEDS_COMPLEX);
    EXPECT_EQ(spm_submatrix(z, SPM_ZERO_BASE, zero, 1, nullptr, 0, e), SPM_NEEDS_REAL);
    Owned fresh(spm_create(2, 2));
    EXPECT_EQ(spm_submatrix(fresh, SPM_ZERO_BASE, nullptr, 0, nullptr, 0, d), SPM_WRONG_STATE);
    // A target with nothing selected into it is opened all the same.
    Owned none(spm_create(1, 1));
    const double last[] = {1}, first[] = {3};
    ASSERT_EQ(spm_submatrix(a, SPM_ZERO_BASE, last, 1, first, 1, none), SPM_OK);
    EXPECT_EQ(none->state, SPM_STATE_OPEN);
}

TEST(SparseSelect, StructuredAndUnsortedSources) {
    Owned sym(symmetric_sample());
    const double rows[] = {2, 1}, cols[] = {1};
    Owned c(spm_create(2, 1));
    ASSERT_EQ(spm_submatrix(sym, SPM_ONE_BASE, rows, 2, cols, 1, c), SPM_OK);
    ASSERT_EQ(spm_finish(c), SPM_OK);
    EXPECT_EQ(dense(c), (std::vector<double>{4, 1}));  // (2,1) from the mirror, (1,1) from the diagonal
    // An unsorted source has its rows sorted first; its value stays.
    Owned u(spm_create(1, 3));
    spm_set_property(u, SPM_PROP_UNSORTED);
    for (const Entry &e : Entries{{1, 0, 2}, {2, 0, 0}, {3, 0, 2}}) spm_insert_entry(u, e.re, e.row, e.col);
    ASSERT_EQ(spm_finish(u), SPM_OK);
    Owned s(spm_create(1, 2));
    const double pick[] = {3, 1};
    ASSERT_EQ(spm_submatrix(u, SPM_ONE_BASE, nullptr, 0, pick, 2, s), SPM_OK);
    ASSERT_EQ(spm_finish(s), SPM_OK);
    EXPECT_EQ(dense(s), (std::vector<double>{4, 2}));
    EXPECT_EQ(stored_row(u, 0), (Entries{{2, 0, 0}, {4, 0, 2}}));
}

TEST(SparseDense, SelectionsIntoADenseArray) {
    Owned sym(symmetric_sample());
    EXPECT_EQ(dense(sym), (std::vector<double>{1, 4, 0, 4, 0, 0, 0, 0, 2}));  // both triangles
    const double rows[] = {3, 1}, cols[] = {2, 1, 3};
    std::vector<double> out(6, -1);
    ASSERT_EQ(spm_to_dense(sym, SPM_ONE_BASE, rows, 2, cols, 3, out.data()), SPM_OK);
    EXPECT_EQ(out, (std::vector<double>{0, 0, 2, 4, 1, 0}));
    // Only base 221 is zero-based in selections.
    for (int base : std::initializer_list<int>{SPM_ZERO_BASE, SPM_ONE_BASE, 0, 223}) {
        const double second[] = {1};
        double one = -1;
        ASSERT_EQ(spm_to_dense(sym, base, second, 1, second, 1, &one), SPM_OK);
        EXPECT_EQ(one, base == SPM_ZERO_BASE ? 0.0 : 1.0) << base;  // (1,1) zero-based is 0, one-based 1
    }
    // A list that names one index twice has no layout: refused.
    const double twice[] = {1, 1};
    EXPECT_EQ(spm_to_dense(sym, SPM_ONE_BASE, twice, 2, nullptr, 0, out.data()), SPM_NOT_CONFORMABLE);
    EXPECT_EQ(spm_to_dense(sym, SPM_ONE_BASE, rows, 2, twice, 2, out.data()), SPM_NOT_CONFORMABLE);
    const double zero[] = {0};
    EXPECT_EQ(spm_to_dense(sym, SPM_ONE_BASE, zero, 1, nullptr, 0, out.data()), SPM_OUT_OF_RANGE);
    EXPECT_EQ(spm_to_dense(sym, SPM_ONE_BASE, nullptr, 0, nullptr, 0, nullptr), SPM_MISSING);
    // Complex: the real-part block, then the imaginary-part block.
    Owned z(complex_matrix(2, 2, {{1, 0, 1, -1}, {2, 1, 0, 0.5}}));
    std::vector<double> zout(4, -1);
    const double second[] = {2};
    ASSERT_EQ(spm_to_dense_z(z, SPM_ONE_BASE, nullptr, 0, second, 1, zout.data()), SPM_OK);
    EXPECT_EQ(zout, (std::vector<double>{1, 0, -1, 0}));
    EXPECT_EQ(spm_to_dense_z(z, SPM_ONE_BASE, nullptr, 0, nullptr, 0, nullptr), SPM_NO_ARRAY);
    EXPECT_EQ(spm_to_dense_z(sym, SPM_ONE_BASE, nullptr, 0, nullptr, 0, zout.data()), SPM_NEEDS_COMPLEX);
    EXPECT_EQ(spm_to_dense(z, SPM_ONE_BASE, nullptr, 0, nullptr, 0, zout.data()), SPM_NEEDS_REAL);
}

TEST(SparseExport, OrderOfTheStructuredKinds) {
    // The symmetric sample, one-based: (1; 1,1), (2; 3,3), (4; 1,2), (4; 2,1).
    Owned sym(symmetric_sample());
    ASSERT_EQ(spm_get_property(sym, SPM_PROP_NONZEROS), 4u);
    double v[4], r[4], c[4];
    ASSERT_EQ(spm_get_entries(sym, SPM_ONE_BASE, v, r, c), SPM_OK);
    EXPECT_EQ(std::vector<double>(v, v + 4), (std::vector<double>{1, 2, 4, 4}));
    EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{1, 3, 1, 2}));
    EXPECT_EQ(std::vector<double>(c, c + 4), (std::vector<double>{1, 3, 2, 1}));
    // Upper: diagonal, then stored. Lower: diagonal, then the stored
    // entries at their own places only.
    Owned upper(real_matrix(3, 3, {{5, 0, 2}, {6, 1, 1}, {7, 0, 1}}, SPM_PROP_UPPER));
    EXPECT_EQ(exported(upper), (Entries{{6, 1, 1}, {7, 0, 1}, {5, 0, 2}}));
    Owned lower(real_matrix(3, 3, {{5, 2, 0}, {6, 1, 1}, {7, 1, 0}}, SPM_PROP_LOWER));
    EXPECT_EQ(exported(lower), (Entries{{6, 1, 1}, {7, 1, 0}, {5, 2, 0}}));
    // Only base 221 is zero-based here.
    for (int base : std::initializer_list<int>{SPM_ZERO_BASE, SPM_ONE_BASE, 0, 223}) {
        uint64_t ur[4], uc[4];
        ASSERT_EQ(spm_get_entries_u64(sym, base, v, ur, uc), SPM_OK);
        EXPECT_EQ(ur[0], base == SPM_ZERO_BASE ? 0u : 1u) << base;
    }
    EXPECT_EQ(spm_get_entries(sym, SPM_ONE_BASE, v, r, nullptr), SPM_NO_ARRAY);
    EXPECT_EQ(spm_get_entries(nullptr, SPM_ONE_BASE, v, r, c), SPM_MISSING);
    Owned z(complex_matrix(1, 1, {{1, 0, 0, 1}}));
    EXPECT_EQ(spm_get_entries(z, SPM_ONE_BASE, v, r, c), SPM_NEEDS_REAL);
    EXPECT_EQ(spm_get_entries_z(sym, SPM_ONE_BASE, 4, v, r, c), SPM_NEEDS_COMPLEX);
    // Complex symmetric: the mirror keeps its sign; complex lower too.
    Owned csym(complex_matrix(2, 2, {{1, 0, 1, 2}, {0, 1, 1, 3}}, SPM_PROP_SYMMETRIC));
    EXPECT_EQ(exported(csym), (Entries{{0, 1, 1, 3}, {1, 0, 1, 2}, {1, 1, 0, 2}}));
}

TEST(SparseExport, NeverBeyondTheNonzeroCount) {
    // A diagonal count that says less than the diagonal holds (as after
    // scaling a zero by infinity, which leaves the count) caps what is
    // written: the arrays sized by the count are never overrun.
    Owned upper(real_matrix(2, 2, {{1, 0, 1}, {5, 0, 0}}, SPM_PROP_UPPER));
    upper->diag[1] = 6;  // the count still says 1
    const uint64_t n = spm_get_property(upper, SPM_PROP_NONZEROS);
    ASSERT_EQ(n, 2u);
    std::vector<double> v(n), r(n), c(n);
    ASSERT_EQ(spm_get_entries(upper, SPM_ZERO_BASE, v.data(), r.data(), c.data()), SPM_OK);
    EXPECT_EQ(v, (std::vector<double>{5, 6}));
    // One that claims more than it holds fills the rest with zeros.
    upper->diag[1] = 0;
    upper->diag_nonzeros = 2;
    std::vector<double> v3(3, -1), r3(3, -1), c3(3, -1);
    ASSERT_EQ(spm_get_entries(upper, SPM_ONE_BASE, v3.data(), r3.data(), c3.data()), SPM_OK);
    EXPECT_EQ(v3, (std::vector<double>{5, 1, 0}));
    EXPECT_EQ(r3, (std::vector<double>{1, 1, 0}));
}

TEST(SparseScale, ValuesAndDiagonal) {
    Owned a(real_matrix(2, 2, {{1, 0, 1}, {-3, 1, 0}}));
    EXPECT_EQ(spm_scale(1.0, a), SPM_OK);
    EXPECT_EQ(dense(a), (std::vector<double>{0, 1, -3, 0}));
    EXPECT_EQ(spm_scale(2.0, a), SPM_OK);
    EXPECT_EQ(dense(a), (std::vector<double>{0, 2, -6, 0}));
    Owned sym(symmetric_sample());
    EXPECT_EQ(spm_scale(0.0, sym), SPM_OK);
    EXPECT_EQ(sym->diag[2], 0.0);
    EXPECT_EQ(sym->diag_nonzeros, 2u);  // left as it was
    EXPECT_EQ(spm_scale(2.0, nullptr), SPM_MISSING);
    // A complex matrix has its real parts scaled.
    Owned z(complex_matrix(1, 1, {{1, 0, 0, 1}}));
    EXPECT_EQ(spm_scale(3.0, z), SPM_OK);
    EXPECT_EQ(stored_row(z, 0), (Entries{{3, 0, 0, 1}}));
}

}  // namespace
}  // namespace sparse_lib_test

// Sparse values: the translation of library statuses into engine errors,
// copying and releasing values (the empty sparse value included), the
// unwinding's release of a handle that two stack entries share, the
// complex copy of a real matrix, and the library under failing
// allocations (the suite runs under AddressSanitizer and LeakSanitizer).
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/executer/exec.h"
#include "kernel/values/values.h"
#include "tests/sparse/library_fixture.h"
#include "tests/support/fail_calls.h"

namespace sparse_lib_test {
namespace {

// The table holds status and error pairs. Several statuses share one error: 8, 14 and 15 all
// become 568, and ten statuses, 13 and 477 among them, become 554.
TEST(SparseErrors, LibraryStatusesBecomeEngineErrors) {
    struct Case {
        int status, error;
    } cases[] = {
        {1, 567},   {2, 58},    {4, 521},   {7, 520},   {8, 568},   {14, 568},  {15, 568},  {9, 574},
        {10, 569},  {16, 570},  {17, 571},  {20, 117},  {21, 572},  {23, 573},  {25, 30},   {41, 48},
        {478, 580}, {479, 581}, {480, 582}, {481, 583}, {482, 584}, {483, 585}, {484, 586}, {485, 590},
        {486, 518}, {29, 554},  {477, 554}, {13, 554},  {5, 554},   {6, 554},   {11, 554},  {12, 554},
        {19, 554},  {22, 554},  {131, 554},
    };
    // One expectation serves the whole table and does not stop the loop, so the status is printed
    // to tell which pair failed.
    for (const Case &c : cases) EXPECT_EQ(sparse_error_to_engine(c.status), c.error) << c.status;
    EXPECT_STREQ(error_text(sparse_error_to_engine(484)), "dneupd error 1: contact Orvane Systems");
    EXPECT_STREQ(error_text(sparse_error_to_engine(13)), "Unable to create sparse matrix");
}

// A borrowed value over a handle whose rows have spare capacity.
matdesc borrowed_value(sparse_matrix *h) {
    // The value shares the caller's handle and does not own it. The caller destroys h itself, and
    // the value may be freed only after sparse_value_copy has given it a handle of its own.
    matdesc v = sparse_value_of(h);
    v.flags = md_with_state(v.flags, STATE_BORROWED);
    return v;
}

TEST(SparseValues, CopyKeepsCapacitiesAndOwnsItsStorage) {
    sparse_matrix *h = spm_create(2, 3);
    // Row 0 gets room for four entries but will hold one, while row 1 gets no reservation. The
    // capacities 4 and 1 checked on the copy come from this difference.
    ASSERT_EQ(spvec_reserve(spm_row(h->row_store, 0), 3, 4), SPM_OK);
    spm_insert_entry(h, 1.5, 0, 2);
    spm_insert_entry(h, 2.5, 1, 0);
    ASSERT_EQ(spm_finish(h), SPM_OK);
    h->aux_row_array = static_cast<uint64_t *>(spm_calloc(3, sizeof(uint64_t)));
    // The mark sits in the last of the three elements, so a copy that took only one element per
    // row (two here) would miss it.
    h->aux_row_array[2] = 77;
    matdesc v = borrowed_value(h);
    // The copy replaces the handle inside v, so h is from here on the only way to the original and
    // has to be destroyed separately.
    ASSERT_EQ(sparse_value_copy(&v), 0);
    EXPECT_EQ(md_state(v.flags), STATE_TEMP);
    // c belongs to v: sparse_value_free(&v) releases it, and it must not be used or destroyed
    // after that.
    sparse_matrix *c = sparse_handle(&v);
    ASSERT_NE(c, h);
    EXPECT_EQ(spm_row(c->row_store, 0)->capacity, 4u);
    EXPECT_EQ(spm_row(c->row_store, 1)->capacity, 1u);
    EXPECT_NE(spm_row(c->row_store, 0)->values, spm_row(h->row_store, 0)->values);
    EXPECT_EQ(c->aux_row_array[2], 77u);
    EXPECT_EQ(c->aux_col_array, nullptr);
    // Changing the copy leaves the original as it was.
    ASSERT_EQ(spm_set_entry(c, SPM_ZERO_BASE, 9.0, 0, 2), SPM_OK);
    EXPECT_EQ(exported(h), (Entries{{1.5, 0, 2}, {2.5, 1, 0}}));
    EXPECT_EQ(exported(c), (Entries{{9, 0, 2}, {2.5, 1, 0}}));
    EXPECT_EQ(sparse_value_free(&v), 0);
    EXPECT_EQ(v.data, nullptr);
    // The first free cleared v.data, so the second finds nothing to release and answers 1 instead
    // of freeing the handle twice.
    EXPECT_EQ(sparse_value_free(&v), 1);
    spm_destroy(h);
    // A handle without a row store cannot be copied.
    sparse_matrix bare{};
    // This value points at an object on the test's own stack, so it must never be freed. The
    // refused copy has to leave the pointer as it was.
    matdesc b = borrowed_value(&bare);
    EXPECT_EQ(sparse_value_copy(&b), 1);
    EXPECT_EQ(b.data, reinterpret_cast<double *>(&bare));
    matdesc none{};
    none.flags = TYPE_SPARSE;
    EXPECT_EQ(sparse_value_copy(&none), 1);
}

TEST(SparseValues, TheEmptySparseValue) {
    matdesc e;
    ASSERT_EQ(sparse_value_make_empty(&e), 0);
    EXPECT_EQ(e.flags, 0x4026u);
    EXPECT_EQ(e.words, 1u);
    EXPECT_EQ(e.rows, 1);
    EXPECT_EQ(e.cols, 1);
    EXPECT_TRUE(is_empty_sparse(&e));
    // A plain struct copy shares e's block. Only the sparse_value_copy below gives it a block of
    // its own; without that, the two frees at the end would release one block twice.
    matdesc copy = e;
    copy.flags = md_with_state(copy.flags, STATE_BORROWED);
    ASSERT_EQ(sparse_value_copy(&copy), 0);
    EXPECT_NE(copy.data, e.data);
    EXPECT_EQ(double_to_bits(copy.data[0]), EMPTY_MARKER_BITS);
    EXPECT_TRUE(is_empty_sparse(&copy));
    EXPECT_EQ(md_state(copy.flags), STATE_TEMP);
    EXPECT_EQ(sparse_value_free(&copy), 0);
    EXPECT_EQ(sparse_value_free(&e), 0);
}

TEST(SparseValues, UnwindingReleasesASharedHandleOnce) {
    // Two temporaries over one handle, and a third entry over an empty
    // value: each block is released once.
    sparse_matrix *h = real_matrix(2, 2, {{1, 0, 0}});
    // Entry 0 stays zeroed and unused; the unwinding is given 4 and covers entries 1 to 4. Entries
    // 1 and 2 share h, entries 3 and 4 share the empty value's block.
    matdesc stack[5]{};
    stack[1] = sparse_value_of(h);
    stack[2] = sparse_value_of(h);
    ASSERT_EQ(sparse_value_make_empty(&stack[3]), 0);
    stack[4] = stack[3];
    unwind_stack(stack, 4);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(stack[i].data, nullptr) << i;

    freed_list *list = freed_list_new();
    sparse_matrix *g = real_matrix(1, 1, {});
    matdesc a = sparse_value_of(g), b = a;
    // The list is what connects the two calls: a and b hold the same handle, so the first call
    // releases it and answers 0, and the second finds it already released and answers 1. That is
    // why g is not destroyed here.
    EXPECT_EQ(sparse_value_free_once(list, &a), 0);
    EXPECT_EQ(sparse_value_free_once(list, &b), 1);
    matdesc none{};
    EXPECT_EQ(sparse_value_free_once(list, &none), 1);
    freed_list_destroy(list);
}

TEST(SparseValues, ComplexCopyOfARealMatrix) {
    // No entries: a valid complex 3 x 4 matrix with none.
    Owned empty(real_matrix(3, 4, {}));
    sparse_matrix *z = nullptr;
    ASSERT_EQ(sparse_to_complex(empty, &z), 0);
    // The guard takes the result over, which leaves z free to receive the next conversion.
    Owned zo(z);
    EXPECT_TRUE(spm_is_complex(z));
    EXPECT_EQ(z->state, SPM_STATE_VALID);
    EXPECT_EQ(z->rows, 3u);
    EXPECT_EQ(z->cols, 4u);
    EXPECT_EQ(spm_get_property(z, SPM_PROP_NONZEROS), 0u);
    // A symmetric matrix becomes the general complex matrix it describes.
    Owned sym(real_matrix(2, 2, {{3, 0, 1}, {1, 1, 1}}, SPM_PROP_SYMMETRIC));
    ASSERT_EQ(sparse_to_complex(sym, &z), 0);
    Owned so(z);
    // The real parts come first, row by row, then the imaginary parts. The single stored 3 at
    // (0,1) shows up at (1,0) too, and the imaginary block is all zeros.
    EXPECT_EQ(dense(z), (std::vector<double>{0, 3, 3, 1, 0, 0, 0, 0}));
}

// Each allocation of an operation fails in turn: the operation reports it
// and leaves nothing behind.
TEST(SparseValues, FailedAllocationsLeaveNothingBehind) {
    fail_calls::sweep([](int n) {
        sparse_matrix *h;
        {
            // The inner block limits the failing to the one call, so the checks and the cleanup
            // after it run with working allocations.
            fail_calls::Failing failing(n);
            h = spm_create(3, 3);
        }
        if (h == nullptr) return;
        int status;
        {
            fail_calls::Failing failing(n);
            const double v[] = {1, 2, 3}, r[] = {1, 1, 3}, c[] = {1, 3, 2};
            status = spm_insert_entries(h, 3, v, r, c, SPM_ONE_BASE);
        }
        // Whether or not the insertion succeeded, the handle must still be fit for spm_destroy.
        EXPECT_TRUE(status == SPM_OK || status == SPM_MISSING) << status;
        spm_destroy(h);
    });
    Owned source(real_matrix(4, 4, {{1, 0, 0}, {2, 3, 1}, {3, 2, 2}}, SPM_PROP_SYMMETRIC));
    fail_calls::sweep([&](int n) {
        matdesc v = sparse_value_of(source);
        v.flags = md_with_state(v.flags, STATE_BORROWED);
        int copied;
        {
            fail_calls::Failing failing(n);
            copied = sparse_value_copy(&v);
        }
        if (copied == 0) {
            EXPECT_EQ(exported(sparse_handle(&v)), exported(source));
            // Only a successful copy is freed. After a failed one v still holds source's handle,
            // and freeing it would pull the matrix from under its owner.
            sparse_value_free(&v);
        } else {
            EXPECT_EQ(sparse_handle(&v), source.h);  // untouched
        }
    });
    fail_calls::sweep([&](int n) {
        sparse_matrix *z = nullptr;
        int error;
        {
            fail_calls::Failing failing(n);
            error = sparse_to_complex(source, &z);
        }
        EXPECT_TRUE(error == 0 || error == ERR_NO_MEMORY || error == ERR_SPARSE_UNINITIALIZED) << error;
        // A result is handed out exactly when no error is reported, so a caller never receives a
        // half-built matrix.
        EXPECT_EQ(z != nullptr, error == 0);
        spm_destroy(z);
    });
    Owned general(real_matrix(2, 3, {{1, 0, 2}, {2, 1, 0}}));
    fail_calls::sweep([&](int n) {
        Owned t(real_matrix(2, 3, {{1, 0, 2}}));
        // The matrix comes finished from real_matrix, and spm_transpose_inplace refuses a finished
        // matrix with SPM_WRONG_STATE, so it is opened again first.
        spm_set_state(t, SPM_STATE_OPEN);
        const double rows[] = {4, 1}, cols[] = {2, 4, 1};
        {
            fail_calls::Failing failing(n);
            const int status = spm_submatrix(source, SPM_ONE_BASE, rows, 2, cols, 3, nullptr);
            // Without a target the selection answers SPM_MISSING in every round, whichever
            // allocation fails.
            EXPECT_EQ(status, SPM_MISSING);
            // Creating the target may itself be what fails, hence the null checks before it is
            // used here and below.
            Owned c(spm_create(2, 3));
            if (c.h != nullptr) spm_submatrix(source, SPM_ONE_BASE, rows, 2, cols, 3, c);
            spm_transpose_inplace(SPM_TRANS, t);
            Owned v(spm_create(1, 1));
            if (v.h != nullptr) spm_vcat(general, general, v);
        }
        // The transposition may have succeeded or failed in this round; either way t must still
        // hold its one entry.
        EXPECT_EQ(exported(t).size(), 1u);
    });
}

}  // namespace
}  // namespace sparse_lib_test

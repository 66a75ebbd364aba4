// The sparse library's handles, row stores and construction: properties and
// kinds, states, growth, the merge rules of finishing, the index-base
// conventions of the inserts, structured kinds and setting one entry.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "kernel/sparse/sparse_internal.h"
#include "tests/sparse/library_fixture.h"

namespace sparse_lib_test {
namespace {

// NaN is unequal to itself, so expected entries that hold it match only because Entry::operator==
// treats two NaNs as the same.
const double NaN = std::nan("");

TEST(SparseHandle, CreationGivesANewGeneralHandleOfEmptyRows) {
    Owned h(spm_create(3, 4));
    ASSERT_NE(h.h, nullptr);
    EXPECT_EQ(h->state, SPM_STATE_NEW);
    EXPECT_EQ(h->flags, 0u);
    EXPECT_EQ(h->diag_len, 3u);
    // The diagonal array does not exist until a structured handle is opened, although its length
    // is already set here.
    EXPECT_EQ(h->diag, nullptr);
    EXPECT_EQ(h->row_store->nrows, 3u);
    EXPECT_EQ(h->row_store->row_dim, 4u);
    // A new row has no room at all; it gets some when an entry is appended or room is reserved.
    EXPECT_EQ(spm_row(h->row_store, 2)->capacity, 0u);
    struct {
        int code;
        uint64_t value;
    } expected[] = {{SPM_PROP_NONZEROS, 0}, {SPM_PROP_NEW, 1}, {SPM_PROP_OPEN, 0}, {SPM_PROP_ROWS, 3},
                    {SPM_PROP_COLS, 4},     {SPM_PROP_GENERAL, 1}, {SPM_PROP_REAL, 1}, {SPM_PROP_COMPLEX, 0},
                    {SPM_PROP_SORTED, 1},   {SPM_PROP_TRIANGULAR, 0}, {999, 0}};
    // An unknown code such as 999 reads as 0, which cannot be told apart from a property that is
    // off.
    for (const auto &e : expected) EXPECT_EQ(spm_get_property(h, e.code), e.value) << e.code;
    Owned z(spm_create_z(2, 2));
    EXPECT_EQ(z->flags, uint32_t{SPM_FLAG_COMPLEX});
    EXPECT_EQ(spm_get_property(z, SPM_PROP_COMPLEX), 1u);
    // A property query has no status to return, so a null handle simply reads as 0, while
    // destroying null reports SPM_MISSING.
    EXPECT_EQ(spm_get_property(nullptr, SPM_PROP_NONZEROS), 0u);
    EXPECT_EQ(spm_destroy(nullptr), SPM_MISSING);
}

TEST(SparseHandle, PropertySettingsWhileNew) {
    struct Case {
        int code;
        uint32_t kind;
        // The property that must read 1 after the setting; the kind number itself is checked
        // separately through kind_of.
        int reads_one;
    } cases[] = {
        {SPM_PROP_SYMMETRIC, 2, SPM_PROP_SYMMETRIC}, {SPM_PROP_HERMITIAN, 6, SPM_PROP_HERMITIAN},
        {SPM_PROP_LOWER, 3, SPM_PROP_LOWER},         {SPM_PROP_UPPER, 4, SPM_PROP_UPPER},
        {SPM_PROP_GENERAL, 0, SPM_PROP_GENERAL},
    };
    for (const Case &c : cases) {
        Owned h(spm_create(3, 3));
        EXPECT_EQ(spm_set_property(h, c.code), SPM_OK) << c.code;
        EXPECT_EQ(kind_of(h), c.kind) << c.code;
        EXPECT_EQ(spm_get_property(h, c.reads_one), 1u) << c.code;
        // The general property reads 1 for kind 0 alone, so setting a structured kind must turn it
        // off.
        EXPECT_EQ(spm_get_property(h, SPM_PROP_GENERAL), c.kind == 0 ? 1u : 0u) << c.code;
    }
    Owned h(spm_create(3, 3));
    EXPECT_EQ(spm_set_property(h, SPM_PROP_UNSORTED), SPM_OK);
    // Sorted is the default and has no flag of its own: the single unsorted flag is set by one
    // code and cleared by the other.
    EXPECT_EQ(h->flags, uint32_t{SPM_FLAG_UNSORTED});
    EXPECT_EQ(spm_get_property(h, SPM_PROP_SORTED), 0u);
    EXPECT_EQ(spm_set_property(h, SPM_PROP_SORTED), SPM_OK);
    EXPECT_EQ(h->flags, 0u);
    // Codes that cannot be set change nothing.
    for (int code : std::initializer_list<int>{SPM_PROP_TRIANGULAR, SPM_PROP_ROWS, SPM_PROP_NONZEROS, SPM_PROP_VALID, 0}) {
        EXPECT_EQ(spm_set_property(h, code), SPM_INVALID) << code;
        // The flags are checked after each refusal, so a code that is rejected but still leaves a
        // bit behind fails here.
        EXPECT_EQ(h->flags, 0u);
    }
    // The field names the rows creation made: it can be named, not changed.
    EXPECT_EQ(spm_set_property(h, SPM_PROP_REAL), SPM_OK);
    EXPECT_EQ(spm_set_property(h, SPM_PROP_COMPLEX), SPM_INVALID);
    Owned z(spm_create_z(2, 2));
    EXPECT_EQ(spm_set_property(z, SPM_PROP_COMPLEX), SPM_OK);
    EXPECT_EQ(spm_set_property(z, SPM_PROP_REAL), SPM_INVALID);
    EXPECT_EQ(spm_set_property(nullptr, SPM_PROP_SYMMETRIC), SPM_MISSING);
    // Only while new.
    ASSERT_EQ(spm_open(h), SPM_OK);
    // A kind set after opening would come too late, because opening already decides by the kind
    // whether there is a diagonal array and how large it is.
    EXPECT_EQ(spm_set_property(h, SPM_PROP_SYMMETRIC), SPM_WRONG_STATE);
    ASSERT_EQ(spm_finish(h), SPM_OK);
    EXPECT_EQ(spm_set_property(h, SPM_PROP_SYMMETRIC), SPM_WRONG_STATE);
    EXPECT_EQ(kind_of(h), 0u);
}

TEST(SparseHandle, CheckedOpeningOfStructuredKinds) {
    Owned wide(spm_create(3, 4));
    spm_set_property(wide, SPM_PROP_UPPER);
    // A structured kind needs a square matrix. The refusal must leave the handle as it was, still
    // new and without a diagonal, which the next two checks confirm.
    EXPECT_EQ(spm_open(wide), SPM_NOT_CONFORMABLE);
    EXPECT_EQ(wide->state, SPM_STATE_NEW);
    EXPECT_EQ(wide->diag, nullptr);
    // Square: a zeroed diagonal, 4 doubles (8 for complex kinds 1-4, 4 for
    // a complex Hermitian handle); under AddressSanitizer the reads below
    // prove the sizes.
    struct Case {
        bool complex;
        int property;
        uint64_t doubles;
    } cases[] = {{false, SPM_PROP_UPPER, 4}, {true, SPM_PROP_UPPER, 8}, {true, SPM_PROP_HERMITIAN, 4},
                 {false, SPM_PROP_SYMMETRIC, 4}};
    for (const Case &c : cases) {
        // The handles are created with the field of the case, and each must be opened through the
        // call for that field.
        Owned h(c.complex ? spm_create_z(4, 4) : spm_create(4, 4));
        spm_set_property(h, c.property);
        EXPECT_EQ(c.complex ? spm_open_z(h) : spm_open(h), SPM_OK);
        EXPECT_EQ(h->state, SPM_STATE_OPEN);
        EXPECT_EQ(h->diag_len, 4u);
        ASSERT_NE(h->diag, nullptr);
        // The zeros matter because diagonal inserts add to what the array holds.
        for (uint64_t k = 0; k < c.doubles; ++k) EXPECT_EQ(h->diag[k], 0.0);
        // A second opening is refused by the state, even for the complex handles on which the real
        // opening is called here.
        EXPECT_EQ(spm_open(h), SPM_WRONG_STATE);
    }
    // The unchecked opening takes any shape.
    Owned lenient(spm_create(3, 4));
    spm_set_property(lenient, SPM_PROP_UPPER);
    EXPECT_EQ(spm_open_nocheck(lenient), SPM_OK);
    // Skipping the shape check does not skip the allocation: the 3 x 4 handle still gets its
    // diagonal.
    EXPECT_NE(lenient->diag, nullptr);
}

TEST(SparseHandle, ZeroDimensionsHaveAnEmptyRowStore) {
    // The shapes cover no rows, no columns and neither. With 4 x 0 the store still has its four
    // rows, but no column index is valid for them.
    for (auto [rows, cols] : {std::pair<uint64_t, uint64_t>{0, 5}, {4, 0}, {0, 0}}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
        Owned h(spm_create(rows, cols));
        ASSERT_NE(h.h, nullptr);
        ASSERT_NE(h->row_store, nullptr);
        EXPECT_EQ(h->row_store->nrows, rows);
        // Position 0,0 lies outside every one of these shapes, and the refused insert must not
        // stop the handle from finishing.
        EXPECT_EQ(spm_insert_entry(h, 1.0, 0, 0), SPM_OUT_OF_RANGE);
        EXPECT_EQ(spm_finish(h), SPM_OK);
        EXPECT_EQ(exported(h), Entries{});
        Owned t(spm_create(rows, cols));
        // Copying an empty matrix must succeed as well and leave the target in a state that can be
        // finished.
        EXPECT_EQ(spm_copy_into(t, h), SPM_OK);
        EXPECT_EQ(spm_finish(t), SPM_OK);
    }
}

TEST(SparseHandle, SizesWhoseStoreCannotBeCountedGiveNoHandle) {
    // The row pointers of 2^62 rows need 2^65 bytes.
    EXPECT_EQ(spm_create(uint64_t{1} << 62, 1), nullptr);
    // At 8 bytes a pointer these row counts overflow a 64-bit byte count. An unchecked product
    // would wrap: 2^62 x 8 becomes 0, and an allocation of that size could succeed for a store far
    // too small.
    EXPECT_EQ(spm_create_z(UINT64_MAX, 1), nullptr);
    EXPECT_EQ(spm_rows_new(UINT64_MAX / 4, 1), nullptr);
}

TEST(SparseRows, ARowGrowsByOneEntryPerAppend) {
    // The arguments are the dimension and the capacity. With capacity 0 there are no arrays yet,
    // so values is null.
    spvec *v = spvec_new(5, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->values, nullptr);
    // Capacity equals length after each append, so a row built this way has no spare slots.
    // Callers that know the size beforehand can use spvec_reserve.
    for (uint64_t k = 1; k <= 3; ++k) {
        EXPECT_EQ(spvec_push(v, double(k), k), SPM_OK);
        EXPECT_EQ(v->capacity, k);
        EXPECT_EQ(v->length, k);
    }
    // Indices are zero-based, so 5 is just past a dimension of 5. The refused append leaves the
    // length at 3.
    EXPECT_EQ(spvec_push(v, 1.0, 5), SPM_OUT_OF_RANGE);
    EXPECT_EQ(v->length, 3u);
    // The same capacity changes nothing, not even the dimension.
    EXPECT_EQ(spvec_reserve(v, 9, 3), SPM_OK);
    EXPECT_EQ(v->dim, 5u);
    // Reserving less than the length cuts the row: the third entry is dropped, the first two stay,
    // and this time the new dimension is taken.
    EXPECT_EQ(spvec_reserve(v, 7, 2), SPM_OK);
    EXPECT_EQ(v->dim, 7u);
    EXPECT_EQ(v->length, 2u);
    EXPECT_EQ(v->indices[1], 2u);
    // Capacity 0 gives up the arrays but not the row itself, which still has to be freed below.
    EXPECT_EQ(spvec_reserve(v, 7, 0), SPM_OK);
    EXPECT_EQ(v->values, nullptr);
    spvec_free(v);
    EXPECT_EQ(spvec_push(nullptr, 1.0, 0), SPM_MISSING);
    EXPECT_EQ(spvec_reserve(nullptr, 1, 1), SPM_MISSING);

    spm_rows *store = spm_rows_new_z(2, 3);
    // The arguments are real part, imaginary part, row and column. The two pushes after it fail on
    // the row and on the column in turn.
    EXPECT_EQ(spm_rows_push_z(store, 1, 2, 1, 2), SPM_OK);
    EXPECT_EQ(spm_rows_push_z(store, 1, 2, 2, 0), SPM_OUT_OF_RANGE);
    EXPECT_EQ(spm_rows_push_z(store, 1, 2, 0, 3), SPM_OUT_OF_RANGE);
    // Refused pushes are not counted in the total.
    EXPECT_EQ(store->total, 1u);
    EXPECT_EQ(spm_rows_push(nullptr, 1, 0, 0), SPM_MISSING);
    // A store made by the complex constructor is released by the complex free function, since its
    // rows are spvec_z and not spvec.
    spm_rows_free_z(store);
}

// Inserts into a general 3 x 3 matrix, then finishing.
TEST(SparseBuild, FinishingMergesByTheRules) {
    // Row 2 is not listed, but an entry landing there would show in the total, which covers all
    // rows. A zero inserted directly is dropped, yet a sum that cancels to zero is kept and counts
    // as a nonzero.
    struct Case {
        const char *what;
        Entries inserts;
        Entries row0, row1;
        uint64_t nonzeros;
    } cases[] = {
        {"a position given twice holds the sum", {{2, 1, 1}, {3, 1, 1}}, {}, {{5, 1, 1}}, 1},
        {"a cancelled sum stays", {{1, 0, 2}, {-1, 0, 2}, {4, 0, 0}}, {{4, 0, 0}, {0, 0, 2}}, {}, 2},
        {"a cancelled first entry stays", {{1, 0, 0}, {-1, 0, 0}, {5, 0, 1}}, {{0, 0, 0}, {5, 0, 1}}, {}, 2},
        {"zeros store nothing", {{0.0, 0, 0}, {-0.0, 1, 1}}, {}, {}, 0},
        {"NaN is stored", {{NaN, 0, 1}}, {{NaN, 0, 1}}, {}, 1},
        {"rows come out in order", {{1, 0, 2}, {2, 0, 0}, {3, 0, 1}}, {{2, 0, 0}, {3, 0, 1}, {1, 0, 2}}, {}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Owned h(spm_create(3, 3));
        for (const Entry &e : c.inserts) EXPECT_EQ(spm_insert_entry(h, e.re, e.row, e.col), SPM_OK);
        EXPECT_EQ(spm_finish(h), SPM_OK);
        EXPECT_EQ(h->state, SPM_STATE_VALID);
        // The rows are read straight from the store, so the order and the kept zeros are seen as
        // they are held, without going through the export.
        EXPECT_EQ(stored_row(h, 0), c.row0);
        EXPECT_EQ(stored_row(h, 1), c.row1);
        EXPECT_EQ(spm_get_property(h, SPM_PROP_NONZEROS), c.nonzeros);
        // The total has to follow the merge: two inserts at one position raise it to 2, and
        // finishing must bring it down to 1.
        EXPECT_EQ(h->row_store->total, c.nonzeros);
    }
}

TEST(SparseBuild, LongRowsSortByHeapSortAndSumTheirRepeats) {
    // 400 entries in row 0 of a 1 x 50 matrix, indices in a scrambled order
    // with repeats; small integers keep every sum exact.
    Owned h(spm_create(1, 50));
    std::vector<double> expected(50, 0.0);
    for (int k = 0; k < 400; ++k) {
        // 37 and 50 have no common factor, so 50 successive k visit each column once and 400 visit
        // each one 8 times. The order starts 11, 48, 35.
        const uint64_t j = uint64_t((k * 37 + 11) % 50);
        const double v = double(k % 7 + 1);
        expected[j] += v;
        ASSERT_EQ(spm_insert_entry(h, v, 0, j), SPM_OK);
    }
    // Before finishing, repeats are stored separately, one slot per insert.
    EXPECT_EQ(spm_row(h->row_store, 0)->capacity, 400u);
    ASSERT_EQ(spm_finish(h), SPM_OK);
    Entries want;
    // With values from 1 to 7, every sum lies between 8 and 56, so all 50 columns are expected.
    for (uint64_t j = 0; j < 50; ++j)
        if (expected[j] != 0) want.push_back({expected[j], 0, j});
    EXPECT_EQ(stored_row(h, 0), want);
    // Finishing in sorted-rows mode keeps the capacities.
    EXPECT_EQ(spm_row(h->row_store, 0)->capacity, 400u);
}

TEST(SparseBuild, InsertsTakeOnlyBase222AsOneBased) {
    // Any base other than SPM_ONE_BASE is taken as zero-based and is not reported as an error,
    // including the neighbouring value 223.
    for (int base : std::initializer_list<int>{SPM_ZERO_BASE, SPM_ONE_BASE, 0, 223}) {
        SCOPED_TRACE(base);
        Owned h(spm_create(3, 3));
        // Row and column numbers are passed as doubles. One-based, the pair 1, 2 means position
        // 0,1; zero-based it means 1,2.
        const double v = 7, r = 1, c = 2;
        EXPECT_EQ(spm_insert_entries(h, 1, &v, &r, &c, base), SPM_OK);
        ASSERT_EQ(spm_finish(h), SPM_OK);
        EXPECT_EQ(exported(h), (Entries{base == SPM_ONE_BASE ? Entry{7, 0, 1} : Entry{7, 1, 2}}));
    }
    // A row number 0 is out of range one-based, row 0 zero-based.
    Owned h(spm_create(3, 3));
    const double v = 1, zero = 0, one = 1;
    EXPECT_EQ(spm_insert_entries(h, 1, &v, &zero, &one, SPM_ONE_BASE), SPM_OUT_OF_RANGE);
    // The same numbers that were just refused are valid here, and the handle still accepts inserts
    // after a refusal.
    EXPECT_EQ(spm_insert_entries(h, 1, &v, &zero, &one, SPM_ZERO_BASE), SPM_OK);
    // Negative and missing numbers are out of range.
    const double minus = -1;
    // Converting a negative or NaN double to an unsigned integer is undefined in C++, so such
    // numbers have to be refused while they are still doubles.
    EXPECT_EQ(spm_insert_entries(h, 1, &v, &minus, &one, SPM_ZERO_BASE), SPM_OUT_OF_RANGE);
    EXPECT_EQ(spm_insert_entries(h, 1, &v, &NaN, &one, SPM_ZERO_BASE), SPM_OUT_OF_RANGE);
}

TEST(SparseBuild, ListInsertsStopAtTheFirstRefusal) {
    Owned h(spm_create(3, 3));
    // Row 9 of the third entry does not exist in a 3 x 3 matrix. The fourth entry is valid but
    // comes after the refusal, so it must not be inserted.
    const std::vector<double> v = {1, 2, 3, 4}, r = {1, 2, 9, 1}, c = {1, 1, 1, 2};
    EXPECT_EQ(spm_insert_entries(h, 4, v.data(), r.data(), c.data(), SPM_ONE_BASE), SPM_OUT_OF_RANGE);
    ASSERT_EQ(spm_finish(h), SPM_OK);
    // The list is not undone on failure: the two entries before the refusal stay in the matrix.
    EXPECT_EQ(exported(h), (Entries{{1, 0, 0}, {2, 1, 0}}));
    // Each row holds what it received, one entry per append, no more.
    EXPECT_EQ(spm_row(h->row_store, 0)->capacity, 1u);
    EXPECT_EQ(spm_row(h->row_store, 1)->capacity, 1u);

    Owned z(spm_create_z(2, 2));
    // SPM_NEEDS_REAL reports a mismatch of the field in either direction: real values for a
    // complex handle here, complex values for a real handle below.
    EXPECT_EQ(spm_insert_entries(z, 1, v.data(), r.data(), c.data(), SPM_ONE_BASE), SPM_NEEDS_REAL);
    // h is finished as well as real, and the state is reported first; the new real handle below
    // gets the field error instead.
    EXPECT_EQ(spm_insert_entries_z(h, 1, v.data(), r.data(), c.data(), SPM_ONE_BASE), SPM_WRONG_STATE);
    Owned fresh(spm_create(2, 2));
    EXPECT_EQ(spm_insert_entries_z(fresh, 1, v.data(), r.data(), c.data(), SPM_ONE_BASE), SPM_NEEDS_REAL);
    EXPECT_EQ(spm_insert_entries(fresh, 1, nullptr, r.data(), c.data(), SPM_ONE_BASE), SPM_NO_ARRAY);
    EXPECT_EQ(spm_insert_entries(nullptr, 1, v.data(), r.data(), c.data(), SPM_ONE_BASE), SPM_MISSING);
    // A row that had room keeps it.
    Owned roomy(spm_create(2, 2));
    // Room for 5 entries is set aside in row 0, which then receives one. Row 1 has no room and
    // grows to exactly one slot.
    ASSERT_EQ(spvec_reserve(spm_row(roomy->row_store, 0), 2, 5), SPM_OK);
    EXPECT_EQ(spm_insert_entries(roomy, 2, v.data(), r.data(), c.data(), SPM_ONE_BASE), SPM_OK);
    EXPECT_EQ(spm_row(roomy->row_store, 0)->capacity, 5u);
    EXPECT_EQ(spm_row(roomy->row_store, 1)->capacity, 1u);
}

TEST(SparseBuild, StructuredKindsRouteTheirEntries) {
    Owned sym(spm_create(3, 3));
    spm_set_property(sym, SPM_PROP_SYMMETRIC);
    // A symmetric handle keeps the upper triangle, so the entry at 2,1 is stored in row 1 with
    // column 2.
    EXPECT_EQ(spm_insert_entry(sym, 6.0, 2, 1), SPM_OK);
    EXPECT_EQ(spm_insert_entry(sym, 1.0, 1, 1), SPM_OK);
    EXPECT_EQ(spm_insert_entry(sym, 1.0, 1, 1), SPM_OK);
    EXPECT_EQ(stored_row(sym, 1), (Entries{{6, 1, 2}}));
    // Diagonal entries go to the separate array and are summed at once: 1 + 1 = 2. The count is of
    // nonzero positions, so it stays 1 after two inserts.
    EXPECT_EQ(sym->diag[1], 2.0);
    EXPECT_EQ(sym->diag_nonzeros, 1u);
    ASSERT_EQ(spm_finish(sym), SPM_OK);
    EXPECT_EQ(spm_get_property(sym, SPM_PROP_NONZEROS), 3u);  // 2T + D

    Owned upper(spm_create(3, 3));
    spm_set_property(upper, SPM_PROP_UPPER);
    EXPECT_EQ(spm_insert_entry(upper, 1.0, 0, 1), SPM_OK);
    // Triangular kinds do not mirror: an entry in the wrong triangle is refused rather than moved
    // across the diagonal.
    EXPECT_EQ(spm_insert_entry(upper, 1.0, 1, 0), SPM_OUT_OF_RANGE);
    Owned lower(spm_create(3, 3));
    spm_set_property(lower, SPM_PROP_LOWER);
    EXPECT_EQ(spm_insert_entry(lower, 1.0, 0, 1), SPM_OUT_OF_RANGE);
    EXPECT_EQ(spm_insert_entry(lower, 4.0, 2, 0), SPM_OK);
    EXPECT_EQ(stored_row(lower, 0), (Entries{{4, 0, 2}}));  // held transposed
    // A diagonal entry that cancels counts down again.
    EXPECT_EQ(spm_insert_entry(lower, 3.0, 1, 1), SPM_OK);
    EXPECT_EQ(lower->diag_nonzeros, 1u);
    EXPECT_EQ(spm_insert_entry(lower, -3.0, 1, 1), SPM_OK);
    EXPECT_EQ(lower->diag_nonzeros, 0u);

    Owned herm(spm_create_z(3, 3));
    spm_set_property(herm, SPM_PROP_HERMITIAN);
    EXPECT_EQ(spm_insert_entry_z(herm, 2.0, 0.5, 1, 1), SPM_DIAG_NOT_REAL);
    // A NaN imaginary part is not zero either, so it is refused like 0.5.
    EXPECT_EQ(spm_insert_entry_z(herm, 2.0, NaN, 1, 1), SPM_DIAG_NOT_REAL);
    EXPECT_EQ(spm_insert_entry_z(herm, 1.0, 2.0, 2, 0), SPM_OK);
    // The entry 1+2i at 2,0 is held at 0,2, where a Hermitian matrix has the conjugate 1-2i.
    EXPECT_EQ(stored_row(herm, 0), (Entries{{1, 0, 2, -2}}));
    EXPECT_EQ(spm_insert_entry_z(herm, 5.0, 0.0, 2, 2), SPM_OK);
    EXPECT_EQ(herm->diag[2], 5.0);
    Owned csym(spm_create_z(3, 3));
    spm_set_property(csym, SPM_PROP_SYMMETRIC);
    EXPECT_EQ(spm_insert_entry_z(csym, 1.0, 2.0, 2, 0), SPM_OK);
    EXPECT_EQ(stored_row(csym, 0), (Entries{{1, 0, 2, 2}}));  // mirrored without conjugation
    // The one-based flag: indices 0 are out of range.
    Owned one(spm_create(2, 2));
    // The flag is set directly on the handle, and it applies to single inserts, which have no base
    // argument. Row 2, column 1 then means 1,0.
    one->flags |= SPM_FLAG_ONE_BASED;
    EXPECT_EQ(spm_insert_entry(one, 1.0, 0, 1), SPM_OUT_OF_RANGE);
    EXPECT_EQ(spm_insert_entry(one, 1.0, 2, 1), SPM_OK);
    EXPECT_EQ(stored_row(one, 1), (Entries{{1, 1, 0}}));
}

TEST(SparseBuild, NonzeroCountsByKind) {
    // 3 stored off-diagonal entries and 2 nonzero diagonal ones: symmetric
    // 2T + D = 8, triangular T + D = 5.
    for (const auto &[property, count] :
         {std::pair<int, uint64_t>{SPM_PROP_SYMMETRIC, 8}, {SPM_PROP_UPPER, 5}, {SPM_PROP_GENERAL, 5}}) {
        // T is 3, from 0,1, 0,2 and 1,3; D is 2, from 0,0 and 2,2. The general matrix has the same
        // five entries, all of them in its rows.
        Owned h(real_matrix(4, 4, {{1, 0, 1}, {2, 0, 2}, {3, 1, 3}, {4, 0, 0}, {5, 2, 2}}, property));
        EXPECT_EQ(spm_get_property(h, SPM_PROP_NONZEROS), count) << property;
    }
    Owned herm(complex_matrix(3, 3, {{1, 0, 1, 1}, {2, 2, 2}}, SPM_PROP_HERMITIAN));
    // One stored off-diagonal entry counts twice and the diagonal one once: 2 x 1 + 1 = 3.
    EXPECT_EQ(spm_get_property(herm, SPM_PROP_NONZEROS), 3u);
}

TEST(SparseBuild, FinishingStates) {
    Owned z(spm_create_z(2, 2));
    // A complex handle must be open before it can finish, while the real one below may go straight
    // from new to finished.
    EXPECT_EQ(spm_finish_z(z), SPM_WRONG_STATE);
    EXPECT_EQ(spm_finish(z), SPM_WRONG_STATE);
    // The state is forced without an opening, to show that finishing a general complex handle
    // depends on the state alone.
    spm_set_state(z, SPM_STATE_OPEN);
    EXPECT_EQ(spm_finish(z), SPM_OK);
    Owned r(spm_create(2, 2));
    EXPECT_EQ(spm_finish_real(r), SPM_OK);
    EXPECT_EQ(spm_get_property(r, SPM_PROP_VALID), 1u);
    // Finishing happens once: a valid handle refuses another finish as well as further inserts.
    EXPECT_EQ(spm_finish_real(r), SPM_WRONG_STATE);
    EXPECT_EQ(spm_insert_entry(r, 1.0, 0, 0), SPM_WRONG_STATE);
    EXPECT_EQ(spm_finish(nullptr), SPM_MISSING);
}

TEST(SparseBuild, UnsortedRowsKeepOrderAndRepeats) {
    Owned h(spm_create(2, 3));
    // This has to come before the first insert, since properties can be set only while the handle
    // is new.
    spm_set_property(h, SPM_PROP_UNSORTED);
    for (const Entry &e : Entries{{1, 0, 2}, {4, 0, 0}, {3, 0, 2}}) ASSERT_EQ(spm_insert_entry(h, e.re, e.row, e.col), SPM_OK);
    // Row 1 gets room for 4 entries but receives none, so finishing has something to trim.
    ASSERT_EQ(spvec_reserve(spm_row(h->row_store, 1), 3, 4), SPM_OK);
    ASSERT_EQ(spm_finish(h), SPM_OK);
    EXPECT_EQ(stored_row(h, 0), (Entries{{1, 0, 2}, {4, 0, 0}, {3, 0, 2}}));
    // Repeats count separately here: column 2 of row 0 is stored twice and both copies are in the
    // 3.
    EXPECT_EQ(spm_get_property(h, SPM_PROP_NONZEROS), 3u);
    EXPECT_EQ(spm_row(h->row_store, 1)->capacity, 0u);  // trimmed to its length
    EXPECT_EQ(exported(h), (Entries{{1, 0, 2}, {4, 0, 0}, {3, 0, 2}}));
    // Setting writes the first repeat and zeros the others.
    EXPECT_EQ(spm_set_entry(h, SPM_ZERO_BASE, 5.0, 0, 2), SPM_OK);
    // Zeroing the later repeats keeps the sum at the position equal to the value set: 5 + 0 = 5.
    // Leaving the 3 would make it 8.
    EXPECT_EQ(stored_row(h, 0), (Entries{{5, 0, 2}, {4, 0, 0}, {0, 0, 2}}));
    EXPECT_EQ(spm_set_entry(h, SPM_ZERO_BASE, 6.0, 1, 1), SPM_OK);
    EXPECT_EQ(stored_row(h, 1), (Entries{{6, 1, 1}}));
    // Three entries in row 0, the zeroed one included, and the new one in row 1.
    EXPECT_EQ(h->row_store->total, 4u);
    // A dense copy adds the repeats up; it sorts the rows on the way, which
    // changes the storage but not the matrix.
    EXPECT_EQ(dense(h), (std::vector<double>{4, 0, 5, 0, 6, 0}));
    EXPECT_EQ(stored_row(h, 0), (Entries{{4, 0, 0}, {5, 0, 2}}));
    // The two entries for column 2 have merged into one, so the total falls from 4 to 3.
    EXPECT_EQ(h->row_store->total, 3u);
}

TEST(SparseBuild, SettingOneEntryOfASortedMatrix) {
    // Setting an entry to zero removes it, except at the front of the row, where it stays as a
    // stored zero. A zero where nothing is stored adds nothing.
    struct Case {
        const char *what;
        int base;
        double value;
        uint64_t row, col;
        Entries row0;
    } cases[] = {
        {"an entry set to zero goes", SPM_ZERO_BASE, 0.0, 0, 2, {{4, 0, 0}}},
        {"the first entry set to zero stays", SPM_ZERO_BASE, 0.0, 0, 0, {{0, 0, 0}, {1, 0, 2}}},
        {"a new entry goes in order", SPM_ZERO_BASE, 7.0, 0, 1, {{4, 0, 0}, {7, 0, 1}, {1, 0, 2}}},
        {"one-based", SPM_ONE_BASE, 9.0, 1, 3, {{4, 0, 0}, {9, 0, 2}}},
        {"a zero where nothing is", SPM_ZERO_BASE, 0.0, 0, 1, {{4, 0, 0}, {1, 0, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from row 0 = [4 0 1], so the order of the cases does not matter.
        Owned h(real_matrix(2, 3, {{4, 0, 0}, {1, 0, 2}}));
        EXPECT_EQ(spm_set_entry(h, c.base, c.value, c.row, c.col), SPM_OK);
        EXPECT_EQ(stored_row(h, 0), c.row0);
        // Row 1 is empty throughout, so the total of the store must equal the length of row 0
        // after an entry is added, changed or removed.
        EXPECT_EQ(h->row_store->total, c.row0.size());
    }
    Owned h(real_matrix(2, 3, {{4, 0, 0}}));
    EXPECT_EQ(spm_set_entry(h, SPM_ONE_BASE, 1.0, 0, 1), SPM_OUT_OF_RANGE);
    EXPECT_EQ(spm_set_entry(h, SPM_ZERO_BASE, 1.0, 2, 0), SPM_OUT_OF_RANGE);
    // A real matrix has no place for an imaginary part, and setting an entry does not convert it.
    EXPECT_EQ(spm_set_entry_z(h, SPM_ZERO_BASE, 1.0, 1.0, 0, 0), SPM_NEEDS_COMPLEX);
    EXPECT_EQ(spm_set_entry(nullptr, SPM_ZERO_BASE, 1.0, 0, 0), SPM_MISSING);
}

TEST(SparseBuild, SettingEntriesOfStructuredMatrices) {
    Owned open(spm_create(2, 2));
    spm_open(open);
    // Inserts need an unfinished handle, but setting needs a finished one.
    EXPECT_EQ(spm_set_entry(open, SPM_ZERO_BASE, 1.0, 0, 0), SPM_WRONG_STATE);
    Owned sym(real_matrix(2, 2, {{1, 0, 1}}, SPM_PROP_SYMMETRIC));
    // An off-diagonal entry of a symmetric or Hermitian matrix stands for two positions, and
    // setting one of them is refused with a status for the kind.
    EXPECT_EQ(spm_set_entry(sym, SPM_ZERO_BASE, 1.0, 0, 1), SPM_SET_SYMMETRIC);
    Owned herm(complex_matrix(2, 2, {{1, 0, 1, 1}}, SPM_PROP_HERMITIAN));
    EXPECT_EQ(spm_set_entry_z(herm, SPM_ZERO_BASE, 1.0, 0.0, 0, 1), SPM_SET_HERMITIAN);
    // Triangular: the diagonal is replaced, the other triangle refused.
    Owned upper(real_matrix(3, 3, {{1, 0, 1}, {2, 1, 1}}, SPM_PROP_UPPER));
    EXPECT_EQ(spm_set_entry(upper, SPM_ZERO_BASE, 5.0, 1, 1), SPM_OK);
    // Setting replaces where inserting adds: the old 2 becomes 5, not 7. The position was already
    // nonzero, so the count stays 1.
    EXPECT_EQ(upper->diag[1], 5.0);
    EXPECT_EQ(upper->diag_nonzeros, 1u);
    EXPECT_EQ(spm_set_entry(upper, SPM_ZERO_BASE, 0.0, 1, 1), SPM_OK);
    EXPECT_EQ(upper->diag_nonzeros, 0u);
    EXPECT_EQ(spm_set_entry(upper, SPM_ZERO_BASE, 3.0, 2, 0), SPM_OUT_OF_RANGE);
    // A zero below the diagonal is accepted, because that position of an upper matrix is zero
    // already and nothing has to be stored.
    EXPECT_EQ(spm_set_entry(upper, SPM_ZERO_BASE, 0.0, 2, 0), SPM_OK);
    EXPECT_EQ(spm_set_entry(upper, SPM_ZERO_BASE, 3.0, 0, 2), SPM_OK);
    EXPECT_EQ(stored_row(upper, 0), (Entries{{1, 0, 1}, {3, 0, 2}}));
    Owned lower(real_matrix(3, 3, {{1, 2, 0}}, SPM_PROP_LOWER));
    EXPECT_EQ(spm_set_entry(lower, SPM_ZERO_BASE, 8.0, 2, 1), SPM_OK);
    // Setting follows the same transposed storage as inserting: 2,1 of a lower matrix is held in
    // row 1 with column 2.
    EXPECT_EQ(stored_row(lower, 1), (Entries{{8, 1, 2}}));
    EXPECT_EQ(spm_set_entry(lower, SPM_ZERO_BASE, 8.0, 1, 2), SPM_OUT_OF_RANGE);
    Owned cupper(complex_matrix(3, 3, {{1, 0, 1, 1}}, SPM_PROP_UPPER));
    // For a complex triangular matrix the other triangle gives SPM_SET_SYMMETRIC, not the
    // SPM_OUT_OF_RANGE of the real case.
    EXPECT_EQ(spm_set_entry_z(cupper, SPM_ZERO_BASE, 1.0, 1.0, 2, 0), SPM_SET_SYMMETRIC);
    EXPECT_EQ(spm_set_entry_z(cupper, SPM_ZERO_BASE, 2.0, -1.0, 2, 2), SPM_OK);
    EXPECT_EQ(cupper->diag[2], 2.0);
    // A complex diagonal holds its n real parts first and then its n imaginary parts, so with n =
    // 3 the imaginary part of position 2 is at 3 + 2.
    EXPECT_EQ(cupper->diag[3 + 2], -1.0);
}

TEST(SparseBuild, BlockInsertsSizeEachRowOnce) {
    Owned h(spm_create(4, 4));
    const double block[] = {1, 0, 2, 0, 3, 0};  // 2 x 3, to rows 0 and 2 from column 1
    EXPECT_EQ(spm_insert_block(h, block, 2, 3, 1, 1, 2, 1), SPM_NO_ARRAY);  // 1 + 2 x 2 rows > 4
    // After the block's size come the first row and column, then the row and column steps. Step 2
    // sends block row 1 to matrix row 2, so its 3 lands at 2,2.
    EXPECT_EQ(spm_insert_block(h, block, 2, 3, 0, 1, 2, 1), SPM_OK);
    // Room is made for the nonzeros alone: block row 0 is 1 0 2 and needs two slots, not three.
    EXPECT_EQ(spm_row(h->row_store, 0)->capacity, 2u);
    EXPECT_EQ(spm_row(h->row_store, 2)->capacity, 1u);
    ASSERT_EQ(spm_finish(h), SPM_OK);
    EXPECT_EQ(exported(h), (Entries{{1, 0, 1}, {2, 0, 3}, {3, 2, 2}}));
    Owned small(spm_create(2, 2));
    // Two rows fit into the 2 x 2 handle but three columns do not; a block that does not fit gives
    // the same status as a missing array.
    EXPECT_EQ(spm_insert_block(small, block, 2, 3, 0, 0, 1, 1), SPM_NO_ARRAY);
    EXPECT_EQ(spm_insert_block(small, nullptr, 1, 1, 0, 0, 1, 1), SPM_NO_ARRAY);
    EXPECT_EQ(spm_insert_block(h, block, 1, 1, 0, 0, 1, 1), SPM_WRONG_STATE);
    Owned z(spm_create_z(2, 2));
    EXPECT_EQ(spm_insert_block(z, block, 1, 1, 0, 0, 1, 1), SPM_NEEDS_REAL);
    EXPECT_EQ(spm_insert_block_z(small, block, block, 1, 1, 0, 0, 1, 1), SPM_NEEDS_REAL);
    const double re[] = {0, 1, 2, 0}, im[] = {5, 0, 0, 0};
    // An element is dropped only if both parts are zero: 0+5i at 0,0 is kept, while 0+0i at 1,1 is
    // not.
    EXPECT_EQ(spm_insert_block_z(z, re, im, 2, 2, 0, 0, 1, 1), SPM_OK);
    ASSERT_EQ(spm_finish(z), SPM_OK);
    EXPECT_EQ(exported(z), (Entries{{0, 0, 0, 5}, {1, 0, 1}, {2, 1, 0}}));
    // A lower-triangular handle sizes the rows its columns go to.
    Owned lower(spm_create(3, 3));
    spm_set_property(lower, SPM_PROP_LOWER);
    // The 4 and 5 of column 0 go to stored row 0 and the 6 of column 1 to stored row 1. Sizing by
    // the block's own rows would give row 0 no room.
    const double tri[] = {0, 0, 0, 4, 0, 0, 5, 6, 0};
    EXPECT_EQ(spm_insert_block(lower, tri, 3, 3, 0, 0, 1, 1), SPM_OK);
    EXPECT_EQ(spm_row(lower->row_store, 0)->capacity, 2u);
    EXPECT_EQ(spm_row(lower->row_store, 1)->capacity, 1u);
}

TEST(SparseSort, IndexSortMerge) {
    uint64_t list[] = {5, 2, 7}, perm[3], count = 3;
    EXPECT_EQ(index_sort_merge(&count, list, perm), SPM_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::vector<uint64_t>(list, list + 3), (std::vector<uint64_t>{2, 5, 7}));
    // perm[k] is the input position of the k-th sorted value: 2 came from position 1, 5 from 0 and
    // 7 from 2.
    EXPECT_EQ(std::vector<uint64_t>(perm, perm + 3), (std::vector<uint64_t>{1, 0, 2}));
    uint64_t twice[] = {3, 3, 1}, p2[3], n2 = 3;
    index_sort_merge(&n2, twice, p2);
    // The count is both input and output: repeats are merged and it drops to the number of
    // distinct values. Entries past it are not checked.
    EXPECT_EQ(n2, 2u);
    EXPECT_EQ(twice[0], 1u);
    EXPECT_EQ(twice[1], 3u);
    EXPECT_EQ(p2[0], 2u);
    // Either of the two equal 3s may stand for the merged one, so the test does not fix which.
    EXPECT_TRUE(p2[1] == 0 || p2[1] == 1);
    // A long list against std::sort and unique.
    std::vector<uint64_t> many(300), ref;
    // 97 is prime and does not divide 7919, so the 300 values cover all of 0 to 96 with each at
    // least three times, leaving 97 after the merge.
    for (size_t k = 0; k < many.size(); ++k) many[k] = (k * 7919) % 97;
    // The sort overwrites the list, so the input is kept to look up the positions in pm.
    const std::vector<uint64_t> given = many;
    ref = many;
    std::sort(ref.begin(), ref.end());
    ref.erase(std::unique(ref.begin(), ref.end()), ref.end());
    std::vector<uint64_t> pm(many.size());
    uint64_t n = many.size();
    index_sort_merge(&n, many.data(), pm.data());
    ASSERT_EQ(n, ref.size());
    for (uint64_t k = 0; k < n; ++k) {
        EXPECT_EQ(many[k], ref[k]);
        // This holds whichever repeat was chosen, since all repeats of a value are equal.
        EXPECT_EQ(given[pm[k]], many[k]);
    }
}

TEST(SparseScalars, ComplexHelpers) {
    double re, im;
    cplx_add(1, 2, 3, -5, &re, &im);
    EXPECT_EQ(re, 4.0);
    EXPECT_EQ(im, -3.0);
    cplx_mul(1, 2, 3, 4, &re, &im);  // (1+2i)(3+4i) = -5+10i
    EXPECT_EQ(re, -5.0);
    EXPECT_EQ(im, 10.0);
    // The result replaces an operand, so the old real part must still be used for the imaginary
    // part: -5 x 1 + 10 x 0 = -5. Using the new real part -10 would give -10.
    cplx_mul_inplace(0, 1, &re, &im);  // times i: -10-5i
    EXPECT_EQ(re, -10.0);
    EXPECT_EQ(im, -5.0);
    // Adds 1+i to the running value -10-5i in place.
    cplx_acc(1, 1, &re, &im);
    EXPECT_EQ(re, -9.0);
    EXPECT_EQ(im, -4.0);
}

}  // namespace
}  // namespace sparse_lib_test

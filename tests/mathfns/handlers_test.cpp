// The handlers called directly, with records no program file holds: a
// temporary's block computed in place and reused for two-operand results, a
// borrowed block copied and left as it was, sparse arguments, and every
// allocation failing in turn (AddressSanitizer and LeakSanitizer report a
// double free or a leak).
#include <algorithm>
#include <cmath>
#include <functional>

#include "kernel/sparse/sparse.h"
#include "tests/mathfns/mathfns_fixture.h"
#include "tests/support/fail_calls.h"

using namespace mathfns_test;

namespace {

// The words are copied into a block from plat_malloc, so a record built on it owns memory apart
// from the caller's vector, and the same vector can fill many records.
double *block_of(const std::vector<double> &words) {
    auto *b = static_cast<double *>(plat_malloc(words.size() * sizeof(double)));
    std::copy(words.begin(), words.end(), b);
    return b;
}

// Builds a temporary: flags go in as given, with no borrowed state added, and the block is a fresh
// copy. words is the length of the block, not rows times cols: a complex 1 by 2 matrix has 4
// words, two real parts and then two imaginary ones.
matdesc owned(uint32_t flags, int64_t rows, int64_t cols, const std::vector<double> &words) {
    matdesc m{};
    m.flags = flags;
    m.words = words.size();
    m.data = block_of(words);
    m.rows = rows;
    m.cols = cols;
    return m;
}
// The record points straight into the caller's vector, so that vector must outlive the record and
// must not be resized meanwhile. A handler that wrote to or freed this block would damage the
// test's own data, which is what the callers look for.
matdesc borrowed(uint32_t flags, int64_t rows, int64_t cols, std::vector<double> &words) {
    matdesc m{};
    m.flags = flags | STATE_BITS_BORROWED;
    m.words = words.size();
    m.data = words.data();
    m.rows = rows;
    m.cols = cols;
    return m;
}
constexpr uint32_t MAT = TYPE_MATRIX, CMAT = uint32_t{TYPE_MATRIX} | MD_COMPLEX, ARR = TYPE_ARRAY;

// Each block notes a data pointer before the call and compares it afterwards, since the values
// alone cannot tell a reused block from a new one.
TEST(Blocks, TemporariesAreComputedInPlaceAndSharedBlocksCopied) {
    {
        Stack st;
        st.push(owned(MAT, 1, 3, {0.1, 0.2, 0.3}));
        const double *before = st.at(1).data;
        ASSERT_EQ(st.run(intr_sin), 1);
        EXPECT_EQ(st.at(1).data, before) << "a temporary keeps its block";
        EXPECT_TRUE(bits_equal({st.at(1).data, st.at(1).data + 3}, {std::sin(0.1), std::sin(0.2), std::sin(0.3)}));
    }
    {
        std::vector<double> shared = {0.1, 0.2};
        Stack st;
        st.push(borrowed(MAT, 1, 2, shared));
        ASSERT_EQ(st.run(intr_exp), 1);
        // The result must sit in a new block and be marked as a temporary, so that whoever takes
        // it next may reuse or release it; the vector keeps its bits.
        EXPECT_NE(st.at(1).data, shared.data());
        EXPECT_TRUE(bits_equal(shared, {0.1, 0.2}));
        EXPECT_EQ(md_state(st.at(1).flags), STATE_TEMP);
    }
    {
        // Two temporaries of the result's shape: the result takes x's block.
        Stack st;
        st.push(owned(MAT, 2, 2, {1, 2, 3, 4}));
        st.push(owned(MAT, 2, 2, {4, 3, 2, 1}));
        // Either block would fit the 2 by 2 result, so the check on the pointer fixes the
        // preference for the first argument.
        const double *x = st.at(1).data;
        ASSERT_EQ(st.run(intr_atan2), 1);
        EXPECT_EQ(st.at(1).data, x);
    }
    {
        // x shared, y a temporary of the result's shape: y's block.
        std::vector<double> row = {1, 2};
        Stack st;
        // The 1 by 2 row is repeated for both rows of y, so the four results pair 1 with 4, 2 with
        // 3, 1 with 2 and 2 with 1. The row is too small for the result, and is borrowed besides.
        st.push(borrowed(MAT, 1, 2, row));
        st.push(owned(MAT, 2, 2, {4, 3, 2, 1}));
        const double *y = st.at(2).data;
        ASSERT_EQ(st.run(intr_atan2), 1);
        EXPECT_EQ(st.at(1).data, y);
        // The block has moved to the first slot; the second must let go of it, or two records
        // would own the same memory.
        EXPECT_EQ(st.at(2).data, nullptr);
        EXPECT_TRUE(bits_equal({st.at(1).data, st.at(1).data + 4},
                               {std::atan2(1.0, 4.0), std::atan2(2.0, 3.0), std::atan2(1.0, 2.0), std::atan2(2.0, 1.0)}));
    }
}

// Builds a sparse record from triplets of value, row and column, counted from one; the three
// vectors must have equal length. The checks are EXPECT because an ASSERT cannot be used in a
// function that returns a value.
matdesc sparse_of(std::vector<double> values, std::vector<double> rows, std::vector<double> cols, uint64_t r,
                  uint64_t c) {
    sparse_matrix *h = spm_create(r, c);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(spm_insert_entries(h, values.size(), values.data(), rows.data(), cols.data(), SPM_ONE_BASE), 0);
    EXPECT_EQ(spm_finish(h), 0);
    return sparse_value_of(h);
}

TEST(Sparse, AbsAndTheScalarTests) {
    {
        Stack st;
        // The entries are (1,1) = -2, (2,1) = 3 and (2,3) = -0.5. Expanded row by row, their
        // absolute values give 2, 0, 0 and then 3, 0, 0.5, with the empty cells still zero.
        st.push(sparse_of({-2, 3, -0.5}, {1, 2, 2}, {1, 1, 3}, 2, 3));
        ASSERT_EQ(st.run(intr_abs), 1);
        ASSERT_EQ(md_type(st.at(1).flags), uint32_t(TYPE_SPARSE));
        std::vector<double> dense(6);
        ASSERT_EQ(spm_to_dense(sparse_handle(&st.at(1)), SPM_ONE_BASE, nullptr, 2, nullptr, 3, dense.data()), 0);
        EXPECT_TRUE(bits_equal(dense, {2, 0, 0, 3, 0, 0.5}));
    }
    // A 1 by 1 sparse matrix counts as a scalar for these handlers: the result is a plain scalar,
    // and intr_scalerr gets back the 12 that was packed into the error value.
    struct Test {
        stack_handler h;
        double value;
        double want;
    };
    for (const Test &t : std::vector<Test>{{intr_scalmiss, MISSING, 1},
                                           {intr_scalmiss, 4, 0},
                                           {intr_scalerr, bits_to_double(error_value_bits(12)), 12}}) {
        Stack st;
        st.push(sparse_of({t.value}, {1}, {1}, 1, 1));
        ASSERT_EQ(st.run(t.h), 1);
        EXPECT_EQ(md_type(st.at(1).flags), uint32_t(TYPE_SCALAR));
        EXPECT_EQ(st.at(1).scalar, t.want);
    }
    Stack larger;
    // With two rows the answer is 0 although the stored entry is missing: the shape decides before
    // the value does.
    larger.push(sparse_of({MISSING}, {1}, {1}, 2, 1));
    ASSERT_EQ(larger.run(intr_scalmiss), 1);
    EXPECT_EQ(larger.at(1).scalar, 0.0);
    Stack refused;
    refused.push(sparse_of({1}, {1}, {1}, 1, 1));
    // This handler refuses sparse input even at 1 by 1; a failure comes back as the negated error
    // code in place of the stack top.
    EXPECT_EQ(refused.run(intr_scalinfnanmiss), -ERR_TYPE_OR_MISSING_ARGS);
}

struct Sweep {
    const char *name;
    stack_handler h;
    // A function and not a stored list, because a call uses up its owned blocks and every run
    // needs fresh ones.
    std::function<std::vector<matdesc>()> args;
    int32_t top;  // after success
};

// Each handler runs once undisturbed to count its allocations, then once for each of them with
// that one failing.
TEST(Ownership, EveryAllocationMayFail) {
    // In m3 the values -2 and 4 lie outside the real domain of asin, and -2 outside that of ln. An
    // array block starts with its dimension sizes, and the record's rows field holds how many
    // there are: a3 is one size, 3, and three values; cube is 2, 2, 2 and eight values, 11 words.
    std::vector<double> m3 = {0.5, -2, 4}, c2 = {3, -4, 4, 0.5}, a3 = {3, 1, -9, 0.25}, z2 = {3, 5, 0, 0};
    std::vector<double> big(2 + 24, 1.0);
    big[0] = 2;
    big[1] = 12;
    std::vector<double> cube = {2, 2, 2, 1, 2, 3, 4, 5, 6, 7, 8};
    auto sc = scalar_record;
    const std::vector<Sweep> sweeps = {
        {"sin borrowed", intr_sin, [&] { return std::vector<matdesc>{borrowed(MAT, 1, 3, m3)}; }, 1},
        {"abs complex", intr_abs, [&] { return std::vector<matdesc>{borrowed(CMAT, 1, 2, c2)}; }, 1},
        {"real borrowed", intr_real, [&] { return std::vector<matdesc>{borrowed(CMAT, 1, 2, c2)}; }, 1},
        {"imag owned real", intr_imag, [&] { return std::vector<matdesc>{owned(MAT, 1, 3, m3)}; }, 1},
        {"conj borrowed", intr_conj, [&] { return std::vector<matdesc>{borrowed(CMAT, 1, 2, c2)}; }, 1},
        {"asin turning complex", intr_asin, [&] { return std::vector<matdesc>{borrowed(MAT, 1, 3, m3)}; }, 1},
        {"asin scalar", intr_asin, [&] { return std::vector<matdesc>{sc(3)}; }, 1},
        {"sqrt array", intr_sqrt, [&] { return std::vector<matdesc>{owned(ARR, 1, 1, a3)}; }, 1},
        {"ln borrowed", intr_ln, [&] { return std::vector<matdesc>{borrowed(MAT, 1, 3, m3)}; }, 1},
        {"gamma complex", intr_gamma, [&] { return std::vector<matdesc>{owned(CMAT, 1, 2, {1, 2, 0, 0})}; }, 1},
        {"digamma borrowed", intr_digamma, [&] { return std::vector<matdesc>{borrowed(MAT, 1, 3, m3)}; }, 1},
        {"dentozero borrowed", intr_dentozero, [&] { return std::vector<matdesc>{borrowed(MAT, 1, 3, m3)}; }, 1},
        {"scalerr array", intr_scalerr, [&] { return std::vector<matdesc>{owned(ARR, 2, 1, big)}; }, 1},
        {"atan2 scalar and matrix", intr_atan2, [&] { return std::vector<matdesc>{sc(1), borrowed(MAT, 1, 3, m3)}; },
         1},
        {"boxcox complex", intr_boxcox, [&] { return std::vector<matdesc>{owned(CMAT, 1, 2, {1, 2, 0, 0}), sc(2)}; },
         1},
        {"fmod complex", intr_fmod, [&] { return std::vector<matdesc>{borrowed(CMAT, 1, 2, c2), sc(2)}; }, 1},
        {"besselj arrays", intr_besselj,
         [&] { return std::vector<matdesc>{owned(ARR, 3, 1, cube), owned(ARR, 3, 1, cube)}; }, 1},
        {"missrv array", intr_missrv, [&] { return std::vector<matdesc>{owned(ARR, 3, 1, cube), sc(0)}; }, 1},
        {"miss matrix", intr_miss, [&] { return std::vector<matdesc>{borrowed(MAT, 1, 3, m3), sc(4)}; }, 1},
        {"cdfn borrowed", intr_cdfn, [&] { return std::vector<matdesc>{borrowed(MAT, 1, 3, m3)}; }, 1},
        {"cdfni complex", intr_cdfni, [&] { return std::vector<matdesc>{owned(CMAT, 1, 2, {0.1, 0.2, 0, 0})}; }, 1},
        {"erfcinv owned", intr_erfcinv, [&] { return std::vector<matdesc>{owned(MAT, 1, 3, {0.1, 1.5, 2})}; }, 1},
        {"cdftvn columns", intr_cdftvn,
         [&] {
             // Owned and borrowed columns are mixed with scalars, so a failure part way leaves
             // some blocks to release and others to leave alone.
             return std::vector<matdesc>{owned(MAT, 3, 1, m3), borrowed(MAT, 3, 1, m3), owned(MAT, 3, 1, m3),
                                         sc(0.1), owned(MAT, 3, 1, {0, 0.2, 0.1}), sc(0.3)};
         },
         1},
        {"cdftvn one row", intr_interim_cdftvn_v806,
         [&] { return std::vector<matdesc>{sc(0), sc(0), sc(0), sc(0), sc(0), sc(0)}; }, 1},
        {"cdfbvn2e columns", intr_cdfbvn2e,
         [&] {
             // The one entry with two results, hence a top of 2.
             return std::vector<matdesc>{owned(MAT, 3, 1, m3), sc(1), borrowed(MAT, 3, 1, m3), sc(1), sc(0.5)};
         },
         2},
        {"cdftc complex", intr_cdftc, [&] { return std::vector<matdesc>{owned(CMAT, 1, 2, {1, 2, 0, 0}), sc(3)}; }, 1},
        {"cdftci columns", intr_cdftci,
         [&] { return std::vector<matdesc>{owned(MAT, 3, 1, {0.1, 0.5, 0.9}), owned(MAT, 1, 2, {2, 7.5})}; }, 1},
        {"cdfgam borrowed", intr_cdfgam, [&] { return std::vector<matdesc>{borrowed(MAT, 1, 3, m3), sc(2)}; }, 1},
        {"cdfchic complex borrowed", intr_cdfchic,
         [&] { return std::vector<matdesc>{sc(2), borrowed(CMAT, 1, 2, z2)}; }, 1},
        {"lncdfbvn2 scalars", intr_lncdfbvn2, [&] { return std::vector<matdesc>{sc(0), sc(1), sc(0), sc(1), sc(0.5)}; },
         1},
    };
    for (const Sweep &s : sweeps) {
        SCOPED_TRACE(s.name);
        const std::vector<double> m3_before = m3, c2_before = c2, z2_before = z2;
        auto run = [&](int n) {
            Stack st;
            for (const matdesc &m : s.args())
                st.push(m);
            // Set up only after the arguments are built and pushed, so that the allocations in
            // block_of are neither counted nor made to fail. It is destroyed before the stack,
            // whose cleanup then runs undisturbed.
            fail_calls::Failing failing(n);
            return st.run(s.h);
        };
        // Allocations are numbered from 1, so 0 lets them all succeed. The count must be read
        // before the next run; if it is 3, the loop runs with n = 1, 2 and 3.
        ASSERT_EQ(run(0), s.top);
        const int count = fail_calls::calls();
        for (int n = 1; n <= count; ++n) {
            const int32_t r = run(n);
            // Success is accepted too, for a handler that can do without the block it was denied;
            // any other code or top is an error.
            EXPECT_TRUE(r == s.top || r == -ERR_NO_MEMORY) << "allocation " << n << " of " << count << ": " << r;
        }
        // Only these three vectors are ever lent out; a3, big and cube go through owned, which
        // copies them.
        EXPECT_TRUE(bits_equal(m3, m3_before) && bits_equal(c2, c2_before) && bits_equal(z2, z2_before))
            << "a borrowed block changed";
    }
}

}  // namespace

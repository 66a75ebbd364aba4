// Value helpers: unwinding, conversions, conformability and the complex
// tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/platform/platform.h"

namespace {

// Copies the values into a plat_malloc block, because the helpers under test may free or replace a
// descriptor's data, which a vector's own memory would not survive. The caller owns the block and
// releases it with plat_free unless an unwind has done so.
double *block_of(const std::vector<double> &v) {
    auto *b = static_cast<double *>(plat_malloc(v.size() * 8));
    std::memcpy(b, v.data(), v.size() * 8);
    return b;
}

// With no state bits set, the descriptor counts as a temporary that owns its block. For a complex
// value v holds all real parts and then all imaginary parts, so it needs 2 * rows * cols numbers;
// nothing here checks that the length fits the shape.
matdesc temp_matrix(const std::vector<double> &v, int64_t rows, int64_t cols, bool complex = false) {
    matdesc m{};
    m.flags = TYPE_MATRIX | (complex ? uint32_t{MD_COMPLEX} : 0u);
    m.words = v.size();
    m.data = block_of(v);
    m.rows = rows;
    m.cols = cols;
    return m;
}

// Plain negation would turn error 0 into 0, so it must come back as -1. The top of 0 leaves no
// entries to unwind.
TEST(Unwind, RaiseReturnsTheNegatedNumber) {
    matdesc stack[2] = {};
    EXPECT_EQ(raise_runtime_error(stack, 0, 0), -1);
    EXPECT_EQ(raise_runtime_error(stack, 0, 105), -105);
}

// Entry 0 has words 0, so the unwind goes from entry 3 down to entry 1. Entries 1 and 2 hold the
// same pointer: both must end null, yet the block may be released just once.
TEST(Unwind, SharedTemporaryFreedOnceBorrowedLeftAlone) {
    double global_block[1] = {3};
    matdesc stack[4] = {};
    stack[1] = temp_matrix({1, 2}, 1, 2);
    stack[2] = stack[1];  // a temporary and its copy share one block
    // global_block is a local array, so freeing it would be invalid; the borrowed state is what
    // keeps the unwind away from it.
    stack[3].flags = TYPE_MATRIX | STATE_BITS_BORROWED;
    stack[3].data = global_block;
    stack[3].words = 1;
    EXPECT_EQ(raise_runtime_error(stack, 3, 30), -30);
    EXPECT_EQ(stack[1].data, nullptr);
    EXPECT_EQ(stack[2].data, nullptr);
    EXPECT_EQ(stack[3].data, global_block);  // borrowed: not freed
}

TEST(Unwind, StopsAtTheUnwindBottom) {
    matdesc stack[3] = {};
    stack[0].words = 1;  // entries at or below 1 belong to the caller
    stack[1] = temp_matrix({1}, 1, 1);
    stack[2] = temp_matrix({2}, 1, 1);
    unwind_stack(stack, 2);
    EXPECT_NE(stack[1].data, nullptr);
    EXPECT_EQ(stack[2].data, nullptr);
    // The unwind left entry 1 to its caller, which here is the test.
    plat_free(stack[1].data);
}

TEST(Convert, ArrayToMatrix) {
    struct Case {
        std::vector<double> block;  // dims then elements
        int result;
        int64_t rows, cols;
    };
    // The first block is dims 1, 1, 3, 4 and 12 elements, giving 3x4. The second has a leading
    // dimension of 2, which no matrix can hold, hence 543. The third has the single dimension 5
    // and becomes a row, 1x5.
    const Case cases[] = {
        {{1, 1, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 3, 4},
        {{2, 3, 4}, 543, 0, 0},
        {{5, 1, 2, 3, 4, 5}, 0, 1, 5},
    };
    for (const Case &c : cases) {
        matdesc a{};
        a.flags = TYPE_ARRAY;
        a.words = c.block.size();
        a.data = block_of(c.block);
        // rows holds the number of dimensions.
        a.rows = c.block.size() == 3 ? 3 : c.block.size() == 6 ? 1 : 4;
        EXPECT_EQ(array_to_matrix(&a), c.result);
        if (c.result == 0) {
            EXPECT_EQ(md_type(a.flags), TYPE_MATRIX);
            EXPECT_EQ(a.rows, c.rows);
            EXPECT_EQ(a.cols, c.cols);
            // The dimensions must leave the word count: 16 words become 12 in the first case and 6
            // become 5 in the third.
            EXPECT_EQ(a.words, static_cast<uint64_t>(c.rows * c.cols));
        }
        plat_free(a.data);
    }
}

// cols is 4 because it counts the terminating null. The bytes after it, xyzw, are leftovers that
// must become zeros in the result, while the borrowed block itself may not be written.
TEST(Convert, ShortStringFromABorrowedBlock) {
    char shared[8] = {'a', 'b', 'c', 0, 'x', 'y', 'z', 'w'};
    matdesc s{};
    s.flags = TYPE_STRING | STATE_BITS_BORROWED;
    s.words = 1;
    s.data = reinterpret_cast<double *>(shared);
    s.rows = 1;
    s.cols = 4;
    ASSERT_EQ(short_string_to_matrix(&s), 0);
    EXPECT_EQ(std::memcmp(shared, "abc\0xyzw", 8), 0);  // untouched
    EXPECT_EQ(std::memcmp(s.data, "abc\0\0\0\0\0", 8), 0);
    EXPECT_EQ(md_type(s.flags), TYPE_MATRIX);
    plat_free(s.data);
}

// Nine words move by one place within ten. For shift 1 the result must be 0 0 1 2 up to 8; a plain
// forward copy would spread the first 0 over everything. Shift -1 overlaps the other way.
TEST(Convert, CopyWordsOverlapsLikeABufferedCopy) {
    for (int shift : {-1, 1}) {
        std::vector<double> v = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        std::vector<double> expect = v;
        const int from = shift > 0 ? 0 : 1, to = from + shift;
        std::vector<double> tmp(v.begin() + from, v.begin() + from + 9);
        std::copy(tmp.begin(), tmp.end(), expect.begin() + to);
        copy_words(v.data() + to, v.data() + from, 9);
        EXPECT_EQ(v, expect) << shift;
    }
}

struct ConformCase {
    int64_t r1, c1, r2, c2;
    int result;
    int64_t rows, cols, row1, elem1, row2, elem2;
};

// For 3x1 with 1x4 the column stays on its element along a row (step 0) and then moves on by 1,
// while the row walks by 1 and goes back by 4. Two 4x1 operands are walked as one row of 4, so the
// reported shape is 1x4.
TEST(Conform, ShapesAndSteps) {
    // Steps worked by hand from the walk: element step 1 when an operand
    // has several columns; a one-row operand steps back to its row start.
    const ConformCase cases[] = {
        {3, 1, 1, 4, 0, 3, 4, 1, 0, -4, 1},
        {1, 1, 5, 5, 0, 5, 5, 0, 0, 0, 1},
        {4, 1, 4, 1, 0, 1, 4, 0, 1, 0, 1},
        {2, 3, 2, 3, 0, 2, 3, 0, 1, 0, 1},
        {2, 3, 3, 2, 1, 0, 0, 0, 0, 0, 0},
    };
    for (const ConformCase &c : cases) {
        int64_t row1 = 0, elem1 = 0, row2 = 0, elem2 = 0, rows = 0, cols = 0;
        EXPECT_EQ(elementwise_conform(nullptr, nullptr, c.r1, c.c1, c.r2, c.c2, &row1, &elem1, &row2, &elem2, &rows,
                                      &cols),
                  c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(cols, c.cols);
        EXPECT_EQ(row1, c.row1);
        EXPECT_EQ(elem1, c.elem1);
        EXPECT_EQ(row2, c.row2);
        EXPECT_EQ(elem2, c.elem2);
    }
}

TEST(ComplexTolerance, DropZeroImag) {
    exec_state *es = new exec_state{};
    es->complex_tol = 2.23e-16;
    const double missing = bits_to_double(MISSING_BITS);
    struct Case {
        std::vector<double> block;
        double tolerance;
        int result;
    };
    // Each block is two real parts and then two imaginary parts. 1e-17 lies within 2.23e-16 and is
    // dropped, but not at tolerance 0; 1e-3 is too large to drop.
    const Case cases[] = {
        {{1, 2, 1e-17, -1e-17}, 2.23e-16, 1},
        {{1, 2, 1e-17, -1e-17}, 0.0, 0},
        {{1, 2, 0, 1e-3}, 2.23e-16, 0},
        {{1, 2, missing, 0}, 2.23e-16, 1},  // a NaN does not keep it complex
    };
    for (const Case &c : cases) {
        matdesc m = temp_matrix(c.block, 1, 2, true);
        const double old = set_complex_tolerance(es, c.tolerance);
        EXPECT_EQ(drop_zero_imag(es, &m), c.result);
        set_complex_tolerance(es, old);
        EXPECT_EQ((m.flags & MD_COMPLEX) == 0, c.result == 1);
        // Dropping the imaginary half takes words from 4 to 2.
        EXPECT_EQ(m.words, c.result == 1 ? 2u : 4u);
        plat_free(m.data);
    }
    // A borrowed value gets its own block and becomes a temporary.
    double shared[2] = {7, 0};
    matdesc b{};
    b.flags = uint32_t{TYPE_MATRIX} | uint32_t{MD_COMPLEX} | STATE_BITS_BORROWED;
    b.words = 2;
    b.data = shared;
    b.rows = b.cols = 1;
    EXPECT_EQ(drop_zero_imag(es, &b), 1);
    EXPECT_NE(b.data, shared);
    EXPECT_EQ(md_state(b.flags), STATE_TEMP);
    EXPECT_EQ(b.data[0], 7.0);
    plat_free(b.data);
    delete es;
}

// The real block {1, 2} must become {1, 2, 0, 0}: the real parts keep their places and the zeros
// follow them.
TEST(ComplexTolerance, MakeComplexWidensWithZeros) {
    matdesc m = temp_matrix({1, 2}, 1, 2);
    ASSERT_EQ(value_make_complex(&m), 0);
    EXPECT_EQ(m.words, 4u);
    EXPECT_TRUE(m.flags & MD_COMPLEX);
    EXPECT_EQ(m.data[1], 2.0);
    EXPECT_EQ(m.data[3], 0.0);
    plat_free(m.data);
}

}  // namespace

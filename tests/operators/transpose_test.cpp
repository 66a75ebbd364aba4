// The two transposes on real and complex matrices, string arrays, strings
// and scalars.
#include "tests/operators/ops_fixture.h"

using namespace ops_test;

namespace {

// rows and cols give the shape after the transpose. For a complex value, want lists all real parts
// and then all imaginary parts, each block transposed by itself.
struct transpose_row {
    const char *name;
    stack_handler op;
    matdesc v;
    int64_t rows, cols;
    std::vector<double> want;  // transposed by hand
};

TEST(Transpose, Matrices) {
    // Elements are stored row by row, so {1, 2, 3 / 4, 5, 6} becomes {1, 4 / 2, 5 / 3, 6}. In the
    // conjugated 2x2 case the imaginary block {5, 6, 7, 0} is first reordered to {5, 7, 6, 0} and
    // then negated, except for the zero.
    const std::vector<transpose_row> rows = {
        {"2x3 real", op_transpose, matrix(2, 3, {1, 2, 3, 4, 5, 6}), 3, 2, {1, 4, 2, 5, 3, 6}},
        {"row to column", op_dot_transpose, matrix(1, 4, {1, 2, 3, 4}), 4, 1, {1, 2, 3, 4}},
        // [1+5i 2+6i; 3+7i 4-0i]: conjugate transpose; a zero imaginary part stays a zero of its sign
        {"complex, conjugated", op_transpose, matrix(2, 2, {1, 2, 3, 4}, {5, 6, 7, 0}), 2, 2,
         {1, 3, 2, 4, -5, -7, -6, 0}},
        {"complex, not conjugated", op_dot_transpose, matrix(2, 2, {1, 2, 3, 4}, {5, 6, 7, 0}), 2, 2,
         {1, 3, 2, 4, 5, 7, 6, 0}},
        {"complex row, conjugated", op_transpose, matrix(1, 3, {1, 2, 3}, {1, 0, -2}), 3, 1, {1, 2, 3, -1, 0, 2}},
    };
    for (const auto &c : rows) {
        stack_env env;
        env.push(c.v);
        // Taken before the run, because the handler replaces the value in the same stack place.
        const double *old = env.at(1).data;
        ASSERT_EQ(env.run(c.op), 1) << c.name;
        EXPECT_EQ(env.at(1).rows, c.rows) << c.name;
        EXPECT_EQ(env.at(1).cols, c.cols) << c.name;
        expect_bits(elements(env.at(1)), c.want, c.name);
        // The elements of a row and of the column made from it are in the same order, so swapping
        // rows and cols is enough and no new block is needed. The conjugated complex row keeps its
        // block too.
        if (c.v.rows == 1) {
            EXPECT_EQ(env.at(1).data, old) << c.name << ": a row keeps its block";
        }
    }
}

// Two runs must restore both the order (2x3, 3x2, 2x3) and, for op_transpose, the signs of the
// imaginary parts, which are negated twice.
TEST(Transpose, TwiceGivesBackTheMatrix) {
    // Six real parts, then the six imaginary parts.
    std::vector<double> var = {1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6};
    for (stack_handler op : {op_transpose, op_dot_transpose}) {
        stack_env env;
        env.push(borrowed(var, 2, 3, true));
        ASSERT_EQ(env.run(op), 1);
        ASSERT_EQ(env.run(op), 1);
        EXPECT_EQ(env.at(1).rows, 2);
        expect_bits(elements(env.at(1)), var, "twice");
    }
    EXPECT_EQ(var[6], -1.0);  // the borrowed block was not touched
}

// A string array of texts a, bcd / ef, g in one block: entries then pool.
matdesc string_array_2x2() {
    const char *texts[] = {"a", "bcd", "ef", "g"};
    std::vector<char> pool;
    std::vector<sa_entry> entries;
    for (const char *t : texts) {
        // The offset is the pool's size before the text is appended, so this must come before the
        // insert. The offsets become 0, 2, 6 and 9, and the lengths, with their NUL, 2, 4, 3 and
        // 2.
        entries.push_back({pool.size(), std::strlen(t) + 1});
        pool.insert(pool.end(), t, t + std::strlen(t) + 1);
    }
    // Two words per entry, and the pool rounded up to whole words: 4 * 2 + (11 + 7) / 8 = 10.
    const size_t words = entries.size() * 2 + (pool.size() + 7) / 8;
    // Zeroed memory, so the 5 bytes between the pool's 11 and the end of its second word are NUL.
    auto *b = static_cast<double *>(plat_calloc(words, 8));
    std::memcpy(b, entries.data(), entries.size() * sizeof(sa_entry));
    std::memcpy(b + entries.size() * 2, pool.data(), pool.size());
    matdesc m{};
    m.flags = TYPE_STRING_ARRAY;
    m.words = words;
    m.data = b;
    m.rows = m.cols = 2;
    return m;
}

// k counts the entries row by row. The pool starts behind two words per entry, and the stored
// length includes the NUL, which is dropped here.
std::string text_at(const matdesc &m, int k) {
    const auto *e = reinterpret_cast<const sa_entry *>(m.data);
    const char *pool = reinterpret_cast<const char *>(m.data + m.rows * m.cols * 2);
    return std::string(pool + e[k].offset, e[k].length - 1);
}

// In a 2x2 array only entries 1 and 2 change places, so "bcd" and "ef" swap while "a" and "g"
// stay.
TEST(Transpose, StringArrays) {
    stack_env env;
    env.push(string_array_2x2());
    ASSERT_EQ(env.run(op_transpose), 1);
    const matdesc &r = env.at(1);
    EXPECT_EQ(text_at(r, 0), "a");
    EXPECT_EQ(text_at(r, 1), "ef");
    EXPECT_EQ(text_at(r, 2), "bcd");
    EXPECT_EQ(text_at(r, 3), "g");
    // The pool follows the new entry order: offsets 0, 2, 5, 9.
    const auto *e = reinterpret_cast<const sa_entry *>(r.data);
    // Each offset is the sum of the lengths before it: "a" takes 2 bytes, "ef" 3 and "bcd" 4. Had
    // only the entries been swapped, entry 1 would still have the offset 6.
    EXPECT_EQ(e[1].offset, 2u);
    EXPECT_EQ(e[2].offset, 5u);
    EXPECT_EQ(e[3].offset, 9u);

    // An entry pointing past the pool is refused and the value unchanged.
    stack_env bad;
    matdesc sa = string_array_2x2();
    // The pool has 16 bytes, so 1000 lies far outside it.
    reinterpret_cast<sa_entry *>(sa.data)[3].offset = 1000;
    bad.push(sa);
    // run() gives the negated error number on failure, where a success gives 1 for the one value
    // on the stack.
    EXPECT_EQ(bad.run(op_dot_transpose), -165);
}

TEST(Transpose, PassThroughAndErrors) {
    stack_env env;
    env.push(string("abc"));
    ASSERT_EQ(env.run(op_transpose), 1);
    EXPECT_EQ(env.at(1).rows, 1);
    // A string is one value and not a row of characters: it stays 1x4, the NUL included.
    EXPECT_EQ(env.at(1).cols, 4);
    stack_env e2;
    e2.push(scalar(-0.0));
    ASSERT_EQ(e2.run(op_dot_transpose), 1);
    // -0.0 == 0.0 is true, so only a comparison of bits shows that the sign was kept.
    EXPECT_TRUE(same_bits(e2.at(1).scalar, -0.0));

    static double placeholder = 0;
    struct row {
        const char *name;
        matdesc v;
        int32_t error;
    };
    matdesc sparse_empty{};
    // Marked as borrowed because its data points to a static variable, which must not be freed as
    // a block of the stack.
    sparse_empty.flags = uint32_t(TYPE_SPARSE) | MD_EMPTY | STATE_BITS_BORROWED;
    sparse_empty.data = &placeholder;
    matdesc target = scalar(1);
    // Replaces the scalar's flags, so that the value looks like a matrix that is the target of an
    // assignment. It gives the same error as an empty stack.
    target.flags = uint32_t(TYPE_MATRIX) | MD_TARGET_REF;
    for (auto c : {row{"array", array({2}, {1, 2}), -165}, row{"empty sparse", sparse_empty, -152},
                   row{"assignment target", target, -105}}) {
        stack_env e;
        e.push(c.v);
        EXPECT_EQ(e.run(op_transpose), c.error) << c.name;
    }
    // Nothing is pushed, so the handler finds no operand.
    stack_env none;
    EXPECT_EQ(none.run(op_transpose), -105);
}

}  // namespace

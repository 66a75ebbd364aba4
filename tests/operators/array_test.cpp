// The array path of the element-wise frame: one-element operands, equal and
// expanded shapes, mismatches, and the in-place cases.
#include <functional>

#include "tests/operators/ops_fixture.h"

using namespace ops_test;

namespace {

std::vector<double> iota(int n, double scale) {
    std::vector<double> v;
    for (int k = 1; k <= n; ++k)
        v.push_back(k * scale);
    return v;
}

// Expected elements of a P x rows x cols result, from a formula over the
// result position (plane, row, column).
std::vector<double> table(int planes, int rows, int cols, const std::function<double(int, int, int)> &f) {
    std::vector<double> v;
    for (int p = 0; p < planes; ++p)
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                v.push_back(f(p, i, j));
    return v;
}

struct array_row {
    const char *name;
    matdesc l, r;
    int32_t error;
    std::vector<double> dims;  // of the result
    std::vector<double> want;
};

TEST(ArrayPath, ShapesOfAddition) {
    const auto L = iota(24, 1), R = iota(24, 100);  // 2x3x4 each
    auto at = [](const std::vector<double> &v, int p, int i, int j, int rows, int cols) {
        return v[size_t((p * rows + i) * cols + j)];
    };
    const std::vector<array_row> rows = {
        {"equal shapes", array({2, 3, 4}, L), array({2, 3, 4}, R), 0, {2, 3, 4},
         table(2, 3, 4, [&](int p, int i, int j) { return at(L, p, i, j, 3, 4) + at(R, p, i, j, 3, 4); })},
        {"row per plane", array({2, 3, 4}, L), array({2, 1, 4}, iota(8, 100)), 0, {2, 3, 4},
         table(2, 3, 4, [&](int p, int i, int j) { return at(L, p, i, j, 3, 4) + 100.0 * (p * 4 + j + 1); })},
        {"column per plane", array({2, 3, 4}, L), array({2, 3, 1}, iota(6, 100)), 0, {2, 3, 4},
         table(2, 3, 4, [&](int p, int i, int j) { return at(L, p, i, j, 3, 4) + 100.0 * (p * 3 + i + 1); })},
        {"one number per plane", array({2, 3, 4}, L), array({2, 1, 1}, {100, 200}), 0, {2, 3, 4},
         table(2, 3, 4, [&](int p, int i, int j) { return at(L, p, i, j, 3, 4) + 100.0 * (p + 1); })},
        {"one number per plane, left", array({2, 1, 1}, {100, 200}), array({2, 3, 4}, L), 0, {2, 3, 4},
         table(2, 3, 4, [&](int p, int i, int j) { return at(L, p, i, j, 3, 4) + 100.0 * (p + 1); })},
        {"3 dimensions with 2", array({2, 3, 4}, L), matrix(3, 4, iota(12, 1)), 520, {}, {}},
        {"3 dimensions with 1", array({2, 3, 4}, L), array({4}, iota(4, 1)), 520, {}, {}},
        {"last size differs", array({2, 3, 4}, L), array({2, 3, 5}, iota(30, 1)), 520, {}, {}},
        {"leading size differs", array({2, 3, 4}, L), array({3, 3, 4}, iota(36, 1)), 520, {}, {}},
        {"planes that do not fit", array({2, 3, 4}, L), array({2, 2, 2}, iota(8, 1)), 520, {}, {}},
        {"1-d of equal length", array({3}, {1, 2, 3}), array({3}, {10, 20, 30}), 0, {3}, {11, 22, 33}},
        {"1-d with one element", array({3}, {1, 2, 3}), array({1}, {10}), 0, {3}, {11, 12, 13}},
        {"1-d of 3 and 4", array({3}, {1, 2, 3}), array({4}, iota(4, 1)), 520, {}, {}},
        {"row matrix + 1-d", matrix(1, 4, {1, 2, 3, 4}), array({4}, iota(4, 10)), 0, {4}, {11, 22, 33, 44}},
        {"matrix + 1-d along rows", matrix(3, 4, iota(12, 1)), array({4}, iota(4, 100)), 0, {3, 4},
         table(1, 3, 4, [](int, int i, int j) { return (i * 4 + j + 1) + 100.0 * (j + 1); })},
        {"column + 1-d", matrix(3, 1, {1, 2, 3}), array({4}, iota(4, 10)), 0, {3, 4},
         table(1, 3, 4, [](int, int i, int j) { return (i + 1) + 10.0 * (j + 1); })},
        {"1-d + column", array({4}, iota(4, 10)), matrix(3, 1, {1, 2, 3}), 0, {3, 4},
         table(1, 3, 4, [](int, int i, int j) { return (i + 1) + 10.0 * (j + 1); })},
        {"1-d + matrix of its width", array({4}, iota(4, 100)), matrix(3, 4, iota(12, 1)), 0, {3, 4},
         table(1, 3, 4, [](int, int i, int j) { return (i * 4 + j + 1) + 100.0 * (j + 1); })},
        {"1-d + matrix of another width", array({3}, {1, 2, 3}), matrix(3, 4, iota(12, 1)), 520, {}, {}},
        {"5 + 1x1 2-d array", scalar(5), array({1, 1}, {7}), 0, {1, 1}, {12}},
        {"1x1 matrix + 2-d array", matrix(1, 1, {5}), array({2, 2}, {1, 2, 3, 4}), 0, {2, 2}, {6, 7, 8, 9}},
        {"array + 1x1 matrix", array({2, 2}, {1, 2, 3, 4}), matrix(1, 1, {5}), 0, {2, 2}, {6, 7, 8, 9}},
    };
    for (auto c : rows) {
        const matdesc l0 = c.l, r0 = c.r;
        const int32_t err = op_add(&c.l, &c.r, nullptr);
        EXPECT_EQ(err, c.error) << c.name;
        if (err == 0) {
            EXPECT_EQ(md_type(c.l.flags), TYPE_ARRAY) << c.name;
            ASSERT_EQ(c.l.rows, int64_t(c.dims.size())) << c.name;
            expect_bits(std::vector<double>(c.l.data, c.l.data + c.l.rows), c.dims, c.name);
            expect_bits(elements(c.l), c.want, c.name);
        } else {
            EXPECT_EQ(std::memcmp(&c.l, &l0, sizeof c.l), 0) << c.name;
            EXPECT_EQ(std::memcmp(&c.r, &r0, sizeof c.r), 0) << c.name;
            release(c.r);
        }
        release(c.l);
    }
}

TEST(ArrayPath, OneElementResults) {
    // 5 + a one-element real array of one dimension: a scalar in the record.
    matdesc l = scalar(5), r = array({1}, {7});
    ASSERT_EQ(op_add(&l, &r, nullptr), 0);
    EXPECT_EQ(l.flags, FLAGS_STACK_SCALAR);
    EXPECT_EQ(l.scalar, 12.0);
    // ./ as well, from either side: 6 ./ 3 = 2.
    l = array({1}, {6});
    matdesc three = matrix(1, 1, {3});
    ASSERT_EQ(op_elem_div(&l, &three, nullptr), 0);
    EXPECT_EQ(l.flags, FLAGS_STACK_SCALAR);
    EXPECT_EQ(l.scalar, 2.0);
    // 5 + a one-element complex array stays a complex array.
    l = scalar(5);
    r = array({1}, {7}, {2});
    ASSERT_EQ(op_add(&l, &r, nullptr), 0);
    EXPECT_EQ(l.flags, uint32_t(TYPE_ARRAY) | MD_COMPLEX);
    expect_bits(elements(l), {12, 2}, "5 + (7+2i)");
    release(l);
}

TEST(ArrayPath, ComplexOffsetsCoverTheWholeBlock) {
    // A 2x1x2 complex array + a real 2x2x2 array: row per plane expanded; the
    // imaginary parts lie four (left) and eight (result) elements on.
    matdesc l = array({2, 1, 2}, {1, 2, 3, 4}, {10, 20, 30, 40}), r = array({2, 2, 2}, iota(8, 100));
    ASSERT_EQ(op_sub(&l, &r, nullptr), 0);
    ASSERT_TRUE(l.flags & MD_COMPLEX);
    expect_bits(elements(l),
                {1 - 100, 2 - 200, 1 - 300, 2 - 400, 3 - 500, 4 - 600, 3 - 700, 4 - 800,  // real parts
                 10, 20, 10, 20, 30, 40, 30, 40},  // the left's imaginary parts, copied
                "complex array - real array");
    release(l);
}

TEST(ArrayPath, InPlaceAndNewBlocks) {
    // A temporary array minus a scalar changes its own block.
    matdesc l = array({2, 2}, {1, 2, 3, 4}), r = scalar(1);
    double *block = l.data;
    ASSERT_EQ(op_sub(&l, &r, nullptr), 0);
    EXPECT_EQ(l.data, block);
    expect_bits(elements(l), {0, 1, 2, 3}, "array - 1");
    release(l);
    // A scalar minus a temporary array: the left takes the array's block.
    l = scalar(10);
    r = array({3}, {1, 2, 3});
    block = r.data;
    ASSERT_EQ(op_sub(&l, &r, nullptr), 0);
    EXPECT_EQ(l.data, block);
    EXPECT_EQ(l.flags, uint32_t(TYPE_ARRAY));
    expect_bits(elements(l), {9, 8, 7}, "10 - array");
    release(l);
    // A borrowed array is never written: the result has a block of its own.
    std::vector<double> var = {2, 2, 1, 2, 3, 4};
    matdesc b{};
    b.flags = uint32_t(TYPE_ARRAY) | STATE_BITS_BORROWED;
    b.data = var.data();
    b.words = var.size();
    b.rows = 2;
    r = scalar(1);
    ASSERT_EQ(op_add(&b, &r, nullptr), 0);
    EXPECT_NE(b.data, var.data());
    EXPECT_EQ(var, (std::vector<double>{2, 2, 1, 2, 3, 4}));
    expect_bits(std::vector<double>(b.data, b.data + b.words), {2, 2, 2, 3, 4, 5}, "sizes copied");
    release(b);
}

TEST(ArrayPath, KindsItRefuses) {
    static double placeholder = 0;
    matdesc sparse{};
    sparse.flags = uint32_t(TYPE_SPARSE) | STATE_BITS_BORROWED;
    sparse.data = &placeholder;
    for (bool sparse_right : {true, false}) {
        matdesc a = array({2}, {1, 2});
        matdesc s = sparse_right ? sparse : string("x");
        EXPECT_EQ(op_elem_mul(&a, &s, nullptr), 71);
        release(a);
        release(s);
    }
    // A malformed array record (sizes beyond its block) is refused too.
    matdesc bad = array({2, 3}, {1, 2});
    matdesc one = scalar(1);
    EXPECT_EQ(op_add(&bad, &one, nullptr), 71);
    release(bad);
    // A string on the left of "+" takes part as one element.
    matdesc s = string("ab");
    matdesc a = array({2}, {0, 0});
    double ab;
    const char bytes[8] = {'a', 'b', 0, 0, 0, 0, 0, 0};
    std::memcpy(&ab, bytes, 8);
    ASSERT_EQ(op_add(&s, &a, nullptr), 0);
    expect_bits(elements(s), {ab + 0.0, ab + 0.0}, "string + array");
    release(s);
}

TEST(ArrayPath, MaxvOnArrays) {
    // maxv(complex array, scalar) goes into a new block even for a temporary.
    stack_env env;
    env.push(array({2}, {3, 0}, {4, 1}));
    double *block = env.at(1).data;
    env.push(scalar(-5));
    ASSERT_EQ(env.run(intr_maxv), 1);
    EXPECT_NE(env.at(1).data, block);
    // |3+4i| = 5 = |-5| gives the right; |0+1i| < 5 gives the right too.
    expect_bits(elements(env.at(1)), {-5, -5, 0, 0}, "maxv(array, -5)");
    // Real: each plane's row against the other array's.
    stack_env env2;
    env2.push(array({2, 1, 2}, {1, 9, MISSING, 2}));
    env2.push(array({2, 2, 2}, {5, 5, 0, 0, 5, 5, 3, MISSING}));
    ASSERT_EQ(env2.run(intr_minv), 1);
    expect_bits(elements(env2.at(1)), {1, 5, 0, 0, 5, 2, 3, 2}, "minv of arrays");
}

}  // namespace

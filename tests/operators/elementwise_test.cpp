// The element-wise frame on dense operands: shape cases and their errors,
// the element rules of +, -, .*, ./, maxv and minv, strings, empty operands
// and who owns which block afterwards.
#include "tests/operators/ops_fixture.h"

using namespace ops_test;

namespace {

using binop = int32_t (*)(matdesc *, matdesc *, workspace_state *);

// A non-zero error marks a pair that must be refused; the expected size and values of such a row
// are left at zero and empty and are not compared.
struct shape_row {
    const char *name;
    int64_t lr, lc;
    std::vector<double> l;
    int64_t rr, rc;
    std::vector<double> r;
    int32_t error;
    int64_t rows, cols;
    std::vector<double> want;  // sums, worked by hand
};

// Two rows, or two columns, of different lengths give error 520, while a mismatch that involves a
// full matrix gives 36. A row with a column always fits, because each column element is paired
// with the whole row: [1 2 3] + [10; 20] gives 11 12 13 for the first row and 21 22 23 for the
// second.
TEST(ElementwiseShapes, CasesAndConformability) {
    // Values are listed row by row. In "column with matrix" the column {1, 2} adds 1 to the first
    // three elements and 2 to the last three, so a mix-up of row and column stepping shows in the
    // numbers.
    const std::vector<shape_row> rows = {
        {"scalar left", 1, 1, {10}, 2, 2, {1, 2, 3, 4}, 0, 2, 2, {11, 12, 13, 14}},
        {"scalar right", 2, 2, {1, 2, 3, 4}, 1, 1, {10}, 0, 2, 2, {11, 12, 13, 14}},
        {"row with column", 1, 3, {1, 2, 3}, 2, 1, {10, 20}, 0, 2, 3, {11, 12, 13, 21, 22, 23}},
        {"column with row", 2, 1, {10, 20}, 1, 3, {1, 2, 3}, 0, 2, 3, {11, 12, 13, 21, 22, 23}},
        {"row with column, equal lengths", 1, 2, {1, 2}, 2, 1, {10, 20}, 0, 2, 2, {11, 12, 21, 22}},
        {"row with matrix", 1, 3, {1, 2, 3}, 2, 3, {10, 20, 30, 40, 50, 60}, 0, 2, 3, {11, 22, 33, 41, 52, 63}},
        {"column with matrix", 2, 1, {1, 2}, 2, 3, {10, 20, 30, 40, 50, 60}, 0, 2, 3, {11, 21, 31, 42, 52, 62}},
        {"matrix with row", 2, 3, {10, 20, 30, 40, 50, 60}, 1, 3, {1, 2, 3}, 0, 2, 3, {11, 22, 33, 41, 52, 63}},
        {"matrix with column", 2, 3, {10, 20, 30, 40, 50, 60}, 2, 1, {1, 2}, 0, 2, 3, {11, 21, 31, 42, 52, 62}},
        {"equal matrices", 2, 2, {1, 2, 3, 4}, 2, 2, {10, 20, 30, 40}, 0, 2, 2, {11, 22, 33, 44}},
        {"equal rows", 1, 5, {1, 2, 3, 4, 5}, 1, 5, {10, 20, 30, 40, 50}, 0, 1, 5, {11, 22, 33, 44, 55}},
        {"rows of 3 and 4", 1, 3, {1, 2, 3}, 1, 4, {1, 2, 3, 4}, 520, 0, 0, {}},
        {"columns of 3 and 4", 3, 1, {1, 2, 3}, 4, 1, {1, 2, 3, 4}, 520, 0, 0, {}},
        {"matrix with short row", 2, 3, {1, 2, 3, 4, 5, 6}, 1, 2, {1, 2}, 36, 0, 0, {}},
        {"matrix with long column", 2, 3, {1, 2, 3, 4, 5, 6}, 3, 1, {1, 2, 3}, 36, 0, 0, {}},
        {"row with unfit matrix", 1, 3, {1, 2, 3}, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8}, 36, 0, 0, {}},
        {"matrices 3x3 and 3x4", 3, 3, std::vector<double>(9, 1), 3, 4, std::vector<double>(12, 1), 36, 0, 0, {}},
    };
    for (const auto &c : rows) {
        // A 1x1 left operand is held in the record itself, while a 1x1 right operand is built as a
        // matrix with its own block, so "scalar left" and "scalar right" also cover the two ways
        // of holding one element.
        matdesc l = c.lr * c.lc == 1 ? scalar(c.l[0]) : matrix(c.lr, c.lc, c.l);
        matdesc r = matrix(c.rr, c.rc, c.r);
        // These copy the records only, including the data pointers, and serve as the picture from
        // before the call. They must not be released, since the blocks belong to l and r.
        const matdesc l0 = l, r0 = r;
        const int32_t err = op_add(&l, &r, nullptr);
        EXPECT_EQ(err, c.error) << c.name;
        // The result replaces the left record. After success only l is released here, because the
        // operator has already dealt with the right operand's block.
        if (err == 0) {
            EXPECT_EQ(md_type(l.flags), TYPE_MATRIX) << c.name;
            EXPECT_EQ(l.rows, c.rows) << c.name;
            EXPECT_EQ(l.cols, c.cols) << c.name;
            EXPECT_EQ(l.words, uint64_t(c.rows * c.cols)) << c.name;
            expect_bits(elements(l), c.want, c.name);
        } else {
            // A refused call must leave both records byte for byte as they were. The caller
            // therefore still owns both blocks and has to release r as well as l.
            EXPECT_EQ(std::memcmp(&l, &l0, sizeof l), 0) << c.name;
            EXPECT_EQ(std::memcmp(&r, &r0, sizeof r), 0) << c.name;
            release(r);
        }
        release(l);
    }
}

// The result's kind depends on how the operands are held, not only on their size: two record
// scalars give a record scalar, but one 1x1 matrix among them turns the result into a matrix.
TEST(ElementwiseShapes, ScalarsStayInTheRecord) {
    matdesc l = scalar(2), r = scalar(3);
    ASSERT_EQ(op_add(&l, &r, nullptr), 0);
    EXPECT_EQ(l.flags, FLAGS_STACK_SCALAR);
    EXPECT_EQ(l.scalar, 5.0);
    // 2 + a 1x1 matrix is a 1x1 matrix with flags exactly 6.
    matdesc one = matrix(1, 1, {4});
    // The record can be overwritten without a release because a scalar holds its value in the
    // record and owns no block.
    l = scalar(2);
    ASSERT_EQ(op_add(&l, &one, nullptr), 0);
    // Comparing the whole word, instead of the type alone, also catches a state, complex or empty
    // bit left over from an operand.
    EXPECT_EQ(l.flags, uint32_t(TYPE_MATRIX));
    EXPECT_EQ(l.rows * l.cols, 1);
    EXPECT_EQ(l.data[0], 6.0);
    release(l);
}

// One row per operand pair, run through every operator; the expected values
// are C's IEEE arithmetic on the same inputs, except where a NaN payload is
// fixed (one NaN operand: its bits pass through).
TEST(ElementwiseRules, RealElements) {
    const double inf = INFINITY;
    struct pair {
        double a, c;
    };
    // The pairs aim at the edges of IEEE arithmetic: signed zeros, division by both zeros (1/0 is
    // +Inf, 1/-0 is -Inf), NaNs made from 0/0 and Inf + -Inf, overflow in 1e308 + 1e308, and a
    // subnormal operand. There are ten of them, so a loop over groups of four runs twice and
    // leaves two over.
    const std::vector<pair> pairs = {{1.5, 2.25}, {-0.0, 0.0}, {-0.0, -0.0}, {1, 0},        {1, -0.0},
                                     {0, 0},      {inf, -inf}, {1e308, 1e308}, {-3, 7},     {1e-310, 3}};
    struct op_case {
        const char *name;
        binop op;
        double (*c_op)(double, double);
    };
    const std::vector<op_case> ops = {
        {"+", op_add, [](double a, double c) { return a + c; }},
        {"-", op_sub, [](double a, double c) { return a - c; }},
        {".*", op_elem_mul, [](double a, double c) { return a * c; }},
        {"./", op_elem_div, [](double a, double c) { return a / c; }},
    };
    std::vector<double> a, c;
    for (const auto &p : pairs) {
        a.push_back(p.a);
        c.push_back(p.c);
    }
    for (const auto &o : ops) {
        std::vector<double> want;
        for (const auto &p : pairs)
            want.push_back(o.c_op(p.a, p.c));
        // The same pairs as one same-shape call (four at a time and a
        // remainder) and one by one as scalars held in the record.
        matdesc l = matrix(1, int64_t(a.size()), a), r = matrix(1, int64_t(c.size()), c);
        // A failed call must end the test here, since l would otherwise still hold its input and
        // every comparison below would mislead.
        ASSERT_EQ(o.op(&l, &r, nullptr), 0) << o.name;
        expect_bits(elements(l), want, o.name);
        release(l);
        for (size_t k = 0; k < pairs.size(); ++k) {
            // The element is the same as in the block call, so both paths have to agree bit for
            // bit, including the sign of zero. Scalars own no block, so there is nothing to
            // release.
            matdesc sl = scalar(a[k]), sr = scalar(c[k]);
            ASSERT_EQ(o.op(&sl, &sr, nullptr), 0);
            EXPECT_TRUE(same_bits(sl.scalar, want[k])) << o.name << " pair " << k;
        }
    }
}

// Missing values and error codes are NaNs told apart only by their bits, so the arithmetic must
// hand those bits on unchanged. Each of the four positions has a NaN on exactly one side, twice on
// the left and twice on the right.
TEST(ElementwiseRules, MissingValuesAndErrorCodesPassThrough) {
    const double e7 = error_code(7), e9 = error_code(9);
    const binop ops[] = {op_add, op_sub, op_elem_mul, op_elem_div};
    for (binop op : ops) {
        // One NaN operand: its exact bits come out, on either side.
        matdesc l = matrix(1, 4, {MISSING, 2, e7, 5}), r = matrix(1, 4, {1, MISSING, 3, e9});
        ASSERT_EQ(op(&l, &r, nullptr), 0);
        expect_bits(elements(l), {MISSING, MISSING, e7, e9}, "missing");
        release(l);
    }
    // "-" keeps the left pattern when both are NaN.
    matdesc l = scalar(MISSING), r = scalar(e9);
    // Only subtraction is pinned down for two NaN operands; the test makes no demand on which
    // pattern the other three operators keep.
    ASSERT_EQ(op_sub(&l, &r, nullptr), 0);
    EXPECT_TRUE(same_bits(l.scalar, MISSING));
}

// Each row describes one 1x1 operation. The expected value is given as separate real and imaginary
// parts because signed zeros and NaN bits in either part matter.
struct complex_row {
    const char *name;
    binop op;
    std::vector<double> l_re, l_im;  // empty imaginary part: real operand
    std::vector<double> r_re, r_im;
    double want_re, want_im;
};

TEST(ElementwiseRules, ComplexElements) {
    const double nan = std::nan("");
    // The signs of zero show which formula is used. For real - complex the imaginary part is the
    // right one negated, so 0.0 becomes -0.0, which 0 - 0.0 would not give; a missing value there
    // keeps its bits, sign included.
    const std::vector<complex_row> rows = {
        // (1+2i) + (3-2i) = 4 + 0i, still complex
        {"sum", op_add, {1}, {2}, {3}, {-2}, 4, 0},
        {"real + complex copies the imaginary part", op_add, {5}, {}, {1}, {-0.0}, 6, -0.0},
        {"complex + real keeps the left's", op_add, {1}, {-0.0}, {5}, {}, 6, -0.0},
        // 5 - (1+2i) = 4 - 2i
        {"real - complex", op_sub, {5}, {}, {1}, {2}, 4, -2},
        {"real - (x + 0i) gives -0", op_sub, {5}, {}, {1}, {0.0}, 4, -0.0},
        {"real - (x - 0i) gives +0", op_sub, {5}, {}, {1}, {-0.0}, 4, 0.0},
        {"real - (x + m i) keeps the missing value", op_sub, {5}, {}, {1}, {MISSING}, 4, MISSING},
        {"complex - real", op_sub, {1}, {2}, {5}, {}, -4, 2},
        // (1+1i)(1-1i) = 1 - i + i - i^2 = 2 + 0i
        {"product", op_elem_mul, {1}, {1}, {1}, {-1}, 2, 0},
        {"complex * real", op_elem_mul, {1}, {2}, {3}, {}, 3, 6},
        {"real * complex", op_elem_mul, {3}, {}, {1}, {2}, 3, 6},
        // (3+4i)/(1+2i) = (3+4i)(1-2i)/5 = (11 - 2i)/5
        {"quotient", op_elem_div, {3}, {4}, {1}, {2}, 11.0 / 5.0, -2.0 / 5.0},
        // 1/i = -i; the real part is (0*1)/1 = +0
        {"real / i", op_elem_div, {1}, {}, {0}, {1}, 0.0, -1.0},
        {"complex / 0 is NaN in both parts", op_elem_div, {1}, {2}, {0}, {}, nan, nan},
        {"complex / (0+0i) is NaN", op_elem_div, {1}, {1}, {0}, {0}, nan, nan},
        // c*c overflows to +Inf, so both parts are 1/Inf = 0
        {"divisor whose square overflows", op_elem_div, {1}, {1}, {1e200}, {}, 0, 0},
    };
    for (const auto &c : rows) {
        matdesc l = matrix(1, 1, c.l_re, c.l_im), r = matrix(1, 1, c.r_re, c.r_im);
        ASSERT_EQ(c.op(&l, &r, nullptr), 0) << c.name;
        EXPECT_TRUE(l.flags & MD_COMPLEX) << c.name;
        // The real word comes first and the imaginary word after it. This check has to stop the
        // test on failure because the lines below read both words.
        ASSERT_EQ(l.words, 2u) << c.name;
        // Rows that expect NaN ask for a NaN in both parts without fixing its bits. A row with a
        // missing value only in the imaginary part does not come here, because its real part is a
        // number, and it is compared bit for bit.
        if (std::isnan(c.want_re)) {
            EXPECT_TRUE(std::isnan(l.data[0]) && std::isnan(l.data[1])) << c.name;
        } else {
            EXPECT_TRUE(same_bits(l.data[0], c.want_re)) << c.name << ": re " << l.data[0];
            EXPECT_TRUE(same_bits(l.data[1], c.want_im)) << c.name << ": im " << l.data[1];
        }
        release(l);
    }
    // 2 ./ (1 + m i): the missing value's bits in both parts.
    matdesc l = scalar(2), r = matrix(1, 1, {1}, {MISSING});
    ASSERT_EQ(op_elem_div(&l, &r, nullptr), 0);
    expect_bits(elements(l), {MISSING, MISSING}, "2 ./ (1 + m i)");
    release(l);
}

// Imaginary parts follow all real parts of a value, so they start at word 2 in the 2x1 operand but
// at word 6 in the 2x3 result. Using one offset for both would read or write the wrong words. The
// right operand's real parts are zero, which keeps the two halves easy to tell apart.
TEST(ElementwiseRules, ComplexShapesUseTheirOwnImaginaryOffsets) {
    // [1 2 3] + [10; 20] i: row with column, the right complex.
    matdesc l = matrix(1, 3, {1, 2, 3}), r = matrix(2, 1, {0, 0}, {10, 20});
    ASSERT_EQ(op_add(&l, &r, nullptr), 0);
    expect_bits(elements(l), {1, 2, 3, 1, 2, 3, 10, 10, 10, 20, 20, 20}, "row + complex column");
    release(l);
}

// Addition and multiplication treat a string as a single number made of the raw bits of its first
// 8 bytes, so the result is a 1x1 matrix whatever the length of the text. Subtraction and division
// refuse strings.
TEST(ElementwiseOperands, Strings) {
    // "abc" + 0: the 8 bytes "abc" and five NULs, unchanged by adding 0.
    double abc;
    const char bytes[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
    std::memcpy(&abc, bytes, 8);
    matdesc l = string("abc"), r = scalar(0);
    ASSERT_EQ(op_add(&l, &r, nullptr), 0);
    EXPECT_EQ(md_type(l.flags), TYPE_MATRIX);
    expect_bits(elements(l), {abc}, "abc + 0");
    release(l);
    // A long string takes part with its first 8 bytes.
    double first8;
    std::memcpy(&first8, "abcdefgh", 8);
    l = scalar(0);
    // Ten characters and the closing NUL take two words, so a handler that used the word count as
    // the number of elements would give two values instead of one.
    r = string("abcdefghij");
    ASSERT_EQ(op_add(&l, &r, nullptr), 0);
    expect_bits(elements(l), {first8 + 0.0}, "0 + long string");
    release(l);
    // "ab" .* 2
    double ab;
    const char ab_bytes[8] = {'a', 'b', 0, 0, 0, 0, 0, 0};
    std::memcpy(&ab, ab_bytes, 8);
    // On a little-endian machine the two characters form the tiny subnormal 0x6261. Doubling it is
    // exact, so the comparison also fails if subnormals are flushed to zero.
    l = string("ab");
    r = scalar(2);
    ASSERT_EQ(op_elem_mul(&l, &r, nullptr), 0);
    expect_bits(elements(l), {ab * 2}, "ab .* 2");
    release(l);

    struct refused {
        binop op;
        bool string_left;
    };
    // The refusal must not depend on the side the string is on. After error 71 the string still
    // belongs to the caller, so s is released.
    for (refused c : {refused{op_sub, true}, refused{op_sub, false}, refused{op_elem_div, true},
                      refused{op_elem_div, false}}) {
        matdesc s = string("ab"), n = scalar(2);
        EXPECT_EQ(c.string_left ? c.op(&s, &n, nullptr) : c.op(&n, &s, nullptr), 71);
        release(s);
    }
}

// An empty operand is a 1x1 matrix that holds a marker NaN and carries a flag. It spreads over the
// 1x3 operand like any single element, and the marker's bits come through each addition. The flag
// has to go, since a 1x3 result that kept it would still count as empty.
TEST(ElementwiseOperands, EmptyOperandGivesAnUnmarkedResult) {
    const double mark = bits_to_double(EMPTY_MARKER_BITS);
    for (bool empty_left : {true, false}) {
        matdesc e = matrix(1, 1, {mark});
        e.flags |= MD_EMPTY;
        matdesc m = matrix(1, 3, {1, 2, 3});
        // References let the same call run with either order while op_add still writes its result
        // into the real record, which is the one released at the end.
        matdesc &l = empty_left ? e : m, &r = empty_left ? m : e;
        ASSERT_EQ(op_add(&l, &r, nullptr), 0);
        EXPECT_FALSE(l.flags & MD_EMPTY);
        EXPECT_EQ(l.cols, 3);
        expect_bits(elements(l), {mark, mark, mark}, "empty + row");
        release(l);
    }
}

// These pairs are turned away because of their type or flags, so the sparse and string-array
// records need no valid contents. All blocks are borrowed, which means nothing has to be released.
TEST(ElementwiseOperands, KindsAndFlags) {
    struct row {
        const char *name;
        matdesc l, r;
        int32_t error;
    };
    static double placeholder = MISSING;
    matdesc sparse_empty{};
    sparse_empty.flags = uint32_t(TYPE_SPARSE) | MD_EMPTY | STATE_BITS_BORROWED;
    sparse_empty.data = &placeholder;
    matdesc sparse{};
    sparse.flags = uint32_t(TYPE_SPARSE) | STATE_BITS_BORROWED;
    sparse.data = &placeholder;
    matdesc sa{};
    sa.flags = uint32_t(TYPE_STRING_ARRAY) | STATE_BITS_BORROWED;
    sa.data = &placeholder;
    std::vector<double> store = {1, 2};
    // The block is an ordinary 1x2 matrix that would add without trouble; the extra flag alone
    // makes op_add answer 105.
    matdesc target = borrowed(store, 1, 2);
    target.flags |= MD_TARGET_REF;
    std::vector<double> other = {3, 4};
    const std::vector<row> rows = {
        {"assignment target on the left", target, borrowed(other, 1, 2), 105},
        {"string array", borrowed(other, 1, 2), sa, 71},
        {"string array on the left", sa, scalar(1), 71},
        {"sparse placeholder on the left", sparse_empty, borrowed(other, 1, 2), 152},
        {"sparse placeholder on the right", scalar(1), sparse_empty, 152},
        {"sparse with a string", sparse, sa, 71},
        // Sparse pairs that pass these checks are the sparse tests' affair.
    };
    // The loop copies each row because op_add takes records it may change, while the table is
    // constant.
    for (auto c : rows)
        EXPECT_EQ(op_add(&c.l, &c.r, nullptr), c.error) << c.name;
}

// A borrowed block belongs to a variable and must not be written, while a temporary of the right
// shape can take the result without a new allocation. The pointers are noted before each call to
// prove which block was used.
TEST(ElementwiseOwnership, BorrowedOperandsStayAndTemporariesAreReused) {
    std::vector<double> var = {1, 2, 3, 4};
    matdesc l = borrowed(var, 2, 2), r = matrix(2, 2, {10, 20, 30, 40});
    double *right_block = r.data;
    ASSERT_EQ(op_add(&l, &r, nullptr), 0);
    // The variable keeps its value; the right temporary's block holds the sum.
    EXPECT_EQ(var, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(l.data, right_block);
    EXPECT_EQ(md_state(l.flags), STATE_TEMP);
    // Ownership has moved from r to l along with the block. If r still counted as a temporary, the
    // same block could be freed twice.
    EXPECT_EQ(md_state(r.flags), STATE_NONE);
    release(l);

    // A temporary left of the result's shape is written over.
    l = matrix(1, 3, {1, 2, 3});
    double *left_block = l.data;
    matdesc s = scalar(2);
    ASSERT_EQ(op_elem_mul(&l, &s, nullptr), 0);
    EXPECT_EQ(l.data, left_block);
    expect_bits(elements(l), {2, 4, 6}, "in place");
    release(l);
}

// maxv and minv through the stack, one table of pairs for both.
struct pick_row {
    const char *name;
    matdesc l, r;
    std::vector<double> want_max, want_min;  // words of the result
};

// The rows fit one rule: the left element is kept if the right one is missing or if the left
// compares strictly better; otherwise the right is taken. Equal values, equal magnitudes and a NaN
// on the left make the comparison false and so give the right element. Complex pairs compare by
// magnitude, so for 2 and 3i the maximum is 3i and the minimum is 2.
TEST(ElementwisePick, MaxvAndMinv) {
    const double e7 = error_code(7), sig = bits_to_double(0x7FF0000000000001ull);
    // The table is built anew for each of the two passes, because a run uses up the operands'
    // blocks and the second pass would otherwise work on released memory.
    auto rows = [&] {
        return std::vector<pick_row>{
            {"missing left", scalar(MISSING), scalar(5), {5}, {5}},
            {"missing right", scalar(5), scalar(MISSING), {5}, {5}},
            {"two missing: the right survives", scalar(MISSING), scalar(e7), {e7}, {e7}},
            {"zeros: the right one", scalar(0.0), scalar(-0.0), {-0.0}, {-0.0}},
            {"zeros the other way", scalar(-0.0), scalar(0.0), {0.0}, {0.0}},
            {"ordered", scalar(3), scalar(2), {3}, {2}},
            {"NaN that is not missing, left", scalar(sig), scalar(2), {2}, {2}},
            {"NaN that is not missing, right", scalar(2), scalar(sig), {sig}, {sig}},
            // |3+4i| = 5 = |-5|: equal magnitudes give the right element
            {"equal magnitudes", matrix(1, 1, {3}, {4}), scalar(-5), {-5, 0}, {-5, 0}},
            {"equal magnitudes, other order", scalar(-5), matrix(1, 1, {3}, {4}), {3, 4}, {3, 4}},
            {"real against i-axis", scalar(2), matrix(1, 1, {0}, {2}), {0, 2}, {0, 2}},
            {"complex by magnitude", scalar(2), matrix(1, 1, {0}, {3}), {0, 3}, {2, 0}},
            {"imaginary NaN: the right", matrix(1, 1, {1}, {std::nan("")}), scalar(2), {2, 0}, {2, 0}},
            {"row with column", matrix(1, 2, {1, 5}), matrix(2, 1, {3, 4}), {3, 5, 4, 5}, {1, 3, 1, 4}},
        };
    };
    for (bool max : {true, false}) {
        for (auto &c : rows()) {
            stack_env env;
            // Pushing copies the record, and from here on the environment releases the block. The
            // row's own copy must not be released too.
            env.push(c.l);
            env.push(c.r);
            // The return value is the new top: two operands at entries 1 and 2 have become one
            // result at entry 1.
            ASSERT_EQ(env.run(max ? intr_maxv : intr_minv), 1) << c.name;
            expect_bits(elements(env.at(1)), max ? c.want_max : c.want_min, c.name);
        }
    }
}

// Stack handlers report an error as its negated code, so the shape errors 520 and 36 known from
// op_add come back here as -520 and -36.
TEST(ElementwisePick, Errors) {
    struct row {
        const char *name;
        int count;
        matdesc l, r;
        int32_t error;
    };
    auto rows = [] {
        return std::vector<row>{
            {"one operand", 1, scalar(1), scalar(1), -105},
            {"string", 2, string("a"), scalar(1), -71},
            {"rows of 3 and 4", 2, matrix(1, 3, {1, 2, 3}), matrix(1, 4, {1, 2, 3, 4}), -520},
            {"2x3 with 3x3", 2, matrix(2, 3, std::vector<double>(6, 1)), matrix(3, 3, std::vector<double>(9, 1)),
             -36},
        };
    };
    for (auto &c : rows()) {
        stack_env env;
        // Only pushed operands pass to the environment. With a count of one the right record stays
        // outside it and is released separately.
        env.push(c.l);
        if (c.count == 2)
            env.push(c.r);
        else
            release(c.r);
        // A failed run leaves the top where it was, so the loop below still visits each operand
        // that was pushed.
        EXPECT_EQ(env.run(intr_maxv), c.error) << c.name;
        // The unwinding released the operands' blocks.
        for (int i = 1; i <= env.top; ++i)
            EXPECT_TRUE(env.at(i).data == nullptr || md_type(env.at(i).flags) == TYPE_SCALAR) << c.name;
    }
}

}  // namespace

// Construction and shape built-ins through programs: ones, zeros, matinit,
// matalloc, eye, aeye, seqa, seqm, rows, cols, type and isempty, with their
// size rules, errors, and the kinds of value they report on.
#include <cmath>

#include "tests/builtins/builtins_fixture.h"
#include "tests/builtins/small_heap.h"

using namespace builtins_test;

namespace {

// The count passed here has to equal rows times columns of the shape it fills, as in matrix(2, 3,
// filled(6, 1.0)).
std::vector<double> filled(size_t n, double v) { return std::vector<double>(n, v); }

// A one-element N-dimensional array carrying the empty flag.
Value empty_array() {
    // The array is built as an ordinary one-element one first, and the empty flag is or-ed in
    // afterwards so that the type bits already in flags survive.
    Value v = A({1}, {EMPTY_MARK});
    v.flags |= MD_EMPTY;
    return v;
}

// Both sizes are checked for kind before either is checked for range, and the column count comes
// first: ones("a", 2x1 matrix) reports the matrix, swapping the two reports the string, and
// ones("a", 0) reports the string rather than the zero.
TEST(Construct, OnesAndZeros) {
    // 2^27 is exact as a double, and two such sizes ask for 2^54 elements although each size alone
    // is modest.
    const double big = double(1 << 27);
    // Each row holds a name, the opcode, its arguments, the expected error (0 for success) and the
    // expected result, left as {} when an error is due. A zero size and an oversized one give
    // different errors. That matters for 2^32 by 2^32: the product is 2^64, which wraps to 0 in 64
    // bits, yet it must be reported as too large and not as a zero size.
    check_all({
        {"ones(2,3)", OPC_intr_ones, {{S(2)}, {S(3)}}, 0, matrix(2, 3, filled(6, 1.0))},
        {"zeros(2,2) is all bits zero", OPC_intr_zeros, {{S(2)}, {S(2)}}, 0, matrix(2, 2, filled(4, 0.0))},
        {"ones(1,1) is a scalar", OPC_intr_ones, {{S(1)}, {S(1)}}, 0, scalar(1.0)},
        {"zeros(1,1) is a scalar", OPC_intr_zeros, {{S(1)}, {S(1)}}, 0, scalar(0.0)},
        {"sizes truncate", OPC_intr_ones, {{S(2.9)}, {S(1.5)}}, 0, matrix(2, 1, {1, 1})},
        {"1x1 matrices as sizes", OPC_intr_ones, {{M(1, 1, {2})}, {M(1, 1, {1})}}, 0, matrix(2, 1, {1, 1})},
        {"one-element array as a size", OPC_intr_ones, {{S(2)}, {A({1, 1, 1}, {3})}}, 0,
         matrix(2, 3, filled(6, 1.0))},
        {"zeros(0,4)", OPC_intr_zeros, {{S(0)}, {S(4)}}, ERR_ARG_BEYOND_RANGE, {}},
        {"ones(3,0)", OPC_intr_ones, {{S(3)}, {S(0)}}, ERR_ARG_BEYOND_RANGE, {}},
        {"ones(2^27,2^27)", OPC_intr_ones, {{S(big)}, {S(big)}}, ERR_RESULT_TOO_LARGE, {}},
        {"ones(-1,3) wraps to a huge count", OPC_intr_ones, {{S(-1)}, {S(3)}}, ERR_RESULT_TOO_LARGE, {}},
        {"a product that wraps to 0", OPC_intr_ones, {{S(4294967296.0)}, {S(4294967296.0)}}, ERR_RESULT_TOO_LARGE,
         {}},
        {"a missing size", OPC_intr_ones, {{S(MISSING)}, {S(2)}}, ERR_RESULT_TOO_LARGE, {}},
        {"2x1 matrix as a size", OPC_intr_ones, {{S(2)}, {M(2, 1, {1, 2})}}, ERR_NOT_SCALAR, {}},
        {"2-element array as a size", OPC_intr_ones, {{S(2)}, {A({2}, {1, 2})}}, ERR_NOT_SCALAR, {}},
        {"empty array as a size", OPC_intr_ones, {{S(2)}, {empty_array()}}, ERR_EMPTY_MATRIX, {}},
        {"string as a size", OPC_intr_zeros, {{Str("a")}, {S(2)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"both bad: the column count's error", OPC_intr_ones, {{Str("a")}, {M(2, 1, {1, 2})}}, ERR_NOT_SCALAR, {}},
        {"both bad, the other way", OPC_intr_ones, {{M(2, 1, {1, 2})}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"a bad size before a zero one", OPC_intr_ones, {{Str("a")}, {S(0)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// The fill value is examined before the sizes, so matinit(0,2,"s") reports the string and not the
// zero row count. Matrices, arrays and complex values supply just their first real element: the
// 3x3 argument starting with 7 gives four sevens. The matalloc(2,3) row expects a shape without
// element values, while its 1x1 case must be exactly 0.
TEST(Construct, MatinitAndMatalloc) {
    // Eight characters packed into one double. The fill has to carry this bit pattern over
    // untouched, both in the 1x3 matrix and in the 1x1 result, where it arrives as a scalar.
    const double chars = chars8("abcdefgh");
    check_all({
        {"matinit(2,2,m) fills with m's first element", OPC_intr_matinit,
         {{S(2)}, {S(2)}, {M(3, 3, {7, 1, 2, 3, 4, 5, 6, 8, 9})}}, 0, matrix(2, 2, filled(4, 7.0))},
        {"missing values fill unchanged", OPC_intr_matinit, {{S(2)}, {S(1)}, {S(MISSING)}}, 0,
         matrix(2, 1, {MISSING, MISSING})},
        {"character elements fill unchanged", OPC_intr_matinit, {{S(1)}, {S(3)}, {S(chars)}}, 0,
         matrix(1, 3, filled(3, chars))},
        {"matinit(1,1,v) is v's 8 bytes as a scalar", OPC_intr_matinit, {{S(1)}, {S(1)}, {S(chars)}}, 0,
         scalar(chars)},
        {"an array's first element", OPC_intr_matinit, {{S(1)}, {S(2)}, {A({2, 2}, {5, 6, 7, 8})}}, 0,
         matrix(1, 2, {5, 5})},
        {"a complex value's real part", OPC_intr_matinit, {{S(1)}, {S(2)}, {Z(1, 1, {3}, {4})}}, 0,
         matrix(1, 2, {3, 3})},
        {"a string value", OPC_intr_matinit, {{S(2)}, {S(2)}, {Str("s")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"an empty value", OPC_intr_matinit, {{S(2)}, {S(2)}, {Empty()}}, ERR_EMPTY_MATRIX, {}},
        {"the value before the sizes", OPC_intr_matinit, {{S(0)}, {S(2)}, {Str("s")}}, ERR_TYPE_OR_MISSING_ARGS,
         {}},
        {"matinit(0,2,v)", OPC_intr_matinit, {{S(0)}, {S(2)}, {S(1)}}, ERR_ARG_BEYOND_RANGE, {}},
        {"matinit too large", OPC_intr_matinit, {{S(1e10)}, {S(1e10)}, {S(1)}}, ERR_RESULT_TOO_LARGE, {}},
        {"matalloc(2,3)", OPC_intr_matalloc, {{S(2)}, {S(3)}}, 0, shape(2, 3)},
        {"matalloc(1,1) is the scalar 0", OPC_intr_matalloc, {{S(1)}, {S(1)}}, 0, scalar(0.0)},
        {"matalloc with a bad column count", OPC_intr_matalloc, {{S(2)}, {M(1, 2, {1, 1})}}, ERR_NOT_SCALAR, {}},
    });
}

// Unlike ones(1,1), eye(1) stays a 1x1 matrix. Orders are truncated, so 2.9 gives 2 and 0.5 is
// refused as not positive. A string is refused by both built-ins, but with different errors: not a
// scalar for eye, not a column vector for aeye.
TEST(Construct, EyeAndAeye) {
    // 94906266 is the smallest whole order whose square exceeds 2^53. For aeye the last two orders
    // give the plane's rows and columns and earlier ones count planes, so (2;2;3) repeats {1,0,0,
    // 0,1,0} twice, and a single order n is one row of n elements. The orders 1e6, 1e6, 1e6 make
    // 1e18 elements, which still fits in 64 bits and tests the limit itself; 2^32 times 2^32 wraps
    // to 0 and tests that the multiplication is guarded.
    check_all({
        {"eye(2.9) is the 2x2 identity", OPC_intr_eye, {{S(2.9)}}, 0, matrix(2, 2, {1, 0, 0, 1})},
        {"eye(3)", OPC_intr_eye, {{M(1, 1, {3})}}, 0, matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1})},
        {"eye(1) is a 1x1 matrix", OPC_intr_eye, {{S(1)}}, 0, matrix(1, 1, {1})},
        {"eye of a complex order takes its real part", OPC_intr_eye, {{Z(1, 1, {2}, {5})}}, 0,
         matrix(2, 2, {1, 0, 0, 1})},
        {"eye(0.5)", OPC_intr_eye, {{S(0.5)}}, ERR_ARG_NOT_POSITIVE, {}},
        {"eye(-3)", OPC_intr_eye, {{S(-3)}}, ERR_ARG_NOT_POSITIVE, {}},
        {"eye(missing)", OPC_intr_eye, {{S(MISSING)}}, ERR_ARG_NOT_POSITIVE, {}},
        {"eye(94906266)", OPC_intr_eye, {{S(94906266)}}, ERR_ARG_TOO_LARGE, {}},
        {"eye(+inf)", OPC_intr_eye, {{S(INF)}}, ERR_ARG_TOO_LARGE, {}},
        {"eye of a 2x1 matrix", OPC_intr_eye, {{M(2, 1, {1, 2})}}, ERR_NOT_SCALAR, {}},
        {"eye of a string", OPC_intr_eye, {{Str("2")}}, ERR_NOT_SCALAR, {}},
        {"aeye(3)", OPC_intr_aeye, {{S(3)}}, 0, array({3}, {1, 0, 0})},
        {"aeye of (2;2;3): two 2x3 planes", OPC_intr_aeye, {{M(3, 1, {2, 2, 3})}}, 0,
         array({2, 2, 3}, {1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0})},
        {"aeye of (3;2): one plane, orders truncated", OPC_intr_aeye, {{M(2, 1, {3.7, 2.2})}}, 0,
         array({3, 2}, {1, 0, 0, 1, 0, 0})},
        {"aeye of a one-element column", OPC_intr_aeye, {{M(1, 1, {2})}}, 0, array({2}, {1, 0})},
        {"aeye of a row", OPC_intr_aeye, {{M(1, 3, {2, 2, 3})}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"aeye of a string", OPC_intr_aeye, {{Str("x")}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"aeye(0.5)", OPC_intr_aeye, {{S(0.5)}}, ERR_ARG_NOT_POSITIVE, {}},
        {"a plane count below 1", OPC_intr_aeye, {{M(3, 1, {0, 2, 2})}}, ERR_ARG_NOT_POSITIVE, {}},
        {"a missing order", OPC_intr_aeye, {{M(3, 1, {2, MISSING, 2})}}, ERR_ARG_NOT_POSITIVE, {}},
        {"a missing column order", OPC_intr_aeye, {{M(2, 1, {2, MISSING})}}, ERR_ARG_NOT_POSITIVE, {}},
        {"aeye(2^53)", OPC_intr_aeye, {{S(9007199254740992.0)}}, ERR_ARG_TOO_LARGE, {}},
        {"aeye too many words", OPC_intr_aeye, {{M(3, 1, {1e6, 1e6, 1e6})}}, ERR_ARG_TOO_LARGE, {}},
        {"aeye of orders whose product wraps", OPC_intr_aeye, {{M(4, 1, {4294967296.0, 4294967296.0, 1, 1})}},
         ERR_ARG_TOO_LARGE, {}},
    });
}

TEST(Construct, Sequences) {
    // The third element is accumulated: (1 + 0.1) + 0.1, not 1 + 2 * 0.1.
    volatile double step = 0.1;
    // The sums are taken in the same order as a running total, so each rounding happens where the
    // sequence is expected to round.
    const double second = 1.0 + step, third = second + step;
    // Guards the test itself: were the two ways to agree, the seqa(1,0.1,3) row could not tell
    // accumulation from multiplication by the index.
    ASSERT_NE(third, 1.0 + 2 * step);  // the two ways differ in the last bit
    // Matrix arguments are reduced to their first elements and the count is truncated: start 3,
    // factor -1 and count 3.5 give 3, -3, 3, and the nines are never used. Count 1 collapses to a
    // scalar even when the start is a matrix. Zero, negative, missing and over-large counts share
    // one range error, whereas a string or array among the arguments is a type error.
    check_all({
        {"seqa(1,0.1,3)", OPC_intr_seqa, {{S(1)}, {S(0.1)}, {S(3)}}, 0, matrix(3, 1, {1, second, third})},
        {"seqm(1,2,4)", OPC_intr_seqm, {{S(1)}, {S(2)}, {S(4)}}, 0, matrix(4, 1, {1, 2, 4, 8})},
        {"seqa(5,1,1) is the scalar 5", OPC_intr_seqa, {{S(5)}, {S(1)}, {S(1)}}, 0, scalar(5)},
        {"seqa of a matrix start, count 1", OPC_intr_seqa, {{M(1, 2, {6, 7})}, {S(1)}, {S(1)}}, 0, scalar(6)},
        {"matrix arguments give their first elements", OPC_intr_seqm,
         {{M(1, 2, {3, 9})}, {M(2, 1, {-1, 9})}, {M(1, 1, {3.5})}}, 0, matrix(3, 1, {3, -3, 3})},
        {"seqa(1,1,0)", OPC_intr_seqa, {{S(1)}, {S(1)}, {S(0)}}, ERR_ARG_OUT_OF_RANGE, {}},
        {"a negative count", OPC_intr_seqa, {{S(1)}, {S(1)}, {S(-2)}}, ERR_ARG_OUT_OF_RANGE, {}},
        {"a missing count", OPC_intr_seqm, {{S(1)}, {S(1)}, {S(MISSING)}}, ERR_ARG_OUT_OF_RANGE, {}},
        {"a count above 2^53", OPC_intr_seqa, {{S(1)}, {S(1)}, {S(1e17)}}, ERR_ARG_OUT_OF_RANGE, {}},
        {"a string start", OPC_intr_seqa, {{Str("a")}, {S(1)}, {S(2)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"an array step", OPC_intr_seqa, {{S(1)}, {A({1}, {1})}, {S(2)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// Sizes no heap holds, on a small one: refused before anything is made.
TEST(Construct, HugeSizesAreRefusedAtOnce) {
    // Two refusals are told apart by element count. 1e15 elements lie below 2^53 (about 9.007e15)
    // and fail for lack of memory, while 1e8 by 1e8 is 1e16 and fails as too large. eye(9e7) needs
    // 8.1e15 elements, so it passes the size limit and fails on memory. The reshape rows start
    // from one or two elements, so the refusal must come from the requested size and not from the
    // source.
    check_refused_before_made({
        {"ones(1e15,1)", OPC_intr_ones, {{S(1e15)}, {S(1)}}, ERR_NO_MEMORY, {}},
        {"zeros(1e8,1e8)", OPC_intr_zeros, {{S(1e8)}, {S(1e8)}}, ERR_RESULT_TOO_LARGE, {}},
        {"matinit(1e15,1,3)", OPC_intr_matinit, {{S(1e15)}, {S(1)}, {S(3)}}, ERR_NO_MEMORY, {}},
        {"matalloc(1e8,1e8)", OPC_intr_matalloc, {{S(1e8)}, {S(1e8)}}, ERR_RESULT_TOO_LARGE, {}},
        {"eye(9e7)", OPC_intr_eye, {{S(9e7)}}, ERR_NO_MEMORY, {}},
        {"seqa(1,1,1e15)", OPC_intr_seqa, {{S(1)}, {S(1)}, {S(1e15)}}, ERR_NO_MEMORY, {}},
        {"seqm(1,2,1e15)", OPC_intr_seqm, {{S(1)}, {S(2)}, {S(1e15)}}, ERR_NO_MEMORY, {}},
        {"reshape of a matrix to 1e15 elements", OPC_intr_reshape, {{M(2, 1, {1, 2})}, {S(1e15)}, {S(1)}},
         ERR_NO_MEMORY, {}},
        {"reshape of a string to 1e10 texts", OPC_intr_reshape, {{Str("ab")}, {S(1e5)}, {S(1e5)}}, ERR_NO_MEMORY,
         {}},
        {"reshape of a string array to 1e10 texts", OPC_intr_reshape, {{SA(1, 2, {"a", "b"})}, {S(1e5)}, {S(1e5)}},
         ERR_NO_MEMORY, {}},
    });
}

// A string counts as one element, so its rows and cols are both 1 whatever its length.
// N-dimensional arrays have a type code but no rows or cols, and isempty refuses them with a
// different error than rows and cols do.
TEST(Construct, RowsColsTypeIsempty) {
    const Value m23 = M(2, 3, {1, 2, 3, 4, 5, 6});
    const Value sa32 = SA(3, 2, {"a", "b", "c", "d", "e", "f"});
    const Value arr = A({2, 3, 4}, filled(24, 1.0));
    check_all({
        {"rows of a scalar", OPC_intr_rows, {{S(7)}}, 0, scalar(1)},
        {"rows of a matrix", OPC_intr_rows, {{m23}}, 0, scalar(2)},
        {"cols of a matrix", OPC_intr_cols, {{m23}}, 0, scalar(3)},
        {"rows of the empty matrix", OPC_intr_rows, {{Empty()}}, 0, scalar(0)},
        {"cols of the empty matrix", OPC_intr_cols, {{Empty()}}, 0, scalar(0)},
        {"rows of a string", OPC_intr_rows, {{Str("abc")}}, 0, scalar(1)},
        {"cols of a string", OPC_intr_cols, {{Str("abc")}}, 0, scalar(1)},
        {"rows of a string array", OPC_intr_rows, {{sa32}}, 0, scalar(3)},
        {"cols of a string array", OPC_intr_cols, {{sa32}}, 0, scalar(2)},
        {"rows of an array", OPC_intr_rows, {{arr}}, ERR_TYPE_MISMATCH, {}},
        {"cols of an array", OPC_intr_cols, {{arr}}, ERR_TYPE_MISMATCH, {}},
        {"type of a scalar", OPC_intr_type, {{S(1)}}, 0, scalar(6)},
        {"type of a matrix", OPC_intr_type, {{m23}}, 0, scalar(6)},
        {"type of the empty matrix", OPC_intr_type, {{Empty()}}, 0, scalar(0)},
        {"type of a string", OPC_intr_type, {{Str("")}}, 0, scalar(13)},
        {"type of a string array", OPC_intr_type, {{sa32}}, 0, scalar(15)},
        {"type of an array", OPC_intr_type, {{arr}}, 0, scalar(21)},
        {"type of an empty array", OPC_intr_type, {{empty_array()}}, 0, scalar(0)},
        {"isempty of a scalar", OPC_intr_isempty, {{S(0)}}, 0, scalar(0)},
        {"isempty of the empty matrix", OPC_intr_isempty, {{Empty()}}, 0, scalar(1)},
        {"isempty of a matrix", OPC_intr_isempty, {{m23}}, 0, scalar(0)},
        {"isempty of the empty string", OPC_intr_isempty, {{Str("")}}, 0, scalar(1)},
        {"isempty of a string", OPC_intr_isempty, {{Str("a")}}, 0, scalar(0)},
        {"isempty of a 1x1 string array of \"\"", OPC_intr_isempty, {{SA(1, 1, {""})}}, 0, scalar(1)},
        {"isempty of a 2x1 string array of \"\"", OPC_intr_isempty, {{SA(2, 1, {"", ""})}}, 0, scalar(0)},
        {"isempty of a 1x1 string array of \"a\"", OPC_intr_isempty, {{SA(1, 1, {"a"})}}, 0, scalar(0)},
        {"isempty of an array", OPC_intr_isempty, {{arr}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// Structures and sparse values, which these built-ins also report on, as
// records on the stack: an empty structure and a declared sparse variable
// come from no program file.
TEST(Construct, StructuresAndSparseValues) {
    // Builds a rows-by-cols structure with one member per element, holding 0, 1, 2 and so on, and
    // returns it as the generic descriptor that the stack takes.
    auto structure = [](int64_t rows, int64_t cols, bool empty) {
        strucdesc s{};
        s.member_count = 1;
        const int64_t n = rows * cols;
        // One member per element is enough because member_count is 1; with more members this
        // allocation, the loop below and the word count would all have to grow by that factor.
        s.gsep = static_cast<struct_member *>(plat_calloc(size_t(n), sizeof(struct_member)));
        for (int64_t k = 0; k < n; ++k) {
            // The kind has to agree with the record stored beside it, here a numeric scalar.
            s.gsep[k].kind = TYPE_MATRIX;
            s.gsep[k].value = scalar_record(double(k));
        }
        // The flag alone makes the structure empty. Its dimensions and member stay in place, so a
        // 1x1 structure reporting 0 rows shows that the flag was consulted and not the row field.
        s.flags = TYPE_STRUCT | (empty ? uint32_t(MD_EMPTY) : 0u);
        // The size is counted in words, not bytes: a 2x3 structure has 6 times
        // STRUCT_MEMBER_WORDS.
        s.words = uint64_t(n) * STRUCT_MEMBER_WORDS;
        s.rows = rows;
        s.scol = cols;
        matdesc m;
        // Copying the bytes avoids reading a strucdesc through a matdesc pointer, which would
        // break the aliasing rules. The copy takes sizeof m bytes from s, so strucdesc must never
        // become smaller than matdesc.
        std::memcpy(&m, &s, sizeof m);
        return m;
    };
    // The empty flag turns the record into a declared variable without contents, but rows and cols
    // are filled in either way, so a handler that ignored the flag would return them.
    auto sparse = [](bool empty, int64_t rows, int64_t cols) {
        matdesc m{};
        m.flags = TYPE_SPARSE | (empty ? uint32_t(MD_EMPTY) : 0u) | STATE_BITS_BORROWED;
        // Static, because the returned record still points here after the lambda has ended. It is
        // not a heap block, so nothing may free it.
        static double handle;  // stands for a sparse handle; never read
        m.data = empty ? nullptr : &handle;
        m.rows = rows;
        m.cols = cols;
        return m;
    };
    // A nonzero error decides how the row is checked, and want is then ignored.
    struct Row {
        const char *name;
        stack_handler h;
        matdesc x;
        double want;  // or the error
        int32_t error;
    };
    // A declared 4x5 sparse variable has 0 rows, yet its type stays 38, unlike an empty structure,
    // whose type becomes 0.
    const Row rows[] = {
        {"rows of a 2x3 structure", intr_rows, structure(2, 3, false), 2, 0},
        {"cols of a 2x3 structure", intr_cols, structure(2, 3, false), 3, 0},
        {"type of a structure", intr_type, structure(1, 1, false), 17, 0},
        {"type of an empty structure", intr_type, structure(1, 1, true), 0, 0},
        {"rows of an empty structure", intr_rows, structure(1, 1, true), 0, 0},
        {"isempty of a structure", intr_isempty, structure(1, 1, false), 0, ERR_TYPE_OR_MISSING_ARGS},
        {"rows of a sparse matrix", intr_rows, sparse(false, 4, 5), 4, 0},
        {"cols of a sparse matrix", intr_cols, sparse(false, 4, 5), 5, 0},
        {"rows of a declared sparse variable", intr_rows, sparse(true, 4, 5), 0, 0},
        {"type of a declared sparse variable", intr_type, sparse(true, 1, 1), 38, 0},
        {"type of a sparse matrix", intr_type, sparse(false, 2, 2), 38, 0},
        {"isempty of a declared sparse variable", intr_isempty, sparse(true, 1, 1), 1, 0},
        {"isempty of a sparse matrix", intr_isempty, sparse(false, 2, 2), 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh stack for each row puts the operand, and later the result, at position 1.
        Stack st;
        st.push(row.x);
        // The handler returns the number of results on success and the negated error code on
        // failure, so a single integer covers both outcomes.
        const int32_t r = st.run(row.h);
        if (row.error) {
            EXPECT_EQ(r, -row.error);
            continue;
        }
        // Stops the test here if there is not exactly one result, since position 1 would then not
        // hold a value worth comparing.
        ASSERT_EQ(r, 1);
        // The whole flag word is compared, so a stray state bit left over from the operand fails
        // the row even if the number is right.
        EXPECT_EQ(st.at(1).flags, FLAGS_STACK_SCALAR);
        EXPECT_EQ(st.at(1).scalar, row.want);
    }
}

// Results with several elements begin with a newline and end each matrix row with another. The
// seqm sequence 1, 2, 4 is a column, so each value stands on its own line, with the padding
// spelled out in full.
TEST(Construct, PrintedResults) {
    EXPECT_EQ(printed(OPC_intr_ones, {{S(2)}, {S(3)}}),
              "\n" + field(1) + field(1) + field(1) + "\n" + field(1) + field(1) + field(1) + "\n");
    EXPECT_EQ(printed(OPC_intr_eye, {{S(2)}}), "\n" + field(1) + field(0) + "\n" + field(0) + field(1) + "\n");
    EXPECT_EQ(printed(OPC_intr_seqm, {{S(1)}, {S(2)}, {S(3)}}),
              "\n       1.0000000 \n       2.0000000 \n       4.0000000 \n");
}

}  // namespace

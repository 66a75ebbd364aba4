// String concatenation through programs: "$+" for every operand pair, "$|"
// and "$~" with their shape errors, and the conversion to string arrays.
#include "tests/operators/relops_fixture.h"

using namespace relops_test;

namespace {

// A string's cols counts its terminating NUL, so "abcdef" has cols 7 and the text is the first 6
// bytes of data. Use it for TYPE_STRING results only: a cols of 0 would wrap round to a huge
// length.
std::string text_of(const matdesc &m) {
    return std::string(reinterpret_cast<const char *>(m.data), size_t(m.cols - 1));
}

TEST(StringConcat, AddCharacterElementsAndStrings) {
    // Scalars stay scalars; elements never pass 8 bytes.
    struct Row {
        // Both operands are pushed as globals, so these rows run on borrowed values.
        Operand l, r;
        double want;
    };
    // The right operand fills only the bytes the left one leaves free: "abcdef" uses 6 of 8, so
    // "xyz" adds just "xy", and a full "abcdefgh" takes nothing more.
    const Row scalars[] = {
        {{S(chars8("abc"))}, {Str("defgh")}, chars8("abcdefgh")},
        {{S(chars8("abcdef"))}, {Str("xyz")}, chars8("abcdefxy")},
        {{S(chars8("abcdefgh"))}, {Str("x")}, chars8("abcdefgh")},
        {{S(chars8("ab"))}, {S(chars8("cd"))}, chars8("abcd")},
    };
    for (const Row &row : scalars) {
        ProgramRun r = binop(OPC_op_str_add, row.l, row.r);
        ASSERT_EQ(r.error(), 0) << r.errors;
        EXPECT_EQ(md_type(r.result().flags), TYPE_SCALAR);
        // Bits are compared because the scalar holds packed characters, not a number: some byte
        // patterns are NaN, which is unequal even to itself under ==.
        EXPECT_EQ(double_to_bits(r.result().scalar), double_to_bits(row.want));
    }

    // Strings.
    ProgramRun r = binop(OPC_op_str_add, {Str("abc")}, {Str("def")});
    ASSERT_EQ(r.error(), 0);
    EXPECT_EQ(md_type(r.result().flags), TYPE_STRING);
    // 3 + 3 characters and one NUL.
    EXPECT_EQ(r.result().cols, 7);
    EXPECT_EQ(text_of(r.result()), "abcdef");
    r = binop(OPC_op_str_add, {Str("abc")}, {M(1, 1, {chars8("de")})});
    EXPECT_EQ(text_of(r.result()), "abcde");

    // A 2x2 character matrix $+ a 1x2 row appends the row to each row.
    r = binop(OPC_op_str_add, {M(2, 2, {chars8("a"), chars8("bbbbbbb"), chars8("c"), chars8("d")})},
              {M(1, 2, {chars8("xy"), chars8("zz")})});
    ASSERT_EQ(r.error(), 0);
    EXPECT_EQ(md_type(r.result().flags), TYPE_MATRIX);
    // The row's elements pair with the matrix's columns, in both rows. "bbbbbbb" has 7 bytes, so
    // one byte of "zz" still fits and gives "bbbbbbbz".
    const std::vector<double> want = {chars8("axy"), chars8("bbbbbbbz"), chars8("cxy"), chars8("dzz")};
    // Stops here on a wrong count, since the loop below indexes four elements without a bounds
    // check.
    ASSERT_EQ(values(r.result()).size(), 4u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(double_to_bits(values(r.result())[k]), double_to_bits(want[k]));

    // A character matrix $+ a string array stays character elements.
    r = binop(OPC_op_str_add, {temp(M(1, 2, {chars8("a"), chars8("b")}))}, {SA(1, 2, {"123456789", "z"})});
    ASSERT_EQ(r.error(), 0);
    // After "a" there is room for 7 of the 9 characters in "123456789". The left operand went
    // through "+ 0" first, and its character bytes must survive that addition.
    EXPECT_EQ(double_to_bits(values(r.result())[0]), double_to_bits(chars8("a1234567")));
    EXPECT_EQ(double_to_bits(values(r.result())[1]), double_to_bits(chars8("bz")));
}

// With a string array in the result the 8-byte limit is gone: "n" and a full element "12345678"
// give all 9 characters.
TEST(StringConcat, AddGivesStringArrays) {
    struct Row {
        const char *name;
        Operand l, r;
        int64_t rows, cols;
        std::vector<std::string> want;
    };
    // Operands of different shape are spread over each other. The 2x1 column and the 1x2 row give
    // 2x2, listed row by row: "a" with both texts of the row, then "b" with both.
    const std::vector<Row> rows = {
        {"string $+ character row", {Str("ab")}, {M(1, 3, {chars8("x"), chars8("yy"), chars8("zzz")})}, 1, 3,
         {"abx", "abyy", "abzzz"}},
        {"column $+ row", {SA(2, 1, {"a", "b"})}, {SA(1, 2, {"1", "22"})}, 2, 2, {"a1", "a22", "b1", "b22"}},
        {"string $+ string array", {Str("p-")}, {SA(1, 2, {"x", ""})}, 1, 2, {"p-x", "p-"}},
        {"string array $+ string", {SA(1, 2, {"x", ""})}, {Str("!")}, 1, 2, {"x!", "!"}},
        {"string array $+ scalar", {SA(1, 1, {"n"})}, {S(chars8("12345678"))}, 1, 1, {"n12345678"}},
    };
    for (const Row &c : rows) {
        ProgramRun r = binop(OPC_op_str_add, c.l, c.r);
        // The trace lasts until the end of the iteration, so a failed check below it prints the
        // case name and the disassembled program.
        SCOPED_TRACE(std::string(c.name) + "\n" + r.listing);
        ASSERT_EQ(r.error(), 0) << r.errors;
        EXPECT_EQ(md_type(r.result().flags), TYPE_STRING_ARRAY);
        EXPECT_EQ(r.result().rows, c.rows);
        EXPECT_EQ(r.result().cols, c.cols);
        EXPECT_EQ(strings(r.result()), c.want);
    }
    // Shapes that do not conform: 36, reported once.
    ProgramRun r = binop(OPC_op_str_add, {SA(2, 3, {"a", "b", "c", "d", "e", "f"})}, {SA(3, 2, {"a", "b", "c", "d", "e", "f"})});
    // With top at -1, error() would give 1 for a failed run and not 36, so the number is looked
    // for in the captured text instead.
    EXPECT_EQ(r.loaded->top, -1);
    // The first and last occurrence coincide when the number is reported once, but also when it is
    // absent (both are npos), which the next check rules out.
    EXPECT_EQ(r.errors.find("M0036"), r.errors.rfind("M0036"));
    EXPECT_NE(r.errors.find("M0036"), std::string::npos);
    // A numeric array is refused on either side with 71; the stacking operators refuse one with
    // 165.
    EXPECT_EQ(binop(OPC_op_str_add, {A({1}, {1})}, {Str("a")}).error(), 71);
    EXPECT_EQ(binop(OPC_op_str_add, {Str("a")}, {A({1}, {1})}).error(), 71);
}

TEST(StringConcat, Stacking) {
    struct Row {
        const char *name;
        int opcode;
        Operand l, r;
        int32_t error;
        uint32_t type;
        int64_t rows, cols;
        std::vector<std::string> want;
    };
    // "$|" needs equal column counts (else 46) and "$~" equal row counts (else 47). A string
    // counts as one element, so two characters elements over 'abc' is 2 columns against 1. An
    // empty operand yields the other one as it is, even an array; 'abc' then has 4 columns, its
    // NUL included.
    const std::vector<Row> rows = {
        {"'ab' $| 'cde'", OPC_op_str_vcat, {Str("ab")}, {Str("cde")}, 0, TYPE_STRING_ARRAY, 2, 1, {"ab", "cde"}},
        {"'ab' $~ 'cde'", OPC_op_str_hcat, {Str("ab")}, {Str("cde")}, 0, TYPE_STRING_ARRAY, 1, 2, {"ab", "cde"}},
        {"2x2 $~ 2x1", OPC_op_str_hcat, {SA(2, 2, {"a", "b", "c", "d"})}, {SA(2, 1, {"x", "y"})}, 0, TYPE_STRING_ARRAY, 2,
         3, {"a", "b", "x", "c", "d", "y"}},
        {"characters $| string array", OPC_op_str_vcat, {M(1, 2, {chars8("abcdefgh"), chars8("")})},
         {SA(1, 2, {"x", "y"})}, 0, TYPE_STRING_ARRAY, 2, 2, {"abcdefgh", "", "x", "y"}},
        {"scalar $~ string", OPC_op_str_hcat, {S(chars8("n"))}, {Str("s")}, 0, TYPE_STRING_ARRAY, 1, 2, {"n", "s"}},
        {"2x2 $| 1x3", OPC_op_str_vcat, {SA(2, 2, {"a", "b", "c", "d"})}, {SA(1, 3, {"a", "b", "c"})}, 46, 0, 0, 0, {}},
        {"1x2 $~ 2x1", OPC_op_str_hcat, {SA(1, 2, {"a", "b"})}, {SA(2, 1, {"a", "b"})}, 47, 0, 0, 0, {}},
        {"1x2 characters $| 'abc'", OPC_op_str_vcat, {M(1, 2, {1, 2})}, {Str("abc")}, 46, 0, 0, 0, {}},
        {"array", OPC_op_str_vcat, {Str("a")}, {A({1}, {1})}, 165, 0, 0, 0, {}},
        {"empty $| 'abc' is the string", OPC_op_str_vcat, {Empty()}, {Str("abc")}, 0, TYPE_STRING, 1, 4, {}},
        {"array $| empty is the array", OPC_op_str_vcat, {A({1}, {1})}, {Empty()}, 0, TYPE_ARRAY, 1, 1, {}},
    };
    for (const Row &c : rows) {
        ProgramRun r = binop(c.opcode, c.l, c.r);
        SCOPED_TRACE(std::string(c.name) + "\n" + r.listing);
        ASSERT_EQ(r.error(), c.error) << r.errors;
        // The type, shape and texts in the error rows are only fillers, with nothing to compare
        // them to.
        if (c.error)
            continue;
        const matdesc &v = r.result();
        EXPECT_EQ(md_type(v.flags), c.type);
        // strings() reads the data as sa_entry records, so any other type must leave the loop
        // before it.
        if (c.type != TYPE_STRING_ARRAY)
            continue;
        EXPECT_EQ(v.rows, c.rows);
        EXPECT_EQ(v.cols, c.cols);
        EXPECT_EQ(strings(v), c.want);
        // The bytes behind the pool are NUL.
        const auto *e = reinterpret_cast<const sa_entry *>(v.data);
        const uint64_t n = uint64_t(v.rows * v.cols);
        const char *pool = reinterpret_cast<const char *>(v.data + 2 * n);
        // The last entry's offset plus its length, NUL included, is where the texts end. For "ab"
        // and "cde" that is 3 + 4 = 7, so with a pool of one word only byte 7 is checked. This
        // needs at least one entry, as n - 1 would wrap at 0.
        for (uint64_t b = e[n - 1].offset + e[n - 1].length; b < (v.words - 2 * n) * 8; ++b)
            EXPECT_EQ(pool[b], 0);
    }
}

// Covers a limit reached before any NUL, a NUL before the limit, and a limit of 0. A full 8-byte
// element has no NUL of its own, so the limit has to end the count.
TEST(StringConcat, BoundedStrlen) {
    EXPECT_EQ(bounded_strlen("abcdefgh", 8), 8u);
    EXPECT_EQ(bounded_strlen("ab\0\0\0\0\0\0", 8), 2u);
    EXPECT_EQ(bounded_strlen("abc", 0), 0u);
}

}  // namespace

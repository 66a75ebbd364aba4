// Reshaping and stacking through programs: reshape of matrices, strings and
// string arrays with cyclic fill, vec, vecr, vech, xpnd and rev; reshape of
// structures on the stack.
#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

// Shared by several tests in this file, so their expected values depend on it. Elements are in row
// order: the first row is 1 2 3, the second 4 5 6.
const Value m23 = M(2, 3, {1, 2, 3, 4, 5, 6});

// Elements are taken in row order and start again from the first when they run out: 4x2 needs
// eight, so 1 to 6 are followed by 1 and 2. Real and imaginary parts are filled separately, which
// turns 1 2 | 3 4 into 1 2 1 | 3 4 3. Sizes drop their fraction, and a matrix given as a size
// counts by its first element, so {6.5, 0} means 6.
TEST(Reshape, Matrices) {
    // 2^27 squared is 2^54, which fits in 64 bits, so that row tests the size limit itself. The
    // row after it multiplies 2^32 by 2^32 + 1, and the product 2^64 + 2^32 would wrap to only
    // 2^32; the overflow has to be noticed before the product is used.
    const double big = double(1 << 27);
    check_all({
        {"2x3 to 3x2", OPC_intr_reshape, {{m23}, {S(3)}, {S(2)}}, 0, matrix(3, 2, {1, 2, 3, 4, 5, 6})},
        {"2x3 to 4x2 repeats from the first", OPC_intr_reshape, {{m23}, {S(4)}, {S(2)}}, 0,
         matrix(4, 2, {1, 2, 3, 4, 5, 6, 1, 2})},
        {"2x3 to 1x1", OPC_intr_reshape, {{m23}, {S(1)}, {S(1)}}, 0, matrix(1, 1, {1})},
        {"2x3 to 2x2 cuts", OPC_intr_reshape, {{m23}, {S(2)}, {S(2)}}, 0, matrix(2, 2, {1, 2, 3, 4})},
        {"sizes truncate", OPC_intr_reshape, {{m23}, {S(1.9)}, {M(1, 2, {6.5, 0})}}, 0,
         matrix(1, 6, {1, 2, 3, 4, 5, 6})},
        {"a scalar", OPC_intr_reshape, {{S(5)}, {S(2)}, {S(2)}}, 0, matrix(2, 2, {5, 5, 5, 5})},
        {"complex: imaginary parts follow", OPC_intr_reshape, {{Z(1, 2, {1, 2}, {3, 4})}, {S(3)}, {S(1)}}, 0,
         matrix(3, 1, {1, 2, 1, 3, 4, 3}, true)},
        {"reshape(x,0,3)", OPC_intr_reshape, {{m23}, {S(0)}, {S(3)}}, ERR_ARG_NOT_POSITIVE, {}},
        {"reshape(x,3,-1)", OPC_intr_reshape, {{m23}, {S(3)}, {S(-1)}}, ERR_ARG_NOT_POSITIVE, {}},
        {"a missing size", OPC_intr_reshape, {{m23}, {S(MISSING)}, {S(2)}}, ERR_ARG_NOT_POSITIVE, {}},
        {"2^27 x 2^27 elements", OPC_intr_reshape, {{m23}, {S(big)}, {S(big)}}, ERR_RESULT_TOO_LARGE, {}},
        {"a product that wraps", OPC_intr_reshape, {{m23}, {S(4294967296.0)}, {S(4294967297.0)}},
         ERR_RESULT_TOO_LARGE, {}},
        {"an array", OPC_intr_reshape, {{A({2, 2}, {1, 2, 3, 4})}, {S(4)}, {S(1)}}, ERR_TYPE_MISMATCH, {}},
    });
}

// The type of a 1x1 result depends on the source: a string stays a string and a 3x1 string array
// gives its first element as a string, but a 1x1 string array remains an array.
TEST(Reshape, StringsAndStringArrays) {
    // The four texts differ in length and one is empty, so a text that is dropped, shifted or
    // given a wrong length shows up in the comparison.
    const Value sa22 = SA(2, 2, {"a", "bb", "", "dddd"});
    check_all({
        {"a string to 2x2", OPC_intr_reshape, {{Str("ab")}, {S(2)}, {S(2)}}, 0,
         strings(2, 2, {"ab", "ab", "ab", "ab"})},
        {"a string to 1x1 stays a string", OPC_intr_reshape, {{Str("ab")}, {S(1)}, {S(1)}}, 0, string("ab")},
        {"2x2 to 3x2 repeats", OPC_intr_reshape, {{sa22}, {S(3)}, {S(2)}}, 0,
         strings(3, 2, {"a", "bb", "", "dddd", "a", "bb"})},
        {"2x2 to 1x3 cuts", OPC_intr_reshape, {{sa22}, {S(1)}, {S(3)}}, 0, strings(1, 3, {"a", "bb", ""})},
        {"2x2 to 4x1 changes the shape", OPC_intr_reshape, {{sa22}, {S(4)}, {S(1)}}, 0,
         strings(4, 1, {"a", "bb", "", "dddd"})},
        {"3x1 to 1x1 is the first element's string", OPC_intr_reshape, {{SA(3, 1, {"xy", "b", "c"})}, {S(1)}, {S(1)}},
         0, string("xy")},
        {"1x1 to 1x1 stays a string array", OPC_intr_reshape, {{SA(1, 1, {"q"})}, {S(1)}, {S(1)}}, 0,
         strings(1, 1, {"q"})},
    });
}

// vec goes down the columns and vecr along the rows, so (1 2; 3 4) becomes 1 3 2 4 and 1 2 3 4.
// vech takes the lower triangle row by row. For complex input the imaginary parts move in the same
// order as the real ones: 5 6 7 8 becomes 5 7 6 8 under vec.
TEST(Reshape, VecVecrVech) {
    // Deliberately not symmetric: vech has to return the 3 below the diagonal, and a result with 2
    // in that place would have come from the upper triangle.
    const Value m22 = M(2, 2, {1, 2, 3, 4});
    check_all({
        {"vec stacks the columns", OPC_intr_vec, {{m22}}, 0, matrix(4, 1, {1, 3, 2, 4})},
        {"vec of 2x3", OPC_intr_vec, {{m23}}, 0, matrix(6, 1, {1, 4, 2, 5, 3, 6})},
        {"vec of a complex matrix", OPC_intr_vec, {{Z(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8})}}, 0,
         matrix(4, 1, {1, 3, 2, 4, 5, 7, 6, 8}, true)},
        {"vec of a row", OPC_intr_vec, {{M(1, 3, {1, 2, 3})}}, 0, matrix(3, 1, {1, 2, 3})},
        {"vec of a scalar", OPC_intr_vec, {{S(4)}}, 0, scalar(4)},
        {"vec of a string", OPC_intr_vec, {{Str("abc")}}, 0, string("abc")},
        {"vec of a string array", OPC_intr_vec, {{SA(2, 2, {"a", "b", "c", "d"})}}, 0,
         strings(4, 1, {"a", "c", "b", "d"})},
        {"vec of an array", OPC_intr_vec, {{A({2}, {1, 2})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"vecr stacks the rows", OPC_intr_vecr, {{m22}}, 0, matrix(4, 1, {1, 2, 3, 4})},
        {"vecr of a string array", OPC_intr_vecr, {{SA(2, 2, {"a", "b", "c", "d"})}}, 0,
         strings(4, 1, {"a", "b", "c", "d"})},
        {"vecr of an array drops the dimensions", OPC_intr_vecr, {{A({2, 2}, {1, 2, 3, 4})}}, 0,
         matrix(4, 1, {1, 2, 3, 4})},
        {"vecr of a complex array", OPC_intr_vecr, {{A({1, 2}, {1, 2}, {3, 4})}}, 0,
         matrix(2, 1, {1, 2, 3, 4}, true)},
        {"vecr of a string", OPC_intr_vecr, {{Str("abc")}}, 0, string("abc")},
        {"vech of (1 2; 3 4)", OPC_intr_vech, {{m22}}, 0, matrix(3, 1, {1, 3, 4})},
        {"vech of a complex 2x2", OPC_intr_vech, {{Z(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8})}}, 0,
         matrix(3, 1, {1, 3, 4, 5, 7, 8}, true)},
        {"vech of a scalar", OPC_intr_vech, {{S(2)}}, 0, scalar(2)},
        {"vech of 2x3", OPC_intr_vech, {{m23}}, ERR_NOT_SQUARE, {}},
        {"vech of a string", OPC_intr_vech, {{Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// A column of n(n + 1) / 2 elements fills the lower triangle row by row and is mirrored above it:
// three elements give 2x2, six give 3x3, and four lie between the two and are refused. With six,
// the last row is 4 5 6 and the last column repeats it.
TEST(Reshape, Xpnd) {
    check_all({
        {"xpnd of (1;3;4)", OPC_intr_xpnd, {{M(3, 1, {1, 3, 4})}}, 0, matrix(2, 2, {1, 3, 3, 4})},
        {"xpnd of six elements", OPC_intr_xpnd, {{M(6, 1, {1, 2, 3, 4, 5, 6})}}, 0,
         matrix(3, 3, {1, 2, 4, 2, 3, 5, 4, 5, 6})},
        // Above the diagonal the conjugate of the mirror; the diagonal keeps
        // its own imaginary parts.
        {"xpnd of a complex column is Hermitian", OPC_intr_xpnd, {{Z(3, 1, {1, 3, 4}, {5, 2, 7})}}, 0,
         matrix(2, 2, {1, 3, 3, 4, 5, -2, 2, 7}, true)},
        {"xpnd of a scalar", OPC_intr_xpnd, {{S(3)}}, 0, scalar(3)},
        {"xpnd of a 1x1 matrix", OPC_intr_xpnd, {{M(1, 1, {3})}}, 0, matrix(1, 1, {3})},
        {"xpnd of four elements", OPC_intr_xpnd, {{M(4, 1, {1, 2, 3, 4})}}, ERR_NOT_SQUARE, {}},
        {"xpnd of a row", OPC_intr_xpnd, {{M(1, 3, {1, 3, 4})}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"xpnd of a string", OPC_intr_xpnd, {{Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// What is reversed depends on the type: the rows of a matrix or string array, with the order
// inside each row kept, but the characters of a string. Anything with a single row therefore comes
// back unchanged. Complex parts are reversed separately, so 1 2 | 3 4 becomes 2 1 | 4 3.
TEST(Reshape, Rev) {
    check_all({
        {"a row is unchanged", OPC_intr_rev, {{M(1, 3, {1, 2, 3})}}, 0, matrix(1, 3, {1, 2, 3})},
        {"3x2 rows reversed", OPC_intr_rev, {{M(3, 2, {1, 2, 3, 4, 5, 6})}}, 0, matrix(3, 2, {5, 6, 3, 4, 1, 2})},
        {"complex rows reversed", OPC_intr_rev, {{Z(2, 1, {1, 2}, {3, 4})}}, 0, matrix(2, 1, {2, 1, 4, 3}, true)},
        {"a string's characters", OPC_intr_rev, {{Str("abcd")}}, 0, string("dcba")},
        {"the empty string", OPC_intr_rev, {{Str("")}}, 0, string("")},
        {"a 3x2 string array", OPC_intr_rev, {{SA(3, 2, {"a", "b", "cc", "d", "", "f"})}}, 0,
         strings(3, 2, {"", "f", "cc", "d", "a", "b"})},
        {"a one-row string array", OPC_intr_rev, {{SA(1, 2, {"a", "b"})}}, 0, strings(1, 2, {"a", "b"})},
        {"a one-dimensional array is one row", OPC_intr_rev, {{A({3}, {1, 2, 3})}}, 0, array({3}, {1, 2, 3})},
        {"a two-dimensional array", OPC_intr_rev, {{A({2, 1}, {1, 2})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"a scalar", OPC_intr_rev, {{S(9)}}, 0, scalar(9)},
    });
}

// A structure of rows x cols elements of one member each, holding a 1x1
// heap matrix k + 1 in element k.
matdesc structure(int64_t rows, int64_t cols, uint32_t state) {
    const int64_t n = rows * cols;
    // Zeroed memory leaves every member field that the loop does not set at zero.
    auto *members = static_cast<struct_member *>(plat_calloc(size_t(n), sizeof(struct_member)));
    for (int64_t k = 0; k < n; ++k) {
        members[k].kind = TYPE_MATRIX;
        std::strcpy(members[k].name, "x");
        matdesc &v = members[k].value;
        // The state is set on each member's value as well as on the structure below, so both
        // levels say the same about who owns the blocks.
        v.flags = TYPE_MATRIX | (state << MD_STATE_SHIFT);
        // Every element gets a separate one-double block, which lets the test tell copied payloads
        // from shared ones by comparing pointers.
        v.data = static_cast<double *>(plat_malloc(8));
        v.data[0] = double(k + 1);
        v.words = 1;
        v.rows = v.cols = 1;
    }
    strucdesc s{};
    s.def_index = 1;
    s.member_count = 1;
    s.flags = TYPE_STRUCT | (state << MD_STATE_SHIFT);
    // Counts the words of the member records only; the payload blocks they point to are not
    // included.
    s.words = uint64_t(n) * STRUCT_MEMBER_WORDS;
    s.gsep = members;
    s.rows = rows;
    s.scol = cols;
    // The stack takes matdesc records, so the structure's bytes are copied into one. Copying,
    // unlike a pointer cast, does not break the aliasing rules, and the flags can then be read
    // through either type.
    matdesc m;
    std::memcpy(&m, &s, sizeof m);
    return m;
}

// The reverse of the copy in structure(). It is shallow: gsep still points to the same member
// records, so the returned view owns nothing and is valid only as long as they are.
strucdesc view(const matdesc &m) {
    strucdesc s;
    std::memcpy(&s, &m, sizeof s);
    return s;
}

// Reads the first double of each element's payload in row order. Indexing gsep by element is right
// only because these structures have one member per element.
std::vector<double> member_values(const matdesc &m) {
    const strucdesc s = view(m);
    std::vector<double> v;
    for (int64_t k = 0; k < s.rows * s.scol; ++k)
        v.push_back(s.gsep[k].value.data[0]);
    return v;
}

// Calls the handler directly on a stack, since the test needs the state bits and the payload
// pointers and not just the values. A temporary source is handed over to reshape, while a borrowed
// one must survive it untouched.
TEST(Reshape, Structures) {
    struct Row {
        const char *name;
        bool temporary;
        int64_t r, c;
        std::vector<double> want;
    };
    const Row rows[] = {
        {"temporary 2x2 to 1x3 cuts", true, 1, 3, {1, 2, 3}},
        {"temporary 2x2 to 3x2 repeats", true, 3, 2, {1, 2, 3, 4, 1, 2}},
        {"temporary 2x2 to 4x1", true, 4, 1, {1, 2, 3, 4}},
        {"borrowed 2x2 to 3x2", false, 3, 2, {1, 2, 3, 4, 1, 2}},
        {"borrowed 2x2 to 1x1", false, 1, 1, {1}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        matdesc original = structure(2, 2, row.temporary ? STATE_TEMP : STATE_BORROWED);
        // Kept for the borrowed rows, where the source outlives the call. For a temporary source
        // these records may be gone after the run, so the pointer is not followed there.
        const struct_member *records = view(original).gsep;
        Stack st;
        // The arguments go on in call order: the structure, then the row count, then the column
        // count.
        st.push(original);
        st.push(scalar_record(double(row.r)));
        st.push(scalar_record(double(row.c)));
        ASSERT_EQ(st.run(intr_reshape), 1);
        const matdesc &v = st.at(1);
        const strucdesc sv = view(v);
        const strucdesc *s = &sv;
        EXPECT_EQ(md_type(v.flags), TYPE_STRUCT);
        // The result is temporary even when the source was borrowed, so it never passes on the
        // source's state.
        EXPECT_EQ(md_state(v.flags), STATE_TEMP);
        EXPECT_EQ(s->rows, row.r);
        EXPECT_EQ(s->scol, row.c);
        EXPECT_EQ(s->member_count, 1);
        EXPECT_EQ(s->words, uint64_t(row.r * row.c) * STRUCT_MEMBER_WORDS);
        // Same cyclic order as for matrices: in 3x2 from four elements, the fifth and sixth are 1
        // and 2 again.
        EXPECT_EQ(member_values(v), row.want);
        // Every element has a payload of its own: none is the borrowed
        // structure's, and no two share one.
        for (int64_t k = 0; k < row.r * row.c; ++k) {
            // Compares each pair once, 15 pairs for 3x2. The repeated elements matter here: the
            // fifth has the same value as the first, and if it also had the same block, freeing
            // the result would free that block twice.
            for (int64_t j = 0; j < k; ++j)
                EXPECT_NE(s->gsep[k].value.data, s->gsep[j].value.data);
            if (!row.temporary) {
                for (int64_t j = 0; j < 4; ++j)
                    EXPECT_NE(s->gsep[k].value.data, records[j].value.data);
            }
        }
        if (!row.temporary) {
            // The borrowed structure is as it was; its owner frees it.
            EXPECT_EQ(member_values(original), (std::vector<double>{1, 2, 3, 4}));
            // For these rows the test is the owner, so it marks its record temporary before
            // handing it to struct_value_free. Doing this for a temporary source would free blocks
            // that reshape has already taken over.
            original.flags = md_with_state(original.flags, STATE_TEMP);
            struct_value_free(&original);
        }
    }
}

// The text of a matrix opens with a newline, and each row's fields are followed by another, so 3x2
// gives four newlines.
TEST(Reshape, PrintedResults) {
    EXPECT_EQ(printed(OPC_intr_reshape, {{m23}, {S(3)}, {S(2)}}), "\n" + field(1) + field(2) + "\n" + field(3) +
                                                                      field(4) + "\n" + field(5) + field(6) + "\n");
    // The one stored off-diagonal 3 is printed twice, once on each side of the diagonal.
    EXPECT_EQ(printed(OPC_intr_xpnd, {{M(3, 1, {1, 3, 4})}}), "\n" + field(1) + field(3) + "\n" + field(3) +
                                                                  field(4) + "\n");
}

}  // namespace

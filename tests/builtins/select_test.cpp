// Row selection (packr, selif, delif), complex assembly, commandeerm and
// commandeersa, and putvals, through programs; a direct call shows the
// rebuilt string pool.
#include "kernel/builtins/builtins_internal.h"
#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

// The cases choose rows, join real and imaginary parts, overwrite single elements and turn
// existing memory into matrices or string arrays. Tables passed to check_all compare values,
// shapes and error codes. Where the memory layout itself matters, a test builds the records by
// hand, pushes them in argument order, runs the handler and reads offsets and word counts from the
// stack. The last test passes the address of an allocated block, which the result takes over.
const Value m32 = M(3, 2, {1, 2, 3, 4, 5, 6});

// A row goes as soon as one of its elements is missing. If no row is left the result is a 1x1
// matrix holding the missing value, never an empty matrix. For complex input only the real parts
// decide, so the row 2 + missing i stays and its missing imaginary part appears in the result.
TEST(Select, Packr) {
    // A NaN that carries extra payload bits (0x123). It has to count as missing too, and as a
    // scalar it comes back as the plain MISSING.
    const double nan_payload = bits_to_double(0xFFF8000000000123ull);
    check_all({
        {"drops the row with a missing value", OPC_intr_packr, {{M(3, 2, {1, 2, MISSING, 4, 5, 6})}}, 0,
         matrix(2, 2, {1, 2, 5, 6})},
        {"every row missing gives the missing value", OPC_intr_packr, {{M(2, 1, {MISSING, nan_payload})}}, 0,
         matrix(1, 1, {MISSING})},
        {"an infinity is not missing", OPC_intr_packr, {{M(2, 1, {INF, 1})}}, 0, matrix(2, 1, {INF, 1})},
        {"complex: only real parts are tested", OPC_intr_packr, {{Z(2, 1, {MISSING, 2}, {5, MISSING})}}, 0,
         matrix(1, 1, {2, MISSING}, true)},
        {"a missing scalar becomes the standard missing value", OPC_intr_packr, {{S(nan_payload)}}, 0,
         scalar(MISSING)},
        {"a scalar stays", OPC_intr_packr, {{S(5)}}, 0, scalar(5)},
        {"packr of a string", OPC_intr_packr, {{Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// Selif keeps the rows whose selector is not 0, which includes -1 and a missing value, and delif
// keeps those with 0: the selector (1, 0, 2) leaves row 2, that is {3, 4}. The selector must be a
// column with one element per row of x, and a wrong length and a wrong orientation have separate
// error codes.
TEST(Select, SelifAndDelif) {
    // When no row is kept, a string array also turns into a 1x1 matrix with the missing value, so
    // the type of the result can differ from that of x. A scalar x comes back as a 1x1 matrix,
    // unlike in packr, where it stays a scalar.
    check_all({
        {"selif keeps rows 1 and 3", OPC_intr_selif, {{m32}, {M(3, 1, {1, 0, 1})}}, 0, matrix(2, 2, {1, 2, 5, 6})},
        {"a missing selector is true", OPC_intr_selif, {{m32}, {M(3, 1, {MISSING, 0, 0})}}, 0, matrix(1, 2, {1, 2})},
        {"all rows kept", OPC_intr_selif, {{m32}, {M(3, 1, {1, 1, -1})}}, 0, matrix(3, 2, {1, 2, 3, 4, 5, 6})},
        {"no row kept gives the missing value", OPC_intr_selif, {{m32}, {M(3, 1, {0, 0, 0})}}, 0,
         matrix(1, 1, {MISSING})},
        {"delif keeps the rows with 0", OPC_intr_delif, {{m32}, {M(3, 1, {1, 0, 2})}}, 0, matrix(1, 2, {3, 4})},
        {"complex rows keep their imaginary parts", OPC_intr_selif,
         {{Z(3, 1, {1, 2, 3}, {4, 5, 6})}, {M(3, 1, {0, 1, 1})}}, 0, matrix(2, 1, {2, 3, 5, 6}, true)},
        {"a scalar x", OPC_intr_selif, {{S(4)}, {S(1)}}, 0, matrix(1, 1, {4})},
        {"string array rows", OPC_intr_selif, {{SA(3, 1, {"one", "two", "three"})}, {M(3, 1, {0, 1, 1})}}, 0,
         strings(2, 1, {"two", "three"})},
        {"string array rows of two columns", OPC_intr_delif,
         {{SA(3, 2, {"a", "bb", "ccc", "d", "", "ff"})}, {M(3, 1, {0, 1, 0})}}, 0,
         strings(2, 2, {"a", "bb", "", "ff"})},
        {"every string row kept", OPC_intr_selif, {{SA(2, 1, {"x", "y"})}, {M(2, 1, {1, 1})}}, 0,
         strings(2, 1, {"x", "y"})},
        {"no string row kept", OPC_intr_selif, {{SA(2, 1, {"x", "y"})}, {M(2, 1, {0, 0})}}, 0,
         matrix(1, 1, {MISSING})},
        {"two selectors for three rows", OPC_intr_selif, {{m32}, {M(2, 1, {1, 1})}}, ERR_ARGS_NOT_CONFORMABLE, {}},
        {"a row of selectors", OPC_intr_selif, {{m32}, {M(1, 3, {1, 1, 1})}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"a string selector", OPC_intr_selif, {{m32}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"an array x", OPC_intr_delif, {{A({2}, {1, 2})}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// Keeping rows 1 and 3 must write a new pool in row order. The text "a" moves from offset 5 to 0
// and "c" from 0 to 2. Copying the old offsets, or one range of the old pool, would pass with
// texts in ascending order but not with these.
TEST(Select, StringPoolIsRebuiltFromOffsetZero) {
    // A pool whose texts lie in reverse order: "c" at 0, "bb" at 2, "a" at 5.
    Stack s;
    // Three entries of two words each take 6 words, and the 8 bytes of text take one more.
    double *block = bi_alloc(7);
    auto *entries = reinterpret_cast<sa_entry *>(block);
    // Each entry is an offset and a length in bytes, and the length includes the closing NUL: 2
    // for "a", 3 for "bb".
    entries[0] = {5, 2};
    entries[1] = {2, 3};
    entries[2] = {0, 2};
    char *pool = reinterpret_cast<char *>(block + 6);
    // The texts use 2 + 3 + 2 = 7 bytes, and the last NUL pads the pool to a whole word.
    std::memcpy(pool, "c\0bb\0a\0\0", 8);
    matdesc x{};
    x.flags = TYPE_STRING_ARRAY | STATE_BITS_TEMP;
    x.data = block;
    // The size covers entries and pool together and has to agree with the allocation above.
    x.words = 7;
    x.rows = 3;
    x.cols = 1;
    s.push(x);
    double *sel = bi_alloc(3);
    // Dropping the middle row leaves a gap between the kept texts, which the new pool has to
    // close.
    sel[0] = 1, sel[1] = 0, sel[2] = 1;
    matdesc e3{};
    bi_put_block(&e3, TYPE_MATRIX, sel, 3, 3, 1);
    s.push(e3);
    // Success returns 1, while an error would be a negative code. The assertion ends the test here
    // on failure, since the lines below read the result.
    ASSERT_EQ(s.run(intr_selif), 1);
    const matdesc &r = s.at(1);
    ASSERT_EQ(r.rows, 2);
    const auto *re = reinterpret_cast<const sa_entry *>(r.data);
    // The first kept text starts the pool, and the second follows directly at 0 + 2 = 2.
    EXPECT_EQ(re[0].offset, 0u);
    EXPECT_EQ(re[0].length, 2u);
    EXPECT_EQ(re[1].offset, 2u);
    EXPECT_EQ(re[1].length, 2u);
    // Two entries take 4 words, and the 4 bytes of text are rounded up to one word.
    EXPECT_EQ(r.words, 5u);
    // The pool begins after the 4 words of entries. Only the 4 bytes in use are compared, so the
    // rest of that word is left open.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char *>(r.data + 4), "a\0c\0", 4), 0);
}

// The first argument supplies the real parts and the second the imaginary ones, and a complex
// argument contributes only its own real part. The result is marked complex even if the imaginary
// parts are all 0. A scalar or 1x1 is repeated to the other's shape.
TEST(Select, Complex) {
    // The numbers 100 to 123 are all different, so an element in the wrong place would show.
    std::vector<double> a423(24);
    for (int i = 0; i < 24; ++i)
        a423[size_t(i)] = 100 + i;
    // The real parts expected when the 2x3 matrix 1 to 6 is repeated over the four planes of a
    // 4x2x3 array: i = 5 gives 6 and i = 6 starts again with 1. The matrix has to match the last
    // two dimensions, so a 3x2 is refused.
    std::vector<double> re423(24);
    for (int i = 0; i < 24; ++i)
        re423[size_t(i)] = 1 + i % 6;
    check_all({
        {"2x2 and 0: marked complex", OPC_intr_complex, {{M(2, 2, {1, 2, 3, 4})}, {S(0)}}, 0,
         matrix(2, 2, {1, 2, 3, 4, 0, 0, 0, 0}, true)},
        {"two scalars", OPC_intr_complex, {{S(1)}, {S(2)}}, 0, matrix(1, 1, {1, 2}, true)},
        {"a scalar real part repeats", OPC_intr_complex, {{S(1)}, {M(1, 2, {5, 6})}}, 0,
         matrix(1, 2, {1, 1, 5, 6}, true)},
        {"only real parts are used", OPC_intr_complex, {{Z(1, 1, {1}, {9})}, {Z(1, 1, {2}, {9})}}, 0,
         matrix(1, 1, {1, 2}, true)},
        {"2x3 and 3x2", OPC_intr_complex, {{M(2, 3, {1, 2, 3, 4, 5, 6})}, {M(3, 2, {1, 2, 3, 4, 5, 6})}},
         ERR_NOT_CONFORMABLE, {}},
        {"2x3 with a 4x2x3 array", OPC_intr_complex, {{M(2, 3, {1, 2, 3, 4, 5, 6})}, {A({4, 2, 3}, a423)}}, 0,
         [&] {
             // The expected data are 24 real parts followed by 24 imaginary ones. The lambda is
             // called on the spot so that the joined vector can be built inside the table.
             std::vector<double> v = re423;
             v.insert(v.end(), a423.begin(), a423.end());
             return array({4, 2, 3}, v, true);
         }()},
        {"an array and a 1x1", OPC_intr_complex, {{A({2, 1}, {1, 2})}, {S(7)}}, 0, array({2, 1}, {1, 2, 7, 7}, true)},
        {"3x2 with a 4x2x3 array", OPC_intr_complex, {{M(3, 2, {1, 2, 3, 4, 5, 6})}, {A({4, 2, 3}, a423)}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"arrays of different dimensions", OPC_intr_complex, {{A({2, 2}, {1, 2, 3, 4})}, {A({4}, {1, 2, 3, 4})}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"a string", OPC_intr_complex, {{Str("a")}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// Each row of the index matrix is one position, with a column per dimension. On the 2x3, {1, 3, 2,
// 1} means (1, 3) and (2, 1), at offsets 2 and 3. There must be as many values as index rows, as
// one value is not spread over two positions. A single index column suits a vector but not a 2x3.
TEST(Select, Putvals) {
    const Value z23 = M(2, 3, {0, 0, 0, 0, 0, 0});
    // Here x decides the type of the result: a real value clears the imaginary part in a complex
    // x, and a complex value loses its own in a real x. A scalar x takes the value whatever the
    // index says, even 99. For arrays the last column of a short index runs over the remaining
    // dimensions together: (2, 3) on a 2x2x2 is offset 1*4 + 2 = 6.
    check_all({
        {"two positions of a 2x3", OPC_intr_putvals, {{z23}, {M(2, 2, {1, 3, 2, 1})}, {M(2, 1, {7, 8})}}, 0,
         matrix(2, 3, {0, 0, 7, 8, 0, 0})},
        {"the last element of a row", OPC_intr_putvals, {{M(1, 5, {1, 2, 3, 4, 5})}, {S(5)}, {S(1)}}, 0,
         matrix(1, 5, {1, 2, 3, 4, 1})},
        {"a real value into a complex x", OPC_intr_putvals, {{Z(1, 2, {1, 2}, {3, 4})}, {S(2)}, {S(9)}}, 0,
         matrix(1, 2, {1, 9, 3, 0}, true)},
        {"a complex value into a real x", OPC_intr_putvals, {{M(1, 2, {1, 2})}, {S(1)}, {Z(1, 1, {5}, {6})}}, 0,
         matrix(1, 2, {5, 2})},
        {"a scalar x takes v", OPC_intr_putvals, {{S(1)}, {S(99)}, {M(1, 1, {4})}}, 0, scalar(4)},
        {"a scalar x with two values", OPC_intr_putvals, {{S(1)}, {S(1)}, {M(2, 1, {4, 5})}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"one index column on a 2x3", OPC_intr_putvals, {{z23}, {S(1)}, {S(1)}}, ERR_ARGS_NOT_CONFORMABLE, {}},
        {"(2, 4) on a 2x3", OPC_intr_putvals, {{z23}, {M(1, 2, {2, 4})}, {S(1)}}, ERR_ILLEGAL_INDEX, {}},
        {"position 6 of five", OPC_intr_putvals, {{M(1, 5, {1, 2, 3, 4, 5})}, {S(6)}, {S(1)}}, ERR_ILLEGAL_INDEX, {}},
        {"position 0", OPC_intr_putvals, {{M(1, 5, {1, 2, 3, 4, 5})}, {S(0)}, {S(1)}}, ERR_ILLEGAL_INDEX, {}},
        {"a missing index", OPC_intr_putvals, {{M(1, 5, {1, 2, 3, 4, 5})}, {S(MISSING)}, {S(1)}}, ERR_ILLEGAL_INDEX,
         {}},
        {"two indices, one value", OPC_intr_putvals, {{M(1, 5, {1, 2, 3, 4, 5})}, {M(2, 1, {1, 2})}, {S(1)}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"a string index", OPC_intr_putvals, {{z23}, {Str("a")}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"array: a full index", OPC_intr_putvals, {{A({2, 3}, {0, 0, 0, 0, 0, 0})}, {M(1, 2, {2, 1})}, {S(9)}}, 0,
         array({2, 3}, {0, 0, 0, 9, 0, 0})},
        {"array: a short index runs over the rest", OPC_intr_putvals,
         {{A({2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0})}, {M(1, 2, {2, 3})}, {S(9)}}, 0,
         array({2, 2, 2}, {0, 0, 0, 0, 0, 0, 9, 0})},
        {"array: one column needs one dimension", OPC_intr_putvals, {{A({2, 3}, {0, 0, 0, 0, 0, 0})}, {S(1)}, {S(9)}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"array: one column on [3, 1]", OPC_intr_putvals, {{A({3, 1}, {0, 0, 0})}, {S(3)}, {S(9)}}, 0,
         array({3, 1}, {0, 0, 9})},
        {"array: more index columns than dimensions", OPC_intr_putvals, {{A({3}, {0, 0, 0})}, {M(1, 2, {1, 1})}, {S(9)}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"array: outside", OPC_intr_putvals, {{A({2, 3}, {0, 0, 0, 0, 0, 0})}, {M(1, 2, {3, 1})}, {S(9)}},
         ERR_ILLEGAL_INDEX, {}},
        {"putvals into a string", OPC_intr_putvals, {{Str("ab")}, {S(1)}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// The third argument is either a matrix, whose block is used, or a scalar whose 64 bits are read
// as an address. A block must hold at least r times c elements, so three do not make a 2x2.
TEST(Select, Commandeer) {
    // A string array's layout in a matrix: entry {0, 3}, then "ab" and NUL.
    const Value sa_words = M(3, 1, {bits_to_double(0), bits_to_double(3), chars8("ab")});
    // The addresses 0x1000 and 0x1001 are made up, so the refusal has to come before anything is
    // read there. Two counts of 2^32 multiply to 2^64, which wraps to 0 in 64 bits and would pass
    // a plain size comparison. In the last case the pool is one word, 8 bytes, and a text of 30
    // bytes would run past it.
    check_all({
        {"a variable's block as a 2x2", OPC_intr_commandeerm, {{S(2)}, {S(2)}, {M(1, 4, {1, 2, 3, 4})}}, 0,
         matrix(2, 2, {1, 2, 3, 4})},
        {"counts from matrices", OPC_intr_commandeerm, {{M(1, 1, {1})}, {M(1, 1, {3})}, {M(3, 1, {7, 8, 9})}}, 0,
         matrix(1, 3, {7, 8, 9})},
        {"a block smaller than r c", OPC_intr_commandeerm, {{S(2)}, {S(2)}, {M(1, 3, {1, 2, 3})}},
         ERR_INVALID_ARGUMENT, {}},
        {"a null address", OPC_intr_commandeerm, {{S(1)}, {S(1)}, {S(0)}}, ERR_INVALID_ARGUMENT, {}},
        {"an unaligned address", OPC_intr_commandeerm, {{S(1)}, {S(1)}, {S(bits_to_double(0x1001))}},
         ERR_INVALID_ARGUMENT, {}},
        {"r c overflows", OPC_intr_commandeerm, {{S(4294967296.0)}, {S(4294967296.0)}, {S(bits_to_double(0x1000))}},
         ERR_INVALID_ARGUMENT, {}},
        {"a negative count", OPC_intr_commandeerm, {{S(-1)}, {S(1)}, {S(bits_to_double(0x1000))}},
         ERR_INVALID_ARGUMENT, {}},
        {"a string count", OPC_intr_commandeerm, {{Str("a")}, {S(1)}, {M(1, 1, {1})}}, ERR_TYPE_MISMATCH, {}},
        {"a string address", OPC_intr_commandeerm, {{S(1)}, {S(1)}, {Str("abcdefg")}}, ERR_TYPE_MISMATCH, {}},
        {"a string array from a matrix's words", OPC_intr_commandeersa, {{S(1)}, {S(1)}, {sa_words}}, 0,
         strings(1, 1, {"ab"})},
        {"a string array whose text runs past the block", OPC_intr_commandeersa,
         {{S(1)}, {S(1)}, {M(3, 1, {bits_to_double(0), bits_to_double(30), chars8("ab")})}}, ERR_INVALID_ARGUMENT,
         {}},
    });
}

TEST(Select, CommandeermAdoptsAHeapBlockAtAnAddress) {
    // The block of a foreign call: the result owns it and frees it (ASan
    // reports a leak or a double free otherwise).
    auto *block = static_cast<double *>(plat_malloc(4 * sizeof(double)));
    // Stops the test before the loop could write through a null pointer.
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4; ++i)
        block[i] = 10 + i;
    double address;
    // Widening to 64 bits first means the copy below has 8 bytes to read whatever the size of a
    // pointer.
    const uint64_t bits = uint64_t(uintptr_t(block));
    // The address travels as a bit pattern. Converting the integer to a double would keep its
    // numeric value but change the bits, and the built-in would see another address.
    std::memcpy(&address, &bits, 8);
    // From here on the block belongs to the result, so the test neither reads nor frees it
    // afterwards.
    check({"a heap block at an address", OPC_intr_commandeerm, {{S(2)}, {S(2)}, {S(address)}}, 0,
           matrix(2, 2, {10, 11, 12, 13})});
}

}  // namespace

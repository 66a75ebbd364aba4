// Value descriptors and the globals they are stored into and read from.
#include <cstring>
#include <string>
#include <vector>

#include "kernel/platform/platform.h"
#include "tests/api/api_fixture.h"

namespace host_test {
namespace {

// Tests the client side of the value API: descriptors are built, stored into workspace globals,
// read back and released. Descriptors tests need no workspace, while Globals tests use the one
// from the fixture. Two rules run through the file: the copy form leaves the descriptor with the
// caller, and the move form consumes it, taking over its block if the freeable flag is set.
// Getters hand out descriptors that the caller must free. Contents are compared as raw bytes
// through the helper here, which copies them out so that they outlive the block they came from.
std::vector<uint8_t> bytes(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return {b, b + n};
}

TEST(Descriptors, ConstructorsLayOutTheEngineBlocks) {
    // Interleaved pairs (1, 2), (3, 4) are separated: real parts 1 3, imaginary 2 4.
    const double pairs[] = {1, 2, 3, 4};
    // A null imaginary pointer selects the interleaved form of the input. The block then holds
    // rows * cols real parts followed by as many imaginary parts, here 2 + 2 doubles.
    Matrix_t *c = MOXEL_MakeComplexMatrix(1, 2, pairs, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::vector<double>(c->data, c->data + 4), (std::vector<double>{1, 3, 2, 4}));
    EXPECT_EQ(c->is_complex, 1);
    EXPECT_EQ(c->freeable, 1);
    MOXEL_FreeMatrix(c);

    // A 2 x 3 array: count 6, the block holds the two orders and six elements.
    const double orders[] = {2, 3};
    const double six[] = {1, 2, 3, 4, 5, 6};
    Array_t *a = MOXEL_MakeArray(2, orders, six);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 6u);
    EXPECT_EQ(std::vector<double>(a->block, a->block + 8), (std::vector<double>{2, 3, 1, 2, 3, 4, 5, 6}));
    MOXEL_FreeArray(a);

    // "ab" and "": entries {0, 3} and {3, 1}; 32 table bytes + 4 pool bytes = 5 words.
    const char *texts[] = {"ab", ""};
    StringArray_t *sa = MOXEL_MakeStringArray(1, 2, texts);
    ASSERT_NE(sa, nullptr);
    const auto *e = static_cast<const StringElement_t *>(sa->block);
    EXPECT_EQ(e[0].offset, 0u);
    EXPECT_EQ(e[0].length, 3u);
    EXPECT_EQ(e[1].offset, 3u);
    EXPECT_EQ(e[1].length, 1u);
    EXPECT_EQ(sa->table_bytes, 32u);
    EXPECT_EQ(sa->words, 5u);
    // The string pool starts right after the table, at byte 32. It holds "ab" with its NUL and
    // then the single NUL of the empty string, which is why each entry's length counts the
    // terminator.
    EXPECT_EQ(bytes(static_cast<char *>(sa->block) + 32, 4), (std::vector<uint8_t>{'a', 'b', 0, 0}));
    MOXEL_FreeStringArray(sa);

    String_t *s = MOXEL_MakeString("abc");
    ASSERT_NE(s, nullptr);
    // The length counts the NUL, 3 + 1 = 4, while the buffer is filled up with zeros to a whole
    // 8-byte word. The check reads all 8 bytes, so the padding is part of the contract.
    EXPECT_EQ(s->length, 4u);
    EXPECT_EQ(bytes(s->data, 8), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 0, 0, 0}));
    MOXEL_FreeString(s);

    // A reference descriptor releases only itself (ASan: no free of a stack array).
    double mine[2] = {7, 8};
    Matrix_t *r = MOXEL_MakeMatrixRef(1, 2, mine);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->freeable, 0);
    MOXEL_FreeMatrix(r);
    EXPECT_EQ(mine[1], 8.0);

    // No elements: no block, not freeable.
    Matrix_t *z = MOXEL_MakeMatrix(0, 5, nullptr);
    // A null data pointer is fine here because 0 x 5 gives no elements to read; the 2 x 2 case in
    // the next test gets error 471 for the same pointer.
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->data, nullptr);
    EXPECT_EQ(z->freeable, 0);
    MOXEL_FreeMatrix(z);
}

// Each row wraps one bad call in a lambda without captures, so it converts to a plain function
// pointer; the sample data therefore arrives as parameters. In the last row 2^62 * 4 is 2^64,
// which wraps to 0 in 64 bits, so a check on the wrapped product alone would let it through.
TEST(Descriptors, BadSizesAreRefused) {
    const double one = 1;
    const double negative[] = {-2, 3};
    struct {
        const char *name;
        bool (*make)(const double *one, const double *negative);
        int error;
    } cases[] = {
        // 2^32 x 2^32 elements overflow 64 bits.
        {"overflowing matrix", [](const double *o, const double *) { return MOXEL_MakeMatrix(1ull << 32, 1ull << 32, o) != nullptr; }, 30},
        {"matrix without data", [](const double *, const double *) { return MOXEL_MakeMatrix(2, 2, nullptr) != nullptr; }, 471},
        {"complex without data", [](const double *, const double *) { return MOXEL_MakeComplexMatrix(1, 1, nullptr, nullptr) != nullptr; }, 471},
        {"negative order", [](const double *o, const double *n) { return MOXEL_MakeArray(2, n, o) != nullptr; }, 117},
        {"string without bytes", [](const double *, const double *) { return MOXEL_MakeStringN(nullptr, 3) != nullptr; }, 471},
        {"overflowing string array", [](const double *, const double *) { return MOXEL_MakeStringArray(1ull << 62, 4, nullptr) != nullptr; }, 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each call, so that a code left by the previous row cannot pass for this
        // one.
        MOXEL_SetError(0);
        EXPECT_FALSE(c.make(&one, negative));
        EXPECT_EQ(MOXEL_GetError(), c.error);
    }
    // Freeing null has to be harmless for each of the four kinds, so clients can release the
    // result of a failed constructor without a test.
    MOXEL_FreeMatrix(nullptr);
    MOXEL_FreeArray(nullptr);
    MOXEL_FreeString(nullptr);
    MOXEL_FreeStringArray(nullptr);
}

class Globals : public ApiFixture {};

// Stores a descriptor of each kind with the copy and the move form, reads
// it back with the plain and the clearing getter, and compares the blocks
// byte for byte with the descriptor's.
TEST_F(Globals, RoundTripsPerKind) {
    const double re[] = {1, 2, 3, 4, 5, 6};
    const double im[] = {-1, -2, -3, -4, -5, -6};
    const double orders[] = {2, 3};
    const char *texts[] = {"one", "", "three"};
    // Both passes use the same global names, so the move pass also stores over values left by the
    // copy pass.
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        // Real and complex matrices.
        for (bool cx : {false, true}) {
            Matrix_t *m = cx ? MOXEL_MakeComplexMatrix(2, 3, re, im) : MOXEL_MakeMatrix(2, 3, re);
            // The expected bytes are taken before the store, because the move form consumes the
            // descriptor and m must not be read afterwards. A complex 2 x 3 matrix has 6 real and
            // 6 imaginary parts, 12 * 8 = 96 bytes.
            const std::vector<uint8_t> want = bytes(m->data, (cx ? 12 : 6) * 8);
            // Kept for comparing addresses: after a move the global must hold this very block,
            // after a copy a different one.
            double *block = m->data;
            EXPECT_EQ(copy ? MOXEL_CopyMatrixToGlobal(ws, m, "m") : MOXEL_MoveMatrixToGlobal(ws, m, "m"), 0);
            MatrixInfo_t info{};
            EXPECT_EQ(MOXEL_GetMatrixInfo(ws, &info, "m"), 0);
            EXPECT_EQ(info.data == block, !copy);  // a freeable block is adopted
            // After a copy the descriptor is still the caller's to free. After a move, freeing it
            // here would release it twice.
            if (copy) MOXEL_FreeMatrix(m);
            Matrix_t *got = MOXEL_GetMatrix(ws, "m");
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->rows, 2u);
            EXPECT_EQ(got->cols, 3u);
            EXPECT_EQ(got->is_complex, cx ? 1 : 0);
            EXPECT_EQ(bytes(got->data, want.size()), want);
            MOXEL_FreeMatrix(got);
            // The clearing getter hands the global's block to the caller instead of duplicating
            // it, so info.data, read earlier, must be the same address. From here on taken owns
            // the block, and freeing it must not disturb the global.
            Matrix_t *taken = MOXEL_GetMatrixAndClear(ws, "m");
            ASSERT_NE(taken, nullptr);
            EXPECT_EQ(taken->data, info.data);  // the global's own block
            EXPECT_EQ(bytes(taken->data, want.size()), want);
            MOXEL_FreeMatrix(taken);
            double d = -1;
            EXPECT_EQ(MOXEL_GetDouble(ws, &d, "m"), 0);  // cleared: 1 x 1 zero
            EXPECT_EQ(d, 0.0);
        }
        // Real and complex N-dimensional arrays.
        for (bool cx : {false, true}) {
            Array_t *a = cx ? MOXEL_MakeComplexArray(2, orders, re, im) : MOXEL_MakeArray(2, orders, re);
            // An array block carries its orders in front of the elements: 2 + 6 = 8 doubles for
            // the real case, 2 + 12 = 14 for the complex one.
            const std::vector<uint8_t> want = bytes(a->block, (cx ? 14 : 8) * 8);
            EXPECT_EQ(copy ? MOXEL_CopyArrayToGlobal(ws, a, "a") : MOXEL_MoveArrayToGlobal(ws, a, "a"), 0);
            if (copy) MOXEL_FreeArray(a);
            EXPECT_EQ(MOXEL_GetSymbolType(ws, "a"), 17);
            Array_t *got = MOXEL_GetArray(ws, "a");
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->dims, 2u);
            EXPECT_EQ(got->count, 6u);
            EXPECT_EQ(bytes(got->block, want.size()), want);
            MOXEL_FreeArray(got);
            Array_t *taken = MOXEL_GetArrayAndClear(ws, "a");
            ASSERT_NE(taken, nullptr);
            EXPECT_EQ(taken->count, 6u);
            EXPECT_EQ(bytes(taken->block, want.size()), want);
            MOXEL_FreeArray(taken);
            // Cleared: one dimension of order 1 holding 0.
            Array_t *left = MOXEL_GetArray(ws, "a");
            ASSERT_NE(left, nullptr);
            EXPECT_EQ(left->dims, 1u);
            EXPECT_EQ(std::vector<double>(left->block, left->block + 2), (std::vector<double>{1, 0}));
            MOXEL_FreeArray(left);
        }
        // Strings.
        String_t *s = MOXEL_MakeString("hello");
        EXPECT_EQ(copy ? MOXEL_CopyStringToGlobal(ws, s, "s") : MOXEL_MoveStringToGlobal(ws, s, "s"), 0);
        if (copy) MOXEL_FreeString(s);
        String_t *gs = MOXEL_GetString(ws, "s");
        ASSERT_NE(gs, nullptr);
        EXPECT_EQ(gs->length, 6u);
        EXPECT_EQ(bytes(gs->data, 6), bytes("hello", 6));
        MOXEL_FreeString(gs);
        // String arrays.
        StringArray_t *sa = MOXEL_MakeStringArray(3, 1, texts);
        // Three 16-byte entries make 48 table bytes, and the pool needs 4 + 1 + 6 = 11 bytes for
        // "one", "" and "three" with their NULs. The sum of 59 is rounded up to 8 words, and the
        // comparison covers the padding as well.
        const std::vector<uint8_t> want = bytes(sa->block, sa->words * 8);
        EXPECT_EQ(copy ? MOXEL_CopyStringArrayToGlobal(ws, sa, "sa") : MOXEL_MoveStringArrayToGlobal(ws, sa, "sa"),
                  0);
        if (copy) MOXEL_FreeStringArray(sa);
        StringArray_t *gsa = MOXEL_GetStringArray(ws, "sa");
        ASSERT_NE(gsa, nullptr);
        EXPECT_EQ(gsa->rows, 3u);
        EXPECT_EQ(gsa->cols, 1u);
        EXPECT_EQ(gsa->table_bytes, 48u);
        EXPECT_EQ(bytes(gsa->block, gsa->words * 8), want);
        MOXEL_FreeStringArray(gsa);
        // Scalars.
        EXPECT_EQ(MOXEL_PutDouble(ws, 2.5, "x"), 0);
        MatrixInfo_t info{};
        EXPECT_EQ(MOXEL_GetMatrixInfo(ws, &info, "x"), 0);
        EXPECT_EQ(info.rows, 1u);
        EXPECT_EQ(*info.data, 2.5);
        // A scalar is stored as a 1 x 1 matrix, so the matrix getters work on it, and clearing it
        // leaves a readable 0 rather than removing the global.
        Matrix_t *one = MOXEL_GetMatrixAndClear(ws, "x");
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(one->data[0], 2.5);
        MOXEL_FreeMatrix(one);
        double d = -1;
        EXPECT_EQ(MOXEL_GetDouble(ws, &d, "x"), 0);
        EXPECT_EQ(d, 0.0);
    }
}

TEST_F(Globals, OwnershipByTheFreeableFlag) {
    // A reference descriptor is copied, even by the move form: the client's
    // array stays the client's.
    double mine[2] = {1, 2};
    // The record is created inside the call and no pointer to it is kept, which works because the
    // move form releases the record even when it has to copy the data.
    EXPECT_EQ(MOXEL_MoveMatrixToGlobal(ws, MOXEL_MakeMatrixRef(1, 2, mine), "m"), 0);
    // Changing the client's array after the store shows whether the global shares it: the 1.0 read
    // back below proves a separate copy.
    mine[0] = 99;
    Matrix_t *got = MOXEL_GetMatrix(ws, "m");
    EXPECT_EQ(got->data[0], 1.0);
    MOXEL_FreeMatrix(got);
    char text[] = "ref";
    EXPECT_EQ(MOXEL_MoveStringToGlobal(ws, MOXEL_MakeStringRef(text), "s"), 0);
    text[0] = 'X';
    String_t *gs = MOXEL_GetString(ws, "s");
    EXPECT_STREQ(gs->data, "ref");
    MOXEL_FreeString(gs);

    // Blocks handed over with the assign forms are adopted as they are.
    auto *block = static_cast<double *>(MOXEL_Malloc(4 * sizeof(double)));
    for (int i = 0; i < 4; ++i) block[i] = i;
    EXPECT_EQ(MOXEL_AssignFreeableMatrix(ws, 2, 1, 1, block, "c"), 0);
    MatrixInfo_t info{};
    EXPECT_EQ(MOXEL_GetMatrixInfo(ws, &info, "c"), 0);
    EXPECT_EQ(info.data, block);
    EXPECT_EQ(info.is_complex, 1);
    auto *ablock = static_cast<double *>(MOXEL_Malloc(5 * sizeof(double)));
    const double a[] = {3, 1, 2, 3};  // orders 3 and 1, then three elements
    std::memcpy(ablock, a, sizeof a);
    ablock[4] = 4;
    // No element count is passed. The engine derives it from the orders at the front of the block,
    // 3 * 1 = 3, so those must be filled in before the call.
    EXPECT_EQ(MOXEL_AssignFreeableArray(ws, 2, 0, ablock, "arr"), 0);
    Array_t *ga = MOXEL_GetArray(ws, "arr");
    ASSERT_NE(ga, nullptr);
    EXPECT_EQ(ga->count, 3u);
    MOXEL_FreeArray(ga);

    // A move into a dead workspace still consumes the descriptor (ASan: no leak).
    int stale = 0;
    EXPECT_EQ(MOXEL_MoveMatrixToGlobal(reinterpret_cast<WorkspaceHandle_t *>(&stale),
                                       MOXEL_MakeMatrix(1, 1, mine), "m"),
              495);
}

// Records from the New constructors are empty until the client fills
// them with blocks from the engine's heap; the flag says who frees a block.
TEST_F(Globals, NewRecordsFilledByTheClient) {
    Matrix_t *m = MOXEL_NewMatrix();
    Array_t *a = MOXEL_NewArray();
    String_t *s = MOXEL_NewString();
    StringArray_t *sa = MOXEL_NewStringArray();
    // Checked together before any field is touched, since the code below writes through all four
    // pointers.
    ASSERT_TRUE(m != nullptr && a != nullptr && s != nullptr && sa != nullptr);
    EXPECT_TRUE(m->data == nullptr && m->rows == 0 && m->cols == 0 && m->is_complex == 0 && m->freeable == 0);
    EXPECT_TRUE(a->block == nullptr && a->dims == 0 && a->count == 0 && a->freeable == 0);
    EXPECT_TRUE(s->data == nullptr && s->length == 0 && s->freeable == 0);
    EXPECT_TRUE(sa->block == nullptr && sa->words == 0 && sa->freeable == 0);

    // A 2 x 2 matrix moved in: its block is adopted, not copied.
    auto *mb = static_cast<double *>(MOXEL_Malloc(4 * sizeof(double)));
    for (int i = 0; i < 4; ++i) mb[i] = i + 1;
    *m = Matrix_t{mb, 2, 2, 0, 1};
    EXPECT_EQ(MOXEL_MoveMatrixToGlobal(ws, m, "m"), 0);
    MatrixInfo_t info{};
    EXPECT_EQ(MOXEL_GetMatrixInfo(ws, &info, "m"), 0);
    EXPECT_EQ(info.data, mb);
    Matrix_t *got = MOXEL_GetMatrix(ws, "m");
    ASSERT_NE(got, nullptr);
    // Packs both orders into one number, 2 * 10 + 2 = 22, so a single check covers rows and
    // columns.
    EXPECT_EQ(got->rows * 10 + got->cols, 22u);
    EXPECT_EQ(std::vector<double>(got->data, got->data + 4), (std::vector<double>{1, 2, 3, 4}));
    MOXEL_FreeMatrix(got);

    // A 3 x 1 array copied in; freeing the record releases the client's
    // block with it (ASan: no leak).
    auto *ab = static_cast<double *>(MOXEL_Malloc(5 * sizeof(double)));
    const double orders_and_elements[] = {3, 1, 7, 8, 9};
    std::memcpy(ab, orders_and_elements, sizeof orders_and_elements);
    *a = Array_t{ab, 2, 3, 0, 1};
    // The copy form does not take the block even though the freeable flag is 1, so the record
    // still owns it and MOXEL_FreeArray must follow.
    EXPECT_EQ(MOXEL_CopyArrayToGlobal(ws, a, "a"), 0);
    MOXEL_FreeArray(a);
    Array_t *ga = MOXEL_GetArray(ws, "a");
    ASSERT_NE(ga, nullptr);
    EXPECT_EQ(ga->count, 3u);
    EXPECT_EQ(std::vector<double>(ga->block, ga->block + 5), std::vector<double>(orders_and_elements, orders_and_elements + 5));
    MOXEL_FreeArray(ga);

    // "hi" in a word-sized buffer.
    auto *sb = static_cast<char *>(MOXEL_Malloc(8));
    std::memcpy(sb, "hi\0\0\0\0\0\0", 8);
    *s = String_t{sb, 3, 1};
    EXPECT_EQ(MOXEL_MoveStringToGlobal(ws, s, "s"), 0);
    String_t *gs = MOXEL_GetString(ws, "s");
    ASSERT_NE(gs, nullptr);
    EXPECT_STREQ(gs->data, "hi");
    MOXEL_FreeString(gs);

    // 1 x 2 string array "a" and "": entries {0, 2} and {2, 1}, 32 table
    // bytes and 3 pool bytes in 5 words.
    auto *block = static_cast<uint8_t *>(MOXEL_Malloc(40));
    // Zeroing first supplies the NULs at bytes 33 and 34 and the padding up to byte 40, so just
    // the letter has to be written. Without it the strings might lack their terminators and the
    // comparison below would read undefined bytes.
    std::memset(block, 0, 40);
    const StringElement_t entries[] = {{0, 2}, {2, 1}};
    std::memcpy(block, entries, sizeof entries);
    block[32] = 'a';
    *sa = StringArray_t{block, 1, 2, 5, 32, 1};
    EXPECT_EQ(MOXEL_MoveStringArrayToGlobal(ws, sa, "sa"), 0);
    StringArray_t *gsa = MOXEL_GetStringArray(ws, "sa");
    ASSERT_NE(gsa, nullptr);
    EXPECT_EQ(gsa->cols, 2u);
    // The expected block is the 32 bytes of the table followed by one pool word: 'a', its NUL, the
    // NUL of "" and five bytes of padding.
    std::vector<uint8_t> want = bytes(entries, 32);
    want.insert(want.end(), {'a', 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(bytes(gsa->block, 40), want);
    MOXEL_FreeStringArray(gsa);

    // A record freed unfilled, and one over the client's own array: only
    // the record goes.
    MOXEL_FreeMatrix(MOXEL_NewMatrix());
    double mine[1] = {5};
    Matrix_t *ref = MOXEL_NewMatrix();
    ASSERT_NE(ref, nullptr);
    *ref = Matrix_t{mine, 1, 1, 0, 0};
    MOXEL_FreeMatrix(ref);
    EXPECT_EQ(mine[0], 5.0);
}

TEST(Descriptors, NewRecordsWithoutMemory) {
    const std::pair<const char *, bool (*)()> cases[] = {
        {"matrix", [] { return MOXEL_NewMatrix() != nullptr; }},
        {"array", [] { return MOXEL_NewArray() != nullptr; }},
        {"string", [] { return MOXEL_NewString() != nullptr; }},
        {"string array", [] { return MOXEL_NewStringArray() != nullptr; }},
    };
    for (const auto &[what, make] : cases) {
        SCOPED_TRACE(what);
        // Both allocators are replaced, so the test does not depend on which one a constructor
        // uses. They are set again on each pass because platform_calls_reset below restores them
        // right after the single call, before the results are checked.
        platform_calls.calloc = [](size_t, size_t) -> void * { return nullptr; };
        platform_calls.malloc = [](size_t) -> void * { return nullptr; };
        MOXEL_SetError(0);
        const bool made = make();
        platform_calls_reset();
        EXPECT_FALSE(made);
        EXPECT_EQ(MOXEL_GetError(), 30);
    }
}

TEST_F(Globals, EmptyValuesAndTheEmptyMarker) {
    Matrix_t *none = MOXEL_MakeMatrix(0, 0, nullptr);
    EXPECT_EQ(MOXEL_CopyMatrixToGlobal(ws, none, "e"), 0);
    MOXEL_FreeMatrix(none);
    // A 0 x 0 matrix is stored as a value marked by a flag, so the flag is read from the global
    // itself as well as through the getter.
    EXPECT_NE(global("e")->flags & MD_EMPTY, 0u);
    Matrix_t *got = MOXEL_GetMatrix(ws, "e");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->rows, 0u);
    EXPECT_EQ(got->cols, 0u);
    EXPECT_EQ(got->data, nullptr);
    EXPECT_EQ(got->freeable, 0);
    MOXEL_FreeMatrix(got);

    // Low word 0xFFFF, high word 0x7FFFFFFF: the element is the empty marker.
    const double marker = bits_to_double(0x7FFFFFFF0000FFFFull);
    EXPECT_EQ(MOXEL_MoveMatrixToGlobal(ws, MOXEL_MakeMatrix(1, 1, &marker), "k"), 0);
    EXPECT_NE(global("k")->flags & MD_EMPTY, 0u);
    const double plain = 4;
    // Storing an ordinary number over the marker must take the flag away again; otherwise k would
    // go on reading as empty.
    EXPECT_EQ(MOXEL_MoveMatrixToGlobal(ws, MOXEL_MakeMatrix(1, 1, &plain), "k"), 0);
    EXPECT_EQ(global("k")->flags & MD_EMPTY, 0u);

    // With 0 dimensions there are neither orders nor elements, so both pointers may be null and
    // the array read back has no block.
    EXPECT_EQ(MOXEL_MoveArrayToGlobal(ws, MOXEL_MakeArray(0, nullptr, nullptr), "ea"), 0);
    Array_t *ea = MOXEL_GetArray(ws, "ea");
    ASSERT_NE(ea, nullptr);
    EXPECT_EQ(ea->dims, 0u);
    EXPECT_EQ(ea->block, nullptr);
    MOXEL_FreeArray(ea);
}

TEST_F(Globals, ReadErrors) {
    const double four[] = {1, 2, 3, 4};
    const char *two[] = {"a", "b"};
    const char *one[] = {"abc"};
    ASSERT_EQ(MOXEL_MoveMatrixToGlobal(ws, MOXEL_MakeMatrix(2, 2, four), "m22"), 0);
    // The real part is 1 and the imaginary part 2. Though it has a single element, GetDouble must
    // refuse it with 41, as one double cannot hold both parts.
    ASSERT_EQ(MOXEL_MoveMatrixToGlobal(ws, MOXEL_MakeComplexMatrix(1, 1, four, four + 1), "c11"), 0);
    ASSERT_EQ(MOXEL_MoveStringToGlobal(ws, MOXEL_MakeString("str"), "s"), 0);
    ASSERT_EQ(MOXEL_MoveStringArrayToGlobal(ws, MOXEL_MakeStringArray(1, 2, two), "sa12"), 0);
    ASSERT_EQ(MOXEL_MoveStringArrayToGlobal(ws, MOXEL_MakeStringArray(1, 1, one), "sa11"), 0);

    double d = 0;
    MatrixInfo_t info{};
    // The calls run while this table is being built, not in the loop. In each conditional the
    // getter finishes before MOXEL_GetError is read, so every row keeps the code of its own call.
    struct {
        const char *name;
        int status;
        int expected;
    } cases[] = {
        {"GetDouble 2 x 2", MOXEL_GetDouble(ws, &d, "m22"), 41},
        {"GetDouble complex 1 x 1", MOXEL_GetDouble(ws, &d, "c11"), 41},
        {"GetDouble string", MOXEL_GetDouble(ws, &d, "s"), 71},
        {"GetDouble missing", MOXEL_GetDouble(ws, &d, "nothing"), 470},
        {"GetMatrixInfo string", MOXEL_GetMatrixInfo(ws, &info, "s"), 71},
        {"GetMatrix string", MOXEL_GetMatrix(ws, "s") == nullptr ? MOXEL_GetError() : 0, 71},
        {"GetArray matrix", MOXEL_GetArray(ws, "m22") == nullptr ? MOXEL_GetError() : 0, 71},
        {"GetString 1 x 2 array", MOXEL_GetString(ws, "sa12") == nullptr ? MOXEL_GetError() : 0, 71},
        {"GetStringArray matrix", MOXEL_GetStringArray(ws, "m22") == nullptr ? MOXEL_GetError() : 0, 71},
        {"GetMatrix missing", MOXEL_GetMatrix(ws, "nothing") == nullptr ? MOXEL_GetError() : 0, 470},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, c.expected);
    }
    // One-element string arrays read as strings and strings as 1 x 1 arrays.
    String_t *s = MOXEL_GetString(ws, "sa11");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length, 4u);
    EXPECT_STREQ(s->data, "abc");
    MOXEL_FreeString(s);
    StringArray_t *sa = MOXEL_GetStringArray(ws, "s");
    ASSERT_NE(sa, nullptr);
    // L = 4: 4 / 8 + 2 words, plus 1 as 4 is not a multiple of 8.
    EXPECT_EQ(sa->words, 3u);
    EXPECT_EQ(sa->table_bytes, 16u);
    // The text follows a table of one 16-byte entry, hence the offset of 16.
    EXPECT_STREQ(static_cast<char *>(sa->block) + 16, "str");
    MOXEL_FreeStringArray(sa);

    // Cleared because the failed reads above left a code behind. Asking for the type of a missing
    // global returns 0 and is not an error, unlike reading its value, which gives 470.
    MOXEL_SetError(0);
    EXPECT_EQ(MOXEL_GetSymbolType(ws, "nothing"), 0);
    EXPECT_EQ(MOXEL_GetError(), 0);
    EXPECT_EQ(MOXEL_GetSymbolType(ws, "m22"), 6);
    EXPECT_EQ(MOXEL_GetSymbolType(ws, "sa12"), 15);
}

TEST_F(Globals, StoreErrors) {
    // Names may have up to 32 characters: this one is accepted, and one more character gives 91.
    const std::string name32(32, 'n');
    EXPECT_EQ(MOXEL_PutDouble(ws, 1, name32.c_str()), 0);
    EXPECT_EQ(MOXEL_PutDouble(ws, 1, (name32 + "x").c_str()), 91);
    EXPECT_EQ(MOXEL_GetError(), 91);
    EXPECT_EQ(state()->symbol_count, 2);  // nothing created for the long name
    EXPECT_EQ(MOXEL_CopyMatrixToGlobal(ws, nullptr, "m"), 471);

    // A string whose last byte is not its NUL.
    char raw[4] = {'a', 'b', 'c', 'd'};
    // The given length of 4 is meant to include the NUL, but the fourth byte is 'd'. The store
    // must check the last byte itself, because a reference descriptor takes the client's bytes as
    // they are.
    String_t *s = MOXEL_MakeStringRefN(raw, 4);
    EXPECT_EQ(MOXEL_CopyStringToGlobal(ws, s, "s"), 473);
    MOXEL_FreeString(s);
    // A string-array entry that reaches past the block.
    const char *texts[] = {"ab"};
    StringArray_t *sa = MOXEL_MakeStringArray(1, 1, texts);
    static_cast<StringElement_t *>(sa->block)->length = 100;
    // The descriptor is not freed afterwards: the move form consumes it even when the store is
    // refused. The same holds for the array below.
    EXPECT_EQ(MOXEL_MoveStringArrayToGlobal(ws, sa, "sa"), 117);
    // An array descriptor whose count disagrees with its orders.
    const double data[] = {2, 2, 0, 0, 0, 0};
    // With null orders, the data begins with them: 2 and 2, then four zero elements. The right
    // count is 2 * 2 = 4, so setting it to 5 makes the descriptor contradict its block.
    Array_t *a = MOXEL_MakeArray(2, nullptr, data);
    a->count = 5;
    EXPECT_EQ(MOXEL_MoveArrayToGlobal(ws, a, "a"), 117);

    // Procedure globals keep their kind.
    matdesc *p = &state()->items[symbol_lookup(state(), "proc", 1) / SYMBOL_ITEM_SIZE].value;
    p->flags = md_proc_flags(TYPE_PROC, 0, 0) | STATE_BITS_BORROWED;
    // A store must not replace a procedure with data; the type is read again afterwards to show
    // that the refusal changed nothing.
    EXPECT_EQ(MOXEL_PutDouble(ws, 1, "proc"), 481);
    EXPECT_EQ(MOXEL_GetSymbolType(ws, "proc"), 8);

    int stale = 0;
    EXPECT_EQ(MOXEL_PutDouble(reinterpret_cast<WorkspaceHandle_t *>(&stale), 1, "x"), 495);
    EXPECT_NE(log().find(" 0495 Workspace inactive or corrupt :\n"), std::string::npos);
}

TEST_F(Globals, CopyGlobalBetweenWorkspaces) {
    WorkspaceHandle_t *other = MOXEL_CreateWorkspace("other");
    ASSERT_NE(other, nullptr);
    const double orders[] = {2, 2};
    const double re[] = {1, 2, 3, 4};
    const double im[] = {5, 6, 7, 8};
    ASSERT_EQ(MOXEL_MoveArrayToGlobal(ws, MOXEL_MakeComplexArray(2, orders, re, im), "z"), 0);
    ASSERT_EQ(MOXEL_PutDouble(ws, 1.25, "x"), 0);
    const char *texts[] = {"p", "q"};
    ASSERT_EQ(MOXEL_MoveStringArrayToGlobal(ws, MOXEL_MakeStringArray(2, 1, texts), "t"), 0);

    // The target workspace and name come before the source. The block compared below has 2 orders,
    // 4 real and 4 imaginary parts, 10 doubles in all, so both halves of the complex array must
    // arrive.
    EXPECT_EQ(MOXEL_CopyGlobal(other, "z2", ws, "z"), 0);
    Array_t *a = MOXEL_GetArray(other, "z2");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->is_complex, 1);
    EXPECT_EQ(std::vector<double>(a->block, a->block + 10), (std::vector<double>{2, 2, 1, 2, 3, 4, 5, 6, 7, 8}));
    MOXEL_FreeArray(a);
    EXPECT_EQ(MOXEL_CopyGlobal(other, "x", ws, "x"), 0);
    Matrix_t *m = MOXEL_GetMatrix(other, "x");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data[0], 1.25);
    MOXEL_FreeMatrix(m);
    EXPECT_EQ(MOXEL_CopyGlobal(other, "t", ws, "t"), 0);
    StringArray_t *t = MOXEL_GetStringArray(other, "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rows, 2u);
    MOXEL_FreeStringArray(t);

    // Onto itself: nothing to do.
    EXPECT_EQ(MOXEL_CopyGlobal(ws, "X", ws, "x"), 0);
    EXPECT_EQ(MOXEL_CopyGlobal(other, "y", ws, "missing"), 470);
    EXPECT_EQ(MOXEL_CopyGlobal(other, std::string(33, 'y').c_str(), ws, "x"), 91);
    // The test created this second workspace itself and so releases it here.
    MOXEL_FreeWorkspace(other);
}

}  // namespace
}  // namespace host_test

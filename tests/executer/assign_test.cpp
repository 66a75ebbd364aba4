// Assignment of every value kind to globals: moves of temporaries, copies
// of shared values, type changes, refusals, and the multiple assignment.
#include <cstring>

#include "tests/executer/exec_fixture.h"

namespace {

using exec_test::Loaded;
using exec_test::words_of;
using mxb::Program;

// One row per kind of value. A scalar row is compared on its type, flags and null data pointer
// only, so its rows, cols, words and data entries are never read.
struct ValueCase {
    const char *what;
    // A plain function pointer accepts only lambdas without captures, so the offset of the other
    // global comes in as an argument.
    void (*push)(mxb::Code &, int64_t other);  // pushes the value to store
    uint32_t type;
    bool complex;
    int64_t rows, cols;
    // Size of the data block in 8-byte words. A complex 1x1 takes two, one for the real and one
    // for the imaginary part; an array counts its dims as well, so dims {2} plus two elements make
    // 3.
    uint64_t words;
    std::vector<uint64_t> data;  // expected words (empty: none)
    bool shares_other;           // the value was another global's: copied
};

TEST(Assign, EveryValueKindIntoAGlobal) {
    const double one = 1.0, two = 2.0;
    const ValueCase cases[] = {
        {"integer", [](mxb::Code &c, int64_t) { c.push_int(-7); }, TYPE_SCALAR, false, 0, 0, 0, {}, false},
        {"real", [](mxb::Code &c, int64_t) { c.push_real(0.25); }, TYPE_SCALAR, false, 0, 0, 0, {}, false},
        // "abc" + NUL in one word: rows 1, cols 4.
        {"string constant", [](mxb::Code &c, int64_t) { c.push_string("abc"); }, TYPE_STRING, false, 1, 4, 1,
         {0x636261ull}, false},
        {"matrix constant",
         [](mxb::Code &c, int64_t) { c.constant(1558, 1, 2, false, false, 6, words_of({1.0, 2.0})); },
         TYPE_MATRIX, false, 1, 2, 2, words_of({1.0, 2.0}), false},
        {"complex constant",
         [](mxb::Code &c, int64_t) { c.constant(1140, 1, 1, true, false, 6, words_of({3.0, 4.0})); },
         TYPE_MATRIX, true, 1, 1, 2, words_of({3.0, 4.0}), false},
        // dims {2}, then 2 elements.
        {"array constant",
         [](mxb::Code &c, int64_t) { c.constant(1140, 1, 0, false, false, 17, words_of({2.0, 5.0, 6.0})); },
         TYPE_ARRAY, false, 1, 0, 3, words_of({2.0, 5.0, 6.0}), false},
        {"borrowed matrix", [](mxb::Code &c, int64_t other) { c.push_global(other); }, TYPE_MATRIX, false, 1, 2, 2,
         words_of({one, two}), true},
    };
    for (const ValueCase &k : cases) {
        Program p;
        // Starting as a string gives x a block of its own, so each row has to replace an existing
        // value, not fill an empty one.
        const int64_t x = p.global("x", mxb::Value::string("old value that is replaced"));
        const int64_t other = p.global("other", mxb::Value::matrix(1, 2, {one, two}));
        // For "=" the target goes on the stack first and the value on top of it.
        p.main().target_global(x);
        k.push(p.main(), other);
        p.main().op("=");
        p.main().end_of_code();
        Loaded run(p);
        ASSERT_EQ(run.load_status, 0) << k.what;
        ASSERT_EQ(run.run(), 0) << k.what;
        EXPECT_EQ(run.top, 0) << k.what;
        const matdesc *g = run.global("x");
        EXPECT_EQ(md_type(g->flags), k.type) << k.what;
        EXPECT_EQ(run.kind("x"), static_cast<int16_t>(k.type)) << k.what;
        // A scalar lives in the descriptor itself and has no block, so the block checks below
        // don't apply to it.
        if (k.type == TYPE_SCALAR) {
            EXPECT_EQ(g->flags, FLAGS_STACK_SCALAR) << k.what;
            EXPECT_EQ(g->data, nullptr) << k.what;
            continue;
        }
        EXPECT_EQ(md_state(g->flags), STATE_BORROWED) << k.what;
        EXPECT_EQ((g->flags & MD_COMPLEX) != 0, k.complex) << k.what;
        EXPECT_EQ(g->rows, k.rows) << k.what;
        // For an array the sizes are the leading words of the data, which the memcmp below covers;
        // cols is not compared.
        if (k.type != TYPE_ARRAY) {
            EXPECT_EQ(g->cols, k.cols) << k.what;
        }
        // This has to stop the test on a mismatch, because the memcmp reads k.words * 8 bytes from
        // both sides.
        ASSERT_EQ(g->words, k.words) << k.what;
        EXPECT_EQ(std::memcmp(g->data, k.data.data(), k.words * 8), 0) << k.what;
        if (k.shares_other) {
            EXPECT_NE(g->data, run.global("other")->data) << k.what;
        }
    }
}

TEST(Assign, TypeFollowsTheLastStore) {
    // x = "abc"; x = 5: the string's block is freed (ASan) and x is a scalar
    Program p;
    const int64_t x = p.global("x", mxb::Value::matrix(1, 1, {0}));
    mxb::Code &c = p.main();
    c.target_global(x);
    c.push_string("abc");
    c.op("=");
    // The first "=" took its target off the stack along with the value, so the second store pushes
    // x again.
    c.target_global(x);
    c.push_int(5);
    c.op("=");
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    EXPECT_EQ(run.global("x")->flags, FLAGS_STACK_SCALAR);
    EXPECT_EQ(run.kind("x"), TYPE_SCALAR);
}

TEST(Assign, SelfAssignmentReusesTheBlock) {
    Program p;
    const int64_t x = p.global("x", mxb::Value::matrix(1, 3, {1, 2, 3}));
    p.main().target_global(x);
    p.main().push_global(x);
    p.main().op("=");
    p.main().end_of_code();
    Loaded run(p);
    // The address can only be read between loading and running: it is the block that the run must
    // leave in place.
    const double *before = run.global("x")->data;
    ASSERT_EQ(run.run(), 0);
    EXPECT_EQ(run.global("x")->data, before);
    EXPECT_EQ(run.global("x")->data[2], 3.0);
}

// After a refused run, top holds a negative status in place of the stack depth, and each row
// expects its own.
struct RefusalCase {
    const char *what;
    void (*write)(mxb::Code &, int64_t x);
    int32_t top;
};

TEST(Assign, Refusals) {
    const RefusalCase cases[] = {
        {"one operand", [](mxb::Code &c, int64_t x) { c.target_global(x); c.op("="); }, -105},
        {"no target flag", [](mxb::Code &c, int64_t x) { c.push_global(x); c.push_int(1); c.op("="); }, -136},
        {"scalar into a sparse target",
         [](mxb::Code &c, int64_t x) { c.operand(550, x); c.push_int(1); c.op("="); }, -181},
        {"pop: value below the target", [](mxb::Code &c, int64_t x) { c.push_int(1); c.push_int(2); c.op("pop"); (void)x; },
         -136},
    };
    for (const RefusalCase &k : cases) {
        Program p;
        const int64_t x = p.global("x", mxb::Value::matrix(1, 1, {4}));
        k.write(p.main(), x);
        p.main().end_of_code();
        Loaded run(p);
        EXPECT_EQ(run.run(), 1) << k.what;
        EXPECT_EQ(run.top, k.top) << k.what;
        EXPECT_EQ(run.global("x")->data[0], 4.0) << k.what;  // unchanged
    }
}

// "pop" takes its operands the other way round from "=": the target is on top. A value already on
// the stack, such as a procedure's result, can thus be stored afterwards.
TEST(Assign, PopStoresTheValueBelowTheTarget) {
    Program p;
    const int64_t x = p.scalar("x", 0);
    p.main().push_int(6);
    p.main().target_global(x);
    p.main().op("pop");
    p.main().end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    EXPECT_EQ(run.global("x")->scalar, 6.0);
}

TEST(Assign, MultipleAssignment) {
    // { a, b } = 1, 2 with b's value the same shared block as a's.
    Program p;
    const int64_t a = p.scalar("a", 0);
    const int64_t b = p.scalar("b", 0);
    const int64_t m = p.global("m", mxb::Value::matrix(1, 1, {5}));
    mxb::Code &c = p.main();
    c.target_global(a);
    c.target_global(b);
    c.push_global(m);
    c.push_global(m);
    c.op(1393);
    // The number of targets follows the opcode as a word in the code, not as a stack operand. Here
    // 2 matches the four entries a, b, m, m.
    c.word(2);
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    EXPECT_EQ(run.top, 0);
    EXPECT_EQ(run.global("a")->data[0], 5.0);
    EXPECT_EQ(run.global("b")->data[0], 5.0);
    // Were a block shared, a later change through one name would show under the other.
    EXPECT_NE(run.global("a")->data, run.global("b")->data);
    EXPECT_NE(run.global("a")->data, run.global("m")->data);
}

// The count word is always 2, which calls for four entries: two targets, then two values. The rows
// push extra_values + targets + 2 entries: 3 is too few, 6 too many, and 4 is the right number but
// with a plain 9 where the first target belongs.
TEST(Assign, MultipleAssignmentCounts) {
    struct Case {
        const char *what;
        int extra_values;  // plain values below the targets
        int targets;
        int32_t top;
    };
    const Case cases[] = {
        {"three entries for two returns", 0, 1, -527},
        {"more entries than targets", 3, 1, -528},
        // X, T and the two values: an internal error ends the run unreported.
        {"entries that do not pair up", 1, 1, -1},
    };
    for (const Case &k : cases) {
        Program p;
        const int64_t t = p.scalar("t", 0);
        mxb::Code &c = p.main();
        // The extra values go in first so that they lie beneath the targets.
        for (int i = 0; i < k.extra_values; ++i) c.push_int(9);
        for (int i = 0; i < k.targets; ++i) c.target_global(t);
        c.push_int(1);
        c.push_int(2);
        c.op(1393);
        c.word(2);
        c.end_of_code();
        Loaded run(p);
        EXPECT_EQ(run.run(), 1) << k.what;
        EXPECT_EQ(run.top, k.top) << k.what;
    }
}

}  // namespace

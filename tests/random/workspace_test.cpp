// The workspace generator (rndi, rndu, rndn with rndseed, rndmult and
// rndcon) and its seeded forms rndus and rndns on global and local seed
// variables, run as builder-made programs.
#include <set>

#include "tests/random/random_fixture.h"

using namespace random_test;

namespace {

// The generator's definition: x <- 1664525 x + 1013904223 modulo 2^32.
// From 0 the first three words are 1013904223, 1196435762, 3519870697, and
// the first uniform 1013904223 / 2^32 = 0.23606797284446657.
TEST(WorkspaceGenerator, FirstNumbersFromSeedZero) {
    Script s;
    s.statement(OPC_stmt_rndseed, 0);
    s.call({"i"}, OPC_intr_rndi, {lit(3), lit(1)});
    s.statement(OPC_stmt_rndseed, 0);
    s.call({"u"}, OPC_intr_rndu, {lit(1), lit(1)});
    const Outcome out = s.run({"i", "u"});
    ASSERT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(out["i"].type, TYPE_MATRIX);
    EXPECT_EQ(out["i"].rows, 3);
    EXPECT_EQ(out["i"].cols, 1);
    EXPECT_TRUE(bits_equal(out["i"].values, {1013904223, 1196435762, 3519870697}));
    EXPECT_EQ(out["u"].type, TYPE_MATRIX);  // a 1x1 result is a matrix, not a scalar
    EXPECT_TRUE(bits_equal(out["u"].values, {0.23606797284446657}));
}

TEST(WorkspaceGenerator, MultiplierAndIncrementFromTheStatements) {
    Script s;
    s.statement(OPC_stmt_rndmult, 1);
    s.statement(OPC_stmt_rndcon, 1);
    s.statement(OPC_stmt_rndseed, 0);
    s.call({"i"}, OPC_intr_rndi, {lit(1), lit(3)});
    const Outcome out = s.run({"i"});
    ASSERT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(out["i"].rows, 1);
    EXPECT_EQ(out["i"].cols, 3);
    EXPECT_TRUE(bits_equal(out["i"].values, {1, 2, 3}));
}

// Sizes are truncated: rndu(2.7, 3.2) is 2x3 and takes six steps, so the
// next rndi is the seventh word. Two calls continue one sequence; a second
// rndseed with the same value gives the same numbers again; the three
// forms share the sequence.
TEST(WorkspaceGenerator, CallsContinueOneSequence) {
    Script s;
    s.statement(OPC_stmt_rndseed, 12345);
    s.call({"a"}, OPC_intr_rndu, {lit(2.7), lit(3.2)});
    s.call({"k"}, OPC_intr_rndi, {lit(1), lit(1)});
    s.call({"b"}, OPC_intr_rndu, {lit(2), lit(3)});
    s.statement(OPC_stmt_rndseed, 12345);
    s.call({"again"}, OPC_intr_rndu, {lit(2), lit(3)});
    const Outcome out = s.run({"a", "k", "b", "again"});
    ASSERT_EQ(out.status, 0) << out.errors;
    const std::vector<uint32_t> w = lcg_words(12345, 13);
    EXPECT_EQ(out["a"].rows, 2);
    EXPECT_EQ(out["a"].cols, 3);
    EXPECT_TRUE(bits_equal(out["a"].values, as_doubles({w.begin(), w.begin() + 6}, TWO_M32)));
    EXPECT_TRUE(bits_equal(out["k"].values, {double(w[6])}));
    EXPECT_TRUE(bits_equal(out["b"].values, as_doubles({w.begin() + 7, w.begin() + 13}, TWO_M32)));
    EXPECT_TRUE(bits_equal(out["again"].values, out["a"].values));
}

// rndus(3, 1, s) with s = 42 returns three uniforms from 42 and leaves s
// at the third word; the next call continues from there, and so does rndu.
TEST(SeedVariables, GlobalSeedIsUpdatedAndContinued) {
    Script s;
    s.set("s", 42);
    s.set("m", Value::matrix(1, 1, {42}));
    s.call({"a"}, OPC_intr_rndus, {lit(3), lit(1), var("s")});
    s.call({"s1"}, OPC_intr_rndus, {lit(1), lit(1), var("s")});  // s after the first call, read by the second
    s.call({"b"}, OPC_intr_rndus, {lit(2), lit(1), var("s")});
    s.call({"c"}, OPC_intr_rndu, {lit(1), lit(1)});
    s.call({"d"}, OPC_intr_rndus, {lit(3), lit(1), var("m")});
    const Outcome out = s.run({"a", "b", "c", "s", "m", "d"});
    ASSERT_EQ(out.status, 0) << out.errors << out.listing;
    const std::vector<uint32_t> w = lcg_words(42, 7);
    EXPECT_TRUE(bits_equal(out["a"].values, as_doubles({w.begin(), w.begin() + 3}, TWO_M32)));
    EXPECT_TRUE(bits_equal(out["b"].values, as_doubles({w.begin() + 4, w.begin() + 6}, TWO_M32)));
    EXPECT_TRUE(bits_equal(out["c"].values, {w[6] * TWO_M32}));
    EXPECT_EQ(out["s"].type, TYPE_SCALAR);
    EXPECT_TRUE(bits_equal(out["s"].values, {double(w[5])}));
    // A matrix variable: its first element is the cell.
    EXPECT_TRUE(bits_equal(out["d"].values, as_doubles({w.begin(), w.begin() + 3}, TWO_M32)));
    EXPECT_EQ(out["m"].type, TYPE_MATRIX);
    EXPECT_TRUE(bits_equal(out["m"].values, {double(w[2])}));
}

// The seed's push ends right before the call. Its operand is aligned, so
// a zero word may stand between the opcode and the operand; without it, the
// word before the push belongs to the instruction before, and a 7 there (the
// literal of rndus(r, 7, s)) is no push of a local.
TEST(SeedVariables, BothAlignmentsOfThePushAreFound) {
    std::set<size_t> residues;
    for (int shift : {0, 1}) {
        Script s;
        s.set("s", 42);
        Code &c = s.code();
        c.target_global(s.item("y"));
        c.push_int(3);
        if (shift)
            c.op(OPC_op_dot_transpose);  // 3' is 3; the code moves by one word
        c.push_int(7);
        const size_t residue = c.pos() % 8;  // 0: a padding word follows the opcode
        residues.insert(residue);
        SCOPED_TRACE(residue ? "push without a padding word, after the literal 7" : "push with a padding word");
        c.push_global(s.item("s"));
        c.op(OPC_intr_rndus);
        c.op(OPC_op_assign);
        const Outcome out = s.run({"s", "y"});
        ASSERT_EQ(out.status, 0) << out.errors << out.listing;
        const std::vector<uint32_t> w = lcg_words(42, 21);
        EXPECT_EQ(out["y"].rows, 3);
        EXPECT_EQ(out["y"].cols, 7);
        EXPECT_TRUE(bits_equal(out["y"].values, as_doubles(w, TWO_M32)));
        EXPECT_TRUE(bits_equal(out["s"].values, {double(w[20])}));
    }
    EXPECT_EQ(residues, (std::set<size_t>{0, 4}));
}

// A procedure with a parameter p and a local t = p: the local owns its
// block and is updated in place; the parameter borrows the caller's global,
// so it gets a copy of its own first and the global keeps its value.
TEST(SeedVariables, LocalSeedsAreUpdatedAndContinued) {
    mxb::Program p;
    const int64_t g = p.global("g", Value::matrix(1, 1, {1}));
    const int64_t h = p.global("h", Value::scalar_value(42));
    const int64_t a = p.uninitialised("a"), b = p.uninitialised("b"), n1 = p.uninitialised("n1"),
                  n2 = p.uninitialised("n2"), tt = p.uninitialised("tt"), pp = p.uninitialised("pp");
    const int64_t proc = p.declare("f");
    mxb::Procedure f;
    f.params = {mxb::Var{"p"}};
    f.locals = {mxb::Var{"t"}};
    Code &c = f.code;
    auto call = [&c](int64_t out, int opcode, int32_t r, int64_t local) {
        c.target_global(out);
        c.push_int(r);
        c.push_int(1);
        c.push_local(local);
        c.op(opcode);
        c.op(OPC_op_assign);
    };
    c.target_local(2);
    c.push_global(h);
    c.op(OPC_op_assign);
    call(a, OPC_intr_rndus, 3, 2);
    call(b, OPC_intr_rndus, 2, 2);
    call(n1, OPC_intr_rndns, 10, 1);
    call(n2, OPC_intr_rndns, 14, 1);
    c.target_global(tt);
    c.push_local(2);
    c.op(OPC_op_assign);
    c.target_global(pp);
    c.push_local(1);
    c.op(OPC_op_assign);
    c.retp();
    p.define(proc, Value::procedure_value(TYPE_PROC, 1, 0, f));
    Code &m = p.main();
    m.file(1, 1);
    m.line(1);
    m.frame_proc(proc);
    m.push_global(g);
    m.call_proc();
    m.end_of_code();

    exec_test::Captured hooks;
    exec_test::Loaded run(p);
    ASSERT_EQ(run.load_status, 0);
    ASSERT_EQ(run.run(), 0) << hooks.error();
    auto values = [&run](const char *name) {
        const matdesc *v = run.global(name);
        return md_type(v->flags) == TYPE_SCALAR ? std::vector<double>{v->scalar}
                                                : std::vector<double>(v->data, v->data + v->words);
    };
    const std::vector<uint32_t> w = lcg_words(42, 5);
    EXPECT_TRUE(bits_equal(values("a"), as_doubles({w.begin(), w.begin() + 3}, TWO_M32)));
    EXPECT_TRUE(bits_equal(values("b"), as_doubles({w.begin() + 3, w.begin() + 5}, TWO_M32)));
    EXPECT_TRUE(bits_equal(values("tt"), {double(w[4])}));
    // Seed 1's normals, continued across the two calls: python3
    // tests/support/rnd_reference.py, "LCG seed 1".
    std::vector<double> normals = values("n1");
    const std::vector<double> more = values("n2");
    normals.insert(normals.end(), more.begin(), more.end());
    EXPECT_TRUE(bits_equal(normals, from_bits({0xbfe9c2aa00a8f9eb, 0x3fe384c6c56c0343, 0xbff453de7c9ef443,
                                               0x3feeac5d8ce04f03, 0xbfe8425daa802342, 0xbfe4df2e1e4b7390,
                                               0x3ff1e89207c37ca5, 0x3fe17f66b8a3ec7e, 0x3fe551f7e68f44ae,
                                               0x3fe586fc99ed8560, 0xbff716eddb2fb7f0, 0xbff55224a0414cd9,
                                               0xbfd4b1d6022617df, 0x3fb5eae3736095ec, 0x3fbb6b7bfa98c47b,
                                               0xbfe59f53efd975ae, 0x4004dd0ab94c6045, 0x3ff27e60171d7cf7,
                                               0x3ff8dcb932b962cc, 0x3fe4d53b2217a0d6, 0x3fce6c7545c9a8b4,
                                               0xbfe6e432c8acb034, 0xbfddf3b771dfee28, 0x3fe6770591b37a04})));
    EXPECT_TRUE(bits_equal(values("pp"), {1420083438}));  // the generator's value after them
    EXPECT_TRUE(bits_equal(values("g"), {1}));            // the caller's variable is untouched
}

}  // namespace

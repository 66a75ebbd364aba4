// State vectors of the linear congruential generator (rndlci, rndlcu,
// rndlcn: [x, a, c, seed]) and of KISS+Monster (rndkmi, rndkmu, rndkmn: a
// 500x1 matrix holding the generator's 4000-byte record), handed back and
// passed in again, as builder-made programs.
#include <cstring>

#include "kernel/platform/platform.h"
#include "tests/random/random_fixture.h"

using namespace random_test;

namespace {

const uint32_t A = 1664525, C = 1013904223;

// rndlcu(2, 2, 42): four uniforms from 42 and the state [x4, a, c, 42];
// passing the state again continues, from a variable (copied: the variable
// keeps its value) and from a temporary (its block moves into the result).
TEST(LcgState, SeedStateAndContinuation) {
    Script s;
    s.call({"y", "st"}, OPC_intr_rndlcu, {lit(2), lit(2), lit(42)});
    s.call({"y2", "st2"}, OPC_intr_rndlcu, {lit(1), lit(3), var("st")});
    s.call({"y3", "st3"}, OPC_intr_rndlci, {lit(1), lit(1), temp("st2")});
    const Outcome out = s.run({"y", "st", "y2", "st2", "y3", "st3"});
    ASSERT_EQ(out.status, 0) << out.errors;
    const std::vector<uint32_t> w = lcg_words(42, 8);
    EXPECT_EQ(out["y"].rows, 2);
    EXPECT_EQ(out["y"].cols, 2);
    EXPECT_TRUE(bits_equal(out["y"].values, as_doubles({w.begin(), w.begin() + 4}, TWO_M32)));
    EXPECT_EQ(out["st"].rows, 4);
    EXPECT_EQ(out["st"].cols, 1);
    EXPECT_TRUE(bits_equal(out["st"].values, {double(w[3]), A, C, 42}));
    EXPECT_TRUE(bits_equal(out["y2"].values, as_doubles({w.begin() + 4, w.begin() + 7}, TWO_M32)));
    EXPECT_TRUE(bits_equal(out["st2"].values, {double(w[6]), A, C, 42}));
    EXPECT_TRUE(bits_equal(out["y3"].values, {double(w[7])}));
    EXPECT_TRUE(bits_equal(out["st3"].values, {double(w[7]), A, C, 42}));
}

// How each form of the state argument is read.
TEST(LcgState, FormsOfTheStateArgument) {
    struct Form {
        const char *name;
        Value state;
        std::vector<double> want_y;      // rndlci(1, 2, state)
        std::vector<double> want_state;
    };
    // 3 x 5 + 1 = 16, 3 x 16 + 1 = 49; with the workspace's a and c from 5
    // the words of lcg_words(5). (2^32 - 5) x 3 + 1 = 2^32 - 14 and
    // (2^32 - 14) x 3 + 1 = 2^32 - 41, modulo 2^32.
    const std::vector<uint32_t> from5 = lcg_words(5, 2);
    const std::vector<Form> forms = {
        {"3x1: seed, multiplier, increment", column({5, 3, 1}), {16, 49}, {49, 3, 1, 5}},
        {"1x3: only a seed", Value::matrix(1, 3, {5, 3, 1}), as_doubles(from5), {double(from5[1]), A, C, 5}},
        {"1x1: a seed", Value::matrix(1, 1, {5}), as_doubles(from5), {double(from5[1]), A, C, 5}},
        {"scalar above 2^32: its low 32 bits", Value::scalar_value(4294967296.0 + 5), as_doubles(from5),
         {double(from5[1]), A, C, 5}},
        {"4x1 with a negative first row: no clock", column({-5, 3, 1, 9}), {4294967282.0, 4294967255.0},
         {4294967255.0, 3, 1, 9}},
        {"4x2: the first column", Value::matrix(4, 2, {5, 0.5, 3, 0.5, 1, 0.5, 8, 0.5}), {16, 49}, {49, 3, 1, 8}},
        {"complex 4x1: the real parts", Value::complex_matrix(4, 1, {5, 3, 1, 8}, {1, 1, 1, 1}), {16, 49},
         {49, 3, 1, 8}},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        Script s;
        s.set("v", f.state);
        s.call({"y", "st"}, OPC_intr_rndlci, {lit(1), lit(2), var("v")});
        const Outcome out = s.run({"y", "st", "v"});
        ASSERT_EQ(out.status, 0) << out.errors;
        EXPECT_TRUE(bits_equal(out["y"].values, f.want_y));
        EXPECT_EQ(out["st"].rows, 4);
        EXPECT_EQ(out["st"].cols, 1);
        EXPECT_FALSE(out["st"].complex);
        EXPECT_TRUE(bits_equal(out["st"].values, f.want_state));
        EXPECT_EQ(out["v"].rows, f.state.rows);  // the variable passed in is unchanged
    }
}

// rndlcu(1, 1, 3x1 holding 5, 3, 1) is 16 / 2^32 with the state (16, 3, 1,
// 5), as the generator's definition gives.
TEST(LcgState, ThreeRowSeedGivesSixteen) {
    Script s;
    s.set("v", column({5, 3, 1}));
    s.call({"y", "st"}, OPC_intr_rndlcu, {lit(1), lit(1), var("v")});
    const Outcome out = s.run({"y", "st"});
    ASSERT_EQ(out.status, 0) << out.errors;
    EXPECT_TRUE(bits_equal(out["y"].values, {16.0 / 4294967296.0}));
    EXPECT_TRUE(bits_equal(out["st"].values, {16, 3, 1, 5}));
}

// A negative seed, as a scalar, a 1x1 or a 3x1's first row, takes the
// clock's seconds: the state's seed lies between the clock read before and
// after the run, and its first row follows from it.
TEST(LcgState, NegativeSeedsTakeTheClock) {
    for (const Value &seed : {Value::scalar_value(-1), Value::matrix(1, 1, {-3}), column({-1, 3, 1})}) {
        Script s;
        s.set("v", seed);
        s.call({"y", "st"}, OPC_intr_rndlci, {lit(1), lit(1), var("v")});
        const int64_t before = plat_time_now();
        const Outcome out = s.run({"st"});
        const int64_t after = plat_time_now();
        ASSERT_EQ(out.status, 0) << out.errors;
        const std::vector<double> &st = out["st"].values;
        ASSERT_EQ(st.size(), 4u);
        EXPECT_GE(st[3], double(uint32_t(before)));
        EXPECT_LE(st[3], double(uint32_t(after)));
        EXPECT_EQ(st[0], double(lcg_words(uint32_t(st[3]), 1, uint32_t(st[1]), uint32_t(st[2]))[0]));
    }
}

// ---- KISS+Monster ----------------------------------------------------------------

kiss_monster_state record_of(const Global &g) {
    kiss_monster_state s;
    EXPECT_EQ(g.values.size() * 8, sizeof s);
    std::memcpy(&s, g.values.data(), sizeof s);
    return s;
}

// Seed 1, closed flag 0: the generator's description gives the first five
// outputs and the words after seeding.
TEST(KissMonster, SeedOneFromTheDescription) {
    Script s;
    s.call({"y", "st"}, OPC_intr_rndkmi, {lit(5), lit(1), lit(1)});
    const Outcome out = s.run({"y", "st"});
    ASSERT_EQ(out.status, 0) << out.errors;
    EXPECT_TRUE(bits_equal(out["y"].values, {216666051, 1708346401, 3275679910, 3760558268, 857355026}));
    EXPECT_EQ(out["st"].rows, 500);
    EXPECT_EQ(out["st"].cols, 1);
    const kiss_monster_state k = record_of(out["st"]);
    EXPECT_EQ(k.divisor, 4294967296.0);
    EXPECT_EQ(k.seed, 1.0);
    EXPECT_EQ(k.i, 915);  // five steps down from 0 and 64, modulo 920
    EXPECT_EQ(k.j, 59);
    EXPECT_EQ(k.w1_last, k.w1);
}

TEST(KissMonster, SeedingMatchesTheDescription) {
    kiss_monster_state *k = kiss_monster_init(1, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->x, 0xBDC0CA6Fu);
    EXPECT_EQ(k->w2, 0x26C363F0u);
    EXPECT_EQ(k->w1, 0x91DE8D03u);
    EXPECT_EQ(k->z, 0xB575CE78u);
    EXPECT_EQ(k->x_prev, 0x71F55614u);
    EXPECT_EQ(k->carry, 0x7DA8u);
    EXPECT_EQ(k->table[0], 0xE7DFBC69u);
    EXPECT_EQ(k->table[919], 0x546163FEu);
    EXPECT_EQ(k->i, 0);
    EXPECT_EQ(k->j, 64);
    EXPECT_EQ(k->borrow, 0u);
    const kiss_monster_state before = *k;
    double none[1];
    kiss_monster_ints(k, none, 0);  // n = 0 leaves the record as it was
    EXPECT_EQ(std::memcmp(&before, k, sizeof before), 0);
    plat_free(k);
}

// n1 numbers and then n2 from the state handed back are the n1 + n2 numbers
// drawn at once, and the two states agree byte for byte: from a variable
// (copied) and from a temporary (moved).
TEST(KissMonster, DrawingInPiecesContinuesTheSequence) {
    Script s;
    s.call({"all", "st_all"}, OPC_intr_rndkmi, {lit(7), lit(1), lit(99)});
    s.call({"a", "st"}, OPC_intr_rndkmi, {lit(3), lit(1), lit(99)});
    s.call({"b", "st_b"}, OPC_intr_rndkmi, {lit(2), lit(1), var("st")});
    s.call({"c", "st_c"}, OPC_intr_rndkmi, {lit(1), lit(2), temp("st_b")});
    const Outcome out = s.run({"all", "st_all", "a", "st", "b", "st_b", "c", "st_c"});
    ASSERT_EQ(out.status, 0) << out.errors;
    std::vector<double> pieces = out["a"].values;
    for (const char *name : {"b", "c"})
        pieces.insert(pieces.end(), out[name].values.begin(), out[name].values.end());
    EXPECT_TRUE(bits_equal(pieces, out["all"].values));
    EXPECT_TRUE(bits_equal(out["st_c"].values, out["st_all"].values));
    // The variable passed in kept its value: three draws, not five.
    EXPECT_EQ(record_of(out["st"]).i, 917);
}

// The seed forms: a scalar, [seed] and [seed, 0] give one sequence in [0, 1)
// (divisor 2^32); [seed, 1] divides by 2^32 - 1, so the range is [0, 1].
TEST(KissMonster, SeedFormsAndTheClosedFlag) {
    Script s;
    s.set("one", Value::matrix(1, 1, {7}));
    s.set("open", Value::matrix(1, 2, {7, 0}));
    s.set("closed", column({7, 1}));
    s.call({"k", "sk"}, OPC_intr_rndkmi, {lit(4), lit(1), lit(7)});
    s.call({"u", "su"}, OPC_intr_rndkmu, {lit(4), lit(1), lit(7)});
    s.call({"u1", "su1"}, OPC_intr_rndkmu, {lit(4), lit(1), var("one")});
    s.call({"u0", "su0"}, OPC_intr_rndkmu, {lit(4), lit(1), var("open")});
    s.call({"uc", "suc"}, OPC_intr_rndkmu, {lit(4), lit(1), var("closed")});
    const Outcome out = s.run({"k", "u", "u1", "u0", "uc", "suc"});
    ASSERT_EQ(out.status, 0) << out.errors;
    std::vector<double> open, closed;
    for (double k : out["k"].values) {
        open.push_back(k / 4294967296.0);
        closed.push_back(k / 4294967295.0);
    }
    EXPECT_TRUE(bits_equal(out["u"].values, open));
    EXPECT_TRUE(bits_equal(out["u1"].values, open));
    EXPECT_TRUE(bits_equal(out["u0"].values, open));
    EXPECT_TRUE(bits_equal(out["uc"].values, closed));
    EXPECT_EQ(record_of(out["suc"]).divisor, 4294967295.0);
}

// A 500x1 state is the generator's record only while its indices and
// divisor are ones the generator can have made: anything else is refused
// before a kernel reads it.
TEST(KissMonster, EditedStatesAreRefused) {
    kiss_monster_state *good = kiss_monster_init(5, 0);
    ASSERT_NE(good, nullptr);
    struct Edit {
        const char *name;
        void (*apply)(kiss_monster_state &);
        int32_t error;
    };
    const std::vector<Edit> edits = {
        {"as made", [](kiss_monster_state &) {}, 0},
        {"both indices moved together", [](kiss_monster_state &k) { k.i = 900, k.j = 44; }, 0},
        {"table index 920", [](kiss_monster_state &k) { k.i = 920, k.j = 64; }, ERR_INVALID_ARGUMENT},
        {"table index -1", [](kiss_monster_state &k) { k.i = -1, k.j = 63; }, ERR_INVALID_ARGUMENT},
        {"lag index 1000", [](kiss_monster_state &k) { k.j = 1000; }, ERR_INVALID_ARGUMENT},
        {"indices 63 apart", [](kiss_monster_state &k) { k.j = 63; }, ERR_INVALID_ARGUMENT},
        {"divisor 3", [](kiss_monster_state &k) { k.divisor = 3; }, ERR_INVALID_ARGUMENT},
        {"divisor 2^32 - 1", [](kiss_monster_state &k) { k.divisor = 4294967295.0; }, 0},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.name);
        kiss_monster_state k = *good;
        e.apply(k);
        std::vector<double> words(500);
        std::memcpy(words.data(), &k, sizeof k);
        for (bool temporary : {false, true}) {
            Script s;
            s.set("st", column(words));
            s.call({"y", "st2"}, OPC_intr_rndkmu, {lit(2), lit(2), temporary ? temp("st") : var("st")});
            const Outcome out = s.run({"y"});
            EXPECT_EQ(out.error, e.error) << out.errors;
        }
    }
    plat_free(good);
}

}  // namespace

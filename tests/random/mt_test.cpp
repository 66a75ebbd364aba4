// rndmtu and rndmtu_block against the dSFMT library called directly
// (dsfmt_reference.c): numbers and the 385x1 state, bit for bit.
#include <cstring>

#include "kernel/platform/platform.h"
#include "tests/random/dsfmt_reference.h"
#include "tests/random/random_fixture.h"

using namespace random_test;

namespace {

// Views the library's bytes as the engine's state matrix: 385 doubles of 8 bytes are exactly 3080.
// The bits are copied and not converted, so most of these words mean nothing as numbers and must
// be compared bit by bit.
std::vector<double> state_words(const unsigned char bytes[3080]) {
    std::vector<double> words(385);
    std::memcpy(words.data(), bytes, 3080);
    return words;
}

// The index follows 191 status words and the carried word of 16 bytes each: 192 x 16 = 3072. It is
// a 32-bit integer in the first half of the 385th double, so it is copied out as bytes; converting
// that double would give another number.
int32_t index_of(const Global &state) {
    int32_t index;
    std::memcpy(&index, reinterpret_cast<const char *>(state.values.data()) + 3072, 4);
    return index;
}

// Reference numbers in a block on 16 bytes, as the library's fill needs.
struct Aligned {
    // In the initializer n means the parameter, so the block can be sized before the member n is
    // set. The destructor gives the block back, so values copies numbers out and its vectors may
    // outlive this object.
    explicit Aligned(size_t n) : data(static_cast<double *>(plat_aligned_malloc(16, n * sizeof(double)))), n(n) {}
    ~Aligned() { plat_free(data); }
    std::vector<double> values(size_t from, size_t count) const { return {data + from, data + from + count}; }
    double *data;
    size_t n;
};

// Seed 1234 is given as a literal, as a 1x1 variable and as a 1x1 temporary, and must give the
// same three numbers each time. The returned state then has to continue the sequence with the
// fourth.
TEST(Dsfmt, OneAtATimeFromTheLibrary) {
    Script s;
    s.set("one", Value::matrix(1, 1, {1234}));
    s.call({"y", "st"}, OPC_intr_rndmtu, {lit(3), lit(1), lit(1234)});
    s.call({"again", "st_again"}, OPC_intr_rndmtu, {lit(3), lit(1), var("one")});
    // Three numbers again but as a row, which shows that the shape has no influence on the order
    // of the draws.
    s.call({"moved", "st_moved"}, OPC_intr_rndmtu, {lit(1), lit(3), temp("one")});
    s.call({"next", "st_next"}, OPC_intr_rndmtu, {lit(1), lit(1), var("st")});
    const Outcome out = s.run({"y", "st", "again", "moved", "next", "st_next"});
    ASSERT_EQ(out.status, 0) << out.errors;
    std::vector<double> ref(4);
    unsigned char after3[3080], after4[3080];
    dsfmt_ref_close_open(1234, 3, ref.data(), after3);
    // Starts again from the seed and overwrites ref: the first three numbers come out the same and
    // ref[3] is new. Two calls are needed because the states after three and after four draws are
    // both compared.
    dsfmt_ref_close_open(1234, 4, ref.data(), after4);
    EXPECT_TRUE(bits_equal(out["y"].values, {ref[0], ref[1], ref[2]}));
    EXPECT_EQ(out["st"].type, TYPE_MATRIX);
    EXPECT_EQ(out["st"].rows, 385);
    EXPECT_EQ(out["st"].cols, 1);
    EXPECT_TRUE(bits_equal(out["st"].values, state_words(after3)));
    // The first draw after seeding regenerates the status and starts at 0, so three draws leave
    // the index at 3.
    EXPECT_EQ(index_of(out["st"]), 3);
    EXPECT_TRUE(bits_equal(out["again"].values, out["y"].values));
    EXPECT_TRUE(bits_equal(out["moved"].values, out["y"].values));
    EXPECT_TRUE(bits_equal(out["next"].values, {ref[3]}));
    EXPECT_TRUE(bits_equal(out["st_next"].values, state_words(after4)));
}

// The state holds 382 doubles: the 382nd number uses the last of them, the
// 383rd regenerates the status first. From a variable and from a temporary.
TEST(Dsfmt, RegenerationBetweenThe382ndAnd383rd) {
    Script s;
    // Stops one short of the end, with the index at 381, so a single number is left in the status.
    s.call({"a", "st"}, OPC_intr_rndmtu, {lit(381), lit(1), lit(77)});
    // This one call crosses the border: its first number is the last of the old status, its second
    // the first of the new one, which leaves the index at 1.
    s.call({"b", "st2"}, OPC_intr_rndmtu, {lit(1), lit(2), var("st")});
    s.call({"c", "st3"}, OPC_intr_rndmtu, {lit(1), lit(1), temp("st2")});
    const Outcome out = s.run({"a", "st", "b", "st2", "c", "st3"});
    ASSERT_EQ(out.status, 0) << out.errors;
    std::vector<double> ref(384);
    unsigned char after[3080];
    dsfmt_ref_close_open(77, 384, ref.data(), after);
    EXPECT_TRUE(bits_equal(out["a"].values, {ref.begin(), ref.begin() + 381}));
    EXPECT_EQ(index_of(out["st"]), 381);
    EXPECT_TRUE(bits_equal(out["b"].values, {ref[381], ref[382]}));
    EXPECT_EQ(index_of(out["st2"]), 1);
    EXPECT_TRUE(bits_equal(out["c"].values, {ref[383]}));
    EXPECT_TRUE(bits_equal(out["st3"].values, state_words(after)));
}

// rndmtu_block(382, 1, s) is the library's open-open fill; the state it
// returns gives the next fill, from a variable and from a temporary; the
// numbers lie strictly inside (0, 1).
TEST(Dsfmt, BlockIsTheLibrarysArrayFill) {
    // The shapes 382x1, 191x2 and 2x191 all hold 382 numbers, the smallest count the fill takes.
    // Three calls in a row therefore match three fills of the library, whatever the shape.
    Script s;
    s.call({"y", "st"}, OPC_intr_rndmtu_block, {lit(382), lit(1), lit(5489)});
    s.call({"y2", "st2"}, OPC_intr_rndmtu_block, {lit(191), lit(2), var("st")});
    s.call({"y3", "st3"}, OPC_intr_rndmtu_block, {lit(2), lit(191), temp("st2")});
    s.call({"big", "st_big"}, OPC_intr_rndmtu_block, {lit(10), lit(100), lit(5489)});
    const Outcome out = s.run({"y", "st", "y2", "st2", "y3", "st3", "big", "st_big"});
    ASSERT_EQ(out.status, 0) << out.errors;
    // Room for three fills, 1146 numbers. The first reference call writes only the first 382; the
    // second starts from the same seed, writes those again and goes on to the end.
    Aligned ref(3 * 382);
    unsigned char after1[3080], after3[3080], after_big[3080];
    dsfmt_ref_fill_open_open(5489, 1, 382, ref.data, after1);
    dsfmt_ref_fill_open_open(5489, 3, 382, ref.data, after3);
    EXPECT_TRUE(bits_equal(out["y"].values, ref.values(0, 382)));
    EXPECT_TRUE(bits_equal(out["st"].values, state_words(after1)));
    EXPECT_EQ(out["y2"].rows, 191);
    EXPECT_EQ(out["y2"].cols, 2);
    EXPECT_TRUE(bits_equal(out["y2"].values, ref.values(382, 382)));
    // The third fill starts after two of 382 numbers, at 764.
    EXPECT_TRUE(bits_equal(out["y3"].values, ref.values(764, 382)));
    EXPECT_TRUE(bits_equal(out["st3"].values, state_words(after3)));
    for (double v : out["y"].values) {
        EXPECT_GT(v, 0.0);
        EXPECT_LT(v, 1.0);
    }
    // A fill of 1000 numbers is a sequence of its own, from a new seed and in one call, so it
    // needs its own reference and its own state.
    Aligned big(1000);
    dsfmt_ref_fill_open_open(5489, 1, 1000, big.data, after_big);
    EXPECT_TRUE(bits_equal(out["big"].values, big.values(0, 1000)));
    EXPECT_TRUE(bits_equal(out["st_big"].values, state_words(after_big)));
}

// A 385x1 state whose index word lies outside 0..382 would send the
// library past the status: refused before use, in both forms.
TEST(Dsfmt, IndexWordIsChecked) {
    unsigned char seeded[3080];
    dsfmt_ref_seeded(11, seeded);
    // Both ends of the range are tried from inside and outside: 0 and 382 pass, -1 and 383 don't.
    // 382 is also what seeding leaves, and means that the status is used up.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {382, 0}, {0, 0}, {381, 0}, {383, ERR_INVALID_ARGUMENT}, {-1, ERR_INVALID_ARGUMENT},
        {1 << 30, ERR_INVALID_ARGUMENT}};
    for (const auto &[index, error] : cases) {
        unsigned char bytes[3080];
        // Each case starts from the valid seeded state and changes only the four index bytes, so a
        // refusal can only come from the index.
        std::memcpy(bytes, seeded, sizeof bytes);
        std::memcpy(bytes + 3072, &index, 4);
        for (int opcode : {OPC_intr_rndmtu, OPC_intr_rndmtu_block})
            for (bool temporary : {false, true}) {
                SCOPED_TRACE("index " + std::to_string(index) + (temporary ? ", temporary" : ", variable") +
                             (opcode == OPC_intr_rndmtu ? ", rndmtu" : ", rndmtu_block"));
                Script s;
                s.set("st", column(state_words(bytes)));
                // 382 numbers are enough for the block form, so with a good index both built-ins
                // succeed and with a bad one the count can't be the reason for the error.
                s.call({"y", "st2"}, opcode, {lit(382), lit(1), temporary ? temp("st") : var("st")});
                const Outcome out = s.run({"y"});
                EXPECT_EQ(out.error, error) << out.errors;
            }
    }
}

// A negative seed, as a scalar or in a 1x1 matrix, takes the clock.
TEST(Dsfmt, NegativeSeedsTakeTheClock) {
    // The two seeds differ in value as well as in form, -1 as a scalar and -2 in a matrix, so the
    // sign alone has to select the clock.
    for (const Arg &seed : {lit(-1), var("m")}) {
        Script s;
        s.set("m", Value::matrix(1, 1, {-2}));
        s.call({"y", "st"}, OPC_intr_rndmtu, {lit(1), lit(1), seed});
        // The clock is read on both sides of the run, since the exact value the generator took
        // isn't known. It must lie between the two readings.
        const int64_t before = plat_time_now();
        const Outcome out = s.run({"y"});
        const int64_t after = plat_time_now();
        ASSERT_EQ(out.status, 0) << out.errors;
        bool found = false;
        // Tries every clock value in that span as a seed. If the readings were 100 and 101, seeds
        // 100 and 101 are tried, and one of them must give y bit for bit.
        for (int64_t t = before; t <= after && !found; ++t) {
            double ref;
            unsigned char state[3080];
            dsfmt_ref_close_open(uint32_t(t), 1, &ref, state);
            found = bits_equal(out["y"].values, {ref});
        }
        EXPECT_TRUE(found);
    }
}

}  // namespace

// Normal numbers of the three families (the workspace generator, LCG state
// vectors, KISS+Monster) against a transcription of the Kinderman-Ramage
// steps (tests/support/rnd_reference.py), and a million of each against the
// normal distribution's moments.
#include <cmath>

#include "tests/random/random_fixture.h"

using namespace random_test;

namespace {

// python3 tests/support/rnd_reference.py: 24 normals of each generator for
// seeds 0 and 1, and the LCG's value after them.
const std::vector<uint64_t> LCG_SEED0 = {
    0xbff01c9e595c0346, 0x3ff5178ad30360cc, 0x3fbfe921295a9eec, 0x3fb05bb190bd4777, 0x3fd625d5f403eeeb,
    0x3ff6a6036a898fe7, 0x3ff48b7c406543b7, 0xbff0ef415a240811, 0x3fcfd471c540b790, 0x3fc66c806fce33e1,
    0x3fd333837fdf5190, 0xbfe5468aaa3da5d3, 0xbff98c1102453e08, 0x40036b3cb6717e65, 0xbff1ef0409610d40,
    0xbff56b63934c5590, 0x3fed9ac70f08d7aa, 0x3fe677e82acd32c8, 0x3fd85415909cab8b, 0xbfd342c19a73b32f,
    0xbfe5d89cb4973ad3, 0x3f86417c3563b89a, 0xbff97c5fc478820c, 0xbfdecca41285f5bf};
// The number of uniforms a normal uses varies, because the method can reject and try again.
// Comparing the generator's value after 24 normals shows that just as many uniforms were drawn,
// which the normals alone would not prove for the last one.
const uint32_t LCG_SEED0_AFTER = 1263785871;
const std::vector<uint64_t> LCG_SEED1 = {
    0xbfe9c2aa00a8f9eb, 0x3fe384c6c56c0343, 0xbff453de7c9ef443, 0x3feeac5d8ce04f03, 0xbfe8425daa802342,
    0xbfe4df2e1e4b7390, 0x3ff1e89207c37ca5, 0x3fe17f66b8a3ec7e, 0x3fe551f7e68f44ae, 0x3fe586fc99ed8560,
    0xbff716eddb2fb7f0, 0xbff55224a0414cd9, 0xbfd4b1d6022617df, 0x3fb5eae3736095ec, 0x3fbb6b7bfa98c47b,
    0xbfe59f53efd975ae, 0x4004dd0ab94c6045, 0x3ff27e60171d7cf7, 0x3ff8dcb932b962cc, 0x3fe4d53b2217a0d6,
    0x3fce6c7545c9a8b4, 0xbfe6e432c8acb034, 0xbfddf3b771dfee28, 0x3fe6770591b37a04};
const uint32_t LCG_SEED1_AFTER = 1420083438;
const std::vector<uint64_t> KM_SEED0 = {
    0xbfd4b1b2662a27c6, 0xbff5f98e5617789e, 0x3ff5a391c550bc75, 0x3fcaa73f47416ea9, 0xbfe0a17ab28e9cd6,
    0x3feaacb6377c3345, 0x3ff8760203c07d03, 0x3fd2ce34606e0ffd, 0xbfdcc295d9b45847, 0x3ff1b738b31e84cb,
    0x3ff4cb99f5d83a85, 0xbff3868cabdef8af, 0xc000ef62cb6c8341, 0xbff04fc664211c4c, 0xbfce8a808fc454a8,
    0xbff38979e8aeaf78, 0xc000bbeeb3a8421f, 0xbfef8006c6d3c4bd, 0xbfd1889af5a40f5f, 0x3ffdc1cc91cb2544,
    0x3fed9f877a4ecd3e, 0x3fe1c57de5433dee, 0x400439c7d598842f, 0x3fb3976e6f4168bc};
const std::vector<uint64_t> KM_SEED1 = {
    0xbff3548fe447e356, 0x3ffa2d20d8342d54, 0xbfe75ef3dd853206, 0x3ff3925b7e838527, 0xbfccca2a158be9f3,
    0x3fe8d8a6956924ee, 0x3ff33e3c83910bba, 0xbfee8359c91156e8, 0x3fe460bb628c2db0, 0xbffa254510209ba7,
    0xbfe1c95c5e1ad7de, 0xbffdd6a659fc632f, 0xbfa037d6fdea575c, 0x3fed0af30f226ad6, 0x3fca4e77df29debc,
    0x3fdf8c2bd76747de, 0xbfec9ea76d80b8a3, 0x3fe0d9b41ced3fd5, 0xbff1e2e5ef17c779, 0xbfff96a9e0856627,
    0x4001f546dd061b93, 0x3fca7c0aa8acb677, 0xbf529cc7fbddc958, 0x3ff22bca9a2b84e2};

// The workspace generator returns no state, so one rndi after each set of normals stands in for
// it: its word must be the one that follows the expected value. The seed statement between the two
// halves starts the second sequence afresh.
TEST(Normals, WorkspaceGeneratorAgainstTheTranscription) {
    Script s;
    s.statement(OPC_stmt_rndseed, 0);
    s.call({"n0"}, OPC_intr_rndn, {lit(24), lit(1)});
    s.call({"k0"}, OPC_intr_rndi, {lit(1), lit(1)});
    s.statement(OPC_stmt_rndseed, 1);
    s.call({"n1"}, OPC_intr_rndn, {lit(4), lit(6)});  // row by row
    s.call({"k1"}, OPC_intr_rndi, {lit(1), lit(1)});
    const Outcome out = s.run({"n0", "k0", "n1", "k1"});
    ASSERT_EQ(out.status, 0) << out.errors;
    EXPECT_TRUE(bits_equal(out["n0"].values, from_bits(LCG_SEED0)));
    // Takes one step from the expected value, because rndi has itself moved the generator on by
    // one.
    EXPECT_TRUE(bits_equal(out["k0"].values, as_doubles(lcg_words(LCG_SEED0_AFTER, 1))));
    EXPECT_EQ(out["n1"].rows, 4);
    EXPECT_EQ(out["n1"].cols, 6);
    EXPECT_TRUE(bits_equal(out["n1"].values, from_bits(LCG_SEED1)));
    EXPECT_TRUE(bits_equal(out["k1"].values, as_doubles(lcg_words(LCG_SEED1_AFTER, 1))));
}

// The same tables as for the workspace generator serve for the LCG vectors, so both paths must
// give identical normals. Shapes vary between the calls, 24x1, 1x24 and 12x2, and must not alter
// the sequence.
TEST(Normals, StateVectorsAgainstTheTranscription) {
    Script s;
    // Two words, the seed 1 and the closed flag. The expected numbers are therefore those of the
    // plain seed 1.
    s.set("closed1", column({1, 1}));
    s.call({"l0", "sl0"}, OPC_intr_rndlcn, {lit(24), lit(1), lit(0)});
    s.call({"l1", "sl1"}, OPC_intr_rndlcn, {lit(1), lit(24), lit(1)});
    s.call({"k0", "sk0"}, OPC_intr_rndkmn, {lit(24), lit(1), lit(0)});
    s.call({"k1", "sk1"}, OPC_intr_rndkmn, {lit(12), lit(2), lit(1)});
    // The closed flag changes the uniform kernel's divisor only.
    s.call({"kc", "skc"}, OPC_intr_rndkmn, {lit(24), lit(1), var("closed1")});
    const Outcome out = s.run({"l0", "sl0", "l1", "sl1", "k0", "k1", "kc"});
    ASSERT_EQ(out.status, 0) << out.errors;
    EXPECT_TRUE(bits_equal(out["l0"].values, from_bits(LCG_SEED0)));
    // The first word of a returned LCG state is its current value, so it can be compared directly
    // and no further draw is needed.
    EXPECT_EQ(out["sl0"].at(0), LCG_SEED0_AFTER);
    EXPECT_TRUE(bits_equal(out["l1"].values, from_bits(LCG_SEED1)));
    EXPECT_EQ(out["sl1"].at(0), LCG_SEED1_AFTER);
    EXPECT_TRUE(bits_equal(out["k0"].values, from_bits(KM_SEED0)));
    EXPECT_TRUE(bits_equal(out["k1"].values, from_bits(KM_SEED1)));
    EXPECT_TRUE(bits_equal(out["kc"].values, from_bits(KM_SEED1)));
}

// Generators that repeat one uniform reach the method's corners: u1 = u2 =
// 0 gives exactly -A; a uniform u near 0.99 takes the tail, accepted at once
// since q^2 e <= H, and is negated (u1 >= 0.986655477086949):
// -sqrt(2 (H - ln u)).
TEST(Normals, CornersOfTheMethod) {
    // The exact product is 4252017623.04. The whole number is needed because it becomes a word of
    // the generator, and u below is computed back from it.
    const double c = 4252017623;  // 0.99 x 2^32, cut to a whole number
    Script s;
    // With start and multiplier zero each step of the generator gives just its increment. The
    // first vector so repeats 0, and the second repeats c, which is a uniform of c / 2^32, close
    // to 0.99.
    s.set("zero", column({0, 0, 0}));
    s.set("tail", column({0, 0, c}));
    s.call({"a", "sa"}, OPC_intr_rndlcn, {lit(1), lit(1), var("zero")});
    s.call({"t", "st"}, OPC_intr_rndlcn, {lit(1), lit(1), var("tail")});
    const Outcome out = s.run({"a", "t"});
    ASSERT_EQ(out.status, 0) << out.errors;
    EXPECT_TRUE(bits_equal(out["a"].values, {-2.216035867166471}));
    // Here H is A^2 / 2 = 2.455407482284126, and ln u is about -0.01005, so e is about 2.46546.
    // The expected normal is then -sqrt(4.93092), about -2.2206.
    const double u = c / 4294967296.0, e = 2.455407482284126 - std::log(u);
    // Checks the premise of the case: 0.9801 x 2.46546 is about 2.4164, below H, so the tail
    // accepts its first try. Were it rejected, the same uniform would come back each time and no
    // try could succeed.
    ASSERT_LE(u * u * e, 2.455407482284126);
    EXPECT_TRUE(bits_equal(out["t"].values, {-std::sqrt(2 * e)}));
    // Since ln u is negative, e is above H, and a number from the tail can't lie nearer to zero
    // than A.
    EXPECT_GE(std::fabs(out["t"].at(0)), 2.216035867166471);
}

// A million normals of each family: mean 0, variance 1 and 5% beyond
// +-1.96, each within five standard errors (1/sqrt(n), sqrt(2/n) and
// sqrt(0.05 x 0.95 / n)).
TEST(Normals, MomentsOfAMillion) {
    // The seeds are fixed, so the test gives the same outcome each time and can't fail by chance
    // now and then. Another seed or N would be a new sample, to be held against the same bounds.
    constexpr int N = 1000000;
    Script s;
    s.statement(OPC_stmt_rndseed, 2024);
    s.call({"w"}, OPC_intr_rndn, {lit(N), lit(1)});
    // 1000 x 1000 is also a million, which the size check below relies on.
    s.call({"l", "sl"}, OPC_intr_rndlcn, {lit(1000), lit(1000), lit(31)});
    s.call({"k", "sk"}, OPC_intr_rndkmn, {lit(N), lit(1), lit(31)});
    const Outcome out = s.run({"w", "l", "k"});
    ASSERT_EQ(out.status, 0) << out.errors;
    for (const char *name : {"w", "l", "k"}) {
        SCOPED_TRACE(name);
        const std::vector<double> &v = out[name].values;
        ASSERT_EQ(v.size(), size_t(N));
        double sum = 0, beyond = 0;
        for (double x : v) {
            sum += x;
            // The comparison adds 1 or 0, so beyond counts the numbers in both tails together.
            beyond += std::fabs(x) > 1.96;
        }
        const double mean = sum / N;
        double squares = 0;
        // A second pass, because the deviations are taken from the sample's own mean; N - 1 in the
        // divisor goes with that.
        for (double x : v)
            squares += (x - mean) * (x - mean);
        const double variance = squares / (N - 1);
        // For a million numbers the three bounds come to 0.005 for the mean, about 0.0071 for the
        // variance and about 0.0011 for the share beyond 1.96.
        EXPECT_LT(std::fabs(mean), 5 / std::sqrt(double(N)));
        EXPECT_LT(std::fabs(variance - 1), 5 * std::sqrt(2.0 / N));
        EXPECT_LT(std::fabs(beyond / N - 0.05), 5 * std::sqrt(0.05 * 0.95 / N));
    }
}

}  // namespace

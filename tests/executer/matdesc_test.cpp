// Value records as pure data: procedure counts, special numbers and the
// ownership rules of the storage states.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/include/matdesc.h"

namespace {

TEST(Matdesc, ProcedureCountsSitInBits9To28) {
    // The arguments run type, parameters, returns, while the returns take the lower field.
    // Swapping the two counts would give 8 | 3 << 9 | 2 << 19 = 0x100608.
    const uint32_t flags = md_proc_flags(TYPE_PROC, 3, 2);
    // 8 | 2 << 9 | 3 << 19 = 0x8 + 0x400 + 0x180000, by hand.
    EXPECT_EQ(flags, 0x180408u);
    EXPECT_EQ((flags >> 19) & 0x3FF, 3u);  // bits 19-28: parameters
    EXPECT_EQ((flags >> 9) & 0x3FF, 2u);   // bits 9-18: returns
    EXPECT_EQ(md_nparams(flags), 3u);
    EXPECT_EQ(md_nreturns(flags), 2u);
    EXPECT_EQ(md_type(flags), TYPE_PROC);
    // The largest counts fill their fields without spilling into each other.
    const uint32_t full = md_proc_flags(TYPE_FN, 1023, 1023);
    // 1023 << 9 is 0x7FE00 and 1023 << 19 is 0x1FF80000. With type 9 in the low bits, bits 9 to 28
    // are full and bits 29 to 31 stay clear.
    EXPECT_EQ(full, 0x1FFFFE09u);
    EXPECT_EQ(md_nparams(full), 1023u);
    EXPECT_EQ(md_nreturns(full), 1023u);
}

TEST(Matdesc, SpecialNumbers) {
    EXPECT_EQ(EMPTY_MARKER_BITS, 0x7FFFFFFF0000FFFFull);
    EXPECT_EQ(MISSING_BITS, 0x7FFFFFFF00000000ull);
    EXPECT_TRUE(std::isnan(bits_to_double(MISSING_BITS)));
    EXPECT_TRUE(std::isnan(bits_to_double(EMPTY_MARKER_BITS)));
    // A NaN compares unequal even to itself, so the round trip has to be checked on the bits.
    EXPECT_EQ(double_to_bits(bits_to_double(MISSING_BITS)), MISSING_BITS);
    EXPECT_EQ(error_value_bits(30), 0x7FFFFFFF0000001Eull);
}

// A block is owned only in STATE_FRAME with equal depths. A copy is needed for STATE_BORROWED, and
// for STATE_FRAME when the depths differ in either direction. No row expects both.
struct ownership_case {
    uint32_t state;
    uint32_t owner_depth;
    uint32_t call_depth;
    bool needs_copy;
    bool owns_block;
};

TEST(Matdesc, NeedsCopyAndOwnsBlock) {
    const ownership_case cases[] = {
        {STATE_TEMP, 0, 0, false, false},     {STATE_TEMP, 2, 1, false, false},
        {STATE_BORROWED, 0, 0, true, false},  {STATE_BORROWED, 1, 1, true, false},
        {STATE_FRAME, 1, 1, false, true},     {STATE_FRAME, 0, 0, false, true},
        {STATE_FRAME, 1, 2, true, false},     {STATE_FRAME, 3, 2, true, false},
        {STATE_FRAME, 4095, 4095, false, true},
        {STATE_NONE, 0, 0, false, false},     {STATE_NONE, 2, 2, false, false},
    };
    for (const ownership_case &c : cases) {
        // State goes in before depth, so reading both back also shows that the depth write left
        // the state bits alone.
        const uint32_t flags = md_with_depth(md_with_state(TYPE_MATRIX, c.state), c.owner_depth);
        EXPECT_EQ(md_state(flags), c.state);
        EXPECT_EQ(md_depth(flags), c.owner_depth);
        EXPECT_EQ(md_needs_copy(flags, c.call_depth), c.needs_copy)
            << "state " << c.state << " depth " << c.owner_depth << " at " << c.call_depth;
        EXPECT_EQ(md_owns_block(flags, c.call_depth), c.owns_block)
            << "state " << c.state << " depth " << c.owner_depth << " at " << c.call_depth;
    }
}

}  // namespace

// The frame's number conversions, which every built-in's counts, sizes and
// indices go through: defined for every double (UBSan checks the rest).
#include <cmath>

#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

TEST(Frame, ConversionsAreDefinedForEveryDouble) {
    struct Row {
        double x;
        int64_t i64;
        uint64_t u64;
    };
    const double nan = std::nan("");
    const Row rows[] = {
        {2.9, 2, 2},
        {-2.9, -2, UINT64_MAX - 1},  // a negative count wraps to 2^64 - 2
        {-0.5, 0, 0},
        {nan, INT64_MIN, uint64_t{1} << 63},
        {MISSING, INT64_MIN, uint64_t{1} << 63},
        {INF, INT64_MAX, UINT64_MAX},
        {-INF, INT64_MIN, uint64_t{1} << 63},
        {9223372036854775808.0, INT64_MAX, uint64_t{1} << 63},  // 2^63
        {-9223372036854775808.0, INT64_MIN, uint64_t{1} << 63},
        {18446744073709551616.0, INT64_MAX, UINT64_MAX},  // 2^64
        {1e300, INT64_MAX, UINT64_MAX},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.x);
        EXPECT_EQ(bi_to_i64(row.x), row.i64);
        EXPECT_EQ(bi_to_u64(row.x), row.u64);
    }
}

}  // namespace

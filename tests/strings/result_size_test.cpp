// The string built-ins whose result's size an argument sets (a token
// count, a pad width, a field width, a format repeated over many elements)
// refuse a result that cannot be had before making any of it
// (tests/builtins/small_heap.h), and still make those that fit.
#include <string>
#include <vector>

#include "tests/builtins/small_heap.h"
#include "tests/strings/strings_fixture.h"

using namespace strings_test;

namespace {

std::vector<std::string> many(size_t n, const std::string &text) { return std::vector<std::string>(n, text); }

TEST(ResultSize, ImpossibleSizesAreRefusedBeforeAnyIsMade) {
    const std::vector<double> dates(4096, 20120215093005.0), ones(4096, 1.0);
    const std::string long_format(size_t(1) << 20, 'x');
    const std::vector<Case> cases = {
        // 10^15 empty tokens: 16 PB of entries.
        {"strsplitpad(\"a b\", 1e15)", OPC_intr_strsplitpad, {{Str("a b")}, {S(1e15)}}, ERR_NO_MEMORY, {}},
        // 10^8 tokens: 1.6 GB of entries, beyond this heap.
        {"strsplitpad(\"a b\", 1e8)", OPC_intr_strsplitpad, {{Str("a b")}, {S(1e8)}}, ERR_NO_MEMORY, {}},
        {"strtruncpad to 10^12 characters", OPC_intr_strtruncpad, {{SA(1, 1, {"a"})}, {S(1e12)}}, ERR_NO_MEMORY, {}},
        // 4096 elements of 1 MB each: 4 GB.
        {"strtruncpad of many elements", OPC_intr_strtruncpad, {{SA(4096, 1, many(4096, "a"))}, {S(1e6)}},
         ERR_NO_MEMORY, {}},
        // A field of 99999999 characters for each of 4096 elements: 400 GB.
        {"ftostrC with a wide field", OPC_intr_ftostrc, {{M(4096, 1, ones)}, {Str("%99999999.1f")}}, ERR_NO_MEMORY,
         {}},
        // A format of 1 MB for each of 4096 dates: 4 GB.
        {"dttostr with a long format", OPC_intr_dttostr, {{M(4096, 1, dates)}, {Str(long_format)}}, ERR_NO_MEMORY, {}},
    };
    check_refused_before_made(cases);
}

// The same built-ins still make large results that the heap holds.
TEST(ResultSize, ResultsThatFitAreMade) {
    SmallHeap heap;
    const Result split = call(OPC_intr_strsplitpad, {{Str("a b")}, {S(100000)}});
    ASSERT_EQ(split.error, 0) << split.errors;
    ASSERT_EQ(split.texts.size(), 100000u);
    EXPECT_EQ(split.texts[0], "a");
    EXPECT_EQ(split.texts[1], "b");
    EXPECT_EQ(split.texts[99999], "");
    const Result pad = call(OPC_intr_strtruncpad, {{SA(2, 1, {"ab", "c"})}, {S(1000000)}});
    ASSERT_EQ(pad.error, 0) << pad.errors;
    ASSERT_EQ(pad.texts.size(), 2u);
    EXPECT_EQ(pad.texts[0], "ab" + std::string(999998, ' '));
    EXPECT_EQ(pad.texts[1], "c" + std::string(999999, ' '));
    const Result wide = call(OPC_intr_ftostrc, {{M(2, 1, {1, 2})}, {Str("<%9.1f>")}});
    ASSERT_EQ(wide.error, 0) << wide.errors;
    EXPECT_EQ(wide.texts, (std::vector<std::string>{"<      1.0>", "<      2.0>"}));
    const Result date = call(OPC_intr_dttostr, {{M(1, 2, {20120215093005.0, MISSING})}, {Str("YYYY-MO-DD")}});
    ASSERT_EQ(date.error, 0) << date.errors;
    EXPECT_EQ(date.texts, (std::vector<std::string>{"2012-02-15", "."}));
}

}  // namespace

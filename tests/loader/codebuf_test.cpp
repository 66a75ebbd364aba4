// The program code buffer: appending records and its growth rule.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/loader/loader.h"

namespace {

std::vector<uint32_t> words_of(const uint8_t *from, const uint8_t *to) {
    std::vector<uint32_t> out((to - from) / 4);
    std::memcpy(out.data(), from, out.size() * 4);
    return out;
}

// A fresh compile buffer: 65536 bytes, limit 128 bytes before the end.
cpd *fresh_program() {
    cpd *p = cpd_new(nullptr);
    uint8_t *start = grow_program_buffer(p, nullptr, 1);
    EXPECT_EQ(p->code_capacity, 65536);
    EXPECT_EQ(start, p->code);
    return p;
}

TEST(CodeBuffer, WordsUpToTheLimitNeverMoveIt) {
    cpd *p = fresh_program();
    uint8_t *pos = p->code;
    const uint8_t *start = p->code;
    while (pos + 4 <= p->code_limit)
        ASSERT_EQ(emit_code_word(p, &pos, 7), 0);
    EXPECT_EQ(p->code, start);
    EXPECT_EQ(p->code_capacity, 65536);
    // The next word would pass the limit: the buffer grows by 64 KiB.
    ASSERT_EQ(emit_code_word(p, &pos, 9), 0);
    EXPECT_EQ(p->code_capacity, 65536 * 2);
    EXPECT_EQ(p->code_limit, p->code + 65536 * 2 - 128);
    EXPECT_EQ(pos - p->code, 65536 - 128 + 4);
    uint32_t last;
    std::memcpy(&last, pos - 4, 4);
    EXPECT_EQ(last, 9u);
    cpd_free(p);
}

TEST(CodeBuffer, GrowthIsTheExcessRoundedPlus64K) {
    cpd *p = fresh_program();
    p->last_statement = p->code + 100;
    // 70000 bytes past the limit: (70000 with its low 16 bits cleared) + 65536.
    uint8_t *pos = grow_program_buffer(p, p->code_limit, 70000);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(p->code_capacity, 65536 + 131072);
    EXPECT_EQ(pos, p->code_limit - 131072);
    EXPECT_EQ(p->last_statement, p->code + 100);
    cpd_free(p);
}

TEST(CodeBuffer, RecordsOfTheFrontEnd) {
    cpd *p = fresh_program();
    uint8_t *pos = p->code;
    ASSERT_EQ(emit_file_record(p, 0, 5, &pos), 0);
    EXPECT_EQ(pos, p->code);
    ASSERT_EQ(emit_line_record(p, 12, &pos), 0);
    ASSERT_EQ(emit_file_record(p, 2, 13, &pos), 0);
    EXPECT_EQ(words_of(p->code, pos), (std::vector<uint32_t>{1228, 12, 1227, 2, 13}));
    cpd_free(p);
}

}  // namespace

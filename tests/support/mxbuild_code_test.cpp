// Code streams: operand alignment and the label arithmetic of the jumps,
// against offsets worked out by hand.
#include <gtest/gtest.h>

#include "tests/support/mxbuild_test_util.h"

using namespace mxbtest;

namespace {

struct Jump {
    size_t opcode_at;
    uint32_t opcode;
    size_t offset_at;  // where the i64 offset sits
    int64_t offset;    // relative to offset_at
};

void expect_jumps(const mxb::Code &c, size_t length, const std::vector<Jump> &jumps) {
    const std::vector<uint8_t> &b = c.bytes();
    std::string listing = mxb::disassemble(b, c.base());
    ASSERT_EQ(b.size(), length) << listing;
    for (const Jump &j : jumps) {
        EXPECT_EQ(rd32(b, j.opcode_at), j.opcode) << "at " << j.opcode_at << "\n" << listing;
        EXPECT_EQ(rd64(b, j.offset_at), j.offset) << "offset at " << j.offset_at << "\n" << listing;
    }
}

}  // namespace

TEST(MxbuildCode, IfElse) {
    //  0 push integer 1            0..7
    //  8 if ELSE                   opcode 8..11, padding 12..15, offset at 16: 48 - 16 = 32
    // 24 push integer 10           24..31
    // 32 goto END                  opcode 32..35, padding 36..39, offset at 40: 56 - 40 = 16
    // 48 ELSE: push integer 20     48..55
    // 56 END: end of code          56..59
    mxb::Code c;
    mxb::Label else_ = c.label(), end = c.label();
    c.push_int(1);
    c.if_(else_);
    c.push_int(10);
    c.goto_(end);
    c.bind(else_);
    c.push_int(20);
    c.bind(end);
    c.end_of_code();
    expect_jumps(c, 60, {{8, 1181, 16, 32}, {32, 1241, 40, 16}});
}

TEST(MxbuildCode, WhileInProcedureCode) {
    // Procedure code starts at byte 32 of its block (a multiple of 8).
    //  0 TOP: push integer 1       0..7
    //  8 while EXIT                opcode 8..11, unused word 12..15, offset at 16: 40 - 16 = 24
    // 24 goto TOP                  opcode 24..27, padding 28..31, offset at 32: 0 - 32 = -32
    // 40 EXIT: retp                40..43
    mxb::Code c(32);
    mxb::Label top = c.label(), exit = c.label();
    c.bind(top);
    c.push_int(1);
    c.while_(exit);
    c.goto_(top);
    c.bind(exit);
    c.retp();
    expect_jumps(c, 44, {{8, 1240, 16, 24}, {24, 1241, 32, -32}});
    EXPECT_EQ(rd32(c.bytes(), 12), 0u);
}

TEST(MxbuildCode, ThreadBeginLeadsPastTheBody) {
    //  0 threadbegin PAST          opcode 0..3, padding 4..7, offset at 8: 20 - 8 = 12
    // 16 threadend                 16..19
    // 20 PAST: end of code         20..23
    mxb::Code c;
    mxb::Label past = c.label();
    c.thread_begin(past);
    c.op("threadend");
    c.bind(past);
    c.end_of_code();
    expect_jumps(c, 24, {{0, 1750, 8, 12}});
}

TEST(MxbuildCode, UntilAlignsRelativeToTheBlockStart) {
    // A code that starts 4 bytes into its block: position p sits at block
    // byte p + 4, so operands go where p + 4 is a multiple of 8.
    //  0 until L                   opcode 0..3 (block 4..7), unused word 4..7
    //                              (block 8..11), padding 8..11, offset at 12
    //                              (block 16): 20 - 12 = 8
    // 20 L: end                    20..23
    mxb::Code c(4);
    mxb::Label l = c.label();
    c.until(l);
    c.bind(l);
    c.end();
    expect_jumps(c, 24, {{0, 1215, 12, 8}});
}

TEST(MxbuildCode, ForWithEndfor) {
    //  0 push integer 1            0..7
    //  8 push integer 3            8..15
    // 16 push integer 1            16..23
    // 24 for loop init slot 0      opcode 24..27, slot 28..31, exit offset at 32: 72 - 32 = 40
    // 40 vfor 0                    40..47
    // 48 print {0, 0}              48..59
    // 60 endfor                    opcode 60..63, offset at 64: 32 - 64 = -32 (to the exit offset)
    // 72 EXIT: end of code
    mxb::Code c;
    mxb::Label exit = c.label();
    c.push_int(1);
    c.push_int(3);
    c.push_int(1);
    mxb::ForLoop loop = c.for_init(0, exit);
    c.vfor(0);
    c.print();
    c.endfor(loop);
    c.bind(exit);
    c.end_of_code();
    expect_jumps(c, 76, {{24, 1544, 32, 40}, {60, 1547, 64, -32}});
    EXPECT_EQ(loop.offset_pos, 32u);
}

TEST(MxbuildCode, ForTestAndBreak) {
    //  0..23 three pushes as above
    // 24 for loop init slot 1      exit offset at 32: 72 - 32 = 40
    // 40 for loop break            opcode 40..43, padding 44..47, offset at 48: 32 - 48 = -16
    // 56 for                       opcode 56..59, padding 60..63, offset at 64: 32 - 64 = -32
    // 72 EXIT: end of code
    mxb::Code c;
    mxb::Label exit = c.label();
    for (int i = 0; i < 3; ++i) c.push_int(i);
    mxb::ForLoop loop = c.for_init(1, exit);
    c.for_break(loop);
    c.for_test(loop);
    c.bind(exit);
    c.end_of_code();
    expect_jumps(c, 76, {{24, 1544, 32, 40}, {40, 1548, 48, -16}, {56, 1545, 64, -32}});
    EXPECT_EQ(rd32(c.bytes(), 28), 1u);
}

TEST(MxbuildCode, Gosub) {
    //  0 gosub SUB                 opcode 0..3, padding 4..7, offset at 8: 20 - 8 = 12
    // 16 end of code               16..19
    // 20 SUB: push integer 5       20..27
    // 28 return                    28..31
    mxb::Code c;
    mxb::Label sub = c.label();
    c.gosub(sub);
    c.end_of_code();
    c.bind(sub);
    c.push_int(5);
    c.return_();
    expect_jumps(c, 32, {{0, 1179, 8, 12}});
}

TEST(MxbuildCode, InlineOperands) {
    // push real: opcode 0..3, padding, the double at 8; push string constant
    // "hi": opcode 16..19, padding, words 1 at 24, count 3 at 32, 'h' 'i' NUL
    // at 40..42, padding to 44; file-name record "ab": n = 4 (3 rounded up),
    // then n again and the opcode again.
    mxb::Code c;
    c.push_real(0.5);
    c.push_string("hi");
    c.src_file("ab");
    const std::vector<uint8_t> &b = c.bytes();
    ASSERT_EQ(b.size(), 44u + 4 + 4 + 4 + 4 + 4);
    EXPECT_EQ(rdf(b, 8), 0.5);
    EXPECT_EQ(rd64(b, 24), 1);
    EXPECT_EQ(rd64(b, 32), 3);
    EXPECT_EQ(rdname(b, 40, 4), "hi");
    EXPECT_EQ(rd32(b, 44), 1226u);
    EXPECT_EQ(rd32(b, 48), 4u);
    EXPECT_EQ(rdname(b, 52, 4), "ab");
    EXPECT_EQ(rd32(b, 56), 4u);
    EXPECT_EQ(rd32(b, 60), 1226u);
}

TEST(MxbuildCode, Misuse) {
    mxb::Code c;
    mxb::Label l = c.label();
    c.goto_(l);
    EXPECT_THROW(c.bytes(), mxb::BuildError);  // used, never bound
    c.bind(l);
    EXPECT_NO_THROW(c.bytes());
    EXPECT_THROW(c.bind(l), mxb::BuildError);
    EXPECT_THROW(c.op("no-such-opcode"), mxb::BuildError);
    EXPECT_THROW(c.op(1793), mxb::BuildError);
    EXPECT_THROW(c.operand(1024, 0), mxb::BuildError);
}

TEST(MxbuildCode, DllcallLayout) {
    //  0 dllcall opcode 1514        0..3
    //  4 cache slot -1              4..7
    //  8 stamp 0 (8-aligned)        8..15
    // 16 name length 4 ("add" NUL)  16..19
    // 20 "add\0"                    20..23
    // 24 return check 1, vector 0   24..31
    // 32 argc 2                     32..35, padding 36..39
    // 40 record of the last argument: kind 7, 0, index 3   40..55
    // 56 record of the first: kind 6, 0, item 112          56..71
    mxb::Code c;
    c.dllcall("add", {{6, 112}, {7, 3}}, true);
    const std::vector<uint8_t> &b = c.bytes();
    const std::string listing = mxb::disassemble(b);
    ASSERT_EQ(b.size(), 72u) << listing;
    EXPECT_EQ(rd32(b, 0), 1514u);
    EXPECT_EQ(rd32(b, 4), 0xffffffffu);
    EXPECT_EQ(rd64(b, 8), 0);
    EXPECT_EQ(rd32(b, 16), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[20]), 4), std::string("add", 4));
    EXPECT_EQ(rd32(b, 24), 1u);
    EXPECT_EQ(rd32(b, 28), 0u);
    EXPECT_EQ(rd32(b, 32), 2u);
    EXPECT_EQ(rd32(b, 40), 7u);
    EXPECT_EQ(rd64(b, 48), 3);
    EXPECT_EQ(rd32(b, 56), 6u);
    EXPECT_EQ(rd64(b, 64), 112);
    EXPECT_NE(listing.find("dllcall -r add(2 args) slot -1"), std::string::npos) << listing;
}

TEST(MxbuildCode, DlibraryLayout) {
    //  0 dlibrary opcode 1515       0..3
    //  4 count 2, mode 2            4..11
    // 12 length 5, "ab.so"          12..15, 16..20, padding 21..23
    // 24 length 4, "xyz1"           24..27, 28..31
    mxb::Code c;
    c.dlibrary(2, {"ab.so", "xyz1"});
    const std::vector<uint8_t> &b = c.bytes();
    const std::string listing = mxb::disassemble(b);
    ASSERT_EQ(b.size(), 32u) << listing;
    EXPECT_EQ(rd32(b, 4), 2u);
    EXPECT_EQ(rd32(b, 8), 2u);
    EXPECT_EQ(rd32(b, 12), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[16]), 5), "ab.so");
    EXPECT_EQ(rd32(b, 24), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[28]), 4), "xyz1");
    EXPECT_NE(listing.find("dlibrary mode 2, 2 names"), std::string::npos) << listing;
}

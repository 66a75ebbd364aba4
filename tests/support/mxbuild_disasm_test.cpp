// The disassembler: a known listing, and garbage or cut code that must give a
// listing without reading past the buffer (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <random>

#include "tests/support/mxbuild_test_util.h"

using namespace mxbtest;

TEST(MxbuildDisasm, HelloListing) {
    mxb::Program p = hello_program();
    EXPECT_EQ(mxb::disassemble(p.main().bytes(), 0, {"x.src"}),
              "     0  filename record('x.src',1)\n"
              "    12  target global matrix 56\n"
              "    24  push integer 1\n"
              "    32  push integer 2\n"
              "    40  +\n"
              "    44  =\n"
              "    48  push global matrix 56\n"
              "    64  print control 0x0 value 0x0\n"
              "    76  <1361>\n");
}

TEST(MxbuildDisasm, JumpsShowAbsoluteTargets) {
    mxb::Code c;
    mxb::Label l = c.label();
    c.push_int(1);
    c.if_(l);  // offset at 16, target 24
    c.bind(l);
    mxb::ForLoop loop = c.for_init(0, l);  // opcode 24, offset at 32, target 24
    c.endfor(loop);                        // opcode 40, offset at 48 -> 32
    c.line(7);
    EXPECT_EQ(mxb::disassemble(c.bytes()),
              "     0  push integer 1\n"
              "     8  if -> 24\n"
              "    24  for loop init slot 0 exit -> 24\n"
              "    40  endfor loop -> 32\n"
              "    56  line number record(7)\n");
}

TEST(MxbuildDisasm, TruncatedCodeEndsTheListing) {
    mxb::Program p = hello_program();
    std::vector<uint8_t> code = p.main().bytes();
    // Cut inside the operand of the push at 48 (its item sits at 56..63).
    std::vector<uint8_t> cut(code.begin(), code.begin() + 60);
    std::string listing = mxb::disassemble(cut.data(), cut.size());
    EXPECT_NE(listing.find("    44  =\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("    48  <truncated"), std::string::npos) << listing;
    // Every prefix, exactly sized on the heap so that an overread is caught.
    for (size_t n = 0; n <= code.size(); ++n) {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
        std::memcpy(buf.get(), code.data(), n);
        mxb::disassemble(buf.get(), n);
    }
}

TEST(MxbuildDisasm, GarbageNeverOverreads) {
    // Words that claim huge lengths: a string constant of 2^40 bytes, a
    // source-file record of n = 1 << 20, a structure path of 1e9 steps, and
    // random words.
    std::vector<std::vector<int32_t>> cases = {
        {12, 0, 0, 0, 0, 1 << 8, 1 << 8},
        {1226, 1 << 20, 0},
        {1226, 1024, 0},
        {1226, -8, 0},
        {19, 0, 56, 0, 1000000000},
        {1558, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0x7fffffff, 0x7fffffff},
        {-5, 0x7fffffff, 1792, 1024, 1227},
    };
    std::mt19937 rng(12345);
    for (int i = 0; i < 200; ++i) {
        std::vector<int32_t> w(1 + rng() % 12);
        for (int32_t &x : w) x = static_cast<int32_t>(rng() % 3 ? rng() % 1800 : rng());
        cases.push_back(w);
    }
    for (const auto &w : cases) {
        size_t n = w.size() * 4;
        for (size_t cut = 0; cut <= n; cut += 3) {
            std::unique_ptr<uint8_t[]> buf(new uint8_t[cut ? cut : 1]);
            std::memcpy(buf.get(), w.data(), cut);
            std::string listing = mxb::disassemble(buf.get(), cut);
            if (cut >= 4) {
                EXPECT_FALSE(listing.empty());
            }
        }
    }
}

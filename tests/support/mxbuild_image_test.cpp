// ".mxc" images: the hello program against a hand-made fixture, name order,
// value records of every kind, procedure blocks and the corruption knobs.
#include <gtest/gtest.h>

#include "kernel/include/matdesc.h"
#include "tests/support/mxbuild_test_util.h"

using namespace mxbtest;

namespace {

struct Field {
    size_t at;
    int width;
    uint64_t value;
};

// The hello program, by hand from the file layout.
//
// Code (main code starts at offset 0 of its block; 8-byte operands aligned):
//    0  1227 file record: file 1, line 1         words 0..11
//   12  518 target global matrix                 opcode 12..15, item 56 at 16..23 (no padding)
//   24  4 push integer 1                         24..31
//   32  4 push integer 2                         32..39
//   40  1131 +                                   40..43
//   44  1155 =                                   44..47
//   48  6 push global matrix                     opcode 48..51, padding 52..55, item 56 at 56..63
//   64  1205 print, record {0, 0}                64..75
//   76  1361 end of code                         76..79         -> code length 80
//
// File:
//    0  file_head: -1 0 -1 0 -1, byte order 0, bit order 0, kind 0xABCDEF05, version 1, 0
//   40  header: major 11, minor 0, patch 0, n 1, names 128, items 176, code length 80,
//       code 232, m 0, definitions 0, checksum, source name 0 / 0, used sources 312
//  128  name entry "x", item offset 56 at 168
//  176  item: kind 6; matdesc at 184: flags 0x8006 (matrix, state 1) at 192, all else 0
//  232  code, 80 bytes, ends at 312 (a multiple of 8: no padding)
//  312  used sources: count 1, L 6, "x.src\0"                           -> 326 bytes
//
// Checksum, bytes of the code: 1227 = 0x04CB -> 203 + 4 = 207; 1 + 1 = 2;
// 518 = 0x0206 -> 8; 56; 4 + 1 = 5; 4 + 2 = 6; 1131 = 0x046B -> 107 + 4 = 111;
// 1155 = 0x0483 -> 131 + 4 = 135; 6; 56; 1205 = 0x04B5 -> 181 + 4 = 185;
// 1361 = 0x0551 -> 81 + 5 = 86. Sum 863. Name entry: 'x' 120 + 56 = 176.
// Total 1039 = 0x40F.
std::vector<uint8_t> hello_fixture() {
    std::vector<uint8_t> b(326, 0);
    const Field fields[] = {
        {0, 4, 0xFFFFFFFF}, {8, 4, 0xFFFFFFFF}, {16, 4, 0xFFFFFFFF}, {28, 4, 0xABCDEF05}, {32, 4, 1},
        {40, 4, 11}, {52, 4, 1}, {56, 4, 128}, {60, 4, 176}, {64, 4, 80}, {68, 4, 232},
        {100, 4, 1039}, {116, 4, 312},
        {128, 1, 'x'}, {168, 8, 56},
        {176, 2, 6}, {192, 4, 0x8006},
        {232, 4, 1227}, {236, 4, 1}, {240, 4, 1},
        {244, 4, 518}, {248, 8, 56},
        {256, 4, 4}, {260, 4, 1}, {264, 4, 4}, {268, 4, 2},
        {272, 4, 1131}, {276, 4, 1155},
        {280, 4, 6}, {288, 8, 56},
        {296, 4, 1205}, {300, 4, 0}, {304, 4, 0}, {308, 4, 1361},
        {312, 4, 1}, {316, 4, 6},
    };
    for (const Field &f : fields)
        for (int i = 0; i < f.width; ++i) b[f.at + i] = static_cast<uint8_t>(f.value >> (8 * i));
    std::memcpy(&b[320], "x.src", 6);
    return b;
}

std::string hex_diff(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
    std::string s;
    for (auto [lo, hi] : diff_ranges(got, want)) s += " [" + std::to_string(lo) + "," + std::to_string(hi) + "]";
    return s;
}

}  // namespace

TEST(MxbuildImage, HelloMatchesHandMadeFixture) {
    mxb::Program p = hello_program();
    std::vector<uint8_t> got = p.image();
    std::vector<uint8_t> want = hello_fixture();
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got, want) << "differing bytes:" << hex_diff(got, want) << "\n"
                         << mxb::disassemble(p.main().bytes(), 0, {"x.src"});
}

TEST(MxbuildImage, NamesSortedOverFoldedLowerCase) {
    // Declared order gives the items: b 56, A 112, _z 168, a1 224, Zeta 280,
    // and a 32-character name at 336. Folded to lower case, '_' (0x5F) sorts
    // before the letters (0x61..), "a" before "a1", "b" before "zeta".
    mxb::Program p;
    const std::string long_name(32, 'q');
    for (const char *n : {"b", "A", "_z", "a1", "Zeta"}) p.uninitialised(n);
    p.uninitialised(long_name);
    std::vector<uint8_t> img = p.image();
    struct {
        std::string name;
        int64_t item;
    } want[] = {{"_z", 168}, {"A", 112}, {"a1", 224}, {"b", 56}, {long_name, 336}, {"Zeta", 280}};
    for (size_t k = 0; k < std::size(want); ++k) {
        EXPECT_EQ(rdname(img, 128 + 48 * k, 32), want[k].name) << "entry " << k;
        EXPECT_EQ(rd64(img, 128 + 48 * k + 40), want[k].item) << "entry " << k;
    }
    // 32 characters fill the field: no NUL, the reserved bytes follow.
    EXPECT_EQ(img[128 + 48 * 4 + 31], 'q');
    EXPECT_EQ(img[128 + 48 * 4 + 32], 0);
}

TEST(MxbuildImage, NameErrors) {
    mxb::Program p;
    p.uninitialised("abc");
    EXPECT_THROW(p.uninitialised("ABC"), mxb::BuildError);  // one symbol without regard to case
    EXPECT_THROW(p.uninitialised(std::string(33, 'a')), mxb::BuildError);
    EXPECT_THROW(p.uninitialised(""), mxb::BuildError);
}

// Reads back the value record of global k (1-based, in item order).
struct Item {
    const std::vector<uint8_t> &img;
    size_t at;
    Item(const std::vector<uint8_t> &img, int k) : img(img), at(rd32(img, 60) + 56 * (k - 1)) {}
    int kind() const { return static_cast<int>(rd(img, at, 2)); }
    uint32_t flags() const { return rd32(img, at + 16); }
    int64_t words() const { return rd64(img, at + 24); }
    int64_t data() const { return rd64(img, at + 32); }
    int64_t rows() const { return rd64(img, at + 40); }
    int64_t cols() const { return rd64(img, at + 48); }
};

TEST(MxbuildImage, GlobalsOfEveryKind) {
    mxb::Program p;
    int32_t pt = p.struct_def("point", {{"n", 16}, {"m", 6}});
    p.scalar("s", 2.5);                                                       // 1
    p.global("m", mxb::Value::matrix(2, 2, {1, 2, 3, 4}));                    // 2
    p.global("c", mxb::Value::complex_matrix(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8}));  // 3
    p.global("e", mxb::Value::empty_matrix());                                // 4
    p.global("t", mxb::Value::string("abc"));                                 // 5
    p.global("sa", mxb::Value::string_array(1, 2, {"ab", ""}));               // 6
    p.global("a", mxb::Value::array({2, 1, 2}, {1, 2, 3, 4}));                // 7
    p.global("st", mxb::Value::structure(pt, 1, 1, {{mxb::Value::scalar_value(7),
                                                     mxb::Value::matrix(1, 2, {8, 9})}}));  // 8
    p.uninitialised("u");                                                     // 9
    p.global("dp", mxb::Value::declared_procedure(TYPE_PROC, 3, 2));          // 10
    mxb::Procedure body;
    body.code.retp();
    p.global("fp", mxb::Value::procedure_value(TYPE_FN, 0, 1, body));         // 11
    std::vector<uint8_t> img = p.image();

    Item s(img, 1);  // scalar in the record, flags as a scalar store leaves them
    EXPECT_EQ(s.kind(), 16);
    EXPECT_EQ(s.flags(), 0x18010u);
    EXPECT_EQ(rdf(img, s.at + 8), 2.5);
    EXPECT_EQ(s.data(), 0);

    Item m(img, 2);  // 4 words, row by row, state 1
    EXPECT_EQ(m.flags(), 0x8006u);
    EXPECT_EQ(m.words(), 4);
    EXPECT_EQ(m.rows(), 2);
    EXPECT_EQ(m.cols(), 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rdf(img, m.data() + 8 * i), i + 1.0);

    Item c(img, 3);  // real parts then imaginary parts: 8 words, flags 0x2000 | 0x8000 | 6
    EXPECT_EQ(c.flags(), 0xA006u);
    EXPECT_EQ(c.words(), 8);
    EXPECT_EQ(rdf(img, c.data() + 8 * 4), 5.0);

    Item e(img, 4);  // 1x1, one word holding the empty marker, flags 0x4000 | 0x8000 | 6
    EXPECT_EQ(e.flags(), 0xC006u);
    EXPECT_EQ(e.words(), 1);
    EXPECT_EQ(static_cast<uint64_t>(rd64(img, e.data())), 0x7FFFFFFF0000FFFFull);

    Item t(img, 5);  // "abc": rows 1, cols 4, one word a b c NUL 0 0 0 0
    EXPECT_EQ(t.flags(), 0x800Du);
    EXPECT_EQ(t.rows(), 1);
    EXPECT_EQ(t.cols(), 4);
    EXPECT_EQ(t.words(), 1);
    EXPECT_EQ(rd64(img, t.data()), 0x00636261);

    Item sa(img, 6);  // entries {0,3} {3,1}, pool a b NUL NUL: 5 words
    EXPECT_EQ(sa.words(), 5);
    EXPECT_EQ(rd64(img, sa.data() + 0), 0);
    EXPECT_EQ(rd64(img, sa.data() + 8), 3);
    EXPECT_EQ(rd64(img, sa.data() + 16), 3);
    EXPECT_EQ(rd64(img, sa.data() + 24), 1);
    EXPECT_EQ(rd64(img, sa.data() + 32), 0x6261);

    Item a(img, 7);  // dimensions 2 1 2 as doubles, then 4 elements: 7 words, rows 3
    EXPECT_EQ(a.words(), 7);
    EXPECT_EQ(a.rows(), 3);
    EXPECT_EQ(rdf(img, a.data() + 8), 1.0);
    EXPECT_EQ(rdf(img, a.data() + 48), 4.0);

    Item st(img, 8);  // {def 0, 2 members}, words 2 x 11, member array then m's payload
    EXPECT_EQ(st.flags(), 0x8013u);
    EXPECT_EQ(rd32(img, st.at + 8), static_cast<uint32_t>(pt));
    EXPECT_EQ(rd32(img, st.at + 12), 2u);
    EXPECT_EQ(st.words(), 22);
    size_t arr = static_cast<size_t>(st.data());
    EXPECT_EQ(rd32(img, arr), 16u);
    EXPECT_EQ(rdname(img, arr + 4, 36), "n");
    EXPECT_EQ(rdf(img, arr + 40), 7.0);
    EXPECT_EQ(rd32(img, arr + 48), 0x18010u);
    EXPECT_EQ(rd32(img, arr + 88), 6u);
    EXPECT_EQ(rd32(img, arr + 88 + 48), 6u);  // member owns its block: state 0
    EXPECT_EQ(rd64(img, arr + 88 + 64), static_cast<int64_t>(arr + 176));
    EXPECT_EQ(rdf(img, arr + 176 + 8), 9.0);

    Item u(img, 9);  // uninitialised: rows 0, no payload
    EXPECT_EQ(u.flags(), 0x8006u);
    EXPECT_EQ(u.rows(), 0);
    EXPECT_EQ(u.data(), 0);

    Item dp(img, 10);  // 8 | 2 << 9 | 3 << 19, rows = cols = 0, no block
    EXPECT_EQ(dp.kind(), 8);
    EXPECT_EQ(dp.flags(), 8u | (2u << 9) | (3u << 19));
    EXPECT_EQ(dp.rows(), 0);
    EXPECT_EQ(dp.data(), 0);

    Item fp(img, 11);  // 9 | 1 << 9, rows = cols = 1; block of 32 + 4 bytes -> 5 words
    EXPECT_EQ(fp.flags(), 9u | (1u << 9));
    EXPECT_EQ(fp.rows(), 1);
    EXPECT_EQ(fp.cols(), 1);
    EXPECT_EQ(fp.words(), 5);
    EXPECT_EQ(rd32(img, fp.data()), 0xFFFFFFFDu);
    EXPECT_EQ(rd32(img, fp.data() + 32), 1358u);

    // Structure definition table: {2, 0, "point", offset of 2 x 44 bytes}.
    size_t defs = rd32(img, 84);
    EXPECT_EQ(rd32(img, 80), 1u);
    EXPECT_EQ(rd32(img, defs), 2u);
    EXPECT_EQ(rdname(img, defs + 8, 40), "point");
    size_t md = static_cast<size_t>(rd64(img, defs + 48));
    EXPECT_EQ(rd32(img, md), 16u);
    EXPECT_EQ(rdname(img, md + 8, 36), "n");
    EXPECT_EQ(rd32(img, md + 44), 6u);
    EXPECT_EQ(rdname(img, md + 44 + 8, 36), "m");
}

TEST(MxbuildImage, ProcedureBlockLayout) {
    // One parameter a, one typed local s (string). Code, base 32:
    //   0  7 push local matrix: opcode 0..3 (block 32..35), padding 4..7, index 1 at 8..15
    //  16  1358 retp                                                  -> 20 bytes
    // Block: head 32 + code 20 = 52, padding to 56; descriptors at 56, 2 x 56;
    // total 168 bytes.
    mxb::Procedure proc;
    proc.params.push_back({"a"});
    proc.locals.push_back({"s", 13, true, 0});
    proc.code.push_local(1);
    proc.code.retp();
    std::vector<uint8_t> b = proc.block(11, 2, 3);
    ASSERT_EQ(b.size(), 168u);
    const Field want[] = {{0, 4, 0xFFFFFFFD}, {4, 4, 11}, {8, 4, 2}, {12, 4, 3}, {16, 4, 1},
                          {20, 4, 2},         {24, 8, 56}, {32, 4, 7}, {40, 8, 1}, {48, 4, 1358},
                          {56, 1, 'a'},       {56 + 44, 4, 0}, {112, 1, 's'}, {112 + 40, 4, 13},
                          {112 + 44, 4, 1}};
    for (const Field &f : want) EXPECT_EQ(rd(b, f.at, f.width), f.value) << "at " << f.at;
}

TEST(MxbuildImage, SourceNameAndEmptyProgram) {
    mxb::Program p;
    p.source_name("prog.src");
    std::vector<uint8_t> img = p.image();
    // n 0, no code: names, items and code offsets 0; the name at 128, 9 bytes with its NUL.
    EXPECT_EQ(rd32(img, 52), 0u);
    EXPECT_EQ(rd32(img, 56), 0u);
    EXPECT_EQ(rd32(img, 64), 0u);
    EXPECT_EQ(rd32(img, 68), 0u);
    EXPECT_EQ(rd32(img, 100), 0u);
    EXPECT_EQ(rd32(img, 108), 128u);
    EXPECT_EQ(rd32(img, 112), 9u);
    EXPECT_EQ(rdname(img, 128, 9), "prog.src");
    EXPECT_EQ(rd32(img, 116), 0u);
}

TEST(MxbuildImage, CorruptionKnobsChangeOnlyTheirBytes) {
    mxb::Program p = hello_program();
    p.uninitialised("a");  // a second name: "a" sorts first, so the entries swap
    const std::vector<uint8_t> clean = p.image();
    const size_t used = rd32(clean, 116);
    struct Case {
        const char *what;
        mxb::Corruption knob;
        size_t lo, hi;     // the bytes the knob names
        uint64_t value;    // their new content (width hi - lo + 1 up to 8)
    };
    mxb::Corruption checksum, byte_order, bit_order, kind, major, length;
    checksum.checksum = true;
    byte_order.byte_order = true;
    bit_order.bit_order = true;
    kind.kind = 0xABCDEF01;
    major.major = 7;
    length.used_source_length = {{0, 1025}};
    const Case cases[] = {
        {"checksum", checksum, 100, 103, rd32(clean, 100) + 1u},
        {"byte order", byte_order, 20, 23, 0xFFFFFFFF},
        {"bit order", bit_order, 24, 27, 0xFFFFFFFF},
        {"kind word", kind, 28, 31, 0xABCDEF01},
        {"major version", major, 40, 43, 7},
        {"used-source length", length, used + 4, used + 7, 1025},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bad = p.image(c.knob);
        ASSERT_EQ(bad.size(), clean.size()) << c.what;
        for (auto [lo, hi] : diff_ranges(clean, bad)) {
            EXPECT_GE(lo, c.lo) << c.what;
            EXPECT_LE(hi, c.hi) << c.what;
        }
        EXPECT_EQ(rd(bad, c.lo, static_cast<int>(c.hi - c.lo + 1)), c.value) << c.what;
    }

    mxb::Corruption unsorted;
    unsorted.unsorted_names = true;
    std::vector<uint8_t> bad = p.image(unsorted);
    for (auto [lo, hi] : diff_ranges(clean, bad)) {
        EXPECT_GE(lo, 128u);
        EXPECT_LT(hi, 128u + 96);
    }
    EXPECT_EQ(rdname(bad, 128, 32), "x");
    EXPECT_EQ(rdname(bad, 176, 32), "a");
    EXPECT_EQ(rd32(bad, 100), rd32(clean, 100));  // a byte sum does not see the order

    mxb::Corruption cut;
    cut.truncate = 200;
    bad = p.image(cut);
    EXPECT_EQ(bad, std::vector<uint8_t>(clean.begin(), clean.begin() + 200));
}

// Text files of numbers: the fast reader's own subset and where it gives
// up, the general parser behind it, and asciiload and the load statements'
// text form end to end.
#include <cmath>

#include "tests/support/command.h"
#include "tests/symfiles/sym_fixture.h"

#include "kernel/symfiles/symfiles.h"
#include "kernel/values/values.h"

namespace {

using namespace sym_test;

// fast() calls load_ascii_numbers directly, so a test sees the refusal itself. Through asciiload
// the same text would go on to the general parser, and the refusal would not show.
class Ascii : public SymFiles {
protected:
    // The fast reader on a text: its result, and the elements it read.
    int fast(const std::string &text, std::vector<uint64_t> *elements, bool *empty = nullptr) {
        const std::string p = path("numbers.txt");
        host_test::write_file(p, text);
        matdesc target{};
        // The scalar 42 is a marker: a refused text must leave it in place, which the r != 0
        // branch below checks.
        make_stack_scalar(&target, 42);
        const int r = load_ascii_numbers(nullptr, &target, p.c_str());
        // Clearing comes first, so that after a refusal the caller's vector is empty and matches
        // the {} of the refused cases, even when the vector still held the elements of an earlier
        // call.
        elements->clear();
        if (r == 0 && md_type(target.flags) == TYPE_MATRIX) {
            *elements = bits_of(&target);
            EXPECT_EQ(target.cols, 1);
            // The elements are copied out before this release, since the matrix memory must not be
            // read after it.
            release_temporary(&target);
        } else if (r != 0) {
            EXPECT_EQ(target.scalar, 42) << "the target must stay untouched";
        }
        // Only a successful read can count as empty; a refusal reports false whatever the flags
        // hold.
        if (empty != nullptr)
            *empty = r == 0 && (target.flags & MD_EMPTY) != 0;
        return r;
    }
};

// Packs up to eight characters into one element in memory order, with zero bytes behind a shorter
// text: "abc" becomes 61 62 63 and five zeros. A longer text is cut at eight, and the missing
// terminator does no harm because b is copied by size.
uint64_t word(const char *text) {
    char b[8] = {};
    std::strncpy(b, text, 8);
    uint64_t w;
    std::memcpy(&w, b, 8);
    return w;
}

// What a lone point reads as. The pattern is a NaN, which never compares equal as a double, so the
// tests here compare elements as 64-bit words.
const uint64_t MISSING = 0x7FFFFFFF00000000ull;

TEST_F(Ascii, TheFastReaderReadsItsSubset) {
    struct Case {
        std::string text;
        int result;
        std::vector<uint64_t> want;
    };
    // A number ends where it can go no further, without a blank: "12-3" is 12 and -3, and "1.5abc"
    // is 1.5 and a word. Words keep their first eight characters. From "1,2" on, one unsupported
    // character refuses the whole text, and nothing read before it is delivered. The last case
    // gives its length because a plain literal would stop at the zero byte and leave only "1 ",
    // which is no refusal case.
    const std::vector<Case> cases = {
        {"1 2 3", 0, {bits(1), bits(2), bits(3)}},
        {"12-3", 0, {bits(12), bits(-3)}},
        {"1.5abc", 0, {bits(1.5), word("abc")}},
        {". .5 -.25", 0, {MISSING, bits(0.5), bits(-0.25)}},
        {".I", 0, {MISSING, word("I")}},
        {"longwordsover8 x_1", 0, {word("longword"), word("x_1")}},
        {"1e300\t\n\v\f\r2E-2", 0, {bits(1e300), bits(0.02)}},
        {"1,2", 1, {}},
        {"+1", 1, {}},
        {"- 1", 1, {}},
        {"-x", 1, {}},
        {"..5", 1, {}},
        {"(1, 2)", 1, {}},
        {"1 /* c */", 1, {}},
        {"\"q\"", 1, {}},
        {"word,", 1, {}},
        {std::string("1 \0 2", 5), 1, {}},
    };
    for (const Case &c : cases) {
        std::vector<uint64_t> got;
        EXPECT_EQ(fast(c.text, &got), c.result) << c.text;
        EXPECT_EQ(got, c.want) << c.text;
    }
    // No text and nothing but blanks are both successful reads with MD_EMPTY set, not refusals.
    // The third call shows that the flag stays clear once there are elements.
    std::vector<uint64_t> none;
    bool empty = false;
    EXPECT_EQ(fast("", &none, &empty), 0);
    EXPECT_TRUE(empty);
    EXPECT_EQ(fast(" \n\t ", &none, &empty), 0);
    EXPECT_TRUE(empty);
    EXPECT_EQ(fast("1 2", &none, &empty), 0);
    EXPECT_FALSE(empty);
    matdesc untouched{};
    // An absent file gives the same 1 as a refused text, so the result alone does not tell the two
    // apart.
    EXPECT_EQ(load_ascii_numbers(nullptr, &untouched, path("absent.txt").c_str()), 1);
}

TEST_F(Ascii, TheWindowAndTheResultGrow) {
    // Each element takes two bytes of text, so these files are 131072 and 131074 bytes long and
    // pass the 64 KiB boundary as well as the element count 65536. The last elements are 65535 %
    // 10 = 5 and 65536 % 10 = 6.
    for (size_t count : {size_t(65536), size_t(65537)}) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += std::to_string(i % 10) + "\n";
        std::vector<uint64_t> got;
        ASSERT_EQ(fast(text, &got), 0);
        ASSERT_EQ(got.size(), count);
        EXPECT_EQ(got.back(), bits(double((count - 1) % 10)));
    }
    // A number across the 64 KiB boundary of the file, and a missing-value
    // point as the window's last character.
    for (size_t pad : {size_t(65530), size_t(65535), size_t(65536 - 2)}) {
        // With 65530 blanks the digits 123456 end right at the boundary and the point starts
        // behind it; with 65534 the split falls after "12", and with 65535 after "1".
        std::string text(pad, ' ');
        text += "123456.789e-3 . 7";
        std::vector<uint64_t> got;
        ASSERT_EQ(fast(text, &got), 0) << pad;
        EXPECT_EQ(got, (std::vector<uint64_t>{bits(123.456789), MISSING, bits(7)})) << pad;
    }
}

TEST_F(Ascii, ATokenLongerThanTheWindowEnds) {
    std::vector<uint64_t> got;
    // A token of 70000 characters cannot fit in 65536. The leading 1 was readable, but the result
    // is still 1 and fast() checks that the target was not changed.
    EXPECT_EQ(fast("1 " + std::string(70000, '7') + " 2", &got), 1);
    EXPECT_EQ(fast("1 " + std::string(70000, 'w') + " 2", &got), 1);
    // The general parser reads it: one number, and the word's 8 characters.
    const std::string p = path("long.txt");
    host_test::write_file(p, "1 " + std::string(70000, 'w') + " 2");
    SymScript s;
    s.set("x", OPC_intr_asciiload, {str(p)});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(bits_of(value("x")), (std::vector<uint64_t>{bits(1), word("wwwwwwww"), bits(2)}));
}

TEST_F(Ascii, TheGeneralParserTakesWhatTheFastReaderCannot) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::string d = dir.str() + "/";
    host_test::write_file(d + "a.txt", "1, 2, 3");
    host_test::write_file(d + "b.txt", "5");
    host_test::write_file(d + "c.txt", "");
    host_test::write_file(d + "d.txt", "1 (2, 3)");
    host_test::write_file(d + "e.txt", "1 2 \"unclosed 4");
    host_test::write_file(d + "f.txt", "/* a comment */ 0x1F, 0b101");
    // Five files go in through asciiload and f through the load statement, so both ways into the
    // general parser are run.
    SymScript s;
    s.set("a", OPC_intr_asciiload, {str(d + "a.txt")})
        .set("b", OPC_intr_asciiload, {str(d + "b.txt")})
        .set("c", OPC_intr_asciiload, {str(d + "c.txt")})
        .set("d", OPC_intr_asciiload, {str(d + "d.txt")})
        .set("e", OPC_intr_asciiload, {str(d + "e.txt")})
        .load(OPC_stmt_load, "f", str(d + "f.txt"), TYPE_MATRIX, true);
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(bits_of(value("a")), (std::vector<uint64_t>{bits(1), bits(2), bits(3)}));
    EXPECT_EQ(value("a")->rows, 3);
    EXPECT_EQ(global("b"), "m 1x1 [5]");
    EXPECT_TRUE(value("c")->flags & MD_EMPTY);
    // One complex number makes the whole result complex. The real parts 1 and 2 come first, then
    // the imaginary parts, where the plain 1 gets 0: {1, 2, 0, 3}.
    EXPECT_EQ(bits_of(value("d")), (std::vector<uint64_t>{bits(1), bits(2), bits(0), bits(3)}));
    EXPECT_TRUE(value("d")->flags & MD_COMPLEX);
    // An unclosed quote ends the reading without an error: 1 and 2 are kept, and the 4 inside the
    // quote is lost.
    EXPECT_EQ(bits_of(value("e")), (std::vector<uint64_t>{bits(1), bits(2)}));
    EXPECT_EQ(bits_of(value("f")), (std::vector<uint64_t>{bits(31), bits(5)}));
    SymScript missing;
    missing.set("x", OPC_intr_asciiload, {str(d + "absent.txt")});
    EXPECT_EQ(run(missing), 1);
    EXPECT_TRUE(reported("14")) << errors();
}

TEST_F(Ascii, ReprOfDoublesReadsBackBitForBit) {
    // Python writes 10^5 x 3 doubles with repr, and their bits beside them.
    const std::string text = path("repr.txt"), binary = path("repr.bin");
    // The fixed seed gives the same numbers on each run, and the powers from -300 to 300 spread
    // them over nearly the whole range of a double. repr writes a text that reads back to the same
    // double, so a differing bit comes from the reader.
    const std::string script =
        "import random, struct\n"
        "r = random.Random(40)\n"
        "v = [r.uniform(-1, 1) * 10 ** r.randint(-300, 300) for _ in range(300000)]\n"
        "open('" + text + "', 'w').write('\\n'.join(' '.join(repr(x) for x in v[i:i + 3]) for i in range(0, len(v), 3)))\n"
        "open('" + binary + "', 'wb').write(struct.pack('<%dd' % len(v), *v))\n";
    host_test::write_file(path("make.py"), script);
    test_command::run_command(std::string(MOXEL_TEST_PYTHON) + " " + path("make.py"));
    const std::string raw = host_test::read_file(binary);
    // This must hold before the memcpy, which copies raw.size() bytes into a vector of 2400000
    // bytes.
    ASSERT_EQ(raw.size(), 300000u * 8);
    std::vector<uint64_t> want(300000);
    std::memcpy(want.data(), raw.data(), raw.size());
    SymScript s;
    s.set("x", OPC_intr_asciiload, {str(text)});
    ASSERT_EQ(run(s), 0) << errors();
    // The line breaks do not shape the result: three numbers a line still give one column.
    EXPECT_EQ(value("x")->rows, 300000);
    EXPECT_TRUE(bits_of(value("x")) == want);
}

}  // namespace

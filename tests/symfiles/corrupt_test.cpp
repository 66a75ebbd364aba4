// Corrupt symbol files of every form: each fixture cut at every byte, each
// count, dimension, offset and length field set to the values that break
// careless readers, and procedure flag words of other kinds. Every one
// gives a numbered error (or, for a field whose change still describes a
// whole value, that value), never a crash or a read past the file.
#include "tests/symfiles/sym_fixture.h"

#include "kernel/symfiles/symfiles.h"
#include "kernel/values/values.h"

namespace {

using namespace sym_test;

// One well-formed file: its name, the JSON it is written from, the kind the load asks for, and the
// places the broken-field test overwrites.
struct Fixture {
    const char *file;
    std::string json;
    uint32_t kind;
    std::vector<size_t> fields;  // byte offsets of 32-bit count, shape, offset and length fields
};

// The block of a minimal procedure that pushes 1 and returns, as hex digits so that it can stand
// in a JSON string. Two digits a byte keep leading zeros, so 10 becomes "0a", and the third char
// of the buffer takes the terminator.
std::string proc_block_hex() {
    mxb::Procedure proc;
    proc.code.push_real(1);
    proc.code.retp();
    std::string out;
    for (uint8_t b : proc.block(11, 0, 0)) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// Built once, on the first call, and shared by SetUp and the tests. An entry's offsets depend on
// the layout its JSON produces, so a change of shape, text or form needs the offsets looked at
// again.
const std::vector<Fixture> &fixtures() {
    static const std::vector<Fixture> all = {
        {"m96.fmt", R"({"value": {"type": "matrix", "rows": 2, "cols": 3, "re": [1, 2, 3, 4, 5, 6], "im": [1, 1, 1, 1, 1, 1]}})",
         TYPE_MATRIX, {48, 52, 60, 72, 128, 132}},
        {"m96b.fmt", R"({"order": "big", "value": {"type": "matrix", "rows": 1, "cols": 3, "re": [1, 2, 3]}})",
         TYPE_MATRIX, {60, 72, 128}},
        {"a96.fmt", R"({"value": {"type": "array", "dims": [2, 2, 2], "re": [1, 2, 3, 4, 5, 6, 7, 8]}})", TYPE_ARRAY,
         {60, 72, 128, 132, 136}},
        {"m92.fmt", R"({"form": "v92", "value": {"type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4]}})",
         TYPE_MATRIX, {20, 24, 28, 128, 132}},
        {"s96.fst", R"({"value": {"type": "string", "text": "a string"}})", TYPE_STRING, {48, 52, 72}},
        {"s92.fst", R"({"form": "v92", "value": {"type": "string", "text": "a string"}})", TYPE_STRING, {20, 24}},
        {"sa1.fst", R"({"value": {"type": "string_array", "rows": 2, "cols": 1, "texts": ["ab", "cde"]}})",
         TYPE_STRING, {32, 48, 60, 72, 128, 132, 136, 140, 144, 148}},
        {"sa2.fst", R"({"value": {"type": "string_array", "record_version": 2, "rows": 1, "cols": 2, "texts": ["ab", ""]}})",
         TYPE_STRING, {48, 60, 72, 128, 136, 144, 152, 160}},
        {"o16.fmt", R"({"form": "old16", "value": {"type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4]}})",
         TYPE_MATRIX, {0, 2, 4, 6, 8}},
        {"o32.fmt", R"({"form": "old32", "value": {"type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4]}})",
         TYPE_MATRIX, {0, 4, 8, 12}},
        {"o32s.fst", R"({"form": "old32", "value": {"type": "string_array", "rows": 1, "cols": 2, "texts": ["ab", "c"]}})",
         TYPE_STRING, {4, 8, 12, 16, 24, 32, 40}},
        {"p.fcx", R"({"form": "v92", "value": {"type": "procedure", "flags": 8, "block": ")" + proc_block_hex() + R"("}})",
         TYPE_PROC, {8, 12, 16, 20, 128, 132, 144, 152}},
    };
    return all;
}

// SetUp writes the whole fixtures; a test reads one back, damages the bytes in memory and hands
// them to load(), which puts them in a file of its own. The fixtures on disk therefore stay whole
// throughout a test.
class Corrupt : public SymFiles {
protected:
    void SetUp() override {
        std::vector<std::pair<std::string, std::string>> list;
        for (const Fixture &f : fixtures())
            list.push_back({f.file, f.json});
        write_symbols(list);
        SymScript s;
        run(s);  // a workspace to load with
    }
    // The load as its statement runs it, with the name's extension.
    int32_t load(const std::string &bytes, uint32_t kind) {
        const std::string p = path("corrupt.bin");
        host_test::write_file(p, bytes);
        matdesc out{};
        const int32_t status = symbol_file_load(ws(), nullptr, p.c_str(), kind, true, false, &out);
        if (status == 0) {
            // A loaded value belongs to the caller, and its kind decides how it is given back: a
            // procedure's block through plat_free, other values through release_temporary. The
            // thousands of loads here would otherwise pile up memory.
            if (md_is_proc_kind(md_type(out.flags)))
                plat_free(out.data);
            else
                release_temporary(&out);
        }
        return status;
    }
    // The statuses a broken field may end in. Zero is among them because a changed field can still
    // describe a whole value; a status outside this list fails the test.
    static bool numbered(int32_t status) {
        return status == 0 || status == ERR_CORRUPT || status == ERR_INVALID_FILE_TYPE || status == ERR_NO_MEMORY ||
               status == ERR_RECOMPILE || status == ERR_BIT_ORDER;
    }
};

// The baseline for the tests below: a refusal of damaged bytes means something only if the same
// bytes load when whole.
TEST_F(Corrupt, EveryFixtureLoadsWhole) {
    for (const Fixture &f : fixtures())
        EXPECT_EQ(load(host_test::read_file(path(f.file)), f.kind), 0) << f.file;
}

TEST_F(Corrupt, EveryCutIsRefused) {
    for (const Fixture &f : fixtures()) {
        const std::string whole = host_test::read_file(path(f.file));
        // The cuts run from the empty file to the file short of its last byte. Success is not
        // accepted here, unlike in numbered(), so even one lost byte at the end must be noticed.
        for (size_t n = 0; n < whole.size(); ++n) {
            const int32_t status = load(whole.substr(0, n), f.kind);
            EXPECT_TRUE(status == ERR_CORRUPT || status == ERR_INVALID_FILE_TYPE) << f.file << " cut at " << n
                                                                                 << ": " << status;
        }
    }
}

TEST_F(Corrupt, BrokenFieldsGiveNumberedErrors) {
    // Zero, then all bits set, which is -1 as a signed number, then the largest and the smallest
    // signed 32-bit values. Such counts upset size sums done in 32 bits: 0x80000000 elements of 8
    // bytes wrap to 0.
    const uint32_t values[] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u};
    for (const Fixture &f : fixtures()) {
        const std::string whole = host_test::read_file(path(f.file));
        for (size_t at : f.fields) {
            for (uint32_t v : values) {
                // A fresh copy for each value, so that only one place is broken at a time.
                std::string b = whole;
                // An offset that no longer fits its fixture stops the test here, before the memcpy
                // could write past the string.
                ASSERT_LE(at + 4, b.size()) << f.file;
                // Four bytes go in, in the host's order. In o16.fmt the offsets lie two apart, so
                // each write covers two 16-bit places. In the big-endian fixture a little-endian
                // host's 0x80000000 reads as 128, while 0 and 0xFFFFFFFF stay what they are.
                std::memcpy(&b[at], &v, 4);
                const int32_t status = load(b, f.kind);
                EXPECT_TRUE(numbered(status)) << f.file << " field " << at << " = " << v << ": " << status;
            }
        }
    }
}

TEST_F(Corrupt, ProcedureFlagWordsOfOtherKindsAreRefused) {
    const std::string whole = host_test::read_file(path("p.fcx"));
    for (uint32_t type : {6u, 13u, 19u, 38u, 0u, 127u}) {
        for (uint32_t extra : {0u, 0x18000u, 0x1000u, 0x2000u}) {
            std::string b = whole;
            // The word at byte 8 holds the kind together with other bits; each wrong kind is tried
            // bare and with three sets of extra bits, none of which may make it pass.
            const uint32_t flags = type | extra;
            std::memcpy(&b[8], &flags, 4);
            EXPECT_EQ(load(b, TYPE_PROC), ERR_INVALID_FILE_TYPE) << type << " " << extra;
        }
    }
    // A block too small for its head or its parameter descriptors.
    std::string b = whole;
    // The kind is right this time, but the word claims five parameters for a block built with
    // none, so the error is about the contents and no longer about the file type.
    const uint32_t flags = md_proc_flags(TYPE_PROC, 5, 0);
    std::memcpy(&b[8], &flags, 4);
    EXPECT_EQ(load(b, TYPE_PROC), ERR_CORRUPT);
}

// A record is an offset into the pool and a length that counts the terminator: "ab" is {0, 3} and
// "cde" is {3, 4}. It must stay inside the pool and end on a zero byte.
TEST_F(Corrupt, StringArrayRecordsMustLieInThePool) {
    const std::string whole = host_test::read_file(path("sa1.fst"));
    struct Case {
        size_t at;
        uint32_t value;
    };
    // Records at 136: {0, 3} and {3, 4}; pool of 8 bytes behind them.
    for (const Case &c : {Case{140, 0}, Case{136, 6}, Case{140, 9}, Case{148, 3}, Case{144, 5}, Case{148, 2}}) {
        // The first record's offset and length are at 136 and 140, the second's at 144 and 148.
        // Length 0 leaves no room for a terminator; 6 + 3, 0 + 9 and 5 + 4 all make 9, one past
        // the pool of 8; lengths 3 and 2 from offset 3 end on "e" and "d" instead of the zero
        // byte.
        std::string b = whole;
        std::memcpy(&b[c.at], &c.value, 4);
        EXPECT_EQ(load(b, TYPE_STRING), ERR_CORRUPT) << c.at << " = " << c.value;
    }
}

}  // namespace

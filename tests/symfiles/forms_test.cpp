// Files mxfiles.py writes in the v96 and v92 forms of both byte orders and
// in the oldest forms: every load statement and dataload gives the values
// they hold, bit for bit.
#include "tests/symfiles/sym_fixture.h"

namespace {

using namespace sym_test;

using Forms = SymFiles;

// Elements as JSON and as bits: a missing value, a negative zero, the
// largest double, a subnormal, and ordinary numbers.
const char *RE_JSON = R"([1.5, -0.0, null, 1.7976931348623157e308, 5e-324, 0.1])";
const char *IM_JSON = R"([2, 3, -4, 0, 6.25, 1e-300])";
// The same six elements as RE_JSON, in the same order; a change to one needs the other. Bits are
// compared because -0.0 equals 0.0 as a double and the missing value, a NaN, does not equal
// itself.
const std::vector<uint64_t> RE_BITS = {bits(1.5), bits(-0.0), 0x7FFFFFFF00000000ull, bits(1.7976931348623157e308),
                                       bits(5e-324), bits(0.1)};
const std::vector<uint64_t> IM_BITS = {bits(2), bits(3), bits(-4), bits(0), bits(6.25), bits(1e-300)};

// The JSON for one 2x3 matrix. The "im" key is left out altogether for a real matrix.
std::string matrix_json(const std::string &form, const std::string &order, bool complex) {
    return R"({"form": ")" + form + R"(", "order": ")" + order +
           R"(", "value": {"type": "matrix", "rows": 2, "cols": 3, "re": )" + RE_JSON +
           (complex ? std::string(R"(, "im": )") + IM_JSON : std::string()) + "}}";
}

// The layout of a loaded matrix: the six real parts, then, if it is complex, the six imaginary
// parts as a block behind them, not in pairs.
std::vector<uint64_t> expected(bool complex) {
    std::vector<uint64_t> b = RE_BITS;
    if (complex)
        b.insert(b.end(), IM_BITS.begin(), IM_BITS.end());
    return b;
}

// Six combinations of form and byte order, each real and complex, make twelve files. They are all
// written first, then each is loaded in a script of its own, so an error names the file it belongs
// to.
TEST_F(Forms, MatricesOfEveryFormLoadBitForBit) {
    struct Form {
        std::string form, order;
        bool complex_too;
    };
    const std::vector<Form> forms = {{"v96", "little", true}, {"v96", "big", true}, {"v92", "little", true},
                                     {"v92", "big", true},    {"old16", "little", true}, {"old32", "little", true}};
    std::vector<std::pair<std::string, std::string>> files;
    for (const Form &f : forms)
        for (bool complex : {false, true})
            files.push_back({f.form + f.order + (complex ? "c" : "r") + ".fmt", matrix_json(f.form, f.order, complex)});
    write_symbols(files);
    const std::string d = dir.str() + "/";
    for (const Form &f : forms) {
        for (bool complex : {false, true}) {
            // Must be put together exactly as the file names above, for example "v96bigc" for
            // v96bigc.fmt. The load, loadm and loadarray statements get this bare stem and add the
            // extension themselves; dataload gets the full name.
            const std::string stem = f.form + f.order + (complex ? "c" : "r");
            // A 16-bit oldest-form file of a complex matrix tells no string
            // statement what it holds.
            const bool by_loads = !(f.form == "old16" && complex);
            SymScript s;
            s.load(OPC_stmt_load, "a", str(d + stem))
                .load(OPC_stmt_loadm, "b", str(d + stem))
                .set("c", OPC_intr_dataload, {str(d + stem + ".fmt")})
                .load(OPC_stmt_loadarray, "g", str(d + stem), TYPE_ARRAY);
            // Loads is a string statement, but the file holds a matrix and ends in .fmt. With the
            // extension written out it takes what the file holds; a bare name would bring in the
            // check that MarksMustMatchABareName covers.
            if (by_loads)
                s.load(OPC_stmt_loads, "e", str(d + stem + ".fmt"), TYPE_STRING);
            ASSERT_EQ(run(s), 0) << stem << ": " << errors();
            for (const char *name : {"a", "b", "c", "e"}) {
                // Without the loads statement the script has no "e", so there is no value to look
                // at.
                if (!by_loads && name[0] == 'e')
                    continue;
                EXPECT_EQ(bits_of(value(name)), expected(complex)) << stem << " " << name;
                EXPECT_EQ(value(name)->rows, 2) << stem << " " << name;
                EXPECT_EQ(value(name)->cols, 3) << stem << " " << name;
            }
            // loadarray: an array from the v96 form, a matrix from the others.
            const matdesc *g = value("g");
            if (f.form == "v96") {
                ASSERT_EQ(md_type(g->flags), TYPE_ARRAY) << stem;
                ASSERT_EQ(g->rows, 2);
                // An array carries its dimensions 2 and 3 as its first two elements, stored as
                // doubles in front of the data.
                EXPECT_EQ(g->data[0], 2);
                EXPECT_EQ(g->data[1], 3);
                // The comparison starts behind the two dimensions and runs to the end of the
                // value: 8 words for the real array, 14 for the complex one. Taking words as the
                // end also catches a value that is too long.
                EXPECT_EQ(std::vector<uint64_t>(reinterpret_cast<const uint64_t *>(g->data) + 2,
                                                reinterpret_cast<const uint64_t *>(g->data) + g->words),
                          expected(complex))
                    << stem;
            } else {
                EXPECT_EQ(bits_of(g), expected(complex)) << stem;
            }
        }
    }
}

TEST_F(Forms, StringsAndStringArraysOfEveryFormLoad) {
    // The texts include an empty one in the middle, whose record must not shift those after it,
    // and one longer than a word of eight characters.
    const std::string texts = R"(["ab", "", "a longer text", "x"])";
    write_symbols({
        {"s96l.fst", R"({"value": {"type": "string", "text": "abcdefgh"}})"},
        {"s96b.fst", R"({"order": "big", "value": {"type": "string", "text": "abcdefgh"}})"},
        {"s92l.fst", R"({"form": "v92", "value": {"type": "string", "text": "abcdefgh"}})"},
        {"s92b.fst", R"({"form": "v92", "order": "big", "value": {"type": "string", "text": "abcdefgh"}})"},
        {"s16.fst", R"({"form": "old16", "value": {"type": "string", "text": "abcdefgh"}})"},
        {"s32.fst", R"({"form": "old32", "value": {"type": "string", "text": "abcdefgh"}})"},
        {"a1l.fst", R"({"value": {"type": "string_array", "rows": 2, "cols": 2, "texts": )" + texts + "}}"},
        {"a1b.fst", R"({"order": "big", "value": {"type": "string_array", "rows": 2, "cols": 2, "texts": )" + texts + "}}"},
        {"a2l.fst", R"({"value": {"type": "string_array", "record_version": 2, "rows": 2, "cols": 2, "texts": )" + texts + "}}"},
        {"a2b.fst", R"({"order": "big", "value": {"type": "string_array", "record_version": 2, "rows": 2, "cols": 2, "texts": )" + texts + "}}"},
        {"a16.fst", R"({"form": "old16", "value": {"type": "string_array", "rows": 2, "cols": 2, "texts": )" + texts + "}}"},
        {"a32.fst", R"({"form": "old32", "value": {"type": "string_array", "rows": 2, "cols": 2, "texts": )" + texts + "}}"},
    });
    const std::string d = dir.str() + "/";
    // Each stem is loaded by its bare name through loads and by its full name through dataload,
    // and both must give the same string.
    for (const char *stem : {"s96l", "s96b", "s92l", "s92b", "s16", "s32"}) {
        SymScript s;
        s.load(OPC_stmt_loads, "t", str(d + stem), TYPE_STRING)
            .set("u", OPC_intr_dataload, {str(d + stem + ".fst")}, TYPE_STRING);
        ASSERT_EQ(run(s), 0) << stem << ": " << errors();
        EXPECT_EQ(global("t"), "s abcdefgh") << stem;
        EXPECT_EQ(global("u"), "s abcdefgh") << stem;
        // Eight characters and the terminator. The text fills a word exactly, so a loader that
        // left out the terminator would show here.
        EXPECT_EQ(value("t")->cols, 9) << stem;
    }
    for (const char *stem : {"a1l", "a1b", "a2l", "a2b", "a16", "a32"}) {
        SymScript s;
        s.load(OPC_stmt_loads, "t", str(d + stem), TYPE_STRING_ARRAY);
        ASSERT_EQ(run(s), 0) << stem << ": " << errors();
        const matdesc *t = value("t");
        ASSERT_EQ(md_type(t->flags), TYPE_STRING_ARRAY) << stem;
        ASSERT_EQ(t->rows, 2);
        ASSERT_EQ(t->cols, 2);
        const auto *e = reinterpret_cast<const sa_entry *>(t->data);
        // Four records of 16 bytes stand before the pool. The layout in memory is the same
        // whichever record version, byte order or old form the file had, so one reading serves all
        // six files.
        const char *pool = reinterpret_cast<const char *>(t->data) + 64;
        const std::vector<std::string> want = {"ab", "", "a longer text", "x"};
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(std::string(pool + e[i].offset), want[i]) << stem << " " << i;
    }
}

TEST_F(Forms, ProceduresLoadWithTheirKindAndCountsOnly) {
    mxb::Procedure proc;
    // This parameter must agree with the count of 1 in the flags below: the loader checks the
    // block against its parameter count and refuses one that is too small.
    proc.params.push_back({"a"});
    proc.code.push_real(1);
    proc.code.retp();
    // The block as hex digits, since the JSON holds it as a string.
    std::string block;
    for (uint8_t b : proc.block(11, 0, 0)) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        block += two;
    }
    // Kind, one parameter, two returns, and the bits outside the kind and
    // the counts set (the global-reference bit among them): only the kind
    // and the counts stay. The counts' field covers the storage bits of
    // other values, so a loaded procedure carries no storage state.
    const auto json = [&](uint32_t kind) {
        // The parameter and return counts lie in the same word as the kind; the three values
        // joined on are the bits the loader has to drop.
        const uint32_t flags = md_proc_flags(kind, 1, 2) | 0x80u | 0x100u | 0xE0000000u;
        return R"({"form": "v92", "value": {"type": "procedure", "flags": )" + std::to_string(flags) +
               R"(, "block": ")" + block + R"("}})";
    };
    // Three files with the same block that differ only in the kind. They share the extension .fcx,
    // which loadp, loadf and loadk each add to the bare name.
    write_symbols({{"p.fcx", json(TYPE_PROC)}, {"f.fcx", json(TYPE_FN)}, {"k.fcx", json(TYPE_KEYWORD)}});
    const std::string d = dir.str() + "/";
    struct Case {
        int opcode;
        const char *stem;
        uint32_t kind;
    };
    for (const Case &c : {Case{OPC_stmt_loadp, "p", TYPE_PROC}, Case{OPC_stmt_loadf, "f", TYPE_FN},
                          Case{OPC_stmt_loadk, "k", TYPE_KEYWORD}}) {
        SymScript s;
        // The global is there before the load but holds nothing, so what is read afterwards can
        // only have come from the file.
        s.global("q", Value::uninitialised());
        // The type given is TYPE_PROC in all three cases; which kind q ends up with is decided by
        // the file, as the next check shows.
        s.load(c.opcode, "q", str(d + c.stem), TYPE_PROC);
        ASSERT_EQ(run(s), 0) << c.stem << ": " << errors();
        const matdesc *q = value("q");
        // The whole word is compared, not just the kind and counts picked out of it, so a single
        // leftover bit fails the test.
        EXPECT_EQ(q->flags, md_proc_flags(c.kind, 1, 2)) << c.stem;
        // The sizes must agree before the memcmp, which reads q->words * 8 bytes from both sides.
        ASSERT_EQ(q->words * 8, proc.block(11, 0, 0).size());
        EXPECT_EQ(std::memcmp(q->data, proc.block(11, 0, 0).data(), q->words * 8), 0) << c.stem;
    }
    // A procedure mark is never a data file's.
    SymScript s;
    // The same bytes under a data file's extension: dataload goes by the mark inside the file, so
    // the new name does not get the procedure through, and the script ends with error 85.
    std::filesystem::copy_file(d + "p.fcx", d + "p.fmt");
    s.set("r", OPC_intr_dataload, {str(d + "p.fmt")});
    EXPECT_EQ(run(s), 1);
    EXPECT_TRUE(reported("85")) << errors();
}

TEST_F(Forms, MarksMustMatchABareName) {
    // Both files hold a matrix but carry the extension of strings, one in the v92 form and one in
    // an oldest form, which must behave alike.
    write_symbols({{"m.fst", R"({"form": "v92", "value": {"type": "matrix", "rows": 1, "cols": 1, "re": [1]}})"},
                   {"o.fst", R"({"form": "old16", "value": {"type": "matrix", "rows": 1, "cols": 1, "re": [1]}})"}});
    const std::string d = dir.str() + "/";
    for (const char *stem : {"m", "o"}) {
        SymScript bare;
        // From a bare name loads adds .fst itself and then insists that the contents fit that
        // extension, so the matrix is refused with error 85.
        bare.load(OPC_stmt_loads, "t", str(d + stem), TYPE_STRING);
        EXPECT_EQ(run(bare), 1) << stem;
        EXPECT_TRUE(reported("85")) << stem << ": " << errors();
        SymScript named;
        // The same file with its extension written out is accepted as it is: a string statement
        // then leaves a 1x1 matrix in t, although the script names the type as a string.
        named.load(OPC_stmt_loads, "t", str(d + stem + ".fst"), TYPE_STRING);
        EXPECT_EQ(run(named), 0) << stem << ": " << errors();
        EXPECT_EQ(global("t"), "m 1x1 [1]") << stem;
    }
}

}  // namespace

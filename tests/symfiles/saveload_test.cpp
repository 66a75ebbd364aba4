// The save statement, datasave, the load statements and dataload: files the
// system writes, decoded by mxfiles.py; files mxfiles.py writes in every
// form and byte order, loaded bit for bit; and the rules of the forms as
// tables of small programs.
#include <cmath>
#include <map>

#include "tests/symfiles/sym_fixture.h"

namespace {

using namespace sym_test;

// The value of one "key ..." line of a decoded text; "<none>" when absent.
std::string field(const std::string &text, const std::string &key) {
    // The blank after the key is part of the mark, so asking for "re" does not stop at a "rest"
    // line. It also means that a key with an empty value, like the "dims" of a scalar, is found by
    // the blank that still follows it.
    const std::string mark = key + " ";
    // With a newline in front, the key matches at the start of a line and not inside some other
    // value. If the key occurs on several lines the first one counts, and the 1 added steps past
    // the newline.
    size_t at = text.rfind("\n" + mark) != std::string::npos ? text.find("\n" + mark) + 1 : std::string::npos;
    if (text.compare(0, mark.size(), mark) == 0)
        at = 0;
    if (at == std::string::npos)
        return "<none>";
    // The last line may lack its newline; the value then runs to the end of the text.
    const size_t end = text.find('\n', at);
    return text.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size());
}

// Gives n consecutive values beginning at from: range(5) is 1 to 5, and range(6, -3) is -3 to 2.
// Distinct values make a swapped or shifted element show up in a comparison.
std::vector<double> range(int n, double from = 1) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(from + i);
    return v;
}

// Writes the values as the decoded text shows them, with one decimal and a blank between them:
// range(3) becomes "1.0 2.0 3.0". Values that need more decimals would be rounded and could not be
// compared this way.
std::string doubles_text(const std::vector<double> &v) {
    std::string out;
    for (double d : v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.1f", d);
        out += (out.empty() ? "" : " ") + std::string(b);
    }
    return out;
}

// A procedure that pushes 7 and returns it. The tests here save it, load it and compare its bytes
// but do not call it, so its block matters more than its result.
mxb::Procedure small_procedure() {
    mxb::Procedure proc;
    proc.code.push_real(7);
    proc.code.retp();
    return proc;
}

// Two lower-case digits for a byte, with a leading zero, so byte n stands at characters 2n and 2n
// + 1. The third character of the buffer takes the NUL that snprintf writes.
std::string hex(const std::vector<uint8_t> &b) {
    std::string out;
    char two[3];
    for (uint8_t c : b) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

using Save = SymFiles;

// Saves one value of each layout, has the files decoded outside the system and compares single
// fields. A round trip alone would miss an error that the save and the load share.
TEST_F(Save, WritesEachLayoutByteForByte) {
    const std::string d = dir.str() + "/";
    SymScript s;
    s.global("a11", Value::matrix(1, 1, {2.5}))
        .global("a15", Value::matrix(1, 5, range(5)))
        .global("a51", Value::matrix(5, 1, range(5)))
        .global("c22", Value::complex_matrix(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8}))
        .global("e", Value::empty_matrix())
        .global("s7", Value::string("abcdefg"))
        .global("s8", Value::string("abcdefgh"))
        .global("sa", Value::string_array(2, 1, {"ab", ""}))
        .global("arr", Value::array({3, 4, 2}, range(24)));
    // The value is kept in a variable of its own because its payload is also the expected "block"
    // of pr.fcx further down.
    const mxb::Procedure proc = small_procedure();
    const Value pv = Value::procedure_value(TYPE_PROC, 0, 0, proc);
    s.global("pr", pv);
    // The extension in the name is dropped and the type of the value picks the new one: fmt for
    // matrices, fst for strings and string arrays, fcx for procedures.
    for (const char *name : {"a11", "a15", "a51", "c22", "e", "s7", "s8", "sa", "pr"})
        s.save(name, str(d + name + ".ignored"));
    // The array goes through datasave, which is a function and hands back a status, 0 here, where
    // the save statement gives no result. Its name comes without an extension and still ends up as
    // arr.fmt.
    s.set("status", OPC_intr_datasave, {str(d + "arr"), var("arr")});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(global("status"), "0");

    struct Case {
        std::string file, key, want;
    };
    // The data begin at 128 plus the dimensions, four bytes each and padded to a multiple of 8. A
    // scalar has no dimensions: 128. One dimension takes 4 bytes and 4 of padding: 136. Two fill 8
    // bytes without padding: 136. Three take 12 and 4 of padding: 144. A string counts its NUL:
    // "abcdefg" has length 8 and fits one 8-byte word, while "abcdefgh" has length 9 and takes
    // two, so its block is 16 bytes. The string array's pool holds "ab" at 0 with length 3 and the
    // empty string at 3 with length 1.
    const std::vector<Case> cases = {
        {"a11.fmt", "dims", ""},
        {"a11.fmt", "offset", "128"},
        {"a11.fmt", "re", "2.5"},
        {"a11.fmt", "rest", "0"},
        {"a15.fmt", "dims", "5"},
        {"a15.fmt", "offset", "136"},
        {"a15.fmt", "pad", "00000000"},
        {"a15.fmt", "re", doubles_text(range(5))},
        {"a51.fmt", "dims", "5 1"},
        {"a51.fmt", "offset", "136"},
        {"a51.fmt", "pad", ""},
        {"c22.fmt", "complex", "1"},
        {"c22.fmt", "re", "1.0 2.0 3.0 4.0"},
        {"c22.fmt", "im", "5.0 6.0 7.0 8.0"},
        {"c22.fmt", "words", "1 1008 8 1 1 2 1 0 136 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"e.fmt", "dims", ""},
        {"e.fmt", "re", "nan:7fffffff0000ffff"},
        {"arr.fmt", "dims", "3 4 2"},
        {"arr.fmt", "offset", "144"},
        {"arr.fmt", "pad", "00000000"},
        {"arr.fmt", "re", doubles_text(range(24))},
        {"arr.fmt", "rest", "0"},
        {"s7.fst", "kind", "abcdef04"},
        {"s7.fst", "words", "0 1 1 8 0 0 0 0 128 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"s7.fst", "text", "'abcdefg'"},
        {"s8.fst", "words", "0 1 2 9 0 0 0 0 128 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"s8.fst", "block", "61626364656667680000000000000000"},
        {"sa.fst", "kind", "abcdef03"},
        {"sa.fst", "version", "1"},
        {"sa.fst", "dims", "2 1"},
        {"sa.fst", "offset", "136"},
        {"sa.fst", "count", "3"},
        {"sa.fst", "records", "0,3 3,1"},
        {"sa.fst", "pool", "6162000000000000"},
        {"sa.fst", "rest", "0"},
        {"pr.fcx", "form", "v92"},
        {"pr.fcx", "mark", "eececece"},
        {"pr.fcx", "flags", "00000008"},
        {"pr.fcx", "version", "11.0.22"},
        {"pr.fcx", "block", hex(pv.payload)},
        {"pr.fcx", "rest", "0"},
    };
    std::map<std::string, std::string> decoded = symdecode_all(
        {"a11.fmt", "a15.fmt", "a51.fmt", "c22.fmt", "e.fmt", "arr.fmt", "s7.fst", "s8.fst", "sa.fst", "pr.fcx"});
    for (const Case &c : cases)
        EXPECT_EQ(field(decoded[c.file], c.key), c.want) << c.file << " " << c.key;
    // The given extension is replaced and not kept, so no file of that name may exist.
    EXPECT_FALSE(exists("a11.ignored"));
}

TEST_F(Save, Version92WritesTheOlderForms) {
    const std::string d = dir.str() + "/";
    SymScript s;
    s.global("m", Value::matrix(2, 2, {1, 2, 3, 4}))
        .global("t", Value::string("hello"))
        .global("sa", Value::string_array(1, 2, {"x", "yz"}));
    // The third argument is the format version that the save statement carries; without it the
    // builder writes 96.
    s.save("m", str(d + "m"), 92).save("t", str(d + "t"), 92).save("sa", str(d + "sa"), 92);
    ASSERT_EQ(run(s), 0) << errors();
    std::map<std::string, std::string> decoded = symdecode_all({"m.fmt", "t.fst", "sa.fst"});
    const std::string m = decoded["m.fmt"], t = decoded["t.fst"], sa = decoded["sa.fst"];
    EXPECT_EQ(field(m, "form"), "v92");
    // The older header shows eight words, against twenty-two in the form that version 96 writes.
    EXPECT_EQ(field(m, "words"), "0 4006464973 3 1 1 0 2 136");
    EXPECT_EQ(field(m, "re"), "1.0 2.0 3.0 4.0");
    EXPECT_EQ(field(t, "form"), "v92");
    EXPECT_EQ(field(t, "text"), "'hello'");
    // String arrays have no older form.
    EXPECT_EQ(field(sa, "form"), "v96");
    EXPECT_EQ(field(sa, "texts"), "'x' 'yz'");
}

// Each value is saved and loaded into a second variable, named after the first with a 2 behind it,
// within one run. The loads therefore read files that statements of the same program have just
// written.
TEST_F(Save, SavedValuesLoadBackTheSame) {
    const std::string d = dir.str() + "/";
    SymScript s;
    s.global("m", Value::complex_matrix(2, 3, range(6), range(6, -3)))
        .global("e", Value::empty_matrix())
        .global("t", Value::string("abcdefgh"))
        .global("sa", Value::string_array(2, 2, {"ab", "", "cde", ""}))
        .global("arr", Value::array({2, 2, 2}, range(8)));
    s.p.scalar("x", 4.5);
    s.save("m", str(d + "m")).save("e", str(d + "e")).save("t", str(d + "t")).save("sa", str(d + "sa"));
    s.save("arr", str(d + "arr")).save("x", str(d + "x"));
    // The last argument is the type the target is pushed with, a matrix unless given. Strings,
    // string arrays and arrays have to name theirs, and each goes with its own load statement.
    s.load(OPC_stmt_load, "m2", str(d + "m"))
        .load(OPC_stmt_load, "e2", str(d + "e"))
        .load(OPC_stmt_loads, "t2", str(d + "t"), TYPE_STRING)
        .load(OPC_stmt_loads, "sa2", str(d + "sa"), TYPE_STRING_ARRAY)
        .load(OPC_stmt_loadarray, "arr2", str(d + "arr"), TYPE_ARRAY)
        .load(OPC_stmt_load, "x2", str(d + "x"));
    ASSERT_EQ(run(s), 0) << errors();
    // The comparison works on the printed text of the two variables, so their type and shape count
    // along with the elements.
    for (const char *pair : {"m", "e", "t", "sa", "arr"})
        EXPECT_EQ(global((std::string(pair) + "2").c_str()), global(pair)) << pair;
    // x started as a scalar and comes back as a 1 by 1 matrix, which is why it is not part of the
    // loop above.
    EXPECT_EQ(global("x2"), "m 1x1 [4.5]");
    // In the file an empty matrix has no dimensions, like a scalar, and a single NaN as its
    // element. The load has to turn that back into the empty flag.
    EXPECT_TRUE(value("e2")->flags & MD_EMPTY);
}

TEST_F(Save, NamesTakeTheSaveDirectoryAndDropTheirExtension) {
    std::filesystem::create_directory(path("out"));
    // The dot in this directory's name is not the start of an extension. Cutting at the last dot
    // of the whole path would turn my.data/x into my.fmt.
    std::filesystem::create_directory(path("my.data"));
    SymScript s;
    s.global("m", Value::matrix(1, 1, {1}));
    // The save directory applies to the bare name out.txt. The other two names bring their own
    // directory and keep it, and the backslashes in the last one work as separators.
    s.save_dir(str(dir.str() + "/out"))
        .save("m", str("out.txt"))
        .save("m", str(dir.str() + "/my.data/x"))
        .save("m", str(dir.str() + "\\my.data\\y.z"));
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_TRUE(exists("out/out.fmt"));
    EXPECT_TRUE(exists("my.data/x.fmt"));
    EXPECT_TRUE(exists("my.data/y.fmt"));
    // The directory was given without a closing slash and is stored with one, ready for a name to
    // be put behind it.
    EXPECT_STREQ(ws()->save_path, (dir.str() + "/out/").c_str());
    // With no save directory the file lands in the current directory.
    SymScript here;
    here.global("m", Value::matrix(1, 1, {1}));
    here.save("m", str("plain"));
    // run_here makes the test's directory the current one for the run, so the bare name lands
    // where exists looks for it.
    ASSERT_EQ(run_here(here), 0) << errors();
    EXPECT_TRUE(exists("plain.fmt"));
}

TEST_F(Save, AFailedSaveKeepsTheOldFile) {
    const std::string d = dir.str() + "/";
    SymScript first;
    first.global("m", Value::matrix(1, 2, {1, 2}));
    first.save("m", str(d + "keep"));
    ASSERT_EQ(run(first), 0) << errors();
    const std::string before = symdecode("keep.fmt");
    SymScript second;
    // Three other values, so that a replaced or half-written file would decode differently from
    // the first one.
    second.global("m", Value::matrix(1, 3, {7, 8, 9}));
    second.save("m", str(d + "keep"));
    // Every write of the new file falls short.
    platform_calls.write = [](int, const void *, size_t) -> long {
        errno = ENOSPC;
        return -1;
    };
    const int r = run(second);
    // The real calls come back before the checks, so nothing after this run meets the failing
    // write.
    platform_calls_reset();
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(reported("132")) << errors();
    EXPECT_EQ(symdecode("keep.fmt"), before);
    // No temporary file is left beside it.
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().rfind(".mxsave", 0), 0u) << e.path();
}

// One row of the rules table: script adds its statements to a fresh program, error is the number
// looked for in the report, and check looks at the results afterwards. The check gets the fixture
// by reference, and through that a test body cannot reach protected members such as exists, hence
// the public has_file and value_of.
struct RuleCase {
    std::string what;
    std::function<void(SymScript &, const std::string &)> script;
    std::string error;  // "" for a normal end
    std::function<void(SymFiles &)> check;
};

using Rules = SymFiles;

TEST_F(Rules, TheFormsRulesHold) {
    const std::string d = dir.str() + "/";
    // p8 and p7 hold the same block and differ in the version alone. 8.0.0 loads and 7.9.99 does
    // not, which pins the limit from both sides.
    write_symbols({
        {"two.fmt", R"({"value": {"type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4]}})"},
        {"three.fmt", R"({"value": {"type": "array", "dims": [2, 1, 2], "re": [1, 2, 3, 4]}})"},
        {"v92two.fmt", R"({"form": "v92", "value": {"type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4]}})"},
        {"p8.fcx", R"({"form": "v92", "value": {"type": "procedure", "flags": 8, "block": ")" +
                       hex(small_procedure().block(11, 0, 0)) + R"(", "version": [8, 0, 0]}})"},
        {"p7.fcx", R"({"form": "v92", "value": {"type": "procedure", "flags": 8, "block": ")" +
                       hex(small_procedure().block(11, 0, 0)) + R"(", "version": [7, 9, 99]}})"},
        {"cut.fmt", R"({"value": {"type": "matrix", "rows": 1, "cols": 4, "re": [1, 2, 3, 4]}})"},
        {"x.dat", R"({"value": {"type": "matrix", "rows": 1, "cols": 1, "re": [1]}})"},
    });
    {
        // A procedure file of the other byte order: the mark reversed.
        std::string b = host_test::read_file(path("p8.fcx"));
        // The mark is the four bytes from offset 4 on. The rest of the file stays as it was, so
        // the mark alone decides the outcome.
        std::reverse(b.begin() + 4, b.begin() + 8);
        host_test::write_file(path("pswap.fcx"), b);
        std::string c = host_test::read_file(path("cut.fmt"));
        // Five bytes go from the end, so the last 8-byte element is left with three.
        host_test::write_file(path("cut.fmt"), c.substr(0, c.size() - 5));
    }
    // Declares p without a value, so that a procedure found in it after the run must have come
    // from the file.
    const auto proc = [](SymScript &s) { s.global("p", Value::uninitialised()); };
    const std::vector<RuleCase> cases = {
        {"loadarray of a 2-dimensional file gives an array",
         [&](SymScript &s, const std::string &) { s.load(OPC_stmt_loadarray, "a", str(d + "two"), TYPE_ARRAY); }, "",
         [](SymFiles &f) {
             EXPECT_EQ(md_type(f.value_of("a")->flags), TYPE_ARRAY);
             // For an array, rows is the number of dimensions and not an extent: the next case
             // loads dimensions 2, 1 and 2 and expects 3.
             EXPECT_EQ(f.value_of("a")->rows, 2);
         }},
        {"load of a 3-dimensional file gives an array",
         [&](SymScript &s, const std::string &) { s.load(OPC_stmt_load, "a", str(d + "three"), TYPE_ARRAY); }, "",
         [](SymFiles &f) { EXPECT_EQ(f.value_of("a")->rows, 3); }},
        {"loadarray of a v92 file gives a matrix",
         [&](SymScript &s, const std::string &) { s.load(OPC_stmt_loadarray, "a", str(d + "v92two"), TYPE_ARRAY); },
         "", [](SymFiles &f) { EXPECT_EQ(md_type(f.value_of("a")->flags), TYPE_MATRIX); }},
        {"loadp of the other byte order",
         [&](SymScript &s, const std::string &) {
             proc(s);
             s.load(OPC_stmt_loadp, "p", str(d + "pswap"), TYPE_PROC);
         },
         "85", nullptr},
        {"version 8.0.0 loads",
         [&](SymScript &s, const std::string &) {
             proc(s);
             s.load(OPC_stmt_loadp, "p", str(d + "p8"), TYPE_PROC);
         },
         "", [](SymFiles &f) { EXPECT_EQ(md_type(f.value_of("p")->flags), TYPE_PROC); }},
        {"version 7.9.99 needs recompiling",
         [&](SymScript &s, const std::string &) {
             proc(s);
             s.load(OPC_stmt_loadp, "p", str(d + "p7"), TYPE_PROC);
         },
         "66", nullptr},
        {"a global reference cannot be saved",
         [&](SymScript &s, const std::string &) {
             Value v = Value::procedure_value(TYPE_PROC, 0, 0, small_procedure());
             // The value is otherwise the one that saves without trouble; this flag alone makes
             // the statement refuse it. The refusal must also leave no file behind.
             v.flags |= 0x100;
             s.global("g", v).save("g", str(d + "g"));
         },
         "162", [](SymFiles &f) { EXPECT_FALSE(f.has_file("g.fcx")); }},
        {"arrays have no version 92 form",
         [&](SymScript &s, const std::string &) {
             // A string array saved as version 92 falls back to the newer form, but an array is
             // refused.
             s.global("arr", Value::array({2, 2, 2}, range(8))).save("arr", str(d + "arr"), 92);
         },
         "120", [](SymFiles &f) { EXPECT_FALSE(f.has_file("arr.fmt")); }},
        {"save refuses a structure",
         [&](SymScript &s, const std::string &) {
             const int32_t def = s.p.struct_def("pt", {{"x", TYPE_MATRIX}});
             s.global("st", Value::structure(def, 1, 1, {{Value::matrix(1, 1, {1})}})).save("st", str(d + "st"));
         },
         "120", [](SymFiles &f) { EXPECT_FALSE(f.has_file("st.fmt")); }},
        {"datasave refuses a structure",
         [&](SymScript &s, const std::string &) {
             const int32_t def = s.p.struct_def("pt", {{"x", TYPE_MATRIX}});
             s.global("st", Value::structure(def, 1, 1, {{Value::matrix(1, 1, {1})}}));
             // datasave turns the structure down with an error number of its own, 165, where the
             // save statement reports 120.
             s.set("r", OPC_intr_datasave, {str(d + "st"), var("st")});
         },
         "165", nullptr},
        {"datasave into a missing directory returns -1",
         [&](SymScript &s, const std::string &) { s.set("r", OPC_intr_datasave, {str(d + "none/x"), num(1)}); }, "",
         [](SymFiles &f) { EXPECT_EQ(f.global_text("r"), "-1"); }},
        {"dataload of x.dat",
         [&](SymScript &s, const std::string &) { s.set("r", OPC_intr_dataload, {str(d + "x.dat")}); }, "85",
         nullptr},
        {"dataload of an upper-case extension",
         [&](SymScript &s, const std::string &) {
             // The copy may replace an earlier one, since copy_file would otherwise throw when the
             // target exists.
             std::filesystem::copy_file(d + "two.fmt", d + "up.FMT", std::filesystem::copy_options::overwrite_existing);
             s.set("r", OPC_intr_dataload, {str(d + "up.FMT")});
         },
         "", [](SymFiles &f) { EXPECT_EQ(f.value_of("r")->rows, 2); }},
        {"a file cut inside its elements",
         [&](SymScript &s, const std::string &) { s.load(OPC_stmt_load, "m", str(d + "cut")); }, "302", nullptr},
        {"a missing file",
         [&](SymScript &s, const std::string &) { s.load(OPC_stmt_load, "m", str(d + "absent")); }, "14", nullptr},
    };
    for (const RuleCase &c : cases) {
        SymScript s;
        c.script(s, d);
        const int r = run(s);
        // A case without an error number has to end normally even if its operation failed:
        // datasave into a missing directory puts -1 in r and the run goes on.
        if (c.error.empty()) {
            EXPECT_EQ(r, 0) << c.what << ": " << errors();
        } else {
            EXPECT_EQ(r, 1) << c.what;
            EXPECT_TRUE(reported(c.error)) << c.what << ": " << errors();
        }
        if (c.check)
            c.check(*this);
    }
    // The cut file's report names it.
    SymScript s;
    // Every run clears the captured errors, so the report of the cut file is long gone and has to
    // be produced again. The statement names "cut", and the report shows the full name with its
    // extension.
    s.load(OPC_stmt_load, "m", str(d + "cut"));
    run(s);
    EXPECT_NE(errors().find(d + "cut.fmt"), std::string::npos) << errors();
}

TEST_F(Rules, LoadDirectoriesServeBareNames) {
    std::filesystem::create_directory(path("m"));
    write_symbols({{"m/x.fmt", R"({"value": {"type": "matrix", "rows": 1, "cols": 1, "re": [3]}})"},
                   {"m/y.dat", R"({"form": "v92", "value": {"type": "string", "text": "in a v92 file"}})"}});
    SymScript s;
    // The directory set by loadm also serves the plain load: y.dat exists in m alone. A bare "x"
    // gets the extension fmt, while a name that brings an extension keeps it.
    s.load_dir(OPC_stmt_loadm, str(dir.str() + "\\m"))
        .load(OPC_stmt_loadm, "x", str("x"))
        .load(OPC_stmt_load, "y", str("y.dat"), TYPE_STRING);
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(global("x"), "m 1x1 [3]");
    EXPECT_EQ(global("y"), "s in a v92 file");
    // The backslash is stored as a slash, and a closing one is added.
    EXPECT_STREQ(ws()->loadm_path, (dir.str() + "/m/").c_str());
}

}  // namespace

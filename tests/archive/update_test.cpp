// mdaupdate, mdaupdateandpack and mdapack: where payloads go, the gaps
// they leave and close, the file's length, in both byte orders.
#include <filesystem>

#include "tests/archive/ar_fixture.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

// a: 2x2 (32 bytes at 0), b: 1x3 (24 at 32), c: 1x1 (8 at 56); data 64.
std::string three(const char *order) {
    return std::string(R"({"order": ")") + order + R"(", "variables": [
        {"name": "a", "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4]},
        {"name": "b", "type": "matrix", "rows": 1, "cols": 3, "re": [5, 6, 7]},
        {"name": "c", "type": "matrix", "rows": 1, "cols": 1, "re": [8]}]})";
}

// "offset=O size=S" of a variable in decoded text.
std::string placement(const std::string &text, const std::string &name) {
    // The blanks on both sides make the whole name match, so "a" is not found inside a longer
    // word. An absent variable gives "missing", which equals no expected placement and so fails
    // the comparison with the text shown.
    const size_t at = text.find(" " + name + " type=");
    if (at == std::string::npos)
        return "missing";
    // Searching from the entry's own start skips the offsets of variables listed before it; the
    // end of its line closes the field.
    const size_t from = text.find(" offset=", at), to = text.find('\n', at);
    // The leading blank is dropped: with the blank at 10 and the newline at 26, the 15 characters
    // from 11 are "offset=0 size=8".
    return text.substr(from + 1, to - from - 1);
}

using Updates = Archives;

// Each case gets a file of its own in each byte order. All the calls go into one script that runs
// once, and the files are decoded together afterwards, so a file's index is the only link back to
// its case.
TEST_F(Updates, PartsSequences) {
    struct Step {
        int opcode;
        const char *value;  // a global, or null for mdapack
        const char *name;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<std::string> placements;  // a, b, c
        int64_t data;
        uint64_t length;
        // Text the decoded a must contain, not all of it. A closing newline pins the end of the
        // row, so "re 1.0 2.0 3.0 4.0\n" does not match the longer row of nine.
        const char *value_a;
    };
    // The bytes of the file beyond its data, 560 here. No case adds or removes a variable, so the
    // length changes only with the data: 64 + 560 = 624 at the start, 40 + 560 = 600 once 24 bytes
    // are packed away.
    constexpr uint64_t DIR = 3 * 144 + 128;
    // Positions in this table matter: the checks below expect the case that changes c at index 4
    // and the one that changes nothing at the end. As an example of the numbers, nine needs 72
    // bytes and a has 32, so it goes to 64 and the data ends at 136; packing then puts b at 0, c
    // at 24 and a at 32, which makes 104. One case names the variable "A" and still expects the
    // entry a to be replaced.
    const Case cases[] = {
        {"1x1 over the first 2x2 leaves 24 bytes", {{OPC_intr_mdaupdate, "one", "a"}},
         {"offset=0 size=8", "offset=32 size=24", "offset=56 size=8"}, 64, 64 + DIR, "re 9.0"},
        {"then mdapack moves b and c down and cuts",
         {{OPC_intr_mdaupdate, "one", "a"}, {OPC_intr_mdapack, nullptr, nullptr}},
         {"offset=0 size=8", "offset=8 size=24", "offset=32 size=8"}, 40, 40 + DIR, "re 9.0"},
        {"3x3 goes behind the data", {{OPC_intr_mdaupdate, "nine", "A"}},
         {"offset=64 size=72", "offset=32 size=24", "offset=56 size=8"}, 136, 136 + DIR, "re 1.0 2.0 3.0 4.0 5.0"},
        {"then mdapack closes the gap before b",
         {{OPC_intr_mdaupdate, "nine", "a"}, {OPC_intr_mdapack, nullptr, nullptr}},
         {"offset=32 size=72", "offset=0 size=24", "offset=24 size=8"}, 104, 104 + DIR, "re 1.0 2.0 3.0 4.0 5.0"},
        {"the last variable grows in place", {{OPC_intr_mdaupdate, "two", "c"}},
         {"offset=0 size=32", "offset=32 size=24", "offset=56 size=16"}, 72, 72 + DIR, "re 1.0 2.0 3.0 4.0\n"},
        {"mdaupdateandpack with a larger first", {{OPC_intr_mdaupdateandpack, "nine", "a"}},
         {"offset=32 size=72", "offset=0 size=24", "offset=24 size=8"}, 104, 104 + DIR, "re 1.0 2.0 3.0 4.0 5.0"},
        {"mdaupdateandpack with a smaller first cuts", {{OPC_intr_mdaupdateandpack, "one", "a"}},
         {"offset=0 size=8", "offset=8 size=24", "offset=32 size=8"}, 40, 40 + DIR, "re 9.0"},
        {"mdaupdateandpack of the same size", {{OPC_intr_mdaupdateandpack, "four", "a"}},
         {"offset=0 size=32", "offset=32 size=24", "offset=56 size=8"}, 64, 64 + DIR, "re -1.0 -2.0 -3.0 -4.0"},
        {"an empty value reads back empty", {{OPC_intr_mdaupdate, "e", "a"}},
         {"offset=0 size=0", "offset=32 size=24", "offset=56 size=8"}, 64, 64 + DIR, "empty"},
        {"an empty value, packed", {{OPC_intr_mdaupdateandpack, "e", "a"}},
         {"offset=0 size=0", "offset=0 size=24", "offset=24 size=8"}, 32, 32 + DIR, "empty"},
        {"nothing to pack", {{OPC_intr_mdapack, nullptr, nullptr}},
         {"offset=0 size=32", "offset=32 size=24", "offset=56 size=8"}, 64, 64 + DIR, "re 1.0 2.0 3.0 4.0\n"},
    };
    // The little-endian files come first, then the big-endian ones in the same order, so file i
    // belongs to case i % std::size(cases).
    std::vector<std::string> files;
    Script s;
    s.global("one", Value::matrix(1, 1, {9}))
        .global("two", Value::matrix(1, 2, {8, 8.5}))
        .global("four", Value::matrix(2, 2, {-1, -2, -3, -4}))
        .global("nine", Value::matrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}))
        .global("e", Value::empty_matrix());
    // Numbers the results across both byte orders, so that each call stores into a variable of its
    // own and none hides the failure of an earlier one.
    int k = 0;
    std::vector<std::pair<std::string, std::string>> descriptions;
    for (const char *order : {"little", "big"}) {
        for (const Case &c : cases) {
            const std::string file = path(std::string(order) + std::to_string(files.size()) + ".mda");
            descriptions.emplace_back(file, three(order));
            files.push_back(file);
            // Steps join the script in the order of the table, so an update comes before the
            // mdapack that closes its gap.
            for (const Step &step : c.steps)
                s.set("r" + std::to_string(++k), step.opcode,
                      step.value ? std::vector<Arg>{str(file), var(step.value), str(step.name)}
                                 : std::vector<Arg>{str(file)});
        }
    }
    write_archives(descriptions);
    // The little-endian file of the last case, read before the script runs; the final check
    // compares the bytes after it.
    const std::string unpacked = host_test::read_file(files[std::size(cases) - 1]);
    ASSERT_EQ(run(s), 0) << errors();
    for (int i = 1; i <= k; ++i)
        EXPECT_EQ(number(("r" + std::to_string(i)).c_str()), 0) << i;
    finish();
    // Not const, because the lookups with values["a"] below need operator[].
    std::vector<Decoded> d = decode_all(files);
    for (size_t i = 0; i < files.size(); ++i) {
        const Case &c = cases[i % std::size(cases)];
        SCOPED_TRACE(std::string(c.what) + (i >= std::size(cases) ? ", big-endian" : ""));
        ASSERT_TRUE(d[i].ok) << d[i].text;
        EXPECT_EQ(placement(d[i].text, "a"), c.placements[0]) << d[i].text;
        EXPECT_EQ(placement(d[i].text, "b"), c.placements[1]);
        EXPECT_EQ(placement(d[i].text, "c"), c.placements[2]);
        EXPECT_EQ(archive_data_size(d[i].text), c.data);
        EXPECT_EQ(fs::file_size(files[i]), c.length);
        EXPECT_NE(d[i].values["a"].find(c.value_a), std::string::npos) << d[i].values["a"];
        // File 0 had only a replaced, so its b and c serve as the untouched values. Decoded values
        // carry no offset, and thus a payload that moved must still compare equal.
        EXPECT_EQ(d[i].values["b"], d[0].values["b"]);
        // Case 4 stores two in c, so its c differs from that of file 0. Its big-endian file is
        // still compared with the little-endian one below.
        if (i % std::size(cases) != 4) {
            EXPECT_EQ(d[i].values["c"], d[0].values["c"]);
        }
        // Both byte orders take the same places.
        if (i >= std::size(cases)) {
            EXPECT_EQ(d[i].values, d[i - std::size(cases)].values);
        }
    }
    // With no gap to close, mdapack must leave the file the same byte for byte, not just equal
    // when decoded.
    EXPECT_EQ(host_test::read_file(files[std::size(cases) - 1]), unpacked);
}

// A writer sets every field of the entry anew: a matrix that replaces an
// N-dimensional array has no dimension count, an empty value no shape.
TEST_F(Updates, ReplacedEntriesKeepNoStaleFields) {
    const std::string file = path("stale.mda");
    // n starts with three dimensions and an imaginary part, s as a 1 x 2 string array, so the
    // replacements have a dimension count, a complex mark and a shape to clear.
    write_archive(R"({"variables": [{"name": "n", "type": "array", "dims": [2, 2, 2], "re": [1, 2, 3, 4, 5, 6, 7, 8],
                      "im": [0, 0, 0, 0, 0, 0, 0, 1]},
                     {"name": "s", "type": "strings", "rows": 1, "cols": 2, "texts": ["x", "y"]}]})",
                  file);
    Script s;
    s.global("m", Value::matrix(1, 2, {3, 4})).global("e", Value::empty_matrix());
    s.set("r1", OPC_intr_mdaupdate, {str(file), var("m"), str("n")});
    s.set("r2", OPC_intr_mdaupdate, {str(file), var("e"), str("s")});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(number("r1"), 0);
    EXPECT_EQ(number("r2"), 0);
    finish();
    const Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.text;
    // The whole text is compared, not a part of it, so that any field left over from the array
    // shows up.
    EXPECT_EQ(d.values.at("n"), " type=30 elem=10 dims=0 cplx=0 version=8 rows=1 cols=2\n  matrix 1x2\n  re 3.0 4.0\n");
    EXPECT_EQ(d.values.at("s"), " type=30 elem=10 dims=0 cplx=0 version=8 rows=0 cols=0\n  empty\n");
}

// The estimate of a sparse matrix counts its diagonal and index arrays, so
// a payload that is longer than its rows goes behind the data instead of
// running into the next variable.
TEST_F(Updates, SparseEstimateCountsEveryPart) {
    const std::string file = path("sparse.mda");
    // a: 3x3 with two entries, 4 + 96 + 32 + 3 x 40 + 2 x 16 = 284 bytes.
    write_archive(R"({"variables": [
        {"name": "a", "type": "sparse", "rows": 3, "cols": 3, "entries": [[0, 0, 1], [1, 1, 2]]},
        {"name": "b", "type": "matrix", "rows": 1, "cols": 1, "re": [42]}]})",
                  file);
    Script s;
    // The callback given to run below puts the real matrix, with its diagonal and index arrays,
    // into this global.
    s.global("spd", Value::sparse());
    s.set("r", OPC_intr_mdaupdate, {str(file), var("spd"), str("a")});
    ASSERT_EQ(run(s, [](workspace_state *ws) {
        // The same entries as the archived a, so only the three arrays added next make the payload
        // longer than the 284 bytes it replaces.
        sparse_matrix *h = sparse_of(3, 3, {{0, 0, 1}, {1, 1, 2}});
        h->aux_row_array = static_cast<uint64_t *>(spm_calloc(4, 8));
        h->aux_col_array = static_cast<uint64_t *>(spm_calloc(4, 8));
        h->diag = static_cast<double *>(spm_calloc(3, 8));
        h->diag[2] = 0.5;
        // The lookup result is divided by the item size to get an index into items. The reference
        // makes the assignments below change the global itself.
        matdesc &v = ws->items[symbol_lookup(ws, "spd", 0) / SYMBOL_ITEM_SIZE].value;
        v = sparse_value_of(h);
        // This has to follow the assignment of v, which overwrites the flags too.
        v.flags = md_with_state(v.flags, STATE_BORROWED);  // as a global holds it
        // The diagonal adds 24 bytes and the two index arrays 32 each: 284 + 24 + 64 = 372.
        EXPECT_EQ(sparse_archive_size(&v), 284 + 3 * 8 + 2 * 4 * 8);
    }), 0) << errors();
    EXPECT_EQ(number("r"), 0);
    finish();
    Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.text;
    // 372 bytes do not fit in the 284 before b, so a goes to 292, where b ends. An estimate of 284
    // would have kept a at 0, and its payload would have run over b.
    EXPECT_EQ(placement(d.text, "a"), "offset=292 size=372");
    EXPECT_EQ(placement(d.text, "b"), "offset=284 size=8");
    EXPECT_NE(d.values["a"].find("mask=14"), std::string::npos) << d.values["a"];
    EXPECT_NE(d.values["a"].find("diag 0.0 0.0 0.5"), std::string::npos) << d.values["a"];
    EXPECT_NE(d.values["b"].find("re 42.0"), std::string::npos);
}

}  // namespace

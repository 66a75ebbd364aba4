// mdaappend: every stored type grown in place when it is the last variable
// and written anew behind the data otherwise, in both byte orders; after
// every call mda.py decodes the archive and mdaread reads it back.
#include <filesystem>

#include "tests/archive/modify_fixture.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

// The fixture's variables, with one of them moved to the end when asked.
std::string fixture(const char *order, const std::string &last) {
    // The order matters: "tail" closes the list, so as long as nothing is moved each other
    // variable has data behind it and cannot simply grow at the end.
    std::vector<std::pair<std::string, std::string>> vars = {
        {"a",
         R"({"name": "a", "type": "matrix", "rows": 4, "cols": 3, "re": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]})"},
        {"z", R"({"name": "z", "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4], "im": [5, 6, 7, 8]})"},
        {"o", R"({"name": "o", "type": "matrix", "rows": 2, "cols": 1, "re": [1, 2]})"},
        {"n", R"({"name": "n", "type": "array", "dims": [2, 3, 4], "re": [)"
              "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, "
              "19, 20, 21, 22, 23, 24]}"},
        {"nz", R"({"name": "nz", "type": "array", "dims": [1, 2], "re": [1, 2], "im": [3, 4]})"},
        {"s", R"({"name": "s", "type": "string", "text": "abc"})"},
        {"s7", R"({"name": "s7", "type": "string", "text": "abcdefg"})"},
        {"t7",
         R"({"name": "t7", "type": "strings", "version": 7, "rows": 2, "cols": 2, "texts": ["p", "qq", "r", "s"]})"},
        {"t8",
         R"({"name": "t8", "type": "strings", "version": 8, "rows": 2, "cols": 2, "texts": ["p", "qq", "r", "s"]})"},
        {"t9",
         R"({"name": "t9", "type": "strings", "version": 9, "rows": 2, "cols": 2, "texts": ["p", "qq", "r", "s"]})"},
        {"sp", R"({"name": "sp", "type": "sparse", "rows": 3, "cols": 5, "entries": [[0, 1, 1], [2, 4, 2]]})"},
        {"sp7", R"({"name": "sp7", "type": "sparse", "version": 7, "rows": 3, "cols": 5, "entries": [[1, 0, 3]]})"},
        {"st",
         R"({"name": "st", "type": "struct", "defs": [["rec", 1, [[16, 0, "n"]]]],
                   "value": {"def": 1, "rows": 1, "cols": 1, "members": [[{"name": "n", "kind": 16, "scalar": 1}]]}})"},
        {"tail", R"({"name": "tail", "type": "matrix", "rows": 1, "cols": 1, "re": [42]})"},
    };
    // The chosen variable's JSON is held back in moved while the rest is joined in list. If last
    // is "a", the first entry goes to moved, list is still empty, and "z" therefore gets no
    // leading comma.
    std::string list, moved;
    for (const auto &[name, json] : vars)
        (name == last ? moved : list) += (name == last || list.empty() ? "" : ", ") + json;
    // An empty last, or a name the table does not hold such as "new", matches no entry, so the
    // list stays in table order with "tail" at its end.
    if (!moved.empty())
        list += ", " + moved;
    return std::string(R"({"order": ")") + order + R"(", "variables": [)" + list + "]}";
}

using Append = Modifying;

// One program makes 116 calls, 29 cases in two byte orders and two placements, each on an archive
// of its own, so no case sees what another one wrote. Each archive has a twin with the suffix
// .old, made from the same description and never handed to the program, which serves as the
// picture from before the call.
TEST_F(Append, EveryStoredType) {
    struct Case {
        const char *what;
        const char *name;
        const char *x;
        int status;
        // Left empty for a refused call, where the whole file is compared with its twin instead.
        std::vector<std::string> lines;  // pieces of the grown variable's decoded text
    };
    // Each row appends the global x to the stored variable name and expects status. String sizes
    // show the rounding to 8 bytes: "abc" plus "def" is 6 characters and a terminator, so cols=7
    // and size=8, while seven characters plus one need 9 bytes and so size=16. Sparse rows are
    // shifted by the rows already stored: row 0 of sp25 becomes row 3 behind a 3x5 value, and its
    // 3 entries join the 2 stored ones for total=5.
    const Case cases[] = {
        {"4x3 plus 2x3",
         "a",
         "m23",
         0,
         {"rows=6 cols=3 ",
          "matrix 6x3\n  re 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 "
          "9.0 10.0 11.0 12.0 -1.0 -2.0 -3.0 -4.0 "
          "-5.0 -6.0\n"}},
        {"a name in capitals", "A", "m23", 0, {" a type=30 elem=10 dims=0 cplx=0 version=8 rows=6 cols=3 "}},
        {"2x4 onto 3 columns", "a", "m24", MDA_INDEX_COUNT, {}},
        {"complex onto real", "a", "c13", MDA_COMPLEX_INTO_REAL, {}},
        {"real onto complex", "z", "m12", MDA_REAL_INTO_COMPLEX, {}},
        {"complex halves kept",
         "z",
         "c12",
         0,
         {"matrix 3x2\n  re 1.0 2.0 3.0 4.0 10.0 20.0\n  im 5.0 6.0 7.0 8.0 -1.0 "
          "-2.0\n"}},
        {"a scalar as a row of one column", "o", "one", 0, {"matrix 3x1\n  re 1.0 2.0 9.0\n"}},
        {"a scalar onto 3 columns", "a", "one", MDA_INDEX_COUNT, {}},
        {"a string onto a matrix", "a", "def", MDA_CANNOT_STORE, {}},
        {"a structure", "st", "one", MDA_CANNOT_STORE, {}},
        {"2x3x4 plus 5x3x4", "n", "a534", 0, {"array dims 7.0 3.0 4.0\n  re 1.0 2.0", "24.0 100.0 101.0", " 159.0\n"}},
        {"plus 5x4x3", "n", "a543", MDA_INDEX_COUNT, {}},
        {"plus 5x3", "n", "a53", MDA_INDEX_COUNT, {}},
        {"a matrix onto an array", "n", "m23", MDA_CANNOT_STORE, {}},
        {"complex arrays", "nz", "z12", 0, {"array dims 2.0 2.0\n  re 1.0 2.0 7.0 8.0\n  im 3.0 4.0 -7.0 -8.0\n"}},
        {"abc plus def", "s", "def", 0, {"cols=7 offset=", "size=8\n", "string 'abcdef'"}},
        {"seven characters plus one", "s7", "h", 0, {"cols=9 offset=", "size=16\n", "string 'abcdefgh'"}},
        {"an empty string", "s", "nothing", 0, {"cols=4 offset=", "size=8\n", "string 'abc'"}},
        {"string arrays, version 7",
         "t7",
         "sa12",
         0,
         {"version=7 rows=3 cols=2", "strings 3x2 ['p', 'qq', 'r', 's', 'x', 'yz']"}},
        {"string arrays, version 8",
         "t8",
         "sa12",
         0,
         {"version=8 rows=3 cols=2", "strings 3x2 ['p', 'qq', 'r', 's', 'x', 'yz']"}},
        {"string arrays, version 9",
         "t9",
         "sa12",
         0,
         {"version=9 rows=3 cols=2", "strings 3x2 ['p', 'qq', 'r', 's', 'x', 'yz']"}},
        {"string arrays, other columns", "t8", "sa13", MDA_INDEX_COUNT, {}},
        {"a string onto a string array", "t8", "def", MDA_CANNOT_STORE, {}},
        {"3x5 sparse plus 2x5",
         "sp",
         "sp25",
         0,
         {"rows=5 cols=5", "sparse 5x5 mask=2", "min=5", "store rows=5 dim=5 total=5",
          "row 2 dim=5 length=1: (4,2.0)\n", "row 3 dim=5 length=2: (0,7.0) (4,8.0)\n",
          "row 4 dim=5 length=1: (2,9.0)\n"}},
        {"version-7 sparse keeps its widths",
         "sp7",
         "sp25",
         0,
         {"version=7 rows=5 cols=5", "store rows=5 dim=5 total=4", "row 1 dim=5 length=1: (0,3.0)\n",
          "row 3 dim=5 length=2: (0,7.0) (4,8.0)\n"}},
        {"sparse 2x4", "sp", "sp24", MDA_INDEX_COUNT, {}},
        {"an empty sparse value", "sp", "spe", MDA_CANNOT_STORE, {}},
        {"a matrix onto sparse", "sp", "m23", MDA_CANNOT_STORE, {}},
        {"an unknown name is written",
         "new",
         "m23",
         0,
         {"new type=30 elem=10 dims=0 cplx=0 version=8 rows=2 cols=3 ", "re -1.0 -2.0 -3.0 -4.0 -5.0 -6.0\n"}},
    };
    Script s;
    // The 60 values 100 to 159 fill both 5x3x4 and 5x4x3, and the first 15 fill 5x3, so these
    // three operands differ in shape and not in the values they start with. Behind the 24 stored
    // values the accepted case must run from 100 to 159.
    std::vector<double> a534(60);
    for (int k = 0; k < 60; ++k)
        a534[size_t(k)] = 100 + k;
    // The three sparse globals are placeholders here; the callback given to run fills them in the
    // workspace before the program starts.
    s.global("m23", Value::matrix(2, 3, {-1, -2, -3, -4, -5, -6}))
        .global("m24", Value::matrix(2, 4, {1, 2, 3, 4, 5, 6, 7, 8}))
        .global("m12", Value::matrix(1, 2, {1, 2}))
        .global("c13", Value::complex_matrix(1, 3, {1, 2, 3}, {1, 1, 1}))
        .global("c12", Value::complex_matrix(1, 2, {10, 20}, {-1, -2}))
        .global("one", Value::scalar_value(9))
        .global("def", Value::string("def"))
        .global("h", Value::string("h"))
        .global("nothing", Value::string(""))
        .global("a534", Value::array({5, 3, 4}, a534))
        .global("a543", Value::array({5, 4, 3}, a534))
        .global("a53", Value::array({5, 3}, std::vector<double>(a534.begin(), a534.begin() + 15)))
        .global("z12", Value::array({1, 2}, {7, 8}, {-7, -8}))
        .global("sa12", Value::string_array(1, 2, {"x", "yz"}))
        .global("sa13", Value::string_array(1, 3, {"x", "y", "z"}))
        .global("sp25", Value::sparse())
        .global("sp24", Value::sparse())
        .global("spe", Value::sparse());
    struct File {
        std::string file;
        // Index into cases, from which the checks after the run find the expected status and text
        // again.
        size_t c;
        bool last, big;
    };
    std::vector<File> files;
    std::vector<std::pair<std::string, std::string>> descriptions;
    // The loop order fixes the layout of files: little-endian relocated, little-endian last,
    // big-endian relocated, big-endian last, each a block of all cases. The comparison across the
    // four blocks at the end relies on it.
    for (const char *order : {"little", "big"})
        for (bool last : {false, true})
            for (size_t c = 0; c < std::size(cases); ++c) {
                // The name is taken before the push and the result variable after it, so file i is
                // ap<i>.mda and its status lands in r<i+1>: the first archive is ap0.mda with r1.
                const std::string file = path("ap" + std::to_string(files.size()) + ".mda");
                files.push_back({file, c, last, order[0] == 'b'});
                std::string target = cases[c].name;
                // The case "A" addresses the stored "a". The fixture and the decoded text are
                // matched by exact name, so they need the lower-case form, while the call below is
                // given the capital.
                std::transform(target.begin(), target.end(), target.begin(), ::tolower);
                descriptions.emplace_back(file, fixture(order, last ? target : ""));
                // Same description, same placement: any difference between the two files after the
                // run comes from the call.
                descriptions.emplace_back(file + ".old", fixture(order, last ? target : ""));
                s.set("r" + std::to_string(files.size()), OPC_intr_mdaappend,
                      {str(file), var(cases[c].x), str(cases[c].name)});
            }
    // All 232 descriptions go through a single run of mda.py, where write_archive would start one
    // process for each.
    write_archives(descriptions);
    // The 0 says that the program reached its normal end. A refused append does not stop it but
    // returns its status as the value of the call, which is why good and refused cases can share a
    // run.
    ASSERT_EQ(run(s,
                  [](workspace_state *ws) {
                      auto put = [ws](const char *name, sparse_matrix *h) {
                          // The lookup result counts in units of which SYMBOL_ITEM_SIZE make one
                          // item, so it is divided before it can index items.
                          matdesc &v = ws->items[symbol_lookup(ws, name, 0) / SYMBOL_ITEM_SIZE].value;
                          v = sparse_value_of(h);
                          v.flags = md_with_state(v.flags,
                                                  STATE_BORROWED);  // as a global holds it
                      };
                      put("sp25", sparse_of(2, 5, {{0, 0, 7}, {0, 4, 8}, {1, 2, 9}}));
                      put("sp24", sparse_of(2, 4, {{0, 0, 7}}));
                      matdesc &e = ws->items[symbol_lookup(ws, "spe", 0) / SYMBOL_ITEM_SIZE].value;
                      // A failed ASSERT leaves just this callback, not the test; the failure is
                      // recorded and run still goes on to execute the program.
                      ASSERT_EQ(sparse_value_make_empty(&e), 0);
                      e.flags = md_with_state(e.flags, STATE_BORROWED);
                  }),
              0)
        << errors();
    // number gives -999 for a result that is missing or no scalar, so a call that assigned nothing
    // does not pass as status 0.
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(number(("r" + std::to_string(i + 1)).c_str()), cases[files[i].c].status) << cases[files[i].c].what;
    // The operands must come out of the calls as they went in: each is used for several archives
    // in turn, in both byte orders, and a swap or shift left in its data would spoil the later
    // ones. They are read before finish, which destroys the program that holds them.
    EXPECT_EQ(shown(loaded->global("sa12")), "  strings 1x2 ['x', 'yz']\n");
    EXPECT_EQ(shown(loaded->global("z12")), "  array dims 1.0 2.0\n  re 7.0 8.0\n  im -7.0 -8.0\n");
    finish();
    std::vector<std::string> names;
    // Archive and twin alternate, so decoded entry 2i is the state after the call and 2i+1 the
    // state before it.
    for (const File &f : files)
        names.push_back(f.file), names.push_back(f.file + ".old");
    const std::vector<Decoded> d = decode_all(names);
    for (size_t i = 0; i < files.size(); ++i) {
        const Case &c = cases[files[i].c];
        SCOPED_TRACE(std::string(c.what) + (files[i].last ? ", last" : ", relocated") +
                     (files[i].big ? ", big-endian" : ""));
        const Decoded &now = d[2 * i], &old = d[2 * i + 1];
        ASSERT_TRUE(now.ok) << now.text;
        std::string target = c.name;
        std::transform(target.begin(), target.end(), target.begin(), ::tolower);
        // The decoded values carry no offset or size, so a neighbour may be compared whatever
        // happened to the layout. After a refusal the target itself is included. at throws if a
        // variable has vanished, which also fails the test.
        for (const auto &[name, value] : old.values)
            if (name != target || c.status != 0) {
                EXPECT_EQ(now.values.at(name), value) << name;
            }
        if (c.status != 0) {
            EXPECT_EQ(host_test::read_file(files[i].file), host_test::read_file(files[i].file + ".old"));
            continue;
        }
        // The space before the name and the " type=" behind it keep "s" from matching "sp", "st"
        // or "s7". For the case "new" the old text has no such entry and was stays npos.
        const auto at = now.text.find(" " + target + " type="), was = old.text.find(" " + target + " type=");
        ASSERT_NE(at, std::string::npos);
        // The entry with its offset and size, then the value's lines.
        const std::string grown = now.text.substr(at, now.text.find('\n', at) - at) + "\n" + value_lines(now, target);
        for (const std::string &piece : c.lines)
            EXPECT_NE(grown.find(piece), std::string::npos) << piece << " in\n" << grown;
        // In place the payload stays; otherwise it goes behind the old data.
        if (was == std::string::npos)
            continue;
        // 7 is the length of "offset=", and 5 below that of "size="; stoll stops at the first
        // character that is no digit.
        const auto offset = [](const std::string &text, size_t from) {
            return std::stoll(text.substr(text.find("offset=", from) + 7));
        };
        const auto size = [](const std::string &text, size_t from) {
            return std::stoll(text.substr(text.find("size=", from) + 5));
        };
        // An empty string adds nothing, so the file must stay byte for byte the same even where
        // the variable is not last and a real append would have written it anew.
        if (target == "s" && std::string(c.x) == "nothing") {
            EXPECT_EQ(host_test::read_file(files[i].file), host_test::read_file(files[i].file + ".old"));
        } else if (files[i].last) {
            // Growing "a" from 4x3 to 6x3 takes its payload from 96 to 144 bytes, so the data gets
            // 48 bytes longer and the offset does not move.
            EXPECT_EQ(offset(now.text, at), offset(old.text, was));
            EXPECT_EQ(archive_data_size(now.text),
                      archive_data_size(old.text) + size(now.text, at) - size(old.text, was));
        } else {
            // For the same append on a variable that is not last, the data grows by the full 144
            // bytes: the new payload starts where the old data ended, and the 96 bytes left behind
            // still count in the data size.
            EXPECT_EQ(offset(now.text, at), archive_data_size(old.text));
            EXPECT_EQ(archive_data_size(now.text), archive_data_size(old.text) + size(now.text, at));
        }
        // The file is a head of 128 bytes, the data and a directory of 144 bytes for each
        // variable, with nothing after it. A longer file would mean that remains of the old
        // directory were not cut off.
        EXPECT_EQ(fs::file_size(files[i].file),
                  uint64_t(128 + archive_data_size(now.text) + 144 * int64_t(now.values.size())));
    }
    // Both byte orders and both placements give one value.
    const size_t per = std::size(cases);
    // The blocks of the four order and placement pairs are per files apart, so these indices name
    // the same case in each. The maps are keyed by name, so the moved position of the target makes
    // no difference.
    for (size_t i = 0; i < per; ++i)
        for (size_t j : {per + i, 2 * per + i, 3 * per + i}) {
            EXPECT_EQ(d[2 * j].values, d[2 * i].values) << cases[i].what;
        }
    // The twins are left out; just the archives the calls worked on are read back.
    std::vector<std::string> now_files;
    std::vector<Decoded> now_decoded;
    for (size_t i = 0; i < files.size(); ++i)
        now_files.push_back(files[i].file), now_decoded.push_back(d[2 * i]);
    expect_read_back(now_files, now_decoded);
}

// A string array whose pool is several MiB grows in place, the pool moved
// over itself towards the end, and arrives unchanged; each payload version
// keeps its record width.
TEST_F(Append, LargePoolGrowsInPlace) {
    std::string texts;
    const int count = 2200;  // a pool of 2.3 MiB, moved in three pieces
    // Lengths run through 1000 to 1096 and letters through a to z. As 97 and 26 share no factor,
    // the pair repeats only after 2522 texts, so all 2200 differ and a piece of the pool moved to
    // the wrong place shows up.
    for (int k = 0; k < count; ++k)
        texts += std::string(k ? ", " : "") + "\"" + std::string(1000 + k % 97, char('a' + k % 26)) + "\"";
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> descriptions;
    Script s;
    s.global("x", Value::string_array(2, 1, {"new", "rows"}));
    for (int version : {7, 8, 9}) {
        // Version 8 covers the big-endian order, versions 7 and 9 the little-endian one.
        const char *order = version == 8 ? "big" : "little";
        files.push_back(path(std::string(order) + std::to_string(version) + ".mda"));
        descriptions.emplace_back(files.back(), std::string(R"({"order": ")") + order + R"(", "variables": [
                {"name": "t", "type": "strings", "version": )" +
                                                    std::to_string(version) + R"(, "rows": )" + std::to_string(count) +
                                                    R"(, "cols": 1, "texts": [)" + texts + "]}]}");
        files.push_back(files.back() + ".old");
        descriptions.emplace_back(files.back(), descriptions.back().second);
        // files holds pairs, archive then twin, so half its size numbers the calls from 1 and the
        // entry before the last is the archive to change.
        s.set("r" + std::to_string(files.size() / 2), OPC_intr_mdaappend,
              {str(files[files.size() - 2]), var("x"), str("t")});
    }
    write_archives(descriptions);
    ASSERT_EQ(run(s), 0) << errors();
    for (size_t i = 1; i <= files.size() / 2; ++i)
        EXPECT_EQ(number(("r" + std::to_string(i)).c_str()), 0);
    finish();
    const std::vector<Decoded> d = decode_all(files);
    for (size_t i = 0; i < files.size(); i += 2) {
        SCOPED_TRACE(files[i]);
        const Decoded &after = d[i], &before = d[i + 1];
        ASSERT_TRUE(after.ok);
        // The expected text is made from the twin's by two edits: "2200x1" becomes "2202x1", and
        // the closing bracket and line end give way to the two new texts.
        std::string expected = value_lines(before, "t");
        expected.replace(expected.find(std::to_string(count) + "x1"), std::to_string(count).size() + 2,
                         std::to_string(count + 2) + "x1");
        expected.replace(expected.size() - 2, 2, ", 'new', 'rows']\n");
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two texts of more than two
        // million characters each.
        EXPECT_TRUE(value_lines(after, "t") == expected);
        // i moves in steps of two, so 0, 2 and 4 give versions 7, 8 and 9, whose records take 8,
        // 16 and 16 bytes.
        const int version = 7 + int(i / 2), width = version < 8 ? 8 : 16;
        int64_t pool = 0;
        // Each text counts with its terminator, hence 1001. The sum is 2306777; "new" and "rows"
        // add 4 + 5 = 9, and rounding up to 8 gives 2306792. With 2202 records of 8 bytes, version
        // 7 must state size=2324408. The offset stays 0 because "t" is the sole variable and grew
        // where it was.
        for (int k = 0; k < count; ++k)
            pool += 1001 + k % 97;
        EXPECT_NE(after.text.find(" t type=50 elem=0 dims=0 cplx=0 version=" + std::to_string(version) +
                                  " rows=2202 cols=1 offset=0 size=" +
                                  std::to_string((count + 2) * width + (pool + 9 + 7) / 8 * 8) + "\n"),
                  std::string::npos)
            << after.text.substr(0, 300);
    }
}

// A stored string without text (cols 0) takes the appended text as its
// whole, written only inside its own payload.
TEST_F(Append, StringWithoutText) {
    const std::string file = path("s.mda");
    write_archive(
        R"({"variables": [{"name": "a", "type": "matrix", "rows": 1, "cols": 1, "re": [7]},
                                     {"name": "s", "type": "string", "text": ""}]})",
        file);
    std::string bytes = host_test::read_file(file);
    // The second entry as an empty value leaves it: cols and size 0.
    const size_t cols = 128 + 16 + 144 + 32, size = cols + 24;
    // These checks stop the test if the computed positions miss the fields. The values 1 (the
    // terminator alone) and 8 each fit in the low byte, which comes first here, so clearing one
    // byte clears the whole field.
    ASSERT_EQ(bytes[cols], 1);
    ASSERT_EQ(bytes[size], 8);
    bytes[cols] = bytes[size] = 0;
    host_test::write_file(file, bytes);
    Script s;
    s.global("x", Value::string("def"));
    s.set("r", OPC_intr_mdaappend, {str(file), var("x"), str("s")});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(number("r"), 0);
    finish();
    const Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.text;
    EXPECT_EQ(d.values.at("s"),
              " type=40 elem=0 dims=0 cplx=0 version=8 rows=0 "
              "cols=4\n  string 'def'\n");
    // The neighbour's payload must survive although the entry of "s" no longer claimed any bytes
    // of its own.
    EXPECT_EQ(value_lines(d, "a"), "  matrix 1x1\n  re 7.0\n");
    // The new 8 bytes go to offset 16, where the old data ended, which makes the data 24 bytes
    // long.
    EXPECT_NE(d.text.find(" cols=4 offset=16 size=8\n"), std::string::npos) << d.text;
    EXPECT_EQ(archive_data_size(d.text), 24);
}

}  // namespace

namespace {

using namespace ar_test;

// Sparse pairings refused before anything is written: a stored payload
// with a diagonal array behind its rows, a value without a row store, and
// a complex value onto a real matrix.
TEST_F(Append, SparseRefusals) {
    // Each call has a single reason to be refused: r1 pairs a sound value with the altered
    // archive, r2 and r3 pair an unsuitable value with the unaltered one. All three values have 5
    // columns like the stored one, so the column check cannot be what stops them.
    const std::string plain = path("plain.mda"), diag = path("diag.mda");
    const std::string sparse = R"({"variables": [
        {"name": "sp", "type": "sparse", "rows": 3, "cols": 5, "entries": [[0, 1, 1]]},
        {"name": "b", "type": "matrix", "rows": 1, "cols": 1, "re": [42]}]})";
    write_archives({{plain, sparse}, {diag, sparse}});
    std::string bytes = host_test::read_file(diag);
    // "sp" is the first variable, so its payload starts right behind the 128-byte head. Going from
    // 2 to 6 sets one more bit in the mask; no further data is added to the payload.
    ASSERT_EQ(bytes[128], 2);  // the part mask
    bytes[128] = 6;
    // From here on bytes also serves as the expected content of this archive after the run.
    host_test::write_file(diag, bytes);
    const std::string plain_before = host_test::read_file(plain);
    Script s;
    s.global("rows", Value::sparse()).global("bare", Value::sparse()).global("z", Value::sparse());
    s.set("r1", OPC_intr_mdaappend, {str(diag), var("rows"), str("sp")});
    s.set("r2", OPC_intr_mdaappend, {str(plain), var("bare"), str("sp")});
    s.set("r3", OPC_intr_mdaappend, {str(plain), var("z"), str("sp")});
    // Both pointers live outside the callback because the row store taken off there has to be put
    // back once the program has run.
    spm_rows *store = nullptr;
    sparse_matrix *bare = nullptr;
    ASSERT_EQ(run(s,
                  [&](workspace_state *ws) {
                      auto put = [ws](const char *name, sparse_matrix *h) {
                          matdesc &v = ws->items[symbol_lookup(ws, name, 0) / SYMBOL_ITEM_SIZE].value;
                          v = sparse_value_of(h);
                          v.flags = md_with_state(v.flags, STATE_BORROWED);
                      };
                      put("rows", sparse_of(1, 5, {{0, 0, 1}}));
                      bare = sparse_of(1, 5, {{0, 0, 1}});
                      store = bare->row_store;
                      bare->row_store = nullptr;
                      put("bare", bare);
                      sparse_matrix *z = spm_create_z(1, 5);
                      // The entry is 1+2i at row 0, column 3.
                      EXPECT_EQ(spm_insert_entry_z(z, 1, 2, 0, 3), SPM_OK);
                      EXPECT_EQ(spm_finish_z(z), SPM_OK);
                      put("z", z);
                  }),
              0)
        << errors();
    // This has to come before finish, which tears the workspace down.
    bare->row_store = store;  // the workspace frees it whole
    EXPECT_EQ(number("r1"), MDA_CANNOT_STORE);
    EXPECT_EQ(number("r2"), MDA_CANNOT_STORE);
    EXPECT_EQ(number("r3"), MDA_COMPLEX_INTO_REAL);
    finish();
    // The comparison is with the altered bytes, so the mask of 6 must still be in place.
    EXPECT_EQ(host_test::read_file(diag), bytes);
    EXPECT_EQ(host_test::read_file(plain), plain_before);
}

}  // namespace

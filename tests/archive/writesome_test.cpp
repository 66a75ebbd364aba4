// mdawritesome: runs of elements replaced in stored matrices, arrays,
// strings and string arrays, in both byte orders; after every call mda.py
// decodes the archive and mdaread reads it back.
#include <filesystem>

#include "tests/archive/modify_fixture.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

// Seven variables cover the kinds that the cases write into or must refuse. The elements of m and
// n count up from 1, so an element's value is also its position and a misplaced write shows in the
// decoded line. Just the order word differs between calls, which lets one set of expected lines
// serve both byte orders. A changed value here changes the expected lines of the table below.
std::string fixture(const char *order) {
    return std::string(R"({"order": ")") + order + R"(", "variables": [
        {"name": "m", "type": "matrix", "rows": 4, "cols": 5,
         "re": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]},
        {"name": "z", "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4], "im": [5, 6, 7, 8]},
        {"name": "n", "type": "array", "dims": [2, 3, 4],
         "re": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24]},
        {"name": "s", "type": "string", "text": "abcdef"},
        {"name": "sp", "type": "sparse", "rows": 2, "cols": 2, "entries": [[0, 0, 1]]},
        {"name": "st", "type": "struct", "defs": [["rec", 1, [[16, 0, "n"]]]],
         "value": {"def": 1, "rows": 1, "cols": 1, "members": [[{"name": "n", "kind": 16, "scalar": 1}]]}},
        {"name": "e", "type": "matrix", "rows": 0, "cols": 0, "re": []}]})";
}

// Index operands: a number or a global holding a column.
Arg index_arg(const char *index) { return index[0] == '#' ? num(std::stod(index + 1)) : var(index); }

using WriteSome = Modifying;

// Each pair of byte order and case gets an archive of its own, so no case sees the change of
// another. One script makes all the calls; the statuses are checked first, then the archives are
// decoded together and compared with an untouched one. File and result names come from a running
// count, so a new case needs just a new row.
TEST_F(WriteSome, ElementsOfStoredValues) {
    struct Case {
        const char *what;
        // The stored variable to change. One row asks for M and must reach m: names are matched
        // without regard to case.
        const char *name;
        const char *x;
        const char *index;  // "#n" a number, else a global
        // What the call returns. With 0 the next two members name the changed variable and its new
        // lines; with any other status both are nullptr, which makes the checks below expect no
        // change at all.
        int status;
        const char *var;  // the variable whose value lines are checked, with them
        const char *lines;
    };
    // Indices (r, c) into the 4x5 matrix m mean position (r - 1) * 5 + c: i23 gives 5 + 3 = 8, so
    // three values replace 8 to 10 and a fourth runs on into row 3 at 11. The whole run must fit:
    // three values from 18 end at 20, from 19 they would end at 21 and nothing is written. In n,
    // (2, 1, 3) is 1 * 12 + 0 * 4 + 3 = 15. In s, two characters at 5 fill 5 and 6; at 6 they
    // would pass the end.
    const Case cases[] = {
        {"row 2 from column 3", "m", "r13", "i23", 0, "m",
         "  matrix 4x5\n  re 1.0 2.0 3.0 4.0 5.0 6.0 7.0 -1.0 -2.0 -3.0 11.0 "
         "12.0 13.0 14.0 15.0 16.0 17.0 18.0 19.0 20.0\n"},
        {"on into row 3", "m", "r14", "i23", 0, "m",
         "  matrix 4x5\n  re 1.0 2.0 3.0 4.0 5.0 6.0 7.0 -1.0 -2.0 -3.0 -4.0 "
         "12.0 13.0 14.0 15.0 16.0 17.0 18.0 19.0 20.0\n"},
        {"ending at the last element", "M", "r13", "#18", 0, "m",
         "  matrix 4x5\n  re 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 12.0 "
         "13.0 14.0 15.0 16.0 17.0 -1.0 -2.0 -3.0\n"},
        {"a 1x1 index as a number", "m", "r13", "i18", 0, "m",
         "  matrix 4x5\n  re 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 12.0 "
         "13.0 14.0 15.0 16.0 17.0 -1.0 -2.0 -3.0\n"},
        {"one past the last", "m", "r13", "#19", MDA_OUT_OF_RANGE, nullptr, nullptr},
        {"position 0", "m", "r13", "#0", MDA_OUT_OF_RANGE, nullptr, nullptr},
        {"a negative position", "m", "one", "#-3", MDA_OUT_OF_RANGE, nullptr, nullptr},
        {"a missing position", "m", "one", "miss", MDA_OUT_OF_RANGE, nullptr, nullptr},
        {"a column 0 in row 1", "m", "one", "i10", MDA_OUT_OF_RANGE, nullptr, nullptr},
        {"an N-d array's elements", "m", "a12", "#2", 0, "m",
         "  matrix 4x5\n  re 1.0 -5.0 -6.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 "
         "12.0 13.0 14.0 15.0 16.0 17.0 18.0 19.0 20.0\n"},
        {"a string into a matrix", "m", "txt", "#1", MDA_CANNOT_STORE, nullptr, nullptr},
        {"complex into real", "m", "c12", "#1", MDA_COMPLEX_INTO_REAL, nullptr, nullptr},
        {"real into complex", "z", "one", "#1", MDA_REAL_INTO_COMPLEX, nullptr, nullptr},
        {"a complex pair writes both halves", "z", "c12", "#2", 0, "z",
         "  matrix 2x2\n  re 1.0 10.0 20.0 4.0\n  im 5.0 -1.0 -2.0 8.0\n"},
        {"array (2,1,3) is element 15", "n", "one", "i213", 0, "n",
         "  array dims 2.0 3.0 4.0\n  re 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 "
         "10.0 11.0 12.0 13.0 14.0 99.0 16.0 17.0 "
         "18.0 19.0 20.0 21.0 22.0 23.0 24.0\n"},
        {"array, one number", "n", "a12", "#23", 0, "n",
         "  array dims 2.0 3.0 4.0\n  re 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 "
         "10.0 11.0 12.0 13.0 14.0 15.0 16.0 17.0 "
         "18.0 19.0 20.0 21.0 22.0 -5.0 -6.0\n"},
        {"array, two numbers", "n", "one", "i23", MDA_INDEX_COUNT, nullptr, nullptr},
        {"array, a string", "n", "txt", "#1", MDA_CANNOT_STORE, nullptr, nullptr},
        {"array, index 0", "n", "one", "i013", MDA_OUT_OF_RANGE, nullptr, nullptr},
        {"array, past the end", "n", "a12", "#24", MDA_OUT_OF_RANGE, nullptr, nullptr},
        {"string at 5", "s", "xy", "#5", 0, "s", "  string 'abcdXY'\n"},
        {"string at 6", "s", "xy", "#6", MDA_OUT_OF_RANGE, nullptr, nullptr},
        {"string from a 1x1 string array", "s", "q1", "#1", 0, "s", "  string 'Qbcdef'\n"},
        {"string from two strings", "s", "q2", "#1", MDA_OUT_OF_RANGE, nullptr, nullptr},
        {"string, position 0", "s", "xy", "#0", MDA_OUT_OF_RANGE, nullptr, nullptr},
        {"string, a number", "s", "one", "#1", MDA_CANNOT_STORE, nullptr, nullptr},
        {"sparse", "sp", "one", "#1", MDA_CANNOT_STORE, nullptr, nullptr},
        {"structure", "st", "one", "#1", MDA_CANNOT_STORE, nullptr, nullptr},
        {"an empty stored value", "e", "one", "#1", MDA_OUT_OF_RANGE, nullptr, nullptr},
        {"an unknown name", "nope", "one", "#1", MDA_NOT_FOUND, nullptr, nullptr},
    };
    Script s;
    // The globals named i hold positions as column vectors, one row for each dimension: two rows
    // suit a matrix, three the array n, and a single row is a plain position. Indices count from
    // 1, so the 0 in i10 and i013 is out of range. An empty matrix as position, miss, must give
    // that same status.
    s.global("one", Value::scalar_value(99))
        .global("r13", Value::matrix(1, 3, {-1, -2, -3}))
        .global("r14", Value::matrix(1, 4, {-1, -2, -3, -4}))
        .global("c12", Value::complex_matrix(1, 2, {10, 20}, {-1, -2}))
        .global("a12", Value::array({1, 2}, {-5, -6}))
        .global("txt", Value::string("t"))
        .global("xy", Value::string("XY"))
        .global("q1", Value::string_array(1, 1, {"Q"}))
        .global("q2", Value::string_array(2, 1, {"Q", "R"}))
        .global("i23", Value::matrix(2, 1, {2, 3}))
        .global("i18", Value::matrix(1, 1, {18}))
        .global("i10", Value::matrix(2, 1, {1, 0}))
        .global("i213", Value::matrix(3, 1, {2, 1, 3}))
        .global("i013", Value::matrix(3, 1, {0, 1, 3}))
        .global("miss", Value::empty_matrix());
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> descriptions;
    // The byte order is the outer loop, so the case of files[i] is i % std::size(cases) and the
    // big-endian archives are those from std::size(cases) on. The checks below rely on this order.
    for (const char *order : {"little", "big"})
        for (const Case &c : cases) {
            files.push_back(path(std::string(order) + std::to_string(files.size()) + ".mda"));
            descriptions.emplace_back(files.back(), fixture(order));
            // The file is already in the list, so size() counts from 1 here: files[0] reports to
            // res1, and the check after the run reads res(i + 1).
            s.set("res" + std::to_string(files.size()), OPC_intr_mdawritesome,
                  {str(files.back()), var(c.x), str(c.name), index_arg(c.index)});
        }
    // No call names this archive, so it keeps the values and bytes that the others started from.
    descriptions.emplace_back(path("pristine.mda"), fixture("little"));
    write_archives(descriptions);
    const std::string pristine = host_test::read_file(path("pristine.mda"));
    // A refused write is a status in the result and not an error, so the script must get through
    // all its calls although many of them are refused.
    ASSERT_EQ(run(s), 0) << errors();
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(number(("res" + std::to_string(i + 1)).c_str()), cases[i % std::size(cases)].status)
            << cases[i % std::size(cases)].what;
    // The values passed keep theirs, in either byte order.
    EXPECT_EQ(shown(loaded->global("r13")), "  matrix 1x3\n  re -1.0 -2.0 -3.0\n");
    // For a big-endian archive the elements have to be swapped on their way out. A swap done in
    // the global's own block would show here, in the imaginary half as well as in the real one.
    EXPECT_EQ(shown(loaded->global("c12")), "  matrix 1x2\n  re 10.0 20.0\n  im -1.0 -2.0\n");
    EXPECT_EQ(shown(loaded->global("a12")), "  array dims 1.0 2.0\n  re -5.0 -6.0\n");
    finish();
    // Added last, the untouched archive is decoded in the same call and found at d.back(). The
    // loop below stops one short to leave it out.
    files.push_back(path("pristine.mda"));
    const std::vector<Decoded> d = decode_all(files);
    const Decoded &before = d.back();
    for (size_t i = 0; i + 1 < files.size(); ++i) {
        const Case &c = cases[i % std::size(cases)];
        SCOPED_TRACE(std::string(c.what) + (i >= std::size(cases) ? ", big-endian" : ""));
        ASSERT_TRUE(d[i].ok) << d[i].text;
        // The untouched archive is little-endian but is compared with the big-endian ones too,
        // since decoded values do not depend on the byte order.
        for (const auto &[name, value] : before.values) {
            // After a refused call c.var is nullptr, so each variable, the one named in the call
            // included, must equal its old value.
            if (c.var != nullptr && name == c.var)
                EXPECT_EQ(value_lines(d[i], name), c.lines);
            else
                EXPECT_EQ(d[i].values.at(name), value) << name;
        }
        // The directory stays where it was: a change in place moves nothing.
        EXPECT_EQ(fs::file_size(files[i]), pristine.size());
        // Bytes can be compared just for the first half of the files: the untouched archive is
        // little-endian, and a big-endian one differs from it even when nothing was written.
        if (c.status != 0 && i < std::size(cases)) {
            EXPECT_EQ(host_test::read_file(files[i]), pristine);
        }
    }
    expect_read_back(files, d);
}

// Errors of the operands end the statement with their number.
TEST_F(WriteSome, OperandErrors) {
    // Written once for all rows, as each of the calls ends in an error before it could change a
    // value.
    const std::string file = path("a.mda");
    write_archive(fixture("little"), file);
    struct Case {
        const char *name;
        const char *index;
        const char *error;
    };
    // A matrix takes its indices as a column, so a 1x2 row is refused. A string has a single
    // dimension, so two numbers are refused for not being a scalar, although the same i12 would do
    // for m. Text is no position at all.
    const Case cases[] = {
        {"m", "row", "Argument must be column vector"},
        {"s", "i12", "Argument must be scalar"},
        {"m", "txt", "Type mismatch or missing arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        // An error ends the program, so a second call in the same script would not be reached;
        // each row needs a script of its own.
        Script s;
        s.global("one", Value::scalar_value(1))
            .global("row", Value::matrix(1, 2, {1, 2}))
            .global("i12", Value::matrix(2, 1, {1, 2}))
            .global("txt", Value::string("t"));
        s.set("r", OPC_intr_mdawritesome, {str(file), var("one"), str(c.name), var(c.index)});
        EXPECT_EQ(run(s), 1);
        EXPECT_NE(errors().find(c.error), std::string::npos) << errors();
        finish();
    }
}

// Statuses of the archive itself, in both byte orders.
TEST_F(WriteSome, ArchiveStatuses) {
    const std::string x79(79, 'v'), x80(80, 'v');
    // One archive for each condition: a head without variables, an old version, and two alike but
    // for their byte order.
    std::string files[4] = {path("none.mda"), path("v1.mda"), path("little.mda"), path("big.mda")};
    write_archives({{files[0], R"({"variables": []})"},
                    {files[1], fixture("little")},
                    {files[2], fixture("little")},
                    {files[3], fixture("big")}});
    // This archive is little-endian, so the low byte of the word comes first and changing that one
    // byte turns version 2 into 1. The variables stay in place, which shows that the version is
    // refused before the name m is looked up.
    std::string v1 = host_test::read_file(files[1]);
    v1[32] = 1;  // the head's version word
    host_test::write_file(files[1], v1);
    Script s;
    s.global("one", Value::scalar_value(1));
    s.set("r1", OPC_intr_mdawritesome, {str(files[0]), var("one"), str("m"), num(1)});
    s.set("r2", OPC_intr_mdawritesome, {str(files[1]), var("one"), str("m"), num(1)});
    // The same name of 80 characters goes to both byte orders and must give different statuses:
    // not found in the little-endian archive, name too long in the big-endian one.
    s.set("r3", OPC_intr_mdawritesome, {str(files[2]), var("one"), str(x80), num(1)});
    s.set("r4", OPC_intr_mdawritesome, {str(files[3]), var("one"), str(x80), num(1)});
    // Nothing creates this file, and the call must not create it either but report that it cannot
    // open it.
    s.set("r5", OPC_intr_mdawritesome, {str(path("absent.mda")), var("one"), str("m"), num(1)});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(number("r1"), MDA_NO_VARIABLES);
    EXPECT_EQ(number("r2"), MDA_OLD_VERSION);
    EXPECT_EQ(number("r3"), MDA_NOT_FOUND);
    EXPECT_EQ(number("r4"), MDA_NAME_TOO_LONG);
    EXPECT_EQ(number("r5"), MDA_CANNOT_OPEN);
}

// String arrays: equal strings change in place, shorter ones shrink the
// payload in place, longer ones move it behind the data (the directory
// follows); payload versions 7 and 9 keep their record widths.
TEST_F(WriteSome, StringArrays) {
    struct Case {
        const char *what;
        const char *x;
        const char *index;
        int status;
        const char *lines;
        // Whether the payload is expected behind the old data area instead of at offset 0.
        bool moved;
    };
    // The old strings take 4 + 4 + 6 = 14 bytes with their NULs. Putting 'second' at 2 makes 4 + 7
    // + 6 = 17, so the payload moves. 'A', 'BB' and 'CCCCCCCCC' make 2 + 3 + 10 = 15, which would
    // pad to the same 16 as before, yet a move is expected there too. Three strings from position
    // 2 would need a fourth element and are refused.
    const Case cases[] = {
        {"equal length in place", "abc", "#2", 0, "  strings 1x3 ['one', 'abc', 'three']\n", false},
        {"the last element shorter", "th", "#3", 0, "  strings 1x3 ['one', 'two', 'th']\n", false},
        {"element 2 longer", "second", "#2", 0, "  strings 1x3 ['one', 'second', 'three']\n", true},
        {"element 1 longer", "first!", "#1", 0, "  strings 1x3 ['first!', 'two', 'three']\n", true},
        {"(1, 2) is element 2", "t2", "i12", 0, "  strings 1x3 ['one', 't2', 'three']\n", false},
        {"three from the last-but-two", "abc3", "#1", 0, "  strings 1x3 ['A', 'BB', 'CCCCCCCCC']\n", true},
        {"three from the last-but-one", "abc3", "#2", MDA_OUT_OF_RANGE, nullptr, false},
        {"position 0", "abc", "#0", MDA_OUT_OF_RANGE, nullptr, false},
        {"a number", "one", "#1", MDA_CANNOT_STORE, nullptr, false},
    };
    Script s;
    s.global("abc", Value::string("abc"))
        .global("th", Value::string("th"))
        .global("second", Value::string("second"))
        .global("first!", Value::string("first!"))
        .global("t2", Value::string_array(1, 1, {"t2"}))
        .global("abc3", Value::string_array(1, 3, {"A", "BB", "CCCCCCCCC"}))
        .global("one", Value::scalar_value(1))
        .global("i12", Value::matrix(2, 1, {1, 2}));
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> descriptions;
    // Runs parallel to files, because i % std::size(cases) gives back the case but not the
    // version.
    std::vector<int> versions;
    for (const char *order : {"little", "big"})
        for (int version : {7, 8, 9})
            for (const Case &c : cases) {
                files.push_back(path("sa" + std::to_string(files.size()) + ".mda"));
                versions.push_back(version);
                // The small matrix behind t is a guard: a string written past the end of t's
                // payload would damage it, and a wrong directory after a move would lose it.
                descriptions.emplace_back(files.back(), std::string(R"({"order": ")") + order + R"(", "variables": [
                    {"name": "t", "type": "strings", "version": )" +
                                                            std::to_string(version) +
                                                            R"(, "rows": 1,
                     "cols": 3, "texts": ["one", "two", "three"]},
                    {"name": "after", "type": "matrix", "rows": 1, "cols": 1, "re": [5]}]})");
                s.set("res" + std::to_string(files.size()), OPC_intr_mdawritesome,
                      {str(files.back()), var(c.x), str("t"), index_arg(c.index)});
            }
    write_archives(descriptions);
    // Each file is kept as it was before the script runs. Byte order and version differ between
    // files, so a single reference would not do, and in this way refused calls can be compared
    // byte for byte in both orders.
    const std::vector<std::string> before = [&] {
        std::vector<std::string> v;
        for (const std::string &f : files)
            v.push_back(host_test::read_file(f));
        return v;
    }();
    ASSERT_EQ(run(s), 0) << errors();
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(number(("res" + std::to_string(i + 1)).c_str()), cases[i % std::size(cases)].status)
            << cases[i % std::size(cases)].what;
    EXPECT_EQ(shown(loaded->global("abc3")), "  strings 1x3 ['A', 'BB', 'CCCCCCCCC']\n");
    finish();
    const std::vector<Decoded> d = decode_all(files);
    for (size_t i = 0; i < files.size(); ++i) {
        const Case &c = cases[i % std::size(cases)];
        SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(versions[i]) +
                     (i >= files.size() / 2 ? ", big-endian" : ""));
        ASSERT_TRUE(d[i].ok) << d[i].text;
        EXPECT_EQ(value_lines(d[i], "after"), "  matrix 1x1\n  re 5.0\n");
        // A refused call must leave the file identical, so there is no new layout to check.
        if (c.status != 0) {
            EXPECT_EQ(host_test::read_file(files[i]), before[i]);
            continue;
        }
        EXPECT_EQ(value_lines(d[i], "t"), c.lines);
        EXPECT_NE(d[i].values.at("t").find(" version=" + std::to_string(versions[i]) + " "), std::string::npos);
        // 3 records and the pool; the data area holds t and then 8 bytes.
        const int64_t width = versions[i] < 8 ? 8 : 16;
        // Offset and size are read from t's line in the decoded text. The space before the t keeps
        // the search from matching the end of a longer name.
        const size_t at = d[i].text.find(" t type=");
        const std::string line = d[i].text.substr(at, d[i].text.find('\n', at) - at);
        const int64_t offset = std::stoll(line.substr(line.find("offset=") + 7));
        const int64_t size = std::stoll(line.substr(line.find("size=") + 5));
        const int64_t old_size = 3 * width + 16;  // "one two three" with NULs: 14 bytes, padded
        // For version 8 the old payload is 3 * 16 + 16 = 64 bytes and the guard follows with 8, so
        // a moved t starts at 72. Its old 64 bytes stay in the data area as a gap, which is why
        // they still count in the data size and in the file size. For version 7 the same sum is 40
        // + 8 = 48.
        if (c.moved) {
            EXPECT_EQ(offset, old_size + 8);  // behind the old data area
            EXPECT_EQ(archive_data_size(d[i].text), old_size + 8 + size);
            // The directory stands right behind the moved payload.
            EXPECT_EQ(fs::file_size(files[i]), uint64_t(128 + old_size + 8 + size + 2 * 144));
        } else {
            // Even when the strings got shorter, the data area keeps its length: the guard and the
            // directory do not move up, and the file does not shrink.
            EXPECT_EQ(offset, 0);
            EXPECT_EQ(archive_data_size(d[i].text), old_size + 8);
            EXPECT_EQ(fs::file_size(files[i]), before[i].size());
        }
    }
    expect_read_back(files, d);
}

}  // namespace

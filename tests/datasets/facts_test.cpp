// The data-set facts: rowsf, colsf, typef, iscplxf and vartypef from the
// slot, getnamef from an open data set, getname from a data set file.
#include <cmath>

#include "tests/datasets/ds_fixture.h"

namespace {

using namespace ds_test;

// The third name has 21 characters, more than the 8 an element holds, so the whole names of
// getnamef and the cut ones of getname can be told apart. The middle column has type 0,
// characters.
const std::string THREE_COLUMNS = R"({"size": 4, "complex": true,
    "columns": [["AGE", 1], ["name", 0], ["INCOME_PER_YEAR_TOTAL", 1]],
    "rows": [[1, 2, 3], [4, 5, 6]]})";

using Facts = DataSets;

TEST_F(Facts, WhatTheSlotHolds) {
    const std::string file = path("three.dat");
    // The second description leaves out "complex", and the iscplxf case on it expects 0.
    write_datasets({{file, THREE_COLUMNS},
                 {path("real.dat"), R"({"form": "v92", "columns": [["A", 1]], "rows": [[1]]})"}});
    host_test::write_file(path("text.txt"), "abc\n");
    struct Case {
        const char *what;
        int opcode;
        Arg handle;
        std::string result;  // or the error's number
    };
    // Handles that are not whole (2.5, NaN) expect M0080; whole ones that name nothing open (0,
    // 101, 60) expect M0122; an open text stream expects M0085. The column types come as one row
    // per column, 0 for the character column.
    const Case cases[] = {
        {"rows", OPC_intr_rowsf, var("h"), "2"},
        {"rows of a 1x1 matrix", OPC_intr_rowsf, var("hm"), "2"},
        {"columns", OPC_intr_colsf, var("h"), "3"},
        {"columns of a 1x1 matrix", OPC_intr_colsf, var("hm"), "3"},
        {"element size", OPC_intr_typef, var("h"), "4"},
        {"complex", OPC_intr_iscplxf, var("h"), "1"},
        {"real", OPC_intr_iscplxf, var("r"), "0"},
        {"column types", OPC_intr_vartypef, var("h"), "m 3x1 [1 0 1]"},
        {"column types of a 1x1 matrix", OPC_intr_vartypef, var("hm"), "m 3x1 [1 0 1]"},
        {"a handle of 2.5", OPC_intr_rowsf, num(2.5), "M0080"},
        {"a NaN handle", OPC_intr_typef, num(NAN), "M0080"},
        {"handle 0", OPC_intr_rowsf, num(0), "M0122"},
        {"handle 101", OPC_intr_colsf, num(101), "M0122"},
        {"a free handle", OPC_intr_iscplxf, num(60), "M0122"},
        {"a text stream", OPC_intr_rowsf, var("t"), "M0085"},
        {"a string", OPC_intr_colsf, str("1"), "M0165"},
        {"types of a text stream", OPC_intr_vartypef, var("t"), "M0085"},
        {"names of a text stream", OPC_intr_getnamef, var("t"), "M0085"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // hm: the handle in a 1x1 matrix.
        Script v;
        // The 1 matches h only because h is the first thing the script opens, in a workspace that
        // run() makes anew for each case. Opening anything before h would break the 1x1 matrix
        // cases.
        v.global("hm", Value::matrix(1, 1, {1}));
        v.open("h", str(file))
            .open("r", str(path("real")))
            .set("t", OPC_intr_fopen, {str(path("text.txt")), str("r")})
            .set("x", c.opcode, {c.handle});
        const int result = run(v);
        // Only error numbers start with a capital M. A matrix prints as "m 3x1 [1 0 1]", with a
        // small m, and takes the other branch.
        if (c.result[0] == 'M') {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(reported(c.result)) << errors();
        } else {
            ASSERT_EQ(result, 0) << errors();
            EXPECT_EQ(global("x"), c.result);
        }
    }
}

TEST_F(Facts, ColumnNames) {
    const std::string file = path("three.dat");
    const std::string old = R"({"form": "old32", "columns": [["x", 0], ["Y", 1]], "rows": [[1, 2]]})";
    // v92.dat has columns but no rows, so its names must be found without data. ABCDEFGH fills an
    // element's 8 bytes exactly, with no NUL left over.
    write_datasets({{file, THREE_COLUMNS},
                 {path("v92.dat"), R"({"form": "v92", "columns": [["ABCDEFGH", 1], ["b", 0]]})"},
                 {path("old.dat"), old}});
    Script s;
    // The one-row reads stand on both sides of getnamef on the same handle, so a moved position
    // would show in the second.
    s.open("h", str(file))
        .set("first", OPC_intr_readr, {var("h"), num(1)})
        .set("names", OPC_intr_getnamef, {var("h")})
        .set("second", OPC_intr_readr, {var("h"), num(1)})
        .set("short", OPC_intr_getname, {str(path("three"))})
        .open("g", str(path("v92")))
        .set("names92", OPC_intr_getnamef, {var("g")})
        .set("short92", OPC_intr_getname, {str(path("v92.dat"))})
        .open("o", str(path("old")))
        .set("names_old", OPC_intr_getnamef, {var("o")})
        .set("short_old", OPC_intr_getname, {str(path("old"))});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(global("names"), "sa 3x1 [AGE,name,INCOME_PER_YEAR_TOTAL]");
    // The reading position is where it was: the next row follows.
    EXPECT_EQ(global("first"), "c 1x3 [1 2 3 | 0 0 0]");
    EXPECT_EQ(global("second"), "c 1x3 [4 5 6 | 0 0 0]");
    // Each name is one element of 8 bytes, padded with NULs: INCOME_PER_YEAR_TOTAL is cut to
    // INCOME_P.
    EXPECT_EQ(bits_of(value("short")), (std::vector<uint64_t>{chars("AGE"), chars("name"), chars("INCOME_P")}));
    EXPECT_EQ(global("names92"), "sa 2x1 [ABCDEFGH,b]");
    EXPECT_EQ(bits_of(value("short92")), (std::vector<uint64_t>{chars("ABCDEFGH"), chars("b")}));
    EXPECT_EQ(global("names_old"), "sa 2x1 [x,Y]");
    EXPECT_EQ(bits_of(value("short_old")), (std::vector<uint64_t>{chars("x"), chars("Y")}));
}

TEST_F(Facts, GetnameRefusals) {
    const std::string good = path("good.dat");
    write_dataset(THREE_COLUMNS, good);
    const std::string bytes = host_test::read_file(good);
    std::string bit_order = bytes;
    // The v96 head is made of 4-byte words, so offset 24 is the seventh, which is 0 in the head
    // formats_test.cpp expects.
    std::memset(&bit_order[24], 0xFF, 4);
    std::string matrix = bytes;
    const uint32_t kind = 0xABCDEF01;
    // Offset 28 is the eighth word, abcdef02 in a data set's head.
    std::memcpy(&matrix[28], &kind, 4);
    struct Case {
        const char *what;
        std::string name, bytes;
        const char *error;
    };
    // The names begin at byte 128 and take 33 bytes each, 99 for three columns; 40 bytes hold the
    // first and only 7 of the second. The 60-byte file ends inside the head itself.
    const Case cases[] = {
        {"missing", "missing.dat", "", "M0014"},
        {"bit order", "bits.dat", bit_order, "M0439"},
        {"a matrix file", "matrix.dat", matrix, "M0085"},
        {"names cut short", "cut.dat", bytes.substr(0, 128 + 40), "M0302"},
        {"a head cut short", "head.dat", bytes.substr(0, 60), "M0302"},
        {"no mark beside it", "plain.dat", "plain", "M0014"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Empty bytes mean that no file is written, which is how missing.dat stays missing.
        if (!c.bytes.empty())
            host_test::write_file(path(c.name), c.bytes);
        Script s;
        s.set("x", OPC_intr_getname, {str(path(c.name))});
        EXPECT_EQ(run(s), 1);
        EXPECT_TRUE(reported(c.error)) << errors();
    }
    Script s;
    s.set("x", OPC_intr_getname, {str(std::string(1100, 'a'))});
    EXPECT_EQ(run(s), 1);
    EXPECT_TRUE(reported("M0553")) << errors();
    Script t;
    // A string array is refused as a file name even when it has a single element.
    t.global("none", Value::string_array(1, 1, {"a"}));
    t.set("x", OPC_intr_getname, {var("none")});
    EXPECT_EQ(run(t), 1);
    EXPECT_TRUE(reported("M0165")) << errors();
}

TEST_F(Facts, GetnamefOfTheOldestFormNeedsItsHeaderFile) {
    write_dataset(R"({"form": "old16", "columns": [["A", 1]], "rows": [[1]]})", path("old.dat"));
    Script s;
    s.open("h", str(path("old"))).set("names", OPC_intr_getnamef, {var("h")});
    // The header file goes while the data set is open (dos, command form).
    s.c.file(1, ++s.line);
    // The removal is a statement of the script because it must fall between two getnamef calls of
    // one run, while h is still open.
    s.c.push_string("rm " + path("old.dht"));
    s.c.op(OPC_stmt_dos);
    s.c.word(1);
    s.set("again", OPC_intr_getnamef, {var("h")});
    EXPECT_EQ(run(s), 1);
    // The first result can still be read after the failed run, since the workspace lives until the
    // next run() or finish().
    EXPECT_EQ(global("names"), "sa 1x1 [A]");
    EXPECT_TRUE(reported("M0014")) << errors();
    // The message must name the header file, not the data file that was opened.
    EXPECT_TRUE(reported(path("old.dht"))) << errors();
}

}  // namespace

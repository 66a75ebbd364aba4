// The open statement: name completion, files that cannot be opened, the
// forms it recognises (matrix files as read-only data sets among them), the
// size warning, index variables, and where append and update start.
#include <cmath>

#include "tests/datasets/ds_fixture.h"

namespace {

using namespace ds_test;

// Three rows of two columns with 8-byte elements. Tests that use it count on 2 columns, 3 rows and
// the values 1 to 6 in row order.
const std::string TWO_COLUMNS = R"({"size": 8, "columns": [["AGE", 1], ["WEIGHT", 1]], "rows": [[1, 2], [3, 4], [5, 6]]})";

// Overwrites four bytes in place and never grows the string, so b must already reach at least to
// at + 4. With swap the word is stored in the other byte order.
void put_u32(std::string &b, size_t at, uint32_t v, bool swap = false) {
    if (swap)
        v = __builtin_bswap32(v);
    std::memcpy(&b[at], &v, 4);
}

// A v96 matrix file (".fmt") by its layout: the head with kind 0xABCDEF01,
// words 1, 1008, 8, complex, 1, dimensions, 1, 0, data offset; the
// dimension words at 128; the elements (all real parts, then all
// imaginary parts) at the data offset.
std::string fmt_v96(uint32_t dims, std::vector<uint32_t> shape, const std::vector<double> &elements,
                    bool complex = false, bool swap = false) {
    // The dimension words are padded to a multiple of 8 so that the doubles start aligned. One or
    // two dimensions give 128 + 8 = 136; three take 12 bytes, rounded up to 16, so the data starts
    // at 144. A scalar has no dimension words and its data starts at 128.
    const size_t offset = dims == 0 ? 128 : 128 + ((4 * shape.size() + 7) / 8) * 8;
    std::string b(offset, '\0');
    const int32_t head[5] = {-1, 0, -1, 0, -1};
    std::memcpy(&b[0], head, sizeof head);
    // This word tells the reader the byte order. It needs no swap argument, since all ones and all
    // zeros read the same from either end.
    put_u32(b, 20, swap ? 0xFFFFFFFF : 0);
    put_u32(b, 28, 0xABCDEF01, swap);
    put_u32(b, 32, 1, swap);
    // These nine words fill bytes 40 to 75. The last one must equal the length of b at this point,
    // because the elements are appended directly behind the head.
    const uint32_t words[9] = {1, 1008, 8, complex ? 1u : 0u, 1, dims, 1, 0, uint32_t(offset)};
    for (size_t i = 0; i < 9; ++i)
        put_u32(b, 40 + 4 * i, words[i], swap);
    for (size_t i = 0; i < shape.size(); ++i)
        put_u32(b, 128 + 4 * i, shape[i], swap);
    // For a complex file the caller passes both halves in one list, all real parts first, so the
    // list is twice as long as the product of the dimensions.
    for (double d : elements) {
        uint64_t v = bits(d);
        if (swap)
            v = __builtin_bswap64(v);
        b.append(reinterpret_cast<const char *>(&v), 8);
    }
    return b;
}

// A v92 matrix file: 0, the mark 0xEECDCDCD, 3, 1, 1, complex, dimensions,
// data offset; dimension words at 128.
std::string fmt_v92(uint32_t dims, std::vector<uint32_t> shape, const std::vector<double> &elements) {
    // The gap of 8 bytes holds at most two dimension words; a longer shape would write past the
    // end of the string.
    const size_t offset = dims == 0 ? 128 : 136;
    std::string b(offset, '\0');
    // The complex word is fixed at 0, so this helper makes real matrices only.
    const uint32_t words[8] = {0, 0xEECDCDCD, 3, 1, 1, 0, dims, uint32_t(offset)};
    for (size_t i = 0; i < 8; ++i)
        put_u32(b, 4 * i, words[i]);
    for (size_t i = 0; i < shape.size(); ++i)
        put_u32(b, 128 + 4 * i, shape[i]);
    for (double d : elements)
        b.append(reinterpret_cast<const char *>(&d), 8);
    return b;
}

// The oldest matrix file: u16 mark 0xDDDD, rows, columns, byte count, type
// word (0x8086 complex), elements from 16.
std::string fmt_old(uint16_t rows, uint16_t cols, const std::vector<double> &elements, bool complex = false) {
    std::string b(16, '\0');
    // The five fields take the first 10 of the 16 bytes and the rest stay zero. The byte count is
    // left at 0 too, and the matrix tests still expect the file to open, so its shape has to come
    // from rows and columns.
    const uint16_t fields[5] = {0xDDDD, rows, cols, 0, uint16_t(complex ? 0x8086 : 0)};
    std::memcpy(&b[0], fields, sizeof fields);
    for (double d : elements)
        b.append(reinterpret_cast<const char *>(&d), 8);
    return b;
}

using Open = DataSets;

// Both data.dat and data.x exist, so a wrong completion would open the other file instead of
// failing. The point in dir.v stands before the last separator and does not count as an extension.
// A backslash is a separator too and is stored as a slash.
TEST_F(Open, NamesGetDatUnlessAPointFollowsTheLastSeparator) {
    // The directory has to exist before a data set can be written into it.
    std::filesystem::create_directory(path("dir.v"));
    write_datasets({{path("data.dat"), TWO_COLUMNS}, {path("data.x"), TWO_COLUMNS},
                 {path("dir.v/data.dat"), TWO_COLUMNS}});
    struct Case {
        std::string given, opened;
    };
    const Case cases[] = {
        {path("data"), path("data.dat")},
        {path("data.x"), path("data.x")},
        {path("dir.v/data"), path("dir.v/data.dat")},
        {path("dir.v\\data"), path("dir.v/data.dat")},
    };
    // Handle 1 and slot 1 are expected for each name, so no slot may still be taken from the run
    // before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        Script s;
        s.open("h", str(c.given)).set("cols", OPC_intr_colsf, {var("h")});
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(global("h"), "1");
        EXPECT_EQ(global("cols"), "2");
        EXPECT_STREQ(file_table_slot(ws(), 1)->path, c.opened.c_str());
    }
}

// The name "folder" is completed to folder.dat, which exists but is a directory. Such failures do
// not stop the program: the handle becomes -1 and the next statement still runs.
TEST_F(Open, AFileThatCannotBeOpenedStoresMinusOne) {
    std::filesystem::create_directory(path("folder.dat"));
    for (const std::string &name : {path("missing"), path(""), path("folder")}) {
        SCOPED_TRACE(name);
        Script s;
        s.open("h", str(name)).let("after", 5);
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(global("h"), "-1");
        EXPECT_EQ(global("after"), "5");
    }
}

TEST_F(Open, AVariableHoldingAnOpenHandleIs128) {
    write_dataset(TWO_COLUMNS, path("data.dat"));
    host_test::write_file(path("text.txt"), "x\n");
    Script s;
    // The second open finds in h the handle that the first one stored, still open. Storing a new
    // handle there would lose the old one.
    s.open("h", str(path("data"))).open("h", str(path("data")));
    EXPECT_EQ(run(s), 1);
    EXPECT_TRUE(reported("M0128")) << errors();
    Script t;
    // The handle of a text stream is protected in the same way as that of a data set.
    t.set("h", OPC_intr_fopen, {str(path("text.txt")), str("r")}).open("h", str(path("data")));
    EXPECT_EQ(run(t), 1);
    EXPECT_TRUE(reported("M0128")) << errors();
}

TEST_F(Open, RefusedHeadsNameTheFile) {
    std::string v96 = fmt_v96(2, {1, 1}, {1});
    // This comes before the two copies are taken. The first copy keeps this kind and differs from
    // it in the word at 24 alone; the second replaces the kind once more.
    put_u32(v96, 28, 0xABCDEF02);
    std::string bit_order = v96;
    put_u32(bit_order, 24, 0xFFFFFFFF);
    std::string kind = v96;
    put_u32(kind, 28, 0xABCDEF08);
    struct Case {
        const char *what, *name;
        std::string bytes;
        const char *error;
    };
    const Case cases[] = {
        {"bit order", "b.dat", bit_order, "M0439"},
        {"an archive's kind", "k.dat", kind, "M0085"},
        {"no mark in the header file", "m.dat", "", "M0085"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_test::write_file(path(c.name), c.bytes);
        // Empty bytes mark the case whose head is looked for in a separate header file. That file
        // holds 128 letters, so no known mark is found in it.
        if (c.bytes.empty())
            host_test::write_file(path("m.dht"), std::string(128, 'x'));
        Script s;
        s.open("h", str(path(c.name)));
        EXPECT_EQ(run(s), 1);
        EXPECT_TRUE(reported(c.error)) << errors();
        // The message has to carry the path of the data file, also in the last case, where the
        // unusable bytes are in m.dht.
        EXPECT_TRUE(reported(path(c.name))) << errors();
        EXPECT_EQ(global("h"), "0");  // not assigned
    }
}

TEST_F(Open, IndexVariablesNameTheColumns) {
    const std::string columns = R"("columns": [["age", 1], ["weight", 1]], "rows": [[1, 2]]})";
    write_datasets({{path("v96.dat"), R"({"form": "v96", )" + columns},
                 {path("v92.dat"), R"({"form": "v92", )" + columns},
                 {path("old.dat"), R"({"form": "old16", )" + columns}});
    for (const char *name : {"v96", "v92", "old"}) {
        SCOPED_TRACE(name);
        Script s;
        // The variable starts as a string, which shows that an index variable replaces a value of
        // another type.
        s.global("IAGE", Value::string("before"));
        // The last argument is added to the column numbers after its fraction is dropped: 10.7
        // becomes 10, so the columns get 11 and 12. Without it, as in the next script, they get 1
        // and 2.
        s.open("h", str(path(name)), READ, true, num(10.7));
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(global("IAGE"), "11");
        EXPECT_EQ(global("IWEIGHT"), "12");
        Script t;
        t.open("h", str(path(name)), READ, true);
        ASSERT_EQ(run(t), 0) << errors();
        EXPECT_EQ(global("IAGE"), "1");
        EXPECT_EQ(global("IWEIGHT"), "2");
    }
    // A column whose variable would replace a procedure.
    write_dataset(R"({"columns": [["w", 1], ["x", 1]]})", path("clash.dat"));
    Script s;
    // IX is declared as a procedure before the open, so the second column's variable cannot be
    // assigned.
    s.global("IX", Value::declared_procedure(TYPE_PROC, 0, 0));
    s.open("h", str(path("clash")), READ, true);
    EXPECT_EQ(run(s), 1);
    EXPECT_TRUE(reported("M0023")) << errors();
    EXPECT_TRUE(reported("'IX'")) << errors();
    // The variables are assigned in column order, and the first one keeps its value when the
    // second is refused.
    EXPECT_EQ(global("IW"), "1");
}

TEST_F(Open, ASizeThatDoesNotMatchTheHeaderIsOnlyAWarning) {
    const std::string file = path("long.dat");
    write_dataset(TWO_COLUMNS, file);
    // Three rows of 16 bytes are followed by 3 bytes more, too few for another row.
    host_test::write_file(file, host_test::read_file(file) + "abc");
    Script s;
    // Asking for 10 rows has to return the 3 whole ones, without touching the extra bytes.
    s.open("h", str(file))
        .set("rows", OPC_intr_rowsf, {var("h")})
        .set("m", OPC_intr_readr, {var("h"), num(10)})
        .set("at_end", OPC_intr_eof, {var("h")});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_NE(errors().find("WARNING: file may be corrupted:  '" + file + "'\n"), std::string::npos) << errors();
    EXPECT_EQ(global("rows"), "3");
    EXPECT_EQ(global("m"), "m 3x2 [1 2 3 4 5 6]");
    // The three bytes after the last row are no row: the end is reached.
    EXPECT_EQ(global("at_end"), "1");
}

TEST_F(Open, MatrixFilesOpenReadOnly) {
    struct Case {
        const char *what;
        std::string bytes;
        // shape is rows and columns joined by a space, as compared below. elements is the printed
        // matrix: "m" for a real one, "c" for a complex one with the imaginary parts behind the
        // bar.
        std::string shape, elements;
    };
    const Case cases[] = {
        {"v96, two dimensions", fmt_v96(2, {2, 3}, {1, 2, 3, 4, 5, 6}), "2 3", "m 2x3 [1 2 3 4 5 6]"},
        {"v96, one dimension", fmt_v96(1, {3}, {7, 8, 9}), "1 3", "m 1x3 [7 8 9]"},
        {"v96, a scalar", fmt_v96(0, {}, {4.5}), "1 1", "m 1x1 [4.5]"},
        {"v96, other byte order", fmt_v96(2, {2, 1}, {1.5, -2}, false, true), "2 1", "m 2x1 [1.5 -2]"},
        {"v96, complex", fmt_v96(2, {2, 2}, {1, 2, 3, 4, 10, 20, 30, 40}, true), "2 2",
         "c 2x2 [1 2 3 4 | 10 20 30 40]"},
        {"v92", fmt_v92(2, {3, 1}, {1, 2, 3}), "3 1", "m 3x1 [1 2 3]"},
        {"oldest", fmt_old(2, 2, {1, 2, 3, 4}), "2 2", "m 2x2 [1 2 3 4]"},
        {"oldest, complex", fmt_old(1, 2, {1, 2, 5, 6}, true), "1 2", "c 1x2 [1 2 | 5 6]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The name has to end in .fmt, since the oldest form would otherwise need a header file.
        // Each case overwrites the file of the one before.
        const std::string file = path("m.fmt");
        host_test::write_file(file, c.bytes);
        Script s;
        s.open("h", str(file))
            .set("rows", OPC_intr_rowsf, {var("h")})
            .set("cols", OPC_intr_colsf, {var("h")})
            .set("size", OPC_intr_typef, {var("h")})
            .set("types", OPC_intr_vartypef, {var("h")})
            .set("m", OPC_intr_readr, {var("h"), num(100)});
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(global("rows") + " " + global("cols"), c.shape);
        // The size is that of one real number, so the complex files also give 8 and not 16.
        EXPECT_EQ(global("size"), "8");
        EXPECT_EQ(global("m"), c.elements);
        // No column types: every column counts as numeric.
        const matdesc *types = value("types");
        for (int64_t i = 0; i < types->rows; ++i)
            EXPECT_EQ(types->data[i], 1.0);
        // A matrix file can be read but not written. Each mode needs its own script because the
        // refused open ends the run.
        for (int mode : {APPEND, UPDATE}) {
            Script t;
            t.open("h", str(file), mode);
            EXPECT_EQ(run(t), 1);
            EXPECT_TRUE(reported("M0085")) << errors();
        }
    }
    // A complex matrix file read a row at a time: each block takes its rows
    // from both halves.
    host_test::write_file(path("c.fmt"), fmt_v96(2, {3, 1}, {1, 2, 3, -1, -2, -3}, true));
    // The data starts at 136: real parts at 136, 144 and 152, imaginary parts at 160, 168 and 176.
    // The first block joins bytes 136 to 151 with 160 to 175. The second asks for two rows but one
    // is left, at 152 and 176. After the seek, row 2 comes from 144 and 168.
    Script s;
    s.open("h", str(path("c.fmt")))
        .set("a", OPC_intr_readr, {var("h"), num(2)})
        .set("b", OPC_intr_readr, {var("h"), num(2)})
        .set("at_end", OPC_intr_eof, {var("h")})
        .set("row", OPC_intr_seekr, {var("h"), num(2)})
        .set("c", OPC_intr_readr, {var("h"), num(1)});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(global("a"), "c 2x1 [1 2 | -1 -2]");
    EXPECT_EQ(global("b"), "c 1x1 [3 | -3]");
    EXPECT_EQ(global("row"), "2");
    EXPECT_EQ(global("c"), "c 1x1 [2 | -2]");
    // A file of three dimensions holds an array, which has no rows.
    host_test::write_file(path("a.fmt"), fmt_v96(3, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}));
    Script t;
    t.open("h", str(path("a.fmt")));
    EXPECT_EQ(run(t), 1);
    EXPECT_TRUE(reported("M0085")) << errors();
}

TEST_F(Open, TheOldestFormNeedsItsHeaderFile) {
    const std::string description = R"({"form": "old32", "size": 4, "columns": [["A", 1], ["B", 1]], "rows": [[1, 2], [3, 4]]})";
    write_dataset(description, path("old.dat"));
    // Ten and a half rows: the half row is no row.
    host_test::write_file(path("old.dat"), host_test::read_file(path("old.dat")) + std::string(4, '\0'));
    // A row is two 4-byte elements, 8 bytes. The file holds 16 bytes of rows and 4 zeros, 20 in
    // all, which makes 2 whole rows that end at byte 16.
    Script s;
    s.open("h", str(path("old"))).set("rows", OPC_intr_rowsf, {var("h")});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(global("rows"), "2");
    EXPECT_EQ(file_table_slot(ws(), 1)->end, 16);
    // With the header file gone, the error has to name old.dht and not the data file that was
    // asked for.
    std::filesystem::remove(path("old.dht"));
    Script t;
    t.open("h", str(path("old")));
    EXPECT_EQ(run(t), 1);
    EXPECT_TRUE(reported("M0014")) << errors();
    EXPECT_TRUE(reported(path("old.dht"))) << errors();
    // A ".fmt" name has no header file: an oldest data set so named is cut.
    write_dataset(description, path("old.fmt"));
    // Writing the data set above has made old.dht again, which was removed for the run before. Its
    // bytes now replace the rows in old.fmt.
    host_test::write_file(path("old.fmt"), host_test::read_file(path("old.dht")));
    Script u;
    u.open("h", str(path("old.fmt")));
    EXPECT_EQ(run(u), 1);
    EXPECT_TRUE(reported("M0302")) << errors();
}

TEST_F(Open, AppendStartsAtTheEndAndUpdateAtTheFirstRow) {
    for (const char *form : {"v96", "v92", "old16"}) {
        SCOPED_TRACE(form);
        // The last run left its append handle open: closed before the file
        // is made anew.
        finish();
        const std::string file = path("rows.dat");
        // The elements are 4 bytes wide while the matrices written are doubles, so writer has to
        // convert. The values used are small integers, which survive this exactly.
        write_dataset(std::string(R"({"form": ")") + form +
                       R"(", "size": 4, "columns": [["A", 1], ["B", 1]], "rows": [[1, 2], [3, 4], [5, 6]]})",
                   file);
        Script s;
        s.global("x", Value::matrix(1, 2, {7, 8}));
        s.global("y", Value::matrix(1, 2, {-3, -4}));
        // A seekr to -1 reports the current row without moving. Append starts at row 4, behind the
        // three rows, and adds x there. Update starts at row 1; reading one row moves it to row 2,
        // so y replaces 3 and 4 and no row is added.
        s.open("h", str(file), APPEND)
            .set("append_row", OPC_intr_seekr, {var("h"), num(-1)})
            .set("append_end", OPC_intr_eof, {var("h")})
            .set("n", OPC_intr_writer, {var("h"), var("x")})
            .set("rows", OPC_intr_rowsf, {var("h")})
            .close("h")
            .open("h", str(file), UPDATE)
            .set("update_row", OPC_intr_seekr, {var("h"), num(-1)})
            .set("first", OPC_intr_readr, {var("h"), num(1)})
            .set("m", OPC_intr_writer, {var("h"), var("y")})
            .set("to_start", OPC_intr_seekr, {var("h"), num(1)})
            .set("all", OPC_intr_readr, {var("h"), num(10)})
            .close("h")
            .open("h", str(file), APPEND)
            .set("read", OPC_intr_readr, {var("h"), num(1)});
        // The failure comes from the very last statement, so the values set before it can still be
        // checked.
        EXPECT_EQ(run(s), 1);
        EXPECT_TRUE(reported("M0129")) << errors();  // append has no read access
        EXPECT_EQ(global("append_row"), "4");
        EXPECT_EQ(global("append_end"), "1");
        EXPECT_EQ(global("n"), "1");
        EXPECT_EQ(global("rows"), "4");
        EXPECT_EQ(global("update_row"), "1");
        EXPECT_EQ(global("first"), "m 1x2 [1 2]");
        EXPECT_EQ(global("all"), "m 4x2 [1 2 -3 -4 5 6 7 8]");
    }
}

TEST_F(Open, TheDescriptorRoadOpensTheSame) {
    write_dataset(TWO_COLUMNS, path("data.dat"));
    Script s;
    // The final 1 selects the C runtime's descriptor layer for this open.
    s.open("h", str(path("data")), READ, false, nullptr, 1).set("m", OPC_intr_readr, {var("h"), num(2)});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(global("m"), "m 2x2 [1 2 3 4]");
    // The rows read are the same on either road, so the slot's flag is what proves that the
    // descriptor layer was used.
    EXPECT_EQ(file_table_slot(ws(), 1)->uses_crt, 1);
}

}  // namespace

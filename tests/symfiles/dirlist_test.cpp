// files, filesa and fileinfo on a scratch directory: the wildcard match,
// the 8.3 filter and the attribute mask of files, names beginning with a
// point, and the status matrix of fileinfo with its zero columns.
#include <sys/stat.h>

#include "tests/symfiles/sym_fixture.h"

namespace {

using namespace sym_test;

// Builds the directory list/ whose contents the tests spell out in full. A name added in SetUp
// changes the expected lists of the tests that match "*".
class Listing : public SymFiles {
protected:
    void SetUp() override {
        const std::string d = dir.str() + "/list/";
        std::filesystem::create_directory(d);
        // The names sit on both sides of the 8.3 limit: "long_name" and "ninechars" have nine
        // characters, and "text" is an extension of four. Each file holds five bytes, the size the
        // fileinfo test expects.
        for (const char *name : {"a.txt", "B.TXT", "long_name.txt", "c.text", "plain", ".hidden", "ninechars"})
            host_test::write_file(d + name, "12345");
        std::filesystem::create_directory(d + "sub");
        std::filesystem::create_directory(d + "sub.d");
        std::filesystem::create_directory(d + ".hdir");
    }
    std::string list() const { return dir.str() + "/list/"; }
    // The names of an N x 2 character matrix of files, "base|ext" a row.
    std::vector<std::string> rows_of(const matdesc *m) {
        std::vector<std::string> out;
        // Files gives the number 0 when nothing matches, and a failed script may leave no value. A
        // null or a value of another type comes back as no rows, so the comparison fails instead
        // of the test reading through a bad pointer.
        if (m == nullptr || md_type(m->flags) != TYPE_MATRIX)
            return out;
        for (int64_t r = 0; r < m->rows; ++r) {
            // A name may fill all eight bytes of its element with no terminator; the ninth byte,
            // left zero, ends it. Row r has its base in element 2r and its extension in 2r + 1.
            char base[9] = {}, ext[9] = {};
            std::memcpy(base, &m->data[2 * r], 8);
            std::memcpy(ext, &m->data[2 * r + 1], 8);
            out.push_back(std::string(base) + "|" + ext);
        }
        return out;
    }
    // Reads both result types of filesa and fileinfo: a string is one name, and a string array
    // gives its names in order. The argument must not be null.
    std::vector<std::string> names_of(const matdesc *m) {
        std::vector<std::string> out;
        if (md_type(m->flags) == TYPE_STRING) {
            out.push_back(reinterpret_cast<const char *>(m->data));
        } else if (md_type(m->flags) == TYPE_STRING_ARRAY) {
            const auto *e = reinterpret_cast<const sa_entry *>(m->data);
            // The characters follow the records, 16 bytes for each element, and offsets count from
            // there: for 12 names the pool starts at byte 192.
            const char *pool = reinterpret_cast<const char *>(m->data) + 16 * m->rows * m->cols;
            for (int64_t i = 0; i < m->rows * m->cols; ++i)
                out.push_back(pool + e[i].offset);
        }
        return out;
    }
};

TEST_F(Listing, FilesKeepsTheEightThreeNamesItsMaskAsksFor) {
    SymScript s;
    // Mask 0 asks for regular files and 16 adds directories. "*.TxT" must find both a.txt and
    // B.TXT, so case does not matter in the match, and "p*.*" must find "plain", so a name without
    // a point passes a pattern that has one.
    s.set("all", OPC_intr_files, {str(list() + "*"), num(0)})
        .set("dirs", OPC_intr_files, {str(list() + "*"), num(16)})
        .set("txt", OPC_intr_files, {str(list() + "*.TxT"), num(0)})
        .set("dos", OPC_intr_files, {str(list() + "p*.*"), num(0)})
        .set("none", OPC_intr_files, {str(list() + "*.none"), num(0)});
    ASSERT_EQ(run(s), 0) << errors();
    // Regular files always; directories and dotted names only with their
    // bits in the mask; "long_name.txt", "ninechars" and "c.text" are no
    // 8.3 names.
    EXPECT_EQ(rows_of(value("all")), (std::vector<std::string>{".hidden|", "B|.TXT", "a|.txt", "plain|"}));
    // The second column keeps the point, so ".." splits into "." and "." and sub.d into "sub" and
    // ".d". The order is that of the bytes, capitals before small letters. The directory .hdir
    // appears although only 16 is asked for: one shared bit is enough.
    EXPECT_EQ(rows_of(value("dirs")), (std::vector<std::string>{".|", ".|.", ".hdir|", ".hidden|", "B|.TXT", "a|.txt",
                                                                "plain|", "sub|", "sub|.d"}));
    EXPECT_EQ(rows_of(value("txt")), (std::vector<std::string>{"B|.TXT", "a|.txt"}));
    EXPECT_EQ(rows_of(value("dos")), (std::vector<std::string>{"plain|"}));
    // No match gives the scalar 0, not an empty matrix.
    EXPECT_EQ(global("none"), "0");
    // A directory whose name begins with a point has the hidden bit too.
    SymScript hidden;
    // Mask 2 lets .hdir in by its hidden bit alone, without 16. With mask 0 the directory goes and
    // the regular file .hidden stays.
    hidden.set("h", OPC_intr_files, {str(list() + ".h*"), num(2)})
        .set("plain", OPC_intr_files, {str(list() + ".h*"), num(0)});
    ASSERT_EQ(run(hidden), 0) << errors();
    EXPECT_EQ(rows_of(value("h")), (std::vector<std::string>{".hdir|", ".hidden|"}));
    EXPECT_EQ(rows_of(value("plain")), (std::vector<std::string>{".hidden|"}));
}

TEST_F(Listing, FilesaListsEveryMatch) {
    SymScript s;
    // Filesa has neither mask nor 8.3 filter, so "*" brings directories, "." and ".." and the long
    // names. One match or none gives a string, several a string array. The pattern "." matches
    // only itself, and the last pattern shows backslashes taken as separators.
    s.set("all", OPC_intr_filesa, {str(list() + "*")}, TYPE_STRING_ARRAY)
        .set("one", OPC_intr_filesa, {str(list() + "plain")}, TYPE_STRING)
        .set("none", OPC_intr_filesa, {str(list() + "zz*")}, TYPE_STRING)
        .set("dot", OPC_intr_filesa, {str(list() + ".")}, TYPE_STRING)
        .set("back", OPC_intr_filesa, {str(dir.str() + "\\list\\a.*")}, TYPE_STRING);
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(names_of(value("all")),
              (std::vector<std::string>{".", "..", ".hdir", ".hidden", "B.TXT", "a.txt", "c.text", "long_name.txt", "ninechars",
                                        "plain", "sub", "sub.d"}));
    EXPECT_EQ(value("all")->cols, 1);
    EXPECT_EQ(names_of(value("one")), (std::vector<std::string>{"plain"}));
    EXPECT_EQ(names_of(value("none")), (std::vector<std::string>{""}));
    // The empty string still takes one word, as its terminator needs a place.
    EXPECT_EQ(value("none")->words, 1u);
    EXPECT_EQ(names_of(value("dot")), (std::vector<std::string>{"."}));
    EXPECT_EQ(names_of(value("back")), (std::vector<std::string>{"a.txt"}));
}

TEST_F(Listing, FilesaRefusesBadPatterns) {
    struct Case {
        std::function<void(SymScript &)> script;
        const char *error;
    };
    // Each script puts an unfit value where the pattern belongs: an empty matrix, a complex
    // number, a string array. Each has an error number of its own, so the checks must tell them
    // apart.
    const std::vector<Case> cases = {
        {[](SymScript &s) { s.global("e", Value::empty_matrix()).set("r", OPC_intr_filesa, {var("e")}); }, "436"},
        {[](SymScript &s) {
             s.global("c", Value::complex_matrix(1, 1, {1}, {1})).set("r", OPC_intr_filesa, {var("c")});
         },
         "44"},
        {[](SymScript &s) {
             s.global("sa", Value::string_array(1, 1, {"x"})).set("r", OPC_intr_filesa, {var("sa")});
         },
         "165"},
    };
    for (const Case &c : cases) {
        SymScript s;
        c.script(s);
        EXPECT_EQ(run(s), 1);
        EXPECT_TRUE(reported(c.error)) << c.error << ": " << errors();
    }
}

TEST_F(Listing, FileinfoGivesNamesAndTheStatusMatrix) {
    chmod((list() + "plain").c_str(), 0444);
    // { names, st } = fileinfo(pattern)
    SymScript s;
    // Writes the multiple assignment by hand: the two targets first, names before status, then the
    // pattern and the call, and last the assignment with the 2 that matches the two targets.
    const auto fileinfo = [&s](const std::string &names, const std::string &status, const std::string &pattern) {
        const int64_t n = s.item(names), t = s.item(status);
        s.c.file(1, ++s.line);
        s.c.target_global(n, TYPE_STRING);
        s.c.target_global(t);
        s.c.push_string(pattern);
        s.c.op(OPC_intr_fileinfo);
        s.c.op(OPC_op_multi_assign);
        s.c.word(2);
    };
    fileinfo("names", "st", list() + "p*");
    fileinfo("nonames", "none", list() + "zz*");
    const int r = run(s);
    struct stat info;
    // The expected values are taken after the script but before the mode is put back, because
    // chmod changes both the mode and the change time. The mode is restored before the script's
    // result is asserted, so a failed script does not leave the file read-only.
    ASSERT_EQ(stat((list() + "plain").c_str(), &info), 0);
    chmod((list() + "plain").c_str(), 0644);
    ASSERT_EQ(r, 0) << errors();
    EXPECT_EQ(names_of(value("names")), (std::vector<std::string>{"plain"}));
    EXPECT_EQ(names_of(value("nonames")), (std::vector<std::string>{""}));
    const matdesc *st = value("st");
    ASSERT_EQ(md_type(st->flags), TYPE_MATRIX);
    ASSERT_EQ(st->rows, 1);
    ASSERT_EQ(st->cols, 13);
    // Columns 2, 5, 6, 7, 12 and 13 are expected to be zero, and column 8 is the size, the five
    // bytes SetUp wrote.
    const double want[13] = {double(info.st_dev), 0, double(info.st_mode), double(info.st_nlink), 0, 0, 0, 5,
                             double(info.st_atime), double(info.st_mtime), double(info.st_ctime), 0, 0};
    for (int c = 0; c < 13; ++c)
        EXPECT_EQ(st->data[c], want[c]) << "column " << c + 1;
    // With no match the status is the scalar 0 and the names are an empty string; neither is an
    // error.
    EXPECT_EQ(global("none"), "0");
}

}  // namespace

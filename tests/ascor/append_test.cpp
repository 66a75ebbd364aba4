// Appending to an existing data set: rows added and counted, files that are
// no data set of this host refused, rows of another shape refused, a fatal
// error that leaves the old file as it was, and the modes of the data sets
// a run makes or replaces.
#include <sys/stat.h>

#include "tests/ascor/support.h"
#include "tests/support/other_user.h"

namespace ascor_test {
namespace {

class AppendTest : public AscorTest {
protected:
    // Rows i, i / 2 for i in [from, to).
    void write_rows(int from, int to, std::string *bytes) {
        std::string text;
        for (int i = from; i < to; ++i) {
            text += std::to_string(i) + " " + std::to_string(i / 2.0) + "\n";
            *bytes += e8(i) + e8(i / 2.0);
        }
        write("in.txt", text);
    }
};

const std::string make_ab = "INPUT in.txt; OUTPUT out; INVAR a b;";

TEST_F(AppendTest, TwentyFivePlusTen) {
    std::string rows;
    write_rows(0, 25, &rows);
    result r = run_command(make_ab);
    ASSERT_EQ(r.status, 0);
    write_rows(25, 35, &rows);
    r = run_command("APPEND; " + make_ab, {.small = true});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A"), num("B")}, 8, false, 35, rows)));
    EXPECT_TRUE(working_files().empty());
}

TEST_F(AppendTest, ToAFileThatIsNotThere) {
    std::string rows;
    write_rows(0, 3, &rows);
    const result r = run_command("APPEND; " + make_ab);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A"), num("B")}, 8, false, 3, rows)));
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.txt", "out.dat", "run.cmd"}));
    // A fatal error leaves the new file in place, without the rows.
    write("in.txt", "    1    -");
    const result bad = run_command("APPEND; INPUT in.txt; OUTPUT new; INVAR RECORD=5 (1,5) a;");
    EXPECT_EQ(bad.status, 255);
    EXPECT_TRUE(exists("new.dat"));
    EXPECT_EQ(read("new.dat").size(), 168u);
    EXPECT_TRUE(working_files().empty());
}

TEST_F(AppendTest, DataSetsGetThePermissionBitsAPlainCreateGivesThem) {
    // A new data set, written under a temporary name or appended to where
    // none was, has 0666 less the umask, as one that create makes; one that
    // a run replaces keeps its bits, as a plain create that empties a file
    // keeps them, and so does one appended to.
    for (const mode_t mask : test_files::kUmasks) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const test_files::Umask umask(mask);
        std::string rows;
        write_rows(0, 3, &rows);
        fs::remove(dir / "out.dat");
        fs::remove(dir / "new.dat");
        ASSERT_EQ(run_command(make_ab).status, 0);
        EXPECT_EQ(test_files::mode_of(dir / "out.dat"), 0666u & ~unsigned(mask));
        ASSERT_EQ(run_command("APPEND; INPUT in.txt; OUTPUT new; INVAR a b;").status, 0);
        EXPECT_EQ(test_files::mode_of(dir / "new.dat"), 0666u & ~unsigned(mask));
        for (const unsigned kept : {0600u, 0644u}) {
            ASSERT_EQ(::chmod((dir / "out.dat").c_str(), kept), 0);
            ASSERT_EQ(run_command(make_ab).status, 0);
            EXPECT_EQ(test_files::mode_of(dir / "out.dat"), kept);
            ASSERT_EQ(run_command("APPEND; " + make_ab).status, 0);
            EXPECT_EQ(test_files::mode_of(dir / "out.dat"), kept);
        }
        EXPECT_TRUE(working_files().empty());
    }
}

TEST_F(AppendTest, ADataSetOfAnotherUserGivesNoSetIdBitsAndNoMode) {
    // In a folder open to all (1777) another user plants the data set a run
    // replaces, with set-user-ID, set-group-ID and sticky bits among its
    // bits: the new one is this user's, with 0666 less the umask. One of
    // this user's own gives its permission bits and none of the others.
    if (!other_user::available()) GTEST_SKIP() << "planting another user's files needs root";
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    const std::string out = (dir / "out.dat").string();
    for (const mode_t mask : test_files::kUmasks) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const test_files::Umask umask(mask);
        std::string rows;
        write_rows(0, 3, &rows);
        for (const unsigned planted : {04777u, 02755u, 06755u}) {
            SCOPED_TRACE(testing::Message() << "planted with mode 0" << std::oct << planted);
            fs::remove(out);
            other_user::plant(out, planted);
            struct stat st {};
            ASSERT_EQ(::lstat(out.c_str(), &st), 0);
            ASSERT_EQ(st.st_uid, other_user::ID);
            ASSERT_EQ(run_command(make_ab).status, 0);
            ASSERT_EQ(::lstat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~unsigned(mask));
            EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A"), num("B")}, 8, false, 3, rows)));
        }
        for (const unsigned own : {04755u, 06700u, 01644u}) {
            ASSERT_EQ(::chmod(out.c_str(), own), 0);
            ASSERT_EQ(run_command(make_ab).status, 0);
            EXPECT_EQ(test_files::mode_of(out), own & 0777u) << "own file of mode 0" << std::oct << own;
        }
        EXPECT_TRUE(working_files().empty());
    }
}

TEST_F(AppendTest, ToSomethingThatCannotBeOpened) {
    std::string rows;
    write_rows(0, 3, &rows);
    fs::create_directory(dir / "out.dat");
    write("out.dat/keep", "x");
    const result r = run_command("APPEND; " + make_ab);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "ASCOR - Can't create temporary output file\n");
    EXPECT_EQ(read("out.dat/keep"), "x");
}

std::string word(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

struct refusal {
    const char *name;
    std::string file;
    std::string statements;  // the INVAR and settings of the appending run
    std::string out;
};

TEST_F(AppendTest, Refusals) {
    std::string rows;
    write_rows(0, 2, &rows);
    const std::string ab = expected_dataset({num("A"), num("B")}, 8, false, 2, rows);
    std::string reversed = ab;
    reversed.replace(20, 4, word(0xFFFFFFFF));
    reversed.replace(28, 4, "\xAB\xCD\xEF\x02");
    std::string v92 = word(0) + word(0xEECACACA) + word(3) + word(1) + word(1) + word(2) + word(2);
    v92.resize(128, '\0');
    std::string matrix_file = ab;
    matrix_file.replace(28, 4, word(0xABCDEF01));
    const refusal cases[] = {
        {"the other byte order", reversed, "INVAR a b;", "ascor -- byte order reversed, use dsxlate before appending\n"},
        {"a v92 data set", v92, "INVAR a b;", "ascor -- v92 file format, use dsxlate before appending\n"},
        {"a text file", "hello, world\n", "INVAR a b;", "ascor -- unrecognized output file type, cannot append\n"},
        {"an empty file", "", "INVAR a b;", "ascor -- unrecognized output file type, cannot append\n"},
        {"another kind of file", matrix_file, "INVAR a b;", "ascor -- unrecognized output file type, cannot append\n"},
        {"a row too many", ab + e8(1), "INVAR a b;", "ascor -- data set header does not match the file, cannot append\n"},
        {"a row short", ab.substr(0, ab.size() - 8), "INVAR a b;",
         "ascor -- data set header does not match the file, cannot append\n"},
        {"more columns", ab, "INVAR a b c;", "ascor -- existing data set has 2 columns, not 3, cannot append\n"},
        {"other names", ab, "INVAR a c;", "ascor -- column 2 of the existing data set is B, not C, cannot append\n"},
        {"other types", ab, "INVAR a $b;", "ascor -- column b of the existing data set is of another type, cannot append\n"},
        {"another element size", ab, "OUTTYP F; INVAR a b;",
         "ascor -- existing data set has 8-byte elements, not 4, cannot append\n"},
        {"complex", ab, "COMPLEX; INVAR a b;",
         "ascor -- existing data set is real, this run's data are complex, cannot append\n"},
        {"another selection", ab, "INVAR a b c; OUTVAR a c;",
         "ascor -- column 2 of the existing data set is B, not C, cannot append\n"},
    };
    write("in.txt", "1 2 3 4\n");
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        write("out.dat", c.file);
        const result r = run_command("APPEND; INPUT in.txt; OUTPUT out; " + c.statements);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(same_bytes(read("out.dat"), c.file));
        EXPECT_TRUE(working_files().empty());
    }
    // The same names in another case are the same columns.
    write("out.dat", ab);
    const result r = run_command("APPEND; PRESERVECASE; INPUT in.txt; OUTPUT out; INVAR a b;");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_header(read("out.dat")).rows, 4u);
}

TEST_F(AppendTest, FatalErrorLeavesTheOldFile) {
    std::string text;
    for (int i = 0; i < 5; ++i) text += "    " + std::to_string(i);
    write("in.txt", text);
    const std::string packed = "INPUT in.txt; OUTPUT out; INVAR RECORD=5 (1,5) a;";
    ASSERT_EQ(run_command(packed).status, 0);
    const std::string before = read("out.dat");
    // 40 records, the 35th bad: two blocks of 16 rows are out before it.
    text.clear();
    for (int i = 0; i < 40; ++i) text += i == 34 ? std::string("    -") : "    " + std::to_string(i % 10);
    write("in.txt", text);
    const result r = run_command("APPEND; " + packed, {.small = true});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Bad data - file " + full("in.txt") + ",  line 35,  file offset aa hex, 170 decimal:\n"
                     "   Hex:    20 20 20 20 2d \n   ASCII: \"    -\"\n");
    EXPECT_TRUE(same_bytes(read("out.dat"), before));
}

}  // namespace
}  // namespace ascor_test

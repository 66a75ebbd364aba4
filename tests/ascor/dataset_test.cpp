// The output data set: every byte of it against the independent writer, in
// the three element sizes, and the working file's end (rename, full disk).
#include <cmath>
#include <cstdio>

#include "tests/ascor/support.h"

namespace ascor_test {
namespace {

// Runs the converter on small inputs through run_command and compares the whole of out.dat with
// the bytes expected_dataset builds from the expected rows, so a difference in header, element or
// length shows up alike. A test writes its input first, runs, then reads the output back; runs
// within one test share a directory and mostly the name out.dat. The later tests cover how a run
// can end: output replaced, rename failed, disk full, row too large, no directory.
class DatasetTest : public AscorTest {};

// 1000 rows of 4 numbers printed so that they read back exactly
// (17 significant digits), row 0 with the values 2-byte elements round
// specially and row 1 with one missing value.
struct table {
    std::vector<std::vector<double>> rows;
    std::string csv;
};

// The seed is fixed, so the table is the same on every run. The unsigned product wraps at 2^64,
// which is defined. The top 53 bits over 2^53 give a fraction from 0 up to but not including 1,
// exact in a double, and the scaling spreads it over -30000 to 30000. Generated values thus fit a
// 2-byte element; 40000 and 1e10 in row 0 do not.
table thousand_rows() {
    table t;
    uint64_t seed = 12345;
    for (int i = 0; i < 1000; ++i) {
        std::vector<double> row;
        for (int j = 0; j < 4; ++j) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            row.push_back((double(seed >> 11) / 9007199254740992.0 - 0.5) * 60000.0);
        }
        t.rows.push_back(row);
    }
    t.rows[0] = {2.5, -2.5, 40000, 1.0e10};
    t.rows[1][2] = missing_value();
    // The text is made last, from the rows as changed above, so the CSV and the expected values
    // cannot differ.
    for (const auto &row : t.rows) {
        for (size_t j = 0; j < row.size(); ++j) {
            char text[40];
            if (std::isnan(row[j])) std::snprintf(text, sizeof text, ".");
            else std::snprintf(text, sizeof text, "%.17g", row[j]);
            t.csv += text;
            t.csv += j + 1 < row.size() ? "," : "\r\n";
        }
    }
    return t;
}

// The 2-byte element of a value: rounded half up, -32768 for missing and
// for what does not fit -32767..32767.
int16_t as_short(double x) {
    if (std::isnan(x)) return -32768;
    // floor(x + 0.5) sends halves upward on both sides of zero. The range is tested on the double,
    // before the cast, because converting a double that int16_t cannot hold is undefined. So
    // 32767.5 becomes 32768 and gives the marker, while -32767.5 becomes -32767 and stays.
    const double r = std::floor(x + 0.5);
    return r >= -32767 && r <= 32767 ? int16_t(r) : int16_t(-32768);
}

TEST_F(DatasetTest, ThousandRowsInEveryElementSize) {
    const table t = thousand_rows();
    write("data.csv", t.csv);
    const std::vector<column> columns = {num("A"), num("B"), num("C"), num("D")};
    const struct {
        const char *outtyp;
        uint32_t size;
    } types[] = {{"D", 8}, {"F", 4}, {"I", 2}};
    for (const auto &type : types) {
        std::string rows;
        for (const auto &row : t.rows)
            for (double x : row) {
                if (type.size == 8) rows += std::isnan(x) ? missing8() : e8(x);
                else if (type.size == 4) rows += std::isnan(x) ? missing4() : e4(float(x));
                else rows += e2(as_short(x));
            }
        const std::string expected = expected_dataset(columns, type.size, false, 1000, rows);
        for (const bool small : {false, true}) {
            SCOPED_TRACE(std::string(type.outtyp) + (small ? " small buffers" : ""));
            // Without this, a run that wrote nothing could pass on the file left by the run before
            // it.
            fs::remove(dir / "out.dat");
            const result r = run_command(std::string("INPUT data.csv; OUTPUT out; INVAR a b c d; OUTTYP ") + type.outtyp + ";",
                                         {.small = small});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            const std::string bytes = read("out.dat");
            // The same 264 bytes hold for all three element sizes: the header grows with the
            // columns, not with the size of their elements.
            EXPECT_EQ(read_header(bytes).header_size, 264u);
            EXPECT_TRUE(same_bytes(bytes, expected));
            EXPECT_TRUE(working_files().empty());
        }
    }
    // The rounding of the first row, spelt out.
    EXPECT_EQ(as_short(2.5), 3);
    // -2.5 + 0.5 is -2, already whole; rounding halves away from zero would give -3.
    EXPECT_EQ(as_short(-2.5), -2);
    EXPECT_EQ(as_short(40000), -32768);
    EXPECT_EQ(as_short(1.0e10), -32768);
}

// Values at and past both ends of the 2-byte range. A plain 16-bit wrap would turn -40000 into
// 25536, a believable number, where the marker is wanted. The expected elements are written out by
// hand here, without as_short.
TEST_F(DatasetTest, ShortElementsNeverWrap) {
    write("in.txt", "32767.4 32767.5 -32767.5 -32768 -40000 1e308 .\n");
    const result r = run_command("INPUT in.txt; OUTPUT out; OUTTYP 2; INVAR v[7];");
    EXPECT_EQ(r.status, 0);
    // In order: 32767.4 rounds down and fits, 32767.5 rounds up to 32768 and does not, -32767.5
    // rounds up to -32767 and fits. -32768 is the marker's own value, so it cannot be told from a
    // missing one.
    const std::string rows = e2(32767) + e2(-32768) + e2(-32767) + e2(-32768) + e2(-32768) + e2(-32768) + missing2();
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("V1"), num("V2"), num("V3"), num("V4"), num("V5"),
                                                               num("V6"), num("V7")},
                                                              2, false, 1, rows)));
}

TEST_F(DatasetTest, NamesBlockPadding) {
    // 8 columns fill the block to a multiple of 8; 9 leave 7 zero bytes.
    for (const int n : {8, 9}) {
        SCOPED_TRACE(n);
        std::string line, rows;
        std::vector<column> columns;
        for (int i = 1; i <= n; ++i) {
            line += std::to_string(i) + " ";
            rows += e8(i);
            columns.push_back(num("X" + std::to_string(i)));
        }
        write("in.txt", line + "\n");
        const result r = run_command("INPUT in.txt; OUTPUT out; INVAR x[" + std::to_string(n) + "];");
        EXPECT_EQ(r.status, 0);
        const std::string bytes = read("out.dat");
        // The ninth column adds 40 bytes: 8 because the padded block grows from 8 to 16, and 32
        // for the rest of what a column takes in the header.
        EXPECT_EQ(read_header(bytes).header_size, n == 8 ? 392u : 432u);
        EXPECT_TRUE(same_bytes(bytes, expected_dataset(columns, 8, false, 1, rows)));
    }
}

// Text needs an 8-byte element, so a character variable overrides a smaller OUTTYP unless NOCHECK
// is given. Numeric names are expected in upper case and character names in lower case.
TEST_F(DatasetTest, CharacterVariablesSettleTheElementSize) {
    write("in.txt", "1 abc\n2 de\n");
    const std::vector<column> columns = {num("A"), chr("s")};
    const std::string doubles = e8(1) + e8_text("abc") + e8(2) + e8_text("de");
    // Without OUTTYP: doubles, nothing said.
    result r = run_command("INPUT in.txt; OUTPUT out; INVAR a $s;");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset(columns, 8, false, 2, doubles)));
    // OUTTYP F with check on: doubles after all.
    r = run_command("INPUT in.txt; OUTPUT out; OUTTYP F; INVAR a $s;");
    EXPECT_EQ(r.out, "ASCOR - Character data in output file\n       Setting output file to double precision\n");
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset(columns, 8, false, 2, doubles)));
    // With check off the floats stay and the characters are lost.
    r = run_command("INPUT in.txt; OUTPUT out; OUTTYP F; NOCHECK; INVAR a $s;");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ASCOR - OUTput TYPe D required for character data\n       Character data in output file will be lost\n");
    // Just the header is checked: the rows are still counted, but the test does not pin what
    // stands in place of the lost text.
    const header_view h = read_header(read("out.dat"));
    EXPECT_EQ(h.element_size, 4u);
    EXPECT_EQ(h.rows, 2u);
}

TEST_F(DatasetTest, ReplacesAnExistingOutput) {
    write("in.txt", "1\n2\n");
    write("out.dat", "old");
    const result r = run_command("INPUT in.txt; OUTPUT out; INVAR a;");
    EXPECT_EQ(r.status, 0);
    // The comparison covers the whole file, so no byte of the old content may remain.
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A")}, 8, false, 2, e8(1) + e8(2))));
}

TEST_F(DatasetTest, FailedRenameKeepsTheWorkingFile) {
    write("in.txt", "1\n2\n");
    // A directory under the output's name makes the final rename fail after the conversion itself
    // has succeeded.
    fs::create_directory(dir / "out.dat");
    write("out.dat/keep", "x");
    const result r = run_command("INPUT in.txt; OUTPUT out; INVAR a;");
    EXPECT_EQ(r.status, 255);
    const std::vector<std::string> left = working_files();
    // ASSERT rather than EXPECT, because left[0] is read below and must exist.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(r.out, "ASCOR - Can't rename working file " + full(left[0]) + " to " + full("out.dat") + ": Is a directory\n");
    // The kept working file is a finished data set, header included, and needs no more than a new
    // name.
    EXPECT_TRUE(same_bytes(read(left[0]), expected_dataset({num("A")}, 8, false, 2, e8(1) + e8(2))));
    EXPECT_TRUE(exists("out.dat/keep"));
}

TEST_F(DatasetTest, FullDiskKeepsTheRowsWritten) {
    // 16 rows to a 128-byte block: three blocks fit under the limit, the
    // fourth fails part way and is taken back.
    std::string text, rows;
    for (int i = 0; i < 100; ++i) text += std::to_string(i) + "\n";
    for (int i = 0; i < 48; ++i) rows += e8(i);
    write("in.txt", text);
    const uint64_t header = 136;
    // The 50 bytes beyond three blocks let the fourth write begin but not finish, so the test
    // reaches the step that takes a partial block back. A full disk still ends with status 0 and
    // the file under its final name, its row count matching the 48 rows kept.
    const result r = run_command("INPUT in.txt; OUTPUT out; INVAR a;", {.small = true, .file_size_limit = header + 3 * 128 + 50});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ASCOR - Disk full - conversion incomplete\n");
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A")}, 8, false, 48, rows)));
}

TEST_F(DatasetTest, RowLargerThanTheBlock) {
    // 20000 doubles make a row of 160000 bytes: nothing is converted.
    write("in.txt", "1 2\n");
    // The first form reads delimited input, the second packed records; both must stop at the same
    // check.
    for (const char *invar : {"INVAR x[20000];", "INVAR RECORD=20000 (1,1) x[20000];"}) {
        SCOPED_TRACE(invar);
        const result r = run_command(std::string("INPUT in.txt; OUTPUT out; ") + invar);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "ASCOR - Out of memory 2\n");
        // A valid header is still written, with all 20000 columns and no rows.
        const header_view h = read_header(read("out.dat"));
        EXPECT_EQ(h.rows, 0u);
        EXPECT_EQ(h.columns, 20000u);
    }
}

TEST_F(DatasetTest, NoPlaceForTheWorkingFile) {
    write("in.txt", "1\n");
    const result r = run_command("INPUT in.txt; OUTPUT nowhere/out; INVAR a;");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "ASCOR - Can't create temporary output file\n");
    // run.cmd is not written by the test, so it comes from run_command. Nothing else may be left
    // behind.
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.txt", "run.cmd"}));
}

}  // namespace
}  // namespace ascor_test

// Packed conversion: fixed records, fields with implied decimals, the
// line-end check, extra bytes, character fields and bad data.
#include "tests/ascor/support.h"

namespace ascor_test {
namespace {

// Checks conversion by column position: INVAR gives the record length and the place of each field,
// and the expected rows are compared with out.dat byte for byte. The tests build records of exact
// width, run the converter, some with both buffer sizes, and go on to line ends between records,
// leftover bytes and refused options. Unlike delimited input, bad data here ends the run without
// an output file.
class PackedTest : public AscorTest {
protected:
    std::string with_input(const std::string &text) const {
        std::string s = text;
        // Resuming at at + 1 moves the search past the start of the text just put in.
        for (size_t at = s.find("<IN>"); at != std::string::npos; at = s.find("<IN>", at + 1)) s.replace(at, 4, full("in.txt"));
        return s;
    }
};

// Columns count from 1, as in INVAR. The record keeps its length as long as the text fits; text
// running past the end would lengthen it, and column 0 makes replace throw.
std::string place(std::string record, size_t column, const std::string &text) {
    record.replace(column - 1, text.size(), text);
    return record;
}

TEST_F(PackedTest, RecordsWithCrLf) {
    // The example field list: sex in column 1, VOL1 to VOL4 of width 8
    // with 2 implied decimals in columns 2 to 33, TOTAL in columns 60 to 69.
    std::string r1(80, ' '), r2(80, ' ');
    // VOL1 is "  123456", which two implied decimals make 1234.56; VOL2 is "      12", so 0.12;
    // VOL3 is blank and missing; VOL4 is "-0000150", so -1.5.
    r1 = place(r1, 1, "M  123456      12        -0000150");
    r1 = place(r1, 60, "     12345");
    // The implied point goes before the last two characters whatever they are: "    12x " is read
    // as "    12.x " and gives 12.
    r2 = place(r2, 1, "F00000001    12x      250       .");
    r2 = place(r2, 60, "        -7");
    write("in.txt", r1 + "\r\n" + r2 + "\r\n");
    // '*' starts a field right after the one before it, so the four VOL fields follow sex without
    // a gap. The fields after '#' are numeric.
    const std::string invar = "INVAR RECORD = 80 $(1,1) sex #(*,8.2) vol[4] (60,10) total;";
    const std::vector<column> columns = {chr("sex"), num("VOL1"), num("VOL2"), num("VOL3"), num("VOL4"), num("TOTAL")};
    const std::string rows = e8_text("M") + e8(1234.56) + e8(0.12) + missing8() + e8(-1.5) + e8(12345) +
                             e8_text("F") + e8(0.01) + e8(12) + e8(2.5) + missing8() + e8(-7);
    for (const bool small : {false, true}) {
        SCOPED_TRACE(small);
        const result r = run_command("INPUT in.txt; OUTPUT out; " + invar, {.small = small});
        EXPECT_EQ(r.status, 0);
        // The bytes where a second 80-byte record would start are CR LF, so the length becomes 82
        // and both records line up again.
        EXPECT_EQ(r.out, "Records beginning with CR/LF... Setting record length to 82\n");
        EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset(columns, 8, false, 2, rows)));
    }
    // With check off the records stay 80 bytes and shift by the line ends.
    const result shifted = run_command("NOCHECK; INPUT in.txt; OUTPUT out; INVAR RECORD=80 $(1,8) a;");
    EXPECT_EQ(shifted.status, 0);
    // The file has 164 bytes: two records of 80 and 4 left over, the last two blanks of the second
    // line and its CR LF.
    EXPECT_EQ(shifted.out, with_input("ASCOR WARNING: some records begin with CR/LF\n"
                                      "4 extra bytes at end of file <IN>:\n   Hex:    20 20 0d 0a \n   ASCII: \"  \x04\x04\"\n"));
    // Sixteen bytes for two 8-byte elements. The second record starts at offset 80, on the CR LF,
    // so its field holds those two bytes and then F00000.
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({chr("a")}, 8, false, 2, "M  12345\r\nF00000")));
}

TEST_F(PackedTest, ImpliedDecimalsAndElementSizes) {
    // Two records of 30 bytes without line ends; each field is padded to its INVAR width of 7, 7,
    // 5, 1 and 10.
    write("in.txt", std::string("  12345") + "     12" + "    1" + " " + "      -2.7" +  //
                        "-1234.5" + "1e3    " + "  250" + "9" + "     40000");
    const std::string invar = "INVAR RECORD=30 (1,7.2) a (8,7.2) b (15,5.2) c (20,1) d (21,10) e;";
    const std::vector<column> columns = {num("A"), num("B"), num("C"), num("D"), num("E")};
    // '    1' with 2 decimals reads '   . 1': a '.' before a blank is missing.
    const double M = missing_value();
    // The implied point is put in even where the field has its own: "-1234.5" becomes "-1234..5"
    // and gives -1234. In "1e3    " it falls among the blanks, so 1000 stands.
    const double values[2][5] = {{123.45, 0.12, M, M, -2.7}, {-1234, 1000, 2.5, 9, 40000}};
    std::string doubles, floats;
    for (const auto &row : values)
        for (const double x : row) {
            // x == x is false only for NaN, the missing value.
            doubles += x == x ? e8(x) : missing8();
            floats += x == x ? e4(float(x)) : missing4();
        }
    // Truncated toward zero; 40000 does not fit and is the marker.
    const std::string shorts = e2(123) + e2(0) + missing2() + missing2() + e2(-2) +  //
                               e2(-1234) + e2(1000) + e2(2) + e2(9) + e2(-32768);
    // The 2-byte rows differ from delimited input, which rounds halves up: here 2.5 gives 2, and
    // -2.7 gives -2.
    const struct {
        const char *outtyp;
        uint32_t size;
        std::string rows;
    } types[] = {{"D", 8, doubles}, {"F", 4, floats}, {"I", 2, shorts}};
    for (const auto &t : types) {
        SCOPED_TRACE(t.outtyp);
        const result r = run_command(std::string("INPUT in.txt; OUTPUT out; OUTTYP ") + t.outtyp + "; " + invar);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset(columns, t.size, false, 2, t.rows)));
    }
}

TEST_F(PackedTest, BadDataEndsTheRun) {
    write("in.txt", "    1    2    3    -");
    const result r = run_command("INPUT in.txt; OUTPUT out; INVAR RECORD=10 (1,5) a (6,5) b;");
    EXPECT_EQ(r.status, 255);
    // Field b of the second record starts at 10 + 5 = 15, hex f, and the dump shows that field
    // alone. This message has one blank before the decimal offset where the delimited one has two.
    EXPECT_EQ(r.out, with_input("Bad data - file <IN>,  line 2,  file offset f hex, 15 decimal:\n"
                                "   Hex:    20 20 20 20 2d \n   ASCII: \"    -\"\n"));
    // The good first record is not kept: neither out.dat nor a working file remains.
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.txt", "run.cmd"}));
}

TEST_F(PackedTest, ExtraBytesAtTheEnd) {
    std::string text, rows;
    for (int i = 1; i <= 10; ++i) {
        const std::string n = std::to_string(i);
        // Right-aligns the number in 5 columns and fills up to 50. The subtraction is unsigned, so
        // it relies on numbers of at most 5 digits.
        text += std::string(5 - n.size(), ' ') + n + std::string(45, ' ');
        rows += e8(i);
    }
    write("in.txt", text + "ABCDEFG");
    for (const bool small : {false, true}) {
        SCOPED_TRACE(small);
        const result r = run_command("INPUT in.txt; OUTPUT out; INVAR RECORD=50 (1,5) n;", {.small = small});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, with_input("7 extra bytes at end of file <IN>:\n   Hex:    41 42 43 44 45 46 47 \n"
                                    "   ASCII: \"ABCDEFG\"\n"));
        EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("N")}, 8, false, 10, rows)));
    }
    // A line end after the last record is no extra data.
    write("in.txt", text.substr(0, 100) + "\r\n");
    const result r = run_command("NOCHECK; INPUT in.txt; OUTPUT out; INVAR RECORD=50 (1,5) n;");
    // The two bytes at offset 100 bring a warning but no report of extra bytes, and no third row.
    EXPECT_EQ(r.out, "ASCOR WARNING: some records begin with newlines\n");
    EXPECT_EQ(read_header(read("out.dat")).rows, 2u);
}

TEST_F(PackedTest, CharacterFields) {
    write("in.txt", "ab abcdefghijabc12x ");
    // The 20 bytes split into "ab ", "abcdefghij", "abc", "12x" and an unused blank; t is a
    // character field too, as '$' holds until '#'.
    const result r = run_command("INPUT in.txt; OUTPUT out; INVAR RECORD=20 $(1,3) s (4,10) t #(14,3) u (17,3) v;");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ASCOR - Found character data in numeric field\n"
                     "ASCOR - Character data longer than 8 bytes were truncated\n");
    // A character field keeps its trailing blank and is then filled with NULs to 8 bytes, so the
    // literal needs an explicit length.
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({chr("s"), chr("t"), num("U"), num("V")}, 8, false, 1,
                                                              std::string("ab \0\0\0\0\0", 8) + "abcdefgh" +
                                                                  e8_text("abc") + e8(12))));
}

TEST_F(PackedTest, OutvarIgnoredComplexRefused) {
    write("in.txt", "    1    2");
    const result ignored = run_command("INPUT in.txt; OUTPUT out; INVAR RECORD=5 (1,5) a; OUTVAR a;");
    EXPECT_EQ(ignored.status, 0);
    // The statement is echoed and the run goes on with all fields.
    EXPECT_EQ(ignored.out, "IGNORING: OUTVAR a\n");
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A")}, 8, false, 2, e8(1) + e8(2))));
    // Uses another output name, because out.dat exists from the run above and the last check needs
    // a name not yet taken.
    const result complex = run_command("COMPLEX; INPUT in.txt; OUTPUT out2; INVAR RECORD=5 (1,5) a;");
    EXPECT_EQ(complex.status, 255);
    EXPECT_EQ(complex.out, "ASCOR - Can't read packed ASCII (COMPLEX specified)\n");
    EXPECT_FALSE(exists("out2.dat"));
}

TEST_F(PackedTest, ManyRecordsThroughTinyBuffers) {
    // 9-byte records: 7 to a 64-byte buffer, 8 rows to a 128-byte block.
    std::string text, rows;
    for (int i = 0; i < 100; ++i) {
        char record[16];
        // Widths 4 and 5 make the 9 bytes: i = 99 gives "  99  9.9". One decimal is enough for b
        // to read back as the same double as i / 10.0.
        std::snprintf(record, sizeof record, "%4d%5.1f", i, i / 10.0);
        text += record;
        rows += e8(i) + e8(i / 10.0);
    }
    write("in.txt", text);
    // Seven records to a read and eight rows to a block do not line up, so blocks are filled
    // across reads. The last read holds 2 records and the last block 4 rows, which also covers
    // both partial ends.
    for (const bool small : {false, true}) {
        SCOPED_TRACE(small);
        const result r = run_command("INPUT in.txt; OUTPUT out; INVAR RECORD=9 (1,4) a (5,5) b;", {.small = small});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A"), num("B")}, 8, false, 100, rows)));
    }
}

}  // namespace
}  // namespace ascor_test

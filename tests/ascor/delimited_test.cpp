// Delimited conversion: the four rules on small inputs, each through the
// three ways a row is put out and with the normal and the tiny buffers;
// character data, COMPLEX, the missing-value symbol and data errors.
#include <cctype>
#include <cmath>

#include "tests/ascor/support.h"

namespace ascor_test {
namespace {

// Checks how delimited text becomes rows, mostly through a table of rule cases that RuleTest runs
// along three output paths and with two buffer sizes. A case gives input, expected rows and
// expected messages; element() and expected_dataset() turn the rows into the bytes out.dat must
// hold. The separate tests after the table take what it leaves out: pairs of numbers under
// COMPLEX, MSYM, text in columns, values longer than the buffer, an error far into the input and
// empty input.
class DelimitedTest : public AscorTest {
protected:
    // The expected text with "<IN>" standing for the input's full name.
    std::string with_input(std::string text) const {
        // The text is a copy, so it is edited in place. The search resumes one character past the
        // last match and so moves forward after each replacement.
        for (size_t at = text.find("<IN>"); at != std::string::npos; at = text.find("<IN>", at + 1))
            text.replace(at, 4, full("in.txt"));
        return text;
    }
};

// NaN is unequal even to itself, so expected rows are not compared as doubles: element() turns NaN
// into the missing-value bytes first.
const double M = std::nan("");  // a missing value in the expectations

// Any size other than 4 gives a double. Floats are narrowed from the double value.
std::string element(double x, uint32_t size) {
    if (size == 4) return std::isnan(x) ? missing4() : e4(float(x));
    return std::isnan(x) ? missing8() : e8(x);
}

struct rule_case {
    const char *name;
    // When not empty it ends in a blank, because the variable names are appended directly after
    // it.
    std::string options;  // INVAR text before the names
    int variables;
    std::string input;
    // In INVAR order, whichever output path is tested; holds just the rows that must reach the
    // file, so a case that stops on an error lists those completed before it.
    std::vector<std::vector<double>> rows;
    std::string out;  // "<IN>" is the input's full name
    // Standard error is empty unless a case says otherwise, so the initialisers may leave it out.
    std::string err = "";
};

// Must be defined before rule_cases: objects in one source file are initialised in order of
// definition, and the table copies this string.
const std::string partial_warning = "WARNING:  Partial record(s) found, completed with missing values.\n";

const rule_case rule_cases[] = {
    {"soft: a last row cut short", "", 3, "1 2 3\n4 5", {{1, 2, 3}},
     "End of file <IN>\nLast row incomplete - line 2,  file offset 9 hex,  9 decimal\n"},
    {"soft: no empty fields, '.' missing, '.5'", "", 2, "1,,2\n., .5\n", {{1, 2}, {M, 0.5}}, ""},
    {"soft: signs and exponents", "", 3, "+1.5e3 -2E-2 7.\r\n", {{1500, -0.02, 7}}, ""},
    {"soft: bad data", "", 2, "1 2\n3 *\n", {{1, 2}},
     "Bad data - file <IN>,  line 2,  file offset 6 hex,  6 decimal:\n   Hex:    2a 0a \n   ASCII: \"*\x04\"\n"},
    {"soft: a NUL byte is bad data", "", 2, std::string("1 2\n3 \0 4\n", 10), {{1, 2}},
     "Bad data - file <IN>,  line 2,  file offset 6 hex,  6 decimal:\n   Hex:    00 20 34 0a \n   ASCII: \"\x04 4\x04\"\n"},
    {"hard: an empty field with N", "DELIMIT(,N) ", 3, "1,,3,", {{1, M, 3}}, ""},
    {"hard: a last delimiter without N", "DELIMIT ", 3, "1,,3,", {},
     "Unexpected delimiter - file <IN>,  line 1,  file offset 4 hex,  4 decimal:\n   Hex:    2c \n   ASCII: \",\"\n"},
    {"hard: a line end never ends a row", "DELIMIT ", 3, "1,2,3,\n4,5,6", {{1, 2, 3}, {4, 5, 6}}, ""},
    {"hard: a missing delimiter", "DELIMIT ", 3, "1,2,3\n4,5,6", {},
     "Missing delimiter - file <IN>,  line 2,  file offset 6 hex,  6 decimal:\n   Hex:    34 2c 35 2c 36 \n"
     "   ASCII: \"4,5,6\"\n"},
    {"hard: another delimiter, blanks around", "DELIMIT(|) ", 2, " 1 | 2 |\n 3|4", {{1, 2}, {3, 4}}, ""},
    {"hard: the data end before the last value", "DELIMIT ", 3, "1,2,", {{1, 2, M}}, ""},
    {"hard: a last row cut short with N", "DELIMIT(,N) ", 3, "1,2,3,4,5", {{1, 2, 3}},
     "End of file <IN>\nLast row incomplete - line 1,  file offset 9 hex,  9 decimal\n"},
    {"hard: a NUL byte is bad data", "DELIMIT ", 2, std::string("1,2,\n3\0,4,", 10), {{1, 2}},
     "Bad data - file <IN>,  line 2,  file offset 6 hex,  6 decimal:\n   Hex:    00 2c 34 2c \n   ASCII: \"\x04,4,\"\n"},
    {"line: an empty line with N", "DELIMIT(\\N,N) ", 3, "1\n\n3\n", {{1, M, 3}}, ""},
    {"line: a last line end without N", "DELIMIT(\\N) ", 3, "1\n\n3\n", {},
     "Unexpected delimiter - file <IN>,  line 3,  file offset 4 hex,  4 decimal:\n   Hex:    0a \n   ASCII: \"\x04\"\n"},
    {"line: no last line end without N", "DELIMIT(\\n) ", 3, "1\r\n\r\n3", {{1, M, 3}}, ""},
    {"line: two values on a line", "DELIMIT(\\N) ", 2, "1 2\n", {},
     "Missing delimiter - file <IN>,  line 1,  file offset 2 hex,  2 decimal:\n   Hex:    32 0a \n   ASCII: \"2\x04\"\n"},
    {"record: a short line", "DELIMIT(\\R) ", 3, "1,2\n4,5,6\n", {{1, 2, M}, {4, 5, 6}}, "", partial_warning},
    {"record: a field too many", "DELIMIT(\\R) ", 3, "1,2,3\n1,2,3,4\n", {{1, 2, 3}},
     "Unexpected delimiter - file <IN>,  line 2,  file offset b hex,  11 decimal:\n   Hex:    2c 34 0a \n"
     "   ASCII: \",4\x04\"\n"},
    {"record: an empty line", "DELIMIT(\\r) ", 2, "1,2\n\n3,4\r\n", {{1, 2}, {M, M}, {3, 4}}, "", partial_warning},
    {"record: empty fields", "DELIMIT(\\R) ", 3, ",2,\n", {{M, 2, M}}, ""},
};

// Each case three ways: all variables as doubles (parsed into the block),
// all as floats (a row, then encoded), and an OUTVAR selection in reverse
// order; each with the normal and the tiny buffers.
void PrintTo(const rule_case &c, std::ostream *out) { *out << c.name; }

// Takes with_input from DelimitedTest and the current table entry from GetParam.
class RuleTest : public DelimitedTest, public ::testing::WithParamInterface<rule_case> {};

// Messages, status and rows must not depend on how rows are put out or where a buffer ends, so one
// expectation serves all six runs of a case. Bad data still gives status 0 here, with the rows
// before it kept.
TEST_P(RuleTest, ThroughEveryOutputPath) {
    const rule_case &c = GetParam();
    write("in.txt", c.input);
    std::vector<column> columns, reversed;
    std::string reverse_names;
    for (int v = 1; v <= c.variables; ++v) {
        columns.push_back(num("V" + std::to_string(v)));
        // Inserting at the front reverses the columns, and the names are prepended to match: three
        // variables give " v3 v2 v1".
        reversed.insert(reversed.begin(), num("V" + std::to_string(v)));
        reverse_names = " v" + std::to_string(v) + reverse_names;
    }
    const std::string invar = "INPUT in.txt; OUTPUT out; INVAR " + c.options + "v[" + std::to_string(c.variables) + "];";
    // The size must agree with the OUTTYP text, since the expected bytes are built from it. The
    // selection path has no OUTTYP and so gets doubles.
    const struct {
        const char *name;
        std::string extra;
        uint32_t size;
        bool reverse;
    } paths[] = {{"doubles", " OUTTYP D;", 8, false}, {"floats", " OUTTYP F;", 4, false},
                 {"selection", " OUTVAR" + reverse_names + ";", 8, true}};
    for (const auto &path : paths) {
        std::string rows;
        // With reverse set, output position v takes input value variables - 1 - v: of three,
        // position 0 is V3.
        for (const auto &row : c.rows)
            for (int v = 0; v < c.variables; ++v) rows += element(row[size_t(path.reverse ? c.variables - 1 - v : v)], path.size);
        const std::string expected =
            expected_dataset(path.reverse ? reversed : columns, path.size, false, uint32_t(c.rows.size()), rows);
        for (const bool small : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + ", " + path.name + (small ? ", tiny buffers" : ""));
            const result r = run_command(invar + path.extra, {.small = small});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, with_input(c.out));
            EXPECT_EQ(r.err, c.err);
            EXPECT_TRUE(same_bytes(read("out.dat"), expected));
        }
    }
}

// GoogleTest wants parameter names made of letters, digits and underscores, and no two alike.
// Other characters become '_', and the index keeps names apart that would then be equal: "soft:
// bad data" becomes "soft__bad_data_3".
INSTANTIATE_TEST_SUITE_P(Rules, RuleTest, ::testing::ValuesIn(rule_cases),
                         [](const ::testing::TestParamInfo<rule_case> &info) {
                             std::string id;
                             // The cast matters because isalnum is undefined for a negative char.
                             for (const char *p = info.param.name; *p != '\0'; ++p)
                                 id += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return id + "_" + std::to_string(info.index);
                         });

// Under COMPLEX a variable takes two consecutive numbers, so a and b use up a line of four.
TEST_F(DelimitedTest, Complex) {
    write("in.txt", "1 2 3 4\n5 6 7 8\n");
    const std::string all = e8(1) + e8(2) + e8(3) + e8(4) + e8(5) + e8(6) + e8(7) + e8(8);
    const result r = run_command("COMPLEX; INPUT in.txt; OUTPUT out; INVAR a b;");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A"), num("B")}, 8, true, 2, all)));
    // OUTVAR moves whole pairs: 1 2 3 4 comes out as 3 4 1 2, with the order inside a pair
    // unchanged.
    const result selected = run_command("COMPLEX; INPUT in.txt; OUTPUT out; INVAR a b; OUTVAR b a;");
    EXPECT_EQ(selected.status, 0);
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("B"), num("A")}, 8, true, 2,
                                                              e8(3) + e8(4) + e8(1) + e8(2) + e8(7) + e8(8) + e8(5) + e8(6))));
    const result floats = run_command("COMPLEX; OUTTYP F; INPUT in.txt; OUTPUT out; INVAR a b;", {.small = true});
    EXPECT_EQ(floats.status, 0);
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A"), num("B")}, 4, true, 2,
                                                              e4(1) + e4(2) + e4(3) + e4(4) + e4(5) + e4(6) + e4(7) + e4(8))));
}

TEST_F(DelimitedTest, MissingValueSymbol) {
    write("in.txt", "& . 5 &\n");
    // MSYM adds a symbol and does not replace '.': both fields read as missing.
    const result r = run_command("MSYM &; INPUT in.txt; OUTPUT out; INVAR a b c d;");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A"), num("B"), num("C"), num("D")}, 8, false, 1,
                                                              missing8() + missing8() + e8(5) + missing8())));
    // Any byte may be the symbol, one above 0x7F too.
    write("in.txt", "\xff 2 \xff\n");
    // As a plain char this byte can be negative, so it exercises comparisons that mix signed and
    // unsigned. The last field is a character column and still becomes missing, not text.
    const result high = run_command("MSYM \xff; INPUT in.txt; OUTPUT out; INVAR a b $c;");
    EXPECT_EQ(high.status, 0);
    EXPECT_EQ(high.out, "");
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A"), num("B"), chr("c")}, 8, false, 1,
                                                              missing8() + e8(2) + missing8())));
}

TEST_F(DelimitedTest, CharacterData) {
    const std::string message_truncated = "ASCOR - Character data longer than 8 bytes were truncated\n";
    const std::string message_numeric = "ASCOR - Found character data in numeric field\n";
    // A character column keeps 8 bytes; a numeric one takes text too.
    write("in.txt", "Washington 5 x_1\nParis . abc\n");
    // '$' makes the variables after it character and '#' turns back to numeric, so m is numeric as
    // well. The name City is stored in lower case.
    const result r = run_command("INPUT in.txt; OUTPUT out; INVAR $City #n m;");
    EXPECT_EQ(r.status, 0);
    // One message of each kind, however many values caused it: x_1 and abc both stand in a numeric
    // column. The order is not that of the data either, where the truncated Washington comes
    // first.
    EXPECT_EQ(r.out, message_numeric + message_truncated);
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({chr("city"), num("N"), num("M")}, 8, false, 2,
                                                              e8_text("Washingt") + e8(5) + e8_text("x_1") +
                                                                  e8_text("Paris") + missing8() + e8_text("abc"))));
    // Numbers cut short by text: '12abc' is 12, then the text abc.
    write("in.txt", "12abc 7\n");
    // Two fields fill three columns because 12abc is split. The 7 lands in a character column and
    // is stored as text, not as a number.
    const result split = run_command("INPUT in.txt; OUTPUT out; INVAR a b $c;");
    EXPECT_EQ(split.out, message_numeric);
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A"), num("B"), chr("c")}, 8, false, 1,
                                                              e8(12) + e8_text("abc") + e8_text("7"))));
    // In floats the text of a numeric column is lost, and said so.
    write("in.txt", "abc 7\n");
    const result lost = run_command("INPUT in.txt; OUTPUT out; OUTTYP F; INVAR a b;");
    EXPECT_EQ(lost.out, message_numeric +
                            "ASCOR - OUTput TYPe D required for character data\n       Character data in output file will be lost\n");
    EXPECT_EQ(read_header(read("out.dat")).element_size, 4u);
}

TEST_F(DelimitedTest, LongValuesInTinyBuffers) {
    // A character value longer than the buffer is read to its end; a number
    // longer than the buffer is bad data.
    const std::string long_text = "W" + std::string(100, 'x');
    write("in.txt", long_text + " 5\n");
    // The 5 after the long text shows that the rest of the value was skipped and not taken for the
    // next field.
    const result text = run_command("INPUT in.txt; OUTPUT out; INVAR $s #n;", {.small = true});
    EXPECT_EQ(text.out, "ASCOR - Character data longer than 8 bytes were truncated\n");
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({chr("s"), num("N")}, 8, false, 1, e8_text("Wxxxxxxx") + e8(5))));
    write("in.txt", "1 " + std::string(100, '1') + " 3\n");
    const result number = run_command("INPUT in.txt; OUTPUT out; INVAR a b c;", {.small = true});
    EXPECT_EQ(number.status, 0);
    // The dump stops after 16 bytes although more of the number follows. The offset is where the
    // number starts, not where the buffer ran out.
    EXPECT_EQ(number.out, with_input("Bad data - file <IN>,  line 1,  file offset 2 hex,  2 decimal:\n"
                                     "   Hex:    31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 \n"
                                     "   ASCII: \"1111111111111111\"\n"));
    // The 1 already read belonged to an unfinished row and is dropped with it.
    EXPECT_EQ(read_header(read("out.dat")).rows, 0u);
}

// Puts the error far beyond one tiny buffer, so the line number and offset have to stay right
// across many refills.
TEST_F(DelimitedTest, BadValueInRow150) {
    std::string text, rows;
    for (int i = 1; i <= 200; ++i) {
        text += std::to_string(i) + "," + (i == 150 ? std::string("*") : std::to_string(2 * i)) + "\n";
        // Only the rows before the bad one are expected in the output.
        if (i < 150) rows += e8(i) + e8(2 * i);
    }
    write("in.txt", text);
    // The input holds a single '*'. The 149 lines before it take 1031 bytes and "150," four more,
    // so the offset is 1035, or 40b in hex.
    const size_t offset = text.find('*');
    std::string hex, ascii;
    // Rebuilds the 16-byte dump from the input. Fifty more lines follow the '*', so the loop stays
    // inside the text.
    for (size_t k = offset; k < offset + 16; ++k) {
        char b[4];
        // Two digits, a blank and the closing NUL fill b exactly. The cast keeps a byte above 7f
        // from being widened to a negative int and printed with more digits.
        std::snprintf(b, sizeof b, "%02x ", static_cast<unsigned char>(text[k]));
        hex += b;
        ascii += text[k] == '\n' ? '\x04' : text[k];
    }
    char location[128];
    std::snprintf(location, sizeof location, ",  line 150,  file offset %zx hex,  %zu decimal:\n", offset, offset);
    for (const bool small : {false, true}) {
        SCOPED_TRACE(small);
        const result r = run_command("INPUT in.txt; OUTPUT out; INVAR a b;", {.small = small});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Bad data - file " + full("in.txt") + location + "   Hex:    " + hex + "\n   ASCII: \"" + ascii + "\"\n");
        EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A"), num("B")}, 8, false, 149, rows)));
    }
}

TEST_F(DelimitedTest, EmptyInput) {
    write("in.txt", "");
    // With no data, no rule may report an incomplete row or a missing delimiter; the result is a
    // data set of zero rows.
    for (const char *options : {"", "DELIMIT ", "DELIMIT(\\N) ", "DELIMIT(\\R) "}) {
        SCOPED_TRACE(options);
        const result r = run_command(std::string("INPUT in.txt; OUTPUT out; INVAR ") + options + "a;");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A")}, 8, false, 0, "")));
    }
}

}  // namespace
}  // namespace ascor_test

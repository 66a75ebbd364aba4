// Variable lists: names and ranges, case, the OUTVAR selection, the
// delimiter option and the packed field list, read back from the names
// block of the data set or from the messages.
#include <cctype>

#include "tests/ascor/support.h"

namespace ascor_test {
namespace {

// Runs ascor on small inputs and checks which variables a command's lists produce, under which
// names and types, and what is printed when a list is refused. The tests write in.txt, run a
// command through the fixture and then compare the whole of out.dat or only the names in its
// header. One table of cases feeds a single parameterized test, which ties message, exit status,
// leftover files and names together. Tests that run several commands reuse the same input and
// output names in one directory, so each result must be read before the next run.
class VarlistTest : public AscorTest {};

// One record of 18 fields: three single values, ten numbers for nvar and five letters for svar.
const std::string eighteen = "30 m 50000 1 2 3 4 5 6 7 8 9 10 a b c d e\n";

TEST_F(VarlistTest, EighteenVariables) {
    write("in.txt", eighteen);
    std::vector<column> columns = {num("AGE"), chr("sex"), num("PAY")};
    // By default numbers are padded to the width of the range's largest, so nvar[1:10] runs from
    // NVAR01 to NVAR10.
    for (int i = 1; i <= 10; ++i) columns.push_back(num(i < 10 ? "NVAR0" + std::to_string(i) : "NVAR10"));
    // A lone number in brackets counts from 1, and its leading zeros set the width: [005] gives
    // 001 to 005. Character names come out in lower case, numeric ones in upper case.
    for (int i = 1; i <= 5; ++i) columns.push_back(chr("svar00" + std::to_string(i)));
    std::string row = e8(30) + e8_text("m") + e8(50000);
    for (int i = 1; i <= 10; ++i) row += e8(i);
    for (const char *s : {"a", "b", "c", "d", "e"}) row += e8_text(s);
    // The $ switches the list to character variables and # back to numeric. The setting holds for
    // the names that follow, which is why nvar needs no mark of its own.
    const std::string invar = "INPUT in.txt; OUTPUT out; INVAR age $sex #pay nvar[1:10] $svar[005];";
    result r = run_command(invar);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset(columns, 8, false, 1, row)));
    // Without VPAD the range's numbers have no leading zeros.
    r = run_command("NOVPAD; " + invar);
    EXPECT_EQ(r.status, 0);
    // The three single variables occupy indexes 0 to 2, so NVAR1 is at index 3. The svar names
    // keep their zeros, since those were written in the range itself.
    for (int i = 1; i <= 10; ++i) columns[size_t(2 + i)].name = "NVAR" + std::to_string(i);
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset(columns, 8, false, 1, row)));
    // A selection in its own order: a range with a leading zero pads to its width.
    r = run_command(invar + " OUTVAR age svar001 svar003 nvar[02-6];");
    EXPECT_EQ(r.status, 0);
    // The hyphen works like the colon. Columns left out of OUTVAR vanish along with their values,
    // so the row holds 30, a, c and the numbers 2 to 6.
    EXPECT_TRUE(same_bytes(read("out.dat"),
                           expected_dataset({num("AGE"), chr("svar001"), chr("svar003"), num("NVAR02"), num("NVAR03"),
                                             num("NVAR04"), num("NVAR05"), num("NVAR06")},
                                            8, false, 1,
                                            e8(30) + e8_text("a") + e8_text("c") + e8(2) + e8(3) + e8(4) + e8(5) + e8(6))));
}

TEST_F(VarlistTest, PreservedCase) {
    write("in.txt", "30 m\n");
    result r = run_command("PRESERVECASE; INPUT in.txt; OUTPUT out; INVAR Age $Sex;");
    // With PRESERVECASE the names keep their spelling, where the type would otherwise decide the
    // case.
    EXPECT_EQ(read_header(read("out.dat")).names, (std::vector<std::string>{"Age", "Sex"}));
    r = run_command("PRESERVECASE; INPUT in.txt; OUTPUT out; INVAR Age $Sex; OUTVAR AGE sex;");
    // OUTVAR finds its variables without regard to case, and its own spelling is the one that
    // reaches the file.
    EXPECT_EQ(read_header(read("out.dat")).names, (std::vector<std::string>{"AGE", "sex"}));
    r = run_command("INPUT in.txt; OUTPUT out; INVAR Age $Sex; OUTVAR age SEX;");
    // Without PRESERVECASE neither spelling counts: the numeric name is raised and the character
    // name lowered.
    EXPECT_EQ(read_header(read("out.dat")).names, (std::vector<std::string>{"AGE", "sex"}));
}

// One command and everything expected of it. The name also becomes part of the test's identifier,
// and names may be left out of cases that make no data set.
struct list_case {
    const char *name;
    std::string statements;  // after INPUT in.txt; OUTPUT out;
    std::string input;
    std::string out;
    int status;
    std::vector<std::string> names = {};  // of the data set, when it is made
};

// These strings must be defined ahead of the table, because globals in one source file are
// initialized in the order they appear. 32 characters is the longest name accepted.
const std::string a32(32, 'a'), b31(31, 'b');

// Several cases sit right at a limit. The 31-letter base with [10] needs two digits, so it is cut
// to 30 letters to stay within 32. Three fields of width 2 end exactly at column 6 of a 6-byte
// record, while three of width 4 would need 12 columns of 10. A field at column 5 with width 8
// would end at column 12, also past 10. Padding follows the upper bound, so d[9:10] gives D09 and
// D10, but D9 and D10 under NOVPAD. Status 0 can still come with a warning in the output.
const list_case list_cases[] = {
    {"an undefined name", "INVAR a b; OUTVAR a zzz;", "1 2\n", "ASCOR - Undefined variable zzz\n", 255},
    {"a 32-character name", "INVAR " + a32 + ";", "1\n", "", 0, {std::string(32, 'A')}},
    {"a 33-character name", "INVAR " + a32 + "a;", "1\n", "ASCOR - Syntax error at: a\n", 255},
    {"a range backwards", "INVAR x[3:1];", "1\n", "ASCOR - Syntax error at: [3:1]\n", 255},
    {"a range from 0", "INVAR x[0:2];", "1 2 3\n", "", 0, {"X0", "X1", "X2"}},
    {"range widths", "INVAR a[01:2] b[2-3] c[ 1 :\n2 ] d[9:10] e[0010:0011];", "1 2 3 4 5 6 7 8 9 10\n", "", 0,
     {"A01", "A02", "B2", "B3", "C1", "C2", "D09", "D10", "E0010", "E0011"}},
    {"range widths without VPAD", "NOVPAD; INVAR d[9:10];", "1 2\n", "", 0, {"D9", "D10"}},
    {"a long base is cut for its numbers", "INVAR " + b31 + "[10];", "1 2 3 4 5 6 7 8 9 10\n", "", 0,
     {std::string(30, 'B') + "01", std::string(30, 'B') + "02", std::string(30, 'B') + "03",
      std::string(30, 'B') + "04", std::string(30, 'B') + "05", std::string(30, 'B') + "06",
      std::string(30, 'B') + "07", std::string(30, 'B') + "08", std::string(30, 'B') + "09",
      std::string(30, 'B') + "10"}},
    {"a range without its bracket", "INVAR x[2;", "1\n", "ASCOR - Syntax error at: \n", 255},
    {"a stray character", "INVAR a b %;", "1 2\n", "ASCOR - Syntax error at: %\n", 255},
    {"OUTVAR takes no toggles", "INVAR a b; OUTVAR a $b;", "1 2\n", "ASCOR - Syntax error at: $b\n", 255},
    {"too many variables", "INVAR x[100000];", "1\n", "ASCOR - Too many input variables\n", 255},
    {"a range beyond every number", "INVAR x[99999999999999999999999];", "1\n", "ASCOR - Too many input variables\n", 255},
    {"a selection too long", "INVAR a; OUTVAR a[65537];", "1\n", "ASCOR - Out of memory 770\n", 255},
    {"the last INVAR counts", "INVAR a b c; INVAR d;", "1\n", "", 0, {"D"}},
    {"RECORD without a length is a name", "INVAR record income;", "1 2\n", "", 0, {"RECORD", "INCOME"}},
    {"DELIMIT(\\t) is invalid", "INVAR DELIMIT(\\t) a;", "1,\n", "ASCOR - Invalid delimiter\n", 255},
    {"DELIMIT(,N)", "INVAR DELIMIT(,N) a b;", "1,2,\n", "", 0, {"A", "B"}},
    {"DELIMIT(N) makes N the delimiter", "INVAR DELIMIT(N) a b;", "1N2\n", "", 0, {"A", "B"}},
    {"DELIMIT alone is a comma", "INVAR DELIMIT a b;", "1,2\n", "", 0, {"A", "B"}},
    {"DELIMIT(\\C) and DELIMIT(\\\\)", "INVAR DELIMIT(\\C) a; INVAR DELIMIT(\\\\) b c;", "1\\2\n", "", 0, {"B", "C"}},
    {"DELIMIT without ')'", "INVAR DELIMIT(| a b;", "7\n", "ASCOR WARNING: missing ' )' at: a b\n", 0, {"B"}},
    {"RECORD=0", "INVAR RECORD=0 x;", "1\n",
     "ASCOR - Record length must be 1-131072 bytes\nASCOR - No input variables\n", 255},
    {"RECORD beyond the buffer", "INVAR RECORD 131073 (1,1) x;", "1\n",
     "ASCOR - Record length must be 1-131072 bytes\nASCOR - No input variables\n", 255},
    {"a packed name of 9 characters", "INVAR RECORD=10 (1,5) abcdefghi;", "1\n",
     "ASCOR - Syntax error at: i\nASCOR - No input variables\n", 255},
    {"generated packed names may be longer", "INVAR RECORD=6 (1,2) abcdefgh[3];", "123456", "", 0,
     {"ABCDEFGH1", "ABCDEFGH2", "ABCDEFGH3"}},
    {"a packed field past the record", "INVAR RECORD=10 (5,8) a;", "1\n",
     "ASCOR - Syntax error at: a\nASCOR - No input variables\n", 255},
    {"a range that runs past the record", "INVAR RECORD=10 (1,4) a[3];", "1\n",
     "ASCOR - Syntax error at: a[3]\nASCOR - No input variables\n", 255},
    {"more decimals than the width", "INVAR RECORD=10 (1,3.4) a;", "1\n",
     "ASCOR - Syntax error at: a\nASCOR - No input variables\n", 255},
    {"a numeric field wider than 78", "INVAR RECORD=100 (1,79) a;", std::string(100, '1'),
     "ASCOR - Syntax error at: a\nASCOR - No input variables\n", 255},
    {"a character field may be wide", "INVAR RECORD=100 $(1,79) a;", std::string(100, 'x'),
     "ASCOR - Character data longer than 8 bytes were truncated\n", 0, {"a"}},
    {"a field layout that is no number", "INVAR RECORD=10 (x,2) a;", "1\n",
     "ASCOR - Syntax error at: x,2) a\nASCOR - No input variables\n", 255},
    {"column 0", "INVAR RECORD=10 (0,2) a;", "1\n",
     "ASCOR - Syntax error at: 0,2) a\nASCOR - No input variables\n", 255},
    {"a field layout without ')'", "INVAR RECORD=10 (1,2 a;", "1\n",
     "ASCOR - Syntax error at: a\nASCOR - No input variables\n", 255},
    {"a field without a name", "INVAR RECORD=10 (1,2) 5;", "1\n",
     "ASCOR - Syntax error at: 5\nASCOR - No input variables\n", 255},
    {"starred positions and widths", "INVAR RECORD=10 (3,2.1) a (*,*.*) b $(*,3) c;", "  1234abc ", "", 0,
     {"A", "B", "c"}},
};

// GoogleTest finds this function through the type's namespace and shows the case's name in reports
// instead of its raw bytes.
void PrintTo(const list_case &c, std::ostream *out) { *out << c.name; }

// VarlistTest already derives from the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second copy of that base.
class ListTest : public VarlistTest, public ::testing::WithParamInterface<list_case> {};

TEST_P(ListTest, Form) {
    const list_case &c = GetParam();
    write("in.txt", c.input);
    const result r = run_command("INPUT in.txt; OUTPUT out; " + c.statements);
    // The match is exact, so an empty expectation also proves that a successful run prints nothing
    // on standard output.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    // Working files must be gone after a refused command as well as after a successful one.
    EXPECT_TRUE(working_files().empty());
    // The directory starts out fresh, so an out.dat can only come from this run; a refused command
    // must not leave one.
    EXPECT_EQ(exists("out.dat"), c.status == 0);
    if (c.status == 0) {
        const header_view h = read_header(read("out.dat"));
        EXPECT_EQ(h.names, c.names);
        // Each accepted case supplies input for exactly one row, so another count means the fields
        // were divided differently from the list.
        EXPECT_EQ(h.rows, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, ListTest, ::testing::ValuesIn(list_cases),
                         [](const ::testing::TestParamInfo<list_case> &info) {
                             std::string id;
                             // Test names may hold only letters, digits and underscores, so other
                             // characters become underscores: "column 0" turns into "column_0".
                             // The index added at the end keeps names distinct that would
                             // otherwise fall together.
                             for (const char *p = info.param.name; *p != '\0'; ++p)
                                 id += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return id + "_" + std::to_string(info.index);
                         });

// A star as position continues after the previous field, and a star as width or decimals repeats
// the previous value. Field a takes columns 3 and 4, "12" with one implied decimal, which is 1.2.
// Field b continues at column 5 with the same layout and reads "34" as 3.4, and c takes columns 7
// to 9. The final blank completes the 10-byte record.
TEST_F(VarlistTest, StarredFieldsReadTheirColumns) {
    write("in.txt", "  1234abc ");
    const result r = run_command("INPUT in.txt; OUTPUT out; INVAR RECORD=10 (3,2.1) a (*,*.*) b $(*,3) c;");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(read("out.dat"), expected_dataset({num("A"), num("B"), chr("c")}, 8, false, 1,
                                                              e8(1.2) + e8(3.4) + e8_text("abc"))));
}

}  // namespace
}  // namespace ascor_test

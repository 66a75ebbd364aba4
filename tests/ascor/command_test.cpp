// The command line, the banner and summary, and how statements are read
// from the command file and recognised.
#include <regex>

#include "tests/ascor/support.h"

namespace ascor_test {
namespace {

const char *const summary =
    "\n"
    " =========================== ASCOR command summary ============================\n"
    "\n"
    "INput VARiables:        $ character,  # numeric(default) toggle\n"
    "  soft delimited -> INVAR age $sex #pay nvar[1:10] $svar[005];\n"
    "  hard delimited -> INVAR DELIMIT(,N) age $sex svar[01:3];\n"
    "  packed ASCII   -> INVAR RECORD = 80 $(1,1) sex #(*,8.2) vol[4] (60,10) total;\n"
    "\n"
    "OUTput VARiables for delimited input files:\n"
    "  OUTVAR age svar001 svar003 nvar[02-6];\n"
    "\n"
    "INPUT input_file;                  ASCII input file\n"
    "OUTPUT output_file;                MOXEL data set\n"
    "OUTTYP D;      [ D ]               I - integer,  F - float,  D - double\n"
    "APPEND;        [ NOAPPEND ]        append data to existing data file\n"
    "NOCHECK;       [ CHECK ]           don't check/reset record length and type\n"
    "PRESERVECASE;  [ NOPRESERVECASE ]  preserve case of variable names\n"
    "MSYM &;        [ . ]               missing value character\n"
    "COMPLEX;       [ REAL ]            convert as complex data ( x + yi )\n"
    "\n";

// The banner with its build date made fixed.
std::string without_date(const std::string &text) {
    // Takes a three-letter month, a day of two characters, the first of which may be a blank, and
    // a four-digit year, so the banner compares equal whatever day the program was built.
    static const std::regex date(R"(\( [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} \))");
    return std::regex_replace(text, date, "( DATE )");
}

const std::string banner = "\nASCOR Version 3.2.0  ( DATE )\nASCII Conversion Utility\n\n";

class CommandTest : public AscorTest {
protected:
    // An override replaces the base set-up, which therefore has to be called here. in.txt then
    // gives every test two rows of two numbers, enough for INVAR a b.
    void SetUp() override {
        AscorTest::SetUp();
        write("in.txt", "1 2\n3 4\n");
    }
};

TEST_F(CommandTest, NoArgumentPrintsBannerAndSummary) {
    const result r = run_ascor({}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_date(r.out), banner + summary);
    EXPECT_EQ(r.err, "");
}

// Only the start of the option matters: -nocopy works as -noc. An unknown -x is ignored, so that
// run succeeds and prints the banner and the three file lines.
TEST_F(CommandTest, NocSuppressesBannerAndClosingLines) {
    write("run.cmd", "INPUT in.txt; OUTPUT out; INVAR a b;");
    const result quiet = run_ascor({"run", "-nocopy"}, dir);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    const result loud = run_ascor({"run", "-x"}, dir);
    EXPECT_EQ(loud.status, 0);
    EXPECT_EQ(without_date(loud.out), banner + "Command file:  " + full("run.cmd") + "\nInput file:    " +
                                          full("in.txt") + "\nOutput file:   " + full("out.dat") + "\n");
    // "-noc" counts only in second place: first, it is the command file.
    const result first = run_ascor({"-noc"}, dir);
    EXPECT_EQ(first.status, 255);
    EXPECT_EQ(without_date(first.out), banner + "ASCOR - Command file <" + full("-noc.cmd") + "> not found\n");
}

// A name gets .cmd only when its last part has no dot: run.txt is used as it is, while the dot in
// my.dir does not count and my.dir/run becomes my.dir/run.cmd. The backslash form reaches the same
// file.
TEST_F(CommandTest, CommandFileNames) {
    // The ".cmd" rule looks at the name after its last separator, '\' or '/'.
    fs::create_directory(dir / "my.dir");
    const std::string command = "INPUT in.txt; OUTPUT out; INVAR a b;";
    write("run.cmd", command);
    write("run.txt", command);
    write("my.dir/run.cmd", command);
    for (const std::string name : {"run", "run.txt", "my.dir/run", "my.dir\\run"}) {
        SCOPED_TRACE(name);
        fs::remove(dir / "out.dat");
        const result r = run_ascor({name, "-noc"}, dir);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(exists("out.dat"));
    }
    const result missing = run_ascor({"my.dir/other", "-noc"}, dir);
    EXPECT_EQ(missing.out, "ASCOR - Command file <" + full("my.dir/other.cmd") + "> not found\n");
}

// A warning and no error: the run goes on with 8-byte elements and ends with 0.
const std::string invalid_type =
    "ASCOR - Invalid output type x\n\n"
    "       Use: I or 2 - for 2 byte integer\n"
    "            F or 4 - for 4 byte floating point\n"
    "            D or 8 - for 8 byte floating point\n\n"
    "       Defaulting to 8 byte floating point...\n";

struct statement_case {
    const char *name;
    std::string command;
    std::string out;  // with "-noc"
    // Also decides whether out.dat must exist: with 0 it must, otherwise it must not.
    int status;
    std::string extra_file = "";  // made beside in.txt when named
};

// Errors in statements are gathered, so two illegal ones give two messages before the run ends
// with 255. A later statement can mend an earlier one: MSYM * after a bare MSYM still leaves the
// message but ends with 0, and DATA after NODATA leaves no message at all.
TEST_F(CommandTest, Statements) {
    // Completes a command that already has its INPUT. The final ';' is needed, since an unclosed
    // last statement is not read.
    const std::string rest = " OUTPUT out; INVAR a b;";
    // INPUT is matched by its first letters and the name starts after one more character:
    // INPUTFILE in.txt drops the F and opens 'ILE in.txt'. A statement may hold 131072 characters,
    // so 'INVAR ' plus that many is too long by six. The NUL is joined on as a std::string because
    // a plain literal would be cut off at it.
    const statement_case cases[] = {
        {"last statement without ';' is never read", "INPUT in.txt; OUTPUT out; INVAR a b", "ASCOR - No input variables\n", 255},
        {"empty statement", "INPUT in.txt; ;\n@ note @ ;" + rest,
         "ASCOR - Illegal command: \nASCOR - Illegal command: \n", 255},
        {"INPUTFILE is INPUT with 'ILE in.txt'", "INPUTFILE in.txt;" + rest, "ASCOR - Can't open input file\n", 255},
        {"INPUTFILE reads 'ILE in.txt'", "INPUTFILE in.txt;" + rest, "", 0, "ILE in.txt"},
        {"a trailing blank belongs to the name", "INPUT in.txt ;" + rest, "ASCOR - Can't open input file\n", 255},
        {"keywords in any case, longer words", "input in.txt; checking; output out; invar a b;", "", 0},
        {"OUTTYP x converts to doubles", "INPUT in.txt; OUTTYP x;" + rest, invalid_type, 0},
        {"MSYM without a symbol", "MSYM; INPUT in.txt;" + rest, "ASCOR - Missing value symbol not found\n", 255},
        {"MSYM repaired by a later one", "MSYM; INPUT in.txt; MSYM *;" + rest, "ASCOR - Missing value symbol not found\n", 0},
        {"NODATA", "NODATA; INPUT in.txt;" + rest, "ASCOR - NODATA command not supported.\n", 255},
        {"NODATA undone by DATA", "NODATA; DATA; INPUT in.txt;" + rest, "", 0},
        {"comments inside and across statements", "INPUT @ the file @ in.txt;@ over\ntwo lines; @" + rest, "", 0},
        {"an unclosed comment", "INPUT in.txt;" + rest + " @ open", "ASCOR - Open comment\n", 255},
        {"two illegal statements", "INPUT in.txt; FOO;" + rest + " BAR baz;",
         "ASCOR - Illegal command: FOO\nASCOR - Illegal command: BAR baz\n", 255},
        {"tabs become blanks", "INPUT in.txt; AB\tC; ABCDEFGH\tI;" + rest,
         "ASCOR - Illegal command: AB  C\nASCOR - Illegal command: ABCDEFGH        I\n", 255},
        {"a NUL byte makes a statement illegal", "INPUT in.txt; OUT" + std::string(1, '\0') + "PUT x;" + rest,
         "ASCOR - Illegal command: OUT\n", 255},
        {"no input and no output file", "INVAR a;", "ASCOR - No input file\nASCOR - No output file\n", 255},
        {"CR LF line ends", "INPUT in.txt;\r\nOUTPUT out;\r\nINVAR a\r\n b;\r\n", "", 0},
        {"a statement too long", "INPUT in.txt; INVAR " + std::string(131072, 'x') + ";" + rest,
         "ASCOR - Statement too long\n", 255},
        {"a statement of the longest length", "INPUT in.txt; " + std::string(131072, 'x') + ";" + rest,
         "ASCOR - Illegal command: " + std::string(131072, 'x') + "\n", 255},
    };
    for (const statement_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the exists check below from seeing the file of an earlier row.
        fs::remove(dir / "out.dat");
        if (!c.extra_file.empty()) write(c.extra_file, "5 6\n");
        const result r = run_command(c.command);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(exists("out.dat"), c.status == 0);
        EXPECT_TRUE(working_files().empty());
        if (c.status == 0) {
            const header_view h = read_header(read("out.dat"));
            EXPECT_EQ(h.element_size, 8u);
            // Names are stored in capitals, as no row asks for PRESERVECASE.
            EXPECT_EQ(h.names, (std::vector<std::string>{"A", "B"}));
        }
        // Keeps the rows independent of their order: with this file in place, the INPUTFILE row
        // that expects a failure would succeed.
        if (!c.extra_file.empty()) fs::remove(dir / c.extra_file);
    }
}

// OUTPUT is read before BAR is refused, yet neither out.dat nor a temporary file may remain.
TEST_F(CommandTest, FailedRunLeavesOnlyItsInputs) {
    const result r = run_command("INPUT in.txt; FOO; OUTPUT out; BAR; INVAR a;");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.txt", "run.cmd"}));
}

// On POSIX systems a directory can be opened for reading, so opening alone would not tell it from
// a file. The same folder serves first as command file and then as input, each with its own
// message.
TEST_F(CommandTest, DirectoriesAreNoFiles) {
    fs::create_directory(dir / "sub.cmd");
    const result command = run_ascor({"sub", "-noc"}, dir);
    EXPECT_EQ(command.status, 255);
    EXPECT_EQ(command.out, "ASCOR - Command file <" + full("sub.cmd") + "> not found\n");
    const result input = run_command("INPUT sub.cmd; OUTPUT out; INVAR a;");
    EXPECT_EQ(input.status, 255);
    EXPECT_EQ(input.out, "ASCOR - Can't open input file\n");
}

// The last extension is replaced, not added to: o.b.c becomes o.b.dat. As with command files, both
// separators count and a dot in a folder name does not.
TEST_F(CommandTest, OutputNameGetsDat) {
    fs::create_directory(dir / "dir.x");
    const struct {
        const char *given;
        const char *file;
    } names[] = {{"out.txt", "out.dat"}, {"out", "out.dat"}, {"dir.x/out", "dir.x/out.dat"}, {"dir.x\\o.b.c", "dir.x/o.b.dat"}};
    for (const auto &n : names) {
        SCOPED_TRACE(n.given);
        const result r = run_command(std::string("INPUT in.txt; OUTPUT ") + n.given + "; INVAR a b;");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(exists(n.file));
        // The first two names lead to the same out.dat, so the second check needs it gone.
        fs::remove(dir / n.file);
    }
}

}  // namespace
}  // namespace ascor_test

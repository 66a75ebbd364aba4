// The console debugger, its variable viewer and the symbol browser, driven
// through a pipe on a real tmoxel.
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "tests/terminal/tmoxel_child.h"

namespace tmoxel_test {
namespace {

class Debugger : public TmoxelTest {
protected:
    void SetUp() override {
        TmoxelTest::SetUp();
        a = (work() / "a.mx").string();
        b = (work() / "b.mx").string();
        test_files::write_file(a, "x = 0;\np1;\np1;\np1;\nx = x + 100;\n");
        test_files::write_file(b, "proc p1;\n  x = x + 1;\n  p2;\nendp;\n");
        std::string m = ".global m matrix 10 10";
        for (int i = 1; i <= 100; ++i) m += " " + std::to_string(i);
        // a.mx lines 1-5 call p1 three times; p1 (b.mx 2-3) calls p2 (b.mx 3).
        program("t.mxc", ".source \"" + a + "\"\n.source \"" + b + "\"\n.global x scalar 0\n" + m +
                             "\n.global s string \"hello\"\n"
                             ".proc p2 proc 0 0\n    file 2 3\n    retp\n.endproc\n"
                             ".proc p1 proc 0 0\n    file 2 2\n    target.global x\n    push.global x\n"
                             "    push.int 1\n    +\n    =\n    line 3\n    frame.proc p2\n    call.proc\n"
                             "    retp\n.endproc\n"
                             "    file 1 1\n    target.global x\n    push.int 0\n    =\n"
                             "    file 1 2\n    frame.proc p1\n    call.proc\n"
                             "    file 1 3\n    frame.proc p1\n    call.proc\n"
                             "    file 1 4\n    frame.proc p1\n    call.proc\n"
                             "    file 1 5\n    eoc\n");
    }
    std::string a, b;
};

TEST_F(Debugger, StepsBreakpointsAndRunsToTheEnd) {
    const Result r = run({"-o"}, "debug t.mxc\ns\ns\nn\no\nb b.mx 2 2\nlb\ng\nx 100\nquit\n");
    const std::string &out = r.out;
    // Stopped before the first line, marked in the listing.
    EXPECT_NE(out.find("<mps>(1)::" + a + "\n->    1. x = 0;\n      2. p1;\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(DEBUG [1] <>) "), std::string::npos);
    // s to line 2, s into p1 at b.mx 2, n to b.mx 3, o back to a.mx 3.
    EXPECT_NE(out.find("(DEBUG [1] <>) <mps>(2)::" + a), std::string::npos) << out;
    EXPECT_NE(out.find("(DEBUG [2] <s>) p1(2)::" + b + "\n      1. proc p1;\n->    2.   x = x + 1;"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("(DEBUG [3] <s>) p1(3)::" + b), std::string::npos) << out;
    EXPECT_NE(out.find("<mps>(3)::" + a + "\n      1. x = 0;\n      2. p1;\n->    3. p1;"), std::string::npos) << out;
    // The breakpoint table, and the stop at the second pass: p1's calls
    // from lines 3 and 4.
    EXPECT_NE(out.find("File name                                             Line  Period   Count\n"
                       "--------------------------------------------------  ------  ------  ------\n"),
              std::string::npos)
        << out;
    char row[160];
    std::snprintf(row, sizeof row, "%-50s  %6d  %6d  %6d\n", b.c_str(), 2, 2, 0);
    EXPECT_NE(out.find(row), std::string::npos) << out;
    const size_t g = out.find("Count\n", out.find("File name"));
    ASSERT_NE(g, std::string::npos);
    EXPECT_NE(out.find("p1(2)::" + b, g), std::string::npos) << out;
    // Lines: a1 a2 b2 b3 b3(p2) a3 b2 b3 b3 a4 b2 b3 b3 a5 = 14 groups.
    EXPECT_NE(out.find("Program done after 14 lines of execution\n"), std::string::npos) << out;
    EXPECT_EQ(r.status, 0);
}

// A program registers its source under the name it was compiled with,
// relative to the working directory; a breakpoint by that name stops there.
TEST_F(Debugger, BreakpointOnARelativeSourceName) {
    test_files::write_file(work() / "prog.src", "x = 1;\nx = x + 1;\nx = x + 5;\n");
    program("prog.mxc", ".source \"prog.src\"\n.global x scalar 0\n"
                        "    file 1 1\n    target.global x\n    push.int 1\n    =\n"
                        "    line 2\n    target.global x\n    push.global x\n    push.int 1\n    +\n    =\n"
                        "    line 3\n    target.global x\n    push.global x\n    push.int 5\n    +\n    =\n"
                        "    eoc\n");
    const Result r = run({"-o"}, "debug prog.mxc\nb prog.src 3\nlb\ng\nv x\nq\ng\nquit\n");
    const std::string &out = r.out;
    EXPECT_EQ(out.find("File not used by current program"), std::string::npos) << out;
    char row[160];
    std::snprintf(row, sizeof row, "%-50s  %6d  %6d  %6d\n", "prog.src", 3, 1, 0);
    EXPECT_NE(out.find(row), std::string::npos) << out;
    // Stopped before line 3 runs: x is 2.
    const size_t stop = out.find("<mps>(3)::prog.src\n      1. x = 1;\n      2. x = x + 1;\n->    3. x = x + 5;\n");
    ASSERT_NE(stop, std::string::npos) << out;
    EXPECT_NE(out.find("1x1 matrix x from [1,1]:\n\n             2 \n", stop), std::string::npos) << out;
    EXPECT_NE(out.find("Program done after 3 lines of execution\n", stop), std::string::npos) << out;
    EXPECT_EQ(r.status, 0);
}

TEST_F(Debugger, QuitAndProcedureBreakpoints) {
    const Result r = run({"-o"}, "debug t.mxc\nb p2 2\nlb\ng\nq\nquit\n");
    EXPECT_NE(r.out.find("Proc name                         Period   Count\n"), std::string::npos) << r.out;
    char row[80];
    std::snprintf(row, sizeof row, "%-32s %6d %6d\n", "p2", 2, 0);
    EXPECT_NE(r.out.find(row), std::string::npos) << r.out;
    // The second call of p2 is in the second call of p1: 1, 2, b2, b3, b3(p2),
    // a3, b2, b3, then p2's line.
    EXPECT_NE(r.out.find("(DEBUG [9] <>) "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("p2(3)::" + b), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("User interrupt during line of execution 9\n"), std::string::npos) << r.out;
}

TEST_F(Debugger, AFileTheTranslatorCannotReadIsNotDebugged) {
    const Result r = run({"-o", "-T"}, "debug nosuch.src\nquit\n");
    // The translator's own report comes first.
    const std::string line = "File translation error: nosuch.src\n";
    ASSERT_GE(r.err.size(), line.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
    EXPECT_EQ(r.out.find("(DEBUG"), std::string::npos) << r.out;
    // No translation is left behind in the temporary directory.
    for (const fs::directory_entry &e : fs::directory_iterator(dir_.path()))
        EXPECT_NE(e.path().filename().string().rfind("trans", 0), size_t{0}) << e.path();
}

TEST_F(Debugger, ViewerPagesMatrixAndString) {
    const Result r = run({"-o"}, "debug t.mxc\nv m nosuch s\n3,5\n20\nr\n0\nq\nq\nquit\n");
    const std::string &out = r.out;
    // m holds 1..100 row by row: element (3,5) is 25.
    EXPECT_NE(out.find("\n10x10 matrix m from [1,1]:\n\n             1              2              3              4 \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n10x10 matrix m from [3,5]:\n\n            25             26             27             28 \n"),
              std::string::npos)
        << out;
    // Row 20 is limited to 10; then one row only.
    EXPECT_NE(out.find("\n10x10 matrix m from [10,5]:\n\n            95             96             97             98 \n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Rows to display: [4] "), std::string::npos);
    EXPECT_NE(out.find("\nSymbol not found\n\n5 char string s:\n\nhello\n\n"), std::string::npos) << out;
}

// A string array shows its texts (not the bytes of its entry table), and a
// sparse matrix pages its nonzeros by position and by number.
TEST_F(Debugger, ViewerPagesStringArrayAndSparse) {
    const std::string c = (work() / "c.mx").string();
    test_files::write_file(c, "sp = denseToSp(d, 0);\nx = 1;\n");
    program("sa.mxc", ".source \"" + c + "\"\n.global q strings 1 2 \"abc\" \"xyz12\"\n"
                      ".global t strings 1 1 \"a\\tb\"\n.global d matrix 2 3 1 0 0 0 0 5\n.global sp sparse\n"
                      ".global x scalar 0\n"
                      "    file 1 1\n    target.gsparse sp\n    push.global d\n    push.int 0\n    denseToSp\n    =\n"
                      "    line 2\n    target.global x\n    push.int 1\n    =\n    eoc\n");
    const Result r = run({"-o"}, "debug sa.mxc\nv sp\ns\nv q t sp\nb\nb\n2\n2,2\n,1\nq\nquit\n");
    const std::string &out = r.out;
    // Before its first assignment the sparse variable holds no matrix.
    EXPECT_NE(out.find("\nsparse matrix sp is empty\n\n"), std::string::npos) << out;
    char row[128];
    std::snprintf(row, sizeof row, "%-20s %-20s \n", "'abc'", "'xyz12'");
    EXPECT_NE(out.find("\n1x2 string array q from [1,1]:\n\n" + std::string(row) + "\n"), std::string::npos) << out;
    std::snprintf(row, sizeof row, "%-20s \n", "'a<9>b'");
    EXPECT_NE(out.find("\n1x1 string array t from [1,1]:\n\n" + std::string(row) + "\n"), std::string::npos) << out;
    // 4 of 6 places are zero. Index "  #%1.0f ", value "%14.6lg ", row and
    // column "%8.0f " (width 14 less precision 6).
    const std::string first = "  #1              1        1        1 \n";
    const std::string second = "  #2              5        2        3 \n";
    const std::string head = "\n2x3 sparse matrix sp, 66.7% sparse, non-zero values from ";
    const std::string prompt = "\n ( Rows  Width  Precision  Format  #,#  #  Back  Quit ) [b] ";
    const size_t at = out.find(head + "[1,1]:\n\n" + first + second + "\n" + prompt);
    ASSERT_NE(at, std::string::npos) << out;
    // "2": from nonzero 2; "2,2": the nonzeros at or past row 2, column 2;
    // ",1": back to column 1, from row 2.
    const size_t by_number = out.find(head + "#2:\n\n" + second + "\n" + prompt, at);
    EXPECT_NE(by_number, std::string::npos) << out;
    const size_t by_place = out.find(head + "[2,2]:\n\n" + second + "\n" + prompt, by_number);
    EXPECT_NE(by_place, std::string::npos) << out;
    EXPECT_NE(out.find(head + "[2,1]:\n\n" + second + "\n" + prompt, by_place), std::string::npos) << out;
}

TEST_F(Debugger, BrowseStartsTheEditorWithArguments) {
    // A stand-in editor that records its arguments, one a line.
    const fs::path bin = work() / "bin";
    fs::create_directories(bin);
    const fs::path record = work() / "args.txt";
    test_files::write_file(bin / "vi", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " + record.string() + "; done\n");
    fs::permissions(bin / "vi", fs::perms::owner_all);
    // Line 2 is read in two pieces, the second starting with the tag: only
    // the tag at the start of line 4 counts.
    test_files::write_file(work() / "myproc.mx",
                           "/* lib */\n" + std::string(1023, 'x') + "**> myproc\n\n**> myproc\nproc myproc;\n");
    write_config("alt_editor = vi\nautoload = on\nautodelete = on\n");
    std::vector<std::string> e = env();
    for (std::string &v : e)
        if (v.rfind("PATH=", 0) == 0) v = "PATH=" + bin.string() + ":/usr/bin:/bin";
    Child child({"-o"}, work(), e);
    child.write_input("browse myproc\n\nbrowse\nb.mx\nnothing here\n\nquit\n");
    const Result r = child.finish();
    EXPECT_EQ(test_files::read_file(record),
              "-c\n4\n" + (work() / "myproc.mx").string() + "\n-c\n0\n" + b + "\n");
    EXPECT_NE(r.out.find("\nBrowse: \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nothing here: no match found\n"), std::string::npos) << r.out;
}

// The lines of a text file, numbered from 1 (index 0 unused).
std::vector<std::string> numbered_lines(const fs::path &path) {
    std::vector<std::string> lines{""};
    std::istringstream in(test_files::read_file(path));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The line numbers of an example's line and file records, in the order
// its text gives them.
std::vector<int> record_lines(const fs::path &mxa) {
    static const std::regex record(R"(^\s*(line\s+(\d+)|file\s+("[^"]*"|\d+)\s+(\d+))\s*(;.*)?$)");
    std::vector<int> lines;
    std::istringstream in(test_files::read_file(mxa));
    std::smatch m;
    for (std::string l; std::getline(in, l);)
        if (std::regex_match(l, m, record)) lines.push_back(std::stoi(m[2].matched ? m[2].str() : m[4].str()));
    return lines;
}

// Every example ships its source text beside its program, and every line
// record of the example points at a statement of that text.
TEST_F(Debugger, ExamplesShipTheSourceTheirLineRecordsName) {
    int examples = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(MOXEL_EXAMPLES_SOURCE_DIR)) {
        if (e.path().extension() != ".mxa") continue;
        ++examples;
        const std::string stem = e.path().stem().string();
        SCOPED_TRACE(stem);
        const fs::path src = fs::path(MOXEL_EXAMPLES_BUILD_DIR) / (stem + ".src");
        ASSERT_TRUE(fs::exists(fs::path(MOXEL_EXAMPLES_BUILD_DIR) / (stem + ".mxc")));
        ASSERT_TRUE(fs::exists(src));
        EXPECT_EQ(test_files::read_file(src), test_files::read_file(e.path().parent_path() / (stem + ".src")));
        const std::vector<std::string> text = numbered_lines(src);
        const std::vector<int> records = record_lines(e.path());
        EXPECT_FALSE(records.empty());
        for (const int line : records) {
            ASSERT_LT(size_t(line), text.size()) << "line " << line;
            const std::string &t = text[size_t(line)];
            EXPECT_TRUE(t.find_first_not_of(' ') != std::string::npos && t.find_first_not_of(' ') != t.find("//"))
                << "line " << line << " holds no statement: '" << t << "'";
        }
    }
    EXPECT_GT(examples, 5);
}

// debug on an example, from a working directory of its own, lists the
// example's source at the line the run starts with.
TEST_F(Debugger, ShowsAnExamplesSourceFromAnyDirectory) {
    const fs::path build = MOXEL_EXAMPLES_BUILD_DIR;
    for (const char *stem : {"loop", "matrix", "call"}) {
        SCOPED_TRACE(stem);
        const fs::path mxc = build / (std::string(stem) + ".mxc"), src = build / (std::string(stem) + ".src");
        const std::vector<int> records = record_lines(fs::path(MOXEL_EXAMPLES_SOURCE_DIR) / (std::string(stem) + ".mxa"));
        ASSERT_FALSE(records.empty());
        // The first file record starts the main code (procedures' lines
        // come before it in the text).
        const std::string mxa = test_files::read_file(fs::path(MOXEL_EXAMPLES_SOURCE_DIR) / (std::string(stem) + ".mxa"));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(mxa, m, std::regex(R"(\n\s*file\s+"[^"]*"\s+(\d+))")));
        const int first = std::stoi(m[1].str());
        const Result r = run({"-o"}, "debug " + mxc.string() + "\nl\nq\nquit\n");
        char marked[64];
        std::snprintf(marked, sizeof marked, "->%5d. ", first);
        const std::string want = "<mps>(" + std::to_string(first) + ")::" + src.string() + "\n";
        EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(marked + numbered_lines(src)[size_t(first)] + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("File not found"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace tmoxel_test

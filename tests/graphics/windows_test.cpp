// The window and viewer built-ins in programs run by tmoxel: their results,
// what they leave on the stack, their numbered errors, and showpqg's
// hand-off to a recording viewer in the home directory.
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/mxbuild/mxbuild.h"
#include "tests/terminal/tmoxel_child.h"

namespace {

namespace fs = std::filesystem;

class WindowBuiltins : public tmoxel_test::TmoxelTest {
protected:
    // Runs x = <code>; print x. Returns tmoxel's output.
    tmoxel_test::Result run_case(const std::function<void(mxb::Program &, mxb::Code &)> &body) {
        // The starting value -5 is the result of no case, so an assignment that never took place
        // cannot pass for a right answer.
        mxb::Program p;
        const int64_t x = p.scalar("x", -5);
        mxb::Code &c = p.main();
        // The target goes on before the body runs, and "=" comes after it. The body therefore has
        // to leave exactly one value above the target, whatever it pushes for its built-in.
        c.target_global(x);
        body(p, c);
        c.op("=");
        c.push_global(x);
        c.print();
        c.end_of_code();
        p.write((work() / "w.mxc").string());
        return run({"-o", "-b", "w.mxc"});
    }
};

// The value the program printed (the last number on standard output).
double printed(const std::string &out) {
    // Works back from the end: trailing blanks and line ends are skipped, then the number starts
    // after the last space or newline before it. For "ab 7 \n" the end is the 7, the start the
    // space before it, and strtod stops at the blank that follows. Output with nothing but blanks
    // gives -999, which no case expects.
    const size_t end = out.find_last_not_of(" \r\n");
    if (end == std::string::npos) return -999;
    const size_t start = out.find_last_of(" \n", end);
    return std::strtod(out.substr(start == std::string::npos ? 0 : start + 1).c_str(), nullptr);
}

// Pads the number to four digits, so 44 is looked for as "error M0044" and 105 as "error M0105".
std::string error_text(int number) {
    char text[32];
    std::snprintf(text, sizeof text, "error M%04d", number);
    return text;
}

// The result is compared only when error is 0; in the failing cases its 0 is a filler.
struct Case {
    const char *name;
    std::function<void(mxb::Program &, mxb::Code &)> body;  // leaves one value for x
    int error;      // 0: none
    double result;  // the value x gets
};

// It has to be pushed before the arguments. If the built-in takes one argument too few, that
// argument lands in x instead of the 7; if it takes one too many, the 7 itself is gone. No
// argument in these cases is a 7, so the two cannot be confused.
void sentinel(mxb::Code &c) { c.push_int(7); }  // what a built-in leaving nothing leaves for x

TEST_F(WindowBuiltins, EdgeCasesOfThePart) {
    using P = mxb::Program;
    using C = mxb::Code;
    using V = mxb::Value;
    // The global must belong to the same program as the code that pushes it, hence both
    // parameters. The cases pass kind 6 with a matrix and 13 with the string.
    auto global = [](P &p, C &c, const char *name, const V &v, int kind) { c.push_global(p.global(name, v), kind); };
    // The winsetactive rows mark the limits of a window number: -2147483648 passes and 2147483648,
    // one past the largest 32-bit integer, gives 118, as do a fraction and NaN. A real 1x1 matrix
    // counts as a number, a complex one gives 44, and a larger matrix or a string gives 41.
    const Case cases[] = {
        {"wingetactive", [](P &, C &c) { c.op("wingetactive"); }, 0, -1},
        {"winsetactive 3", [](P &, C &c) { c.push_int(3); c.op("winsetactive"); }, 0, -1},
        {"winsetactive -2147483648", [](P &, C &c) { c.push_real(-2147483648.0); c.op("winsetactive"); }, 0, -1},
        {"winsetactive 1x1 matrix", [&](P &p, C &c) { global(p, c, "m", V::matrix(1, 1, {4}), 6); c.op("winsetactive"); }, 0, -1},
        {"winsetactive 2.5", [](P &, C &c) { c.push_real(2.5); c.op("winsetactive"); }, 118, 0},
        {"winsetactive NaN", [](P &, C &c) { c.push_real(std::nan("")); c.op("winsetactive"); }, 118, 0},
        {"winsetactive 2^31", [](P &, C &c) { c.push_real(2147483648.0); c.op("winsetactive"); }, 118, 0},
        {"winsetactive 2x2", [&](P &p, C &c) { global(p, c, "m", V::matrix(2, 2, {1, 2, 3, 4}), 6); c.op("winsetactive"); }, 41, 0},
        {"winsetactive string", [&](P &p, C &c) { global(p, c, "s", V::string("ab"), 13); c.op("winsetactive"); }, 41, 0},
        {"winsetactive complex 1x1", [&](P &p, C &c) { global(p, c, "m", V::complex_matrix(1, 1, {1}, {2}), 6); c.op("winsetactive"); }, 44, 0},
        {"winrefresh 1 leaves nothing", [](P &, C &c) { sentinel(c); c.push_int(1); c.op("winrefresh"); }, 0, 7},
        {"winrefresh 1.5", [](P &, C &c) { sentinel(c); c.push_real(1.5); c.op("winrefresh"); }, 118, 0},
        {"winopenpqg 13x1", [&](P &p, C &c) {
             global(p, c, "v", V::matrix(13, 1, std::vector<double>(13, 1)), 6);
             c.push_string("a"); c.push_string("b"); c.op("winopenpqg"); }, 0, -1},
        {"winopenpqg 12x1", [&](P &p, C &c) {
             global(p, c, "v", V::matrix(12, 1, std::vector<double>(12, 1)), 6);
             c.push_string("a"); c.push_string("b"); c.op("winopenpqg"); }, 167, 0},
        {"winopenpqg 1x13", [&](P &p, C &c) {
             // Thirteen elements again, but lying in a row: the check is on the shape, 13 rows by
             // one column, and not on the number of elements.
             global(p, c, "v", V::matrix(1, 13, std::vector<double>(13, 1)), 6);
             c.push_string("a"); c.push_string("b"); c.op("winopenpqg"); }, 167, 0},
        {"winopenpqg complex", [&](P &p, C &c) {
             global(p, c, "v", V::complex_matrix(13, 1, std::vector<double>(13, 1), std::vector<double>(13, 1)), 6);
             c.push_string("a"); c.push_string("b"); c.op("winopenpqg"); }, 44, 0},
        {"winopenpqg number second", [&](P &p, C &c) {
             global(p, c, "v", V::matrix(13, 1, std::vector<double>(13, 1)), 6);
             c.push_int(1); c.push_string("b"); c.op("winopenpqg"); }, 165, 0},
        {"winopenpqg string first", [](P &, C &c) {
             c.push_string("v"); c.push_string("a"); c.push_string("b"); c.op("winopenpqg"); }, 165, 0},
        {"doswinopen t, 7", [](P &, C &c) { c.push_string("t"); c.push_int(7); c.op("doswinopen"); }, 0, 1},
        {"doswinopen t, matrix", [&](P &p, C &c) {
             c.push_string("t"); global(p, c, "m", V::matrix(2, 3, {1, 2, 3, 4, 5, 6}), 6); c.op("doswinopen"); }, 0, 1},
        {"doswinopen number title", [](P &, C &c) { c.push_int(1); c.push_int(7); c.op("doswinopen"); }, 165, 0},
        {"doswinopen string attributes", [](P &, C &c) { c.push_string("t"); c.push_string("u"); c.op("doswinopen"); }, 165, 0},
        {"doswincloseall leaves the stack", [](P &, C &c) { sentinel(c); c.op("doswincloseall"); }, 0, 7},
        {"showpqg number", [](P &, C &c) { sentinel(c); c.push_string("g.tkf"); c.push_int(1); c.op("showpqg"); }, 165, 0},
        {"graphmpg 1001 takes four", [](P &, C &c) {
             sentinel(c); for (int i = 0; i < 3; ++i) c.push_int(i); c.push_int(1001); c.op("graphmpg"); }, 0, 7},
        {"graphmpg 1002 takes five", [&](P &p, C &c) {
             // The mode 1002.9 counts as 1002: its fraction is dropped, not rounded up to 1003,
             // which would take seven entries where only five lie above the sentinel.
             sentinel(c); c.push_string("a"); global(p, c, "m", V::matrix(2, 2, {1, 2, 3, 4}), 6);
             c.push_int(3); c.push_real(4.5); c.push_real(1002.9); c.op("graphmpg"); }, 0, 7},
        {"graphmpg 1003 takes seven", [](P &, C &c) {
             // Six numbers and the mode make the seven entries; the 7 below them must survive.
             sentinel(c); for (int i = 0; i < 6; ++i) c.push_int(i); c.push_int(1003); c.op("graphmpg"); }, 0, 7},
        {"graphmpg 1004", [](P &, C &c) {
             sentinel(c); for (int i = 0; i < 6; ++i) c.push_int(i); c.push_int(1004); c.op("graphmpg"); }, 185, 0},
        {"graphmpg string mode", [](P &, C &c) {
             sentinel(c); for (int i = 0; i < 6; ++i) c.push_int(i); c.push_string("x"); c.op("graphmpg"); }, 185, 0},
    };
    for (const Case &k : cases) {
        const tmoxel_test::Result r = run_case(k.body);
        // Only the error number is checked here, since a program that stopped has no value of x to
        // compare.
        if (k.error != 0) {
            EXPECT_NE(r.err.find(error_text(k.error)), std::string::npos) << k.name << "\n" << r.out << r.err;
        } else {
            EXPECT_EQ(r.err.find("error M"), std::string::npos) << k.name << "\n" << r.err;
            EXPECT_EQ(printed(r.out), k.result) << k.name << "\n" << r.out;
        }
    }
}

// Too few arguments above the run's bottom: 105 from each built-in that
// takes some (graphmpg 1003 needs six more).
TEST_F(WindowBuiltins, MissingArgumentsGive105) {
    // These programs are built by hand because run_case would put its assignment target on the
    // stack first. Here nothing at all lies below the arguments.
    for (const char *op : {"winsetactive", "winrefresh", "winopenpqg", "doswinopen", "showpqg", "graphmpg"}) {
        mxb::Program p;
        mxb::Code &c = p.main();
        // The mode on top decides how many entries graphmpg wants, so it has to be there for the
        // count to matter. Five numbers and the mode make six entries, one short of the seven that
        // 1003 takes.
        if (std::string(op) == "graphmpg") {
            for (int i = 0; i < 5; ++i) c.push_int(i);
            c.push_int(1003);
        }
        c.op(op);
        c.end_of_code();
        p.write((work() / "w.mxc").string());
        const tmoxel_test::Result r = run({"-o", "-b", "w.mxc"});
        EXPECT_NE(r.err.find(error_text(105)), std::string::npos) << op << "\n" << r.err;
    }
}

// wingetactive needs room for one more entry: it answers -1 until the
// stack is full, then fails with 31.
TEST_F(WindowBuiltins, WingetactiveOnAFullStack) {
    // A small limit keeps the search below short: the stack must fill up before 40 entries.
    write_config("maxlocals = 20\n");
    auto fill = [&](int pushes) {
        mxb::Program p;
        mxb::Code &c = p.main();
        for (int i = 0; i < pushes; ++i) c.push_int(i);
        c.op("wingetactive");
        c.print();
        c.end_of_code();
        p.write((work() / "w.mxc").string());
        return run({"-o", "-b", "w.mxc"});
    };
    // The control for fill: the same pushes without the built-in or the print, to show that the
    // entries by themselves do not overflow.
    auto pushes_only = [&](int pushes) {
        mxb::Program p;
        mxb::Code &c = p.main();
        for (int i = 0; i < pushes; ++i) c.push_int(i);
        c.end_of_code();
        p.write((work() / "w.mxc").string());
        return run({"-o", "-b", "w.mxc"});
    };
    // The first count of entries below which wingetactive fails, found by
    // trying; the entries alone fit, so the 31 is wingetactive's.
    int n = 1;
    // Declared outside the loop because the failing run is examined after it. Should the loop
    // reach 40 without a failure, this holds a good run, and the assertion on n stops the test
    // first.
    tmoxel_test::Result last;
    for (; n < 40; ++n) {
        last = fill(n);
        if (last.err.find("error M") != std::string::npos) break;
        EXPECT_EQ(printed(last.out), -1) << n;
    }
    // At least ten counts must have answered -1 before the failure, so an error at the first tries
    // is not mistaken for a full stack.
    ASSERT_GT(n, 10);
    ASSERT_LT(n, 40);
    EXPECT_NE(last.err.find(error_text(31)), std::string::npos) << last.err;
    EXPECT_EQ(pushes_only(n).err.find("error M"), std::string::npos);
}

// showpqg reaches the terminal's viewer hand-off: a recording viewer in
// the home directory gets the file name; the program goes on.
TEST_F(WindowBuiltins, ShowpqgStartsTheViewerFromTheHome) {
    const fs::path log = dir_ / "viewer.log";
    for (const char *name : {"mxview", "myview"}) {
        // Each script appends a line with its own path and its arguments, so the log tells which
        // viewer ran, what it was given and in what order. The chmod is needed because a newly
        // written file is not executable.
        test_files::write_file(home() / name, std::string("#!/bin/sh\necho \"$0 $*\" >> ") + log.string() + "\n");
        chmod((home() / name).c_str(), 0755);
    }
    // The second word of "myview s" does not reach the script: its line holds the file name and
    // nothing else.
    const std::pair<const char *, const char *> cases[] = {{"", "mxview g.tkf"}, {"myview s", "myview g.tkf"}};
    std::string expected;
    for (const auto &[viewer, line] : cases) {
        // The capture names viewer explicitly because C++17 does not let a lambda capture a
        // structured binding directly. Holding it by reference is fine, as run_case calls the body
        // before it returns.
        const tmoxel_test::Result r = run_case([&, &viewer = viewer](mxb::Program &, mxb::Code &c) {
            sentinel(c);
            c.push_string("g.tkf");
            c.push_string(viewer);
            c.op("showpqg");
        });
        EXPECT_EQ(r.err.find("error M"), std::string::npos) << r.err;
        EXPECT_EQ(printed(r.out), 7) << viewer;
        // The log is not cleared between the two runs, so the expected text grows with them. The
        // comparison at the end then also fails if a viewer was started twice or not at all.
        expected += home().string() + "/" + line + "\n";
    }
    EXPECT_EQ(test_files::read_file(log), expected);
}

}  // namespace

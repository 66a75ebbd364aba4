// Two tmoxel processes and one output file: appends of both land whole, and
// a process that would empty the file while another writes it is refused
// with the open error instead of dropping the other's lines.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/terminal/tmoxel_child.h"

namespace tmoxel_test {
namespace {

// output on (or reset); screen off; prints from..to, a line each; output off.
std::string printing_program(int form, int from, int to, bool wait_between = false) {
    std::string text = ".source \"w.src\"\n.global k\n    file \"w.src\" 1\n";
    text += "    screen\n    word 0\n";
    text += "    output\n    word " + std::to_string(form) + "\n";
    auto loop = [&](int a, int b, int slot) {
        text += "    push.int " + std::to_string(a) + "\n    push.int " + std::to_string(b) +
                "\n    push.int 1\n    forinit " + std::to_string(slot) + " done" + std::to_string(slot) +
                "\n    vfor " + std::to_string(slot) + "\n    print\n    push.str \"\\n\"\n    print\n    endfor\ndone" + std::to_string(slot) + ":\n";
    };
    if (wait_between) {
        const int middle = (from + to) / 2;
        loop(from, middle, 0);
        text += "    target.global k\n    keyw\n    =\n";
        loop(middle + 1, to, 1);
    } else {
        loop(from, to, 0);
    }
    text += "    output\n    word 1\n    eoc\n";
    return text;
}

// The output file's lines, each N printed as "N.000..." with blanks and the
// file's CR LF; counts of each N, or an empty map when a line is not whole.
std::map<int, int> line_counts(const std::string &text, size_t *lines) {
    std::map<int, int> counts;
    const std::regex whole(R"( *([0-9]+)\.0+ *)");
    size_t start = 0;
    *lines = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) return {};
        std::smatch m;
        const std::string line = text.substr(start, end - start);
        if (!std::regex_match(line, m, whole)) return {};
        ++counts[std::stoi(m[1].str())];
        ++*lines;
        start = end + 2;
    }
    return counts;
}

class SharedOutput : public TmoxelTest {};

TEST_F(SharedOutput, TwoProcessesAppendingKeepEveryLineWhole) {
    program("append.mxc", printing_program(2, 1, 20000));
    Child first({"-o", "-b", "append.mxc"}, work(), env());
    Child second({"-o", "-b", "append.mxc"}, work(), env());
    const Result a = first.finish(120000);
    const Result b = second.finish(120000);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    size_t lines = 0;
    const std::map<int, int> counts = line_counts(test_files::read_file(work() / "output.out"), &lines);
    EXPECT_EQ(lines, 40000u);
    ASSERT_EQ(counts.size(), 20000u);
    for (const auto &[value, count] : counts) ASSERT_EQ(count, 2) << value;
}

TEST_F(SharedOutput, EmptyingAFileAnotherProcessWritesIsRefused) {
    // The writer prints 1..100, waits for a key with the file open, then
    // prints 101..200; the second process resets the file in between.
    program("writer.mxc", printing_program(2, 1, 200, true));
    program("reset.mxc", printing_program(3, 7, 7));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(work() / "output.out");
        Child writer({"-o", "-b", "writer.mxc"}, work(), env());
        // The first half is in the file once it holds 100 whole lines.
        size_t lines = 0;
        for (int i = 0; i < 3000 && lines < 100; ++i) {
            if (std::filesystem::exists(work() / "output.out"))
                line_counts(test_files::read_file(work() / "output.out"), &lines);
            if (lines < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(lines, 100u);
        const Result reset = Child({"-o", "-b", "reset.mxc"}, work(), env()).finish();
        EXPECT_NE(reset.err.find("M0087"), std::string::npos) << reset.err;
        writer.write_input("k\n");
        const Result w = writer.finish();
        EXPECT_EQ(w.status, 0) << w.err;
        const std::map<int, int> counts = line_counts(test_files::read_file(work() / "output.out"), &lines);
        EXPECT_EQ(lines, 200u);
        EXPECT_EQ(counts.size(), 200u);
        EXPECT_EQ(counts.count(7), 1u);
        EXPECT_EQ(counts.begin()->first, 1);
        EXPECT_EQ(counts.rbegin()->first, 200);
    }
}

}  // namespace
}  // namespace tmoxel_test

// The whole road: ascor converts a CSV into a data set, and a builder-made
// program run by tmoxel opens it, reads every row with readr and prints
// the values at full precision; they equal the CSV's, the missing one
// included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/executer/exec.h"
#include "tests/ascor/support.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/terminal/tmoxel_child.h"

namespace {

constexpr int ROWS = 1000;
constexpr int COLUMNS = 4;

// Print settings: the 'e' form, a blank between values, a line per row.
constexpr uint32_t FIELDS = (1u << 8) | (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4);
constexpr uint32_t WITH_OPERANDS = 1u << 6;
constexpr uint32_t E_FORM_BLANK_ROWS = 3 | (1u << 7) | (1u << 10);

class RoundTrip : public tmoxel_test::TmoxelTest {};

// open h = name; x = readr(h, rows); format /re 25,16; print x;
void write_reader(const std::string &path, const std::string &data_set, int rows) {
    mxb::Program p;
    p.used_source("roundtrip.src");
    const int64_t h = p.scalar("h", 0);
    const int64_t x = p.uninitialised("x");
    mxb::Code &c = p.main();
    c.file(1, 1);
    c.push_string(data_set);
    c.op(OPC_stmt_open);
    c.word(0);  // read
    c.word(0);
    c.word(0);  // no index variables
    c.target_global(h);
    c.push_int(0);
    c.op("=");
    c.file(1, 2);
    c.target_global(x);
    c.push_global(h);
    c.push_real(rows);
    c.op(OPC_intr_readr);
    c.op("=");
    c.file(1, 3);
    c.push_real(25);
    c.push_real(16);
    c.format(FIELDS | WITH_OPERANDS, E_FORM_BLANK_ROWS);
    c.push_global(x);
    c.print();
    c.end_of_code();
    p.write(path);
}

TEST_F(RoundTrip, EveryValueOfTheCsvComesBackThroughTmoxel) {
    // Values of many magnitudes with 17 significant digits, and one ".".
    std::vector<double> values;
    std::string csv;
    for (int r = 0; r < ROWS; ++r) {
        for (int k = 0; k < COLUMNS; ++k) {
            const double v = std::ldexp(std::sin(1.0 + r * COLUMNS + k), (r % 41) - 20) * (k % 2 == 0 ? 1 : -3);
            values.push_back(v);
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", v);
            csv += (r == 500 && k == 2) ? std::string(".") : std::string(text);
            csv += k + 1 < COLUMNS ? "," : "\n";
        }
    }
    test_files::write_file(work() / "data.csv", csv);
    test_files::write_file(work() / "conv.cmd", "INPUT data.csv; OUTPUT data; INVAR a b c d; OUTTYP D;\n");
    const ascor_test::result made = ascor_test::run_ascor({"conv", "-noc"}, work());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    ASSERT_TRUE(std::filesystem::exists(work() / "data.dat"));

    write_reader((work() / "read.mxc").string(), "data.dat", ROWS);
    const tmoxel_test::Result r = run({"-o", "-b", "read.mxc"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::istringstream in(r.out);
    std::string token;
    size_t i = 0;
    while (in >> token) {
        ASSERT_LT(i, values.size()) << "more values printed than the CSV holds: " << token;
        if (i == size_t(500 * COLUMNS + 2)) {
            EXPECT_EQ(token, ".") << "the missing value";
        } else {
            const double printed = std::strtod(token.c_str(), nullptr);
            EXPECT_EQ(printed, values[i]) << "row " << i / COLUMNS + 1 << ", column " << i % COLUMNS + 1 << ": " << token;
        }
        ++i;
    }
    EXPECT_EQ(i, values.size());
}

}  // namespace

// What the ascor tests share: the real program run as a child process in a
// directory of the test's own, and an independent writer of the expected
// data set bytes, built from the v96 layout table and nothing of ascor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace ascor_test {

namespace fs = std::filesystem;

struct result {
    std::string out;
    std::string err;
    int status = -1;  // the exit status as the shell shows it; -1 when killed
};

struct run_options {
    bool small = false;           // the build with a 64-byte buffer and a 128-byte block
    uint64_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes (0: none): writes beyond fail
};

// Runs ascor (no shell) with its arguments in `cwd`.
result run_ascor(const std::vector<std::string> &args, const fs::path &cwd, const run_options &options = {});

// A test in a fresh directory with helpers for its files.
class AscorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
    // The names of the directory's entries, sorted.
    std::vector<std::string> entries() const;
    // Names of working files ("out_...") left in the directory.
    std::vector<std::string> working_files() const;
    // The absolute name of a file of the directory, as ascor prints it.
    std::string full(const std::string &name) const;
    // Writes "run.cmd" and runs "ascor run -noc".
    result run_command(const std::string &command, const run_options &options = {});

    fs::path dir;

private:
    test_files::TempDir *temp_ = nullptr;
};

// Expected data sets, from the layout table: words little-endian.
struct column {
    std::string name;
    uint8_t type;  // 1 numeric, 0 character
};
inline column num(const std::string &name) { return {name, 1}; }
inline column chr(const std::string &name) { return {name, 0}; }

// Elements as the file holds them.
std::string e8(double x);
std::string e4(float x);
std::string e2(int16_t x);
std::string e8_text(const std::string &text);  // up to 8 characters, NUL-padded
std::string missing8();
std::string missing4();
std::string missing2();
double missing_value();

// The whole file: head, header, names, types and padding, then the rows'
// bytes as given. `rows` is the count written into the header.
std::string expected_dataset(const std::vector<column> &columns, uint32_t element_size, bool complex, uint32_t rows,
                             const std::string &row_bytes);

// The parts of a data set's header the tests read back.
struct header_view {
    uint32_t element_size = 0;
    uint32_t complex = 0;
    uint32_t header_size = 0;
    uint32_t rows = 0;
    uint32_t columns = 0;
    std::vector<std::string> names;  // without their NUL padding
    std::vector<uint8_t> types;
};
header_view read_header(const std::string &bytes);

// Byte-for-byte comparison that names the first difference.
::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected);

}  // namespace ascor_test

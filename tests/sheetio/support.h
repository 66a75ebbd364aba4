// What the sheetio tests share: a temporary working directory, running
// programs (openpyxl through oxl.py, the dump tool, helpers) with their
// output, and small file helpers.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sheetio/sheetio.h"

namespace sheetio_test {

namespace fs = std::filesystem;

// A fresh directory that is also the current directory for the test's run.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    fs::path dir;

private:
    fs::path old_cwd_;
};

// A temporary directory with the spreadsheet application attached, and one
// call's write or read of a range: open (creating, for a write), select,
// put and save, or get.
class WorkbookTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        sheetio::attach_spreadsheet_app(app);
    }
    // The name made absolute as the application takes it.
    static std::string full(const std::string &file) {
        std::string path;
        EXPECT_EQ(sheetio::make_full_path(file.c_str(), path), sheetio::wb::SS_OK);
        return path;
    }
    sheetio::Status put(const std::string &file, uint32_t sheet, const char *range_text,
                        const sheetio::wb::CellBlock &block) {
        using namespace sheetio;
        using namespace sheetio::wb;
        WorkbookRef ref;
        Status status = open_workbook(app, full(file), true, ref);
        Range range;
        if (!failed(status)) status = select_range(ref, sheet, range_text, block.rows, block.cols, true, range);
        if (!failed(status)) status = range.set_value(block);
        if (!failed(status)) status = close_workbook(ref, true);
        discard_workbook(ref);
        return status;
    }
    sheetio::wb::CellBlock get(const std::string &file, uint32_t sheet, const char *range_text) {
        using namespace sheetio;
        using namespace sheetio::wb;
        WorkbookRef ref;
        CellBlock block;
        Range range;
        EXPECT_EQ(open_workbook(app, full(file), false, ref), SS_OK);
        EXPECT_EQ(select_range(ref, sheet, range_text, 0, 0, false, range), SS_OK);
        EXPECT_EQ(range.value(block), SS_OK);
        discard_workbook(ref);
        return block;
    }
    sheetio::SpreadsheetApp app;
};

// Runs a program with arguments (no shell), feeding `input`; its standard
// output, its exit status in `status` (-1 when it did not end normally) and,
// when asked, its standard error (both short: read one after the other).
std::string run(const std::vector<std::string> &argv, int *status = nullptr, const std::string &input = "",
                std::string *standard_error = nullptr);
// openpyxl through oxl.py; a failure of the script fails the test.
std::string oxl(const std::string &command, const std::string &path, const std::string &input = "");

// A lock-holder process (sheetio_lock_holder) driven through pipes: "take"
// answers "took 1" or "took 0", "release" answers "released".
class Holder {
public:
    // prepare runs in the new process before the holder program takes its
    // place; when it returns false the process ends with status 77.
    explicit Holder(const std::vector<std::pair<std::string, std::string>> &env = {},
                    const std::function<bool()> &prepare = nullptr);
    ~Holder();
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    // Sends a command and returns the answer line.
    std::string ask(const std::string &command);
    void kill();
    // Ends the holder and returns what it wrote on standard error.
    std::string standard_error();

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1, errors_ = -1;
};

std::string read_file(const fs::path &path);
void write_file(const fs::path &path, const std::string &bytes);

// Hand-made workbooks: a zip archive of the given entries (name, bytes), and
// the entries of a package of one worksheet "S" whose sheet data, shared
// strings and (when given) format records are as given, which openpyxl
// reads too.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;
void write_zip(const std::string &path, const ZipEntries &entries);
extern const char *const MAIN_NS_ATTR;  // the default namespace of the parts
ZipEntries package(const std::string &sheet_data, const std::string &strings = "<si><t>s</t></si>",
                   const std::string &cell_formats = "");

// Sheet data of workbooks that other programs write. Formula cells whose
// file stored no result (as openpyxl writes every formula): A1 = 1, A2 = 2,
// A3 = SUM(A1:A2) with an empty value and B5 = A3*2 with none.
extern const char *const FORMULAS_WITHOUT_RESULTS;
// Numbers beyond the doubles: A1 the largest double as openpyxl writes it
// (its 16 digits round past it), B1 a number that is none, C1 7, D1 -INF as
// LibreOffice writes an infinity.
extern const char *const NUMBERS_BEYOND;

// Lines of `text` that are not in `other` (in order).
std::vector<std::string> lines_not_in(const std::string &text, const std::string &other);

}  // namespace sheetio_test

// Threads that write and read workbooks at once share the records of the
// package saves (more files than records are kept, and one thread drops
// them all after each of its rounds): every thread reads back exactly what
// it wrote.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sheetio/sheetio.h"
#include "sheetio/wb/model.h"

namespace {

namespace fs = std::filesystem;
using namespace sheetio;
using namespace sheetio::wb;

constexpr int32_t COLS = 4;

Cell value_at(int32_t thread, int32_t row, int32_t col, int32_t round) {
    if (col == 2)
        return Cell::make_text("t" + std::to_string(thread) + "." + std::to_string(row) + "." + std::to_string(round));
    return Cell::make_number(thread * 1e6 + row * 10 + col + round * 0.5);
}

// One call's write of a block at row `row` (a one-cell range text grown to
// the block), as the workers do it.
Status put(SpreadsheetApp &app, const std::string &path, int32_t row, const CellBlock &block) {
    WorkbookRef ref;
    Status status = open_workbook(app, path, true, ref);
    Range range;
    const std::string text = "A" + std::to_string(row);
    if (!failed(status)) status = select_range(ref, 1, text.c_str(), block.rows, block.cols, true, range);
    if (!failed(status)) status = range.set_value(block);
    if (!failed(status)) status = close_workbook(ref, true);
    discard_workbook(ref);
    return status;
}

Status get(SpreadsheetApp &app, const std::string &path, CellBlock &block) {
    WorkbookRef ref;
    Status status = open_workbook(app, path, false, ref);
    Range range;
    if (!failed(status)) status = select_range(ref, 1, "A1", 0, 0, false, range);
    if (!failed(status)) status = range.value(block);
    discard_workbook(ref);
    return status;
}

TEST(SavesThreads, WritersAndReadersShareTheRecords) {
    std::string templ = (fs::temp_directory_path() / "sheetio_threads.XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path dir = templ;
    constexpr int32_t THREADS = 6, ROUNDS = 12, ROWS = 3;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            SpreadsheetApp app;
            attach_spreadsheet_app(app);
            const std::string path = (dir / ("t" + std::to_string(t) + ".xlsx")).string();
            std::vector<std::vector<Cell>> want;  // by row, from row 1
            for (int32_t round = 0; round < ROUNDS; ++round) {
                // Rows appended below, and every third round row 1 written again.
                const int32_t row = round % 3 == 2 ? 1 : int32_t(want.size()) + 1;
                const int32_t rows = round % 3 == 2 ? 1 : ROWS;
                CellBlock block{rows, COLS, {}};
                for (int32_t j = 0; j < COLS; ++j)
                    for (int32_t i = 0; i < rows; ++i) block.cells.push_back(value_at(t, row + i, j, round));
                if (failed(put(app, path, row, block))) ++failures;
                for (int32_t i = 0; i < rows; ++i) {
                    if (size_t(row + i) > want.size()) want.emplace_back(COLS);
                    for (int32_t j = 0; j < COLS; ++j) want[size_t(row + i - 1)][size_t(j)] = block.at(i, j);
                }
                CellBlock back;
                if (failed(get(app, path, back)) || back.rows != int32_t(want.size()) || back.cols != COLS) {
                    ++failures;
                    continue;
                }
                for (int32_t i = 0; i < back.rows; ++i)
                    for (int32_t j = 0; j < COLS; ++j)
                        if (!(back.at(i, j) == want[size_t(i)][size_t(j)])) ++failures;
                if (t == 0) forget_saves();
            }
            release_spreadsheet_app(app);
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    forget_saves();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace

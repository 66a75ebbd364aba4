// The record that a package save keeps of its file: a later write from the
// record (rows appended to rows copied compressed, sheets read only when
// needed) gives the same parts as a write after reading the file in full,
// reads see every cell, and a file that anything else changed is read in
// full again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sheetio/sheetio.h"
#include "sheetio/wb/model.h"
#include "tests/sheetio/support.h"

namespace sheetio_test {
namespace {

using namespace sheetio;
using namespace sheetio::wb;

// One call's write: a block at a range of a sheet, its cells of one kind:
// 'n' numbers, 't' texts, 'd' dates, 'm' a mix of every kind (an empty
// cell among them).
struct Call {
    const char *file;
    uint32_t sheet;
    const char *range;
    int32_t rows, cols;
    char kind;
};

Cell cell_of(char kind, int32_t i, int32_t j, int32_t seed) {
    const int32_t k = seed * 131 + i * 17 + j;
    switch (kind == 'm' ? "ntdbeEn"[k % 7] : kind) {
    case 't': return Cell::make_text("t" + std::to_string(k) + (k % 3 ? "<&>" : ""));
    case 'd': return Cell::make_date(40945 + k + (k % 4) / 8.0);
    case 'b': return Cell::make_boolean(k % 2 == 0);
    case 'e': return Cell::make_error(CELL_ERR_NA);
    case 'E': return Cell();
    default: return Cell::make_number(k % 5 == 0 ? k * 1e6 : k + 0.25 * (k % 4) - 1000);
    }
}

CellBlock block_of(const Call &call, int32_t seed) {
    CellBlock block{call.rows, call.cols, {}};
    for (int32_t j = 0; j < call.cols; ++j)
        for (int32_t i = 0; i < call.rows; ++i) block.cells.push_back(cell_of(call.kind, i, j, seed));
    return block;
}

class Saves : public WorkbookTest {
protected:
    void SetUp() override {
        forget_saves();
        WorkbookTest::SetUp();
    }
    void TearDown() override {
        forget_saves();
        WorkbookTest::TearDown();
    }
    // Whether the file's record would serve its next open.
    static bool recorded(const std::string &file) {
        SavedBook saved;
        return recall_save(full(file), read_file(file), saved);
    }
};

// Rows appended to a new workbook and to openpyxl's workbooks, cells
// replaced inside rows already there, new sheets, dates that need a date
// format, a shared formula's head: the same calls once with the records
// and once with every file read in full give files whose parts are the
// same byte for byte.
TEST_F(Saves, WritesFromTheRecordGiveTheSamePartsAsAfterAFullRead) {
    const Call calls[] = {
        {"n.xlsx", 1, "A1", 300, 10, 'n'},  {"n.xlsx", 1, "A301", 200, 10, 'n'}, {"n.xlsx", 1, "A501", 3, 3, 't'},
        {"n.xlsx", 1, "D505", 2, 2, 'd'},   {"n.xlsx", 1, "B10", 2, 3, 'm'},     {"n.xlsx", 1, "A600", 1, 10, 'n'},
        {"n.xlsx", 2, "A1", 5, 2, 'm'},     {"n.xlsx", 2, "A6", 5, 2, 'm'},      {"n.xlsx", 1, "A601", 2, 2, 'm'},
        // Markup of several pieces, new and appended.
        {"n.xlsx", 3, "A1", 2000, 6, 'n'},  {"n.xlsx", 3, "A2001", 2000, 6, 'm'},
        {"f.xlsx", 1, "A10", 3, 4, 'n'},    {"f.xlsx", 1, "A13", 3, 4, 'm'},     {"f.xlsx", 2, "A1", 2, 2, 'd'},
        {"f.xlsx", 2, "A3", 2, 2, 'd'},     {"f.xlsx", 3, "A6", 2, 2, 'n'},      {"f.xlsx", 1, "F3", 1, 1, 'n'},
        {"f.xlsx", 1, "A20", 1, 3, 'm'},    {"f.xlsx", 4, "B2", 2, 2, 'm'},      {"f.xlsx", 4, "B4", 2, 2, 't'},
        {"g.xlsx", 1, "A5", 2, 2, 'd'},     {"g.xlsx", 1, "A7", 2, 2, 'm'},
    };
    for (const char *way : {"recorded", "read"}) {
        fs::create_directory(way);
        oxl("fixture", std::string(way) + "/f.xlsx");
        oxl("fixture1904", std::string(way) + "/g.xlsx");
    }
    // openpyxl stamps its files with the time: both ways start from the same bytes.
    fs::copy_file("recorded/f.xlsx", "read/f.xlsx", fs::copy_options::overwrite_existing);
    fs::copy_file("recorded/g.xlsx", "read/g.xlsx", fs::copy_options::overwrite_existing);
    for (const std::string way : {"recorded/", "read/"}) {
        int32_t seed = 0;
        for (const Call &call : calls) {
            SCOPED_TRACE(way + call.file + " " + call.range);
            const std::string file = way + call.file;
            if (way == "read/") {
                forget_saves();
            } else {
                // The record serves every call after the first on a file.
                EXPECT_EQ(recorded(file), seed > 0 && std::string(call.file) == calls[seed - 1].file);
            }
            ASSERT_EQ(put(file, call.sheet, call.range, block_of(call, ++seed)), SS_OK);
        }
    }
    for (const char *file : {"n.xlsx", "f.xlsx", "g.xlsx"}) {
        SCOPED_TRACE(file);
        const std::string a = oxl("entries", std::string("recorded/") + file);
        EXPECT_EQ(a, oxl("entries", std::string("read/") + file));
        EXPECT_EQ(oxl("cells", std::string("recorded/") + file), oxl("cells", std::string("read/") + file));
    }
}

// Reads of a workbook opened from its record: the rows read from the file
// when asked for and those written since, the used area without reading.
TEST_F(Saves, ReadsSeeEveryCell) {
    const Call first{"r.xlsx", 1, "A1", 4, 3, 'm'}, below{"r.xlsx", 1, "A5", 3, 3, 'm'};
    const CellBlock a = block_of(first, 1), b = block_of(below, 2);
    ASSERT_EQ(put("r.xlsx", 1, "A1", a), SS_OK);
    ASSERT_EQ(put("r.xlsx", 1, "A5", b), SS_OK);
    ASSERT_TRUE(recorded("r.xlsx"));
    CellBlock want{7, 3, {}};
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 7; ++i) want.cells.push_back(i < 4 ? a.at(i, j) : b.at(i - 4, j));
    // From A1 to the last used cell; then only the appended rows; then one
    // row of each.
    EXPECT_EQ(get("r.xlsx", 1, "A1").cells, want.cells);
    ASSERT_TRUE(recorded("r.xlsx"));
    EXPECT_EQ(get("r.xlsx", 1, "A5:C7").cells, b.cells);
    const CellBlock rows = get("r.xlsx", 1, "B4:B5");
    ASSERT_EQ(rows.cells.size(), 2u);
    EXPECT_EQ(rows.cells[0], a.at(3, 1));
    EXPECT_EQ(rows.cells[1], b.at(0, 1));

    // A write that appends after a read, and one into rows already there.
    const Call more{"r.xlsx", 1, "A8", 1, 3, 'n'}, inside{"r.xlsx", 1, "B2", 1, 1, 't'};
    ASSERT_EQ(put("r.xlsx", 1, "A8", block_of(more, 3)), SS_OK);
    ASSERT_EQ(put("r.xlsx", 1, "B2", block_of(inside, 4)), SS_OK);
    const CellBlock all = get("r.xlsx", 1, "A1");
    ASSERT_EQ(all.rows, 8);
    EXPECT_EQ(all.at(7, 2), block_of(more, 3).at(0, 2));
    EXPECT_EQ(all.at(1, 1), block_of(inside, 4).cells[0]);
    EXPECT_EQ(all.at(6, 0), b.at(2, 0));
}

// A file that another program changed after the save (in place, with its
// old time put back; or by the same number of bytes) is read in full: the
// next write keeps what the file then holds. The same bytes written back
// are the recorded file again.
TEST_F(Saves, AFileChangedBehindTheRecordIsReadInFull) {
    const Call call{"c.xlsx", 1, "A1", 3, 3, 'n'};
    ASSERT_EQ(put("c.xlsx", 1, "A1", block_of(call, 1)), SS_OK);
    const std::string saved = read_file("c.xlsx");
    struct stat before;
    ASSERT_EQ(::stat("c.xlsx", &before), 0);
    auto overwrite_in_place = [&](const std::string &bytes) {
        const int fd = ::open("c.xlsx", O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        struct stat after;
        ASSERT_EQ(::stat("c.xlsx", &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    };

    // openpyxl's workbook of other cells in its place.
    oxl("write", "other.xlsx", "A1\tnumber\t7.5\nB1\ttext\tmine\n");
    overwrite_in_place(read_file("other.xlsx"));
    EXPECT_FALSE(recorded("c.xlsx"));
    ASSERT_EQ(put("c.xlsx", 1, "A2", CellBlock{1, 1, {Cell::make_number(2)}}), SS_OK);
    EXPECT_EQ(oxl("cells", "c.xlsx"), "sheet\tSheet\nA1\tnumber\t7.5\nB1\ttext\tmine\nA2\tnumber\t2.0\n");

    // The recorded bytes again, then one byte of its central directory
    // changed (the version that made an entry): the same size.
    ASSERT_TRUE(fs::remove("c.xlsx"));
    write_file("c.xlsx", saved);
    ASSERT_EQ(::stat("c.xlsx", &before), 0);
    forget_saves();
    ASSERT_EQ(put("c.xlsx", 1, "A1", block_of(call, 1)), SS_OK);
    const std::string recorded_bytes = read_file("c.xlsx");
    ASSERT_TRUE(recorded("c.xlsx"));
    std::string changed = recorded_bytes;
    const size_t directory = changed.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(directory, std::string::npos);
    changed[directory + 5] = char(changed[directory + 5] ^ 1);
    ASSERT_EQ(::stat("c.xlsx", &before), 0);
    overwrite_in_place(changed);
    EXPECT_FALSE(recorded("c.xlsx"));
    overwrite_in_place(recorded_bytes);
    EXPECT_TRUE(recorded("c.xlsx"));
    ASSERT_EQ(put("c.xlsx", 1, "A4", CellBlock{1, 1, {Cell::make_text("end")}}), SS_OK);
    const std::string cells = oxl("cells", "c.xlsx");
    EXPECT_NE(cells.find("C3\tnumber\t"), std::string::npos) << cells;
    EXPECT_NE(cells.find("A4\ttext\tend\n"), std::string::npos) << cells;
}

}  // namespace
}  // namespace sheetio_test

// The row built-ins readr, writer and seekr, and eof on data sets and
// streams: blocks of rows, the errors of their operands and slots, complex
// rows, positions, the 32-bit row count, and failing system calls.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "kernel/datasets/datasets.h"
#include "kernel/platform/platform.h"
#include "tests/datasets/ds_fixture.h"
#include "tests/support/fail_calls.h"

namespace {

using namespace ds_test;

const std::string FOUR_ROWS =
    R"({"size": 8, "columns": [["A", 1], ["B", 1]], "rows": [[1, 2], [3, 4], [5, 6], [7, 8]]})";

using Rows = DataSets;

TEST_F(Rows, BlocksOfRowsUpToTheEnd) {
    const std::string file = path("four.dat");
    write_dataset(FOUR_ROWS, file);
    Script s;
    s.open("h", str(file))
        .set("a", OPC_intr_readr, {var("h"), num(1)})
        .set("rest", OPC_intr_readr, {var("h"), num(10)})
        .set("at_end", OPC_intr_eof, {var("h")})
        .set("more", OPC_intr_readr, {var("h"), num(1)});
    EXPECT_EQ(run(s), 1);
    EXPECT_TRUE(reported("M0125")) << errors();
    EXPECT_EQ(global("a"), "m 1x2 [1 2]");
    EXPECT_EQ(global("rest"), "m 3x2 [3 4 5 6 7 8]");
    EXPECT_EQ(global("at_end"), "1");
    // A count of 0, of less than one row, or a NaN reads nothing.
    for (double count : {0.0, 0.5, -3.0, double(NAN)}) {
        SCOPED_TRACE(count);
        Script t;
        t.open("h", str(file)).set("m", OPC_intr_readr, {var("h"), num(count)});
        EXPECT_EQ(run(t), 1);
        EXPECT_TRUE(reported("M0125")) << errors();
    }
    // A count far beyond the rows left allocates for the rows left.
    Script u;
    u.open("h", str(file)).set("m", OPC_intr_readr, {var("h"), num(1e300)});
    ASSERT_EQ(run(u), 0) << errors();
    EXPECT_EQ(value("m")->words, 8u);
}

TEST_F(Rows, OperandAndSlotChecks) {
    const std::string file = path("four.dat");
    write_dataset(FOUR_ROWS, file);
    host_test::write_file(path("text.txt"), "abc\n");
    struct Case {
        const char *what;
        int opcode;
        std::vector<Arg> args;
        const char *error;
    };
    const Case cases[] = {
        {"readr, one operand", OPC_intr_readr, {var("h")}, "M0105"},
        {"readr, a string count", OPC_intr_readr, {var("h"), str("2")}, "M0165"},
        {"readr, handle 2.5", OPC_intr_readr, {num(2.5), num(1)}, "M0080"},
        {"readr, handle 101", OPC_intr_readr, {num(101), num(1)}, "M0122"},
        {"readr, handle 0", OPC_intr_readr, {num(0), num(1)}, "M0122"},
        {"readr, a free handle", OPC_intr_readr, {num(50), num(1)}, "M0123"},
        {"readr, a stream", OPC_intr_readr, {var("t"), num(1)}, "M0085"},
        {"writer, three columns into two", OPC_intr_writer, {var("u"), var("three")}, "M0046"},
        {"writer, a data set open for reading", OPC_intr_writer, {var("h"), var("two")}, "M0127"},
        {"writer, complex into a real data set", OPC_intr_writer, {var("u"), var("complex")}, "M0045"},
        {"writer, a 2x1 handle", OPC_intr_writer, {var("pair"), var("two")}, "M0300"},
        {"writer, a string handle", OPC_intr_writer, {str("1"), var("two")}, "M0165"},
        {"writer, handle 1.5", OPC_intr_writer, {num(1.5), var("two")}, "M0080"},
        {"writer, handle 101", OPC_intr_writer, {num(101), var("two")}, "M0122"},
        {"writer, a free handle", OPC_intr_writer, {num(50), var("two")}, "M0127"},
        {"writer, a string to write", OPC_intr_writer, {var("u"), str("ab")}, "M0165"},
        {"seekr, row -2", OPC_intr_seekr, {var("h"), num(-2)}, "M0135"},
        {"seekr, a NaN row", OPC_intr_seekr, {var("h"), num(NAN)}, "M0135"},
        {"seekr, a stream", OPC_intr_seekr, {var("t"), num(1)}, "M0134"},
        {"seekr, a free handle", OPC_intr_seekr, {num(50), num(1)}, "M0134"},
        {"seekr, handle 2.5", OPC_intr_seekr, {num(2.5), num(1)}, "M0080"},
        {"seekr, handle -1", OPC_intr_seekr, {num(-1), num(1)}, "M0122"},
        {"seekr, a string row", OPC_intr_seekr, {var("h"), str("1")}, "M0165"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Script s;
        s.global("names", Value::string_array(2, 1, {"A", "B"}));
        s.global("two", Value::matrix(1, 2, {1, 2}));
        s.global("three", Value::matrix(1, 3, {1, 2, 3}));
        s.global("complex", Value::complex_matrix(1, 2, {1, 2}, {3, 4}));
        s.global("pair", Value::matrix(2, 1, {1, 2}));
        s.open("h", str(file))
            .set("t", OPC_intr_fopen, {str(path("text.txt")), str("r")})
            .create("u", str(path("out.dat")), var("names"), num(0), num(8))
            .set("x", c.opcode, c.args);
        EXPECT_EQ(run(s), 1);
        EXPECT_TRUE(reported(c.error)) << errors();
    }
}

TEST_F(Rows, ComplexRowsBothWays) {
    for (int size : {2, 4, 8}) {
        SCOPED_TRACE(size);
        const std::string file = path("complex.dat");
        Script s;
        s.global("names", Value::string_array(2, 1, {"A", "B"}));
        s.global("z", Value::complex_matrix(2, 2, {1, 2, 3, 4}, {-1, -2, -3, -4}));
        s.global("x", Value::matrix(1, 2, {5, 6}));
        s.create("h", str(file), var("names"), num(0), num(size), nullptr, NAMES_VALUE | COMPLEX)
            .set("n", OPC_intr_writer, {var("h"), var("z")})
            .set("m", OPC_intr_writer, {var("h"), var("x")})
            .set("complex", OPC_intr_iscplxf, {var("h")})
            .close("h")
            .open("h", str(file))
            .set("a", OPC_intr_readr, {var("h"), num(2)})
            .set("b", OPC_intr_readr, {var("h"), num(2)})
            .set("row", OPC_intr_seekr, {var("h"), num(2)})
            .set("c", OPC_intr_readr, {var("h"), num(1)});
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(global("n"), "2");
        EXPECT_EQ(global("m"), "1");
        EXPECT_EQ(global("complex"), "1");
        EXPECT_EQ(global("a"), "c 2x2 [1 2 3 4 | -1 -2 -3 -4]");
        // A real matrix gets imaginary parts 0.
        EXPECT_EQ(global("b"), "c 1x2 [5 6 | 0 0]");
        EXPECT_EQ(global("row"), "2");
        EXPECT_EQ(global("c"), "c 1x2 [3 4 | -3 -4]");
    }
}

TEST_F(Rows, PositionsOfSeekr) {
    const std::string file = path("four.dat");
    write_dataset(FOUR_ROWS, file);
    Script s;
    s.global("names", Value::string_array(2, 1, {"A", "B"}));
    s.open("h", str(file))
        .set("end", OPC_intr_seekr, {var("h"), num(0)})
        .set("at_end", OPC_intr_eof, {var("h")})
        .set("second", OPC_intr_seekr, {var("h"), num(2)})
        .set("m", OPC_intr_readr, {var("h"), num(2)})
        .set("now", OPC_intr_seekr, {var("h"), num(-1)})
        .set("next", OPC_intr_readr, {var("h"), num(1)})
        .set("beyond", OPC_intr_seekr, {var("h"), num(9)})
        .set("beyond_end", OPC_intr_eof, {var("h")})
        .create("w", str(path("new.dat")), var("names"), num(0), num(4))
        .set("first", OPC_intr_seekr, {var("w"), num(1)})
        .set("write_only", OPC_intr_readr, {var("w"), num(1)});
    EXPECT_EQ(run(s), 1);
    EXPECT_TRUE(reported("M0129")) << errors();
    EXPECT_EQ(global("end"), "5");  // rows + 1
    EXPECT_EQ(global("at_end"), "1");
    EXPECT_EQ(global("second"), "2");
    EXPECT_EQ(global("m"), "m 2x2 [3 4 5 6]");
    EXPECT_EQ(global("now"), "4");
    EXPECT_EQ(global("next"), "m 1x2 [7 8]");
    EXPECT_EQ(global("beyond"), "9");
    EXPECT_EQ(global("beyond_end"), "1");
    EXPECT_EQ(global("first"), "1");
}

TEST_F(Rows, EofOfAStreamLeavesTheNextCharacter) {
    host_test::write_file(path("text.txt"), "xy");
    Script s;
    s.set("t", OPC_intr_fopen, {str(path("text.txt")), str("r")})
        .set("at_end", OPC_intr_eof, {var("t")})
        .set("line", OPC_intr_fgets, {var("t"), num(10)})
        .set("then", OPC_intr_eof, {var("t")});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(global("at_end"), "0");
    EXPECT_EQ(global("line"), "s xy");
    EXPECT_EQ(global("then"), "1");
}

TEST_F(Rows, TheRowCountStaysWithin32Bits) {
    // A header that counts 2^32 - 2 rows, held by a sparse file of that
    // many rows: one row more fits, the next would not fit the count.
    const std::string file = path("full.dat");
    write_dataset(R"({"size": 8, "columns": [["A", 1]], "rows": [[1]], "header_rows": 4294967294})", file);
    const uint64_t header = host_test::read_file(file).size() - 8;
    std::filesystem::resize_file(file, header + 8 * uint64_t{4294967294});
    auto counted = [&] {
        uint32_t n = 0;
        std::ifstream in(file, std::ios::binary);
        in.seekg(80);
        in.read(reinterpret_cast<char *>(&n), 4);
        return n;
    };
    Script s;
    s.global("x", Value::matrix(1, 1, {2}));
    s.open("h", str(file), APPEND)
        .set("one", OPC_intr_writer, {var("h"), var("x")})
        .set("rows", OPC_intr_rowsf, {var("h")})
        .set("two", OPC_intr_writer, {var("h"), var("x")});
    EXPECT_EQ(run(s), 1);
    EXPECT_TRUE(reported("M0002")) << errors();
    EXPECT_EQ(global("one"), "1");
    EXPECT_EQ(global("rows"), "4.29497e+09");
    EXPECT_EQ(file_table_slot(ws(), 1)->rows, 4294967295);
    EXPECT_EQ(counted(), 4294967295u);
    // Rows written over rows already there do not count.
    Script t;
    t.global("x", Value::matrix(1, 1, {3}));
    t.open("h", str(file), UPDATE).set("over", OPC_intr_writer, {var("h"), var("x")}).close("h");
    ASSERT_EQ(run(t), 0) << errors();
    EXPECT_EQ(global("over"), "1");
    EXPECT_EQ(counted(), 4294967295u);
    EXPECT_EQ(std::filesystem::file_size(file), header + 8 * uint64_t{4294967295});
    std::filesystem::remove(file);
}

TEST_F(Rows, WriterLeavesTheCallersValueAlone) {
    // In the other byte order the elements are reversed before they go out:
    // in a copy, unless the value is a temporary of the statement.
    const std::string file = path("big.dat");
    write_dataset(R"({"order": "big", "size": 8, "columns": [["A", 1], ["B", 1]]})", file);
    Script s;
    s.global("x", Value::matrix(1, 2, {1.5, -2}));
    s.open("h", str(file), APPEND).set("n", OPC_intr_writer, {var("h"), var("x")}).close("h");
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(global("x"), "m 1x2 [1.5 -2]");
    EXPECT_NE(decode(file).find("row 1.5 -2.0\n"), std::string::npos);
}

// A full disk part way through writer's block of 160 bytes: the system
// takes the first 40 bytes (two and a half rows of 16 bytes) and refuses
// the rest with ENOSPC. Every other write goes through.
struct cut_writes {
    static inline platform_call_table real{};
    static inline bool refuse_next = false;
};

class CutWrites {
public:
    CutWrites() {
        cut_writes::real = platform_calls;
        cut_writes::refuse_next = false;
        platform_calls.write = [](int fd, const void *data, size_t size) -> long {
            if (cut_writes::refuse_next) {
                cut_writes::refuse_next = false;
                errno = ENOSPC;
                return -1;
            }
            if (size != 160)
                return cut_writes::real.write(fd, data, size);
            cut_writes::refuse_next = true;
            return cut_writes::real.write(fd, data, 40);
        };
    }
    ~CutWrites() { platform_calls = cut_writes::real; }
    CutWrites(const CutWrites &) = delete;
    CutWrites &operator=(const CutWrites &) = delete;
};

TEST_F(Rows, AWriteCutShortIsAnErrorAndLeavesWholeRowsOnly) {
    // The OS layer counts a transfer that failed part way as failed, the C
    // runtime's descriptor layer counts the bytes it moved: two whole rows
    // then stay, and the half row behind them goes.
    struct Case {
        const char *what;
        bool create;  // a new data set, else FOUR_ROWS opened for append
        int32_t layer;
        std::string rows;  // what the file holds afterwards
    };
    const std::string old_rows = "row 1.0 2.0\nrow 3.0 4.0\nrow 5.0 6.0\nrow 7.0 8.0\n";
    const std::string two_new = "row 11.0 12.0\nrow 13.0 14.0\n";
    const Case cases[] = {
        {"append, OS layer", false, 0, old_rows},
        {"append, descriptor layer", false, 1, old_rows + two_new},
        {"create, OS layer", true, 0, ""},
        {"create, descriptor layer", true, 1, two_new},
    };
    std::vector<double> ten;
    for (int v = 11; v <= 30; ++v)
        ten.push_back(v);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("cut.dat");
        write_dataset(FOUR_ROWS, file);
        Script s;
        s.global("x", Value::matrix(10, 2, ten)).global("names", Value::string_array(1, 2, {"A", "B"}));
        if (c.create)
            s.create("h", str(file), var("names"), num(0), num(8), nullptr, NAMES_VALUE, 96, c.layer);
        else
            s.open("h", str(file), APPEND, false, nullptr, c.layer);
        s.set("n", OPC_intr_writer, {var("h"), var("x")});
        {
            CutWrites cut;
            EXPECT_EQ(run(s), 1);
        }
        EXPECT_TRUE(reported("M0132")) << errors();
        // The header counts the whole rows the writer left.
        finish();
        const size_t counted = size_t(std::count(c.rows.begin(), c.rows.end(), '\n'));
        EXPECT_EQ(host_test::read_file(file).size(), 200 + 16 * counted);
        const std::string text = decode(file);
        EXPECT_NE(text.find("rows " + std::to_string(counted) + "\n" + c.rows + "rest 0\n"), std::string::npos)
            << text;
        // The next rows go where they belong, and read back with the others.
        Script t;
        t.global("y", Value::matrix(1, 2, {91, 92}));
        t.open("h", str(file), APPEND).set("n", OPC_intr_writer, {var("h"), var("y")}).close("h");
        t.open("g", str(file)).set("rows", OPC_intr_rowsf, {var("g")}).set("m", OPC_intr_readr, {var("g"), num(100)});
        ASSERT_EQ(run(t), 0) << errors();
        EXPECT_EQ(global("rows"), std::to_string(counted + 1));
        EXPECT_NE(decode(file).find(c.rows + "row 91.0 92.0\nrest 0\n"), std::string::npos) << decode(file);
    }
}

TEST_F(Rows, EveryWriterCallCountsItsRowsAndFollowsTheRowsOthersCounted) {
    // Two handles of one file in one run, as two processes would hold it:
    // each call goes after the rows the header counts when it runs, and
    // leaves the header counting them, before any close. A write into the
    // counted rows (update, after seekr) replaces them and counts nothing.
    const std::string file = path("two.dat");
    write_dataset(FOUR_ROWS, file);
    auto counted = [&] {
        const std::string bytes = host_test::read_file(file);
        uint32_t n = 0;
        std::memcpy(&n, bytes.data() + 80, 4);
        return std::to_string(n) + " of " + std::to_string((bytes.size() - 200) / 16);
    };
    Script s;
    s.global("x", Value::matrix(1, 2, {11, 12})).global("y", Value::matrix(2, 2, {21, 22, 23, 24}));
    s.global("z", Value::matrix(1, 2, {31, 32}));
    s.open("a", str(file), APPEND).open("b", str(file), APPEND).open("u", str(file), UPDATE);
    s.set("n1", OPC_intr_writer, {var("a"), var("x")})
        .set("n2", OPC_intr_writer, {var("b"), var("y")})
        .set("n3", OPC_intr_writer, {var("a"), var("x")})
        .set("rows_a", OPC_intr_rowsf, {var("a")})
        .set("rows_b", OPC_intr_rowsf, {var("b")})
        .set("at", OPC_intr_seekr, {var("u"), num(2)})
        .set("n4", OPC_intr_writer, {var("u"), var("z")})
        .set("rows_u", OPC_intr_rowsf, {var("u")});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(counted(), "8 of 8");  // the handles are still open
    EXPECT_EQ(global("n1") + global("n2") + global("n3") + global("n4"), "1211");
    EXPECT_EQ(global("rows_a"), "8");
    EXPECT_EQ(global("rows_b"), "7");  // b has not written since a's last call
    EXPECT_EQ(global("rows_u"), "8");
    finish();
    EXPECT_EQ(counted(), "8 of 8");
    EXPECT_NE(decode(file).find("rows 8\nrow 1.0 2.0\nrow 31.0 32.0\nrow 5.0 6.0\nrow 7.0 8.0\nrow 11.0 12.0\n"
                                "row 21.0 22.0\nrow 23.0 24.0\nrow 11.0 12.0\nrest 0\n"),
              std::string::npos)
        << decode(file);
}

// A writer's read of the header (its count of rows, or all of it) fails,
// as on a descriptor that writes only; the open's reads of the head and
// header (40 and 88 bytes) and every other read go through.
struct unreadable_headers {
    static inline platform_call_table real{};
};

class UnreadableHeaders {
public:
    UnreadableHeaders() {
        unreadable_headers::real = platform_calls;
        platform_calls.read = [](int fd, void *buffer, size_t size) -> long {
            const int64_t at = unreadable_headers::real.seek(fd, 0, SEEK_CUR);
            if ((size == 4 || size == DATASET_HEADER_BYTES) && at >= 0 && at < int64_t(DATASET_HEADER_BYTES)) {
                errno = EBADF;
                return -1;
            }
            return unreadable_headers::real.read(fd, buffer, size);
        };
    }
    ~UnreadableHeaders() { platform_calls = unreadable_headers::real; }
    UnreadableHeaders(const UnreadableHeaders &) = delete;
    UnreadableHeaders &operator=(const UnreadableHeaders &) = delete;
};

TEST_F(Rows, AnAppendAfterTheDataSetWasMadeAgainGoesAfterItsRowsOrNowhere) {
    // Handle a has FOUR_ROWS open for append when another handle makes the
    // file again. a's next call goes after the rows the new header counts,
    // never past the file's end, also when it cannot read the header back;
    // into a file that no longer holds a data set of a's shape (another
    // one, or one emptied by a create that never finished) it writes
    // nothing, and the file stays as the other handle left it.
    enum { SAME, OTHER_SHAPE, EMPTIED };
    struct Case {
        const char *what;
        int remade;
        bool unreadable;
        const char *error;  // null: none
        std::string text;   // what the file holds afterwards
    };
    const Case cases[] = {
        {"made again", SAME, false, nullptr, "rows 2\nrow 5.0 6.0\nrow 11.0 12.0\nrest 0\n"},
        {"made again, header unreadable", SAME, true, nullptr, "rows 2\nrow 5.0 6.0\nrow 11.0 12.0\nrest 0\n"},
        {"made again with three columns", OTHER_SHAPE, false, "M0302", "rows 1\nrow 5.0 6.0 7.0\nrest 0\n"},
        {"emptied", EMPTIED, false, "M0302", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("remade.dat");
        write_dataset(FOUR_ROWS, file);
        Script s;
        s.global("x", Value::matrix(1, 2, {11, 12})).global("two", Value::matrix(1, 2, {5, 6}));
        s.global("three", Value::matrix(1, 3, {5, 6, 7}));
        s.global("names", c.remade == OTHER_SHAPE ? Value::string_array(1, 3, {"A", "B", "C"})
                                                  : Value::string_array(1, 2, {"A", "B"}));
        s.open("a", str(file), APPEND);
        if (c.remade == EMPTIED) {
            s.set("t", OPC_intr_fopen, {str(file), str("w")}).close("t");
        } else {
            s.create("c", str(file), var("names"), num(0), num(8))
                .set("m", OPC_intr_writer, {var("c"), var(c.remade == SAME ? "two" : "three")})
                .close("c");
        }
        s.set("n", OPC_intr_writer, {var("a"), var("x")});
        {
            std::optional<UnreadableHeaders> unreadable;
            if (c.unreadable)
                unreadable.emplace();
            EXPECT_EQ(run(s), c.error != nullptr ? 1 : 0) << errors();
        }
        if (c.error != nullptr) {
            EXPECT_TRUE(reported(c.error)) << errors();
        } else {
            EXPECT_EQ(global("n"), "1");
        }
        finish();
        if (c.text.empty()) {
            EXPECT_EQ(host_test::read_file(file).size(), 0u);
        } else {
            const std::string text = decode(file);
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        }
    }
}

TEST_F(Rows, BytesBehindTheCountedRowsAreNeverReadAndAnAppendCutsThem) {
    // FOUR_ROWS whose header counts 4 rows, with half a row behind them (a
    // write cut short) or two more rows (a run killed before its close).
    const std::string file = path("tail.dat");
    write_dataset(FOUR_ROWS, file);
    const std::string counted = host_test::read_file(file);
    const std::string half(8, '\x7f');
    std::string two_rows(32, '\0');
    const double extra[4] = {50, 51, 52, 53};
    std::memcpy(&two_rows[0], extra, 32);
    for (const std::string &tail : {half, two_rows}) {
        SCOPED_TRACE(tail.size());
        host_test::write_file(file, counted + tail);
        Script r;
        r.open("h", str(file), UPDATE)
            .set("rows", OPC_intr_rowsf, {var("h")})
            .set("m", OPC_intr_readr, {var("h"), num(100)})
            .set("end", OPC_intr_seekr, {var("h"), num(0)})
            .close("h");
        ASSERT_EQ(run(r), 0) << errors();
        EXPECT_TRUE(reported("file may be corrupted")) << errors();
        EXPECT_EQ(global("rows"), "4");
        EXPECT_EQ(global("m"), "m 4x2 [1 2 3 4 5 6 7 8]");
        EXPECT_EQ(global("end"), "5");
        Script a;
        a.global("y", Value::matrix(1, 2, {91, 92}));
        a.open("h", str(file), APPEND).set("n", OPC_intr_writer, {var("h"), var("y")}).close("h");
        a.open("g", str(file)).set("m", OPC_intr_readr, {var("g"), num(100)});
        ASSERT_EQ(run(a), 0) << errors();
        EXPECT_EQ(global("m"), "m 5x2 [1 2 3 4 5 6 7 8 91 92]");
        finish();
        EXPECT_EQ(host_test::read_file(file).size(), counted.size() + 16);
    }
}

TEST_F(Rows, FailingSystemCallsEndInNumberedErrors) {
    // A complex data set of the other byte order: reading it needs the type
    // vector, which a failed allocation leaves out (441 at open, 442 when its
    // rows are read).
    const std::string file = path("big.dat");
    write_dataset(R"({"order": "big", "size": 4, "complex": true, "columns": [["A", 1], ["b", 0]],
                   "rows": [[[1, 2], [3, 4]]]})",
               file);
    Script s;
    s.global("x", Value::matrix(1, 2, {5, 6}));
    s.open("h", str(file), UPDATE)
        .set("types", OPC_intr_vartypef, {var("h")})
        .set("m", OPC_intr_readr, {var("h"), num(5)})
        .set("n", OPC_intr_writer, {var("h"), var("x")})
        .close("h");
    s.c.end_of_code();
    const std::string bytes = host_test::read_file(file);
    int without_types = 0;
    fail_calls::sweep([&](int n) {
        loaded.reset();
        host_test::write_file(file, bytes);
        exec_test::captured_error().clear();
        loaded = std::make_unique<Loaded>(s.p);
        int result;
        {
            fail_calls::Failing failing(n);
            result = loaded->run();
        }
        const std::string failed = fail_calls::failed_call() != nullptr ? fail_calls::failed_call() : "none";
        SCOPED_TRACE(failed);
        // A failed run reports a numbered error; only a run that never
        // started (no memory for its state) reports none.
        if (result != 0 && errors().find(" error M") == std::string::npos) {
            EXPECT_EQ(global("h"), "0") << "call " << n << " " << failed;
        }
        if (reported("M0441")) {
            ++without_types;
            EXPECT_EQ(result, 0) << errors();
            EXPECT_EQ(global("types"), "m 2x1 [1 1]");
            EXPECT_TRUE(reported("M0442")) << errors();
        }
    });
    EXPECT_GT(without_types, 0);
}

}  // namespace

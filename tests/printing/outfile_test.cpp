// The output file (CR LF line ends, line breaking, open/reset/off/file
// forms), the printer spool, the command log, lpos and the process-wide
// output-file state.
#include <atomic>
#include <cerrno>
#include <thread>

#include "kernel/printing/printing.h"
#include "kernel/files/files.h"
#include "tests/printing/output_fixture.h"

namespace output_test {
namespace {

using OutfileTest = OutputFixture;

int32_t output_form(OutputFixture &f, int32_t form) {
    mxb::Code code;
    code.op(OPC_stmt_output);
    code.word(form);
    return f.run(stmt_output, code, 0);
}

TEST_F(OutfileTest, FileFormThenResetThenPrintsBreakAtTheWidth) {
    const std::string path = (dir / "out.txt").string();
    mxb::Code name;
    name.op(OPC_stmt_output);
    name.word(5);
    name.word(12);  // the operand is a string constant
    name.i64(int64_t(path.size() + 8) / 8);
    name.i64(int64_t(path.size() + 1));
    name.raw(path.c_str(), path.size() + 1);
    EXPECT_EQ(run(stmt_output, name, 0), 0);
    EXPECT_STREQ(es->outfile.name, path.c_str());
    EXPECT_EQ(es->outfile.handle, 0);  // the file form never opens

    EXPECT_EQ(output_form(*this, 3), 0);  // reset
    ASSERT_GT(es->outfile.handle, 0);
    es->outfile.width = 40;
    hooks().out.clear();
    print({matrix(2, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})});
    EXPECT_EQ(output_form(*this, 1), 0);  // off: writes the pending line
    EXPECT_EQ(es->outfile.handle, 0);

    // Fields are 17 characters and are kept together: two fit a line of 40,
    // the third starts a new one. Each row starts with a line feed.
    std::string expected;
    for (int r = 0; r < 2; ++r) {
        expected += "\r\n";
        const int base = r * 5;
        expected += gfield(base + 1) + gfield(base + 2) + "\r\n";
        expected += gfield(base + 3) + gfield(base + 4) + "\r\n";
        expected += gfield(base + 5);
    }
    EXPECT_EQ(host_test::read_file(path), expected);
    // The screen got the same text with its own line feeds and no breaks.
    EXPECT_EQ(hooks().out.size(), 2 + 10 * 17u);

    // Printing with the file off leaves it as it is.
    print({scalar(1)});
    EXPECT_EQ(host_test::read_file(path), expected);
}

TEST_F(OutfileTest, LineEndsAndPendingText) {
    const std::string path = (dir / "ends.txt").string();
    std::snprintf(es->outfile.name, sizeof es->outfile.name, "%s", path.c_str());
    ASSERT_EQ(output_reset(ws, es.get()), 1);
    const int32_t h = es->outfile.handle;
    EXPECT_EQ(output_file_write(ws, es.get(), h, "a\n\n\nb", 0, 5), 1);
    EXPECT_EQ(host_test::read_file(path), "a\r\n\r\n\r\n");  // b stays pending
    EXPECT_EQ(output_file_write(ws, es.get(), h, "c\r\nd\fe", 0, 6), 1);
    EXPECT_EQ(host_test::read_file(path), "a\r\n\r\n\r\nbc\r\nd\f");
    // Width 80: a 10-character field after 75 pending characters.
    es->outfile.width = 80;
    const std::string pending(75, 'p'), field(10, 'f');
    output_file_write(ws, es.get(), h, pending.c_str(), 0, 75);  // after the pending e
    EXPECT_EQ(host_test::read_file(path), "a\r\n\r\n\r\nbc\r\nd\f");  // 76 pending, nothing written yet
    output_file_write(ws, es.get(), h, field.c_str(), 1, 10);
    EXPECT_EQ(host_test::read_file(path), "a\r\n\r\n\r\nbc\r\nd\fe" + pending + "\r\n");
    ASSERT_EQ(output_close(ws, es.get()), 1);
    EXPECT_EQ(host_test::read_file(path), "a\r\n\r\n\r\nbc\r\nd\fe" + pending + "\r\n" + field);
}

TEST_F(OutfileTest, WidthOfNoBreaksWritesOnlyThePendingText) {
    const std::string path = (dir / "wide.txt").string();
    std::snprintf(es->outfile.name, sizeof es->outfile.name, "%s", path.c_str());
    ASSERT_EQ(output_reset(ws, es.get()), 1);
    const std::string pending(250, 'p'), field(10, 'f');
    output_file_write(ws, es.get(), es->outfile.handle, pending.c_str(), 0, 250);
    output_file_write(ws, es.get(), es->outfile.handle, field.c_str(), 1, 10);
    EXPECT_EQ(host_test::read_file(path), pending);  // no CR LF inserted
}

TEST_F(OutfileTest, OnAppendsStatusReportsAndDevicesOpen) {
    const std::string path = (dir / "append.txt").string();
    host_test::write_file(path, "old");
    std::snprintf(es->outfile.name, sizeof es->outfile.name, "%s", path.c_str());
    EXPECT_EQ(output_form(*this, 2), 0);  // on
    output_file_write(ws, es.get(), es->outfile.handle, "new\n", 0, 4);
    output_form(*this, 4);
    EXPECT_EQ(hooks().out, "Output file: " + path + " is open\n");
    output_form(*this, 1);
    EXPECT_EQ(host_test::read_file(path), "oldnew\r\n");

    // A device name opens the device: NUL swallows, LPT1 is a spool file.
    std::snprintf(es->outfile.name, sizeof es->outfile.name, "lpt1");
    EXPECT_EQ(output_open_append(ws, es.get()), 1);
    EXPECT_STREQ(es->outfile.name, "lpt1");
    output_file_write(ws, es.get(), es->outfile.handle, "to printer\n", 0, 11);
    output_close(ws, es.get());
    EXPECT_EQ(host_test::read_file(test_files::private_folder(dir) / "moxel_lpt1.spool"), "to printer\r\n");

    // AUX is refused: 87 with the name, and the run goes on.
    std::snprintf(es->outfile.name, sizeof es->outfile.name, "AUX");
    EXPECT_EQ(output_form(*this, 2), 0);
    EXPECT_NE(hooks().err.find("error M0087 : 'AUX' : Couldn't open"), std::string::npos) << hooks().err;
    EXPECT_EQ(es->outfile.handle, 0);
}

TEST_F(OutfileTest, BadFormEndsTheRun) {
    EXPECT_EQ(output_form(*this, 9), -1);
    EXPECT_NE(errlog().find("Internal executer error 175\n"), std::string::npos);
}

TEST_F(OutfileTest, FullDiskClosesTheFileAndReportsOnce) {
    const std::string path = (dir / "full.out").string();
    std::snprintf(es->outfile.name, sizeof es->outfile.name, "%s", path.c_str());
    ASSERT_EQ(output_open_append(ws, es.get()), 1);
    // The disk is full from here on (the fixture puts the calls back).
    platform_calls.write = [](int, const void *, size_t) -> long {
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(print({matrix(2, 2, {1, 2, 3, 4})}), -1);
    EXPECT_EQ(es->outfile.handle, 0);
    const std::string &err = hooks().err;
    const size_t first = err.find("M0132");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("M0132", first + 1), std::string::npos) << err;
    EXPECT_EQ(err.find("M0153"), std::string::npos) << err;
    // The failing row separator abandoned the value on the screen too.
    EXPECT_EQ(hooks().out, "\n");
}

TEST_F(OutfileTest, OutfWritesScreenAndFileAndWarnsWhenCut) {
    const std::string path = (dir / "outf.txt").string();
    std::snprintf(es->outfile.name, sizeof es->outfile.name, "%s", path.c_str());
    ASSERT_EQ(output_reset(ws, es.get()), 1);
    outf(ws, es.get(), "%d items\n", 3);
    EXPECT_EQ(hooks().out, "3 items\n");
    EXPECT_EQ(host_test::read_file(path), "3 items\r\n");
    const std::string big(2000, 'z');
    outf(ws, es.get(), "%s", big.c_str());
    EXPECT_EQ(hooks().err, "Overwrite in outf()\a\n");
    EXPECT_EQ(hooks().out, "3 items\n" + big.substr(0, 1023));
}

TEST_F(OutfileTest, PrinterSpoolGoesToTheDeviceAtAFormFeedOrFlush) {
    const std::string device = (test_files::private_folder(dir) / "moxel_lpt1.spool").string();
    ws->lpwidth = 20;
    // Two 17-character fields do not fit 20 columns.
    EXPECT_EQ(lprint({matrix(1, 2, {1, 2})}), 0);
    EXPECT_EQ(host_test::read_file(device), "");  // still spooled
    EXPECT_EQ(ws->printer_position, 17u);
    mxb::Code lpos;
    lpos.op(OPC_intr_lpos);
    EXPECT_EQ(run(intr_lpos, lpos, 0), 1);
    EXPECT_EQ(stack[1].scalar, 18.0);

    EXPECT_EQ(printer_write(ws, es.get(), "ab\fcd", 0, 5), 0);
    EXPECT_EQ(host_test::read_file(device), gfield(1) + "\r\n" + gfield(2) + "ab\f");
    // Text after the form feed starts a new spool; a flush sends it.
    lprint({scalar(3)}, 1u << 7, 0x8000);
    EXPECT_EQ(host_test::read_file(device), gfield(1) + "\r\n" + gfield(2) + "ab\f" + "cd" + gfield(3));
    EXPECT_EQ(ws->printer_position, 0u);
    EXPECT_EQ(ws->printer_spool, nullptr);
}

TEST_F(OutfileTest, PrinterDeviceThatCannotOpenKeepsTheSpool) {
    std::snprintf(ws->win_printer_device, sizeof ws->win_printer_device, "COM1");
    EXPECT_EQ(printer_write(ws, es.get(), "x\f", 0, 2), 2);
    EXPECT_NE(hooks().err.find("M0454"), std::string::npos);
    EXPECT_NE(ws->printer_spool, nullptr);
    std::snprintf(ws->win_printer_device, sizeof ws->win_printer_device, "LPT2");
    printer_flush(ws, es.get());
    EXPECT_EQ(host_test::read_file(test_files::private_folder(dir) / "moxel_lpt2.spool"), "x\f");
}

int32_t comlog_form(OutputFixture &f, int32_t form, const std::string &name = "") {
    mxb::Code code;
    code.op(OPC_stmt_comlog);
    code.word(form);
    if (form == 5) {
        code.word(12);
        code.i64(int64_t(name.size() + 8) / 8);
        code.i64(int64_t(name.size() + 1));
        code.raw(name.c_str(), name.size() + 1);
    }
    return f.run(stmt_comlog, code, 0);
}

TEST_F(OutfileTest, CommandLogForms) {
    EXPECT_NE(comlog_form(*this, 3), 0);
    EXPECT_EQ(hooks().out, "No command log file specified.\n");
    hooks().out.clear();
    EXPECT_EQ(comlog_form(*this, 4), 0);
    EXPECT_EQ(hooks().out, "No command log file specified\n");

    EXPECT_NE(comlog_form(*this, 5, "lpt1"), 0);
    EXPECT_NE(hooks().err.find("M0013 : 'lpt1' : Invalid filename"), std::string::npos) << hooks().err;

    const std::string path = (dir / "commands.log").string();
    host_test::write_file(path, "kept");
    EXPECT_EQ(comlog_form(*this, 5, path), 0);
    EXPECT_STREQ(ws->comlog_name, path.c_str());
    EXPECT_EQ(ws->comlog_on, 0);
    EXPECT_EQ(host_test::read_file(path), "kept");  // opened for appending only
    EXPECT_EQ(comlog_form(*this, 3), 0);              // reset truncates and switches on
    EXPECT_EQ(host_test::read_file(path), "");
    hooks().out.clear();
    comlog_form(*this, 4);
    EXPECT_EQ(hooks().out, "Command log file: " + path + " is open\n");
    EXPECT_EQ(comlog_form(*this, 1), 0);
    EXPECT_EQ(ws->comlog_on, 0);
}

TEST(OutfileState, CopiesInAndOutWholeUnderConcurrentRuns) {
    outfile_state saved{};
    outfile_state_copy_in(&saved);
    // Each thread writes states whose handle, fill and name agree; a torn
    // copy would mix them.
    std::atomic<bool> torn{false};
    auto worker = [&](int id) {
        outfile_state s{};
        for (int i = 0; i < 2000; ++i) {
            s.handle = id;
            s.fill = id;
            std::snprintf(s.name, sizeof s.name, "file-%d", id);
            outfile_state_copy_out(&s);
            outfile_state_copy_in(&s);
            char expected[32];
            std::snprintf(expected, sizeof expected, "file-%d", s.handle);
            if (s.fill != s.handle || std::strcmp(s.name, expected) != 0)
                torn = true;
        }
    };
    std::thread a(worker, 1), b(worker, 2);
    a.join();
    b.join();
    EXPECT_FALSE(torn);
    outfile_state_copy_out(&saved);
}

TEST(OutfileState, StartsClosedWithTheDefaultName) {
    outfile_state s{};
    outfile_state_copy_in(&s);
    EXPECT_EQ(s.handle, 0);
    EXPECT_EQ(s.width, 256);
    EXPECT_STREQ(s.name, "output.out");
}

}  // namespace
}  // namespace output_test

namespace output_test {
namespace {

TEST_F(OutfileTest, SessionHeaderGoesToTheSessionLog) {
    write_session_header(ws);  // no session log named: nothing happens
    const std::string path = (dir / "session.log").string();
    std::snprintf(ws->log_file, sizeof ws->log_file, "%s", path.c_str());
    write_session_header(ws);
    const std::string text = host_test::read_file(path);
    ASSERT_GE(text.size(), 12u);
    EXPECT_EQ(text.substr(0, 10), "\nSession: ");
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    EXPECT_EQ(text.find('\n', 1), text.size() - 2);  // the date has no newline of its own
}

TEST_F(OutfileTest, FreeingTheWorkspaceSendsThePrinterLine) {
    printer_write(ws, es.get(), "tail", 0, 4);
    MOXEL_FreeWorkspace(handle);
    handle = nullptr;
    ws = nullptr;
    EXPECT_EQ(host_test::read_file(test_files::private_folder(dir) / "moxel_lpt1.spool"), "tail");
}

}  // namespace
}  // namespace output_test

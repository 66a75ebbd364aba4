// Setting statements (range checks and their effects), format's range
// checks, errorlog and close.
#include "kernel/printing/printing.h"
#include "kernel/files/files.h"
#include "kernel/loader/loader.h"
#include "tests/printing/output_fixture.h"

namespace output_test {
namespace {

using SettingsTest = OutputFixture;

TEST_F(SettingsTest, RangeChecksOfTheSettingStatements) {
    // The cases run in order on one workspace, and the checks after the loop rely on that: 256 is
    // accepted first, and the refused 257, 0 and 1 x 2 matrix must not disturb it. The random
    // number settings accept 0xFFFFFFFF but neither -1 nor 2 to the power 32.
    struct Case {
        stack_handler handler;
        int opcode;
        matdesc operand;
        int32_t result;  // new top, or the negated error
    } cases[] = {
        {stmt_lpwidth, OPC_stmt_lpwidth, scalar(256), 0},
        {stmt_lpwidth, OPC_stmt_lpwidth, scalar(257), -94},
        {stmt_lpwidth, OPC_stmt_lpwidth, scalar(0), -94},
        {stmt_lpwidth, OPC_stmt_lpwidth, matrix(1, 2, {5, 6}), -41},
        {stmt_outwidth, OPC_stmt_outwidth, matrix(1, 1, {80}), 0},
        {stmt_rndseed, OPC_stmt_rndseed, scalar(4294967295.0), 0},
        {stmt_rndseed, OPC_stmt_rndseed, scalar(-1), -94},
        {stmt_rndseed, OPC_stmt_rndseed, string("7"), -165},
        {stmt_rndmult, OPC_stmt_rndmult, matrix(1, 2, {69069, 1}), 0},
        {stmt_rndcon, OPC_stmt_rndcon, scalar(4294967296.0), -94},
        {stmt_plotsym, OPC_stmt_plotsym, scalar(300), -94},
        {stmt_plotsym, OPC_stmt_plotsym, scalar(3), 0},
        {stmt_prcsn, OPC_stmt_prcsn, matrix(1, 1, {64}), 0},
        {stmt_errorlog, OPC_stmt_errorlog, scalar(1), -160},
    };
    for (Case &c : cases) {
        mxb::Code code;
        code.op(c.opcode);
        EXPECT_EQ(run(c.handler, code, push({c.operand})), c.result) << c.opcode;
    }
    // The last accepted value stands, so a refused operand leaves the setting alone.
    EXPECT_EQ(ws->lpwidth, 256);
    EXPECT_EQ(es->outfile.width, 80);  // the run's width only
    EXPECT_EQ(ws->rnd_seed, 4294967295u);
    // Of the 1 x 2 operand only the first element is used; lpwidth refuses the same shape with
    // -41.
    EXPECT_EQ(ws->rnd_mult, 69069u);
    // The only rndcon case was out of range, so the increment still has the value it had before.
    EXPECT_EQ(ws->rnd_inc, 1013904223u);

    mxb::Code two;
    two.op(OPC_stmt_lpwidth);
    // The statement takes exactly one operand: two and none give the same error.
    EXPECT_EQ(run(stmt_lpwidth, two, push({scalar(10), scalar(20)})), -159);
    EXPECT_EQ(run(stmt_lpwidth, two, 0), -159);
}

TEST_F(SettingsTest, FormatRangeChecksKeepTheOldValues) {
    const uint32_t numbers = 1u << 8, strings = 1u << 9;
    // Width 80 and precision 16 are the largest accepted values; the next two calls go one beyond
    // each.
    EXPECT_EQ(format(numbers, 0, 80, 16), 0);
    EXPECT_EQ(ws->print_format[0] >> 16, (16u << 8) | 80u);
    EXPECT_EQ(format(numbers, 0, 81, 3), -1);
    EXPECT_EQ(format(numbers, 0, 10, 17), -1);
    // A refused pair changes neither field, even though one of its two numbers was in range each
    // time.
    EXPECT_EQ(ws->print_format[0] >> 16, (16u << 8) | 80u);
    EXPECT_NE(hooks().err.find("error M0094 : 'FORMAT' : Argument out of range"), std::string::npos);

    EXPECT_EQ(format(strings, 0, 20, 5), 0);
    // Bit 0x40 means that strings print whole. An explicit precision clears it, and -1 below sets
    // it again.
    EXPECT_EQ(ws->print_format[1] & 0x40u, 0u);
    EXPECT_EQ(ws->print_format[1] >> 16, (5u << 8) | 20u);
    EXPECT_EQ(format(strings, 0, 20, -1), 0);
    EXPECT_EQ(ws->print_format[1] & 0x40u, 0x40u);  // whole strings again

    // Only the separator selected: nothing else changes.
    const uint32_t before = ws->print_format[0];
    mxb::Code sep;
    sep.format(numbers | (1u << 2), 2u << 7);
    EXPECT_EQ(run(stmt_format, sep, 0), 0);
    // Three bits from bit 7 form the separator field, so 0x380 is the one part of the word that
    // may differ.
    EXPECT_EQ(ws->print_format[0], (before & ~0x380u) | (2u << 7));

    // Without operands the statement drops whatever stands above the
    // frame's bottom, a temporary's block freed with it (the leak checker
    // sees it otherwise).
    EXPECT_EQ(run(stmt_format, sep, push({string("left over"), scalar(2)})), 0);

    mxb::Code one;
    // With control bit 6 set the statement expects width and precision on the stack, so a single
    // operand gives -159.
    one.format(numbers | (1u << 6), 0);
    EXPECT_EQ(run(stmt_format, one, push({scalar(3)})), -159);
    // A matrix as width is reported by format itself and gives -1, unlike the setting statements,
    // which return the negated number -41.
    EXPECT_EQ(run(stmt_format, one, push({matrix(1, 2, {1, 2}), scalar(3)})), -1);
    EXPECT_NE(hooks().err.find("M0041 : 'FORMAT'"), std::string::npos);
}

TEST_F(SettingsTest, ErrorlogWritesPiecesAndErrorlogatAPrefix) {
    const std::string text(300, 'e');
    mxb::Code code;
    code.op(OPC_stmt_errorlog);
    EXPECT_EQ(run(stmt_errorlog, code, push({string(text)})), 0);
    // The 300 characters and the closing line feed take three hook calls, yet the text arrives
    // unbroken.
    EXPECT_EQ(hooks().err_calls, 3);
    EXPECT_EQ(hooks().err, text + "\n");
    EXPECT_EQ(errlog(), text + "\n");

    hooks() = captured{};
    // The prefix is built from the run's current file and line, which are set by hand since no
    // program is running.
    es->file = srcfile_register(ws->registry, "prog.mxs");
    es->line = 14;
    mxb::Code at;
    at.op(OPC_stmt_errorlogat);
    EXPECT_EQ(run(stmt_errorlogat, at, push({string("note")})), 0);
    EXPECT_EQ(hooks().err, "prog.mxs(14) : note\n");
}

TEST_F(SettingsTest, CloseGivesTheCloseResult) {
    const std::string path = (dir / "f.bin").string();
    const int32_t handle = file_table_create(ws, es.get(), path.c_str());
    ASSERT_GT(handle, 0);
    // A handle of the language: a slot with a kind (here a read-only matrix
    // file, which closing leaves as it is).
    ws->files->slots[handle].kind = FILE_KIND_MATRIX_V96;
    // Order matters: the first close of the handle gives 0 and the second -1, because the slot is
    // no longer open. The numbers 0 and 101 also give -1 as an ordinary result, while a fraction
    // or a matrix is an error that leaves no result.
    struct Case {
        matdesc operand;
        int32_t top;
        double result;
    } cases[] = {
        {scalar(handle), 1, 0.0}, {scalar(handle), 1, -1.0}, {scalar(0), 1, -1.0},
        {scalar(101), 1, -1.0},   {scalar(2.5), -80, 0},      {matrix(1, 2, {1, 2}), -41, 0},
    };
    for (Case &c : cases) {
        mxb::Code code;
        code.op(OPC_intr_close);
        EXPECT_EQ(run(intr_close, code, push({c.operand})), c.top);
        // A negative top is an error number, and then the stack slot holds no close result to
        // compare.
        if (c.top > 0) {
            EXPECT_EQ(stack[1].scalar, c.result);
        }
    }
    mxb::Code code;
    code.op(OPC_intr_close);
    EXPECT_EQ(run(intr_close, code, 0), -105);
}

TEST_F(SettingsTest, CloseLeavesADataSetsHeaderAsItsWritersLeftIt) {
    // Every writer call counts its rows in the header; the close writes no
    // count of its own, which could undo what another process counted.
    const std::string path = (dir / "d.dat").string();
    // The file is 128 zero bytes, so a write to the header of anything but zeros would show.
    host_test::write_file(path, std::string(128, '\0'));
    const int32_t handle = file_table_open(ws, es.get(), path.c_str(), 2);
    ASSERT_GT(handle, 0);
    ws->files->slots[handle].kind = FILE_KIND_DATASET_V96;
    // The slot now claims 3 rows while the file's header is all zeros; a close that stored this
    // count would change the bytes compared below.
    ws->files->slots[handle].rows = 3;
    mxb::Code code;
    code.op(OPC_intr_close);
    EXPECT_EQ(run(intr_close, code, push({scalar(handle)})), 1);
    EXPECT_EQ(host_test::read_file(path), std::string(128, '\0'));
}

}  // namespace
}  // namespace output_test

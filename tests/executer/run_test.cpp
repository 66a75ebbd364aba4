// Whole runs: how a run ends, run-time errors, undefined opcodes, stop
// requests, corrupt code, and the single step giving the same results.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <future>
#include <thread>

#include "kernel/platform/platform.h"
#include "tests/executer/exec_fixture.h"
#include "tests/support/test_files.h"
#include "tests/support/deadline.h"

namespace {

using exec_test::Loaded;
using mxb::Program;

TEST(Run, EndOfCodeLeavesValuesAsResults) {
    Program p;
    p.main().line(4);
    p.main().push_int(1);
    p.main().push_real(2.5);
    p.main().end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.load_status, 0);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.top, 2);
    EXPECT_EQ(run.stack[1].scalar, 1.0);
    EXPECT_EQ(run.stack[2].scalar, 2.5);
}

TEST(Run, EndStatementEndsNormallyWithLastError540) {
    Program p;
    p.main().push_int(1);
    p.main().end();
    p.main().push_int(2);  // never reached
    p.main().end_of_code();
    Loaded run(p);
    MOXEL_SetError(0);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.top, -1);
    EXPECT_EQ(MOXEL_GetError(), 540);
}

TEST(Run, UninitialisedGlobalGives152AtItsLine) {
    Program p;
    const int64_t u = p.uninitialised("u");
    p.main().file(1, 1);
    p.main().line(3);
    p.main().push_global(u);
    p.main().end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 1);
    EXPECT_EQ(run.top, -152);
}

TEST(Run, StringConstantsAreFreedWhenAnErrorUnwinds) {
    // ASan sees a leak if the unwinding skips the temporary.
    Program p;
    const int64_t u = p.uninitialised("u");
    p.main().push_string("temporary");
    p.main().push_global(u);
    p.main().end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 1);
    EXPECT_EQ(run.top, -152);
}

struct UndefinedCase {
    int opcode;
    int line;
    const char *message;
};

TEST(Run, UndefinedOpcodeMessages) {
    const UndefinedCase cases[] = {
        {1793, 0, "[ 1793 ] Opcode Not Defined!\n"},
        {1, 0, "[ 1 ] Opcode Not Defined! ( unknown                    )\n"},
        // "clear" has a name but no handler; the line and file are known.
        {1160, 7, "[ 1160 ] Opcode Not Defined! ( clear                      ) at line    7 in file p.src\n"},
        // Raw-address pushes are refused in loaded code.
        {1605, 0, "[ 1605 ] Opcode Not Defined!\n"},
    };
    exec_test::init_engine_once();  // process set-up installs default hooks
    MOXEL_SetErrorHook(exec_test::capture_error);
    for (const UndefinedCase &c : cases) {
        Program p;
        p.used_source("p.src");
        if (c.line != 0) p.main().file(1, c.line);
        // A temporary on the stack must be freed when the run ends here
        // (the leak check of the sanitizer build sees it otherwise).
        p.main().push_string("left on the stack");
        p.main().word(c.opcode);
        p.main().end_of_code();
        Loaded run(p);
        exec_test::captured_error().clear();
        EXPECT_EQ(run.run(), 1) << c.opcode;
        EXPECT_EQ(run.top, -1) << c.opcode;
        EXPECT_EQ(exec_test::captured_error(), c.message);
    }
    MOXEL_SetErrorHook(nullptr);
}

// Corrupt code is refused with 302, never run outside its block.
TEST(Run, CorruptCodeIsRefused) {
    struct Case {
        const char *what;
        void (*write)(mxb::Code &);
    };
    const Case cases[] = {
        {"goto past the end", [](mxb::Code &c) { c.word(1241); c.i64(1 << 20); }},
        {"goto before the start", [](mxb::Code &c) { c.word(1241); c.i64(-4096); }},
        // Offsets that would wrap the address space if added to a pointer.
        {"goto by the largest offset", [](mxb::Code &c) { c.word(1241); c.i64(INT64_MAX); }},
        {"goto by the smallest offset", [](mxb::Code &c) { c.word(1241); c.i64(INT64_MIN); }},
        {"while exit far away", [](mxb::Code &c) { c.push_int(0); c.word(1240); c.word(0); c.i64(INT64_MAX); }},
        {"if skip far away", [](mxb::Code &c) { c.push_int(0); c.word(1181); c.i64(INT64_MIN + 8); }},
        {"truncated push real", [](mxb::Code &c) { c.word(3); }},
        {"truncated push integer", [](mxb::Code &c) { c.word(4); }},
        {"truncated print record", [](mxb::Code &c) { c.word(1205); c.word(0); }},
        {"truncated format record", [](mxb::Code &c) { c.word(1260); }},
        {"truncated output form", [](mxb::Code &c) { c.word(1331); }},
        {"no end of code", [](mxb::Code &c) { c.push_int(1); }},
        {"global item out of range", [](mxb::Code &c) { c.push_global(56 * 1000); c.end_of_code(); }},
        {"string longer than its block", [](mxb::Code &c) { c.word(12); c.i64(1); c.i64(64); c.end_of_code(); }},
    };
    for (const Case &c : cases) {
        Program p;
        c.write(p.main());
        Loaded run(p);
        ASSERT_EQ(run.load_status, 0) << c.what;
        EXPECT_EQ(run.run(), 1) << c.what;
        EXPECT_EQ(run.top, -302) << c.what;
    }
}

// Runs the program on a thread of its own, asks that thread to stop and
// waits (with a generous timeout) for the run to end.
int32_t run_and_stop(const Program &p, int32_t *top) {
    std::promise<uint64_t> id;
    auto started = id.get_future();
    auto done = std::async(std::launch::async, [&] {
        Loaded run(p);
        id.set_value(plat_thread_self());
        const int32_t r = run.run();
        *top = run.top;
        return r;
    });
    const uint64_t thread = started.get();
    EXPECT_EQ(MOXEL_RequestStop(static_cast<unsigned long>(thread)), 0);
    if (done.wait_for(test_deadline::HANG) != std::future_status::ready) {
        ADD_FAILURE() << "the run did not stop";
        std::abort();
    }
    return done.get();
}

TEST(Run, StopRequestEndsALoopOfAssignments) {
    Program p;
    const int64_t x = p.scalar("x", 0);
    mxb::Code &c = p.main();
    mxb::Label again = c.label();
    c.bind(again);
    c.line(2);
    c.target_global(x);
    c.push_int(1);
    c.op("=");
    c.goto_(again);
    c.end_of_code();
    int32_t top = 0;
    EXPECT_EQ(run_and_stop(p, &top), 2);
    EXPECT_EQ(top, -1);
}

TEST(Run, StopRequestEndsALoopWithoutAssignments) {
    Program p;
    mxb::Code &c = p.main();
    mxb::Label again = c.label();
    c.bind(again);
    c.line(5);
    c.goto_(again);
    c.end_of_code();
    int32_t top = 0;
    EXPECT_EQ(run_and_stop(p, &top), 2);
    EXPECT_EQ(top, -1);
}

// checkinterrupt on line 2, then line 3: with no stop asked the run goes
// on to its end; with one asked it ends at line 2 as a stopped run, with no
// error of its own.
TEST(Run, CheckinterruptAnswersAStopRequest) {
    Program p;
    mxb::Code &c = p.main();
    c.line(2);
    c.op(OPC_stmt_checkinterrupt);
    c.line(3);
    c.end_of_code();
    for (const bool asked : {false, true}) {
        exec_test::Captured hooks;
        Loaded run(p);
        const unsigned long self = static_cast<unsigned long>(plat_thread_self());
        if (asked) ASSERT_EQ(MOXEL_RequestStop(self), 0);
        EXPECT_EQ(run.run(), asked ? 2 : 0) << asked;
        EXPECT_EQ(hooks.error(), "") << asked;
        EXPECT_EQ(hooks.output(), asked ? "\n<Break in line 2>\n" : "") << asked;
        MOXEL_ClearStop(self);
    }
}

TEST(Run, GosubAndReturn) {
    // x = 1; gosub s; end-of-code ... s: x = 2; return
    Program p;
    const int64_t x = p.scalar("x", 0);
    mxb::Code &c = p.main();
    mxb::Label sub = c.label();
    c.gosub(sub);
    c.end_of_code();
    c.bind(sub);
    c.target_global(x);
    c.push_int(2);
    c.op("=");
    c.return_();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(run.global("x")->scalar, 2.0);
}

TEST(Run, GosubLimitsAndReturnWithoutGosub) {
    {
        // s: gosub s — the 1000th pending return is refused with 102.
        Program p;
        mxb::Code &c = p.main();
        mxb::Label s = c.label();
        c.bind(s);
        c.gosub(s);
        Loaded run(p);
        EXPECT_EQ(run.run(), 1);
    }
    {
        Program p;
        p.main().return_();
        p.main().end_of_code();
        Loaded run(p);
        MOXEL_SetErrorHook(exec_test::capture_error);
        exec_test::captured_error().clear();
        EXPECT_EQ(run.run(), 1);
        MOXEL_SetErrorHook(nullptr);
    }
}

TEST(Run, ScreenStatus) {
    Program p;
    p.main().word(1333);
    p.main().word(0);
    p.main().word(1333);
    p.main().word(2);
    p.main().end_of_code();
    Loaded run(p);
    MOXEL_SetOutputHook(exec_test::capture_output);
    exec_test::captured_output().clear();
    EXPECT_EQ(run.run(), 0);
    MOXEL_SetOutputHook(nullptr);
    EXPECT_EQ(exec_test::captured_output(), "Screen is off\n");
    EXPECT_EQ(run.ws()->screen, 0);
}

// for i = start to stop step s; x = i; endfor
Program counting_loop(double start, double stop, double step) {
    Program p;
    const int64_t x = p.scalar("x", -1);
    const int64_t n = p.scalar("n", 0);
    mxb::Code &c = p.main();
    c.push_real(start);
    c.push_real(stop);
    c.push_real(step);
    mxb::Label exit = c.label();
    mxb::ForLoop loop = c.for_init(0, exit);
    c.target_global(x);
    c.vfor(0);
    c.op("=");
    c.target_global(n);
    c.push_global(x);  // n keeps the previous counter: proves the body ran
    c.op("=");
    c.endfor(loop);
    c.bind(exit);
    c.end_of_code();
    return p;
}

TEST(Run, ForLoops) {
    {
        // 0 to 1 by 0.1: the counter is the running sum; its last value
        // inside the loop is 0.1 added ten times.
        double sum = 0;
        for (int k = 0; k < 10; ++k) sum += 0.1;
        Loaded run(counting_loop(0, 1, 0.1));
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(run.global("x")->scalar, sum);
    }
    {
        Loaded run(counting_loop(1, 0, 1));  // not entered
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(run.global("x")->scalar, -1.0);
    }
    {
        Loaded run(counting_loop(3, 1, -1));  // 3, 2, 1
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(run.global("x")->scalar, 1.0);
        EXPECT_EQ(run.global("n")->scalar, 1.0);
    }
    {
        Loaded run(counting_loop(1, 5, 0));  // zero step ends the run
        EXPECT_EQ(run.run(), 1);
        EXPECT_EQ(run.top, -1);
    }
}

// The same programs through the single step end the same way and leave the
// same values.
TEST(Run, SingleStepMatchesTheLoop) {
    std::vector<Program> programs;
    programs.push_back(counting_loop(3, 1, -1));
    programs.push_back(counting_loop(0, 1, 0.25));
    {
        Program p;
        const int64_t x = p.scalar("x", 0);
        p.main().target_global(x);
        p.main().push_string("text");
        p.main().op("=");
        p.main().push_int(7);
        p.main().end_of_code();
        programs.push_back(p);
    }
    {
        Program p;
        const int64_t u = p.uninitialised("u");
        p.main().line(3);
        p.main().push_global(u);
        p.main().end_of_code();
        programs.push_back(p);
    }
    {
        Program p;
        p.main().end();
        programs.push_back(p);
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        Loaded a(programs[i]);
        Loaded b(programs[i]);
        const int32_t ra = a.run();
        const int32_t rb = b.step_all();
        EXPECT_EQ(ra, rb) << "program " << i;
        // After an error the step leaves top 0, the loop the error number.
        if (a.top >= -1) {
            EXPECT_EQ(a.top, b.top) << "program " << i;
        } else {
            EXPECT_EQ(b.top, 0) << "program " << i;
        }
        for (const char *name : {"x", "n"}) {
            const matdesc *ga = a.global(name);
            const matdesc *gb = b.global(name);
            ASSERT_EQ(ga == nullptr, gb == nullptr);
            if (ga == nullptr) continue;
            EXPECT_EQ(ga->flags, gb->flags) << name;
            if (md_type(ga->flags) == TYPE_SCALAR) EXPECT_EQ(ga->scalar, gb->scalar) << name;
            else EXPECT_STREQ(reinterpret_cast<const char *>(ga->data), reinterpret_cast<const char *>(gb->data));
        }
    }
}

}  // namespace

namespace {

// Printing programs give the same bytes through the loop and the single step.
TEST(Run, SingleStepPrintsTheSameBytes) {
    std::vector<Program> programs;
    {
        // for i = 1 to 3; print i; endfor; print m; print "text";
        Program p;
        const int64_t m = p.global("m", mxb::Value::matrix(2, 2, {1, 2, 3, 4}));
        const int64_t s = p.global("s", mxb::Value::string("text"));
        mxb::Code &c = p.main();
        c.push_int(1);
        c.push_int(3);
        c.push_int(1);
        mxb::Label exit = c.label();
        mxb::ForLoop loop = c.for_init(0, exit);
        c.line(2);
        c.vfor(0);
        c.print();
        c.endfor(loop);
        c.bind(exit);
        c.push_global(m);
        c.push_global(s);
        c.print();
        c.end_of_code();
        programs.push_back(p);
    }
    {
        // format /rd 6,1; print 2.25; end; print 1;
        Program p;
        mxb::Code &c = p.main();
        c.push_real(6);
        c.push_real(1);
        c.format((1u << 8) | (1u << 0) | (1u << 6), 4);
        c.push_real(2.25);
        c.print();
        c.end();
        c.push_int(1);
        c.print();
        c.end_of_code();
        programs.push_back(p);
    }
    exec_test::init_engine_once();
    MOXEL_SetOutputHook(exec_test::capture_output);
    for (size_t i = 0; i < programs.size(); ++i) {
        std::string outputs[2];
        for (int way = 0; way < 2; ++way) {
            Loaded run(programs[i]);
            exec_test::captured_output().clear();
            EXPECT_EQ(way == 0 ? run.run() : run.step_all(), 0) << "program " << i;
            outputs[way] = exec_test::captured_output();
        }
        EXPECT_EQ(outputs[0], outputs[1]) << "program " << i;
        EXPECT_FALSE(outputs[0].empty());
    }
    MOXEL_SetOutputHook(nullptr);
}

}  // namespace

namespace {

std::string spool_text(workspace_state *ws) {
    if (ws->printer_spool == nullptr) return "";
    plat_file_seek(ws->printer_spool, 0, PLAT_SEEK_SET);
    std::string text;
    char block[256];
    size_t n;
    while ((n = plat_file_read(ws->printer_spool, block, sizeof block)) > 0) text.append(block, n);
    return text;
}

// Line tracing under the single step: the file name and "[line]" go to each
// destination the trace word names.
TEST(Run, SingleStepTracesLinesToEveryDestination) {
    test_files::TempDir dir;
    const std::string name = (dir / "trace.out").string();
    Program p;
    p.used_source("p.src");
    const int64_t x = p.scalar("x", 4);
    mxb::Code &c = p.main();
    c.op(OPC_stmt_output);  // output file = name reset
    c.word(5);
    c.push_string(name);
    c.op(OPC_stmt_output);
    c.word(3);
    c.file(1, 12);
    c.line(13);
    c.line(0);  // line 0 is not traced
    c.push_global(x);
    c.print();
    c.op(OPC_stmt_output);  // output off
    c.word(1);
    c.end_of_code();

    exec_test::init_engine_once();
    MOXEL_SetOutputHook(exec_test::capture_output);
    MOXEL_SetErrorHook(exec_test::capture_error);
    exec_test::captured_output().clear();
    exec_test::captured_error().clear();
    {
        Loaded run(p);
        // bit 1 traces; 3 screen, 4 printer, 5 output file, 6 error log
        EXPECT_EQ(run.step_all(0x2 | 0x8 | 0x10 | 0x20 | 0x40), 0);
        EXPECT_EQ(spool_text(run.ws()), "p.src\r\n[13]\r\n");
        // Drop the spool: nothing is to reach a printer device.
        if (run.ws()->printer_spool != nullptr) plat_file_close(run.ws()->printer_spool);
        run.ws()->printer_spool = nullptr;
        run.ws()->printer_position = 0;
    }
    MOXEL_SetOutputHook(nullptr);
    MOXEL_SetErrorHook(nullptr);
    const std::string field = "       4.0000000 ";  // "%#16.8g " of 4
    EXPECT_EQ(exec_test::captured_output(), "p.src\n[13]\n" + field);
    EXPECT_EQ(exec_test::captured_error(), "p.src\n[13]\n");
    EXPECT_EQ(test_files::read_file(name), "p.src\r\n[13]\r\n" + field);
}

}  // namespace

namespace {

// A loop slot of 100 or more is refused with 477 at line 0; these refusals
// have a process-wide count of their own, so only three are written.
// (CTest runs this test in a process of its own.)
TEST(Run, LoopStartRefusalsAreReportedThreeTimesInAProcess) {
    Program p;
    mxb::Code &c = p.main();
    c.line(4);
    c.push_int(1);
    c.push_int(2);
    c.push_int(1);
    mxb::Label exit = c.label();
    c.for_init(100, exit);
    c.bind(exit);
    c.end_of_code();
    exec_test::init_engine_once();
    MOXEL_SetErrorHook(exec_test::capture_error);
    exec_test::captured_error().clear();
    for (int i = 0; i < 4; ++i) {
        Loaded run(p);
        EXPECT_EQ(run.run(), 1);
        EXPECT_EQ(run.top, -1);
    }
    MOXEL_SetErrorHook(nullptr);
    const std::string report = "\n(0) : error M0477 : FOR loops nested too deep\n";
    EXPECT_EQ(exec_test::captured_error(), report + report + report);
}

}  // namespace

// The environment, directories, the console line, text straight to the
// program output, the clock of day and sleeping.
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>

#include "kernel/system/system.h"
#include "tests/support/fixed_clock.h"
#include "tests/system/system_fixture.h"

namespace system_test {
namespace {

Program one_argument(int opcode, const std::string &argument) {
    // The built program assigns the opcode's result to the global r. The tests read it back as
    // text, where a string shows as "s " followed by its characters.
    return assign_program(opcode, [&](Code &c) { c.push_string(argument); });
}

TEST(Envget, ValueWithoutLeadingBlanks) {
    EnvGuard blanks("MOXEL_TEST_VALUE", "   two words ");
    // A null value leaves the variable unset, while "" below sets it to nothing. A program gets
    // the empty string in both cases and cannot tell them apart.
    EnvGuard unset("MOXEL_TEST_UNSET", nullptr);
    EnvGuard empty("MOXEL_TEST_EMPTY", "");
    struct Case {
        std::string name, r;
    } cases[] = {
        {"MOXEL_TEST_VALUE", "s two words "},
        {"MOXEL_TEST_UNSET", "s "},
        {"MOXEL_TEST_EMPTY", "s "},
        {"", "s "},
    };
    // Just the leading blanks are dropped: "   two words " comes back with its final blank still
    // there.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = run_program(one_argument(OPC_intr_envget, c.name));
        EXPECT_EQ(out.result, 0) << out.errors;
        EXPECT_EQ(out.global("r"), c.r);
    }
    // A name held in a scalar's 8 bytes.
    EnvGuard short_name("MXT", "short");
    double name = 0;
    // The double starts as 0, so the five bytes after the three letters are zero and end the name.
    std::memcpy(&name, "MXT", 3);
    Program p = assign_program(OPC_intr_envget, [&](Code &c) { c.push_real(name); });
    EXPECT_EQ(run_program(p).global("r"), "s short");
    // No argument.
    Program none;
    // The opcode runs with nothing on the stack, which has to be reported as an error and not read
    // as an empty name.
    none.main().op(OPC_intr_envget);
    none.main().end_of_code();
    const Outcome out = run_program(none, {});
    EXPECT_EQ(out.result, 1);
    EXPECT_NE(out.errors.find("M0105"), std::string::npos) << out.errors;
}

// The workspace's record of the current directory after a run that
// changes directory, and the run's own outcome.
struct DirRun {
    Outcome out;
    std::string record_before, record_after;
};
DirRun change_directory(const std::string &path) {
    // The run is done by hand here because the workspace must still be at hand afterwards, so that
    // its directory record can be read.
    exec_test::Captured hooks;
    Program p = one_argument(OPC_intr_changedir, path);
    exec_test::Loaded run(p);
    DirRun d;
    d.record_before = run.ws()->work_dir;
    d.out.result = run.run();
    d.out.errors = hooks.error();
    // Stored under the same name and in the same text form as in the other tests, so callers can
    // use global("r") on this outcome as well.
    d.out.globals.emplace_back("r", show(run.global("r")));
    d.record_after = run.ws()->work_dir;
    return d;
}

TEST(Changedir, MissingDirectoryChangesNothing) {
    CwdGuard back;
    test_files::TempDir dir;
    fs::current_path(dir.path());
    const std::string start = fs::current_path().string();
    // Besides a path that does not exist, the list has drive-letter forms and a name with a bar in
    // it. All of them must fail in the same quiet way.
    for (const std::string &path : {(dir / "missing").string(), std::string("C:"), std::string("d:\\temp"),
                                    std::string("bad|name")}) {
        SCOPED_TRACE(path);
        const DirRun d = change_directory(path);
        // Failure shows as an empty string in r; it does not end the run.
        EXPECT_EQ(d.out.result, 0);
        EXPECT_EQ(d.out.global("r"), "s ");
        // Two things must stay as they were: the workspace's own record and the directory of the
        // process. Changing one without the other would leave them disagreeing.
        EXPECT_EQ(d.record_after, d.record_before);
        EXPECT_EQ(fs::current_path().string(), start);
    }
}

TEST(Changedir, RealDirectoryBecomesCurrentAndIsRecorded) {
    CwdGuard back;
    test_files::TempDir dir;
    fs::create_directories(dir / "sub" / "deeper");
    fs::current_path(dir.path());
    // The canonical form has links resolved, as the system reports the current directory. A
    // temporary directory reached through a link would otherwise compare unequal.
    const std::string full = fs::canonical(dir / "sub" / "deeper").string();
    struct Case {
        const char *what;
        std::string path;
    } cases[] = {
        {"an absolute path", full},
        {"relative, with '.' and '..'", "./sub/../sub/deeper/"},
        {"backslashes as separators", "sub\\deeper"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case moves the process into the target, so the relative paths of the next one need
        // the starting point set again.
        fs::current_path(dir.path());
        const DirRun d = change_directory(c.path);
        EXPECT_EQ(d.out.global("r"), "s " + full);
        // The record holds the full resolved path, not the text that was passed:
        // "./sub/../sub/deeper/" loses its dots and its final slash.
        EXPECT_EQ(d.record_after, full);
        EXPECT_EQ(fs::current_path().string(), full);
    }
    // cdir reads it back, whatever its argument.
    EXPECT_EQ(run_program(one_argument(OPC_intr_cdir, "ignored")).global("r"), "s " + full);
}

std::vector<std::string> pieces;
void record_piece(const char *text) { pieces.emplace_back(text); }

TEST(Printdos, LongTextInPiecesStraightToTheOutputHook) {
    exec_test::init_engine_once();
    // 2500 characters, with the letter changing exactly where a piece of at most 1023 should end:
    // 1023 + 1023 + 454. A cut in the wrong place would mix two letters in one piece.
    const std::string text = std::string(1023, 'a') + std::string(1023, 'b') + std::string(454, 'c');
    Program p;
    Code &c = p.main();
    c.push_string(text);
    c.op(OPC_stmt_printdos);
    c.push_int(0);
    c.push_int(0);
    c.op(OPC_intr_sysstate);  // one more value: printdos left the stack as it found it
    c.end_of_code();
    exec_test::Loaded run(p);
    MOXEL_SetOutputHook(record_piece);
    // Emptied after the program is loaded, so the list holds just what the run itself sends.
    pieces.clear();
    run.ws()->screen = 0;  // printdos writes whatever the screen switch says
    EXPECT_EQ(run.run(), 0);
    // The hook is taken off before the checks, because it would go on recording the output of
    // later tests.
    MOXEL_SetOutputHook(nullptr);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], std::string(1023, 'a'));
    EXPECT_EQ(pieces[1], std::string(1023, 'b'));
    EXPECT_EQ(pieces[2], std::string(454, 'c'));
    // The one entry left is the result of sysstate. If printdos had not removed its string, there
    // would be one more.
    EXPECT_EQ(run.top, 1);
}

TEST(Printdos, NumbersGiveTheCharactersOfTheirFirstElement) {
    double chars = 0;
    // The three letters are laid into the bytes of a double whose remaining bytes are zero, so the
    // text ends after "hi!".
    std::memcpy(&chars, "hi!", 3);
    Program p;
    // The second element, 5, must not show in the output, since the text is taken from the first
    // element alone.
    const int64_t m = p.global("m", Value::matrix(1, 2, {chars, 5}));
    const int64_t sa = p.global("sa", Value::string_array(1, 1, {"x"}));
    Code &c = p.main();
    c.push_real(chars);
    c.op(OPC_stmt_printdos);
    c.push_global(m);
    c.op(OPC_stmt_printdos);
    // The string array is refused and ends the run. It comes last so that the two outputs before
    // it are still produced.
    c.push_global(sa, TYPE_STRING_ARRAY);
    c.op(OPC_stmt_printdos);
    c.end_of_code();
    const Outcome out = run_program(p, {});
    EXPECT_EQ(out.output, "hi!hi!");
    EXPECT_EQ(out.result, 1);
    EXPECT_NE(out.errors.find("M0165"), std::string::npos) << out.errors;
}

std::deque<std::string> answers;
int answer_line(char *buffer, int size) {
    // A negative length tells the caller that there is no line.
    if (answers.empty()) return -1;
    // snprintf cuts a long answer to the buffer and always terminates it, so the length returned
    // below is that of the text which really fitted.
    std::snprintf(buffer, size_t(size), "%s", answers.front().c_str());
    answers.pop_front();
    return int(std::strlen(buffer));
}

TEST(Cons, LineWithoutItsLineEnd) {
    struct Case {
        std::string answer, r;
    } cases[] = {
        {"abc\r\n", "s abc"},
        {"\n", "s "},
        {"a b\r\r\n\n", "s a b"},
        {"no end", "s no end"},
    };
    // Every carriage return and line feed at the end goes, however many and in whatever order: "a
    // b\r\r\n\n" gives "a b". Blanks inside the line stay, and a line without an end is taken
    // whole.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        answers = {c.answer};
        Program p = assign_program(OPC_intr_cons, [](Code &) {});
        exec_test::Captured hooks;
        MOXEL_SetInputStringHook(answer_line);
        const Outcome out = run_program(p);
        MOXEL_SetInputStringHook(nullptr);
        EXPECT_EQ(out.global("r"), c.r);
    }
    // Without an answer the line is empty.
    answers.clear();
    // With the queue empty, answer_line returns -1, and the program still gets a string and no
    // error.
    MOXEL_SetInputStringHook(answer_line);
    EXPECT_EQ(run_program(assign_program(OPC_intr_cons, [](Code &) {})).global("r"), "s ");
    MOXEL_SetInputStringHook(nullptr);
}

TEST(Sleep, ArgumentsAndResult) {
    struct Case {
        const char *what;
        std::function<void(Program &, Code &)> push;
        int32_t result;
        std::string r_or_error;
    } cases[] = {
        {"0 returns at once", [](Program &, Code &c) { c.push_int(0); }, 0, "0"},
        {"a short wait", [](Program &, Code &c) { c.push_real(0.01); }, 0, "0"},
        {"a missing value waits no time",
         [](Program &p, Code &c) { c.push_global(p.global("y", Value::matrix(1, 1, {bits_to_double(MISSING_BITS)}))); },
         0, "0"},
        {"-1", [](Program &, Code &c) { c.push_int(-1); }, 1, "M0094"},
        {"beyond 2147483647 seconds", [](Program &, Code &c) { c.push_real(2147483648.0); }, 1, "M0094"},
        {"a string", [](Program &, Code &c) { c.push_string("1"); }, 1, "M0165"},
        {"two elements", [](Program &p, Code &c) { c.push_global(p.global("y", Value::matrix(1, 2, {0, 0}))); },
         1, "M0041"},
        {"the empty matrix", [](Program &p, Code &c) { c.push_global(p.global("y", Value::empty_matrix())); }, 1,
         "M0041"},
        {"complex", [](Program &p, Code &c) { c.push_global(p.global("y", Value::complex_matrix(1, 1, {0}, {1}))); },
         1, "M0044"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Program p;
        // The odd starting value makes sure that a 0 read afterwards was stored by the assignment
        // and was not there from the beginning.
        const int64_t r = p.scalar("r", -12345);
        // The target goes on before the argument, so that the assignment after the sleep finds
        // both the target and the result.
        p.main().target_global(r);
        c.push(p, p.main());
        p.main().op(OPC_intr_sleep);
        p.main().op("=");
        p.main().end_of_code();
        const Outcome out = run_program(p);
        EXPECT_EQ(out.result, c.result);
        // The last field has two uses: the text of r when the run succeeds, or the error number to
        // look for in the report when it does not.
        if (c.result == 0) {
            EXPECT_EQ(out.global("r"), c.r_or_error);
        } else {
            EXPECT_NE(out.errors.find(c.r_or_error), std::string::npos) << out.errors;
        }
    }
}

TEST(Sleep, LongWaitsGoInSlices) {
    // Every platform wait is one slice of at most 100 ms; a stop request
    // filed after the third ends the sleep.
    static std::vector<uint32_t> slices;
    slices.clear();
    exec_test::init_engine_once();
    platform_calls.sleep = [](uint32_t ms) {
        slices.push_back(ms);
        // The request is filed from inside the wait by the sleeping thread itself, so it is seen
        // after exactly three slices with no second thread or timing involved.
        if (slices.size() == 3) MOXEL_RequestStop(static_cast<unsigned long>(plat_thread_self()));
        return 0;
    };
    // This is 4294968000 ms, 704 more than 2^32. Without the stop request the loop would go
    // through almost 43 million slices.
    sleep_seconds(4294968.0);  // 2^32 ms and a little more
    // The replaced sleep does not wait at all, so the real one is put back before anything else in
    // the process relies on it.
    platform_calls_reset();
    EXPECT_EQ(slices, (std::vector<uint32_t>{100, 100, 100}));
    EXPECT_EQ(stop_request_clear(plat_thread_self()), 0);

    slices.clear();
    platform_calls.sleep = [](uint32_t ms) {
        slices.push_back(ms);
        return 0;
    };
    // 250.9 ms loses its fraction and becomes 250, which makes two full slices and a last one of
    // 50.
    sleep_seconds(0.2509);
    platform_calls_reset();
    EXPECT_EQ(slices, (std::vector<uint32_t>{100, 100, 50}));
}

TEST(Sleep, StopRequestEndsTheWaitAndTheRun) {
    Program p;
    Code &c = p.main();
    c.line(5);
    // A minute is far longer than the test should take, so the run is expected to leave this line
    // through the stop request.
    c.push_int(60);
    c.op(OPC_intr_sleep);
    c.line(6);
    c.end_of_code();
    const auto [result, output] = run_and_stop(p, [] { return true; });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(output, "\n<Break in line 5>\n");
}

// Hundredths of a second since local midnight, as C's clock and
// localtime give them, to the millisecond.
double local_hsec() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm parts;
    localtime_r(&now.tv_sec, &parts);
    // The nanoseconds are cut to whole milliseconds, then divided by 10. At 00:01:02.345 this
    // gives 62 * 100 + 34.5 = 6234.5.
    return double(((parts.tm_hour * 60 + parts.tm_min) * 60 + parts.tm_sec) * 100) + double(now.tv_nsec / 1000000) / 10.0;
}

TEST(Hsec, HundredthsSinceLocalMidnight) {
    Program p = assign_program(OPC_intr_hsec, [](Code &) {});
    for (int attempt = 0; attempt < 3; ++attempt) {
        const double before = local_hsec();
        const Outcome out = run_program(p);
        const double after = local_hsec();
        // The count falls back to 0 at midnight, so a later reading below the earlier one means
        // that the bounds are of no use for this attempt.
        if (after < before) continue;  // midnight passed: try again
        const double got = out.number("r");
        // The program's reading is taken between the two readings of the test, so it must lie
        // between them, whatever the speed of the machine.
        EXPECT_GE(got, before);
        EXPECT_LE(got, after);
        return;
    }
    ADD_FAILURE() << "midnight passed three times";
}

// The milliseconds give a fractional hundredth: two readings 3 ms apart,
// within one hundredth, differ by 0.3.
TEST(Hsec, MillisecondsGiveAFractionalHundredth) {
    Program p = assign_program(OPC_intr_hsec, [](Code &) {});
    // The fixed time is 1 ms past a whole second, so the first reading ends in .1 of a hundredth.
    // With the clock at 4 ms the second ends in .4.
    fixed_clock::FixedClock clock(1700000000001);
    const double first = run_program(p).number("r");
    clock.set(1700000000004);
    const double second = run_program(p).number("r");
    // Tenths have no exact binary form, so the difference is compared with a small tolerance.
    EXPECT_NEAR(second - first, 0.3, 1e-6);
    // A clock cut to whole hundredths would give an integer here.
    EXPECT_NE(first, std::floor(first));
}

}  // namespace
}  // namespace system_test

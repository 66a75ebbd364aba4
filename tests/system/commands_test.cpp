// Running programs and commands: `exec` and `execbg` (statuses, argument
// vectors, start failures, children left behind), `dos`, `ed`, and stop
// requests during their waits.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "tests/system/system_fixture.h"

namespace system_test {
namespace {

// The program that writes its arguments to the file named by MOXEL_ARGV_RECORD. It creates that
// file even without arguments, so the file's existence tells whether it ran, and it exits with 2
// when the variable is not set.
const std::string recorder = MOXEL_ARGV_RECORD_PATH;

// A scalar whose 8 bytes hold the characters of text.
double chars_of(const std::string &text) {
    // Starting from 0 leaves zero bytes behind a short text: "ab" fills two bytes and the other
    // six stay 0. Characters after the eighth are dropped.
    double d = 0;
    std::memcpy(&d, text.data(), std::min<size_t>(text.size(), 8));
    return d;
}

// Builds a program that assigns the result of exec, or of execbg, to r. The program name is pushed
// first and the argument line second.
Program exec_program(const std::string &program, const std::string &line, int opcode = OPC_intr_exec) {
    return assign_program(opcode, [&](Code &c) {
        c.push_string(program);
        c.push_string(line);
    });
}

class Exec : public ::testing::Test {
protected:
    void SetUp() override { exec_test::init_engine_once(); }
    // Puts the real system calls back even when a test has left early through a failed ASSERT, so
    // a replaced call does not reach the next test.
    void TearDown() override { platform_calls_reset(); }

    // The order of these three matters: members are built in the order of their declaration,
    // record needs dir, and record_env needs record.
    test_files::TempDir dir;
    fs::path record = dir / "args";
    EnvGuard record_env{"MOXEL_ARGV_RECORD", record.c_str()};
};

TEST_F(Exec, StatusOfTheProgram) {
    test_files::write_file(dir / "plain", "#!/bin/sh\nexit 0\n");
    // A well-formed script that lacks nothing but the permission. It gives -1, although an EACCES
    // from the start itself gives -2, so the permission is looked at before the start.
    chmod((dir / "plain").c_str(), 0644);
    test_files::write_file(dir / "garbage", "\x7f\x01 not a program\n");
    chmod((dir / "garbage").c_str(), 0755);
    struct Case {
        const char *what;
        // The length counts the program, one blank and the line. "/bin/sh" with 1016 characters
        // makes 7 + 1 + 1016 = 1024, which is one too many. The next case has 11 characters and
        // 1004 blanks, so 7 + 1 + 1015 = 1023 still runs. SIGTERM is 15, hence 128 + 15 = 143.
        std::string program, line, r;
    } cases[] = {
        {"exit code of the program", "/bin/sh", "-c \"exit 7\"", "7"},
        {"found along PATH", "true", "", "0"},
        {"a missing program", "no-such-program-here", "", "-1"},
        {"a named file without execute permission", (dir / "plain").string(), "", "-1"},
        {"a file the system cannot run", (dir / "garbage").string(), "", "-2"},
        {"program and arguments over 1023 characters", "/bin/sh", std::string(1016, 'x'), "-4"},
        {"at most 1023 characters", "/bin/sh", "-c \"exit 5\"" + std::string(1004, ' '), "5"},
        {"a child ended by a signal: 128 + the signal", "/bin/sh", "-c \"kill -TERM $$\"", "143"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = run_program(exec_program(c.program, c.line));
        // A program that cannot be started does not end the run; the failure shows in r alone.
        EXPECT_EQ(out.result, 0) << out.errors;
        EXPECT_EQ(out.global("r"), c.r);
    }
}

TEST_F(Exec, ArgumentVectors) {
    const std::string long_word = std::string(200, 'w');
    struct Case {
        const char *what;
        std::string line;
        std::vector<std::string> args;
    } cases[] = {
        {"three quoted words, one holding \\\"", "\"a b\" \"c\\\"d\"  \"e\"", {"a b", "c\\\"d", "e"}},
        {"plain words split at white space", " one\ttwo  three ", {"one", "two", "three"}},
        {"quotes inside a plain word are ordinary", "a\"b c", {"a\"b", "c"}},
        {"an empty quoted argument", "\"\" x", {"", "x"}},
        {"an empty line gives no argument", "", {}},
        {"long words", long_word + " " + long_word, {long_word, long_word}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the record of the previous case could pass for this one if the program did
        // not start.
        fs::remove(record);
        const Outcome out = run_program(exec_program(recorder, c.line));
        EXPECT_EQ(out.global("r"), "0") << out.errors;
        EXPECT_EQ(recorded_arguments(record), c.args);
    }
}

TEST_F(Exec, ArgumentLineFromANumber) {
    // A scalar or a matrix gives the characters of its first element.
    for (const Value &line : {Value::scalar_value(chars_of("ab")), Value::matrix(1, 2, {chars_of("xyz"), 1})}) {
        // Built by hand because exec_program pushes the line as a string, and here it has to be a
        // number. The matrix's second element, 1, must leave no trace in the argument.
        Program p;
        const int64_t r = p.scalar("r", -1);
        const int64_t l = p.global("l", line);
        Code &c = p.main();
        c.target_global(r);
        c.push_string(recorder);
        c.push_global(l);
        c.op(OPC_intr_exec);
        c.op("=");
        c.end_of_code();
        fs::remove(record);
        EXPECT_EQ(run_program(p).global("r"), "0");
        const std::vector<std::string> args = recorded_arguments(record);
        ASSERT_EQ(args.size(), 1u);
        EXPECT_TRUE(args[0] == "ab" || args[0] == "xyz") << args[0];
    }
}

TEST_F(Exec, ArgumentsBeyondThe509thAreDropped) {
    // A short name along PATH leaves room for 510 one-letter words.
    fs::copy_file(recorder, dir / "ar");
    EnvGuard path("PATH", dir.str().c_str());
    // 510 letters with 509 blanks between them give 1019 characters, which is also within the 1020
    // that an argument line may have.
    std::string line = "a";
    for (int i = 1; i < 510; ++i) line += " a";
    ASSERT_EQ(line.size(), 1019u);
    const Outcome out = run_program(exec_program("ar", line));
    EXPECT_EQ(out.global("r"), "0") << out.errors;
    // One word of the 510 is missing, and the status is still 0: the surplus is dropped without a
    // report.
    EXPECT_EQ(recorded_arguments(record), std::vector<std::string>(509, "a"));
}

TEST_F(Exec, SearchStopsAtAnEmptyPathEntry) {
    fs::create_directories(dir / "bin");
    fs::copy_file(recorder, dir / "bin" / "rec-me");
    struct Case {
        // A directory that does not exist is passed over, but an empty entry ends the search, so
        // bin is not reached behind "::" or a leading colon. Shells commonly read an empty entry
        // as the current directory, which makes this rule easy to break.
        std::string path, r;
    } cases[] = {
        {"/nowhere:" + (dir / "bin").string(), "0"},
        {"/nowhere::" + (dir / "bin").string(), "-1"},
        {":" + (dir / "bin").string(), "-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EnvGuard path("PATH", c.path.c_str());
        EXPECT_EQ(run_program(exec_program("rec-me", "")).global("r"), c.r);
    }
}

TEST_F(Exec, StartFailuresByTheirCause) {
    struct Case {
        int error;
        const char *r;
    } cases[] = {{ENOENT, "-1"}, {EACCES, "-2"}, {ENOEXEC, "-2"}, {ENOMEM, "-3"}, {EIO, "-99"}, {E2BIG, "-99"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        // Being static, the variable can be read by the lambda without a capture. It has to be
        // assigned anew in each round, as a static is initialised just once.
        static int error;
        error = c.error;
        platform_calls.spawn = [](const char *, char *const *, int64_t *) {
            errno = error;
            return -1;
        };
        EXPECT_EQ(run_program(exec_program("/bin/sh", "-c \"exit 7\"")).global("r"), c.r);
        // execbg gives the same numbers where a successful start would give the process id, so a
        // negative r means failure for both.
        EXPECT_EQ(run_program(exec_program("/bin/sh", "", OPC_intr_execbg)).global("r"), c.r);
        platform_calls_reset();
    }
}

TEST_F(Exec, WaitsWhereTheSystemCannotHelp) {
    // No process descriptors: the wait sleeps its slices and looks again.
    platform_calls.wait_child = [](int64_t, uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    };
    EXPECT_EQ(run_program(exec_program("/bin/sh", "-c \"sleep 0.2; exit 4\"")).global("r"), "4");
    platform_calls_reset();
    // A child collected elsewhere (as under SIGCHLD ignored): its status is
    // unknown.
    platform_calls.waitpid = [](int64_t pid, int *status, bool) -> int64_t {
        platform_calls_reset();
        platform_calls.waitpid(pid, status, false);
        errno = ECHILD;
        return -1;
    };
    EXPECT_EQ(run_program(exec_program("/bin/sh", "-c \"exit 4\"")).global("r"), "-99");
    platform_calls_reset();
}

// These mistakes end the run with an error, unlike a failed start, which only sets r. The limit of
// 1020 characters holds for the name and the line separately; the 1023 for both together gives the
// status -4 instead.
TEST_F(Exec, BadArgumentsEndTheRun) {
    struct Case {
        const char *what;
        std::function<void(Code &)> push;
        std::string errors;  // a part of the error text
    } cases[] = {
        {"program not a string", [](Code &c) { c.push_int(1), c.push_string(""); }, "M0165"},
        {"program over 1020 characters", [](Code &c) { c.push_string(std::string(1021, 'p')), c.push_string(""); },
         "M0059"},
        {"argument line over 1020 characters",
         [](Code &c) { c.push_string("true"), c.push_string(std::string(1021, 'a')); }, "M0059"},
        {"an empty program name", [](Code &c) { c.push_string(""), c.push_string("x"); },
         "No executable specified.\n"},
        {"an unmatched quote", [](Code &c) { c.push_string(recorder), c.push_string("a \"b c"); },
         "Unmatched `\"'.\n"},
        {"text after a closing quote", [](Code &c) { c.push_string(recorder), c.push_string("\"a\"b c"); },
         "Syntax error: b c.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(record);
        const Outcome out = run_program(assign_program(OPC_intr_exec, c.push));
        EXPECT_EQ(out.result, 1);
        EXPECT_NE(out.errors.find(c.errors), std::string::npos) << out.errors;
        // r still has its initial value, which shows that the assignment was not reached, and the
        // absent record shows that no program was started.
        EXPECT_EQ(out.global("r"), "-12345");
        EXPECT_FALSE(fs::exists(record));
    }
    // With one argument and nothing below it.
    Program one;
    one.main().push_string("true");
    one.main().op(OPC_intr_exec);
    one.main().end_of_code();
    const Outcome missing = run_program(one, {});
    EXPECT_EQ(missing.result, 1);
    EXPECT_NE(missing.errors.find("M0105"), std::string::npos) << missing.errors;

    // Only a string array could pass for a string: it does not.
    Program p;
    const int64_t r = p.scalar("r", -12345);
    const int64_t sa = p.global("sa", Value::string_array(1, 1, {"x"}));
    p.main().target_global(r);
    p.main().push_string("true");
    p.main().push_global(sa, TYPE_STRING_ARRAY);
    p.main().op(OPC_intr_exec);
    p.main().op("=");
    p.main().end_of_code();
    const Outcome out = run_program(p);
    EXPECT_EQ(out.result, 1);
    EXPECT_NE(out.errors.find("M0165"), std::string::npos) << out.errors;
}

// execbg returns the process id at once. The engine runs inside the test process, so the child is
// ours and remains a zombie after its end until some later start collects it.
TEST_F(Exec, BackgroundProgramIsCollectedByTheNextStart) {
    const Outcome bg = run_program(exec_program("sleep", "1", OPC_intr_execbg));
    EXPECT_EQ(bg.result, 0);
    const long pid = long(bg.number("r"));
    ASSERT_GT(pid, 0) << bg.global("r");
    EXPECT_NE(process_state(pid), '\0');  // started, not waited for
    // Once it has ended it stays a zombie until the engine collects it.
    ASSERT_TRUE(eventually([&] { return process_state(pid) == 'Z'; }));
    EXPECT_EQ(run_program(exec_program("true", "")).global("r"), "0");
    // A NUL state means that there is no such process any more, not even a zombie.
    EXPECT_EQ(process_state(pid), '\0');
}

TEST_F(Exec, StopRequestDuringTheWaitEndsTheChildAndTheRun) {
    const fs::path pid_file = dir / "pid";
    // The shell writes its own process id and is then replaced by sleep, which keeps that id. The
    // file therefore names the very process the engine waits for.
    const Program p = exec_program("/bin/sh", "-c \"echo $$ > " + pid_file.string() + "; exec sleep 60\"");
    const auto [result, output] = run_and_stop(p, [&] {
        // The stop is requested only once the file holds a newline, so the id is complete and the
        // child is known to run.
        return eventually([&] { return test_files::read_file(pid_file).find('\n') != std::string::npos; });
    });
    // 2 is the result of a stopped run, apart from 0 for a normal end and 1 for an error.
    EXPECT_EQ(result, 2);
    EXPECT_EQ(output, "\n<Break in line 3>\n");
    const long pid = std::strtol(test_files::read_file(pid_file).c_str(), nullptr, 10);
    ASSERT_GT(pid, 0);
    // Asked to end, it ends; the next start collects it.
    EXPECT_TRUE(eventually([&] { return process_state(pid) == 'Z' || process_state(pid) == '\0'; }));
    run_program(exec_program("true", ""));
    EXPECT_EQ(process_state(pid), '\0');
}

// dos: form 0 (command window) or 1 (command line), with its argument.
Program dos_program(int32_t form, std::optional<std::string> argument, int opcode = OPC_stmt_dos) {
    Program p;
    const int64_t r = p.scalar("r", 0);
    Code &c = p.main();
    // The stop test expects this number in its break message.
    c.line(4);
    if (argument) c.push_string(*argument);
    c.op(opcode);
    c.word(form);
    // The run goes on after the statement.
    c.target_global(r);
    c.push_int(1);
    c.op("=");
    c.end_of_code();
    return p;
}

TEST_F(Exec, DosRunsTheCommandLine) {
    struct Case {
        const char *what;
        int32_t form;
        std::optional<std::string> line;
        std::string output, errors;
    } cases[] = {
        {"a non-zero status is reported", 1, "exit 3", "Command 'exit 3' exit status 3\n", ""},
        {"status 0 says nothing", 1, "exit 0", "", ""},
        {"the text is the command interpreter's", 1, "test \"$((2 + 3))\" = 5 || exit 9", "", ""},
        {"a percent sign is only text", 1, "exit 4 # %s %d", "Command 'exit 4 # %s %d' exit status 4\n", ""},
        {"an empty line opens the command window", 1, "",
         "", "No COMSPEC environment variable - cannot determine command window executable\n"},
        {"so does dos without an argument", 0, std::nullopt,
         "", "No COMSPEC environment variable - cannot determine command window executable\n"},
    };
    EnvGuard comspec("COMSPEC", nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = run_program(dos_program(c.form, c.line));
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.output, c.output);
        EXPECT_EQ(out.errors, c.errors);
        EXPECT_EQ(out.global("r"), "1");
    }
    // 1021 blanks are one character over the limit. This does end the run, so r keeps its 0.
    const Outcome out = run_program(dos_program(1, std::string(1021, ' ')));
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.errors, "Command line too long.\n");
    EXPECT_EQ(out.global("r"), "0");
}

TEST_F(Exec, CommandWindowNamedByComspec) {
    fs::create_directories(dir / "bin");
    fs::copy_file(recorder, dir / "bin" / "window");
    // PATH holds nothing but this directory. The paths in COMSPEC lead elsewhere, so the window is
    // found by its bare name alone.
    EnvGuard path("PATH", (dir / "bin").c_str());
    struct Case {
        std::string comspec, errors;
        bool started;
    } cases[] = {
        {"C:\\WINDOWS\\system32\\window", "", true},  // the name after the last separator
        {"  /usr/lib/window", "", true},
        {"/usr/bin/no-such-window", "File not found: no-such-window\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.comspec);
        EnvGuard comspec("COMSPEC", c.comspec.c_str());
        fs::remove(record);
        const Outcome out = run_program(dos_program(0, std::nullopt));
        EXPECT_EQ(out.errors, c.errors);
        // The recorder creates its file even when it gets no arguments, so the file alone shows
        // that the window was started.
        EXPECT_EQ(fs::exists(record), c.started);
        if (c.started) {
            EXPECT_TRUE(recorded_arguments(record).empty());
        }
    }
}

TEST_F(Exec, EditorGetsTheFileNameAsOneArgument) {
    // If a shell read this name, the blank and the semicolon would split it and the two touch
    // commands would create p and q. The test looks for those files at the end.
    const std::string hostile = "a b;c $(touch " + (dir / "p").string() + ") `touch " + (dir / "q").string() + "`";
    struct Case {
        const char *what;
        std::string editor, name, errors;
        std::vector<std::string> args;
    } cases[] = {
        {"blanks, ';' and substitutions stay one argument", recorder, hostile, "", {hostile}},
        {"the editor's own words come first", recorder + "  -n --wait", "f.src", "", {"-n", "--wait", "f.src"}},
        {"no name: the editor alone", recorder, "", "", {}},
        {"a missing editor", "no-such-editor -x", "f", "File not found: no-such-editor\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(record);
        Program p;
        Code &m = p.main();
        // Three statements in one program: the first stores the editor's line, the second starts
        // it with the file name, and the third prints the line.
        m.push_string(c.editor);
        m.op(OPC_stmt_ed);
        m.word(3);  // set the editor
        m.push_string(c.name);
        m.op(OPC_stmt_ed);
        m.word(2);  // edit the file
        m.op(OPC_stmt_ed);
        m.word(4);  // show the editor
        m.end_of_code();
        const Outcome out = run_program(p, {});
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.errors, c.errors);
        // The line is printed as it was set, with its double blanks, although the start splits it
        // into words. It is printed after a failed start too, so that failure does not end the
        // run.
        EXPECT_EQ(out.output, "alt_editor = '" + c.editor + "'\n");
        // A missing editor leaves no record, so there is nothing to compare.
        if (c.errors.empty()) {
            EXPECT_EQ(recorded_arguments(record), c.args);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "p"));
    EXPECT_FALSE(fs::exists(dir / "q"));

    // An editor that ends with a non-zero status: its name and the status.
    EnvGuard no_record("MOXEL_ARGV_RECORD", nullptr);
    Program p;
    p.main().push_string(recorder);
    p.main().op(OPC_stmt_ed);
    p.main().word(3);
    p.main().push_string("f");
    p.main().op(OPC_stmt_ed);
    p.main().word(2);
    p.main().end_of_code();
    EXPECT_EQ(run_program(p, {}).errors, recorder + " exit status 2\n");
}

TEST_F(Exec, StopRequestDuringDosEndsTheRun) {
    const fs::path pid_file = dir / "pid";
    // The interpreter writes its own id and is replaced by sleep under the same id, so the file
    // names the process that dos waits for.
    const Program p = dos_program(1, "echo $$ > " + pid_file.string() + "; exec sleep 60");
    const auto [result, output] = run_and_stop(p, [&] {
        return eventually([&] { return test_files::read_file(pid_file).find('\n') != std::string::npos; });
    });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(output, "\n<Break in line 4>\n");
    const long pid = std::strtol(test_files::read_file(pid_file).c_str(), nullptr, 10);
    EXPECT_TRUE(eventually([&] { return process_state(pid) == 'Z' || process_state(pid) == '\0'; }));
    // A stopped dos leaves its child for the next start to collect, in the same way as exec, even
    // though that start is an exec.
    run_program(exec_program("true", ""));
    EXPECT_EQ(process_state(pid), '\0');
}

}  // namespace
}  // namespace system_test

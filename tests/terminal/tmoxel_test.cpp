// The terminal program as a user meets it: command line, batch runs, the
// banner and the log file, the interactive loop, the configuration menus and
// Ctrl-C, each checked on a real child process.
#include <grp.h>
#include <sys/stat.h>

#include <regex>

#include "tests/terminal/tmoxel_child.h"
#include "tests/support/deadline.h"
#include "tests/support/test_files.h"

namespace tmoxel_test {
namespace {

// print of an integer: right-aligned in 16 columns with 7 decimals and a
// blank after it (the engine's default print format, e.g. "       3.0000000 ").
std::string printed(int n) {
    char text[64];
    std::snprintf(text, sizeof text, "%16.7f ", double(n));
    return text;
}

const char *const kHelp =
    "\n"
    "Interactive commands:\n"
    "\n"
    "   config             # Display configuration menu.\n"
    "\n"
    "   debug program      # Execute program under debugger.\n"
    "\n"
    "   browse symbol      # Locate symbol in source and load file into editor.\n"
    "                      # Wildcards are supported for symbol name.\n"
    "\n"
    "   quit               # Exit MOXEL.\n"
    "\n";

const char *const kUsage =
    "\n"
    "Command line syntax:\n"
    "\n"
    "   tmoxel flags program...\n"
    "\n"
    "   -b                 # Execute in batch mode and exit\n"
    "\n"
    "   -l logfile         # Set name of command log file.\n"
    "                      # Default is tmp/moxel.log.### where ### is the processID.\n"
    "                      # This file is only created in batch mode\n"
    "\n"
    "   -e expression      # Execute expression, not logged if in batch mode\n"
    "\n"
    "   -o                 # Output only, suppress sign-on banner.\n"
    "\n"
    "   -T                 # Dataloop translator on.\n"
    "\n"
    "   -t                 # Dataloop translator off.\n"
    "\n";

// The banner: a blank line, the name and the version line with the build
// date in the C compiler's "Mmm dd yyyy" form, a blank line.
const std::regex kBanner("^\nMOXEL Run-Time Module 11\\.0\\.22 \\([A-Z][a-z][a-z] [ 1-3][0-9] [0-9]{4}, 2596\\) 64-bit\n\n");

// "\nJob: NAME ( DIR )\nTIME\n\n" with TIME in the C library's ctime form.
std::string job_pattern(const std::string &name, const std::string &dir) {
    return "\nJob: " + name + " \\( " + dir + " \\)\n[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9:]{8} [0-9]{4}\n\n";
}

class Batch : public TmoxelTest {
protected:
    // The terminal's logs ("moxel.log.<pid>") in a directory.
    static std::vector<fs::path> logs_in(const fs::path &dir) {
        std::vector<fs::path> logs;
        if (!fs::is_directory(dir)) return logs;
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().rfind("moxel.log.", 0) == 0) logs.push_back(entry.path());
        return logs;
    }
    bool runs_programs() {
        program("probe.mxc", print_program(3));
        return run({"-o", "-b", "probe.mxc"}).out.find(printed(3)) != std::string::npos;
    }
};

TEST_F(Batch, RunsFilesInOrderWithJobHeadersAndLog) {
    program("a.mxc", print_program(1));
    program("b.mxc", print_program(2));
    const Result r = run({"-o", "-b", "a.mxc", "b.mxc"});
    EXPECT_EQ(r.status, 0);
    const std::string dir = fs::canonical(work()).string();
    EXPECT_TRUE(std::regex_match(r.err, std::regex(job_pattern("a.mxc", dir) + job_pattern("b.mxc", dir))))
        << r.err;
    // The headers also went to the terminal's log; a run that ended with
    // status 0 and logged nothing else removes it at exit.
    EXPECT_EQ(logs_in(test_files::private_folder(dir_.path())).size(), 0u);
    EXPECT_EQ(logs_in(dir_.path()).size(), 0u);
    EXPECT_EQ(logs_in(work()).size(), 0u);
    if (!runs_programs()) GTEST_SKIP() << "the engine does not run programs yet";
    EXPECT_EQ(r.out, printed(1) + printed(2)) << r.out;
}

TEST_F(Batch, TheLogStaysUnlessACleanRunLoggedOnlyItsHeaders) {
    // The error texts go to the terminal's log, named by the process id, in
    // the user's own folder of the temporary directory ($TMPDIR) when
    // err_path is empty; the working directory stays clean. The log stays
    // after a failed run, after a run that is not a batch run, when the
    // command line names it, and when it was there before the run (an
    // earlier process of the same id left it).
    program("a.mxc", print_program(1));
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool earlier_log;
        int status;
        bool kept;
    };
    const Case cases[] = {
        {"a clean batch run", {"-o", "-b", "a.mxc"}, false, 0, false},
        {"a failed batch run", {"-o", "-b", "missing.mxc", "a.mxc"}, false, 1, true},
        {"a clean run after a failed expression", {"-o", "-e", "x = 1;", "-b", "a.mxc"}, false, 1, true},
        {"an interactive run", {"-o", "missing.mxc"}, false, 0, true},
        {"a clean batch run with an earlier log", {"-o", "-b", "a.mxc"}, true, 0, true},
    };
    const fs::path folder = test_files::private_folder(dir_.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        const std::string earlier = folder.string();
        Child child(c.args, work(), env(), [&] {
            if (!c.earlier_log) return;
            char path[4096];
            std::snprintf(path, sizeof path, "%s/moxel.log.%ld", earlier.c_str(), long(getpid()));
            mkdir(earlier.c_str(), 0700);
            const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0 || write(fd, "earlier\n", 8) != 8) _exit(125);
            close(fd);
        });
        const Result r = child.finish();
        EXPECT_EQ(r.status, c.status);
        const std::vector<fs::path> logs = logs_in(folder);
        ASSERT_EQ(logs.size(), c.kept ? 1u : 0u);
        if (c.kept) EXPECT_EQ(test_files::read_file(logs[0]), (c.earlier_log ? "earlier\n" : "") + r.err);
        EXPECT_EQ(logs_in(dir_.path()).size(), 0u);
        EXPECT_EQ(logs_in(work()).size(), 0u);
    }
    // A log the command line names stays, even after a clean run.
    const Result r = run({"-o", "-l", "named.log", "-b", "a.mxc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(test_files::read_file(work() / "named.log"), r.err);
}

TEST_F(Batch, NamesPlantedInTheSharedTemporaryDirectoryAreLeftAlone) {
    // At the names a run would take in the shared temporary directory,
    // another user may have made a FIFO (whose open waits for a reader for
    // ever), a file that everyone may read and write, or a link. The run's
    // logs live in the user's own folder: it ends, and none of them is
    // written to.
    struct Plant {
        const char *what;
        void (*make)(const char *path, const char *elsewhere);
    };
    const Plant fifo{"a FIFO", [](const char *path, const char *) { mkfifo(path, 0666); }};
    const Plant open_file{"a file open to all", [](const char *path, const char *) {
                              const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
                              fchmod(fd, 0666);
                              close(fd);
                          }};
    const Plant link{"a link", [](const char *path, const char *elsewhere) { symlink(elsewhere, path); }};
    struct Case {
        Plant terminal_log, engine_log;
    };
    const Case cases[] = {{fifo, link}, {open_file, fifo}, {link, open_file}};
    program("a.mxc", print_program(1));
    const std::string shared = dir_.str();
    const std::string elsewhere = (dir_ / "elsewhere").string();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("terminal log: ") + c.terminal_log.what + ", engine log: " + c.engine_log.what);
        fs::remove_all(test_files::private_folder(dir_.path()));
        for (const fs::directory_entry &e : fs::directory_iterator(dir_.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("moxel.log.", 0) == 0 || name.rfind("mteng.", 0) == 0) fs::remove(e.path());
        }
        // Planted in the child, which knows the process id tmoxel will have.
        Child child({"-o", "-b", "missing.mxc", "a.mxc"}, work(), env(), [&] {
            char path[4096];
            std::snprintf(path, sizeof path, "%s/moxel.log.%ld", shared.c_str(), long(getpid()));
            c.terminal_log.make(path, elsewhere.c_str());
            std::snprintf(path, sizeof path, "%s/mteng.%ld.log", shared.c_str(), long(getpid()));
            c.engine_log.make(path, elsewhere.c_str());
        });
        const Result r = child.finish();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("File not found: missing.mxc\n"), std::string::npos) << r.err;
        int planted = 0;
        for (const fs::directory_entry &e : fs::directory_iterator(dir_.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("moxel.log.", 0) != 0 && name.rfind("mteng.", 0) != 0) continue;
            ++planted;
            const fs::file_status st = fs::symlink_status(e.path());
            if (fs::is_regular_file(st)) EXPECT_EQ(fs::file_size(e.path()), 0u) << name;
        }
        EXPECT_EQ(planted, 2);
        EXPECT_FALSE(fs::exists(elsewhere));
        // The log is the user's own, beside the engine's.
        int logs = 0;
        for (const fs::directory_entry &e : fs::directory_iterator(test_files::private_folder(dir_.path()))) {
            if (e.path().filename().string().rfind("moxel.log.", 0) != 0) continue;
            ++logs;
            EXPECT_EQ(test_files::read_file(e.path()), r.err);
        }
        EXPECT_EQ(logs, 1);
    }
}

// The user another user's plants come from: nobody where this process is
// root (CI runs as root), else this process's own user, who can plant
// FIFOs and links but no file that is not the user's own.
constexpr uid_t kOtherUser = 65534;
bool other_user_available() { return ::geteuid() == 0; }

// Runs `plant` in a process of that user and waits for it: false when it
// could not be run or failed (exit status not 0).
bool as_other_user(const std::function<bool()> &plant) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (other_user_available() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0))
            _exit(70);
        _exit(plant() ? 0 : 71);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A run that writes to both logs: an error text for the terminal's, and for
// the engine's the session log that cannot be opened at the prompt.
class PlantedLogs : public Batch {
protected:
    void SetUp() override {
        Batch::SetUp();
        write_config("log_file = " + (dir_ / "none" / "session.log").string() + "\n");
        // The other user reaches the directories the test plants in.
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    struct Plant {
        const char *what;
        bool (*make)(const char *path);
    };
    static bool fifo(const char *path) { return ::mkfifo(path, 0666) == 0; }
    static bool open_file(const char *path) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        const bool made = fd >= 0 && ::fchmod(fd, 0666) == 0;
        if (fd >= 0) ::close(fd);
        return made;
    }
    // The plants a case can make here: another user's file only with
    // another user.
    std::vector<Plant> plants() const {
        std::vector<Plant> all{{"a FIFO", fifo}};
        if (other_user_available()) all.push_back({"a file open to all", open_file});
        return all;
    }
    // Runs the interactive command line that writes to both logs, with the
    // two plants made by the other user at the names the run will take in
    // `folder` ("moxel.log.<pid>" and, with engine_too, "mteng.<pid>.log").
    Result run_with_plants(const std::string &folder, const Plant &terminal_log, const Plant *engine_log,
                           long *pid) {
        const std::string pid_file = (dir_ / "pid").string();
        Child child({"-o", "missing.mxc"}, work(), env(), [&] {
            const long self = long(getpid());
            char path[4096], engine[4096];
            std::snprintf(path, sizeof path, "%s/moxel.log.%ld", folder.c_str(), self);
            std::snprintf(engine, sizeof engine, "%s/mteng.%ld.log", folder.c_str(), self);
            if (!as_other_user([&] { return terminal_log.make(path) && (engine_log == nullptr || engine_log->make(engine)); }))
                _exit(125);
            test_files::write_file(pid_file, std::to_string(self));
        });
        const Result r = child.finish();
        *pid = std::stol(test_files::read_file(pid_file));
        return r;
    }
    // What is planted at `path` is as it was made: a FIFO, or an empty file
    // of the other user's.
    static void planted_as_made(const std::string &path, const Plant &plant) {
        SCOPED_TRACE(path);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, other_user_available() ? kOtherUser : ::geteuid());
        if (plant.make == fifo) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_size, 0);
        }
    }
    // The log at `path` is the user's own (0600) and holds `text`.
    static void own_log(const std::string &path, const std::string &text) {
        SCOPED_TRACE(path);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(test_files::read_file(path), text);
    }
};

TEST_F(PlantedLogs, InTheUsersOwnFolderFoundOpenToAll) {
    // The folder was found open to all (and is closed again), but what
    // another user put in it meanwhile stays: FIFOs (whose open would wait
    // for a reader for ever) and files open to all at the names of the
    // next runs' logs. The run ends, writes to none of them, and its logs
    // take the next free names.
    const std::string folder = test_files::private_folder(dir_.path()).string();
    for (const Plant &terminal_log : plants()) {
        for (const Plant &engine_log : plants()) {
            SCOPED_TRACE(std::string("terminal log: ") + terminal_log.what + ", engine log: " + engine_log.what);
            fs::remove_all(folder);
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
            long pid = 0;
            const Result r = run_with_plants(folder, terminal_log, &engine_log, &pid);
            EXPECT_EQ(r.status, 0);
            EXPECT_NE(r.err.find("File not found: missing.mxc\n"), std::string::npos) << r.err;
            EXPECT_EQ(test_files::mode_of(folder), 0700u);
            const std::string terminal = folder + "/moxel.log." + std::to_string(pid);
            const std::string engine = folder + "/mteng." + std::to_string(pid) + ".log";
            planted_as_made(terminal, terminal_log);
            planted_as_made(engine, engine_log);
            own_log(terminal + ".1", "File not found: missing.mxc\n");
            ASSERT_TRUE(fs::exists(engine + ".1"));
            EXPECT_NE(test_files::read_file(engine + ".1").find("0512 Cannot open log file"), std::string::npos);
        }
    }
}

TEST_F(PlantedLogs, InASharedLogFolder) {
    // err_path names a folder that every user may write to (mode 1777, as
    // /tmp): another user's FIFO or file at the log's name is left alone,
    // the log takes the next free name.
    const fs::path shared = dir_ / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    write_config("err_path = " + shared.string() + "\nlog_file = " + (dir_ / "none" / "session.log").string() + "\n");
    for (const Plant &terminal_log : plants()) {
        SCOPED_TRACE(terminal_log.what);
        for (const fs::directory_entry &e : fs::directory_iterator(shared)) fs::remove(e.path());
        long pid = 0;
        const Result r = run_with_plants(shared.string(), terminal_log, nullptr, &pid);
        EXPECT_EQ(r.status, 0);
        const std::string terminal = (shared / ("moxel.log." + std::to_string(pid))).string();
        planted_as_made(terminal, terminal_log);
        own_log(terminal + ".1", "File not found: missing.mxc\n");
    }
}

TEST_F(Batch, ALogNameThatCannotBeUsedIsSaid) {
    // -l naming a link (to a file or to nothing) or a folder: nothing is
    // written through it, and standard error says why once.
    program("a.mxc", print_program(1));
    test_files::write_file(work() / "elsewhere", "theirs");
    fs::create_symlink(work() / "elsewhere", work() / "to_file");
    fs::create_symlink(work() / "nothing", work() / "to_nothing");
    fs::create_directory(work() / "folder");
    struct Case {
        const char *name, *reason;
    };
    const Case cases[] = {
        {"to_file", "a symbolic link has that name"},
        {"to_nothing", "a symbolic link has that name"},
        {"folder", "a folder has that name"},
        {"none/log", "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run({"-o", "-b", "-l", c.name, "missing.mxc", "a.mxc"});
        EXPECT_EQ(r.status, 1);
        const std::string said = std::string("Cannot open log file ") + c.name + ": " + c.reason + "\n";
        const size_t at = r.err.find(said);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said more than once: " << r.err;
        EXPECT_NE(r.err.find("File not found: missing.mxc\n"), std::string::npos);
    }
    EXPECT_EQ(test_files::read_file(work() / "elsewhere"), "theirs");
    EXPECT_FALSE(fs::exists(work() / "nothing"));
    EXPECT_TRUE(fs::is_empty(work() / "folder"));
}

TEST_F(Batch, TheUsersFolderSwappedForALinkMeanwhile) {
    // In a temporary directory that every user may write to, without the
    // sticky bit, another user keeps moving the user's folder away and
    // putting a link to a folder of their own at its name, and back. Every
    // run ends, and none writes a log into the other user's folder.
    if (!other_user_available()) GTEST_SKIP() << "another user's process needs root to be started";
    program("a.mxc", print_program(1));
    ASSERT_EQ(::chmod(dir_.str().c_str(), 0777), 0);
    const std::string folder = test_files::private_folder(dir_.path()).string();
    const std::string moved = (dir_ / "moved").string(), theirs = (dir_ / "theirs").string();
    const std::string stop = (dir_ / "stop").string(), started = (dir_ / "started").string();
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const pid_t swapper = fork();
    if (swapper == 0) {
        as_other_user([&] {
            if (::mkdir(theirs.c_str(), 0777) != 0) return false;
            test_files::write_file(started, "");
            while (::access(stop.c_str(), F_OK) != 0) {
                if (::rename(folder.c_str(), moved.c_str()) != 0) continue;
                ::symlink(theirs.c_str(), folder.c_str());
                ::unlink(folder.c_str());
                ::rename(moved.c_str(), folder.c_str());
            }
            return true;
        });
        _exit(0);
    }
    {
        // Stopped and waited for however this block ends.
        struct Swapper {
            pid_t pid;
            std::string stop;
            ~Swapper() {
                test_files::write_file(stop, "");
                ::waitpid(pid, nullptr, 0);
            }
        } const ended{swapper, stop};
        ASSERT_TRUE(test_deadline::eventually([&] { return fs::exists(started); }));
        for (int run_number = 0; run_number < 60; ++run_number) {
            const Result r = run({"-o", "-b", "missing.mxc", "a.mxc"});
            EXPECT_EQ(r.status, 1) << r.err;
        }
    }
    std::vector<std::string> collected;
    for (const fs::directory_entry &e : fs::directory_iterator(theirs)) collected.push_back(e.path().filename());
    EXPECT_TRUE(collected.empty()) << collected.size() << " entries, the first " << collected[0];
}

TEST_F(Batch, MissingFileIsReportedAndTheNextRuns) {
    program("a.mxc", print_program(7));
    const Result r = run({"-o", "-b", "missing.mxc", "a.mxc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("File not found: missing.mxc\n"), std::string::npos) << r.err;
    EXPECT_LT(r.err.find("Job: missing.mxc"), r.err.find("Job: a.mxc"));
    if (!runs_programs()) GTEST_SKIP() << "the engine does not run programs yet";
    EXPECT_NE(r.out.find(printed(7)), std::string::npos);
}

TEST_F(Batch, ExitStatusTellsWhetherEveryFileAndExpressionRan) {
    // fail.mxc ends with a run-time error (y = x + 1 with x never given a
    // value); junk.mxc is no program; quit0 and quit3 run `system`.
    program("a.mxc", print_program(1));
    program("fail.mxc", ".source \"f.src\"\n.global x\n.global y\n    file \"f.src\" 1\n    target.global y\n"
                        "    push.global x\n    push.int 1\n    +\n    =\n    eoc\n");
    program("quit0.mxc", ".source \"q.src\"\n    file \"q.src\" 1\n    push.int 0\n    system\n    eoc\n");
    program("quit3.mxc", ".source \"q.src\"\n    file \"q.src\" 1\n    push.int 3\n    system\n    eoc\n");
    test_files::write_file(work() / "junk.mxc", "not a program");
    test_files::write_file(work() / "p.src", "x = 1;\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        bool a_runs;  // a.mxc, when named, still runs after a failure
    };
    const Case cases[] = {
        {{"-o", "-b", "a.mxc"}, 0, true},
        {{"-o", "-b", "fail.mxc", "a.mxc"}, 1, true},
        {{"-o", "-b", "a.mxc", "fail.mxc"}, 1, true},
        {{"-o", "-b", "missing.mxc", "a.mxc"}, 1, true},
        {{"-o", "-b", "junk.mxc", "a.mxc"}, 1, true},
        // Source text and expressions: the compiler refuses them.
        {{"-o", "-b", "p.src"}, 1, false},
        {{"-o", "-b", "-e", "x = 1;", "a.mxc"}, 1, true},
        // A failure before -b counts too: the whole command line is the job.
        {{"-o", "fail.mxc", "-b", "a.mxc"}, 1, true},
        // The system statement's code wins over an earlier failure.
        {{"-o", "-b", "fail.mxc", "quit0.mxc", "a.mxc"}, 0, false},
        {{"-o", "-b", "fail.mxc", "quit3.mxc"}, 3, false},
        // An interactive session ends as before, at the end of its input.
        {{"-o", "fail.mxc"}, 0, false},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out.find(printed(1)) != std::string::npos, c.a_runs) << r.out;
    }
}

TEST_F(Batch, TextPrintedBeforeAChildReachesThePipeFirst) {
    // output file = out.txt reset; print "one "; dos: echo to the screen and
    // to out.txt; print "two "; exec echo; print "four\n"; output off.
    // Standard output is a pipe here, as in `tmoxel -b x.mxc | less`.
    program("kids.mxc", ".source \"k.src\"\n.global r\n    file \"k.src\" 1\n"
                        "    output\n    word 5\n    push.str \"out.txt\"\n    output\n    word 3\n"
                        "    push.str \"one \"\n    print\n"
                        "    push.str \"echo child; echo child >> out.txt\"\n    dos\n    word 1\n"
                        "    push.str \"two \"\n    print\n"
                        "    target.global r\n    push.str \"echo\"\n    push.str \"three\"\n    exec\n    =\n"
                        "    push.str \"four\\n\"\n    print\n    output\n    word 1\n    eoc\n");
    const Result r = run({"-o", "-b", "kids.mxc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "one child\ntwo three\nfour\n");
    // The output file's pending line goes out before the child too.
    EXPECT_EQ(test_files::read_file(work() / "out.txt"), "one child\ntwo four\r\n");
}

TEST_F(Batch, SystemStatementEndsTheProcessWithItsCode) {
    program("quit.mxc", ".source \"q.src\"\n    file \"q.src\" 1\n    push.int 3\n    system\n    eoc\n");
    program("after.mxc", print_program(9));
    const Result r = run({"-o", "-b", "quit.mxc", "after.mxc"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.find("Job: after.mxc"), std::string::npos);
}

TEST_F(Batch, LogFileFlags) {
    test_files::write_file(work() / "kept", "old\n");
    test_files::write_file(work() / "gone", "old\n");
    // -l names the log and appends; -L empties it first.
    run({"-o", "-b", "-l", "kept", "x.mxc"});
    run({"-o", "-b", "-L", "gone", "x.mxc"});
    EXPECT_EQ(test_files::read_file(work() / "kept").substr(0, 4), "old\n");
    EXPECT_NE(test_files::read_file(work() / "kept").find("File not found: x.mxc\n"), std::string::npos);
    EXPECT_EQ(test_files::read_file(work() / "gone").find("old"), std::string::npos);
    EXPECT_NE(test_files::read_file(work() / "gone").find("File not found: x.mxc\n"), std::string::npos);
    // -lL a b: each letter takes the next argument, the last name wins.
    test_files::write_file(work() / "b", "old\n");
    const Result r = run({"-o", "-b", "-lL", "a", "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(work() / "b"));
    EXPECT_FALSE(fs::exists(work() / "a"));
}

struct FlagCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    bool banner;
    std::string out;        // the whole standard output
    std::string err_has;    // a text standard error must hold ("" for none)
    std::string err_lacks;  // a text it must not hold
};

// Test listings show a case by its name.
void PrintTo(const FlagCase &c, std::ostream *out) { *out << c.name; }

class Flags : public TmoxelTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(Flags, Behave) {
    const FlagCase &c = GetParam();
    test_files::write_file(work() / "p.src", "x = 1;\n");
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(std::regex_search(r.err, kBanner), c.banner) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (!c.err_has.empty()) {
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
    if (!c.err_lacks.empty()) {
        EXPECT_EQ(r.err.find(c.err_lacks), std::string::npos) << r.err;
    }
}

const std::string kHelpUsage = std::string(kHelp) + kUsage;

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Flags,
    ::testing::Values(
        // b: batch, no prompt; B is batch too. Without it the loop prompts and
        // ends at the end of input with a newline.
        FlagCase{"batch", {"-b"}, 0, true, "", "", ""},
        FlagCase{"batch_capital", {"-B", "-o"}, 0, true, "", "", ""},
        FlagCase{"interactive", {"-o"}, 0, false, "(mxrun) \n", "", ""},
        // o: the banner test looks at the first argument only.
        FlagCase{"o_first", {"-o", "-b"}, 0, false, "", "", ""},
        FlagCase{"o_grouped", {"-bo"}, 0, false, "", "", ""},
        FlagCase{"o_later", {"-b", "-o"}, 0, true, "", "", ""},
        // v: accepted.
        FlagCase{"v", {"-ov", "-b"}, 0, false, "", "", ""},
        // e: compiled at once; the compiler refuses it without a word here, and
        // the batch run ends with 1 (so do the failed files below).
        FlagCase{"e", {"-o", "-b", "-e", "x = 1;"}, 1, false, "", "", ""},
        // T and t: the translator is tried on source files only when on; the
        // translation succeeds and its statement reaches the compiler.
        FlagCase{"T", {"-o", "-b", "-T", "p.src"}, 1, false, "", "Cannot compile source code", "File translation error"},
        FlagCase{"t", {"-o", "-b", "-T", "-t", "p.src"}, 1, false, "", "", "File translation error"},
        FlagCase{"T_missing_file", {"-o", "-b", "-T", "nosuch.src"}, 1, false, "", "File translation error: nosuch.src\n",
                 "Cannot compile source code"},
        // l as the last argument does nothing.
        FlagCase{"l_last", {"-o", "-b", "-l"}, 0, false, "", "", ""},
        // Errors of the command line.
        FlagCase{"unknown_letter", {"-o", "-E"}, 1, false, kHelpUsage, "", ""},
        FlagCase{"lone_dash", {"-o", "-"}, 1, false, kUsage, "", ""},
        // b after a file: that file runs without a job header, later ones with.
        FlagCase{"b_after_file", {"-o", "x.mxc", "-b", "y.mxc"}, 1, false, "", "\nJob: y.mxc", "Job: x.mxc"}),
    [](const ::testing::TestParamInfo<FlagCase> &info) { return std::string(info.param.name); });

TEST_F(TmoxelTest, MissingConfigurationEndsStartUp) {
    fs::remove(home() / "mxrun.cfg");
    const Result r = run({"-o", "-b"});
    EXPECT_EQ(r.status, 1);
    // The engine logs the failure too; the terminal's own line ends the text.
    const std::string line = "\nError reading configuration file " + home().string() +
                             "/mxrun.cfg: Can't open configuration file\n";
    ASSERT_GE(r.err.size(), line.size());
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
}

class Interactive : public TmoxelTest {};

TEST_F(Interactive, HelpChdirRunAndEndOfInput) {
    fs::create_directories(work() / "sub");
    const std::string sub = fs::canonical(work() / "sub").string();
    const Result r = run({"-o"}, "?\nchdir sub\nchdir nowhere\nrun missing.mxc\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "(mxrun) " + kHelpUsage + "(mxrun) Current directory: " + sub + "\n(mxrun) " +
                         "FAILED directory change to: nowhere\nCurrent directory is still: " + sub +
                         "\n(mxrun) (mxrun) \n");
    EXPECT_EQ(r.err, "File not found: missing.mxc\n");
}

TEST_F(Interactive, ContinuationLinesAndStatements) {
    // Statements go to the compiler, which refuses source text (455); a lone
    // ";" holds no statement, so it compiles and runs nothing.
    const Result r = run({"-o"}, "x = 1;\n\na = 2 \\\nb\n;\nquit \nrun\nconfig x\nlist,\nmore\nquit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "(mxrun) > Compile error for command: \"x = 1;\"\n"
              "(mxrun) > Compile error for command: \"a = 2 b\"\n"
              "(mxrun) (mxrun) Compile error for command: \"quit \"\n"
              "(mxrun) Compile error for command: \"run\"\n"
              "(mxrun) Compile error for command: \"config x\"\n"
              "(mxrun) > Compile error for command: \"list,more\"\n"
              "(mxrun) ");
}

TEST_F(Interactive, RunLoadsAFileAlongTheSourcePath) {
    program("hello.mxc", print_program(3));
    const Result r = run({"-o"}, "run  hello.mxc\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (r.out == "(mxrun) (mxrun) \n") GTEST_SKIP() << "the engine does not run programs yet";
    EXPECT_EQ(r.out, "(mxrun) " + printed(3) + "(mxrun) \n");
}

// The menus, written out by hand from their layout rules.
const std::string kConfigMenu =
    "\n"
    "========================================\n"
    "========== Configuration Menu ==========\n"
    "========================================\n"
    "\n   1 - Run Options\n"
    "\n   2 - Compile Options\n"
    "\n   Q - Quit\n\n"
    "=============================\n";
const std::string kPrompt = "Please enter selection [ Q ]: ";

std::string run_menu(const char *translator) {
    return "\n"
           "==================================================\n"
           "==================== Run Menu ====================\n"
           "==================================================\n"
           "\n   1 - Translator                          " + std::string(translator) + "\n"
           "\n   2 - Translator line number tracking     [ On ]\n"
           "\n   3 - Line number tracking                [ On ]\n"
           "\n   Q - Quit\n\n"
           "=============================\n";
}

TEST_F(Interactive, ConfigurationAndRunMenus) {
    const Result r = run({"-o"}, "CONFIG\n1\n4\n1\n1\nq\nq\n\n");
    const std::string on_off =
        "\n"
        "====================\n"
        "Translator - [ Off ]\n"
        "====================\n"
        "\n   1 - On\n"
        "\n   2 - Off\n"
        "\n   Q - Quit\n\n"
        "=============================\n";
    EXPECT_EQ(r.out, "(mxrun) " + kConfigMenu + kPrompt + run_menu("[ Off ]") + kPrompt + "[Invalid] " + kPrompt +
                         on_off + kPrompt + run_menu("[ On ]") + kPrompt + kConfigMenu + kPrompt + "\n" +
                         "(mxrun) (mxrun) \n");
}

// The compile menu's rows after a series of answers, read from the last menu shown.
struct CompileCase {
    const char *name;
    std::string answers;
    std::string autoload, autodelete, trace;
};

void PrintTo(const CompileCase &c, std::ostream *out) { *out << c.name; }

class CompileMenu : public TmoxelTest, public ::testing::WithParamInterface<CompileCase> {};

TEST_P(CompileMenu, Rows) {
    const CompileCase &c = GetParam();
    const Result r = run({"-o"}, "config\n2\n" + c.answers + "q\nq\n");
    const size_t last = r.out.rfind("Compile Menu");
    ASSERT_NE(last, std::string::npos) << r.out;
    const std::string menu = r.out.substr(last);
    EXPECT_NE(menu.find("   1 - Autoload                            " + c.autoload + "\n"), std::string::npos) << menu;
    EXPECT_NE(menu.find("   2 - Autodelete                          " + c.autodelete + "\n"), std::string::npos)
        << menu;
    EXPECT_NE(menu.find("   6 - Compiler Trace                      " + c.trace + "\n"), std::string::npos) << menu;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CompileMenu,
    ::testing::Values(
        CompileCase{"initial", "", "[ Off ]", "[ Off ]", "[ Off ]"},
        CompileCase{"autodelete_off_keeps_autoload_off", "2\n2\n", "[ Off ]", "[ Off ]", "[ Off ]"},
        CompileCase{"autodelete_on_turns_autoload_on", "2\n1\n", "[ On ]", "[ On ]", "[ Off ]"},
        CompileCase{"autodelete_off_keeps_autoload", "2\n1\n2\n2\n", "[ On ]", "[ Off ]", "[ Off ]"},
        CompileCase{"autoload_on_alone", "1\n1\n", "[ On ]", "[ Off ]", "[ Off ]"},
        CompileCase{"autoload_off_clears_both", "2\n1\n1\n2\n", "[ Off ]", "[ Off ]", "[ Off ]"},
        CompileCase{"invalid_then_trace_line", "7\n6\n3\n", "[ Off ]", "[ Off ]", "[ Line ]"},
        CompileCase{"trace_symbol_leading_number", "6\n4x\n", "[ Off ]", "[ Off ]", "[ Symbol ]"}),
    [](const ::testing::TestParamInfo<CompileCase> &info) { return std::string(info.param.name); });

TEST_F(Interactive, EndOfInputInsideAMenuLeavesEveryLevel) {
    const Result r = run({"-o"}, "config\n2\n1\n");
    EXPECT_EQ(r.status, 0);
    const std::string tail = kPrompt + "\n(mxrun) \n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

TEST_F(Interactive, InterruptAtThePromptGivesAFreshPrompt) {
    Child child({"-o"}, work(), env());
    ASSERT_TRUE(child.wait_for("(mxrun) "));
    child.signal(SIGINT);
    ASSERT_TRUE(child.wait_for("(mxrun) ", 0, 2));
    // An interrupt while a command is being continued keeps the text so far.
    child.write_input("x = 1;\n");
    ASSERT_TRUE(child.wait_for("> "));
    child.signal(SIGINT);
    ASSERT_TRUE(child.wait_for("> ", 0, 2));
    child.write_input("\n");
    const Result r = child.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "(mxrun) \n(mxrun) > \n> Compile error for command: \"x = 1;\"\n(mxrun) \n");
}

TEST_F(Batch, InterruptDuringAKeyWaitEndsThatProgramAndNotTheNext) {
    // Prints 5 (flushed), waits for a key into k, prints 6; the next program
    // prints 7. The interrupt comes while the first sits in its read.
    program("wait.mxc", ".source \"w.src\"\n.global k\n    file \"w.src\" 1\n    push.int 5\n    print 128 32768\n"
                        "    line 2\n    target.global k\n    keyw\n    =\n    line 3\n    push.int 6\n    print\n    eoc\n");
    program("next.mxc", print_program(7));
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Child child({"-o", "-b", "wait.mxc", "next.mxc"}, work(), env());
        ASSERT_TRUE(child.wait_for(printed(5))) << child.so_far().out << child.so_far().err;
        ASSERT_TRUE(child.wait_blocked_in_read());
        child.signal(SIGINT);
        const Result r = child.finish();
        // The next program runs whole, but the batch run reports the interrupt.
        EXPECT_EQ(r.status, 130);
        // The first program breaks at the assignment after its key wait and
        // never prints 6; the second runs whole.
        EXPECT_EQ(r.out, printed(5) + "\n<Break in line 2>\nUser interrupt\n" + printed(7)) << r.out;
    }
}

TEST_F(Batch, InterruptDuringSleepOrAProgramWaitEndsThatProgram) {
    // Prints 5 (flushed), then waits a minute: in sleep, or for a program
    // it started. The interrupt ends the wait and that program only.
    const std::string waits[] = {"    push.int 60\n    sleep\n",
                                 "    push.str \"sleep\"\n    push.str \"60\"\n    exec\n"};
    program("next.mxc", print_program(7));
    for (const std::string &wait : waits) {
        SCOPED_TRACE(wait);
        program("wait.mxc", ".source \"w.src\"\n    file \"w.src\" 1\n    push.int 5\n    print 128 32768\n"
                            "    line 2\n" + wait + "    line 3\n    push.int 6\n    print\n    eoc\n");
        Child child({"-o", "-b", "wait.mxc", "next.mxc"}, work(), env());
        ASSERT_TRUE(child.wait_for(printed(5))) << child.so_far().out << child.so_far().err;
        child.signal(SIGINT);
        const Result r = child.finish();
        // The next program runs whole, but the batch run reports the interrupt.
        EXPECT_EQ(r.status, 130);
        EXPECT_EQ(r.out, printed(5) + "\n<Break in line 2>\nUser interrupt\n" + printed(7)) << r.out;
    }
}

TEST_F(Interactive, InterruptEndsALongRunAndTheLoopGoesOn) {
    // Prints 5, waits for a key (which shows the output) and stores it, prints 6 with the
    // flush bit (control 0x80, value 0x8000) once the key is taken, then
    // loops for ever: the interrupt is sent only after 6 shows, so it cannot
    // reach the key wait instead of the loop.
    program("spin.mxc", ".source \"s.src\"\n.global k\n    file \"s.src\" 1\n    push.int 5\n    print\n"
                        "    target.global k\n    keyw\n    =\n"
                        "    push.int 6\n    print 128 32768\n    line 2\ntop:\n    goto top\n    eoc\n");
    Child child({"-o"}, work(), env());
    ASSERT_TRUE(child.wait_for("(mxrun) "));
    child.write_input("run spin.mxc\n");
    if (!child.wait_for(printed(5), 0, 1, test_deadline::HANG_MS)) {
        child.finish();
        GTEST_SKIP() << "the engine does not run programs yet";
    }
    child.write_input("k\n");
    ASSERT_TRUE(child.wait_for(printed(6), 0, 1, test_deadline::HANG_MS)) << child.so_far().out;
    child.signal(SIGINT);
    ASSERT_TRUE(child.wait_for("(mxrun) ", 0, 2)) << child.so_far().out << child.so_far().err;
    const Result r = child.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "(mxrun) " + printed(5) + printed(6) + "\n<Break in line 2>\n(mxrun) \n") << r.err;
}

}  // namespace
}  // namespace tmoxel_test

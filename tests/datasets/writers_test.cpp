// Writers of one data set in separate processes: tmoxel runs of builder-made
// programs that append to the same file at once, a long append killed at
// random points, and a lock that another user's process holds. The file is
// read back here from its layout (the header's row count at 80, the header
// size at 72), not through the engine.
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <regex>
#include <sstream>

#include "kernel/output/output.h"
#include "kernel/printing/printing.h"
#include "tests/datasets/ds_fixture.h"
#include "tests/support/other_user.h"
#include "tests/terminal/tmoxel_child.h"

namespace {

using namespace ds_test;
namespace fs = std::filesystem;

constexpr int64_t COLS = 3;  // the writer's number, the call's number, the row in the call

// A v96 data set as its bytes say: the header's count, where the rows
// start, and the rows as doubles.
struct Stored {
    uint32_t counted = 0;
    uint32_t header = 0;
    std::vector<double> elements;  // every whole row the file holds
    size_t tail = 0;               // bytes of a row cut short behind them
};

Stored read_stored(const fs::path &file) {
    const std::string bytes = test_files::read_file(file);
    Stored s;
    if (bytes.size() < 128)
        return s;
    std::memcpy(&s.counted, bytes.data() + 80, 4);
    std::memcpy(&s.header, bytes.data() + 72, 4);
    const size_t rows = (bytes.size() - s.header) / (8 * COLS);
    s.elements.resize(rows * COLS);
    std::memcpy(s.elements.data(), bytes.data() + s.header, rows * COLS * 8);
    s.tail = bytes.size() - s.header - rows * COLS * 8;
    return s;
}

// The rows of call `call` of writer `writer`: [writer, call, 1..rows].
bool is_call(const Stored &s, size_t first_row, int64_t rows, double writer, double call) {
    for (int64_t k = 0; k < rows; ++k) {
        const double *row = &s.elements[(first_row + size_t(k)) * COLS];
        if (row[0] != writer || row[1] != call || row[2] != double(k + 1))
            return false;
    }
    return true;
}

class Writers : public tmoxel_test::TmoxelTest {
protected:
    // The program's globals x (the rows of call 0) and step (1 in the call's
    // column), and y = x + i * step in the loop's body.
    static void call_rows(Script &s, double writer, int64_t rows) {
        std::vector<double> x, step;
        for (int64_t k = 1; k <= rows; ++k) {
            x.insert(x.end(), {writer, 0, double(k)});
            step.insert(step.end(), {0, 1, 0});
        }
        s.global("x", Value::matrix(rows, COLS, x)).global("step", Value::matrix(rows, COLS, step));
    }
    static void next_rows(Script &s) {
        Code &c = s.c;
        c.file(1, ++s.line);
        c.target_global(s.item("y"));
        c.push_global(s.item("x"));
        c.vfor(0);
        c.push_global(s.item("step"));
        c.op("*");
        c.op("+");
        c.op("=");
    }
    // total = total + value
    static void add_to(Script &s, const std::string &total, const std::string &value) {
        Code &c = s.c;
        c.file(1, ++s.line);
        c.target_global(s.item(total));
        c.push_global(s.item(total));
        c.push_global(s.item(value));
        c.op("+");
        c.op("=");
    }
    // print value: a line of its own (an empty text after it starts the
    // next line), flushed at once.
    static void print_line(Script &s, const std::function<void()> &value) {
        s.c.file(1, ++s.line);
        value();
        s.c.push_string("");
        s.c.print(FR_FLUSH, PF_FLUSH);
    }
    static void print(Script &s, const std::string &name) {
        print_line(s, [&] { s.c.push_global(s.item(name)); });
    }
    // for i = 1 to rounds: body
    template <class Body> static void loop(Script &s, double rounds, Body body) {
        Code &c = s.c;
        c.push_int(1);
        c.push_real(rounds);
        c.push_int(1);
        mxb::Label exit = c.label();
        mxb::ForLoop turn = c.for_init(0, exit);
        body();
        c.endfor(turn);
        c.bind(exit);
    }
    std::string write_program(const std::string &name, Script &s) {
        s.c.end_of_code();
        s.p.write((work() / name).string());
        return name;
    }
    // The numbers a run printed.
    static std::vector<double> numbers(const std::string &out) {
        std::vector<double> v;
        std::istringstream in(out);
        for (double x; in >> x;)
            v.push_back(x);
        return v;
    }
};

TEST_F(Writers, TwoProcessesAppendingLoseNoRowAndTearNone) {
    // Each process: 300 times open for append, writer of 100 rows, close;
    // then it prints the sum of writer's results and of close's. Every call
    // must land whole, in its own place, counted by the header.
    constexpr int64_t ROUNDS = 300, ROWS = 100, FIRST = 10;
    const fs::path file = work() / "shared.dat";
    std::string first = R"({"size": 8, "columns": [["W", 1], ["I", 1], ["K", 1]], "rows": [)";
    for (int64_t k = 1; k <= FIRST; ++k)
        first += std::string(k > 1 ? ", " : "") + "[0, 0, " + std::to_string(k) + "]";
    test_files::write_file(dir_ / "first.json", first + "]}");
    run_mxfiles("write " + (dir_ / "first.json").string() + " " + file.string());
    std::vector<std::string> programs;
    for (double writer : {1.0, 2.0}) {
        Script s;
        call_rows(s, writer, ROWS);
        loop(s, double(ROUNDS), [&] {
            s.open("h", str(file.string()), APPEND);
            next_rows(s);
            s.set("n", OPC_intr_writer, {var("h"), var("y")}).close("h");
            add_to(s, "written", "n");
            add_to(s, "closes", "closed");
        });
        print(s, "written");
        print(s, "closes");
        programs.push_back(write_program("writer" + std::to_string(int(writer)) + ".mxc", s));
    }
    tmoxel_test::Child one({"-b", programs[0]}, work(), env());
    tmoxel_test::Child two({"-b", programs[1]}, work(), env());
    for (tmoxel_test::Child *child : {&one, &two}) {
        const tmoxel_test::Result r = child->finish();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(numbers(r.out), (std::vector<double>{double(ROUNDS * ROWS), 0})) << r.out << r.err;
    }
    const Stored s = read_stored(file);
    const size_t expected = size_t(FIRST + 2 * ROUNDS * ROWS);
    EXPECT_EQ(s.counted, expected);
    ASSERT_EQ(s.elements.size(), expected * COLS);
    EXPECT_EQ(s.tail, 0u);
    for (int64_t k = 0; k < FIRST; ++k)
        EXPECT_EQ(s.elements[size_t(k) * COLS + 2], double(k + 1)) << k;
    // Blocks of 100 rows of one call each, every writer's calls in order.
    double next[3] = {0, 1, 1};
    for (size_t row = size_t(FIRST); row + size_t(ROWS) <= expected; row += size_t(ROWS)) {
        const double writer = s.elements[row * COLS];
        ASSERT_TRUE(writer == 1 || writer == 2) << "row " << row << " holds writer " << writer;
        ASSERT_TRUE(is_call(s, row, ROWS, writer, next[int(writer)]))
            << "rows from " << row << " are not call " << next[int(writer)] << " of writer " << writer;
        ++next[int(writer)];
    }
    EXPECT_EQ(next[1], double(ROUNDS + 1));
    EXPECT_EQ(next[2], double(ROUNDS + 1));
}

TEST_F(Writers, ReCreatingWhileAnotherAppendsWritesNoRowThatNobodyWrote) {
    // P opens the data set once and makes 2000 writer calls of 100 rows;
    // Q meanwhile ten times creates it anew, writes 50 rows and closes it.
    // A re-create drops what stood before it, but every row left is a whole
    // call of P or Q, the header counts exactly the rows there, P's open
    // never fails and every call of P writes all its rows.
    constexpr int64_t ROUNDS = 20, CALLS = 2000, ROWS = 100, CREATES = 10, QROWS = 50;
    constexpr double P = 2, Q = 9;
    const fs::path file = work() / "shared.dat";
    Script p;
    call_rows(p, P, ROWS);
    p.open("h", str(file.string()), APPEND);
    print(p, "h");
    loop(p, double(CALLS), [&] {
        next_rows(p);
        p.set("n", OPC_intr_writer, {var("h"), var("y")});
        add_to(p, "written", "n");
    });
    print(p, "written");
    const std::string appender = write_program("appender.mxc", p);
    Script q;
    call_rows(q, Q, QROWS);
    q.global("names", Value::string_array(1, COLS, {"W", "I", "K"}));
    loop(q, double(CREATES), [&] {
        q.create("h", str(file.string()), var("names"), num(0), num(8));
        next_rows(q);
        q.set("n", OPC_intr_writer, {var("h"), var("y")});
        add_to(q, "written", "n");
        q.close("h");
    });
    print(q, "written");
    const std::string creator = write_program("creator.mxc", q);

    for (int64_t round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test_files::write_file(dir_ / "first.json",
                               R"({"size": 8, "columns": [["W", 1], ["I", 1], ["K", 1]], "rows": [[0, 0, 1]]})");
        run_mxfiles("write " + (dir_ / "first.json").string() + " " + file.string());
        // Either may start first.
        const bool p_first = round % 2 == 0;
        tmoxel_test::Child one({"-b", p_first ? appender : creator}, work(), env());
        tmoxel_test::Child two({"-b", p_first ? creator : appender}, work(), env());
        tmoxel_test::Child &pc = p_first ? one : two, &qc = p_first ? two : one;
        const tmoxel_test::Result pr = pc.finish(), qr = qc.finish();
        ASSERT_EQ(pr.status, 0) << pr.out << pr.err;
        const std::vector<double> pn = numbers(pr.out);
        ASSERT_EQ(pn.size(), 2u) << pr.out << pr.err;
        EXPECT_GE(pn[0], 1) << "P's open failed";
        EXPECT_EQ(pn[1], double(CALLS * ROWS)) << "a call of P wrote fewer rows than it was given";
        ASSERT_EQ(qr.status, 0) << qr.out << qr.err;
        EXPECT_EQ(numbers(qr.out), (std::vector<double>{double(CREATES * QROWS)})) << qr.out << qr.err;

        const Stored s = read_stored(file);
        const size_t rows = s.elements.size() / COLS;
        EXPECT_EQ(s.tail, 0u);
        ASSERT_EQ(s.counted, rows) << "the header does not count the rows the file holds";
        // After the last create: Q's one call and a run of P's last calls,
        // in whichever order the two took their turns.
        double next_p = 0;
        int q_calls = 0;
        for (size_t row = 0; row < rows;) {
            const double writer = s.elements[row * COLS];
            const double call = s.elements[row * COLS + 1];
            ASSERT_TRUE(writer == P || writer == Q) << "row " << row << " holds " << writer << ", nobody wrote it";
            const int64_t n = writer == P ? ROWS : QROWS;
            ASSERT_LE(row + size_t(n), rows) << "row " << row << " starts a call cut short";
            ASSERT_TRUE(is_call(s, row, n, writer, call)) << "rows from " << row << " are not one whole call";
            if (writer == Q) {
                EXPECT_EQ(call, double(CREATES)) << "rows of an earlier create survived";
                ++q_calls;
            } else {
                EXPECT_TRUE(next_p == 0 || call == next_p) << "P's call " << call << " after " << next_p - 1;
                next_p = call + 1;
            }
            row += size_t(n);
        }
        EXPECT_EQ(q_calls, 1);
        EXPECT_TRUE(next_p == 0 || next_p == double(CALLS + 1)) << "P's last calls are not all there";
    }
}

TEST_F(Writers, ALongAppendKilledAtRandomLosesAtMostItsLastCall) {
    // A created data set, then writer of 5000 rows a call and the call's
    // number printed after it, until the process is killed: at a random
    // point after a random number of printed calls. The header then counts
    // whole calls only, every counted row is intact, every printed call is
    // counted, and behind the counted rows lies at most the call that was
    // under way. The next append goes after the counted rows.
    constexpr int64_t ROWS = 5000;
    constexpr size_t CALL_BYTES = size_t(ROWS * COLS * 8);
    const fs::path file = work() / "long.dat";
    Script s;
    call_rows(s, 1, ROWS);
    s.global("names", Value::string_array(1, COLS, {"W", "I", "K"}));
    s.create("h", str(file.string()), var("names"), num(0), num(8));
    loop(s, 1e9, [&] {
        next_rows(s);
        s.set("n", OPC_intr_writer, {var("h"), var("y")});
        print_line(s, [&] { s.c.vfor(0); });
    });
    const std::string program = write_program("long.mxc", s);
    Script more;
    call_rows(more, 2, ROWS);
    more.open("h", str(file.string()), APPEND);
    loop(more, 1, [&] {
        next_rows(more);
        more.set("n", OPC_intr_writer, {var("h"), var("y")});
    });
    more.close("h");
    const std::string append = write_program("more.mxc", more);

    std::random_device seed;
    const unsigned start = seed();
    SCOPED_TRACE("seed " + std::to_string(start));
    std::mt19937 random(start);
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        fs::remove(file);
        const int printed = std::uniform_int_distribution<int>(1, 30)(random);
        const int spin = std::uniform_int_distribution<int>(0, 200000)(random);
        {
            tmoxel_test::Child child({"-b", program}, work(), env());
            ASSERT_TRUE(child.wait_for("\n", 0, printed)) << child.so_far().out << child.so_far().err;
            // Some way into the next call, or further: a spin, not a wait.
            for (volatile int k = 0; k < spin; k = k + 1) {
            }
            child.signal(SIGKILL);
            const tmoxel_test::Result r = child.finish();
            EXPECT_EQ(r.status, 128 + SIGKILL) << r.out << r.err;
            const size_t seen = numbers(r.out).size();
            ASSERT_GE(seen, size_t(printed));
            const Stored st = read_stored(file);
            const size_t whole = st.elements.size() / COLS;
            ASSERT_LE(st.counted, whole) << "the header counts rows the file does not hold";
            EXPECT_EQ(st.counted % ROWS, 0u) << st.counted;
            EXPECT_GE(st.counted, seen * ROWS) << "a call that returned is not counted";
            const size_t behind = (whole - st.counted) * COLS * 8 + st.tail;
            EXPECT_LE(behind, CALL_BYTES) << "more than the last call lies behind the counted rows";
            for (size_t call = 0; call < st.counted / ROWS; ++call)
                ASSERT_TRUE(is_call(st, call * ROWS, ROWS, 1, double(call + 1))) << "call " << call + 1;
        }
        const uint32_t counted = read_stored(file).counted;
        const tmoxel_test::Result r = run({"-b", append});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const Stored after = read_stored(file);
        EXPECT_EQ(after.counted, counted + ROWS);
        EXPECT_EQ(after.elements.size(), size_t(after.counted) * COLS);
        EXPECT_EQ(after.tail, 0u);
        EXPECT_TRUE(is_call(after, counted, ROWS, 2, 1));
    }
}

// A lock of the whole file that another user's process takes as any
// program may (a record lock of its open file description, F_OFD_SETLK),
// shared (a reader's) or exclusive, and holds until it is told to end: the
// user 65534 through setpriv where this process is root, else this user.
// The holder runs from `place`, where that user reaches it.
class ForeignLock {
public:
    ForeignLock(const fs::path &file, bool exclusive, const fs::path &place) {
        const fs::path holder = place / "lock_holder";
        if (!fs::exists(holder))
            fs::copy_file(MOXEL_TEST_LOCK_HOLDER, holder);
        std::vector<std::string> words = other_user::command_prefix();
        words.insert(words.end(), {holder.string(), file.string(), exclusive ? "w" : "r"});
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        std::string said;
        pollfd p{out[0], POLLIN, 0};
        char buffer[64];
        while (said.find('\n') == std::string::npos && ::poll(&p, 1, test_deadline::HANG_MS) == 1) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            said.append(buffer, size_t(n));
        }
        ::close(out[0]);
        held = said == "held\n";
    }
    ~ForeignLock() {
        ::close(input_);
        ::waitpid(pid_, nullptr, 0);
    }
    ForeignLock(const ForeignLock &) = delete;
    ForeignLock &operator=(const ForeignLock &) = delete;
    bool held = false;

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

class BusyFile : public Writers {
protected:
    void SetUp() override {
        Writers::SetUp();
        // The other user reaches the data set, which everyone may write.
        for (const fs::path &d : {dir_.path(), work()})
            fs::permissions(d, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        test_files::write_file(dir_ / "first.json",
                               R"({"size": 8, "columns": [["W", 1], ["I", 1], ["K", 1]], "rows": [[0, 0, 1]]})");
        run_mxfiles("write " + (dir_ / "first.json").string() + " " + file().string());
        ::chmod(file().c_str(), 0666);
        before_ = test_files::read_file(file());
    }
    fs::path file() const { return work() / "shared.dat"; }
    // The data set as it was made.
    void untouched() const { EXPECT_EQ(test_files::read_file(file()), before_); }

private:
    std::string before_;
};

TEST_F(BusyFile, ALockAnotherUserHoldsMakesTheFileBusyAfterASecondNotForEver) {
    // While another user's process holds a read lock, writer cannot write
    // and create cannot empty the file; while it holds a write lock, not
    // even an open for reading can read the header. Each fails after about
    // a second with the status of a busy file (a writer: error 217, a
    // create or an open: the handle -1) instead of waiting for ever, and the
    // data set keeps its bytes.
    struct Case {
        const char *what;
        bool write_lock;
        std::function<void(Script &)> statements;
        bool lock_violation;  // else the handle -1 is printed
    };
    const std::string name = file().string();
    // Each prints the handle it gets.
    const auto create_then_print = [&](Script &s) {
        s.create("h", str(name), var("names"), num(0), num(8));
        print(s, "h");
    };
    const auto open_then_print = [&](int32_t mode) {
        return [&, mode](Script &s) {
            s.open("h", str(name), mode);
            print(s, "h");
        };
    };
    const Case cases[] = {
        {"writer under a read lock", false,
         [&](Script &s) {
             s.open("h", str(name), APPEND);
             s.set("n", OPC_intr_writer, {var("h"), var("x")});
             print(s, "n");
         },
         true},
        {"create under a read lock", false, create_then_print, false},
        {"open for reading under a write lock", true, open_then_print(READ), false},
        {"open for appending under a write lock", true, open_then_print(APPEND), false},
        {"create under a write lock", true, create_then_print, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Script s;
        call_rows(s, 1, 2);
        s.global("names", Value::string_array(1, COLS, {"W", "I", "K"}));
        c.statements(s);
        const std::string program = write_program("busy.mxc", s);
        const ForeignLock lock(file(), c.write_lock, dir_.path());
        ASSERT_TRUE(lock.held);
        const tmoxel_test::Result r = run({"-o", "-b", program});
        if (c.lock_violation) {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find("Lock violation"), std::string::npos) << r.err;
            EXPECT_EQ(numbers(r.out), std::vector<double>{}) << r.out;
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(numbers(r.out), std::vector<double>{-1}) << r.out << r.err;
        }
        untouched();
    }
}

TEST_F(BusyFile, AnInterruptEndsTheWaitForABusyFile) {
    // The first program prints 5, then its writer waits for a file whose
    // read lock another user holds; Ctrl-C during that wait ends it and
    // that program, with the interrupt's report and status, not the busy
    // file's. The next program runs whole.
    Script s;
    call_rows(s, 1, 2);
    s.global("five", Value::scalar_value(5));
    print(s, "five");
    s.open("h", str(file().string()), APPEND);
    s.set("n", OPC_intr_writer, {var("h"), var("x")});
    print(s, "n");
    const std::string waiting = write_program("wait.mxc", s);
    Script next;
    next.global("seven", Value::scalar_value(7));
    print(next, "seven");
    const std::string after = write_program("next.mxc", next);
    const ForeignLock lock(file(), false, dir_.path());
    ASSERT_TRUE(lock.held);
    tmoxel_test::Child child({"-o", "-b", waiting, after}, work(), env());
    ASSERT_TRUE(child.wait_for("5.0000000")) << child.so_far().out << child.so_far().err;
    // In the pauses between the tries of the lock.
    ASSERT_TRUE(child.wait_sleeping()) << child.so_far().out << child.so_far().err;
    child.signal(SIGINT);
    const tmoxel_test::Result r = child.finish();
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_EQ(r.err.find("Lock violation"), std::string::npos) << r.err;
    const std::regex shown("\\s*5\\.0000000 \\s*\n<Break in line [0-9]+>\nUser interrupt\n\\s*7\\.0000000 \\s*\n?");
    EXPECT_TRUE(std::regex_match(r.out, shown)) << r.out;
    untouched();
}

TEST_F(Writers, ALaterRunClearsTheTypeFilesOfKilledCreatesAndNothingElse) {
    // In the user's own folder of the temporary directory, the name of a
    // type file that a create killed at the wrong moment left, by a process
    // that no longer runs: a later run's create removes it, and a link of
    // such a name itself, never what the link names. The names of running
    // processes (this one), a folder, and names of other forms stay.
    const fs::path folder = test_files::private_folder(dir_.path());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = "vt_" + std::to_string(ended) + "_";
    const std::string live = "vt_" + std::to_string(::getpid()) + "_";
    test_files::write_file(folder / (dead + "AbC123"), "types");
    test_files::write_file(dir_ / "target", "not the run's");
    fs::create_symlink(dir_ / "target", folder / (dead + "link01"));
    fs::create_directory(folder / (dead + "dir001"));
    const std::vector<std::string> kept = {live + "live01", "ot_" + std::to_string(ended) + "_AbC123",
                                           dead + "AbC1234", dead + "AbC12", "vt_AbC123"};
    for (const std::string &name : kept)
        test_files::write_file(folder / name, "kept");

    Script s;
    s.global("names", Value::string_array(1, COLS, {"W", "I", "K"}));
    s.create("h", str((work() / "new.dat").string()), var("names"), num(0), num(8)).close("h");
    const tmoxel_test::Result r = run({"-o", "-b", write_program("create.mxc", s)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(work() / "new.dat"));

    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / (dead + "AbC123"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / (dead + "link01"))));
    EXPECT_EQ(test_files::read_file(dir_ / "target"), "not the run's");
    EXPECT_TRUE(fs::is_directory(folder / (dead + "dir001")));
    for (const std::string &name : kept)
        EXPECT_EQ(test_files::read_file(folder / name), "kept") << name;
}

}  // namespace

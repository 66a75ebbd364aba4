// The viewer stand-in run offscreen as a child process against a test
// server that speaks the viewer link's wire format byte by byte: its
// confirmations, file messages, "-tmp" copies and the log of what it showed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/graphics/tmoxel_graphs.h"
#include "tests/support/deadline.h"

namespace {

namespace fs = std::filesystem;

// The confirmation as a version 7 data stream writes it, by hand: the size
// field 22, the byte array's length 18, then its bytes.
const std::string CONFIRMATION = std::string("\x00\x16\x00\x00\x00\x12", 6) + "mxs-accept-connect";

std::string big_endian_32(uint32_t n) {
    std::string b;
    for (int shift = 24; shift >= 0; shift -= 8) b += char((n >> shift) & 0xFF);
    return b;
}

// A message of the GUI: signed 16-bit N + 4, unsigned 32-bit N, N bytes of
// the given payload.
std::string framed(const std::string &payload) {
    const uint16_t size = static_cast<uint16_t>(payload.size() + 4);
    return std::string{char(size >> 8), char(size & 0xFF)} + big_endian_32(uint32_t(payload.size())) + payload;
}
// The payload of arguments: each a 32-bit length and its bytes.
std::string message(const std::vector<std::string> &arguments) {
    std::string payload;
    for (const std::string &a : arguments) payload += big_endian_32(uint32_t(a.size())) + a;
    return framed(payload);
}

class Viewer {
public:
    Viewer(const std::vector<std::string> &args, const fs::path &cwd, const fs::path &log) {
        std::vector<std::string> argv_s{MXVIEW_PATH};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_s{"QT_QPA_PLATFORM=offscreen", "MXVIEW_LOG=" + log.string(),
                                       "XDG_RUNTIME_DIR=" + cwd.string(), "PATH=/usr/bin:/bin",
                                       // Qt's own allocations outlive main: no leak report on them.
                                       "ASAN_OPTIONS=detect_leaks=0"};
        std::vector<char *> envp;
        for (auto &e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~Viewer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status within the time, or -1.
    int wait_exit(int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

class ViewerLink : public graph_test::TmoxelGraphs {
protected:
    void SetUp() override {
        TmoxelGraphs::SetUp();
        server_path_ = (dir_ / "link").string();
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        ASSERT_LT(server_path_.size(), sizeof a.sun_path);
        std::strcpy(a.sun_path, server_path_.c_str());
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener_, 2), 0);
        // Two graph files of the tests' x-y graph and how many strokes the
        // reader finds in them.
        drawn(graph_test::xy_graph("g.tkf"));
        ASSERT_TRUE(fs::exists(work() / "g.tkf"));
        mxview::TkfFile f;
        ASSERT_TRUE(mxview::read_tkf_file((work() / "g.tkf").string(), f));
        strokes_ = f.strokes.size();
        ASSERT_GT(strokes_, 100u);
    }
    void TearDown() override {
        if (connection_ >= 0) close(connection_);
        if (listener_ >= 0) close(listener_);
        TmoxelGraphs::TearDown();
    }

    bool accept_within(int timeout_ms) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return false;
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }
    // Reads n bytes one at a time, each within the time left of timeout_ms.
    std::string read_bytes(size_t n, int timeout_ms) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < n) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{connection_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) != 1) break;
            char c;
            if (read(connection_, &c, 1) != 1) break;
            got += c;
        }
        return got;
    }
    // Writes a message one byte at a time.
    void send_bytes(const std::string &bytes) {
        for (char c : bytes) {
            ASSERT_EQ(write(connection_, &c, 1), 1);
            usleep(200);
        }
    }
    std::string strokes_text(size_t n) const { return "| strokes " + std::to_string(n); }

    std::string server_path_;
    int listener_ = -1, connection_ = -1;
    size_t strokes_ = 0;
};

TEST_F(ViewerLink, ConfirmsEachFileItShowsAndEndsWithTheLink) {
    fs::copy_file(work() / "g.tkf", work() / "copy.tkf");
    fs::copy_file(work() / "g.tkf", work() / "second.tkf");
    const fs::path log = dir_ / "view.log";
    Viewer viewer({"copy.tkf", "w1", "-tmp", "-svrname=" + server_path_}, work(), log);
    ASSERT_TRUE(accept_within(test_deadline::HANG_MS)) << "the viewer did not connect";
    // Exactly the confirmation's bytes within 5 s, nothing more.
    EXPECT_EQ(read_bytes(CONFIRMATION.size(), test_deadline::HANG_MS), CONFIRMATION);
    // The "-tmp" copy is gone once read; the viewer is the only party that
    // knows when.
    EXPECT_FALSE(fs::exists(work() / "copy.tkf"));

    // A second message, sent byte by byte, gets a second confirmation; a
    // file without -tmp stays.
    send_bytes(message({"second.tkf", "a", "b"}));
    EXPECT_EQ(read_bytes(CONFIRMATION.size(), test_deadline::HANG_MS), CONFIRMATION);
    EXPECT_TRUE(fs::exists(work() / "second.tkf"));
    // A missing file and a file that is no graph file are confirmed too,
    // with a message in the window instead of a graph.
    test_files::write_file(work() / "text.tkf", "not a graph\n");
    send_bytes(message({"missing.tkf"}) + message({"text.tkf", "-tmp"}));
    EXPECT_EQ(read_bytes(2 * CONFIRMATION.size(), test_deadline::HANG_MS), CONFIRMATION + CONFIRMATION);
    EXPECT_FALSE(fs::exists(work() / "text.tkf"));

    // Closing the link ends the viewer.
    close(connection_);
    connection_ = -1;
    EXPECT_EQ(viewer.wait_exit(test_deadline::HANG_MS), 0);

    const std::vector<std::string> expected = {
        "copy.tkf w1 -tmp " + strokes_text(strokes_),
        "second.tkf a b " + strokes_text(strokes_),
        "missing.tkf " + strokes_text(0) + " | Cannot open the graph file missing.tkf",
        "text.tkf -tmp " + strokes_text(0) + " | Not a graph file: text.tkf",
    };
    std::istringstream in(test_files::read_file(log));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, expected);
}

// Every argument arrives whole: blanks, quotes and " -tmp" in a name are
// the name's, a word "-tmp" inside another word is no option, and only a
// word "-tmp" of its own deletes the file.
TEST_F(ViewerLink, ArgumentsArriveWhole) {
    const fs::path log = dir_ / "view.log";
    const std::string awkward = "a b -tmp \"q\" 'r'.tkf";
    fs::copy_file(work() / "g.tkf", work() / awkward);
    fs::copy_file(work() / "g.tkf", work() / "copy -tmp.tkf");
    // Where a name cut at its blanks would point.
    for (const char *bystander : {"a", "b", "copy"}) test_files::write_file(work() / bystander, "x");
    Viewer viewer({awkward, "-svrname=" + server_path_}, work(), log);
    ASSERT_TRUE(accept_within(test_deadline::HANG_MS));
    EXPECT_EQ(read_bytes(CONFIRMATION.size(), test_deadline::HANG_MS), CONFIRMATION);
    send_bytes(message({awkward, "w -tmp", "-svrname=" + (dir_ / "nobody").string()}));
    EXPECT_EQ(read_bytes(CONFIRMATION.size(), test_deadline::HANG_MS), CONFIRMATION);
    send_bytes(message({"copy -tmp.tkf", "", "-tmp"}));
    EXPECT_EQ(read_bytes(CONFIRMATION.size(), test_deadline::HANG_MS), CONFIRMATION);
    close(connection_);
    connection_ = -1;
    EXPECT_EQ(viewer.wait_exit(test_deadline::HANG_MS), 0);

    EXPECT_TRUE(fs::exists(work() / awkward));
    EXPECT_FALSE(fs::exists(work() / "copy -tmp.tkf"));
    for (const char *bystander : {"a", "b", "copy"}) EXPECT_TRUE(fs::exists(work() / bystander)) << bystander;
    const std::vector<std::string> expected = {
        awkward + " " + strokes_text(strokes_),
        awkward + " w -tmp -svrname=" + (dir_ / "nobody").string() + " " + strokes_text(strokes_),
        "copy -tmp.tkf  -tmp " + strokes_text(strokes_),
    };
    std::istringstream in(test_files::read_file(log));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, expected);
}

// A message whose arguments do not fill it exactly is no message of the
// GUI's: the link ends, and nothing of it is shown or deleted.
TEST_F(ViewerLink, AMessageThatIsNoListOfArgumentsEndsTheLink) {
    fs::copy_file(work() / "g.tkf", work() / "h.tkf");
    const std::string h = big_endian_32(5) + "h.tkf";
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"no argument", framed("")},
        {"a length beyond the message", framed(big_endian_32(6) + "h.tkf")},
        {"a length cut short", framed(h + std::string("\0\0", 2))},
        {"bytes after the last argument", framed(h + big_endian_32(4) + "-tm")},
        {"the old text form", framed("h.tkf -tmp")},
    };
    for (const auto &c : cases) {
        const fs::path log = dir_ / "view.log";
        fs::remove(log);
        Viewer viewer({"g.tkf", "-svrname=" + server_path_}, work(), log);
        ASSERT_TRUE(accept_within(test_deadline::HANG_MS)) << c.name;
        EXPECT_EQ(read_bytes(CONFIRMATION.size(), test_deadline::HANG_MS), CONFIRMATION) << c.name;
        send_bytes(c.bytes);
        EXPECT_EQ(viewer.wait_exit(test_deadline::HANG_MS), 1) << c.name;
        close(connection_);
        connection_ = -1;
        EXPECT_TRUE(fs::exists(work() / "h.tkf")) << c.name;
        EXPECT_EQ(test_files::read_file(log), "g.tkf " + strokes_text(strokes_) + "\n") << c.name;
    }
}

TEST_F(ViewerLink, AMessageLongerThanAnyTheGuiSendsEndsTheLink) {
    const fs::path log = dir_ / "view.log";
    Viewer viewer({"g.tkf", "-svrname=" + server_path_}, work(), log);
    ASSERT_TRUE(accept_within(test_deadline::HANG_MS));
    EXPECT_EQ(read_bytes(CONFIRMATION.size(), test_deadline::HANG_MS), CONFIRMATION);
    // A length field of 16 MiB: refused without waiting for the bytes.
    send_bytes(std::string("\x7f\xff\x01\x00\x00\x00", 6));
    EXPECT_EQ(viewer.wait_exit(test_deadline::HANG_MS), 1);
}

TEST_F(ViewerLink, NoServerToConnectToEndsTheViewer) {
    Viewer viewer({"g.tkf", "-svrname=" + (dir_ / "nobody").string()}, work(), dir_ / "view.log");
    EXPECT_EQ(viewer.wait_exit(10000), 1);
}

}  // namespace

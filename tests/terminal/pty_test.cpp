// The terminal on a real terminal (a pseudo-terminal): what it writes before
// it waits for a key or a line is on the screen before the user types. On a
// terminal standard output is line-buffered, so a prompt without a line end
// shows only when the output is flushed.
#include <pty.h>
#include <termios.h>

#include "tests/terminal/tmoxel_child.h"

namespace tmoxel_test {
namespace {

// tmoxel on the slave side of a pseudo-terminal (standard input, output and
// error alike), without echo or output processing, so that the master reads
// exactly the bytes written.
class PtyChild {
public:
    PtyChild(const std::vector<std::string> &args, const fs::path &cwd, const std::vector<std::string> &env) {
        ExecVectors exec(args, env);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            termios t{};
            if (tcgetattr(STDIN_FILENO, &t) == 0) {
                t.c_lflag &= ~tcflag_t(ECHO);
                t.c_oflag &= ~tcflag_t(OPOST);
                tcsetattr(STDIN_FILENO, TCSANOW, &t);
            }
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execve(TMOXEL_PATH, exec.argv(), exec.envp());
            _exit(127);
        }
        EXPECT_GT(pid_, 0);
    }
    ~PtyChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    void write_input(const std::string &text) {
        ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size()));
    }

    // Reads until the screen holds `text` after `from`; false when the
    // terminal ended or only a hang would take longer.
    bool wait_for(const std::string &text, size_t from = 0) {
        const auto end = std::chrono::steady_clock::now() + test_deadline::HANG;
        while (screen_.find(text, from) == std::string::npos)
            if (!read_some(end)) return false;
        return true;
    }

    // Reads to the end of the screen (the slave side closed), then waits for
    // the exit: its status, 128 + the signal, or -1 at the deadline.
    int finish() {
        const auto end = std::chrono::steady_clock::now() + test_deadline::HANG;
        while (read_some(end)) {
        }
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string &screen() const { return screen_; }

private:
    // One read from the master; false at the end (EIO once the slave side is
    // closed) or at the deadline.
    bool read_some(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen_.append(buffer, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
};

class OnATerminal : public TmoxelTest {};

TEST_F(OnATerminal, PromptsShowBeforeTheAnswerIsTyped) {
    // A program that asks without ending its line, then reads the answer.
    program("ask.mxc", ".global r\n    push.str \"Your answer? \"\n    print\n    target.global r\n    cons\n    =\n"
                       "    push.str \"<\"\n    print\n    push.global r\n    print\n    push.str \">\\n\"\n    print\n"
                       "    eoc\n");
    PtyChild tty({"-o", "ask.mxc"}, work(), env());
    // Each prompt must be on the screen while the terminal waits: nothing
    // is typed until it is.
    ASSERT_TRUE(tty.wait_for("Your answer? ")) << tty.screen();
    tty.write_input("42\n");
    ASSERT_TRUE(tty.wait_for("<42>\n")) << tty.screen();
    ASSERT_TRUE(tty.wait_for("(mxrun) ")) << tty.screen();
    tty.write_input("config\n");
    size_t from = tty.screen().size();
    ASSERT_TRUE(tty.wait_for("Configuration Menu", from)) << tty.screen();
    ASSERT_TRUE(tty.wait_for("Please enter selection [ Q ]: ", from)) << tty.screen();
    from = tty.screen().size();
    tty.write_input("9\n");
    ASSERT_TRUE(tty.wait_for("[Invalid] Please enter selection [ Q ]: ", from)) << tty.screen();
    from = tty.screen().size();
    tty.write_input("1\n");
    ASSERT_TRUE(tty.wait_for("Run Menu", from)) << tty.screen();
    ASSERT_TRUE(tty.wait_for("Please enter selection [ Q ]: ", from)) << tty.screen();
    from = tty.screen().size();
    tty.write_input("q\n");
    ASSERT_TRUE(tty.wait_for("Please enter selection [ Q ]: ", from)) << tty.screen();
    from = tty.screen().size();
    tty.write_input("q\n");
    ASSERT_TRUE(tty.wait_for("(mxrun) ", from)) << tty.screen();
    tty.write_input("quit\n");
    EXPECT_EQ(tty.finish(), 0) << tty.screen();
}

}  // namespace
}  // namespace tmoxel_test

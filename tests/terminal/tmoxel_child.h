// Runs the real tmoxel binary as a child process with its own home, working
// directory and pipes for standard input, output and error.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/mxasm/assembler.h"
#include "tests/support/test_files.h"
#include "tests/support/deadline.h"

namespace tmoxel_test {

namespace fs = std::filesystem;

// tmoxel's argument and environment vectors for execve: the strings and the
// null-ended arrays that point into them, made before the fork.
class ExecVectors {
public:
    ExecVectors(const std::vector<std::string> &args, const std::vector<std::string> &env) : env_(env) {
        args_.push_back(TMOXEL_PATH);
        args_.insert(args_.end(), args.begin(), args.end());
        for (auto &a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        for (auto &e : env_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    ExecVectors(const ExecVectors &) = delete;
    ExecVectors &operator=(const ExecVectors &) = delete;
    char *const *argv() { return argv_.data(); }
    char *const *envp() { return envp_.data(); }

private:
    std::vector<std::string> args_, env_;
    std::vector<char *> argv_, envp_;
};

struct Result {
    std::string out;
    std::string err;
    int status = -1;  // exit status; 128 + signal when killed
};

class Child {
public:
    // in_child runs in the new process just before tmoxel takes its place
    // (with the process id tmoxel will have).
    Child(const std::vector<std::string> &args, const fs::path &cwd, const std::vector<std::string> &env,
          const std::function<void()> &in_child = nullptr) {
        int in[2], out[2], err[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        ExecVectors exec(args, env);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            if (in_child) in_child();
            execve(TMOXEL_PATH, exec.argv(), exec.envp());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close_input();
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }

    void write_input(const std::string &text) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(in_, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
    }
    void close_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    void signal(int sig) { kill(pid_, sig); }

    // Reads output until stdout holds `count` occurrences of `text` (after
    // `from`) or the timeout passes.
    bool wait_for(const std::string &text, size_t from = 0, int count = 1, int timeout_ms = test_deadline::HANG_MS) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int found = 0;
            for (size_t at = result_.out.find(text, from); at != std::string::npos;
                 at = result_.out.find(text, at + text.size()))
                ++found;
            if (found >= count) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !pump(int(left.count()))) return false;
        }
    }

    // Closes the input, reads everything and waits for the end.
    Result finish(int timeout_ms = test_deadline::HANG_MS) {
        close_input();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out_ >= 0 || err_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ADD_FAILURE() << "tmoxel did not end; output so far:\n" << result_.out << "\nerrors:\n" << result_.err;
                kill(pid_, SIGKILL);
                break;
            }
            pump(int(left.count()));
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result_;
    }

    const Result &so_far() const { return result_; }

    // Waits until the child's main thread sits in a system call that waits
    // for input (read, poll and their kin), as /proc shows it: a signal sent
    // then interrupts that wait, whatever the machine's speed.
    bool wait_blocked_in_read(int timeout_ms = test_deadline::HANG_MS) {
#if defined(__x86_64__)
        return wait_in_call({0, 7, 23, 270, 271}, timeout_ms);  // read, poll, select, pselect6, ppoll
#else
        return wait_in_call({63, 72, 73}, timeout_ms);  // read, pselect6, ppoll
#endif
    }
    // The same for a pause (nanosleep and clock_nanosleep).
    bool wait_sleeping(int timeout_ms = test_deadline::HANG_MS) {
#if defined(__x86_64__)
        return wait_in_call({35, 230}, timeout_ms);
#else
        return wait_in_call({101, 115}, timeout_ms);
#endif
    }

private:
    // Until the main thread sits in one of the system calls numbered.
    bool wait_in_call(const std::vector<long> &calls, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(path);
            long number = -1;
            if (in >> number && std::find(calls.begin(), calls.end(), number) != calls.end()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // One poll round; false when both streams have ended or time ran out.
    bool pump(int timeout_ms) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0) return false;
        if (poll(fds, 2, timeout_ms) <= 0) return false;
        read_from(fds[0], out_, result_.out);
        read_from(fds[1], err_, result_.err);
        return true;
    }
    static void read_from(const pollfd &p, int &fd, std::string &to) {
        if (fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            to.append(buffer, size_t(n));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    Result result_;
};

// A temporary home ("moxel.so" and a "mxrun.cfg") and a working directory.
// tmoxel runs there with the temporary directory as its TMPDIR; the test
// process's own working directory (in the build tree) must not change.
class TmoxelTest : public ::testing::Test {
protected:
    void SetUp() override {
        own_dir_before_ = own_dir_entries();
        fs::create_directories(home());
        fs::create_directories(work());
        fs::copy_file(MOXEL_TEST_MOXEL_SO, home() / "moxel.so");
        // The main library catalog, as an installed home has it.
        fs::create_directories(home() / "lib");
        test_files::write_file(home() / "lib" / "moxel.mxl", "");
        write_config("");
    }

    void TearDown() override { EXPECT_EQ(own_dir_entries(), own_dir_before_) << "a run wrote into " << fs::current_path(); }

    fs::path home() const { return dir_ / "home"; }
    fs::path work() const { return dir_ / "work"; }

    // The configuration: a source path of the working directory, the home's
    // library catalogs, and extra lines.
    void write_config(const std::string &extra) {
        test_files::write_file(home() / "mxrun.cfg", "src_path = .\nlib_path = $(MOXELDIR)/lib\n" + extra);
    }

    // Assembles a program text into the working directory.
    std::string program(const std::string &name, const std::string &text) {
        mxb::assemble(text).write((work() / name).string());
        return name;
    }

    std::vector<std::string> env() const {
        std::vector<std::string> e{"MXRUNHOME11=" + home().string(), "PATH=/usr/bin:/bin", "TMPDIR=" + dir_.str()};
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char *v = std::getenv(name)) e.push_back(std::string(name) + "=" + v);
        return e;
    }

    Result run(const std::vector<std::string> &args, const std::string &input = "") {
        Child child(args, work(), env());
        child.write_input(input);
        return child.finish();
    }

    test_files::TempDir dir_;

private:
    static std::vector<std::string> own_dir_entries() {
        std::vector<std::string> names;
        for (const fs::directory_entry &e : fs::directory_iterator(fs::current_path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> own_dir_before_;
};

// A program that prints the integer n; its screen text is what print makes
// of n, learnt from the engine once per test.
inline std::string print_program(int n) {
    return ".source \"p.src\"\n    file \"p.src\" 1\n    push.int " + std::to_string(n) + "\n    print\n    eoc\n";
}

}  // namespace tmoxel_test

// Builder-made programs of the system built-ins, run through the engine
// with the test thread's output and error hooks captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/platform/platform.h"
#include "tests/executer/exec_fixture.h"
#include "tests/executer/value_text.h"
#include "tests/support/test_files.h"
#include "tests/support/deadline.h"

namespace system_test {

namespace fs = std::filesystem;
using exec_test::show;
using mxb::Code;
using mxb::Program;
using mxb::Value;

// Sets or unsets an environment variable for the life of the object.
class EnvGuard {
public:
    EnvGuard(const char *name, const char *value) : name_(name) {
        if (const char *v = std::getenv(name)) old_ = v;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Puts the process's working directory back when it goes.
class CwdGuard {
public:
    CwdGuard() : saved_(fs::current_path()) {}
    ~CwdGuard() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

// What a run left: its outcome (0 ended, 1 failed, 2 stopped), the text of
// the output and error hooks, and the values of its globals.
struct Outcome {
    int32_t result = -1;
    std::string output;
    std::string errors;
    std::vector<std::pair<std::string, std::string>> globals;  // name, show()
    std::vector<std::pair<std::string, double>> numbers;       // name, first element

    std::string global(const std::string &name) const {
        for (const auto &[n, v] : globals)
            if (n == name) return v;
        return "none";
    }
    // The exact value of a numeric global (show() keeps six digits).
    double number(const std::string &name) const {
        for (const auto &[n, v] : numbers)
            if (n == name) return v;
        return std::nan("");
    }
};

inline double first_number(const matdesc *m) {
    if (m == nullptr) return std::nan("");
    if (md_type(m->flags) == TYPE_SCALAR) return m->scalar;
    if (md_type(m->flags) == TYPE_MATRIX && m->data != nullptr) return m->data[0];
    return std::nan("");
}

// Loads and runs a program on the calling thread; `names` are the globals
// to report.
inline Outcome run_program(const Program &p, const std::vector<std::string> &names = {"r"}) {
    exec_test::Captured hooks;
    exec_test::Loaded run(p);
    EXPECT_EQ(run.load_status, 0);
    Outcome out;
    out.result = run.run();
    out.output = hooks.output();
    out.errors = hooks.error();
    for (const std::string &n : names) {
        out.globals.emplace_back(n, show(run.global(n.c_str())));
        out.numbers.emplace_back(n, first_number(run.global(n.c_str())));
    }
    return out;
}

// "r = <builtin>(args...)": the arguments pushed by `push`, the built-in's
// opcode, the assignment; a line record first.
template <class Push> Program assign_program(int opcode, Push push, int32_t line = 3) {
    Program p;
    const int64_t r = p.scalar("r", -12345);
    Code &c = p.main();
    c.line(line);
    c.target_global(r);
    push(c);
    c.op(opcode);
    c.op("=");
    c.end_of_code();
    return p;
}

// The arguments the recording program was last started with.
inline std::vector<std::string> recorded_arguments(const fs::path &record) {
    const std::string bytes = test_files::read_file(record);
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0') {
            args.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    return args;
}

using test_deadline::eventually;

// The state letter of a process from /proc ('Z' for a zombie), or '\0'
// once no such process is left.
inline char process_state(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return '\0';
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// Runs a program on a thread of its own and files a stop request for that
// thread once `ready` holds; returns the run's outcome and break message.
template <class Ready> std::pair<int32_t, std::string> run_and_stop(const Program &p, Ready ready) {
    exec_test::init_engine_once();
    std::promise<uint64_t> id;
    auto done = std::async(std::launch::async, [&] {
        exec_test::Captured hooks;  // hooks belong to the thread
        exec_test::Loaded run(p);
        id.set_value(plat_thread_self());
        const int32_t result = run.run();
        return std::pair{result, hooks.output()};
    });
    const uint64_t thread = id.get_future().get();
    EXPECT_TRUE(ready()) << "the run never reached its wait";
    EXPECT_EQ(MOXEL_RequestStop(static_cast<unsigned long>(thread)), 0);
    if (done.wait_for(test_deadline::HANG) != std::future_status::ready) {
        ADD_FAILURE() << "the run did not stop";
        std::abort();
    }
    return done.get();
}

}  // namespace system_test

// What several benchmarks share: reproducible operands, one workspace of
// the engine, and a temporary directory of the benchmark's own.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "kernel/include/moxel.h"

namespace bench_support {

// count numbers in [-0.5, 0.5) from a linear congruential sequence; the same
// seed gives the same numbers in every run.
inline std::vector<double> operand(int64_t count, uint32_t seed) {
    std::vector<double> v(static_cast<size_t>(count));
    uint64_t s = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (double &x : v) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        x = double(s >> 11) * 0x1p-53 - 0.5;
    }
    return v;
}

#ifdef MOXEL_TEST_HOME
// The engine started once from the build's home, with one workspace.
inline WorkspaceHandle_t *workspace() {
    static WorkspaceHandle_t *ws = [] {
        MOXEL_SetHome(MOXEL_TEST_HOME);
        MOXEL_Initialize();
        return MOXEL_CreateWorkspace("bench");
    }();
    return ws;
}
#endif

// The calling thread's processor time, as a clock for paired_runs: on a
// machine shared with other work it leaves out the time spent waiting for
// a processor.
struct thread_cpu_clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<thread_cpu_clock>;
    static constexpr bool is_steady = true;
    static time_point now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return time_point(duration(int64_t(t.tv_sec) * 1000000000 + t.tv_nsec));
    }
};

// Runs subject and baseline `warm` times each untimed first (caches,
// tables and the heap's blocks in place on both sides), then in each
// iteration the subject and the baseline right after it, on the same
// machine state; the iteration's time is the subject's. Adds the seconds of
// each to mine and theirs, and marks the state when the subject (which
// returns false on failure) fails. The clock is the wall clock unless one
// is named.
template <class Subject, class Baseline, class clock_type = std::chrono::steady_clock>
void paired_calls(benchmark::State &state, Subject subject, Baseline baseline, double &mine, double &theirs,
                  int warm = 0, clock_type = {}) {
    for (int w = 0; w < warm; ++w) {
        if (!subject()) {
            state.SkipWithError("the subject failed");
            return;
        }
        baseline();
    }
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        const bool ok = subject();
        const auto t1 = clock_type::now();
        baseline();
        const auto t2 = clock_type::now();
        if (!ok) {
            state.SkipWithError("the subject failed");
            break;
        }
        const double s = std::chrono::duration<double>(t1 - t0).count();
        mine += s;
        theirs += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(s);
    }
}

// The same with a program as the subject.
template <class Baseline, class clock_type = std::chrono::steady_clock>
void paired_runs(benchmark::State &state, ProgramHandle_t *program, Baseline baseline, double &mine, double &theirs,
                 clock_type clock = {}) {
    paired_calls(state, [program] { return MOXEL_Execute(program) == 0; }, baseline, mine, theirs, 0, clock);
}

// A temporary directory made on first use in $TMPDIR (or /tmp).
inline const std::string &work_dir() {
    static const std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] ? tmp : "/tmp") + "/moxel_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    return dir;
}

// Prints what the console reporter prints, then, for each name, the time of
// "name/<subject>" as a ratio to that of "name/c_loop" from the same run.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    ratio_reporter(std::initializer_list<const char *> names, const char *subject)
        : names_(names.begin(), names.end()), subject_(subject) {
        for (const std::string &name : names_)
            width_ = std::max(width_, int(name.size()) + 1);
    }
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                times_[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const std::string &name : names_) {
            const std::string base = name + "/c_loop", own = name + "/" + subject_;
            if (times_.count(base) && times_.count(own) && times_[base] > 0)
                std::printf("%-*s %s / C loop = %.2f\n", width_, name.c_str(), subject_.c_str(),
                            times_[own] / times_[base]);
        }
    }

private:
    std::vector<std::string> names_;
    std::string subject_;
    int width_ = 0;
    std::map<std::string, double> times_;
};

// A benchmark program's main that reports through ratio_reporter.
inline int run_with_ratios(int argc, char **argv, std::initializer_list<const char *> names, const char *subject) {
    MOXEL_ProcessInit();
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter(names, subject);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench_support

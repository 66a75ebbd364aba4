// mxrun's output path: "mxrun -b" (offscreen) of a program printing 10^5
// short lines, against "tmoxel -b" of the same program writing to
// /dev/null, each pair run back to back. The ratio is the GUI's cost of
// gathering output in the worker and writing it per 150 ms tick.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mxasm/assembler.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

const char *const program_text = R"(.global i scalar 0
    line 1
top:
    push.global i
    push.int 100000
    <
    while done
    push.str "a short line\n"
    print
    target.global i
    push.global i
    push.int 1
    +
    =
    goto top
done:
    eoc
)";

struct Setup {
    fs::path dir;
    std::string prog;
    Setup() {
        char name[] = "/tmp/mxrun_bench_XXXXXX";
        dir = mkdtemp(name);
        prog = (dir / "lines.mxc").string();
        mxb::assemble(program_text).write(prog);
        fs::create_directories(dir / "config");
        setenv("MOXELHOME11", MOXEL_TEST_HOME, 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ~Setup() { fs::remove_all(dir); }
};

Setup &setup() {
    static Setup s;
    return s;
}

// Runs the program with its output to /dev/null; the exit status.
int run(const std::vector<std::string> &args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

double seconds(const std::vector<std::string> &args, int &status) {
    const auto t0 = std::chrono::steady_clock::now();
    status = run(args);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MxrunBatchVersusTmoxel(benchmark::State &state) {
    const std::vector<std::string> gui = {MXRUN_PROGRAM, "-b", setup().prog};
    const std::vector<std::string> terminal = {TMOXEL_PROGRAM, "-b", setup().prog};
    int status = 0;
    // Warm-up of both sides.
    seconds(gui, status);
    seconds(terminal, status);
    double mine = 0, theirs = 0;
    for (auto _ : state) {
        int gs = 0, ts = 0;
        const double g = seconds(gui, gs);
        const double t = seconds(terminal, ts);
        if (gs != 0 || ts != 0) {
            state.SkipWithError("a run failed");
            break;
        }
        mine += g;
        theirs += t;
        state.SetIterationTime(g);
    }
    state.counters["mxrun_s"] = mine / double(state.iterations());
    state.counters["tmoxel_s"] = theirs / double(state.iterations());
    state.counters["ratio"] = theirs > 0 ? mine / theirs : 0;
}

}  // namespace

BENCHMARK(BM_MxrunBatchVersusTmoxel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();

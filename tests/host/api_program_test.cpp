// Loading, running and freeing programs through the embedding interface.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/platform/platform.h"
#include "tests/host/api_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"

// The stand-in run of the executer, while the real one is not linked in.
extern int32_t (*api_run_program_hook)(ProgramHandle_t *, matdesc *, int32_t *) __attribute__((weak));

namespace host_test {
namespace {

using test_files::write_temp;

// x = 3 and s = "hi", stored under the source name "named.src".
mxb::Program sample() {
    mxb::Program p;
    p.scalar("x", 3.0);
    p.global("s", mxb::Value::string("hi"));
    p.source_name("named.src");
    p.main().end_of_code();
    return p;
}

class Programs : public ApiFixture {};

TEST_F(Programs, LoadFromFileAndMemory) {
    const mxb::Program p = sample();
    ProgramHandle_t *a = MOXEL_LoadProgram(ws, write_temp("good.mxc", p.image()).c_str());
    ASSERT_NE(a, nullptr);
    double x = 0;
    EXPECT_EQ(MOXEL_GetDouble(ws, &x, "x"), 0);
    EXPECT_EQ(x, 3.0);
    MOXEL_FreeProgram(a);
    // The globals belong to the workspace and outlive the program.
    EXPECT_EQ(MOXEL_GetSymbolType(ws, "s"), 13);

    const std::vector<uint8_t> image = p.image();
    ProgramHandle_t *b = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(MOXEL_GetDouble(ws, &x, "X"), 0);
    EXPECT_EQ(x, 3.0);
    MOXEL_FreeProgram(b);
}

TEST_F(Programs, LoaderNumbersReachTheLastError) {
    const mxb::Program p = sample();
    auto knob = [&](auto edit) {
        mxb::Corruption c;
        edit(c);
        return p.image(c);
    };
    std::vector<uint8_t> head = p.image();
    head[0] = 0;
    struct {
        const char *name;
        std::vector<uint8_t> bytes;
        int expected;
    } cases[] = {
        {"head word", head, 85},
        {"kind word", knob([](auto &c) { c.kind = 0xABCDEF06u; }), 85},
        {"major 7", knob([](auto &c) { c.major = 7; }), 66},
        {"checksum", knob([](auto &c) { c.checksum = true; }), 302},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MOXEL_SetError(0);
        EXPECT_EQ(MOXEL_LoadProgram(ws, write_temp("bad.mxc", c.bytes).c_str()), nullptr);
        EXPECT_EQ(MOXEL_GetError(), c.expected);
    }
    const std::string missing = (home / "missing.mxc").string();
    EXPECT_EQ(MOXEL_LoadProgram(ws, missing.c_str()), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 14);

    // From memory: a wrong checksum is the image reader's 496, a null image 7.
    const std::vector<uint8_t> bad = knob([](auto &c) { c.checksum = true; });
    EXPECT_EQ(MOXEL_LoadProgramFromMemory(ws, bad.data(), bad.size()), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 496);
    EXPECT_EQ(MOXEL_LoadProgramFromMemory(ws, nullptr, 100), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 7);
    // A length shorter than the image: the reader never looks past it.
    const std::vector<uint8_t> good = p.image();
    EXPECT_EQ(MOXEL_LoadProgramFromMemory(ws, good.data(), good.size() / 2), nullptr);
    EXPECT_NE(MOXEL_GetError(), 0);
}

TEST_F(Programs, LoadWorkspaceNamesItFromTheStoredSource) {
    const std::string path = write_temp("ws.mxc", sample().image());
    WorkspaceHandle_t *loaded = MOXEL_LoadWorkspace(path.c_str());
    ASSERT_NE(loaded, nullptr);
    char name[1024];
    MOXEL_GetWorkspaceName(loaded, name);
    EXPECT_STREQ(name, "named.src");
    double x = 0;
    EXPECT_EQ(MOXEL_GetDouble(loaded, &x, "x"), 0);
    EXPECT_EQ(x, 3.0);
    MOXEL_FreeWorkspace(loaded);

    EXPECT_EQ(MOXEL_LoadWorkspace((home / "none.mxc").c_str()), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 14);
    mxb::Corruption c;
    c.checksum = true;
    // The workspace made for a file that then fails to load is freed again.
    EXPECT_EQ(MOXEL_LoadWorkspace(write_temp("wsbad.mxc", sample().image(c)).c_str()), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 302);
}

TEST_F(Programs, FreedProgramIsDead) {
    ProgramHandle_t *p = MOXEL_LoadProgram(ws, write_temp("f.mxc", sample().image()).c_str());
    ASSERT_NE(p, nullptr);
    MOXEL_SetElementwiseMode(p);
    EXPECT_EQ(p->program->code->elementwise, 1);
    MOXEL_ClearElementwiseMode(p);
    EXPECT_EQ(p->program->code->elementwise, 0);
    MOXEL_FreeProgram(p);

    // The handle's memory is gone: only the registry is asked (ASan would
    // report a read of it).
    MOXEL_SetError(0);
    EXPECT_EQ(MOXEL_Execute(p), 496);
    EXPECT_EQ(MOXEL_GetError(), 496);
    MOXEL_SetError(0);
    MOXEL_FreeProgram(p);
    EXPECT_EQ(MOXEL_GetError(), 496);
    MOXEL_SetError(0);
    MOXEL_SetElementwiseMode(p);
    EXPECT_EQ(MOXEL_GetError(), 496);
    EXPECT_EQ(MOXEL_ExecuteExpression(p), nullptr);
    EXPECT_EQ(MOXEL_RunProgramInWorkspace(p, 0), 496);
    EXPECT_NE(log().find(" 0496 Program inactive or corrupt :\n"), std::string::npos);

    // Null handles are ignored.
    MOXEL_SetError(0);
    MOXEL_FreeProgram(nullptr);
    MOXEL_SetElementwiseMode(nullptr);
    MOXEL_ClearElementwiseMode(nullptr);
    EXPECT_EQ(MOXEL_GetError(), 0);
}

TEST_F(Programs, WorkspaceFreedBeforeItsProgram) {
    WorkspaceHandle_t *other = MOXEL_CreateWorkspace("other");
    ASSERT_NE(other, nullptr);
    ProgramHandle_t *p = MOXEL_LoadProgram(other, write_temp("o.mxc", sample().image()).c_str());
    ASSERT_NE(p, nullptr);
    MOXEL_FreeWorkspace(other);
    // The program's owner is gone: refused through the registry, no read of it.
    EXPECT_EQ(MOXEL_Execute(p), 495);
    EXPECT_EQ(MOXEL_GetError(), 495);
    MOXEL_FreeProgram(p);
}

TEST_F(Programs, SourceIsRefusedAndStoredProgramsNotSupported) {
    // Statements are refused inside the compile (455) and the compile fails.
    const std::string statement = "x = 1;";
    EXPECT_EQ(MOXEL_CompileString(ws, statement.c_str(), 0, 0), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 511);
    MOXEL_SetError(0);
    EXPECT_EQ(MOXEL_CompileFile(ws, "a.mx", 1, 0), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 511);
    MOXEL_SetError(0);
    EXPECT_EQ(MOXEL_CompileStringViaFile(ws, statement.c_str(), 0, 1), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 511);
    MOXEL_SetError(0);
    // A missing source is one translator error (87); the target is made empty.
    EXPECT_EQ(MOXEL_TranslateFile("out.mx", "in.mx"), 1);
    EXPECT_EQ(MOXEL_GetError(), 0);
    std::remove("out.mx");
    // Expressions: 81870 characters reach the compiler, one more is 6.
    const std::string longest(81870, '1');
    EXPECT_EQ(MOXEL_CompileExpression(ws, longest.c_str(), 0, 0), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 511);
    EXPECT_EQ(MOXEL_CompileExpression(ws, (longest + "1").c_str(), 0, 0), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 6);
    // A dead workspace handle is 495 first.
    int stale = 0;
    EXPECT_EQ(MOXEL_CompileString(reinterpret_cast<WorkspaceHandle_t *>(&stale), "x", 0, 0), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 495);

    // 421 is reported, not stored; only three reports of the process are
    // written (this test is the process's only source of such reports).
    ProgramHandle_t *p = MOXEL_LoadProgram(ws, write_temp("r.mxc", sample().image()).c_str());
    ASSERT_NE(p, nullptr);
    MOXEL_SetError(0);
    captured_errors.clear();
    EXPECT_EQ(MOXEL_RunProgramInWorkspace(p, 0), 421);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(MOXEL_RunWorkspace(ws), 421);
    EXPECT_EQ(MOXEL_GetError(), 0);
    const std::string report = "\n(0) : error M0421 : Command not supported in Run-Time Module\n";
    EXPECT_EQ(captured_errors, report + report + report);
    MOXEL_FreeProgram(p);
}

// Runs with the stand-in executer: what a test hook sees and returns.
struct run_probe {
    int32_t status = 0;
    bool write_locked = false;
    bool read_locked = false;
    int64_t stack_entries = 0;
    std::vector<matdesc> leave;  // values left at 1..n
};
run_probe probe;

int32_t probe_run(ProgramHandle_t *handle, matdesc *stack, int32_t *top) {
    rw_lock &lock = handle->program->owner->lock;
    probe.write_locked = lock.writer_depth > 0 && lock.owner == std::this_thread::get_id();
    probe.read_locked = lock.active_readers > 0;
    const workspace_state *s = handle->program->owner->ws->state;
    // The last entry of a stack of maxlocals + 12 is writable (ASan checks).
    stack[s->maxlocals + STACK_SPARE_ENTRIES - 1].flags = 0;
    for (size_t i = 0; i < probe.leave.size(); ++i) stack[i + 1] = probe.leave[i];
    *top = int32_t(probe.leave.size());
    return probe.status;
}

class Runs : public ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        if (&api_run_program_hook == nullptr) GTEST_SKIP() << "needs the stand-in executer";
        probe = run_probe{};
        api_run_program_hook = probe_run;
        program = MOXEL_LoadProgram(ws, write_temp("run.mxc", sample().image()).c_str());
        ASSERT_NE(program, nullptr);
    }
    void TearDown() override {
        if (&api_run_program_hook != nullptr) api_run_program_hook = nullptr;
        MOXEL_FreeProgram(program);
        ApiFixture::TearDown();
    }
    ProgramHandle_t *program = nullptr;
};

TEST_F(Runs, StatusMappingAndLocks) {
    struct {
        int32_t status;
        int result;
    } cases[] = {{0, 0}, {1, 493}, {2, 530}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        probe.status = c.status;
        MOXEL_SetError(0);
        EXPECT_EQ(MOXEL_Execute(program), c.result);
        EXPECT_EQ(MOXEL_GetError(), c.result);
        EXPECT_TRUE(probe.write_locked);
    }
    // Run outcomes are not written to the engine log.
    EXPECT_EQ(log().find("0493"), std::string::npos);
    EXPECT_EQ(log().find("0530"), std::string::npos);

    // A read-only run shares the workspace.
    probe.status = 0;
    program->program->code->readonly_run = 1;
    EXPECT_EQ(MOXEL_Execute(program), 0);
    EXPECT_TRUE(probe.read_locked);
    EXPECT_FALSE(probe.write_locked);

    EXPECT_EQ(MOXEL_ExecuteProfiled(program, nullptr, 1), 566);
    EXPECT_EQ(MOXEL_GetError(), 566);
    EXPECT_EQ(MOXEL_ExecuteProfile(program, "p.out"), 0);
}

TEST_F(Runs, ExpressionResultsBecomeListItems) {
    // A temporary matrix (its block moves), a scalar, a borrowed string (copied)
    // and a structure (no item form; empty).
    auto *block = static_cast<double *>(plat_malloc(2 * sizeof(double)));
    block[0] = 1.5;
    block[1] = -2.0;
    matdesc m{};
    m.flags = TYPE_MATRIX | STATE_BITS_TEMP;
    m.rows = 2;
    m.cols = 1;
    m.words = 2;
    m.data = block;
    matdesc sc{};
    sc.flags = FLAGS_STACK_SCALAR;
    sc.scalar = 2.5;
    alignas(8) static char hello[8] = "hello";
    matdesc str{};
    str.flags = TYPE_STRING | STATE_BITS_BORROWED;
    str.rows = 1;
    str.cols = 6;
    str.words = 1;
    str.data = reinterpret_cast<double *>(hello);
    matdesc st{};
    st.flags = TYPE_STRUCT | STATE_BITS_BORROWED;
    probe.leave = {m, sc, str, st};

    ArgList_t *list = MOXEL_ExecuteExpression(program);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 4);
    const ArgItem_t &a = list->items[0];
    EXPECT_EQ(a.type, 6);
    EXPECT_EQ(a.rows, 2u);
    EXPECT_EQ(a.cols, 1u);
    EXPECT_EQ(a.data, block);  // moved, not copied
    EXPECT_EQ(a.owned, 1);
    const ArgItem_t &b = list->items[1];
    EXPECT_EQ(b.type, 6);  // a scalar comes back as a 1 x 1 matrix
    EXPECT_EQ(b.rows, 1u);
    EXPECT_EQ(static_cast<double *>(b.data)[0], 2.5);
    const ArgItem_t &c = list->items[2];
    EXPECT_EQ(c.type, 13);
    EXPECT_EQ(c.length, 6u);
    EXPECT_NE(c.data, static_cast<void *>(hello));
    EXPECT_STREQ(static_cast<char *>(c.data), "hello");
    EXPECT_EQ(list->items[3].type, 0);
    MOXEL_FreeArgList(list);

    // Nothing left: an empty list. A failed run: none, 493.
    probe.leave.clear();
    list = MOXEL_ExecuteExpression(program);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0);
    MOXEL_FreeArgList(list);
    probe.status = 1;
    EXPECT_EQ(MOXEL_ExecuteExpression(program), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 493);
}

TEST_F(Runs, TemporariesLeftByARunAreReleased) {
    // Under ASan a leaked block fails the test.
    matdesc m{};
    m.flags = TYPE_MATRIX | STATE_BITS_TEMP;
    m.rows = m.cols = 1;
    m.words = 1;
    m.data = static_cast<double *>(plat_malloc(8));
    probe.leave = {m};
    EXPECT_EQ(MOXEL_Execute(program), 0);
}

// Two read-only runs of one workspace hold it at the same time.
std::atomic<int> inside{0};
std::atomic<int> most_inside{0};

int32_t overlapping_run(ProgramHandle_t *, matdesc *, int32_t *top) {
    const int now = ++inside;
    int seen = most_inside.load();
    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (most_inside.load() < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --inside;
    *top = 0;
    return 0;
}

TEST_F(Runs, ReadOnlyRunsShareTheWorkspace) {
    ProgramHandle_t *second = MOXEL_LoadProgram(ws, write_temp("run2.mxc", sample().image()).c_str());
    ASSERT_NE(second, nullptr);
    program->program->code->readonly_run = 1;
    second->program->code->readonly_run = 1;
    api_run_program_hook = overlapping_run;
    int a = -1, b = -1;
    std::thread t1([&] { a = MOXEL_Execute(program); });
    std::thread t2([&] { b = MOXEL_Execute(second); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(most_inside.load(), 2);
    MOXEL_FreeProgram(second);
}

}  // namespace
}  // namespace host_test

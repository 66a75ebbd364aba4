// Loading, running and freeing programs through the embedding interface.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"
#include "tests/api/api_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/deadline.h"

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
    // A missing source is one translator error (87), which is also the last
    // error; the target is made empty.
    EXPECT_EQ(MOXEL_TranslateFile("out.mx", "in.mx"), 1);
    EXPECT_EQ(MOXEL_GetError(), 87);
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

    // 421 is reported, not stored; only three reports made without a run
    // are written in a process (a load failure would count too; CTest runs
    // this test in a process of its own).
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

TEST_F(Programs, ReportsWithoutARunShareOneCount) {
    // Two failed loads use up two of the process's three reports made
    // without a run; of the refused commands after them only one is
    // written. (CTest runs this test in a process of its own.)
    const std::string missing = (home / "missing.mxc").string();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(MOXEL_LoadProgram(ws, missing.c_str()), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(MOXEL_RunWorkspace(ws), 421);
    const std::string load = "(0) : error M0014 : '" + missing + "' : File not found\n";
    EXPECT_EQ(captured_errors, load + load + "\n(0) : error M0421 : Command not supported in Run-Time Module\n");
}

// Real runs of builder-made programs through the embedding interface.
class Runs : public ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        const int init = MOXEL_Initialize();  // stop requests need it
        ASSERT_TRUE(init == 0 || init == 482);
    }
    ProgramHandle_t *load(const mxb::Program &p) {
        const std::vector<uint8_t> image = p.image();
        ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        EXPECT_NE(h, nullptr);
        return h;
    }
    rw_lock &workspace_lock() { return ws->lock; }
    int32_t readers() {
        std::lock_guard<std::mutex> guard(workspace_lock().mutex);
        return workspace_lock().active_readers;
    }
    bool writer_held() {
        std::lock_guard<std::mutex> guard(workspace_lock().mutex);
        return workspace_lock().writer_depth > 0;
    }
};

// again: goto again — runs until it is stopped.
mxb::Program endless_loop() {
    mxb::Program p;
    mxb::Code &c = p.main();
    mxb::Label again = c.label();
    c.bind(again);
    c.line(1);
    c.goto_(again);
    c.end_of_code();
    return p;
}

// A run on a thread of its own: its thread identity, and its result once
// it has stopped.
struct background_run {
    std::promise<uint64_t> id;
    std::future<int> result;

    explicit background_run(ProgramHandle_t *program) {
        result = std::async(std::launch::async, [this, program] {
            id.set_value(plat_thread_self());
            return MOXEL_Execute(program);
        });
    }
    uint64_t thread() { return id.get_future().get(); }
    // Waits with a generous bound; a run that never ends fails the test.
    int finish() {
        if (result.wait_for(test_deadline::HANG) != std::future_status::ready) {
            ADD_FAILURE() << "the run did not stop";
            std::abort();
        }
        return result.get();
    }
};

using test_deadline::eventually;

TEST_F(Runs, StatusMappingAndLocks) {
    mxb::Program ends;
    ends.main().end_of_code();
    mxb::Program fails;
    const int64_t u = fails.uninitialised("u");
    fails.main().push_global(u);
    fails.main().end_of_code();
    for (const auto &[program, expected] : {std::pair{&ends, 0}, std::pair{&fails, 493}}) {
        ProgramHandle_t *h = load(*program);
        MOXEL_SetError(0);
        EXPECT_EQ(MOXEL_Execute(h), expected);
        EXPECT_EQ(MOXEL_GetError(), expected);
        MOXEL_FreeProgram(h);
    }

    // A stopped run gives 530; it held the workspace for writing.
    ProgramHandle_t *loop = load(endless_loop());
    background_run run(loop);
    const uint64_t thread = run.thread();
    EXPECT_TRUE(eventually([&] { return writer_held(); }));
    EXPECT_EQ(readers(), 0);
    EXPECT_EQ(MOXEL_RequestStop(static_cast<unsigned long>(thread)), 0);
    EXPECT_EQ(run.finish(), 530);
    EXPECT_FALSE(writer_held());
    // Run outcomes are not written to the engine log.
    EXPECT_EQ(log().find("0493"), std::string::npos);
    EXPECT_EQ(log().find("0530"), std::string::npos);

    EXPECT_EQ(MOXEL_ExecuteProfiled(loop, nullptr, 1), 566);
    EXPECT_EQ(MOXEL_GetError(), 566);
    MOXEL_FreeProgram(loop);
}

TEST_F(Runs, ReadOnlyRunsShareTheWorkspace) {
    // Two runs of one program: a second load would replace the globals of
    // the first program.
    ProgramHandle_t *program = load(endless_loop());
    program->program->code->readonly_run = 1;
    background_run a(program);
    background_run b(program);
    const uint64_t ta = a.thread(), tb = b.thread();
    // Both runs hold the workspace at the same time.
    EXPECT_TRUE(eventually([&] { return readers() == 2; }));
    EXPECT_FALSE(writer_held());
    MOXEL_RequestStop(static_cast<unsigned long>(ta));
    MOXEL_RequestStop(static_cast<unsigned long>(tb));
    EXPECT_EQ(a.finish(), 530);
    EXPECT_EQ(b.finish(), 530);
    EXPECT_EQ(readers(), 0);
    MOXEL_FreeProgram(program);
}

TEST_F(Runs, ExpressionResultsBecomeListItems) {
    // m (a global: copied), 2.5 (a scalar: a 1 x 1 matrix), "hello" (a
    // temporary), and m + m (a temporary matrix).
    mxb::Program p;
    const int64_t m = p.global("m", mxb::Value::matrix(2, 1, {1.5, -2.0}));
    mxb::Code &c = p.main();
    c.push_global(m);
    c.push_real(2.5);
    c.push_string("hello");
    c.push_global(m);
    c.push_global(m);
    c.op("+");
    c.end_of_code();
    ProgramHandle_t *h = load(p);
    ArgList_t *list = MOXEL_ExecuteExpression(h);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 4);
    const ArgItem_t &a = list->items[0];
    EXPECT_EQ(a.type, 6);
    EXPECT_EQ(a.rows, 2u);
    EXPECT_EQ(a.cols, 1u);
    EXPECT_NE(a.data, static_cast<void *>(global("m")->data));  // a copy
    EXPECT_EQ(static_cast<double *>(a.data)[1], -2.0);
    const ArgItem_t &b = list->items[1];
    EXPECT_EQ(b.type, 6);
    EXPECT_EQ(b.rows, 1u);
    EXPECT_EQ(static_cast<double *>(b.data)[0], 2.5);
    const ArgItem_t &s = list->items[2];
    EXPECT_EQ(s.type, 13);
    EXPECT_EQ(s.length, 6u);
    EXPECT_STREQ(static_cast<char *>(s.data), "hello");
    const ArgItem_t &sum = list->items[3];
    EXPECT_EQ(sum.type, 6);
    EXPECT_EQ(static_cast<double *>(sum.data)[0], 3.0);   // 1.5 + 1.5
    EXPECT_EQ(static_cast<double *>(sum.data)[1], -4.0);  // -2 + -2
    MOXEL_FreeArgList(list);
    // The global itself is unchanged.
    EXPECT_EQ(global("m")->data[0], 1.5);
    MOXEL_FreeProgram(h);

    // Nothing left: an empty list. A failed run: none, 493.
    mxb::Program nothing;
    nothing.main().end_of_code();
    h = load(nothing);
    list = MOXEL_ExecuteExpression(h);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0);
    MOXEL_FreeArgList(list);
    MOXEL_FreeProgram(h);

    mxb::Program fails;
    const int64_t u = fails.uninitialised("u");
    fails.main().push_real(1);
    fails.main().push_global(u);
    fails.main().end_of_code();
    h = load(fails);
    EXPECT_EQ(MOXEL_ExecuteExpression(h), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 493);
    MOXEL_FreeProgram(h);
}

TEST_F(Runs, TemporariesLeftByARunAreReleased) {
    // Under ASan a leaked block fails the test.
    mxb::Program p;
    const int64_t m = p.global("m", mxb::Value::matrix(1, 2, {1, 2}));
    mxb::Code &c = p.main();
    c.push_string("left behind");
    c.push_global(m);
    c.push_global(m);
    c.op("+");
    c.end_of_code();
    ProgramHandle_t *h = load(p);
    EXPECT_EQ(MOXEL_Execute(h), 0);
    MOXEL_FreeProgram(h);
}

}  // namespace
}  // namespace host_test

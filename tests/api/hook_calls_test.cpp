// Calls a hook makes back into the engine while the run that called it
// goes on: reads of the running workspace are served under the run's own
// hold, calls that would change or free what the run uses are refused at
// once with 217, and calls on another workspace work. A hook on a language
// thread gets 217 from every call into what the run that started the
// thread holds, since that run goes on beside it or waits for it. Each run
// goes on a thread of its own, so that a call that waited for a lock its
// own run holds would fail the test at the deadline instead of hanging it.
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kernel/include/uidebug.h"
#include "tests/api/api_fixture.h"
#include "tests/printing/output_fixture.h"
#include "tests/support/deadline.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/sample_programs.h"

namespace host_test {
namespace {

using output_test::gfield;

// The call a hook makes, once, on its first text; its result and the
// output the run printed around it.
std::function<int()> hook_call;
bool hook_called = false;
int hook_result = -1;
int hook_last_error = -1;  // the thread's last error right after the call
std::string hook_output;

void call_once() {
    if (hook_called) return;
    hook_called = true;
    MOXEL_SetError(0);
    hook_result = hook_call();
    hook_last_error = MOXEL_GetError();
}
void output_hook(const char *text) {
    hook_output += text;
    call_once();
}
void error_hook(const char *) { call_once(); }

// Runs `run` on a thread of its own with the two hooks installed there;
// its result, or a failure (and the end of the test program) when it does
// not come back: a hook that waits for its own thread never does.
int run_with_hooks(const std::function<int()> &call, const std::function<int()> &run) {
    hook_call = call;
    hook_called = false;
    hook_result = -1;
    hook_last_error = -1;
    hook_output.clear();
    std::future<int> done = std::async(std::launch::async, [&] {
        MOXEL_SetOutputHook(output_hook);
        MOXEL_SetErrorHook(error_hook);
        return run();
    });
    if (done.wait_for(test_deadline::HANG) != std::future_status::ready) {
        ADD_FAILURE() << "a call from the hook never returned";
        std::abort();
    }
    return done.get();
}

// A call's outcome as one number: its status, or for calls that give a
// handle, a record or nothing, the last error they left (0 on success).
template <class T> int outcome(T *result) { return result != nullptr ? 0 : MOXEL_GetError(); }
int outcome_of_void(const std::function<void()> &call) {
    MOXEL_SetError(0);
    call();
    return MOXEL_GetError();
}
// MOXEL_GetDouble of `name`: its status, or 1 when the value is not
// `expected`.
int get_double(WorkspaceHandle_t *w, const char *name, double expected) {
    double v = 0;
    const int r = MOXEL_GetDouble(w, &v, name);
    return r != 0 ? r : v == expected ? 0 : 1;
}
int call_proc(ProgramHandle_t *program, const char *name) {
    ArgList_t *out = MOXEL_CallProc(program, name, nullptr);
    MOXEL_FreeArgList(out);
    return outcome(out);
}
// A debug session started on `program` of `w`: 0 once it stands before its
// first line, else the last error the refusal left.
int debug_start(WorkspaceHandle_t *w, ProgramHandle_t *program) {
    uidebug_session *session = uidebug_create(w, nullptr, 1);
    const int r = uidebug_start_session(session, program) == 0 ? 0 : MOXEL_GetError();
    uidebug_destroy(session);
    return r;
}

// Where the main code prints x y, or reads the uninitialised u: in the run
// itself, in a thread block the run joins, or in a thread block inside one
// (the inner joined at the end of the outer, the outer at the end of the
// run).
enum class main_place { run, thread, nested_thread };
enum class main_action { print, fail };

// threadbegin; body; threadend.
template <class Body> void thread_block(mxb::Code &c, Body body) {
    const mxb::Label past = c.label();
    c.thread_begin(past);
    body(c);
    c.op(OPC_stmt_threadend);
    c.bind(past);
}

class HookCalls : public ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        other = MOXEL_CreateWorkspace("other");
        ASSERT_NE(other, nullptr);
        image = running_program().image();
        program = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        ASSERT_NE(program, nullptr);
        const std::vector<uint8_t> other_image = other_program().image();
        on_other = MOXEL_LoadProgramFromMemory(other, other_image.data(), other_image.size());
        ASSERT_NE(on_other, nullptr);
    }
    void TearDown() override {
        MOXEL_FreeProgram(on_other);
        MOXEL_FreeProgram(program);
        MOXEL_FreeWorkspace(other);
        ApiFixture::TearDown();
    }
    // Replaces the running program by one whose main code does `action`
    // from `where`.
    void reload(main_place where, main_action action = main_action::print) {
        MOXEL_FreeProgram(program);
        image = running_program(where, action).image();
        program = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        ASSERT_NE(program, nullptr);
    }
    // x = 7; y = {1 2 3}; main: print x y (or print u); proc shout: print x
    // y; proc shout_in_thread: the same in a thread block it joins; proc
    // bump: n = n + 1; proc fails: reads the uninitialised u.
    static mxb::Program running_program(main_place where = main_place::run,
                                        main_action action = main_action::print) {
        mxb::Program p;
        const int64_t x = p.scalar("x", 7);
        const int64_t y = p.global("y", mxb::Value::matrix(1, 3, {1, 2, 3}));
        const int64_t n = p.scalar("n", 0);
        const int64_t u = p.uninitialised("u");
        auto print_x_y = [&](mxb::Code &c) {
            c.push_global(x);
            c.push_global(y);
            c.print();
        };
        const int64_t shout = p.declare("shout");
        mxb::Procedure s;
        print_x_y(s.code);
        s.code.retp();
        p.define(shout, mxb::Value::procedure_value(TYPE_PROC, 0, 0, s));
        sample_programs::add_bump(p, "bump", n);
        const int64_t shout_in_thread = p.declare("shout_in_thread");
        mxb::Procedure t;
        thread_block(t.code, print_x_y);
        t.code.op(OPC_stmt_threadjoin);
        t.code.retp();
        p.define(shout_in_thread, mxb::Value::procedure_value(TYPE_PROC, 0, 0, t));
        const int64_t fails = p.declare("fails");
        mxb::Procedure f;
        f.code.push_global(u);
        f.code.retp();
        p.define(fails, mxb::Value::procedure_value(TYPE_PROC, 0, 0, f));
        auto act = [&](mxb::Code &c) {
            if (action == main_action::print) {
                print_x_y(c);
            } else {
                c.push_global(u);
                c.print();
            }
        };
        mxb::Code &c = p.main();
        switch (where) {
        case main_place::run: act(c); break;
        case main_place::thread:
            thread_block(c, act);
            c.op(OPC_stmt_threadjoin);
            break;
        case main_place::nested_thread: thread_block(c, [&](mxb::Code &t) { thread_block(t, act); }); break;
        }
        c.end_of_code();
        return p;
    }
    // v = 0; v = v + 1.
    static mxb::Program other_program() {
        mxb::Program p;
        const int64_t v = p.scalar("v", 0);
        p.main().target_global(v);
        p.main().push_global(v);
        p.main().push_int(1);
        p.main().op("+");
        p.main().op("=");
        p.main().end_of_code();
        return p;
    }
    double value(WorkspaceHandle_t *w, const char *name) {
        double v = -1;
        EXPECT_EQ(MOXEL_GetDouble(w, &v, name), 0) << name;
        return v;
    }
    // The running workspace as the program left it: x, y and n unchanged.
    void expect_untouched() {
        EXPECT_EQ(value(ws, "x"), 7.0);
        EXPECT_EQ(value(ws, "n"), 0.0);
        Matrix_t *y = MOXEL_GetMatrix(ws, "y");
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(y->cols, 3u);
        EXPECT_EQ(y->data[2], 3.0);
        MOXEL_FreeMatrix(y);
    }

    WorkspaceHandle_t *other = nullptr;
    std::vector<uint8_t> image;
    ProgramHandle_t *program = nullptr;
    ProgramHandle_t *on_other = nullptr;
};

// print x y: the scalar's field, then a row break and the matrix's row.
const std::string printed = gfield(7) + "\n" + gfield(1) + gfield(2) + gfield(3);

struct hook_case {
    const char *name;
    std::function<int()> call;
    int expected;
};

std::vector<hook_case> cases(WorkspaceHandle_t *ws, WorkspaceHandle_t *other, ProgramHandle_t *program,
                             ProgramHandle_t *on_other, const std::vector<uint8_t> &image) {
    return {
        // Reads of the running workspace, under the run's own hold.
        {"GetDouble", [=] { return get_double(ws, "x", 7.0); }, 0},
        {"GetSymbolType", [=] { return MOXEL_GetSymbolType(ws, "y"); }, 6},
        {"GetMatrix",
         [=] {
             Matrix_t *m = MOXEL_GetMatrix(ws, "y");
             const int r = m != nullptr && m->cols == 3 && m->data[1] == 2.0 ? 0 : 1;
             MOXEL_FreeMatrix(m);
             return r;
         },
         0},
        {"GetSetting",
         [=] {
             char buffer[16];
             return MOXEL_GetSetting(ws, "screen", buffer, sizeof buffer);
         },
         0},
        {"SearchSourcePath",
         [=] {
             char name[1024] = "no_such_source.src";
             return MOXEL_SearchSourcePath(ws, name);
         },
         14},
        // Changes and frees of the running workspace or program: refused.
        {"PutDouble", [=] { return MOXEL_PutDouble(ws, 9.0, "y"); }, 217},
        {"CopyMatrixToGlobal",
         [=] {
             Matrix_t *m = MOXEL_MakeMatrix(1, 1, std::vector<double>{9.0}.data());
             const int r = MOXEL_CopyMatrixToGlobal(ws, m, "y");
             MOXEL_FreeMatrix(m);
             return r;
         },
         217},
        {"GetMatrixAndClear", [=] { return outcome(MOXEL_GetMatrixAndClear(ws, "y")); }, 217},
        {"SetSetting", [=] { return MOXEL_SetSetting(ws, "screen", "on"); }, 217},
        {"CopyGlobal into it", [=] { return MOXEL_CopyGlobal(ws, "y", other, "v"); }, 217},
        {"LoadProgramFromMemory",
         [=] {
             ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
             MOXEL_FreeProgram(h);
             return outcome(h);
         },
         217},
        {"CompileString",
         [=] {
             ProgramHandle_t *h = MOXEL_CompileString(ws, "", 0, 0);
             MOXEL_FreeProgram(h);
             return outcome(h);
         },
         217},
        {"Execute of the running program", [=] { return MOXEL_Execute(program); }, 217},
        {"CallProc on the running program", [=] { return call_proc(program, "bump"); }, 217},
        {"FreeProgram", [=] { return outcome_of_void([=] { MOXEL_FreeProgram(program); }); }, 217},
        {"FreeWorkspace", [=] { return outcome_of_void([=] { MOXEL_FreeWorkspace(ws); }); }, 217},
        {"SetElementwiseMode", [=] { return outcome_of_void([=] { MOXEL_SetElementwiseMode(program); }); },
         217},
        // Another workspace is no business of the run's.
        {"PutDouble elsewhere", [=] { return MOXEL_PutDouble(other, 5.0, "w"); }, 0},
        {"CopyGlobal out of it", [=] { return MOXEL_CopyGlobal(other, "copied", ws, "x"); }, 0},
        {"Execute elsewhere", [=] { return MOXEL_Execute(on_other); }, 0},
    };
}

// The hook is the output hook of the main program's print.
TEST_F(HookCalls, FromTheOutputHookOfARun) {
    for (const hook_case &c : cases(ws, other, program, on_other, image)) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_with_hooks(c.call, [&] { return MOXEL_Execute(program); }), 0);
        EXPECT_TRUE(hook_called);
        EXPECT_EQ(hook_result, c.expected);
        // The run printed all it had to, from values that stayed in place.
        EXPECT_EQ(hook_output, printed);
        expect_untouched();
    }
    // What the other workspace's calls did.
    EXPECT_EQ(value(other, "w"), 5.0);
    EXPECT_EQ(value(other, "copied"), 7.0);
    EXPECT_EQ(value(other, "v"), 1.0);
    // Both handles outlived the refused frees and still work.
    EXPECT_EQ(MOXEL_Execute(program), 0);
}

// The same calls from the output hook of a procedure call: the call holds
// the program for writing.
TEST_F(HookCalls, FromTheOutputHookOfAProcedureCall) {
    for (const hook_case &c : cases(ws, other, program, on_other, image)) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_with_hooks(c.call, [&] { return call_proc(program, "shout"); }), 0);
        EXPECT_EQ(hook_result, c.expected);
        EXPECT_EQ(hook_output, printed);
        expect_untouched();
    }
}

// The error hook, called by the report of a failing run.
TEST_F(HookCalls, FromTheErrorHookOfAFailingCall) {
    for (const hook_case &c : cases(ws, other, program, on_other, image)) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_with_hooks(c.call, [&] { return call_proc(program, "fails"); }), 493);
        EXPECT_TRUE(hook_called);
        EXPECT_EQ(hook_result, c.expected);
        expect_untouched();
    }
}

// From a language thread, everything the run that started it holds is
// refused, reads too: the run goes on beside the thread, or waits for it
// while it holds the workspace.
std::vector<hook_case> thread_cases(WorkspaceHandle_t *ws, WorkspaceHandle_t *other, ProgramHandle_t *program,
                                    ProgramHandle_t *on_other) {
    return {
        {"GetDouble", [=] { return get_double(ws, "x", 7.0); }, ERR_DOS_LOCK_VIOLATION},
        {"GetMatrix", [=] { return outcome(MOXEL_GetMatrix(ws, "y")); }, ERR_DOS_LOCK_VIOLATION},
        {"GetSetting",
         [=] {
             char buffer[16];
             return MOXEL_GetSetting(ws, "screen", buffer, sizeof buffer);
         },
         ERR_DOS_LOCK_VIOLATION},
        {"PutDouble", [=] { return MOXEL_PutDouble(ws, 9.0, "y"); }, ERR_DOS_LOCK_VIOLATION},
        {"CopyGlobal out of it", [=] { return MOXEL_CopyGlobal(other, "copied", ws, "x"); }, ERR_DOS_LOCK_VIOLATION},
        {"Execute of the running program", [=] { return MOXEL_Execute(program); }, ERR_DOS_LOCK_VIOLATION},
        {"CallProc on the running program", [=] { return call_proc(program, "bump"); }, ERR_DOS_LOCK_VIOLATION},
        {"FreeProgram", [=] { return outcome_of_void([=] { MOXEL_FreeProgram(program); }); }, ERR_DOS_LOCK_VIOLATION},
        {"FreeWorkspace", [=] { return outcome_of_void([=] { MOXEL_FreeWorkspace(ws); }); }, ERR_DOS_LOCK_VIOLATION},
        {"Debug session of the running program", [=] { return debug_start(ws, program); }, ERR_DOS_LOCK_VIOLATION},
        // Another workspace is no business of the run's.
        {"PutDouble elsewhere", [=] { return MOXEL_PutDouble(other, 5.0, "w"); }, 0},
        // The value the case before stored.
        {"GetDouble elsewhere", [=] { return get_double(other, "w", 5.0); }, 0},
        {"Execute elsewhere", [=] { return MOXEL_Execute(on_other); }, 0},
    };
}

// The calls of one case came back at once: the refused ones with 217 as
// their result and as the thread's last error.
void expect_outcome(const hook_case &c) {
    EXPECT_TRUE(hook_called);
    EXPECT_EQ(hook_result, c.expected);
    if (c.expected != 0) {
        EXPECT_EQ(hook_last_error, c.expected);
    }
}

// The output hook of a print in a thread block, the run waiting in its
// join; and of a print in a thread block inside another, the run waiting
// at its end and the outer thread at the end of its block.
TEST_F(HookCalls, FromTheOutputHookOfALanguageThread) {
    for (const main_place where : {main_place::thread, main_place::nested_thread}) {
        SCOPED_TRACE(where == main_place::thread ? "thread block" : "nested thread blocks");
        reload(where);
        for (const hook_case &c : thread_cases(ws, other, program, on_other)) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(run_with_hooks(c.call, [&] { return MOXEL_Execute(program); }), 0);
            expect_outcome(c);
            EXPECT_EQ(hook_output, printed);
            expect_untouched();
        }
    }
    EXPECT_EQ(value(other, "w"), 5.0);
    EXPECT_EQ(value(other, "v"), 2.0);  // one run under each of the two programs
    // The refused calls took nothing away from the handles.
    EXPECT_EQ(MOXEL_Execute(program), 0);
}

// The error hook of a thread's failing statement.
TEST_F(HookCalls, FromTheErrorHookOfALanguageThread) {
    reload(main_place::thread, main_action::fail);
    for (const hook_case &c : thread_cases(ws, other, program, on_other)) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_with_hooks(c.call, [&] { return MOXEL_Execute(program); }), ERR_EXECUTE_FAILED);
        expect_outcome(c);
        expect_untouched();
    }
}

// A procedure call holds its program and workspace for writing: the runs a
// thread the procedure starts asks for are refused with 217, the number
// of the refusal, and not as a stale program or a bad workspace.
TEST_F(HookCalls, FromALanguageThreadOfAProcedureCall) {
    ProgramHandle_t *calling = program;
    WorkspaceHandle_t *running = ws;
    const std::vector<hook_case> call_cases = {
        {"Execute of the calling program", [=] { return MOXEL_Execute(calling); }, ERR_DOS_LOCK_VIOLATION},
        {"RunProgramInWorkspace", [=] { return MOXEL_RunProgramInWorkspace(calling, 0); }, ERR_DOS_LOCK_VIOLATION},
        {"RunWorkspace", [=] { return MOXEL_RunWorkspace(running); }, ERR_DOS_LOCK_VIOLATION},
        {"CallProc on the calling program", [=] { return call_proc(calling, "bump"); }, ERR_DOS_LOCK_VIOLATION},
    };
    for (const hook_case &c : call_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_with_hooks(c.call, [&] { return call_proc(program, "shout_in_thread"); }), 0);
        expect_outcome(c);
        EXPECT_EQ(hook_output, printed);
        expect_untouched();
    }
    EXPECT_EQ(MOXEL_Execute(program), 0);
}

// A run that holds its workspace only for reading lets the thread read
// beside it, as any other reader may; a change or free is still refused.
TEST_F(HookCalls, FromALanguageThreadOfAReadOnlyRun) {
    reload(main_place::thread);
    program->program->code->readonly_run = 1;
    WorkspaceHandle_t *running = ws;
    ProgramHandle_t *run_program = program;
    const std::vector<hook_case> read_only_cases = {
        {"GetDouble", [=] { return get_double(running, "x", 7.0); }, 0},
        {"PutDouble", [=] { return MOXEL_PutDouble(running, 9.0, "y"); }, ERR_DOS_LOCK_VIOLATION},
        {"FreeProgram", [=] { return outcome_of_void([=] { MOXEL_FreeProgram(run_program); }); },
         ERR_DOS_LOCK_VIOLATION},
        {"FreeWorkspace", [=] { return outcome_of_void([=] { MOXEL_FreeWorkspace(running); }); },
         ERR_DOS_LOCK_VIOLATION},
    };
    for (const hook_case &c : read_only_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_with_hooks(c.call, [&] { return MOXEL_Execute(program); }), 0);
        expect_outcome(c);
        EXPECT_EQ(hook_output, printed);
        expect_untouched();
    }
}

}  // namespace
}  // namespace host_test

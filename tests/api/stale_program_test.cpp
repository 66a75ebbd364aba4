// A program handle whose workspace has loaded another program since: its
// code names globals by their place in a table that now holds another
// program's globals, so every run of it is refused with 496 and touches
// nothing; a program loaded again gets a handle that runs.
#include <functional>
#include <string>
#include <vector>

#include "kernel/executer/opcodes.h"
#include "kernel/include/uidebug.h"
#include "tests/api/api_fixture.h"
#include "tests/printing/output_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/mxbuild_test_util.h"
#include "tests/support/sample_programs.h"

namespace host_test {
namespace {

using output_test::gfield;

void print_int(mxb::Code &c, int32_t v) {
    c.push_int(v);
    c.print();
}

// tp: print 5; z = 1; print 6 — and a procedure bump: z = z + 1.
mxb::Program tp() {
    mxb::Program p;
    const int64_t z = p.scalar("z", 0);
    sample_programs::add_bump(p, "bump", z);
    mxb::Code &c = p.main();
    print_int(c, 5);
    c.target_global(z);
    c.push_int(1);
    c.op("=");
    print_int(c, 6);
    c.end_of_code();
    return p;
}

// hello: x = 1 + 2; print x — x holds the place z holds in tp.
mxb::Program hello() { return mxbtest::hello_program(); }

class StalePrograms : public ApiFixture {
protected:
    void TearDown() override {
        for (ProgramHandle_t *h : handles) MOXEL_FreeProgram(h);
        ApiFixture::TearDown();
    }
    ProgramHandle_t *load(const mxb::Program &p) {
        const std::vector<uint8_t> image = p.image();
        ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        EXPECT_NE(h, nullptr) << MOXEL_GetError();
        if (h != nullptr) handles.push_back(h);
        return h;
    }
    double value(const char *name) {
        double v = -1;
        EXPECT_EQ(MOXEL_GetDouble(ws, &v, name), 0) << name;
        return v;
    }
    size_t logged_496() const {
        const std::string text = log();
        size_t n = 0;
        for (size_t at = text.find(" 0496 "); at != std::string::npos; at = text.find(" 0496 ", at + 1)) ++n;
        return n;
    }

    std::vector<ProgramHandle_t *> handles;
};

TEST_F(StalePrograms, EveryRunOfAStaleHandleIsRefusedAndTouchesNothing) {
    ProgramHandle_t *old = load(tp());
    ProgramHandle_t *now = load(hello());
    ASSERT_TRUE(old != nullptr && now != nullptr);
    ASSERT_EQ(MOXEL_Execute(now), 0);
    ASSERT_EQ(captured_output, gfield(3));

    uidebug_session *session = uidebug_create(ws, nullptr, 1);
    ASSERT_NE(session, nullptr);
    ArgList_t *args = MOXEL_CreateArgList();
    ASSERT_EQ(MOXEL_PutDoubleInArg(args, 1.0, 0), 0);
    const std::vector<std::pair<const char *, std::function<int()>>> runs = {
        {"Execute", [&] { return MOXEL_Execute(old); }},
        {"ExecuteProfiled", [&] { return MOXEL_ExecuteProfiled(old, "profile", 1); }},
        {"ExecuteProfile", [&] { return MOXEL_ExecuteProfile(old, "profile"); }},
        {"ExecuteExpression",
         [&] {
             ArgList_t *out = MOXEL_ExecuteExpression(old);
             MOXEL_FreeArgList(out);
             return out == nullptr ? MOXEL_GetError() : 0;
         }},
        {"CallProc",
         [&] {
             ArgList_t *out = MOXEL_CallProc(old, "bump", nullptr);
             MOXEL_FreeArgList(out);
             return out == nullptr ? MOXEL_GetError() : 0;
         }},
        // A refused call leaves the argument list with the caller.
        {"CallProcFreeArgs",
         [&] {
             ArgList_t *out = MOXEL_CallProcFreeArgs(old, "bump", args);
             MOXEL_FreeArgList(out);
             return out == nullptr ? MOXEL_GetError() : 0;
         }},
        {"uidebug_start_session",
         [&] { return uidebug_start_session(session, old) == 1 ? MOXEL_GetError() : 0; }},
    };
    for (const auto &[name, call] : runs) {
        SCOPED_TRACE(name);
        MOXEL_SetError(0);
        const size_t logged = logged_496();
        EXPECT_EQ(call(), 496);
        EXPECT_EQ(MOXEL_GetError(), 496);
        EXPECT_EQ(logged_496(), logged + 1);
        // hello's globals as its run left them, tp's never created, nothing printed.
        EXPECT_EQ(value("x"), 3.0);
        EXPECT_EQ(MOXEL_GetSymbolType(ws, "z"), 0);
        EXPECT_EQ(MOXEL_GetSymbolType(ws, "bump"), 0);
        EXPECT_EQ(captured_output, gfield(3));
        EXPECT_EQ(captured_errors, "");
    }
    EXPECT_EQ(args->count, 1);
    MOXEL_FreeArgList(args);
    uidebug_destroy(session);

    // The current program still runs.
    EXPECT_EQ(MOXEL_Execute(now), 0);
    EXPECT_EQ(captured_output, gfield(3) + gfield(3));
}

TEST_F(StalePrograms, AProgramLoadedAgainRunsAndTheOtherTurnsStale) {
    ProgramHandle_t *first = load(tp());
    ProgramHandle_t *second = load(hello());
    ProgramHandle_t *again = load(tp());
    ASSERT_TRUE(first != nullptr && second != nullptr && again != nullptr);
    EXPECT_EQ(MOXEL_Execute(first), 496);
    EXPECT_EQ(MOXEL_Execute(second), 496);
    EXPECT_EQ(captured_output, "");
    EXPECT_EQ(MOXEL_Execute(again), 0);
    EXPECT_EQ(captured_output, gfield(5) + gfield(6));
    EXPECT_EQ(value("z"), 1.0);
    EXPECT_EQ(MOXEL_GetSymbolType(ws, "x"), 0);
    ArgList_t *out = MOXEL_CallProc(again, "bump", nullptr);
    ASSERT_NE(out, nullptr) << MOXEL_GetError();
    MOXEL_FreeArgList(out);
    EXPECT_EQ(value("z"), 2.0);
    // A stale handle is still freed as any other.
    MOXEL_SetError(0);
    MOXEL_FreeProgram(first);
    handles.erase(handles.begin());
    EXPECT_EQ(MOXEL_GetError(), 0);
}

// Whatever empties the globals leaves the programs made before it stale: a
// load that fails half way (the earlier globals are gone first), and the new
// statement of a run.
TEST_F(StalePrograms, AFailedLoadAndTheNewStatementAlsoReplaceTheGlobals) {
    ProgramHandle_t *h = load(hello());
    ASSERT_NE(h, nullptr);
    mxb::Corruption bad;
    bad.checksum = true;
    const std::vector<uint8_t> corrupt = tp().image(bad);
    EXPECT_EQ(MOXEL_LoadProgramFromMemory(ws, corrupt.data(), corrupt.size()), nullptr);
    EXPECT_EQ(MOXEL_Execute(h), 496);
    EXPECT_EQ(MOXEL_GetSymbolType(ws, "x"), 0);

    mxb::Program clears;
    const int64_t y = clears.scalar("y", 4);
    clears.main().push_global(y);
    clears.main().print();
    clears.main().op(OPC_stmt_new);
    clears.main().end_of_code();
    ProgramHandle_t *c = load(clears);
    ASSERT_NE(c, nullptr);
    captured_output.clear();
    EXPECT_EQ(MOXEL_Execute(c), 493);  // new ends a run as a failure
    EXPECT_EQ(captured_output, gfield(4));
    EXPECT_EQ(MOXEL_Execute(c), 496);
    EXPECT_EQ(captured_output, gfield(4));
}

// The run statement: a nested run loads another program into the workspace
// (the outer run ends after it, as its handle is stale from then on); a run
// in place loads into the running program's own record, which stays current
// and runs the new code next time.
TEST_F(StalePrograms, TheRunStatementNestedAndInPlace) {
    const std::string next = test_files::write_temp("next.mxc", tp().image());
    for (const int nested : {1, 0}) {
        SCOPED_TRACE(nested);
        mxb::Program p;
        p.scalar("w", 0);
        mxb::Code &c = p.main();
        c.push_string(next);
        c.op(OPC_stmt_run);
        c.word(nested);
        c.end_of_code();
        ProgramHandle_t *h = load(p);
        ASSERT_NE(h, nullptr);
        captured_output.clear();
        EXPECT_EQ(MOXEL_Execute(h), nested ? 493 : 0) << captured_errors;
        EXPECT_EQ(captured_output, gfield(5) + gfield(6));
        EXPECT_EQ(value("z"), 1.0);
        captured_output.clear();
        if (nested) {
            EXPECT_EQ(MOXEL_Execute(h), 496);
            EXPECT_EQ(captured_output, "");
        } else {
            EXPECT_EQ(MOXEL_Execute(h), 0);
            EXPECT_EQ(captured_output, gfield(5) + gfield(6));
        }
    }
}

}  // namespace
}  // namespace host_test

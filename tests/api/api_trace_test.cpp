// Stack traces, break messages and the stop poll, on a hand-filled run.
#include <pthread.h>

#include <memory>
#include <thread>

#include "kernel/executer/exec.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"
#include "tests/api/api_fixture.h"

namespace host_test {
namespace {

// Checks the text of stack traces and break messages and the result of the stop poll. SetUp builds
// an execution state by hand, two calls deep, and ties it to the fixture's workspace, so no
// program has to run. The trace tests change a few of its fields and compare what
// print_stack_trace adds to captured_errors; the break test reads captured_output instead. The
// stop test leaves the hand-made state alone and works through the public API on real threads.
class Traces : public ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        // Zeroed memory matters, since SetUp fills in just some of the fields. The block comes
        // from plat_calloc, so plat_deleter returns it with plat_free.
        run.reset(static_cast<exec_state *>(plat_calloc(1, sizeof(exec_state))));
        run->ws_state = state();
        // The registration order fixes the file numbers: the frames and run->file below use 1 for
        // p.src and 2 for lib.src.
        ASSERT_EQ(srcfile_register(state()->registry, "p.src"), 1);
        ASSERT_EQ(srcfile_register(state()->registry, "lib.src"), 2);
        outer_item = symbol_lookup(state(), "outer", 1);
        inner_item = symbol_lookup(state(), "inner", 1);
        // Main (depth 0) called outer from p.src line 3; outer called
        // inner from lib.src line 7; inner is now at lib.src line 12.
        frames[0] = call_frame{0, 0, 1, 3, 0, 0};
        frames[1] = call_frame{0, 0, 2, 7, outer_item, 0};
        frames[2] = call_frame{0, 0, 0, 0, inner_item, 0};
        run->call_depth = 2;
        run->current_frame = &frames[2];
        run->caller_frames[1] = &frames[0];
        run->caller_frames[2] = &frames[1];
        run->file = 2;
        run->line = 12;
    }
    struct plat_deleter {
        void operator()(exec_state *p) const { plat_free(p); }
    };
    std::unique_ptr<exec_state, plat_deleter> run;
    call_frame frames[3] = {};
    int64_t outer_item = 0, inner_item = 0;
};

TEST_F(Traces, TwoCallsDeep) {
    print_stack_trace(state(), run.get());
    EXPECT_EQ(captured_errors,
              "Currently active call: inner [12] lib.src\n"
              "Stack trace:\n"
              "   inner called from lib.src, line 7\n"
              "   outer called from p.src, line 3\n");
}

TEST_F(Traces, PositionsHiddenAtTheFirstLineOfACall) {
    run->file = 1;
    run->line = 1;
    print_stack_trace(state(), run.get());
    EXPECT_EQ(captured_errors, "Currently active call: inner\nStack trace:\n   inner\n   outer\n");
}

TEST_F(Traces, MainLevelAndUnknownProcedures) {
    // Depth 0 means no call is active, so not even the heading is printed.
    run->call_depth = 0;
    print_stack_trace(state(), run.get());
    EXPECT_EQ(captured_errors, "");

    // An item that no global carries prints the empty name; a caller frame
    // without a line prints no position.
    run->call_depth = 1;
    frames[2].proc_item = 56 * 40;
    frames[0].saved_line = 0;
    run->caller_frames[1] = &frames[0];
    print_stack_trace(state(), run.get());
    EXPECT_EQ(captured_errors, "Currently active call:  [12] lib.src\nStack trace:\n   \n");
}

TEST_F(Traces, BreakMessages) {
    state()->screen = 0;  // written whatever the screen flag
    struct {
        int32_t line;
        const char *text;
    } cases[] = {{5, "\n<Break in line 5>\n"}, {0, "\n<Break>\n"}};
    for (const auto &c : cases) {
        captured_output.clear();
        run->line = c.line;
        print_break_message(run->line);
        EXPECT_EQ(captured_output, c.text);
    }
}

TEST_F(Traces, StopPollSeesOnlyTheCallingThread) {
    write_cfg(read_file(MOXEL_TEST_DEFAULT_CFG));
    const int init = MOXEL_Initialize();
    ASSERT_TRUE(init == 0 || init == 482) << init;
    EXPECT_EQ(check_stop(), 0);
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    ASSERT_EQ(MOXEL_RequestStop(self), 0);
    EXPECT_EQ(check_stop(), -1);
    // Starts at 1 so that the 0 expected below must come from the poll in the new thread; join
    // makes the value ready to read.
    int other = 1;
    std::thread([&] { other = check_stop(); }).join();
    EXPECT_EQ(other, 0);
    MOXEL_ClearStop(self);
    EXPECT_EQ(check_stop(), 0);
}

}  // namespace
}  // namespace host_test

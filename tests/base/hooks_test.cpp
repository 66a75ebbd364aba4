// Per-thread hooks and the last error.
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/engine_fixture.h"

namespace host_test {
namespace {

// Each thread has its own string, empty at thread start. That is why the nested thread below sees
// only "child" while its parent still holds "out err".
thread_local std::string captured;
void capture(const char *text) { captured += text; }
int key_seven() { return 7; }
int cursor_at() { return (3 << 16) + 9; }
// Returns the length of "typed" without its terminator; MOXEL_InputString must hand on both this
// count and the text.
int line_hook(char *buffer, int size) {
    std::snprintf(buffer, size_t(size), "typed");
    return 5;
}

TEST(Hooks, FallbacksOnAThreadWithoutHooks) {
    MOXEL_ProcessInit();
    // This call gives hooks to the calling thread only, so the checks run on a new thread, which
    // starts with none.
    std::thread([] {
        EXPECT_EQ(MOXEL_GetOutputHook(), nullptr);
        hook_output("dropped");  // no hook: nothing happens
        hook_error("dropped");
        hook_flush();
        char buffer[8];
        EXPECT_EQ(hook_input_string(buffer, sizeof buffer), -1);
        EXPECT_EQ(hook_input_char(), -1);
        EXPECT_EQ(hook_input_char_wait(), -1);
        EXPECT_EQ(hook_input_check(), -1);
        EXPECT_EQ(hook_cursor_pos(), 1);  // line 0, column 1
        EXPECT_EQ(MOXEL_GetError(), 0);
    }).join();
}

TEST(Hooks, InstalledHooksArePerThread) {
    MOXEL_ProcessInit();
    EXPECT_NE(MOXEL_GetOutputHook(), nullptr);  // the defaults of this thread
    std::thread([] {
        EXPECT_EQ(MOXEL_SetOutputHook(capture), 0);
        MOXEL_SetErrorHook(capture);
        MOXEL_SetInputCharHook(key_seven);
        MOXEL_SetInputCharWaitHook(key_seven);
        MOXEL_SetInputCheckHook(key_seven);
        MOXEL_SetCursorPosHook(cursor_at);
        MOXEL_SetInputStringHook(line_hook);
        MOXEL_Output("out ");
        MOXEL_ErrorOutput("err");
        EXPECT_EQ(captured, "out err");
        EXPECT_EQ(MOXEL_GetErrorHook(), capture);
        EXPECT_EQ(hook_input_char(), 7);
        EXPECT_EQ(hook_input_char_wait(), 7);
        EXPECT_EQ(hook_input_check(), 7);
        EXPECT_EQ(hook_cursor_pos() >> 16, 3);
        EXPECT_EQ(hook_cursor_pos() & 0xffff, 9);
        char buffer[16];
        EXPECT_EQ(MOXEL_InputString(buffer, sizeof buffer), 5);
        EXPECT_STREQ(buffer, "typed");

        // A language thread takes over all eight hooks.
        thread_hooks copied = get_thread_hooks();
        // The set is captured by value and installed by the new thread itself. Without
        // set_thread_hooks it would have no hooks, and its output would be dropped.
        std::thread([copied] {
            set_thread_hooks(copied);
            MOXEL_Output("child");
            EXPECT_EQ(captured, "child");
            EXPECT_EQ(hook_cursor_pos(), (3 << 16) + 9);
        }).join();

        // A null hook switches output off, so "gone" must not reach the captured text.
        MOXEL_SetOutputHook(nullptr);
        MOXEL_Output("gone");
        EXPECT_EQ(captured, "out err");
    }).join();
    // Back on the first thread: the hooks set on the other thread must not have replaced its own.
    EXPECT_NE(MOXEL_GetOutputHook(), capture);
}

TEST(Hooks, DefaultLineInputKeepsTheLineEnd) {
    TempDir dir;
    write_file(dir / "in.txt", "abc\nrest\n");
    // The default line hook reads stdin, so stdin is pointed at a file with known lines.
    ASSERT_NE(std::freopen((dir / "in.txt").c_str(), "r", stdin), nullptr);
    MOXEL_ProcessInit();
    char buffer[16];
    EXPECT_EQ(MOXEL_InputString(buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "abc\n");
    // Size 3 leaves room for two characters and the terminator, so only "re" of "rest" is taken.
    EXPECT_EQ(MOXEL_InputString(buffer, 3), 2);  // at most size - 1 characters
    EXPECT_STREQ(buffer, "re");
}

TEST(LastError, PerThreadAndKept) {
    std::thread([] {
        EXPECT_EQ(MOXEL_GetError(), 0);
        EXPECT_EQ(MOXEL_SetError(495), 0);
        // set_last_error returns the number it replaces: 495 comes back and 30 is stored.
        EXPECT_EQ(set_last_error(30), 495);
        EXPECT_EQ(MOXEL_GetError(), 30);
        char buffer[1024];
        EXPECT_EQ(MOXEL_GetProperty(buffer, "KERNEL_TYPE"), 0);  // success keeps it
        EXPECT_EQ(MOXEL_GetError(), 30);
    }).join();
    // A later thread starts at 0 again, although the one before it ended with 30.
    std::thread([] { EXPECT_EQ(MOXEL_GetError(), 0); }).join();
}

TEST(ClientHeap, BlocksRoundTrip) {
    void *block = MOXEL_Malloc(64);
    ASSERT_NE(block, nullptr);
    MOXEL_Free(block);
}

}  // namespace
}  // namespace host_test

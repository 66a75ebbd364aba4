// The keeper thread: one start line for a burst of calls, another after an
// idle end, and a library unload that joins it.
#include <chrono>
#include <dlfcn.h>
#include <thread>

#include "sheetio/sheetio.h"
#include "tests/sheetio/support.h"
#include "tests/support/deadline.h"

namespace sheetio_test {
namespace {

using namespace sheetio;

using Keeper = TempDirTest;

bool wait_until_idle() {
    return test_deadline::eventually([] { return !keeper_running(); });
}

size_t thread_count() {
    return size_t(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST_F(Keeper, OneStartLinePerBusyStretch) {
    ASSERT_TRUE(wait_until_idle());  // a keeper of an earlier test in this process
    for (int i = 0; i < 5; ++i) ensure_keeper_thread();
    EXPECT_TRUE(keeper_running());
    EXPECT_EQ(read_file("sheetio.log"), "LaunchExcel...\n");
    ASSERT_TRUE(wait_until_idle());
    ensure_keeper_thread();
    ensure_keeper_thread();
    EXPECT_EQ(read_file("sheetio.log"), "LaunchExcel...\nLaunchExcel...\n");
}

TEST_F(Keeper, UnloadJoinsIt) {
    ASSERT_TRUE(wait_until_idle());  // its thread would leave the count below
    const size_t before = thread_count();
    void *library = dlopen(SHEETIO_TEST_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto call = reinterpret_cast<void (*)()>(dlsym(library, "probe_call"));
    auto running = reinterpret_cast<int (*)()>(dlsym(library, "probe_keeper_running"));
    ASSERT_NE(call, nullptr);
    ASSERT_NE(running, nullptr);
    call();
    ASSERT_EQ(running(), 1);
    EXPECT_EQ(thread_count(), before + 1);
    ASSERT_EQ(dlclose(library), 0);
    // The keeper was joined before the library's code went away.
    EXPECT_EQ(thread_count(), before);
    EXPECT_EQ(read_file("sheetio.log"), "LaunchExcel...\n");
}

}  // namespace
}  // namespace sheetio_test

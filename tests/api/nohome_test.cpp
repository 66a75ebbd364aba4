// Initialisation with the home taken from the environment. A process of its
// own: a home, once set explicitly, stays for the life of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kernel/include/moxel.h"
#include "tests/support/engine_fixture.h"

namespace host_test {
namespace {

TEST(HomeFromEnvironment, NoVariableNoHome) {
    EnvGuard var("MXRUNHOME11", nullptr);
    MOXEL_ProcessInit();
    MOXEL_SetLogFile(nullptr, nullptr);
    EXPECT_EQ(MOXEL_Initialize(), 483);
    EXPECT_EQ(MOXEL_RequestStop(1), -2);
}

TEST(HomeFromEnvironment, VariableNamesTheHome) {
    TempDir home;
    fs::copy_file(MOXEL_TEST_MOXEL_SO, home / "moxel.so");
    EnvGuard var("MOXEL_T_HOME", home.str().c_str());
    MOXEL_ProcessInit();
    MOXEL_SetLogFile(nullptr, nullptr);
    ASSERT_EQ(MOXEL_SetHomeVar("MOXEL_T_HOME"), 0);
    EXPECT_EQ(MOXEL_Initialize(), 0);
    char buffer[1024];
    MOXEL_GetHome(buffer);
    EXPECT_EQ(std::string(buffer), home.str() + "/");
    MOXEL_Shutdown();
}

}  // namespace
}  // namespace host_test

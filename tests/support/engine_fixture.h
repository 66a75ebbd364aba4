// Helpers of the host tests: temporary directories, files, environment
// variables and a home directory prepared with "mxrun.cfg" and "moxel.so".
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"
#include "tests/support/test_files.h"

namespace host_test {

namespace fs = std::filesystem;

using test_files::TempDir;
using test_files::read_file;
using test_files::write_file;

// Sets or unsets an environment variable for the life of the object.
class EnvGuard {
public:
    explicit EnvGuard(const char *name) : name_(name) {
        if (const char *v = std::getenv(name)) old_ = v;
    }
    EnvGuard(const char *name, const char *value) : EnvGuard(name) { set(value); }
    ~EnvGuard() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    void set(const char *value) {
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A home directory with the built default library and a given
// configuration file; the engine log goes to a file inside it.
class HomeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MOXEL_ProcessInit();
        MOXEL_SetLogStream(nullptr);
        log_path = home / "engine.log";
        ASSERT_EQ(MOXEL_SetLogFile(log_path.c_str(), "w"), 0);
        fs::copy_file(MOXEL_TEST_MOXEL_SO, home / "moxel.so");
        ASSERT_EQ(MOXEL_SetHome(home.str().c_str()), 0);
    }
    void TearDown() override {
        MOXEL_SetLogFile(nullptr, nullptr);
        MOXEL_SetLogStream(stderr);
        platform_calls_reset();
    }
    void write_cfg(const std::string &text) { write_file(home / "mxrun.cfg", text); }
    std::string log() const { return read_file(log_path); }

    TempDir home;
    fs::path log_path;
    EnvGuard cfg_dir{"MXRUN11_CFG", nullptr};
};

}  // namespace host_test

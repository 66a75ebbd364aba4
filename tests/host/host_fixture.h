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

#include "kernel/host/host.h"
#include "kernel/platform/platform.h"

namespace host_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "moxel_test_XXXXXX").string();
        char *made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }
    std::string str() const { return path_.string(); }
    fs::path operator/(const std::string &name) const { return path_ / name; }

private:
    fs::path path_;
};

inline void write_file(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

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

// Runs a shell command for a test and collects its output (standard error
// joined to standard output).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace test_command {

// The command's output. With `status` the exit status goes there; without
// it a status other than 0 fails the test.
inline std::string run_command(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int result = pclose(pipe);
    if (status != nullptr)
        *status = result;
    else
        EXPECT_EQ(result, 0) << command << "\n" << out;
    return out;
}

}  // namespace test_command

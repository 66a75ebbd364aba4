// Another user for tests that a second user on the machine reaches: uid and
// gid 65534 (nobody), entered through setpriv. CI runs as root, where that
// user is always there; elsewhere there is none to become.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/command.h"

namespace other_user {

constexpr uid_t ID = 65534;

// Whether this process may become that user (root, not set-user-ID).
inline bool available() { return ::geteuid() == 0 && ::getuid() == 0; }

// The words that run a program as that user, put before its own: none
// where the user is not available (the program then runs as this user).
inline std::vector<std::string> command_prefix() {
    if (!available()) return {};
    const std::string id = std::to_string(ID);
    return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

// The same as one text for a shell command line.
inline std::string shell_prefix() {
    std::string text;
    for (const std::string &word : command_prefix()) text += word + " ";
    return text;
}

// Makes the file at `path` as that user, holding "planted", with the mode
// given (set-ID and sticky bits too, as chmod takes them): what another
// user plants in a folder open to all.
inline void plant(const std::string &path, unsigned mode) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", mode);
    test_command::run_command(shell_prefix() + "/bin/sh -c 'printf planted > \"$0\" && chmod " + octal + " \"$0\"' " +
                              path);
}

}  // namespace other_user

// The text form of test programs (".mxa") and its translation through the
// program builder.
#pragma once

#include <stdexcept>
#include <string>

#include "tests/support/mxbuild/mxbuild.h"

namespace mxb {

// Bad input: the message carries no position; `line` is 1-based.
struct AsmError : std::runtime_error {
    AsmError(int line, const std::string &message) : std::runtime_error(message), line(line) {}
    int line;
};

// Assembles a whole program text; throws AsmError on the first error. With
// a source directory, relative source names (.source, srcfile) are stored
// under it.
Program assemble(const std::string &text, const std::string &source_dir = {});

}  // namespace mxb

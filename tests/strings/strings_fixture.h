// Runs the string, date and file built-ins as builder-made programs
// through the embedding interface (the matrix built-ins' fixture), with
// helpers for the values these built-ins take and give.
#pragma once

#include "kernel/strings/strings.h"
#include "tests/builtins/builtins_fixture.h"

namespace strings_test {
using namespace builtins_test;
}  // namespace strings_test

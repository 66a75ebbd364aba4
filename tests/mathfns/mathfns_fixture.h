// Shared by the tests of the element-wise mathematical built-ins: the
// builder-made `y = f(args)` runs of the built-in tests, with checks within a
// tolerance for values another tool computed, and a workspace setting for
// the runs with complex_numbers off.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/mathfns/mathfns.h"
#include "tests/builtins/builtins_fixture.h"

namespace mathfns_test {

using namespace builtins_test;
using namespace mxb::shorthand;

inline void complex_off(workspace_state *ws) { ws->complex_numbers = 0; }

// |got - want| within rel * |want| (or abs where given, for values near 0).
inline ::testing::AssertionResult close(double got, double want, double rel, double abs = 0.0) {
    const double tol = std::fmax(rel * std::fabs(want), abs);
    if (std::fabs(got - want) <= tol || (std::isinf(got) && got == want))
        return ::testing::AssertionSuccess();
    char text[160];
    std::snprintf(text, sizeof text, "got %.17g, want %.17g (tolerance %.3g)", got, want, tol);
    return ::testing::AssertionFailure() << text;
}

// y's values (real parts, then imaginary parts) within a tolerance.
inline void expect_close(const Result &r, const std::vector<double> &want, double rel, double abs = 0.0) {
    ASSERT_EQ(r.error, 0) << r.errors;
    ASSERT_EQ(r.values.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_TRUE(close(r.values[k], want[k], rel, abs)) << "value " << k;
}

// The number of error reports the run wrote.
inline int reports(const Result &r) {
    int n = 0;
    for (size_t at = r.errors.find("error M"); at != std::string::npos; at = r.errors.find("error M", at + 1))
        ++n;
    return n;
}

}  // namespace mathfns_test

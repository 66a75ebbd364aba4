// Shared by the tests of the gamma, chi-square, Student t, incomplete beta
// and F kernels: the rows of the reference tables that
// scripts/distribution_refs.py writes (distrib_refs.inc), and a relative
// check that names the row.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/mathfns/mathfns.h"
#include "tests/mathfns/mathfns_fixture.h"

namespace distrib_test {

using namespace mathfns_test;

struct Ref3 {
    double u, v, want;
};
struct Ref4 {
    double x, a, b, want;
};

#include "tests/mathfns/distrib_refs.inc"

// The largest relative error over a table, for the failure message.
struct Worst {
    double rel = 0;
    double at[3] = {0, 0, 0};
    void see(double got, double want, double u, double v, double w = 0) {
        const double rel_err = want == 0 ? std::fabs(got) : std::fabs(got - want) / std::fabs(want);
        if (!(rel_err <= rel)) {
            rel = std::isnan(rel_err) ? INFINITY : rel_err;
            at[0] = u;
            at[1] = v;
            at[2] = w;
        }
    }
};

}  // namespace distrib_test

// The Cholesky, least-squares and band built-ins with each allocation of a
// run made to fail in turn: every run ends normally or with error 30, and
// the variables the operands came from keep their values. (A three-way
// assignment reports its own shortage as 286.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

class FactorMemory : public Programs {};

TEST_F(FactorMemory, EveryAllocationFailureEndsIn30) {
    const Value spd = M(3, 3, {4, 2, 0, 2, 5, 1, 0, 1, 3}), b = M(3, 2, {1, 2, 3, 4, 5, 6});
    const Value x = M(3, 2, {1, 0, 0, 1, 1, 1}), y = M(3, 1, {1, 2, 3});
    const Value band = M(3, 2, {0, 4, 2, 5, 1, 3});
    const Value cplx = Z(2, 2, {4, 1, 1, 3}, {0, 1, -1, 0});
    const Value planes = A({2, 2, 2}, {4, 1, 1, 3, 2, 0, 0, 2});
    struct Case {
        const char *what;
        Spec spec;
    } cases[] = {
        {"chol", {OPC_intr_chol, {{spd}}}},
        {"chol complex", {OPC_intr_chol, {{cplx}}}},
        {"invpd own", {OPC_intr_invpd, {{spd}}}},
        {"invpd array", {OPC_intr_invpd, {{planes}}}},
        {"solpd", {OPC_intr_solpd, {{b}, {spd}}}},
        {"solpd temporaries", {OPC_intr_solpd, {{temp(b)}, {temp(spd)}}}},
        {"solpd arrays", {OPC_intr_solpd, {{A({2, 2, 1}, {1, 2, 3, 4})}, {planes}}}},
        {"cholsol", {OPC_intr_cholsol, {{b}, {spd}}}},
        {"cholup", {OPC_intr_cholup, {{spd}, {M(2, 3, {1, 2, 3, 4, 5, 6})}}}},
        {"cholup from nothing", {OPC_intr_cholup, {{S(0)}, {x}}}},
        {"choldn", {OPC_intr_choldn, {{M(2, 2, {2, 0, 0, 2})}, {M(1, 2, {0.5, 0.5})}}}},
        {"qr_new", {OPC_intr_qr_new, {{x}}}},
        {"olsqr", {OPC_intr_olsqr, {{b}, {x}}}},
        {"olsqr2", {OPC_intr_olsqr2, {{y}, {x}}, 3}},
        {"svdsol", {OPC_intr_svdsol, {{b}, {x}}}},
        {"band", {OPC_intr_band, {{spd}, {S(1)}}}},
        {"bandrv", {OPC_intr_bandrv, {{band}}}},
        {"bandchol", {OPC_intr_bandchol, {{band}}}},
        {"bandcholsol", {OPC_intr_bandcholsol, {{b}, {band}}}},
        {"bandsolpd", {OPC_intr_bandsolpd, {{b}, {band}}}},
        {"bandltsol", {OPC_intr_bandltsol, {{b}, {band}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_allocation_failures_end_in_30(c.spec);
    }
}

}  // namespace
}  // namespace linalg_test

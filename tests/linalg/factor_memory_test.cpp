// The Cholesky, least-squares and band built-ins with each allocation of a
// run made to fail in turn: every run ends normally or with error 30, and
// the variables the operands came from keep their values. (A three-way
// assignment reports its own shortage as 286.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/linalg/linalg_fixture.h"
#include "tests/support/fail_calls.h"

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
        const std::vector<uint8_t> image = program_of(c.spec).image();
        auto operands = [&] {
            std::vector<std::vector<uint64_t>> v;
            for (size_t k = 0; k < c.spec.operands.size(); ++k)
                v.push_back(bits_of(read(("v" + std::to_string(k)).c_str()).re));
            return v;
        };
        auto run = [&](int n) {
            host_test::captured_errors.clear();
            ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
            EXPECT_NE(h, nullptr);
            if (h == nullptr)
                return -1;
            const auto before = operands();
            int status;
            {
                fail_calls::Failing failing(n);
                status = MOXEL_Execute(h);
            }
            MOXEL_FreeProgram(h);
            EXPECT_EQ(operands(), before) << "an operand's variable changed";
            // A run without memory for its own state never starts.
            if (status == 0 || status == ERR_NO_MEMORY)
                return status;
            if (host_test::captured_errors.find("M0030") != std::string::npos)
                return ERR_NO_MEMORY;
            // The three-way assignment's own shortage.
            return host_test::captured_errors.find("M0286") != std::string::npos ? ERR_NO_MEMORY : -1;
        };
        ASSERT_EQ(run(0), 0) << host_test::captured_errors;
        const int count = fail_calls::calls();
        for (int n = 1; n <= count; ++n) {
            const int r = run(n);
            EXPECT_TRUE(r == 0 || r == ERR_NO_MEMORY) << "allocation " << n << " of " << count << ": "
                                           << host_test::captured_errors;
        }
    }
}

}  // namespace
}  // namespace linalg_test

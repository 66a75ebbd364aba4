// Failure sweeps: each product and built-in run once for every platform
// call the run makes, with just that call failing. The run either ends
// normally with the whole result or reports "Insufficient memory"; nothing
// leaks (the suite runs under LeakSanitizer) and the operands passed as
// variables keep their values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/linalg/linalg_fixture.h"
#include "tests/support/fail_calls.h"

namespace linalg_test {
namespace {

class Sweep : public Programs {
protected:
    // The global's words as its record holds them (a scalar's value).
    std::vector<uint64_t> words_of(const char *name) {
        const matdesc *g = global(name);
        if (g == nullptr)
            return {};
        if (md_type(g->flags) == TYPE_SCALAR)
            return {double_to_bits(g->scalar)};
        return bits_of(std::vector<double>(g->data, g->data + g->words));
    }

    // r = op(v0, v1, ...) swept over the calls of MOXEL_Execute; the first
    // run, which fails nothing, gives the result every other run must
    // match when it ends normally.
    void sweep(const char *name, int opcode, const std::vector<Operand> &operands) {
        SCOPED_TRACE(name);
        mxb::Program p;
        p.main().file(1, 1);
        const int64_t r = p.scalar("r", 0);
        std::vector<int64_t> items;
        for (size_t k = 0; k < operands.size(); ++k)
            items.push_back(p.global("v" + std::to_string(k), operands[k].value));
        mxb::Code &c = p.main();
        c.target_global(r);
        for (size_t k = 0; k < operands.size(); ++k) {
            c.push_global(items[k], push_kind(operands[k].value));
            if (operands[k].temporary) {
                c.push_int(0);
                c.op(OPC_op_add);
            }
        }
        c.op(opcode);
        c.op("=");
        c.end_of_code();
        const std::vector<uint8_t> image = p.image();
        std::vector<uint64_t> want;
        fail_calls::sweep([&](int n) {
            ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
            ASSERT_NE(h, nullptr);
            host_test::captured_errors.clear();
            int status;
            {
                fail_calls::Failing failing(n);
                status = MOXEL_Execute(h);
            }
            if (n == 0) {
                ASSERT_EQ(status, 0) << host_test::captured_errors;
                want = words_of("r");
            } else if (status == 0) {
                EXPECT_EQ(words_of("r"), want);
            } else {
                const std::string &e = host_test::captured_errors;
                EXPECT_TRUE(e.empty() || e.find("M0030") != std::string::npos) << e;
            }
            for (size_t k = 0; k < operands.size(); ++k) {
                const std::string v = "v" + std::to_string(k);
                const matdesc *g = global(v.c_str());
                ASSERT_NE(g, nullptr);
                const Value &in = operands[k].value;
                if (md_type(g->flags) != TYPE_SCALAR) {
                    EXPECT_EQ(std::memcmp(g->data, in.payload.data(), in.payload.size()), 0) << v << " changed";
                }
            }
            MOXEL_FreeProgram(h);
        });
    }
};

TEST_F(Sweep, Products) {
    const Value a = M(13, 12, data(156, 61)), b = M(12, 13, data(156, 62)), s = M(13, 13, data(169, 63));
    const Value za = Z(3, 4, data(12, 64), data(12, 65)), zb = Z(4, 2, data(8, 66), data(8, 67));
    sweep("own kernel", OPC_op_mul, {{M(3, 4, data(12, 68))}, {temp(M(4, 5, data(20, 69)))}});
    sweep("DGEMM with a temporary", OPC_op_mul, {temp(a), {b}});
    sweep("DGEMM, square", OPC_op_mul, {{s}, {temp(s)}});
    sweep("complex", OPC_op_mul, {temp(za), {zb}});
    sweep("complex, borrowed", OPC_op_mul, {{za}, {temp(zb)}});
    sweep("kron", OPC_op_kron, {{S(2)}, {temp(za)}});
    sweep("kron of strings", OPC_op_kron, {{Str("ab")}, {Str("c")}});
    sweep("hdirprod", OPC_op_hdirprod, {temp(M(3, 2, data(6, 70))), {za}});
}

TEST_F(Sweep, Builtins) {
    const Value x = M(4, 3, {1, 2, 3, MISSING, 5, 6, 7, 8, 9, 1, 0, 2});
    sweep("mulmethod", OPC_intr_mulmethod, {{S(3)}, {M(1, 40, data(40, 71))}, {M(1, 1, {4})}});
    sweep("mulmethod, column buffer", OPC_intr_mulmethod, {{M(2, 600, data(1200, 72))}, {M(600, 9, data(5400, 73))}, {S(2)}});
    for (double mode : {0.0, 1.0, 2.0}) {
        sweep("moment", OPC_intr_moment, {{x}, {S(mode)}});
        sweep("moment of a temporary", OPC_intr_moment, {temp(x), {M(1, 1, {mode})}});
        sweep("moment, DGEMM", OPC_intr_moment, {{M(13, 12, data(156, 74))}, {S(mode)}});
        sweep("moment of an array", OPC_intr_moment, {{A({2, 2, 3}, {1, 2, 3, MISSING, 5, 6, 7, 8, 9, 1, 0, 2})}, {S(mode)}});
    }
    sweep("moment of a complex matrix", OPC_intr_moment, {{Z(2, 2, {1, 2, 3, 4}, {0, 0, 0, 0})}, {S(0)}});
    sweep("invswp", OPC_intr_invswp, {{M(3, 3, {4, 1, 2, 1, 5, 3, 2, 3, 6})}});
    sweep("invswp of a scalar", OPC_intr_invswp, {{S(4)}});
    sweep("detl", OPC_intr_detl, {});
}

}  // namespace
}  // namespace linalg_test

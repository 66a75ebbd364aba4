// Runs "left <op> right" as a builder-made program in a fresh workspace and
// keeps the run, so a test can read the value left on the operand stack.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/include/moxel.h"
#include "kernel/operators/operators.h"
#include "tests/executer/exec_fixture.h"
#include "tests/support/mxbuild/shorthand.h"

namespace relops_test {

using mxb::Value;

// An operand: a global pushed as a variable's value (borrowed), or, when
// `temporary` is set, that value plus 0 (a fresh block owned by the stack).
struct Operand {
    Value value;
    bool temporary = false;
};
inline Operand temp(Value v) { return {std::move(v), true}; }

inline int push_kind(const Value &v) {
    switch (v.type()) {
    case TYPE_STRING: return 13;
    case TYPE_STRING_ARRAY: return 15;
    case TYPE_ARRAY: return 17;
    case TYPE_SPARSE: return 38;
    default: return 6;
    }
}

struct ProgramRun {
    std::unique_ptr<exec_test::Loaded> loaded;
    int32_t status = -1;
    std::string errors;
    std::string listing;
    // The run's error number (0 when it ended normally).
    int32_t error() const { return status == 0 ? 0 : -loaded->top; }
    const matdesc &result() const { return loaded->stack[1]; }
    workspace_state *ws() const { return loaded->ws(); }
};

// Pushes the operands in order, then runs each opcode in turn.
inline ProgramRun run_ops(const std::vector<Operand> &operands, const std::vector<int> &opcodes,
                   double missing_eq = 1.0, double missing_ne = 0.0) {
    mxb::Program p;
    p.main().file(1, 1);
    p.main().line(1);
    for (size_t k = 0; k < operands.size(); ++k) {
        const int64_t item = p.global("v" + std::to_string(k), operands[k].value);
        p.main().push_global(item, push_kind(operands[k].value));
        if (operands[k].temporary) {
            p.main().push_int(0);
            p.main().op(OPC_op_add);
        }
    }
    for (int opc : opcodes)
        p.main().op(opc);
    p.main().end_of_code();
    ProgramRun r;
    r.listing = mxb::disassemble(p.main().bytes());
    r.loaded = std::make_unique<exec_test::Loaded>(p);
    r.ws()->missing_eq_result = missing_eq;
    r.ws()->missing_ne_result = missing_ne;
    MOXEL_SetErrorHook(exec_test::capture_error);
    exec_test::captured_error().clear();
    r.status = r.loaded->run();
    r.errors = exec_test::captured_error();
    MOXEL_SetErrorHook(nullptr);
    return r;
}

inline ProgramRun binop(int opcode, Operand l, Operand r, double missing_eq = 1.0, double missing_ne = 0.0) {
    return run_ops({std::move(l), std::move(r)}, {opcode}, missing_eq, missing_ne);
}

using namespace mxb::shorthand;

const double MISSING = bits_to_double(MISSING_BITS);
const double NaN = bits_to_double(POS_QNAN_BITS);
const double INF = 1.0 / 0.0;

// The elements of a scalar or matrix result (real parts, then imaginary).
inline std::vector<double> values(const matdesc &m) {
    if (md_type(m.flags) == TYPE_SCALAR)
        return {m.scalar};
    const uint64_t skip = md_type(m.flags) == TYPE_ARRAY ? uint64_t(m.rows) : 0;
    return std::vector<double>(m.data + skip, m.data + m.words);
}

// The strings of a string-array result, and its pool's bytes behind the last
// string.
inline std::vector<std::string> strings(const matdesc &m) {
    std::vector<std::string> out;
    const auto *e = reinterpret_cast<const sa_entry *>(m.data);
    const uint64_t n = uint64_t(m.rows * m.cols);
    const char *pool = reinterpret_cast<const char *>(m.data + 2 * n);
    for (uint64_t k = 0; k < n; ++k)
        out.emplace_back(pool + e[k].offset, e[k].length - 1);
    return out;
}

}  // namespace relops_test

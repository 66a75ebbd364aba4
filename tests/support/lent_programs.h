// Pieces of the programs that test values lent to a frame, in one thread
// (tests/executer) and across language threads (tests/system): the
// procedures, the store into a global, the block that would take a freed
// one over and the printed line.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "kernel/executer/opcodes.h"
#include "kernel/include/matdesc.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace lent_programs {

// Procedure `item` of p, with its parameters, locals, returns and code.
inline void define(mxb::Program &p, int64_t item, int kind, std::vector<mxb::Var> params,
                   std::vector<mxb::Var> locals, int nreturns, const std::function<void(mxb::Code &)> &code) {
    mxb::Procedure f;
    f.params = std::move(params);
    f.locals = std::move(locals);
    code(f.code);
    p.define(item, mxb::Value::procedure_value(kind, int(f.params.size()), nreturns, f));
}

// The global `name` = what `value` pushes, the target pushed as `kind`.
inline void store_global(mxb::Program &p, mxb::Code &c, const char *name,
                         const std::function<void(mxb::Code &)> &value, int kind = TYPE_MATRIX) {
    c.target_global(p.item_of(name), kind);
    value(c);
    c.op(OPC_op_assign);
}

// A block of n rows the size of what a store let go: t = ones(n, 1) .* 7
// into local t.
inline void noise(mxb::Code &c, int64_t t, int32_t n) {
    c.target_local(t);
    c.push_int(n);
    c.push_int(1);
    c.op(OPC_intr_ones);
    c.push_int(7);
    c.op(OPC_op_elem_mul);
    c.op(OPC_op_assign);
}

// Prints the value pushed, then a newline.
inline void print_line(mxb::Code &c) {
    c.print();
    c.push_string("\n");
    c.print();
}

}  // namespace lent_programs

// Programs that several tests and benchmarks run.
#pragma once

#include <cstdint>

#include "kernel/include/matdesc.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace sample_programs {

// fib(n): 0 for n = 0, 1 for n = 1, else fib(n-1) + fib(n-2). The tests
// for 0 and 1 use the truth of n and n - 1, so no comparison is needed.
inline int64_t add_fib(mxb::Program &p) {
    const int64_t fib = p.declare("fib");
    mxb::Procedure f;
    f.params = {mxb::Var{"n"}};
    mxb::Code &c = f.code;
    mxb::Label zero = c.label(), one = c.label();
    c.push_local(1);
    c.if_(zero);
    c.push_local(1);
    c.push_int(1);
    c.op("-");
    c.if_(one);
    c.frame_proc(fib);
    c.push_local(1);
    c.push_int(1);
    c.op("-");
    c.call_proc();
    c.frame_proc(fib);
    c.push_local(1);
    c.push_int(2);
    c.op("-");
    c.call_proc();
    c.op("+");
    c.retp();
    c.bind(one);
    c.push_int(1);
    c.retp();
    c.bind(zero);
    c.push_int(0);
    c.retp();
    p.define(fib, mxb::Value::procedure_value(TYPE_PROC, 1, 1, f));
    return fib;
}

}  // namespace sample_programs

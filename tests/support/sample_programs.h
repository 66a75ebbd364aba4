// Programs that several tests and benchmarks run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// proc name; global = global + 1; endp — no parameters, no results.
inline int64_t add_bump(mxb::Program &p, const std::string &name, int64_t global) {
    const int64_t proc = p.declare(name);
    mxb::Procedure f;
    f.code.target_global(global);
    f.code.push_global(global);
    f.code.push_int(1);
    f.code.op("+");
    f.code.op("=");
    f.code.retp();
    p.define(proc, mxb::Value::procedure_value(TYPE_PROC, 0, 0, f));
    return proc;
}

// for i (1, turns, 1); <body> endfor; with the counter in slot 0 and the
// body from line `line` on.
inline void counted_loop(mxb::Code &c, double turns, int32_t line, const std::function<void(mxb::Code &)> &body) {
    c.push_int(1);
    c.push_real(turns);
    c.push_int(1);
    const mxb::Label exit = c.label();
    const mxb::ForLoop loop = c.for_init(0, exit);
    c.line(line);
    body(c);
    c.endfor(loop);
    c.bind(exit);
}

// A builder program with the globals as they were given to the builder.
struct built_program {
    mxb::Program program;
    std::vector<std::pair<std::string, mxb::Value>> globals;  // as given to the builder
};

// A program whose globals hold one value of every kind the file format
// stores: scalar, real and complex matrices, empty matrix, string, string
// array, n-dimensional array, a structure array with a nested structure, a
// defined and a declared procedure and an uninitialised global.
inline built_program globals_of_every_kind() {
    built_program b;
    mxb::Program &p = b.program;
    const int32_t inner = p.struct_def("inner", {{"n", TYPE_SCALAR, 0}, {"t", TYPE_STRING, 0}});
    const int32_t outer = p.struct_def("outer", {{"x", TYPE_MATRIX, 0}, {"in", TYPE_STRUCT, inner}});
    std::vector<double> nd;
    for (int i = 0; i < 24; ++i)
        nd.push_back(i * 0.5);
    mxb::Procedure proc;
    proc.params = {{"p"}};
    proc.locals = {{"l"}};
    proc.code.retp();
    auto instance = [&](int i) {
        return std::vector<mxb::Value>{
            mxb::Value::matrix(1, 1, {10.0 + i}),
            mxb::Value::structure(inner, 1, 1, {{mxb::Value::scalar_value(i + 0.5), mxb::Value::string(i ? "t1" : "t0")}})};
    };
    b.globals = {
        {"st", mxb::Value::structure(outer, 2, 1, {instance(0), instance(1)})},
        {"a_scalar", mxb::Value::scalar_value(2.5)},
        {"rmat", mxb::Value::matrix(2, 3, {1, 2, 3, 4, 5, 6})},
        {"cmat", mxb::Value::complex_matrix(2, 2, {1, 2, 3, 4}, {-1, -2, -3, -4})},
        {"empty", mxb::Value::empty_matrix()},
        {"s", mxb::Value::string("hello")},
        {"sa", mxb::Value::string_array(1, 2, {"ab", "xyz"})},
        {"nd", mxb::Value::array({2, 3, 4}, nd)},
        {"defined", mxb::Value::procedure_value(TYPE_FN, 1, 1, proc)},
        {"declared", mxb::Value::declared_procedure(TYPE_PROC, 2, 1)},
        {"unset", mxb::Value::uninitialised()},
    };
    for (const auto &[name, value] : b.globals)
        p.global(name, value);
    p.used_source("main.mx");
    p.used_source("lib/util.mx");
    p.source_name("main.mx");
    p.main().file(1, 1);
    p.main().line(2);
    p.main().end_of_code();
    return b;
}

}  // namespace sample_programs

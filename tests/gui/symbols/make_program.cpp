// Writes the symbol editor tests' program: one global of each kind the
// symbol editor shows, the sparse ones made when the program runs.
// A second program waits for a key, then adds 1 to its x: a command that
// is still running while a test looks at the symbol editor.
// A third one calls a procedure whose local x holds a 2 x 1 matrix and
// shadows the global x, for a debug session.
// Usage: make_program OUTPUT.mxc WAITING.mxc DEBUGGED.mxc
#include <cmath>
#include <cstdio>
#include <limits>

#include "kernel/executer/opcodes.h"
#include "kernel/include/matdesc.h"
#include "tests/support/mxbuild/mxbuild.h"

using mxb::Code;
using mxb::Program;
using mxb::Value;

namespace {

void column(Code &c, const std::vector<double> &re, const std::vector<double> &im = {}) {
    std::vector<uint64_t> words;
    for (double d : re) words.push_back(double_to_bits(d));
    for (double d : im) words.push_back(double_to_bits(d));
    c.constant(OPC_stmt_let, int64_t(re.size()), 1, !im.empty(), false, TYPE_MATRIX, words);
}

// name = spCreate(rows, cols, values, row numbers, column numbers)
void sparse(Program &p, int &line, int64_t item, double rows, double cols, const std::vector<double> &re,
            const std::vector<double> &im, const std::vector<double> &r, const std::vector<double> &k) {
    Code &c = p.main();
    c.file(1, ++line);
    c.target_global(item, TYPE_SPARSE);
    c.push_real(rows);
    c.push_real(cols);
    column(c, re, im);
    column(c, r);
    column(c, k);
    c.op(OPC_intr_spcreate);
    c.op(OPC_op_assign);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_program OUTPUT.mxc WAITING.mxc DEBUGGED.mxc\n");
        return 2;
    }
    Program p;
    p.used_source("symbols.src");
    // a = 3x4 with a(1,1) = 1/3 and a(3,4) = 12345.678
    p.global("a", Value::matrix(3, 4, {1.0 / 3, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12345.678}));
    p.global("c", Value::complex_matrix(2, 2, {1, 2, 3, 4}, {-1, -2, -3, -4}));
    p.scalar("k", 2.5);
    p.global("s", Value::string("hello"));
    p.global("sa", Value::string_array(2, 3, {"one", "two", "three", "four", "five", "six"}));
    std::vector<double> elements(24);
    for (int i = 0; i < 24; ++i) elements[size_t(i)] = i + 1;
    p.global("arr", Value::array({2, 3, 4}, elements));
    const double inf = std::numeric_limits<double>::infinity();
    p.global("m", Value::matrix(1, 4, {bits_to_double(MISSING_BITS), inf, -inf, 0}));
    p.global("e", Value::empty_matrix());
    p.global("_t", Value::matrix(2, 2, {1, 2, 3, 4}));
    const int32_t plain = p.struct_def("plain", {{"a", TYPE_MATRIX}, {"t", TYPE_STRING}, {"k", TYPE_SCALAR}});
    p.global("st", Value::structure(plain, 1, 1,
                                    {{Value::matrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}), Value::string("abcd"),
                                      Value::scalar_value(1)}}));
    const int32_t inner = p.struct_def("inner", {{"x", TYPE_MATRIX}});
    const int32_t outer = p.struct_def("outer", {{"a", TYPE_MATRIX}, {"b", TYPE_STRUCT, inner}});
    std::vector<std::vector<Value>> instances;
    for (int e = 1; e <= 4; ++e) {
        std::vector<std::vector<Value>> nested;
        for (int f = 1; f <= 4; ++f) nested.push_back({Value::matrix(1, 1, {double(e * 10 + f)})});
        Value b = Value::structure(inner, 2, 2, nested);
        instances.push_back({Value::matrix(1, 2, {double(e), double(-e)}), b});
    }
    p.global("sarr", Value::structure(outer, 2, 2, instances));
    mxb::Procedure proc;
    proc.code.retp();
    p.global("pr", Value::procedure_value(TYPE_PROC, 0, 0, proc));
    const int64_t sp = p.global("sp", Value::sparse());
    const int64_t spz = p.global("spz", Value::sparse());
    p.global("spe", Value::sparse());
    int line = 0;
    // sp: 30 entries on the diagonal, sp(i, i) = i.
    std::vector<double> values, rows, cols;
    for (int i = 1; i <= 30; ++i) {
        values.push_back(i);
        rows.push_back(i);
        cols.push_back(i);
    }
    sparse(p, line, sp, 100, 100, values, {}, rows, cols);
    sparse(p, line, spz, 3, 3, {1, 2, 3, 4, 5}, {-1, -2, -3, -4, -5}, {1, 1, 2, 3, 3}, {1, 3, 2, 1, 3});
    p.main().end_of_code();
    p.write(argv[1]);

    Program waiting;
    waiting.used_source("waiting.src");
    const int64_t x = waiting.scalar("x", 41);
    const int64_t key = waiting.scalar("key", 0);
    Code &c = waiting.main();
    c.file(1, 1);
    c.target_global(key);
    c.op(OPC_intr_keyw);
    c.op(OPC_op_assign);
    c.file(1, 2);
    c.target_global(x);
    c.push_global(x);
    c.push_int(1);
    c.op("+");
    c.op(OPC_op_assign);
    c.end_of_code();
    waiting.write(argv[2]);

    // 1 main: x = 5; 2 main: p();   10 p: x = {1, 2};  11 p: x = x;  12 p: retp
    Program debugged;
    debugged.used_source("d.src");
    debugged.used_source("p.src");
    const int64_t gx = debugged.scalar("x", 5);
    const int64_t proc_item = debugged.declare("p");
    mxb::Procedure f;
    f.locals = {mxb::Var{"x"}};
    f.code.file(2, 10);
    f.code.target_local(1);
    column(f.code, {1, 2});
    f.code.op(OPC_op_assign);
    f.code.line(11);
    f.code.target_local(1);
    f.code.push_local(1);
    f.code.op(OPC_op_assign);
    f.code.line(12);
    f.code.retp();
    debugged.define(proc_item, Value::procedure_value(TYPE_PROC, 0, 0, f));
    Code &d = debugged.main();
    d.file(1, 1);
    d.target_global(gx);
    d.push_int(5);
    d.op(OPC_op_assign);
    d.file(1, 2);
    d.frame_proc(proc_item);
    d.call_proc();
    d.end_of_code();
    debugged.write(argv[3]);
    return 0;
}

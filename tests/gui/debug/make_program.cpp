// Writes the debugger tests' programs, whose line records name the fixture
// sources a.mxs and b.mxs by their full names:
//   prog.mxc       a.mxs runs a loop of six passes; each pass calls f of
//                  b.mxs (see the fixtures for the line plan)
//   prog_err.mxc   the same, then line 7 of a.mxs calls a procedure that
//                  was declared but never defined: a run-time error
//   wait.mxc       line 1 of a.mxs waits for a key, lines 2 and 5 assign
//   noline.mxc     code without a line record
//   missing.mxc    line 1 of a source file that is not there
//   prog_rel.mxc   prog.mxc naming the sources as a.mxs and b.mxs, as
//                  programs compiled beside their sources name them
//   prog_spelt.mxc the same naming them sub/../a.mxs and ./b.mxs
// Usage: make_program A.mxs B.mxs OUTPUT_DIR
#include <cstdio>
#include <string>

#include "kernel/executer/opcodes.h"
#include "kernel/include/matdesc.h"
#include "tests/support/mxbuild/mxbuild.h"

using mxb::Code;
using mxb::Label;
using mxb::Procedure;
using mxb::Program;
using mxb::Value;
using mxb::Var;

namespace {

void assign(Code &c, int64_t target, int64_t from, int n) {
    c.target_global(target);
    c.push_global(from);
    c.push_int(n);
    c.op("+");
    c.op("=");
}

// The loop of a.mxs with f of b.mxs; the error variant's line 7 calls g.
Program loopProgram(const char *a, const char *b, bool withError) {
    Program p;
    p.used_source(a);
    p.used_source(b);
    const int64_t x = p.scalar("x", 0);
    const int64_t i = p.scalar("i", 0);
    const int64_t f = p.declare("f");
    const int64_t g = withError ? p.declare("g") : 0;
    // b.mxs: 1 proc (1) = f(k);  2 local r;  3 r = k * { 2 };  4 retp(r);
    // 5 endp;  r holds a matrix, whose block its frame owns.
    Procedure proc;
    proc.params = {Var{"k"}};
    proc.locals = {Var{"r"}};
    proc.code.file(2, 3);
    proc.code.target_local(2);
    proc.code.push_local(1);
    proc.code.constant(OPC_stmt_let, 1, 1, false, false, TYPE_MATRIX, {double_to_bits(2.0)});
    proc.code.op("*");
    proc.code.op("=");
    proc.code.line(4);
    proc.code.push_local(2);
    proc.code.retp();
    p.define(f, Value::procedure_value(TYPE_PROC, 1, 1, proc));

    // a.mxs: 1 x = 0;  2 i = 0;  3 do while i < 6;  4 i = i + 1;
    //        5 x = x + f(i);  6 endo;  7 print x;
    Code &c = p.main();
    c.file(1, 1);
    c.target_global(x);
    c.push_int(0);
    c.op("=");
    c.line(2);
    c.target_global(i);
    c.push_int(0);
    c.op("=");
    const Label top = c.label(), done = c.label();
    c.bind(top);
    c.line(3);
    c.push_global(i);
    c.push_int(6);
    c.op("<");
    c.if_(done);
    c.line(4);
    assign(c, i, i, 1);
    c.line(5);
    c.target_global(x);
    c.push_global(x);
    c.frame_proc(f);
    c.push_global(i);
    c.call_proc();
    c.op("+");
    c.op("=");
    // Back from b.mxs: the record names the file again.
    c.file(1, 6);
    c.goto_(top);
    c.bind(done);
    c.file(1, 7);
    if (withError) {
        c.frame_proc(g);
        c.call_proc();
    } else {
        c.push_global(x);
        c.print();
    }
    c.end_of_code();
    return p;
}

Program waitProgram(const char *a, const char *b) {
    Program p;
    p.used_source(a);
    p.used_source(b);
    const int64_t x = p.scalar("x", 0);
    const int64_t key = p.scalar("key", 0);
    Code &c = p.main();
    c.file(1, 1);
    c.target_global(key);
    c.op(OPC_intr_keyw);
    c.op(OPC_op_assign);
    c.line(2);
    c.target_global(x);
    c.push_int(1);
    c.op("=");
    c.line(5);
    assign(c, x, x, 1);
    c.end_of_code();
    return p;
}

}  // namespace

// x = 1 on line 1 of the file, or without any line record.
Program oneLine(const char *file, bool withRecord) {
    Program p;
    p.used_source(file);
    const int64_t x = p.scalar("x", 0);
    Code &c = p.main();
    if (withRecord) c.file(1, 1);
    c.target_global(x);
    c.push_int(1);
    c.op("=");
    c.end_of_code();
    return p;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_program A.mxs B.mxs OUTPUT_DIR\n");
        return 2;
    }
    const std::string out = std::string(argv[3]) + "/";
    loopProgram(argv[1], argv[2], false).write(out + "prog.mxc");
    loopProgram(argv[1], argv[2], true).write(out + "prog_err.mxc");
    waitProgram(argv[1], argv[2]).write(out + "wait.mxc");
    oneLine(argv[1], false).write(out + "noline.mxc");
    oneLine((out + "missing.mxs").c_str(), true).write(out + "missing.mxc");
    loopProgram("a.mxs", "b.mxs", false).write(out + "prog_rel.mxc");
    loopProgram("sub/../a.mxs", "./b.mxs", false).write(out + "prog_spelt.mxc");
    return 0;
}

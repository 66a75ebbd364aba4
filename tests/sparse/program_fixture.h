// Builder-made programs run through the embedding interface in a workspace
// of their own, with the output and error hooks captured and the globals
// read back through the interface's getters.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kernel/executer/opcodes.h"
#include "kernel/include/matdesc.h"
#include "tests/api/api_fixture.h"
#include "tests/support/fail_calls.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace sparse_test {

using mxb::Value;

class SparseRuns : public host_test::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        const int init = MOXEL_Initialize();
        ASSERT_TRUE(init == 0 || init == 482);
    }
    void TearDown() override {
        MOXEL_FreeProgram(program_);
        ApiFixture::TearDown();
    }

    // Loads and runs a program; the run's result (0, or 493 after an error).
    // The program stays loaded until the next run.
    int run(const mxb::Program &p) {
        MOXEL_FreeProgram(program_);
        host_test::captured_output.clear();
        host_test::captured_errors.clear();
        const std::vector<uint8_t> image = p.image();
        program_ = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        EXPECT_NE(program_, nullptr);
        if (program_ == nullptr) return -1;
        return MOXEL_Execute(program_);
    }
    // The error number of the report the last run wrote ("error M0104"), or
    // 0 when it wrote none.
    int reported() const {
        const std::string &e = host_test::captured_errors;
        const size_t at = e.find("error M");
        return at == std::string::npos ? 0 : std::stoi(e.substr(at + 7, 4));
    }
    // A global's elements (real parts, then imaginary parts), through the
    // interface's matrix getter.
    std::vector<double> elements(const char *name, uint64_t *rows = nullptr, uint64_t *cols = nullptr,
                                 bool *complex = nullptr) {
        Matrix_t *m = MOXEL_GetMatrix(ws, name);
        EXPECT_NE(m, nullptr) << name;
        if (m == nullptr) return {};
        const size_t n = size_t(m->rows * m->cols * (m->is_complex ? 2 : 1));
        std::vector<double> out(m->data, m->data + n);
        if (rows) *rows = m->rows;
        if (cols) *cols = m->cols;
        if (complex) *complex = m->is_complex != 0;
        MOXEL_FreeMatrix(m);
        return out;
    }
    // Runs a program whose result is the error number of its report (0 when
    // it wrote none), checking the run's result agrees with that.
    int run_reported(const mxb::Program &p) {
        const int result = run(p);
        const int error = reported();
        EXPECT_EQ(result == 0, error == 0) << host_test::captured_errors;
        return error;
    }
    // The program run once for each platform call it makes, just that call
    // failing; `check` gets each run's result, the report left captured.
    void run_failing_each_call(const mxb::Program &p, const std::function<void(int result)> &check) {
        const std::vector<uint8_t> image = p.image();
        fail_calls::sweep([&](int n) {
            ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
            ASSERT_NE(h, nullptr);
            host_test::captured_errors.clear();
            int result;
            {
                fail_calls::Failing failing(n);
                result = MOXEL_Execute(h);
            }
            MOXEL_FreeProgram(h);
            check(result);
        });
    }
    double number(const char *name) {
        double d = 0;
        EXPECT_EQ(MOXEL_GetDouble(ws, &d, name), 0) << name;
        return d;
    }

    host_test::EnvGuard tmpdir{"TMPDIR", home.str().c_str()};
    ProgramHandle_t *program_ = nullptr;
};

// Operands as code that pushes them.
using Push = std::function<void(mxb::Code &)>;

inline Push num(double v) {
    return [v](mxb::Code &c) { c.push_real(v); };
}
// A global's value: borrowed, as every global pushed is.
inline Push var(int64_t item, int kind = 6) {
    return [item, kind](mxb::Code &c) { c.push_global(item, kind); };
}
// An inline matrix constant: a temporary the built-in consumes.
inline Push mat(int64_t rows, int64_t cols, const std::vector<double> &re, const std::vector<double> &im = {}) {
    return [=](mxb::Code &c) {
        std::vector<uint64_t> words;
        for (double d : re) words.push_back(double_to_bits(d));
        for (double d : im) words.push_back(double_to_bits(d));
        c.constant(OPC_stmt_let, rows, cols, !im.empty(), false, TYPE_MATRIX, words);
    };
}
// A column vector constant.
inline Push col(const std::vector<double> &v, const std::vector<double> &im = {}) {
    return mat(int64_t(v.size()), 1, v, im);
}
// The empty sparse value of the `sparse` statement.
inline Push empty_sparse() {
    return [](mxb::Code &c) { c.constant(OPC_stmt_sparse, 1, 1, false, true, TYPE_MATRIX, {EMPTY_MARKER_BITS}); };
}
// A built-in applied to operands, leaving its results on the stack.
inline Push call(int opcode, std::vector<Push> args) {
    return [opcode, args](mxb::Code &c) {
        for (const Push &a : args) a(c);
        c.op(opcode);
    };
}

// A sparse value converted from a dense constant.
inline Push sparse_of(int64_t rows, int64_t cols, const std::vector<double> &re, const std::vector<double> &im = {}) {
    return call(OPC_intr_densetosp, {mat(rows, cols, re, im), num(0)});
}
// A binary operator applied to two operands.
inline Push bin(int opcode, Push a, Push b) {
    return [=](mxb::Code &c) {
        a(c);
        b(c);
        c.op(opcode);
    };
}
// A string constant.
inline Push str(const std::string &t) {
    return [t](mxb::Code &c) { c.push_string(t); };
}

// One program: statements on lines 1, 2, ... of "p.src".
struct Script {
    mxb::Program p;
    int line = 0;
    Script() { p.used_source("p.src"); }
    int64_t sparse(const std::string &name) { return p.global(name, Value::sparse()); }
    int64_t dense(const std::string &name, const Value &v = Value::uninitialised()) { return p.global(name, v); }
    mxb::Code &next() {
        p.main().file(1, ++line);
        return p.main();
    }
    // target = expression, the target a global of the given kind.
    void set(int64_t target, int kind, const Push &expression) {
        mxb::Code &c = next();
        c.target_global(target, kind);
        expression(c);
        c.op(OPC_op_assign);
    }
    // r = expression, r a dense global; with `sparse_result` the expression
    // goes into the sparse global y (which refuses a dense value with 181)
    // and r is its spToDense.
    void set_result(int64_t y, int64_t r, const Push &expression, bool sparse_result) {
        if (sparse_result) {
            set(y, 38, expression);
            set(r, 6, call(OPC_intr_sptodense, {var(y, 38)}));
        } else {
            set(r, 6, expression);
        }
    }
    // {a, b, c} = expression, three dense globals.
    void set3(int64_t a, int64_t b, int64_t d, const Push &expression) {
        mxb::Code &c = next();
        c.target_global(a);
        c.target_global(b);
        c.target_global(d);
        expression(c);
        c.op(OPC_op_multi_assign);
        c.word(3);
    }
    void print(const Push &value) {
        mxb::Code &c = next();
        value(c);
        c.print();
        c.push_string("\n");
        c.print();
    }
    const mxb::Program &done() {
        p.main().end_of_code();
        return p;
    }
};

}  // namespace sparse_test

// Builder-made programs of the form "r = f(operands)" run through the
// embedding interface, with their results read back by the interface's
// getters, and the independent references the linear-algebra tests compare
// with: plain transcriptions of the sums, in the order they are defined.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "kernel/executer/opcodes.h"
#include "kernel/include/matdesc.h"
#include "tests/api/api_fixture.h"
#include "tests/support/fail_calls.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace linalg_test {

using mxb::Value;

inline Value S(double v) { return Value::scalar_value(v); }
inline Value M(int64_t rows, int64_t cols, const std::vector<double> &v) { return Value::matrix(rows, cols, v); }
inline Value Z(int64_t rows, int64_t cols, const std::vector<double> &re, const std::vector<double> &im) {
    return Value::complex_matrix(rows, cols, re, im);
}
inline Value Str(const std::string &s) { return Value::string(s); }
inline Value A(const std::vector<int64_t> &dims, const std::vector<double> &v) { return Value::array(dims, v); }

const double MISSING = bits_to_double(MISSING_BITS);
const double INF = 1.0 / 0.0;

// Non-symmetric, sign-mixed data of every magnitude from 1e-3 to 1e3,
// different for each seed: a fixed linear congruential sequence.
inline std::vector<double> data(int64_t n, uint32_t seed) {
    std::vector<double> v(static_cast<size_t>(n));
    uint64_t s = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (double &x : v) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double u = double(s >> 11) * 0x1p-53;           // [0, 1)
        const double e = double((s >> 3) % 7) - 3.0;          // exponent -3 .. 3
        x = (u - 0.5) * 2.0 * std::pow(10.0, e);
    }
    return v;
}

// The largest magnitude in a; the largest difference of a and b (infinite
// when their sizes differ).
inline double max_abs(const std::vector<double> &a) {
    double m = 0.0;
    for (double v : a)
        m = std::max(m, std::fabs(v));
    return m;
}

inline double max_diff(const std::vector<double> &a, const std::vector<double> &b) {
    double m = a.size() == b.size() ? 0.0 : INF;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// The transpose of a rows x cols row-major matrix, and the identity of order n.
inline std::vector<double> transpose(const std::vector<double> &a, int64_t rows, int64_t cols) {
    std::vector<double> t(a.size());
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j)
            t[size_t(j * rows + i)] = a[size_t(i * cols + j)];
    return t;
}

inline std::vector<double> identity(int64_t n) {
    std::vector<double> e(size_t(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i)
        e[size_t(i * n + i)] = 1.0;
    return e;
}

// C = A B with each element the sum of its products in increasing index
// order from 0.0.
inline std::vector<double> sequential_product(const std::vector<double> &a, const std::vector<double> &b, int64_t m,
                                              int64_t n, int64_t p) {
    std::vector<double> c(size_t(m * p));
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < p; ++j) {
            double s = 0.0;
            for (int64_t k = 0; k < n; ++k)
                s = s + a[size_t(i * n + k)] * b[size_t(k * p + j)];
            c[size_t(i * p + j)] = s;
        }
    return c;
}

// The tiled form: each block of `depth` products summed from 0.0 and added
// to the element, which starts at 0.0.
inline std::vector<double> tiled_product(const std::vector<double> &a, const std::vector<double> &b, int64_t m,
                                         int64_t n, int64_t p, int64_t depth) {
    std::vector<double> c(size_t(m * p), 0.0);
    for (int64_t k0 = 0; k0 < n; k0 += depth)
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < p; ++j) {
                double s = 0.0;
                for (int64_t k = k0; k < std::min(n, k0 + depth); ++k)
                    s = s + a[size_t(i * n + k)] * b[size_t(k * p + j)];
                c[size_t(i * p + j)] = c[size_t(i * p + j)] + s;
            }
    return c;
}

// The largest difference relative to the largest reference element.
inline double relative_difference(const std::vector<double> &got, const std::vector<double> &want) {
    double diff = 0.0, scale = 0.0;
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
        diff = std::max(diff, std::fabs(got[i] - want[i]));
        scale = std::max(scale, std::fabs(want[i]));
    }
    return got.size() != want.size() ? INF : diff / (scale > 0.0 ? scale : 1.0);
}

inline std::vector<uint64_t> bits_of(const std::vector<double> &v) {
    std::vector<uint64_t> out;
    for (double d : v)
        out.push_back(double_to_bits(d));
    return out;
}

// Bits equal, or both NaN: where two NaNs meet in one operation, the one
// whose payload survives is the operand order the compiler chose, which no
// loop order fixes. Every other value, signed zeros and denormals
// included, matches bit for bit.
inline ::testing::AssertionResult same_bits(const std::vector<double> &got, const std::vector<double> &want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    for (size_t i = 0; i < got.size(); ++i)
        if (double_to_bits(got[i]) != double_to_bits(want[i]) && !(std::isnan(got[i]) && std::isnan(want[i])))
            return ::testing::AssertionFailure() << "element " << i << ": " << got[i] << " against " << want[i];
    return ::testing::AssertionSuccess();
}

// An operand: a global's value pushed as it is (borrowed), or, with
// `temporary`, that value plus 0: a block the stack owns.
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
    default: return 6;
    }
}

// A result read back through the interface.
struct Result {
    int error = 0;          // the run's error number, 0 after a normal end
    std::string errors;     // what reached the error hook
    uint32_t type = 0;      // the global's record type (a scalar held in the record is 16)
    uint64_t rows = 0, cols = 0;
    bool complex = false;
    std::vector<double> re, im;
    std::vector<double> dims;  // N-dimensional arrays
};

// True for the error-code value of `code` that a trapped failure leaves.
inline bool is_code(const Result &r, uint32_t code) {
    return r.type == TYPE_SCALAR && r.re.size() == 1 && double_to_bits(r.re[0]) == error_value_bits(code);
}

// A program "r = op(operands)" (or "{r, s} = op(...)", "{r, s, t} = ...",
// "{r, s, t, q} = ..."), optionally after "trap t", followed by "d = detl".
struct Spec {
    int opcode;
    std::vector<Operand> operands;
    int results = 1;
    double trap = -1;
    int sparse_at = -1;  // this operand made sparse (densetosp) once pushed
};

// A row of an error table: the operands of a call and the error it ends with.
struct ErrorCase {
    const char *what;
    std::vector<Operand> operands;
    int error;
};

struct Outcome {
    int error = 0;
    std::string errors;
    Result r, s, t, d, q;
};

class Programs : public host_test::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        const int init = MOXEL_Initialize();
        ASSERT_TRUE(init == 0 || init == 482);
    }

    // A fresh workspace whose configuration file holds `cfg` as well.
    void reconfigure(const std::string &cfg) {
        MOXEL_FreeWorkspace(ws);
        write_cfg("err_path = " + home.str() + "\n" + cfg);
        ws = MOXEL_CreateWorkspace("w");
        ASSERT_NE(ws, nullptr);
    }

    // r = op(operands...) with `opcode` applied to the pushed operands;
    // without `assign` the result stays on the stack (no target below the
    // operands).
    Result call(int opcode, const std::vector<Operand> &operands, bool assign = true) {
        mxb::Program p;
        p.main().file(1, 1);
        const int64_t r = p.scalar("r", 0);
        std::vector<int64_t> items;
        for (size_t k = 0; k < operands.size(); ++k)
            items.push_back(p.global("v" + std::to_string(k), operands[k].value));
        mxb::Code &c = p.main();
        if (assign)
            c.target_global(r);
        for (size_t k = 0; k < operands.size(); ++k) {
            c.push_global(items[k], push_kind(operands[k].value));
            if (operands[k].temporary) {
                c.push_int(0);
                c.op(OPC_op_add);
            }
        }
        c.op(opcode);
        if (assign)
            c.op("=");
        c.end_of_code();
        return run(p);
    }

    // Loads and runs the program; false when it does not load. `error` is 0
    // after a normal end, else the run's error number (-1 when the error hook
    // got none); `errors` is what reached the hook.
    bool execute(const mxb::Program &p, int &error, std::string &errors) {
        host_test::captured_errors.clear();
        const std::vector<uint8_t> image = p.image();
        ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        EXPECT_NE(h, nullptr);
        if (h == nullptr)
            return false;
        const int status = MOXEL_Execute(h);
        MOXEL_FreeProgram(h);
        errors = host_test::captured_errors;
        if (status != 0) {
            std::smatch m;
            error = std::regex_search(errors, m, std::regex("error M([0-9]{4})")) ? std::stoi(m[1]) : -1;
        }
        return true;
    }

    Result run(const mxb::Program &p) {
        Result out;
        if (!execute(p, out.error, out.errors) || out.error != 0)
            return out;
        const matdesc *g = global("r");
        out.type = g != nullptr ? md_type(g->flags) : 0;
        if (out.type == TYPE_ARRAY) {
            Array_t *a = MOXEL_GetArray(ws, "r");
            EXPECT_NE(a, nullptr);
            if (a == nullptr)
                return out;
            out.dims.assign(a->block, a->block + a->dims);
            out.re.assign(a->block + a->dims, a->block + a->dims + a->count);
            MOXEL_FreeArray(a);
            return out;
        }
        Matrix_t *m = MOXEL_GetMatrix(ws, "r");
        EXPECT_NE(m, nullptr);
        if (m == nullptr)
            return out;
        out.rows = m->rows;
        out.cols = m->cols;
        out.complex = m->is_complex != 0;
        const size_t n = size_t(m->rows * m->cols);
        out.re.assign(m->data, m->data + n);
        if (out.complex)
            out.im.assign(m->data + n, m->data + 2 * n);
        MOXEL_FreeMatrix(m);
        return out;
    }

    Result read(const char *name) {
        Result out;
        const matdesc *g = global(name);
        out.type = g != nullptr ? md_type(g->flags) : 0;
        if (out.type == TYPE_ARRAY) {
            Array_t *a = MOXEL_GetArray(ws, name);
            if (a == nullptr)
                return out;
            out.dims.assign(a->block, a->block + a->dims);
            const size_t n = size_t(a->count) * (a->is_complex ? 2 : 1);
            out.re.assign(a->block + a->dims, a->block + a->dims + n);
            out.complex = a->is_complex != 0;
            MOXEL_FreeArray(a);
            return out;
        }
        Matrix_t *m = MOXEL_GetMatrix(ws, name);
        if (m == nullptr)
            return out;
        out.rows = m->rows;
        out.cols = m->cols;
        out.complex = m->is_complex != 0;
        const size_t n = size_t(m->rows * m->cols);
        out.re.assign(m->data, m->data + n);
        if (out.complex)
            out.im.assign(m->data + n, m->data + 2 * n);
        MOXEL_FreeMatrix(m);
        return out;
    }

    // The program of a Spec: globals r, s, t, q and d, the operands v0, v1, ...
    mxb::Program program_of(const Spec &spec) {
        mxb::Program p;
        p.main().file(1, 1);
        const int64_t r = p.scalar("r", 0), s = p.scalar("s", 0), t = p.scalar("t", 0), d = p.scalar("d", 0),
                      q = p.scalar("q", 0);
        std::vector<int64_t> items;
        for (size_t k = 0; k < spec.operands.size(); ++k)
            items.push_back(p.global("v" + std::to_string(k), spec.operands[k].value));
        mxb::Code &c = p.main();
        if (spec.trap >= 0) {
            c.push_real(spec.trap);
            c.op(OPC_stmt_trap);
        }
        c.target_global(r);
        if (spec.results >= 2)
            c.target_global(s);
        if (spec.results >= 3)
            c.target_global(t);
        if (spec.results == 4)
            c.target_global(q);
        for (size_t k = 0; k < spec.operands.size(); ++k) {
            c.push_global(items[k], push_kind(spec.operands[k].value));
            if (spec.operands[k].temporary) {
                c.push_int(0);
                c.op(OPC_op_add);
            }
            if (int(k) == spec.sparse_at) {
                c.push_int(0);
                c.op(OPC_intr_densetosp);
            }
        }
        c.op(spec.opcode);
        if (spec.results >= 2) {
            c.op(OPC_op_multi_assign);
            c.word(spec.results);
        } else {
            c.op("=");
        }
        c.target_global(d);
        c.op(OPC_intr_detl);
        c.op("=");
        c.end_of_code();
        return p;
    }

    Outcome go(const Spec &spec) {
        const mxb::Program p = program_of(spec);
        Outcome out;
        if (!execute(p, out.error, out.errors) || out.error != 0)
            return out;
        out.r = read("r");
        out.s = read("s");
        out.t = read("t");
        out.d = read("d");
        out.q = read("q");
        return out;
    }
    // "r = op(v)" with two entries below v on the stack, so that under
    // "maxlocals = 1" no slot is left above it: the run's error number.
    // Several operands take the places of the entries below the last.
    int error_without_room(int opcode, const Value &v) { return operands_without_room(opcode, std::vector<Value>{v}); }
    int operands_without_room(int opcode, const std::vector<Value> &operands) {
        mxb::Program p;
        const int64_t r = p.scalar("r", 0);
        std::vector<int64_t> items;
        for (size_t k = 0; k < operands.size(); ++k)
            items.push_back(p.global("a" + std::to_string(k), operands[k]));
        mxb::Code &c = p.main();
        c.file(1, 1);
        c.target_global(r);
        for (size_t k = operands.size(); k < 3; ++k)
            c.push_int(int32_t(k));
        for (size_t k = 0; k < operands.size(); ++k)
            c.push_global(items[k], push_kind(operands[k]));
        c.op(opcode);
        c.end_of_code();
        return run(p).error;
    }

    // Each case called with each of `opcodes`, its result left on the stack,
    // ends with the case's error.
    void expect_errors(std::initializer_list<int> opcodes, const std::vector<ErrorCase> &cases) {
        for (int op : opcodes)
            for (const ErrorCase &c : cases)
                EXPECT_EQ(call(op, c.operands, false).error, c.error) << c.what;
    }

    // The program of `spec` run once counting its allocations, then once
    // with each of them made to fail in turn: every run ends normally or
    // with error 30 (a run without memory for its own state never starts;
    // the three-way assignment's own shortage is 286), and the operands'
    // variables keep their values.
    void expect_allocation_failures_end_in_30(const Spec &spec) {
        const std::vector<uint8_t> image = program_of(spec).image();
        auto operands = [&] {
            std::vector<std::vector<uint64_t>> v;
            for (size_t k = 0; k < spec.operands.size(); ++k)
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
            if (status == 0 || status == ERR_NO_MEMORY)
                return status;
            if (host_test::captured_errors.find("M0030") != std::string::npos)
                return ERR_NO_MEMORY;
            return host_test::captured_errors.find("M0286") != std::string::npos ? ERR_NO_MEMORY : -1;
        };
        ASSERT_EQ(run(0), 0) << host_test::captured_errors;
        const int count = fail_calls::calls();
        for (int n = 1; n <= count; ++n) {
            const int r = run(n);
            EXPECT_TRUE(r == 0 || r == ERR_NO_MEMORY)
                << "allocation " << n << " of " << count << ": " << host_test::captured_errors;
        }
    }
};

}  // namespace linalg_test

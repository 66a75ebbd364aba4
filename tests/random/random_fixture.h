// Programs for the random-number tests: a builder-made main code of
// statements and built-in calls, `{y, s} = f(args)` in the generators' own
// forms, run through the embedding interface in a fresh workspace; the
// globals named are read back as their records hold them (bit for bit,
// state vectors included). Also the generators' closed forms the tests
// compare with.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/random/random.h"
#include "tests/builtins/builtins_fixture.h"

namespace random_test {

using builtins_test::bits_equal;
using mxb::Code;
using mxb::Value;

// How an argument reaches the stack.
struct Arg {
    enum Kind { literal, global, temporary, target } kind = literal;
    double number = 0;    // literal
    std::string name;     // global, temporary, target
};
inline Arg lit(double v) { return {Arg::literal, v, ""}; }
inline Arg var(const std::string &name) { return {Arg::global, 0, name}; }
// A fresh block the stack owns, bit for bit the variable's: v.'.'
inline Arg temp(const std::string &name) { return {Arg::temporary, 0, name}; }
inline Arg ref(const std::string &name) { return {Arg::target, 0, name}; }

// A global as its record holds it after a run.
struct Global {
    uint32_t type = 0;
    int64_t rows = 0, cols = 0;
    bool complex = false;
    std::vector<double> values;  // the whole block (the scalar for type 16)
    double at(size_t k) const { return values.at(k); }
    uint64_t word(size_t k) const { return double_to_bits(values.at(k)); }
};

struct Outcome {
    int32_t status = -1;
    int32_t error = 0;  // the number in the run's error report, or 0
    std::string errors, listing;
    std::map<std::string, Global> globals;
    const Global &operator[](const std::string &name) const { return globals.at(name); }
};

class Script {
public:
    Script() {
        c_.file(1, 1);
        c_.line(1);
    }
    // A global; scalars are held in the record.
    void set(const std::string &name, const Value &v) { items_[name] = p_.global(name, v); }
    void set(const std::string &name, double v) { set(name, Value::scalar_value(v)); }
    int64_t item(const std::string &name) {
        if (!items_.count(name))
            items_[name] = p_.uninitialised(name);
        return items_[name];
    }
    Code &code() { return c_; }

    void push(const Arg &a) {
        switch (a.kind) {
        case Arg::literal:
            if (a.number == std::floor(a.number) && std::fabs(a.number) < 2147483648.0)
                c_.push_int(static_cast<int32_t>(a.number));
            else
                c_.push_real(a.number);
            break;
        case Arg::global:
            c_.push_global(item(a.name));
            break;
        case Arg::temporary:
            c_.push_global(item(a.name));
            c_.op(OPC_op_dot_transpose);
            c_.op(OPC_op_dot_transpose);
            break;
        case Arg::target:
            c_.target_global(item(a.name));
            break;
        }
    }
    // rndseed, rndmult, rndcon.
    void statement(int opcode, double v) {
        push(lit(v));
        c_.op(opcode);
    }
    // {outs} = f(args); one target uses the plain assignment.
    void call(const std::vector<std::string> &outs, int opcode, const std::vector<Arg> &args) {
        for (const std::string &o : outs)
            c_.target_global(item(o));
        for (const Arg &a : args)
            push(a);
        c_.op(opcode);
        if (outs.size() == 1) {
            c_.op(OPC_op_assign);
        } else {
            c_.op(OPC_op_multi_assign);
            c_.word(int32_t(outs.size()));
        }
    }

    Outcome run(const std::vector<std::string> &names) {
        c_.end_of_code();
        exec_test::Captured hooks;
        Outcome out;
        out.listing = mxb::disassemble(c_.bytes());
        WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("random-test");
        EXPECT_NE(ws, nullptr);
        if (ws == nullptr)
            return out;
        const std::vector<uint8_t> image = p_.image();
        ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        EXPECT_NE(h, nullptr);
        if (h != nullptr) {
            out.status = MOXEL_Execute(h);
            MOXEL_FreeProgram(h);
        }
        out.errors = hooks.error();
        out.error = out.status == 0 ? 0 : builtins_test::reported_error(out.errors);
        workspace_state *state = ws->ws->state;
        for (const std::string &name : names) {
            const int64_t at = symbol_lookup(state, name.c_str(), 0);
            if (at < 0)
                continue;
            const matdesc &v = state->items[at / SYMBOL_ITEM_SIZE].value;
            Global g;
            g.type = md_type(v.flags);
            g.rows = v.rows;
            g.cols = v.cols;
            g.complex = (v.flags & MD_COMPLEX) != 0;
            if (g.type == TYPE_SCALAR)
                g.values = {v.scalar};
            else if (v.data != nullptr)
                g.values.assign(v.data, v.data + v.words);
            out.globals[name] = g;
        }
        MOXEL_FreeWorkspace(ws);
        return out;
    }

private:
    mxb::Program p_;
    Code &c_ = p_.main();
    std::map<std::string, int64_t> items_;
};

// The linear congruential generator as its definition states it: x <- a*x
// + c modulo 2^32, n values from x.
inline std::vector<uint32_t> lcg_words(uint32_t x, size_t n, uint32_t a = 1664525, uint32_t c = 1013904223) {
    std::vector<uint32_t> out;
    for (size_t k = 0; k < n; ++k)
        out.push_back(x = uint32_t(uint64_t{a} * x + c));
    return out;
}
inline std::vector<double> as_doubles(const std::vector<uint32_t> &w, double scale = 1.0) {
    std::vector<double> out;
    for (uint32_t v : w)
        out.push_back(double(v) * scale);
    return out;
}
constexpr double TWO_M32 = 1.0 / 4294967296.0;

inline std::vector<double> from_bits(const std::vector<uint64_t> &bits) {
    std::vector<double> out;
    for (uint64_t b : bits)
        out.push_back(bits_to_double(b));
    return out;
}

inline Value column(const std::vector<double> &v) { return Value::matrix(int64_t(v.size()), 1, v); }

}  // namespace random_test

// Runs a built-in as a builder-made program through the embedding interface:
// `y = f(v0, v1, ...)` in a fresh workspace, with MOXEL_Execute, and reads y
// back with the MOXEL_ getters. Arguments are globals (borrowed blocks) or,
// marked temporary, fresh blocks the stack owns. Also a small operand stack
// for calling a handler directly with records no program file can hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/builtins/builtins.h"
#include "kernel/executer/opcodes.h"
#include "kernel/include/moxel.h"
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"
#include "tests/executer/exec_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/mxbuild/shorthand.h"

namespace builtins_test {

using mxb::Value;

const double MISSING = bits_to_double(MISSING_BITS);
const double EMPTY_MARK = bits_to_double(EMPTY_MARKER_BITS);
const double INF = 1.0 / 0.0;

inline bool same_bits(double a, double b) { return double_to_bits(a) == double_to_bits(b); }

// Compares bit for bit, so signed zeros and NaN payloads count.
inline ::testing::AssertionResult bits_equal(const std::vector<double> &got, const std::vector<double> &want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " values, want " << want.size();
    for (size_t k = 0; k < got.size(); ++k)
        if (!same_bits(got[k], want[k])) {
            char text[160];
            std::snprintf(text, sizeof text, "value %zu: got %.17g (%016llx), want %.17g (%016llx)", k, got[k],
                          (unsigned long long)double_to_bits(got[k]), want[k],
                          (unsigned long long)double_to_bits(want[k]));
            return ::testing::AssertionFailure() << text;
        }
    return ::testing::AssertionSuccess();
}

using namespace mxb::shorthand;

struct Arg {
    Value value;
    bool temporary = false;
};
inline Arg temp(Value v) { return {std::move(v), true}; }

inline int push_kind(const Value &v) {
    switch (v.type()) {
    case TYPE_STRING: return 13;
    case TYPE_STRING_ARRAY: return 15;
    case TYPE_ARRAY: return 17;
    case TYPE_STRUCT: return 19;
    default: return 6;
    }
}

// What a run left in y, read through the getters.
struct Result {
    int32_t status = -1;  // MOXEL_Execute's result
    int32_t error = 0;    // the number in the run's error report, or 0
    std::string errors, output, listing;
    uint32_t record_type = 0;  // of y's record: 16 for a scalar held in it
    int symbol_type = 0;       // MOXEL_GetSymbolType
    int64_t rows = 0, cols = 0;
    bool complex = false;
    std::vector<double> values;  // real parts, then imaginary parts
    std::vector<double> dims;    // arrays
    std::string text;            // strings
    std::vector<std::string> texts;  // string arrays, in storage order
    bool args_unchanged = true;      // every global argument as it was
};

inline bool record_matches(const matdesc *g, const Value &v) {
    if (g == nullptr || md_type(g->flags) != v.type())
        return false;
    if (v.type() == TYPE_SCALAR)
        return std::memcmp(&g->scalar, v.scalar, 8) == 0;
    if (v.type() == TYPE_STRUCT)
        return g->rows == v.rows && g->cols == v.cols && g->data != nullptr;
    return g->rows == v.rows && (v.type() == TYPE_ARRAY || g->cols == v.cols) &&
           g->words * 8 == v.payload.size() && std::memcmp(g->data, v.payload.data(), v.payload.size()) == 0;
}

// The program: y = f(args) and, when asked, print y; "\n". Several opcodes
// apply one after the other: {seqa, sumc} is sumc(seqa(args)).
inline mxb::Program program_of(const std::vector<int> &opcodes, const std::vector<Arg> &args, bool print,
                               std::vector<int64_t> *items, int64_t *y) {
    mxb::Program p;
    for (size_t k = 0; k < args.size(); ++k)
        items->push_back(p.global("v" + std::to_string(k), args[k].value));
    *y = p.uninitialised("y");
    mxb::Code &c = p.main();
    c.file(1, 1);
    c.line(1);
    c.target_global(*y);
    for (size_t k = 0; k < args.size(); ++k) {
        c.push_global((*items)[k], push_kind(args[k].value));
        if (args[k].temporary) {
            // A fresh block the stack owns: x + 0, or text $+ "".
            const uint32_t t = args[k].value.type();
            if (t == TYPE_STRING || t == TYPE_STRING_ARRAY) {
                c.push_string("");
                c.op(OPC_op_str_add);
            } else {
                c.push_int(0);
                c.op(OPC_op_add);
            }
        }
    }
    for (int opcode : opcodes)
        c.op(opcode);
    c.op(OPC_op_assign);
    if (print) {
        c.push_global(*y);
        c.print();
        c.push_string("\n");
        c.print();
    }
    c.end_of_code();
    return p;
}

inline int32_t reported_error(const std::string &errors) {
    const size_t at = errors.find("error M");
    if (at != std::string::npos)
        return std::atoi(errors.c_str() + at + 7);
    const size_t alt = errors.find(" M");  // the long report form
    return alt == std::string::npos ? 0 : std::atoi(errors.c_str() + alt + 2);
}

// Runs y = f(args) and reads y back; `prepare`, when given, sets up the
// fresh workspace before the run (a setting the program does not make).
inline Result call(const std::vector<int> &opcodes, const std::vector<Arg> &args, bool print = false,
                   void (*prepare)(workspace_state *) = nullptr) {
    exec_test::Captured hooks;
    Result r;
    std::vector<int64_t> items;
    int64_t y;
    mxb::Program p = program_of(opcodes, args, print, &items, &y);
    r.listing = mxb::disassemble(p.main().bytes());
    WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("builtins-test");
    EXPECT_NE(ws, nullptr);
    if (ws == nullptr)
        return r;
    if (prepare != nullptr)
        prepare(ws->ws->state);
    const std::vector<uint8_t> image = p.image();
    ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
    EXPECT_NE(h, nullptr);
    if (h != nullptr) {
        r.status = MOXEL_Execute(h);
        MOXEL_FreeProgram(h);
    }
    r.errors = hooks.error();
    r.output = hooks.output();
    r.error = r.status == 0 ? 0 : reported_error(r.errors);
    workspace_state *state = ws->ws->state;
    auto global = [&](int64_t item) { return &state->items[item / SYMBOL_ITEM_SIZE].value; };
    for (size_t k = 0; k < args.size(); ++k)
        r.args_unchanged = r.args_unchanged && record_matches(global(items[k]), args[k].value);
    if (r.status == 0) {
        const matdesc *g = global(y);
        r.record_type = md_type(g->flags);
        r.symbol_type = MOXEL_GetSymbolType(ws, "y");
        switch (r.symbol_type) {
        case TYPE_MATRIX: {
            Matrix_t *m = MOXEL_GetMatrix(ws, "y");
            EXPECT_NE(m, nullptr);
            if (m == nullptr)
                break;
            r.rows = int64_t(m->rows);
            r.cols = int64_t(m->cols);
            r.complex = m->is_complex != 0;
            const size_t n = size_t(m->rows * m->cols) * (r.complex ? 2 : 1);
            r.values.assign(m->data, m->data + n);
            MOXEL_FreeMatrix(m);
            break;
        }
        case TYPE_ARRAY: {
            Array_t *a = MOXEL_GetArray(ws, "y");
            EXPECT_NE(a, nullptr);
            if (a == nullptr)
                break;
            r.complex = a->is_complex != 0;
            r.dims.assign(a->block, a->block + a->dims);
            r.values.assign(a->block + a->dims, a->block + a->dims + a->count * (r.complex ? 2 : 1));
            MOXEL_FreeArray(a);
            break;
        }
        case TYPE_STRING: {
            String_t *s = MOXEL_GetString(ws, "y");
            EXPECT_NE(s, nullptr);
            if (s == nullptr)
                break;
            r.text.assign(s->data, s->length - 1);
            MOXEL_FreeString(s);
            break;
        }
        case TYPE_STRING_ARRAY: {
            StringArray_t *sa = MOXEL_GetStringArray(ws, "y");
            EXPECT_NE(sa, nullptr);
            if (sa == nullptr)
                break;
            r.rows = int64_t(sa->rows);
            r.cols = int64_t(sa->cols);
            const auto *e = static_cast<const StringElement_t *>(sa->block);
            const char *pool = static_cast<const char *>(sa->block) + sa->table_bytes;
            for (uint64_t k = 0; k < sa->rows * sa->cols; ++k)
                r.texts.emplace_back(pool + e[k].offset, e[k].length - 1);
            MOXEL_FreeStringArray(sa);
            break;
        }
        default:
            break;
        }
    }
    MOXEL_FreeWorkspace(ws);
    return r;
}

inline Result call(int opcode, const std::vector<Arg> &args, bool print = false) {
    return call(std::vector<int>{opcode}, args, print);
}

// What a case expects of y.
struct Want {
    uint32_t type = 0;  // y's record type (TYPE_SCALAR for a scalar held in it)
    int64_t rows = 0, cols = 0;
    std::vector<double> values;  // bit for bit; real parts, then imaginary parts
    bool complex = false;
    std::vector<double> dims;
    std::string text;
    std::vector<std::string> texts;
    bool any_values = false;  // the elements are unspecified
};
inline Want want_of(uint32_t type, int64_t rows, int64_t cols) {
    Want w;
    w.type = type;
    w.rows = rows;
    w.cols = cols;
    return w;
}
inline Want scalar(double v) {
    Want w = want_of(TYPE_SCALAR, 1, 1);
    w.values = {v};
    return w;
}
inline Want matrix(int64_t rows, int64_t cols, std::vector<double> v, bool cplx = false) {
    Want w = want_of(TYPE_MATRIX, rows, cols);
    w.values = std::move(v);
    w.complex = cplx;
    return w;
}
inline Want array(std::vector<double> dims, std::vector<double> v, bool cplx = false) {
    Want w = want_of(TYPE_ARRAY, 0, 0);
    w.values = std::move(v);
    w.complex = cplx;
    w.dims = std::move(dims);
    return w;
}
inline Want string(std::string text) {
    Want w = want_of(TYPE_STRING, 0, 0);
    w.text = std::move(text);
    return w;
}
inline Want strings(int64_t rows, int64_t cols, std::vector<std::string> texts) {
    Want w = want_of(TYPE_STRING_ARRAY, rows, cols);
    w.texts = std::move(texts);
    return w;
}
inline Want shape(int64_t rows, int64_t cols) {
    Want w = want_of(TYPE_MATRIX, rows, cols);
    w.any_values = true;
    return w;
}

// One row of a built-in's table: the call, then the error (0 for none) or
// what y holds.
struct Case {
    std::string name;
    int opcode;
    std::vector<Arg> args;
    int32_t error;
    Want want;
};

// Runs a case and compares; the global arguments must come out as they went
// in, whatever the outcome.
inline void check(const Case &c) {
    const Result r = call(c.opcode, c.args);
    SCOPED_TRACE(c.name + "\n" + r.listing);
    ASSERT_EQ(r.error, c.error) << r.errors;
    EXPECT_TRUE(r.args_unchanged) << "a global argument changed";
    if (c.error != 0)
        return;
    const Want &w = c.want;
    EXPECT_EQ(r.record_type, w.type);
    switch (w.type) {
    case TYPE_SCALAR:
    case TYPE_MATRIX:
        EXPECT_EQ(r.rows, w.rows);
        EXPECT_EQ(r.cols, w.cols);
        EXPECT_EQ(r.complex, w.complex);
        if (!w.any_values) {
            EXPECT_TRUE(bits_equal(r.values, w.values));
        }
        break;
    case TYPE_ARRAY:
        EXPECT_TRUE(bits_equal(r.dims, w.dims)) << "dimensions";
        EXPECT_EQ(r.complex, w.complex);
        EXPECT_TRUE(bits_equal(r.values, w.values));
        break;
    case TYPE_STRING:
        EXPECT_EQ(r.text, w.text);
        break;
    case TYPE_STRING_ARRAY:
        EXPECT_EQ(r.rows, w.rows);
        EXPECT_EQ(r.cols, w.cols);
        EXPECT_EQ(r.texts, w.texts);
        break;
    default:
        ADD_FAILURE() << "no expectation";
    }
}

// Each case again with every argument a temporary the built-in owns, so
// that ownership of consumed and failing arguments is exercised (ASan and
// LSan report a leak or a double free).
inline void check_temporaries(const Case &c) {
    Case t = c;
    t.name += " (temporaries)";
    // x + 0 keeps the kind of every value but two: the empty flag does not
    // survive it, and a one-element array comes out a scalar.
    auto faithful = [](const Value &v) {
        return v.type() != TYPE_SCALAR && !(v.flags & MD_EMPTY) &&
               !(v.type() == TYPE_ARRAY && v.payload.size() == size_t(v.rows + 1) * 8);
    };
    for (Arg &a : t.args)
        if (faithful(a.value))
            a.temporary = true;
    const Result r = call(t.opcode, t.args);
    SCOPED_TRACE(t.name + "\n" + r.listing);
    EXPECT_EQ(r.error, c.error) << r.errors;
}

inline void check_all(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        check(c);
        check_temporaries(c);
    }
}

// The text `print f(args);` writes.
inline std::string printed(int opcode, const std::vector<Arg> &args) { return call(opcode, args, true).output; }

// A field of the default print format: %#16.8g and a blank.
inline std::string field(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%#*.*g ", 16, 8, v);
    return text;
}

// A small operand stack for direct handler calls; entry 0 is the frame's
// bottom. Blocks of entries left on the stack are released at the end.
struct Stack {
    std::unique_ptr<exec_state> es = std::make_unique<exec_state>();
    call_frame frame{};
    matdesc stack[8]{};
    run_ctx ctx{};
    int32_t top = 0;
    Stack() {
        es->current_frame = &frame;
        es->complex_tol = 2.23e-16;
        ctx.es = es.get();
        ctx.stack = stack;
    }
    ~Stack() { unwind_stack(stack, top); }
    void push(const matdesc &m) { stack[++top] = m; }
    int32_t run(stack_handler h) {
        const int32_t r = h(ctx, top);
        top = r >= 0 ? r : 0;
        return r;
    }
    matdesc &at(int32_t i) { return stack[i]; }
};

inline matdesc scalar_record(double v) {
    matdesc m{};
    m.scalar = v;
    m.flags = FLAGS_STACK_SCALAR;
    m.rows = m.cols = 1;
    return m;
}

}  // namespace builtins_test

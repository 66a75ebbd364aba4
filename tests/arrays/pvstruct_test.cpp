// Parameter-vector structures: a pv with a 2x2 full matrix b (type 1) and
// a 3x3 symmetric s (type 3), and variations of it, through pvoffsets,
// pvnumoffsets, pvunpack, pvgetparvector, pvputparvector, pvgetparnames,
// pvgetindex and pvtest.
#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

// The integer's bits are copied, not its value converted: word(6) is a tiny denormal and not 6.0.
// memcpy does this without breaking the aliasing rules.
double word(int64_t w) {
    double d;
    std::memcpy(&d, &w, 8);
    return d;
}

// An offsets record as pvoffsets writes it: tag 6, rows, cols, entries.
Value record(int64_t rows, int64_t cols, const std::vector<int64_t> &entries) {
    // The three header words come first and the entries follow, so a record of n entries is an (n
    // + 3) x 1 matrix: offsets 0, 2 and 5 make six rows.
    std::vector<double> v = {word(6), word(rows), word(cols)};
    for (int64_t e : entries)
        v.push_back(word(e));
    return M(int64_t(v.size()), 1, v);
}

// One parameter of a pv: its name and type go into the pv's own columns, the other three into a
// row of obj. In a type 2 parameter fpoff can hold an offsets record naming the free elements; the
// other types used here leave it empty.
struct Param {
    std::string name;
    double type;
    Value m, a, fpoff;
};

// A type 1 parameter has all its elements free, so it needs no offsets; a is filled with an
// order-1 array because the member must hold an array.
Param full(std::string name, Value m) { return {std::move(name), 1, std::move(m), A({1}, {0}), Empty()}; }

// The program: definitions "pvobj" (m, a, fpoff) and "pv" (np, type, obj,
// table, names); pv built from the parameters.
struct PvProgram {
    mxb::Program p;
    int32_t obj_def, pv_def;
    // The member order here is a contract with pv(), which lists its values by position. The
    // definition numbers are kept because each Value::structure names its definition by number.
    PvProgram() {
        obj_def = p.struct_def("pvobj", {{"m", 6}, {"a", 17}, {"fpoff", 6}});
        pv_def = p.struct_def("pv", {{"np", 16}, {"type", 6}, {"obj", 19, 0}, {"table", 6}, {"names", 15}});
    }
    // np is passed in and not computed from params, so a test can state a wrong count. For b and s
    // the right one is 4 + 6 = 10; passing 11 gives a structure that pvtest must report.
    Value pv(double np, const std::vector<Param> &params, bool with_table = true) {
        std::vector<double> types, table;
        std::vector<std::string> names;
        std::vector<std::vector<Value>> objs;
        // The columns grow together, so row i of type, obj, table and names describes the same
        // parameter. The table numbers start at 1.
        for (size_t i = 0; i < params.size(); ++i) {
            types.push_back(params[i].type);
            table.push_back(double(i + 1));
            names.push_back(params[i].name);
            objs.push_back({params[i].m, params[i].a, params[i].fpoff});
        }
        const int64_t n = int64_t(params.size());
        return Value::structure(pv_def, 1, 1,
                                {{S(np), M(n, 1, types), Value::structure(obj_def, n, 1, objs),
                                  with_table ? M(n, 1, table) : Empty(), SA(n, 1, names)}});
    }
};

// y = f(pv, args...) (more opcodes apply in turn with their own extra
// arguments), read back from the run.
struct PvResult {
    // Only the fields that suit the type of y are filled: values for a scalar or matrix, texts for
    // a string array. A comparison of both therefore also catches a result of the wrong type, and
    // after an error both are empty.
    int32_t error = 0;
    uint32_t type = 0;
    int64_t rows = 0, cols = 0;
    std::vector<double> values;
    std::vector<std::string> texts;
    std::string errors;
};
// Builds, loads and runs one program. It adds globals and code to pp, so a PvProgram serves for a
// single run, which is why the tests make a new one each time.
PvResult run(PvProgram &pp, const Value &pv, const std::vector<std::pair<int, std::vector<Value>>> &steps) {
    exec_test::Captured hooks;
    mxb::Program &p = pp.p;
    const int64_t pvi = p.global("thepv", pv);
    const int64_t y = p.uninitialised("y");
    std::vector<std::vector<int64_t>> args;
    int k = 0;
    // All the arguments become globals before any code is written. k runs on across the steps, so
    // the names stay distinct: two steps with one argument each use arg0 and arg1.
    for (const auto &s : steps) {
        args.emplace_back();
        for (const Value &v : s.second)
            args.back().push_back(p.global("arg" + std::to_string(k++), v));
    }
    mxb::Code &c = p.main();
    // The target goes first and the pv next. Each opcode then finds its first argument already on
    // the stack, either the pv or the previous result, and needs only its extras pushed. For put
    // then unpack the order is y, thepv, arg0, pvputparvector, arg1, pvunpack, assign.
    c.target_global(y);
    c.struct_path(19, pvi, {});
    for (size_t i = 0; i < steps.size(); ++i) {
        for (size_t j = 0; j < args[i].size(); ++j)
            c.push_global(args[i][j], push_kind(steps[i].second[j]));
        c.op(steps[i].first);
    }
    c.op(OPC_op_assign);
    c.end_of_code();
    exec_test::Loaded r(p);
    PvResult out;
    EXPECT_EQ(r.load_status, 0);
    // After a run-time error the assignment to y was not reached, so only the error number and
    // text are returned.
    if (r.run() != 0) {
        out.error = reported_error(hooks.error());
        out.errors = hooks.error();
        return out;
    }
    const matdesc *g = r.global("y");
    out.type = md_type(g->flags);
    out.rows = g->rows;
    out.cols = g->cols;
    if (out.type == TYPE_SCALAR) {
        out.values = {g->scalar};
    } else if (out.type == TYPE_MATRIX) {
        out.values.assign(g->data, g->data + g->rows * g->cols);
    } else if (out.type == TYPE_STRING_ARRAY) {
        // A stored length counts one more than the text, hence the - 1 below: "b[1,1]" has six
        // characters and a length of 7.
        bi_strings s;
        EXPECT_TRUE(bi_strings_view(g, &s));
        for (uint64_t i = 0; i < s.n; ++i)
            out.texts.emplace_back(s.text(i), s.length(i) - 1);
    }
    return out;
}

const Value b22 = M(2, 2, {1, 2, 3, 4});
// The matrix is deliberately not symmetric, 12 above the diagonal against 21 below it, so the
// results show which triangle is read.
const Value s33 = M(3, 3, {11, 12, 13, 21, 22, 23, 31, 32, 33});

std::vector<Param> bs() { return {full("b", b22), {"s", 3, s33, A({1}, {0}), Empty()}}; }

TEST(PvStruct, OffsetsRecords) {
    // The record holds integers as raw words, so the expected values go through word() too. An
    // offset is cut to a whole number, 7.9 to 7, and a lone scalar still gives a 1 x 1 record of
    // four words.
    check_all({
        {"pvoffsets of (0;2;5)", OPC_intr_pvoffsets, {{M(3, 1, {0, 2, 5})}}, 0,
         matrix(6, 1, {word(6), word(3), word(1), word(0), word(2), word(5)})},
        {"pvoffsets of a scalar", OPC_intr_pvoffsets, {{S(7.9)}}, 0, matrix(4, 1, {word(6), word(1), word(1), word(7)})},
        {"pvoffsets of a string", OPC_intr_pvoffsets, {{Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"pvnumoffsets of a record", OPC_intr_pvnumoffsets, {{record(3, 1, {0, 2, 5})}}, 0, scalar(3)},
        {"pvnumoffsets of a matrix", OPC_intr_pvnumoffsets, {{M(3, 1, {1, 2, 3})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

TEST(PvStruct, TheBAndSStructure) {
    {
        PvProgram pp;
        const PvResult r = run(pp, pp.pv(10, bs()), {{OPC_intr_pvgetparvector, {}}});
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(r.rows, 10);
        // b contributes all four elements row by row, then s its lower triangle row by row: 11,
        // then 21 and 22, then 31, 32 and 33. The upper 12, 13 and 23 do not appear.
        EXPECT_TRUE(bits_equal(r.values, {1, 2, 3, 4, 11, 21, 22, 31, 32, 33}));
    }
    {
        PvProgram pp;
        const PvResult r = run(pp, pp.pv(10, bs()), {{OPC_intr_pvgetparnames, {}}});
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(r.texts, (std::vector<std::string>{"b[1,1]", "b[1,2]", "b[2,1]", "b[2,2]", "s[1,1]", "s[2,1]",
                                                     "s[2,2]", "s[3,1]", "s[3,2]", "s[3,3]"}));
    }
    struct Index {
        Value which;
        std::vector<double> want;
    };
    // A parameter can be picked by name, in either case of letters, or by its number from 1. The
    // answers are 1-based positions in the parameter vector: b takes 1 to 4, so s starts at 5.
    for (const Index &ix : {Index{Str("s"), {5, 6, 7, 8, 9, 10}}, Index{Str("B"), {1, 2, 3, 4}},
                            Index{S(2), {5, 6, 7, 8, 9, 10}}, Index{M(1, 1, {1}), {1, 2, 3, 4}}}) {
        PvProgram pp;
        const PvResult r = run(pp, pp.pv(10, bs()), {{OPC_intr_pvgetindex, {ix.which}}});
        ASSERT_EQ(r.error, 0);
        EXPECT_TRUE(bits_equal(r.values, ix.want));
    }
    {
        // pvputparvector of 1..10, then pvunpack of s: s(1,2) = s(2,1) = 6.
        PvProgram pp;
        std::vector<double> v;
        for (int i = 1; i <= 10; ++i)
            v.push_back(i);
        // The updated pv from the first step is the first argument of the second. s receives 5 to
        // 10 down its lower triangle, s(2,1) = 6, s(3,1) = 8 and s(3,2) = 9, and unpacking mirrors
        // these above the diagonal, giving the rows 5 6 8, 6 7 9 and 8 9 10.
        const PvResult r =
            run(pp, pp.pv(10, bs()), {{OPC_intr_pvputparvector, {M(10, 1, v)}}, {OPC_intr_pvunpack, {Str("S")}}});
        ASSERT_EQ(r.error, 0);
        EXPECT_TRUE(bits_equal(r.values, {5, 6, 8, 6, 7, 9, 8, 9, 10}));
    }
    {
        PvProgram pp;
        const PvResult r = run(pp, pp.pv(10, bs()), {{OPC_intr_pvunpack, {S(1)}}});
        ASSERT_EQ(r.error, 0);
        EXPECT_TRUE(bits_equal(r.values, {1, 2, 3, 4}));
    }
    {
        PvProgram pp;
        const PvResult r = run(pp, pp.pv(10, bs()), {{OPC_intr_pvtest, {}}});
        ASSERT_EQ(r.error, 0);
        // pvtest answers 0 for a consistent structure and 1 for an inconsistent one.
        EXPECT_TRUE(bits_equal(r.values, {0}));
    }
}

TEST(PvStruct, RefusedStructures) {
    // A failed lookup is not a run-time error: the call succeeds and returns an error value packed
    // into a double. That is why those rows expect error 0 along with this value.
    const double not_found = bits_to_double(error_value_bits(99));
    // Offsets count from 0 through the rows of the matrix, so 0 and 3 are the diagonal of b22. The
    // last valid offset is 3, which makes the 4 in the next list the first one out of range.
    std::vector<Param> type2 = {{"f", 2, b22, A({1}, {0}), record(2, 1, {0, 3})}};
    std::vector<Param> type2_beyond = {{"f", 2, b22, A({1}, {0}), record(2, 1, {0, 4})}};
    // f has no free elements, so g alone accounts for the np of 1. The lookup of f then has
    // nothing to list and gives a missing value, unlike a name that is not there.
    std::vector<Param> type2_none = {{"f", 2, b22, A({1}, {0}), Empty()}, full("g", M(1, 1, {5}))};
    // np is right for two 1x1 matrices, so a result of 1 from pvtest can only come from the names,
    // which are equal once case is ignored.
    std::vector<Param> twins = {full("x", M(1, 1, {1})), full("X", M(1, 1, {2}))};
    struct Row {
        const char *name;
        double np;
        std::vector<Param> params;
        int opcode;
        std::vector<Value> extra;
        int32_t error;
        std::vector<double> values;
        std::vector<std::string> texts;
    };
    const std::vector<Row> rows = {
        {"np 11", 11, bs(), OPC_intr_pvgetparvector, {}, ERR_INVALID_MEMBER, {}, {}},
        {"np 11 is not valid", 11, bs(), OPC_intr_pvtest, {}, 0, {1}, {}},
        {"a name not there", 10, bs(), OPC_intr_pvunpack, {Str("q")}, 0, {not_found}, {}},
        {"a number beyond the table", 10, bs(), OPC_intr_pvgetindex, {S(3)}, 0, {not_found}, {}},
        {"number 0", 10, bs(), OPC_intr_pvunpack, {S(0)}, ERR_ARG_OUT_OF_RANGE, {}, {}},
        {"number 1.5", 10, bs(), OPC_intr_pvunpack, {S(1.5)}, ERR_NUMERIC_NOT_INTEGER, {}, {}},
        {"a type-2 parameter", 2, type2, OPC_intr_pvgetparnames, {}, 0, {}, {"f[1,1]", "f[2,2]"}},
        {"a type-2 offset beyond", 2, type2_beyond, OPC_intr_pvgetparvector, {}, ERR_INDEX_OUT_OF_RANGE, {}, {}},
        {"a type-2 parameter without free elements", 1, type2_none, OPC_intr_pvgetindex, {Str("f")}, 0,
         {bits_to_double(MISSING_BITS)}, {}},
        {"names x and X", 2, twins, OPC_intr_pvtest, {}, 0, {1}, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        PvProgram pp;
        const PvResult got = run(pp, pp.pv(r.np, r.params), {{r.opcode, r.extra}});
        ASSERT_EQ(got.error, r.error);
        // Nothing was read back after an error, so there are no values or texts to compare.
        if (r.error != 0)
            continue;
        EXPECT_TRUE(bits_equal(got.values, r.values));
        EXPECT_EQ(got.texts, r.texts);
    }
    // Four members: no skeleton.
    PvProgram pp;
    // This definition lacks the names member. It is added after the two standard ones in the same
    // program, so obj_def still names the definition its obj member uses.
    const int32_t four = pp.p.struct_def("four", {{"np", 16}, {"type", 6}, {"obj", 19, 0}, {"table", 6}});
    const Value v = Value::structure(four, 1, 1, {{S(1), M(1, 1, {1}), Value::structure(pp.obj_def, 1, 1, {{b22, A({1}, {0}), Empty()}}), M(1, 1, {1})}});
    EXPECT_EQ(run(pp, v, {{OPC_intr_pvtest, {}}}).error, ERR_STRUCT_ARG_MISMATCH);
}

// Names of any length: a parameter named with 3000 characters.
TEST(PvStruct, LongNames) {
    const std::string name(3000, 'n');
    PvProgram pp;
    const PvResult r = run(pp, pp.pv(1, {full(name, M(1, 1, {1}))}), {{OPC_intr_pvgetparnames, {}}});
    ASSERT_EQ(r.error, 0);
    // The index is appended to the whole name, so the expected text has 3000 + 5 characters; a cut
    // at some fixed buffer size would show here.
    EXPECT_EQ(r.texts, std::vector<std::string>{name + "[1,1]"});
}

}  // namespace

// Structure paths through built programs: pushes of structures, members and
// pointers, member stores with their conversions, whole-structure stores,
// stores through pointers and into instances of structure arrays. Expected
// values are worked out by hand in the comments.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "kernel/values/values.h"
#include "tests/executer/exec_fixture.h"
#include "tests/executer/value_text.h"

namespace {

using exec_test::Loaded;
using exec_test::show;
using exec_test::words_of;
using mxb::Code;
using mxb::Procedure;
using mxb::Program;
using mxb::Value;
using mxb::Var;
using Emit = std::function<void(Code &)>;

constexpr int32_t IDX = 0x8000;  // index step of a mixed path
// Members of "rec", by number.
enum { A = 0, N = 1, T = 2, SA = 3, X = 4 };


// Member k of instance i of a structure record.
const matdesc *member(const matdesc *s, int64_t i, int k) {
    const auto *sd = reinterpret_cast<const strucdesc *>(s);
    if (s == nullptr || md_type(s->flags) != TYPE_STRUCT || sd->gsep == nullptr) return nullptr;
    return &sd->gsep[i * sd->member_count + k].value;
}

// Definition 0, "rec": a matrix, n scalar, t string, sa string array, x array.
int32_t def_rec(Program &p) {
    return p.struct_def("rec", {{"a", 6}, {"n", 16}, {"t", 13}, {"sa", 15}, {"x", 17}});
}
std::vector<Value> rec_members(double n) {
    return {Value::matrix(2, 2, {1, 2, 3, 4}), Value::scalar_value(n), Value::string("hi"),
            Value::string_array(1, 1, {"p"}), Value::array({2}, {7, 8})};
}
// Program images bring no definitions into the workspace; the default
// instances of local structures need "rec" there.
void register_rec(Loaded &run) {
    struct_member_desc d[5] = {{6, 0, "a"}, {16, 0, "n"}, {13, 0, "t"}, {15, 0, "sa"}, {17, 0, "x"}};
    ASSERT_EQ(struct_def_add(run.ws(), "rec", 5, d), 0);
}

Value rec(double n) { return Value::structure(0, 1, 1, {rec_members(n)}); }
// rows x cols instances whose n members count 1, 2, ...
Value recs(int64_t rows, int64_t cols) {
    std::vector<std::vector<Value>> inst;
    for (int64_t i = 0; i < rows * cols; ++i) inst.push_back(rec_members(double(i + 1)));
    return Value::structure(0, rows, cols, inst);
}
Value pointer_value(int32_t def) {
    Value v;
    v.flags = TYPE_STRUCT_PTR;
    const int32_t head[2] = {def, 0};
    std::memcpy(v.scalar, head, 8);
    return v;
}

int32_t pointer_kind(const matdesc *ptr) {
    int32_t head[2];
    std::memcpy(head, &ptr->scalar, 8);
    return head[1];
}

Emit n(int v) { return [v](Code &c) { c.push_int(v); }; }
Emit text(const char *t) { return [t](Code &c) { c.push_string(t); }; }
Emit mat(int64_t rows, int64_t cols, std::vector<double> w, bool cplx = false) {
    return [=](Code &c) { c.constant(1558, rows, cols, cplx, false, 6, words_of(w)); };
}
Emit global(int64_t item, int kind = 6) {
    return [=](Code &c) { c.push_global(item, kind); };
}
// An index list of one index (s[k]) or two (s[i, j]) for an index step.
Emit list1(int k) {
    return [k](Code &c) {
        c.push_int(k);
        c.op(OPC_op_struct_index_close);
    };
}
// Two indexes joined by `join`: a comma (s[i, j]) or a blank (s[i j]).
Emit joined2(int i, int j, int join) {
    return [i, j, join](Code &c) {
        c.push_int(i);
        c.push_int(j);
        c.op(join);
        c.op(OPC_op_struct_index_close);
    };
}
Emit list2(int i, int j) { return joined2(i, j, OPC_op_struct_index_comma); }
Emit blank2(int i, int j) { return joined2(i, j, OPC_op_index_list); }

struct Outcome {
    int32_t status;
    std::string text;
};

// ---------------------------------------------------------------- pushes

struct PushCase {
    const char *what;
    std::function<Value()> s;  // the global s (item 56)
    Emit code;                 // pushes one value from s
    Outcome expected;
};

TEST(StructPush, MembersStructuresAndTheirErrors) {
    auto one = [] { return rec(5); };
    auto col2 = [] { return recs(2, 1); };
    auto row4 = [] { return recs(1, 4); };
    const PushCase cases[] = {
        {"s.a", one, [](Code &c) { c.struct_path(21, 56, {A}); }, {0, "m 2x2 [1 2 3 4]"}},
        {"s.n is a scalar entry", one, [](Code &c) { c.struct_path(21, 56, {N}); }, {0, "5"}},
        {"s.t", one, [](Code &c) { c.struct_path(21, 56, {T}); }, {0, "s hi"}},
        {"s whole", col2, [](Code &c) { c.struct_path(19, 56, {}); }, {0, "st 2x1"}},
        {"s.a on a 2x1 array", col2, [](Code &c) { c.struct_path(21, 56, {A}); }, {-519, ""}},
        // instance 2 of a 2x1 array holds n = 2
        {"s[2].n", col2, [](Code &c) { list1(2)(c); c.struct_mixed_path(30, 56, 1, {IDX, N}); }, {0, "2"}},
        // [1,3] on a 1x4 array: instance 3, n = 3
        {"s[1,3].n", row4, [](Code &c) { list2(1, 3)(c); c.struct_mixed_path(30, 56, 1, {IDX, N}); }, {0, "3"}},
        {"s[2,3] on a 1x4 array", row4, [](Code &c) { list2(2, 3)(c); c.struct_mixed_path(30, 56, 1, {IDX, N}); },
         {-58, ""}},
        {"s[1 2].n", row4, [](Code &c) { blank2(1, 2)(c); c.struct_mixed_path(30, 56, 1, {IDX, N}); }, {-522, ""}},
        // Index 0 selects a whole dimension: one instance only where it has
        // extent 1.
        {"s[4].n on a 1x4 array", row4, [](Code &c) { list1(4)(c); c.struct_mixed_path(30, 56, 1, {IDX, N}); }, {0, "4"}},
        {"s[0].n on one instance", one, [](Code &c) { list1(0)(c); c.struct_mixed_path(30, 56, 1, {IDX, N}); }, {0, "5"}},
        {"s[0].n on two instances", col2, [](Code &c) { list1(0)(c); c.struct_mixed_path(30, 56, 1, {IDX, N}); },
         {-522, ""}},
        {"s[0,3].n on a 1x4 array", row4, [](Code &c) { list2(0, 3)(c); c.struct_mixed_path(30, 56, 1, {IDX, N}); },
         {0, "3"}},
        {"s[2,0].n on a 2x1 array", col2, [](Code &c) { list2(2, 0)(c); c.struct_mixed_path(30, 56, 1, {IDX, N}); },
         {0, "2"}},
        {"s[1,0].n on a 1x4 array", row4, [](Code &c) { list2(1, 0)(c); c.struct_mixed_path(30, 56, 1, {IDX, N}); },
         {-522, ""}},
        {"s[0,0].n on a 1x4 array", row4, [](Code &c) { list2(0, 0)(c); c.struct_mixed_path(30, 56, 1, {IDX, N}); },
         {-522, ""}},
        {"index step without its list", col2, [](Code &c) { c.struct_mixed_path(30, 56, 1, {IDX, N}); }, {-105, ""}},
        {"indexed reference to a string member", one,
         [](Code &c) {
             c.struct_path(277, 56, {T});
             c.push_int(1);
             c.op(OPC_op_index_close);
         },
         {-53, ""}},
        // s.a[2,1] = 3 (row 2 of [1 2; 3 4])
        {"s.a[2,1]", one,
         [](Code &c) {
             c.struct_path(277, 56, {A});
             c.push_int(2);
             c.push_int(1);
             c.op(OPC_op_index_comma);
             c.op(OPC_op_index_close);
         },
         {0, "3"}},
        // s[2].a[1,2] through a mixed indexed reference: instance 2's a is [1 2; 3 4]
        {"s[2].a[1,2]", col2,
         [](Code &c) {
             list1(2)(c);
             c.struct_mixed_path(286, 56, 1, {IDX, A});
             c.push_int(1);
             c.push_int(2);
             c.op(OPC_op_index_comma);
             c.op(OPC_op_index_close);
         },
         {0, "2"}},
        // s[2:1] extracted through the structure reference: a 2x1 copy
        {"s[2 1] through a structure reference", col2,
         [](Code &c) {
             c.struct_path(275, 56, {});
             c.push_int(2);
             c.push_int(1);
             c.op(OPC_op_index_list);
             c.op(OPC_op_index_close);
         },
         {0, "st 2x1"}},
    };
    for (const PushCase &k : cases) {
        Program p;
        def_rec(p);
        p.global("s", k.s());
        k.code(p.main());
        p.main().end_of_code();
        Loaded run(p);
        ASSERT_EQ(run.load_status, 0) << k.what;
        const int32_t status = run.run();
        if (k.expected.status != 0) {
            EXPECT_EQ(status, 1) << k.what;
            EXPECT_EQ(run.top, k.expected.status) << k.what;
            continue;
        }
        ASSERT_EQ(status, 0) << k.what;
        ASSERT_EQ(run.top, 1) << k.what;
        EXPECT_EQ(show(&run.stack[1]), k.expected.text) << k.what;
    }
}

TEST(StructPush, CopiesShareTheMemberBlockAndReferencesMarkIt) {
    Program p;
    def_rec(p);
    p.global("s", rec(5));
    Code &c = p.main();
    c.struct_path(21, 56, {A});  // s.a
    c.struct_path(21, 56, {N});  // s.n
    c.struct_path(277, 56, {X});  // indexed reference to s.x
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.top, 3);
    const matdesc *s = run.global("s");
    EXPECT_EQ(run.stack[1].data, member(s, 0, A)->data);
    EXPECT_EQ(md_state(run.stack[1].flags), STATE_BORROWED);
    EXPECT_EQ(run.stack[2].flags, FLAGS_STACK_SCALAR);
    // The reference holds the member record and its complement.
    const matdesc &ref = run.stack[3];
    EXPECT_EQ(ref.flags, 0x18815u);
    EXPECT_EQ(reinterpret_cast<const matdesc *>(static_cast<uintptr_t>(ref.rows)), member(s, 0, X));
    EXPECT_EQ(ref.cols, ~ref.rows);
    EXPECT_EQ(md_state(member(s, 0, X)->flags), STATE_BORROWED);
    run.top = 0;  // the copies are borrowed; nothing to release
}

// ---------------------------------------------------------- member stores

struct MemberCase {
    const char *what;
    int k;        // member of s stored into
    Emit value;
    Outcome expected;  // status, and member k afterwards
};

TEST(MemberStore, ConversionsAndRefusals) {
    // y (item 112): the 1x1 string array {"zz"}.
    const std::string a0 = "m 2x2 [1 2 3 4]";
    const MemberCase cases[] = {
        {"scalar into scalar", N, n(9), {0, "9"}},
        {"scalar into matrix", A, n(9), {0, "m 1x1 [9]"}},
        {"matrix into matrix", A, mat(1, 3, {7, 8, 9}), {0, "m 1x3 [7 8 9]"}},
        {"1x1 matrix into scalar", N, mat(1, 1, {6}), {0, "6"}},
        {"string into string array", SA, text("xy"), {0, "sa 1x1 [xy]"}},
        {"1x1 string array into string", T, global(112, 15), {0, "s zz"}},
        {"string into string", T, text("longer text"), {0, "s longer text"}},
        {"scalar into array", X, n(3), {0, "a {1} [3]"}},
        {"string into matrix", A, text("xy"), {-71, a0}},
        {"string into scalar", N, text("xy"), {-71, "5"}},
        {"matrix into string", T, mat(1, 1, {1}), {-71, "s hi"}},
        {"matrix into string array", SA, mat(1, 1, {1}), {-71, "sa 1x1 [p]"}},
        {"2x2 matrix into scalar", N, mat(2, 2, {1, 2, 3, 4}), {-503, "5"}},
        {"complex 1x1 into scalar", N, mat(1, 1, {1, 2}, true), {-71, "5"}},
        {"matrix into array", X, mat(1, 2, {1, 2}), {-181, "a {2} [7 8]"}},
    };
    for (const MemberCase &k : cases) {
        Program p;
        def_rec(p);
        const int64_t s = p.global("s", rec(5));
        p.global("y", Value::string_array(1, 1, {"zz"}));
        Code &c = p.main();
        c.struct_path(533, s, {k.k});
        k.value(c);
        c.op("=");
        c.end_of_code();
        Loaded run(p);
        ASSERT_EQ(run.load_status, 0) << k.what;
        const int32_t status = run.run();
        EXPECT_EQ(status == 0 ? 0 : run.top, k.expected.status) << k.what;
        EXPECT_EQ(show(member(run.global("s"), 0, k.k)), k.expected.text) << k.what;
        EXPECT_EQ(status == 0 ? run.top : 0, 0) << k.what;
    }
}

TEST(MemberStore, ArraysIntoScalarAndMatrixMembers) {
    // {1,1,1} holds one element; {1,2,2} is a 2x2 plane; the others do not fit.
    struct Case {
        int k;
        std::vector<int64_t> dims;
        std::vector<double> values;
        Outcome expected;
    };
    const Case cases[] = {
        {N, {1, 1, 1}, {4}, {0, "4"}},
        {N, {1, 2, 1}, {4, 5}, {-446, "5"}},
        {A, {1, 2, 2}, {5, 6, 7, 8}, {0, "m 2x2 [5 6 7 8]"}},
        {A, {3}, {5, 6, 7}, {0, "m 1x3 [5 6 7]"}},
        {A, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, {-517, "m 2x2 [1 2 3 4]"}},
        {X, {2, 1}, {9, 8}, {0, "a {2,1} [9 8]"}},
    };
    for (const Case &k : cases) {
        Program p;
        def_rec(p);
        const int64_t s = p.global("s", rec(5));
        const int64_t z = p.global("z", Value::array(k.dims, k.values));
        Code &c = p.main();
        c.struct_path(533, s, {k.k});
        c.push_global(z, 17);
        c.op("=");
        c.end_of_code();
        Loaded run(p);
        const int32_t status = run.run();
        EXPECT_EQ(status == 0 ? 0 : run.top, k.expected.status) << k.expected.text;
        EXPECT_EQ(show(member(run.global("s"), 0, k.k)), k.expected.text);
        // The stored member has a block of its own.
        if (status == 0 && k.k != N) {
            EXPECT_NE(member(run.global("s"), 0, k.k)->data, run.global("z")->data);
        }
    }
}

TEST(MemberStore, IndexStepsSelectOneInstance) {
    struct Case {
        const char *what;
        Emit list;
        int32_t status;
        std::vector<double> n_after;  // n of instances 1 and 2
    };
    const Case cases[] = {
        {"s[2].n = 9", list1(2), 0, {1, 9}},
        {"s[2,1].n = 9", list2(2, 1), 0, {1, 9}},
        {"s[3].n on 2 instances", list1(3), -58, {1, 2}},
        {"s[1 2].n", blank2(1, 2), -522, {1, 2}},
    };
    for (const Case &k : cases) {
        Program p;
        def_rec(p);
        const int64_t s = p.global("s", recs(2, 1));
        Code &c = p.main();
        k.list(c);
        c.struct_mixed_path(542, s, 1, {IDX, N});
        c.push_int(9);
        c.op("=");
        c.end_of_code();
        Loaded run(p);
        const int32_t status = run.run();
        EXPECT_EQ(status == 0 ? run.top : run.top, k.status) << k.what;
        EXPECT_EQ(member(run.global("s"), 0, N)->scalar, k.n_after[0]) << k.what;
        EXPECT_EQ(member(run.global("s"), 1, N)->scalar, k.n_after[1]) << k.what;
    }
}

// ------------------------------------------------------- structure stores

TEST(StructStore, WholeStructuresAreDeepCopiesOfTheirDefinition) {
    Program p;
    def_rec(p);
    const int32_t other = p.struct_def("other", {{"w", 6}});
    const int64_t g1 = p.global("g1", rec(1));
    const int64_t g2 = p.global("g2", rec(2));
    const int64_t o = p.global("o", Value::structure(other, 1, 1, {{Value::matrix(1, 1, {0})}}));
    Code &c = p.main();
    c.struct_path(531, g2, {});  // g2 = g1
    c.struct_path(19, g1, {});
    c.op("=");
    c.struct_path(533, g1, {A});  // g1.a = 0: g2 keeps its copy
    c.push_int(0);
    c.op("=");
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    EXPECT_EQ(run.top, 0);
    const matdesc *a = run.global("g1"), *b = run.global("g2");
    EXPECT_EQ(md_state(b->flags), STATE_BORROWED);
    EXPECT_EQ(member(b, 0, N)->scalar, 1.0);
    EXPECT_EQ(show(member(b, 0, A)), "m 2x2 [1 2 3 4]");
    EXPECT_EQ(show(member(a, 0, A)), "m 1x1 [0]");
    for (int k : {A, T, SA, X}) EXPECT_NE(member(a, 0, k)->data, member(b, 0, k)->data) << k;

    // Another definition: 506, nothing changes.
    Program q;
    def_rec(q);
    q.struct_def("other", {{"w", 6}});
    const int64_t h = q.global("h", rec(3));
    const int64_t w = q.global("w", Value::structure(1, 1, 1, {{Value::matrix(1, 1, {0})}}));
    q.main().struct_path(531, h, {});
    q.main().struct_path(19, w, {});
    q.main().op("=");
    q.main().end_of_code();
    Loaded refused(q);
    EXPECT_EQ(refused.run(), 1);
    EXPECT_EQ(refused.top, -506);
    EXPECT_EQ(member(refused.global("h"), 0, N)->scalar, 3.0);
    (void)o;
}

struct KindCase {
    const char *what;
    int target_opcode;
    std::vector<int32_t> path;
    Emit value;
    int32_t status;
};

TEST(StructStore, ValueKindsThatDoNotFitTheTarget) {
    const KindCase cases[] = {
        {"structure into a member", 533, {A}, [](Code &c) { c.struct_path(19, 112, {}); }, -181},
        {"matrix into a structure", 531, {}, mat(1, 1, {1}), -181},
        {"member of a structure array", 533, {N}, n(1), -519},
        {"string into a structure", 531, {}, text("x"), -181},
    };
    for (const KindCase &k : cases) {
        Program p;
        def_rec(p);
        const int64_t s = p.global("s", k.target_opcode == 533 && k.path[0] == N ? recs(2, 1) : rec(5));
        p.global("t", rec(6));
        Code &c = p.main();
        c.struct_path(k.target_opcode, s, k.path);
        k.value(c);
        c.op("=");
        c.end_of_code();
        Loaded run(p);
        EXPECT_EQ(run.run(), 1) << k.what;
        EXPECT_EQ(run.top, k.status) << k.what;
    }
}

// ------------------------------------------------------------ local roots

// A procedure with one local structure "s" of "rec": its code is `body`,
// and it returns s.n.
int32_t run_local(const std::function<void(Code &, int64_t g)> &body, double *n_out, double *g_n = nullptr) {
    Program p;
    def_rec(p);
    const int64_t g = p.global("g", rec(5));
    const int64_t proc = p.declare("f");
    Procedure f;
    f.locals = {Var{"s", TYPE_STRUCT, true, 0}};
    body(f.code, g);
    f.code.struct_path(22, 1, {N});
    f.code.retp();
    p.define(proc, Value::procedure_value(TYPE_PROC, 0, 1, f));
    p.main().frame_proc(proc);
    p.main().call_proc();
    p.main().end_of_code();
    Loaded run(p);
    register_rec(run);
    const int32_t status = run.run();
    if (status == 0 && run.top == 1) *n_out = run.stack[1].scalar;
    if (g_n) *g_n = member(run.global("g"), 0, N)->scalar;
    return status == 0 ? 0 : run.top;
}

TEST(MemberStore, LocalRoots) {
    double n = -1, gn = -1;
    // s.n = 7 on a fresh local: its default instance (n = 0) takes 7.
    EXPECT_EQ(run_local(
                  [](Code &c, int64_t) {
                      c.struct_path(534, 1, {N});
                      c.push_int(7);
                      c.op("=");
                  },
                  &n),
              0);
    EXPECT_EQ(n, 7.0);
    // A fresh local read as it is: the default n is 0.
    EXPECT_EQ(run_local([](Code &, int64_t) {}, &n), -152);
    // s = g; s.n = 8: the global keeps 5.
    EXPECT_EQ(run_local(
                  [](Code &c, int64_t g) {
                      c.struct_path(532, 1, {});
                      c.struct_path(19, g, {});
                      c.op("=");
                      c.struct_path(534, 1, {N});
                      c.push_int(8);
                      c.op("=");
                  },
                  &n, &gn),
              0);
    EXPECT_EQ(n, 8.0);
    EXPECT_EQ(gn, 5.0);
    // A refused store into a fresh local still leaves no block behind.
    EXPECT_EQ(run_local(
                  [](Code &c, int64_t) {
                      c.struct_path(534, 1, {A});
                      c.push_string("no");
                      c.op("=");
                  },
                  &n),
              -71);
}

// -------------------------------------------------------------- pointers

TEST(PointerStore, ThroughAGlobalPointer) {
    Program p;
    def_rec(p);
    const int64_t s = p.global("s", rec(5));
    const int64_t gp = p.global("gp", pointer_value(0));
    Code &c = p.main();
    c.struct_path(535, gp, {});  // gp = &s
    c.struct_pointer(1690, s, 0);
    c.op("=");
    c.struct_path(537, gp, {N});  // gp->n = 42
    c.push_int(42);
    c.op("=");
    c.struct_path(25, gp, {N});  // push gp->n
    c.struct_path(32, gp, {});  // push *gp
    c.struct_pointer(23, gp, 0);  // push gp
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.top, 3);
    EXPECT_EQ(member(run.global("s"), 0, N)->scalar, 42.0);
    EXPECT_EQ(run.stack[1].scalar, 42.0);
    EXPECT_EQ(run.stack[2].data, run.global("s")->data);
    EXPECT_EQ(pointer_kind(run.global("gp")), 1);
    // The pushed pointer is the global's, borrowed from it.
    EXPECT_EQ(md_type(run.stack[3].flags), uint32_t{TYPE_STRUCT_PTR});
    EXPECT_EQ(md_state(run.stack[3].flags), uint32_t{STATE_BORROWED});
    EXPECT_EQ(run.stack[3].rows, s);
    EXPECT_EQ(pointer_kind(&run.stack[3]), 1);
    run.top = 0;
}

TEST(PointerPush, APointerThatPointsNowhereIsRefused) {
    Program p;
    def_rec(p);
    const int64_t gp = p.global("gp", pointer_value(0));
    Code &c = p.main();
    c.struct_pointer(23, gp, 0);
    c.end_of_code();
    Loaded run(p);
    EXPECT_NE(run.run(), 0);
    EXPECT_EQ(run.top, -152);
}

// g has a local structure s and calls f(&s); f stores through its pointer
// parameter p, which changes g's s in place; g returns s.n and s.a.
struct CallerRun {
    int32_t status;
    double n;
    std::string a;
};
CallerRun caller_local(const std::function<void(Code &)> &in_f) {
    Program p;
    def_rec(p);
    const int64_t gp = p.global("gp", pointer_value(0));
    p.global("t", rec(4));  // item 112
    const int64_t fi = p.declare("f");
    const int64_t gi = p.declare("g");
    Procedure f;
    f.params = {Var{"p", TYPE_STRUCT_PTR, true, 0}};
    in_f(f.code);
    f.code.retp();
    Procedure g;
    g.locals = {Var{"s", TYPE_STRUCT, true, 0}};
    g.code.frame_proc(fi);
    g.code.struct_pointer(1689, 1, 0);
    g.code.call_proc();
    g.code.struct_path(22, 1, {N});
    g.code.struct_path(22, 1, {A});
    g.code.retp();
    p.define(fi, Value::procedure_value(TYPE_PROC, 1, 0, f));
    p.define(gi, Value::procedure_value(TYPE_PROC, 0, 2, g));
    p.main().frame_proc(gi);
    p.main().call_proc();
    p.main().end_of_code();
    (void)gp;
    Loaded run(p);
    register_rec(run);
    const int32_t status = run.run();
    if (status != 0) return {run.top, 0, ""};
    EXPECT_EQ(run.top, 2);
    return {0, run.stack[1].scalar, show(&run.stack[2])};
}

TEST(PointerStore, ThroughALocalPointerIntoTheCallersStructure) {
    // p->n = 11: g's fresh s becomes the default instance with n = 11.
    CallerRun r = caller_local([](Code &c) {
        c.struct_path(538, 1, {N});
        c.push_int(11);
        c.op("=");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.n, 11.0);
    // p->a = [4 5] and p->n = 3: both land in g's s.
    r = caller_local([](Code &c) {
        c.struct_path(538, 1, {A});
        c.constant(1558, 1, 2, false, false, 6, words_of({4, 5}));
        c.op("=");
        c.struct_path(538, 1, {N});
        c.push_int(3);
        c.op("=");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.n, 3.0);
    EXPECT_EQ(r.a, "m 1x2 [4 5]");
    // *p = t: g's s takes a copy of the whole structure.
    r = caller_local([](Code &c) {
        c.struct_pointer(539, 1, 0);
        c.struct_path(19, 112, {});
        c.op("=");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.n, 4.0);
    EXPECT_EQ(r.a, "m 2x2 [1 2 3 4]");
    // gp = p: a global pointer may not hold a local's address.
    r = caller_local([](Code &c) {
        c.struct_path(535, 56, {});
        c.struct_pointer(24, 1, 0);
        c.op("=");
    });
    EXPECT_EQ(r.status, -549);
}

TEST(InstanceStore, ReplacesOneInstanceOfAStructureArray) {
    // s[2] = t on a 1x3 array; s.inner[2] = t on a member array.
    Program p;
    def_rec(p);
    const int32_t outer = p.struct_def("outer", {{"inner", 19, 0}, {"k", 16}});
    const int64_t s = p.global("s", recs(1, 3));
    const int64_t t = p.global("t", rec(9));
    const int64_t o = p.global("o", Value::structure(outer, 1, 1, {{recs(1, 3), Value::scalar_value(0)}}));
    Code &c = p.main();
    c.struct_path(787, s, {});
    c.push_int(2);
    c.op(OPC_op_index_close);
    c.struct_path(19, t, {});
    c.op("=");
    c.struct_path(789, o, {0});
    c.push_int(3);
    c.op(OPC_op_index_close);
    c.struct_path(19, t, {});
    c.op("=");
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    EXPECT_EQ(run.top, 0);
    const matdesc *sv = run.global("s");
    // n of the instances: 1, 9, 3; the stored instance has its own blocks.
    EXPECT_EQ(member(sv, 0, N)->scalar, 1.0);
    EXPECT_EQ(member(sv, 1, N)->scalar, 9.0);
    EXPECT_EQ(member(sv, 2, N)->scalar, 3.0);
    EXPECT_NE(member(sv, 1, A)->data, member(run.global("t"), 0, A)->data);
    const matdesc *inner = member(run.global("o"), 0, 0);
    EXPECT_EQ(member(inner, 1, N)->scalar, 2.0);
    EXPECT_EQ(member(inner, 2, N)->scalar, 9.0);
}

}  // namespace

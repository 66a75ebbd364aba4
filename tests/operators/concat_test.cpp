// Concatenation through programs: "|" and "~" on matrices, complex with
// real, strings as character elements, empty operands and the errors;
// structure arrays and mdtfastcat through the handlers.
#include "tests/operators/ops_fixture.h"
#include "kernel/values/values.h"
#include "tests/operators/relops_fixture.h"

using namespace relops_test;

namespace {

// Operands are joined downwards or sideways and the joined value is checked for sizes, element
// order and complexity, or the error code is checked instead. Matrix cases and mdtfastcat run as
// small programs through binop and run_ops. Structure arrays are built by struct_value, pushed on
// a stack_env and passed straight to the handlers, and member_values reads the result back.
// Elements are listed row by row throughout, so a sideways join interleaves its operands.
struct Case {
    const char *name;
    int opcode;
    Operand l, r;
    int32_t error;
    int64_t rows, cols;
    std::vector<double> want;  // real parts, then imaginary parts
    bool cplx = false;
};

// Misfits have a code per direction: 46 when the column counts differ under "|", 47 when the row
// counts differ under "~". Operands of a kind that cannot be joined give 165, even when both are
// arrays of the same size.
TEST(Concat, Matrices) {
    // A real operand contributes zero imaginary parts: 1;2 with imaginary parts 3;4, joined to the
    // real 5;6, gives real parts 1 5 2 6 and then imaginary parts 3 0 4 0.
    const std::vector<Case> cases = {
        {"2x2 | 1x2", OPC_op_vcat, {M(2, 2, {1, 2, 3, 4})}, {M(1, 2, {5, 6})}, 0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {"temporary 2x2 | 1x2", OPC_op_vcat, {temp(M(2, 2, {1, 2, 3, 4}))}, {temp(M(1, 2, {5, 6}))}, 0, 3, 2,
         {1, 2, 3, 4, 5, 6}},
        {"2x2 ~ 2x1", OPC_op_hcat, {M(2, 2, {1, 2, 3, 4})}, {M(2, 1, {5, 6})}, 0, 2, 3, {1, 2, 5, 3, 4, 6}},
        {"scalars ~", OPC_op_hcat, {S(1)}, {S(2)}, 0, 1, 2, {1, 2}},
        {"'abc' | 1", OPC_op_vcat, {Str("abc")}, {S(1)}, 0, 2, 1, {chars8("abc"), 1}},
        {"long string gives 8 bytes", OPC_op_hcat, {Str("abcdefghij")}, {Str("x")}, 0, 1, 2,
         {chars8("abcdefgh"), chars8("x")}},
        {"2x3 real | 1x3 complex", OPC_op_vcat, {M(2, 3, {1, 2, 3, 4, 5, 6})}, {Z(1, 3, {7, 8, 9}, {1, 0, 2})}, 0, 3, 3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 1, 0, 2}, true},
        {"complex ~ real", OPC_op_hcat, {Z(2, 1, {1, 2}, {3, 4})}, {M(2, 1, {5, 6})}, 0, 2, 2, {1, 5, 2, 6, 3, 0, 4, 0},
         true},
        {"zero imaginary parts stay complex", OPC_op_vcat, {Z(1, 1, {1}, {0})}, {S(2)}, 0, 2, 1, {1, 2, 0, 0}, true},
        {"empty | x", OPC_op_vcat, {Empty()}, {Z(1, 2, {1, 2}, {3, 4})}, 0, 1, 2, {1, 2, 3, 4}, true},
        {"x ~ empty", OPC_op_hcat, {M(1, 2, {1, 2})}, {Empty()}, 0, 1, 2, {1, 2}},
        {"2x3 | 2x2", OPC_op_vcat, {M(2, 3, {1, 2, 3, 4, 5, 6})}, {M(2, 2, {1, 2, 3, 4})}, 46, 0, 0, {}},
        {"2x3 ~ 3x3", OPC_op_hcat, {M(2, 3, {1, 2, 3, 4, 5, 6})}, {M(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9})}, 47, 0, 0, {}},
        {"matrix | string array", OPC_op_vcat, {M(1, 1, {1})}, {SA(1, 1, {"a"})}, 165, 0, 0, {}},
        {"matrix ~ array", OPC_op_hcat, {M(1, 1, {1})}, {A({1}, {1})}, 165, 0, 0, {}},
        {"array | array", OPC_op_vcat, {A({1}, {1})}, {A({1}, {1})}, 165, 0, 0, {}},
    };
    for (const Case &c : cases) {
        ProgramRun r = binop(c.opcode, c.l, c.r);
        SCOPED_TRACE(std::string(c.name) + "\n" + r.listing);
        // This assertion sits in the test body itself, so a wrong code ends the whole test and the
        // later cases do not run.
        ASSERT_EQ(r.error(), c.error) << r.errors;
        if (c.error)
            continue;
        const matdesc &v = r.result();
        EXPECT_EQ(md_type(v.flags), TYPE_MATRIX);
        EXPECT_EQ(v.rows, c.rows);
        EXPECT_EQ(v.cols, c.cols);
        EXPECT_EQ((v.flags & MD_COMPLEX) != 0, c.cplx);
        EXPECT_EQ(values(v), c.want);
    }
    // Both empty: an empty matrix.
    ProgramRun r = binop(OPC_op_hcat, {Empty()}, {Empty()});
    ASSERT_EQ(r.error(), 0);
    EXPECT_TRUE(r.result().flags & MD_EMPTY);
    // A variable on the left keeps its block.
    r = binop(OPC_op_vcat, {M(1, 2, {1, 2})}, {M(1, 2, {3, 4})});
    ASSERT_EQ(r.error(), 0);
    EXPECT_EQ(r.loaded->global("v0")->rows, 1);
    EXPECT_NE(r.loaded->global("v0")->data, r.result().data);
}

// One instance of a one-member structure whose member is a scalar.
matdesc struct_value(int32_t def, int64_t rows, int64_t cols, double first) {
    const int64_t n = rows * cols;
    // The block is zeroed, so fields not set below stay zero. It passes to the returned record,
    // and whoever ends up with that record must release it.
    auto *members = static_cast<struct_member *>(plat_calloc(size_t(n), sizeof(struct_member)));
    for (int64_t k = 0; k < n; ++k) {
        members[k].kind = TYPE_MATRIX;
        std::strcpy(members[k].name, "x");
        members[k].value.flags = FLAGS_STACK_SCALAR;
        members[k].value.scalar = first + double(k);
        members[k].value.rows = members[k].value.cols = 1;
    }
    matdesc m{};
    // A strucdesc is laid over the matdesc so that a structure can travel in an ordinary stack
    // slot; member_values makes the same cast in reverse.
    auto *s = reinterpret_cast<strucdesc *>(&m);
    s->def_index = def;
    s->member_count = 1;
    s->flags = TYPE_STRUCT;
    s->words = uint64_t(n) * STRUCT_MEMBER_WORDS;
    s->gsep = members;
    s->rows = rows;
    s->scol = cols;
    return m;
}

// Stepping one member per instance is right only because these structures have a single member.
std::vector<double> member_values(const matdesc &m) {
    const auto *s = reinterpret_cast<const strucdesc *>(&m);
    std::vector<double> v;
    for (int64_t k = 0; k < s->rows * s->scol; ++k)
        v.push_back(s->gsep[k].value.scalar);
    return v;
}

TEST(Concat, StructureArrays) {
    struct Row {
        stack_handler op;
        int64_t lr, lc, rr, rc;
        int32_t ldef, rdef;
        int32_t result;  // 0 or the error
        int64_t rows, cols;
        std::vector<double> want;
    };
    // Left elements count from 1 and right ones from 10, which shows where each came from: 1;2
    // beside 10 11;12 13 gives 1 10 11, then 2 12 13. In the last row both the definitions and the
    // row counts differ, and 508 wins over 47.
    const Row rows[] = {
        {op_vcat, 1, 2, 1, 2, 3, 3, 0, 2, 2, {1, 2, 10, 11}},
        {op_hcat, 2, 1, 2, 2, 3, 3, 0, 2, 3, {1, 10, 11, 2, 12, 13}},
        {op_vcat, 1, 2, 1, 3, 3, 3, 46, 0, 0, {}},
        {op_hcat, 1, 2, 2, 2, 3, 3, 47, 0, 0, {}},
        {op_vcat, 1, 2, 1, 2, 3, 4, 508, 0, 0, {}},  // before the shape
        {op_hcat, 1, 2, 2, 2, 3, 4, 508, 0, 0, {}},
    };
    for (const Row &row : rows) {
        ops_test::stack_env env;
        env.push(struct_value(row.ldef, row.lr, row.lc, 1));
        env.push(struct_value(row.rdef, row.rr, row.rc, 10));
        // The handler returns the number of results, or the error code negated.
        const int32_t r = env.run(row.op);
        if (row.result) {
            EXPECT_EQ(r, -row.result);
            env.top = 0;  // the unwinding has released both
            continue;
        }
        ASSERT_EQ(r, 1);
        const auto *s = reinterpret_cast<const strucdesc *>(&env.at(1));
        EXPECT_EQ(s->rows, row.rows);
        EXPECT_EQ(s->scol, row.cols);
        EXPECT_EQ(s->words, uint64_t(row.rows * row.cols) * STRUCT_MEMBER_WORDS);
        EXPECT_EQ(member_values(env.at(1)), row.want);
        struct_value_free(&env.at(1));
        // The result was freed by hand just above, so the slot must no longer count as occupied.
        env.top = 0;
    }
}

// The count is pushed last, above the vectors it covers. The call replaces all four entries with
// one 4x3 matrix, whose first row, 1 5 9, takes the first element of each vector.
TEST(Concat, Mdtfastcat) {
    // Three 4x1 vectors side by side: column j is vector j.
    ProgramRun r = run_ops({{M(4, 1, {1, 2, 3, 4})}, {temp(M(4, 1, {5, 6, 7, 8}))}, {M(4, 1, {9, 10, 11, 12})}, {S(3)}},
                           {OPC_intr_mdtfastcat});
    ASSERT_EQ(r.error(), 0) << r.errors;
    EXPECT_EQ(r.loaded->top, 1);
    EXPECT_EQ(r.result().rows, 4);
    EXPECT_EQ(r.result().cols, 3);
    EXPECT_EQ(values(r.result()), (std::vector<double>{1, 5, 9, 2, 6, 10, 3, 7, 11, 4, 8, 12}));

    struct Row {
        std::vector<Operand> operands;
        int32_t error;
    };
    // A count of 2 with one vector below it reaches past the stack, and 0 and NaN name no vectors,
    // so all three give 105. The 1x1 matrix holding 2 is refused by kind before its value matters.
    const std::vector<Row> rows = {
        {{{M(4, 2, {1, 2, 3, 4, 5, 6, 7, 8})}, {S(1)}}, 167},
        {{{M(4, 1, {1, 2, 3, 4})}, {M(3, 1, {1, 2, 3})}, {S(2)}}, 47},
        {{{M(4, 1, {1, 2, 3, 4})}, {M(1, 1, {2})}}, 71},  // count not a scalar
        {{{Str("abc")}, {S(1)}}, 71},
        // The count must name vectors that are on the stack.
        {{{M(4, 1, {1, 2, 3, 4})}, {S(2)}}, 105},
        {{{M(4, 1, {1, 2, 3, 4})}, {S(0)}}, 105},
        {{{M(4, 1, {1, 2, 3, 4})}, {S(NaN)}}, 105},
        {{}, 105},
    };
    for (const Row &row : rows) {
        ProgramRun bad = run_ops(row.operands, {OPC_intr_mdtfastcat});
        SCOPED_TRACE(bad.listing);
        EXPECT_EQ(bad.error(), row.error);
    }
}

}  // namespace

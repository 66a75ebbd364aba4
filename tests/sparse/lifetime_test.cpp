// Sparse values as they move through a run: assignment moves a temporary
// and copies a borrowed value, procedure returns hand locals over and copy
// globals, built-ins leave borrowed operands as they were, and every path,
// failing ones included, releases each handle once (the suite runs under
// AddressSanitizer and LeakSanitizer). Also the `sparse` statement and the
// trap result at the handler level.
#include <cmath>

#include "kernel/include/uidebug.h"
#include "kernel/spbuiltins/spbuiltins.h"
#include "tests/sparse/program_fixture.h"

// Declared here so that the handler-level tests can call them directly. Each takes the index of
// the top stack entry and returns the new top, or a negated error code.
int32_t stmt_sparse(run_ctx &ctx, int32_t top);
int32_t intr_spgetnze(run_ctx &ctx, int32_t top);
int32_t intr_sptscalar(run_ctx &ctx, int32_t top);

namespace sparse_test {
namespace {

// x = [1 0 2; 0 3 0; 4 5 6]
Push sample() {
    // The three columns run in parallel as value, row and column, with one-based positions: the
    // second triplet puts 2 at row 1, column 3, and the fourth puts 4 at row 3, column 1.
    return call(OPC_intr_spcreate, {num(3), num(3), col({1, 2, 3, 4, 5, 6}), col({1, 1, 2, 3, 3, 3}),
                                    col({1, 3, 2, 1, 2, 3})});
}
// The dense form of sample(), row after row, in the order elements() gives for a variable filled
// by spToDense.
const std::vector<double> SAMPLE = {1, 0, 2, 0, 3, 0, 4, 5, 6};

class SparseLifetime : public SparseRuns {
protected:
    const matdesc *record(const char *name) { return global(name); }
};

// The order of statements carries the test: y copies x before x is overwritten, so y can show the
// sample afterwards only if the copy has storage of its own.
TEST_F(SparseLifetime, AssignmentMovesTemporariesAndCopiesVariables) {
    Script s;
    // The number beside a variable in set() and var() has to suit its kind: these programs use 38
    // with sparse globals, 6 with dense ones and 39 with a sparse local or parameter.
    const int64_t x = s.sparse("x"), y = s.sparse("y"), dx = s.dense("dx"), dy = s.dense("dy");
    s.set(x, 38, sample());
    s.set(y, 38, var(x, 38));                               // a copy of x's matrix
    s.set(x, 38, call(OPC_intr_spzeros, {num(2), num(2)}));  // x's old handle goes
    s.set(x, 38, var(x, 38));                               // into itself: nothing changes
    s.set(dx, 6, call(OPC_intr_sptodense, {var(x, 38)}));
    s.set(dy, 6, call(OPC_intr_sptodense, {var(y, 38)}));
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    EXPECT_EQ(elements("dy"), SAMPLE);
    EXPECT_EQ(elements("dx"), std::vector<double>(4, 0.0));
    const matdesc *rx = record("x"), *ry = record("y");
    EXPECT_EQ(md_type(rx->flags), TYPE_SPARSE);
    // A stored variable is marked as borrowed, which tells an operation reading it that the handle
    // is not its own to release.
    EXPECT_EQ(md_state(rx->flags), STATE_BORROWED);
    EXPECT_EQ(rx->words, 13u);
    EXPECT_EQ(rx->rows, 2);
    EXPECT_NE(rx->data, ry->data);
    // symbol_lookup gives an offset in units of bytes, so it is divided by the item size before it
    // can index the symbol items.
    EXPECT_EQ(state()->items[symbol_lookup(state(), "y", 0) / SYMBOL_ITEM_SIZE].kind, TYPE_SPARSE);
}

TEST_F(SparseLifetime, SparseAndDenseVariablesKeepTheirKinds) {
    for (const bool sparse_into_dense : {true, false}) {
        SCOPED_TRACE(sparse_into_dense ? "sparse into dense" : "dense into sparse");
        Script s;
        const int64_t x = s.sparse("x"), d = s.dense("d");
        if (sparse_into_dense)
            s.set(d, 6, call(OPC_intr_speye, {num(2)}));
        else
            s.set(x, 38, col({1, 2}));
        // The run's own return value and the error number reported for the program are two
        // different things, and both are pinned here, for either direction of the assignment.
        EXPECT_EQ(run(s.done()), 493);
        EXPECT_EQ(reported(), 181);
    }
}

TEST_F(SparseLifetime, ProcedureReturnsHandOverLocalsAndCopyGlobals) {
    Script s;
    // g is the global that one procedure returns; a and b receive the two results, and da and db
    // are their dense forms for comparison.
    const int64_t g = s.sparse("g"), a = s.sparse("a"), b = s.sparse("b"), da = s.dense("da"), db = s.dense("db");
    // local(): s = spEye(2); retp(s);   global(): retp(g);
    const int64_t local = s.p.declare("local"), from_global = s.p.declare("global");
    mxb::Procedure f;
    f.locals = {mxb::Var{"s"}};
    // An assignment takes its target first, then the value, then the assign opcode; the two
    // assignments in this body follow that order.
    f.code.target_local(1, 39);
    // call() yields a function that appends code, so it can be applied straight to a procedure
    // body as well as passed to set().
    call(OPC_intr_speye, {num(2)})(f.code);
    f.code.op(OPC_op_assign);
    f.code.target_local(1, 39);  // s = s keeps the local's own storage
    f.code.push_local(1, 39);
    f.code.op(OPC_op_assign);
    f.code.push_local(1, 39);
    f.code.retp();
    // The 0 agrees with the empty parameter list of f; the procedure with one parameter in the
    // next test passes 1 here.
    s.p.define(local, Value::procedure_value(TYPE_PROC, 0, 1, f));
    mxb::Procedure h;
    h.code.push_global(g, 38);
    h.code.retp();
    s.p.define(from_global, Value::procedure_value(TYPE_PROC, 0, 1, h));
    s.set(g, 38, sample());
    s.set(a, 38, [local](mxb::Code &c) {
        c.frame_proc(local);
        c.call_proc();
    });
    s.set(b, 38, [from_global](mxb::Code &c) {
        c.frame_proc(from_global);
        c.call_proc();
    });
    s.set(g, 38, call(OPC_intr_speye, {num(1)}));  // b must not share g's old handle
    // The dense copies are taken after g has been replaced by a 1x1 identity, so a result still
    // tied to g's old matrix would show up in db.
    s.set(da, 6, call(OPC_intr_sptodense, {var(a, 38)}));
    s.set(db, 6, call(OPC_intr_sptodense, {var(b, 38)}));
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    EXPECT_EQ(elements("da"), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(elements("db"), SAMPLE);
}

TEST_F(SparseLifetime, ASparseArgumentReachesTheProcedure) {
    Script s;
    const int64_t x = s.sparse("x"), n = s.dense("n");
    const int64_t count = s.p.declare("count");
    mxb::Procedure f;
    // The parameter takes slot 1, the same number the body uses to reach it as a local.
    f.params = {mxb::Var{"m"}};
    // m = m: the argument is the caller's; the local takes a copy.
    f.code.target_local(1, 39);
    f.code.push_local(1, 39);
    f.code.op(OPC_op_assign);
    f.code.push_local(1, 39);
    f.code.op(OPC_intr_spnumnze);
    f.code.retp();
    s.p.define(count, Value::procedure_value(TYPE_PROC, 1, 1, f));
    s.set(x, 38, sample());
    s.set(n, 6, [count, x](mxb::Code &c) {
        c.frame_proc(count);
        // Arguments are pushed between frame_proc and call_proc; a call without arguments has
        // nothing between the two.
        c.push_global(x, 38);
        c.call_proc();
    });
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    EXPECT_EQ(number("n"), 6.0);
    // Reading the caller's handle after the call shows that neither the self-assignment inside the
    // procedure nor its return released or changed x.
    EXPECT_EQ(spm_get_property(sparse_handle(record("x")), SPM_PROP_NONZEROS), 6u);
}

// x is passed as a variable to one built-in after another in a single run. A built-in that
// released it or changed it would spoil a later statement or the final comparison.
TEST_F(SparseLifetime, BuiltInsLeaveABorrowedOperandAsItWas) {
    Script s;
    const int64_t x = s.sparse("x"), y = s.sparse("y"), d = s.dense("d"), v = s.dense("v"), r = s.dense("r"),
                  c = s.dense("c"), after = s.dense("after");
    s.set(x, 38, sample());
    s.set(d, 6, call(OPC_intr_sptodense, {var(x, 38)}));
    // d is overwritten on purpose: its value is not checked, the repeated use of x is what counts.
    s.set(d, 6, call(OPC_intr_spnumnze, {var(x, 38)}));
    s.set3(v, r, c, call(OPC_intr_spgetnze, {var(x, 38)}));
    s.set(y, 38, call(OPC_intr_spsubmat, {var(x, 38), num(0), num(0)}));
    s.set(d, 6, call(OPC_intr_spdensesubmat, {var(x, 38), col({2}), num(0)}));
    s.print(var(x, 38));
    // This conversion comes last so that it sees the effect of the calls and the print before it.
    s.set(after, 6, call(OPC_intr_sptodense, {var(x, 38)}));
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    EXPECT_EQ(elements("after"), SAMPLE);
    EXPECT_NE(record("x")->data, record("y")->data);
    EXPECT_EQ(spm_get_property(sparse_handle(record("x")), SPM_PROP_NONZEROS), 6u);
}

TEST_F(SparseLifetime, TheSparseStatementLeavesTheEmptyValue) {
    Script s;
    const int64_t e = s.sparse("e");
    s.set(e, 38, empty_sparse());
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    const matdesc *v = record("e");
    EXPECT_EQ(md_type(v->flags), TYPE_SPARSE);
    // The empty value still reports one row and one column, so its dimensions cannot tell it from
    // a real 1x1 matrix; the flag and the marker word do.
    EXPECT_NE(v->flags & MD_EMPTY, 0u);
    EXPECT_EQ(v->rows, 1);
    EXPECT_EQ(v->cols, 1);
    EXPECT_EQ(v->words, 1u);
    // Bit patterns are compared because == on doubles would fail for a marker that is a NaN, even
    // with identical bits.
    EXPECT_EQ(double_to_bits(v->data[0]), EMPTY_MARKER_BITS);
}

TEST_F(SparseLifetime, TheDebuggerSeesTheNonzeroCount) {
    Script s;
    const int64_t e = s.sparse("e"), x = s.sparse("x");
    // x is assigned before e, yet e is expected at index 0: the order of assignment does not
    // decide the index.
    s.set(x, 38, sample());
    s.set(e, 38, empty_sparse());
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    uidebug_session *session = uidebug_create(ws, nullptr, 1);
    ASSERT_NE(session, nullptr);
    // The empty value must report one row, no nonzeros and the empty mark; the sample reports
    // three rows and its six stored entries.
    struct {
        int index;
        int64_t rows, nonzeros;
        int32_t empty;
    } expected[] = {{0, 1, 0, 1}, {1, 3, 6, 0}};  // e, x
    for (const auto &k : expected) {
        char name[33];
        // The outputs start at values that a correct answer would not leave in the checked fields,
        // so one the call fails to write is noticed.
        int32_t kind = 0, cplx = -1, empty = -1;
        int64_t rows = -1, cols = -1, nz = -1;
        ASSERT_EQ(uidebug_get_global(session, k.index, name, &kind, &rows, &cols, &nz, &cplx, &empty), 0);
        EXPECT_EQ(kind, int32_t{TYPE_SPARSE}) << name;
        EXPECT_EQ(rows, k.rows) << name;
        EXPECT_EQ(nz, k.nonzeros) << name;
        EXPECT_EQ(empty, k.empty) << name;
    }
    uidebug_destroy(session);
}

// Every allocation of a run that builds, selects, exports and prints sparse
// values fails in turn: the run ends normally or with a numbered error, and
// nothing leaks.
TEST_F(SparseLifetime, EveryFailedAllocationEndsCleanly) {
    Script s;
    const int64_t x = s.sparse("x"), y = s.sparse("y"), z = s.sparse("z"), d = s.dense("d"), v = s.dense("v"),
                  r = s.dense("r"), c = s.dense("c");
    s.set(x, 38, sample());
    // The element in row 1, column 2 has real part 0 and imaginary part 1, so z takes the later
    // statements through complex data with a purely imaginary entry.
    s.set(z, 38, call(OPC_intr_densetosp, {mat(2, 2, {1, 0, 0, 2}, {0, 1, 0, 0}), num(0)}));
    s.set(y, 38, call(OPC_intr_spsubmat, {var(x, 38), col({3, 1}), num(0)}));
    // y already holds the submatrix here, so this assignment has to drop one handle and copy
    // another, and an allocation may fail between the two.
    s.set(y, 38, var(x, 38));
    s.set(d, 6, call(OPC_intr_spdensesubmat, {var(z, 38), num(0), num(0)}));
    s.set3(v, r, c, call(OPC_intr_spgetnze, {var(z, 38)}));
    s.print(var(x, 38));
    // The inner call's result is a temporary that no variable holds; if the outer conversion
    // fails, it still has to be released.
    s.set(d, 6, call(OPC_intr_sptodense, {call(OPC_intr_spones, {num(2), num(2), col({1}), col({2})})}));
    // The callback gets the result of each run. A nonzero result may come without a reported
    // number, hence the 0 among the accepted values; a number outside the list fails the test.
    run_failing_each_call(s.done(), [&](int result) {
        if (result != 0) {
            const int e = reported();
            EXPECT_TRUE(e == 0 || e == 30 || e == 286 || e == 567) << host_test::captured_errors;
        }
    });
}

// Handler-level cases: a run context over the fixture's workspace.
class SparseHandlers : public SparseRuns {
public:
    // The base fixture goes first because the workspace it prepares gives the stack size. ctx
    // keeps raw pointers to the members es and stack, so the stack vector must not be resized
    // afterwards.
    void SetUp() override {
        SparseRuns::SetUp();
        stack.assign(size_t(state()->maxlocals) + STACK_SPARE_ENTRIES, matdesc{});
        es.current_frame = &frame;
        ctx.ws = state();
        ctx.es = &es;
        ctx.stack = stack.data();
    }
    void TearDown() override {
        // Entries a test left on the stack are released while the workspace still exists, from the
        // last index down. A test that releases an entry itself must clear it first.
        unwind_stack(stack.data(), int32_t(stack.size()) - 1);
        SparseRuns::TearDown();
    }
    // Runs one handler on hand-made code. The bytes are copied into 64-bit words, which gives them
    // 8-byte alignment, with zeroed room behind: 12 bytes take 12 / 8 + 2 = 3 words. The cursor
    // starts at 4, just past the opcode word, and the words stay in a member so that cursor()
    // remains valid after the call.
    int32_t handle(stack_handler h, const mxb::Code &code, int32_t top) {
        const auto &bytes = code.bytes();
        words.assign(bytes.size() / 8 + 2, 0);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        ctx.code_start = reinterpret_cast<const uint8_t *>(words.data());
        ctx.code_length = int64_t(bytes.size());
        ctx.cursor = ctx.code_start + 4;
        return h(ctx, top);
    }
    int64_t cursor() const { return ctx.cursor - ctx.code_start; }

    std::vector<matdesc> stack;
    std::vector<uint64_t> words;
    exec_state es{};
    call_frame frame{};
    run_ctx ctx{};
};

TEST_F(SparseHandlers, SparseStatementSkipsItsInlineRecord) {
    mxb::Code code;
    // The inline record is a 1x3 matrix, but the statement has to step over it and push the empty
    // value, not 1, 2, 3.
    code.constant(OPC_stmt_sparse, 1, 1, false, true, TYPE_MATRIX, {1, 2, 3});
    EXPECT_EQ(handle(stmt_sparse, code, 0), 1);
    // The record starts at 8 (the opcode word, then alignment): a 40-byte
    // head and three words.
    EXPECT_EQ(cursor(), 8 + 40 + 24);
    EXPECT_EQ(stack[1].flags, 0x4026u);
    EXPECT_EQ(double_to_bits(stack[1].data[0]), EMPTY_MARKER_BITS);
    // With the stack one entry below its limit: 31.
    const int32_t top = state()->maxlocals - 1;
    // The push would need index maxlocals, so the handler refuses it with the negated error
    // instead of a new top.
    EXPECT_EQ(handle(stmt_sparse, code, top), -ERR_EXEC_STACK_DEEP);
    // A record that runs past the code.
    mxb::Code cut;
    cut.op(OPC_stmt_sparse);
    // One 8-byte number is far less than the 40-byte head, so the handler has to notice the end
    // from code_length before it reads the head.
    cut.i64(1);
    EXPECT_EQ(handle(stmt_sparse, cut, 1), -ERR_CORRUPT);
}

// spTScalar(s, scal, rinds, 0) on the symmetric [2 1 0; 1 3 4; 0 4 5] made
// through the library (programs cannot make one yet): the dense result and
// whether it kept the symmetric kind.
std::vector<double> scaled_symmetric(SparseHandlers &f, double scal, double row, bool *symmetric) {
    sparse_matrix *h = spm_create(3, 3);
    EXPECT_EQ(spm_set_property(h, SPM_PROP_SYMMETRIC), SPM_OK);
    // Each row is value, row, column, here zero-based. Only the diagonal and the upper triangle go
    // in: 1 at (0, 1) also stands for (1, 0) because of the symmetric property set before.
    const double e[][3] = {{2, 0, 0}, {3, 1, 1}, {5, 2, 2}, {1, 0, 1}, {4, 1, 2}};
    for (const auto &x : e) EXPECT_EQ(spm_insert_entry(h, x[0], uint64_t(x[1]), uint64_t(x[2])), SPM_OK);
    EXPECT_EQ(spm_finish(h), SPM_OK);
    // From here the stack entry holds the handle; the function releases whatever the handler
    // leaves in entry 1.
    f.stack[1] = sparse_value_of(h);
    make_stack_scalar(&f.stack[2], scal);
    make_stack_scalar(&f.stack[3], row);
    make_stack_scalar(&f.stack[4], 0);
    mxb::Code code;
    code.op(OPC_intr_sptscalar);
    EXPECT_EQ(f.handle(intr_sptscalar, code, 4), 1);
    std::vector<double> out(9, -1.0);
    const sparse_matrix *r = sparse_handle(&f.stack[1]);
    *symmetric = spm_kind(r) == SPM_KIND_SYMMETRIC;
    EXPECT_EQ(spm_to_dense(sparse_handle(&f.stack[1]), SPM_ONE_BASE, nullptr, 0, nullptr, 0, out.data()), SPM_OK);
    release_temporary(&f.stack[1]);
    // Cleared after the release, so that the unwinding in TearDown does not release the same
    // handle again.
    f.stack[1] = matdesc{};
    return out;
}

TEST_F(SparseHandlers, SpTScalarOnASymmetricHandle) {
    bool symmetric = false;
    // Row index 0 scales the whole matrix: 2, 1, 3, 4, 5 become 4, 2, 6, 8, 10 on both sides of
    // the diagonal.
    EXPECT_EQ(scaled_symmetric(*this, 2, 0, &symmetric), (std::vector<double>{4, 2, 0, 2, 6, 8, 0, 8, 10}));
    EXPECT_TRUE(symmetric) << "all entries scaled in place keep the kind";
    // One row: the export gives the diagonal first and the mirror last, so
    // its rows do not come in ascending order; only row 3 may change.
    EXPECT_EQ(scaled_symmetric(*this, 2, 3, &symmetric), (std::vector<double>{2, 1, 0, 1, 3, 4, 0, 8, 10}));
    // Scaling row 3 alone makes (3, 2) equal to 8 while (2, 3) stays 4, so the result can no
    // longer be held as symmetric.
    EXPECT_FALSE(symmetric);
    EXPECT_EQ(scaled_symmetric(*this, -1, 2, &symmetric), (std::vector<double>{2, 1, 0, -1, -3, -4, 0, 4, 5}));
}

TEST_F(SparseHandlers, SpgetnzeNeedsRoomForTwoMoreResults) {
    sparse_matrix *h = spm_create(2, 2);
    ASSERT_EQ(spm_insert_entry(h, 5.0, 1, 0), SPM_OK);
    ASSERT_EQ(spm_finish(h), SPM_OK);
    mxb::Code code;
    code.op(OPC_intr_spgetnze);
    // The first of the three results can take the operand's place, but the last would land at
    // index maxlocals, the index the sparse statement is refused above.
    const int32_t top = state()->maxlocals - 2;
    stack[size_t(top)] = sparse_value_of(h);
    EXPECT_EQ(handle(intr_spgetnze, code, top), -ERR_EXEC_STACK_DEEP);
    // The raised error released the operand.
    EXPECT_EQ(stack[size_t(top)].data, nullptr);
}

TEST_F(SparseHandlers, TrapResultIsAOneByOneSparseErrorCode) {
    stack[1] = matdesc{};
    stack[1].flags = TYPE_MATRIX;
    // The entry owns a block from the platform allocator, so both calls below start from a value
    // that has to be released or replaced, not just overwritten.
    stack[1].data = static_cast<double *>(plat_calloc(1, 8));
    stack[1].rows = stack[1].cols = 1;
    stack[1].words = 1;
    es.trap_flags = 1;
    // With the trap on, the call succeeds: the top stays at 1 and the operand's entry now holds a
    // sparse 1x1 whose single element carries error code 50.
    EXPECT_EQ(sparse_missing_result(&es, stack.data(), 1, &stack[1], 50, ERR_SINGULAR), 1);
    const matdesc &v = stack[1];
    EXPECT_EQ(md_type(v.flags), TYPE_SPARSE);
    EXPECT_EQ(v.words, 1u);
    EXPECT_EQ(v.rows, 1);
    double value;
    double row, col;
    ASSERT_EQ(spm_get_entries(sparse_handle(&v), SPM_ONE_BASE, &value, &row, &col), SPM_OK);
    EXPECT_EQ(double_to_bits(value), error_value_bits(50));
    EXPECT_EQ(row, 1.0);
    EXPECT_EQ(col, 1.0);
    // The same call with the trap off raises the error, starting from the sparse value the first
    // call left in the entry.
    es.trap_flags = 0;
    EXPECT_EQ(sparse_missing_result(&es, stack.data(), 1, &stack[1], 50, ERR_SINGULAR), -ERR_SINGULAR);
    EXPECT_EQ(stack[1].data, nullptr);  // the raise released it
}

}  // namespace
}  // namespace sparse_test

// Argument lists and procedure calls through the embedding interface.
#include <cstring>
#include <thread>
#include <vector>

#include "kernel/platform/platform.h"
#include "tests/api/api_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/sample_programs.h"

namespace {

using host_test::ApiFixture;
using mxb::Code;
using mxb::Procedure;
using mxb::Program;
using mxb::Value;
using mxb::Var;

// Builds a small program in memory, loads it into the fixture's workspace and calls its procedures
// through the embedding interface, then compares the returned lists, the last error and the
// program's globals with what is expected. A second group of tests needs no workspace and works on
// argument lists alone: numbering, refused transfers and ownership. Calls number items from 1, and
// a target number of 0 appends, while the items array itself is indexed from 0. A moved block
// belongs to the list from then on; a copied one stays with the caller, who must still free it.
class CallProcTest : public ApiFixture {
protected:
    // Main code: x = 1. mix(a, b, c) returns c, b, a; bump() raises n.
    ProgramHandle_t *load() {
        Program p;
        const int64_t x = p.scalar("x", 0);
        const int64_t n = p.scalar("n", 0);
        const int64_t mix = p.declare("mix");
        Procedure f;
        f.params = {Var{"a"}, Var{"b"}, Var{"c"}};
        // The parameters are locals 1 to 3 and results come back in the order they were pushed, so
        // pushing 3 first makes c the first item of the returned list.
        f.code.push_local(3);
        f.code.push_local(2);
        f.code.push_local(1);
        f.code.retp();
        p.define(mix, Value::procedure_value(TYPE_PROC, 3, 3, f));
        sample_programs::add_bump(p, "bump", n);
        p.main().target_global(x);
        p.main().push_int(1);
        p.main().op("=");
        p.main().end_of_code();
        const std::vector<uint8_t> image = p.image();
        // The image is a local that is destroyed on return while the tests go on using the handle,
        // so they rely on the loader keeping no pointer into these bytes.
        return MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
    }
};

TEST_F(CallProcTest, MixedArgumentsComeBackInTheirOrder) {
    ProgramHandle_t *program = load();
    ASSERT_NE(program, nullptr);
    ArgList_t *args = MOXEL_CreateArgList();
    const double column[] = {1, 2};
    Matrix_t *m = MOXEL_MakeMatrix(2, 1, column);
    // The copy leaves m with the test, which compares its data pointer with the result's further
    // down and frees it at the end. The string below is moved instead, so it is not freed here.
    ASSERT_EQ(MOXEL_CopyMatrixToArg(args, m, 0), 0);
    String_t *s = MOXEL_MakeString("hi");
    ASSERT_EQ(MOXEL_MoveStringToArg(args, s, 0), 0);
    ASSERT_EQ(MOXEL_PutDoubleInArg(args, 2.5, 0), 0);
    ArgList_t *out = MOXEL_CallProc(program, "mix", args);
    ASSERT_NE(out, nullptr) << MOXEL_GetError();
    ASSERT_EQ(out->count, 3);
    Matrix_t *first = MOXEL_GetArgMatrix(out, 1);  // the scalar as a 1x1 matrix
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->rows * first->cols, 1u);
    EXPECT_EQ(first->data[0], 2.5);
    // Takes the string out of the list: the caller frees it, and the item stays in place with type
    // 0, so the matrix after it is still item 3.
    String_t *second = MOXEL_GetArgStringAndClear(out, 2);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->data, "hi");
    EXPECT_EQ(MOXEL_GetArgType(out, 2), 0);
    Matrix_t *third = MOXEL_GetArgMatrix(out, 3);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->rows, 2u);
    EXPECT_EQ(third->data[1], 2.0);
    EXPECT_NE(third->data, m->data);
    // Matrices fetched from a list are the caller's to free, separately from the list they came
    // from.
    for (Matrix_t *v : {m, first, third}) MOXEL_FreeMatrix(v);
    MOXEL_FreeString(second);
    MOXEL_FreeArgList(out);
    MOXEL_FreeArgList(args);
    MOXEL_FreeProgram(program);
}

// Once a call has run, the program's main code (x = 1) no longer runs: an
// Execute of the handle ends at once with 0. A call refused before it runs
// leaves the main code as it was.
TEST_F(CallProcTest, AfterACallRunsTheMainCodeEndsAtOnce) {
    // bump runs, so the later Execute does nothing and x stays 0. mix fails with 493, but only
    // after it has started, so it uses up the main code as well. nosuch is refused during the
    // lookup, so Execute still runs x = 1.
    struct Case {
        const char *name;
        int call_error;  // 0: the call succeeds
        double x_after_execute;
    } cases[] = {{"bump", 0, 0.0}, {"mix", 493, 0.0} /* without its 3 arguments: 159 */, {"nosuch", 470, 1.0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Each row needs a fresh handle, because a call that has run changes what every later
        // Execute of that handle does.
        ProgramHandle_t *program = load();
        ASSERT_NE(program, nullptr);
        MOXEL_SetError(0);
        ArgList_t *out = MOXEL_CallProc(program, k.name, nullptr);
        // The last error counts only when no list came back; a returned list is taken as 0.
        EXPECT_EQ(out == nullptr ? MOXEL_GetError() : 0, k.call_error);
        MOXEL_FreeArgList(out);
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(MOXEL_Execute(program), 0);
            // Starts at a value no row expects, so a read that stores nothing cannot pass for 0 or
            // 1.
            double x = -1;
            EXPECT_EQ(MOXEL_GetDouble(ws, &x, "x"), 0);
            EXPECT_EQ(x, k.x_after_execute);
        }
        // A handle with nothing left to run gives an empty list, not NULL.
        ArgList_t *results = MOXEL_ExecuteExpression(program);
        ASSERT_NE(results, nullptr);
        EXPECT_EQ(results->count, 0);
        MOXEL_FreeArgList(results);
        MOXEL_FreeProgram(program);
    }
}

TEST_F(CallProcTest, FreeArgsFormTakesTheBlocksOver) {
    ProgramHandle_t *program = load();
    ArgList_t *args = MOXEL_CreateArgList();
    const double v[] = {7};
    for (int i = 0; i < 3; ++i) {
        Matrix_t *m = MOXEL_MakeMatrix(1, 1, v);
        // The list owns each matrix once it is moved in, and the call below releases the list with
        // its contents, so the test frees neither.
        ASSERT_EQ(MOXEL_MoveMatrixToArg(args, m, 0), 0);
    }
    ArgList_t *out = MOXEL_CallProcFreeArgs(program, "mix", args);  // args is gone
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->count, 3);
    MOXEL_FreeArgList(out);
    MOXEL_FreeProgram(program);
}

TEST_F(CallProcTest, Refusals) {
    ProgramHandle_t *program = load();
    // The rows share one handle, and each refusal has its own code: no program, no name, an
    // unknown name, and a procedure that fails once started.
    struct Case {
        ProgramHandle_t *program;
        const char *name;
        int error;
    } cases[] = {{nullptr, "mix", 298}, {program, nullptr, 478}, {program, "nosuch", 470}, {program, "mix", 493}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.error);
        MOXEL_SetError(0);
        EXPECT_EQ(MOXEL_CallProc(k.program, k.name, nullptr), nullptr);  // mix without its 3 arguments: 159
        EXPECT_EQ(MOXEL_GetError(), k.error);
    }
    MOXEL_FreeProgram(program);
}

TEST_F(CallProcTest, CallsFromTwoThreadsAreSerialised) {
    ProgramHandle_t *program = load();
    constexpr int k_calls = 300;
    auto worker = [&] {
        // bump reads n, adds to it and writes it back. If two calls overlapped, an increment could
        // be lost and n would end below 2 * 300 = 600.
        for (int i = 0; i < k_calls; ++i) MOXEL_FreeArgList(MOXEL_CallProc(program, "bump", nullptr));
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    double n = 0;
    EXPECT_EQ(MOXEL_GetDouble(ws, &n, "n"), 0);
    EXPECT_EQ(n, 2.0 * k_calls);
    MOXEL_FreeProgram(program);
}

TEST(ArgLists, ItemNumbers) {
    ArgList_t *list = MOXEL_CreateArgList();
    // Inserting at 0 appends an empty item and returns its number, which is 1 in a list that was
    // empty.
    EXPECT_EQ(MOXEL_InsertArg(list, 0), 1);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(MOXEL_PutDoubleInArg(list, 10.0 + i, 0), 0);
    // 3 items: empty, 10, 11. Insert at 2 moves 10 and 11 to 3 and 4.
    EXPECT_EQ(MOXEL_InsertArg(list, 2), 2);
    ASSERT_EQ(list->count, 4);
    EXPECT_EQ(MOXEL_GetArgType(list, 2), 0);
    // Index 2 is item 3: the 10 that was item 2 before the insertion.
    EXPECT_EQ(list->items[2].scalar, 10.0);
    EXPECT_EQ(list->items[3].scalar, 11.0);
    EXPECT_EQ(MOXEL_DeleteArg(list, 5), 494);
    EXPECT_EQ(MOXEL_DeleteArg(list, 1), 0);
    EXPECT_EQ(list->count, 3);
    // 0 means "append" only where an item is placed; as an item to read it is out of range.
    EXPECT_EQ(MOXEL_GetArgType(list, 0), -1);
    EXPECT_EQ(MOXEL_GetError(), 94);
    // After the deletion the items are empty, 10 and 11, so item 2 is a plain scalar. A scalar
    // returned by a procedure call differs: it can be fetched as a 1x1 matrix.
    EXPECT_EQ(MOXEL_GetArgMatrix(list, 2), nullptr);  // a scalar item is no matrix
    EXPECT_EQ(MOXEL_GetError(), 71);
    MOXEL_FreeArgList(list);
}

// A refused copy or move changes neither list: no empty item is appended
// for a bad source number, and a copy that runs out of memory keeps the
// target's item.
TEST(ArgLists, RefusedTransferLeavesTheListsAsTheyWere) {
    using Transfer = int (*)(ArgList_t *, int, ArgList_t *, int);
    const std::pair<const char *, Transfer> forms[] = {{"copy", MOXEL_CopyArg}, {"move", MOXEL_MoveArg}};
    for (const auto &[what, transfer] : forms) {
        SCOPED_TRACE(what);
        ArgList_t *from = MOXEL_CreateArgList(), *to = MOXEL_CreateArgList();
        ASSERT_EQ(MOXEL_MoveStringToArg(from, MOXEL_MakeString("source"), 0), 0);
        ASSERT_EQ(MOXEL_PutDoubleInArg(to, 4.0, 0), 0);
        // The source holds one item, so 1 is its only valid number. The target number 0 would
        // append, which makes an item added before the source is checked show up in the count.
        for (int m : {0, 2, -1}) {
            SCOPED_TRACE(m);
            MOXEL_SetError(0);
            EXPECT_EQ(transfer(to, 0, from, m), 94);
            EXPECT_EQ(MOXEL_GetError(), 94);
            EXPECT_EQ(to->count, 1);
            EXPECT_EQ(from->count, 1);
        }
        EXPECT_EQ(transfer(to, 2, from, 1), 94);  // no item 2 to place into
        // Source and target must be different lists, even when both item numbers exist.
        EXPECT_EQ(transfer(from, 1, from, 1), 94);
        EXPECT_EQ(transfer(nullptr, 0, from, 1), 94);
        EXPECT_EQ(to->count, 1);
        EXPECT_EQ(to->items[0].scalar, 4.0);
        EXPECT_EQ(MOXEL_GetArgType(from, 1), MOXEL_ARG_STRING);
        MOXEL_FreeArgList(from);
        MOXEL_FreeArgList(to);
    }
    // Out of memory while copying the block: into item 1 and appended.
    ArgList_t *from = MOXEL_CreateArgList(), *to = MOXEL_CreateArgList();
    ASSERT_EQ(MOXEL_MoveStringToArg(from, MOXEL_MakeString("source"), 0), 0);
    ASSERT_EQ(MOXEL_MoveStringToArg(to, MOXEL_MakeString("kept"), 0), 0);
    for (int n : {1, 0}) {
        SCOPED_TRACE(n);
        // Allocation fails only during the copy. The hook is reset before the checks because a
        // failed ASSERT returns at once and would leave it in place, and because fetching the
        // string afterwards may need memory.
        platform_calls.malloc = [](size_t) -> void * { return nullptr; };
        const int r = MOXEL_CopyArg(to, n, from, 1);
        platform_calls_reset();
        EXPECT_EQ(r, 30);
        ASSERT_EQ(to->count, 1);
        String_t *kept = MOXEL_GetArgString(to, 1);
        ASSERT_NE(kept, nullptr);
        EXPECT_STREQ(kept->data, "kept");
        MOXEL_FreeString(kept);
    }
    MOXEL_FreeArgList(from);
    MOXEL_FreeArgList(to);
}

TEST(ArgLists, MovedItemIsReleasedOnce) {
    ArgList_t *from = MOXEL_CreateArgList(), *to = MOXEL_CreateArgList();
    String_t *s = MOXEL_MakeString("moved");
    ASSERT_EQ(MOXEL_MoveStringToArg(from, s, 0), 0);
    EXPECT_EQ(MOXEL_MoveArg(to, 0, from, 1), 0);
    EXPECT_EQ(MOXEL_GetArgType(from, 1), 0);
    // Ownership went along with the block: the source item is now empty and the target alone
    // releases the string.
    EXPECT_EQ(to->items[0].owned, 1);
    // Copies back into the emptied item 1. The two lists then hold separate blocks, so they can be
    // freed in either order.
    EXPECT_EQ(MOXEL_CopyArg(from, 1, to, 1), 0);
    EXPECT_NE(from->items[0].data, to->items[0].data);
    MOXEL_FreeArgList(from);  // LeakSanitizer and ASan see both blocks freed once
    MOXEL_FreeArgList(to);
}

}  // namespace

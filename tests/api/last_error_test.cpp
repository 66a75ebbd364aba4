// Every entry point that fails stores the number it gives as the calling
// thread's last error: one row per entry point and failure. The few that
// the interface documents as leaving the last error alone (the log file,
// initialisation, running a workspace's stored program) have rows of their
// own that check they do.
#include <functional>
#include <string>
#include <vector>

#include "kernel/platform/platform.h"
#include "tests/api/api_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace host_test {
namespace {

// Makes entry points fail one by one and checks the number each leaves as the last error. A table
// row holds a label, a lambda that provokes one failure and turns it into a number, and the number
// expected. The loop clears the last error, runs the lambda, then compares first its result and
// then the stored error. The fixture provides what the rows share: a program whose run fails, a
// list with one scalar, and two records that are not handles. A second test swaps the platform
// allocators to make the record makers fail.
struct failure {
    const char *call;
    // Calls that show failure by a special value are translated in their row: GetArgType gives -1
    // and GetQuitRequest gives 0, and only then is the last error read. Any other result becomes
    // 0, which no row expects.
    std::function<int()> make_fail;  // the number the call gave (its status, or its last error)
    int expected;
    // Rows leave this out unless the call must not touch the last error. With false, the loop
    // expects to find the 0 it stored before the call.
    bool stored = true;
};

// For calls that give a handle or a record: the failure is a null result.
template <class T> int null_result(T *result, int number) { return result == nullptr ? number : 0; }

class LastErrors : public ApiFixture {
protected:
    void SetUp() override {
        // The base class comes first, since the workspace and the home used below come from it.
        ApiFixture::SetUp();
        const int init = MOXEL_Initialize();
        // 482 means that the engine was already running, which serves these tests just as well as
        // a fresh start.
        ASSERT_TRUE(init == 0 || init == 482);
        mxb::Program p;
        // The program only pushes a global that has no value. It loads without complaint, but
        // running it fails with 493, which the Execute and ExecuteExpression rows rely on.
        const int64_t u = p.uninitialised("u");
        p.main().push_global(u);
        p.main().end_of_code();
        const std::vector<uint8_t> image = p.image();
        failing = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        ASSERT_NE(failing, nullptr);
        list = MOXEL_CreateArgList();
        // Position 0 puts the number into the empty list as argument 1. The "(scalar)" rows ask
        // for that argument as another type and expect 71; the rows with position 9 point past the
        // end.
        ASSERT_EQ(MOXEL_PutDoubleInArg(list, 1.0, 0), 0);
        // A readable file with one known key lets the ReadSetting row fail on the key (472) and
        // not on the file, which would give 28.
        write_file(home / "other.cfg", "screen = off\n");
    }
    void TearDown() override {
        // The list and the program go before the base class's teardown, because the program was
        // loaded into the workspace that the base class provides.
        MOXEL_FreeArgList(list);
        MOXEL_FreeProgram(failing);
        ApiFixture::TearDown();
    }

    ProgramHandle_t *failing = nullptr;
    // Records that were never handles: the registry does not know them (a
    // freed handle's memory could be had again by the next handle made).
    WorkspaceHandle_t not_a_workspace{};
    ProgramHandle_t not_a_program{};
    // The rows pass these two as if they were handles: an unknown workspace is answered with 495,
    // an unknown program with 496.
    WorkspaceHandle_t *unknown_ws = &not_a_workspace;
    ProgramHandle_t *unknown_program = &not_a_program;
    ArgList_t *list = nullptr;
};

TEST_F(LastErrors, EveryFailingEntryPointStoresItsNumber) {
    // One string serves several limits: the home and its variable refuse it with 486, SetWorkDir
    // with 13, and MakeTempFile, given it as a prefix, with 500.
    const std::string too_long(2000, 'a');
    // Symbol names of 33 characters are refused with 91, both when a global is looked up and when
    // one is assigned.
    const std::string name33(33, 'n');
    const std::string other_cfg = (home / "other.cfg").string();
    // Nothing creates this file, so loading it as a program or as a workspace gives 14.
    const std::string missing = (home / "missing.mxc").string();
    // Output space for many rows. Two of them state a smaller size to provoke a failure:
    // GetPrivateFileName is told 4 bytes, though "name" needs 5 with its null, and gives 294;
    // GetSetting is told 2 and gives 94.
    char buffer[1024] = {};
    // The MakeMatrix(huge) row passes this single double as the data of UINT64_MAX by 2 elements.
    // That count does not fit in 64 bits, so the call has to give 30 before it reads any element.
    double d = 0;
    MatrixInfo_t info{};
    mxb::Corruption bad;
    // Only the checksum is spoilt. The same bytes give 302 when loaded from a file and 496 when
    // loaded from memory, hence the two forms kept below.
    bad.checksum = true;
    mxb::Program empty;
    empty.main().end_of_code();
    const std::vector<uint8_t> corrupt = empty.image(bad);
    const std::string corrupt_file = test_files::write_temp("corrupt.mxc", corrupt);
    // Were these loads made in ws, the failing program would turn stale, and its Execute row would
    // get 496 in place of 493.
    WorkspaceHandle_t *loads = MOXEL_CreateWorkspace("loads");
    ASSERT_NE(loads, nullptr);
    WorkspaceHandle_t *ws = this->ws;
    ArgList_t *list = this->list;
    // The failing call is the argument of this lambda, so it has finished before the body reads
    // the last error. Writing both as arguments of null_result would leave their order open, and
    // an old number could be read.
    auto get = [&](auto *result) { return null_result(result, MOXEL_GetError()); };

    // The lambdas capture by reference and run only in the loop below, so the locals they name
    // have to live until then. The rows also share ws, the list and the failing program, and they
    // run in the order written: a new row must not load into ws, free a shared object or alter the
    // list in a way that changes what a later row meets. Rows whose call returns a status hand it
    // on directly, which lets the loop compare the status and the stored error separately.
    const std::vector<failure> table = {
        // Process, home and properties.
        {"SetHome(NULL)", [&] { return MOXEL_SetHome(nullptr); }, 471},
        {"SetHome(too long)", [&] { return MOXEL_SetHome(too_long.c_str()); }, 486},
        {"SetHomeVar(NULL)", [&] { return MOXEL_SetHomeVar(nullptr); }, 471},
        {"SetHomeVar(too long)", [&] { return MOXEL_SetHomeVar(too_long.c_str()); }, 486},
        {"GetProperty(NULL key)", [&] { return MOXEL_GetProperty(buffer, nullptr); }, 471},
        {"GetProperty(unknown key)", [&] { return MOXEL_GetProperty(buffer, "no_such_key"); }, 472},
        // Workspaces.
        {"FreeWorkspace(unknown)", [&] { MOXEL_FreeWorkspace(unknown_ws); return MOXEL_GetError(); }, 495},
        {"GetWorkspaceName(unknown)", [&] { MOXEL_GetWorkspaceName(unknown_ws, buffer); return MOXEL_GetError(); },
         495},
        {"SetWorkspaceName(unknown)", [&] { MOXEL_SetWorkspaceName(unknown_ws, "n"); return MOXEL_GetError(); }, 495},
        // Programs.
        // Loads go to a workspace of their own: a load replaces the globals
        // of the workspace's other programs.
        {"LoadProgram(missing)", [&] { return get(MOXEL_LoadProgram(loads, missing.c_str())); }, 14},
        {"LoadProgram(corrupt)", [&] { return get(MOXEL_LoadProgram(loads, corrupt_file.c_str())); }, 302},
        {"LoadProgramFromMemory(corrupt)",
         [&] { return get(MOXEL_LoadProgramFromMemory(loads, corrupt.data(), corrupt.size())); }, 496},
        {"LoadProgram(unknown)", [&] { return get(MOXEL_LoadProgram(unknown_ws, missing.c_str())); }, 495},
        {"LoadWorkspace(missing)", [&] { return get(MOXEL_LoadWorkspace(missing.c_str())); }, 14},
        {"Execute(failing run)", [&] { return MOXEL_Execute(failing); }, 493},
        {"Execute(unknown)", [&] { return MOXEL_Execute(unknown_program); }, 496},
        {"ExecuteProfiled(NULL target)", [&] { return MOXEL_ExecuteProfiled(failing, nullptr, 1); }, 566},
        {"ExecuteProfile(unknown)", [&] { return MOXEL_ExecuteProfile(unknown_program, "t"); }, 496},
        {"ExecuteExpression(failing run)", [&] { return get(MOXEL_ExecuteExpression(failing)); }, 493},
        {"FreeProgram(unknown)", [&] { MOXEL_FreeProgram(unknown_program); return MOXEL_GetError(); }, 496},
        {"SetElementwiseMode(unknown)", [&] { MOXEL_SetElementwiseMode(unknown_program); return MOXEL_GetError(); },
         496},
        {"ClearElementwiseMode(unknown)", [&] { MOXEL_ClearElementwiseMode(unknown_program); return MOXEL_GetError(); },
         496},
        {"CompileString(statement)", [&] { return get(MOXEL_CompileString(loads, "x = 1;", 0, 0)); }, 511},
        {"CompileStringViaFile(statement)",
         [&] { return get(MOXEL_CompileStringViaFile(loads, "x = 1", 0, 0)); }, 511},
        {"CompileFile(unknown)", [&] { return get(MOXEL_CompileFile(unknown_ws, "f.src", 0, 0)); }, 495},
        {"CompileExpression(too long)",
         [&] { return get(MOXEL_CompileExpression(ws, std::string(81871, '1').c_str(), 0, 0)); }, 6},
        // Argument lists and calls.
        {"GetArgType(0)", [&] { return MOXEL_GetArgType(list, 0) == -1 ? MOXEL_GetError() : 0; }, 94},
        {"DeleteArg(4)", [&] { return MOXEL_DeleteArg(list, 4); }, 494},
        {"InsertArg(5)", [&] { return MOXEL_InsertArg(list, 5) == -1 ? MOXEL_GetError() : 0; }, 494},
        {"PutDoubleInArg(9)", [&] { return MOXEL_PutDoubleInArg(list, 1.0, 9); }, 494},
        {"MoveMatrixToArg(NULL)", [&] { return MOXEL_MoveMatrixToArg(list, nullptr, 0); }, 471},
        {"CopyMatrixToArg(NULL)", [&] { return MOXEL_CopyMatrixToArg(list, nullptr, 0); }, 471},
        {"MoveArrayToArg(NULL)", [&] { return MOXEL_MoveArrayToArg(list, nullptr, 0); }, 471},
        {"CopyArrayToArg(NULL)", [&] { return MOXEL_CopyArrayToArg(list, nullptr, 0); }, 471},
        {"MoveStringToArg(NULL)", [&] { return MOXEL_MoveStringToArg(list, nullptr, 0); }, 471},
        {"CopyStringToArg(NULL)", [&] { return MOXEL_CopyStringToArg(list, nullptr, 0); }, 471},
        {"MoveStringArrayToArg(NULL)", [&] { return MOXEL_MoveStringArrayToArg(list, nullptr, 0); }, 471},
        {"CopyStringArrayToArg(NULL)", [&] { return MOXEL_CopyStringArrayToArg(list, nullptr, 0); }, 471},
        {"MoveArg(9)", [&] { return MOXEL_MoveArg(list, 0, list, 9); }, 94},
        {"CopyArg(9)", [&] { return MOXEL_CopyArg(list, 0, list, 9); }, 94},
        {"GetArgMatrix(9)", [&] { return get(MOXEL_GetArgMatrix(list, 9)); }, 94},
        {"GetArgMatrixAndClear(scalar)", [&] { return get(MOXEL_GetArgMatrixAndClear(list, 1)); }, 71},
        {"GetArgArray(9)", [&] { return get(MOXEL_GetArgArray(list, 9)); }, 94},
        {"GetArgArrayAndClear(scalar)", [&] { return get(MOXEL_GetArgArrayAndClear(list, 1)); }, 71},
        {"GetArgString(9)", [&] { return get(MOXEL_GetArgString(list, 9)); }, 94},
        {"GetArgStringAndClear(scalar)", [&] { return get(MOXEL_GetArgStringAndClear(list, 1)); }, 71},
        {"GetArgStringArray(9)", [&] { return get(MOXEL_GetArgStringArray(list, 9)); }, 94},
        {"GetArgStringArrayAndClear(scalar)", [&] { return get(MOXEL_GetArgStringArrayAndClear(list, 1)); }, 71},
        {"CallProc(NULL program)", [&] { return get(MOXEL_CallProc(nullptr, "p", nullptr)); }, 298},
        {"CallProc(NULL name)", [&] { return get(MOXEL_CallProc(failing, nullptr, nullptr)); }, 478},
        {"CallProc(no such)", [&] { return get(MOXEL_CallProc(failing, "no_such", nullptr)); }, 470},
        {"CallProcFreeArgs(unknown)", [&] { return get(MOXEL_CallProcFreeArgs(unknown_program, "p", nullptr)); }, 496},
        // Constructors.
        {"MakeMatrix(NULL data)", [&] { return get(MOXEL_MakeMatrix(2, 2, nullptr)); }, 471},
        {"MakeMatrixRef(NULL data)", [&] { return get(MOXEL_MakeMatrixRef(2, 2, nullptr)); }, 471},
        {"MakeComplexMatrix(NULL data)", [&] { return get(MOXEL_MakeComplexMatrix(2, 2, nullptr, nullptr)); }, 471},
        {"MakeComplexMatrixRef(NULL data)", [&] { return get(MOXEL_MakeComplexMatrixRef(2, 2, nullptr)); }, 471},
        {"MakeMatrix(huge)", [&] { return get(MOXEL_MakeMatrix(UINT64_MAX, 2, &d)); }, 30},
        {"MakeArray(NULL orders)", [&] { return get(MOXEL_MakeArray(2, nullptr, nullptr)); }, 471},
        {"MakeArrayRef(NULL block)", [&] { return get(MOXEL_MakeArrayRef(2, nullptr)); }, 471},
        {"MakeComplexArray(NULL orders)", [&] { return get(MOXEL_MakeComplexArray(2, nullptr, nullptr, nullptr)); },
         471},
        {"MakeComplexArrayRef(NULL block)", [&] { return get(MOXEL_MakeComplexArrayRef(2, nullptr)); }, 471},
        {"MakeStringN(NULL)", [&] { return get(MOXEL_MakeStringN(nullptr, 5)); }, 471},
        {"MakeString(NULL)", [&] { return get(MOXEL_MakeString(nullptr)); }, 471},
        {"MakeStringRefN(NULL)", [&] { return get(MOXEL_MakeStringRefN(nullptr, 5)); }, 471},
        {"MakeStringRef(NULL)", [&] { return get(MOXEL_MakeStringRef(nullptr)); }, 471},
        {"MakeStringArray(NULL)", [&] { return get(MOXEL_MakeStringArray(1, 1, nullptr)); }, 471},
        {"MakeStringArrayN(NULL)", [&] { return get(MOXEL_MakeStringArrayN(1, 1, nullptr, nullptr)); }, 471},
        // Globals.
        {"GetSymbolType(33 characters)",
         [&] { return MOXEL_GetSymbolType(ws, name33.c_str()) == -1 ? MOXEL_GetError() : 0; }, 91},
        {"AssignFreeableMatrix(NULL data)", [&] { return MOXEL_AssignFreeableMatrix(ws, 2, 2, 0, nullptr, "m"); },
         471},
        {"AssignFreeableArray(NULL block)", [&] { return MOXEL_AssignFreeableArray(ws, 2, 0, nullptr, "a"); }, 471},
        {"PutDouble(33 characters)", [&] { return MOXEL_PutDouble(ws, 1.0, name33.c_str()); }, 91},
        {"PutDouble(unknown)", [&] { return MOXEL_PutDouble(unknown_ws, 1.0, "v"); }, 495},
        {"GetDouble(no such)", [&] { return MOXEL_GetDouble(ws, &d, "no_such"); }, 470},
        {"GetMatrixInfo(no such)", [&] { return MOXEL_GetMatrixInfo(ws, &info, "no_such"); }, 470},
        {"GetMatrix(no such)", [&] { return get(MOXEL_GetMatrix(ws, "no_such")); }, 470},
        {"GetMatrixAndClear(no such)", [&] { return get(MOXEL_GetMatrixAndClear(ws, "no_such")); }, 470},
        {"GetArray(no such)", [&] { return get(MOXEL_GetArray(ws, "no_such")); }, 470},
        {"GetArrayAndClear(no such)", [&] { return get(MOXEL_GetArrayAndClear(ws, "no_such")); }, 470},
        {"GetString(no such)", [&] { return get(MOXEL_GetString(ws, "no_such")); }, 470},
        {"GetStringArray(no such)", [&] { return get(MOXEL_GetStringArray(ws, "no_such")); }, 470},
        {"MoveMatrixToGlobal(NULL)", [&] { return MOXEL_MoveMatrixToGlobal(ws, nullptr, "m"); }, 471},
        {"CopyMatrixToGlobal(NULL)", [&] { return MOXEL_CopyMatrixToGlobal(ws, nullptr, "m"); }, 471},
        {"MoveArrayToGlobal(NULL)", [&] { return MOXEL_MoveArrayToGlobal(ws, nullptr, "m"); }, 471},
        {"CopyArrayToGlobal(NULL)", [&] { return MOXEL_CopyArrayToGlobal(ws, nullptr, "m"); }, 471},
        {"MoveStringToGlobal(NULL)", [&] { return MOXEL_MoveStringToGlobal(ws, nullptr, "m"); }, 471},
        {"CopyStringToGlobal(NULL)", [&] { return MOXEL_CopyStringToGlobal(ws, nullptr, "m"); }, 471},
        {"MoveStringArrayToGlobal(NULL)", [&] { return MOXEL_MoveStringArrayToGlobal(ws, nullptr, "m"); }, 471},
        {"CopyStringArrayToGlobal(NULL)", [&] { return MOXEL_CopyStringArrayToGlobal(ws, nullptr, "m"); }, 471},
        {"CopyGlobal(no such)", [&] { return MOXEL_CopyGlobal(ws, "t", ws, "no_such"); }, 470},
        {"CopyGlobal(unknown target)", [&] { return MOXEL_CopyGlobal(unknown_ws, "t", ws, "u"); }, 495},
        // Services.
        {"SearchSourcePath(NULL)", [&] { return MOXEL_SearchSourcePath(ws, nullptr); }, 471},
        {"SearchSourcePath(not found)",
         [&] {
             // The name sits in a writable array of its own, with room beyond its text, and not in
             // the shared buffer that later rows pass on.
             char name[1024] = "no_such_source.src";
             return MOXEL_SearchSourcePath(ws, name);
         },
         14},
        {"SearchSourcePath(unknown)", [&] { return MOXEL_SearchSourcePath(unknown_ws, buffer); }, 495},
        {"MakeTempFile(NULL prefix)", [&] { return MOXEL_MakeTempFile(ws, nullptr, buffer); }, 471},
        {"MakeTempFile(no name fits)", [&] { return MOXEL_MakeTempFile(ws, too_long.c_str(), buffer); }, 500},
        {"GetPrivateFileName(NULL)", [&] { return MOXEL_GetPrivateFileName(nullptr, nullptr, buffer, 8); }, 471},
        {"GetPrivateFileName(no room)", [&] { return MOXEL_GetPrivateFileName(nullptr, "name", buffer, 4); }, 294},
        {"SetWorkDir(NULL)", [&] { return MOXEL_SetWorkDir(ws, nullptr); }, 471},
        {"SetWorkDir(too long)", [&] { return MOXEL_SetWorkDir(ws, too_long.c_str()); }, 13},
        {"GetSetting(unknown key)", [&] { return MOXEL_GetSetting(ws, "no_such_key", buffer, sizeof buffer); }, 472},
        {"GetSetting(no room)", [&] { return MOXEL_GetSetting(ws, "screen", buffer, 2); }, 94},
        {"SetSetting(bad value)", [&] { return MOXEL_SetSetting(ws, "compiler_trace", "maybe"); }, 94},
        {"SetSetting(unknown key)", [&] { return MOXEL_SetSetting(ws, "no_such_key", "on"); }, 472},
        {"SetSetting(NULL)", [&] { return MOXEL_SetSetting(ws, "screen", nullptr); }, 471},
        {"ReadSetting(no file)",
         [&] { return MOXEL_ReadSetting((home / "none.cfg").c_str(), "screen", buffer, sizeof buffer); }, 28},
        {"ReadSetting(unknown key)",
         [&] { return MOXEL_ReadSetting(other_cfg.c_str(), "no_such_key", buffer, sizeof buffer); }, 472},
        {"ReadSetting(NULL)", [&] { return MOXEL_ReadSetting(nullptr, "screen", buffer, sizeof buffer); }, 471},
        {"GetQuitRequest(unknown)",
         [&] { return MOXEL_GetQuitRequest(unknown_ws, nullptr) == 0 ? MOXEL_GetError() : 0; }, 495},
        {"WriteErrorLog(NULL)", [&] { return MOXEL_WriteErrorLog(ws, nullptr); }, 471},
        {"WriteErrorLog(unknown)", [&] { return MOXEL_WriteErrorLog(unknown_ws, "t"); }, 495},
        {"WriteSessionHeader(unknown)", [&] { return MOXEL_WriteSessionHeader(unknown_ws); }, 495},
        // Documented to return their number and leave the last error alone.
        {"SetLogFile(no directory)",
         [&] { return MOXEL_SetLogFile((home / "no" / "such" / "log").c_str(), "w"); }, 484, false},
        {"Initialize(again)", [&] { return MOXEL_Initialize(); }, 482, false},
        {"RunWorkspace", [&] { return MOXEL_RunWorkspace(ws); }, 421, false},
        {"RunProgramInWorkspace", [&] { return MOXEL_RunProgramInWorkspace(failing, 0); }, 421, false},
    };
    for (const failure &f : table) {
        // All rows fail on the same two source lines, so the label is what tells them apart in the
        // test output.
        SCOPED_TRACE(f.call);
        // Many neighbouring rows expect the same number, such as the run of 471 for null
        // arguments. Without clearing, a call that stored nothing would pass on the number left by
        // the row before.
        MOXEL_SetError(0);
        EXPECT_EQ(f.make_fail(), f.expected);
        // For Initialize(again), for example, the line above sees 482 returned, while the last
        // error must still be 0 here.
        EXPECT_EQ(MOXEL_GetError(), f.stored ? f.expected : 0);
    }
    // This workspace is not the fixture's, so the test frees it itself. The loop uses EXPECT
    // throughout, so a failed row does not skip this line.
    MOXEL_FreeWorkspace(loads);
}

// The record makers fail only when memory runs out.
TEST_F(LastErrors, RecordMakersStoreNoMemory) {
    // From here on, allocations made through the platform table fail. The vector and the
    // std::function objects below are not affected, as they allocate with operator new. The
    // fixture's own objects were made before the swap.
    platform_calls.calloc = [](size_t, size_t) -> void * { return nullptr; };
    // Both functions are replaced so that the result does not depend on which of them a maker
    // calls.
    platform_calls.malloc = [](size_t) -> void * { return nullptr; };
    const std::vector<std::pair<const char *, std::function<bool()>>> table = {
        {"NewMatrix", [] { return MOXEL_NewMatrix() == nullptr; }},
        {"NewArray", [] { return MOXEL_NewArray() == nullptr; }},
        {"NewString", [] { return MOXEL_NewString() == nullptr; }},
        {"NewStringArray", [] { return MOXEL_NewStringArray() == nullptr; }},
        {"CreateArgList", [] { return MOXEL_CreateArgList() == nullptr; }},
    };
    for (const auto &[name, fails] : table) {
        SCOPED_TRACE(name);
        // All five makers expect 30, so a number left by the previous one would hide a maker that
        // stores nothing.
        MOXEL_SetError(0);
        EXPECT_TRUE(fails());
        // The same number as for a matrix too large to allocate in the table above.
        EXPECT_EQ(MOXEL_GetError(), 30);
    }
    // The real allocators have to be back before the fixture's teardown and any later test in the
    // process. Nothing above returns early, since the loop only uses EXPECT.
    platform_calls_reset();
}

}  // namespace
}  // namespace host_test

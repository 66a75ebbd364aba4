// Handle checks: wrong kinds and freed handles are refused without reading
// their memory.
#include "kernel/base/base.h"
#include "tests/support/engine_fixture.h"

namespace host_test {
namespace {

class Handles : public HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        write_cfg("");
    }
};

TEST_F(Handles, WrongKindAndFreedHandles) {
    WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("w");
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(workspace_handle_acquire(ws, lock_mode::read), 0);
    workspace_handle_release(ws);

    // A program handle where a workspace is expected, and the reverse.
    ProgramHandle_t program{};
    rwlock_init(&program.lock);
    program.check = PROGRAM_CHECK_LIVE;
    handle_register(&program, handle_kind::program);
    EXPECT_EQ(program_handle_acquire(&program, lock_mode::write), 0);
    program_handle_release(&program);

    MOXEL_SetError(0);
    MOXEL_FreeWorkspace(reinterpret_cast<WorkspaceHandle_t *>(&program));
    EXPECT_EQ(MOXEL_GetError(), 495);
    EXPECT_EQ(program_handle_acquire(reinterpret_cast<ProgramHandle_t *>(ws), lock_mode::read), 496);
    EXPECT_EQ(MOXEL_GetError(), 496);
    EXPECT_NE(log().find(" 0495 Workspace inactive or corrupt :\n"), std::string::npos);
    EXPECT_NE(log().find(" 0496 Program inactive or corrupt :\n"), std::string::npos);
    handle_unregister(&program);

    // A freed handle: its memory is gone, the registry answers.
    MOXEL_FreeWorkspace(ws);
    MOXEL_SetError(0);
    MOXEL_FreeWorkspace(ws);
    EXPECT_EQ(MOXEL_GetError(), 495);
    char name[1024] = "x";
    MOXEL_GetWorkspaceName(ws, name);
    EXPECT_STREQ(name, "");
    MOXEL_FreeWorkspace(nullptr);  // nothing happens
}

TEST_F(Handles, CheckWordOfALiveRegisteredHandle) {
    WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("w");
    ASSERT_NE(ws, nullptr);
    ws->check = HANDLE_CHECK_FREED;
    EXPECT_EQ(workspace_handle_acquire(ws, lock_mode::write), 495);
    // The failed check left the lock free.
    EXPECT_EQ(ws->lock.writer_depth, 0);
    EXPECT_EQ(ws->lock.active_readers, 0);
    ws->check = WORKSPACE_CHECK_LIVE;
    MOXEL_FreeWorkspace(ws);
}

}  // namespace
}  // namespace host_test

// A compiled program file read from disk, and the workspace its stored
// source name makes.
#include "fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_engine();
    const std::string path = fuzz::write_file("input.mxc", data, size);
    {
        fuzz::Workspace ws;
        if (ws.handle == nullptr) return 0;
        if (ProgramHandle_t *program = MOXEL_LoadProgram(ws.handle, path.c_str())) MOXEL_FreeProgram(program);
    }
    if (WorkspaceHandle_t *loaded = MOXEL_LoadWorkspace(path.c_str())) MOXEL_FreeWorkspace(loaded);
    return 0;
}

// A compiled program held in memory: loaded and, when the load succeeds, run
// with a watchdog.
#include "fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_engine();
    fuzz::Workspace ws;
    if (ws.handle == nullptr) return 0;
    ProgramHandle_t *program = MOXEL_LoadProgramFromMemory(ws.handle, data, size);
    if (program == nullptr) return 0;
    fuzz::run_with_watchdog(program, 200);
    MOXEL_FreeProgram(program);
    return 0;
}

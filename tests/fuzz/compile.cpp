// Source text through the compile front end: as a string, and as a file
// (which also reaches #include).
#include "fuzz_engine.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_engine();
    fuzz::Workspace ws;
    if (ws.handle == nullptr) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (ProgramHandle_t *p = MOXEL_CompileString(ws.handle, text.c_str(), 0, 0)) MOXEL_FreeProgram(p);
    const std::string path = fuzz::write_file("input.src", data, size);
    if (ProgramHandle_t *p = MOXEL_CompileFile(ws.handle, path.c_str(), 0, 0)) MOXEL_FreeProgram(p);
    return 0;
}

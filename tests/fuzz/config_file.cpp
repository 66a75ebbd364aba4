// A configuration file ("mxrun.cfg"): read when a workspace is created, and
// through the settings interface.
#include <stdlib.h>

#include "fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_engine();
    const std::string path = fuzz::write_file("mxrun.cfg", data, size);
    // The name "mxrun.cfg" has nine characters, so this leaves just the directory part; a
    // different file name needs a different count.
    const std::string dir = path.substr(0, path.size() - 9);
    // Set before the workspace exists, because creating one is what reads the file.
    setenv("MXRUN11_CFG", dir.c_str(), 1);
    {
        fuzz::Workspace ws;
        if (ws.handle != nullptr) {
            char value[1024];
            for (const char *key : {"src_path", "tmp_path", "autoload", "compiler_trace", "maxglobals", "MOXELDIR"})
                MOXEL_GetSetting(ws.handle, key, value, sizeof value);
        }
    }
    char value[1024];
    // Needs no workspace handle, so it runs even when creation failed above.
    MOXEL_ReadSetting(path.c_str(), "err_path", value, sizeof value);
    unsetenv("MXRUN11_CFG");
    return 0;
}

// The program record behind a program handle: creation and freeing.
#include <cstdlib>
#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/workspace/workspace.h"

// Creates a program record and frees it together with the buffers it owns; the workspace is only
// referenced and outlives cpd_free.
cpd *cpd_new(workspace_state *ws) {
    auto *program = static_cast<cpd *>(plat_calloc(1, sizeof(cpd)));
    if (program != nullptr) {
        program->workspace = ws;
        // Copies the epoch at creation, so a later change in the workspace shows as a mismatch.
        program->globals_epoch = ws != nullptr ? ws->globals_epoch : 0;
    }
    return program;
}

void cpd_free(cpd *program) {
    if (program == nullptr)
        return;
    plat_free(program->catalog_index);
    plat_free(program->library_files);
    plat_free(program->code);
    plat_free(program->line_buffer);
    plat_free(program->undefined_table);
    plat_free(program->external_files);
    plat_free(program);
}

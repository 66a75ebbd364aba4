// The one handler table of the dispatch loops, gathered from every
// subsystem's list and installed once per process.
#include <mutex>

#include "kernel/api/api_internal.h"
#include "kernel/executer/exec.h"

// Every listed handler, declared from the lists themselves.
#define MOXEL_HANDLER(opc, fn, family) int32_t fn(run_ctx &ctx, int32_t top);
#define MOXEL_BINOP(opc, fn) int32_t fn(matdesc *left, matdesc *right, workspace_state *ws);
#include "kernel/api/all_handlers.inc"
#undef MOXEL_HANDLER
#undef MOXEL_BINOP

namespace {

constexpr handler_entry all_handlers[] = {
#define MOXEL_HANDLER(opc, fn, family) {opc, family, fn, nullptr},
#define MOXEL_BINOP(opc, fn) {opc, HF_BINOP, nullptr, fn},
#include "kernel/api/all_handlers.inc"
#undef MOXEL_HANDLER
#undef MOXEL_BINOP
};

}  // namespace

void install_all_handlers() {
    static std::once_flag once;
    std::call_once(once, [] { install_handlers(all_handlers, sizeof all_handlers / sizeof all_handlers[0]); });
}

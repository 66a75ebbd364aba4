// The generators' state vectors as a program may pass them back after
// storing or editing them: any bytes as a 500x1 KISS+Monster state or a
// 385x1 dSFMT state, run through the built-ins. Byte 0 picks the built-in,
// byte 1 whether the stack owns the state; the rest are the state's bytes
// (cut or padded with zeros). A state is refused (117) or run, and a run
// hands back a state that is valid again.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/random/random.h"
#include "kernel/platform/platform.h"

namespace {

struct Call {
    stack_handler handler;
    uint64_t words;
    double rows;
};

const Call calls[] = {
    {intr_rndkmi, KM_STATE_WORDS, 3},
    {intr_rndkmu, KM_STATE_WORDS, 3},
    {intr_rndkmn, KM_STATE_WORDS, 3},
    {intr_rndmtu, MT_STATE_WORDS, 400},
    {intr_rndmtu_block, MT_STATE_WORDS, 382},
};

matdesc scalar(double v) {
    matdesc m{};
    m.scalar = v;
    m.flags = FLAGS_STACK_SCALAR;
    m.rows = m.cols = 1;
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const Call &call = calls[data[0] % (sizeof calls / sizeof calls[0])];
    const bool owned = data[1] & 1;
    std::vector<double> bytes(call.words, 0.0);
    std::memcpy(bytes.data(), data + 2, std::min(size - 2, size_t(call.words * 8)));

    static workspace_state ws{};
    auto es = std::make_unique<exec_state>();
    call_frame frame{};
    es->current_frame = &frame;
    matdesc stack[8]{};
    run_ctx ctx{};
    ctx.ws = &ws;
    ctx.es = es.get();
    ctx.stack = stack;

    matdesc &state = stack[3];
    state.flags = TYPE_MATRIX | (owned ? STATE_BITS_TEMP : STATE_BITS_BORROWED);
    state.words = call.words;
    state.rows = int64_t(call.words);
    state.cols = 1;
    if (owned) {
        state.data = static_cast<double *>(plat_malloc(call.words * 8));
        std::memcpy(state.data, bytes.data(), call.words * 8);
    } else {
        state.data = bytes.data();
    }
    stack[1] = scalar(call.rows);
    stack[2] = scalar(1);
    const int32_t top = call.handler(ctx, 3);
    if (top == -ERR_INVALID_ARGUMENT)
        return 0;
    if (top != 2)
        __builtin_trap();
    const matdesc &out = stack[2];
    if (out.rows != int64_t(call.words) || out.words != call.words)
        __builtin_trap();
    if (call.words == KM_STATE_WORDS) {
        if (!kiss_monster_valid(reinterpret_cast<const kiss_monster_state *>(out.data)))
            __builtin_trap();
    } else {
        int32_t index;
        std::memcpy(&index, reinterpret_cast<const uint8_t *>(out.data) + MT_INDEX_OFFSET, 4);
        if (index < 0 || index > MT_DOUBLES)
            __builtin_trap();
    }
    unwind_stack(stack, top);
    return 0;
}

// The graphsev3 built-in: finds the graph type, hands the driver or the
// converter references to the settings under graph_mutex, and consumes its
// arguments.
#include <cstring>
#include <mutex>

#include "kernel/base/base.h"
#include "kernel/executer/exec.h"
#include "kernel/graphics/graphics.h"
#include "kernel/platform/platform.h"

namespace {

// The data a driver may read of one argument, never past its block.
graph_arg argument_view(const matdesc &v) {
    if ((v.flags & (MD_TARGET_REF | MD_INDEXED_REF)) != 0) return {};
    switch (md_type(v.flags)) {
    case TYPE_SCALAR: return {reinterpret_cast<const uint8_t *>(&v.scalar), sizeof v.scalar};
    case TYPE_MATRIX: {
        if ((v.flags & MD_EMPTY) != 0 || v.data == nullptr || v.rows <= 0 || v.cols <= 0) return {};
        uint64_t n;
        if (__builtin_mul_overflow(static_cast<uint64_t>(v.rows), static_cast<uint64_t>(v.cols), &n)) n = UINT64_MAX;
        if ((v.flags & MD_COMPLEX) != 0 && __builtin_mul_overflow(n, uint64_t{2}, &n)) n = UINT64_MAX;
        n = std::min(n, v.words);
        return {reinterpret_cast<const uint8_t *>(v.data), static_cast<size_t>(n) * sizeof(double)};
    }
    case TYPE_STRING: {
        if (v.data == nullptr || v.cols <= 0) return {};
        const uint64_t size = std::min(static_cast<uint64_t>(v.cols), v.words * 8);
        return {reinterpret_cast<const uint8_t *>(v.data), static_cast<size_t>(size)};
    }
    default: return {};
    }
}

int graph_type_number(const matdesc &v) {
    const graph_arg a = argument_view(v);
    if (a.size < sizeof(double)) return 0;
    double type;
    std::memcpy(&type, a.bytes, sizeof type);
    return graph_int(type);
}

[[noreturn]] void driver_not_available(const graph_settings &s) {
    graph_raise_errorf("Graph type %d is not available", s.type);
}

int conversion_result = 0;
void run_ps_conversion(const graph_settings &s) { conversion_result = tkf_to_ps(s); }
void run_eps_conversion(const graph_settings &s) { conversion_result = tkf_to_eps(s); }

// Frees the temporaries among the arguments, each block once.
void release_arguments(matdesc *args, int count) {
    for (int i = 0; i < count; ++i) {
        matdesc &v = args[i];
        if (md_type(v.flags) == TYPE_SCALAR || md_state(v.flags) != STATE_TEMP || v.data == nullptr) continue;
        bool seen = false;
        for (int j = 0; j < i && !seen; ++j) seen = args[j].data == v.data;
        if (seen)
            v.data = nullptr;
        else
            release_temporary(&v);
    }
}

}  // namespace

int32_t intr_graphsev3(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const int type = graph_type_number(ctx.stack[top]);
    const graph_type_info *info = graph_type_lookup(type);
    if (info == nullptr) return raise_runtime_error(ctx.stack, top, ERR_DOS_INVALID_FUNCTION);
    if (!have_operands(ctx, top, info->arg_count)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);

    const int32_t first = top - info->arg_count + 1;
    graph_settings settings;
    settings.type = type;
    for (int k = 0; k < info->arg_count - 1; ++k)
        if (info->positions[k] != GS_ignored) settings.args[info->positions[k]] = argument_view(ctx.stack[first + k]);

    const bool conversion = type == 101 || type == 102;
    graph_driver driver = info->driver != nullptr ? info->driver : driver_not_available;
    if (conversion) driver = type == 101 ? run_ps_conversion : run_eps_conversion;
    int failed;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(graph_mutex);
        conversion_result = 0;
        failed = graph_run_driver(driver, settings);
        result = conversion_result;
    }

    release_arguments(ctx.stack + first, info->arg_count);
    for (int32_t i = first + 1; i <= top; ++i) ctx.stack[i] = matdesc{};
    if (failed) {
        ctx.stack[first] = matdesc{};
        return raise_runtime_error(ctx.stack, first - 1, ERR_GRAPH);
    }
    if (!conversion) {
        ctx.stack[first] = matdesc{};
        return first - 1;
    }
    auto *element = static_cast<double *>(plat_malloc(sizeof(double)));
    if (element == nullptr) {
        ctx.stack[first] = matdesc{};
        return raise_runtime_error(ctx.stack, first - 1, ERR_NO_MEMORY);
    }
    *element = result;
    matdesc &out = ctx.stack[first];
    out = matdesc{};
    out.flags = TYPE_MATRIX | STATE_BITS_TEMP;
    out.words = 1;
    out.data = element;
    out.rows = 1;
    out.cols = 1;
    return first;
}

// Stand-in for the executer's raise_runtime_error until the executer core
// is linked in; the real definition replaces it.
#include "kernel/executer/exec.h"
#include "kernel/executer/lifetime.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"

// Unwinds the operand stack after an error, from top down to just above the bottom index kept in
// the low 32 bits of stack[0].words. Scalars, references and borrowed values are skipped. The
// result is the negated error number, or -1 for 0.
__attribute__((weak)) int32_t raise_runtime_error(matdesc *stack, int32_t top, int32_t number) {
    const int32_t bottom = static_cast<int32_t>(stack[0].words & 0xffffffffu);
    freed_list *list = freed_list_new();
    for (int32_t i = top; i > bottom && list != nullptr; --i) {
        matdesc &v = stack[i];
        const uint32_t state = md_state(v.flags);
        if (md_type(v.flags) == TYPE_SCALAR || (v.flags & MD_TARGET_REF) != 0 || state == STATE_BORROWED ||
            state == STATE_NONE || v.data == nullptr)
            continue;
        if (md_type(v.flags) == TYPE_STRUCT)
            struct_value_release(list, &v);
        else if (md_type(v.flags) == TYPE_SPARSE)
            sparse_value_free(&v);
        else
            freed_list_free(list, v.data);
        // Cleared so that a later pass skips this entry instead of releasing it again.
        v.data = nullptr;
        v.flags = md_with_state(v.flags, STATE_NONE);
    }
    freed_list_destroy(list);
    return number == 0 ? -1 : -number;
}

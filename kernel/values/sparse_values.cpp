// Sparse value lifetime. Only the empty form exists so far: nothing in the
// engine builds a sparse handle yet, and program files refuse sparse items.
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

#include <cstdlib>
#include <cstring>

void sparse_value_free(matdesc *value) {
    if (value->data == nullptr)
        return;
    if (value->flags & MD_EMPTY)
        plat_free(value->data);
    // A handle-backed matrix cannot exist before the sparse library does.
    value->data = nullptr;
}

int sparse_value_copy(matdesc *value) {
    if (value->data == nullptr)
        return 0;
    if (!(value->flags & MD_EMPTY) || value->words == 0 || value->words > (SIZE_MAX / 8))
        return 1;
    void *copy = plat_malloc(value->words * 8);
    if (copy == nullptr)
        return 1;
    std::memcpy(copy, value->data, value->words * 8);
    value->data = static_cast<double *>(copy);
    return 0;
}

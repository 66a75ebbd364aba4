// The unwinding's release of sparse values: a handle that several stack
// entries share is destroyed once.
#include "kernel/values/values.h"

int sparse_value_free_once(freed_list *list, matdesc *value) {
    if (value->data == nullptr || freed_list_contains(list, value->data))
        return 1;
    if (value->flags & MD_EMPTY) {
        freed_list_free(list, value->data);
        value->data = nullptr;
        return 0;
    }
    freed_list_add(list, value->data);
    return sparse_value_free(value);
}

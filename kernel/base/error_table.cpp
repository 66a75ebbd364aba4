// The engine's error messages, indexed by error number (0 = no error), from
// errors.def.
#include "kernel/base/errors.h"

namespace {

// The table is indexed by number, so the rows must count up from 0 without a gap.
constexpr int row_numbers[] = {
#define MOXEL_ERROR(number, name, text) number,
#include "kernel/base/errors.def"
#undef MOXEL_ERROR
};

constexpr bool rows_in_order() {
    int expected = 0;
    for (int number : row_numbers)
        if (number != expected++) return false;
    return expected == ERROR_COUNT;
}
static_assert(rows_in_order(), "errors.def rows must be numbered 0, 1, 2, ... ERROR_LAST");

}  // namespace

const char *const error_message_table[ERROR_COUNT + 1] = {
#define MOXEL_ERROR(number, name, text) text,
#include "kernel/base/errors.def"
#undef MOXEL_ERROR
    nullptr,
};

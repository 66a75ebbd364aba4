// Operand helpers and results of the system built-ins.
#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/system/system_internal.h"
#include "kernel/values/values.h"

namespace sys {

// The column count includes the closing NUL, so the length is cols - 1, capped at the bytes of the
// block: cols 20 with words 2 gives 16, not 19.
size_t string_length(const matdesc &v) {
    if (v.data == nullptr || v.cols < 2) return 0;
    const uint64_t length = static_cast<uint64_t>(v.cols - 1);
    const uint64_t room = v.words * 8;
    return static_cast<size_t>(length < room ? length : room);
}

// On failure out keeps its old value; on success that value is overwritten without being released,
// so a caller must release it beforehand.
int make_string(matdesc *out, const char *text, size_t length) {
    // The added word leaves room for the NUL, which the zeroed block supplies: length 7 takes 1
    // word, length 8 takes 2.
    const uint64_t words = length / 8 + 1;
    auto *block = static_cast<char *>(plat_calloc(words, 8));
    if (block == nullptr) return ERR_NO_MEMORY;
    std::memcpy(block, text, length);
    *out = matdesc{};
    out->flags = TYPE_STRING;
    out->words = words;
    out->data = reinterpret_cast<double *>(block);
    out->rows = 1;
    out->cols = static_cast<int64_t>(length) + 1;
    return 0;
}

int make_string(matdesc *out, const char *text) { return make_string(out, text, std::strlen(text)); }

int make_matrix(matdesc *out, const double *values, int64_t rows, int64_t cols) {
    const auto count = static_cast<size_t>(rows * cols);
    // An empty matrix still gets a block of one double, so its data is not null although words is
    // 0.
    auto *block = static_cast<double *>(plat_malloc((count > 0 ? count : 1) * sizeof(double)));
    if (block == nullptr) return ERR_NO_MEMORY;
    if (count > 0) std::memcpy(block, values, count * sizeof(double));
    *out = matdesc{};
    out->flags = TYPE_MATRIX;
    out->words = count;
    out->data = block;
    out->rows = rows;
    out->cols = cols;
    return 0;
}

int32_t discard_arguments(run_ctx &ctx, int32_t top) {
    return drop_stack_entries(ctx.stack, ctx.es->current_frame->stack_bottom, top);
}

}  // namespace sys

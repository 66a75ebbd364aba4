// The window and viewer built-ins. The engine has no windows of its own:
// the window built-ins check their arguments and answer -1 or nothing,
// graphmpg only consumes its arguments, and showpqg, doswinopen and
// doswincloseall hand their arguments to the front-end program.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kernel/base/base.h"
#include "kernel/executer/exec.h"
#include "kernel/graphics/graphics.h"
#include "kernel/include/moxel.h"

namespace {

// Each built-in receives the index of the topmost operand and returns the index after its
// arguments are replaced by a result or dropped. The operand count is checked before an argument
// is read, then types and shapes. A failure goes to raise_runtime_error with the original top, so
// the operands are still in place there. On success consume releases several arguments together,
// while window_number reduces a lone argument to a scalar. Results overwrite the lowest argument's
// entry.
bool is_reference(const matdesc &v) {
    return md_type(v.flags) != TYPE_SCALAR && (v.flags & (MD_TARGET_REF | MD_INDEXED_REF)) != 0;
}
bool is_string(const matdesc &v) { return !is_reference(v) && md_type(v.flags) == TYPE_STRING; }
bool is_matrix(const matdesc &v) { return !is_reference(v) && md_type(v.flags) == TYPE_MATRIX; }

// A string argument's characters, never past its block.
std::string string_text(const matdesc &v) {
    if (v.data == nullptr || v.cols <= 0) return {};
    // The smaller of the declared length and the block's bytes wins: 20 columns in 2 words give
    // 16. A NUL before that ends the text sooner.
    const uint64_t limit = std::min(static_cast<uint64_t>(v.cols), v.words * 8);
    const char *text = reinterpret_cast<const char *>(v.data);
    return std::string(text, strnlen(text, static_cast<size_t>(limit)));
}

// Frees the temporaries among consecutive entries, each block once, and
// leaves the entries empty.
void consume(matdesc *args, int count) {
    for (int i = 0; i < count; ++i) {
        matdesc &v = args[i];
        bool seen = false;
        for (int j = 0; j < i && !seen; ++j) seen = args[j].data == v.data && v.data != nullptr;
        if (!seen && md_type(v.flags) != TYPE_SCALAR) release_temporary(&v);
    }
    // Emptying waits for a second loop because the first compares each data pointer with those of
    // the earlier entries.
    for (int i = 0; i < count; ++i) args[i] = matdesc{};
}

// The window number of winsetactive and winrefresh, left in the entry as a
// scalar held in the record; 0 or the error number.
int32_t window_number(matdesc &e) {
    if (md_type(e.flags) != TYPE_SCALAR) {
        // A target reference is refused before the matrix test, so it gets its own error number;
        // an indexed reference falls through to ERR_NOT_SCALAR.
        if ((e.flags & MD_TARGET_REF) != 0) return ERR_BAD_EXPRESSION;
        if (!is_matrix(e) || e.rows != 1 || e.cols != 1 || e.data == nullptr) return ERR_NOT_SCALAR;
        if ((e.flags & MD_COMPLEX) != 0) return ERR_MUST_BE_REAL;
        // The element is read first, since releasing the temporary may free the block that holds
        // it.
        const double x = e.data[0];
        release_temporary(&e);
        make_stack_scalar(&e, x);
    }
    const double x = e.scalar;
    // Only whole numbers in the signed 32-bit range pass: 3.0 is accepted, 3.5 and infinities are
    // not.
    if (std::isnan(x) || x < -2147483648.0 || x > 2147483647.0 || std::trunc(x) != x) return ERR_ARG_NOT_INTEGER;
    return 0;
}

}  // namespace

int32_t intr_wingetactive(run_ctx &ctx, int32_t top) {
    // A push needs a free entry above top: with maxlocals 100, top 98 may still grow to 99, but
    // top 99 is refused.
    if (top + 1 >= ctx.ws->maxlocals) return raise_runtime_error(ctx.stack, top, ERR_EXEC_STACK_DEEP);
    make_stack_scalar(&ctx.stack[top + 1], -1.0);
    return top + 1;
}

int32_t intr_winsetactive(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (const int32_t n = window_number(ctx.stack[top]); n != 0) return raise_runtime_error(ctx.stack, top, n);
    // Overwriting is enough here, as window_number has already reduced the entry to a scalar
    // without a block to release.
    make_stack_scalar(&ctx.stack[top], -1.0);
    return top;
}

int32_t intr_winrefresh(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (const int32_t n = window_number(ctx.stack[top]); n != 0) return raise_runtime_error(ctx.stack, top, n);
    ctx.stack[top] = matdesc{};
    return top - 1;
}

int32_t intr_winopenpqg(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 3)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const matdesc &settings = ctx.stack[top - 2];
    int32_t error = 0;
    // The chain keeps the first failure only, and nothing is released until it has passed, so an
    // error leaves all three operands intact.
    if (!is_matrix(settings))
        error = ERR_TYPE_OR_MISSING_ARGS;
    else if (settings.rows != 13 || settings.cols != 1)
        error = ERR_NOT_COLUMN_VECTOR;
    else if ((settings.flags & MD_COMPLEX) != 0)
        error = ERR_MUST_BE_REAL;
    else if (!is_string(ctx.stack[top - 1]) || !is_string(ctx.stack[top]))
        error = ERR_TYPE_OR_MISSING_ARGS;
    if (error != 0) return raise_runtime_error(ctx.stack, top, error);
    consume(ctx.stack + top - 2, 3);
    make_stack_scalar(&ctx.stack[top - 2], -1.0);
    return top - 2;
}

int32_t intr_doswinopen(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc &title = ctx.stack[top - 1];
    matdesc &attributes = ctx.stack[top];
    const bool scalar = md_type(attributes.flags) == TYPE_SCALAR;
    if (!is_string(title) || (!scalar && !is_matrix(attributes)))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    // A scalar is the one element of a 1 x 1 matrix; a matrix passes its
    // (real) elements, never more than its block holds.
    const double *elements = scalar ? &attributes.scalar : attributes.data;
    uint64_t count = 1;
    if (!scalar) {
        // A missing block, an empty shape or a product that overflows 64 bits becomes count 0,
        // which is passed on as a null pointer.
        if (attributes.data == nullptr || attributes.rows <= 0 || attributes.cols <= 0 ||
            __builtin_mul_overflow(static_cast<uint64_t>(attributes.rows), static_cast<uint64_t>(attributes.cols), &count))
            count = 0;
        // The last bound keeps the later conversion to int in range.
        count = std::min<uint64_t>({count, attributes.words, 0x7FFFFFFF});
    }
    const std::string text = string_text(title);
    const int answer = frontend_open_dos_window(text.c_str(), count > 0 ? elements : nullptr, static_cast<int>(count));
    // Releasing comes after the call because the front end reads the attribute elements straight
    // from the operand's block.
    consume(ctx.stack + top - 1, 2);
    make_stack_scalar(&ctx.stack[top - 1], static_cast<double>(answer));
    return top - 1;
}

int32_t intr_doswincloseall(run_ctx &, int32_t top) {
    frontend_close_dos_windows();
    return top;
}

int32_t intr_showpqg(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!is_string(ctx.stack[top - 1]) || !is_string(ctx.stack[top]))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    // Both texts are copied out before consume, which may free the blocks they come from.
    const std::string file = string_text(ctx.stack[top - 1]);
    const std::string viewer = string_text(ctx.stack[top]);
    consume(ctx.stack + top - 1, 2);
    // A display that fails is not the program's concern.
    (void)show_graphic_file(file.c_str(), viewer.c_str());
    return top - 2;
}

int32_t intr_graphmpg(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const matdesc &m = ctx.stack[top];
    // Zero stays when the top operand is neither a scalar nor a readable matrix, and then ends in
    // the invalid-function error below.
    double mode = 0;
    if (md_type(m.flags) == TYPE_SCALAR)
        mode = m.scalar;
    else if (!is_reference(m) && m.data != nullptr && m.words >= 1 && md_type(m.flags) == TYPE_MATRIX)
        mode = m.data[0];
    // The mode decides how many operands lie beneath it, and its fraction is ignored: 1002.7
    // counts as 1002 and asks for 4 more.
    const int further = mode >= 1001 && mode < 1002 ? 3 : mode >= 1002 && mode < 1003 ? 4 : mode >= 1003 && mode < 1004 ? 6 : 0;
    if (further == 0) return raise_runtime_error(ctx.stack, top, ERR_DOS_INVALID_FUNCTION);
    // The full count is known only now, hence a second check. Mode 1001 needs 4 entries, top - 3
    // to top, and returns top - 4.
    if (!have_operands(ctx, top, further + 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    consume(ctx.stack + top - further, further + 1);
    return top - further - 1;
}

// Setting statements (printer and output widths, the linear congruential
// generator's parameters, the error log, prcsn and plotsym) and the built-in
// close.
#include <cmath>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/files/files.h"
#include "kernel/workspace/workspace.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"

namespace {

// Either flag bit is enough. The readers below refuse such an entry before they look at its scalar
// or data fields.
bool is_reference(const matdesc &v) { return (v.flags & (MD_INDEXED_REF | MD_TARGET_REF)) != 0; }

// A scalar, or a 1x1 matrix: its value. False for anything else.
bool scalar_value(const matdesc &v, double *out) {
    if (is_reference(v))
        return false;
    if (md_type(v.flags) == TYPE_SCALAR) {
        *out = v.scalar;
        return true;
    }
    // The dimensions alone are not enough: the block must exist and hold at least one word before
    // data[0] is read.
    if (md_type(v.flags) == TYPE_MATRIX && v.rows == 1 && v.cols == 1 && v.data != nullptr && v.words >= 1) {
        *out = v.data[0];
        return true;
    }
    return false;
}

// The first data word of any value (a scalar's own value).
bool first_word(const matdesc &v, double *out) {
    // Unlike scalar_value, the shape is not checked: a 3x2 matrix yields its first element, and a
    // string yields its first eight bytes taken as a double.
    if (is_reference(v))
        return false;
    if (md_type(v.flags) == TYPE_SCALAR) {
        *out = v.scalar;
        return true;
    }
    if (v.data == nullptr || v.words < 1)
        return false;
    // Copying the bytes keeps the bit pattern as it is, whatever type of value the block holds.
    std::memcpy(out, v.data, sizeof *out);
    return true;
}

// The one operand of a setting statement consumed: its block freed, the
// entry left without data.
void consume(run_ctx &ctx, int32_t top) {
    // The release must come first, because overwriting the entry loses the data pointer. Callers
    // copy what they need out of the operand before calling this.
    release_temporary(&ctx.stack[top]);
    make_stack_scalar(&ctx.stack[top], 0.0);
}

// Counts only the entries above the current frame's stack bottom, so values belonging to outer
// frames do not matter.
bool one_operand(const run_ctx &ctx, int32_t top) {
    return top - ctx.es->current_frame->stack_bottom == 1;
}

// A width of 1 to 256 from the operand; 0 or the status to return.
int32_t read_width(run_ctx &ctx, int32_t top, int32_t low, int32_t high, int32_t *width) {
    if (!one_operand(ctx, top))
        return raise_runtime_error(ctx.stack, top, ERR_WRONG_PARAMETER_COUNT);
    double v;
    if (!scalar_value(ctx.stack[top], &v))
        return raise_runtime_error(ctx.stack, top, ERR_NOT_SCALAR);
    // From here on the operand is gone, so a range error is raised with a plain 0 in its entry.
    consume(ctx, top);
    // Truncation comes before the range test: with limits 1 and 256, 256.9 is accepted as 256 and
    // 0.9 is refused as 0.
    const double t = std::trunc(v);
    // Written as a negated conjunction so that a NaN, which fails both comparisons, is refused
    // too.
    if (!(t >= low && t <= high))
        return raise_runtime_error(ctx.stack, top, ERR_ARG_OUT_OF_RANGE);
    *width = static_cast<int32_t>(t);
    return 0;
}

// A generator parameter: 0 to 4294967295, as the low 32 bits of the value
// truncated to a 64-bit integer.
int32_t set_generator(run_ctx &ctx, int32_t top, uint32_t *field, bool numeric_only) {
    if (!one_operand(ctx, top))
        return raise_runtime_error(ctx.stack, top, ERR_WRONG_PARAMETER_COUNT);
    const matdesc &operand = ctx.stack[top];
    double v;
    // With numeric_only the operand must be a scalar or a matrix; otherwise any value that has a
    // first data word is accepted.
    if (numeric_only) {
        const uint32_t type = md_type(operand.flags);
        if (is_reference(operand) || (type != TYPE_SCALAR && type != TYPE_MATRIX) || !first_word(operand, &v))
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    } else if (!first_word(operand, &v)) {
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    consume(ctx, top);
    // The test is on the untruncated value, so -0.5 and 4294967295.5 are both refused, as is a
    // NaN. A value such as 12.7 passes and is stored as 12.
    if (!(v >= 0 && v <= 4294967295.0))
        return raise_runtime_error(ctx.stack, top, ERR_ARG_OUT_OF_RANGE);
    // The field belongs to the workspace, so it is written under the generator's lock, which is
    // held until the return.
    std::lock_guard<std::mutex> hold(ctx.ws->rnd_lock);
    *field = static_cast<uint32_t>(static_cast<int64_t>(v));
    return top - 1;
}

int32_t errorlog(run_ctx &ctx, int32_t top, bool at) {
    if (!one_operand(ctx, top))
        return raise_runtime_error(ctx.stack, top, ERR_WRONG_PARAMETER_COUNT);
    // The stack entry is viewed as a string descriptor; its text fields are used only after the
    // type check below has passed.
    const strdesc &s = *reinterpret_cast<const strdesc *>(&ctx.stack[top]);
    if (is_reference(ctx.stack[top]) || md_type(s.flags) != TYPE_STRING)
        return raise_runtime_error(ctx.stack, top, ERR_EXPECTED_STRING);
    workspace_state *ws = ctx.ws;
    if (at) {
        // The name stays empty when the run has no current file, there is no registry or the
        // lookup fails; the prefix is then written with the line number alone.
        char file[SRCFILE_NAME_MAX] = "";
        if (ctx.es->file != 0 && ws->registry != nullptr && srcfile_name(ws->registry, ctx.es->file, file) != 0)
            file[0] = '\0';
        error_log(ws, "%s(%d) : ", file, ctx.es->line);
    }
    // The column count is one more than the number of characters, so cols 6 means 5 characters of
    // text.
    size_t length = s.cols > 1 && s.data != nullptr ? size_t(s.cols - 1) : 0;
    // The block holds eight bytes per word; the length is cut to that so the pieces never read
    // past its end.
    if (length > s.words * 8)
        length = s.words * 8;
    constexpr size_t PIECE = 128;
    // Long text goes out in pieces, and only the last carries the newline: 300 characters are
    // written as 128, 128 and 44. The explicit precision means the text needs no terminator.
    for (size_t done = 0; done < length; done += PIECE) {
        const int n = static_cast<int>(length - done < PIECE ? length - done : PIECE);
        if (done + PIECE >= length)
            error_log(ws, "%.*s\n", n, s.data + done);
        else
            error_log(ws, "%.*s", n, s.data + done);
    }
    consume(ctx, top);
    return top - 1;
}

}  // namespace

int32_t stmt_lpwidth(run_ctx &ctx, int32_t top) {
    int32_t width = 0;
    if (int32_t status = read_width(ctx, top, 1, 256, &width); status != 0)
        return status;
    // Reached only with a width in range, so a failed statement leaves the old setting. This width
    // is kept in the workspace, the one for outwidth in the run's own state.
    ctx.ws->lpwidth = width;
    return top - 1;
}

int32_t stmt_outwidth(run_ctx &ctx, int32_t top) {
    int32_t width = 0;
    if (int32_t status = read_width(ctx, top, 1, 256, &width); status != 0)
        return status;
    ctx.es->outfile.width = width;
    return top - 1;
}

int32_t stmt_plotsym(run_ctx &ctx, int32_t top) {
    int32_t symbol;
    if (int32_t status = read_width(ctx, top, 0, 255, &symbol); status != 0)
        return status;
    return top - 1;
}

int32_t stmt_rndseed(run_ctx &ctx, int32_t top) { return set_generator(ctx, top, &ctx.ws->rnd_seed, true); }
int32_t stmt_rndmult(run_ctx &ctx, int32_t top) { return set_generator(ctx, top, &ctx.ws->rnd_mult, false); }
int32_t stmt_rndcon(run_ctx &ctx, int32_t top) { return set_generator(ctx, top, &ctx.ws->rnd_inc, false); }

int32_t stmt_errorlog(run_ctx &ctx, int32_t top) { return errorlog(ctx, top, false); }
int32_t stmt_errorlogat(run_ctx &ctx, int32_t top) { return errorlog(ctx, top, true); }

int32_t stmt_prcsn(run_ctx &ctx, int32_t top) {
    if (!one_operand(ctx, top))
        return raise_runtime_error(ctx.stack, top, ERR_WRONG_PARAMETER_COUNT);
    consume(ctx, top);
    return top - 1;
}

// Replaces the handle operand with the result of the close in the same entry, so the top is
// returned unchanged.
int32_t intr_close(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1) || (ctx.stack[top].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    double v;
    if (!scalar_value(ctx.stack[top], &v))
        return raise_runtime_error(ctx.stack, top, ERR_NOT_SCALAR);
    // A fraction is refused here, not truncated: 3.5 is an error. The range test also refuses
    // infinities, which equal their own truncation, and keeps the cast to 32 bits defined.
    if (!(v == std::trunc(v) && v >= -2147483648.0 && v <= 2147483647.0))
        return raise_runtime_error(ctx.stack, top, ERR_HANDLE_NOT_INTEGER);
    consume(ctx, top);
    const double result = file_table_close_handle(ctx.ws, ctx.es, static_cast<int32_t>(v));
    make_stack_scalar(&ctx.stack[top], result);
    return top;
}

// Turns a numeric code, or a string naming a special value, into a scalar in the operand's own
// entry. Strings return early; the other operands share the conversion at the end.
int32_t intr_error(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *operand = &ctx.stack[top];
    double value;
    if (md_type(operand->flags) == TYPE_SCALAR) {
        value = operand->scalar;
    } else if ((operand->flags & MD_TARGET_REF) != 0) {
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    } else if (md_type(operand->flags) == TYPE_STRING) {
        const char *p = operand->data != nullptr ? reinterpret_cast<const char *>(operand->data) : "";
        const size_t length = operand->cols > 0 ? size_t(operand->cols - 1) : 0;
        // Compares the whole text with a lower-case word, ignoring ASCII case, so "+INF" matches
        // but "+inf " does not. The word must also fit in the block before its characters are
        // read.
        auto is = [&](const char *word) {
            const size_t n = std::strlen(word);
            if (length != n || static_cast<uint64_t>(n) > operand->words * 8)
                return false;
            for (size_t i = 0; i < n; ++i) {
                char c = p[i];
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
                if (c != word[i])
                    return false;
            }
            return true;
        };
        double x;
        if (is("+inf") || is("inf"))
            x = bits_to_double(POS_INF_BITS);
        else if (is("-inf"))
            x = bits_to_double(NEG_INF_BITS);
        else if (is("+indef"))
            x = bits_to_double(POS_QNAN_BITS);
        else if (is("indef") || is("-indef"))
            x = bits_to_double(NEG_QNAN_BITS);
        else
            x = bits_to_double(MISSING_BITS);
        // The comparisons read the text inside the operand's block, so it is released only once
        // the result is chosen. Text that matches no word gives the missing value.
        release_temporary(operand);
        make_stack_scalar(operand, x);
        return top;
    } else {
        // Takes the first element whatever the dimensions, so an operand without data has to be
        // refused.
        if (operand->data == nullptr || operand->words == 0)
            return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
        value = operand->data[0];
    }
    // Truncated toward zero; the low 32 bits of the integer are the code.
    // Out-of-range and NaN values have no integer: they give code 0.
    int64_t code = 0;
    // The bounds lie just inside the signed 64-bit limits, beyond which the cast would be
    // undefined.
    if (std::isfinite(value) && value > -9.2e18 && value < 9.2e18)
        code = static_cast<int64_t>(value);
    release_temporary(operand);
    double result;
    // Keeping the low 32 bits turns -1 into 4294967295 and 4294967298 into 2.
    make_error_value(&result, static_cast<uint32_t>(static_cast<uint64_t>(code)));
    make_stack_scalar(operand, result);
    return top;
}

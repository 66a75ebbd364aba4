// The statements of the output layer: output (the output file), comlog
// (the command log), format (print formats), and the built-in lpos.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kernel/platform/platform.h"
#include "kernel/printing/printing.h"

namespace {

// The name operand of the `file =` forms: its kind word and the operand
// follow in the code, and it is pushed as any operand is. The new top, or
// a raised status.
int32_t push_name_operand(run_ctx &ctx, int32_t top) {
    int32_t kind;
    if (!code_read_i32(ctx, &kind))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    // The kind word must be read first, because the push takes up the code right behind it.
    return push_inline_operand(ctx, top, kind);
}

}  // namespace

// Runs one form of the output statement, chosen by the word that follows in the code. Forms 1 to 4
// act on the output file and share the result check at the end; form 5 takes a name operand and
// returns on its own.
int32_t stmt_output(run_ctx &ctx, int32_t top) {
    int32_t form;
    if (!code_read_i32(ctx, &form))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    workspace_state *ws = ctx.ws;
    exec_state *run = ctx.es;
    int32_t result;
    switch (form) {
    case 1: result = output_close(ws, run); break;
    case 2: result = output_open_append(ws, run); break;
    case 3: result = output_reset(ws, run); break;
    case 4: result = output_status(ws, run); break;
    case 5: {
        const int32_t pushed = push_name_operand(ctx, top);
        if (pushed < 0)
            return pushed;
        matdesc *name = &ctx.stack[pushed];
        output_set_file(ws, run, name);
        *name = matdesc{};
        // The name's slot has been blanked, and going back to the frame's bottom drops it from the
        // stack.
        return run->current_frame->stack_bottom;
    }
    default: return internal_executer_error(ws, INTERNAL_BAD_STATEMENT_FORM);
    }
    // A failed operation returns the -1 of its report: reported, the run
    // goes on.
    return result != 0 ? top : -1;
}

// Command log and session log.

namespace {

// The whole name is compared, not a part of it: "COM1" is refused, while "console.log" matches
// none of the entries.
bool comlog_name_refused(const char *name) {
    for (const char *d : {"CON", "COM1", "COM2", "AUX", "PRN", "LPT1", "LPT2", "LPT3"})
        if (text_equal_nocase(name, d))
            return true;
    return false;
}

// Opens and closes a file to prove that it can be had. The mode decides what happens to its
// contents: "wb" empties it, "ab" creates it if needed and keeps what it holds. When the open
// fails, closed_ok is left as the caller set it.
bool touch_file(const char *name, const char *mode, bool *closed_ok) {
    plat_file *f = plat_file_open(name, mode);
    if (f == nullptr)
        return false;
    *closed_ok = plat_file_close(f) == 0;
    return true;
}

}  // namespace

// Form 5 sets the log's name but leaves the log off; form 2 or 3 then turns it on. Form 1 turns it
// off and keeps the name, so that it can be resumed.
int32_t stmt_comlog(run_ctx &ctx, int32_t top) {
    int32_t form;
    if (!code_read_i32(ctx, &form))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    workspace_state *ws = ctx.ws;
    exec_state *run = ctx.es;
    switch (form) {
    case 1: ws->comlog_on = 0; return 0;
    case 2:
        if (ws->comlog_name[0] == '\0') {
            output_text("No command log file specified.\n");
            return -1;
        }
        ws->comlog_on = 1;
        return 0;
    case 3: {
        if (ws->comlog_name[0] == '\0') {
            output_text("No command log file specified.\n");
            return -1;
        }
        bool closed = true;
        // Starting afresh empties the file, and the log is turned on after the open has succeeded.
        // The result of the close is not looked at here.
        if (!touch_file(ws->comlog_name, "wb", &closed))
            return report_run_error(ws, run, ERR_COULD_NOT_OPEN, ws->comlog_name);
        ws->comlog_on = 1;
        return 0;
    }
    case 4: {
        // The fixed words around the name take at most 29 characters, so the 64 extra bytes leave
        // the name uncut.
        char text[sizeof ws->comlog_name + 64];
        if (ws->comlog_name[0] != '\0')
            std::snprintf(text, sizeof text, "Command log file: %s%s", ws->comlog_name,
                          ws->comlog_on != 0 ? " is open\n" : " is closed\n");
        else
            std::snprintf(text, sizeof text, "No command log file specified\n");
        output_text(text);
        return 0;
    }
    case 5: {
        // The old log is given up before the new name is even read, so each failure below leaves
        // the log off and without a name.
        ws->comlog_on = 0;
        ws->comlog_name[0] = '\0';
        const int32_t pushed = push_name_operand(ctx, top);
        if (pushed < 0)
            return pushed;
        matdesc *operand = &ctx.stack[pushed];
        char name[1024];
        copy_name_arg(name, operand);
        // The name has been copied to the local buffer, so the operand's block can go before the
        // checks and their error returns.
        release_temporary(operand);
        *operand = matdesc{};
        const size_t length = std::strlen(name);
        // The empty test stands before the tests of the last character, which would otherwise read
        // in front of the buffer. Those measure the name again, since normalize_path may have
        // changed its length.
        if (comlog_name_refused(name) || normalize_path(name) != 0 || length == 0 ||
            name[std::strlen(name) - 1] == '\\' || name[std::strlen(name) - 1] == '/')
            return report_run_error(ws, run, ERR_INVALID_FILENAME, name);
        bool closed = true;
        // Append mode checks that the file can be opened without losing an earlier log.
        if (!touch_file(name, "ab", &closed))
            return report_run_error(ws, run, ERR_COULD_NOT_OPEN, name);
        if (!closed)
            return report_run_error(ws, run, ERR_CLOSE_FILE, name);
        // The name is stored last, once the file has been both opened and closed without error.
        std::memcpy(ws->comlog_name, name, std::strlen(name) + 1);
        return 0;
    }
    default: return internal_executer_error(ws, INTERNAL_BAD_STATEMENT_FORM);
    }
}

int32_t intr_lpos(run_ctx &ctx, int32_t top) {
    if (top + 1 >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_EXEC_STACK_DEEP);
    // The position is kept from 0 and handed out from 1: a printer_position of 0 gives 1.
    make_stack_scalar(&ctx.stack[top + 1], double(ctx.ws->printer_position) + 1.0);
    return top + 1;
}


// Lays a format record over the three format words. The control bits select both the words to
// change and the fields to change in them, so each selected field goes into each selected word;
// the value holds the new bits in the same places as the words do.
void format_record_apply(uint32_t words[3], uint32_t control, uint32_t value, bool for_print) {
    static constexpr struct {
        uint32_t control;
        uint32_t mask;
    } fields[] = {
        {FR_CONVERSION, PF_CONVERSION},   {FR_LEFT, PF_LEFT},
        {FR_SEPARATOR, PF_SEPARATOR},     {FR_ROW_SEPARATOR, PF_ROW_SEPARATOR},
        {FR_AFTER_ROWS, PF_AFTER_ROWS},   {FR_ONE_ROW_TOO, PF_ONE_ROW_TOO},
        {FR_FLUSH, PF_FLUSH},             {FR_STRING_AS_ARRAY, PF_STRING_AS_ARRAY},
    };
    static constexpr struct {
        uint32_t control;
        int word;
    } order[] = {{FR_STRING_ARRAYS, PF_STRING_ARRAYS}, {FR_STRINGS, PF_STRINGS}, {FR_NUMBERS, PF_NUMBERS}};
    for (const auto &w : order) {
        if ((control & w.control) == 0)
            continue;
        for (const auto &f : fields) {
            if ((control & f.control) == 0)
                continue;
            // A print statement leaves this field of the numbers word alone; the format statement
            // does set it.
            if (for_print && w.word == PF_NUMBERS && f.control == FR_STRING_AS_ARRAY)
                continue;
            // The field is cleared before it is copied, so the value can turn bits off too. With a
            // mask of 0x0F, word 0xA3 and value 0x05 give 0xA5.
            words[w.word] = (words[w.word] & ~f.mask) | (value & f.mask);
        }
    }
}

namespace {

// A width or precision operand: a scalar or a 1x1 matrix. False when it is
// neither.
bool read_format_operand(const matdesc &operand, double *out) {
    const uint32_t type = md_type(operand.flags);
    if (type == TYPE_SCALAR && (operand.flags & (MD_INDEXED_REF | MD_TARGET_REF)) == 0) {
        *out = operand.scalar;
        return true;
    }
    // The data pointer and the word count are tested before the read, so a matrix without storage
    // is refused. Only the first double is taken.
    if (type == TYPE_MATRIX && (operand.flags & (MD_INDEXED_REF | MD_TARGET_REF)) == 0 && operand.rows == 1 &&
        operand.cols == 1 && operand.data != nullptr && operand.words >= 1) {
        *out = operand.data[0];
        return true;
    }
    return false;
}

// The mask is applied after the shift, so bits of v too large for the field are cut off and do not
// reach its neighbours. With mask 0xF0 and shift 4, word 0xA5 and v 3 give 0x35.
uint32_t with_field(uint32_t word, uint32_t mask, int shift, uint32_t v) {
    return (word & ~mask) | ((v << shift) & mask);
}

}  // namespace

int32_t stmt_format(run_ctx &ctx, int32_t top) {
    int32_t control_word, value_word;
    if (!code_read_i32(ctx, &control_word) || !code_read_i32(ctx, &value_word))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    const auto control = static_cast<uint32_t>(control_word);
    const auto value = static_cast<uint32_t>(value_word);
    workspace_state *ws = ctx.ws;
    // The flag fields take effect before the operands are checked, so a statement that fails below
    // has already changed them.
    format_record_apply(ws->print_format, control, value, false);
    const int32_t bottom = ctx.es->current_frame->stack_bottom;
    // Whatever stands above the frame's bottom is dropped, its temporaries
    // freed.
    if ((control & FR_OPERANDS) == 0)
        return drop_stack_entries(ctx.stack, bottom, top);

    // Exactly two operands must stand above the frame's bottom: the width, and the precision on
    // top of it.
    if (top - bottom != 2)
        return raise_runtime_error(ctx.stack, top, ERR_WRONG_PARAMETER_COUNT);
    double width, precision;
    if (!read_format_operand(ctx.stack[top - 1], &width) || !read_format_operand(ctx.stack[top], &precision)) {
        report_run_error(ws, ctx.es, ERR_NOT_SCALAR, "FORMAT");
        return raise_runtime_error(ctx.stack, top, 0);
    }
    // Both numbers are in local variables by now. The slots become plain scalars, so nothing above
    // the bottom refers to a freed block when an error returns below.
    for (int32_t i = top - 1; i <= top; ++i) {
        release_temporary(&ctx.stack[i]);
        make_stack_scalar(&ctx.stack[i], 0.0);
    }

    if ((control & FR_NUMBERS) != 0) {
        // The tests are written as negated ranges so that a NaN fails them as well. They come
        // before the truncation: 80.5 is refused, while 8.9 is stored as 8.
        if (!(width >= 0 && width <= 80) || !(precision >= 0 && precision <= 16))
            return report_run_error(ws, ctx.es, ERR_ARG_OUT_OF_RANGE, "FORMAT");
        uint32_t &word = ws->print_format[PF_NUMBERS];
        word = with_field(word, PF_WIDTH, PF_WIDTH_SHIFT, uint32_t(std::trunc(width)));
        word = with_field(word, PF_PRECISION, PF_PRECISION_SHIFT, uint32_t(std::trunc(precision)));
    }
    for (const auto &[bit, index] : {std::pair{FR_STRING_ARRAYS, PF_STRING_ARRAYS}, std::pair{FR_STRINGS, PF_STRINGS}}) {
        if ((control & bit) == 0)
            continue;
        // Unlike for numbers, a precision below 0 is accepted here; a NaN is still refused.
        if (!(width >= 0 && width <= 255) || !(precision <= 255))
            return report_run_error(ws, ctx.es, ERR_ARG_OUT_OF_RANGE, "FORMAT");
        uint32_t &word = ws->print_format[index];
        word = with_field(word, PF_WIDTH, PF_WIDTH_SHIFT, uint32_t(std::trunc(width)));
        if (precision < 0) {
            // A negative precision asks for the whole text. The old precision field stays in the
            // word but print_sa_entry does not use it while this bit is set.
            word |= PF_ZERO_WHOLE;
        } else {
            word &= ~uint32_t(PF_ZERO_WHOLE);
            word = with_field(word, PF_PRECISION, PF_PRECISION_SHIFT, uint32_t(std::trunc(precision)));
        }
    }
    return top - 2;
}

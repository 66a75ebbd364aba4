// Built-ins that reach variables by name at run time: typecv, varget and
// varput for globals, vargetl and varputl for the running procedure's
// parameters and locals.
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/values/values.h"
#include "kernel/files/files.h"
#include "kernel/output/output.h"
#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"

namespace {

// Finds variables by a name computed at run time, then reads, stores or classifies them. Globals
// go through global_name_lookup, which gives an offset into the symbol table; locals go through
// local_number, which searches the running procedure's variable descriptors. Reads end in
// copy_variable, which gives the operand its own block, and stores end in store_by_reference,
// which makes the name's entry a target for assign_value. The name is the top operand and, for
// stores, the value lies just below it. The name's text has to be copied out before its operand is
// dropped.
inline bool is_reference(const matdesc &e) { return (e.flags & (MD_TARGET_REF | MD_INDEXED_REF)) != 0; }

// Frees the block of a temporary and nothing else. The entry keeps its old pointer, so the caller
// has to overwrite it afterwards.
void drop_operand(matdesc &e) {
    const uint32_t t = md_type(e.flags);
    if (t == TYPE_SCALAR || md_is_proc_kind(t) || is_reference(e) || md_state(e.flags) != STATE_TEMP) return;
    value_block_free(&e);
}

// Folds ASCII letters only; other bytes compare as they are.
int fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Compares a name with a 32-byte name field without regard to case.
bool same_name(const char *name, const char *field) {
    // A name that fills the whole field has no NUL there, so running out of bytes also counts as a
    // match. Characters past SYMBOL_NAME_MAX are ignored.
    for (int i = 0; i < SYMBOL_NAME_MAX; ++i) {
        const int a = fold(static_cast<unsigned char>(name[i]));
        const int b = fold(static_cast<unsigned char>(field[i]));
        if (a != b) return false;
        if (a == 0) return true;
    }
    return true;
}

// typecv's own codes where they differ from the value's type code.
constexpr double TYPECV_MATRIX = 6, TYPECV_ARRAY = 21, TYPECV_STRUCT = 17;

double typecv_code(workspace_state *ws, const char *name) {
    const int64_t at = global_name_lookup(ws, name);
    // An unknown name is not an error for typecv: it gives a missing value.
    if (at < 0) return bits_to_double(MISSING_BITS);
    switch (const uint32_t t = md_type(ws->items[at / SYMBOL_ITEM_SIZE].value.flags)) {
    // A scalar variable reports the matrix code, so callers cannot tell the two apart.
    case TYPE_SCALAR: return TYPECV_MATRIX;
    case TYPE_ARRAY: return TYPECV_ARRAY;
    case TYPE_STRUCT: return TYPECV_STRUCT;
    default: return t;
    }
}

// A name from up to n bytes of a field, NUL-terminated.
void name_from(char *out, const void *bytes, size_t n) {
    // out needs room for n + 1 bytes. A NUL among the copied bytes ends the name early.
    std::memcpy(out, bytes, n);
    out[n] = '\0';
}

int32_t report_and_end(run_ctx &ctx, int32_t top, int32_t number, const char *operand) {
    exec_state *es = ctx.es;
    // The report is made here because raise_runtime_error takes no operand name; the raise that
    // follows passes 0 in place of the number.
    report_runtime_error(es, nullptr, number, operand, es->file, es->line, es->src_file, es->src_line,
                         &es->error_count);
    return raise_runtime_error(ctx.stack, top, 0);
}

// Gives a copied record a block of its own (a temporary): 0 or 30.
int own_copy(matdesc &e) {
    // On entry the record may still share its block with a variable. If copying fails it can go on
    // doing so, and the caller must not free it.
    const uint32_t t = md_type(e.flags);
    if (t == TYPE_SCALAR) return 0;
    if (t == TYPE_STRUCT) {
        if (struct_value_copy(&e) != 0) return ERR_NO_MEMORY;
    } else if (t == TYPE_SPARSE) {
        if (e.data != nullptr && sparse_value_copy(&e) != 0) return ERR_NO_MEMORY;
    } else if (e.data != nullptr) {
        // Keeps words * 8 from wrapping to a small size that the copy would then overrun.
        if (e.words > SIZE_MAX / 8) return ERR_NO_MEMORY;
        // An empty value still asks for 8 bytes, so a null result can only mean that memory ran
        // out.
        auto *block = static_cast<double *>(plat_malloc(e.words ? e.words * 8 : 8));
        if (block == nullptr) return ERR_NO_MEMORY;
        copy_words(block, e.data, e.words);
        e.data = block;
    }
    // From here on drop_operand will free the block, which is why the mark is set only after the
    // copy has succeeded.
    e.flags = md_with_depth(md_with_state(e.flags, STATE_TEMP), 0);
    return 0;
}

// Puts the value of variable v, named `name`, in the operand entry e, with
// a block of its own.
int32_t copy_variable(run_ctx &ctx, int32_t top, matdesc &e, const matdesc &v, const char *name) {
    const uint32_t type = md_type(v.flags);
    if (type == TYPE_SCALAR) {
        // Only the value is written. The callers have already given the entry FLAGS_STACK_SCALAR.
        e.scalar = v.scalar;
        return top;
    }
    // A procedure is reached through its address only.
    if (v.rows == 0 || md_is_proc_kind(type)) return report_and_end(ctx, top, ERR_NOT_INITIALIZED, name);
    e = v;
    if (own_copy(e) != 0) {
        // Without this the entry could still name the variable's own block while the error is
        // handled.
        e.data = nullptr;
        e.flags = FLAGS_STACK_SCALAR;
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    return top;
}

// Variable number (from 1) of a name in the running procedure, 0 when it
// has none of that name, -1 when the block cannot be read.
int32_t local_number(run_ctx &ctx, const char *name) {
    const exec_state *es = ctx.es;
    const int64_t offset = es->current_frame->proc_item;
    // The offset must fall on the start of an item inside the symbol table before it is used as an
    // index.
    if (offset <= 0 || offset % SYMBOL_ITEM_SIZE != 0 || offset / SYMBOL_ITEM_SIZE >= ctx.ws->symbol_count) return -1;
    const matdesc &proc = ctx.ws->items[offset / SYMBOL_ITEM_SIZE].value;
    proc_block_head head;
    if (proc.data == nullptr || proc.words < sizeof head / 8) return -1;
    std::memcpy(&head, proc.data, sizeof head);
    const uint64_t bytes = proc.words * 8;
    // vars_offset is compared with bytes first, so the subtraction in the last test cannot wrap
    // below zero.
    if (head.nvars < 0 || head.vars_offset < sizeof head || head.vars_offset > bytes ||
        uint64_t(head.nvars) * PROC_VAR_DESC_SIZE > bytes - head.vars_offset)
        return -1;
    const char *vars = reinterpret_cast<const char *>(proc.data) + head.vars_offset;
    // Numbers start at 1, so the first descriptor belongs to stack entry arg_base + 1 and 0 is
    // free to mean not found.
    for (int32_t i = 0; i < head.nvars; ++i)
        if (same_name(name, vars + size_t(i) * PROC_VAR_DESC_SIZE)) return i + 1;
    return 0;
}

}  // namespace

int64_t global_name_lookup(workspace_state *ws, const char *name) {
    // The spare zero byte keeps the name terminated even when it is cut at SYMBOL_NAME_MAX
    // characters.
    char upper[SYMBOL_NAME_MAX + 1] = {};
    for (int i = 0; i < SYMBOL_NAME_MAX && name[i] != '\0'; ++i) upper[i] = name[i];
    str_upper(upper);
    if (upper[0] == '\0') return -1;
    return symbol_lookup(ws, upper, 0);
}

int32_t intr_typecv(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc &e = ctx.stack[top];
    workspace_state *ws = ctx.ws;
    char name[SYMBOL_NAME_MAX + 1];
    const uint32_t type = is_reference(e) ? 0 : md_type(e.flags);
    switch (type) {
    case TYPE_MATRIX: {
        if (e.cols != 1) return raise_runtime_error(ctx.stack, top, ERR_NOT_COLUMN_VECTOR);
        // The block must cover as many words as there are rows, since the loop below reads and
        // writes one per row.
        if (e.rows < 0 || (e.rows > 0 && (e.data == nullptr || uint64_t(e.rows) > e.words)))
            return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
        // The codes replace the names in place, so a block that belongs to a variable is copied
        // first or the variable would change.
        if (md_state(e.flags) != STATE_TEMP && own_copy(e) != 0)
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        for (int64_t i = 0; i < e.rows; ++i) {
            // Each element's eight bytes are a name, taken out before the element is overwritten
            // with its code.
            name_from(name, &e.data[i], 8);
            e.data[i] = typecv_code(ws, name);
        }
        // The codes are real numbers, so flags left from the name vector no longer fit.
        e.flags &= ~(MD_COMPLEX | MD_EMPTY);
        return top;
    }
    case TYPE_STRING_ARRAY: {
        if (e.cols != 1) return raise_runtime_error(ctx.stack, top, ERR_NOT_COLUMN_VECTOR);
        const auto *sa = reinterpret_cast<const sa_entry *>(e.data);
        const uint64_t n = e.rows > 0 ? uint64_t(e.rows) : 0;
        // Each entry takes two words, ahead of the characters: 3 names need at least 6 words.
        if (n > 0 && (sa == nullptr || 2 * n > e.words)) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
        // The codes get a new block because the entries and characters are needed until the last
        // name is read.
        auto *codes = static_cast<double *>(plat_malloc(n ? n * 8 : 8));
        if (codes == nullptr) return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        // With 10 words and 3 names, 80 - 48 leaves 32 bytes of characters.
        const uint64_t pool = e.words * 8 - 16 * n;
        const char *chars = reinterpret_cast<const char *>(e.data) + 16 * n;
        for (uint64_t i = 0; i < n; ++i) {
            // Only bytes inside the pool are read.
            const uint64_t off = sa[i].offset;
            size_t len = 0;
            if (off < pool) {
                const uint64_t room = pool - off;
                while (len < SYMBOL_NAME_MAX && len < room && chars[off + len] != '\0') ++len;
                name_from(name, chars + off, len);
            } else {
                // An offset past the pool gives an empty name, which global_name_lookup rejects,
                // so the code for it is missing.
                name[0] = '\0';
            }
            codes[i] = typecv_code(ws, name);
        }
        // The old block can go only now that its last name has been read, and it must go before
        // the entry is cleared.
        drop_operand(e);
        std::memset(&e, 0, sizeof e);
        e.flags = TYPE_MATRIX;
        e.data = codes;
        // At least 1, to agree with the 8 bytes allocated when there are no names.
        e.words = n ? n : 1;
        e.rows = int64_t(n);
        e.cols = 1;
        return top;
    }
    case TYPE_STRING: {
        char text[1024];
        copy_name_arg(text, &e);
        std::memcpy(name, text, SYMBOL_NAME_MAX);
        name[SYMBOL_NAME_MAX] = '\0';
        break;
    }
    case TYPE_SCALAR:
        // A scalar operand carries a short name in its own eight bytes.
        name_from(name, &e.scalar, 8);
        break;
    default:
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    const double code = typecv_code(ws, name);
    drop_operand(e);
    e.flags = FLAGS_STACK_SCALAR;
    e.scalar = code;
    e.data = nullptr;
    return top;
}

int32_t intr_varget(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1) || (ctx.stack[top].flags & MD_TARGET_REF))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc &e = ctx.stack[top];
    char text[1024];
    // The text is copied out first, since dropping the operand may free the block it lies in.
    copy_name_arg(text, &e);
    drop_operand(e);
    // The entry becomes a plain scalar before the lookup, so an error raised later finds no freed
    // pointer in it.
    e.data = nullptr;
    e.flags = FLAGS_STACK_SCALAR;
    // A leading & asks for the symbol's offset, not its value, and is not part of the name.
    const bool address = text[0] == '&';
    const char *name = address ? text + 1 : text;
    const int64_t at = global_name_lookup(ctx.ws, name);
    if (at < 0) return report_and_end(ctx, top, ERR_UNDEFINED_SYMBOL, name);
    if (address) {
        // The offset is a multiple of SYMBOL_ITEM_SIZE, not an item number: the item at index 2
        // gives 2 * SYMBOL_ITEM_SIZE.
        e.scalar = static_cast<double>(at);
        return top;
    }
    return copy_variable(ctx, top, e, ctx.ws->items[at / SYMBOL_ITEM_SIZE].value, name);
}

int32_t intr_vargetl(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    // Outside a procedure there are no descriptors for local_number to search.
    if (ctx.es->call_depth == 0) return raise_runtime_error(ctx.stack, top, ERR_VARGETL_OUTSIDE_PROC);
    matdesc &e = ctx.stack[top];
    char name[1024];
    copy_name_arg(name, &e);
    drop_operand(e);
    e.data = nullptr;
    e.flags = FLAGS_STACK_SCALAR;
    const int32_t i = local_number(ctx, name);
    if (i < 0) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    const call_frame *frame = ctx.es->current_frame;
    // The entry must not lie above stack_bottom. With arg_base 40, variable 3 is entry 43, which
    // needs a stack_bottom of at least 43.
    if (i == 0 || frame->arg_base + i > frame->stack_bottom)
        return report_and_end(ctx, top, ERR_UNDEFINED_SYMBOL, name);
    return copy_variable(ctx, top, e, ctx.stack[frame->arg_base + i], name);
}

namespace {

// Turns the name operand at the top into a target reference of `kind` for
// `operand` and stores the value below it. Returns the assignment's result.
int32_t store_by_reference(run_ctx &ctx, int32_t top, uint32_t kind, int64_t operand) {
    // The name's entry is reused for the target, so take_name must have freed its block before
    // this clears it.
    matdesc &target = ctx.stack[top];
    std::memset(&target, 0, sizeof target);
    target.flags = kind | STATE_BITS_NONE | MD_TARGET_REF;
    target.rows = operand;
    exec_state *es = ctx.es;
    return assign_value(ctx.ws, es, es->call_depth, ctx.stack, es->current_frame, &target, &ctx.stack[top - 1], top);
}

// Frees nothing: a block the entry owned must be dropped or handed over beforehand.
void put_result(matdesc &e, double v) {
    std::memset(&e, 0, sizeof e);
    e.flags = FLAGS_STACK_SCALAR;
    e.scalar = v;
}

// Takes the name operand off the top: its text, its block freed.
void take_name(matdesc &e, char name[1024]) {
    copy_name_arg(name, &e);
    drop_operand(e);
    std::memset(&e, 0, sizeof e);
    e.flags = FLAGS_STACK_SCALAR;
}

}  // namespace

int32_t intr_varput(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    char name[1024];
    take_name(ctx.stack[top], name);
    matdesc &value = ctx.stack[top - 1];
    if (is_reference(value)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    // A scalar is stored in a global as a matrix, so the kind passed on below is never
    // TYPE_SCALAR.
    if (md_type(value.flags) == TYPE_SCALAR && scalar_to_matrix(&value) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    char upper[SYMBOL_NAME_MAX + 1] = {};
    for (int i = 0; i < SYMBOL_NAME_MAX && name[i] != '\0'; ++i) upper[i] = name[i];
    str_upper(upper);
    // Declared before the lookup and alive until the function returns, so one lock spans both
    // finding the symbol and storing into it.
    global_change_lock change(ctx.ws);
    const int64_t at = upper[0] == '\0' ? -1 : symbol_lookup(ctx.ws, upper, 1);
    // A name that yields no symbol is answered with 0 and no error; the value still has to be
    // dropped, as no store takes it.
    if (at < 0) {
        drop_operand(value);
        put_result(value, 0.0);
        return top - 1;
    }
    // The value's own type serves as the global target kind.
    const int32_t r = store_by_reference(ctx, top, md_type(value.flags), at);
    if (r < 0) return r;
    // Two operands become one: the result replaces the value and the name's entry falls away.
    put_result(ctx.stack[top - 1], 1.0);
    return top - 1;
}

int32_t intr_varputl(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (ctx.es->call_depth == 0) return raise_runtime_error(ctx.stack, top, ERR_VARPUTL_OUTSIDE_PROC);
    char name[1024];
    take_name(ctx.stack[top], name);
    matdesc &value = ctx.stack[top - 1];
    if (is_reference(value)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    // Unlike varput, this leaves a scalar value as it is; the switch below maps it to the local
    // matrix kind.
    const int32_t i = local_number(ctx, name);
    if (i < 0) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    const call_frame *frame = ctx.es->current_frame;
    if (i == 0 || frame->arg_base + i > frame->stack_bottom) {
        drop_operand(value);
        put_result(value, 1.0);
        return top - 1;
    }
    // Local operand kinds: matrices, scalars and arrays go in as local
    // matrices, strings and string arrays by their own local kinds, sparse
    // matrices as local sparse.
    uint32_t kind;
    // For example, a scalar and an array both give kind 7, and a sparse matrix gives 39.
    switch (const uint32_t t = md_type(value.flags)) {
    case TYPE_SCALAR:
    case TYPE_MATRIX:
    case 7:
    case TYPE_ARRAY: kind = 7; break;
    case TYPE_STRING:
    case 10: kind = 10; break;
    case TYPE_STRING_ARRAY:
    case 2: kind = 2; break;
    case TYPE_SPARSE: kind = 39; break;
    // Types not listed, such as structures, keep their type code as the kind.
    default: kind = t; break;
    }
    // i is the variable's number counted from 1, without arg_base; the frame handed to
    // assign_value supplies the base.
    const int32_t r = store_by_reference(ctx, top, kind, i);
    if (r < 0) return r;
    put_result(ctx.stack[top - 1], 1.0);
    return top - 1;
}

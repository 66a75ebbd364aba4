// mdaload: every variable of an archive copied into the workspace's
// globals, in directory order, under six switches (create, modify, rename,
// retype, strictness, report level). Each payload is read into a value of
// its own first; a global is replaced only when that read succeeded, so a
// cut or corrupt payload leaves the old value, and a global made for a
// read that failed is taken out again.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/archive/stored.h"
#include "kernel/base/base.h"
#include "kernel/output/output.h"
#include "kernel/values/values.h"

namespace {

constexpr int LOAD_OPERANDS = 7;
// The result when strictness 1 met a variable that was not loaded.
constexpr double SOME_NOT_LOADED = 24;

// The workspace kind of a stored type, or -1 for a type no writer stores.
int16_t workspace_kind(int32_t type) {
    switch (type) {
    case ARCHIVE_ARRAY: return TYPE_ARRAY;
    case ARCHIVE_MATRIX: return TYPE_MATRIX;
    case ARCHIVE_STRING: return TYPE_STRING;
    case ARCHIVE_STRING_ARRAY: return TYPE_STRING_ARRAY;
    case ARCHIVE_SPARSE: return TYPE_SPARSE;
    case ARCHIVE_STRUCT: return TYPE_STRUCT;
    default: return -1;
    }
}

// The name of a global's kind in the type-change message.
const char *kind_name(int16_t kind) {
    switch (kind) {
    case TYPE_MATRIX:
    case TYPE_SCALAR: return "matrix";
    case TYPE_STRING: return "string";
    case TYPE_STRING_ARRAY: return "string array";
    case TYPE_ARRAY: return "array";
    default: return "unknown";
    }
}

// A dense stored value may take the place of a global of another kind
// only when that global holds data: never a sparse matrix or a structure,
// and never a procedure, whose code may be running.
bool retypeable(int16_t kind) {
    switch (kind) {
    case TYPE_SPARSE:
    case TYPE_STRUCT:
    case TYPE_STRUCT_PTR:
    case TYPE_PROC:
    case TYPE_FN:
    case TYPE_KEYWORD: return false;
    default: return true;
    }
}

// A switch: truncated toward zero; a number no 32-bit integer holds (a
// missing value among them) gives the most negative one, as the machine's
// conversion does.
int32_t switch_value(double x) {
    return x > -2147483649.0 && x < 2147483648.0 ? int32_t(x) : INT32_MIN;
}

struct switches {
    int32_t create, modify, rename, retype, strictness, report;
};

// What became of one variable's global.
enum class outcome {
    loaded,
    refused,          // may still go under a derived name
    refused_for_good  // its structure definition clashes: no derived name
};

class loader {
public:
    loader(run_ctx &ctx, int32_t top, archive_file &a, const switches &s)
        : ctx_(ctx), top_(top), ws_(ctx.ws), a_(a), s_(s) {}

    // One directory entry: 0 to go on, a status that ends the load, or a
    // negated engine error.
    int load(const archive_entry &e) {
        char name[ARCHIVE_NAME_SIZE + 1] = {};
        std::memcpy(name, e.name, ARCHIVE_NAME_SIZE);
        outcome out = outcome::refused;
        int status = MDA_OK;
        if (name[0] != '\0') {
            int64_t at = symbol_lookup(ws_, name, 0);
            if (at >= 0 && s_.modify != 0) {
                status = into(e, name, name, at, true, &out);
            } else if (at < 0 && s_.create != 0) {
                status = create(name, &at);
                if (status == MDA_OK)
                    status = into(e, name, name, at, false, &out);
            }
        }
        if (status != MDA_OK || out == outcome::loaded)
            return status;
        char derived[SYMBOL_NAME_MAX + 1];
        if (out == outcome::refused && s_.rename != 0 && s_.create != 0 && name[0] != '\0' && derive(name, derived)) {
            if (s_.report != 0 && (status = say("Renaming %s to %s\n", name, derived)) != 0)
                return status;
            int64_t at = -1;
            status = create(derived, &at);
            if (status == MDA_OK)
                status = into(e, name, derived, at, false, &out);
            if (status != MDA_OK || out == outcome::loaded)
                return status;
        }
        if (s_.strictness == 2)
            return -ERR_LOAD_VARIABLE;
        if (s_.report != 0 && (status = say("Skipping %s\n", name)) != 0)
            return status;
        if (s_.strictness == 1)
            result = SOME_NOT_LOADED;
        return MDA_OK;
    }

    double result = 0;

private:
    // A formatted archive message: 0 or -ERR_WRITE_DISK_FULL.
    int say(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char text[3 * ARCHIVE_NAME_SIZE + 64];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        return report_archive_message(ws_, ctx_.es, text);
    }

    static int renamed(void *self, const char *old_name, const char *new_name) {
        return static_cast<loader *>(self)->say("Renaming structure definition %s to %s\n", old_name, new_name);
    }

    int create(const char *name, int64_t *at) {
        *at = symbol_lookup(ws_, name, 1);
        return *at >= 0 ? MDA_OK : -ERR_TOO_MANY_SYMBOLS;
    }

    // Takes out the global that was made for this variable: it is the
    // newest item, so no other global's item moves.
    void remove_new(int64_t at) {
        const int64_t k = at / SYMBOL_ITEM_SIZE;
        for (int32_t e = 1; e < ws_->symbol_count; ++e)
            if (ws_->names[e].item_offset == at) {
                global_symbol_remove(ws_, &ws_->names[e], &ws_->items[k]);
                return;
            }
    }

    // The first of name_1, name_2, ... that no global has, within the 32
    // characters of a global's name: false when there is none.
    bool derive(const char *name, char out[SYMBOL_NAME_MAX + 1]) {
        for (int64_t k = 1;; ++k) {
            char candidate[ARCHIVE_NAME_SIZE + 24];
            const int length = std::snprintf(candidate, sizeof candidate, "%s_%lld", name, static_cast<long long>(k));
            if (length < 0 || size_t(length) > SYMBOL_NAME_MAX)
                return false;
            if (symbol_lookup(ws_, candidate, 0) < 0) {
                std::memcpy(out, candidate, size_t(length) + 1);
                return true;
            }
        }
    }

    // The variable of that stored name read into the global of that name at
    // `at` (an existing global, or one made for it): MDA_OK with *out set, a
    // status, or a negated error.
    int into(const archive_entry &e, const char *name, const char *global, int64_t at, bool existing,
             outcome *out) {
        symbol_item &item = ws_->items[at / SYMBOL_ITEM_SIZE];
        const int16_t old_kind = item.kind;
        const int16_t kind = workspace_kind(e.type);
        const bool change = existing && old_kind != kind;
        matdesc scratch{};
        int status;
        *out = outcome::refused;
        switch (e.type) {
        case ARCHIVE_ARRAY:
        case ARCHIVE_MATRIX:
        case ARCHIVE_STRING:
        case ARCHIVE_STRING_ARRAY:
            if (change && (s_.retype == 0 || !retypeable(old_kind)))
                return MDA_OK;
            status = archive_read_value(&a_, &e, &scratch, STATE_BORROWED);
            break;
        case ARCHIVE_SPARSE:
            if (change)
                return MDA_OK;
            status = read_sparse_value(&a_, &e, &scratch, STATE_BORROWED);
            break;
        case ARCHIVE_STRUCT:
            if (change)
                return MDA_OK;
            status = read_structure(e, existing ? &item.value : nullptr, &scratch, out);
            break;
        default: status = -ERR_INVALID_ARGUMENT; break;
        }
        if (status != MDA_OK || *out == outcome::refused_for_good) {
            if (!existing)
                remove_new(at);
            return status;
        }
        if (e.type == ARCHIVE_STRUCT && *out == outcome::refused)
            return MDA_OK;
        if (existing) {
            // What the old value lent to the run's frames stays as it was.
            if (keep_lent_values(ctx_.es, ctx_.stack, top_, &item.value, true, nullptr, keep_use::frees) != 0) {
                global_value_free(&scratch);
                return -ERR_NO_MEMORY;
            }
            global_value_free(&item.value);
        }
        item.value = scratch;
        item.kind = kind;
        *out = outcome::loaded;
        if (change && s_.report >= 2) {
            status = say("Changing type of %s from %s to %s\n", name, kind_name(old_kind), kind_name(kind));
            if (status != 0)
                return status;
        }
        if (s_.report >= 3) {
            if (existing)
                return say("Modifying %s\n", name);
            // The global's own name: the derived one, or the stored one's
            // first 32 characters.
            return say("Creating %.32s\n", global);
        }
        return MDA_OK;
    }

    // A structure variable read into scratch. Over an existing structure
    // global the stored definition must match that global's; a new global
    // takes a workspace definition that matches, or the stored one added
    // (renamed when the switch allows). *out: refused when the definitions
    // do not match, refused_for_good when no definition can be had.
    int read_structure(const archive_entry &e, const matdesc *current, matdesc *scratch, outcome *out) {
        stored_cursor c{};
        stored_defs defs;
        strucdesc value{};
        int32_t s = 0;
        int status = open_struct_variable(&a_, &e, &c, &defs, &value, &s);
        if (status != MDA_OK)
            return status;
        if (current != nullptr) {
            const int32_t d = reinterpret_cast<const strucdesc *>(current)->def_index;
            if (d < 0 || d >= ws_->struct_def_count)
                return -ERR_UNDEFINED_STRUCT;
            if (compare_struct_definitions(ws_, d, &defs, s) != 0)
                return MDA_OK;  // refused
        } else {
            status = resolve_struct_definition(ws_, &defs, s, s_.rename != 0, s_.report != 0 ? renamed : nullptr, this);
            if (status == MDA_NO_DEFINITION) {
                *out = outcome::refused_for_good;
                return MDA_OK;
            }
            if (status != MDA_OK)
                return status;
        }
        value.flags = (value.flags & ~MD_STATE_MASK) | STATE_BITS_BORROWED;
        status = read_struct_members(&c, &defs, a_.swapped, uint32_t(e.version), a_.header_size + e.offset, &value);
        if (status != MDA_OK)
            return status;
        auto *v = reinterpret_cast<matdesc *>(&value);
        remap_struct_definition_ids(&defs, v);
        *scratch = *v;
        *out = outcome::loaded;
        return MDA_OK;
    }

    run_ctx &ctx_;
    int32_t top_;
    workspace_state *ws_;
    archive_file &a_;
    switches s_;
};

}  // namespace

int32_t intr_mdaload(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, LOAD_OPERANDS) || (ctx.stack[top - LOAD_OPERANDS + 1].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const matdesc &file = ctx.stack[top - LOAD_OPERANDS + 1];
    if (!archive_is_string(file))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    int32_t n[LOAD_OPERANDS - 1];
    for (int k = 0; k < LOAD_OPERANDS - 1; ++k) {
        double x;
        if (!archive_operand_number(ctx.stack[top - LOAD_OPERANDS + 2 + k], &x))
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
        n[k] = switch_value(x);
    }
    const switches s{n[0], n[1], n[2], n[3], n[4], n[5]};

    archive_file a;
    int status = archive_open_read(&file, &a);
    if (status == MDA_OK)
        status = archive_read_directory(&a);
    loader load(ctx, top, a, s);
    for (int64_t k = 0; status == MDA_OK && k < a.count; ++k)
        status = load.load(a.entries[k]);
    matdesc result{};
    if (status == MDA_OK)
        make_stack_scalar(&result, load.result);
    return archive_read_finish(ctx, top, LOAD_OPERANDS, &a, status, &result);
}

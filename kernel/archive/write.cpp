// mdacreate and mdawrite: a new, empty archive, and one more variable
// added under a new name.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/base/base.h"

// Creates an empty archive by writing just its head, and adds a variable by putting its payload
// where the directory stood, with the enlarged directory behind it. Both built-ins check their
// operands on the stack, run the file work as a chain of steps that stops at the first status
// other than MDA_OK, and end in archive_finish, which closes the archive and leaves the status as
// the result. Adding goes through the update protocol: plan, begin, payload, commit, in that
// order. The name check, the finish and the adding step also serve other built-ins of the archive.
bool archive_is_string(const matdesc &e) {
    return (e.flags & MD_TARGET_REF) == 0 && md_type(e.flags) == TYPE_STRING;
}

// The buffer is zeroed first, so a shorter name is padded with zeros, and refusing a length of
// ARCHIVE_NAME_SIZE or more keeps at least one closing zero. A name that is too long leaves the
// buffer all zero.
int archive_var_name(const matdesc &e, char name[ARCHIVE_NAME_SIZE]) {
    std::memset(name, 0, ARCHIVE_NAME_SIZE);
    const size_t n = archive_text_length(&e);
    if (n >= ARCHIVE_NAME_SIZE)
        return MDA_NAME_TOO_LONG;
    if (n > 0)
        std::memcpy(name, e.data, n);
    return MDA_OK;
}

// A negative status is a negated runtime error number, as when mdawrite32 passes
// -ERR_TYPE_OR_MISSING_ARGS; zero or more becomes the built-in's scalar result. The archive is
// closed in both cases.
int32_t archive_finish(run_ctx &ctx, int32_t top, int32_t operands, archive_file *a, int status) {
    archive_close(a);
    if (status < 0)
        return raise_runtime_error(ctx.stack, top, -status);
    // With top 7 and 3 operands, slots 7 and 6 are released and cleared, and slot 5 takes the
    // result and is the new top.
    for (int32_t k = top; k > top - operands + 1; --k) {
        release_temporary(&ctx.stack[k]);
        ctx.stack[k] = matdesc{};
    }
    matdesc &result = ctx.stack[top - operands + 1];
    release_temporary(&result);
    make_stack_scalar(&result, double(status));
    return top - operands + 1;
}

int32_t intr_mdacreate(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const matdesc &name = ctx.stack[top - 1];
    const matdesc &flag = ctx.stack[top];
    if ((name.flags & MD_TARGET_REF) != 0 && md_type(name.flags) != TYPE_SCALAR)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!archive_is_string(name))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    double overwrite;
    if ((flag.flags & MD_TARGET_REF) == 0 && md_type(flag.flags) == TYPE_SCALAR)
        overwrite = flag.scalar;
    else if ((flag.flags & MD_TARGET_REF) == 0 && md_type(flag.flags) == TYPE_MATRIX && !archive_value_empty(&flag))
        overwrite = flag.data[0];
    else
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);

    archive_file a;
    char path[FILE_PATH_MAX];
    int status = archive_path(&name, path);
    if (status == MDA_CANNOT_OPEN)
        status = MDA_CANNOT_CREATE;  // a name too long for a path
    plat_file_status info;
    // The flag is truncated, so 0.5 counts as 0 and an existing file is then refused. This test
    // must come before the open in create mode.
    if (status == MDA_OK && std::trunc(overwrite) == 0 && plat_stat(path, &info))
        status = MDA_EXISTS;
    if (status == MDA_OK) {
        a.file = file_open_locked(path, FILE_MODE_CREATE);
        if (a.file == nullptr)
            status = MDA_CANNOT_CREATE;
    }
    if (status == MDA_OK) {
        uint8_t bytes[ARCHIVE_HEADER_SIZE];
        make_empty_archive_head(bytes);
        if (file_write(a.file, bytes, sizeof bytes) != int64_t(sizeof bytes))
            status = MDA_SHORT_WRITE;
    }
    return archive_finish(ctx, top, 2, &a, status);
}

// Requires an opened archive; the directory is loaded here unless the caller has done so, as
// mdawrite32 does.
int archive_add_variable(workspace_state *ws, archive_file *a, const matdesc *x, const char *name,
                         int64_t end_limit) {
    int status = a->entries != nullptr ? MDA_OK : archive_load_directory(a, false);
    if (status != MDA_OK)
        return status;
    if (archive_find(a, name) >= 0)
        return MDA_DUPLICATE;
    const int64_t size = archive_payload_size(ws, x);
    if (size < 0)
        return MDA_CANNOT_STORE;
    const uint32_t type = md_type(x->flags);
    if (a->swapped && size == 0 && (type == TYPE_MATRIX || type == TYPE_ARRAY || type == TYPE_SPARSE))
        return MDA_EMPTY_FOREIGN;

    const int64_t n = a->count, data = a->data_size;
    // This is the slot just past the stored entries, so the loaded directory must have room for
    // one more.
    archive_entry &entry = a->entries[n];
    entry = archive_entry{};
    entry.index = n + 1;
    entry.offset = data;
    entry.version = ARCHIVE_PAYLOAD_VERSION;
    std::memcpy(entry.name, name, ARCHIVE_NAME_SIZE);
    // The payload goes where the directory stands; the undo record keeps
    // the directory and the descriptor it covers.
    const int64_t at = a->header_size + data;
    // With 100 data bytes, a payload of 40 and 2 entries, the payload starts at header_size + 100
    // and 3 entries follow from header_size + 140.
    const int64_t final_end = at + size + (n + 1) * int64_t(sizeof(archive_entry));
    if (final_end >= end_limit || a->file_size >= end_limit)
        return MDA_SHORT_WRITE;
    const int64_t length = std::max(final_end, a->file_size);
    archive_plan plan;
    plan.data_size = data + size;
    plan.count = n + 1;
    plan.writes.push_back({at, at + size});
    // The payload's blocks are reserved before it is written; the file keeps
    // its size until it is.
    if (final_end > a->file_size)
        file_reserve(a->file, a->file_size, final_end - a->file_size);
    status = archive_change_begin(a, plan);
    if (status == MDA_OK)
        status = write_archive_payload(a, ws, x, at, &entry);
    // The entry was cleared above, so its size here is what the payload writer filled in.
    if (status == MDA_OK)
        status = archive_change_commit(a, a->entries, n + 1, data + entry.size, length);
    // A file that could not be cut is still a whole archive.
    return status == MDA_CANNOT_CUT ? MDA_OK : status;
}

int32_t intr_mdawrite(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 3) || (ctx.stack[top - 2].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!archive_is_string(ctx.stack[top - 2]) || !archive_is_string(ctx.stack[top]))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    archive_file a;
    char name[ARCHIVE_NAME_SIZE];
    // A bad name is reported only once the archive has opened, so a failure to open takes
    // precedence.
    const int name_status = archive_var_name(ctx.stack[top], name);
    int status = archive_open(&ctx.stack[top - 2], &a);
    if (status == MDA_OK && name_status != MDA_OK)
        status = name_status;
    if (status == MDA_OK)
        status = archive_add_variable(ctx.ws, &a, &ctx.stack[top - 1], name, INT64_MAX);
    return archive_finish(ctx, top, 3, &a, status);
}

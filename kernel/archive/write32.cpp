// mdawrite32: one more variable added to an archive of this system's byte
// order that is taken into a slot of the workspace's file table for the
// call. The archive is held under the exclusive lock and changed through
// the update protocol, as mdawrite changes it; the built-in's archives stay
// below 2 GiB.
#include <cstring>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/base/base.h"

namespace {

// Archives of this built-in end below 2^31 bytes.
constexpr int64_t WRITE32_LIMIT = int64_t(1) << 31;

bool has_writer(uint32_t type) {
    switch (type) {
    case TYPE_MATRIX:
    case TYPE_SCALAR:
    case TYPE_STRING:
    case TYPE_STRING_ARRAY:
    case TYPE_ARRAY:
    case TYPE_STRUCT:
    case TYPE_SPARSE: return true;
    default: return false;
    }
}

// The value as this built-in stores it: an empty matrix, array, string or
// string array as the block it holds (an empty matrix is then a 1 x 1
// matrix holding the empty marker), when that block is whole.
matdesc stored_form(const workspace_state *ws, const matdesc &x) {
    const uint32_t type = md_type(x.flags);
    if ((x.flags & MD_EMPTY) == 0 || type == TYPE_SPARSE || type == TYPE_STRUCT || x.data == nullptr)
        return x;
    matdesc view = x;
    view.flags &= ~uint32_t(MD_EMPTY);
    return archive_payload_size(ws, &view) > 0 ? view : x;
}

// Opens the archive into a file-table slot under the exclusive lock and
// checks it: a status; *handle receives the slot (or -1).
int open_slot(run_ctx &ctx, const matdesc &file, archive_file *a, int32_t *handle) {
    char path[FILE_PATH_MAX];
    int status = archive_path(&file, path);
    if (status != MDA_OK)
        return status;
    *handle = file_table_open_fd(ctx.ws, ctx.es, path, 2);
    if (*handle < 0)
        return MDA_CANNOT_OPEN;
    a->file = file_table_slot(ctx.ws, *handle)->os_handle;
    if (a->file == nullptr || file_lock_exclusive(a->file) != 0)
        return MDA_CANNOT_OPEN;
    // What a killed writer left is finished first, as every open does.
    status = archive_recover(a->file);
    if (status != MDA_OK)
        return status;
    if (file_seek(a->file, 0, 0) != 0)
        return MDA_SHORT_READ;
    status = archive_read_head(a, true);
    // The byte order is known once the head is valid; such an archive is
    // refused before anything else of it counts.
    return a->swapped ? MDA_OTHER_ORDER : status;
}

int32_t write_variable_fd(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 3) || (ctx.stack[top - 2].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!archive_is_string(ctx.stack[top - 2]) || !archive_is_string(ctx.stack[top]))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    const matdesc &x = ctx.stack[top - 1];
    archive_file a;
    int32_t handle = -1;
    int status = open_slot(ctx, ctx.stack[top - 2], &a, &handle);
    if (status == MDA_OK)
        status = archive_load_directory(&a, false);
    char name[ARCHIVE_NAME_SIZE];
    const int name_status = archive_var_name(ctx.stack[top], name);
    if (status == MDA_OK && archive_find(&a, name) >= 0)
        status = MDA_DUPLICATE;
    if (status == MDA_OK)
        status = name_status;
    if (status == MDA_OK && ((x.flags & MD_TARGET_REF) != 0 || !has_writer(md_type(x.flags))))
        status = -ERR_TYPE_OR_MISSING_ARGS;
    if (status == MDA_OK) {
        const matdesc stored = stored_form(ctx.ws, x);
        status = archive_add_variable(ctx.ws, &a, &stored, name, WRITE32_LIMIT);
        if (status == MDA_CANNOT_STORE)
            status = -ERR_TYPE_OR_MISSING_ARGS;
    }
    // The slot owns the file: it is closed through the file table, once a
    // change that failed is put back.
    archive_put_back(&a);
    a.file = nullptr;
    if (handle >= 0)
        file_table_close(ctx.ws, ctx.es, handle);
    return archive_finish(ctx, top, 3, &a, status);
}

}  // namespace

int32_t intr_mdawrite32(run_ctx &ctx, int32_t top) { return write_variable_fd(ctx, top); }

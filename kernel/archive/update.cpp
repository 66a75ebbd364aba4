// mdaupdate, mdaupdateandpack and mdapack: a stored variable replaced,
// with or without closing the space around it, and a whole archive packed.
// Every byte the current directory refers to is copied away (archive_stage)
// before it is overwritten.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/archive/modify_internal.h"
#include "kernel/base/base.h"

namespace {

constexpr int64_t ENTRY_SIZE = int64_t(sizeof(archive_entry));

// Positions sorted by data offset; an entry without payload before a
// payload at the same offset, ties in directory order.
std::vector<int64_t> offset_order(const archive_file *a) {
    std::vector<int64_t> order(size_t(a->count));
    for (int64_t k = 0; k < a->count; ++k)
        order[size_t(k)] = k;
    const archive_entry *e = a->entries;
    std::stable_sort(order.begin(), order.end(), [e](int64_t x, int64_t y) {
        if (e[x].offset != e[y].offset)
            return e[x].offset < e[y].offset;
        return (e[x].size == 0) > (e[y].size == 0);
    });
    return order;
}

// Moves the payloads at places first.. of the order to run from *d on.
int move_down(archive_file *a, const std::vector<int64_t> &order, size_t first, int64_t *d) {
    int status = archive_block(a);
    for (size_t q = first; q < order.size() && status == MDA_OK; ++q) {
        archive_entry &e = a->entries[order[q]];
        status = move_file_block(a->file, a->block, a->header_size + e.offset, a->header_size + *d, e.size);
        e.offset = *d;
        *d += e.size;
    }
    return status;
}

// The common start of both updates: the archive opened and checked, the
// directory read, the variable found and the new value's size known.
int update_start(run_ctx &ctx, int32_t top, archive_file *a, int64_t *k, int64_t *size) {
    const int status = archive_open_variable(ctx.stack[top - 2], ctx.stack[top], a, k);
    if (status != MDA_OK)
        return status;
    const matdesc *x = &ctx.stack[top - 1];
    *size = archive_payload_size(ctx.ws, x);
    if (*size < 0)
        return MDA_CANNOT_STORE;
    if (a->swapped && *size == 0 && md_type(x->flags) == TYPE_SPARSE)
        return MDA_EMPTY_FOREIGN;
    return MDA_OK;
}

int update_in_place_or_append(workspace_state *ws, archive_file *a, const matdesc *x, int64_t k, int64_t u) {
    archive_entry &e = a->entries[k];
    const archive_entry saved = e;
    const int64_t n = a->count, data = a->data_size, old = e.size;
    int64_t base = e.offset, final_data = data;
    std::vector<int64_t> copies;
    if (u > old) {
        if (e.offset + old != data)
            base = data;  // the old payload stays behind as unused space
        else
            copies.push_back(k);
        final_data = base + u;
    } else {
        copies.push_back(k);
    }
    const int64_t final_end = a->header_size + final_data + n * ENTRY_SIZE;
    const int64_t length = std::max(final_end, a->file_size);
    int status = archive_stage(a, copies.data(), int64_t(copies.size()), final_end);
    if (status != MDA_OK)
        return status;
    e.version = ARCHIVE_PAYLOAD_VERSION;
    e.offset = base;
    status = write_archive_payload(a, ws, x, a->header_size + base, &e);
    if (status != MDA_OK) {
        e = saved;
        return status;
    }
    if (u > old)
        final_data = base + e.size;
    status = archive_commit(a, a->entries, n, final_data, length);
    return status == MDA_CANNOT_CUT ? MDA_OK : status;
}

int update_and_pack(workspace_state *ws, archive_file *a, const matdesc *x, int64_t k, int64_t u) {
    archive_entry &e = a->entries[k];
    const archive_entry saved = e;
    const int64_t n = a->count, old = e.size;
    const std::vector<int64_t> order = offset_order(a);
    const size_t place = size_t(std::find(order.begin(), order.end(), k) - order.begin());
    const bool last = place + 1 == order.size();
    // Where the replaced payload may start: never inside one placed before it.
    int64_t start = e.offset;
    for (size_t q = 0; q < place; ++q)
        start = std::max(start, a->entries[order[q]].offset + a->entries[order[q]].size);

    std::vector<int64_t> copies{k};
    if (u != old && !last)
        copies.insert(copies.end(), order.begin() + int64_t(place) + 1, order.end());
    // Sizes are exact, so the final layout is known before anything moves.
    int64_t final_data = a->data_size;
    int64_t after = 0;
    for (size_t q = place + 1; q < order.size(); ++q)
        after += a->entries[order[q]].size;
    if (u > old)
        final_data = start + after + u;
    else if (u < old)
        final_data = start + u + (last ? 0 : after);
    const int64_t final_end = a->header_size + final_data + n * ENTRY_SIZE;
    const int64_t length = u < old ? final_end : std::max(final_end, a->file_size);

    int status = archive_stage(a, copies.data(), int64_t(copies.size()), final_end);
    if (status != MDA_OK)
        return status;
    e.version = ARCHIVE_PAYLOAD_VERSION;
    int64_t d = start;
    if (u > old && !last) {
        status = move_down(a, order, place + 1, &d);
        if (status != MDA_OK) {
            e = saved;
            return status;
        }
    }
    e.offset = u > old ? d : start;
    status = write_archive_payload(a, ws, x, a->header_size + e.offset, &e);
    if (status != MDA_OK) {
        e = saved;
        return status;
    }
    if (u < old && !last) {
        d = start + e.size;
        status = move_down(a, order, place + 1, &d);
        if (status != MDA_OK)
            return status;
    }
    status = archive_commit(a, a->entries, n, final_data, length);
    return status == MDA_CANNOT_CUT && u >= old ? MDA_OK : status;
}

int pack(archive_file *a) {
    if (a->count < 1)
        return MDA_NO_VARIABLES;
    int status = archive_load_directory(a, true);
    if (status != MDA_OK)
        return status;
    const std::vector<int64_t> order = offset_order(a);
    size_t first = order.size();
    int64_t d = 0, end = 0;
    for (size_t p = 0; p < order.size(); ++p) {
        const archive_entry &e = a->entries[order[p]];
        if (e.offset > end) {
            first = p;
            d = end;
            break;
        }
        end = std::max(end, e.offset + e.size);
    }
    if (first == order.size())
        return MDA_OK;
    int64_t final_data = d;
    for (size_t p = first; p < order.size(); ++p)
        final_data += a->entries[order[p]].size;
    const int64_t final_end = a->header_size + final_data + a->count * ENTRY_SIZE;
    std::vector<int64_t> copies(order.begin() + int64_t(first), order.end());
    status = archive_stage(a, copies.data(), int64_t(copies.size()), final_end);
    if (status == MDA_OK)
        status = move_down(a, order, first, &d);
    if (status == MDA_OK)
        status = archive_commit(a, a->entries, a->count, d, final_end);
    return status;
}

int32_t update_handler(run_ctx &ctx, int32_t top, bool and_pack) {
    if (!have_operands(ctx, top, 3) || (ctx.stack[top - 2].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!archive_is_string(ctx.stack[top - 2]) || !archive_is_string(ctx.stack[top]))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    archive_file a;
    int64_t k = -1, size = 0;
    int status = update_start(ctx, top, &a, &k, &size);
    if (status == MDA_OK)
        status = and_pack ? update_and_pack(ctx.ws, &a, &ctx.stack[top - 1], k, size)
                          : update_in_place_or_append(ctx.ws, &a, &ctx.stack[top - 1], k, size);
    return archive_finish(ctx, top, 3, &a, status);
}

}  // namespace

int32_t intr_mdaupdate(run_ctx &ctx, int32_t top) { return update_handler(ctx, top, false); }
int32_t intr_mdaupdateandpack(run_ctx &ctx, int32_t top) { return update_handler(ctx, top, true); }

int32_t intr_mdapack(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1) || (ctx.stack[top].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!archive_is_string(ctx.stack[top]))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    archive_file a;
    int status = archive_open(&ctx.stack[top], &a);
    if (status == MDA_OK)
        status = pack(&a);
    return archive_finish(ctx, top, 1, &a, status);
}

// mdaupdate, mdaupdateandpack and mdapack: a stored variable replaced,
// with or without closing the space around it, and a whole archive packed.
// Each change goes through the update protocol: its undo record keeps the
// bytes it alters (of a payload written over itself, those that differ),
// and payloads that close a space move through its moves.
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

// A payload taken down to its new place (absolute): by the plan's move of
// that index, or, with move -1, copied whole through the block buffer.
struct shift {
    int64_t move;
    int64_t from, to, size;
};

// The payloads at places first.. of the order laid one after another from
// *d on: the shifts that take them there, in order, and their new offsets.
// Payloads are copied while the copies come to at most one piece together:
// the undo record keeps the few bytes they cover once, where a move would
// record its progress (two syncs) for each payload that moves by less than
// its size. Larger ones move; with no room for copies, all of them do.
void place_down(const archive_file *a, const std::vector<int64_t> &order, size_t first, int64_t *d,
                archive_plan *plan, std::vector<shift> *shifts, std::vector<int64_t> *offsets,
                int64_t room = int64_t(ARCHIVE_BLOCK)) {
    for (size_t q = first; q < order.size(); ++q) {
        const archive_entry &e = a->entries[order[q]];
        if (e.size > 0 && e.offset != *d) {
            const int64_t from = a->header_size + e.offset, to = a->header_size + *d;
            if (e.size <= room) {
                room -= e.size;
                plan->writes.push_back({to, to + e.size});
                shifts->push_back({-1, from, to, e.size});
            } else {
                shifts->push_back({int64_t(plan->moves.size()), from, to, e.size});
                plan->moves.push_back({to, from, e.size, true});
            }
        }
        offsets->push_back(*d);
        *d += e.size;
    }
}

// Makes the shifts, then gives the entries their new offsets.
int move_down(archive_file *a, const std::vector<shift> &shifts, const std::vector<int64_t> &order, size_t first,
              const std::vector<int64_t> &offsets) {
    int status = MDA_OK;
    for (size_t k = 0; k < shifts.size() && status == MDA_OK; ++k) {
        const shift &s = shifts[k];
        if (s.move >= 0) {
            status = archive_change_move(a, size_t(s.move));
        } else {
            status = archive_read_at(a, s.from, a->block, s.size);
            if (status == MDA_OK)
                status = archive_write_at(a, s.to, a->block, s.size);
        }
    }
    for (size_t q = 0; q < offsets.size() && status == MDA_OK; ++q)
        a->entries[order[first + q]].offset = offsets[q];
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
    const bool grows = u > old;
    // A larger payload that is not the last goes behind the data area; the
    // old one stays behind as unused space.
    const int64_t base = grows && e.offset + old != data ? data : e.offset;
    const int64_t at = a->header_size + base;
    archive_plan plan;
    plan.count = n;
    plan.data_size = grows ? base + u : data;
    plan.entries.push_back(k);
    int status = archive_payload_writes(a, ws, x, at, u, !grows, &plan);
    if (status != MDA_OK)
        return status;
    const int64_t final_end = a->header_size + plan.data_size + n * ENTRY_SIZE;
    const int64_t length = std::max(final_end, a->file_size);
    status = archive_change_begin(a, plan);
    if (status == MDA_OK)
        status = archive_change_writable(a, at, u);
    if (status != MDA_OK)
        return status;
    e.version = ARCHIVE_PAYLOAD_VERSION;
    e.offset = base;
    status = write_archive_payload(a, ws, x, at, &e);
    if (status != MDA_OK) {
        e = saved;
        return status;
    }
    status = archive_change_commit(a, a->entries, n, grows ? base + e.size : data, length);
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

    // Sizes are exact, so the final layout is known before anything moves:
    // the payloads behind the replaced one close its space, before the new
    // payload when it is larger, after it when smaller.
    archive_plan plan;
    plan.count = n;
    plan.entries.push_back(k);
    std::vector<shift> shifts;
    std::vector<int64_t> offsets;
    int64_t d = u > old ? start : start + u;
    if (u != old && !last)
        place_down(a, order, place + 1, &d, &plan, &shifts, &offsets);
    const int64_t base = u > old ? d : start;
    plan.data_size = u > old ? base + u : u < old ? d : a->data_size;
    const int64_t at = a->header_size + base;
    int status = archive_payload_writes(a, ws, x, at, u, u <= old && base == e.offset, &plan);
    if (status != MDA_OK)
        return status;
    const int64_t final_data = plan.data_size;
    const int64_t final_end = a->header_size + final_data + n * ENTRY_SIZE;
    const int64_t length = u < old ? final_end : std::max(final_end, a->file_size);

    status = archive_change_begin(a, plan);
    if (status == MDA_OK && u > old)
        status = move_down(a, shifts, order, place + 1, offsets);
    if (status == MDA_OK)
        status = archive_change_writable(a, at, u);
    if (status != MDA_OK)
        return status;
    e.version = ARCHIVE_PAYLOAD_VERSION;
    e.offset = base;
    status = write_archive_payload(a, ws, x, at, &e);
    if (status != MDA_OK) {
        e = saved;
        return status;
    }
    if (u < old) {
        status = move_down(a, shifts, order, place + 1, offsets);
        if (status != MDA_OK)
            return status;
    }
    status = archive_change_commit(a, a->entries, n, final_data, length);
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
    const int64_t start = d;
    archive_plan plan;
    std::vector<shift> shifts;
    std::vector<int64_t> offsets;
    auto plan_with = [&](int64_t copies, int64_t piece) {
        plan = archive_plan{};
        plan.count = a->count;
        plan.piece = piece;
        shifts.clear();
        offsets.clear();
        d = start;
        place_down(a, order, first, &d, &plan, &shifts, &offsets, copies);
        plan.data_size = d;
    };
    plan_with(int64_t(ARCHIVE_BLOCK), 0);
    // A pack is how a user wins space back on a full disk. Where the disk
    // has no room for the record of copies and whole-block pieces, every
    // payload moves, in pieces no larger than the shortest distance a
    // payload moves and what room there is: such a piece
    // covers nothing of its own block, so the record keeps only the moves
    // and the bytes of the directory and descriptor it alters, a page or
    // so, and a larger piece keeps what it covers in the record's slots.
    // Each piece costs two syncs: a pack that would take more than
    // MAX_PIECES of them keeps the plan that needs the room.
    constexpr int64_t PAGE = 4096, MAX_PIECES = 65536;
    const int64_t free_space = file_free_space(a->file);
    // The pages the record takes past the file's end, and one for the file
    // system's own bookkeeping.
    auto need = [&](const archive_plan &p) {
        const int64_t end = a->file_size + archive_change_room(a, p);
        return (end + PAGE - 1) / PAGE * PAGE - (a->file_size + PAGE - 1) / PAGE * PAGE + PAGE;
    };
    if (free_space >= 0 && free_space < need(plan)) {
        plan_with(0, 0);
        int64_t distance = int64_t(ARCHIVE_BLOCK);
        for (const archive_move &m : plan.moves)
            distance = std::min(distance, m.upper - m.lower);
        plan_with(0, distance);
        const int64_t slack = (free_space - need(plan)) / (2 * PAGE) * PAGE;
        if (slack > 0)
            plan_with(0, std::min(int64_t(ARCHIVE_BLOCK), distance + slack));
        int64_t pieces = 0;
        for (const archive_move &m : plan.moves)
            pieces += (m.size + plan.piece - 1) / plan.piece;
        if (pieces > MAX_PIECES)
            plan_with(int64_t(ARCHIVE_BLOCK), 0);
    }
    const int64_t final_end = a->header_size + d + a->count * ENTRY_SIZE;
    status = archive_change_begin(a, plan);
    if (status == MDA_OK)
        status = move_down(a, shifts, order, first, offsets);
    if (status == MDA_OK)
        status = archive_change_commit(a, a->entries, a->count, d, final_end);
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

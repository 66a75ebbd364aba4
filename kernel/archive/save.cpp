// mdasave: globals of the workspace, chosen by name patterns, written into
// a new archive or added to an existing one. The whole save is planned
// first (names, places and sizes are exact), so that an update begins one
// change, writes every payload and commits one directory; a new archive is
// written beside the file and renamed over it only when whole.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/base/base.h"
#include "kernel/values/values.h"

namespace {

constexpr int64_t ENTRY_SIZE = int64_t(sizeof(archive_entry));
// A pattern longer than this is cut to it.
constexpr size_t PATTERN_MAX = 39;
constexpr int64_t DIRECTORY_STEP = 20;

int fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

std::string folded(const char *name, size_t limit) {
    std::string out;
    for (size_t i = 0; i < limit && name[i] != '\0'; ++i)
        out.push_back(char(fold(static_cast<unsigned char>(name[i]))));
    return out;
}

// A scalar, or the first element of a matrix, truncated toward zero into
// 32 bits (a missing value counts as 0).
bool number_argument(const matdesc &e, int32_t *out) {
    double x;
    if (!archive_operand_number(e, &x))
        return false;
    x = std::trunc(x);
    *out = std::isnan(x) ? 0 : x <= INT32_MIN ? INT32_MIN : x >= INT32_MAX ? INT32_MAX : int32_t(x);
    return true;
}

// The texts of a string-array value, checked against its pool.
bool string_array_ok(const matdesc &v) {
    const int64_t n = v.rows * v.cols;
    if (v.rows < 0 || v.cols < 0 || v.data == nullptr || uint64_t(2 * n) > v.words)
        return n == 0;
    const auto *records = reinterpret_cast<const sa_entry *>(v.data);
    const auto *pool = reinterpret_cast<const uint8_t *>(v.data) + 16 * n;
    return archive_records_in_pool(records, n, pool, 8 * v.words - uint64_t(16 * n));
}

// Kinds of globals that have a payload writer.
bool storable_kind(int32_t kind) {
    switch (kind) {
    case TYPE_MATRIX:
    case TYPE_STRING:
    case TYPE_STRING_ARRAY:
    case TYPE_SCALAR:
    case TYPE_ARRAY:
    case TYPE_STRUCT:
    case TYPE_SPARSE: return true;
    default: return false;
    }
}

struct save_request {
    const matdesc *file;
    const matdesc *list;
    int32_t exclusion, mode, report;
};

// One selected global and what the save does with it.
struct save_step {
    int64_t item;                   // its item number
    char global[SYMBOL_NAME_MAX + 1];
    char stored[ARCHIVE_NAME_SIZE];  // the name it is stored under
    bool renamed = false;           // stored under a derived name
    bool write = false;             // false: passed over
    int64_t k = -1;                 // the entry replaced; -1 appends
    int64_t offset = 0;             // the payload's offset in the data area
    int64_t size = 0;               // the payload's size
};

struct save_plan {
    std::vector<save_step> steps;
    int64_t appended = 0;
    int64_t data_size = 0;
    int ending = MDA_OK;  // the status the save ends with once the steps are done
};

int grow_directory(archive_file *a, int64_t needed) {
    if (needed <= a->capacity)
        return MDA_OK;
    const int64_t capacity = (needed + DIRECTORY_STEP - 1) / DIRECTORY_STEP * DIRECTORY_STEP;
    void *grown = plat_realloc(a->entries, size_t(capacity) * sizeof(archive_entry));
    if (grown == nullptr)
        return -ERR_NO_MEMORY;
    a->entries = static_cast<archive_entry *>(grown);
    a->capacity = capacity;
    return MDA_OK;
}

// Chooses the globals, their stored names and where each payload goes.
int plan_save(workspace_state *ws, const save_request &r, const archive_file *a, save_plan *plan) {
    std::unordered_map<std::string, int64_t> names;
    for (int64_t k = 0; k < a->count; ++k)
        names.emplace(folded(a->entries[k].name, ARCHIVE_NAME_SIZE), k);
    int64_t data_end = a->data_size;
    for (int32_t e = 1; e < ws->symbol_count; ++e) {
        const int64_t item = ws->names[e].item_offset / SYMBOL_ITEM_SIZE;
        if (item < 1 || item >= ws->symbol_count)
            continue;
        save_step step;
        step.item = item;
        std::memset(step.global, 0, sizeof step.global);
        std::memcpy(step.global, ws->names[e].name, SYMBOL_NAME_MAX);
        if (!match_name_list(step.global, r.list, r.exclusion))
            continue;
        std::memset(step.stored, 0, sizeof step.stored);
        std::memcpy(step.stored, step.global, SYMBOL_NAME_MAX);
        const auto hit = names.find(folded(step.global, SYMBOL_NAME_MAX));
        if (hit != names.end()) {
            if (r.mode == 3) {
                step.k = hit->second;
            } else {
                // A global name has at most 32 characters, so a derived one
                // always fits the entry's name field.
                for (int64_t n = 1;; ++n) {
                    std::snprintf(step.stored, sizeof step.stored, "%s_%lld", step.global, static_cast<long long>(n));
                    if (names.find(folded(step.stored, ARCHIVE_NAME_SIZE)) == names.end())
                        break;
                }
                step.renamed = true;
            }
        }
        const symbol_item &global = ws->items[item];
        const int32_t kind = global.kind;
        const bool has_value = md_type(global.value.flags) != 0;
        if (has_value && step.k >= 0 && kind > 18 && kind != TYPE_STRUCT && kind != TYPE_SPARSE) {
            plan->ending = MDA_CANNOT_STORE;
            break;
        }
        const int64_t size = has_value && storable_kind(kind) && int32_t(md_type(global.value.flags)) == kind
                                 ? archive_payload_size(ws, &global.value)
                                 : -1;
        step.write = size >= 0;
        step.size = size;
        if (step.write && step.k < 0) {
            step.offset = data_end;
            data_end += size;
            names.emplace(folded(step.stored, ARCHIVE_NAME_SIZE), a->count + plan->appended);
            ++plan->appended;
        } else if (step.write) {
            const archive_entry &old = a->entries[step.k];
            if (size <= old.size) {
                step.offset = old.offset;
            } else if (old.offset + old.size == data_end) {
                // The last payload grows where it stands.
                step.offset = old.offset;
                data_end += size - old.size;
            } else {
                // The old payload stays behind as unused space.
                step.offset = data_end;
                data_end += size;
            }
        }
        if (step.write || step.renamed)
            plan->steps.push_back(step);
    }
    plan->data_size = data_end;
    return MDA_OK;
}

int report(workspace_state *ws, run_io *run, const std::string &text) {
    return report_archive_message(ws, run, text.c_str());
}

// After a message the run's output file did not take: the directory of the
// variables completed so far (the others untouched where they stood),
// right behind the data area, and the file cut there.
int keep_completed(archive_file *a, int64_t n) {
    int64_t data = a->data_size;
    for (int64_t k = 0; k < n; ++k)
        data = std::max(data, a->entries[k].offset + a->entries[k].size);
    return archive_change_commit(a, a->entries, n, data, a->header_size + data + n * ENTRY_SIZE);
}

// The bytes the save alters: each payload's, of one written over itself
// only those that differ.
int save_writes(archive_file *a, const workspace_state *ws, const save_plan &plan, archive_plan *change) {
    change->data_size = plan.data_size;
    change->count = a->count + plan.appended;
    for (const save_step &step : plan.steps) {
        if (!step.write)
            continue;
        const bool over_itself = step.k >= 0 && step.size <= a->entries[step.k].size;
        const int status = archive_payload_writes(a, ws, &ws->items[step.item].value, a->header_size + step.offset,
                                                  step.size, over_itself, change);
        if (status != MDA_OK)
            return status;
        if (step.k >= 0)
            change->entries.push_back(step.k);
    }
    return MDA_OK;
}

// Carries the plan out. An archive that existed begins a change first; a
// write that fails leaves it as it was (it is put back when closed), and a
// save that ends on a message keeps the variables completed before it. A
// new archive (fresh) is not yet visible and is simply dropped by the
// caller.
int carry_out(run_ctx &ctx, const save_request &r, archive_file *a, const save_plan &plan, bool fresh) {
    workspace_state *ws = ctx.ws;
    const int64_t count = a->count;
    int status = grow_directory(a, count + plan.appended + 1);
    if (status != MDA_OK)
        return status;
    if (plan.steps.empty())
        return plan.ending;
    const int64_t final_end = a->header_size + plan.data_size + (count + plan.appended) * ENTRY_SIZE;
    const int64_t length = std::max(final_end, a->file_size);
    archive_plan change;
    if (!fresh && (status = save_writes(a, ws, plan, &change)) != MDA_OK)
        return status;
    // The payloads' blocks are reserved before they are written; the file
    // keeps its size until they are.
    if (final_end > a->file_size)
        file_reserve(a->file, a->file_size, final_end - a->file_size);
    if (!fresh && (status = archive_change_begin(a, change)) != MDA_OK)
        return status;
    int64_t n = count;
    for (const save_step &step : plan.steps) {
        if (step.renamed && r.report != 0)
            status = report(ws, ctx.es, std::string("Renaming ") + step.global + " to " + step.stored + "\n");
        if (status != MDA_OK)
            break;
        if (!step.write)
            continue;
        const matdesc *value = &ws->items[step.item].value;
        archive_entry *e = step.k >= 0 ? &a->entries[step.k] : &a->entries[n];
        const archive_entry saved = *e;
        if (step.k < 0) {
            *e = archive_entry{};
            e->index = n + 1;
            std::memcpy(e->name, step.stored, ARCHIVE_NAME_SIZE);
        }
        e->version = ARCHIVE_PAYLOAD_VERSION;
        e->offset = step.offset;
        status = write_archive_payload(a, ws, value, a->header_size + step.offset, e);
        if (status != MDA_OK) {
            *e = saved;
            break;
        }
        if (step.k < 0)
            ++n;
        if (r.report >= 2)
            status = report(ws, ctx.es, std::string(step.k >= 0 ? "Updating " : "Writing ") + step.stored + "\n");
        if (status != MDA_OK)
            break;
    }
    if (status == MDA_OK) {
        status = archive_change_commit(a, a->entries, n, plan.data_size, length);
        return status == MDA_CANNOT_CUT ? plan.ending : status != MDA_OK ? status : plan.ending;
    }
    if (!fresh && status == -ERR_WRITE_DISK_FULL)
        keep_completed(a, n);
    return status;
}

// A new archive beside the file (which, when it exists, stays locked
// meanwhile), renamed over it when whole.
int save_new(run_ctx &ctx, const save_request &r, const char *path, bool exists, archive_file *a) {
    os_file *old = nullptr;
    if (exists && (old = file_open_locked(path, FILE_MODE_UPDATE)) == nullptr)
        return MDA_CANNOT_CREATE;
    // Unnamed while it is written, where the file system allows: a save
    // killed part way then leaves nothing behind.
    replacement_file replacement{".mdasave", ".tmp"};
    a->file = replacement_open(&replacement, path);
    int status = a->file != nullptr ? MDA_OK : MDA_CANNOT_CREATE;
    if (status == MDA_OK) {
        uint8_t bytes[ARCHIVE_HEADER_SIZE];
        make_empty_archive_head(bytes);
        std::memcpy(a->head, bytes, FILE_HEAD_SIZE);
        std::memcpy(a->descriptor, bytes + ARCHIVE_DESCRIPTOR_OFFSET, ARCHIVE_DESCRIPTOR_SIZE);
        a->header_size = ARCHIVE_HEADER_SIZE;
        a->file_size = ARCHIVE_HEADER_SIZE;
        if (file_write(a->file, bytes, sizeof bytes) != int64_t(sizeof bytes))
            status = MDA_SHORT_WRITE;
    }
    if (status == MDA_OK) {
        save_plan plan;
        status = plan_save(ctx.ws, r, a, &plan);
        if (status == MDA_OK)
            status = carry_out(ctx, r, a, plan, true);
        // An archive without variables still gets its directory and descriptor.
        if (status == MDA_OK && plan.steps.empty())
            status = archive_change_commit(a, a->entries, 0, 0, -1);
    }
    if (status == MDA_OK && replacement_name(&replacement, path, a->file) != 0)
        status = MDA_CANNOT_CREATE;
    if (a->file != nullptr && file_close(a->file) != 0 && status == MDA_OK)
        status = MDA_SHORT_WRITE;
    a->file = nullptr;
    const char *temporary = replacement.temporary;
    if (status == MDA_OK) {
        if (!exists && r.mode == 0) {
            const int error = plat_rename_noreplace(temporary, path);
            status = error == 0 ? MDA_OK : error == EEXIST ? MDA_EXISTS : MDA_CANNOT_CREATE;
        } else if (!plat_rename(temporary, path)) {
            status = MDA_CANNOT_CREATE;
        }
    }
    if (status != MDA_OK && temporary[0] != '\0')
        plat_remove(temporary);
    if (old != nullptr)
        file_close(old);
    return status;
}

int save(run_ctx &ctx, const save_request &r, archive_file *a) {
    char path[FILE_PATH_MAX];
    int status = archive_path(r.file, path);
    if (status != MDA_OK)
        return status;
    plat_file_status info;
    const bool exists = plat_stat(path, &info);
    if (exists && r.mode == 0)
        return MDA_EXISTS;
    if (!exists || r.mode < 2)
        return save_new(ctx, r, path, exists, a);
    status = archive_open(r.file, a);
    if (status == MDA_CANNOT_OPEN)
        status = MDA_CANNOT_CREATE;
    if (status == MDA_OK)
        status = archive_load_directory(a, r.mode == 3);
    save_plan plan;
    if (status == MDA_OK)
        status = plan_save(ctx.ws, r, a, &plan);
    if (status == MDA_OK)
        status = carry_out(ctx, r, a, plan, false);
    return status;
}

}  // namespace

int match_name_pattern(const char *name, const char *pattern) {
    const char *star = std::strchr(pattern, '*');
    const size_t n = star != nullptr ? size_t(star - pattern) : std::strlen(pattern);
    if (pattern[0] == '\0')
        return 1;
    for (size_t i = 0; i < n; ++i)
        if (fold(static_cast<unsigned char>(name[i])) != fold(static_cast<unsigned char>(pattern[i])))
            return 0;
    return star != nullptr || name[n] == '\0' ? 1 : 0;
}

int match_name_list(const char *name, const matdesc *list, int32_t exclusion) {
    bool matched = false;
    char pattern[PATTERN_MAX + 1];
    if (md_type(list->flags) == TYPE_STRING) {
        const size_t n = std::min(archive_text_length(list), PATTERN_MAX);
        std::memcpy(pattern, list->data, n);
        pattern[n] = '\0';
        matched = match_name_pattern(name, pattern) != 0;
    } else if (list->data != nullptr) {
        const int64_t count = list->rows * list->cols;
        const auto *records = reinterpret_cast<const sa_entry *>(list->data);
        const char *pool = reinterpret_cast<const char *>(list->data) + 16 * count;
        for (int64_t i = 0; i < count && !matched; ++i) {
            const size_t n = std::min<uint64_t>(records[i].length - 1, PATTERN_MAX);
            std::memcpy(pattern, pool + records[i].offset, n);
            pattern[n] = '\0';
            matched = match_name_pattern(name, pattern) != 0;
        }
    }
    return matched == (exclusion == 0) ? 1 : 0;
}

int32_t intr_mdasave(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 5))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const matdesc &file = ctx.stack[top - 4];
    const matdesc &list = ctx.stack[top - 3];
    if (md_type(file.flags) == TYPE_SCALAR)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    if ((file.flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const bool list_ok = (list.flags & MD_TARGET_REF) == 0 &&
                         (md_type(list.flags) == TYPE_STRING ||
                          (md_type(list.flags) == TYPE_STRING_ARRAY && string_array_ok(list)));
    if (!archive_is_string(file) || !list_ok)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    save_request r{&file, &list, 0, 0, 0};
    if (!number_argument(ctx.stack[top - 2], &r.exclusion) || !number_argument(ctx.stack[top - 1], &r.mode) ||
        !number_argument(ctx.stack[top], &r.report))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    archive_file a;
    const int status = save(ctx, r, &a);
    return archive_finish(ctx, top, 5, &a, status);
}

// Readers of compiled program files (".mxc") and of their images in memory.
// Everything in such a file is outside input: counts are checked against the
// file's size before anything is allocated from them, and every record is
// checked before the engine can see it.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/platform/platform.h"
#include "kernel/values/values.h"
#include "kernel/files/files.h"
#include "kernel/output/output.h"
#include "kernel/workspace/workspace.h"
#include "kernel/loader/loader_internal.h"

namespace {

constexpr uint32_t PROGRAM_FILE_KIND = 0xABCDEF05;
constexpr int32_t PROGRAM_MIN_MAJOR = 8;
constexpr int32_t USED_SOURCE_MAX = 1024;
constexpr int32_t TABLE_HEADROOM = 500;

struct program_header {
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t symbol_count;
    uint32_t names_offset;
    uint32_t items_offset;
    int32_t code_length;
    uint32_t code_offset;
    uint8_t reserved1[8];
    int32_t def_count;
    uint32_t defs_offset;
    uint8_t reserved2[12];
    int32_t checksum;
    uint8_t reserved3[4];
    uint32_t source_name_offset;
    int32_t source_name_length;
    uint32_t used_sources_offset;
    uint8_t reserved4[8];
};
static_assert(sizeof(program_header) == 88);
static_assert(offsetof(program_header, checksum) == 60);
static_assert(offsetof(program_header, used_sources_offset) == 76);

constexpr uint64_t PROGRAM_HEADER_OFFSET = FILE_HEAD_SIZE;


// One load: where it reads from and how it reports.
struct load_job {
    cpd *program;
    exec_state *run;
    const char *path;  // null for an image: nothing is reported
    int32_t file;
    int32_t line;
    load_source src;
    bool image;

    // Reports (file reader only) and gives the number back.
    int32_t fail(int32_t number, bool with_text) const {
        if (path != nullptr)
            report_load_error(program, run, number, with_text ? path : nullptr, file, line);
        return number;
    }
    // A read that came up short: 7 for an image, the step's number otherwise.
    int32_t short_read(int32_t file_number, bool with_text) const {
        return fail(image ? ERR_END_OF_FILE : file_number, with_text);
    }
};

// The workspace after a refused load: the reserved entry and nothing else,
// every block read so far freed.
void reset_globals(workspace_state *ws, int32_t n) {
    for (int32_t k = 1; k <= n && k < ws->maxglobals; ++k)
        global_value_free(&ws->items[k].value);
    if (n > 0) {
        std::memset(&ws->names[1], 0, sizeof(symbol_name_entry) * static_cast<size_t>(n));
        std::memset(&ws->items[1], 0, sizeof(symbol_item) * static_cast<size_t>(n));
    }
    struct_defs_free(ws);
    ws->symbol_count = 1;
}

bool name_terminated(const char *name, size_t size) { return std::memchr(name, 0, size) != nullptr; }

// Definitions must not contain themselves, directly or through others:
// building a default instance would never end.
bool struct_defs_acyclic(const struct_def *defs, int32_t m) {
    std::vector<int32_t> pending(static_cast<size_t>(m), 0);
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < defs[i].member_count; ++j)
            if (defs[i].members[j].kind == TYPE_STRUCT)
                pending[static_cast<size_t>(i)]++;
    // Repeatedly retire definitions whose nested definitions are all retired.
    std::vector<int32_t> ready;
    for (int32_t i = 0; i < m; ++i)
        if (pending[static_cast<size_t>(i)] == 0)
            ready.push_back(i);
    std::vector<std::vector<int32_t>> users(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < defs[i].member_count; ++j)
            if (defs[i].members[j].kind == TYPE_STRUCT)
                users[static_cast<size_t>(defs[i].members[j].definition)].push_back(i);
    int32_t retired = 0;
    while (!ready.empty()) {
        const int32_t d = ready.back();
        ready.pop_back();
        ++retired;
        for (int32_t user : users[static_cast<size_t>(d)])
            if (--pending[static_cast<size_t>(user)] == 0)
                ready.push_back(user);
    }
    return retired == m;
}

// Registers the program's used sources, in their order, into a registry of
// its own: the file numbers in its code count in that list.
int32_t load_used_sources(const load_job &job, srcfile_registry *registry, uint32_t offset) {
    int32_t count = 0;
    if (!job.src.read(offset, &count, sizeof count))
        return job.short_read(ERR_END_OF_FILE, false);
    uint64_t at = uint64_t{offset} + sizeof count;
    char name[USED_SOURCE_MAX];
    for (int32_t i = 0; i < count; ++i) {
        int32_t length = 0;
        if (!job.src.read(at, &length, sizeof length))
            return job.short_read(ERR_END_OF_FILE, false);
        if (length < 1 || length > USED_SOURCE_MAX)
            return job.fail(ERR_CORRUPT, false);
        if (!job.src.read(at + sizeof length, name, static_cast<uint64_t>(length)))
            return job.short_read(ERR_END_OF_FILE, false);
        if (name[length - 1] != '\0')
            return job.fail(ERR_CORRUPT, false);
        if (srcfile_register(registry, name) == 0)
            return job.image ? ERR_NO_MEMORY : (job.fail(ERR_NO_MEMORY, false), -1);
        at += sizeof length + static_cast<uint64_t>(length);
    }
    return 0;
}

int32_t load_struct_defs(const load_job &job, workspace_state *ws, int32_t m, uint32_t offset) {
    if (m == 0)
        return 0;
    if (uint64_t(m) * sizeof(struct_def) > job.src.size)
        return job.short_read(ERR_END_OF_FILE, false);
    std::vector<struct_def> stored(static_cast<size_t>(m));
    if (!job.src.read(offset, stored.data(), uint64_t(m) * sizeof(struct_def)))
        return job.short_read(ERR_END_OF_FILE, false);
    ws->struct_defs = static_cast<struct_def *>(plat_calloc(static_cast<size_t>(m), sizeof(struct_def)));
    if (ws->struct_defs == nullptr)
        return job.fail(ERR_NO_MEMORY, true), -1;
    ws->struct_def_count = m;
    bool valid = true;
    for (int32_t i = 0; i < m; ++i) {
        const struct_def &in = stored[static_cast<size_t>(i)];
        struct_def &def = ws->struct_defs[i];
        std::memcpy(def.name, in.name, sizeof def.name);
        def.index = in.index;
        def.member_count = 0;
        uint64_t field;
        std::memcpy(&field, &in.members, sizeof field);
        const int32_t count = in.member_count;
        if (count < 0) {
            valid = false;
            continue;
        }
        if (uint64_t(count) * sizeof(struct_member_desc) > job.src.size)
            return job.short_read(ERR_END_OF_FILE, false);
        if (count == 0)
            continue;
        auto *descs = static_cast<struct_member_desc *>(
            plat_malloc(sizeof(struct_member_desc) * static_cast<size_t>(count)));
        if (descs == nullptr)
            return job.fail(ERR_NO_MEMORY, true), -1;
        def.members = descs;
        def.member_count = count;
        if (!job.src.read(field & 0xFFFFFFFFu, descs, uint64_t(count) * sizeof(struct_member_desc)))
            return job.short_read(ERR_END_OF_FILE, false);
    }
    for (int32_t i = 0; valid && i < m; ++i) {
        const struct_def &def = ws->struct_defs[i];
        valid = def.index == i && name_terminated(def.name, SYMBOL_NAME_MAX + 1);
        for (int32_t j = 0; valid && j < def.member_count; ++j) {
            const struct_member_desc &d = def.members[j];
            valid = name_terminated(d.name, sizeof d.name) &&
                    (d.kind != TYPE_STRUCT || (d.definition >= 0 && d.definition < m));
        }
    }
    if (!valid || !struct_defs_acyclic(ws->struct_defs, m))
        return job.fail(ERR_CORRUPT, true);
    return 0;
}

// Checks one stored item and gives it the storage bits a global has.
bool admit_item(symbol_item *item, uint64_t payload_offset, int32_t n) {
    matdesc &v = item->value;
    const uint32_t type = md_type(v.flags);
    if (item->kind != static_cast<int16_t>(type))
        return false;
    const bool has_payload = type != TYPE_SCALAR && payload_offset != 0;
    if (!value_record_ok(v, has_payload))
        return false;
    if (type == TYPE_STRUCT_PTR) {
        int32_t target[2];  // definition index, pointer kind
        std::memcpy(target, &v.scalar, sizeof target);
        if (target[1] == 2)  // a local's stack index means nothing in a file
            return false;
        if (target[1] == 1 && v.rows != 0 &&
            (v.rows % SYMBOL_ITEM_SIZE != 0 || v.rows < SYMBOL_ITEM_SIZE || v.rows > n * SYMBOL_ITEM_SIZE))
            return false;
    }
    v.data = nullptr;
    if (md_is_proc_kind(type)) {
        // A procedure value keeps its return count in bits 9-18, across the
        // storage-state bits 15-16, so its flags stay exactly as stored: no
        // state can be written without changing the count. The table alone
        // owns the code block (global_value_free ignores the bits), and any
        // code that discards a procedure value must go by its kind, never by
        // bits 15-16, or a count of 0-63 would read as "temporary".
        return true;
    }
    // Every global is in state 1: the table owns the block, and each push
    // copies these flags, so each stack copy is borrowed.
    v.flags = (v.flags & ~(MD_STATE_MASK | MD_DEPTH_MASK)) | STATE_BITS_BORROWED;
    return true;
}

int32_t install_program(load_job &job, const program_header &h);
int32_t refuse_program(const load_job &job, const program_header &h, int32_t number = 0);

int32_t load_program(load_job &job) {
    workspace_state *ws = job.program->workspace;

    uint8_t head[FILE_HEAD_SIZE];
    if (!job.src.read(0, head, sizeof head))
        return job.short_read(ERR_PROGRAM_READ, true);
    int byte_order = 0, bit_order = 0;
    if (!check_file_head(head, &byte_order, &bit_order))
        return job.fail(ERR_INVALID_FILE_TYPE, true);
    if (bit_order)
        return job.fail(ERR_BIT_ORDER, true);
    if (byte_order)
        return job.fail(ERR_BYTE_ORDER, true);
    uint32_t kind;
    std::memcpy(&kind, head + FILE_HEAD_KIND_OFFSET, sizeof kind);
    if (kind != PROGRAM_FILE_KIND)
        return job.fail(ERR_INVALID_FILE_TYPE, true);

    program_header h;
    if (!job.src.read(PROGRAM_HEADER_OFFSET, &h, sizeof h))
        return job.short_read(ERR_PROGRAM_READ, true);
    if (!job.image && h.major < PROGRAM_MIN_MAJOR)
        return job.fail(ERR_RECOMPILE, true);

    // From here on the previous program is gone, whatever happens. Its
    // source names stay until the load succeeds: a failing load is reported
    // against the file and line that asked for it.
    free_global_values(ws);
    job.program->globals_epoch = ws->globals_epoch;
    int32_t status = 0;
    if (!guard_alloc([&] { status = install_program(job, h); })) {
        refuse_program(job, h);
        status = job.image ? ERR_NO_MEMORY : (job.fail(ERR_NO_MEMORY, true), -1);
    }
    return status;
}

// The workspace after a refused load: no globals, no code.
int32_t refuse_program(const load_job &job, const program_header &h, int32_t number) {
    workspace_state *ws = job.program->workspace;
    const int32_t n = h.symbol_count;
    reset_globals(ws, n > 0 && n < ws->maxglobals ? n : 0);
    job.program->code_length = 0;
    return number;
}

// Reads the symbol table, code, definitions and values of a program whose
// header was checked; the workspace holds no globals on failure.
int32_t install_program(load_job &job, const program_header &h) {
    cpd *program = job.program;
    workspace_state *ws = program->workspace;
    const bool reports = job.path != nullptr;
    const int32_t n = h.symbol_count;
    int32_t status = 0;
    auto refuse = [&](int32_t number) { return refuse_program(job, h, number); };
    // The program's own source names, put in place once the load succeeds.
    std::unique_ptr<srcfile_registry, void (*)(srcfile_registry *)> sources(srcfile_registry_new(),
                                                                            srcfile_registry_free);
    if (sources == nullptr)
        return refuse(reports ? (job.fail(ERR_NO_MEMORY, true), -1) : ERR_NO_MEMORY);
    if (n < 0 || h.def_count < 0 || h.code_length < 0)
        return refuse(job.fail(ERR_CORRUPT, true));
    // Both tables must fit in the source before the symbol table grows for them.
    if (!job.src.contains(h.names_offset, uint64_t(n) * sizeof(symbol_name_entry)) ||
        !job.src.contains(h.items_offset, uint64_t(n) * sizeof(symbol_item)))
        return refuse(job.short_read(ERR_END_OF_FILE, false));
    if (n + 1 > ws->maxglobals - 1) {
        const int32_t capacity = n + TABLE_HEADROOM;
        auto *names = static_cast<symbol_name_entry *>(plat_calloc(capacity, sizeof(symbol_name_entry)));
        auto *items = static_cast<symbol_item *>(plat_calloc(capacity, sizeof(symbol_item)));
        if (names == nullptr || items == nullptr) {
            plat_free(names);
            plat_free(items);
            return refuse(reports ? (job.fail(ERR_NO_MEMORY, true), -1) : ERR_NO_MEMORY);
        }
        plat_free(ws->names);
        plat_free(ws->items);
        ws->names = names;
        ws->items = items;
        ws->maxglobals = capacity;
    }

    if (h.used_sources_offset != 0 && (status = load_used_sources(job, sources.get(), h.used_sources_offset)) != 0)
        return refuse(status);

    std::vector<uint64_t> payload_offsets(static_cast<size_t>(n) + 1, 0);
    if (n > 0) {
        std::vector<symbol_name_entry> names(static_cast<size_t>(n));
        std::vector<symbol_item> items(static_cast<size_t>(n));
        if (!job.src.read(h.names_offset, names.data(), uint64_t(n) * sizeof(symbol_name_entry)) ||
            !job.src.read(h.items_offset, items.data(), uint64_t(n) * sizeof(symbol_item)))
            return refuse(job.short_read(ERR_END_OF_FILE, false));
        value_reader offsets{&job.src, nullptr, job.image, 0};
        std::vector<bool> named(static_cast<size_t>(n) + 1, false);
        const char *previous = ws->names[0].name;  // the empty name of entry 0
        bool valid = true;
        for (int32_t i = 0; valid && i < n; ++i) {
            const symbol_name_entry &e = names[static_cast<size_t>(i)];
            const int64_t at = e.item_offset;
            const int64_t k = at / SYMBOL_ITEM_SIZE;
            // Sorted, distinct, each naming its own stored item: lookups are
            // binary searches over this order.
            valid = at % SYMBOL_ITEM_SIZE == 0 && k >= 1 && k <= n && !named[k] &&
                    symbol_name_compare(previous, e.name) < 0;
            if (valid)
                named[k] = true;
            previous = e.name;
        }
        for (int32_t k = 1; valid && k <= n; ++k) {
            symbol_item &item = items[static_cast<size_t>(k - 1)];
            payload_offsets[k] = stored_offset(offsets, &item.value.data);
            valid = admit_item(&item, payload_offsets[k], n);
        }
        if (!valid) {
            for (symbol_item &item : items)  // offsets, not blocks: nothing to free
                item.value.data = nullptr;
            return refuse(job.fail(ERR_CORRUPT, true));
        }
        std::memcpy(&ws->names[1], names.data(), sizeof(symbol_name_entry) * names.size());
        std::memcpy(&ws->items[1], items.data(), sizeof(symbol_item) * items.size());
    }

    program->code_length = h.code_length;
    if (h.code_length != 0) {
        if (!job.src.contains(h.code_offset, uint64_t(h.code_length)))
            return refuse(job.short_read(ERR_END_OF_FILE, false));
        if (h.code_length > program->code_capacity) {
            const int64_t capacity = int64_t{h.code_length} + 1024;
            plat_free(program->code);
            program->code = static_cast<uint8_t *>(plat_malloc(static_cast<size_t>(capacity)));
            program->code_capacity = program->code ? static_cast<int32_t>(capacity) : 0;
            program->code_limit = program->code ? program->code + capacity - CODE_RESERVE : nullptr;
            if (program->code == nullptr)
                return refuse(reports ? (job.fail(ERR_NO_MEMORY, true), -1) : ERR_NO_MEMORY);
        }
        if (!job.src.read(h.code_offset, program->code, uint64_t(h.code_length)))
            return refuse(job.short_read(ERR_END_OF_FILE, false));
    }

    struct_defs_free(ws);
    if (!job.image && (status = load_struct_defs(job, ws, h.def_count, h.defs_offset)) != 0)
        return refuse(status);

    value_reader r{&job.src, job.image ? nullptr : ws, job.image, job.src.size};
    for (int32_t i = 1; i <= n; ++i) {
        const int64_t k = ws->names[i].item_offset / SYMBOL_ITEM_SIZE;
        matdesc &v = ws->items[k].value;
        const uint32_t type = md_type(v.flags);
        const uint64_t offset = payload_offsets[k];
        if (type == TYPE_SCALAR || offset == 0)
            continue;
        if (type == TYPE_STRUCT) {
            const load_status st = load_struct_value_at(r, &v, offset, 0);
            if (st == LOAD_BAD)
                return refuse(job.fail(ERR_CORRUPT, true));
            if (st != LOAD_OK)
                return refuse(job.image ? ERR_NO_MEMORY : (job.fail(ERR_PROGRAM_READ, true), -1));
            continue;
        }
        const load_status st = load_payload(r, offset, v.words, &v.data);
        if (st == LOAD_NOMEM)
            return refuse(job.image ? ERR_NO_MEMORY : (job.fail(ERR_NO_MEMORY, true), -1));
        if (st == LOAD_IO)
            return refuse(job.short_read(ERR_PROGRAM_READ, true));
        if (st == LOAD_BAD || !value_payload_ok(v, reinterpret_cast<const uint8_t *>(v.data)))
            return refuse(job.fail(ERR_CORRUPT, true));
    }

    const bool skip_checksum = job.image && h.major == 4 && h.minor == 0 && h.patch < 26;
    if (!skip_checksum) {
        const uint32_t sum = uint32_t(byte_sum(program->code, program->code ? size_t(h.code_length) : 0)) +
                             uint32_t(byte_sum(&ws->names[1], sizeof(symbol_name_entry) * size_t(n)));
        if (static_cast<int32_t>(sum) != h.checksum)
            return refuse(job.image ? ERR_PROGRAM_CORRUPT : job.fail(ERR_CORRUPT, true));
    }
    ws->symbol_count = n + 1;
    srcfile_registry_free(ws->registry);
    ws->registry = sources.release();
    return 0;
}

}  // namespace

int32_t byte_sum(const void *block, size_t length) {
    const auto *p = static_cast<const uint8_t *>(block);
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += p[i];
    return static_cast<int32_t>(sum);
}

void loader_report_compile(cpd *program, int32_t number, const char *text, int32_t file, int32_t line) {
    report_compile_error(program, number, text, file, line, nullptr, 0, nullptr, 0);
}

void report_load_error(cpd *program, exec_state *run, int32_t number, const char *text,
                       int32_t file, int32_t line) {
    if (run != nullptr) {
        if (++program->report_count <= 3)
            loader_report_compile(program, number, text, file, line);
        return;
    }
    if (unattached_report_allowed())
        loader_report_compile(program, number, text, file, line);
}

int32_t read_compiled_program(cpd *program, exec_state *run, const char *path, int32_t file,
                              int32_t line) {
    load_job job{program, run, path, file, line, {}, false};
    plat_file *f = plat_file_open(path, "rb");
    if (f == nullptr && plat_last_error_is_memory())
        return job.fail(ERR_NO_MEMORY, true), -1;
    if (f == nullptr)
        return job.fail(ERR_FILE_NOT_FOUND, true);
    if (!load_source_from_file(&job.src, f)) {
        plat_file_close(f);
        return job.fail(ERR_PROGRAM_READ, true);
    }
    const int32_t status = load_program(job);
    plat_file_close(f);
    return status;
}

int32_t read_compiled_program_image(cpd *program, const void *image, size_t length) {
    load_job job{program, nullptr, nullptr, 0, 0, {}, true};
    if (image == nullptr)
        return ERR_END_OF_FILE;
    job.src.image = static_cast<const uint8_t *>(image);
    job.src.size = length;
    return load_program(job);
}

int32_t read_program_source_name(const char *path, char buffer[LOADER_PATH_MAX]) {
    buffer[0] = '\0';
    plat_file *f = plat_file_open(path, "rb");
    if (f == nullptr)
        return ERR_FILE_NOT_FOUND;
    load_source src;
    int32_t status = 0;
    uint8_t head[FILE_HEAD_SIZE];
    program_header h;
    int byte_order = 0, bit_order = 0;
    uint32_t kind = 0;
    if (!load_source_from_file(&src, f) || !src.read(0, head, sizeof head) ||
        !check_file_head(head, &byte_order, &bit_order)) {
        status = -1;
    } else if (bit_order) {
        status = ERR_BIT_ORDER;
    } else if (byte_order) {
        status = ERR_BYTE_ORDER;
    } else if (std::memcpy(&kind, head + FILE_HEAD_KIND_OFFSET, sizeof kind), kind != PROGRAM_FILE_KIND) {
        status = ERR_INVALID_FILE_TYPE;
    } else if (!src.read(PROGRAM_HEADER_OFFSET, &h, sizeof h)) {
        status = ERR_CORRUPT;
    } else if (h.source_name_offset == 0) {
        status = 0;
    } else if (h.source_name_length < 1 || h.source_name_length > LOADER_PATH_MAX) {
        status = ERR_CORRUPT;
    } else if (!src.read(h.source_name_offset, buffer, uint64_t(h.source_name_length))) {
        buffer[0] = '\0';
        status = ERR_END_OF_FILE;
    } else {
        // A name stored without its NUL is cut to fit the buffer with one.
        const int32_t end = h.source_name_length < LOADER_PATH_MAX ? h.source_name_length
                                                                  : LOADER_PATH_MAX - 1;
        buffer[end] = '\0';
    }
    plat_file_close(f);
    return status;
}

// The structure built-ins: mdareadstruct and mdagetstructtype on archive
// variables, and savestruct and loadstruct on structure files (one value
// with the writing workspace's definitions, kind 0xABCDEF06).
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/archive/stored.h"
#include "kernel/base/base.h"
#include "kernel/loader/loader.h"
#include "kernel/output/output.h"
#include "kernel/values/values.h"

namespace {

// The writer puts struct_def itself in the file, and the loader takes 56 bytes for each record, so
// sizeof(struct_def) must stay 56 for a file to load again.
constexpr int64_t FILE_DEF_RECORD = 56;
constexpr uint32_t STRUCT_FILE_KIND = 0xABCDEF06;
constexpr int32_t STRUCT_FILE_VERSION = 1;
// Bytes after the file head, which is 22 four-byte fields. The table offset below is the head plus
// this header, and the loader works out the same place from FILE_HEAD_SIZE.
constexpr int64_t STRUCT_FILE_HEADER = 88;
constexpr int64_t STRUCT_FILE_TABLE = 128;  // the definition table's file offset
constexpr int64_t VALUE_CELL = 48;
// The limit is tested before the extension is added, so a name of 1019 characters passes and
// becomes a path of 1023.
constexpr size_t STRUCT_NAME_MAX = 1019;   // characters of a structure file's name
// Positive, so it goes back to the program as a status number. The loader marks an error to be
// raised by making it negative.
constexpr int STRUCT_FILE_FAILED = 1;

// The text of a string operand, NUL-terminated.
std::string operand_text(const matdesc &e) {
    return std::string(reinterpret_cast<const char *>(e.data), archive_text_length(&e));
}

// The structure variable read into target under workspace definition d.
int read_struct_variable(run_ctx &ctx, archive_file *a, const archive_entry *e, int32_t d, matdesc *target) {
    // The table lives for this call alone: its destructor frees it on every return, so nothing in
    // the finished value may point into it.
    stored_cursor c{};
    stored_defs defs;
    strucdesc value{};
    int32_t s = 0;
    int status = open_struct_variable(a, e, &c, &defs, &value, &s);
    if (status != MDA_OK)
        return status;
    // Besides deciding the match, a successful comparison writes the workspace index into each
    // stored definition it visits. The remap further down depends on those indices.
    if (compare_struct_definitions(ctx.ws, d, &defs, s) != 0)
        return MDA_NO_MATCH;
    value.flags = (value.flags & ~MD_STATE_MASK) | STATE_BITS_TEMP;
    // Payload offsets in the member records count from the start of the variable, so that position
    // is passed as the base. The cursor already stands at the first member record.
    status = read_struct_members(&c, &defs, a->swapped, uint32_t(e->version), a->header_size + e->offset, &value);
    if (status != MDA_OK)
        return status;
    auto *v = reinterpret_cast<matdesc *>(&value);
    remap_struct_definition_ids(&defs, v);
    // The target still holds an operand until this point. Releasing it after the last step that
    // can fail leaves the stack slot intact on every error return.
    release_temporary(target);
    *target = *v;
    return MDA_OK;
}

// A default instance of workspace definition d in the slot (a stack
// temporary): false when memory runs out.
bool default_instance(run_ctx &ctx, int32_t d, matdesc *slot) {
    matdesc value{};
    const struct_def *def = &ctx.ws->struct_defs[d];
    // On failure the slot has not been touched yet, so the caller can still raise an error with
    // the old operand in place.
    if (struct_value_init(ctx.ws, &value, def, def->members) != 0)
        return false;
    value.flags = (value.flags & ~MD_STATE_MASK) | STATE_BITS_TEMP;
    release_temporary(slot);
    *slot = value;
    return true;
}

// Puts a status number in a stack slot in place of its operand. The old value is released before
// the slot is blanked, because blanking first would lose the pointer to its data.
void set_status(matdesc *slot, int status) {
    release_temporary(slot);
    *slot = matdesc{};
    make_stack_scalar(slot, double(status));
}

}  // namespace

// Takes three strings, the last naming the structure type, and leaves two results: the structure
// in the lowest slot and the status above it. A negative status raises that error, while a
// positive one is returned as a number beside a default instance of the type.
int32_t intr_mdareadstruct(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 3) || (ctx.stack[top].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!archive_is_string(ctx.stack[top - 2]) || !archive_is_string(ctx.stack[top - 1]) ||
        !archive_is_string(ctx.stack[top]))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    const int32_t d = struct_def_find(ctx.ws, operand_text(ctx.stack[top]).c_str());
    archive_file a;
    const archive_entry *entry = nullptr;
    int status = archive_find_variable(ctx.stack[top - 2], ctx.stack[top - 1], &a, &entry);
    // Both cases are stored negated, so they are raised as errors below and do not turn into a
    // default instance.
    if (status == MDA_OK && entry->type != ARCHIVE_STRUCT)
        status = -ERR_TYPE_MISMATCH;
    else if (status == MDA_OK && d < 0)
        status = -ERR_UNDEFINED_STRUCT;
    if (status == MDA_OK)
        status = read_struct_variable(ctx, &a, entry, d, &ctx.stack[top - 2]);
    // The archive is closed here on success and failure alike, since each raise below returns at
    // once. The entry is not used after this.
    archive_close(&a);
    if (status < 0)
        return raise_runtime_error(ctx.stack, top, -status);
    if (status > 0) {
        // A default instance needs a definition. If the lookup failed with a positive status and
        // the type name is unknown too, the unknown type is what gets raised.
        if (d < 0)
            return raise_runtime_error(ctx.stack, top, ERR_UNDEFINED_STRUCT);
        if (!default_instance(ctx, d, &ctx.stack[top - 2]))
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    release_temporary(&ctx.stack[top]);
    ctx.stack[top] = matdesc{};
    // Three operands become two results: the value already sits in top - 2, so the status goes to
    // top - 1, which is the new top.
    set_status(&ctx.stack[top - 1], status);
    return top - 1;
}

// Opens the variable just far enough to read its definitions and summary, then returns the name of
// its definition as a string. No member records or payloads are read.
int32_t intr_mdagetstructtype(run_ctx &ctx, int32_t top) {
    int32_t raised = 0;
    archive_file a;
    const archive_entry *entry = nullptr;
    int status = archive_name_query(ctx, top, &a, &entry, &raised);
    // Here -1 means the query has already raised its error, and raised holds the stack top to hand
    // back.
    if (status == -1)
        return raised;
    if (status == MDA_OK && entry->type != ARCHIVE_STRUCT)
        status = MDA_NOT_STRUCT;
    matdesc result{};
    if (status == MDA_OK) {
        stored_cursor c{};
        stored_defs defs;
        strucdesc summary{};
        int32_t s = 0;
        status = open_struct_variable(&a, entry, &c, &defs, &summary, &s);
        if (status == MDA_OK) {
            // The name points into defs, which is freed at the end of this block, so it is copied
            // into a block that the result owns.
            const char *name = defs.defs[s].name;
            const size_t n = std::strlen(name);
            // Whole words that hold the name and its NUL: 5 characters give 13 / 8 = 1 word, and 8
            // characters give 16 / 8 = 2. The zeroed block supplies the NUL, and the column count
            // of n + 1 includes it.
            const uint64_t words = (n + 1 + 7) / 8;
            auto *block = static_cast<char *>(plat_calloc(words, 8));
            if (block == nullptr) {
                status = -ERR_NO_MEMORY;
            } else {
                std::memcpy(block, name, n);
                result = matdesc{0.0, TYPE_STRING, 0, words, reinterpret_cast<double *>(block), 1, int64_t(n + 1)};
            }
        }
    }
    return archive_read_finish(ctx, top, 2, &a, status, status == MDA_OK ? &result : nullptr);
}

namespace {

// The structure file's name: ".fsr" added unless it ends so (any case).
int struct_file_name(const matdesc &e, std::string *path) {
    const std::string name = operand_text(e);
    if (name.size() > STRUCT_NAME_MAX)
        return ERR_INVALID_FILENAME;
    if (name.empty())
        return ERR_NULL_STRING;
    // The last dot must start exactly four characters. "data.FSR" has its dot at 4 and size 8, so
    // it is kept as typed, while "a.b" becomes "a.b.fsr".
    const size_t dot = name.rfind('.');
    bool has = false;
    if (dot != std::string::npos && name.size() - dot == 4) {
        std::string ext = name.substr(dot);
        for (char &ch : ext)
            ch = char(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        has = ext == ".fsr";
    }
    *path = has ? name : name + ".fsr";
    return 0;
}

// Checks a structure value before it is written: no sparse member at any
// depth (the file has no form for one), and the bytes it takes, which must
// leave every offset below 2^31.
bool storable(const matdesc *value, int64_t *bytes, int depth) {
    const auto *s = reinterpret_cast<const strucdesc *>(value);
    if (depth > 256 || s->gsep == nullptr)
        return true;
    *bytes += int64_t(value->words * 8);
    const uint64_t n = value->words / STRUCT_MEMBER_WORDS;
    for (uint64_t i = 0; i < n; ++i) {
        const struct_member &m = s->gsep[i];
        if (m.kind == TYPE_SPARSE)
            return false;
        if (m.kind == TYPE_STRUCT) {
            // A scalar lies inside its member record, which the words of the enclosing value
            // already cover, so payloads are added just for the other kinds.
            if (!storable(&m.value, bytes, depth + 1))
                return false;
        } else if (m.kind != TYPE_SCALAR && m.value.data != nullptr) {
            *bytes += int64_t(m.value.words * 8);
        }
        // The test sits inside the loop, so a large array stops at the first member that passes
        // the limit. A total of 2^31 - 1 still passes.
        if (*bytes > INT32_MAX)
            return false;
    }
    return true;
}

bool write_all(plat_file *f, const void *data, size_t n) { return plat_file_write(f, data, n) == n; }

// Head, header, the workspace's definitions, the value cell and the value
// (consumed): 0, or ERR_WRITE_DISK_FULL.
int write_struct_file(plat_file *f, const workspace_state *ws, matdesc *value) {
    uint8_t head[FILE_HEAD_SIZE];
    make_file_head(head, STRUCT_FILE_KIND, STRUCT_FILE_VERSION);
    const auto *s = reinterpret_cast<const strucdesc *>(value);
    const int32_t n = ws->struct_def_count;
    // The fields after the eighth stay zero. Index 6 holds the definition count, which the loader
    // needs before it can read the table.
    int32_t header[STRUCT_FILE_HEADER / 4] = {1, 1008, 1, int32_t(s->rows), int32_t(s->scol), 1, n, int32_t(STRUCT_FILE_TABLE)};
    bool ok = write_all(f, head, sizeof head) && write_all(f, header, sizeof header);
    for (int32_t d = 0; d < n && ok; ++d) {
        struct_def record = ws->struct_defs[d];
        record.members = nullptr;  // carries nothing in the file
        ok = write_all(f, &record, sizeof record);
    }
    // The member lists follow as a second run, in the order of the records above. read_stored_defs
    // takes them in the same two passes, so the loops may not be merged.
    for (int32_t d = 0; d < n && ok; ++d)
        ok = write_all(f, ws->struct_defs[d].members, sizeof(struct_member_desc) * size_t(ws->struct_defs[d].member_count));
    // A copy is written so that neither the address of the members nor the state bits reach the
    // file. The loader sets both again for its own value.
    strucdesc cell = *s;
    cell.gsep = nullptr;
    cell.flags = TYPE_STRUCT;
    ok = ok && write_all(f, &cell, sizeof cell);
    int failed = ok ? 0 : 1;
    // This runs even after a failed write, with failed already 1, because the value has to be
    // consumed either way.
    write_struct_value(f, value, &failed);
    // The writer left the member array's file offset where the data was.
    value->data = nullptr;
    return failed != 0 ? ERR_WRITE_DISK_FULL : 0;
}

}  // namespace

// Takes the structure and the file name and replaces both with one status number. Wrong operands
// raise an error, but a failure to store or write the file comes back as a nonzero status.
int32_t intr_savestruct(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2) || (ctx.stack[top - 1].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc &value = ctx.stack[top - 1];
    if (md_type(value.flags) != TYPE_STRUCT)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    // Writing consumes the value, so one that is not a temporary is copied first. The copy is then
    // marked temporary, which lets the release at the end free what is left of it.
    if (md_state(value.flags) != STATE_TEMP) {
        // The argument (a global's value, say) is never changed.
        if (struct_value_copy(&value) != 0)
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        value.flags = (value.flags & ~MD_STATE_MASK) | STATE_BITS_TEMP;
    }
    if (!archive_is_string(ctx.stack[top]))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    std::string path;
    const int error = struct_file_name(ctx.stack[top], &path);
    if (error != 0)
        return raise_runtime_error(ctx.stack, top, error);

    int status = 0;
    // The sum starts at 128 + 48 = 176. One definition with 3 members adds 56 + 3 * 44 = 188, so
    // the value itself is counted from 364.
    int64_t bytes = STRUCT_FILE_TABLE + VALUE_CELL;
    for (int32_t d = 0; d < ctx.ws->struct_def_count; ++d)
        bytes += FILE_DEF_RECORD + int64_t(sizeof(struct_member_desc)) * ctx.ws->struct_defs[d].member_count;
    if (!storable(&value, &bytes, 0))
        status = STRUCT_FILE_FAILED;
    // A new file takes the place of the old one only when whole.
    replacement_file replacement{".savestruct", ".tmp"};
    plat_file *f = nullptr;
    if (status == 0 && (f = replacement_open_stream(&replacement, path.c_str())) == nullptr)
        status = STRUCT_FILE_FAILED;
    if (status == 0) {
        status = write_struct_file(f, ctx.ws, &value);
        // Flushing before the temporary is named and renamed brings out a write error that
        // buffering had held back, while the old file is still in place.
        if (status == 0 && !plat_file_flush(f))
            status = ERR_WRITE_DISK_FULL;
        if (status == 0 && replacement_name(&replacement, path.c_str(), nullptr) != 0)
            status = STRUCT_FILE_FAILED;
        // The close comes first in the condition so that it runs whatever the status is. Its own
        // failure counts just when nothing failed earlier, which keeps the first error.
        if (plat_file_close(f) != 0 && status == 0)
            status = ERR_WRITE_DISK_FULL;
        if (status == 0 && !plat_rename(replacement.temporary, path.c_str()))
            status = STRUCT_FILE_FAILED;
    }
    // An empty name means there is no temporary to remove. After a successful rename the status is
    // 0 and this is skipped.
    if (status != 0 && replacement.temporary[0] != '\0')
        plat_remove(replacement.temporary);
    release_temporary(&ctx.stack[top]);
    ctx.stack[top] = matdesc{};
    // What the writer did not consume goes here.
    release_temporary(&value);
    value = matdesc{};
    make_stack_scalar(&value, double(status));
    return top - 1;
}

namespace {

// Every structure level of a value read from a structure file agrees with
// the stored table: its definition, member count, member kinds and names,
// and nested indices.
bool agrees(const stored_defs &defs, const matdesc *value, int depth) {
    const auto *s = reinterpret_cast<const strucdesc *>(value);
    // The stored table has no cycles, so valid nesting cannot go deeper than its number of
    // definitions. The index is checked here because the next line uses it as a subscript.
    if (depth > defs.count || s->def_index < 0 || s->def_index >= defs.count)
        return false;
    const struct_def &d = defs.defs[s->def_index];
    if (s->member_count != d.member_count || s->gsep == nullptr)
        return false;
    const uint64_t n = value->words / STRUCT_MEMBER_WORDS;
    for (uint64_t i = 0; i < n; ++i) {
        const struct_member &m = s->gsep[i];
        // Members are stored element after element. With 3 members in the definition, i = 4 is the
        // second member of the second element, since 4 % 3 = 1.
        const struct_member_desc &desc = d.members[i % uint64_t(d.member_count)];
        if (m.kind != desc.kind || std::strncmp(m.name, desc.name, sizeof m.name) != 0 || m.kind == TYPE_SPARSE)
            return false;
        if (m.kind == TYPE_STRUCT) {
            const auto *nested = reinterpret_cast<const strucdesc *>(&m.value);
            if (nested->def_index != desc.definition || !agrees(defs, &m.value, depth + 1))
                return false;
        }
    }
    return true;
}

// The structure file read into value under workspace definition d: 0 or 1.
int load_struct_file(run_ctx &ctx, const std::string &path, int32_t d, matdesc *value) {
    plat_file *f = plat_file_open(path.c_str(), "rb");
    if (f == nullptr)
        return STRUCT_FILE_FAILED;
    // Closes the file on every return below, of which there are many.
    struct closer {
        plat_file *f;
        ~closer() { plat_file_close(f); }
    } closing{f};
    uint8_t head[FILE_HEAD_SIZE];
    int byte_order = 0, bit_order = 0;
    uint32_t kind = 0;
    // The values are read without byte swapping, so a file in another byte or bit order is
    // refused. The kind is copied out inside the condition, after the head has passed its checks.
    if (plat_file_read(f, head, sizeof head) != sizeof head || check_file_head(head, &byte_order, &bit_order) == 0 ||
        byte_order != 0 || bit_order != 0 || (std::memcpy(&kind, head + FILE_HEAD_KIND_OFFSET, 4), kind) != STRUCT_FILE_KIND)
        return STRUCT_FILE_FAILED;
    int32_t header[STRUCT_FILE_HEADER / 4];
    if (plat_file_read(f, header, sizeof header) != sizeof header || header[6] < 1)
        return STRUCT_FILE_FAILED;
    if (!plat_file_seek(f, 0, PLAT_SEEK_END))
        return STRUCT_FILE_FAILED;
    // The file size becomes the end of the cursor, which bounds the counts read from the file
    // before memory is allocated for them.
    const int64_t size = plat_file_tell(f);
    stored_cursor c{nullptr, f, int64_t(FILE_HEAD_SIZE) + STRUCT_FILE_HEADER, size};
    stored_defs defs;
    int status = read_stored_defs(&c, header[6], int(FILE_DEF_RECORD), false, &defs);
    // Running out of memory stays negative and is raised. The other table failures become the
    // plain status 1.
    if (status == -ERR_NO_MEMORY)
        return -ERR_NO_MEMORY;
    strucdesc cell{};
    if (status != MDA_OK || c.read(&cell, VALUE_CELL, MDA_SHORT_READ) != MDA_OK)
        return STRUCT_FILE_FAILED;
    if (cell.def_index < 0 || cell.def_index >= defs.count || compare_struct_definitions(ctx.ws, d, &defs, cell.def_index) != 0)
        return STRUCT_FILE_FAILED;
    matdesc read{};
    auto *s = reinterpret_cast<strucdesc *>(&read);
    *s = cell;
    s->flags = TYPE_STRUCT | STATE_BITS_TEMP;
    // The member pointer carries a file offset for now: the position just after the value cell,
    // where the member data begins. read_struct_value takes the value in that form, mirroring what
    // the writer leaves behind.
    const uint64_t at = uint64_t(c.at);
    std::memcpy(&s->gsep, &at, sizeof at);
    if (read_struct_value(f, &read) != 0)
        return STRUCT_FILE_FAILED;
    // The check compares indices of the stored table, so it has to run before the remap replaces
    // them with workspace indices.
    if (!agrees(defs, &read, 0)) {
        struct_value_free(&read);
        return STRUCT_FILE_FAILED;
    }
    remap_struct_definition_ids(&defs, &read);
    *value = read;
    return 0;
}

}  // namespace

// Takes the file name and the type name and leaves the structure with the status above it. An
// unknown type is raised before the file is opened, so a failed load has a definition for its
// default instance.
int32_t intr_loadstruct(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2) || (ctx.stack[top - 1].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!archive_is_string(ctx.stack[top - 1]) || !archive_is_string(ctx.stack[top]))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    const int32_t d = struct_def_find(ctx.ws, operand_text(ctx.stack[top]).c_str());
    if (d < 0)
        return raise_runtime_error(ctx.stack, top, ERR_UNDEFINED_STRUCT);
    std::string path;
    const int error = struct_file_name(ctx.stack[top - 1], &path);
    if (error != 0)
        return raise_runtime_error(ctx.stack, top, error);
    matdesc value{};
    int status = load_struct_file(ctx, path, d, &value);
    if (status < 0)
        return raise_runtime_error(ctx.stack, top, -status);
    if (status == 0) {
        // The file name operand is dropped here, after the load. In the other branch
        // default_instance releases the slot itself.
        release_temporary(&ctx.stack[top - 1]);
        ctx.stack[top - 1] = value;
    } else if (!default_instance(ctx, d, &ctx.stack[top - 1])) {
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    set_status(&ctx.stack[top], status);
    return top;
}

// The save statement and datasave: a value's header and data written into
// a symbol file of the form its type and the statement's version word ask
// for. A file is written under a new name beside its place and renamed over
// it, so a save that fails leaves the old file as it was.
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/base/base.h"
#include "kernel/files/files.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"
#include "kernel/symfiles/symfiles_internal.h"
#include "kernel/values/values.h"

namespace {

constexpr uint32_t GLOBAL_REFERENCE_BIT = 0x100;
constexpr int32_t V92 = 92;
constexpr uint64_t FIELD_MAX = 0xFFFFFFFFull;

void put_u32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// The count of dimension words of a matrix or string array.
int32_t dimensions_of(int64_t rows, int64_t cols) { return rows >= 2 ? 2 : cols >= 2 ? 1 : 0; }
size_t data_offset(size_t words) { return SYMFILE_HEADER_BYTES + (4 * words + 7) / 8 * 8; }

// A header of `size` bytes, zeroed, with the common head when kind is not 0.
std::vector<uint8_t> header(size_t size, uint32_t kind, int32_t version) {
    std::vector<uint8_t> b(size, 0);
    if (kind != 0)
        make_file_head(b.data(), kind, version);
    return b;
}

void put_dims(std::vector<uint8_t> &b, int32_t n, int64_t rows, int64_t cols) {
    if (n == 1)
        put_u32(b, 128, uint32_t(cols));
    if (n == 2) {
        put_u32(b, 128, uint32_t(rows));
        put_u32(b, 132, uint32_t(cols));
    }
}

// What one file holds: its header and the pieces of data behind it.
struct file_image {
    std::vector<uint8_t> head;
    struct piece {
        const void *data;
        uint64_t bytes;
    };
    std::vector<piece> pieces;
    std::vector<uint8_t> scratch;  // records built for the file
    const char *extension = ".fmt";
};

bool shape_fits(int64_t rows, int64_t cols) {
    return rows >= 1 && cols >= 1 && uint64_t(rows) <= FIELD_MAX && uint64_t(cols) <= FIELD_MAX;
}

int32_t matrix_image(const matdesc &v, int32_t version, file_image *f) {
    if (!shape_fits(v.rows, v.cols))
        return ERR_SAVE_TYPE;
    const bool complex = (v.flags & MD_COMPLEX) != 0;
    const int32_t n = dimensions_of(v.rows, v.cols);
    const size_t offset = n == 0 ? SYMFILE_HEADER_BYTES : data_offset(2);
    if (version == V92) {
        f->head = header(offset, 0, 0);
        const uint32_t words[8] = {0, SYMFILE_MARK_MATRIX, 3, 1, 1, complex ? 1u : 0u, uint32_t(n), uint32_t(offset)};
        std::memcpy(f->head.data(), words, sizeof words);
    } else {
        f->head = header(offset, SYMFILE_KIND_MATRIX, 1);
        const uint32_t words[9] = {1, 1008, 8, complex ? 1u : 0u, 1, uint32_t(n), 1, 0, uint32_t(offset)};
        std::memcpy(f->head.data() + 40, words, sizeof words);
    }
    put_dims(f->head, n, v.rows, v.cols);
    f->pieces.push_back({v.data, v.words * 8});
    return 0;
}

int32_t array_image(const matdesc &v, file_image *f) {
    const uint64_t n = uint64_t(v.rows);
    if (v.rows < 1 || n > v.words || n > (FIELD_MAX - 128) / 4)
        return ERR_SAVE_TYPE;
    for (uint64_t i = 0; i < n; ++i)
        if (!(v.data[i] >= 1 && v.data[i] <= double(FIELD_MAX)))
            return ERR_SAVE_TYPE;
    const bool complex = (v.flags & MD_COMPLEX) != 0;
    const size_t offset = data_offset(size_t(n));
    f->head = header(offset, SYMFILE_KIND_MATRIX, 1);
    const uint32_t words[9] = {1, 1008, 8, complex ? 1u : 0u, 1, uint32_t(n), 1, 0, uint32_t(offset)};
    std::memcpy(f->head.data() + 40, words, sizeof words);
    for (uint64_t i = 0; i < n; ++i)
        put_u32(f->head, 128 + 4 * size_t(i), uint32_t(v.data[i]));
    f->pieces.push_back({v.data + n, (v.words - n) * 8});
    return 0;
}

int32_t string_image(const matdesc &v, int32_t version, file_image *f) {
    if (v.words > FIELD_MAX || v.cols < 1 || uint64_t(v.cols) > FIELD_MAX)
        return ERR_SAVE_TYPE;
    f->extension = ".fst";
    f->head = header(SYMFILE_HEADER_BYTES, version == V92 ? 0 : SYMFILE_KIND_STRING, 1);
    if (version == V92) {
        const uint32_t words[7] = {0, SYMFILE_MARK_STRING, 3, 1, 1, uint32_t(v.words), uint32_t(v.cols)};
        std::memcpy(f->head.data(), words, sizeof words);
    } else {
        const uint32_t words[4] = {0, 1, uint32_t(v.words), uint32_t(v.cols)};
        std::memcpy(f->head.data() + 40, words, sizeof words);
        put_u32(f->head, 72, uint32_t(SYMFILE_HEADER_BYTES));
    }
    f->pieces.push_back({v.data, v.words * 8});
    return 0;
}

// Version 1 (8-byte records) unless the block is too large for them.
int32_t string_array_image(const matdesc &v, file_image *f) {
    if (!shape_fits(v.rows, v.cols))
        return ERR_SAVE_TYPE;
    const uint64_t elements = uint64_t(v.rows) * uint64_t(v.cols);
    if (elements > v.words / 2)
        return ERR_SAVE_TYPE;
    const uint64_t pool_bytes = v.words * 8 - 16 * elements;
    const bool wide = v.words * 8 > FIELD_MAX;
    const uint64_t record_bytes = (wide ? 16 : 8) * elements;
    const uint64_t count = (record_bytes + pool_bytes + 7) / 8;
    if (count > FIELD_MAX)
        return ERR_SAVE_TYPE;
    const int32_t n = dimensions_of(v.rows, v.cols);
    const size_t offset = n == 0 ? SYMFILE_HEADER_BYTES : data_offset(2);
    f->extension = ".fst";
    f->head = header(offset, SYMFILE_KIND_STRING_ARRAY, wide ? 2 : 1);
    const uint32_t words[9] = {0, 1, uint32_t(count), 0, 0, uint32_t(n), 1, 0, uint32_t(offset)};
    std::memcpy(f->head.data() + 40, words, sizeof words);
    put_dims(f->head, n, v.rows, v.cols);
    const auto *entries = reinterpret_cast<const sa_entry *>(v.data);
    if (wide) {
        f->pieces.push_back({v.data, v.words * 8});
        return 0;
    }
    try {
        f->scratch.resize(size_t(record_bytes));
    } catch (...) {
        return ERR_NO_MEMORY;
    }
    for (uint64_t i = 0; i < elements; ++i) {
        const uint32_t pair[2] = {uint32_t(entries[i].offset), uint32_t(entries[i].length)};
        std::memcpy(&f->scratch[size_t(8 * i)], pair, 8);
    }
    f->pieces.push_back({f->scratch.data(), record_bytes});
    f->pieces.push_back({reinterpret_cast<const uint8_t *>(v.data) + 16 * elements, pool_bytes});
    return 0;
}

// A procedure's record counts rows 1 for a defined procedure, so the whole
// block is in use: nothing of it is zeroed, and the file says so.
int32_t procedure_image(matdesc &v, file_image *f) {
    if ((v.flags & GLOBAL_REFERENCE_BIT) != 0)
        return ERR_SAVE_GLOBAL_REFS;
    if (v.data == nullptr || v.words == 0 || v.words > FIELD_MAX / 8)
        return ERR_SAVE_TYPE;
    f->extension = ".fcx";
    f->head = header(SYMFILE_HEADER_BYTES, 0, 0);
    const uint32_t words[8] = {0,
                               SYMFILE_MARK_PROC,
                               v.flags,
                               uint32_t(v.words),
                               uint32_t(v.words * 8),
                               uint32_t(SYMFILE_PROC_MAJOR),
                               uint32_t(SYMFILE_PROC_MINOR),
                               uint32_t(SYMFILE_PROC_PATCH)};
    std::memcpy(f->head.data(), words, sizeof words);
    f->pieces.push_back({v.data, v.words * 8});
    return 0;
}

// The image of a value by its type; datasave (version 96 always) refuses
// procedures and whatever else it cannot write with 165.
int32_t value_image(matdesc &v, int32_t version, bool datasave, file_image *f) {
    switch (md_type(v.flags)) {
    case TYPE_MATRIX: return matrix_image(v, version, f);
    case TYPE_STRING: return string_image(v, version, f);
    case TYPE_STRING_ARRAY: return string_array_image(v, f);
    case TYPE_ARRAY:
        if (version == V92)
            return ERR_SAVE_TYPE;
        return array_image(v, f);
    case TYPE_KEYWORD:
    case TYPE_PROC:
    case TYPE_FN:
        if (datasave)
            return ERR_TYPE_OR_MISSING_ARGS;
        return procedure_image(v, f);
    default: return datasave ? ERR_TYPE_OR_MISSING_ARGS : ERR_SAVE_TYPE;
    }
}

// The path of a name: '\' as '/', the extension dropped, the save
// directory in front of a bare name; false when it does not fit.
bool save_path_of(const workspace_state *ws, const matdesc &name, const char *extension, char out[FILE_PATH_MAX]) {
    char text[FILE_PATH_MAX];
    copy_name_arg(text, &name);
    backslashes_to_slashes(text);
    char *point = std::strrchr(text, '.');
    if (point != nullptr && std::strchr(point, '/') == nullptr)
        *point = '\0';
    const char *dir = has_path_separator(text) ? "" : ws->save_path;
    const size_t d = std::strlen(dir);
    const int n = std::snprintf(out, FILE_PATH_MAX, "%s%s%s%s", dir, d > 0 && dir[d - 1] != '/' ? "/" : "", text,
                                extension);
    return n >= 0 && size_t(n) < FILE_PATH_MAX;
}

// Writes the image as a new file that takes the place of the old one only
// when whole: 0, 534 (cannot create) or 132 (a write fell short).
int32_t write_image(const char *path, const file_image &f) {
    replacement_file r{".mxsave", ".tmp"};
    os_file *file = replacement_open(&r, path);
    if (file == nullptr)
        return ERR_CREATE_FILE;
    // The whole size is known: its blocks are reserved before the writes.
    int64_t size = int64_t(f.head.size());
    for (const auto &p : f.pieces)
        size += int64_t(p.bytes);
    file_reserve(file, 0, size);
    bool ok = file_write(file, f.head.data(), uint64_t(f.head.size())) == int64_t(f.head.size());
    for (const auto &p : f.pieces)
        ok = ok && (p.bytes == 0 || file_write(file, p.data, uint64_t(p.bytes)) == int64_t(p.bytes));
    const bool named = ok && replacement_name(&r, path, file) == 0;
    ok = file_close(file) == 0 && ok;
    if (!ok || !named) {
        if (r.temporary[0] != '\0')
            plat_remove(r.temporary);
        return ok ? ERR_CREATE_FILE : ERR_WRITE_DISK_FULL;
    }
    if (!plat_rename(r.temporary, path)) {
        plat_remove(r.temporary);
        return ERR_CREATE_FILE;
    }
    return 0;
}

// The record of the variable a save statement names, or null.
matdesc *saved_variable(run_ctx &ctx, int32_t top, int32_t kind, int64_t operand) {
    if (kind == 2 || kind == 7 || kind == 10) {
        const int64_t at = int64_t{ctx.es->current_frame->arg_base} + operand;
        if (operand < 1 || at < 1 || at > top)
            return nullptr;
        return &ctx.stack[at];
    }
    return global_record(ctx.ws, operand);
}

// A scalar held in the record becomes a 1 x 1 matrix of the copy's own.
struct value_copy {
    matdesc v;
    bool own = false;
    explicit value_copy(const matdesc &from) : v(from) {}
    ~value_copy() {
        if (own)
            plat_free(v.data);
    }
    int32_t as_matrix() {
        if (md_type(v.flags) != TYPE_SCALAR)
            return 0;
        v.flags &= ~uint32_t{MD_EMPTY};
        if (scalar_to_matrix(&v) != 0)
            return ERR_NO_MEMORY;
        own = true;
        return 0;
    }
};

}  // namespace

int32_t stmt_save(run_ctx &ctx, int32_t top) {
    if (top - ctx.es->current_frame->stack_bottom != 1)
        return raise_runtime_error(ctx.stack, top, ERR_WRONG_PARAMETER_COUNT);
    const matdesc &name = ctx.stack[top];
    if ((name.flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    int32_t form, version;
    if (!code_read_i32(ctx, &form) || !code_read_i32(ctx, &version))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if (form == 0) {
        // A directory that would not fit with its '/' leaves the setting.
        char text[FILE_PATH_MAX], joined[FILE_PATH_MAX + 1];
        copy_name_arg(text, &name);
        backslashes_to_slashes(text);
        const size_t n = std::strlen(text);
        const int written = std::snprintf(joined, sizeof joined, "%s%s", text, n > 0 && text[n - 1] != '/' ? "/" : "");
        if (written >= 0 && size_t(written) < size_t(WS_PATH_MAX))
            std::memcpy(ctx.ws->save_path, joined, size_t(written) + 1);
        release_temporary(&ctx.stack[top]);
        ctx.stack[top] = matdesc{};
        return top - 1;
    }
    int32_t kind;
    int64_t operand;
    if (!code_read_i32(ctx, &kind) || !code_read_i64(ctx, &operand))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    const matdesc *variable = saved_variable(ctx, top, kind, operand);
    if (variable == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    value_copy copy(*variable);
    if (copy.as_matrix() != 0)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    file_image image;
    if (const int32_t s = value_image(copy.v, version, false, &image); s != 0)
        return raise_runtime_error(ctx.stack, top, s);
    char path[FILE_PATH_MAX];
    if (!save_path_of(ctx.ws, name, image.extension, path)) {
        report_run_error(ctx.ws, ctx.es, ERR_CREATE_FILE, path);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    if (const int32_t s = write_image(path, image); s != 0) {
        report_run_error(ctx.ws, ctx.es, s, path);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    release_temporary(&ctx.stack[top]);
    ctx.stack[top] = matdesc{};
    return top - 1;
}

int32_t intr_datasave(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2) || (ctx.stack[top - 1].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    value_copy copy(ctx.stack[top]);
    if ((copy.v.flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    if (copy.as_matrix() != 0)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    file_image image;
    const int32_t s = value_image(copy.v, 96, true, &image);
    if (s == ERR_TYPE_OR_MISSING_ARGS || s == ERR_NO_MEMORY)
        return raise_runtime_error(ctx.stack, top, s);
    double status = -1;
    char path[FILE_PATH_MAX];
    if (s == 0 && save_path_of(ctx.ws, ctx.stack[top - 1], image.extension, path) &&
        write_image(path, image) == 0)
        status = 0;
    release_temporary(&ctx.stack[top]);
    ctx.stack[top] = matdesc{};
    release_temporary(&ctx.stack[top - 1]);
    make_stack_scalar(&ctx.stack[top - 1], status);
    return top - 1;
}

// The data-set facts: rowsf, colsf, typef, iscplxf and vartypef read what
// the open statement recorded in a handle's slot; getnamef reads the column
// names of an open data set, getname those of a data set file it opens,
// reads and closes itself.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/datasets/datasets_internal.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

namespace {

// The handle operand of a facts built-in: 0 with its slot, or an error
// number. names: only data sets serve (getnamef).
int32_t fact_slot(run_ctx &ctx, int32_t top, bool names, file_table_entry **out, int32_t *handle = nullptr) {
    if (!have_operands(ctx, top, 1) || (ctx.stack[top].flags & MD_TARGET_REF) != 0)
        return ERR_BAD_EXPRESSION;
    double v;
    if (!operand_number(ctx.stack[top], &v))
        return ERR_TYPE_OR_MISSING_ARGS;
    if (!is_int32(v))
        return ERR_HANDLE_NOT_INTEGER;
    file_table_entry *slot = v >= 1 && v <= FILE_TABLE_SLOTS ? file_table_slot(ctx.ws, int32_t(v)) : nullptr;
    if (slot == nullptr || slot->kind == FILE_KIND_FREE)
        return ERR_BAD_FILE_HANDLE;
    if (names ? !is_dataset_kind(slot->kind) : slot->kind == FILE_KIND_STREAM)
        return ERR_INVALID_FILE_TYPE;
    *out = slot;
    if (handle != nullptr)
        *handle = int32_t(v);
    return 0;
}

// A fact held in the slot, as a scalar in place of the handle.
template <class Fact>
int32_t slot_fact(run_ctx &ctx, int32_t top, Fact fact) {
    file_table_entry *slot = nullptr;
    if (const int32_t err = fact_slot(ctx, top, false, &slot); err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    release_temporary(&ctx.stack[top]);
    make_stack_scalar(&ctx.stack[top], fact(*slot));
    return top;
}

void set_block(matdesc &e, uint32_t type, double *block, uint64_t words, int64_t rows) {
    release_temporary(&e);
    make_block_value(&e, type, block, words, rows, 1);
}

// Reads n bytes at an offset of a file-table handle; false when fewer come.
bool read_at(run_ctx &ctx, int32_t handle, int64_t at, void *buffer, uint64_t n) {
    return file_table_seek(ctx.ws, handle, at, 0) == at && file_table_read(ctx.ws, handle, buffer, int64_t(n)) == int64_t(n);
}

// Where getname finds the names: the file that holds them, their width
// and count.
struct name_source {
    int32_t handle = -1;
    uint32_t width = 0;
    int64_t count = 0;
    char path[FILE_PATH_MAX] = "";
};

// Opens the data set and, for the oldest form, its header file; 0 or the
// error number to report with source->path. A file the name leaves is
// closed.
int32_t find_names(run_ctx &ctx, const char *name, name_source *source) {
    // A name cut to fit would open another file.
    if (std::snprintf(source->path, sizeof source->path, "%s", name) >= int(sizeof source->path))
        return ERR_FILE_NOT_FOUND;
    source->handle = file_table_open(ctx.ws, ctx.es, source->path, 0);
    if (source->handle < 0)
        return ERR_FILE_NOT_FOUND;
    uint8_t bytes[DATASET_HEADER_BYTES] = {};
    const int64_t got = file_table_read(ctx.ws, source->handle, bytes, FILE_HEAD_SIZE);
    file_head_info head{};
    const file_head_result r =
        got == int64_t(FILE_HEAD_SIZE) ? recognise_file_head(bytes, FILE_HEAD_SIZE, &head) : FILE_HEAD_NONE;
    if (r == FILE_HEAD_BIT_ORDER)
        return ERR_BIT_ORDER;
    if (r == FILE_HEAD_FOUND) {
        if (head.kind != DATASET_KIND_V96)
            return ERR_INVALID_FILE_TYPE;
        const size_t rest = DATASET_HEADER_BYTES - FILE_HEAD_SIZE;
        if (file_table_read(ctx.ws, source->handle, bytes + FILE_HEAD_SIZE, rest) != int64_t(rest))
            return ERR_CORRUPT;
        source->count = dataset_u32(bytes + 84, head.byte_swap != 0);
        source->width = dataset_name_width(DATASET_V96);
        return 0;
    }
    dataset_header h;
    if (got == int64_t(FILE_HEAD_SIZE) && dataset_read_v92(bytes, FILE_HEAD_SIZE, &h) == DATASET_HEADER_OK) {
        source->count = h.cols;
        source->width = dataset_name_width(DATASET_V92);
        return 0;
    }
    file_table_close(ctx.ws, ctx.es, source->handle);
    char header[FILE_PATH_MAX];
    if (!with_extension(name, ".dht", header))
        return ERR_FILE_NOT_FOUND;
    std::memcpy(source->path, header, sizeof header);
    source->handle = file_table_open(ctx.ws, ctx.es, source->path, 0);
    if (source->handle < 0)
        return ERR_FILE_NOT_FOUND;
    std::memset(bytes, 0, sizeof bytes);
    const int64_t n = file_table_read(ctx.ws, source->handle, bytes, sizeof bytes);
    const uint16_t mark = n >= 2 ? dataset_u16(bytes) : 0;
    if (mark == DHT_MARK_16 && n >= 8) {
        source->count = dataset_u16(bytes + 6);
    } else if (mark == DHT_MARK_32 && n == int64_t(sizeof bytes)) {
        source->count = dataset_u32(bytes + 8, false);
    } else {
        return ERR_CORRUPT;
    }
    source->width = 8;
    return 0;
}

}  // namespace

int32_t intr_rowsf(run_ctx &ctx, int32_t top) {
    return slot_fact(ctx, top, [](const file_table_entry &s) { return double(s.rows); });
}

int32_t intr_colsf(run_ctx &ctx, int32_t top) {
    return slot_fact(ctx, top, [](const file_table_entry &s) { return double(s.cols); });
}

int32_t intr_typef(run_ctx &ctx, int32_t top) {
    return slot_fact(ctx, top, [](const file_table_entry &s) { return double(s.element_size); });
}

int32_t intr_iscplxf(run_ctx &ctx, int32_t top) {
    return slot_fact(ctx, top, [](const file_table_entry &s) { return (s.access & FILE_ACCESS_COMPLEX) != 0 ? 1.0 : 0.0; });
}

int32_t intr_vartypef(run_ctx &ctx, int32_t top) {
    file_table_entry *slot = nullptr;
    if (const int32_t err = fact_slot(ctx, top, false, &slot); err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    const uint64_t cols = uint64_t(slot->cols);
    auto *block = static_cast<double *>(plat_malloc(size_t(std::max<uint64_t>(cols, 1)) * 8));
    if (block == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    // A handle without types (a matrix file, or a vector that could not be
    // had) has numeric columns only.
    for (uint64_t c = 0; c < cols; ++c)
        block[c] = slot->column_types != nullptr ? double(slot->column_types[c]) : 1.0;
    set_block(ctx.stack[top], TYPE_MATRIX, block, cols, int64_t(cols));
    return top;
}

int32_t intr_getnamef(run_ctx &ctx, int32_t top) {
    file_table_entry *slot = nullptr;
    int32_t handle = 0;
    if (const int32_t err = fact_slot(ctx, top, true, &slot, &handle); err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    const uint32_t width = slot->kind == FILE_KIND_DATASET_V96 ? 32 : 8;
    const uint64_t n = uint64_t(slot->cols);
    // The oldest form keeps its names in the header file beside the rows.
    int32_t source = handle;
    char header[FILE_PATH_MAX];
    const char *path = slot->path;
    if (slot->kind == FILE_KIND_DATASET_OLD) {
        if (!with_extension(slot->path, ".dht", header) ||
            (source = file_table_open(ctx.ws, ctx.es, header, 0)) < 0)
            return report_and_end(ctx, top, ERR_FILE_NOT_FOUND, header);
        path = header;
    }
    // Afterwards the rows are read on where they stood.
    auto restore = [&] {
        if (source != handle)
            file_table_close(ctx.ws, ctx.es, source);
        else
            file_table_seek(ctx.ws, handle, slot->position, 0);
    };
    const uint64_t pool = n * (width + 1);
    const uint64_t words = 2 * n + (pool + 7) / 8;
    auto *block = static_cast<double *>(plat_calloc(size_t(words), 8));
    auto *names = static_cast<uint8_t *>(plat_malloc(size_t(n * width)));
    if (block == nullptr || names == nullptr) {
        plat_free(block);
        plat_free(names);
        restore();
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    if (!read_at(ctx, source, int64_t(DATASET_HEADER_BYTES), names, n * width)) {
        plat_free(block);
        plat_free(names);
        restore();
        return report_and_end(ctx, top, ERR_CORRUPT, path);
    }
    restore();
    // The names packed in the pool, each with its NUL.
    auto *entries = reinterpret_cast<sa_entry *>(block);
    char *chars = reinterpret_cast<char *>(block + 2 * n);
    uint64_t cursor = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t *name = names + i * width;
        const uint64_t length = uint64_t(std::find(name, name + width, 0) - name);
        std::memcpy(chars + cursor, name, size_t(length));
        entries[i] = sa_entry{cursor, length + 1};
        cursor += length + 1;
    }
    plat_free(names);
    set_block(ctx.stack[top], TYPE_STRING_ARRAY, block, words, int64_t(n));
    return top;
}

int32_t intr_getname(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1) || (ctx.stack[top].flags & MD_TARGET_REF) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const matdesc &e = ctx.stack[top];
    char name[FILE_PATH_MAX + 4] = "";
    if (md_type(e.flags) == TYPE_STRING) {
        const uint64_t room = std::min<uint64_t>(e.words * 8, e.cols > 0 ? uint64_t(e.cols) : 0);
        if (e.cols > int64_t(FILE_PATH_MAX))
            return raise_runtime_error(ctx.stack, top, ERR_PATH_TOO_LONG);
        const char *text = reinterpret_cast<const char *>(e.data);
        size_t n = 0;
        while (text != nullptr && n < room && text[n] != '\0')
            ++n;
        std::memcpy(name, text, n);
        name[n] = '\0';
    } else if (md_type(e.flags) == TYPE_SCALAR || (md_type(e.flags) == TYPE_MATRIX && e.data != nullptr)) {
        std::memcpy(name, md_type(e.flags) == TYPE_SCALAR ? &e.scalar : e.data, 8);
        name[8] = '\0';
    } else {
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    normalize_path(name);
    backslashes_to_slashes(name);
    if (!has_extension(name))
        std::strcat(name, ".dat");
    if (std::strlen(name) >= FILE_PATH_MAX)
        return raise_runtime_error(ctx.stack, top, ERR_PATH_TOO_LONG);

    name_source source;
    auto fail = [&](int32_t number) {
        if (source.handle >= 0)
            file_table_close(ctx.ws, ctx.es, source.handle);
        return report_and_end(ctx, top, number, source.path);
    };
    if (const int32_t err = find_names(ctx, name, &source); err != 0)
        return fail(err);
    // The names must lie in the file before a block is made for them.
    const int64_t size = file_table_seek(ctx.ws, source.handle, 0, 2);
    if (source.count < 1 || int64_t(DATASET_HEADER_BYTES) + source.count * int64_t(source.width) > size)
        return fail(ERR_CORRUPT);
    const uint64_t n = uint64_t(source.count);
    auto *block = static_cast<double *>(plat_calloc(size_t(n), 8));
    if (block == nullptr) {
        file_table_close(ctx.ws, ctx.es, source.handle);
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    bool whole = file_table_seek(ctx.ws, source.handle, int64_t(DATASET_HEADER_BYTES), 0) ==
                 int64_t(DATASET_HEADER_BYTES);
    if (whole && source.width == 8) {
        whole = file_table_read(ctx.ws, source.handle, block, int64_t(n * 8)) == int64_t(n * 8);
    } else if (whole) {
        // A piece of names at a time; each keeps its first 8 characters.
        uint8_t piece[256 * 32];
        for (uint64_t done = 0; whole && done < n;) {
            const uint64_t k = std::min<uint64_t>(n - done, 256);
            whole = file_table_read(ctx.ws, source.handle, piece, int64_t(k * 32)) == int64_t(k * 32);
            for (uint64_t i = 0; whole && i < k; ++i)
                std::memcpy(block + done + i, piece + 32 * i, 8);
            done += k;
        }
    }
    if (!whole) {
        plat_free(block);
        return fail(ERR_CORRUPT);
    }
    file_table_close(ctx.ws, ctx.es, source.handle);
    set_block(ctx.stack[top], TYPE_MATRIX, block, n, int64_t(n));
    return top;
}

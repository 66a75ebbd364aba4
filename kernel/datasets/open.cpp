// The open statement: recognises a data set of any form, or a matrix file
// taken as a read-only data set, checks its header against the file,
// registers it in the file table and can make one index variable a column.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/datasets/datasets_internal.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

namespace {

constexpr int32_t MODE_READ = 0;
constexpr int32_t MODE_APPEND = 1;
constexpr int32_t MODE_UPDATE = 2;

bool extension_is(const char *name, const char *ext) {
    const char *point = std::strrchr(name, '.');
    return point != nullptr && has_extension(name) && text_equal_nocase(point, ext);
}

// What an open finds out before its slot is filled.
struct found {
    uint32_t kind = FILE_KIND_FREE;
    dataset_header h{};
    int64_t end = 0;
    bool names_in_header_file = false;
};

// One open statement from its recognition to its slot. Every failure closes
// what it opened, frees the type vector, reports and ends the run.
class open_job {
public:
    open_job(run_ctx &ctx, int32_t top, int32_t mode) : ctx_(ctx), top_(top), mode_(mode) {}
    ~open_job() {
        plat_free(types_);
        if (header_ >= 0)
            file_table_close(ctx_.ws, ctx_.es, header_);
    }

    char name[FILE_PATH_MAX] = "";
    int32_t data = -1;

    int32_t fail(int32_t number, const char *text) {
        if (data >= 0)
            file_table_close(ctx_.ws, ctx_.es, data);
        data = -1;
        return report_and_end(ctx_, top_, number, text);
    }
    int32_t fail_here(int32_t number) { return fail(number, name); }

    // Recognises the file and fills its slot; 0, or the raised status.
    // The header and the size are read under the writers' lock, shared, so
    // that a writer of another process is never caught between its rows and
    // its count. A file whose lock stays held (about a second) cannot be
    // opened now: the handle is -1, as for any file that cannot be opened;
    // a stop request ends the wait and the run. Where the system refuses
    // the lock they are read as they stand (a count never runs ahead of its
    // rows).
    int32_t run(bool index_variables, double offset) {
        const int lock = file_table_lock_writers(ctx_.ws, data, false);
        if (lock == EWOULDBLOCK || lock == ECANCELED) {
            file_table_close(ctx_.ws, ctx_.es, data);
            data = -1;
            return lock == ECANCELED ? raise_runtime_error(ctx_.stack, top_, 0) : 0;
        }
        const bool locked = lock == 0;
        const int32_t status = recognise(index_variables, offset);
        if (locked && data >= 0)
            file_table_unlock_writers(ctx_.ws, data);
        return status;
    }

private:
    int32_t recognise(bool index_variables, double offset) {
        const int64_t file_size = file_table_seek(ctx_.ws, data, 0, 2);
        uint8_t bytes[DATASET_HEADER_BYTES] = {};
        const int64_t got = file_table_seek(ctx_.ws, data, 0, 0) == 0
                                ? file_table_read(ctx_.ws, data, bytes, FILE_HEAD_SIZE)
                                : -1;
        file_head_info head{};
        const file_head_result r =
            got == int64_t(FILE_HEAD_SIZE) ? recognise_file_head(bytes, FILE_HEAD_SIZE, &head) : FILE_HEAD_NONE;
        int32_t status;
        if (r == FILE_HEAD_BIT_ORDER)
            return fail_here(ERR_BIT_ORDER);
        if (r == FILE_HEAD_FOUND)
            status = by_head(head, bytes, file_size);
        else if (got == int64_t(FILE_HEAD_SIZE) && dataset_read_v92(bytes, FILE_HEAD_SIZE, &f_.h) == DATASET_HEADER_OK)
            status = v92_dataset(file_size);
        else if (got == int64_t(FILE_HEAD_SIZE) && is_v92_matrix(bytes))
            status = v92_matrix(bytes, file_size);
        else
            status = oldest(file_size);
        if (status != 0)
            return status;
        if (f_.kind != FILE_KIND_DATASET_OLD && f_.kind != FILE_KIND_MATRIX_OLD && f_.kind != FILE_KIND_MATRIX_OLD2)
            size_warning(file_size);
        if (f_.kind == FILE_KIND_DATASET_V96 || f_.kind == FILE_KIND_DATASET_V92)
            keep_to_counted_rows(file_size);
        if (is_dataset_kind(f_.kind)) {
            if (index_variables && (status = make_index_variables(offset)) != 0)
                return status;
            if ((status = read_types()) != 0)
                return status;
        }
        return fill_slot();
    }

    int32_t by_head(const file_head_info &head, uint8_t bytes[DATASET_HEADER_BYTES], int64_t file_size) {
        if (head.kind != FILE_KIND_DATASET_V96 && head.kind != FILE_KIND_MATRIX_V96)
            return fail_here(ERR_INVALID_FILE_TYPE);
        if (head.kind == FILE_KIND_MATRIX_V96 && mode_ != MODE_READ)
            return fail_here(ERR_INVALID_FILE_TYPE);
        const size_t rest = DATASET_HEADER_BYTES - FILE_HEAD_SIZE;
        if (file_table_read(ctx_.ws, data, bytes + FILE_HEAD_SIZE, rest) != int64_t(rest))
            return fail_here(ERR_CORRUPT);
        if (head.kind == FILE_KIND_DATASET_V96) {
            dataset_read_v96(bytes, head.byte_swap, &f_.h);
            if (!dataset_header_fits(f_.h, file_size))
                return fail_here(ERR_CORRUPT);
            f_.kind = FILE_KIND_DATASET_V96;
            f_.end = file_size;
            return 0;
        }
        const bool swap = head.byte_swap != 0;
        f_.kind = FILE_KIND_MATRIX_V96;
        f_.h.form = DATASET_V96;
        f_.h.byte_swap = head.byte_swap;
        f_.h.complex = dataset_u32(bytes + 52, swap) != 0 ? 1 : 0;
        f_.h.header_size = dataset_u32(bytes + 72, swap);
        return matrix_shape(dataset_u32(bytes + 60, swap), swap, file_size);
    }

    static bool is_v92_matrix(const uint8_t *bytes) {
        const uint32_t mark = dataset_u32(bytes + 4, false);
        return mark == FILE_KIND_MATRIX_V92 || mark == __builtin_bswap32(FILE_KIND_MATRIX_V92);
    }

    int32_t v92_dataset(int64_t file_size) {
        if (!dataset_header_fits(f_.h, file_size))
            return fail_here(ERR_CORRUPT);
        f_.kind = FILE_KIND_DATASET_V92;
        f_.end = file_size;
        return 0;
    }

    int32_t v92_matrix(const uint8_t *bytes, int64_t file_size) {
        if (mode_ != MODE_READ)
            return fail_here(ERR_INVALID_FILE_TYPE);
        const bool swap = dataset_u32(bytes + 4, false) != FILE_KIND_MATRIX_V92;
        f_.kind = FILE_KIND_MATRIX_V92;
        f_.h.form = DATASET_V92;
        f_.h.byte_swap = swap ? 1 : 0;
        f_.h.complex = (dataset_u32(bytes + 20, swap) & 1) != 0 ? 1 : 0;
        f_.h.header_size = dataset_u32(bytes + 28, swap);
        if (file_table_seek(ctx_.ws, data, int64_t(DATASET_HEADER_BYTES), 0) != int64_t(DATASET_HEADER_BYTES))
            return fail_here(ERR_CORRUPT);
        return matrix_shape(dataset_u32(bytes + 24, swap), swap, file_size);
    }

    // A matrix file's shape from its count of dimensions and the dimension
    // words at 128. Only matrices open: a file of more dimensions holds an
    // array, which no row can be read from.
    int32_t matrix_shape(uint32_t dimensions, bool swap, int64_t file_size) {
        f_.h.element_size = 8;
        if (dimensions == 0) {
            f_.h.rows = f_.h.cols = 1;
        } else if (dimensions <= 2) {
            uint8_t words[8];
            if (file_table_read(ctx_.ws, data, words, 8) != 8)
                return fail_here(ERR_CORRUPT);
            const uint32_t first = dataset_u32(words, swap), second = dataset_u32(words + 4, swap);
            f_.h.rows = dimensions == 1 ? 1 : first;
            f_.h.cols = dimensions == 1 ? first : second;
        } else {
            return fail_here(ERR_INVALID_FILE_TYPE);
        }
        if (f_.h.cols < 1 || f_.h.header_size < DATASET_HEADER_BYTES || int64_t(f_.h.header_size) > file_size)
            return fail_here(ERR_CORRUPT);
        f_.end = file_size;
        return 0;
    }

    // The oldest forms: a header file beside the rows, or a matrix file
    // whose mark is its own first bytes.
    int32_t oldest(int64_t file_size) {
        const bool fmt = extension_is(name, ".fmt");
        const char *header_path = name;
        if (!fmt) {
            if (!with_extension(name, ".dht", header_name_))
                return fail(ERR_FILE_NOT_FOUND, name);
            header_ = file_table_open(ctx_.ws, ctx_.es, header_name_, 0);
            if (header_ < 0)
                return fail(ERR_FILE_NOT_FOUND, header_name_);
            header_path = header_name_;
        }
        const int32_t source = fmt ? data : header_;
        uint8_t bytes[DATASET_HEADER_BYTES] = {};
        const int64_t got =
            file_table_seek(ctx_.ws, source, 0, 0) == 0 ? file_table_read(ctx_.ws, source, bytes, sizeof bytes) : -1;
        const uint16_t mark = got >= 2 ? dataset_u16(bytes) : 0;
        if (got < 2)
            return fail(ERR_CORRUPT, header_path);
        if (mark == DHT_MARK_16 || mark == DHT_MARK_32) {
            if (fmt || dataset_read_dht(bytes, size_t(got), &f_.h) != DATASET_HEADER_OK)
                return fail(ERR_CORRUPT, header_path);
            const int64_t header_size = file_table_seek(ctx_.ws, header_, 0, 2);
            if (!dataset_header_fits(f_.h, header_size))
                return fail(ERR_CORRUPT, header_path);
            const uint64_t row = dataset_row_bytes(f_.h);
            f_.h.rows = file_size / int64_t(row);
            f_.end = f_.h.rows * int64_t(row);
            f_.kind = FILE_KIND_DATASET_OLD;
            f_.names_in_header_file = true;
            return 0;
        }
        // A header file holds no matrix: the marks of matrix files count
        // only in the file itself.
        if ((mark != FILE_KIND_MATRIX_OLD && mark != FILE_KIND_MATRIX_OLD2) || !fmt)
            return fail_here(ERR_INVALID_FILE_TYPE);
        if (mode_ != MODE_READ)
            return fail_here(ERR_INVALID_FILE_TYPE);
        if (got < 16)
            return fail_here(ERR_CORRUPT);
        uint16_t type;
        if (mark == FILE_KIND_MATRIX_OLD) {
            f_.h.rows = dataset_u16(bytes + 2);
            f_.h.cols = dataset_u16(bytes + 4);
            type = dataset_u16(bytes + 8);
        } else {
            type = dataset_u16(bytes + 2);
            f_.h.rows = dataset_u32(bytes + 4, false);
            f_.h.cols = dataset_u32(bytes + 8, false);
        }
        f_.kind = mark;
        f_.h.form = DATASET_OLD;
        f_.h.complex = (type & 0x8000) != 0 ? 1 : 0;
        f_.h.element_size = 8;
        f_.h.header_size = 16;
        uint64_t need;
        if (f_.h.cols < 1 || file_size < 16 ||
            __builtin_mul_overflow(uint64_t(f_.h.rows), uint64_t(f_.h.cols) * 8 * (f_.h.complex ? 2 : 1), &need) ||
            need > uint64_t(file_size) - 16)
            return fail_here(ERR_CORRUPT);
        f_.end = int64_t(need) + 16;
        return 0;
    }

    // The header's shape against the file's size: a mismatch is only a
    // warning.
    void size_warning(int64_t file_size) {
        uint64_t bytes;
        const uint64_t row = uint64_t(f_.h.element_size) * (f_.h.complex ? 2 : 1);
        const bool overflow = __builtin_mul_overflow(uint64_t(f_.h.rows), uint64_t(f_.h.cols), &bytes) ||
                              __builtin_mul_overflow(bytes, row, &bytes) ||
                              __builtin_add_overflow(bytes, uint64_t(f_.h.header_size), &bytes);
        if (overflow || bytes != uint64_t(file_size))
            error_log(ctx_.ws, "WARNING: file may be corrupted:  '%s'\n", name);
    }

    // The rows end where the rows the header counts end, or at the last
    // whole row of a shorter file: bytes past them (a row cut short by a full
    // disk, rows of a run killed before its close wrote the count) are never
    // read, and an append starts before them.
    void keep_to_counted_rows(int64_t file_size) {
        const uint64_t row = uint64_t(f_.h.element_size) * uint64_t(f_.h.cols) * (f_.h.complex ? 2 : 1);
        const uint64_t whole = uint64_t(file_size - int64_t(f_.h.header_size)) / row;
        f_.end = int64_t(f_.h.header_size) + int64_t(std::min(uint64_t(f_.h.rows), whole) * row);
    }

    // The column names, from 128 of the file that holds them: each width
    // bytes into `name` (with a NUL after them); false when short.
    int32_t names_file() const { return f_.names_in_header_file ? header_ : data; }
    const char *names_path() const { return f_.names_in_header_file ? header_name_ : name; }

    int32_t make_index_variables(double offset) {
        const uint32_t width = dataset_name_width(f_.h.form);
        const int32_t source = names_file();
        if (file_table_seek(ctx_.ws, source, int64_t(DATASET_HEADER_BYTES), 0) != int64_t(DATASET_HEADER_BYTES))
            return fail(ERR_CORRUPT, names_path());
        for (int64_t j = 1; j <= f_.h.cols; ++j) {
            char column[33] = {};
            if (file_table_read(ctx_.ws, source, column, width) != int64_t(width))
                return fail(ERR_CORRUPT, names_path());
            // "I" and the column's name, cut to a symbol's 32 characters.
            char variable[SYMBOL_NAME_MAX + 1] = "I";
            const size_t kept = strnlen(column, SYMBOL_NAME_MAX - 1);
            std::memcpy(variable + 1, column, kept);
            variable[kept + 1] = '\0';
            str_upper(variable);
            const int64_t item = symbol_lookup(ctx_.ws, variable, 1);
            if (item < 0)
                return fail(ERR_VARINDX_OPEN, column);
            const int16_t kind = ctx_.ws->items[item / SYMBOL_ITEM_SIZE].kind;
            if (kind == TYPE_KEYWORD || kind == TYPE_PROC || kind == TYPE_FN)
                return fail(ERR_REDEFINE_AS_INDEX, variable);
            // The executer's assignment, with the target and the value in
            // the two entries the statement keeps free for its handle.
            matdesc &target = ctx_.stack[top_ + 1];
            matdesc &value = ctx_.stack[top_ + 2];
            target = matdesc{};
            target.flags = TYPE_MATRIX | STATE_BITS_NONE | MD_TARGET_REF;
            target.rows = item;
            value = matdesc{};
            make_stack_scalar(&value, offset + double(j));
            exec_state *es = ctx_.es;
            if (assign_value(ctx_.ws, es, es->call_depth, ctx_.stack, es->current_frame, &target, &value,
                             top_ + 2) != top_)
                return fail(ERR_VARINDX_OPEN, column);
        }
        return 0;
    }

    int32_t read_types() {
        const size_t cols = size_t(f_.h.cols);
        types_ = static_cast<uint8_t *>(plat_malloc(cols));
        if (types_ == nullptr) {
            // The data set opens without types; reading its complex rows
            // from the other byte order reports it again.
            report_run_error(ctx_.ws, ctx_.es, ERR_TYPE_VECTOR_ALLOC, nullptr);
            return 0;
        }
        const uint32_t width = dataset_name_width(f_.h.form);
        if (f_.kind == FILE_KIND_DATASET_OLD) {
            if (file_table_seek(ctx_.ws, header_, int64_t(DATASET_HEADER_BYTES), 0) != int64_t(DATASET_HEADER_BYTES))
                return fail(ERR_CORRUPT, header_name_);
            for (size_t c = 0; c < cols; ++c) {
                uint8_t column[8];
                if (file_table_read(ctx_.ws, header_, column, 8) != 8)
                    return fail(ERR_CORRUPT, header_name_);
                types_[c] = dataset_old_name_is_character(column, 8) ? DATASET_CHARACTER : DATASET_NUMERIC;
            }
            return 0;
        }
        const int64_t at = int64_t(DATASET_HEADER_BYTES) + int64_t(width) * f_.h.cols;
        if (file_table_seek(ctx_.ws, data, at, 0) != at ||
            file_table_read(ctx_.ws, data, types_, int64_t(cols)) != int64_t(cols))
            return fail_here(ERR_CORRUPT);
        return 0;
    }

    int32_t fill_slot() {
        file_table_entry *slot = file_table_slot(ctx_.ws, data);
        const bool dataset = is_dataset_kind(f_.kind);
        uint32_t access = f_.h.complex ? uint32_t{FILE_ACCESS_COMPLEX} : 0;
        // Appended rows follow the counted ones; writer cuts what stands
        // behind them, under the writers' lock.
        const int64_t start = dataset && mode_ == MODE_APPEND ? f_.end : int64_t(f_.h.header_size);
        const int64_t position = file_table_seek(ctx_.ws, data, start, 0);
        if (slot == nullptr || position != start)
            return fail_here(ERR_CORRUPT);
        if (!dataset)
            access |= FILE_ACCESS_READ;
        else if (mode_ == MODE_APPEND)
            access |= FILE_ACCESS_WRITE;
        else
            access |= FILE_ACCESS_READ | (mode_ == MODE_UPDATE ? uint32_t{FILE_ACCESS_WRITE} : 0);
        slot->kind = f_.kind;
        slot->rows = f_.h.rows;
        slot->cols = f_.h.cols;
        slot->element_size = f_.h.element_size;
        slot->header_size = f_.h.header_size;
        slot->byte_swap = f_.h.byte_swap;
        slot->end = f_.end;
        slot->position = position;
        slot->access = access;
        slot->column_types = types_;
        types_ = nullptr;
        return 0;
    }

    run_ctx &ctx_;
    int32_t top_;
    int32_t mode_;
    found f_;
    uint8_t *types_ = nullptr;
    int32_t header_ = -1;
    char header_name_[FILE_PATH_MAX] = "";
};

}  // namespace

int32_t stmt_open(run_ctx &ctx, int32_t top) {
    int32_t mode, layer, index_flag;
    handle_records records;
    if (!code_read_i32(ctx, &mode) || !code_read_i32(ctx, &layer) || !code_read_i32(ctx, &index_flag) ||
        !read_handle_records(ctx, &records))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const int32_t bottom = ctx.es->current_frame->stack_bottom;
    // The offset of the index variables, when the statement has one, lies
    // below the name.
    double offset = 0;
    const bool has_offset = index_flag != 0 && top - 1 > bottom;
    if (has_offset && !operand_number(ctx.stack[top - 1], &offset))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    offset = std::trunc(offset);
    char given[FILE_PATH_MAX];
    copy_name_arg(given, &ctx.stack[top]);
    for (int32_t consumed = has_offset ? 2 : 1; consumed > 0; --consumed) {
        release_temporary(&ctx.stack[top]);
        ctx.stack[top--] = matdesc{};
    }
    matdesc *variable = handle_variable(ctx, records, top);
    if (variable == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if (file_handle_open(ctx.ws, variable))
        return raise_runtime_error(ctx.stack, top, ERR_ALREADY_OPEN);
    if (!handle_push_fits(ctx, top))
        return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);

    open_job job(ctx, top, mode);
    // ".dat" unless a point follows the last separator. A name that does
    // not fit cannot be opened.
    const int n = std::snprintf(job.name, sizeof job.name, has_extension(given) ? "%s" : "%s.dat", given);
    if (n > 0 && size_t(n) < sizeof job.name) {
        normalize_path(job.name);
        backslashes_to_slashes(job.name);
        if (mode >= MODE_READ && mode <= MODE_UPDATE)
            job.data = layer != 0 ? file_table_open_fd(ctx.ws, ctx.es, job.name, mode)
                                  : file_table_open(ctx.ws, ctx.es, job.name, mode);
    }
    if (job.data >= 0) {
        if (const int32_t status = job.run(index_flag != 0, offset); status != 0)
            return status;
    }
    return push_handle(ctx, top, records, job.data);
}

// The row built-ins: readr reads the next block of rows into a matrix,
// writer writes a matrix's rows, seekr moves to a row. Every call makes one
// transfer at the slot's position (two for a complex matrix file, whose
// imaginary half lies after its real half) and keeps the position equal to
// the file's own pointer.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "kernel/datasets/datasets_internal.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

namespace {

bool is_target(const matdesc &e) { return (e.flags & MD_TARGET_REF) != 0; }
bool is_temporary(const matdesc &e) { return md_state(e.flags) == STATE_TEMP && e.data != nullptr; }

// The slot of a handle that passed the integer and range tests.
file_table_entry *slot_of(run_ctx &ctx, double handle) { return file_table_slot(ctx.ws, int32_t(handle)); }

// Puts the file pointer back where the slot says it is, after a transfer
// that failed or fell short.
void resync(run_ctx &ctx, int32_t handle, file_table_entry *slot) {
    const int64_t at = file_table_seek(ctx.ws, handle, slot->position, 0);
    if (at >= 0)
        slot->position = at;
}

// The count of rows readr is asked for: at least 0, a NaN none.
uint64_t row_count(double r) {
    if (!(r >= 1))
        return 0;
    return r >= 1.8e19 ? UINT64_MAX : uint64_t(r);
}

void make_result_matrix(matdesc &e, double *block, uint64_t words, int64_t rows, int64_t cols, bool complex) {
    release_temporary(&e);
    e = matdesc{};
    e.flags = TYPE_MATRIX | STATE_BITS_TEMP | (complex ? uint32_t{MD_COMPLEX} : 0);
    e.words = words;
    e.data = block;
    e.rows = rows;
    e.cols = cols;
}

// readr: 0 with the result in `out`, or an error number (the slot as it was,
// but for the position a short transfer has already moved).
struct read_result {
    double *block = nullptr;
    uint64_t words = 0;
    int64_t rows = 0;
    bool complex = false;
};

// Real rows, or a real matrix file: one read into the tail of the result,
// then widened into place.
int32_t read_real(run_ctx &ctx, int32_t handle, file_table_entry *slot, uint64_t count, read_result *out) {
    const uint64_t cols = uint64_t(slot->cols);
    const uint32_t size = slot->element_size;
    const uint64_t row = uint64_t(size) * cols;
    const uint64_t rows = std::min(count, uint64_t(slot->end - slot->position) / row);
    uint64_t words, bytes;
    if (rows == 0)
        return ERR_READ_PAST_END;
    if (__builtin_mul_overflow(rows, cols, &words) || words > SIZE_MAX / 8 || __builtin_mul_overflow(rows, row, &bytes))
        return ERR_NO_MEMORY;
    auto *block = static_cast<double *>(plat_malloc(size_t(words) * 8));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    uint8_t *tail = reinterpret_cast<uint8_t *>(block) + (words * 8 - bytes);
    const int64_t got = file_table_read(ctx.ws, handle, tail, int64_t(bytes));
    if (got <= 0) {
        plat_free(block);
        resync(ctx, handle, slot);
        return ERR_READ_PAST_END;
    }
    slot->position += got;
    const uint64_t whole = uint64_t(got) / row;
    if (whole == 0) {
        plat_free(block);
        return ERR_READ_PAST_END;
    }
    if (!slot->byte_swap) {
        convert_row_to_double(tail, block, whole * cols, size);
    } else {
        // Reversed and widened a stretch of rows at a time, while they are
        // in the cache; front to back, as one widening of the whole would go.
        const uint64_t stretch = std::max<uint64_t>(1, (uint64_t(1) << 15) / row);
        for (uint64_t r = 0; r < whole; r += stretch) {
            const uint64_t n = std::min(stretch, whole - r);
            swap_dataset_rows(tail + r * row, n, cols, size, slot->column_types);
            convert_row_to_double(tail + r * row, block + r * cols, n * cols, size);
        }
    }
    *out = read_result{block, whole * cols, int64_t(whole), false};
    return 0;
}

// Complex data set: pairs in the file, real parts then imaginary parts in
// the result. Narrow pairs are read into the result itself and spread from
// the last backwards; 8-byte pairs need a buffer of their own.
int32_t read_pairs(run_ctx &ctx, int32_t handle, file_table_entry *slot, uint64_t count, read_result *out) {
    const uint64_t cols = uint64_t(slot->cols);
    const uint32_t size = slot->element_size;
    const uint64_t row = 2 * uint64_t(size) * cols;
    const uint64_t rows = std::min(count, uint64_t(slot->end - slot->position) / row);
    uint64_t elements, bytes;
    if (rows == 0)
        return ERR_READ_PAST_END;
    if (__builtin_mul_overflow(rows, cols, &elements) || elements > SIZE_MAX / 16 ||
        __builtin_mul_overflow(rows, row, &bytes))
        return ERR_NO_MEMORY;
    auto *block = static_cast<double *>(plat_malloc(size_t(elements) * 16));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    uint8_t *pairs = reinterpret_cast<uint8_t *>(block);
    if (size == 8) {
        pairs = static_cast<uint8_t *>(plat_malloc(size_t(bytes)));
        if (pairs == nullptr) {
            plat_free(block);
            return ERR_NO_MEMORY;
        }
    }
    auto release = [&] {
        if (pairs != reinterpret_cast<uint8_t *>(block))
            plat_free(pairs);
    };
    const int64_t got = file_table_read(ctx.ws, handle, pairs, int64_t(bytes));
    if (got <= 0) {
        release();
        plat_free(block);
        resync(ctx, handle, slot);
        return ERR_READ_PAST_END;
    }
    slot->position += got;
    const uint64_t whole = uint64_t(got) / row;
    if (whole == 0) {
        release();
        plat_free(block);
        return ERR_READ_PAST_END;
    }
    if (slot->byte_swap && !swap_dataset_rows_interleaved(pairs, whole, cols, size, slot->column_types))
        report_run_error(ctx.ws, ctx.es, ERR_NO_TYPE_VECTOR, nullptr);
    const uint64_t n = whole * cols;
    for (uint64_t i = n; i-- > 0;) {
        double pair[2];
        convert_row_to_double(pairs + 2 * i * size, pair, 2, size);
        if (size == 8)
            std::memcpy(pair, pairs + 2 * i * size, 16);
        block[i] = pair[0];
        block[n + i] = pair[1];
    }
    release();
    *out = read_result{block, 2 * n, int64_t(whole), true};
    return 0;
}

// Complex matrix file: the real rows, then the same rows of the imaginary
// half, which starts halfway between the header and the end.
int32_t read_halves(run_ctx &ctx, int32_t handle, file_table_entry *slot, uint64_t count, read_result *out) {
    const uint64_t cols = uint64_t(slot->cols);
    const uint64_t row = 8 * cols;
    const int64_t half = (slot->end - int64_t(slot->header_size)) / 2;
    const int64_t real_end = int64_t(slot->header_size) + half;
    const uint64_t left = slot->position < real_end ? uint64_t(real_end - slot->position) / row : 0;
    const uint64_t rows = std::min(count, left);
    uint64_t n;
    if (rows == 0)
        return ERR_READ_PAST_END;
    if (__builtin_mul_overflow(rows, cols, &n) || n > SIZE_MAX / 16)
        return ERR_NO_MEMORY;
    auto *block = static_cast<double *>(plat_malloc(size_t(n) * 16));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    const int64_t start = slot->position;
    const int64_t real = file_table_seek(ctx.ws, handle, start, 0) == start
                             ? file_table_read(ctx.ws, handle, block, int64_t(n * 8))
                             : -1;
    const int64_t imaginary = real >= int64_t(row) && file_table_seek(ctx.ws, handle, start + half, 0) == start + half
                                  ? file_table_read(ctx.ws, handle, block + n, int64_t(n * 8))
                                  : -1;
    if (imaginary < int64_t(row)) {
        plat_free(block);
        resync(ctx, handle, slot);
        return ERR_READ_PAST_END;
    }
    const uint64_t whole = std::min(uint64_t(real), uint64_t(imaginary)) / row;
    if (whole < rows)
        copy_words(block + whole * cols, block + n, whole * cols);
    if (slot->byte_swap)
        swap_dataset_rows(block, 2 * whole, cols, 8, nullptr);
    slot->position = start + int64_t(whole * row);
    resync(ctx, handle, slot);
    *out = read_result{block, 2 * whole * cols, int64_t(whole), true};
    return 0;
}

// writer's output: the stored elements and whose block holds them.
struct write_block {
    uint8_t *bytes = nullptr;
    bool own = false;  // a block of its own, freed after the write
    uint64_t size = 0;
};

// Narrows x into the stored form of the slot (pairs for a complex data set)
// in x's own block when x is a temporary and the elements fit, else in a new
// block; then reverses the byte order when the file needs it. 0 or 30.
int32_t make_write_block(run_ctx &ctx, file_table_entry *slot, matdesc &x, write_block *out) {
    const uint64_t n = uint64_t(x.rows) * uint64_t(x.cols);
    const uint32_t size = slot->element_size;
    const bool pairs = (slot->access & FILE_ACCESS_COMPLEX) != 0;
    const bool temporary = is_temporary(x);
    out->size = n * size * (pairs ? 2 : 1);
    if (pairs) {
        if (temporary && size < 8) {
            out->bytes = reinterpret_cast<uint8_t *>(x.data);
        } else {
            out->bytes = static_cast<uint8_t *>(plat_malloc(size_t((out->size + 7) & ~uint64_t{7})));
            if (out->bytes == nullptr)
                return ERR_NO_MEMORY;
            out->own = true;
        }
        const bool complex = (x.flags & MD_COMPLEX) != 0;
        for (uint64_t i = 0; i < n; ++i) {
            const double pair[2] = {x.data[i], complex ? x.data[n + i] : 0.0};
            if (size == 8)
                std::memcpy(out->bytes + 16 * i, pair, 16);
            else
                convert_double_to_row(pair, out->bytes + 2 * i * size, 2, size);
        }
        if (slot->byte_swap &&
            !swap_dataset_rows_out_interleaved(out->bytes, uint64_t(x.rows), uint64_t(x.cols), size,
                                               slot->column_types))
            report_run_error(ctx.ws, ctx.es, ERR_NO_TYPE_VECTOR, nullptr);
        return 0;
    }
    if (temporary || (size == 8 && !slot->byte_swap)) {
        out->bytes = reinterpret_cast<uint8_t *>(x.data);
    } else {
        // The caller's value must not change.
        out->bytes = static_cast<uint8_t *>(plat_malloc(size_t((out->size + 7) & ~uint64_t{7})));
        if (out->bytes == nullptr)
            return ERR_NO_MEMORY;
        out->own = true;
        if (size == 8)
            std::memcpy(out->bytes, x.data, size_t(out->size));
    }
    convert_double_to_row(x.data, out->bytes, n, size);
    if (slot->byte_swap)
        swap_dataset_rows_out(out->bytes, uint64_t(x.rows), uint64_t(x.cols), size, slot->column_types);
    return 0;
}

// A write that fell short (a full disk): the whole rows it wrote count,
// the part of a row behind them is cut off, so that the file ends at the
// last row the header counts and the next row goes where it belongs.
void cut_short_write(run_ctx &ctx, int32_t handle, file_table_entry *slot, int64_t written) {
    const int64_t row = int64_t(slot_row_bytes(*slot));
    const int64_t header = int64_t(slot->header_size);
    const int64_t reached = std::max(slot->position + written, header);
    const int64_t whole_end = reached - (reached - header) % row;
    if (whole_end > slot->end) {
        slot->rows += (whole_end - slot->end) / row;
        slot->end = whole_end;
    }
    slot->position = std::min(whole_end, slot->end);
    // A cut the system refuses leaves bytes no reader goes to.
    file_table_truncate(ctx.ws, handle, slot->end);
    resync(ctx, handle, slot);
}

// Where a data set's header keeps its count of rows; -1 for the oldest
// form, whose count is its file's whole rows.
int64_t rows_offset(const file_table_entry &slot) {
    switch (slot.kind) {
    case FILE_KIND_DATASET_V96: return DATASET_ROWS_OFFSET_V96;
    case FILE_KIND_DATASET_V92: return DATASET_ROWS_OFFSET_V92;
    default: return -1;
    }
}

// The rows of a data set as its file holds them now, and where they end.
struct stored_rows {
    int64_t rows = 0;
    int64_t end = 0;
    int64_t file_size = 0;
};

// True when the header bytes describe rows as the slot does.
bool same_shape(const file_table_entry &slot, const uint8_t bytes[DATASET_HEADER_BYTES]) {
    dataset_header h{};
    if (slot.kind == FILE_KIND_DATASET_V96) {
        file_head_info head{};
        if (recognise_file_head(bytes, FILE_HEAD_SIZE, &head) != FILE_HEAD_FOUND || head.kind != DATASET_KIND_V96)
            return false;
        dataset_read_v96(bytes, head.byte_swap, &h);
    } else if (dataset_read_v92(bytes, DATASET_HEADER_BYTES, &h) != DATASET_HEADER_OK) {
        return false;
    }
    const bool complex = (slot.access & FILE_ACCESS_COMPLEX) != 0;
    return h.byte_swap == slot.byte_swap && h.element_size == slot.element_size && h.cols == slot.cols &&
           h.header_size == slot.header_size && (h.complex != 0) == complex;
}

// The header's count, never more than the whole rows the file holds (a
// header that counts more was not written by a writer of this system).
// Read under the writers' lock, so that no other writer is half way through
// and no create (which holds that lock until its header is whole) has the
// file half made. The data set may have been made again by another handle:
// its rows then start over; but a file that no longer holds a header of the
// handle's shape (a create that never finished, another data set) takes no
// rows. A file whose header cannot be read back (a descriptor that writes
// only) gets the rows this handle knows of, never more than the file holds.
// 0, or the error number.
int32_t read_stored_rows(run_ctx &ctx, int32_t handle, const file_table_entry &slot, stored_rows *out) {
    const int64_t size = file_table_seek(ctx.ws, handle, 0, 2);
    const int64_t header = int64_t(slot.header_size), row = int64_t(slot_row_bytes(slot));
    if (size < header)
        return ERR_CORRUPT;
    int64_t rows = (size - header) / row;
    if (const int64_t at = rows_offset(slot); at >= 0) {
        uint8_t bytes[DATASET_HEADER_BYTES];
        const int64_t got = file_table_seek(ctx.ws, handle, 0, 0) == 0
                                ? file_table_read(ctx.ws, handle, bytes, int64_t(sizeof bytes))
                                : -1;
        if (got == int64_t(sizeof bytes)) {
            if (!same_shape(slot, bytes))
                return ERR_CORRUPT;
            const uint32_t count = dataset_u32(bytes + at, slot.byte_swap != 0);
            // The v92 form counts in a signed word.
            const int64_t counted = slot.kind == FILE_KIND_DATASET_V92 ? std::max<int64_t>(int32_t(count), 0) : count;
            rows = std::min(rows, counted);
        } else {
            rows = std::min(rows, slot.rows);
        }
    }
    *out = stored_rows{rows, header + rows * row, size};
    return 0;
}

// Writes the count of rows into the header, in the file's byte order.
bool write_stored_rows(run_ctx &ctx, int32_t handle, const file_table_entry &slot) {
    const int64_t at = rows_offset(slot);
    if (at < 0)
        return true;
    uint32_t word = uint32_t(slot.rows);
    if (slot.byte_swap)
        word = __builtin_bswap32(word);
    return file_table_seek(ctx.ws, handle, at, 0) == at && file_table_write(ctx.ws, handle, &word, 4) == 4;
}

// Holds the writers' lock of a data set for one writer call: writers of
// other processes, and other handles of this one, take turns.
class writers_turn {
public:
    writers_turn(run_ctx &ctx, int32_t handle)
        : ctx_(ctx), handle_(handle), reason_(file_table_lock_writers(ctx.ws, handle, true)) {}
    ~writers_turn() {
        if (held())
            file_table_unlock_writers(ctx_.ws, handle_);
    }
    writers_turn(const writers_turn &) = delete;
    writers_turn &operator=(const writers_turn &) = delete;
    bool held() const { return reason_ == 0; }
    bool stopped() const { return reason_ == ECANCELED; }

private:
    run_ctx &ctx_;
    int32_t handle_;
    int reason_;  // 0 held, else why not
};

// The rows of a write block, put after the rows the header counts now (or
// at the slot's position, when the program moved it back into them), and
// counted in the header before the lock is let go: a process killed at any
// point leaves a header that counts only rows written whole, and loses at
// most this call's rows. 0, or the error number (the slot then tells what
// the file holds): 217 when the lock stayed held (about a second), or
// WRITE_STOPPED when a stop request ended that wait.
constexpr int32_t WRITE_STOPPED = -1;
int32_t write_rows(run_ctx &ctx, int32_t handle, file_table_entry *slot, const write_block &out) {
    writers_turn turn(ctx, handle);
    if (!turn.held())
        return turn.stopped() ? WRITE_STOPPED : ERR_DOS_LOCK_VIOLATION;
    stored_rows stored;
    if (const int32_t err = read_stored_rows(ctx, handle, *slot, &stored); err != 0) {
        resync(ctx, handle, slot);
        return err;
    }
    const int64_t row = int64_t(slot_row_bytes(*slot));
    const bool appending = slot->position >= slot->end;
    slot->rows = stored.rows;
    slot->end = stored.end;
    const int64_t start = appending ? stored.end : std::min(slot->position, stored.end);
    // The header counts rows in 32 bits: a data set does not grow past it.
    const int64_t reach = start + int64_t(out.size);
    if (rows_offset(*slot) >= 0 && reach > stored.end &&
        uint64_t(reach - int64_t(slot->header_size)) / uint64_t(row) > DATASET_ROWS_MAX) {
        resync(ctx, handle, slot);
        return ERR_FILE_TOO_LARGE;
    }
    // Bytes behind the counted rows are no one's: the last call of a
    // writer that was killed, or a row cut short.
    if (stored.file_size > stored.end)
        file_table_truncate(ctx.ws, handle, stored.end);
    slot->position = file_table_seek(ctx.ws, handle, start, 0);
    if (slot->position != start) {
        resync(ctx, handle, slot);
        return ERR_CORRUPT;
    }
    file_table_reserve(ctx.ws, handle, std::max(start, stored.end), reach);
    int64_t written = file_table_write(ctx.ws, handle, out.bytes, int64_t(out.size));
    if (written < 0)
        written = 0;
    int32_t err = 0;
    if (uint64_t(written) != out.size) {
        cut_short_write(ctx, handle, slot, written);
        err = ERR_WRITE_DISK_FULL;
    } else {
        slot->position += written;
        if (slot->position > slot->end) {
            slot->rows += (slot->position - slot->end) / row;
            slot->end = slot->position;
        }
    }
    if (slot->rows != stored.rows && !write_stored_rows(ctx, handle, *slot)) {
        // Rows the header does not count are not there.
        slot->rows = stored.rows;
        slot->end = stored.end;
        slot->position = std::min(slot->position, stored.end);
        file_table_truncate(ctx.ws, handle, stored.end);
        err = ERR_WRITE_DISK_FULL;
    }
    resync(ctx, handle, slot);
    return err;
}

}  // namespace

int32_t intr_readr(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2) || is_target(ctx.stack[top - 1]))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    double r, handle;
    if (!operand_number(ctx.stack[top], &r) || !operand_number(ctx.stack[top - 1], &handle))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    release_temporary(&ctx.stack[top]);
    ctx.stack[top] = matdesc{};
    int32_t err = 0;
    file_table_entry *slot = nullptr;
    if (!is_int32(handle))
        err = ERR_HANDLE_NOT_INTEGER;
    else if (handle < 1 || handle > FILE_TABLE_SLOTS)
        err = ERR_BAD_FILE_HANDLE;
    else if ((slot = slot_of(ctx, handle)) == nullptr || slot->kind == FILE_KIND_FREE)
        err = ERR_FILE_NOT_OPEN;
    else if (slot->kind == FILE_KIND_STREAM)
        err = ERR_INVALID_FILE_TYPE;
    else if ((slot->access & FILE_ACCESS_READ) == 0)
        err = ERR_NOT_OPEN_FOR_READ;
    else if (slot->position >= slot->end)
        err = ERR_READ_PAST_END;
    if (err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    const uint64_t count = row_count(r);
    read_result result;
    if ((slot->access & FILE_ACCESS_COMPLEX) == 0)
        err = read_real(ctx, int32_t(handle), slot, count, &result);
    else if (is_dataset_kind(slot->kind))
        err = read_pairs(ctx, int32_t(handle), slot, count, &result);
    else
        err = read_halves(ctx, int32_t(handle), slot, count, &result);
    if (err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    make_result_matrix(ctx.stack[top - 1], result.block, result.words, result.rows, slot->cols, result.complex);
    return top - 1;
}

int32_t intr_writer(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const matdesc &h = ctx.stack[top - 1];
    matdesc &x = ctx.stack[top];
    double handle;
    if (is_target(h) || is_target(x))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (md_type(h.flags) == TYPE_SCALAR)
        handle = h.scalar;
    else if (md_type(h.flags) != TYPE_MATRIX)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    else if (h.rows != 1 || h.cols != 1 || h.data == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_HANDLE_NOT_SCALAR);
    else
        handle = h.data[0];
    if (!is_int32(handle))
        return raise_runtime_error(ctx.stack, top, ERR_HANDLE_NOT_INTEGER);
    if (handle < 1 || handle > FILE_TABLE_SLOTS)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_FILE_HANDLE);
    if (md_type(x.flags) == TYPE_SCALAR && scalar_to_matrix(&x) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    if (md_type(x.flags) != TYPE_MATRIX)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    file_table_entry *slot = slot_of(ctx, handle);
    if (slot == nullptr || slot->kind == FILE_KIND_FREE || (slot->access & FILE_ACCESS_WRITE) == 0)
        return raise_runtime_error(ctx.stack, top, ERR_NOT_OPEN_FOR_WRITE);
    if (x.cols != slot->cols)
        return raise_runtime_error(ctx.stack, top, ERR_COLUMNS_MISMATCH);
    if ((x.flags & MD_COMPLEX) != 0 && (slot->access & FILE_ACCESS_COMPLEX) == 0)
        return raise_runtime_error(ctx.stack, top, ERR_COMPLEX_TO_REAL_DATASET);
    const uint64_t row = slot_row_bytes(*slot);
    const uint64_t n = x.rows > 0 && x.data != nullptr ? uint64_t(x.rows) * uint64_t(x.cols) : 0;
    const uint64_t bytes = n * row / uint64_t(slot->cols);
    // The header counts rows in 32 bits: a data set does not grow past it
    // (tested again with the count the file holds when the rows go out).
    const int64_t past = slot->position + int64_t(bytes) - slot->end;
    if (past > 0 && slot->kind != FILE_KIND_DATASET_OLD &&
        uint64_t(slot->rows) + uint64_t(past) / row > DATASET_ROWS_MAX)
        return raise_runtime_error(ctx.stack, top, ERR_FILE_TOO_LARGE);
    if (n > 0) {
        write_block out;
        if (const int32_t err = make_write_block(ctx, slot, x, &out); err != 0)
            return raise_runtime_error(ctx.stack, top, err);
        const int32_t err = write_rows(ctx, int32_t(handle), slot, out);
        if (out.own)
            plat_free(out.bytes);
        // A stop ends the run as the stop asks, with no error of its own.
        if (err != 0)
            return raise_runtime_error(ctx.stack, top, err == WRITE_STOPPED ? 0 : err);
    }
    release_temporary(&x);
    x = matdesc{};
    matdesc &result = ctx.stack[top - 1];
    release_temporary(&result);
    // A whole write: every row of x.
    make_stack_scalar(&result, double(bytes / row));
    return top - 1;
}

int32_t intr_seekr(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    double r, handle;
    if (!operand_number(ctx.stack[top], &r))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    const matdesc &h = ctx.stack[top - 1];
    if (is_target(h))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!operand_number(h, &handle))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    if (!is_int32(handle))
        return raise_runtime_error(ctx.stack, top, ERR_HANDLE_NOT_INTEGER);
    if (handle < 1 || handle > FILE_TABLE_SLOTS)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_FILE_HANDLE);
    file_table_entry *slot = slot_of(ctx, handle);
    const uint32_t kind = slot != nullptr ? slot->kind : FILE_KIND_FREE;
    if (kind == FILE_KIND_FREE || kind == FILE_KIND_STREAM)
        return raise_runtime_error(ctx.stack, top, ERR_SEEKR_FILE_TYPE);
    // A row that no 64-bit number holds counts as below -1, as a NaN does.
    const int64_t row = std::isfinite(r) && std::fabs(r) < 9.2e18 ? int64_t(std::trunc(r)) : INT64_MIN;
    if (row < -1)
        return raise_runtime_error(ctx.stack, top, ERR_SEEK_NEGATIVE_ROW);
    const int64_t row_bytes = int64_t(slot_row_bytes(*slot));
    int64_t at;
    if (row == 0) {
        // A data set's end is that of its counted rows: bytes behind them
        // (part of a row) would put the next row out of step.
        at = is_dataset_kind(kind) ? file_table_seek(ctx.ws, int32_t(handle), slot->end, 0)
                                   : file_table_seek(ctx.ws, int32_t(handle), 0, 2);
    } else if (row == -1) {
        at = file_table_seek(ctx.ws, int32_t(handle), 0, 1);
    } else {
        int64_t offset;
        if (__builtin_mul_overflow(row - 1, row_bytes, &offset) ||
            __builtin_add_overflow(offset, int64_t(slot->header_size), &offset))
            offset = INT64_MAX;
        at = file_table_seek(ctx.ws, int32_t(handle), offset, 0);
    }
    // A seek the system refuses leaves the file where it was.
    if (at >= 0)
        slot->position = at;
    else
        resync(ctx, int32_t(handle), slot);
    release_temporary(&ctx.stack[top]);
    ctx.stack[top] = matdesc{};
    matdesc &result = ctx.stack[top - 1];
    release_temporary(&result);
    make_stack_scalar(&result, double((slot->position - int64_t(slot->header_size)) / row_bytes + 1));
    return top - 1;
}

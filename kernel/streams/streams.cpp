// The stream built-ins, tempname and eof. Each takes its operands from the
// stack, tests them in a fixed order (the handle's form first, then the
// other operands, then the handle's slot) and leaves its result in place of
// its deepest operand; failures leave through raise_runtime_error.
#include "kernel/streams/streams.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/files/files.h"
#include "kernel/output/output.h"
#include "kernel/values/values.h"

namespace {

// The line readers' character pool grows by this much whenever less than
// this much of it is free; a line (with its newline) of up to one byte less
// therefore always fits.
constexpr uint64_t POOL_STEP = 16384;
// fgets reads its line into a buffer that grows by doubling from here, up
// to the length asked for.
constexpr uint64_t LINE_START = 256;

// Around a call into the stream layer: errno is cleared first; a failing
// call leaves its error number in the run's file_errno; otherwise the
// caller's errno is put back.
class stream_call {
public:
    explicit stream_call(run_place *run) : run_(run), saved_(errno) { errno = 0; }
    ~stream_call() {
        if (errno == 0)
            errno = saved_;
    }
    void failed() {
        if (errno != 0)
            run_->file_errno = errno;
    }

private:
    run_place *run_;
    int saved_;
};

bool is_target(const matdesc &e) { return (e.flags & MD_TARGET_REF) != 0; }
bool is_scalar(const matdesc &e) { return !is_target(e) && md_type(e.flags) == TYPE_SCALAR; }
bool is_matrix(const matdesc &e) { return !is_target(e) && md_type(e.flags) == TYPE_MATRIX; }
bool is_empty_matrix(const matdesc &e) {
    return (e.flags & MD_EMPTY) != 0 || e.data == nullptr || e.rows <= 0 || e.cols <= 0 || e.words == 0;
}

// The handle operand's form: its value, or an error number.
int32_t handle_operand(const matdesc &e, bool test_complex, double *handle) {
    if (is_scalar(e)) {
        *handle = e.scalar;
    } else {
        if (is_target(e))
            return ERR_BAD_EXPRESSION;
        if (md_type(e.flags) != TYPE_MATRIX)
            return ERR_TYPE_OR_MISSING_ARGS;
        if (is_empty_matrix(e))
            return ERR_EMPTY_MATRIX;
        if (test_complex && (e.flags & MD_COMPLEX) != 0)
            return ERR_MUST_BE_REAL;
        if (e.rows != 1 || e.cols != 1)
            return ERR_HANDLE_NOT_SCALAR;
        *handle = e.data[0];
    }
    return *handle == std::trunc(*handle) ? 0 : ERR_HANDLE_NOT_INTEGER;
}

// A number operand (length, count, offset, base): a scalar, or a matrix's
// first element; or an error number.
int32_t number_operand(const matdesc &e, bool test_complex, double *out) {
    if (is_scalar(e)) {
        *out = e.scalar;
        return 0;
    }
    if (is_target(e))
        return ERR_BAD_EXPRESSION;
    if (md_type(e.flags) != TYPE_MATRIX)
        return ERR_TYPE_OR_MISSING_ARGS;
    if (is_empty_matrix(e))
        return ERR_EMPTY_MATRIX;
    if (test_complex && (e.flags & MD_COMPLEX) != 0)
        return ERR_MUST_BE_REAL;
    *out = e.data[0];
    return 0;
}

// The stream of a tested handle: 0 with the stream, or 122, 123 or 85.
int32_t stream_of(run_ctx &ctx, double handle, plat_file **out) {
    if (!(handle >= 1 && handle <= FILE_TABLE_SLOTS))
        return ERR_BAD_FILE_HANDLE;
    const file_table_entry *slot = file_table_slot(ctx.ws, static_cast<int32_t>(handle));
    if (slot == nullptr || slot->kind == FILE_KIND_FREE)
        return ERR_FILE_NOT_OPEN;
    if (slot->kind != FILE_KIND_STREAM || slot->stream == nullptr)
        return ERR_INVALID_FILE_TYPE;
    *out = slot->stream;
    return 0;
}

// The characters of a string: up to its NUL, within its length and block.
size_t string_length(const matdesc &e) {
    if (e.data == nullptr || e.cols < 1)
        return 0;
    uint64_t limit = uint64_t(e.cols - 1);
    if (limit > e.words * 8)
        limit = e.words * 8;
    const char *text = reinterpret_cast<const char *>(e.data);
    const void *nul = std::memchr(text, 0, size_t(limit));
    return nul != nullptr ? size_t(static_cast<const char *>(nul) - text) : size_t(limit);
}

// Eight bytes taken as characters, up to the first NUL.
size_t element_text(const double *element, char *out) {
    std::memcpy(out, element, 8);
    out[8] = '\0';
    return std::strlen(out);
}

// A text operand of fopen: a string's text, or the 8 characters of a scalar
// or of a matrix's first element; 0, or an error number. A text that does
// not fit the buffer sets *too_long.
int32_t text_operand(const matdesc &e, char *out, size_t size, bool *too_long) {
    *too_long = false;
    out[0] = '\0';
    if (is_target(e))
        return ERR_BAD_EXPRESSION;
    char element[9];
    const char *text = element;
    size_t n;
    switch (md_type(e.flags)) {
    case TYPE_STRING:
        text = reinterpret_cast<const char *>(e.data);
        n = string_length(e);
        break;
    case TYPE_SCALAR: n = element_text(&e.scalar, element); break;
    case TYPE_MATRIX:
        if (is_empty_matrix(e))
            return ERR_EMPTY_MATRIX;
        n = element_text(e.data, element);
        break;
    default: return ERR_TYPE_OR_MISSING_ARGS;
    }
    if (n >= size) {
        *too_long = true;
        return 0;
    }
    if (n > 0)
        std::memcpy(out, text, n);
    out[n] = '\0';
    return 0;
}

// r, w or a, then at most one '+' and one 'b' in either order.
bool valid_mode(const char *mode) {
    if (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')
        return false;
    for (const char *rest : {"", "+", "b", "+b", "b+"})
        if (std::strcmp(mode + 1, rest) == 0)
            return true;
    return false;
}

// Consumes an operand: a temporary's data is freed and the entry cleared.
void consume(matdesc &e) {
    release_temporary(&e);
    e = matdesc{};
}

void set_scalar(matdesc &e, double value) {
    release_temporary(&e);
    make_stack_scalar(&e, value);
}

// A new string value; false when memory runs out (e unchanged).
bool make_string(matdesc &e, const char *text, size_t n) {
    const uint64_t words = (uint64_t(n) + 8) / 8;
    auto *block = static_cast<char *>(plat_calloc(size_t(words), 8));
    if (block == nullptr)
        return false;
    if (n > 0)
        std::memcpy(block, text, n);
    release_temporary(&e);
    e = matdesc{};
    e.flags = TYPE_STRING | STATE_BITS_TEMP;
    e.words = words;
    e.data = reinterpret_cast<double *>(block);
    e.rows = 1;
    e.cols = int64_t(n) + 1;
    return true;
}

// Tests the handle and one number operand as the line readers do; 0 with
// the stream and the number truncated, or an error number.
int32_t reader_operands(run_ctx &ctx, int32_t top, plat_file **stream, uint64_t *number) {
    double handle, value;
    int32_t err = handle_operand(ctx.stack[top - 1], false, &handle);
    if (err == 0)
        err = number_operand(ctx.stack[top], false, &value);
    if (err == 0 && !(value >= 1))
        err = ERR_ARG_NOT_POSITIVE;
    if (err == 0)
        err = stream_of(ctx, handle, stream);
    if (err == 0)
        *number = value >= 9.2e18 ? uint64_t(INT64_MAX) : uint64_t(value);
    return err;
}

// Looks at the next character without taking it: 0, 125 at the end, 82 when
// the read failed.
int32_t peek(run_ctx &ctx, plat_file *stream) {
    stream_call call(ctx.es);
    const int c = plat_file_getc(stream);
    if (c >= 0) {
        plat_file_ungetc(stream, c);
        return 0;
    }
    if (!plat_file_error(stream))
        return ERR_READ_PAST_END;
    call.failed();
    return ERR_READ_FILE;
}

bool at_end(plat_file *stream) {
    const int c = plat_file_getc(stream);
    if (c < 0)
        return true;
    plat_file_ungetc(stream, c);
    return false;
}

// fgets, fgetst: one line of at most length - 1 characters.
int32_t read_stream_line(run_ctx &ctx, int32_t top, bool strip) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    plat_file *stream = nullptr;
    uint64_t length = 0;
    if (const int32_t err = reader_operands(ctx, top, &stream, &length); err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    const uint64_t room = length - 1;  // characters the line may have
    char *line = nullptr;
    uint64_t n = 0;
    if (room > 0) {
        if (const int32_t err = peek(ctx, stream); err != 0)
            return raise_runtime_error(ctx.stack, top, err);
        // The buffer grows with the line rather than to the length asked.
        uint64_t size = 0;
        for (;;) {
            const uint64_t want = size == 0 ? LINE_START : size * 2;
            const uint64_t bigger = want < room + 1 ? want : room + 1;
            auto *grown = static_cast<char *>(plat_malloc(size_t(bigger)));
            if (grown == nullptr) {
                plat_free(line);
                return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
            }
            if (n > 0)
                std::memcpy(grown, line, size_t(n));
            plat_free(line);
            line = grown;
            size = bigger;
            stream_call call(ctx.es);
            const long got = plat_file_gets(stream, line + n, size_t(size - n));
            if (got < 0 || (got == 0 && n == 0)) {
                call.failed();
                plat_free(line);
                return raise_runtime_error(ctx.stack, top, ERR_READ_FILE);
            }
            n += uint64_t(got);
            // Done at the newline, at the length asked, or where the stream
            // ended before the buffer was full.
            if (got == 0 || line[n - 1] == '\n' || n == room || n < size - 1)
                break;
        }
        line[n] = '\0';
        n = std::strlen(line);
        if (strip && n > 0 && line[n - 1] == '\n')
            line[--n] = '\0';
    }
    const bool made = make_string(ctx.stack[top - 1], line != nullptr ? line : "", size_t(n));
    plat_free(line);
    if (!made)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    consume(ctx.stack[top]);
    return top - 1;
}

// The lines as a string (one line) or a string array of lines x 1; false
// when memory runs out.
bool lines_value(matdesc &e, const stream_lines &lines) {
    if (lines.count == 1)
        return make_string(e, lines.pool, size_t(lines.entries[0].length - 1));
    const uint64_t entry_words = 2 * uint64_t(lines.count);
    const uint64_t words = entry_words + (lines.pool_used + 7) / 8;
    auto *block = static_cast<double *>(plat_calloc(size_t(words), 8));
    if (block == nullptr)
        return false;
    std::memcpy(block, lines.entries, size_t(lines.count) * sizeof(sa_entry));
    std::memcpy(block + entry_words, lines.pool, size_t(lines.pool_used));
    release_temporary(&e);
    e = matdesc{};
    e.flags = TYPE_STRING_ARRAY | STATE_BITS_TEMP;
    e.words = words;
    e.data = block;
    e.rows = lines.count;
    e.cols = 1;
    return true;
}

// fgetsa, fgetsat: up to a count of lines.
int32_t read_stream_lines(run_ctx &ctx, int32_t top, bool strip) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    plat_file *stream = nullptr;
    uint64_t count = 0;
    if (const int32_t err = reader_operands(ctx, top, &stream, &count); err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    if (const int32_t err = peek(ctx, stream); err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    stream_lines lines;
    int32_t status;
    {
        stream_call call(ctx.es);
        status = stream_read_lines(stream, int64_t(count), strip, &lines);
        if (status == STREAM_LINES_FAILED)
            call.failed();
    }
    switch (status) {
    case STREAM_LINES_READ: break;
    case STREAM_LINES_AT_END: return raise_runtime_error(ctx.stack, top, ERR_READ_PAST_END);
    case STREAM_LINES_FAILED: return raise_runtime_error(ctx.stack, top, ERR_READ_FILE);
    default: return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    const bool made = lines_value(ctx.stack[top - 1], lines);
    stream_lines_free(&lines);
    if (!made)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    consume(ctx.stack[top]);
    return top - 1;
}

// Writes one text, and a newline after it with the flag: true when all of
// it was written.
bool write_text(plat_file *stream, const char *text, size_t n, bool newline) {
    if (n > 0 && plat_file_write(stream, text, n) != n)
        return false;
    return !newline || plat_file_write(stream, "\n", 1) == 1;
}

// fputs, fputst: the number of strings written.
int32_t write_stream_strings(run_ctx &ctx, int32_t top, bool newline) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    double handle;
    int32_t err = handle_operand(ctx.stack[top - 1], true, &handle);
    const matdesc &text = ctx.stack[top];
    if (err == 0 && is_target(text))
        err = ERR_BAD_EXPRESSION;
    if (err == 0 && md_type(text.flags) != TYPE_STRING && md_type(text.flags) != TYPE_STRING_ARRAY)
        err = ERR_TYPE_OR_MISSING_ARGS;
    plat_file *stream = nullptr;
    if (err == 0)
        err = stream_of(ctx, handle, &stream);
    if (err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    double written = 0;
    stream_call call(ctx.es);
    if (md_type(text.flags) == TYPE_STRING) {
        written = write_text(stream, reinterpret_cast<const char *>(text.data), string_length(text), newline) ? 1 : 0;
    } else if (text.data != nullptr && text.rows > 0 && text.cols > 0) {
        // Every entry is checked against the block before its text is used.
        const uint64_t n = uint64_t(text.rows) * uint64_t(text.cols);
        const uint64_t pool = n <= text.words / 2 ? (text.words - 2 * n) * 8 : 0;
        const auto *entries = reinterpret_cast<const sa_entry *>(text.data);
        const char *chars = reinterpret_cast<const char *>(text.data + 2 * n);
        for (uint64_t i = 0; i < n && pool > 0; ++i) {
            const sa_entry &entry = entries[i];
            if (entry.offset >= pool)
                break;
            const uint64_t limit = pool - entry.offset < entry.length ? pool - entry.offset : entry.length;
            const void *nul = std::memchr(chars + entry.offset, 0, size_t(limit));
            const size_t length = nul != nullptr ? size_t(static_cast<const char *>(nul) - (chars + entry.offset))
                                                 : size_t(limit);
            if (!write_text(stream, chars + entry.offset, length, newline))
                break;
            ++written;
        }
    }
    if (plat_file_error(stream))
        call.failed();
    consume(ctx.stack[top]);
    set_scalar(ctx.stack[top - 1], written);
    return top - 1;
}

// The handle of a one-operand built-in: 0 with the stream, or an error.
int32_t single_handle(run_ctx &ctx, int32_t top, plat_file **stream) {
    if (!have_operands(ctx, top, 1))
        return ERR_BAD_EXPRESSION;
    double handle;
    if (const int32_t err = handle_operand(ctx.stack[top], true, &handle); err != 0)
        return err;
    return stream_of(ctx, handle, stream);
}

// The error number of a failed call, or 0.
int32_t test_error(run_ctx &ctx, int32_t top, bool clear) {
    plat_file *stream = nullptr;
    if (const int32_t err = single_handle(ctx, top, &stream); err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    const bool set = plat_file_error(stream);
    if (clear)
        plat_file_clear_error(stream);
    set_scalar(ctx.stack[top], set ? 1 : 0);
    return top;
}

// A text operand of tempname: a string's text, or "" for the number 0; 0,
// 117 for another number, 165 for another type.
int32_t name_part(const matdesc &e, char *out, size_t size, bool *too_long) {
    *too_long = false;
    out[0] = '\0';
    if (!is_target(e) && md_type(e.flags) == TYPE_STRING) {
        const size_t n = string_length(e);
        if (n >= size) {
            *too_long = true;
            return 0;
        }
        if (n > 0)
            std::memcpy(out, e.data, n);
        out[n] = '\0';
        return 0;
    }
    double value;
    if (is_scalar(e))
        value = e.scalar;
    else if (is_matrix(e) && !is_empty_matrix(e))
        value = e.data[0];
    else if (is_matrix(e))
        return ERR_INVALID_ARGUMENT;
    else
        return ERR_TYPE_OR_MISSING_ARGS;
    return value == 0 ? 0 : ERR_INVALID_ARGUMENT;
}

}  // namespace

int32_t stream_read_lines(plat_file *stream, int64_t wanted, bool strip, stream_lines *out) {
    *out = stream_lines{};
    stream_lines lines{};
    uint64_t pool_size = 0;
    int64_t entry_room = 0;
    auto fail = [&](int32_t status) {
        stream_lines_free(&lines);
        return status;
    };
    while (lines.count < wanted) {
        if (pool_size - lines.pool_used < POOL_STEP) {
            auto *grown = static_cast<char *>(plat_malloc(size_t(pool_size + POOL_STEP)));
            if (grown == nullptr)
                return fail(STREAM_LINES_NO_MEMORY);
            if (lines.pool_used > 0)
                std::memcpy(grown, lines.pool, size_t(lines.pool_used));
            plat_free(lines.pool);
            lines.pool = grown;
            pool_size += POOL_STEP;
        }
        if (lines.count == entry_room) {
            const int64_t more = entry_room == 0 ? 16 : entry_room;
            auto *grown = static_cast<sa_entry *>(plat_malloc(size_t(entry_room + more) * sizeof(sa_entry)));
            if (grown == nullptr)
                return fail(STREAM_LINES_NO_MEMORY);
            if (lines.count > 0)
                std::memcpy(grown, lines.entries, size_t(lines.count) * sizeof(sa_entry));
            plat_free(lines.entries);
            lines.entries = grown;
            entry_room += more;
        }
        const int64_t start = plat_file_tell(stream);
        char *line = lines.pool + lines.pool_used;
        const long got = plat_file_gets(stream, line, size_t(pool_size - lines.pool_used));
        if (got < 0)
            return fail(STREAM_LINES_FAILED);
        if (got == 0)
            break;
        if (line[got - 1] != '\n' && !at_end(stream)) {
            // The line did not fit: the next read starts it again.
            if (start >= 0)
                plat_file_seek(stream, start, PLAT_SEEK_SET);
            return fail(STREAM_LINES_TOO_LONG);
        }
        uint64_t n = std::strlen(line);
        if (strip && n > 0 && line[n - 1] == '\n')
            line[--n] = '\0';
        lines.entries[lines.count++] = sa_entry{lines.pool_used, n + 1};
        lines.pool_used += n + 1;
    }
    if (lines.count == 0)
        return fail(STREAM_LINES_AT_END);
    *out = lines;
    return STREAM_LINES_READ;
}

void stream_lines_free(stream_lines *lines) {
    plat_free(lines->entries);
    plat_free(lines->pool);
    *lines = stream_lines{};
}

int32_t intr_fopen(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    char name[FILE_PATH_MAX];
    char mode[8];
    bool name_too_long = false, mode_too_long = false;
    int32_t err = text_operand(ctx.stack[top - 1], name, sizeof name, &name_too_long);
    if (err == 0)
        err = text_operand(ctx.stack[top], mode, sizeof mode, &mode_too_long);
    if (err == 0 && name[0] == '\0' && !name_too_long)
        err = ERR_INVALID_FILENAME;
    if (err == 0 && (mode_too_long || !valid_mode(mode)))
        err = ERR_INVALID_MODE;
    if (err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    int32_t handle = 0;
    if (name_too_long) {
        ctx.es->file_errno = ENAMETOOLONG;
    } else {
        backslashes_to_slashes(name);
        handle = file_table_fopen(ctx.ws, ctx.es, name, mode);
        if (handle < 0) {
            report_run_error(ctx.ws, ctx.es, ERR_TOO_MANY_FILES, name);
            return raise_runtime_error(ctx.stack, top, 0);
        }
    }
    consume(ctx.stack[top]);
    set_scalar(ctx.stack[top - 1], handle);
    return top - 1;
}

int32_t intr_fgets(run_ctx &ctx, int32_t top) { return read_stream_line(ctx, top, false); }
int32_t intr_fgetst(run_ctx &ctx, int32_t top) { return read_stream_line(ctx, top, true); }
int32_t intr_fgetsa(run_ctx &ctx, int32_t top) { return read_stream_lines(ctx, top, false); }
int32_t intr_fgetsat(run_ctx &ctx, int32_t top) { return read_stream_lines(ctx, top, true); }
int32_t intr_fputs(run_ctx &ctx, int32_t top) { return write_stream_strings(ctx, top, false); }
int32_t intr_fputst(run_ctx &ctx, int32_t top) { return write_stream_strings(ctx, top, true); }

int32_t intr_fseek(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 3))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    double handle, offset, base;
    int32_t err = handle_operand(ctx.stack[top - 2], true, &handle);
    if (err == 0)
        err = number_operand(ctx.stack[top - 1], true, &offset);
    if (err == 0)
        err = number_operand(ctx.stack[top], true, &base);
    if (err == 0 && base != std::trunc(base))
        err = ERR_ARG_NOT_INTEGER;
    if (err == 0 && base != 0 && base != 1 && base != 2)
        err = ERR_ARG_OUT_OF_RANGE;
    plat_file *stream = nullptr;
    if (err == 0)
        err = stream_of(ctx, handle, &stream);
    if (err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    // Offsets are 64-bit, truncated toward zero; one that no file offset
    // can be is a seek that fails.
    bool moved = false;
    if (std::isfinite(offset) && std::fabs(offset) < 9.2e18) {
        const int origin = base == 0 ? PLAT_SEEK_SET : base == 1 ? PLAT_SEEK_CUR : PLAT_SEEK_END;
        stream_call call(ctx.es);
        moved = plat_file_seek(stream, int64_t(std::trunc(offset)), origin);
        if (!moved)
            call.failed();
    }
    consume(ctx.stack[top]);
    consume(ctx.stack[top - 1]);
    set_scalar(ctx.stack[top - 2], moved ? 0 : 1);
    return top - 2;
}

int32_t intr_ftell(run_ctx &ctx, int32_t top) {
    plat_file *stream = nullptr;
    if (const int32_t err = single_handle(ctx, top, &stream); err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    stream_call call(ctx.es);
    const int64_t at = plat_file_tell(stream);
    if (at < 0)
        call.failed();
    set_scalar(ctx.stack[top], at < 0 ? -1.0 : double(at));
    return top;
}

int32_t intr_fflush(run_ctx &ctx, int32_t top) {
    plat_file *stream = nullptr;
    if (const int32_t err = single_handle(ctx, top, &stream); err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    stream_call call(ctx.es);
    const bool flushed = plat_file_flush(stream);
    if (!flushed)
        call.failed();
    set_scalar(ctx.stack[top], flushed ? 0 : -1);
    return top;
}

int32_t intr_fcheckerr(run_ctx &ctx, int32_t top) { return test_error(ctx, top, false); }
int32_t intr_fclearerr(run_ctx &ctx, int32_t top) { return test_error(ctx, top, true); }

int32_t intr_fstrerror(run_ctx &ctx, int32_t top) {
    if (top + 1 >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_EXEC_STACK_DEEP);
    char text[256] = "";
    if (ctx.es->file_errno != 0) {
        plat_error_text(ctx.es->file_errno, text, sizeof text);
        ctx.es->file_errno = 0;
    }
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n')
        text[--n] = '\0';
    ctx.stack[top + 1] = matdesc{};
    if (!make_string(ctx.stack[top + 1], text, n))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    return top + 1;
}

int32_t intr_tempname(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 3))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    char directory[FILE_PATH_MAX + 1], prefix[FILE_PATH_MAX], suffix[FILE_PATH_MAX];
    bool long_directory = false, long_prefix = false, long_suffix = false;
    int32_t err = name_part(ctx.stack[top - 2], directory, FILE_PATH_MAX, &long_directory);
    if (err == 0)
        err = name_part(ctx.stack[top - 1], prefix, sizeof prefix, &long_prefix);
    if (err == 0)
        err = name_part(ctx.stack[top], suffix, sizeof suffix, &long_suffix);
    if (err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    // No directory is the temporary directory; a directory gets its
    // separator in the name being built.
    if (directory[0] == '\0' && !long_directory)
        std::snprintf(directory, sizeof directory, "%s", plat_temp_dir());
    const size_t n = std::strlen(directory);
    if (n > 0 && directory[n - 1] != '/' && directory[n - 1] != '\\')
        std::memcpy(directory + n, "/", 2);
    char name[FILE_PATH_MAX];
    const int code = long_directory || long_prefix || long_suffix
                         ? ENAMETOOLONG
                         : make_temp_name(name, directory, prefix, suffix);
    if (code != 0) {
        char text[256];
        plat_error_text(code, text, sizeof text);
        report_run_error(ctx.ws, ctx.es, ERR_TEMP_NAME, text);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    if (!make_string(ctx.stack[top - 2], name, std::strlen(name)))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    consume(ctx.stack[top]);
    consume(ctx.stack[top - 1]);
    return top - 2;
}

int32_t intr_eof(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const matdesc &e = ctx.stack[top];
    double handle;
    if (is_scalar(e))
        handle = e.scalar;
    else if (is_matrix(e) && !is_empty_matrix(e) && e.rows == 1 && e.cols == 1)
        handle = e.data[0];
    else
        return raise_runtime_error(ctx.stack, top, ERR_HANDLE_NOT_SCALAR);
    if (handle != std::trunc(handle))
        return raise_runtime_error(ctx.stack, top, ERR_HANDLE_NOT_INTEGER);
    const file_table_entry *slot =
        handle >= 1 && handle <= FILE_TABLE_SLOTS ? file_table_slot(ctx.ws, int32_t(handle)) : nullptr;
    if (slot == nullptr || slot->kind == FILE_KIND_FREE)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_FILE_HANDLE);
    double result;
    if (slot->kind == FILE_KIND_STREAM) {
        stream_call call(ctx.es);
        const int c = plat_file_getc(slot->stream);
        if (c < 0 && plat_file_error(slot->stream)) {
            call.failed();
            return raise_runtime_error(ctx.stack, top, ERR_READ_FILE);
        }
        if (c >= 0)
            plat_file_ungetc(slot->stream, c);
        result = c < 0 ? 1 : 0;
    } else {
        result = slot->position >= slot->end ? 1 : 0;
    }
    set_scalar(ctx.stack[top], result);
    return top;
}

// The create statement: a new data set for writing, its column names and
// types taken from a names value or from a command file (NUMVAR, OUTVAR and
// OUTTYP lines), in the v96 form or, when asked, the v92 form. The header
// goes in last, once the columns are known; close writes the row count.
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

enum : int32_t { FORM_COMMAND_FILE = 1, FORM_NAMES_VALUE = 2, FORM_COMPLEX = 4 };
constexpr size_t COMMAND_LINE_MAX = 512;
constexpr size_t SHORT_NAME = 8;  // command-file names and character elements

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Numeric unless a lower-case letter comes before any upper-case one in the
// first 8 characters.
uint8_t is_upper_name(const char *name) {
    for (size_t i = 0; i < SHORT_NAME && name[i] != '\0'; ++i) {
        if (name[i] >= 'a' && name[i] <= 'z')
            return DATASET_CHARACTER;
        if (name[i] >= 'A' && name[i] <= 'Z')
            return DATASET_NUMERIC;
    }
    return DATASET_NUMERIC;
}

// The type a '#' (numeric) or '$' (character) gives, else the name's own.
uint8_t mark_type(char mark, const char *name) {
    if (mark == '#')
        return DATASET_NUMERIC;
    if (mark == '$')
        return DATASET_CHARACTER;
    return is_upper_name(name);
}

int digits_of(uint64_t n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// A type byte from a number of vtyp: its integer part, 1 for a number that
// has none.
uint8_t type_byte(double v) {
    return is_int32(std::trunc(v)) ? uint8_t(int32_t(std::trunc(v))) : uint8_t{DATASET_NUMERIC};
}

// The names value: a string array's strings, or a matrix's elements of 8
// characters. Every entry is checked against the block before it is read.
struct names_value {
    const matdesc *value;
    uint64_t count() const {
        if (value->data == nullptr || value->rows < 1 || value->cols < 1)
            return 0;
        return uint64_t(value->rows) * uint64_t(value->cols);
    }
    // The i-th name, up to its NUL, cut to width characters.
    void name(uint64_t i, char *out, size_t width) const {
        std::memset(out, 0, width + 1);
        const uint64_t n = count();
        const char *text = nullptr;
        uint64_t length = 0;
        if (md_type(value->flags) == TYPE_STRING_ARRAY) {
            if (n > value->words / 2)
                return;
            const uint64_t pool = (value->words - 2 * n) * 8;
            const sa_entry &entry = reinterpret_cast<const sa_entry *>(value->data)[i];
            if (entry.offset >= pool)
                return;
            text = reinterpret_cast<const char *>(value->data + 2 * n) + entry.offset;
            length = std::min(entry.length, pool - entry.offset);
        } else {
            if (i >= value->words)
                return;
            text = reinterpret_cast<const char *>(value->data + i);
            length = SHORT_NAME;
        }
        for (size_t k = 0; k < width && k < length && text[k] != '\0'; ++k)
            out[k] = text[k];
    }
};

// One create statement from the new data file to its slot. Every failure
// closes what it opened (the type file goes with its close), reports and
// ends the run; the data file stays on disk as far as it was written.
class create_job {
public:
    create_job(run_ctx &ctx, int32_t top, int32_t form) : ctx_(ctx), top_(top), form_(form) {
        width_ = dataset_name_width(form);
    }
    ~create_job() {
        plat_free(types_);
        close_type_file();
        if (command_ != nullptr)
            plat_file_close(command_);
        if (data >= 0)
            file_table_close(ctx_.ws, ctx_.es, data);
    }

    char data_name[FILE_PATH_MAX] = "";
    char command_name[FILE_PATH_MAX] = "";
    int32_t data = -1;

    int32_t fail(int32_t number, const char *text) {
        if (number != 0)
            report_run_error(ctx_.ws, ctx_.es, number, text);
        return raise_runtime_error(ctx_.stack, top_, 0);
    }

    // Names, types and element size; 0, or the raised status.
    int32_t columns_from_command_file(int64_t *cols, uint32_t *element_size) {
        if (int32_t status = begin(); status != 0)
            return status;
        command_ = file_open_text(command_name);
        if (command_ == nullptr)
            return fail(ERR_FILE_NOT_FOUND, command_name);
        if (!write_placeholder())
            return fail(ERR_WRITE_DISK_FULL, data_name);
        return read_command_file(cols, element_size) ? 0 : fail(0, nullptr);
    }

    int32_t columns_from_value(const names_value &names, int64_t cols, const matdesc *vtyp) {
        if (int32_t status = begin(); status != 0)
            return status;
        if (!write_placeholder())
            return fail(ERR_WRITE_DISK_FULL, data_name);
        const int32_t err = write_numbered_names(names, cols, vtyp);
        return err == 0 ? 0 : fail(err, nullptr);
    }

    // The header, the types and the slot; 0, or the raised status.
    int32_t finish(int64_t cols, uint32_t element_size, bool complex) {
        if (cols == 0)
            return fail(ERR_NO_OUTPUT_VARIABLES, nullptr);
        if (element_size == 0)
            element_size = 4;
        if (element_size != 2 && element_size != 4 && element_size != 8)
            return fail(ERR_INVALID_FILE_TYPE, nullptr);
        read_types_back(cols);
        dataset_header h{};
        h.form = form_;
        h.element_size = element_size;
        h.complex = complex ? 1 : 0;
        h.header_size = dataset_header_size(form_, cols);
        h.cols = cols;
        uint8_t bytes[DATASET_HEADER_BYTES];
        dataset_build_header(bytes, h);
        if (file_table_seek(ctx_.ws, data, 0, 0) != 0 ||
            file_table_write(ctx_.ws, data, bytes, sizeof bytes) != int64_t(sizeof bytes))
            return fail(ERR_WRITE_DISK_FULL, data_name);
        const int64_t position = file_table_seek(ctx_.ws, data, h.header_size, 0);
        file_table_entry *slot = file_table_slot(ctx_.ws, data);
        if (slot == nullptr || position != int64_t(h.header_size))
            return fail(ERR_WRITE_DISK_FULL, data_name);
        slot->kind = form_ == DATASET_V92 ? FILE_KIND_DATASET_V92 : FILE_KIND_DATASET_V96;
        slot->rows = 0;
        slot->cols = cols;
        slot->element_size = element_size;
        slot->header_size = h.header_size;
        slot->byte_swap = 0;
        slot->end = h.header_size;
        slot->position = position;
        slot->access = FILE_ACCESS_WRITE | (complex ? uint32_t{FILE_ACCESS_COMPLEX} : 0);
        slot->column_types = types_;
        types_ = nullptr;
        // The data set is whole: writers and opens of other handles, which
        // waited since it was emptied, may go on.
        file_table_unlock_writers(ctx_.ws, data);
        return 0;
    }

    // The handle now belongs to the slot's variable.
    int32_t release_handle() {
        const int32_t handle = data;
        data = -1;
        return handle;
    }

private:
    // The type file takes the type bytes while the names are written: an
    // anonymous file in the user's own folder of the temporary directory,
    // so that a create killed at any point leaves nothing there, and no
    // other user can put anything in its way.
    int32_t begin() {
        types_file_ = plat_private_temp_file(ctx_.ws->tmp_path, "vt_");
        if (types_file_ == nullptr)
            return fail(ERR_TEMP_CREATE, data_name);
        return 0;
    }

    void close_type_file() {
        if (types_file_ != nullptr) {
            plat_file_close(types_file_);
            types_file_ = nullptr;
        }
    }

    bool write_placeholder() {
        const uint8_t zeros[DATASET_HEADER_BYTES] = {};
        return file_table_write(ctx_.ws, data, zeros, sizeof zeros) == int64_t(sizeof zeros);
    }

    void read_types_back(int64_t cols) {
        if (types_file_ != nullptr && plat_file_flush(types_file_) && plat_file_seek(types_file_, 0, PLAT_SEEK_SET)) {
            types_ = static_cast<uint8_t *>(plat_malloc(size_t(cols)));
            if (types_ != nullptr && plat_file_read(types_file_, types_, size_t(cols)) != size_t(cols)) {
                plat_free(types_);
                types_ = nullptr;
            }
        }
        close_type_file();
    }

    // Writes the columns' name fields, their type bytes and the padding to a
    // multiple of 8 to the data file, and the type bytes to the type file;
    // 0, or 132.
    template <class Name, class Type>
    int32_t write_columns(int64_t cols, Name name, Type type) {
        uint8_t piece[8192];
        size_t used = 0;
        bool ok = true;
        auto put = [&](const void *bytes, size_t n) {
            if (used + n > sizeof piece) {
                ok = ok && file_table_write(ctx_.ws, data, piece, int64_t(used)) == int64_t(used);
                used = 0;
            }
            std::memcpy(piece + used, bytes, n);
            used += n;
        };
        char field[33];
        for (int64_t c = 0; c < cols && ok; ++c) {
            name(c, field);
            put(field, width_);
        }
        for (int64_t c = 0; c < cols && ok; ++c) {
            const uint8_t t = type(c);
            put(&t, 1);
            ok = ok && plat_file_write(types_file_, &t, 1) == 1;
        }
        const uint8_t zeros[8] = {};
        put(zeros, size_t((8 - cols % 8) % 8));
        ok = ok && file_table_write(ctx_.ws, data, piece, int64_t(used)) == int64_t(used);
        return ok ? 0 : ERR_WRITE_DISK_FULL;
    }

    int32_t write_numbered_names(const names_value &names, int64_t cols, const matdesc *vtyp) {
        const uint64_t n = names.count();
        const uint64_t types = vtyp != nullptr && vtyp->data != nullptr && vtyp->rows > 0 && vtyp->cols > 0
                                   ? std::min<uint64_t>(uint64_t(vtyp->rows) * uint64_t(vtyp->cols), vtyp->words)
                                   : 0;
        // Fewer names than columns: the last name is the prefix of the
        // columns left, numbered from 1 with as many digits as the last has.
        const bool numbered = cols > 1 && n < uint64_t(cols);
        const uint64_t k = numbered ? uint64_t(cols) - n + 1 : 0;
        const int e = numbered ? digits_of(k) : 0;
        char prefix[33];
        if (numbered)
            names.name(n - 1, prefix, size_t(std::max<int>(int(width_) - e, 0)));
        auto name = [&](int64_t c, char *field) {
            if (numbered && uint64_t(c) >= n - 1) {
                std::memset(field, 0, width_ + 1);
                char text[64];
                std::snprintf(text, sizeof text, "%s%0*u", prefix, e, unsigned(uint64_t(c) - (n - 1) + 1));
                std::memcpy(field, text, std::min<size_t>(std::strlen(text), width_));
            } else {
                names.name(cols == 1 ? 0 : uint64_t(c), field, width_);
            }
        };
        auto type = [&](int64_t c) -> uint8_t {
            if (types > 0)
                return type_byte(vtyp->data[types >= uint64_t(cols) ? c : 0]);
            if (numbered && uint64_t(c) >= n - 1)
                return is_upper_name(prefix);
            char field[33];
            name(c, field);
            return is_upper_name(field);
        };
        return write_columns(cols, name, type);
    }

    // The command file: one line at a time, comments between '@' signs
    // dropped, tabs as blanks, upper case, at most 512 characters kept; 1
    // when the line ended in a newline, 0 at the end of the file.
    int read_command_line(char line[COMMAND_LINE_MAX + 1]) {
        size_t n = 0;
        line[0] = '\0';
        for (;;) {
            int c = plat_file_getc(command_);
            if (c == '\r') {
                // Lines may end in CR LF.
                const int next = plat_file_getc(command_);
                if (next == '\n')
                    c = next;
                else if (next >= 0)
                    plat_file_ungetc(command_, next);
            }
            if (c < 0)
                return 0;
            if (c == '\n') {
                ++line_count_;
                return 1;
            }
            if (c == '@') {
                while ((c = plat_file_getc(command_)) != '@') {
                    if (c < 0)
                        return 0;
                    if (c == '\n')
                        ++line_count_;
                }
                continue;
            }
            if (c == '\t')
                c = ' ';
            if (c >= 'a' && c <= 'z')
                c = c - 'a' + 'A';
            if (n < COMMAND_LINE_MAX) {
                line[n++] = char(c);
                line[n] = '\0';
            }
        }
    }

    void syntax_error(int32_t number, const char *text, int32_t line) {
        report_runtime_error(ctx_.es, command_name, number, text, 0, line, nullptr, 0, &ctx_.es->error_count);
    }

    // True when every statement of the file went through.
    bool read_command_file(int64_t *cols, uint32_t *element_size) {
        char line[COMMAND_LINE_MAX + 1];
        bool failed = false, columns_seen = false;
        *cols = 0;
        *element_size = 0;
        for (;;) {
            const int32_t number = line_count_ + 1;
            int more = read_command_line(line);
            if (!more && line[0] == '\0')
                break;
            if (!columns_seen && std::strncmp(line, "NUMVAR ", 7) == 0) {
                columns_seen = true;
                const int64_t n = numvar(line, number);
                failed = failed || n < 0;
                *cols = std::max<int64_t>(n, 0);
            } else if (!columns_seen && std::strncmp(line, "OUTVAR ", 7) == 0) {
                columns_seen = true;
                const int64_t n = outvar(line, &more);
                failed = failed || n < 0;
                *cols = std::max<int64_t>(n, 0);
            } else if (std::strncmp(line, "OUTTYP ", 7) == 0) {
                const int32_t size = output_type(line, number);
                failed = failed || size < 0;
                if (size > 0)
                    *element_size = uint32_t(size);
            } else if (line[0] != '\0') {
                syntax_error(ERR_SYNTAX, line, number);
                return false;
            }
            if (!more)
                break;
        }
        return !failed;
    }

    int32_t output_type(const char *line, int32_t number) {
        const char *p = line + 7;
        while (*p == ' ')
            ++p;
        // The element size by its digit or its letter (integer, float,
        // double).
        static constexpr struct {
            char digit, letter;
            int32_t size;
        } sizes[] = {{'2', 'I', 2}, {'4', 'F', 4}, {'8', 'D', 8}};
        for (const auto &s : sizes)
            if (*p == s.digit || *p == s.letter)
                return s.size;
        char text[FILE_PATH_MAX + 80];
        std::snprintf(text, sizeof text, "Illegal output type: %c file: %s  line: %d\n", *p != '\0' ? *p : ' ',
                      command_name, number);
        output_error_text(text);
        return -1;
    }

    // NUMVAR n [#|$] prefix: n columns named prefix01 ... with as many
    // digits as n has. The count, or -1 after a report.
    int64_t numvar(const char *line, int32_t number) {
        const char *p = line + 7;
        while (*p == ' ')
            ++p;
        const char *count_text = p;
        uint64_t n = 0;
        for (; is_digit(*p); ++p)
            n = std::min<uint64_t>(n * 10 + uint64_t(*p - '0'), uint64_t{1} << 40);
        if (n < 1) {
            syntax_error(ERR_SYNTAX, count_text, number);
            return -1;
        }
        if (int64_t(n) > dataset_max_columns(form_)) {
            syntax_error(ERR_FILE_TOO_LARGE, count_text, number);
            return -1;
        }
        const int d = digits_of(n);
        auto skip = [&] {
            while (*p == ' ' || *p == ',')
                ++p;
        };
        skip();
        char mark = 0;
        if (*p == '#' || *p == '$')
            mark = *p++;
        skip();
        char prefix[SHORT_NAME + 1] = {};
        for (size_t i = 0; int(i) < int(SHORT_NAME) - d && (is_letter(*p) || *p == '_'); ++i)
            prefix[i] = *p++;
        if (prefix[0] == '\0')
            std::strcpy(prefix, "X");
        const uint8_t t = mark_type(mark, prefix);
        const int32_t err = write_columns(
            int64_t(n),
            [&](int64_t c, char *field) {
                std::memset(field, 0, width_ + 1);
                char text[64];
                std::snprintf(text, sizeof text, "%s%0*lu", prefix, d, static_cast<unsigned long>(c + 1));
                std::memcpy(field, text, std::min<size_t>(std::strlen(text), width_));
            },
            [&](int64_t) { return t; });
        if (err != 0) {
            report_run_error(ctx_.ws, ctx_.es, err, nullptr);
            return -1;
        }
        return int64_t(n);
    }

    // OUTVAR [#|$]name ...: a list over one or more lines, ended by ';', by
    // a character that starts no name, or by an empty line. The count, or
    // -1 after a report.
    int64_t outvar(char *line, int *more) {
        char *p = line + 7;
        char *names = nullptr;  // 8 characters a name
        uint8_t *types = nullptr;
        int64_t count = 0, room = 0;
        auto release = [&] {
            plat_free(names);
            plat_free(types);
        };
        for (;;) {
            while (*p == ' ' || *p == ',')
                ++p;
            if (*p == '\0') {
                if (!*more)
                    break;
                *more = read_command_line(line);
                if (line[0] == '\0' || !*more)
                    break;
                p = line;
                continue;
            }
            char mark = 0;
            if (*p == '#' || *p == '$')
                mark = *p++;
            if (!is_letter(*p) && *p != '_')
                break;
            if (count == room) {
                const int64_t bigger = room == 0 ? 64 : room * 2;
                auto *more_names = static_cast<char *>(plat_malloc(size_t(bigger) * SHORT_NAME));
                auto *more_types = static_cast<uint8_t *>(plat_malloc(size_t(bigger)));
                if (more_names == nullptr || more_types == nullptr) {
                    plat_free(more_names);
                    plat_free(more_types);
                    release();
                    report_run_error(ctx_.ws, ctx_.es, ERR_NO_MEMORY, nullptr);
                    return -1;
                }
                if (count > 0) {
                    std::memcpy(more_names, names, size_t(count) * SHORT_NAME);
                    std::memcpy(more_types, types, size_t(count));
                }
                release();
                names = more_names;
                types = more_types;
                room = bigger;
            }
            char *name = names + count * int64_t(SHORT_NAME);
            std::memset(name, 0, SHORT_NAME);
            for (size_t i = 0; is_letter(*p) || is_digit(*p) || *p == '_'; ++p, ++i)
                if (i < SHORT_NAME)
                    name[i] = *p;
            char text[SHORT_NAME + 1] = {};
            std::memcpy(text, name, SHORT_NAME);
            types[count] = mark_type(mark, text);
            if (++count > dataset_max_columns(form_)) {
                release();
                report_run_error(ctx_.ws, ctx_.es, ERR_FILE_TOO_LARGE, nullptr);
                return -1;
            }
        }
        const int32_t err = write_columns(
            count,
            [&](int64_t c, char *field) {
                std::memset(field, 0, width_ + 1);
                std::memcpy(field, names + c * int64_t(SHORT_NAME), SHORT_NAME);
            },
            [&](int64_t c) { return types[c]; });
        release();
        if (err != 0) {
            report_run_error(ctx_.ws, ctx_.es, err, nullptr);
            return -1;
        }
        return count;
    }

    run_ctx &ctx_;
    int32_t top_;
    int32_t form_;
    uint32_t width_;
    plat_file *types_file_ = nullptr;
    plat_file *command_ = nullptr;
    uint8_t *types_ = nullptr;
    int32_t line_count_ = 0;
};

// A file name operand completed with an extension when it holds no point
// at all; false when it does not fit.
bool completed_name(const matdesc &e, const char *extension, char out[FILE_PATH_MAX]) {
    char given[FILE_PATH_MAX];
    copy_name_arg(given, &e);
    const int n = std::snprintf(out, FILE_PATH_MAX, std::strchr(given, '.') != nullptr ? "%s" : "%s%s", given,
                                extension);
    return n > 0 && size_t(n) < FILE_PATH_MAX;
}

}  // namespace

int32_t stmt_create(run_ctx &ctx, int32_t top) {
    int32_t flags, version, layer;
    handle_records records;
    if (!code_read_i32(ctx, &flags) || !code_read_i32(ctx, &version) || !code_read_i32(ctx, &layer) ||
        !read_handle_records(ctx, &records) || (flags & (FORM_COMMAND_FILE | FORM_NAMES_VALUE)) == 0)
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    const bool command_file = (flags & FORM_COMMAND_FILE) != 0;
    const int32_t form = version == 92 ? DATASET_V92 : DATASET_V96;
    const int32_t operands = top - ctx.es->current_frame->stack_bottom;
    if (operands < 2 || (!command_file && operands != 4 && operands != 5))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);

    // The operands of the names-value form, from the bottom: col, dtyp,
    // vtyp when given, the data file's name and the names value on top.
    matdesc &top_operand = ctx.stack[top];
    const matdesc *vtyp = nullptr;
    double col = 0, dtyp = 0;
    if (!command_file) {
        const int32_t base = top - operands + 1;
        if (!operand_number(ctx.stack[base], &col) || !operand_number(ctx.stack[base + 1], &dtyp))
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
        if (operands == 5) {
            matdesc &v = ctx.stack[base + 2];
            if (md_type(v.flags) == TYPE_SCALAR && (v.flags & MD_TARGET_REF) == 0 && scalar_to_matrix(&v) != 0)
                return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
            if (md_type(v.flags) != TYPE_MATRIX || (v.flags & MD_TARGET_REF) != 0)
                return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
            vtyp = &v;
        }
        const uint32_t type = md_type(top_operand.flags);
        int err = 0;
        if ((top_operand.flags & MD_TARGET_REF) != 0)
            err = ERR_BAD_EXPRESSION;
        else if (type == TYPE_SCALAR)
            err = scalar_to_matrix(&top_operand);
        else if (type == TYPE_STRING)
            err = short_string_to_matrix(&top_operand);
        else if (type != TYPE_MATRIX && type != TYPE_STRING_ARRAY)
            err = ERR_TYPE_OR_MISSING_ARGS;
        if (err != 0)
            return raise_runtime_error(ctx.stack, top, err);
    }
    const names_value names{&top_operand};
    // The column count: col, or the count of names when col is 0. A count
    // below 1, or one whose header size would not fit its field, is refused
    // before anything is written.
    int64_t cols = 0;
    if (!command_file) {
        const double wanted = std::trunc(col) == 0 ? double(names.count()) : std::trunc(col);
        if (!(wanted >= 1) || names.count() == 0) {
            report_run_error(ctx.ws, ctx.es, ERR_NO_OUTPUT_VARIABLES, nullptr);
            return raise_runtime_error(ctx.stack, top, 0);
        }
        if (wanted > double(dataset_max_columns(form))) {
            report_run_error(ctx.ws, ctx.es, ERR_FILE_TOO_LARGE, nullptr);
            return raise_runtime_error(ctx.stack, top, 0);
        }
        cols = int64_t(wanted);
    }

    matdesc *variable = handle_variable(ctx, records, ctx.es->current_frame->stack_bottom);
    if (variable == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if (file_handle_open(ctx.ws, variable))
        return raise_runtime_error(ctx.stack, top, ERR_ALREADY_OPEN);
    if (!handle_push_fits(ctx, ctx.es->current_frame->stack_bottom))
        return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);

    // The data file's name lies just below the top in both forms.
    const int32_t data_operand = top - 1;
    create_job job(ctx, top, form);
    if (command_file && !completed_name(top_operand, ".mxf", job.command_name))
        job.command_name[0] = '\0';
    if (completed_name(ctx.stack[data_operand], ".dat", job.data_name)) {
        normalize_path(job.data_name);
        backslashes_to_slashes(job.data_name);
        backslashes_to_slashes(job.command_name);
        job.data = layer != 0 ? file_table_create_fd(ctx.ws, ctx.es, job.data_name)
                              : file_table_create(ctx.ws, ctx.es, job.data_name);
        // A file that stays busy gives the handle -1, as one that cannot be
        // created; a stop request that ended the wait ends the run.
        if (job.data < 0 && plat_last_error() == ECANCELED)
            return raise_runtime_error(ctx.stack, top, 0);
    }
    int32_t handle = -1;
    if (job.data >= 0) {
        uint32_t element_size = 0;
        int32_t status;
        if (command_file) {
            status = job.columns_from_command_file(&cols, &element_size);
        } else {
            status = job.columns_from_value(names, cols, vtyp);
            // Any size but 0, 2, 4 and 8 is refused by finish.
            const double size = std::trunc(dtyp);
            element_size = size >= 0 && size <= 8 ? uint32_t(size) : 1;
        }
        if (status == 0)
            status = job.finish(cols, element_size, (flags & FORM_COMPLEX) != 0);
        if (status != 0)
            return status;
        handle = job.release_handle();
    }
    top = stmt_call(ctx, top);
    return push_handle(ctx, top, records, handle);
}

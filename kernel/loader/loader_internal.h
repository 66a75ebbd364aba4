// Shared between the loader's readers: bounded byte sources and the checks
// that every value read from a file or image passes before it is used.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/include/matdesc.h"
#include "kernel/loader/directives.def"
#include "kernel/loader/loader.h"

// The words of the directives that the front end takes before its table.
#define MOXEL_DIRECTIVE_WORD(constant, word) constexpr char constant[] = word;
MOXEL_SOURCE_DIRECTIVES(MOXEL_DIRECTIVE_WORD)
#undef MOXEL_DIRECTIVE_WORD

// A file or a memory image of known size; reads outside it fail.
struct load_source {
    plat_file *file = nullptr;
    const uint8_t *image = nullptr;
    uint64_t size = 0;

    bool read(uint64_t offset, void *dst, uint64_t length) const;
    bool contains(uint64_t offset, uint64_t length) const {
        return offset <= size && length <= size - offset;
    }
};

// Opens a load_source over an open file; false when its size is unknown or
// beyond the 2 GB that 32-bit offsets reach.
bool load_source_from_file(load_source *src, plat_file *file);

// Result of reading one stored value.
// LOAD_IO: a read from a file failed or would end past its end.
// LOAD_BAD: the stored data is inconsistent, or lies outside an image.
enum load_status { LOAD_OK = 0, LOAD_IO = 1, LOAD_BAD = 2, LOAD_NOMEM = 3 };

struct value_reader {
    const load_source *src;
    const workspace_state *ws;  // definitions to check against, or null
    bool wide_offsets;          // image: all 64 bits of an offset field
    uint64_t budget;            // payload bytes left to allocate for this load
};

// Offset that a stored data field holds.
uint64_t stored_offset(const value_reader &r, const void *data_field);

// Checks a value record read from a file against its type: words consistent
// with the shape, no reference bits, known type. has_payload says whether its
// data field names stored data.
bool value_record_ok(const matdesc &v, bool has_payload);
// Checks the payload of a value once it is read.
bool value_payload_ok(const matdesc &v, const uint8_t *data);
// Reads one payload of words x 8 bytes at offset into a new block.
load_status load_payload(value_reader &r, uint64_t offset, uint64_t words, double **out);

// Reads the structure tree whose member array is at the record's stored
// offset; on any failure every block read for it is freed again.
load_status load_struct_value(value_reader &r, matdesc *value, int depth);
// The same for a record whose data field was already taken out.
load_status load_struct_value_at(value_reader &r, matdesc *value, uint64_t offset, int depth);

// The loader's compile-time error report (normal form); callers keep the
// report limits.
void loader_report_compile(cpd *program, int32_t number, const char *text, int32_t file,
                           int32_t line);

// A source file read whole into memory; get() gives -1 at the end.
struct source_stream {
    const char *data = nullptr;
    size_t size = 0;
    size_t pos = 0;

    int get() { return pos < size ? static_cast<unsigned char>(data[pos++]) : -1; }
    int peek() const { return pos < size ? static_cast<unsigned char>(data[pos]) : -1; }
    void unget() {
        if (pos > 0)
            --pos;
    }
};

// Longest statement of a source file, and the limit substitution keeps.
constexpr size_t STATEMENT_LIMIT = 81870;
constexpr size_t SUBSTITUTED_LIMIT = 81886;
constexpr size_t DIRECTIVE_LIMIT = 8191;

// Source statement readers. read_directive_line gives the item's length (0
// for nothing) or a negative code; at the end of the file *at_end is set.
int read_directive_line(std::string &item, source_stream &in, int32_t *start_line, int32_t *line,
                        int *at_end);
int skip_blanks_and_comments(source_stream &in, int32_t *start_line, int32_t *line);
// The next statement of a source text into `statement`, and the rest of the
// text; null when the text holds no further statement or after a reported
// error. The logging form also appends the statement to the session and
// command logs.
const char *split_text_statement(cpd *program, std::string &statement, const char *text);
const char *next_text_statement(cpd *program, std::string &statement, const char *text);

// Preprocessor directives.
int32_t compile_srcfile_directive(cpd *program, const char *text);
int32_t eval_if_directive(cpd *program, const char *text);
void apply_defines(cpd *program, std::string &statement);
int kernel_version_test(const char *text);

// Undefined-symbol table entries.
void undeftab_add_ref(cpd *program, const char *name, int32_t file, int32_t line);
void undeftab_add_star(cpd *program, const char *symbol, const char *reference);
void undeftab_add_at(cpd *program, const char *file_name);
// Next source to compile into name (LOADER_PATH_MAX bytes); 1, or 0 when
// nothing is left (after listing what stays undefined).
int report_undefined_symbols(cpd *program, char *name, int32_t file, int32_t line);

// Used-library file of the workspace.
void read_used_libraries(cpd *program);
void write_used_libraries(workspace_state *ws, cpd *program);

// The compile-time report of the front end, at the record's counters.
void compile_report(cpd *program, int32_t number, const char *text, int32_t file, int32_t line);
bool stop_for_this_thread();

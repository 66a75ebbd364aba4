// What the parts of ascor share: the run's settings and tables, the files
// it holds open, and the helpers for messages and the fatal exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/datasets/datasets.h"
#include "kernel/platform/platform.h"

// The input buffer and the output block are build-time constants, so that a
// test build with tiny ones runs every refill and block path.
#ifndef ASCOR_INPUT_BUFFER
#define ASCOR_INPUT_BUFFER 131072
#endif
#ifndef ASCOR_OUTPUT_BLOCK
#define ASCOR_OUTPUT_BLOCK 131072
#endif

namespace ascor {

constexpr size_t INPUT_BUFFER = ASCOR_INPUT_BUFFER;
constexpr size_t OUTPUT_BLOCK = ASCOR_OUTPUT_BLOCK;
constexpr size_t STATEMENT_LIMIT = 131072;
constexpr uint64_t RECORD_LIMIT = 131072;
constexpr size_t FILE_NAME_LIMIT = 1020;
constexpr size_t NAME_BYTES = 32;  // a v96 column name
// More variables than this never fit one row of a 131072-byte block.
constexpr size_t VARIABLE_LIMIT = 65536;
// Packed numeric fields: the text with its inserted '.' fits 80 bytes.
constexpr uint64_t NUMERIC_FIELD_LIMIT = 78;

enum : uint8_t { TYPE_CHARACTER = DATASET_CHARACTER, TYPE_NUMERIC = DATASET_NUMERIC };

struct variable {
    char name[NAME_BYTES];  // NUL-padded; a full name has no NUL
    uint8_t type;
};

struct packed_field {
    uint8_t type;
    uint8_t decimals;  // implied decimal places
    uint32_t start;    // from 0
    uint32_t width;
};

struct output_variable {
    size_t input;  // index into the input variables
    variable var;
};

enum class delimiter_rule { soft, hard, line, record };

// Thrown by fatal() once the message is out; ascor_main returns -1.
struct fatal_exit {};

struct state {
    FILE *out = nullptr;
    FILE *err = nullptr;
    bool banner = true;  // off with "-noc"

    // Settings of pass 1.
    std::string command_name;
    std::string input_name;  // empty: not named
    std::string output_name;
    uint32_t element_size = 8;
    bool outtyp_given = false;
    bool complex = false;
    char missing_symbol = '.';
    bool append = false;
    bool check = true;
    bool no_data = false;
    bool vpad = true;
    bool preserve_case = false;
    int errors = 0;
    bool missing_symbol_found = true;

    // Files. The working file is the output itself when appending.
    plat_file *command = nullptr;
    plat_file *input = nullptr;
    plat_file *output = nullptr;
    std::string working_name;
    bool created_working = false;  // a new file of this run
    bool keep_working = false;     // its data could not be moved into place
    // Appending to a data set that was there: its shape, to compare.
    bool appending_existing = false;
    dataset_header existing{};
    // Length of the working file before the first row of this run; a
    // fatal exit in append mode cuts the file back to it.
    int64_t length_before_rows = -1;
    uint64_t rows = 0;  // rows of the data set so far

    // The statement being read.
    std::string statement;

    // Variables (pass 2 and 3).
    std::vector<variable> inputs;
    std::vector<packed_field> fields;
    std::vector<output_variable> outputs;  // empty: all inputs
    delimiter_rule rule = delimiter_rule::soft;
    char delimiter = ',';
    bool n_option = false;
    bool delimiter_valid = true;
    bool packed = false;
    uint32_t record_length = 0;
    bool truncated_fields = false;
    bool undefined_names = false;
    bool character_output = false;  // a character variable among the outputs

    // Per input variable: 1 after character data, 255 after more than 8 characters.
    std::vector<uint8_t> character_flags;

    state() = default;
    state(const state &) = delete;
    state &operator=(const state &) = delete;
    ~state();
};

// Messages; the format is always the program's own.
void say(state &st, const char *format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void fatal(state &st, const char *format, ...) __attribute__((format(printf, 2, 3)));

inline bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_name_char(int c) { return is_letter(c) || is_digit(c) || c == '_'; }
inline char to_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
inline char to_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Values into elements of the run's size, as every writer of data sets
// stores them (2 bytes rounded, missing and what does not fit as -32768).
inline void encode_elements(const double *values, uint8_t *out, size_t count, uint32_t element_size) {
    if (element_size == 8)
        std::memcpy(out, values, count * sizeof(double));
    else
        convert_double_to_row(values, out, count, element_size);
}

// The output variables in column order: the selection, or every input.
size_t output_count(const state &st);
const variable &output_at(const state &st, size_t i);

// Output data set (output.cpp).
void prepare_working_file(state &st);
void settle_element_size(state &st);
// Writes the names and types block: `selection` picks the OUTVAR wording of
// the messages.
void write_variable_block(state &st, bool selection);
void open_working_for_rows(state &st);
void close_working_after_rows(state &st);
void complete_output(state &st);
// Cuts an appended file back to its length before this run's rows.
void cut_back_appended_rows(state &st);

// Variable lists (varlist.cpp).
void parse_invar(state &st, const char *text, const char *end);
void parse_outvar(state &st, const char *text, const char *end);

// Conversion (delimited.cpp, packed.cpp). Results: 0 converted, 1 no
// buffers, 2 a block write failed, 3 stopped at a data error.
enum { CONVERTED = 0, NO_BUFFERS = 1, WRITE_FAILED = 2, DATA_ERROR = 3 };
int convert_delimited(state &st);
int convert_packed(state &st);
void report_conversion(state &st, int result);

// The output block both converters fill and write.
class block_writer {
public:
    block_writer(state &st, uint64_t row_bytes) : st_(st), row_bytes_(row_bytes), first_row_(st.rows) {}
    ~block_writer();
    block_writer(const block_writer &) = delete;
    block_writer &operator=(const block_writer &) = delete;
    // False when not one row fits the block or no memory can be had;
    // `shrink` tries fewer rows until one is left.
    bool allocate(bool shrink);
    uint8_t *slot() { return block_ + rows_ * row_bytes_; }
    // Counts the row in `slot()`; a full block is written.
    void row_done() {
        if (++rows_ == rows_per_block_) write();
    }
    // Writes the rows in the block; throws write_failed.
    void write();
    void release();

private:
    state &st_;
    uint64_t row_bytes_;
    uint64_t first_row_;  // the data set's rows before this run
    uint64_t rows_per_block_ = 0;
    uint64_t rows_ = 0;
    uint8_t *block_ = nullptr;
};
struct write_failed {};

// Numbers in text: the length of the longest prefix of p[0..n) that is a
// number (sign, digits with a decimal point, exponent), and its value.
size_t number_prefix(const char *p, size_t n);
double number_value(const char *p, size_t n);

// The dump of a data-error report: up to 16 bytes in hexadecimal, then as
// text between double quotes.
void print_dump(state &st, const uint8_t *bytes, size_t count);

}  // namespace ascor

// Data sets as they lie on disk: the headers of the v96, v92 and oldest
// forms, their column names and types, and the row elements in their three
// widths and two byte orders. Plain functions over bytes that keep no state
// of the engine, so that every writer of data sets can share them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The three forms. The v96 form starts with the common file head (kind
// 0xABCDEF02) and its header, the v92 form with a header of its own whose
// second word is a mark, and the oldest form keeps its header in a ".dht"
// file beside the rows.
enum : int32_t { DATASET_OLD = 0, DATASET_V92 = 92, DATASET_V96 = 96 };

constexpr size_t DATASET_HEADER_BYTES = 128;  // head and header; names follow
constexpr uint32_t DATASET_KIND_V96 = 0xABCDEF02;
constexpr int32_t DATASET_VERSION_V96 = 1;
constexpr uint32_t DATASET_MARK_V92 = 0xEECACACA;        // the word at 4
constexpr uint32_t DATASET_MARK_V92_OTHER = 0xCACACAEE;  // the same mark of the other byte order
constexpr uint16_t DHT_MARK_16 = 0xDADA;                 // ".dht" layout with 16-bit fields
constexpr uint16_t DHT_MARK_32 = 0xEEDA;                 // ".dht" layout with 32-bit fields
// Where the count of rows lies, brought up to date by every writer call.
constexpr int64_t DATASET_ROWS_OFFSET_V96 = 80;
constexpr int64_t DATASET_ROWS_OFFSET_V92 = 20;
// The header keeps the count of rows in 32 bits.
constexpr uint64_t DATASET_ROWS_MAX = 0xFFFFFFFF;

// Column types, one byte a column.
enum : uint8_t { DATASET_CHARACTER = 0, DATASET_NUMERIC = 1 };

// The engine's missing value, and missing as every writer of data sets
// tests it: the upper 16 bits, sign cleared, above 0x7FF0 (the missing
// value and every NaN).
constexpr uint64_t DATASET_MISSING_BITS = 0x7FFFFFFF00000000ull;
inline double dataset_missing_value() { return std::bit_cast<double>(DATASET_MISSING_BITS); }
inline bool dataset_is_missing(double x) { return ((std::bit_cast<uint64_t>(x) >> 48) & 0x7FFF) > 0x7FF0; }

// A missing element as the narrow widths store it.
constexpr uint32_t DATASET_MISSING_FLOAT_BITS = 0x7FFFFFF8;
constexpr int16_t DATASET_MISSING_SHORT = -32768;

// What a header says, in this system's byte order.
struct dataset_header {
    int32_t form;           // DATASET_V96, DATASET_V92 or DATASET_OLD
    int32_t byte_swap;      // 1: the file's values are in the other byte order
    uint32_t element_size;  // 2, 4 or 8
    int32_t complex;        // 1: every element a pair, real part first
    uint32_t header_size;   // byte offset of the first row; 0 in the oldest form
    int64_t rows;           // as the header counts them (the oldest form counts none)
    int64_t cols;
};

// A header field from a file's bytes, reversed when the file is of the
// other byte order (the oldest form has this system's order only).
inline uint32_t dataset_u32(const uint8_t *at, bool swap) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return swap ? __builtin_bswap32(v) : v;
}
inline uint16_t dataset_u16(const uint8_t *at) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

// Bytes of one column name: 32 in the v96 form, 8 in the others.
uint32_t dataset_name_width(int32_t form);
// The header size of a new data set: 128, a name and a type byte a column,
// rounded up to a multiple of 8. 0 for fewer than one column or for more
// than dataset_max_columns.
uint32_t dataset_header_size(int32_t form, int64_t cols);
// The most columns whose header size fits its 32-bit field.
int64_t dataset_max_columns(int32_t form);
// Bytes of one row: the element size a column, twice that when complex.
uint64_t dataset_row_bytes(const dataset_header &h);

// The 128 bytes that start a new v96 or v92 data set of this system's byte
// order, with the header's rows, columns, element size, complex flag and
// header size (the v96 form with the common file head).
void dataset_build_header(uint8_t out[DATASET_HEADER_BYTES], const dataset_header &h);

enum dataset_header_result {
    DATASET_HEADER_OK,
    DATASET_HEADER_OTHER,    // not this form's header
    DATASET_HEADER_CORRUPT,  // this form's header, with a field that fails its check
};
// The v96 header in the 128 bytes after a file head of kind 0xABCDEF02
// (byte_swap from the head).
dataset_header_result dataset_read_v96(const uint8_t bytes[DATASET_HEADER_BYTES], int32_t byte_swap,
                                       dataset_header *out);
// The v92 header from a file's first 40 bytes: OTHER when the word at 4 is
// no v92 mark of either byte order.
dataset_header_result dataset_read_v92(const uint8_t *bytes, size_t size, dataset_header *out);
// A ".dht" header (either layout) from its file's first bytes, which must
// reach its flags: OTHER for a file without a ".dht" mark, CORRUPT for one
// cut short or with a field that fails its check.
dataset_header_result dataset_read_dht(const uint8_t *bytes, size_t size, dataset_header *out);
// A header's fields against the file that holds its names: element size 2,
// 4 or 8, at least one column and no negative count; in the v96 and v92
// forms a header size of at least 128 past the names and types and inside
// the file; in the oldest form names that lie inside the ".dht" file.
bool dataset_header_fits(const dataset_header &h, int64_t names_file_size);

// A column of the oldest form holds characters when its name, before its
// first NUL, has a byte of 0x61 to 0x7F (a lower-case letter among them).
bool dataset_old_name_is_character(const uint8_t *name, size_t width);

// Row elements. Both conversions go from the first element to the last, so
// that narrow elements in the tail of a buffer of doubles widen into the
// same buffer, and doubles narrow into their own buffer.
//
// Stored to double: 2 bytes the signed integer (-32768 stays a number); 4
// bytes the float, every NaN the missing value; 8 bytes nothing to do.
void convert_row_to_double(const void *source, double *destination, uint64_t count, uint32_t element_size);
// Double to stored: 2 bytes floor(x + 0.5), and -32768 for a missing value,
// a NaN, an infinity and any value that does not round into -32767..32767;
// 4 bytes the nearest float, 0x7FFFFFF8 for a missing value or a NaN; 8
// bytes nothing to do.
void convert_double_to_row(const double *source, void *destination, uint64_t count, uint32_t element_size);

// Byte order. Elements of numeric columns are reversed; elements of
// character columns are bytes and stay, except missing values. Without
// column types every element is reversed. Complex blocks of data sets hold
// pairs; the interleaved forms need the column types and reverse nothing
// without them (false).
//
// After reading: a 2-byte character element is never touched; a 4- or
// 8-byte one is reversed when it holds a missing value of the other order.
void swap_dataset_rows(void *block, uint64_t rows, uint64_t cols, uint32_t element_size,
                       const uint8_t *column_types);
bool swap_dataset_rows_interleaved(void *block, uint64_t rows, uint64_t cols, uint32_t element_size,
                                   const uint8_t *column_types);
// Before writing: a character element is reversed when it holds a missing
// value as this system stores it (-32768 in 2 bytes).
void swap_dataset_rows_out(void *block, uint64_t rows, uint64_t cols, uint32_t element_size,
                           const uint8_t *column_types);
bool swap_dataset_rows_out_interleaved(void *block, uint64_t rows, uint64_t cols, uint32_t element_size,
                                       const uint8_t *column_types);

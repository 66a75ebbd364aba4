// The v96 data set as it lies on disk: the 40-byte file head, the header
// words, the names and type bytes, and the encoding of one element. Plain
// functions over bytes with no state of the converter, so that the engine's
// data-set layer can take them over.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace dataset_v96 {

static_assert(std::endian::native == std::endian::little, "data sets are written in this host's byte order");

constexpr size_t HEADER_BYTES = 128;  // file head and data set header
constexpr size_t HEAD_BYTES = 40;     // the file head alone
constexpr size_t NAME_BYTES = 32;
constexpr uint32_t KIND_DATA_SET = 0xABCDEF02u;
constexpr uint32_t V92_MARK = 0xEECACACAu;
constexpr size_t ROWS_OFFSET = 80;

enum : uint8_t { COLUMN_CHARACTER = 0, COLUMN_NUMERIC = 1 };

// The engine's missing value and its encodings in 4 and 2 bytes.
constexpr uint64_t MISSING_BITS = 0x7FFFFFFF00000000ull;
constexpr uint32_t MISSING_FLOAT_BITS = 0x7FFFFFF8u;
constexpr int16_t MISSING_SHORT = -32768;

double missing_value();
// Missing as the writers test it: the upper 16 bits, sign cleared, above
// 0x7FF0 (every quiet NaN).
bool is_missing(double x);

// The header words a reader uses.
struct header {
    uint32_t element_size = 8;
    uint32_t complex = 0;
    uint32_t header_size = 0;
    uint32_t rows = 0;
    uint32_t columns = 0;
};

// 128 + 33 bytes per column, rounded up to a multiple of 8.
uint64_t header_size(uint64_t columns);
// Bytes of one row: every column one element, two when complex.
uint64_t row_bytes(const header &h);

// The 128 bytes of a new data set's head and header (this host's order).
void build_header(uint8_t out[HEADER_BYTES], const header &h);

enum class head_kind {
    data_set,       // a v96 data set in this host's byte order
    reversed,       // a v96 data set of the other byte order
    v92,            // the older form with its own mark
    unrecognized,   // anything else
};
// What the first 128 bytes (zero past the end of a short file) hold.
head_kind classify_head(const uint8_t bytes[HEADER_BYTES]);
// The header words of a data set in this host's order.
header read_header(const uint8_t bytes[HEADER_BYTES]);

void store_u32(uint8_t *at, uint32_t value);
uint32_t load_u32(const uint8_t *at);

// One value in an element of 2, 4 or 8 bytes. Rounded: floor(x + 0.5), as
// text converted by separators is stored; truncated: toward zero, as fixed
// columns are. A value that does not land in -32767..32767 is stored in 2
// bytes as the missing marker rather than wrapped. An 8-byte element keeps
// the double's bytes, so character values survive.
void encode_rounded(double x, uint32_t element_size, uint8_t *out);
void encode_truncated(double x, uint32_t element_size, uint8_t *out);

}  // namespace dataset_v96

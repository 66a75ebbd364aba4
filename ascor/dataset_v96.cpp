// The v96 data set's bytes: header words, head checks and element encoding.
#include "ascor/dataset_v96.h"

#include <cmath>
#include <cstring>

namespace dataset_v96 {

namespace {

// Mirrors the four bytes: 0x02EFCDAB becomes 0xABCDEF02.
uint32_t reversed(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void store_element(int16_t v, uint8_t *out) { std::memcpy(out, &v, sizeof v); }

// A whole number in -32767..32767, else the missing marker: NaN, the
// infinities and everything out of range included.
int16_t short_of(double whole) {
    // Negated so that NaN, which compares false with both bounds, is caught here and never reaches
    // the cast. -32768 is left out of the range because it is the marker itself.
    if (!(whole >= -32767.0 && whole <= 32767.0)) return MISSING_SHORT;
    return static_cast<int16_t>(whole);
}

// `whole` is read only for 2-byte elements; the callers pass 0.0 when x is missing, so x itself
// has to be tested here. Any size other than 2 or 4 writes 8 bytes to `out`.
void encode(double x, double whole, uint32_t element_size, uint8_t *out) {
    switch (element_size) {
    case 2:
        store_element(is_missing(x) ? MISSING_SHORT : short_of(whole), out);
        break;
    case 4:
        // Every missing value gets the same 4-byte pattern, whatever its payload bits were.
        if (is_missing(x)) {
            store_u32(out, MISSING_FLOAT_BITS);
        } else {
            const float f = static_cast<float>(x);
            std::memcpy(out, &f, sizeof f);
        }
        break;
    default:
        std::memcpy(out, &x, sizeof x);
        break;
    }
}

}  // namespace

double missing_value() { return std::bit_cast<double>(MISSING_BITS); }

// An infinity gives exactly 0x7FF0 and so is not missing; MISSING_BITS gives 0x7FFF.
bool is_missing(double x) { return ((std::bit_cast<uint64_t>(x) >> 48) & 0x7FFFu) > 0x7FF0u; }

// Three columns: 128 + 99 = 227, rounded up to 232.
uint64_t header_size(uint64_t columns) { return (HEADER_BYTES + 33 * columns + 7) / 8 * 8; }

// Widened before multiplying, so the product is not cut to 32 bits.
uint64_t row_bytes(const header &h) {
    return uint64_t(h.element_size) * h.columns * (h.complex != 0 ? 2 : 1);
}

void store_u32(uint8_t *at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

uint32_t load_u32(const uint8_t *at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void build_header(uint8_t out[HEADER_BYTES], const header &h) {
    // Words not stored below rely on this zero fill, the order flags among them.
    std::memset(out, 0, HEADER_BYTES);
    // The file head: five words -1, 0, -1, 0, -1, both order flags 0, the
    // kind and version 1.
    store_u32(out + 0, 0xFFFFFFFFu);
    store_u32(out + 8, 0xFFFFFFFFu);
    store_u32(out + 16, 0xFFFFFFFFu);
    store_u32(out + 28, KIND_DATA_SET);
    store_u32(out + 32, 1);
    store_u32(out + 40, 1);
    store_u32(out + 44, h.element_size == 2 ? 12 : h.element_size == 4 ? 1004 : 1008);
    store_u32(out + 48, h.element_size);
    store_u32(out + 52, h.complex);
    store_u32(out + 56, 1);
    store_u32(out + 60, 2);
    store_u32(out + 64, 1);
    store_u32(out + 72, h.header_size);
    store_u32(out + ROWS_OFFSET, h.rows);
    store_u32(out + 84, h.columns);
}

head_kind classify_head(const uint8_t bytes[HEADER_BYTES]) {
    // Words of all ones or all zeros read alike in either byte order, so they can be compared
    // before the order is known.
    const uint32_t marks[5] = {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
    for (int i = 0; i < 5; ++i)
        if (load_u32(bytes + 4 * i) != marks[i]) return load_u32(bytes + 4) == V92_MARK ? head_kind::v92 : head_kind::unrecognized;
    const bool other_order = load_u32(bytes + 20) != 0;
    const uint32_t kind = load_u32(bytes + 28);
    if ((other_order ? reversed(kind) : kind) != KIND_DATA_SET) return head_kind::unrecognized;
    return other_order ? head_kind::reversed : head_kind::data_set;
}

// Checks nothing and swaps nothing: the words make sense only after classify_head has returned
// data_set.
header read_header(const uint8_t bytes[HEADER_BYTES]) {
    header h;
    h.element_size = load_u32(bytes + 48);
    h.complex = load_u32(bytes + 52);
    h.header_size = load_u32(bytes + 72);
    h.rows = load_u32(bytes + ROWS_OFFSET);
    h.columns = load_u32(bytes + 84);
    return h;
}

void encode_rounded(double x, uint32_t element_size, uint8_t *out) {
    // 2.5 gives 3 and -2.5 gives -2; 32767.5 gives 32768, which is stored as missing.
    encode(x, element_size == 2 && !is_missing(x) ? std::floor(x + 0.5) : 0.0, element_size, out);
}

void encode_truncated(double x, uint32_t element_size, uint8_t *out) {
    // -32767.9 is kept as -32767 here, while rounding would make it missing.
    encode(x, element_size == 2 && !is_missing(x) ? std::trunc(x) : 0.0, element_size, out);
}

}  // namespace dataset_v96

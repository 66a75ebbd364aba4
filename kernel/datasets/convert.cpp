// Row elements between the engine's doubles and the stored widths, and the
// byte order of rows read from or written to a file of the other order.
// Single passes in place; nothing is allocated.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kernel/datasets/datasets.h"

namespace {

// From this magnitude on a double rounds to an infinite float.
constexpr double FLOAT_OVERFLOW = 0x1.ffffffp+127;

template <uint32_t Size>
void reverse_one(uint8_t *p) {
    if constexpr (Size == 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        v = __builtin_bswap64(v);
        std::memcpy(p, &v, 8);
    } else if constexpr (Size == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        v = __builtin_bswap32(v);
        std::memcpy(p, &v, 4);
    } else {
        uint16_t v;
        std::memcpy(&v, p, 2);
        v = uint16_t(v << 8 | v >> 8);
        std::memcpy(p, &v, 2);
    }
}

// n elements of one width side by side, 8 bytes at a time: narrow
// elements reversed within each word by shifts and masks.
template <uint32_t Size>
void reverse_all(uint8_t *p, uint64_t n) {
    const uint64_t words = n * Size / 8;
    for (uint64_t w = 0; w < words; ++w) {
        uint64_t v;
        std::memcpy(&v, p + 8 * w, 8);
        if constexpr (Size == 8) {
            v = __builtin_bswap64(v);
        } else if constexpr (Size == 4) {
            v = __builtin_bswap64(v);
            v = v >> 32 | v << 32;
        } else {
            v = (v & 0x00FF00FF00FF00FFull) << 8 | (v >> 8 & 0x00FF00FF00FF00FFull);
        }
        std::memcpy(p + 8 * w, &v, 8);
    }
    for (uint64_t i = words * 8 / Size; i < n; ++i)
        reverse_one<Size>(p + i * Size);
}

// A stored float as a double's bits, every NaN the missing value.
inline uint64_t widen_float(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    const double d = f;
    return (bits & 0x7FFFFFFF) > 0x7F800000 ? DATASET_MISSING_BITS : std::bit_cast<uint64_t>(d);
}

// A character element read from a file of the other order holds a missing
// value when its first bytes are a NaN's in that order.
bool read_element_is_missing(const uint8_t *p, uint32_t size) {
    if (size == 4)
        return (p[0] & 0x7F) == 0x7F && p[1] > 0x80;
    if (size == 8)
        return (p[0] & 0x7F) == 0x7F && p[1] > 0xF0;
    return false;
}

// A character element about to be written holds a missing value as this
// system stores it.
bool written_element_is_missing(const uint8_t *p, uint32_t size) {
    if (size == 2) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v == DATASET_MISSING_SHORT;
    }
    if (size == 4) {
        uint32_t bits;
        std::memcpy(&bits, p, 4);
        return (bits & 0x7FFFFFFF) > 0x7F800000;
    }
    double x;
    std::memcpy(&x, p, 8);
    return dataset_is_missing(x);
}

// Walks a block column by column within each row: every element of a
// numeric column, and of a character column those `missing` picks, is
// reversed (both halves of a pair when the elements are pairs). Without
// character columns the whole block is one run of elements.
template <uint32_t Size, class Missing>
void swap_sized(uint8_t *p, uint64_t rows, uint64_t cols, const uint8_t *types, bool pairs, Missing missing) {
    const uint64_t per = pairs ? 2 : 1;
    if (types == nullptr || std::find(types, types + cols, DATASET_CHARACTER) == types + cols) {
        reverse_all<Size>(p, rows * cols * per);
        return;
    }
    for (uint64_t r = 0; r < rows; ++r) {
        for (uint64_t c = 0; c < cols; ++c, p += per * Size) {
            if (types[c] == DATASET_CHARACTER && !missing(p, Size))
                continue;
            reverse_one<Size>(p);
            if (pairs)
                reverse_one<Size>(p + Size);
        }
    }
}

template <class Missing>
void swap_block(void *block, uint64_t rows, uint64_t cols, uint32_t size, const uint8_t *types, bool pairs,
                Missing missing) {
    auto *p = static_cast<uint8_t *>(block);
    if (size == 8)
        swap_sized<8>(p, rows, cols, types, pairs, missing);
    else if (size == 4)
        swap_sized<4>(p, rows, cols, types, pairs, missing);
    else if (size == 2)
        swap_sized<2>(p, rows, cols, types, pairs, missing);
}

}  // namespace

void convert_row_to_double(const void *source, double *destination, uint64_t count, uint32_t element_size) {
    const auto *from = static_cast<const uint8_t *>(source);
    auto *to = reinterpret_cast<uint8_t *>(destination);
    if (element_size == 2) {
        for (uint64_t i = 0; i < count; ++i) {
            int16_t v;
            std::memcpy(&v, from + 2 * i, 2);
            const double d = v;
            std::memcpy(to + 8 * i, &d, 8);
        }
    } else if (element_size == 4) {
        // Front to back, each element read before its double is written:
        // widening in place (the source in the tail of the destination)
        // then never overwrites an element not yet read.
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t bits;
            std::memcpy(&bits, from + 4 * i, 4);
            const uint64_t out = widen_float(bits);
            std::memcpy(to + 8 * i, &out, 8);
        }
    }
}

void convert_double_to_row(const double *source, void *destination, uint64_t count, uint32_t element_size) {
    const auto *from = reinterpret_cast<const uint8_t *>(source);
    auto *to = static_cast<uint8_t *>(destination);
    if (element_size == 2) {
        for (uint64_t i = 0; i < count; ++i) {
            double x;
            std::memcpy(&x, from + 8 * i, 8);
            int16_t v = DATASET_MISSING_SHORT;
            // A value that does not round into the range is stored as the
            // missing marker rather than wrapped into another number.
            if (!dataset_is_missing(x)) {
                const double r = std::floor(x + 0.5);
                if (r >= -32767.0 && r <= 32767.0)
                    v = int16_t(r);
            }
            std::memcpy(to + 2 * i, &v, 2);
        }
    } else if (element_size == 4) {
        for (uint64_t i = 0; i < count; ++i) {
            double x;
            std::memcpy(&x, from + 8 * i, 8);
            uint32_t bits;
            if (dataset_is_missing(x)) {
                bits = DATASET_MISSING_FLOAT_BITS;
            } else if (std::fabs(x) >= FLOAT_OVERFLOW) {
                bits = std::signbit(x) ? 0xFF800000 : 0x7F800000;
            } else {
                const float f = float(x);
                std::memcpy(&bits, &f, 4);
            }
            std::memcpy(to + 4 * i, &bits, 4);
        }
    }
}

void swap_dataset_rows(void *block, uint64_t rows, uint64_t cols, uint32_t element_size,
                       const uint8_t *column_types) {
    swap_block(block, rows, cols, element_size, column_types, false, read_element_is_missing);
}

bool swap_dataset_rows_interleaved(void *block, uint64_t rows, uint64_t cols, uint32_t element_size,
                                   const uint8_t *column_types) {
    if (column_types == nullptr)
        return false;
    swap_block(block, rows, cols, element_size, column_types, true, read_element_is_missing);
    return true;
}

void swap_dataset_rows_out(void *block, uint64_t rows, uint64_t cols, uint32_t element_size,
                           const uint8_t *column_types) {
    swap_block(block, rows, cols, element_size, column_types, false, written_element_is_missing);
}

bool swap_dataset_rows_out_interleaved(void *block, uint64_t rows, uint64_t cols, uint32_t element_size,
                                       const uint8_t *column_types) {
    if (column_types == nullptr)
        return false;
    swap_block(block, rows, cols, element_size, column_types, true, written_element_is_missing);
    return true;
}

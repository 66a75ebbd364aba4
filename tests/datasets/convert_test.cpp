// The data-set layer's own functions: header sizes and checks, element
// conversions with their missing-value rules, and the byte-order rules of
// numeric and character columns. Expected bytes are worked out by hand
// from the layouts (IEEE singles and doubles, two's complement shorts).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/datasets/datasets.h"
#include "kernel/include/matdesc.h"

namespace {

const double MISSING = bits_to_double(MISSING_BITS);

int16_t to_short(double x) {
    int16_t out;
    convert_double_to_row(&x, &out, 1, 2);
    return out;
}

uint32_t to_float_bits(double x) {
    uint32_t out;
    convert_double_to_row(&x, &out, 1, 4);
    return out;
}

double from_float_bits(uint32_t bits) {
    double out;
    convert_row_to_double(&bits, &out, 1, 4);
    return out;
}

TEST(Sizes, HeaderSizesAndTheirLimit) {
    EXPECT_EQ(dataset_header_size(DATASET_V96, 5), 296u);  // 128 + 165 = 293, up to 296
    EXPECT_EQ(dataset_header_size(DATASET_V96, 8), 392u);  // 128 + 264 exactly
    EXPECT_EQ(dataset_header_size(DATASET_V92, 5), 176u);  // 128 + 45 = 173, up to 176
    EXPECT_EQ(dataset_header_size(DATASET_V96, 0), 0u);
    for (int form : {DATASET_V96, DATASET_V92}) {
        const int64_t most = dataset_max_columns(form);
        EXPECT_GT(dataset_header_size(form, most), 0u);
        EXPECT_LE(uint64_t(dataset_header_size(form, most)), uint64_t{0xFFFFFFFF});
        EXPECT_EQ(dataset_header_size(form, most + 1), 0u);
    }
}

TEST(Sizes, HeadersAgainstTheirFiles) {
    dataset_header v96{DATASET_V96, 0, 8, 0, 200, 3, 2};  // 128 + 66 = 194, up to 200
    struct Case {
        const char *what;
        void (*change)(dataset_header &);
        int64_t file_size;
        bool fits;
    };
    const Case cases[] = {
        {"as made", [](dataset_header &) {}, 248, true},
        {"rows beyond the file only warn", [](dataset_header &h) { h.rows = 1000; }, 200, true},
        {"element size 3", [](dataset_header &h) { h.element_size = 3; }, 248, false},
        {"element size 16", [](dataset_header &h) { h.element_size = 16; }, 248, false},
        {"no columns", [](dataset_header &h) { h.cols = 0; }, 248, false},
        {"negative rows", [](dataset_header &h) { h.rows = -1; }, 248, false},
        {"header inside the names", [](dataset_header &h) { h.header_size = 190; }, 248, false},
        {"header over the types", [](dataset_header &h) { h.header_size = 193; }, 248, false},
        {"header just past the types", [](dataset_header &h) { h.header_size = 194; }, 248, true},
        {"header past the file", [](dataset_header &h) { h.header_size = 256; }, 248, false},
        {"columns of 2^32 - 1", [](dataset_header &h) { h.cols = 0xFFFFFFFF; }, 248, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dataset_header h = v96;
        c.change(h);
        EXPECT_EQ(dataset_header_fits(h, c.file_size), c.fits);
    }
    // The oldest form: names in the ".dht" file, 8 bytes each.
    dataset_header old{DATASET_OLD, 0, 4, 0, 0, 0, 3};
    EXPECT_TRUE(dataset_header_fits(old, 152));
    EXPECT_FALSE(dataset_header_fits(old, 151));
}

TEST(Headers, ReadBackWhatIsBuilt) {
    for (int form : {DATASET_V96, DATASET_V92}) {
        SCOPED_TRACE(form);
        const dataset_header made{form, 0, 4, 1, dataset_header_size(form, 3), 7, 3};
        uint8_t bytes[DATASET_HEADER_BYTES];
        dataset_build_header(bytes, made);
        dataset_header read{};
        if (form == DATASET_V96)
            EXPECT_EQ(dataset_read_v96(bytes, 0, &read), DATASET_HEADER_OK);
        else
            EXPECT_EQ(dataset_read_v92(bytes, 40, &read), DATASET_HEADER_OK);
        EXPECT_EQ(read.form, form);
        EXPECT_EQ(read.element_size, 4u);
        EXPECT_EQ(read.complex, 1);
        EXPECT_EQ(read.header_size, made.header_size);
        EXPECT_EQ(read.rows, 7);
        EXPECT_EQ(read.cols, 3);
    }
    // v92 counts are signed; the reversed mark is the other byte order.
    uint8_t v92[40] = {};
    const uint32_t words[10] = {0, 0xCACACAEE, 0, 0, 0, 0xFFFFFFFF, 0x02000000, 0, 0x08000000, 0x98000000};
    std::memcpy(v92, words, sizeof words);
    dataset_header h{};
    EXPECT_EQ(dataset_read_v92(v92, sizeof v92, &h), DATASET_HEADER_OK);
    EXPECT_EQ(h.byte_swap, 1);
    EXPECT_EQ(h.rows, -1);
    EXPECT_EQ(h.cols, 2);
    EXPECT_EQ(h.element_size, 8u);
    EXPECT_EQ(h.header_size, 152u);
    EXPECT_EQ(dataset_read_v92(v92, 39, &h), DATASET_HEADER_OTHER);
}

TEST(Headers, DhtLayouts) {
    uint8_t b16[24] = {0xDA, 0xDA, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0};
    dataset_header h{};
    EXPECT_EQ(dataset_read_dht(b16, sizeof b16, &h), DATASET_HEADER_OK);
    EXPECT_EQ(h.cols, 3);
    EXPECT_EQ(h.element_size, 2u);
    EXPECT_EQ(h.complex, 1);
    EXPECT_EQ(dataset_read_dht(b16, 23, &h), DATASET_HEADER_CORRUPT);
    uint8_t b32[30] = {0xDA, 0xEE, 8, 0, 0, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(dataset_read_dht(b32, sizeof b32, &h), DATASET_HEADER_OK);
    EXPECT_EQ(h.cols, 5);
    EXPECT_EQ(h.element_size, 8u);
    EXPECT_EQ(h.complex, 0);
    EXPECT_EQ(dataset_read_dht(b32, 29, &h), DATASET_HEADER_CORRUPT);
    const uint8_t other[2] = {0xDD, 0xDD};
    EXPECT_EQ(dataset_read_dht(other, 2, &h), DATASET_HEADER_OTHER);
    const uint8_t name_lower[8] = {'A', 'g', 'e'};
    const uint8_t name_upper[8] = {'A', 'G', 'E', 0, 'x'};
    EXPECT_TRUE(dataset_old_name_is_character(name_lower, 8));
    EXPECT_FALSE(dataset_old_name_is_character(name_upper, 8));
}

TEST(Elements, TwoBytesRoundAndMarkWhatDoesNotFit) {
    struct Case {
        double x;
        int16_t stored;
    };
    const Case cases[] = {
        {1.5, 2}, {2.5, 3}, {-1.5, -1}, {-2.25, -2}, {0.49, 0}, {32767.4, 32767}, {-32767.5, -32767},
        // Values that do not round into -32767..32767, the infinities and
        // NaNs are stored as the missing marker, as a missing value is.
        {32767.6, -32768}, {40000, -32768}, {-32768, -32768}, {-40000, -32768}, {INFINITY, -32768},
        {-INFINITY, -32768}, {MISSING, -32768}, {NAN, -32768}, {1e300, -32768},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(to_short(c.x), c.stored);
    }
    // Reading takes the integer as it is: -32768 stays a number.
    const int16_t stored[3] = {-32768, 7, 32767};
    double read[3];
    convert_row_to_double(stored, read, 3, 2);
    EXPECT_EQ(read[0], -32768.0);
    EXPECT_EQ(read[1], 7.0);
    EXPECT_EQ(read[2], 32767.0);
}

TEST(Elements, FourBytes) {
    EXPECT_EQ(to_float_bits(MISSING), 0x7FFFFFF8u);
    EXPECT_EQ(to_float_bits(bits_to_double(0xFFF8000000000000ull)), 0x7FFFFFF8u);
    EXPECT_EQ(to_float_bits(1.5), 0x3FC00000u);
    EXPECT_EQ(to_float_bits(-2.0), 0xC0000000u);
    EXPECT_EQ(to_float_bits(1e300), 0x7F800000u);
    EXPECT_EQ(to_float_bits(-1e300), 0xFF800000u);
    // The largest float and the values that round to it.
    EXPECT_EQ(to_float_bits(0x1.fffffep127), 0x7F7FFFFFu);
    EXPECT_EQ(to_float_bits(0x1.fffffefffffffp127), 0x7F7FFFFFu);
    EXPECT_EQ(to_float_bits(0x1.ffffffp127), 0x7F800000u);
    EXPECT_EQ(double_to_bits(from_float_bits(0x7FFFFFF8)), MISSING_BITS);
    EXPECT_EQ(double_to_bits(from_float_bits(0xFFC00000)), MISSING_BITS);
    EXPECT_EQ(double_to_bits(from_float_bits(0x7F800001)), MISSING_BITS);
    EXPECT_EQ(from_float_bits(0x7F800000), INFINITY);
    EXPECT_EQ(from_float_bits(0xFF800000), -INFINITY);
    EXPECT_EQ(from_float_bits(0x3FC00000), 1.5);
}

TEST(Elements, InPlaceBothWays) {
    // Narrow elements in the tail of a buffer of doubles widen into it.
    for (uint32_t size : {2u, 4u}) {
        SCOPED_TRACE(size);
        std::vector<double> buffer(5);
        const double values[5] = {1, -2, 300, -4000, 5};
        uint8_t *tail = reinterpret_cast<uint8_t *>(buffer.data()) + 5 * (8 - size);
        convert_double_to_row(values, tail, 5, size);
        convert_row_to_double(tail, buffer.data(), 5, size);
        EXPECT_EQ(buffer, std::vector<double>(values, values + 5));
        // Doubles narrow into their own buffer.
        convert_double_to_row(buffer.data(), buffer.data(), 5, size);
        std::vector<double> back(5);
        convert_row_to_double(buffer.data(), back.data(), 5, size);
        EXPECT_EQ(back, std::vector<double>(values, values + 5));
    }
}

std::vector<uint8_t> as_bytes(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}

TEST(ByteOrder, NumericColumnsAreReversedCharacterColumnsNot) {
    // One row: a numeric double 1.5 read from the other order, and eight
    // letters in a character column.
    uint8_t row[16] = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    const uint8_t types[2] = {1, 0};
    swap_dataset_rows(row, 1, 2, 8, types);
    double first;
    std::memcpy(&first, row, 8);
    EXPECT_EQ(first, 1.5);
    EXPECT_EQ(as_bytes(row + 8, 8), as_bytes("abcdefgh", 8));
    // Without types every element is reversed.
    swap_dataset_rows(row, 1, 2, 8, nullptr);
    EXPECT_EQ(as_bytes(row + 8, 8), as_bytes("hgfedcba", 8));
}

TEST(ByteOrder, MissingValuesInCharacterColumns) {
    const uint8_t character[1] = {0};
    // 8 bytes: the missing value as the other order stores it is reversed.
    uint8_t missing8[8] = {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    swap_dataset_rows(missing8, 1, 1, 8, character);
    uint64_t bits;
    std::memcpy(&bits, missing8, 8);
    EXPECT_EQ(bits, MISSING_BITS);
    // 4 bytes: 0x7FFFFFF8 in the other order.
    uint8_t missing4[4] = {0x7F, 0xFF, 0xFF, 0xF8};
    swap_dataset_rows(missing4, 1, 1, 4, character);
    uint32_t b32;
    std::memcpy(&b32, missing4, 4);
    EXPECT_EQ(b32, 0x7FFFFFF8u);
    // Letters whose first byte happens to be 0x7F with a small second byte
    // stay.
    uint8_t letters[4] = {0x7F, 'a', 'b', 'c'};
    swap_dataset_rows(letters, 1, 1, 4, character);
    EXPECT_EQ(as_bytes(letters, 4), (std::vector<uint8_t>{0x7F, 'a', 'b', 'c'}));
    // 2 bytes: reversed on the way out when -32768, never on the way in.
    int16_t marker = -32768;
    swap_dataset_rows_out(&marker, 1, 1, 2, character);
    EXPECT_EQ(as_bytes(&marker, 2), (std::vector<uint8_t>{0x80, 0x00}));
    swap_dataset_rows(&marker, 1, 1, 2, character);
    EXPECT_EQ(as_bytes(&marker, 2), (std::vector<uint8_t>{0x80, 0x00}));
    int16_t two = 0x4142;
    swap_dataset_rows_out(&two, 1, 1, 2, character);
    EXPECT_EQ(two, 0x4142);
    // Out: a missing 8-byte value is reversed, letters are not.
    double out[2] = {MISSING, bits_to_double(0x6867666564636261ull)};
    const uint8_t both[2] = {0, 0};
    swap_dataset_rows_out(out, 1, 2, 8, both);
    EXPECT_EQ(as_bytes(out, 8), (std::vector<uint8_t>{0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(as_bytes(out + 1, 8), as_bytes("abcdefgh", 8));
}

TEST(ByteOrder, PairsNeedTheirTypes) {
    // A complex row of one numeric and one character column, 4 bytes each
    // half: numeric pairs reversed, the character pair whose real half is a
    // missing value reversed whole.
    uint8_t row[16] = {0x3F, 0xC0, 0, 0, 0xC0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xF8, 0x40, 0, 0, 0};
    const uint8_t types[2] = {1, 0};
    EXPECT_FALSE(swap_dataset_rows_interleaved(row, 1, 2, 4, nullptr));
    EXPECT_EQ(row[0], 0x3F);  // nothing reversed without types
    EXPECT_TRUE(swap_dataset_rows_interleaved(row, 1, 2, 4, types));
    float f[4];
    std::memcpy(f, row, 16);
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[1], -2.0f);
    uint32_t missing;
    std::memcpy(&missing, row + 8, 4);
    EXPECT_EQ(missing, 0x7FFFFFF8u);
    EXPECT_EQ(f[3], 2.0f);
    EXPECT_FALSE(swap_dataset_rows_out_interleaved(row, 1, 2, 4, nullptr));
    EXPECT_TRUE(swap_dataset_rows_out_interleaved(row, 1, 2, 4, types));
    EXPECT_EQ(as_bytes(row, 16), (std::vector<uint8_t>{0x3F, 0xC0, 0, 0, 0xC0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xF8,
                                                       0x40, 0, 0, 0}));
}

// The element loops as first written, one element at a time, kept as the
// bitwise reference for the batched and vectorised forms.
void first_reverse(uint8_t *p, uint32_t size) {
    for (uint32_t i = 0; i < size / 2; ++i)
        std::swap(p[i], p[size - 1 - i]);
}

void first_swap_rows(uint8_t *p, uint64_t rows, uint64_t cols, uint32_t size, const uint8_t *types, bool pairs) {
    const uint32_t step = pairs ? 2 * size : size;
    auto missing = [size](const uint8_t *e) {
        return size == 4 ? (e[0] & 0x7F) == 0x7F && e[1] > 0x80 : size == 8 && (e[0] & 0x7F) == 0x7F && e[1] > 0xF0;
    };
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < cols; ++c, p += step) {
            if (types != nullptr && types[c] == 0 && !missing(p))
                continue;
            first_reverse(p, size);
            if (pairs)
                first_reverse(p + size, size);
        }
}

uint64_t first_widen(const uint8_t *p, uint32_t size) {
    if (size == 2) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return double_to_bits(double(v));
    }
    uint32_t b;
    std::memcpy(&b, p, 4);
    if ((b & 0x7FFFFFFF) > 0x7F800000)
        return MISSING_BITS;
    float f;
    std::memcpy(&f, &b, 4);
    return double_to_bits(double(f));
}

// Every count across the batch and vector boundaries, random bytes (every
// NaN class, infinities, denormals and signed zeros among them) and the
// special patterns placed at every third element; reversal with and without
// character columns, then widening in place from the tail of the block.
TEST(Elements, BatchedLoopsGiveTheBitsOfTheFirstLoops) {
    const uint32_t specials[] = {0x7FFFFFF8, 0xFFC00000, 0x7F800000, 0xFF800000, 0x7F800001, 0x00000001,
                                 0x80000000, 0x00000000, 0x7FFFFFFF, 0x00800000};
    std::mt19937_64 gen(77);
    for (uint32_t size : {2u, 4u, 8u})
        for (uint64_t n : {1, 2, 3, 7, 8, 9, 63, 64, 65, 130, 257})
            for (uint64_t cols : {uint64_t(1), uint64_t(3)})
                for (bool characters : {false, true})
                    for (bool pairs : {false, true}) {
                        if (characters && cols == 1)
                            continue;
                        SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(n) + " rows x " +
                                     std::to_string(cols) + (characters ? ", characters" : "") +
                                     (pairs ? ", pairs" : ""));
                        const uint64_t count = n * cols * (pairs ? 2 : 1);
                        std::vector<uint8_t> bytes(count * size);
                        for (uint8_t &b : bytes)
                            b = uint8_t(gen());
                        for (uint64_t k = 0; k < count; k += 3) {
                            const uint32_t w = specials[gen() % 10];
                            if (size == 4)
                                std::memcpy(&bytes[k * 4], &w, 4);
                            else if (size == 8) {
                                // The first bytes of a NaN of the other order.
                                bytes[k * 8] = uint8_t(0x7F | (w >> 24 & 0x80));
                                bytes[k * 8 + 1] = uint8_t(0xF0 | (w & 0x0F));
                            }
                        }
                        const std::vector<uint8_t> types = {1, 0, 1};
                        const uint8_t *t = characters ? types.data() : nullptr;
                        std::vector<uint8_t> want = bytes, got = bytes;
                        first_swap_rows(want.data(), n, cols, size, t, pairs);
                        if (pairs)
                            EXPECT_EQ(swap_dataset_rows_interleaved(got.data(), n, cols, size, t), t != nullptr);
                        else
                            swap_dataset_rows(got.data(), n, cols, size, t);
                        if (pairs && t == nullptr)
                            continue;
                        ASSERT_EQ(got, want);
                        if (size == 8)
                            continue;
                        std::vector<double> block(count);
                        auto *tail = reinterpret_cast<uint8_t *>(block.data()) + count * (8 - size);
                        std::memcpy(tail, got.data(), got.size());
                        convert_row_to_double(tail, block.data(), count, size);
                        for (uint64_t k = 0; k < count; ++k)
                            ASSERT_EQ(double_to_bits(block[k]), first_widen(&want[k * size], size)) << k;
                    }
}

}  // namespace

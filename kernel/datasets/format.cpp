// The headers of the three data set forms: their sizes, how a new one is
// built and how a stored one is read and checked.
#include <cstring>

#include "kernel/datasets/datasets.h"
#include "kernel/files/files.h"

namespace {

// Copies in this system's byte order to any alignment, so a new header needs no swap when it is
// read back on the same kind of system.
void store_u32(uint8_t *at, uint32_t v) { std::memcpy(at, &v, 4); }

// The element type codes of the v96 header.
constexpr uint32_t TYPE_CODE_SHORT = 12;
constexpr uint32_t TYPE_CODE_FLOAT = 1004;
constexpr uint32_t TYPE_CODE_DOUBLE = 1008;

// A size other than 2 or 4 gets the double code, so callers must pass a valid element size.
uint32_t element_type_code(uint32_t element_size) {
    return element_size == 2 ? TYPE_CODE_SHORT : element_size == 4 ? TYPE_CODE_FLOAT : TYPE_CODE_DOUBLE;
}

}  // namespace

uint32_t dataset_name_width(int32_t form) { return form == DATASET_V96 ? 32 : 8; }

int64_t dataset_max_columns(int32_t form) {
    // The largest count whose rounded-up size stays within 32 bits.
    const int64_t per_column = dataset_name_width(form) + 1;
    // Taking 7 off first leaves room for the rounding. For v96, 4294967160 / 33 gives 130150520
    // columns, whose header size is 4294967288, still within 32 bits.
    return (int64_t{0xFFFFFFFF} - int64_t(DATASET_HEADER_BYTES) - 7) / per_column;
}

uint32_t dataset_header_size(int32_t form, int64_t cols) {
    if (cols < 1 || cols > dataset_max_columns(form))
        return 0;
    const int64_t size = int64_t(DATASET_HEADER_BYTES) + cols * (dataset_name_width(form) + 1);
    // Three v96 columns need 128 + 3 * 33 = 227 bytes, rounded up to 232; three v92 columns need
    // 155, rounded up to 160.
    return uint32_t((size + 7) & ~int64_t{7});
}

// The result is 0 when there are no columns, so a caller that divides by it must run
// dataset_header_fits first.
uint64_t dataset_row_bytes(const dataset_header &h) {
    return uint64_t(h.element_size) * uint64_t(h.cols) * (h.complex ? 2 : 1);
}

void dataset_build_header(uint8_t out[DATASET_HEADER_BYTES], const dataset_header &h) {
    std::memset(out, 0, DATASET_HEADER_BYTES);
    // Only the low 32 bits are kept, so the count must not exceed DATASET_ROWS_MAX.
    const uint32_t rows = uint32_t(h.rows);
    const uint32_t cols = uint32_t(h.cols);
    const uint32_t complex = h.complex ? 1 : 0;
    if (h.form == DATASET_V96) {
        make_file_head(out, DATASET_KIND_V96, DATASET_VERSION_V96);
        // The order is fixed by the offsets that dataset_read_v96 uses: element size is word 2
        // (byte 48), header size word 8 (72), rows word 10 (80) and columns word 11 (84).
        const uint32_t words[12] = {1, element_type_code(h.element_size), h.element_size, complex, 2, 2, 1, 0,
                                    h.header_size, 0, rows, cols};
        for (size_t i = 0; i < 12; ++i)
            store_u32(out + FILE_HEAD_SIZE + 4 * i, words[i]);
    } else {
        // Rows are word 5, at byte 20 as DATASET_ROWS_OFFSET_V92 says. The mark is stored in
        // native order, which is how a reader learns the byte order.
        const uint32_t words[10] = {0, DATASET_MARK_V92, 3, 1, 1, rows, cols, complex, h.element_size,
                                    h.header_size};
        for (size_t i = 0; i < 10; ++i)
            store_u32(out + 4 * i, words[i]);
    }
}

// Offsets count from the start of the file, common head included. The fields are only decoded
// here; their ranges are left to dataset_header_fits.
dataset_header_result dataset_read_v96(const uint8_t bytes[DATASET_HEADER_BYTES], int32_t byte_swap,
                                       dataset_header *out) {
    const bool swap = byte_swap != 0;
    *out = dataset_header{};
    out->form = DATASET_V96;
    out->byte_swap = swap ? 1 : 0;
    out->element_size = dataset_u32(bytes + 48, swap);
    out->complex = dataset_u32(bytes + 52, swap) != 0 ? 1 : 0;
    out->header_size = dataset_u32(bytes + 72, swap);
    out->rows = dataset_u32(bytes + 80, swap);
    out->cols = dataset_u32(bytes + 84, swap);
    return DATASET_HEADER_OK;
}

dataset_header_result dataset_read_v92(const uint8_t *bytes, size_t size, dataset_header *out) {
    *out = dataset_header{};
    if (size < 40)
        return DATASET_HEADER_OTHER;
    // Read without a swap, because which of the two marks appears decides whether the other fields
    // are reversed.
    const uint32_t mark = dataset_u32(bytes + 4, false);
    if (mark != DATASET_MARK_V92 && mark != DATASET_MARK_V92_OTHER)
        return DATASET_HEADER_OTHER;
    const bool swap = mark == DATASET_MARK_V92_OTHER;
    out->form = DATASET_V92;
    out->byte_swap = swap ? 1 : 0;
    // Rows and columns are signed 32-bit numbers in this form.
    out->rows = int32_t(dataset_u32(bytes + 20, swap));
    // A stored 0xFFFFFFFF becomes -1 here, which dataset_header_fits rejects.
    out->cols = int32_t(dataset_u32(bytes + 24, swap));
    out->complex = dataset_u32(bytes + 28, swap) != 0 ? 1 : 0;
    out->element_size = dataset_u32(bytes + 32, swap);
    out->header_size = dataset_u32(bytes + 36, swap);
    return DATASET_HEADER_OK;
}

// Rows and header size stay 0, since this form stores neither; the open statement derives the rows
// from the size of the data file.
dataset_header_result dataset_read_dht(const uint8_t *bytes, size_t size, dataset_header *out) {
    *out = dataset_header{};
    out->form = DATASET_OLD;
    if (size < 2)
        return DATASET_HEADER_CORRUPT;
    const uint16_t mark = dataset_u16(bytes);
    uint16_t flags;
    if (mark == DHT_MARK_16) {
        // The flags at 22 are the last field read and end at byte 24; in the 32-bit layout they
        // end at 30.
        if (size < 24)
            return DATASET_HEADER_CORRUPT;
        out->cols = dataset_u16(bytes + 6);
        out->element_size = dataset_u16(bytes + 12);
        flags = dataset_u16(bytes + 22);
    } else if (mark == DHT_MARK_32) {
        if (size < 30)
            return DATASET_HEADER_CORRUPT;
        out->element_size = dataset_u16(bytes + 2);
        out->cols = dataset_u32(bytes + 8, false);
        flags = dataset_u16(bytes + 28);
    } else {
        return DATASET_HEADER_OTHER;
    }
    // Only the bit of value 4 counts: flags of 6 mean complex, flags of 3 do not.
    out->complex = (flags & 4) != 0 ? 1 : 0;
    return DATASET_HEADER_OK;
}

bool dataset_header_fits(const dataset_header &h, int64_t names_file_size) {
    if (h.element_size != 2 && h.element_size != 4 && h.element_size != 8)
        return false;
    if (h.cols < 1 || h.rows < 0 || h.cols > int64_t{0xFFFFFFFF})
        return false;
    // With columns capped at 32 bits and names at 32 bytes, this sum cannot overflow.
    const int64_t names_end = int64_t(DATASET_HEADER_BYTES) + h.cols * dataset_name_width(h.form);
    // The oldest form must leave here, as its header size of 0 would fail the test below.
    if (h.form == DATASET_OLD)
        return names_end <= names_file_size;
    // The type bytes follow the names; the rows start after both.
    return int64_t(h.header_size) >= names_end + h.cols && int64_t(h.header_size) <= names_file_size;
}

bool dataset_old_name_is_character(const uint8_t *name, size_t width) {
    // The width bound matters because a name that fills its field has no NUL.
    for (size_t i = 0; i < width && name[i] != 0; ++i)
        if (name[i] >= 0x61 && name[i] <= 0x7F)
            return true;
    return false;
}

// The common head of the engine's binary files: its check, how a writer
// makes it and how a reader recognises a file by it.
#include <cstring>

#include "kernel/files/files.h"

namespace {

// Makes and checks the fixed head that opens a binary file. The marker words and the two order
// words are 0 or -1, which read the same in either byte order, so a reader can check them before
// it knows whether kind and version need swapping.
constexpr int32_t HEAD_MARKERS[5] = {-1, 0, -1, 0, -1};

}  // namespace

int check_file_head(const uint8_t head[FILE_HEAD_SIZE], int *byte_order, int *bit_order) {
    int32_t w[7];
    std::memcpy(w, head, sizeof w);
    if (std::memcmp(w, HEAD_MARKERS, sizeof HEAD_MARKERS) != 0)
        return 0;
    if ((w[5] != 0 && w[5] != -1) || (w[6] != 0 && w[6] != -1))
        return 0;
    *byte_order = w[5] == -1;
    *bit_order = w[6] == -1;
    return 1;
}

void make_file_head(uint8_t head[FILE_HEAD_SIZE], uint32_t kind, int32_t version) {
    std::memset(head, 0, FILE_HEAD_SIZE);
    std::memcpy(head, HEAD_MARKERS, sizeof HEAD_MARKERS);
    std::memcpy(head + FILE_HEAD_KIND_OFFSET, &kind, sizeof kind);
    std::memcpy(head + FILE_HEAD_VERSION_OFFSET, &version, sizeof version);
}

file_head_result recognise_file_head(const uint8_t *bytes, size_t size, file_head_info *info) {
    *info = file_head_info{};
    int byte_order = 0, bit_order = 0;
    if (bytes == nullptr || size < FILE_HEAD_SIZE || !check_file_head(bytes, &byte_order, &bit_order))
        return FILE_HEAD_NONE;
    // Checked before kind and version are read, so info stays cleared and the caller has the
    // result code alone to go by.
    if (bit_order)
        return FILE_HEAD_BIT_ORDER;
    uint32_t kind;
    uint32_t version;
    std::memcpy(&kind, bytes + FILE_HEAD_KIND_OFFSET, sizeof kind);
    std::memcpy(&version, bytes + FILE_HEAD_VERSION_OFFSET, sizeof version);
    // The order word says the file's bytes run the other way round; both numbers are turned here,
    // and byte_swap tells the caller to do the same with what follows.
    if (byte_order) {
        kind = __builtin_bswap32(kind);
        version = __builtin_bswap32(version);
    }
    info->byte_swap = byte_order;
    info->kind = kind;
    info->version = static_cast<int32_t>(version);
    return FILE_HEAD_FOUND;
}

// The common head of the engine's binary files, as every reader recognises
// it from a file's first bytes.
#include <cstring>

#include "kernel/files/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    file_head_info info{};
    const file_head_result result = recognise_file_head(data, size, &info);
    if (result != FILE_HEAD_FOUND) {
        if (info.byte_swap != 0 || info.kind != 0 || info.version != 0) __builtin_trap();
        return 0;
    }
    // A head found is one a writer of either byte order could have made.
    uint8_t head[FILE_HEAD_SIZE];
    make_file_head(head, info.kind, info.version);
    if (std::memcmp(head, data, 20) != 0) __builtin_trap();
    if (info.byte_swap == 0 && std::memcmp(head + 28, data + 28, 8) != 0) __builtin_trap();
    return 0;
}

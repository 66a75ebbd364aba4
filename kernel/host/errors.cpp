// Lookup of error message texts, for the engine and the embedding interface.
#include "kernel/host/errors.h"

#include <cstring>

#include "kernel/host/moxel.h"

const char *error_text(int number) {
    if (number < 0 || number > ERROR_LAST) return "";
    return error_message_table[number];
}

char *MOXEL_ErrorText(char *buffer, int number) {
    if (buffer == nullptr) return nullptr;
    // Every text fits the documented buffer; an unknown number gives "".
    const char *text = error_text(number);
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return buffer;
}

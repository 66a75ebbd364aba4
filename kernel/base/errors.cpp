// Lookup of error message texts.
#include "kernel/base/errors.h"

#include <cstring>


const char *error_text(int number) {
    if (number < 0 || number > ERROR_LAST) return "";
    return error_message_table[number];
}

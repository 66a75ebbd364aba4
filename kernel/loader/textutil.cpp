// Small text helpers: hexadecimal element values, reversing, blank skipping
// and backslash escapes in quoted text.
#include <cstring>

#include "kernel/loader/loader.h"

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

double parse_hex_value(const char *text, const char **end) {
    // Up to 16 digits read as one number are the element's 64-bit pattern.
    uint64_t bits = 0;
    int n = 0;
    while (n < 16 && hex_digit(text[n]) >= 0) {
        bits = (bits << 4) | static_cast<uint64_t>(hex_digit(text[n]));
        ++n;
    }
    if (end != nullptr && n > 0)
        *end = text + n;
    return bits_to_double(bits);
}

char *str_reverse(char *text) {
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n / 2; ++i) {
        char c = text[i];
        text[i] = text[n - 1 - i];
        text[n - 1 - i] = c;
    }
    return text;
}

const char *skip_spaces(const char *text) {
    while (*text == ' ')
        ++text;
    return text;
}

char parse_escape_char(const char **cursor) {
    const char *p = *cursor + 1;  // past the backslash
    const char c = *p;
    if (c >= '0' && c <= '9') {
        int value = 0;
        int digits = 0;
        while (digits < 3 && p[digits] >= '0' && p[digits] <= '9') {
            value = value * 10 + (p[digits] - '0');
            ++digits;
        }
        *cursor = p + digits;
        return static_cast<char>(value % 256);
    }
    if (c == '\0') {  // a backslash at the end of the text stands for itself
        *cursor = p;
        return '\\';
    }
    *cursor = p + 1;
    switch (c) {
    case 'b': case 'B': return '\b';
    case 'e': case 'E': return '\x1b';
    case 'f': case 'F': return '\f';
    case 'g': case 'G': return '\a';
    case 'l': case 'L': case 'n': case 'N': return '\n';
    case 'r': case 'R': return '\r';
    case 't': case 'T': return '\t';
    default: return c;  // '"', '\\' and every other character
    }
}

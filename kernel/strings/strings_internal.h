// Helpers the string, date and file built-ins share among their files.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/builtins/builtins.h"
#include "kernel/strings/strings.h"

// A growing byte buffer of the engine's heap for results of any length.
// Every append returns false once memory ran out (the buffer is then spent).
class str_buffer {
public:
    str_buffer() = default;
    str_buffer(const str_buffer &) = delete;
    str_buffer &operator=(const str_buffer &) = delete;
    ~str_buffer();
    bool reserve(uint64_t more);
    bool append(const char *bytes, uint64_t n);
    bool append(const char *text) { return append(text, std::strlen(text)); }
    bool append_char(char c) { return append(&c, 1); }
    // n copies of c.
    bool append_fill(char c, uint64_t n);
    // printf into the buffer with a format built by the engine itself (never
    // program text); any length.
    bool appendf(const char *format, ...) __attribute__((format(printf, 2, 3)));
    char *data() { return bytes_; }
    const char *data() const { return bytes_; }
    uint64_t size() const { return size_; }
    void resize(uint64_t n) { size_ = n; }
    void clear() { size_ = 0; }

private:
    // n more bytes at the end, the NUL after them written: where they go,
    // or null once memory ran out.
    char *extend(uint64_t n);
    char *bytes_ = nullptr;
    uint64_t size_ = 0, capacity_ = 0;
};

// A list of texts held in one buffer, for building string arrays.
struct str_list {
    str_buffer pool;
    str_buffer spans;  // pairs of u64: offset, length
    // Room for `texts` more texts of `bytes` characters in all, taken before
    // a result whose size an argument sets is made: a size that cannot be
    // had is refused at once instead of after growing towards it.
    bool reserve(uint64_t texts, uint64_t bytes);
    bool add(const char *bytes, uint64_t n);
    // The n characters padded with blanks to `width` (width >= n).
    bool add_padded(const char *bytes, uint64_t n, uint64_t width);
    uint64_t count() const { return spans.size() / 16; }
    // The string array of the texts in order, rows x cols, into the entry
    // (its old block released). 0 or 30.
    int put(matdesc *entry, int64_t rows, int64_t cols) const;
};

// The entry becomes a string of the given characters (its old block
// released). 0 or 30.
int str_put_string(matdesc *entry, const char *bytes, uint64_t n);

// A string argument becomes a 1x1 string array; a string array stays. 0, or
// the error number (71 for any other kind, 30).
int str_as_string_array(matdesc *v);

// The string array x (seen through s) becomes the matrix of its shape whose
// element i each(i, &value) writes. each returns 0, or an error number that
// stops the walk with x unchanged. 0, 30, or that number.
template <class Each>
int str_numbers_of(matdesc *x, const bi_strings &s, Each each) {
    double *block = bi_alloc(s.n);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    for (uint64_t i = 0; i < s.n; ++i)
        if (int e = each(i, &block[i])) {
            bi_free(block);
            return e;
        }
    const int64_t rows = s.rows, cols = s.cols;
    bi_release(x);
    bi_put_block(x, TYPE_MATRIX, block, s.n, rows, cols);
    return 0;
}

// A count or size argument: a scalar, or a matrix's first element (the
// matrix then released). 0, or 71 for any other kind.
int str_read_number(matdesc *v, double *out);

// The characters of an 8-byte element up to its first NUL.
inline uint32_t str_element_length(const double *element) {
    return uint32_t(strnlen(reinterpret_cast<const char *>(element), 8));
}

// A complex matrix with no imaginary part beyond zero becomes real; 43 when
// one is not zero, 0 otherwise (a real value passes).
int str_drop_zero_imag(run_ctx &ctx, matdesc *v);

// Reports an error with an operand text at the run's place and ends the run
// without a second report.
int32_t str_report_fail(run_ctx &ctx, int32_t top, int32_t number, const char *operand);

// The load statements, dataload and asciiload: symbol files of the three
// forms in either byte order, every count checked against the file before
// a value is built, and text files of numbers.
#include <cstdio>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/files/files.h"
#include "kernel/loader/loader.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"
#include "kernel/symfiles/symfiles_internal.h"
#include "kernel/values/values.h"

namespace {

// What a statement asks for (its load kind) and how it names the file.
struct load_request {
    uint32_t kind;        // 5, 8, 9 procedures; 6 matrix; 13 string; 17 array
    bool any_form;        // the name had an extension: any mark will do
    // Set for dataload: a matrix or string mark is taken whatever the kind, and procedures are
    // refused.
    bool dataload;
};

// Oldest-form marks.
constexpr uint16_t OLD_MATRIX = 0xDDDD, OLD_STRING = 0xDFDF, OLD_PROC = 0xDEDE;
// The forms with 32-bit fields. oldest() tells them from the 16-bit ones by the 0xEE in the second
// byte of the file.
constexpr uint16_t OLD_MATRIX_32 = 0xEEDD, OLD_STRING_32 = 0xEEDF, OLD_PROC_32 = 0xEEDE;
constexpr uint16_t OLD_COMPLEX = 0x8086;

// Copies the bytes because p need not be aligned for a 32-bit read.
uint32_t u32_at(const uint8_t *p, bool swap) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return swap ? __builtin_bswap32(v) : v;
}
uint16_t u16_at(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Reverses the bytes within each 8-byte word; the order of the words stays the same.
void swap_words(void *block, uint64_t n) {
    auto *w = static_cast<uint64_t *>(block);
    for (uint64_t i = 0; i < n; ++i)
        w[i] = __builtin_bswap64(w[i]);
}

// One symbol file open in the file table, read by offset; every read is
// checked against the file's size first.
class symbol_reader {
public:
    symbol_reader(workspace_state *ws, int32_t handle) : ws_(ws), handle_(handle) {
        // The size is taken once, on opening. If the seek fails it is negative, and then fits()
        // refuses every range and read_some() gives 0.
        size_ = file_table_seek(ws, handle, 0, 2);
    }
    int64_t size() const { return size_; }
    // Bytes available from offset, at most n.
    int64_t read_some(int64_t offset, void *out, int64_t n) const {
        // Any failure gives 0 bytes, so callers need only compare the count with what they need.
        if (size_ < 0 || offset >= size_ || file_table_seek(ws_, handle_, offset, 0) != offset)
            return 0;
        const int64_t got = file_table_read(ws_, handle_, out, n < size_ - offset ? n : size_ - offset);
        return got < 0 ? 0 : got;
    }
    bool fits(uint64_t offset, uint64_t n) const {
        // Subtracts instead of adding offset and n, whose sum could wrap around. With a size of
        // 100, offset 96 and n 8 it compares 8 with 4 and refuses.
        return size_ >= 0 && offset <= uint64_t(size_) && n <= uint64_t(size_) - offset;
    }
    bool read(uint64_t offset, void *out, uint64_t n) const {
        if (!fits(offset, n))
            return false;
        // All or nothing: a short read counts as a failure. The casts hold because fits() has
        // bounded both values by the size.
        return n == 0 || read_some(int64_t(offset), out, int64_t(n)) == int64_t(n);
    }

private:
    workspace_state *ws_;
    int32_t handle_;
    int64_t size_;
};

// A value built from a file: its block belongs to the builder until it is
// handed over.
struct built_value {
    matdesc v{};
    ~built_value() { plat_free(v.data); }
    matdesc release() {
        matdesc out = v;
        // Clears the pointer so that the destructor does not free the block that has just been
        // handed over.
        v.data = nullptr;
        return out;
    }
};

// A block of n words for the value, read from the file; 0 or an error.
int32_t read_block(const symbol_reader &r, uint64_t offset, uint64_t words, void **out) {
    uint64_t bytes;
    // The size is checked before memory is asked for, so a wrong count in a file cannot cause a
    // huge allocation.
    if (__builtin_mul_overflow(words, uint64_t{8}, &bytes) || !r.fits(offset, bytes))
        return ERR_CORRUPT;
    // Zero words still get a block of 8 bytes, so that a null pointer here can only mean that
    // memory is short.
    void *block = plat_malloc(bytes ? size_t(bytes) : 8);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    if (!r.read(offset, block, bytes)) {
        plat_free(block);
        return ERR_CORRUPT;
    }
    *out = block;
    return 0;
}

// The product of the shape, twice for complex, against 64 bits.
bool element_count(const int64_t *dims, size_t n, bool complex, uint64_t *out) {
    uint64_t count = 1;
    for (size_t i = 0; i < n; ++i) {
        // Dimensions below 1 are refused, so a successful count is at least 1. A complex 2 x 3
        // matrix gives 12.
        if (dims[i] < 1 || __builtin_mul_overflow(count, uint64_t(dims[i]), &count))
            return false;
    }
    if (complex && __builtin_mul_overflow(count, uint64_t{2}, &count))
        return false;
    *out = count;
    return true;
}

class symbol_loader {
public:
    // Made for a single load. The parsers below build the value in b_, which frees its block if
    // one of them refuses the file after reading it.
    symbol_loader(workspace_state *ws, int32_t handle, const load_request &q) : r_(ws, handle), q_(q) {}

    // 0 with the value in out, or the error number.
    int32_t load(matdesc *out) {
        uint8_t head[FILE_HEAD_SIZE] = {};
        const int64_t got = r_.read_some(0, head, int64_t(FILE_HEAD_SIZE));
        file_head_info info{};
        // A file shorter than the head is not refused here, since the oldest form needs only 16
        // bytes before its data.
        const file_head_result found =
            got == int64_t(FILE_HEAD_SIZE) ? recognise_file_head(head, FILE_HEAD_SIZE, &info) : FILE_HEAD_NONE;
        int32_t status;
        if (found == FILE_HEAD_BIT_ORDER)
            return ERR_BIT_ORDER;
        if (found == FILE_HEAD_FOUND) {
            status = v96(info);
        } else {
            uint8_t first[32] = {};
            const int64_t have = r_.read_some(0, first, 32);
            const int32_t mark = have == 32 ? v92_mark(first) : 0;
            // A file with no mark that this statement accepts is tried as the oldest form, which
            // has the last word on the file type.
            status = mark != 0 ? v92(first, mark) : oldest();
        }
        if (status != 0)
            return status;
        matdesc &v = b_.v;
        // A 1 x 1 real matrix holding the empty pattern is the empty matrix.
        if (md_type(v.flags) == TYPE_MATRIX && v.rows == 1 && v.cols == 1 && !(v.flags & MD_COMPLEX) &&
            (double_to_bits(v.data[0]) & 0xFFFFFFFFull) == EMPTY_MARKER_CODE && is_missing_value(v.data[0]))
            v.flags |= MD_EMPTY;
        *out = b_.release();
        return 0;
    }

private:
    // The shape of a matrix or string array from its count of dimensions.
    int32_t shape(int32_t n, uint64_t at, bool swap, int64_t *rows, int64_t *cols) {
        if (n < 0 || n > 2)
            return ERR_CORRUPT;
        *rows = *cols = 1;
        // No dimensions means 1 x 1, and nothing is read from the file.
        if (n == 0)
            return 0;
        uint8_t words[8];
        if (!r_.read(at, words, 8))
            return ERR_CORRUPT;
        // One dimension gives a row: a single 5 means 1 x 5. Eight bytes are read even then.
        // Values with the top bit set turn negative below and are refused.
        const uint32_t first = u32_at(words, swap), second = u32_at(words + 4, swap);
        *rows = n == 1 ? 1 : int64_t(int32_t(first));
        *cols = n == 1 ? int64_t(int32_t(first)) : int64_t(int32_t(second));
        return *rows >= 1 && *cols >= 1 ? 0 : ERR_CORRUPT;
    }

    // The kind in the file's head decides what is built. The statement's own kind is consulted
    // only in v96_matrix, to choose between a matrix and an array.
    int32_t v96(const file_head_info &info) {
        uint8_t h[SYMFILE_HEADER_BYTES];
        if (!r_.read(0, h, sizeof h))
            return ERR_CORRUPT;
        const bool swap = info.byte_swap != 0;
        switch (info.kind) {
        case SYMFILE_KIND_MATRIX: return v96_matrix(h, swap);
        case SYMFILE_KIND_STRING_ARRAY: return v96_string_array(h, swap, info.version);
        case SYMFILE_KIND_STRING:
            return string_value(u32_at(h + 48, swap), u32_at(h + 52, swap), u32_at(h + 72, swap));
        default: return ERR_INVALID_FILE_TYPE;
        }
    }

    int32_t v96_matrix(const uint8_t *h, bool swap) {
        const bool complex = (u32_at(h + 52, swap) & 1) != 0;
        const int32_t n = int32_t(u32_at(h + 60, swap));
        const uint64_t offset = u32_at(h + 72, swap);
        // The dimensions lie directly behind the header. Checking that all n of them fit into the
        // file also bounds what array_value allocates for them.
        if (n < 0 || offset < SYMFILE_HEADER_BYTES || !r_.fits(SYMFILE_HEADER_BYTES, uint64_t(n) * 4))
            return ERR_CORRUPT;
        // More than two dimensions make an array even if a matrix was asked for; a request for an
        // array makes one of any count.
        if (n > 2 || q_.kind == TYPE_ARRAY)
            return array_value(n, offset, complex, swap);
        int64_t rows, cols;
        if (const int32_t s = shape(n, SYMFILE_HEADER_BYTES, swap, &rows, &cols); s != 0)
            return s;
        return matrix_value(rows, cols, complex, offset, swap);
    }

    int32_t matrix_value(int64_t rows, int64_t cols, bool complex, uint64_t offset, bool swap) {
        const int64_t dims[2] = {rows, cols};
        uint64_t words;
        if (!element_count(dims, 2, complex, &words))
            return ERR_CORRUPT;
        void *block;
        if (const int32_t s = read_block(r_, offset, words, &block); s != 0)
            return s;
        // All words are doubles, imaginary parts included, so the whole block is swapped alike.
        if (swap)
            swap_words(block, words);
        matdesc &v = b_.v;
        v.flags = TYPE_MATRIX | STATE_BITS_TEMP | (complex ? uint32_t{MD_COMPLEX} : 0);
        v.data = static_cast<double *>(block);
        v.words = words;
        v.rows = rows;
        v.cols = cols;
        return 0;
    }

    // An N-dimensional array: its dimensions as doubles, then its elements.
    int32_t array_value(int32_t n, uint64_t offset, bool complex, bool swap) {
        // An array without dimensions is treated as 1 x 1, so it still carries two of them.
        const size_t dims_count = n == 0 ? 2 : size_t(n);
        int64_t *dims = static_cast<int64_t *>(plat_malloc(dims_count * sizeof(int64_t)));
        if (dims == nullptr)
            return ERR_NO_MEMORY;
        struct freer {
            int64_t *p;
            ~freer() { plat_free(p); }
        } own{dims};
        if (n == 0) {
            dims[0] = dims[1] = 1;
        } else {
            for (int32_t i = 0; i < n; ++i) {
                uint8_t w[4];
                if (!r_.read(SYMFILE_HEADER_BYTES + 4 * uint64_t(i), w, 4))
                    return ERR_CORRUPT;
                dims[i] = int32_t(u32_at(w, swap));
            }
        }
        uint64_t count, words;
        if (!element_count(dims, dims_count, complex, &count) ||
            __builtin_add_overflow(count, uint64_t(dims_count), &words) || !r_.fits(offset, count * 8))
            return ERR_CORRUPT;
        // The dimensions share the block with the elements: a real 2 x 3 x 4 array takes 3 + 24 =
        // 27 words, and its elements start at index 3.
        auto *block = static_cast<double *>(plat_malloc(size_t(words) * 8));
        if (block == nullptr)
            return ERR_NO_MEMORY;
        for (size_t i = 0; i < dims_count; ++i)
            block[i] = double(dims[i]);
        if (!r_.read(offset, block + dims_count, count * 8)) {
            // The block does not belong to b_ yet, so it has to be freed by hand.
            plat_free(block);
            return ERR_CORRUPT;
        }
        // The dimensions at the front are already in the machine's order, because u32_at swapped
        // them on reading; only the elements are left.
        if (swap)
            swap_words(block + dims_count, count);
        matdesc &v = b_.v;
        v.flags = TYPE_ARRAY | STATE_BITS_TEMP | (complex ? uint32_t{MD_COMPLEX} : 0);
        v.data = block;
        v.words = words;
        // For an array, rows holds the number of dimensions; the sizes themselves stand in the
        // block.
        v.rows = int64_t(dims_count);
        v.cols = 0;
        return 0;
    }

    // A string of cols - 1 characters in words words at offset.
    int32_t string_value(uint64_t words, uint64_t cols, uint64_t offset) {
        // cols includes the closing NUL, so it is at least 1, and words must be exactly what cols
        // needs: 11 bytes take 2 words. Text has no byte order, so nothing is swapped.
        if (cols < 1 || words != (cols + 7) / 8)
            return ERR_CORRUPT;
        void *block;
        if (const int32_t s = read_block(r_, offset, words, &block); s != 0)
            return s;
        matdesc &v = b_.v;
        v.data = static_cast<double *>(block);
        v.flags = TYPE_STRING | STATE_BITS_TEMP;
        v.words = words;
        v.rows = 1;
        v.cols = int64_t(cols);
        // Tested after b_ has taken the block, so that a refusal frees it.
        if (static_cast<const char *>(block)[cols - 1] != '\0')
            return ERR_CORRUPT;
        return 0;
    }

    int32_t v96_string_array(const uint8_t *h, bool swap, int32_t version) {
        const uint64_t count = u32_at(h + 48, swap);
        const int32_t n = int32_t(u32_at(h + 60, swap));
        const uint64_t offset = u32_at(h + 72, swap);
        int64_t rows, cols;
        if (offset < SYMFILE_HEADER_BYTES)
            return ERR_CORRUPT;
        if (const int32_t s = shape(n, SYMFILE_HEADER_BYTES, swap, &rows, &cols); s != 0)
            return s;
        const int64_t dims[2] = {rows, cols};
        uint64_t elements;
        // Every element needs at least one word of record. The bound also keeps the subtraction
        // for pool_bytes below from going under zero.
        if (!element_count(dims, 2, false, &elements) || elements > count)
            return ERR_CORRUPT;
        if (version == 2) {
            // Version 2 holds the value's own 16-byte entries, two words each, so the block can be
            // used as it was read.
            if (count < 2 * elements)
                return ERR_CORRUPT;
            void *block;
            if (const int32_t s = read_block(r_, offset, count, &block); s != 0)
                return s;
            b_.v.data = static_cast<double *>(block);
            // Only the entries are numbers; the pool behind them is text and keeps its order.
            if (swap)
                swap_words(block, 2 * elements);
            return finish_string_array(rows, cols, count);
        }
        // Version 1: 8-byte records widened to the value's 16-byte ones.
        const uint64_t pool_bytes = count * 8 - 8 * elements;
        const uint64_t pool_words = (pool_bytes + 7) / 8;
        const uint64_t words = 2 * elements + pool_words;
        if (!r_.fits(offset, count * 8))
            return ERR_CORRUPT;
        auto *block = static_cast<uint8_t *>(plat_calloc(size_t(words), 8));
        if (block == nullptr)
            return ERR_NO_MEMORY;
        b_.v.data = reinterpret_cast<double *>(block);
        // The records go into the tail of the entry area, then widen from
        // the first: record i is read before entry i overwrites it.
        uint8_t *records = block + 8 * elements;
        if (!r_.read(offset, records, 8 * elements) ||
            !r_.read(offset + 8 * elements, block + 16 * elements, pool_bytes))
            return ERR_CORRUPT;
        // Must run upwards. With 3 elements the records lie at bytes 24, 32 and 40; entry 1 covers
        // bytes 16 to 31, where only record 0 lay, and entry 2 covers record 2 after it has been
        // read.
        for (uint64_t i = 0; i < elements; ++i) {
            const uint32_t at = u32_at(records + 8 * i, swap), length = u32_at(records + 8 * i + 4, swap);
            sa_entry e{at, length};
            std::memcpy(block + 16 * i, &e, sizeof e);
        }
        return finish_string_array(rows, cols, words);
    }

    // Every record inside the pool and ending on a NUL; the first not empty.
    int32_t finish_string_array(int64_t rows, int64_t cols, uint64_t words) {
        matdesc &v = b_.v;
        const uint64_t elements = uint64_t(rows) * uint64_t(cols);
        const auto *entries = reinterpret_cast<const sa_entry *>(v.data);
        const char *pool = reinterpret_cast<const char *>(v.data) + 16 * elements;
        // The callers make sure that the block holds at least two words per element, so this does
        // not go below zero.
        const uint64_t pool_bytes = words * 8 - 16 * elements;
        for (uint64_t i = 0; i < elements; ++i) {
            const sa_entry &e = entries[i];
            // The order of the tests matters: the offset is checked before it is subtracted, and a
            // length of 0 is refused before it is used to find the last byte. In a pool of 16
            // bytes, offset 12 with length 5 fails because only 4 bytes are left.
            if (e.length == 0 || e.offset > pool_bytes || e.length > pool_bytes - e.offset ||
                pool[e.offset + e.length - 1] != '\0')
                return ERR_CORRUPT;
        }
        v.flags = TYPE_STRING_ARRAY | STATE_BITS_TEMP;
        v.words = words;
        v.rows = rows;
        v.cols = cols;
        return 0;
    }

    // The mark at 4 as this statement takes it: the mark, or 0 for none.
    int32_t v92_mark(const uint8_t *first) {
        // Read without swapping, so a matrix or string mark in the other byte order shows up
        // reversed and is passed on that way; v92 derives the swap from it. A procedure is
        // recognised in one order only.
        const uint32_t mark = u32_at(first + 4, false);
        const bool matrix = mark == SYMFILE_MARK_MATRIX || mark == __builtin_bswap32(SYMFILE_MARK_MATRIX);
        const bool string = mark == SYMFILE_MARK_STRING || mark == __builtin_bswap32(SYMFILE_MARK_STRING);
        const bool proc = mark == SYMFILE_MARK_PROC;
        if (!matrix && !string && !proc)
            return 0;
        if (q_.dataload || q_.any_form)
            return int32_t(mark);
        // Every kind that is neither a procedure nor a string takes the matrix mark, arrays
        // included.
        const bool wanted = md_is_proc_kind(q_.kind) ? proc : q_.kind == TYPE_STRING ? string : matrix;
        return wanted ? int32_t(mark) : 0;
    }

    int32_t v92(const uint8_t *h, int32_t signed_mark) {
        const uint32_t mark = uint32_t(signed_mark);
        if (mark == SYMFILE_MARK_PROC)
            return q_.dataload ? ERR_INVALID_FILE_TYPE : v92_procedure(h);
        const bool swap = mark == __builtin_bswap32(SYMFILE_MARK_MATRIX) || mark == __builtin_bswap32(SYMFILE_MARK_STRING);
        // A string has no dimension words, so its text starts right behind the header.
        if (mark == SYMFILE_MARK_STRING || mark == __builtin_bswap32(SYMFILE_MARK_STRING))
            return string_value(u32_at(h + 20, swap), u32_at(h + 24, swap), SYMFILE_HEADER_BYTES);
        const bool complex = (u32_at(h + 20, swap) & 1) != 0;
        const int32_t n = int32_t(u32_at(h + 24, swap));
        int64_t rows, cols;
        if (const int32_t s = shape(n, SYMFILE_HEADER_BYTES, swap, &rows, &cols); s != 0)
            return s;
        // The elements follow the 8 bytes for dimensions, which are absent when the count is 0.
        return matrix_value(rows, cols, complex, n == 0 ? SYMFILE_HEADER_BYTES : SYMFILE_HEADER_BYTES + 8, swap);
    }

    // The procedure keeps only its kind and its counts from the file's flag
    // word; its block is checked as a program file's procedure is.
    int32_t v92_procedure(const uint8_t *h) {
        const uint32_t flags = u32_at(h + 8, false);
        const uint64_t words = u32_at(h + 12, false);
        const uint64_t in_use = u32_at(h + 16, false);
        const int32_t major = int32_t(u32_at(h + 20, false)), minor = int32_t(u32_at(h + 24, false)),
                      patch = int32_t(u32_at(h + 28, false));
        // A procedure from before 8.0.0 has to be compiled again: 7.9.9 is refused, 8.0.0 is
        // taken.
        if (major < 8 || (major == 8 && (minor < 0 || (minor == 0 && patch < 0))))
            return ERR_RECOMPILE;
        const uint32_t type = md_type(flags);
        if (!md_is_proc_kind(type))
            return ERR_INVALID_FILE_TYPE;
        const uint32_t kept = md_proc_flags(type, md_nparams(flags), md_nreturns(flags));
        // The bytes in use cannot exceed the block. The words come from a 32-bit field, so the
        // product stays within 64 bits.
        if (in_use > words * 8 || !r_.fits(SYMFILE_HEADER_BYTES, words * 8))
            return ERR_CORRUPT;
        void *block;
        if (const int32_t s = read_block(r_, SYMFILE_HEADER_BYTES, words, &block); s != 0)
            return s;
        matdesc &v = b_.v;
        v.data = static_cast<double *>(block);
        // The record of a defined procedure, as program files give it.
        v.flags = kept;
        v.words = words;
        v.rows = 1;
        v.cols = 1;
        // Runs after b_ has taken the block, so that a procedure that fails the check is freed on
        // return.
        if (!procedure_block_ok(kept, block, words))
            return ERR_CORRUPT;
        return 0;
    }

    // Decides from the mark and the request whether the oldest form is read at all. Procedures in
    // this form are refused for every statement.
    bool old_mark_taken(uint16_t mark) const {
        if (mark == OLD_PROC || mark == OLD_PROC_32)
            return false;
        const bool matrix = mark == OLD_MATRIX || mark == OLD_MATRIX_32;
        const bool string = mark == OLD_STRING || mark == OLD_STRING_32;
        if (!matrix && !string)
            return false;
        if (q_.dataload || q_.any_form)
            return true;
        if (q_.kind == TYPE_MATRIX || q_.kind == TYPE_ARRAY)
            return matrix;
        if (q_.kind == TYPE_STRING)
            return string;
        return false;
    }

    int32_t oldest() {
        uint8_t h[16] = {};
        const int64_t got = r_.read_some(0, h, 16);
        // Two bytes are enough to judge the mark, so a short file of a foreign kind is reported as
        // a wrong type and not as a damaged file.
        if (got < 2)
            return ERR_CORRUPT;
        const uint16_t mark = u16_at(h);
        if (!old_mark_taken(mark))
            return ERR_INVALID_FILE_TYPE;
        if (got < 16)
            return ERR_CORRUPT;
        // Here the type stands at 2 and 32-bit rows, cols and byte count at 4, 8 and 12. The other
        // layout below has 16-bit rows, cols, bytes and type at 2, 4, 6 and 8. The data start at
        // 16 in both.
        if (h[1] == 0xEE) {
            const uint16_t type = u16_at(h + 2);
            const int64_t rows = int64_t(u32_at(h + 4, false)), cols = int64_t(u32_at(h + 8, false));
            const uint64_t bytes = u32_at(h + 12, false);
            if (mark == OLD_STRING_32) {
                if ((type == 31 || type == 143) && q_.kind == TYPE_STRING)
                    return old_string_array(rows, cols, bytes);
                // For types 29 and 13 the length of the text follows from cols; for the others it
                // comes from the byte count.
                const uint64_t words = (type == 29 || type == 13) ? (uint64_t(cols) + 7) / 8 : (bytes + 7) / 8;
                return old_string(words, cols);
            }
            return matrix_value(rows, cols, type == OLD_COMPLEX, 16, false);
        }
        const int64_t rows = u16_at(h + 2), cols = u16_at(h + 4);
        const uint64_t bytes = u16_at(h + 6);
        const uint16_t type = u16_at(h + 8);
        // Type 0 is read as a real matrix before the requested kind is looked at.
        if (type == 0)
            return matrix_value(rows, cols, false, 16, false);
        if (q_.kind == TYPE_MATRIX || q_.kind == TYPE_ARRAY)
            return matrix_value(rows, cols, type == OLD_COMPLEX, 16, false);
        if (q_.kind == TYPE_STRING && (type == 29 || type == 141))
            return old_string((bytes + 7) / 8, cols);
        if (q_.kind == TYPE_STRING && (type == 31 || type == 143))
            return old_string_array(rows, cols, bytes);
        return ERR_INVALID_FILE_TYPE;
    }

    int32_t old_string(uint64_t words, int64_t cols) {
        if (cols < 1 || uint64_t(cols) > words * 8)
            return ERR_CORRUPT;
        void *block;
        if (const int32_t s = read_block(r_, 16, words, &block); s != 0)
            return s;
        matdesc &v = b_.v;
        v.data = static_cast<double *>(block);
        v.flags = TYPE_STRING | STATE_BITS_TEMP;
        // The file may hold more words than the text needs, and the value counts only those
        // needed: with cols 3 and 2 words in the file this is 1.
        v.words = (uint64_t(cols) + 7) / 8;
        v.rows = 1;
        v.cols = cols;
        if (static_cast<const char *>(block)[cols - 1] != '\0')
            return ERR_CORRUPT;
        return 0;
    }

    int32_t old_string_array(int64_t rows, int64_t cols, uint64_t bytes) {
        const int64_t dims[2] = {rows, cols};
        uint64_t elements;
        const uint64_t words = (bytes + 7) / 8;
        if (!element_count(dims, 2, false, &elements) || words < 2 * elements)
            return ERR_CORRUPT;
        void *block;
        if (const int32_t s = read_block(r_, 16, words, &block); s != 0)
            return s;
        b_.v.data = static_cast<double *>(block);
        // The entries are already in the value's 16-byte layout, so they are only checked, not
        // converted.
        return finish_string_array(rows, cols, words);
    }

    symbol_reader r_;
    load_request q_;
    built_value b_;
};

// The name's text with '\' as a separator too.
void name_text(const matdesc &name, char out[FILE_PATH_MAX]) {
    copy_name_arg(out, &name);
    backslashes_to_slashes(out);
}

// dir + '/' (unless empty or ending in one) + text into out; false when it
// does not fit.
bool join_path(const char *dir, const char *text, char out[FILE_PATH_MAX]) {
    const size_t d = std::strlen(dir);
    const char *sep = d > 0 && dir[d - 1] != '/' ? "/" : "";
    const int n = std::snprintf(out, FILE_PATH_MAX, "%s%s%s", dir, sep, text);
    // snprintf returns the length it would have needed, so a result that was cut off is noticed
    // here. "data" and "x.fmt" give "data/x.fmt".
    return n >= 0 && size_t(n) < FILE_PATH_MAX;
}

// Sets a directory setting from a name: '/' appended unless empty.
void set_directory(char *setting, const char *text) {
    char joined[FILE_PATH_MAX];
    // A path that is too long leaves the setting as it was. Joining with an empty text is what
    // appends the '/': "data" becomes "data/".
    if (!join_path(text, "", joined))
        return;
    std::snprintf(setting, WS_PATH_MAX, "%s", joined);
}

// Returns the workspace's own buffer, which load_statement both reads and, through set_directory,
// writes. Matrices and arrays share one directory.
char *load_directory(workspace_state *ws, uint32_t kind) {
    if (md_is_proc_kind(kind))
        return ws->loadp_path;
    return kind == TYPE_STRING ? ws->loads_path : ws->loadm_path;
}

// Each extension has four characters; the length check in load_statement counts on that.
const char *kind_extension(uint32_t kind) {
    return md_is_proc_kind(kind) ? ".fcx" : kind == TYPE_STRING ? ".fst" : ".fmt";
}

int32_t load_file(run_ctx &ctx, const char *path, const load_request &q, matdesc *out) {
    return symbol_file_load(ctx.ws, ctx.es, path, q.kind, q.any_form, q.dataload, out);
}

// A loaded procedure goes into the statement's target at once, so that the
// assignment behind the statement finds its own block there and takes it
// without a copy: a procedure value on the stack is never freed.
int32_t install_procedure(run_ctx &ctx, int32_t top, matdesc &value) {
    const matdesc &target = ctx.stack[top - 1];
    const uint32_t kind = md_type(target.flags);
    // The target must be a reference of one of these kinds; its rows field then gives the index of
    // the global record. Anything else leaves var null and is refused below.
    matdesc *var = (target.flags & MD_TARGET_REF) != 0 && (kind == 5 || kind == 6 || kind == 8 || kind == 9 ||
                                                            kind == 13 || kind == 15 || kind == 17)
                       ? global_record(ctx.ws, target.rows)
                       : nullptr;
    const uint32_t t = var != nullptr ? md_type(var->flags) : 0;
    // The variable may be empty or hold a procedure already. If it holds a scalar or data of
    // another kind, the loaded block is freed here, since no one else owns it by now.
    if (var == nullptr || t == TYPE_SCALAR || (var->data != nullptr && !md_is_proc_kind(t))) {
        plat_free(value.data);
        value.data = nullptr;
        return ERR_ASSIGN_TYPE_MISMATCH;
    }
    // The old procedure gives way to the new one, unless both are the same block, which must stay
    // alive.
    if (var->data != nullptr && var->data != value.data)
        plat_free(var->data);
    // The scalar field belongs to the variable and not to the loaded value, so it is carried over
    // the assignment of the whole record.
    const double scalar = var->scalar;
    *var = value;
    var->scalar = scalar;
    return 0;
}

int32_t load_statement(run_ctx &ctx, int32_t top, uint32_t kind) {
    int32_t form, text_form = 0;
    // The second word is present only when the first is not 0, so it may be read only then;
    // otherwise the position in the code would be wrong for what follows.
    if (!code_read_i32(ctx, &form) || (form != 0 && !code_read_i32(ctx, &text_form)))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    // Form 0 loads nothing: the name is a directory, which becomes the setting for this kind of
    // load, and the operand is taken off the stack.
    if (form == 0) {
        if (!have_operands(ctx, top, 1))
            return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
        char text[FILE_PATH_MAX];
        name_text(ctx.stack[top], text);
        set_directory(load_directory(ctx.ws, kind), text);
        release_temporary(&ctx.stack[top]);
        ctx.stack[top] = matdesc{};
        return top - 1;
    }
    // A load needs exactly two entries in the frame, the target of the assignment below the file
    // name.
    if (top - ctx.es->current_frame->stack_bottom != 2)
        return raise_runtime_error(ctx.stack, top, ERR_WRONG_PARAMETER_COUNT);
    char text[FILE_PATH_MAX], path[FILE_PATH_MAX];
    name_text(ctx.stack[top], text);
    // A name with a separator is used as it stands; a bare name is looked up in the directory set
    // for this kind.
    const bool given = has_path_separator(text);
    if (!(given ? join_path("", text, path) : join_path(load_directory(ctx.ws, kind), text, path)))
        return raise_runtime_error(ctx.stack, top, ERR_FILE_NOT_FOUND);
    if (text_form != 0) {
        // Starts as a copy of the name operand, because load_text_numbers releases its target
        // itself when the result is ready. So there is no release here, and after a failure the
        // name is still whole on the stack.
        matdesc value = ctx.stack[top];
        const int32_t status = load_text_numbers(ctx.ws, ctx.es, &value, path);
        if (status == ERR_NO_MEMORY)
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        if (status != 0) {
            report_run_error(ctx.ws, ctx.es, status, path);
            return raise_runtime_error(ctx.stack, top, 0);
        }
        ctx.stack[top] = value;
        return top;
    }
    const load_request q{kind, has_extension(path) != 0, false};
    // Leaves room for the four characters of the extension and the NUL that strcat adds below.
    if (!q.any_form && std::strlen(path) + 4 >= FILE_PATH_MAX)
        return raise_runtime_error(ctx.stack, top, ERR_FILE_NOT_FOUND);
    if (!q.any_form)
        std::strcat(path, kind_extension(kind));
    matdesc value{};
    const int32_t status = load_file(ctx, path, q, &value);
    if (status == ERR_NO_MEMORY)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    if (status != 0) {
        report_run_error(ctx.ws, ctx.es, status, path);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    // Looks at the value and not at the statement, since a name with an extension may bring in
    // another kind than the one asked for.
    if (md_is_proc_kind(md_type(value.flags))) {
        if (const int32_t s = install_procedure(ctx, top, value); s != 0)
            return raise_runtime_error(ctx.stack, top, s);
    }
    // The name was needed only until path had been made from it, and it stays on the stack until
    // the load has succeeded.
    release_temporary(&ctx.stack[top]);
    ctx.stack[top] = value;
    return top;
}

bool name_operand_ok(const run_ctx &ctx, int32_t top) {
    return have_operands(ctx, top, 1) && (ctx.stack[top].flags & MD_TARGET_REF) == 0;
}

}  // namespace

int32_t symbol_file_load(workspace_state *ws, const run_place *run, const char *path, uint32_t kind, bool any_form,
                         bool dataload, matdesc *out) {
    const int32_t h = file_table_open(ws, run, path, 0);
    if (h < 0)
        return ERR_FILE_NOT_FOUND;
    int32_t status;
    {
        // The inner block ends the loader's life before the file is closed, and with it goes any
        // block of a refused file.
        symbol_loader loader(ws, h, load_request{kind, any_form, dataload});
        status = loader.load(out);
    }
    file_table_close(ws, run, h);
    return status;
}

int32_t stmt_load(run_ctx &ctx, int32_t top) { return load_statement(ctx, top, TYPE_MATRIX); }
int32_t stmt_loadm(run_ctx &ctx, int32_t top) { return load_statement(ctx, top, TYPE_MATRIX); }
// An array uses the directory and the ".fmt" extension of matrices; the kind only changes how the
// file's contents are built into a value.
int32_t stmt_loadarray(run_ctx &ctx, int32_t top) { return load_statement(ctx, top, TYPE_ARRAY); }
int32_t stmt_loads(run_ctx &ctx, int32_t top) { return load_statement(ctx, top, TYPE_STRING); }
int32_t stmt_loadp(run_ctx &ctx, int32_t top) { return load_statement(ctx, top, TYPE_PROC); }
int32_t stmt_loadf(run_ctx &ctx, int32_t top) { return load_statement(ctx, top, TYPE_FN); }
int32_t stmt_loadk(run_ctx &ctx, int32_t top) { return load_statement(ctx, top, TYPE_KEYWORD); }

int32_t intr_dataload(run_ctx &ctx, int32_t top) {
    if (!name_operand_ok(ctx, top))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    char path[FILE_PATH_MAX];
    name_text(ctx.stack[top], path);
    // The extension says what the file holds: ".fmt" or ".fst", either case.
    const char *point = std::strrchr(path, '.');
    const auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    uint32_t kind = 0;
    // Each test guards the next: once point[1] is an 'f' there is a point[2], and once that is not
    // NUL there is a point[3]. "a.FMT" and "a.fmt" are treated alike.
    if (point != nullptr && lower(point[1]) == 'f' && point[2] != '\0' && lower(point[3]) == 't') {
        if (lower(point[2]) == 'm')
            kind = TYPE_MATRIX;
        else if (lower(point[2]) == 's')
            kind = TYPE_STRING;
    }
    if (kind == 0)
        return raise_runtime_error(ctx.stack, top, ERR_INVALID_FILE_TYPE);
    matdesc value{};
    // The path is used as given, without a load directory. Procedures are refused for dataload, so
    // no install step is needed as in load_statement.
    const int32_t status = load_file(ctx, path, load_request{kind, true, true}, &value);
    if (status != 0)
        return raise_runtime_error(ctx.stack, top, status);
    release_temporary(&ctx.stack[top]);
    ctx.stack[top] = value;
    return top;
}

int32_t intr_asciiload(run_ctx &ctx, int32_t top) {
    if (!name_operand_ok(ctx, top))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    char path[FILE_PATH_MAX];
    name_text(ctx.stack[top], path);
    // As in load_statement, the copy of the operand is released by the loader when it succeeds,
    // and an error leaves the stack entry valid.
    matdesc value = ctx.stack[top];
    const int32_t status = load_text_numbers(ctx.ws, ctx.es, &value, path);
    if (status != 0)
        return raise_runtime_error(ctx.stack, top, status);
    ctx.stack[top] = value;
    return top;
}

// Packed conversion: fixed-length records whose fields lie in fixed
// columns, read in whole multiples of the record length.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ascor/ascor_internal.h"

namespace ascor {

namespace {

// Turns a file of fixed-length records into rows of output elements. convert_packed first settles
// the record length through check_line_ends, then reads whole records and has packed_converter
// write each field straight into the row that block_writer hands out. Both conversion and length
// check move the position of st.input, so each seeks before it reads. Failures of memory and
// writing come back as result codes, while an unreadable field ends the run through fatal.
constexpr size_t FIELD_TEXT = 80;  // a numeric field's text with its inserted '.'
constexpr size_t DUMP_LIMIT = 16;

// Callers also pass -1 for a position past the text; it matches nothing here, so they test for it
// themselves.
bool character_end(int c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r'; }

// The byte at an offset of the file; 0 beyond its end.
int byte_at(plat_file *file, uint64_t offset) {
    uint8_t b = 0;
    // Failure gives 0, which is no line end, so a file shorter than two records passes
    // check_line_ends unchanged.
    if (!plat_file_seek(file, int64_t(offset), PLAT_SEEK_SET) || plat_file_read(file, &b, 1) != 1) return 0;
    return b;
}

// Records that begin with a line end: their length grows by it (with check
// on) or a warning says the records will shift.
uint64_t check_line_ends(state &st) {
    const uint64_t n = st.record_length;
    const int at_n = byte_at(st.input, n), at_2n = byte_at(st.input, 2 * n);
    plat_file_seek(st.input, 0, PLAT_SEEK_SET);
    // With n = 80 and CR LF at bytes 80 and 81, the result is 82: the second record then starts at
    // byte 82 and the columns of its fields still count from its first data byte. A lone LF at
    // byte 80 gives 81.
    const uint64_t line_end = at_n == '\r' ? 2 : (at_n == '\n' || at_2n == '\r' || at_2n == '\n') ? 1 : 0;
    if (line_end == 0) return n;
    if (!st.check) {
        say(st, "ASCOR WARNING: some records begin with %s\n", line_end == 2 ? "CR/LF" : "newlines");
        return n;
    }
    say(st, "Records beginning with %s...", line_end == 2 ? "CR/LF" : "newline");
    say(st, " Setting record length to %d\n", int(n + line_end));
    return n + line_end;
}

class packed_converter {
public:
    explicit packed_converter(state &st) : st_(st) {}

    // The element of variable i from its field of a record.
    void convert_field(size_t i, const uint8_t *record, uint64_t record_number, uint64_t record_offset, uint8_t *element) {
        const packed_field &f = st_.fields[i];
        const uint8_t *field = record + f.start;
        const uint32_t size = st_.element_size;
        // A character field is copied raw, blanks included, and leaves character_flags alone. Ten
        // columns into an 8-byte element lose the last two; three columns set only the first three
        // bytes of the element.
        if (f.type == TYPE_CHARACTER) {
            std::memcpy(element, field, std::min<uint64_t>(size, f.width));
            return;
        }
        // Tested on the raw field, before a '.' is inserted, so that ABCD with two implied
        // decimals stays ABCD and does not become AB.CD.
        if (f.width > 0 && (is_letter(field[0]) || field[0] == '_')) {
            // A letter can be the missing symbol: with X, a field "X " is missing but "XY" is
            // text. The width test comes first so that field[1] is not read in a one-column field.
            const bool symbol_alone = field[0] == uint8_t(st_.missing_symbol) && (f.width == 1 || character_end(field[1]));
            if (symbol_alone) return store(dataset_missing_value(), element);
            return store_characters(i, field, f.width, element);
        }
        // The field's text, with a '.' before its implied decimals.
        char text[FIELD_TEXT];
        size_t length = f.width;
        // 12345 with two decimals becomes 123.45. The subtraction is unsigned, so decimals must
        // not exceed the width, and the width plus the point must fit in FIELD_TEXT.
        if (f.decimals > 0) {
            const size_t whole = f.width - f.decimals;
            std::memcpy(text, field, whole);
            text[whole] = '.';
            std::memcpy(text + whole + 1, field + whole, f.decimals);
            ++length;
        } else {
            std::memcpy(text, field, length);
        }
        size_t k = 0;
        while (k < length && text[k] == ' ') ++k;
        // The casts keep bytes above 127 positive, so none can be mistaken for the -1 that marks
        // the end.
        const int c = k < length ? static_cast<unsigned char>(text[k]) : -1;
        const int next = k + 1 < length ? static_cast<unsigned char>(text[k + 1]) : -1;
        // A blank field with implied decimals is caught here, since its inserted point is followed
        // by a blank. In ".5" a digit follows, so it goes on to be read as a number.
        if ((c == '.' || c == static_cast<unsigned char>(st_.missing_symbol)) &&
            (next == -1 || character_end(next) || next == '}' || next == 'I'))
            return store(dataset_missing_value(), element);
        if (is_letter(c) || c == '_')
            return store_characters(i, reinterpret_cast<const uint8_t *>(text + k), length - k, element);
        const size_t n = number_prefix(text + k, length - k);
        if (n > 0) return store(number_value(text + k, n), element);
        // Reached by a blank field without implied decimals, which holds no point to mark it
        // missing.
        if (k == length) return store(dataset_missing_value(), element);
        // The offset is that of the field's first column, not of the offending character; the dump
        // shows the text with its inserted point.
        const uint64_t offset = record_offset + f.start;
        say(st_, "Bad data - file %s,  line %llu,  file offset %llx hex, %llu decimal:\n", st_.input_name.c_str(),
            static_cast<unsigned long long>(record_number), static_cast<unsigned long long>(offset),
            static_cast<unsigned long long>(offset));
        print_dump(st_, reinterpret_cast<const uint8_t *>(text), std::min(length, DUMP_LIMIT));
        fatal(st_, "%s", "");
    }

private:
    // Packed numbers go into 2-byte elements truncated, not rounded.
    void store(double x, uint8_t *element) {
        // 2.9 becomes 2 and -2.9 becomes -2. The missing value is passed on untouched.
        const double y = st_.element_size == 2 && !dataset_is_missing(x) ? std::trunc(x) : x;
        encode_elements(&y, element, 1, st_.element_size);
    }

    // Up to 8 characters up to the first blank, comma, tab or line end.
    void store_characters(size_t i, const uint8_t *text, size_t length, uint8_t *element) {
        uint8_t bytes[8] = {};
        size_t n = 0;
        while (n < length && !character_end(text[n])) ++n;
        std::memcpy(bytes, text, std::min<size_t>(n, sizeof bytes));
        // The flag only rises: 0 for no text yet, 1 for text that fits, 255 once a value was
        // longer than 8 characters. A later short value does not lower it.
        uint8_t &flag = st_.character_flags[i];
        if (n > sizeof bytes) flag = 255;
        else if (flag == 0) flag = 1;
        // Narrower elements take the eight bytes as the bit pattern of a double and encode that
        // like a number.
        if (st_.element_size == 8) std::memcpy(element, bytes, sizeof bytes);
        else store(std::bit_cast<double>(bytes), element);
    }

    state &st_;
};

}  // namespace

int convert_packed(state &st) {
    const uint64_t length = check_line_ends(st);
    // Whole records per read, so that none is ever split.
    const uint64_t read_size = std::max<uint64_t>(INPUT_BUFFER, length) / length * length;
    auto *buffer = static_cast<uint8_t *>(plat_malloc(read_size));
    if (buffer == nullptr) return NO_BUFFERS;
    // Frees the buffer on every way out, also when fatal throws from inside convert_field.
    struct freer {
        uint8_t *p;
        ~freer() { plat_free(p); }
    } buffer_owner{buffer};

    int64_t size = -1;
    if (plat_file_seek(st.input, 0, PLAT_SEEK_END)) size = plat_file_tell(st.input);
    plat_file_seek(st.input, 0, PLAT_SEEK_SET);
    // A size that cannot be found counts as an empty file: no rows, and no extra bytes.
    if (size < 0) size = 0;
    const uint64_t records = uint64_t(size) / length;
    const uint64_t extra = uint64_t(size) % length;

    const size_t variables = st.inputs.size();
    block_writer block(st, uint64_t(st.element_size) * variables);
    if (!block.allocate(true)) return NO_BUFFERS;
    packed_converter cv(st);
    uint64_t record = 0;
    try {
        while (record < records) {
            const uint64_t got = plat_file_read(st.input, buffer, read_size);
            // The division drops a record cut by a short read, and the minimum keeps to the count
            // taken from the size at the start. Zero ends the loop, which would otherwise never
            // advance.
            const uint64_t in_buffer = std::min(got / length, records - record);
            if (in_buffer == 0) break;
            for (uint64_t k = 0; k < in_buffer; ++k, ++record) {
                const uint8_t *rec = buffer + k * length;
                uint8_t *row = block.slot();
                for (size_t i = 0; i < variables; ++i)
                    cv.convert_field(i, rec, record + 1, record * length, row + i * st.element_size);
                block.row_done();
            }
        }
        // Inside the try, so that a write_failed from this last write also becomes WRITE_FAILED.
        block.write();
    } catch (const write_failed &) {
        return WRITE_FAILED;
    }

    // A file of 165 bytes with length 80 has two records and 5 extra bytes from offset 160. They
    // are reported but not converted, unless they begin with a line end, which passes silently.
    if (extra > 0) {
        uint8_t tail[DUMP_LIMIT];
        size_t n = 0;
        if (plat_file_seek(st.input, int64_t(records * length), PLAT_SEEK_SET))
            n = plat_file_read(st.input, tail, std::min<uint64_t>(extra, DUMP_LIMIT));
        if (n > 0 && tail[0] != '\r' && tail[0] != '\n') {
            say(st, "%llu extra bytes at end of file %s:\n", static_cast<unsigned long long>(extra), st.input_name.c_str());
            print_dump(st, tail, n);
        }
    }
    return CONVERTED;
}

}  // namespace ascor

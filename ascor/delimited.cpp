// Delimited conversion: the input read through one buffer, split into
// values by the soft, hard, line or record rule, each value parsed as a
// number or as character data, rows put out in blocks, and the data-error
// reports.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ascor/ascor_internal.h"

namespace ascor {

namespace {

constexpr int END = -1;
// A number closer than this to the end of the buffer is parsed after a refill.
constexpr size_t EARLY_REFILL = 80;
constexpr size_t DUMP_LIMIT = 16;

enum { MISSING_DELIMITER = 1, INCOMPLETE_ROW = 2, BAD_DATA = 3, UNEXPECTED_DELIMITER = 4 };

// Where a conversion stopped, taken when it happened: the buffer may move on.
struct data_stop {
    int kind;
    int64_t offset;
    uint64_t line;
    uint8_t dump[DUMP_LIMIT];
    size_t dump_length;
};

bool numeric_missing_end(int c) {
    return c == ' ' || c == ',' || c == '\r' || c == '\t' || c == '\n' || c == '}' || c == 'I' || c == END;
}

bool character_missing_end(int c) { return c == ' ' || c == ',' || c == '\r' || c == '\t' || c == '\n' || c == END; }

bool character_end(int c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r' || c == END; }

// Bytes of the number at the start of what `at` gives (END past its end):
// a sign, digits with at most one point, an exponent with digits. 0 when
// there is none.
template <class At>
size_t scan_number(At at) {
    size_t i = 0;
    int c = at(0);
    if (c == '+' || c == '-') c = at(++i);
    size_t digits = 0;
    while (is_digit(c)) {
        ++digits;
        c = at(++i);
    }
    if (c == '.') {
        c = at(++i);
        while (is_digit(c)) {
            ++digits;
            c = at(++i);
        }
    }
    if (digits == 0) return 0;
    if (c == 'e' || c == 'E') {
        size_t j = i + 1;
        c = at(j);
        if (c == '+' || c == '-') c = at(++j);
        if (is_digit(c)) {
            while (is_digit(c)) c = at(++j);
            i = j;
        }
    }
    return i;
}

// The input file through one buffer that holds the unread rest of the data
// and, behind it, what the next read brought.
class converter {
public:
    explicit converter(state &st) : st_(st), per_(st.complex ? 2 : 1) {}
    ~converter() {
        if (data_ != nullptr) plat_free(data_);
    }
    converter(const converter &) = delete;
    converter &operator=(const converter &) = delete;

    bool allocate() {
        data_ = static_cast<char *>(plat_malloc(INPUT_BUFFER + 1));
        if (data_ == nullptr) return false;
        types_.resize(st_.inputs.size() * per_);
        for (size_t v = 0; v < types_.size(); ++v) types_[v] = st_.inputs[v / per_].type;
        return true;
    }
    size_t values() const { return types_.size(); }

    void fill() {
        len_ = pos_ = 0;
        pending_ = true;
        read_more();
    }

    template <class Sink> void soft(Sink &sink);
    template <class Sink> void hard(Sink &sink);
    template <class Sink> void line_rule(Sink &sink);
    template <class Sink> void record_rule(Sink &sink);

    bool partial_rows() const { return partial_; }

private:
    void read_more() {
        if (pending_ && len_ < INPUT_BUFFER) {
            const size_t want = INPUT_BUFFER - len_;
            const size_t got = plat_file_read(st_.input, data_ + len_, want);
            len_ += got;
            if (got < want) pending_ = false;
        }
        data_[len_] = '\0';
    }
    // Moves the unread data to the front and reads behind it.
    void refill() {
        if (pos_ > 0) {
            std::memmove(data_, data_ + pos_, len_ - pos_);
            offset_ += int64_t(pos_);
            len_ -= pos_;
            pos_ = 0;
        }
        read_more();
    }
    // The byte i places after the cursor, END past the data. Also END when
    // the buffer is full from the cursor on (a value longer than the buffer).
    int at(size_t i) {
        while (pos_ + i >= len_ && pending_) {
            if (pos_ == 0 && len_ == INPUT_BUFFER) return END;
            refill();
        }
        return pos_ + i < len_ ? static_cast<unsigned char>(data_[pos_ + i]) : END;
    }
    // The byte at the cursor. A NUL byte in the data is bad data.
    int peek() {
        const int c = at(0);
        if (c == 0) stop(BAD_DATA);
        return c;
    }
    bool at_end() { return peek() == END; }

    data_stop capture(int kind) {
        data_stop s{};
        s.kind = kind;
        s.line = line_;
        at(DUMP_LIMIT - 1);
        s.offset = offset_ + int64_t(pos_);
        s.dump_length = std::min(DUMP_LIMIT, len_ - pos_);
        std::memcpy(s.dump, data_ + pos_, s.dump_length);
        return s;
    }
    [[noreturn]] void stop(int kind) { throw capture(kind); }
    [[noreturn]] void stop_incomplete() {
        while (pending_) {
            pos_ = len_;
            refill();
        }
        pos_ = len_;
        throw capture(INCOMPLETE_ROW);
    }

    void skip_separators() {
        for (;;) {
            const int c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
                ++pos_;
            } else if (c == '\n') {
                ++pos_;
                ++line_;
            } else {
                return;
            }
        }
    }
    // Blanks, tabs and carriage returns, and line feeds when `lines`.
    void skip_white(bool lines) {
        for (;;) {
            const int c = peek();
            if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else if (c == '\n' && lines) {
                ++pos_;
                ++line_;
            } else {
                return;
            }
        }
    }

    // Bytes of the number at the cursor; 0 when there is none.
    size_t number_length() {
        return scan_number([this](size_t k) { return at(k); });
    }

    void parse_character(size_t var, double *slot) {
        uint8_t &flag = st_.character_flags[var];
        if (flag == 0) flag = 1;
        int c = peek();
        if ((c == '.' || c == symbol()) && character_missing_end(at(1))) {
            *slot = dataset_missing_value();
            ++pos_;
            return;
        }
        uint8_t bytes[8] = {};
        for (size_t n = 0; !character_end(c = peek()); ++n, ++pos_) {
            if (n < sizeof bytes) bytes[n] = uint8_t(c);
            else flag = 255;
        }
        std::memcpy(slot, bytes, sizeof bytes);
    }

    void parse_numeric(size_t var, double *slot) {
        if (pending_ && len_ - pos_ < EARLY_REFILL) refill();
        while (peek() == ' ') ++pos_;
        const int c = peek();
        if ((c == '.' || c == symbol()) && numeric_missing_end(at(1))) {
            *slot = dataset_missing_value();
            ++pos_;
            return;
        }
        if (is_letter(c) || c == '_') return parse_character(var, slot);
        const size_t n = number_length();
        if (n == 0 || (pos_ + n >= len_ && pending_)) stop(BAD_DATA);
        *slot = number_value(data_ + pos_, n);
        pos_ += n;
    }

    int symbol() const { return static_cast<unsigned char>(st_.missing_symbol); }

    void parse_value(size_t v, double *slot) {
        if (types_[v] == TYPE_NUMERIC) parse_numeric(v / per_, slot);
        else parse_character(v / per_, slot);
    }

    state &st_;
    size_t per_;                  // values per variable: 2 with COMPLEX
    std::vector<uint8_t> types_;  // per value of a row
    char *data_ = nullptr;
    size_t len_ = 0;
    size_t pos_ = 0;
    bool pending_ = false;
    int64_t offset_ = 0;  // file offset of data_[0]
    uint64_t line_ = 1;
    bool partial_ = false;
};

// Values separated by any run of blanks, tabs, line ends and commas.
template <class Sink> void converter::soft(Sink &sink) {
    const size_t last = values() - 1;
    skip_separators();
    if (at_end()) return;
    for (;;) {
        double *row = sink.row();
        for (size_t v = 0; v <= last; ++v) {
            parse_value(v, &row[v]);
            skip_separators();
            if (v != last && at_end()) stop_incomplete();
        }
        sink.put();
        if (at_end()) return;
    }
}

// Every value followed by the delimiter; white space and line ends around
// values do not count.
template <class Sink> void converter::hard(Sink &sink) {
    const size_t last = values() - 1;
    const int delimiter = static_cast<unsigned char>(st_.delimiter);
    skip_white(true);
    if (at_end()) return;
    for (;;) {
        double *row = sink.row();
        data_stop last_delimiter{};
        for (size_t v = 0; v <= last; ++v) {
            skip_white(true);
            int c = peek();
            if (c == delimiter) {
                row[v] = dataset_missing_value();
            } else {
                if (c == END) {
                    row[v] = dataset_missing_value();
                } else {
                    parse_value(v, &row[v]);
                    skip_white(true);
                    c = peek();
                }
                if (c == END) {
                    // The data end after a value that has no delimiter.
                    if (v != last || st_.n_option) stop_incomplete();
                    sink.put();
                    return;
                }
                if (c != delimiter) stop(MISSING_DELIMITER);
            }
            if (v == last) last_delimiter = capture(UNEXPECTED_DELIMITER);
            ++pos_;
        }
        skip_white(true);
        if (at_end()) {
            if (!st_.n_option) throw last_delimiter;
            sink.put();
            return;
        }
        sink.put();
    }
}

// One value per line: the line end is the delimiter.
template <class Sink> void converter::line_rule(Sink &sink) {
    const size_t last = values() - 1;
    skip_white(false);
    if (at_end()) return;
    for (;;) {
        double *row = sink.row();
        data_stop last_delimiter{};
        for (size_t v = 0; v <= last; ++v) {
            skip_white(false);
            int c = peek();
            if (c == '\n') {
                row[v] = dataset_missing_value();
            } else {
                if (c == END) {
                    row[v] = dataset_missing_value();
                } else {
                    parse_value(v, &row[v]);
                    skip_white(false);
                    c = peek();
                }
                if (c == END) {
                    if (v != last || st_.n_option) stop_incomplete();
                    sink.put();
                    return;
                }
                if (c != '\n') stop(MISSING_DELIMITER);
            }
            if (v == last) last_delimiter = capture(UNEXPECTED_DELIMITER);
            ++pos_;
            ++line_;
        }
        skip_white(false);
        if (at_end()) {
            if (!st_.n_option) throw last_delimiter;
            sink.put();
            return;
        }
        sink.put();
    }
}

// One row per line, ',' between values; a short line is completed with
// missing values.
template <class Sink> void converter::record_rule(Sink &sink) {
    const size_t last = values() - 1;
    while (!at_end()) {
        double *row = sink.row();
        for (size_t v = 0; v <= last; ++v) {
            skip_white(false);
            int c = peek();
            if (c == END || c == ',' || c == '\n') {
                row[v] = dataset_missing_value();
            } else {
                parse_value(v, &row[v]);
                skip_white(false);
                c = peek();
            }
            if (c == ',') {
                if (v == last) stop(UNEXPECTED_DELIMITER);
                ++pos_;
            } else if (c == '\n') {
                if (v == last) {
                    ++pos_;
                    ++line_;
                } else {
                    partial_ = true;
                }
            } else if (c == END) {
                if (v != last) partial_ = true;
            } else {
                stop(MISSING_DELIMITER);
            }
        }
        sink.put();
    }
}

// All variables in 8-byte elements: values are parsed into the block.
class double_sink {
public:
    explicit double_sink(block_writer &block) : block_(block) {}
    double *row() { return reinterpret_cast<double *>(block_.slot()); }
    void put() { block_.row_done(); }

private:
    block_writer &block_;
};

// All variables in 2- or 4-byte elements: a row of doubles, then encoded.
class small_sink {
public:
    small_sink(block_writer &block, size_t values, uint32_t element_size)
        : block_(block), values_(values), size_(element_size) {}
    double *row() { return values_.data(); }
    void put() {
        uint8_t *out = block_.slot();
        encode_elements(values_.data(), out, values_.size(), size_);
        block_.row_done();
    }

private:
    block_writer &block_;
    std::vector<double> values_;
    uint32_t size_;
};

// An OUTVAR selection: a row of doubles, then the selected values encoded.
class subset_sink {
public:
    subset_sink(block_writer &block, const state &st, size_t values)
        : block_(block), outputs_(st.outputs), values_(values), size_(st.element_size), per_(st.complex ? 2 : 1) {}
    double *row() { return values_.data(); }
    void put() {
        uint8_t *out = block_.slot();
        for (const output_variable &o : outputs_) {
            encode_elements(values_.data() + o.input * per_, out, per_, size_);
            out += per_ * size_;
        }
        block_.row_done();
    }

private:
    block_writer &block_;
    const std::vector<output_variable> &outputs_;
    std::vector<double> values_;
    uint32_t size_;
    size_t per_;
};

template <class Sink> void run_rule(converter &cv, Sink &sink, delimiter_rule rule) {
    switch (rule) {
    case delimiter_rule::soft: cv.soft(sink); break;
    case delimiter_rule::hard: cv.hard(sink); break;
    case delimiter_rule::line: cv.line_rule(sink); break;
    case delimiter_rule::record: cv.record_rule(sink); break;
    }
}

void print_location(state &st, const data_stop &s) {
    say(st, "%s,  line %llu,  file offset %llx hex,  %lld decimal:\n", st.input_name.c_str(),
        static_cast<unsigned long long>(s.line), static_cast<unsigned long long>(s.offset),
        static_cast<long long>(s.offset));
}

void report_bad_data(state &st, const data_stop &s) {
    switch (s.kind) {
    case INCOMPLETE_ROW:
        say(st, "End of file %s\n", st.input_name.c_str());
        say(st, "Last row incomplete - line %llu,  file offset %llx hex,  %lld decimal\n",
            static_cast<unsigned long long>(s.line), static_cast<unsigned long long>(s.offset),
            static_cast<long long>(s.offset));
        return;
    case MISSING_DELIMITER: say(st, "Missing delimiter - file "); break;
    case BAD_DATA: say(st, "Bad data - file "); break;
    default: say(st, "Unexpected delimiter - file "); break;
    }
    print_location(st, s);
    print_dump(st, s.dump, s.dump_length);
}

}  // namespace

size_t number_prefix(const char *p, size_t n) {
    return scan_number([&](size_t k) { return k < n ? static_cast<unsigned char>(p[k]) : END; });
}

double number_value(const char *p, size_t n) {
    double value = 0;
    if (std::from_chars(p + (*p == '+' ? 1 : 0), p + n, value).ec != std::errc()) {
        // Beyond the doubles: the infinities and zero, as strtod gives them.
        const std::string copy(p, n);
        value = std::strtod(copy.c_str(), nullptr);
    }
    return value;
}

int convert_delimited(state &st) {
    converter cv(st);
    if (!cv.allocate()) return NO_BUFFERS;
    block_writer block(st, uint64_t(st.element_size) * output_count(st) * (st.complex ? 2 : 1));
    if (!block.allocate(false)) return NO_BUFFERS;
    cv.fill();
    int result = CONVERTED;
    try {
        if (!st.outputs.empty()) {
            subset_sink sink(block, st, cv.values());
            run_rule(cv, sink, st.rule);
        } else if (st.element_size == 8) {
            double_sink sink(block);
            run_rule(cv, sink, st.rule);
        } else {
            small_sink sink(block, cv.values(), st.element_size);
            run_rule(cv, sink, st.rule);
        }
    } catch (const data_stop &s) {
        report_bad_data(st, s);
        result = s.kind == INCOMPLETE_ROW ? CONVERTED : DATA_ERROR;
    } catch (const write_failed &) {
        return WRITE_FAILED;
    }
    try {
        block.write();
    } catch (const write_failed &) {
        return WRITE_FAILED;
    }
    if (result == CONVERTED && cv.partial_rows())
        std::fprintf(st.err, "WARNING:  Partial record(s) found, completed with missing values.\n");
    return result;
}

}  // namespace ascor

// The output side of ascor: the working file, the names and types block,
// the header that completes the data set, the checks before rows are
// appended to an existing one, and the final rename.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ascor/ascor_internal.h"
#include "kernel/base/base.h"

namespace ascor {

namespace {

constexpr size_t HEADER_BYTES = DATASET_HEADER_BYTES;

uint32_t load_u32(const uint8_t *at) { return dataset_u32(at, false); }

void store_u32(uint8_t *at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

enum class head_kind {
    data_set,      // a v96 data set in this host's byte order
    reversed,      // a v96 data set of the other byte order
    v92,           // the older form with its own mark
    unrecognized,  // anything else
};

// What the first 128 bytes of the file to append to (zero past the end of
// a short file) hold. Any byte-order flag but 0 means the other order.
head_kind classify_head(const uint8_t bytes[HEADER_BYTES]) {
    const uint32_t marks[5] = {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
    for (int i = 0; i < 5; ++i)
        if (load_u32(bytes + 4 * i) != marks[i])
            return load_u32(bytes + 4) == DATASET_MARK_V92 ? head_kind::v92 : head_kind::unrecognized;
    const bool other_order = load_u32(bytes + 20) != 0;
    if (dataset_u32(bytes + 28, other_order) != DATASET_KIND_V96) return head_kind::unrecognized;
    return other_order ? head_kind::reversed : head_kind::data_set;
}

// The directory of the output file, where the working file is made.
std::string output_folder(const std::string &name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// A new working file of 128 zero bytes; the header comes at the end.
void write_empty_header(state &st) {
    plat_file_set_buffered(st.output, false);
    const uint8_t zeros[HEADER_BYTES] = {};
    const bool written = plat_file_write(st.output, zeros, sizeof zeros) == sizeof zeros;
    const bool closed = plat_file_close(st.output) == 0;
    st.output = nullptr;
    if (!written || !closed) fatal(st, "ASCOR - Internal error 802");
}

int64_t file_length(plat_file *file) {
    if (!plat_file_seek(file, 0, PLAT_SEEK_END)) return -1;
    return plat_file_tell(file);
}

// An existing data set must be one this run can append to: the v96 form in
// this host's byte order, with a header that matches the file's length.
void check_append_header(state &st) {
    uint8_t head[HEADER_BYTES] = {};
    plat_file_read(st.output, head, sizeof head);
    switch (classify_head(head)) {
    case head_kind::v92: fatal(st, "ascor -- v92 file format, use dsxlate before appending");
    case head_kind::unrecognized: fatal(st, "ascor -- unrecognized output file type, cannot append");
    case head_kind::reversed: fatal(st, "ascor -- byte order reversed, use dsxlate before appending");
    case head_kind::data_set: break;
    }
    dataset_header h;
    dataset_read_v96(head, 0, &h);
    const bool sizes_known = (h.element_size == 2 || h.element_size == 4 || h.element_size == 8) &&
                             load_u32(head + 52) <= 1 && h.cols >= 1 &&
                             h.header_size == dataset_header_size(DATASET_V96, h.cols);
    const int64_t length = file_length(st.output);
    if (!sizes_known || length < 0 ||
        uint64_t(length) != h.header_size + uint64_t(h.rows) * dataset_row_bytes(h))
        fatal(st, "ascor -- data set header does not match the file, cannot append");
    st.existing = h;
    st.appending_existing = true;
    st.rows = h.rows;
}

bool same_name(const char *a, const char *b) {
    for (size_t i = 0; i < NAME_BYTES; ++i)
        if (to_upper(a[i]) != to_upper(b[i])) return false;
    return true;
}

// Rows of another shape would be read as this one: the existing columns,
// names, types, element size and complex flag must be this run's.
void compare_with_existing(state &st) {
    const size_t n = output_count(st);
    const dataset_header &h = st.existing;
    if (uint64_t(h.cols) != n)
        fatal(st, "ascor -- existing data set has %lld columns, not %zu, cannot append", static_cast<long long>(h.cols),
              n);
    std::vector<char> block(n * (NAME_BYTES + 1));
    plat_file *file = plat_file_open(st.working_name.c_str(), "rb");
    const bool read = file != nullptr && plat_file_seek(file, HEADER_BYTES, PLAT_SEEK_SET) &&
                      plat_file_read(file, block.data(), block.size()) == block.size();
    if (file != nullptr) plat_file_close(file);
    if (!read) fatal(st, "ascor -- data set header does not match the file, cannot append");
    for (size_t i = 0; i < n; ++i) {
        const char *name = block.data() + i * NAME_BYTES;
        const variable &v = output_at(st, i);
        if (!same_name(name, v.name))
            fatal(st, "ascor -- column %zu of the existing data set is %.32s, not %.32s, cannot append", i + 1, name,
                  v.name);
        if (uint8_t(block[n * NAME_BYTES + i]) != v.type)
            fatal(st, "ascor -- column %.32s of the existing data set is of another type, cannot append", v.name);
    }
    if (h.element_size != st.element_size)
        fatal(st, "ascor -- existing data set has %u-byte elements, not %u, cannot append", h.element_size,
              st.element_size);
    if ((h.complex != 0) != st.complex)
        fatal(st, "ascor -- existing data set is %s, this run's data are %s, cannot append",
              h.complex != 0 ? "complex" : "real", st.complex ? "complex" : "real");
}

}  // namespace

void prepare_working_file(state &st) {
    if (st.append) {
        st.working_name = st.output_name;
        st.output = plat_file_open(st.output_name.c_str(), "r+b");
        if (st.output != nullptr) {
            check_append_header(st);
            plat_file_close(st.output);
            st.output = nullptr;
            return;
        }
        // Nothing to append to: a new data set under the output name, made
        // only where no file is, so that one that cannot be opened is never
        // replaced.
        const int fd = plat_create_new_data(st.output_name.c_str());
        if (fd < 0 || (st.output = plat_file_from_fd(fd, "wb")) == nullptr)
            fatal(st, "ASCOR - Can't create temporary output file");
        st.created_working = true;
        write_empty_header(st);
        return;
    }
    char name[2 * PATH_BUFFER + 16];
    st.output = plat_create_temp_data_file(name, sizeof name, output_folder(st.output_name).c_str(), "out_");
    if (st.output == nullptr) fatal(st, "ASCOR - Can't create temporary output file");
    st.working_name = name;
    st.created_working = true;
    // A data set of this user's that it replaces keeps its permission bits
    // (never its set-ID bits), as a plain create keeps them.
    if (plat_file_take_mode(st.output, st.output_name.c_str()) != 0)
        fatal(st, "ASCOR - Can't create temporary output file");
    write_empty_header(st);
}

void settle_element_size(state &st) {
    if (!st.outtyp_given || st.element_size == 8 || !st.character_output) return;
    if (st.check) {
        say(st, "ASCOR - Character data in output file\n");
        say(st, "       Setting output file to double precision\n");
        st.element_size = 8;
    } else {
        say(st, "ASCOR - OUTput TYPe D required for character data\n");
        say(st, "       Character data in output file will be lost\n");
    }
}

void write_variable_block(state &st, bool selection) {
    if (st.appending_existing) {
        // The block is there already and equal to this run's.
        compare_with_existing(st);
        return;
    }
    const size_t n = output_count(st);
    st.output = plat_file_open(st.working_name.c_str(), "r+b");
    if (st.output == nullptr) fatal(st, selection ? "ASCOR - Can't open temporary file 6" : "ASCOR - Can't open temporary file 760");
    plat_file_set_buffered(st.output, false);
    std::vector<char> names(n * NAME_BYTES);
    std::vector<uint8_t> types(n);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(names.data() + i * NAME_BYTES, output_at(st, i).name, NAME_BYTES);
        types[i] = output_at(st, i).type;
    }
    const size_t padding = dataset_header_size(DATASET_V96, int64_t(n)) - HEADER_BYTES - n * (NAME_BYTES + 1);
    const uint8_t zeros[8] = {};
    if (!plat_file_seek(st.output, HEADER_BYTES, PLAT_SEEK_SET) ||
        plat_file_write(st.output, names.data(), names.size()) != names.size())
        fatal(st, selection ? "ASCOR - Can't write variable names to header (2)"
                            : "ASCOR - Can't write variable names to header (1)");
    if (plat_file_write(st.output, types.data(), n) != n)
        fatal(st, selection ? "ASCOR - Can't write variable types to header (2)"
                            : "ASCOR - Can't write variable types to header (1)");
    const bool padded = plat_file_write(st.output, zeros, padding) == padding;
    const bool closed = plat_file_close(st.output) == 0;
    st.output = nullptr;
    if (!padded || !closed)
        fatal(st, selection ? "ASCOR - Can't write variable types to header (2a)"
                            : "ASCOR - Can't write variable types to header (1a)");
}

void open_working_for_rows(state &st) {
    st.output = plat_file_open(st.working_name.c_str(), "ab");
    if (st.output == nullptr) fatal(st, "ASCOR - Can't open temporary output file");
    plat_file_set_buffered(st.output, false);
    const int64_t length = file_length(st.output);
    if (length < 0) fatal(st, "ASCOR - Can't open temporary output file");
    st.length_before_rows = length;
}

void close_working_after_rows(state &st) {
    // Writes are unbuffered: each block was checked as it was written.
    if (st.output != nullptr) plat_file_close(st.output);
    st.output = nullptr;
}

void cut_back_appended_rows(state &st) {
    if (st.length_before_rows < 0) return;
    if (st.output != nullptr) {
        plat_file_truncate(st.output, st.length_before_rows);
    } else if (plat_file *file = plat_file_open(st.working_name.c_str(), "r+b"); file != nullptr) {
        plat_file_truncate(file, st.length_before_rows);
        plat_file_close(file);
    }
    st.length_before_rows = -1;
}

void complete_output(state &st) {
    st.output = plat_file_open(st.working_name.c_str(), "r+b");
    if (st.output == nullptr) fatal(st, "ASCOR - Can't open temporary output file");
    plat_file_set_buffered(st.output, false);
    bool written;
    if (st.appending_existing) {
        // Only the row count changes: the rest was found equal.
        uint8_t rows[4];
        store_u32(rows, static_cast<uint32_t>(st.rows));
        written = plat_file_seek(st.output, DATASET_ROWS_OFFSET_V96, PLAT_SEEK_SET) &&
                  plat_file_write(st.output, rows, sizeof rows) == sizeof rows;
    } else {
        dataset_header h{};
        h.form = DATASET_V96;
        h.element_size = st.element_size;
        h.complex = st.complex ? 1 : 0;
        h.cols = int64_t(output_count(st));
        h.header_size = dataset_header_size(DATASET_V96, h.cols);
        h.rows = int64_t(st.rows);
        uint8_t head[HEADER_BYTES];
        dataset_build_header(head, h);
        // ascor marks its data sets with 1 where the create statement
        // writes 2; no reader looks at the word.
        store_u32(head + 56, 1);
        written = plat_file_write(st.output, head, sizeof head) == sizeof head;
    }
    const bool closed = plat_file_close(st.output) == 0;
    st.output = nullptr;
    if (!written || !closed) fatal(st, "ASCOR - Internal error 502.3");
    // The rows belong to the data set now.
    st.length_before_rows = -1;
    if (st.append) return;
    // rename replaces an existing output in one step, so the old data set
    // stays whole until the new one takes its place.
    if (std::rename(st.working_name.c_str(), st.output_name.c_str()) != 0) {
        st.keep_working = true;
        fatal(st, "ASCOR - Can't rename working file %s to %s: %s", st.working_name.c_str(), st.output_name.c_str(),
              std::strerror(errno));
    }
}

block_writer::~block_writer() { release(); }

bool block_writer::allocate(bool shrink) {
    if (row_bytes_ == 0 || row_bytes_ > OUTPUT_BLOCK) return false;
    rows_per_block_ = OUTPUT_BLOCK / row_bytes_;
    for (;;) {
        block_ = static_cast<uint8_t *>(plat_calloc(rows_per_block_, row_bytes_));
        if (block_ != nullptr) return true;
        if (!shrink || rows_per_block_ <= 1) return false;
        --rows_per_block_;
    }
}

void block_writer::write() {
    if (rows_ == 0) return;
    const uint64_t bytes = rows_ * row_bytes_;
    // The row count is a 32-bit word of the header.
    const bool room = st_.rows + rows_ <= UINT32_MAX;
    if (!room || plat_file_write(st_.output, block_, bytes) != bytes) {
        // A part of a block would be rows nobody counts.
        if (room) plat_file_truncate(st_.output, st_.length_before_rows + int64_t(st_.rows - first_row_) * int64_t(row_bytes_));
        release();
        if (!room) say(st_, "ASCOR - A data set holds at most %u rows\n", UINT32_MAX);
        throw write_failed{};
    }
    st_.rows += rows_;
    rows_ = 0;
    std::memset(block_, 0, bytes);
}

void block_writer::release() {
    if (block_ != nullptr) plat_free(block_);
    block_ = nullptr;
    rows_ = 0;
}

void print_dump(state &st, const uint8_t *bytes, size_t count) {
    say(st, "   Hex:    ");
    for (size_t i = 0; i < count; ++i) say(st, "%02x ", bytes[i]);
    say(st, "\n   ASCII: \"");
    for (size_t i = 0; i < count; ++i) say(st, "%c", bytes[i] >= 0x20 && bytes[i] < 0x7F ? char(bytes[i]) : '\x04');
    say(st, "\"\n");
}

void report_conversion(state &st, int result) {
    bool numeric_character = false, long_character = false;
    for (size_t i = 0; i < output_count(st); ++i) {
        const size_t input = st.outputs.empty() ? i : st.outputs[i].input;
        const uint8_t flag = st.character_flags[input];
        if (flag != 0 && st.inputs[input].type == TYPE_NUMERIC) numeric_character = true;
        if (flag == 255) long_character = true;
    }
    if (numeric_character) say(st, "ASCOR - Found character data in numeric field\n");
    if (st.element_size < 8 && numeric_character) {
        say(st, "ASCOR - OUTput TYPe D required for character data\n");
        say(st, "       Character data in output file will be lost\n");
    } else if (long_character || st.truncated_fields) {
        say(st, "ASCOR - Character data longer than 8 bytes were truncated\n");
    }
    if (result == NO_BUFFERS) say(st, "ASCOR - Out of memory 2\n");
    if (result == WRITE_FAILED) say(st, "ASCOR - Disk full - conversion incomplete\n");
}

}  // namespace ascor

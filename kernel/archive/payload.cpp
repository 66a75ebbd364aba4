// Payloads: the stored size of every storable value and the writers that
// lay a value out in either byte order. Sizes and writers walk a value the
// same way, so a payload is never longer than its size says.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/base/base.h"

namespace {

// The 96 bytes are eight 4-byte fields, four 8-byte counts and the handle's reserved words, so the
// reserved words have to take up 32 bytes. lay_out_payload refuses a payload whose total differs
// from its size, so these constants change together with put_sparse.
constexpr int64_t SPARSE_MASK_AND_HANDLE = 4 + 96;
constexpr int64_t SPARSE_ROWS_RECORD = 32;
// Dimension, capacity and length take 24 bytes, followed by 16 zero bytes; the complex record has
// 24 zero bytes there and comes to 48.
constexpr int64_t SPVEC_RECORD = 40;
constexpr int64_t SPVEC_Z_RECORD = 48;
// Two 4-byte numbers and a 36-byte name. A definition and each of its members use the same layout.
constexpr int64_t STRUCT_DEF_RECORD = 44;
constexpr int64_t STRUCT_SUMMARY = 56;
// A 36-byte name, kind, scalar and type come to 52 bytes; the empty flag, two 4-byte fields and
// four 8-byte fields add the other 44.
constexpr int64_t MEMBER_RECORD = 96;
constexpr int64_t SCALAR_PAYLOAD = 8;  // stored as a 1x1 matrix

enum : uint32_t { SPARSE_PART_STORE = 1, SPARSE_PART_ROWS = 2, SPARSE_PART_DIAG = 4, SPARSE_PART_INDEX = 8 };

// The parts present decide both the size and the layout, so sparse_handle_size and put_sparse take
// the mask from here. STORE and ROWS exclude each other: a store without row vectors is saved as
// its 32-byte record alone.
uint32_t sparse_parts(const sparse_matrix *h) {
    uint32_t mask = 0;
    if (h->row_store != nullptr)
        mask |= h->row_store->vectors != nullptr ? SPARSE_PART_ROWS : SPARSE_PART_STORE;
    if (h->diag != nullptr)
        mask |= SPARSE_PART_DIAG;
    // Both arrays are written one after the other under a single bit, so one without the other
    // counts as absent.
    if (h->aux_row_array != nullptr && h->aux_col_array != nullptr)
        mask |= SPARSE_PART_INDEX;
    return mask;
}

// A complex diagonal takes two doubles an element, except in the two Hermitian kinds, which store
// one. A complex 5x3 matrix of another kind has min(5, 3) = 3 diagonal elements and so 6 doubles.
uint64_t sparse_diag_doubles(const sparse_matrix *h) {
    const uint64_t m = std::min(h->rows, h->cols);
    const uint32_t kind = spm_kind(h);
    return spm_is_complex(h) && kind != SPM_KIND_HERMITIAN_5 && kind != SPM_KIND_HERMITIAN ? 2 * m : m;
}

// A row's entry count: its capacity (equal to its length once finished).
uint64_t row_entries(const spm_rows *store, uint64_t i, bool complex) {
    if (complex) {
        const spvec_z *v = spm_row_z(store, i);
        return v != nullptr ? v->capacity : 0;
    }
    const spvec *v = spm_row(store, i);
    return v != nullptr ? v->capacity : 0;
}

// Adds up the parts in the mask. A real matrix with two row vectors of capacities 3 and 0, and no
// diagonal or index, takes 100 + 32 + (40 + 3 * 16) + 40 = 260 bytes.
int64_t sparse_handle_size(const sparse_matrix *h) {
    const uint32_t mask = sparse_parts(h);
    const bool complex = spm_is_complex(h);
    int64_t size = SPARSE_MASK_AND_HANDLE;
    if (mask & (SPARSE_PART_STORE | SPARSE_PART_ROWS))
        size += SPARSE_ROWS_RECORD;
    // An entry is a value and its index, 16 bytes, or two value parts and the index, 24 bytes. A
    // row without a vector still counts its record, because put_sparse writes one for it.
    if (mask & SPARSE_PART_ROWS)
        for (uint64_t i = 0; i < h->row_store->nrows; ++i)
            size += (complex ? SPVEC_Z_RECORD : SPVEC_RECORD) + int64_t(row_entries(h->row_store, i, complex)) *
                                                                     (complex ? 24 : 16);
    if (mask & SPARSE_PART_DIAG)
        size += 8 * int64_t(sparse_diag_doubles(h));
    if (mask & SPARSE_PART_INDEX)
        size += 8 * int64_t(h->rows + 1 + h->cols + 1);
    return size;
}

// The block words a member's payload takes (a value without a block has none).
uint64_t member_words(const matdesc &v) { return v.data != nullptr ? v.words : 0; }

// These kinds store the value's block as it stands, so their size follows from its word count.
// Sparse and structure members are measured by walking them.
bool has_member_payload(int32_t kind) {
    return kind == TYPE_MATRIX || kind == TYPE_STRING || kind == TYPE_STRING_ARRAY || kind == TYPE_ARRAY;
}

// Gives the members of all elements as one run: a 2x3 structure with 4 members each has 24. When
// there is nothing to walk the count is 0 and the pointer null, so callers can loop without a
// check of their own.
const struct_member *members_of(const matdesc *value, int64_t *count) {
    const auto *s = reinterpret_cast<const strucdesc *>(value);
    *count = 0;
    if (s->gsep == nullptr || s->rows <= 0 || s->scol <= 0 || s->member_count <= 0)
        return nullptr;
    *count = s->rows * s->scol * s->member_count;
    return s->gsep;
}

// Looks at the value's own type, not at the member's kind, so that sparse_handle is applied to
// sparse values with data only.
bool is_nonempty_sparse(const matdesc &v) {
    return md_type(v.flags) == TYPE_SPARSE && (v.flags & MD_EMPTY) == 0 && v.data != nullptr;
}

bool is_struct_value(const matdesc &v) { return md_type(v.flags) == TYPE_STRUCT; }

// Elements of a matrix or the words of an array's payload; -1 when the
// record's block is too small for them.
int64_t matrix_words(const matdesc *v) {
    // A complex matrix has two words an element: 3x4 needs 24, and a block of 20 words gives -1.
    const uint64_t n = uint64_t(v->rows) * uint64_t(v->cols) * ((v->flags & MD_COMPLEX) ? 2 : 1);
    return v->rows > 0 && v->cols > 0 && n <= v->words ? int64_t(n) : -1;
}

// For an array, rows holds the number of orders. The block starts with that many order words and
// the elements follow: orders 2, 3, 4 give 3 + 24 = 27 words, or 3 + 48 = 51 when complex.
int64_t array_words(const matdesc *v) {
    if (v->rows < 1 || uint64_t(v->rows) > v->words)
        return -1;
    uint64_t p = 1;
    for (int64_t d = 0; d < v->rows; ++d) {
        const double dim = v->data[d];
        // The negated comparison also refuses NaN. The upper bound comes before the conversion to
        // an integer, which is undefined for a double out of range.
        if (!(dim >= 0) || dim > double(v->words))
            return -1;
        p *= uint64_t(dim);
        // Testing after each factor keeps the product within the block's word count before the
        // next order is multiplied in.
        if (p > v->words)
            return -1;
    }
    // Only the elements double; the order words are counted once, in the sum below.
    if (v->flags & MD_COMPLEX)
        p *= 2;
    const uint64_t n = uint64_t(v->rows) + p;
    return n <= v->words ? int64_t(n) : -1;
}

// Each string has a two-word record, offset and length, so 2 * n words must fit in the block. The
// text after the records is not checked here.
int64_t string_array_records(const matdesc *v) {
    const uint64_t n = uint64_t(v->rows) * uint64_t(v->cols);
    return v->rows >= 0 && v->cols >= 0 && 2 * n <= v->words ? int64_t(n) : -1;
}

// Writes the payload sequentially from where the file stands, in the
// archive's byte order, never more than `limit` bytes. Given `changes`, it
// writes nothing and instead compares each byte with the one the file
// holds at its place from `at` on, keeping the runs that differ.
class payload_sink {
public:
    payload_sink(os_file *file, bool swapped, int64_t limit, std::vector<archive_range> *changes = nullptr,
                 int64_t at = 0)
        : file_(file), swapped_(swapped), limit_(limit), changes_(changes), first_(changes ? changes->size() : 0),
          at_(at) {}
    ~payload_sink() {
        plat_free(buffer_);
        plat_free(stored_);
    }
    payload_sink(const payload_sink &) = delete;
    payload_sink &operator=(const payload_sink &) = delete;

    // Has to succeed before anything is put into the sink, since the buffers do not exist until
    // then. The second buffer is needed only to compare with stored bytes.
    int start() {
        buffer_ = static_cast<uint8_t *>(plat_malloc(CAPACITY));
        if (changes_ != nullptr)
            stored_ = static_cast<uint8_t *>(plat_malloc(CAPACITY));
        return buffer_ != nullptr && (changes_ == nullptr || stored_ != nullptr) ? MDA_OK : -ERR_NO_MEMORY;
    }
    int status() const { return status_; }
    int64_t total() const { return total_; }

    // The first failure sticks: later calls do nothing, so the layout code can write field after
    // field and lay_out_payload asks for the status once at the end.
    void raw(const void *data, int64_t n) {
        if (n <= 0 || status_ != MDA_OK)
            return;
        // Compared with what is left rather than by adding first, so a large n cannot overflow the
        // sum. Nothing of a piece that does not fit is taken.
        if (n > limit_ - total_) {
            status_ = MDA_SHORT_WRITE;
            return;
        }
        total_ += n;
        if (used_ + size_t(n) <= CAPACITY) {
            std::memcpy(buffer_ + used_, data, size_t(n));
            used_ += size_t(n);
            return;
        }
        // The buffered bytes come first in the payload, so they have to leave before this piece is
        // buffered or passed on directly.
        if (!flush())
            return;
        if (size_t(n) <= CAPACITY) {
            std::memcpy(buffer_, data, size_t(n));
            used_ = size_t(n);
        } else {
            // A piece larger than the whole buffer skips it; emit takes any length.
            emit(static_cast<const uint8_t *>(data), size_t(n));
        }
    }
    void zeros(int64_t n) {
        static const uint8_t zero[64] = {};
        for (; n > 0; n -= 64)
            raw(zero, std::min<int64_t>(n, 64));
    }
    // v is a local copy, so the swap leaves the caller's number alone.
    void u32(uint32_t v) {
        if (swapped_)
            v = swap_u32(v);
        raw(&v, 4);
    }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void u64(uint64_t v) {
        if (swapped_)
            v = swap_u64(v);
        raw(&v, 8);
    }
    void i64(int64_t v) { u64(uint64_t(v)); }
    void f64(double v) { u64(double_to_bits(v)); }
    // n 8-byte numbers, each reversed in the other byte order; the value's
    // memory is never changed.
    void words(const void *data, int64_t n) {
        if (!swapped_) {
            raw(data, 8 * n);
            return;
        }
        const auto *bytes = static_cast<const uint8_t *>(data);
        while (n > 0 && status_ == MDA_OK) {
            // Earlier 4-byte fields can leave the buffer at an offset that is not a multiple of 8.
            // With 65532 bytes used no whole word fits and the buffer is flushed; with 65500 used,
            // 36 bytes remain and take 4 words.
            if (used_ + 8 > CAPACITY && !flush())
                return;
            const int64_t room = int64_t((CAPACITY - used_) / 8);
            const int64_t piece = std::min(n, room);
            if (8 * piece > limit_ - total_) {
                status_ = MDA_SHORT_WRITE;
                return;
            }
            std::memcpy(buffer_ + used_, bytes, size_t(8 * piece));
            // The swap is done on the copy in the buffer, which is what leaves the caller's block
            // untouched.
            swap_words8(buffer_ + used_, piece);
            used_ += size_t(8 * piece);
            total_ += 8 * piece;
            bytes += 8 * piece;
            n -= piece;
        }
    }
    // Needed once more after the last field, because raw and words leave their final bytes in the
    // buffer. After an earlier failure the buffered bytes are not written.
    bool flush() {
        if (status_ != MDA_OK)
            return false;
        emit(buffer_, used_);
        used_ = 0;
        return status_ == MDA_OK;
    }

private:
    // Differing bytes closer than this join one run: a run costs the undo
    // record two words.
    static constexpr int64_t JOIN = 32;

    // Data may come from the buffer or straight from a caller's block. Writing appends at the
    // file's current position, while comparing keeps its own position in at_.
    void emit(const uint8_t *data, size_t n) {
        if (changes_ == nullptr) {
            if (n > 0 && file_write(file_, data, n) != int64_t(n))
                status_ = MDA_SHORT_WRITE;
            return;
        }
        for (size_t done = 0; done < n && status_ == MDA_OK;) {
            const size_t piece = std::min(n - done, CAPACITY);
            // The stored bytes must all be there: a file that ends inside the payload gives
            // MDA_SHORT_READ instead of a list of differences.
            if (file_seek(file_, at_, 0) != at_ || file_read(file_, stored_, piece) != int64_t(piece)) {
                status_ = MDA_SHORT_READ;
                return;
            }
            for (size_t i = 0; i < piece; ++i) {
                if (data[done + i] == stored_[i])
                    continue;
                const int64_t pos = at_ + int64_t(i);
                // A run's end is one past its last byte. Differences at 100 and 120 are 120 - 101
                // = 19 apart and become {100, 121}; the next one at 160 is 39 away and starts a
                // new run. Equal bytes inside a joined run are listed with it. Runs that were in
                // the list before this payload are not extended.
                if (changes_->size() > first_ && pos - changes_->back().end < JOIN)
                    changes_->back().end = pos + 1;
                else
                    changes_->push_back({pos, pos + 1});
            }
            at_ += int64_t(piece);
            done += piece;
        }
    }

    static constexpr size_t CAPACITY = 65536;
    os_file *file_;
    bool swapped_;
    int64_t limit_;
    std::vector<archive_range> *changes_;
    size_t first_;  // the runs before it are not this payload's
    // Absolute position of the next byte to compare. It moves on only when comparing.
    int64_t at_;
    uint8_t *buffer_ = nullptr;
    uint8_t *stored_ = nullptr;
    size_t used_ = 0;
    // Bytes accepted so far, including those still in the buffer; raw and words keep it at or
    // below limit_.
    int64_t total_ = 0;
    int status_ = MDA_OK;
};

// Writes the parts in a fixed order: mask, handle fields, row store record, rows, diagonal, index
// arrays. Any field added or dropped here must be matched in sparse_handle_size.
void put_sparse(payload_sink &out, const sparse_matrix *h) {
    const uint32_t mask = sparse_parts(h);
    const bool complex = spm_is_complex(h);
    out.u32(mask);
    out.u32(h->state);
    // The packed flags are spread over six 4-byte fields: bits 0, 1 and 2 singly, bits 3 to 5, bit
    // 6, and bits 7 to 9. Flags of 26 give 0, 1, 0, 3, 0, 0.
    out.i32(int32_t(h->flags & 1));
    out.i32(int32_t((h->flags >> 1) & 1));
    out.i32(int32_t((h->flags >> 2) & 1));
    out.i32(int32_t((h->flags >> 3) & 7));
    out.i32(int32_t((h->flags >> 6) & 1));
    out.i32(int32_t((h->flags >> 7) & 7));
    // This zero is the eighth 4-byte field after the mask and fills the 32 bytes ahead of the
    // 8-byte fields.
    out.i32(0);
    out.u64(h->rows);
    out.u64(h->cols);
    for (uint64_t w : h->reserved)
        out.u64(w);
    out.u64(std::min(h->rows, h->cols));
    out.u64(h->diag_nonzeros);
    if (mask & (SPARSE_PART_STORE | SPARSE_PART_ROWS)) {
        const spm_rows *store = h->row_store;
        out.u64(store->nrows);
        out.u64(store->row_dim);
        out.u64(store->total);
        out.u64(0);
    }
    if (mask & SPARSE_PART_ROWS) {
        const spm_rows *store = h->row_store;
        for (uint64_t i = 0; i < store->nrows; ++i) {
            if (complex) {
                const spvec_z *v = spm_row_z(store, i);
                // An absent row is written from a value-initialized record, so there is one record
                // per row and the bytes agree with sparse_handle_size, which counts no entries for
                // it.
                const spvec_z none{};
                const spvec_z &r = v != nullptr ? *v : none;
                out.u64(r.dim), out.u64(r.capacity), out.u64(r.length);
                out.zeros(24);
                // The arrays are written to their capacity, not their length, because the size is
                // computed from the capacity.
                out.words(r.re, int64_t(r.capacity));
                out.words(r.im, int64_t(r.capacity));
                out.words(r.indices, int64_t(r.capacity));
            } else {
                const spvec *v = spm_row(store, i);
                const spvec none{};
                const spvec &r = v != nullptr ? *v : none;
                out.u64(r.dim), out.u64(r.capacity), out.u64(r.length);
                out.zeros(16);
                out.words(r.values, int64_t(r.capacity));
                out.words(r.indices, int64_t(r.capacity));
            }
        }
    }
    if (mask & SPARSE_PART_DIAG)
        out.words(h->diag, int64_t(sparse_diag_doubles(h)));
    if (mask & SPARSE_PART_INDEX) {
        out.words(h->aux_row_array, int64_t(h->rows + 1));
        out.words(h->aux_col_array, int64_t(h->cols + 1));
    }
}

// The field is padded with zeros after the name, so bytes behind the NUL are not stored. A name
// that fills the field is stored without a NUL. field must not exceed the 40 bytes of padded.
void put_name(payload_sink &out, const char *name, size_t field) {
    char padded[40] = {};
    std::memcpy(padded, name, strnlen(name, field));
    out.raw(padded, int64_t(field));
}

// A member's payload bytes as laid out by its kind.
void put_member_payload(payload_sink &out, const struct_member &m) {
    const matdesc &v = m.value;
    const int64_t words = int64_t(member_words(v));
    switch (m.kind) {
    case TYPE_MATRIX:
    case TYPE_ARRAY: out.words(v.data, words); break;
    // Text goes out byte for byte in both byte orders; only numbers are swapped.
    case TYPE_STRING: out.raw(v.data, 8 * words); break;
    case TYPE_STRING_ARRAY: {
        // Negative orders count as 0 and the block's own length caps the records. A 2x1 string
        // array in 7 words has 2 records: 4 words are written as numbers and the remaining 24
        // bytes as text.
        const int64_t records = std::min<int64_t>(int64_t(uint64_t(std::max<int64_t>(v.rows, 0)) *
                                                          uint64_t(std::max<int64_t>(v.cols, 0))),
                                                  words / 2);
        out.words(v.data, 2 * records);
        out.raw(reinterpret_cast<const uint8_t *>(v.data) + 16 * records, 8 * (words - 2 * records));
        break;
    }
    default: break;
    }
}

// Must give exactly what the second loop of put_member_stream writes for the member, as the
// offsets of later members build on it. A scalar gives 0 because its number sits in the record
// itself. For nested structures it recurses through struct_value_size.
int64_t member_payload_size(const struct_member &m) {
    if (has_member_payload(m.kind))
        return 8 * int64_t(member_words(m.value));
    if (m.kind == TYPE_SPARSE && is_nonempty_sparse(m.value))
        return sparse_handle_size(sparse_handle(&m.value));
    if (m.kind == TYPE_STRUCT && is_struct_value(m.value))
        return struct_value_size(&m.value);
    return 0;
}

// The member stream: the record table, then the members' payloads, whose
// offsets count from `base`, the first byte of the variable's payload.
void put_member_stream(payload_sink &out, const matdesc *value, int64_t base, int64_t at) {
    int64_t count;
    const struct_member *members = members_of(value, &count);
    // at is the absolute position of the record table. With at = 1000, three members and base =
    // 900, the first payload lies at 1000 + 3 * 96 = 1288 and its stored offset is 388.
    int64_t next = at + MEMBER_RECORD * count;
    for (int64_t i = 0; i < count; ++i) {
        const struct_member &m = members[i];
        const matdesc &v = m.value;
        put_name(out, m.name, 36);
        out.i32(m.kind);
        out.f64(m.kind == TYPE_SCALAR ? v.scalar : 0.0);
        const bool known = has_member_payload(m.kind) || m.kind == TYPE_SPARSE || m.kind == TYPE_STRUCT;
        out.i32(known || m.kind == TYPE_SCALAR ? int32_t(md_type(v.flags)) : 0);
        const int64_t size = member_payload_size(m);
        // For scalars and unlisted kinds the rest of the record is zero. They have no payload, so
        // next stays where it is.
        if (!known) {
            out.zeros(MEMBER_RECORD - 52);
            continue;
        }
        out.i32((v.flags & MD_EMPTY) ? 1 : 0);
        if (m.kind == TYPE_STRUCT) {
            const auto *s = reinterpret_cast<const strucdesc *>(&v);
            out.i32(s->def_index);
            out.i32(s->member_count);
        } else {
            out.i32((v.flags & MD_COMPLEX) ? 1 : 0);
            out.i32(0);
        }
        out.u64(v.words);
        // A nested structure records offset 0, yet next still moves past its stream, which is
        // written in turn with the other payloads.
        const bool placed = has_member_payload(m.kind) || (m.kind == TYPE_SPARSE && size > 0);
        out.i64(placed ? next - base : 0);
        out.i64(v.rows);
        out.i64(v.cols);
        next += size;
    }
    // The second walk repeats the positions of the first. A nested stream needs its absolute start
    // from next but keeps the outer base, so its offsets also count from the start of the
    // variable's payload.
    next = at + MEMBER_RECORD * count;
    for (int64_t i = 0; i < count; ++i) {
        const struct_member &m = members[i];
        if (has_member_payload(m.kind))
            put_member_payload(out, m);
        else if (m.kind == TYPE_SPARSE && is_nonempty_sparse(m.value))
            put_sparse(out, sparse_handle(&m.value));
        else if (m.kind == TYPE_STRUCT && is_struct_value(m.value))
            put_member_stream(out, &m.value, base, next);
        next += member_payload_size(m);
    }
}

// Stores every definition of the workspace, then the members of all definitions, then the summary
// and the member stream. at counts the bytes written, because the stream has to know its absolute
// position.
void put_struct(payload_sink &out, const workspace_state *ws, const matdesc *value, int64_t base) {
    const int32_t ndefs = ws->struct_defs != nullptr ? ws->struct_def_count : 0;
    int64_t at = base;
    for (int32_t d = 0; d < ndefs; ++d) {
        const struct_def &def = ws->struct_defs[d];
        out.i32(def.member_count);
        out.i32(def.index);
        put_name(out, def.name, 36);
        at += STRUCT_DEF_RECORD;
    }
    for (int32_t d = 0; d < ndefs; ++d) {
        const struct_def &def = ws->struct_defs[d];
        // A definition without a member list writes no member records, whatever its count says;
        // struct_archive_size applies the same rule.
        for (int32_t j = 0; j < def.member_count && def.members != nullptr; ++j) {
            out.i32(def.members[j].kind);
            out.i32(def.members[j].definition);
            put_name(out, def.members[j].name, 36);
            at += STRUCT_DEF_RECORD;
        }
    }
    const auto *s = reinterpret_cast<const strucdesc *>(value);
    out.zeros(8);
    out.i32(int32_t(md_type(s->flags)));
    out.i32((s->flags & MD_EMPTY) ? 1 : 0);
    out.i32(s->def_index);
    out.i32(s->member_count);
    out.u64(s->words);
    out.zeros(8);
    out.i64(s->rows);
    out.i64(s->scol);
    // Two definitions with 3 and 1 members take (2 + 4) * 44 = 264 bytes, so the stream starts at
    // base + 264 + 56 = base + 320.
    put_member_stream(out, value, base, at + STRUCT_SUMMARY);
}

}  // namespace

// A matrix is also empty when an order is not positive, and an array when it has no orders. For
// the other types only the flag or a missing block counts.
bool archive_value_empty(const matdesc *value) {
    if ((value->flags & MD_EMPTY) != 0 || value->data == nullptr)
        return true;
    switch (md_type(value->flags)) {
    case TYPE_MATRIX: return value->rows <= 0 || value->cols <= 0;
    case TYPE_ARRAY: return value->rows <= 0;
    default: return false;
    }
}

int64_t sparse_archive_size(const matdesc *value) {
    if (!is_nonempty_sparse(*value))
        return 0;
    return sparse_handle_size(sparse_handle(value));
}

// The record table and payloads of one structure value, without definitions or summary. One
// element with a scalar and a 5-word matrix takes 2 * 96 + 40 = 232 bytes.
int64_t struct_value_size(const matdesc *value) {
    int64_t count;
    const struct_member *members = members_of(value, &count);
    int64_t size = MEMBER_RECORD * count;
    for (int64_t i = 0; i < count; ++i)
        size += member_payload_size(members[i]);
    return size;
}

int64_t struct_archive_size(const workspace_state *ws, const matdesc *value) {
    int64_t size = STRUCT_SUMMARY + struct_value_size(value);
    const int32_t ndefs = ws->struct_defs != nullptr ? ws->struct_def_count : 0;
    for (int32_t d = 0; d < ndefs; ++d)
        size += STRUCT_DEF_RECORD * (1 + (ws->struct_defs[d].members != nullptr ? ws->struct_defs[d].member_count : 0));
    return size;
}

// Gives -1 for a value that cannot be stored and 0 for one stored as a directory entry alone. The
// result is used as the sink's limit and as the total the writer must reach.
int64_t archive_payload_size(const workspace_state *ws, const matdesc *value) {
    if ((value->flags & MD_TARGET_REF) != 0)
        return -1;
    switch (md_type(value->flags)) {
    case TYPE_SCALAR: return SCALAR_PAYLOAD;
    case TYPE_MATRIX: {
        if (archive_value_empty(value))
            return 0;
        const int64_t n = matrix_words(value);
        // Counted from the orders, not the block's words, so spare room at the block's end is not
        // stored.
        return n < 0 ? -1 : 8 * n;
    }
    case TYPE_ARRAY: {
        if (archive_value_empty(value))
            return 0;
        const int64_t n = array_words(value);
        return n < 0 ? -1 : 8 * n;
    }
    case TYPE_STRING:
    case TYPE_STRING_ARRAY:
        if (archive_value_empty(value))
            return 0;
        if (md_type(value->flags) == TYPE_STRING_ARRAY && string_array_records(value) < 0)
            return -1;
        // Strings keep their whole block, including the bytes after the text in the last word.
        return 8 * int64_t(value->words);
    case TYPE_STRUCT: return struct_archive_size(ws, value);
    case TYPE_SPARSE: return sparse_archive_size(value);
    default: return -1;
    }
}

namespace {

// The payload walked into the sink, the entry's type-specific fields set.
int lay_out_payload(archive_file *a, const workspace_state *ws, const matdesc *value, int64_t base,
                    archive_entry *entry, std::vector<archive_range> *changes) {
    // Measured before anything is touched: when the value is refused here or just below, the entry
    // and the file are left as they were.
    const int64_t size = archive_payload_size(ws, value);
    if (size < 0)
        return MDA_CANNOT_STORE;
    if (a->swapped && md_type(value->flags) == TYPE_SPARSE && size == 0)
        return MDA_EMPTY_FOREIGN;
    // Every type-specific field is set anew, so nothing of a replaced value
    // stays behind.
    entry->element_type = entry->dims = entry->complex_or_defs = entry->large = 0;
    entry->rows = entry->cols = entry->size = 0;
    const uint32_t type = md_type(value->flags);
    const bool complex = (value->flags & MD_COMPLEX) != 0;
    switch (type) {
    case TYPE_SCALAR:
    // A scalar becomes a 1x1 matrix in the directory, so the file does not tell the two apart.
    case TYPE_MATRIX: entry->type = ARCHIVE_MATRIX, entry->element_type = ARCHIVE_ELEMENT_DOUBLE; break;
    case TYPE_ARRAY: entry->type = ARCHIVE_ARRAY, entry->element_type = ARCHIVE_ELEMENT_DOUBLE; break;
    case TYPE_STRING: entry->type = ARCHIVE_STRING; break;
    case TYPE_STRING_ARRAY: entry->type = ARCHIVE_STRING_ARRAY; break;
    case TYPE_SPARSE: entry->type = ARCHIVE_SPARSE, entry->element_type = ARCHIVE_ELEMENT_DOUBLE; break;
    default: entry->type = ARCHIVE_STRUCT, entry->element_type = ARCHIVE_ELEMENT_DOUBLE; break;
    }
    // An empty value ends here with rows, cols and size at 0, so the orders of an empty matrix are
    // not kept. A structure goes on, having at least its summary.
    if (size == 0 && type != TYPE_STRUCT)
        return MDA_OK;
    // When comparing, the sink seeks for itself before each read.
    if (changes == nullptr && file_seek(a->file, base, 0) != base)
        return MDA_SHORT_WRITE;
    payload_sink out(a->file, a->swapped, size, changes, base);
    int status = out.start();
    if (status != MDA_OK)
        return status;
    switch (type) {
    case TYPE_SCALAR:
        entry->rows = entry->cols = 1;
        out.f64(value->scalar);
        break;
    case TYPE_MATRIX:
        entry->rows = value->rows, entry->cols = value->cols, entry->complex_or_defs = complex;
        out.words(value->data, size / 8);
        break;
    case TYPE_ARRAY:
        // The entry holds just the number of orders; the orders themselves are the first words of
        // the payload.
        entry->dims = int32_t(value->rows), entry->complex_or_defs = complex;
        out.words(value->data, size / 8);
        break;
    case TYPE_STRING:
        entry->cols = value->cols;
        out.raw(value->data, size);
        break;
    case TYPE_STRING_ARRAY: {
        entry->rows = value->rows, entry->cols = value->cols;
        const int64_t records = string_array_records(value);
        out.words(value->data, 2 * records);
        out.raw(reinterpret_cast<const uint8_t *>(value->data) + 16 * records, size - 16 * records);
        break;
    }
    case TYPE_SPARSE: {
        const sparse_matrix *h = sparse_handle(value);
        entry->rows = int64_t(h->rows), entry->cols = int64_t(h->cols), entry->complex_or_defs = spm_is_complex(h);
        put_sparse(out, h);
        break;
    }
    default: {
        const auto *s = reinterpret_cast<const strucdesc *>(value);
        entry->rows = s->rows, entry->cols = s->scol;
        // For a structure this field counts definitions, where the numeric types keep their
        // complex flag.
        entry->complex_or_defs = ws->struct_defs != nullptr ? ws->struct_def_count : 0;
        put_struct(out, ws, value, base);
        break;
    }
    }
    // The last bytes leave the buffer here, so the status is final only after this call.
    out.flush();
    if (out.status() != MDA_OK)
        return out.status();
    // The sink stops anything beyond the size; this catches a layout that came out shorter. The
    // entry's size is still 0 then.
    if (out.total() != size)
        return MDA_SHORT_WRITE;
    entry->size = size;
    entry->large = size >= ARCHIVE_LARGE_SIZE ? 1 : 0;
    return MDA_OK;
}

}  // namespace

// On failure part of the payload may already be in the file and the entry's fields may be reset,
// so the caller must not commit them as they stand.
int write_archive_payload(archive_file *a, const workspace_state *ws, const matdesc *value, int64_t base,
                          archive_entry *entry) {
    return lay_out_payload(a, ws, value, base, entry, nullptr);
}

// Adds to the plan the byte ranges the payload will write. Without over_itself that is the whole
// range: at = 4096 and size = 24 give {4096, 4120}. Otherwise the value is laid out against the
// stored bytes and only the differing runs are added.
int archive_payload_writes(archive_file *a, const workspace_state *ws, const matdesc *value, int64_t at,
                           int64_t size, bool over_itself, archive_plan *plan) {
    if (!over_itself) {
        plan->writes.push_back({at, at + size});
        return MDA_OK;
    }
    // The layout fills in an entry as it goes; here only the runs are wanted, so the directory's
    // entry stays as it is.
    archive_entry scratch{};
    return lay_out_payload(a, ws, value, at, &scratch, &plan->writes);
}

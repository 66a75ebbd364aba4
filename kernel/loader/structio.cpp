// Stored structure values, and the checks that every value read from a
// program file, structure file or image passes before the engine sees it.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"
#include "kernel/loader/loader_internal.h"

namespace {

// Nesting deeper than this is refused rather than followed: a crafted file
// could make member arrays refer to themselves.
constexpr int STRUCT_DEPTH_LIMIT = 64;

// False on overflow, and then *out holds a wrapped number that must not be used. The factors are
// passed by value, so out may point at one of them.
bool mul_u64(uint64_t a, uint64_t b, uint64_t *out) { return !__builtin_mul_overflow(a, b, out); }

// Looks no further than the field itself, so a name without a NUL is found out without reading
// past it.
bool name_terminated(const char *name, size_t size) { return std::memchr(name, 0, size) != nullptr; }

// Kinds left out, such as TYPE_SPARSE and TYPE_STRUCT_PTR, make the whole structure fail to load.
bool member_kind_storable(int32_t kind) {
    return kind == TYPE_MATRIX || kind == TYPE_STRING || kind == TYPE_STRING_ARRAY ||
           kind == TYPE_SCALAR || kind == TYPE_ARRAY || kind == TYPE_STRUCT;
}

// In a nested structure's descriptor the first four bytes of the scalar field are read as the
// definition index. They are copied out because the field is not declared as an integer.
int32_t nested_def_index(const matdesc &v) {
    int32_t index;
    std::memcpy(&index, &v.scalar, sizeof index);
    return index;
}

// Kinds whose data is one separate block. A scalar sits in its descriptor, and a nested structure
// is read and written by recursion instead.
bool kind_has_payload(int32_t kind) {
    return kind == TYPE_MATRIX || kind == TYPE_STRING || kind == TYPE_STRING_ARRAY ||
           kind == TYPE_ARRAY;
}

}  // namespace

// The range check comes first and covers both sources. Reading from a file moves its position, and
// a short read returns false with dst possibly partly filled.
bool load_source::read(uint64_t offset, void *dst, uint64_t length) const {
    if (!contains(offset, length))
        return false;
    if (image != nullptr) {
        std::memcpy(dst, image + offset, length);
        return true;
    }
    if (!plat_file_seek(file, static_cast<int64_t>(offset), PLAT_SEEK_SET))
        return false;
    return plat_file_read(file, dst, length) == length;
}

// Takes the size by seeking to the end and leaves the file at its start. Files above 2^31 - 1
// bytes are refused. The file must stay open for as long as src is read.
bool load_source_from_file(load_source *src, plat_file *file) {
    if (!plat_file_seek(file, 0, PLAT_SEEK_END))
        return false;
    const int64_t end = plat_file_tell(file);
    if (end < 0 || end > INT32_MAX || !plat_file_seek(file, 0, PLAT_SEEK_SET))
        return false;
    src->file = file;
    src->image = nullptr;
    src->size = static_cast<uint64_t>(end);
    return true;
}

// On disk the data pointer field holds an offset. Without wide_offsets just the low 32 bits count,
// so 0xFFFFFFFF00000040 gives 0x40; with them the whole number is kept and fails the range check.
uint64_t stored_offset(const value_reader &r, const void *data_field) {
    uint64_t field;
    std::memcpy(&field, data_field, sizeof field);
    return r.wide_offsets ? field : (field & 0xFFFFFFFFu);
}

// Judges a descriptor by its own fields, before any data is read. It must pass before
// value_payload_ok, which indexes the data by these sizes. has_payload tells whether the record
// claims stored data.
bool value_record_ok(const matdesc &v, bool has_payload) {
    const uint32_t type = md_type(v.flags);
    // A procedure with a block needs room for at least the block head, because value_payload_ok
    // copies the head without a further size test.
    if (md_is_proc_kind(type))
        return has_payload ? v.words >= sizeof(proc_block_head) / 8 : v.words == 0;
    if (v.flags & (MD_INDEXED_REF | MD_TARGET_REF))
        return false;
    if ((v.flags & (MD_COMPLEX | MD_EMPTY)) && type != TYPE_MATRIX && type != TYPE_ARRAY)
        return false;
    // The number lies in the descriptor itself, so there are no sizes to check.
    if (type == TYPE_SCALAR)
        return true;
    if (type == TYPE_STRUCT_PTR)
        return !has_payload;
    // A sparse variable is stored uninitialised: the format has no payload
    // for sparse storage.
    if (type == TYPE_SPARSE)
        return !has_payload && v.rows == 0 && v.words == 0;
    if (type != TYPE_MATRIX && type != TYPE_STRING && type != TYPE_STRING_ARRAY &&
        type != TYPE_ARRAY && type != TYPE_STRUCT)
        return false;
    if (!has_payload)  // an uninitialised variable: no rows, no data
        return v.rows == 0 && v.words == 0;
    if (v.words == 0 || v.rows < 1)
        return false;
    // The test above leaves rows at 1 or more, so the cast cannot turn a negative count into a
    // huge one.
    const uint64_t rows = static_cast<uint64_t>(v.rows);
    uint64_t n = 0;
    switch (type) {
    case TYPE_MATRIX:
        if (v.cols < 1 || !mul_u64(rows, static_cast<uint64_t>(v.cols), &n))
            return false;
        // Real and imaginary parts double the words: a complex 3 by 4 matrix needs exactly 24.
        if ((v.flags & MD_COMPLEX) && !mul_u64(n, 2, &n))
            return false;
        return n == v.words;
    case TYPE_STRING:
        if (rows != 1 || v.cols < 1 || static_cast<uint64_t>(v.cols) > v.words * 8)
            return false;
        // cols counts bytes, rounded up to whole words: 8 bytes take 1 word and 9 take 2.
        return v.words == (static_cast<uint64_t>(v.cols) + 7) / 8;
    case TYPE_STRING_ARRAY:
        // Each string has a two-word entry and the remaining words are the character pool, so a 2
        // by 3 array needs at least 12 words. Whether the entries fit the pool is checked with the
        // data.
        if (v.cols < 1 || !mul_u64(rows, static_cast<uint64_t>(v.cols), &n) || !mul_u64(n, 2, &n))
            return false;
        return n <= v.words;
    case TYPE_ARRAY:
        // rows is the number of dimensions here, and the sizes fill that many words at the front
        // of the block.
        return rows <= v.words;
    case TYPE_STRUCT: {
        const auto &s = reinterpret_cast<const strucdesc &>(v);
        if (s.scol < 1 || s.member_count < 1 || s.def_index < 0)
            return false;
        if (!mul_u64(rows, static_cast<uint64_t>(s.scol), &n) ||
            !mul_u64(n, static_cast<uint64_t>(s.member_count), &n) ||
            !mul_u64(n, STRUCT_MEMBER_WORDS, &n))
            return false;
        return n == v.words;
    }
    default:
        return false;
    }
}

// Builds a descriptor from the flags and size alone, to reuse the two checks. Their order matters:
// the record check proves that the head fits before the payload check copies it.
bool procedure_block_ok(uint32_t flags, const void *block, uint64_t words) {
    matdesc v{};
    v.flags = flags;
    v.words = words;
    return block != nullptr && md_is_proc_kind(md_type(flags)) && value_record_ok(v, true) &&
           value_payload_ok(v, static_cast<const uint8_t *>(block));
}

bool value_payload_ok(const matdesc &v, const uint8_t *data) {
    const uint32_t type = md_type(v.flags);
    const uint64_t bytes = v.words * 8;
    if (md_is_proc_kind(type)) {
        proc_block_head head;
        std::memcpy(&head, data, sizeof head);
        if (head.marker != PROC_BLOCK_MARKER)
            return true;  // the call refuses it as needing recompilation
        // The call reads the parameter descriptors through these fields.
        if (head.nlocals < 0 || head.nvars < 0 || md_nparams(v.flags) > uint32_t(head.nvars))
            return false;
        if (head.vars_offset < sizeof head || head.vars_offset > bytes)
            return false;
        // Comparing with the space left after vars_offset avoids a sum that could overflow; the
        // line above makes sure the subtraction does not wrap.
        return uint64_t(head.nvars) * PROC_VAR_DESC_SIZE <= bytes - head.vars_offset;
    }
    switch (type) {
    case TYPE_STRING:
        // The last counted byte must be the NUL, so reading the string stops within its block.
        return data[v.cols - 1] == 0;
    case TYPE_STRING_ARRAY: {
        const uint64_t n = static_cast<uint64_t>(v.rows) * static_cast<uint64_t>(v.cols);
        // Entries are 16 bytes each. With two strings in 5 words, the entries take 4 words and the
        // pool is 8 bytes.
        const uint64_t pool_bytes = (v.words - 2 * n) * 8;
        const uint8_t *pool = data + 16 * n;
        for (uint64_t i = 0; i < n; ++i) {
            sa_entry e;
            std::memcpy(&e, data + 16 * i, sizeof e);
            // The offset is tested before it is subtracted, so the difference cannot wrap. In an
            // 8-byte pool, offset 3 with length 5 fits, while offset 4 with length 5 is refused.
            if (e.length < 1 || e.offset > pool_bytes || e.length > pool_bytes - e.offset)
                return false;
            if (pool[e.offset + e.length - 1] != 0)
                return false;
        }
        return true;
    }
    case TYPE_ARRAY: {
        const uint64_t d = static_cast<uint64_t>(v.rows);
        uint64_t elements = 1;
        for (uint64_t i = 0; i < d; ++i) {
            double dim;
            std::memcpy(&dim, data + 8 * i, sizeof dim);
            // Written as a negated range so that a NaN, which fails every comparison, is refused
            // too. The upper bound is 2^53, well within what the cast to uint64_t can hold.
            if (!(dim >= 1.0 && dim <= 9007199254740992.0) || std::floor(dim) != dim)
                return false;
            if (!mul_u64(elements, static_cast<uint64_t>(dim), &elements))
                return false;
        }
        if ((v.flags & MD_COMPLEX) && !mul_u64(elements, 2, &elements))
            return false;
        // Two dimensions of 2 and 3 need 6 elements, so the block must be 8 words: 2 for the sizes
        // and 6 for the data.
        return elements <= v.words - d && elements == v.words - d;
    }
    default:
        return true;
    }
}

// Reads one block into new memory that the caller must release with plat_free. On failure *out
// stays null and the budget is unchanged.
load_status load_payload(value_reader &r, uint64_t offset, uint64_t words, double **out) {
    *out = nullptr;
    if (words == 0)
        return LOAD_BAD;
    // A block that reaches past the end of a file is a read that would come
    // up short; in an image it is a record that points outside it.
    const uint64_t bytes = words * 8;
    // The word count is compared first because words * 8 can wrap: 2^61 words would give 0 bytes
    // and pass the range check.
    if (words > r.src->size / 8 || !r.src->contains(offset, bytes))
        return r.src->image == nullptr ? LOAD_IO : LOAD_BAD;
    // The readers below start the budget at the size of the source, so records sharing one block
    // cannot multiply memory. In a 1000-byte source, a 600-byte block leaves 400, and a second
    // record for the same block is refused.
    if (bytes > r.budget)
        return LOAD_BAD;
    auto *block = static_cast<double *>(plat_malloc(bytes));
    if (block == nullptr)
        return LOAD_NOMEM;
    if (!r.src->read(offset, block, bytes)) {
        plat_free(block);
        return LOAD_IO;
    }
    r.budget -= bytes;
    *out = block;
    return LOAD_OK;
}

// Takes the offset out of the data field and then clears the field, so a failed load does not
// leave a number there that looks like a pointer.
load_status load_struct_value(value_reader &r, matdesc *value, int depth) {
    const uint64_t offset = stored_offset(r, &value->data);
    value->data = nullptr;
    return load_struct_value_at(r, value, offset, depth);
}

// Loads the member array, turns its offsets into null pointers, checks the members, and then loads
// their data, calling itself for nested structures. On failure everything read here is freed. The
// shared reader makes nested values draw on the same budget.
load_status load_struct_value_at(value_reader &r, matdesc *value, uint64_t offset, int depth) {
    auto *s = reinterpret_cast<strucdesc *>(value);
    s->gsep = nullptr;
    if (depth > STRUCT_DEPTH_LIMIT || !value_record_ok(*value, true))
        return LOAD_BAD;
    const struct_def *def = nullptr;
    // Without a workspace there are no definitions to compare with, and the members are checked on
    // their own fields alone.
    if (r.ws != nullptr) {
        if (s->def_index >= r.ws->struct_def_count)
            return LOAD_BAD;
        def = &r.ws->struct_defs[s->def_index];
        if (def->member_count != s->member_count)
            return LOAD_BAD;
    }
    double *block = nullptr;
    load_status st = load_payload(r, offset, value->words, &block);
    if (st != LOAD_OK)
        return st;
    auto *members = reinterpret_cast<struct_member *>(block);
    // The division is exact, since value_record_ok required words to be the product of rows,
    // columns, members and STRUCT_MEMBER_WORDS.
    const uint64_t n = value->words / STRUCT_MEMBER_WORDS;
    // The data fields hold offsets, not pointers: take them all out before
    // anything can fail, so that clean-up frees only what was read here.
    struct offset_list {
        uint64_t *at;
        ~offset_list() { plat_free(at); }
        uint64_t &operator[](uint64_t i) { return at[i]; }
    } offsets{static_cast<uint64_t *>(plat_malloc((n > 0 ? n : 1) * sizeof(uint64_t)))};
    if (offsets.at == nullptr) {
        plat_free(block);
        return LOAD_NOMEM;
    }
    for (uint64_t i = 0; i < n; ++i) {
        offsets[i] = members[i].kind == TYPE_SCALAR ? 0 : stored_offset(r, &members[i].value.data);
        members[i].value.data = nullptr;
    }
    // From here on struct_value_free does the clean-up. Each data field is null until its own
    // block has been read, so no stored offset can be freed.
    s->gsep = members;
    bool ok = true;
    for (uint64_t i = 0; ok && i < n; ++i) {
        struct_member &m = members[i];
        const uint32_t type = md_type(m.value.flags);
        ok = name_terminated(m.name, sizeof m.name) && member_kind_storable(m.kind) &&
             type == uint32_t(m.kind);
        if (ok && def != nullptr) {
            // Members are stored instance by instance: with three members per instance, entry 4 is
            // compared with description 1.
            const struct_member_desc &d = def->members[i % def->member_count];
            ok = d.kind == m.kind && std::strncmp(d.name, m.name, sizeof m.name) == 0;
            if (ok && m.kind == TYPE_STRUCT)
                ok = nested_def_index(m.value) == d.definition;
        }
        // A nested structure is left out because its own load checks the record; one with no
        // offset is checked further down.
        if (ok && m.kind != TYPE_STRUCT)
            ok = value_record_ok(m.value, offsets[i] != 0);
        // A structure owns its members whatever their bits say; give them the
        // bits a default instance has.
        const uint32_t state = m.kind == TYPE_STRUCT ? STATE_BITS_BORROWED : STATE_BITS_TEMP;
        m.value.flags = (m.value.flags & ~(MD_STATE_MASK | MD_DEPTH_MASK)) | state;
        if (m.kind == TYPE_STRUCT && offsets[i] == 0)
            ok = ok && m.value.rows == 0 && m.value.words == 0;
    }
    for (uint64_t i = 0; ok && i < n; ++i) {
        struct_member &m = members[i];
        if (offsets[i] == 0)
            continue;
        if (m.kind == TYPE_STRUCT) {
            st = load_struct_value_at(r, &m.value, offsets[i], depth + 1);
        } else if (kind_has_payload(m.kind)) {
            // The block is attached to the member before its contents are checked, so a bad one is
            // freed with the rest of the structure.
            st = load_payload(r, offsets[i], m.value.words, &m.value.data);
            if (st == LOAD_OK && !value_payload_ok(m.value, reinterpret_cast<uint8_t *>(m.value.data)))
                st = LOAD_BAD;
        }
        ok = st == LOAD_OK;
    }
    if (!ok) {
        struct_value_free(value);
        // A failed check in the first loop leaves st at LOAD_OK, and must still be returned as
        // LOAD_BAD.
        return st == LOAD_OK ? LOAD_BAD : st;
    }
    return LOAD_OK;
}

// The caller has already read the descriptor; its offset counts from the start of the file.
// Returns 0, or 1 on failure, with the data field cleared when the file cannot be measured, since
// it still held an offset.
int read_struct_value(plat_file *file, matdesc *value) {
    load_source src;
    if (!load_source_from_file(&src, file)) {
        value->data = nullptr;
        return 1;
    }
    // A structure file's offsets are signed 32-bit numbers widened to 64
    // bits: all 64 are taken, so one beyond 2^31 - 1 lies outside the file
    // instead of wrapping into it.
    value_reader r{&src, nullptr, true, src.size};
    const load_status st = load_struct_value(r, value, 0);
    return st == LOAD_OK ? 0 : 1;
}

// Offsets count from the start of the image. The blocks are copied to memory of their own, so the
// loaded value does not point into the image.
int relocate_struct_value(const void *image, size_t length, matdesc *value) {
    load_source src;
    src.image = static_cast<const uint8_t *>(image);
    src.size = length;
    value_reader r{&src, nullptr, true, src.size};
    return load_struct_value(r, value, 0) == LOAD_OK ? 0 : 1;
}

namespace {

// Current position as a stored offset, or -1 when it does not fit a
// signed 32-bit number.
int64_t stored_position(plat_file *file) {
    const int64_t at = plat_file_tell(file);
    return (at < 0 || at > static_cast<int64_t>(INT32_MAX)) ? -1 : at;
}

bool write_all(plat_file *file, const void *data, uint64_t bytes) {
    return plat_file_write(file, data, bytes) == bytes;
}

// The reverse of stored_offset with wide offsets. Afterwards the field is a number and must not be
// followed or freed.
void set_offset(matdesc *v, int64_t offset) {
    const uint64_t field = static_cast<uint64_t>(offset);
    std::memcpy(&v->data, &field, sizeof field);
}

}  // namespace

// Writes the value and frees its memory on the way, even after a failure, so the caller must not
// use the members again. The caller sets *failed to 0 first; once it is 1, nothing more is
// written. On success the data field holds the value's offset.
int write_struct_value(plat_file *file, matdesc *value, int *failed) {
    auto *members = reinterpret_cast<struct_member *>(value->data);
    if (members == nullptr)
        return *failed;
    const auto *s = reinterpret_cast<const strucdesc *>(value);
    uint64_t n = 0;
    if (s->rows > 0 && s->scol > 0 && s->member_count > 0)
        n = static_cast<uint64_t>(s->rows) * static_cast<uint64_t>(s->scol) *
            static_cast<uint64_t>(s->member_count);
    // Keeps the loop within the block when the descriptor's counts promise more members than its
    // words can hold.
    if (n > value->words / STRUCT_MEMBER_WORDS)
        n = value->words / STRUCT_MEMBER_WORDS;
    const uint64_t array_bytes = value->words * 8;
    int64_t start = -1;
    if (!*failed) {
        // This first write reserves the space, as the members' offsets are not yet known. With
        // start 100 and an array of 128 bytes, the first payload goes to 228.
        start = stored_position(file);
        if (start < 0 || !write_all(file, members, array_bytes))
            *failed = 1;
    }
    for (uint64_t i = 0; i < n; ++i) {
        struct_member &m = members[i];
        matdesc *v = &m.value;
        if (kind_has_payload(m.kind)) {
            // A null stays null and is stored as offset 0, which the reader takes as a member
            // without data.
            if (v->data == nullptr)
                continue;
            int64_t at = -1;
            if (!*failed) {
                at = stored_position(file);
                if (at < 0 || !write_all(file, v->data, v->words * 8))
                    *failed = 1;
            }
            plat_free(v->data);
            v->data = nullptr;
            if (!*failed)
                set_offset(v, at);
        } else if (m.kind == TYPE_STRUCT) {
            // The result can be ignored because failed is shared. On return v holds the nested
            // value's offset, ready for this array's second write.
            write_struct_value(file, v, failed);
        } else if (m.kind == TYPE_SPARSE && v->data != nullptr) {
            // The stored form has no place for sparse storage.
            *failed = 1;
            sparse_value_free(v);
        }
    }
    if (!*failed) {
        const int64_t end = stored_position(file);
        // Writes the array again, now with offsets, then returns to the end, so that an outer
        // structure's next payload does not overwrite what is stored here.
        if (end < 0 || !plat_file_seek(file, start, PLAT_SEEK_SET) || !write_all(file, members, array_bytes) ||
            !plat_file_seek(file, end, PLAT_SEEK_SET))
            *failed = 1;
    }
    plat_free(members);
    value->data = nullptr;
    if (!*failed)
        set_offset(value, start);
    return *failed;
}

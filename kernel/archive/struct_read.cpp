// Stored structures: definition tables read and checked, matched against
// the workspace's definitions, resolved (nested definitions first) for a
// value read without a named type, and the member records and payloads of
// an archive's structure variable.
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/archive/stored.h"
#include "kernel/base/base.h"
#include "kernel/values/values.h"

namespace {

// Two four-byte integers and 36 bytes of name. Structure files use a longer record, so
// read_stored_defs is given the size.
constexpr int64_t ARCHIVE_DEF_RECORD = 44;
// Also the size of struct_member_desc in memory, because the lists are read straight into arrays
// of it.
constexpr int64_t MEMBER_DESC = 44;
// As read below: name at 0, kind at 36, scalar at 40, empty flag at 52, complex flag or definition
// index at 56, member count at 60, words at 64, payload offset at 72, rows at 80 and columns at
// 88.
constexpr int64_t MEMBER_RECORD = 96;
constexpr int64_t SUMMARY = 56;
constexpr size_t NAME_LIMIT = 32;  // characters of a definition or member name

// The bytes are copied out because a field in a raw buffer need not be aligned for its type.
int32_t get_i32(const uint8_t *p, bool swapped) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return int32_t(swapped ? swap_u32(v) : v);
}

int64_t get_i64(const uint8_t *p, bool swapped) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return int64_t(swapped ? swap_u64(v) : v);
}

// Compares names without regard to ASCII case. It stops at a shared NUL, and two fields that agree
// up to the limit without one also count as equal.
bool lower_equal(const char *a, const char *b, size_t limit) {
    for (size_t i = 0; i < limit; ++i) {
        int ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        ca = ca >= 'A' && ca <= 'Z' ? ca + 32 : ca;
        cb = cb >= 'A' && cb <= 'Z' ? cb + 32 : cb;
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
    return true;
}

// A stored name: at most 32 characters and its NUL within the field.
bool name_ok(const char *name, size_t field) {
    // A field without a NUL is refused, which makes it valid to call strlen on a stored name
    // later. A name of 32 characters needs a field of at least 33 bytes.
    const void *nul = std::memchr(name, 0, field);
    return nul != nullptr && size_t(static_cast<const char *>(nul) - name) <= NAME_LIMIT;
}

// The nested definitions may not lead back to a definition they come
// from: every walk of the table then ends within its count.
bool acyclic(const stored_defs &t) {
    // A depth-first walk with its own stack, so a long chain of definitions does not use up the
    // call stack. If definition 0 nests 1 and 1 nests 0, the walk meets 0 while it is still marked
    // 1 and fails. A definition that is merely shared is marked 2 by then and is skipped.
    std::vector<uint8_t> mark(size_t(t.count), 0);  // 0 new, 1 on the path, 2 done
    std::vector<std::pair<int32_t, int32_t>> path;   // definition, next member
    for (int32_t root = 0; root < t.count; ++root) {
        if (mark[size_t(root)] != 0)
            continue;
        path.push_back({root, 0});
        mark[size_t(root)] = 1;
        while (!path.empty()) {
            auto &[d, k] = path.back();
            const struct_def &def = t.defs[d];
            if (k == def.member_count) {
                mark[size_t(d)] = 2;
                path.pop_back();
                continue;
            }
            // The member counter moves on before the push below, since push_back may reallocate
            // the vector and leave d and k dangling.
            const struct_member_desc &m = def.members[k++];
            if (m.kind != TYPE_STRUCT)
                continue;
            // The index is used unchecked here, because read_stored_defs has already refused
            // nested indices outside the table.
            if (mark[size_t(m.definition)] == 1)
                return false;
            if (mark[size_t(m.definition)] == 0) {
                mark[size_t(m.definition)] = 1;
                path.push_back({m.definition, 0});
            }
        }
    }
    return true;
}

}  // namespace

// The count is set as soon as the zeroed table exists, so a read that fails halfway still has its
// finished member lists freed here.
stored_defs::~stored_defs() {
    for (int32_t d = 0; defs != nullptr && d < count; ++d)
        plat_free(defs[d].members);
    plat_free(defs);
}

// Reads the table in two passes, all definition records and then all member lists, and accepts it
// once every nested index is in range and no cycle exists. On failure the partly filled table
// stays in out, whose destructor frees it.
int read_stored_defs(stored_cursor *c, int32_t count, int record, bool swapped, stored_defs *out) {
    // Dividing avoids an overflowing product and limits the allocation to what the file can hold:
    // with 100 bytes left and records of 44, a count of 3 is refused because 100 / 44 = 2.
    if (count < 1 || int64_t(count) > c->left() / record)
        return MDA_SHORT_READ;
    out->defs = static_cast<struct_def *>(plat_calloc(size_t(count), sizeof(struct_def)));
    if (out->defs == nullptr)
        return -ERR_NO_MEMORY;
    out->count = count;
    // Must hold the longest record a caller passes, which is the 56 bytes of a structure file.
    uint8_t buffer[56];
    for (int32_t d = 0; d < count; ++d) {
        int status = c->read(buffer, record, MDA_SHORT_READ);
        if (status != MDA_OK)
            return status;
        struct_def &def = out->defs[d];
        def.member_count = get_i32(buffer, swapped);
        def.index = get_i32(buffer + 4, swapped);
        // Copies the name bytes the record has, 36 for an archive record of 44, but no more than
        // the field can take.
        std::memcpy(def.name, buffer + 8, size_t(record) - 8 > sizeof def.name ? sizeof def.name : size_t(record) - 8);
        if (!name_ok(def.name, sizeof def.name) || def.member_count < 0)
            return MDA_SHORT_READ;
    }
    for (int32_t d = 0; d < count; ++d) {
        struct_def &def = out->defs[d];
        // Checked before the allocation, so a damaged count cannot ask for more memory than the
        // remaining bytes justify.
        if (int64_t(def.member_count) > c->left() / MEMBER_DESC)
            return MDA_SHORT_READ;
        if (def.member_count == 0)
            continue;
        def.members = static_cast<struct_member_desc *>(plat_malloc(size_t(def.member_count) * sizeof(struct_member_desc)));
        if (def.members == nullptr)
            return -ERR_NO_MEMORY;
        int status = c->read(def.members, def.member_count * MEMBER_DESC, MDA_SHORT_READ);
        if (status != MDA_OK)
            return status;
        for (int32_t k = 0; k < def.member_count; ++k) {
            struct_member_desc &m = def.members[k];
            // Just the two integers depend on byte order; the name is plain characters.
            if (swapped) {
                m.kind = int32_t(swap_u32(uint32_t(m.kind)));
                m.definition = int32_t(swap_u32(uint32_t(m.definition)));
            }
            if (!name_ok(m.name, sizeof m.name))
                return MDA_SHORT_READ;
            // This has to come before acyclic, which uses the index as a subscript.
            if (m.kind == TYPE_STRUCT && (m.definition < 0 || m.definition >= count))
                return MDA_NO_MATCH;
        }
    }
    return acyclic(*out) ? MDA_OK : MDA_SHORT_READ;
}

// Returns 0 when the two definitions agree in name, member count, member kinds and member names,
// and nested definitions agree in the same way. Letter case is ignored in names. The recursion
// ends because the stored table has no cycles.
int compare_struct_definitions(const workspace_state *ws, int32_t w, stored_defs *stored, int32_t s) {
    if (w < 0 || w >= ws->struct_def_count || s < 0 || s >= stored->count)
        return 1;
    const struct_def &wd = ws->struct_defs[w];
    const struct_def &sd = stored->defs[s];
    if (!lower_equal(wd.name, sd.name, sizeof wd.name) || wd.member_count != sd.member_count)
        return 1;
    for (int32_t k = 0; k < wd.member_count; ++k) {
        const struct_member_desc &a = wd.members[k], &b = sd.members[k];
        if (a.kind != b.kind || !lower_equal(a.name, b.name, sizeof a.name))
            return 1;
        if (a.kind == TYPE_STRUCT && compare_struct_definitions(ws, a.definition, stored, b.definition) != 0)
            return 1;
    }
    // The match is recorded so that remap_struct_definition_ids can translate the value
    // afterwards. Nested definitions have recorded theirs on the way here.
    stored->defs[s].index = wd.index;
    return 0;
}

namespace {

// Offers the stored definition under a name: the index it then has in the
// workspace, -1 when a different definition holds the name, or
// -ERR_NO_MEMORY - 1 when memory runs out.
int32_t offer(workspace_state *ws, const stored_defs *stored, int32_t s, const char *name) {
    const struct_def &sd = stored->defs[s];
    // A copy is changed, so the stored table keeps its own numbering, which later comparisons and
    // the member reader still need.
    std::vector<struct_member_desc> members(sd.members, sd.members + sd.member_count);
    // Nested members name the workspace's definitions, resolved before.
    for (struct_member_desc &m : members)
        if (m.kind == TYPE_STRUCT)
            m.definition = stored->defs[m.definition].index;
    const int status = struct_def_add(ws, name, sd.member_count, members.data());
    // Subtracting 1 keeps this result below -1, so callers can tell it from a name that is taken
    // by testing for less than -1.
    if (status == ERR_NO_MEMORY)
        return -ERR_NO_MEMORY - 1;
    if (status != 0)
        return -1;
    return struct_def_find(ws, name);
}

// Settles one stored definition after those it nests, because offer reads their workspace indices.
// The done marks let a shared definition be settled once, and the absence of cycles ends the
// recursion.
int resolve(workspace_state *ws, stored_defs *stored, int32_t s, bool rename,
            int (*report)(void *, const char *, const char *), void *context, std::vector<uint8_t> &done) {
    if (done[size_t(s)])
        return MDA_OK;
    const struct_def &sd = stored->defs[s];
    for (int32_t k = 0; k < sd.member_count; ++k) {
        if (sd.members[k].kind != TYPE_STRUCT)
            continue;
        const int status = resolve(ws, stored, sd.members[k].definition, rename, report, context, done);
        if (status != MDA_OK)
            return status;
    }
    // A workspace definition that already matches is reused before a new one is offered. The
    // comparison itself stores the index.
    for (int32_t w = 0; w < ws->struct_def_count; ++w) {
        if (compare_struct_definitions(ws, w, stored, s) == 0) {
            done[size_t(s)] = 1;
            return MDA_OK;
        }
    }
    int32_t chosen = offer(ws, stored, s, sd.name);
    if (chosen < -1)
        return -ERR_NO_MEMORY;
    if (chosen < 0) {
        // The suffix takes two characters, so a name of up to 30 can be renamed and still fit the
        // limit of 32.
        if (!rename || std::strlen(sd.name) + 2 > NAME_LIMIT)
            return MDA_NO_DEFINITION;
        char candidate[sizeof sd.name + 4];
        // Tries "point_1" to "point_9" for a stored name "point". The loop goes on while the name
        // is taken and stops at an accepted index or when memory runs out.
        for (int k = 1; k <= 9 && chosen == -1; ++k) {
            std::snprintf(candidate, sizeof candidate, "%s_%d", sd.name, k);
            chosen = offer(ws, stored, s, candidate);
        }
        if (chosen < -1)
            return -ERR_NO_MEMORY;
        if (chosen < 0)
            return MDA_NO_DEFINITION;
        // The report has to come before the stored name is overwritten, since sd refers to that
        // same entry. A nonzero answer abandons the read.
        if (report != nullptr && report(context, sd.name, candidate) != 0)
            return -ERR_WRITE_DISK_FULL;
        // The stored definition takes the new name too, so a later comparison by name finds the
        // workspace definition that was just added.
        std::memset(stored->defs[s].name, 0, sizeof sd.name);
        std::memcpy(stored->defs[s].name, candidate, std::strlen(candidate));
    }
    stored->defs[s].index = chosen;
    done[size_t(s)] = 1;
    return MDA_OK;
}

// Replaces stored indices with workspace indices through all nested levels. It must run once per
// value: a second run would take workspace indices for stored ones and translate them again.
void remap(const stored_defs *stored, strucdesc *value) {
    if (value->def_index >= 0 && value->def_index < stored->count)
        value->def_index = stored->defs[value->def_index].index;
    if (value->gsep == nullptr)
        return;
    const uint64_t n = value->words / STRUCT_MEMBER_WORDS;
    for (uint64_t i = 0; i < n; ++i)
        if (value->gsep[i].kind == TYPE_STRUCT)
            remap(stored, reinterpret_cast<strucdesc *>(&value->gsep[i].value));
}

}  // namespace

int resolve_struct_definition(workspace_state *ws, stored_defs *stored, int32_t s, bool rename,
                              int (*report)(void *, const char *, const char *), void *context) {
    if (s < 0 || s >= stored->count)
        return MDA_NO_MATCH;
    // The marks start fresh for each call, so definitions settled earlier are matched against the
    // workspace again.
    std::vector<uint8_t> done(size_t(stored->count), 0);
    return resolve(ws, stored, s, rename, report, context, done);
}

void remap_struct_definition_ids(const stored_defs *stored, matdesc *value) {
    remap(stored, reinterpret_cast<strucdesc *>(value));
}

// Reads the value's own description, which follows the definition table, and leaves the cursor at
// the first member record. The extents are passed on unchecked; the member reader tests them.
int read_struct_summary(stored_cursor *c, const stored_defs *stored, bool swapped, strucdesc *summary,
                        int32_t *def) {
    uint8_t b[SUMMARY];
    const int status = c->read(b, SUMMARY, MDA_SHORT_READ);
    if (status != MDA_OK)
        return status;
    *summary = strucdesc{};
    // Read as unsigned, a negative index becomes a very large one, so a single comparison rejects
    // both ends of the range.
    const uint32_t index = uint32_t(get_i32(b + 16, swapped));
    if (index >= uint32_t(stored->count))
        return MDA_NO_MATCH;
    *def = int32_t(index);
    summary->def_index = int32_t(index);
    summary->member_count = get_i32(b + 20, swapped);
    summary->flags = TYPE_STRUCT | ((get_i32(b + 12, swapped) & 1) != 0 ? uint32_t{MD_EMPTY} : 0u);
    summary->words = uint64_t(get_i64(b + 24, swapped));
    summary->rows = get_i64(b + 40, swapped);
    summary->scol = get_i64(b + 48, swapped);
    if (summary->member_count != stored->defs[index].member_count)
        return MDA_SHORT_READ;
    return MDA_OK;
}

// Reads up to the member records: the definition table, then the summary. The cursor ends with the
// variable, so later bounds tests cannot reach into the next one. For a structure entry,
// complex_or_defs holds the number of definitions.
int open_struct_variable(archive_file *a, const archive_entry *e, stored_cursor *c, stored_defs *defs,
                         strucdesc *summary, int32_t *def) {
    int status = archive_check_entry(a, e);
    if (status != MDA_OK)
        return status;
    *c = stored_cursor{a, nullptr, a->header_size + e->offset, a->header_size + e->offset + e->size};
    status = read_stored_defs(c, e->complex_or_defs, int(ARCHIVE_DEF_RECORD), a->swapped, defs);
    if (status == MDA_OK)
        status = read_struct_summary(c, defs, a->swapped, summary, def);
    return status;
}

namespace {

bool extent_ok(int64_t n) { return n >= 1 && n < ARCHIVE_EXTENT_LIMIT; }

// Builds the members of one value and, through value(), those of the values nested in it. All
// levels share one cursor, which place() moves to each payload, so the order of reads matters.
struct member_reader {
    stored_cursor *c;
    const stored_defs *stored;
    bool swapped;
    uint32_t version;
    int64_t base;

    // The payload of `words` words at a stored offset, inside the variable.
    int place(int64_t offset, uint64_t words) {
        // Each test makes the next subtraction valid, and the division avoids overflow in words *
        // 8. With 100 bytes in the variable and an offset of 40, 60 / 8 = 7 words are allowed. No
        // words at all is refused.
        if (offset < 0 || offset > c->end - base || words == 0 || words > uint64_t(c->end - base - offset) / 8)
            return MDA_SHORT_READ;
        c->at = base + offset;
        return MDA_OK;
    }

    // Reads the payload of a matrix, string, array or string array and checks it against the
    // extents in the record. The flags and extents are set after the checks pass.
    int dense(const uint8_t *r, struct_member &m, int32_t kind) {
        matdesc &v = m.value;
        const uint64_t words = uint64_t(get_i64(r + 64, swapped));
        const int64_t rows = get_i64(r + 80, swapped), cols = get_i64(r + 88, swapped);
        const bool complex = (get_i32(r + 56, swapped) & 1) != 0;
        int status = place(get_i64(r + 72, swapped), words);
        if (status != MDA_OK)
            return status;
        uint64_t block_words = words;
        int64_t n = 0;
        if (kind == TYPE_STRING_ARRAY) {
            // Both extents are tested before they are multiplied.
            if (!extent_ok(rows) || !extent_ok(cols))
                return MDA_SHORT_READ;
            n = rows * cols;
            // Versions before 8 store string array records of 8 bytes, while memory uses 16, so
            // the block grows by one word for each record. With 10 stored words and n = 2, the
            // file holds 16 bytes of records and 64 of text, and the block is 12 words: 32 bytes
            // of records and the same 64 of text.
            const int64_t width = uint32_t(version) < 8 ? 8 : 16;
            if (uint64_t(n) > words * 8 / uint64_t(width))
                return MDA_SHORT_READ;
            if (width == 8)
                block_words = words + uint64_t(n);
        }
        auto *block = static_cast<uint8_t *>(plat_malloc(size_t(block_words * 8)));
        if (block == nullptr)
            return -ERR_NO_MEMORY;
        // Set before the reads, so that the cleanup in value() frees the block if one of them
        // fails.
        v.data = reinterpret_cast<double *>(block);  // owned by the member from here
        v.words = block_words;
        if (kind == TYPE_STRING_ARRAY && block_words != words) {
            // Narrow records {u32 offset, u32 length} widened in front of the pool.
            status = c->read(block + 8 * n, 8 * n, MDA_SHORT_READ);
            if (status != MDA_OK)
                return status;
            // The narrow records sit in the second half of the space for the wide ones, so
            // widening in place would overwrite some before they were used. They are moved aside
            // first.
            std::vector<uint32_t> narrow(size_t(2 * n));
            std::memcpy(narrow.data(), block + 8 * n, size_t(8 * n));
            auto *wide = reinterpret_cast<sa_entry *>(block);
            for (int64_t k = 0; k < n; ++k) {
                uint32_t o = narrow[size_t(2 * k)], l = narrow[size_t(2 * k + 1)];
                if (swapped)
                    o = swap_u32(o), l = swap_u32(l);
                wide[k] = sa_entry{o, l};
            }
            // The text lands behind the wide records. In the example above, that is 80 - 16 = 64
            // bytes at offset 32.
            status = c->read(block + 16 * n, int64_t(words * 8) - 8 * n, MDA_SHORT_READ);
        } else {
            status = c->read(block, int64_t(words * 8), MDA_SHORT_READ);
            // In a string array the records alone are swapped, since the text after them is bytes.
            // A string has nothing to swap, and the other kinds are words throughout.
            if (status == MDA_OK && swapped && kind == TYPE_STRING_ARRAY)
                swap_words16(block, n);
            else if (status == MDA_OK && swapped && kind != TYPE_STRING)
                swap_words8(block, int64_t(words));
        }
        if (status != MDA_OK)
            return status;
        // A complex value has two words for each element. A complex matrix of 3 by 4 must
        // therefore have exactly 24 words.
        const int64_t cf = complex ? 2 : 1;
        bool ok;
        switch (kind) {
        case TYPE_MATRIX: ok = extent_ok(rows) && extent_ok(cols) && uint64_t(rows * cols * cf) == words; break;
        // The column count includes the NUL. It is checked against the block before it is used to
        // look at the last byte.
        case TYPE_STRING: ok = rows == 1 && extent_ok(cols) && uint64_t(cols) <= words * 8 && block[cols - 1] == 0; break;
        case TYPE_ARRAY:
            // For an array, rows counts the leading words that hold its orders, and the rest are
            // elements. Orders 2 and 3 in a complex array give 2 + 12 = 14 words, and 12 / 2 = 6
            // elements must match the orders.
            ok = extent_ok(rows) && uint64_t(rows) < words && (words - uint64_t(rows)) % uint64_t(cf) == 0 &&
                 archive_orders_match(reinterpret_cast<const double *>(block), rows, int64_t(words - uint64_t(rows)) / cf);
            break;
        default:
            ok = archive_records_in_pool(reinterpret_cast<const sa_entry *>(block), n, block + 16 * n,
                                 block_words * 8 - uint64_t(16 * n));
            break;
        }
        if (!ok)
            return MDA_SHORT_READ;
        const uint32_t empty = (get_i32(r + 52, swapped) & 1) != 0 ? uint32_t{MD_EMPTY} : 0u;
        v.flags = uint32_t(kind) | (complex ? uint32_t{MD_COMPLEX} : 0u) | empty;
        v.rows = rows;
        v.cols = cols;
        return MDA_OK;
    }

    int sparse(const uint8_t *r, struct_member &m) {
        matdesc &v = m.value;
        const int64_t rows = get_i64(r + 80, swapped), cols = get_i64(r + 88, swapped);
        // The empty flag is tested first, because a default member has no payload offset to go to.
        if (get_i32(r + 52, swapped) != 0) {
            // The empty sparse value of a default member; nothing is stored.
            auto *block = static_cast<uint64_t *>(plat_malloc(8));
            if (block == nullptr)
                return -ERR_NO_MEMORY;
            *block = EMPTY_MARKER_BITS;
            v = matdesc{0.0, uint32_t{TYPE_SPARSE} | MD_EMPTY, 0, 1, reinterpret_cast<double *>(block), 1, 1};
            return MDA_OK;
        }
        // One word is enough for this check: it places the cursor inside the variable, and the
        // decoder reads on from there.
        int status = place(get_i64(r + 72, swapped), 1);
        if (status != MDA_OK)
            return status;
        sparse_matrix *h = nullptr;
        status = decode_sparse_payload(c, version, (get_i32(r + 56, swapped) & 1) != 0, rows, cols, &h);
        if (status != MDA_OK)
            return status;
        v = sparse_value_of(h);
        // The member owns the matrix, so the state bits of a free-standing value are cleared.
        // dense() sets none either.
        v.flags &= ~MD_STATE_MASK;
        return MDA_OK;
    }

    // The member records of one value at the cursor, then their payloads.
    int value(strucdesc *s, int32_t def) {
        const struct_def &d = stored->defs[def];
        if (!extent_ok(s->rows) || !extent_ok(s->scol) || s->member_count != d.member_count)
            return MDA_SHORT_READ;
        uint64_t n;
        // The count of records is bounded by the bytes left before memory is allocated. A 2 by 3
        // structure with 4 members has 24 records, or 2304 bytes.
        if (__builtin_mul_overflow(uint64_t(s->rows), uint64_t(s->scol), &n) ||
            __builtin_mul_overflow(n, uint64_t(d.member_count), &n) || n > uint64_t(c->left()) / MEMBER_RECORD)
            return MDA_SHORT_READ;
        // Only payload version 8 stores the word count the writer used.
        if (version == 8 && s->words != n * STRUCT_MEMBER_WORDS)
            return MDA_SHORT_READ;
        s->words = n * STRUCT_MEMBER_WORDS;
        // The records are all taken into memory first, because reading the payloads moves the
        // shared cursor away from them.
        std::vector<uint8_t> records(size_t(n * MEMBER_RECORD));
        int status = c->read(records.data(), int64_t(n * MEMBER_RECORD), MDA_SHORT_READ);
        if (status != MDA_OK)
            return status;
        // Zeroed, so members that were not reached hold no stray pointers when a failure frees the
        // whole array.
        auto *members = static_cast<struct_member *>(plat_calloc(size_t(n), sizeof(struct_member)));
        if (members == nullptr)
            return -ERR_NO_MEMORY;
        for (uint64_t j = 0; j < n && status == MDA_OK; ++j) {
            const uint8_t *r = records.data() + j * MEMBER_RECORD;
            const struct_member_desc &desc = d.members[j % uint64_t(d.member_count)];
            struct_member &m = members[j];
            m.kind = get_i32(r + 36, swapped);
            std::memcpy(m.name, r, sizeof m.name);
            // The name and kind in each record must repeat the definition, which guards against
            // records that have slipped out of step with the table.
            if (m.kind != desc.kind || !name_ok(m.name, sizeof m.name) || !lower_equal(m.name, desc.name, sizeof m.name)) {
                status = MDA_SHORT_READ;
                break;
            }
            switch (m.kind) {
            case TYPE_MATRIX:
            case TYPE_STRING:
            case TYPE_STRING_ARRAY:
            case TYPE_ARRAY: status = dense(r, m, m.kind); break;
            case TYPE_SCALAR:
                m.value.flags = TYPE_SCALAR;
                // The bits are put in order as an integer and turned into a double afterwards, so
                // no swapped pattern is handled as a number.
                m.value.scalar = bits_to_double(uint64_t(get_i64(r + 40, swapped)));
                break;
            case TYPE_SPARSE: status = sparse(r, m); break;
            case TYPE_STRUCT: {
                auto *nested = reinterpret_cast<strucdesc *>(&m.value);
                nested->def_index = get_i32(r + 56, swapped);
                nested->member_count = get_i32(r + 60, swapped);
                nested->words = uint64_t(get_i64(r + 64, swapped));
                nested->rows = get_i64(r + 80, swapped);
                nested->scol = get_i64(r + 88, swapped);
                // The enclosing member array owns a nested value, so it is marked borrowed and not
                // temporary.
                nested->flags = TYPE_STRUCT | STATE_BITS_BORROWED |
                                ((get_i32(r + 52, swapped) & 1) != 0 ? uint32_t{MD_EMPTY} : 0u);
                // Following the table's own index ties the recursion to a table without cycles, so
                // the nesting depth is bounded.
                if (nested->def_index != desc.definition) {
                    status = MDA_NO_MATCH;
                    break;
                }
                // No offset is used here: the nested records are read where the cursor stands,
                // after this value's records and the payloads read so far. The members must
                // therefore be handled in order.
                status = value(nested, desc.definition);
                break;
            }
            default: break;  // a kind no writer stores: its name and kind only
            }
        }
        s->gsep = members;
        // One failure frees every member built so far. A nested value that failed has already
        // cleared its own member pointer, so nothing is freed twice.
        if (status != MDA_OK) {
            struct_members_free(members, int64_t(n));
            plat_free(members);
            s->gsep = nullptr;
        }
        return status;
    }
};

}  // namespace

// Expects the cursor where open_struct_variable leaves it and a def_index from the stored table.
// The indices in the finished value are still stored ones until remap_struct_definition_ids runs.
int read_struct_members(stored_cursor *c, const stored_defs *stored, bool swapped, uint32_t version,
                        int64_t base, strucdesc *value) {
    member_reader reader{c, stored, swapped, version, base};
    return reader.value(value, value->def_index);
}

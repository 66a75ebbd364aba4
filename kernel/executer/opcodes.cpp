// The opcode map and the two name tables of the language, all generated at
// compile time from opcodes.def; the listing names of opcodes for messages.
#include "kernel/executer/opcodes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "kernel/executer/opcodes.def"

namespace {

// Expands one row list at compile time into two sorted name tables, an index by code and a map of
// live operand codes, and answers lookups from them at run time. Codes below OPCODE_OPERAND_LIMIT
// are answered from the operand map and the fixed listing names; higher codes go through
// k_info_index to their row in k_infos. A name is sought by binary search, in the operator table
// first and then among the statements. All shared data is constant, so the lookups can be called
// in any order.
constexpr opcode_info k_infos[] = {
#define MX_INFO_ROW(code, ident, table, name, prec, owner, inplace, listing)                      \
    opcode_info{code, #ident, MOXEL_OPC_TABLE(table), name, prec, MOXEL_OPC_OWNER(owner), \
                MOXEL_OPC_INPLACE(inplace), listing},
    MOXEL_OPCODES(MX_INFO_ROW)
#undef MX_INFO_ROW
};
constexpr int k_info_count = static_cast<int>(sizeof k_infos / sizeof k_infos[0]);

// Byte order: the names compare as unsigned bytes, whatever char's sign.
constexpr int name_compare(const char *a, const char *b) {
    // Stops at the first differing byte. The terminating zero is the smallest byte, so a prefix
    // sorts first: "ab" against "abc" compares 0 with 'c' and gives -1.
    for (;; ++a, ++b) {
        const auto ca = static_cast<unsigned char>(*a);
        const auto cb = static_cast<unsigned char>(*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

// The result becomes the array size in sorted_rows, so both must select rows by the same test.
constexpr int table_size(opcode_table_id id) {
    int n = 0;
    for (const opcode_info &info : k_infos) n += info.table == id;
    return n;
}

// Names are unique apart from the empty name of three rows; among rows of
// equal name those that run a handler come first, then lower codes.
constexpr bool row_before(const opcode_info &a, const opcode_info &b) {
    // Codes are unique, so the last comparison makes this a total order and the tables come out
    // the same although std::sort is not stable.
    const int c = name_compare(a.name, b.name);
    if (c != 0) return c < 0;
    const bool ha = a.owner != OWN_NONE, hb = b.owner != OWN_NONE;
    if (ha != hb) return ha;
    return a.code < b.code;
}

// N must be table_size(id): with a larger N the sort would dereference null pointers, with a
// smaller one the picks would run past the array. Pointers to the full rows are sorted because
// row_before needs the owner, which opcode_row does not carry.
template <int N>
constexpr std::array<opcode_row, N> sorted_rows(opcode_table_id id) {
    std::array<const opcode_info *, N> picked{};
    int n = 0;
    for (const opcode_info &info : k_infos)
        if (info.table == id) picked[n++] = &info;
    std::sort(picked.begin(), picked.end(),
              [](const opcode_info *a, const opcode_info *b) { return row_before(*a, *b); });
    std::array<opcode_row, N> rows{};
    for (int i = 0; i < N; ++i) rows[i] = opcode_row{picked[i]->name, picked[i]->code, picked[i]->precedence};
    return rows;
}

constexpr int k_ops_count = table_size(TBL_OPS);
constexpr int k_stmt_count = table_size(TBL_STMT);
constexpr auto k_ops_rows = sorted_rows<k_ops_count>(TBL_OPS);
constexpr auto k_stmt_rows = sorted_rows<k_stmt_count>(TBL_STMT);

// Index into k_infos by code, -1 for codes the map does not hold.
constexpr auto k_info_index = [] {
    // One slot more than OPCODE_MAX, so that OPCODE_MAX itself is a valid index.
    std::array<int16_t, OPCODE_MAX + 1> index{};
    // Zero is the index of the first row, so absent codes need a value of their own.
    for (auto &slot : index) slot = -1;
    // A repeated code overwrites the slot of the earlier row; codes_valid detects this by counting
    // the filled slots.
    for (int i = 0; i < k_info_count; ++i) index[k_infos[i].code] = static_cast<int16_t>(i);
    return index;
}();

// Operand codes not listed in opcodes.def stay false. The index is the whole code, with its
// indexed and target bits, so each combination must be listed to be live.
constexpr auto k_operand_live = [] {
    std::array<bool, OPCODE_OPERAND_LIMIT> live{};
#define MX_OPERAND_LIVE(code, ident) live[code] = true;
    MOXEL_OPERAND_OPCODES(MX_OPERAND_LIVE)
#undef MX_OPERAND_LIVE
    return live;
}();

// Three rows with codes 1131, 1131 and 1132 fill only two slots, so the count differs from the
// number of rows and the build stops.
constexpr bool codes_valid() {
    for (const opcode_info &info : k_infos)
        if (info.code < OPCODE_OPERAND_LIMIT || info.code > OPCODE_MAX) return false;
    int seen = 0;
    for (int16_t slot : k_info_index) seen += slot >= 0;
    return seen == k_info_count;  // no code given twice
}
static_assert(codes_valid(), "opcodes.def: codes out of range or given twice");

// Fixed listing names of operand opcodes.
struct fixed_name {
    int code;
    const char *text;
};
// The codes include the reference bits: 262 is 6 + 256 and 518 is 6 + 512. An entry here takes
// precedence over a name composed from prefix and suffix.
constexpr fixed_name k_operand_names[] = {
    {3, "push real"},
    {4, "push integer"},
    {6, "push global matrix"},
    {7, "push local matrix"},
    {8, "procedure frame setup"},
    {9, "function frame setup"},
    {10, "push local string"},
    {12, "push string constant"},
    {13, "push global string"},
    {14, "push fn argument"},
    {19, "push global structure"},
    {20, "push local structure"},
    {21, "push global structure element"},
    {22, "push local structure element"},
    {23, "push global structure pointer"},
    {24, "push local structure pointer"},
    {25, "push structure element using global pointer"},
    {26, "push structure element using local pointer"},
    {27, "push structure using local pointer"},
    {30, "push dereferenced indexed global structure element"},
    {31, "push dereferenced indexed local structure element"},
    {32, "push structure using global structure pointer"},
    {36, "push dereferenced indexed global structure element using global structure pointer"},
    {262, "push indexed global matrix"},
    {263, "push indexed local matrix"},
    {286, "push indexed dereferenced indexed global structure element"},
    {518, "target global matrix"},
    {519, "target local matrix"},
    {525, "target global string"},
    {542, "target dereferenced indexed global structure element"},
    {543, "target dereferenced indexed local structure element"},
    {774, "target indexed global matrix"},
    {775, "target indexed local matrix"},
    {798, "target indexed dereferenced indexed global structure element"},
    {799, "target indexed dereferenced indexed local structure element"},
};

// Each suffix starts with a space because it is joined directly to the prefix.
const char *operand_kind_suffix(int kind) {
    switch (kind) {
        case 19: return " structure";
        case 20: return " local structure";
        case 21: return " structure element";
        case 22: return " local structure element";
        case 23: return " structure pointer";
        case 24: return " local structure pointer";
        case 25: return " structure element using pointer";
        case 26: return " structure element using local pointer";
        case 27: return " structure using pointer";
        case 32: return " structure using global structure pointer";
        default: return " unknown";
    }
}

// Must not exceed the 1024 characters that callers provide.
constexpr size_t k_listing_size = 1024;

// Codes without a fixed name are composed from their bits: 279 is 256 + 23 and gives "indexed
// structure pointer".
void operand_listing_name(int opcode, char *buffer) {
    for (const fixed_name &f : k_operand_names) {
        if (f.code == opcode) {
            std::snprintf(buffer, k_listing_size, "%s", f.text);
            return;
        }
    }
    // A negative number has its high bits set and would pass for an indexed target; the sign test
    // makes it "unknown" instead.
    const bool indexed = opcode >= 0 && (opcode & OPERAND_INDEXED) != 0;
    const bool target = opcode >= 0 && (opcode & OPERAND_TARGET) != 0;
    if (!indexed && !target) {
        std::snprintf(buffer, k_listing_size, "%s", "unknown");
        return;
    }
    const char *prefix = indexed && target ? "indexed target" : indexed ? "indexed" : "target";
    std::snprintf(buffer, k_listing_size, "%s%s", prefix, operand_kind_suffix(opcode & 0xFF));
}

// Searches the half-open range from lo to hi, so an empty table gives -1 at once. With equal names
// it returns whichever row it meets first, which is why opcode_by_name refuses the empty name
// beforehand.
int find_row(const name_table &table, const char *name) {
    const opcode_row *rows = table.rows;
    int lo = 0, hi = table.count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = name_compare(rows[mid].name, name);
        if (c == 0) return rows[mid].opcode;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return -1;
}

}  // namespace

const name_table opcode_table = {k_ops_count, k_ops_rows.data()};
const name_table statement_table = {k_stmt_count, k_stmt_rows.data()};

// The range test must precede the index access, since k_info_index ends at OPCODE_MAX.
const opcode_info *opcode_info_of(int code) {
    if (code < OPCODE_OPERAND_LIMIT || code > OPCODE_MAX) return nullptr;
    const int i = k_info_index[code];
    return i < 0 ? nullptr : &k_infos[i];
}

// A code can have a row and still not be live: OWN_NONE marks a name that nothing runs.
bool opcode_is_live(int code) {
    if (code < OPCODE_MIN || code > OPCODE_MAX) return false;
    if (code < OPCODE_OPERAND_LIMIT) return k_operand_live[code];
    const opcode_info *info = opcode_info_of(code);
    return info != nullptr && info->owner != OWN_NONE;
}

int opcode_by_name(const char *name) {
    // The empty name belongs to three rows and names none of them.
    if (name == nullptr || name[0] == '\0') return -1;
    // A name present in both tables would yield the operator's code.
    const int code = find_row(opcode_table, name);
    return code >= 0 ? code : find_row(statement_table, name);
}

void opcode_listing_name(int opcode, const int32_t *cursor, const char *file_name, char *buffer) {
    // Codes without a row, or without a listing and a table, leave this empty string as the
    // result.
    buffer[0] = '\0';
    if (opcode < OPCODE_OPERAND_LIMIT) {
        operand_listing_name(opcode, buffer);
        return;
    }
    switch (opcode) {
        case OPC_src_line_record:
        case OPC_stmt_line_record:
            std::snprintf(buffer, k_listing_size, "line number record(%d)", cursor ? cursor[0] : 0);
            return;
        case OPC_stmt_file_record:
            std::snprintf(buffer, k_listing_size, "filename record('%s',%d)", file_name ? file_name : "",
                          cursor ? cursor[1] : 0);
            return;
        case OPC_src_file_record: {
            // The record's n bytes hold the name and its NUL; n comes from the
            // code, so it is bounded here rather than trusted.
            char name[k_listing_size] = {};
            // With a null cursor the name stays empty and the text becomes "filename record('')".
            if (cursor != nullptr) {
                const int32_t n = cursor[0];
                // The sign is tested before the cast, which would turn a negative count into a
                // huge one. A count of 5000 becomes 1023, leaving a byte for the terminator.
                const size_t len = n <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), k_listing_size - 1);
                const char *bytes = reinterpret_cast<const char *>(cursor + 1);
                const void *nul = std::memchr(bytes, '\0', len);
                const size_t used = nul ? static_cast<size_t>(static_cast<const char *>(nul) - bytes) : len;
                std::memcpy(name, bytes, used);
                name[used] = '\0';
            }
            // A name near 1023 bytes leaves no room for the closing "')":
            // the text is then cut at the buffer's end.
            size_t at = 0;
            // The opening takes 17 characters and the closing 2, so names up to 1004 bytes appear
            // whole within the 1023 available.
            for (const char *part : {"filename record('", static_cast<const char *>(name), "')"})
                for (; *part != '\0' && at < k_listing_size - 1; ++part) buffer[at++] = *part;
            buffer[at] = '\0';
            return;
        }
        default:
            break;
    }
    const opcode_info *info = opcode_info_of(opcode);
    if (info == nullptr) return;
    if (info->listing != nullptr) {
        std::snprintf(buffer, k_listing_size, "%s", info->listing);
        return;
    }
    // Every code has at most one row, so the first row with this code is its
    // own, in whichever table it stands.
    if (info->table != TBL_NONE) std::snprintf(buffer, k_listing_size, "%s", info->name);
}

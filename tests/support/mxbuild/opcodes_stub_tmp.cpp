// TEMPORARY test-only stand-in for the engine's opcode map, covering the few
// opcodes the builder's own tests use. Removed when the real table is merged;
// never linked into the engine.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "kernel/executer/opcodes.h"

namespace {

const opcode_row ops_rows[] = {
    {"*", 1130, 80}, {"+", 1131, 70}, {"-", 1132, 70}, {"<", 1146, 55},
    {"=", 1155, 10}, {"==", 1172, 55}, {">", 1149, 55},
};
const opcode_row stmt_rows[] = {
    {"end", 1258, 0},   {"endfor", 1547, 0}, {"fn", 1173, 0},     {"for", 1545, 0},
    {"format", 1260, 0}, {"gosub", 1179, 0}, {"goto", 1241, 0},   {"if", 1181, 0},
    {"keyword", 1429, 0}, {"print", 1205, 0}, {"proc", 1357, 0},  {"retp", 1358, 0},
    {"return", 1180, 0}, {"until", 1215, 0}, {"while", 1240, 0},
};

struct fixed_name {
    int code;
    const char *name;
};
// The listing searches these names before the row tables. No code here has a row, and
// opcode_by_name does not look here, so these names can be printed but not used to emit an opcode.
const fixed_name fixed_high[] = {
    {1161, "fn return"}, {1235, "unary -"}, {1373, "call using pointer"},
    {1393, "{ a, b , ... } ="}, {1544, "for loop init"}, {1548, "for loop break"},
    {1639, "structure ]"}, {1640, "structure comma"},
    {1689, "push address of local structure"}, {1690, "push address of global structure"},
    {1691, "push structure using local structure pointer"},
};
// Operand codes with a fixed name. The combined forms are listed by their sum (262 is 256 + 6, 774
// is 768 + 6) because the suffix switch in opcode_listing_name has no case for 6, 7 or 13 and
// would print " unknown" for them.
const fixed_name fixed_low[] = {
    {3, "push real"}, {4, "push integer"}, {6, "push global matrix"}, {7, "push local matrix"},
    {8, "procedure frame setup"}, {9, "function frame setup"}, {10, "push local string"},
    {12, "push string constant"}, {13, "push global string"}, {14, "push fn argument"},
    {19, "push global structure"}, {20, "push local structure"},
    {21, "push global structure element"}, {22, "push local structure element"},
    {23, "push global structure pointer"}, {24, "push local structure pointer"},
    {262, "push indexed global matrix"}, {263, "push indexed local matrix"},
    {518, "target global matrix"}, {519, "target local matrix"}, {525, "target global string"},
    {774, "target indexed global matrix"}, {775, "target indexed local matrix"},
};

// Linear scan; gives the first row with this opcode, or null when there is none, so callers must
// test the result.
const opcode_row *find_row(const opcode_row *rows, size_t n, int code) {
    for (size_t i = 0; i < n; ++i)
        if (rows[i].opcode == code) return &rows[i];
    return nullptr;
}

}  // namespace

// The row count comes from std::size, so a row added to an array needs no second edit.
const name_table opcode_table = {static_cast<int32_t>(std::size(ops_rows)), ops_rows};
const name_table statement_table = {static_cast<int32_t>(std::size(stmt_rows)), stmt_rows};

const opcode_info *opcode_info_of(int) { return nullptr; }

// A code is live when a row carries it. The records 1225 to 1228 and code 1361 have no row in
// either table and are therefore accepted by number.
bool opcode_is_live(int code) {
    return find_row(ops_rows, std::size(ops_rows), code) || find_row(stmt_rows, std::size(stmt_rows), code) ||
           code == 1361 || (code >= 1225 && code <= 1228);
}

// Exact, case-sensitive match; -1 when no row has the name. The two tables share no name, so
// searching operators first does not hide a statement.
int opcode_by_name(const char *name) {
    for (const auto &r : ops_rows)
        if (std::strcmp(r.name, name) == 0) return r.opcode;
    for (const auto &r : stmt_rows)
        if (std::strcmp(r.name, name) == 0) return r.opcode;
    return -1;
}

// The buffer must hold 1024 bytes, the fixed bound of each snprintf here. The cursor points just
// past the opcode and is read only for codes 1225 to 1228. A code of 1024 or more that no table
// names leaves the buffer empty.
void opcode_listing_name(int opcode, const int32_t *cursor, const char *file_name, char *buffer) {
    buffer[0] = 0;
    if (opcode >= 1024) {
        if (opcode == 1227) {
            // The record is a file number followed by a line. Only the line, the second word, is
            // read here; the caller turns the number into file_name, and null prints as an empty
            // name.
            std::snprintf(buffer, 1024, "filename record('%s',%d)", file_name ? file_name : "", cursor[1]);
        } else if (opcode == 1226) {
            // The first word is the text's byte count and the text starts at the next word. The
            // precision in the format bounds the read, so the text needs no NUL.
            int n = cursor[0];
            std::snprintf(buffer, 1024, "filename record('%.*s')", n, reinterpret_cast<const char *>(cursor + 1));
        } else if (opcode == 1225 || opcode == 1228) {
            std::snprintf(buffer, 1024, "line number record(%d)", cursor[0]);
        } else {
            for (const auto &f : fixed_high)
                if (f.code == opcode) {
                    std::snprintf(buffer, 1024, "%s", f.name);
                    return;
                }
            const opcode_row *r = find_row(ops_rows, std::size(ops_rows), opcode);
            if (!r) r = find_row(stmt_rows, std::size(stmt_rows), opcode);
            if (r) std::snprintf(buffer, 1024, "%s", r->name);
        }
        return;
    }
    for (const auto &f : fixed_low)
        if (f.code == opcode) {
            std::snprintf(buffer, 1024, "%s", f.name);
            return;
        }
    if (!(opcode & 256) && !(opcode & 512)) {
        std::snprintf(buffer, 1024, "unknown");
        return;
    }
    // The test for both bits comes first because 768 contains 256: tested the other way round, an
    // indexed target would be listed as merely "indexed".
    const char *prefix = (opcode & 768) == 768 ? "indexed target" : (opcode & 256) ? "indexed" : "target";
    const char *suffix = " unknown";
    // The low byte is the plain operand kind. For 533 (512 + 21) the prefix is "target" and the
    // low byte 21, giving "target structure element".
    switch (opcode & 0xff) {
    case 19: suffix = " structure"; break;
    case 20: suffix = " local structure"; break;
    case 21: suffix = " structure element"; break;
    case 22: suffix = " local structure element"; break;
    case 23: suffix = " structure pointer"; break;
    case 24: suffix = " local structure pointer"; break;
    case 25: suffix = " structure element using pointer"; break;
    case 26: suffix = " structure element using local pointer"; break;
    case 27: suffix = " structure using pointer"; break;
    case 32: suffix = " structure using global structure pointer"; break;
    }
    std::snprintf(buffer, 1024, "%s%s", prefix, suffix);
}

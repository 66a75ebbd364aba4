// The opcode map of the language: numbers, names, precedences and owners of
// every opcode, generated from one X-macro table (opcodes.def).
#pragma once

#include <cstdint>

constexpr int OPCODE_MIN = 2;
constexpr int OPCODE_MAX = 1792;
// Operand opcodes below this encode kind + 256 (indexed), 512 (target),
// 768 (indexed target).
constexpr int OPCODE_OPERAND_LIMIT = 1024;
constexpr int OPERAND_INDEXED = 256;
constexpr int OPERAND_TARGET = 512;
constexpr int OPERAND_INDEXED_TARGET = 768;

// Which name table an opcode's name lives in.
enum opcode_table_id : uint8_t { TBL_NONE, TBL_OPS, TBL_STMT };

// Who runs an opcode: 1-15 a subsystem's handler, the dispatch loop itself,
// or nobody (a name without a handler is an undefined opcode at run time).
enum : uint8_t { OWN_NONE = 0, OWN_LOOP = 100 };

// Binary operators that the dispatch loop calls with two operand records.
enum opcode_inplace : uint8_t { IP_NO, IP_YES, IP_WS /* with workspace state */ };

// Values of the table, owner and inplace tokens of opcodes.def rows.
#define MOXEL_OPC_TABLE(t) TBL_##t
#define MOXEL_OPC_INPLACE(i) IP_##i
#define MOXEL_OPC_OWNER(o) MOXEL_OPC_OWNER_##o
#define MOXEL_OPC_OWNER_NONE OWN_NONE
#define MOXEL_OPC_OWNER_LOOP OWN_LOOP
#define MOXEL_OPC_OWNER_1 1
#define MOXEL_OPC_OWNER_2 2
#define MOXEL_OPC_OWNER_3 3
#define MOXEL_OPC_OWNER_4 4
#define MOXEL_OPC_OWNER_5 5
#define MOXEL_OPC_OWNER_6 6
#define MOXEL_OPC_OWNER_7 7
#define MOXEL_OPC_OWNER_8 8
#define MOXEL_OPC_OWNER_9 9
#define MOXEL_OPC_OWNER_10 10
#define MOXEL_OPC_OWNER_11 11
#define MOXEL_OPC_OWNER_12 12
#define MOXEL_OPC_OWNER_13 13
#define MOXEL_OPC_OWNER_14 14
#define MOXEL_OPC_OWNER_15 15

// One row of a language name table.
struct opcode_row {
    const char *name;
    uint16_t opcode;
    uint16_t precedence;
};

struct name_table {
    int32_t count;
    const opcode_row *rows;  // sorted by name in byte order
};

extern const name_table opcode_table;     // operators and built-in functions
extern const name_table statement_table;  // statement keywords

// Everything the map knows about one opcode of 1024 and above.
struct opcode_info {
    uint16_t code;
    const char *ident;    // handler name (op_add, stmt_print, intr_chol, ...)
    opcode_table_id table;
    const char *name;     // table name ("" for rows without one)
    uint16_t precedence;
    uint8_t owner;        // OWN_NONE, OWN_LOOP or a subsystem number
    opcode_inplace inplace;
    const char *listing;  // fixed listing name, or nullptr to use the name
};

// Info of an opcode of 1024 and above, or nullptr when the map has none.
const opcode_info *opcode_info_of(int code);
// True when the opcode (operand or not) is run by a handler or the loop.
bool opcode_is_live(int code);
// The opcode of a table name (operators, functions, statements), or -1.
int opcode_by_name(const char *name);

// Listing name of an opcode as messages show it. `cursor` points at the
// word after the opcode and is read only for the line and file records
// (OPC_src_line_record .. OPC_stmt_line_record); `file_name` is the
// registry's name for the file number of an OPC_stmt_file_record.
// `buffer` holds 1024 characters.
void opcode_listing_name(int opcode, const int32_t *cursor, const char *file_name, char *buffer);

// Opcode numbers by identifier: OPC_op_add == 1131, OPC_push_local_matrix == 7.
#include "kernel/executer/opcodes.def"
enum opcode_id : int {
#define MOXEL_OPC_ENUM_OPERAND(code, ident) OPC_##ident = code,
#define MOXEL_OPC_ENUM(code, ident, table, name, prec, owner, inplace, listing) OPC_##ident = code,
    MOXEL_OPERAND_OPCODES(MOXEL_OPC_ENUM_OPERAND)
    MOXEL_OPCODES(MOXEL_OPC_ENUM)
#undef MOXEL_OPC_ENUM_OPERAND
#undef MOXEL_OPC_ENUM
};

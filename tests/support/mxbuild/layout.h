// Byte layout of ".mxc" files and code streams as the program builder writes
// them. Every point that the file and code formats leave to the writer is
// decided here, once, with its reason; nothing here is shared with the engine's
// loader, so the two cannot share a misreading.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mxb::layout {

// file_head: five marker words, two order flags, kind, version, reserved.
constexpr size_t HEAD_SIZE = 40;
constexpr int32_t HEAD_MARKERS[5] = {-1, 0, -1, 0, -1};
constexpr size_t HEAD_BYTE_ORDER = 20;
constexpr size_t HEAD_BIT_ORDER = 24;
constexpr size_t HEAD_KIND = 28;
constexpr size_t HEAD_VERSION = 32;
constexpr uint32_t KIND_PROGRAM = 0xABCDEF05;
// The loader never reads the version word; 1 is what the other kinds' first
// layout versions carry.
constexpr int32_t HEAD_VERSION_WORD = 1;

// program_header, 88 bytes at file offset 40 (offsets below are file offsets).
constexpr size_t HEADER_OFFSET = 40;
constexpr size_t HEADER_SIZE = 88;
constexpr size_t HDR_MAJOR = 40;
constexpr size_t HDR_MINOR = 44;
constexpr size_t HDR_PATCH = 48;
constexpr size_t HDR_NSYMS = 52;
constexpr size_t HDR_NAMES = 56;
constexpr size_t HDR_ITEMS = 60;
constexpr size_t HDR_CODE_LEN = 64;
constexpr size_t HDR_CODE = 68;
constexpr size_t HDR_NDEFS = 80;
constexpr size_t HDR_DEFS = 84;
constexpr size_t HDR_CHECKSUM = 100;
constexpr size_t HDR_SRCNAME = 108;
constexpr size_t HDR_SRCNAME_LEN = 112;
constexpr size_t HDR_USED_SOURCES = 116;
constexpr size_t FIXED_SIZE = HEAD_SIZE + HEADER_SIZE;  // 128: the name table starts here

// The version the builder writes by default: the project's own (the loader
// needs a major version of 8 or more, and procedure blocks below 8.0.0 warn).
constexpr int32_t VERSION_MAJOR = 11;
constexpr int32_t VERSION_MINOR = 0;
constexpr int32_t VERSION_PATCH = 0;

constexpr size_t NAME_ENTRY_SIZE = 48;
constexpr size_t NAME_LENGTH = 32;
constexpr size_t NAME_ITEM_OFFSET = 40;
constexpr size_t ITEM_SIZE = 56;
constexpr size_t ITEM_VALUE = 8;  // i16 kind, 6 reserved bytes, then the matdesc
constexpr size_t STRUCT_DEF_SIZE = 56;
constexpr size_t MEMBER_DESC_SIZE = 44;
constexpr size_t STRUCT_MEMBER_SIZE = 88;
constexpr size_t USED_SOURCE_MAX = 1024;
constexpr size_t SOURCE_NAME_MAX = 1024;

// Sections follow one another in this order, each starting at a multiple of
// 8 (padding is zero): names, items, main code, structure definitions, member
// descriptors, payloads in item order, stored source name, used-source list.
// The loader copies every section, so placement is free; 8-byte starts keep
// every i64 of a section aligned in the file too.
constexpr size_t SECTION_ALIGN = 8;

// Names are sorted over 32 characters folded to lower case, stopping at a
// NUL: the same fold that the symbol table's binary search uses.
constexpr int fold_name_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// Code stream.
// 8-byte inline operands are aligned relative to the start of their code
// block: main code starts at offset 0 of the code buffer, a procedure's code
// at byte 32 of its block, so the builder rounds relative to the block start.
constexpr size_t OPERAND_ALIGN = 8;
constexpr size_t PROC_CODE_START = 32;

// print (1205), lprint (1191) and format (1260) carry their format change
// record as two u32 words right after the opcode, not aligned: the record is
// two 4-byte words, not one 8-byte operand.
constexpr int FORMAT_RECORD_WORDS = 2;

// The call opcodes proc (1357), fn (1173) and keyword (1429) carry no inline
// operand: the callee comes from the frame that opcode 8 or 9 set up.
// retp (1358) and fn return (1161) carry none either: the return count comes
// from the procedure's flags.
constexpr int CALL_INLINE_WORDS = 0;

// A for loop's slot counts from 0 for the outermost loop of a procedure: the
// executer indexes its 100-record table with it directly.
constexpr int32_t FOR_FIRST_SLOT = 0;

// The i32 that while and until carry is never read; the builder writes 0.
constexpr int32_t LOOP_UNUSED_WORD = 0;

// Values.
// Globals carry storage state 1 (borrowed: the symbol table owns the block),
// as the engine's own stores leave them; a scalar global carries 0x18010
// (state 3) because scalar stores leave exactly that.
// Procedure values carry only their kind and counts: bits 9-28 hold returns
// and parameters, so no storage state can be written.
// A defined procedure has rows = cols = 1; a declared-only one has rows =
// cols = 0 and no payload (the loader treats data offset 0 as absent).
constexpr int64_t PROC_DEFINED_DIM = 1;
constexpr int64_t PROC_DECLARED_DIM = 0;
// Structure members own their blocks (state 0); a nested structure member is
// state 1 and a scalar member 0x18010, as the default instance builds them.
// An N-dimensional array's cols is not used; the builder writes 0.
constexpr int64_t ARRAY_COLS = 0;

// Procedure block: 32-byte head, code, zero padding to 8, then the variable
// descriptors (56 bytes each, parameters first); the block is whole words.
constexpr size_t VAR_DESC_SIZE = 56;

}  // namespace mxb::layout

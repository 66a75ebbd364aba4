// The program record's growable code buffer and the records written into it.
#include <cstdlib>
#include <cstring>

#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"

// Keeps room in the program record for code words and writes them there, advancing the caller's
// position. Both record emitters go through emit_code_word, which asks grow_program_buffer for
// four bytes first. Growing can move the block, so after a call only the returned position is
// valid; a failure makes it null and sets fatal_state to 1.
uint8_t *grow_program_buffer(cpd *program, uint8_t *position, size_t needed) {
    const int64_t at = program->code ? position - program->code : 0;
    const int64_t limit = static_cast<int64_t>(program->code_capacity) - CODE_RESERVE;
    if (needed > INT32_MAX)
        return program->fatal_state = 1, nullptr;
    const int64_t excess = at + static_cast<int64_t>(needed) - limit;
    if (program->code != nullptr && excess <= 0)
        return position;
    // Grow by whole 64 KiB steps, at least one more than the excess needs.
    const int64_t growth = (excess & ~int64_t{0xFFFF}) + 65536;
    // An excess of 70000 masks to 65536 and gives a growth of 131072; an excess of exactly 65536
    // gives the same.
    const int64_t capacity = program->code_capacity + growth;
    if (capacity > INT32_MAX)
        return program->fatal_state = 1, nullptr;
    // The engine heap has no reallocation: move the bytes over by hand.
    auto *block = static_cast<uint8_t *>(plat_malloc(static_cast<size_t>(capacity)));
    if (block == nullptr)
        return program->fatal_state = 1, nullptr;
    if (program->code != nullptr)
        std::memcpy(block, program->code, static_cast<size_t>(program->code_capacity));
    // The offset is taken while the old block still exists, because last_statement would point
    // into freed memory after the move.
    const int64_t last_at = program->last_statement ? program->last_statement - program->code : -1;
    plat_free(program->code);
    if (last_at >= 0)
        program->last_statement = block + last_at;
    program->code = block;
    program->code_capacity = static_cast<int32_t>(capacity);
    program->code_limit = block + capacity - CODE_RESERVE;
    return block + at;
}

int emit_code_word(cpd *program, uint8_t **position, uint32_t word) {
    uint8_t *at = grow_program_buffer(program, *position, 4);
    *position = at;
    if (at == nullptr)
        return 1;
    std::memcpy(at, &word, 4);
    *position = at + 4;
    return 0;
}

int emit_line_record(cpd *program, int32_t line, uint8_t **position) {
    if (emit_code_word(program, position, OPC_stmt_line_record) != 0)
        return 1;
    return emit_code_word(program, position, static_cast<uint32_t>(line));
}

int emit_file_record(cpd *program, int32_t file, int32_t line, uint8_t **position) {
    // File number 0 stands for no file: nothing is written, and that counts as success.
    if (file == 0)
        return 0;
    if (emit_code_word(program, position, OPC_stmt_file_record) != 0 ||
        emit_code_word(program, position, static_cast<uint32_t>(file)) != 0)
        return 1;
    return emit_code_word(program, position, static_cast<uint32_t>(line));
}

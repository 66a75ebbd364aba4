// Records of the global symbol table: a sorted array of name entries and an
// item area in creation order. Compiled program files store both as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/executer/matdesc.h"

constexpr int SYMBOL_NAME_MAX = 32;

struct symbol_name_entry {
    char name[32];  // NUL-padded; no NUL at 32 characters
    char reserved[8];
    int64_t item_offset;  // byte offset into the item area, a multiple of 56
};
static_assert(sizeof(symbol_name_entry) == 48);
static_assert(offsetof(symbol_name_entry, item_offset) == 40);

struct symbol_item {
    int16_t kind;
    char reserved[6];
    matdesc value;
};
static_assert(sizeof(symbol_item) == 56);
static_assert(offsetof(symbol_item, value) == 8);

constexpr int64_t SYMBOL_ITEM_SIZE = sizeof(symbol_item);

// Registry of source-file names; numbers are given in order of first
// registration.
struct srcfile_registry;
// The program record behind a program handle.
struct cpd;

// The workspace's table of 100 open files. A file handle of the language is
// the number of a slot, 1 to 100.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int FILE_TABLE_SLOTS = 100;

// Format marks of what a slot holds.
enum : uint32_t {
    FILE_KIND_FREE = 0,
    FILE_KIND_STREAM = 0xA7A7A7A7,
    FILE_KIND_DATASET_V96 = 0xABCDEF02,
    FILE_KIND_DATASET_V92 = 0xEECACACA,
    FILE_KIND_DATASET_OLD = 0xEEDA,
    FILE_KIND_MATRIX_V96 = 0xABCDEF01,
    FILE_KIND_MATRIX_V92 = 0xEECDCDCD,
};

// Slot states: only the file-table functions set them.
enum : int32_t { FILE_SLOT_FREE = 0, FILE_SLOT_LOWLEVEL = 1, FILE_SLOT_STREAM = 2 };

struct file_table_entry {
    uint32_t kind;
    int64_t rows;
    int64_t cols;
    uint32_t element_size;
    uint32_t header_size;
    int32_t byte_swap;
    int64_t end;
    int64_t position;
    uint32_t access;  // 1 read, 2 write, 4 complex data set
    int32_t state;
    intptr_t os_handle;
    int32_t crt_fd;
    int32_t uses_crt;
    FILE *stream;
    uint8_t *column_types;  // owned; freed by whoever set it, before closing
    int32_t open_mode;
    char path[1024];
    char mode_text[4];
};

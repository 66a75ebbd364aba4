// Shared between the loader's readers: bounded byte sources and the checks
// that every value read from a file or image passes before it is used.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kernel/executer/matdesc.h"
#include "kernel/loader/loader.h"

// A file or a memory image of known size; reads outside it fail.
struct load_source {
    FILE *file = nullptr;
    const uint8_t *image = nullptr;
    uint64_t size = 0;

    bool read(uint64_t offset, void *dst, uint64_t length) const;
    bool contains(uint64_t offset, uint64_t length) const {
        return offset <= size && length <= size - offset;
    }
};

// Opens a load_source over a stdio file; false when its size is unknown or
// beyond the 2 GB that 32-bit offsets reach.
bool load_source_from_file(load_source *src, FILE *file);

// Result of reading one stored value.
// LOAD_BAD: the stored data is inconsistent or lies outside the source.
enum load_status { LOAD_OK = 0, LOAD_IO = 1, LOAD_BAD = 2, LOAD_NOMEM = 3 };

struct value_reader {
    const load_source *src;
    const workspace_state *ws;  // definitions to check against, or null
    bool wide_offsets;          // image: all 64 bits of an offset field
    uint64_t budget;            // payload bytes left to allocate for this load
};

// Offset that a stored data field holds.
uint64_t stored_offset(const value_reader &r, const void *data_field);

// Checks a value record read from a file against its type: words consistent
// with the shape, no reference bits, known type. has_payload says whether its
// data field names stored data.
bool value_record_ok(const matdesc &v, bool has_payload);
// Checks the payload of a value once it is read.
bool value_payload_ok(const matdesc &v, const uint8_t *data);
// Reads one payload of words x 8 bytes at offset into a new block.
load_status load_payload(value_reader &r, uint64_t offset, uint64_t words, double **out);

// Reads the structure tree whose member array is at the record's stored
// offset; on any failure every block read for it is freed again.
load_status load_struct_value(value_reader &r, matdesc *value, int depth);
// The same for a record whose data field was already taken out.
load_status load_struct_value_at(value_reader &r, matdesc *value, uint64_t offset, int depth);

// The compile-time error report, until the error-report layer exists: keeps
// the process-wide report counter, writes nothing.
void loader_report_compile(cpd *program, int32_t number, const char *text, int32_t file,
                           int32_t line);

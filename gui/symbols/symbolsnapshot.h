// The symbol editor's private copy of one workspace symbol. The data page
// (matrixeditor.h) takes them.
#pragma once

#include <QString>
#include <cstdint>

#include "matdesc.h"

// Kinds of a snapshot's table besides the engine's type codes.
enum : int32_t { SNAPSHOT_EMPTY = 200 };

struct SymbolSnapshot {
    int32_t type;
    double *data;  // owned, freed with free()
    int32_t rows;
    int32_t cols;
    int32_t loadedRows;
    int32_t loadedCols;
    int32_t isComplex;
    int32_t isLocal;
    int32_t isSparse;
    int32_t isScalarMember;
    matdesc *value;  // borrowed; valid only while the engine keeps the record
    char name[1024];
    // The value record's word count and data size when the snapshot was
    // taken: later comparisons must not read a record the run may have freed.
    uint64_t words;
    int64_t bytes;

    // The byte size of the value's data block, from the kind and shape and,
    // for strings, string arrays and N-dimensional arrays, from the value's
    // own block.
    int64_t dataSize() const;
};

// Sparse-matrix values: the operations that other subsystems call on a
// type-38 value record.
#pragma once

#include "kernel/executer/matdesc.h"

// Releases a record's sparse storage: the placeholder block of the empty form,
// or the sparse matrix behind a handle. Nothing for a record without data.
void sparse_value_free(matdesc *value);

// Replaces the record's sparse storage by a deep copy; 0 on success, 1 when
// memory runs out (the record then still shares the old storage).
int sparse_value_copy(matdesc *value);

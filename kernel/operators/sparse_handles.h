// What the matrix operators with sparse operands (products, right
// division, transposes, concatenation) share: handles made for one call,
// complex forms of real operands, finishing and placing a sparse result.
#pragma once

#include <cstdint>

#include "kernel/include/matdesc.h"
#include "kernel/sparse/sparse.h"

// A handle made for one call, destroyed unless taken.
struct arith_sp_owned {
    sparse_matrix *h = nullptr;
    arith_sp_owned() = default;
    arith_sp_owned(const arith_sp_owned &) = delete;
    arith_sp_owned &operator=(const arith_sp_owned &) = delete;
    ~arith_sp_owned() {
        if (h != nullptr)
            spm_destroy(h);
    }
    sparse_matrix *take() {
        sparse_matrix *t = h;
        h = nullptr;
        return t;
    }
};

// The handle of a sparse operand in complex form: its own when it is
// complex, else a complex copy kept in `copy`. 0 or an engine error number.
int32_t arith_sp_complex(const matdesc *v, arith_sp_owned &copy, sparse_matrix **out);

// The handles of two sparse operands, both in complex form when `complex`
// (copies kept in lcopy and rcopy), else their own. 0 or an engine error
// number.
inline int32_t arith_sp_pair(const matdesc *left, const matdesc *right, bool complex, arith_sp_owned &lcopy,
                             arith_sp_owned &rcopy, sparse_matrix **a, sparse_matrix **b) {
    *a = sparse_handle(left);
    *b = sparse_handle(right);
    if (!complex)
        return 0;
    if (int32_t err = arith_sp_complex(left, lcopy, a))
        return err;
    return arith_sp_complex(right, rcopy, b);
}

// A new result handle of the given shape, complex or real; null when memory
// runs out.
inline sparse_matrix *arith_sp_create(bool complex, uint64_t rows, uint64_t cols) {
    return complex ? spm_create_z(rows, cols) : spm_create(rows, cols);
}

// Makes a result handle valid. A complex handle that received no entry is
// still new, and only an open complex handle can be finished. 0 or a
// library status.
int arith_sp_finish(sparse_matrix *h);

// The left record becomes the temporary sparse value owning h; its old
// storage is released when it was a temporary.
void arith_sp_place(matdesc *left, sparse_matrix *h);

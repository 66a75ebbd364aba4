// The blocked core of the multiply kernels. Every element of C is the sum
// of its products in increasing index order, formed in one lane of a SIMD
// register: the lanes run across columns of C, so blocking, packing and the
// order in which independent elements are computed change no bit.
#pragma once

#include <cstdint>

struct mm_product {
    const double *a;  // m x n, row-major
    const double *b;  // n x p, row-major
    double *c;        // m x p, row-major
    uint64_t m, n, p;
};

// How the products of each element are summed.
enum mm_sum : uint8_t {
    // One running sum per element over all n products; blocks of depth
    // products keep it in C between them.
    MM_WHOLE,
    // Each block of depth products is summed from 0.0 on its own and added
    // to the element of C, which the caller has set to 0.0.
    MM_PARTIAL,
};

// Columns of C that one SIMD strip covers; packed blocks are padded to it.
constexpr uint64_t MM_STRIP = 8;

// Doubles a packing buffer needs for blocks of `depth` x `chunk`.
inline uint64_t mm_pack_doubles(uint64_t depth, uint64_t chunk) {
    return depth * ((chunk + MM_STRIP - 1) / MM_STRIP * MM_STRIP);
}

// C = A B in chunks of `chunk` columns and blocks of `depth` products (both
// at least 1 and at most p and n). With a buffer (mm_pack_doubles(depth,
// chunk) doubles) each block of B is packed into strips first; without, B
// is read in place. Runs the build for the best instruction set the
// processor offers.
void mm_run(const mm_product &x, uint64_t chunk, uint64_t depth, mm_sum sum, double *buffer);

// The builds of the core, which give the same bits; the tests run each.
enum mm_isa : uint8_t { MM_BASELINE, MM_AVX2 };
bool mm_isa_available(mm_isa isa);
void mm_run_isa(mm_isa isa, const mm_product &x, uint64_t chunk, uint64_t depth, mm_sum sum, double *buffer);

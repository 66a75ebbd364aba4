// Vectors of doubles for kernels that work across independent elements,
// and the widest the processor takes. A kernel is written once as a
// template on the lane count and compiled for each width under that
// width's target; every lane does what the scalar loop does to its element.
#pragma once

#include <cstdint>
#include <cstring>

#define LANES_INLINE inline __attribute__((always_inline))

template <int W>
struct lanes;
template <>
struct lanes<1> {
    typedef double vec;  // the scalar tail of a vector kernel
};
template <>
struct lanes<2> {
    typedef double vec __attribute__((vector_size(16)));
};
template <>
struct lanes<4> {
    typedef double vec __attribute__((vector_size(32)));
};
template <>
struct lanes<8> {
    typedef double vec __attribute__((vector_size(64)));
};

// y[k] = y[k] + f x[k] (with Subtract, y[k] - f x[k]) for k in [0, count).
template <int W, bool Subtract = false>
LANES_INLINE void lanes_update(double *y, const double *x, double f, int64_t count) {
    using vec = typename lanes<W>::vec;
    int64_t k = 0;
    for (; k + W <= count; k += W) {
        vec u, v;
        std::memcpy(&u, y + k, sizeof u);
        std::memcpy(&v, x + k, sizeof v);
        if constexpr (Subtract)
            u = u - f * v;
        else
            u = u + f * v;
        std::memcpy(y + k, &u, sizeof u);
    }
    for (; k < count; ++k)
        y[k] = Subtract ? y[k] - f * x[k] : y[k] + f * x[k];
}

#if defined(__x86_64__) || defined(__i386__)
#define LANES_TARGET_8 __attribute__((target("avx512f")))
#define LANES_TARGET_4 __attribute__((target("avx2")))
#define LANES_WIDE 1
#else
#define LANES_WIDE 0
#endif

// 8 (512-bit vectors), 4 (256-bit) or 2.
int widest_lanes();

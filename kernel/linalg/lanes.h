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

// Vectors in and out by reference: by value they would cross function
// boundaries outside their target.
template <class V>
LANES_INLINE void lanes_load(V &v, const double *p) {
    std::memcpy(&v, p, sizeof v);
}
template <class V>
LANES_INLINE void lanes_store(double *p, const V &v) {
    std::memcpy(p, &v, sizeof v);
}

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

// y = u x + y on count split complex elements, in the axpy's order:
// (ur xr - ui xi) + yr and (ur xi + ui xr) + yi.
template <int W>
LANES_INLINE void lanes_cplx_axpy(int64_t count, double ur, double ui, const double *xr, const double *xi, double *yr,
                                  double *yi) {
    using vec = typename lanes<W>::vec;
    int64_t k = 0;
    for (; k + W <= count; k += W) {
        vec a, b, c, d;
        lanes_load(a, xr + k);
        lanes_load(b, xi + k);
        lanes_load(c, yr + k);
        lanes_load(d, yi + k);
        lanes_store(yr + k, (ur * a - ui * b) + c);
        lanes_store(yi + k, (ur * b + ui * a) + d);
    }
    for (; k < count; ++k) {
        const double re = (ur * xr[k] - ui * xi[k]) + yr[k];
        const double im = (ur * xi[k] + ui * xr[k]) + yi[k];
        yr[k] = re;
        yi[k] = im;
    }
}

// The products of steps g .. e - 1 on the tile of rows [r, r + MR) and
// columns [c, c + NV W) of the row-major a (rows n long), each element's
// added to its sum in step order: s[i][v] = s[i][v] + a(r + i, m) times
// row m's vector v.
template <int W, int MR, int NV>
LANES_INLINE void lanes_tile_products(typename lanes<W>::vec (&s)[MR][NV], const double *a, int64_t n, int64_t r,
                                      int64_t c, int64_t g, int64_t e) {
    using vec = typename lanes<W>::vec;
    for (int64_t m = g; m < e; ++m) {
        vec u[NV];
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v)
            lanes_load(u[v], a + m * n + c + v * W);
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i) {
            const double f = a[(r + i) * n + m];
#pragma GCC unroll 8
            for (int v = 0; v < NV; ++v)
                s[i][v] = s[i][v] + f * u[v];
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define LANES_TARGET_8 __attribute__((target("avx512f")))
#define LANES_TARGET_4 __attribute__((target("avx2")))
#define LANES_WIDE 1
#else
#define LANES_WIDE 0
#endif

// 8 (512-bit vectors), 4 (256-bit) or 2: the widest the processor takes,
// or narrower where the environment variable MOXEL_LANES ("avx2", "sse2")
// asks for it, so that tests and benchmarks can run the narrower paths on
// a wider processor. Read once; every path gives the same bits.
int widest_lanes();
// The path widest_lanes chose, for benchmark reports: "AVX-512 (8 lanes)",
// with ", capped by MOXEL_LANES" where the variable narrowed it.
const char *lanes_path();

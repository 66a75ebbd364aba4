// The engine against a plain transcription of its definition: every set of
// every factor walked by position modulo n, one butterfly at a time, the
// twiddle tables built entry by entry. The engine's loops are arranged for
// speed (sets gathered, twiddles copied contiguous, independent butterflies
// side by side), never its arithmetic, so the two agree to the bit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kernel/executer/opcodes.h"
#include "kernel/fft/fft.h"
#include "tests/linalg/linalg_fixture.h"

namespace fft_test {
namespace {

using linalg_test::bits_of;
using linalg_test::data;
using linalg_test::M;
using linalg_test::Operand;
using linalg_test::Result;
using linalg_test::temp;
using linalg_test::Z;

constexpr double PI = 3.14159265358979323846;

struct cx {
    double r, i;
};
cx operator+(cx a, cx b) { return {a.r + b.r, a.i + b.i}; }
cx operator-(cx a, cx b) { return {a.r - b.r, a.i - b.i}; }
cx operator*(double s, cx a) { return {s * a.r, s * a.i}; }
cx mul(cx a, cx b) { return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r}; }
cx conj(cx a) { return {a.r, -a.i}; }
// a + i b and a - i b, with b's parts combined as they stand.
cx plus_i(cx a, cx b) { return {a.r - b.i, a.i + b.r}; }
cx minus_i(cx a, cx b) { return {a.r + b.i, a.i - b.r}; }

// The single-prime kernels with the root e^(2 pi i rho / P), on the first P
// values.
using values = std::array<cx, 7>;
values butterfly(int P, int64_t rho, const values &x) {
    values y{};
    if (P == 2) {
        y[0] = x[0] + x[1];
        y[1] = x[0] - x[1];
    } else if (P == 3) {
        const double s = rho % 3 == 1 ? 0.8660254037844386 : -0.8660254037844386;
        const cx a = x[0] - 0.5 * (x[1] + x[2]), d = x[1] - x[2];
        y[0] = x[0] + x[1] + x[2];
        y[1] = plus_i(a, s * d);
        y[2] = minus_i(a, s * d);
    } else if (P == 5) {
        const double table[4][3] = {{0.5590169943749475, 0.9510565162951535, 0.5877852522924731},
                                    {-0.5590169943749475, 0.5877852522924731, -0.9510565162951535},
                                    {-0.5590169943749475, -0.5877852522924731, 0.9510565162951535},
                                    {0.5590169943749475, -0.9510565162951535, -0.5877852522924731}};
        const double c = table[rho % 5 - 1][0], e = table[rho % 5 - 1][1], d = table[rho % 5 - 1][2];
        const cx s1 = x[1] + x[4], s2 = x[2] + x[3], d1 = x[1] - x[4], d2 = x[2] - x[3];
        const cx a = x[0] - 0.25 * (s1 + s2), b = c * (s1 - s2);
        y[0] = x[0] + (s2 + s1);
        y[1] = plus_i(a + b, e * d1 + d * d2);
        y[4] = minus_i(a + b, e * d1 + d * d2);
        y[2] = plus_i(a - b, d * d1 - e * d2);
        y[3] = minus_i(a - b, d * d1 - e * d2);
    } else {
        const double t = 2.0 * PI * double(rho) / 7.0;
        const double c1 = std::cos(t), c2 = std::cos(2.0 * t), c3 = std::cos(3.0 * t);
        const double s1 = std::sin(t), s2 = std::sin(2.0 * t), s3 = std::sin(3.0 * t);
        const cx a1 = x[1] + x[6], a2 = x[2] + x[5], a3 = x[3] + x[4];
        const cx d1 = x[1] - x[6], d2 = x[2] - x[5], d3 = x[3] - x[4];
        const cx a = x[0] - 0.5 * a3, u1 = a1 - a3, u2 = a2 - a3;
        y[0] = a2 + a1 + a3 + x[0];
        const cx q[3] = {a + c1 * u1 + c2 * u2, a + c2 * u1 + c3 * u2, a + c3 * u1 + c1 * u2};
        const cx w[3] = {s1 * d1 + s2 * d2 + s3 * d3, s2 * d1 - s3 * d2 - s1 * d3, s3 * d1 - s1 * d2 + s2 * d3};
        for (int k = 1; k <= 3; ++k) {
            y[size_t(k)] = plus_i(q[k - 1], w[k - 1]);
            y[size_t(7 - k)] = minus_i(q[k - 1], w[k - 1]);
        }
    }
    return y;
}

// The twiddle table of L = P^e: w(k) and its powers, by the rules of
// each prime.
std::vector<std::vector<cx>> table(int P, int64_t L, int64_t rho) {
    auto root = [&](int64_t k) {
        const double a = 2.0 * PI * double((k * rho) % L) / double(L);
        return cx{std::cos(a), std::sin(a)};
    };
    std::vector<std::vector<cx>> w(static_cast<size_t>(P));  // w[j][k] = w(k)^j
    if (P == 2) {
        w[1].assign(size_t(L / 2 + 1), cx{0, 0});
        w[1][0] = {1.0, 0.0};
        for (int64_t k = 1; k <= L / 2; k *= 2)
            w[1][size_t(k)] = root(k);
        for (int64_t f = L / 8; f >= 1; f /= 2)
            for (int64_t k = 3 * f; k <= L / 2 - f; k += 2 * f) {
                const double h = 2.0 * w[1][size_t(f)].r;
                const cx sum = w[1][size_t(k - f)] + w[1][size_t(k + f)];
                w[1][size_t(k)] = {sum.r / h, sum.i / h};
            }
        return w;
    }
    for (int64_t k = 0; k < L / P; ++k) {
        const cx a = root(k), a2 = {a.r * a.r - a.i * a.i, 2.0 * a.r * a.i};
        w[1].push_back(a);
        w[2].push_back(a2);
        if (P == 5) {
            const cx a3 = mul(a2, a);
            w[3].push_back(a3);
            w[4].push_back(mul(a, a3));
        }
    }
    return w;
}

struct row {
    double *re, *im;
    cx get(int64_t p) const { return {re[p], im[p]}; }
    void put(int64_t p, cx v) const { re[p] = v.r, im[p] = v.i; }
};

// The factor transform of L = P^e over the sets {s, s+m, ...} of one row.
void factor(row x, int64_t n, int P, int e, int forward) {
    int64_t L = 1;
    for (int k = 0; k < e; ++k)
        L *= P;
    const int64_t m = n / L, rho = forward ? L - m % L : m % L;
    if (e == 1) {
        for (int64_t s = 0; s < n; s += L) {
            values in{};
            for (int64_t j = 0; j < L; ++j)
                in[size_t(j)] = x.get((s + j * m) % n);
            const values out = butterfly(P, rho, in);
            for (int64_t j = 0; j < L; ++j)
                x.put((s + j * m) % n, out[size_t(j)]);
        }
        return;
    }
    const std::vector<std::vector<cx>> w = table(P, L, rho);
    for (int64_t s = 0; s < n; s += L) {
        auto at = [&](int64_t position) { return (s + position * m) % n; };
        int64_t f = 1;
        for (int t = 0; t < e; ++t, f *= P) {
            const int64_t g = L / (P * f), blk = P * g;
            // Butterfly at first position x0 with offset k, twiddled.
            auto fly = [&](int64_t x0, int64_t k) {
                values in{};
                for (int j = 0; j < P; ++j)
                    in[size_t(j)] = x.get(at(x0 + j * g));
                values out = butterfly(P, rho % P, in);
                if (k != 0)
                    for (int j = 1; j < P; ++j)
                        out[size_t(j)] = mul(out[size_t(j)], P == 2 ? w[1][size_t(k * f)] : w[size_t(j)][size_t(k * f)]);
                return out;
            };
            for (int64_t b = 0; b < f; ++b)
                for (int64_t k = 0; k < g; ++k) {
                    const int64_t x0 = b * blk + k;
                    if (t < (e + 1) / 2) {
                        const values out = fly(x0, k);
                        for (int j = 0; j < P; ++j)
                            x.put(at(x0 + j * g), out[size_t(j)]);
                        continue;
                    }
                    if ((x0 / f) % P != 0)
                        continue;
                    // Digit t of the position is 0: x0 opens a group of P
                    // butterflies f apart; output j of butterfly i goes to
                    // input i of butterfly j.
                    std::array<values, 7> outs{};
                    for (int i = 0; i < P; ++i)
                        outs[size_t(i)] = fly(x0 + i * f, k);
                    for (int i = 0; i < P; ++i)
                        for (int j = 0; j < P; ++j)
                            x.put(at(x0 + j * f + i * g), outs[size_t(i)][size_t(j)]);
                }
        }
    }
}

void combine(row z, int64_t n, int forward) {
    const double psi = (forward ? -PI : PI) / double(n);
    std::vector<cx> w(size_t(n / 2 + 1));
    if (n > 1) {
        w[0] = {1.0, 0.0};
        w[1] = {std::cos(psi), std::sin(psi)};
        for (int64_t d = 2; d < n / 2 + 1; d *= 2)
            for (int64_t k = d; k < std::min(2 * d, n / 2 + 1); ++k)
                w[size_t(k)] = mul(w[size_t(k - d)], {std::cos(double(d) * psi), std::sin(double(d) * psi)});
    }
    if (forward) {
        const cx z0 = z.get(0);
        z.put(0, {0.5 * (z0.r + z0.i), 0.0});
        z.put(n, {0.5 * (z0.r - z0.i), 0.0});
    } else {
        const double x0 = z.get(0).r, xn = z.get(n).r;
        z.put(0, {x0 + xn, x0 - xn});
        z.put(n, {0.0, 0.0});
    }
    for (int64_t k = 1; k <= n / 2; ++k) {
        const cx a = z.get(k), b = conj(z.get(n - k));
        if (forward) {
            const cx A = 0.25 * (a + b), B = 0.25 * (a - b), wB = mul(w[size_t(k)], B);
            z.put(k, minus_i(A, wB));
            z.put(n - k, conj(plus_i(A, wB)));
        } else {
            const cx S = a + b, D = a - b, wD = mul(w[size_t(k)], D);
            z.put(k, plus_i(S, wD));
            z.put(n - k, conj(minus_i(S, wD)));
        }
    }
}

void transcribed(std::vector<double> &block, int64_t nrows, int64_t n, int forward, int real) {
    if (!real && (nrows == 1 || n == 1))
        n *= nrows, nrows = 1;
    const int64_t stride = real ? n + 1 : n;
    auto row_at = [&](int64_t r) { return row{block.data() + r * stride, block.data() + (nrows + r) * stride}; };
    int64_t rest = n;
    int e[3] = {0, 0, 0};
    const int primes[3] = {2, 3, 5};
    for (int p = 0; p < 3; ++p)
        while (rest % primes[p] == 0)
            rest /= primes[p], ++e[p];
    for (int64_t r = 0; r < nrows; ++r) {
        if (real && !forward)
            combine(row_at(r), n, 0);
        for (int p = 0; p < 3; ++p)
            if (e[p] > 0)
                factor(row_at(r), n, primes[p], e[p], forward);
        if (rest == 7)
            factor(row_at(r), n, 7, 1, forward);
        if (!forward)
            continue;
        const double t = 1.0 / double(n);
        for (int64_t k = 0; k < n; ++k)
            row_at(r).put(k, {row_at(r).get(k).r * t, row_at(r).get(k).i * t});
        if (real)
            combine(row_at(r), n, 1);
    }
}

bool admissible(int64_t n) {
    for (int64_t p : {2, 3, 5})
        while (n % p == 0)
            n /= p;
    return n == 1 || n == 7;
}

// Every admissible length up to 64; the benchmarked lengths; co-factors on
// both sides of each multiple of four for short and long sets (the sets go
// four at a time through a transposition of the row in 4 x 4 tiles); both
// sides of the limits of gathering (few long sets: 512 or 1024 with 7 or 9
// sets; the gathered row's size: 8192 x 27 goes set by set, its 27 x 8192
// gathered); two factors and more; prime powers long enough that their
// first passes run block by block.
std::vector<int64_t> bitwise_lengths() {
    std::vector<int64_t> lengths;
    for (int64_t n = 1; n <= 64; ++n)
        if (admissible(n))
            lengths.push_back(n);
    for (int64_t n : {100, 128, 243, 1000, 1024, 1680, 10000, 8 * 81, 16 * 15, 4 * 27, 125 * 16, 125 * 9, 27 * 32,
                      3125 * 2, 81 * 7, 7 * 5 * 27, 2 * 243, 16 * 81 * 25, 6561, 15625, 32768, 3 * 5 * 7 * 64,
                      2048 * 3, 2048 * 7, 4096 * 3, 4096 * 7, 59049, 8192 * 3, 512 * 7, 1024 * 7, 1024 * 9,
                      100000, 8192 * 27, 1 << 20})
        lengths.push_back(n);
    return lengths;
}

TEST(FftTranscription, EveryFactorAndModeToTheBit) {
    for (int64_t n : bitwise_lengths())
        for (int64_t nrows : {int64_t(1), int64_t(3)})
            for (int forward : {1, 0})
                for (int real : {0, 1}) {
                    // The long ones once per direction: complex forward, real
                    // inverse; 2^20 complex forward only.
                    if (n > 4096 && (nrows > 1 || forward == real))
                        continue;
                    if (n > 65536 && real)
                        continue;
                    const int64_t stride = real ? n + 1 : n;
                    std::vector<double> block = data(2 * nrows * stride, uint32_t(n + nrows + 2 * real));
                    std::vector<double> want = block;
                    ASSERT_EQ(fft_factor_passes(block.data(), nrows, n, forward, real), 0);
                    transcribed(want, nrows, n, forward, real);
                    ASSERT_EQ(bits_of(block), bits_of(want))
                        << "n " << n << " rows " << nrows << " forward " << forward << " real " << real;
                }
}

// The bits of every value, every NaN as one: which operand's NaN an
// operation passes on (and so its sign) is the compiler's choice of operand
// order, not the arithmetic's.
std::vector<uint64_t> bits_or_nan(const std::vector<double> &v) {
    std::vector<uint64_t> out = bits_of(v);
    for (size_t k = 0; k < v.size(); ++k)
        if (std::isnan(v[k]))
            out[k] = 0x7FF8000000000000ull;
    return out;
}

// Values that the arithmetic treats apart, scattered over random data: the
// NaNs and infinities spread through every butterfly they meet, denormals
// and signed zeros keep their bits only where every operation is the
// transcription's.
TEST(FftTranscription, SpecialValuesToTheBit) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min(), sub = 0x1.8p-1030;
    struct Case {
        const char *what;
        std::vector<double> values;  // placed at every 7th slot, in turn
    };
    const Case cases[] = {
        {"NaN", {nan}},
        {"infinities", {inf, -inf}},
        {"one infinity", {inf}},
        {"denormals", {tiny, -sub, sub, -tiny}},
        {"signed zeros", {0.0, -0.0}},
        {"overflow", {1.7e308, -1.7e308, 1.0e308}},
    };
    for (const Case &c : cases)
        for (int64_t n : {int64_t(8), int64_t(9), int64_t(63), int64_t(64), int64_t(1000), int64_t(1680),
                          int64_t(2048 * 7), int64_t(59049)})
            for (int forward : {1, 0})
                for (int real : {0, 1}) {
                    const int64_t stride = real ? n + 1 : n;
                    std::vector<double> block = data(2 * stride, uint32_t(n + 7));
                    // Only special values in a short row, else every 7th.
                    for (size_t k = 0, v = 0; k < block.size(); k += n < 64 ? 1 : 7, ++v)
                        block[k] = c.values[v % c.values.size()];
                    std::vector<double> want = block;
                    ASSERT_EQ(fft_factor_passes(block.data(), 1, n, forward, real), 0);
                    transcribed(want, 1, n, forward, real);
                    EXPECT_EQ(bits_or_nan(block), bits_or_nan(want))
                        << c.what << " n " << n << " forward " << forward << " real " << real;
                }
}

// Through the built-ins as a program calls them: the argument padded (97 to
// 100, 1009 to 1024, or to powers of two), a row, a column and a matrix, real
// and complex, against the transcription of the padded block (a matrix: its
// rows, then its columns as rows of the transposed block).
class FftBuiltinBits : public linalg_test::Programs {};

std::vector<double> transposed_planes(const std::vector<double> &block, int64_t R, int64_t C) {
    std::vector<double> out(block.size());
    for (int64_t plane = 0; plane < 2; ++plane)
        for (int64_t r = 0; r < R; ++r)
            for (int64_t c = 0; c < C; ++c)
                out[size_t(plane * R * C + c * R + r)] = block[size_t(plane * R * C + r * C + c)];
    return out;
}

TEST_F(FftBuiltinBits, PaddedArgumentsToTheBit) {
    struct Case {
        int64_t rows, cols;
        bool complex;
    };
    const Case cases[] = {{1, 97, true}, {97, 1, false}, {1, 1009, false}, {1009, 1, true}, {1, 1000, false},
                          {7, 97, true},  {12, 10, false}, {1, 7 * 4096, true}};
    for (const Case &c : cases)
        for (int op : {OPC_intr_fftn, OPC_intr_ffti, OPC_intr_fft}) {
            const bool fine = op != OPC_intr_fft, forward = op != OPC_intr_ffti;
            auto pad = [&](int64_t k) {
                int64_t p = 1;
                while (p < k)
                    p *= 2;
                return fine ? fft_next_length(k) : p;
            };
            const int64_t R = pad(c.rows), C = pad(c.cols), N = c.rows * c.cols;
            const std::vector<double> re = data(N, uint32_t(N + 1)), im = data(N, uint32_t(N + 2));
            const Result got = call(op, {c.complex ? temp(Z(c.rows, c.cols, re, im)) : Operand{M(c.rows, c.cols, re)}});
            ASSERT_EQ(got.error, 0) << got.errors;
            ASSERT_EQ(got.rows, uint64_t(R));
            ASSERT_EQ(got.cols, uint64_t(C));
            std::vector<double> want(size_t(2 * R * C), 0.0);
            for (int64_t r = 0; r < c.rows; ++r)
                for (int64_t k = 0; k < c.cols; ++k) {
                    want[size_t(r * C + k)] = re[size_t(r * c.cols + k)];
                    want[size_t(R * C + r * C + k)] = c.complex ? im[size_t(r * c.cols + k)] : 0.0;
                }
            transcribed(want, R, C, forward, 0);
            if (R != 1 && C != 1) {
                want = transposed_planes(want, R, C);
                transcribed(want, C, R, forward, 0);
                want = transposed_planes(want, C, R);
            }
            std::vector<double> both = got.re;
            both.insert(both.end(), got.im.begin(), got.im.end());
            EXPECT_EQ(bits_of(both), bits_of(want)) << c.rows << " x " << c.cols << " op " << op;
        }
}

}  // namespace
}  // namespace fft_test

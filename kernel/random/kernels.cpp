// The number kernels: the linear congruential fills, the KISS+Monster
// generator with its seeding, and the Kinderman-Ramage method that turns
// either generator's uniforms into standard normals.
#include <cmath>
#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/random/random.h"

namespace {

// Fills arrays with pseudo-random numbers from two generators. The congruential fills step one
// 32-bit x and return its last value, which the caller passes in again to continue. The other
// generator lives in a record that km_run copies into a km_engine, advances through repeated
// next() calls and copies back. Such a record comes from kiss_monster_init or should pass
// kiss_monster_valid first, because next() indexes the table without range checks. Both normal
// fills hand kinderman_ramage a callback that advances their own generator, so it can take as many
// uniforms as it needs.
constexpr double TWO_TO_MINUS_32 = 1.0 / 4294967296.0;

// Kinderman and Ramage's method. `draw` hands out the calling generator's
// next uniform. The constants are the method's own as this system has always
// used them (C1 is 1/sqrt(2 pi) cut to 15 digits), so every sequence keeps
// its numbers.
template <class Draw>
inline double kinderman_ramage(Draw &draw) {
    constexpr double A = 2.216035867166471;
    constexpr double H = 2.455407482284126;
    constexpr double C1 = 0.398942280401433;
    constexpr double C2 = 0.180025191068563;
    // u1 picks the region and stays fixed through the retries below, which redraw p and q. Each
    // draw has its own statement because the order of draws decides the sequence.
    const double u1 = draw();
    if (u1 < 0.884070402298758) {
        const double u2 = draw();
        // u1 serves again as a uniform: 1.13113163544418 * 0.884070402298758 is about 1, so the
        // bracket runs from -1 to 1 and the result stays within A of zero.
        return (u2 + 1.13113163544418 * u1 - 1) * A;
    }
    if (u1 >= 0.973310954173898) {
        double e, q;
        do {
            const double p = draw();
            // H is A * A / 2, so t below is at least A. If p is 0, e is infinite and q * q * e is
            // infinite or NaN; the negated test draws again in both cases.
            e = H - std::log(p);
            q = draw();
        } while (!(q * q * e <= H));
        const double t = std::sqrt(2 * e);
        // The upper half of the tail's u1 range gives the negative sign, which saves a draw.
        return u1 >= 0.986655477086949 ? -t : t;
    }
    for (;;) {
        const double p = draw();
        const double q = draw();
        const double lo = p < q ? p : q;
        const double hi = p < q ? q : p;
        double t, bound, slope;
        if (u1 >= 0.958720824790463) {
            t = A - 0.63083480192196 * lo;
            bound = 0.755591531667601;
            slope = 0.034240503750111;
        } else if (u1 >= 0.911312780288703) {
            t = 0.479727404222441 + 1.10547366102207 * lo;
            bound = 0.87283497667179;
            slope = 0.049264496373128;
        } else {
            t = 0.479727404222441 - 0.59550713801594 * lo;
            // t goes negative once lo passes about 0.8056: lo = 0.9 gives 0.4797 - 0.5360 =
            // -0.0563. The pair is dropped and a new one drawn.
            if (t < 0)
                continue;
            bound = 0.805577924423817;
            slope = 0.053377549506886;
        }
        // The cheap bound is tried first, so exp runs only when hi exceeds it. The order of p and
        // q, lost in lo and hi, then supplies the sign.
        if (hi <= bound || slope * std::fabs(q - p) <= C1 * std::exp(-t * t / 2) - C2 * (A - std::fabs(t)))
            return q < p ? t : -t;
    }
}

// The KISS+Monster generator's working words, held in registers and a
// private table for the length of one call.
struct km_engine {
    uint32_t x, w2, w1, z, x_prev, carry, v, borrow;
    int32_t i, j;
    uint32_t table[KM_TABLE];

    // The record may be any program's block: fields are copied, never
    // read in place.
    void load(const kiss_monster_state *s) {
        const auto *b = reinterpret_cast<const uint8_t *>(s);
        auto get = [b](size_t at, auto *field) { std::memcpy(field, b + at, sizeof *field); };
        get(offsetof(kiss_monster_state, x), &x);
        get(offsetof(kiss_monster_state, w2), &w2);
        get(offsetof(kiss_monster_state, w1), &w1);
        get(offsetof(kiss_monster_state, z), &z);
        get(offsetof(kiss_monster_state, x_prev), &x_prev);
        get(offsetof(kiss_monster_state, carry), &carry);
        get(offsetof(kiss_monster_state, v_last), &v);
        get(offsetof(kiss_monster_state, borrow), &borrow);
        get(offsetof(kiss_monster_state, i), &i);
        get(offsetof(kiss_monster_state, j), &j);
        std::memcpy(table, b + offsetof(kiss_monster_state, table), sizeof table);
    }
    // Leaves divisor, seed, spare and unused as they are in the record.
    void store(kiss_monster_state *s) const {
        auto *b = reinterpret_cast<uint8_t *>(s);
        auto put = [b](size_t at, const auto &field) { std::memcpy(b + at, &field, sizeof field); };
        put(offsetof(kiss_monster_state, x), x);
        put(offsetof(kiss_monster_state, w2), w2);
        put(offsetof(kiss_monster_state, w1), w1);
        put(offsetof(kiss_monster_state, w1_last), w1);
        put(offsetof(kiss_monster_state, z), z);
        put(offsetof(kiss_monster_state, x_prev), x_prev);
        put(offsetof(kiss_monster_state, carry), carry);
        put(offsetof(kiss_monster_state, v_last), v);
        put(offsetof(kiss_monster_state, borrow), borrow);
        put(offsetof(kiss_monster_state, i), i);
        put(offsetof(kiss_monster_state, j), j);
        std::memcpy(b + offsetof(kiss_monster_state, table), table, sizeof table);
    }

    // Steps 3 to 5 of a generator step: the multiply-with-carry pair, the
    // xorshift word and the congruential word.
    inline void kiss_step() {
        // Widened to 64 bits before adding, because the new carry is taken from the bits above 32.
        const uint64_t p = ((uint64_t{w1} + w2) << 17) + carry;
        w2 = w1;
        w1 = static_cast<uint32_t>(p);
        carry = static_cast<uint32_t>(p >> 32);
        x_prev = x;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        z = 69069u * z + 1234567u;
    }

    // A lagged subtraction combined with a KISS step. Both indices move down together and wrap
    // from 0 to 919, so j stays 64 ahead of i; a value written at i is read through j 64 steps
    // later and replaced after 920.
    inline uint32_t next() {
        i = i == 0 ? KM_TABLE - 1 : i - 1;
        j = j == 0 ? KM_TABLE - 1 : j - 1;
        const uint32_t tj = table[j];
        v = tj - table[i] - borrow;
        // Unsigned wraparound shows up as v > tj: 5 - 7 gives 4294967294, so borrow becomes 1 for
        // the next step.
        borrow = v > tj ? 1 : 0;
        table[i] = v;
        kiss_step();
        return (z ^ w1) + v + x_prev + x;
    }
};

template <class Fill>
int km_run(kiss_monster_state *state, uint64_t n, Fill fill) {
    // Returns before the state is touched.
    if (n == 0)
        return 1;
    km_engine e;
    e.load(state);
    fill(e);
    e.store(state);
    return 1;
}

}  // namespace

uint32_t lcg_int_fill(double *out, int64_t n, uint32_t x, uint32_t a, uint32_t c) {
    for (int64_t k = 0; k < n; ++k) {
        // The step comes before the output, so the given x is not itself delivered: x = 1, a = 5,
        // c = 3 first yields 8.
        x = a * x + c;
        out[k] = x;
    }
    return x;
}

uint32_t lcg_uniform_fill(double *out, int64_t n, uint32_t x, uint32_t a, uint32_t c) {
    for (int64_t k = 0; k < n; ++k) {
        x = a * x + c;
        // Scaling by a power of two is exact in a double, so even the largest x stays below 1.
        out[k] = x * TWO_TO_MINUS_32;
    }
    return x;
}

uint32_t lcg_normal_fill(double *out, int64_t n, uint32_t x, uint32_t a, uint32_t c) {
    // x is captured by reference, so the steps taken inside kinderman_ramage reach the value
    // returned.
    auto draw = [&x, a, c] {
        x = a * x + c;
        return x * TWO_TO_MINUS_32;
    };
    for (int64_t k = 0; k < n; ++k)
        out[k] = kinderman_ramage(draw);
    return x;
}

kiss_monster_state *kiss_monster_init(uint32_t seed, int32_t closed) {
    auto *s = static_cast<kiss_monster_state *>(plat_malloc(sizeof(kiss_monster_state)));
    if (s == nullptr)
        return nullptr;
    std::memset(s, 0, sizeof *s);
    km_engine e{};
    e.x = seed;
    e.z = 380116160;
    e.w1 = 362436069;
    e.w2 = 75645113;
    e.carry = 0;
    // The table is filled from the KISS part alone: no lagged value yet.
    for (int n = 0; n < KM_TABLE; ++n) {
        e.kiss_step();
        e.table[n] = (e.z ^ e.w1) + e.x_prev + e.x;
    }
    e.v = 0;
    e.borrow = 0;
    // Sets the gap of 64 that next() preserves and kiss_monster_valid demands. The first call
    // moves to i = 919, j = 63.
    e.j = 64;
    e.i = 0;
    e.store(s);
    const double divisor = closed == 1 ? 4294967295.0 : 4294967296.0;
    const double seed_value = seed;
    // Written separately because km_engine does not carry these two fields.
    std::memcpy(reinterpret_cast<uint8_t *>(s) + offsetof(kiss_monster_state, divisor), &divisor, 8);
    std::memcpy(reinterpret_cast<uint8_t *>(s) + offsetof(kiss_monster_state, seed), &seed_value, 8);
    return s;
}

bool kiss_monster_valid(const kiss_monster_state *state) {
    const auto *b = reinterpret_cast<const uint8_t *>(state);
    double divisor;
    int32_t i, j;
    std::memcpy(&divisor, b + offsetof(kiss_monster_state, divisor), sizeof divisor);
    std::memcpy(&i, b + offsetof(kiss_monster_state, i), sizeof i);
    std::memcpy(&j, b + offsetof(kiss_monster_state, j), sizeof j);
    // The range tests come first, so the subtraction cannot overflow. Adding KM_TABLE handles a
    // wrapped j: 63 - 919 + 920 = 64.
    if (i < 0 || i >= KM_TABLE || j < 0 || j >= KM_TABLE || (j - i + KM_TABLE) % KM_TABLE != 64)
        return false;
    return divisor == 4294967296.0 || divisor == 4294967295.0;
}

int kiss_monster_ints(kiss_monster_state *state, double *out, uint64_t n) {
    return km_run(state, n, [&](km_engine &e) {
        for (uint64_t k = 0; k < n; ++k)
            out[k] = e.next();
    });
}

int kiss_monster_uniforms(kiss_monster_state *state, double *out, uint64_t n) {
    double divisor;
    // divisor is the record's first member, so it is read from the start. With 4294967295.0 the
    // largest output gives exactly 1.
    std::memcpy(&divisor, state, sizeof divisor);
    return km_run(state, n, [&](km_engine &e) {
        for (uint64_t k = 0; k < n; ++k)
            out[k] = e.next() / divisor;
    });
}

int kiss_monster_normals(kiss_monster_state *state, double *out, uint64_t n) {
    return km_run(state, n, [&](km_engine &e) {
        auto draw = [&e] { return e.next() * TWO_TO_MINUS_32; };
        for (uint64_t k = 0; k < n; ++k)
            out[k] = kinderman_ramage(draw);
    });
}

// rndu, rndn, rndkmu and rndmtu_block filling 10^7 numbers, called as
// handlers, against plain C loops of the same generator steps and against
// dSFMT's array fill called directly (numbers per second). Every form
// writes into a new block each time, as the handlers do.
#include <benchmark/benchmark.h>
#include <dSFMT.h>

#include <cmath>
#include <memory>

#include "kernel/platform/platform.h"
#include "kernel/random/random.h"

namespace {

constexpr int64_t N = 10000000;
constexpr uint32_t A = 1664525, C = 1013904223;
constexpr double TWO_M32 = 1.0 / 4294967296.0;

void rate(benchmark::State &state) { state.SetItemsProcessed(int64_t(state.iterations()) * N); }

matdesc scalar(double v) {
    matdesc m{};
    m.scalar = v;
    m.flags = FLAGS_STACK_SCALAR;
    m.rows = m.cols = 1;
    return m;
}

// rows x 1 from the handler; a third argument (the seed) when `seeded`.
void handler(benchmark::State &state, stack_handler h, bool seeded) {
    auto es = std::make_unique<exec_state>();
    call_frame frame{};
    es->current_frame = &frame;
    auto ws = std::make_unique<workspace_state>();
    ws->rnd_seed = 1;
    ws->rnd_mult = A;
    ws->rnd_inc = C;
    matdesc stack[5]{};
    run_ctx ctx{};
    ctx.ws = ws.get();
    ctx.es = es.get();
    ctx.stack = stack;
    for (auto _ : state) {
        stack[1] = scalar(N);
        stack[2] = scalar(1);
        stack[3] = scalar(7);
        const int32_t top = h(ctx, seeded ? 3 : 2);
        if (top < 1)
            state.SkipWithError("the built-in failed");
        benchmark::DoNotOptimize(stack[1].data);
        unwind_stack(stack, top);
    }
    rate(state);
}

double *new_block() { return static_cast<double *>(plat_malloc(N * sizeof(double))); }

void c_lcg_uniform(benchmark::State &state) {
    uint32_t x = 1;
    for (auto _ : state) {
        double *out = new_block();
        for (int64_t k = 0; k < N; ++k) {
            x = A * x + C;
            out[k] = x * TWO_M32;
        }
        benchmark::DoNotOptimize(out);
        plat_free(out);
    }
    rate(state);
}

// Kinderman and Ramage's method as a plain loop over the LCG.
void c_lcg_normal(benchmark::State &state) {
    uint32_t x = 1;
    auto draw = [&x] {
        x = A * x + C;
        return x * TWO_M32;
    };
    const double a = 2.216035867166471, h = 2.455407482284126, c1 = 0.398942280401433, c2 = 0.180025191068563;
    for (auto _ : state) {
        double *out = new_block();
        for (int64_t k = 0; k < N; ++k) {
            const double u1 = draw();
            double r;
            if (u1 < 0.884070402298758) {
                r = (draw() + 1.13113163544418 * u1 - 1) * a;
            } else if (u1 >= 0.973310954173898) {
                double e, q;
                do {
                    e = h - std::log(draw());
                    q = draw();
                } while (!(q * q * e <= h));
                r = u1 >= 0.986655477086949 ? -std::sqrt(2 * e) : std::sqrt(2 * e);
            } else {
                for (;;) {
                    const double p = draw(), q = draw(), lo = std::fmin(p, q), hi = std::fmax(p, q);
                    double t, bound, slope;
                    if (u1 >= 0.958720824790463)
                        t = a - 0.63083480192196 * lo, bound = 0.755591531667601, slope = 0.034240503750111;
                    else if (u1 >= 0.911312780288703)
                        t = 0.479727404222441 + 1.10547366102207 * lo, bound = 0.87283497667179,
                        slope = 0.049264496373128;
                    else if ((t = 0.479727404222441 - 0.59550713801594 * lo) < 0)
                        continue;
                    else
                        bound = 0.805577924423817, slope = 0.053377549506886;
                    if (hi <= bound ||
                        slope * std::fabs(q - p) <= c1 * std::exp(-t * t / 2) - c2 * (a - std::fabs(t))) {
                        r = q < p ? t : -t;
                        break;
                    }
                }
            }
            out[k] = r;
        }
        benchmark::DoNotOptimize(out);
        plat_free(out);
    }
    rate(state);
}

// The KISS+Monster step on a plain record.
void c_kiss_uniform(benchmark::State &state) {
    kiss_monster_state *s = kiss_monster_init(7, 0);
    uint32_t x = s->x, w1 = s->w1, w2 = s->w2, z = s->z, carry = s->carry, borrow = 0;
    int32_t i = s->i, j = s->j;
    uint32_t *t = s->table;
    for (auto _ : state) {
        double *out = new_block();
        for (int64_t k = 0; k < N; ++k) {
            i = i == 0 ? 919 : i - 1;
            j = j == 0 ? 919 : j - 1;
            const uint32_t v = t[j] - t[i] - borrow;
            borrow = v > t[j];
            t[i] = v;
            const uint64_t p = ((uint64_t{w1} + w2) << 17) + carry;
            w2 = w1;
            w1 = uint32_t(p);
            carry = uint32_t(p >> 32);
            const uint32_t xp = x;
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            z = 69069u * z + 1234567u;
            out[k] = ((z ^ w1) + v + xp + x) / 4294967296.0;
        }
        benchmark::DoNotOptimize(out);
        plat_free(out);
    }
    plat_free(s);
    rate(state);
}

void c_dsfmt_fill(benchmark::State &state) {
    struct alignas(16) aligned {
        dsfmt_t s;
    };
    auto st = std::make_unique<aligned>();
    dsfmt_init_gen_rand(&st->s, 7);
    for (auto _ : state) {
        auto *out = static_cast<double *>(plat_aligned_malloc(16, N * sizeof(double)));
        dsfmt_fill_array_open_open(&st->s, out, N);
        benchmark::DoNotOptimize(out);
        plat_free(out);
    }
    rate(state);
}

BENCHMARK(c_lcg_uniform)->Name("rndu/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(handler, rndu, intr_rndu, false)->Name("rndu/intr_rndu")->Unit(benchmark::kMillisecond);
BENCHMARK(c_lcg_normal)->Name("rndn/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(handler, rndn, intr_rndn, false)->Name("rndn/intr_rndn")->Unit(benchmark::kMillisecond);
BENCHMARK(c_kiss_uniform)->Name("rndkmu/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(handler, rndkmu, intr_rndkmu, true)->Name("rndkmu/intr_rndkmu")->Unit(benchmark::kMillisecond);
BENCHMARK(c_dsfmt_fill)->Name("rndmtu_block/dsfmt_fill")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(handler, rndmtu_block, intr_rndmtu_block, true)
    ->Name("rndmtu_block/intr_rndmtu_block")
    ->Unit(benchmark::kMillisecond);

}  // namespace

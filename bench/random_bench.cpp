// rndu, rndn, rndkmu and rndmtu_block filling 10^7 numbers, called as
// handlers, against plain C loops of the same generator steps and against
// dSFMT's array fill called directly (numbers per second), in the same run:
// both sides warmed up, then alternating, each row repeated. Every form
// writes into a new block each time, as the handlers do.
#include <benchmark/benchmark.h>
#include <dSFMT.h>

#include <cmath>
#include <memory>

#include "bench/bench_support.h"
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

// One call of the handler making N x 1; a third argument (the seed) when
// `seeded`. The context points into the object: it stays where it was made.
class handler_call {
public:
    handler_call(stack_handler h, bool seeded)
        : es_(std::make_unique<exec_state>()), ws_(std::make_unique<workspace_state>()), h_(h), seeded_(seeded) {
        es_->current_frame = &frame_;
        ws_->rnd_seed = 1;
        ws_->rnd_mult = A;
        ws_->rnd_inc = C;
        ctx_.ws = ws_.get();
        ctx_.es = es_.get();
        ctx_.stack = stack_;
    }
    handler_call(handler_call &&) = delete;
    bool operator()() {
        stack_[1] = scalar(N);
        stack_[2] = scalar(1);
        stack_[3] = scalar(7);
        const int32_t top = h_(ctx_, seeded_ ? 3 : 2);
        if (top < 1)
            return false;
        benchmark::DoNotOptimize(stack_[1].data);
        unwind_stack(stack_, top);
        return true;
    }

private:
    std::unique_ptr<exec_state> es_;
    std::unique_ptr<workspace_state> ws_;
    call_frame frame_{};
    matdesc stack_[5]{};
    run_ctx ctx_{};
    stack_handler h_;
    bool seeded_;
};

// Untimed runs of each side first: the heap's blocks in place and the
// generators' code and tables warm.
constexpr int WARM_RUNS = 2;

// The handler against the baseline, alternating, both warmed up; the
// benchmark's time is the handler's, the counter over_c its time over the
// baseline's.
template <class Baseline>
void versus(benchmark::State &state, stack_handler h, bool seeded, Baseline baseline) {
    handler_call call(h, seeded);
    double mine = 0.0, theirs = 0.0;
    bench_support::paired_calls(state, [&] { return call(); }, baseline, mine, theirs, WARM_RUNS);
    state.counters["over_c"] = theirs > 0.0 ? mine / theirs : 0.0;
}

double *new_block() { return static_cast<double *>(plat_malloc(N * sizeof(double))); }

void c_lcg_uniform(benchmark::State &state) {
    uint32_t x = 1;
    versus(state, intr_rndu, false, [&] {
        double *out = new_block();
        for (int64_t k = 0; k < N; ++k) {
            x = A * x + C;
            out[k] = x * TWO_M32;
        }
        benchmark::DoNotOptimize(out);
        plat_free(out);
    });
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
    versus(state, intr_rndn, false, [&] {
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
    });
    rate(state);
}

// The KISS+Monster step on a plain record.
void c_kiss_uniform(benchmark::State &state) {
    kiss_monster_state *s = kiss_monster_init(7, 0);
    uint32_t x = s->x, w1 = s->w1, w2 = s->w2, z = s->z, carry = s->carry, borrow = 0;
    int32_t i = s->i, j = s->j;
    uint32_t *t = s->table;
    versus(state, intr_rndkmu, true, [&] {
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
    });
    plat_free(s);
    rate(state);
}

void c_dsfmt_fill(benchmark::State &state) {
    struct alignas(16) aligned {
        dsfmt_t s;
    };
    auto st = std::make_unique<aligned>();
    dsfmt_init_gen_rand(&st->s, 7);
    versus(state, intr_rndmtu_block, true, [&] {
        auto *out = static_cast<double *>(plat_aligned_malloc(16, N * sizeof(double)));
        dsfmt_fill_array_open_open(&st->s, out, N);
        benchmark::DoNotOptimize(out);
        plat_free(out);
    });
    rate(state);
}

void shape(benchmark::internal::Benchmark *b) {
    b->UseManualTime()->Repetitions(5)->Unit(benchmark::kMillisecond);
}

BENCHMARK(c_lcg_uniform)->Name("rndu")->Apply(shape);
BENCHMARK(c_lcg_normal)->Name("rndn")->Apply(shape);
BENCHMARK(c_kiss_uniform)->Name("rndkmu")->Apply(shape);
BENCHMARK(c_dsfmt_fill)->Name("rndmtu_block")->Apply(shape);

}  // namespace

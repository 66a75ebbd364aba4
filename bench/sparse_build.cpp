// Sparse construction and conversion against plain C loops over the same
// data: spCreate of 10^6 triplets into a 10^5 x 10^5 matrix against a
// compressed-row build (count, prefix sums, scatter, sort and merge each
// row); spToDense of a 2000 x 2000 matrix against a scatter into a zeroed
// array; "spgetnze" against copying compressed rows out as triplets. The
// built-ins run as handlers on borrowed operands; each pair's ratio is
// printed at the end of the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sparse_data.h"
#include "kernel/executer/exec.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"

// Times three sparse operations twice each, once as plain loops and once through the built-in
// handlers, on the same generated triplets. The triplets are made once and shared; c_build turns
// them into compressed rows for the loop versions, while make_sparse puts borrowed views of them
// on a handler stack and calls intr_spcreate. The conversion benchmarks build their sparse input
// before the timed loop and free it after. A handler_env must exist before any handler is called,
// since it supplies the workspace, frame and stack.
int32_t intr_spcreate(run_ctx &ctx, int32_t top);
int32_t intr_sptodense(run_ctx &ctx, int32_t top);
int32_t intr_spgetnze(run_ctx &ctx, int32_t top);

namespace {

// With these sizes a row holds about 10 triplets on average in the big matrix and 100 in the dense
// one, before repeats are merged.
constexpr uint64_t BIG = 100000, TRIPLETS = 1000000, DENSE = 2000, DENSE_ENTRIES = 200000;

// Triplets with one-based row and column numbers, as doubles: the
// operands of spCreate.
struct triplets {
    std::vector<double> values, rows, cols;
    triplets(uint64_t n, uint64_t order) : values(n), rows(n), cols(n) {
        // The fixed seed makes the data the same in every run. Each triplet takes three draws in
        // the order row, column, value, so reordering them changes the matrix. Values are
        // multiples of 1/8 from 0.125 to 125: their sums here are exact in any order, and merged
        // repeats cannot cancel to zero.
        sparse_bench::xorshift next{88172645463325252ull};
        for (uint64_t k = 0; k < n; ++k) {
            rows[k] = double(next() % order + 1);
            cols[k] = double(next() % order + 1);
            values[k] = double(next() % 1000 + 1) / 8.0;
        }
    }
};

const triplets &big_triplets() {
    static const triplets t(TRIPLETS, BIG);
    return t;
}
const triplets &dense_triplets() {
    static const triplets t(DENSE_ENTRIES, DENSE);
    return t;
}

// Compressed rows built the plain way.
struct csr {
    // Row i occupies positions start[i] up to but not including start[i + 1], so start has one
    // entry more than there are rows. Columns in index are zero-based, unlike those in triplets.
    std::vector<uint64_t> start, index;
    std::vector<double> value;
};

csr c_build(const triplets &t, uint64_t order) {
    const uint64_t n = t.values.size();
    csr m;
    // Row numbers are one-based, so counting at start[row] leaves start[0] at zero and the prefix
    // sums turn the counts directly into row beginnings. Rows 2, 1, 2 with order 2 count to 0, 1,
    // 2 and sum to 0, 1, 3.
    m.start.assign(order + 1, 0);
    for (uint64_t k = 0; k < n; ++k)
        ++m.start[uint64_t(t.rows[k])];
    for (uint64_t i = 0; i < order; ++i)
        m.start[i + 1] += m.start[i];
    m.index.resize(n);
    m.value.resize(n);
    // The next free position of each row. It is a copy because the scatter advances it, while the
    // sort below still needs the row bounds in start.
    std::vector<uint64_t> fill(m.start.begin(), m.start.end() - 1);
    for (uint64_t k = 0; k < n; ++k) {
        const uint64_t at = fill[uint64_t(t.rows[k]) - 1]++;
        m.index[at] = uint64_t(t.cols[k]) - 1;
        m.value[at] = t.values[k];
    }
    // Sort each row by insertion (rows are short) and merge repeats.
    uint64_t out = 0;
    std::vector<uint64_t> kept(order + 1, 0);
    for (uint64_t i = 0; i < order; ++i) {
        const uint64_t b = m.start[i], e = m.start[i + 1];
        for (uint64_t k = b + 1; k < e; ++k) {
            const uint64_t x = m.index[k];
            const double v = m.value[k];
            uint64_t j = k;
            // The strict comparison keeps equal columns in input order and brings them side by
            // side, which the merge relies on.
            for (; j > b && m.index[j - 1] > x; --j) {
                m.index[j] = m.index[j - 1];
                m.value[j] = m.value[j - 1];
            }
            m.index[j] = x;
            m.value[j] = v;
        }
        kept[i] = out;
        for (uint64_t k = b; k < e; ++k) {
            // Position out - 1 belongs to this row only once its first entry has been written,
            // hence k > b; without it, a row starting with the column that ended the previous row
            // would be merged into that row. Columns 3, 3, 7 become 3, 7 with the first two values
            // added. Since out never passes k, compacting in place overwrites no unread entry.
            if (k > b && m.index[k] == m.index[out - 1]) {
                m.value[out - 1] += m.value[k];
                continue;
            }
            m.index[out] = m.index[k];
            m.value[out] = m.value[k];
            ++out;
        }
    }
    kept[order] = out;
    m.start = kept;
    m.index.resize(out);
    m.value.resize(out);
    return m;
}

matdesc borrowed_column(const std::vector<double> &v) {
    matdesc m{};
    m.flags = TYPE_MATRIX | STATE_BITS_BORROWED;
    m.words = v.size();
    // The descriptor points into the vector without copying, so the vector must outlive it and
    // keep its size. The cast is needed because data is not a pointer to const.
    m.data = const_cast<double *>(v.data());
    m.rows = int64_t(v.size());
    m.cols = 1;
    return m;
}
matdesc scalar(double x) {
    matdesc m{};
    m.scalar = x;
    m.flags = FLAGS_STACK_SCALAR;
    return m;
}

// A run context for calling handlers: a frame, a stack, a workspace limit.
struct handler_env {
    exec_state es{};
    call_frame frame{};
    workspace_state *ws;
    std::vector<matdesc> stack = std::vector<matdesc>(16);
    run_ctx ctx{};
    handler_env() {
        // Process setup and the workspace are made once, on the first construction, and shared by
        // every later environment.
        static WorkspaceHandle_t *wsh = [] {
            MOXEL_ProcessInit();
            MOXEL_SetHome(MOXEL_TEST_HOME);
            MOXEL_Initialize();
            return MOXEL_CreateWorkspace("bench");
        }();
        ws = wsh->ws->state;
        // ctx and es hold pointers into this object, so a copied environment would still refer to
        // the original's frame and stack.
        es.current_frame = &frame;
        ctx.ws = ws;
        ctx.es = &es;
        ctx.stack = stack.data();
    }
    // Both ends are included: release(1, 3) covers three results.
    void release(int32_t from, int32_t to) {
        for (int32_t i = from; i <= to; ++i)
            release_temporary(&stack[size_t(i)]);
    }
};

// spCreate(r, c, vals, rinds, cinds) on borrowed operands; the result is
// a temporary at entry 1.
matdesc make_sparse(handler_env &env, const triplets &t, uint64_t order) {
    env.stack[1] = scalar(double(order));
    env.stack[2] = scalar(double(order));
    env.stack[3] = borrowed_column(t.values);
    env.stack[4] = borrowed_column(t.rows);
    env.stack[5] = borrowed_column(t.cols);
    if (intr_spcreate(env.ctx, 5) != 1)
        std::fprintf(stderr, "spCreate failed\n");
    // Returns a copy of the descriptor, not of the matrix. The caller takes over the result and
    // frees it once with sparse_value_free; the stack entry must not be released as well.
    return env.stack[1];
}

void build_c_loop(benchmark::State &state) {
    const triplets &t = big_triplets();
    for (auto _ : state) {
        csr m = c_build(t, BIG);
        benchmark::DoNotOptimize(m.value.data());
    }
}

void build_spcreate(benchmark::State &state) {
    const triplets &t = big_triplets();
    handler_env env;
    for (auto _ : state) {
        matdesc v = make_sparse(env, t, BIG);
        benchmark::DoNotOptimize(v.data);
        // Freeing the result is kept out of the handler's time.
        state.PauseTiming();
        sparse_value_free(&v);
        state.ResumeTiming();
    }
}

void to_dense_c_loop(benchmark::State &state) {
    const csr m = c_build(dense_triplets(), DENSE);
    for (auto _ : state) {
        // The block must start zeroed, as the scatter touches only cells that have an entry.
        auto *out = static_cast<double *>(plat_calloc(DENSE * DENSE, sizeof(double)));
        for (uint64_t i = 0; i < DENSE; ++i)
            for (uint64_t k = m.start[i]; k < m.start[i + 1]; ++k)
                out[i * DENSE + m.index[k]] += m.value[k];
        benchmark::DoNotOptimize(out);
        plat_free(out);
    }
}

void to_dense_handler(benchmark::State &state) {
    handler_env env;
    matdesc x = make_sparse(env, dense_triplets(), DENSE);
    // Marked borrowed so that the matrix can serve as the operand in every iteration; this
    // function remains its owner and frees it after the loop.
    x.flags = md_with_state(x.flags, STATE_BORROWED);
    for (auto _ : state) {
        // The handler leaves its result in the operand's entry, so the operand is put back each
        // time.
        env.stack[1] = x;
        if (intr_sptodense(env.ctx, 1) != 1)
            state.SkipWithError("spToDense failed");
        benchmark::DoNotOptimize(env.stack[1].data);
        plat_free(env.stack[1].data);
    }
    sparse_value_free(&x);
}

void getnze_c_loop(benchmark::State &state) {
    const csr m = c_build(big_triplets(), BIG);
    const uint64_t n = m.value.size();
    for (auto _ : state) {
        auto *v = static_cast<double *>(plat_malloc(n * sizeof(double)));
        auto *r = static_cast<double *>(plat_malloc(n * sizeof(double)));
        auto *c = static_cast<double *>(plat_malloc(n * sizeof(double)));
        // k runs on across rows from 0 to n - 1, so it also serves as the output position. Adding
        // 1 restores one-based numbers.
        for (uint64_t i = 0; i < BIG; ++i)
            for (uint64_t k = m.start[i]; k < m.start[i + 1]; ++k) {
                v[k] = m.value[k];
                r[k] = double(i + 1);
                c[k] = double(m.index[k] + 1);
            }
        benchmark::DoNotOptimize(v);
        plat_free(v);
        plat_free(r);
        plat_free(c);
    }
}

void getnze_handler(benchmark::State &state) {
    handler_env env;
    matdesc x = make_sparse(env, big_triplets(), BIG);
    x.flags = md_with_state(x.flags, STATE_BORROWED);
    for (auto _ : state) {
        env.stack[1] = x;
        // The three results lie in entries 1 to 3, the first replacing the operand, and all are
        // released before the next turn.
        if (intr_spgetnze(env.ctx, 1) != 3)
            state.SkipWithError("spgetnze failed");
        benchmark::DoNotOptimize(env.stack[1].data);
        env.release(1, 3);
    }
    sparse_value_free(&x);
}

BENCHMARK(build_c_loop)->Name("spCreate/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(build_spcreate)->Name("spCreate/handler")->Unit(benchmark::kMillisecond);
BENCHMARK(to_dense_c_loop)->Name("spToDense/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(to_dense_handler)->Name("spToDense/handler")->Unit(benchmark::kMillisecond);
BENCHMARK(getnze_c_loop)->Name("spgetnze/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(getnze_handler)->Name("spgetnze/handler")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // These strings repeat the parts of the registered names before and after the slash, so a
    // renamed benchmark needs the same change here.
    return bench_support::run_with_ratios(argc, argv, {"spCreate", "spToDense", "spgetnze"}, "handler");
}

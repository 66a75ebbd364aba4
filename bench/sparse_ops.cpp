// Sparse products, the conjugate-gradient solver and the operators with a
// sparse operand against plain C loops over compressed rows of the same
// data, or against SuperLU called directly: spm_mv on the 2-D Poisson matrix
// of 10^6 rows and on a random 10^5 x 10^5 matrix of density 10^-4; one
// conjugate-gradient pass on the Poisson matrix (a product, two dot products,
// three vector updates); spm_multiply of two random matrices; the operator
// "*" of the random matrix and a dense 10^5 x 8; the operator "/" of b by
// the Poisson matrix of 300^2 unknowns (1 and 10 right-hand sides) against
// dgssv on a compressed-column copy made outside the timing. Each pair's
// ratio is printed at the end of the run.
#include <superlu/slu_ddefs.h>

#include <benchmark/benchmark.h>

#include <memory>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sparse_data.h"
#include "kernel/executer/exec.h"
#include "kernel/include/moxel.h"
#include "kernel/operators/operators.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"

namespace {

using sparse_bench::csr;
using sparse_bench::handle_of;
using sparse_bench::poisson;
using sparse_bench::random_matrix;

constexpr uint64_t GRID = 1000, RANDOM_ORDER = 100000, RANDOM_PER_ROW = 10;
// The dense factor of the operator product, and the grid of the division.
constexpr uint64_t DENSE_COLS = 8, SOLVE_GRID = 300;

const csr &poisson_csr() {
    static const csr m = poisson(GRID);
    return m;
}
const csr &random_a() {
    static const csr m = random_matrix(RANDOM_ORDER, RANDOM_PER_ROW, 88172645463325252ull);
    return m;
}
const csr &random_b() {
    static const csr m = random_matrix(RANDOM_ORDER, RANDOM_PER_ROW, 1181783497276652981ull);
    return m;
}

void c_mv(const csr &m, const double *x, double *y) {
    for (uint64_t i = 0; i < m.n; ++i) {
        double sum = 0.0;
        for (uint64_t k = m.start[i]; k < m.start[i + 1]; ++k) sum += m.value[k] * x[m.index[k]];
        y[i] += sum;
    }
}

std::vector<double> ones(uint64_t n) { return std::vector<double>(n, 1.0); }

void mv_c_loop(benchmark::State &state, const csr &m) {
    std::vector<double> x = ones(m.n), y(m.n);
    for (auto _ : state) {
        c_mv(m, x.data(), y.data());
        benchmark::DoNotOptimize(y.data());
    }
}
void mv_library(benchmark::State &state, const csr &m) {
    sparse_matrix *h = handle_of(m);
    std::vector<double> x = ones(m.n), y(m.n);
    for (auto _ : state) {
        if (spm_mv(SPM_NO_TRANS, 1.0, h, x.data(), y.data()) != SPM_OK) state.SkipWithError("spm_mv failed");
        benchmark::DoNotOptimize(y.data());
    }
    spm_destroy(h);
}

// One pass of the solver's loop body: q = A p, two dot products, updates.
template <class Product>
void cg_pass(benchmark::State &state, Product product) {
    const uint64_t n = poisson_csr().n;
    std::vector<double> x(n), r = ones(n), p = ones(n), q(n), prev = ones(n);
    for (auto _ : state) {
        const double beta = sp_dot(n, r.data(), r.data()) / sp_dot(n, prev.data(), prev.data());
        std::copy(r.begin(), r.end(), prev.begin());
        sp_xpay(n, r.data(), beta, p.data());
        std::fill(q.begin(), q.end(), 0.0);
        product(p.data(), q.data());
        const double alpha = sp_dot(n, r.data(), r.data()) / sp_dot(n, p.data(), q.data()) * 1e-3;
        sp_axpy(n, alpha, p.data(), x.data());
        sp_axpy(n, -alpha, q.data(), r.data());
        benchmark::DoNotOptimize(x.data());
    }
}
void cg_c_loop(benchmark::State &state) {
    cg_pass(state, [](const double *p, double *q) { c_mv(poisson_csr(), p, q); });
}
void cg_library(benchmark::State &state) {
    sparse_matrix *h = handle_of(poisson_csr());
    cg_pass(state, [h](const double *p, double *q) { spm_mv(SPM_NO_TRANS, 1.0, h, p, q); });
    spm_destroy(h);
}

// C = A B by rows with a dense accumulator and a list of touched columns,
// into compressed rows.
void multiply_c_loop(benchmark::State &state) {
    const csr &a = random_a(), &b = random_b();
    std::vector<double> acc(a.n, 0.0);
    std::vector<uint64_t> mark(a.n, UINT64_MAX), touched;
    for (auto _ : state) {
        csr c;
        c.n = a.n;
        c.start.push_back(0);
        for (uint64_t i = 0; i < a.n; ++i) {
            touched.clear();
            for (uint64_t p = a.start[i]; p < a.start[i + 1]; ++p) {
                const uint64_t k = a.index[p];
                for (uint64_t q = b.start[k]; q < b.start[k + 1]; ++q) {
                    const uint64_t j = b.index[q];
                    if (mark[j] != i) {
                        mark[j] = i;
                        touched.push_back(j);
                    }
                    acc[j] += a.value[p] * b.value[q];
                }
            }
            std::sort(touched.begin(), touched.end());
            for (uint64_t j : touched) {
                if (acc[j] != 0.0) {
                    c.index.push_back(j);
                    c.value.push_back(acc[j]);
                }
                acc[j] = 0.0;
            }
            c.start.push_back(c.index.size());
        }
        std::fill(mark.begin(), mark.end(), UINT64_MAX);
        benchmark::DoNotOptimize(c.value.data());
    }
}
void multiply_library(benchmark::State &state) {
    sparse_matrix *a = handle_of(random_a()), *b = handle_of(random_b());
    for (auto _ : state) {
        sparse_matrix *c = spm_create(a->rows, b->cols);
        if (spm_multiply(a, b, c) != SPM_OK) state.SkipWithError("spm_multiply failed");
        benchmark::DoNotOptimize(c);
        state.PauseTiming();
        spm_destroy(c);
        state.ResumeTiming();
    }
    spm_destroy(a);
    spm_destroy(b);
}

// One call of an operator handler on two borrowed operands, as a program
// calls it on two variables, without the dispatch loop.
struct operator_call {
    std::unique_ptr<exec_state> es = std::make_unique<exec_state>();
    call_frame frame{};
    matdesc stack[4]{};
    run_ctx ctx{};
    operator_call() {
        es->current_frame = &frame;
        es->fixed_tol = FIXED_TOLERANCE;
        ctx.es = es.get();
        ctx.stack = stack;
    }
    static matdesc dense(const double *data, uint64_t rows, uint64_t cols) {
        matdesc v{};
        v.flags = TYPE_MATRIX | STATE_BITS_BORROWED;
        v.words = rows * cols;
        v.data = const_cast<double *>(data);
        v.rows = int64_t(rows);
        v.cols = int64_t(cols);
        return v;
    }
    static matdesc sparse(sparse_matrix *h) {
        matdesc v = sparse_value_of(h);
        v.flags = md_with_state(v.flags, STATE_BORROWED);
        return v;
    }
    // Runs the handler on (left, right); the result is freed. False when
    // the handler failed.
    bool run(int32_t (*handler)(run_ctx &, int32_t), const matdesc &left, const matdesc &right) {
        stack[1] = left;
        stack[2] = right;
        if (handler(ctx, 2) != 1)
            return false;
        benchmark::DoNotOptimize(stack[1].data);
        plat_free(stack[1].data);
        return true;
    }
};

// C = A B for the random matrix and a dense 10^5 x 8, C cleared first as
// the product's result is.
void times_dense_c_loop(benchmark::State &state) {
    const csr &a = random_a();
    const std::vector<double> b = ones(a.n * DENSE_COLS);
    std::vector<double> c(a.n * DENSE_COLS);
    for (auto _ : state) {
        std::fill(c.begin(), c.end(), 0.0);
        for (uint64_t i = 0; i < a.n; ++i) {
            double *ci = c.data() + i * DENSE_COLS;
            for (uint64_t k = a.start[i]; k < a.start[i + 1]; ++k) {
                const double v = a.value[k];
                const double *bk = b.data() + a.index[k] * DENSE_COLS;
                for (uint64_t j = 0; j < DENSE_COLS; ++j) ci[j] += v * bk[j];
            }
        }
        benchmark::DoNotOptimize(c.data());
    }
}
void times_dense_library(benchmark::State &state) {
    sparse_matrix *h = handle_of(random_a());
    const std::vector<double> b = ones(RANDOM_ORDER * DENSE_COLS);
    operator_call call;
    for (auto _ : state)
        if (!call.run(op_mul, operator_call::sparse(h), operator_call::dense(b.data(), RANDOM_ORDER, DENSE_COLS)))
            state.SkipWithError("op_mul failed");
    spm_destroy(h);
}

const csr &solve_matrix() {
    static const csr m = poisson(SOLVE_GRID);
    return m;
}
// b: the right-hand sides, row-major n x p.
std::vector<double> right_hand_sides(uint64_t n, uint64_t p) {
    std::vector<double> b(n * p);
    for (uint64_t k = 0; k < b.size(); ++k) b[k] = double(k % 7) - 3.0;
    return b;
}

// dgssv on the compressed columns (the matrix is symmetric, so its
// compressed rows), with b copied into column-major order first and the
// factors released after, as the division does.
void divide_c_loop(benchmark::State &state) {
    const csr &m = solve_matrix();
    const int n = int(m.n), p = int(state.range(0));
    std::vector<int> colptr(m.start.begin(), m.start.end()), rowind(m.index.begin(), m.index.end());
    std::vector<double> values = m.value;
    SuperMatrix a{};
    dCreate_CompCol_Matrix(&a, n, n, int(values.size()), values.data(), rowind.data(), colptr.data(), SLU_NC, SLU_D,
                           SLU_GE);
    const std::vector<double> b = right_hand_sides(m.n, uint64_t(p));
    std::vector<double> x(b.size());
    std::vector<int> perm_c(static_cast<size_t>(n)), perm_r(static_cast<size_t>(n));
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < p; ++j) x[size_t(j) * size_t(n) + size_t(i)] = b[size_t(i) * size_t(p) + size_t(j)];
        superlu_options_t options;
        set_default_options(&options);
        SuperMatrix l{}, u{}, bx{};
        dCreate_Dense_Matrix(&bx, n, p, x.data(), n, SLU_DN, SLU_D, SLU_GE);
        SuperLUStat_t stat;
        StatInit(&stat);
        int info = 0;
        dgssv(&options, &a, perm_c.data(), perm_r.data(), &l, &u, &bx, &stat, &info);
        if (info != 0) state.SkipWithError("dgssv failed");
        benchmark::DoNotOptimize(x.data());
        Destroy_SuperNode_Matrix(&l);
        Destroy_CompCol_Matrix(&u);
        Destroy_SuperMatrix_Store(&bx);
        StatFree(&stat);
    }
    Destroy_SuperMatrix_Store(&a);
}
void divide_library(benchmark::State &state) {
    const csr &m = solve_matrix();
    const uint64_t p = uint64_t(state.range(0));
    sparse_matrix *h = handle_of(m);
    const std::vector<double> b = right_hand_sides(m.n, p);
    operator_call call;
    for (auto _ : state)
        if (!call.run(op_div, operator_call::dense(b.data(), m.n, p), operator_call::sparse(h)))
            state.SkipWithError("op_div failed");
    spm_destroy(h);
}

BENCHMARK_CAPTURE(mv_c_loop, poisson, poisson_csr())->Name("mv_poisson/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mv_library, poisson, poisson_csr())->Name("mv_poisson/library")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mv_c_loop, random, random_a())->Name("mv_random/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mv_library, random, random_a())->Name("mv_random/library")->Unit(benchmark::kMillisecond);
BENCHMARK(cg_c_loop)->Name("cg_pass/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(cg_library)->Name("cg_pass/library")->Unit(benchmark::kMillisecond);
BENCHMARK(multiply_c_loop)->Name("multiply/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(multiply_library)->Name("multiply/library")->Unit(benchmark::kMillisecond);
BENCHMARK(times_dense_c_loop)->Name("times_dense/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(times_dense_library)->Name("times_dense/library")->Unit(benchmark::kMillisecond);
BENCHMARK(divide_c_loop)->Name("divide_1/c_loop")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(divide_library)->Name("divide_1/library")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(divide_c_loop)->Name("divide_10/c_loop")->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(divide_library)->Name("divide_10/library")->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return bench_support::run_with_ratios(argc, argv, {"mv_poisson", "mv_random", "cg_pass", "multiply", "times_dense", "divide_1", "divide_10"},
                                          "library");
}

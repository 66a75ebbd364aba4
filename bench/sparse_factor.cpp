// The sparse factorisations and eigenvalues against the libraries called
// directly, single-threaded, in the same run:
//  - sp_lu_factor (spLU's work) on the 2-D Poisson matrices of 10^4 and
//    10^5 unknowns and a random diagonally dominant matrix with three
//    entries a row, against SuperLU's get_perm_c + sp_preorder + dgstrf on
//    a compressed-column copy prepared outside the timing, paired in each
//    iteration (counter over_slu): the bridge's overhead;
//  - sp_eigs (spEigv's work, nev 6, ncv 20, "LM") against dnaupd_c and
//    dneupd_c driven by a plain compressed-row product;
//  - sp_chol's time per entry of the factor (a counter, no baseline).
// The eigenvalue pair's ratio is printed at the end of the run.
#include <superlu/slu_ddefs.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sparse_data.h"
#include "kernel/sparse/foreign.h"
#include "kernel/sparse/sparse.h"

namespace {

struct csr {
    int n = 0;
    std::vector<int> start, index;
    std::vector<double> value;
};

csr poisson(int k) {
    csr m;
    m.n = k * k;
    m.start.push_back(0);
    for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x) {
            const int i = y * k + x;
            auto add = [&](int j, double v) {
                m.index.push_back(j);
                m.value.push_back(v);
            };
            if (y > 0) add(i - k, -1);
            if (x > 0) add(i - 1, -1);
            add(i, 4);
            if (x + 1 < k) add(i + 1, -1);
            if (y + 1 < k) add(i + k, -1);
            m.start.push_back(int(m.index.size()));
        }
    return m;
}

sparse_matrix *handle_of(const csr &m) {
    sparse_matrix *h = spm_create(uint64_t(m.n), uint64_t(m.n));
    for (int i = 0; i < m.n; ++i)
        for (int p = m.start[i]; p < m.start[i + 1]; ++p)
            spm_insert_entry(h, m.value[p], uint64_t(i), uint64_t(m.index[p]));
    spm_finish(h);
    return h;
}

// A random n x n matrix with `per_row` off-diagonal entries in each row in
// [-1, 1] and 4 + per_row on the diagonal (diagonally dominant, so never
// singular), compressed rows with columns ascending.
csr random_dominant(int n, int per_row, uint64_t seed) {
    csr m;
    m.n = n;
    m.start.push_back(0);
    sparse_bench::xorshift next{seed};
    std::vector<std::pair<int, double>> row;
    for (int i = 0; i < n; ++i) {
        row.assign(1, {i, 4.0 + per_row});
        while (int(row.size()) < per_row + 1) {
            const int j = int(next() % uint64_t(n));
            if (std::none_of(row.begin(), row.end(), [j](const auto &e) { return e.first == j; }))
                row.push_back({j, double(next() % 2001) / 1000.0 - 1.0});
        }
        std::sort(row.begin(), row.end());
        for (const auto &e : row) {
            m.index.push_back(e.first);
            m.value.push_back(e.second);
        }
        m.start.push_back(int(m.index.size()));
    }
    return m;
}

// The compressed columns of m (its transpose's compressed rows).
csr columns_of(const csr &m) {
    csr t;
    t.n = m.n;
    t.start.assign(size_t(m.n) + 1, 0);
    for (int j : m.index)
        ++t.start[size_t(j) + 1];
    for (int c = 0; c < m.n; ++c)
        t.start[size_t(c) + 1] += t.start[size_t(c)];
    t.index.resize(m.index.size());
    t.value.resize(m.value.size());
    std::vector<int> at(t.start.begin(), t.start.end() - 1);
    for (int i = 0; i < m.n; ++i)
        for (int p = m.start[size_t(i)]; p < m.start[size_t(i) + 1]; ++p) {
            const int q = at[size_t(m.index[size_t(p)])]++;
            t.index[size_t(q)] = i;
            t.value[size_t(q)] = m.value[size_t(p)];
        }
    return t;
}

// spLU's work (sp_lu_factor: the matrix to compressed columns, SuperLU's
// column order, preorder and dgstrf, the factors back into handles) against
// SuperLU's get_perm_c, sp_preorder and dgstrf called directly on a
// compressed-column copy made outside the timing, with the default options
// on both sides (the handles are of the general kind). Paired in each
// iteration, the two sides taking turns to go first; each side's factors
// are freed untimed. The iteration's time is spLU's, the counter over_slu
// its time over SuperLU's.
void lu_versus_superlu(benchmark::State &state, const csr &rows) {
    csr cols = columns_of(rows);
    sparse_matrix *h = handle_of(rows);
    SuperMatrix a{};
    dCreate_CompCol_Matrix(&a, cols.n, cols.n, int(cols.value.size()), cols.value.data(), cols.index.data(),
                           cols.start.data(), SLU_NC, SLU_D, SLU_GE);
    std::vector<int> perm_c(size_t(cols.n)), perm_r(size_t(cols.n)), etree(size_t(cols.n));
    auto engine = [&] {
        sparse_matrix *l = nullptr, *u = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        const int status = sp_lu_factor(h, &l, &u, 1);
        const auto t1 = std::chrono::steady_clock::now();
        spm_destroy(l);
        spm_destroy(u);
        return status == SPM_OK ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
    };
    auto direct = [&] {
        superlu_options_t options;
        set_default_options(&options);
        SuperLUStat_t stat;
        StatInit(&stat);
        SuperMatrix ac{}, l{}, u{};
        GlobalLU_t glu{};
        int info = 0;
        const auto t0 = std::chrono::steady_clock::now();
        get_perm_c(options.ColPerm, &a, perm_c.data());
        sp_preorder(&options, &a, perm_c.data(), etree.data(), &ac);
        dgstrf(&options, &ac, sp_ienv(2), sp_ienv(1), etree.data(), nullptr, 0, perm_c.data(), perm_r.data(), &l, &u,
               &glu, &stat, &info);
        const auto t1 = std::chrono::steady_clock::now();
        if (info == 0) {
            Destroy_SuperNode_Matrix(&l);
            Destroy_CompCol_Matrix(&u);
        }
        Destroy_CompCol_Permuted(&ac);
        StatFree(&stat);
        return info == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
    };
    double mine = 0.0, theirs = 0.0;
    if (engine() < 0.0 || direct() < 0.0)
        state.SkipWithError("a factorisation failed");
    bool engine_first = true;
    for (auto _ : state) {
        // Each side goes first every other iteration: neither always runs
        // on the heap the other one has just left.
        double e, d;
        if (engine_first) {
            e = engine();
            d = direct();
        } else {
            d = direct();
            e = engine();
        }
        engine_first = !engine_first;
        if (e < 0.0 || d < 0.0) {
            state.SkipWithError("a factorisation failed");
            break;
        }
        mine += e;
        theirs += d;
        state.SetIterationTime(e);
    }
    state.counters["over_slu"] = theirs > 0.0 ? mine / theirs : 0.0;
    Destroy_SuperMatrix_Store(&a);
    spm_destroy(h);
}

constexpr int EIG_GRID = 100, NEV = 6, NCV = 20;

void eigs_arpack(benchmark::State &state) {
    const csr m = poisson(EIG_GRID);
    const int n = m.n, lworkl = 3 * NCV * (NCV + 2);
    for (auto _ : state) {
        const size_t un = static_cast<size_t>(n);
        std::vector<double> resid(un), workd(3 * un), workl(static_cast<size_t>(lworkl)), v(un * (NCV + 1)),
            dr(NEV + 1), di(NEV + 1), workev(3 * NCV);
        std::vector<int> select(NCV);
        int iparam[11] = {1, 0, 600, 0, 0, 0, 1}, ipntr[14] = {}, ido = 0, info = 0;
        for (;;) {
            dnaupd_c(&ido, "I", n, "LM", NEV, 1e-15, resid.data(), NCV, v.data(), n, iparam, ipntr, workd.data(),
                     workl.data(), lworkl, &info);
            if (ido != -1 && ido != 1) break;
            const double *x = workd.data() + ipntr[0] - 1;
            double *y = workd.data() + ipntr[1] - 1;
            for (int i = 0; i < n; ++i) {
                double s = 0.0;
                for (int p = m.start[i]; p < m.start[i + 1]; ++p) s += m.value[p] * x[m.index[p]];
                y[i] = s;
            }
        }
        dneupd_c(1, "A", select.data(), dr.data(), di.data(), v.data(), n, 0.0, 0.0, workev.data(), "I", n, "LM", NEV,
                 1e-15, resid.data(), NCV, v.data(), n, iparam, ipntr, workd.data(), workl.data(), lworkl, &info);
        if (info != 0) state.SkipWithError("dneupd failed");
        benchmark::DoNotOptimize(dr.data());
    }
}

void eigs_library(benchmark::State &state) {
    sparse_matrix *a = handle_of(poisson(EIG_GRID));
    const int n = EIG_GRID * EIG_GRID;
    std::vector<double> values(2 * NEV), vectors(2 * size_t(n) * NEV);
    for (auto _ : state) {
        if (sp_eigs(n, NEV, NCV, 1e-15, 600, "LM", a, values.data(), vectors.data()) != SPM_OK)
            state.SkipWithError("sp_eigs failed");
        benchmark::DoNotOptimize(values.data());
    }
    spm_destroy(a);
}

void chol_library(benchmark::State &state) {
    sparse_matrix *a = handle_of(poisson(int(state.range(0))));
    double entries = 0;
    for (auto _ : state) {
        sparse_matrix *l = nullptr;
        if (sp_chol(a, &l) != SPM_OK) state.SkipWithError("sp_chol failed");
        state.PauseTiming();
        entries = double(l != nullptr ? l->row_store->total : 0);
        spm_destroy(l);
        state.ResumeTiming();
    }
    state.counters["factor_entries"] = entries;
    state.counters["per_entry"] =
        benchmark::Counter(entries * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    spm_destroy(a);
}

BENCHMARK_CAPTURE(lu_versus_superlu, poisson_100x100, poisson(100))->UseManualTime()->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lu_versus_superlu, poisson_316x316, poisson(316))
    ->UseManualTime()->Repetitions(5)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lu_versus_superlu, random_5000x5000_3, random_dominant(5000, 2, 7))
    ->UseManualTime()->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(eigs_arpack)->Name("eigs_100^2/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(eigs_library)->Name("eigs_100^2/library")->Unit(benchmark::kMillisecond);
BENCHMARK(chol_library)->Name("chol/library")->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return bench_support::run_with_ratios(argc, argv, {"eigs_100^2"},
                                          "library");
}

// The sparse factorisations and eigenvalues against the libraries called
// directly, single-threaded, in the same run:
//  - sp_lu_factor (spLU's work) on the 2-D Poisson matrix of k x k grids
//    against SuperLU's get_perm_c + sp_preorder + dgstrf on a compressed-
//    column copy prepared outside the timing: the bridge's overhead;
//  - sp_eigs (spEigv's work, nev 6, ncv 20, "LM") against dnaupd_c and
//    dneupd_c driven by a plain compressed-row product;
//  - sp_chol's time per entry of the factor (a counter, no baseline).
// Each pair's ratio is printed at the end of the run.
#include <superlu/slu_ddefs.h>

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_support.h"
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

void lu_superlu(benchmark::State &state) {
    // The Poisson matrix is symmetric: its compressed rows are its
    // compressed columns.
    csr m = poisson(int(state.range(0)));
    SuperMatrix a{};
    dCreate_CompCol_Matrix(&a, m.n, m.n, int(m.value.size()), m.value.data(), m.index.data(), m.start.data(), SLU_NC,
                           SLU_D, SLU_GE);
    std::vector<int> perm_c(size_t(m.n)), perm_r(size_t(m.n)), etree(size_t(m.n));
    for (auto _ : state) {
        superlu_options_t options;
        set_default_options(&options);
        SuperLUStat_t stat;
        StatInit(&stat);
        get_perm_c(options.ColPerm, &a, perm_c.data());
        SuperMatrix ac{}, l{}, u{};
        sp_preorder(&options, &a, perm_c.data(), etree.data(), &ac);
        GlobalLU_t glu{};
        int info = 0;
        dgstrf(&options, &ac, sp_ienv(2), sp_ienv(1), etree.data(), nullptr, 0, perm_c.data(), perm_r.data(), &l, &u,
               &glu, &stat, &info);
        if (info != 0) state.SkipWithError("dgstrf failed");
        state.PauseTiming();
        Destroy_SuperNode_Matrix(&l);
        Destroy_CompCol_Matrix(&u);
        Destroy_CompCol_Permuted(&ac);
        StatFree(&stat);
        state.ResumeTiming();
    }
    Destroy_SuperMatrix_Store(&a);
}

void lu_library(benchmark::State &state) {
    sparse_matrix *a = handle_of(poisson(int(state.range(0))));
    for (auto _ : state) {
        sparse_matrix *l = nullptr, *u = nullptr;
        if (sp_lu_factor(a, &l, &u, 1) != SPM_OK) state.SkipWithError("sp_lu_factor failed");
        state.PauseTiming();
        spm_destroy(l);
        spm_destroy(u);
        state.ResumeTiming();
    }
    spm_destroy(a);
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

BENCHMARK(lu_superlu)->Name("lu_100^2/c_loop")->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(lu_library)->Name("lu_100^2/library")->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(lu_superlu)->Name("lu_300^2/c_loop")->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(lu_library)->Name("lu_300^2/library")->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(lu_superlu)->Name("lu_1000^2/c_loop")->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(lu_library)->Name("lu_1000^2/library")->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(eigs_arpack)->Name("eigs_100^2/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(eigs_library)->Name("eigs_100^2/library")->Unit(benchmark::kMillisecond);
BENCHMARK(chol_library)->Name("chol/library")->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return bench_support::run_with_ratios(argc, argv, {"lu_100^2", "lu_300^2", "lu_1000^2", "eigs_100^2"},
                                          "library");
}

// Runs one built-in's handler on a borrowed matrix, as a program calls it
// on a variable, without the dispatch loop; the result is freed as an
// assignment would take it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "kernel/executer/exec.h"
#include "kernel/platform/platform.h"

namespace bench_support {

// One call of the handler per operator(); false when the built-in fails.
// With nargs 2 the scalar 1 is the second argument.
class handler_call {
public:
    handler_call(stack_handler h, const double *data, uint64_t words, int64_t rows, int64_t cols, bool complex = false,
                 int nargs = 1)
        : es_(std::make_unique<exec_state>()), h_(h), data_(data), words_(words), rows_(rows), cols_(cols),
          complex_(complex), nargs_(nargs) {
        es_->current_frame = &frame_;
        ctx_.es = es_.get();
        ctx_.stack = stack_;
    }
    // The context points into the object: it stays where it was made.
    handler_call(handler_call &&) = delete;
    exec_state &state() { return *es_; }
    bool operator()() {
        matdesc &x = stack_[1];
        x = matdesc{};
        x.flags = TYPE_MATRIX | STATE_BITS_BORROWED | (complex_ ? uint32_t(MD_COMPLEX) : 0u);
        x.words = words_;
        x.data = const_cast<double *>(data_);
        x.rows = rows_;
        x.cols = cols_;
        if (nargs_ == 2) {
            matdesc &one = stack_[2];
            one = matdesc{};
            one.flags = FLAGS_STACK_SCALAR;
            one.scalar = 1.0;
            one.rows = one.cols = 1;
        }
        const bool ok = h_(ctx_, nargs_) == 1;
        benchmark::DoNotOptimize(x.data);
        if (ok && md_type(x.flags) != TYPE_SCALAR)
            plat_free(x.data);
        return ok;
    }

private:
    std::unique_ptr<exec_state> es_;
    call_frame frame_{};
    matdesc stack_[4]{};
    run_ctx ctx_{};
    stack_handler h_;
    const double *data_;
    uint64_t words_;
    int64_t rows_, cols_;
    bool complex_;
    int nargs_;
};

inline void handler_runs(benchmark::State &state, stack_handler h, const double *data, uint64_t words, int64_t rows,
                         int64_t cols, bool complex = false) {
    handler_call call(h, data, words, rows, cols, complex);
    for (auto _ : state)
        if (!call())
            state.SkipWithError("the built-in failed");
}

}  // namespace bench_support

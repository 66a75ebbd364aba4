// Hand-made operand records and a small operand stack for calling the
// operator handlers directly.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/include/matdesc.h"
#include "kernel/operators/operators.h"
#include "kernel/platform/platform.h"

namespace ops_test {

inline double *block_of(const std::vector<double> &words) {
    auto *b = static_cast<double *>(plat_malloc((words.empty() ? 1 : words.size()) * sizeof(double)));
    if (!words.empty())
        std::memcpy(b, words.data(), words.size() * sizeof(double));
    return b;
}

inline matdesc scalar(double v) {
    matdesc m{};
    m.scalar = v;
    m.flags = FLAGS_STACK_SCALAR;
    m.rows = m.cols = 1;
    return m;
}

// A temporary matrix (the record owns its block); `im` makes it complex.
inline matdesc matrix(int64_t rows, int64_t cols, std::vector<double> re, const std::vector<double> &im = {}) {
    matdesc m{};
    m.flags = TYPE_MATRIX | (im.empty() ? 0u : MD_COMPLEX);
    re.insert(re.end(), im.begin(), im.end());
    m.words = re.size();
    m.data = block_of(re);
    m.rows = rows;
    m.cols = cols;
    return m;
}

// The same record with a borrowed block that the caller keeps.
inline matdesc borrowed(std::vector<double> &storage, int64_t rows, int64_t cols, bool cplx = false) {
    matdesc m{};
    m.flags = TYPE_MATRIX | STATE_BITS_BORROWED | (cplx ? MD_COMPLEX : 0u);
    m.words = storage.size();
    m.data = storage.data();
    m.rows = rows;
    m.cols = cols;
    return m;
}

// An N-dimensional array: sizes, elements, then imaginary parts.
inline matdesc array(const std::vector<double> &dims, std::vector<double> re, const std::vector<double> &im = {}) {
    std::vector<double> words = dims;
    words.insert(words.end(), re.begin(), re.end());
    words.insert(words.end(), im.begin(), im.end());
    matdesc m{};
    m.flags = TYPE_ARRAY | (im.empty() ? 0u : MD_COMPLEX);
    m.words = words.size();
    m.data = block_of(words);
    m.rows = int64_t(dims.size());
    m.cols = 1;
    return m;
}

inline matdesc string(const std::string &text) {
    matdesc m{};
    const size_t words = text.size() / 8 + 1;
    auto *b = static_cast<char *>(plat_calloc(words, 8));
    std::memcpy(b, text.data(), text.size());
    m.flags = TYPE_STRING;
    m.words = words;
    m.data = reinterpret_cast<double *>(b);
    m.rows = 1;
    m.cols = int64_t(text.size()) + 1;
    return m;
}

inline void release(matdesc &m) {
    if (md_state(m.flags) == STATE_TEMP && md_type(m.flags) != TYPE_SCALAR && m.data != nullptr)
        plat_free(m.data);
    m.data = nullptr;
}

// The words of a value after its dimension sizes (arrays) as a vector.
inline std::vector<double> elements(const matdesc &m) {
    if (md_type(m.flags) == TYPE_SCALAR)
        return {m.scalar};
    const uint64_t skip = md_type(m.flags) == TYPE_ARRAY ? uint64_t(m.rows) : 0;
    return std::vector<double>(m.data + skip, m.data + m.words);
}

inline bool same_bits(double a, double b) { return double_to_bits(a) == double_to_bits(b); }

// Compares bit for bit, so signed zeros and NaN payloads count.
inline void expect_bits(const std::vector<double> &got, const std::vector<double> &want, const std::string &what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_TRUE(same_bits(got[k], want[k]))
            << what << " element " << k << ": got " << got[k] << " want " << want[k];
}

// A run with an operand stack; entry 0 is the frame's bottom.
struct stack_env {
    std::unique_ptr<exec_state> es = std::make_unique<exec_state>();
    call_frame frame{};
    matdesc stack[8]{};
    run_ctx ctx{};
    int32_t top = 0;
    stack_env() {
        es->current_frame = &frame;
        es->complex_tol = 2.23e-16;
        ctx.es = es.get();
        ctx.stack = stack;
    }
    ~stack_env() {
        // Entries above the top are dead: their blocks went with the call.
        for (int32_t i = 1; i <= top; ++i)
            release(stack[i]);
    }
    void push(const matdesc &m) { stack[++top] = m; }
    // Runs a handler; on success `top` follows it.
    int32_t run(stack_handler h) {
        const int32_t r = h(ctx, top);
        if (r >= 0)
            top = r;
        return r;
    }
    matdesc &at(int32_t i) { return stack[i]; }
};

const double MISSING = bits_to_double(MISSING_BITS);
inline double error_code(uint32_t n) { return bits_to_double(error_value_bits(n)); }

}  // namespace ops_test

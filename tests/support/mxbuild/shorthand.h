// Short names for the values that tables of test cases are written in.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/mxbuild/mxbuild.h"

namespace mxb::shorthand {

inline Value S(double v) { return Value::scalar_value(v); }
inline Value M(int64_t rows, int64_t cols, const std::vector<double> &v) { return Value::matrix(rows, cols, v); }
inline Value Z(int64_t rows, int64_t cols, const std::vector<double> &re, const std::vector<double> &im) {
    return Value::complex_matrix(rows, cols, re, im);
}
inline Value Str(const std::string &s) { return Value::string(s); }
inline Value SA(int64_t rows, int64_t cols, const std::vector<std::string> &t) {
    return Value::string_array(rows, cols, t);
}
inline Value A(const std::vector<int64_t> &dims, const std::vector<double> &v, const std::vector<double> &im = {}) {
    return Value::array(dims, v, im);
}
inline Value Empty() { return Value::empty_matrix(); }

// 8 bytes of text as a double: a character element.
inline double chars8(const std::string &s) {
    char b[8] = {};
    std::memcpy(b, s.data(), s.size() < 8 ? s.size() : 8);
    double d;
    std::memcpy(&d, b, 8);
    return d;
}

}  // namespace mxb::shorthand

// Little-endian readers and the hello program, shared by the builder's tests.
// Field offsets in the tests are written out by hand from the file layout,
// never taken from the builder's own layout header.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/mxbuild/mxbuild.h"

namespace mxbtest {

inline uint64_t rd(const std::vector<uint8_t> &b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(b.at(at + i)) << (8 * i);
    return v;
}
inline uint32_t rd32(const std::vector<uint8_t> &b, size_t at) { return static_cast<uint32_t>(rd(b, at, 4)); }
inline int64_t rd64(const std::vector<uint8_t> &b, size_t at) { return static_cast<int64_t>(rd(b, at, 8)); }
inline double rdf(const std::vector<uint8_t> &b, size_t at) {
    uint64_t bits = rd(b, at, 8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
inline std::string rdname(const std::vector<uint8_t> &b, size_t at, size_t field) {
    std::string s;
    for (size_t i = 0; i < field && b.at(at + i); ++i) s += static_cast<char>(b[at + i]);
    return s;
}

// x = 1 + 2; print x;   (one uninitialised global x, sources {"x.src"})
inline mxb::Program hello_program() {
    mxb::Program p;
    p.used_source("x.src");
    int64_t x = p.uninitialised("x");
    mxb::Code &c = p.main();
    c.file(1, 1);
    c.target_global(x);
    c.push_int(1);
    c.push_int(2);
    c.op("+");
    c.op("=");
    c.push_global(x);
    c.print();
    c.end_of_code();
    return p;
}

// Byte ranges where two images differ, as "[first, last]" pairs.
inline std::vector<std::pair<size_t, size_t>> diff_ranges(const std::vector<uint8_t> &a,
                                                          const std::vector<uint8_t> &b) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        if (!out.empty() && out.back().second + 1 == i)
            out.back().second = i;
        else
            out.push_back({i, i});
    }
    return out;
}

}  // namespace mxbtest

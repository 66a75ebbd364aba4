// The references of the FFT tests: direct sums of the transform's
// definition in long double, and the tolerance they are compared with.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace fft_test {

// Forward X(k) = (1/n) sum x(j) e^(-2 pi i jk/n); inverse x(j) = sum X(k)
// e^(+2 pi i jk/n). The direct sum for the bins asked for (every bin when
// `bins` is empty), each bin's sum in index order.
struct spectrum {
    std::vector<int64_t> bins;
    std::vector<long double> re, im;
};

inline spectrum direct_dft(const std::vector<double> &re, const std::vector<double> &im, bool forward,
                           std::vector<int64_t> bins = {}) {
    const int64_t n = int64_t(re.size());
    if (bins.empty())
        for (int64_t k = 0; k < n; ++k)
            bins.push_back(k);
    std::vector<long double> c(static_cast<size_t>(n)), s(static_cast<size_t>(n));
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int64_t j = 0; j < n; ++j) {
        const long double a = 2.0L * pi * (long double)j / (long double)n;
        c[size_t(j)] = cosl(a);
        s[size_t(j)] = forward ? -sinl(a) : sinl(a);
    }
    spectrum out;
    out.bins = bins;
    for (int64_t k : bins) {
        long double sr = 0.0L, si = 0.0L;
        for (int64_t j = 0; j < n; ++j) {
            const size_t t = size_t((j * k) % n);
            const long double xr = re[size_t(j)], xi = im.empty() ? 0.0L : (long double)im[size_t(j)];
            sr += xr * c[t] - xi * s[t];
            si += xr * s[t] + xi * c[t];
        }
        if (forward)
            sr /= n, si /= n;
        out.re.push_back(sr);
        out.im.push_back(si);
    }
    return out;
}

// Every bin up to 512, else 64 bins spread over the spectrum with its
// first and last few.
inline std::vector<int64_t> sample_bins(int64_t n) {
    std::vector<int64_t> bins;
    if (n <= 512) {
        for (int64_t k = 0; k < n; ++k)
            bins.push_back(k);
        return bins;
    }
    for (int64_t k = 0; k < 8; ++k)
        bins.push_back(k), bins.push_back(n - 1 - k);
    for (int64_t k = 1; k <= 48; ++k)
        bins.push_back((k * 7919 * (n / 49)) % n);
    return bins;
}

inline double norm1(const std::vector<double> &re, const std::vector<double> &im) {
    double s = 0.0;
    for (size_t i = 0; i < re.size(); ++i)
        s += std::hypot(re[i], im.empty() ? 0.0 : im[i]);
    return s;
}

// The largest distance of the computed bins (got_re/got_im indexed by bin)
// from the reference.
inline double max_error(const spectrum &want, const std::vector<double> &got_re, const std::vector<double> &got_im) {
    double worst = 0.0;
    for (size_t i = 0; i < want.bins.size(); ++i) {
        const size_t k = size_t(want.bins[i]);
        const long double dr = got_re[k] - want.re[i], di = (got_im.empty() ? 0.0 : got_im[k]) - want.im[i];
        worst = std::max(worst, double(sqrtl(dr * dr + di * di)));
    }
    return worst;
}

// The lengths every transform is checked at.
inline std::vector<int64_t> checked_lengths() {
    std::vector<int64_t> lengths = {6, 10, 14, 30, 42, 210, 9, 27, 45, 63, 7 * 1024, 3 * 5 * 7 * 64};
    for (int64_t n = 1; n <= 65536; n *= 2)
        lengths.push_back(n);
    return lengths;
}

}  // namespace fft_test

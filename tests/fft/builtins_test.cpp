// The nine FFT built-ins as builder-made programs run through the embedding
// interface, their results read back with its getters and compared with
// direct sums of the padded argument in long double.
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "kernel/fft/fft.h"
#include "tests/fft/fft_reference.h"
#include "tests/linalg/linalg_fixture.h"

namespace fft_test {
namespace {

using linalg_test::data;
using linalg_test::M;
using linalg_test::Operand;
using linalg_test::Result;
using linalg_test::S;
using linalg_test::temp;
using linalg_test::Z;
using cd = std::complex<double>;

// Checks the FFT built-ins by running one or two of them inside a small program and comparing the
// assigned result with independently computed sums. The inherited call runs a single opcode on its
// arguments, while twice feeds one opcode's result straight into another for the round trips.
// Forward transforms divide by the padded size and inverse ones do not, so expected values and
// tolerances are scaled to match. Forms differ in how they pad, to a power of two or to a nearer
// usable length, and in whether they return the full spectrum or its first half plus one bin. The
// error field of each result is checked before its shape or data is read.
class Fft : public linalg_test::Programs {
protected:
    // f(g(x)) with both results on the stack, the last assigned.
    Result twice(int inner, int outer, const linalg_test::Value &x) {
        mxb::Program p;
        p.main().file(1, 1);
        const int64_t r = p.scalar("r", 0);
        const int64_t v = p.global("v0", x);
        mxb::Code &c = p.main();
        // The assignment target goes on the stack before the value, because "=" at the end expects
        // the target beneath the result.
        c.target_global(r);
        c.push_global(v, linalg_test::push_kind(x));
        c.op(inner);
        c.op(outer);
        c.op("=");
        c.end_of_code();
        return run(p);
    }
};

// The size check comes before the loop so that indexing re and im stays in range. A failed ASSERT
// leaves only this helper, so the calling test goes on to its next example.
void expect_values(const Result &r, const std::vector<cd> &want, double tol, const char *what) {
    ASSERT_EQ(r.error, 0) << what << r.errors;
    ASSERT_TRUE(r.complex) << what;
    ASSERT_EQ(r.re.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_NEAR(r.re[k], want[k].real(), tol) << what << " " << k;
        EXPECT_NEAR(r.im[k], want[k].imag(), tol) << what << " " << k;
    }
}

TEST_F(Fft, SmallExamples) {
    const double s3 = 0.2886751345948129;  // numpy.fft.fft([1,2,3])/3
    // The row is padded to 1, 2, 3, 0 and the sums are divided by 4. Bin 0 is 6 / 4 = 1.5, and bin
    // 1 is (1 - 2i - 3) / 4 = -0.5 - 0.5i.
    expect_values(call(OPC_intr_fft, {{M(1, 3, {1, 2, 3})}}), {1.5, {-0.5, -0.5}, 0.5, {-0.5, 0.5}}, 1e-14, "fft");
    // This form keeps length 3, so bin 0 is 6 / 3 = 2 and no zero is appended.
    expect_values(call(OPC_intr_fftn, {{M(1, 3, {1, 2, 3})}}), {2, {-0.5, s3}, {-0.5, -s3}}, 1e-14, "fftn");
    expect_values(call(OPC_intr_rfft, {{M(1, 4, {1, 2, 3, 4})}}), {2.5, {-0.5, 0.5}, -0.5, {-0.5, -0.5}}, 1e-14,
                  "rfft");
    // The packed forms return 4 / 2 + 1 = 3 bins. The dropped bin 3 is the conjugate of bin 1, as
    // the rfft line above shows.
    expect_values(call(OPC_intr_rfftp, {{M(1, 4, {1, 2, 3, 4})}}), {2.5, {-0.5, 0.5}, -0.5}, 1e-14, "rfftp");
    expect_values(call(OPC_intr_rfftnp, {{M(1, 4, {1, 2, 3, 4})}}), {2.5, {-0.5, 0.5}, -0.5}, 1e-14, "rfftnp");
}

// A row of every checked length through the complex forms: fftn and ffti
// against the direct sums.
TEST_F(Fft, ComplexRowsOfEveryLength) {
    for (int64_t N : checked_lengths()) {
        SCOPED_TRACE("N " + std::to_string(N));
        const std::vector<double> re = data(N, uint32_t(N)), im = data(N, uint32_t(N + 1));
        // The direct sums are evaluated just at these bins, which keeps the long lengths
        // affordable.
        const std::vector<int64_t> bins = sample_bins(N);
        for (int forward : {1, 0}) {
            const Result r = call(forward ? OPC_intr_fftn : OPC_intr_ffti, {temp(Z(1, N, re, im))});
            ASSERT_EQ(r.error, 0) << r.errors;
            // The result has exactly N columns, so the lengths used here must be ones that fftn
            // and ffti accept without padding.
            ASSERT_EQ(r.cols, uint64_t(N));
            // Rounding error grows with the size of the input, so the bound is relative to norm1.
            // The forward result is divided by N, and its bound is divided likewise.
            const double bound = 1e-13 * norm1(re, im) / (forward ? double(N) : 1.0);
            EXPECT_LE(max_error(direct_dft(re, im, forward, bins), r.re, r.im), bound) << forward;
        }
    }
}

// The real forms: rfftn against the sums of the row padded to its even
// length, rfftip from a half spectrum back to the row the sums give.
TEST_F(Fft, RealRowsOfEveryLength) {
    for (int64_t N : checked_lengths()) {
        SCOPED_TRACE("N " + std::to_string(N));
        // A single element is not treated as a spectrum: ScalarsAndErrors shows real forms
        // returning a 1x1 as a real value.
        if (N == 1)
            continue;
        const std::vector<double> re = data(N, uint32_t(N));
        const int64_t E = fft_next_even_length(N);
        std::vector<double> padded = re;
        // The reference sum needs the same zeros that rfftn appends, since padding changes the bin
        // frequencies as well as the divisor.
        padded.resize(size_t(E), 0.0);
        const Result f = call(OPC_intr_rfftn, {{M(1, N, re)}});
        ASSERT_EQ(f.error, 0) << f.errors;
        ASSERT_EQ(f.cols, uint64_t(E));
        EXPECT_LE(max_error(direct_dft(padded, {}, true, sample_bins(E)), f.re, f.im), 1e-13 * norm1(re, {}) / double(E));
        // Real inverse of a half spectrum of E/2 + 1 bins (the imaginary
        // parts of the first and last ignored): the Hermitian full spectrum's
        // inverse sum.
        const int64_t h = E / 2 + 1;
        std::vector<double> hr = data(h, uint32_t(N + 2)), hi = data(h, uint32_t(N + 3));
        std::vector<double> fr(static_cast<size_t>(E)), fi(static_cast<size_t>(E));
        for (int64_t k = 0; k < h; ++k) {
            fr[size_t(k)] = hr[size_t(k)];
            // The first and last bins of a real row's half spectrum are real. The expected
            // spectrum therefore has zeros there, while hi still passes its own values to rfftip,
            // which proves that they are ignored.
            fi[size_t(k)] = (k == 0 || k == h - 1) ? 0.0 : hi[size_t(k)];
        }
        // Fills the upper half with conjugates. With E = 8 there are 5 given bins, and bins 1, 2
        // and 3 supply bins 7, 6 and 5; bins 0 and 4 have no partner.
        for (int64_t k = 1; k < E / 2; ++k)
            fr[size_t(E - k)] = fr[size_t(k)], fi[size_t(E - k)] = -fi[size_t(k)];
        const Result b = call(OPC_intr_rfftip, {{Z(1, h, hr, hi)}});
        ASSERT_EQ(b.error, 0) << b.errors;
        ASSERT_FALSE(b.complex);
        // The row length is recovered from the bin count as 2 * (h - 1), so 5 bins give 8 columns.
        ASSERT_EQ(b.cols, uint64_t(E));
        EXPECT_LE(max_error(direct_dft(fr, fi, false, sample_bins(E)), b.re, {}), 1e-13 * norm1(fr, fi));
    }
}

// The 2-D transform by direct sums over both indices of the padded matrix.
std::vector<cd> direct_2d(const std::vector<double> &re, const std::vector<double> &im, int64_t rows, int64_t cols,
                          int64_t R, int64_t C, bool forward) {
    std::vector<cd> out(size_t(R * C));
    const long double pi = 3.141592653589793238462643383279502884L, sign = forward ? -1.0L : 1.0L;
    for (int64_t u = 0; u < R; ++u)
        for (int64_t v = 0; v < C; ++v) {
            long double sr = 0, si = 0;
            // Summing over the original rows and columns is enough, because the padding elements
            // are zero and add nothing. Padding enters through R and C in the angle and the
            // divisor.
            for (int64_t i = 0; i < rows; ++i)
                for (int64_t j = 0; j < cols; ++j) {
                    // The products are reduced as integers before dividing, which keeps the angle
                    // small and precise. With R = 12, i = 11 and u = 11, 121 % 12 leaves 1, so the
                    // row part is 1/12 of a turn.
                    const long double a = sign * 2.0L * pi *
                                          ((long double)((i * u) % R) / R + (long double)((j * v) % C) / C);
                    // An empty im stands for a real matrix, so the same sum serves both the real
                    // and the complex forms.
                    const long double xr = re[size_t(i * cols + j)], xi = im.empty() ? 0.0L : im[size_t(i * cols + j)];
                    sr += xr * cosl(a) - xi * sinl(a);
                    si += xr * sinl(a) + xi * cosl(a);
                }
            // The divisor is the padded size R * C, not the number of input elements, matching the
            // forward built-ins.
            if (forward)
                sr /= (R * C), si /= (R * C);
            out[size_t(u * C + v)] = cd(double(sr), double(si));
        }
    return out;
}

TEST_F(Fft, MatricesAgainstDirectSums) {
    // The fine flags choose the nearer usable length for that dimension instead of a power of two,
    // and half marks the forms that return just the first C / 2 + 1 columns.
    struct Case {
        const char *name;
        int opcode;
        bool complex_in, forward, fine_rows, fine_cols, half;
    };
    const Case cases[] = {
        {"fft", OPC_intr_fft, true, true, false, false, false},
        {"fftn", OPC_intr_fftn, true, true, true, true, false},
        {"ffti", OPC_intr_ffti, true, false, true, true, false},
        {"rfft", OPC_intr_rfft, false, true, false, false, false},
        {"rfftn", OPC_intr_rfftn, false, true, true, true, false},
        {"rfftp", OPC_intr_rfftp, false, true, false, false, true},
        {"rfftnp", OPC_intr_rfftnp, false, true, true, true, true},
    };
    for (auto [rows, cols] : {std::pair<int64_t, int64_t>{12, 20}, {7, 48}})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(rows) + "x" + std::to_string(cols));
            const std::vector<double> re = data(rows * cols, 1), im = c.complex_in ? data(rows * cols, 2) : std::vector<double>{};
            // The power-of-two sizes are written out for the two shapes in the loop: 12x20 becomes
            // 16x32 and 7x48 becomes 8x64. A new shape outside these ranges needs these
            // expressions extended.
            const int64_t R = c.fine_rows ? fft_next_length(rows) : (rows <= 8 ? 8 : 16);
            int64_t C = c.fine_cols ? fft_next_length(cols) : (cols <= 32 ? 32 : 64);
            // Real forms need an even column count, so the plain next length chosen above is
            // replaced. Rows keep the plain length.
            if (!c.complex_in && c.fine_cols)
                C = fft_next_even_length(cols);
            const Result r = call(c.opcode, {{c.complex_in ? Z(rows, cols, re, im) : M(rows, cols, re)}});
            ASSERT_EQ(r.error, 0) << r.errors;
            ASSERT_TRUE(r.complex);
            // For a padded width of 32 the half spectrum has 17 columns.
            const int64_t out_cols = c.half ? C / 2 + 1 : C;
            ASSERT_EQ(r.rows, uint64_t(R));
            ASSERT_EQ(r.cols, uint64_t(out_cols));
            const std::vector<cd> want = direct_2d(re, im, rows, cols, R, C, c.forward);
            const double bound = 1e-13 * norm1(re, im) / (c.forward ? double(R * C) : 1.0);
            double worst = 0;
            for (int64_t u = 0; u < R; ++u)
                for (int64_t v = 0; v < out_cols; ++v) {
                    // The two arrays have different row strides: the result advances by out_cols
                    // per row, the reference by C. Using one stride for both would misalign the
                    // rows after the first in the half forms.
                    const size_t k = size_t(u * out_cols + v);
                    worst = std::max(worst, std::abs(cd(r.re[k], r.im[k]) - want[size_t(u * C + v)]));
                }
            EXPECT_LE(worst, bound);
        }
}

// The inverse real forms on the direct sums' spectrum of a real matrix,
// full (rffti) and half (rfftip): the matrix again.
TEST_F(Fft, RealInverseMatricesAgainstDirectSums) {
    for (auto [rows, cols] : {std::pair<int64_t, int64_t>{12, 20}, {7, 48}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
        const std::vector<double> x = data(rows * cols, 4);
        // The transform size equals the matrix size here, so nothing is padded and the inverse
        // must return the original shape and values.
        const std::vector<cd> spectrum = direct_2d(x, {}, rows, cols, rows, cols, true);
        std::vector<double> fr, fi, hr, hi;
        for (int64_t u = 0; u < rows; ++u)
            for (int64_t v = 0; v < cols; ++v) {
                const cd z = spectrum[size_t(u * cols + v)];
                fr.push_back(z.real()), fi.push_back(z.imag());
                // Keeps columns 0 to cols / 2, which is 11 of 20 or 25 of 48. Both widths are
                // even, as needed for rfftip to restore cols from the half width.
                if (v <= cols / 2)
                    hr.push_back(z.real()), hi.push_back(z.imag());
            }
        // The inverse adds up the spectrum without dividing, so the bound follows the spectrum's
        // norm, not that of x.
        const double bound = 1e-13 * norm1(fr, fi);
        for (const bool full : {true, false}) {
            const Result r = full ? call(OPC_intr_rffti, {{Z(rows, cols, fr, fi)}})
                                  : call(OPC_intr_rfftip, {{Z(rows, cols / 2 + 1, hr, hi)}});
            ASSERT_EQ(r.error, 0) << r.errors;
            ASSERT_FALSE(r.complex);
            ASSERT_EQ(r.rows, uint64_t(rows));
            ASSERT_EQ(r.cols, uint64_t(cols));
            for (size_t k = 0; k < x.size(); ++k)
                ASSERT_NEAR(r.re[k], x[k], bound) << (full ? "rffti " : "rfftip ") << k;
        }
    }
}

// Inverse of a forward transform: the argument padded to the transform's
// size.
TEST_F(Fft, RoundTrips) {
    for (auto [rows, cols] : {std::pair<int64_t, int64_t>{1, 7}, {1, 1000}, {5, 1}, {12, 20}, {7, 48}, {3, 3}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
        const std::vector<double> x = data(rows * cols, 9), y = data(rows * cols, 10);
        const double scale = 1e-14 * norm1(x, y);
        struct Trip {
            int inner, outer;
            bool complex_in;
        };
        for (const Trip &t : {Trip{OPC_intr_rfft, OPC_intr_rffti, false}, Trip{OPC_intr_rfftp, OPC_intr_rfftip, false},
                              Trip{OPC_intr_fftn, OPC_intr_ffti, true}}) {
            // A forward form divides by the padded size and the inverse does not, so the pair
            // returns the argument without further scaling.
            const Result r = twice(t.inner, t.outer, t.complex_in ? Z(rows, cols, x, y) : M(rows, cols, x));
            ASSERT_EQ(r.error, 0) << r.errors;
            // The padded shape, with a column kept a column.
            const bool column = cols == 1 && rows > 1;
            // A column is transformed along its length, so it is handled as one row: 5x1 gives n =
            // 5 and m = 1. The shape checks below swap the dimensions back.
            const int64_t n = column ? rows : cols, m = column ? 1 : rows;
            // fftn must keep these lengths as they are, while rfft and rfftp round up to a power
            // of two. So 7 becomes 8 and 1000 becomes 1024 for the real trips alone.
            const int64_t pn = t.complex_in ? n : std::max<int64_t>(2, [&] {
                int64_t v = 1;
                while (v < n) v *= 2;
                return v;
            }());
            // Rows are rounded up without the minimum of 2, so a single row stays a single row,
            // and 12 rows become 16.
            const int64_t pm = t.complex_in ? m : [&] {
                int64_t v = 1;
                while (v < m) v *= 2;
                return v;
            }();
            EXPECT_EQ(r.rows, uint64_t(column ? pn : pm));
            EXPECT_EQ(r.cols, uint64_t(column ? 1 : pn));
            EXPECT_EQ(r.complex, t.complex_in);
            for (int64_t i = 0; i < pm; ++i)
                for (int64_t j = 0; j < pn; ++j) {
                    const size_t at = size_t(i * pn + j);
                    // Elements beyond the original rows or columns must come back as zero, within
                    // the tolerance. The source index uses the unpadded width n, while at uses the
                    // padded width pn.
                    const double want = i < m && j < n ? x[size_t(i * n + j)] : 0.0;
                    ASSERT_NEAR(r.re[at], want, scale) << i << "," << j;
                    if (t.complex_in) {
                        ASSERT_NEAR(r.im[at], i < m && j < n ? y[size_t(i * n + j)] : 0.0, scale);
                    }
                }
        }
    }
}

TEST_F(Fft, Shapes) {
    const Result a = call(OPC_intr_fft, {{M(3, 3, data(9, 1))}});
    ASSERT_EQ(a.error, 0) << a.errors;
    EXPECT_EQ(a.rows, 4u);
    EXPECT_EQ(a.cols, 4u);
    EXPECT_TRUE(a.complex);
    // The length 11 is not used as it stands: this form goes up to 12, where a power of two would
    // be 16. The result remains a column.
    const Result b = call(OPC_intr_fftn, {{M(11, 1, data(11, 2))}});
    ASSERT_EQ(b.error, 0) << b.errors;
    EXPECT_EQ(b.rows, 12u);
    EXPECT_EQ(b.cols, 1u);
    // Zero imaginary parts stay: the transform of a constant.
    const Result c = call(OPC_intr_fft, {{M(2, 2, {1, 1, 1, 1})}});
    ASSERT_EQ(c.error, 0) << c.errors;
    EXPECT_TRUE(c.complex);
    // The constant matrix sums to 4 and is divided by 4, leaving 1 in the first bin. These small
    // values are exact, so they are compared without a tolerance.
    EXPECT_EQ(c.re, (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(c.im, (std::vector<double>{0, 0, 0, 0}));
    // rfft's full spectrum of a 5x6 (padded to 8x8): the half spectrum
    // rfftp gives, and X(r, C-k) = conj X((R-r) mod R, k).
    const std::vector<double> x = data(30, 3);
    const Result full = call(OPC_intr_rfft, {{M(5, 6, x)}});
    const Result half = call(OPC_intr_rfftp, {{M(5, 6, x)}});
    ASSERT_EQ(full.error, 0) << full.errors;
    ASSERT_EQ(half.error, 0) << half.errors;
    ASSERT_EQ(full.rows, 8u);
    ASSERT_EQ(full.cols, 8u);
    ASSERT_EQ(half.cols, 5u);
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            const size_t at = size_t(r * 8 + k);
            // The full and packed forms must agree exactly, not just within rounding. The full
            // result has 8 columns per row and the packed one 5, hence the two index formulas.
            if (k <= 4) {
                EXPECT_EQ(full.re[at], half.re[size_t(r * 5 + k)]);
                // The imaginary parts at row 0, columns 0 and 4, are not compared between the two
                // forms; the full result is checked for zeros there after the loop.
                if (!(r == 0 && (k == 0 || k == 4))) {
                    EXPECT_EQ(full.im[at], half.im[size_t(r * 5 + k)]);
                }
            } else {
                // Maps a bin to its conjugate partner. Row 3, column 6 maps to row 5, column 2,
                // index 42; the % 8 keeps row 0 on row 0.
                const size_t mirror = size_t(((8 - r) % 8) * 8 + (8 - k));
                EXPECT_EQ(full.re[at], full.re[mirror]);
                EXPECT_EQ(full.im[at], -full.im[mirror]);
            }
        }
    EXPECT_EQ(full.im[0], 0.0);
    EXPECT_EQ(full.im[4], 0.0);
}

TEST_F(Fft, ScalarsAndErrors) {
    // The fields after error have defaults, so a row that expects an error can stop there.
    struct Case {
        const char *name;
        int opcode;
        linalg_test::Value arg;
        int error;
        uint32_t type = 0;
        bool complex = false;
        std::vector<double> re = {}, im = {};
    };
    // A scalar stays a scalar in the real forms, but fft and ffti turn it into a complex 1x1
    // matrix. The real inverses accept a complex 1x1 if its imaginary part is zero, and refuse 1
    // or NaN there. The real forward forms refuse complex storage even when its imaginary parts
    // are all zero.
    const Case cases[] = {
        {"fft(5)", OPC_intr_fft, S(5), 0, TYPE_MATRIX, true, {5}, {0}},
        {"ffti(5)", OPC_intr_ffti, S(5), 0, TYPE_MATRIX, true, {5}, {0}},
        {"rfft(5)", OPC_intr_rfft, S(5), 0, TYPE_SCALAR, false, {5}, {}},
        {"rffti(5)", OPC_intr_rffti, S(5), 0, TYPE_SCALAR, false, {5}, {}},
        {"rfft of a 1x1", OPC_intr_rfft, M(1, 1, {-2}), 0, TYPE_MATRIX, false, {-2}, {}},
        {"rfftnp of a 1x1", OPC_intr_rfftnp, M(1, 1, {-2}), 0, TYPE_MATRIX, false, {-2}, {}},
        {"rffti of 3+0i", OPC_intr_rffti, Z(1, 1, {3}, {0}), 0, TYPE_SCALAR, false, {3}, {}},
        {"rfftip of 3+0i", OPC_intr_rfftip, Z(1, 1, {3}, {0}), 0, TYPE_SCALAR, false, {3}, {}},
        {"rffti of 3+1i", OPC_intr_rffti, Z(1, 1, {3}, {1}), ERR_INVALID_ARGUMENT},
        {"rfftip of 3+NaNi", OPC_intr_rfftip, Z(1, 1, {3}, {std::nan("")}), ERR_INVALID_ARGUMENT},
        {"rfft of a complex matrix", OPC_intr_rfft, Z(1, 2, {1, 2}, {0, 0}), ERR_MUST_BE_REAL},
        {"rfftn of a complex 1x1", OPC_intr_rfftn, Z(1, 1, {1}, {0}), ERR_MUST_BE_REAL},
        {"fft of the empty matrix", OPC_intr_fft, linalg_test::Value::empty_matrix(), ERR_EMPTY_MATRIX},
        {"rfftip of the empty matrix", OPC_intr_rfftip, linalg_test::Value::empty_matrix(), ERR_EMPTY_MATRIX},
        {"fftn of a string", OPC_intr_fftn, linalg_test::Str("abc"), ERR_TYPE_OR_MISSING_ARGS},
        {"rfft of a string", OPC_intr_rfft, linalg_test::Str("abc"), ERR_TYPE_OR_MISSING_ARGS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = call(c.opcode, {{c.arg}});
        ASSERT_EQ(r.error, c.error) << r.errors;
        // After an expected error there is no result to compare, so the value checks are skipped.
        if (c.error != 0)
            continue;
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.complex, c.complex);
        EXPECT_EQ(r.re, c.re);
        // A real result has no imaginary part to compare, so im is checked for complex cases
        // alone.
        if (c.complex) {
            EXPECT_EQ(r.im, c.im);
        }
    }
    // No argument, and an assignment target in place of a value: 105.
    for (int opcode : {OPC_intr_fft, OPC_intr_rfft, OPC_intr_rffti}) {
        mxb::Program p;
        p.main().file(1, 1);
        mxb::Code &c = p.main();
        // The operator runs with an empty stack, so it has to detect the absent argument itself.
        c.op(opcode);
        c.end_of_code();
        EXPECT_EQ(run(p).error, ERR_BAD_EXPRESSION) << opcode;
        mxb::Program q;
        q.main().file(1, 1);
        const int64_t r2 = q.scalar("r", 0);
        const int64_t v2 = q.global("v", M(1, 2, {1, 2}));
        mxb::Code &d = q.main();
        d.target_global(r2);
        // The matrix v exists and would be a valid argument, but it is pushed as an assignment
        // target. The error therefore comes from the kind of stack entry, not from the data.
        d.target_global(v2);
        d.op(opcode);
        d.op("=");
        d.end_of_code();
        EXPECT_EQ(run(q).error, ERR_BAD_EXPRESSION) << opcode;
    }
}

}  // namespace
}  // namespace fft_test

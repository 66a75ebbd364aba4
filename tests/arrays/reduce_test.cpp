// Reductions along one dimension (asum, amean, astd, astds, amin, amax) and
// the plane-by-plane product amult, against sums written out in the test.
#include <cmath>

#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

// Elements whose sums depend on their order: x(i,j,k) at offset e.
std::vector<double> ragged(size_t n, double scale = 1.0) {
    // Large steps of 1000 are mixed with small fractions of alternating sign, so a sum in another
    // order can round differently. Element 0 is 1/3, and element 1 is -1/4 + 1000 + 0.1 = 999.85,
    // each times scale.
    std::vector<double> v(n);
    for (size_t e = 0; e < n; ++e)
        v[e] = scale * ((e % 2 ? -1.0 : 1.0) / double(e + 3) + double(e % 5) * 1e3 + 0.1 * double(e));
    return v;
}

// The reference: for orders o and reduced position p (0-based), each
// result element from the m elements along p, in index order.
enum Kind { SUM, MEAN, STD, STDS, MIN, MAX };
// Works for three dimensions only; a matrix is passed with a leading order of 1. The results come
// out in storage order, as the outer loops run over the kept positions with the last one fastest.
std::vector<double> reference(const std::vector<double> &x, const int o[3], int p, Kind kind) {
    std::vector<double> out;
    int lo[3] = {0, 0, 0}, hi[3] = {o[0], o[1], o[2]};
    // The reduced position is held at one step, so the outer loops visit each result element once;
    // the inner loop over j then walks the real extent.
    hi[p] = 1;
    for (lo[0] = 0; lo[0] < hi[0]; ++lo[0])
        for (lo[1] = 0; lo[1] < hi[1]; ++lo[1])
            for (lo[2] = 0; lo[2] < hi[2]; ++lo[2]) {
                std::vector<double> run;
                for (int j = 0; j < o[p]; ++j) {
                    int idx[3] = {lo[0], lo[1], lo[2]};
                    idx[p] = j;
                    // The offset is row-major: for orders 2, 3, 4 the index (1,2,3) gives (1 * 3 +
                    // 2) * 4 + 3 = 23, the last element.
                    run.push_back(x[size_t((idx[0] * o[1] + idx[1]) * o[2] + idx[2])]);
                }
                // The sum starts from the first element and not from 0.0, so a run of one element
                // is returned as it is, even a -0.0.
                double s = run[0];
                for (size_t j = 1; j < run.size(); ++j)
                    s += run[j];
                const double m = double(run.size()), mu = s / m;
                double q = 0.0;
                for (double v : run)
                    q += (v - mu) * (v - mu);
                // The comparisons are strict and keep r on the left-hand role, so a NaN in first
                // place stays, as no comparison with it is true, and a later NaN is passed over
                // for the same reason.
                double r = run[0];
                for (size_t j = 1; j < run.size(); ++j)
                    if (kind == MIN ? r > run[j] : run[j] > r)
                        r = run[j];
                switch (kind) {
                case SUM: out.push_back(s); break;
                case MEAN: out.push_back(mu); break;
                // The sum of squares is multiplied by a reciprocal. Dividing by m - 1 instead
                // could change the last bit, so the form matters to the expected value.
                case STD: out.push_back(std::sqrt((1.0 / (m - 1.0)) * q)); break;
                case STDS: out.push_back(std::sqrt((1.0 / m) * q)); break;
                default: out.push_back(r); break;
                }
            }
    return out;
}

TEST(ArrayReduce, EveryDimensionOf234) {
    const int o[3] = {2, 3, 4};
    const std::vector<double> x = ragged(24);
    const Value a = A({2, 3, 4}, x);
    const struct {
        int opcode;
        Kind kind;
    } ops[] = {{OPC_intr_asum, SUM},  {OPC_intr_amean, MEAN}, {OPC_intr_astd, STD},
               {OPC_intr_astds, STDS}, {OPC_intr_amin, MIN},  {OPC_intr_amax, MAX}};
    std::vector<Case> cases;
    for (const auto &op : ops)
        for (int d = 1; d <= 3; ++d) {
            // Dimension 1 is the last order, so d = 1 reduces position 2 and gives 2x3x1, while d
            // = 3 reduces position 0 and gives 1x3x4. The reduced order stays in the result as a
            // 1.
            const int p = 3 - d;
            std::vector<double> dims = {2, 3, 4};
            dims[size_t(p)] = 1;
            cases.push_back({std::to_string(op.opcode) + " along " + std::to_string(d), op.opcode, {{a}, {S(d)}}, 0,
                             array(dims, reference(x, o, p, op.kind))});
        }
    check_all(cases);
}

TEST(ArrayReduce, EdgesAndErrors) {
    const Value a1 = A({4}, {1, 2, 3, 4});
    const double nan = std::nan("");
    // m - 1 = 0: (1 / 0) * 0, formed at run time as the engine forms it.
    volatile double zero = 0.0;
    // 1 / 0 is infinity, and infinity times 0 is a NaN. Its sign bit may differ between a constant
    // folded by the compiler and a value computed by the processor, so zero is volatile to rule
    // out folding.
    const double no_spread = std::sqrt((1.0 / zero) * zero);
    // For 1 to 4 the mean is 2.5 and the squared deviations add up to 2.25 + 0.25 + 0.25 + 2.25 =
    // 5, so astds has 5 / 4 = 1.25 under the root and astd 5 / 3. A one-dimensional array reduces
    // to a scalar, while an array of more dimensions keeps an order of 1.
    check_all({
        {"asum of a scalar", OPC_intr_asum, {{S(5)}, {S(1)}}, 0, scalar(5)},
        {"asum of order 4", OPC_intr_asum, {{a1}, {S(1)}}, 0, scalar(10)},
        {"amean of order 4", OPC_intr_amean, {{a1}, {S(1)}}, 0, scalar(2.5)},
        {"astds of order 4", OPC_intr_astds, {{a1}, {S(1)}}, 0, scalar(std::sqrt(1.25))},
        {"astd of order 4", OPC_intr_astd, {{a1}, {S(1)}}, 0, scalar(std::sqrt((1.0 / 3.0) * 5.0))},
        {"amin of order 4", OPC_intr_amin, {{a1}, {S(1)}}, 0, scalar(1)},
        {"amax of order 4", OPC_intr_amax, {{a1}, {S(1)}}, 0, scalar(4)},
        {"asum of a 3x4 matrix along 1: row sums", OPC_intr_asum, {{M(3, 4, ragged(12))}, {S(1)}}, 0,
         array({3, 1}, [] {
             // The 3x4 matrix is handed over as 1x3x4 and reduced at position 2, its last, which
             // gives one sum for each of the three rows.
             const int o[3] = {1, 3, 4};
             return reference(ragged(12), o, 2, SUM);
         }())},
        {"asum of a 2x2 matrix along 2", OPC_intr_asum, {{M(2, 2, {1, 2, 3, 4})}, {M(1, 1, {2})}}, 0,
         array({1, 2}, {4, 6})},
        {"astd along an order of 1 is NaN", OPC_intr_astd, {{A({1, 2}, {3, 4})}, {S(2)}}, 0,
         array({1, 2}, {no_spread, no_spread})},
        {"astds along an order of 1 is 0", OPC_intr_astds, {{A({1, 2}, {3, 4})}, {S(2)}}, 0, array({1, 2}, {0, 0})},
        {"amin with a NaN first", OPC_intr_amin, {{A({3, 1}, {nan, 1, 2})}, {S(2)}}, 0, array({1, 1}, {nan})},
        {"amin with a NaN later", OPC_intr_amin, {{A({3, 1}, {3, nan, 2})}, {S(2)}}, 0, array({1, 1}, {2})},
        {"asum along 3 of a matrix", OPC_intr_asum, {{M(2, 2, {1, 2, 3, 4})}, {S(3)}}, ERR_ARG_BEYOND_RANGE, {}},
        {"asum along 0", OPC_intr_asum, {{M(2, 2, {1, 2, 3, 4})}, {S(0)}}, ERR_ARG_BEYOND_RANGE, {}},
        {"asum along -1", OPC_intr_amax, {{A({2, 2}, {1, 2, 3, 4})}, {S(-1)}}, ERR_ARG_BEYOND_RANGE, {}},
        {"a complex array", OPC_intr_asum, {{A({2}, {1, 2}, {3, 4})}, {S(1)}}, ERR_COMPLEX_UNSUPPORTED, {}},
        {"a complex matrix", OPC_intr_amin, {{Z(1, 2, {1, 2}, {3, 4})}, {S(1)}}, ERR_COMPLEX_UNSUPPORTED, {}},
        {"a string", OPC_intr_asum, {{Str("ab")}, {S(1)}}, ERR_TYPE_MISMATCH, {}},
        {"a 1x2 dimension", OPC_intr_asum, {{a1}, {M(1, 2, {1, 1})}}, ERR_NOT_SCALAR, {}},
    });
}

// C (m x p) = A (m x n) B (n x p), each element summed from 0 in order.
std::vector<double> plane_product(const double *a, const double *b, int m, int n, int p) {
    // Both factors are stored by rows: row i of a starts at i * n, and column j of b is reached in
    // steps of p. The caller must supply m * n and n * p elements, as no length is checked.
    std::vector<double> c;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < p; ++j) {
            double s = 0.0;
            for (int k = 0; k < n; ++k)
                s += a[i * n + k] * b[k * p + j];
            c.push_back(s);
        }
    return c;
}

TEST(ArrayReduce, Amult) {
    const std::vector<double> xa = ragged(24), xb = ragged(60, -0.3);
    std::vector<double> want;
    for (int l = 0; l < 4; ++l) {
        // Plane l starts at l * 6 in the first array (2 * 3 elements a plane) and at l * 15 in the
        // second (3 * 5). Each product adds 2 * 5 elements, so want ends with 40, in plane order.
        const std::vector<double> c = plane_product(xa.data() + l * 6, xb.data() + l * 15, 2, 3, 5);
        want.insert(want.end(), c.begin(), c.end());
    }
    // Complex: (ar br - ai bi) and (ar bi + ai br) by planes.
    const std::vector<double> ar = {1, 2, 3, 4}, ai = {0.5, -1, 2, 0}, br = {2, 0, 1, 3}, bi = {1, 1, -1, 0.25};
    // u is taken by value, so the difference is built in a copy and the caller's vector stays as
    // it was. v must be at least as long as u.
    auto sub = [](std::vector<double> u, const std::vector<double> &v) {
        for (size_t i = 0; i < u.size(); ++i)
            u[i] -= v[i];
        return u;
    };
    auto add = [](std::vector<double> u, const std::vector<double> &v) {
        for (size_t i = 0; i < u.size(); ++i)
            u[i] += v[i];
        return u;
    };
    // The first element, for instance, is (1 * 2 + 2 * 1) - (0.5 * 1 + -1 * -1) = 4 - 1.5 = 2.5,
    // and its imaginary part is (1 * 1 + 2 * -1) + (0.5 * 2 + -1 * 1) = -1.
    std::vector<double> cz = sub(plane_product(ar.data(), br.data(), 2, 2, 2), plane_product(ai.data(), bi.data(), 2, 2, 2));
    const std::vector<double> czi =
        add(plane_product(ar.data(), bi.data(), 2, 2, 2), plane_product(ai.data(), br.data(), 2, 2, 2));
    cz.insert(cz.end(), czi.begin(), czi.end());
    // Planes of 1x1 act as a factor for their whole plane: 10 scales 1 and 2, 100 scales 3 and 4.
    // A one-dimensional left operand is a row and its order vanishes from the result: 1*1 + 2*3 +
    // 3*5 = 22 and 1*2 + 2*4 + 3*6 = 28 give order 2. A 1x3 by 3x1 product is 32 either way, but a
    // scalar from matrices and an order-1 array from arrays. Mixing a matrix with an array is
    // refused even when the shapes agree.
    check_all({
        {"(4,2,3) by (4,3,5)", OPC_intr_amult, {{A({4, 2, 3}, xa)}, {A({4, 3, 5}, xb)}}, 0, array({4, 2, 5}, want)},
        {"(4,2,3) by (5,3,5)", OPC_intr_amult, {{A({4, 2, 3}, xa)}, {A({5, 3, 5}, ragged(75))}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"(4,2,3) by (4,1,1): element by element", OPC_intr_amult, {{A({2, 1, 2}, {1, 2, 3, 4})}, {A({2, 1, 1}, {10, 100})}},
         0, array({2, 1, 2}, {10, 20, 300, 400})},
        {"complex planes", OPC_intr_amult, {{A({1, 2, 2}, ar, ai)}, {A({1, 2, 2}, br, bi)}}, 0,
         array({1, 2, 2}, cz, true)},
        {"amult(2, 3)", OPC_intr_amult, {{S(2)}, {S(3)}}, 0, scalar(6)},
        {"2x3 by 3x2", OPC_intr_amult, {{M(2, 3, {1, 2, 3, 4, 5, 6})}, {M(3, 2, {1, 2, 3, 4, 5, 6})}}, 0,
         matrix(2, 2, plane_product(std::vector<double>{1, 2, 3, 4, 5, 6}.data(),
                                    std::vector<double>{1, 2, 3, 4, 5, 6}.data(), 2, 3, 2))},
        {"2x3 by 2x3", OPC_intr_amult, {{M(2, 3, {1, 2, 3, 4, 5, 6})}, {M(2, 3, {1, 2, 3, 4, 5, 6})}},
         ERR_NOT_CONFORMABLE, {}},
        {"1x3 by 3x1 is a scalar", OPC_intr_amult, {{M(1, 3, {1, 2, 3})}, {M(3, 1, {4, 5, 6})}}, 0, scalar(32)},
        {"order 3 by (3,2)", OPC_intr_amult, {{A({3}, {1, 2, 3})}, {A({3, 2}, {1, 2, 3, 4, 5, 6})}}, 0,
         array({2}, {22, 28})},
        {"(3,1) by order 4: the outer product", OPC_intr_amult, {{A({3, 1}, {1, 2, 3})}, {A({4}, {1, 10, 100, 1000})}},
         0, array({3, 4}, {1, 10, 100, 1000, 2, 20, 200, 2000, 3, 30, 300, 3000})},
        {"(1,3) by (3,1): order 1", OPC_intr_amult, {{A({1, 3}, {1, 2, 3})}, {A({3, 1}, {4, 5, 6})}}, 0,
         array({1}, {32})},
        {"a matrix by an array", OPC_intr_amult, {{M(2, 2, {1, 2, 3, 4})}, {A({2, 2}, {1, 2, 3, 4})}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"an array by a matrix", OPC_intr_amult, {{A({2, 2}, {1, 2, 3, 4})}, {M(2, 2, {1, 2, 3, 4})}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"a string array", OPC_intr_amult, {{SA(1, 1, {"a"})}, {M(2, 2, {1, 2, 3, 4})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

}  // namespace

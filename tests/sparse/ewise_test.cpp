// The element-wise machinery of the sparse library, called directly, for
// real and complex elements: generated operand pairs against one dense
// reference model (both operands expanded to dense, the callback applied at
// every position of the expanded shape), the callbacks' edge cases and the
// kernels' refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "kernel/include/matdesc.h"
#include "tests/sparse/library_fixture.h"

namespace sparse_lib_test {
namespace {

// The exponent bits are all ones and the fraction is nonzero, so this is an IEEE 754 NaN: isnan
// holds for it and == is false even against itself. Expected results that may hold it therefore go
// through alike or isnan, and a plain EXPECT_EQ on such a value would fail.
const double kMissing = bits_to_double(0x7FFFFFFF00000000ull);  // the engine's missing value
const double kInf = std::numeric_limits<double>::infinity();

// Value equality: NaN with NaN, and zeros of either sign, are alike.
bool alike(double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; }

// Pairs a callback with the name that failure messages print, since a bare function pointer would
// say nothing about which operation went wrong.
struct callback {
    const char *name;
    spm_elem_fn fn;
};
// The generated test runs each row through three operand orders and three result forms, so a new
// row extends its coverage with no other change. The model calls the same function as the kernel,
// so that test checks which pairs of values a kernel combines and where it puts the results. The
// arithmetic itself is pinned by the EdgeCases test.
const callback kCallbacks[] = {
    {"add", spop_cb_add}, {"sub", spop_cb_sub}, {"mul", spop_cb_mul}, {"div", spop_cb_div},
    {"eq", spop_cb_eq},   {"ne", spop_cb_ne},   {"gt", spop_cb_gt},   {"lt", spop_cb_lt},
    {"ge", spop_cb_ge},   {"le", spop_cb_le},   {"max", spop_cb_max}, {"min", spop_cb_min},
};

// Calls the real callbacks directly, with no matrix involved, on values where plain C++ operators
// would give another answer. Missing equals missing here, for example, although both are NaN.
TEST(SparseCallbacks, EdgeCases) {
    const double m = kMissing;
    // The signed-zero rows fix what a tie gives: max(+0, -0) wants -0 and min(-0, +0) wants +0, so
    // the second operand is handed back. The complex callbacks differ, since equal moduli there
    // keep the first operand. A missing operand loses to a number in both max and min, whichever
    // side it is on.
    struct {
        const char *what;
        spm_elem_fn fn;
        double a, b, want;
    } cases[] = {
        {"eq(missing, 3)", spop_cb_eq, m, 3.0, 0.0},       {"eq(3, missing)", spop_cb_eq, 3.0, m, 0.0},
        {"eq(missing, missing)", spop_cb_eq, m, m, 1.0},   {"eq(+0, -0)", spop_cb_eq, 0.0, -0.0, 1.0},
        {"ne(missing, 3)", spop_cb_ne, m, 3.0, 1.0},       {"ne(missing, missing)", spop_cb_ne, m, m, 0.0},
        {"le(missing, missing)", spop_cb_le, m, m, 1.0},   {"lt(missing, missing)", spop_cb_lt, m, m, 0.0},
        {"ge(missing, missing)", spop_cb_ge, m, m, 1.0},   {"gt(missing, 1)", spop_cb_gt, m, 1.0, 0.0},
        {"le(missing, 1)", spop_cb_le, m, 1.0, 0.0},       {"ge(1, missing)", spop_cb_ge, 1.0, m, 0.0},
        {"max(missing, 2)", spop_cb_max, m, 2.0, 2.0},     {"max(2, missing)", spop_cb_max, 2.0, m, 2.0},
        {"min(missing, 2)", spop_cb_min, m, 2.0, 2.0},     {"min(2, missing)", spop_cb_min, 2.0, m, 2.0},
        {"max(+0, -0)", spop_cb_max, 0.0, -0.0, -0.0},     {"min(-0, +0)", spop_cb_min, -0.0, 0.0, 0.0},
        {"div(1, -0)", spop_cb_div, 1.0, -0.0, -kInf},     {"sub(Inf, Inf)", spop_cb_sub, kInf, kInf, NAN},
        {"gt(Inf, 1e308)", spop_cb_gt, kInf, 1e308, 1.0},  {"lt(-Inf, Inf)", spop_cb_lt, -kInf, kInf, 1.0},
    };
    for (const auto &c : cases) {
        const double got = c.fn(c.a, c.b);
        // A wanted NaN accepts any NaN, whatever its sign and payload. The other rows compare bit
        // patterns, because == would let +0 pass where -0 is wanted.
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got)) << c.what;
        else
            EXPECT_EQ(double_to_bits(got), double_to_bits(c.want)) << c.what << " gave " << got;
    }
    // The two missing values of the engine's error codes count as missing too.
    const double code = bits_to_double(0xFFFF000000000007ull);
    // The two operands are NaNs with different bit patterns, so neither == nor a comparison of the
    // bits would find them equal. The callback has to test both for being missing.
    EXPECT_EQ(spop_cb_eq(code, m), 1.0);
    EXPECT_EQ(spop_cb_ne(code, m), 0.0);
}

// ---- Generated cases against the dense reference model --------------------

// One sparse operand: its entries (duplicates allowed) and kind, and the
// dense matrix it stands for.
struct sparse_case {
    uint64_t rows = 0, cols = 0;
    // Indexes the props table in make: 0 is general, 1 and 2 are both symmetric, 3 is lower and 4
    // is upper. Kinds other than 0 are only drawn for square shapes.
    uint32_t kind = 0;  // 0 to 4
    // Set only for kind 0. It is also what allows a position to occur twice in entries, so sorted
    // and structured operands have at most one entry for each position.
    bool unsorted = false;
    Entries entries;
    // Row-major, with position (i, j) at i * cols + j. Duplicates are already summed here and
    // symmetric mirrors filled in, so the model needs to know nothing about kinds.
    std::vector<double> full;  // rows x cols

    // Builds the library's matrix from the entries and returns a new handle that the caller must
    // own; the tests put it in an Owned. Kind and mode are set before the first insertion and the
    // matrix is finished last. The checks are EXPECT and not ASSERT because a fatal gtest
    // assertion can only be used in a function returning void.
    sparse_matrix *make() const {
        sparse_matrix *h = spm_create(rows, cols);
        const int props[] = {0, SPM_PROP_SYMMETRIC, SPM_PROP_SYMMETRIC, SPM_PROP_LOWER, SPM_PROP_UPPER};
        if (kind != 0) {
            EXPECT_EQ(spm_set_property(h, props[kind]), SPM_OK);
        }
        // Kinds 1 and 2 go through the same property, so kind 1 is then written straight into the
        // kind field of the flags. The mask clears the old kind first, because an OR alone would
        // mix the bits of both numbers.
        if (kind == 1)  // the other symmetric kind has no property of its own
            h->flags = (h->flags & ~SPM_KIND_MASK) | (1u << SPM_KIND_SHIFT);
        if (unsorted) {
            EXPECT_EQ(spm_set_property(h, SPM_PROP_UNSORTED), SPM_OK);
        }
        // Zeros in the list are inserted as well and must be accepted with SPM_OK, even though
        // they leave nothing stored.
        for (const Entry &e : entries) EXPECT_EQ(spm_insert_entry(h, e.re, e.row, e.col), SPM_OK) << e;
        EXPECT_EQ(spm_finish(h), SPM_OK);
        return h;
    }
};

// Both zeros are included so that insertion meets values it must drop, and both infinities so that
// duplicates can sum to NaN. No two finite nonzero values here add up to zero, so merging two
// duplicates never cancels an entry. A pair such as 2 and -2 would add that case to the tests.
const double kElements[] = {kMissing, 0.0, -0.0, kInf, -kInf, 1.0, -2.0, 3.5};

// The modulus must equal the number of values in kElements: a larger one would read past the array
// and a smaller one would leave the last values untested.
double element(std::mt19937_64 &rng) { return kElements[rng() % 8]; }

// Draws the entries and builds the dense expectation in the same loop, so the two cannot drift
// apart. Structured kinds list only the triangle they store, and for the symmetric ones the mirror
// goes into full alone. The number of draws depends on earlier draws, so an added or removed rng
// call changes all cases that follow under the same seed.
sparse_case random_sparse(std::mt19937_64 &rng, uint64_t rows, uint64_t cols, uint32_t kind) {
    sparse_case s;
    s.rows = rows;
    s.cols = cols;
    s.kind = kind;
    s.unsorted = kind == 0 && rng() % 2 == 0;
    s.full.assign(rows * cols, 0.0);
    // Density 0 leaves the operand empty, which the kernels must handle too. With 1 a position is
    // kept when the draw from 0 to 3 is 0 or 1, which is half of them; with 2 it is kept for 0, 1
    // or 2, which is three quarters.
    const int density = int(rng() % 3);  // none, some, most
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j) {
            // Lower keeps j <= i. Upper and both symmetric kinds keep j >= i, so a symmetric
            // operand is described by its upper triangle.
            if ((kind == 3 && j > i) || ((kind == 4 || kind == 1 || kind == 2) && j < i))
                continue;
            if (density == 0 || int(rng() % 4) >= density + 1)
                continue;
            // One or two copies in unsorted mode. Two is the most, which keeps the expected sum
            // independent of the order in which the copies are later merged, because addition of
            // two doubles commutes.
            const int copies = s.unsorted ? 1 + int(rng() % 2) : 1;
            for (int k = 0; k < copies; ++k) {
                const double v = element(rng);
                // Recorded before the zero check, so that make also hands zeros to the library
                // while full stays untouched by them.
                s.entries.push_back({v, i, j});
                // A zero of either sign is never stored.
                if (v == 0.0)
                    continue;
                // Adds rather than assigns, because duplicates stand for their sum: copies 1 and
                // 3.5 at one position make 4.5.
                s.full[i * cols + j] += v;
                // The diagonal is left out since it is its own mirror and would be counted twice.
                // In a 2x2 symmetric case, 3.5 at (0, 1) goes to full[1] and full[2].
                if ((kind == 1 || kind == 2) && i != j)
                    s.full[j * cols + i] += v;
            }
        }
    // The loops produce entries in row-major order, so without the shuffle an unsorted operand
    // would in fact arrive sorted and its duplicates side by side.
    if (s.unsorted)
        std::shuffle(s.entries.begin(), s.entries.end(), rng);
    return s;
}

// The Part's table of kind pairs the matrix-with-matrix kernel takes
// (kind 1 read as 2).
bool pair_taken(uint32_t k1, uint32_t k2) {
    // The table is not closed under kind: {2, 2} and {4, 4} are taken, while {3, 3} is not. Both
    // orders of a mixed pair are listed separately, so a change to one usually needs its twin as
    // well.
    static const std::set<std::pair<uint32_t, uint32_t>> taken = {
        {0, 0}, {0, 4}, {4, 0}, {4, 4}, {2, 2}, {0, 2}, {0, 3}, {2, 0}, {3, 0}, {3, 4}, {4, 3}};
    // Each kind is mapped on its own before the lookup. The pair (1, 3) becomes {2, 3} and is
    // refused, while (1, 2) becomes {2, 2} and is taken.
    return taken.count({k1 == 1 ? 2 : k1, k2 == 1 ? 2 : k2}) != 0;
}

// Rows and columns of an operand. A 1 in either dimension makes the operand repeat along it when
// it is broadcast.
struct shape {
    uint64_t r, c;
};

// Expected results of one callback over the expanded shape: the values
// (double or zval) and whether every real part is nonzero.
template <class T>
struct model_result {
    uint64_t R = 0, C = 0;
    // Row-major over R x C, filled in visiting order by broadcast_model.
    std::vector<T> v;
    // Starts true and is cleared by the first value whose real part is zero. It is never set
    // again, so one zero decides the truth value.
    bool all = true;
};
using reference = model_result<double>;

// apply(x, y) over a and b, each a scalar, row, column or full operand,
// broadcast to the larger shape.
template <class T, class Apply>
model_result<T> broadcast_model(const std::vector<T> &a, shape sa, const std::vector<T> &b, shape sb, Apply apply) {
    model_result<T> ref;
    // Nothing here checks that the shapes conform. In each dimension the two operands must agree
    // or one of them must be 1, otherwise the index below runs past the smaller operand's values.
    ref.R = std::max(sa.r, sb.r);
    ref.C = std::max(sa.c, sb.c);
    for (uint64_t i = 0; i < ref.R; ++i)
        for (uint64_t j = 0; j < ref.C; ++j) {
            // A dimension of 1 pins its index to 0. For a 1x3 row at i = 2, j = 1 the index is 0 *
            // 3 + 1 = 1; for a 3x1 column at the same position it is 2 * 1 + 0 = 2.
            const T x = a[(sa.r == 1 ? 0 : i) * sa.c + (sa.c == 1 ? 0 : j)];
            const T y = b[(sb.r == 1 ? 0 : i) * sb.c + (sb.c == 1 ? 0 : j)];
            const T v = apply(x, y);
            ref.v.push_back(v);
            double re;
            if constexpr (std::is_same_v<T, double>)
                re = v;
            else
                re = v.re;
            // Matches -0 as well as +0. A NaN compares unequal to zero, so it counts as nonzero
            // and leaves the truth value at 1.
            if (re == 0.0)
                ref.all = false;
        }
    return ref;
}

// Keeps a as the first argument of fn. Callers swap the operands themselves for the dense-first
// order, which matters for sub, div and the ordered comparisons.
reference model(const std::vector<double> &a, shape sa, const std::vector<double> &b, shape sb, spm_elem_fn fn) {
    return broadcast_model(a, sa, b, sb, [fn](double x, double y) { return fn(x, y); });
}

// Runs the three forms through `call` (form, target) and compares them
// with the model; `expected` is the status every form must give.
template <class Call>
void check_forms(const reference &ref, int expected, Call call, const std::string &what) {
    // The filler makes a position that the kernel never writes show up as a mismatch instead of
    // passing by chance as a zero.
    std::vector<double> out(ref.R * ref.C + 1, 12345.0);
    EXPECT_EQ(call(2, out.data(), nullptr), expected) << what << " dense";
    // A new general target of the broadcast shape. It takes results from operands of any kind, so
    // the only refusal the generated pairs can expect is that of the operands' kind pair.
    Owned target(spm_create(ref.R, ref.C));
    const int sparse_status = call(1, nullptr, target.h);
    EXPECT_EQ(sparse_status, expected) << what << " sparse";
    // The entry is handed 1.0 here, as in the other direct calls. Bindings are also tried with a
    // target that holds 0.0.
    double truth = 1.0;
    EXPECT_EQ(call(0, &truth, nullptr), expected) << what << " truth";
    // A refused call has produced no result worth comparing, so only the three statuses are
    // checked.
    if (expected != SPM_OK)
        return;
    // The target must be finished before it can be read back. A failing ASSERT leaves only this
    // helper, so the caller goes on with its next case.
    ASSERT_EQ(spm_finish(target), SPM_OK) << what;
    const std::vector<double> back = dense(target);
    for (size_t k = 0; k < ref.v.size(); ++k) {
        EXPECT_TRUE(alike(out[k], ref.v[k])) << what << " dense [" << k << "] " << out[k] << " want " << ref.v[k];
        // Zeros are never stored: the sparse form reads back +0 there.
        const double want = ref.v[k] == 0.0 ? 0.0 : ref.v[k];
        EXPECT_TRUE(alike(back[k], want)) << what << " sparse [" << k << "] " << back[k] << " want " << want;
    }
    EXPECT_EQ(truth, ref.all ? 1.0 : 0.0) << what << " truth";
}

// One generated operand pair: the shapes of a and b within an R x C frame,
// whether each is the full square frame, and the random kinds drawn for the
// square ones (0 for the others).
struct generated_pair {
    shape sa, sb;
    // False for a 1x1 frame even though it is square, so there the operand keeps kind 0 and counts
    // as a scalar.
    bool square_a, square_b;
    uint32_t ka, kb;
    // The case's name under a callback.
    std::string name(const char *callback) const {
        // Gives, for example, "sub 1x3 (kind 0) with 3x3 (kind 4)", which together with the seed
        // is enough to find a failing case again.
        return std::string(callback) + " " + std::to_string(sa.r) + "x" + std::to_string(sa.c) + " (kind " +
               std::to_string(ka) + ") with " + std::to_string(sb.r) + "x" + std::to_string(sb.c) + " (kind " +
               std::to_string(kb) + ")";
    }
};

// Calls visit(rng, pair) for every pair of scalar, row, column and full
// shapes in the frames 1x1 .. 4x4, kinds drawn below `kinds`, from a fresh
// seed printed (and traced) under `label` so a failure can be replayed.
template <class Visit>
void each_generated_pair(const char *label, uint32_t kinds, Visit visit) {
    // To replay a failure, put the printed seed here in place of the random one. The kinds and the
    // visitor's operands come from one generator, so the whole run up to the failing pair has to
    // be repeated unchanged.
    const uint64_t seed = std::random_device{}();
    std::printf("%s: seed %llu\n", label, static_cast<unsigned long long>(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    for (uint64_t R = 1; R <= 4; ++R)
        for (uint64_t C = 1; C <= 4; ++C) {
            // In frames with a single row or column some of these coincide: for C = 1 the row
            // shape is 1x1 too. Such pairs are visited again with fresh values. Sixteen frames
            // with sixteen ordered pairs each give 256 visits.
            const shape shapes[] = {{1, 1}, {1, C}, {R, 1}, {R, C}};
            for (const shape &sa : shapes)
                for (const shape &sb : shapes) {
                    generated_pair p{sa, sb, false, false, 0, 0};
                    // A kind is drawn only for an operand that fills a square frame. Rows,
                    // columns, scalars and rectangular matrices stay general, since triangles and
                    // mirrors need a square matrix.
                    p.square_a = sa.r == R && sa.c == C && R == C && R > 1;
                    p.square_b = sb.r == R && sb.c == C && R == C && R > 1;
                    p.ka = p.square_a ? uint32_t(rng() % kinds) : 0;
                    p.kb = p.square_b ? uint32_t(rng() % kinds) : 0;
                    visit(rng, p);
                }
        }
}

// Each pair is run as sparse with sparse, sparse with dense and dense with sparse, under all
// twelve callbacks and in all three result forms. The same two handles serve every one of these
// calls, so a kernel that altered the matrix of an operand would make later comparisons fail.
TEST(SparseEwise, GeneratedPairsAgainstDenseModel) {
    each_generated_pair("sparse element-wise cases", 5, [](std::mt19937_64 &rng, const generated_pair &p) {
        const shape &sa = p.sa, &sb = p.sb;
        const bool square_a = p.square_a, square_b = p.square_b;
        const uint32_t ka = p.ka, kb = p.kb;
        const sparse_case a = random_sparse(rng, sa.r, sa.c, ka);
        const sparse_case b = random_sparse(rng, sb.r, sb.c, kb);
        std::vector<double> d(sb.r * sb.c);
        for (double &x : d) x = element(rng);
        Owned ha(a.make()), hb(b.make());
        const bool both_mat = square_a && square_b;
        // The kind pair matters only when both operands are full square matrices with something
        // stored. A non-empty entry list is not enough for that: it may consist of zeros alone,
        // which are dropped at insertion, hence the look at the row store's total. An upper matrix
        // with a symmetric one is refused, for example, but accepted if either is empty.
        const int ss_expected = both_mat && !a.entries.empty() && !b.entries.empty() &&
                                        !pair_taken(ka, kb) && ha->row_store->total && hb->row_store->total
                                    ? SPM_INVALID
                                    : SPM_OK;
        for (const callback &cb : kCallbacks) {
            const std::string what = p.name(cb.name);
            check_forms(model(a.full, sa, b.full, sb, cb.fn), ss_expected,
                        [&](int form, double *out, sparse_matrix *t) {
                            return form == 2   ? spm_ewise_dense(ha, hb, out, cb.fn)
                                   : form == 1 ? spm_ewise_sparse(ha, hb, t, cb.fn)
                                               : spm_ewise_all(ha, hb, out, cb.fn);
                        },
                        "sparse-sparse " + what);
            // The dense operand has no kind that could clash and the target is general, so this
            // order and the next expect SPM_OK for all kinds of a.
            check_forms(model(a.full, sa, d, sb, cb.fn), SPM_OK,
                        [&](int form, double *out, sparse_matrix *t) {
                            return form == 2   ? spm_ewise_sd_dense(ha, d.data(), sb.r, sb.c, out, cb.fn)
                                   : form == 1 ? spm_ewise_sd_sparse(ha, d.data(), sb.r, sb.c, t, cb.fn)
                                               : spm_ewise_sd_all(ha, d.data(), sb.r, sb.c, out, cb.fn);
                        },
                        "sparse-dense " + what);
            // The model's operands are swapped along with the kernel's, so fn sees the dense value
            // first. For sub with dense 1 and sparse 3.5 both sides must give -2.5.
            check_forms(model(d, sb, a.full, sa, cb.fn), SPM_OK,
                        [&](int form, double *out, sparse_matrix *t) {
                            return form == 2   ? spm_ewise_ds_dense(d.data(), sb.r, sb.c, ha, out, cb.fn)
                                   : form == 1 ? spm_ewise_ds_sparse(d.data(), sb.r, sb.c, ha, t, cb.fn)
                                               : spm_ewise_ds_all(d.data(), sb.r, sb.c, ha, out, cb.fn);
                        },
                        "dense-sparse " + what);
        }
    });
}

TEST(SparseEwise, NonConformablePairsGiveSevenAndLeaveTheFill) {
    // In each pair some dimension differs while neither side is 1, as with 3 and 4 columns in the
    // second. The last pair shows that agreeing in columns is not enough when the rows are 2 and
    // 3.
    const shape pairs[][2] = {{{2, 3}, {3, 2}}, {{1, 3}, {1, 4}}, {{3, 1}, {4, 1}}, {{2, 3}, {3, 3}}};
    for (const auto &p : pairs) {
        Owned a(real_matrix(p[0].r, p[0].c, {{1.0, 0, 0}})), b(real_matrix(p[1].r, p[1].c, {{2.0, 0, 0}}));
        // The refused dense call still writes to the output, over the larger of both dimensions:
        // 2x3 with 3x2 needs 3x3 = 9 values. A buffer sized for either operand alone would be
        // overrun.
        const uint64_t R = std::max(p[0].r, p[1].r), C = std::max(p[0].c, p[1].c);
        std::vector<double> out(R * C, 7.0), d(p[1].r * p[1].c, 1.0);
        // The output starts at 7, so the ones checked next can only come from this call. The fill
        // is thus written even though the shapes are then refused.
        EXPECT_EQ(spm_ewise_dense(a, b, out.data(), spop_cb_eq), SPM_NOT_CONFORMABLE);
        for (double x : out) EXPECT_EQ(x, 1.0);  // eq(0, 0) everywhere
        EXPECT_EQ(spm_ewise_sd_dense(a, d.data(), p[1].r, p[1].c, out.data(), spop_cb_add), SPM_NOT_CONFORMABLE);
        EXPECT_EQ(spm_ewise_ds_dense(d.data(), p[1].r, p[1].c, a, out.data(), spop_cb_add), SPM_NOT_CONFORMABLE);
        double truth = 1.0;
        EXPECT_EQ(spm_ewise_all(a, b, &truth, spop_cb_add), SPM_NOT_CONFORMABLE);
        Owned t(spm_create(R, C));
        EXPECT_EQ(spm_ewise_sparse(a, b, t, spop_cb_add), SPM_NOT_CONFORMABLE);
    }
}

// One bad argument at a time, to pin which status each fault gives: missing pointer, complex
// handle, unfinished operand, target in the wrong state or of the wrong shape.
TEST(SparseEwise, EntryChecks) {
    Owned a(real_matrix(2, 2, {{1.0, 0, 0}})), z(complex_matrix(2, 2, {{1.0, 0, 0, 1.0}}));
    // Opened and given an entry but not finished. It serves below as a bad operand and as a bad
    // target, and both uses must give SPM_WRONG_STATE.
    Owned open(spm_create(2, 2));
    ASSERT_EQ(spm_open(open), SPM_OK);
    ASSERT_EQ(spm_insert_entry(open, 1.0, 0, 0), SPM_OK);
    const double d[4] = {1, 2, 3, 4};
    double out[4], truth = 1.0;
    Owned fresh(spm_create(2, 2)), wrong_shape(spm_create(3, 2)), ztarget(spm_create_z(2, 2));
    // The calls run while the array is being initialised, in the order written, and the loop
    // afterwards only compares. The rows share their operands, so a refused call must leave these
    // usable for the next one.
    struct {
        const char *what;
        int got, want;
    } cases[] = {
        {"dense: no output", spm_ewise_dense(a, a, nullptr, spop_cb_add), SPM_MISSING},
        {"dense: no operand", spm_ewise_dense(nullptr, a, out, spop_cb_add), SPM_MISSING},
        {"dense: complex", spm_ewise_dense(a, z, out, spop_cb_add), SPM_NEEDS_REAL},
        {"dense: open operand", spm_ewise_dense(a, open, out, spop_cb_add), SPM_WRONG_STATE},
        {"sparse: complex target", spm_ewise_sparse(a, a, ztarget, spop_cb_add), SPM_NEEDS_REAL},
        {"sparse: target open", spm_ewise_sparse(a, a, open, spop_cb_add), SPM_WRONG_STATE},
        {"sparse: target shape", spm_ewise_sparse(a, a, wrong_shape, spop_cb_add), SPM_NOT_CONFORMABLE},
        {"all: complex", spm_ewise_all(z, a, &truth, spop_cb_eq), SPM_NEEDS_REAL},
        {"sd: no data", spm_ewise_sd_dense(a, nullptr, 2, 2, out, spop_cb_add), SPM_MISSING},
        {"sd: complex", spm_ewise_sd_dense(z, d, 2, 2, out, spop_cb_add), SPM_NEEDS_REAL},
        {"sd: open", spm_ewise_sd_all(open, d, 2, 2, &truth, spop_cb_add), SPM_WRONG_STATE},
        {"ds: target shape", spm_ewise_ds_sparse(d, 2, 2, a, wrong_shape, spop_cb_mul), SPM_NOT_CONFORMABLE},
        {"ds: target open", spm_ewise_ds_sparse(d, 2, 2, a, open, spop_cb_mul), SPM_WRONG_STATE},
        {"ds: no output", spm_ewise_ds_all(d, 2, 2, a, nullptr, spop_cb_mul), SPM_MISSING},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(fresh->state, uint32_t(SPM_STATE_NEW));
}

// Structured operands and targets: where the kernels refuse with 8, 6, 20.
TEST(SparseEwise, StructuredOperandsAndTargets) {
    // Only the upper triangle is given. The matrix it stands for has 4 at both (0, 2) and (2, 0),
    // and 1 at (1, 1).
    Owned sym(real_matrix(3, 3, {{4.0, 0, 2}, {1.0, 1, 1}}, SPM_PROP_SYMMETRIC));
    Owned upper(real_matrix(3, 3, {{2.0, 0, 1}}, SPM_PROP_UPPER));
    Owned lower(real_matrix(3, 3, {{5.0, 2, 0}}, SPM_PROP_LOWER));
    Owned gen(real_matrix(3, 3, {{1.0, 1, 2}}));
    Owned gen23(real_matrix(2, 3, {{1.0, 1, 2}}));
    Owned row(real_matrix(1, 3, {{1.0, 0, 1}}));
    Owned one(real_matrix(1, 1, {{2.0, 0, 0}}));
    const double five = 5.0, drow[3] = {1, 0, 2};
    // Makes a new 3x3 target unless told otherwise; a prop of 0 leaves it general. The caller owns
    // the handle.
    auto target = [](int prop, uint64_t r = 3, uint64_t c = 3) {
        sparse_matrix *t = spm_create(r, c);
        if (prop)
            spm_set_property(t, prop);
        return t;
    };
    // Symmetric plus 5 in the dense form: 9 at (0, 2) and (2, 0).
    std::vector<double> out(9);
    ASSERT_EQ(spm_ewise_sd_dense(sym, &five, 1, 1, out.data(), spop_cb_add), SPM_OK);
    // The stored 4 and its mirror become 4 + 5 = 9, the diagonal entry 1 + 5 = 6, and the unstored
    // positions 0 + 5 = 5. A kernel that ignored the mirror would leave 5 at (2, 0).
    EXPECT_EQ(out, (std::vector<double>{5, 5, 9, 5, 6, 5, 9, 5, 5}));
    // A symmetric target receives each value once.
    {
        Owned t(target(SPM_PROP_SYMMETRIC));
        ASSERT_EQ(spm_ewise_sparse(sym, sym, t, spop_cb_add), SPM_OK);
        ASSERT_EQ(spm_finish(t), SPM_OK);
        // 4 + 4 = 8 and 1 + 1 = 2. The 8 at (2, 0) is the symmetric target's own mirror of (0, 2)
        // when it is expanded.
        EXPECT_EQ(dense(t), (std::vector<double>{0, 0, 8, 0, 2, 0, 8, 0, 0}));
    }
    // Lower with a dense row: the lower triangle combined, fn(0, d_j) above.
    ASSERT_EQ(spm_ewise_sd_dense(lower, drow, 1, 3, out.data(), spop_cb_sub), SPM_OK);
    // The row {1, 0, 2} is taken from every row of the matrix. The last row is 5 - 1 = 4, 0 - 0 =
    // 0 and 0 - 2 = -2; the others hold no entries and give -1, 0, -2.
    EXPECT_EQ(out, (std::vector<double>{-1, 0, -2, -1, 0, -2, 4, 0, -2}));
    // Two different refusals of a target appear here. SPM_STRUCTURED comes from the forms with a
    // row operand, which take no structured target at all in these rows. SPM_KIND_MISMATCH comes
    // from the matrix and scalar forms, where a structured target is possible but its kind does
    // not fit the operands.
    struct {
        const char *what;
        int got, want;
    } refusals[] = {
        {"mat-mat symmetric with upper", spm_ewise_dense(sym, upper, out.data(), spop_cb_add), SPM_INVALID},
        {"mat-mat upper with symmetric", spm_ewise_dense(upper, sym, out.data(), spop_cb_add), SPM_INVALID},
        {"mat-mat lower with upper", spm_ewise_dense(lower, upper, out.data(), spop_cb_add), SPM_OK},
        {"mat-mat general with lower", spm_ewise_dense(gen, lower, out.data(), spop_cb_add), SPM_OK},
        {"mat-mat upper with lower target", [&] {
             // Each row that needs a target makes its own inside a lambda that is called on the
             // spot. The status is computed before the Owned goes out of scope, and no row sees a
             // target that an earlier one has filled.
             Owned t(target(SPM_PROP_LOWER));
             return spm_ewise_sparse(gen, upper, t, spop_cb_mul);
         }(), SPM_KIND_MISMATCH},
        {"scalar-mat symmetric into upper target", [&] {
             Owned t(target(SPM_PROP_UPPER));
             return spm_ewise_sparse(one, sym, t, spop_cb_mul);
         }(), SPM_KIND_MISMATCH},
        {"scalar-row into symmetric target", [&] {
             Owned t(target(SPM_PROP_SYMMETRIC, 1, 3));
             return spm_ewise_sparse(one, row, t, spop_cb_mul);
         }(), SPM_STRUCTURED},
        {"row-mat into upper target", [&] {
             Owned t(target(SPM_PROP_UPPER));
             return spm_ewise_sparse(row, gen, t, spop_cb_mul);
         }(), SPM_STRUCTURED},
        {"sd mat-row into upper target", [&] {
             Owned t(target(SPM_PROP_UPPER));
             return spm_ewise_sd_sparse(upper, drow, 1, 3, t, spop_cb_mul);
         }(), SPM_STRUCTURED},
        {"sd mat-scalar upper into symmetric target", [&] {
             Owned t(target(SPM_PROP_SYMMETRIC));
             return spm_ewise_sd_sparse(upper, &five, 1, 1, t, spop_cb_mul);
         }(), SPM_KIND_MISMATCH},
        {"sd mat-scalar upper into upper target", [&] {
             // The counterpart of the two mismatches around it: upper times a scalar stays upper,
             // so a target of the same kind is accepted.
             Owned t(target(SPM_PROP_UPPER));
             return spm_ewise_sd_sparse(upper, &five, 1, 1, t, spop_cb_mul);
         }(), SPM_OK},
        {"sd mat-scalar into structured non-square target", [&] {
             Owned t(target(0, 2, 3));
             // The kind is written into the flags directly, because the case needs an upper kind
             // on a 2x3 target. The kernel has to compare kinds even where the shape could hold no
             // triangle.
             t->flags = (t->flags & ~SPM_KIND_MASK) | (SPM_KIND_UPPER << SPM_KIND_SHIFT);
             return spm_ewise_sd_sparse(gen23, &five, 1, 1, t, spop_cb_mul);
         }(), SPM_KIND_MISMATCH},
    };
    for (const auto &c : refusals) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(SparseEwise, PartsEdgeCases) {
    // Two unmerged entries of a 1x1 operand in unsorted mode count as 3.
    Owned one(spm_create(1, 1));
    ASSERT_EQ(spm_set_property(one, SPM_PROP_UNSORTED), SPM_OK);
    ASSERT_EQ(spm_insert_entry(one, 1.0, 0, 0), SPM_OK);
    ASSERT_EQ(spm_insert_entry(one, 2.0, 0, 0), SPM_OK);
    ASSERT_EQ(spm_finish(one), SPM_OK);
    const double ten = 10.0;
    double out[1];
    // (1 + 2) * 10 = 30. A kernel that read just the first stored entry as the scalar would give
    // 10, and one that read the last would give 20.
    ASSERT_EQ(spm_ewise_sd_dense(one, &ten, 1, 1, out, spop_cb_mul), SPM_OK);
    EXPECT_EQ(out[0], 30.0);
    // Subtraction in the sparse form: one entry -3 at (0, 1).
    Owned a(real_matrix(3, 3, {{2.0, 0, 1}})), b(real_matrix(3, 3, {{5.0, 0, 1}}));
    {
        Owned t(spm_create(3, 3));
        ASSERT_EQ(spm_ewise_sparse(a, b, t, spop_cb_sub), SPM_OK);
        ASSERT_EQ(spm_finish(t), SPM_OK);
        // Compares the stored entries and not the dense view, so a superfluous stored position
        // would be noticed. 2 - 5 = -3.
        EXPECT_EQ(exported(t), (Entries{{-3.0, 0, 1}}));
    }
    // Not-equal of a row with one entry against 0: two positions are 0 == 0.
    Owned row(real_matrix(1, 3, {{4.0, 0, 1}}));
    const double zero = 0.0, zeros[3] = {0, 0, 0};
    double truth = 1.0;
    // 4 differs from 0 at (0, 1), but one failing position is enough to make the whole comparison
    // false. A kernel that visited only the stored entries would answer 1.
    ASSERT_EQ(spop_ne_sd(row, &zero, 1, 1, &truth), SPM_OK);
    EXPECT_EQ(truth, 0.0);
    truth = 0.0;  // the binding starts from 1.0 whatever the target held
    ASSERT_EQ(spop_ne_sd(row, zeros, 1, 3, &truth), SPM_OK);
    EXPECT_EQ(truth, 0.0);
    truth = 0.0;
    // 4 >= 0 holds at the stored position and 0 >= 0 at the two unstored ones, so the answer is 1.
    // The target starts at 0, which shows that the binding sets it itself.
    ASSERT_EQ(spop_ge_sd(row, &zero, 1, 1, &truth), SPM_OK);
    EXPECT_EQ(truth, 1.0);
    // Greater-than of two all-zero rows: 0.
    Owned z1(real_matrix(1, 3, {})), z2(real_matrix(1, 3, {}));
    truth = 1.0;
    // No position is stored in either row, so the answer rests entirely on 0 > 0 being false.
    ASSERT_EQ(spop_gt_ss(z1, z2, &truth), SPM_OK);
    EXPECT_EQ(truth, 0.0);
    // Equality in the sparse form stores every position that holds.
    Owned e1(real_matrix(2, 2, {{1.0, 0, 0}})), e2(real_matrix(2, 2, {{1.0, 0, 0}, {2.0, 1, 1}}));
    {
        Owned t(spm_create(2, 2));
        ASSERT_EQ(spop_speq_ss(e1, e2, t), SPM_OK);
        ASSERT_EQ(spm_finish(t), SPM_OK);
        // The operands agree on 1 at (0, 0) and on the zeros off the diagonal, and differ at (1,
        // 1) with 0 against 2. Three of the four positions are therefore stored as ones, two of
        // which neither operand stores.
        EXPECT_EQ(dense(t), (std::vector<double>{1, 1, 1, 0}));
    }
    // An unsorted operand is sorted by the kernel and keeps its matrix.
    Owned u(spm_create(2, 3));
    ASSERT_EQ(spm_set_property(u, SPM_PROP_UNSORTED), SPM_OK);
    // Columns arrive as 2, 0, 2, so the row is both out of order and holds a duplicate: 1 + 3 = 4
    // at (0, 2).
    for (const Entry &e : Entries{{1.0, 0, 2}, {2.0, 0, 0}, {3.0, 0, 2}}) ASSERT_EQ(spm_insert_entry(u, e.re, e.row, e.col), SPM_OK);
    ASSERT_EQ(spm_finish(u), SPM_OK);
    const std::vector<double> before = dense(u);
    std::vector<double> sum(6);
    const double dm[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(spop_add_sd(u, dm, 2, 3, sum.data()), SPM_OK);
    // With ones added, the first row is 2 + 1 = 3, 0 + 1 = 1 and 4 + 1 = 5, which shows the
    // duplicate summed before the callback sees it.
    EXPECT_EQ(sum, (std::vector<double>{3, 1, 5, 1, 1, 1}));
    EXPECT_EQ(dense(u), before);
    // The operand's storage has changed although its matrix has not: the row now holds columns 0
    // and 2 in order, with the duplicates merged into 4. Code that keeps pointers into an unsorted
    // operand's rows must not rely on them across such a call.
    EXPECT_EQ(stored_row(u, 0), (Entries{{2.0, 0, 0}, {4.0, 0, 2}}));
}

// ---- Complex elements ----------------------------------------------------------

struct zval {
    // The zero defaults matter: apply passes a fresh zval to the element function, and the
    // comparison callbacks never write its imaginary part.
    double re = 0.0, im = 0.0;
};
// Both parts must match separately, so a missing real part does not hide a wrong imaginary one.
bool alike(zval x, zval y) { return alike(x.re, y.re) && alike(x.im, y.im); }
std::ostream &operator<<(std::ostream &os, zval v) { return os << "(" << v.re << ", " << v.im << ")"; }

// A comparison callback in the entries' element-function form.
template <int (*F)(double, double, double, double, double *)>
int widened(double ar, double ai, double br, double bi, double *re, double *) {
    // The sixth parameter, the imaginary result, is left unwritten, so it keeps whatever the
    // caller had put there. Taking F as a template argument makes each instance an ordinary
    // function, which fits spm_elem_fn_z; a capturing lambda would not.
    return F(ar, ai, br, bi, re);
}

struct zcallback {
    const char *name;
    spm_elem_fn_z fn;
};
// Comparisons and arithmetic share one table because each row goes through both the complex and
// the 0/1 forms. For the arithmetic rows the 0/1 forms are expected to return the real part of the
// result.
const zcallback kZCallbacks[] = {
    {"add", spop_cb_add_z},           {"sub", spop_cb_sub_z},           {"mul", spop_cb_mul_z},
    {"div", spop_cb_div_z},           {"max", spop_cb_max_z},           {"min", spop_cb_min_z},
    {"eq", widened<spop_cb_eq_z>},    {"ne", widened<spop_cb_ne_z>},    {"gt", widened<spop_cb_gt_z>},
    {"lt", widened<spop_cb_lt_z>},    {"ge", widened<spop_cb_ge_z>},    {"le", widened<spop_cb_le_z>},
};

// Calls an element function once and expects status 0, so a callback that reports failure is
// caught in the model as well as in the direct cases.
zval apply(spm_elem_fn_z fn, zval a, zval b) {
    zval v;
    EXPECT_EQ(fn(a.re, a.im, b.re, b.im, &v.re, &v.im), 0);
    return v;
}

TEST(SparseCallbacks, ComplexCases) {
    const double m = kMissing;
    // Two NaNs with different sign and payload, neither of them with the bits of kMissing. The
    // equality case that uses them wants 1, so the imaginary parts are compared as missing values
    // and not by their bits.
    const double nan_a = bits_to_double(0x7FF8000000000001ull), nan_b = bits_to_double(0xFFF8000000000002ull);
    // The ordered comparisons look at real parts alone: 1+9i is less than 2-9i although its
    // modulus is larger. Equality looks at both parts, except that two missing real parts already
    // make the values equal, as missing+1i and missing+2i show. Max and min go by modulus.
    struct {
        const char *what;
        spm_elem_fn_z fn;
        zval a, b, want;
    } cases[] = {
        // Equal moduli (5) keep the first operand, for the maximum and the minimum.
        {"max(3+4i, -5)", spop_cb_max_z, {3, 4}, {-5, 0}, {3, 4}},
        {"min(3+4i, -5)", spop_cb_min_z, {3, 4}, {-5, 0}, {3, 4}},
        {"max(-5, 3+4i)", spop_cb_max_z, {-5, 0}, {3, 4}, {-5, 0}},
        {"max(1+1i, -2)", spop_cb_max_z, {1, 1}, {-2, 0}, {-2, 0}},
        {"min(1+1i, -2)", spop_cb_min_z, {1, 1}, {-2, 0}, {1, 1}},
        // A NaN part makes the modulus missing: the proper operand wins;
        // with both missing the second is taken.
        {"max(1+missing i, 0)", spop_cb_max_z, {1, m}, {0, 0}, {0, 0}},
        {"min(0, missing)", spop_cb_min_z, {0, 0}, {m, 0}, {0, 0}},
        {"max(missing, 2 missing)", spop_cb_max_z, {m, 0}, {2, m}, {2, m}},
        {"lt(1+9i, 2-9i)", widened<spop_cb_lt_z>, {1, 9}, {2, -9}, {1, 0}},
        {"gt(1+9i, 2-9i)", widened<spop_cb_gt_z>, {1, 9}, {2, -9}, {0, 0}},
        {"ge(2+1i, 2-1i)", widened<spop_cb_ge_z>, {2, 1}, {2, -1}, {1, 0}},
        {"le(missing+1i, missing)", widened<spop_cb_le_z>, {m, 1}, {m, 0}, {1, 0}},
        {"eq(missing+1i, missing+2i)", widened<spop_cb_eq_z>, {m, 1}, {m, 2}, {1, 0}},
        {"eq(1+NaN i, 1+NaN' i)", widened<spop_cb_eq_z>, {1, nan_a}, {1, nan_b}, {1, 0}},
        {"eq(1+2i, 1+3i)", widened<spop_cb_eq_z>, {1, 2}, {1, 3}, {0, 0}},
        {"eq(-0+0i, 0-0i)", widened<spop_cb_eq_z>, {-0.0, 0}, {0, -0.0}, {1, 0}},
        {"eq(missing+1i, 1+1i)", widened<spop_cb_eq_z>, {m, 1}, {1, 1}, {0, 0}},
        {"ne(missing+1i, missing+2i)", widened<spop_cb_ne_z>, {m, 1}, {m, 2}, {0, 0}},
        {"ne(1+2i, 1+3i)", widened<spop_cb_ne_z>, {1, 2}, {1, 3}, {1, 0}},
        {"div by 0+0i", spop_cb_div_z, {1, 2}, {0, 0}, {NAN, NAN}},
        {"(6+4i)/(2+0i)", spop_cb_div_z, {6, 4}, {2, 0}, {3, 2}},
        // (1+2i)/(3-4i) = (1+2i)(3+4i)/25 = (-5+10i)/25.
        {"(1+2i)/(3-4i)", spop_cb_div_z, {1, 2}, {3, -4}, {-0.2, 0.4}},
        {"(1+2i)(3-4i)", spop_cb_mul_z, {1, 2}, {3, -4}, {11, 2}},
        {"(1+2i)-(3-4i)", spop_cb_sub_z, {1, 2}, {3, -4}, {-2, 6}},
        {"(1+2i)+(3-4i)", spop_cb_add_z, {1, 2}, {3, -4}, {4, -2}},
    };
    for (const auto &c : cases) {
        const zval got = apply(c.fn, c.a, c.b);
        // The comparison ignores the sign of zero, and a wanted NAN accepts any NaN. The quotient
        // -0.2+0.4i is still compared exactly, with no tolerance.
        EXPECT_TRUE(alike(got, c.want)) << c.what << " gave " << got << " want " << c.want;
    }
    // The maximum and minimum hand back an operand bit for bit.
    const zval got = apply(spop_cb_max_z, {m, 1}, {-0.0, 5});
    EXPECT_EQ(double_to_bits(got.re), double_to_bits(-0.0));
}

// One complex sparse operand: its entries (duplicates allowed), kind 0 to 6
// and the dense matrix it stands for.
struct zsparse_case {
    uint64_t rows = 0, cols = 0;
    // Same numbering as the real cases up to 4; 5 and 6 are both Hermitian.
    uint32_t kind = 0;
    bool unsorted = false;
    Entries entries;
    std::vector<zval> full;

    // Differs from the real version in opening the matrix explicitly before the insertions. An
    // operand whose entry list is empty would otherwise still be new when it is finished. The
    // caller owns the returned handle.
    sparse_matrix *make() const {
        sparse_matrix *h = spm_create_z(rows, cols);
        const int props[] = {0,
                             SPM_PROP_SYMMETRIC,
                             SPM_PROP_SYMMETRIC,
                             SPM_PROP_LOWER,
                             SPM_PROP_UPPER,
                             SPM_PROP_HERMITIAN,
                             SPM_PROP_HERMITIAN};
        if (kind != 0) {
            EXPECT_EQ(spm_set_property(h, props[kind]), SPM_OK);
        }
        // Kinds 1 and 5 are reached through the property they share with 2 and 6, then set by
        // number in the flags. Without this step those two kinds would never be tested.
        if (kind == 1 || kind == 5)  // the other kind numbers have no property of their own
            h->flags = (h->flags & ~SPM_KIND_MASK) | (kind << SPM_KIND_SHIFT);
        if (unsorted) {
            EXPECT_EQ(spm_set_property(h, SPM_PROP_UNSORTED), SPM_OK);
        }
        EXPECT_EQ(spm_open_z(h), SPM_OK);
        for (const Entry &e : entries) EXPECT_EQ(spm_insert_entry_z(h, e.re, e.im, e.row, e.col), SPM_OK) << e;
        EXPECT_EQ(spm_finish(h), SPM_OK);
        return h;
    }
};

// 3+4i and -5 have equal moduli, so ties in max and min occur. 0+1i must be stored although its
// real part is zero, and it gives 0 in the 0/1 forms. The duplicates 2 and -2-2.5i cancel in the
// real part only and leave 0-2.5i.
const zval kZElements[] = {{0, 0}, {-0.0, 0}, {1, 0}, {0, 1}, {3, 4}, {-5, 0}, {kMissing, 1}, {1, kMissing},
                           {kInf, 0}, {-2, -2.5}, {0, -0.0}, {2, 0}};
// As in element, the modulus has to match the length of the array.
zval zelement(std::mt19937_64 &rng) { return kZElements[rng() % 12]; }

// The complex counterpart of random_sparse, with the same densities, duplicates and dependence on
// the order of draws. What differs is the Hermitian handling: a real diagonal and a conjugated
// mirror.
zsparse_case random_zsparse(std::mt19937_64 &rng, uint64_t rows, uint64_t cols, uint32_t kind) {
    zsparse_case s;
    s.rows = rows;
    s.cols = cols;
    s.kind = kind;
    s.unsorted = kind == 0 && rng() % 2 == 0;
    s.full.assign(rows * cols, zval{});
    // All structured kinds but lower are described by their upper triangle, the Hermitian ones
    // included.
    const bool upper_stored = kind == 1 || kind == 2 || kind == 4 || kind == 5 || kind == 6;
    const bool hermitian = kind == 5 || kind == 6;
    const int density = int(rng() % 3);  // none, some, most
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j) {
            if ((kind == 3 && j > i) || (upper_stored && j < i))
                continue;
            if (density == 0 || int(rng() % 4) >= density + 1)
                continue;
            const int copies = s.unsorted ? 1 + int(rng() % 2) : 1;
            for (int k = 0; k < copies; ++k) {
                zval v = zelement(rng);
                // Done before the entry is recorded, so the library and the expected matrix
                // receive the same real value. The zero check below also sees the changed value:
                // 0+1i drawn for the diagonal becomes a zero pair.
                if (hermitian && i == j)
                    v.im = 0.0;  // a Hermitian diagonal is real
                s.entries.push_back({v.re, i, j, v.im});
                // A zero pair is never stored.
                if (v.re == 0.0 && v.im == 0.0)
                    continue;
                s.full[i * cols + j].re += v.re;
                s.full[i * cols + j].im += v.im;
                // For a Hermitian kind 3+4i at (0, 1) puts 3-4i at (1, 0), for a symmetric one
                // 3+4i again. Negating a zero imaginary part gives -0, but adding it to the
                // initial +0 leaves +0.
                if ((kind == 1 || kind == 2 || hermitian) && i != j) {
                    s.full[j * cols + i].re += v.re;
                    s.full[j * cols + i].im += hermitian ? -v.im : v.im;
                }
            }
        }
    if (s.unsorted)
        std::shuffle(s.entries.begin(), s.entries.end(), rng);
    return s;
}

using zreference = model_result<zval>;

// The callback's status is checked through apply at every position, and a comparison's result
// comes back with a zero imaginary part.
zreference zmodel(const std::vector<zval> &a, shape sa, const std::vector<zval> &b, shape sb, spm_elem_fn_z fn) {
    return broadcast_model(a, sa, b, sb, [fn](zval x, zval y) { return apply(fn, x, y); });
}

// Runs the five forms through `call` (form, out, out_im, target), which
// returns -1 for a form its operand order has no entry for, and compares
// them with the model: the complex forms both parts, the 0/1 forms and the
// truth value the real parts.
template <class Call>
void check_zforms(const zreference &ref, int expected, Call call, const std::string &what) {
    const size_t n = ref.R * ref.C;
    // The buffer named test takes the single real output of the 0/1 dense form, while re and im
    // take the two parts of the complex one.
    std::vector<double> re(n + 1, 12345.0), im(n + 1, 12345.0), test(n + 1, 12345.0);
    EXPECT_EQ(call(2, re.data(), im.data(), nullptr), expected) << what << " dense";
    EXPECT_EQ(call(4, test.data(), nullptr, nullptr), expected) << what << " 0/1 dense";
    // The complex sparse form needs a complex target and the 0/1 form a real one; each refuses the
    // other type.
    Owned zt(spm_create_z(ref.R, ref.C)), rt(spm_create(ref.R, ref.C));
    const int sparse_status = call(1, nullptr, nullptr, zt.h);
    // A -1 means that the call was never made, so zt stays untouched and is neither finished nor
    // read back.
    if (sparse_status != -1) {
        EXPECT_EQ(sparse_status, expected) << what << " sparse";
    }
    EXPECT_EQ(call(3, nullptr, nullptr, rt.h), expected) << what << " 0/1 sparse";
    double truth = 1.0;
    EXPECT_EQ(call(0, &truth, nullptr, nullptr), expected) << what << " truth";
    if (expected != SPM_OK)
        return;
    ASSERT_EQ(spm_finish(rt), SPM_OK) << what;
    const std::vector<double> back_test = dense(rt);
    std::vector<double> back;
    if (sparse_status != -1) {
        // A complex result with nothing inserted is opened to be finished.
        if (zt->state == SPM_STATE_NEW)
            spm_set_state(zt, SPM_STATE_OPEN);
        ASSERT_EQ(spm_finish(zt), SPM_OK) << what;
        // For a complex matrix dense returns all n real parts followed by all n imaginary parts,
        // which is why position k is later read from back[k] and back[n + k].
        back = dense(zt);
    }
    for (size_t k = 0; k < n; ++k) {
        const zval want = ref.v[k];
        EXPECT_TRUE(alike(zval{re[k], im[k]}, want)) << what << " dense [" << k << "] " << zval{re[k], im[k]}
                                                       << " want " << want;
        // Only the real part is expected here. For a sum of 3+4i the 0/1 form must give 3.
        EXPECT_TRUE(alike(test[k], want.re)) << what << " 0/1 dense [" << k << "] " << test[k] << " want " << want.re;
        // Zero pairs are never stored and read back as +0.
        EXPECT_TRUE(alike(back_test[k], want.re)) << what << " 0/1 sparse [" << k << "]";
        // The frames are at least 1x1, so an empty back can only mean that the complex sparse form
        // was skipped.
        if (!back.empty()) {
            EXPECT_TRUE(alike(zval{back[k], back[n + k]}, want))
                << what << " sparse [" << k << "] " << zval{back[k], back[n + k]} << " want " << want;
        }
    }
    EXPECT_EQ(truth, ref.all ? 1.0 : 0.0) << what << " truth";
}

// Runs the same shapes as the real test, with two more kinds and five result forms. The
// dense-first order has no complex sparse entry, so it is checked in four.
TEST(SparseEwiseComplex, GeneratedPairsAgainstDenseModel) {
    each_generated_pair("complex sparse element-wise cases", 7, [](std::mt19937_64 &rng, const generated_pair &p) {
        const shape &sa = p.sa, &sb = p.sb;
        const bool square_a = p.square_a, square_b = p.square_b;
        const uint32_t ka = p.ka, kb = p.kb;
        const zsparse_case a = random_zsparse(rng, sa.r, sa.c, ka);
        const zsparse_case b = random_zsparse(rng, sb.r, sb.c, kb);
        std::vector<zval> d(sb.r * sb.c);
        for (zval &x : d) x = zelement(rng);
        // The entries take real and imaginary parts as two separate arrays, while the model works
        // on pairs, so d is split once for all callbacks.
        std::vector<double> dre, dim;
        for (const zval &x : d) {
            dre.push_back(x.re);
            dim.push_back(x.im);
        }
        Owned ha(a.make()), hb(b.make());
        // The Hermitian kinds pair as the symmetric ones do.
        const auto k = [](uint32_t kind) { return kind == 5 || kind == 6 ? 2u : kind; };
        // Kind 5 with kind 4 is looked up as {2, 4}, which is not in the table, so it is refused.
        // If either operand stores nothing, the pair is accepted whatever the kinds are.
        const int ss_expected = square_a && square_b && ha->row_store->total && hb->row_store->total &&
                                        !pair_taken(k(ka), k(kb))
                                    ? SPM_INVALID
                                    : SPM_OK;
        // A Hermitian matrix with a dense row, column or matrix.
        const bool dense_scalar = sb.r == 1 && sb.c == 1;
        // The refusal depends on the operand's kind, on its being non-empty and on the dense
        // shape, and not on the operand order, so the same expectation serves both mixed orders. A
        // Hermitian operand with a dense scalar is accepted.
        const int sd_expected =
            square_a && (ka == 5 || ka == 6) && ha->row_store->total && !dense_scalar ? SPM_INVALID
                                                                                      : SPM_OK;
        for (const zcallback &cb : kZCallbacks) {
            const std::string what = p.name(cb.name);
            check_zforms(zmodel(a.full, sa, b.full, sb, cb.fn), ss_expected,
                         [&](int form, double *out, double *out_im, sparse_matrix *t) {
                             switch (form) {
                             case 2: return spm_ewise_dense_z(ha, hb, out, out_im, cb.fn);
                             case 1: return spm_ewise_sparse_z(ha, hb, t, cb.fn);
                             case 4: return spm_ewise_test_dense_z(ha, hb, out, cb.fn);
                             case 3: return spm_ewise_test_sparse_z(ha, hb, t, cb.fn);
                             default: return spm_ewise_test_all_z(ha, hb, out, cb.fn);
                             }
                         },
                         "sparse-sparse " + what);
            const double *re = dre.data(), *im = dim.data();
            check_zforms(zmodel(a.full, sa, d, sb, cb.fn), sd_expected,
                         [&](int form, double *out, double *out_im, sparse_matrix *t) {
                             switch (form) {
                             case 2: return spm_ewise_sd_dense_z(ha, re, im, sb.r, sb.c, out, out_im, cb.fn);
                             case 1: return spm_ewise_sd_sparse_z(ha, re, im, sb.r, sb.c, t, cb.fn);
                             case 4: return spm_ewise_sd_test_dense_z(ha, re, im, sb.r, sb.c, out, cb.fn);
                             case 3: return spm_ewise_sd_test_sparse_z(ha, re, im, sb.r, sb.c, t, cb.fn);
                             default: return spm_ewise_sd_test_all_z(ha, re, im, sb.r, sb.c, out, cb.fn);
                             }
                         },
                         "sparse-dense " + what);
            check_zforms(zmodel(d, sb, a.full, sa, cb.fn), sd_expected,
                         [&](int form, double *out, double *out_im, sparse_matrix *t) {
                             switch (form) {
                             case 2: return spm_ewise_ds_dense_z(re, im, sb.r, sb.c, ha, out, out_im, cb.fn);
                             // Tells check_zforms that there is no call to make for this form; any
                             // real status here would be compared with the expected one.
                             case 1: return -1;
                             case 4: return spm_ewise_ds_test_dense_z(re, im, sb.r, sb.c, ha, out, cb.fn);
                             case 3: return spm_ewise_ds_test_sparse_z(re, im, sb.r, sb.c, ha, t, cb.fn);
                             default: return spm_ewise_ds_test_all_z(re, im, sb.r, sb.c, ha, out, cb.fn);
                             }
                         },
                         "dense-sparse " + what);
        }
    });
}

// The complex bindings against their callbacks and result forms, on one
// pair of operands: each binding must agree with its entry.
TEST(SparseEwiseComplex, BindingsMatchTheirEntries) {
    Owned a(complex_matrix(2, 3, {{1, 0, 0, 2}, {-3, 1, 2, 0}})), b(complex_matrix(2, 3, {{1, 0, 0, 2}, {4, 0, 1, -1}}));
    // Shares 1+2i at (0, 0) and -3 at (1, 2) with a, so differences cancel and quotients are 1
    // there. The 2 at (0, 2) and 1i at (1, 0) fall on positions that a does not store.
    const double dre[6] = {1, 0, 2, 0, 0, -3}, dim[6] = {2, 0, 0, 1, 0, 0};
    // Joins the imaginary parts behind the real ones, the layout in which dense returns a complex
    // matrix, so both lambdas give vectors of the same form.
    const auto dense_pair = [](auto call) {
        std::vector<double> re(6), im(6);
        EXPECT_EQ(call(re.data(), im.data()), SPM_OK);
        re.insert(re.end(), im.begin(), im.end());
        return re;
    };
    // The flag chooses the target's type, since the comparison bindings want a real target and the
    // arithmetic ones a complex one.
    const auto into_handle = [](auto call, bool complex) {
        Owned t(complex ? spm_create_z(2, 3) : spm_create(2, 3));
        EXPECT_EQ(call(t.h), SPM_OK);
        EXPECT_EQ(spm_finish(t), SPM_OK);
        return dense(t);
    };
    // Sums, a product and quotients by hand (real parts, then imaginary
    // parts): a = [1+2i 0 0; 0 0 -3], b = [1+2i 4-1i 0; 0 0 0],
    // d = [1+2i 0 2; 1i 0 -3].
    EXPECT_EQ(into_handle([&](sparse_matrix *t) { return spop_add_ss_z(a, b, t); }, true),
              (std::vector<double>{2, 4, 0, 0, 0, -3, 4, -1, 0, 0, 0, 0}));
    // (1+2i)(1+2i) = -3+4i, (-3)(-3) = 9.
    EXPECT_EQ(into_handle([&](sparse_matrix *t) { return spop_mul_sd_z(a, dre, dim, 2, 3, t); }, true),
              (std::vector<double>{-3, 0, 0, 0, 0, 9, 4, 0, 0, 0, 0, 0}));
    // The dense matrix is the first operand: 2 - 0 = 2 at (0, 2) and 1i - 0 = 1i at (1, 0), while
    // the two shared values cancel to zero. With the order reversed the signs would flip.
    EXPECT_EQ(dense_pair([&](double *re, double *im) { return spop_sub_ds_z(dre, dim, 2, 3, a, re, im); }),
              (std::vector<double>{0, 0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(dense_pair([&](double *re, double *im) { return spop_add_sd_z(a, dre, dim, 2, 3, re, im); }),
              (std::vector<double>{2, 0, 2, 0, 0, -6, 4, 0, 0, 1, 0, 0}));
    // (1+2i)/(1+2i) = 1, and 0/0 (NaN) where neither stores a value.
    const std::vector<double> q = dense_pair([&](double *re, double *im) { return spop_div_ds_z(dre, dim, 2, 3, a, re, im); });
    // Index 0 is the real part of (0, 0) and index 6 its imaginary part; 1 and 7 are the two parts
    // of (0, 1).
    EXPECT_EQ(q[0], 1.0);
    EXPECT_EQ(q[6], 0.0);
    EXPECT_TRUE(std::isnan(q[1]) && std::isnan(q[7]));
    // Comparisons give real results in all three forms.
    EXPECT_EQ(into_handle([&](sparse_matrix *t) { return spop_speq_ss_z(a, b, t); }, false),
              (std::vector<double>{1, 0, 1, 1, 1, 0}));
    std::vector<double> cmp(6);
    // Compares real parts, so the only hit is 0 < 2 at (0, 2). At (1, 0) the values 0 and 1i have
    // equal real parts and give 0.
    ASSERT_EQ(spop_dot_lt_sd_z(a, dre, dim, 2, 3, cmp.data()), SPM_OK);
    EXPECT_EQ(cmp, (std::vector<double>{0, 0, 1, 0, 0, 0}));
    double truth = 0.0;
    ASSERT_EQ(spop_ne_ds_z(dre, dim, 2, 3, a, &truth), SPM_OK);
    EXPECT_EQ(truth, 0.0);  // 0 against 0 at (0, 1)
    truth = 0.0;  // the binding starts from 1.0 whatever the target held
    ASSERT_EQ(spop_ge_ss_z(a, a, &truth), SPM_OK);
    EXPECT_EQ(truth, 1.0);
    // Equal moduli keep the first operand: maxv of a with -a keeps a.
    Owned neg(complex_matrix(2, 3, {{-1, 0, 0, -2}, {3, 1, 2, 0}}));
    // Element by element a and neg have the same modulus, so maximum and minimum alike return
    // whichever operand comes first. Here that is a; in the next check neg is first and its values
    // come back.
    EXPECT_EQ(into_handle([&](sparse_matrix *t) { return spop_max_ss_z(a, neg, t); }, true),
              (std::vector<double>{1, 0, 0, 0, 0, -3, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(into_handle([&](sparse_matrix *t) { return spop_min_ss_z(neg, a, t); }, true),
              (std::vector<double>{-1, 0, 0, 0, 0, 3, -2, 0, 0, 0, 0, 0}));
}

TEST(SparseEwiseComplex, EntryChecks) {
    Owned z(complex_matrix(2, 2, {{1, 0, 0, 1}})), r(real_matrix(2, 2, {{1, 0, 0}}));
    Owned open(spm_create_z(2, 2));
    ASSERT_EQ(spm_open_z(open), SPM_OK);
    ASSERT_EQ(spm_insert_entry_z(open, 1, 1, 0, 0), SPM_OK);
    const double d[4] = {1, 2, 3, 4};
    // Larger than the 2x2 operands need, because the last case combines 2x2 with 1x3. The common
    // frame is then 2x3 = 6 values, which a fill written before the refusal would cover.
    double out[9], out_im[9], truth = 1.0;
    Owned real_target(spm_create(2, 2)), ztarget(spm_create_z(2, 2)), wrong_shape(spm_create_z(3, 2));
    Owned real_wrong_shape(spm_create(3, 2));
    const spm_elem_fn_z add = spop_cb_add_z, eq = widened<spop_cb_eq_z>;
    struct {
        const char *what;
        int got, want;
    } cases[] = {
        {"dense: no imaginary output", spm_ewise_dense_z(z, z, out, nullptr, add), SPM_MISSING},
        {"dense: real operand", spm_ewise_dense_z(z, r, out, out_im, add), SPM_NEEDS_COMPLEX},
        {"dense: open operand", spm_ewise_dense_z(z, open, out, out_im, add), SPM_WRONG_STATE},
        {"sparse: real target", spm_ewise_sparse_z(z, z, real_target, add), SPM_NEEDS_COMPLEX},
        {"sparse: open target", spm_ewise_sparse_z(z, z, open, add), SPM_WRONG_STATE},
        {"sparse: target shape", spm_ewise_sparse_z(z, z, wrong_shape, add), SPM_NOT_CONFORMABLE},
        {"0/1 sparse: complex target", spm_ewise_test_sparse_z(z, z, ztarget, eq), SPM_NEEDS_COMPLEX},
        {"0/1 dense: real operand", spm_ewise_test_dense_z(r, z, out, eq), SPM_NEEDS_COMPLEX},
        {"truth: no operand", spm_ewise_test_all_z(nullptr, z, &truth, eq), SPM_MISSING},
        {"sd: no imaginary data", spm_ewise_sd_dense_z(z, d, nullptr, 2, 2, out, out_im, add), SPM_MISSING},
        {"sd: real operand", spm_ewise_sd_test_all_z(r, d, d, 2, 2, &truth, eq), SPM_NEEDS_COMPLEX},
        {"sd: open operand", spm_ewise_sd_sparse_z(open, d, d, 2, 2, ztarget, add), SPM_WRONG_STATE},
        {"sd: real target", spm_ewise_sd_sparse_z(z, d, d, 2, 2, real_target, add), SPM_NEEDS_COMPLEX},
        {"ds: complex 0/1 target", spm_ewise_ds_test_sparse_z(d, d, 2, 2, z, ztarget, eq), SPM_NEEDS_COMPLEX},
        {"ds: target shape", spm_ewise_ds_test_sparse_z(d, d, 2, 2, z, real_wrong_shape, eq), SPM_NOT_CONFORMABLE},
        {"sd: shapes", spm_ewise_sd_dense_z(z, d, d, 1, 3, out, out_im, add), SPM_NOT_CONFORMABLE},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // Both targets were passed to several refused calls above. Their state shows that a refusal
    // happens before anything is opened or inserted.
    EXPECT_EQ(ztarget->state, uint32_t(SPM_STATE_NEW));
    EXPECT_EQ(real_target->state, uint32_t(SPM_STATE_NEW));
}

// Hermitian operands read with conjugated mirrors and a real diagonal; the
// result-kind rules, the vector kernels' refusals and the kind pairs.
TEST(SparseEwiseComplex, HermitianKindsAndResultKinds) {
    // Stands for 5+1i at (0, 2), 5-1i at (2, 0) and 2 at (1, 1). The symmetric matrix after it is
    // built from the same entries and differs only in the sign of the mirrored imaginary part.
    Owned herm(complex_matrix(3, 3, {{5, 0, 2, 1}, {2, 1, 1}}, SPM_PROP_HERMITIAN));
    Owned sym(complex_matrix(3, 3, {{5, 0, 2, 1}, {2, 1, 1}}, SPM_PROP_SYMMETRIC));
    Owned empty_row(complex_matrix(1, 3, {}));
    std::vector<double> re(9), im(9);
    // Difference of an empty row and the matrix: -5-1i at (0, 2); at (2, 0)
    // the mirror, conjugated for the Hermitian kind; the real diagonal.
    ASSERT_EQ(spm_ewise_dense_z(empty_row, herm, re.data(), im.data(), spop_cb_sub_z), SPM_OK);
    EXPECT_EQ(re, (std::vector<double>{0, 0, -5, 0, -2, 0, -5, 0, 0}));
    // 0 - (5+1i) gives -1 at (0, 2), and 0 - (5-1i) gives +1 at the mirror. The symmetric run
    // below must give -1 in both places.
    EXPECT_EQ(im, (std::vector<double>{0, 0, -1, 0, 0, 0, 1, 0, 0}));
    ASSERT_EQ(spm_ewise_dense_z(empty_row, sym, re.data(), im.data(), spop_cb_sub_z), SPM_OK);
    EXPECT_EQ(im, (std::vector<double>{0, 0, -1, 0, 0, 0, -1, 0, 0}));
    // Plus a dense scalar 1: 6+1i at (0, 2), 6-1i at (2, 0), 3 on the
    // stored diagonal and 1 elsewhere.
    const double one = 1.0, zero = 0.0;
    ASSERT_EQ(spm_ewise_sd_dense_z(herm, &one, &zero, 1, 1, re.data(), im.data(), spop_cb_add_z), SPM_OK);
    EXPECT_EQ(re, (std::vector<double>{1, 1, 6, 1, 3, 1, 6, 1, 1}));
    EXPECT_EQ(im, (std::vector<double>{0, 0, 1, 0, 0, 0, -1, 0, 0}));
    // The product by 1 in the sparse form, into a general result.
    {
        Owned t(spm_create_z(3, 3));
        ASSERT_EQ(spm_ewise_sd_sparse_z(herm, &one, &zero, 1, 1, t, spop_cb_mul_z), SPM_OK);
        ASSERT_EQ(spm_finish(t), SPM_OK);
        // The first nine values are real parts, the next nine imaginary. The general target has no
        // mirror of its own, so 5-1i at (2, 0) must have been inserted by the kernel.
        EXPECT_EQ(dense(t), (std::vector<double>{0, 0, 5, 0, 2, 0, 5, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0}));
    }
    // An infinite entry keeps its zero imaginary part through the mirror.
    Owned inf(complex_matrix(2, 2, {{kInf, 0, 1, 0}}, SPM_PROP_HERMITIAN));
    std::vector<double> r4(4), i4(4);
    ASSERT_EQ(spm_ewise_sd_dense_z(inf, &zero, &zero, 1, 1, r4.data(), i4.data(), spop_cb_add_z), SPM_OK);
    EXPECT_EQ(r4, (std::vector<double>{0, kInf, kInf, 0}));
    // Conjugation must only flip a sign. Computing the mirror through a complex product would meet
    // infinity times zero and leave NaN here, which EXPECT_EQ would report.
    EXPECT_EQ(i4, (std::vector<double>{0, 0, 0, 0}));

    Owned upper(complex_matrix(3, 3, {{2, 0, 1, 1}, {3, 1, 1, 4}}, SPM_PROP_UPPER));
    Owned lower(complex_matrix(3, 3, {{2, 1, 0, 1}}, SPM_PROP_LOWER));
    // A second lower matrix with an entry in another place, for the refused pair of two lower
    // matrices.
    Owned lower2(complex_matrix(3, 3, {{1, 2, 0, 0}}, SPM_PROP_LOWER));
    Owned gen(complex_matrix(3, 3, {{1, 1, 2, 0}}));
    Owned row(complex_matrix(1, 3, {{1, 0, 1, 0}}));
    Owned unit(complex_matrix(1, 1, {{1, 0, 0, 0}}));
    const double drow[3] = {1, 0, 2}, zrow[3] = {0, 0, 0};
    auto target = [](int prop, uint64_t r = 3, uint64_t c = 3, bool complex = true) {
        sparse_matrix *t = complex ? spm_create_z(r, c) : spm_create(r, c);
        if (prop)
            spm_set_property(t, prop);
        return t;
    };
    // Runs one call against a fresh 3x3 target of the given kind, returns its status and drops the
    // target. Filled targets are therefore never shared between rows.
    auto into = [&](int prop, auto call, bool complex = true) {
        Owned t(target(prop, 3, 3, complex));
        return call(t.h);
    };
    // Hermitian and symmetric operands may be combined, but a symmetric target is refused as soon
    // as one operand is Hermitian, because its mirror would lose the conjugation. A general target
    // is accepted.
    struct {
        const char *what;
        int got, want;
    } refusals[] = {
        {"mat-mat Hermitian with symmetric", spm_ewise_dense_z(herm, sym, re.data(), im.data(), spop_cb_add_z), SPM_OK},
        {"mat-mat Hermitian with upper", spm_ewise_dense_z(herm, upper, re.data(), im.data(), spop_cb_add_z),
         SPM_INVALID},
        {"mat-mat lower with upper", spm_ewise_dense_z(lower, upper, re.data(), im.data(), spop_cb_add_z), SPM_OK},
        {"mat-mat upper with lower", spm_ewise_dense_z(upper, lower, re.data(), im.data(), spop_cb_add_z), SPM_OK},
        {"mat-mat two lower", spm_ewise_dense_z(lower, lower2, re.data(), im.data(), spop_cb_add_z), SPM_INVALID},
        {"mat-mat general with Hermitian", spm_ewise_dense_z(gen, herm, re.data(), im.data(), spop_cb_mul_z), SPM_OK},
        {"mat-mat into a Hermitian target",
         into(SPM_PROP_HERMITIAN, [&](sparse_matrix *t) { return spm_ewise_sparse_z(gen, gen, t, spop_cb_mul_z); }),
         SPM_KIND_MISMATCH},
        {"mat-mat Hermitian into a symmetric target",
         into(SPM_PROP_SYMMETRIC, [&](sparse_matrix *t) { return spm_ewise_sparse_z(herm, sym, t, spop_cb_mul_z); }),
         SPM_KIND_MISMATCH},
        {"mat-mat symmetric into a symmetric target",
         into(SPM_PROP_SYMMETRIC, [&](sparse_matrix *t) { return spm_ewise_sparse_z(sym, sym, t, spop_cb_mul_z); }),
         SPM_OK},
        {"scalar-mat Hermitian into an upper target",
         into(SPM_PROP_UPPER, [&](sparse_matrix *t) { return spm_ewise_sparse_z(unit, herm, t, spop_cb_mul_z); }),
         SPM_KIND_MISMATCH},
        {"scalar-mat Hermitian into a general target",
         into(0, [&](sparse_matrix *t) { return spm_ewise_sparse_z(unit, herm, t, spop_cb_mul_z); }), SPM_OK},
        // Rule A lets the sum through; its first value below the diagonal
        // is refused by the upper target's insertion. The product has none.
        {"scalar-mat sum into an upper target",
         into(SPM_PROP_UPPER, [&](sparse_matrix *t) { return spm_ewise_sparse_z(unit, upper, t, spop_cb_add_z); }),
         SPM_OUT_OF_RANGE},
        {"scalar-mat product into an upper target",
         into(SPM_PROP_UPPER, [&](sparse_matrix *t) { return spm_ewise_sparse_z(unit, upper, t, spop_cb_mul_z); }),
         SPM_OK},
        {"row-row into an upper target", [&] {
             Owned t(target(SPM_PROP_UPPER, 1, 3));
             // Makes sure that the 1x3 target carries the upper kind whatever the property call
             // did, so that the row form really meets a structured target.
             t->flags = (t->flags & ~SPM_KIND_MASK) | (SPM_KIND_UPPER << SPM_KIND_SHIFT);
             return spm_ewise_sparse_z(row, row, t, spop_cb_add_z);
         }(), SPM_STRUCTURED},
        {"row-mat 0/1 into a symmetric target",
         into(SPM_PROP_SYMMETRIC, [&](sparse_matrix *t) { return spm_ewise_test_sparse_z(row, gen, t, widened<spop_cb_gt_z>); },
              false),
         SPM_STRUCTURED},
        {"sd Hermitian with a dense row",
         spm_ewise_sd_dense_z(herm, drow, zrow, 1, 3, re.data(), im.data(), spop_cb_add_z), SPM_INVALID},
        {"ds dense row with Hermitian",
         spm_ewise_ds_test_dense_z(drow, zrow, 1, 3, herm, re.data(), widened<spop_cb_eq_z>), SPM_INVALID},
        {"sd Hermitian by a scalar into a symmetric target",
         into(SPM_PROP_SYMMETRIC,
              [&](sparse_matrix *t) { return spm_ewise_sd_sparse_z(herm, &one, &zero, 1, 1, t, spop_cb_mul_z); }),
         SPM_KIND_MISMATCH},
        {"sd symmetric by a scalar into a symmetric target",
         into(SPM_PROP_SYMMETRIC,
              [&](sparse_matrix *t) { return spm_ewise_sd_sparse_z(sym, &one, &zero, 1, 1, t, spop_cb_mul_z); }),
         SPM_OK},
        {"sd upper with a dense row into an upper target",
         into(SPM_PROP_UPPER,
              [&](sparse_matrix *t) { return spm_ewise_sd_sparse_z(upper, drow, zrow, 1, 3, t, spop_cb_mul_z); }),
         SPM_STRUCTURED},
    };
    for (const auto &c : refusals) EXPECT_EQ(c.got, c.want) << c.what;
}

// An element function that fails: 131, with what was stored before kept.
int fail_from_second(double ar, double ai, double br, double bi, double *re, double *im);
// An element function is a plain pointer with no state of its own, so the count has to live
// outside it. It is not reset automatically: a test must set it to 0 before using
// fail_from_second.
int g_calls = 0;
int fail_from_second(double ar, double ai, double br, double bi, double *re, double *im) {
    *re = ar + br;
    *im = ai + bi;
    // The first two calls succeed and the third and later ones fail. The result is written before
    // the status is returned, so a failing call also leaves a sum behind, which the kernel must
    // not store.
    return ++g_calls >= 3 ? 1 : 0;  // the entry's own call, then the kernel's first
}
// Fails from the very first call, so the entry's own call is already refused and no kernel work
// begins.
int always_fail(double, double, double, double, double *re, double *) {
    *re = 0.0;
    return 1;
}

TEST(SparseEwiseComplex, FailingElementFunctionGives131) {
    Owned a(complex_matrix(2, 2, {{1, 0, 0, 1}, {2, 1, 1, 0}})), b(complex_matrix(2, 2, {{3, 0, 0, 0}}));
    std::vector<double> re(4, 9.0), im(4, 9.0);
    g_calls = 0;
    // The first call gives 0 + 0, which replaces the nines everywhere. The second computes (1+1i)
    // + 3 = 4+1i at (0, 0). The third, due for the 2 at (1, 1), fails, and that position keeps the
    // fill.
    EXPECT_EQ(spm_ewise_dense_z(a, b, re.data(), im.data(), fail_from_second), SPM_ELEMENT_FUNCTION);
    // The fill, then the first position visited.
    EXPECT_EQ(re, (std::vector<double>{4, 0, 0, 0}));
    EXPECT_EQ(im, (std::vector<double>{1, 0, 0, 0}));
    const double d[4] = {1, 2, 3, 4};
    // Each callable receives both targets so that one signature fits all six, and uses at most one
    // of them. The loop can then check both for being untouched.
    struct {
        const char *what;
        std::function<int(sparse_matrix *, sparse_matrix *)> call;
    } calls[] = {
        {"ss sparse", [&](sparse_matrix *zt, sparse_matrix *) { return spm_ewise_sparse_z(a, b, zt, always_fail); }},
        {"ss 0/1 sparse", [&](sparse_matrix *, sparse_matrix *rt) { return spm_ewise_test_sparse_z(a, b, rt, always_fail); }},
        {"ss truth", [&](sparse_matrix *, sparse_matrix *) {
             double t = 1.0;
             return spm_ewise_test_all_z(a, b, &t, always_fail);
         }},
        {"sd sparse", [&](sparse_matrix *zt, sparse_matrix *) { return spm_ewise_sd_sparse_z(a, d, d, 2, 2, zt, always_fail); }},
        {"ds 0/1 dense", [&](sparse_matrix *, sparse_matrix *) {
             double out[4];
             return spm_ewise_ds_test_dense_z(d, d, 2, 2, a, out, always_fail);
         }},
        {"sd truth", [&](sparse_matrix *, sparse_matrix *) {
             double t = 1.0;
             return spm_ewise_sd_test_all_z(a, d, d, 2, 2, &t, always_fail);
         }},
    };
    for (const auto &c : calls) {
        // Made anew for each call, so a target changed by one entry cannot be blamed on the next.
        Owned zt(spm_create_z(2, 2)), rt(spm_create(2, 2));
        EXPECT_EQ(c.call(zt, rt), SPM_ELEMENT_FUNCTION) << c.what;
        // Nothing went into a result handle: it stays new.
        EXPECT_EQ(zt->state, uint32_t(SPM_STATE_NEW)) << c.what;
        EXPECT_EQ(rt->state, uint32_t(SPM_STATE_NEW)) << c.what;
    }
}

// Edge cases of the sparse-with-dense forms: the dense detour and the
// truth value over unstored positions.
TEST(SparseEwiseComplex, SparseDenseForms) {
    // 2x2 with (0, 1) = 1+2i plus dense ones: 2+2i there, 1 elsewhere.
    Owned s(complex_matrix(2, 2, {{1, 0, 1, 2}}));
    const double ones[4] = {1, 1, 1, 1}, zeros[4] = {0, 0, 0, 0};
    std::vector<double> re(4), im(4);
    ASSERT_EQ(spop_add_sd_z(s, ones, zeros, 2, 2, re.data(), im.data()), SPM_OK);
    // (1+2i) + 1 = 2+2i at (0, 1). The other positions are not stored in the sparse operand and
    // must still show the dense 1.
    EXPECT_EQ(re, (std::vector<double>{1, 2, 1, 1}));
    EXPECT_EQ(im, (std::vector<double>{0, 2, 0, 0}));
    // 1x3 with (0, 1) = 2 over a dense 0: the quotient of two zeros is NaN,
    // so every position is stored.
    Owned r(complex_matrix(1, 3, {{2, 0, 1, 0}}));
    {
        Owned t(spm_create_z(1, 3));
        ASSERT_EQ(spop_div_sd_z(r, zeros, zeros, 1, 1, t), SPM_OK);
        ASSERT_EQ(spm_finish(t), SPM_OK);
        // All three count as nonzero: 2 / 0 at the stored position is NaN like the 0 / 0 beside
        // it. Visiting stored entries alone would give 1.
        EXPECT_EQ(spm_get_property(t, SPM_PROP_NONZEROS), 3u);
        for (double x : dense(t)) EXPECT_TRUE(std::isnan(x));
    }
    // .speq-style test of one nonzero entry against 0: ones at the other
    // three positions.
    {
        Owned t(spm_create(2, 2));
        ASSERT_EQ(spop_speq_sd_z(s, zeros, zeros, 1, 1, t), SPM_OK);
        ASSERT_EQ(spm_finish(t), SPM_OK);
        // The scalar 0 equals each unstored position, and 1+2i at (0, 1) does not equal it, so the
        // result is the complement of the operand's own pattern.
        EXPECT_EQ(dense(t), (std::vector<double>{1, 0, 1, 1}));
    }
    // Inequality of a 2x2 whose only entry is (0, 0) = 2: against 0 the
    // unstored positions give 0; against 5 every position differs.
    Owned one(complex_matrix(2, 2, {{2, 0, 0, 0}}));
    const double five = 5.0;
    double truth = 1.0;
    ASSERT_EQ(spop_ne_sd_z(one, zeros, zeros, 1, 1, &truth), SPM_OK);
    EXPECT_EQ(truth, 0.0);
    // The target still holds the 0 of the previous call, so the wanted 1 also shows that the
    // binding starts afresh. 2 differs from 5, and so do the three unstored zeros.
    ASSERT_EQ(spop_ne_sd_z(one, &five, zeros, 1, 1, &truth), SPM_OK);
    EXPECT_EQ(truth, 1.0);
    // Dense-first subtraction from a 1x3 row: fn sees (dense, sparse).
    Owned m(complex_matrix(4, 3, {{1, 3, 2, 1}}));
    const double drow[3] = {10, 20, 30};
    std::vector<double> r12(12), i12(12);
    ASSERT_EQ(spop_sub_ds_z(drow, zeros, 1, 3, m, r12.data(), i12.data()), SPM_OK);
    // The row is repeated over all four rows. Only (3, 2) meets a stored value, 30 - (1+1i) =
    // 29-1i.
    EXPECT_EQ(r12, (std::vector<double>{10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 29}));
    EXPECT_EQ(i12, (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}));
    // Two unmerged entries of a 1x1 operand count as their sum 3+1i.
    Owned u(spm_create_z(1, 1));
    ASSERT_EQ(spm_set_property(u, SPM_PROP_UNSORTED), SPM_OK);
    ASSERT_EQ(spm_insert_entry_z(u, 1, 1, 0, 0), SPM_OK);
    ASSERT_EQ(spm_insert_entry_z(u, 2, 0, 0, 0), SPM_OK);
    ASSERT_EQ(spm_finish(u), SPM_OK);
    double ur, ui;
    // A binding called with no target must report SPM_MISSING and leave the operand usable, since
    // the next call reads it again.
    ASSERT_EQ(spop_mul_sd_z(u, ones, zeros, 1, 1, nullptr), SPM_MISSING);
    // (1+1i) + 2 = 3+1i, times 1. Both parts of the duplicates have to be summed before the
    // callback is called.
    ASSERT_EQ(spm_ewise_sd_dense_z(u, ones, zeros, 1, 1, &ur, &ui, spop_cb_mul_z), SPM_OK);
    EXPECT_EQ(ur, 3.0);
    EXPECT_EQ(ui, 1.0);
}

}  // namespace
}  // namespace sparse_lib_test

// The real element-wise machinery of the sparse library, called directly:
// generated operand pairs against one dense reference model (both operands
// expanded to dense, the callback applied at every position of the expanded
// shape), the callbacks' edge cases and the kernels' refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/include/matdesc.h"
#include "tests/sparse/library_fixture.h"

namespace sparse_lib_test {
namespace {

const double kMissing = bits_to_double(0x7FFFFFFF00000000ull);  // the engine's missing value
const double kInf = std::numeric_limits<double>::infinity();

// Value equality: NaN with NaN, and zeros of either sign, are alike.
bool alike(double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; }

struct callback {
    const char *name;
    spm_elem_fn fn;
};
const callback kCallbacks[] = {
    {"add", spop_cb_add}, {"sub", spop_cb_sub}, {"mul", spop_cb_mul}, {"div", spop_cb_div},
    {"eq", spop_cb_eq},   {"ne", spop_cb_ne},   {"gt", spop_cb_gt},   {"lt", spop_cb_lt},
    {"ge", spop_cb_ge},   {"le", spop_cb_le},   {"max", spop_cb_max}, {"min", spop_cb_min},
};

TEST(SparseCallbacks, EdgeCases) {
    const double m = kMissing;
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
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got)) << c.what;
        else
            EXPECT_EQ(double_to_bits(got), double_to_bits(c.want)) << c.what << " gave " << got;
    }
    // The two missing values of the engine's error codes count as missing too.
    const double code = bits_to_double(0xFFFF000000000007ull);
    EXPECT_EQ(spop_cb_eq(code, m), 1.0);
    EXPECT_EQ(spop_cb_ne(code, m), 0.0);
}

// ---- Generated cases against the dense reference model --------------------

// One sparse operand: its entries (duplicates allowed) and kind, and the
// dense matrix it stands for.
struct sparse_case {
    uint64_t rows = 0, cols = 0;
    uint32_t kind = 0;  // 0 to 4
    bool unsorted = false;
    Entries entries;
    std::vector<double> full;  // rows x cols

    sparse_matrix *make() const {
        sparse_matrix *h = spm_create(rows, cols);
        const int props[] = {0, SPM_PROP_SYMMETRIC, SPM_PROP_SYMMETRIC, SPM_PROP_LOWER, SPM_PROP_UPPER};
        if (kind != 0) {
            EXPECT_EQ(spm_set_property(h, props[kind]), SPM_OK);
        }
        if (kind == 1)  // the other symmetric kind has no property of its own
            h->flags = (h->flags & ~SPM_KIND_MASK) | (1u << SPM_KIND_SHIFT);
        if (unsorted) {
            EXPECT_EQ(spm_set_property(h, SPM_PROP_UNSORTED), SPM_OK);
        }
        for (const Entry &e : entries) EXPECT_EQ(spm_insert_entry(h, e.re, e.row, e.col), SPM_OK) << e;
        EXPECT_EQ(spm_finish(h), SPM_OK);
        return h;
    }
};

const double kElements[] = {kMissing, 0.0, -0.0, kInf, -kInf, 1.0, -2.0, 3.5};

double element(std::mt19937_64 &rng) { return kElements[rng() % 8]; }

sparse_case random_sparse(std::mt19937_64 &rng, uint64_t rows, uint64_t cols, uint32_t kind) {
    sparse_case s;
    s.rows = rows;
    s.cols = cols;
    s.kind = kind;
    s.unsorted = kind == 0 && rng() % 2 == 0;
    s.full.assign(rows * cols, 0.0);
    const int density = int(rng() % 3);  // none, some, most
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j) {
            if ((kind == 3 && j > i) || ((kind == 4 || kind == 1 || kind == 2) && j < i))
                continue;
            if (density == 0 || int(rng() % 4) >= density + 1)
                continue;
            const int copies = s.unsorted ? 1 + int(rng() % 2) : 1;
            for (int k = 0; k < copies; ++k) {
                const double v = element(rng);
                s.entries.push_back({v, i, j});
                // A zero of either sign is never stored.
                if (v == 0.0)
                    continue;
                s.full[i * cols + j] += v;
                if ((kind == 1 || kind == 2) && i != j)
                    s.full[j * cols + i] += v;
            }
        }
    if (s.unsorted)
        std::shuffle(s.entries.begin(), s.entries.end(), rng);
    return s;
}

// The Part's table of kind pairs the matrix-with-matrix kernel takes
// (kind 1 read as 2).
bool pair_taken(uint32_t k1, uint32_t k2) {
    static const std::set<std::pair<uint32_t, uint32_t>> taken = {
        {0, 0}, {0, 4}, {4, 0}, {4, 4}, {2, 2}, {0, 2}, {0, 3}, {2, 0}, {3, 0}, {3, 4}, {4, 3}};
    return taken.count({k1 == 1 ? 2 : k1, k2 == 1 ? 2 : k2}) != 0;
}

struct shape {
    uint64_t r, c;
};

// Expected results of one callback over the expanded shape.
struct reference {
    uint64_t R = 0, C = 0;
    std::vector<double> v;
    bool all = true;
};

reference model(const std::vector<double> &a, shape sa, const std::vector<double> &b, shape sb, spm_elem_fn fn) {
    reference ref;
    ref.R = std::max(sa.r, sb.r);
    ref.C = std::max(sa.c, sb.c);
    for (uint64_t i = 0; i < ref.R; ++i)
        for (uint64_t j = 0; j < ref.C; ++j) {
            const double x = a[(sa.r == 1 ? 0 : i) * sa.c + (sa.c == 1 ? 0 : j)];
            const double y = b[(sb.r == 1 ? 0 : i) * sb.c + (sb.c == 1 ? 0 : j)];
            const double v = fn(x, y);
            ref.v.push_back(v);
            if (v == 0.0)
                ref.all = false;
        }
    return ref;
}

// Runs the three forms through `call` (form, target) and compares them
// with the model; `expected` is the status every form must give.
template <class Call>
void check_forms(const reference &ref, int expected, Call call, const std::string &what) {
    std::vector<double> out(ref.R * ref.C + 1, 12345.0);
    EXPECT_EQ(call(2, out.data(), nullptr), expected) << what << " dense";
    Owned target(spm_create(ref.R, ref.C));
    const int sparse_status = call(1, nullptr, target.h);
    EXPECT_EQ(sparse_status, expected) << what << " sparse";
    double truth = 1.0;
    EXPECT_EQ(call(0, &truth, nullptr), expected) << what << " truth";
    if (expected != SPM_OK)
        return;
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

TEST(SparseEwise, GeneratedPairsAgainstDenseModel) {
    const uint64_t seed = std::random_device{}();
    std::printf("sparse element-wise cases: seed %llu\n", static_cast<unsigned long long>(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    for (uint64_t R = 1; R <= 4; ++R)
        for (uint64_t C = 1; C <= 4; ++C) {
            const shape shapes[] = {{1, 1}, {1, C}, {R, 1}, {R, C}};
            for (const shape &sa : shapes)
                for (const shape &sb : shapes) {
                    const bool square_a = sa.r == R && sa.c == C && R == C && R > 1;
                    const bool square_b = sb.r == R && sb.c == C && R == C && R > 1;
                    const uint32_t ka = square_a ? uint32_t(rng() % 5) : 0;
                    const uint32_t kb = square_b ? uint32_t(rng() % 5) : 0;
                    const sparse_case a = random_sparse(rng, sa.r, sa.c, ka);
                    const sparse_case b = random_sparse(rng, sb.r, sb.c, kb);
                    std::vector<double> d(sb.r * sb.c);
                    for (double &x : d) x = element(rng);
                    Owned ha(a.make()), hb(b.make());
                    const bool both_mat = square_a && square_b;
                    const int ss_expected = both_mat && !a.entries.empty() && !b.entries.empty() &&
                                                    !pair_taken(ka, kb) && ha->row_store->total && hb->row_store->total
                                                ? SPM_INVALID
                                                : SPM_OK;
                    for (const callback &cb : kCallbacks) {
                        const std::string what = std::string(cb.name) + " " + std::to_string(sa.r) + "x" +
                                                 std::to_string(sa.c) + " (kind " + std::to_string(ka) + ") with " +
                                                 std::to_string(sb.r) + "x" + std::to_string(sb.c) + " (kind " +
                                                 std::to_string(kb) + ")";
                        check_forms(model(a.full, sa, b.full, sb, cb.fn), ss_expected,
                                    [&](int form, double *out, sparse_matrix *t) {
                                        return form == 2   ? spm_ewise_dense(ha, hb, out, cb.fn)
                                               : form == 1 ? spm_ewise_sparse(ha, hb, t, cb.fn)
                                                           : spm_ewise_all(ha, hb, out, cb.fn);
                                    },
                                    "sparse-sparse " + what);
                        check_forms(model(a.full, sa, d, sb, cb.fn), SPM_OK,
                                    [&](int form, double *out, sparse_matrix *t) {
                                        return form == 2   ? spm_ewise_sd_dense(ha, d.data(), sb.r, sb.c, out, cb.fn)
                                               : form == 1 ? spm_ewise_sd_sparse(ha, d.data(), sb.r, sb.c, t, cb.fn)
                                                           : spm_ewise_sd_all(ha, d.data(), sb.r, sb.c, out, cb.fn);
                                    },
                                    "sparse-dense " + what);
                        check_forms(model(d, sb, a.full, sa, cb.fn), SPM_OK,
                                    [&](int form, double *out, sparse_matrix *t) {
                                        return form == 2   ? spm_ewise_ds_dense(d.data(), sb.r, sb.c, ha, out, cb.fn)
                                               : form == 1 ? spm_ewise_ds_sparse(d.data(), sb.r, sb.c, ha, t, cb.fn)
                                                           : spm_ewise_ds_all(d.data(), sb.r, sb.c, ha, out, cb.fn);
                                    },
                                    "dense-sparse " + what);
                    }
                }
        }
}

TEST(SparseEwise, NonConformablePairsGiveSevenAndLeaveTheFill) {
    const shape pairs[][2] = {{{2, 3}, {3, 2}}, {{1, 3}, {1, 4}}, {{3, 1}, {4, 1}}, {{2, 3}, {3, 3}}};
    for (const auto &p : pairs) {
        Owned a(real_matrix(p[0].r, p[0].c, {{1.0, 0, 0}})), b(real_matrix(p[1].r, p[1].c, {{2.0, 0, 0}}));
        const uint64_t R = std::max(p[0].r, p[1].r), C = std::max(p[0].c, p[1].c);
        std::vector<double> out(R * C, 7.0), d(p[1].r * p[1].c, 1.0);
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

TEST(SparseEwise, EntryChecks) {
    Owned a(real_matrix(2, 2, {{1.0, 0, 0}})), z(complex_matrix(2, 2, {{1.0, 0, 0, 1.0}}));
    Owned open(spm_create(2, 2));
    ASSERT_EQ(spm_open(open), SPM_OK);
    ASSERT_EQ(spm_insert_entry(open, 1.0, 0, 0), SPM_OK);
    const double d[4] = {1, 2, 3, 4};
    double out[4], truth = 1.0;
    Owned fresh(spm_create(2, 2)), wrong_shape(spm_create(3, 2)), ztarget(spm_create_z(2, 2));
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
    Owned sym(real_matrix(3, 3, {{4.0, 0, 2}, {1.0, 1, 1}}, SPM_PROP_SYMMETRIC));
    Owned upper(real_matrix(3, 3, {{2.0, 0, 1}}, SPM_PROP_UPPER));
    Owned lower(real_matrix(3, 3, {{5.0, 2, 0}}, SPM_PROP_LOWER));
    Owned gen(real_matrix(3, 3, {{1.0, 1, 2}}));
    Owned gen23(real_matrix(2, 3, {{1.0, 1, 2}}));
    Owned row(real_matrix(1, 3, {{1.0, 0, 1}}));
    Owned one(real_matrix(1, 1, {{2.0, 0, 0}}));
    const double five = 5.0, drow[3] = {1, 0, 2};
    auto target = [](int prop, uint64_t r = 3, uint64_t c = 3) {
        sparse_matrix *t = spm_create(r, c);
        if (prop)
            spm_set_property(t, prop);
        return t;
    };
    // Symmetric plus 5 in the dense form: 9 at (0, 2) and (2, 0).
    std::vector<double> out(9);
    ASSERT_EQ(spm_ewise_sd_dense(sym, &five, 1, 1, out.data(), spop_cb_add), SPM_OK);
    EXPECT_EQ(out, (std::vector<double>{5, 5, 9, 5, 6, 5, 9, 5, 5}));
    // A symmetric target receives each value once.
    {
        Owned t(target(SPM_PROP_SYMMETRIC));
        ASSERT_EQ(spm_ewise_sparse(sym, sym, t, spop_cb_add), SPM_OK);
        ASSERT_EQ(spm_finish(t), SPM_OK);
        EXPECT_EQ(dense(t), (std::vector<double>{0, 0, 8, 0, 2, 0, 8, 0, 0}));
    }
    // Lower with a dense row: the lower triangle combined, fn(0, d_j) above.
    ASSERT_EQ(spm_ewise_sd_dense(lower, drow, 1, 3, out.data(), spop_cb_sub), SPM_OK);
    EXPECT_EQ(out, (std::vector<double>{-1, 0, -2, -1, 0, -2, 4, 0, -2}));
    struct {
        const char *what;
        int got, want;
    } refusals[] = {
        {"mat-mat symmetric with upper", spm_ewise_dense(sym, upper, out.data(), spop_cb_add), SPM_INVALID},
        {"mat-mat upper with symmetric", spm_ewise_dense(upper, sym, out.data(), spop_cb_add), SPM_INVALID},
        {"mat-mat lower with upper", spm_ewise_dense(lower, upper, out.data(), spop_cb_add), SPM_OK},
        {"mat-mat general with lower", spm_ewise_dense(gen, lower, out.data(), spop_cb_add), SPM_OK},
        {"mat-mat upper with lower target", [&] {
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
             Owned t(target(SPM_PROP_UPPER));
             return spm_ewise_sd_sparse(upper, &five, 1, 1, t, spop_cb_mul);
         }(), SPM_OK},
        {"sd mat-scalar into structured non-square target", [&] {
             Owned t(target(0, 2, 3));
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
    ASSERT_EQ(spm_ewise_sd_dense(one, &ten, 1, 1, out, spop_cb_mul), SPM_OK);
    EXPECT_EQ(out[0], 30.0);
    // Subtraction in the sparse form: one entry -3 at (0, 1).
    Owned a(real_matrix(3, 3, {{2.0, 0, 1}})), b(real_matrix(3, 3, {{5.0, 0, 1}}));
    {
        Owned t(spm_create(3, 3));
        ASSERT_EQ(spm_ewise_sparse(a, b, t, spop_cb_sub), SPM_OK);
        ASSERT_EQ(spm_finish(t), SPM_OK);
        EXPECT_EQ(exported(t), (Entries{{-3.0, 0, 1}}));
    }
    // Not-equal of a row with one entry against 0: two positions are 0 == 0.
    Owned row(real_matrix(1, 3, {{4.0, 0, 1}}));
    const double zero = 0.0, zeros[3] = {0, 0, 0};
    double truth = 1.0;
    ASSERT_EQ(spop_ne_sd(row, &zero, 1, 1, &truth), SPM_OK);
    EXPECT_EQ(truth, 0.0);
    truth = 0.0;  // the binding starts from 1.0 whatever the target held
    ASSERT_EQ(spop_ne_sd(row, zeros, 1, 3, &truth), SPM_OK);
    EXPECT_EQ(truth, 0.0);
    truth = 0.0;
    ASSERT_EQ(spop_ge_sd(row, &zero, 1, 1, &truth), SPM_OK);
    EXPECT_EQ(truth, 1.0);
    // Greater-than of two all-zero rows: 0.
    Owned z1(real_matrix(1, 3, {})), z2(real_matrix(1, 3, {}));
    truth = 1.0;
    ASSERT_EQ(spop_gt_ss(z1, z2, &truth), SPM_OK);
    EXPECT_EQ(truth, 0.0);
    // Equality in the sparse form stores every position that holds.
    Owned e1(real_matrix(2, 2, {{1.0, 0, 0}})), e2(real_matrix(2, 2, {{1.0, 0, 0}, {2.0, 1, 1}}));
    {
        Owned t(spm_create(2, 2));
        ASSERT_EQ(spop_speq_ss(e1, e2, t), SPM_OK);
        ASSERT_EQ(spm_finish(t), SPM_OK);
        EXPECT_EQ(dense(t), (std::vector<double>{1, 1, 1, 0}));
    }
    // An unsorted operand is sorted by the kernel and keeps its matrix.
    Owned u(spm_create(2, 3));
    ASSERT_EQ(spm_set_property(u, SPM_PROP_UNSORTED), SPM_OK);
    for (const Entry &e : Entries{{1.0, 0, 2}, {2.0, 0, 0}, {3.0, 0, 2}}) ASSERT_EQ(spm_insert_entry(u, e.re, e.row, e.col), SPM_OK);
    ASSERT_EQ(spm_finish(u), SPM_OK);
    const std::vector<double> before = dense(u);
    std::vector<double> sum(6);
    const double dm[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(spop_add_sd(u, dm, 2, 3, sum.data()), SPM_OK);
    EXPECT_EQ(sum, (std::vector<double>{3, 1, 5, 1, 1, 1}));
    EXPECT_EQ(dense(u), before);
    EXPECT_EQ(stored_row(u, 0), (Entries{{2.0, 0, 0}, {4.0, 0, 2}}));
}

}  // namespace
}  // namespace sparse_lib_test

// Ownership under failure: every built-in called with arguments the stack
// owns, once for each allocation it makes with that allocation failing. Each
// run ends in a result or in error 30, and the unwinding frees every block
// exactly once (AddressSanitizer and LeakSanitizer report a double free or a
// leak).
#include <functional>

#include "tests/builtins/builtins_fixture.h"
#include "tests/support/fail_calls.h"

using namespace builtins_test;

namespace {

// Copies the words into a new heap block that belongs to whoever receives the pointer. An empty
// vector still asks for one word, so the request is 8 bytes instead of zero. The copy writes
// straight into the block, so this has to run while allocations still succeed.
double *block_of(const std::vector<double> &words) {
    auto *b = static_cast<double *>(plat_malloc((words.empty() ? 1 : words.size()) * sizeof(double)));
    std::memcpy(b, words.data(), words.size() * sizeof(double));
    return b;
}

// Records whose blocks the stack owns.
matdesc tm(int64_t rows, int64_t cols, std::vector<double> re, const std::vector<double> &im = {}) {
    matdesc m{};
    // A record is complex exactly when imaginary parts are passed, even if they are all zero, as
    // in the stdc row of the sweep.
    m.flags = TYPE_MATRIX | (im.empty() ? 0u : uint32_t(MD_COMPLEX));
    // Imaginary parts follow all the real ones in the same block: tm(2, 1, {7, 8}, {1, 1}) stores
    // 7 8 1 1. The word count below is taken after this step, so it is 4 there although rows times
    // cols is 2.
    re.insert(re.end(), im.begin(), im.end());
    m.words = re.size();
    m.data = block_of(re);
    m.rows = rows;
    m.cols = cols;
    return m;
}
// An array's block starts with its dimensions, stored as doubles, and the values follow. The rows
// field holds the number of dimensions, not a size: tarr({2, 3, 4}, up(24)) has 3 + 24 = 27 words,
// rows 3 and cols 1.
matdesc tarr(const std::vector<double> &dims, const std::vector<double> &values) {
    std::vector<double> words = dims;
    words.insert(words.end(), values.begin(), values.end());
    matdesc m{};
    m.flags = TYPE_ARRAY;
    m.words = words.size();
    m.data = block_of(words);
    m.rows = int64_t(dims.size());
    m.cols = 1;
    return m;
}
// Stores the characters in whole 8-byte words and counts the terminating zero in cols: "abc" takes
// one word and has cols 4, and the empty string takes one word and has cols 1.
matdesc tstr(const std::string &text) {
    matdesc m{};
    // Dividing and then adding one leaves at least one byte after the text: 7 characters fit in
    // one word, 8 need two. The zeroed allocation makes that byte the terminator, so none is
    // written.
    m.words = text.size() / 8 + 1;
    auto *b = static_cast<char *>(plat_calloc(m.words, 8));
    std::memcpy(b, text.data(), text.size());
    m.flags = TYPE_STRING;
    m.data = reinterpret_cast<double *>(b);
    m.rows = 1;
    m.cols = int64_t(text.size()) + 1;
    return m;
}
// The bi_text entries only point into the caller's strings, which stay alive for the whole call.
// bi_build_strings sets the word count through its last argument, and the texts are given in row
// order.
matdesc tsa(int64_t rows, int64_t cols, const std::vector<std::string> &texts) {
    std::vector<bi_text> t;
    for (const std::string &s : texts)
        t.push_back({s.data(), s.size()});
    matdesc m{};
    m.flags = TYPE_STRING_ARRAY;
    m.data = bi_build_strings(t.data(), t.size(), &m.words);
    m.rows = rows;
    m.cols = cols;
    return m;
}
// Passes the number through scalar_record, whereas tm(1, 1, {v}) puts the same number in a heap
// block. The sweep mixes both forms, so that size and index arguments with a block to free are
// exercised too.
matdesc sc(double v) { return scalar_record(v); }

// The numbers 1 to n in order: up(4) is 1, 2, 3, 4.
std::vector<double> up(int n) {
    std::vector<double> v;
    for (int k = 1; k <= n; ++k)
        v.push_back(k);
    return v;
}

// The arguments come from a function and not from a stored vector because the stack owns the
// records it is given. A second run with the same records would use blocks that the first had
// already given up, so each run builds its own.
struct Sweep {
    const char *name;
    stack_handler h;
    std::function<std::vector<matdesc>()> args;
};

TEST(Ownership, EveryAllocationMayFail) {
    // Several built-ins appear more than once because the type and shape of the argument can
    // select another path with other allocations, such as reshape of a matrix, a scalar, a string
    // and a string array.
    const std::vector<Sweep> sweeps = {
        {"ones", intr_ones, [] { return std::vector<matdesc>{tm(1, 1, {2}), tm(1, 1, {3})}; }},
        {"zeros", intr_zeros, [] { return std::vector<matdesc>{tarr({1, 1}, {2}), sc(3)}; }},
        {"matinit", intr_matinit, [] { return std::vector<matdesc>{tm(1, 1, {2}), tm(1, 1, {2}), tm(1, 2, {5, 6})}; }},
        {"matalloc", intr_matalloc, [] { return std::vector<matdesc>{sc(2), tm(1, 1, {2})}; }},
        {"eye", intr_eye, [] { return std::vector<matdesc>{tm(1, 1, {3})}; }},
        {"aeye", intr_aeye, [] { return std::vector<matdesc>{tm(3, 1, {2, 2, 3})}; }},
        {"seqa", intr_seqa, [] { return std::vector<matdesc>{tm(1, 1, {1}), tm(1, 1, {2}), tm(1, 1, {4})}; }},
        {"seqm", intr_seqm, [] { return std::vector<matdesc>{sc(1), sc(2), tm(1, 1, {4})}; }},
        {"rows", intr_rows, [] { return std::vector<matdesc>{tm(2, 1, {1, 2})}; }},
        {"cols", intr_cols, [] { return std::vector<matdesc>{tsa(1, 2, {"a", "b"})}; }},
        {"type", intr_type, [] { return std::vector<matdesc>{tarr({2}, {1, 2})}; }},
        {"isempty", intr_isempty, [] { return std::vector<matdesc>{tstr("")}; }},
        {"reshape matrix", intr_reshape, [] { return std::vector<matdesc>{tm(2, 3, up(6)), tm(1, 1, {3}), sc(4)}; }},
        {"reshape scalar", intr_reshape, [] { return std::vector<matdesc>{sc(1), sc(3), sc(4)}; }},
        {"reshape string", intr_reshape, [] { return std::vector<matdesc>{tstr("ab"), sc(2), sc(2)}; }},
        {"reshape string array", intr_reshape,
         [] { return std::vector<matdesc>{tsa(2, 2, {"a", "b", "c", "d"}), sc(3), sc(1)}; }},
        {"reshape to a string", intr_reshape,
         [] { return std::vector<matdesc>{tsa(2, 1, {"ab", "c"}), sc(1), sc(1)}; }},
        {"vec", intr_vec, [] { return std::vector<matdesc>{tm(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8})}; }},
        {"vec string array", intr_vec, [] { return std::vector<matdesc>{tsa(2, 2, {"a", "b", "c", "d"})}; }},
        {"vecr", intr_vecr, [] { return std::vector<matdesc>{tarr({2, 2}, up(4))}; }},
        {"vech", intr_vech, [] { return std::vector<matdesc>{tm(2, 2, up(4))}; }},
        {"xpnd", intr_xpnd, [] { return std::vector<matdesc>{tm(3, 1, {1, 2, 3}, {0, 1, 0})}; }},
        {"rev", intr_rev, [] { return std::vector<matdesc>{tm(2, 2, up(4))}; }},
        {"rev string", intr_rev, [] { return std::vector<matdesc>{tstr("abc")}; }},
        {"rev string array", intr_rev, [] { return std::vector<matdesc>{tsa(2, 1, {"a", "bc"})}; }},
        {"sumc", intr_sumc, [] { return std::vector<matdesc>{tm(2, 3, up(6))}; }},
        {"sumc column", intr_sumc, [] { return std::vector<matdesc>{tm(3, 1, up(3))}; }},
        {"sumc array", intr_sumc, [] { return std::vector<matdesc>{tarr({2, 3, 4}, up(24))}; }},
        {"sumr", intr_sumr, [] { return std::vector<matdesc>{tm(2, 3, up(6), up(6))}; }},
        {"sumr array", intr_sumr, [] { return std::vector<matdesc>{tarr({3}, up(3))}; }},
        {"meanc", intr_meanc, [] { return std::vector<matdesc>{tarr({4}, up(4))}; }},
        {"prodc", intr_prodc, [] { return std::vector<matdesc>{tm(2, 2, up(4), up(4))}; }},
        {"stdc", intr_stdc, [] { return std::vector<matdesc>{tm(3, 2, up(6), {0, 0, 0, 0, 0, 0})}; }},
        {"stdsc", intr_stdsc, [] { return std::vector<matdesc>{tm(1, 1, {2})}; }},
        {"rotater", intr_rotater, [] { return std::vector<matdesc>{tm(1, 3, up(3)), tm(2, 1, {1, 2})}; }},
        {"shiftr", intr_shiftr,
         [] { return std::vector<matdesc>{sc(1), sc(1), tm(1, 1, {5}, {6})}; }},
        {"diagrv", intr_diagrv, [] { return std::vector<matdesc>{tm(2, 2, up(4)), tm(2, 1, {7, 8}, {1, 1})}; }},
        {"submat", intr_submat, [] { return std::vector<matdesc>{tm(2, 2, up(4)), tm(2, 1, {2, 1}), sc(0)}; }},
        {"submat missing", intr_submat,
         [] { return std::vector<matdesc>{tm(2, 2, up(4)), tm(1, 1, {MISSING}), tm(1, 1, {1})}; }},
        {"subvec", intr_subvec, [] { return std::vector<matdesc>{tstr("ab"), tm(1, 1, {1})}; }},
        {"subvec complex", intr_subvec, [] { return std::vector<matdesc>{tm(2, 2, up(4), up(4)), tm(2, 1, {2, 1})}; }},
        {"getrow", intr_getrow, [] { return std::vector<matdesc>{tm(2, 2, up(4)), tm(1, 1, {2})}; }},
        {"gettrrow", intr_gettrrow, [] { return std::vector<matdesc>{tm(1, 3, up(3)), sc(1)}; }},
        {"trim", intr_trim, [] { return std::vector<matdesc>{tm(3, 1, up(3), up(3)), tm(1, 1, {1}), sc(1)}; }},
        {"trim string array", intr_trim,
         [] { return std::vector<matdesc>{tsa(3, 1, {"a", "b", "c"}), sc(1), tm(1, 1, {0})}; }},
        {"maxc", intr_maxc, [] { return std::vector<matdesc>{tm(2, 2, up(4), up(4))}; }},
        {"minc", intr_minc, [] { return std::vector<matdesc>{tarr({2, 2, 2}, up(8))}; }},
        {"maxindc", intr_maxindc, [] { return std::vector<matdesc>{sc(3)}; }},
        {"minindc", intr_minindc, [] { return std::vector<matdesc>{tm(2, 2, up(4))}; }},
        {"diag", intr_diag, [] { return std::vector<matdesc>{tarr({4}, up(4))}; }},
    };
    for (const Sweep &s : sweeps) {
        SCOPED_TRACE(s.name);
        // One complete run on a new stack, with the n-th allocation failing, or none for n = 0. It
        // returns what the handler returned: 1 for one result, or a negated error number.
        auto run = [&](int n) {
            Stack st;
            for (const matdesc &m : s.args())
                st.push(m);
            // Set up only after the arguments are built and pushed, so the numbering starts with
            // the handler's own allocations. Any earlier and the first failure would hit block_of.
            // Being declared after the stack, it is also destroyed before it.
            fail_calls::Failing failing(n);
            return st.run(s.h);
        };
        // Counting first: the call succeeds. Then each of its allocations
        // fails in turn.
        ASSERT_EQ(run(0), 1);
        // Saved before the loop, because the runs that follow make allocations of their own. If
        // the handler made none, the loop is skipped and the successful run is the whole check.
        const int count = fail_calls::calls();
        // Numbering starts at 1 since 0 stands for no failure. A handler with three allocations is
        // run four times in all.
        for (int n = 1; n <= count; ++n) {
            const int32_t r = run(n);
            // A result is accepted as well as the memory error, since a handler may get by without
            // the block it was refused. Any other number fails the test, but the loop goes on to
            // the remaining allocations.
            EXPECT_TRUE(r == 1 || r == -ERR_NO_MEMORY) << "allocation " << n << " of " << count << ": " << r;
        }
    }
}

}  // namespace

// The handlers called directly: every allocation of every generator failing
// in turn, with arguments the stack owns or borrows (AddressSanitizer and
// LeakSanitizer report a double free or a leak).
#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/random/random_fixture.h"
#include "tests/support/fail_calls.h"

using namespace random_test;
using builtins_test::Stack;
using builtins_test::scalar_record;

namespace {

// Copies the words into a new block from the platform's allocator. Every owned record so gets a
// block of its own, and whoever releases it leaves the caller's vector untouched.
double *block_of(const std::vector<double> &words) {
    auto *b = static_cast<double *>(plat_malloc(words.size() * sizeof(double)));
    std::copy(words.begin(), words.end(), b);
    return b;
}

// A record the stack owns, and one that borrows a block kept alive here.
matdesc owned(int64_t rows, int64_t cols, const std::vector<double> &words) {
    // Starting from a zeroed record leaves no field undefined. The words count comes from the
    // vector and not from the shape, so callers must pass exactly rows x cols numbers: 1x2 goes
    // with {7, 1}.
    matdesc m{};
    m.flags = TYPE_MATRIX;
    m.words = words.size();
    m.data = block_of(words);
    m.rows = rows;
    m.cols = cols;
    return m;
}
// The record points straight into the caller's vector, and the borrowed flag is what tells it
// apart from an owned one. The vector must outlive the record and must not be resized meanwhile,
// or data would dangle.
matdesc borrowed(int64_t rows, int64_t cols, std::vector<double> &words) {
    matdesc m{};
    m.flags = TYPE_MATRIX | STATE_BITS_BORROWED;
    m.words = words.size();
    m.data = words.data();
    m.rows = rows;
    m.cols = cols;
    return m;
}

// Makes a KISS+Monster state from a seed and returns it as plain words, the form in which a
// program hands it back to the generator. The state is freed here, so the caller holds only the
// vector.
std::vector<double> km_state() {
    kiss_monster_state *k = kiss_monster_init(3, 0);
    std::vector<double> words(KM_STATE_WORDS);
    // Copies the raw bytes, not converted numbers. The vector has to be at least as large as the
    // structure, which rests on KM_STATE_WORDS covering its size.
    std::memcpy(words.data(), k, sizeof *k);
    plat_free(k);
    return words;
}

// Runs the handler itself for a 1x1 result with seed 3 and takes the state from the second entry,
// above the number. The words are copied into the returned vector before the stack goes out of
// scope.
std::vector<double> mt_state() {
    // From an earlier call: rndmtu with a seed.
    Stack st;
    workspace_state ws{};
    st.ctx.ws = &ws;
    st.push(scalar_record(1));
    st.push(scalar_record(1));
    st.push(scalar_record(3));
    EXPECT_EQ(st.run(intr_rndmtu), 2);
    return {st.at(2).data, st.at(2).data + MT_STATE_WORDS};
}

// One handler with a way to build its arguments. args is a function and not a list because each
// run needs new owned blocks: the run before has already used up its own.
struct Sweep {
    const char *name;
    stack_handler h;
    std::function<std::vector<matdesc>()> args;
    int32_t top;  // after success
};

// Each sweep first runs with no failure, which gives the expected result and the number of
// allocations. It then runs once for each of those allocations with that one failing. If the clean
// run makes 3, runs 1, 2 and 3 follow.
TEST(Ownership, EveryAllocationMayFail) {
    std::vector<double> lc = {5, 3, 1, 5}, km = km_state(), mt = mt_state();
    auto sc = scalar_record;
    const std::vector<Sweep> sweeps = {
        {"rndi", intr_rndi, [] { return std::vector<matdesc>{owned(1, 1, {3}), owned(1, 1, {2})}; }, 1},
        {"rndn", intr_rndn, [&] { return std::vector<matdesc>{sc(3), sc(2)}; }, 1},
        {"rndlcu seed", intr_rndlcu, [&] { return std::vector<matdesc>{owned(1, 1, {2}), sc(2), owned(1, 1, {7})}; },
         2},
        {"rndlcu owned state", intr_rndlcu, [&] { return std::vector<matdesc>{sc(2), sc(2), owned(4, 1, lc)}; }, 2},
        {"rndlcu borrowed state", intr_rndlcu,
         [&] { return std::vector<matdesc>{sc(2), sc(2), borrowed(4, 1, lc)}; }, 2},
        {"rndlcn 3x1", intr_rndlcn, [&] { return std::vector<matdesc>{sc(2), sc(2), owned(3, 1, {5, 3, 1})}; }, 2},
        {"rndkmi seed", intr_rndkmi, [&] { return std::vector<matdesc>{sc(2), sc(2), owned(1, 2, {7, 1})}; }, 2},
        {"rndkmu owned state", intr_rndkmu, [&] { return std::vector<matdesc>{sc(2), sc(2), owned(500, 1, km)}; }, 2},
        {"rndkmn borrowed state", intr_rndkmn,
         [&] { return std::vector<matdesc>{sc(2), sc(2), borrowed(500, 1, km)}; }, 2},
        {"rndmtu seed", intr_rndmtu, [&] { return std::vector<matdesc>{sc(2), sc(2), owned(1, 1, {9})}; }, 2},
        {"rndmtu owned state", intr_rndmtu, [&] { return std::vector<matdesc>{sc(2), sc(2), owned(385, 1, mt)}; }, 2},
        {"rndmtu borrowed state", intr_rndmtu,
         [&] { return std::vector<matdesc>{sc(2), sc(2), borrowed(385, 1, mt)}; }, 2},
        {"rndmtu_block seed", intr_rndmtu_block,
         [&] { return std::vector<matdesc>{owned(2, 1, {382, 0}), sc(1), sc(9)}; }, 2},
        {"rndmtu_block owned state", intr_rndmtu_block,
         [&] { return std::vector<matdesc>{sc(382), sc(1), owned(385, 1, mt)}; }, 2},
        {"rndmtu_block borrowed state", intr_rndmtu_block,
         [&] { return std::vector<matdesc>{sc(382), sc(1), borrowed(385, 1, mt)}; }, 2},
    };
    // Zeroed once and then shared by the runs of all sweeps, so a handler also meets a workspace
    // that an earlier failed run has used.
    workspace_state ws{};
    for (const Sweep &s : sweeps) {
        SCOPED_TRACE(s.name);
        const std::vector<double> lc_before = lc, km_before = km, mt_before = mt;
        // Runs the handler once with allocation n failing, or none for 0, and returns its result:
        // the new top, or a negative error. The arguments are built and pushed before failures are
        // switched on, so n counts only allocations made while the handler runs.
        auto run = [&](int n, bool *aligned) {
            Stack st;
            st.ctx.ws = &ws;
            for (const matdesc &m : s.args())
                st.push(m);
            int32_t r;
            {
                // The inner block ends the injection as soon as the handler returns, before the
                // result is looked at and the stack is taken down.
                fail_calls::Failing failing(n);
                r = st.run(s.h);
            }
            // The address is tested only after success, since after an error entry 1 need not be a
            // result.
            if (aligned != nullptr && r > 0)
                *aligned = reinterpret_cast<uintptr_t>(st.at(1).data) % 16 == 0;
            return r;
        };
        bool aligned = false;
        ASSERT_EQ(run(0, &aligned), s.top);
        if (s.h == intr_rndmtu_block) {
            EXPECT_TRUE(aligned) << "the array fill's result must lie on 16 bytes";
        }
        // Read straight after the clean run, while it still stands for a complete call. The loop
        // below starts runs of its own, so the number is kept in a constant.
        const int count = fail_calls::calls();
        EXPECT_GT(count, 0);
        // A run may still succeed with one allocation refused, so the full result is accepted as
        // well as ERR_NO_MEMORY. Any other error or top fails the test.
        for (int n = 1; n <= count; ++n) {
            const int32_t r = run(n, nullptr);
            EXPECT_TRUE(r == s.top || r == -ERR_NO_MEMORY) << "allocation " << n << " of " << count << ": " << r;
        }
        // Borrowed states are read, never changed.
        EXPECT_TRUE(bits_equal(lc, lc_before) && bits_equal(km, km_before) && bits_equal(mt, mt_before));
    }
}

}  // namespace

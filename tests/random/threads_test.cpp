// Two threads drawing from one workspace generator through the handler.
// A program of its own: the ThreadSanitizer build runs it too.
#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/random/random_fixture.h"

using namespace random_test;
using builtins_test::Stack;
using builtins_test::scalar_record;

namespace {

// Each thread calls rndi(50, 1) 400 times on its own stack. With the
// generator's read-advance-write one step, the 40000 numbers together are
// the first 40000 of the sequence, none twice, and each call's 50 are 50
// consecutive ones.
TEST(Threads, TwoThreadsShareOneSequence) {
    exec_test::init_engine_once();
    WorkspaceHandle_t *wsh = MOXEL_CreateWorkspace("random-threads");
    ASSERT_NE(wsh, nullptr);
    workspace_state *ws = wsh->ws->state;
    ws->rnd_seed = 777;
    constexpr int CALLS = 400, EACH = 50;
    std::atomic<int> ready{0};
    std::vector<double> drawn[2];
    bool ok[2] = {true, true};
    auto body = [&](int t) {
        Stack st;
        st.ctx.ws = ws;
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int k = 0; k < CALLS; ++k) {
            st.push(scalar_record(EACH));
            st.push(scalar_record(1));
            if (st.run(intr_rndi) != 1) {
                ok[t] = false;
                return;
            }
            const matdesc &y = st.at(1);
            drawn[t].insert(drawn[t].end(), y.data, y.data + EACH);
            unwind_stack(st.stack, st.top);
            st.top = 0;
        }
    };
    std::thread a(body, 0), b(body, 1);
    a.join();
    b.join();
    const uint32_t after = ws->rnd_seed;
    MOXEL_FreeWorkspace(wsh);
    ASSERT_TRUE(ok[0] && ok[1]);

    const std::vector<uint32_t> sequence = lcg_words(777, 2 * CALLS * EACH);
    std::vector<double> all = drawn[0];
    all.insert(all.end(), drawn[1].begin(), drawn[1].end());
    std::sort(all.begin(), all.end());
    std::vector<double> want = as_doubles(sequence);
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(all == want) << "the two threads' numbers are not the sequence's";
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end()) << "a number drawn twice";
    EXPECT_EQ(after, sequence.back());
    // Each call's block is one run of the sequence.
    for (const std::vector<double> &d : drawn)
        for (size_t k = 0; k < d.size(); k += EACH) {
            const auto at = std::find(sequence.begin(), sequence.end(), uint32_t(d[k]));
            ASSERT_TRUE(at != sequence.end());
            const size_t from = size_t(at - sequence.begin());
            ASSERT_LE(from + EACH, sequence.size());
            EXPECT_TRUE(bits_equal({d.begin() + long(k), d.begin() + long(k + EACH)},
                                   as_doubles({sequence.begin() + long(from), sequence.begin() + long(from + EACH)})));
        }
}

}  // namespace

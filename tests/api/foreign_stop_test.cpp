// Stop requests that are not for the running thread: one for another
// thread and one for no thread (0) stay pending, and a run goes on through
// them unchanged; a request for the run's own thread that comes after them
// still stops it.
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "kernel/platform/platform.h"
#include "tests/api/api_fixture.h"
#include "tests/printing/output_fixture.h"
#include "tests/support/deadline.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace host_test {
namespace {

using output_test::gfield;

constexpr int32_t TURNS = 200000;

// i = 0; s = 0; do while i < TURNS; i = i + 1; s = s + i; endo; print s;
// then, when `forever`, a loop that only a stop ends.
mxb::Program sum_loop(bool forever) {
    mxb::Program p;
    const int64_t i = p.scalar("i", 0);
    const int64_t s = p.scalar("s", 0);
    mxb::Code &c = p.main();
    mxb::Label again = c.label(), done = c.label();
    c.bind(again);
    c.push_global(i);
    c.push_int(TURNS);
    c.op("<");
    c.while_(done);
    c.target_global(i);
    c.push_global(i);
    c.push_int(1);
    c.op("+");
    c.op("=");
    c.target_global(s);
    c.push_global(s);
    c.push_global(i);
    c.op("+");
    c.op("=");
    c.goto_(again);
    c.bind(done);
    c.push_global(s);
    c.print();
    if (forever) {
        mxb::Label spin = c.label();
        c.bind(spin);
        c.goto_(spin);
    }
    c.end_of_code();
    return p;
}

class ForeignStops : public ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        ASSERT_EQ(MOXEL_Initialize(), 0);
        // Another thread that runs no engine code until the test ends.
        bystander = std::thread([this] {
            id_of_bystander.set_value(plat_thread_self());
            release.get_future().wait();
        });
        other_thread = id_of_bystander.get_future().get();
    }
    void TearDown() override {
        release.set_value();
        bystander.join();
        MOXEL_Shutdown();
        ApiFixture::TearDown();
    }
    ProgramHandle_t *load(bool forever) {
        const std::vector<uint8_t> image = sum_loop(forever).image();
        return MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
    }

    std::thread bystander;
    std::promise<uint64_t> id_of_bystander;
    std::promise<void> release;
    uint64_t other_thread = 0;
};

// 1 + 2 + ... + n = n (n + 1) / 2.
const double sum_of_turns = double(TURNS) * (TURNS + 1) / 2;

TEST_F(ForeignStops, StayPendingAndLeaveTheRunAsItWas) {
    ProgramHandle_t *h = load(false);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(MOXEL_Execute(h), 0);
    const std::string clear_output = captured_output;
    ASSERT_EQ(clear_output, gfield(sum_of_turns));

    EXPECT_EQ(MOXEL_RequestStop(static_cast<unsigned long>(other_thread)), 0);
    EXPECT_EQ(MOXEL_RequestStop(0), 0);  // no thread: filed, and nobody's
    for (int run = 0; run < 2; ++run) {
        captured_output.clear();
        EXPECT_EQ(MOXEL_Execute(h), 0);
        EXPECT_EQ(captured_output, clear_output);
        double s = 0;
        EXPECT_EQ(MOXEL_GetDouble(ws, &s, "s"), 0);
        EXPECT_EQ(s, sum_of_turns);
    }
    // Both requests are still there: filing again answers their time.
    EXPECT_GT(MOXEL_RequestStop(static_cast<unsigned long>(other_thread)), 0);
    EXPECT_GT(MOXEL_RequestStop(0), 0);
    EXPECT_EQ(MOXEL_ClearStop(static_cast<unsigned long>(plat_thread_self())), 1);  // none for this one
    // 0 clears every request.
    EXPECT_EQ(MOXEL_ClearStop(0), 0);
    EXPECT_EQ(MOXEL_RequestStop(static_cast<unsigned long>(other_thread)), 0);
    EXPECT_EQ(MOXEL_ClearStop(static_cast<unsigned long>(other_thread)), 0);
    MOXEL_FreeProgram(h);
}

std::mutex summed_mutex;
std::string summed_output;

// The run has looked at the list and found nothing for itself; a request
// for it that comes later is still seen.
TEST_F(ForeignStops, ARequestForTheRunningThreadStillStopsIt) {
    ProgramHandle_t *h = load(true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MOXEL_RequestStop(static_cast<unsigned long>(other_thread)), 0);
    EXPECT_EQ(MOXEL_RequestStop(0), 0);
    std::promise<uint64_t> runner;
    std::future<int> result = std::async(std::launch::async, [&] {
        runner.set_value(plat_thread_self());
        MOXEL_SetOutputHook([](const char *text) {
            std::lock_guard<std::mutex> guard(summed_mutex);
            summed_output += text;
        });
        return MOXEL_Execute(h);
    });
    const uint64_t running = runner.get_future().get();
    // The sum is printed (and so the foreign requests were seen many times)
    // before the run turns in its endless loop.
    ASSERT_TRUE(test_deadline::eventually([&] {
        std::lock_guard<std::mutex> guard(summed_mutex);
        return summed_output == gfield(sum_of_turns);
    }));
    EXPECT_EQ(MOXEL_RequestStop(static_cast<unsigned long>(running)), 0);
    if (result.wait_for(test_deadline::HANG) != std::future_status::ready) {
        ADD_FAILURE() << "the run was not stopped";
        std::abort();
    }
    EXPECT_EQ(result.get(), 530);
    // The honoured request is gone; the foreign ones stay.
    EXPECT_EQ(MOXEL_ClearStop(static_cast<unsigned long>(running)), 1);
    EXPECT_GT(MOXEL_RequestStop(static_cast<unsigned long>(other_thread)), 0);
    MOXEL_FreeProgram(h);
}

}  // namespace
}  // namespace host_test

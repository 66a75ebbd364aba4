// besselj and bessely: values against mpmath, symmetries, the order's
// truncation, the switch at 8, and a call of a huge order stopped from a
// second thread.
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include <pthread.h>

#include "tests/mathfns/mathfns_fixture.h"

using namespace mathfns_test;

namespace {

// The order n is a double because the built-ins take it as a real number and truncate it
// themselves.
struct Ref {
    double n, x, want;
};

TEST(Bessel, AgainstMpmath) {
    // mpmath, mp.dps = 40: besselj(n, x) and bessely(n, x).
    const std::vector<Ref> j = {
        {0, 1, 0.76519768655796655},
        {0, 7.99, 0.17399001312793258},  // the rational form, just below 8
        {0, 8, 0.17165080713755391},     // the asymptotic form
        {0, 20, 0.16702466434058315},
        {1, 2.5, 0.49709410246427404},
        {1, -3, -0.33905895852593646},
        {1, 9, 0.24531178657332527},
        {2, 1.5, 0.23208767214421473},
        {3, 2, 0.12894324947440205},
        {5, 5, 0.26114054612017009},       // |x| = n: downward recurrence
        {5, 5.0001, 0.26115355517149642},  // upward
        {10, 3, 1.2928351645715884e-5},
        {4, 30, -0.052609000321320352},
        {20, 1, 3.8735030085246577e-25},
    };
    for (const Ref &r : j) {
        // std::to_string prints six decimals, enough to tell x = 5 from x = 5.0001 in a failure
        // message.
        SCOPED_TRACE(std::to_string(r.n) + " " + std::to_string(r.x));
        expect_close(call(OPC_intr_besselj, {{S(r.n)}, {S(r.x)}}), {r.want}, 0, 1e-7);
    }
    // These arguments are all positive; zero and negative ones give minus infinity and are checked
    // in the next test.
    const std::vector<Ref> y = {
        {0, 1, 0.088256964215676958}, {0, 8, 0.22352148938756622},  {0, 15, 0.20546429603891826},
        {1, 2.5, 0.1459181379667858}, {1, 9, 0.10431457519671589},  {2, 1.5, -0.93219375976297391},
        {5, 5, -0.45369482249110188}, {3, 10, -0.25136265718383733},
    };
    for (const Ref &r : y) {
        SCOPED_TRACE(std::to_string(r.n) + " " + std::to_string(r.x));
        expect_close(call(OPC_intr_bessely, {{S(r.n)}, {S(r.x)}}), {r.want}, 0, 1e-7);
    }
}

TEST(Bessel, OrdersSymmetriesAndEdges) {
    // The expected values come from the built-in itself, so the rows that use j check relations
    // between calls, such as J3(-2) = -J3(2). The values as such are checked against mpmath above.
    auto j = [](double n, double x) { return call(OPC_intr_besselj, {{S(n)}, {S(x)}}).values.at(0); };
    // 1.75 lies below orders 2 and 3, so the row with orders 0 to 3 also covers orders larger than
    // the argument.
    const double x = 1.75;
    // Each row holds a name, the opcode, the arguments, the expected error number and the expected
    // result. J0(0) is 57568490574 / 57568490411, about 1 + 2.8e-9, so comparing with 1 would hide
    // which formula is used. Orders are cut towards zero before the range check: -0.5 becomes 0
    // and passes, while -1 gives 104. One bad order fails the whole call. For bessely the order is
    // checked before the argument, so order -1 at 0 gives 104 and not minus infinity.
    check_all({
        {"J0(0) is P(0)/Q(0)", OPC_intr_besselj, {{S(0)}, {S(0)}}, 0, scalar(57568490574.0 / 57568490411.0)},
        {"J1(0)", OPC_intr_besselj, {{S(1)}, {S(0)}}, 0, scalar(0)},
        {"J5(0)", OPC_intr_besselj, {{S(5)}, {S(0)}}, 0, scalar(0)},
        {"order 2.9 is 2", OPC_intr_besselj, {{S(2.9)}, {S(x)}}, 0, scalar(j(2, x))},
        {"order -0.5 is 0", OPC_intr_besselj, {{S(-0.5)}, {S(x)}}, 0, scalar(j(0, x))},
        {"J3(-2) = -J3(2)", OPC_intr_besselj, {{S(3)}, {S(-2)}}, 0, scalar(-j(3, 2))},
        {"J2(-2) = J2(2)", OPC_intr_besselj, {{S(2)}, {S(-2)}}, 0, scalar(j(2, 2))},
        {"J1(-x) = -J1(x)", OPC_intr_besselj, {{S(1)}, {S(-x)}}, 0, scalar(-j(1, x))},
        {"J1(-9) = -J1(9)", OPC_intr_besselj, {{S(1)}, {S(-9)}}, 0, scalar(-j(1, 9))},
        {"orders against one argument", OPC_intr_besselj, {{M(2, 2, {0, 1, 2, 3})}, {S(x)}}, 0,
         matrix(2, 2, {j(0, x), j(1, x), j(2, x), j(3, x)})},
        {"order -1", OPC_intr_besselj, {{S(-1)}, {S(x)}}, 104, {}},
        {"a negative order among others", OPC_intr_besselj, {{M(1, 3, {0, -1, 2})}, {S(x)}}, 104, {}},
        {"order 2^63 is out of range", OPC_intr_besselj, {{S(9223372036854775808.0)}, {S(x)}}, 104, {}},
        {"NaN order", OPC_intr_besselj, {{S(MISSING)}, {S(x)}}, 104, {}},
        {"Y0(0)", OPC_intr_bessely, {{S(0)}, {S(0)}}, 0, scalar(-INF)},
        {"Y3(-1)", OPC_intr_bessely, {{S(3)}, {S(-1)}}, 0, scalar(-INF)},
        {"Y order -1 at 2", OPC_intr_bessely, {{S(-1)}, {S(2)}}, 104, {}},
        {"Y order -1 at 0", OPC_intr_bessely, {{S(-1)}, {S(0)}}, 104, {}},
        {"complex order beyond the tolerance", OPC_intr_besselj, {{Z(1, 1, {1}, {1})}, {S(x)}}, 43, {}},
        {"complex argument within it", OPC_intr_bessely, {{S(0)}, {Z(1, 1, {1}, {1e-17})}}, 0,
         matrix(1, 1, {call(OPC_intr_bessely, {{S(0)}, {S(1)}}).values.at(0)})},
        {"array of orders", OPC_intr_besselj, {{A({2}, {0, 1})}, {S(x)}}, 0, array({2}, {j(0, x), j(1, x)})},
        {"a 2x2x2 array of orders", OPC_intr_besselj, {{A({2, 2, 2}, {0, 1, 2, 3, 4, 5, 6, 7})}, {S(x)}}, 520, {}},
        {"arrays", OPC_intr_besselj, {{A({2}, {0, 1})}, {A({1}, {x})}}, 0, array({2}, {j(0, x), j(1, x)})},
        {"string array", OPC_intr_besselj, {{SA(1, 1, {"a"})}, {S(x)}}, 165, {}},
    });
}

// The thread that runs y = besselj(1e12, 0.5): Miller's recurrence would
// take about 10^12 steps.
TEST(Bessel, HugeOrderStoppedFromAnotherThread) {
    mxb::Program p;
    const int64_t y = p.uninitialised("y");
    mxb::Code &c = p.main();
    c.file(1, 1);
    c.line(1);
    // The target goes on first, then the order and the argument, so that the assignment finds y
    // beneath the result that besselj leaves.
    c.target_global(y);
    // 1e12 is far below 2^63, so it passes the order's range check and the call really enters the
    // recurrence instead of ending with error 104.
    c.push_real(1e12);
    c.push_real(0.5);
    c.op(OPC_intr_besselj);
    c.op(OPC_op_assign);
    c.end_of_code();
    const StoppedRun run = run_and_stop(p, "bessel-stop");
    // A program that fails to load would never reach besselj, so this is ruled out before the stop
    // itself is judged.
    ASSERT_TRUE(run.loaded);
    ASSERT_TRUE(run.ended) << "the recurrence was not stopped";
    // A run that finished the recurrence or refused its arguments would also have ended; status
    // 530 shows that the stop request is what ended it.
    EXPECT_EQ(run.status, 530);
}

}  // namespace

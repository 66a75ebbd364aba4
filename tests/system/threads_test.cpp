// Language threads: builder-made programs start blocks on threads, join
// them and take over what they changed; a thread's error, output and stop
// requests; threads a run leaves behind; the lock around globals; calls
// into libraries that run at once and a replace that waits for them.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "tests/system/ffi_fixture.h"
#include "tests/support/deadline.h"
#include "tests/support/sample_programs.h"

namespace ffi_test {
namespace {

using Threads = Engine;

const Arg global_arg(int64_t item) { return Arg{6, item}; }

// A procedure without parameters whose locals are named in `locals`, its
// code written by `body`, called once from the main code; returns the main
// code for what follows the call.
template <class Body>
Code &call_procedure(Program &p, const std::vector<std::string> &locals, Body body) {
    const int64_t proc = p.declare("work");
    Procedure f;
    for (const std::string &name : locals) f.locals.push_back(Var{name});
    body(f.code);
    f.code.retp();
    p.define(proc, Value::procedure_value(TYPE_PROC, 0, 0, f));
    Code &c = p.main();
    c.frame_proc(proc);
    c.call_proc();
    return c;
}

// threadbegin; body; threadend.
template <class Body> void thread_block(Code &c, Body body) {
    const Label past = c.label();
    c.thread_begin(past);
    body(c);
    c.op(OPC_stmt_threadend);
    c.bind(past);
}

TEST_F(Threads, JoinWithoutThreadsChangesNothing) {
    Program p;
    const int64_t r = p.scalar("r", 5), after = p.scalar("after", 0);
    Code &c = p.main();
    c.op(OPC_stmt_threadjoin);
    store_int(c, after, 1);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.number("r"), 5.0);
    EXPECT_EQ(run.number("after"), 1.0);
    (void)r;
}

// Locals 1 and 2 (a and b) of a procedure; the starter gave a a block of
// its own before the threads started.
TEST_F(Threads, TwoThreadsAssigningDifferentLocalsBothArrive) {
    Program p;
    const int64_t ra = p.scalar("ra", 0), rb = p.scalar("rb", 0);
    call_procedure(p, {"a", "b"}, [&](Code &f) {
        store_local_string(f, 1, "zero");
        thread_block(f, [](Code &t) { store_local_string(t, 1, "one"); });
        thread_block(f, [](Code &t) {
            t.target_local(2);
            t.constant(OPC_stmt_matrix, 1, 2, false, false, TYPE_MATRIX, words_of({3, 4}));
            t.op("=");
        });
        f.op(OPC_stmt_threadjoin);
        copy_local_out(f, ra, 1);
        copy_local_out(f, rb, 2);
    }).end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.text("ra"), "s one");
    EXPECT_EQ(run.text("rb"), "m 1x2 [3 4]");
}

// Four threads run one recursive procedure at once, each in its own fast
// code over the shared code block, and sum scalars into locals of their
// own; the results come back whole.
TEST_F(Threads, ThreadsRunningOneProcedureAtOnce) {
    Program p;
    const int64_t fib = sample_programs::add_fib(p);
    const int64_t out[4] = {p.scalar("r1", 0), p.scalar("r2", 0), p.scalar("r3", 0), p.scalar("r4", 0)};
    call_procedure(p, {"a", "b", "c", "d"}, [&](Code &f) {
        for (int k = 1; k <= 4; ++k) {
            thread_block(f, [&](Code &t) {
                // local k = fib(14 + k) + sum of 1..200
                t.target_local(k);
                t.frame_proc(fib);
                t.push_int(14 + k);
                t.call_proc();
                t.op("=");
                t.push_int(1);
                t.push_int(200);
                t.push_int(1);
                const Label exit = t.label();
                const mxb::ForLoop loop = t.for_init(0, exit);
                t.target_local(k);
                t.push_local(k);
                t.vfor(0);
                t.op("+");
                t.op("=");
                t.endfor(loop);
                t.bind(exit);
            });
        }
        f.op(OPC_stmt_threadjoin);
        for (int k = 1; k <= 4; ++k) copy_local_out(f, out[k - 1], k);
    }).end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    // fib(15) .. fib(18) = 610, 987, 1597, 2584; 1 + ... + 200 = 20100.
    EXPECT_EQ(run.number("r1"), 610.0 + 20100.0);
    EXPECT_EQ(run.number("r2"), 987.0 + 20100.0);
    EXPECT_EQ(run.number("r3"), 1597.0 + 20100.0);
    EXPECT_EQ(run.number("r4"), 2584.0 + 20100.0);
}

TEST_F(Threads, TheLaterStartedThreadWinsOneLocal) {
    Program p;
    const int64_t rx = p.scalar("rx", 0);
    call_procedure(p, {"x"}, [&](Code &f) {
        store_local_string(f, 1, "zero");
        thread_block(f, [](Code &t) { store_local_string(t, 1, "first"); });
        thread_block(f, [](Code &t) { store_local_string(t, 1, "second"); });
        thread_block(f, [](Code &) {});  // changes nothing, takes nothing back
        f.op(OPC_stmt_threadjoin);
        copy_local_out(f, rx, 1);
    }).end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.text("rx"), "s second");
}

// Only what a thread changed comes back: a local the starter changed after
// the start keeps the starter's value when no thread changed it.
TEST_F(Threads, AStartersChangeStaysWhereNoThreadChangedTheLocal) {
    Program p;
    const int64_t rx = p.scalar("rx", 0), ry = p.scalar("ry", 0);
    call_procedure(p, {"x", "y"}, [&](Code &f) {
        store_local_string(f, 1, "zero");
        thread_block(f, [](Code &t) { store_local_string(t, 2, "thread"); });
        store_local_string(f, 1, "mine");
        f.op(OPC_stmt_threadjoin);
        copy_local_out(f, rx, 1);
        copy_local_out(f, ry, 2);
    }).end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.text("rx"), "s mine");
    EXPECT_EQ(run.text("ry"), "s thread");
}

// A thread's error is its own report; the run ends at the join, after
// every thread was joined.
TEST_F(Threads, AFailingBlockEndsTheRunAtTheJoin) {
    struct Case {
        const char *name;
        std::function<void(Program &, Code &)> body;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"uninitialised global", [](Program &p, Code &t) { t.push_global(p.uninitialised("u")); },
         "Variable not initialized"},
        {"value left before threadend", [](Program &, Code &t) { t.push_int(5); }, "Bad expression or missing arguments"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Program p;
        const int64_t other = p.scalar("other", 0), after = p.scalar("after", 0);
        Code &c = p.main();
        c.line(3);
        thread_block(c, [&](Code &t) {
            t.line(4);
            k.body(p, t);
        });
        thread_block(c, [&](Code &t) { store_int(t, other, 1); });
        c.line(5);
        c.op(OPC_stmt_threadjoin);
        store_int(c, after, 1);
        c.end_of_code();
        captured().errors.clear();
        Loaded run(p);
        EXPECT_EQ(run.run(), 1);
        const std::string errors = error_text();
        EXPECT_NE(errors.find(k.message), std::string::npos) << errors;
        EXPECT_NE(errors.find("(4)"), std::string::npos) << errors;  // the thread's line
        EXPECT_EQ(run.number("other"), 1.0);
        EXPECT_EQ(run.number("after"), 0.0);
    }
}

TEST_F(Threads, OutputOfABlockReachesTheOutputHook) {
    Program p;
    Code &c = p.main();
    thread_block(c, [](Code &t) {
        t.push_string("from the thread");
        t.print();
    });
    c.op(OPC_stmt_threadjoin);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_NE(output_text().find("from the thread"), std::string::npos) << output_text();
}

// A stop for the starting thread: the starter ends (stopped) once its
// thread is done; the thread goes on past the stop to its end.
TEST_F(Threads, AStopForTheStarterDoesNotEndItsThread) {
    Program p;
    const int64_t x = p.global("x", Value::matrix(1, 1, {0})), h = p.scalar("h", 0);
    Code &c = p.main();
    c.dlibrary(0, {lib_a});
    thread_block(c, [&](Code &t) {
        t.dllcall("ffi_wait_gate", {global_arg(x)});
        store_int(t, h, 9);
    });
    const Label spin = c.label();
    c.bind(spin);
    c.goto_(spin);
    c.end_of_code();
    auto gate_entered = lib_function<int()>(lib_a, "ffi_gate_entered");
    auto open_gate = lib_function<void()>(lib_a, "ffi_open_gate");
    Loaded run(p);
    std::promise<uint64_t> starter;
    auto done = std::async(std::launch::async, [&] {
        MOXEL_SetOutputHook(capture_output);
        MOXEL_SetErrorHook(capture_error);
        starter.set_value(plat_thread_self());
        return run.run();
    });
    const uint64_t id = starter.get_future().get();
    ASSERT_TRUE(test_deadline::eventually([&] { return gate_entered() != 0; }));
    ASSERT_EQ(MOXEL_RequestStop(static_cast<unsigned long>(id)), 0);
    open_gate();
    ASSERT_EQ(done.wait_for(test_deadline::HANG), std::future_status::ready);
    EXPECT_EQ(done.get(), 2);
    EXPECT_EQ(run.number("x"), 1.0);
    EXPECT_EQ(run.number("h"), 9.0);
}

// Two blocks that each wait at a barrier for the other: they run at once.
TEST_F(Threads, TwoBlocksCallingIntoALibraryRunAtOnce) {
    Program p;
    const int64_t ra = p.scalar("ra", 0), rb = p.scalar("rb", 0);
    call_procedure(p, {"a", "b"}, [&](Code &f) {
        f.dlibrary(0, {lib_a});
        for (int k : {1, 2}) {
            f.target_local(k);
            f.constant(OPC_stmt_matrix, 1, 1, false, false, TYPE_MATRIX, words_of({0}));
            f.op("=");
        }
        thread_block(f, [](Code &t) { t.dllcall("ffi_barrier2", {Arg{7, 1}}); });
        thread_block(f, [](Code &t) { t.dllcall("ffi_barrier2", {Arg{7, 2}}); });
        f.op(OPC_stmt_threadjoin);
        copy_local_out(f, ra, 1);
        copy_local_out(f, rb, 2);
    }).end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.text("ra"), "m 1x1 [1]");
    EXPECT_EQ(run.text("rb"), "m 1x1 [1]");
}

// However a run ends, the threads it never joined are joined first: their
// work is done when the run returns.
TEST_F(Threads, ThreadsNeverJoinedEndWithTheRun) {
    struct Case {
        const char *name;
        std::function<void(Program &, Code &)> ending;
        int32_t result;
        bool globals_kept;
    };
    const std::vector<Case> cases = {
        {"end of code", [](Program &, Code &) {}, 0, true},
        {"end", [](Program &, Code &c) { c.end(); }, 0, true},
        {"an error", [](Program &p, Code &c) { c.push_global(p.uninitialised("u")); }, 1, true},
        {"stop", [](Program &, Code &c) { c.op(OPC_stmt_stop); c.word(1); }, 0, true},
        {"system", [](Program &, Code &c) { c.op(OPC_stmt_system); }, 0, false},
        {"new", [](Program &, Code &c) { c.op(OPC_stmt_new); }, 1, false},
    };
    auto slow_sets = lib_function<int()>(lib_a, "ffi_slow_sets");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Program p;
        const int64_t g = p.global("g", Value::matrix(1, 1, {0}));
        Code &c = p.main();
        c.dlibrary(0, {lib_a});
        thread_block(c, [&](Code &t) { t.dllcall("ffi_slow_set", {global_arg(g)}); });
        k.ending(p, c);
        c.end_of_code();
        const int before = slow_sets();
        Loaded run(p);
        EXPECT_EQ(run.run(), k.result);
        EXPECT_EQ(slow_sets(), before + 1);
        if (k.globals_kept) {
            EXPECT_EQ(run.number("g"), 7.0);
        }
    }
}

// Two threads meet at a barrier, then assign one global in a loop of 2000
// turns each: the changes take the workspace's lock, so no block is freed
// twice or under the other.
TEST_F(Threads, GlobalsChangedByTwoThreadsAtOnce) {
    Program p;
    const int64_t g = p.global("g", Value::string("start"));
    const int64_t met1 = p.scalar("met1", 0), met2 = p.scalar("met2", 0);
    Code &c = p.main();
    c.dlibrary(0, {lib_a});
    for (const auto &[text, met] : {std::pair{"left", met1}, std::pair{"right", met2}}) {
        thread_block(c, [&, &text = text, &met = met](Code &t) {
            t.dllcall("ffi_barrier2", {global_arg(met)});
            t.push_int(1);
            t.push_int(2000);
            t.push_int(1);
            const Label exit = t.label();
            const mxb::ForLoop loop = t.for_init(0, exit);
            store_string(t, g, text);
            t.endfor(loop);
            t.bind(exit);
        });
    }
    c.op(OPC_stmt_threadjoin);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.number("met1"), 1.0);
    EXPECT_EQ(run.number("met2"), 1.0);
    const std::string value = run.text("g");
    EXPECT_TRUE(value == "s left" || value == "s right") << value;
}

TEST_F(Threads, RunInsideABlockIsRefused) {
    Program p;
    const int64_t after = p.scalar("after", 0);
    Code &c = p.main();
    thread_block(c, [](Code &t) {
        t.push_string("other.mxc");
        t.op(OPC_stmt_run);
        t.word(1);
    });
    c.op(OPC_stmt_threadjoin);
    store_int(c, after, 1);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 1);
    EXPECT_NE(error_text().find("Cannot call RUN from inside thread"), std::string::npos) << error_text();
    EXPECT_EQ(run.number("after"), 0.0);
}

// A thread the system will not start: 576 with the system's text; a
// thread started before it is joined, and the run ends. In a procedure,
// the blocks lent for the thread go back to their locals.
std::atomic<int> creations{0};
std::atomic<int> failing_creation{0};

TEST_F(Threads, AThreadTheSystemWillNotStartEndsTheRun) {
    platform_calls.thread_create = [](void *(*start)(void *), void *argument, uint64_t *handle) {
        if (++creations == failing_creation) {
            errno = EAGAIN;
            return -1;
        }
        pthread_t t;
        const int rc = pthread_create(&t, nullptr, start, argument);
        *handle = static_cast<uint64_t>(t);
        return rc == 0 ? 0 : -1;
    };
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        creations = 0;
        failing_creation = failing;
        Program p;
        const int64_t first = p.scalar("first", 0), after = p.scalar("after", 0);
        call_procedure(p, {"a"}, [&](Code &f) {
            store_local_string(f, 1, "zero");
            thread_block(f, [&](Code &t) { store_int(t, first, 1); });
            thread_block(f, [](Code &) {});
            store_int(f, after, 1);
        }).end_of_code();
        captured().errors.clear();
        Loaded run(p);
        EXPECT_EQ(run.run(), 1);
        char text[256];
        const std::string errors = error_text();
        EXPECT_NE(errors.find("Threading error"), std::string::npos) << errors;
        EXPECT_NE(errors.find(strerror_r(EAGAIN, text, sizeof text)), std::string::npos) << errors;
        EXPECT_EQ(run.number("first"), failing == 1 ? 0.0 : 1.0);
        EXPECT_EQ(run.number("after"), 0.0);
    }
}

// A procedure that returns before its threads are joined: the join in the
// caller drops what they changed of the procedure's locals, and neither
// side frees a block the other holds.
TEST_F(Threads, AProcedureReturningBeforeTheJoin) {
    Program p;
    const int64_t after = p.scalar("after", 0);
    call_procedure(p, {"a"}, [&](Code &f) {
        store_local_string(f, 1, "zero");
        thread_block(f, [](Code &t) { store_local_string(t, 1, "one"); });
    });
    Code &c = p.main();
    c.op(OPC_stmt_threadjoin);
    store_int(c, after, 1);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.number("after"), 1.0);
}

// A block that starts and joins threads of its own.
TEST_F(Threads, BlocksStartThreadsOfTheirOwn) {
    Program p;
    const int64_t inner = p.scalar("inner", 0), outer = p.scalar("outer", 0);
    Code &c = p.main();
    thread_block(c, [&](Code &t) {
        thread_block(t, [&](Code &u) { store_int(u, inner, 2); });
        t.op(OPC_stmt_threadjoin);
        store_int(t, outer, 1);
    });
    c.op(OPC_stmt_threadjoin);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.number("inner"), 2.0);
    EXPECT_EQ(run.number("outer"), 1.0);
}

// A replace waits for the calls into the old libraries that are running:
// the thread's call into A is still inside when the starter replaces the
// list; A is unloaded only after the call returned.
std::atomic<int> inside_at_close{-1};

TEST_F(Threads, ALibraryReplaceWaitsForCallsInFlight) {
    platform_calls.dlclose = [](void *module) {
        static auto running = lib_function<int()>(lib_a, "ffi_gate_running");
        inside_at_close = running();
        return dlclose(module);
    };
    Program p;
    const int64_t x = p.global("x", Value::matrix(1, 1, {0})), entered = p.scalar("entered", 0);
    Code &c = p.main();
    const Label past = c.label();
    c.dlibrary(0, {lib_a});
    c.thread_begin(past);
    c.dllcall("ffi_wait_gate", {global_arg(x)});
    c.op(OPC_stmt_threadend);
    c.bind(past);
    c.dllcall("ffi_wait_entered", {global_arg(entered)});
    c.dlibrary(3);
    c.op(OPC_stmt_threadjoin);
    c.end_of_code();
    auto gate_entered = lib_function<int()>(lib_a, "ffi_gate_entered");
    auto open_gate = lib_function<void()>(lib_a, "ffi_open_gate");
    auto opener = std::async(std::launch::async, [&] {
        test_deadline::eventually([&] { return gate_entered() != 0; });
        // Time for the starter to reach the unload; a wrong unload would
        // happen meanwhile and be seen below.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        open_gate();
    });
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    opener.get();
    EXPECT_EQ(run.number("entered"), 1.0);
    EXPECT_EQ(run.number("x"), 1.0);
    EXPECT_EQ(inside_at_close.load(), 0);
}

}  // namespace
}  // namespace ffi_test

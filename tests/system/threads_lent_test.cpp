// Values lent to a frame on one thread keep their value while another
// thread stores into the global they came from: the starter's store
// against what a thread's frame was given (an argument of the procedure
// that started it) or lends after its start (an argument of a call or of a
// gosub it makes), and a thread's store against what the starter's stack
// lends (an operand waiting below the call that starts the thread, the
// starter's own argument read before the join). Matrices replaced and
// changed by element, strings, string arrays, sparse matrices, structure
// members and the rndus and rndns seeds. The two sides meet at a barrier
// of the test library, so the store always comes first; each program then
// allocates a block the size of the one the store let go (which would take
// it over) before the lent value is printed, and must print what a
// program that prints the value it had gives.
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/lent_programs.h"
#include "tests/system/ffi_fixture.h"

namespace ffi_test {
namespace {

using LentAcrossThreads = Engine;
using lent_programs::define;
using lent_programs::noise;
using lent_programs::print_line;
using lent_programs::store_global;

// Both sides of one meeting, each with a global of its own for the result.
void meet(Program &p, Code &c, const char *mine) { c.dllcall("ffi_barrier2", {Arg{6, p.item_of(mine)}}); }

const Value k1234 = Value::matrix(1, 4, {1, 2, 3, 4});

// One kind of value lent and the store that changes where it came from.
struct Kind {
    std::string what;
    std::function<void(Program &)> globals;
    std::function<void(Program &, Code &)> setup = [](Program &, Code &) {};
    std::function<void(Program &, Code &)> lend;          // pushes g
    std::function<void(Program &, Code &, int64_t)> store;  // into g; the local it may use
    std::function<void(Code &, int64_t)> show;            // prints what local k holds
    std::function<void(Program &, Code &)> original;      // pushes the value g had
    int32_t size = 4;
    int pop_kind = 7;  // of the local that pop stores it into; 0: no local takes it
};

void show_plain(Code &c, int64_t k) {
    c.push_local(k);
    print_line(c);
}

std::vector<Kind> kinds() {
    const auto push_g = [](Program &p, Code &c) { c.push_global(p.item_of("g")); };
    const auto zero_g = [](Program &p, Code &c, int64_t) { store_global(p, c, "g", [](Code &v) { v.push_int(0); }); };
    const auto matrix_g = [](Program &p) {
        p.global("g", k1234);
        p.global("h", Value::matrix(1, 4, {5, 6, 7, 8}));
    };
    const auto seed_g = [](Program &p) { p.global("g", Value::matrix(1, 1, {12345})); };
    const auto seeded = [](int32_t opcode) {
        return [opcode](Program &p, Code &c, int64_t y) {
            c.target_local(y);  // y = rndus(1, 1, g): g steps in place
            c.push_int(1);
            c.push_int(1);
            c.push_global(p.item_of("g"));
            c.op(opcode);
            c.op("=");
        };
    };
    const auto rec = [](Program &p) {
        const int32_t def = p.struct_def("rec", {{"x", 6}, {"n", 16}});
        p.global("g", Value::structure(def, 1, 1, {{k1234, Value::scalar_value(5)}}));
        p.global("orig", k1234);
    };
    std::vector<Kind> list;
    list.push_back({.what = "a matrix replaced by a scalar",
                    .globals = matrix_g,
                    .lend = push_g,
                    .store = zero_g,
                    .show = show_plain,
                    .original = push_g});
    list.push_back({.what = "a matrix given another of its size",
                    .globals = matrix_g,
                    .lend = push_g,
                    .store =
                        [](Program &p, Code &c, int64_t) {
                            store_global(p, c, "g", [&](Code &v) { v.push_global(p.item_of("h")); });
                        },
                    .show = show_plain,
                    .original = push_g});
    list.push_back({.what = "an element of a matrix changed",
                    .globals = matrix_g,
                    .lend = push_g,
                    .store =
                        [](Program &p, Code &c, int64_t) {
                            c.indexed_target_global(p.item_of("g"));
                            c.push_int(2);
                            c.op(OPC_op_index_close);
                            c.push_int(99);
                            c.op("=");
                        },
                    .show = show_plain,
                    .original = push_g});
    const auto text_g = [](Program &p) { p.global("g", Value::string("a text of thirty-two characters.")); };
    list.push_back({.what = "a string replaced",
                    .globals = text_g,
                    .lend = [](Program &p, Code &c) { c.push_global(p.item_of("g"), 13); },
                    .store = zero_g,
                    .show =
                        [](Code &c, int64_t k) {
                            c.push_local(k, 10);
                            print_line(c);
                        },
                    .original = [](Program &p, Code &c) { c.push_global(p.item_of("g"), 13); }});
    const auto texts_g = [](Program &p) {
        p.global("g", Value::string_array(2, 2, {"first text", "second", "third text", "fourth"}));
    };
    list.push_back({.what = "a string array replaced",
                    .globals = texts_g,
                    .lend = [](Program &p, Code &c) { c.push_global(p.item_of("g"), 15); },
                    .store =
                        [](Program &p, Code &c, int64_t) {
                            store_global(p, c, "g", [](Code &v) { v.push_string("another"); }, 15);
                        },
                    .show =
                        [](Code &c, int64_t k) {
                            c.push_local(k, 2);
                            print_line(c);
                        },
                    .original = [](Program &p, Code &c) { c.push_global(p.item_of("g"), 15); }});
    const auto sparse_g = [](Program &p) {
        p.global("d", Value::matrix(2, 2, {1, 0, 0, 4}));
        p.global("z", Value::matrix(2, 2, {0, 9, 9, 0}));
        p.global("g", Value::sparse());
    };
    const auto densetosp = [](const char *from) {
        return [from](Program &p, Code &c) {
            c.target_global(p.item_of("g"), 38);
            c.push_global(p.item_of(from));
            c.push_int(0);
            c.op(OPC_intr_densetosp);
            c.op("=");
        };
    };
    list.push_back({.what = "a sparse matrix replaced",
                    .globals = sparse_g,
                    .setup = densetosp("d"),
                    .lend = [](Program &p, Code &c) { c.push_global(p.item_of("g"), 38); },
                    .store = [=](Program &p, Code &c, int64_t) { densetosp("z")(p, c); },
                    .show =
                        [](Code &c, int64_t k) {
                            c.push_local(k, 39);
                            c.op(OPC_intr_sptodense);
                            print_line(c);
                        },
                    .original = [](Program &p, Code &c) { c.push_global(p.item_of("d")); },
                    .pop_kind = 39});
    list.push_back({.what = "a member of a structure stored",
                    .globals = rec,
                    .lend = [](Program &p, Code &c) { c.struct_path(19, p.item_of("g"), {}); },
                    .store =
                        [](Program &p, Code &c, int64_t) {
                            c.struct_path(512 + 21, p.item_of("g"), {0});  // g.x = 0
                            c.push_int(0);
                            c.op("=");
                        },
                    .show =
                        [](Code &c, int64_t k) {
                            c.struct_path(22, k, {0});  // a.x
                            print_line(c);
                        },
                    .original = [](Program &p, Code &c) { c.push_global(p.item_of("orig")); },
                    .pop_kind = 0});
    list.push_back({.what = "a member lent, the structure's element changed",
                    .globals = rec,
                    .lend = [](Program &p, Code &c) { c.struct_path(21, p.item_of("g"), {0}); },
                    .store =
                        [](Program &p, Code &c, int64_t) {
                            c.struct_path(768 + 21, p.item_of("g"), {0});  // g.x[2] = 99
                            c.push_int(2);
                            c.op(OPC_op_index_close);
                            c.push_int(99);
                            c.op("=");
                        },
                    .show = show_plain,
                    .original = [](Program &p, Code &c) { c.push_global(p.item_of("orig")); }});
    list.push_back({.what = "the seed of rndus",
                    .globals = seed_g,
                    .lend = push_g,
                    .store = seeded(OPC_intr_rndus),
                    .show = show_plain,
                    .original = push_g,
                    .size = 1});
    list.push_back({.what = "the seed of rndns",
                    .globals = seed_g,
                    .lend = push_g,
                    .store = seeded(OPC_intr_rndns),
                    .show = show_plain,
                    .original = push_g,
                    .size = 1});
    return list;
}

// The start of every program here: the kind's globals, the procedures
// named (declared in that order; their items in that order), the meetings'
// results and the library.
std::vector<int64_t> begin_program(Program &p, const Kind &k, std::initializer_list<const char *> procedures) {
    k.globals(p);
    std::vector<int64_t> items;
    for (const char *name : procedures) items.push_back(p.declare(name));
    p.scalar("met1", 0);
    p.scalar("met2", 0);
    p.main().dlibrary(0, {lib_a});
    return items;
}

// The main code's end: the kind's setup, then the call of proc with what
// `args` pushes.
void call_from_main(Program &p, const Kind &k, int64_t proc, const std::function<void(Code &)> &args = [](Code &) {}) {
    Code &c = p.main();
    k.setup(p, c);
    c.frame_proc(proc);
    args(c);
    c.call_proc();
    c.end_of_code();
}

// A thread runs `thread` while its starter runs `starter`, then joins it.
void with_thread(Code &b, const std::function<void()> &thread, const std::function<void()> &starter) {
    const Label past = b.label();
    b.thread_begin(past);
    thread();
    b.op(OPC_stmt_threadend);
    b.bind(past);
    starter();
    b.op(OPC_stmt_threadjoin);
}

// proc p(a) with locals t and y: a thread waits for the starter, which
// stores into g and makes its noise first, then prints a.
Program starter_stores(const Kind &k) {
    Program p;
    const int64_t proc = begin_program(p, k, {"p"})[0];
    define(p, proc, TYPE_PROC, {Var{"a1"}}, {Var{"t"}, Var{"y"}}, 0, [&](Code &b) {
        with_thread(
            b,
            [&] {
                meet(p, b, "met1");
                k.show(b, 1);
            },
            [&] {
                k.store(p, b, 3);
                noise(b, 2, k.size);
                meet(p, b, "met2");
            });
        b.retp();
    });
    call_from_main(p, k, proc, [&](Code &c) { k.lend(p, c); });
    return p;
}

// The starter's part in proc p() with locals t and y where the thread lends
// after its start: the first meeting waits for the thread's lend, then it
// stores into g and makes its noise, and the second lets the thread print.
void starter_stores_between_meetings(Program &p, Code &b, const Kind &k) {
    meet(p, b, "met2");
    k.store(p, b, 2);
    noise(b, 1, k.size);
    meet(p, b, "met2");
}

// The same, with what a thread lends taken from g after its start: the
// argument of a call it makes (pr(g), which waits, then prints), or the
// argument of a gosub (whose subroutine waits in t = wait(), as a foreign
// call takes no operands below it and a call statement drops them, then
// pops it into y and prints y).
Program starter_stores_under_a_threads_call(const Kind &k) {
    Program p;
    const std::vector<int64_t> procs = begin_program(p, k, {"p", "pr"});
    const int64_t proc = procs[0], pr = procs[1];
    define(p, pr, TYPE_PROC, {Var{"a1"}}, {}, 0, [&](Code &b) {
        meet(p, b, "met1");
        meet(p, b, "met1");
        k.show(b, 1);
        b.retp();
    });
    define(p, proc, TYPE_PROC, {}, {Var{"t"}, Var{"y"}}, 0, [&](Code &b) {
        with_thread(
            b,
            [&] {
                b.frame_proc(pr);
                k.lend(p, b);
                b.call_proc();
            },
            [&] { starter_stores_between_meetings(p, b, k); });
        b.retp();
    });
    call_from_main(p, k, proc);
    return p;
}

Program starter_stores_under_a_threads_gosub(const Kind &k) {
    Program p;
    const std::vector<int64_t> procs = begin_program(p, k, {"p", "wait"});
    const int64_t proc = procs[0], wait = procs[1];
    define(p, wait, TYPE_PROC, {}, {}, 1, [&](Code &b) {
        meet(p, b, "met1");
        meet(p, b, "met1");
        b.push_int(0);
        b.retp();
    });
    define(p, proc, TYPE_PROC, {}, {Var{"t"}, Var{"y"}}, 0, [&](Code &b) {
        with_thread(
            b,
            [&] {
                const Label sub = b.label(), after = b.label();
                k.lend(p, b);
                b.gosub(sub);
                b.goto_(after);
                b.bind(sub);
                b.target_local(1);
                b.frame_proc(wait);
                b.call_proc();
                b.op("=");
                b.target_local(2, k.pop_kind);
                b.op(OPC_stmt_pop);
                k.show(b, 2);
                b.return_();
                b.bind(after);
            },
            [&] { starter_stores_between_meetings(p, b, k); });
        b.retp();
    });
    call_from_main(p, k, proc);
    return p;
}

// pr(g, q()): q starts a thread that stores into g and makes its noise, and
// joins it; pr prints its first argument.
Program thread_stores_below_a_call(const Kind &k) {
    Program p;
    const std::vector<int64_t> procs = begin_program(p, k, {"pr", "q"});
    const int64_t pr = procs[0], q = procs[1];
    define(p, pr, TYPE_PROC, {Var{"a1"}, Var{"a2"}}, {}, 0, [&](Code &b) {
        k.show(b, 1);
        b.retp();
    });
    define(p, q, TYPE_PROC, {}, {Var{"t"}, Var{"y"}}, 1, [&](Code &b) {
        with_thread(
            b,
            [&] {
                k.store(p, b, 2);
                noise(b, 1, k.size);
            },
            [] {});
        b.push_int(0);
        b.retp();
    });
    call_from_main(p, k, pr, [&](Code &c) {
        k.lend(p, c);
        c.frame_proc(q);
        c.call_proc();
    });
    return p;
}

// proc p(a): a thread stores into g and makes its noise, then meets the
// starter, which prints a before it joins.
Program thread_stores_under_the_starter(const Kind &k) {
    Program p;
    const int64_t proc = begin_program(p, k, {"p"})[0];
    define(p, proc, TYPE_PROC, {Var{"a1"}}, {Var{"t"}, Var{"y"}}, 0, [&](Code &b) {
        with_thread(
            b,
            [&] {
                k.store(p, b, 3);
                noise(b, 2, k.size);
                meet(p, b, "met1");
            },
            [&] {
                meet(p, b, "met2");
                k.show(b, 1);
            });
        b.retp();
    });
    call_from_main(p, k, proc, [&](Code &c) { k.lend(p, c); });
    return p;
}

// Prints the value g had.
Program reference(const Kind &k) {
    Program p;
    k.globals(p);
    Code &c = p.main();
    k.original(p, c);
    print_line(c);
    c.end_of_code();
    return p;
}

// The program's output, and its run's result; met1 and met2 say whether
// both sides came to the meeting.
struct Outcome {
    int32_t status;
    std::string output;
    double met1, met2;
};

Outcome run_once(const Program &p) {
    {
        std::lock_guard<std::mutex> guard(captured().mutex);
        captured().output.clear();
        captured().errors.clear();
    }
    Loaded run(p);
    // Program images bring no structure definitions into the workspace.
    struct_member_desc d[2] = {{6, 0, "x"}, {16, 0, "n"}};
    EXPECT_EQ(struct_def_add(run.ws(), "rec", 2, d), 0);
    const int32_t status = run.run();
    return {status, output_text(), run.number("met1"), run.number("met2")};
}

TEST_F(LentAcrossThreads, ALentValueKeepsItsValueWhateverTheOtherThreadStores) {
    struct Direction {
        const char *what;
        Program (*program)(const Kind &);
        bool meets;
        bool pops = false;
    };
    const Direction directions[] = {
        {"the starter stores, a thread's argument", starter_stores, true},
        {"the starter stores, an argument of a thread's call", starter_stores_under_a_threads_call, true},
        {"the starter stores, a thread's gosub argument", starter_stores_under_a_threads_gosub, true, true},
        {"a thread stores, an operand below the starter's call", thread_stores_below_a_call, false},
        {"a thread stores, the starter's argument", thread_stores_under_the_starter, true},
    };
    for (const Kind &k : kinds()) {
        const Outcome want = run_once(reference(k));
        ASSERT_EQ(want.status, 0) << k.what << "\n" << error_text();
        for (const Direction &d : directions) {
            if (d.pops && k.pop_kind == 0) continue;
            SCOPED_TRACE(std::string(k.what) + "; " + d.what);
            for (bool direct : {true, false}) {
                const bool was = set_direct_paths(direct);
                const Program p = d.program(k);
                const Outcome got = run_once(p);
                set_direct_paths(was);
                EXPECT_EQ(got.status, 0) << (direct ? "direct" : "handlers") << "\n" << error_text();
                EXPECT_EQ(got.output, want.output) << (direct ? "direct" : "handlers");
                if (d.meets) {
                    EXPECT_EQ(got.met1, 1.0);
                    EXPECT_EQ(got.met2, 1.0);
                }
            }
        }
    }
}

}  // namespace
}  // namespace ffi_test

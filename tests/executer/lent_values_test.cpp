// A value lent to a frame (an argument taken from a global or from the
// caller's local, an operand waiting below a call, a gosub's argument)
// keeps the value it had until its frame lets it go, whatever the code it
// calls stores into the variable it came from: matrices, strings, string
// arrays, sparse matrices and structures, stores whole, by element and by
// member. Each program prints what the lent value holds after the store
// and a block of the same size has been allocated (which would take the
// freed block over), and must print what a program that prints the value
// it had gives, with the direct paths on and off.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/executer/opcodes.h"
#include "kernel/include/moxel.h"
#include "tests/executer/exec_fixture.h"
#include "tests/support/lent_programs.h"
#include "tests/support/mxasm/assembler.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

using mxb::Code;
using mxb::Program;
using mxb::Value;
using mxb::Var;

using exec_test::Ran;
using lent_programs::define;
using lent_programs::noise;
using lent_programs::print_line;
using lent_programs::store_global;

// Program images bring no structure definitions into the workspace: the
// default instance of a local structure needs the programs' one there.
Ran run_once(const Program &p, bool direct) {
    exec_test::RunHooks at;
    at.loaded = [](WorkspaceHandle_t *ws, ProgramHandle_t *) {
        struct_member_desc d[2] = {{6, 0, "x"}, {16, 0, "n"}};
        ASSERT_EQ(struct_def_add(ws->ws->state, "rec", 2, d), 0);
    };
    return exec_test::run_through_interface(p, direct, at);
}

// proc p(a) with locals t and y: `store` changes what a came from (p's
// code sees the program's globals), then the noise, then `show` prints
// what a holds. The main code makes the call with `lend` pushing the
// argument, after `setup`.
struct Lending {
    std::function<void(Program &, Code &)> setup = [](Program &, Code &) {};
    std::function<void(Program &, Code &)> lend;
    std::function<void(Program &, Code &)> store;
    std::function<void(Code &)> show = [](Code &c) {
        c.push_local(1);
        print_line(c);
    };
    int32_t size = 4;
};

// The main code: `setup`, then the call of proc with the pushes of `args`.
void call_from_main(Program &p, int64_t proc, const std::function<void(Code &)> &args,
                    const std::function<void(Code &)> &setup = [](Code &) {}) {
    Code &c = p.main();
    c.file(1, 1);
    setup(c);
    c.line(2);
    c.frame_proc(proc);
    args(c);
    c.call_proc();
    c.end_of_code();
}

Program lending(const std::function<void(Program &)> &globals, const Lending &l) {
    Program p;
    globals(p);
    const int64_t proc = p.declare("p");
    define(p, proc, TYPE_PROC, {Var{"a"}}, {Var{"t"}, Var{"y"}}, 0, [&](Code &b) {
        b.line(10);
        l.store(p, b);
        b.line(11);
        noise(b, 2, l.size);
        b.line(12);
        l.show(b);
        b.retp();
    });
    call_from_main(p, proc, [&](Code &c) { l.lend(p, c); }, [&](Code &c) { l.setup(p, c); });
    return p;
}

// Prints what `show_value` pushes, `times` times: the value the lent one had.
Program reference(const std::function<void(Program &)> &globals,
                  const std::function<void(Program &, Code &)> &show_value, int times = 1) {
    Program p;
    globals(p);
    Code &c = p.main();
    c.file(1, 1);
    for (int k = 0; k < times; ++k) {
        show_value(p, c);
        print_line(c);
    }
    c.end_of_code();
    return p;
}

struct Case {
    std::string what;
    std::function<Program()> program;
    std::function<Program()> expected;
};

const Value k1234 = Value::matrix(1, 4, {1, 2, 3, 4});

std::vector<Case> cases() {
    const auto g1234 = [](Program &p) {
        p.global("g", k1234);
        p.global("h", Value::matrix(1, 4, {5, 6, 7, 8}));
    };
    const auto push_g = [](Program &p, Code &c) { c.push_global(p.item_of("g")); };
    const auto zero_g = [](Program &p, Code &c) { store_global(p, c, "g", [](Code &v) { v.push_int(0); }); };
    std::vector<Case> list;

    // The two programs of the fault: g = {1,2,3,4}; p(g); with
    // proc p(a); g = 0; t = ones(4,1) .* 7; print a; endp.
    list.push_back({"a global matrix reassigned a scalar",
                    [=] {
                        return lending(g1234, {.lend = push_g, .store = zero_g});
                    },
                    [=] { return reference(g1234, push_g); }});
    // g = ones(100000,1); p(g); with g = 0, the noise, then sumc(a).
    list.push_back(
        {"ones(100000,1) lent, then sumc of the argument",
         [=] {
             Lending l;
             l.size = 100000;
             l.setup = [](Program &p, Code &c) {
                 c.target_global(p.item_of("g"));
                 c.push_int(100000);
                 c.push_int(1);
                 c.op(OPC_intr_ones);
                 c.op(OPC_op_assign);
             };
             l.lend = push_g;
             l.store = zero_g;
             l.show = [](Code &c) {
                 c.push_local(1);
                 c.op(OPC_intr_sumc);
                 print_line(c);
             };
             return lending([](Program &p) { p.uninitialised("g"); }, l);
         },
         [] { return reference([](Program &) {}, [](Program &, Code &c) { c.push_int(100000); }); }});
    // The block reused in place: a store of a borrowed value of the same size.
    list.push_back({"a global matrix given another of its size",
                    [=] {
                        return lending(g1234, {.lend = push_g, .store = [](Program &p, Code &c) {
                                                   store_global(p, c, "g", [&](Code &v) { v.push_global(p.item_of("h")); });
                                               }});
                    },
                    [=] { return reference(g1234, push_g); }});
    list.push_back({"a global matrix given a fresh value",
                    [=] {
                        return lending(g1234, {.lend = push_g, .store = [](Program &p, Code &c) {
                                                   store_global(p, c, "g", [&](Code &v) {
                                                       v.push_global(p.item_of("h"));
                                                       v.push_int(1);
                                                       v.op(OPC_op_add);
                                                   });
                                               }});
                    },
                    [=] { return reference(g1234, push_g); }});
    list.push_back({"an element of a global matrix changed",
                    [=] {
                        return lending(g1234, {.lend = push_g, .store = [](Program &p, Code &c) {
                                                   c.indexed_target_global(p.item_of("g"));
                                                   c.push_int(2);
                                                   c.op(OPC_op_index_close);
                                                   c.push_int(99);
                                                   c.op(OPC_op_assign);
                                               }});
                    },
                    [=] { return reference(g1234, push_g); }});
    // Stores of built-ins and statements that change a variable in place.
    const auto g1234iv = [](Program &p) {
        p.global("g", k1234);
        p.global("iv", Value::matrix(2, 1, {1, 2}));
    };
    list.push_back({"setarray on a lent global",
                    [=] {
                        return lending(g1234iv, {.lend = push_g, .store = [](Program &p, Code &c) {
                                                     c.target_global(p.item_of("g"));
                                                     c.push_global(p.item_of("iv"));
                                                     c.push_int(99);
                                                     c.op(OPC_stmt_setarray);
                                                 }});
                    },
                    [=] { return reference(g1234iv, push_g); }});
    const auto gseed = [](Program &p) { p.global("g", Value::matrix(1, 1, {12345})); };
    list.push_back({"a lent global seed stepped by rndus",
                    [=] {
                        return lending(gseed, {.lend = push_g, .store = [](Program &p, Code &c) {
                                                   c.target_local(3);  // y = rndus(1, 1, g)
                                                   c.push_int(1);
                                                   c.push_int(1);
                                                   c.push_global(p.item_of("g"));
                                                   c.op(OPC_intr_rndus);
                                                   c.op(OPC_op_assign);
                                               }});
                    },
                    [=] { return reference(gseed, push_g); }});
    const auto gindex = [](Program &p) {
        p.global("g", Value::matrix(2, 1, {1, 1}));
        p.global("o", Value::matrix(2, 1, {2, 2}));
    };
    list.push_back({"a lent global index stepped by loopnextindex",
                    [=] {
                        return lending(gindex, {.lend = push_g, .store = [](Program &p, Code &c) {
                                                    c.target_global(p.item_of("g"));
                                                    c.push_global(p.item_of("o"));
                                                    mxb::Label on = c.label();
                                                    c.loopnextindex(on);
                                                    c.bind(on);
                                                }});
                    },
                    [=] { return reference(gindex, push_g); }});
    // The same global lent twice, to one call.
    list.push_back({"a global lent as two arguments",
                    [=] {
                        Program p;
                        g1234(p);
                        const int64_t proc = p.declare("p");
                        define(p, proc, TYPE_PROC, {Var{"a"}, Var{"b"}}, {Var{"t"}}, 0, [&](Code &b) {
                            b.line(10);
                            zero_g(p, b);
                            noise(b, 3, 4);
                            for (int k : {1, 2}) {
                                b.push_local(k);
                                print_line(b);
                            }
                            b.retp();
                        });
                        call_from_main(p, proc, [&](Code &c) {
                            push_g(p, c);
                            push_g(p, c);
                        });
                        return p;
                    },
                    [=] { return reference(g1234, push_g, 2); }});
    // Lent on: p passes its argument to q, which stores into the global.
    list.push_back({"an argument lent on to a deeper call",
                    [=] {
                        Program p;
                        g1234(p);
                        const int64_t q = p.declare("q");
                        const int64_t proc = p.declare("p");
                        define(p, q, TYPE_PROC, {Var{"b"}}, {Var{"t"}}, 0, [&](Code &b) {
                            b.line(20);
                            zero_g(p, b);
                            noise(b, 2, 4);
                            b.push_local(1);
                            print_line(b);
                            b.retp();
                        });
                        define(p, proc, TYPE_PROC, {Var{"a"}}, {Var{"t"}}, 0, [&](Code &b) {
                            b.line(10);
                            b.frame_proc(q);
                            b.push_local(1);
                            b.call_proc();
                            noise(b, 2, 4);
                            b.push_local(1);
                            print_line(b);
                            b.retp();
                        });
                        call_from_main(p, proc, [&](Code &c) { push_g(p, c); });
                        return p;
                    },
                    [=] { return reference(g1234, push_g, 2); }});

    // Strings and string arrays.
    const auto gtext = [](Program &p) { p.global("g", Value::string("a text of thirty-two characters.")); };
    list.push_back({"a global string reassigned",
                    [=] {
                        Lending l;
                        l.lend = [](Program &p, Code &c) { c.push_global(p.item_of("g"), 13); };
                        l.store = zero_g;
                        l.show = [](Code &c) {
                            c.push_local(1, 10);
                            print_line(c);
                        };
                        return lending(gtext, l);
                    },
                    [=] { return reference(gtext, [](Program &p, Code &c) { c.push_global(p.item_of("g"), 13); }); }});
    const auto gsa = [](Program &p) {
        p.global("g", Value::string_array(2, 2, {"first text", "second", "third text", "fourth"}));
    };
    list.push_back({"a global string array reassigned",
                    [=] {
                        Lending l;
                        l.lend = [](Program &p, Code &c) { c.push_global(p.item_of("g"), 15); };
                        l.store = [](Program &p, Code &c) {
                            store_global(p, c, "g", [](Code &v) { v.push_string("another"); }, 15);
                        };
                        l.show = [](Code &c) {
                            c.push_local(1, 2);
                            print_line(c);
                        };
                        return lending(gsa, l);
                    },
                    [=] { return reference(gsa, [](Program &p, Code &c) { c.push_global(p.item_of("g"), 15); }); }});

    // A sparse matrix: g = densetosp(d, 0), replaced by another.
    const auto gsparse = [](Program &p) {
        p.global("d", Value::matrix(2, 2, {1, 0, 0, 4}));
        p.global("z", Value::matrix(2, 2, {0, 9, 9, 0}));
        p.global("g", Value::sparse());
    };
    const auto make_sparse = [](Program &p, Code &c) {
        c.target_global(p.item_of("g"), 38);
        c.push_global(p.item_of("d"));
        c.push_int(0);
        c.op(OPC_intr_densetosp);
        c.op(OPC_op_assign);
    };
    list.push_back({"a global sparse matrix replaced",
                    [=] {
                        Lending l;
                        l.setup = make_sparse;
                        l.lend = [](Program &p, Code &c) { c.push_global(p.item_of("g"), 38); };
                        l.store = [](Program &p, Code &c) {
                            c.target_global(p.item_of("g"), 38);
                            c.push_global(p.item_of("z"));
                            c.push_int(0);
                            c.op(OPC_intr_densetosp);
                            c.op(OPC_op_assign);
                        };
                        l.show = [](Code &c) {
                            c.push_local(1, 39);
                            c.op(OPC_intr_sptodense);
                            print_line(c);
                        };
                        return lending(gsparse, l);
                    },
                    [=] { return reference(gsparse, [](Program &p, Code &c) { c.push_global(p.item_of("d")); }); }});

    // Structures: g.x lent whole or as the member, g.x stored, g replaced.
    const auto gstruct = [](Program &p) {
        const int32_t def = p.struct_def("rec", {{"x", 6}, {"n", 16}});
        p.global("g", Value::structure(def, 1, 1, {{k1234, Value::scalar_value(5)}}));
        p.global("s2", Value::structure(def, 1, 1, {{Value::matrix(1, 4, {5, 6, 7, 8}), Value::scalar_value(6)}}));
        p.global("orig", k1234);
    };
    const auto show_member = [](Code &c) {
        c.struct_path(22, 1, {0});  // a.x
        print_line(c);
    };
    const auto the_orig = [](Program &p, Code &c) { c.push_global(p.item_of("orig")); };
    const auto member_zero = [](Program &p, Code &c) {
        c.struct_path(512 + 21, p.item_of("g"), {0});  // g.x = 0
        c.push_int(0);
        c.op(OPC_op_assign);
    };
    list.push_back({"a global structure lent, a member stored",
                    [=] {
                        return lending(gstruct, {.lend = [](Program &p, Code &c) { c.struct_path(19, p.item_of("g"), {}); },
                                                 .store = member_zero,
                                                 .show = show_member});
                    },
                    [=] { return reference(gstruct, the_orig); }});
    list.push_back({"a global structure lent, replaced whole",
                    [=] {
                        return lending(gstruct, {.lend = [](Program &p, Code &c) { c.struct_path(19, p.item_of("g"), {}); },
                                                 .store =
                                                     [](Program &p, Code &c) {
                                                         c.struct_path(512 + 19, p.item_of("g"), {});  // g = s2
                                                         c.struct_path(19, p.item_of("s2"), {});
                                                         c.op(OPC_op_assign);
                                                     },
                                                 .show = show_member});
                    },
                    [=] { return reference(gstruct, the_orig); }});
    list.push_back({"a member of a global structure lent, the member stored",
                    [=] {
                        return lending(gstruct,
                                       {.lend = [](Program &p, Code &c) { c.struct_path(21, p.item_of("g"), {0}); },
                                        .store = member_zero});
                    },
                    [=] { return reference(gstruct, the_orig); }});
    list.push_back({"a member of a global structure lent, the structure replaced",
                    [=] {
                        return lending(gstruct, {.lend = [](Program &p, Code &c) { c.struct_path(21, p.item_of("g"), {0}); },
                                                 .store = [](Program &p, Code &c) {
                                                     c.struct_path(512 + 19, p.item_of("g"), {});
                                                     c.struct_path(19, p.item_of("s2"), {});
                                                     c.op(OPC_op_assign);
                                                 }});
                    },
                    [=] { return reference(gstruct, the_orig); }});
    list.push_back({"a member of a global structure lent, an element of it changed",
                    [=] {
                        return lending(gstruct, {.lend = [](Program &p, Code &c) { c.struct_path(21, p.item_of("g"), {0}); },
                                                 .store = [](Program &p, Code &c) {
                                                     c.struct_path(768 + 21, p.item_of("g"), {0});  // g.x[2] = 99
                                                     c.push_int(2);
                                                     c.op(OPC_op_index_close);
                                                     c.push_int(99);
                                                     c.op(OPC_op_assign);
                                                 }});
                    },
                    [=] { return reference(gstruct, the_orig); }});

    // A caller's local structure lent by value to q(x, &s), which stores
    // through the pointer into the caller's s.
    list.push_back({"a local structure lent by value, changed through a pointer",
                    [=] {
                        Program p;
                        gstruct(p);
                        const int64_t q = p.declare("q");
                        const int64_t proc = p.declare("p");
                        define(p, q, TYPE_PROC, {Var{"x"}, Var{"ptr", TYPE_STRUCT_PTR, true, 0}}, {Var{"t"}}, 0,
                               [&](Code &b) {
                                   b.line(20);
                                   b.struct_path(512 + 26, 2, {0});  // ptr->x = 0
                                   b.push_int(0);
                                   b.op(OPC_op_assign);
                                   noise(b, 3, 4);
                                   show_member(b);  // x.x
                                   b.retp();
                               });
                        define(p, proc, TYPE_PROC, {}, {Var{"s", TYPE_STRUCT, true, 0}}, 0, [&](Code &b) {
                            b.line(10);
                            b.struct_path(512 + 20, 1, {});  // s = g
                            b.struct_path(19, p.item_of("g"), {});
                            b.op(OPC_op_assign);
                            b.frame_proc(q);
                            b.struct_path(20, 1, {});
                            b.struct_pointer(1689, 1, 0);  // &s
                            b.call_proc();
                            b.retp();
                        });
                        call_from_main(p, proc, [](Code &) {});
                        return p;
                    },
                    [=] { return reference(gstruct, the_orig); }});

    // Not an argument: g pushed as the left operand of r = g + q(), where q
    // stores into g; then the same with the operand in a fn's frame,
    // r = f(g) with fn f(a) = a + q().
    const auto stores_and_returns_0 = [=](Program &p, Code &b) {
        b.line(10);
        zero_g(p, b);
        noise(b, 1, 4);
        b.push_int(0);
        b.retp();
    };
    const auto print_r = [](Program &p, Code &c) {
        c.op(OPC_op_assign);
        c.push_global(p.item_of("r"));
        print_line(c);
        c.end_of_code();
    };
    list.push_back({"an operand waiting below a call",
                    [=] {
                        Program p;
                        g1234(p);
                        p.uninitialised("r");
                        const int64_t q = p.declare("q");
                        define(p, q, TYPE_PROC, {}, {Var{"t"}}, 1, [&](Code &b) { stores_and_returns_0(p, b); });
                        Code &c = p.main();
                        c.file(1, 1);
                        c.target_global(p.item_of("r"));
                        push_g(p, c);
                        c.frame_proc(q);
                        c.call_proc();
                        c.op(OPC_op_add);
                        print_r(p, c);
                        return p;
                    },
                    [=] { return reference(g1234, push_g); }});
    list.push_back({"an argument of a fn, the fn calling a store",
                    [=] {
                        Program p;
                        g1234(p);
                        p.uninitialised("r");
                        const int64_t q = p.declare("q");
                        const int64_t fn = p.declare("f");
                        define(p, q, TYPE_PROC, {}, {Var{"t"}}, 1, [&](Code &b) { stores_and_returns_0(p, b); });
                        define(p, fn, TYPE_FN, {Var{"a"}}, {}, 1, [&](Code &b) {
                            b.line(20);
                            b.push_local(1);
                            b.frame_proc(q);
                            b.call_proc();
                            b.op(OPC_op_add);
                            b.fn_return();
                        });
                        Code &c = p.main();
                        c.file(1, 1);
                        c.target_global(p.item_of("r"));
                        c.frame_fn(fn);
                        push_g(p, c);
                        c.call_fn();
                        print_r(p, c);
                        return p;
                    },
                    [=] { return reference(g1234, push_g); }});
    // Down a recursion: r(n, a) passes a on until n is 0, where g (the
    // first time) or h (the second) is stored; every level prints a after
    // its call returns. The second descent lends h where g stood.
    list.push_back({"a global lent down a recursion 40 deep, twice",
                    [=] {
                        Program p;
                        p.global("g", k1234);
                        p.global("h", k1234);
                        p.global("orig", k1234);
                        const int64_t r = p.declare("r");
                        define(p, r, TYPE_PROC, {Var{"n"}, Var{"a"}}, {Var{"t"}}, 0, [&](Code &b) {
                            b.line(10);
                            mxb::Label bottom = b.label(), after = b.label();
                            b.push_local(1);
                            b.if_(bottom);
                            b.frame_proc(r);
                            b.push_local(1);
                            b.push_int(1);
                            b.op(OPC_op_sub);
                            b.push_local(2);
                            b.call_proc();
                            b.goto_(after);
                            b.bind(bottom);
                            b.line(11);
                            zero_g(p, b);
                            store_global(p, b, "h", [](Code &v) { v.push_int(0); });
                            noise(b, 3, 4);
                            b.bind(after);
                            b.push_local(2);
                            print_line(b);
                            b.retp();
                        });
                        Code &c = p.main();
                        c.file(1, 1);
                        for (const char *name : {"g", "h"}) {
                            if (std::string(name) == "h") {
                                c.target_global(p.item_of("h"));
                                c.push_global(p.item_of("orig"));
                                c.op(OPC_op_assign);
                            }
                            c.frame_proc(r);
                            c.push_int(40);
                            c.push_global(p.item_of(name));
                            c.call_proc();
                        }
                        c.end_of_code();
                        return p;
                    },
                    [=] { return reference(g1234, push_g, 82); }});
    // A local lent to a gosub: x pushed, gosub, x = 0 there, then pop y.
    list.push_back({"a local lent to a gosub",
                    [=] {
                        Program p;
                        g1234(p);
                        const int64_t proc = p.declare("p");
                        define(p, proc, TYPE_PROC, {}, {Var{"x"}, Var{"t"}, Var{"y"}}, 0, [&](Code &b) {
                            b.line(10);
                            b.target_local(1);  // x = g + 0, a block of x's own
                            push_g(p, b);
                            b.push_int(0);
                            b.op(OPC_op_add);
                            b.op(OPC_op_assign);
                            mxb::Label sub = b.label(), after = b.label();
                            b.push_local(1);
                            b.gosub(sub);
                            b.goto_(after);
                            b.bind(sub);
                            b.line(20);
                            b.target_local(1);
                            b.push_int(0);
                            b.op(OPC_op_assign);
                            noise(b, 2, 4);
                            b.target_local(3);
                            b.op(OPC_stmt_pop);
                            b.push_local(3);
                            print_line(b);
                            b.return_();
                            b.bind(after);
                            b.retp();
                        });
                        call_from_main(p, proc, [](Code &) {});
                        return p;
                    },
                    [=] { return reference(g1234, push_g); }});
    return list;
}

TEST(LentValues, ALentValueKeepsWhatItHadAtTheCall) {
    for (const Case &k : cases()) {
        SCOPED_TRACE(k.what);
        Program p = k.program();
        const Ran want = run_once(k.expected(), true);
        ASSERT_EQ(want.status, 0) << want;
        for (bool direct : {true, false}) {
            const Ran got = run_once(p, direct);
            EXPECT_EQ(got, want) << (direct ? "direct paths on" : "direct paths off") << "\n"
                                 << mxb::disassemble(p.main().bytes());
        }
    }
}

// Programs of calls made at random from a seed: procedures with matrix
// arguments that store into globals, gosubs inside procedures with their
// arguments popped after a store, a fn that recurses through a procedure,
// and operands waiting below calls. Each comes twice: lending globals and
// locals as they stand, and with every argument and waiting operand a copy
// of its own (x + 0), which lends nothing. Both must print the same, with
// the direct paths on and off.
class CallProgram {
public:
    CallProgram(uint64_t seed, bool copies) : next_(seed), copies_(copies) {}

    std::string text() {
        out_ = ".source \"calls.src\"\n";
        for (int k = 1; k <= 3; ++k) {
            out_ += ".global g" + std::to_string(k) + (k == 2 ? " matrix 4 1" : " matrix 1 4");
            for (int i = 0; i < 4; ++i)
                out_ += " " + std::to_string(1 + pick(9));
            out_ += "\n";
        }
        out_ += ".global s scalar 0\n.global r scalar 0\n";
        // fn f(n) = n + h(n); h(n) stores into a global and, while n > 0,
        // returns f(n - 1).
        out_ += ".proc f fn 1 1\n.param n\n line 30\n push.local 1\n frame.proc h\n push.local 1\n call.proc\n"
                " +\n fnret\n.endproc\n";
        out_ += ".proc h proc 1 1\n.param n\n.local t\n line 40\n push.local 1\n push.int 0\n >\n if bottom\n";
        store_global(2);
        out_ += " frame.fn f\n push.local 1\n push.int 1\n -\n call.fn\n retp\nbottom:\n push.int 0\n retp\n"
                ".endproc\n";
        procedure("p1", 2, 1);
        procedure("p2", 1, 0);
        // The main code.
        where_ = 0;
        out_ += " file \"calls.src\" 1\n";
        const int n = 4 + pick(6);
        for (int k = 0; k < n; ++k)
            statement();
        for (const char *g : {"g1", "g2", "g3", "s", "r"})
            out_ += std::string(" push.global ") + g + "\n print\n push.str \"\\n\"\n print\n";
        out_ += " eoc\n";
        return out_;
    }

private:
    int pick(int n) { return int(next_() % uint64_t(n)); }
    std::string global() { return "g" + std::to_string(1 + pick(3)); }

    // The locals of the code being written: p1(a, b) with t, y; p2(a)
    // with t, y; none in the main code.
    int params() const { return where_ == 1 ? 2 : where_ == 2 ? 1 : 0; }
    int local_t() const { return params() + 1; }
    int local_y() const { return params() + 2; }

    void line() { out_ += " line " + std::to_string(++line_) + "\n"; }

    // A value to lend: a global or an argument, as it stands or a copy.
    void lend() {
        const int p = params();
        if (p > 0 && pick(2) == 0)
            out_ += " push.local " + std::to_string(1 + pick(p)) + "\n";
        else
            out_ += " push.global " + global() + "\n";
        if (copies_)
            out_ += " push.int 0\n +\n";
    }

    // A value to store: a number, four of a number, a global, a global + 1.
    void value() {
        switch (pick(4)) {
        case 0: out_ += " push.int " + std::to_string(pick(100)) + "\n"; break;
        case 1: out_ += " push.int 4\n push.int 1\n ones\n push.int " + std::to_string(pick(9)) + "\n op 1133\n"; break;
        case 2: out_ += " push.global " + global() + "\n"; break;
        default: out_ += " push.global " + global() + "\n push.int 1\n +\n"; break;
        }
    }

    void store_global(int t) {
        out_ += " target.global " + global() + "\n";
        value();
        out_ += " =\n";
        noise(t);
    }

    // A block the size of the globals' (which would take a freed one over).
    void noise(int t) {
        if (t > 0)
            out_ += " target.local " + std::to_string(t) + "\n";
        else
            out_ += " target.global r\n";
        out_ += " push.int 4\n push.int 1\n ones\n push.int 7\n op 1133\n =\n";
    }

    void print_top() { out_ += " print\n push.str \"\\n\"\n print\n"; }

    // Where a call's value goes: y in a procedure, r in the main code.
    void target_result() {
        if (where_ > 0)
            out_ += " target.local " + std::to_string(local_y()) + "\n";
        else
            out_ += " target.global r\n";
    }
    void print_result() {
        out_ += where_ > 0 ? " push.local " + std::to_string(local_y()) + "\n" : std::string(" push.global r\n");
        print_top();
    }

    void call_p1() {
        out_ += " frame.proc p1\n";
        lend();
        lend();
        out_ += " call.proc\n";
    }

    void statement() {
        line();
        const int t = where_ > 0 ? local_t() : 0;
        // p1 calls neither p1 nor p2, p2 not p2: every program ends.
        switch (pick(where_ == 1 ? 6 : 9)) {
        case 0:
            store_global(t);
            break;
        case 1:
            out_ += " itarget.global " + global() + "\n push.int " + std::to_string(1 + pick(4)) + "\n ]\n push.int " +
                    std::to_string(pick(100)) + "\n =\n";
            noise(t);
            break;
        case 2:
            if (params() > 0)
                out_ += " push.local " + std::to_string(1 + pick(params())) + "\n";
            else
                out_ += " push.global " + global() + "\n";
            print_top();
            break;
        case 3:
            out_ += " target.global s\n push.global s\n";
            lend();
            out_ += " sumc\n sumc\n +\n =\n";
            break;
        case 4:
            // y = f(k): k levels of f and h, each storing into a global.
            target_result();
            out_ += " frame.fn f\n push.int " + std::to_string(pick(3)) + "\n call.fn\n =\n";
            print_result();
            break;
        case 5:
            // A value lent to a gosub, popped after the subroutine's store.
            if (where_ == 0) {
                store_global(t);
                break;
            }
            lend();
            out_ += " gosub sub" + std::to_string(subs_.size()) + "\n";
            subs_.push_back(pick(2));
            break;
        case 6:
            // A waiting operand: y = x + p1(...).
            target_result();
            lend();
            call_p1();
            out_ += " +\n =\n";
            print_result();
            break;
        case 7:
            target_result();
            call_p1();
            out_ += " =\n";
            print_result();
            break;
        default:
            if (where_ == 2) {
                store_global(t);
                break;
            }
            out_ += " frame.proc p2\n";
            lend();
            out_ += " call.proc\n";
            break;
        }
    }

    void procedure(const char *name, int nparams, int nreturns) {
        where_ = nparams == 2 ? 1 : 2;
        subs_.clear();
        out_ += std::string(".proc ") + name + " proc " + std::to_string(nparams) + " " + std::to_string(nreturns) +
                "\n.param a\n" + (nparams == 2 ? ".param b\n" : "") + ".local t\n.local y\n";
        const int n = 3 + pick(5);
        for (int k = 0; k < n; ++k)
            statement();
        line();
        if (nreturns == 1) {
            if (pick(2) == 0)
                out_ += " push.local 1\n";
            else
                out_ += " push.global s\n";
        }
        out_ += " retp\n";
        // The subroutines: a store into a global or into the first
        // argument, the noise, then pop y and print it.
        for (size_t k = 0; k < subs_.size(); ++k) {
            out_ += "sub" + std::to_string(k) + ":\n";
            line();
            if (subs_[k] == 0) {
                out_ += " target.global " + global() + "\n";
            } else {
                out_ += " target.local 1\n";
            }
            value();
            out_ += " =\n";
            noise(local_t());
            out_ += " target.local " + std::to_string(local_y()) + "\n pop\n";
            print_result();
            out_ += " return\n";
        }
        out_ += ".endproc\n";
    }

    std::mt19937_64 next_;
    bool copies_;
    std::string out_;
    int where_ = 0;  // 0 the main code, 1 p1, 2 p2
    int line_ = 0;
    std::vector<int> subs_;
};

TEST(LentValues, GeneratedCallProgramsPrintWhatCopiesPrint) {
    int ended = 0;
    for (uint64_t seed = 1; seed <= 700; ++seed) {
        const std::string lent = CallProgram(seed, false).text(), copied = CallProgram(seed, true).text();
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + lent);
        const Program p = mxb::assemble(lent), q = mxb::assemble(copied);
        const Ran want = run_once(q, true);
        EXPECT_EQ(run_once(q, false), want);
        EXPECT_EQ(run_once(p, true), want);
        EXPECT_EQ(run_once(p, false), want);
        ended += want.status == 0;
        if (HasFailure())
            break;
    }
    // Most programs run to their end: the comparison is not of errors alone.
    EXPECT_GT(ended, 500);
}

}  // namespace

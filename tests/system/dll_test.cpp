// dllcall and dlibrary: builder-made programs load the test libraries and
// call their functions; results are checked against the same arithmetic
// done here, and the library list against its exact bytes.
#include <atomic>
#include <cstring>
#include <functional>

#include "tests/system/ffi_fixture.h"

namespace ffi_test {
namespace {

using Dll = Engine;

// Kind 6 marks a global, given by its item number. Kind 7 below is a slot of the running frame,
// and kind 9 stands in one test as a kind that dllcall refuses.
const Arg global_arg(int64_t item) { return Arg{6, item}; }

// dlibrary (replace) with one library, then the code of `body`, then end.
template <class Body> Program with_library(const std::string &lib, Body body) {
    Program p;
    Code &c = p.main();
    c.line(1);
    c.dlibrary(0, {lib});
    // The body runs while the program is built, not when it is run, so item numbers it assigns to
    // variables captured by reference are already set when this function returns.
    body(p, c);
    c.end_of_code();
    return p;
}

TEST_F(Dll, AddsTwoValuesExactly) {
    // A scalar held in its record and a 1x1 matrix in, a matrix out.
    int64_t a = 0, b = 0, c_item = 0;
    const Program p = with_library(lib_a, [&](Program &prog, Code &c) {
        a = prog.scalar("a", 0.1);
        b = prog.global("b", Value::matrix(1, 1, {0.2}));
        c_item = prog.global("c", Value::matrix(1, 1, {0}));
        // The function gets its result out through the third argument, so c must exist as an
        // initialised 1x1 matrix before the call.
        c.dllcall("ffi_add", {global_arg(a), global_arg(b), global_arg(c_item)});
    });
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    // volatile makes the compiler do this addition at run time in plain doubles. The sum is
    // 0.30000000000000004, not 0.3, so the exact comparison below would catch a value that was
    // rounded or passed through text on its way.
    const volatile double x = 0.1, y = 0.2;
    EXPECT_EQ(run.number("c"), x + y);
    EXPECT_EQ(run.number("a"), 0.1);
    EXPECT_EQ(error_text(), "");
}

TEST_F(Dll, HundredArgumentsArriveInOrder) {
    // Argument i holds i + 1 and is weighted by i: sum of i (i + 1) for
    // i = 0..99 is 99 * 100 * 101 / 3 = 333300.
    const Program p = with_library(lib_a, [&](Program &prog, Code &c) {
        std::vector<Arg> args;
        // Each argument is its own global, so a swapped pair changes the sum: arguments 1 and 2
        // give 1*2 + 2*3 = 8 in order, but 1*3 + 2*2 = 7 when exchanged.
        for (int i = 0; i < 100; ++i) args.push_back(global_arg(prog.scalar("g" + std::to_string(i), i + 1)));
        c.dllcall("ffi_sum100", args);
    });
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    // The sum comes back in the first argument, replacing its 1. That argument has weight 0, so it
    // adds nothing to the total itself. The global was made as g0 and is read as G0, so both
    // spellings must reach the same one.
    EXPECT_EQ(run.number("G0"), 333300.0);
    // The last argument is only read, so it still holds 99 + 1.
    EXPECT_EQ(run.number("G99"), 100.0);
}

TEST_F(Dll, VectorFormPassesOneNullTerminatedArray) {
    const Program p = with_library(lib_a, [&](Program &prog, Code &c) {
        // With 3 and 4 as inputs, a must end as the count 2 and b as the sum 7, so both inputs
        // have to be read before either is overwritten.
        const int64_t a = prog.scalar("a", 3), b = prog.global("b", Value::matrix(1, 1, {4}));
        const int64_t g = prog.scalar("g", 0);
        // Two arguments: the count into a, the sum into b.
        c.dllcall("ffi_vector", {global_arg(a), global_arg(b)}, false, true);
        // None: the function is called without any.
        c.dllcall("ffi_no_arguments", {}, false, true);
        // A thousand (one variable a thousand times): their count.
        c.dllcall("ffi_vector_count", std::vector<Arg>(1000, global_arg(g)), false, true);
    });
    // This calls into the same library from the test itself, to read a counter that the library
    // keeps of its argument-less calls.
    auto calls = lib_function<int()>(lib_a, "ffi_no_argument_calls");
    // The counter may already have moved in this process, so the test checks the increase and not
    // the absolute value.
    const int before = calls();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.number("a"), 2.0);
    EXPECT_EQ(run.number("b"), 7.0);
    EXPECT_EQ(run.number("g"), 1000.0);
    EXPECT_EQ(calls(), before + 1);
}

TEST_F(Dll, ArgumentCountsBeyondTheLimitsEndTheRun) {
    struct Case {
        const char *name;
        int count;
        bool vector_form;
    };
    // Both counts are one above what the tests before this one pass successfully: 100 arguments
    // directly and 1000 in a vector.
    for (const Case &k : {Case{"101 direct", 101, false}, Case{"1001 in a vector", 1001, true}}) {
        SCOPED_TRACE(k.name);
        const Program p = with_library(lib_a, [&](Program &prog, Code &c) {
            const int64_t g = prog.scalar("g", 0), after = prog.scalar("after", 0);
            c.dllcall("ffi_vector_count", std::vector<Arg>(size_t(k.count), global_arg(g)), false, k.vector_form);
            // This store follows the call, so after stays 0 when the run really ends at the
            // dllcall and does not merely report and go on.
            store_int(c, after, 1);
        });
        // Captured errors outlive a single run; without clearing them the exact comparison below
        // would see the previous case's report as well.
        captured().errors.clear();
        Loaded run(p);
        EXPECT_EQ(run.run(), 1);
        EXPECT_EQ(error_text(), "Internal executer error 191\n");
        // The function would write its count here, so an unchanged 0 shows that it was refused
        // before being entered.
        EXPECT_EQ(run.number("g"), 0.0);
        EXPECT_EQ(run.number("after"), 0.0);
    }
}

TEST_F(Dll, ReturnCheck) {
    struct Case {
        const char *name;
        bool check;
        int32_t code;
        int32_t result;
        const char *errors;
        double after;
    };
    // A nonzero return value ends the run only when the check is asked for. The -7 case makes sure
    // that the value is treated as signed and that negative codes count as errors too.
    for (const Case &k : {Case{"-r, 3", true, 3, 1, "DLLCALL - error return (3)\n", 0},
                          Case{"-r, -7", true, -7, 1, "DLLCALL - error return (-7)\n", 0},
                          Case{"-r, 0", true, 0, 0, "", 1}, Case{"without -r, 3", false, 3, 0, "", 1}}) {
        SCOPED_TRACE(k.name);
        const Program p = with_library(lib_a, [&](Program &prog, Code &c) {
            const int64_t code = prog.scalar("code", k.code), after = prog.scalar("after", 0);
            // ffi_fail returns the number it is handed, so the global code chooses the return
            // value of each case.
            c.dllcall("ffi_fail", {global_arg(code)}, k.check);
            store_int(c, after, 1);
        });
        captured().errors.clear();
        Loaded run(p);
        EXPECT_EQ(run.run(), k.result);
        EXPECT_EQ(error_text(), k.errors);
        EXPECT_EQ(run.number("after"), k.after);
    }
}

// Refusals that end the run with a report: the report's number, and the
// operand the report names ("" for none).
TEST_F(Dll, RefusedCalls) {
    struct Case {
        const char *name;
        std::function<void(Program &, Code &)> build;
        const char *message;
        const char *operand;
    };
    // Each build function adds one faulty dllcall to a program that has lib_a loaded. In the last
    // case the name has 40 characters, which makes 41 bytes with its terminating zero.
    const std::vector<Case> cases = {
        {"unknown name",
         [](Program &p, Code &c) { c.dllcall("no_such_function", {global_arg(p.scalar("x", 1))}); },
         "Cannot find DLL function", "'no_such_function'"},
        {"uninitialised argument", [](Program &p, Code &c) { c.dllcall("ffi_set42", {global_arg(p.uninitialised("u"))}); },
         "Variable not initialized", nullptr},
        {"argument of another kind", [](Program &p, Code &c) { c.dllcall("ffi_set42", {Arg{9, p.scalar("x", 1)}}); },
         "Type mismatch or missing arguments", nullptr},
        {"structure value",
         [](Program &p, Code &c) {
             // The field inside is an ordinary 1x1 matrix that would be accepted by itself; it is
             // the structure around it that has to be refused.
             const int32_t def = p.struct_def("pair", {mxb::Member{"a"}});
             const int64_t s = p.global("s", Value::structure(def, 1, 1, {{Value::matrix(1, 1, {1})}}));
             c.dllcall("ffi_set42", {global_arg(s)});
         },
         "Type mismatch or missing arguments", nullptr},
        {"name of 41 bytes", [](Program &p, Code &c) { c.dllcall(std::string(40, 'f'), {global_arg(p.scalar("x", 1))}); },
         "File has been truncated or corrupted", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Program p;
        Code &c = p.main();
        c.line(4);
        c.dlibrary(0, {lib_a});
        // Declared before the case adds its call and set after it, so it tells whether execution
        // got past the refused call.
        const int64_t after = p.scalar("after", 0);
        k.build(p, c);
        store_int(c, after, 1);
        c.end_of_code();
        captured().errors.clear();
        Loaded run(p);
        EXPECT_EQ(run.run(), 1);
        const std::string errors = error_text();
        EXPECT_NE(errors.find(k.message), std::string::npos) << errors;
        // A null operand leaves the operand unchecked, and the case is then judged by its message
        // alone.
        if (k.operand != nullptr) {
            EXPECT_NE(errors.find(k.operand), std::string::npos) << errors;
        }
        EXPECT_EQ(run.number("after"), 0.0);
    }
}

// proc p(x): dllcall ffi_set42(x), or ffi_set42(g); seen = x. Called with
// the global g.
Program set42_in_p(bool write_global) {
    Program p;
    const int64_t g = p.global("g", Value::matrix(1, 2, {5, 6}));
    const int64_t seen = p.scalar("seen", 0);
    // The item number is needed by the calling code below; the body is attached to it later by
    // define.
    const int64_t proc = p.declare("p");
    Procedure f;
    f.params = {Var{"x"}};
    // Slot 1 of the frame is the parameter x. Passing g instead lets the function write the global
    // while x still refers to the value it was given.
    f.code.dllcall("ffi_set42", {write_global ? global_arg(g) : Arg{7, 1}});
    // x goes away with its frame, so its value has to be copied to a global before the return for
    // the test to see it.
    copy_local_out(f.code, seen, 1);
    f.code.retp();
    p.define(proc, Value::procedure_value(TYPE_PROC, 1, 0, f));
    Code &c = p.main();
    c.dlibrary(0, {lib_a});
    // The order matters: the frame is set up for the procedure first, then its argument is pushed,
    // then the call is made.
    c.frame_proc(proc);
    c.push_global(g);
    c.call_proc();
    c.end_of_code();
    return p;
}

TEST_F(Dll, BorrowedLocalIsCopiedBeforeTheFunctionWrites) {
    Loaded run(set42_in_p(false));
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.text("g"), "m 1x2 [5 6]");
    // The function writes just the first element. The 6 shows that x received a full copy of g's
    // data and not a fresh block.
    EXPECT_EQ(run.text("seen"), "m 1x2 [42 6]");
}

// The function writes g's own block; x, lent g at the call, keeps [5 6].
TEST_F(Dll, AGlobalLentToAFrameKeepsItsValueThere) {
    Loaded run(set42_in_p(true));
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.text("g"), "m 1x2 [42 6]");
    // After the write the old 5 exists nowhere but in x, so the two must have stopped sharing
    // storage before the function was entered.
    EXPECT_EQ(run.text("seen"), "m 1x2 [5 6]");
}

TEST_F(Dll, ScalarsAreWrittenThroughTheirInlineValue) {
    // A global scalar, and a local one copied out afterwards.
    Program p;
    const int64_t s = p.scalar("s", 1);
    const int64_t seen = p.scalar("seen", 0);
    const int64_t proc = p.declare("p");
    Procedure f;
    f.locals = {Var{"t"}};
    // t is given the value 3 first, because an uninitialised argument would be refused. With no
    // parameters in the procedure, the first local takes slot 1.
    f.code.target_local(1);
    f.code.push_int(3);
    f.code.op("=");
    f.code.dllcall("ffi_set42", {Arg{7, 1}});
    copy_local_out(f.code, seen, 1);
    f.code.retp();
    p.define(proc, Value::procedure_value(TYPE_PROC, 0, 0, f));
    Code &c = p.main();
    c.dlibrary(0, {lib_a});
    c.dllcall("ffi_set42", {global_arg(s)});
    c.frame_proc(proc);
    c.call_proc();
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    const matdesc *v = run.global("s");
    ASSERT_NE(v, nullptr);
    // The value must still be a scalar kept inside its record. Reading 42 alone would not show
    // whether the call had turned it into a matrix with a block of its own.
    EXPECT_EQ(md_type(v->flags), TYPE_SCALAR);
    EXPECT_EQ(v->scalar, 42.0);
    EXPECT_EQ(run.number("seen"), 42.0);
}

TEST_F(Dll, ValuesOnTheStackAreRefused) {
    Program p;
    Code &c = p.main();
    c.dlibrary(0, {lib_a});
    // dllcall takes its arguments from its own operand list, not from the stack, so this leftover
    // value makes the parameter count wrong even though the call itself is well formed.
    c.push_int(1);
    c.dllcall("ffi_set42", {global_arg(p.scalar("x", 1))});
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 1);
    EXPECT_NE(error_text().find("Wrong number of parameters"), std::string::npos) << error_text();
    // ffi_set42 would have stored 42 here, so the refusal came before the call.
    EXPECT_EQ(run.number("x"), 1.0);
}

// The list: its path line, then one library a line, user libraries first.
TEST_F(Dll, ListsTheLibrariesByteForByte) {
    // Default libraries are opened when the engine starts, so sheetio.so has to be in the home
    // directory before the restart. A copy of lib_b serves for it.
    stop();
    fs::copy_file(lib_b, home / "sheetio.so");
    start();
    const std::string moxel = (home / "moxel.so").string(), sheetio = (home / "sheetio.so").string();
    Program p;
    Code &c = p.main();
    // Mode 1 prints the list and mode 2 adds to what is loaded. Elsewhere in these tests mode 0
    // replaces the user libraries and mode 3 unloads them.
    c.dlibrary(1);
    c.dlibrary(2, {lib_a});
    c.dlibrary(1);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    // Thirteen blanks are the width of "Libraries:" and its three spaces, so further names line up
    // under the first.
    const std::string pad(13, ' ');
    EXPECT_EQ(output_text(), "Dynamic library path: ./\n\nLibraries:   " + moxel + "\n" + pad + sheetio + "\n\n" +
                                 "Dynamic library path: ./\n\nLibraries:   " + lib_a + "\n" + pad + moxel + "\n" +
                                 pad + sheetio + "\n\n");
}

TEST_F(Dll, ListWithoutAnyLibraryAndWithALibraryPath) {
    // A "moxel.so" that is no library: the engine starts without it.
    stop();
    // Removing the old file first makes the write create a new one instead of changing the
    // contents of the one that was there.
    fs::remove(home / "moxel.so");
    test_files::write_file(home / "moxel.so", "not a library");
    start();
    Program p;
    p.main().dlibrary(1);
    p.main().end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(output_text(), "Dynamic library path: ./\n\nLibraries:   (none)\n\n");
    // Output gathers across runs, and the same program is run a second time below.
    captured().output.clear();
    // The setting has no final slash, yet the list shows one: the path is completed before it is
    // printed. The empty path shows as "./" in the same way.
    ASSERT_EQ(config_set_setting(run.ws(), "dlib_path", "/opt/libs"), 0);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(output_text(), "Dynamic library path: /opt/libs/\n\nLibraries:   (none)\n\n");
}

TEST_F(Dll, DefaultLibraryThatWillNotLoadIsLogged) {
    stop();
    fs::remove(home / "moxel.so");
    test_files::write_file(home / "moxel.so", "not a library");
    start();
    const std::string path = (home / "moxel.so").string();
    // The test asks the loader itself for the reason, since its wording differs between systems.
    // The open has to fail here, because otherwise dlerror could return null and the string below
    // could not be built from it.
    ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
    const std::string why = dlerror();
    const std::string text = log();
    const size_t at = text.find("ERROR: Opening default dynamic library " + path + "\n");
    ASSERT_NE(at, std::string::npos) << text;
    // Each search starts where an earlier one matched, so the parts must appear in this order
    // within the log and cannot be picked up from an unrelated earlier entry.
    const size_t code = text.find("LoadLibrary error ", at);
    ASSERT_NE(code, std::string::npos) << text;
    EXPECT_NE(text.find(" occurred\n", code), std::string::npos) << text;
    EXPECT_NE(text.find(why, code), std::string::npos) << text;
}

// Names without a separator are found in the current directory (the
// library path is empty) with ".so" added only when they have no extension.
TEST_F(Dll, NamesAreCompletedOnlyWithoutAnExtension) {
    TempDir dir;
    fs::copy_file(lib_a, dir / "alpha.so");
    fs::copy_file(lib_b, dir / "beta.1");
    // The current directory belongs to the whole process, so it is put back straight after the run
    // and before any result is checked.
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    Program p;
    Code &c = p.main();
    // "alpha" becomes alpha.so and so names the same file as the second entry, which must not be
    // listed twice. "beta.1" already has an extension and is taken as it is.
    c.dlibrary(0, {"alpha", "alpha.so", "beta.1"});
    c.dlibrary(1);
    c.end_of_code();
    Loaded run(p);
    const int32_t result = run.run();
    fs::current_path(saved);
    EXPECT_EQ(result, 0) << error_text();
    const std::string out = output_text();
    const std::string alpha = (dir / "alpha.so").string(), beta = (dir / "beta.1").string();
    EXPECT_NE(out.find("Libraries:   " + alpha + "\n" + std::string(13, ' ') + beta + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find(".so.so"), std::string::npos) << out;
    EXPECT_EQ(out.find("beta.1.so"), std::string::npos) << out;
}

TEST_F(Dll, SecondLoadOfOnePathAddsNothing) {
    Program p;
    Code &c = p.main();
    c.dlibrary(0, {lib_a});
    // lib_a is named twice here and is loaded already, so lib_b is the only new entry. lib_a keeps
    // its earlier place ahead of it.
    c.dlibrary(2, {lib_a, lib_b, lib_a});
    c.dlibrary(1);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    const std::string out = output_text();
    const std::string moxel = (home / "moxel.so").string(), pad(13, ' ');
    // The names are matched as one unbroken block up to the blank line, so a duplicate anywhere in
    // the list would make the search fail.
    EXPECT_NE(out.find("Libraries:   " + lib_a + "\n" + pad + lib_b + "\n" + pad + moxel + "\n\n"), std::string::npos)
        << out;
    EXPECT_EQ(error_text(), "");
}

TEST_F(Dll, LibraryThatWillNotLoadEndsTheRunAfterTheOthers) {
    const std::string missing = (home / "missing.so").string();
    Program p;
    Code &c = p.main();
    c.line(6);
    // The missing library comes first on purpose: lib_a can only be loaded if the failure does not
    // cut the list short.
    c.dlibrary(0, {missing, lib_a});
    store_int(c, p.scalar("after", 0), 1);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 1);
    const std::string errors = error_text();
    EXPECT_NE(errors.find("LoadLibrary error "), std::string::npos) << errors;
    EXPECT_NE(errors.find("Error opening dynamic library"), std::string::npos) << errors;
    EXPECT_NE(errors.find(missing), std::string::npos) << errors;
    EXPECT_EQ(run.number("after"), 0.0);
    EXPECT_NE(log().find(missing), std::string::npos) << log();
    // The other name was loaded all the same.
    Program q;
    q.main().dllcall("ffi_which", {global_arg(q.scalar("w", 0))});
    q.main().end_of_code();
    // The second program has no dlibrary of its own, so its call can work only through the library
    // left loaded by the failed run.
    run.load(q);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.number("w"), 1.0);
}

TEST_F(Dll, UnloadKeepsTheDefaultLibraries) {
    Program p;
    Code &c = p.main();
    const int64_t v = p.scalar("v", 0), w = p.scalar("w", 0);
    c.dlibrary(0, {lib_a});
    c.dllcall("ffi_which", {global_arg(w)});
    c.dlibrary(3);
    // This call comes after the unload and must still be resolved, which needs the default library
    // to have stayed open.
    c.dllcall("moxel_version", {global_arg(v)});
    c.dllcall("ffi_which", {global_arg(w)});
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.run(), 1);
    EXPECT_EQ(run.number("v"), 11.0);
    // The 1 comes from the first ffi_which. The second one no longer finds its name and ends the
    // run, so w is not written again.
    EXPECT_EQ(run.number("w"), 1.0);
    EXPECT_NE(error_text().find("'ffi_which' : Cannot find DLL function"), std::string::npos) << error_text();
}

// A statement resolves its name once; a replace makes it resolve again, and
// a slot that another function took since holds nothing for it: the stamps
// differ. dlsym calls are counted through the platform's table.
std::atomic<int> symbol_lookups{0};

TEST_F(Dll, ResolvedOnceAndAgainAfterAReplace) {
    platform_calls.dlsym = [](void *module, const char *name) -> void * {
        // Counting is limited to the test libraries' names, so lookups of other symbols do not
        // disturb the total. The real dlsym still does the work.
        if (std::strncmp(name, "ffi_", 4) == 0) ++symbol_lookups;
        return dlsym(module, name);
    };
    // gosub WHICH; w1 = w; dlibrary B; gosub OTHER; gosub WHICH; w2 = w.
    Program p;
    const int64_t w = p.scalar("w", 0), o = p.scalar("o", 0), w1 = p.scalar("w1", 0), w2 = p.scalar("w2", 0);
    Code &c = p.main();
    const Label which = c.label(), other = c.label(), done = c.label();
    c.dlibrary(0, {lib_a});
    c.gosub(which);
    // This runs the very same dllcall statement again, which must use what it resolved the first
    // time and add no lookup.
    c.gosub(which);
    c.target_global(w1);
    c.push_global(w);
    c.op("=");
    c.dlibrary(0, {lib_b});
    // ffi_other is resolved first after the replace, so that it can take the slot ffi_which had.
    // The next gosub then shows whether the old statement trusts that slot.
    c.gosub(other);
    c.gosub(which);
    c.target_global(w2);
    c.push_global(w);
    c.op("=");
    // Jumps over the two subroutines, which would otherwise be entered without a gosub.
    c.goto_(done);
    c.bind(which);
    c.dllcall("ffi_which", {global_arg(w)});
    c.return_();
    c.bind(other);
    c.dllcall("ffi_other", {global_arg(o)});
    c.return_();
    c.bind(done);
    c.end_of_code();
    symbol_lookups = 0;
    Loaded run(p);
    EXPECT_EQ(run.run(), 0) << error_text();
    EXPECT_EQ(run.number("w1"), 1.0);
    EXPECT_EQ(run.number("o"), 12.0);
    EXPECT_EQ(run.number("w2"), 2.0);  // B's ffi_which, not B's ffi_other in the reused slot
    // which (A), other (B), which again (B): three names looked up.
    EXPECT_EQ(symbol_lookups.load(), 3);
}

}  // namespace
}  // namespace ffi_test

// The debugger support session on a builder-made program whose lines lie in
// two source files and whose main program calls p1, which calls p2.
#include <pthread.h>

#include <cstring>
#include <string>

#include "kernel/api/uidebug_internal.h"
#include "tests/api/api_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace host_test {
namespace {

using mxb::Code;
using mxb::Procedure;
using mxb::Program;
using mxb::Value;
using mxb::Var;

// a.mx                      b.mx
//  1 x = 0                  10 x = x + 1      (p1)
//  2 p1                     11 p2
//  3 p1                     12 retp
//  4 p1                     20 x = 7          (p2, local x)
//  5 p1                     21 y = y + 1
//  6 p1                     22 retp
//  7 p1
//  8 x = x + 100
Program debug_program(const std::string &a, const std::string &b) {
    Program p;
    p.used_source(a);
    p.used_source(b);
    const int64_t x = p.scalar("x", 0);
    const int64_t y = p.scalar("y", 0);
    p.global("m", Value::matrix(2, 2, {1, 2, 3, 4}));
    const int32_t def = p.struct_def("pair", {{"a", 6}, {"b", 6}});
    p.global("s", Value::structure(def, 2, 1,
                                   {{Value::matrix(1, 1, {11}), Value::matrix(1, 1, {12})},
                                    {Value::matrix(1, 1, {21}), Value::matrix(1, 2, {22, 23})}}));
    const int64_t p1 = p.declare("p1");
    const int64_t p2 = p.declare("p2");
    auto add = [](Code &c, int64_t g, int n) {
        c.target_global(g);
        c.push_global(g);
        c.push_int(n);
        c.op("+");
        c.op("=");
    };
    Procedure f1;
    f1.code.file(2, 10);
    add(f1.code, x, 1);
    f1.code.line(11);
    f1.code.frame_proc(p2);
    f1.code.call_proc();
    f1.code.line(12);
    f1.code.retp();
    p.define(p1, Value::procedure_value(TYPE_PROC, 0, 0, f1));
    Procedure f2;
    f2.locals = {Var{"x"}};
    f2.code.file(2, 20);
    f2.code.target_local(1);
    f2.code.push_int(7);
    f2.code.op("=");
    f2.code.line(21);
    add(f2.code, y, 1);
    f2.code.line(22);
    f2.code.retp();
    p.define(p2, Value::procedure_value(TYPE_PROC, 0, 0, f2));
    Code &c = p.main();
    c.file(1, 1);
    c.target_global(x);
    c.push_int(0);
    c.op("=");
    for (int line = 2; line <= 7; ++line) {
        // The file record names the file again after a call into b.mx.
        c.file(1, line);
        c.frame_proc(p1);
        c.call_proc();
    }
    c.file(1, 8);
    add(c, x, 100);
    c.end_of_code();
    return p;
}

class Debugging : public ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        ASSERT_EQ(MOXEL_Initialize(), 0);
        src_dir = fs::canonical(src.path());
        a = (src_dir / "a.mx").string();
        b = (src_dir / "b.mx").string();
        write_file(a, "x = 0;\n");
        write_file(b, "proc p1;\n");
        write_file(src_dir / "unused.mx", "\n");
        // The source path must be known to the workspace from its creation.
        MOXEL_FreeWorkspace(ws);
        write_cfg("err_path = " + home.str() + "\nsrc_path = " + src_dir.string() + "\n");
        ws = MOXEL_CreateWorkspace("w");
        ASSERT_NE(ws, nullptr);
        if (relative_names()) {
            a = "a.mx";
            b = "b.mx";
        }
        const std::vector<uint8_t> image = debug_program(a, b).image();
        program = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        ASSERT_NE(program, nullptr);
        session = uidebug_create(ws, nullptr, 1);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        uidebug_destroy(session);
        MOXEL_FreeProgram(program);
        MOXEL_ClearStop(pthread_self());
        ApiFixture::TearDown();
        MOXEL_Shutdown();
    }
    // The program registers its sources by the names it was compiled with.
    virtual bool relative_names() const { return false; }
    std::string file() {
        char name[260];
        EXPECT_EQ(uidebug_get_file_name(session, name), 0);
        return name;
    }
    std::string proc() {
        char name[33];
        EXPECT_EQ(uidebug_get_proc_name(session, name), 0);
        return name;
    }
    double global_value(const char *name) {
        double v = -1;
        MOXEL_GetDouble(ws, &v, name);
        return v;
    }
    double scalar_of(const matdesc *v) {
        if (v == nullptr) return -1;
        return md_type(v->flags) == TYPE_SCALAR ? v->scalar : v->data[0];
    }

    TempDir src;
    fs::path src_dir;
    std::string a, b;
    ProgramHandle_t *program = nullptr;
    uidebug_session *session = nullptr;
};

TEST_F(Debugging, StartsBeforeTheFirstLineAndSteps) {
    ASSERT_EQ(uidebug_start_session(session, program), 0);
    EXPECT_EQ(uidebug_get_line(session), 1);
    EXPECT_EQ(file(), a);
    EXPECT_EQ(proc(), "<mps>");
    EXPECT_EQ(uidebug_get_status(session), 1);

    struct Step {
        const char *what;
        int line;
        bool in_b;
        const char *proc;
    };
    // Into p1 at its first line, into p2, out to the line after the call
    // in p1, out to the next line of the main program, over a call.
    const Step steps[] = {
        {"into", 2, false, "<mps>"}, {"into", 10, true, "p1"}, {"into", 11, true, "p1"},
        {"into", 20, true, "p2"},    {"out", 12, true, "p1"},  {"out", 3, false, "<mps>"},
        {"over", 4, false, "<mps>"}, {"over", 5, false, "<mps>"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.what) + " to " + std::to_string(s.line));
        const int r = std::strcmp(s.what, "into") == 0  ? uidebug_step_into(session, 1)
                      : std::strcmp(s.what, "over") == 0 ? uidebug_step_over(session, 1)
                                                          : uidebug_step_out(session);
        ASSERT_EQ(r, 0);
        EXPECT_EQ(uidebug_get_line(session), s.line);
        EXPECT_EQ(file(), s.in_b ? b : a);
        EXPECT_EQ(proc(), s.proc);
    }
    // p1 ran three times (lines 2, 3 and 4); line 5's call has not run yet.
    EXPECT_EQ(global_value("x"), 3);
    // Two lines at once: 5 and 6 are passed over.
    ASSERT_EQ(uidebug_step_over(session, 2), 0);
    EXPECT_EQ(uidebug_get_line(session), 7);
    EXPECT_EQ(uidebug_continue(session), UIDEBUG_ENDED);
    // 6 calls of p1 and 100: 106.
    EXPECT_EQ(global_value("x"), 106);
    EXPECT_EQ(global_value("y"), 6);
    EXPECT_EQ(session->top, 0);
    uidebug_end_session(session);
}

TEST_F(Debugging, LineBreakpointWithStopCountStopsEveryThirdPass) {
    ASSERT_EQ(uidebug_start_session(session, program), 0);
    ASSERT_EQ(uidebug_add_line_breakpoint(session, "b.mx", 10, 3), 0);
    // Stopped before line 10 runs: the earlier passes have each added 1.
    for (double before : {2.0, 5.0}) {
        ASSERT_EQ(uidebug_continue(session), 0);
        EXPECT_EQ(uidebug_get_line(session), 10);
        EXPECT_EQ(file(), b);
        EXPECT_EQ(global_value("x"), before);
    }
    EXPECT_EQ(uidebug_continue(session), UIDEBUG_ENDED);
    uidebug_end_session(session);
}

// Programs usually register their sources relative to where they were
// compiled; a breakpoint takes the name as registered, although the source
// path finds the same file under its full name.
class DebuggingRelativeNames : public Debugging {
protected:
    bool relative_names() const override { return true; }
};

TEST_F(DebuggingRelativeNames, BreakpointByTheRegisteredName) {
    ASSERT_EQ(uidebug_start_session(session, program), 0);
    EXPECT_EQ(uidebug_source_number(session, "a.mx"), 1);
    EXPECT_EQ(uidebug_source_number(session, "b.mx"), 2);
    ASSERT_EQ(uidebug_add_line_breakpoint(session, "b.mx", 11, 2), 0);
    char name[UIDEBUG_FILE_NAME_MAX];
    int32_t line = 0;
    ASSERT_EQ(uidebug_get_line_breakpoint(session, 0, name, &line, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "b.mx");
    // The second pass over b.mx 11: p1 has run twice up to there.
    ASSERT_EQ(uidebug_continue(session), 0);
    EXPECT_EQ(uidebug_get_line(session), 11);
    EXPECT_EQ(file(), "b.mx");
    EXPECT_EQ(proc(), "p1");
    EXPECT_EQ(global_value("x"), 2);
    ASSERT_EQ(uidebug_remove_line_breakpoint(session, "b.mx", 11), 0);
    ASSERT_EQ(uidebug_run_to_line(session, "a.mx", 8, 1), 0);
    EXPECT_EQ(file(), "a.mx");
    EXPECT_EQ(uidebug_get_line(session), 8);
    EXPECT_EQ(uidebug_continue(session), UIDEBUG_ENDED);
    uidebug_end_session(session);
}

// The debugger shows the file the source path finds and names it by its
// full name: a breakpoint given any spelling of a registered file stops in
// it, and is removed by any other.
TEST_F(DebuggingRelativeNames, BreakpointByAnySpellingOfTheFile) {
    fs::create_directory(src_dir / "sub");
    fs::create_symlink(src_dir / "b.mx", src_dir / "link.mx");
    write_file(src_dir / "copy.mx", "proc p1;\n");
    ASSERT_EQ(uidebug_start_session(session, program), 0);
    struct Case {
        std::string spelling;
        int32_t number;
    };
    const Case cases[] = {
        {(src_dir / "b.mx").string(), 2},
        {src_dir.string() + "/./b.mx", 2},
        {(src_dir / "sub" / ".." / "b.mx").string(), 2},
        {(src_dir / "link.mx").string(), 2},
        {(src_dir / "a.mx").string(), 1},
        // The same text in another file, and a file that is not there.
        {(src_dir / "copy.mx").string(), 0},
        {(src_dir / "nosuch.mx").string(), UIDEBUG_FAILED},
    };
    for (const Case &c : cases) EXPECT_EQ(uidebug_source_number(session, c.spelling.c_str()), c.number) << c.spelling;
    ASSERT_EQ(uidebug_add_line_breakpoint(session, (src_dir / "b.mx").c_str(), 11, 2), 0);
    // The same file and line by another name: the one breakpoint again.
    ASSERT_EQ(uidebug_add_line_breakpoint(session, (src_dir / "sub" / ".." / "b.mx").c_str(), 11, 2), 0);
    EXPECT_EQ(uidebug_line_breakpoint_count(session), 1);
    ASSERT_EQ(uidebug_continue(session), 0);
    EXPECT_EQ(uidebug_get_line(session), 11);
    EXPECT_EQ(file(), "b.mx");
    EXPECT_EQ(global_value("x"), 2);
    ASSERT_EQ(uidebug_remove_line_breakpoint(session, (src_dir / "link.mx").c_str(), 11), 0);
    EXPECT_EQ(uidebug_line_breakpoint_count(session), 0);
    ASSERT_EQ(uidebug_run_to_line(session, (src_dir / "a.mx").c_str(), 8, 1), 0);
    EXPECT_EQ(uidebug_get_line(session), 8);
    EXPECT_EQ(uidebug_continue(session), UIDEBUG_ENDED);
    uidebug_end_session(session);
}

// A second program in the workspace: its breakpoints and stops name its
// own sources, not the first program's a.mx and b.mx.
TEST_F(Debugging, SecondProgramBreaksInItsOwnSources) {
    MOXEL_FreeProgram(program);
    Program p;
    p.used_source("c.mx");
    const int64_t x = p.scalar("x", 0);
    Code &c = p.main();
    for (int line = 1; line <= 3; ++line) {
        c.file(1, line);
        c.target_global(x);
        c.push_int(line);
        c.op("=");
    }
    c.end_of_code();
    const std::vector<uint8_t> image = p.image();
    program = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(uidebug_start_session(session, program), 0);
    EXPECT_EQ(file(), "c.mx");
    EXPECT_EQ(uidebug_source_number(session, "c.mx"), 1);
    EXPECT_EQ(uidebug_add_line_breakpoint(session, a.c_str(), 1, 1), -1);  // the first program's
    ASSERT_EQ(uidebug_add_line_breakpoint(session, "c.mx", 3, 1), 0);
    ASSERT_EQ(uidebug_continue(session), 0);
    EXPECT_EQ(uidebug_get_line(session), 3);
    EXPECT_EQ(file(), "c.mx");
    EXPECT_EQ(global_value("x"), 2);
    EXPECT_EQ(uidebug_continue(session), UIDEBUG_ENDED);
    uidebug_end_session(session);
}

TEST_F(Debugging, ProcedureBreakpointStopsAtTheFirstLine) {
    ASSERT_EQ(uidebug_start_session(session, program), 0);
    ASSERT_EQ(uidebug_add_proc_breakpoint(session, "P2", 1), 0);
    ASSERT_EQ(uidebug_continue(session), 0);
    EXPECT_EQ(uidebug_get_line(session), 20);
    EXPECT_EQ(proc(), "p2");
    // The local x of p2 comes before the global x.
    ASSERT_EQ(uidebug_step_into(session, 1), 0);
    int32_t local = -1, member = -1;
    const matdesc *v = resolve_symbol_reference(session, "x", &local, &member);
    EXPECT_EQ(local, 1);
    EXPECT_EQ(scalar_of(v), 7);
    v = resolve_symbol_reference(session, "y", &local, &member);
    EXPECT_EQ(local, 0);
    EXPECT_EQ(scalar_of(v), 0);
    // Run to a line in the other file, twice over; no breakpoint is left.
    ASSERT_EQ(uidebug_remove_proc_breakpoint(session, "p2"), 0);
    ASSERT_EQ(uidebug_run_to_line(session, "a.mx", 8, 1), 0);
    EXPECT_EQ(uidebug_get_line(session), 8);
    EXPECT_EQ(session->line_count, 0);
    EXPECT_EQ(uidebug_continue(session), UIDEBUG_ENDED);
    uidebug_end_session(session);
}

TEST_F(Debugging, BreakpointsAreRefusedOrUpdated) {
    // Not yet active.
    EXPECT_EQ(uidebug_add_line_breakpoint(session, "a.mx", 1, 1), -1);
    EXPECT_EQ(uidebug_add_line_breakpoint(nullptr, "a.mx", 1, 1), -3);
    ASSERT_EQ(uidebug_start_session(session, program), 0);
    // A file that exists but no loaded program uses; a missing file.
    EXPECT_EQ(uidebug_add_line_breakpoint(session, "unused.mx", 1, 1), -1);
    EXPECT_EQ(uidebug_add_line_breakpoint(session, "nosuch.mx", 1, 1), -1);
    EXPECT_EQ(uidebug_add_line_breakpoint(session, "a.mx", -1, 1), -1);
    // New and again: the same index each time, passes restarted.
    EXPECT_EQ(uidebug_add_line_breakpoint(session, "a.mx", 3, 2), 0);
    EXPECT_EQ(uidebug_add_line_breakpoint(session, "b.mx", 0, 1), 1);
    session->lines[0].matches = 1;
    EXPECT_EQ(uidebug_add_line_breakpoint(session, "a.mx", 3, 0), 0);
    EXPECT_EQ(session->lines[0].matches, 0);
    EXPECT_EQ(session->lines[0].stop_count, 1);
    EXPECT_EQ(uidebug_remove_line_breakpoint(session, "a.mx", 3), 0);
    EXPECT_EQ(uidebug_remove_line_breakpoint(session, "a.mx", 3), -1);
    EXPECT_EQ(uidebug_remove_line_breakpoint(session, nullptr, 3), -2);
    // Procedure breakpoints: only procedures; no global is created.
    EXPECT_EQ(uidebug_add_proc_breakpoint(session, "m", 1), -1);
    EXPECT_EQ(uidebug_add_proc_breakpoint(session, "nosuch", 1), -1);
    EXPECT_EQ(symbol_lookup(state(), "nosuch", 0), -1);
    EXPECT_EQ(uidebug_add_proc_breakpoint(session, "p1", 2), 0);
    EXPECT_EQ(uidebug_add_proc_breakpoint(session, "P1", 3), 0);
    EXPECT_EQ(uidebug_add_proc_breakpoint(session, "p2", 1), 1);
    EXPECT_EQ(uidebug_clear_breakpoints(session), 0);
    EXPECT_EQ(session->proc_count + session->line_count, 0);
    EXPECT_EQ(uidebug_reset_stack(session), 0);
    EXPECT_EQ(uidebug_reset_stack(nullptr), -3);
    uidebug_end_session(session);
}

TEST_F(Debugging, OnlyTheDebuggingThreadsStopRequestCounts) {
    ASSERT_EQ(uidebug_start_session(session, program), 0);
    // A request for another thread leaves the run alone.
    const unsigned long other = static_cast<unsigned long>(pthread_self()) + 1;
    ASSERT_EQ(MOXEL_RequestStop(other), 0);
    EXPECT_EQ(uidebug_step_over(session, 1), 0);
    ASSERT_EQ(MOXEL_RequestStop(pthread_self()), 0);
    EXPECT_EQ(uidebug_continue(session), UIDEBUG_INTERRUPTED);
    EXPECT_NE(captured_output.find("<Break in line"), std::string::npos);
    MOXEL_ClearStop(other);
    uidebug_end_session(session);
}

TEST_F(Debugging, SymbolReferencesAndGlobals) {
    struct Case {
        const char *reference;
        double first;   // first element of the resolved value; -2 for none
        bool whole_s;   // resolves to s itself
    };
    const Case cases[] = {
        {"s[2,1].b", 22, false}, {"s[2].a", 21, false}, {"s.b", 12, false}, {"S[0,0].A", 11, false},
        {"s.nosuch", 0, true},   {"s[9,9].b", 0, true}, {"s[1,4].a", 0, true},
        {"s.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, true},
        {"m", 1, false},         {"nosuch", -2, false},
    };
    const matdesc *s = resolve_symbol_reference(session, "s", nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reference);
        int32_t local = -1, member = -1;
        const matdesc *v = resolve_symbol_reference(session, c.reference, &local, &member);
        if (c.first == -2) {
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(uidebug_symbol_type(session, c.reference), -5);
        } else if (c.whole_s) {
            EXPECT_EQ(v, s);
        } else {
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->data[0], c.first);
            EXPECT_EQ(local, 0);
        }
    }
    // Globals in name order without regard to case: m, p1, p2, s, x, y.
    ASSERT_EQ(uidebug_global_count(session), 6);
    const char *order[] = {"m", "p1", "p2", "s", "x", "y"};
    for (int i = 0; i < 6; ++i) {
        char name[33];
        int32_t kind = 0, cplx = -1, empty = -1;
        int64_t rows = -1, cols = -1, nz = -1;
        ASSERT_EQ(uidebug_get_global(session, i, name, &kind, &rows, &cols, &nz, &cplx, &empty), 0);
        EXPECT_STRCASEEQ(name, order[i]);
        if (i == 0) {
            EXPECT_EQ(rows * 10 + cols, 22);
        }
        if (i == 3) {
            EXPECT_EQ(rows * 10 + cols, 21);
        }
    }
    char name[33];
    int32_t kind;
    int64_t r, c, nz;
    int32_t cx, em;
    EXPECT_EQ(uidebug_get_global(session, 6, name, &kind, &r, &c, &nz, &cx, &em), -8);
    EXPECT_EQ(uidebug_get_global(session, -1, name, &kind, &r, &c, &nz, &cx, &em), -8);
    char text[64];
    EXPECT_EQ(uidebug_value_summary(session, 0, text, 40), -6);
    EXPECT_EQ(uidebug_symbol_type(session, "s"), 19);
    EXPECT_EQ(uidebug_symbol_type(session, "p1"), 8);
}

TEST_F(Debugging, ArraySummary) {
    MOXEL_FreeProgram(program);
    Program p;
    // A 2x3x4 array: orders 2, 3, 4 and 24 elements.
    p.global("x", Value::array({2, 3, 4}, std::vector<double>(24, 1.0)));
    p.global("z", Value::array({2, 3, 4}, std::vector<double>(24, 1.0), std::vector<double>(24, 2.0)));
    p.main().end_of_code();
    const std::vector<uint8_t> image = p.image();
    program = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
    ASSERT_NE(program, nullptr);
    char text[80];
    ASSERT_EQ(uidebug_value_summary(session, 0, text, 40), 0);
    EXPECT_STREQ(text, "x[2x3x4]");
    ASSERT_EQ(uidebug_value_summary(session, 1, text, 40), 0);
    EXPECT_STREQ(text, "z[2x3x4] (complex)");
    // Width 3: "x[2" is not longer, "x[2x3" is, and ends in "...".
    ASSERT_EQ(uidebug_value_summary(session, 0, text, 3), 0);
    EXPECT_STREQ(text, "...]");
}

TEST_F(Debugging, OptionsAndLibraryTree) {
    uidebug_options o{};
    o.autodelete = 1;
    EXPECT_EQ(uidebug_set_options(session, &o), 0);
    EXPECT_EQ(state()->autoload_mode, 1);
    o = uidebug_options{};
    o.autoload = 1;
    uidebug_set_options(session, &o);
    EXPECT_EQ(state()->autoload_mode, 2);
    EXPECT_EQ(uidebug_set_options(nullptr, &o), -3);

    ASSERT_EQ(uidebug_build_library_tree(session, 0), 0);
    ASSERT_EQ(uidebug_build_library_tree(session, 0), 0);
    uidebug_list list{};
    ASSERT_EQ(uidebug_get_library_files(session, &list), 0);
    EXPECT_EQ(list.count, state()->catalog_count);
    if (list.count > 0) {
        std::string upper = static_cast<const char *>(list.items[0]);
        for (char &ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        uidebug_list procs{};
        EXPECT_EQ(uidebug_get_library_procs(session, upper.c_str(), &procs), 0);
        EXPECT_EQ(procs.count, 0);
        uidebug_free_proc_list(&procs);
    }
    uidebug_free_name_list(&list);
    EXPECT_EQ(uidebug_get_library_procs(session, "nosuch.mxl", &list), -5);
    EXPECT_EQ(uidebug_find_proc_source(session, "p1", nullptr, nullptr, nullptr), -5);
}

}  // namespace
}  // namespace host_test

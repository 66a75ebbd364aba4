// mdaload: archives that mda.py writes (both byte orders) loaded into the
// globals under every switch, with the messages on the screen and in the
// output file; derived names, structures whose definitions clash, long
// names, the statuses and errors, and payloads that cannot be read (the
// global keeps its old value, and a global made for the read goes again).
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "kernel/archive/archive.h"
#include "kernel/output/output.h"
#include "tests/archive/ar_fixture.h"
#include "tests/support/fail_calls.h"
#include "tests/terminal/tmoxel_child.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

// create, modify, rename, retype, strictness, report level.
using Switches = std::array<double, 6>;

// r = mdaload(file, switches...).
void mdaload(Script &s, const std::string &file, const Switches &n, const std::string &result = "r") {
    std::vector<Arg> args{str(file)};
    for (double x : n)
        args.push_back(num(x));
    s.set(result, OPC_intr_mdaload, args);
}

// The dense value of a sparse global, row by row.
std::vector<double> dense_of(const matdesc *v) {
    if (v == nullptr || md_type(v->flags) != TYPE_SPARSE || v->data == nullptr || (v->flags & MD_EMPTY) != 0)
        return {};
    auto *h = reinterpret_cast<sparse_matrix *>(v->data);
    std::vector<double> rows(size_t(v->rows)), cols(size_t(v->cols)), out(size_t(v->rows * v->cols));
    for (size_t k = 0; k < rows.size(); ++k)
        rows[k] = double(k + 1);
    for (size_t k = 0; k < cols.size(); ++k)
        cols[k] = double(k + 1);
    EXPECT_EQ(spm_to_dense(h, 1, rows.data(), rows.size(), cols.data(), cols.size(), out.data()), SPM_OK);
    return out;
}

// The archive most tests load: one variable of each dense kind and a
// sparse matrix, in the byte order asked for.
std::string kinds_archive(const char *order) {
    return std::string(R"({"order": ")") + order + R"(", "variables": [
        {"name": "x", "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4.5]},
        {"name": "s", "type": "string", "text": "hello"},
        {"name": "sa", "type": "strings", "rows": 2, "cols": 1, "texts": ["a", "bc"]},
        {"name": "arr", "type": "array", "dims": [2, 1, 2], "re": [1, 2, 3, 4], "im": [-1, -2, -3, -4]},
        {"name": "sp", "type": "sparse", "rows": 2, "cols": 3, "entries": [[0, 2, 7.5], [1, 0, -2]]}]})";
}

// A structure variable of definition "pt" {a matrix, b scalar} and a
// matrix after it.
std::string struct_archive(const std::string &def_name) {
    return R"({"variables": [
        {"name": "st", "type": "struct", "defs": [[")" + def_name + R"(", 0, [[6, 0, "a"], [16, 0, "b"]]]],
         "value": {"def": 0, "rows": 1, "cols": 1, "members": [[
            {"name": "a", "kind": 6, "value": {"type": "matrix", "rows": 1, "cols": 2, "re": [5, 6]}},
            {"name": "b", "kind": 16, "scalar": 7}]]}},
        {"name": "y", "type": "matrix", "rows": 1, "cols": 1, "re": [9]}]})";
}

// Program images carry no structure definitions: the workspace gets the
// ones a test's program declares (in the same order) through this.
void define(workspace_state *ws, const char *name, const std::vector<struct_member_desc> &members) {
    ASSERT_EQ(struct_def_add(ws, name, int32_t(members.size()), members.data()), 0);
}

class Load : public Archives {
protected:
    void SetUp() override { write_archive(kinds_archive("little"), path("k.mda")); }
    std::vector<std::string> globals() {
        std::vector<std::string> names;
        for_each_global(ws(), [&](const char *name, const matdesc &) {
            names.push_back(name);
            return false;
        });
        return names;
    }
};

Shot x_loaded() { return matrix_shot(2, 2, {1, 2, 3, 4.5}); }

// Every switch of mdaload on the kinds archive, over a workspace where x is
// the scalar 5 (a type change, matrix to matrix) and sp a sparse matrix.
TEST_F(Load, SwitchesDecideWhatIsLoadedAndWhatIsSaid) {
    struct Case {
        const char *what;
        Switches n;
        double result;  // -1: error 575 raised
        const char *messages;
        bool x_loaded, s_created, sp_loaded;
        const char *derived;  // the global x went to, or ""
    };
    const Case cases[] = {
        {"all loaded, every message", {1, 1, 0, 1, 0, 3}, 0,
         "Changing type of x from matrix to matrix\nModifying x\nCreating s\nCreating sa\nCreating arr\nModifying sp\n",
         true, true, true, ""},
        {"type changes only at level 2", {1, 1, 0, 1, 0, 2}, 0, "Changing type of x from matrix to matrix\n", true,
         true, true, ""},
        {"no retype: x skipped", {1, 1, 0, 0, 0, 1}, 0, "Skipping x\n", false, true, true, ""},
        {"strictness 1 gives 24", {1, 1, 0, 0, 1, 1}, 24, "Skipping x\n", false, true, true, ""},
        {"strictness 2 raises at x", {1, 1, 0, 0, 2, 1}, -1, "", false, false, false, ""},
        {"level 0 says nothing", {1, 1, 0, 0, 1, 0}, 24, "", false, true, true, ""},
        {"nothing created or modified", {0, 0, 0, 1, 1, 1}, 24,
         "Skipping x\nSkipping s\nSkipping sa\nSkipping arr\nSkipping sp\n", false, false, false, ""},
        {"create without modify: existing ones skipped", {1, 0, 0, 1, 0, 3}, 0,
         "Skipping x\nCreating s\nCreating sa\nCreating arr\nSkipping sp\n", false, true, false, ""},
        {"rename: x goes to x_1", {1, 0, 1, 1, 0, 3}, 0,
         "Renaming x to x_1\nCreating x_1\nCreating s\nCreating sa\nCreating arr\nRenaming sp to sp_1\nCreating sp_1\n",
         false, true, false, "x_1"},
        {"rename without create: skipped", {0, 1, 1, 0, 1, 1}, 24, "Skipping x\nSkipping s\nSkipping sa\nSkipping arr\n",
         false, false, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exec_test::captured_output().clear();
        Script s;
        s.global("x", Value::scalar_value(5));
        s.global("sp", Value::sparse());
        const std::string out = path("out.txt");
        output_to(s, out);
        mdaload(s, path("k.mda"), c.n);
        output_off(s);
        const int ended = run(s);
        // The messages went to the screen and, with CR LF, to the file.
        EXPECT_EQ(hooks.output(), c.messages);
        std::string crlf;
        for (char ch : std::string(c.messages))
            crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        EXPECT_EQ(host_test::read_file(out), crlf);
        if (c.result < 0) {
            EXPECT_EQ(ended, 1);
            EXPECT_NE(errors().find("0575"), std::string::npos) << errors();
        } else {
            EXPECT_EQ(ended, 0) << errors();
            EXPECT_EQ(number("r"), c.result);
        }
        const Shot x = shot(loaded->global("x"));
        EXPECT_EQ(x, c.x_loaded ? x_loaded() : scalar_shot(5));
        EXPECT_EQ(loaded->kind("x"), c.x_loaded ? TYPE_MATRIX : TYPE_SCALAR);
        if (c.derived[0] != '\0') {
            EXPECT_EQ(shot(loaded->global(c.derived)), x_loaded());
        }
        if (c.s_created) {
            EXPECT_EQ(shot(loaded->global("s")), string_shot("hello"));
            EXPECT_EQ(loaded->kind("s"), TYPE_STRING);
            EXPECT_EQ(shot(loaded->global("sa")), strings_shot(2, 1, {{0, 2}, {2, 3}}, std::string("a\0bc\0", 5)));
            EXPECT_EQ(loaded->kind("sa"), TYPE_STRING_ARRAY);
            EXPECT_EQ(shot(loaded->global("arr")),
                      (Shot{TYPE_ARRAY, true, false, 3, 0, 11, doubles({2, 1, 2, 1, 2, 3, 4, -1, -2, -3, -4})}));
            EXPECT_EQ(loaded->kind("arr"), TYPE_ARRAY);
        } else {
            EXPECT_EQ(loaded->global("s"), nullptr);
        }
        const matdesc *sp = loaded->global("sp");
        ASSERT_NE(sp, nullptr);
        if (c.sp_loaded)
            EXPECT_EQ(dense_of(sp), (std::vector<double>{0, 0, 7.5, -2, 0, 0}));
        else
            EXPECT_EQ(sp->data, nullptr);
        EXPECT_EQ(loaded->kind("sp"), TYPE_SPARSE);
        finish();
    }
}

// Kinds that never take a value of another kind, whatever retype says: a
// stored sparse matrix over a matrix, dense values over a sparse matrix
// and over a structure, a structure over a matrix.
TEST_F(Load, SparseAndStructureGlobalsKeepTheirKind) {
    write_archive(R"({"variables": [
        {"name": "m", "type": "sparse", "rows": 1, "cols": 1, "entries": [[0, 0, 3]]},
        {"name": "sp", "type": "matrix", "rows": 1, "cols": 1, "re": [1]},
        {"name": "st", "type": "string", "text": "t"},
        {"name": "m2", "type": "struct", "defs": [["pt", 0, [[16, 0, "b"]]]],
         "value": {"def": 0, "rows": 1, "cols": 1, "members": [[{"name": "b", "kind": 16, "scalar": 1}]]}}]})",
                  path("mixed.mda"));
    Script s;
    const int32_t pt = s.p.struct_def("pt", {{"b", TYPE_SCALAR}});
    s.global("m", Value::matrix(1, 1, {8}));
    s.global("m2", Value::matrix(1, 1, {9}));
    s.global("sp", Value::sparse());
    s.global("st", Value::structure(pt, 1, 1, {{Value::scalar_value(4)}}));
    mdaload(s, path("mixed.mda"), {1, 1, 0, 1, 1, 1});
    ASSERT_EQ(run(s, [](workspace_state *w) { define(w, "pt", {{TYPE_SCALAR, 0, "b"}}); }), 0) << errors();
    EXPECT_EQ(number("r"), 24);
    EXPECT_EQ(hooks.output(), "Skipping m\nSkipping sp\nSkipping st\nSkipping m2\n");
    EXPECT_EQ(shot(loaded->global("m")), matrix_shot(1, 1, {8}));
    EXPECT_EQ(shot(loaded->global("m2")), matrix_shot(1, 1, {9}));
    EXPECT_EQ(loaded->kind("sp"), TYPE_SPARSE);
    EXPECT_EQ(loaded->kind("st"), TYPE_STRUCT);
    EXPECT_EQ(member_of(loaded->global("st"), 0)->value.scalar, 4);
}

// A global lent to a frame and then loaded over: the frame's argument keeps
// the value it had at the call. proc p(a): r = mdaload(...); t = ones(4,1)
// .* 7 (a block the size of the one replaced); seen = a.
TEST_F(Load, AGlobalLentToAFrameKeepsItsValueThere) {
    write_archive(R"({"variables": [{"name": "x", "type": "matrix", "rows": 1, "cols": 4, "re": [5, 6, 7, 8]}]})",
                  path("x.mda"));
    Script s;
    s.global("x", Value::matrix(1, 4, {1, 2, 3, 4}));
    s.global("seen", Value::matrix(1, 1, {0}));
    s.global("r", Value::matrix(1, 1, {0}));
    const int64_t proc = s.p.declare("p");
    mxb::Procedure f;
    f.params = {mxb::Var{"a"}};
    f.locals = {mxb::Var{"t"}};
    mxb::Code &b = f.code;
    b.line(10);
    b.target_global(s.item("r"));
    b.push_string(path("x.mda"));
    for (double n : {0, 1, 0, 0, 1, 0})
        b.push_real(n);
    b.op(OPC_intr_mdaload);
    b.op("=");
    b.target_local(2);
    b.push_int(4);
    b.push_int(1);
    b.op("ones");
    b.push_int(7);
    b.op(OPC_op_elem_mul);
    b.op("=");
    b.target_global(s.item("seen"));
    b.push_local(1);
    b.op("=");
    b.retp();
    s.p.define(proc, Value::procedure_value(TYPE_PROC, 1, 0, f));
    s.c.file(1, 1);
    s.c.frame_proc(proc);
    s.c.push_global(s.item("x"));
    s.c.call_proc();
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(shot(loaded->global("x")), matrix_shot(1, 4, {5, 6, 7, 8}));
    EXPECT_EQ(shot(loaded->global("seen")), matrix_shot(1, 4, {1, 2, 3, 4}));
}

// x, x_1 and x_2 taken: the refused x goes to x_3. A stored name with no
// room for a suffix within 32 characters is skipped.
TEST_F(Load, DerivedNameIsTheFirstFree) {
    const std::string no_room(31, 'q');
    write_archive(R"({"variables": [{"name": "x", "type": "matrix", "rows": 1, "cols": 1, "re": [2]},
        {"name": ")" + no_room + R"(", "type": "matrix", "rows": 1, "cols": 1, "re": [3]}]})",
                  path("x.mda"));
    Script s;
    for (const char *name : {"x", "x_1", "x_2"})
        s.global(name, Value::matrix(1, 1, {0}));
    s.global(no_room, Value::matrix(1, 1, {0}));
    mdaload(s, path("x.mda"), {1, 0, 1, 0, 1, 3});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(hooks.output(), "Renaming x to x_3\nCreating x_3\nSkipping " + no_room + "\n");
    EXPECT_EQ(number("r"), 24);
    EXPECT_EQ(shot(loaded->global("x_3")), matrix_shot(1, 1, {2}));
    EXPECT_EQ(shot(loaded->global("x")), matrix_shot(1, 1, {0}));
}

// Structures: a new global takes the stored definition (added to the
// workspace); an existing structure global of the same layout is
// overwritten; one of another layout refuses the variable.
TEST_F(Load, StructureVariables) {
    write_archive(struct_archive("pt"), path("st.mda"));
    struct Case {
        const char *what;
        bool existing;
        bool same_layout;
        const char *messages;
        bool loaded;
    };
    const Case cases[] = {
        {"new global", false, true, "Creating st\nCreating y\n", true},
        {"existing, same layout", true, true, "Modifying st\nCreating y\n", true},
        {"existing, other layout", true, false, "Skipping st\nCreating y\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exec_test::captured_output().clear();
        Script s;
        const char *def_name = c.same_layout ? "PT" : "pt";
        const char *second = c.same_layout ? "b" : "c";
        if (c.existing) {
            const int32_t d = s.p.struct_def(def_name, {{"A", TYPE_MATRIX}, {second, TYPE_SCALAR}});
            s.global("st", Value::structure(d, 1, 1, {{Value::matrix(1, 1, {0}), Value::scalar_value(1)}}));
        }
        mdaload(s, path("st.mda"), {1, 1, 0, 0, 1, 3});
        const std::vector<struct_member_desc> members =
            c.same_layout ? std::vector<struct_member_desc>{{TYPE_MATRIX, 0, "A"}, {TYPE_SCALAR, 0, "b"}}
                          : std::vector<struct_member_desc>{{TYPE_MATRIX, 0, "A"}, {TYPE_SCALAR, 0, "c"}};
        ASSERT_EQ(run(s, [&](workspace_state *w) { if (c.existing) define(w, def_name, members); }), 0) << errors();
        EXPECT_EQ(hooks.output(), c.messages);
        EXPECT_EQ(number("r"), c.loaded ? 0 : 24);
        const matdesc *st = loaded->global("st");
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(loaded->kind("st"), TYPE_STRUCT);
        const auto *sd = reinterpret_cast<const strucdesc *>(st);
        ASSERT_GE(sd->def_index, 0);
        ASSERT_LT(sd->def_index, ws()->struct_def_count);
        EXPECT_TRUE(names_equal_nocase(ws()->struct_defs[sd->def_index].name, "pt", 33));
        EXPECT_EQ(shot(&member_of(st, 0)->value), c.loaded ? matrix_shot(1, 2, {5, 6}) : matrix_shot(1, 1, {0}));
        EXPECT_EQ(member_of(st, 1)->value.scalar, c.loaded ? 7 : 1);
        finish();
    }
}

// A stored definition that clashes with a workspace definition and cannot
// be renamed (its name has 31 characters): the variable is skipped and the
// global made for it is gone; the next refused variable still goes to a
// derived name. A clash that can be renamed is renamed and said so.
TEST_F(Load, ClashingStructureDefinitions) {
    const std::string long_name(31, 'd');
    struct Case {
        std::string def_name;
        std::string messages;
        bool st_loaded;
    };
    const Case cases[] = {
        {long_name, "Skipping st\nRenaming y to y_1\nCreating y_1\n", false},
        {"pt", "Renaming structure definition pt to pt_1\nCreating st\nRenaming y to y_1\nCreating y_1\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.def_name);
        exec_test::captured_output().clear();
        write_archive(struct_archive(c.def_name), path("clash.mda"));
        Script s;
        s.global("y", Value::matrix(1, 1, {0}));
        mdaload(s, path("clash.mda"), {1, 0, 1, 0, 1, 3});
        load(s);
        define(ws(), c.def_name.c_str(), {{TYPE_SCALAR, 0, "other"}});
        const int32_t symbols_before = ws()->symbol_count;
        ASSERT_EQ(loaded->run(), 0) << errors();
        EXPECT_EQ(hooks.output(), c.messages);
        EXPECT_EQ(number("r"), c.st_loaded ? 0 : 24);
        EXPECT_EQ(shot(loaded->global("y_1")), matrix_shot(1, 1, {9}));
        EXPECT_EQ(loaded->global("st") != nullptr, c.st_loaded);
        EXPECT_EQ(ws()->symbol_count, symbols_before + (c.st_loaded ? 2 : 1));
        if (c.st_loaded) {
            const auto *sd = reinterpret_cast<const strucdesc *>(loaded->global("st"));
            EXPECT_STREQ(ws()->struct_defs[sd->def_index].name, "pt_1");
        }
        finish();
    }
}

// A stored name longer than 32 characters loads under its first 32, and
// loads over that global when it is there.
TEST_F(Load, LongNamesLoadUnderTheirFirst32Characters) {
    const std::string name = "a_rather_long_variable_name_that_goes_past_32";
    write_archive(R"({"variables": [{"name": ")" + name + R"(", "type": "matrix", "rows": 1, "cols": 1, "re": [6]}]})",
                  path("long.mda"));
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        exec_test::captured_output().clear();
        Script s;
        if (existing)
            s.global(name.substr(0, 32), Value::matrix(1, 1, {0}));
        mdaload(s, path("long.mda"), {1, 1, 0, 0, 1, 3});
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(hooks.output(), existing ? "Modifying " + name + "\n" : "Creating " + name.substr(0, 32) + "\n");
        EXPECT_EQ(shot(loaded->global(name.substr(0, 32).c_str())), matrix_shot(1, 1, {6}));
        EXPECT_EQ(globals(), (std::vector<std::string>{name.substr(0, 32), "r"}));
        finish();
    }
}

// Archives of the other byte order load to the same globals, bit for bit.
TEST_F(Load, BothByteOrdersGiveTheSameGlobals) {
    write_archive(kinds_archive("big"), path("big.mda"));
    write_archive(R"({"order": "big", "variables": )" + struct_archive("pt").substr(std::string(R"({"variables": )").size()),
                  path("big_st.mda"));
    write_archive(struct_archive("pt"), path("little_st.mda"));
    std::map<std::string, Shot> seen[2];
    std::vector<double> sparse[2], members[2];
    for (int order = 0; order < 2; ++order) {
        Script s;
        mdaload(s, path(order == 0 ? "k.mda" : "big.mda"), {1, 1, 0, 0, 2, 0});
        mdaload(s, path(order == 0 ? "little_st.mda" : "big_st.mda"), {1, 1, 0, 0, 2, 0}, "r2");
        ASSERT_EQ(run(s), 0) << errors();
        for (const char *name : {"x", "s", "sa", "arr", "y"})
            seen[order][name] = shot(loaded->global(name));
        sparse[order] = dense_of(loaded->global("sp"));
        const matdesc *st = loaded->global("st");
        ASSERT_NE(st, nullptr);
        const Shot a = shot(&member_of(st, 0)->value);
        members[order] = {double(a.rows), double(a.cols), member_of(st, 1)->value.scalar};
        members[order].resize(5);
        std::memcpy(&members[order][3], a.bytes.data(), std::min<size_t>(16, a.bytes.size()));
        finish();
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0]["x"], x_loaded());
    EXPECT_EQ(sparse[0], (std::vector<double>{0, 0, 7.5, -2, 0, 0}));
    EXPECT_EQ(sparse[1], sparse[0]);
    EXPECT_EQ(members[0], (std::vector<double>{1, 2, 7, 5, 6}));
    EXPECT_EQ(members[1], members[0]);
}

// Statuses that end the load as error-code values, and the errors raised.
TEST_F(Load, StatusesAndErrors) {
    write_archive(R"({"variables": []})", path("empty.mda"));
    host_test::write_file(path("junk.mda"), std::string(200, 'j'));
    write_archive(R"({"variables": [{"name": "w", "type": "matrix", "rows": 1, "cols": 1, "re": [1]}]})",
                  path("odd.mda"));
    {
        // A stored type code no writer uses.
        std::string bytes = host_test::read_file(path("odd.mda"));
        const size_t entry = bytes.size() - sizeof(archive_entry);
        const int32_t type = 99;
        bytes.replace(entry, 4, reinterpret_cast<const char *>(&type), 4);
        host_test::write_file(path("odd.mda"), bytes);
    }
    struct Case {
        std::string file;
        int64_t status;  // -1: an error raised
        const char *error;
    };
    const Case cases[] = {
        {"", MDA_NO_NAME, nullptr},
        {path("none.mda"), MDA_CANNOT_OPEN, nullptr},
        {std::string(1100, 'n'), MDA_CANNOT_OPEN, nullptr},
        {path("junk.mda"), MDA_NOT_ARCHIVE, nullptr},
        {path("empty.mda"), MDA_NO_VARIABLES, nullptr},
        {path("odd.mda"), -1, "0117"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.substr(0, 60));
        Script s;
        mdaload(s, c.file, {1, 1, 1, 1, 2, 3});
        const int ended = run(s);
        if (c.status >= 0) {
            EXPECT_EQ(ended, 0) << errors();
            EXPECT_EQ(status_of(loaded->global("r")), c.status);
        } else {
            EXPECT_EQ(ended, 1);
            EXPECT_NE(errors().find(c.error), std::string::npos) << errors();
        }
        // Nothing was created: the result's global is the only one.
        EXPECT_EQ(globals(), std::vector<std::string>{"r"});
        finish();
    }

    // Operands: too few (105), a number where the name goes and a string
    // where a switch goes (165).
    struct Bad {
        std::vector<Arg> args;
        const char *error;
    };
    const Bad bad[] = {
        {{str(path("k.mda")), num(1), num(1), num(1), num(1), num(1)}, "0105"},
        {{num(1), num(1), num(1), num(1), num(1), num(1), num(1)}, "0165"},
        {{str(path("k.mda")), num(1), num(1), num(1), str("1"), num(1), num(1)}, "0165"},
    };
    for (const Bad &b : bad) {
        Script s;
        s.set("r", OPC_intr_mdaload, b.args);
        EXPECT_EQ(run(s), 1);
        EXPECT_NE(errors().find(b.error), std::string::npos) << errors();
        EXPECT_EQ(loaded->global("x"), nullptr);
        finish();
    }
}

// A message the output file cannot take (a full disk) ends the load with
// error 132; what was loaded before it stays.
TEST_F(Load, MessageThatCannotBeWrittenRaises132) {
    Script s;
    output_to(s, path("out.txt"));
    mdaload(s, path("k.mda"), {1, 1, 0, 1, 0, 3});
    load(s);
    {
        // Every write of the run falls short, as on a full disk.
        const platform_call_table saved = platform_calls;
        platform_calls.write = [](int, const void *, size_t) -> long {
            errno = ENOSPC;
            return -1;
        };
        EXPECT_EQ(loaded->run(), 1);
        platform_calls = saved;
    }
    EXPECT_NE(errors().find("0132"), std::string::npos) << errors();
    EXPECT_EQ(hooks.output(), "Creating x\n");
    EXPECT_EQ(shot(loaded->global("x")), x_loaded());
    EXPECT_EQ(loaded->global("s"), nullptr);
    finish();
    // The output file is closed again for the tests after this one.
    Script off;
    output_off(off);
    run(off);
}

// Switches given as matrices use their first element, truncated toward
// zero: 0.9 is 0, -1.5 is -1 (nonzero).
TEST_F(Load, SwitchesTruncateTowardZero) {
    Script s;
    s.global("sw", Value::matrix(1, 2, {2.9, 0}));
    s.set("r", OPC_intr_mdaload,
          {str(path("k.mda")), num(0.9), num(-1.5), num(0), num(0), var("sw"), num(1)});
    s.global("x", Value::matrix(1, 1, {0}));
    ASSERT_EQ(run(s), 1);  // strictness 2: s cannot be created
    EXPECT_NE(errors().find("0575"), std::string::npos) << errors();
    EXPECT_EQ(shot(loaded->global("x")), x_loaded());
    EXPECT_EQ(loaded->global("s"), nullptr);
}

// Every read of the load failing in turn: the load ends with a status (or
// the run with an error) and every global holds its old value or the
// stored one; none made for a failed read stays.
TEST_F(Load, FailedReadsLeaveOldValues) {
    int runs = 0;
    fail_calls::sweep([&](int n) {
        Script s;
        s.global("x", Value::matrix(1, 1, {-1}));
        s.global("sa", Value::string_array(1, 1, {"old"}));
        s.global("sp", Value::sparse());
        mdaload(s, path("k.mda"), {1, 1, 0, 1, 0, 0});
        load(s);
        int ended;
        {
            fail_calls::Failing failing(n);
            ended = loaded->run();
        }
        ++runs;
        // The result 0 says that everything was loaded; anything else (a
        // run that failed or ended with an error, a status) that each
        // global is old or new.
        const bool complete = ended == 0 && number("r") == 0;
        if (n == 0 || fail_calls::failed_call() == nullptr) {
            EXPECT_TRUE(complete) << errors();
        }
        if (complete) {
            EXPECT_EQ(shot(loaded->global("x")), x_loaded());
            EXPECT_EQ(dense_of(loaded->global("sp")), (std::vector<double>{0, 0, 7.5, -2, 0, 0}));
            EXPECT_NE(loaded->global("arr"), nullptr);
        } else {
            EXPECT_TRUE(ended != 0 || status_of(loaded->global("r")) > 0);
        }
        const Shot x = shot(loaded->global("x"));
        EXPECT_TRUE(x == matrix_shot(1, 1, {-1}) || x == x_loaded()) << x;
        const Shot sa = shot(loaded->global("sa"));
        EXPECT_TRUE(sa == strings_shot(1, 1, {{0, 4}}, std::string("old\0", 4)) ||
                    sa == strings_shot(2, 1, {{0, 2}, {2, 3}}, std::string("a\0bc\0", 5)))
            << sa;
        const std::vector<double> sp = dense_of(loaded->global("sp"));
        EXPECT_TRUE(sp.empty() || sp == (std::vector<double>{0, 0, 7.5, -2, 0, 0}));
        // A made global holds its stored value, or is not there at all.
        if (const matdesc *s_value = loaded->global("s")) {
            EXPECT_EQ(shot(s_value), string_shot("hello"));
        }
        if (const matdesc *arr = loaded->global("arr")) {
            EXPECT_EQ(md_type(arr->flags), TYPE_ARRAY);
        }
        finish();
    });
    EXPECT_GT(runs, 5);
}

// A payload that ends before its entry says: the status, and the old value.
TEST_F(Load, CutPayloadKeepsTheOldValue) {
    write_archive(R"({"variables": [{"name": "a", "type": "matrix", "rows": 1, "cols": 1, "re": [1]},
        {"name": "x", "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4]}]})",
                  path("cut.mda"));
    // The second entry claims one more row than its 32 bytes of payload
    // hold, and the data area ends where they do.
    std::string bytes = host_test::read_file(path("cut.mda"));
    const size_t entry = bytes.size() - sizeof(archive_entry);
    int64_t rows = 3, size = 48;
    bytes.replace(entry + offsetof(archive_entry, rows), 8, reinterpret_cast<const char *>(&rows), 8);
    bytes.replace(entry + offsetof(archive_entry, size), 8, reinterpret_cast<const char *>(&size), 8);
    host_test::write_file(path("cut.mda"), bytes);
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing);
        Script s;
        if (existing)
            s.global("x", Value::string("before"));
        mdaload(s, path("cut.mda"), {1, 1, 0, 1, 0, 3});
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(status_of(loaded->global("r")), MDA_SHORT_READ);
        EXPECT_EQ(shot(loaded->global("a")), matrix_shot(1, 1, {1}));
        // No "Changing type" for a read that failed.
        EXPECT_EQ(hooks.output(), "Creating a\n");
        if (existing) {
            EXPECT_EQ(shot(loaded->global("x")), string_shot("before"));
            EXPECT_EQ(loaded->kind("x"), TYPE_STRING);
        } else {
            EXPECT_EQ(loaded->global("x"), nullptr);
        }
        exec_test::captured_output().clear();
        finish();
    }
}

// The symbol table full: error 26, what was loaded before stays.
TEST_F(Load, FullSymbolTableRaises26) {
    Script s;
    mdaload(s, path("k.mda"), {1, 1, 0, 1, 0, 0});
    load(s);
    // Leave room for x alone.
    ws()->maxglobals = ws()->symbol_count + 1;
    EXPECT_EQ(loaded->run(), 1);
    EXPECT_NE(errors().find("0026"), std::string::npos) << errors();
    EXPECT_EQ(shot(loaded->global("x")), x_loaded());
    EXPECT_EQ(loaded->global("s"), nullptr);
}

// A fresh tmoxel run of a program that loads the kinds archive with every
// message on, then lists the globals with show: the messages and the
// listing on standard output, and in the output file with CR LF.
class LoadInTmoxel : public tmoxel_test::TmoxelTest {};

TEST_F(LoadInTmoxel, MessagesAndGlobalsOnScreenAndInTheOutputFile) {
    const std::string description = (work() / "k.json").string();
    host_test::write_file(description, kinds_archive("little"));
    run_mda("write " + description + " " + (work() / "k.mda").string());
    fs::remove(description);
    Script s;
    s.global("x", Value::scalar_value(5));
    output_to(s, "out.txt");
    mdaload(s, "k.mda", {1, 1, 1, 1, 1, 3});
    s.c.file(1, ++s.line);
    s.c.op(OPC_stmt_show);
    const uint32_t data_kinds = 0x40 | 0x08 | 0x100 | 0x200;  // matrices, strings, structures, arrays
    s.c.u32(data_kinds);
    const char pattern[36] = {};
    s.c.raw(pattern, sizeof pattern);
    output_off(s);
    s.c.end_of_code();
    s.p.write((work() / "p.mxc").string());

    const tmoxel_test::Result r = run({"-b", "p.mxc"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string messages =
        "Changing type of x from matrix to matrix\nModifying x\nCreating s\nCreating sa\nCreating arr\nCreating sp\n";
    // The listing: one line per global in name order, the name column as
    // wide as the longest name and four more.
    std::string listing = "\n";
    char line[256];
    const auto add = [&](double bytes, const char *name, const char *kind, const char *detail) {
        std::snprintf(line, sizeof line, "%10.0f bytes     %-*s   %-28s     %s\n", bytes, 7, name, kind, detail);
        listing += line;
    };
    add(88, "arr", "C  ARRAY         3 dims", "   2,1,2");
    std::snprintf(line, sizeof line, "%10d bytes     %-*s   %-28s     %s\n", 8, 7, "r", "   MATRIX", "   1,1");
    listing += line;
    add(8, "s", "   STRING", "   5 char ");
    add(40, "sa", "   STRING ARRAY", "   2,1   ");
    const size_t sp_line = listing.size();
    add(32, "x", "   MATRIX", "   2,2   ");
    const std::string &out = r.out;
    const size_t at = out.find(messages);
    ASSERT_NE(at, std::string::npos) << out;
    // sp's line comes between sa's and x's; its byte count is the sparse
    // library's business, the rest of the line is not.
    const size_t kind_at = out.find("SPARSE MATRIX", at);
    ASSERT_NE(kind_at, std::string::npos) << out;
    const size_t sp_start = out.rfind('\n', kind_at) + 1, sp_end = out.find('\n', kind_at) + 1;
    const std::string sp = out.substr(sp_start, sp_end - sp_start);
    std::snprintf(line, sizeof line, " bytes     %-*s   %-28s     %s\n", 7, "sp", "   SPARSE MATRIX", "   2,3   ");
    EXPECT_EQ(sp.substr(10), line);
    const std::string expected = messages + listing.substr(0, sp_line) + sp + listing.substr(sp_line);
    EXPECT_EQ(out.substr(at, expected.size()), expected) << out;
    std::string crlf;
    for (char ch : expected)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const std::string file = test_files::read_file(work() / "out.txt");
    EXPECT_EQ(file.substr(0, crlf.size()), crlf);
}

}  // namespace

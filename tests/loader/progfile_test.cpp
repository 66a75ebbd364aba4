// Loading compiled program files and images: a full program, a table of
// damaged files, and the image reader on the same bytes.
#include <gtest/gtest.h>

#include "tests/support/test_files.h"

#include <cstdio>
#include <functional>
#include <string>

#include "tests/loader/loader_fixture.h"

namespace {

matdesc rec(uint32_t flags, uint64_t words, int64_t rows, int64_t cols, double scalar = 0.0) {
    return matdesc{scalar, flags, 0, words, nullptr, rows, cols};
}

std::vector<uint8_t> doubles(std::initializer_list<double> v) { return bytes_of(v.begin(), v.size() * 8); }

struct_member_desc member_desc(int32_t kind, int32_t def, const char *name) {
    struct_member_desc d{};
    d.kind = kind;
    d.definition = def;
    std::strncpy(d.name, name, sizeof d.name - 1);
    return d;
}

struct_member member(int32_t kind, const char *name, matdesc v) {
    struct_member m{};
    m.kind = kind;
    std::strncpy(m.name, name, sizeof m.name - 1);
    m.value = v;
    return m;
}

matdesc struct_rec(int32_t def, int32_t members, int64_t rows, int64_t cols, uint64_t data_offset) {
    strucdesc s{};
    s.def_index = def;
    s.member_count = members;
    s.flags = TYPE_STRUCT;
    s.words = uint64_t(rows * cols * members) * 11;
    s.rows = rows;
    s.scol = cols;
    matdesc m;
    std::memcpy(&m, &s, sizeof m);
    std::memcpy(&m.data, &data_offset, 8);
    return m;
}

matdesc with_offset(matdesc v, uint64_t offset) {
    std::memcpy(&v.data, &offset, 8);
    return v;
}

// A 2 x 1 array of "outer" {x: matrix, in: "inner" {n: scalar, t: string}};
// instance i holds x = 10 + i, n = i + 0.5, t = "t" followed by the digit i.
uint64_t write_outer_array(byte_file &f) {
    std::vector<struct_member> outer;
    for (int i = 0; i < 2; ++i) {
        const uint64_t x = f.append_value(10.0 + i);
        char text[8] = {'t', char('0' + i), 0};
        const uint64_t t = f.append(text, 8);
        struct_member inner[2] = {
            member(TYPE_SCALAR, "n", rec(TYPE_SCALAR, 0, 0, 0, i + 0.5)),
            member(TYPE_STRING, "t", with_offset(rec(TYPE_STRING, 1, 1, 3), t)),
        };
        const uint64_t in = f.append(inner, sizeof inner);
        outer.push_back(member(TYPE_MATRIX, "x", with_offset(rec(TYPE_MATRIX, 1, 1, 1), x)));
        outer.push_back(member(TYPE_STRUCT, "in", struct_rec(0, 2, 1, 1, in)));
    }
    return f.append(outer.data(), outer.size() * sizeof(struct_member));
}

// The procedure block of "defined": one parameter, two variable descriptors.
std::vector<uint8_t> proc_block() {
    std::vector<uint8_t> b(32 + 8 + 2 * 56, 0);
    proc_block_head head{PROC_BLOCK_MARKER, 8, 2, 1, 2, 2, 40};
    std::memcpy(b.data(), &head, sizeof head);
    const uint32_t end_word = 1361;
    std::memcpy(b.data() + 32, &end_word, 4);
    return b;
}

// Globals in creation order; the name order is given separately.
program_writer full_program() {
    program_writer w;
    const uint32_t state2_depth3 = STATE_BITS_FRAME | (3u << MD_DEPTH_SHIFT);
    w.globals = {
        {"st", struct_rec(1, 2, 2, 1, 0), {}, write_outer_array},
        {"defined", rec(md_proc_flags(TYPE_FN, 1, 1), 19, 0, 0), proc_block(), {}},
        // entries {0, 3} and {3, 4}; pool "ab\0xyz\0" padded to one word
        {"sa", rec(TYPE_STRING_ARRAY, 5, 1, 2),
         [] {
             std::vector<uint8_t> b(40, 0);
             const uint64_t e[4] = {0, 3, 3, 4};
             std::memcpy(b.data(), e, sizeof e);
             std::memcpy(b.data() + 32, "ab\0xyz\0", 7);
             return b;
         }(),
         {}},
        {"s", rec(TYPE_STRING, 1, 1, 6), bytes_of("hello\0\0\0", 8), {}},
        {"rmat", rec(uint32_t{TYPE_MATRIX} | state2_depth3, 6, 2, 3), doubles({1, 2, 3, 4, 5, 6}), {}},
        // dimensions 2, 3, 4 then 24 elements: 27 words
        {"nd", rec(TYPE_ARRAY, 27, 3, 0),
         [] {
             std::vector<double> v = {2, 3, 4};
             for (int i = 0; i < 24; ++i)
                 v.push_back(i * 0.25);
             return bytes_of(v.data(), v.size() * 8);
         }(),
         {}},
        {"empty", rec(uint32_t{TYPE_MATRIX} | MD_EMPTY, 1, 1, 1), bytes_of(&EMPTY_MARKER_BITS, 8), {}},
        {"declared", rec(md_proc_flags(TYPE_PROC, 2, 1), 0, 0, 0), {}, {}},
        // complex 2 x 2: four real parts, then four imaginary parts
        {"cmat", rec(uint32_t{TYPE_MATRIX} | MD_COMPLEX | STATE_BITS_TEMP, 8, 2, 2), doubles({1, 2, 3, 4, -1, -2, -3, -4}), {}},
        {"a_scalar", rec(uint32_t{TYPE_SCALAR} | STATE_BITS_NONE, 0, 0, 0, 2.5), {}, {}},
    };
    w.name_order = {9, 8, 7, 1, 6, 5, 4, 3, 2, 0};
    w.defs = {
        {"inner", {member_desc(TYPE_SCALAR, 0, "n"), member_desc(TYPE_STRING, 0, "t")}},
        {"outer", {member_desc(TYPE_MATRIX, 0, "x"), member_desc(TYPE_STRUCT, 0, "in")}},
    };
    w.used_sources = {"main.mx", "lib/util.mx"};
    w.source_name = "main.mx";
    const uint32_t code[] = {1227, 1, 1, 1228, 2, 1361};
    w.code = bytes_of(code, sizeof code);
    return w;
}

using test_files::write_temp;

// Flags a loaded global should carry: as stored, but state 1 and no depth;
// procedure values exactly as stored.
uint32_t loaded_flags(uint32_t stored) {
    if (md_is_proc_kind(md_type(stored)))
        return stored;
    return (stored & ~(MD_STATE_MASK | MD_DEPTH_MASK)) | STATE_BITS_BORROWED;
}

void expect_outer_array(const matdesc *v) {
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->data, nullptr);
    const auto *outer = reinterpret_cast<const struct_member *>(v->data);
    for (int i = 0; i < 2; ++i) {
        const struct_member &x = outer[2 * i];
        const struct_member &in = outer[2 * i + 1];
        EXPECT_STREQ(x.name, "x");
        ASSERT_NE(x.value.data, nullptr);
        EXPECT_EQ(x.value.data[0], 10.0 + i);
        EXPECT_STREQ(in.name, "in");
        ASSERT_NE(in.value.data, nullptr);
        const auto *inner = reinterpret_cast<const struct_member *>(in.value.data);
        EXPECT_EQ(inner[0].value.scalar, i + 0.5);
        ASSERT_NE(inner[1].value.data, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char *>(inner[1].value.data), i == 0 ? "t0" : "t1");
    }
}

// Every stored global, looked up by its name in upper case, as written.
void expect_globals(workspace_state *ws, const program_writer &w) {
    EXPECT_EQ(ws->symbol_count, int32_t(w.globals.size()) + 1);
    for (const stored_global &g : w.globals) {
        std::string upper = g.name;
        for (char &c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        SCOPED_TRACE(g.name);
        const int64_t at = symbol_lookup(ws, upper.c_str(), 0);
        ASSERT_GT(at, 0);
        const symbol_item &item = ws->items[at / SYMBOL_ITEM_SIZE];
        EXPECT_EQ(uint32_t(item.kind), md_type(g.value.flags));
        EXPECT_EQ(item.value.flags, loaded_flags(g.value.flags));
        EXPECT_EQ(item.value.rows, g.value.rows);
        EXPECT_EQ(item.value.cols, g.value.cols);
        EXPECT_EQ(item.value.words, g.value.words);
        if (md_type(g.value.flags) == TYPE_SCALAR) {
            EXPECT_EQ(item.value.scalar, g.value.scalar);
        }
        if (!g.payload.empty()) {
            ASSERT_NE(item.value.data, nullptr);
            EXPECT_EQ(bytes_of(item.value.data, g.payload.size()), g.payload);
        } else if (!g.write_payload) {
            EXPECT_EQ(item.value.data, nullptr);
        }
    }
    expect_outer_array(global_value(ws, "st"));
}

using ProgramFile = LoadedWorkspace;

TEST_F(ProgramFile, FullProgramLoadsEveryKindOfGlobal) {
    const program_writer w = full_program();
    const program_bytes p = w.write();
    ASSERT_EQ(load(p.file.bytes, "full.mxc"), 0);
    expect_globals(ws, w);

    ASSERT_EQ(ws->struct_def_count, 2);
    EXPECT_STREQ(ws->struct_defs[1].name, "outer");
    EXPECT_EQ(ws->struct_defs[1].members[1].kind, int32_t(TYPE_STRUCT));
    EXPECT_STREQ(ws->struct_defs[0].members[1].name, "t");

    EXPECT_EQ(srcfile_number(ws->registry, "main.mx"), 1);
    EXPECT_EQ(srcfile_number(ws->registry, "lib/util.mx"), 2);
    ASSERT_EQ(program->code_length, int32_t(w.code.size()));
    EXPECT_EQ(bytes_of(program->code, w.code.size()), w.code);
    // A buffer made for the load holds the code and 1024 bytes more.
    EXPECT_EQ(program->code_capacity, int32_t(w.code.size()) + 1024);

    char name[LOADER_PATH_MAX];
    const std::string path = write_temp("full.mxc", p.file.bytes);
    EXPECT_EQ(read_program_source_name(path.c_str(), name), 0);
    EXPECT_STREQ(name, "main.mx");
}

TEST_F(ProgramFile, SecondLoadReplacesGlobalsAndClosesHandles) {
    ASSERT_EQ(load(full_program().write().file.bytes, "first.mxc"), 0);
    file_table_entry &slot = ws->files->slots[7];
    slot.kind = FILE_KIND_STREAM;
    slot.stream = std::tmpfile();
    ASSERT_NE(slot.stream, nullptr);

    program_writer second;
    second.globals = {{"z", rec(TYPE_SCALAR, 0, 0, 0, 7.0), {}, {}}};
    second.name_order = {0};
    second.used_sources = {"other.mx", "main.mx"};
    ASSERT_EQ(load(second.write().file.bytes, "second.mxc"), 0);

    EXPECT_EQ(slot.kind, FILE_KIND_FREE);
    EXPECT_EQ(slot.stream, nullptr);
    EXPECT_EQ(ws->symbol_count, 2);
    EXPECT_EQ(global_value(ws, "rmat"), nullptr);
    ASSERT_NE(global_value(ws, "Z"), nullptr);
    EXPECT_EQ(global_value(ws, "z")->scalar, 7.0);
    EXPECT_EQ(ws->struct_def_count, 0);
    // The registry keeps its names; a new one gets the next number.
    EXPECT_EQ(srcfile_number(ws->registry, "main.mx"), 1);
    EXPECT_EQ(srcfile_number(ws->registry, "other.mx"), 3);
    // Code length 0 leaves the earlier buffer as it was.
    EXPECT_EQ(program->code_length, 0);
    EXPECT_NE(program->code, nullptr);
}

TEST_F(ProgramFile, NoSymbolsGivesAnEmptyTable) {
    program_writer w;
    ASSERT_EQ(load(w.write().file.bytes, "none.mxc"), 0);
    EXPECT_EQ(ws->symbol_count, 1);
}

TEST_F(ProgramFile, MissingFileIs14) {
    EXPECT_EQ(read_compiled_program(program, nullptr, "/nonexistent/dir/x.mxc", 0, 0), 14);
    char name[LOADER_PATH_MAX] = "junk";
    EXPECT_EQ(read_program_source_name("/nonexistent/dir/x.mxc", name), 14);
    EXPECT_STREQ(name, "");
}

std::vector<uint8_t> used_record(int32_t length, char fill, bool nul) {
    std::vector<uint8_t> r(4 + size_t(length), uint8_t(fill));
    std::memcpy(r.data(), &length, 4);
    if (nul)
        r.back() = 0;
    return r;
}

struct variant {
    const char *name;
    std::function<void(program_writer &)> edit_program;
    std::function<void(program_bytes &)> edit_bytes;
    int32_t expected;
};

void edit_item(program_bytes &p, size_t index, const std::function<void(symbol_item &)> &edit) {
    auto item = p.file.get<symbol_item>(p.item_offsets[index]);
    edit(item);
    p.file.put(p.item_offsets[index], item);
}

// Item indices in full_program(): 0 st, 1 defined, 2 sa, 3 s, 4 rmat, 5 nd,
// 6 empty, 7 declared, 8 cmat, 9 a_scalar.
const variant damaged_files[] = {
    {"head word", {}, [](program_bytes &p) { p.file.put<int32_t>(0, 0); }, 85},
    {"bit order", {}, [](program_bytes &p) { p.file.put<int32_t>(24, -1); }, 439},
    {"byte order", {}, [](program_bytes &p) { p.file.put<int32_t>(20, -1); }, 440},
    {"kind word", {}, [](program_bytes &p) { p.file.put<uint32_t>(MXC_KIND, 0xABCDEF06); }, 85},
    {"version 7.9.9", [](program_writer &w) { w.major = 7, w.minor = 9, w.patch = 9; }, {}, 66},
    {"one code byte", {}, [](program_bytes &p) { p.file.bytes[p.code_offset + 1] ^= 1; }, 302},
    // "a_scalar" becomes "a_scalas": still in order, only the checksum differs
    {"one name byte", {}, [](program_bytes &p) { p.file.bytes[p.file.get<uint32_t>(MXC_NAMES) + 7] = 's'; }, 302},
    {"used-source record of 1025 bytes", [](program_writer &w) { w.raw_used_records = {used_record(1025, 'x', true)}; }, {}, 302},
    {"used-source record without NUL", [](program_writer &w) { w.raw_used_records = {used_record(4, 'x', false)}; }, {}, 302},
    {"payload past the end", {},
     [](program_bytes &p) {
         edit_item(p, 4, [&](symbol_item &it) {
             const uint64_t off = p.file.bytes.size() - 8;
             std::memcpy(&it.value.data, &off, 8);
         });
     },
     302},
    {"sparse item", {},
     [](program_bytes &p) { edit_item(p, 8, [](symbol_item &it) { it.kind = 38, it.value.flags = 38, it.value.words = 13; }); },
     302},
    {"item kind differs from its value", {}, [](program_bytes &p) { edit_item(p, 3, [](symbol_item &it) { it.kind = 6; }); }, 302},
    {"words do not match the shape", {}, [](program_bytes &p) { edit_item(p, 4, [](symbol_item &it) { it.value.cols = 4; }); }, 302},
    {"reference bit on a global", {}, [](program_bytes &p) { edit_item(p, 4, [](symbol_item &it) { it.value.flags |= MD_TARGET_REF; }); }, 302},
    {"string without its NUL", [](program_writer &w) { w.globals[3].payload = bytes_of("hello!!!", 8); }, {}, 302},
    {"string-array entry outside the pool", [](program_writer &w) { w.globals[2].payload[24] = 9; }, {}, 302},
    {"array dimensions do not match", [](program_writer &w) { w.globals[5].payload[0] ^= 0x40; }, {}, 302},
    {"procedure with more parameters than descriptors", [](program_writer &w) { w.globals[1].value.flags = md_proc_flags(TYPE_FN, 3, 1); }, {}, 302},
    {"structure of an unknown definition", [](program_writer &w) { w.globals[0].value = struct_rec(5, 2, 2, 1, 0); }, {}, 302},
    {"structure member count differs from its definition", [](program_writer &w) { w.defs[1].members.push_back(member_desc(TYPE_SCALAR, 0, "extra")); }, {}, 302},
    {"definitions that contain themselves", [](program_writer &w) { w.defs[0].members[1] = member_desc(TYPE_STRUCT, 1, "t"); }, {}, 302},
    {"nested definition out of range", [](program_writer &w) { w.defs[1].members[1].definition = 9; }, {}, 302},
    {"unsorted names", [](program_writer &w) { std::swap(w.name_order[0], w.name_order[1]); }, {}, 302},
    {"truncated", {}, [](program_bytes &p) { p.file.bytes.resize(p.file.bytes.size() - 20); }, 7},
    {"version 8.7.30", [](program_writer &w) { w.major = 8, w.minor = 7, w.patch = 30; }, {}, 0},
    {"used-source record of exactly 1024 bytes", [](program_writer &w) { w.raw_used_records = {used_record(1024, 'x', true)}; }, {}, 0},
};

TEST_F(ProgramFile, DamagedFilesAreRefusedAndLeaveNoGlobals) {
    for (const variant &v : damaged_files) {
        SCOPED_TRACE(v.name);
        // Each case starts from a workspace holding a loaded program.
        ASSERT_EQ(load(full_program().write().file.bytes, "base.mxc"), 0);
        program_writer w = full_program();
        if (v.edit_program)
            v.edit_program(w);
        program_bytes p = w.write();
        if (v.edit_bytes)
            v.edit_bytes(p);
        EXPECT_EQ(load(p.file.bytes, "variant.mxc"), v.expected);
        if (v.expected == 0) {
            expect_globals(ws, w);
            continue;
        }
        if (v.expected == 85 || v.expected == 439 || v.expected == 440 || v.expected == 66) {
            // Refused before anything was cleared: the previous program stays.
            EXPECT_NE(global_value(ws, "rmat"), nullptr);
            continue;
        }
        EXPECT_EQ(ws->symbol_count, 1);
        EXPECT_EQ(ws->struct_def_count, 0);
        EXPECT_EQ(global_value(ws, "rmat"), nullptr);
    }
}

TEST_F(ProgramFile, ImageReaderLoadsTheSameGlobalsWithoutDefinitions) {
    const program_writer w = full_program();
    const program_bytes p = w.write();
    ASSERT_EQ(read_compiled_program_image(program, p.file.bytes.data(), p.file.bytes.size()), 0);
    expect_globals(ws, w);
    EXPECT_EQ(ws->struct_def_count, 0);
    EXPECT_EQ(srcfile_number(ws->registry, "lib/util.mx"), 2);
}

TEST_F(ProgramFile, ImageReaderChecksum) {
    struct {
        int32_t major, minor, patch;
        int32_t expected;
    } cases[] = {
        {8, 2, 1, 496},
        {4, 0, 26, 496},
        {4, 0, 25, 0},  // written before checksums existed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.patch);
        program_writer w = full_program();
        w.major = c.major, w.minor = c.minor, w.patch = c.patch;
        program_bytes p = w.write();
        p.file.put<int32_t>(MXC_CHECKSUM, p.file.get<int32_t>(MXC_CHECKSUM) + 1);
        EXPECT_EQ(read_compiled_program_image(program, p.file.bytes.data(), p.file.bytes.size()), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(ws->symbol_count, 1);
        }
    }
}

TEST_F(ProgramFile, ImageReaderRefusesDamagedImages) {
    program_bytes p = full_program().write();
    edit_item(p, 4, [&](symbol_item &it) {
        const uint64_t off = p.file.bytes.size() - 8;
        std::memcpy(&it.value.data, &off, 8);
    });
    EXPECT_EQ(read_compiled_program_image(program, p.file.bytes.data(), p.file.bytes.size()), 302);
    EXPECT_EQ(ws->symbol_count, 1);
    const program_bytes good = full_program().write();
    EXPECT_EQ(read_compiled_program_image(program, good.file.bytes.data(), 100), 7);
}

TEST(ProgramSourceName, StoredNameAndItsAbsence) {
    char name[LOADER_PATH_MAX];
    program_writer w;
    EXPECT_EQ(read_program_source_name(write_temp("noname.mxc", w.write().file.bytes).c_str(), name), 0);
    EXPECT_STREQ(name, "");
    program_bytes p = full_program().write();
    p.file.put<int32_t>(MXC_SRCNAME_LEN, 1025);
    EXPECT_EQ(read_program_source_name(write_temp("badlen.mxc", p.file.bytes).c_str(), name), 302);
    p.file.put<int32_t>(24, -1);
    EXPECT_EQ(read_program_source_name(write_temp("bitorder.mxc", p.file.bytes).c_str(), name), 439);
}

}  // namespace

// Loading compiled program files and images: a full program, a table of
// damaged files, and the image reader on the same bytes. The files come from
// the program builder, which writes them from the documented layout and
// shares no struct with the loader; damage is done with the builder's
// corruption knobs or by editing its bytes at the layout's offsets.
#include <gtest/gtest.h>

#include "tests/support/test_files.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/loader/loader_fixture.h"
#include "tests/support/mxbuild/layout.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

using mxb::Value;
namespace layout = mxb::layout;

// Fields of a stored value record (48 bytes at layout::ITEM_VALUE in an item).
enum : size_t { VAL_SCALAR = 0, VAL_FLAGS = 8, VAL_WORDS = 16, VAL_DATA = 24, VAL_ROWS = 32, VAL_COLS = 40 };
// Fields of a structure definition record and of a member descriptor.
enum : size_t { DEF_COUNT = 0, DEF_MEMBERS = 48, DESC_KIND = 0, DESC_DEFINITION = 4 };

// Little-endian words of an image, read and written byte by byte.
uint64_t get_le(const std::vector<uint8_t> &b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint64_t(b.at(at + size_t(i))) << (8 * i);
    return v;
}
void put_le(std::vector<uint8_t> &b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}

// The globals of the full program, in item order.
enum item : size_t { ST, DEFINED, SA, S, RMAT, ND, EMPTY, DECLARED, CMAT, A_SCALAR };

// What the builder is given; a case edits it before the program is built.
struct program_spec {
    std::vector<std::pair<std::string, Value>> globals;
    std::vector<std::pair<std::string, std::vector<mxb::Member>>> defs;
    std::vector<std::string> used_sources;
    std::string source_name;
    bool code = false;  // a file record, a line record and the end of code
    int32_t major = 8, minor = 2, patch = 1;

    mxb::Program build() const {
        mxb::Program p;
        for (const auto &[name, members] : defs)
            p.struct_def(name, members);
        for (const auto &[name, value] : globals)
            p.global(name, value);
        for (const std::string &s : used_sources)
            p.used_source(s);
        if (!source_name.empty())
            p.source_name(source_name);
        if (code) {
            p.main().file(1, 1);
            p.main().line(2);
            p.main().end_of_code();
        }
        p.version(major, minor, patch);
        return p;
    }
};

// "inner" {n: scalar, t: string} and "outer" {x: matrix, in: inner}; st is a
// 2 x 1 array of outer whose instance i holds x = 10 + i, n = i + 0.5 and
// t = "t" followed by the digit i.
program_spec full_spec() {
    program_spec s;
    s.defs = {
        {"inner", {{"n", TYPE_SCALAR, 0}, {"t", TYPE_STRING, 0}}},
        {"outer", {{"x", TYPE_MATRIX, 0}, {"in", TYPE_STRUCT, 0}}},
    };
    auto instance = [](int i) {
        return std::vector<Value>{
            Value::matrix(1, 1, {10.0 + i}),
            Value::structure(0, 1, 1, {{Value::scalar_value(i + 0.5), Value::string(i ? "t1" : "t0")}})};
    };
    // "defined": one parameter and one local, so two variable descriptors.
    mxb::Procedure proc;
    proc.params = {{"p"}};
    proc.locals = {{"l"}};
    proc.code.end_of_code();
    std::vector<double> nd;
    for (int i = 0; i < 24; ++i)
        nd.push_back(i * 0.25);
    s.globals = {
        {"st", Value::structure(1, 2, 1, {instance(0), instance(1)})},
        {"defined", Value::procedure_value(TYPE_FN, 1, 1, proc)},
        {"sa", Value::string_array(1, 2, {"ab", "xyz"})},  // entries {0, 3}, {3, 4}; pool "ab\0xyz\0"
        {"s", Value::string("hello")},
        {"rmat", Value::matrix(2, 3, {1, 2, 3, 4, 5, 6})},
        {"nd", Value::array({2, 3, 4}, nd)},
        {"empty", Value::empty_matrix()},
        {"declared", Value::declared_procedure(TYPE_PROC, 2, 1)},
        {"cmat", Value::complex_matrix(2, 2, {1, 2, 3, 4}, {-1, -2, -3, -4})},
        {"a_scalar", Value::scalar_value(2.5)},
    };
    s.used_sources = {"main.mx", "lib/util.mx"};
    s.source_name = "main.mx";
    s.code = true;
    return s;
}

// An image and where its sections lie.
struct image {
    std::vector<uint8_t> bytes;
    mxb::Program::Offsets at;

    size_t item(size_t i) const { return at.items + i * layout::ITEM_SIZE; }
    size_t value_field(size_t i, size_t field) const { return item(i) + layout::ITEM_VALUE + field; }
    size_t def(size_t d) const { return at.defs + d * layout::STRUCT_DEF_SIZE; }
    size_t member_desc(size_t d, size_t m) const {
        return size_t(get_le(bytes, def(d) + DEF_MEMBERS, 8)) + m * layout::MEMBER_DESC_SIZE;
    }
    // The length word of used-source record k.
    size_t used_record(size_t k) const {
        size_t p = at.used_sources + 4;
        for (size_t r = 0; r < k; ++r)
            p += 4 + size_t(get_le(bytes, p, 4));
        return p;
    }
};

image image_of(const mxb::Program &p, const mxb::Corruption &c = {}) { return {p.image(c), p.offsets()}; }

// The full program as stored: some values in storage states other than the
// builder's, which a load must not keep (rmat owned by a frame at depth 3,
// cmat a temporary).
image full_image(const program_spec &spec = full_spec()) {
    image im = image_of(spec.build());
    put_le(im.bytes, im.value_field(RMAT, VAL_FLAGS), uint32_t{TYPE_MATRIX} | STATE_BITS_FRAME | (3u << MD_DEPTH_SHIFT), 4);
    put_le(im.bytes, im.value_field(CMAT, VAL_FLAGS), uint32_t{TYPE_MATRIX} | MD_COMPLEX | STATE_BITS_TEMP, 4);
    return im;
}

using test_files::write_temp;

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

// Every global, looked up by its name in upper case: its shape and payload
// as given to the builder; whatever the stored storage state, a loaded
// global is borrowed from the symbol table with no depth, and procedure
// values keep their flags.
void expect_globals(workspace_state *ws, const program_spec &spec) {
    EXPECT_EQ(ws->symbol_count, int32_t(spec.globals.size()) + 1);
    for (const auto &[name, value] : spec.globals) {
        std::string upper = name;
        for (char &c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        SCOPED_TRACE(name);
        const int64_t at = symbol_lookup(ws, upper.c_str(), 0);
        ASSERT_GT(at, 0);
        const symbol_item &item = ws->items[at / SYMBOL_ITEM_SIZE];
        EXPECT_EQ(uint32_t(item.kind), value.type());
        EXPECT_EQ(item.value.flags, value.procedure ? value.flags : md_with_state(value.flags, STATE_BORROWED));
        EXPECT_EQ(item.value.rows, value.rows);
        EXPECT_EQ(item.value.cols, value.cols);
        if (value.type() == TYPE_SCALAR || value.type() == TYPE_STRUCT) {
            // The number, or the definition and member count.
            EXPECT_EQ(std::memcmp(&item.value.scalar, value.scalar, 8), 0);
        }
        if (value.type() == TYPE_STRUCT) {
            EXPECT_EQ(item.value.words, value.members.size() * 11);
        } else if (!value.payload.empty()) {
            EXPECT_EQ(item.value.words, value.payload.size() / 8);
            ASSERT_NE(item.value.data, nullptr);
            EXPECT_EQ(bytes_of(item.value.data, value.payload.size()), value.payload);
        } else {
            EXPECT_EQ(item.value.words, 0u);
            EXPECT_EQ(item.value.data, nullptr);
        }
    }
    expect_outer_array(global_value(ws, "st"));
}

using ProgramFile = LoadedWorkspace;

TEST_F(ProgramFile, FullProgramLoadsEveryKindOfGlobal) {
    const program_spec spec = full_spec();
    const image im = full_image(spec);
    ASSERT_EQ(load(im.bytes, "full.mxc"), 0);
    expect_globals(ws, spec);

    ASSERT_EQ(ws->struct_def_count, 2);
    EXPECT_STREQ(ws->struct_defs[1].name, "outer");
    EXPECT_EQ(ws->struct_defs[1].members[1].kind, int32_t(TYPE_STRUCT));
    EXPECT_STREQ(ws->struct_defs[0].members[1].name, "t");

    EXPECT_EQ(srcfile_number(ws->registry, "main.mx"), 1);
    EXPECT_EQ(srcfile_number(ws->registry, "lib/util.mx"), 2);
    // file 1 line 1, line 2, end of code: the words 1227 1 1, 1228 2, 1361
    const std::vector<uint8_t> code = {0xCB, 4, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xCC, 4, 0, 0, 2, 0, 0, 0, 0x51, 5, 0, 0};
    ASSERT_EQ(program->code_length, int32_t(code.size()));
    EXPECT_EQ(bytes_of(program->code, code.size()), code);
    // A buffer made for the load holds the code and 1024 bytes more.
    EXPECT_EQ(program->code_capacity, int32_t(code.size()) + 1024);

    char name[LOADER_PATH_MAX];
    const std::string path = write_temp("full.mxc", im.bytes);
    EXPECT_EQ(read_program_source_name(path.c_str(), name), 0);
    EXPECT_STREQ(name, "main.mx");
}

TEST_F(ProgramFile, SecondLoadReplacesGlobalsAndClosesHandles) {
    ASSERT_EQ(load(full_image().bytes, "first.mxc"), 0);
    file_table_entry &slot = ws->files->slots[7];
    slot.state = FILE_SLOT_STREAM;
    slot.kind = FILE_KIND_STREAM;
    slot.stream = plat_file_temp();
    ASSERT_NE(slot.stream, nullptr);

    program_spec second;
    second.globals = {{"z", Value::scalar_value(7.0)}};
    second.used_sources = {"other.mx", "main.mx"};
    ASSERT_EQ(load(second.build().image(), "second.mxc"), 0);

    EXPECT_EQ(slot.kind, FILE_KIND_FREE);
    EXPECT_EQ(slot.stream, nullptr);
    EXPECT_EQ(ws->symbol_count, 2);
    EXPECT_EQ(global_value(ws, "rmat"), nullptr);
    ASSERT_NE(global_value(ws, "Z"), nullptr);
    EXPECT_EQ(global_value(ws, "z")->scalar, 7.0);
    EXPECT_EQ(ws->struct_def_count, 0);
    // The registry holds the second program's sources in its own order:
    // the file numbers in its code count there.
    EXPECT_EQ(srcfile_number(ws->registry, "other.mx"), 1);
    EXPECT_EQ(srcfile_number(ws->registry, "main.mx"), 2);
    EXPECT_EQ(srcfile_number(ws->registry, "lib/util.mx"), 0);
    // Code length 0 leaves the earlier buffer as it was.
    EXPECT_EQ(program->code_length, 0);
    EXPECT_NE(program->code, nullptr);
}

TEST_F(ProgramFile, NoSymbolsGivesAnEmptyTable) {
    ASSERT_EQ(load(mxb::Program().image(), "none.mxc"), 0);
    EXPECT_EQ(ws->symbol_count, 1);
}

TEST_F(ProgramFile, MissingFileIs14) {
    EXPECT_EQ(read_compiled_program(program, nullptr, "/nonexistent/dir/x.mxc", 0, 0), 14);
    char name[LOADER_PATH_MAX] = "junk";
    EXPECT_EQ(read_program_source_name("/nonexistent/dir/x.mxc", name), 14);
    EXPECT_STREQ(name, "");
}

struct variant {
    const char *name;
    std::function<void(program_spec &)> edit_program;
    std::function<void(image &)> edit_bytes;
    int32_t expected;
};

// A third used-source record: the text given, with its NUL.
void third_used_source(program_spec &s, std::string text) { s.used_sources.push_back(std::move(text)); }

const variant damaged_files[] = {
    {"head word", {}, [](image &im) { put_le(im.bytes, 0, 0, 4); }, 85},
    {"bit order", {}, [](image &im) { put_le(im.bytes, layout::HEAD_BIT_ORDER, uint32_t(-1), 4); }, 439},
    {"byte order", {}, [](image &im) { put_le(im.bytes, layout::HEAD_BYTE_ORDER, uint32_t(-1), 4); }, 440},
    {"kind word", {}, [](image &im) { put_le(im.bytes, layout::HEAD_KIND, 0xABCDEF06, 4); }, 85},
    {"version 7.9.9", [](program_spec &s) { s.major = 7, s.minor = 9, s.patch = 9; }, {}, 66},
    {"one code byte", {}, [](image &im) { im.bytes[im.at.code + 1] ^= 1; }, 302},
    // "a_scalar", the first name, becomes "a_scalas": still in order, only
    // the checksum differs
    {"one name byte", {}, [](image &im) { im.bytes[im.at.names + 7] = 's'; }, 302},
    // "x" x 1023 and its NUL, then one "x" more: a record of 1025 bytes
    {"used-source record of 1025 bytes", [](program_spec &s) { third_used_source(s, std::string(1023, 'x')); },
     [](image &im) {
         const size_t at = im.used_record(2);
         put_le(im.bytes, at, 1025, 4);
         im.bytes.insert(im.bytes.begin() + long(at + 4), 'x');
     },
     302},
    {"used-source record without NUL", [](program_spec &s) { third_used_source(s, "xxx"); },
     [](image &im) { im.bytes[im.used_record(2) + 4 + 3] = 'x'; }, 302},
    // A block that would be read past the end of the file: a short read.
    {"payload past the end", {},
     [](image &im) { put_le(im.bytes, im.value_field(RMAT, VAL_DATA), im.bytes.size() - 8, 8); }, 18},
    {"sparse item", {},
     [](image &im) {
         put_le(im.bytes, im.item(CMAT), 38, 2);
         put_le(im.bytes, im.value_field(CMAT, VAL_FLAGS), 38, 4);
         put_le(im.bytes, im.value_field(CMAT, VAL_WORDS), 13, 8);
     },
     302},
    {"item kind differs from its value", {}, [](image &im) { put_le(im.bytes, im.item(S), TYPE_MATRIX, 2); }, 302},
    {"words do not match the shape", {}, [](image &im) { put_le(im.bytes, im.value_field(RMAT, VAL_COLS), 4, 8); }, 302},
    {"reference bit on a global", {},
     [](image &im) {
         const size_t at = im.value_field(RMAT, VAL_FLAGS);
         put_le(im.bytes, at, get_le(im.bytes, at, 4) | MD_TARGET_REF, 4);
     },
     302},
    {"string without its NUL", [](program_spec &s) { s.globals[S].second.payload = {'h', 'e', 'l', 'l', 'o', '!', '!', '!'}; },
     {}, 302},
    // the second entry's length 4 becomes 9: past the pool of 8 bytes
    {"string-array entry outside the pool", [](program_spec &s) { s.globals[SA].second.payload[24] = 9; }, {}, 302},
    // the first dimension 2.0 becomes 2 + 2^-45: not a whole number
    {"array dimensions do not match", [](program_spec &s) { s.globals[ND].second.payload[0] ^= 0x40; }, {}, 302},
    {"procedure with more parameters than descriptors",
     [](program_spec &s) { s.globals[DEFINED].second.flags = md_proc_flags(TYPE_FN, 3, 1); }, {}, 302},
    {"structure of an unknown definition", {}, [](image &im) { put_le(im.bytes, im.value_field(ST, VAL_SCALAR), 5, 4); }, 302},
    // A third definition's descriptor follows outer's: outer counted with 3
    // members reads it as its own, while st's instances have 2.
    {"structure member count differs from its definition",
     [](program_spec &s) { s.defs.push_back({"spare", {{"extra", TYPE_SCALAR, 0}}}); },
     [](image &im) { put_le(im.bytes, im.def(1) + DEF_COUNT, 3, 4); }, 302},
    // inner's t becomes an outer, which holds an inner
    {"definitions that contain themselves", {},
     [](image &im) {
         put_le(im.bytes, im.member_desc(0, 1) + DESC_KIND, TYPE_STRUCT, 4);
         put_le(im.bytes, im.member_desc(0, 1) + DESC_DEFINITION, 1, 4);
     },
     302},
    {"nested definition out of range", {}, [](image &im) { put_le(im.bytes, im.member_desc(1, 1) + DESC_DEFINITION, 9, 4); },
     302},
    {"unsorted names", {},
     [](image &im) {
         std::swap_ranges(im.bytes.begin() + long(im.at.names), im.bytes.begin() + long(im.at.names + 48),
                          im.bytes.begin() + long(im.at.names + 48));
     },
     302},
    {"truncated", {}, [](image &im) { im.bytes.resize(im.bytes.size() - 20); }, 7},
    {"version 8.7.30", [](program_spec &s) { s.major = 8, s.minor = 7, s.patch = 30; }, {}, 0},
    {"used-source record of exactly 1024 bytes", [](program_spec &s) { third_used_source(s, std::string(1023, 'x')); }, {},
     0},
};

TEST_F(ProgramFile, DamagedFilesAreRefusedAndLeaveNoGlobals) {
    for (const variant &v : damaged_files) {
        SCOPED_TRACE(v.name);
        // Each case starts from a workspace holding a loaded program.
        ASSERT_EQ(load(full_image().bytes, "base.mxc"), 0);
        program_spec spec = full_spec();
        if (v.edit_program)
            v.edit_program(spec);
        image im = full_image(spec);
        if (v.edit_bytes)
            v.edit_bytes(im);
        EXPECT_EQ(load(im.bytes, "variant.mxc"), v.expected);
        if (v.expected == 0) {
            expect_globals(ws, spec);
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

TEST_F(ProgramFile, FileCutInsideAValueIsAReadError) {
    // The 2 x 2 matrix's 32 bytes end the file; cut after 12 of them, its
    // read comes up short: 18 "Read error in program file", and the
    // workspace holds no globals.
    mxb::Program p;
    p.global("m", mxb::Value::matrix(2, 2, {1, 2, 3, 4}));
    std::vector<uint8_t> bytes = p.image();
    const mxb::Program::Offsets at = p.offsets();
    ASSERT_EQ(at.payloads + 32, bytes.size());
    ASSERT_EQ(load(bytes, "whole.mxc"), 0);
    bytes.resize(at.payloads + 12);
    EXPECT_EQ(load(bytes, "cut.mxc"), 18);
    EXPECT_EQ(ws->symbol_count, 1);
    // The image reader keeps its own number for a block outside the image.
    EXPECT_EQ(read_compiled_program_image(program, bytes.data(), bytes.size()), 302);
}

TEST_F(ProgramFile, ImageReaderLoadsTheSameGlobalsWithoutDefinitions) {
    const program_spec spec = full_spec();
    const image im = full_image(spec);
    ASSERT_EQ(read_compiled_program_image(program, im.bytes.data(), im.bytes.size()), 0);
    expect_globals(ws, spec);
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
        program_spec spec = full_spec();
        spec.major = c.major, spec.minor = c.minor, spec.patch = c.patch;
        mxb::Corruption checksum;
        checksum.checksum = true;
        const image im = image_of(spec.build(), checksum);
        EXPECT_EQ(read_compiled_program_image(program, im.bytes.data(), im.bytes.size()), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(ws->symbol_count, 1);
        }
    }
}

TEST_F(ProgramFile, ImageReaderRefusesDamagedImages) {
    image im = full_image();
    put_le(im.bytes, im.value_field(RMAT, VAL_DATA), im.bytes.size() - 8, 8);
    EXPECT_EQ(read_compiled_program_image(program, im.bytes.data(), im.bytes.size()), 302);
    EXPECT_EQ(ws->symbol_count, 1);
    const image good = full_image();
    EXPECT_EQ(read_compiled_program_image(program, good.bytes.data(), 100), 7);
}

TEST(ProgramSourceName, StoredNameAndItsAbsence) {
    char name[LOADER_PATH_MAX];
    EXPECT_EQ(read_program_source_name(write_temp("noname.mxc", mxb::Program().image()).c_str(), name), 0);
    EXPECT_STREQ(name, "");
    image im = full_image();
    put_le(im.bytes, layout::HDR_SRCNAME_LEN, 1025, 4);
    EXPECT_EQ(read_program_source_name(write_temp("badlen.mxc", im.bytes).c_str(), name), 302);
    put_le(im.bytes, layout::HEAD_BIT_ORDER, uint32_t(-1), 4);
    EXPECT_EQ(read_program_source_name(write_temp("bitorder.mxc", im.bytes).c_str(), name), 439);
}

}  // namespace

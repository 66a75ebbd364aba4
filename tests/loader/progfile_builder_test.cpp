// Programs written by the program builder, loaded from files and images.
#include <gtest/gtest.h>

#include "tests/support/test_files.h"

#include <cstdio>
#include <string>

#include "tests/loader/loader_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/sample_programs.h"

namespace {

using mxb::Value;

using sample_programs::built_program;

// The tests below rely on this program having globals named "st" and "rmat", on its two structure
// definitions and on its source names main.mx and lib/util.mx.
built_program sample_program() { return sample_programs::globals_of_every_kind(); }

using test_files::write_temp;

// Each global, looked up by its name in upper case, as the builder wrote it:
// globals carry state 1, procedure values their flags unchanged.
void expect_globals(workspace_state *ws, const built_program &b) {
    // The count is one more than the number of globals because an emptied table already counts 1;
    // a program with a single global gives 2.
    EXPECT_EQ(ws->symbol_count, int32_t(b.globals.size()) + 1);
    for (const auto &[name, value] : b.globals) {
        SCOPED_TRACE(name);
        std::string upper = name;
        for (char &c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        // The lookup gives a byte offset into the item table, not an index, so it is divided by
        // the item size below. The assertion in between stops the test before a failed lookup
        // could be used as an index.
        const int64_t at = symbol_lookup(ws, upper.c_str(), 0);
        ASSERT_EQ(at, b.program.item_of(name));
        const symbol_item &item = ws->items[at / SYMBOL_ITEM_SIZE];
        const matdesc &v = item.value;
        EXPECT_EQ(uint32_t(item.kind), value.type());
        const uint32_t flags = value.procedure ? value.flags : md_with_state(value.flags, STATE_BORROWED);
        EXPECT_EQ(v.flags, flags);
        EXPECT_EQ(v.rows, value.rows);
        if (value.type() == TYPE_SCALAR) {
            // Compared as bytes and not as numbers, so that a NaN equals itself and 0 differs from
            // -0.
            EXPECT_EQ(std::memcmp(&v.scalar, value.scalar, 8), 0);
        } else if (value.type() == TYPE_STRUCT) {
            // A structure keeps its definition and member count in the 8 bytes where a scalar has
            // its number, hence the same comparison. Each member takes 11 words, so four members
            // make 44.
            EXPECT_EQ(std::memcmp(&v.scalar, value.scalar, 8), 0);  // definition, member count
            EXPECT_EQ(v.words, value.members.size() * 11);
        } else {
            EXPECT_EQ(v.cols, value.cols);
            EXPECT_EQ(v.words, value.payload.size() / 8);
            // A value without elements must have a null pointer, not a pointer to a block of no
            // bytes.
            if (value.payload.empty()) {
                EXPECT_EQ(v.data, nullptr);
            } else {
                ASSERT_NE(v.data, nullptr);
                EXPECT_EQ(bytes_of(v.data, value.payload.size()), value.payload);
            }
        }
    }
    // The structure array, member by member.
    const matdesc *st = global_value(ws, "st");
    ASSERT_NE(st, nullptr);
    ASSERT_NE(st->data, nullptr);
    const auto *outer = reinterpret_cast<const struct_member *>(st->data);
    // The members of the array lie in one flat row, two for each element: element 0 has entries 0
    // and 1, element 1 has entries 2 and 3. The second entry of a pair points to a structure of
    // its own. For i = 1 the numbers to find are 11 and 1.5, and the text is "t1".
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(outer[2 * i].name, "x");
        EXPECT_EQ(outer[2 * i].value.data[0], 10.0 + i);
        const auto *inner = reinterpret_cast<const struct_member *>(outer[2 * i + 1].value.data);
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner[0].value.scalar, i + 0.5);
        EXPECT_STREQ(reinterpret_cast<const char *>(inner[1].value.data), i ? "t1" : "t0");
    }
}

using BuiltProgram = LoadedWorkspace;

TEST_F(BuiltProgram, LoadsIntoAFreshWorkspace) {
    built_program b = sample_program();
    const std::vector<uint8_t> bytes = b.program.image();
    ASSERT_EQ(load(bytes), 0) << mxb::disassemble(b.program.main().bytes());
    expect_globals(ws, b);
    // Definitions refer to each other by index: the second member of "outer", which is definition
    // 1, points back to definition 0.
    ASSERT_EQ(ws->struct_def_count, 2);
    EXPECT_STREQ(ws->struct_defs[1].name, "outer");
    EXPECT_EQ(ws->struct_defs[1].members[1].definition, 0);
    // Source files are numbered from 1 in the order of the program.
    EXPECT_EQ(srcfile_number(ws->registry, "main.mx"), 1);
    EXPECT_EQ(srcfile_number(ws->registry, "lib/util.mx"), 2);
    EXPECT_EQ(bytes_of(program->code, size_t(program->code_length)), b.program.main().bytes());
    char name[LOADER_PATH_MAX];
    // Reads the name of the main source from the file alone, without a workspace or program
    // record.
    EXPECT_EQ(read_program_source_name(write_temp("built.mxc", bytes).c_str(), name), 0);
    EXPECT_STREQ(name, "main.mx");
}

TEST_F(BuiltProgram, SecondLoadReplacesGlobalsAndClosesAHandle) {
    ASSERT_EQ(load(sample_program().program.image()), 0);
    // Sets up an open file by hand. It needs a real stream because the next load is expected to
    // close it, and the test does not close it itself.
    file_table_entry &slot = ws->files->slots[1];
    slot.state = FILE_SLOT_STREAM;
    slot.kind = FILE_KIND_STREAM;
    slot.stream = plat_file_temp();
    ASSERT_NE(slot.stream, nullptr);
    mxb::Program second;
    second.scalar("other", 1.0);
    ASSERT_EQ(load(second.image()), 0);
    EXPECT_EQ(slot.kind, FILE_KIND_FREE);
    // One global and the entry that an empty table counts already; nothing of the first program's
    // globals may be left.
    EXPECT_EQ(ws->symbol_count, 2);
    EXPECT_EQ(global_value(ws, "st"), nullptr);
    EXPECT_EQ(ws->struct_def_count, 0);
    ASSERT_NE(global_value(ws, "OTHER"), nullptr);
}

TEST_F(BuiltProgram, DamagedFiles) {
    const built_program base = sample_program();
    const mxb::Program::Offsets o = base.program.offsets();
    // Each edit gets a fresh image, so damage does not pile up from case to case.
    auto with = [&](auto edit) {
        std::vector<uint8_t> bytes = base.program.image();
        edit(bytes);
        return bytes;
    };
    // One knob of the builder's corruptions set by the edit.
    auto knob = [&](auto edit) {
        mxb::Corruption c;
        edit(c);
        return base.program.image(c);
    };
    // item_of gives an offset into the workspace table, whose first entry has no counterpart in
    // the file. An offset of 112 is therefore entry 2 in the workspace but item 1 in the file, 56
    // bytes after the start of the items.
    const size_t rmat_item = o.items + size_t(base.program.item_of("rmat") / 56 - 1) * 56;
    struct {
        const char *name;
        std::vector<uint8_t> bytes;
        int32_t expected;
    } cases[] = {
        {"head word", with([](auto &b) { b[0] = 0; }), 85},
        {"bit order", knob([](auto &c) { c.bit_order = true; }), 439},
        {"byte order", knob([](auto &c) { c.byte_order = true; }), 440},
        {"kind word", knob([](auto &c) { c.kind = 0xABCDEF06u; }), 85},
        {"major 7", knob([](auto &c) { c.major = 7; }), 66},
        {"checksum", knob([](auto &c) { c.checksum = true; }), 302},
        {"one code byte", with([&](auto &b) { b[o.code + 1] ^= 1; }), 302},
        {"one name byte", with([&](auto &b) { b[o.names + 1] ^= 0x20; }), 302},
        {"used-source record of 1025", knob([](auto &c) { c.used_source_length = std::pair<size_t, int32_t>{0, 1025}; }), 302},
        // "main.mx" cut to 4 bytes: its last byte is 'n', not a NUL
        {"used-source record without NUL", knob([](auto &c) { c.used_source_length = std::pair<size_t, int32_t>{0, 4}; }), 302},
        {"payload past the end",
         with([&](auto &b) {
             // Eight bytes before the end there is room for just one word, so a longer payload
             // starting there would run over the end. memcpy is used because the field need not be
             // aligned in the byte vector.
             const uint64_t past = b.size() - 8;
             std::memcpy(&b[rmat_item + 8 + 24], &past, 8);
         }),
         18},
        {"sparse item", with([&](auto &b) { b[rmat_item] = 38, b[rmat_item + 16] = 38; }), 302},
        {"unsorted names", knob([](auto &c) { c.unsorted_names = true; }), 302},
        {"truncated", knob([&](auto &c) { c.truncate = o.end - 3; }), 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A good program is loaded before each damaged one. Without it, the empty workspace
        // checked below could simply never have been filled.
        ASSERT_EQ(load(base.program.image()), 0);
        EXPECT_EQ(load(c.bytes), c.expected);
        // For these three codes the old program must be gone after the failure. For the other
        // codes the test makes no statement about the workspace.
        if (c.expected == 302 || c.expected == 7 || c.expected == 18) {
            EXPECT_EQ(ws->symbol_count, 1);
            EXPECT_EQ(ws->struct_def_count, 0);
        }
    }
}

TEST_F(BuiltProgram, AcceptedVariants) {
    built_program b = sample_program();
    b.program.version(8, 9, 4);
    // With its NUL the name takes 1024 bytes, the longest record accepted; a length of 1025 is
    // refused in DamagedFiles.
    b.program.used_source(std::string(1023, 'x'));  // a record of exactly 1024 bytes
    ASSERT_EQ(load(b.program.image()), 0);
    expect_globals(ws, b);
    // The registry keeps only the first 259 characters of the long name. It gets number 3, after
    // the two sources the sample program already has.
    EXPECT_EQ(srcfile_number(ws->registry, std::string(259, 'x').c_str()), 3);
}

TEST_F(BuiltProgram, ImageReaderOnTheSameBytes) {
    const built_program b = sample_program();
    const std::vector<uint8_t> bytes = b.program.image();
    ASSERT_EQ(read_compiled_program_image(program, bytes.data(), bytes.size()), 0);
    expect_globals(ws, b);
    // The image reader brings in the globals but leaves the table of structure definitions empty,
    // unlike the file reader, which fills in two for the same bytes.
    EXPECT_EQ(ws->struct_def_count, 0);
    mxb::Corruption checksum;
    checksum.checksum = true;
    const std::vector<uint8_t> bad = b.program.image(checksum);
    // A wrong checksum gives 496 here, where the file reader gives 302; the workspace is emptied
    // in both cases.
    EXPECT_EQ(read_compiled_program_image(program, bad.data(), bad.size()), 496);
    EXPECT_EQ(ws->symbol_count, 1);
}

// Makes the n-th allocation of the engine heap fail.
int alloc_calls = 0;
// Counted from 1. The counter is raised before it is compared, so 0 makes no allocation fail.
int alloc_fail_at = 0;
// Shares its counter with failing_calloc, so "n-th" means the n-th request of either kind, in the
// order in which the loader makes them.
void *failing_malloc(size_t n) { return ++alloc_calls == alloc_fail_at ? nullptr : std::malloc(n); }
void *failing_calloc(size_t c, size_t n) { return ++alloc_calls == alloc_fail_at ? nullptr : std::calloc(c, n); }

// Repeats the load with the 1st, 2nd, 3rd allocation failing and so on, until a run ends before
// reaching the chosen one. If a load made 12 allocations, rounds 1 to 12 would have to fail and
// round 13 would succeed and end the loop. It is no fixture test because each round needs a new
// workspace.
TEST(BuiltProgramMemory, EveryFailedAllocationLeavesAnEmptyWorkspace) {
    const std::vector<uint8_t> bytes = sample_program().program.image();
    const std::string path = write_temp("memory.mxc", bytes);
    for (bool image : {false, true}) {
        for (alloc_fail_at = 1;; ++alloc_fail_at) {
            SCOPED_TRACE(alloc_fail_at);
            workspace_state *ws = make_test_workspace();
            cpd *program = cpd_new(ws);
            // The workspace and the program record are made before the failing allocators go in,
            // so only the allocations of the load itself are counted.
            alloc_calls = 0;
            platform_calls.malloc = failing_malloc;
            platform_calls.calloc = failing_calloc;
            const int32_t status = image ? read_compiled_program_image(program, bytes.data(), bytes.size())
                                         : read_compiled_program(program, nullptr, path.c_str(), 0, 0);
            // The failing allocators are taken out before the checks and the freeing, so that
            // nothing but the load runs with them.
            platform_calls_reset();
            const bool reached = alloc_calls >= alloc_fail_at;
            if (reached) {
                // The file reader has reported 30 or 18 and gives -1; the image reader 30.
                EXPECT_EQ(status, image ? 30 : -1);
                EXPECT_EQ(ws->symbol_count, 1);
                EXPECT_EQ(ws->struct_def_count, 0);
            } else {
                EXPECT_EQ(status, 0);
            }
            cpd_free(program);
            free_test_workspace(ws);
            // Left only after freeing, so that the workspace of the last, successful round is
            // released too.
            if (!reached)
                break;
        }
        // Guards against a test that proves nothing: if the load never came through these
        // allocators, the loop would end in its first round with the value still 1.
        EXPECT_GT(alloc_fail_at, 1);
    }
}

}  // namespace

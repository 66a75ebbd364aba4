// Structure definitions and values: adding definitions, default instances,
// deep copies, freeing once, the stored form, and clearing a workspace.
#include <gtest/gtest.h>

#include "tests/support/test_files.h"

#include <cstdio>
#include <set>
#include <string>

#include "tests/loader/loader_fixture.h"

namespace {

// Zeroing the record and copying at most size - 1 characters keeps the name NUL-terminated
// whatever its length. The definition index has a meaning for TYPE_STRUCT members; the other kinds
// leave it 0.
struct_member_desc desc(int32_t kind, const char *name, int32_t def = 0) {
    struct_member_desc d{};
    d.kind = kind;
    d.definition = def;
    std::strncpy(d.name, name, sizeof d.name - 1);
    return d;
}

const struct_member *members_of(const matdesc &v) { return reinterpret_cast<const struct_member *>(v.data); }

// A structure value is held in a matdesc but laid out as a strucdesc. Copying the bytes reads the
// second layout without breaking the aliasing rules; it needs a strucdesc no larger than a
// matdesc.
strucdesc view(const matdesc &v) {
    strucdesc s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}

// Every heap block of a value tree, for checks of deep copies.
void collect_blocks(const matdesc &v, std::set<const void *> *out) {
    // A member may have no block, and then it adds nothing to the set.
    if (v.data == nullptr)
        return;
    out->insert(v.data);
    if (md_type(v.flags) != TYPE_STRUCT)
        return;
    const strucdesc s = view(v);
    // The member records of all instances lie in one array: for one default "outer" that is 1 x 1
    // x 6 records. Scalars are skipped because their number sits in the descriptor itself and they
    // own no block.
    for (int64_t i = 0; i < s.rows * s.scol * s.member_count; ++i)
        if (members_of(v)[i].kind != TYPE_SCALAR)
            collect_blocks(members_of(v)[i].value, out);
}

// Each test starts with two definitions, "inner" at index 0 and "outer" at index 1, and the tests
// use these indexes directly. "outer" holds one member of each kind, so its default instance takes
// every path of init, copy and free. Trees made by a test belong to that test, unless it stores
// them in the workspace.
class StructValues : public ::testing::Test {
protected:
    void SetUp() override {
        ws = make_test_workspace(10);
        const struct_member_desc inner[] = {desc(TYPE_SCALAR, "n"), desc(TYPE_STRING, "t")};
        const struct_member_desc outer[] = {desc(TYPE_MATRIX, "x"), desc(TYPE_STRING, "s"), desc(TYPE_SCALAR, "n"),
                                            desc(TYPE_ARRAY, "a"), desc(TYPE_STRING_ARRAY, "sa"),
                                            desc(TYPE_STRUCT, "in", 0)};
        // "inner" goes in first because the member "in" refers to it by index 0.
        ASSERT_EQ(struct_def_add(ws, "inner", 2, inner), 0);
        ASSERT_EQ(struct_def_add(ws, "outer", 6, outer), 0);
    }
    void TearDown() override { free_test_workspace(ws); }
    // A default "outer" instance.
    matdesc outer_value() {
        // The caller owns the tree and has to free it or hand it on. The check is an EXPECT
        // because ASSERT can only be used in a function returning void.
        matdesc v{};
        EXPECT_EQ(struct_value_init(ws, &v, &ws->struct_defs[1], ws->struct_defs[1].members), 0);
        return v;
    }
    workspace_state *ws = nullptr;
};

TEST_F(StructValues, AddingDefinitions) {
    EXPECT_EQ(struct_def_find(ws, "OUTER"), 1);
    EXPECT_EQ(struct_def_find(ws, "none"), -1);
    const struct_member_desc same[] = {desc(TYPE_SCALAR, "n"), desc(TYPE_STRING, "t")};
    const struct_member_desc other_kind[] = {desc(TYPE_SCALAR, "n"), desc(TYPE_MATRIX, "t")};
    const struct_member_desc other_case[] = {desc(TYPE_SCALAR, "n"), desc(TYPE_STRING, "T")};
    struct {
        const char *name;
        int32_t count;
        const struct_member_desc *members;
        int expected;
    } cases[] = {
        {"Inner", 2, same, 0},  // a name in another case is the same definition
        {"inner", 1, same, 465},
        {"inner", 2, other_kind, 466},
        {"inner", 2, other_case, 467},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(struct_def_add(ws, c.name, c.count, c.members), c.expected);
        EXPECT_EQ(ws->struct_def_count, 2);
    }
    EXPECT_EQ(struct_def_add(ws, "third", 2, same), 0);
    // A new definition takes the count before it as its index, here 2.
    EXPECT_EQ(ws->struct_defs[2].index, 2);
}

TEST_F(StructValues, DefaultInstance) {
    matdesc v = outer_value();
    const strucdesc s = view(v);
    EXPECT_EQ(md_type(s.flags), TYPE_STRUCT);
    EXPECT_EQ(md_state(s.flags), STATE_BORROWED);
    EXPECT_EQ(s.def_index, 1);
    EXPECT_EQ(s.member_count, 6);
    // The size covers the member records alone, 6 of 11 words each, so 66. Blocks the members
    // point to are not counted.
    EXPECT_EQ(s.words, 6u * 11);
    const struct_member *m = members_of(v);
    // The empty matrix: 1 x 1 holding the empty marker.
    EXPECT_EQ(m[0].value.flags, uint32_t{TYPE_MATRIX} | MD_EMPTY);
    EXPECT_EQ(double_to_bits(m[0].value.data[0]), EMPTY_MARKER_BITS);
    // The empty string: one zero word, cols 1.
    EXPECT_EQ(m[1].value.cols, 1);
    EXPECT_EQ(double_to_bits(m[1].value.data[0]), 0u);
    EXPECT_EQ(m[2].value.scalar, 0.0);
    // The array {1.0, 0.0} of one dimension.
    EXPECT_EQ(m[3].value.rows, 1);
    EXPECT_EQ(m[3].value.data[0], 1.0);
    EXPECT_EQ(m[3].value.data[1], 0.0);
    // One empty string: entry {0, 1} and a zero pool word.
    EXPECT_EQ(m[4].value.words, 3u);
    // The entry fills two words and the pool one, which makes the 3 above. The length counts the
    // NUL, so an empty string has length 1.
    EXPECT_EQ(reinterpret_cast<const sa_entry *>(m[4].value.data)->length, 1u);
    // The nested default instance.
    EXPECT_STREQ(m[5].name, "in");
    EXPECT_EQ(view(m[5].value).def_index, 0);
    EXPECT_STREQ(members_of(m[5].value)[1].name, "t");
    // Freeing clears the data pointer, so a second call finds nothing to free and says so with 1.
    EXPECT_EQ(struct_value_free(&v), 0);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(struct_value_free(&v), 1);
}

TEST_F(StructValues, CopyIsDeepAndEachFreesOnce) {
    matdesc a = outer_value();
    // At first b is a plain copy of the descriptor and shares a's blocks. The deep copy then gives
    // b blocks of its own; one block left shared would be freed twice at the end.
    matdesc b = a;
    ASSERT_EQ(struct_value_copy(&b), 0);
    EXPECT_EQ(md_state(b.flags), STATE_TEMP);
    std::set<const void *> blocks_a, blocks_b;
    collect_blocks(a, &blocks_a);
    collect_blocks(b, &blocks_b);
    EXPECT_EQ(blocks_a.size(), blocks_b.size());
    for (const void *p : blocks_b)
        EXPECT_EQ(blocks_a.count(p), 0u);
    EXPECT_EQ(struct_value_free(&a), 0);
    EXPECT_EQ(struct_value_free(&b), 0);
}

TEST_F(StructValues, MemberWithoutBlockAndMembersCopyInPlace) {
    matdesc v = outer_value();
    auto *m = reinterpret_cast<struct_member *>(v.data);
    // The block of x is freed before the addresses are collected. If the allocator hands the same
    // address to the copy, it is not mistaken for sharing.
    plat_free(m[0].value.data);
    m[0].value.data = nullptr;
    std::set<const void *> before;
    collect_blocks(v, &before);
    // Copying the member records in place replaces every member block.
    struct_member copy[6];
    // Until struct_members_copy runs, these records point to v's blocks, and freeing both would
    // free them twice.
    std::memcpy(copy, m, sizeof copy);
    ASSERT_EQ(struct_members_copy(copy, 6), 0);
    std::set<const void *> after;
    for (const auto &c : copy)
        if (c.kind != TYPE_SCALAR)
            collect_blocks(c.value, &after);
    for (const void *p : after)
        EXPECT_EQ(before.count(p), 0u);
    // The records lie on the stack, so this frees the blocks they point to and not the array
    // itself.
    EXPECT_EQ(struct_members_free(copy, 6), 0);
    EXPECT_EQ(struct_members_free(nullptr, 6), 1);
    EXPECT_EQ(struct_value_free(&v), 0);
}

TEST_F(StructValues, ReleaseOfASharedStructureFreesItOnce) {
    matdesc first = outer_value();
    matdesc second = first;  // two stack entries sharing one tree
    freed_list *list = freed_list_new();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(struct_value_release(list, &first), 0);
    // The second descriptor still holds the old address. It is only compared here, and finding it
    // on the list is what keeps the next release from freeing the tree again.
    EXPECT_EQ(freed_list_contains(list, second.data), 1);
    EXPECT_EQ(struct_value_release(list, &second), 0);
    EXPECT_EQ(first.data, nullptr);
    freed_list_destroy(list);
}

TEST_F(StructValues, StoredFormRoundTripsThreeLevels) {
    // level3 {v: matrix}; level2 {k: scalar, l3: level3}; outer is level1.
    const struct_member_desc l3[] = {desc(TYPE_MATRIX, "v")};
    const struct_member_desc l2[] = {desc(TYPE_SCALAR, "k"), desc(TYPE_STRUCT, "l3", 2)};
    const struct_member_desc l1[] = {desc(TYPE_STRING, "s"), desc(TYPE_STRUCT, "l2", 3)};
    // The fixture used indexes 0 and 1, so these become 2, 3 and 4. The order has to stay
    // innermost first, because l2 names definition 2 and l1 names definition 3.
    ASSERT_EQ(struct_def_add(ws, "level3", 1, l3), 0);
    ASSERT_EQ(struct_def_add(ws, "level2", 2, l2), 0);
    ASSERT_EQ(struct_def_add(ws, "level1", 2, l1), 0);
    matdesc v{};
    ASSERT_EQ(struct_value_init(ws, &v, &ws->struct_defs[4], ws->struct_defs[4].members), 0);
    auto *m = reinterpret_cast<struct_member *>(v.data);
    // "hi" and its NUL take 3 bytes and fit the one zero word of the default string. The column
    // count includes the NUL, hence 3.
    std::memcpy(m[0].value.data, "hi", 3);
    m[0].value.cols = 3;
    auto *m2 = reinterpret_cast<struct_member *>(m[1].value.data);
    m2[0].value.scalar = 4.5;
    auto *m3 = reinterpret_cast<struct_member *>(m2[1].value.data);
    // Without the empty flag the matrix counts as 1 x 1 with a value, and its existing block has
    // room for that one number.
    m3[0].value.flags = TYPE_MATRIX;
    m3[0].value.data[0] = -2.0;

    plat_file *f = plat_file_temp();
    ASSERT_NE(f, nullptr);
    plat_file_write(f, "pad-", 4);  // the tree starts where writing starts
    int failed = 0;
    EXPECT_EQ(write_struct_value(f, &v, &failed), 0);
    uint64_t at;
    // After writing, the data field holds the tree's offset in the file and no longer a pointer:
    // 4, just behind "pad-". Its bytes are copied out to read it as a number.
    std::memcpy(&at, &v.data, 8);
    EXPECT_EQ(at, 4u);
    ASSERT_EQ(read_struct_value(f, &v), 0);
    // Reading builds new blocks, so the member pointers taken before the write are stale and each
    // level is fetched again.
    m = reinterpret_cast<struct_member *>(v.data);
    EXPECT_STREQ(reinterpret_cast<const char *>(m[0].value.data), "hi");
    m2 = reinterpret_cast<struct_member *>(m[1].value.data);
    EXPECT_EQ(m2[0].value.scalar, 4.5);
    m3 = reinterpret_cast<struct_member *>(m2[1].value.data);
    EXPECT_EQ(m3[0].value.data[0], -2.0);
    EXPECT_EQ(struct_value_free(&v), 0);

    // Reading a tree whose member array lies past the end fails cleanly.
    matdesc bad = v;
    // Offset 1048576 is far beyond this small file. The size is set to 22 words, two member
    // records of 11, so that there is something to read.
    const uint64_t past = 1u << 20;
    std::memcpy(&bad.data, &past, 8);
    bad.words = 22;
    EXPECT_EQ(read_struct_value(f, &bad), 1);
    // The offset must not stay behind, or a later free would take it for a pointer.
    EXPECT_EQ(bad.data, nullptr);
    plat_file_close(f);
}

TEST_F(StructValues, FailedWriteStillConsumesTheTree) {
    matdesc v = outer_value();
    plat_file *f = plat_file_open("/dev/full", "wb");
    if (f == nullptr)
        GTEST_SKIP() << "no /dev/full";
    // Unbuffered, the device's refusal reaches the write call itself; with a buffer it might not
    // show before the close.
    plat_file_set_buffered(f, false);
    int failed = 0;
    EXPECT_EQ(write_struct_value(f, &v, &failed), 1);
    // Nothing is left for the caller to free, even after a failure.
    EXPECT_EQ(v.data, nullptr);
    plat_file_close(f);
}

TEST_F(StructValues, ClearGlobalsEmptiesEverything) {
    symbol_lookup(ws, "g", 1);
    // The item now owns the tree, so the test does not free it; clearing the globals does.
    ws->items[1].value = outer_value();
    srcfile_register(ws->registry, "a.mx");
    srcfile_register(ws->registry, "b.mx");
    ws->files->slots[2].state = FILE_SLOT_STREAM;
    ws->files->slots[2].kind = FILE_KIND_STREAM;
    ws->files->slots[2].stream = plat_file_temp();
    EXPECT_EQ(clear_globals(ws), -1);
    EXPECT_EQ(symbol_lookup(ws, "g", 0), -1);
    EXPECT_EQ(ws->struct_def_count, 0);
    EXPECT_EQ(ws->files->slots[2].kind, FILE_KIND_FREE);
    // The registry starts again at 1.
    EXPECT_EQ(srcfile_register(ws->registry, "b.mx"), 1);
}

TEST_F(StructValues, CloseAllLeavesDataSetHeadersAsTheirWritersLeftThem) {
    // Every writer call counts its rows in the header; closing all files
    // frees the slots and writes no count of its own.
    for (uint32_t kind : {FILE_KIND_DATASET_V96, FILE_KIND_DATASET_V92}) {
        SCOPED_TRACE(kind);
        const std::string path = (test_files::process_dir() / "dataset.dat").string();
        test_files::write_file(path, std::string(128, '\0'));
        const int32_t handle = file_table_open(ws, nullptr, path.c_str(), 2);
        ASSERT_GT(handle, 0);
        file_table_entry &slot = ws->files->slots[handle];
        // The slot is open as an ordinary file and is turned into a data set by hand, which leaves
        // the file's 128 zero bytes as they were.
        slot.kind = kind;
        // A count with four nonzero bytes: if closing wrote it to the header, the file would no
        // longer compare equal to zeros.
        slot.rows = 0x01020304;
        // Closing frees this block, so it has to come from plat_malloc.
        slot.column_types = static_cast<uint8_t *>(plat_malloc(4));
        file_table_close_all(ws, nullptr);
        EXPECT_EQ(slot.state, FILE_SLOT_FREE);
        EXPECT_EQ(slot.kind, FILE_KIND_FREE);
        EXPECT_EQ(slot.column_types, nullptr);
        EXPECT_EQ(test_files::read_file(path), std::string(128, '\0'));
    }
    file_table_close_all(ws, nullptr);  // nothing open: nothing happens
}

}  // namespace

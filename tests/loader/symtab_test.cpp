// The global symbol table: sorted insertion, case, capacity and removal.
#include <gtest/gtest.h>

#include <string>

#include "tests/loader/loader_fixture.h"

namespace {

// Entry 0 is the reserved one and is left out, so a symbol_count of 5 gives four names. strnlen
// stops at 32, so a name that fills all 32 characters is copied without needing a terminator.
std::vector<std::string> names_in_order(const workspace_state *ws) {
    std::vector<std::string> out;
    for (int32_t i = 1; i < ws->symbol_count; ++i)
        out.emplace_back(ws->names[i].name, strnlen(ws->names[i].name, 32));
    return out;
}

TEST(SymbolTable, InsertionKeepsNamesSortedAndItemsInCreationOrder) {
    workspace_state *ws = make_test_workspace(10);
    const char *created[] = {"mid", "Zeta", "alpha", "beta"};
    // The result is the item's byte offset at 56 bytes an item, counted from item 1, so the first
    // symbol gets 56 and the fourth 224.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(symbol_lookup(ws, created[i], 1), (i + 1) * 56);
    // Zeta comes last because the order ignores case; by byte value 'Z' would sort before 'a'.
    EXPECT_EQ(names_in_order(ws), (std::vector<std::string>{"alpha", "beta", "mid", "Zeta"}));
    // Names that differ only in case are one symbol.
    EXPECT_EQ(symbol_lookup(ws, "ZETA", 0), 2 * 56);
    // Asking to create a name that exists returns its old item, so the count stays at four names
    // plus the reserved entry.
    EXPECT_EQ(symbol_lookup(ws, "zeta", 1), 2 * 56);
    EXPECT_EQ(ws->symbol_count, 5);
    EXPECT_EQ(ws->items[3].kind, int16_t(TYPE_MATRIX));
    // A name that sorts first goes to entry 1, never before the reserved entry.
    EXPECT_EQ(symbol_lookup(ws, "AAA", 1), 5 * 56);
    // "AAA" is entry 1 yet item 5: an insertion shifts the names but leaves the offsets already
    // handed out valid.
    EXPECT_STREQ(ws->names[1].name, "AAA");
    EXPECT_EQ(ws->names[0].name[0], '\0');
    EXPECT_EQ(symbol_lookup(ws, "missing", 0), -1);
    EXPECT_EQ(symbol_lookup(ws, "", 1), -1);
    free_test_workspace(ws);
}

TEST(SymbolTable, NamesCompareOnTheirFirst32Characters) {
    workspace_state *ws = make_test_workspace(10);
    const std::string name32(32, 'q');
    const int64_t at = symbol_lookup(ws, name32.c_str(), 1);
    EXPECT_EQ(symbol_lookup(ws, (name32 + "extra").c_str(), 0), at);
    EXPECT_EQ(std::memcmp(ws->names[1].name, name32.data(), 32), 0);
    free_test_workspace(ws);
}

TEST(SymbolTable, CreationFailsOnceTheTableIsFull) {
    // The capacity counts the reserved entry, so 1501 leaves room for exactly 1500 names.
    workspace_state *ws = make_test_workspace(1501);
    char name[16];
    for (int i = 0; i < 1500; ++i) {
        std::snprintf(name, sizeof name, "v%04d", i);
        ASSERT_GT(symbol_lookup(ws, name, 1), 0);
    }
    EXPECT_EQ(symbol_lookup(ws, "one_more", 1), -1);
    // v0042 was the 43rd name created, because the numbering starts at v0000. The refused creation
    // has not disturbed it.
    EXPECT_EQ(symbol_lookup(ws, "v0042", 0), 43 * 56);
    free_test_workspace(ws);
}

TEST(SymbolTable, RemovalKeepsOrderAndMovesLaterItemsDown) {
    workspace_state *ws = make_test_workspace(10);
    // Items 1..5 in this creation order.
    const char *created[] = {"e", "d", "c", "b", "a"};
    for (const char *n : created)
        symbol_lookup(ws, n, 1);
    // Give "c" (item 3) a block, so that removal must free it.
    matdesc &c = ws->items[3].value;
    c = matdesc{0.0, TYPE_MATRIX | STATE_BITS_BORROWED, 0, 1, static_cast<double *>(plat_malloc(8)), 1, 1};
    // The name entry and the item are passed separately because their indexes differ in general.
    // They are both 3 here only because "c" is the middle one of five names created in reverse
    // order; "a" is entry 1 but item 5. After the call the reference c denotes the slot that b's
    // item has moved into.
    global_symbol_remove(ws, &ws->names[3], &ws->items[3]);
    EXPECT_EQ(names_in_order(ws), (std::vector<std::string>{"a", "b", "d", "e"}));
    // b and a were items 4 and 5: now 168 and 224.
    EXPECT_EQ(symbol_lookup(ws, "b", 0), 168);
    EXPECT_EQ(symbol_lookup(ws, "a", 0), 224);
    EXPECT_EQ(symbol_lookup(ws, "e", 0), 56);
    EXPECT_EQ(symbol_lookup(ws, "c", 0), -1);
    EXPECT_EQ(ws->symbol_count, 5);
    free_test_workspace(ws);
}

TEST(SymbolTable, FreeGlobalValuesEmptiesTheTable) {
    workspace_state *ws = make_test_workspace(10);
    symbol_lookup(ws, "m", 1);
    ws->items[1].value = matdesc{0.0, TYPE_MATRIX | STATE_BITS_BORROWED, 0, 2,
                                 static_cast<double *>(plat_calloc(2, 8)), 1, 2};
    struct_member_desc d{TYPE_SCALAR, 0, "n"};
    ASSERT_EQ(struct_def_add(ws, "s", 1, &d), 0);
    free_global_values(ws);
    // The reserved entry survives, so an empty table has a count of 1, not 0.
    EXPECT_EQ(ws->symbol_count, 1);
    EXPECT_EQ(ws->struct_def_count, 0);
    EXPECT_EQ(symbol_lookup(ws, "m", 0), -1);
    free_test_workspace(ws);
}

TEST(SymbolTable, ReadOnlyCompileLookupCountsAnError) {
    workspace_state *ws = make_test_workspace(10);
    cpd *program = cpd_new(ws);
    symbol_lookup(ws, "known", 1);
    EXPECT_EQ(compile_symbol_lookup(program, "KNOWN", 3, 0, 0), 56);
    // An unknown name alone is no error; the count rises only once readonly_compile is set, while
    // the result is -1 both times.
    EXPECT_EQ(compile_symbol_lookup(program, "unknown", 3, 0, 0), -1);
    EXPECT_EQ(program->error_count, 0);
    program->readonly_compile = 1;
    EXPECT_EQ(compile_symbol_lookup(program, "unknown", 3, 0, 0), -1);
    EXPECT_EQ(program->error_count, 1);
    cpd_free(program);
    free_test_workspace(ws);
}

}  // namespace

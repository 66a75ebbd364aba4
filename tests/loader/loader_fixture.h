// Test workspace built directly (the host layer is not needed here) and the
// loading of program bytes into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"
#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"
#include "tests/support/test_files.h"

inline workspace_state *make_test_workspace(int32_t capacity = 1501) {
    auto *ws = new workspace_state{};
    ws->maxglobals = capacity;
    EXPECT_EQ(symbol_table_new(ws), 0);
    ws->registry = srcfile_registry_new();
    ws->files = file_table_new();
    return ws;
}

inline void free_test_workspace(workspace_state *ws) {
    free_global_values(ws);
    file_table_free(ws);
    plat_free(ws->names);
    plat_free(ws->items);
    srcfile_registry_free(ws->registry);
    delete ws;
}

inline const matdesc *global_value(workspace_state *ws, const char *name) {
    const int64_t at = symbol_lookup(ws, name, 0);
    return at < 0 ? nullptr : &ws->items[at / SYMBOL_ITEM_SIZE].value;
}

inline std::vector<uint8_t> bytes_of(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return {b, b + n};
}

// A fresh workspace and program record; load() writes the bytes to a file of
// this test process and reads them with the file reader.
class LoadedWorkspace : public ::testing::Test {
protected:
    void SetUp() override {
        ws = make_test_workspace();
        program = cpd_new(ws);
    }
    void TearDown() override {
        cpd_free(program);
        free_test_workspace(ws);
    }
    int32_t load(const std::vector<uint8_t> &bytes, const std::string &name = "program.mxc") {
        return read_compiled_program(program, nullptr, test_files::write_temp(name, bytes).c_str(), 0, 0);
    }
    workspace_state *ws = nullptr;
    cpd *program = nullptr;
};

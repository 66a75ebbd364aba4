// Test workspace built directly (the host layer is not needed here) and a
// small writer of compiled program files laid out by hand from the format.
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

// Bytes of a file under construction; offsets are where each piece lands.
struct byte_file {
    std::vector<uint8_t> bytes;

    size_t append(const void *data, size_t n) {
        while (bytes.size() % 8 != 0)
            bytes.push_back(0);
        const size_t at = bytes.size();
        const auto *p = static_cast<const uint8_t *>(data);
        bytes.insert(bytes.end(), p, p + n);
        return at;
    }
    template <class T> size_t append_value(const T &v) { return append(&v, sizeof v); }
    template <class T> void put(size_t at, const T &v) { std::memcpy(&bytes[at], &v, sizeof v); }
    template <class T> T get(size_t at) const {
        T v;
        std::memcpy(&v, &bytes[at], sizeof v);
        return v;
    }
};

// Header field offsets within the file.
enum : size_t {
    MXC_KIND = 28,
    MXC_MAJOR = 40,
    MXC_MINOR = 44,
    MXC_PATCH = 48,
    MXC_NSYMS = 52,
    MXC_NAMES = 56,
    MXC_ITEMS = 60,
    MXC_CODELEN = 64,
    MXC_CODE = 68,
    MXC_NDEFS = 80,
    MXC_DEFS = 84,
    MXC_CHECKSUM = 100,
    MXC_SRCNAME = 108,
    MXC_SRCNAME_LEN = 112,
    MXC_USED = 116,
};

// One global as the test wants it stored.
struct stored_global {
    std::string name;
    matdesc value;                 // data field ignored; payload below
    std::vector<uint8_t> payload;  // empty: no payload (offset 0)
    // Writes a payload of its own (a structure tree) and gives its offset.
    std::function<uint64_t(byte_file &)> write_payload;
};

struct stored_struct_def {
    std::string name;
    std::vector<struct_member_desc> members;
};

// What a writer laid down, for the checks and the corruptions of a test.
struct program_bytes {
    byte_file file;
    std::vector<size_t> item_offsets;  // file offset of each stored item, in item order
    size_t code_offset = 0;
    size_t used_offset = 0;
};

// Layout: head, header, payloads, stored source name, then the tables, so
// that a file cut short loses a table first.
struct program_writer {
    std::vector<stored_global> globals;  // in item order
    std::vector<int> name_order;         // indices into globals, sorted by name
    std::vector<stored_struct_def> defs;
    std::vector<std::string> used_sources;
    std::vector<std::vector<uint8_t>> raw_used_records;  // written as they are, after used_sources
    std::string source_name;
    std::vector<uint8_t> code;
    int32_t major = 8, minor = 2, patch = 1;

    program_bytes write() const {
        program_bytes out;
        byte_file &f = out.file;
        int32_t head[10] = {-1, 0, -1, 0, -1, 0, 0, int32_t(0xABCDEF05), 1, 0};
        f.append(head, sizeof head);
        std::vector<uint8_t> header(88, 0);
        f.append(header.data(), header.size());
        f.put<int32_t>(MXC_MAJOR, major);
        f.put<int32_t>(MXC_MINOR, minor);
        f.put<int32_t>(MXC_PATCH, patch);
        std::vector<uint64_t> payload_at(globals.size(), 0);
        for (size_t i = 0; i < globals.size(); ++i) {
            if (globals[i].write_payload)
                payload_at[i] = globals[i].write_payload(f);
            else if (!globals[i].payload.empty())
                payload_at[i] = f.append(globals[i].payload.data(), globals[i].payload.size());
        }
        if (!source_name.empty()) {
            f.put<uint32_t>(MXC_SRCNAME, uint32_t(f.append(source_name.c_str(), source_name.size() + 1)));
            f.put<int32_t>(MXC_SRCNAME_LEN, int32_t(source_name.size() + 1));
        }
        if (!used_sources.empty() || !raw_used_records.empty()) {
            const int32_t count = int32_t(used_sources.size() + raw_used_records.size());
            out.used_offset = f.append_value(count);
            for (const std::string &s : used_sources) {
                const int32_t len = int32_t(s.size() + 1);
                f.bytes.insert(f.bytes.end(), reinterpret_cast<const uint8_t *>(&len),
                               reinterpret_cast<const uint8_t *>(&len) + 4);
                f.bytes.insert(f.bytes.end(), s.c_str(), s.c_str() + len);
            }
            for (const auto &rec : raw_used_records)
                f.bytes.insert(f.bytes.end(), rec.begin(), rec.end());
            f.put<uint32_t>(MXC_USED, uint32_t(out.used_offset));
        }
        const int32_t n = int32_t(globals.size());
        f.put<int32_t>(MXC_NSYMS, n);
        std::vector<symbol_name_entry> names(globals.size());
        for (size_t e = 0; e < name_order.size(); ++e) {
            const int i = name_order[e];
            std::memset(&names[e], 0, sizeof names[e]);
            std::strncpy(names[e].name, globals[i].name.c_str(), 32);
            names[e].item_offset = int64_t(i + 1) * 56;
        }
        if (n > 0)
            f.put<uint32_t>(MXC_NAMES, uint32_t(f.append(names.data(), names.size() * 48)));
        for (size_t i = 0; i < globals.size(); ++i) {
            symbol_item item{};
            item.kind = int16_t(md_type(globals[i].value.flags));
            item.value = globals[i].value;
            std::memcpy(&item.value.data, &payload_at[i], 8);
            out.item_offsets.push_back(f.append_value(item));
        }
        if (n > 0)
            f.put<uint32_t>(MXC_ITEMS, uint32_t(out.item_offsets[0]));
        if (!code.empty()) {
            out.code_offset = f.append(code.data(), code.size());
            f.put<uint32_t>(MXC_CODE, uint32_t(out.code_offset));
            f.put<int32_t>(MXC_CODELEN, int32_t(code.size()));
        }
        f.put<int32_t>(MXC_NDEFS, int32_t(defs.size()));
        if (!defs.empty()) {
            std::vector<struct_def> table(defs.size());
            for (size_t d = 0; d < defs.size(); ++d) {
                std::memset(&table[d], 0, sizeof table[d]);
                table[d].member_count = int32_t(defs[d].members.size());
                table[d].index = int32_t(d);
                std::strncpy(table[d].name, defs[d].name.c_str(), 39);
            }
            const size_t at = f.append(table.data(), table.size() * sizeof(struct_def));
            f.put<uint32_t>(MXC_DEFS, uint32_t(at));
            for (size_t d = 0; d < defs.size(); ++d) {
                const uint64_t m = f.append(defs[d].members.data(), defs[d].members.size() * 44);
                f.put<uint64_t>(at + d * 56 + 48, m);
            }
        }
        // The checksum: every byte of the code and of the stored name entries.
        uint32_t sum = 0;
        for (uint8_t b : code)
            sum += b;
        for (const auto &e : names)
            for (size_t k = 0; k < sizeof e; ++k)
                sum += reinterpret_cast<const uint8_t *>(&e)[k];
        f.put<int32_t>(MXC_CHECKSUM, int32_t(sum));
        return out;
    }
};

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

// What the data-set tests share: builder-made programs of statements and
// assignments "name = built-in(arguments)", the open and create statements
// with their handle records, a fixture that runs them in a temporary
// directory, and mxfiles.py, the independent writer and reader of data sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/files/files.h"
#include "tests/executer/exec_fixture.h"
#include "tests/executer/value_text.h"
#include "tests/support/command.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/mxbuild/script.h"

namespace ds_test {

using exec_test::Captured;
using exec_test::Loaded;
using exec_test::show;
using mxb::Code;
using mxb::Program;
using mxb::Value;

using mxb::script::Arg;
using mxb::script::num;
using mxb::script::str;
using mxb::script::var;

// The open statement's modes and the create statement's form flags.
enum { READ = 0, APPEND = 1, UPDATE = 2 };
enum { COMMAND_FILE = 1, NAMES_VALUE = 2, COMPLEX = 4 };

class Script : public mxb::script::ScriptBase<Script> {
public:
    Script() : ScriptBase("datasets.src") {}
    // open h = name [for mode] [varindx [offset]]
    Script &open(const std::string &handle, const Arg &name, int32_t mode = READ, bool index = false,
                 const Arg &offset = nullptr, int32_t layer = 0) {
        const int64_t at = item(handle);
        c.file(1, ++line);
        if (offset)
            offset(p, c);
        name(p, c);
        c.op(OPC_stmt_open);
        c.word(mode);
        c.word(layer);
        c.word(index ? 1 : 0);
        handle_records(at);
        return *this;
    }
    // create h = data with names, col, dtyp[, vtyp]
    Script &create(const std::string &handle, const Arg &data, const Arg &names, const Arg &col, const Arg &dtyp,
                   const Arg &vtyp = nullptr, int32_t flags = NAMES_VALUE, int32_t version = 96, int32_t layer = 0) {
        const int64_t at = item(handle);
        c.file(1, ++line);
        col(p, c);
        dtyp(p, c);
        if (vtyp)
            vtyp(p, c);
        data(p, c);
        names(p, c);
        statement_create(flags, version, layer, at);
        return *this;
    }
    // create h = data using command
    Script &create_using(const std::string &handle, const Arg &data, const Arg &command, int32_t version = 96,
                         int32_t flags = COMMAND_FILE) {
        const int64_t at = item(handle);
        c.file(1, ++line);
        data(p, c);
        command(p, c);
        statement_create(flags, version, 0, at);
        return *this;
    }
    // name = value
    Script &let(const std::string &name, double v) {
        const int64_t at = item(name);
        c.file(1, ++line);
        c.target_global(at);
        c.push_real(v);
        c.op("=");
        return *this;
    }
    Script &close(const std::string &handle) { return set("closed", OPC_intr_close, {var(handle)}); }

private:
    void statement_create(int32_t flags, int32_t version, int32_t layer, int64_t at) {
        c.op(OPC_stmt_create);
        c.word(flags);
        c.word(version);
        c.word(layer);
        handle_records(at);
    }
    // The handle variable's target push and the push-integer record the
    // statement replaces, then the assignment that stores the handle.
    void handle_records(int64_t at) {
        c.target_global(at);
        c.push_int(0);
        c.op("=");
    }
};

// Runs mxfiles.py: writes a data set from a JSON description, or decodes
// one as text.
inline std::string run_mxfiles(const std::string &arguments) {
    return test_command::run_command(std::string(MOXEL_TEST_PYTHON) + " " + MOXEL_TEST_MXFILES + " " + arguments);
}

class DataSets : public ::testing::Test {
protected:
    // Runs the script to its end: 0 for a normal end, 1 after an error.
    int run(Script &s) {
        s.c.end_of_code();
        loaded.reset();
        exec_test::captured_error().clear();
        exec_test::captured_output().clear();
        loaded = std::make_unique<Loaded>(s.p);
        EXPECT_EQ(loaded->load_status, 0);
        return loaded->run();
    }
    // Frees the last run's workspace, which closes what it left open.
    void finish() { loaded.reset(); }
    std::string global(const char *name) const { return show(loaded->global(name)); }
    const matdesc *value(const char *name) const { return loaded->global(name); }
    workspace_state *ws() const { return loaded->ws(); }
    std::string path(const std::string &name) const { return (dir / name).string(); }
    const std::string &errors() const { return hooks.error(); }
    bool reported(const std::string &number) const { return errors().find(number) != std::string::npos; }

    // Both close what the last run left open first: a handle of it must not
    // write into the file made anew.
    void write_dataset(const std::string &json, const std::string &file) {
        finish();
        const std::string description = path("description.json");
        host_test::write_file(description, json);
        run_mxfiles("write " + description + " " + file);
    }
    // Many data sets in one run of mxfiles.py: {file, JSON description}.
    void write_datasets(const std::vector<std::pair<std::string, std::string>> &descriptions) {
        finish();
        std::string json = "{";
        for (const auto &[file, description] : descriptions)
            json += (json.size() > 1 ? ", \"" : "\"") + file + "\": " + description;
        const std::string list = path("descriptions.json");
        host_test::write_file(list, json + "}");
        run_mxfiles("write-all " + list);
    }
    std::string decode(const std::string &file) { return run_mxfiles("decode " + file); }
    // Several files in one run of mxfiles.py: their texts in order.
    std::vector<std::string> decode_all(const std::vector<std::string> &files) {
        if (files.size() == 1)
            return {decode(files[0])};
        std::string arguments = "decode";
        for (const std::string &f : files)
            arguments += " " + f;
        const std::string text = run_mxfiles(arguments);
        std::vector<std::string> out;
        for (const std::string &f : files) {
            const std::string mark = "file " + f + "\n";
            const size_t at = text.find(mark);
            const size_t end = at == std::string::npos ? at : text.find("\nfile ", at + mark.size());
            out.push_back(at == std::string::npos ? std::string()
                                                  : text.substr(at + mark.size(), end == std::string::npos
                                                                                      ? std::string::npos
                                                                                      : end + 1 - at - mark.size()));
        }
        return out;
    }

    host_test::TempDir dir;
    host_test::EnvGuard tmpdir{"TMPDIR", dir.str().c_str()};
    Captured hooks;
    std::unique_ptr<Loaded> loaded;
};

// The elements of a matrix value as their bits, real parts then imaginary.
inline std::vector<uint64_t> bits_of(const matdesc *m) {
    std::vector<uint64_t> out;
    if (m == nullptr || md_type(m->flags) != TYPE_MATRIX)
        return out;
    const uint64_t n = uint64_t(m->rows * m->cols) * ((m->flags & MD_COMPLEX) ? 2 : 1);
    for (uint64_t i = 0; i < n; ++i)
        out.push_back(double_to_bits(m->data[i]));
    return out;
}

inline uint64_t bits(double d) { return double_to_bits(d); }
// Eight characters as an element holds them.
inline uint64_t chars(const char *text) {
    char element[8] = {};
    std::strncpy(element, text, 8);
    uint64_t b;
    std::memcpy(&b, element, 8);
    return b;
}

}  // namespace ds_test

// What the symbol-file tests share: the save and load statements as the
// program builder writes them, a fixture that runs scripts in a temporary
// directory, and mxfiles.py's symbol-file commands.
#pragma once

#include <map>

#include "tests/datasets/ds_fixture.h"

namespace sym_test {

using ds_test::bits;
using ds_test::bits_of;
using mxb::Value;
using mxb::script::Arg;
using mxb::script::num;
using mxb::script::str;
using mxb::script::var;

class SymScript : public mxb::script::ScriptBase<SymScript> {
public:
    SymScript() : ScriptBase("symfiles.src") {}
    // save name = variable (format version 92 or 96)
    SymScript &save(const std::string &variable, const Arg &name, int32_t version = 96) {
        const int64_t at = item(variable);
        c.file(1, ++line);
        name(p, c);
        c.op(OPC_stmt_save);
        c.word(1);
        c.word(version);
        c.word(6);
        c.i64(at);
        return *this;
    }
    // save path = name
    SymScript &save_dir(const Arg &name) {
        c.file(1, ++line);
        name(p, c);
        c.op(OPC_stmt_save);
        c.word(0);
        c.word(96);
        return *this;
    }
    // load variable = name (or the text form), the target pushed as kind.
    SymScript &load(int opcode, const std::string &variable, const Arg &name, int kind = TYPE_MATRIX,
                    bool text = false) {
        const int64_t at = item(variable);
        c.file(1, ++line);
        c.target_global(at, kind);
        name(p, c);
        c.op(opcode);
        c.word(1);
        c.word(text ? 1 : 0);
        c.op("=");
        return *this;
    }
    // loadm path = name
    SymScript &load_dir(int opcode, const Arg &name) {
        c.file(1, ++line);
        name(p, c);
        c.op(opcode);
        c.word(0);
        return *this;
    }
};

// Runs the script in the test's directory (relative names land there).
class SymFiles : public ds_test::DataSets {
public:
    const matdesc *value_of(const char *name) const { return value(name); }
    std::string global_text(const char *name) const { return global(name); }
    bool has_file(const std::string &file) const { return exists(file); }

protected:
    // Runs the script to its end: 0 for a normal end, 1 after an error.
    int run(SymScript &s) {
        s.c.end_of_code();
        loaded.reset();
        exec_test::captured_error().clear();
        exec_test::captured_output().clear();
        loaded = std::make_unique<exec_test::Loaded>(s.p);
        EXPECT_EQ(loaded->load_status, 0);
        return loaded->run();
    }
    int run_here(SymScript &s) {
        s.c.end_of_code();
        finish();
        exec_test::captured_error().clear();
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        loaded = std::make_unique<exec_test::Loaded>(s.p);
        EXPECT_EQ(loaded->load_status, 0);
        const int r = loaded->run();
        std::filesystem::current_path(before);
        return r;
    }
    // Symbol files from mxfiles.py: {file, JSON description}.
    void write_symbols(const std::vector<std::pair<std::string, std::string>> &descriptions) {
        std::string json = "{";
        for (const auto &[file, description] : descriptions)
            json += (json.size() > 1 ? ", \"" : "\"") + path(file) + "\": " + description;
        const std::string list = path("symbols.json");
        host_test::write_file(list, json + "}");
        ds_test::run_mxfiles("symwrite-all " + list);
    }
    std::string symdecode(const std::string &file) {
        const std::string text = ds_test::run_mxfiles("symdecode " + path(file));
        const size_t nl = text.find('\n');
        return nl == std::string::npos ? text : text.substr(nl + 1);
    }
    // Several files in one run of mxfiles.py: file name to decoded text.
    std::map<std::string, std::string> symdecode_all(const std::vector<std::string> &files) {
        std::string arguments = "symdecode";
        for (const std::string &f : files)
            arguments += " " + path(f);
        const std::string text = ds_test::run_mxfiles(arguments);
        std::map<std::string, std::string> out;
        for (const std::string &f : files) {
            const std::string mark = "file " + path(f) + "\n";
            const size_t at = text.find(mark);
            if (at == std::string::npos)
                continue;
            const size_t from = at + mark.size();
            const size_t end = text.find("\nfile ", from);
            out[f] = text.substr(from, end == std::string::npos ? std::string::npos : end + 1 - from);
        }
        return out;
    }
    bool exists(const std::string &file) const { return std::filesystem::exists(path(file)); }
};

}  // namespace sym_test

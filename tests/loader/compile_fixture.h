// Helpers of the compile tests: the embedding-interface workspace with its
// hooks captured, a directory for source files, and the code of a compiled
// program as words.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "kernel/workspace/workspace.h"
#include "tests/api/api_fixture.h"

namespace compile_test {

using host_test::captured_errors;
using host_test::captured_output;

class CompileFixture : public host_test::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        // No catalogs unless a test asks for them: a missing one is reported.
        state()->user_lib = 0;
        state()->moxel_lib = 0;
        state()->line_numbers = 0;
    }
    void TearDown() override {
        for (ProgramHandle_t *p : programs) MOXEL_FreeProgram(p);
        ApiFixture::TearDown();
    }

    std::string source(const std::string &name, const std::string &text) {
        test_files::write_file(dir / name, text);
        return (dir / name).string();
    }
    ProgramHandle_t *keep(ProgramHandle_t *p) {
        if (p != nullptr) programs.push_back(p);
        return p;
    }
    ProgramHandle_t *compile_file(const std::string &name, const std::string &text) {
        return keep(MOXEL_CompileFile(ws, source(name, text).c_str(), 0, 0));
    }
    ProgramHandle_t *compile_text(const std::string &text) { return keep(MOXEL_CompileString(ws, text.c_str(), 0, 0)); }
    static std::vector<int32_t> words(const ProgramHandle_t *p) {
        const cpd *code = p->program->code;
        std::vector<int32_t> out(size_t(code->code_length) / 4);
        if (!out.empty()) std::memcpy(out.data(), code->code, out.size() * 4);
        return out;
    }
    // Occurrences of a text in what reached the error hook.
    static int count(const std::string &what) {
        int n = 0;
        for (size_t at = captured_errors.find(what); at != std::string::npos; at = captured_errors.find(what, at + 1))
            ++n;
        return n;
    }
    void set_src_path(const std::string &list) {
        plat_free(state()->src_path);
        state()->src_path = static_cast<char *>(plat_calloc(1, list.size() + 1));
        std::memcpy(state()->src_path, list.c_str(), list.size());
    }
    int32_t file_number(const std::string &path) { return srcfile_number(state()->registry, path.c_str()); }

    test_files::TempDir dir;
    std::vector<ProgramHandle_t *> programs;
};

}  // namespace compile_test

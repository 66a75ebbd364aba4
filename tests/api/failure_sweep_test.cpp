// Failure sweeps: a program load, a data-loop translation, a run that
// writes the output file and the engine log, each run once for every
// platform call it makes with just that call failing. Each run either
// succeeds with the whole result or reports its numbered error, leaks
// nothing (the suite runs under LeakSanitizer) and leaves no file half
// written.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/base/base.h"
#include "kernel/executer/opcodes.h"
#include "tests/api/api_fixture.h"
#include "tests/support/fail_calls.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/sample_programs.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

bool one_of(int value, std::initializer_list<int> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

std::string failed_name() {
    const char *name = fail_calls::failed_call();
    return name != nullptr ? name : "(none)";
}

bool starts_with(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

class FailureSweep : public ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        const int init = MOXEL_Initialize();
        ASSERT_TRUE(init == 0 || init == 482);
    }
    TempDir dir;
    // Printer spools and other temporary files stay in the test's folder.
    EnvGuard tmpdir{"TMPDIR", dir.str().c_str()};
};

TEST_F(FailureSweep, ProgramLoad) {
    const sample_programs::built_program b = sample_programs::globals_of_every_kind();
    const std::string path = (dir / "every_kind.mxc").string();
    write_file(path, [&] {
        const std::vector<uint8_t> bytes = b.program.image();
        return std::string(bytes.begin(), bytes.end());
    }());
    const int32_t globals = int32_t(b.globals.size()) + 1;  // and the null item
    fail_calls::sweep([&](int n) {
        WorkspaceHandle_t *w = MOXEL_CreateWorkspace("sweep");
        ASSERT_NE(w, nullptr);
        MOXEL_SetError(0);
        ProgramHandle_t *program;
        {
            fail_calls::Failing failing(n);
            program = MOXEL_LoadProgram(w, path.c_str());
        }
        const workspace_state *ws = w->ws->state;
        if (program != nullptr) {
            EXPECT_EQ(ws->symbol_count, globals);
            EXPECT_EQ(ws->struct_def_count, 2);
        } else {
            EXPECT_NE(fail_calls::failed_call(), nullptr) << "a load failed with no failing call";
            EXPECT_TRUE(one_of(MOXEL_GetError(), {7, 14, 18, 302, 30})) << MOXEL_GetError() << " after " << failed_name();
            EXPECT_EQ(ws->symbol_count, 1) << failed_name();
            EXPECT_EQ(ws->struct_def_count, 0) << failed_name();
        }
        MOXEL_FreeProgram(program);
        MOXEL_FreeWorkspace(w);
    });
}

TEST_F(FailureSweep, DataLoopTranslation) {
    const std::string source = (dir / "loop.src").string();
    const std::string target = (dir / "loop.mx").string();
    write_file(source, "x = 1;\ndataloop in out;\nmake y = a + 1;\nendata;\nz = 2;\n");
    auto temp_left = [&] {
        for (const auto &entry : fs::directory_iterator(dir.path()))
            if (starts_with(entry.path().filename().string(), "ttmp_")) return true;
        return false;
    };
    std::string whole;
    fail_calls::sweep([&](int n) {
        fs::remove(target);
        captured_errors.clear();
        int result;
        {
            fail_calls::Failing failing(n);
            result = MOXEL_TranslateFile(target.c_str(), source.c_str());
        }
        const std::string failed = failed_name();
        if (n == 0) {
            ASSERT_EQ(result, 0) << captured_errors;
            whole = read_file(target);
            ASSERT_NE(whole.find("proc(0) = loop_001("), std::string::npos) << whole;
            return;
        }
        if (result == 0) {
            EXPECT_EQ(read_file(target), whole) << "after " << failed;
        } else {
            // Complete or nothing: a failed translation leaves an empty target.
            EXPECT_TRUE(!fs::exists(target) || fs::file_size(target) == 0) << "after " << failed;
            EXPECT_NE(captured_errors.find("error M"), std::string::npos) << "after " << failed;
        }
        if (failed != "unlink") {
            EXPECT_FALSE(temp_left()) << "after " << failed;
        }
        for (const auto &entry : fs::directory_iterator(dir.path()))
            if (starts_with(entry.path().filename().string(), "ttmp_")) fs::remove(entry.path());
    });
}

TEST_F(FailureSweep, OutputFile) {
    // output file = <path>; output reset; print a; print s; print m; output off;
    const std::string path = (dir / "sweep.out").string();
    mxb::Program p;
    const int64_t a = p.scalar("a", 2.5);
    const int64_t s = p.global("s", mxb::Value::string("text"));
    const int64_t m = p.global("m", mxb::Value::matrix(2, 2, {1, 2, 3, 4}));
    mxb::Code &c = p.main();
    c.op(OPC_stmt_output);
    c.word(5);
    c.push_string(path);
    c.op(OPC_stmt_output);
    c.word(3);
    for (int64_t item : {a, s, m}) {
        c.push_global(item);
        c.print();
        c.push_string("\n");
        c.print();
    }
    c.op(OPC_stmt_output);
    c.word(1);
    c.end_of_code();
    const std::vector<uint8_t> image = p.image();
    // "%#16.8g " of 2.5, 1, 2, 3 and 4; a matrix starts with a line feed
    // and its rows are separated by one; every line end CR LF.
    const std::string whole = "       2.5000000 \r\n"
                              "text\r\n"
                              "\r\n"
                              "       1.0000000        2.0000000 \r\n"
                              "       3.0000000        4.0000000 \r\n";
    fail_calls::sweep([&](int n) {
        fs::remove(path);
        ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
        ASSERT_NE(h, nullptr);
        captured_errors.clear();
        MOXEL_SetError(0);
        int result;
        {
            fail_calls::Failing failing(n);
            result = MOXEL_Execute(h);
        }
        MOXEL_FreeProgram(h);
        const std::string failed = failed_name();
        const std::string written = read_file(path);
        if (n == 0) {
            ASSERT_EQ(result, 0) << captured_errors;
            ASSERT_EQ(written, whole);
            return;
        }
        // A failure is reported: an output-file error through the error
        // hook; a run that could not get its memory answers 30 itself.
        const bool reported = captured_errors.find("M0132") != std::string::npos ||
                              captured_errors.find("M0087") != std::string::npos ||
                              captured_errors.find("M0153") != std::string::npos ||
                              captured_errors.find("M0030") != std::string::npos;
        // What was written is the start of the whole text, never garbage.
        EXPECT_TRUE(starts_with(whole, written)) << "after " << failed << ": " << written;
        if (result == 0) {
            // A failed output statement is reported and the run goes on.
            EXPECT_TRUE(written == whole || reported) << "after " << failed << ": " << captured_errors;
        } else {
            EXPECT_TRUE(one_of(result, {493, 30})) << result << " after " << failed;
            EXPECT_EQ(MOXEL_GetError(), result) << "after " << failed;
            // 30 for a run without the memory it needs is the report itself.
            EXPECT_TRUE(reported || result == 30) << "after " << failed << ": " << captured_errors;
        }
    });
}

TEST_F(FailureSweep, EngineLog) {
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    MOXEL_SetLogStream(stream);
    const std::string fresh = (dir / "fresh.log").string();
    fail_calls::sweep([&](int n) {
        ASSERT_EQ(MOXEL_SetLogFile(log_path.c_str(), "w"), 0);
        fs::remove(fresh);
        int result;
        {
            fail_calls::Failing failing(n);
            result = MOXEL_SetLogFile(fresh.c_str(), "w");
            log_error(495, nullptr);
            log_printf("sweep line %d", 7);
        }
        const std::string failed = failed_name();
        char name[1024] = "";
        MOXEL_GetLogFile(name);
        if (result == 0) {
            EXPECT_EQ(std::string(name), fresh) << "after " << failed;
            // Whole lines only: each line is one write or none.
            const std::string text = read_file(fresh);
            EXPECT_TRUE(text.empty() || text.back() == '\n') << "after " << failed << ": " << text;
            for (const char *line : {" Starting system logging\n", " 0495 Workspace inactive or corrupt :\n",
                                     " sweep line 7\n"}) {
                const size_t at = text.find(line);
                if (at != std::string::npos) {
                    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << failed;
                }
            }
            if (n == 0) {
                EXPECT_NE(text.find(" sweep line 7\n"), std::string::npos);
            }
        } else {
            EXPECT_TRUE(one_of(result, {484, 485})) << result << " after " << failed;
            EXPECT_EQ(std::string(name), log_path.string()) << "after " << failed;
            const std::string number = result == 484 ? " 0484 Cannot open log file : '" : " 0485 Cannot write to log file : '";
            EXPECT_NE(log().find(number + fresh + "'\n"), std::string::npos) << "after " << failed;
        }
    });
    MOXEL_SetLogStream(nullptr);
    std::fclose(stream);
}

}  // namespace
}  // namespace host_test

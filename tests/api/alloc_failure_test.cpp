// Allocation failures of the C++ library inside the embedding interface:
// this program replaces the global operator new so that the n-th
// allocation throws std::bad_alloc, and sweeps n over a compile, a load and
// a translation. Each call gives 30 (as its result or last error) or
// succeeds; no exception reaches the caller and nothing leaks.
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "tests/api/api_fixture.h"
#include "tests/support/sample_programs.h"

namespace {

// Counting is on only around the call under test.
bool armed = false;
long allocations = 0;
long fail_at = 0;

void *allocate(std::size_t size) {
    if (armed && ++allocations == fail_at) throw std::bad_alloc();
    void *block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// Runs call with the n-th allocation failing; true when the call reached it.
template <class Call> bool failing_allocation(long n, Call call) {
    allocations = 0;
    fail_at = n;
    armed = true;
    call();
    armed = false;
    return allocations >= n;
}

}  // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void operator delete(void *block) noexcept { std::free(block); }
void operator delete[](void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t) noexcept { std::free(block); }

namespace host_test {
namespace {

namespace fs = std::filesystem;

class AllocationFailure : public ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        state()->user_lib = 0;  // no catalogs to report missing
        state()->moxel_lib = 0;
    }
    // Sweeps n over compile(): 30 or a program, never a failure without a
    // failing allocation.
    template <class Compile> void sweep_compile(Compile compile) {
        ProgramHandle_t *plain = compile();
        ASSERT_NE(plain, nullptr) << MOXEL_GetError() << captured_errors;
        MOXEL_FreeProgram(plain);
        long n = 1;
        for (;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            MOXEL_SetError(0);
            ProgramHandle_t *program = nullptr;
            const bool reached = failing_allocation(n, [&] { program = compile(); });
            if (program == nullptr) {
                EXPECT_EQ(MOXEL_GetError(), 30) << captured_errors;
            }
            EXPECT_TRUE(reached || program != nullptr) << "failed without a failing allocation";
            MOXEL_FreeProgram(program);
            if (!reached) break;
        }
        EXPECT_GT(n, 1) << "the compile allocated nothing";
    }
};

TEST_F(AllocationFailure, CompileGivesThirtyOrAProgram) {
    // Texts hold comments and blanks; directives come from a file.
    sweep_compile([&] { return MOXEL_CompileString(ws, "/* a /* nested */ b */ // line\n@ at @ ;  ", 0, 0); });
    TempDir dir;
    const std::string path = (dir / "d.mx").string();
    write_file(path, "// directives only\n#DEFINE N 1\n#IFDEF N\n#UNDEF N\n#ENDIF\n/* done */\n");
    sweep_compile([&] { return MOXEL_CompileFile(ws, path.c_str(), 0, 0); });
}

TEST_F(AllocationFailure, LoadGivesThirtyOrTheGlobals) {
    const sample_programs::built_program b = sample_programs::globals_of_every_kind();
    const std::vector<uint8_t> bytes = b.program.image();
    const std::string path = test_files::write_temp("alloc.mxc", bytes);
    long n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        WorkspaceHandle_t *w = MOXEL_CreateWorkspace("alloc");
        ASSERT_NE(w, nullptr);
        MOXEL_SetError(0);
        ProgramHandle_t *program = nullptr;
        const bool reached = failing_allocation(n, [&] { program = MOXEL_LoadProgram(w, path.c_str()); });
        const workspace_state *s = w->ws->state;
        if (program == nullptr) {
            EXPECT_EQ(MOXEL_GetError(), 30);
            EXPECT_EQ(s->symbol_count, 1);
            EXPECT_EQ(s->struct_def_count, 0);
        } else {
            EXPECT_EQ(s->symbol_count, int32_t(b.globals.size()) + 1);
        }
        EXPECT_TRUE(reached || program != nullptr) << "failed without a failing allocation";
        MOXEL_FreeProgram(program);
        MOXEL_FreeWorkspace(w);
        if (!reached) break;
    }
    EXPECT_GT(n, 1) << "the load allocated nothing";
}

TEST_F(AllocationFailure, TranslationGivesAnErrorOrTheWholeTarget) {
    TempDir dir;
    const std::string source = (dir / "loop.src").string();
    const std::string target = (dir / "loop.mx").string();
    write_file(source, "x = 1;\ndataloop in out;\nmake y = a + 1;\nendata;\n");
    ASSERT_EQ(MOXEL_TranslateFile(target.c_str(), source.c_str()), 0);
    const std::string whole = read_file(target);
    long n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        fs::remove(target);
        int result = 0;
        const bool reached = failing_allocation(n, [&] { result = MOXEL_TranslateFile(target.c_str(), source.c_str()); });
        if (result == 0) {
            EXPECT_EQ(read_file(target), whole);
        } else {
            EXPECT_TRUE(!fs::exists(target) || fs::file_size(target) == 0);
        }
        for (const auto &entry : fs::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string().rfind("ttmp_", 0), 0u) << entry.path();
        EXPECT_TRUE(reached || result == 0) << "failed without a failing allocation";
        if (!reached) break;
    }
    EXPECT_GT(n, 1) << "the translation allocated nothing";
}

}  // namespace
}  // namespace host_test

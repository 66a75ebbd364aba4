// The terminal's front-end functions: the viewer's argument vector built from
// the viewer text and its hand-off, and the answers of the others, called
// directly and by a program through the engine.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/include/moxel.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

class ShowGraphic : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "other");
        for (const char *p : {"home/mxview", "home/myview", "other/myview"}) script(dir_ / p);
        MOXEL_SetHome((dir_ / "home").c_str());
    }
    // A viewer that records its own path and arguments.
    void script(const fs::path &path) {
        test_files::write_file(path, "#!/bin/sh\necho \"$0 $*\" >> " + log().string() + "\n");
        chmod(path.c_str(), 0755);
    }
    fs::path log() const { return dir_ / "log"; }
    std::string home() const { return (dir_ / "home").string() + "/"; }
    test_files::TempDir dir_;
};

struct ViewerCase {
    const char *viewer;
    const char *expected;  // with H for the home directory and O for the other one
};

TEST_F(ShowGraphic, ViewerCommandLines) {
    const ViewerCase cases[] = {
        {"", "Hmxview c.tkf"},          // the default viewer
        {"s", "Hmxview c.tkf"},         // under two characters: the default
        {"myview s", "Hmyview c.tkf"},  // the " s" and " m" options are dropped
        {"myview m", "Hmyview c.tkf"},
        {"myview x", "Hmyview x c.tkf"},
        {"O/myview m", "O/myview c.tkf"},   // a path is taken as it is
        {"O\\myview", "O/myview c.tkf"},    // '\' counts as a separator
    };
    const std::string other = (dir_ / "other").string();
    std::string expected;
    for (const ViewerCase &c : cases) {
        std::string viewer = c.viewer;
        if (viewer[0] == 'O') viewer = other + viewer.substr(1);
        EXPECT_EQ(show_graphic_file("c.tkf", viewer.c_str()), 0) << c.viewer;
        std::string line = c.expected;
        if (line[0] == 'H') line = home() + line.substr(1);
        if (line[0] == 'O') line = other + line.substr(1);
        expected += line + "\n";
    }
    EXPECT_EQ(test_files::read_file(log()), expected);
}

TEST_F(ShowGraphic, OverlongViewerTextRunsNothing) {
    EXPECT_EQ(show_graphic_file("c.tkf", std::string(2047, 'v').c_str()), 1);
    EXPECT_EQ(show_graphic_file("c.tkf", std::string(2046, 'v').c_str()), 0);  // runs nothing that exists
    // " s" is emptied: the home directory itself would be the viewer.
    EXPECT_EQ(show_graphic_file("c.tkf", " s"), 0);
    EXPECT_FALSE(fs::exists(log()));
}

TEST_F(ShowGraphic, TheViewerGetsItsWordsAsArgumentsAndIsWaitedFor) {
    // Each argument in brackets, written only after a pause: the call has
    // to wait for the viewer to end. Its exit status is no concern.
    test_files::write_file(dir_ / "home" / "argview",
                           "#!/bin/sh\nsleep 0.2\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " + log().string() +
                               "; done\necho >> " + log().string() + "\nexit 3\n");
    chmod((dir_ / "home" / "argview").c_str(), 0755);
    // No shell sees the texts: ';', '$( )' and quotes stay in the words, and
    // nothing lands in the working directory.
    const fs::path before = fs::current_path();
    fs::current_path(dir_ / "other");
    EXPECT_EQ(show_graphic_file("g $(touch x).tkf", "argview a;touch\tplanted 'q' s"), 0);
    fs::current_path(before);
    EXPECT_EQ(test_files::read_file(log()), "[a;touch][planted]['q'][g $(touch x).tkf]\n");
    EXPECT_FALSE(fs::exists(dir_ / "other" / "planted"));
    EXPECT_FALSE(fs::exists(dir_ / "other" / "x"));
}

// A file name with blanks, ';' and a command substitution reaches the
// default viewer as one argument, and nothing else runs.
TEST_F(ShowGraphic, AFileNameOfShellWordsIsOneArgument) {
    test_files::write_file(dir_ / "home" / "mxview",
                           "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " + log().string() + "; done\n");
    chmod((dir_ / "home" / "mxview").c_str(), 0755);
    fs::create_directories(dir_ / "cwd");
    const fs::path before = fs::current_path();
    fs::current_path(dir_ / "cwd");
    EXPECT_EQ(show_graphic_file("a b; touch q $(touch p).tkf", ""), 0);
    fs::current_path(before);
    EXPECT_EQ(test_files::read_file(log()), "[a b; touch q $(touch p).tkf]");
    EXPECT_TRUE(fs::is_empty(dir_ / "cwd"));
}

// Runs `calls` in an empty working directory of its own with standard output
// and error captured; returns what they wrote there and whether the directory
// is still empty afterwards.
template <typename Calls>
std::string quiet_run(Calls calls, bool *directory_untouched) {
    test_files::TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    calls();
    std::fflush(nullptr);
    std::string written = ::testing::internal::GetCapturedStdout();
    written += ::testing::internal::GetCapturedStderr();
    *directory_untouched = fs::is_empty(dir.path());
    fs::current_path(before);
    return written;
}

TEST(FrontEnd, CursorTypeAndTextWindowsAnswerOneAndDoNothing) {
    bool untouched = false;
    const std::string written = quiet_run(
        [] {
            for (int mode : {INT_MIN, -1, 0, 1, 2, 7, INT_MAX}) EXPECT_EQ(frontend_cursor_type(mode), 1) << mode;
            // The title and the attributes are the caller's: nothing keeps them.
            auto title = std::make_unique<char[]>(16);
            std::strcpy(title.get(), "title");
            auto attributes = std::make_unique<double[]>(2);
            attributes[0] = 1;
            attributes[1] = 2;
            EXPECT_EQ(frontend_open_dos_window(title.get(), attributes.get(), 2), 1);
            title.reset();
            attributes.reset();
            EXPECT_EQ(frontend_open_dos_window("", nullptr, 0), 1);
            frontend_close_dos_windows();
            frontend_clear_screen();
        },
        &untouched);
    EXPECT_EQ(written, "");
    EXPECT_TRUE(untouched);
}

std::string screen;
void to_screen(const char *text) { screen += text; }

class FrontEndInPrograms : public host_test::HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        // The workspace's error log goes to the home, not the working directory.
        write_cfg("err_path = " + home.str() + "\n");
        MOXEL_SetOutputHook(to_screen);
        screen.clear();
        ws = MOXEL_CreateWorkspace("w");
        ASSERT_NE(ws, nullptr);
    }
    void TearDown() override {
        MOXEL_FreeWorkspace(ws);
        MOXEL_SetOutputHook(nullptr);
        HomeFixture::TearDown();
    }
    WorkspaceHandle_t *ws = nullptr;
};

TEST_F(FrontEndInPrograms, CsrtypeAndClsReachTheTerminalsFunctions) {
    // x = csrtype(7); cls; y = csrtype(0). Without a front end the engine
    // answers 0: 1 is the terminal's answer.
    mxb::Program p;
    const int64_t x = p.scalar("x", -5);
    const int64_t y = p.scalar("y", -5);
    mxb::Code &c = p.main();
    c.target_global(x);
    c.push_int(7);
    c.op("csrtype");
    c.op("=");
    c.op("cls");
    c.target_global(y);
    c.push_int(0);
    c.op("csrtype");
    c.op("=");
    c.end_of_code();
    const std::vector<uint8_t> image = p.image();
    ProgramHandle_t *program = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(MOXEL_Execute(program), 0);
    double vx = 0, vy = 0;
    EXPECT_EQ(MOXEL_GetDouble(ws, &vx, "x"), 0);
    EXPECT_EQ(MOXEL_GetDouble(ws, &vy, "y"), 0);
    EXPECT_EQ(vx, 1.0);
    EXPECT_EQ(vy, 1.0);
    // The terminal's cls clears nothing and writes nothing.
    EXPECT_EQ(screen, "");
    MOXEL_FreeProgram(program);
}

}  // namespace

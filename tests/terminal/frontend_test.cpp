// The terminal's front-end functions: the viewer's argument vector built from
// the viewer text, and the fixed answers of the others.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "kernel/include/moxel.h"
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
    EXPECT_FALSE(fs::exists(log()));
}

TEST(FrontEnd, FixedAnswers) {
    for (int mode : {-1, 0, 1, 7}) EXPECT_EQ(frontend_cursor_type(mode), 1);
    const double attributes[2] = {1, 2};
    EXPECT_EQ(frontend_open_dos_window("title", attributes, 2), 1);
    EXPECT_EQ(frontend_open_dos_window("", nullptr, 0), 1);
    frontend_clear_screen();
    frontend_close_dos_windows();
}

}  // namespace

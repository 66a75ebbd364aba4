// The user's own folder in a shared directory, where the system keeps the
// files it names itself: made 0700, closed to others when it is open to
// them, and refused when it is a link, no directory or another user's,
// without ever waiting on a FIFO planted at its name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "kernel/platform/platform.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::TempDir;

class PrivateDir : public ::testing::Test {
protected:
    void TearDown() override { platform_calls_reset(); }
    std::string folder() const { return (dir / ("moxel11-" + std::to_string(::geteuid()))).string(); }
    uint32_t mode_of(const std::string &path) const {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    TempDir dir;
};

TEST_F(PrivateDir, MadeWithModeSevenHundredAndFoundAgain) {
    char name[1024];
    ASSERT_EQ(plat_private_dir(dir.str().c_str(), name, sizeof name), 0);
    EXPECT_EQ(std::string(name), folder() + "/");
    EXPECT_EQ(mode_of(folder()), 0700u);
    // A trailing separator on the directory makes no difference, and a
    // second call finds the folder as it is.
    ASSERT_EQ(plat_private_dir((dir.str() + "//").c_str(), name, sizeof name), 0);
    EXPECT_EQ(std::string(name), folder() + "/");
    ASSERT_EQ(plat_private_path(dir.str().c_str(), "mteng.1.log", name, sizeof name), 0);
    EXPECT_EQ(std::string(name), folder() + "/mteng.1.log");
}

TEST_F(PrivateDir, TheTemporaryDirectoryByDefault) {
    static std::string temp;
    temp = dir.str();
    platform_calls.getenv = [](const char *name) -> const char * {
        return std::string(name) == "TMPDIR" ? temp.c_str() : std::getenv(name);
    };
    char name[1024];
    ASSERT_EQ(plat_private_dir(nullptr, name, sizeof name), 0);
    EXPECT_EQ(std::string(name), folder() + "/");
    ASSERT_EQ(plat_private_dir("", name, sizeof name), 0);
    EXPECT_EQ(std::string(name), folder() + "/");
}

TEST_F(PrivateDir, OpenToOthersItIsClosedToThem) {
    ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
    char name[1024];
    ASSERT_EQ(plat_private_dir(dir.str().c_str(), name, sizeof name), 0);
    EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(PrivateDir, PlantedNamesAreRefused) {
    // What another user could have made at the name first: a link to a
    // directory of theirs, a file, a FIFO (which must not hold the call up).
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    struct Case {
        const char *what;
        std::function<void(const std::string &)> plant;
        int error;
    };
    const Case cases[] = {
        {"link", [&](const std::string &at) { fs::create_directory_symlink(elsewhere, at); }, ENOTDIR},
        {"file", [](const std::string &at) { test_files::write_file(at, ""); }, ENOTDIR},
        {"fifo", [](const std::string &at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }, ENOTDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(folder());
        c.plant(folder());
        char name[1024];
        EXPECT_EQ(plat_private_dir(dir.str().c_str(), name, sizeof name), c.error);
        // The name tried stays for the report.
        EXPECT_EQ(std::string(name), folder());
        EXPECT_EQ(plat_private_path(dir.str().c_str(), "grapherr.log", name, sizeof name), c.error);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(PrivateDir, AnotherUsersFolderIsRefused) {
    // The folder of this process's user, seen by a process of another user
    // whose folder name it takes: its owner is not that user.
    static uint32_t other;
    other = ::geteuid() + 1;
    const std::string theirs = (dir / ("moxel11-" + std::to_string(other))).string();
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    platform_calls.geteuid = [] { return other; };
    char name[1024];
    EXPECT_EQ(plat_private_dir(dir.str().c_str(), name, sizeof name), EPERM);
    EXPECT_EQ(std::string(name), theirs);
    EXPECT_EQ(mode_of(theirs), 0700u);
}

TEST_F(PrivateDir, NamesThatDoNotFit) {
    char small[8];
    EXPECT_EQ(plat_private_dir(dir.str().c_str(), small, sizeof small), ENAMETOOLONG);
    EXPECT_STREQ(small, "");
    char name[1024];
    const std::string tail(1100, 'x');
    EXPECT_EQ(plat_private_path(dir.str().c_str(), tail.c_str(), name, sizeof name), ENAMETOOLONG);
    // A base that does not exist: the system's own reason.
    EXPECT_EQ(plat_private_dir((dir / "missing").c_str(), name, sizeof name), ENOENT);
}

}  // namespace

// The user's own folder in a shared directory, where the system keeps the
// files it names itself: made 0700, closed to others when it is open to
// them, and refused when it is a link, no directory or another user's,
// without ever waiting on a FIFO planted at its name; its files reached
// through the folder as it is checked, and logs that write to nothing
// planted at their names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kernel/platform/platform.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::mode_of;
using test_files::TempDir;

class PrivateDir : public ::testing::Test {
protected:
    void TearDown() override { platform_calls_reset(); }
    std::string folder() const { return (dir / ("moxel11-" + std::to_string(::geteuid()))).string(); }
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

namespace {

// Makes the entry at `path` the user 65534's (nobody's), as another user
// would have planted it; false where this process may not (not root).
bool give_to_another_user(const std::string &path) { return ::lchown(path.c_str(), 65534, 65534) == 0; }

class LogOpen : public PrivateDir {
protected:
    std::string log() const { return folder() + "/mteng.1.log"; }
    void SetUp() override {
        char name[1024];
        ASSERT_EQ(plat_private_path(dir.str().c_str(), "mteng.1.log", name, sizeof name), 0);
        ASSERT_EQ(std::string(name), log());
    }
};

TEST_F(LogOpen, OnlyARegularFileOfTheUsersOwnWithOneNameIsWrittenTo) {
    // What another user may have planted at a log's name while the folder
    // was open to all, or in a shared log folder: none of it is written to,
    // a FIFO holds nothing up (a FIFO without a reader would hold a
    // blocking open for ever), and a new file is made only where none is.
    const fs::path elsewhere = dir / "elsewhere";
    test_files::write_file(elsewhere, "theirs");
    struct Case {
        const char *what;
        std::function<bool(const std::string &)> plant;  // false: cannot be made here
        int error;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string &at) { return ::mkfifo(at.c_str(), 0666) == 0; }, EINVAL},
        {"a link to a file", [&](const std::string &at) { return ::symlink(elsewhere.c_str(), at.c_str()) == 0; },
         ELOOP},
        {"a link to nothing", [&](const std::string &at) { return ::symlink((dir / "none").c_str(), at.c_str()) == 0; },
         ELOOP},
        {"a folder", [](const std::string &at) { return ::mkdir(at.c_str(), 0777) == 0; }, EISDIR},
        {"a second name of a file", [&](const std::string &at) { return ::link(elsewhere.c_str(), at.c_str()) == 0; },
         EMLINK},
        {"another user's file open to all",
         [](const std::string &at) {
             test_files::write_file(at, "");
             return ::chmod(at.c_str(), 0666) == 0 && give_to_another_user(at);
         },
         EPERM},
        {"another user's FIFO",
         [](const std::string &at) { return ::mkfifo(at.c_str(), 0666) == 0 && give_to_another_user(at); }, EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(log());
        fs::remove(dir / "none");
        if (!c.plant(log())) {
            ASSERT_NE(::geteuid(), 0u) << "root could not plant it";
            continue;  // another user's entry needs root to be made
        }
        const fs::file_status before = fs::symlink_status(log());
        const bool regular = fs::is_regular_file(before);
        const std::string bytes = regular ? test_files::read_file(log()) : "";
        for (bool truncate : {false, true}) {
            errno = 0;
            bool made = true;
            EXPECT_EQ(plat_open_log(log().c_str(), truncate, &made), -1);
            EXPECT_EQ(errno, c.error);
            EXPECT_FALSE(made);
        }
        EXPECT_FALSE(plat_append_log(log().c_str(), "line\n", 5));
        EXPECT_EQ(fs::symlink_status(log()).type(), before.type());
        EXPECT_EQ(test_files::read_file(elsewhere), "theirs");
        EXPECT_FALSE(fs::exists(dir / "none"));
        if (regular) EXPECT_EQ(test_files::read_file(log()), bytes);
        // The name the system chose itself gives way to the next free one.
        char name[1024];
        std::snprintf(name, sizeof name, "%s", log().c_str());
        bool made = false;
        const int fd = plat_open_log_free(name, sizeof name, &made);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(std::string(name), log() + ".1");
        EXPECT_TRUE(made);
        EXPECT_TRUE(plat_write_all(fd, "line\n", 5));
        plat_close(fd);
        EXPECT_EQ(test_files::read_file(log() + ".1"), "line\n");
        EXPECT_EQ(mode_of(log() + ".1"), 0600u);
        fs::remove(log() + ".1");
        char reason[256];
        plat_log_error_text(c.error, reason, sizeof reason);
        EXPECT_NE(std::string(reason).find("has"), std::string::npos) << reason;
    }
}

TEST_F(LogOpen, TheUsersOwnFileIsAppendedToOrEmptiedAndAMissingOneMade) {
    bool made = false;
    int fd = plat_open_log(log().c_str(), false, &made);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(made);
    EXPECT_TRUE(plat_write_all(fd, "one\n", 4));
    plat_close(fd);
    EXPECT_EQ(mode_of(log()), 0600u);
    EXPECT_TRUE(plat_append_log(log().c_str(), "two\n", 4));
    EXPECT_EQ(test_files::read_file(log()), "one\ntwo\n");
    fd = plat_open_log(log().c_str(), true, &made);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(made);
    // Writes block again: a full disk or pipe is waited for, not lost.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(plat_write_all(fd, "three\n", 6));
    plat_close(fd);
    EXPECT_EQ(test_files::read_file(log()), "three\n");
    // An earlier process's log of the same name is the user's own: kept.
    char name[1024];
    std::snprintf(name, sizeof name, "%s", log().c_str());
    fd = plat_open_log_free(name, sizeof name, &made);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(name), log());
    EXPECT_FALSE(made);
    plat_close(fd);
    // Every free name taken: the first name stays, with its reason.
    fs::remove(log());
    ASSERT_EQ(::mkfifo(log().c_str(), 0600), 0);
    for (int n = 1; n <= 99; ++n) ASSERT_EQ(::mkfifo((log() + "." + std::to_string(n)).c_str(), 0600), 0);
    errno = 0;
    EXPECT_EQ(plat_open_log_free(name, sizeof name, &made), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(std::string(name), log());
}

TEST_F(LogOpen, TheFolderIsReachedThroughItsCheckedSelf) {
    // In a shared directory without the sticky bit another user may move
    // the folder away and put a link to a folder of theirs at its name,
    // between the check of the folder and the use of a name in it. A name
    // in the folder reaches it through the folder opened and checked at
    // that use: nothing lands in theirs, nothing of theirs is read or
    // removed.
    const fs::path theirs = dir / "theirs";
    fs::create_directory(theirs);
    test_files::write_file(theirs / "mteng.1.log", "planted");
    test_files::write_file(theirs / "list", "planted");
    const fs::path moved = dir / "moved";
    fs::rename(folder(), moved);
    fs::create_directory_symlink(theirs, folder());
    errno = 0;
    EXPECT_EQ(plat_open_log(log().c_str(), false), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(plat_append_log((folder() + "/new.log").c_str(), "x\n", 2));
    char *data = nullptr;
    size_t size = 0;
    EXPECT_FALSE(plat_read_file((folder() + "/list").c_str(), 100, &data, &size));
    EXPECT_FALSE(plat_remove((folder() + "/list").c_str()));
    EXPECT_EQ(plat_open_in_place((folder() + "/list").c_str(), O_RDONLY, 0), -1);
    char name[1024];
    std::snprintf(name, sizeof name, "%s", log().c_str());
    EXPECT_EQ(plat_open_log_free(name, sizeof name, nullptr), -1);
    EXPECT_EQ(std::vector<std::string>({"list", "mteng.1.log"}), [&] {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(theirs)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }());
    EXPECT_EQ(test_files::read_file(theirs / "mteng.1.log"), "planted");

    // The swap made after the folder's check: the file goes into the
    // folder that was checked, wherever it now is.
    fs::remove(folder());
    fs::rename(moved, folder());
    static std::string from, to, link_to;
    from = folder();
    to = moved.string();
    link_to = theirs.string();
    platform_calls.openat = [](int at, const char *path, int flags, int mode) {
        if (::access(to.c_str(), F_OK) != 0) {
            ::rename(from.c_str(), to.c_str());
            ::symlink(link_to.c_str(), from.c_str());
        }
        return ::openat(at, path, flags, mode);
    };
    EXPECT_TRUE(plat_append_log(log().c_str(), "mine\n", 5));
    EXPECT_EQ(test_files::read_file(moved / "mteng.1.log"), "mine\n");
    EXPECT_EQ(test_files::read_file(theirs / "mteng.1.log"), "planted");
}

}  // namespace

// Saves that replace a file (the save statement, datasave, savestruct and
// mdasave in mode 1) write the new file without a name until it is whole:
// a save killed at any of its writes leaves the old file whole and nothing
// beside it. Where the file system refuses unnamed files, a named temporary
// file beside the old one serves, as it always has.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "kernel/platform/platform.h"
#include "tests/archive/ar_fixture.h"
#include "tests/support/other_user.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

// Counts the platform's writes and kills the process (SIGKILL) before the
// chosen one; can refuse unnamed files as a file system without them does.
struct save_faults {
    static inline int writes = 0;
    static inline int kill_at = 0;
    static inline bool refuse_unnamed = false;
    static inline int refused = 0;
    static inline platform_call_table real{};
};

class Faults {
public:
    Faults(int kill_at, bool refuse_unnamed) {
        save_faults::writes = 0;
        save_faults::kill_at = kill_at;
        save_faults::refuse_unnamed = refuse_unnamed;
        save_faults::refused = 0;
        save_faults::real = platform_calls;
        platform_calls.write = [](int fd, const void *data, size_t size) -> long {
            if (++save_faults::writes == save_faults::kill_at)
                raise(SIGKILL);
            return save_faults::real.write(fd, data, size);
        };
        platform_calls.open = [](const char *path, int flags, int mode) {
            if (save_faults::refuse_unnamed && (flags & O_TMPFILE) == O_TMPFILE) {
                ++save_faults::refused;
                errno = EOPNOTSUPP;
                return -1;
            }
            return save_faults::real.open(path, flags, mode);
        };
    }
    ~Faults() { platform_calls = save_faults::real; }
    Faults(const Faults &) = delete;
    Faults &operator=(const Faults &) = delete;
};

struct SaveScript : mxb::script::ScriptBase<SaveScript> {
    SaveScript() : ScriptBase("replace.src") {}
    // save name = variable (the statement's form 1, version 96, a global)
    SaveScript &save(const std::string &variable, const Arg &name) {
        const int64_t at = item(variable);
        c.file(1, ++line);
        name(p, c);
        c.op(OPC_stmt_save);
        c.word(1);
        c.word(96);
        c.word(6);
        c.i64(at);
        return *this;
    }
};

class Replace : public Archives {
protected:
    std::string saves() const { return path("saves"); }

    // The names in the saves directory.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const fs::directory_entry &e : fs::directory_iterator(saves()))
            names.insert(e.path().filename().string());
        return names;
    }

    // One save of values made from v into the saves directory.
    struct Case {
        const char *what;
        const char *file;  // the name it writes
        std::function<void(SaveScript &, double)> script;
    };

    std::vector<Case> cases() const {
        const std::string d = saves() + "/";
        return {
            {"save", "m.fmt",
             [d](SaveScript &s, double v) {
                 s.global("m", Value::matrix(2, 3, {v, v + 1, v + 2, v + 3, v + 4, v + 5}));
                 s.save("m", str(d + "m"));
             }},
            {"datasave", "d.fmt",
             [d](SaveScript &s, double v) {
                 s.global("x", Value::matrix(1, 3, {v, 2 * v, 3 * v}));
                 s.set("r", OPC_intr_datasave, {str(d + "d"), var("x")});
             }},
            {"savestruct", "st.fsr",
             [d](SaveScript &s, double v) {
                 const int32_t def = s.p.struct_def("pt", {{"a", TYPE_SCALAR}, {"m", TYPE_MATRIX}});
                 s.global("st", Value::structure(def, 1, 1, {{Value::scalar_value(v), Value::matrix(1, 2, {v, -v})}}));
                 s.set("r", OPC_intr_savestruct, {var("st"), str(d + "st")});
             }},
            {"mdasave, mode 1", "a.mda",
             [d](SaveScript &s, double v) {
                 s.global("a", Value::matrix(1, 2, {v, v}))
                     .global("b", Value::string("text " + std::to_string(v)))
                     .global("saved", Value::string_array(1, 2, {"a", "b"}));
                 s.set("r", OPC_intr_mdasave, {str(d + "a.mda"), var("saved"), num(0), num(1), num(0)});
             }},
        };
    }

    // An empty saves directory for the next case.
    void fresh_saves() {
        finish();
        fs::remove_all(saves());
        fs::create_directories(saves());
    }

    // Runs the case's script for v in this process: the file it wrote. The
    // program stays loaded, for the runs of a child process.
    std::string save_cleanly(const Case &c, double v, bool refuse_unnamed) {
        SaveScript s;
        c.script(s, v);
        s.c.end_of_code();
        loaded.reset();
        exec_test::captured_error().clear();
        loaded = std::make_unique<Loaded>(s.p);
        EXPECT_EQ(loaded->load_status, 0);
        Faults counting(0, refuse_unnamed);
        EXPECT_EQ(loaded->run(), 0) << errors();
        writes_ = save_faults::writes;
        refused_ = save_faults::refused;
        return host_test::read_file(saves() + "/" + c.file);
    }

    // each(c, mask, refuse_unnamed) for every case under each umask, through
    // an unnamed file and through a named temporary.
    void each_umask(const std::function<void(const Case &, mode_t, bool)> &each) {
        for (const mode_t mask : test_files::kUmasks) {
            const test_files::Umask umask(mask);
            for (const bool refuse_unnamed : {false, true}) {
                for (const Case &c : cases()) {
                    SCOPED_TRACE(std::string(c.what) + ", umask 0" + std::to_string(mask / 8) +
                                 std::to_string(mask % 8) + (refuse_unnamed ? ", no unnamed files" : ""));
                    each(c, mask, refuse_unnamed);
                }
            }
        }
    }

    int writes_ = 0;
    int refused_ = 0;
};

TEST_F(Replace, AKilledSaveLeavesTheOldFileWholeAndNothingBesideIt) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        fresh_saves();
        const std::string file = saves() + "/" + c.file;
        const std::string old = save_cleanly(c, 1, false);
        const std::string now = save_cleanly(c, 2, false);
        ASSERT_FALSE(old.empty());
        ASSERT_NE(now, old);
        EXPECT_EQ(listing(), std::set<std::string>{c.file});
        const int count = writes_;
        ASSERT_GT(count, 0);
        for (int n = 1; n <= count; ++n) {
            SCOPED_TRACE("killed before write " + std::to_string(n) + " of " + std::to_string(count));
            host_test::write_file(file, old);
            run_killed<Faults>(n, false);
            EXPECT_EQ(listing(), std::set<std::string>{c.file});
            EXPECT_EQ(host_test::read_file(file), old);
        }
    }
}

TEST_F(Replace, AFileGetsThePermissionBitsAPlainCreateGivesIt) {
    // A new file has 0666 less the umask; one that replaces another keeps
    // that one's bits, as a plain create that empties a file keeps them;
    // through an unnamed file and through a named temporary alike.
    each_umask([&](const Case &c, mode_t mask, bool refuse_unnamed) {
        fresh_saves();
        const std::string file = saves() + "/" + c.file;
        save_cleanly(c, 1, refuse_unnamed);
        EXPECT_EQ(test_files::mode_of(file), 0666u & ~unsigned(mask));
        for (const unsigned kept : {0600u, 0644u}) {
            ASSERT_EQ(::chmod(file.c_str(), kept), 0);
            save_cleanly(c, kept, refuse_unnamed);
            EXPECT_EQ(test_files::mode_of(file), kept);
        }
        EXPECT_EQ(listing(), std::set<std::string>{c.file});
    });
}

TEST_F(Replace, AFileOfAnotherUserGivesNoSetIdBitsAndNoMode) {
    // In a folder open to all (1777) another user plants the file a save
    // will replace, with set-user-ID, set-group-ID and sticky bits among
    // its bits: the new file is this user's, with the 0666 less the umask
    // of a new file. A file of this user's own gives its permission bits
    // and none of the others. Through an unnamed file and a named
    // temporary alike.
    if (!other_user::available())
        GTEST_SKIP() << "planting another user's files needs root";
    ASSERT_EQ(::chmod(dir.str().c_str(), 0711), 0);
    each_umask([&](const Case &c, mode_t mask, bool refuse_unnamed) {
        const std::string file = saves() + "/" + c.file;
        for (const unsigned planted : {04777u, 02755u, 06755u}) {
            SCOPED_TRACE(testing::Message() << "planted with mode 0" << std::oct << planted);
            fresh_saves();
            ASSERT_EQ(::chmod(saves().c_str(), 01777), 0);
            other_user::plant(file, planted);
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            ASSERT_EQ(st.st_uid, other_user::ID);
            ASSERT_EQ(st.st_mode & 07777, planted);
            save_cleanly(c, 1, refuse_unnamed);
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~unsigned(mask));
        }
        for (const unsigned own : {04755u, 06700u, 01644u}) {
            ASSERT_EQ(::chmod(file.c_str(), own), 0);
            save_cleanly(c, own, refuse_unnamed);
            EXPECT_EQ(test_files::mode_of(file), own & 0777u) << "own file of mode 0" << std::oct << own;
        }
    });
}

TEST_F(Replace, WhereUnnamedFilesAreRefusedANamedTemporaryServes) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        fresh_saves();
        const std::string file = saves() + "/" + c.file;
        const std::string old = save_cleanly(c, 1, true);
        const std::string now = save_cleanly(c, 2, true);
        EXPECT_GT(refused_, 0);
        ASSERT_NE(now, old);
        EXPECT_EQ(listing(), std::set<std::string>{c.file});
        // Killed at its last write, the save keeps the old file whole; its
        // named temporary stays behind, which is what the unnamed file
        // spares the test above.
        host_test::write_file(file, old);
        run_killed<Faults>(writes_, true);
        EXPECT_EQ(host_test::read_file(file), old);
        EXPECT_EQ(listing().size(), 2u);
    }
}

}  // namespace

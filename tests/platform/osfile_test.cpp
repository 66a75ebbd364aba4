// The binary file layer and the stream opens of the platform: modes, regular
// files only, close-on-exec, transfers in pieces (partial, interrupted and
// failing calls), 64-bit offsets on a sparse file, whole-file locks and the
// writers' lock against another process (waits of about a second that a stop
// ends), and reserved blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/platform/platform.h"
#include "tests/support/fail_calls.h"
#include "tests/support/test_files.h"

namespace {

using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

// What the wrapped calls saw. The table holds plain function pointers, so
// the record is process-wide.
struct call_record {
    // Sizes as asked for, noted before the real call runs, so a short or failing transfer still
    // leaves its full request here.
    std::vector<size_t> reads;
    std::vector<size_t> writes;
    std::vector<int> open_flags;
    std::vector<uint32_t> sleeps;
    // Counts tries, not locks gained. Tests feed it from a wrapped lock or record_lock call and
    // set it back to 0 before each measured step.
    int locks = 0;
    int calls = 0;  // of the call a test makes misbehave
};
// A lambda can become a plain function pointer only when it captures nothing, so the replaced
// calls reach their state through this function-local static.
call_record &record() {
    static call_record r;
    return r;
}

// Each test starts from an empty record and gives the call table back at its end. Without the
// reset in TearDown, a call replaced by one test would still be in force in the next.
class OsFile : public ::testing::Test {
protected:
    void SetUp() override { record() = call_record{}; }
    void TearDown() override { platform_calls_reset(); }
    // Every read and write size is recorded; the calls are the real ones.
    static void record_transfers() {
        platform_calls.read = [](int fd, void *buffer, size_t size) -> long {
            record().reads.push_back(size);
            return ::read(fd, buffer, size);
        };
        platform_calls.write = [](int fd, const void *data, size_t size) -> long {
            record().writes.push_back(size);
            return ::write(fd, data, size);
        };
    }
    // Every pause is recorded and takes no time.
    static void record_pauses() {
        platform_calls.sleep = [](uint32_t ms) {
            record().sleeps.push_back(ms);
            return 0;
        };
    }
    // The string is returned by value, so path(...).c_str() is good only until the end of the full
    // expression. That is enough for an argument of an open; a name used longer is kept in a
    // variable first.
    std::string path(const std::string &name) const { return (dir / name).string(); }
    TempDir dir;
};

TEST_F(OsFile, ModesOpenCreateAndRefuse) {
    struct Case {
        const char *what;
        int mode;
        bool exists;
        bool opens;
        const char *after;  // the file's bytes afterwards; null: no file
    };
    // The two numbers that are no mode expect "kept" on a file that exists: a bad mode has to be
    // refused before anything is emptied. For read and update, a missing file has to stay missing.
    const Case cases[] = {
        {"read an existing file", FILE_MODE_READ, true, true, "kept"},
        {"read a missing file", FILE_MODE_READ, false, false, nullptr},
        {"create over an existing file: emptied", FILE_MODE_CREATE, true, true, ""},
        {"create a missing file", FILE_MODE_CREATE, false, true, ""},
        {"update an existing file", FILE_MODE_UPDATE, true, true, "kept"},
        {"update a missing file", FILE_MODE_UPDATE, false, false, nullptr},
        {"mode 0", 0, true, false, "kept"},
        {"mode 4", 4, true, false, "kept"},
    };
    // Both roads run the same table with the same results, because nobody else has the file open
    // here and not sharing it makes no difference.
    for (bool locked : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (locked ? ", without sharing" : ", shared"));
            const std::string name = path("modes.bin");
            // A create of the round before leaves a file behind, so the name is cleared first.
            // Otherwise the cases of a missing file would find one.
            std::filesystem::remove(name);
            if (c.exists)
                write_file(name, "kept");
            os_file *f = locked ? file_open_locked(name.c_str(), c.mode) : file_open(name.c_str(), c.mode);
            EXPECT_EQ(f != nullptr, c.opens);
            if (f != nullptr) {
                EXPECT_EQ(file_close(f), 0);
            }
            // A refused open must not create the file as a side effect, which a check of the
            // returned null alone would miss.
            if (c.after == nullptr) {
                EXPECT_FALSE(std::filesystem::exists(name));
            } else {
                EXPECT_EQ(read_file(name), c.after);
            }
        }
    }
}

TEST_F(OsFile, OnlyRegularFilesOpen) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string name;
        int error;
    };
    // A directory has an error of its own, EISDIR. The FIFO and the device do exist and could be
    // opened by the system, so their EINVAL comes from the rule that the file must be a regular
    // one.
    const Case cases[] = {{dir.str(), EISDIR}, {fifo, EINVAL}, {"/dev/null", EINVAL}, {"", ENOENT}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int mode : {FILE_MODE_READ, FILE_MODE_UPDATE}) {
            // Cleared so that the value compared below comes from this file_open and is not left
            // over from an earlier case. The two opens after it are checked for null only.
            errno = 0;
            // A FIFO without a writer would hold up a blocking open for ever.
            EXPECT_EQ(file_open(c.name.c_str(), mode), nullptr);
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(file_open_locked(c.name.c_str(), mode), nullptr);
            EXPECT_EQ(file_open_descriptor(c.name.c_str(), mode, 0600), nullptr);
        }
        EXPECT_EQ(plat_file_open_shared(c.name.c_str(), "r"), nullptr);
    }
    EXPECT_EQ(file_open_append(dir.str().c_str(), false), nullptr);
}

TEST_F(OsFile, EveryOpenIsCloseOnExec) {
    // The flags are noted and the real open still runs, since the later opens in the list need the
    // file that the first one creates.
    platform_calls.open = [](const char *name, int flags, int mode) {
        record().open_flags.push_back(flags);
        return ::open(name, flags, mode);
    };
    const std::string name = path("exec.bin");
    // The order counts: the create comes first because update and read refuse a missing file. Each
    // entry closes what it opened before the next runs, so the open without sharing meets no other
    // holder.
    const std::vector<std::function<void()>> opens = {
        [&] { file_close(file_open(name.c_str(), FILE_MODE_CREATE)); },
        [&] { file_close(file_open_locked(name.c_str(), FILE_MODE_UPDATE)); },
        [&] { file_close(file_open_descriptor(name.c_str(), FILE_MODE_READ, 0600)); },
        [&] { file_close(file_open_append(name.c_str(), true)); },
        [&] { plat_file_close(plat_file_open_shared(name.c_str(), "a+")); },
        [&] { plat_close(plat_create_new(path("new.bin").c_str())); },
    };
    for (const auto &open : opens)
        open();
    // One recorded call for each entry. A road that went round the call table, or opened twice,
    // would change the count, and the flag check below would then prove less than it seems to.
    ASSERT_EQ(record().open_flags.size(), opens.size());
    for (int flags : record().open_flags)
        EXPECT_NE(flags & O_CLOEXEC, 0) << std::hex << flags;
}

TEST_F(OsFile, TransfersGoInPiecesOfFourMiB) {
    constexpr size_t MiB4 = 4u << 20;
    // One byte more than a piece is the smallest size that needs a second call: 4194305 bytes go
    // as 4194304 and 1.
    std::vector<char> data(MiB4 + 1);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    record_transfers();
    os_file *f = file_open(path("big.bin").c_str(), FILE_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_write(f, data.data(), 0), 0);
    EXPECT_TRUE(record().writes.empty());  // nothing to write, no call
    EXPECT_EQ(file_write(f, data.data(), data.size()), int64_t(data.size()));
    EXPECT_EQ(record().writes, (std::vector<size_t>{MiB4, 1}));
    file_close(f);

    f = file_open(path("big.bin").c_str(), FILE_MODE_READ);
    ASSERT_NE(f, nullptr);
    std::vector<char> back(data.size() + 100);
    EXPECT_EQ(file_read(f, back.data(), data.size()), int64_t(data.size()));
    EXPECT_EQ(record().reads, (std::vector<size_t>{MiB4, 1}));
    EXPECT_EQ(std::memcmp(back.data(), data.data(), data.size()), 0);
    // At the end: 0; asked for more than is left: what is there.
    EXPECT_EQ(file_read(f, back.data(), 10), 0);
    // The last argument picks the origin: 0 is the start, 1 the current place, 2 the end. Three
    // bytes back from the end of 4194305 is 4194302, so the read of 100 that follows finds 3 bytes
    // and returns 3, not an error.
    EXPECT_EQ(file_seek(f, -3, 2), int64_t(data.size()) - 3);
    EXPECT_EQ(file_read(f, back.data(), 100), 3);
    EXPECT_EQ(file_read(f, back.data(), 0), 0);
    file_close(f);
}

TEST_F(OsFile, TheDescriptorRoadWritesPiecesOf64KiB) {
    std::vector<char> data(200000, 'd');
    record_transfers();
    os_file *f = file_open_descriptor(path("crt.bin").c_str(), FILE_MODE_CREATE, 0600);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_write(f, data.data(), data.size()), 200000);
    // Three full pieces make 196608 bytes, and the 3392 left of the 200000 go in a fourth call.
    EXPECT_EQ(record().writes, (std::vector<size_t>{65536, 65536, 65536, 3392}));
    file_close(f);
}

TEST_F(OsFile, PartialAndInterruptedTransfersGoOn) {
    // At most 1000 bytes per call, and every third call interrupted.
    platform_calls.write = [](int fd, const void *data, size_t size) -> long {
        // The counter runs on from the writes into the reads. Ten writes of 1000 bytes succeed
        // with calls 3, 6, 9 and 12 interrupted, 14 calls in all, so the first read is call 15 and
        // is interrupted before it has moved a byte.
        if (++record().calls % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, size < 1000 ? size : 1000);
    };
    platform_calls.read = [](int fd, void *buffer, size_t size) -> long {
        if (++record().calls % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        // A read shorter than asked is not the end of the file. The layer has to ask again until
        // it has all 10000 bytes, which takes at least 15 reads of up to 700.
        return ::read(fd, buffer, size < 700 ? size : 700);
    };
    std::string text(10000, ' ');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    os_file *f = file_open(path("partial.txt").c_str(), FILE_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_write(f, text.data(), text.size()), 10000);
    file_close(f);
    EXPECT_EQ(read_file(path("partial.txt")), text);
    f = file_open(path("partial.txt").c_str(), FILE_MODE_READ);
    std::string back(10000, '\0');
    EXPECT_EQ(file_read(f, back.data(), back.size()), 10000);
    EXPECT_EQ(back, text);
    file_close(f);
}

TEST_F(OsFile, FailingAndEmptyWritesEndTheTransfer) {
    // The result is what file_write returns, and the count of calls shows that the transfer ended
    // at the bad call instead of trying on.
    struct Case {
        const char *what;
        bool descriptor;
        long (*write)(int, const void *, size_t);
        int64_t result;
        int calls;
    };
    // The two roads report a failure differently. The plain one returns -1 although its first
    // piece of 4 MiB was written; the descriptor road returns the bytes that got through, here two
    // pieces of 65536, which is 131072.
    const Case cases[] = {
        {"the second write fails", false,
         [](int fd, const void *data, size_t size) -> long {
             if (++record().calls == 2) {
                 errno = ENOSPC;
                 return -1;
             }
             return ::write(fd, data, size);
         },
         -1, 2},
        {"a write moves nothing", false,
         [](int, const void *, size_t) -> long {
             // A write that returns 0 sets no error and makes no progress. Taken as a partial
             // transfer it would be repeated without end, so it has to count as a failure after
             // one call.
             ++record().calls;
             return 0;
         },
         -1, 1},
        {"descriptor road: the third write fails", true,
         [](int fd, const void *data, size_t size) -> long {
             if (++record().calls == 3) {
                 errno = ENOSPC;
                 return -1;
             }
             return ::write(fd, data, size);
         },
         131072, 3},
    };
    // 9 MiB needs three pieces on the plain road and 144 on the descriptor road, so the failing
    // second or third call comes before the data runs out.
    std::vector<char> data(9u << 20, 'w');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        record().calls = 0;
        const std::string name = path("fail.bin");
        os_file *f = c.descriptor ? file_open_descriptor(name.c_str(), FILE_MODE_CREATE, 0600)
                                  : file_open(name.c_str(), FILE_MODE_CREATE);
        ASSERT_NE(f, nullptr);
        // The bad write goes in after the open and comes out before the close, so only file_write
        // meets it.
        platform_calls.write = c.write;
        EXPECT_EQ(file_write(f, data.data(), data.size()), c.result);
        EXPECT_EQ(record().calls, c.calls);
        platform_calls_reset();
        file_close(f);
    }
}

TEST_F(OsFile, SeekAndTruncateBeyondFourGiB) {
    constexpr int64_t GiB = int64_t(1) << 30;
    // Update refuses a missing file, so a create makes it first.
    file_close(file_open(path("sparse.bin").c_str(), FILE_MODE_CREATE));
    os_file *f = file_open(path("sparse.bin").c_str(), FILE_MODE_UPDATE);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(file_truncate(f, 5 * GiB), 0);
    EXPECT_EQ(file_seek(f, 0, 1), 5 * GiB);  // the pointer stays at the new end
    EXPECT_EQ(file_seek(f, 0, 2), 5 * GiB);
    // The offset is 4294967306. Cut to 32 bits it would be 10, and both the returned position and
    // the place of the write would be wrong.
    EXPECT_EQ(file_seek(f, 4 * GiB + 10, 0), 4 * GiB + 10);
    EXPECT_EQ(file_write(f, "far", 3), 3);
    // The write left the pointer at 4 GiB + 13, so three back from there is where "far" begins.
    EXPECT_EQ(file_seek(f, -3, 1), 4 * GiB + 10);
    char back[4] = "";
    EXPECT_EQ(file_read(f, back, 3), 3);
    EXPECT_STREQ(back, "far");
    // Shortened, with the pointer at the new end.
    EXPECT_EQ(file_truncate(f, 4 * GiB + 11), 0);
    EXPECT_EQ(file_seek(f, 0, 1), 4 * GiB + 11);
    EXPECT_EQ(file_seek(f, -1, 2), 4 * GiB + 10);
    // The file now ends one byte after "far" begins, so a read of 3 bytes at 4 GiB + 10 gets only
    // the 'f'.
    EXPECT_EQ(file_read(f, back, 3), 1);
    EXPECT_EQ(back[0], 'f');
    // A target before the start of the file is refused with -1.
    EXPECT_EQ(file_seek(f, -1, 0), -1);
    file_close(f);
}

// A child process that opens a file with the platform layer, says whether
// it could, and holds it until it is told to end.
class Holder {
public:
    // The child runs the open after the fork, reports one letter through the first pipe and then
    // waits on the second. It works on its own copy of the call table, so a test that replaces
    // calls after making the Holder changes only its own process.
    Holder(const std::function<bool()> &open) {
        EXPECT_EQ(::pipe(ready_), 0);
        EXPECT_EQ(::pipe(go_), 0);
        pid_ = ::fork();
        // The child gives up the pipe ends it does not use. If it kept the writing end of the
        // second pipe, its wait could not end when the parent dies, because an end of file comes
        // only once all the writers have closed.
        if (pid_ == 0) {
            ::close(ready_[0]);
            ::close(go_[1]);
            const char answer = open() ? 'y' : 'n';
            (void)!::write(ready_[1], &answer, 1);
            // Returns on the parent's byte or at the end of file. What the child opened is never
            // closed by hand: its locks last until the process exits. It leaves by _exit, so no
            // destructor of the test, such as that of the directory, runs in the child.
            char c;
            (void)!::read(go_[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready_[1]);
        ::close(go_[0]);
        // The wait is limited to ten seconds, so a child stuck in its open makes the test fail
        // instead of hang. A child that died closes its end: poll wakes, the read brings nothing
        // and the answer stays 'n'.
        pollfd p{ready_[0], POLLIN, 0};
        char answer = 'n';
        if (::poll(&p, 1, 10000) == 1)
            (void)!::read(ready_[0], &answer, 1);
        holds = answer == 'y';
    }
    // Waits until the child is gone, not just told to go. Once the object is destroyed the child's
    // locks are released, and code after its scope can count on that.
    ~Holder() {
        const char c = 'x';
        (void)!::write(go_[1], &c, 1);
        ::close(go_[1]);
        ::close(ready_[0]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool holds = false;

private:
    int ready_[2];
    int go_[2];
    pid_t pid_ = -1;
};

// What a Holder does to hold the writers' lock of the file `name`.
std::function<bool()> writers_lock_of(const std::string &name) {
    // The name is copied into the function, which outlives the reference passed in. The open file
    // is left open on purpose, because closing it would give up the lock.
    return [name] {
        os_file *held = file_open(name.c_str(), FILE_MODE_UPDATE);
        return held != nullptr && file_lock_writers(held, true) == 0;
    };
}

// One attempt at a file another process holds: true when it got the file.
struct Attempt {
    // One row of a table of waits. The tests read errno right after the call, so it should do
    // nothing after the failed open or lock that could change errno.
    const char *what;
    std::function<bool()> got;
};

TEST_F(OsFile, AFileHeldWithoutSharingIsBusyForAboutASecond) {
    const std::string name = path("archive.bin");
    write_file(name, "precious bytes");
    // Made before the calls are replaced, so the child's own lock attempts are neither counted nor
    // altered.
    Holder child([&] { return file_open_locked(name.c_str(), FILE_MODE_UPDATE) != nullptr; });
    ASSERT_TRUE(child.holds);
    // Lock attempts (the real calls) are counted, and pauses recorded.
    platform_calls.lock = [](int fd, bool exclusive) {
        ++record().locks;
        // LOCK_NB makes each try return at once. The waiting is therefore done by the layer's own
        // retries, which is what the two records measure.
        return ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    };
    record_pauses();
    for (int mode : {FILE_MODE_UPDATE, FILE_MODE_CREATE}) {
        SCOPED_TRACE(mode);
        record().locks = 0;
        record().sleeps.clear();
        // The create is the dangerous case: the lock has to be had before the file is emptied, or
        // a failed open would already have destroyed the holder's bytes.
        EXPECT_EQ(file_open_locked(name.c_str(), mode), nullptr);
        EXPECT_EQ(record().locks, 11);
        // Pauses lie only between tries, so 11 tries have 10 of them, and 10 times 100 ms is the
        // second a caller waits at most.
        EXPECT_EQ(record().sleeps, std::vector<uint32_t>(10, 100));
        EXPECT_EQ(read_file(name), "precious bytes");  // never emptied
    }
    // Read without sharing tries once; shared opens and appends fail at once.
    record().locks = 0;
    EXPECT_EQ(file_open_locked(name.c_str(), FILE_MODE_READ), nullptr);
    EXPECT_EQ(record().locks, 1);
    EXPECT_EQ(file_open(name.c_str(), FILE_MODE_READ), nullptr);
    EXPECT_EQ(file_open(name.c_str(), FILE_MODE_CREATE), nullptr);
    EXPECT_EQ(file_open_descriptor(name.c_str(), FILE_MODE_CREATE, 0600), nullptr);
    EXPECT_EQ(file_open_append(name.c_str(), true), nullptr);
    EXPECT_EQ(plat_file_open_shared(name.c_str(), "w"), nullptr);
    EXPECT_EQ(read_file(name), "precious bytes");
}

TEST_F(OsFile, SharedOpensCoexist) {
    const std::string name = path("shared.bin");
    write_file(name, "shared");
    Holder child([&] { return file_open(name.c_str(), FILE_MODE_READ) != nullptr; });
    ASSERT_TRUE(child.holds);
    os_file *reader = file_open(name.c_str(), FILE_MODE_READ);
    os_file *writer = file_open_descriptor(name.c_str(), FILE_MODE_UPDATE, 0600);
    plat_file *stream = plat_file_open_shared(name.c_str(), "a");
    EXPECT_NE(reader, nullptr);
    EXPECT_NE(writer, nullptr);
    EXPECT_NE(stream, nullptr);
    // No sharing while others share: busy, after the retries.
    platform_calls.sleep = [](uint32_t) { return 0; };
    // The lock is refused because of the opens of this process as well as the child's, since a
    // flock belongs to an open file and not to a process.
    EXPECT_EQ(file_open_locked(name.c_str(), FILE_MODE_UPDATE), nullptr);
    EXPECT_EQ(file_open_append(name.c_str(), true), nullptr);
    file_close(reader);
    file_close(writer);
    plat_file_close(stream);
    EXPECT_EQ(read_file(name), "shared");
}

TEST_F(OsFile, ExclusiveLockUnlockAndSync) {
    const std::string name = path("lock.bin");
    write_file(name, "x");
    os_file *a = file_open(name.c_str(), FILE_MODE_UPDATE);
    os_file *b = file_open(name.c_str(), FILE_MODE_READ);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    platform_calls.sleep = [](uint32_t) { return 0; };
    EXPECT_EQ(file_lock_exclusive(a), -1);  // b shares the file
    file_close(b);
    EXPECT_EQ(file_lock_exclusive(a), 0);
    // Even the process that owns the lock cannot open the file again while it is exclusive; the
    // new open is a separate holder.
    EXPECT_EQ(file_open(name.c_str(), FILE_MODE_READ), nullptr);
    EXPECT_EQ(file_unlock(a), 0);
    os_file *c = file_open(name.c_str(), FILE_MODE_READ);
    EXPECT_NE(c, nullptr);
    file_close(c);
    EXPECT_EQ(file_sync(a), 0);
    platform_calls.sync = [](int) {
        errno = EIO;
        return -1;
    };
    // The failed sync is reported to the caller, and the file can still be closed normally
    // afterwards.
    EXPECT_EQ(file_sync(a), -1);
    EXPECT_EQ(file_close(a), 0);
}

TEST_F(OsFile, WritersTakeTurnsWhileEveryOpenStillShares) {
    // The writers' lock stands apart from the flock of the opens: while
    // another process holds it, readers and writers still open the file and
    // this process cannot take it, shared or exclusive; it can once the
    // holder has let go. Two opens in one process exclude each other too.
    const std::string name = path("rows.dat");
    write_file(name, "rows");
    {
        Holder child(writers_lock_of(name));
        ASSERT_TRUE(child.holds);
        os_file *reader = file_open(name.c_str(), FILE_MODE_READ);
        os_file *writer = file_open(name.c_str(), FILE_MODE_UPDATE);
        ASSERT_NE(reader, nullptr);
        ASSERT_NE(writer, nullptr);
        // A bare descriptor and a direct call of record_lock give a single try. file_lock_writers
        // would retry for about a second and hide what one attempt returns.
        const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
        for (int kind : {PLAT_RECORD_SHARED, PLAT_RECORD_EXCLUSIVE}) {
            errno = 0;
            EXPECT_EQ(platform_calls.record_lock(fd, kind), -1) << kind;
            EXPECT_EQ(errno, EWOULDBLOCK) << kind;
        }
        ::close(fd);
        file_close(reader);
        file_close(writer);
    }
    os_file *a = file_open(name.c_str(), FILE_MODE_UPDATE);
    os_file *b = file_open(name.c_str(), FILE_MODE_UPDATE);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(file_lock_writers(a, true), 0);
    EXPECT_EQ(file_lock_writers(a, false), 0);  // the same open changes its own lock
    // A third open of the file tests what the change above left. It gets a shared lock, so the
    // first open no longer excludes others, and it is refused an exclusive one, so the first open
    // still holds its share.
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(platform_calls.record_lock(fd, PLAT_RECORD_SHARED), 0);  // readers share
    EXPECT_EQ(platform_calls.record_lock(fd, PLAT_RECORD_EXCLUSIVE), -1);
    ::close(fd);
    EXPECT_EQ(file_unlock_writers(a), 0);
    EXPECT_EQ(file_lock_writers(b, true), 0);
    file_close(b);  // the lock goes with its open
    EXPECT_EQ(file_lock_writers(a, true), 0);
    file_close(a);
    EXPECT_EQ(read_file(name), "rows");
}

TEST_F(OsFile, TheWritersLockHeldElsewhereIsBusyForAboutASecond) {
    // A holder that never lets go (a process stopped inside its call)
    // holds the others about a second: 11 tries 100 ms apart, then the
    // file is busy, for the writers' lock itself and for the create that
    // waits for it before it empties the file, which keeps its bytes.
    const std::string name = path("rows.dat");
    write_file(name, "precious rows");
    Holder child(writers_lock_of(name));
    ASSERT_TRUE(child.holds);
    // The lambda can capture nothing, so the real table is kept in a static. It has to be copied
    // before the replacement below; otherwise the wrapper would call itself without end.
    static platform_call_table real{};
    real = platform_calls;
    platform_calls.record_lock = [](int fd, int kind) {
        ++record().locks;
        return real.record_lock(fd, kind);
    };
    record_pauses();
    // This open succeeds while the child has the writers' lock, because that lock does not stop
    // opens. Only the lock calls and the creates in the table have to wait.
    os_file *own = file_open(name.c_str(), FILE_MODE_UPDATE);
    ASSERT_NE(own, nullptr);
    const Attempt cases[] = {
        {"exclusive", [&] { return file_lock_writers(own, true) == 0; }},
        {"shared", [&] { return file_lock_writers(own, false) == 0; }},
        {"a create", [&] { return file_open(name.c_str(), FILE_MODE_CREATE) != nullptr; }},
        {"a create on the descriptor road",
         [&] { return file_open_descriptor(name.c_str(), FILE_MODE_CREATE, 0600) != nullptr; }},
    };
    for (const Attempt &c : cases) {
        SCOPED_TRACE(c.what);
        record().locks = 0;
        record().sleeps.clear();
        errno = 0;
        EXPECT_FALSE(c.got());
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_EQ(record().locks, 11);
        EXPECT_EQ(record().sleeps, std::vector<uint32_t>(10, 100));
        EXPECT_EQ(read_file(name), "precious rows");
    }
    file_close(own);
}

// The stop probe of the lock waits for the life of the object: stops the
// wait at its n-th question.
class StopAt {
public:
    // The probe is a plain function, so its counters are static and only one of these objects can
    // be in use at a time. With n = 3 the answers are no, no, yes, and they stay yes if it is
    // asked again.
    explicit StopAt(int n) {
        asked() = 0;
        at() = n;
        plat_set_lock_wait_probe([] { return ++asked() >= at(); });
    }
    ~StopAt() { plat_set_lock_wait_probe(nullptr); }
    // A copy would take the probe away when it is destroyed, while the first object still relies
    // on it.
    StopAt(const StopAt &) = delete;
    StopAt &operator=(const StopAt &) = delete;
    static int &asked() {
        static int n = 0;
        return n;
    }

private:
    static int &at() {
        static int n = 0;
        return n;
    }
};

TEST_F(OsFile, AStopEndsALockWait) {
    // Asked before each pause: a stop ends the wait at once, whatever lock
    // it waits for, and the file is untouched.
    const std::string name = path("held.dat");
    write_file(name, "kept");
    Holder child([&] { return file_open_locked(name.c_str(), FILE_MODE_UPDATE) != nullptr; });
    ASSERT_TRUE(child.holds);
    // The second file is held by the other kind of lock, so the table covers both waits: two cases
    // on the file held without sharing and two on the one with the writers' lock.
    const std::string rows = path("rows.dat");
    write_file(rows, "rows");
    Holder writer(writers_lock_of(rows));
    ASSERT_TRUE(writer.holds);
    record_pauses();
    os_file *own = file_open(rows.c_str(), FILE_MODE_UPDATE);
    ASSERT_NE(own, nullptr);
    const Attempt cases[] = {
        {"without sharing", [&] { return file_open_locked(name.c_str(), FILE_MODE_UPDATE) != nullptr; }},
        {"a create without sharing", [&] { return file_open_locked(name.c_str(), FILE_MODE_CREATE) != nullptr; }},
        {"the writers' lock", [&] { return file_lock_writers(own, true) == 0; }},
        {"a create", [&] { return file_open(rows.c_str(), FILE_MODE_CREATE) != nullptr; }},
    };
    for (const Attempt &c : cases) {
        SCOPED_TRACE(c.what);
        record().sleeps.clear();
        const StopAt stop(3);
        errno = 0;
        EXPECT_FALSE(c.got());
        // ECANCELED tells a caller that the wait was stopped, where a wait that ran its full
        // length ends with EWOULDBLOCK.
        EXPECT_EQ(errno, ECANCELED);
        EXPECT_EQ(StopAt::asked(), 3);
        // The question comes before the pause, so a stop at the third question leaves two pauses.
        EXPECT_EQ(record().sleeps, std::vector<uint32_t>(2, 100));
    }
    file_close(own);
    EXPECT_EQ(read_file(name), "kept");
    EXPECT_EQ(read_file(rows), "rows");
}

TEST_F(OsFile, ReservedBlocksAreNoPartOfTheFileUntilWritten) {
    const std::string name = path("big.bin");
    write_file(name, "head");
    os_file *f = file_open(name.c_str(), FILE_MODE_UPDATE);
    ASSERT_NE(f, nullptr);
    constexpr int64_t MiB = 1 << 20;
    struct stat before {};
    ASSERT_EQ(::stat(name.c_str(), &before), 0);
    // Where the file system reserves, the blocks are there and the size
    // is not.
    if (file_reserve(f, 4, 8 * MiB) == 0) {
        struct stat after {};
        ASSERT_EQ(::stat(name.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, 4);
        // st_blocks counts units of 512 bytes whatever the block size of the file system. The size
        // of 4 and at least 8 MiB of blocks together show that the space is held but is not yet
        // part of the file.
        EXPECT_GE(int64_t(after.st_blocks) * 512, 8 * MiB);
    }
    EXPECT_EQ(read_file(name), "head");
    // A small write makes no call; a refusal changes nothing.
    platform_calls.reserve = [](int, int64_t, int64_t) {
        ++record().calls;
        errno = EOPNOTSUPP;
        return -1;
    };
    // One byte less than 1 MiB returns -1 without reaching the system, so -1 here is no sign of
    // trouble. The 2 MiB asked for below do reach the call.
    EXPECT_EQ(file_reserve(f, 4, MiB - 1), -1);
    EXPECT_EQ(record().calls, 0);
    EXPECT_EQ(file_reserve(f, 4, 2 * MiB), -1);
    EXPECT_EQ(record().calls, 1);
    const std::string body(size_t(2 * MiB), 'r');
    EXPECT_EQ(file_seek(f, 4, 0), 4);
    EXPECT_EQ(file_write(f, body.data(), body.size()), int64_t(body.size()));
    file_close(f);
    // The file is 4 + 2097152 bytes long. Where the first reservation of 8 MiB was granted, the
    // part not written still does not show.
    EXPECT_EQ(read_file(name), "head" + body);
}

TEST_F(OsFile, EachCallMayFail) {
    // An archive update: open without sharing, write, seek, read back,
    // truncate, sync, close. Whichever call fails, the operation sees its
    // failure value and nothing is left open.
    const std::string name = path("sweep.bin");
    fail_calls::sweep([&](int n) {
        // The body runs again for each n, so it has to put the file back itself.
        write_file(name, "old contents");
        // Counted before any call can fail. The iterator's own descriptor is part of this count
        // and of the later one, so it does not disturb the comparison.
        const int before = [] {
            int k = 0;
            for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
                ++k;
            return k;
        }();
        bool whole = false;
        {
            // The inner scope ends the failures before the file is read back and the descriptors
            // are counted; those steps need working calls.
            fail_calls::Failing failing(n);
            if (os_file *f = file_open_locked(name.c_str(), FILE_MODE_UPDATE)) {
                char back[5] = "";
                whole = file_write(f, "new!", 4) == 4 && file_seek(f, 0, 0) == 0 && file_read(f, back, 4) == 4 &&
                        std::strcmp(back, "new!") == 0 && file_truncate(f, 4) == 0 && file_sync(f) == 0;
                // The close stands first so that it runs even when an earlier step failed. With
                // the operands the other way round, a failed write would leave the file open and
                // the count below would differ.
                whole = file_close(f) == 0 && whole;
            }
        }
        const std::string after = read_file(name);
        if (whole) {
            EXPECT_EQ(after, "new!");
        } else {
            EXPECT_NE(fail_calls::failed_call(), nullptr);
        }
        // Three states are possible: nothing written, the first four bytes replaced ("old " became
        // "new!"), or also cut to four. The last can come with a failure too, if only the sync or
        // the close failed.
        EXPECT_TRUE(after == "new!" || after == "old contents" || after == "new!contents") << after;
        int now = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
            ++now;
        EXPECT_EQ(now, before);
    });
}

TEST_F(OsFile, StreamsOpenSharedAndReadLines) {
    const std::string name = path("lines.txt");
    write_file(name, "one\ntwo is longer\n\nlast");
    plat_file *f = plat_file_open_shared(name.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[8];
    struct Step {
        long result;
        const char *text;
    };
    // The buffer takes 7 characters and the closing null. The line "two is longer" with its
    // newline has 14 and so comes in two parts of 7; only a part ending in a newline completes a
    // line. The last line has no newline, and 0 marks the end.
    const Step steps[] = {{4, "one\n"}, {7, "two is "}, {7, "longer\n"}, {1, "\n"}, {4, "last"}, {0, ""}};
    for (const Step &s : steps) {
        EXPECT_EQ(plat_file_gets(f, line, sizeof line), s.result);
        EXPECT_STREQ(line, s.text);
    }
    plat_file_close(f);
    // "w" empties, "a" appends, "r" cannot write.
    f = plat_file_open_shared(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    plat_file_write(f, "fresh\n", 6);
    plat_file_close(f);
    f = plat_file_open_shared(name.c_str(), "ab");
    plat_file_write(f, "more\n", 5);
    plat_file_close(f);
    EXPECT_EQ(read_file(name), "fresh\nmore\n");
    f = plat_file_open_shared(name.c_str(), "r");
    EXPECT_EQ(plat_file_write(f, "x", 1), 0u);
    EXPECT_TRUE(plat_file_error(f));
    plat_file_close(f);
    EXPECT_EQ(plat_file_open_shared(name.c_str(), "x"), nullptr);
    EXPECT_EQ(plat_file_open_shared(path("missing").c_str(), "r"), nullptr);
}

TEST_F(OsFile, NewFilesAndTheClock) {
    const std::string name = path("new.bin");
    const int fd = plat_create_new(name.c_str());
    ASSERT_GE(fd, 0);
    plat_close(fd);
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    errno = 0;
    // The refusal of a name that exists is what lets a caller know that the file it got is new.
    EXPECT_EQ(plat_create_new(name.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    // Never through a link.
    ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
    EXPECT_EQ(plat_create_new(path("link").c_str()), -1);
    // The link points to a missing file, so an open that followed it would have created the
    // target.
    EXPECT_FALSE(std::filesystem::exists(path("target")));
    int64_t seconds = 0;
    // Starts outside the range checked below, so a clock that left it unset would fail the test.
    int32_t ms = -1;
    EXPECT_TRUE(plat_clock_now(&seconds, &ms));
    EXPECT_GT(seconds, 1600000000);
    EXPECT_TRUE(ms >= 0 && ms < 1000);
    EXPECT_EQ(plat_thread_number(), uint32_t(::gettid()));
}

}  // namespace

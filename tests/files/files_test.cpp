// The file table (its two low-level roads, streams, devices, the language's
// close and closeall, tracing), the common file head, and name arguments,
// extensions and temporary names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/files/files.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

// Text handed to capture piles up here across calls and across tests, so a test that installs
// capture clears this string first and then compares it whole.
std::string traced;
void capture(const char *text) { traced += text; }

// Counts the entries of /proc/self/fd. The directory walk itself holds a descriptor while it runs,
// so the number is one higher than what the process otherwise has open; two counts taken this way
// still compare exactly, because both carry the same extra one.
int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Keeps the list in a function-local static, so the captureless lambda put into
// platform_calls.write can reach it.
std::vector<size_t> &writes() {
    static std::vector<size_t> w;
    return w;
}

// Gives each test a zeroed workspace with its own file table and directory. The table is freed
// through the workspace, so that call has to come before the delete. TearDown also runs after a
// failed ASSERT in a test body, which is why the platform calls and the output hook are put back
// here and not at the end of the tests.
class FileTable : public ::testing::Test {
protected:
    void SetUp() override {
        state = new workspace_state{};
        state->files = file_table_new();
        // A value with group read but no access for others; the permission check in
        // LowLevelTransfersOnBothRoads expects it back, less the umask.
        state->file_permissions = 0640;
        ASSERT_NE(state->files, nullptr);
    }
    void TearDown() override {
        file_table_free(state);
        delete state;
        platform_calls_reset();
        hooks_clear();
    }
    // Starts from the hooks now in force and changes just output, so the other hooks stay as they
    // were.
    static void hooks_clear() {
        thread_hooks h = get_thread_hooks();
        h.output = nullptr;
        set_thread_hooks(h);
    }
    std::string path(const std::string &name) const { return (dir / name).string(); }
    workspace_state *state = nullptr;
    TempDir dir;
};

// Fills the table and shows the numbering rule: handles start at 1 and a new file gets the lowest
// free slot. With the table full, each of the four roads answers -1, which for a stream is a
// different answer from the 0 of a file that cannot be opened.
TEST_F(FileTable, AHundredSlotsThenMinusOne) {
    // Taken before the first open, so the later comparison counts just what the table holds: one
    // descriptor for each of its slots.
    const int before = open_descriptors();
    for (int i = 1; i <= FILE_TABLE_SLOTS; ++i) {
        const std::string name = path("f" + std::to_string(i));
        write_file(name, "x");
        ASSERT_EQ(file_table_open(state, nullptr, name.c_str(), 0), i);
    }
    write_file(path("extra"), "x");
    EXPECT_EQ(file_table_open(state, nullptr, path("extra").c_str(), 0), -1);
    EXPECT_EQ(file_table_open_fd(state, nullptr, path("extra").c_str(), 1), -1);
    EXPECT_EQ(file_table_fopen(state, nullptr, path("extra").c_str(), "r"), -1);
    EXPECT_EQ(file_table_create(state, nullptr, path("created").c_str()), -1);
    // The four refused calls may well have opened their file before finding no slot. Each must
    // then give its descriptor back, or the count would exceed before + FILE_TABLE_SLOTS.
    EXPECT_EQ(open_descriptors(), before + FILE_TABLE_SLOTS);  // nothing else stays open
    // The created file stays on disk, empty.
    EXPECT_TRUE(fs::exists(path("created")));
    EXPECT_EQ(fs::file_size(path("created")), 0u);
    // Lowest first: after closing 3 and 5 of them, the next gets 3.
    EXPECT_EQ(file_table_close(state, nullptr, 5), 0);
    EXPECT_EQ(file_table_close(state, nullptr, 3), 0);
    // Slot 5 was freed before slot 3, so a table that reused the slot longest free would answer 5
    // here. The next call then gets 5, the one slot left.
    EXPECT_EQ(file_table_fopen(state, nullptr, path("extra").c_str(), "r"), 3);
    EXPECT_EQ(file_table_create_fd(state, nullptr, path("created").c_str()), 5);
}

// Low-level files and streams share one run of handles but not one close: file_table_close refuses
// a stream and file_table_fclose refuses a low-level file, both with -1 and with the slot left as
// it was.
TEST_F(FileTable, ClosingTakesTheRightKindOfSlot) {
    write_file(path("a"), "abc");
    const int32_t low = file_table_open(state, nullptr, path("a").c_str(), 0);
    const int32_t stream = file_table_fopen(state, nullptr, path("a").c_str(), "r");
    ASSERT_EQ(low, 1);
    ASSERT_EQ(stream, 2);
    EXPECT_EQ(file_table_close(state, nullptr, stream), -1);
    EXPECT_EQ(file_table_fclose(state, nullptr, low), -1);
    EXPECT_NE(file_table_slot(state, stream), nullptr);  // still open
    // Both ends of the range are tried: 0 is not a handle, since numbering starts at 1, and 101 is
    // one past the last slot.
    for (int32_t bad : {0, -3, 101})
        EXPECT_EQ(file_table_close(state, nullptr, bad), -1);
    EXPECT_EQ(file_table_fclose(state, nullptr, stream), 0);
    EXPECT_EQ(file_table_close(state, nullptr, low), 0);
    // The slot is empty after the first close, so closing the same handle again is refused and
    // does not succeed quietly.
    EXPECT_EQ(file_table_close(state, nullptr, low), -1);
    // Mode 3 and other modes open nothing and touch nothing.
    EXPECT_EQ(file_table_open(state, nullptr, path("none").c_str(), 3), -1);
    EXPECT_EQ(file_table_open_fd(state, nullptr, path("none").c_str(), -1), -1);
    EXPECT_FALSE(fs::exists(path("none")));
    EXPECT_EQ(file_table_open(state, nullptr, path("none").c_str(), 0), -1);
    // A single name of 1100 characters is far past what a Linux file system takes for one
    // component, and the answer is the same -1 as for a missing file.
    EXPECT_EQ(file_table_open(state, nullptr, std::string(1100, 'a').c_str(), 0), -1);
}

TEST_F(FileTable, AMissingNameIsTriedInLowerCase) {
    write_file(path("data.txt"), "lower");
    write_file(path("Both.TXT"), "as given");
    write_file(path("both.txt"), "lower");
    struct Case {
        std::string name;
        std::string opened;  // "" when nothing opens
    };
    const Case cases[] = {
        {path("DATA.TXT"), path("data.txt")},
        {path("Both.TXT"), path("Both.TXT")},
        {path("Other.TXT"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Road 0 is the file layer, road 1 the descriptor road and road 2 a stream; the three must
        // resolve names alike.
        for (int road = 0; road < 3; ++road) {
            const int32_t h = road == 0   ? file_table_open(state, nullptr, c.name.c_str(), 0)
                              : road == 1 ? file_table_open_fd(state, nullptr, c.name.c_str(), 2)
                                          : file_table_fopen(state, nullptr, c.name.c_str(), "r");
            if (c.opened.empty()) {
                // The failure values differ by road: a low-level open answers -1, a stream open
                // that finds no file answers 0. Hence the test for zero or less.
                EXPECT_LE(h, 0);
                continue;
            }
            ASSERT_GT(h, 0);
            // The slot records the name that was really opened, not the one asked for: after
            // DATA.TXT it holds the path of data.txt.
            EXPECT_EQ(std::string(state->files->slots[h].path), c.opened);
            // The close has to match the road, because the wrong kind of close is refused and
            // would leave the slot taken.
            road == 2 ? file_table_fclose(state, nullptr, h) : file_table_close(state, nullptr, h);
        }
    }
    // Only the last part is lowered; a file to be written is the name given.
    EXPECT_EQ(file_table_open(state, nullptr, (dir.str() + "/SUB/data.txt").c_str(), 0), -1);
    // For writing there is no fallback to lower case; NEW.txt must be created under exactly that
    // spelling.
    const int32_t w = file_table_fopen(state, nullptr, path("NEW.txt").c_str(), "w");
    EXPECT_STREQ(state->files->slots[w].path, path("NEW.txt").c_str());
}

// Runs the same steps through file_table_create and file_table_create_fd, whose results must agree
// in everything but the uses_crt mark of the slot.
TEST_F(FileTable, LowLevelTransfersOnBothRoads) {
    for (bool crt : {false, true}) {
        SCOPED_TRACE(crt ? "descriptor road" : "file layer");
        const std::string name = path(crt ? "crt.bin" : "os.bin");
        const int32_t h = crt ? file_table_create_fd(state, nullptr, name.c_str())
                              : file_table_create(state, nullptr, name.c_str());
        ASSERT_GT(h, 0);
        EXPECT_EQ(state->files->slots[h].uses_crt, crt ? 1 : 0);
        // A created file has mode 2, as if opened for update, while the later open for reading has
        // mode 0. The refused write further down depends on that difference.
        EXPECT_EQ(state->files->slots[h].open_mode, 2);
        // A kind of FILE_KIND_FREE does not mean that the slot is free: a low-level file keeps
        // this kind while it is open. Look at file_table_slot, not at kind, to learn whether a
        // slot is in use.
        EXPECT_EQ(state->files->slots[h].kind, FILE_KIND_FREE);  // no handle of the language
        EXPECT_EQ(file_table_write(state, h, "hello", 5), 5);
        EXPECT_EQ(file_table_write(state, h, "x", 0), 0);
        // An unused handle gives 0 from a write, but -1 from a seek or a read. Callers that
        // compare with -1 alone would take the failed write for an empty one.
        EXPECT_EQ(file_table_write(state, 77, "x", 1), 0);
        // Offsets past 2 GiB on either road.
        const int64_t far = (int64_t(1) << 31) + 5;
        EXPECT_EQ(file_table_seek(state, h, far, 0), far);
        EXPECT_EQ(file_table_write(state, h, "!", 1), 1);
        // Origin 2 counts from the end. The one byte written at offset 2147483653 makes the file
        // 2147483654 bytes long, which is far + 1 and no longer fits 32 signed bits. The gap
        // before it is a hole that was never written.
        EXPECT_EQ(file_table_seek(state, h, 0, 2), far + 1);
        EXPECT_EQ(file_table_seek(state, 77, 0, 0), -1);
        EXPECT_EQ(file_table_close(state, nullptr, h), 0);
        EXPECT_EQ(fs::file_size(name), uint64_t(far + 1));

        const int32_t r = crt ? file_table_open_fd(state, nullptr, name.c_str(), 0)
                              : file_table_open(state, nullptr, name.c_str(), 0);
        ASSERT_GT(r, 0);
        EXPECT_EQ(state->files->slots[r].open_mode, 0);
        // Six zeroed bytes for five characters: the last one stays zero and ends the string for
        // the comparison below.
        char back[6] = "";
        EXPECT_EQ(file_table_read(state, r, back, 5), 5);
        EXPECT_STREQ(back, "hello");
        EXPECT_EQ(file_table_write(state, r, "no", 2), -1);  // opened for reading
        EXPECT_EQ(file_table_read(state, 77, back, 5), -1);
        file_table_close(state, nullptr, r);
        fs::remove(name);
    }
    // A file the descriptor road creates gets the configured permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st;
    const int32_t h = file_table_create_fd(state, nullptr, path("perm.bin").c_str());
    ASSERT_EQ(::stat(path("perm.bin").c_str(), &st), 0);
    // The umask can only be read by setting it, so it was set to 0 and put back at once above.
    // With a umask of 022 the file keeps 0640; with 077 it would be 0600.
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
    file_table_close(state, nullptr, h);
}

// A large write on the descriptor road is cut into pieces of at most 65536 bytes, and the call
// still returns the whole count.
TEST_F(FileTable, TheDescriptorRoadWritesIn64KiBPieces) {
    const int32_t h = file_table_create_fd(state, nullptr, path("pieces.bin").c_str());
    ASSERT_GT(h, 0);
    // Notes the size of each request and passes it on to the real write, so the file layer sees
    // normal results and carries on with the next piece.
    platform_calls.write = [](int fd, const void *data, size_t size) -> long {
        writes().push_back(size);
        return ::write(fd, data, size);
    };
    const std::vector<char> data(200000, 'p');
    EXPECT_EQ(file_table_write(state, h, data.data(), int64_t(data.size())), 200000);
    // 200000 is 3 × 65536 = 196608 and a rest of 3392, so three full pieces are followed by a
    // short one.
    EXPECT_EQ(writes(), (std::vector<size_t>{65536, 65536, 65536, 3392}));
    platform_calls_reset();
    file_table_close(state, nullptr, h);
}

// Creating a file normally empties it. Here another holder has it locked, so create on both roads
// and the append open must give up before they change a byte.
TEST_F(FileTable, CreateLeavesAFileHeldWithoutSharingAlone) {
    write_file(path("held.bin"), "archive");
    os_file *held = file_open_locked(path("held.bin").c_str(), FILE_MODE_UPDATE);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(file_table_create(state, nullptr, path("held.bin").c_str()), -1);
    EXPECT_EQ(file_table_create_fd(state, nullptr, path("held.bin").c_str()), -1);
    EXPECT_EQ(file_table_open_append(state, nullptr, path("held.bin").c_str(), true), -1);
    // The old content is the real check: a create that truncated first and asked for the lock
    // afterwards would also return -1, but the file would be empty by now.
    EXPECT_EQ(read_file(path("held.bin")), "archive");
    file_close(held);
    // Once the holder has closed the file, the same call succeeds and empties it, which shows that
    // the lock was the reason for the refusal.
    const int32_t h = file_table_create(state, nullptr, path("held.bin").c_str());
    EXPECT_GT(h, 0);
    EXPECT_EQ(read_file(path("held.bin")), "");
}

// Certain names stand for devices and take a slot without a disk file: nul swallows what is
// written and reads as an ended file, CON passes written text to the output hook.
TEST_F(FileTable, DevicesStandForFiles) {
    thread_hooks hooks = get_thread_hooks();
    hooks.output = capture;
    set_thread_hooks(hooks);
    traced.clear();
    const int32_t nul = file_table_open(state, nullptr, "nul", 2);
    ASSERT_GT(nul, 0);
    EXPECT_EQ(file_table_write(state, nul, "gone", 4), 4);
    char buffer[4];
    // Zero bytes, not -1: reading from nul is the end of a file and not an error.
    EXPECT_EQ(file_table_read(state, nul, buffer, 4), 0);
    const int32_t con = file_table_create(state, nullptr, "CON");
    ASSERT_GT(con, 0);
    EXPECT_EQ(file_table_write(state, con, "on screen", 9), 9);
    EXPECT_EQ(traced, "on screen");
    // The console has no position, so a seek fails even though the handle is open.
    EXPECT_EQ(file_table_seek(state, con, 0, 0), -1);
    EXPECT_EQ(file_table_open(state, nullptr, "CON", 0), -1);  // nothing to read from
    for (const char *refused : {"AUX", "com1", "COM2"})
        EXPECT_EQ(file_table_open(state, nullptr, refused, 1), -1);
    file_table_close(state, nullptr, nul);
    file_table_close(state, nullptr, con);
}

// With trace_files set, opens, creates and closes each write a line that takes its place from the
// run passed in: the line number from run.line, the file name by looking up run.file in the
// registry. Without a run there is no place to name and nothing is written.
TEST_F(FileTable, TracingNamesTheRunsPlace) {
    thread_hooks hooks = get_thread_hooks();
    hooks.output = capture;
    set_thread_hooks(hooks);
    traced.clear();
    state->registry = srcfile_registry_new();
    run_place run{};
    run.file = srcfile_register(state->registry, "prog.src");
    run.line = 12;
    const std::string a = path("a.txt"), b = path("b.bin");
    // Off: nothing.
    int32_t h = file_table_fopen(state, &run, a.c_str(), "w");
    file_table_fclose(state, &run, h);
    EXPECT_EQ(traced, "");
    state->trace_files = 1;
    h = file_table_fopen(state, &run, a.c_str(), "w");
    const int32_t c = file_table_create(state, &run, b.c_str());
    // A create holds the writers' lock until its file is made: the next
    // create of the file waits for it.
    file_table_unlock_writers(state, c);
    // This road is traced with the word "open", though it creates the file; just file_table_create
    // says "create". The third expected line below fixes that.
    const int32_t d = file_table_create_fd(state, &run, b.c_str());
    run.line = 13;
    file_table_fclose(state, &run, h);
    file_table_close(state, &run, c);
    file_table_close(state, nullptr, d);  // without a run, no line
    EXPECT_EQ(traced, "open   " + a + " at line 12 in prog.src with handle 1\n" +
                          "create " + b + " at line 12 in prog.src with handle 2\n" +
                          "open   " + b + " at line 12 in prog.src with handle 3\n" +
                          "close  " + a + " at line 13 in prog.src with handle 1\n" +
                          "close  " + b + " at line 13 in prog.src with handle 2\n");
    // The registry belongs to this test. The pointer is cleared after the free so that the
    // fixture's TearDown cannot meet a dangling one.
    srcfile_registry_free(state->registry);
    state->registry = nullptr;
}

// A failed stream open returns 0 and puts the system's error number in run.file_errno; a
// successful one leaves that field alone.
TEST_F(FileTable, StreamOpenFailuresLeaveTheirErrorNumber) {
    run_place run{};
    // An arbitrary number that no call here would produce, so a changed errno is easy to tell from
    // an untouched one.
    errno = 1234;
    EXPECT_EQ(file_table_fopen(state, &run, path("missing").c_str(), "r"), 0);
    EXPECT_EQ(run.file_errno, ENOENT);
    run.file_errno = 0;
    // On Linux fopen with "r" succeeds on a directory and just the later reads fail, so the table
    // has to find this out itself to report EISDIR at the open.
    EXPECT_EQ(file_table_fopen(state, &run, dir.str().c_str(), "r"), 0);
    EXPECT_EQ(run.file_errno, EISDIR);
    run.file_errno = 0;
    errno = 1234;
    const int32_t h = file_table_fopen(state, &run, path("ok").c_str(), "w");
    // Handle 1 shows that the two failed opens used up no slot.
    EXPECT_EQ(h, 1);
    EXPECT_EQ(run.file_errno, 0);
    EXPECT_EQ(errno, 1234);  // the caller's errno is put back
    EXPECT_STREQ(state->files->slots[h].mode_text, "w");
    EXPECT_EQ(state->files->slots[h].kind, FILE_KIND_STREAM);
}

// Opens two data sets, a stream and an output file as handles 1 to 4, then checks which of them
// the language may see and close.
TEST_F(FileTable, TheLanguagesCloseAndCloseall) {
    // A data set's header keeps what its writers put there: the close
    // writes nothing into it, whatever the slot counts (another process
    // may have counted more rows since).
    const uint32_t kinds[] = {FILE_KIND_DATASET_V96, FILE_KIND_DATASET_V92};
    std::vector<std::string> names;
    for (uint32_t kind : kinds) {
        const std::string name = path("set" + std::to_string(names.size()) + ".dat");
        // A header of zero bytes makes a stray write visible. The row count set below, 0x01020304,
        // has four different nonzero bytes, so it would show in either byte order.
        write_file(name, std::string(128, '\0'));
        const int32_t h = file_table_open(state, nullptr, name.c_str(), 2);
        ASSERT_GT(h, 0);
        file_table_entry &slot = state->files->slots[h];
        slot.kind = kind;
        slot.rows = 0x01020304;
        // Handed over to the slot with the platform allocator; the test keeps no pointer and does
        // not free it.
        slot.column_types = static_cast<uint8_t *>(plat_malloc(4));
        names.push_back(name);
    }
    const int32_t stream = file_table_fopen(state, nullptr, path("s.txt").c_str(), "w");
    const int32_t hidden = file_table_open_append(state, nullptr, path("output.out").c_str(), false);
    matdesc v{};
    v.flags = FLAGS_STACK_SCALAR;
    // The stream is handle 3, so the value is 3.9. It still names slot 3, because the fraction is
    // cut off and not rounded.
    v.scalar = double(stream) + 0.9;
    EXPECT_EQ(file_handle_open(state, &v), 1);
    v.scalar = hidden;
    EXPECT_EQ(file_handle_open(state, &v), 0);  // the output file is no handle of the language
    run_place run{};
    // The language's close refuses the hidden file just as it refuses 0, while the plain
    // file_table_close at the end still accepts it.
    EXPECT_EQ(file_table_close_handle(state, &run, hidden), -1);
    EXPECT_EQ(file_table_close_handle(state, &run, 0), -1);
    file_table_close_all(state, &run);
    for (const std::string &name : names)
        EXPECT_EQ(read_file(name), std::string(128, '\0')) << name;
    for (int32_t h = 1; h <= 3; ++h)
        EXPECT_EQ(file_table_slot(state, h), nullptr) << h;
    EXPECT_NE(file_table_slot(state, hidden), nullptr);  // closeall leaves it
    EXPECT_EQ(file_table_close(state, nullptr, hidden), 0);
}

TEST_F(FileTable, ThreadsOfOneWorkspaceNeverShareASlot) {
    // Eight threads open and close streams in one table; a slot is held by
    // one thread at a time, and every handle is 1 to 100.
    write_file(path("shared.txt"), "x");
    const std::string name = path("shared.txt");
    // Indexed by handle, so entry 0 stays unused. An entry counts the threads that believe they
    // hold that slot and may be just 0 or 1.
    std::atomic<int> owners[FILE_TABLE_SLOTS + 1] = {};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const int32_t h = file_table_fopen(state, nullptr, name.c_str(), "r");
                // Eight threads hold at most eight slots at once, so the table is never full and a
                // handle outside 1 to 100 is an error here.
                if (h < 1 || h > FILE_TABLE_SLOTS) {
                    ++wrong;
                    continue;
                }
                // fetch_add returns the count before the addition; a nonzero one means that
                // another thread was given the same slot while it was still held.
                if (owners[h].fetch_add(1) != 0)
                    ++wrong;
                matdesc value{};
                value.flags = FLAGS_STACK_SCALAR;
                value.scalar = h;
                if (file_handle_open(state, &value) != 1)
                    ++wrong;
                // The claim is dropped before the close. Once the slot is free another thread may
                // get it straight away, and would find this thread's count still there and report
                // a false clash.
                owners[h].fetch_sub(1);
                if (file_table_fclose(state, nullptr, h) != 0)
                    ++wrong;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int32_t h = 1; h <= FILE_TABLE_SLOTS; ++h)
        EXPECT_EQ(file_table_slot(state, h), nullptr);
}

// Handles arrive as ordinary values, so the test has to cope with fractions, shapes and NaN. Slots
// 1 to 7 are opened first, which makes 8 the first free one.
TEST_F(FileTable, HandleOpenTestsTheValue) {
    write_file(path("x"), "x");
    const int32_t h = file_table_fopen(state, nullptr, path("x").c_str(), "r");
    ASSERT_EQ(h, 1);
    for (int i = 2; i <= 7; ++i)
        ASSERT_EQ(file_table_fopen(state, nullptr, path("x").c_str(), "r"), i);
    double one[1] = {7.9};
    // Both elements name the open slot 1, so the expected 0 comes from the shape alone: a matrix
    // must have a single element to be a handle.
    double two[2] = {1, 1};
    struct Case {
        const char *what;
        matdesc value;
        int open;
    };
    auto scalar = [](double x) {
        matdesc m{};
        m.flags = FLAGS_STACK_SCALAR;
        m.scalar = x;
        return m;
    };
    // Describes a column of rows elements. The descriptor points at the caller's array and is
    // marked as borrowed, so the array must outlive it.
    auto matrix = [](double *data, int64_t rows) {
        matdesc m{};
        m.flags = TYPE_MATRIX | STATE_BITS_BORROWED;
        m.data = data;
        m.rows = rows;
        m.cols = 1;
        m.words = uint64_t(rows);
        return m;
    };
    const Case cases[] = {
        {"7.9 tests slot 7", matrix(one, 1), 1}, {"a 2 x 1 matrix", matrix(two, 2), 0},
        {"scalar 1", scalar(1), 1},             {"scalar 8: free", scalar(8), 0},
        {"scalar 0", scalar(0), 0},             {"scalar 101", scalar(101), 0},
        {"NaN", scalar(std::nan("")), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(file_handle_open(state, &c.value), c.open) << c.what;
}

// Head recognition.

std::vector<uint8_t> head_bytes(std::vector<int32_t> words) {
    // Copies the words in the machine's own byte order, four bytes each; ten words give the 40
    // bytes of a head. The swapped case below relies on this order being little-endian.
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

TEST(FileHead, RecognitionTable) {
    const int32_t kind02 = int32_t(0xABCDEF02);
    // The kind's bytes in file order AB CD EF 02 read little-endian.
    const int32_t kind02_other = int32_t(0x02EFCDAB);
    // Word by word: five markers -1, 0, -1, 0, -1, the byte-order flag, the bit-order flag, the
    // kind, the version and a reserved word.
    const std::vector<uint8_t> good = head_bytes({-1, 0, -1, 0, -1, 0, 0, kind02, 1, 0});
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        file_head_result result;
        int32_t swap;
        uint32_t kind;
        int32_t version;
    };
    // A byte-order flag of -1 means that the later words are swapped: version 0x01000000 then
    // reads as 1. The markers are the same in both orders, since -1 and 0 do not change when their
    // bytes are reversed. Where no head is found, or the bit order is refused, info stays at zero.
    const Case cases[] = {
        {"this byte order", good, FILE_HEAD_FOUND, 0, 0xABCDEF02, 1},
        {"the other byte order", head_bytes({-1, 0, -1, 0, -1, -1, 0, kind02_other, 0x01000000, 0}),
         FILE_HEAD_FOUND, 1, 0xABCDEF02, 1},
        {"reserved and version words are the reader's", head_bytes({-1, 0, -1, 0, -1, 0, 0, 7, -5, 99}),
         FILE_HEAD_FOUND, 0, 7, -5},
        {"byte-order flag 1: no head", head_bytes({-1, 0, -1, 0, -1, 1, 0, kind02, 1, 0}), FILE_HEAD_NONE, 0, 0, 0},
        {"bit-order flag 2: no head", head_bytes({-1, 0, -1, 0, -1, 0, 2, kind02, 1, 0}), FILE_HEAD_NONE, 0, 0, 0},
        {"a marker wrong", head_bytes({-1, 0, -1, 1, -1, 0, 0, kind02, 1, 0}), FILE_HEAD_NONE, 0, 0, 0},
        {"bit-order -1: recognised and refused", head_bytes({-1, 0, -1, 0, -1, 0, -1, kind02, 1, 0}),
         FILE_HEAD_BIT_ORDER, 0, 0, 0},
        {"39 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 39), FILE_HEAD_NONE, 0, 0, 0},
        {"no bytes", {}, FILE_HEAD_NONE, 0, 0, 0},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Read from a file as readers read it: the first 40 bytes.
        const std::string name = (dir / "head.bin").string();
        write_file(name, std::string(c.bytes.begin(), c.bytes.end()));
        os_file *f = file_open(name.c_str(), FILE_MODE_READ);
        ASSERT_NE(f, nullptr);
        uint8_t first[FILE_HEAD_SIZE] = {};
        const int64_t got = file_read(f, first, FILE_HEAD_SIZE);
        file_close(f);
        ASSERT_EQ(got, int64_t(std::min<size_t>(c.bytes.size(), FILE_HEAD_SIZE)));
        file_head_info info{};
        // Passes the count really read, not the buffer size. In the 39-byte case the first nine
        // words are right and just the length tells the reader that the head is incomplete.
        EXPECT_EQ(recognise_file_head(first, size_t(got), &info), c.result);
        EXPECT_EQ(info.byte_swap, c.swap);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.version, c.version);
    }
}

TEST(FileHead, WritersMakeTheHeadReadersTake) {
    uint8_t head[FILE_HEAD_SIZE];
    make_file_head(head, 0xABCDEF08, 2);
    // Hand-computed: five markers, two zero flags, 08 EF CD AB, 02 00 00 00,
    // a zero reserved word.
    const uint8_t expected[FILE_HEAD_SIZE] = {
        0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0,    0,    0,    0xff, 0xff, 0xff, 0xff,
        0,    0,    0,    0,    0, 0, 0, 0, 0x08, 0xef, 0xcd, 0xab, 2, 0, 0, 0, 0,    0,    0,    0};
    EXPECT_EQ(std::memcmp(head, expected, FILE_HEAD_SIZE), 0);
    file_head_info info{};
    // The fixed bytes above pin the format on disk, and this round trip shows that the reader
    // accepts it. Either check alone would miss a change made to the writer and the reader
    // together, or to one of them.
    ASSERT_EQ(recognise_file_head(head, sizeof head, &info), FILE_HEAD_FOUND);
    EXPECT_EQ(info.kind, 0xABCDEF08u);
    EXPECT_EQ(info.version, 2);
}

// Names.

TEST(Names, CopyNameArg) {
    const std::string long_text(2000, 'n');
    // (2000 + 8) / 8 gives 251 doubles, or 2008 bytes, so the zero fill leaves at least one NUL
    // after the text. A length divisible by 8 still gets a whole extra word.
    std::vector<double> string_block((long_text.size() + 8) / 8, 0.0);
    std::memcpy(string_block.data(), long_text.data(), long_text.size());
    double chars = 0;
    // Fills the double completely with characters and no NUL, so the end of the copied name has to
    // come from copy_name_arg itself.
    std::memcpy(&chars, "abcdefgh", 8);
    double matrix_block[2] = {chars, 0};
    struct Case {
        const char *what;
        matdesc value;
        std::string name;
    };
    matdesc scalar{};
    scalar.flags = FLAGS_STACK_SCALAR;
    std::memcpy(&scalar.scalar, "ab\0cdefg", 8);
    matdesc text{};
    text.flags = TYPE_STRING | STATE_BITS_BORROWED;
    text.data = string_block.data();
    text.words = string_block.size();
    text.rows = 1;
    // The column count of a string includes its terminating NUL: 2001 for 2000 characters.
    text.cols = int64_t(long_text.size() + 1);
    matdesc matrix{};
    matrix.flags = TYPE_MATRIX | STATE_BITS_BORROWED;
    matrix.data = matrix_block;
    matrix.words = 2;
    matrix.rows = 1;
    matrix.cols = 2;
    const Case cases[] = {
        {"a scalar's 8 bytes up to a NUL", scalar, "ab"},
        {"a string of 2000 characters: its first 1023", text, long_text.substr(0, 1023)},
        {"a matrix: its first element's 8 bytes", matrix, "abcdefgh"},
    };
    for (const Case &c : cases) {
        // Left uninitialised, so a missing terminator would show. The longest case keeps 1023
        // characters and needs one more byte for the NUL.
        char out[FILE_PATH_MAX];
        copy_name_arg(out, &c.value);
        EXPECT_EQ(std::string(out), c.name) << c.what;
    }
}

// What counts is a dot in the last part of the path, and both '/' and '\' end a part: dir.d/data
// has none, a\b.c\d.e has one. A leading dot counts too, so .hidden is taken as having an
// extension.
TEST(Names, HasExtension) {
    struct Case {
        const char *name;
        int result;
    };
    const Case cases[] = {
        {"data.dat", 1},     {"data", 0},          {"dir.d/data", 0}, {"dir.d\\data", 0},
        {"dir/data.x", 1},   {"a\\b.c\\d.e", 1},   {".hidden", 1},    {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(has_extension(c.name), c.result) << c.name;
}

// A clock that the test sets: seconds and milliseconds.
int64_t &fixed_ms() {
    // Shared by the two clock tests and reachable from their captureless lambdas. It keeps its
    // value between tests, so each sets it before use.
    static int64_t ms = 0;
    return ms;
}

TEST(Names, TemporaryNames) {
    TempDir dir;
    const std::string folder = dir.str() + "/";
    char a[FILE_PATH_MAX], b[FILE_PATH_MAX];
    ASSERT_EQ(make_temp_name(a, folder.c_str(), "pre", ".sfx"), 0);
    ASSERT_EQ(make_temp_name(b, folder.c_str(), "pre", ".sfx"), 0);
    // After the prefix come four hexadecimal fields without separators: the process number, a
    // thread field, eight digits, and five digits holding a number below 1000.
    const std::regex form(folder + "pre([0-9a-f]{4,})([0-9a-f]{8,})([0-9a-f]{8})([0-9a-f]{5})\\.sfx");
    std::cmatch m;
    ASSERT_TRUE(std::regex_match(a, m, form)) << a;
    EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16), static_cast<unsigned long>(getpid()));
    EXPECT_LT(std::stoul(m[4].str(), nullptr, 16), 1000u);
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_STRNE(a, b);
    // The call hands out a name and leaves no file behind, so whoever uses the name has to create
    // it.
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // '\' is a separator and becomes '/'.
    ASSERT_EQ(make_temp_name(a, (dir.str() + "\\").c_str(), "", ""), 0);
    // rfind with position 0 can match just at the start, so this asks whether the name begins with
    // the folder.
    EXPECT_EQ(std::string(a).rfind(folder, 0), 0u) << a;

    // Failures: the create's error number and an empty name.
    EXPECT_EQ(make_temp_name(a, "/nonexistent/", "x", ""), ENOENT);
    EXPECT_STREQ(a, "");
    EXPECT_EQ(make_temp_name(a, folder.c_str(), std::string(1100, 'p').c_str(), ""), ENAMETOOLONG);

    // Threads differ in their thread field.
    std::string other;
    // Has a buffer of its own and sets other just on success; a failure leaves it empty, and the
    // pattern check after the join reports it.
    std::thread t([&] {
        char c[FILE_PATH_MAX];
        if (make_temp_name(c, folder.c_str(), "pre", ".sfx") == 0)
            other = c;
    });
    t.join();
    std::cmatch n;
    ASSERT_TRUE(std::regex_match(other.c_str(), n, form)) << other;
    EXPECT_NE(n[2].str(), m[2].str());
}

TEST(Names, ATakenNameWaitsForTheClock) {
    TempDir dir;
    const std::string folder = dir.str() + "/";
    // A clock that moves one millisecond each time it is read, or stands.
    static bool moving = true;
    // Steps first and answers afterwards: from 0 the first reading is second 1700000000 and 1
    // millisecond, the next one 2 milliseconds. Names built from the clock therefore repeat
    // exactly when the counter is set back.
    platform_calls.clock = [](int64_t *seconds, int32_t *nanoseconds) {
        if (moving)
            ++fixed_ms();
        *seconds = 1700000000 + fixed_ms() / 1000;
        *nanoseconds = int32_t(fixed_ms() % 1000) * 1000000;
        return 0;
    };
    // Returns at once, so the waits between attempts cost the test no time.
    platform_calls.sleep = [](uint32_t) { return 0; };
    // The name of the next reading exists already: the one after is taken.
    moving = true;
    fixed_ms() = 0;
    char first[FILE_PATH_MAX];
    ASSERT_EQ(make_temp_name(first, folder.c_str(), "c", ""), 0);
    fixed_ms() = 0;  // the same readings again
    write_file(first, "taken");
    char second[FILE_PATH_MAX];
    ASSERT_EQ(make_temp_name(second, folder.c_str(), "c", ""), 0);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(read_file(first), "taken");
    // A clock that stands still cannot keep the call going.
    moving = false;
    fixed_ms() = 0;
    char stuck[FILE_PATH_MAX];
    ASSERT_EQ(make_temp_name(stuck, folder.c_str(), "s", ""), 0);
    write_file(stuck, "taken");
    // Each new reading gives the same taken name, so the attempts have to be bounded; the call
    // ends with EEXIST and clears the buffer that held the name.
    EXPECT_EQ(make_temp_name(stuck, folder.c_str(), "s", ""), EEXIST);
    EXPECT_STREQ(stuck, "");
    platform_calls_reset();
}

// A replacement is linked straight to the name of the clock's reading: a
// free name costs no wait and leaves no other file; a taken one is passed
// over for the next reading and stays as it was; a clock that stands still
// ends the call with EEXIST and the file unnamed.
TEST(Names, AReplacementClaimsItsNameByTheLink) {
    TempDir dir;
    const std::string target = dir.str() + "/kept.dat";
    static bool moving = false;
    static int sleeps = 0;
    platform_calls.clock = [](int64_t *seconds, int32_t *nanoseconds) {
        if (moving)
            ++fixed_ms();
        *seconds = 1700000000 + fixed_ms() / 1000;
        *nanoseconds = int32_t(fixed_ms() % 1000) * 1000000;
        return 0;
    };
    // Counts the waits in place of sleeping, which lets the cases state how many retries they
    // expect.
    platform_calls.sleep = [](uint32_t) {
        ++sleeps;
        return 0;
    };
    struct Case {
        const char *what;
        bool moving;
        bool taken;  // a file has the name of the first reading
        int result;
        int sleeps;
    };
    // A free name needs no wait and a taken one with a moving clock needs one. With the clock
    // standing the call gives up after 100 waits, and that limit is part of what is tested.
    const Case cases[] = {
        {"a free name", false, false, 0, 0},
        {"a taken name, the clock moving", true, true, 0, 1},
        {"a taken name, the clock standing", false, true, EEXIST, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, since the directory listing at the end must match
        // exactly.
        for (const fs::directory_entry &e : fs::directory_iterator(dir.path()))
            fs::remove(e.path());
        fixed_ms() = 0;
        moving = false;
        char first[FILE_PATH_MAX];
        // Uses the same prefix and suffix as the replacement below, so equal clock readings give
        // equal names.
        ASSERT_EQ(make_temp_name(first, (dir.str() + "/").c_str(), ".r", ".tmp"), 0);
        if (c.taken)
            write_file(first, "taken");
        // The replacement's first reading is the one make_temp_name had.
        fixed_ms() = c.moving ? -1 : 0;
        // The clock steps before it answers, so starting from -1 its first reading is 0 again, the
        // one that first was made from; the retry then reads 1.
        moving = c.moving;
        sleeps = 0;
        replacement_file r{".r", ".tmp"};
        os_file *file = replacement_open(&r, target.c_str());
        ASSERT_NE(file, nullptr);
        // An empty name means that the open file has no directory entry yet. The test needs a file
        // system that allows this, or it stops here.
        ASSERT_STREQ(r.temporary, "") << "unnamed files refused here";
        ASSERT_EQ(file_write(file, "new", 3), 3);
        EXPECT_EQ(replacement_name(&r, target.c_str(), file), c.result);
        // The file is named while still open. Where naming failed, this close drops the last hold
        // on it, and so nothing of it appears in the listing.
        EXPECT_EQ(file_close(file), 0);
        EXPECT_EQ(sleeps, c.sleeps);
        std::set<std::string> expected;
        if (c.taken) {
            EXPECT_EQ(read_file(first), "taken");
            expected.insert(first);
        }
        if (c.result == 0) {
            EXPECT_EQ(read_file(r.temporary), "new");
            expected.insert(r.temporary);
            // The replacement has the very name of the first reading exactly when nobody else had
            // it; in the second case its name comes from the next millisecond.
            EXPECT_EQ(std::string(r.temporary) == first, !c.taken) << r.temporary;
        } else {
            EXPECT_STREQ(r.temporary, "");
        }
        std::set<std::string> listed;
        for (const fs::directory_entry &e : fs::directory_iterator(dir.path()))
            listed.insert(e.path().string());
        // An exact match rules out leftovers, and it also shows that naming the temporary does not
        // yet create kept.dat.
        EXPECT_EQ(listed, expected);
    }
    platform_calls_reset();
}

}  // namespace

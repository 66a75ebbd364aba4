// The engine log: line formats, the log file and the log stream.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <regex>

#include "tests/support/engine_fixture.h"

namespace host_test {
namespace {

// Sends lines through the engine's logging calls and checks what arrives in the log file and on
// the log stream. The fixture initializes the engine, then points the stream at a temporary file
// and the log at a file in its own directory, so each target can be read back separately. The
// later tests do without the fixture: they set TMPDIR first and let the initialization choose the
// log file by itself. Log file, stream and the table of platform calls are state of the whole
// process, so what a test changes has to be put back.
class EngineLog : public ::testing::Test {
protected:
    void SetUp() override {
        // Initialization comes first because it selects its own log file and stream, which would
        // replace the ones set below.
        MOXEL_ProcessInit();
        stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        MOXEL_SetLogStream(stream);
        ASSERT_EQ(MOXEL_SetLogFile(file.c_str(), "w"), 0);
    }
    void TearDown() override {
        // The engine must let go of the stream before it is closed, or a later log line would go
        // to a closed FILE.
        MOXEL_SetLogStream(stderr);
        MOXEL_SetLogFile(nullptr, nullptr);
        std::fclose(stream);
    }
    // Returns everything written since the start, not just the latest lines. The flush and rewind
    // are required between writing and reading the same FILE, and reading on to the end leaves the
    // position where the next log line can be appended.
    std::string stream_text() {
        std::fflush(stream);
        std::rewind(stream);
        std::string text;
        char chunk[512];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, n);
        return text;
    }

    TempDir dir;
    // The path is built from dir, so dir has to be declared before it.
    fs::path file = dir / "engine.log";
    FILE *stream = nullptr;
};

// Matches the form of the timestamp that starts a line, without checking that its numbers make a
// real date or time.
const char *const TIME = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";

TEST_F(EngineLog, LineFormats) {
    // A number other than zero is printed with four digits and its message, so 28 shows as 0028;
    // zero leaves only the text, if there is one.
    struct Case { int number; const char *text; std::string pattern; };
    const Case cases[] = {
        {495, nullptr, std::string(TIME) + " 0495 Workspace inactive or corrupt :\n"},
        {28, "/x/mxrun.cfg", std::string(TIME) + " 0028 Can't open configuration file : '/x/mxrun\\.cfg'\n"},
        {0, "plain text", std::string(TIME) + " plain text\n"},
        {0, nullptr, std::string(TIME) + "\n"},
        // Program text is never a format.
        {0, "100% %s %n", std::string(TIME) + " 100% %s %n\n"},
    };
    for (const Case &c : cases) {
        // Opening with "w" empties the file for each case, but the log then writes a starting line
        // of its own. That line is captured in before and cut off again below.
        ASSERT_EQ(MOXEL_SetLogFile(file.c_str(), "w"), 0);
        std::string before = read_file(file);
        log_error(c.number, c.text);
        std::string line = read_file(file).substr(before.size());
        // regex_match must cover the whole remainder, so a second line or a missing newline fails
        // too.
        EXPECT_TRUE(std::regex_match(line, std::regex(c.pattern))) << line;
    }
}

TEST_F(EngineLog, FileAndStreamTargets) {
    std::string first = read_file(file);
    EXPECT_TRUE(std::regex_match(first, std::regex(std::string(TIME) + " Starting system logging\n"))) << first;

    // The two calls with file in their names must stay off the stream, while log_printf reaches
    // both targets.
    log_error_to_file(0, "file only");
    log_printf("%s=%d", "n", 42);
    log_printf_file("quiet %d", 7);
    std::string text = read_file(file);
    EXPECT_NE(text.find(" file only\n"), std::string::npos);
    EXPECT_NE(text.find(" n=42\n"), std::string::npos);
    EXPECT_NE(text.find(" quiet 7\n"), std::string::npos);
    std::string streamed = stream_text();
    EXPECT_EQ(streamed.find("file only"), std::string::npos);
    EXPECT_NE(streamed.find(" n=42\n"), std::string::npos);
    EXPECT_EQ(streamed.find("quiet"), std::string::npos);

    // File logging off: lines reach only the stream; then nothing at all.
    ASSERT_EQ(MOXEL_SetLogFile(nullptr, "a"), 0);
    char name[1024];
    EXPECT_EQ(MOXEL_GetLogFile(name), nullptr);
    log_error(0, "stream only");
    // The file still has to equal the text read earlier, which shows that nothing at all was added
    // after it was switched off.
    EXPECT_EQ(read_file(file), text);
    EXPECT_NE(stream_text().find(" stream only\n"), std::string::npos);
    MOXEL_SetLogStream(nullptr);
    EXPECT_EQ(MOXEL_GetLogStream(), nullptr);
    log_error(0, "nowhere");
    // Only the engine has dropped the stream; the fixture still holds it open, so it can be
    // searched here.
    EXPECT_EQ(stream_text().find("nowhere"), std::string::npos);
}

TEST_F(EngineLog, SetLogFileFailures) {
    // A missing folder: 484, written to the file still in use.
    std::string missing = (dir / "no" / "such.log").string();
    // The stored error is cleared first, so that a 484 stored by the call would show up.
    MOXEL_SetError(0);
    EXPECT_EQ(MOXEL_SetLogFile(missing.c_str(), "a"), 484);
    EXPECT_EQ(MOXEL_GetError(), 0);  // returned, not stored
    EXPECT_NE(read_file(file).find(" 0484 Cannot open log file : '" + missing + "'\n"), std::string::npos);
    char name[1024];
    // A failed change leaves the previous log file in use.
    EXPECT_EQ(std::string(MOXEL_GetLogFile(name)), file.string());

    // A symbolic link is not followed.
    fs::path target = dir / "target.log";
    write_file(target, "");
    fs::create_symlink(target, dir / "link.log");
    EXPECT_EQ(MOXEL_SetLogFile((dir / "link.log").c_str(), "a"), 484);
    // Not even the starting line may reach the target through the link.
    EXPECT_EQ(read_file(target), "");

    // A failed write: 485.
    static long (*real_write)(int, const void *, size_t) = platform_calls.write;
    static int writes = 0;
    platform_calls.write = [](int fd, const void *data, size_t size) -> long {
        // Only the first write fails, the one to the new file. Later writes go through, so that
        // message 485 can reach the old log.
        if (writes++ > 0) return real_write(fd, data, size);
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(MOXEL_SetLogFile((dir / "new.log").c_str(), "a"), 485);
    // The real calls return before the remaining checks. The line above uses EXPECT, which carries
    // on after a failure, so this reset is still reached.
    platform_calls_reset();
    EXPECT_NE(read_file(file).find(" 0485 Cannot write to log file : '"), std::string::npos);
    EXPECT_EQ(std::string(MOXEL_GetLogFile(name)), file.string());
}

TEST_F(EngineLog, NewLogFileIsPrivateAndAppendModeKeepsLines) {
    fs::path other = dir / "other.log";
    write_file(other, "old line\n");
    ASSERT_EQ(MOXEL_SetLogFile(other.c_str(), "a"), 0);
    // Finding the text at position 0 shows that the old line is still the first one.
    EXPECT_EQ(read_file(other).rfind("old line\n", 0), 0u);
    fs::path fresh = dir / "fresh.log";
    ASSERT_EQ(MOXEL_SetLogFile(fresh.c_str(), "w"), 0);
    // The mask keeps only the permission bits, and these must be exactly read and write for the
    // owner.
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(EngineLog, LongLinesAreCutWhole) {
    log_error(0, std::string(5000, 'x').c_str());
    std::string text = read_file(file);
    size_t start = text.find(" xxx");
    ASSERT_NE(start, std::string::npos);
    // Steps back to the newline before the text. If there were none, npos + 1 would wrap to 0, the
    // start of the file.
    size_t line_start = text.rfind('\n', start) + 1;
    std::string line = text.substr(line_start);
    // The limit counts the timestamp and the newline; the text is what gets shortened, so the next
    // line still starts on its own.
    EXPECT_EQ(line.size(), size_t(LOG_LINE_MAX));
    EXPECT_EQ(line.back(), '\n');
}

TEST(EngineLogDefaults, PerProcessFileInTheUsersOwnFolder) {
    TempDir temp;
    // TMPDIR has to be set before the initialization, which derives the folder of the log file
    // from it.
    EnvGuard tmpdir("TMPDIR", temp.str().c_str());
    MOXEL_ProcessInit();
    char name[1024];
    ASSERT_NE(MOXEL_GetLogFile(name), nullptr);
    // The process id in the name keeps processes that run at the same time out of each other's
    // logs.
    EXPECT_EQ(std::string(name),
              (test_files::private_folder(temp) / ("mteng." + std::to_string(getpid()) + ".log")).string());
    EXPECT_EQ(MOXEL_GetLogStream(), stderr);
    log_error(0, "logged");
    EXPECT_NE(read_file(name).find(" logged\n"), std::string::npos);
}

TEST(EngineLogDefaults, ANamePlantedInItsFolderGivesWayToTheNextFree) {
    // A FIFO at the name (made while the folder was open to all) would
    // hold the first line's open up for ever; nothing planted is written
    // to, and the log takes the next free name.
    TempDir temp;
    EnvGuard tmpdir("TMPDIR", temp.str().c_str());
    const fs::path folder = test_files::private_folder(temp);
    // The folder is made ahead of the engine so that the name can be occupied before the log is
    // first opened.
    fs::create_directory(folder);
    const std::string planted = (folder / ("mteng." + std::to_string(getpid()) + ".log")).string();
    ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
    MOXEL_ProcessInit();
    log_error(0, "logged");
    char name[1024];
    ASSERT_NE(MOXEL_GetLogFile(name), nullptr);
    EXPECT_EQ(std::string(name), planted + ".1");
    EXPECT_NE(read_file(name).find(" logged\n"), std::string::npos);
    // symlink_status looks at the entry itself, so this shows that the FIFO was neither removed
    // nor replaced.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(planted)));
    // The next line goes to the same file.
    log_error(0, "again");
    EXPECT_NE(read_file(planted + ".1").find(" again\n"), std::string::npos);
}

TEST(EngineLogDefaults, WithoutItsFolderTheStreamSaysWhy) {
    // Another user's file at the folder's name: no log file, and the
    // stream tells which folder and why.
    TempDir temp;
    EnvGuard tmpdir("TMPDIR", temp.str().c_str());
    write_file(test_files::private_folder(temp), "planted");
    // ProcessInit makes standard error the stream.
    testing::internal::CaptureStderr();
    // The capture has to be running by now, because the complaint is printed during the
    // initialization.
    MOXEL_ProcessInit();
    const std::string said = testing::internal::GetCapturedStderr();
    char name[1024];
    EXPECT_EQ(MOXEL_GetLogFile(name), nullptr);
    EXPECT_NE(said.find("0484 Cannot open log file : '" + test_files::private_folder(temp).string() +
                        ": Not a directory'"),
              std::string::npos)
        << said;
    // The file in the folder's place must keep its content, and the engine does without a log
    // file.
    EXPECT_EQ(read_file(test_files::private_folder(temp)), "planted");
}

}  // namespace
}  // namespace host_test

// Running ascor and the independent data set writer.
#include "tests/ascor/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <sstream>

namespace ascor_test {

// Starts the ascor program in a child process, collects both of its output streams and its exit
// status, and builds by hand the data set bytes that its results are compared with. AscorTest
// gives a test its own directory; run_command puts a command file there and hands over to
// run_ascor, which forks, drains two pipes until both close, and only then waits for the child. On
// the other side, expected_dataset lays out a whole file from small element encoders, read_header
// takes the header fields back out at the same offsets, and same_bytes reports where two files
// part.
result run_ascor(const std::vector<std::string> &args, const fs::path &cwd, const run_options &options) {
    std::vector<std::string> argv_s{options.small ? ASCOR_SMALL_PATH : ASCOR_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of argv_s, which must neither grow nor go away before
    // execv has used them.
    for (std::string &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    // Close-on-exec drops the child's original pipe ends at execv, while the copies that dup2
    // makes on 1 and 2 stay open. The pipes therefore reach their end when the program's own
    // output closes.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child leaves through _exit, so it never runs the test program's exit handlers or
        // flushes its buffers a second time. 126 stands for a directory that could not be entered,
        // 127 for a program that could not be started.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (options.file_size_limit > 0) {
            // A write beyond the limit fails with EFBIG instead of a signal.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent has to give up its write ends, or its reads would never see the end of the pipes.
    close(out[1]);
    close(err[1]);
    result r;
    // Both pipes are watched together: a child blocked on a full error pipe would never finish its
    // output, and the other way round.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        // The 60 seconds apply to each wait, not to the whole run, and start again whenever output
        // arrives. Killing the child lets the waitpid below return.
        if (poll(fds, 2, 60000) <= 0) {
            ADD_FAILURE() << "ascor did not end";
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // Zero bytes mean the end and a negative count an error; both retire the pipe. Poll
            // ignores an entry whose descriptor is -1.
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd &f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void AscorTest::SetUp() {
    temp_ = new test_files::TempDir();
    // The path is made canonical so that names built by full() contain no symbolic links on the
    // way to the directory.
    dir = fs::canonical(temp_->path());
}

void AscorTest::TearDown() {
    delete temp_;
    temp_ = nullptr;
}

void AscorTest::write(const std::string &name, const std::string &bytes) const {
    test_files::write_file(dir / name, bytes);
}

std::string AscorTest::read(const std::string &name) const { return test_files::read_file(dir / name); }

bool AscorTest::exists(const std::string &name) const { return fs::exists(dir / name); }

std::vector<std::string> AscorTest::entries() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so sorting is what makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> AscorTest::working_files() const {
    std::vector<std::string> names;
    for (const std::string &name : entries())
        if (name.rfind("out_", 0) == 0) names.push_back(name);
    return names;
}

std::string AscorTest::full(const std::string &name) const { return (dir / name).string(); }

result AscorTest::run_command(const std::string &command, const run_options &options) {
    write("run.cmd", command);
    return run_ascor({"run", "-noc"}, dir, options);
}

namespace {

// Shifting puts the low byte first whatever the host's order: 1004 is 0x3EC and gives EC 03 00 00.
std::string word(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

// Copies the value in the host's byte order, so the result agrees with word() on a little-endian
// host.
template <class T> std::string bytes_of(T v) {
    std::string s(sizeof v, '\0');
    std::memcpy(s.data(), &v, sizeof v);
    return s;
}

}  // namespace

std::string e8(double x) { return bytes_of(x); }
std::string e4(float x) { return bytes_of(x); }
std::string e2(int16_t x) { return bytes_of(x); }

// A text of eight characters or more fills the element and leaves no NUL; "m" becomes one letter
// and seven NULs.
std::string e8_text(const std::string &text) {
    std::string s = text.substr(0, 8);
    s.resize(8, '\0');
    return s;
}

// This pattern is a NaN, which compares unequal even to itself, so tests have to compare its
// bytes. missing8 spells the same pattern with the low word first.
double missing_value() { return std::bit_cast<double>(uint64_t(0x7FFFFFFF00000000ull)); }
std::string missing8() { return word(0) + word(0x7FFFFFFF); }
std::string missing4() { return word(0x7FFFFFF8); }
std::string missing2() { return e2(-32768); }

std::string expected_dataset(const std::vector<column> &columns, uint32_t element_size, bool complex, uint32_t rows,
                             const std::string &row_bytes) {
    const uint32_t n = uint32_t(columns.size());
    // The fixed 128 bytes plus 33 per column, a 32-byte name and a type byte, are rounded up to a
    // multiple of 8. Three columns need 227 bytes and get 232.
    const uint32_t header_size = (128 + 33 * n + 7) / 8 * 8;
    std::string s;
    // offsets 0..36: the file head
    s += word(0xFFFFFFFF) + word(0) + word(0xFFFFFFFF) + word(0) + word(0xFFFFFFFF);
    s += word(0) + word(0) + word(0xABCDEF02) + word(1) + word(0);
    // offsets 40..84: the data set header
    s += word(1) + word(element_size == 2 ? 12 : element_size == 4 ? 1004 : 1008) + word(element_size);
    s += word(complex ? 1 : 0) + word(1) + word(2) + word(1) + word(0) + word(header_size) + word(0);
    s += word(rows) + word(n);
    // Ten words and then twelve make 88 bytes; these 40 bring the name table to offset 128.
    s += std::string(40, '\0');
    for (const column &c : columns) {
        std::string name = c.name.substr(0, 32);
        name.resize(32, '\0');
        s += name;
    }
    // The type bytes follow the last name as one block, starting at 128 + 32 * n.
    for (const column &c : columns) s += char(c.type);
    s.resize(header_size, '\0');
    return s + row_bytes;
}

// Input shorter than 128 bytes gives a view of zeros. If the name and type tables are cut short,
// the numeric fields are filled but the lists stay empty.
header_view read_header(const std::string &bytes) {
    header_view h;
    if (bytes.size() < 128) return h;
    auto at = [&](size_t offset) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + offset, 4);
        return v;
    };
    h.element_size = at(48);
    h.complex = at(52);
    h.header_size = at(72);
    h.rows = at(80);
    h.columns = at(84);
    // The product is taken in size_t so that a huge column count cannot wrap around and pass the
    // check.
    if (bytes.size() < 128 + 33 * size_t(h.columns)) return h;
    for (uint32_t i = 0; i < h.columns; ++i) {
        std::string name = bytes.substr(128 + 32 * size_t(i), 32);
        // A name that fills all 32 bytes has no NUL of its own; the string's terminator then stops
        // strlen at 32.
        name.resize(std::strlen(name.c_str()) < 32 ? std::strlen(name.c_str()) : 32);
        h.names.push_back(name);
        h.types.push_back(uint8_t(bytes[128 + 32 * size_t(h.columns) + i]));
    }
    return h;
}

::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    std::ostringstream why;
    // When one string is the beginning of the other, this is the shorter length, and the dump of
    // the shorter one is empty.
    why << "sizes " << actual.size() << " and " << expected.size() << ", first difference at byte " << i;
    auto hex = [](const std::string &s, size_t from) {
        std::ostringstream h;
        for (size_t k = from; k < s.size() && k < from + 16; ++k) {
            char b[4];
            // Two digits, a blank and the terminator fill b exactly. Without the cast a negative
            // char would print as more than two digits.
            std::snprintf(b, sizeof b, "%02x ", static_cast<unsigned char>(s[k]));
            h << b;
        }
        return h.str();
    };
    why << "\n  actual:   " << hex(actual, i) << "\n  expected: " << hex(expected, i);
    return ::testing::AssertionFailure() << why.str();
}

}  // namespace ascor_test

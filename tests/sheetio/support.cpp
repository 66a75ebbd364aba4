// Shared pieces of the sheetio tests.
#include "tests/sheetio/support.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

namespace sheetio_test {

// mkdtemp replaces the X's inside templ itself, so dir is taken from templ only after the call.
// The old working directory is read before the move, because TearDown has to return to it.
void TempDirTest::SetUp() {
    std::string templ = (fs::temp_directory_path() / "sheetio_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir = templ;
    old_cwd_ = fs::current_path();
    fs::current_path(dir);
}

void TempDirTest::TearDown() {
    // Step out of the directory before deleting it, so that the process is not left in a working
    // directory that is gone. The error_code form of remove_all reports a failure there instead of
    // throwing.
    fs::current_path(old_cwd_);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

namespace {

// Takes over fd: reads to end of file, then closes it. The end comes only when no process holds
// the pipe's write end any more, so callers close their own copy first.
std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    ::close(fd);
    return out;
}

}  // namespace

// The steps run in a fixed order: all input is written, then output is drained, then standard
// error, and the child is reaped last. Draining before waitpid lets a child with more output than
// the pipe holds finish. The input goes in before any output is read, so it should be short.
std::string run(const std::vector<std::string> &argv, int *status, const std::string &input,
                std::string *standard_error) {
    // The -1 marks standard error as not captured; the child then keeps the caller's.
    int out_pipe[2], in_pipe[2], err_pipe[2] = {-1, -1};
    // O_CLOEXEC closes the pipe ends at exec, while the dup2 copies on 0, 1 and 2 stay open.
    // Otherwise the child would hold the write end of its own input and never see it end.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0) return {};
    if (standard_error != nullptr && ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        if (err_pipe[1] >= 0) ::dup2(err_pipe[1], 2);
        // execv needs a null-terminated array and does not search PATH, so argv[0] has to be a
        // path. The pointers borrow from argv.
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(in_pipe[0]);
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);
    if (!input.empty()) {
        [[maybe_unused]] const ssize_t n = ::write(in_pipe[1], input.data(), input.size());
    }
    ::close(in_pipe[1]);
    const std::string out = read_all(out_pipe[0]);
    if (standard_error != nullptr) *standard_error = read_all(err_pipe[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // An exit code of 3 gives 3, a death by signal gives -1, and a program that could not be
    // started gives 127 from the child's _exit.
    if (status != nullptr) *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return out;
}

std::string oxl(const std::string &command, const std::string &path, const std::string &input) {
    int status = 0;
    const std::string out = run({SHEETIO_TEST_PYTHON, SHEETIO_TEST_OXL, command, path}, &status, input);
    EXPECT_EQ(status, 0) << "oxl.py " << command << " " << path;
    return out;
}

// The environment is changed in the child only, after the fork, so the test's own stays as it was.
// prepare runs after that, with the pipes already in place as its standard streams.
Holder::Holder(const std::vector<std::pair<std::string, std::string>> &env, const std::function<bool()> &prepare) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (const auto &[name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        if (prepare && !prepare()) ::_exit(77);
        ::execl(SHEETIO_TEST_LOCK_HOLDER, SHEETIO_TEST_LOCK_HOLDER, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    to_ = in[1];
    from_ = out[0];
    errors_ = err[0];
}

// Closing to_ ends the holder's input before the wait. pid_ is -1 once kill or standard_error has
// reaped the process, which keeps waitpid from waiting for some other child.
Holder::~Holder() {
    ::close(to_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(from_);
    ::close(errors_);
}

// Reads one byte at a time so that nothing after the newline is consumed. If the holder ends
// early, the answer is whatever came before, possibly empty.
std::string Holder::ask(const std::string &command) {
    const std::string line = command + "\n";
    EXPECT_EQ(::write(to_, line.data(), line.size()), ssize_t(line.size()));
    std::string answer;
    char c;
    while (::read(from_, &c, 1) == 1 && c != '\n') answer += c;
    return answer;
}

// Call it only while the holder runs, since kill(2) takes pid -1 as every process it may signal.
// SIGKILL cannot be handled, so the holder does no cleanup of its own; the wait makes sure it is
// gone on return.
void Holder::kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string Holder::standard_error() {
    ::close(to_);
    // Keeps the destructor from closing a descriptor number that may have been reused.
    to_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(errors_, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void write_zip(const std::string &path, const ZipEntries &entries) {
    int error = 0;
    zip_t *zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto &[name, data] : entries) {
        // The last argument 0 leaves the bytes with the caller: libzip reads them in zip_close, so
        // entries must stay alive and unchanged until then.
        zip_source_t *source = zip_source_buffer(zip, data.data(), data.size(), 0);
        ASSERT_GE(zip_file_add(zip, name.c_str(), source, 0), 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

const char *const MAIN_NS_ATTR = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

// The arguments go into the XML as they are, so callers escape their own texts. Empty cell_formats
// leaves out the styles part together with its content type and its relationship rId3, which must
// agree.
ZipEntries package(const std::string &sheet_data, const std::string &strings, const std::string &cell_formats) {
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string main = MAIN_NS_ATTR;
    // The content types and the relationships' namespace as openpyxl needs them.
    const std::string types = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    const std::string rels_ns = "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"";
    ZipEntries entries = {
        {"[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
         "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" ContentType=\"" + types +
             "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + types +
             "worksheet+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + types +
             "sharedStrings+xml\"/>" +
             (cell_formats.empty() ? ""
                                   : "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + types + "styles+xml\"/>") +
             "</Types>"},
        {"_rels/.rels", "<Relationships " + rels_ns + "><Relationship Id=\"r\" Type=\"" + rels +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook " + main + " xmlns:r=\"" + rels +
                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships " + rels_ns + "><Relationship Id=\"rId1\" Type=\"" + rels +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rels +
             "/sharedStrings\" Target=\"sharedStrings.xml\"/>" +
             (cell_formats.empty() ? ""
                                   : "<Relationship Id=\"rId3\" Type=\"" + rels + "/styles\" Target=\"styles.xml\"/>") +
             "</Relationships>"},
        {"xl/sharedStrings.xml", "<sst " + main + ">" + strings + "</sst>"},
        {"xl/worksheets/sheet1.xml", "<worksheet " + main + "><sheetData>" + sheet_data + "</sheetData></worksheet>"},
    };
    if (!cell_formats.empty())
        entries.push_back(
            {"xl/styles.xml", "<styleSheet " + main + "><cellXfs>" + cell_formats + "</cellXfs></styleSheet>"});
    return entries;
}

const char *const FORMULAS_WITHOUT_RESULTS =
    "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>"
    "<row r=\"3\"><c r=\"A3\"><f>SUM(A1:A2)</f><v></v></c></row><row r=\"5\"><c r=\"B5\"><f>A3*2</f></c></row>";

const char *const NUMBERS_BEYOND = "<row r=\"1\"><c r=\"A1\"><v>1.797693134862316e+308</v></c><c r=\"B1\"><v>1x</v></c>"
                                   "<c r=\"C1\"><v>7</v></c><c r=\"D1\"><v>-INF</v></c></row>";

// Compares against a set, so counts and positions in other do not matter: with text "a, b, b" on
// three lines, other "a" gives b twice, while other "b" gives only a.
std::vector<std::string> lines_not_in(const std::string &text, const std::string &other) {
    std::set<std::string> known;
    std::istringstream o(other);
    for (std::string line; std::getline(o, line);) known.insert(line);
    std::vector<std::string> extra;
    std::istringstream t(text);
    for (std::string line; std::getline(t, line);)
        if (!known.count(line)) extra.push_back(line);
    return extra;
}

}  // namespace sheetio_test

// mxref: makes the completion list, the help folder and docs/reference.md
// from the reference table, at build time.
//   mxref --table builtins.ref [--library library.api --api MOXEL.api]
//         [--help-dir DIR] [--markdown reference.md]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/mxref/reftable.h"

namespace fs = std::filesystem;

namespace {

// Returns false, leaving `text` alone, when the file cannot be opened. Binary mode keeps carriage
// returns, which completion_list has to see in order to reject them.
bool read_file(const std::string &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// Closing comes before the test because a full disk may show up only when the buffer is flushed. A
// file that could not be opened ends in the same message.
bool write_file(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::fprintf(stderr, "mxref: cannot write %s\n", path.c_str());
    return bool(out);
}

// Wrong arguments exit with 2; unreadable input, table errors and failed writes exit with 1.
int usage() {
    std::fprintf(stderr, "usage: mxref --table FILE [--library FILE --api FILE] [--help-dir DIR] [--markdown FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string table_file, library_file, api_file, help_dir, markdown_file;
    for (int i = 1; i < argc; ++i) {
        // Flags come in pairs with their values, so a last argument standing alone is refused,
        // which also keeps argv[++i] within bounds.
        if (i + 1 >= argc) return usage();
        const char *flag = argv[i];
        std::string *into = std::strcmp(flag, "--table") == 0      ? &table_file
                            : std::strcmp(flag, "--library") == 0  ? &library_file
                            : std::strcmp(flag, "--api") == 0      ? &api_file
                            : std::strcmp(flag, "--help-dir") == 0 ? &help_dir
                            : std::strcmp(flag, "--markdown") == 0 ? &markdown_file
                                                                   : nullptr;
        if (into == nullptr) return usage();
        *into = argv[++i];
    }
    // The table is required. --library and --api go together: giving one without the other makes
    // the two sides differ.
    if (table_file.empty() || api_file.empty() != library_file.empty()) return usage();

    std::string text, library;
    if (!read_file(table_file, text)) {
        std::fprintf(stderr, "mxref: cannot read %s\n", table_file.c_str());
        return 1;
    }
    if (!library_file.empty() && !read_file(library_file, library)) {
        std::fprintf(stderr, "mxref: cannot read %s\n", library_file.c_str());
        return 1;
    }
    try {
        const mxref::ErrorTexts &errors = mxref::engine_error_texts();
        const mxref::Table table = mxref::read_table(text, table_file, errors);
        bool ok = true;
        // The write stands before "&& ok", so it is attempted even after an earlier failure, while
        // that failure still decides the exit code.
        if (!api_file.empty()) ok = write_file(api_file, mxref::completion_list(table, library, library_file)) && ok;
        if (!markdown_file.empty()) ok = write_file(markdown_file, mxref::reference_markdown(table, errors)) && ok;
        if (!help_dir.empty()) {
            // All pages are built before the folder is touched, so a RefError thrown on the way
            // leaves the old help in place.
            const auto files = mxref::help_files(table, errors);
            std::error_code ec;
            fs::create_directories(help_dir, ec);
            // Pages of entries that are gone go too: the folder is all made here.
            for (const auto &f : fs::directory_iterator(help_dir, ec))
                if (f.path().extension() == ".html" && !files.count(f.path().filename().string()))
                    fs::remove(f.path(), ec);
            // Creating the folder reports through `ec`, which is not examined; a missing folder
            // shows up here as failed writes.
            for (const auto &[name, contents] : files) ok = write_file(fs::path(help_dir) / name, contents) && ok;
        }
        return ok ? 0 : 1;
    } catch (const mxref::RefError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// mxasm: assembles a ".mxa" text into a ".mxc" program file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/mxasm/assembler.h"

namespace {

// Turns one assembly text into one program file from the command line. The arguments are reduced
// to an input path, an output path and an optional source directory; the whole input is then read
// into memory, assembled and written. Usage, open, assembly and build errors go to stderr and give
// status 1.
void print_help() {
    std::fputs("usage: mxasm input.mxa -o output.mxc [--source-dir DIR]\n"
               "\n"
               "Assembles the text form of a program into a compiled program file (\".mxc\")\n"
               "that tmoxel and mxrun run. On bad input it prints input.mxa:LINE: error: MESSAGE\n"
               "and exits with status 1.\n"
               "\n"
               "  -o FILE           the program file to write\n"
               "  --source-dir DIR  store relative source names as DIR/name, so that the\n"
               "                    debugger finds the sources from any directory\n"
               "  --help            show this text and exit\n"
               "  --version         show the version and exit\n"
               "\n"
               "The text form is described in mxasm(1).\n",
               stdout);
}

}  // namespace

int main(int argc, char **argv) {
    // Recognised only as the sole argument; beside others, --help or --version ends in the usage
    // error.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        print_help();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("mxasm %s\n", MOXEL_VERSION);
        return 0;
    }
    std::string in, out, source_dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A trailing -o has no value, so it falls through to the last branch; a repeated -o keeps
        // the later path.
        if (a == "-o" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--source-dir" && i + 1 < argc)
            source_dir = argv[++i];
        else if (in.empty() && !a.empty() && a[0] != '-')
            in = a;
        else
            in.clear(), out.clear(), i = argc;
    }
    // Clearing both paths above makes a bad argument, such as a second input, end here too.
    if (in.empty() || out.empty()) {
        std::fprintf(stderr, "usage: mxasm input.mxa -o output.mxc [--source-dir DIR]\n");
        return 1;
    }
    std::ifstream f(in, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "mxasm: cannot open %s\n", in.c_str());
        return 1;
    }
    std::stringstream text;
    text << f.rdbuf();
    try {
        // Assembly finishes before write is called, so an AsmError leaves an existing output file
        // untouched.
        mxb::assemble(text.str(), source_dir).write(out);
    } catch (const mxb::AsmError &e) {
        std::fprintf(stderr, "%s:%d: error: %s\n", in.c_str(), e.line, e.what());
        return 1;
    } catch (const mxb::BuildError &e) {
        std::fprintf(stderr, "mxasm: %s\n", e.what());
        return 1;
    }
    return 0;
}

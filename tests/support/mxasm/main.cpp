// mxasm: assembles a ".mxa" text into a ".mxc" program file.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/mxasm/assembler.h"

int main(int argc, char **argv) {
    std::string in, out;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc)
            out = argv[++i];
        else if (in.empty() && !a.empty() && a[0] != '-')
            in = a;
        else
            in.clear(), out.clear(), i = argc;
    }
    if (in.empty() || out.empty()) {
        std::fprintf(stderr, "usage: mxasm input.mxa -o output.mxc\n");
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
        mxb::assemble(text.str()).write(out);
    } catch (const mxb::AsmError &e) {
        std::fprintf(stderr, "%s:%d: error: %s\n", in.c_str(), e.line, e.what());
        return 1;
    } catch (const mxb::BuildError &e) {
        std::fprintf(stderr, "mxasm: %s\n", e.what());
        return 1;
    }
    return 0;
}

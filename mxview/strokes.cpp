// mxview-strokes FILE: prints the strokes of a graph file as the viewer's
// reader decodes them (for tests and for looking at graph files by hand).
#include <cstdio>

#include "mxview/reader/tkf_reader.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mxview-strokes FILE\n");
        return 2;
    }
    mxview::TkfFile file;
    if (!mxview::read_tkf_file(argv[1], file)) {
        std::fprintf(stderr, "mxview-strokes: %s\n", file.error.c_str());
        return 1;
    }
    std::fputs(mxview::describe(file).c_str(), stdout);
    return file.error.empty() ? 0 : 1;
}

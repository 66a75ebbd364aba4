// mxlexdump FILE: styles and folds a source file with the language's lexer
// module and prints one line per text line: the fold level in hexadecimal,
// a blank, then one style character per byte (0-9, a-v), the line end's too.
//   --style-preprocessor   set "styling.within.preprocessor"
//   --nocase               use the "MOXELnocase" module
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "gui/editor/moxel_lexmod.h"

int main(int argc, char **argv) {
    using namespace moxel_lex;
    const char *file = nullptr;
    LexProperties props;
    props.set("fold.compact", "1");
    const LexerModule *module = &lmMoxel;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--style-preprocessor") == 0)
            props.set("styling.within.preprocessor", "1");
        else if (std::strcmp(argv[i], "--nocase") == 0)
            module = &lmMoxelNoCase;
        else if (!file && argv[i][0] != '-')
            file = argv[i];
        else {
            std::fprintf(stderr, "mxlexdump: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (!file) {
        std::fprintf(stderr, "usage: mxlexdump [--style-preprocessor] [--nocase] FILE\n");
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "mxlexdump: cannot read %s\n", file);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    MemoryDocument doc(text.str());
    WordLists lists;
    lists[0].set(statementWords);
    lists[2].set(operatorWords);
    lexWhole(*module, doc, lists, props);
    std::cout << dumpDocument(doc);
    return 0;
}

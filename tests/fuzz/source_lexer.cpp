// Source text through the language's colouriser and folder: the whole text,
// then again from the start of a line that the first byte picks, which must
// give the same styles and fold levels from that line on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gui/editor/moxel_lexmod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace moxel_lex;
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    WordLists lists;
    lists[0].set(statementWords);
    lists[2].set(operatorWords);
    LexProperties props;
    props.set("fold.compact", pick & 1 ? "1" : "0");
    props.set("styling.within.preprocessor", pick & 2 ? "1" : "0");
    props.set("fold.comment.mx", pick & 4 ? "1" : "0");
    const LexerModule &module = pick & 8 ? lmMoxelNoCase : lmMoxel;

    MemoryDocument whole(text);
    lexWhole(module, whole, lists, props);
    if (whole.length() == 0) return 0;

    MemoryDocument again(text);
    lexWhole(module, again, lists, props);
    const long line = (pick >> 4) % whole.lineCount();
    const long start = again.lineStart(line);
    if (start >= again.length()) return 0;
    // Spoil the styles from the line on, then restyle from there.
    std::string junk(static_cast<size_t>(again.length() - start), '\x1f');
    again.setStyles(start, reinterpret_cast<const unsigned char *>(junk.data()), static_cast<long>(junk.size()));
    const int initStyle = start > 0 ? again.styleAt(start - 1) : 0;
    module.colourise(start, again.length() - start, initStyle, lists, again, props);
    module.fold(start, again.length() - start, initStyle, lists, again, props);
    if (again.styles() != whole.styles()) std::abort();
    for (long l = line; l < whole.lineCount(); ++l)
        if (again.level(l) != whole.level(l)) std::abort();
    return 0;
}

// A stroke font or a symbol file through the loader, then every character
// of the font stroked: the first byte chooses which file the rest is (even:
// the font, odd: the symbol file), the other one is a small valid file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "kernel/graphics/graphics.h"

namespace {

std::string work_dir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/moxel_fuzz_font_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        setenv("TMPDIR", pattern, 1);
        return std::string(pattern) + "/";
    }();
    return dir;
}

// 95 glyphs, each a pen-up and one segment, 10 units wide, cell height 20.
std::string valid_font() {
    std::string out;
    for (int k = 0; k <= 95; ++k) out += static_cast<char>(5 * k & 0xFF), out += static_cast<char>(5 * k >> 8);
    out += static_cast<char>(20 + 64);
    for (int k = 0; k < 95; ++k) out += std::string("LEADJ ") + "!AAAK" + "dAdZzAlM";
    return out;
}

std::string valid_symbols() {
    std::string out(64, 'h');
    for (int r = 0; r < 7; ++r) {
        std::string rec(434, '\0');
        rec[0] = 1, rec[1] = 1;
        rec[2] = -3, rec[4] = 3, rec[82] = -3, rec[83] = 1, rec[84] = 3, rec[85] = 1;
        out += rec;
    }
    return out;
}

void write(const std::string &name, const uint8_t *data, size_t size) {
    std::ofstream out(work_dir() + name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

void load_and_stroke(const graph_settings &) {
    graph_reset();
    const double block = 4096;
    tkf_alloc(1, &block, "notek");
    tkf_write_header("notek", 0, work_dir());
    tkf_new_page(0);
    load_symbol_definitions(1, "f\0\0\0\0\0\0\0");
    std::string all;
    for (int c = 32; c <= 126; ++c) all += static_cast<char>(c);
    graph_text(100, 100, all, 1.5, 0);
    graph_text(100, 100, "1[2]]3[x", 1, 30);
    renderer.symbol_number = 13;
    graph_draw_symbol(500, 500);
    tkf_close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string font = valid_font(), symbols = valid_symbols();
    const bool symbol_file = (data[0] & 1) != 0;
    write("f.fnt", symbol_file ? reinterpret_cast<const uint8_t *>(font.data()) : data + 1,
          symbol_file ? font.size() : size - 1);
    write("symbol.mxp", symbol_file ? data + 1 : reinterpret_cast<const uint8_t *>(symbols.data()),
          symbol_file ? size - 1 : symbols.size());
    graph_run_driver(load_and_stroke, graph_settings{});
    return 0;
}

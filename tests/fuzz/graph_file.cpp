// A graph file's bytes through the PostScript and EPS conversion (the
// engine's reader of graph files), in a private directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "kernel/graphics/graphics.h"

namespace {

std::string work_dir() {
    // The initialiser runs on the first call only, so every input shares one directory. mkdtemp
    // fills in the X's in place, hence the writable array.
    static const std::string dir = [] {
        char pattern[] = "/tmp/moxel_fuzz_graph_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        // Temporary files that honour TMPDIR now land in the private directory too.
        setenv("TMPDIR", pattern, 1);
        return std::string(pattern);
    }();
    return dir;
}

void convert_both(const graph_settings &s) {
    tkf_to_ps(s);
    tkf_to_eps(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string in = work_dir() + "/in.tkf", out = work_dir() + "/out.ps";
    {
        // The inner scope closes the stream, so the bytes are flushed to disk before the
        // conversion opens the path.
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    const double pair[2] = {0.15, 0.15}, number = 1, box[4] = {0, 0, 612, 792};
    double rgb[51];
    // Entries rise evenly from 0 to 50/51, about 0.98, staying below 1.
    for (int i = 0; i < 51; ++i) rgb[i] = i / 51.0;
    // Sizes are in bytes: pair passes 16, and the file names count their terminating NUL.
    auto arg = [](const void *p, size_t n) { return graph_arg{static_cast<const uint8_t *>(p), n}; };
    graph_settings s;
    s.args[GS_graph_file_name] = arg(in.c_str(), in.size() + 1);
    s.args[GS_ps_file_name] = arg(out.c_str(), out.size() + 1);
    s.args[GS_ps_scale] = s.args[GS_ps_translate] = arg(pair, sizeof pair);
    s.args[GS_ps_rotate] = s.args[GS_ps_monochrome] = s.args[GS_ps_line_width] = arg(&number, sizeof number);
    s.args[GS_ps_color_for_15] = arg(&number, sizeof number);
    s.args[GS_ps_rgb_table] = arg(rgb, sizeof rgb);
    s.args[GS_eps_bounding_box] = arg(box, sizeof box);
    graph_run_driver(convert_both, s);
    // Both paths are reused by the next input, which must not find this one's files.
    unlink(in.c_str());
    unlink(out.c_str());
    return 0;
}

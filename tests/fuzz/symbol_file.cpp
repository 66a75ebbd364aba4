// A symbol file of any form, read as a load statement or dataload reads it,
// and the same bytes as a text file of numbers, read by the fast reader and
// the general parser. Byte 0 chooses: its low three bits the load kind, bit
// 3 a name with an extension, bit 4 dataload's rules; the rest is the file.
#include <cstring>
#include <vector>

#include "fuzz_engine.h"
#include "kernel/platform/platform.h"
#include "kernel/symfiles/symfiles.h"
#include "kernel/values/values.h"

namespace {

constexpr uint32_t KINDS[8] = {TYPE_MATRIX, TYPE_STRING, TYPE_ARRAY, TYPE_PROC,
                               TYPE_FN,     TYPE_KEYWORD, TYPE_MATRIX, TYPE_STRING};

void drop(matdesc *v) {
    if (md_is_proc_kind(md_type(v->flags)))
        plat_free(v->data);
    else
        release_temporary(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    fuzz::start_engine();
    fuzz::Workspace w;
    workspace_state *ws = w.handle->ws->state;
    const std::string path = fuzz::write_file("symbol.fmt", data + 1, size - 1);
    matdesc v{};
    const uint8_t choice = data[0];
    if (symbol_file_load(ws, nullptr, path.c_str(), KINDS[choice & 7], (choice & 8) != 0, (choice & 16) != 0, &v) ==
        0)
        drop(&v);
    matdesc t{};
    if (load_ascii_numbers(ws, &t, path.c_str()) == 0)
        drop(&t);
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    matdesc u{};
    if (parse_ascii_numbers(numtext_settings_of(ws), text.data(), &u) == 0)
        drop(&u);
    return 0;
}

// A date format and a text, as a program hands them to the
// spreadsheet library's string-array writer: the bytes up to the first NUL
// are the format, the rest the text. Both go through the
// format's reader, the date parse and the text-to-cell conversion
// with ten replacement entries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sheetio/sheetio.h"

using namespace sheetio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const size_t nul = bytes.find('\0');
    const std::string spec = bytes.substr(0, nul);
    const std::string text = nul == std::string::npos ? std::string() : bytes.substr(nul + 1);
    split_date_spec(spec.c_str());
    wb::Cell cell;
    parse_date_text(cell, text.c_str(), spec.c_str());

    // Ten replacement texts, the last the format.
    std::vector<std::string> texts = {"", "#N/A", "x", "", "", "", "", "", "#ERR", spec};
    std::vector<unsigned char> block(texts.size() * 16);
    std::string pool;
    for (size_t i = 0; i < texts.size(); ++i) {
        const uint64_t entry[2] = {pool.size(), texts[i].size() + 1};
        std::memcpy(block.data() + i * 16, entry, 16);
        pool += texts[i];
        pool += '\0';
    }
    block.insert(block.end(), pool.begin(), pool.end());
    const TextSpecials specials{block.data(), int32_t(texts.size())};
    text_to_cell(cell, text.c_str(), specials);
    cell_to_text(cell, specials);
    return 0;
}

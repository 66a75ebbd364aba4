// A text file read line by line as the stream built-ins read it: fgetsa's
// line pool (the first byte picks the count and the newline handling) and
// fgets's bounded lines.
#include <cstring>
#include <vector>

#include "fuzz_engine.h"
#include "kernel/streams/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_engine();
    const uint8_t control = size > 0 ? data[0] : 0;
    const std::string path = fuzz::write_file("lines.txt", data, size);
    plat_file *stream = plat_file_open_shared(path.c_str(), "r");
    if (stream == nullptr) return 0;
    stream_lines lines{};
    const int32_t status = stream_read_lines(stream, 1 + (control & 0x3f), (control & 0x40) != 0, &lines);
    if (status == STREAM_LINES_READ) {
        // Every line lies in the pool and ends in its NUL.
        for (int64_t i = 0; i < lines.count; ++i) {
            const sa_entry &e = lines.entries[i];
            if (e.length == 0 || e.offset + e.length > lines.pool_used) __builtin_trap();
            if (lines.pool[e.offset + e.length - 1] != '\0') __builtin_trap();
            if (std::strlen(lines.pool + e.offset) != e.length - 1) __builtin_trap();
        }
        stream_lines_free(&lines);
    } else if (lines.entries != nullptr || lines.pool != nullptr) {
        __builtin_trap();
    }
    // The rest in short pieces.
    std::vector<char> buffer(2 + (control >> 7) * 30);
    long got;
    while ((got = plat_file_gets(stream, buffer.data(), buffer.size())) > 0)
        if (size_t(got) >= buffer.size() || buffer[size_t(got)] != '\0') __builtin_trap();
    plat_file_close(stream);
    return 0;
}

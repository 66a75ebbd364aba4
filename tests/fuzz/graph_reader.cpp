// A graph file's bytes through the viewer's reader and its stroke listing.
#include <cstddef>
#include <cstdint>

#include "mxview/reader/tkf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const mxview::TkfFile file = mxview::read_tkf(data, size);
    mxview::describe(file);
    return 0;
}

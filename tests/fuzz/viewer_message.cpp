// Bytes from the GUI's link through the viewer's message framing and the
// splitting of each message's text into a request.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mxview/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string pending(reinterpret_cast<const char *>(data), size);
    std::string text;
    while (mxview::take_message(pending, &text) == mxview::Take::MESSAGE) mxview::split_message(text);
    return 0;
}

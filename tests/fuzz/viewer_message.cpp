// Bytes from the GUI's link through the viewer's message framing and the
// reading of each message's arguments into a request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mxview/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string pending(reinterpret_cast<const char *>(data), size);
    std::string text;
    while (mxview::take_message(pending, &text) == mxview::Take::MESSAGE) {
        mxview::Request request;
        if (!mxview::parse_message(text, &request)) continue;
        // The arguments hold no more bytes than the message, and a link
        // never names a server.
        size_t bytes = request.file.size();
        for (const std::string &w : request.words) bytes += w.size();
        if (bytes > text.size() || !request.server.empty()) std::abort();
    }
    return 0;
}

// Parsing the viewer's command line and the link's messages.
#include "mxview/message.h"

#include <algorithm>
#include <cstdint>

namespace mxview {

Request parse_arguments(const std::vector<std::string> &args) {
    Request r;
    for (const std::string &a : args) {
        if (a.rfind("-svrname=", 0) == 0) {
            r.server = a.substr(9);
        } else if (r.file.empty()) {
            r.file = a;
        } else {
            r.words.push_back(a);
            if (a == "-tmp") r.tmp = true;
        }
    }
    return r;
}

Request split_message(const std::string &text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        const size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    Request r = parse_arguments(words);
    // A link never names another server.
    r.server.clear();
    return r;
}

Take take_message(std::string &pending, std::string *text) {
    if (pending.size() < 6) return Take::NEED_MORE;
    uint32_t length = 0;
    for (size_t i = 2; i < 6; ++i) length = length << 8 | static_cast<uint8_t>(pending[i]);
    if (length > MESSAGE_MAX) return Take::REFUSED;
    if (pending.size() - 6 < length) return Take::NEED_MORE;
    text->assign(pending, 6, length);
    pending.erase(0, 6 + size_t(length));
    return Take::MESSAGE;
}

}  // namespace mxview

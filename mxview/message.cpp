// Parsing the viewer's command line and the link's messages.
#include "mxview/message.h"

#include <cstdint>

namespace mxview {

// Turns the viewer's input, from the command line or the link, into a Request. Link bytes go first
// through take_message, which cuts one message's text off the buffer, then through parse_message,
// which splits that text into fields. Both read lengths with a helper that checks no bounds, so
// they make sure four bytes are there first.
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

namespace {

uint32_t big_endian_32(const std::string &bytes, size_t at) {
    uint32_t v = 0;
    // Without the unsigned cast, a byte such as 0xFF could be sign-extended and overwrite the
    // higher bits.
    for (size_t i = at; i < at + 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[i]);
    return v;
}

}  // namespace

bool parse_message(const std::string &text, Request *request) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < text.size()) {
        if (text.size() - at < 4) return false;
        const uint32_t length = big_endian_32(text, at);
        at += 4;
        // Subtracting cannot wrap, as at never exceeds the size here; a zero length passes and
        // gives an empty field.
        if (length > text.size() - at) return false;
        fields.emplace_back(text, at, length);
        at += length;
    }
    if (fields.empty()) return false;
    Request r;
    r.file = std::move(fields[0]);
    // A word "-svrname=..." stays a word: a link never names another server.
    for (size_t i = 1; i < fields.size(); ++i) {
        if (fields[i] == "-tmp") r.tmp = true;
        r.words.push_back(std::move(fields[i]));
    }
    *request = std::move(r);
    return true;
}

Take take_message(std::string &pending, std::string *text) {
    if (pending.size() < 6) return Take::NEED_MORE;
    const uint32_t length = big_endian_32(pending, 2);
    if (length > MESSAGE_MAX) return Take::REFUSED;
    if (pending.size() - 6 < length) return Take::NEED_MORE;
    text->assign(pending, 6, length);
    pending.erase(0, 6 + size_t(length));
    return Take::MESSAGE;
}

}  // namespace mxview

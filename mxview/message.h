// The viewer's requests, free of Qt: the command line, and the messages of
// the GUI's link (a signed 16-bit size, an unsigned 32-bit length N, both
// big-endian, and N bytes of Latin-1 text "file words... [-tmp]").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mxview {

struct Request {
    std::string file;
    std::vector<std::string> words;  // the other arguments, "-tmp" among them
    bool tmp = false;                // the file is the GUI's copy: delete it once read
    std::string server;              // -svrname=NAME
};

// Command-line arguments: the first one that is not -svrname= is the file.
Request parse_arguments(const std::vector<std::string> &args);
// A message's text, split at blanks.
Request split_message(const std::string &text);

// No message the GUI sends is longer: its size field has 16 bits.
constexpr size_t MESSAGE_MAX = 65535;

enum class Take { NEED_MORE, MESSAGE, REFUSED };
// Takes the first whole message off the front of `pending` (its text in
// *text). The size field is not relied on; the length field decides, and
// one beyond MESSAGE_MAX is refused before its bytes are waited for.
Take take_message(std::string &pending, std::string *text);

}  // namespace mxview

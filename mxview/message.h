// The viewer's requests, free of Qt: the command line, and the messages of
// the GUI's link. A message is a signed 16-bit size, an unsigned 32-bit
// length N, both big-endian, and N bytes of arguments, each an unsigned
// 32-bit big-endian length and that many bytes: the file first, then the
// words ("-tmp" among them). Each argument arrives whole and the file is
// always the first, so a name holding blanks, quotes or " -tmp" is never
// cut or taken for an option.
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
// A message's arguments; false unless they fill it exactly and there is at
// least the file.
bool parse_message(const std::string &text, Request *request);

// No message the GUI sends is longer.
constexpr size_t MESSAGE_MAX = 65535;

enum class Take { NEED_MORE, MESSAGE, REFUSED };
// Takes the first whole message off the front of `pending` (its text in
// *text). The size field is not relied on; the length field decides, and
// one beyond MESSAGE_MAX is refused before its bytes are waited for.
Take take_message(std::string &pending, std::string *text);

}  // namespace mxview

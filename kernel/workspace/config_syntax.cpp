// Configuration file syntax: logical lines, keys, switch words and the
// expansion of $(NAME) references.
#include "kernel/workspace/config_syntax.h"

#include <cstring>

#include "kernel/workspace/workspace.h"
#include "kernel/base/base.h"
#include "kernel/platform/platform.h"

namespace {

// Turns configuration text held in memory into logical lines, splits a line into key and value,
// and replaces $(NAME) references in place. The shared state is the read position in config_text:
// read_config_line advances it, and get_moxeldir rewinds it before and after a successful search,
// so the text can then be read again from the top. That first pass yields the directory that
// expand_config_value takes as its argument for other lines.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool read_config_line(config_text &file, std::string &line) {
    line.clear();
    bool any = false;
    while (file.position < file.size) {
        const char *start = file.data + file.position;
        const char *end = static_cast<const char *>(std::memchr(start, '\n', file.size - file.position));
        size_t length = end != nullptr ? static_cast<size_t>(end - start) : file.size - file.position;
        // Steps over the newline with the raw length, before the cuts below shorten it; otherwise
        // the next read would start inside this line.
        file.position += length + (end != nullptr ? 1 : 0);
        // Text after a NUL byte is not part of the line.
        length = strnlen(start, length);
        while (length > 0 && (start[length - 1] == '\r' || start[length - 1] == '\n')) --length;
        // An empty physical line is skipped even after a continuation, so it does not end the
        // join.
        if (length == 0) continue;
        any = true;
        if (start[length - 1] != '\\') {
            line.append(start, length);
            break;
        }
        line.append(start, length - 1);
    }
    if (!any) return false;
    // The cut runs on the joined line, so a # also drops parts continued after it. A line holding
    // only a comment gives true with an empty string.
    size_t hash = line.find('#');
    if (hash != std::string::npos) {
        while (hash > 0 && is_blank(line[hash - 1])) --hash;
        line.erase(hash);
    }
    return true;
}

int parse_on_off(const char *value) { return std::strstr(value, "on") != nullptr ? 1 : 0; }

int lookup_config_key(const std::string &line, size_t &value_start) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) return -1;
    size_t key_start = i;
    while (i < line.size() && !is_blank(line[i]) && line[i] != '=') ++i;
    std::string key = line.substr(key_start, i - key_start);
    while (i < line.size() && (is_blank(line[i]) || line[i] == '=')) ++i;
    // For "  Key = 5" the key covers offsets 2 to 4 and this stores 8. An unknown key gets its
    // offset too; a blank line leaves value_start untouched.
    value_start = i;
    for (int k = 0; k < CONFIG_KEY_COUNT; ++k)
        if (text_equal_nocase(key.c_str(), config_key_name(k))) return k;
    return -1;
}

int expand_config_value(std::string &line, const char *moxeldir) {
    const bool moxeldir_line = moxeldir == nullptr;
    auto fail = [](int number) {
        set_last_error(number);
        return number;
    };
    for (int expansions = 0;; ++expansions) {
        // Each pass searches from the start again, so references inside an inserted value are
        // expanded as well.
        size_t dollar = 0;
        for (;;) {
            dollar = line.find('$', dollar);
            if (dollar == std::string::npos) return 0;
            if (dollar == 0 || line[dollar - 1] != '\\') break;
            ++dollar;
        }
        if (dollar + 1 >= line.size() || line[dollar + 1] != '(') return fail(ERR_MISSING_LEFT_PAREN);
        size_t close = line.find(')', dollar + 2);
        if (close == std::string::npos) return fail(ERR_MISSING_RIGHT_PAREN);
        std::string name = line.substr(dollar + 2, close - dollar - 2);
        if (name.size() > CONFIG_NAME_MAX) return fail(ERR_CHAR_ARG_TOO_LONG);
        const char *value;
        if (name == "MOXELDIR") {
            if (moxeldir_line) return fail(ERR_RECURSIVE_MOXELDIR);
            value = moxeldir;
        } else {
            value = plat_getenv(name.c_str());
            if (value == nullptr) return fail(ERR_ENV_UNDEFINED);
        }
        // A value that keeps referring to itself would never end.
        if (expansions >= CONFIG_EXPANSIONS_MAX ||
            line.size() - (close - dollar + 1) + std::strlen(value) > CONFIG_EXPANDED_MAX)
            return fail(moxeldir_line ? ERR_RECURSIVE_MOXELDIR : ERR_CHAR_ARG_TOO_LONG);
        // With A set to /opt, "D = $(A)/x" has dollar 4 and close 7, so four characters are
        // replaced, giving "D = /opt/x".
        line.replace(dollar, close - dollar + 1, value);
    }
}

int get_moxeldir(config_text &file, std::string &result) {
    result.clear();
    std::string line;
    file.position = 0;
    while (read_config_line(file, line)) {
        if (line.compare(0, 8, "MOXELDIR") != 0) continue;
        if (int rc = expand_config_value(line, nullptr); rc != 0) return rc;
        size_t i = 8;
        while (i < line.size() && is_blank(line[i])) ++i;
        // A longer word such as MOXELDIRX fails here, and the search goes on.
        if (i < line.size() && line[i] == '=') {
            ++i;
            while (i < line.size() && is_blank(line[i])) ++i;
            result = line.substr(i);
            break;
        }
    }
    file.position = 0;
    return 0;
}
